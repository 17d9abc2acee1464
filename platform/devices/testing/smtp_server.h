// An SMTP server on a loopback port for tests: it takes connections one after another, answers
// the greeting, MAIL, RCPT, DATA and QUIT, records the commands and the message data, and can
// refuse the DATA command or the message. Every wait for the client is bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class TSmtpServer {
 public:
  // DataReply answers the DATA command ("354 ..." lets the message come); EndReply answers the
  // message's end.
  explicit TSmtpServer(std::string DataReply = "354 Go ahead", std::string EndReply = "250 Queued")
      : dataReply_(std::move(DataReply)), endReply_(std::move(EndReply)) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(listen_, 4) != 0 || pipe(stop_) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }

  ~TSmtpServer() {
    char byte = 0;
    (void)!write(stop_[1], &byte, 1);
    thread_.join();
    ::close(listen_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

  uint16_t Port() const { return port_; }
  std::vector<std::string> Commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }
  // The message as the client meant it (dot-stuffing undone, without the final ".").
  std::string Data() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
  }
  int Connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
  }
  // Waits (at most a few seconds) until Count sessions have ended.
  bool WaitSessions(int Count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return ended_.wait_for(lock, std::chrono::seconds(5), [&] { return sessions_ >= Count; });
  }

 private:
  static constexpr int kWaitMs = 5000;

  void Serve() {
    pollfd fds[2] = {{listen_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++connections_;
      }
      Session(client);
      ::close(client);
      std::lock_guard<std::mutex> lock(mutex_);
      ++sessions_;
      ended_.notify_all();
    }
  }

  // The next line without its CR LF; false when the client went away or stayed silent.
  bool ReadLine(int Client, std::string& Line) {
    for (;;) {
      std::size_t end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        Line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return true;
      }
      pollfd pfd{Client, POLLIN, 0};
      if (poll(&pfd, 1, kWaitMs) != 1) return false;
      char chunk[4096];
      ssize_t n = recv(Client, chunk, sizeof(chunk), 0);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  static void Say(int Client, const std::string& Line) {
    std::string text = Line + "\r\n";
    (void)!send(Client, text.data(), text.size(), MSG_NOSIGNAL);
  }

  void Session(int Client) {
    buffer_.clear();
    Say(Client, "220 mail.test ESMTP");
    std::string line;
    while (ReadLine(Client, line)) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(line);
      }
      std::string verb = line.substr(0, 4);
      if (verb == "EHLO" || verb == "HELO") {
        Say(Client, "250 mail.test");
      } else if (verb == "MAIL" || verb == "RCPT") {
        Say(Client, "250 OK");
      } else if (verb == "DATA") {
        Say(Client, dataReply_);
        if (dataReply_.rfind("354", 0) != 0) continue;
        std::string data;
        while (ReadLine(Client, line) && line != ".") {
          if (!line.empty() && line[0] == '.') line.erase(0, 1);
          data += line + "\r\n";
        }
        {
          std::lock_guard<std::mutex> lock(mutex_);
          data_ = data;
        }
        Say(Client, endReply_);
      } else if (verb == "QUIT") {
        Say(Client, "221 Bye");
        return;
      } else {
        Say(Client, "502 Not implemented");
      }
    }
  }

  std::string dataReply_;
  std::string endReply_;
  int listen_ = -1;
  int stop_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::string buffer_;  // the serving thread's only
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<std::string> commands_;
  std::string data_;
  int connections_ = 0;
  int sessions_ = 0;
  std::thread thread_;
};

}  // namespace testing_support
