// TDataCursor: noticing what other cursors, sessions and processes changed, the table's write
// lock, and writing the table's changes.
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/quiet_step.h"
#include "tablestore/cursor/remote_cursor_call.h"
#include "tablestore/storage/request_codes.h"
#include "tablestore/storage/table_locks.h"

namespace tablestore {

void TDataCursor::SaveChangeCounters() {
  if (table_ == nullptr || IsRemote()) return;
  TBlobFile& blob = *table_->GetBlobFile();
  changeCounters_ = {table_->GetDataFile()->ChangeCounter(),
                     table_->GetIndexFile()->ChangeCounter(),
                     blob.Opened() ? blob.ChangeCounter() : 0};
}

bool TDataCursor::TableChanged() const {
  if (exclusive_ || notLockable_ || table_ == nullptr || IsRemote()) return false;
  TBlobFile& blob = *table_->GetBlobFile();
  const std::array<int32_t, 3> now = {table_->GetDataFile()->ChangeCounter(),
                                      table_->GetIndexFile()->ChangeCounter(),
                                      blob.Opened() ? blob.ChangeCounter() : 0};
  return now != changeCounters_;
}

void TDataCursor::Resynchronise() {
  SaveChangeCounters();
  // While the cursor is being opened or repaired it has no position to go back to.
  if (activeIndex_ == kOpeningIndex || resynchronising_) return;
  resynchronising_ = true;
  try {
    const std::vector<uint8_t> bookmark = CurrentBookmark();
    RecalcRange();
    RestorePosition(bookmark);
  } catch (...) {
    resynchronising_ = false;
    throw;
  }
  resynchronising_ = false;
}

void TDataCursor::CheckForChanges() {
  // Catching up walks the indexes and reads records, which a resynchronisation does without
  // asking again whether the table changed: it runs under the table's read lock (which first
  // brings in what other processes committed), so that no commit lands in the middle of it and
  // a walk never meets entries beyond the table it knows.
  if (TableChanged()) CheckForChangesStrict();
}

bool TDataCursor::CheckForChangesStrict() {
  if (exclusive_ || notLockable_ || table_ == nullptr || IsRemote() || resynchronising_) {
    return false;
  }
  const bool reread = table_->ReadLock();
  if (!reread && !TableChanged()) return false;
  Resynchronise();
  return true;
}

void TDataCursor::SyncWithTable() {
  if (IsRemote()) return;
  RequireOpen();
  if (database_.Session().GetStrictChangeDetection()) {
    CheckForChangesStrict();
  } else {
    CheckForChanges();
  }
}

void TDataCursor::ReadUnlockTable() {
  if (table_ == nullptr || IsRemote()) return;
  const TDataTableLocks* locks = table_->GetTableLocks();
  if (locks != nullptr && (locks->Held() & kHeldRead) != 0) table_->ReadUnlock();
}

TDataCursor::TTableOperation::TTableOperation(TDataCursor& Cursor)
    : cursor_(Cursor), table_(Cursor.table_) {
  if (table_ != nullptr) table_->BeginOperation();
}

void TDataCursor::TTableOperation::End() {
  // Not counted off a table the operation closed the cursor on: that table may be gone.
  if (table_ != nullptr && cursor_.table_ == table_) table_->EndOperation();
  table_ = nullptr;
}

void TDataCursor::ReadUnlockQuietly() {
  Quietly([this] { ReadUnlockTable(); });
}

void TDataCursor::WriteLockTable() {
  RequireOpen();
  if (exclusive_ || notLockable_ || IsRemote()) return;
  const bool reread = table_->WriteLock();
  if (reread || TableChanged()) Resynchronise();
}

void TDataCursor::WriteUnlockTable() {
  RequireOpen();
  if (exclusive_ || notLockable_ || IsRemote()) return;
  table_->WriteUnlock();
}

void TDataCursor::FlushBuffers(const TCursorFlushOptions& Options) {
  RequireOpen();
  if (IsRemote()) {
    TRemoteCursorCall call(*this, REQUEST_FLUSHBUFFERS);
    for (const bool option : {Options.AlsoWhenExclusive, Options.ReleaseBuffers,
                              Options.DataChanged, Options.IndexChanged, Options.BlobChanged}) {
      call.Params().WriteValue<uint8_t>(option ? 1 : 0);
    }
    call.Send();
    return;
  }
  if (!exclusive_ || Options.AlsoWhenExclusive) {
    table_->FlushBuffers({.Trim = Options.ReleaseBuffers,
                          .ForceDataHeader = Options.DataChanged,
                          .ForceBlobHeader = Options.BlobChanged,
                          .ForceIndexHeader = Options.IndexChanged});
  } else {
    // An exclusive cursor writes at its close; until then only what changed is recorded.
    table_->MarkHeadersChanged(Options.DataChanged, Options.BlobChanged, Options.IndexChanged);
  }
  SaveChangeCounters();
}

}  // namespace tablestore
