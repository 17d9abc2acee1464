// The administration requests: each reads its parameters, calls one configuration or server
// operation, and answers its result, or raises the engine error named for its failure.
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/clock.h"
#include "tablestore/cursor/remote_protocol.h"
#include "tablestore/server/admin_thread.h"
#include "tablestore/server/data_server.h"
#include "tablestore/server/server_session.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore {

namespace {

// Serves the request codes of a logged-in administrator. HandleAdminRequest picks a handler, which
// takes its parameters from Request() in the order the client wrote them, calls the configuration
// or the server, and writes the answer between BeginReply(0) and EncodeFrame. Raise is called
// before a reply is begun, so a failure never follows a half-written success. The parameters are
// read by position, so the order of the reads and writes is the wire format; for user records it
// also depends on ClientVersion().
constexpr uint16_t kMinConnectionTimeout = 60;

// Callers go on after a failed check as if it had passed, so this must leave by an exception;
// coming back from a noreturn function would be undefined behaviour. Site carries the names that
// belong to the error and stays empty for a malformed request.
[[noreturn]] void Raise(uint16_t Code, const EngineErrorSite& Site = {}) {
  DataEngine()->RaiseError(Code, Site);
}

// Names no database may be added under: the client's own in-memory database and the SQL
// layer's remote query database.
bool ReservedDatabaseName(const std::string& Name) {
  // The comparison ignores case, so "memory" and "MEMORY" are refused like "Memory". The empty
  // name counts as reserved too, which spares AddDatabase a check of its own.
  return Name.empty() || AnsiCompareText(Name, "Memory") == 0 ||
         AnsiCompareText(Name, "Remote_Query") == 0;
}

}  // namespace

