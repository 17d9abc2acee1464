// TDataCursor: the position and its record numbers, moving to the beginning, the end, the next
// and prior record and by a number of records, bookmarks, another cursor's record, switching the
// active index, and staying on the record when the table changes.
//
// BOF means the cursor stands before the first record and EOF after the last; both mean it has
// no current record. At BOF or EOF the position keeps the record reached last, so that a step in
// the other direction starts there.
#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/storage/data_file.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore {

// ---- Counts and numbers
// --------------------------------------------------------------------------------

int32_t TDataCursor::RecordCount() const {
  if (filtered_) return filteredCount_;
  if (rangeFirst_ <= 0 || rangeLast_ <= 0) return 0;
  return std::max(rangeLast_ - rangeFirst_ + 1, 0);
}

int32_t TDataCursor::GetRecordCount() {
  RequireOpen();
  if (IsRemote()) return remoteRecordCount_;
  return RecordCount();
}

int32_t TDataCursor::GetRecordNo() const {
  if (IsRemote()) return remoteRecordNo_;
  if (pos_.LogicalNo <= 0) return 0;
  return pos_.LogicalNo - rangeFirst_ + 1;
}

int32_t TDataCursor::GetPhysicalRecordNo() const {
  if (IsRemote()) return pos_.PhysicalNo;
  if (RecordCount() == 0) return 0;
  return pos_.PhysicalNo;
}

int32_t TDataCursor::GetTableRecordCount() const {
  return OpenTable().GetRecordCount();
}

bool TDataCursor::IsInTransaction() const {
  return OpenTable().InTransaction();
}

// ---- The visible records
// ------------------------------------------------------------------------------------

void TDataCursor::RecalcRange() {
  CalcRangeBounds();
  if (!filtered_) return;
  EvaluateAllFilters();
  CombineFilterBitmaps();
  BuildKeyList();
}

void TDataCursor::RecalcRangeAfterChange(int32_t RecordNo, const uint8_t* NewRecord,
                                         const uint8_t* OldRecord) {
  CalcRangeBounds();
  if (!filtered_) return;
  if (NarrowsRecords()) {
    FilterRecordChanged(RecordNo, NewRecord);
    CombineFilterBitmaps();
    UpdateKeyListEntry(RecordNo, NewRecord, OldRecord);
    return;
  }
  // Every live slot is visible: a new slot may lie beyond the bitmap, the rest of the file's
  // slots stay as they were.
  const int32_t slots = table_->GetDataFile()->LastUnit();
  if (filterResult_->Size() < slots) filterResult_->SetSize(slots);
  // The count follows the one bit that changes, rather than being counted over the file again.
  if (RecordNo >= 1 && RecordNo <= slots && !filterResult_->IsSet(RecordNo)) {
    filterResult_->SetBit(RecordNo);
    ++filteredCount_;
  }
}

void TDataCursor::RecalcRangeAfterDelete(int32_t RecordNo, const uint8_t* OldRecord) {
  CalcRangeBounds();
  if (!filtered_) return;
  if (NarrowsRecords()) {
    FilterRecordRemoved(RecordNo);
    CombineFilterBitmaps();
    if (OldRecord != nullptr) RemoveKeyListEntry(OldRecord);
    return;
  }
  if (filterResult_->IsSet(RecordNo)) {
    filterResult_->ClearBit(RecordNo);
    --filteredCount_;
  }
}

bool TDataCursor::NarrowsRecords() const {
  if (rangeActive_ && activeIndex_ <= kTextIndexSlot) return true;
  return std::any_of(filters_.begin(), filters_.end(),
                     [](const std::unique_ptr<TFilter>& Filter) { return Filter->Active(); });
}

// ---- Moving
// ------------------------------------------------------------------------------------------

void TDataCursor::ClearPosition() {
  pos_.LogicalNo = 0;
  pos_.Bof = true;
  pos_.Eof = true;
  pos_.Page = 0;
  pos_.PhysicalNo = 0;
  pos_.InGap = false;
  std::fill(currentKey_.begin(), currentKey_.end(), 0);
}

