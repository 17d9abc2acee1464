// The main port's requests on a client's session and its databases: the session's settings and
// passwords, opening and closing databases, their table names and tables, transactions, and what
// a user may ask about the server and its own rights.
//
// Every request reads its parameters first, checks each handle against what this session was
// given (11308 otherwise), and only then runs the engine operation on the session's own objects.
// Table names that a client sends reach the file system: a name with a drive, a path or a parent
// reference is refused with 11288 before anything is opened.
#include <string>
#include <vector>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/string_list.h"
#include "tablestore/cursor/client_paths.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/remote_protocol.h"
#include "tablestore/server/data_server.h"
#include "tablestore/server/server_configuration.h"
#include "tablestore/server/server_requests.h"
#include "tablestore/server/server_session.h"
#include "tablestore/server/server_thread.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/lib/string_utils.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore {

namespace {

TDataSession& SessionOf(TServerThread& Thread) {
  return Thread.ServerSession()->DataSession();
}

// Takes the next int32 of the request as the handle, so the call itself moves the reader on.
// Handlers call it at the point where the handle stands in the frame, before they read what
// follows.
TDataDirectory& DatabaseOf(TServerThread& Thread) {
  return Thread.HandleObject<TDataDirectory>(Thread.Request().ReadValue<int32_t>());
}

// The values are read in the order the client sends them, and into locals first: a frame that ends
// too early fails before the first setter runs and leaves the session's settings as they were.
void HandleSessionParams(TServerThread& Thread) {
  TFrameReader& request = Thread.Request();
  const bool forceBufferFlush = request.ReadValue<uint8_t>() != 0;
  const bool strictChangeDetection = request.ReadValue<uint8_t>() != 0;
  const uint8_t lockRetryCount = request.ReadValue<uint8_t>();
  const uint16_t lockWaitTime = request.ReadValue<uint16_t>();
  const uint8_t lockProtocol = request.ReadValue<uint8_t>();
  const uint16_t progressSteps = request.ReadValue<uint16_t>();
  TDataSession& session = SessionOf(Thread);
  session.SetForceBufferFlush(forceBufferFlush);
  session.SetStrictChangeDetection(strictChangeDetection);
  session.SetLockRetryCount(lockRetryCount);
  session.SetLockWaitTime(lockWaitTime);
  // Zero alone means pessimistic; 1, 7 or 255 all select optimistic locking.
  session.SetLockProtocol(lockProtocol == 0 ? lpPessimistic : lpOptimistic);
  session.SetProgressSteps(progressSteps);
  ReplyEmpty(Thread);
}

// Serves three request codes. Only adding and removing one password read a text from the frame;
// the default branch, which InstallSessionRequests reaches through REQUEST_DELALLPASSWORDS, reads
// nothing and clears them all.
void HandlePassword(TServerThread& Thread) {
  TDataSession& session = SessionOf(Thread);
  switch (Thread.RequestCode()) {
    case REQUEST_ADDPASSWORD: {
      const std::string text = Thread.Request().ReadString();
      // Removed passwords count beside the held ones, so a client cannot get round the limit by
      // adding and removing in turn. Were the limit 10, a session with 7 held and 3 removed would
      // be refused a new password, while a text that is not new would still go through.
      if (session.IsNewPassword(text) &&
          session.PasswordCount() + session.RemovedPasswordCount() >= kMaxSessionPasswords) {
        DataEngine()->RaiseError(
            STORE_REMOTEUNKNOWN,
            {.Message = "The session holds the most table passwords it may (" +
                        std::to_string(kMaxSessionPasswords) + ")"});
      }
      session.AddPassword(text);
      break;
    }
    case REQUEST_DELPASSWORD:
      session.RemovePassword(Thread.Request().ReadString());
      break;
    default:
      session.RemoveAllPasswords();
      break;
  }
  ReplyEmpty(Thread);
}

void HandleGetTableNames(TServerThread& Thread) {
  TDataDirectory& database = DatabaseOf(Thread);
  // The names are gathered before the reply is begun, so an error from the directory is raised
  // while no successful reply has been started.
  TStringList names;
  database.GetTableNames(names);
  Thread.BeginReply(0);
  Thread.Reply().WriteValue<int32_t>(names.Count());
  // The count goes first and tells the client how many strings follow. A name is cut after 255
  // bytes, not characters; a shorter one is sent whole.
  for (int32_t i = 0; i < names.Count(); ++i)
    Thread.Reply().WriteString(names.Strings(i).substr(0, 255));
  Thread.EncodeFrame();
}

// Path and rights are both settled before the session opens the directory, so a refused name or
// user leaves nothing open. Once it is open, the rights are set on it before its handle goes out,
// and no request can reach it without them.
void HandleOpenDataDir(TServerThread& Thread) {
  const std::string name = Thread.Request().ReadString();
  std::string directory;
  int32_t rights = 0;
  // "Memory" is the client's own in-memory database; any other name must be configured and
  // readable by the user (11294 otherwise).
  Thread.DatabasePathCallback(name, directory);
  Thread.DatabaseRightsCallback(name, rights);
  TDataSession& session = SessionOf(Thread);
  TDataDirectory* database = session.OpenDataDirectory(name, directory);
  try {
    database->SetUserRights(rights);
    const int32_t handle = Thread.HandOut(*database);
    Thread.BeginReply(0);
    Thread.Reply().WriteValue<int32_t>(handle);
    Thread.Reply().WriteValue<uint8_t>(database->ReadOnly() ? 1 : 0);
    Thread.EncodeFrame();
  } catch (...) {
    // The client has not received the handle if a step above failed, so it could not close the
    // database itself. It is closed here, and the error goes on to become the reply.
    session.CloseDataDirectory(database, true);
    throw;
  }
}

void HandleCloseDataDir(TServerThread& Thread) {
  TDataDirectory& database = DatabaseOf(Thread);
  // The reference is dead after this call, so the reply must not use the database.
  SessionOf(Thread).CloseDataDirectory(&database, true);
  ReplyEmpty(Thread);
}

// The right to write is checked before the table list is read, and the transaction starts only
// after all the names have passed. One refused name therefore refuses the whole request with no
// transaction begun.
void HandleStartTransaction(TServerThread& Thread) {
  TDataDirectory& database = DatabaseOf(Thread);
  Thread.CheckWriteRight(database);
  std::vector<std::string> tables;
  // Older clients send no list at all; reading a count from their frame would run past its end.
  if (Thread.ClientVersion() >= kTableListVersion) {
    const int32_t count = Thread.Request().ReadValue<int32_t>();
    // Without this a count of -1 would skip the loop, leave the list empty and start the
    // transaction as if the client had named no tables.
    if (count < 0) DataEngine()->RaiseError(STORE_UNCOMPRESS);
    // Each name is read before it is kept: a count beyond the frame fails on the first missing.
    for (int32_t i = 0; i < count; ++i) {
      tables.push_back(Thread.Request().ReadString());
      CheckClientTableName(Thread, database, tables.back());
    }
  }
  // Nothing may be read from the request after this; the names live on as copies in the vector.
  Thread.ParamsRead();
  // An empty list and a client too old to send one look the same to the engine: both pass null
  // rather than an empty vector.
  database.StartTransaction(tables.empty() ? nullptr : &tables);
  ReplyEmpty(Thread);
}

void HandleCommit(TServerThread& Thread) {
  TDataDirectory& database = DatabaseOf(Thread);
  // The value has no effect here, but the byte must be consumed because the flush flag is the one
  // after it.
  Thread.Request().ReadValue<uint8_t>();
  const bool forceFlush = Thread.Request().ReadValue<uint8_t>() != 0;
  database.Commit(forceFlush);
  ReplyEmpty(Thread);
}

void HandleRollback(TServerThread& Thread) {
  DatabaseOf(Thread).Rollback();
  ReplyEmpty(Thread);
}

void HandleTableExists(TServerThread& Thread) {
  TDataDirectory& database = DatabaseOf(Thread);
  const std::string name = Thread.Request().ReadString();
  // A refused name is answered with an error, not with "does not exist", and the directory is not
  // asked about it.
  CheckClientTableName(Thread, database, name);
  const bool exists = database.TableExists(name, false);
  Thread.BeginReply(0);
  Thread.Reply().WriteValue<uint8_t>(exists ? 1 : 0);
  Thread.EncodeFrame();
}

// The common reply of the database and procedure lists: an int32 count, then the names, cut to 255
// bytes like the table names. An empty list is a valid answer with a count of 0.
void ReplyNames(TServerThread& Thread, const std::vector<std::string>& Names) {
  Thread.BeginReply(0);
  Thread.Reply().WriteValue<int32_t>(static_cast<int32_t>(Names.size()));
  for (const std::string& name : Names) Thread.Reply().WriteString(name.substr(0, 255));
  Thread.EncodeFrame();
}

void HandleGetDatabaseNames(TServerThread& Thread) {
  std::vector<std::string> names;
  // The user comes from the session, not from the request, so a client cannot ask for the list of
  // another user.
  Thread.Server().Configuration().GetDatabaseNames(Thread.Session()->UserName(), true, names);
  ReplyNames(Thread, names);
}

void HandleGetProcedureNames(TServerThread& Thread) {
  std::vector<std::string> names;
  Thread.Server().Configuration().GetProcedureNames(Thread.Session()->UserName(), true, names);
  ReplyNames(Thread, names);
}

void HandleGetDatabaseUser(TServerThread& Thread) {
  const std::string databaseName = Thread.Request().ReadString();
  const std::string userName = Thread.Request().ReadString();
  TConfiguration& configuration = Thread.Server().Configuration();
  const std::string serverName = Thread.Server().Settings().ServerName;
  // A user reads only its own rights.
  if (AnsiCompareText(userName, Thread.Session()->UserName()) != 0) {
    // Raised before the database is looked up, and with the same error as a user without an entry,
    // so a question about someone else does not tell whether the database exists.
    DataEngine()->RaiseError(STORE_REMOTENODBUSER,
                             {.Server = serverName, .User = userName, .Database = databaseName});
  }
  std::string description;
  std::string directory;
  // Looked up only to tell a missing database from a missing user entry; the description and
  // directory it fills in are not sent.
  if (!configuration.GetDatabase(databaseName, description, directory)) {
    DataEngine()->RaiseError(STORE_REMOTENODB, {.Server = serverName, .Database = databaseName});
  }
  int32_t rights = 0;
  if (!configuration.GetDatabaseUser(databaseName, userName, rights)) {
    DataEngine()->RaiseError(STORE_REMOTENODBUSER,
                             {.Server = serverName, .User = userName, .Database = databaseName});
  }
  Thread.BeginReply(0);
  Thread.Reply().WriteValue<int32_t>(rights);
  Thread.EncodeFrame();
}

void HandleServerText(TServerThread& Thread) {
  const TServerSettings& settings = Thread.Server().Settings();
  Thread.BeginReply(0);
  // Every code but REQUEST_GETSERVERNAME gets the description, so a further code installed on this
  // handler needs its own case.
  Thread.Reply().WriteString((Thread.RequestCode() == REQUEST_GETSERVERNAME
                                  ? settings.ServerName
                                  : settings.ServerDescription)
                                 .substr(0, 255));
  Thread.EncodeFrame();
}

void HandleDateTime(TServerThread& Thread) {
  // REQUEST_GETDATETIME reads the clock through Now; the other code installed here asks the server
  // for UTC. Both travel as a double.
  const double moment =
      Thread.RequestCode() == REQUEST_GETDATETIME ? Now() : Thread.Server().GetUTCDateTime();
  Thread.BeginReply(0);
  Thread.Reply().WriteValue<double>(moment);
  Thread.EncodeFrame();
}

}  // namespace

