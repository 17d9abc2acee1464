/*
 * Each timer handed out shares a record with the source that made it. Start and Stop on the timer
 * write that record, and the source reads it to count active timers and to fire them. Both firing
 * calls go through Fire, the one place where handlers run.
 */
#include "platform/devices/testing/manual_timers.h"

namespace testing_support {

namespace {

class TManualTimer : public IUiTimer {
 public:
  explicit TManualTimer(std::shared_ptr<TManualTimerSource::TRecord> Record)
      : record_(std::move(Record)) {}
  // The record outlives the timer, so it must be marked inactive here or Fire would still run the
  // handler.
  ~TManualTimer() override { Stop(); }

  void Start(int32_t IntervalMs, std::function<void()> OnTimer) override {
    record_->Active = true;
    record_->IntervalMs = IntervalMs;
    record_->OnTimer = std::move(OnTimer);
    ++record_->Starts;
  }
  void Stop() override { record_->Active = false; }
  bool Active() const override { return record_->Active; }

 private:
  std::shared_ptr<TManualTimerSource::TRecord> record_;
};

}  // namespace

std::unique_ptr<IUiTimer> TManualTimerSource::NewTimer() {
  timers_.push_back(std::make_shared<TRecord>());
  return std::make_unique<TManualTimer>(timers_.back());
}

void TManualTimerSource::WaitTicks(int32_t Ticks) {
  TicksWaited += Ticks;
  Waits.push_back(Ticks);
}

int32_t TManualTimerSource::Fire(bool Any, int32_t IntervalMs) {
  // The due timers are collected before any handler runs, because a handler may call NewTimer, and
  // growing timers_ would invalidate a loop over it.
  std::vector<std::shared_ptr<TRecord>> due;
  for (const auto& timer : timers_) {
    if (timer->Active && (Any || timer->IntervalMs == IntervalMs)) due.push_back(timer);
  }
  int32_t ran = 0;
  for (const auto& timer : due) {
    // A handler run before may have stopped this one.
    if (!timer->Active) continue;
    // Active stays set, so the timer fires again on the next call unless it is stopped.
    ++timer->Fired;
    ++ran;
    // Runs a copy, since a handler that calls Start on its own timer replaces OnTimer while it is
    // executing.
    std::function<void()> handler = timer->OnTimer;
    handler();
  }
  return ran;
}

int32_t TManualTimerSource::FireActive() {
  return Fire(true, 0);
}

int32_t TManualTimerSource::FireInterval(int32_t IntervalMs) {
  return Fire(false, IntervalMs);
}

int32_t TManualTimerSource::ActiveCount() const {
  int32_t count = 0;
  for (const auto& timer : timers_) count += timer->Active ? 1 : 0;
  return count;
}

int32_t TManualTimerSource::ActiveCount(int32_t IntervalMs) const {
  int32_t count = 0;
  for (const auto& timer : timers_) {
    count += timer->Active && timer->IntervalMs == IntervalMs ? 1 : 0;
  }
  return count;
}

}  // namespace testing_support