bool TDataCursor::ReadCurrent(uint8_t Direction) {
  bool unchanged = true;
  int32_t physical = GetPhysicalRecordNo();
  if (physical != 0) {
    TDataFile& file = *table_->GetDataFile();
    // A record reference leads to a slot of the file: reading the one after the last would
    // make a new slot.
    if (physical < 1 || physical > file.LastUnit()) file.RaiseBuffersCorrupt();
    // A walk reads a cached record where it lies, neither holding it nor moving it to the front
    // of the cache's order: a walk through the table passes each record once, and leaves the
    // order of what others use as it found it. Going forward without an index it visits the
    // slots in file order, so the records ahead are fetched while this one is taken.
    const TBuffer* cached = Direction != kReadAheadNone ? file.PeekBuffer(physical) : nullptr;
    if (cached != nullptr) {
      if (Direction == kReadAheadForward && activeIndex_ == kNoActiveIndex) {
        file.PrefetchAhead(physical, recordSize_);
      }
      TakeCurrent(cached->Data(), cached->DataSize());
    } else {
      TBuffer* buffer = nullptr;
      if (!file.GetBuffer(this, 0, physical, Direction != kReadAheadNone, Direction, buffer)) {
        // The table changed underneath and the cursor went back to its record (or into the gap
        // it left): read the one it stands on.
        unchanged = false;
        physical = GetPhysicalRecordNo();
        if (physical != 0 && (physical < 1 || physical > file.LastUnit())) {
          file.RaiseBuffersCorrupt();
        }
        if (physical != 0) file.GetBuffer(nullptr, 0, physical, false, kReadAheadNone, buffer);
      }
      if (buffer != nullptr) {
        TakeCurrent(buffer->Data(), buffer->DataSize());
        file.ReleaseBuffer(buffer);
      }
    }
  }
  if (physical == 0) std::fill(currentRecord_.begin(), currentRecord_.end(), 0);
  EvaluateComputedFields(currentRecord_.data());
  return unchanged;
}

void TDataCursor::TakeCurrent(const uint8_t* Data, int32_t Size) {
  const auto size = static_cast<size_t>(std::clamp(Size, 0, recordSize_));
  std::memcpy(currentRecord_.data(), Data, size);
  std::fill(currentRecord_.begin() + static_cast<std::ptrdiff_t>(size), currentRecord_.end(), 0);
}

void TDataCursor::MoveToEdge(bool First) {
  if (RecordCount() == 0) return ClearPosition();
  pos_.InGap = false;
  if (activeIndex_ == kNoActiveIndex) {
    int32_t record = First ? 0 : filterResult_->Size() + 1;
    if (!(First ? filterResult_->FindNext(record, 1) : filterResult_->FindPrior(record, 1))) {
      return ClearPosition();
    }
    pos_.Bof = false;
    pos_.Eof = false;
    pos_.LogicalNo = 0;
    pos_.PhysicalNo = record;
    return;
  }
  if (KeyListActive() && MoveInKeyList(First ? -1 : 1, true)) return;
  for (;;) {
    TIndexTree tree = WalkTree();
    TWalk walk;
    const TFound found = EdgeEntry(tree, walk, First, true);
    if (found == TFound::Restart) continue;
    if (found == TFound::None) return ClearPosition();
    return TakePosition(walk, false);
  }
}

void TDataCursor::MoveBy(int32_t Count) {
  if (Count == 0) return;
  // In the gap a gone record left, on the record after it: that record is the first step on.
  bool inGap = std::exchange(pos_.InGap, false);
  for (;;) {
    const int32_t steps = inGap && Count > 0 ? Count - 1 : Count;
    if (steps == 0) return;
    if (activeIndex_ == kNoActiveIndex) return MovePhysical(steps);
    if (MoveInIndex(steps)) return;
    // A page read met another user's change: the cursor went back to its record, or into the
    // gap it left, in the changed table, and the step starts over from there. A cursor that
    // stood in a gap still does: it is back on the record after the gap.
    inGap = std::exchange(pos_.InGap, false) || inGap;
  }
}

