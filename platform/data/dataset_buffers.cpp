// TDataSet: the buffer ring, resynchronisation and navigation.
#include <algorithm>

#include "platform/data/data_source.h"
#include "platform/data/dataset.h"
#include "platform/data/db_consts.h"

// Grows and shrinks at the back of the list, so the buffers that stay keep their order and
// contents. The window state is then cut to fit: a Value of 5 leaves room for 4 records, so a
// count of 6 becomes 4 and active row 5 becomes row 3.
void TDataSet::SetBufListSize(int32_t Value) {
  if (Value < 0) Value = 0;
  while (static_cast<int32_t>(buffers_.size()) > Value) {
    TRecordBuffer buffer = buffers_.back();
    // Taken off the list before it is freed, so the list does not hold a freed buffer even for a
    // moment.
    buffers_.pop_back();
    FreeRecordBuffer(buffer);
  }
  while (static_cast<int32_t>(buffers_.size()) < Value) buffers_.push_back(AllocRecordBuffer());
  // The window never holds more records than there are buffers beside the scratch one.
  const int32_t capacity = std::max(0, Value - 1);
  if (recordCount_ > capacity) recordCount_ = capacity;
  if (activeRecord_ >= std::max(recordCount_, 1)) activeRecord_ = std::max(recordCount_ - 1, 0);
  if (currentRecord_ >= capacity) currentRecord_ = -1;
  if (Value == 0) ClearBuffers();
}

// The window is sized for the most demanding link of all attached sources, and for one record when
// there is none.
void TDataSet::UpdateBufferCount() {
  if (!IsCursorOpen() || !internalOpenComplete_) return;
  int32_t wanted = 1;
  for (TDataSource* source : dataSources_) {
    for (TDataLink* link : source->links_) wanted = std::max(wanted, link->BufferCount());
  }
  SetBufferCount(wanted);
}

// Keeps bufferCount_ + 1 buffers: the window fills slots 0 to recordCount_ - 1, and slot
// recordCount_ is the scratch buffer that the next fetch writes into.
void TDataSet::SetBufferCount(int32_t Value) {
  Value = std::clamp(Value, 1, kMaxBufferCount);
  // The list size is tested too, because SetBufListSize can change the list without touching
  // bufferCount_.
  if (Value == bufferCount_ && static_cast<int32_t>(buffers_.size()) == Value + 1) return;
  if (Value < recordCount_) {
    // Keep the active record: drop records before it first, then after it.
    const int32_t surplus = recordCount_ - Value;
    // With 10 records, active row 7 and a Value of 4, the surplus is 6 and all of it goes from the
    // front: old rows 6 to 9 stay and the active row becomes 1. With active row 2, two go from the
    // front and four from the back.
    const int32_t front = std::min(surplus, activeRecord_);
    std::rotate(buffers_.begin(), buffers_.begin() + front, buffers_.begin() + recordCount_);
    activeRecord_ -= front;
    recordCount_ = Value;
    CursorPosChanged();
  }
  SetBufListSize(Value + 1);
  bufferCount_ = Value;
  if (recordCount_ < bufferCount_) {
    GetNextRecords();
    // Records fetched in front push the active record down by as many rows. An empty window is
    // left out, since its first fetched record would be counted as well and the active row would
    // end up past the last one.
    if (recordCount_ > 0) activeRecord_ += GetPriorRecords();
  }
}

void TDataSet::ClearBuffers() {
  recordCount_ = 0;
  activeRecord_ = 0;
  currentRecord_ = -1;
  bof_ = true;
  eof_ = true;
}

void TDataSet::ActivateBuffers() {
  recordCount_ = 1;
  activeRecord_ = 0;
  currentRecord_ = 0;
  bof_ = false;
  eof_ = false;
}

// Moves one buffer pointer and shifts those in between by one slot; no record data is copied. From
// A B C D, MoveBuffer(3, 0) gives D A B C and MoveBuffer(0, 3) gives B C D A.
void TDataSet::MoveBuffer(int32_t CurIndex, int32_t NewIndex) {
  if (CurIndex == NewIndex) return;
  auto first = buffers_.begin();
  if (CurIndex < NewIndex) {
    std::rotate(first + CurIndex, first + CurIndex + 1, first + NewIndex + 1);
  } else {
    std::rotate(first + NewIndex, first + CurIndex, first + CurIndex + 1);
  }
}

// Brings the underlying cursor to the record shown in row Index. The bookmark flag decides how: a
// row flagged bfBOF or bfEOF has no record of its own to go to, so the cursor goes to that end of
// the data.
void TDataSet::SetCurrentRecord(int32_t Index) {
  if (currentRecord_ == Index) return;
  TRecordBuffer buffer = Buffers(Index);
  if (buffer == nullptr) return;
  switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted:
      InternalSetToRecord(buffer);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
  }
  // Noted after the move, so a move that throws does not leave this row recorded as the cursor's
  // place.
  currentRecord_ = Index;
}