// Returns only if the name is confined to the database; otherwise it raises. Callers rely on that
// and go on without testing a result, so the call must come before the name is used.
void CheckClientTableName(TServerThread& Thread, TDataDirectory& Database,
                          const std::string& TableName) {
  if (!ConfinedClientTable(Database, TableName)) {
    DataEngine()->RaiseError(STORE_REMOTENOTAUTH, {.User = Thread.Session()->UserName(),
                                                   .Database = Database.GetDatabaseName()});
  }
}

// Checks the table name against the database it will be written to, which may differ from the one
// the statement belongs to. A blank database name, such as two spaces, trims to empty and means
// the statement's own.
void CheckClientDestinationTable(TServerThread& Thread, TDataDirectory& Own,
                                 const std::string& DatabaseName, const std::string& TableName) {
  const std::string name = Trim(DatabaseName);
  if (name.empty()) {
    CheckClientTableName(Thread, Own, TableName);
    return;
  }
  // Opened for the check alone: the copy opens it again and checks the right to create there.
  TDataSession& session = Own.Session();
  TDataDirectory* destination = OpenClientDatabase(session, name);
  try {
    CheckClientTableName(Thread, *destination, TableName);
  } catch (...) {
    // The extra opening is undone on failure as well as on success, or refused requests would pile
    // up open directories in the session.
    session.CloseDataDirectory(destination, false);
    throw;
  }
  session.CloseDataDirectory(destination, false);
}

