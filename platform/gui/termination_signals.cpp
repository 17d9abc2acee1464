/*
 * Carries termination signals out of the signal handler into the Qt event loop. OnSignal writes
 * the signal's number as one byte into a socket pair, a notifier on the read end wakes Drain, and
 * Drain runs the handler for each byte. The write end is a global because a signal handler is
 * given no object; it also marks that an object lives.
 */
#include "platform/gui/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <array>
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "platform/gui/slot_guard.h"

namespace gui {
namespace {

constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

// The pipe's write end, read by the signal handler: -1 while no object lives.
std::atomic<int> g_write_fd{-1};
std::array<struct sigaction, kSignals.size()> g_previous{};

void OnSignal(int Signal) {
  // write may change errno under the code that the signal interrupted, so the old value is put
  // back on leaving.
  const int savedErrno = errno;
  const int fd = g_write_fd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(Signal);
    // Non-blocking: when the pipe is full the signal is already waiting to be handled.
    [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);
  }
  errno = savedErrno;
}

[[noreturn]] void ThrowErrno(const char* What) {
  throw std::system_error(errno, std::generic_category(), What);
}

}  // namespace

TTerminationSignals::TTerminationSignals(std::function<void(int)> Handler)
    : handler_(std::move(Handler)) {
  if (g_write_fd.load() >= 0) throw std::logic_error("termination signals already handled");
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
    ThrowErrno("socketpair");
  }
  readFd_ = fds[0];
  // Stored before the handlers are installed, or an early signal would find -1 and be lost.
  g_write_fd.store(fds[1]);
  notifier_ = std::make_unique<QSocketNotifier>(readFd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Drain(); });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets interrupted system calls resume; SA_RESETHAND brings the default action back
  // after the first catch.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (size_t i = 0; i < kSignals.size(); ++i) {
    if (sigaction(kSignals[i], &action, &g_previous[i]) != 0) {
      // Kept because the clean-up calls may overwrite errno. A failure at index 2 puts back
      // handlers 0 and 1.
      const int error = errno;
      for (size_t j = 0; j < i; ++j) sigaction(kSignals[j], &g_previous[j], nullptr);
      notifier_.reset();
      close(g_write_fd.exchange(-1));
      close(readFd_);
      throw std::system_error(error, std::generic_category(), "sigaction");
    }
  }
}

TTerminationSignals::~TTerminationSignals() {
  // The handlers go back before the descriptor they write to is closed, and the notifier goes
  // before the one it watches.
  for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  notifier_.reset();
  close(g_write_fd.exchange(-1));
  close(readFd_);
}

int CloseModalWindows() {
  int closed = 0;
  // Bounded: a window that refuses to close stays the active modal one.
  for (int i = 0; i < 64; ++i) {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) break;
    if (!modal->close()) break;
    ++closed;
  }
  return closed;
}

void TTerminationSignals::Drain() {
  unsigned char bytes[16];
  for (;;) {
    const ssize_t n = read(readFd_, bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // Each byte has its own guard, so a throwing handler does not keep the next signal from being
    // handled.
    for (ssize_t i = 0; i < n; ++i) GuardSlot([&] { handler_(bytes[i]); });
  }
}

}  // namespace gui
