// Joins of a SELECT: the conditions of FROM a JOIN b ON ... (and the equalities between tables
// that the analyser turns into joins), their preparation into sorted key indexes, and the nested
// walk that produces the result rows of one main-table record.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sqlquery/owning_list.h"

class TDataSet;
class TField;

namespace sqlquery {

class TExprParser;
class TJOINOnList;
class TMemSortList;
class TSqlAnalizer;

// Join kinds as the statement records them.
enum TJoinKind : uint8_t {
  jkInner = 0,
  jkRight = 1,
  jkLeftOuter = 2,
  jkRightOuter = 3,
  jkFullOuter = 4,
};

// The first place of each distinct whole-number key of an ascending array of keys, found by one
// hash probe instead of a search: an open-addressing table of places in the array, kept at most
// three quarters full, so that a probe always meets its key or an empty entry. The table holds
// places only; the keys are read in the array, which the caller hands to every search.
class TIntegerKeyPlaces {
 public:
  // Notes the first place of every distinct key of Sorted, which is in ascending order.
  void Build(const std::vector<int32_t>& Sorted);
  void Clear() {
    places_.clear();
    mask_ = 0;
  }
  // The first place of Key in Sorted, the array Build saw; -1 when it holds no such key.
  int32_t FirstPlace(const std::vector<int32_t>& Sorted, int32_t Key) const {
    if (places_.empty()) return -1;
    for (size_t at = Slot(Key);; at = (at + 1) & mask_) {
      const int32_t place = places_[at];
      if (place < 0 || Sorted[static_cast<size_t>(place)] == Key) return place;
    }
  }

 private:
  // Fibonacci hashing: the high bits of the key times 2^64 / golden ratio.
  size_t Slot(int32_t Key) const {
    return static_cast<size_t>(
               (static_cast<uint64_t>(static_cast<uint32_t>(Key)) * 0x9E3779B97F4A7C15ULL) >>
               shift_) &
           mask_;
  }

  std::vector<int32_t> places_;
  size_t mask_ = 0;
  uint32_t shift_ = 63;
};

// One join: table k + 1 of the analyser's tables joined to the tables before it. Owns its key
// index and its parsed condition.
class TJOINOnItem {
 public:
  explicit TJOINOnItem(TJOINOnList* Owner);
  ~TJOINOnItem();
  TJOINOnItem(const TJOINOnItem&) = delete;
  TJOINOnItem& operator=(const TJOINOnItem&) = delete;

  TJOINOnList* Owner() const { return owner_; }
  // Copies the kind, the condition, the key references and whether the condition is their
  // equalities alone.
  void Assign(const TJOINOnItem& Source);

  uint8_t JoinKind = jkInner;
  // The condition in the expression language.
  std::string JoinExpression;
  // The two field references of the key comparison, each table.field or [dummy].field; empty when
  // the condition has no equality the join can be keyed on.
  std::string LeftRef;
  std::string RightRef;
  // The references of the further columns of a key of several columns (left, right), each pair
  // equal in the condition as the first one is.
  std::vector<std::pair<std::string, std::string>> MoreKeys;
  // The condition is the equality of the key's columns and nothing else.
  bool KeyComparisonOnly = false;

  TMemSortList& SortList() { return *sortList_; }
  TExprParser* Parser() const { return parser_.get(); }
  TField* JoinedField() const { return joinedField_; }
  TField* OtherField() const { return otherField_; }

 private:
  friend class TJOINOnList;
  TJOINOnList* owner_;
  std::unique_ptr<TMemSortList> sortList_;
  std::unique_ptr<TExprParser> parser_;
  TField* joinedField_ = nullptr;
  TField* otherField_ = nullptr;
  // The key index's equality already decides the condition: it is the equality of the two key
  // fields alone, and they read as values of one type.
  bool keyDecides_ = false;
  // The joined table is no other join's and not the main table: its candidates may be read
  // through bookmark reads instead of moving it.
  bool readInPlace_ = false;
  // For a whole-number key, the keys of the key index's records 1..n in its order, the handles
  // of their bookmarks in the key index, and where each distinct key comes first among them.
  std::vector<int32_t> integerKeys_;
  std::vector<int32_t> integerHandles_;
  TIntegerKeyPlaces keyPlaces_;
  // The other field is a plain integer field, whose stored bytes are its value.
  bool otherReadsAsBytes_ = false;
  // A key of several columns: the joined and the other field of each column, the type (an
  // ExprValueType) its values are compared in, and the joined table's records grouped by their
  // whole key: the handles of their bookmarks, each group's in the table's order, and where each
  // key's group starts in them and how many it holds (a record with a null column is in none).
  std::vector<TField*> keyJoinedFields_;
  std::vector<TField*> keyOtherFields_;
  std::vector<uint8_t> keyTypes_;
  std::vector<int32_t> groupHandles_;
  std::unordered_map<std::string, std::pair<int32_t, int32_t>> groups_;
  // The other fields' key of the current records, made again for every probe.
  std::string probe_;
};

// The joins of one analyser, in statement order. Join k joins the analyser's table k + 1. Used by
// its analyser on one thread; failures are EDataSetQueryError or the expression parser's errors.
class TJOINOnList : public TOwningList<TJOINOnItem> {
 public:
  explicit TJOINOnList(TSqlAnalizer* Analizer) : analizer_(Analizer) {}
  TSqlAnalizer* Analizer() const { return analizer_; }

  // Makes an item owned by the list and appends it.
  TJOINOnItem* Add();
  // Replaces the joins by copies of `Source`'s (kind, condition, key references); the analyser
  // stays this list's own, and PrepareJoins makes the key indexes and parsed conditions again.
  void Assign(const TJOINOnList& Source);

  // Once per execution, after the tables are open: finds each join's key fields, reads the joined
  // table into a sorted key index and parses the condition. Joins of kind RIGHT or FULL, and
  // joins without an equality key, raise "not supported" errors.
  void PrepareJoins();
  // For the main table's current record: adds every result row the joins produce (through the
  // analyser's AddResultRow), then drops the new rows that fail a WHERE naming other tables.
  void DoJoins();

  // Read by tests: how many joins keyed on several columns have grouped their table's records
  // by the whole key, so that a test can tell a statement was joined by hashing its key.
  static inline std::atomic<int64_t> CompositeKeysGrouped{0};

 private:
  void PrepareJoin(int32_t K);
  // Reads the joined table's records into the key index of join k sorted by the key's one
  // column, and finds the other field.
  void PrepareSingleKey(int32_t K, uint8_t KeyType);
  int32_t JoinRows(int32_t K);
  // The candidates of join k for the other field's value; Key: that value when the caller read
  // it already as a whole number.
  int32_t InnerCandidates(int32_t K, bool More, std::optional<int32_t> Key);
  // Finds the fields of a key of several columns of join k and groups the joined table's records
  // by their keys.
  void PrepareCompositeKey(int32_t K);
  // Adds the rows of join k + 1 (or one result row at the last join) with `dataset` standing at
  // a missing partner; returns the rows added.
  int32_t WithNullPartner(TDataSet* Dataset, int32_t K, bool More);
  int32_t AddWithNullTables(int32_t K);

  TSqlAnalizer* analizer_;
};

}  // namespace sqlquery
