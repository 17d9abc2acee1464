// The timers and tick waits the device layers run on, injected so that tests fire and count
// them instead of waiting.
//
// A timer calls its handler on the user-interface thread's event loop: the desktop build
// provides one over its toolkit's timers, tests the manual source of testing/manual_timers.h.
// A tick wait blocks the calling thread without handling events, as the telephone line's
// hang-up does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

// One clock tick of the system's timer, in milliseconds.
constexpr int32_t kTickMs = 55;

// A repeating timer. Owned by whoever created it; destroying it stops it. Not thread-safe:
// the user-interface thread starts, stops and runs it.
class IUiTimer {
 public:
  virtual ~IUiTimer() = default;
  // Starts the timer, or restarts it with the new interval and handler: OnTimer runs every
  // IntervalMs milliseconds until Stop. The handler may stop or restart its own timer.
  virtual void Start(int32_t IntervalMs, std::function<void()> OnTimer) = 0;
  virtual void Stop() = 0;
  virtual bool Active() const = 0;
};

// Where a device layer takes its timers and tick waits from. Outlives the objects it serves.
class ITimerSource {
 public:
  virtual ~ITimerSource() = default;
  virtual std::unique_ptr<IUiTimer> NewTimer() = 0;
  // Blocks for Ticks clock ticks (kTickMs each) without handling events.
  virtual void WaitTicks(int32_t Ticks) = 0;
};

// Sleeps Ticks clock ticks; what a real timer source's WaitTicks does. Negative counts as 0.
void SleepTicks(int32_t Ticks);
