// TGroupRows: the rows of a grouped SELECT's result table while the source rows are walked.
//
// Each group is one row of the result table, found again by its key in the table's "GroupBy"
// index. Rather than a search, a read and a rewrite of the stored row (its RecordHash computed
// again) for every source row, the groups are kept here in memory, found by the same key, and
// a source row adds to its group's totals in place. The rows are written to the result table
// when the walk ends, and earlier whenever the groups kept take more than the memory bound: the
// new ones appended in the order in which they first appeared, the ones written before and
// changed since rewritten. The table then holds what writing each change at once would have left
// in it: the same rows with the same slots, RecordIDs and RecordHashes. A group written earlier
// is read back from the table when its key comes again.
//
// Ownership: works on the result cursor it is given, which must outlive it and have its
// "GroupBy" index active; owns its copies of the rows. Failures of the cursor pass on; Write may
// be called again after one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace tablestore {

class TDataCursor;

class TGroupRows {
 public:
  // Whether the groups of Result's active index can be kept here: its keys must be equal only
  // when their bytes are (not so for text under a locale's order), and no AutoInc field may wait
  // for its value until the row is stored.
  static bool Suits(const TDataCursor& Result);

  TGroupRows(TDataCursor& Result, size_t MemoryBound);
  TGroupRows(const TGroupRows&) = delete;
  TGroupRows& operator=(const TGroupRows&) = delete;

  // The row of the group Row belongs to, to be changed in place (then Changed), or nullptr for a
  // group not seen yet. Valid until the next Add, Find or Write.
  std::vector<uint8_t>* Find(const std::vector<uint8_t>& Row);
  // Marks the group that Find answered last as changed.
  void Changed();
  // Takes Row, for which Find answered nullptr last, as the row of a new group; writes the
  // groups kept first when they take more than the bound.
  void Add(const std::vector<uint8_t>& Row);
  // Writes the new and the changed rows to the result table and forgets them all.
  void Write();

 private:
  struct TGroup {
    std::vector<uint8_t> Row;
    bool Stored = false;
    bool Changed = false;
  };
  // The key of Row in the active index, in key_.
  void BuildKey(const std::vector<uint8_t>& Row);
  std::vector<uint8_t>* Keep(const std::vector<uint8_t>& Row, bool Stored);

  TDataCursor& result_;
  size_t bound_;
  size_t keySize_;
  // The bytes of a key that tell groups apart: a key of a non-unique index ends with the
  // RecordID, which an exact search leaves open.
  size_t keyLength_;
  size_t bytes_ = 0;
  // Whether rows were written and forgotten: only then can the table hold a group not kept here.
  bool written_ = false;
  std::unordered_map<std::string, size_t> byKey_;
  std::vector<TGroup> groups_;
  TGroup* last_ = nullptr;
  std::vector<uint8_t> keyBuffer_;
  std::string key_;
  std::vector<uint8_t> stored_;
};

}  // namespace tablestore
