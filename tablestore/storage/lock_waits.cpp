/*
 * Lets threads sleep between lock tries on one shared condition variable, which a process-wide
 * flag can cut short. Cancel sets the flag and wakes the sleepers; until Resume clears it, Wait
 * returns false.
 */
#include "tablestore/storage/lock_waits.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tablestore {

namespace {

struct TLockWaitState {
  std::mutex Lock;
  std::condition_variable Signal;
  bool Cancelled = false;
  int32_t Waiting = 0;
};

TLockWaitState& State() {
  static TLockWaitState state;
  return state;
}

}  // namespace

bool TLockWaits::Wait(uint32_t Milliseconds) {
  TLockWaitState& state = State();
  std::unique_lock<std::mutex> guard(state.Lock);
  ++state.Waiting;
  // The predicate is tested before sleeping, so a flag already set returns at once, and a spurious
  // wake-up goes back to waiting for the time left.
  state.Signal.wait_for(guard, std::chrono::milliseconds(Milliseconds),
                        [&] { return state.Cancelled; });
  --state.Waiting;
  return !state.Cancelled;
}

void TLockWaits::Cancel() {
  TLockWaitState& state = State();
  {
    std::lock_guard<std::mutex> guard(state.Lock);
    state.Cancelled = true;
  }
  state.Signal.notify_all();
}

void TLockWaits::Resume() {
  TLockWaitState& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  state.Cancelled = false;
}

int32_t TLockWaits::Waiting() {
  TLockWaitState& state = State();
  std::lock_guard<std::mutex> guard(state.Lock);
  return state.Waiting;
}

}  // namespace tablestore
