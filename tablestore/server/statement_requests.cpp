// The main port's requests on SQL statements and server procedures: making, preparing, executing,
// saving and freeing a client's statements, and running a server procedure for it.
//
// A statement's result cursor belongs to the statement: the client reads it through the cursor
// requests by the handle the prepare hands out, but may neither close nor free it. While a
// statement runs, its callbacks are relayed to the client as the execution's relay bytes ask,
// set or cleared at every execution. Values from the client are checked before the engine runs:
// handles (11308), a text of exactly its announced length and parameter sets that hold together
// (15002), table names without a drive or a path (11288).
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/string_list.h"
#include "tablestore/cursor/client_paths.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/remote_param_set.h"
#include "tablestore/cursor/remote_protocol.h"
#include "tablestore/expr/custom_function_call.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/server/budget_shares.h"
#include "tablestore/server/data_server.h"
#include "tablestore/server/server_configuration.h"
#include "tablestore/server/server_requests.h"
#include "tablestore/server/server_session.h"
#include "tablestore/server/server_thread.h"
#include "tablestore/sql/data_query.h"
#include "tablestore/sql/query_statement.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/field_descriptor.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/lib/string_utils.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore {

namespace {

// "The procedure '%s' does not exist on the database server at '%s'".
constexpr uint16_t kProcedureMissing = 11300;

TQueryStatement& StatementOf(TServerThread& Thread) {
  return Thread.HandleObject<TQueryStatement>(Thread.Request().ReadValue<int32_t>());
}

bool ReadStatementFlag(TServerThread& Thread) {
  return Thread.Request().ReadValue<uint8_t>() != 0;
}

// The result's database gets the rights it is read with: a canned result in the session's
// private folder (its own table) every right; a live one, or a canned one written INTO a table of
// a database, those of the user on that database, which may be the very object the client opened
// and works on through its other handles.
void SetResultRights(TServerThread& Thread, TQueryStatement& Statement, TDataCursor& Result) {
  TDataDirectory& database = Result.Database();
  int32_t rights = TConfiguration::AllRights();
  if (Statement.ResultIsLive() || !database.Session().IsPrivateDirectory(database)) {
    Thread.DatabaseRightsCallback(database.GetDatabaseName(), rights);
  }
  database.SetUserRights(rights);
}

// The result cursor as the client opens its own over it: its handle, its table name and its
// exclusive, temporary, live-result and SQL-source flags. The live-result flag is always set: the
// cursor is a statement's result, which the client neither closes nor frees on the server.
void WriteStatementCursorInfo(TServerThread& Thread, TDataCursor& Cursor) {
  TFrameWriter& reply = Thread.Reply();
  reply.WriteValue<int32_t>(Thread.HandOut(Cursor));
  reply.WriteString(Cursor.TableName());
  reply.WriteValue<uint8_t>(Cursor.Exclusive() ? 1 : 0);
  reply.WriteValue<uint8_t>(Cursor.Temporary() ? 1 : 0);
  reply.WriteValue<uint8_t>(1);
  reply.WriteValue<uint8_t>(Cursor.SqlSource() ? 1 : 0);
}

// The result's field definitions: the count, each descriptor and, for a computed field, its
// expression's stream.
void WriteFieldDefs(TServerThread& Thread, TDataCursor& Cursor) {
  TFrameWriter& reply = Thread.Reply();
  const int32_t count = Cursor.GetFieldCount();
  reply.WriteValue<uint16_t>(static_cast<uint16_t>(count));
  std::vector<uint8_t> stream;
  for (int32_t position = 1; position <= count; ++position) {
    const FieldDescriptor& def = Cursor.GetFieldDefAt(position);
    reply.WriteParam(def.Bytes().data(), FieldDescriptor::kSize);
    if (!def.Calculated()) continue;
    const int32_t length = ExpressionToBuffer(Cursor.GetFieldExpression(position), stream);
    reply.WriteValue<int32_t>(length);
    reply.WriteParam(stream.data(), length);
  }
}

// Whether the client holds another open cursor on the result's table: only then does it know the
// table's structure already. The session's own cursors that the client never saw (the sources of
// its statements) do not count, so that the client and the server decide alike.
bool ClientHasOtherCursorOn(TServerThread& Thread, const TDataCursor& Result) {
  for (TSafeObject* object : Thread.ServerSession()->HandedOutObjects()) {
    const auto* cursor = dynamic_cast<const TDataCursor*>(object);
    if (cursor != nullptr && cursor != &Result && cursor->IsOpen() &&
        cursor->Table() == Result.Table()) {
      return true;
    }
  }
  return false;
}

// What a client's statement holds of its parse counts in its user's share of the server's budget
// (TBudgetShares) beside everything else the user holds, from the parse on until the statement
// lets it go (a new prepare, a parse that failed) or ends: a parse that would pass the share is
// stopped there and refused (15002), so that the trees of one user's statements, parsed one
// after another or at once, stay within the share (TShareCount).
void HandleCreateStatement(TServerThread& Thread) {
  TDataDirectory& database =
      Thread.HandleObject<TDataDirectory>(Thread.Request().ReadValue<int32_t>());
  auto* statement = new TQueryStatement(database);
  auto share = std::make_shared<TShareCount>(Thread.Server().BudgetShares(), Thread.BudgetHolder());
  statement->SetParseCount([share](int64_t Held) {
    if (!share->CountTo(Held)) RefuseBrokenRequest();
  });
  ReplyWithNewHandle(Thread, statement);
}

// While it lives, a server that stops, or a client that hangs up, cuts the statement short: its
// parse, and its run between the questions of its abort-progress callback. The client then sees
// its connection closed. A statement whose result or export is held to the disk allowance is
// checked at the same steps (TDiskWatch).
class TStopCheck {
 public:
  TStopCheck(TQueryStatement& Statement, TServerThread& Thread) : statement_(Statement) {
    statement_.SetCancelCheck([&Thread] {
      Thread.CheckDiskUse();
      return Thread.StopAsked();
    });
  }
  ~TStopCheck() { statement_.SetCancelCheck({}); }
  TStopCheck(const TStopCheck&) = delete;
  TStopCheck& operator=(const TStopCheck&) = delete;

