// Folding result rows into groups: the groups of equal GROUP BY values found by hashing the
// values' bytes, each group's running aggregate totals, and the state of a statement whose rows
// are folded into their groups as the row walk makes them.
//
// Two rows belong to one group when their GROUP BY values have the same bytes as sort keys
// (sort_list.h): each value in its column's width, a null value and the bytes after a text's end
// zero. A null therefore groups with its type's empty value, as the sorted grouping has it.
// Groups are numbered in the order their first row is met, and nothing here orders them: the
// analyser sorts the grouped rows by their GROUP BY values afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/rtl/variant.h"

namespace sqlquery {

class TAggSparseList;
class TAggregateItem;
class TxqField;

// The count of non-null values the accumulator at Index of List has taken, kept in its data word.
void SetAccumulatedCount(TAggSparseList& List, int32_t Index, int64_t Count);
int64_t AccumulatedCount(TAggSparseList& List, int32_t Index);

// The groups of the keys met so far: an open-addressing hash table over the keys' bytes. Memory
// grows with the number of groups, not of rows.
class TGroupIndex {
 public:
  explicit TGroupIndex(size_t KeySize);

  // The number (from 0) of the group whose key is the KeySize bytes at `key`; a key unlike every
  // one met before opens the next group, and `added` tells so.
  uint32_t Find(const uint8_t* Key, bool& Added);
  uint32_t Count() const { return static_cast<uint32_t>(hashes_.size()); }

 private:
  static uint64_t Hash(const uint8_t* Key, size_t Size);
  void Grow();

  size_t keySize_;
  // Group g's key at keys_[g * keySize_], its hash at hashes_[g].
  std::vector<uint8_t> keys_;
  std::vector<uint64_t> hashes_;
  // The table: 0 for an empty slot, else a group number + 1; its size is a power of two.
  std::vector<uint32_t> slots_;
};

// The group key of a result set's current row, read from the GROUP BY columns.
class TGroupKey {
 public:
  explicit TGroupKey(std::vector<TxqField*> Columns);
  size_t Size() const { return bytes_.size(); }
  // The current row's key, valid until the next Read.
  const uint8_t* Read();

 private:
  std::vector<TxqField*> columns_;
  std::vector<uint8_t> bytes_;
};

// The running totals of one aggregate, one entry per group, taken row by row in result order and
// then stored into the aggregate's accumulators at each group's leading row.
class TGroupTotals {
 public:
  TGroupTotals(TAggregateItem* Aggregate, TxqField* Argument);

  // Adds the current row's argument into group `group`: a null argument adds nothing, and a
  // DISTINCT aggregate takes each value once per group.
  void Add(size_t Group);
  // Gives each group's totals to the accumulator of its leading row (`leaders[g]` for group g);
  // a group that took no value gets none.
  void Store(const std::vector<int32_t>& Leaders);

 private:
  struct Entry {
    double sum = 0;
    double squares = 0;
    int64_t count = 0;
    Variant extreme;
  };

  bool Sums() const;
  // A float or integer argument read straight from the row; false when null or of another type.
  bool ReadNumber(double& Number);

  TAggregateItem* aggregate_;
  TxqField* argument_;
  std::vector<Entry> entries_;
  std::vector<std::set<std::string>> seen_;
};

// The state of a SELECT whose rows are folded into their groups while the walk makes them: the
// first row of each group (the first TOP-before-SELECT rows of it) stays in the result, every
// later one only adds to the group's totals and gives its place to the next row.
struct TGroupFold {
  TGroupFold(std::vector<TxqField*> KeyColumns, size_t Keep)
      : key(std::move(KeyColumns)), index(key.Size()), keep(Keep) {}

  TGroupKey key;
  TGroupIndex index;
  // Rows a group keeps.
  size_t keep;
  // Per group: its leading row's number in the result, and the rows it has kept.
  std::vector<int32_t> leaders;
  std::vector<size_t> kept;
  std::vector<TGroupTotals> totals;
};

}  // namespace sqlquery
