// Ends the program in order when its session asks it to: a desktop logging out sends SIGTERM, a
// terminal SIGINT or SIGHUP. Left to their default, these end the process at once, so the
// settings file and the day's log are never written and open windows never save. Here each is
// handed to the user-interface thread's event loop, where the program closes its main window as
// the user would.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace gui {

// While it lives, SIGTERM, SIGINT and SIGHUP run Handler (with the signal's number) as a guarded
// slot on the event loop of the thread that made the object. The signal handler only writes the
// number into a pipe, so nothing unsafe runs inside it. Each signal is caught once: a second one
// of the same kind takes its default action, so a program stuck in its shutdown can still be
// ended. At most one object per process; the destructor puts back the handlers it replaced.
// Construction throws std::system_error when the pipe or a handler cannot be set up.
class TTerminationSignals {
 public:
  explicit TTerminationSignals(std::function<void(int)> Handler);
  ~TTerminationSignals();
  TTerminationSignals(const TTerminationSignals&) = delete;
  TTerminationSignals& operator=(const TTerminationSignals&) = delete;

 private:
  void Drain();

  std::function<void(int)> handler_;
  int readFd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
};

// Cancels every modal window that waits for the user, the topmost first, as pressing its close
// button would: their loops return a cancel and the code that opened them goes on. A program
// asked to end while a dialog waits uses it before closing its main window. Returns how many
// were closed.
int CloseModalWindows();

}  // namespace gui
