// A console reporter for benchmark pairs: a benchmark named "Ours/<case>" and one named
// "SQLite/<case>" are matched, and after the run each case's time ratio (ours / SQLite) is
// printed, below 1 meaning ours is faster: of the wall-clock times and of the CPU times (which a
// loaded machine disturbs less). The two sides may be named otherwise (remote beside local), and
// a case of ours without a base case of its own name is compared with the base case its name
// extends ("Remote/Walk/plain" with "Local/Walk"). With repetitions, the ratios are those of the
// two medians. A case that sets the counter kPeakCounter (its peak memory in MiB,
// bench/peak_memory.h) gets both sides' peaks and their ratio beside the times.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/peak_memory.h"

namespace bench {

inline constexpr const char* kPeakCounter = "peak_MiB";

// Notes the case's peak memory beside its times.
inline void ReportPeak(benchmark::State& State, const PeakMemory& Peak) {
  State.counters[kPeakCounter] = Peak.MiB();
}

// The prefixes of the two sides' benchmark names.
struct RatioSides {
  std::string Ours = "Ours";
  std::string Base = "SQLite";
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(RatioSides Sides = {}) : sides_(std::move(Sides)) {}

  void ReportRuns(const std::vector<Run>& Reports) override {
    ConsoleReporter::ReportRuns(Reports);
    for (const Run& run : Reports) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !median) continue;
      // The name as registered, without the iteration and repetition settings.
      const std::string name = run.run_name.function_name +
                               (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
      const size_t slash = name.find('/');
      if (slash == std::string::npos) continue;
      const std::string side = name.substr(0, slash);
      if (side != sides_.Ours && side != sides_.Base) continue;
      Side& entry = (side == sides_.Ours ? ours_ : base_)[name.substr(slash + 1)];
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
    const std::string title = "case (" + sides_.Ours + " / " + sides_.Base + ")";
    std::printf("\n%-44s %8s %8s %12s %12s %8s\n", title.c_str(), "time", "cpu",
                (sides_.Ours + " MiB").c_str(), (sides_.Base + " MiB").c_str(), "memory");
    for (const auto& [key, ours] : ours_) {
      const Side* base = BaseOf(key);
      if (base == nullptr || ours.seconds <= 0 || base->seconds <= 0) continue;
      std::printf("%-44s %8.3f", key.c_str(), ours.seconds / base->seconds);
      if (base->cpuSeconds > 0) {
        std::printf(" %8.3f", ours.cpuSeconds / base->cpuSeconds);
      } else {
        std::printf(" %8s", "-");
      }
      if (ours.peak >= 0 && base->peak >= 0) {
        std::printf(" %12.1f %12.1f", ours.peak, base->peak);
        if (base->peak > 0) std::printf(" %8.2f", ours.peak / base->peak);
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

  // The base case of the same name, else of the nearest name the case's name extends.
  const Side* BaseOf(std::string Case) const {
    for (;;) {
      const auto found = base_.find(Case);
      if (found != base_.end()) return &found->second;
      const size_t slash = Case.rfind('/');
      if (slash == std::string::npos) return nullptr;
      Case.resize(slash);
    }
  }

  RatioSides sides_;
  std::map<std::string, Side> ours_;
  std::map<std::string, Side> base_;
};

// Runs the registered benchmarks with the ratio reporter.
inline int RunWithRatios(int argc, char** argv, RatioSides Sides = {}) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(std::move(Sides));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