void TDataCursor::MovePhysical(int32_t Count) {
  if (RecordCount() == 0) return ClearPosition();
  int32_t record = pos_.PhysicalNo;
  const int32_t steps = Count > 0 ? Count
                                  : static_cast<int32_t>(std::min<int64_t>(
                                        -int64_t{Count}, std::numeric_limits<int32_t>::max()));
  const bool found =
      Count > 0 ? filterResult_->FindNext(record, steps) : filterResult_->FindPrior(record, steps);
  if (found) {
    pos_.PhysicalNo = record;
    pos_.Bof = false;
    pos_.Eof = false;
    pos_.InGap = false;
  } else {
    pos_.Eof = Count > 0;
    pos_.Bof = Count < 0;
  }
}

bool TDataCursor::MoveInIndex(int32_t Count) {
  if (KeyListActive() && MoveInKeyList(Count, false)) return true;
  // Most single steps of a walk stay on the leaf page the cursor stands on. That page is looked
  // at where the cache holds it, neither pinned nor moved to the front of the cache's order, as
  // a walk reads its records: nothing runs between the look and the end of the step. A page
  // that is not cached or not a leaf of this index, and a step off the page, out of the range
  // or onto a hidden record are the full walk's below (which reads the page, checks it and
  // raises what it finds wrong).
  const auto stepWithinLeaf = [this](bool Forward) {
    if (KeyListActive()) return false;
    TPage* page = CachedPositionLeaf();
    if (page == nullptr) return false;
    const int32_t count = page->GetCount();
    if (count == 0) return false;
    const int32_t entry = std::clamp(pos_.Entry, 1, count) + (Forward ? 1 : -1);
    if (entry < 1 || entry > count) return false;
    const uint8_t* key = page->GetKey(entry);
    const int32_t reference = page->GetEntryRef(entry);
    if (!InRange(key) || !Visible(reference)) return false;
    pos_.Entry = entry;
    pos_.LogicalNo += Forward ? 1 : -1;
    pos_.PhysicalNo = reference;
    std::memcpy(currentKey_.data(), key, static_cast<size_t>(index_->KeySize()));
    return true;
  };
  if ((Count == 1 || Count == -1) && stepWithinLeaf(Count > 0)) return true;
  TIndexTree tree = WalkTree();
  TWalk walk;
  const TFound read = ReadPositionPage(tree, walk);
  if (read == TFound::Restart) return false;
  if (read == TFound::None) {
    ClearPosition();
    return true;
  }
  const bool forward = Count > 0;
  const int64_t steps = forward ? int64_t{Count} : -int64_t{Count};
  int32_t budget = tree.StepBudget();
  for (int64_t taken = 0; taken < steps; ++taken) {
    // The entry this step leaves: every entry the step passes over is invisible, so where it
    // was visible it is the last visible entry before the end.
    const int32_t fromPage = walk.Page.Number();
    const int32_t fromEntry = walk.Entry;
    const int32_t fromLogicalNo = walk.LogicalNo;
    const bool fromVisible = taken > 0 || EntryVisible(walk);
    const TStep step = Step(tree, walk, forward, budget);
    if (step == TStep::Moved) continue;
    if (step == TStep::Restart) return false;
    // The end of the index or the range: stay on the last visible entry, past the end.
    if (fromVisible) {
      if (walk.Page.Number() != fromPage &&
          !tree.Pages().ReadPage(fromPage, TPageKind::TreePage, walk.Page)) {
        return false;
      }
      walk.Entry = fromEntry;
      walk.LogicalNo = fromLogicalNo;
    } else {
      const TStep settled = SettleAtEnd(tree, walk, forward, budget);
      if (settled == TStep::Restart) return false;
      if (settled != TStep::Moved) {
        ClearPosition();
        return true;
      }
    }
    TakePosition(walk, forward);
    pos_.Bof = !forward;
    return true;
  }
  TakePosition(walk, false);
  return true;
}

void TDataCursor::SetToBegin() {
  if (IsRemote()) return RemoteMove(REQUEST_SETTOBEGIN, 0);
  Synchronized([this] {
    MoveToFirst();
    StandOutsideEdge(false);
    ReadCurrent(kReadAheadForward);
  });
}