// True means that the code has a handler, not that the request succeeded: failures leave as
// exceptions. For false nothing has been written, so DispatchRequest can still send its
// invalid-request reply.
bool TAdminThread::HandleAdminRequest(uint16_t Code) {
  switch (Code) {
    // Acknowledged with an empty reply; no parameter is read and no setting is changed.
    case REQUEST_SESSIONPARAMS:
      BeginReply(0);
      EncodeFrame();
      return true;
    case REQUEST_GETUSERNAMES:
      GetUserNames();
      return true;
    case REQUEST_ADDUSER:
      AddUser();
      return true;
    case REQUEST_MODIFYUSER:
      ModifyUser();
      return true;
    case REQUEST_DELETEUSER:
      DeleteUser();
      return true;
    case REQUEST_GETUSER:
      GetUser();
      return true;
    case REQUEST_GETDBNAMES:
      GetDatabaseNames();
      return true;
    case REQUEST_GETPROCNAMES:
      GetProcedureNames();
      return true;
    case REQUEST_ADDDB:
      AddDatabase();
      return true;
    case REQUEST_ADDPROC:
      AddProcedure();
      return true;
    case REQUEST_MODIFYDB:
      ModifyDatabase();
      return true;
    case REQUEST_MODIFYPROC:
      ModifyProcedure();
      return true;
    case REQUEST_DELETEDB:
      DeleteDatabase();
      return true;
    case REQUEST_DELETEPROC:
      DeleteProcedure();
      return true;
    case REQUEST_GETDB:
      GetDatabase();
      return true;
    case REQUEST_GETPROC:
      GetProcedure();
      return true;
    case REQUEST_GETDBUSERNAMES:
      GetDatabaseUserNames();
      return true;
    case REQUEST_GETPROCUSERNAMES:
      GetProcedureUserNames();
      return true;
    // The three codes share one handler because they differ only in the rights parameter, the
    // configuration call and the error; the code is passed on to choose among them.
    case REQUEST_ADDDBUSER:
    case REQUEST_MODIFYDBUSER:
    case REQUEST_DELETEDBUSER:
      ChangeDatabaseUser(Code);
      return true;
    case REQUEST_ADDPROCUSER:
    case REQUEST_MODIFYPROCUSER:
    case REQUEST_DELETEPROCUSER:
      ChangeProcedureUser(Code);
      return true;
    case REQUEST_GETDBUSER:
      GetDatabaseUser();
      return true;
    case REQUEST_GETPROCUSER:
      GetProcedureUser();
      return true;
    case REQUEST_GETEVENTNAMES:
      GetEventNames();
      return true;
    case REQUEST_ADDEVENT:
      AddOrModifyEvent(true);
      return true;
    case REQUEST_MODIFYEVENT:
      AddOrModifyEvent(false);
      return true;
    case REQUEST_DELETEEVENT:
      DeleteEvent();
      return true;
    case REQUEST_GETEVENT:
      GetEvent();
      return true;
    case REQUEST_MODIFYCONFIG:
      ModifyConfig();
      return true;
    case REQUEST_GETCONFIG:
      GetConfig();
      return true;
    case REQUEST_GETLOGCOUNT:
      GetLogCount();
      return true;
    case REQUEST_GETLOGRECORD:
      GetLogRecord();
      return true;
    case REQUEST_GETSERVERNAME:
      BeginReply(0);
      // Only the first 255 bytes go out: a name of 300 bytes loses its last 45, a shorter one is
      // sent whole. The description and the two addresses below are cut the same way.
      Reply().WriteString(Server().Settings().ServerName.substr(0, 255));
      EncodeFrame();
      return true;
    case REQUEST_GETSERVERDESC:
      BeginReply(0);
      Reply().WriteString(Server().Settings().ServerDescription.substr(0, 255));
      EncodeFrame();
      return true;
    case REQUEST_STARTSERVER:
      // The work comes before BeginReply, so a start that throws leaves no success reply begun.
      // The stop below keeps the same order.
      Server().StartMainServer();
      BeginReply(0);
      EncodeFrame();
      return true;
    case REQUEST_STOPSERVER:
      Server().StopMainServer();
      BeginReply(0);
      EncodeFrame();
      return true;
    case REQUEST_GETUPTIME:
      BeginReply(0);
      Reply().WriteValue<int64_t>(Server().GetUptime());
      EncodeFrame();
      return true;
    case REQUEST_GETMEMORYUSAGE:
      BeginReply(0);
      Reply().WriteValue<double>(Server().GetMemoryUsage());
      EncodeFrame();
      return true;
    case REQUEST_GETMAINPORT:
    case REQUEST_GETADMINPORT: {
      const bool main = Code == REQUEST_GETMAINPORT;
      // A listener on a free port answers the port it took.
      int32_t port = main ? Server().MainListenerPort() : Server().AdminListenerPort();
      // When the listener reports 0, the configured port is answered instead. With 5000 configured
      // and a listener reporting 0 the client gets 5000; with 0 configured and a listener on 50123
      // it gets 50123.
      if (port == 0)
        port = main ? Server().Settings().ServerMainPort : Server().Settings().ServerAdminPort;
      BeginReply(0);
      Reply().WriteValue<int32_t>(port);
      EncodeFrame();
      return true;
    }
    case REQUEST_GETMAINADDRESS:
      BeginReply(0);
      Reply().WriteString(Server().Settings().ServerMainAddress.substr(0, 255));
      EncodeFrame();
      return true;
    case REQUEST_GETADMINADDRESS:
      BeginReply(0);
      Reply().WriteString(Server().Settings().ServerAdminAddress.substr(0, 255));
      EncodeFrame();
      return true;
    case REQUEST_GETSESSIONS:
      BeginReply(0);
      Reply().WriteValue<int32_t>(Server().GetSessionCount());
      EncodeFrame();
      return true;
    case REQUEST_GETCONNECTEDSESSIONS:
      BeginReply(0);
      Reply().WriteValue<int32_t>(Server().GetConnectedSessionCount());
      EncodeFrame();
      return true;
    case REQUEST_GETSESSIONINFO:
      GetSessionInfo();
      return true;
    case REQUEST_DISCONNECTSESSION:
      // The flag chooses between the two session changes: false disconnects the session, true
      // removes it.
      ChangeSession(false);
      return true;
    case REQUEST_REMOVESESSION:
      ChangeSession(true);
      return true;
    case REQUEST_GETDATETIME:
      BeginReply(0);
      Reply().WriteValue<double>(Now());
      EncodeFrame();
      return true;
    case REQUEST_GETUTCDATETIME:
      BeginReply(0);
      Reply().WriteValue<double>(Server().GetUTCDateTime());
      EncodeFrame();
      return true;
    default:
      return false;
  }
}

