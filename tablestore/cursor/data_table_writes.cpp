// TDataTable: writing and dropping cached changes, and the table's share of a transaction.
#include <algorithm>
#include <iterator>

#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/database_journal.h"
#include "tablestore/cursor/quiet_step.h"
#include "tablestore/storage/table_locks.h"

namespace tablestore {

// ---- Writing
// -----------------------------------------------------------------------------------------

void TDataTable::FlushBuffers(const TFlushOptions& Options) {
  if (readOnly_ || !opened_ || IsRemote()) return;
  if (inTransaction_) {
    // Nothing reaches the disk before the commit.
    MarkHeadersChanged(Options.ForceDataHeader, Options.ForceBlobHeader, Options.ForceIndexHeader);
    return;
  }
  WriteCachedChanges(Options);
}

void TDataTable::SetPrivateResult(bool Value) {
  privateResult_ = Value;
  for (TBufferedFile* file :
       {static_cast<TBufferedFile*>(dataFile_.get()), static_cast<TBufferedFile*>(indexFile_.get()),
        static_cast<TBufferedFile*>(blobFile_.get())}) {
    file->SetPrivateScratch(Value);
  }
}

TDatabaseJournal* TDataTable::Journal() const {
  return privateResult_ || IsRemote() ? nullptr : database_.Journal();
}

IWriteJournal* TDataTable::GetWriteJournal() const {
  return Journal();
}

bool TDataTable::KeepOldBytes(const TFlushOptions& Options) {
  TDatabaseJournal* journal = Journal();
  if (journal == nullptr) return false;
  bool any = false;
  const bool forced[] = {Options.ForceDataHeader, Options.ForceIndexHeader,
                         Options.ForceBlobHeader};
  const bool headerChanged[] = {dataFile_->IsHeaderChanged(), indexFile_->IsHeaderChanged(),
                                blobFile_->IsHeaderChanged()};
  TBufferedFile* const files[] = {dataFile_.get(), indexFile_.get(), blobFile_.get()};
  for (size_t i = 0; i < std::size(files); ++i) {
    TBufferedFile& file = *files[i];
    if (!file.Opened()) continue;
    if (!forced[i] && !headerChanged[i] && !file.HasPendingWrites()) continue;
    journal->Prepare(file, forced[i]);
    any = true;
  }
  return any;
}

void TDataTable::WriteKeptFiles(const TFlushOptions& Options) {
  const bool osFlush = Options.ForceOSFlush || Session().GetForceBufferFlush();
  // The header first: its change counter tells other processes that the file changes.
  // A flushed write has the disk start on its runs each 256 KB of them: the disk works while
  // the next runs and files are written, and the syncs after wait for less.
  if (dataFile_->Opened()) {
    dataFile_->WriteHeader(Options.ForceDataHeader);
    dataFile_->FlushBuffers(osFlush);
    dataFile_->WriteFieldDefs();
  }
  if (indexFile_->Opened()) {
    indexFile_->WriteHeader(Options.ForceIndexHeader);
    indexFile_->FlushBuffers(osFlush);
    indexFile_->WriteIndexDefs(Options.ForceIndexHeader);
  }
  if (blobFile_->Opened()) {
    blobFile_->WriteHeader(Options.ForceBlobHeader);
    blobFile_->FlushBuffers(osFlush);
  }
}

void TDataTable::StartSyncs() {
  // The disk starts on every file written since its last sync before any sync waits: the syncs
  // that follow then wait for the slowest of the files rather than for each in turn.
  for (TBufferedFile* file : OpenFiles()) {
    if (file->Unsynced()) file->StartWrites(0, std::max<int64_t>(file->CurrentSize(), 1));
  }
}

void TDataTable::SyncWrittenFiles() {
  // Every file written since its last sync, early writes of the cache included.
  for (TBufferedFile* file : OpenFiles()) {
    if (file->Unsynced()) file->Flush();
  }
}

void TDataTable::DropRenderedRuns() {
  for (TBufferedFile* file :
       {static_cast<TBufferedFile*>(dataFile_.get()), static_cast<TBufferedFile*>(indexFile_.get()),
        static_cast<TBufferedFile*>(blobFile_.get())}) {
    file->DropRenderedRuns();
  }
}

void TDataTable::WriteFiles(const TFlushOptions& Options) {
  try {
    // What the writes below overwrite goes to the journal in one write.
    if (KeepOldBytes(Options)) Journal()->WritePrepared();
    WriteKeptFiles(Options);
    // Synced only once all are written, so that each sync finds its writes under way.
    if (Options.ForceOSFlush || Session().GetForceBufferFlush()) {
      StartSyncs();
      SyncWrittenFiles();
    }
  } catch (...) {
    // What the journal had rendered for flushes that did not come is not written later.
    DropRenderedRuns();
    throw;
  }
}

void TDataTable::TrimFiles() {
  for (TBufferedFile* file : OpenFiles()) file->TrimBuffers();
}

void TDataTable::WriteCachedChanges(const TFlushOptions& Options) {
  TDatabaseJournal* journal = Journal();
  if (journal != nullptr) {
    journal->SetDurable(Options.ForceOSFlush || Session().GetForceBufferFlush());
  }
  try {
    WriteFiles(Options);
    if (journal != nullptr) journal->Commit({this});
  } catch (...) {
    if (journal != nullptr && journal->InScope(*this)) {
      // What was written goes back, so that no reader finds part of these changes; the cache
      // keeps them pending when it still holds every unit written, else it is read again.
      const bool undone = journal->Undo({this});
      if (!undone) database_.SetRecoveryDue();
      if (!undone || !journal->LastUndoKeptCache()) {
        Quietly([this] { DiscardBuffers({.RereadHeaders = true, .RereadIndexDefs = true}); });
      }
    }
    throw;
  }
  if (Options.Trim) TrimFiles();
}

void TDataTable::MarkHeadersChanged(bool Data, bool Blob, bool Index) {
  if (Data && dataFile_->Opened()) dataFile_->HeaderChanged();
  if (Blob && blobFile_->Opened()) blobFile_->HeaderChanged();
  if (Index && indexFile_->Opened()) indexFile_->HeaderChanged();
}

void TDataTable::DiscardBuffers(const TDiscardOptions& Options) {
  // Headers read while another process may be writing are checked again at the next lock.
  if (Options.RereadHeaders && lockSlot_ != nullptr && !WritersKeptOut()) {
    headersUnverified_ = true;
  }
  for (TBufferedFile* file : OpenFiles()) {
    file->ClearBuffers();
    if (Options.Trim) file->TrimBuffers();
    if (Options.RereadHeaders) file->ReadHeader();
  }
  if (Options.RereadIndexDefs && indexFile_->Opened()) indexFile_->ReadIndexDefs();
}

void TDataTable::FlushOSBuffers() {
  if (readOnly_ || Session().GetForceBufferFlush()) return;
  for (TBufferedFile* file : OpenFiles()) file->Flush();
}

// ---- Transactions
// ------------------------------------------------------------------------------------

void TDataTable::StartTransaction() {
  if (readOnly_ || inTransaction_) return;
  if (!IsRemote()) {
    if (exclusive_) WriteCachedChanges({});
    if (database_.TableListTransaction()) {
      if (lockSlot_ != nullptr && lockSlot_->TransLock()) CheckForChanges();
    } else {
      // The database holds every slot's transaction byte.
      CheckForChanges();
    }
    transactionLastUnit_ = dataFile_->LastUnit();
  }
  inTransaction_ = true;
}

bool TDataTable::CommitKeep() {
  if (readOnly_ || !inTransaction_ || IsRemote()) return false;
  // Readers of other processes must not see the changes half written: a table-list table takes
  // its write lock (its transaction byte is held already) until the commit ends.
  if (database_.TableListTransaction() && lockSlot_ != nullptr &&
      (lockSlot_->Held() & kHeldWrite) == 0) {
    EndReadLockForWrite();
    lockSlot_->WriteLock(false);
  }
  return KeepOldBytes({});
}

void TDataTable::CommitWrite(bool ForceFlush) {
  if (readOnly_ || !inTransaction_ || IsRemote()) return;
  WriteKeptFiles({.ForceOSFlush = ForceFlush});
}

void TDataTable::CommitStartSync(bool ForceFlush) {
  if (readOnly_ || !inTransaction_ || IsRemote()) return;
  if (ForceFlush || Session().GetForceBufferFlush()) StartSyncs();
}

void TDataTable::CommitSync(bool ForceFlush) {
  if (readOnly_ || !inTransaction_ || IsRemote()) return;
  if (ForceFlush || Session().GetForceBufferFlush()) SyncWrittenFiles();
}

void TDataTable::CommitEnd() {
  if (readOnly_ || !inTransaction_) return;
  if (!IsRemote() && database_.TableListTransaction() && lockSlot_ != nullptr) {
    if ((lockSlot_->Held() & kHeldWrite) != 0) lockSlot_->WriteUnlock(false);
    lockSlot_->TransUnlock();
  }
  // Only now that the commit is whole does the table leave the transaction.
  inTransaction_ = false;
  if (!IsRemote()) TrimFiles();
  // The records still held are locked in the data file for others to see even when an unlock
  // of a deferred one was refused.
  std::exception_ptr failure;
  KeepingFirstFailure(failure, [this] { UnlockAllRecords(true); });
  if (!IsRemote()) KeepingFirstFailure(failure, [this] { ShareHeldRecordLocks(); });
  if (failure) std::rethrow_exception(failure);
}

void TDataTable::CommitFailed() {
  // What the journal had rendered for writes that did not come is not written later.
  if (!IsRemote()) DropRenderedRuns();
  // The transaction runs on, with its transaction byte and its deferred unlocks, for a retry or
  // a rollback.
  if (!IsRemote() && database_.TableListTransaction() && lockSlot_ != nullptr &&
      (lockSlot_->Held() & kHeldWrite) != 0) {
    lockSlot_->WriteUnlock(false);
  }
}

void TDataTable::Rollback() {
  if (readOnly_ || !inTransaction_) return;
  inTransaction_ = false;
  // Each step runs whatever the one before met: a lock is given back after a failed unlock.
  std::exception_ptr failure;
  if (!IsRemote()) {
    KeepingFirstFailure(failure, [this] { DiscardBuffers({.Trim = true, .RereadHeaders = true}); });
  }
  KeepingFirstFailure(failure, [this] { UnlockAllRecords(true); });
  if (!IsRemote()) KeepingFirstFailure(failure, [this] { GiveBackTransactionLocks(); });
  if (failure) std::rethrow_exception(failure);
}

void TDataTable::GiveBackLeftLocks() {
  if (readOnly_ || inTransaction_ || IsRemote()) return;
  UnlockAllRecords(true);
}

void TDataTable::GiveBackTransactionLocks() {
  if (!database_.TableListTransaction() || lockSlot_ == nullptr) return;
  // A commit whose release at its end was refused left the write lock held too.
  lockSlot_->WriteUnlock(false);
  lockSlot_->TransUnlock();
}

}  // namespace tablestore
