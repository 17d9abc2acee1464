// TDataTable: writing and dropping cached changes, and the table's share of a transaction.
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

void TDataTable::WriteFiles(const TFlushOptions& Options) {
  const bool osFlush = Options.ForceOSFlush || Session().GetForceBufferFlush();
  struct TPart {
    TBufferedFile* File;
    bool ForceHeader;
  };
  const TPart parts[] = {{dataFile_.get(), Options.ForceDataHeader},
                         {indexFile_.get(), Options.ForceIndexHeader},
                         {blobFile_.get(), Options.ForceBlobHeader}};
  try {
    // What the writes below overwrite goes to the journal in one write.
    if (TDatabaseJournal* journal = Journal()) {
      bool any = false;
      for (const TPart& part : parts) {
        if (!part.File->Opened()) continue;
        const bool headerChanged = part.File == dataFile_.get()    ? dataFile_->IsHeaderChanged()
                                   : part.File == indexFile_.get() ? indexFile_->IsHeaderChanged()
                                                                   : blobFile_->IsHeaderChanged();
        if (!part.ForceHeader && !headerChanged && part.File->PendingWriteRanges().empty()) {
          continue;
        }
        journal->Prepare(*part.File, part.ForceHeader);
        any = true;
      }
      if (any) journal->WritePrepared();
    }
    bool written[std::size(parts)] = {};
    for (size_t i = 0; i < std::size(parts); ++i) {
      const TPart& part = parts[i];
      if (!part.File->Opened()) continue;
      // The header first: its change counter tells other processes that the file changes.
      written[i] = part.File->WriteHeader(part.ForceHeader);
      // A flushed write has the disk start on its runs each 256 KB of them: the disk works while
      // the next runs and files are written, and the syncs below wait for less.
      written[i] = part.File->FlushBuffers(osFlush) || written[i];
      if (part.File == dataFile_.get()) {
        written[i] = dataFile_->WriteFieldDefs() || written[i];
      } else if (part.File == indexFile_.get()) {
        written[i] = indexFile_->WriteIndexDefs(Options.ForceIndexHeader) || written[i];
      }
    }
    // A flushed write syncs every file written since its last sync, early writes of the cache
    // included; only once all are written, so that each sync finds its writes under way.
    for (size_t i = 0; osFlush && i < std::size(parts); ++i) {
      const TPart& part = parts[i];
      if (part.File->Opened() && (written[i] || part.File->Unsynced())) part.File->Flush();
    }
  } catch (...) {
    // What the journal had rendered for flushes that did not come is not written later.
    for (const TPart& part : parts) part.File->DropRenderedRuns();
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

void TDataTable::CommitWrite(bool ForceFlush) {
  if (readOnly_ || !inTransaction_ || IsRemote()) return;
  // Readers of other processes must not see the changes half written: a table-list table takes
  // its write lock (its transaction byte is held already) until the commit ends.
  if (database_.TableListTransaction() && lockSlot_ != nullptr &&
      (lockSlot_->Held() & kHeldWrite) == 0) {
    lockSlot_->WriteLock(false);
  }
  WriteFiles({.ForceOSFlush = ForceFlush});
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
  UnlockAllRecords(true);
  if (!IsRemote()) ShareHeldRecordLocks();
}

void TDataTable::CommitFailed() {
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
  if (!IsRemote()) {
    try {
      DiscardBuffers({.Trim = true, .RereadHeaders = true});
    } catch (...) {
      UnlockAllRecords(true);
      if (database_.TableListTransaction() && lockSlot_ != nullptr) lockSlot_->TransUnlock();
      throw;
    }
  }
  UnlockAllRecords(true);
  if (!IsRemote() && database_.TableListTransaction() && lockSlot_ != nullptr) {
    lockSlot_->TransUnlock();
  }
}

}  // namespace tablestore