// ---- Lists --------------------------------------------------------------------------------------

void TAdminThread::WriteList(const std::vector<std::string>& List) {
  // The count goes first, so the client knows how many strings follow; an empty list is a lone 0.
  // ReadList expects the same layout, but does not cut the strings to 255 bytes.
  Reply().WriteValue<int32_t>(static_cast<int32_t>(List.size()));
  for (const std::string& item : List) Reply().WriteString(item.substr(0, 255));
}

std::vector<std::string> TAdminThread::ReadList() {
  const int32_t count = Request().ReadValue<int32_t>();
  // Without this check a negative count would skip the loop and pass for an empty list, and
  // ModifyConfig would then store that empty list as the addresses.
  if (count < 0) Raise(STORE_UNCOMPRESS);
  // No space is reserved from the count, as it is only the client's claim: a count of two billion
  // with three strings behind it fails at the fourth read instead of asking for memory first.
  std::vector<std::string> list;
  // A count past the items runs into a missing parameter.
  for (int32_t i = 0; i < count; ++i) list.push_back(Request().ReadString());
  return list;
}

// ---- Users --------------------------------------------------------------------------------------

void TAdminThread::GetUserNames() {
  std::vector<std::string> names;
  // The names are collected before the reply is begun, so an exception from the configuration does
  // not interrupt a reply. The other list handlers do the same.
  Server().Configuration().GetUserNames(names);
  BeginReply(0);
  WriteList(names);
  EncodeFrame();
}

void TAdminThread::AddUser() {
  const std::string name = Request().ReadString();
  const std::string password = Request().ReadString();
  const std::string description = Request().ReadString();
  // Any byte other than 0 makes the user an administrator.
  const bool administrator = Request().ReadValue<uint8_t>() != 0;
  // An older client ends its request with the administrator byte, so reading a limit would run
  // past its parameters; the new user gets the default limit instead.
  const uint16_t limit = ClientVersion() >= kUserLimitVersion
                             ? Request().ReadValue<uint16_t>()
                             : kDefaultUserMaxConnections;
  // Checked apart from the call below, whose false return is always reported as a duplicate user.
  if (name.empty()) Raise(STORE_REMOTEINVUSER, {.User = name});
  if (!Server().Configuration().AddUser(name, password, limit, administrator, description)) {
    Raise(STORE_REMOTEDUPUSER, {.User = name});
  }
  BeginReply(0);
  EncodeFrame();
}

// The password, description and administrator flag are all handed over for replacement, so a
// client that changes one of them has to send the present values of the others as well.
void TAdminThread::ModifyUser() {
  const std::string name = Request().ReadString();
  const std::string password = Request().ReadString();
  const std::string description = Request().ReadString();
  const bool administrator = Request().ReadValue<uint8_t>() != 0;
  TConfiguration& configuration = Server().Configuration();
  uint16_t limit = 0;
  if (ClientVersion() >= kUserLimitVersion) {
    limit = Request().ReadValue<uint16_t>();
  } else {
    // An older client sends no limit: the user keeps its own.
    std::string oldPassword;
    std::string oldDescription;
    bool oldAdministrator = false;
    // Only the limit is wanted; the other three values are read because GetUser returns them
    // together. If the user is stored with a limit of 5 and an older client changes the
    // description, 5 is read here and passed back to ModifyUser.
    if (!configuration.GetUser(name, oldPassword, oldDescription, oldAdministrator, limit)) {
      Raise(STORE_REMOTENOUSER, {.User = name});
    }
  }
  // Still needed after the lookup above: newer clients skip that lookup, and for older ones the
  // user may have been deleted between the two calls.
  if (!configuration.ModifyUser(name, password, limit, administrator, description)) {
    Raise(STORE_REMOTENOUSER, {.User = name});
  }
  BeginReply(0);
  EncodeFrame();
}

