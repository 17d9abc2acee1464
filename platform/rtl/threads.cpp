#include "platform/rtl/threads.h"

#include <chrono>
#include <deque>
#include <system_error>

#include "platform/rtl/exceptions.h"

namespace {

// One method waiting for the main thread.
struct SyncRequest {
  const std::function<void()>* method;
  std::exception_ptr error;
  bool done = false;
};

// The queue of Synchronize requests and everything that guards it. Finishing threads also
// signal it, so that a main thread in WaitFor wakes for either event.
struct SyncState {
  std::mutex lock;
  std::condition_variable signal;
  std::condition_variable done_signal;
  std::deque<SyncRequest*> queue;
  std::function<void()> wake;
  bool direct = false;
  std::recursive_mutex direct_lock;
};

SyncState& Sync() {
  static SyncState state;
  return state;
}

std::atomic<std::thread::id>& MainThreadSlot() {
  static std::atomic<std::thread::id> id{std::this_thread::get_id()};
  return id;
}

// Fixes the main thread during static initialisation, which runs on the process's first thread.
[[maybe_unused]] const bool g_main_thread_fixed = (MainThreadSlot().load(), true);

bool OnMainThread() {
  return std::this_thread::get_id() == MainThreadSlot().load();
}

void RunRequests(std::deque<SyncRequest*> Requests) {
  SyncState& sync = Sync();
  for (SyncRequest* request : Requests) {
    std::exception_ptr error;
    try {
      (*request->method)();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard<std::mutex> guard(sync.lock);
    request->error = error;
    request->done = true;
  }
  sync.done_signal.notify_all();
}

}  // namespace

std::thread::id MainThreadID() {
  return MainThreadSlot().load();
}

void SetMainThreadID(std::thread::id Id) {
  MainThreadSlot().store(Id);
}

void SetWakeMainThread(std::function<void()> Wake) {
  std::lock_guard<std::mutex> guard(Sync().lock);
  Sync().wake = std::move(Wake);
}

void SetSynchronizeDirect(bool Direct) {
  std::lock_guard<std::mutex> guard(Sync().lock);
  Sync().direct = Direct;
}

bool CheckSynchronize(uint32_t Timeout) {
  if (!OnMainThread()) throw EThread("CheckSynchronize called on a thread other than the main one");
  SyncState& sync = Sync();
  std::deque<SyncRequest*> requests;
  {
    std::unique_lock<std::mutex> guard(sync.lock);
    auto queued = [&] { return !sync.queue.empty(); };
    if (Timeout == INFINITE) {
      sync.signal.wait(guard, queued);
    } else if (Timeout > 0) {
      sync.signal.wait_for(guard, std::chrono::milliseconds(Timeout), queued);
    }
    requests.swap(sync.queue);
  }
  if (requests.empty()) return false;
  RunRequests(std::move(requests));
  return true;
}

// ---------------------------------------------------------------------------------------------
// TThread

TThread::TThread() = default;

TThread::~TThread() {
  if (started_ && std::this_thread::get_id() != threadId_) {
    Terminate();
    if (thread_.joinable()) {
      WaitUntilFinished();
      thread_.join();
    }
  } else if (thread_.joinable()) {
    // Freed by its own thread at the end of Run (FreeOnTerminate).
    thread_.detach();
  }
}

void TThread::Start() {
  std::lock_guard<std::mutex> guard(finishLock_);
  if (started_) return;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error& e) {
    throw EThread(std::string("Thread creation error: ") + e.what());
  }
  threadId_ = thread_.get_id();
  started_ = true;
}

void TThread::Run() {
  // Start holds the lock until the thread's id is recorded: Execute may ask for it (ThreadID,
  // the self-wait check of WaitFor).
  { std::lock_guard<std::mutex> guard(finishLock_); }
  try {
    Execute();
  } catch (...) {
    fatalException_ = std::current_exception();
  }
  bool free_self = freeOnTerminate_;
  {
    // Taking the lock also waits for Start to finish with this object. A waiter may free the
    // object as soon as the lock is released, so nothing below touches it (but the final delete).
    std::lock_guard<std::mutex> guard(finishLock_);
    finished_ = true;
    finishSignal_.notify_all();
  }
  { std::lock_guard<std::mutex> guard(Sync().lock); }
  Sync().signal.notify_all();
  if (free_self) delete this;
}

