// A daytime server on a loopback port for tests: answers every connection with a fixed reply
// and closes it, or holds it open without answering, and counts the connections it accepted.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class DaytimeServer {
 public:
  // Listens on Address (a 127.x.x.x loopback address) and an ephemeral port, or on the given
  // Port when it is not 0.
  explicit DaytimeServer(std::string Reply, bool Hold = false, const char* Address = "127.0.0.1",
                         uint16_t Port = 0)
      : reply_(std::move(Reply)), hold_(Hold) {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("socket failed");
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(Port);
    inet_pton(AF_INET, Address, &addr.sin_addr);
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(listenFd_, 8) != 0 || pipe(stopPipe_) != 0) {
      ::close(listenFd_);
      throw std::runtime_error("cannot listen on loopback");
    }
    socklen_t len = sizeof(addr);
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }

  ~DaytimeServer() {
    char byte = 0;
    (void)!write(stopPipe_[1], &byte, 1);
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(listenFd_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
  }

  uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }

  // Waits until the server has accepted at least Count connections, or TimeoutMs has passed, and
  // gives the count then. A client's connect can finish before the server's thread accepts it, so
  // a test that reads the count right after its client gave up waits here instead.
  int WaitForConnections(int Count, int TimeoutMs = 5000) {
    std::unique_lock<std::mutex> lock(mutex_);
    accepted_.wait_for(lock, std::chrono::milliseconds(TimeoutMs),
                       [&] { return connections_.load() >= Count; });
    return connections_.load();
  }

 private:
  void Serve() {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++connections_;
      }
      accepted_.notify_all();
      if (hold_) {
        held_.push_back(client);
        continue;
      }
      if (!reply_.empty()) (void)!send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  std::string reply_;
  bool hold_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::condition_variable accepted_;
  std::vector<int> held_;
  std::thread thread_;
};

}  // namespace testing_support
