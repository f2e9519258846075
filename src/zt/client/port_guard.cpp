#include "zt/client/port_guard.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <span>
#include <string>
#include <thread>
#include <utility>

#include "io/files.hpp"
#include "text/text.hpp"

namespace zt::client {
namespace {

// Unsigned number in `base` with an optional leading "+", at most `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view s, unsigned base, std::uint64_t max) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * base + digit;
    if (value > max) return std::nullopt;
  }
  return value;
}

// One 8-digit hexadecimal word of an address; none when a character is not a hex digit.
std::optional<std::uint32_t> hex_word(std::string_view s) {
  std::uint32_t w = 0;
  for (char c : s) {
    if (!text::is_hex_digit(c)) return std::nullopt;
    const unsigned d =
        c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
    w = (w << 4) | d;
  }
  return w;
}

// The address bytes in network order: 4 for IPv4, 16 for IPv6.
bool relevant_v4(std::span<const std::uint8_t, 4> b) {
  return b[0] == 127 || (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0);
}

bool relevant_v6(std::span<const std::uint8_t, 16> b) {
  for (std::size_t i = 0; i < 10; ++i) {
    if (b[i] != 0) return false;
  }
  if (b[10] == 0 && b[11] == 0) {
    // :: or ::1
    return b[12] == 0 && b[13] == 0 && b[14] == 0 && (b[15] == 0 || b[15] == 1);
  }
  if (b[10] == 0xFF && b[11] == 0xFF) return relevant_v4(b.subspan<12, 4>());
  return false;
}

// The kernel prints an address as 32-bit words in the machine's byte order: each word's lowest
// byte is the address's first. Empty when a group is not hexadecimal.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> address_bytes(std::string_view addr) {
  std::array<std::uint8_t, N> b{};
  for (std::size_t g = 0; g < N / 4; ++g) {
    const auto w = hex_word(addr.substr(g * 8, 8));
    if (!w) return std::nullopt;
    for (std::size_t k = 0; k < 4; ++k) b[g * 4 + k] = static_cast<std::uint8_t>(*w >> (8 * k));
  }
  return b;
}

// Length of the white space at s[i] (ASCII fast path; the tables are ASCII in practice).
std::size_t space_len(std::string_view s, std::size_t i) {
  const char c = s[i];
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (static_cast<unsigned char>(c) < 0x80) return 0;
  return text::whitespace_at(s, i);
}

// The first eight fields of a table line (without its line break); none when it has fewer.
std::optional<std::array<std::string_view, 8>> first_fields(std::string_view line) {
  std::array<std::string_view, 8> fields;
  std::size_t field = 0;
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n && field < fields.size()) {
    while (i < n) {
      const std::size_t sp = space_len(line, i);
      if (sp == 0) break;
      i += sp;
    }
    if (i >= n) break;
    const std::size_t start = i;
    while (i < n && space_len(line, i) == 0) ++i;
    fields[field++] = line.substr(start, i - start);
  }
  if (field < fields.size()) return std::nullopt;
  return fields;
}

// Checks one line (without its line break). Returns the owner when it is an untrusted listener.
std::optional<std::uint32_t> check_line(std::string_view line, std::uint16_t port,
                                        std::optional<std::uint32_t> service_uid) {
  const auto fields = first_fields(line);
  if (!fields) return std::nullopt;
  const std::string_view local = (*fields)[1];
  const std::string_view state = (*fields)[3];
  const std::string_view owner = (*fields)[7];
  if (state != "0A") return std::nullopt;

  const std::size_t colon = local.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view addr = local.substr(0, colon);
  const std::string_view port_text = local.substr(colon + 1);
  if (port_text.empty()) return std::nullopt;
  const auto p = parse_unsigned(port_text, 16, 0xFFFF);
  if (!p || *p != port) return std::nullopt;

  if (addr.size() == 8) {
    const auto b = address_bytes<4>(addr);
    if (!b || !relevant_v4(*b)) return std::nullopt;
  } else if (addr.size() == 32) {
    const auto b = address_bytes<16>(addr);
    if (!b || !relevant_v6(*b)) return std::nullopt;
  } else {
    return std::nullopt;
  }

  const auto uid = parse_unsigned(owner, 10, 0xFFFFFFFFu);
  const std::uint32_t who = uid ? static_cast<std::uint32_t>(*uid) : kUnknownOwner;
  if (trusted_owner(who, service_uid)) return std::nullopt;
  return who;
}

