// Who listens on the API port: the kernel's listening TCP sockets (asked over sock_diag netlink, or
// read from its text tables "/proc/net/tcp" and "/proc/net/tcp6"), checked before every request so
// that the access token never reaches a listener that belongs to anyone but root or the service's
// own user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zt::client {

inline constexpr std::uint16_t kDefaultApiPort = 9993;

// Owner reported for a listener whose user-id field cannot be read.
inline constexpr std::uint32_t kUnknownOwner = 0xFFFFFFFFu;

// The API port named by a base URL: the text after its last ":" (all of it when there is none),
// trailing "/" removed, as a decimal 16-bit number with an optional "+". Anything else gives 9993.
std::uint16_t api_port_of(std::string_view base_url);

// Scans one socket table as the kernel prints it (first line a header). Returns the owner of the
// first socket in LISTEN state on `port` whose local address is loopback or wildcard (IPv4
// 0.0.0.0 and 127.0.0.0/8; IPv6 ::, ::1, ::ffff:0.0.0.0 and ::ffff:127.0.0.0/104) and whose owner
// is neither 0 nor `service_uid`. Malformed lines are skipped. Linear in the text, allocates
// nothing.
std::optional<std::uint32_t> untrusted_listener(std::string_view table, std::uint16_t port,
                                                std::optional<std::uint32_t> service_uid);

// Where the listening sockets are taken from.
enum class ListenerSource {
  kernel_query,  // sock_diag netlink, falling back to the text table of a family it cannot answer
  text_tables,   // "/proc/net/tcp" and "/proc/net/tcp6" only
};

// The owner of the first untrusted relevant listener on `port` (the rules of untrusted_listener),
// IPv4 first, then IPv6; none when there is none or nothing could be read. Asks the kernel afresh
// on every call.
std::optional<std::uint32_t> find_untrusted_listener(
    std::uint16_t port, std::optional<std::uint32_t> service_uid,
    ListenerSource source = ListenerSource::kernel_query);

// The sock_diag answer for one family (AF_INET or AF_INET6): the owner of its first untrusted
// relevant listener on `port`, or none. The outer optional is empty when the kernel could not be
// asked (no netlink, no inet_diag, an error reply, a truncated or timed-out dump).
std::optional<std::optional<std::uint32_t>> query_untrusted_listener(
    int family, std::uint16_t port, std::optional<std::uint32_t> service_uid);

// The whole content of a socket table file; empty when it cannot be read, is not one of the
// kernel's tables under /proc, exceeds io::kKernelTableLimit or is not valid UTF-8.
std::string read_socket_table(const char* path);

}  // namespace zt::client
