// A console reporter for benchmark pairs: a benchmark named "Ours/<case>" and one named
// "SQLite/<case>" are matched, and after the run each case's time ratio (ours / SQLite) is
// printed, below 1 meaning ours is faster.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& Reports) override {
    ConsoleReporter::ReportRuns(Reports);
    for (const Run& run : Reports) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const std::string name = run.benchmark_name();
      const size_t slash = name.find('/');
      if (slash == std::string::npos) continue;
      const std::string side = name.substr(0, slash);
      const std::string key = name.substr(slash + 1);
      const double seconds = run.GetAdjustedRealTime();
      if (side == "Ours") times_[key].first = seconds;
      if (side == "SQLite") times_[key].second = seconds;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-40s %12s\n", "case (ours / SQLite)", "ratio");
    for (const auto& [key, pair] : times_) {
      if (pair.first <= 0 || pair.second <= 0) continue;
      std::printf("%-40s %12.3f\n", key.c_str(), pair.first / pair.second);
    }
  }

 private:
  std::map<std::string, std::pair<double, double>> times_;
};

// Runs the registered benchmarks with the ratio reporter.
inline int RunWithRatios(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
