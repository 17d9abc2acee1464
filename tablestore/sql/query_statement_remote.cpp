// TQueryStatement on a remote session: every operation is a request to the database server, made
// under the session lock from the connection check to the last value read, with the server's
// callbacks answered while the request runs. Replies are untrusted: counts and texts are bounded
// and a value that is missing or not of its width fails the request with 15002.
#include <string>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/remote_param_set.h"
#include "tablestore/cursor/remote_protocol.h"
#include "tablestore/cursor/remote_request.h"
#include "tablestore/expr/custom_function_call.h"
#include "tablestore/sql/query_statement.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/store_engine_error.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore {

namespace {

// The name under which a canned result is opened.
constexpr char kCannedResultName[] = "Remote_Query";

[[noreturn]] void RaiseBrokenReply() {
  DataEngine()->RaiseError(STORE_UNCOMPRESS);
  throw EStoreEngineError(STORE_UNCOMPRESS, MakeErrorContext(STORE_UNCOMPRESS, {}));
}

}  // namespace

std::function<void(uint16_t Kind)> TQueryStatement::ServerCallbacks() {
  return [this](uint16_t Kind) {
    TDataSession& session = GetSession();
    TFrameReader& reply = session.ReplyParams();
    switch (Kind) {
      case SendProgressCallbackKind:
        DoProgress(reply.ReadValue<uint16_t>());
        break;
      case SendAbortProgressCallbackKind: {
        const uint16_t percent = reply.ReadValue<uint16_t>();
        bool abort = reply.ReadValue<uint8_t>() != 0;
        DoAbortProgress(percent, abort);
        const uint8_t answer = abort ? 1 : 0;
        session.SendCallbackResponse(&answer, 1);
        break;
      }
      case SendSteppedProgressCallbackKind: {
        const std::string step = session.ReadReplyText();
        DoSteppedProgress(step, reply.ReadValue<uint16_t>());
        break;
      }
      case SendLogCallbackKind:
        DoLog(session.ReadReplyText());
        break;
      case SendDataLostCallbackKind: {
        const uint8_t cause = reply.ReadValue<uint8_t>();
        const std::string context = session.ReadReplyText();
        bool mayContinue = reply.ReadValue<uint8_t>() != 0;
        bool stopAsking = reply.ReadValue<uint8_t>() != 0;
        DoDataLost(cause, context, mayContinue, stopAsking);
        session.SendCallbackFlags({uint8_t(mayContinue ? 1 : 0), uint8_t(stopAsking ? 1 : 0)});
        break;
      }
      default:
        // No other question belongs to a statement: the request ends with the callback status.
        DataEngine()->RaiseError(STORE_REMOTECALLBACK, {.Database = GetDatabaseName()});
    }
  };
}

void TQueryStatement::RemoteCreate() {
  TRemoteRequest request(GetSession(), REQUEST_CREATESTMT);
  request.Params().WriteValue<int32_t>(database_.ServerHandle());
  remoteHandle_ = request.Send().ReadValue<int32_t>();
}

void TQueryStatement::RemotePrepare(const std::string& Text, int32_t StartLine,
                                    int32_t StartColumn) {
  // The text goes up to its first zero byte, without it.
  const std::string text = Text.substr(0, Text.find('\0'));
  TRemoteRequest request(GetSession(), REQUEST_PREPARESTMT);
  TFrameWriter& params = request.Params();
  params.WriteValue<int32_t>(remoteHandle_);
  params.WriteValue<int32_t>(static_cast<int32_t>(text.size()));
  params.WriteParam(text.data(), static_cast<int32_t>(text.size()));
  params.WriteValue<uint8_t>(requestLive_ ? 1 : 0);
  params.WriteValue<int32_t>(maxRowCount_);
  const int64_t version = ServerVersion();
  if (version >= kStartPositionVersion) {
    params.WriteValue<int32_t>(StartLine);
    params.WriteValue<int32_t>(StartColumn);
  }
  TFrameReader& reply = request.Send(ServerCallbacks());
  const uint8_t kind = reply.ReadValue<uint8_t>();
  if (kind < kStatementSelect || kind > kStatementCommit) RaiseBrokenReply();
  const bool live = reply.ReadValue<uint8_t>() != 0;
  const bool sourceCursor = reply.ReadValue<uint8_t>() != 0;
  const bool selectAll = reply.ReadValue<uint8_t>() != 0;
  if (version > kParamCountAfterVersion) {
    const int32_t count = reply.ReadValue<int32_t>();
    if (count < 0 || count > kMaxParamValues) RaiseBrokenReply();
    paramCount_ = static_cast<uint32_t>(count);
  }
  statementKind_ = kind;
  resultIsLive_ = live;
  resultIsSourceCursor_ = sourceCursor;
  selectAll_ = selectAll;
  if (kind == kStatementSelect) {
    resultTableName_ = std::string_view();
    FreeRemoteResult();
    OpenRemoteResult();
  } else if (version >= kResultTableNameVersion) {
    resultTableName_ = GetSession().ReadReplyText();
  } else {
    resultTableName_ = std::string_view();
  }
}

