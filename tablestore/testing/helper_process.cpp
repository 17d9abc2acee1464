/*
 * Starts a child process with its standard input and output on two pipes, trades lines with it and
 * collects its exit code. The constructor either leaves the child running with one end of each
 * pipe held here, or closes the pipes and throws when the start fails. A positive pid_ means a
 * child not yet reaped; Wait resets it, so the destructor reaps only what the caller did not. Wait
 * also closes the child's input, so writing has to come before it.
 */
#include "tablestore/testing/helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace tablestore::testing_support {

namespace {

constexpr int kReadTimeoutMs = 30000;

// Setting the descriptor to -1 lets Wait and the destructor both close the same pipe: the second
// call does nothing.
void ClosePipe(int& Fd) {
  if (Fd >= 0) close(Fd);
  Fd = -1;
}

}  // namespace

THelperProcess::THelperProcess(const std::vector<std::string>& Args) {
  // Close-on-exec, so that a helper started later never inherits this helper's pipe ends (its
  // own copies on standard input and output are made by dup2, which clears the flag).
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);

  std::vector<std::string> args{STORE_TEST_HELPER_PATH};
  args.insert(args.end(), Args.begin(), Args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends are closed here whether or not it started; while this process held out[1],
  // ReadLine would never see the end of the output.
  close(in[0]);
  close(out[1]);
  toChild_ = in[1];
  fromChild_ = out[0];
  if (rc != 0) {
    ClosePipe(toChild_);
    ClosePipe(fromChild_);
    pid_ = -1;
    throw std::runtime_error("cannot start the test helper " STORE_TEST_HELPER_PATH);
  }
}

THelperProcess::~THelperProcess() {
  ClosePipe(toChild_);
  ClosePipe(fromChild_);
  if (pid_ > 0) Wait();
}

std::string THelperProcess::ReadLine() {
  std::string line;
  for (;;) {
    pollfd p{fromChild_, POLLIN, 0};
    // The limit starts anew for each byte, so it bounds a silence and not the whole line.
    const int ready = poll(&p, 1, kReadTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) throw std::runtime_error("the test helper did not answer");
    char c;
    const ssize_t n = read(fromChild_, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // A last line without a line feed is returned as it stands when the output ends.
    if (n <= 0 || c == '\n') return line;
    line.push_back(c);
  }
}

void THelperProcess::Release() {
  WriteLine("");
}

void THelperProcess::WriteLine(const std::string& Line) {
  const std::string text = Line + "\n";
  size_t written = 0;
  while (toChild_ >= 0 && written < text.size()) {
    const ssize_t n = write(toChild_, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("cannot write to the test helper");
    written += static_cast<size_t>(n);
  }
}

int THelperProcess::Wait() {
  if (pid_ <= 0) return exitCode_;
  // Before waiting, since a helper blocked on its input goes on only when this end is closed.
  ClosePipe(toChild_);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return exitCode_;
}

int RunHelper(const std::vector<std::string>& Args) {
  THelperProcess helper(Args);
  return helper.Wait();
}

}  // namespace tablestore::testing_support