void TAdminThread::DeleteUser() {
  const std::string name = Request().ReadString();
  if (!Server().Configuration().DeleteUser(name)) Raise(STORE_REMOTENOUSER, {.User = name});
  BeginReply(0);
  EncodeFrame();
}

void TAdminThread::GetUser() {
  const std::string name = Request().ReadString();
  std::string password;
  std::string description;
  bool administrator = false;
  uint16_t limit = 0;
  if (!Server().Configuration().GetUser(name, password, description, administrator, limit)) {
    Raise(STORE_REMOTENOUSER, {.User = name});
  }
  BeginReply(0);
  Reply().WriteString(password);
  Reply().WriteString(description);
  Reply().WriteValue<uint8_t>(administrator ? 1 : 0);
  // An older client gets the layout it knows, which ends with the administrator byte. The test
  // must match the ones in AddUser and ModifyUser, or a client would read and write different
  // records.
  if (ClientVersion() >= kUserLimitVersion) Reply().WriteValue<uint16_t>(limit);
  EncodeFrame();
}

// ---- Databases and procedures -------------------------------------------------------------------

void TAdminThread::GetDatabaseNames() {
  std::vector<std::string> names;
  // The list is asked for in the name of the logged-in user; DispatchRequest lets no request come
  // here while that name is empty.
  Server().Configuration().GetDatabaseNames(UserName(), false, names);
  BeginReply(0);
  WriteList(names);
  EncodeFrame();
}

void TAdminThread::GetProcedureNames() {
  std::vector<std::string> names;
  Server().Configuration().GetProcedureNames(UserName(), true, names);
  BeginReply(0);
  WriteList(names);
  EncodeFrame();
}

void TAdminThread::AddDatabase() {
  const std::string name = Request().ReadString();
  const std::string description = Request().ReadString();
  const std::string directory = Request().ReadString();
  // Refused before the configuration is asked, so a reserved name is reported as invalid even if
  // an entry of that name were to exist.
  if (ReservedDatabaseName(name)) Raise(STORE_REMOTEINVDB, {.Database = name});
  bool invalid = false;
  if (!Server().Configuration().AddDatabase(name, description, invalid, directory)) {
    // The configuration returns false for two reasons and sets invalid to tell them apart: set,
    // the database is reported as invalid; left false, the name is taken to be in use already.
    Raise(invalid ? STORE_REMOTEINVDB : STORE_REMOTEDUPDB, {.Database = name});
  }
  BeginReply(0);
  EncodeFrame();
}

void TAdminThread::ModifyDatabase() {
  const std::string name = Request().ReadString();
  const std::string description = Request().ReadString();
  const std::string directory = Request().ReadString();
  bool invalid = false;
  if (!Server().Configuration().ModifyDatabase(name, description, invalid, directory)) {
    // Here a failure with invalid left false means that there is no such database, where
    // AddDatabase reports a duplicate.
    Raise(invalid ? STORE_REMOTEINVDB : STORE_REMOTENODB, {.Database = name});
  }
  BeginReply(0);
  EncodeFrame();
}

void TAdminThread::DeleteDatabase() {
  const std::string name = Request().ReadString();
  if (!Server().Configuration().DeleteDatabase(name)) Raise(STORE_REMOTENODB, {.Database = name});
  BeginReply(0);
  EncodeFrame();
}

void TAdminThread::GetDatabase() {
  const std::string name = Request().ReadString();
  std::string description;
  std::string directory;
  // The lookup fills both strings, and they are written only after it has succeeded, description
  // first and directory second.
  if (!Server().Configuration().GetDatabase(name, description, directory)) {
    Raise(STORE_REMOTENODB, {.Database = name});
  }
  BeginReply(0);
  Reply().WriteString(description);
  Reply().WriteString(directory);
  EncodeFrame();
}