// Returns the file name as resolved within the database. Callers should go on with this result and
// not with the text the client sent, since only the result has been checked. An empty result from
// the resolver means refusal and is never returned.
std::string CheckClientFileName(TServerThread& Thread, TDataDirectory& Database,
                                const std::string& FileName) {
  std::string file = ConfinedClientFile(Database, FileName);
  if (file.empty()) {
    DataEngine()->RaiseError(STORE_REMOTENOTAUTH, {.User = Thread.Session()->UserName(),
                                                   .Database = Database.GetDatabaseName()});
  }
  return file;
}

std::string CheckClientExportFile(TServerThread& Thread, TDataDirectory& Database,
                                  const std::string& FileName) {
  std::string file = CheckClientFileName(Thread, Database, FileName);
  // The disk is asked only when the user may not replace files; one who may gets the name back
  // whether or not the file exists.
  if (!MayReplaceClientFile(Database) && OsFileExists(file)) {
    DataEngine()->RaiseError(STORE_REMOTENOTAUTH, {.User = Thread.Session()->UserName(),
                                                   .Database = Database.GetDatabaseName()});
  }
  return file;
}

// Binds the request codes to the handlers above. A handler bound to several codes tells them apart
// by RequestCode and treats the last as its default.
void InstallSessionRequests(TDataServer& Server) {
  Server.SetRequestHandler(REQUEST_SESSIONPARAMS, HandleSessionParams);
  Server.SetRequestHandler(REQUEST_ADDPASSWORD, HandlePassword);
  Server.SetRequestHandler(REQUEST_DELPASSWORD, HandlePassword);
  Server.SetRequestHandler(REQUEST_DELALLPASSWORDS, HandlePassword);
  Server.SetRequestHandler(REQUEST_GETTABLENAMES, HandleGetTableNames);
  Server.SetRequestHandler(REQUEST_OPENDATADIR, HandleOpenDataDir);
  Server.SetRequestHandler(REQUEST_CLOSEDATADIR, HandleCloseDataDir);
  Server.SetRequestHandler(REQUEST_STARTTRANS, HandleStartTransaction);
  Server.SetRequestHandler(REQUEST_COMMITTRANS, HandleCommit);
  Server.SetRequestHandler(REQUEST_ROLLBACKTRANS, HandleRollback);
  Server.SetRequestHandler(REQUEST_TABLEEXISTS, HandleTableExists);
  Server.SetRequestHandler(REQUEST_GETDBNAMES, HandleGetDatabaseNames);
  Server.SetRequestHandler(REQUEST_GETPROCNAMES, HandleGetProcedureNames);
  Server.SetRequestHandler(REQUEST_GETDBUSER, HandleGetDatabaseUser);
  Server.SetRequestHandler(REQUEST_GETSERVERNAME, HandleServerText);
  Server.SetRequestHandler(REQUEST_GETSERVERDESC, HandleServerText);
  Server.SetRequestHandler(REQUEST_GETDATETIME, HandleDateTime);
  Server.SetRequestHandler(REQUEST_GETUTCDATETIME, HandleDateTime);
}

}  // namespace tablestore
