/*
 * Implements a two-level pointer array, a counted list over it, and a list that owns one
 * accumulator per row. The high bits of an index choose a section and the low bits a slot, and
 * sections are allocated on the first non-null store into them. Accumulator calls go through the
 * list to the array, which remembers its last lookup and tracks its highest occupied index. Only
 * the accumulator list frees items, so it deletes them before the layers below drop their
 * pointers.
 */
#include "sqlquery/sparse_lists.h"

#include "platform/rtl/exceptions.h"

namespace sqlquery {

// The three values must agree: the size is 1 << shift and the mask is size - 1. With Large, index
// 300 is section 1, slot 44.
TSparsePointerArray::TSparsePointerArray(TSparseQuantum Quantum)
    : sectionShift_(Quantum == TSparseQuantum::Small ? 4 : 8),
      indexMask_(Quantum == TSparseQuantum::Small ? 15 : 255),
      sectionSize_(Quantum == TSparseQuantum::Small ? 16 : 256) {}

void* TSparsePointerArray::Get(int32_t Index) {
  // The sign test keeps a negative index from matching the -1 that marks an empty cache, where
  // cachedItem_ may be stale.
  if (Index == cachedIndex_ && Index >= 0) return cachedItem_;
  void* item = nullptr;
  if (Index >= 0) {
    const size_t section = static_cast<size_t>(Index) >> sectionShift_;
    if (section < directory_.size() && directory_[section]) {
      item = (*directory_[section])[static_cast<size_t>(Index & indexMask_)];
    }
  }
  cachedIndex_ = Index;
  cachedItem_ = item;
  return item;
}

void TSparsePointerArray::Put(int32_t Index, void* Item) {
  if (Index < 0) throw EListError("List Index Error!");
  // Clearing an empty slot ends here, before MakeSlot could allocate a section for it.
  if (Item == nullptr && Get(Index) == nullptr) return;
  void*& slot = MakeSlot(Index);
  if (Index > highBound_) highBound_ = Index;
  // The Get above, or an earlier one, may have cached this index's old content.
  cachedIndex_ = -1;
  slot = Item;
  // Must follow the store, since the scan looks for the highest slot that is still non-null.
  if (Item == nullptr) RecomputeHighBound();
}

void*& TSparsePointerArray::MakeSlot(int32_t Index) {
  const size_t section = static_cast<size_t>(Index) >> sectionShift_;
  if (section >= directory_.size()) directory_.resize(section + 1);
  if (!directory_[section]) directory_[section] = std::make_unique<Section>(sectionSize_, nullptr);
  return (*directory_[section])[static_cast<size_t>(Index & indexMask_)];
}

void TSparsePointerArray::RecomputeHighBound() {
  int32_t index = highBound_;
  while (index >= 0) {
    const size_t section = static_cast<size_t>(index) >> sectionShift_;
    if (!directory_[section]) {
      // Skips the whole missing section.
      index = static_cast<int32_t>(section << sectionShift_) - 1;
      continue;
    }
    if ((*directory_[section])[static_cast<size_t>(index & indexMask_)] != nullptr) break;
    --index;
  }
  highBound_ = index;
}

int TSparsePointerArray::ForAll(const TSparseCallback& Callback) const {
  for (size_t section = 0; section < directory_.size(); ++section) {
    if (!directory_[section]) continue;
    const Section& slots = *directory_[section];
    for (size_t slot = 0; slot < slots.size(); ++slot) {
      if (slots[slot] == nullptr) continue;
      const int32_t index = static_cast<int32_t>((section << sectionShift_) + slot);
      if (int result = Callback(index, slots[slot]); result != 0) return result;
    }
  }
  return 0;
}

size_t TSparsePointerArray::SectionCount() const {
  size_t count = 0;
  for (const auto& section : directory_) count += section ? 1 : 0;
  return count;
}

TSparseList::TSparseList(TSparseQuantum Quantum)
    : quantum_(Quantum), array_(std::make_unique<TSparsePointerArray>(Quantum)) {}

void TSparseList::Error() {
  throw EListError("List Index Error!");
}

void* TSparseList::Get(int32_t Index) {
  if (Index < 0) Error();
  return array_->Get(Index);
}

void TSparseList::Put(int32_t Index, void* Item) {
  if (Index < 0) Error();
  array_->Put(Index, Item);
  // Clearing the last item also drops the gap below it: with items at 2 and 9, clearing 9 makes
  // the count 3.
  count_ = array_->HighBound() + 1;
}

void TSparseList::Delete(int32_t Index) {
  if (Index < 0 || Index >= count_) return;
  // Gaps move down too. Writing to the array directly leaves count_, the loop's bound, unchanged.
  for (int32_t i = Index; i < count_ - 1; ++i) array_->Put(i, array_->Get(i + 1));
  array_->Put(count_ - 1, nullptr);
  --count_;
}

void TSparseList::Clear() {
  array_ = std::make_unique<TSparsePointerArray>(quantum_);
  count_ = 0;
}

int TSparseList::ForAll(const TSparsePointerArray::TSparseCallback& Callback) const {
  return array_->ForAll(Callback);
}

TAggSparseList::TAggSparseList(int32_t ExpectedSize)
    : list_(ExpectedSize > 256 ? TSparseQuantum::Large : TSparseQuantum::Small) {}

TAggSparseList::~TAggSparseList() {
  Clear();
}

void TAggSparseList::Clear() {
  list_.ForAll([](int32_t, void* Item) {
    delete static_cast<TAggItem*>(Item);
    return 0;
  });
  list_.Clear();
}

TAggItem* TAggSparseList::Find(int32_t Index) {
  return static_cast<TAggItem*>(list_.Get(Index));
}

TAggItem* TAggSparseList::Obtain(int32_t Index) {
  if (TAggItem* item = Find(Index)) return item;
  auto item = std::make_unique<TAggItem>();
  item->Value = Variant(int32_t{0});
  list_.Put(Index, item.get());
  // Ownership is released only after Put succeeds, so an exception there still frees the item.
  return item.release();
}

Variant TAggSparseList::GetValue(int32_t Index) {
  const TAggItem* item = Find(Index);
  return item ? item->Value : Variant(0.0);
}

void TAggSparseList::SetValue(int32_t Index, const Variant& Value) {
  if (TAggItem* item = Find(Index)) {
    item->Value = Value;
    return;
  }
  // Only a new accumulator turns Null into 0; an existing one stores it as given.
  Obtain(Index)->Value = Value.IsNull() ? Variant(int32_t{0}) : Value;
}

double TAggSparseList::GetFloat(int32_t Index) {
  const TAggItem* item = Find(Index);
  return item ? item->Float : 0;
}

void TAggSparseList::SetFloat(int32_t Index, double Value) {
  Obtain(Index)->Float = Value;
}

void* TAggSparseList::GetData(int32_t Index) {
  const TAggItem* item = Find(Index);
  return item ? item->Data : nullptr;
}

void TAggSparseList::SetData(int32_t Index, void* Data) {
  Obtain(Index)->Data = Data;
}

void TAggSparseList::Delete(int32_t Index) {
  // The bounds test comes first because Find raises on a negative index.
  if (Index >= 0 && Index < list_.Count()) delete Find(Index);
  list_.Delete(Index);
}

}  // namespace sqlquery
