// One poll cycle's native work for 1,000 and for 10,000 peers and 100 networks: read the three
// replies into records, store the snapshot (diff against the previous one), run the notification
// rules and write the event payloads; next to the plain cost of parsing the same bytes with
// nlohmann/json.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "common/times_reporter.hpp"
#include "notifier/rules.hpp"
#include "state/app_state.hpp"

namespace {

// Pads with zeros to `width` lowercase hex digits, e.g. hex(42, 4) gives "002a"; a value needing
// more digits than `width` is printed whole, and 32 bytes hold any unsigned long.
std::string hex(unsigned long v, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lx", width, v);
  return buf;
}

// The same status text feeds both the previous snapshot and every timed cycle, so the status
// records on both sides are read from identical bytes.
std::string status_reply() {
  return R"({"address":"a1b2c3d4e5","clock":1765000000000,"config":{"settings":{"allowTcpFallbackRelay":true,)"
         R"("portMappingEnabled":true,"primaryPort":9993,"softwareUpdate":"disable"}},"online":true,)"
         R"("planetWorldId":149604618,"planetWorldTimestamp":1738848951118,"publicIdentity":)"
         R"("a1b2c3d4e5:0:5c1f9a4b0e7d3c2a1f0e9d8c7b6a5f4e3d2c1b0a9f8e7d6c5b4a3f2e1d0c9b8a7f6e5d4c3b2a1f0e9d8c7b6a5f4e3d2c1b0a9f8e7d6c5b4a3f2e1d0c9b8a7f6e5d4c3b2a1f0e9d8c7b6a5f4e",)"
         R"("tcpFallbackActive":false,"version":"1.14.2","versionBuild":0,"versionMajor":1,)"
         R"("versionMinor":14,"versionRev":2})";
}

// `changed_index` picks the one network whose IPv6 assigned address ends in "::99/88" instead of
// "::2/88"; -1 matches no index, so the previous snapshot (-1) and the timed replies (42) differ
// in that one address only.
std::string networks_reply(int count, int changed_index) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    if (i) out += ',';
    const std::string id = hex(0x8056c2e21c000000ul + static_cast<unsigned long>(i), 16);
    // i % 250 keeps the IPv4 octet within 0..249; with 100 networks it is simply i.
    const std::string octet = std::to_string(i % 250);
    out += R"({"allowDNS":false,"allowDefault":false,"allowGlobal":false,"allowManaged":true,)"
           R"("assignedAddresses":["10.)" +
           octet + R"(.0.2/24","fd80:56c2:e21c:)" + hex(static_cast<unsigned long>(i), 4) +
           (i == changed_index ? R"(::99/88"],)" : R"(::2/88"],)") +
           R"("bridge":false,"broadcastEnabled":true,"dhcp":false,"dns":{"domain":"",)"
           R"("servers":[]},"id":")" +
           id + R"(","mac":"ba:9a:5c:12:34:)" + hex(static_cast<unsigned long>(i % 256), 2) +
           R"(","mtu":2800,"multicastSubscriptions":[{"adi":0,"mac":"ff:ff:ff:ff:ff:ff"}],)"
           R"("name":"network-)" +
           std::to_string(i) + R"(","netconfRevision":12,"nwid":")" + id +
           R"(","portDeviceName":"zt)" + hex(static_cast<unsigned long>(i), 8) +
           R"(","portError":0,"routes":[{"flags":0,"metric":0,"target":"10.)" + octet +
           R"(.0.0/24","via":null}],"status":"OK","type":"PRIVATE"})";
  }
  return out + "]";
}

