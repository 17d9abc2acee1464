// A timer source for tests: its timers run only when the test fires them, and tick waits are
// counted instead of slept, so a test drives time itself and never waits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/devices/ui_timers.h"

namespace testing_support {

// Keeps track of every timer it made (a timer destroyed before the source leaves its record
// behind, inactive). Single-threaded, as the user-interface thread it stands in for.
class TManualTimerSource : public ITimerSource {
 public:
  // What the source knows of one timer.
  struct TRecord {
    bool Active = false;
    int32_t IntervalMs = 0;
    int32_t Starts = 0;
    int32_t Fired = 0;
    std::function<void()> OnTimer;
  };

  std::unique_ptr<IUiTimer> NewTimer() override;
  void WaitTicks(int32_t Ticks) override;

  // Runs every timer that is active now, once each, in the order they were made; returns how
  // many ran. A timer that a handler starts meanwhile waits for the next call.
  int32_t FireActive();
  // Runs the active timers with this interval once each; returns how many ran.
  int32_t FireInterval(int32_t IntervalMs);
  // How many timers are active, in all or with this interval.
  int32_t ActiveCount() const;
  int32_t ActiveCount(int32_t IntervalMs) const;

  // The ticks waited in all, and the waits one by one.
  int32_t TicksWaited = 0;
  std::vector<int32_t> Waits;
  const std::vector<std::shared_ptr<TRecord>>& Timers() const { return timers_; }

 private:
  int32_t Fire(bool Any, int32_t IntervalMs);
  std::vector<std::shared_ptr<TRecord>> timers_;
};

}  // namespace testing_support
