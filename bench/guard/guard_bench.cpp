// The listener check's scan of a socket table with 10,000 sockets, as "/proc/net/tcp" prints them:
// every line is split and judged, none matches (the whole table is read), and nothing is allocated.
// Beside it, one whole check of this machine's sockets as a request pays it: through sock_diag and
// through the two text tables (the CPU time includes the kernel's side).
#include <benchmark/benchmark.h>

#include <cstdio>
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

}  // namespace

BENCHMARK_MAIN();
