// The test side of two-process tests: starts tablestore_test_helper with posix_spawn (no shell)
// and talks to it through its standard input and output.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tablestore::testing_support {

// One running helper. The destructor closes the pipes and reaps the process.
// Failures to start or to talk to the helper raise std::runtime_error.
class THelperProcess {
 public:
  explicit THelperProcess(const std::vector<std::string>& Args);
  ~THelperProcess();
  THelperProcess(const THelperProcess&) = delete;
  THelperProcess& operator=(const THelperProcess&) = delete;

  // The next line the helper writes, without its line feed; empty when it closed its output.
  // Gives up after a generous time-out so that a stuck helper fails the test instead of hanging.
  std::string ReadLine();
  // Lets a helper blocked in HelperWaitForParent() go on.
  void Release();
  // Writes a line (its line feed added) to the helper's standard input.
  void WriteLine(const std::string& Line);
  // Waits for the helper to end and returns its exit code (-1 when it did not exit normally).
  int Wait();

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  int exitCode_ = -1;
};

// Runs the helper to its end and returns its exit code.
int RunHelper(const std::vector<std::string>& Args);

}  // namespace tablestore::testing_support
