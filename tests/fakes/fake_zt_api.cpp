#include "fakes/fake_zt_api.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>

#include "fakes/captures.hpp"

namespace fakes {
namespace {

// Compares header names ignoring letter case; the cast to unsigned char keeps std::tolower defined
// for bytes above 127.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Only status and body change; the content type stays "application/json" and the framing stays
// Content-Length.
Reply Reply::json(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::empty(int status) {
  Reply r;
  r.status = status;
  // With the content type cleared, handle() sends no Content-Type header at all.
  r.content_type.clear();
  return r;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(
      headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); }));
}

// Returns the first match in stored order; later values of a repeated header are not returned.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

FakeZtApi::FakeZtApi() : FakeZtApi(Options{}) {}

FakeZtApi::FakeZtApi(Options options)
    : server_(std::make_unique<httplib::Server>()), record_(options.record) {
  // Clients of the fake close their connections themselves; a short keep-alive lets a stopping
  // server finish quickly.
  server_->set_keep_alive_timeout(1);
  // Every method and path comes to handle(); the route table is ours. (A pre-routing handler
  // would run before a request body has been read.)
  const auto all = [this](const httplib::Request& req, httplib::Response& res) {
    handle(&req, &res);
  };
  server_->Get(".*", all);
  server_->Post(".*", all);
  server_->Put(".*", all);
  server_->Patch(".*", all);
  server_->Delete(".*", all);
  server_->Options(".*", all);
  // Port 0 lets the system pick; bind_to_any_port returns the chosen port, or a value of 0 or less
  // on failure.
  if (options.port == 0) {
    const int p = server_->bind_to_any_port("127.0.0.1");
    if (p <= 0) throw std::runtime_error("fake API: cannot bind 127.0.0.1");
    port_ = static_cast<std::uint16_t>(p);
  } else {
    if (!server_->bind_to_port("127.0.0.1", options.port)) {
      throw std::runtime_error("fake API: cannot bind 127.0.0.1:" + std::to_string(options.port));
    }
    port_ = options.port;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The listening socket accepts (into its backlog) from here on; wait until the accept loop runs
  // so that stop() cannot come before it.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stopping_ is set and broadcast before the server stops, so replies waiting in
// sleep_unless_stopping wake at once and the server threads can finish before the join.
FakeZtApi::~FakeZtApi() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeZtApi::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeZtApi::set(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(mu_);
  // A route holds either a fixed reply or a handler; assigning replaces whichever was there, so
  // set() after set_handler() drops the handler.
  routes_[{std::move(method), std::move(path)}] = Route{std::move(reply), nullptr};
}

void FakeZtApi::set_handler(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mu_);
  routes_[{std::move(method), std::move(path)}] = Route{std::nullopt, std::move(handler)};
}

void FakeZtApi::serve_capture(std::string_view file) {
  const Capture c = load_capture(std::filesystem::path(file));
  // The query is cut the same way handle() cuts it from the request target, so "/peer?x=1" is
  // keyed as "/peer" and matches requests with any query.
  std::string path = c.path.substr(0, c.path.find('?'));
  set(c.method, std::move(path), reply_from_capture(c));
}

void FakeZtApi::remove(const std::string& method, const std::string& path) {
  std::lock_guard lock(mu_);
  routes_.erase({method, path});
}

void FakeZtApi::clear_routes() {
  std::lock_guard lock(mu_);
  routes_.clear();
}

void FakeZtApi::set_fallback(Handler handler) {
  std::lock_guard lock(mu_);
  fallback_ = std::move(handler);
}

void FakeZtApi::require_token(std::optional<std::string> token) {
  std::lock_guard lock(mu_);
  token_ = std::move(token);
}

std::vector<RecordedRequest> FakeZtApi::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::size_t FakeZtApi::request_count() const {
  std::lock_guard lock(mu_);
  return requests_.size();
}

void FakeZtApi::clear_requests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

bool FakeZtApi::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // The predicate also counts requests recorded before the call and guards against spurious
  // wakeups.
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

// True when the whole wait passed, false when stopping_ was set during it; a zero or negative wait
// returns at once without taking the lock.
bool FakeZtApi::sleep_unless_stopping(std::chrono::milliseconds d) const {
  if (d.count() <= 0) return true;
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, d, [&] { return stopping_; });
}

void FakeZtApi::handle(const void* request, void* response) {
  // The casts recover the httplib types behind handle's untyped parameters.
  const auto& req = *static_cast<const httplib::Request*>(request);
  auto& res = *static_cast<httplib::Response*>(response);

  RecordedRequest rec;
  rec.method = req.method;
  rec.target = req.target;
  // A target of "/peer?x=1" gives the path "/peer"; the target is kept whole.
  rec.path = req.target.substr(0, req.target.find('?'));
  for (const auto& [k, v] : req.headers) {
    // httplib adds these for its own bookkeeping; they were not on the wire.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT")
      continue;
    rec.headers.emplace_back(k, v);
  }
  rec.body = req.body;
  rec.received = std::chrono::steady_clock::now();

  Reply reply;
  {
    std::unique_lock lock(mu_);
    // A missing header gives an empty optional, which differs from any token, so that request is
    // refused too.
    const bool refused = token_ && rec.header("X-ZT1-Auth") != *token_;
    // Copied under the lock and called after it is released, so a handler may call set() or
    // requests() without deadlock, and a route replaced meanwhile does not affect this call.
    Handler handler;
    if (refused) {
      reply = Reply::json(401, "{}");
    } else if (auto it = routes_.find({rec.method, rec.path}); it != routes_.end()) {
      if (it->second.reply) {
        reply = *it->second.reply;
      } else {
        handler = it->second.handler;
      }
    } else if (fallback_) {
      handler = fallback_;
    } else {
      reply = Reply::empty(404);
    }
    // Recorded whatever the outcome, refused and unrouted requests included, before any handler
    // runs.
    if (record_) requests_.push_back(rec);
    lock.unlock();
    cv_.notify_all();
    if (handler) reply = handler(rec);
  }

  // A delay cut short by the destructor sends 503 with no body instead of the scripted reply.
  if (!sleep_unless_stopping(reply.delay)) {
    res.status = 503;
    return;
  }
  res.status = reply.status;
  for (const auto& [k, v] : reply.headers) res.set_header(k, v);
  if (reply.framing == Framing::chunked) {
    // A chunk size of 0 is raised to 1, since a zero-length write would never advance the offset.
    const std::size_t chunk = std::max<std::size_t>(1, reply.chunk_size);
    // The body is moved into shared storage because the provider runs after handle() returns and
    // every copy of it must see the same bytes.
    auto body = std::make_shared<std::string>(std::move(reply.body));
    const auto pause = reply.chunk_delay;
    res.set_chunked_content_provider(
        reply.content_type,
        [this, body, chunk, pause](std::size_t offset, httplib::DataSink& sink) {
          if (offset >= body->size()) {
            sink.done();
            return true;
          }
          // With a 40-byte body and a chunk size of 16, the provider writes 16, 16 and 8 bytes,
          // then reports done on the fourth call.
          const std::size_t n = std::min(chunk, body->size() - offset);
          if (!sink.write(body->data() + offset, n)) return false;
          // A false return while stopping ends the chunked body early.
          return sleep_unless_stopping(pause);
        });
    return;
  }
  // An empty content type, as Reply::empty gives, sends no Content-Type header.
  if (!reply.content_type.empty()) res.set_header("Content-Type", reply.content_type);
  res.body = std::move(reply.body);
}

}  // namespace fakes
