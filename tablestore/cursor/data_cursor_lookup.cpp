// TDataCursor: lookups of the records a filter expression selects, for the inner table of a join,
// without a filter. The records come in physical order, the order a filter gives an SQL source,
// and only visible ones: the active filters (the WHERE conditions on the table) still apply.
//
// An equality of an indexed column with a constant reads the index entries of that constant
// only, as the filter's evaluation reads them, and the lookup costs a descent of the tree and
// the matches rather than a pass over a bitmap of the whole table. It reads that index through a
// description of its own, kept from one lookup to the next, and leaves the cursor in physical
// order throughout. An equality of a column without an index is answered, once the column is
// looked up a second time, from the values of that column in every record, read once and kept
// sorted with their slots (TLookupKeys): a join over such a column reads the inner table once
// instead of once for each outer row. A caller that repeats lookups may keep whole answers under
// a key of its own (KeepLookup, KeptLookup). All of it is forgotten when the table changes.
#include <algorithm>
#include <cstring>

#include "platform/rtl/exceptions.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/pool_bitmap.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/storage/data_file.h"

namespace tablestore {

namespace {

// Bounds on what is kept: a key with more entries than this costs its walk more than a copy
// saves, and a join over many keys starts again once this many are kept.
constexpr size_t kMaxKeptEntries = 256;
constexpr size_t kMaxKeptRanges = 4096;

// The first operand of an AND chain, left to right, that passes Test; nil when none does.
template <typename TTest>
const TExpToken* FindConjunct(const TExpToken* Node, TTest& Test) {
  if (Node->Kind == kKindBinary && Node->Code == kOpAnd && Node->Left != nullptr &&
      Node->Right != nullptr) {
    const TExpToken* found = FindConjunct(Node->Left, Test);
    return found != nullptr ? found : FindConjunct(Node->Right, Test);
  }
  return Test(Node) ? Node : nullptr;
}

}  // namespace

void TDataCursor::RequirePhysicalLookup() const {
  RequireOpen();
  if (IsRemote()) RaiseRemote();
  if (activeIndex_ != kNoActiveIndex) {
    throw EInvalidOperation("A lookup needs the cursor in physical order");
  }
}

void TDataCursor::LookupRecords(TExpToken* Tree, std::vector<int32_t>& Records) {
  RequirePhysicalLookup();
  Synchronized([&] {
    for (;;) {
      CurrentLookupState();
      Records.clear();
      bool restart = false;
      bool found = LookupByKey(Tree, Records, restart);
      if (!found && !restart) found = LookupBySortedKeys(Tree, Records, restart);
      if (!found && !restart) LookupByEvaluation(Tree, Records, restart);
      if (!restart) return;
    }
  });
}

bool TDataCursor::LookupByKey(TExpToken* Tree, std::vector<int32_t>& Records, bool& Restart) {
  // The key is looked up through a description of its index apart from the active one, which
  // stays as it is: no index is made active and then physical order again for each lookup.
  const TExpToken* constant = nullptr;
  const TActiveIndex* index = nullptr;
  const auto keyed = [&](const TExpToken* Node) {
    const TExpToken* column = nullptr;
    const TExpToken* search = nullptr;
    if ((Node->Kind != kKindBinary && Node->Kind != kKindCompare) || Node->Code != kOpEqual ||
        TextSearchCondition(Node, column, search)) {
      return false;
    }
    const int32_t slot = IndexSlotForCondition(Node, column, constant);
    if (slot < 0) return false;
    index = &LookupIndex(static_cast<uint8_t>(slot));
    // A text under the locale's order has no key range: the evaluation answers it.
    return !CollatedComparisonOf(*index, constant);
  };
  const TExpToken* key = FindConjunct(Tree, keyed);
  if (key == nullptr) return false;
  uint8_t low[kKeyBufferSize];
  uint8_t high[kKeyBufferSize];
  bool outside = false;
  ComparisonKeysOf(*index, kOpEqual, constant, key->Kind == kKindCompare ? key->PrefixLength : 0,
                   low, high, outside);
  if (outside) return false;
  if (!RangeRecords(*index, low, high, Records)) {
    Restart = true;
    return true;
  }
  KeepPassingRecords(Tree, key, Records, Restart);
  return true;
}

bool TDataCursor::KeepPassingRecords(const TExpToken* Tree, const TExpToken* Key,
                                     std::vector<int32_t>& Records, bool& Restart) {
  const bool more = Key != Tree;
  size_t kept = 0;
  for (const int32_t slot : Records) {
    if (!filterResult_->IsSet(slot)) continue;
    if (more) {
      bool passed = false;
      TSlotRead read = TSlotRead::Live;
      if (hasComputedFields_) {
        read = ReadFilterSlot(slot);
        passed = read == TSlotRead::Live && TestRecord(filterRecord_.data(), slot, nullptr, Tree);
      } else {
        read = TestCachedSlot(slot, Tree, nullptr, passed);
      }
      if (read == TSlotRead::Changed) {
        Restart = true;
        return false;
      }
      if (!passed) continue;
    }
    Records[kept++] = slot;
  }
  Records.resize(kept);
  return true;
}

bool TDataCursor::LookupBySortedKeys(TExpToken* Tree, std::vector<int32_t>& Records,
                                     bool& Restart) {
  // A computed field's value is worked out for each record read: only stored fields are kept.
  if (hasComputedFields_) return false;
  const auto sortable = [this](const TExpToken* Node) {
    const TExpToken* column = Node->Left;
    const TExpToken* constant = Node->Right;
    if (Node->Kind != kKindBinary || Node->Code != kOpEqual || column == nullptr ||
        constant == nullptr || column->Kind != kKindColumn || constant->Kind != kKindConstant ||
        column->FieldNo <= 0 || FindField(column->FieldNo) == nullptr) {
      return false;
    }
    const FieldDescriptor& field = GetTableFieldDef(column->FieldNo);
    return column->DataType == field.FieldType() &&
           TLookupKeys::Keeps(field.FieldType(), field.SubType());
  };
  const TExpToken* key = FindConjunct(Tree, sortable);
  if (key == nullptr) return false;
  TLookupState& state = *lookup_;
  const int16_t field = key->Left->FieldNo;
  if (state.SortedField != field) {
    state.ForgetSorted();
    state.SortedField = field;
  }
  if (state.SortedRefused) return false;
  if (!state.Sorted) {
    // A column looked up once is answered as a filter answers it, which costs one pass over the
    // table as reading its values does; from the second lookup on the values are kept.
    if (++state.SortedAsks < 2) return false;
    auto keys = std::make_unique<TLookupKeys>();
    if (!ReadLookupKeys(field, *keys, Restart)) {
      if (!Restart) state.SortedRefused = true;
      return Restart;
    }
    state.Sorted = std::move(keys);
  }
  if (!state.Sorted->Find(*key->Right, Records)) return false;
  ++sortedLookups_;
  KeepPassingRecords(Tree, key, Records, Restart);
  return true;
}

bool TDataCursor::ReadLookupKeys(int16_t FieldNo, TLookupKeys& Keys, bool& Restart) {
  const FieldDescriptor& field = GetTableFieldDef(FieldNo);
  Keys.Start(field.FieldType(), localeId_);
  TExpToken value;
  value.FieldNo = FieldNo;
  value.ColumnName = field.Name();
  value.DataType = field.FieldType();
  // The value as a filter's evaluation reads it from the record.
  const int32_t last = table_->GetDataFile()->LastUnit();
  for (int32_t slot = 1; slot <= last; ++slot) {
    switch (ReadFilterSlot(slot)) {
      case TSlotRead::Changed:
        Restart = true;
        return false;
      case TSlotRead::Free:
        break;
      case TSlotRead::Live:
        ResolveColumn(this, filterRecord_.data(), &value);
        if (!Keys.Add(value, slot)) return false;
        break;
    }
  }
  Keys.Finish();
  return true;
}

TDataCursor::TLookupState& TDataCursor::CurrentLookupState() {
  if (!lookup_) lookup_ = std::make_unique<TLookupState>();
  TLookupState& state = *lookup_;
  const std::array<int32_t, 2> stamp = {table_->GetDataFile()->ChangeCounter(),
                                        table_->GetIndexFile()->ChangeCounter()};
  if (stamp != state.RangesStamp) {
    state.Ranges.clear();
    state.Answers.clear();
    state.ForgetSorted();
    state.RangesStamp = stamp;
  }
  return state;
}

const TActiveIndex& TDataCursor::LookupIndex(uint8_t Slot) {
  TLookupState& state = *lookup_;
  const IndexDescriptor& definition = table_->GetIndexDef(Slot);
  // The description compares keys as the index holds them: under the table's locale and its
  // character order, which the cursor's own description carries.
  if (!state.Loaded || state.Index.Number() != Slot || !(state.Definition == definition) ||
      state.Index.LocaleId() != index_->LocaleId()) {
    state.Loaded = false;
    state.Index.SetLocale(index_->LocaleId(), index_->CharOrder());
    state.Index.Load(Slot, definition, [this](int16_t Number) { return KeyFieldDef(Number); });
    state.Definition = definition;
    state.Loaded = true;
    // The ranges kept were read under the description it replaces.
    state.Ranges.clear();
  }
  return state.Index;
}

bool TDataCursor::RangeRecords(const TActiveIndex& Index, const uint8_t* Low, const uint8_t* High,
                               std::vector<int32_t>& Records) {
  TLookupState& state = *lookup_;
  const auto size = static_cast<size_t>(Index.KeySize());
  std::string& key = state.RangeKey;
  key.assign(1, static_cast<char>(Index.Number()));
  key.append(reinterpret_cast<const char*>(Low), size);
  key.append(reinterpret_cast<const char*>(High), size);
  if (const auto kept = state.Ranges.find(key); kept != state.Ranges.end()) {
    Records = kept->second;
    return true;
  }
  if (Index.CompareKeys(Low, High, Index.KeySize()) <= 0) {
    TIndexTree tree(*table_->GetIndexFile(), Index, this, table_->GetDataFile()->LastUnit());
    bool restart = false;
    CollectStretch(tree, TKeyRange(Index, Low, High), restart, Records);
    if (restart) return false;
  }
  // Index order holds equal keys by RecordID; the records are wanted in physical order.
  std::sort(Records.begin(), Records.end());
  if (Records.size() <= kMaxKeptEntries) {
    if (state.Ranges.size() >= kMaxKeptRanges) state.Ranges.clear();
    state.Ranges.emplace(key, Records);
  }
  return true;
}

void TDataCursor::ForgetLookupRanges() {
  if (!lookup_) return;
  lookup_->Ranges.clear();
  lookup_->Answers.clear();
  lookup_->ForgetSorted();
}

bool TDataCursor::KeptLookup(const std::string& Key, std::vector<int32_t>& Records) {
  RequirePhysicalLookup();
  return Synchronized([&] {
    const TLookupState& state = CurrentLookupState();
    const auto kept = state.Answers.find(Key);
    if (kept == state.Answers.end()) return false;
    Records = kept->second;
    return true;
  });
}

void TDataCursor::KeepLookup(const std::string& Key, const std::vector<int32_t>& Records) {
  // What is kept stands for the table as the last lookup read it: a change since then shows in
  // the stamp at the next KeptLookup, which forgets this again.
  if (!lookup_ || Records.size() > kMaxKeptEntries) return;
  if (lookup_->Answers.size() >= kMaxKeptRanges) lookup_->Answers.clear();
  lookup_->Answers.insert_or_assign(Key, Records);
}

void TDataCursor::LookupByEvaluation(TExpToken* Tree, std::vector<int32_t>& Records,
                                     bool& Restart) {
  const int32_t slots = table_->GetDataFile()->LastUnit();
  if (slots == 0) return;
  // As a filter of the tree evaluates it: the levels of this tree's constants, every slot a
  // candidate, then what the active filters let through.
  AnalyzeFilterExpression(Tree, false, false);
  TPoolBitmap bitmap(slots);
  bitmap->SetAll();
  EvaluateNode(*bitmap, Tree, Restart, kOpAnd);
  if (Restart) return;
  bitmap->AndWith(*filterResult_);
  for (int32_t slot = 0; bitmap->FindNext(slot, 1);) Records.push_back(slot);
}

bool TDataCursor::GetVisibleRecord(int32_t RecordNo, std::span<uint8_t> Record) {
  RequirePhysicalLookup();
  return Synchronized([&] {
    if (!filterResult_->IsSet(RecordNo) || RecordNo > table_->GetDataFile()->LastUnit()) {
      std::fill(Record.begin(), Record.end(), 0);
      return false;
    }
    pos_.Bof = false;
    pos_.Eof = false;
    pos_.LogicalNo = 0;
    pos_.PhysicalNo = RecordNo;
    ReadCurrent(kReadAheadNone);
    CopyCurrentTo(Record);
    return true;
  });
}

}  // namespace tablestore
