// TDataTable: writing and dropping cached changes, and the table's share of a transaction.
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_table.h"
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

void TDataTable::WriteCachedChanges(const TFlushOptions& Options) {
  const bool osFlush = Options.ForceOSFlush || Session().GetForceBufferFlush();
  struct TPart {
    TBufferedFile* File;
    bool ForceHeader;
  };
  const TPart parts[] = {{dataFile_.get(), Options.ForceDataHeader},
                         {indexFile_.get(), Options.ForceIndexHeader},
                         {blobFile_.get(), Options.ForceBlobHeader}};
  for (const TPart& part : parts) {
    if (!part.File->Opened()) continue;
    bool written = part.File->FlushBuffers();
    written = part.File->WriteHeader(part.ForceHeader) || written;
    if (part.File == dataFile_.get()) {
      written = dataFile_->WriteFieldDefs() || written;
    } else if (part.File == indexFile_.get()) {
      written = indexFile_->WriteIndexDefs(Options.ForceIndexHeader) || written;
    }
    if (written && osFlush) part.File->Flush();
    if (Options.Trim) part.File->TrimBuffers();
  }
}

void TDataTable::MarkHeadersChanged(bool Data, bool Blob, bool Index) {
  if (Data && dataFile_->Opened()) dataFile_->HeaderChanged();
  if (Blob && blobFile_->Opened()) blobFile_->HeaderChanged();
  if (Index && indexFile_->Opened()) indexFile_->HeaderChanged();
}

void TDataTable::DiscardBuffers(const TDiscardOptions& Options) {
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
  }
  inTransaction_ = true;
}

void TDataTable::Commit(bool ForceFlush) {
  if (readOnly_ || !inTransaction_) return;
  if (!IsRemote()) {
    if (database_.TableListTransaction() && lockSlot_ != nullptr) {
      CommitUnderWriteLock(ForceFlush);
    } else {
      WriteCachedChanges({.Trim = true, .ForceOSFlush = ForceFlush});
    }
  }
  // Only now that everything is written does the table leave the transaction: a failure above
  // leaves it in, with its transaction byte and its deferred unlocks, for a retry or a rollback.
  inTransaction_ = false;
  UnlockAllRecords(true);
}

void TDataTable::CommitUnderWriteLock(bool ForceFlush) {
  // Readers of other processes must not see the changes half written; the transaction byte is
  // held already.
  const bool held = (lockSlot_->Held() & kHeldWrite) != 0;
  if (!held) lockSlot_->WriteLock(false);
  try {
    WriteCachedChanges({.Trim = true, .ForceOSFlush = ForceFlush});
  } catch (...) {
    Quietly([this] { lockSlot_->WriteUnlock(false); });
    throw;
  }
  lockSlot_->WriteUnlock(false);
  lockSlot_->TransUnlock();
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
