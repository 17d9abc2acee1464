// The bytes a process writes, from its own accounting in /proc/self/io: what it handed to write
// calls ("wchar") and what the kernel counted as sent to storage for it ("write_bytes"). A
// benchmark case or a test takes a snapshot before its work and the difference after.
#pragma once

#include <cstdio>
#include <cstring>

namespace testing_support {

struct IoCounters {
  long long Written = 0;  // wchar
  long long Stored = 0;   // write_bytes

  // The counters now; zero when the kernel does not keep them.
  static IoCounters Now() {
    IoCounters counters;
    std::FILE* file = std::fopen("/proc/self/io", "r");
    if (file == nullptr) return counters;
    char line[128];
    while (std::fgets(line, sizeof line, file) != nullptr) {
      if (std::strncmp(line, "wchar:", 6) == 0) std::sscanf(line + 6, "%lld", &counters.Written);
      if (std::strncmp(line, "write_bytes:", 12) == 0) {
        std::sscanf(line + 12, "%lld", &counters.Stored);
      }
    }
    std::fclose(file);
    return counters;
  }

  IoCounters operator-(const IoCounters& Before) const {
    return {Written - Before.Written, Stored - Before.Stored};
  }
};

}  // namespace testing_support
