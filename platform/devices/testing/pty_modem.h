// A scripted modem on a pseudo-terminal for tests: the code under test opens the terminal's
// slave side as its serial device; a thread on the master side records every byte it receives
// and answers each command (the text before a "\r") from a script.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace testing_support {

// Replies are set per command before the command comes (thread-safe). A command with no
// reply gets none: the modem stays silent. With Echo set the modem echoes each command, as a
// modem does until ATE0 turns echo off.
class TPtyModem {
 public:
  TPtyModem() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof(name)) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    slaveName_ = name;
    // The test's own handle on the line: it keeps the terminal alive between calls and lets
    // the test read the line's settings back and wait for input to arrive.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0 || pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("no pty slave");
    thread_ = std::thread([this] { Serve(); });
  }

  ~TPtyModem() {
    char byte = 0;
    (void)!write(stop_[1], &byte, 1);
    thread_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
    ::close(slave_);
    ::close(master_);
  }

  const std::string& DeviceName() const { return slaveName_; }
  int SlaveFd() const { return slave_; }

  // The reply to Command from now on, each time it comes.
  void Reply(const std::string& Command, const std::string& Text) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[Command] = {Text};
  }
  // One more reply to Command: replies are given in order, and the last one stays for every
  // later time the command comes.
  void QueueReply(const std::string& Command, const std::string& Text) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[Command].push_back(Text);
  }
  // The verbose form of a result code: "\r\n" + Code + "\r\n".
  void ReplyCode(const std::string& Command, const std::string& Code) {
    Reply(Command, "\r\n" + Code + "\r\n");
  }
  void SetEcho(bool On) {
    std::lock_guard<std::mutex> lock(mutex_);
    echo_ = On;
  }

  // Every byte the modem received.
  std::string Received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  void ClearReceived() {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
  }
  // Waits (at most a few seconds) until Count commands in all have come and been answered.
  bool WaitCommands(int Count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return commands_ >= Count; });
  }
  int Commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }
  // Waits (at most a few seconds) until the line has input for its reader.
  bool WaitLineReadable() const {
    pollfd pfd{slave_, POLLIN, 0};
    return poll(&pfd, 1, 5000) == 1;
  }
  // How many descriptors of this process have the line open, the test's own one included.
  int OpenCount() const {
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd) {
      char link[256];
      std::string path = "/proc/self/fd/" + std::to_string(fd);
      ssize_t n = readlink(path.c_str(), link, sizeof(link) - 1);
      if (n > 0 && slaveName_ == std::string(link, static_cast<size_t>(n))) ++count;
    }
    return count;
  }

 private:
  void Serve() {
    std::string line;
    pollfd fds[2] = {{master_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      char buffer[256];
      ssize_t n = read(master_, buffer, sizeof(buffer));
      if (n <= 0) continue;
      for (ssize_t i = 0; i < n; ++i) {
        char c = buffer[i];
        {
          std::lock_guard<std::mutex> lock(mutex_);
          received_ += c;
        }
        if (c != '\r') {
          line += c;
          continue;
        }
        Answer(line);
        line.clear();
      }
    }
  }

  void Answer(const std::string& Command) {
    std::string reply;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (echo_) reply = Command + "\r";
      if (Command.rfind("ATE0", 0) == 0) echo_ = false;
      auto found = replies_.find(Command);
      if (found != replies_.end() && !found->second.empty()) {
        reply += found->second.front();
        if (found->second.size() > 1) found->second.pop_front();
      }
    }
    if (!reply.empty()) (void)!write(master_, reply.data(), reply.size());
    std::lock_guard<std::mutex> lock(mutex_);
    ++commands_;
    changed_.notify_all();
  }

  int master_ = -1;
  int slave_ = -1;
  int stop_[2] = {-1, -1};
  std::string slaveName_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::deque<std::string>> replies_;
  std::string received_;
  bool echo_ = false;
  int commands_ = 0;
  std::thread thread_;
};

}  // namespace testing_support
