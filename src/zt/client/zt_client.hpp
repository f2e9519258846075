// Typed client of the ZeroTier One service's local HTTP JSON API on the loopback interface.
//
//   auto client = std::make_shared<const zt::client::ZtClient>(
//       zt::client::ZtClient::new_with_guard("http://127.0.0.1:9993", token, service_uid, true));
//   zt::error::Result<zt::models::NodeStatus> s = client->status();
//
// Every method runs one request through the same steps: argument check, listener check (see
// guard_port), request with the token in "X-ZT1-Auth", status check, capped body read, JSON
// parse. Each request has a total deadline of kRequestDeadline (2 seconds), body included (only
// tests set another, see with_deadline), and never uses a proxy, whatever the environment says.
// Methods block the calling thread until the request is complete (they are meant for the worker
// threads of the run time); a client is immutable and any number of threads may call it at once.
// Nothing is retried, cached or logged, and the token appears in no error text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "zt/error/zt_error.hpp"
#include "zt/models/models.hpp"

namespace zt::client {

inline constexpr std::string_view kTokenHeader = "X-ZT1-Auth";
inline constexpr std::chrono::milliseconds kRequestDeadline{2000};
// Largest reply body accepted, in bytes; a body of exactly this size is accepted. One record
// (the status, a network, a moon) is read up to kBodyCap; the lists ("/network", "/peer",
// "/moon") up to kListBodyCap, which holds some 40,000 peers of about 400 bytes each. Either
// bounds what one reply can take: a declared length beyond it is refused before the first byte,
// and reading stops at the first piece that would pass it.
inline constexpr std::size_t kBodyCap = 524288;
inline constexpr std::size_t kListBodyCap = 16 * 1024 * 1024;

// The four network permissions set_network_setting switches; each one's JSON key is its name.
enum class NetworkSetting : std::uint8_t { allowManaged, allowGlobal, allowDefault, allowDNS };

// "allowManaged", "allowGlobal", "allowDefault" or "allowDNS".
std::string_view network_setting_key(NetworkSetting setting) noexcept;
// The setting whose key is exactly `key`.
std::optional<NetworkSetting> network_setting_from_key(std::string_view key) noexcept;

// The moon id used in the path of a deorbit request: `world_id` without surrounding Unicode white
// space must be 10 to 16 ASCII hexadecimal digits, and its last 10 digits (case kept) name the
// moon.
std::optional<std::string> moon_path_id(std::string_view world_id);

class ZtClient {
 public:
  // `base_url` loses every trailing "/"; the rest is kept as given. Makes no request and reads no
  // file. Stops the program when the HTTP library cannot be initialised.
  static ZtClient new_with_guard(std::string base_url, std::string token,
                                 std::optional<std::uint32_t> service_uid, bool check_listener);

  ZtClient(ZtClient&&) noexcept = default;
  ZtClient& operator=(ZtClient&&) noexcept = default;
  ZtClient(const ZtClient&) = delete;
  ZtClient& operator=(const ZtClient&) = delete;
  ~ZtClient();

  const std::string& base_url() const noexcept { return base_url_; }
  std::optional<std::uint32_t> service_uid() const noexcept { return service_uid_; }
  // Whether every request first checks who listens on the port (guard_port).
  bool checks_listener() const noexcept { return check_listener_; }

  // GET "/status".
  error::Result<models::NodeStatus> status() const;
  // GET "/status", its "config" then "settings"; defaults where either is absent.
  error::Result<zt::models::StatusSettings> status_settings() const;
  // GET "/network", read up to kListBodyCap.
  error::Result<std::vector<models::Network>> networks() const;
  // GET "/peer", read up to kListBodyCap.
  error::Result<std::vector<models::Peer>> peers() const;
  // POST "/network/<id>" with `body` as compact JSON. `network_id`: 16 hexadecimal digits.
  error::Result<models::Network> post_network(std::string_view network_id,
                                              const nlohmann::json& body) const;
  // POST "/network/<id>" with {}.
  error::Result<models::Network> join_network(std::string_view network_id) const;
  // POST "/network/<id>" with {"<setting>":<value>}.
  error::Result<models::Network> set_network_setting(std::string_view network_id,
                                                     NetworkSetting setting, bool value) const;
  // DELETE "/network/<id>"; the reply's body is not read.
  error::Result<void> leave_network(std::string_view network_id) const;
  // GET "/moon", read up to kListBodyCap.
  error::Result<std::vector<models::Moon>> list_moons() const;
  // POST "/moon/<seed>" with {"seed":"<seed>"}. `seed`: 10 hexadecimal digits.
  error::Result<models::Moon> orbit_moon(std::string_view seed) const;
  // DELETE "/moon/<moon_path_id(world_id)>"; the reply's body is not read.
  error::Result<void> deorbit_moon(std::string_view world_id) const;

