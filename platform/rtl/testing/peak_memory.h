// The peak memory of a piece of work (a benchmark case, a step a test bounds), from the process's
// own accounting: freed heap memory is given back to the system and the kernel's resident
// high-water mark is reset before the work, and the mark's rise above the resident size at the
// start is the work's peak. Two sides of a benchmark pair are measured the same way, so what the
// kernel counts (pages touched, huge pages, heap slack) counts for both.
#pragma once

#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>

namespace testing_support {

class PeakMemory {
#if defined(__SANITIZE_THREAD__)
  static constexpr bool kRaceChecked = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  static constexpr bool kRaceChecked = true;
#else
  static constexpr bool kRaceChecked = false;
#endif
#else
  static constexpr bool kRaceChecked = false;
#endif

 public:
  PeakMemory() {
    malloc_trim(0);
    reset_ = ResetHighWaterMark();
    start_ = StatusKiB("VmRSS:");
  }

  // The rise of the high-water mark since construction in MiB; negative when the kernel could
  // not reset the mark (the figure would then be the process's whole-life peak), or when the
  // process runs under the race checker, whose shadow of every page touched makes the resident
  // size several times what the work holds.
  double MiB() const {
    if (kRaceChecked || !reset_ || start_ < 0) return -1;
    const long peak = StatusKiB("VmHWM:");
    if (peak < 0) return -1;
    return static_cast<double>(peak > start_ ? peak - start_ : 0) / 1024.0;
  }

 private:
  static bool ResetHighWaterMark() {
    std::FILE* file = std::fopen("/proc/self/clear_refs", "w");
    if (file == nullptr) return false;
    const bool written = std::fputs("5", file) >= 0;
    return std::fclose(file) == 0 && written;
  }

  // A "Name: N kB" line of /proc/self/status, or -1.
  static long StatusKiB(const char* Name) {
    std::FILE* file = std::fopen("/proc/self/status", "r");
    if (file == nullptr) return -1;
    char line[256];
    long value = -1;
    const size_t length = std::strlen(Name);
    while (std::fgets(line, sizeof line, file) != nullptr) {
      if (std::strncmp(line, Name, length) == 0) {
        std::sscanf(line + length, "%ld", &value);
        break;
      }
    }
    std::fclose(file);
    return value;
  }

  bool reset_ = false;
  long start_ = -1;
};

// The minor page faults the process has taken so far: each one is a fresh page the kernel mapped
// and zeroed, which a case that keeps reusing its memory does not pay again.
inline long MinorFaults() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return -1;
  return usage.ru_minflt;
}

}  // namespace testing_support
