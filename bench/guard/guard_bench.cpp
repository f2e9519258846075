// The listener check's scan of a socket table with 10,000 sockets, as "/proc/net/tcp" prints them:
// every line is split and judged, none matches (the whole table is read), and nothing is allocated.
// Beside it, one whole check of this machine's sockets as a request pays it: through sock_diag and
// through the two text tables (the CPU time includes the kernel's side), and what the running
// program's requests pay against a service it trusts: the check of the API port (one sock_diag dump
// per family) and the look-up of a connection's other end (one sock_diag request).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "zt/client/port_guard.hpp"

namespace {

std::string synthetic_table(int lines, bool with_trusted_listeners) {
  std::string t =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n";
  char buf[256];
  for (int i = 0; i < lines; ++i) {
    // A mix of listeners and connections on loopback and LAN addresses, other ports than the API's.
    const unsigned local_port = 1024 + static_cast<unsigned>(i % 60000);
    const char* addr = i % 3 == 0 ? "0100007F" : (i % 3 == 1 ? "00000000" : "0A00000A");
    const char* state = i % 4 == 0 ? "0A" : "01";
    unsigned port = local_port == 9993 ? 9994 : local_port;
    if (with_trusted_listeners && i % 100 == 0) port = 9993;  // root-owned API listeners
    std::snprintf(
        buf, sizeof buf,
        "%6d: %s:%04X 0100007F:%04X %s 00000000:00000000 00:00000000 00000000  %5u "
        "       0 %u 1 0000000000000000 100 0 0 10 0\n",
        i, addr, port, 40000 + static_cast<unsigned>(i % 20000), state,
        with_trusted_listeners && port == 9993 ? 0u : 1000u + static_cast<unsigned>(i % 7),
        100000u + static_cast<unsigned>(i));
    t += buf;
  }
  return t;
}

void BM_ScanTable(benchmark::State& state) {
  const std::string table = synthetic_table(static_cast<int>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    auto r = zt::client::untrusted_listener(table, 9993, 999);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(table.size()));
}
BENCHMARK(BM_ScanTable)
    ->ArgNames({"lines", "trusted_api_listeners"})
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({100000, 0});

// One request's check against the machine's own sockets, on a port nothing is expected to listen on.
void BM_CheckMachine(benchmark::State& state) {
  const auto source = state.range(0) == 0 ? zt::client::ListenerSource::kernel_query
                                          : zt::client::ListenerSource::text_tables;
  for (auto _ : state) {
    auto r = zt::client::find_untrusted_listener(9, 999, source);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CheckMachine)->ArgNames({"text_tables"})->Arg(0)->Arg(1);

// A service of this process's own: a listener on 127.0.0.1 and one connection to it, both ends
// open while it lives.
class LoopbackService {
 public:
  LoopbackService() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::connect(client_, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
      return;
    }
    accepted_ = ::accept(listener_, nullptr, nullptr);
    port_ = ntohs(addr.sin_port);
    local_ = end_of(client_, ::getsockname);
    remote_ = end_of(client_, ::getpeername);
  }
  ~LoopbackService() {
    for (const int fd : {accepted_, client_, listener_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  LoopbackService(const LoopbackService&) = delete;
  LoopbackService& operator=(const LoopbackService&) = delete;

  bool ok() const { return accepted_ >= 0 && local_ && remote_; }
  std::uint16_t port() const { return port_; }
  // The connection as its client sees it: its own end and the service's.
  const zt::client::TcpEndpoint& local() const { return *local_; }
  const zt::client::TcpEndpoint& remote() const { return *remote_; }

 private:
  template <class Name>
  static std::optional<zt::client::TcpEndpoint> end_of(int fd, Name name) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (name(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return std::nullopt;
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text) == nullptr) return std::nullopt;
    return zt::client::tcp_endpoint(text, ntohs(a.sin_port));
  }

  int listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int client_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int accepted_ = -1;
  std::uint16_t port_ = 0;
  std::optional<zt::client::TcpEndpoint> local_, remote_;
};

// `step` repeated against a service of this process's own.
template <class Step>
void against_service(benchmark::State& state, Step step) {
  const LoopbackService service;
  if (!service.ok()) {
    state.SkipWithError("no loopback service");
    return;
  }
  for (auto _ : state) {
    auto r = step(service);
    benchmark::DoNotOptimize(r);
  }
}

// The check before each of the program's requests, on the port of a service owned by the user the
// program trusts as the service's: no untrusted listener, so both families are asked.
void BM_CheckServicePort(benchmark::State& state) {
  against_service(state, [](const LoopbackService& s) {
    return zt::client::find_untrusted_listener(s.port(), ::getuid());
  });
}
BENCHMARK(BM_CheckServicePort);

// The look-up of the other end of a connection to that service, once it is made.
void BM_ConnectionPeer(benchmark::State& state) {
  against_service(state, [](const LoopbackService& s) {
    return zt::client::connection_peer_owner(s.local(), s.remote());
  });
}
BENCHMARK(BM_ConnectionPeer);

}  // namespace

BENCHMARK_MAIN();
