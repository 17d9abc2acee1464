// Sparse pointer arrays and lists, and the per-row aggregate accumulators built on them.
//
// Grouping keeps one accumulator per result row number; the numbers are sparse and can grow
// large, so storage is spent only on the sections (16 or 256 slots) that hold items. The
// directory of sections grows with the highest section in use and is wide enough for any
// non-negative 32-bit index.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/rtl/variant.h"

namespace sqlquery {

// Section size of a sparse array: 16 slots (small) or 256 (large).
enum class TSparseQuantum { Small, Large };

// A two-level array of pointers. Does not own the items. Not thread-safe.
class TSparsePointerArray {
 public:
  // Called for each stored item in index order; a non-zero result stops the walk.
  using TSparseCallback = std::function<int(int32_t Index, void* Item)>;

  explicit TSparsePointerArray(TSparseQuantum Quantum);

  // The item at `index`, nullptr when none was stored there (or the index is negative).
  void* Get(int32_t Index);
  // Stores `item` at `index` (>= 0); storing nullptr clears the slot. Raises EListError for a
  // negative index.
  void Put(int32_t Index, void* Item);
  // Calls `callback` for every stored item; returns the first non-zero result, else 0.
  int ForAll(const TSparseCallback& Callback) const;

  // Highest index holding an item, -1 when empty.
  int32_t HighBound() const { return highBound_; }
  // Number of sections allocated so far (for the memory the array uses).
  size_t SectionCount() const;

 private:
  using Section = std::vector<void*>;

  void*& MakeSlot(int32_t Index);
  void RecomputeHighBound();

  unsigned sectionShift_;
  int32_t indexMask_;
  size_t sectionSize_;
  std::vector<std::unique_ptr<Section>> directory_;
  int32_t highBound_ = -1;
  int32_t cachedIndex_ = -1;
  void* cachedItem_ = nullptr;
};

// A list interface over a sparse array: a count one above the highest stored index, and deletion
// that moves later items down. Does not own the items.
class TSparseList {
 public:
  explicit TSparseList(TSparseQuantum Quantum);
  virtual ~TSparseList() = default;

  int32_t Count() const { return count_; }
  // Raise EListError "List Index Error!" for a negative index.
  void* Get(int32_t Index);
  void Put(int32_t Index, void* Item);
  // Removes `index` (nothing when outside 0..Count-1); later items move down by one. The item
  // itself is not freed.
  void Delete(int32_t Index);
  void Clear();
  int ForAll(const TSparsePointerArray::TSparseCallback& Callback) const;

 protected:
  [[noreturn]] virtual void Error();

 private:
  TSparseQuantum quantum_;
  std::unique_ptr<TSparsePointerArray> array_;
  int32_t count_ = 0;
};

// One aggregate accumulator: the value so far, a number and a data word for the aggregate's own
// use.
struct TAggItem {
  Variant Value;
  double Float = 0;
  void* Data = nullptr;
};

// One accumulator per result row number, created on first store. Owns its items; the data words
// they carry are not owned. Not thread-safe.
class TAggSparseList {
 public:
  // The large section size is used when more than 256 rows are expected.
  explicit TAggSparseList(int32_t ExpectedSize);
  ~TAggSparseList();
  TAggSparseList(const TAggSparseList&) = delete;
  TAggSparseList& operator=(const TAggSparseList&) = delete;

  // One above the highest row holding an accumulator.
  int32_t Count() const { return list_.Count(); }
  // Disposes every accumulator.
  void Clear();

  // The accumulator's value, or 0 (a floating-point value) when the row has none.
  Variant GetValue(int32_t Index);
  // Sets the value; a new accumulator stores Null as integer 0.
  void SetValue(int32_t Index, const Variant& Value);
  double GetFloat(int32_t Index);
  void SetFloat(int32_t Index, double Value);
  void* GetData(int32_t Index);
  void SetData(int32_t Index, void* Data);
  // Disposes the row's accumulator and moves the later ones down by one row.
  void Delete(int32_t Index);

 private:
  TAggItem* Find(int32_t Index);
  // The row's accumulator, created with value integer 0 when missing.
  TAggItem* Obtain(int32_t Index);

  TSparseList list_;
};

}  // namespace sqlquery
