// Saving a SELECT's result as a table: the rows of the result cursor (for a live result the
// source table's own cursor, with its filter) copied with their indexes into a table of the
// statement's database or of another one, the copy's progress reaching the statement.
#include <string>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/sql/data_query.h"
#include "tablestore/sql/query_statement.h"

namespace tablestore {

void TDataQuery::SaveResult(const std::string& DatabaseName, const std::string& TableName,
                            bool HasProgressHandler) {
  // Only an executed SELECT has rows to save: the cursor of any other kind is the target table
  // of a definition or maintenance statement.
  if (StatementKind != kStatementSelect || !Executed || resultCursor_ == nullptr) {
    RaiseError("There is no SELECT result to save");
  }
  std::string destination = DatabaseName;
  if (destination.find_first_not_of(' ') == std::string::npos) {
    // The statement's own database; a canned result lives in the private directory, which the
    // copy would take for an empty name. A server's client names its database as it opened it.
    const TDataDirectory& own = Statement->Database();
    destination = own.IsMemoryDatabase() || Statement->GetSession().IsServerClientSession()
                      ? own.DatabaseName()
                      : own.GetDirectory();
  }
  resultCursor_->CopyTable(destination, TableName, true, HasProgressHandler);
}

void TQueryStatement::SaveResult(const std::string& DatabaseName, const std::string& TableName,
                                 bool ProgressWired) {
  if (!prepared_) RaiseExecutionError("The SQL statement has not been prepared");
  // Only a remote statement tells the server whether to relay the progress.
  if (IsRemote()) {
    RemoteSaveResult(DatabaseName, TableName, ProgressWired);
    return;
  }
  TDataCursor* cursor = query_->GetResultCursor();
  if (cursor != nullptr) {
    // The cursor belongs to the query, so it never reports to a statement that is gone.
    cursor->SetProgressHandler(nullptr, [this](TObject*, TDataCursor&, int32_t Percent) {
      DoProgress(static_cast<uint16_t>(Percent));
    });
  }
  query_->SaveResult(ShortString<>(DatabaseName).Str(), ShortString<>(TableName).Str(),
                     progress_.Assigned());
}

}  // namespace tablestore
