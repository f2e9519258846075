/*
 * Sends requests to the service's local HTTP API through libcurl and turns each reply into a typed
 * result or a ZtError. Every request goes through exchange: guard_port first checks the listeners
 * on the API port, then a libcurl transfer runs with on_connected checking the connection's other
 * end before anything is sent, on_header reading the status and Content-Length, check deciding
 * whether the body is read, and on_body appending it within a cap. One Transfer per request holds
 * everything those callbacks see, and exchange reads it afterwards to choose the error. The typed
 * calls check ids, send through get_json or post_json, and parse the body as JSON.
 */
#include "zt/client/zt_client.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "text/text.hpp"
#include "zt/client/port_guard.hpp"

namespace zt::client {

using error::Result;
using error::ZtError;

namespace {

void init_curl_once() {
  // The function-local static runs curl_global_init once, even across threads; its result is kept,
  // so a failed initialisation aborts on the first call and on every later one.
  static const bool ok = [] { return curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK; }();
  if (!ok) {
    std::fputs("fatal: the HTTP client library cannot be initialised\n", stderr);
    std::abort();
  }
}

// These let unique_ptr free the easy handle and the header list on every return path of exchange.
struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Only `s` is lowered, so `prefix` must be lowercase ASCII: "Content-Length: 5" matches
// "content-length:".
bool iprefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char a = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] + 32) : s[i];
    if (a != prefix[i]) return false;
  }
  return true;
}

bool success(long status) {
  return status >= 200 && status <= 299;
}

// The decimal value of a "Content-Length" header, saturating; none without digits.
std::optional<std::uint64_t> length_value(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  std::uint64_t n = 0;
  std::size_t digits = 0;
  while (digits < v.size() && v[digits] >= '0' && v[digits] <= '9') {
    const auto d = static_cast<std::uint64_t>(v[digits] - '0');
    // It saturates instead of wrapping, so a huge value like "99999999999999999999" still exceeds
    // any cap; the "\r\n" after the digits ends the scan.
    n = n > (UINT64_MAX - d) / 10 ? UINT64_MAX : n * 10 + d;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return n;
}

// Network ids are 16 hex digits and moon ids 10; the ids are checked before any request is made.
bool valid_network_id(std::string_view id) {
  return id.size() == 16 && text::all_hex(id);
}
bool valid_moon_id(std::string_view id) {
  return id.size() == 10 && text::all_hex(id);
}

template <class T>
Result<T> parse_body(const std::string& body) {
  auto r = models::from_json<T>(body);
  // A reply that arrived but cannot be parsed becomes a protocol error carrying the parser's
  // message.
  if (!r) return std::unexpected(ZtError::protocol("invalid response body: " + r.error()));
  return std::move(*r);
}

}  // namespace

// What one transfer saw, filled by the libcurl callbacks.
struct ZtClient::Transfer {
  bool read_body = true;  // false: a successful reply ends at its head (DELETE)
  std::size_t cap = kBodyCap;
  long status = 0;
  // The Content-Length of the current head; it is reset whenever a new status line starts a head.
  std::optional<std::uint64_t> declared;
  // Set once the blank line of the final head is handled; after that, header lines such as
  // trailers are ignored, and if it is never set exchange treats the request as never answered.
  bool head_done = false;
  bool too_large = false;
  std::string body;
  // The connection check: on with the listener check, trusting these besides root.
  bool check_peer = false;
  std::optional<std::uint32_t> service_uid;
  // Set when the connection's other end belongs to someone untrusted; nothing was sent.
  std::optional<std::uint32_t> refused_owner;
};

// The callback libcurl makes once the connection is up and before the request is written; aborting
// here means no byte, token included, reaches the other end.
int ZtClient::on_connected(void* user, char* remote_ip, char* local_ip, int remote_port,
                           int local_port) {
  auto& t = *static_cast<Transfer*>(user);
  if (!t.check_peer) return CURL_PREREQFUNC_OK;
  const auto remote = tcp_endpoint(remote_ip, remote_port);
  const auto local = tcp_endpoint(local_ip, local_port);
  // A socket the kernel does not show (gone already, or not on this host) has no owner to trust.
  std::optional<std::uint32_t> owner;
  // The owner lookup takes the server side as the socket's own address and this side as its peer,
  // and it may wait up to its patience while the kernel catches up.
  if (remote && local) owner = connection_peer_owner(*local, *remote);
  const std::uint32_t who = owner.value_or(kUnknownOwner);
  if (trusted_owner(who, t.service_uid)) return CURL_PREREQFUNC_OK;
  // Recorded so exchange reports port_untrusted with this owner, not the generic error libcurl
  // gives for an abort.
  t.refused_owner = who;
  return CURL_PREREQFUNC_ABORT;
}

