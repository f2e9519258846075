// The listener check: socket-table scanning on table texts, the API port taken from the base URL,
// real listeners of this process seen alike through sock_diag and through the text tables, and (as
// root) a real listener on the API port owned by another user. The connection check: the other end
// of a connection found in the tables and over sock_diag, and a listener the listener check missed.
#include "zt/client/port_guard.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

  // Takes a connection only once data arrives: until then the kernel keeps it a half-open request,
  // whatever the connecting side thinks.
  bool defer_accept() {
    const int seconds = 600;
    return ::setsockopt(fd_, IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds) == 0;
  }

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

// A listener in a child process: the parent learns its port when it starts and asks it over a
// pipe, at any time, how many connections reached it and how many of them carried the token.
class ChildListener {
 public:
  // `child(up, down)` runs in the child: it writes the port to `up`, then answers each byte read
  // from `down` with the two counts, and ends when `down` closes.
  template <class Child>
  explicit ChildListener(Child child) {
    int up[2];
    int down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      child(up[1], down[0]);
      ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    to_child_ = down[1];
    from_child_ = up[0];
    std::uint16_t p = 0;
    if (::read(from_child_, &p, sizeof p) == static_cast<ssize_t>(sizeof p)) port_ = p;
  }
  ~ChildListener() {
    if (pid_ > 0) {
      ::close(to_child_);
      int st = 0;
      ::waitpid(pid_, &st, 0);
      ::close(from_child_);
    }
  }
  ChildListener(const ChildListener&) = delete;
  ChildListener& operator=(const ChildListener&) = delete;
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
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::uint16_t port_ = 0;
};

// A listener on loopback in a child process running as `uid`.
class ForeignListener : public ChildListener {
 public:
  // `wildcard`: an IPv6 listener on "::" that also takes IPv4 connections.
  ForeignListener(int family, uid_t uid, bool wildcard = false)
      : ChildListener([=](int up, int down) { child(family, uid, wildcard, up, down); }) {}