void TAdminThread::AddProcedure() {
  const std::string name = Request().ReadString();
  const std::string description = Request().ReadString();
  // An empty name raises 11299, and an addition that the configuration turns down raises 11301.
  // The handlers that need an existing procedure raise 11300 when it is not found.
  if (name.empty()) Raise(11299, {.Procedure = name});
  if (!Server().Configuration().AddProcedure(name, description)) {
    Raise(11301, {.Procedure = name});
  }
  BeginReply(0);
  EncodeFrame();
}

void TAdminThread::ModifyProcedure() {
  const std::string name = Request().ReadString();
  const std::string description = Request().ReadString();
  if (!Server().Configuration().ModifyProcedure(name, description)) {
    Raise(11300, {.Procedure = name});
  }
  BeginReply(0);
  EncodeFrame();
}

void TAdminThread::DeleteProcedure() {
  const std::string name = Request().ReadString();
  if (!Server().Configuration().DeleteProcedure(name)) Raise(11300, {.Procedure = name});
  BeginReply(0);
  EncodeFrame();
}

void TAdminThread::GetProcedure() {
  const std::string name = Request().ReadString();
  std::string description;
  if (!Server().Configuration().GetProcedure(name, description)) {
    Raise(11300, {.Procedure = name});
  }
  BeginReply(0);
  Reply().WriteString(description);
  EncodeFrame();
}

void TAdminThread::GetDatabaseUserNames() {
  const std::string name = Request().ReadString();
  std::vector<std::string> users;
  // A false return is reported as an unknown database, so it is kept apart from a true return with
  // no users, which goes out as a count of 0.
  if (!Server().Configuration().GetDatabaseUserNames(name, users)) {
    Raise(STORE_REMOTENODB, {.Database = name});
  }
  BeginReply(0);
  WriteList(users);
  EncodeFrame();
}

void TAdminThread::GetProcedureUserNames() {
  const std::string name = Request().ReadString();
  std::vector<std::string> users;
  if (!Server().Configuration().GetProcedureUserNames(name, users)) {
    Raise(11300, {.Procedure = name});
  }
  BeginReply(0);
  WriteList(users);
  EncodeFrame();
}

// Adds, modifies or deletes one user's rights to a database. The checks run in a fixed order,
// which decides the error a client sees: an empty user name on an add, then an unknown database,
// then the result of the change itself.
void TAdminThread::ChangeDatabaseUser(uint16_t Code) {
  const std::string database = Request().ReadString();
  const std::string user = Request().ReadString();
  // A delete request carries no rights, so reading them would run into a missing parameter. The 0
  // is a placeholder that the delete branch does not pass on.
  const int32_t rights = Code == REQUEST_DELETEDBUSER ? 0 : Request().ReadValue<int32_t>();
  TConfiguration& configuration = Server().Configuration();
  if (Code == REQUEST_ADDDBUSER && user.empty()) {
    Raise(STORE_REMOTEINVDBUSER, {.User = user, .Database = database});
  }
  std::string description;
  std::string directory;
  // Asked only to learn whether the database exists; the description and directory are not used.
  // With that settled, a false from the calls below can be reported as a problem with the user
  // rather than with the database.
  if (!configuration.GetDatabase(database, description, directory)) {
    Raise(STORE_REMOTENODB, {.Database = database});
  }
  bool done = false;
  if (Code == REQUEST_ADDDBUSER) {
    done = configuration.AddDatabaseUser(database, user, rights);
  } else if (Code == REQUEST_MODIFYDBUSER) {
    done = configuration.ModifyDatabaseUser(database, user, rights);
  } else {
    done = configuration.DeleteDatabaseUser(database, user);
  }
  if (!done) {
    // A failed add is reported as a user who is already there, a failed modify or delete as a user
    // who is not.
    Raise(Code == REQUEST_ADDDBUSER ? STORE_REMOTEDUPDBUSER : STORE_REMOTENODBUSER,
          {.User = user, .Database = database});
  }
  BeginReply(0);
  EncodeFrame();
}

