// Who listens on the API port: a scan of the kernel's TCP socket tables ("/proc/net/tcp" and
// "/proc/net/tcp6"), used before every request so that the access token never reaches a listener
// that belongs to anyone but root or the service's own user.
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

// The whole content of a socket table file; empty when it cannot be read, is not one of the
// kernel's tables under /proc, exceeds io::kKernelTableLimit or is not valid UTF-8.
std::string read_socket_table(const char* path);

}  // namespace zt::client