 private:
  TQueryStatement& statement_;
};

void HandlePrepareStatement(TServerThread& Thread) {
  TQueryStatement& statement = StatementOf(Thread);
  TFrameReader& request = Thread.Request();
  const int32_t length = request.ReadValue<int32_t>();
  if (length < 0 || length > kMaxStatementText) RefuseBrokenRequest();
  // The text is read once and handed on to the parser, which keeps it (up to its first zero)
  // while it parses; the payload is given back once the last parameter is read.
  std::string text = request.ReadString(length);
  if (static_cast<int32_t>(text.size()) != length) RefuseBrokenRequest();
  const bool live = ReadStatementFlag(Thread);
  const int32_t maxRowCount = request.ReadValue<int32_t>();
  int32_t line = 1;
  int32_t column = 1;
  if (Thread.ClientVersion() >= kStartPositionVersion) {
    line = request.ReadValue<int32_t>();
    column = request.ReadValue<int32_t>();
  }
  Thread.ParamsRead();
  const TCountedCopy counted(Thread, length);
  statement.SetRequestLive(live);
  statement.SetMaxRowCount(maxRowCount);
  {
    const TStopCheck stop(statement, Thread);
    statement.Prepare(std::move(text), line, column);
  }

  Thread.BeginReply(0);
  TFrameWriter& reply = Thread.Reply();
  reply.WriteValue<uint8_t>(statement.StatementKind());
  reply.WriteValue<uint8_t>(statement.ResultIsLive() ? 1 : 0);
  reply.WriteValue<uint8_t>(statement.ResultIsSourceCursor() ? 1 : 0);
  reply.WriteValue<uint8_t>(statement.SelectAll() ? 1 : 0);
  if (Thread.ClientVersion() > kParamCountAfterVersion) {
    reply.WriteValue<int32_t>(static_cast<int32_t>(statement.ParamCount()));
  }
  if (statement.StatementKind() != kStatementSelect) {
    reply.WriteString(statement.ResultTableName().Str());
    Thread.EncodeFrame();
    return;
  }
  TDataCursor* result = statement.GetResultCursor();
  if (result == nullptr || !result->IsOpen()) {
    statement.RaiseExecutionError("The SELECT statement has no result");
  }
  SetResultRights(Thread, statement, *result);
  if (statement.ResultIsLive()) {
    reply.WriteString(result->Database().GetDatabaseName());
    WriteStatementCursorInfo(Thread, *result);
    if (!ClientHasOtherCursorOn(Thread, *result)) WriteTableStructure(Thread, *result);
    WriteCursorState(reply, *result);
    reply.WriteValue<uint8_t>(result->GetActiveIndex());
    if (!statement.SelectAll()) WriteFieldDefs(Thread, *result);
  } else {
    WriteStatementCursorInfo(Thread, *result);
    WriteTableStructure(Thread, *result);
    WriteCursorState(reply, *result);
    reply.WriteValue<uint8_t>(result->GetActiveIndex());
  }
  Thread.EncodeFrame();
}

// Asked by a running SELECT, INSERT, UPDATE or DELETE as it goes: a server that stops, or a client
// that has hung up, aborts it (its client then sees the connection closed); otherwise the question is relayed to the client
// when it asked for progress.
template <bool Relay>
void AbortProgress(TObject* Receiver, TQueryStatement& /*Sender*/, uint16_t Percent, bool& Abort) {
  auto* thread = static_cast<TServerThread*>(Receiver);
  if (thread->StopAsked()) {
    Abort = true;
    return;
  }
  if constexpr (Relay) thread->SendAbortProgressCallback(Percent, Abort);
}

// The statement's callbacks for this execution: each relays to the connection thread that runs
// the statement (its receiver, which a takeover of the session rebinds), or is cleared.
void SetRelays(TQueryStatement& Statement, TServerThread& Thread, bool Progress, bool DataLost,
               bool Log) {
  Statement.SetAbortProgressCallback(nullptr, nullptr);
  Statement.SetProgressCallback(nullptr, nullptr);
  Statement.SetSteppedProgressCallback(nullptr, nullptr);
  Statement.SetDataLostCallback(nullptr, nullptr);
  Statement.SetLogCallback(nullptr, nullptr);
  const auto relayProgress = [&] {
    if (!Progress) return;
    Statement.SetProgressCallback(
        &Thread, [](TObject* Receiver, TQueryStatement&, uint16_t Percent) {
          static_cast<TServerThread*>(Receiver)->SendProgressCallback(Percent);
        });
  };
  switch (Statement.StatementKind()) {
    case kStatementSelect:
    case kStatementInsert:
    case kStatementUpdate:
    case kStatementDelete:
      Statement.SetAbortProgressCallback(&Thread,
                                         Progress ? AbortProgress<true> : AbortProgress<false>);
      break;
    case kStatementAlterTable:
      relayProgress();
      if (!DataLost) break;
      Statement.SetDataLostCallback(
          &Thread, [](TObject* Receiver, TQueryStatement&, uint8_t Cause,
                      const std::string& Context, bool& Continue, bool& StopAsking) {
            static_cast<TServerThread*>(Receiver)->SendDataLostCallback(Cause, Context, Continue,
                                                                        StopAsking);
          });
      break;
    case kStatementOptimizeTable:
    case kStatementExportTable:
    case kStatementImportTable:
    case kStatementCreateIndex:
      relayProgress();
      break;
    case kStatementVerifyTable:
    case kStatementRepairTable:
    case kStatementUpgradeTable:
      if (Progress) {
        Statement.SetSteppedProgressCallback(
            &Thread,
            [](TObject* Receiver, TQueryStatement&, const std::string& Step, uint16_t Percent) {
              static_cast<TServerThread*>(Receiver)->SendSteppedProgressCallback(Step, Percent);
            });
      }
      if (Log) {
        Statement.SetLogCallback(&Thread,
                                 [](TObject* Receiver, TQueryStatement&, const std::string& Line) {
                                   static_cast<TServerThread*>(Receiver)->SendLogCallback(Line);
                                 });
      }
      break;
    default:
      break;
  }
}

// The watch of the disk an execution writes beside the tables: a canned result in the session's
// private folder or an EXPORT TABLE's file; nil for every other statement, whose writes go to
// tables under the user's rights. A refused export's file is removed. A refused result is
// emptied, so that the client's cursor on it reads no part of it; its files stay for the
// statement's next execution, which writes over them, and go when the statement is freed.
std::unique_ptr<TDiskWatch> WatchDisk(TServerThread& Thread, TQueryStatement& Statement) {
  TDataQuery* query = Statement.Query();
  if (query == nullptr) return nullptr;
  if (Statement.StatementKind() == kStatementSelect) {
    TDataCursor* result = Statement.GetResultCursor();
    if (Statement.ResultIsLive() || result == nullptr ||
        !result->Database().Session().IsPrivateDirectory(result->Database())) {
      return nullptr;
    }
    return std::make_unique<TDiskWatch>(Thread, "", [&Statement] {
      if (TDataCursor* canned = Statement.GetResultCursor(); canned != nullptr && canned->IsOpen())
        canned->EmptyTable();
    });
  }
  if (Statement.StatementKind() != kStatementExportTable || query->TargetDatabase == nullptr) {
    return nullptr;
  }
  // The file as the statement resolves it for a client of the server.
  const std::string name = Trim(NormalizePathDelimiters(query->FileName.Str()));
  const std::string file = ConfinedClientFile(*query->TargetDatabase, name);
  if (file.empty()) return nullptr;
  return std::make_unique<TDiskWatch>(Thread, file, [file] { OsDeleteFile(file); });
}

void HandleExecuteStatement(TServerThread& Thread) {
  TQueryStatement& statement = StatementOf(Thread);
  TServerProcedureData values;
  ReadParamSet(Thread.Request(), values);
  const bool progress = ReadStatementFlag(Thread);
  const bool dataLost = ReadStatementFlag(Thread);
  const bool log = ReadStatementFlag(Thread);
  Thread.ParamsRead();
  SetRelays(statement, Thread, progress, dataLost, log);
  // The values and the views of their BLOBs live until the reply is made.
  std::vector<std::unique_ptr<TExternalValueView>> views;
  const std::vector<uint8_t> record = RecordWithBlobViews(values, views);
  TDataCursor* result = nullptr;
  {
    const TStopCheck stop(statement, Thread);
    const std::unique_ptr<TDiskWatch> watch = WatchDisk(Thread, statement);
    statement.Execute(result, static_cast<uint16_t>(values.Descriptors.size()), values.Descriptors,
                      record, progress, dataLost, log);
    if (watch) watch->Finish();
  }
  Thread.BeginReply(0);
  TFrameWriter& reply = Thread.Reply();
  reply.WriteValue<double>(statement.ExecutionTime());
  reply.WriteValue<int32_t>(statement.RowsAffected());
  if (statement.StatementKind() == kStatementSelect) {
    if (result == nullptr) statement.RaiseExecutionError("The SELECT statement has no result");
    SetResultRights(Thread, statement, *result);
    WriteCursorState(reply, *result);
  } else if (statement.StatementKind() == kStatementStartTransaction &&
             Thread.ClientVersion() >= kTransactionListVersion) {
    const TStringList* tables = statement.Query()->TransactionTables.get();
    const int32_t count = tables == nullptr ? 0 : tables->Count();
    reply.WriteValue<int32_t>(count);
    for (int32_t i = 0; i < count; ++i) reply.WriteString(tables->Strings(i).substr(0, 255));
  }
  Thread.EncodeFrame();
}

void HandleFreeStatement(TServerThread& Thread) {
  TQueryStatement* statement = &StatementOf(Thread);
  delete statement;
  ReplyEmpty(Thread);
}

void HandleSaveResult(TServerThread& Thread) {
  TQueryStatement& statement = StatementOf(Thread);
  Thread.CheckDatabaseRight(RightCreate, statement.Database());
  const std::string databaseName = Thread.Request().ReadString();
  const std::string tableName = Thread.Request().ReadString();
  const bool progress = ReadStatementFlag(Thread);
  Thread.ParamsRead();
  CheckClientDestinationTable(Thread, statement.Database(), databaseName, tableName);
  if (progress) {
    statement.SetProgressCallback(
        &Thread, [](TObject* Receiver, TQueryStatement&, uint16_t Percent) {
          static_cast<TServerThread*>(Receiver)->SendProgressCallback(Percent);
        });
  } else {
    statement.SetProgressCallback(nullptr, nullptr);
  }
  statement.SaveResult(databaseName, tableName, progress);
  ReplyEmpty(Thread);
}

void HandleProcedure(TServerThread& Thread) {
  const std::string name = Thread.Request().ReadString();
  // An unknown procedure and one the user may not run look the same.
  if (!Thread.Server().Configuration().IsProcedureAllowed(Thread.Session()->UserName(), name)) {
    DataEngine()->RaiseError(kProcedureMissing,
                             {.Server = Thread.Server().Settings().ServerName, .Procedure = name});
  }
  TServerProcedureData params;
  ReadParamSet(Thread.Request(), params);
  Thread.ParamsRead();
  TServerProcedureData results;
  Thread.ServerSession()->DataSession().CallServerProcedure(name, params, results);
  // The host's answer must fit a set; it is checked whole before a byte of the reply is made.
  if (results.Descriptors.size() > static_cast<size_t>(kMaxParamSetValues)) RefuseBrokenRequest();
  Thread.BeginReply(0);
  WriteParamSet(Thread.Reply(), results);
  Thread.EncodeFrame();
}

}  // namespace

bool IsStatementResult(TServerThread& Thread, const TDataCursor& Cursor) {
  TDataSession& session = Thread.ServerSession()->DataSession();
  for (int32_t d = 0; d < session.DatabaseCount(); ++d) {
    const TDataDirectory& database = session.Database(d);
    for (int32_t s = 0; s < database.StatementCount(); ++s) {
      const auto* statement = dynamic_cast<const TQueryStatement*>(database.Statement(s));
      if (statement != nullptr && statement->GetResultCursor() == &Cursor) return true;
    }
  }
  return false;
}

void InstallStatementRequests(TDataServer& Server) {
  Server.SetRequestHandler(REQUEST_CREATESTMT, HandleCreateStatement);
  Server.SetRequestHandler(REQUEST_PREPARESTMT, HandlePrepareStatement);
  Server.SetRequestHandler(REQUEST_EXECUTESTMT, HandleExecuteStatement);
  Server.SetRequestHandler(REQUEST_FREESTMT, HandleFreeStatement);
  Server.SetRequestHandler(REQUEST_SAVERESULT, HandleSaveResult);
  Server.SetRequestHandler(REQUEST_PROCEDURE, HandleProcedure);
}

}  // namespace tablestore
