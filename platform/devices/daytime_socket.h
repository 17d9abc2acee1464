// A blocking TCP client for the daytime service (RFC 867): connect to a host, read what the
// server sends once, close.
//
// The network-time client of the common library rotates through its server list with this
// socket; the rotation, the parsing of the answer and the setting of the clock live there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/rtl/exceptions.h"

// A failure to resolve, connect to or read from a network peer.
RTL_DECLARE_EXCEPTION(ESocketError, Exception)

// The standard port of the daytime service.
constexpr uint16_t kDaytimePort = 13;

// One client connection at a time. Owns its socket descriptor and closes it in Close() and in
// the destructor. Not thread-safe: one caller at a time. Every failure raises ESocketError with
// the host, the port and the system's reason; the socket is then closed.
class TDaytimeSocket {
 public:
  explicit TDaytimeSocket(uint16_t Port = kDaytimePort) : port_(Port) {}
  ~TDaytimeSocket();
  TDaytimeSocket(const TDaytimeSocket&) = delete;
  TDaytimeSocket& operator=(const TDaytimeSocket&) = delete;

  uint16_t Port() const { return port_; }
  void SetPort(uint16_t Port) { port_ = Port; }

  // Closes any previous connection, resolves the host (a name or a numeric address) and
  // connects to it, trying each address the name resolves to, each for at most TimeoutMs (a
  // negative time-out counts as 0).
  void Connect(const std::string& Host, int TimeoutMs);

  // Waits at most TimeoutMs for data and reads once, at most MaxBytes. An empty result means
  // the peer closed the connection without sending anything; a time-out raises.
  std::string ReadOnce(std::size_t MaxBytes, int TimeoutMs);

  bool Connected() const { return fd_ >= 0; }
  void Close();

 private:
  [[noreturn]] void Fail(const std::string& What, int Error);

  uint16_t port_;
  int fd_ = -1;
  std::string host_;
};
