// The listener check: socket-table scanning on table texts, the API port taken from the base URL,
// real listeners of this process seen alike through sock_diag and through the text tables, and (as
// root) a real listener on the API port owned by another user.
#include "zt/client/port_guard.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>

#include "zt/client/zt_client.hpp"
#include "zt/error/zt_error.hpp"

namespace {

using zt::client::api_port_of;
using zt::client::find_untrusted_listener;
using zt::client::ListenerSource;
using zt::client::query_untrusted_listener;
using zt::client::untrusted_listener;

constexpr const char* kHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";

// One table line in the kernel's layout.
std::string line(const std::string& local, const std::string& state, const std::string& uid) {
  return "   0: " + local + " 00000000:0000 " + state +
         " 00000000:00000000 00:00000000 00000000  " + uid +
         "        0 41234 1 0000000000000000 "
         "100 0 0 10 0\n";
}

struct TableCase {
  const char* name;
  std::string table;
  std::optional<std::uint32_t> service_uid;
  std::optional<std::uint32_t> expected;  // owner reported, none when the check passes
};

void PrintTo(const TableCase& c, std::ostream* os) {
  *os << c.name;
}

class TableScan : public testing::TestWithParam<TableCase> {};

TEST_P(TableScan, ReportsTheFirstUntrustedRelevantListener) {
  const auto& c = GetParam();
  EXPECT_EQ(untrusted_listener(c.table, 9993, c.service_uid), c.expected);
}

const std::string H = kHeader;
constexpr std::uint32_t kMax = 4294967295u;

INSTANTIATE_TEST_SUITE_P(
    Tables, TableScan,
    testing::Values(
        // Owners.
        TableCase{"LoopbackOtherUser", H + line("0100007F:2709", "0A", "1000"), 999, 1000},
        TableCase{"LoopbackRoot", H + line("0100007F:2709", "0A", "0"), 999, std::nullopt},
        TableCase{"LoopbackServiceUser", H + line("0100007F:2709", "0A", "999"), 999, std::nullopt},
        TableCase{"ServiceUserUntrustedWithoutServiceUid", H + line("0100007F:2709", "0A", "999"),
                  std::nullopt, 999},
        TableCase{"OwnerNotANumber", H + line("0100007F:2709", "0A", "abc"), 999, kMax},
        TableCase{"OwnerNotANumberIsServiceUid", H + line("0100007F:2709", "0A", "x"), kMax,
                  std::nullopt},
        TableCase{"OwnerAbove32Bits", H + line("0100007F:2709", "0A", "4294967296"), 999, kMax},
        TableCase{"OwnerWithPlus", H + line("0100007F:2709", "0A", "+1000"), 999, 1000},
        // IPv4 addresses.
        TableCase{"Wildcard", H + line("00000000:2709", "0A", "1000"), 999, 1000},
        TableCase{"Loopback127Slash8", H + line("0706057F:2709", "0A", "1000"), 999, 1000},
        TableCase{"LanAddressIgnored", H + line("0A00000A:2709", "0A", "1000"), 999, std::nullopt},
        TableCase{"FirstOctetInHighByteIgnored", H + line("7F000001:2709", "0A", "1000"), 999,
                  std::nullopt},
        TableCase{"AddressNotHex", H + line("0100007G:2709", "0A", "1000"), 999, std::nullopt},
        // States.
        TableCase{"EstablishedIgnored", H + line("0100007F:2709", "01", "1000"), 999, std::nullopt},
        TableCase{"LowerCaseListenStateIgnored", H + line("0100007F:2709", "0a", "1000"), 999,
                  std::nullopt},
        // Ports.
        TableCase{"OtherPort", H + line("0100007F:270A", "0A", "1000"), 999, std::nullopt},
        TableCase{"PortLowerCaseAndLeadingZeros", H + line("0100007F:002709", "0A", "1000"), 999,
                  1000},
        TableCase{"PortWithPlus", H + line("0100007F:+2709", "0A", "1000"), 999, 1000},
        TableCase{"PortAbove16Bits", H + line("0100007F:12709", "0A", "1000"), 999, std::nullopt},
        TableCase{"EmptyPort", H + line("0100007F:", "0A", "1000"), 999, std::nullopt},
        TableCase{"NoColon", H + line("0100007F2709", "0A", "1000"), 999, std::nullopt},
        // IPv6 addresses (four little-endian words).
        TableCase{"V6Any", H + line("00000000000000000000000000000000:2709", "0A", "1000"), 999,
                  1000},
        TableCase{"V6Loopback", H + line("00000000000000000000000001000000:2709", "0A", "1000"),
                  999, 1000},
        TableCase{"V6MappedLoopback",
                  H + line("0000000000000000FFFF00000100007F:2709", "0A", "1000"), 999, 1000},
        TableCase{"V6MappedAny", H + line("0000000000000000FFFF000000000000:2709", "0A", "1000"),
                  999, 1000},
        TableCase{"V6MappedLanIgnored",
                  H + line("0000000000000000FFFF00000A00000A:2709", "0A", "1000"), 999,
                  std::nullopt},
        TableCase{"V6GlobalIgnored",
                  H + line("B80D0120000000000000000001000000:2709", "0A", "1000"), 999,
                  std::nullopt},
        TableCase{"V6WrongByteOrderOfLoopbackIgnored",
                  H + line("00000000000000000000000000000001:2709", "0A", "1000"), 999,
                  std::nullopt},
        TableCase{"V6OddLength", H + line("0000000000000000000000000100000:2709", "0A", "1000"),
                  999, std::nullopt},
        // Layout.
        TableCase{"HeaderLineSkippedWhateverItHolds",
                  line("0100007F:2709", "0A", "1000") + line("0100007F:2709", "0A", "0"), 999,
                  std::nullopt},
        TableCase{"FewerThanEightFields", H + "0: 0100007F:2709 00000000:0000 0A 0:0 0:0 0\n", 999,
                  std::nullopt},
        TableCase{"TabsAndCarriageReturns",
                  H + "0:\t0100007F:2709\t00000000:0000\t0A\t0:0\t0:0\t0\t1000\r\n", 999, 1000},
        TableCase{"LastLineWithoutLineBreak", H + "0: 0100007F:2709 0:0 0A 0:0 0:0 0 1000", 999,
                  1000},
        TableCase{"FirstUntrustedWins",
                  H + line("0100007F:2709", "0A", "0") + line("0A00000A:2709", "0A", "1002") +
                      line("00000000:2709", "0A", "1001") + line("0100007F:2709", "0A", "1003"),
                  999, 1001},
        TableCase{"EmptyText", "", 999, std::nullopt},
        TableCase{"HeaderOnly", H, 999, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct PortCase {
  const char* url;
  std::uint16_t port;
};

TEST(ApiPort, IsTheDecimalNumberAfterTheLastColonOr9993) {
  const PortCase cases[] = {
      {"http://127.0.0.1:9993", 9993},
      {"http://127.0.0.1:9994", 9994},
      {"http://127.0.0.1:9994///", 9994},
      {"http://127.0.0.1:+8080", 8080},
      {"http://127.0.0.1:0", 0},
      {"http://127.0.0.1:65535", 65535},
      {"http://localhost", 9993},
      {"http://127.0.0.1:65536", 9993},
      {"http://127.0.0.1:", 9993},
      {"http://127.0.0.1:99a", 9993},
      {"http://127.0.0.1:-1", 9993},
      {"http://[::1]:9995", 9995},
      {"9996", 9996},
  };
  for (const auto& c : cases) EXPECT_EQ(api_port_of(c.url), c.port) << c.url;
}

TEST(SocketTableFile, MissingFileReadsAsEmpty) {
  EXPECT_EQ(zt::client::read_socket_table("/nonexistent/net/tcp"), "");
}

TEST(SocketTableFile, KernelTableReadsWithItsHeader) {
  const std::string t = zt::client::read_socket_table("/proc/net/tcp");
  ASSERT_FALSE(t.empty());
  EXPECT_NE(t.find("local_address"), std::string::npos);
}

// A TCP socket of this process bound to `address` on an ephemeral port (listening when `listen`),
// closed with the object.
class OwnSocket {
 public:
  explicit OwnSocket(const char* address) {
    sockaddr_storage ss{};
    socklen_t len = 0;
    auto* a4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (::inet_pton(AF_INET, address, &a4->sin_addr) == 1) {
      family_ = a4->sin_family = AF_INET;
      len = sizeof *a4;
    } else if (::inet_pton(AF_INET6, address, &a6->sin6_addr) == 1) {
      family_ = a6->sin6_family = AF_INET6;
      len = sizeof *a6;
    } else {
      return;
    }
    fd_ = ::socket(family_, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
        ::listen(fd_, 4) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
      return;
    }
    port_ = ntohs(family_ == AF_INET ? a4->sin_port : a6->sin6_port);
    address_ = ss;
    address_len_ = len;
  }
  ~OwnSocket() {
    for (int fd : {fd_, client_, accepted_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  OwnSocket(const OwnSocket&) = delete;
  OwnSocket& operator=(const OwnSocket&) = delete;

  int family() const { return family_; }
  std::uint16_t port() const { return port_; }

  // Leaves only an established connection on the port: connects, accepts and closes the listener.
  bool connect_and_stop_listening() {
    client_ = ::socket(family_, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client_ < 0 ||
        ::connect(client_, reinterpret_cast<sockaddr*>(&address_), address_len_) != 0) {
      return false;
    }
    accepted_ = ::accept(fd_, nullptr, nullptr);
    ::close(fd_);
    fd_ = -1;
    return accepted_ >= 0;
  }

 private:
  int family_ = AF_UNSPEC;
  int fd_ = -1;
  int client_ = -1;
  int accepted_ = -1;
  std::uint16_t port_ = 0;
  sockaddr_storage address_{};
  socklen_t address_len_ = 0;
};

// The verdict for `port` through both sources; sock_diag must answer for the family itself, not
// through the fallback.
void expect_same_verdict(int family, std::uint16_t port, std::optional<std::uint32_t> service_uid,
                         std::optional<std::uint32_t> expected, const std::string& what) {
  const auto asked = query_untrusted_listener(family, port, service_uid);
  ASSERT_TRUE(asked.has_value()) << what << ": sock_diag gave no answer";
  EXPECT_EQ(*asked, expected) << what << " (sock_diag)";
  EXPECT_EQ(find_untrusted_listener(port, service_uid, ListenerSource::kernel_query), expected)
      << what;
  EXPECT_EQ(find_untrusted_listener(port, service_uid, ListenerSource::text_tables), expected)
      << what << " (text tables)";
}

bool sock_diag_answers() {
  return query_untrusted_listener(AF_INET, 9, std::nullopt).has_value();
}

TEST(OwnListeners, SockDiagAndTextTablesAgreeOnEveryRelevantAddress) {
  if (!sock_diag_answers()) GTEST_SKIP() << "the kernel does not answer sock_diag here";
  const std::uint32_t me = ::geteuid();
  // Root is always trusted; anyone else only as the service's user.
  const std::optional<std::uint32_t> untrusted_me =
      me == 0 ? std::nullopt : std::optional<std::uint32_t>(me);
  for (const char* address : {"127.0.0.1", "0.0.0.0", "::1", "::", "::ffff:127.0.0.1"}) {
    const OwnSocket s(address);
    if (s.port() == 0) {
      ADD_FAILURE() << "cannot listen on " << address;
      continue;
    }
    const std::string what = std::string(address) + " port " + std::to_string(s.port());
    expect_same_verdict(s.family(), s.port(), std::nullopt, untrusted_me, what);
    expect_same_verdict(s.family(), s.port(), me, std::nullopt, what + " as service user");
    expect_same_verdict(s.family(), s.port(), me + 1, untrusted_me, what + " other service user");
    // The other family's sockets never answer for this port.
    const int other = s.family() == AF_INET ? AF_INET6 : AF_INET;
    const auto asked = query_untrusted_listener(other, s.port(), std::nullopt);
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(*asked, std::nullopt) << what << " seen in the other family";
  }
}

TEST(OwnListeners, EstablishedConnectionOnThePortIsIgnoredByBoth) {
  if (!sock_diag_answers()) GTEST_SKIP() << "the kernel does not answer sock_diag here";
  for (const char* address : {"127.0.0.1", "::1"}) {
    OwnSocket s(address);
    ASSERT_NE(s.port(), 0) << address;
    ASSERT_TRUE(s.connect_and_stop_listening()) << address;
    expect_same_verdict(s.family(), s.port(), std::nullopt, std::nullopt, address);
  }
}

// A listener in a child process running as another user; the parent asks it over a pipe how many
// connections reached it and whether any of them carried the token.
class ForeignListener {
 public:
  ForeignListener(int family, uid_t uid) {
    int up[2];
    int down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      child(family, uid, up[1], down[0]);
    }
    ::close(up[1]);
    ::close(down[0]);
    to_child_ = down[1];
    from_child_ = up[0];
    std::uint16_t p = 0;
    if (::read(from_child_, &p, sizeof p) == static_cast<ssize_t>(sizeof p)) port_ = p;
  }
  ~ForeignListener() {
    if (pid_ > 0) {
      ::close(to_child_);
      int st = 0;
      ::waitpid(pid_, &st, 0);
      ::close(from_child_);
    }
  }
  std::uint16_t port() const { return port_; }

  struct Seen {
    int connections = -1;
    int with_token = -1;
  };
  Seen seen() {
    Seen s;
    const char q = 'q';
    int counts[2] = {-1, -1};
    if (::write(to_child_, &q, 1) == 1 &&
        ::read(from_child_, counts, sizeof counts) == static_cast<ssize_t>(sizeof counts)) {
      s.connections = counts[0];
      s.with_token = counts[1];
    }
    return s;
  }

 private:
  // Runs in the child: only system calls from here on.
  [[noreturn]] static void child(int family, uid_t uid, int up, int down) {
    // The table names the user that created the socket, so drop to that user first.
    const int fd = ::setuid(uid) == 0 ? ::socket(family, SOCK_STREAM, 0) : -1;
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    }
    std::uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0 &&
        ::listen(fd, 16) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
      port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                     : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    }
    if (::write(up, &port, sizeof port) != static_cast<ssize_t>(sizeof port) || port == 0) {
      ::_exit(1);
    }
    int counts[2] = {0, 0};
    for (;;) {
      pollfd p[2] = {{fd, POLLIN, 0}, {down, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      if (p[0].revents & POLLIN) {
        const int c = ::accept(fd, nullptr, nullptr);
        if (c >= 0) {
          ++counts[0];
          char buf[4096];
          const ssize_t n = ::recv(c, buf, sizeof buf - 1, 0);
          if (n > 0) {
            buf[n] = '\0';
            if (::strstr(buf, "X-ZT1-Auth") != nullptr) ++counts[1];
          }
          static const char reply[] =
              "HTTP/1.1 200 OK\r\nContent-Length: 52\r\nConnection: close\r\n\r\n"
              "{\"address\":\"5075241280\",\"online\":true,\"version\":\"1\"}";
          [[maybe_unused]] const auto w = ::write(c, reply, sizeof reply - 1);
          ::close(c);
        }
      }
      if (p[1].revents & (POLLIN | POLLHUP)) {
        char q = 0;
        if (::read(down, &q, 1) != 1) ::_exit(0);
        [[maybe_unused]] const auto w = ::write(up, counts, sizeof counts);
      }
    }
  }

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::uint16_t port_ = 0;
};

constexpr uid_t kNobody = 65534;

struct ForeignCase {
  const char* name;
  int family;
  std::optional<std::uint32_t> service_uid;
  bool guard;
  bool refused;
};

void PrintTo(const ForeignCase& c, std::ostream* os) {
  *os << c.name;
}

class RealListener : public testing::TestWithParam<ForeignCase> {};

TEST_P(RealListener, TokenReachesOnlyTrustedListeners) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  const auto& c = GetParam();
  ForeignListener listener(c.family, kNobody);
  if (listener.port() == 0) GTEST_SKIP() << "cannot listen on this address family";
  const std::string host = c.family == AF_INET ? "127.0.0.1" : "[::1]";
  const auto client =
      zt::client::ZtClient::new_with_guard("http://" + host + ":" + std::to_string(listener.port()),
                                           "secret-token", c.service_uid, c.guard);

  if (c.guard) {
    const std::optional<std::uint32_t> owner =
        c.refused ? std::optional<std::uint32_t>(kNobody) : std::nullopt;
    for (auto source : {ListenerSource::kernel_query, ListenerSource::text_tables}) {
      EXPECT_EQ(find_untrusted_listener(listener.port(), c.service_uid, source), owner);
    }
  }
  const auto r = client.status();
  const auto seen = listener.seen();
  if (c.refused) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), zt::error::ZtError::port_untrusted(kNobody));
    EXPECT_EQ(seen.connections, 0);
    EXPECT_EQ(seen.with_token, 0);
  } else {
    EXPECT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(seen.connections, 1);
    EXPECT_EQ(seen.with_token, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    AsRoot, RealListener,
    testing::Values(ForeignCase{"V4OtherUserRefused", AF_INET, 999, true, true},
                    ForeignCase{"V4NoServiceUidRefused", AF_INET, std::nullopt, true, true},
                    ForeignCase{"V6OtherUserRefused", AF_INET6, 999, true, true},
                    ForeignCase{"V4ServiceUserTrusted", AF_INET, kNobody, true, false},
                    ForeignCase{"V4GuardOffSends", AF_INET, 999, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
