// TServerListener: one listening TCP socket of the database server and the threads that serve
// its connections, one thread per connection.
//
// An accept thread takes each new connection and hands it to an idle connection thread from the
// listener's thread cache, or to a new one. When its connection ends, a thread waits in the cache
// for the next one while the cache holds fewer idle threads than its size; otherwise it ends.
//
// A connection waits to log in from its acceptance until its thread reports the login
// (Admitted) or it ends. Anyone who reaches the port can open connections without credentials,
// so the waiting ones are bounded, overall and by client address. A connection accepted at
// either bound makes room: the one that has waited longest of its own address (at the address's
// bound), or of the address with the most waiting (at the overall bound), is closed and reported
// to the listener's refusal handler, so that whoever holds many connections open loses its own,
// never a newcomer from elsewhere. The threads of a listener are thus its logged-in connections
// (which the server bounds by its own rules), at most kMaxWaitingConnections waiting ones and the
// idle ones of the cache. A connection that never logs in is closed by its thread at its login
// deadline, a few seconds after its acceptance (TBaseThread).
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
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "tablestore/server/server_configuration.h"

namespace tablestore {

class TBaseThread;

RTL_DECLARE_EXCEPTION(ESocketError, Exception)

class TServerListener {
 public:
  using TThreadFactory = std::function<std::unique_ptr<TBaseThread>()>;
  // Why a connection was closed as another was accepted, or refused as it was accepted.
  enum class TRefusal {
    // Too many connections wait to log in: this one, which had waited longest of the address
    // with the most waiting, was closed.
    Waiting,
    // Too many connections of the client's address wait to log in: this one, which had waited
    // longest of them, was closed.
    WaitingFromAddress,
    // The process has no file descriptor left for it (its own limit or the system's).
    NoDescriptor,
  };
  // Told of a closed or refused connection, on the accept thread: the client's address (empty
  // when it is not known) and why.
  using TRefusalHandler = std::function<void(const std::string& Address, TRefusal Why)>;
  // The most connections of one client address that may wait to log in, asked at each
  // connection (the server's configuration holds it).
  using TAddressShare = std::function<int32_t()>;

  // The most connections that wait to log in at once. A client logs in within milliseconds of
  // its connection, so this many waiting at once is a burst of hundreds of clients or someone
  // holding connections open; each holds a thread and, after CONNECTPARAMS, a session with its
  // private folder.
  static constexpr int32_t kMaxWaitingConnections = 256;
  // The most of them from one client address (an IPv6 address counts with the others of its /64
  // network, which one machine is commonly given whole) without an AddressShare: so that one
  // address cannot take them all, while room is left for the clients of one machine or one
  // network address translation that start together (fifty at once, say).
  static constexpr int32_t kMaxWaitingPerAddress = kDefaultMaxWaitingPerAddress;

  explicit TServerListener(TThreadFactory Factory, TRefusalHandler OnRefused = {},
                           TAddressShare AddressShare = {});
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
  // Connections that wait to log in, for tests.
  int32_t WaitingCount();

  // ---- For the connection threads ---------------------------------------------------------

  // Called by a thread whose connection has ended: waits in the cache for the next connection
  // and returns its socket, or returns -1 when the thread is to end.
  int NextConnection(TBaseThread& Thread);
  // Called by a thread whose connection has logged in: it no longer counts among the waiting.
  void Admitted(TBaseThread& Thread);
  // Called by a thread whose connection has ended, before it closes the connection's socket:
  // the listener no longer closes it to make room.
  void Ended(TBaseThread& Thread);

 private:
  void AcceptLoop();
  // When accept finds no descriptor left: the waiting connection is taken with the spare
  // descriptor and closed at once, so that it does not stay pending (and the wait for
  // connections report it again at once, without end); the spare is then taken again. Without a
  // spare the accept thread pauses a moment, woken early by Close.
  void RefuseForDescriptors();
  void Dispatch(int Socket);
  // Closes the connection that has waited longest of those waiting from the address of Key, or
  // (Key empty) of those from the address with the most waiting (of equals, the address whose
  // connection has waited longest); under the lock. The closed connection's address, to be
  // reported once the lock is let go; false when none waits.
  bool MakeRoom(const std::string& Key, std::string& ClosedAddress);
  // The thread's connection no longer waits to log in; under the lock.
  void EndWaiting(TBaseThread& Thread);
  // Joins and frees the threads that have ended; called without the lock.
  void ReapEnded();

  TThreadFactory factory_;
  std::atomic<bool> active_{false};
  std::atomic<int32_t> boundPort_{0};
  int listenSocket_ = -1;
  // Wakes the accept thread when the listener closes.
  int wakeEvent_ = -1;
  // A descriptor held back for RefuseForDescriptors; -1 while it could not be taken. Used by
  // Open, Close and the accept thread only.
  int spareDescriptor_ = -1;
  std::thread acceptThread_;

  std::mutex lock_;
  std::condition_variable idleSignal_;
  bool closing_ = false;
  int32_t cacheSize_ = 0;
  std::vector<std::unique_ptr<TBaseThread>> threads_;
  std::vector<TBaseThread*> idle_;
  std::vector<std::unique_ptr<TBaseThread>> ended_;
  // A connection that waits to log in: the key its client's address is counted under, the
  // address as the log shows it, its socket (open while it is listed: its thread reports the
  // connection's end before it closes it) and the order of its acceptance.
  struct TWaiting {
    std::string Key;
    std::string Address;
    int Socket = -1;
    uint64_t Order = 0;
  };
  // The threads whose connections wait to log in, and how many wait for each key.
  std::map<TBaseThread*, TWaiting> waiting_;
  std::map<std::string, int32_t> waitingByAddress_;
  uint64_t accepted_ = 0;
  TRefusalHandler onRefused_;
  TAddressShare addressShare_;
};

}  // namespace tablestore
