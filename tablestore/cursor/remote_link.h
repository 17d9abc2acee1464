// The transport of a remote session: the blocking TCP client socket it talks to its database
// server through, the keep-alive ping thread, and the requests the session may send again after a
// failure without running anything twice.
//
// Ownership: the session owns its socket and its ping thread. Threads: the socket is used under
// the session lock only; the ping thread waits on its own event and touches the session only
// under that lock. Failures: Open raises nothing itself but returns false with the reason kept
// for the caller's error; sends and receives report what they moved.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/rtl/threads.h"

namespace tablestore {

// Milliseconds per second of the remote time-out and the ping interval: 1000, shortened by tests
// that run a server in the same process.
uint32_t RemoteSecondMs();
void SetRemoteSecondMs(uint32_t Milliseconds);

// True for a request whose second run leaves the server as one run does: names, headers, sizes
// and other information, the session's settings and passwords, logging in. Only such a request
// is sent again after its frame wholly left and its reply did not come.
bool RequestIsRepeatable(uint16_t Code);

// A blocking client socket over TCP, with Nagle's delay off so that a request goes out at once.
class TDataSocket {
 public:
  TDataSocket() = default;
  ~TDataSocket();
  TDataSocket(const TDataSocket&) = delete;
  TDataSocket& operator=(const TDataSocket&) = delete;

  // Connects to Host when it is set, else to Address; to Service when it is set, else to Port,
  // waiting at most TimeoutMs. False with Error() telling why.
  bool Open(const std::string& Host, const std::string& Address, const std::string& Service,
            int32_t Port, uint32_t TimeoutMs);
  void Close();
  bool Connected() const { return socket_ >= 0; }
  const std::string& Error() const { return error_; }

  // Sends at most Count bytes in one call: the number sent, or -1 when the connection failed.
  int32_t Send(const void* Bytes, int32_t Count);
  // Receives at most Count bytes, waiting at most TimeoutMs for the first: the number received,
  // 0 when the peer closed the connection, -1 when it failed or nothing came in time.
  int32_t Receive(void* Bytes, int32_t Count, uint32_t TimeoutMs);
  // True when data (or the peer's close) is waiting within TimeoutMs.
  bool WaitReadable(uint32_t TimeoutMs);
  // True when the peer has closed the connection or sent something nobody asked for: a socket
  // that cannot carry a request and its reply in step.
  bool PeerClosed();

 private:
  int socket_ = -1;
  std::string error_;
};

// The thread that sends the keep-alive pings: it waits on its event and runs Ping each time the
// event is set, until terminated. An abandoned or failed wait ends it.
class TPingThread : public TThread {
 public:
  explicit TPingThread(std::function<void()> Ping) : ping_(std::move(Ping)) {}
  // Sets the event.
  void Signal() { event_.SetEvent(); }
  // Terminates the thread, wakes it and waits for its end.
  void Stop();

 protected:
  void Execute() override;

 private:
  std::function<void()> ping_;
  TEvent event_;
};

}  // namespace tablestore
