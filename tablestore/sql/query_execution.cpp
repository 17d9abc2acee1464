// Running a prepared statement: the dispatch that executes the sub-queries and set parts first,
// times the whole and hands back the result cursor, and the transaction statements (START
// TRANSACTION, ROLLBACK, COMMIT), which act on the statement's whole database.
#include <string>
#include <vector>

#include "platform/rtl/string_list.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/sql/data_query.h"
#include "tablestore/sql/query_statement.h"
#include "tablestore/storage/lib/os_layer.h"

namespace tablestore {

// Runs a statement from the inside out: sub-queries and set parts go through this same method
// before the statement that holds them, so their results exist when it starts. StatementKind then
// picks one handler, and only a SELECT gives the caller a cursor. The transaction handlers work on
// the statement's database and check its transaction state before they change it. An error raised
// anywhere leaves the method before ExecutionTime is set.
void TDataQuery::ExecuteStatement(TDataCursor*& Result) {
  const uint32_t start = OsGetTickCount();
  // The parts keep their results in their own result cursors.
  for (const auto& query : SubQueries) {
    // The pointer is dropped here because the part itself holds on to its result.
    TDataCursor* partResult = nullptr;
    query->ExecuteStatement(partResult);
  }
  for (const auto& part : SetParts) {
    TDataCursor* partResult = nullptr;
    part->ExecuteStatement(partResult);
  }
  // Statements other than SELECT leave this null, so a caller must test the cursor before using
  // it.
  Result = nullptr;
  switch (StatementKind) {
    case kStatementSelect:
      ExecuteSelect();
      // The outer rows ask an IN sub-query for their values: it reads its result once.
      if (PartKind == kPartSubQuery) ReadInValues();
      Result = GetResultCursor();
      // For a SELECT the count is the number of records in the result, not of rows changed.
      RowsAffected = Result->GetRecordCount();
      Executed = true;
      break;
    case kStatementInsert:
    case kStatementUpdate:
    case kStatementDelete:
      ExecuteDataChange();
      break;
    case kStatementCreateTable:
      ExecuteCreateTable();
      break;
    case kStatementAlterTable:
      ExecuteAlterTable();
      break;
    case kStatementEmptyTable:
      ExecuteEmptyTable();
      break;
    case kStatementOptimizeTable:
      ExecuteOptimizeTable();
      break;
    case kStatementExportTable:
      ExecuteExportTable();
      break;
    case kStatementImportTable:
      ExecuteImportTable();
      break;
    case kStatementVerifyTable:
      ExecuteVerifyTable();
      break;
    case kStatementRepairTable:
      ExecuteRepairTable();
      break;
    case kStatementUpgradeTable:
      ExecuteUpgradeTable();
      break;
    case kStatementDropTable:
      ExecuteDropTable();
      break;
    case kStatementRenameTable:
      ExecuteRenameTable();
      break;
    case kStatementCreateIndex:
      ExecuteCreateIndex();
      break;
    case kStatementDropIndex:
      ExecuteDropIndex();
      break;
    case kStatementStartTransaction:
      ExecuteStartTransaction();
      break;
    case kStatementRollback:
      ExecuteRollback();
      break;
    case kStatementCommit:
      ExecuteCommit();
      break;
    default:
      // The parts above have already run by the time an unknown kind is refused.
      RaiseError("SQL statements of kind " + std::to_string(StatementKind) +
                 " cannot be executed by this engine");
  }
  // Milliseconds become seconds, with the fraction kept: 250 ticks give 0.25. The time of the
  // parts is included, since start was taken before they ran.
  ExecutionTime = TicksElapsed(start, OsGetTickCount()) / 1000.0;
}

void TDataQuery::ExecuteStartTransaction() {
  TDataDirectory& database = Statement->Database();
  // A second START TRANSACTION is refused while one is open, so transactions do not nest.
  if (database.InTransaction()) {
    RaiseError("Transaction already in progress for " + Statement->GetDatabaseName() + " database");
  }
  CheckMayHoldWriters(database);
  // The parser creates the list only for a WITH clause; a null pointer tells the database that no
  // tables were named.
  if (TransactionTables == nullptr) {
    database.StartTransaction(nullptr);
    return;
  }
  std::vector<std::string> tables;
  for (int32_t i = 0; i < TransactionTables->Count(); ++i) {
    // Each name is checked before the transaction starts, so an error on the third of three tables
    // leaves none begun.
    RequireTableNameIn(database, TransactionTables->Strings(i), TransactionTables->Strings(i));
    tables.push_back(TransactionTables->Strings(i));
  }
  database.StartTransaction(&tables);
}

void TDataQuery::ExecuteRollback() {
  TDataDirectory& database = Statement->Database();
  // Without an open transaction this is an error, not a silent no-op; ExecuteCommit keeps the same
  // rule.
  if (!database.InTransaction()) {
    RaiseError("No transaction in progress for " + Statement->GetDatabaseName() + " database");
  }
  database.Rollback();
}

void TDataQuery::ExecuteCommit() {
  TDataDirectory& database = Statement->Database();
  if (!database.InTransaction()) {
    RaiseError("No transaction in progress for " + Statement->GetDatabaseName() + " database");
  }
  // Flush is the option read by ParseCommit.
  database.Commit(Flush);
}

}  // namespace tablestore
