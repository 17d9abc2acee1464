/*
 * These tests let a process die from a fatal signal and then read the log it left. Each crash
 * happens in a forked child, which installs the log, adds its lines and raises the signal, while
 * the parent checks the wait status and the file. Installing inside the child keeps the test
 * runner's own signal handlers unchanged.
 */
#include "platform/devices/crash_log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/rtl/testing/temp_dir.h"

using testing_support::TempDir;

namespace {

std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs Body in a child process and returns how the child ended (waitpid's status).
int RunChild(const std::function<void()>& Body) {
  pid_t child = fork();
  if (child == 0) {
    Body();
    // Skips the exit handlers and stream flushing the child inherited from the test runner. A body
    // that returns ends the child normally, so the WIFSIGNALED checks fail instead of passing
    // unnoticed.
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

void WriteToProtectedPage() {
  // A page without access rights makes the write a real memory fault, where the raise cases only
  // send the signal.
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile char*>(page) = 1;
}

struct TCrashCase {
  const char* Name;
  int Signal;
  std::function<void()> Crash;
};

TEST(CrashLogTest, FatalSignalWritesThePreparedLinesAndStillEndsTheProgram) {
  const TCrashCase cases[] = {
      {"SIGSEGV", SIGSEGV, WriteToProtectedPage}, {"SIGABRT", SIGABRT, [] { std::abort(); }},
      {"SIGFPE", SIGFPE, [] { raise(SIGFPE); }},  {"SIGBUS", SIGBUS, [] { raise(SIGBUS); }},
      {"SIGILL", SIGILL, [] { raise(SIGILL); }},
  };
  for (const TCrashCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    const std::string log = dir.file("ExcMagic.Log");
    // Existing content shows that the crash is appended to the log and does not replace it.
    std::ofstream(log) << "an earlier crash\n";
    int status = RunChild([&] {
      InstallCrashLog(log);
      SetCrashLogLines({"New run version: 1.0.0.0", "Open Checks"});
      // The trailing space is deliberate: the expected text below has it too, so lines must be
      // written untrimmed.
      AddCrashLogLine("Reconcile ");
      c.Crash();
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), c.Signal);
    EXPECT_EQ(ReadFile(log), "an earlier crash\nFatal signal " + std::to_string(c.Signal) + " (" +
                                 c.Name + ")\nNew run version: 1.0.0.0\nOpen Checks\nReconcile \n");
  }
}

TEST(CrashLogTest, TheLogKeepsTheMostRecentLinesWhole) {
  TempDir dir;
  const std::string log = dir.file("crash.log");
  const std::string filler(1000, 'x');
  int status = RunChild([&] {
    InstallCrashLog(log);
    // Each line takes 1,003 to 1,005 bytes with its line break, about 200,000 in all, which is far
    // more than the capacity, so the oldest lines have to go.
    for (int i = 0; i < 200; ++i) AddCrashLogLine(std::to_string(i) + " " + filler);
    AddCrashLogLine("last line");
    raise(SIGSEGV);
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  std::string text = ReadFile(log);
  const std::string header = "Fatal signal 11 (SIGSEGV)\n";
  ASSERT_EQ(text.rfind(header, 0), 0u);
  text.erase(0, header.size());
  EXPECT_LE(text.size(), kCrashLogCapacity);
  // The lower bound catches a log that discards much more than it needs to when it makes room.
  EXPECT_GT(text.size(), kCrashLogCapacity / 4);
  EXPECT_TRUE(text.ends_with("199 " + filler + "\nlast line\n"));
  // Every line kept is a whole one.
  std::istringstream lines(text);
  // A line cut inside its filler would lose the space before the x's and fail the check.
  for (std::string line; std::getline(lines, line);) {
    if (line != "last line") {
      EXPECT_TRUE(line.ends_with(" " + filler)) << line.substr(0, 20);
    }
  }
}

TEST(CrashLogTest, ReplacingTheLinesKeepsTheNewestThatFit) {
  TempDir dir;
  const std::string log = dir.file("crash.log");
  int status = RunChild([&] {
    InstallCrashLog(log);
    AddCrashLogLine("replaced");
    std::vector<std::string> lines;
    for (int i = 0; i < 100; ++i) lines.push_back(std::to_string(i) + std::string(999, 'y'));
    SetCrashLogLines(lines);
    raise(SIGSEGV);
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  std::string text = ReadFile(log);
  // 65 lines of 1,002 bytes fit the capacity: lines 35 to 99.
  EXPECT_EQ(text, [] {
    std::string kept = "Fatal signal 11 (SIGSEGV)\n";
    for (int i = 35; i < 100; ++i) kept += std::to_string(i) + std::string(999, 'y') + "\n";
    return kept;
  }());
  EXPECT_TRUE(text.ends_with("99" + std::string(999, 'y') + "\n"));
}

TEST(CrashLogTest, UninstalledHandlerWritesNothing) {
  TempDir dir;
  const std::string log = dir.file("crash.log");
  int status = RunChild([&] {
    signal(SIGSEGV, SIG_DFL);  // the handler to go back to
    InstallCrashLog(log);
    AddCrashLogLine("not written");
    UninstallCrashLog();
    raise(SIGSEGV);
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  // The file cannot be opened because it was never created: neither installing the log nor adding
  // a line may leave one behind.
  EXPECT_FALSE(std::ifstream(log).good());
}

}  // namespace
