#include "sqlquery/sparse_lists.h"

#include "platform/rtl/exceptions.h"

namespace sqlquery {

TSparsePointerArray::TSparsePointerArray(TSparseQuantum quantum)
    : section_shift_(quantum == TSparseQuantum::Small ? 4 : 8),
      index_mask_(quantum == TSparseQuantum::Small ? 15 : 255),
      section_size_(quantum == TSparseQuantum::Small ? 16 : 256) {}

void* TSparsePointerArray::Get(int32_t index) {
  if (index == cached_index_ && index >= 0) return cached_item_;
  void* item = nullptr;
  if (index >= 0) {
    const size_t section = static_cast<size_t>(index) >> section_shift_;
    if (section < directory_.size() && directory_[section]) {
      item = (*directory_[section])[static_cast<size_t>(index & index_mask_)];
    }
  }
  cached_index_ = index;
  cached_item_ = item;
  return item;
}

void TSparsePointerArray::Put(int32_t index, void* item) {
  if (index < 0) throw EListError("List Index Error!");
  if (item == nullptr && Get(index) == nullptr) return;
  void*& slot = MakeSlot(index);
  if (index > high_bound_) high_bound_ = index;
  cached_index_ = -1;
  slot = item;
  if (item == nullptr) RecomputeHighBound();
}

void*& TSparsePointerArray::MakeSlot(int32_t index) {
  const size_t section = static_cast<size_t>(index) >> section_shift_;
  if (section >= directory_.size()) directory_.resize(section + 1);
  if (!directory_[section]) directory_[section] = std::make_unique<Section>(section_size_, nullptr);
  return (*directory_[section])[static_cast<size_t>(index & index_mask_)];
}

void TSparsePointerArray::RecomputeHighBound() {
  int32_t index = high_bound_;
  while (index >= 0) {
    const size_t section = static_cast<size_t>(index) >> section_shift_;
    if (!directory_[section]) {
      // Skips the whole missing section.
      index = static_cast<int32_t>(section << section_shift_) - 1;
      continue;
    }
    if ((*directory_[section])[static_cast<size_t>(index & index_mask_)] != nullptr) break;
    --index;
  }
  high_bound_ = index;
}

int TSparsePointerArray::ForAll(const TSparseCallback& callback) const {
  for (size_t section = 0; section < directory_.size(); ++section) {
    if (!directory_[section]) continue;
    const Section& slots = *directory_[section];
    for (size_t slot = 0; slot < slots.size(); ++slot) {
      if (slots[slot] == nullptr) continue;
      const int32_t index = static_cast<int32_t>((section << section_shift_) + slot);
      if (int result = callback(index, slots[slot]); result != 0) return result;
    }
  }
  return 0;
}

size_t TSparsePointerArray::SectionCount() const {
  size_t count = 0;
  for (const auto& section : directory_) count += section ? 1 : 0;
  return count;
}

TSparseList::TSparseList(TSparseQuantum quantum)
    : quantum_(quantum), array_(std::make_unique<TSparsePointerArray>(quantum)) {}

void TSparseList::Error() {
  throw EListError("List Index Error!");
}

void* TSparseList::Get(int32_t index) {
  if (index < 0) Error();
  return array_->Get(index);
}

void TSparseList::Put(int32_t index, void* item) {
  if (index < 0) Error();
  array_->Put(index, item);
  count_ = array_->HighBound() + 1;
}

void TSparseList::Delete(int32_t index) {
  if (index < 0 || index >= count_) return;
  for (int32_t i = index; i < count_ - 1; ++i) array_->Put(i, array_->Get(i + 1));
  array_->Put(count_ - 1, nullptr);
  --count_;
}

void TSparseList::Clear() {
  array_ = std::make_unique<TSparsePointerArray>(quantum_);
  count_ = 0;
}

int TSparseList::ForAll(const TSparsePointerArray::TSparseCallback& callback) const {
  return array_->ForAll(callback);
}

TAggSparseList::TAggSparseList(int32_t expected_size)
    : list_(expected_size > 256 ? TSparseQuantum::Large : TSparseQuantum::Small) {}

TAggSparseList::~TAggSparseList() {
  Clear();
}

void TAggSparseList::Clear() {
  list_.ForAll([](int32_t, void* item) {
    delete static_cast<TAggItem*>(item);
    return 0;
  });
  list_.Clear();
}

TAggItem* TAggSparseList::Find(int32_t index) {
  return static_cast<TAggItem*>(list_.Get(index));
}

TAggItem* TAggSparseList::Obtain(int32_t index) {
  if (TAggItem* item = Find(index)) return item;
  auto item = std::make_unique<TAggItem>();
  item->Value = Variant(int32_t{0});
  list_.Put(index, item.get());
  return item.release();
}

Variant TAggSparseList::GetValue(int32_t index) {
  const TAggItem* item = Find(index);
  return item ? item->Value : Variant(0.0);
}

void TAggSparseList::SetValue(int32_t index, const Variant& value) {
  if (TAggItem* item = Find(index)) {
    item->Value = value;
    return;
  }
  Obtain(index)->Value = value.IsNull() ? Variant(int32_t{0}) : value;
}

double TAggSparseList::GetFloat(int32_t index) {
  const TAggItem* item = Find(index);
  return item ? item->Float : 0;
}

void TAggSparseList::SetFloat(int32_t index, double value) {
  Obtain(index)->Float = value;
}

void* TAggSparseList::GetData(int32_t index) {
  const TAggItem* item = Find(index);
  return item ? item->Data : nullptr;
}

void TAggSparseList::SetData(int32_t index, void* data) {
  Obtain(index)->Data = data;
}

void TAggSparseList::Delete(int32_t index) {
  if (index >= 0 && index < list_.Count()) delete Find(index);
  list_.Delete(index);
}

}  // namespace sqlquery