void TDataCursor::SetToEnd() {
  if (IsRemote()) return RemoteMove(REQUEST_SETTOEND, 0);
  Synchronized([this] {
    MoveToLast();
    StandOutsideEdge(true);
    ReadCurrent(kReadAheadBackward);
  });
}

void TDataCursor::StandOutsideEdge(bool Last) {
  // On an index, a step off the first (last) visible entry would walk over every invisible
  // entry before (after) it and back again to stand where the cursor stands: only the flag
  // changes. Without a position, or without an index, the step finds that out itself.
  if (activeIndex_ == kNoActiveIndex || pos_.Page == 0 || pos_.Bof || pos_.Eof) {
    MoveBy(Last ? 1 : -1);
    return;
  }
  if (Last) {
    pos_.Eof = true;
  } else {
    pos_.Bof = true;
  }
}

bool TDataCursor::SetToRecordNo(int32_t RecordNo) {
  if (IsRemote()) {
    RemoteMove(REQUEST_SETTORECNO, RecordNo);
    return true;
  }
  return Synchronized([&] {
    GotoRecordNo(RecordNo);
    ReadCurrent(kReadAheadForward);
    return GetRecordNo() == RecordNo;
  });
}

void TDataCursor::CopyCurrentTo(std::span<uint8_t> Record) const {
  if (Record.empty()) return;
  const size_t size = std::min(Record.size(), currentRecord_.size());
  std::memcpy(Record.data(), currentRecord_.data(), size);
  std::fill(Record.begin() + static_cast<std::ptrdiff_t>(size), Record.end(), 0);
}

bool TDataCursor::StepAndRead(bool Forward) {
  const bool bof = pos_.Bof;
  const bool eof = pos_.Eof;
  const bool inGap = pos_.InGap;
  stepStart_.resize(static_cast<size_t>(std::max(GetBookmarkSize(), 0)));
  GetBookmark(stepStart_);
  for (;;) {
    // From before the first record the first one (after the last the last one), from the other
    // end nothing.
    if (Forward ? pos_.Bof : pos_.Eof) {
      MoveToEdge(Forward);
    } else if (!(Forward ? pos_.Eof : pos_.Bof)) {
      MoveBy(Forward ? 1 : -1);
    }
    if (Forward ? pos_.Eof : pos_.Bof) return false;
    if (ReadCurrent(Forward ? kReadAheadForward : kReadAheadBackward)) return true;
    // The record's read met another user's change, the step having been decided on the table
    // as it was: back to where the step began, in the changed table, and once more from there.
    // The table's read lock, taken for the change, keeps further changes out until the
    // operation ends.
    pos_.Bof = bof;
    pos_.Eof = eof;
    RestorePosition(stepStart_);
    pos_.InGap = pos_.InGap || (inGap && !pos_.Bof && !pos_.Eof);
  }
}

uint16_t TDataCursor::GetNextRecord(std::span<uint8_t> Record) {
  if (IsRemote()) return RemoteReadRecord(REQUEST_GETNEXTRECORD, Record);
  return Synchronized([&]() -> uint16_t {
    if (!StepAndRead(true)) {
      std::fill(Record.begin(), Record.end(), 0);
      return STORE_EOF;
    }
    CopyCurrentTo(Record);
    return STORE_NONE;
  });
}

uint16_t TDataCursor::GetPriorRecord(std::span<uint8_t> Record) {
  if (IsRemote()) return RemoteReadRecord(REQUEST_GETPRIORRECORD, Record);
  return Synchronized([&]() -> uint16_t {
    if (!StepAndRead(false)) {
      std::fill(Record.begin(), Record.end(), 0);
      return STORE_BOF;
    }
    CopyCurrentTo(Record);
    return STORE_NONE;
  });
}

// ---- Bookmarks
// ---------------------------------------------------------------------------------------

int32_t TDataCursor::GetBookmarkSize() const {
  return activeIndex_ == kNoActiveIndex ? kPhysicalBookmarkSize : index_->KeySize();
}

