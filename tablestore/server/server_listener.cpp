#include "tablestore/server/server_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "tablestore/server/connection_thread.h"

namespace tablestore {

namespace {

// How long the accept thread pauses when it has no descriptor for a connection, not even its
// spare.
constexpr int kNoDescriptorPauseMs = 100;

// A descriptor that RefuseForDescriptors can give up for a connection; -1 when none is left.
int OpenSpareDescriptor() {
  return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

constexpr int kListenBacklog = 64;

[[noreturn]] void RaiseSocketError(const std::string& Action, int Error) {
  throw ESocketError(Action + ": " + std::strerror(Error));
}

// A bound, listening socket of the family; -1 with errno set when the system refuses it.
int BindSocket(int Family, const sockaddr* Address, socklen_t Length) {
  const int fd = socket(Family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  const int off = 0;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  // An IPv6 socket bound to every address takes IPv4 connections too.
  if (Family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
  if (bind(fd, Address, Length) != 0 || listen(fd, kListenBacklog) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Every address: IPv6 with IPv4 beside it, or IPv4 alone where the system has no IPv6.
int BindAnyAddress(uint16_t Port) {
  sockaddr_in6 any6{};
  any6.sin6_family = AF_INET6;
  any6.sin6_addr = in6addr_any;
  any6.sin6_port = htons(Port);
  int fd = BindSocket(AF_INET6, reinterpret_cast<sockaddr*>(&any6), sizeof(any6));
  if (fd >= 0 || (errno != EAFNOSUPPORT && errno != EPROTONOSUPPORT && errno != EADDRNOTAVAIL)) {
    return fd;
  }
  sockaddr_in any4{};
  any4.sin_family = AF_INET;
  any4.sin_addr.s_addr = htonl(INADDR_ANY);
  any4.sin_port = htons(Port);
  return BindSocket(AF_INET, reinterpret_cast<sockaddr*>(&any4), sizeof(any4));
}

// A numeric address of either family (names are not looked up).
int BindNamedAddress(const std::string& Address, uint16_t Port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(Port);
  if (getaddrinfo(Address.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
    errno = EADDRNOTAVAIL;
    return -1;
  }
  const int fd = BindSocket(found->ai_family, found->ai_addr, found->ai_addrlen);
  const int error = errno;
  freeaddrinfo(found);
  errno = error;
  return fd;
}

int32_t PortOf(int Socket) {
  sockaddr_storage bound{};
  socklen_t length = sizeof(bound);
  if (getsockname(Socket, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 0;
  if (bound.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

// A connected client's address as the log shows it, and the key its connections are counted
// under: the address itself, an IPv4 address that arrives IPv4-mapped as IPv4, an IPv6 address
// by its /64 network.
struct TClientAddress {
  std::string Text;
  std::string Key;
};

TClientAddress ClientAddressOf(int Socket) {
  sockaddr_storage peer{};
  socklen_t length = sizeof(peer);
  if (getpeername(Socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return {};
  char text[INET6_ADDRSTRLEN] = {};
  if (peer.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text));
    return {text, text};
  }
  if (peer.ss_family != AF_INET6) return {};
  in6_addr address = reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&address)) {
    inet_ntop(AF_INET, &address.s6_addr[12], text, sizeof(text));
    return {text, text};
  }
  inet_ntop(AF_INET6, &address, text, sizeof(text));
  TClientAddress client{text, {}};
  std::fill(std::begin(address.s6_addr) + 8, std::end(address.s6_addr), uint8_t{0});
  inet_ntop(AF_INET6, &address, text, sizeof(text));
  client.Key = std::string(text) + "/64";
  return client;
}

}  // namespace

TServerListener::TServerListener(TThreadFactory Factory, TRefusalHandler OnRefused,
                                 TAddressShare AddressShare)
    : factory_(std::move(Factory)),
      onRefused_(std::move(OnRefused)),
      addressShare_(std::move(AddressShare)) {}

TServerListener::~TServerListener() {
  Close();
}

void TServerListener::Open(const std::string& Address, int32_t Port, int32_t ThreadCacheSize) {
  if (active_) return;
  if (Port < 0 || Port > 65535)
    RaiseSocketError("Cannot listen on port " + std::to_string(Port), EINVAL);
  const uint16_t port = static_cast<uint16_t>(Port);
  const int fd = Address.empty() ? BindAnyAddress(port) : BindNamedAddress(Address, port);
  if (fd < 0) {
    RaiseSocketError("Cannot listen on " +
                         (Address.empty() ? std::string("all addresses") : Address) + " port " +
                         std::to_string(Port),
                     errno);
  }
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    const int error = errno;
    close(fd);
    RaiseSocketError("Cannot listen", error);
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    closing_ = false;
    cacheSize_ = std::max<int32_t>(ThreadCacheSize, 0);
  }
  listenSocket_ = fd;
  wakeEvent_ = wake;
  spareDescriptor_ = OpenSpareDescriptor();
  boundPort_ = PortOf(fd);
  active_ = true;
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

void TServerListener::Close() {
  if (!active_) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    closing_ = true;
  }
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(wakeEvent_, &one, sizeof(one));
  if (acceptThread_.joinable()) acceptThread_.join();
  close(listenSocket_);
  close(wakeEvent_);
  if (spareDescriptor_ >= 0) close(spareDescriptor_);
  listenSocket_ = -1;
  wakeEvent_ = -1;
  spareDescriptor_ = -1;

  std::vector<std::unique_ptr<TBaseThread>> threads;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& thread : threads_) {
      thread->Terminate();
      thread->CloseConnection();
    }
    idle_.clear();
    waiting_.clear();
    waitingByAddress_.clear();
    threads.swap(threads_);
    for (auto& thread : ended_) threads.push_back(std::move(thread));
    ended_.clear();
  }
  idleSignal_.notify_all();
  for (auto& thread : threads) thread->Join();
  threads.clear();
  boundPort_ = 0;
  active_ = false;
}

int32_t TServerListener::ThreadCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int32_t>(threads_.size());
}

int32_t TServerListener::WaitingCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int32_t>(waiting_.size());
}

void TServerListener::AcceptLoop() {
  pollfd waits[2] = {{listenSocket_, POLLIN, 0}, {wakeEvent_, POLLIN, 0}};
  for (;;) {
    ReapEnded();
    waits[0].revents = 0;
    waits[1].revents = 0;
    const int ready = poll(waits, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (waits[1].revents != 0) return;
    if ((waits[0].revents & POLLIN) == 0) continue;
    const int client = accept4(listenSocket_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EMFILE || errno == ENFILE) RefuseForDescriptors();
      continue;
    }
    const int on = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    Dispatch(client);
  }
}

void TServerListener::RefuseForDescriptors() {
  if (spareDescriptor_ >= 0) {
    close(spareDescriptor_);
    spareDescriptor_ = -1;
    const int client = accept4(listenSocket_, nullptr, nullptr, SOCK_CLOEXEC);
    std::string address;
    if (client >= 0) {
      address = ClientAddressOf(client).Text;
      close(client);
    }
    spareDescriptor_ = OpenSpareDescriptor();
    if (client >= 0) {
      if (onRefused_) onRefused_(address, TRefusal::NoDescriptor);
      return;
    }
  }
  // No spare, or another thread took it meanwhile: the connection stays pending, and is tried
  // again after a pause (the process may have freed descriptors by then).
  if (onRefused_) onRefused_("", TRefusal::NoDescriptor);
  pollfd wake{wakeEvent_, POLLIN, 0};
  poll(&wake, 1, kNoDescriptorPauseMs);
}

void TServerListener::Dispatch(int Socket) {
  const TClientAddress client = ClientAddressOf(Socket);
  // Asked before the lock is taken: the configuration has a lock of its own.
  const int32_t share = std::clamp(addressShare_ ? addressShare_() : kMaxWaitingPerAddress, 1,
                                   kMaxWaitingConnections);
  std::unique_lock<std::mutex> guard(lock_);
  if (closing_) {
    close(Socket);
    return;
  }
  // At a bound the newcomer is let in and the longest waiting of the address that holds most
  // goes: a client logs in within milliseconds, so that one has most likely been held open.
  std::string closed;
  std::optional<TRefusal> made;
  const auto fromAddress = waitingByAddress_.find(client.Key);
  if (fromAddress != waitingByAddress_.end() && fromAddress->second >= share) {
    if (MakeRoom(client.Key, closed)) made = TRefusal::WaitingFromAddress;
  } else if (static_cast<int32_t>(waiting_.size()) >= kMaxWaitingConnections) {
    if (MakeRoom("", closed)) made = TRefusal::Waiting;
  }
  const auto report = [&] {
    if (made && onRefused_) onRefused_(closed, *made);
  };
  TBaseThread* serving = nullptr;
  if (!idle_.empty()) {
    serving = idle_.back();
    idle_.pop_back();
    serving->pendingSocket_ = Socket;
  } else {
    std::unique_ptr<TBaseThread> thread;
    try {
      thread = factory_();
      thread->Start(*this, Socket);
    } catch (...) {
      // No thread for the connection: it is refused.
      guard.unlock();
      close(Socket);
      report();
      return;
    }
    serving = thread.get();
    threads_.push_back(std::move(thread));
  }
  // Counted before the thread can report a login or an end: both take the lock held here.
  waiting_[serving] = TWaiting{client.Key, client.Text, Socket, ++accepted_};
  ++waitingByAddress_[client.Key];
  guard.unlock();
  idleSignal_.notify_all();
  report();
}

bool TServerListener::MakeRoom(const std::string& Key, std::string& ClosedAddress) {
  const auto count = [&](const std::string& Of) {
    const auto found = waitingByAddress_.find(Of);
    return found != waitingByAddress_.end() ? found->second : 0;
  };
  auto chosen = waiting_.end();
  for (auto at = waiting_.begin(); at != waiting_.end(); ++at) {
    const TWaiting& candidate = at->second;
    if (!Key.empty() && candidate.Key != Key) continue;
    if (chosen == waiting_.end()) {
      chosen = at;
      continue;
    }
    const int32_t theirs = count(candidate.Key);
    const int32_t ours = count(chosen->second.Key);
    if (theirs > ours || (theirs == ours && candidate.Order < chosen->second.Order)) chosen = at;
  }
  if (chosen == waiting_.end()) return false;
  TBaseThread& thread = *chosen->first;
  ClosedAddress = chosen->second.Address;
  // The socket is shut down here too: the thread may not have taken it up yet.
  shutdown(chosen->second.Socket, SHUT_RDWR);
  EndWaiting(thread);
  thread.CloseConnection();
  return true;
}

void TServerListener::Admitted(TBaseThread& Thread) {
  std::lock_guard<std::mutex> guard(lock_);
  EndWaiting(Thread);
}

void TServerListener::Ended(TBaseThread& Thread) {
  std::lock_guard<std::mutex> guard(lock_);
  EndWaiting(Thread);
}

void TServerListener::EndWaiting(TBaseThread& Thread) {
  const auto found = waiting_.find(&Thread);
  if (found == waiting_.end()) return;
  const auto count = waitingByAddress_.find(found->second.Key);
  if (count != waitingByAddress_.end() && --count->second <= 0) waitingByAddress_.erase(count);
  waiting_.erase(found);
}

int TServerListener::NextConnection(TBaseThread& Thread) {
  std::unique_lock<std::mutex> guard(lock_);
  EndWaiting(Thread);
  const auto retire = [&] {
    const auto found = std::find_if(threads_.begin(), threads_.end(),
                                    [&](const auto& T) { return T.get() == &Thread; });
    if (found != threads_.end()) {
      ended_.push_back(std::move(*found));
      threads_.erase(found);
    }
    return -1;
  };
  if (closing_ || Thread.Terminated() || static_cast<int32_t>(idle_.size()) >= cacheSize_) {
    return retire();
  }
  Thread.pendingSocket_ = -1;
  idle_.push_back(&Thread);
  idleSignal_.wait(guard, [&] { return closing_ || Thread.pendingSocket_ >= 0; });
  if (Thread.pendingSocket_ >= 0) {
    const int socket = Thread.pendingSocket_;
    Thread.pendingSocket_ = -1;
    return socket;
  }
  std::erase(idle_, &Thread);
  return retire();
}

void TServerListener::ReapEnded() {
  std::vector<std::unique_ptr<TBaseThread>> ended;
  {
    std::lock_guard<std::mutex> guard(lock_);
    ended.swap(ended_);
  }
  for (auto& thread : ended) thread->Join();
}

}  // namespace tablestore
