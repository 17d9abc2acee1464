// TDataCursor: ranges of the active index (the keys from a start key to an end key, their first
// and last logical positions), and positioning by logical or physical record number.
#include <algorithm>
#include <cstring>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/storage/data_file.h"

namespace tablestore {

// Key must hold at least KeySize bytes. The buffer is zeroed first so that no bytes of a longer
// earlier key stay behind the new one.
void TDataCursor::SetRangeStartKey(const uint8_t* Key) {
  std::fill(rangeStart_.begin(), rangeStart_.end(), 0);
  std::memcpy(rangeStart_.data(), Key, static_cast<size_t>(index_->KeySize()));
}

void TDataCursor::SetRangeEndKey(const uint8_t* Key) {
  std::fill(rangeEnd_.begin(), rangeEnd_.end(), 0);
  std::memcpy(rangeEnd_.data(), Key, static_cast<size_t>(index_->KeySize()));
}

// On a remote cursor only the flag is dropped; the local keys and bounds are left alone. Without a
// table the bounds become 1 to 0, an empty span.
void TDataCursor::ClearRange() {
  if (!IsRemote()) {
    std::fill(rangeStart_.begin(), rangeStart_.end(), 0);
    std::fill(rangeEnd_.begin(), rangeEnd_.end(), 0);
    rangeFirst_ = 1;
    rangeLast_ = table_ != nullptr ? table_->GetRecordCount() : 0;
  }
  rangeActive_ = false;
}

// Builds one bound as a full-size key buffer. An empty Given leaves that side open by taking the
// lowest or highest key of the index.
std::vector<uint8_t> TDataCursor::RangeKey(bool KeysGiven, std::span<const uint8_t> Given,
                                           int32_t FieldCount, bool High) {
  std::vector<uint8_t> key(kKeyBufferSize, 0);
  if (Given.empty()) {
    // No bound on this side.
    if (High) {
      index_->FillMaxKey(key.data());
    } else {
      index_->FillMinKey(key.data());
    }
    return key;
  }
  key = SearchKeyOf(KeysGiven, Given);
  // A key for only some of the index fields must cover all entries that share them. With 5 given
  // for the first of two fields, the start becomes 5 with the lowest rest and the end 5 with the
  // highest rest, so all entries under 5 fall inside.
  if (IsPartialKey(FieldCount, 0, false)) {
    const int32_t length = PartialKeyLength(FieldCount, 0);
    if (High) {
      index_->FillKeyHigh(key.data(), length);
    } else {
      index_->FillKeyLow(key.data(), length);
    }
  }
  return key;
}

void TDataCursor::SetRange(bool KeysGiven, std::span<const uint8_t> Start, int32_t StartFieldCount,
                           std::span<const uint8_t> End, int32_t EndFieldCount) {
  RequireIndex();
  if (IsRemote()) return RemoteSetRange(KeysGiven, Start, StartFieldCount, End, EndFieldCount);
  Synchronized([&] {
    // Both keys are built before either is stored, so a failure in building one leaves the
    // previous range keys in place.
    const std::vector<uint8_t> start = RangeKey(KeysGiven, Start, StartFieldCount, false);
    const std::vector<uint8_t> end = RangeKey(KeysGiven, End, EndFieldCount, true);
    SetRangeStartKey(start.data());
    SetRangeEndKey(end.data());
    ActivateRange();
    // The bounds are worked out from the stored keys and the active flag, so this follows both and
    // comes before the cursor is repositioned.
    RecalcRange();
    Reposition();
  });
}

void TDataCursor::ResetRange() {
  RequireOpen();
  if (IsRemote()) return RemoteResetRange();
  Synchronized([&] {
    ClearRange();
    RecalcRange();
    Reposition();
  });
}

void TDataCursor::CalcRangeBounds() {
  // A nested call made while the bounds are being worked out returns at once and leaves them to
  // the outer call.
  if (calculatingRange_ || table_ == nullptr) return;
  if (activeIndex_ > kTextIndexSlot || !rangeActive_) {
    rangeFirst_ = 1;
    rangeLast_ = table_->GetRecordCount();
    return;
  }
  // A start key above the end key, such as 9 to 3, can match nothing; first and last both become 0
  // without a walk.
  if (index_->CompareKeys(rangeStart_.data(), rangeEnd_.data(), index_->KeySize()) > 0) {
    rangeFirst_ = 0;
    rangeLast_ = 0;
    return;
  }
  calculatingRange_ = true;
  try {
    // Both edges must come from the same tree. If either search asks for a restart, both are
    // thrown away and looked up again in a fresh tree, so the two numbers never mix two states of
    // the index.
    for (;;) {
      TIndexTree tree = WalkTree();
      TWalk first;
      const TFound foundFirst = EdgeEntry(tree, first, true, false);
      if (foundFirst == TFound::Restart) continue;
      TWalk last;
      const TFound foundLast = EdgeEntry(tree, last, false, false);
      if (foundLast == TFound::Restart) continue;
      // If either edge is missing the range is empty, and both bounds become 0.
      const bool any = foundFirst == TFound::Found && foundLast == TFound::Found;
      rangeFirst_ = any ? first.LogicalNo : 0;
      rangeLast_ = any ? last.LogicalNo : 0;
      break;
    }
  } catch (...) {
    // Were the flag left set, each later call would return at the top and the bounds would go
    // stale.
    calculatingRange_ = false;
    throw;
  }
  calculatingRange_ = false;
}

// ---- Record numbers
// ----------------------------------------------------------------------------------

void TDataCursor::GotoRecordNo(int32_t RecordNo) {
  if (activeIndex_ != kNoActiveIndex) return GotoIndexRecordNo(RecordNo);
  if (RecordCount() == 0) return ClearPosition();
  if (RecordNo < 1) {
    // Before the first record.
    MoveToFirst();
    pos_.Bof = true;
    pos_.Eof = false;
    return;
  }
  pos_.Bof = false;
  pos_.Eof = false;
  pos_.LogicalNo = 0;
  int32_t record = 0;
  // Without an index the number is counted through filterResult_, starting from 0. When the count
  // runs out, the cursor rests on the last record with Eof set.
  if (filterResult_->FindNext(record, RecordNo)) {
    pos_.PhysicalNo = record;
  } else {
    MoveToLast();
    pos_.Eof = true;
  }
}

void TDataCursor::GotoIndexRecordNo(int32_t RecordNo) {
  if (RecordCount() == 0) return ClearPosition();
  if (KeyListActive() && GotoRecordNoInKeyList(RecordNo)) return;
  MoveToFirst();
  if (pos_.Bof && pos_.Eof) return;
  // The first and the last record are visited before the search, so that a number outside them
  // leaves the cursor at that end with Bof or Eof set. Both flags set together mean there is no
  // record to stand on.
  if (RecordNo < GetRecordNo()) {
    pos_.Bof = true;
    pos_.Eof = false;
    return;
  }
  MoveToLast();
  if (pos_.Bof && pos_.Eof) return;
  if (GetRecordNo() < RecordNo) {
    pos_.Eof = true;
    pos_.Bof = false;
    return;
  }
  // Each restart builds a new tree and descends again from the top, since the old walk can no
  // longer be used.
  for (;;) {
    TIndexTree tree = WalkTree();
    TWalk walk;
    bool exact = false;
    bool past = false;
    const TFound found = Descend(tree, walk, [&](TPage& Page, int32_t& Logical) {
      return tree.SearchPageByRecordNo(Page, RecordNo, rangeFirst_, rangeLast_, Logical, exact,
                                       past);
    });
    if (found == TFound::Restart) continue;
    if (found == TFound::None) return ClearPosition();
    if (exact && !past && EntryVisible(walk)) return TakePosition(walk, false);
    // Turns the logical position into a number within the range: with rangeFirst_ 10, position 12
    // is number 3. If 5 was asked for, the walk still stands before it and has to move on.
    const bool before = walk.LogicalNo - rangeFirst_ + 1 < RecordNo;
    if (!before && !past && EntryVisible(walk)) return TakePosition(walk, false);
    // One budget is shared by the step and the settling after it, so together they cannot exceed
    // it.
    int32_t budget = tree.StepBudget();
    TStep step = Step(tree, walk, true, budget);
    if (step == TStep::Restart) continue;
    if (step == TStep::Moved) return TakePosition(walk, false);
    step = SettleAtEnd(tree, walk, true, budget);
    if (step == TStep::Restart) continue;
    if (step != TStep::Moved) return ClearPosition();
    return TakePosition(walk, true);
  }
}

void TDataCursor::GotoPhysicalRecordNo(int32_t RecordNo) {
  if (RecordNo == 0) return;
  pos_.Bof = false;
  pos_.Eof = false;
  pos_.LogicalNo = 0;
  const int32_t last = table_->GetDataFile()->LastUnit();
  if (last < 1) return ClearPosition();
  // A number beyond the file goes to its last slot, so 500 in a file of 120 slots becomes 120.
  // SettlePhysical then decides where the cursor ends up. A RecordNo of 0 has already returned
  // without moving anything.
  pos_.PhysicalNo = std::clamp(RecordNo, 1, last);
  SettlePhysical();
}

}  // namespace tablestore
