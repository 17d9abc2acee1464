/*
 * Drives a Linux tty through termios and poll with one descriptor, where -1 stands for closed. A
 * speed is picked first with SetBaud and takes effect at the next Open, which puts the line into
 * raw non-blocking mode; Read and Write then do their own waiting through WaitReady. System errors
 * and timeouts end in Fail, which closes the port before it raises, so after such an error the
 * caller has to Open again.
 */
#include "platform/devices/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

struct TBaudRate {
  int32_t Baud;
  speed_t Speed;
};

constexpr TBaudRate kBaudRates[] = {
    {300, B300},     {1200, B1200},   {2400, B2400},   {4800, B4800},     {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

// Looks Baud up in the table and leaves Speed untouched when it is not there, so a caller can
// preset a fallback.
bool SpeedOf(int32_t Baud, speed_t& Speed) {
  for (const TBaudRate& rate : kBaudRates) {
    if (rate.Baud == Baud) {
      Speed = rate.Speed;
      return true;
    }
  }
  return false;
}

}  // namespace

TSerialPort::~TSerialPort() {
  Close();
}

// An unlisted speed raises before baud_ changes, so the previous speed stays in force. An open
// line keeps its speed until the next Open.
void TSerialPort::SetBaud(int32_t Baud) {
  speed_t speed;
  if (!SpeedOf(Baud, speed)) {
    throw ESerialPortError("Unsupported serial speed: " + std::to_string(Baud) + " baud");
  }
  baud_ = Baud;
}

// Error arrives by value, so the close inside Close() cannot overwrite the errno being reported.
void TSerialPort::Fail(const std::string& What, int Error) {
  Close();
  throw ESerialPortError(What + " " + deviceName_ + ": " + std::strerror(Error));
}

void TSerialPort::Open(const std::string& DeviceName) {
  Close();
  // Stored before the open is tried, because Fail puts this name in its message.
  deviceName_ = DeviceName;
  fd_ = ::open(DeviceName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) Fail("Cannot open", errno);
  if (!isatty(fd_)) Fail("Cannot use", ENOTTY);
  termios tio{};
  if (tcgetattr(fd_, &tio) != 0) Fail("Cannot read the settings of", errno);
  cfmakeraw(&tio);
  tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  // cfmakeraw already clears IXON, but not IXOFF and IXANY.
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  speed_t speed = B38400;
  SpeedOf(baud_, speed);
  if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0 ||
      tcsetattr(fd_, TCSANOW, &tio) != 0) {
    Fail("Cannot set up", errno);
  }
  // Flushed only after the new settings hold, so bytes received at the old speed go too.
  tcflush(fd_, TCIOFLUSH);
}

void TSerialPort::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

bool TSerialPort::WaitReady(short Events, int32_t TimeoutMs) {
  using Clock = std::chrono::steady_clock;
  // A fixed deadline keeps a poll restarted by a signal from waiting the full time again.
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(TimeoutMs > 0 ? TimeoutMs : 0);
  pollfd pfd{fd_, Events, 0};
  for (;;) {
    // Rounded up, so that with 0.4 ms left poll waits 1 ms instead of giving up early with 0.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    int rc = poll(&pfd, 1, static_cast<int>(left > 0 ? left : 0));
    if (rc > 0) {
      // Input that arrived before a hang-up is still read; a hang-up alone ends the line.
      if ((pfd.revents & POLLIN) != 0 && (Events & POLLIN) != 0) return true;
      if ((pfd.revents & (POLLERR | POLLNVAL | POLLHUP)) != 0) Fail("Lost the line to", EIO);
      return true;
    }
    if (rc == 0) return false;
    if (errno != EINTR) Fail("Cannot wait for", errno);
  }
}

void TSerialPort::Write(std::string_view Bytes, int32_t TimeoutMs) {
  if (fd_ < 0) throw ESerialPortError("Serial port is not open: " + deviceName_);
  while (!Bytes.empty()) {
    ssize_t n = ::write(fd_, Bytes.data(), Bytes.size());
    if (n > 0) {
      Bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) Fail("Cannot write to", errno);
    // Reached when the output queue is full. Each wait gets the whole TimeoutMs afresh, so the
    // limit applies to a stall and not to the total time.
    if (!WaitReady(POLLOUT, TimeoutMs)) Fail("Cannot write to", ETIMEDOUT);
  }
}

std::string TSerialPort::Read(std::size_t MaxBytes, int32_t TimeoutMs) {
  if (fd_ < 0) throw ESerialPortError("Serial port is not open: " + deviceName_);
  // The wait has to come first: with VMIN and VTIME at 0 an idle tty may also read as 0 bytes,
  // which the loop below takes for a lost line.
  if (MaxBytes == 0 || !WaitReady(POLLIN, TimeoutMs)) return {};
  std::string buffer(MaxBytes, '\0');
  for (;;) {
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n > 0) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    // Ready for reading but nothing to read: the other end is gone.
    if (n == 0) Fail("Lost the line to", EIO);
    if (errno == EAGAIN) return {};
    if (errno == EIO) Fail("Lost the line to", EIO);
    if (errno != EINTR) Fail("Cannot read from", errno);
  }
}

void TSerialPort::DiscardInput() {
  if (fd_ >= 0) tcflush(fd_, TCIFLUSH);
}

void TSerialPort::SetDtr(bool On) {
  if (fd_ < 0) return;
  int bits = TIOCM_DTR;
  // A pseudo-terminal or a port without modem lines refuses this; nothing depends on it.
  (void)ioctl(fd_, On ? TIOCMBIS : TIOCMBIC, &bits);
}
