/*
 * Checks how threads start, end, report errors and delete themselves, how calls are handed to the
 * main thread, and how the lock, the event and the random numbers behave. The thread tests give a
 * lambda to TLambdaThread and read what it recorded after a wait has put the two threads in order.
 * Synchronized calls are run by the main thread while it waits in WaitFor or pumps with
 * CheckSynchronize, unless direct mode is on. Direct mode and the wake callback outlast a single
 * thread object, so the tests that set them also put them back.
 */
#include "platform/rtl/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/exceptions.h"

namespace {

// A thread whose Execute is a lambda given by the test.
class TLambdaThread : public TThread {
 public:
  explicit TLambdaThread(std::function<void(TLambdaThread&)> Body) : body_(std::move(Body)) {}
  // The body of a destructor runs before the members and the base class are destroyed, so the
  // signal marks the start of the deletion, not its end.
  ~TLambdaThread() override {
    if (freed != nullptr) freed->SetEvent();
  }
  using TThread::SetReturnValue;
  using TThread::Synchronize;
  // Not owned and null unless a test sets it; the event must outlive the thread object.
  TEvent* freed = nullptr;

 protected:
  void Execute() override { body_(*this); }

 private:
  std::function<void(TLambdaThread&)> body_;
};

}  // namespace

TEST(TThreadTest, RunsOnlyAfterStartAndGivesItsReturnValue) {
  std::atomic<bool> ran{false};
  TLambdaThread thread([&](TLambdaThread& Self) {
    ran = true;
    Self.SetReturnValue(42);
  });
  EXPECT_TRUE(thread.Suspended());
  EXPECT_FALSE(ran);
  // A thread that was never started would never finish, so the wait raises instead of hanging.
  EXPECT_THROW(thread.WaitFor(), EThread);
  thread.Start();
  EXPECT_EQ(thread.WaitFor(), 42u);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(thread.Finished());
  EXPECT_FALSE(thread.Suspended());
}

TEST(TThreadTest, ExecuteKnowsItsOwnThread) {
  // Plain variables are enough, because the main thread reads them only after WaitFor has
  // returned.
  bool own_id = false;
  std::string self_wait;
  TLambdaThread thread([&](TLambdaThread& Self) {
    own_id = Self.ThreadID() == std::this_thread::get_id();
    try {
      // Such a wait could never end. The error is caught inside the lambda, since leaving Execute
      // would turn it into the thread's fatal exception.
      Self.WaitFor();
    } catch (const EThread& e) {
      self_wait = e.Message();
    }
  });
  thread.Start();
  thread.WaitFor();
  EXPECT_TRUE(own_id);
  EXPECT_EQ(self_wait, "A thread cannot wait for itself");
}

TEST(TThreadTest, TerminateIsSeenByExecute) {
  TEvent started;
  TLambdaThread thread([&](TLambdaThread& Self) {
    started.SetEvent();
    // Nothing sets this event; its timed wait is a short pause between two looks at the flag.
    TEvent never;
    while (!Self.Terminated()) never.WaitFor(1);
  });
  thread.Resume();
  // Makes sure that Execute has begun, so Terminate meets a running thread and not one still
  // starting.
  ASSERT_EQ(started.WaitFor(INFINITE), wrSignaled);
  thread.Terminate();
  thread.WaitFor();
  EXPECT_TRUE(thread.Terminated());
}

TEST(TThreadTest, ExceptionOfExecuteIsKept) {
  TLambdaThread thread([](TLambdaThread&) { throw EConvertError("bad value"); });
  thread.Start();
  // The wait itself returns normally; the exception stays with the thread object and keeps its
  // type for whoever rethrows it.
  thread.WaitFor();
  ASSERT_TRUE(thread.FatalException());
  EXPECT_THROW(std::rethrow_exception(thread.FatalException()), EConvertError);
}