void TQueryStatement::OpenRemoteResult() {
  TDataSession& session = GetSession();
  remoteResultName_ = resultIsLive_ ? session.ReadReplyText() : std::string(kCannedResultName);
  remoteResultDatabase_ = session.OpenRemoteResultDirectory(remoteResultName_.Str());
  try {
    remoteResultCursor_ = new TDataCursor(*remoteResultDatabase_, true);
    remoteResultCursor_->ReadRemoteOpenParams();
    remoteResultCursor_->OpenCursor(true);
    if (resultIsLive_) {
      if (selectAll_) {
        remoteResultCursor_->SetFieldOrigins();
      } else {
        remoteResultCursor_->ReadRemoteFieldDefs();
      }
    }
  } catch (...) {
    FreeRemoteResult();
    throw;
  }
}

void TQueryStatement::RefreshRemoteResult() {
  if (remoteResultCursor_ == nullptr) RaiseBrokenReply();
  remoteResultCursor_->RefreshRemoteResult();
}

void TQueryStatement::FreeRemoteResult() noexcept {
  TDataCursor* cursor = remoteResultCursor_;
  TDataDirectory* database = remoteResultDatabase_;
  remoteResultCursor_ = nullptr;
  remoteResultDatabase_ = nullptr;
  try {
    delete cursor;
  } catch (...) {
    // Freeing the client's copy fails nothing on the server.
  }
  if (database != nullptr) {
    try {
      // A database the session opened on the server is closed there with its last reference;
      // the server never heard of one made for the result alone.
      database->Session().CloseDataDirectory(database, database->ServerHandle() == 0);
    } catch (...) {
      // Closing the client's copy fails nothing on the server.
    }
  }
}

void TQueryStatement::RemoteExecute(TDataCursor*& ResultCursor, uint16_t ParamCount,
                                    std::span<const FieldDescriptor> ParamDefs,
                                    std::span<const uint8_t> ParamData, bool ProgressWired,
                                    bool DataLostWired, bool LogWired) {
  if (ParamCount > ParamDefs.size()) RaiseExecutionError("Missing parameter descriptors");
  TRemoteRequest request(GetSession(), REQUEST_EXECUTESTMT);
  TFrameWriter& params = request.Params();
  params.WriteValue<int32_t>(remoteHandle_);
  // A BLOB value's slot holds the handle of the view of its bytes.
  WriteParamSet(params, ParamDefs.first(ParamCount), ParamData,
                [this](const uint8_t* Slot) -> std::span<const uint8_t> {
                  const TExternalValueView* view = FindExternalValueView(ReadLE<uint32_t>(Slot + 5));
                  if (view == nullptr) RaiseExecutionError("Invalid parameter: unknown BLOB handle");
                  return {view->Data, static_cast<size_t>(std::max(view->Length, 0))};
                });
  params.WriteValue<uint8_t>(ProgressWired ? 1 : 0);
  params.WriteValue<uint8_t>(DataLostWired ? 1 : 0);
  params.WriteValue<uint8_t>(LogWired ? 1 : 0);
  // A SELECT run twice leaves the server as one run does: it may go again after a lost reply.
  if (statementKind_ == kStatementSelect) GetSession().SetRequestRepeatable();
  TFrameReader& reply = request.Send(ServerCallbacks());
  const double time = reply.ReadValue<double>();
  const int32_t rows = reply.ReadValue<int32_t>();
  executionTime_ = time;
  rowsAffected_ = rows;
  switch (statementKind_) {
    case kStatementSelect:
      RefreshRemoteResult();
      ResultCursor = remoteResultCursor_;
      break;
    case kStatementStartTransaction:
    case kStatementRollback:
    case kStatementCommit:
      FollowRemoteTransaction();
      break;
    default:
      break;
  }
}

void TQueryStatement::FollowRemoteTransaction() {
  TDataSession& session = GetSession();
  switch (statementKind_) {
    case kStatementStartTransaction: {
      std::vector<std::string> tables;
      bool listed = false;
      if (ServerVersion() >= kTransactionListVersion) {
        const int32_t count = session.ReplyParams().ReadValue<int32_t>();
        if (count < 0) RaiseBrokenReply();
        // Each name is read before it is kept: a count beyond the reply fails on the first
        // missing one.
        for (int32_t i = 0; i < count; ++i) tables.push_back(session.ReadReplyText());
        listed = true;
      }
      if (!database_.InTransaction()) {
        database_.StartTransaction(listed && !tables.empty() ? &tables : nullptr, true);
      }
      break;
    }
    case kStatementRollback:
      if (database_.InTransaction()) database_.Rollback(true);
      break;
    default:
      if (database_.InTransaction()) database_.Commit(false, true);
      break;
  }
}

void TQueryStatement::RemoteSaveResult(const std::string& DatabaseName,
                                       const std::string& TableName, bool ProgressWired) {
  TRemoteRequest request(GetSession(), REQUEST_SAVERESULT);
  TFrameWriter& params = request.Params();
  params.WriteValue<int32_t>(remoteHandle_);
  params.WriteString(ShortString<>(DatabaseName).Str());
  params.WriteString(ShortString<>(TableName).Str());
  params.WriteValue<uint8_t>(ProgressWired ? 1 : 0);
  request.Send(ServerCallbacks());
}

void TQueryStatement::RemoteFree() noexcept {
  try {
    TDataSession& session = GetSession();
    if (session.LoggedIn()) {
      TRemoteRequest request(session, REQUEST_FREESTMT);
      request.Params().WriteValue<int32_t>(remoteHandle_);
      request.Send();
    }
  } catch (...) {
    // A statement goes away whatever became of its server or connection.
  }
}

}  // namespace tablestore
