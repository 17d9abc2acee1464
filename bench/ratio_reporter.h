// A console reporter for benchmark pairs: a benchmark named "Ours/<case>" and one named
// "SQLite/<case>" are matched, and after the run each case's time ratio (ours / SQLite) is
// printed, below 1 meaning ours is faster: of the wall-clock times and of the CPU times (which a
// loaded machine disturbs less). The two sides may be named otherwise (remote beside local), and
// a case of ours without a base case of its own name is compared with the base case its name
// extends ("Remote/Walk/plain" with "Local/Walk"). With repetitions, the ratios are those of the
// two medians. Further base sides (SQLite in another journal mode beside its default) get a
// table of ratios each, for the cases they run. A case that sets the counter kPeakCounter (its peak
// memory in MiB, bench/peak_memory.h) gets both sides' peaks and their ratio beside the times.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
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

// The prefixes of the two sides' benchmark names, and of further base sides.
struct RatioSides {
  std::string Ours = "Ours";
  std::string Base = "SQLite";
  std::vector<std::string> MoreBases = {"SQLiteWAL"};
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
      const std::string name =
          run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
      const size_t slash = name.find('/');
      if (slash == std::string::npos) continue;
      const std::string side = name.substr(0, slash);
      const bool base = side == sides_.Base ||
                        std::find(sides_.MoreBases.begin(), sides_.MoreBases.end(), side) !=
                            sides_.MoreBases.end();
      if (side != sides_.Ours && !base) continue;
      Side& entry = (side == sides_.Ours ? ours_ : bases_[side])[name.substr(slash + 1)];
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
    std::vector<std::string> bases = {sides_.Base};
    bases.insert(bases.end(), sides_.MoreBases.begin(), sides_.MoreBases.end());
    for (const std::string& baseSide : bases) {
      const auto cases = bases_.find(baseSide);
      if (cases == bases_.end()) continue;
      const std::string title = "case (" + sides_.Ours + " / " + baseSide + ")";
      std::printf("\n%-44s %8s %8s %12s %12s %8s\n", title.c_str(), "time", "cpu",
                  (sides_.Ours + " MiB").c_str(), (baseSide + " MiB").c_str(), "memory");
      for (const auto& [key, ours] : ours_) {
        const Side* base = BaseOf(cases->second, key);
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
  }

 private:
  struct Side {
    double seconds = 0;
    double cpuSeconds = 0;
    double peak = -1;
    bool median = false;
  };

  using TCases = std::map<std::string, Side>;

  // The base case of the same name, else of the nearest name the case's name extends.
  static const Side* BaseOf(const TCases& Base, std::string Case) {
    for (;;) {
      const auto found = Base.find(Case);
      if (found != Base.end()) return &found->second;
      const size_t slash = Case.rfind('/');
      if (slash == std::string::npos) return nullptr;
      Case.resize(slash);
    }
  }

  RatioSides sides_;
  TCases ours_;
  // By side.
  std::map<std::string, TCases> bases_;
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
