// TlumIndex, an ordered list of references to the stored records of an in-memory table, and
// TlumIndexes, the indexes of one table with their searches and their upkeep on every change.
//
// Every table has the row-order index "__MT__ROWORDER" (records in the order they were added,
// never deleted) and may have sorted indexes made from index definitions, by SortOn
// ("__MT__DEFSORT") or by key searches ("__MT__AUTO_" + the field names). Sorting moves
// references only: quicksort down to segments of five, then one insertion sort. The references
// are held in runs (TlumReferences), so that the upkeep of one insert, edit or delete moves the
// references of one run, not of the whole list, and a delete of most records stays linear.
//
// Ownership: a table owns its TlumIndexes, which owns its indexes; references point into the
// table's store and are cleared whenever the store is emptied. The references, the list of
// indexes and their order marks change only under the store's lock: a post on any table attached
// to the store keeps every open table's indexes in step, on the posting table's thread. Sorting,
// loading, searching and finding positions run under the lock. An operation marked Own is the
// table's own, on its thread: it reports progress and recalculates calculated fields; the upkeep
// run for another table's change touches nothing of the table but its indexes and the records.
// Failures: EMemTableDupKey for equal keys in a unique index; a sort that raises leaves the
// references in the order reached.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "memtable/lum_attached_view.h"
#include "memtable/lum_field_list.h"
#include "memtable/lum_references.h"
#include "memtable/lum_types.h"
#include "platform/data/index_defs.h"

namespace memtable {

class TlumFilter;
class TlumIndex;

inline constexpr const char* kRowOrderIndexName = "__MT__ROWORDER";
inline constexpr const char* kSortIndexName = "__MT__DEFSORT";
inline constexpr const char* kAutoIndexPrefix = "__MT__AUTO_";

// The per-index acceptance test (DataSet, Index, var Accept).
using TlumIndexFilterFunction = std::function<void(TDataSet*, TlumIndex*, bool&)>;

class TlumIndex {
 public:
  // An index over a field-list text; Options apply to every field of the list.
  TlumIndex(TlumCustomMemTable* Table, const std::string& Name, const std::string& FieldText,
            TlumMemTableCompareOptions Options, bool Sorted, bool Internal);
  // A sorted index made from an index definition.
  TlumIndex(TlumCustomMemTable* Table, const TIndexDef& Def);
  ~TlumIndex();
  TlumIndex(const TlumIndex&) = delete;
  TlumIndex& operator=(const TlumIndex&) = delete;

  const std::string& Name() const { return name_; }
  const std::string& FieldText() const { return fieldText_; }
  TlumCustomMemTable* Table() const { return table_; }
  const TlumFieldList& FieldList() const { return fieldList_; }
  uint8_t Options() const { return options_; }
  bool Ordered() const { return ordered_; }
  void SetOrdered(bool Value) { ordered_ = Value; }
  bool Sorted() const { return sorted_; }
  bool RowOrder() const { return rowOrder_; }
  bool Internal() const { return internal_; }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool Value) { enabled_ = Value; }
  uint32_t StatusSet() const { return statusSet_; }
  void SetStatusSet(uint32_t Value) { statusSet_ = Value; }
  bool Unique() const { return (options_ & kOptUnique) != 0; }
  bool NonMaintained() const { return (options_ & kOptNonMaintained) != 0; }
  // The per-index acceptance tests; nothing in this system sets them.
  bool IsFiltered() const { return isFiltered_; }
  const TlumIndexFilterFunction& FilterFunction() const { return filterFunction_; }

  TlumReferences& References() { return references_; }
  const TlumReferences& References() const { return references_; }
  int32_t Count() const { return static_cast<int32_t>(references_.size()); }

  // No references, not ordered.
  void Empty();
  // Lists every stored record the index accepts, in slot order.
  void Reload();
  void SortReferences(bool Own = true);
  // Reloads and sorts the references, and keeps the table's cursor within the index.
  void RebuildIndex();
  // Reloads and sorts the references only.
  void RebuildReferences(bool Own);
  bool Accepts(TlumRecord* Record);

  // Searches for KeyRecord (List defaults to the index's own); returns the last comparison.
  int32_t Search(const TlumFieldList* List, const TlumRecord* KeyRecord, bool& Found,
                 int32_t& Position, bool RespectFilter, bool Nearest, bool Own = true);
  // The position of a stored record in the index, -1 when it is not listed.
  void FindRecordPosition(const TlumRecord* Record, int32_t& Position, bool RespectFilter,
                          bool Own = true);
  // The position of the record in a slot, for the row-order index; -1 when not listed.
  void FindBySlot(int32_t Slot, int32_t& Position);

  // The comparison of two records over a list, with the tie broken by slot for records that
  // were never placed.
  int32_t CompareInIndex(const TlumFieldList& List, const TlumRecord* X, const TlumRecord* Y,
                         bool Partial, bool TieBreak) const;