uint32_t TThread::WaitFor() {
  if (freeOnTerminate_ && std::this_thread::get_id() != threadId_) {
    throw EThread("Cannot wait for a thread that frees itself when it ends");
  }
  if (!started_) throw EThread("Cannot wait for a thread that was not started");
  if (std::this_thread::get_id() == threadId_) throw EThread("A thread cannot wait for itself");
  WaitUntilFinished();
  return returnValue_;
}

void TThread::WaitUntilFinished() {
  if (OnMainThread()) {
    SyncState& sync = Sync();
    while (!finished_) {
      std::deque<SyncRequest*> requests;
      {
        std::unique_lock<std::mutex> guard(sync.lock);
        sync.signal.wait(guard, [&] { return finished_ || !sync.queue.empty(); });
        requests.swap(sync.queue);
      }
      if (!requests.empty()) RunRequests(std::move(requests));
    }
    // Run may still hold the lock it set the flag under; the object must outlive that.
    std::lock_guard<std::mutex> guard(finishLock_);
  } else {
    std::unique_lock<std::mutex> guard(finishLock_);
    finishSignal_.wait(guard, [&] { return finished_.load(); });
  }
}

void TThread::Synchronize(TThread*, const std::function<void()>& Method) {
  SyncState& sync = Sync();
  bool direct;
  {
    std::lock_guard<std::mutex> guard(sync.lock);
    direct = sync.direct;
  }
  if (direct) {
    std::lock_guard<std::recursive_mutex> guard(sync.direct_lock);
    Method();
    return;
  }
  if (OnMainThread()) {
    Method();
    return;
  }
  SyncRequest request{&Method, nullptr, false};
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> guard(sync.lock);
    sync.queue.push_back(&request);
    wake = sync.wake;
  }
  sync.signal.notify_all();
  if (wake) wake();
  {
    std::unique_lock<std::mutex> guard(sync.lock);
    sync.done_signal.wait(guard, [&] { return request.done; });
  }
  if (request.error) std::rethrow_exception(request.error);
}

// ---------------------------------------------------------------------------------------------
// TEvent

void TEvent::SetEvent() {
  // The waiters are woken while the lock is held: a waiter returns only after taking the lock,
  // so once it sees the flag this call is done with the event, which it may then free.
  std::lock_guard<std::mutex> guard(lock_);
  signalled_ = true;
  signal_.notify_all();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> guard(lock_);
  signalled_ = false;
}

TWaitResult TEvent::WaitFor(uint32_t Timeout) {
  try {
    std::unique_lock<std::mutex> guard(lock_);
    auto set = [&] { return signalled_; };
    if (Timeout == INFINITE) {
      signal_.wait(guard, set);
      return wrSignaled;
    }
    return signal_.wait_for(guard, std::chrono::milliseconds(Timeout), set) ? wrSignaled
                                                                            : wrTimeout;
  } catch (const std::system_error&) {
    return wrError;
  }
}

// ---------------------------------------------------------------------------------------------
// Time and random numbers

void Sleep(uint32_t Milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

uint32_t GetTickCount() {
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

namespace {

struct RandomState {
  std::mutex lock;
  uint32_t seed = 0;
};

uint32_t ClockSeed() {
  auto now = std::chrono::system_clock::now().time_since_epoch().count() ^
             std::chrono::steady_clock::now().time_since_epoch().count();
  auto mixed = static_cast<uint64_t>(now);
  return static_cast<uint32_t>(mixed ^ (mixed >> 32));
}

struct SeededRandomState : RandomState {
  SeededRandomState() { seed = ClockSeed(); }
};

RandomState& Rng() {
  static SeededRandomState state;
  return state;
}

// Advances the generator (a full-period 32-bit linear congruential step) and returns the state.
uint32_t NextRandom() {
  RandomState& rng = Rng();
  std::lock_guard<std::mutex> guard(rng.lock);
  rng.seed = rng.seed * 1664525u + 1013904223u;
  return rng.seed;
}

}  // namespace

double Random() {
  return NextRandom() / 4294967296.0;
}

int32_t Random(int32_t Range) {
  if (Range <= 0) return 0;
  // The high bits of a linear congruential state are the random ones: scale, don't reduce.
  return static_cast<int32_t>((static_cast<uint64_t>(NextRandom()) * Range) >> 32);
}

uint32_t RandSeed() {
  RandomState& rng = Rng();
  std::lock_guard<std::mutex> guard(rng.lock);
  return rng.seed;
}

void SetRandSeed(uint32_t Seed) {
  RandomState& rng = Rng();
  std::lock_guard<std::mutex> guard(rng.lock);
  rng.seed = Seed;
}

void Randomize() {
  SetRandSeed(ClockSeed());
}