void TDataCursor::GetBookmark(std::span<uint8_t> Bookmark) const {
  const size_t size = static_cast<size_t>(GetBookmarkSize());
  if (Bookmark.size() < size) return;
  if (IsRemote()) {
    // The bookmark the server reported last (zeros before any).
    std::fill_n(Bookmark.begin(), size, 0);
    std::copy_n(remoteBookmark_.begin(), std::min(remoteBookmark_.size(), size), Bookmark.begin());
    return;
  }
  if (activeIndex_ == kNoActiveIndex) {
    WriteLE<int32_t>(Bookmark.data(), pos_.PhysicalNo);
  } else {
    std::memcpy(Bookmark.data(), currentKey_.data(), size);
  }
}

std::vector<uint8_t> TDataCursor::CurrentBookmark() const {
  std::vector<uint8_t> bookmark(static_cast<size_t>(std::max(GetBookmarkSize(), 0)));
  GetBookmark(bookmark);
  return bookmark;
}

void TDataCursor::ClearBookmark(std::span<uint8_t> Bookmark) const {
  std::fill_n(Bookmark.begin(),
              std::min(Bookmark.size(), static_cast<size_t>(std::max(GetBookmarkSize(), 0))), 0);
}

int TDataCursor::CompareBookmarks(std::span<const uint8_t> A, std::span<const uint8_t> B) const {
  const size_t size = static_cast<size_t>(std::max(GetBookmarkSize(), 0));
  if (A.size() != size || B.size() != size) {
    return A.size() < B.size() ? -1 : (A.size() > B.size() ? 1 : 0);
  }
  if (activeIndex_ == kNoActiveIndex) {
    return TActiveIndex::CompareRecordNumbers(ReadLE<int32_t>(A.data()), ReadLE<int32_t>(B.data()));
  }
  return index_->CompareKeys(A.data(), B.data(), index_->KeySize());
}

bool TDataCursor::SetToBookmark(std::span<const uint8_t> Bookmark, bool AcceptNearest,
                                bool SkipSynchronisation) {
  const auto go = [&] {
    if (static_cast<int32_t>(Bookmark.size()) != GetBookmarkSize()) return false;
    if (activeIndex_ == kNoActiveIndex) {
      GotoPhysicalRecordNo(ReadLE<int32_t>(Bookmark.data()));
    } else {
      std::vector<uint8_t> key(kKeyBufferSize, 0);
      std::memcpy(key.data(), Bookmark.data(), Bookmark.size());
      SearchKey(key.data(), true);
    }
    ReadCurrent(kReadAheadForward);
    if (AcceptNearest) return true;
    if (pos_.Bof || pos_.Eof) return false;
    return CompareBookmarks(CurrentBookmark(), Bookmark) == 0;
  };
  RequireOpen();
  if (IsRemote()) return RemoteSetToBookmark(Bookmark, AcceptNearest);
  if (SkipSynchronisation) return go();
  return Synchronized(go);
}

void TDataCursor::RestorePosition(const std::vector<uint8_t>& Bookmark) {
  // Before the first record, after the last or without a record, the cursor stays so: the next
  // move then meets the records as the change left them.
  if (pos_.Bof && pos_.Eof) {
    ClearPosition();
  } else if (pos_.Bof) {
    MoveToFirst();
    MoveBy(-1);
  } else if (pos_.Eof) {
    MoveToLast();
    MoveBy(1);
  } else {
    SetToBookmark(Bookmark, true, true);
    // The record is gone (or its key changed): the cursor stands in the gap it left, on the
    // record after it, and a step on reaches that record instead of passing it.
    pos_.InGap = !pos_.Bof && !pos_.Eof && CompareBookmarks(CurrentBookmark(), Bookmark) != 0;
    return;
  }
  ReadCurrent(kReadAheadNone);
}