void TDataSet::UpdateCursorPos() {
  if (recordCount_ > 0) SetCurrentRecord(activeRecord_);
}

// Fetches the record after the last row into the scratch slot, then takes that slot into the
// window. The caller has to correct activeRecord_ when a full window slides.
bool TDataSet::GetNextRecord() {
  if (buffers_.empty()) return false;
  if (recordCount_ > 0) SetCurrentRecord(recordCount_ - 1);
  if (GetRecord(buffers_[static_cast<size_t>(recordCount_)], gmNext, true) != grOK) {
    // A failed fetch may have moved the cursor, so its remembered row can't be relied on.
    CursorPosChanged();
    return false;
  }
  if (recordCount_ == 0) {
    ActivateBuffers();
  } else if (recordCount_ < bufferCount_) {
    ++recordCount_;
  } else {
    // The window is full: the oldest row becomes the new scratch buffer. A B C D with E in scratch
    // turns into B C D E with A in scratch.
    MoveBuffer(0, recordCount_);
  }
  currentRecord_ = recordCount_ - 1;
  return true;
}

bool TDataSet::GetPriorRecord() {
  if (buffers_.empty()) return false;
  if (recordCount_ > 0) SetCurrentRecord(0);
  if (GetRecord(buffers_[static_cast<size_t>(recordCount_)], gmPrior, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  if (recordCount_ == 0) {
    ActivateBuffers();
  } else {
    // The scratch slot becomes row 0 and the others move down. When the window is full the count
    // stays, which turns the former last row into the scratch buffer.
    MoveBuffer(recordCount_, 0);
    if (recordCount_ < bufferCount_) ++recordCount_;
  }
  currentRecord_ = 0;
  return true;
}

int32_t TDataSet::GetNextRecords() {
  int32_t n = 0;
  while (recordCount_ < bufferCount_ && GetNextRecord()) ++n;
  return n;
}

int32_t TDataSet::GetPriorRecords() {
  int32_t n = 0;
  while (recordCount_ < bufferCount_ && GetPriorRecord()) ++n;
  return n;
}

// Rebuilds the window around the record the cursor stands on. With rmExact that record must still
// exist; otherwise the next one, then the prior one, may take its place, and the window is emptied
// if none can be read.
void TDataSet::Resync(TResyncMode Mode) {
  if (buffers_.empty()) return;
  TRecordBuffer scratch = buffers_[static_cast<size_t>(recordCount_)];
  if (Mode.Contains(rmExact)) {
    CursorPosChanged();
    if (GetRecord(scratch, gmCurrent, true) != grOK) DatabaseError(SRecordNotFound, this);
  } else if (GetRecord(scratch, gmCurrent, false) != grOK &&
             GetRecord(scratch, gmNext, false) != grOK &&
             GetRecord(scratch, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // The number of rows wanted above the record: 3 of 7 when centring, otherwise the present active
  // row, so the record stays where the user saw it.
  const int32_t wantedBefore =
      Mode.Contains(rmCenter) ? (bufferCount_ - 1) / 2 : std::min(activeRecord_, bufferCount_ - 1);
  MoveBuffer(recordCount_, 0);
  ActivateBuffers();
  int32_t before = 0;
  while (before < wantedBefore && GetPriorRecord()) ++before;
  activeRecord_ = before;
  GetNextRecords();
  // Near the end of the data the rows below can't all be filled, so more are fetched above. With 5
  // buffers, 2 rows above and 1 below, one more is fetched and the active row goes from 2 to 3.
  activeRecord_ += GetPriorRecords();
  DataEvent(deDataSetChange, 0);
}

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
  } catch (...) {
    bof_ = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  // Set after the fetch, because ActivateBuffers clears both flags when the first record arrives.
  bof_ = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecord();
    // The single fetch before this makes a window of one at row 0. Further records go in above it,
    // so with 4 buffers filled the last record ends at row 0 + 3.
    activeRecord_ += GetPriorRecords();
  } catch (...) {
    eof_ = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  eof_ = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Next() {
  MoveBy(1);
}

void TDataSet::Prior() {
  MoveBy(-1);
}

// Steps inside the window while it can and fetches at its edges. Returns the signed number of
// records moved, which is short of Distance when the data ends first.
int32_t TDataSet::MoveBy(int32_t Distance) {
  CheckBrowseMode();
  int32_t moved = 0;
  DoBeforeScroll();
  if ((Distance > 0 && !eof_) || (Distance < 0 && !bof_)) {
    bof_ = false;
    eof_ = false;
    const int32_t oldCount = recordCount_;
    int32_t scroll = 0;
    auto notify = [&] {
      // A changed count means rows were added; with the same count the links are told how many
      // rows the window slid. From row 2 of a full window of 4, MoveBy(3) steps once and fetches
      // twice: scroll is -2 and moved is 3.
      if (recordCount_ != oldCount) {
        DataEvent(deDataSetChange, 0);
      } else {
        DataEvent(deDataSetScroll, scroll);
      }
    };
    try {
      for (; Distance > 0; --Distance, ++moved) {
        if (activeRecord_ < recordCount_ - 1) {
          ++activeRecord_;
          continue;
        }
        const bool full = recordCount_ >= bufferCount_;
        if (!GetNextRecord()) {
          eof_ = true;
          break;
        }
        // A full window slid under the active row, which stays the last row; otherwise a row was
        // added and the active row steps onto it.
        if (full) {
          --scroll;
        } else {
          ++activeRecord_;
        }
      }
      for (; Distance < 0; ++Distance, --moved) {
        if (activeRecord_ > 0) {
          --activeRecord_;
          continue;
        }
        const bool full = recordCount_ >= bufferCount_;
        if (!GetPriorRecord()) {
          bof_ = true;
          break;
        }
        if (full) ++scroll;
      }
    } catch (...) {
      notify();
      throw;
    }
    notify();
  }
  DoAfterScroll();
  return moved;
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  UpdateCursorPos();
  InternalRefresh();
  Resync({});
}

void TDataSet::SetBookmarkSize(int32_t Value) {
  if (Value < 0) Value = 0;
  if (bookmarkSize_ == Value) return;
  if (!Active() || buffers_.empty()) {
    bookmarkSize_ = Value;
    return;
  }
  // The descendant lays out its buffers from the bookmark size: make them all again.
  UpdateCursorPos();
  const int32_t listSize = static_cast<int32_t>(buffers_.size());
  // Emptying the list resets activeRecord_, and Resync reads it as the number of rows to place
  // above the record.
  const int32_t active = activeRecord_;
  SetBufListSize(0);
  bookmarkSize_ = Value;
  try {
    SetBufListSize(listSize);
  } catch (...) {
    SetState(dsInactive);
    CloseCursor();
    throw;
  }
  activeRecord_ = std::min(active, bufferCount_ - 1);
  Resync({});
}

TDataSet::TWindowPlace TDataSet::CurrentPlace(std::vector<uint8_t> Storage) {
  TWindowPlace place;
  place.Bookmark.Bytes = std::move(Storage);
  CopyBookmark(place.Bookmark);
  place.Active = activeRecord_;
  place.Bof = bof_;
  place.Eof = eof_;
  return place;
}

// Goes back to a place taken by CurrentPlace; an empty bookmark stands for the start of the data.
void TDataSet::ReturnTo(const TWindowPlace& Place) {
  CursorPosChanged();
  if (Place.Bookmark.Empty()) {
    InternalFirst();
  } else {
    InternalGotoBookmark(Place.Bookmark);
  }
  activeRecord_ = std::clamp(Place.Active, 0, std::max(bufferCount_ - 1, 0));
  Resync({});
  // Resync changes both flags while it rebuilds the window, so the saved ones are put back last.
  bof_ = Place.Bof;
  eof_ = Place.Eof;
}

// --- Bookmarks ---

TBookmark TDataSet::GetBookmark() {
  TBookmark bookmark;
  CopyBookmark(bookmark);
  return bookmark;
}

// Bookmark comes back empty when the active row holds no fetched record, for instance a newly
// inserted one.
void TDataSet::CopyBookmark(TBookmark& Bookmark) {
  Bookmark.Bytes.clear();
  if (state_ == dsInactive || IsEmpty() || bookmarkSize_ <= 0) return;
  TRecordBuffer buffer = ActiveBuffer();
  if (buffer == nullptr || GetBookmarkFlag(buffer) != bfCurrent) return;
  Bookmark.Bytes.resize(static_cast<size_t>(bookmarkSize_));
  GetBookmarkData(buffer, Bookmark.Bytes.data());
}

void TDataSet::GotoBookmark(TBookmarkPtr Bookmark) {
  if (Bookmark == nullptr) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(Bookmark);
  Resync({rmExact, rmCenter});
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(TBookmarkPtr Bookmark) {
  (void)Bookmark;
  return false;
}

// A null bookmark sorts before a non-null one and two nulls are equal. Otherwise both must hold
// bookmarkSize_ bytes, and the first differing byte decides.
int32_t TDataSet::CompareBookmarks(TBookmarkPtr Bookmark1, TBookmarkPtr Bookmark2) {
  if (Bookmark1 == nullptr || Bookmark2 == nullptr) {
    if (Bookmark1 == Bookmark2) return 0;
    return Bookmark1 == nullptr ? -1 : 1;
  }
  for (int32_t i = 0; i < bookmarkSize_; ++i) {
    if (Bookmark1[i] != Bookmark2[i]) return Bookmark1[i] < Bookmark2[i] ? -1 : 1;
  }
  return 0;
}