 private:
  // Runs in the child: only system calls from here on.
  [[noreturn]] static void child(int family, uid_t uid, bool wildcard, int up, int down) {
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
      a->sin6_addr = wildcard ? in6addr_any : in6addr_loopback;
      len = sizeof *a;
      const int off = 0;
      if (fd >= 0) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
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

// ---------------------------------------------------------------------------------------------
// The connection check: the owner of the socket at the other end of a connection made.

using zt::client::connection_peer_in_table;
using zt::client::connection_peer_owner;
using zt::client::tcp_endpoint;

// A connection line: own address, peer address, state and owner.
std::string conn_line(const std::string& own, const std::string& peer, const std::string& state,
                      const std::string& uid) {
  return "   1: " + own + " " + peer + " " + state + " 00000000:00000000 00:00000000 00000000  " +
         uid + "        0 0 1 0000000000000000\n";
}

TEST(ConnectionTable, FindsTheOtherEndByItsOwnAddressAndItsPeer) {
  // The client at 127.0.0.1:40000 (9C40) connected to 127.0.0.1:9993 (2709).
  const auto local = *tcp_endpoint("127.0.0.1", 40000);
  const auto remote = *tcp_endpoint("127.0.0.1", 9993);
  const std::string listener = line("0100007F:2709", "0A", "0");
  const std::string client_end = conn_line("0100007F:9C40", "0100007F:2709", "01", "1000");
  const std::string other = conn_line("0100007F:2709", "0100007F:9C41", "01", "0");
  struct Case {
    const char* name;
    std::string table;
    std::optional<std::uint32_t> owner;
  };
  const Case cases[] = {
      {"accepted socket",
       H + listener + other + client_end +
           conn_line("0100007F:2709", "0100007F:9C40", "01", "1001"),
       1001},
      {"half-open request carries its listener's owner",
       H + conn_line("0100007F:2709", "0100007F:9C40", "03", "1002"), 1002},
      {"IPv4 connection accepted by an IPv6 listener",
       H + conn_line("0000000000000000FFFF00000100007F:2709",
                     "0000000000000000FFFF00000100007F:9C40", "01", "1003"),
       1003},
      {"owner not a number", H + conn_line("0100007F:2709", "0100007F:9C40", "01", "x"), kMax},
      {"only the listener and this side", H + listener + client_end + other, std::nullopt},
      {"a listener with that address pair is no connection",
       H + conn_line("0100007F:2709", "0100007F:9C40", "0A", "1004"), std::nullopt},
      {"header only", H, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(connection_peer_in_table(c.table, local, remote), c.owner) << c.name;
  }
  const auto v6_local = *tcp_endpoint("::1", 40000);
  const auto v6_remote = *tcp_endpoint("::1", 9993);
  EXPECT_EQ(
      connection_peer_in_table(H + conn_line("00000000000000000000000001000000:2709",
                                             "00000000000000000000000001000000:9C40", "01", "1005"),
                               v6_local, v6_remote),
      1005u);
  EXPECT_FALSE(tcp_endpoint("localhost", 1).has_value());
  EXPECT_FALSE(tcp_endpoint("[::1]", 1).has_value());
}

// A connection of this process to a listener of its own: both sources find the accepted end
// under this process's user, for each family and for IPv4 reaching an IPv6 wildcard listener.
// Also while the other end is still a half-open request, as behind a listener that waits for data
// or whose queue was full when the handshake ended: it then has its listener's owner.
TEST(OwnConnections, TheOtherEndIsFoundWithItsOwner) {
  const std::uint32_t me = ::geteuid();
  struct Case {
    const char* listen;
    const char* connect;
    bool half_open;
  };
  for (const auto& c : {Case{"127.0.0.1", "127.0.0.1", false}, Case{"::1", "::1", false},
                        Case{"::", "127.0.0.1", false}, Case{"127.0.0.1", "127.0.0.1", true},
                        Case{"::1", "::1", true}, Case{"::", "127.0.0.1", true}}) {
    OwnSocket s(c.listen);
    ASSERT_NE(s.port(), 0) << c.listen;
    if (c.half_open) ASSERT_TRUE(s.defer_accept());
    const auto remote = *tcp_endpoint(c.connect, s.port());
    const int fd = ::socket(remote.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (remote.family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_port = htons(remote.port);
      std::memcpy(&a->sin_addr, remote.address.data(), 4);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(remote.port);
      std::memcpy(&a->sin6_addr, remote.address.data(), 16);
      len = sizeof *a;
    }
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&ss), len), 0) << c.connect;
    sockaddr_storage mine{};
    socklen_t mine_len = sizeof mine;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mine_len), 0);
    char text[INET6_ADDRSTRLEN] = {};
    const std::uint16_t port = remote.family == AF_INET
                                   ? ntohs(reinterpret_cast<sockaddr_in*>(&mine)->sin_port)
                                   : ntohs(reinterpret_cast<sockaddr_in6*>(&mine)->sin6_port);
    ::inet_ntop(remote.family,
                remote.family == AF_INET
                    ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&mine)->sin_addr)
                    : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&mine)->sin6_addr),
                text, sizeof text);
    const auto local = *tcp_endpoint(text, port);
    const std::string what =
        std::string(c.connect) + " to " + c.listen + (c.half_open ? ", half-open" : "");
    if (sock_diag_answers()) {
      EXPECT_EQ(connection_peer_owner(local, remote, ListenerSource::kernel_query), me) << what;
    }
    EXPECT_EQ(connection_peer_owner(local, remote, ListenerSource::text_tables), me) << what;
    // A connection that is not there has no other end, whichever source is asked.
    auto gone = local;
    gone.port = static_cast<std::uint16_t>(local.port == 1 ? 2 : 1);
    for (auto source : {ListenerSource::kernel_query, ListenerSource::text_tables}) {
      EXPECT_EQ(connection_peer_owner(gone, remote, source, std::chrono::milliseconds(0)),
                std::nullopt)
          << what;
    }
    ::close(fd);
  }
}

// The seam between the two checks, as any user: the listener check is made to see nothing, as it
// does when the port is taken right after it looked, and the request then connects to a listener
// of a user the client does not trust (this one, with the service's user another; or, as root,
// nobody). The connection check ends the request there: the listener gets a connection and not
// one byte.
TEST(ConnectionCheck, ListenerTheListenerCheckDidNotSeeGetsNothing) {
  const uid_t me = ::geteuid();
  const uid_t untrusted = me == 0 ? kNobody : me;
  const std::uint32_t other_service = me == 0 ? 999 : me + 1;
  struct Case {
    const char* name;
    int family;
    bool wildcard;
    const char* host;
  };
  for (const auto& c :
       {Case{"IPv4", AF_INET, false, "127.0.0.1"}, Case{"IPv6", AF_INET6, false, "[::1]"},
        Case{"IPv4 to an IPv6 wildcard", AF_INET6, true, "127.0.0.1"}}) {
    for (const bool trusted : {false, true}) {
      ForeignListener listener(c.family, untrusted, c.wildcard);
      ASSERT_NE(listener.port(), 0) << c.name;
      const std::optional<std::uint32_t> service =
          trusted ? std::optional<std::uint32_t>(untrusted) : other_service;
      const auto client =
          zt::client::ZtClient::new_with_guard(
              std::string("http://") + c.host + ":" + std::to_string(listener.port()),
              "secret-token", service, true)
              .with_listener_probe([](std::uint16_t, std::optional<std::uint32_t>) {
                return std::optional<std::uint32_t>();
              });
      const auto r = client.status();
      const auto seen = listener.seen();
      const std::string what = std::string(c.name) + (trusted ? " trusted" : " untrusted");
      EXPECT_EQ(seen.connections, 1) << what;
      if (trusted) {
        EXPECT_TRUE(r.has_value()) << what << ": " << r.error();
        EXPECT_EQ(seen.with_token, 1) << what;
      } else {
        ASSERT_FALSE(r.has_value()) << what;
        EXPECT_EQ(r.error(), zt::error::ZtError::port_untrusted(untrusted)) << what;
        EXPECT_EQ(seen.with_token, 0) << what;
      }
    }
  }
}

