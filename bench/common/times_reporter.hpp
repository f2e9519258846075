// What the benchmark programs with a summary line share: a console reporter that keeps one time
// per benchmark function for that summary, and the main body that runs them through it.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace bench_common {

// Per-iteration times by function name, in each benchmark's own unit.
using Times = std::map<std::string, double>;

// The usual console table; then `summary` with one time per function: its single run's, or with
// --benchmark_repetitions the aggregate named `aggregate` ("median", "mean").
class TimesReporter : public benchmark::ConsoleReporter {
 public:
  enum class Clock { real, cpu };

  TimesReporter(Clock clock, std::string aggregate, std::function<void(const Times&)> summary)
      : clock_(clock), aggregate_(std::move(aggregate)), summary_(std::move(summary)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string& name = run.run_name.function_name;
      const double time =
          clock_ == Clock::cpu ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
      if (run.run_type == Run::RT_Iteration && run.iterations > 0 &&
          !from_aggregate_.contains(name)) {
        times_[name] = time;
      } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == aggregate_) {
        times_[name] = time;
        from_aggregate_.insert(name);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    summary_(times_);
  }

 private:
  Clock clock_;
  std::string aggregate_;
  std::function<void(const Times&)> summary_;
  Times times_;
  std::set<std::string> from_aggregate_;
};

// The body of main(): the benchmarks the command line selects, reported through `reporter`.
inline int run_benchmarks(int argc, char** argv, benchmark::BenchmarkReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench_common
