/*
 * Moves rows between stored tables, stored queries and in-memory work tables, and wraps
 * navigation, filters and SQL statements. Rows are copied by field position under a TCopyRule,
 * after CheckCopyPositions has compared the names on both sides. For editing, rows are loaded into
 * a work table, TLoadedRows keeps their values as loaded, and CopyMemTableToTable writes back the
 * fields that changed, refusing a record altered elsewhere. The busy routines come in pairs, false
 * to open and true to close. Statement failures leave as EMyQuery carrying the SQL, which
 * QueryErrorCause strips again.
 */
#include "app/common/my_db_tables.h"

#include <functional>

#include "app/common/finally.h"
#include "general/general_error.h"
#include "general/messages.h"
#include "platform/data/db_errors.h"
#include "platform/data/field.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/variant.h"

namespace app {

namespace {

// The in-memory table's before-post handler, detached for a scope and put back.
class TDetachedBeforePost {
 public:
  // The handler is moved out and the member then emptied explicitly, because a moved-from object
  // need not be empty. The table must outlive this object.
  explicit TDetachedBeforePost(TDataSet& Table)
      : table_(Table), saved_(std::move(Table.BeforePost)) {
    table_.BeforePost = nullptr;
  }
  ~TDetachedBeforePost() { table_.BeforePost = std::move(saved_); }
  TDetachedBeforePost(const TDetachedBeforePost&) = delete;
  TDetachedBeforePost& operator=(const TDetachedBeforePost&) = delete;