// Follows the same steps as ChangeDatabaseUser, with errors of its own: 11302 for an empty user
// name on an add, 11300 for an unknown procedure, and 11304 or 11303 when the change fails. A
// change to the order of the checks in one of the two belongs in the other as well.
void TAdminThread::ChangeProcedureUser(uint16_t Code) {
  const std::string procedure = Request().ReadString();
  const std::string user = Request().ReadString();
  // As for databases, the delete request ends after the user name.
  const int32_t rights = Code == REQUEST_DELETEPROCUSER ? 0 : Request().ReadValue<int32_t>();
  TConfiguration& configuration = Server().Configuration();
  if (Code == REQUEST_ADDPROCUSER && user.empty()) {
    Raise(11302, {.User = user, .Procedure = procedure});
  }
  std::string description;
  if (!configuration.GetProcedure(procedure, description)) {
    Raise(11300, {.Procedure = procedure});
  }
  bool done = false;
  if (Code == REQUEST_ADDPROCUSER) {
    done = configuration.AddProcedureUser(procedure, user, rights);
  } else if (Code == REQUEST_MODIFYPROCUSER) {
    done = configuration.ModifyProcedureUser(procedure, user, rights);
  } else {
    done = configuration.DeleteProcedureUser(procedure, user);
  }
  if (!done) {
    // 11304 answers a failed add; 11303 answers a failed modify or delete, and GetProcedureUser
    // raises it too when the user has no entry.
    Raise(Code == REQUEST_ADDPROCUSER ? 11304 : 11303, {.User = user, .Procedure = procedure});
  }
  BeginReply(0);
  EncodeFrame();
}

void TAdminThread::GetDatabaseUser() {
  const std::string database = Request().ReadString();
  const std::string user = Request().ReadString();
  TConfiguration& configuration = Server().Configuration();
  std::string description;
  std::string directory;
  // The database is looked up first so that a wrong database name is not reported as a missing
  // user; the values it returns are dropped.
  if (!configuration.GetDatabase(database, description, directory)) {
    Raise(STORE_REMOTENODB, {.Database = database});
  }
  int32_t rights = 0;
  if (!configuration.GetDatabaseUser(database, user, rights)) {
    Raise(STORE_REMOTENODBUSER, {.User = user, .Database = database});
  }
  BeginReply(0);
  Reply().WriteValue<int32_t>(rights);
  EncodeFrame();
}

void TAdminThread::GetProcedureUser() {
  const std::string procedure = Request().ReadString();
  const std::string user = Request().ReadString();
  TConfiguration& configuration = Server().Configuration();
  std::string description;
  // Serves only to tell an unknown procedure (11300) from an unknown user of a known one (11303
  // below).
  if (!configuration.GetProcedure(procedure, description)) {
    Raise(11300, {.Procedure = procedure});
  }
  int32_t rights = 0;
  if (!configuration.GetProcedureUser(procedure, user, rights)) {
    Raise(11303, {.User = user, .Procedure = procedure});
  }
  BeginReply(0);
  Reply().WriteValue<int32_t>(rights);
  EncodeFrame();
}

// ---- Events -------------------------------------------------------------------------------------

void TAdminThread::ReadEventBlock(TEventSchedule& Schedule) {
  // The fields come in the order in which GetEvent writes them, and with the same widths; a field
  // added or moved here has to be added or moved there too.
  Schedule.Description = Request().ReadString();
  Schedule.RunKind = Request().ReadValue<uint8_t>();
  Schedule.StartDate = Request().ReadValue<double>();
  Schedule.EndDate = Request().ReadValue<double>();
  Schedule.StartTime = Request().ReadValue<double>();
  Schedule.EndTime = Request().ReadValue<double>();
  Schedule.Interval = Request().ReadValue<uint16_t>();
  // The day flags travel as one block that must fill the array exactly. Any other length means
  // that the request does not fit this layout, and it is refused before the configuration is
  // touched. The months below are checked alike.
  if (Request().ReadParam(Schedule.WeekDays.data(), int32_t(Schedule.WeekDays.size())) !=
      int32_t(Schedule.WeekDays.size())) {
    Raise(STORE_UNCOMPRESS);
  }
  Schedule.MonthDay = Request().ReadValue<uint8_t>();
  Schedule.Weekday = Request().ReadValue<uint8_t>();
  if (Request().ReadParam(Schedule.Months.data(), int32_t(Schedule.Months.size())) !=
      int32_t(Schedule.Months.size())) {
    Raise(STORE_UNCOMPRESS);
  }
}

