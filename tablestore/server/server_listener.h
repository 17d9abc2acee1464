// TServerListener: one listening TCP socket of the database server and the threads that serve
// its connections, one thread per connection.
//
// An accept thread takes each new connection and hands it to an idle connection thread from the
// listener's thread cache, or to a new one. When its connection ends, a thread waits in the cache
// for the next one while the cache holds fewer idle threads than its size; otherwise it ends. The
// cache bounds idle threads only: every accepted connection gets a thread.
//
// Ownership: the listener owns its connection threads (made by the factory it is given) and
// frees them when they end or when it closes.
// Threads: Open and Close are called by one thread at a time (the server's start and stop), never
// by one of the listener's own threads. Close stops accepting, shuts down the socket of every
// connection (a thread's socket is only ever closed by the thread itself), and waits for every
// thread to end. Failures: Open raises ESocketError with the system's reason and leaves the
// listener closed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/exceptions.h"

namespace tablestore {

class TBaseThread;

RTL_DECLARE_EXCEPTION(ESocketError, Exception)

class TServerListener {
 public:
  using TThreadFactory = std::function<std::unique_ptr<TBaseThread>()>;

  explicit TServerListener(TThreadFactory Factory);
  // Closes the listener.
  ~TServerListener();
  TServerListener(const TServerListener&) = delete;
  TServerListener& operator=(const TServerListener&) = delete;

  // Binds Address (empty: every IPv4 and IPv6 address, or every IPv4 address where the system
  // has no IPv6) and Port (0: a free port, see BoundPort) with address reuse, listens, and starts
  // accepting. ThreadCacheSize idle threads are kept for later connections.
  void Open(const std::string& Address, int32_t Port, int32_t ThreadCacheSize);
  void Close();
  bool Active() const { return active_; }
  // The port the listener is bound to; 0 while closed.
  int32_t BoundPort() const { return boundPort_; }
  // Connection threads alive (serving or idle), for tests.
  int32_t ThreadCount();

  // ---- For the connection threads ---------------------------------------------------------

  // Called by a thread whose connection has ended: waits in the cache for the next connection
  // and returns its socket, or returns -1 when the thread is to end.
  int NextConnection(TBaseThread& Thread);

 private:
  void AcceptLoop();
  void Dispatch(int Socket);
  // Joins and frees the threads that have ended; called without the lock.
  void ReapEnded();

  TThreadFactory factory_;
  std::atomic<bool> active_{false};
  std::atomic<int32_t> boundPort_{0};
  int listenSocket_ = -1;
  // Wakes the accept thread when the listener closes.
  int wakeEvent_ = -1;
  std::thread acceptThread_;

  std::mutex lock_;
  std::condition_variable idleSignal_;
  bool closing_ = false;
  int32_t cacheSize_ = 0;
  std::vector<std::unique_ptr<TBaseThread>> threads_;
  std::vector<TBaseThread*> idle_;
  std::vector<std::unique_ptr<TBaseThread>> ended_;
};

}  // namespace tablestore
