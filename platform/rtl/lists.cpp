/*
 * Keeps a list of untyped pointers in one std::vector and adds the range checks that the vector's
 * own indexing lacks. Methods that take an index or a count test it before they touch items_, so a
 * raised EListError leaves the list as it was. The pointers are stored and compared but never
 * followed or freed here, so the lifetime of the objects stays with the caller.
 */
#include "platform/rtl/lists.h"

#include <algorithm>
#include <string>

#include "platform/rtl/exceptions.h"

void ListIndexError(int32_t Index) {
  throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
}

void TList::CheckIndex(int32_t Index) const {
  if (Index < 0 || Index >= Count()) ListIndexError(Index);
}

int32_t TList::Add(void* Item) {
  items_.push_back(Item);
  return Count() - 1;
}

void TList::Insert(int32_t Index, void* Item) {
  // Index may equal Count here, which appends; CheckIndex would refuse that.
  if (Index < 0 || Index > Count()) ListIndexError(Index);
  items_.insert(items_.begin() + Index, Item);
}

void TList::Delete(int32_t Index) {
  CheckIndex(Index);
  items_.erase(items_.begin() + Index);
}

int32_t TList::Remove(void* Item) {
  int32_t index = IndexOf(Item);
  if (index >= 0) Delete(index);
  return index;
}

int32_t TList::IndexOf(void* Item) const {
  auto it = std::find(items_.begin(), items_.end(), Item);
  return it == items_.end() ? -1 : static_cast<int32_t>(it - items_.begin());
}

void TList::Exchange(int32_t Index1, int32_t Index2) {
  CheckIndex(Index1);
  CheckIndex(Index2);
  std::swap(items_[Index1], items_[Index2]);
}

void TList::Move(int32_t CurIndex, int32_t NewIndex) {
  if (CurIndex == NewIndex) {
    CheckIndex(CurIndex);
    return;
  }
  CheckIndex(CurIndex);
  CheckIndex(NewIndex);
  void* item = items_[CurIndex];
  // NewIndex counts positions after the removal: moving a from 0 to 2 in "a b c d" gives "b c d",
  // then "b c a d".
  items_.erase(items_.begin() + CurIndex);
  items_.insert(items_.begin() + NewIndex, item);
}

void TList::Sort(const TListSortCompare& Compare) {
  // A merge sort stays inside the list even when the caller's compare is inconsistent.
  std::stable_sort(items_.begin(), items_.end(),
                   [&](void* A, void* B) { return Compare(A, B) < 0; });
}

void TList::Clear() {
  items_.clear();
  // clear alone keeps the allocated room; this asks the vector to release it.
  items_.shrink_to_fit();
}

void* TList::Items(int32_t Index) const {
  CheckIndex(Index);
  return items_[Index];
}

void TList::SetItems(int32_t Index, void* Item) {
  CheckIndex(Index);
  items_[Index] = Item;
}

void TList::SetCount(int32_t NewCount) {
  if (NewCount < 0) throw EListError("List count out of bounds (" + std::to_string(NewCount) + ")");
  items_.resize(NewCount, nullptr);
}

void TList::SetCapacity(int32_t NewCapacity) {
  if (NewCapacity < Count()) {
    throw EListError("List capacity out of bounds (" + std::to_string(NewCapacity) + ")");
  }
  if (NewCapacity > Capacity()) {
    items_.reserve(NewCapacity);
  } else if (NewCapacity < Capacity()) {
    // reserve never shrinks a vector, so the items go into a smaller one that is swapped in.
    std::vector<void*> smaller;
    smaller.reserve(NewCapacity);
    smaller.assign(items_.begin(), items_.end());
    items_.swap(smaller);
  }
}