// Runs at the blank line that ends the final head; returning false makes on_header return 0, which
// stops the transfer.
bool ZtClient::check(Transfer& t) {
  t.head_done = true;
  // A 401 is not read, and a successful reply to DELETE is released unread.
  if (t.status == 401) return false;
  if (success(t.status) && !t.read_body) return false;
  // Any other reply is read, its declared length judged before the first byte.
  if (t.declared && *t.declared > t.cap) {
    t.too_large = true;
    return false;
  }
  // A large list arrives in pieces of 16 KiB: one allocation instead of a doubling buffer.
  if (t.declared) t.body.reserve(static_cast<std::size_t>(*t.declared));
  return true;
}

bool ZtClient::read_capped(Transfer& t, std::string_view piece) {
  if (piece.empty()) return true;
  // This bounds the body even without a Content-Length, or when it is wrong: with cap 100 and 90
  // bytes held, a 20-byte piece sets too_large and on_body's 0 makes libcurl stop with a write
  // error.
  if (t.body.size() + piece.size() > t.cap) {
    t.too_large = true;
    return false;
  }
  t.body.append(piece);
  return true;
}

ZtError ZtClient::map_err(int code, const char* description) {
  // Otherwise libcurl's own detailed message is preferred to the generic text for the code.
  if (code == CURLE_OPERATION_TIMEDOUT) return ZtError::timeout();
  return ZtError::service_unreachable(
      description != nullptr && description[0] != '\0'
          ? std::string(description)
          : std::string(curl_easy_strerror(static_cast<CURLcode>(code))));
}

// One header line; the empty line ends a head. Returning anything but the line's size stops the
// transfer.
std::size_t ZtClient::on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  // libcurl passes one whole header line per call, with its line ending.
  const std::size_t len = size * n;
  const std::string_view line(data, len);
  if (t.head_done) return len;  // trailers
  if (line.starts_with("HTTP/")) {
    // A new head (after an interim 1xx one): "HTTP/1.1 200 OK"
    t.status = 0;
    t.declared.reset();
    const auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      long code = 0;
      // Reads the digits after the first space; the `code < 1000` bound stops at four digits, so
      // "HTTP/1.1 12345" gives 1234 and cannot overflow.
      for (std::size_t i = sp + 1;
           i < line.size() && line[i] >= '0' && line[i] <= '9' && code < 1000; ++i) {
        code = code * 10 + (line[i] - '0');
      }
      t.status = code;
    }
  } else if (iprefix(line, "content-length:")) {
    // 15 is the length of "content-length:", so the value text starts right after the colon.
    t.declared = length_value(line.substr(15));
  } else if (line == "\r\n" || line == "\n") {
    // An interim head ends without calling check, so head_done stays false until the real head.
    if (t.status >= 100 && t.status <= 199) return len;  // interim; the real head follows
    return check(t) ? len : 0;
  }
  return len;
}

std::size_t ZtClient::on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  return read_capped(t, std::string_view(data, len)) ? len : 0;
}

std::string_view network_setting_key(NetworkSetting setting) noexcept {
  switch (setting) {
    case NetworkSetting::allowManaged:
      return "allowManaged";
    case NetworkSetting::allowGlobal:
      return "allowGlobal";
    case NetworkSetting::allowDefault:
      return "allowDefault";
    case NetworkSetting::allowDNS:
      return "allowDNS";
  }
  // Reached only for a value outside the four named settings.
  return "allowManaged";
}

std::optional<NetworkSetting> network_setting_from_key(std::string_view key) noexcept {
  for (auto s : {NetworkSetting::allowManaged, NetworkSetting::allowGlobal,
                 NetworkSetting::allowDefault, NetworkSetting::allowDNS}) {
    // The match is exact and case-sensitive; an unknown key gives none.
    if (network_setting_key(s) == key) return s;
  }
  return std::nullopt;
}