void TDataCursor::SetToCursor(TDataCursor& Other) {
  RequireOpen();
  if (IsRemote()) return RemoteSetToCursor(Other);
  Synchronized([&] {
    bool same = Other.IsOpen() && Other.recordSize_ == recordSize_ &&
                Other.GetFieldCount() == GetFieldCount();
    for (int32_t i = 0; same && i < GetFieldCount(); ++i) {
      const FieldDescriptor& mine = fields_[static_cast<size_t>(i)].Def;
      const FieldDescriptor& theirs = Other.fields_[static_cast<size_t>(i)].Def;
      same = mine.FieldType() == theirs.FieldType() && mine.Offset() == theirs.Offset() &&
             mine.DataSize() == theirs.DataSize();
    }
    if (!same) RaiseError(STORE_RECNOTFOUND);
    bool found = false;
    if (activeIndex_ == kNoActiveIndex) {
      const int32_t record = GetRecordPhysicalNo(Other.CurrentRecord());
      GotoPhysicalRecordNo(record);
      found = record != 0 && !pos_.Bof && !pos_.Eof && pos_.PhysicalNo == record;
    } else {
      std::vector<uint8_t> key(kKeyBufferSize, 0);
      BuildKey(Other.CurrentRecord(), key.data());
      found = SearchKey(key.data(), false);
    }
    ReadCurrent(kReadAheadForward);
    if (!found) RaiseError(STORE_RECNOTFOUND);
  });
}

void TDataCursor::Refresh() {
  RequireOpen();
  if (IsRemote()) return RemoteRefresh();
  try {
    if (!CheckForChangesStrict()) {
      const std::vector<uint8_t> bookmark = CurrentBookmark();
      RecalcRange();
      RestorePosition(bookmark);
    }
  } catch (...) {
    pos_.InGap = false;
    ReadUnlockQuietly();
    throw;
  }
  // Asked for: the record after a gone one is the current one, from which steps go on.
  pos_.InGap = false;
  ReadUnlockTable();
}

void TDataCursor::SettlePhysical() {
  pos_.LogicalNo = 0;
  const int32_t size = filterResult_->Size();
  int32_t record = std::clamp(pos_.PhysicalNo, 0, size + 1);
  pos_.InGap = false;
  if (record >= 1 && filterResult_->IsSet(record)) {
    pos_.Bof = false;
    pos_.Eof = false;
    return;
  }
  // A search that finds nothing leaves the number as it was.
  if (filterResult_->FindNext(record, 1) || filterResult_->FindPrior(record, 1)) {
    pos_.PhysicalNo = record;
    pos_.Bof = false;
    pos_.Eof = false;
    return;
  }
  ClearPosition();
}

void TDataCursor::Reposition() {
  if (pos_.Bof || pos_.Eof) return RestorePosition({});
  if (activeIndex_ == kNoActiveIndex) {
    SettlePhysical();
  } else {
    std::vector<uint8_t> key(kKeyBufferSize, 0);
    BuildKey(currentRecord_.data(), key.data());
    SearchKey(key.data(), true);
  }
  ReadCurrent(kReadAheadNone);
}

// ---- The active index
// --------------------------------------------------------------------------------

void TDataCursor::SetActiveIndex(uint8_t Number) {
  if (Number == activeIndex_) return;
  activeIndex_ = Number;
  TSlotIndex* kept = Number <= kTextIndexSlot ? slotIndexes_[Number].get() : nullptr;
  if (kept != nullptr && kept->Loaded && kept->DefsStamp == table_->IndexDefsStamp()) {
    index_ = &kept->Index;
  } else {
    LoadIndexInfo();
  }
  if (Number == kNoActiveIndex) filtered_ = true;
}

void TDataCursor::LoadIndexInfo() {
  if (activeIndex_ > kTextIndexSlot) {
    noIndex_.Clear();
    index_ = &noIndex_;
    return;
  }
  std::unique_ptr<TSlotIndex>& slot = slotIndexes_[activeIndex_];
  if (!slot) {
    slot = std::make_unique<TSlotIndex>();
    slot->Index.SetLocale(noIndex_.LocaleId(), noIndex_.CharOrder());
  }
  slot->Loaded = false;
  index_ = &slot->Index;
  const uint64_t stamp = table_->IndexDefsStamp();
  slot->Index.Load(activeIndex_, table_->GetIndexDef(activeIndex_),
                   [this](int16_t Number) { return KeyFieldDef(Number); });
  slot->DefsStamp = stamp;
  slot->Loaded = true;
}