void TAdminThread::GetEventNames() {
  std::vector<std::string> names;
  Server().Configuration().GetEventNames(names);
  BeginReply(0);
  WriteList(names);
  EncodeFrame();
}

void TAdminThread::AddOrModifyEvent(bool Add) {
  const std::string name = Request().ReadString();
  TEventSchedule schedule;
  // The whole schedule is read before the name is checked, so a malformed block is reported ahead
  // of an empty or unknown name.
  ReadEventBlock(schedule);
  TConfiguration& configuration = Server().Configuration();
  if (Add) {
    // Only an add tests for the empty name (11305). A false from the configuration then means
    // 11307 for an add and 11306 for a modify.
    if (name.empty()) Raise(11305, {.Event = name});
    if (!configuration.AddEvent(name, schedule)) Raise(11307, {.Event = name});
  } else if (!configuration.ModifyEvent(name, schedule)) {
    Raise(11306, {.Event = name});
  }
  BeginReply(0);
  EncodeFrame();
}

void TAdminThread::DeleteEvent() {
  const std::string name = Request().ReadString();
  if (!Server().Configuration().DeleteEvent(name)) Raise(11306, {.Event = name});
  BeginReply(0);
  EncodeFrame();
}

void TAdminThread::GetEvent() {
  const std::string name = Request().ReadString();
  TConfigEvent event;
  if (!Server().Configuration().GetEvent(name, event)) Raise(11306, {.Event = name});
  // Refers into the local event, which outlives every write below.
  const TEventSchedule& schedule = event.Schedule;
  BeginReply(0);
  Reply().WriteString(schedule.Description);
  Reply().WriteValue<uint8_t>(schedule.RunKind);
  Reply().WriteValue<double>(schedule.StartDate);
  Reply().WriteValue<double>(schedule.EndDate);
  Reply().WriteValue<double>(schedule.StartTime);
  Reply().WriteValue<double>(schedule.EndTime);
  Reply().WriteValue<uint16_t>(schedule.Interval);
  Reply().WriteParam(schedule.WeekDays.data(), int32_t(schedule.WeekDays.size()));
  Reply().WriteValue<uint8_t>(schedule.MonthDay);
  Reply().WriteValue<uint8_t>(schedule.Weekday);
  Reply().WriteParam(schedule.Months.data(), int32_t(schedule.Months.size()));
  // The last run belongs to the event and not to its schedule, so it closes the reply with no
  // counterpart in ReadEventBlock: adding or modifying an event does not send one.
  Reply().WriteValue<double>(event.LastRun);
  EncodeFrame();
}

// ---- Settings, log and sessions -----------------------------------------------------------------

void TAdminThread::ModifyConfig() {
  // What the settings block does not carry stays as it is.
  TConfigSettings settings = Server().Configuration().GetConfig();
  // The reads fill a local copy, so a request that breaks off halfway raises before SetConfig and
  // leaves the configuration as it was. Their order has to match the writes in GetConfig.
  settings.DenyLogins = Request().ReadValue<uint8_t>() != 0;
  settings.MaxConnections = Request().ReadValue<uint16_t>();
  settings.ConnectionTimeout = Request().ReadValue<uint16_t>();
  settings.DeadSessionInterval = Request().ReadValue<uint16_t>();
  settings.DeadSessionExpiry = Request().ReadValue<uint16_t>();
  settings.MaxDeadSessions = Request().ReadValue<uint16_t>();
  settings.TempDirectory = Request().ReadString();
  settings.AllowedAddresses = ReadList();
  settings.BlockedAddresses = ReadList();
  // Raises a short timeout to the minimum instead of refusing it: 0 and 10 both become 60, while
  // 60 and 300 stay. The client is not told, and sees the value used when it asks for the
  // configuration again.
  settings.ConnectionTimeout = std::max(settings.ConnectionTimeout, kMinConnectionTimeout);
  // A save that fails raises after the change is made: the sweep follows the new interval.
  try {
    Server().Configuration().SetConfig(settings);
  } catch (...) {
    Server().ResetDeadSessionTimer();
    // Passes the same exception on; swallowing it would let the success reply below go out for
    // settings that were not saved.
    throw;
  }
  Server().ResetDeadSessionTimer();
  BeginReply(0);
  EncodeFrame();
}

