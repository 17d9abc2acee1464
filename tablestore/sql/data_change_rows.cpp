// The row writers of INSERT, UPDATE and DELETE: values evaluated and stored into the changed
// table's record, records appended, rewritten under a record lock or deleted, the changes grouped
// into transactions by the commit interval, progress reported with the chance to abort, and the
// rows affected counted.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/quiet_step.h"
#include "tablestore/expr/engine_link.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/expression_eval.h"
#include "tablestore/expr/value_conversion.h"
#include "tablestore/sql/data_query.h"
#include "tablestore/sql/query_statement.h"
#include "tablestore/storage/data_engine.h"

namespace tablestore {

namespace {

// The bytes of a value that a column other than a BLOB takes at most.
constexpr size_t kValueBytes = 513;

// The transaction a data change runs in. Without a transaction in progress the statement starts
// one of its own over the changed table and ends it: committed when the rows are written,
// rolled back on an abort (back to the last intermediate commit) or an error. Inside a
// transaction the caller started, only a written COMMIT INTERVAL commits, and the transaction
// stays the caller's. Every Interval changed rows an intermediate commit writes the changes so
// far and the transaction goes on.
class TChangeTransaction {
 public:
  TChangeTransaction(TDataQuery& Query, TSourceTable& Target)
      : query_(Query), target_(Target), database_(*Target.Database) {
    own_ = !database_.InTransaction();
    if (Query.CommitIntervalGiven) {
      interval_ = Query.CommitInterval;
    } else if (own_) {
      const TDataEngine* engine = DataEngine();
      const int32_t size = std::max(Target.Cursor->GetPhysicalRecordSize(), 1);
      const int64_t fitting =
          engine == nullptr ? 1 : int64_t{2} * engine->Settings.MaxTableDataBufferSize / size;
      const int64_t limit = engine == nullptr ? 1 : engine->Settings.MaxTableDataBufferCount;
      interval_ = static_cast<int32_t>(std::clamp<int64_t>(std::min(fitting, limit), 1, INT32_MAX));
    }
    if (own_) {
      tables_.push_back(Target.TableName.Str());
      database_.StartTransaction(&tables_);
    }
  }
  TChangeTransaction(const TChangeTransaction&) = delete;
  TChangeTransaction& operator=(const TChangeTransaction&) = delete;
  // An own transaction still running (an error on the way) is rolled back.
  ~TChangeTransaction() {
    if (own_ && !ended_) Quietly([&] { database_.Rollback(); });
  }

  // After the Count-th changed row.
  void RowChanged(int32_t Count) {
    if (!own_) query_.RowsAffected = Count;
    if (interval_ > 0 && Count % interval_ == 0) {
      CommitKeepingOpen();
      target_.Cursor->SaveChangeCounters();
      query_.RowsAffected = Count;
    }
  }

  // The end of the rows: the own transaction committed (or rolled back when Aborted).
  void Finish(bool Aborted, int32_t Count) {
    if (!own_) {
      query_.RowsAffected = Count;
      return;
    }
    ended_ = true;
    if (Aborted) {
      database_.Rollback();
      return;
    }
    database_.Commit(query_.Flush);
    query_.RowsAffected = Count;
  }

 private:
  // The database's commit ends its transaction: the same one starts again at once.
  void CommitKeepingOpen() {
    std::vector<std::string> names = tables_;
    bool tableList = own_;
    if (!own_) {
      tableList = database_.TableListTransaction();
      for (const TDataTable* table : database_.TransactionTables()) {
        names.push_back(table->GetTableName());
      }
    }
    database_.Commit(query_.Flush);
    database_.StartTransaction(tableList ? &names : nullptr);
  }

  TDataQuery& query_;
  TSourceTable& target_;
  TDataDirectory& database_;
  std::vector<std::string> tables_;
  bool own_ = false;
  bool ended_ = false;
  int32_t interval_ = 0;  // 0: no intermediate commits
};

// The progress of a row loop: percent = rows counted * 100 / Total, told to the statement's
// abort-progress callback in steps of the session's progress step; the callback may abort.
class TRowProgress {
 public:
  TRowProgress(TQueryStatement& Statement, int32_t Total)
      : statement_(Statement),
        total_(Total),
        step_(std::max(Statement.GetProgressPercentStep(), 1)) {}

  void Count(int32_t Rows) {
    const auto percent = static_cast<int32_t>(
        total_ > 0 ? std::min<int64_t>(int64_t{Rows} * 100 / total_, 100) : 100);
    if (percent < last_ + step_) return;
    last_ = percent;
    statement_.DoAbortProgress(static_cast<uint16_t>(percent), aborted_);
  }
  // 100 once, unless aborted.
  void Finish() {
    if (aborted_ || last_ >= 100) return;
    bool ignored = false;
    statement_.DoAbortProgress(100, ignored);
  }
  // Also true once the statement's cancel check, asked every kCancelCheckRows calls, says stop.
  bool Aborted() {
    if (!aborted_ && ++polls_ % TQueryStatement::kCancelCheckRows == 0 && statement_.Cancelled()) {
      aborted_ = true;
    }
    return aborted_;
  }