// Each peer's latency is (i*37 + latency_shift) % 300, so shift 0 against shift 1 makes every
// latency differ: i = 0 gives 0 and 1. Addresses step by 7919 from the base and stay 10 hex digits
// up to 10,000 peers; the first four peers get role PLANET, the rest LEAF.
std::string peers_reply(int count, int latency_shift) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    if (i) out += ',';
    out += R"({"address":")" + hex(0x1000000000ul + static_cast<unsigned long>(i) * 7919, 10) +
           R"(","isBonded":false,"latency":)" + std::to_string((i * 37 + latency_shift) % 300) +
           R"(,"paths":[{"active":true,"address":"203.0.113.)" + std::to_string(i % 250) +
           R"(/9993","expired":false,"lastReceive":1765000000000,"lastSend":1765000000000,)"
           R"("localSocket":1,"preferred":true,"trustedPathId":0},{"active":true,"address":)"
           R"("2001:db8::)" +
           hex(static_cast<unsigned long>(i), 4) +
           R"(/9993","expired":false,"lastReceive":1765000000000,"lastSend":1765000000000,)"
           R"("localSocket":2,"preferred":false,"trustedPathId":0}],"role":")" +
           (i < 4 ? "PLANET" : "LEAF") +
           R"(","tunneled":false,"version":"1.14.2",)"
           R"("versionMajor":1,"versionMinor":14,"versionRev":2})";
  }
  return out + "]";
}

// These counts must match the BENCHMARK_CAPTURE arguments below, since print_ratio looks times up
// by the names "BM_PollCycle/1000" and so on.
constexpr int kPeerCounts[] = {1000, 10000};

// The timed side of each cycle: network 42 changed and latency shift 1, against the previous
// snapshot's -1 and 0.
struct Replies {
  explicit Replies(int peer_count) : peers(peers_reply(peer_count, 1)) {}
  std::string status = status_reply();
  std::string networks = networks_reply(100, 42);
  std::string peers;
};

// Builds a count's replies only on its first call (try_emplace constructs nothing when the key
// exists) and hands out references that stay valid because map nodes never move.
const Replies& replies(int peer_count) {
  static std::map<int, Replies> made;
  return made.try_emplace(peer_count, peer_count).first->second;
}

// The snapshot stored by the cycle before: one address and every latency differ.
state::Snapshot previous_snapshot(int peer_count) {
  return state::Snapshot{
      *zt::models::from_json<zt::models::NodeStatus>(status_reply()),
      *zt::models::from_json<std::vector<zt::models::Network>>(networks_reply(100, -1)),
      *zt::models::from_json<std::vector<zt::models::Peer>>(peers_reply(peer_count, 0))};
}

void BM_PollCycle(benchmark::State& bench, int peer_count) {
  const Replies& r = replies(peer_count);
  // Read once outside the loop, so only the cycle's own reading, storing, rules and payloads are
  // timed.
  const state::Snapshot before = previous_snapshot(peer_count);
  state::AppState app;
  for (auto _ : bench) {
    // Untimed reset: storing `before` each iteration makes every timed store diff against the same
    // previous state; without it, from the second iteration on, `next` would be compared with
    // itself.
    bench.PauseTiming();
    app.store_snapshot(before);
    bench.ResumeTiming();

    auto status = zt::models::from_json<zt::models::NodeStatus>(r.status);
    auto networks = zt::models::from_json<std::vector<zt::models::Network>>(r.networks);
    auto peers = zt::models::from_json<std::vector<zt::models::Peer>>(r.peers);
    // A failed read skips the benchmark, and the break stops further iterations from timing an
    // incomplete cycle.
    if (!status || !networks || !peers) {
      bench.SkipWithError("reply did not parse");
      break;
    }
    const state::Snapshot next{std::move(*status), std::move(*networks), std::move(*peers)};
    const auto stored = app.store_snapshot(next);
    // The rules see the snapshot the store replaced, not `before` directly, as the poll loop
    // would.
    const auto notes = notifier::events(stored.previous, next, app.notif_prefs());
    benchmark::DoNotOptimize(notes);
    // The payloads as the poll loop writes them: the text of the records' generic values.
    for (const auto kind : stored.changes) {
      std::string payload;
      // One payload is written per kind the store reported as changed, so unchanged kinds cost
      // nothing here.
      switch (kind) {
        case state::ChangeKind::Status:
          payload = zt::models::to_value_text(*next.status);
          break;
        case state::ChangeKind::Networks:
          payload = zt::models::to_value_text(next.networks);
          break;
        case state::ChangeKind::Peers:
          payload = zt::models::to_value_text(next.peers);
          break;
      }
      benchmark::DoNotOptimize(payload);
    }
  }
  // Counts the three reply texts per iteration, so the reported rate is input bytes per second of
  // whole cycles.
  bench.SetBytesProcessed(
      static_cast<std::int64_t>(bench.iterations()) *
      static_cast<std::int64_t>(r.status.size() + r.networks.size() + r.peers.size()));
}
// The capture name becomes the "/1000" suffix that print_ratio searches for.
BENCHMARK_CAPTURE(BM_PollCycle, 1000, 1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PollCycle, 10000, 10000)->Unit(benchmark::kMillisecond);

