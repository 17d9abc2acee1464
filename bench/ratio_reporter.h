// A console reporter for benchmark pairs: a benchmark named "Ours/<case>" and one named
// "SQLite/<case>" are matched, and after the run each case's time ratio (ours / SQLite) is
// printed, below 1 meaning ours is faster: of the wall-clock times and of the CPU times (which a
// loaded machine disturbs less). With repetitions, the ratios are those of the two medians. A case
// that sets the counter kPeakCounter (its peak memory in MiB, bench/peak_memory.h) gets both sides'
// peaks and their ratio beside the times.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/peak_memory.h"

namespace bench {

inline constexpr const char* kPeakCounter = "peak_MiB";

// Notes the case's peak memory beside its times.
inline void ReportPeak(benchmark::State& State, const PeakMemory& Peak) {
  State.counters[kPeakCounter] = Peak.MiB();
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& Reports) override {
    ConsoleReporter::ReportRuns(Reports);
    for (const Run& run : Reports) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !median) continue;
      const std::string name = run.run_name.str();
      const size_t slash = name.find('/');
      if (slash == std::string::npos) continue;
      const std::string side = name.substr(0, slash);
      if (side != "Ours" && side != "SQLite") continue;
      Side& entry = side == "Ours" ? cases_[name.substr(slash + 1)].ours
                                   : cases_[name.substr(slash + 1)].sqlite;
      // A median, once there, stands for the case; single repetitions do not replace it.
      if (entry.median && !median) continue;
      entry.median = median;
      entry.seconds = run.GetAdjustedRealTime();
      entry.cpuSeconds = run.GetAdjustedCPUTime();
      auto peak = run.counters.find(kPeakCounter);
      if (peak != run.counters.end()) entry.peak = peak->second.value;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-44s %8s %8s %12s %12s %8s\n", "case (ours / SQLite)", "time", "cpu",
                "ours MiB", "SQLite MiB", "memory");
    for (const auto& [key, pair] : cases_) {
      if (pair.ours.seconds <= 0 || pair.sqlite.seconds <= 0) continue;
      std::printf("%-44s %8.3f", key.c_str(), pair.ours.seconds / pair.sqlite.seconds);
      if (pair.sqlite.cpuSeconds > 0) {
        std::printf(" %8.3f", pair.ours.cpuSeconds / pair.sqlite.cpuSeconds);
      } else {
        std::printf(" %8s", "-");
      }
      if (pair.ours.peak >= 0 && pair.sqlite.peak >= 0) {
        std::printf(" %12.1f %12.1f", pair.ours.peak, pair.sqlite.peak);
        if (pair.sqlite.peak > 0) std::printf(" %8.2f", pair.ours.peak / pair.sqlite.peak);
      }
      std::printf("\n");
    }
  }

 private:
  struct Side {
    double seconds = 0;
    double cpuSeconds = 0;
    double peak = -1;
    bool median = false;
  };
  struct Pair {
    Side ours;
    Side sqlite;
  };
  std::map<std::string, Pair> cases_;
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
