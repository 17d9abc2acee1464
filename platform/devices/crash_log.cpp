#include "platform/devices/crash_log.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/native_path.h"

namespace {

struct TSignalName {
  int Signal;
  const char* Name;
};

constexpr TSignalName kFatalSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGFPE, "SIGFPE"},   {SIGILL, "SIGILL"},
    {SIGABRT, "SIGABRT"}, {SIGSYS, "SIGSYS"}, {SIGTRAP, "SIGTRAP"},
};
constexpr std::size_t kSignalCount = sizeof(kFatalSignals) / sizeof(kFatalSignals[0]);

// Two buffers: lines are appended to the active one in place (its published length grows only
// after the bytes are there); when it is full, the most recent lines move to the other, which
// then becomes active. The handler reads the active buffer up to its published length.
struct TLineBuffer {
  char Data[kCrashLogCapacity];
  std::atomic<std::size_t> Length{0};
};

TLineBuffer g_buffers[2];
std::atomic<int> g_active{0};
std::atomic<bool> g_crashing{false};
std::mutex g_update;  // one updater at a time; never taken by the handler

char g_path[PATH_MAX];
std::mutex g_install;
bool g_installed = false;
struct sigaction g_previous[kSignalCount];
void* g_altStack = nullptr;
constexpr std::size_t kAltStackSize = 64 * 1024;

void WriteAll(int Fd, const char* Data, std::size_t Size) {
  while (Size > 0) {
    ssize_t n = ::write(Fd, Data, Size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    Data += n;
    Size -= static_cast<std::size_t>(n);
  }
}

// "Fatal signal 11 (SIGSEGV)\n" without a formatting routine.
std::size_t Header(int Signal, char* Out) {
  const char* name = "unknown";
  for (const TSignalName& entry : kFatalSignals) {
    if (entry.Signal == Signal) name = entry.Name;
  }
  std::size_t n = 0;
  for (const char* p = "Fatal signal "; *p != '\0'; ++p) Out[n++] = *p;
  char digits[12];
  int count = 0;
  unsigned value = static_cast<unsigned>(Signal);
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && count < 11);
  while (count > 0) Out[n++] = digits[--count];
  Out[n++] = ' ';
  Out[n++] = '(';
  for (const char* p = name; *p != '\0'; ++p) Out[n++] = *p;
  Out[n++] = ')';
  Out[n++] = '\n';
  return n;
}

void OnFatalSignal(int Signal, siginfo_t*, void*) {
  if (g_crashing.exchange(true)) {
    // Another thread is writing the log; it ends the process.
    for (;;) pause();
  }
  int fd = ::open(g_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    char header[64];
    WriteAll(fd, header, Header(Signal, header));
    const TLineBuffer& buffer = g_buffers[g_active.load(std::memory_order_acquire)];
    WriteAll(fd, buffer.Data, buffer.Length.load(std::memory_order_acquire));
    ::close(fd);
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(Signal, &fallback, nullptr);
  // Delivered with its default action once the handler returns.
  raise(Signal);
}

// Copies into Target the tail of Text that fits in Room bytes and starts a line.
std::size_t CopyTail(const char* Text, std::size_t Size, char* Target, std::size_t Room) {
  std::size_t from = 0;
  if (Size > Room) {
    from = Size - Room;
    // Start after a line break, unless the one line is all there is.
    const void* brk = std::memchr(Text + from, '\n', Size - from);
    if (brk != nullptr && static_cast<const char*>(brk) + 1 < Text + Size) {
      from = static_cast<std::size_t>(static_cast<const char*>(brk) - Text) + 1;
    }
  }
  std::memcpy(Target, Text + from, Size - from);
  return Size - from;
}

// Makes the other buffer active with the most recent half of the active one and Line.
void StartOver(const std::string& Line) {
  int active = g_active.load(std::memory_order_relaxed);
  TLineBuffer& from = g_buffers[active];
  TLineBuffer& to = g_buffers[1 - active];
  const std::size_t half = kCrashLogCapacity / 2;
  std::size_t line = std::min(Line.size(), half - 1);
  std::size_t kept =
      CopyTail(from.Data, from.Length.load(std::memory_order_relaxed), to.Data, half);
  std::memcpy(to.Data + kept, Line.data() + Line.size() - line, line);
  to.Data[kept + line] = '\n';
  to.Length.store(kept + line + 1, std::memory_order_release);
  g_active.store(1 - active, std::memory_order_release);
}

}  // namespace

void InstallCrashLog(const std::string& FileName) {
  std::string path = NativeFileName(FileName);
  if (path.empty() || path.size() >= sizeof(g_path)) {
    throw EInvalidOperation("Crash log name too long: " + FileName);
  }
  std::lock_guard<std::mutex> lock(g_install);
  std::memcpy(g_path, path.c_str(), path.size() + 1);
  if (g_installed) return;
  if (g_altStack == nullptr) g_altStack = std::malloc(kAltStackSize);
  if (g_altStack != nullptr) {
    stack_t stack{};
    stack.ss_sp = g_altStack;
    stack.ss_size = kAltStackSize;
    sigaltstack(&stack, nullptr);
  }
  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    sigaction(kFatalSignals[i].Signal, &action, &g_previous[i]);
  }
  g_installed = true;
}

void UninstallCrashLog() {
  std::lock_guard<std::mutex> lock(g_install);
  if (!g_installed) return;
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    sigaction(kFatalSignals[i].Signal, &g_previous[i], nullptr);
  }
  g_installed = false;
}

void SetCrashLogLines(const std::vector<std::string>& Lines) {
  std::lock_guard<std::mutex> lock(g_update);
  if (g_crashing.load()) return;
  int active = g_active.load(std::memory_order_relaxed);
  TLineBuffer& to = g_buffers[1 - active];
  // The most recent lines that fit, each whole (a single overlong line keeps its end).
  std::size_t total = 0;
  std::size_t first = Lines.size();
  while (first > 0 && total + Lines[first - 1].size() + 1 <= kCrashLogCapacity) {
    total += Lines[--first].size() + 1;
  }
  std::size_t length = 0;
  if (first == Lines.size() && !Lines.empty()) {
    const std::string& last = Lines.back();
    std::size_t keep = kCrashLogCapacity - 1;
    std::memcpy(to.Data, last.data() + last.size() - keep, keep);
    to.Data[keep] = '\n';
    length = kCrashLogCapacity;
  } else {
    for (std::size_t i = first; i < Lines.size(); ++i) {
      std::memcpy(to.Data + length, Lines[i].data(), Lines[i].size());
      length += Lines[i].size();
      to.Data[length++] = '\n';
    }
  }
  to.Length.store(length, std::memory_order_release);
  g_active.store(1 - active, std::memory_order_release);
}

void AddCrashLogLine(const std::string& Line) {
  std::lock_guard<std::mutex> lock(g_update);
  if (g_crashing.load()) return;
  TLineBuffer& buffer = g_buffers[g_active.load(std::memory_order_relaxed)];
  std::size_t length = buffer.Length.load(std::memory_order_relaxed);
  if (length + Line.size() + 1 > kCrashLogCapacity) {
    StartOver(Line);
    return;
  }
  std::memcpy(buffer.Data + length, Line.data(), Line.size());
  buffer.Data[length + Line.size()] = '\n';
  buffer.Length.store(length + Line.size() + 1, std::memory_order_release);
}