std::optional<std::string> moon_path_id(std::string_view world_id) {
  const std::string_view t = text::trim_whitespace(world_id);
  // After trimming, 10 to 16 hex digits are accepted and the last 10 name the moon:
  // "0000001234567890" gives "1234567890".
  if (!text::all_hex(t) || t.size() < 10 || t.size() > 16) return std::nullopt;
  return std::string(t.substr(t.size() - 10));
}

ZtClient ZtClient::new_with_guard(std::string base_url, std::string token,
                                  std::optional<std::uint32_t> service_uid, bool check_listener) {
  init_curl_once();
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  return ZtClient(std::move(base_url), std::move(token), service_uid, check_listener);
}

ZtClient::ZtClient(std::string base_url, std::string token,
                   std::optional<std::uint32_t> service_uid, bool check_listener)
    : base_url_(std::move(base_url)),
      token_(std::move(token)),
      service_uid_(service_uid),
      check_listener_(check_listener) {}

ZtClient::~ZtClient() = default;

std::optional<std::uint32_t> ZtClient::probe_listeners(std::uint16_t port,
                                                       std::optional<std::uint32_t> service_uid) {
  return find_untrusted_listener(port, service_uid);
}

// These builders are for a temporary: they change it and move it out as the result.
ZtClient ZtClient::with_listener_probe(ListenerProbe probe) && {
  probe_ = probe;
  return std::move(*this);
}

ZtClient ZtClient::with_deadline(std::chrono::milliseconds deadline) && {
  http_.deadline = deadline;
  return std::move(*this);
}

Result<void> ZtClient::guard_port() const {
  if (!check_listener_) return {};
  if (auto owner = probe_(api_port_of(base_url_), service_uid_)) {
    return std::unexpected(ZtError::port_untrusted(*owner));
  }
  return {};
}

Result<std::string> ZtClient::exchange(Method method, const std::string& path,
                                       const std::string* body, std::size_t cap) const {
  if (auto g = guard_port(); !g) return std::unexpected(std::move(g.error()));

  // A token that is not one header value (a line break would start a header of its own) is never
  // sent: the request ends as a refused token does.
  if (!text::is_token_text(token_)) return std::unexpected(ZtError::auth_failed());

  const std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
  if (!h) return std::unexpected(ZtError::service_unreachable("cannot create an HTTP request"));

  // An empty value needs the ";" form, or libcurl would drop the header.
  const std::string auth =
      token_.empty() ? std::string(kTokenHeader) + ";" : std::string(kTokenHeader) + ": " + token_;
  // curl_slist_append returns the head of the list, so `headers` keeps owning the whole list when
  // the Content-Type line is added, and the list is still freed if that append fails.
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, auth.c_str()));
  if (!headers) return std::unexpected(ZtError::service_unreachable("out of memory"));
  if (method == Method::post) {
    curl_slist* more = curl_slist_append(headers.get(), "Content-Type: application/json");
    if (!more) return std::unexpected(ZtError::service_unreachable("out of memory"));
  }

  // It lives on this stack frame, and the callbacks get its address, which stays valid for the
  // whole of curl_easy_perform.
  Transfer t;
  t.read_body = method != Method::del;
  t.cap = cap;
  t.check_peer = check_listener_;
  t.service_uid = service_uid_;
  char errbuf[CURL_ERROR_SIZE] = {};
  const std::string url = base_url_ + path;
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // The deadline covers the whole transfer; running out maps to ZtError::timeout in map_err.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(http_.deadline.count()));
  // No proxy, whatever http_proxy, ALL_PROXY and friends say.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Between the listener check and the connection another process may have taken the port: the
  // connection's other end is checked once it is made, before the first byte of the request.
  // A library that cannot make that call sends nothing.
  if (curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, on_connected) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_PREREQDATA, &t) != CURLE_OK) {
    return std::unexpected(
        ZtError::service_unreachable("the HTTP library cannot check the connection"));
  }
  if (method == Method::post) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    // libcurl does not copy POSTFIELDS, so the caller's body must outlive curl_easy_perform; for
    // POST, `body` must not be null.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
  } else if (method == Method::del) {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "DELETE");
  }

  const CURLcode code = curl_easy_perform(c);

  // Checked first, since a refused connection also leaves head_done false and would otherwise look
  // like an unreachable service.
  if (t.refused_owner) return std::unexpected(ZtError::port_untrusted(*t.refused_owner));
  if (!t.head_done) return std::unexpected(map_err(code, errbuf));
  if (t.status == 401) return std::unexpected(ZtError::auth_failed());
  if (!success(t.status)) {
    // The body of a refusal is best effort: whatever stops its read leaves it empty.
    std::string text = t.too_large || code != CURLE_OK ? std::string() : text::utf8_lossy(t.body);
    return std::unexpected(ZtError::api(static_cast<std::uint16_t>(t.status), std::move(text)));
  }
  // A successful DELETE was stopped on purpose by check, so libcurl's write error in `code` is
  // ignored here.
  if (!t.read_body) return std::string();
  if (t.too_large) return std::unexpected(ZtError::protocol("response too large"));
  // A body cut short after the head, for example by the deadline, is reported as the transfer
  // error, not as a partial result.
  if (code != CURLE_OK) return std::unexpected(map_err(code, errbuf));
  return std::move(t.body);
}

