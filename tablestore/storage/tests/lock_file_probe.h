// Tells whether any lock region of a database's lock file is held, by taking the whole span of
// its regions once, without retries, and giving it back. The tests of the lock file and the
// two-process helper share it; no test framework here.
#pragma once

#include <cstdint>

#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_file.h"

namespace tablestore::testing_support {

// True when nobody (this process through the file object, or another process) holds a byte
// anywhere from the lowest table region up to the list's own lock. The file must be open.
inline bool LockRegionsFree(TEngineFile& LockFile) {
  const TEngineLimits& limits = DataEngine()->Limits();
  const int64_t first = limits.TableWriteLockBase - limits.AllSlotsWriteAreaSize;
  const int64_t length = limits.TableLockTop - first;
  if (!LockFile.LockRegion(true, first, length)) return false;
  return LockFile.LockRegion(false, first, length);
}

}  // namespace tablestore::testing_support