 private:
  TDataSet& table_;
  TDataSetNotifyEvent saved_;
};

std::string MessageOf(const std::exception& Error) {
  const auto* own = dynamic_cast<const Exception*>(&Error);
  return own != nullptr ? own->Message() : std::string(Error.what());
}

// The statement routines' error: the failure's message, then on a line of its own the
// routine's label and the statement (QueryErrorCause takes them apart again).
[[noreturn]] void RaiseMyQuery(const std::exception& Error, const std::string& Label,
                               const std::string& Sql) {
  // Label has to begin with "Error in ", because QueryErrorCause cuts the message at a carriage
  // return followed by those words.
  throw general::EMyQuery(MessageOf(Error) + "\r" + Label + Sql);
}

// DisableControls counts its calls, so one EnableControls may not be enough. The loop also undoes
// levels that a caller added, so these brackets do not nest.
void EnableFully(TDataSet& DataSet) {
  while (DataSet.ControlsDisabled()) DataSet.EnableControls();
}

void DisableOnce(TDataSet& DataSet) {
  if (!DataSet.ControlsDisabled()) DataSet.DisableControls();
}

// Selects the pair of typed accessors a value passes through in CopyFieldsByPosition; kOther hands
// over the Variant without choosing a type.
enum class TKind { kText, kInteger, kBoolean, kFloat, kDate, kOther };

// The three switches of the rule decide whether wide strings, counters and 64-bit integers go
// through a typed accessor. Without the switch they fall to kOther.
TKind KindOf(TFieldType Type, const TCopyRule& Rule) {
  switch (Type) {
    case ftString:
    case ftMemo:
    case ftFixedChar:
      return TKind::kText;
    case ftWideString:
      return Rule.WideStringIsText ? TKind::kText : TKind::kOther;
    case ftSmallint:
    case ftInteger:
    case ftWord:
      return TKind::kInteger;
    case ftAutoInc:
      return Rule.AutoIncIsInteger ? TKind::kInteger : TKind::kOther;
    case ftLargeint:
      return Rule.LargeIntIsInteger ? TKind::kInteger : TKind::kOther;
    case ftBoolean:
      return TKind::kBoolean;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      return TKind::kFloat;
    case ftDate:
    case ftTime:
    case ftDateTime:
      return TKind::kDate;
    default:
      return TKind::kOther;
  }
}

// The first field as an integer key.
Variant FirstFieldKey(TDataSet& DataSet) {
  return Variant(DataSet.Fields()[0]->AsInteger());
}

// Appends one row to Target by the rule, from Source's current record; a failure cancels the
// half-filled row before it passes on.
void AppendCopiedRow(TDataSet& Source, TDataSet& Target, int32_t Last, const TCopyRule& Rule) {
  Target.Append();
  try {
    CopyFieldsByPosition(Source, Target, 0, Last, Rule);
    Target.Post();
  } catch (...) {
    if (IsEditing(Target)) Target.Cancel();
    throw;
  }
}

// For single rows. The target's type picks the accessor, and a counter in the work table is
// written as an integer so that it keeps the source's number.
const TCopyRule kRowToMemTable{.KindByTarget = true, .AutoIncIsInteger = true};
const TCopyRule kQueryToMemTable{
    .KindByTarget = false, .WideStringIsText = true, .LargeIntIsInteger = true};
// For writing back. Nulls must clear the field, since an edited record would otherwise keep its
// old value, and the stored table's own counter is never assigned.
const TCopyRule kMemTableToTable{
    .KindByTarget = false, .NullClears = true, .SkipTargetAutoInc = true};
const TCopyRule kTableToMemTable{.KindByTarget = true, .LargeIntIsInteger = true};

}  // namespace

// --- The copy rule ---

void CheckCopyPositions(TDataSet& Source, TDataSet& Target, int32_t First, int32_t Last) {
  // A position past the end of either field list counts as a mismatch and is reported as "(none)".
  // CopyFieldsByPosition indexes both lists without such a test, so this check has to come first.
  for (int32_t i = std::max(First, 0); i <= Last; ++i) {
    TField* source = i < Source.FieldCount() ? Source.Fields()[i] : nullptr;
    TField* target = i < Target.FieldCount() ? Target.Fields()[i] : nullptr;
    std::string sourceName = source != nullptr ? source->FieldName() : "(none)";
    std::string targetName = target != nullptr ? target->FieldName() : "(none)";
    if (source == nullptr || target == nullptr || !SameText(sourceName, targetName)) {
      throw EDatabaseError("Cannot copy field " + sourceName + " of " + Source.Name() +
                           " to field " + targetName + " of " + Target.Name() + " at position " +
                           std::to_string(i));
    }
  }
}

void CopyFieldsByPosition(TDataSet& Source, TDataSet& Target, int32_t First, int32_t Last,
                          const TCopyRule& Rule) {
  for (int32_t i = std::max(First, 0); i <= Last; ++i) {
    TField* source = Source.Fields()[i];
    TField* target = Target.Fields()[i];
    if (Rule.SkipTargetAutoInc && target->DataType() == ftAutoInc) continue;
    if (source->IsNull()) {
      // Without NullClears a null leaves the target field as it is, which suits a freshly appended
      // row.
      if (Rule.NullClears) target->Clear();
      continue;
    }
    TKind kind = KindOf(Rule.KindByTarget ? target->DataType() : source->DataType(), Rule);
    switch (kind) {
      case TKind::kText:
        target->SetAsString(source->AsString());
        break;
      case TKind::kInteger:
        // Integers travel as 64-bit values, so a large one is not cut on the way.
        target->SetAsLargeInt(source->AsLargeInt());
        break;
      case TKind::kBoolean:
        target->SetAsBoolean(source->AsBoolean());
        break;
      case TKind::kFloat:
        target->SetAsFloat(source->AsFloat());
        break;
      case TKind::kDate:
        target->SetAsDateTime(source->AsDateTime());
        break;
      case TKind::kOther:
        target->SetValue(source->Value());
        break;
    }
  }
}

// --- Navigation ---

bool FirstRecord(TDataSet& DataSet) {
  if (DataSet.IsEmpty()) return false;
  // With the filter on, the find routines move among the matching records and report whether there
  // was one; otherwise the end-of-data test gives the answer.
  if (DataSet.Filtered()) return DataSet.FindFirst();
  DataSet.First();
  return !DataSet.Eof();
}

bool FirstQueryRecord(TDataSetQuery& Query) {
  return FirstRecord(Query);
}

bool NextRecord(TDataSet& DataSet) {
  if (DataSet.Filtered()) return DataSet.FindNext();
  DataSet.Next();
  return !DataSet.Eof();
}

bool LastRecord(TlumMemTable& Table) {
  if (Table.IsEmpty()) return false;
  if (Table.Filtered()) return Table.FindLast();
  Table.Last();
  return true;
}

bool IsEditing(TDataSet& DataSet) {
  return DataSet.State() == dsEdit || DataSet.State() == dsInsert;
}

void PostIfEditing(TDataSet& Table) {
  if (!Table.Active()) Table.Open();
  if (IsEditing(Table)) Table.Post();
}

void FreeBookmarkRef(TDataSet& DataSet, TBookmark& Bookmark) {
  if (Bookmark.Empty()) return;
  DataSet.FreeBookmark(Bookmark);
  // Emptying the caller's bookmark makes a second call return at once instead of freeing it again.
  Bookmark = TBookmark();
}

bool GotoRecordNumber(IStoreTable& Table, int32_t Number) {
  TDataSet& dataset = Table.DataSet();
  // Record numbers start at 1 here: zero or less goes to the first record and reports that nothing
  // was found.
  if (Number <= 0) {
    FirstRecord(dataset);
    return false;
  }
  dataset.DisableControls();
  bool found = false;
  {
    TFinally enable([&dataset] { dataset.EnableControls(); });
    std::string index = Table.IndexName();
    // An empty name selects the primary index, which orders by record number, so FindKey compares
    // Number with the right field.
    Table.SetIndexName("");
    // Guards run in reverse order: first the index comes back, then a miss goes to the first
    // record in that index's order, and last the controls are enabled. If FindKey throws, found is
    // still false and the same path is taken.
    TFinally restore([&] {
      Table.SetIndexName(index);
      if (!found) FirstRecord(dataset);
    });
    found = Table.FindKey({Variant(Number)});
  }
  return found;
}

// --- Busy brackets ---

void SetDataSetBusy(TDataSet& Table, bool Idle) {
  // Idle is the state to enter: false opens the bracket, true closes it. The closing refresh reads
  // the table again once its controls are on.
  if (Idle) {
    general::SetSqlWaitCursor(true);
    EnableFully(Table);
    if (Table.Active()) Table.Refresh();
  } else {
    general::SetSqlWaitCursor(false);
    DisableOnce(Table);
  }
}

void SetBusyState(TDataSet& DataSet, bool Idle, bool Cursor) {
  // A closed dataset is skipped along with its cursor change, so the dataset should be open at
  // both calls of a pair.
  if (!DataSet.Active()) return;
  if (Cursor) general::SetSqlWaitCursor(Idle);
  if (Idle) {
    EnableFully(DataSet);
    DataSet.Refresh();
  } else {
    DisableOnce(DataSet);
  }
}

// Unlike the two brackets above, this one does not refresh, so the query's result is not read
// again when it closes.
void SetQueryBusy(TDataSet& DataSet, bool Idle) {
  general::SetHourglass(Idle);
  if (Idle) {
    EnableFully(DataSet);
  } else {
    DisableOnce(DataSet);
  }
}

// --- Filters ---

bool ClearTableFilter(IStoreTable& Table) {
  TDataSet& dataset = Table.DataSet();
  // The number of the current record, kept so that the record can be found again once the filter
  // is gone. Zero stands for no usable key: a closed or empty table, a null, or a first field that
  // is not an integer.
  int32_t key = 0;
  if (dataset.Active() && !dataset.IsEmpty() && dataset.FieldCount() > 0) {
    TField* first = dataset.Fields()[0];
    switch (first->DataType()) {
      case ftSmallint:
      case ftInteger:
      case ftWord:
      case ftAutoInc:
        key = first->IsNull() ? 0 : first->AsInteger();
        break;
      default:
        break;
    }
  }
  // A table cleared twice keeps its own handler: only a handler in force is saved, so the
  // nothing left by the first clear never replaces it.
  if (dataset.OnFilterRecord()) Table.savedOnFilterRecord = dataset.OnFilterRecord();
  dataset.SetOnFilterRecord(nullptr);
  // The text is saved on every call, unlike the handler, so a second clear in a row stores an
  // empty text.
  Table.savedFilter = dataset.Filter();
  dataset.SetFiltered(false);
  dataset.SetFilter("");
  if (!dataset.Active()) return false;
  Table.CancelRange();
  // True means that the former record was found again; false also covers a table without a usable
  // key.
  return key > 0 ? GotoRecordNumber(Table, key) : false;
}

bool SetTableFilter(IStoreTable& Table, const std::string& FilterText) {
  TDataSet& dataset = Table.DataSet();
  dataset.DisableControls();
  TFinally enable([&dataset] { dataset.EnableControls(); });
  ClearTableFilter(Table);
  // The clear above has just detached and saved the handler, so it is put back here. With an empty
  // FilterText it is attached while filtering stays off.
  dataset.SetOnFilterRecord(Table.savedOnFilterRecord);
  if (!FilterText.empty()) {
    dataset.SetFilter(FilterText);
    dataset.SetFiltered(true);
  }
  // A closed table counts as success, because there are no records to test yet. For an open one
  // the answer is whether any record passes.
  return !dataset.Active() || FirstRecord(dataset);
}

void TrySetTableFilter(IStoreTable& Table, const std::string& FilterText) {
  try {
    SetTableFilter(Table, FilterText);
  } catch (const Exception&) {
    // A filter text the table rejects ends with no filter instead of a half-set one. Exceptions
    // not derived from Exception pass through.
    ClearTableFilter(Table);
  }
}

void ResetTableFilter(IStoreTable& Table) {
  ClearTableFilter(Table);
  if (Table.DataSet().Active()) Table.DataSet().Refresh();
}

void ClearMemTableFilter(TlumMemTable& Table) {
  // In-memory tables keep the text alone; the filter handler and the current record are not looked
  // after as they are in ClearTableFilter.
  Table.savedFilter = Table.Filter();
  Table.SetFiltered(false);
  Table.SetFilter("");
}

void ResetMemTableFilter(TlumMemTable& Table) {
  ClearMemTableFilter(Table);
  if (Table.Active()) Table.Refresh();
}

void ClearQueryFilter(TDataSet& Query) {
  Query.SetFiltered(false);
  Query.SetFilter("");
}

// --- Rows between datasets ---

void EmptyMemTable(TlumMemTable& Table) {
  Table.EmptyTable();
  if (!Table.Active()) Table.Open();
}

bool CopyQueryRowToMemTable(TlumMemTable& Table, IStoreQuery& Query) {
  TDataSet& source = Query.DataSet();
  TDetachedBeforePost detached(Table);
  // The key search uses the work table's active index, which must therefore start with the first
  // field. A row with this key already there is left as it is.
  if (Table.FindKey({FirstFieldKey(source)})) return false;
  CheckCopyPositions(source, Table, 0, Table.FieldCount() - 1);
  AppendCopiedRow(source, Table, Table.FieldCount() - 1, kRowToMemTable);
  return true;
}

bool CopyTableRowToMemTable(TlumMemTable& Table, IStoreTable& Source, bool Replace) {
  TDataSet& source = Source.DataSet();
  TDetachedBeforePost detached(Table);
  // The key and the field check come before any emptying, so a mismatch of fields leaves the work
  // table's old rows in place.
  Variant key = FirstFieldKey(source);
  CheckCopyPositions(source, Table, 0, Table.FieldCount() - 1);
  if (Replace) {
    EmptyMemTable(Table);
  } else if (Table.FindKey({key})) {
    return false;
  }
  AppendCopiedRow(source, Table, Table.FieldCount() - 1, kRowToMemTable);
  return true;
}

bool LoadMemTableFromQuery(TlumMemTable& Table, IStoreQuery& Query, const std::string& Sql,
                           const std::string& IndexName) {
  Table.SetAutoReposition(false);
  EmptyMemTable(Table);
  Table.SetIndexName("");
  // The work table is already empty here, so false means that it holds no rows.
  if (Sql.empty() || !open_query(Query, Sql)) return false;
  TDataSet& source = Query.DataSet();
  CheckCopyPositions(source, Table, 0, Table.FieldCount() - 1);
  bool more = FirstRecord(source);
  while (more) {
    AppendCopiedRow(source, Table, Table.FieldCount() - 1, kQueryToMemTable);
    more = NextRecord(source);
  }
  Table.SetIndexName(IndexName);
  Table.SetAutoReposition(true);
  return FirstRecord(Table);
}

// Open runs Sql first; without it the rows come from the query as it stands. Merge keeps the
// existing rows and adds those whose first field is not there yet: with keys 1 and 2 in the table
// and 2 and 3 in the query, only 3 is added. With neither flag the table's own bulk load does the
// work. On the row-by-row path true means the query had rows, even if a merge added none.
bool FillMemTableFromQuery(TlumMemTable& Table, IStoreQuery& Query, const std::string& Sql,
                           bool Merge, bool Open) {
  TDataSet& source = Query.DataSet();
  if (!Merge && !Open) {
    Table.LoadFromDataSet(&source, 0);
    return FirstRecord(Table);
  }
  std::string index = Table.IndexName();
  TDetachedBeforePost detached(Table);
  Table.SetAutoReposition(false);
  Table.SetIndexName("");
  bool busy = false;
  // Runs before the detached handler is put back, because it was declared later. The busy flag
  // keeps the closing bracket from running when the opening one was never reached.
  TFinally restore([&] {
    Table.SetIndexName(index);
    Table.SetAutoReposition(true);
    FirstRecord(Table);
    if (busy) SetBusyState(Table, true, true);
  });
  if (!Merge) EmptyMemTable(Table);
  bool rows = false;
  if (Open) {
    rows = !Sql.empty() && open_query(Query, Sql);
  } else {
    rows = FirstRecord(source);
  }
  if (!rows) return false;
  CheckCopyPositions(source, Table, 0, Table.FieldCount() - 1);
  SetBusyState(Table, false, true);
  busy = true;
  // Without Open the source already stands on its first record from the FirstRecord call above.
  bool more = Open ? FirstRecord(source) : true;
  // The index is cleared while the rows go in, so a key search has no key fields: a merge looks
  // the first field's value up by that field.
  const std::string keyField = Table.Fields()[0]->FieldName();
  while (more) {
    if (!Merge || !Table.Locate(keyField, FirstFieldKey(source), {})) {
      AppendCopiedRow(source, Table, Table.FieldCount() - 1, kQueryToMemTable);
    }
    more = NextRecord(source);
  }
  return true;
}

// Takes a snapshot of the table's rows by their first field. Keys in Kept hold on to their earlier
// snapshot, and those without one get none. With 1 and 2 remembered, rows 1, 2 and 3 in the table
// and Kept holding 2 and 3, row 1 is read anew, 2 stays as it was and 3 is absent. Keys no longer
// in the table drop out.
void TLoadedRows::Remember(TDataSet& Table, const std::set<int32_t>& Kept) {
  std::map<int32_t, std::vector<Variant>> rows;
  Table.First();
  while (!Table.Eof()) {
    const int32_t key = Table.Fields()[0]->AsInteger();
    auto kept = rows_.find(key);
    if (Kept.count(key) != 0) {
      if (kept != rows_.end()) rows.insert(*kept);
    } else {
      std::vector<Variant>& values = rows[key];
      values.clear();
      for (int32_t i = 0; i < Table.FieldCount(); ++i) values.push_back(Table.Fields()[i]->Value());
    }
    Table.Next();
  }
  // The new map replaces the old one after the whole walk, so a failure on the way leaves the
  // previous snapshot intact.
  rows_ = std::move(rows);
}

// The pointer leads into the map and is invalid once Remember has replaced the rows.
const std::vector<Variant>* TLoadedRows::Find(int32_t Key) const {
  auto found = rows_.find(Key);
  return found == rows_.end() ? nullptr : &found->second;
}

std::set<int32_t> TLoadedRows::Keys(TDataSet& Table) {
  std::set<int32_t> keys;
  for (Table.First(); !Table.Eof(); Table.Next()) keys.insert(Table.Fields()[0]->AsInteger());
  return keys;
}

namespace {

// Whether a field holds a value: nulls are alike, a null and a value differ, values of two kinds
// compare by value (an integer against a word, a float against a currency).
bool SameValue(const Variant& A, const Variant& B) {
  if (A.IsNull() || B.IsNull()) return A.IsNull() && B.IsNull();
  try {
    return VarCompareValue(A, B) == vrEqual;
  } catch (const EVariantError&) {
    // Values whose kinds cannot be compared are judged by their text.
    return VarToStr(A) == VarToStr(B);
  }
}

// The positions First..Last whose work-table value differs from the loaded copy's.
std::vector<int32_t> ChangedPositions(TDataSet& Table, TDataSet& Target,
                                      const std::vector<Variant>& Loaded, int32_t First,
                                      int32_t Last) {
  std::vector<int32_t> changed;
  for (int32_t i = std::max(First, 0); i <= Last; ++i) {
    // Counters are passed over here because the write-back rule does not assign them either.
    if (Target.Fields()[i]->DataType() == ftAutoInc) continue;
    if (static_cast<size_t>(i) >= Loaded.size() ||
        !SameValue(Table.Fields()[i]->Value(), Loaded[static_cast<size_t>(i)])) {
      changed.push_back(i);
    }
  }
  return changed;
}

// Writes the changed fields into the target record, which its Edit has just locked and read
// afresh: a field the stored record still holds as loaded takes the work table's value; one it
// already holds as the work table has stays; any other means the record was changed elsewhere
// since the load, and the write is refused naming the record and those fields.
// True when a field was written.
bool WriteChangedFields(TDataSet& Table, IStoreTable& Target, const std::vector<Variant>& Loaded,
                        const std::vector<int32_t>& Changed) {
  TDataSet& target = Target.DataSet();
  std::vector<int32_t> writes;
  std::string clashes;
  for (int32_t i : Changed) {
    // Say a field was loaded as 5 and is now 7 in the work table. If the stored record has 5, 7 is
    // written; if it has 7 there is nothing to do; if it has 6 the field is a clash.
    const Variant stored = target.Fields()[i]->Value();
    if (SameValue(stored, Table.Fields()[i]->Value())) continue;
    if (static_cast<size_t>(i) < Loaded.size() &&
        SameValue(stored, Loaded[static_cast<size_t>(i)])) {
      writes.push_back(i);
    } else {
      clashes += (clashes.empty() ? "" : ", ") + target.Fields()[i]->FieldName();
    }
  }
  // All fields are judged before the first one is written, so a single clash stops the whole
  // record. The caller then cancels the edit.
  if (!clashes.empty()) {
    throw EDatabaseError("Record " + Table.Fields()[0]->AsString() + " of the table '" +
                         Target.TableName() +
                         "' was changed elsewhere since it was loaded into the work table (" +
                         clashes + "); nothing was written back");
  }
  for (int32_t i : writes) CopyFieldsByPosition(Table, target, i, i, kMemTableToTable);
  return !writes.empty();
}

}  // namespace

// With EditByKey each row is written to the stored record with the same first field, and rows
// without such a record are skipped, not added. Otherwise every row is appended. Loaded has an
// effect with EditByKey alone: a row found in it goes through the change check, while a row
// missing from it has all fields from FirstPosition on overwritten without a comparison.
void CopyMemTableToTable(TlumMemTable& Table, IStoreTable& Target, bool EditByKey,
                         int32_t FirstPosition, const TLoadedRows* Loaded) {
  TDataSet& target = Target.DataSet();
  TDetachedBeforePost detached(Table);
  SetBusyState(Table, false, true);
  TFinally restore([&Table] {
    FirstRecord(Table);
    SetBusyState(Table, true, true);
  });
  if (!FirstRecord(Table)) return;
  int32_t last = Table.FieldCount() - 1;
  CheckCopyPositions(Table, target, FirstPosition, last);
  // The key comes from the first field even when FirstPosition starts further on, so that position
  // needs its own check.
  if (EditByKey) CheckCopyPositions(Table, target, 0, 0);
  bool more = true;
  while (more) {
    bool copy = true;
    const std::vector<Variant>* loaded = nullptr;
    std::vector<int32_t> changed;
    if (EditByKey) {
      const Variant key = FirstFieldKey(Table);
      if (Loaded != nullptr) loaded = Loaded->Find(key.AsInteger());
      if (loaded != nullptr) changed = ChangedPositions(Table, target, *loaded, FirstPosition, last);
      // FindKey has to search the primary index for the first field's value.
      Target.SetIndexName("");
      // A row the work table left as loaded is not touched, nor locked.
      if ((loaded == nullptr || !changed.empty()) && Target.FindKey({key})) {
        target.Edit();
      } else {
        copy = false;
      }
    } else {
      target.Append();
    }
    if (copy) {
      try {
        bool written = true;
        if (loaded != nullptr) {
          written = WriteChangedFields(Table, Target, *loaded, changed);
        } else {
          CopyFieldsByPosition(Table, target, FirstPosition, last, kMemTableToTable);
        }
        if (written) {
          target.Post();
        } else {
          // The stored record already held the work table's values, so the edit ends without a
          // post.
          target.Cancel();
        }
      } catch (...) {
        // Drops the half-written record before the failure passes on. Rows posted earlier in this
        // walk are not undone here.
        if (IsEditing(target)) target.Cancel();
        throw;
      }
    }
    more = NextRecord(Table);
  }
}

void LoadMemTableFromTable(TlumMemTable& Table, IStoreTable& Source) {
  TDataSet& source = Source.DataSet();
  std::string index = Table.IndexName();
  TDetachedBeforePost detached(Table);
  SetBusyState(Table, false, true);
  // Covers the early return for an empty source as well: the index, repositioning and controls
  // come back in all cases.
  TFinally restore([&] {
    Table.SetIndexName(index);
    Table.SetAutoReposition(true);
    FirstRecord(Table);
    SetBusyState(Table, true, true);
  });
  Table.SetIndexName("");
  Table.SetAutoReposition(false);
  EmptyMemTable(Table);
  if (!FirstRecord(source)) return;
  CheckCopyPositions(source, Table, 0, Table.FieldCount() - 1);
  bool more = true;
  while (more) {
    AppendCopiedRow(source, Table, Table.FieldCount() - 1, kTableToMemTable);
    more = NextRecord(source);
  }
}

// --- Statements ---

bool exec_query(TDataSetQuery& Query, const std::string& Sql) {
  try {
    Query.Close();
    Query.SQL().Clear();
    // Parameter parsing is switched off before the text goes in, so a colon inside the statement
    // is not taken for a parameter.
    Query.SetParamCheck(false);
    Query.SQL().Add(Sql);
    Query.ExecSQL();
    Query.Close();
    Query.UnPrepare();
  } catch (const std::exception& Error) {
    RaiseMyQuery(Error, "Error in exec_query: ", Sql);
  }
  return true;
}

bool exec_query(IStoreQuery& Query, const std::string& Sql) {
  // An empty statement is reported as not run; the overload for queries over datasets has no such
  // test.
  if (Sql.empty()) return false;
  try {
    general::SetSqlWaitCursor(false);
    // The guard lives inside the try block, so the cursor is back to normal before the error is
    // raised again with the statement.
    TFinally restore([] { general::SetSqlWaitCursor(true); });
    Query.DataSet().Close();
    Query.SQL().Clear();
    Query.SetParamCheck(false);
    Query.SQL().Add(Sql);
    Query.ExecSQL();
    Query.DataSet().Close();
    Query.UnPrepare();
  } catch (const std::exception& Error) {
    RaiseMyQuery(Error, "Error in exec_query: ", Sql);
  }
  return true;
}

bool open_query(TDataSetQuery& Query, const std::string& Sql) {
  try {
    Query.Close();
    Query.SQL().Clear();
    Query.SetParamCheck(false);
    Query.UnPrepare();
    Query.SQL().SetText(Sql);
    Query.Open();
    // True leaves the query open with at least one row. An empty result is closed and unprepared
    // here, so callers must not read fields after false.
    if (!Query.IsEmpty()) return true;
    Query.Close();
    Query.UnPrepare();
  } catch (const std::exception& Error) {
    RaiseMyQuery(Error, "Error in open_query: ", Sql);
  }
  return false;
}

bool open_query(IStoreQuery& Query, const std::string& Sql) {
  try {
    general::SetSqlWaitCursor(false);
    TFinally restore([] { general::SetSqlWaitCursor(true); });
    TDataSet& dataset = Query.DataSet();
    dataset.Close();
    Query.SQL().Clear();
    Query.SetParamCheck(false);
    // Asks for an editable result, which has to be settled before the query is opened.
    Query.SetRequestLive(true);
    Query.SQL().SetText(Sql);
    dataset.Open();
    if (!dataset.IsEmpty()) return true;
    dataset.Close();
    Query.UnPrepare();
  } catch (const std::exception& Error) {
    RaiseMyQuery(Error, "Error in open_query: ", Sql);
  }
  return false;
}

std::string QueryErrorCause(const std::exception& Error) {
  std::string message = MessageOf(Error);
  if (dynamic_cast<const general::EMyQuery*>(&Error) == nullptr) return message;
  // "Lock failed\rError in open_query: select ..." gives "Lock failed". When the marker is
  // missing, find returns npos and the whole message is kept.
  return message.substr(0, message.find("\rError in "));
}

bool set_param(IStoreQuery& Query, const std::string& Sql) {
  if (Sql.empty()) return false;
  try {
    Query.DataSet().Close();
    // Parsing must be on before the text is added, so that the parameters named in it are
    // collected. The query is left closed and prepared for the caller to fill them in.
    Query.SetParamCheck(true);
    Query.SQL().Clear();
    Query.SQL().Add(Sql);
    Query.Prepare();
  } catch (const std::exception& Error) {
    RaiseMyQuery(Error, "Error in set_param: ", Sql);
  }
  return true;
}

bool ConfirmAndExec(IStoreQuery& Query, const std::string& Sql) {
  if (!general::Confirm("Execute query:\r" + Sql)) return false;
  return exec_query(Query, Sql);
}

bool QueryToList(IStoreQuery& Query, general::TMyStringList& List, const std::string& Sql,
                 bool Clear) {
  if (Clear) List.ClearStrings();
  TDataSet& dataset = Query.DataSet();
  // Declared before the query is opened, so the dataset is closed on each way out, failures
  // included.
  TFinally close([&dataset] { dataset.Close(); });
  if (!open_query(Query, Sql)) return false;
  int32_t count = dataset.RecordCount();
  if (count > 0) List.SetCapacity(List.Count() + count);
  for (bool more = FirstRecord(dataset); more; more = NextRecord(dataset)) {
    std::string text = Trim(dataset.Fields()[0]->AsString());
    if (!text.empty()) List.Add(text);
  }
  // Blank texts were skipped, so the space reserved from the record count may be too large and is
  // cut back. True means the query had rows, even if none gave a text.
  List.SetCapacity(List.Count());
  return true;
}

int32_t QueryScalar(IStoreQuery& Query, const std::string& Sql) {
  TDataSet& dataset = Query.DataSet();
  TFinally close([&dataset] { dataset.Close(); });
  // The row limit is added to the end of the text, so Sql must not end in a semicolon. Zero is
  // returned for no row, for a null and for a real zero alike.
  if (!open_query(Query, Sql + " top 1")) return 0;
  TField* first = dataset.Fields()[0];
  return first->IsNull() ? 0 : first->AsInteger();
}

std::string QueryFieldText(TDataSet& Query, int32_t Position) {
  return Query.Fields()[Position]->AsString();
}

bool EmptyTableClosed(IStoreTable& Table) {
  try {
    bool wasOpen = Table.DataSet().Active();
    // The table is emptied while closed and opened again only if it was open before. After a
    // failure it may stay closed, so a caller who gets false has to check.
    Table.DataSet().Close();
    Table.EmptyTable();
    if (wasOpen) Table.DataSet().Open();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void EncryptTable(IStoreTable& Table, const std::string& Password) {
  TAlterTableArguments arguments;
  // The locale and the user version are read from the table and handed back, so the alteration
  // keeps them while it sets the encryption and the page sizes.
  arguments.LocaleId = Table.GetLocaleID();
  arguments.UserMajorVersion = Table.GetUserMajorVersion();
  arguments.UserMinorVersion = Table.GetUserMinorVersion();
  arguments.Encrypted = true;
  arguments.Password = Password;
  arguments.Description = "";
  arguments.IndexPageSize = kEncryptedIndexPageSize;
  arguments.BlobBlockSize = kEncryptedBlobBlockSize;
  arguments.LastAutoInc = -1;
  arguments.TextIndex = false;
  Table.AlterTable(arguments);
}

}  // namespace app