 private:
  friend class TlumIndexes;
  void BuildList(TlumMemTableCompareOptions Options);
  // Quicksort down to segments of five, then one insertion sort, by an order of records: of
  // the index's references, taken out as one array.
  void SortAll(TlumRecordList& References);
  void CheckUniqueOrder();
  int32_t SequentialSearch(const TlumFieldList& List, const TlumRecord* KeyRecord, bool& Found,
                           int32_t& Position, bool RespectFilter, bool Nearest, bool Own);
  int32_t BinarySearch(const TlumFieldList& List, const TlumRecord* KeyRecord, bool& Found,
                       int32_t& Position, bool RespectFilter, bool Nearest);
  bool Visible(TlumRecord* Record, bool RespectFilter);

  std::string name_;
  TlumReferences references_;
  TlumCustomMemTable* table_;
  std::string fieldText_;
  TlumFieldList fieldList_;
  uint8_t options_ = 0;
  bool ordered_ = false;
  bool sorted_ = true;
  bool rowOrder_ = false;
  bool internal_ = false;
  bool view_ = false;
  bool isFiltered_ = false;
  bool enabled_ = true;
  uint32_t statusSet_ = 7;
  TlumFilter* filterExpression_ = nullptr;
  TlumIndexFilterFunction filterFunction_;
};

// The order of two records whose keys compare equal: records never placed in an index come
// first, by slot; records placed compare equal. Negated for a descending first field.
int32_t TieBreak(const TlumRecord* X, const TlumRecord* Y, bool Descending);

class TlumIndexes {
 public:
  // Makes the row-order index.
  explicit TlumIndexes(TlumCustomMemTable* Table);
  ~TlumIndexes();
  TlumIndexes(const TlumIndexes&) = delete;
  TlumIndexes& operator=(const TlumIndexes&) = delete;

  TlumIndex* ByName(const std::string& Name) const;
  TlumIndex* ByFieldText(const std::string& Text) const;
  TlumIndex* AppendIndex(std::unique_ptr<TlumIndex> Index);
  TlumIndex* AppendFromDef(const TIndexDef& Def);
  // Takes the index out of the list (never the row-order index) and hands it to the caller.
  std::unique_ptr<TlumIndex> RemoveIndex(TlumIndex* Index);
  void DropAll();
  void EmptyIndexes();
  // Own: as RebuildIndex, keeping the table's cursor within each index; else the references
  // only (RebuildReferences), for another table's change.
  void RebuildIndexes(bool Own = true);
  void MarkIndexesDirty();
  int32_t Count() const { return static_cast<int32_t>(list_.size()); }
  TlumIndex* Items(int32_t I) const { return list_[static_cast<size_t>(I)].get(); }
  TlumIndex* RowOrderIndex() const { return rowOrder_; }

  // Finds KeyRecord over List through a suitable index (adding one when AutoAdd); Position is
  // in the table's current index.
  int32_t SearchByKey(const TlumFieldList& List, const TlumRecord* KeyRecord, bool& Found,
                      int32_t& Position, bool AutoAdd, bool RespectFilter, bool Nearest);
  // Raises EMemTableDupKey when NewRecord's values would duplicate a unique key of a record
  // other than OldRecord.
  void CheckUnique(const TlumRecord* NewRecord, const TlumRecord* OldRecord);
  // Keeps every index in step with one change. Operation: kStatusInserted, kStatusModified or
  // kStatusDeleted. Record: the stored record; NewRecord: the buffer with new values (modify).
  // Origin: the change was made on this table (Position: its cursor position), which then notes
  // where the record went for its cursor; the upkeep for another table's change leaves the
  // table's cursor alone. The moves of an edit are noted in Moves, so that a failure further on
  // can undo them.
  void Maintain(uint8_t Operation, TlumRecord* Record, bool Origin, int32_t Position,
                TlumRecord* NewRecord, std::vector<TlumIndexMove>& Moves);

 private:
  // True when Record matches KeyRecord in every field of List (a partial field over the key's
  // length), not only in the fields that order an index.
  bool MatchesEveryField(const TlumFieldList& List, const TlumRecord* KeyRecord,
                         const TlumRecord* Record) const;
  bool KeptUpToDate(const TlumIndex& Index, uint8_t Operation) const;
  void MaintainInsert(TlumIndex& Index, TlumRecord* Record, bool Origin, int32_t Position);
  void MaintainModify(TlumIndex& Index, TlumRecord* Record, bool Origin, int32_t Position,
                      TlumRecord* NewRecord, std::vector<TlumIndexMove>& Moves);
  void MaintainDelete(TlumIndex& Index, TlumRecord* Record, bool Origin, int32_t Position);
  int32_t InsertSorted(TlumIndex& Index, TlumRecord* Stored, const TlumRecord* Key);
  // Notes the place of a record in the current index: in the record, and for the table's own
  // change (Origin) as the table's last position.
  void Remember(TlumIndex& Index, TlumRecord* Record, int32_t Place, bool Origin);

  TlumCustomMemTable* table_;
  std::vector<std::unique_ptr<TlumIndex>> list_;
  TlumIndex* rowOrder_ = nullptr;
};

}  // namespace memtable