TEST(TThreadTest, FreeOnTerminateDeletesTheObjectOnItsThread) {
  TEvent freed;
  auto* thread = new TLambdaThread([](TLambdaThread&) {});
  thread->freed = &freed;
  thread->SetFreeOnTerminate(true);
  EXPECT_THROW(thread->WaitFor(), EThread);
  // From here the thread may delete the object at any moment, so the test leaves the pointer alone
  // and learns of the deletion through the event.
  thread->Start();
  EXPECT_EQ(freed.WaitFor(INFINITE), wrSignaled);
}

TEST(TThreadTest, DeletingARunningThreadTerminatesAndWaits) {
  TEvent started;
  auto* thread = new TLambdaThread([&](TLambdaThread& Self) {
    started.SetEvent();
    TEvent never;
    while (!Self.Terminated()) never.WaitFor(1);
  });
  thread->Start();
  ASSERT_EQ(started.WaitFor(INFINITE), wrSignaled);
  delete thread;  // must not hang nor leave the thread running on a freed object
}

TEST(SynchronizeTest, RunsOnTheMainThreadWhileItWaits) {
  std::thread::id ran_on;
  TLambdaThread thread(
      [&](TLambdaThread& Self) { Self.Synchronize([&] { ran_on = std::this_thread::get_id(); }); });
  thread.Start();
  thread.WaitFor();  // pumps the queue on the main thread
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_EQ(ran_on, MainThreadID());
}

TEST(SynchronizeTest, MainLoopPumpsWithCheckSynchronizeAndErrorsReachTheCaller) {
  // Atomic because the callback may run on the worker thread. Two synchronized calls must give two
  // wakes, even though one of them raises.
  std::atomic<int> wakes{0};
  SetWakeMainThread([&] { ++wakes; });
  std::vector<int> order;
  std::string caught;
  TLambdaThread thread([&](TLambdaThread& Self) {
    Self.Synchronize([&] { order.push_back(1); });
    try {
      // The exception is thrown on the main thread but comes out of Synchronize on the worker, so
      // the main loop never sees it.
      Self.Synchronize([] { throw EConvertError("refused"); });
    } catch (const EConvertError& e) {
      caught = e.Message();
    }
  });
  thread.Start();
  int ran = 0;
  // Counts only the passes that ran something. The worker makes its second call after the first
  // has returned, so the two cannot share a pass.
  while (ran < 2) {
    if (CheckSynchronize(INFINITE)) ++ran;
  }
  thread.WaitFor();
  // The callback refers to a local variable of this test and must be gone before the test returns.
  SetWakeMainThread(nullptr);
  EXPECT_EQ(order, (std::vector<int>{1}));
  EXPECT_EQ(caught, "refused");
  EXPECT_EQ(wakes, 2);
  EXPECT_FALSE(CheckSynchronize(0));
}

TEST(SynchronizeTest, DirectModeRunsOnTheCallingThread) {
  SetSynchronizeDirect(true);
  std::thread::id ran_on;
  std::thread::id thread_id;
  TLambdaThread thread([&](TLambdaThread& Self) {
    thread_id = std::this_thread::get_id();
    Self.Synchronize([&] { ran_on = std::this_thread::get_id(); });
  });
  thread.Start();
  // The wait is moved to a helper thread because WaitFor on the main thread pumps, which would
  // hide a call that had been queued by mistake.
  TEvent done;
  // Wait without pumping: in direct mode nothing needs the main thread.
  std::thread waiter([&] {
    thread.WaitFor();
    done.SetEvent();
  });
  EXPECT_EQ(done.WaitFor(INFINITE), wrSignaled);
  waiter.join();
  SetSynchronizeDirect(false);
  EXPECT_EQ(ran_on, thread_id);
}

TEST(SynchronizeTest, CheckSynchronizeBelongsToTheMainThread) {
  std::atomic<bool> raised{false};
  std::thread other([&] {
    // An exception leaving the function of a std::thread ends the process, so it is caught here
    // and carried out as a flag.
    try {
      CheckSynchronize(0);
    } catch (const EThread&) {
      raised = true;
    }
  });
  other.join();
  EXPECT_TRUE(raised);
}

