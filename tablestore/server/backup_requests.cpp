// The main port's backup requests: backing up a client's database into a backup file, reading a
// backup file's description, and restoring tables from it.
//
// Each names the client's database first; the user's backup or restore right is checked right
// after it (11288), before anything else is read. The backup file lies inside the database's
// directory and the tables are named bare (11288 otherwise). The database's progress and log
// hooks are pointed at this connection's callbacks when the client asks for them, and stay so.
#include <string>
#include <vector>

#include "tablestore/cursor/data_directory.h"
#include "tablestore/server/data_server.h"
#include "tablestore/server/server_configuration.h"
#include "tablestore/server/server_requests.h"
#include "tablestore/server/server_session.h"
#include "tablestore/server/server_thread.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/frame_codec.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore {

namespace {

TDataDirectory& BackedUpDatabase(TServerThread& Thread, int32_t Right) {
  TDataDirectory& database =
      Thread.HandleObject<TDataDirectory>(Thread.Request().ReadValue<int32_t>());
  Thread.CheckDatabaseRight(Right, database);
  return database;
}

// A count and that many bare table names.
std::vector<std::string> ReadTableList(TServerThread& Thread, TDataDirectory& Database) {
  const int32_t count = Thread.Request().ReadValue<int32_t>();
  if (count < 0) RefuseBrokenRequest();
  std::vector<std::string> tables;
  // Each name is read before it is kept: a count beyond the frame fails on the first missing.
  for (int32_t i = 0; i < count; ++i) {
    tables.push_back(Thread.Request().ReadString());
    CheckClientTableName(Thread, Database, tables.back());
  }
  return tables;
}

void RelayBackupHooks(TServerThread& Thread, TDataDirectory& Database, bool Progress, bool Log) {
  if (Progress) {
    Database.SetBackupProgressHandler(
        &Thread, [](TObject* Owner, TDataDirectory&, const std::string& Text, int32_t Percent) {
          static_cast<TServerThread*>(Owner)->SendSteppedProgressCallback(
              Text, static_cast<uint16_t>(Percent));
        });
  }
  if (Log) {
    Database.SetBackupLogHandler(
        &Thread, [](TObject* Owner, TDataDirectory&, const std::string& Text) {
          static_cast<TServerThread*>(Owner)->SendLogCallback(Text);
        });
  }
}

void ReplyResult(TServerThread& Thread, bool Result) {
  Thread.BeginReply(0);
  Thread.Reply().WriteValue<uint8_t>(Result ? 1 : 0);
  Thread.EncodeFrame();
}

void HandleBackup(TServerThread& Thread) {
  TDataDirectory& database = BackedUpDatabase(Thread, RightBackup);
  TFrameReader& request = Thread.Request();
  TBackupOptions options;
  const std::string fileName = request.ReadString();
  options.Description = request.ReadString();
  options.CompressionLevel = request.ReadValue<uint8_t>();
  options.Tables = ReadTableList(Thread, database);
  options.WantProgress = request.ReadValue<uint8_t>() != 0;
  options.WantLog = request.ReadValue<uint8_t>() != 0;
  options.FileName = CheckClientFileName(Thread, database, fileName);
  RelayBackupHooks(Thread, database, options.WantProgress, options.WantLog);
  ReplyResult(Thread, database.Backup(options));
}

void HandleBackupInfo(TServerThread& Thread) {
  TDataDirectory& database = BackedUpDatabase(Thread, RightRestore);
  const std::string file = CheckClientFileName(Thread, database, Thread.Request().ReadString());
  std::string description;
  TDateTime backupTime = 0;
  std::vector<std::string> tables;
  const bool result = database.GetBackupInfo(file, description, backupTime, tables);
  int64_t bytes = (4 + 1) + (4 + 255) + (4 + 8) + (4 + 4);
  for (const std::string& table : tables) bytes += 4 + int64_t(table.size());
  CheckReplyFits(bytes);
  Thread.BeginReply(0);
  TFrameWriter& reply = Thread.Reply();
  reply.WriteValue<uint8_t>(result ? 1 : 0);
  reply.WriteString(description.substr(0, 255));
  reply.WriteValue<double>(backupTime);
  reply.WriteValue<int32_t>(static_cast<int32_t>(tables.size()));
  for (const std::string& table : tables) reply.WriteString(table.substr(0, 255));
  Thread.EncodeFrame();
}

void HandleRestore(TServerThread& Thread) {
  TDataDirectory& database = BackedUpDatabase(Thread, RightRestore);
  TFrameReader& request = Thread.Request();
  TRestoreOptions options;
  const std::string fileName = request.ReadString();
  options.Tables = ReadTableList(Thread, database);
  options.WantProgress = request.ReadValue<uint8_t>() != 0;
  options.WantLog = request.ReadValue<uint8_t>() != 0;
  options.FileName = CheckClientFileName(Thread, database, fileName);
  if (options.Tables.empty()) {
    // Every table the backup holds is written into the database: their names, from a file the
    // client may have made, go through the check of a name the client sends.
    std::string description;
    TDateTime backupTime = 0;
    std::vector<std::string> held;
    database.GetBackupInfo(options.FileName, description, backupTime, held);
    for (const std::string& table : held) CheckClientTableName(Thread, database, table);
  }
  RelayBackupHooks(Thread, database, options.WantProgress, options.WantLog);
  ReplyResult(Thread, database.Restore(options));
}

}  // namespace

void InstallBackupRequests(TDataServer& Server) {
  Server.SetRequestHandler(REQUEST_BACKUP, HandleBackup);
  Server.SetRequestHandler(REQUEST_BACKUPINFO, HandleBackupInfo);
  Server.SetRequestHandler(REQUEST_RESTORE, HandleRestore);
}

}  // namespace tablestore
