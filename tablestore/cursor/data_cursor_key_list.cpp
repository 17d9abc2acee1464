// TDataCursor: the sorted key list of a sparse filter. When at most TableFilterIndexThreshhold
// percent of the record slots pass the filters of a cursor in index order, the keys of the
// passing records are kept in index order, so that moving through the filtered index steps
// through the list instead of walking leaf pages that hold mostly invisible entries.
//
// The list is a cache of what the filter result and the index say: it is rebuilt whenever the
// filter result is, and a move that finds its entry gone from the index falls back to the walk.
#include <algorithm>
#include <cstring>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/reentry_guard.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/data_file.h"
#include "tablestore/storage/field_services.h"

namespace tablestore {

void TDataCursor::ClearKeyList() {
  keyList_.clear();
  keyListIndex_ = kNoActiveIndex;
}

bool TDataCursor::KeyListActive() const {
  return filtered_ && !keyList_.empty() && keyListIndex_ == activeIndex_ && !rangeActive_;
}

void TDataCursor::BuildKeyList() {
  if (evaluatingFilters_ || calculatingRange_ || !filtered_ || table_ == nullptr) return;
  TReentryGuard guard(evaluatingFilters_);
  for (;;) {
    ClearKeyList();
    const int32_t slots = table_->GetDataFile()->LastUnit();
    if (slots == 0 || activeIndex_ > kTextIndexSlot || rangeActive_ || filteredCount_ == 0) return;
    const int64_t threshold = DataEngine()->Settings.TableFilterIndexThreshhold;
    if (int64_t{filteredCount_} * 100 > threshold * slots) return;
    const auto keySize = static_cast<size_t>(index_->KeySize());
    std::vector<TKeyListEntry> entries;
    entries.reserve(static_cast<size_t>(filteredCount_));
    bool restart = false;
    int32_t slot = 0;
    while (filterResult_->FindNext(slot, 1) && !restart) {
      switch (ReadFilterSlot(slot)) {
        case TSlotRead::Changed:
          restart = true;
          break;
        case TSlotRead::Free:
          break;
        case TSlotRead::Live: {
          TKeyListEntry entry;
          entry.Key.assign(kKeyBufferSize, 0);
          BuildKey(filterRecord_.data(), entry.Key.data());
          entry.Key.resize(keySize);
          entries.push_back(std::move(entry));
          break;
        }
      }
    }
    if (restart) continue;
    std::sort(entries.begin(), entries.end(), [&](const TKeyListEntry& A, const TKeyListEntry& B) {
      return CompareKeyEntry(*this, A.Key.data(), B.Key.data(), index_->KeySize()) < 0;
    });
    keyList_ = std::move(entries);
    keyListIndex_ = activeIndex_;
    return;
  }
}

size_t TDataCursor::FindInKeyList(const uint8_t* Key, bool& Exact) const {
  const int32_t keySize = index_->KeySize();
  const auto at =
      std::lower_bound(keyList_.begin(), keyList_.end(), Key,
                       [&](const TKeyListEntry& Entry, const uint8_t* Wanted) {
                         return index_->CompareKeys(Entry.Key.data(), Wanted, keySize) < 0;
                       });
  Exact = at != keyList_.end() && index_->CompareKeys(at->Key.data(), Key, keySize) == 0;
  return static_cast<size_t>(at - keyList_.begin());
}

bool TDataCursor::PositionOnKey(size_t Entry) {
  if (Entry >= keyList_.size()) return false;
  std::vector<uint8_t> key(kKeyBufferSize, 0);
  std::memcpy(key.data(), keyList_[Entry].Key.data(), keyList_[Entry].Key.size());
  for (;;) {
    TIndexTree tree = WalkTree();
    TWalk walk;
    bool exact = false;
    const TFound found = Descend(tree, walk, [&](TPage& Page, int32_t& RecordNo) {
      return tree.SearchPageNearest(Page, key.data(), false, RecordNo, exact);
    });
    if (found == TFound::Restart) continue;
    if (found != TFound::Found || !exact) return false;
    TakePosition(walk, false);
    return true;
  }
}

bool TDataCursor::MoveInKeyList(int32_t Count, bool ToEdge) {
  const auto last = static_cast<int64_t>(keyList_.size()) - 1;
  int64_t target = 0;
  if (ToEdge) {
    target = Count > 0 ? last : 0;
  } else {
    bool exact = false;
    const auto at = static_cast<int64_t>(FindInKeyList(currentKey_.data(), exact));
    // From an entry that left the list, the first step forward is the entry after it.
    target = (Count > 0 && !exact ? at - 1 : at) + Count;
  }
  const bool bof = !ToEdge && target < 0;
  const bool eof = !ToEdge && target > last;
  target = std::clamp<int64_t>(target, 0, last);
  if (!PositionOnKey(static_cast<size_t>(target))) {
    // The index no longer holds the entry: the list is stale.
    ClearKeyList();
    return false;
  }
  pos_.Bof = bof;
  pos_.Eof = eof;
  return true;
}

bool TDataCursor::SearchKeyList(const uint8_t* Key, bool Nearest, bool& Found) {
  bool exact = false;
  const size_t at = FindInKeyList(Key, exact);
  Found = exact;
  // Without nearest, an absent key leaves the cursor where it was.
  if (!exact && !Nearest) return true;
  // Nearest: the first greater entry, or past the last one the last entry at EOF.
  const bool beyond = at == keyList_.size();
  if (!PositionOnKey(beyond ? at - 1 : at)) {
    ClearKeyList();
    return false;
  }
  pos_.Bof = false;
  pos_.Eof = beyond;
  return true;
}

bool TDataCursor::GotoRecordNoInKeyList(int32_t RecordNo) {
  // The list and the logical numbers both follow the index's order: the first entry whose
  // number is not below RecordNo is found by halving.
  size_t low = 0;
  size_t high = keyList_.size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (!PositionOnKey(middle)) {
      ClearKeyList();
      return false;
    }
    if (GetRecordNo() < RecordNo) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  // As the walk does: before the first visible record BOF, past the last one EOF on the last.
  const bool beyond = low == keyList_.size();
  if (!PositionOnKey(beyond ? low - 1 : low)) {
    ClearKeyList();
    return false;
  }
  pos_.Bof = !beyond && low == 0 && RecordNo < GetRecordNo();
  pos_.Eof = beyond;
  return true;
}

void TDataCursor::UpdateKeyListEntry(int32_t RecordNo, const uint8_t* NewRecord,
                                     const uint8_t* OldRecord) {
  if (!KeyListActive()) return;
  const auto keySize = static_cast<size_t>(index_->KeySize());
  std::vector<uint8_t> key(kKeyBufferSize, 0);
  if (OldRecord != nullptr) {
    BuildKey(OldRecord, key.data());
    bool exact = false;
    const size_t at = FindInKeyList(key.data(), exact);
    if (exact) keyList_.erase(keyList_.begin() + static_cast<std::ptrdiff_t>(at));
  }
  if (!filterResult_->IsSet(RecordNo)) return;
  BuildKey(NewRecord, key.data());
  bool exact = false;
  const size_t at = FindInKeyList(key.data(), exact);
  if (exact) return;
  TKeyListEntry entry;
  entry.Key.assign(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(keySize));
  keyList_.insert(keyList_.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
}

void TDataCursor::RemoveKeyListEntry(const uint8_t* Record) {
  if (!KeyListActive()) return;
  std::vector<uint8_t> key(kKeyBufferSize, 0);
  BuildKey(Record, key.data());
  bool exact = false;
  const size_t at = FindInKeyList(key.data(), exact);
  if (exact) keyList_.erase(keyList_.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace tablestore
