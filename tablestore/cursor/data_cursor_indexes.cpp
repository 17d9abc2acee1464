// TDataCursor: the default indexes of a table whose index file had to be made anew, the rebuild
// of the primary index over every live record, and the structure checks of a table's files.
#include <exception>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/storage/data_file.h"
#include "tablestore/storage/index_file.h"

namespace tablestore {

// Puts the default primary and text descriptions in the index file and fills the primary tree by
// scanning the data file's slots. CreateDefaultIndexes runs the rebuild under the table's write
// lock, then flushes and unlocks even after a failure.
IndexDescriptor DefaultTextIndexDescriptor() {
  return IndexDescriptor::DefaultText();
}

void TDataCursor::VerifyFileStructures() {
  RequireOpen();
  table_->VerifyStructure();
}

void TDataCursor::RebuildPrimaryIndex() {
  RequireOpen();
  TDataFile& file = *table_->GetDataFile();
  const uint8_t own = activeIndex_;
  // Counted afresh with the keys: slots 1 to 5 with slot 3 deleted end at 4. A rebuild that throws
  // leaves the partial count.
  table_->SetRecordCount(0);
  try {
    SetActiveIndex(kPrimaryIndexSlot);
    TIndexTree tree = WalkTree();
    std::vector<uint8_t> key(kKeyBufferSize, 0);
    const int32_t last = file.LastUnit();
    for (int32_t slot = 1; slot <= last; ++slot) {
      TBuffer* buffer = nullptr;
      file.GetBuffer(nullptr, 0, slot, false, kReadAheadNone, buffer);
      auto* record = static_cast<TRecord*>(buffer);
      const bool live = !record->GetDeleted();
      // The key goes into a local buffer, so the record's buffer is released before the tree
      // changes.
      if (live) BuildKey(record->Data(), key.data());
      file.ReleaseBuffer(buffer);
      if (!live) continue;
      table_->IncRecordCount();
      tree.AddKey(key.data(), slot);
    }
  } catch (...) {
    SetActiveIndex(own);
    throw;
  }
  SetActiveIndex(own);
}

void TDataCursor::CreateDefaultIndexes() {
  RequireOpen();
  WriteLockTable();
  std::exception_ptr failure;
  try {
    TIndexFile& file = *table_->GetIndexFile();
    file.SetIndexDef(kPrimaryIndexSlot, IndexDescriptor::DefaultPrimary());
    // The description changed under the same slot number, so the cursor must reload it before
    // building keys.
    if (activeIndex_ == kPrimaryIndexSlot) LoadIndexInfo();
    RebuildPrimaryIndex();
    file.SetIndexDef(kTextIndexSlot, DefaultTextIndexDescriptor());
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    FlushBuffers({.AlsoWhenExclusive = true, .IndexChanged = true});
  } catch (...) {
    // The first failure is the one rethrown; a later one must not hide it or skip the unlock.
    if (!failure) failure = std::current_exception();
  }
  try {
    WriteUnlockTable();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tablestore