TEST(TCriticalSectionTest, OwnerMayEnterAgainOthersWaitForTheLastLeave) {
  TCriticalSection section;
  section.Enter();
  section.Enter();  // re-entry on the same thread must not deadlock
  // Probes from a new thread, since the owner could always enter again. A lock that it gets is
  // left at once, so a probe changes nothing.
  auto other_gets_in = [&] {
    bool got = false;
    std::thread t([&] {
      got = section.TryEnter();
      if (got) section.Leave();
    });
    t.join();
    return got;
  };
  // Two enters need two leaves: other threads are kept out at depth 2 and at depth 1, and get in
  // at 0.
  EXPECT_FALSE(other_gets_in());
  section.Leave();
  EXPECT_FALSE(other_gets_in());
  section.Leave();
  EXPECT_TRUE(other_gets_in());
}

TEST(TEventTest, ManualResetWaits) {
  TEvent event;
  EXPECT_EQ(event.WaitFor(0), wrTimeout);
  EXPECT_EQ(event.WaitFor(5), wrTimeout);
  event.SetEvent();
  EXPECT_EQ(event.WaitFor(0), wrSignaled);
  EXPECT_EQ(event.WaitFor(INFINITE), wrSignaled);  // stays set for every waiter
  event.ResetEvent();
  EXPECT_EQ(event.WaitFor(1), wrTimeout);
  EXPECT_EQ(TEvent(true).WaitFor(0), wrSignaled);

  // The event was reset above, so this wait can end only through the other thread.
  std::thread setter([&] { event.SetEvent(); });
  EXPECT_EQ(event.WaitFor(INFINITE), wrSignaled);
  setter.join();
}

// A waiter frees the event the moment its wait succeeds, while the setting thread may still be
// inside SetEvent; any touch of the freed event by SetEvent is a use after free, which the
// sanitized and the thread-sanitized runs report. Many rounds vary which side gets there first.
TEST(TEventTest, WaiterMayFreeTheEventAsSoonAsItsWaitReturns) {
  for (int round = 0; round < 1000; ++round) {
    auto* event = new TEvent;
    std::thread setter([event] { event->SetEvent(); });
    const TWaitResult result = event->WaitFor(INFINITE);
    if (result != wrSignaled) setter.join();  // a failed wait must not free it under the setter
    // Deleting before the join is deliberate: joining first would let SetEvent finish and remove
    // the overlap that is being tested.
    delete event;
    if (setter.joinable()) setter.join();
    ASSERT_EQ(result, wrSignaled) << "round " << round;
  }
}

TEST(RandomTest, SeedRepeatsTheSequenceAndRangesHold) {
  SetRandSeed(12345);
  std::vector<int32_t> first;
  for (int i = 0; i < 20; ++i) first.push_back(Random(1000));
  SetRandSeed(12345);
  std::vector<int32_t> second;
  for (int i = 0; i < 20; ++i) second.push_back(Random(1000));
  EXPECT_EQ(first, second);
  // Equal sequences alone would also come from a generator stuck on one value; more than ten
  // different numbers out of twenty rule that out.
  EXPECT_GT(std::set<int32_t>(first.begin(), first.end()).size(), 10u);

  std::set<int32_t> seen;
  // With 200 draws from 0, 1 and 2, each value is all but certain to turn up.
  for (int i = 0; i < 200; ++i) {
    int32_t r = Random(3);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 3);
    seen.insert(r);
    double d = Random();
    ASSERT_GE(d, 0.0);
    ASSERT_LT(d, 1.0);
  }
  EXPECT_EQ(seen.size(), 3u);
  // A range of zero or less holds no number to draw, so the answer is 0 and not an error.
  EXPECT_EQ(Random(0), 0);
  EXPECT_EQ(Random(-5), 0);
}
