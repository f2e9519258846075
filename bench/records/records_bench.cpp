// Reading the poller's replies into records (and their event values) against a plain parse of
// the same bytes: a /peer reply with 1,000 peers and a /network reply with 100 networks, built
// from captured replies of a real service.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/times_reporter.hpp"
#include "zt/models/models.hpp"

namespace {

// The capture file is a JSON object whose response.body holds the reply as a string; that string
// is returned unparsed. A missing file throws here, and a body that is not a string makes
// get<std::string> throw.
std::string capture_body(const std::string& file) {
  std::ifstream in(std::string(QM_FIXTURES_DIR) + "/" + file);
  if (!in) throw std::runtime_error("missing capture " + file);
  std::stringstream ss;
  ss << in.rdbuf();
  return nlohmann::json::parse(ss.str())["response"]["body"].get<std::string>();
}

// `count` copies of the captured elements, each with its own address or id, written compactly
// with the service's key order (nlohmann sorts keys, as the service does).
std::string replicate(const std::string& body, std::size_t count, const char* id_key, int id_len) {
  // Copies cycle through the captured elements: with 2 captured and count 5, elements 0, 1, 0, 1,
  // 0 are used.
  const nlohmann::json elements = nlohmann::json::parse(body);
  nlohmann::json out = nlohmann::json::array();
  for (std::size_t i = 0; i < count; ++i) {
    nlohmann::json e = elements[i % elements.size()];
    char id[32];
    // Ids start at 1 and are zero-padded lowercase hex, e.g. id_len 10 and i = 0 give
    // "0000000001"; the copy keeps all other fields.
    std::snprintf(id, sizeof id, "%0*zx", id_len, i + 1);
    e[id_key] = id;
    out.push_back(std::move(e));
  }
  return out.dump();
}

// Built on first use and shared by every peer benchmark and print_ratios, so replication and file
// reading are never timed.
const std::string& peers_text() {
  static const std::string text =
      replicate(capture_body("079_B_peer_list_with_moon.json"), 1000, "address", 10);
  return text;
}

const std::string& networks_text() {
  static const std::string text =
      replicate(capture_body("120_B_network_list_two.json"), 100, "id", 16);
  return text;
}

void set_bytes(benchmark::State& state, const std::string& text) {
  // Iterations times the reply's size, the same basis for plain parse and record read, so their
  // rates compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_PeersPlainParse(benchmark::State& state) {
  const std::string& text = peers_text();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  set_bytes(state, text);
}

void BM_PeersRecordRead(benchmark::State& state) {
  const std::string& text = peers_text();
  for (auto _ : state) {
    auto peers = zt::models::from_json<std::vector<zt::models::Peer>>(text);
    // Checking the count against the 1,000 that replicate wrote catches a read that succeeds but
    // drops elements.
    if (!peers || peers->size() != 1000) state.SkipWithError("peer reply did not read");
    benchmark::DoNotOptimize(peers);
  }
  set_bytes(state, text);
}

void BM_PeersRecordReadToValue(benchmark::State& state) {
  const std::string& text = peers_text();
  for (auto _ : state) {
    auto peers = zt::models::from_json<std::vector<zt::models::Peer>>(text);
    if (!peers) state.SkipWithError("peer reply did not read");
    // The conversion to event values is timed together with the read, so this line's time is read
    // plus value.
    benchmark::DoNotOptimize(zt::models::to_value(*peers));
  }
  set_bytes(state, text);
}

void BM_NetworksPlainParse(benchmark::State& state) {
  const std::string& text = networks_text();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  set_bytes(state, text);
}

void BM_NetworksRecordRead(benchmark::State& state) {
  const std::string& text = networks_text();
  for (auto _ : state) {
    auto networks = zt::models::from_json<std::vector<zt::models::Network>>(text);
    if (!networks || networks->size() != 100) state.SkipWithError("network reply did not read");
    benchmark::DoNotOptimize(networks);
  }
  set_bytes(state, text);
}

void BM_NetworksRecordReadToValue(benchmark::State& state) {
  const std::string& text = networks_text();
  for (auto _ : state) {
    auto networks = zt::models::from_json<std::vector<zt::models::Network>>(text);
    if (!networks) state.SkipWithError("network reply did not read");
    benchmark::DoNotOptimize(zt::models::to_value(*networks));
  }
  set_bytes(state, text);
}

// All six report microseconds, so the ratios printed below divide times in the same unit.
BENCHMARK(BM_PeersPlainParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeersRecordRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeersRecordReadToValue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NetworksPlainParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NetworksRecordRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NetworksRecordReadToValue)->Unit(benchmark::kMicrosecond);

// Console output plus the ratios of each record read to the plain parse of the same reply (real
// time; with --benchmark_repetitions the median).
void print_ratios(const bench_common::Times& times) {
  // Each record step is divided by the plain parse of the same reply, e.g. 300 µs over 100 µs
  // prints 3.00; a reply with no positive plain-parse time is skipped.
  for (const char* reply : {"Peers", "Networks"}) {
    const std::string prefix = std::string("BM_") + reply;
    const auto plain = times.find(prefix + "PlainParse");
    if (plain == times.end() || plain->second <= 0) continue;
    for (const char* step : {"RecordRead", "RecordReadToValue"}) {
      const auto t = times.find(prefix + step);
      if (t == times.end()) continue;
      std::printf("%s %s / plain parse: %.2f\n", reply, step, t->second / plain->second);
    }
  }
  // Printed even when no ratio could be formed, since it only needs the cached texts.
  std::printf("peer reply %zu bytes, network reply %zu bytes\n", peers_text().size(),
              networks_text().size());
}

}  // namespace

int main(int argc, char** argv) {
  // Real time, with "median" picked when repetitions produce aggregates.
  bench_common::TimesReporter reporter(bench_common::TimesReporter::Clock::real, "median",
                                       print_ratios);
  return bench_common::run_benchmarks(argc, argv, reporter);
}
