/*
 * Puts time-outs on a non-blocking TCP socket so that callers see simple blocking calls. Connect
 * resolves the host, tries its addresses in turn and keeps the first descriptor that connects in
 * fd_; ReadOnce then waits for input on it and receives once. Both rely on WaitFor, which polls
 * against a fixed deadline. Fail closes the socket before it throws, so the object can be
 * connected again afterwards.
 */
#include "platform/devices/daytime_socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// Frees the whole getaddrinfo list on every way out of Connect, including the throw in Fail.
struct AddrInfoDeleter {
  void operator()(addrinfo* Info) const { freeaddrinfo(Info); }
};

// Waits until the descriptor is ready for the given events; false on time-out. A signal that
// interrupts the wait does not start the time-out again.
bool WaitFor(int Fd, short Events, int TimeoutMs, int& Error) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(std::max(TimeoutMs, 0));
  pollfd pfd{Fd, Events, 0};
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // Clamped at 0 because poll takes a negative time-out as waiting without end.
    int rc = poll(&pfd, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    // An error or hang-up on the descriptor also counts as ready; the caller learns which from
    // SO_ERROR or recv.
    if (rc > 0) return true;
    if (rc == 0) {
      Error = ETIMEDOUT;
      return false;
    }
    if (errno != EINTR) {
      Error = errno;
      return false;
    }
  }
}

// Connects a non-blocking socket within the time-out; returns 0 or the error number.
int ConnectWithin(int Fd, const sockaddr* Addr, socklen_t Len, int TimeoutMs) {
  if (connect(Fd, Addr, Len) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  int error = 0;
  if (!WaitFor(Fd, POLLOUT, TimeoutMs, error)) return error;
  // Writable only means that the attempt has ended: SO_ERROR holds 0 on success or the reason,
  // such as ECONNREFUSED.
  socklen_t size = sizeof(error);
  if (getsockopt(Fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

}  // namespace

TDaytimeSocket::~TDaytimeSocket() {
  Close();
}

void TDaytimeSocket::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void TDaytimeSocket::Fail(const std::string& What, int Error) {
  Close();
  std::string message = What + " " + host_ + ":" + std::to_string(port_);
  if (Error != 0) message += ": " + std::string(std::strerror(Error));
  throw ESocketError(message);
}

void TDaytimeSocket::Connect(const std::string& Host, int TimeoutMs) {
  Close();
  host_ = Host;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port_);
  int rc = getaddrinfo(Host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) throw ESocketError("Cannot resolve " + Host + ": " + gai_strerror(rc));
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);

  // Reported only if no attempt replaces it; otherwise Fail names the reason of the last address
  // tried.
  int last_error = EHOSTUNREACH;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    // Each address gets the full time-out: three silent ones at 5000 ms take about 15 seconds.
    last_error = ConnectWithin(fd, a->ai_addr, a->ai_addrlen, TimeoutMs);
    if (last_error == 0) {
      fd_ = fd;
      return;
    }
    ::close(fd);
  }
  Fail("Cannot connect to", last_error);
}

std::string TDaytimeSocket::ReadOnce(std::size_t MaxBytes, int TimeoutMs) {
  if (fd_ < 0) throw ESocketError("Socket is not connected");
  int error = 0;
  if (!WaitFor(fd_, POLLIN, TimeoutMs, error)) Fail("No answer from", error);
  std::string buffer(MaxBytes, '\0');
  for (;;) {
    ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
    if (n >= 0) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    if (errno != EINTR) Fail("Cannot read from", errno);
  }
}
