// The command and reply exchange with a Hayes-style AT modem over a serial port: a command goes
// out ending in a carriage return; the reply is the lines that come back up to a final result
// code (OK, ERROR, BUSY, NO CARRIER, NO DIALTONE, NO ANSWER, CONNECT...), with the echo of the
// command skipped. Replies are bounded in time and in length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/devices/serial_port.h"

// What a modem answered to one command: the final result code and the lines before it.
struct TModemReply {
  std::string Final;
  std::vector<std::string> Lines;
};

// The longest reply line, and the most bytes one reply may hold, before the reply is refused.
constexpr std::size_t kMaxReplyLine = 256;
constexpr std::size_t kMaxReplyBytes = 4096;

// True for the verbose final result codes ("CONNECT" with any suffix, such as a speed).
bool IsFinalResultCode(const std::string& Line);

// Speaks over a port it does not own (the port must stay alive and open while in use). Not
// thread-safe. Failures raise ETelephonyError naming the port's device and the command or the
// reply; a reply that breaks the length bounds raises too.
class TAtModem {
 public:
  explicit TAtModem(TSerialPort& Port) : port_(Port) {}

  // Sends Command followed by "\r" and forgets any partial reply of an earlier command.
  void Send(const std::string& Command, int32_t TimeoutMs);
  // Sends a lone "\r", which makes a modem abort the dial in progress; the reply awaited stays
  // that of the dial, so WaitFinal then gives how the dial ended.
  void Abort(int32_t TimeoutMs);
  // Discards stale input, sends Command and waits at most TimeoutMs for its final result
  // code; raises when none comes in time.
  TModemReply Exchange(const std::string& Command, int32_t TimeoutMs);
  // Exchange that raises, naming the reply, unless the final code is Expected.
  TModemReply Expect(const std::string& Command, const std::string& Expected, int32_t TimeoutMs);
  // Takes what has arrived without waiting: the reply once its final code is in.
  std::optional<TModemReply> Poll();
  // Waits at most TimeoutMs for the final code of the command last sent; none when it did not
  // come in time.
  std::optional<TModemReply> WaitFinal(int32_t TimeoutMs);

  // The command last sent, for messages.
  const std::string& LastCommand() const { return command_; }
  // "Modem /dev/ttyUSB0" followed by What: the start of every message of the line.
  std::string Describe(const std::string& What) const;

 private:
  // Takes Bytes into the reply; true once a final code is in.
  bool Take(const std::string& Bytes);
  bool TakeLine(std::string Line);

  TSerialPort& port_;
  std::string command_;
  std::string partial_;
  std::size_t taken_ = 0;
  TModemReply reply_;
  bool done_ = false;
};
