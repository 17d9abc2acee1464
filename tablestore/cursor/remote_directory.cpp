// The requests of a remote database: its table names, whether a table exists, and the three
// steps of a transaction. Each starts with the server's handle of the database; the local
// bookkeeping around them stays with the callers.
#include "platform/rtl/string_list.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/remote_link.h"
#include "tablestore/cursor/remote_protocol.h"
#include "tablestore/cursor/remote_request.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore {

std::function<void(uint16_t Kind)> TDataDirectory::RemoteCallbacks() {
  return [this](uint16_t Kind) {
    TFrameReader& reply = session_.ReplyParams();
    if (Kind == SendSteppedProgressCallbackKind) {
      // The server's own hook made the text ("Ledger (data)"): it reaches this hook as it is,
      // not through the file-name filter of a local backup, which would drop it.
      const std::string text = session_.ReadReplyText();
      const uint16_t percent = reply.ReadValue<uint16_t>();
      if (backupProgress_.Assigned()) {
        backupProgress_.Procedure(backupProgress_.Owner, *this, text, percent);
      }
    } else if (Kind == SendLogCallbackKind) {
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
  if (session_.GetServerVersion().Raw() >= kTableListVersion) {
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

namespace {

void WriteTableList(TFrameWriter& Params, const std::vector<std::string>& Tables) {
  Params.WriteValue<int32_t>(static_cast<int32_t>(Tables.size()));
  for (const std::string& table : Tables) Params.WriteString(table);
}

}  // namespace

// A transaction of this session is committed here first, so that its bookkeeping stays true;
// the server then runs the backup on its own side.
bool TDataDirectory::RemoteBackup(const TBackupOptions& Options) {
  CommitPending();
  TRemoteRequest request(session_, REQUEST_BACKUP);
  TFrameWriter& params = request.Params();
  params.WriteValue<int32_t>(serverHandle_);
  params.WriteString(Options.FileName);
  params.WriteString(Options.Description);
  params.WriteValue<uint8_t>(Options.CompressionLevel);
  WriteTableList(params, Options.Tables);
  params.WriteValue<uint8_t>(Options.WantProgress ? 1 : 0);
  params.WriteValue<uint8_t>(Options.WantLog ? 1 : 0);
  return request.Send(RemoteCallbacks()).ReadValue<uint8_t>() != 0;
}

bool TDataDirectory::RemoteGetBackupInfo(const std::string& FileName, std::string& Description,
                                         TDateTime& BackupTime, std::vector<std::string>& Tables) {
  TRemoteRequest request(session_, REQUEST_BACKUPINFO);
  request.Params().WriteValue<int32_t>(serverHandle_);
  request.Params().WriteString(FileName);
  TFrameReader& reply = request.Send(RemoteCallbacks());
  const bool result = reply.ReadValue<uint8_t>() != 0;
  Description = request.ReadText();
  BackupTime = reply.ReadValue<double>();
  const int32_t count = reply.ReadValue<int32_t>();
  if (count < 0) DataEngine()->RaiseError(STORE_UNCOMPRESS, {.Server = session_.GetServerName()});
  Tables.clear();
  // Each name must be there: a count beyond the reply fails on the first missing one.
  for (int32_t i = 0; i < count; ++i) Tables.push_back(request.ReadText());
  return result;
}

bool TDataDirectory::RemoteRestore(const TRestoreOptions& Options) {
  CommitPending();
  TRemoteRequest request(session_, REQUEST_RESTORE);
  TFrameWriter& params = request.Params();
  params.WriteValue<int32_t>(serverHandle_);
  params.WriteString(Options.FileName);
  WriteTableList(params, Options.Tables);
  params.WriteValue<uint8_t>(Options.WantProgress ? 1 : 0);
  params.WriteValue<uint8_t>(Options.WantLog ? 1 : 0);
  return request.Send(RemoteCallbacks()).ReadValue<uint8_t>() != 0;
}

}  // namespace tablestore
