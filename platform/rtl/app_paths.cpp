/*
 * Answers ParamStr and ParamCount from the process's entries under /proc, or from a replacement
 * set by SetCommandLine. Both go through Current, which picks the source anew on each call.
 */
#include "platform/rtl/app_paths.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "platform/rtl/native_path.h"

namespace {

struct CommandLine {
  std::string exe_name;
  std::vector<std::string> params;
};

std::mutex g_lock;
// Guarded by g_lock. While it holds a value, /proc is not read.
std::optional<CommandLine> g_override;

std::string ExecutablePath() {
  std::string buffer(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink cuts a long path without reporting it, so a completely filled buffer is treated as a
  // failure and gives an empty path.
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return std::string();
  buffer.resize(static_cast<size_t>(n));
  return Utf8ToAnsi(buffer);
}

// The arguments as the kernel keeps them: NUL-terminated, the program name first.
std::vector<std::string> ProcessArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(Utf8ToAnsi(all.substr(start, end - start)));
    // Steps over the NUL; two in a row yield an empty argument, which keeps later arguments at
    // their positions.
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

CommandLine Current() {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_override) return *g_override;
  }
  return CommandLine{ExecutablePath(), ProcessArguments()};
}

}  // namespace

int32_t ParamCount() {
  return static_cast<int32_t>(Current().params.size());
}

std::string ParamStr(int32_t Index) {
  // One snapshot serves both the range check and the access, so a concurrent SetCommandLine cannot
  // come between them.
  CommandLine line = Current();
  if (Index == 0) return line.exe_name;
  if (Index < 0 || Index > static_cast<int32_t>(line.params.size())) return std::string();
  return line.params[static_cast<size_t>(Index - 1)];
}

void SetCommandLine(const std::string& ExeName, const std::vector<std::string>& Params) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_override = CommandLine{ExeName, Params};
}

void ResetCommandLine() {
  std::lock_guard<std::mutex> guard(g_lock);
  g_override.reset();
}