void TDataCursor::ClearIndexInfo() {
  noIndex_.Clear();
  index_ = &noIndex_;
  ForgetSlotIndexes();
}

void TDataCursor::ForgetSlotIndexes() {
  for (const std::unique_ptr<TSlotIndex>& slot : slotIndexes_) {
    if (slot) slot->Loaded = false;
  }
}

void TDataCursor::SetIndexLocale(uint32_t LocaleId, const TCharOrder& Order) {
  noIndex_.SetLocale(LocaleId, Order);
  for (const std::unique_ptr<TSlotIndex>& slot : slotIndexes_) {
    if (slot) slot->Index.SetLocale(LocaleId, Order);
  }
}

const FieldDescriptor* TDataCursor::KeyFieldDef(int16_t Number) const {
  if (Number == kRecordIdFieldNumber) return &recordIdField_;
  if (Number == kRecordHashFieldNumber) return &recordHashField_;
  const TCursorField* field = FindField(Number);
  return field != nullptr ? &field->Def : nullptr;
}

void TDataCursor::SetIndexNumber(uint8_t Number) {
  RequireOpen();
  if (Number == activeIndex_) return;
  const bool known = Number == kNoActiveIndex ||
                     (Number <= kTextIndexSlot &&
                      (Number <= table_->GetIndexCount() || Number == kTextIndexSlot) &&
                      table_->GetIndexDef(Number).KeySize() > 0);
  if (!known) RaiseError(STORE_INVALIDINDEXNAME, {}, std::to_string(Number));
  if (IsRemote()) {
    // A server switches indexes by name: the full-text slot and physical order have none.
    if (Number > table_->GetIndexCount()) {
      RaiseError(STORE_INVALIDINDEXNAME, {}, std::to_string(Number));
    }
    return RemoteSetIndexName(Number, table_->GetIndexDef(Number).Name());
  }
  Synchronized([&] {
    ClearRange();
    SetActiveIndex(Number);
    UpdateFilteredFlag();
    RecalcRange();
    Reposition();
  });
}

void TDataCursor::SetIndexName(const std::string& Name) {
  RequireOpen();
  if (activeIndex_ <= kTextIndexSlot && CompareShortText(Name, index_->Name()) == 0) return;
  for (int32_t slot = 0; slot <= table_->GetIndexCount(); ++slot) {
    if (CompareShortText(Name, table_->GetIndexDef(slot).Name()) == 0) {
      if (IsRemote()) return RemoteSetIndexName(static_cast<uint8_t>(slot), Name);
      SetIndexNumber(static_cast<uint8_t>(slot));
      return;
    }
  }
  RaiseError(STORE_INVALIDINDEXNAME, {}, Name);
}

// ---- Read-ahead
// ---------------------------------------------------------------------

int32_t TDataCursor::GetReadAheadCount(int32_t Limit, int32_t Direction) {
  int32_t answer = 1;
  if (activeIndex_ == kNoActiveIndex) {
    const int32_t step = Direction == kReadAheadForward ? 1 : -1;
    const int64_t first = pos_.PhysicalNo;
    while (answer < Limit) {
      const int64_t next = first + int64_t{step} * answer;
      if (next < 1 || next > filterResult_->Size() ||
          !filterResult_->IsSet(static_cast<int32_t>(next))) {
        break;
      }
      ++answer;
    }
  } else if (pos_.Page != 0 && activeIndex_ <= kTextIndexSlot) {
    TIndexTree tree = WalkTree();
    const TPageRef page = tree.Pages().ReadPage(pos_.Page, TPageKind::TreePage);
    if (IsLeafPageType(page->GetPageType())) {
      answer = std::max(tree.CountConsecutiveRecords(*page, Limit, pos_.Entry, Direction), 1);
    }
  }
  ++readAheadRequests_;
  readAheadRecords_ += answer;
  return answer;
}

}  // namespace tablestore
