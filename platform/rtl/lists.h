// TList: the runtime's growable list of untyped pointers.
//
// Components keep their plain (not owned) lists of other objects in it, and it orders them with
// a caller's compare function. Every index is checked: a bad one raises EListError.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// Compares two items of a TList: below zero, zero or above zero as Item1 sorts before, with or
// after Item2.
using TListSortCompare = std::function<int(void* Item1, void* Item2)>;

// A list of pointers that it does not own. Not thread-safe: one owner uses it at a time.
// Failures (an index outside 0..Count-1, a capacity below Count, a negative count) raise
// EListError and leave the list unchanged.
class TList {
 public:
  TList() = default;
  virtual ~TList() = default;

  // Appends the item and returns its index.
  int32_t Add(void* Item);
  // Inserts the item before position Index (0..Count).
  void Insert(int32_t Index, void* Item);
  void Delete(int32_t Index);
  // Deletes the first occurrence of the item; returns its former index, or -1 when absent.
  int32_t Remove(void* Item);
  // The index of the first occurrence of the item, -1 when absent.
  int32_t IndexOf(void* Item) const;
  void Exchange(int32_t Index1, int32_t Index2);
  // Takes the item at CurIndex out and puts it back so that it ends up at NewIndex.
  void Move(int32_t CurIndex, int32_t NewIndex);
  // Orders the items with the compare function; equal items keep their relative order.
  void Sort(const TListSortCompare& Compare);
  void Clear();

  void* Items(int32_t Index) const;
  void SetItems(int32_t Index, void* Item);
  void* First() const { return Items(0); }
  void* Last() const { return Items(Count() - 1); }

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // A larger count appends nil items; a smaller one drops items from the end.
  void SetCount(int32_t NewCount);
  int32_t Capacity() const { return static_cast<int32_t>(items_.capacity()); }
  // Reserves room for NewCapacity items; below Count raises EListError.
  void SetCapacity(int32_t NewCapacity);

 private:
  void CheckIndex(int32_t Index) const;

  std::vector<void*> items_;
};

// Raises EListError with the platform's "List index out of bounds (%d)" for Index.
[[noreturn]] void ListIndexError(int32_t Index);
