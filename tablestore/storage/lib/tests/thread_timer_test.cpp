/*
 * Exercises the timer through real threads at a 1 ms interval, with no fake clock. Each test sets
 * interval, handler and enabled flag, then blocks on a TickCounter until enough handler calls have
 * come from the timer's thread. The tests cover the conditions for running, stopping and
 * destroying from outside, replacing the handler, and handlers that disable, change or free their
 * own timer or throw. Handlers run on another thread, so what they share with the test is atomic
 * or guarded by a mutex.
 */
#include "tablestore/storage/lib/thread_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/rtl/exceptions.h"

namespace tablestore {
namespace {

// Counts handler calls and lets the test wait for a number of them (not a sleep: the wait ends
// as soon as the calls have come; the limit only keeps a broken timer from hanging the test).
class TickCounter {
 public:
  void Tick() {
    // Notifying under the lock means a woken waiter cannot return from WaitFor before notify_all
    // is done.
    std::lock_guard<std::mutex> guard(lock_);
    ++ticks_;
    changed_.notify_all();
  }
  bool WaitFor(int Ticks) {
    std::unique_lock<std::mutex> guard(lock_);
    // Ticks add up from construction and are never reset, so a count already reached returns true
    // at once.
    return changed_.wait_for(guard, std::chrono::seconds(20), [&] { return ticks_ >= Ticks; });
  }
  int Ticks() {
    std::lock_guard<std::mutex> guard(lock_);
    return ticks_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int ticks_ = 0;
};

TEST(ThreadTimerTest, DefaultsAndTheThreeConditions) {
  TThreadTimer timer;
  EXPECT_EQ(timer.Interval(), 1000u);
  EXPECT_FALSE(timer.Enabled());
  EXPECT_FALSE(timer.Running());

  TickCounter counter;
  timer.SetInterval(0);
  timer.SetEnabled(true);
  timer.SetOnTimer([&](TThreadTimer*) { counter.Tick(); });
  EXPECT_FALSE(timer.Running()) << "interval 0";
  timer.SetEnabled(false);
  timer.SetInterval(1);
  EXPECT_FALSE(timer.Running()) << "not enabled";
  timer.SetOnTimer(nullptr);
  // The handler had to go first: with interval 1 and a handler set, this call would start the
  // thread.
  timer.SetEnabled(true);
  EXPECT_FALSE(timer.Running()) << "no handler";
  timer.SetOnTimer([&](TThreadTimer* Sender) {
    EXPECT_EQ(Sender, &timer);
    counter.Tick();
  });
  EXPECT_TRUE(timer.Running());
  EXPECT_TRUE(counter.WaitFor(3));
}

TEST(ThreadTimerTest, NoCallAfterDisableOrDestroy) {
  std::atomic<bool> stopped{false};
  std::atomic<int> late{0};
  TickCounter counter;
  auto timer = std::make_unique<TThreadTimer>();
  timer->SetInterval(1);
  timer->SetOnTimer([&](TThreadTimer*) {
    if (stopped) ++late;
    counter.Tick();
  });
  timer->SetEnabled(true);
  ASSERT_TRUE(counter.WaitFor(2));
  timer->SetEnabled(false);
  // Set only after SetEnabled has joined the thread, so a call that was still in progress is not
  // counted as late.
  stopped = true;
  EXPECT_FALSE(timer->Running());
  const int ticks = counter.Ticks();

  timer->SetEnabled(true);
  stopped = false;
  ASSERT_TRUE(counter.WaitFor(ticks + 2));
  timer.reset();
  stopped = true;

  // Give a wrongly surviving thread time to call: another timer ticks a few times meanwhile.
  TickCounter other;
  TThreadTimer witness;
  witness.SetInterval(1);
  witness.SetOnTimer([&](TThreadTimer*) { other.Tick(); });
  witness.SetEnabled(true);
  ASSERT_TRUE(other.WaitFor(5));
  EXPECT_EQ(late, 0);
}

TEST(ThreadTimerTest, SettingTheSameValueKeepsTheThreadAndAHandlerChangeRestartsIt) {
  TickCounter counter;
  TThreadTimer timer;
  timer.SetInterval(1);
  timer.SetOnTimer([&](TThreadTimer*) { counter.Tick(); });
  timer.SetEnabled(true);
  ASSERT_TRUE(counter.WaitFor(1));
  // Both setters return early on an equal value and never reach Update, so the thread stays.
  timer.SetEnabled(true);
  timer.SetInterval(1);
  EXPECT_TRUE(timer.Running());
  TickCounter second;
  timer.SetOnTimer([&](TThreadTimer*) { second.Tick(); });
  // SetOnTimer has joined the old thread by now, so this count is final.
  const int before = counter.Ticks();
  ASSERT_TRUE(second.WaitFor(2));
  EXPECT_EQ(counter.Ticks(), before) << "the old handler is not called after the change";
}

TEST(ThreadTimerTest, SurvivesAHandlerThatDisablesItsTimer) {
  TickCounter counter;
  TThreadTimer timer;
  timer.SetInterval(1);
  timer.SetOnTimer([&](TThreadTimer* Sender) {
    // Runs on the timer's own thread, which cannot join itself: Update parks it in retired_.
    // Disabling before Tick makes Running false once the wait below ends.
    Sender->SetEnabled(false);
    counter.Tick();
  });
  timer.SetEnabled(true);
  ASSERT_TRUE(counter.WaitFor(1));
  EXPECT_FALSE(timer.Running());
  // Enabled again from here, it ticks again (and the stopped thread is waited for).
  timer.SetEnabled(true);
  ASSERT_TRUE(counter.WaitFor(2));
}

TEST(ThreadTimerTest, SurvivesAHandlerThatChangesItsIntervalOrFreesItsTimer) {
  TickCounter counter;
  TThreadTimer timer;
  timer.SetInterval(1);
  timer.SetOnTimer([&](TThreadTimer* Sender) {
    // Alternates 1, 2, 1, since an equal value would be ignored. Each call thus replaces its own
    // thread, and four ticks need four threads.
    Sender->SetInterval(Sender->Interval() == 1 ? 2 : 1);
    counter.Tick();
  });
  timer.SetEnabled(true);
  ASSERT_TRUE(counter.WaitFor(4));

  // The counter is shared: the freeing thread may still be leaving Tick when the test ends.
  auto freed = std::make_shared<TickCounter>();
  auto* owned = new TThreadTimer();
  owned->SetInterval(1);
  owned->SetOnTimer([freed](TThreadTimer* Sender) {
    // The captured counter outlives this delete because DoTimer calls a local copy of the handler.
    delete Sender;
    freed->Tick();
  });
  owned->SetEnabled(true);
  ASSERT_TRUE(freed->WaitFor(1));
}

TEST(ThreadTimerTest, AFailingHandlerIsReportedAndTheTimerGoesOn) {
  std::mutex lock;
  std::string reported;
  const auto previous = SetApplicationExceptionHandler([&](const std::exception& E) {
    std::lock_guard<std::mutex> guard(lock);
    reported = E.what();
  });
  TickCounter counter;
  {
    // The inner scope joins the timer's thread before the previous exception handler is put back.
    TThreadTimer timer;
    timer.SetInterval(1);
    timer.SetOnTimer([&](TThreadTimer*) {
      counter.Tick();
      // Only the first call throws, so reaching three ticks takes two more calls after the
      // failure.
      if (counter.Ticks() == 1) throw Exception("handler failed");
    });
    timer.SetEnabled(true);
    EXPECT_TRUE(counter.WaitFor(3));
  }
  SetApplicationExceptionHandler(previous);
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(reported, "handler failed");
}

}  // namespace
}  // namespace tablestore