// As root: a listener of another account that holds the API port for a millisecond and lets it go
// for a millisecond, over and over, while requests run from several threads. Requests that meet
// it at the listener check are refused there, those in the gaps find nothing or reach it: those
// must be refused by the connection check. The run goes on until thousands of requests were made
// and some of them reached the listener.
class FlappingListener : public ChildListener {
 public:
  explicit FlappingListener(uid_t uid)
      : ChildListener([=](int up, int down) { child(uid, up, down); }) {}

 private:
  [[noreturn]] static void child(uid_t uid, int up, int down) {
    if (::setuid(uid) != 0) ::_exit(1);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A free port, learned once and then taken and released over and over.
    std::uint16_t port = 0;
    {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      socklen_t len = sizeof a;
      if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
          ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
      }
      ::close(fd);
    }
    if (::write(up, &port, sizeof port) != static_cast<ssize_t>(sizeof port) || port == 0) {
      ::_exit(1);
    }
    int counts[2] = {0, 0};
    constexpr int kMaxOpen = 256;
    int open_fds[kMaxOpen];
    int open_count = 0;
    // Reads what each accepted connection sends until it ends.
    const auto serve = [&](int timeout_ms) {
      pollfd p[kMaxOpen + 1];
      for (int i = 0; i < open_count; ++i) p[i] = {open_fds[i], POLLIN, 0};
      const int polled = open_count;
      p[polled] = {down, POLLIN, 0};
      if (::poll(p, static_cast<nfds_t>(polled + 1), timeout_ms) < 0) return;
      for (int i = polled - 1; i >= 0; --i) {
        if (p[i].revents == 0) continue;
        char buf[4096];
        const ssize_t n = ::recv(open_fds[i], buf, sizeof buf - 1, MSG_DONTWAIT);
        if (n > 0) {
          buf[n] = '\0';
          if (::strstr(buf, "X-ZT1-Auth") != nullptr) ++counts[1];
        }
        ::close(open_fds[i]);
        open_fds[i] = open_fds[--open_count];
      }
      if (p[polled].revents & (POLLIN | POLLHUP)) {
        char q = 0;
        if (::read(down, &q, 1) != 1) ::_exit(0);
        [[maybe_unused]] const auto w = ::write(up, counts, sizeof counts);
      }
    };
    for (;;) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      const int one = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 64) == 0) {
        pollfd l{fd, POLLIN, 0};
        ::poll(&l, 1, 1);
        // Everything that connected is taken before the port is let go.
        int c;
        while (open_count < kMaxOpen && (c = ::accept(fd, nullptr, nullptr)) >= 0) {
          ++counts[0];
          open_fds[open_count++] = c;
        }
      }
      ::close(fd);
      serve(1);
    }
  }
};

TEST(ConnectionCheck, FlappingListenerOfAnotherUserNeverGetsTheToken) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  FlappingListener listener(kNobody);
  ASSERT_NE(listener.port(), 0);
  const auto client = zt::client::ZtClient::new_with_guard(
      "http://127.0.0.1:" + std::to_string(listener.port()), "secret-token", 999, true);
  std::atomic<long> requests{0};
  std::atomic<long> untrusted{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        const auto r = client.list_moons();
        ++requests;
        if (!r && r.error().kind() == zt::error::Kind::portUntrusted) ++untrusted;
      }
    });
  }
  ChildListener::Seen seen;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    seen = listener.seen();
    if (seen.with_token != 0 || seen.connections < 0) break;
    if (requests.load() >= 5000 && seen.connections >= 20) break;
  }
  stop = true;
  for (auto& t : threads) t.join();
  seen = listener.seen();
  EXPECT_EQ(seen.with_token, 0) << seen.connections << " connections reached the listener in "
                                << requests.load() << " requests";
  EXPECT_GE(seen.connections, 20);
  EXPECT_GT(untrusted.load(), 0);
}

}  // namespace
