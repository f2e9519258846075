// Who listens on the API port, and who holds the other end of a connection to it: the kernel's TCP
// sockets (asked over sock_diag netlink, or read from its text tables "/proc/net/tcp" and
// "/proc/net/tcp6"). The listener is checked before every request and the connection's other end
// once it is made, before the first byte is sent, so that the access token never reaches a socket
// that belongs to anyone but root or the service's own user, even one that started listening
// between the two.
#pragma once

#include <sys/socket.h>

#include <array>
#include <chrono>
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

// One end of a TCP connection: the family (AF_INET or AF_INET6), the address bytes in network
// order (the first 4 of them for IPv4) and the port.
struct TcpEndpoint {
  int family = AF_UNSPEC;
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;
};

// The endpoint named by a numeric address text (as the HTTP library reports it: "127.0.0.1",
// "::1", no brackets) and a port; none when the text is not an address.
std::optional<TcpEndpoint> tcp_endpoint(const char* address, int port);

// The owner of the socket at the other end of one of this host's TCP connections: the socket whose
// own address is `remote` and whose peer is `local`, both as the connecting side sees them (an
// IPv4 connection accepted by an IPv6 listener counts as its mapped form). While that end is still
// a half-open request the kernel has not made a socket of, it has its listener's owner, which that
// socket will have. While neither is found it is asked again, up to `patience`. None when no such
// socket exists on this host, or neither sock_diag nor the text tables answer.
std::optional<std::uint32_t> connection_peer_owner(
    const TcpEndpoint& local, const TcpEndpoint& remote,
    ListenerSource source = ListenerSource::kernel_query,
    std::chrono::milliseconds patience = std::chrono::milliseconds(500));

// Scans one socket table for that socket: its owner, none when it is not listed.
std::optional<std::uint32_t> connection_peer_in_table(std::string_view table,
                                                      const TcpEndpoint& local,
                                                      const TcpEndpoint& remote);

// Whether `owner` is root or the service's user: the one rule both checks apply.
bool trusted_owner(std::uint32_t owner, std::optional<std::uint32_t> service_uid);

}  // namespace zt::client
