// A serial port (a tty device) for talking to a modem: opened without becoming the process's
// controlling terminal, non-blocking, raw, 8 data bits, no parity, 1 stop bit, the modem lines
// ignored (CLOCAL) and no flow control, at a chosen speed (38,400 baud unless set otherwise).
// Reads and writes wait at most a given time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/devices/device_errors.h"

// Owns the descriptor of the open device and closes it in Close() and the destructor. Not
// thread-safe: one caller at a time. Every failure raises ESerialPortError naming the device and
// the system's reason; a failure while opening leaves the port closed.
class TSerialPort {
 public:
  TSerialPort() = default;
  ~TSerialPort();
  TSerialPort(const TSerialPort&) = delete;
  TSerialPort& operator=(const TSerialPort&) = delete;

  // The speed set on the next Open; one of the standard rates from 300 to 230,400 baud.
  int32_t Baud() const { return baud_; }
  void SetBaud(int32_t Baud);

  // Closes any open device, then opens DeviceName (a path such as "/dev/ttyUSB0") with the
  // settings above and discards whatever waited in its queues.
  void Open(const std::string& DeviceName);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // The device last opened (kept after Close, for messages).
  const std::string& DeviceName() const { return deviceName_; }

  // Writes every byte, waiting at most TimeoutMs for the device to take them.
  void Write(std::string_view Bytes, int32_t TimeoutMs);
  // Waits at most TimeoutMs (0: not at all) for input, then reads what has arrived, at most
  // MaxBytes; empty when nothing came in time.
  std::string Read(std::size_t MaxBytes, int32_t TimeoutMs);
  // Drops whatever input has arrived and not been read.
  void DiscardInput();
  // Raises or lowers the DTR line; ignored by a device that has no modem lines.
  void SetDtr(bool On);

 private:
  [[noreturn]] void Fail(const std::string& What, int Error);
  bool WaitReady(short Events, int32_t TimeoutMs);

  int32_t baud_ = 38400;
  int fd_ = -1;
  std::string deviceName_;
};
