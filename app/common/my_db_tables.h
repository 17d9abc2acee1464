// The application's dataset utilities: one set of routines for the stored tables and queries,
// the in-memory work tables and the queries over datasets. They walk filtered and unfiltered
// datasets alike, bracket long loops with disabled controls and a busy cursor, set and clear
// filters without losing the current record, copy rows between the three kinds of dataset by
// field position, run SQL with uniform error reporting (EMyQuery) and encrypt a stored table.
//
// Everything runs on the user-interface thread. Copy routines do not catch failures, but their
// clean-up (before-post handler, index name, repositioning, controls, cursor) always runs, and a
// row that fails half-way is cancelled in its target rather than left to be posted later.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/common/store_datasets.h"
#include "general/my_string_list.h"
#include "memtable/lum_mem_table.h"
#include "platform/data/dataset.h"
#include "platform/data/fields.h"
#include "sqlquery/dataset_query.h"

namespace app {

// The in-memory table as the application uses it, with the filter ClearMemTableFilter keeps.
class TlumMemTable : public memtable::TlumMemTable {
 public:
  using memtable::TlumMemTable::TlumMemTable;
  std::string savedFilter;
};

// The string field as the application's windows declare it.
class TStringField : public ::TStringField {
 public:
  using ::TStringField::TStringField;
};

// The query over datasets as the application uses it.
class TDataSetQuery : public sqlquery::TDataSetQuery {
 public:
  using sqlquery::TDataSetQuery::TDataSetQuery;
};

// --- Navigation ---
bool FirstRecord(TDataSet& DataSet);
bool FirstQueryRecord(TDataSetQuery& Query);
bool NextRecord(TDataSet& DataSet);
bool LastRecord(TlumMemTable& Table);
bool GotoRecordNumber(IStoreTable& Table, int32_t Number);
bool IsEditing(TDataSet& DataSet);
void PostIfEditing(TDataSet& Table);
void FreeBookmarkRef(TDataSet& DataSet, TBookmark& Bookmark);

// --- Busy brackets ---
void SetDataSetBusy(TDataSet& Table, bool Idle);
void SetBusyState(TDataSet& DataSet, bool Idle, bool Cursor);
void SetQueryBusy(TDataSet& DataSet, bool Idle);

// --- Filters ---
bool ClearTableFilter(IStoreTable& Table);
bool SetTableFilter(IStoreTable& Table, const std::string& FilterText);
void TrySetTableFilter(IStoreTable& Table, const std::string& FilterText);
void ResetTableFilter(IStoreTable& Table);
void ClearMemTableFilter(TlumMemTable& Table);
void ResetMemTableFilter(TlumMemTable& Table);
void ClearQueryFilter(TDataSet& Query);

// --- Rows between datasets (fields matched by position) ---
bool CopyQueryRowToMemTable(TlumMemTable& Table, IStoreQuery& Query);
bool CopyTableRowToMemTable(TlumMemTable& Table, IStoreTable& Source, bool Replace);
bool LoadMemTableFromQuery(TlumMemTable& Table, IStoreQuery& Query, const std::string& Sql,
                           const std::string& IndexName);
bool FillMemTableFromQuery(TlumMemTable& Table, IStoreQuery& Query, const std::string& Sql,
                           bool Merge, bool Open);
// The rows of a work table as they came in from a stored table, by the integer key of their
// first field, every field's value kept. Writing the work table back compares against them: a
// field still holding its loaded value was not changed in the work table and is left to the
// stored row, and a stored field that no longer holds it was changed by someone else.
class TLoadedRows {
 public:
  void Clear() { rows_.clear(); }
  // Keeps a copy of every row of Table whose key is not in Kept (the rows that came in since
  // Kept was noted with Keys) and forgets the keys Table no longer holds; the rows of Kept keep
  // the copies they had. Walks Table from its first row: the caller passes an unfiltered
  // dataset whose position nothing relies on (an attached clone of the work table).
  void Remember(TDataSet& Table, const std::set<int32_t>& Kept);
  // The kept values of the row with the key, field by field; null when none was kept.
  const std::vector<Variant>* Find(int32_t Key) const;
  // The keys of the rows Table holds.
  static std::set<int32_t> Keys(TDataSet& Table);

 private:
  std::map<int32_t, std::vector<Variant>> rows_;
};

// With EditByKey and Loaded, a row is written back by its key only in the fields the work
// table changed against its loaded copy (a row without a copy is written whole); the target
// record is locked and read afresh by its Edit, and when it no longer holds the loaded value
// of such a field (nor the work table's), EDatabaseError names the record and the fields. The
// rows before it are already written then: callers run the write in one transaction and roll
// it back on any failure, a record lock refused among them.
void CopyMemTableToTable(TlumMemTable& Table, IStoreTable& Target, bool EditByKey,
                         int32_t FirstPosition, const TLoadedRows* Loaded = nullptr);
void LoadMemTableFromTable(TlumMemTable& Table, IStoreTable& Source);
void EmptyMemTable(TlumMemTable& Table);

// --- Statements ---
bool exec_query(TDataSetQuery& Query, const std::string& Sql);
bool exec_query(IStoreQuery& Query, const std::string& Sql);
bool open_query(TDataSetQuery& Query, const std::string& Sql);
bool open_query(IStoreQuery& Query, const std::string& Sql);
bool set_param(IStoreQuery& Query, const std::string& Sql);
// What failed below a statement routine's error (EMyQuery: the failure's own message, then the
// routine's label and the statement): the failure's message alone; any other error's message.
std::string QueryErrorCause(const std::exception& Error);
bool ConfirmAndExec(IStoreQuery& Query, const std::string& Sql);
bool QueryToList(IStoreQuery& Query, general::TMyStringList& List, const std::string& Sql,
                 bool Clear);
int32_t QueryScalar(IStoreQuery& Query, const std::string& Sql);
std::string QueryFieldText(TDataSet& Query, int32_t Position);
bool EmptyTableClosed(IStoreTable& Table);
// The index page and BLOB block sizes of an encrypted table: EncryptTable restructures a table
// to them, and a table created encrypted gets them too.
constexpr int32_t kEncryptedIndexPageSize = 4096;
constexpr int32_t kEncryptedBlobBlockSize = 512;
void EncryptTable(IStoreTable& Table, const std::string& Password);

// --- The field copy rule, shared by the row-copying routines ---

// Which field's type decides how a value goes across, and which optional types count.
struct TCopyRule {
  bool KindByTarget = true;
  bool WideStringIsText = false;
  bool AutoIncIsInteger = false;
  bool LargeIntIsInteger = false;
  // Null source values clear the target field (else they are skipped).
  bool NullClears = false;
  // Target auto-increment fields are left alone.
  bool SkipTargetAutoInc = false;
};

// Checks, before any row moves, that both datasets have a field at every position from First
// to Last and that the two fields at each position have the same name (ignoring case). A
// mismatch raises EDatabaseError naming both fields (or the missing side); nothing is copied.
void CheckCopyPositions(TDataSet& Source, TDataSet& Target, int32_t First, int32_t Last);
// Copies the current record's fields at positions First..Last from Source into Target (which
// is being edited or inserted) by the rule.
void CopyFieldsByPosition(TDataSet& Source, TDataSet& Target, int32_t First, int32_t Last,
                          const TCopyRule& Rule);

}  // namespace app
