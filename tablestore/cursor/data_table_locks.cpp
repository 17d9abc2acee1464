// TDataTable: record, table and semaphore locks in the data file, the table's read and write
// locks in the database's lock file, and the change detection they trigger.
#include <algorithm>
#include <limits>
#include <vector>

#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/database_journal.h"
#include "tablestore/cursor/quiet_step.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/lib/memory_utils.h"
#include "tablestore/storage/lock_waits.h"
#include "tablestore/storage/table_locks.h"

namespace tablestore {

namespace {

// Tries Lock, and after a failure up to Retries more times WaitTime milliseconds apart, calling
// BeforeRetry before each retry; true when one try succeeded. Gives up at once when the waits are
// cancelled (TLockWaits).
template <typename TLock, typename TBeforeRetry>
bool TryLock(uint8_t Retries, uint16_t WaitTime, TLock&& Lock, TBeforeRetry&& BeforeRetry) {
  for (int32_t failed = 0;; ++failed) {
    if (Lock()) return true;
    if (failed >= Retries || !TLockWaits::Wait(WaitTime)) return false;
    BeforeRetry();
  }
}

// A span of held records this short is searched record by record: the bitmap's search would go
// on past its end to the table's last (or first) record.
constexpr int32_t kShortSpan = 1024;

// Moves Record (from First - 1 on) to the next set record of the bitmap up to Last; false when
// none is left.
bool NextHeld(const TRecordsBitmap& Bitmap, int32_t& Record, int32_t First, int32_t Last) {
  if (Last - First < kShortSpan) {
    while (++Record <= Last) {
      if (Bitmap.IsSet(Record)) return true;
    }
    return false;
  }
  return Bitmap.FindNext(Record, 1) && Record <= Last;
}

// The set records of a bitmap, ascending.
std::vector<int32_t> SetRecords(const TRecordsBitmap& Bitmap) {
  std::vector<int32_t> records;
  for (int32_t record = 0; Bitmap.FindNext(record, 1);) records.push_back(record);
  return records;
}

}  // namespace

void TDataTable::SizeRecordBitmaps(int32_t Record) {
  const int32_t units = dataFile_->Opened() ? dataFile_->LastUnit() + 1 : 0;
  const int32_t needed = std::max(units, Record);
  // Never shrunk: a record held must stay in its set. Grown a step of records at a time, so
  // that a table growing by a record at each append resizes its sets only once a step.
  constexpr int32_t kStep = 4096;
  if (lockedRecords_.Size() < needed || deferredUnlocks_.Size() < needed ||
      unsharedLocks_.Size() < needed) {
    const int32_t size =
        needed > std::numeric_limits<int32_t>::max() - kStep ? needed : RoundUpTo(needed, kStep);
    if (lockedRecords_.Size() < size) lockedRecords_.SetSize(size);
    if (deferredUnlocks_.Size() < size) deferredUnlocks_.SetSize(size);
    if (unsharedLocks_.Size() < size) unsharedLocks_.SetSize(size);
  }
  if (Record < 1) return;
  heldFirst_ = heldLast_ == 0 ? Record : std::min(heldFirst_, Record);
  heldLast_ = std::max(heldLast_, Record);
}

std::vector<int32_t> TDataTable::HeldRecords(const TRecordsBitmap& Bitmap) const {
  std::vector<int32_t> records;
  if (heldLast_ == 0) return records;
  for (int32_t record = heldFirst_ - 1; NextHeld(Bitmap, record, heldFirst_, heldLast_);) {
    records.push_back(record);
  }
  return records;
}

void TDataTable::NarrowHeldSpan() {
  if (heldLast_ == 0) return;
  for (const TRecordsBitmap* held : {&lockedRecords_, &deferredUnlocks_, &unsharedLocks_}) {
    int32_t record = heldFirst_ - 1;
    if (NextHeld(*held, record, heldFirst_, heldLast_)) return;
  }
  heldFirst_ = 0;
  heldLast_ = 0;
}

// ---- Lock-file locks
// -------------------------------------------------------------------------------

bool TDataTable::HasLockFileLocks() const {
  return !IsRemote() && lockSlot_ != nullptr && !tableLocked_ && !tableUnlockDeferred_;
}

bool TDataTable::WritesTakeTransactionByte() const {
  return !inTransaction_ && !database_.HoldsAllTransactionLocks();
}

bool TDataTable::ReadLock() {
  if (!HasLockFileLocks()) return false;
  if (!lockSlot_->ReadLock()) return false;
  try {
    return CheckForChanges(TFreshLock::Read);
  } catch (...) {
    // Nothing is read after a failed check: the lock goes with it (a wait for a recovery may
    // have given it back already).
    Quietly([this] { lockSlot_->ReadUnlock(); });
    throw;
  }
}

void TDataTable::ReadUnlock() {
  if (HasLockFileLocks() && operations_ == 0) lockSlot_->ReadUnlock();
}

bool TDataTable::HoldsTransactionLock() const {
  return lockSlot_ != nullptr &&
         ((lockSlot_->Held() & kHeldTransaction) != 0 || database_.HoldsAllTransactionLocks());
}

bool TDataTable::WriteLock() {
  if (!HasLockFileLocks()) return false;
  if ((lockSlot_->Held() & kHeldWrite) != 0) return false;
  // What a dead process left is undone under the write lock, as outside a transaction.
  if (inTransaction_ && HoldsTransactionLock() && !database_.RecoveryDue()) return false;
  // Outside a transaction no record counts as out of others' reach until the table's end
  // under the write lock is known.
  if (!inTransaction_) transactionLastUnit_ = std::numeric_limits<int32_t>::max();
  EndReadLockForWrite();
  const bool tookTransaction = lockSlot_->WriteLock(WritesTakeTransactionByte());
  if (lockListener_) lockListener_(TTableLockCall::WriteLock, 0);
  bool changed = false;
  try {
    changed = CheckForChanges(TFreshLock::Write);
  } catch (...) {
    // Nothing is written after a failed check: what this call took goes with it (a wait for a
    // recovery may have given the write lock back already, and kept the transaction byte).
    Quietly([this] { lockSlot_->WriteUnlock(false); });
    if (tookTransaction) Quietly([this] { lockSlot_->TransUnlock(); });
    if (lockListener_) lockListener_(TTableLockCall::WriteUnlock, 0);
    throw;
  }
  if (!inTransaction_) transactionLastUnit_ = dataFile_->LastUnit();
  return changed;
}

void TDataTable::EndReadLockForWrite() {
  // A write inside an operation that holds the read lock ends that lock: the slot takes no
  // write lock over its own read lock, and the write lock keeps everyone else out meanwhile.
  // The operation goes on as after any change made through a cursor of this process.
  if ((lockSlot_->OwnHeld() & kHeldRead) != 0) lockSlot_->ReadUnlock();
}

void TDataTable::WriteUnlock() {
  if (!HasLockFileLocks() || (lockSlot_->Held() & kHeldWrite) == 0) return;
  // Records locked beyond the table's end while the write lock kept everyone out, and still
  // held, are locked in the data file before others can reach them.
  if (!inTransaction_) ShareHeldRecordLocks();
  lockSlot_->WriteUnlock(WritesTakeTransactionByte());
  if (lockListener_) lockListener_(TTableLockCall::WriteUnlock, 0);
}

bool TDataTable::WritersKeptOut() const {
  if (exclusive_ || tableLocked_ || tableUnlockDeferred_) return true;
  return lockSlot_ != nullptr && (lockSlot_->Held() != 0 || database_.HoldsAllTransactionLocks());
}

bool TDataTable::CheckForChanges(TFreshLock Fresh) {
  // Inside a transaction the transaction lock has kept other writers out since its start.
  const bool unverified = headersUnverified_ && !inTransaction_;
  if (!RefreshFromFiles() && !unverified && !database_.RecoveryDue()) return false;
  // A file changed under this table, or the headers were read unlocked: when a writer died
  // before its commit was whole, what it left is undone before anything is read. The headers
  // just read may be that writer's, and another process may have undone it already, putting
  // back the counters this table had before: they are taken again once the journals are done
  // with (compared, when they were read under this lock: the undo moved them from the dead
  // writer's values, and the lock keeps later commits out; a wait for a recovery, which gives the
  // fresh lock back meanwhile, reads the headers of every open table again once it is taken
  // again, but for those whose read locks enclosing operations kept).
  if (!inTransaction_) headersUnverified_ = true;
  database_.RecoverJournals(name_, Fresh);
  if (unverified) {
    // The definitions change only under an exclusive open, which this one's open kept out.
    DiscardBuffers({.RereadHeaders = true});
  } else {
    RefreshFromFiles();
  }
  headersUnverified_ = false;
  return true;
}

bool TDataTable::RefreshFromFiles() {
  if (!opened_ || IsRemote()) return false;
  // Inside a transaction the transaction lock has kept other writers out since its start, and
  // the headers in memory run ahead of the disk by the changes not yet committed: rereading
  // them would take those changes for another user's and drop them with the cache.
  if (inTransaction_) return false;
  const bool blob = blobFile_->Opened();
  if (indexFile_->RefreshHeader()) {
    indexFile_->ClearBuffers();
    dataFile_->RefreshHeader();
    dataFile_->ClearBuffers();
    if (blob && blobFile_->RefreshHeader()) blobFile_->ClearBuffers();
    return true;
  }
  if (dataFile_->RefreshHeader()) {
    dataFile_->ClearBuffers();
    if (blob && blobFile_->RefreshHeader()) blobFile_->ClearBuffers();
    return true;
  }
  if (blob && blobFile_->RefreshHeader()) {
    blobFile_->ClearBuffers();
    return true;
  }
  return false;
}

// ---- Record locks
// ------------------------------------------------------------------------------------

bool TDataTable::LockRecord(int32_t Record) {
  if (tableLocked_ || tableUnlockDeferred_) return false;
  if (Record <= 0) RaiseError(STORE_RECLOCKFAILED);
  SizeRecordBitmaps(Record);
  if (lockedRecords_.IsSet(Record)) RaiseError(STORE_RECLOCKFAILED);
  if (deferredUnlocks_.IsSet(Record) || IsRemote()) {
    // Still held since an unlock inside the transaction: it is this cursor's again.
    deferredUnlocks_.ClearBit(Record);
    lockedRecords_.SetBit(Record);
    if (lockListener_) lockListener_(TTableLockCall::LockRecord, Record);
    return false;
  }
  if (UnreachableByOthers(Record)) {
    lockedRecords_.SetBit(Record);
    unsharedLocks_.SetBit(Record);
    if (lockListener_) lockListener_(TTableLockCall::LockRecord, Record);
    return false;
  }
  const bool strict = Session().GetStrictChangeDetection();
  // A read lock held before this call while a cursor's operation on the table is under way is
  // that operation's to give back: the record's holder may have to wait for it. One held with
  // no operation under way is left over from an earlier lock of a record, kept by nobody.
  const bool enclosed =
      operations_ > 0 && lockSlot_ != nullptr && (lockSlot_->Held() & kHeldRead) != 0;
  bool changed = strict ? false : ReadLock();
  const bool locked = TryLock(
      Session().GetLockRetryCount(), Session().GetLockWaitTime(),
      [&] {
        if (recordBytes_.Lock(Record, inTransaction_ ? std::max(transactionLastUnit_, 1) : 0)) {
          return true;
        }
        // Given back between the tries, so that the record's holder can write and let it go.
        if (!enclosed && HasLockFileLocks()) lockSlot_->ReadUnlock();
        return false;
      },
      [&] {
        if (!strict) changed = ReadLock() || changed;
      });
  if (!locked) RaiseError(STORE_RECLOCKFAILED);
  lockedRecords_.SetBit(Record);
  if (lockListener_) lockListener_(TTableLockCall::LockRecord, Record);
  return changed;
}

void TDataTable::UnlockRecord(int32_t Record) {
  if (tableLocked_ || tableUnlockDeferred_) return;
  if (Record <= 0) RaiseError(STORE_UNLOCKFAILED);
  SizeRecordBitmaps(Record);
  if (!lockedRecords_.IsSet(Record) && !deferredUnlocks_.IsSet(Record)) {
    RaiseError(STORE_UNLOCKFAILED);
  }
  if (inTransaction_) {
    lockedRecords_.ClearBit(Record);
    deferredUnlocks_.SetBit(Record);
    if (lockListener_) lockListener_(TTableLockCall::UnlockRecord, Record);
    return;
  }
  if (!IsRemote() && !unsharedLocks_.IsSet(Record) && !recordBytes_.Unlock(Record)) {
    RaiseError(STORE_UNLOCKFAILED);
  }
  lockedRecords_.ClearBit(Record);
  deferredUnlocks_.ClearBit(Record);
  unsharedLocks_.ClearBit(Record);
  if (lockListener_) lockListener_(TTableLockCall::UnlockRecord, Record);
}

bool TDataTable::LockedInDataFile(int32_t Record) const {
  return !inTransaction_ && !IsRemote() && !tableLocked_ && !tableUnlockDeferred_ &&
         (lockedRecords_.IsSet(Record) || deferredUnlocks_.IsSet(Record)) &&
         !unsharedLocks_.IsSet(Record);
}

std::vector<int32_t> TDataTable::RecordsLockedInDataFile() const {
  std::vector<int32_t> records = HeldRecords(lockedRecords_);
  const std::vector<int32_t> deferred = HeldRecords(deferredUnlocks_);
  records.insert(records.end(), deferred.begin(), deferred.end());
  std::erase_if(records, [this](int32_t Record) { return unsharedLocks_.IsSet(Record); });
  std::sort(records.begin(), records.end());
  return records;
}

bool TDataTable::UnreachableByOthers(int32_t Record) const {
  if (IsRemote()) return false;
  if (inTransaction_) return HoldsTransactionLock() && Record > transactionLastUnit_;
  // The write lock keeps readers out too: nobody else knows the table's end has moved.
  return lockSlot_ != nullptr && (lockSlot_->Held() & kHeldWrite) != 0 &&
         Record > transactionLastUnit_;
}

void TDataTable::ShareHeldRecordLocks() {
  for (int32_t record : HeldRecords(unsharedLocks_)) {
    if (!lockedRecords_.IsSet(record)) continue;
    // Nobody else could know the record before: a refusal here is the system's, and the record
    // counts as not held rather than as held without its lock.
    if (!recordBytes_.Lock(record, 0)) lockedRecords_.ClearBit(record);
    unsharedLocks_.ClearBit(record);
  }
  NarrowHeldSpan();
}

void TDataTable::UnlockAllRecords(bool DeferredOnly) {
  // Straight from the set: a commit of many rows holds a lock on each new record, and a list of
  // them would be that long. A refused unlock does not keep the others held: each is tried, the
  // first failure raised.
  const TRecordsBitmap& held = DeferredOnly ? deferredUnlocks_ : lockedRecords_;
  std::exception_ptr failure;
  for (const int32_t record : HeldRecords(held)) {
    if (!LockedInDataFile(record)) {
      KeepingFirstFailure(failure, [this, record] { UnlockRecord(record); });
      continue;
    }
    lockedRecords_.ClearBit(record);
    deferredUnlocks_.ClearBit(record);
    if (lockListener_) lockListener_(TTableLockCall::UnlockRecord, record);
  }
  NarrowHeldSpan();
  // The bytes go together, those of the records still held apart: the runs of records a
  // transaction held one next to the other with one call each. A byte the system would not give
  // back stays held, and goes at the next end of a transaction or the table's close.
  if (!IsRemote() && dataFile_->Opened() && !recordBytes_.Empty() &&
      !recordBytes_.Release(RecordsLockedInDataFile())) {
    KeepingFirstFailure(failure, [this] { RaiseError(STORE_UNLOCKFAILED); });
  }
  if (DeferredOnly ? tableUnlockDeferred_ : (tableLocked_ || tableUnlockDeferred_)) {
    KeepingFirstFailure(failure, [this] { UnlockTable(); });
  }
  if (failure) std::rethrow_exception(failure);
}

void TDataTable::MarkRecordLocked(int32_t Record) {
  SizeRecordBitmaps(Record);
  lockedRecords_.SetBit(Record);
}

bool TDataTable::IsRecordLocked(int32_t Record) const {
  return lockedRecords_.IsSet(Record);
}

bool TDataTable::IsRecordUnlockDeferred(int32_t Record) const {
  return deferredUnlocks_.IsSet(Record);
}

// ---- The table lock
// ----------------------------------------------------------------------------------

bool TDataTable::LockTable() {
  if (tableLocked_ || lockedRecords_.CountSet() > 0 || deferredUnlocks_.CountSet() > 0) {
    RaiseError(STORE_LOCKED);
  }
  bool changed = false;
  if (!tableUnlockDeferred_ && !IsRemote()) {
    const bool locked = TryLock(
        Session().GetLockRetryCount(), Session().GetLockWaitTime(),
        [&] { return dataFile_->LockTable(); }, [] {});
    if (!locked) RaiseError(STORE_LOCKED);
    // A lock-file lock held already kept the cache current.
    if (lockSlot_ != nullptr &&
        (lockSlot_->Held() & (kHeldRead | kHeldWrite | kHeldTransaction)) == 0) {
      changed = CheckForChanges();
    }
  }
  tableLocked_ = true;
  tableUnlockDeferred_ = false;
  return changed;
}

void TDataTable::UnlockTable() {
  if (!tableLocked_ && !tableUnlockDeferred_) RaiseError(STORE_UNLOCKFAILED);
  if (inTransaction_) {
    tableLocked_ = false;
    tableUnlockDeferred_ = true;
    return;
  }
  if (!IsRemote() && !dataFile_->UnlockTable()) RaiseError(STORE_UNLOCKFAILED);
  tableLocked_ = false;
  tableUnlockDeferred_ = false;
}

// ---- Semaphores
// --------------------------------------------------------------------------------------

bool TDataTable::LockSemaphore(int32_t Number) {
  if (Number < 1 || Number > semaphores_.Size()) return false;
  // Another lock of a semaphore held here would only wait for itself.
  if (semaphores_.IsSet(Number)) return false;
  const bool locked = TryLock(
      Session().GetLockRetryCount(), Session().GetLockWaitTime(),
      [&] { return dataFile_->LockSemaphore(Number); }, [] {});
  if (locked) semaphores_.SetBit(Number);
  return locked;
}

bool TDataTable::UnlockSemaphore(int32_t Number) {
  // Only a semaphore held here: the region may be another session's of this process.
  if (Number < 1 || Number > semaphores_.Size() || !semaphores_.IsSet(Number)) return false;
  if (!dataFile_->UnlockSemaphore(Number)) return false;
  semaphores_.ClearBit(Number);
  return true;
}

void TDataTable::ReleaseSemaphores() {
  for (int32_t number : SetRecords(semaphores_)) UnlockSemaphore(number);
}

// ---- Everything at the last close
// ---------------------------------------------------------------------

void TDataTable::ReleaseAllLocksQuietly() {
  const bool local = !IsRemote() && dataFile_->Opened();
  if (local) recordBytes_.ReleaseAll();
  lockedRecords_.ClearAll();
  deferredUnlocks_.ClearAll();
  unsharedLocks_.ClearAll();
  heldFirst_ = 0;
  heldLast_ = 0;
  if ((tableLocked_ || tableUnlockDeferred_) && local) dataFile_->UnlockTable();
  tableLocked_ = false;
  tableUnlockDeferred_ = false;
  if (local) ReleaseSemaphores();
  semaphores_.ClearAll();
  // A release refused here is given back by the lock file's object when the database goes.
  if (lockSlot_ != nullptr) {
    Quietly([this] { lockSlot_->ReadUnlock(); });
    Quietly([this] { lockSlot_->WriteUnlock(WritesTakeTransactionByte()); });
  }
}

// ---- Files closed for a recovery of this process
// -------------------------------------------------------------------

bool TDataTable::CloseFilesForSwapUndo() {
  // Whatever the table wrote went to the files a swap put in place: kept open, they leave the
  // recovery refused as before rather than drop those changes.
  if (!opened_ || IsRemote() || inTransaction_ || changed_) return false;
  // Record and table locks and semaphores live in the data file: closed, it would drop them under
  // a holder that still counts on them.
  if (tableLocked_ || tableUnlockDeferred_ || !HeldRecords(lockedRecords_).empty() ||
      !HeldRecords(deferredUnlocks_).empty() || !SetRecords(semaphores_).empty()) {
    return false;
  }
  if (TDatabaseJournal* journal = database_.Journal()) journal->Forget(*this);
  reopenBlobFile_ = blobFile_->Opened();
  CloseFilesQuietly();
  return true;
}

void TDataTable::ReopenFilesAfterSwapUndo() {
  SetFileNames(false);
  try {
    dataFile_->Open();
    indexFile_->Open();
    if (reopenBlobFile_) blobFile_->Open();
  } catch (...) {
    CloseFilesQuietly();
    throw;
  }
}

}  // namespace tablestore
