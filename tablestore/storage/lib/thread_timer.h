// Interval timers that run their handler on a thread of their own, without a message loop: the
// remote session's keep-alive ping and the database server's housekeeping use them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tablestore/storage/lib/os_layer.h"

namespace tablestore {

class TThreadTimer;

// One run of a timer: a thread that waits on its event for the interval and then calls the
// timer's handler, until it is stopped. Owned by its timer, which stops it and waits for its end;
// only a thread whose own handler frees the timer is let go to free itself when it ends, without
// touching the timer again.
class TTimerThread {
 public:
  // Starts the thread at once; the first tick comes one interval later.
  TTimerThread(TThreadTimer* Timer, uint32_t IntervalMs);
  ~TTimerThread();
  TTimerThread(const TTimerThread&) = delete;
  TTimerThread& operator=(const TTimerThread&) = delete;

  // No handler call starts after this; the thread ends after a call in progress returns.
  void Stop();
  // Waits for the stopped thread to end; never called from the thread itself.
  void Join();
  bool IsCurrentThread() const;
  // Lets a stopped thread free itself when it ends; called from the thread itself.
  static void Release(std::unique_ptr<TTimerThread> Thread);

 private:
  void Execute();

  TThreadTimer* const timer_;
  const uint32_t interval_;
  TOsEventHandle event_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> ownsItself_{false};
  std::mutex startLock_;
  std::thread thread_;
};

// A timer whose OnTimer handler runs on the timer's own thread every Interval milliseconds,
// counted from the end of the previous call, while Interval is not 0, Enabled is set and a handler
// is assigned. Each change of the three while running replaces the thread (the new interval
// counts from the change); destroying the timer stops it.
//
// The settings may be changed from any thread, the handler's own included; a handler may also
// free its timer. Stopping from another thread waits for a handler call in progress, so do not
// stop a timer while holding a lock its handler takes. An exception escaping the handler goes to
// the application's exception handler and the timer keeps running. A thread the system cannot
// create raises EThread from the change that asked for it (the timer is then not running).
class TThreadTimer {
 public:
  using TTimerEvent = std::function<void(TThreadTimer* Sender)>;

  TThreadTimer() = default;
  ~TThreadTimer();
  TThreadTimer(const TThreadTimer&) = delete;
  TThreadTimer& operator=(const TThreadTimer&) = delete;

  uint32_t Interval() const;
  void SetInterval(uint32_t Value);
  bool Enabled() const;
  void SetEnabled(bool Value);
  void SetOnTimer(TTimerEvent Value);
  // True while a timer thread runs.
  bool Running() const;

  // Calls OnTimer with this timer as sender when one is assigned.
  void DoTimer();

 private:
  void Update();

  mutable std::mutex lock_;
  uint32_t interval_ = 1000;
  bool enabled_ = false;
  TTimerEvent onTimer_;
  std::unique_ptr<TTimerThread> thread_;
  // Threads stopped by their own handler, still returning from it; joined by the next change
  // made on another thread, or by the destructor.
  std::vector<std::unique_ptr<TTimerThread>> retired_;
};

}  // namespace tablestore
