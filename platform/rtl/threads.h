// Threads and the synchronisation the runtime offers: TThread with Synchronize onto the main
// thread, a re-entrant critical section, a manual-reset event, Sleep, the tick count, and the
// process-wide random generator.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

// A time-out that never ends.
constexpr uint32_t INFINITE = 0xFFFFFFFF;

// A thread object. It is always created suspended: C++ cannot run Execute before the derived
// object is complete, so Start (or Resume) runs it. Execute runs on the new thread; an
// exception escaping it ends the thread and is kept in FatalException.
//
// Terminate only sets the Terminated flag, which Execute polls. WaitFor blocks until Execute
// has returned and gives ReturnValue; called on the main thread it keeps running the methods
// other threads Synchronize meanwhile, so the two cannot deadlock. With FreeOnTerminate set,
// the object deletes itself on its own thread when Execute returns; it must then not be waited
// for (EThread) nor touched after Start. Deleting a running thread object terminates it and
// waits for it; a derived class whose Execute uses its own members must do that (Terminate,
// WaitFor) in its own destructor, before those members go.
class TThread {
 public:
  TThread();
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Runs Execute on a new thread; a second call does nothing. Failure to create the thread
  // raises EThread "Thread creation error: %s".
  void Start();
  void Resume() { Start(); }
  void Terminate() { terminated_ = true; }
  uint32_t WaitFor();

  bool Terminated() const { return terminated_; }
  bool Suspended() const { return !started_; }
  bool Finished() const { return finished_; }
  bool FreeOnTerminate() const { return freeOnTerminate_; }
  void SetFreeOnTerminate(bool Value) { freeOnTerminate_ = Value; }
  uint32_t ReturnValue() const { return returnValue_; }
  std::exception_ptr FatalException() const { return fatalException_; }
  std::thread::id ThreadID() const { return threadId_; }

  // Runs Method on the main thread and waits for it: at once when called on the main thread
  // (or in direct mode, see SetSynchronizeDirect), else through the queue the main thread
  // empties with CheckSynchronize. An exception of Method is raised again in the caller.
  static void Synchronize(TThread* AThread, const std::function<void()>& Method);

 protected:
  virtual void Execute() = 0;
  void Synchronize(const std::function<void()>& Method) { Synchronize(this, Method); }
  void SetReturnValue(uint32_t Value) { returnValue_ = Value; }

 private:
  void Run();
  void WaitUntilFinished();

  std::thread thread_;
  std::thread::id threadId_;
  std::atomic<bool> started_{false};
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> freeOnTerminate_{false};
  std::atomic<uint32_t> returnValue_{0};
  std::exception_ptr fatalException_;
  std::mutex finishLock_;
  std::condition_variable finishSignal_;
};

// The thread that runs the main loop: the one that started the process, unless set.
std::thread::id MainThreadID();
void SetMainThreadID(std::thread::id Id);

// Runs the methods other threads have queued with Synchronize, waiting up to Timeout
// milliseconds for the first one when none is queued. True when at least one ran. Must be
// called on the main thread (EThread otherwise).
bool CheckSynchronize(uint32_t Timeout = 0);

// Called (on the queuing thread) whenever a method is queued for the main thread, so that a
// main loop that sleeps in its own event wait can wake and call CheckSynchronize.
void SetWakeMainThread(std::function<void()> Wake);

// Direct mode, for a program without a main loop: Synchronize runs the method at once on the
// calling thread, one method at a time across the process.
void SetSynchronizeDirect(bool Direct);

// A critical section that the thread holding it may enter again; each Enter needs a Leave.
class TCriticalSection {
 public:
  void Enter() { lock_.lock(); }
  void Leave() { lock_.unlock(); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }
  bool TryEnter() { return lock_.try_lock(); }

 private:
  std::recursive_mutex lock_;
};

// Holds a critical section from its construction to its destruction, also when the block it
// guards raises.
class TSectionGuard {
 public:
  explicit TSectionGuard(TCriticalSection& Section) : section_(Section) { section_.Enter(); }
  ~TSectionGuard() { section_.Leave(); }
  TSectionGuard(const TSectionGuard&) = delete;
  TSectionGuard& operator=(const TSectionGuard&) = delete;

 private:
  TCriticalSection& section_;
};

enum TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

// A manual-reset event: once set it stays set, releasing every waiter, until ResetEvent.
// Thread-safe. SetEvent is done with the event by the time a wait on it returns wrSignaled, so
// the waiter may free the event at once.
class TEvent {
 public:
  explicit TEvent(bool InitialState = false) : signalled_(InitialState) {}

  void SetEvent();
  void ResetEvent();
  // Waits until the event is set or Timeout milliseconds (INFINITE: no limit) have passed:
  // wrSignaled, wrTimeout, or wrError when the wait itself failed.
  TWaitResult WaitFor(uint32_t Timeout);

 private:
  std::mutex lock_;
  std::condition_variable signal_;
  bool signalled_;
};

// Suspends the calling thread for the given milliseconds.
void Sleep(uint32_t Milliseconds);

// Milliseconds from a fixed point of a monotonic clock, wrapping at 2^32.
uint32_t GetTickCount();

// The process-wide random generator, seeded from the clock at start-up; every call is
// serialised by one lock, so threads may share it. Setting the seed repeats a sequence.
double Random();                // in [0, 1)
int32_t Random(int32_t Range);  // in [0, Range); 0 when Range <= 0
uint32_t RandSeed();
void SetRandSeed(uint32_t Seed);
void Randomize();  // seeds from the clock