 private:
  TQueryStatement& statement_;
  int32_t total_;
  int32_t step_;
  int32_t last_ = 0;
  bool aborted_ = false;
  int32_t polls_ = 0;
};

// Physical record numbers of the records one execution has rewritten: a record that moves ahead
// in the walk's order when its key changes is met again and must not be changed twice.
class TRecordSet {
 public:
  bool Contains(int32_t Number) const {
    return Number >= 0 && static_cast<size_t>(Number) < bits_.size() &&
           bits_[static_cast<size_t>(Number)];
  }
  void Add(int32_t Number) {
    if (Number < 0) return;
    if (static_cast<size_t>(Number) >= bits_.size()) bits_.resize(static_cast<size_t>(Number) + 1);
    bits_[static_cast<size_t>(Number)] = true;
  }

 private:
  std::vector<bool> bits_;
};

}  // namespace

void TDataQuery::StoreValues(std::vector<uint8_t>& Buffer, bool Update, const void* Record,
                             void* ReaderData, TColumnCallback Reader) {
  TSourceTable& target = *ChangeTarget();
  TDataCursor& cursor = *target.Cursor;
  // The work area is made once and kept: how far the last value reached into it (also one of
  // an earlier row, or one whose conversion failed), the rest of it being zero still.
  std::vector<uint8_t>& work = valueScratch_;
  size_t& reached = valueReached_;
  if (work.empty()) {
    work.assign(kValueBytes + kConversionTextRoom, 0);
    reached = 0;
  }
  for (size_t i = 0; i < UpdateFields.size(); ++i) {
    const TUpdateField& field = *UpdateFields[i];
    const TUpdateValue& pair = *UpdateValues[i];
    // A literal or a bound parameter is read where it is (its evaluation would only copy it);
    // any other expression is evaluated for the row.
    const TExpToken* node = pair.Expression.Get();
    TPoolToken evaluated;
    if (!IsConstantLeaf(node)) {
      evaluated = EvaluateExpression(node, Record, ReaderData, Reader, LocaleId, rowTokens_);
    }
    const TExpToken* value = evaluated ? evaluated.get() : node;
    const int32_t number = field.SourceFieldNo;
    if (field.SourceType == kFieldTypeBlob) {
      if (value->IsNull != 0 && !Update) {
        cursor.SetTableFieldValue(number, Buffer, {});
        continue;
      }
      cursor.OpenBlob(number, Buffer, kBlobOpenReadWrite, {.ByTableField = true});
      if (Update) cursor.TruncateBlob(number, Buffer, 0, true);
      if (value->IsNull != 0) continue;
      int32_t size = std::max(value->DataSize(), 0);
      if (value->DataType == kTypeString || value->SubType == kSubMemo) {
        // A text goes in without its terminating zero.
        size = static_cast<int32_t>(
            strnlen(reinterpret_cast<const char*>(value->Value()), static_cast<size_t>(size)));
      }
      if (size > 0) cursor.PutBlob(number, Buffer, 0, size, value->Value(), true);
      continue;
    }
    const FieldDescriptor& column = cursor.GetTableFieldDef(number);
    if (value->IsNull != 0) {
      cursor.SetTableFieldValue(column, Buffer, {});
      continue;
    }
    const auto size = std::min<size_t>(
        static_cast<size_t>(std::max(value->DataSize(), 0)),
        std::min(kValueBytes, static_cast<size_t>(std::max(value->ValueCapacity(), 0))));
    // A whole value of the column's own type is stored from where it is: the column takes the
    // same bytes as from the work area (a text ends at its zero or at its size either way, a
    // value of another type fills the column's bytes).
    if (value->DataType == field.SourceType && value->Value() != nullptr &&
        size == static_cast<size_t>(value->DataSize()) &&
        (field.SourceType == kFieldTypeString || size >= column.DataSize())) {
      cursor.SetTableFieldValue(column, Buffer, std::span(value->Value(), size));
      continue;
    }
    std::fill_n(work.begin(), reached, 0);
    reached = size;
    std::memcpy(work.data(), value->Value(), size);
    // A conversion may use the whole area.
    if (value->DataType != field.SourceType) reached = work.size();
    if (value->DataType != field.SourceType &&
        !ConvertFieldValue(value->DataType, static_cast<uint16_t>(size), value->Scale, work,
                           field.SourceScale, static_cast<uint16_t>(field.SourceSize),
                           field.SourceType)) {
      RaiseError("Internal error: type mismatch between column " + field.ColumnName.Str() +
                 " and constant value " + pair.Text.Str() +
                 (Update ? " in UPDATE statement" : " in INSERT statement"));
    }
    cursor.SetTableFieldValue(column, Buffer, work);
  }
}

void TDataQuery::InsertValues() {
  RowsAffected = 0;
  TSourceTable& target = *ChangeTarget();
  TDataCursor& cursor = *target.Cursor;
  std::vector<uint8_t>& record = target.RecordBuffer;
  cursor.InitRecord(record);
  try {
    StoreValues(record, false, nullptr, nullptr, nullptr);
    cursor.AppendRecord(record, {.ComputeHash = true});
  } catch (...) {
    if (HasBlobColumns) Quietly([&] { cursor.FreeAllBlobs(true); });
    throw;
  }
  if (HasBlobColumns) cursor.FreeAllBlobs(true);
  RowsAffected = 1;
}

void TDataQuery::InsertFromSelect() {
  RowsAffected = 0;
  TDataQuery& select = *InsertSource();
  TDataCursor& rows = *select.GetResultCursor();
  TSourceTable& target = *ChangeTarget();
  TDataCursor& cursor = *target.Cursor;
  std::vector<uint8_t>& record = target.RecordBuffer;
  std::vector<uint8_t> row(static_cast<size_t>(rows.GetRecordSize()));
  TRowProgress progress(*Statement, rows.GetRecordCount());
  TChangeTransaction transaction(*this, target);
  int32_t read = 0;
  int32_t count = 0;
  try {
    rows.SetToBegin();
    while (!progress.Aborted() && rows.GetNextRecord(row) == 0) {
      if (TDataCursor::GetRecordStatus(row.data()) == 1) continue;
      progress.Count(++read);
      cursor.InitRecord(record);
      StoreValues(record, false, row.data(), &select, &ReadResultColumn);
      cursor.AppendRecord(record, {.ComputeHash = true});
      if (HasBlobColumns) cursor.FreeAllBlobs(true);
      if (select.HasBlobColumns) rows.FreeAllBlobs(true);
      transaction.RowChanged(++count);
    }
  } catch (...) {
    if (HasBlobColumns) Quietly([&] { cursor.FreeAllBlobs(true); });
    throw;
  }
  transaction.Finish(progress.Aborted(), count);
  progress.Finish();
}

void TDataQuery::UpdateRows() {
  RowsAffected = 0;
  PrepareRowWalk(true);
  TSourceTable& target = *ChangeTarget();
  TDataCursor& cursor = *target.Cursor;
  // The record being rewritten: the values read the sources' records, the changed table's
  // among them, as they were before the row was changed.
  std::vector<uint8_t> edit(target.RecordBuffer.size());
  TRowProgress progress(*Statement, cursor.GetRecordCount());
  TChangeTransaction transaction(*this, target);
  TRecordSet updated;
  int32_t lastPhysical = -1;
  int32_t changes = 0;
  int32_t count = 0;
  try {
    for (bool more = FirstRow(); more && !progress.Aborted(); more = NextRow()) {
      const int32_t physical = cursor.GetPhysicalRecordNo();
      if (physical != lastPhysical) {
        lastPhysical = physical;
        progress.Count(++changes);
      }
      if (!JoinResidualHolds() || !WhereResidualHolds() || updated.Contains(physical)) {
        if (HasBlobColumns) ReleaseSourceBlobs();
        continue;
      }
      try {
        if (cursor.GetCurrentRecord(target.RecordBuffer, true) != 0) {
          // Gone since it was read: nothing to change.
          cursor.CancelRecord();
          continue;
        }
        edit = target.RecordBuffer;
        StoreValues(edit, true, nullptr, this, &ReadSourceColumn);
        cursor.ModifyRecord(edit, {.Unlock = true});
      } catch (...) {
        Quietly([&] { cursor.CancelRecord(); });
        throw;
      }
      if (HasBlobColumns) ReleaseSourceBlobs();
      cursor.GetCurrentRecord(target.RecordBuffer, false);
      updated.Add(physical);
      transaction.RowChanged(++count);
    }
  } catch (...) {
    if (HasBlobColumns) Quietly([&] { ReleaseSourceBlobs(); });
    throw;
  }
  ForgetLookups();
  transaction.Finish(progress.Aborted(), count);
  progress.Finish();
}

void TDataQuery::DeleteRows() {
  RowsAffected = 0;
  PrepareRowWalk(true);
  TSourceTable& target = *ChangeTarget();
  TDataCursor& cursor = *target.Cursor;
  TRowProgress progress(*Statement, cursor.GetRecordCount());
  TChangeTransaction transaction(*this, target);
  int32_t lastPhysical = -1;
  int32_t changes = 0;
  int32_t count = 0;
  bool more = FirstRow();
  while (more && !progress.Aborted()) {
    const int32_t physical = cursor.GetPhysicalRecordNo();
    if (physical != lastPhysical) {
      lastPhysical = physical;
      progress.Count(++changes);
    }
    if (!JoinResidualHolds() || !WhereResidualHolds()) {
      more = NextRow();
      continue;
    }
    cursor.DeleteRecord(target.RecordBuffer, false);
    transaction.RowChanged(++count);
    more = NextRowAfterDelete();
  }
  ForgetLookups();
  transaction.Finish(progress.Aborted(), count);
  progress.Finish();
}

}  // namespace tablestore
