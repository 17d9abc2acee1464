// The requests of a remote database: its table names, whether a table exists, and the three
// steps of a transaction. Each starts with the server's handle of the database; the local
// bookkeeping around them stays with the callers.
#include "platform/rtl/string_list.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/remote_link.h"
#include "tablestore/cursor/remote_request.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore {

namespace {

constexpr uint16_t kBackupProgressCallback = 4;
constexpr uint16_t kBackupLogCallback = 5;

}  // namespace

std::function<void(uint16_t Kind)> TDataDirectory::RemoteCallbacks() {
  return [this](uint16_t Kind) {
    TFrameReader& reply = session_.ReplyParams();
    if (Kind == kBackupProgressCallback) {
      const std::string fileName = session_.ReadReplyText();
      const uint16_t percent = reply.ReadValue<uint16_t>();
      DoBackupProgress(fileName, percent);
    } else if (Kind == kBackupLogCallback) {
      DoBackupLog(session_.ReadReplyText());
    } else {
      // No other question reaches a database's request.
      DataEngine()->RaiseError(STORE_UNCOMPRESS, {.Server = session_.GetServerName()});
    }
  };
}

void TDataDirectory::RemoteGetTableNames(TStrings& List) const {
  TRemoteRequest request(session_, REQUEST_GETTABLENAMES);
  request.Params().WriteValue<int32_t>(serverHandle_);
  TFrameReader& reply = request.Send();
  const int32_t count = reply.ReadValue<int32_t>();
  if (count < 0) DataEngine()->RaiseError(STORE_UNCOMPRESS, {.Server = session_.GetServerName()});
  // Each name must be there: a count beyond the reply fails on the first missing one.
  for (int32_t i = 0; i < count; ++i) List.Add(request.ReadText());
}

bool TDataDirectory::RemoteTableExists(const std::string& TableName) const {
  TRemoteRequest request(session_, REQUEST_TABLEEXISTS);
  request.Params().WriteValue<int32_t>(serverHandle_);
  request.Params().WriteString(TableName);
  return request.Send().ReadValue<uint8_t>() != 0;
}

void TDataDirectory::RemoteStartTransaction(const std::vector<std::string>* Tables) {
  TRemoteRequest request(session_, REQUEST_STARTTRANS);
  request.Params().WriteValue<int32_t>(serverHandle_);
  // Older servers take no table list.
  if (session_.GetServerVersion().Raw() >= kTableListServerVersion) {
    const int32_t count = Tables == nullptr ? 0 : static_cast<int32_t>(Tables->size());
    request.Params().WriteValue<int32_t>(count);
    for (int32_t i = 0; i < count; ++i) request.Params().WriteString((*Tables)[size_t(i)]);
  }
  request.Send(RemoteCallbacks());
}

void TDataDirectory::RemoteCommit(bool ForceFlush) {
  TRemoteRequest request(session_, REQUEST_COMMITTRANS);
  request.Params().WriteValue<int32_t>(serverHandle_);
  request.Params().WriteValue<uint8_t>(1);
  request.Params().WriteValue<uint8_t>(ForceFlush ? 1 : 0);
  request.Send(RemoteCallbacks());
}

void TDataDirectory::RemoteRollback() {
  TRemoteRequest request(session_, REQUEST_ROLLBACKTRANS);
  request.Params().WriteValue<int32_t>(serverHandle_);
  request.Send(RemoteCallbacks());
}

}  // namespace tablestore
