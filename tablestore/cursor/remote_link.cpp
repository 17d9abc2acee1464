/*
 * Opens and drives one TCP connection for a session, runs its ping thread and answers which
 * requests may be repeated. Connecting and receiving wait through one poll helper, so a time-out
 * shows up as an empty set of flags. A session checks PeerClosed before a request, calls Send
 * until the frame has gone, then WaitReadable and Receive until the reply is complete. The socket
 * number is -1 whenever nothing is open, and the methods that use the connection test for that
 * first.
 */
#include "tablestore/cursor/remote_link.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "tablestore/storage/request_codes.h"

namespace tablestore {

namespace {

// Atomic because sessions and ping timers read it on their own threads while a test may change it.
std::atomic<uint32_t> secondMs{1000};

// A code missing here counts as not repeatable: when its reply is lost, the session raises the
// lost connection instead of sending it again.
constexpr uint16_t kRepeatableRequests[] = {
    REQUEST_LOGIN,
    REQUEST_SESSIONPARAMS,
    REQUEST_GETTABLENAMES,
    REQUEST_ADDPASSWORD,
    REQUEST_DELPASSWORD,
    REQUEST_DELALLPASSWORDS,
    REQUEST_BACKUPINFO,
    REQUEST_GETDATAHEADER,
    REQUEST_TABLEEXISTS,
    REQUEST_TABLESIZE,
    REQUEST_GETBLOBSIZE,
    REQUEST_TEXTINDEXPARAMS,
    REQUEST_GETFILTEROPTIMIZELEVEL,
};

// Waits for the socket to become ready for Events within Milliseconds; the poll result flags, or
// 0 on a time-out or failure.
short WaitForSocket(int Socket, short Events, uint32_t Milliseconds) {
  pollfd wait{Socket, Events, 0};
  for (;;) {
    // poll takes a signed int, and a negative one means waiting without end, so 3000000000 is cut
    // to 2147483647.
    const int ready = poll(&wait, 1, static_cast<int>(std::min<uint32_t>(Milliseconds, INT_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    // The flags may include POLLERR or POLLHUP, which poll reports unasked, so a caller that needs
    // one particular state must test its bit.
    return ready > 0 ? wait.revents : 0;
  }
}

}  // namespace

uint32_t RemoteSecondMs() {
  return secondMs.load();
}

void SetRemoteSecondMs(uint32_t Milliseconds) {
  // Zero becomes 1, since time-outs are products of this value and would otherwise all be 0.
  secondMs = Milliseconds == 0 ? 1 : Milliseconds;
}

bool RequestIsRepeatable(uint16_t Code) {
  return std::find(std::begin(kRepeatableRequests), std::end(kRepeatableRequests), Code) !=
         std::end(kRepeatableRequests);
}

// ---- TDataSocket --------------------------------------------------------------------------------

TDataSocket::~TDataSocket() {
  Close();
}

bool TDataSocket::Open(const std::string& Host, const std::string& Address,
                       const std::string& Service, int32_t Port, uint32_t TimeoutMs) {
  Close();
  const std::string node = Host.empty() ? Address : Host;
  const std::string service = Service.empty() ? std::to_string(Port) : Service;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int resolved = getaddrinfo(node.c_str(), service.c_str(), &hints, &found);
  if (resolved != 0 || found == nullptr) {
    error_ = "cannot resolve " + node + ":" + service + " (" + gai_strerror(resolved) + ")";
    return false;
  }
  // Set before the loop so that each failed address can append its reason; a success clears the
  // whole text.
  error_ = "cannot connect to " + node + ":" + service;
  for (addrinfo* a = found; a != nullptr && socket_ < 0; a = a->ai_next) {
    // Non-blocking, so that connect returns EINPROGRESS at once and the wait can be limited by
    // TimeoutMs.
    const int fd =
        socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int result = connect(fd, a->ai_addr, a->ai_addrlen);
    if (result != 0 && errno == EINPROGRESS) {
      if ((WaitForSocket(fd, POLLOUT, TimeoutMs) & POLLOUT) != 0) {
        // A refused connection also makes the socket writable; only SO_ERROR tells it from an
        // established one. After a time-out this is skipped and result stays -1.
        int error = 0;
        socklen_t length = sizeof(error);
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        result = error == 0 ? 0 : -1;
        if (error != 0) error_ += std::string(" (") + std::strerror(error) + ")";
      }
    } else if (result != 0) {
      error_ += std::string(" (") + std::strerror(errno) + ")";
    }
    if (result != 0) {
      close(fd);
      continue;
    }
    // Blocking from here on; every wait is bounded by a poll before the call.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    socket_ = fd;
  }
  freeaddrinfo(found);
  if (socket_ >= 0) error_.clear();
  return socket_ >= 0;
}

void TDataSocket::Close() {
  if (socket_ < 0) return;
  close(socket_);
  // Resetting the number makes a second Close harmless; the system may already have given the old
  // number to another file.
  socket_ = -1;
}

int32_t TDataSocket::Send(const void* Bytes, int32_t Count) {
  if (socket_ < 0) return -1;
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the process. Fewer than Count bytes may go, so the caller loops.
    const ssize_t n = send(socket_, Bytes, static_cast<size_t>(Count), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? -1 : static_cast<int32_t>(n);
  }
}

int32_t TDataSocket::Receive(void* Bytes, int32_t Count, uint32_t TimeoutMs) {
  if (socket_ < 0) return -1;
  for (;;) {
    // What has arrived is taken at once; only for what has not is there a wait.
    const ssize_t n = recv(socket_, Bytes, static_cast<size_t>(Count), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Only an empty result is a time-out; on an error or hang-up flag the next recv reports what
      // happened.
      if (WaitForSocket(socket_, POLLIN, TimeoutMs) == 0) return -1;
      continue;
    }
    return n < 0 ? -1 : static_cast<int32_t>(n);
  }
}

bool TDataSocket::WaitReadable(uint32_t TimeoutMs) {
  return socket_ >= 0 && WaitForSocket(socket_, POLLIN, TimeoutMs) != 0;
}

bool TDataSocket::PeerClosed() {
  if (socket_ < 0) return true;
  // A time-out of 0 only looks at the present state, so the check adds no delay before a request.
  const short events = WaitForSocket(socket_, POLLIN | POLLRDHUP, 0);
  if (events == 0) return false;
  // Between requests the server sends nothing: anything readable is its close or garbage.
  return true;
}

// ---- TPingThread --------------------------------------------------------------------------------

void TPingThread::Stop() {
  // The flag must be set before the event, so that the thread finds it when it wakes.
  Terminate();
  event_.SetEvent();
  WaitFor();
}

void TPingThread::Execute() {
  while (!Terminated()) {
    if (event_.WaitFor(0xFFFFFFFF) != wrSignaled) return;
    // Reset before the flag is tested and the ping runs: a signal that arrives during the ping
    // stays set and starts another round, and a stop is still seen through the flag.
    event_.ResetEvent();
    if (Terminated()) return;
    ping_();
  }
}

}  // namespace tablestore
