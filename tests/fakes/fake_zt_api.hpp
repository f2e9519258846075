// A fake ZeroTier One local API for tests: an HTTP server on 127.0.0.1 (random port) running on
// its own threads inside the test process.
//
//   fakes::FakeZtApi api;                                   // listening once constructed
//   api.set("GET", "/status", fakes::Reply::json(200, R"({"address":"..."})"));
//   api.set("GET", "/peer", fakes::reply_from_capture("003_peer_list.json"));
//   auto client = make_client(api.base_url(), "token");
//   ...
//   EXPECT_EQ(api.request_count(), 1u);
//   EXPECT_EQ(api.requests()[0].header("X-ZT1-Auth"), "token");
//
// Routes are keyed by method and path (the request target without its query). A request without a
// route gets the reply the real service gives for an unknown route: 404 with an empty body. Every
// request is recorded (also unrouted ones and those refused by `require_token`) before its reply is
// sent. Methods GET, HEAD, POST, PUT, PATCH, DELETE and OPTIONS are served; any other method gets
// 400 from the HTTP library and is not recorded. All member functions are thread-safe and may be
// called while requests are being served; a changed route applies to requests that arrive
// afterwards.
//
// For what an HTTP server library will not send (a declared length longer than the body, a reset
// connection, a stall in the middle of a head) use fakes::RawHttpServer (raw_http_server.hpp).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace fakes {

// How the body of a reply is framed on the wire.
enum class Framing {
  contentLength,  // "Content-Length" with the body's size
  chunked,        // "Transfer-Encoding: chunked", `chunk_size` bytes per chunk
};

// One scripted reply.
struct Reply {
  int status = 200;
  std::string body;
  // Sent as "Content-Type" when not empty (the real service omits it on bodiless 404s).
  std::string content_type = "application/json";
  // Extra response headers.
  std::vector<std::pair<std::string, std::string>> headers;
  // Wait before anything of the reply is sent.
  std::chrono::milliseconds delay{0};
  Framing framing = Framing::contentLength;
  std::size_t chunk_size = 16384;
  // Wait after each chunk has been sent (chunked framing only): a body that trickles or stalls.
  std::chrono::milliseconds chunk_delay{0};

  static Reply json(int status, std::string body);
  // `status` with an empty body and no content type, like the service's unrouted replies.
  static Reply empty(int status);
};

// One request as the fake received it.
struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent, query included
  // Header names as sent, in name order; look them up with header()/header_count(), which
  // ignore letter case.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::steady_clock::time_point received;

  std::size_t header_count(std::string_view name) const;
  // The first value of the header, none when absent.
  std::optional<std::string> header(std::string_view name) const;
};

// Computes a reply from the request; for replies that depend on what came before. Runs on one of
// the server's threads, possibly several at once, without the fake's lock held.
using Handler = std::function<Reply(const RecordedRequest&)>;

class FakeZtApi {
 public:
  struct Options {
    std::uint16_t port = 0;  // 0: a free port chosen by the system
    bool record = true;      // keep every request for requests()
  };
  // Binds 127.0.0.1 on a free port and starts serving.
  FakeZtApi();
  // Binds 127.0.0.1 on `options.port`; throws std::runtime_error when that fails.
  explicit FakeZtApi(Options options);
  // Stops serving; replies still waiting in a delay are cut short.
  ~FakeZtApi();
  FakeZtApi(const FakeZtApi&) = delete;
  FakeZtApi& operator=(const FakeZtApi&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string base_url() const;

  // Sets (or replaces) the reply to `method` `path`.
  void set(std::string method, std::string path, Reply reply);
  // Sets a computed reply to `method` `path`.
  void set_handler(std::string method, std::string path, Handler handler);
  // Serves the captured exchange `file` (in the captures directory) at its own method and path.
  void serve_capture(std::string_view file);
  void remove(const std::string& method, const std::string& path);
  void clear_routes();
  // Computes the reply to every request that has no route (default: 404 with an empty body).
  void set_fallback(Handler handler);

  // When set, a request whose "X-ZT1-Auth" is not exactly `token` gets 401 "{}" whatever its
  // route, as the service answers. Unset (the default), no token is checked.
  void require_token(std::optional<std::string> token);

  // Everything received so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  void clear_requests();
  // Waits until at least `n` requests have arrived; false when `timeout` passed first.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;

 private:
  struct Route {
    std::optional<Reply> reply;
    Handler handler;
  };
  void handle(const void* request, void* response);
  bool sleep_unless_stopping(std::chrono::milliseconds d) const;

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::uint16_t port_ = 0;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, Route> routes_;
  std::optional<std::string> token_;
  Handler fallback_;
  bool record_ = true;
  std::vector<RecordedRequest> requests_;
};

}  // namespace fakes
