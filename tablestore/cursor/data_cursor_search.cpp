// TDataCursor: searching the active index for a key, exactly or to the nearest entry, with all
// key fields or a leading part of them; finding the record of a list of field values through a
// matching index; and the index matching the SQL layer uses.
#include <algorithm>
#include <cstring>

#include "platform/rtl/numbers.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_table.h"

namespace tablestore {

// Any slot number above kTextIndexSlot counts as having no index. Code below uses index_ without a
// test of its own, so this check has to come first.
void TDataCursor::RequireIndex() const {
  RequireOpen();
  if (activeIndex_ > kTextIndexSlot) throw EInvalidOperation("The cursor has no active index");
}

// The copy is always recordSize_ bytes long: a shorter record is filled up with zeros and a longer
// one is cut, so key building can read at any field's offset.
std::vector<uint8_t> TDataCursor::RecordCopy(std::span<const uint8_t> Record) const {
  std::vector<uint8_t> copy(static_cast<size_t>(recordSize_), 0);
  std::memcpy(copy.data(), Record.data(), std::min(Record.size(), copy.size()));
  return copy;
}

// The result is the member searchKey_ itself, so the next call overwrites it. It is sized to
// kKeyBufferSize, while a given key fills just the first KeySize bytes: 6 bytes given for a
// 10-byte key leave bytes 6 to 9 zero.
std::vector<uint8_t>& TDataCursor::SearchKeyOf(bool KeyGiven,
                                               std::span<const uint8_t> KeyOrRecord) {
  searchKey_.resize(kKeyBufferSize);
  const auto keySize = static_cast<size_t>(index_->KeySize());
  if (KeyGiven) {
    const size_t given = std::min(KeyOrRecord.size(), keySize);
    std::memcpy(searchKey_.data(), KeyOrRecord.data(), given);
    std::fill(searchKey_.begin() + static_cast<std::ptrdiff_t>(given),
              searchKey_.begin() + static_cast<std::ptrdiff_t>(keySize), 0);
  } else if (KeyOrRecord.size() >= static_cast<size_t>(recordSize_)) {
    BuildKey(KeyOrRecord.data(), searchKey_.data());
  } else {
    // BuildKey gets a bare pointer and no length, so a record shorter than recordSize_ must be
    // padded before its fields are read.
    const std::vector<uint8_t> record = RecordCopy(KeyOrRecord);
    BuildKey(record.data(), searchKey_.data());
  }
  return searchKey_;
}

// True means that an entry equal to the whole key was found and is visible. False does not mean
// that the cursor stood still: with Nearest it has moved to the next visible entry, or to the last
// one at EOF, and callers read pos_ and currentKey_ to learn where it is.
bool TDataCursor::SearchKey(const uint8_t* Key, bool Nearest) {
  RequireIndex();
  if (RecordCount() == 0) {
    ClearPosition();
    return false;
  }
  bool listed = false;
  if (KeyListActive() && SearchKeyList(Key, Nearest, listed)) return listed;
  // A key outside the range cannot match, so the tree is not walked: the cursor goes to the end of
  // the range that lies nearer to the key.
  if (rangeActive_) {
    const int side = CompareWithRange(Key);
    if (side < 0) {
      MoveToFirst();
      return false;
    }
    if (side > 0) {
      MoveToLast();
      return false;
    }
  }
  const int32_t keySize = index_->KeySize();
  // Each Restart comes back here and builds the tree and the walk anew, since pages reached by the
  // earlier walk can no longer be relied on. The position is not taken until a walk has succeeded.
  for (;;) {
    TIndexTree tree = WalkTree();
    TWalk walk;
    bool exact = false;
    const TFound found = Descend(tree, walk, [&](TPage& Page, int32_t& RecordNo) {
      return rangeActive_
                 ? tree.SearchPageInRange(Page, Key, Nearest, rangeEnd_.data(), RecordNo, exact)
                 : tree.SearchPageNearest(Page, Key, Nearest, RecordNo, exact);
    });
    if (found == TFound::Restart) continue;
    if (found == TFound::None) {
      ClearPosition();
      return false;
    }
    // An equal entry that is not visible is no hit. An exact search then fails, and a nearest one
    // goes on to the entries after it.
    const bool visible = EntryVisible(walk);
    if (exact && visible) {
      TakePosition(walk, false);
      return true;
    }
    if (!Nearest) return false;
    // The descent may end on an entry below the key. With keys 10, 20 and 30 and a search for 25,
    // ending on 20 calls for a step on to 30, while ending on 30 is already the answer.
    const bool before = index_->CompareKeys(walk.Page->GetKey(walk.Entry), Key, keySize) < 0;
    if (!before && visible) {
      TakePosition(walk, false);
      return false;
    }
    int32_t budget = tree.StepBudget();
    TStep step = Step(tree, walk, true, budget);
    if (step == TStep::Restart) continue;
    if (step == TStep::Moved) {
      TakePosition(walk, false);
      return false;
    }
    // Past the last entry (of the range): on the last visible one, at EOF.
    step = SettleAtEnd(tree, walk, true, budget);
    if (step == TStep::Restart) continue;
    // Not one visible entry is left to stand on, so the cursor has no position at all.
    if (step != TStep::Moved) {
      ClearPosition();
      return false;
    }
    TakePosition(walk, true);
    return false;
  }
}

// Unlike SearchKey, this looks at neither the range, the key list nor the visibility of the entry,
// and a key that is missing from a tree with entries leaves the position alone.
bool TDataCursor::GotoExactKey(const uint8_t* Key) {
  RequireIndex();
  // A non-unique key ends with a RecordID that the search leaves open.
  const int32_t length = index_->Unique() || index_->FullText()
                             ? index_->KeySize()
                             : index_->KeySize() - kKeyRecordIdSize;
  for (;;) {
    TIndexTree tree = WalkTree();
    TWalk walk;
    bool exact = false;
    const TFound found = Descend(tree, walk, [&](TPage& Page, int32_t& RecordNo) {
      const int32_t position = tree.SearchPageExact(Page, Key, length, exact);
      // Every page on the way down adds the entries that lie before the chosen position, so the
      // sum at the leaf is the entry's place in the whole index.
      RecordNo += static_cast<int32_t>(Page.CountBefore(position));
      return position;
    });
    if (found == TFound::Restart) continue;
    if (found == TFound::None) {
      ClearPosition();
      return false;
    }
    if (!exact) return false;
    TakePosition(walk, false);
    return true;
  }
}

// ---- Partial keys
// ------------------------------------------------------------------------------------

bool TDataCursor::IsPartialKey(int32_t FieldCount, int32_t PartialLength, bool ForSeek) const {
  const int32_t fields = index_->FieldCount();
  if (FieldCount > 0 && FieldCount < fields) return true;
  if (ForSeek) return false;
  return !index_->Unique() || (FieldCount <= 0 && PartialLength > 0);
}

// A FieldCount of 0 with length 0 becomes all fields, while 0 with length 5 stays at no whole
// field and a part of 5.
int32_t TDataCursor::PartialKeyLength(int32_t FieldCount, int32_t PartialLength) const {
  const int32_t partial = std::clamp(PartialLength, 0, index_->KeySize());
  // No field count and no partial length stand for every key field.
  const int32_t fields =
      FieldCount <= 0 && partial == 0 ? index_->FieldCount() : std::max(FieldCount, 0);
  return index_->SignificantLength(fields, partial);
}

// Key is changed for a partial search: what follows the significant length is set low, so that the
// nearest search lands on the first entry with that beginning. For a leading value 7 it may land
// on (7, 2), which is a match, or on (8, 1), which is not, though the cursor then stays there.
bool TDataCursor::FindBuiltKey(std::vector<uint8_t>& Key, int32_t FieldCount, int32_t PartialLength,
                               bool Nearest) {
  if (!IsPartialKey(FieldCount, PartialLength, false)) return SearchKey(Key.data(), Nearest);
  const int32_t length = PartialKeyLength(FieldCount, PartialLength);
  index_->FillKeyLow(Key.data(), length);
  SearchKey(Key.data(), true);
  // Without a position currentKey_ says nothing about this search, so the page is tested before
  // the keys are compared.
  return RecordCount() > 0 && pos_.Page != 0 &&
         index_->CompareKeys(currentKey_.data(), Key.data(), length) == 0;
}

bool TDataCursor::FindKey(bool KeyGiven, std::span<const uint8_t> KeyOrRecord,
                          std::span<uint8_t> RecordOut, int32_t PartialLength, bool Nearest,
                          int32_t FieldCount) {
  RequireOpen();
  if (KeyOrRecord.empty()) return false;
  RequireIndex();
  if (IsRemote()) {
    return RemoteFindKey(KeyGiven, KeyOrRecord, RecordOut, PartialLength, Nearest, FieldCount);
  }
  return Synchronized([&] {
    std::vector<uint8_t>& key = SearchKeyOf(KeyGiven, KeyOrRecord);
    const bool moves = Nearest || IsPartialKey(FieldCount, PartialLength, false);
    const bool found = FindBuiltKey(key, FieldCount, PartialLength, Nearest);
    // A search past the last entry stands on the last record; an exact search that found
    // nothing stays where it was.
    if ((moves || found) && pos_.Eof) MoveToLast();
    // The current record is read and handed out whether or not the key was found, so the caller
    // must go by the result and not by RecordOut.
    ReadCurrent(kReadAheadForward);
    CopyCurrentTo(RecordOut);
    return found;
  });
}

// Record must hold a full record, as no length comes with it. When nothing is found RecordOut is
// left untouched.
bool TDataCursor::FindRecordKey(const uint8_t* Record, std::span<uint8_t> RecordOut) {
  RequireIndex();
  return Synchronized([&] {
    std::vector<uint8_t> key(kKeyBufferSize, 0);
    BuildKey(Record, key.data());
    if (!GotoExactKey(key.data())) return false;
    ReadCurrent(kReadAheadNone);
    CopyCurrentTo(RecordOut);
    return true;
  });
}

bool TDataCursor::SeekRecordKey(const uint8_t* Record, int32_t FieldCount) {
  RequireIndex();
  return Synchronized([&] {
    std::vector<uint8_t> key(kKeyBufferSize, 0);
    BuildKey(Record, key.data());
    bool result = false;
    // Asked as a seek, a key with all its fields is whole even on a non-unique index, so the
    // RecordID built from Record takes part in the search.
    if (IsPartialKey(FieldCount, 0, true)) {
      const int32_t length = PartialKeyLength(FieldCount, 0);
      index_->FillKeyLow(key.data(), length);
      SearchKey(key.data(), true);
      result = RecordCount() > 0 && pos_.Page != 0 &&
               index_->CompareKeys(currentKey_.data(), key.data(), length) <= 0;
    } else {
      result = SearchKey(key.data(), true);
    }
    // A seek that ran past the last entry ends on the last record instead of at EOF.
    if (pos_.Eof) MoveToLast();
    ReadCurrent(kReadAheadNone);
    return result;
  });
}

// ---- Matching indexes
// --------------------------------------------------------------------------------

bool TDataCursor::IndexMatches(const IndexDescriptor& Wanted, const IndexDescriptor& Index,
                               bool CheckDescending, bool PrefixAllowed) const {
  // The wanted fields end at the first field number 0. Whether case matters is settled here too,
  // since it counts only when one of them is a string.
  int32_t count = 0;
  bool strings = false;
  while (count < IndexDescriptor::kMaxFields && Wanted.FieldNumber(count) != 0) {
    const TCursorField* field = FindField(Wanted.FieldNumber(count));
    strings = strings || (field != nullptr && field->Def.FieldType() == kFieldTypeString);
    ++count;
  }
  if (!PrefixAllowed && Index.FieldCount() != Wanted.FieldCount()) return false;
  if (CheckDescending && Index.Descending() != Wanted.Descending()) return false;
  if (strings && Index.CaseInsensitive() != Wanted.CaseInsensitive()) return false;
  // With a prefix allowed, wanted fields (3, 5) fit an index on (3, 5, 8), but not one on (5, 3)
  // or on (3) alone.
  if (count > Index.FieldCount()) return false;
  for (int32_t i = 0; i < count; ++i) {
    if (Index.FieldNumber(i) != Wanted.FieldNumber(i)) return false;
    if (CheckDescending && Index.FieldDescending(i) != Wanted.FieldDescending(i)) return false;
  }
  return true;
}

// The lowest matching slot wins, and an index with further fields after the wanted ones will do.
// Slot is left as it was when nothing matches.
bool TDataCursor::FindMatchingIndex(int32_t FieldCount, std::span<const int16_t> FieldNumbers,
                                    uint8_t& Slot, bool CheckDescending,
                                    bool CaseInsensitive) const {
  const TDataTable& table = OpenTable();
  IndexDescriptor wanted;
  const int32_t count =
      std::clamp<int32_t>(std::min<int32_t>(FieldCount, static_cast<int32_t>(FieldNumbers.size())),
                          0, IndexDescriptor::kMaxFields);
  wanted.SetFieldCount(static_cast<uint8_t>(count));
  for (int32_t i = 0; i < count; ++i)
    wanted.SetFieldNumber(i, FieldNumbers[static_cast<size_t>(i)]);
  wanted.SetCaseInsensitive(CaseInsensitive);
  // The upper bound is inclusive: slot 0 is looked at even when GetIndexCount is 0.
  for (int32_t slot = 0; slot <= table.GetIndexCount(); ++slot) {
    const IndexDescriptor& index = table.GetIndexDef(slot);
    if (index.KeySize() == 0) continue;
    if (IndexMatches(wanted, index, CheckDescending, true)) {
      Slot = static_cast<uint8_t>(slot);
      return true;
    }
  }
  return false;
}

// ---- Locate
// ------------------------------------------------------------------------------------------

bool TDataCursor::Locate(int32_t FieldCount, std::span<const int16_t> FieldNumbers,
                         std::span<uint8_t> RecordOut, int32_t PartialLength, bool CaseInsensitive,
                         std::span<const uint8_t> ValuesRecord) {
  RequireOpen();
  if (ValuesRecord.empty()) return false;
  if (FieldCount <= 0) RaiseError(STORE_INVALIDFILTER, {}, {}, "invalid filter specified");
  if (FieldCount > kMaxLocateFields || static_cast<int32_t>(FieldNumbers.size()) < FieldCount) {
    RaiseError(STORE_OUTOFRANGE, IntToStr(FieldCount));
  }
  for (int32_t i = 0; i < FieldCount; ++i) GetTableFieldDef(FieldNumbers[static_cast<size_t>(i)]);
  if (IsRemote()) {
    return RemoteLocate(FieldCount, FieldNumbers, RecordOut, PartialLength, CaseInsensitive,
                        ValuesRecord);
  }
  uint8_t slot = 0;
  // The range bounds are keys of the active index, and SearchKey would compare a key of another
  // index with them. While a range is set, a match in any other slot is therefore left to the
  // filter. Field direction is not checked, as equal values stand together in either order.
  if (FindMatchingIndex(FieldCount, FieldNumbers, slot, false, CaseInsensitive) &&
      (!rangeActive_ || slot == activeIndex_)) {
    if (PartialLength > 0) {
      // The partial length belongs to the last field, so the ones before it count as whole: two
      // fields with length 3 become FieldCount 1 and a part of 3.
      return LocateByIndex(slot, ValuesRecord, RecordOut, PartialLength, true, FieldCount - 1);
    }
    return LocateByIndex(slot, ValuesRecord, RecordOut, 0, false, FieldCount);
  }
  const std::vector<uint8_t> values = RecordCopy(ValuesRecord);
  return LocateByFilter(FieldCount, FieldNumbers, RecordOut, PartialLength, CaseInsensitive,
                        values.data());
}

bool TDataCursor::LocateByIndex(uint8_t Slot, std::span<const uint8_t> Values,
                                std::span<uint8_t> RecordOut, int32_t PartialLength, bool Nearest,
                                int32_t FieldCount) {
  return Synchronized([&] {
    const uint8_t own = activeIndex_;
    const TPosition saved = pos_;
    const std::vector<uint8_t> savedKey = currentKey_;
    // The index is switched back first, so that the saved position and key are what remains,
    // whatever the switch does to them.
    const auto restore = [&] {
      SetActiveIndex(own);
      pos_ = saved;
      currentKey_ = savedKey;
    };
    const std::vector<uint8_t> values = RecordCopy(Values);
    bool found = false;
    try {
      // BuildKey follows the active index, so the switch must come before the key is built.
      SetActiveIndex(Slot);
      std::vector<uint8_t> key(kKeyBufferSize, 0);
      BuildKey(values.data(), key.data());
      found = FindBuiltKey(key, FieldCount, PartialLength, Nearest);
      // The record must be read while Slot is still active: its content is what leads to the same
      // record in the cursor's own order.
      if (found) ReadCurrent(kReadAheadForward);
      SetActiveIndex(own);
      if (found && own != Slot) {
        // Onto the same record in the cursor's own order.
        if (own == kNoActiveIndex) {
          const int32_t record = GetRecordPhysicalNo(currentRecord_.data());
          pos_.PhysicalNo = record;
          SettlePhysical();
          // Settling may end on another record or before the first one, and then the record found
          // through Slot does not count as found.
          found = !pos_.Bof && pos_.PhysicalNo == record;
        } else {
          std::vector<uint8_t> ownKey(kKeyBufferSize, 0);
          BuildKey(currentRecord_.data(), ownKey.data());
          // Nearest may move the cursor to a neighbour, but the result is true just for the whole
          // key, and any miss is undone below.
          found = SearchKey(ownKey.data(), true);
        }
      }
    } catch (...) {
      restore();
      throw;
    }
    if (!found) {
      // A record that is not there leaves the cursor where it stood.
      restore();
      // The search may have left another record in the buffer, so the one at the restored position
      // is read again.
      ReadCurrent(kReadAheadNone);
      return false;
    }
    ReadCurrent(kReadAheadForward);
    CopyCurrentTo(RecordOut);
    return true;
  });
}

}  // namespace tablestore