// The "peers-changed" payload for 1,000 peers: built as a generic value and dumped, against
// written straight from the records (the same bytes).
void BM_PeerPayloadValueDump(benchmark::State& bench) {
  // Read once outside the loop, so only serialization is timed; the 1,000-peer reply comes from
  // the shared cache.
  const auto peers = *zt::models::from_json<std::vector<zt::models::Peer>>(replies(1000).peers);
  for (auto _ : bench) {
    // Indent -1 writes compact text, and the replace handler substitutes invalid UTF-8 instead of
    // throwing.
    auto text =
        zt::models::to_value(peers).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_PeerPayloadValueDump)->Unit(benchmark::kMillisecond);

void BM_PeerPayloadText(benchmark::State& bench) {
  const auto peers = *zt::models::from_json<std::vector<zt::models::Peer>>(replies(1000).peers);
  for (auto _ : bench) {
    auto text = zt::models::to_value_text(peers);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_PeerPayloadText)->Unit(benchmark::kMillisecond);

// The baseline: the same three bodies parsed into generic values only, with the same byte count,
// so ratios compare like inputs.
void BM_NlohmannParseOnly(benchmark::State& bench, int peer_count) {
  const Replies& r = replies(peer_count);
  for (auto _ : bench) {
    auto a = nlohmann::json::parse(r.status);
    auto b = nlohmann::json::parse(r.networks);
    auto c = nlohmann::json::parse(r.peers);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    benchmark::DoNotOptimize(c);
  }
  bench.SetBytesProcessed(
      static_cast<std::int64_t>(bench.iterations()) *
      static_cast<std::int64_t>(r.status.size() + r.networks.size() + r.peers.size()));
}
BENCHMARK_CAPTURE(BM_NlohmannParseOnly, 1000, 1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NlohmannParseOnly, 10000, 10000)->Unit(benchmark::kMillisecond);

// After the usual table, the ratio of the cycle to the plain parse. CPU time per iteration (in
// the benchmark's unit, ms) is steadier than wall time on a busy machine; with repetitions the mean
// is used.
void print_ratio(const bench_common::Times& times) {
  // For each peer count, both times must be present (a --benchmark_filter can leave one out) and
  // the parse time positive before dividing; e.g. cycle 12.0 ms and parse 4.0 ms print ratio 3.00.
  for (const int peer_count : kPeerCounts) {
    const std::string arg = "/" + std::to_string(peer_count);
    const auto cycle = times.find("BM_PollCycle" + arg);
    const auto parse = times.find("BM_NlohmannParseOnly" + arg);
    if (cycle == times.end() || parse == times.end() || parse->second <= 0) continue;
    const auto& r = replies(peer_count);
    std::printf("reply bytes: status %zu, networks %zu (100), peers %zu (%d)\n", r.status.size(),
                r.networks.size(), r.peers.size(), peer_count);
    std::printf(
        "CPU time per cycle, %d peers: poll cycle %.3f ms, plain nlohmann parse %.3f ms, ratio "
        "%.2f\n",
        peer_count, cycle->second, parse->second, cycle->second / parse->second);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench_common::TimesReporter reporter(bench_common::TimesReporter::Clock::cpu, "mean",
                                       print_ratio);
  return bench_common::run_benchmarks(argc, argv, reporter);
}
