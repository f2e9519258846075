// The plain cost of parsing reply bodies with nlohmann/json, for the whole-program poll bench:
//   qm-parse-files ROUNDS FILE...
// Parses every FILE (the bodies of one poll cycle) ROUNDS times and prints the CPU time of one
// pass over all of them: "parse_ms <ms> bytes <n>".
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

double cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const int rounds = std::atoi(argv[1]);
  if (rounds <= 0) return 2;
  std::vector<std::string> bodies;
  std::size_t bytes = 0;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) return 1;
    std::ostringstream ss;
    ss << in.rdbuf();
    bodies.push_back(ss.str());
    bytes += bodies.back().size();
  }
  std::size_t sink = 0;
  const double start = cpu_ms();
  for (int r = 0; r < rounds; ++r)
    for (const auto& b : bodies) sink += nlohmann::json::parse(b).size();
  const double per_pass = (cpu_ms() - start) / rounds;
  std::printf("parse_ms %.3f bytes %zu check %zu\n", per_pass, bytes, sink);
  return 0;
}
