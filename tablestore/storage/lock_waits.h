// The waits between two tries of a lock (the table store's lock-file locks and record locks),
// and the one switch that cuts every such wait short.
//
// A lock that another session holds is tried again up to its retry count, a wait apart: with the
// defaults a transaction lock is waited for a minute and more. A database server that shuts down
// cancels the waits, so that the connection threads waiting for a lock (one a dead session holds,
// say) give up at once, as after their last retry, and the server can stop; it resumes them when
// its threads have ended.
//
// Threads: any thread may wait, cancel or resume; the state is process-wide.
#pragma once

#include <cstdint>

namespace tablestore {

class TLockWaits {
 public:
  // Waits Milliseconds before the next try of a lock; false, at once, while waits are cancelled:
  // the lock is then given up.
  static bool Wait(uint32_t Milliseconds);
  // Wakes every waiting thread and makes every later wait give up, until Resume.
  static void Cancel();
  static void Resume();
  // The threads waiting now (for tests, which wait for a lock wait to begin).
  static int32_t Waiting();
};

}  // namespace tablestore