template <class T>
Result<T> ZtClient::get_json(const std::string& path, std::size_t cap) const {
  auto body = exchange(Method::get, path, nullptr, cap);
  if (!body) return std::unexpected(std::move(body.error()));
  return parse_body<T>(*body);
}

template <class T>
Result<T> ZtClient::post_json(const std::string& path, const nlohmann::json& body) const {
  // The replace handler turns invalid UTF-8 in strings into U+FFFD instead of throwing.
  const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto reply = exchange(Method::post, path, &text);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return parse_body<T>(*reply);
}

Result<models::NodeStatus> ZtClient::status() const {
  return get_json<models::NodeStatus>("/status");
}

Result<zt::models::StatusSettings> ZtClient::status_settings() const {
  // The same /status reply, read through the Wrap model so only its nested config settings are
  // returned.
  auto w = get_json<models::Wrap>("/status");
  if (!w) return std::unexpected(std::move(w.error()));
  return std::move(w->config.settings);
}

Result<std::vector<models::Network>> ZtClient::networks() const {
  // List replies use the larger kListBodyCap instead of the default cap.
  return get_json<std::vector<models::Network>>("/network", kListBodyCap);
}

Result<std::vector<models::Peer>> ZtClient::peers() const {
  return get_json<std::vector<models::Peer>>("/peer", kListBodyCap);
}

Result<models::Network> ZtClient::post_network(std::string_view network_id,
                                               const nlohmann::json& body) const {
  if (!valid_network_id(network_id)) {
    return std::unexpected(
        ZtError::invalid_input("invalid network id: " + std::string(network_id)));
  }
  return post_json<models::Network>("/network/" + std::string(network_id), body);
}

Result<models::Network> ZtClient::join_network(std::string_view network_id) const {
  // Joining is a POST of an empty JSON object to the network's path.
  return post_network(network_id, nlohmann::json::object());
}

Result<models::Network> ZtClient::set_network_setting(std::string_view network_id,
                                                      NetworkSetting setting, bool value) const {
  nlohmann::json body = nlohmann::json::object();
  // The body has one key, e.g. {"allowDNS": true}.
  body[std::string(network_setting_key(setting))] = value;
  return post_network(network_id, body);
}

Result<void> ZtClient::leave_network(std::string_view network_id) const {
  if (!valid_network_id(network_id)) {
    return std::unexpected(
        ZtError::invalid_input("invalid network id: " + std::string(network_id)));
  }
  auto r = exchange(Method::del, "/network/" + std::string(network_id), nullptr);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

Result<std::vector<models::Moon>> ZtClient::list_moons() const {
  return get_json<std::vector<models::Moon>>("/moon", kListBodyCap);
}

Result<models::Moon> ZtClient::orbit_moon(std::string_view seed) const {
  if (!valid_moon_id(seed)) {
    return std::unexpected(ZtError::invalid_input("invalid moon id: " + std::string(seed)));
  }
  nlohmann::json body = nlohmann::json::object();
  // The seed is sent both in the path and in the body.
  body["seed"] = std::string(seed);
  return post_json<models::Moon>("/moon/" + std::string(seed), body);
}

Result<void> ZtClient::deorbit_moon(std::string_view world_id) const {
  const auto id = moon_path_id(world_id);
  if (!id) {
    return std::unexpected(ZtError::invalid_input("invalid moon id: " + std::string(world_id)));
  }
  // The path uses the last 10 hex digits of the world id, as moon_path_id computes them.
  auto r = exchange(Method::del, "/moon/" + *id, nullptr);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace zt::client