// The first answer `check` gives for a line of a table (each line without its line break and a
// "\r" before it; the first line, a header, skipped); none when no line gives one.
template <class Check>
std::optional<std::uint32_t> first_line_answer(std::string_view table, Check check) {
  std::size_t pos = table.find('\n');  // the header line
  if (pos == std::string_view::npos) return std::nullopt;
  ++pos;
  while (pos < table.size()) {
    std::size_t end = table.find('\n', pos);
    if (end == std::string_view::npos) end = table.size();
    std::string_view line = table.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto who = check(line)) return who;
    pos = end + 1;
  }
  return std::nullopt;
}

// A netlink socket closed when it goes out of scope.
class NetlinkSocket {
 public:
  NetlinkSocket() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
  ~NetlinkSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  NetlinkSocket(const NetlinkSocket&) = delete;
  NetlinkSocket& operator=(const NetlinkSocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Sends one sock_diag request about the TCP sockets of `family` over `sock` (`flags` besides
// NLM_F_REQUEST), waiting at most a second for each reply: a reply is one request's answer, so a
// second is plenty for it. False when the socket is not open or the request was not sent.
bool send_diag_request(const NetlinkSocket& sock, int family, std::uint16_t flags,
                       const inet_diag_sockid& id, std::uint32_t states) {
  if (sock.fd() < 0) return false;
  const timeval limit{.tv_sec = 1, .tv_usec = 0};
  if (::setsockopt(sock.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) return false;
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } request{};
  request.head.nlmsg_len = sizeof request;
  request.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.head.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
  request.head.nlmsg_seq = 1;
  request.req.sdiag_family = static_cast<std::uint8_t>(family);
  request.req.sdiag_protocol = IPPROTO_TCP;
  request.req.idiag_states = states;
  request.req.id = id;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent = 0;
  do {
    sent = ::sendto(sock.fd(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
                    sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(sizeof request);
}

// The owner of one dumped socket when it is an untrusted relevant listener on `port`.
std::optional<std::uint32_t> check_diag(const inet_diag_msg& m, std::uint16_t port,
                                        std::optional<std::uint32_t> service_uid) {
  if (m.idiag_state != TCP_LISTEN || ntohs(m.id.idiag_sport) != port) return std::nullopt;
  // idiag_src holds the address bytes in network order.
  std::array<std::uint8_t, 16> b{};
  std::memcpy(b.data(), m.id.idiag_src, b.size());
  const bool relevant = m.idiag_family == AF_INET
                            ? relevant_v4(std::span<const std::uint8_t, 16>(b).first<4>())
                            : m.idiag_family == AF_INET6 && relevant_v6(b);
  if (!relevant || trusted_owner(m.idiag_uid, service_uid)) return std::nullopt;
  return m.idiag_uid;
}

// An endpoint in the one form both families compare in: an IPv4 address as its mapped IPv6 form.
struct EndpointKey {
  std::array<std::uint8_t, 16> bytes{};
  std::uint16_t port = 0;
  bool operator==(const EndpointKey&) const = default;
};

EndpointKey mapped_v4(std::span<const std::uint8_t, 4> v4, std::uint16_t port) {
  EndpointKey k;
  k.bytes[10] = 0xFF;
  k.bytes[11] = 0xFF;
  std::memcpy(k.bytes.data() + 12, v4.data(), 4);
  k.port = port;
  return k;
}

EndpointKey key_of(const TcpEndpoint& e) {
  if (e.family == AF_INET)
    return mapped_v4(std::span<const std::uint8_t, 16>(e.address).first<4>(), e.port);
  return {e.address, e.port};
}

// A table's address field ("0100007F:2709") in that form; none when it is malformed.
std::optional<EndpointKey> table_key(std::string_view field) {
  const std::size_t colon = field.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == field.size()) return std::nullopt;
  const auto port = parse_unsigned(field.substr(colon + 1), 16, 0xFFFF);
  if (!port) return std::nullopt;
  const std::string_view addr = field.substr(0, colon);
  if (addr.size() == 8) {
    const auto b = address_bytes<4>(addr);
    if (!b) return std::nullopt;
    return mapped_v4(*b, static_cast<std::uint16_t>(*port));
  }
  if (addr.size() == 32) {
    const auto b = address_bytes<16>(addr);
    if (!b) return std::nullopt;
    return EndpointKey{*b, static_cast<std::uint16_t>(*port)};
  }
  return std::nullopt;
}

// What one look-up of a connection's other end gave.
struct PeerAnswer {
  enum class Kind {
    found,       // `owner` holds the socket's owner
    pending,     // no socket yet
    unanswered,  // the kernel could not be asked, or gave no owner: the text tables decide
  } kind = Kind::unanswered;
  std::uint32_t owner = kUnknownOwner;
};

// The sock_diag look-up of the one socket whose own address is `remote` and whose peer is `local`.
// A look-up that finds no connection may answer with the port's listener instead, which counts as
// not there yet. A half-open request is reported with owner 0 and no inode, so the text tables are
// asked for it: they give its listener's owner, which the socket made of it will have. (A request
// stays half-open for a second or more when the listener's queue was full as the handshake ended,
// or the listener waits for data before it takes a connection.)
PeerAnswer query_peer(const TcpEndpoint& local, const TcpEndpoint& remote) {
  if (local.family != remote.family) return {};
  inet_diag_sockid id{};
  const std::size_t size = remote.family == AF_INET ? 4 : 16;
  std::memcpy(id.idiag_src, remote.address.data(), size);
  std::memcpy(id.idiag_dst, local.address.data(), size);
  id.idiag_sport = htons(remote.port);
  id.idiag_dport = htons(local.port);
  id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  const NetlinkSocket sock;
  if (!send_diag_request(sock, remote.family, 0, id, ~0u)) return {};

  alignas(nlmsghdr) std::array<char, 8 * 1024> buf;
  ssize_t got = 0;
  do {
    got = ::recv(sock.fd(), buf.data(), buf.size(), 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return {};
  auto left = static_cast<int>(got);
  for (auto* h = reinterpret_cast<const nlmsghdr*>(buf.data()); NLMSG_OK(h, left);
       h = NLMSG_NEXT(h, left)) {
    if (h->nlmsg_type == NLMSG_ERROR) {
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return {};
      nlmsgerr e;
      std::memcpy(&e, NLMSG_DATA(h), sizeof e);
      if (e.error == -ENOENT) return {.kind = PeerAnswer::Kind::pending};
      return {};
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      continue;
    }
    inet_diag_msg m;
    std::memcpy(&m, NLMSG_DATA(h), sizeof m);
    if (m.idiag_state == TCP_LISTEN || ntohs(m.id.idiag_dport) != local.port) {
      return {.kind = PeerAnswer::Kind::pending};
    }
    if (m.idiag_state == TCP_SYN_RECV) return {};
    return {.kind = PeerAnswer::Kind::found, .owner = m.idiag_uid};
  }
  return {};
}

// The same look-up in the text tables, where a half-open request carries its listener's owner.
PeerAnswer table_peer(const TcpEndpoint& local, const TcpEndpoint& remote) {
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    if (auto who = connection_peer_in_table(read_socket_table(path), local, remote))
      return {.kind = PeerAnswer::Kind::found, .owner = *who};
  }
  return {.kind = PeerAnswer::Kind::pending};
}

}  // namespace

bool trusted_owner(std::uint32_t owner, std::optional<std::uint32_t> service_uid) {
  return owner == 0 || (service_uid && owner == *service_uid);
}

std::uint16_t api_port_of(std::string_view base_url) {
  const std::size_t colon = base_url.rfind(':');
  std::string_view tail = colon == std::string_view::npos ? base_url : base_url.substr(colon + 1);
  while (!tail.empty() && tail.back() == '/') tail.remove_suffix(1);
  const auto p = parse_unsigned(tail, 10, 0xFFFF);
  return p ? static_cast<std::uint16_t>(*p) : kDefaultApiPort;
}

std::optional<std::uint32_t> untrusted_listener(std::string_view table, std::uint16_t port,
                                                std::optional<std::uint32_t> service_uid) {
  return first_line_answer(
      table, [&](std::string_view line) { return check_line(line, port, service_uid); });
}

std::string read_socket_table(const char* path) {
  auto table = io::read_file(path, io::kKernelTableLimit, io::Source::kernel_table);
  if (!table || !text::is_valid_utf8(*table)) return {};
  return std::move(*table);
}

std::optional<std::optional<std::uint32_t>> query_untrusted_listener(
    int family, std::uint16_t port, std::optional<std::uint32_t> service_uid) {
  // Only the listening hash is walked for this state set; a source port narrows the walk further
  // (port 0 would mean "any", so it is filtered here below like every other field).
  inet_diag_sockid id{};
  id.idiag_sport = htons(port);
  const NetlinkSocket sock;
  if (!send_diag_request(sock, family, NLM_F_DUMP, id, 1u << TCP_LISTEN)) return std::nullopt;

  alignas(nlmsghdr) std::array<char, 32 * 1024> buf;
  for (;;) {
    const ssize_t got = ::recv(sock.fd(), buf.data(), buf.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    auto left = static_cast<int>(got);
    for (auto* h = reinterpret_cast<const nlmsghdr*>(buf.data()); NLMSG_OK(h, left);
         h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE) return std::optional<std::uint32_t>{};
      if (h->nlmsg_type == NLMSG_ERROR || (h->nlmsg_flags & NLM_F_DUMP_INTR) != 0) {
        return std::nullopt;
      }
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        continue;
      }
      inet_diag_msg m;
      std::memcpy(&m, NLMSG_DATA(h), sizeof m);
      if (auto who = check_diag(m, port, service_uid)) return who;
    }
  }
}

std::optional<std::uint32_t> find_untrusted_listener(std::uint16_t port,
                                                     std::optional<std::uint32_t> service_uid,
                                                     ListenerSource source) {
  constexpr std::pair<int, const char*> kFamilies[] = {{AF_INET, "/proc/net/tcp"},
                                                       {AF_INET6, "/proc/net/tcp6"}};
  for (const auto& [family, path] : kFamilies) {
    // Reading the text table makes the kernel walk its whole established-connection hash, which
    // costs milliseconds per read on hosts with large hash tables, however few sockets exist.
    // sock_diag walks only the listening sockets on the port; the text table stays for kernels
    // and sandboxes that do not answer it.
    if (source == ListenerSource::kernel_query) {
      if (auto answer = query_untrusted_listener(family, port, service_uid)) {
        if (*answer) return *answer;
        continue;
      }
    }
    if (auto who = untrusted_listener(read_socket_table(path), port, service_uid)) return who;
  }
  return std::nullopt;
}

std::optional<TcpEndpoint> tcp_endpoint(const char* address, int port) {
  if (address == nullptr || port < 0 || port > 0xFFFF) return std::nullopt;
  TcpEndpoint e;
  e.port = static_cast<std::uint16_t>(port);
  if (::inet_pton(AF_INET, address, e.address.data()) == 1) {
    e.family = AF_INET;
  } else if (::inet_pton(AF_INET6, address, e.address.data()) == 1) {
    e.family = AF_INET6;
  } else {
    return std::nullopt;
  }
  return e;
}

std::optional<std::uint32_t> connection_peer_in_table(std::string_view table,
                                                      const TcpEndpoint& local,
                                                      const TcpEndpoint& remote) {
  const EndpointKey want_own = key_of(remote);
  const EndpointKey want_peer = key_of(local);
  return first_line_answer(table, [&](std::string_view line) -> std::optional<std::uint32_t> {
    const auto fields = first_fields(line);
    if (!fields || (*fields)[3] == "0A") return std::nullopt;
    if (table_key((*fields)[1]) != want_own || table_key((*fields)[2]) != want_peer) {
      return std::nullopt;
    }
    const auto uid = parse_unsigned((*fields)[7], 10, 0xFFFFFFFFu);
    return uid ? static_cast<std::uint32_t>(*uid) : kUnknownOwner;
  });
}

std::optional<std::uint32_t> connection_peer_owner(const TcpEndpoint& local,
                                                   const TcpEndpoint& remote, ListenerSource source,
                                                   std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    PeerAnswer answer;
    if (source == ListenerSource::kernel_query) answer = query_peer(local, remote);
    if (answer.kind == PeerAnswer::Kind::unanswered) answer = table_peer(local, remote);
    if (answer.kind == PeerAnswer::Kind::found) return answer.owner;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace zt::client
