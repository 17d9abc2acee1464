// TDataCursor: the rows of a statement's private result, stored as its SELECT makes them.
//
// A private result is opened exclusive by the statement that owns it and read by no one while it
// fills from empty: its rows take the next slots of the data file one after the other, and their
// primary keys wait for BuildDeferredKeys. A row that nothing but the record itself has to
// answer for (no trigger, constraint, BLOB, text index or secondary index) goes straight into its
// unit here, without the locks, trigger calls, retry loop and key loop of a general append, which
// each leave nothing behind on such a table.
#include <algorithm>
#include <cstring>
#include <limits>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/key_active_index.h"
#include "tablestore/storage/data_file.h"
#include "tablestore/storage/lib/numeric_utils.h"

namespace tablestore {

bool TDataCursor::TakesResultRowsStraight() {
  if (IsRemote() || table_ == nullptr) return false;
  TDataTable& table = *table_;
  // What the table is does not change while its keys wait: it is looked at for the first row of
  // a filling only.
  if (deferredSlots_.empty()) {
    const IndexDescriptor& text = table.GetIndexDef(kTextIndexSlot);
    straightResultRows_ = table.PrivateResult() && exclusive_ && noTriggers_ && deferHashes_ &&
                          !hasConstraints_ && !table.HasBlobFields() &&
                          table.GetIndexCount() == 0 && HasDefaultPrimaryIndex() &&
                          (text.KeySize() == 0 || text.FieldCount() == 0);
  }
  if (!straightResultRows_) return false;
  // Every record of the table waits for its key, so none holds an ID above the last one given;
  // the next free slot is the one after the last (no deleted record waits for reuse).
  if (static_cast<int64_t>(deferredSlots_.size()) != table.GetRecordCount()) return false;
  if (!keepRecordID_ && table.GetLastRecordID() == std::numeric_limits<int32_t>::max()) {
    return false;
  }
  TDataFile& file = *table.GetDataFile();
  return file.GetFreeRecord() == file.LastUnit() + 1;
}

void TDataCursor::AppendResultRow(std::span<uint8_t> Row) {
  RequireOpen();
  uint8_t* record = RecordOf(Row);
  if (!TakesResultRowsStraight()) {
    AppendRecord(Row, {.SkipKeyCheck = true, .ComputeHash = true, .DeferPrimaryKey = true});
    return;
  }
  RequireWritable();
  TDataTable& table = *table_;
  // As after any append, no edit's starting image is left over.
  if (deferredSlots_.empty()) std::fill(oldRecord_.begin(), oldRecord_.end(), 0);
  const int32_t slot = table.GetDataFile()->LastUnit() + 1;
  uint8_t* work = workRecord_.data();
  std::memcpy(work, record, static_cast<size_t>(recordSize_));
  std::memset(work, 0, 5);
  SetRecordPhysicalNo(work, slot);
  AssignAutoIncValues(work, false);
  if (!keepRecordID_) SetRecordID(work, NextAutoInc(table.GetLastRecordID()));
  // The hash is worked out when something asks for it (DefersRecordHashes).
  SetRecordHash(work, TMD5Digest{});
  // The key waits in the list before the record goes in, so that a record never lacks its key.
  const uint8_t own = activeIndex_;
  if (own != kPrimaryIndexSlot) SetActiveIndex(kPrimaryIndexSlot);
  const auto keySize = static_cast<size_t>(index_->KeySize());
  // The default index keys the RecordID alone: no RecordHash to work out for it first.
  index_->BuildKey(work, recordSize_, editKey_.data());
  if (own != kPrimaryIndexSlot) SetActiveIndex(own);
  deferredKeys_.insert(deferredKeys_.end(), editKey_.begin(),
                       editKey_.begin() + static_cast<std::ptrdiff_t>(keySize));
  try {
    deferredSlots_.push_back(slot);
    if (AllocRecordSlot(work) != slot) table.GetDataFile()->RaiseBuffersCorrupt();
  } catch (...) {
    deferredKeys_.resize(deferredKeys_.size() - keySize);
    if (deferredSlots_.size() == static_cast<size_t>(table.GetRecordCount()) + 1) {
      deferredSlots_.pop_back();
    }
    throw;
  }
  table.IncRecordCount();
  AssignAutoIncValues(work, true);
  AssignRecordID(work, true);
  std::memcpy(currentRecord_.data(), work, currentRecord_.size());
  // The cursor stays where it was; its range and visible records take the record in.
  RecalcRangeAfterChange(slot, currentRecord_.data(), nullptr);
}

}  // namespace tablestore
