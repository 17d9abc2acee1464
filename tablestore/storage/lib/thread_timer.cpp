#include "tablestore/storage/lib/thread_timer.h"

#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "platform/rtl/exceptions.h"

namespace tablestore {

TTimerThread::TTimerThread(TThreadTimer* Timer, uint32_t IntervalMs)
    : timer_(Timer), interval_(IntervalMs), event_(OsCreateEvent()) {
  // The thread waits here until thread_ is set, so that IsCurrentThread holds from its first tick.
  std::lock_guard<std::mutex> started(startLock_);
  try {
    thread_ = std::thread([this] { Execute(); });
  } catch (...) {
    OsCloseEvent(event_);
    throw;
  }
}

TTimerThread::~TTimerThread() {
  OsCloseEvent(event_);
}

void TTimerThread::Execute() {
  { std::lock_guard<std::mutex> started(startLock_); }
  while (!stopped_) {
    const int status = OsWaitForEvent(event_, interval_);
    OsResetEvent(event_);
    if (stopped_ || status != kOsWaitTimedOut) break;
    try {
      timer_->DoTimer();
    } catch (...) {
      HandleCurrentApplicationException();
    }
  }
  if (ownsItself_) delete this;
}

void TTimerThread::Stop() {
  stopped_ = true;
  OsSetEvent(event_);
}

void TTimerThread::Join() {
  if (thread_.joinable()) thread_.join();
}

bool TTimerThread::IsCurrentThread() const {
  return thread_.get_id() == std::this_thread::get_id();
}

void TTimerThread::Release(std::unique_ptr<TTimerThread> Thread) {
  Thread->thread_.detach();
  Thread.release()->ownsItself_ = true;
}

TThreadTimer::~TThreadTimer() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    enabled_ = false;
  }
  Update();
  // Left now are only threads whose handler is freeing this timer: they cannot be waited for.
  for (auto& retired : retired_) TTimerThread::Release(std::move(retired));
}

uint32_t TThreadTimer::Interval() const {
  std::lock_guard<std::mutex> guard(lock_);
  return interval_;
}

void TThreadTimer::SetInterval(uint32_t Value) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (interval_ == Value) return;
    interval_ = Value;
  }
  Update();
}

bool TThreadTimer::Enabled() const {
  std::lock_guard<std::mutex> guard(lock_);
  return enabled_;
}

void TThreadTimer::SetEnabled(bool Value) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (enabled_ == Value) return;
    enabled_ = Value;
  }
  Update();
}

void TThreadTimer::SetOnTimer(TTimerEvent Value) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    onTimer_ = std::move(Value);
  }
  Update();
}

bool TThreadTimer::Running() const {
  std::lock_guard<std::mutex> guard(lock_);
  return thread_ != nullptr;
}

void TThreadTimer::DoTimer() {
  TTimerEvent handler;
  {
    std::lock_guard<std::mutex> guard(lock_);
    handler = onTimer_;
  }
  if (handler) handler(this);
}

void TThreadTimer::Update() {
  std::unique_ptr<TTimerThread> previous;
  std::vector<std::unique_ptr<TTimerThread>> finished;
  std::exception_ptr failure;
  {
    std::lock_guard<std::mutex> guard(lock_);
    previous = std::move(thread_);
    if (interval_ != 0 && enabled_ && onTimer_) {
      try {
        thread_ = std::make_unique<TTimerThread>(this, interval_);
      } catch (const std::system_error& e) {
        failure =
            std::make_exception_ptr(EThread(std::string("Thread creation error: ") + e.what()));
      } catch (...) {
        // Out of memory: the previous thread must still be stopped and waited for below, or
        // freeing it unjoined would end the process.
        failure = std::current_exception();
      }
    }
    if (previous) {
      previous->Stop();
      // A handler changing its own timer: its thread cannot wait for itself.
      if (previous->IsCurrentThread()) retired_.push_back(std::move(previous));
    }
    for (auto& retired : retired_)
      if (!retired->IsCurrentThread()) finished.push_back(std::move(retired));
    std::erase(retired_, nullptr);
  }
  // Outside the lock: a stopped thread's handler may still be changing this timer.
  if (previous) previous->Join();
  for (auto& thread : finished) thread->Join();
  if (failure) std::rethrow_exception(failure);
}
}  // namespace tablestore