void TAdminThread::GetConfig() {
  // One copy serves the whole reply, so the fields come from a single call even if another
  // administrator changes the settings meanwhile.
  const TConfigSettings settings = Server().Configuration().GetConfig();
  BeginReply(0);
  Reply().WriteValue<uint8_t>(settings.DenyLogins ? 1 : 0);
  Reply().WriteValue<uint16_t>(settings.MaxConnections);
  Reply().WriteValue<uint16_t>(settings.ConnectionTimeout);
  Reply().WriteValue<uint16_t>(settings.DeadSessionInterval);
  Reply().WriteValue<uint16_t>(settings.DeadSessionExpiry);
  Reply().WriteValue<uint16_t>(settings.MaxDeadSessions);
  Reply().WriteString(settings.TempDirectory);
  WriteList(settings.AllowedAddresses);
  WriteList(settings.BlockedAddresses);
  EncodeFrame();
}

void TAdminThread::GetLogCount() {
  const int32_t count = Server().GetLogCount();
  BeginReply(0);
  Reply().WriteValue<int32_t>(count);
  EncodeFrame();
}

void TAdminThread::GetLogRecord() {
  const int32_t number = Request().ReadValue<int32_t>();
  const TServerLogRecord record = Server().GetLogRecord(number);
  BeginReply(0);
  // The record goes out as one parameter holding its raw bytes, not field by field.
  Reply().WriteParam(record.data(), static_cast<int32_t>(record.size()));
  EncodeFrame();
}

void TAdminThread::GetSessionInfo() {
  const int32_t number = Request().ReadValue<int32_t>();
  TSessionInfo info;
  // A number without a session is no error here: the reply is then a single 0 byte, so the client
  // must test that byte before it reads on. The request takes a number, but the reply gives the
  // handle, which is what ChangeSession expects.
  const bool found = Server().GetSessionInfo(number, info);
  BeginReply(0);
  Reply().WriteValue<uint8_t>(found ? 1 : 0);
  if (found) {
    Reply().WriteValue<int32_t>(info.Handle);
    Reply().WriteValue<double>(info.Created);
    Reply().WriteValue<double>(info.LastActivity);
    Reply().WriteString(info.UserName);
    Reply().WriteString(info.ConnectAddress);
    Reply().WriteValue<uint8_t>(info.IsEncrypted ? 1 : 0);
    Reply().WriteString(info.LastConnectAddress);
  }
  EncodeFrame();
}

void TAdminThread::ChangeSession(bool Remove) {
  const int32_t handle = Request().ReadValue<int32_t>();
  bool found = false;
  {
    // Held from the lookup to the end of the change, so that no other thread using this lock can
    // drop the session while the pointer is in use. It is released before the reply is built.
    std::lock_guard<std::recursive_mutex> guard(Server().SessionLock());
    TServerSession* session = Server().FindSession(handle);
    if (session != nullptr) {
      // Takes the result of the server's call, so a 0 in the reply means either an unknown handle
      // or a session for which the call returned false.
      found = Remove ? Server().RemoveSession(session, this)
                     : Server().DisconnectSession(session, this);
    }
  }
  BeginReply(0);
  Reply().WriteValue<uint8_t>(found ? 1 : 0);
  EncodeFrame();
}

}  // namespace tablestore