  // The listener check run before every request: with the guard on, fails with portUntrusted
  // when a process listens on the API port at a loopback or wildcard address under a user id other
  // than 0 and the service's. Asks the kernel afresh on every call (find_untrusted_listener:
  // sock_diag, else the text tables); what cannot be read counts as no listener. With the guard
  // on, the connection itself is checked too once it is made: its other end must belong to 0 or
  // the service's user (or the request ends with portUntrusted and nothing sent; an end the kernel
  // does not show counts as owner 4294967295).
  error::Result<void> guard_port() const;

  // What the listener check asks: the owner of an untrusted listener on the port, if any.
  using ListenerProbe = std::optional<std::uint32_t> (*)(std::uint16_t port,
                                                         std::optional<std::uint32_t> service_uid);
  // The same client with another listener probe: tests use it to let a connection reach what the
  // listener check did not see, as when a listener appears between the two.
  ZtClient with_listener_probe(ListenerProbe probe) &&;
  // The same client with another total deadline per request (`deadline` > 0): tests that move
  // bodies of several megabytes give it minutes, so that what they check does not depend on how
  // fast the machine is. The program keeps kRequestDeadline.
  ZtClient with_deadline(std::chrono::milliseconds deadline) &&;

 private:
  ZtClient(std::string base_url, std::string token, std::optional<std::uint32_t> service_uid,
           bool check_listener);

  // Pipeline pieces, none of which needs a client. A transfer is one request's progress.
  struct Transfer;
  // The status check at the end of a response head: false stops the transfer before its body
  // (status 401; a successful reply that is not read; a declared length over the transfer's cap).
  static bool check(Transfer& t);
  // Appends one piece of the body unless that would take it past the transfer's cap; false stops
  // reading.
  static bool read_capped(Transfer& t, std::string_view piece);
  // A failure of the HTTP library (a CURLcode) as an error: the deadline gives timeout, anything
  // else serviceUnreachable with the library's description.
  static error::ZtError map_err(int code, const char* description);
  // The HTTP library's callbacks for header lines and body pieces.
  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* transfer);
  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* transfer);
  // The HTTP library's call once a connection is made, before anything is sent: with the listener
  // check on, a connection whose other end belongs to anyone but root or the service's user is
  // ended there (the transfer records the owner).
  static int on_connected(void* transfer, char* remote_ip, char* local_ip, int remote_port,
                          int local_port);
  // The listener check's own probe: find_untrusted_listener.
  static std::optional<std::uint32_t> probe_listeners(std::uint16_t port,
                                                      std::optional<std::uint32_t> service_uid);

  enum class Method { get, post, del };
  // Steps 2 to 8 of a request: listener check, request, status check and (unless `method` is
  // DELETE) the body read, capped at `cap` bytes. Returns the body.
  error::Result<std::string> exchange(Method method, const std::string& path,
                                      const std::string* body, std::size_t cap = kBodyCap) const;
  template <class T>
  error::Result<T> get_json(const std::string& path, std::size_t cap = kBodyCap) const;
  template <class T>
  error::Result<T> post_json(const std::string& path, const nlohmann::json& body) const;

  std::string base_url_;
  std::string token_;
  std::optional<std::uint32_t> service_uid_;
  // The HTTP client's fixed settings; a libcurl handle is made from them for every request.
  struct Http {
    std::chrono::milliseconds deadline = kRequestDeadline;
  } http_;
  bool check_listener_ = true;
  ListenerProbe probe_ = probe_listeners;
};

}  // namespace zt::client
