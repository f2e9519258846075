// The socket-table guard: any table text, any port and trusted user. The verdict must not
// depend on what follows the line that decides it, and a reported owner is never a trusted one.
// The connection look-up in the same text: the first matching line decides, whatever follows.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "check.hpp"
#include "zt/client/port_guard.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 7) return 0;
  std::uint16_t port;
  std::memcpy(&port, data, sizeof port);
  std::uint32_t uid;
  std::memcpy(&uid, data + 2, sizeof uid);
  const std::optional<std::uint32_t> service_uid =
      (data[6] & 1) != 0 ? std::optional<std::uint32_t>(uid) : std::nullopt;
  const std::string_view table(reinterpret_cast<const char*>(data + 7), size - 7);

  const auto who = zt::client::untrusted_listener(table, port, service_uid);
  if (who) {
    QM_FUZZ_CHECK(*who != 0);
    QM_FUZZ_CHECK(!service_uid || *who != *service_uid);
  }
  // A table cut after any line break gives no verdict the whole table would not give first.
  const std::size_t cut = table.find('\n', table.size() / 2);
  if (cut != std::string_view::npos) {
    const auto head = zt::client::untrusted_listener(table.substr(0, cut + 1), port, service_uid);
    if (head) QM_FUZZ_CHECK(who == head);
  }
  const auto local = zt::client::tcp_endpoint((data[6] & 2) != 0 ? "::1" : "127.0.0.1", port);
  const auto remote =
      zt::client::tcp_endpoint((data[6] & 2) != 0 ? "::1" : "127.0.0.1", uid & 0xFFFF);
  QM_FUZZ_CHECK(local && remote);
  const auto peer = zt::client::connection_peer_in_table(table, *local, *remote);
  if (cut != std::string_view::npos) {
    const auto head =
        zt::client::connection_peer_in_table(table.substr(0, cut + 1), *local, *remote);
    if (head) QM_FUZZ_CHECK(peer == head);
  }
  (void)zt::client::api_port_of(table);
  return 0;
}
