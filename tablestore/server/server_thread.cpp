/*
 * Serves one client connection of the main port, from the first request to the release of its
 * session. Each request passes gates in a fixed order: ping, connect and reconnect need no
 * session, a login needs a session, and everything else needs a session with a user name before a
 * handler runs. Handlers reach engine objects through handles kept by the session, and the engine
 * calls back here for database paths and rights. Changes to the server's sessions at connect,
 * login and connection end are made under its session lock. Disk watches nest around long writes
 * and share three counters of the thread, so a refusal is raised once and undone when the
 * outermost watch ends.
 */
#include "tablestore/server/server_thread.h"

#include <utility>
#include <vector>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/native_path.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/database_rights.h"
#include "tablestore/server/data_server.h"
#include "tablestore/server/server_requests.h"
#include "tablestore/server/server_session.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/lib/safe_object.h"
#include "tablestore/storage/lib/string_utils.h"
#include "tablestore/storage/request_codes.h"
#include "tablestore/storage/store_engine_error.h"

namespace tablestore {

namespace {

// The most that a request of a kind whose parameters are all handles, fixed-width numbers, flags
// and texts of at most 255 characters holds once inflated: far more than any of them needs.
constexpr int32_t kBoundedRequestPayload = 64 * 1024;

// The requests of those kinds. A PREPARE carries an SQL text of at most kMaxStatementText
// characters besides them. The others carry records, keys, BLOB data, table definitions,
// expression trees, statement parameters, lists of tables or field descriptors, and keep the limit
// of every frame.
constexpr uint16_t kBoundedRequests[] = {REQUEST_CONNECTPARAMS,
                                         REQUEST_RECONNECT,
                                         REQUEST_LOGIN,
                                         REQUEST_LOGOUT,
                                         REQUEST_SESSIONPARAMS,
                                         REQUEST_GETTABLENAMES,
                                         REQUEST_OPENDATADIR,
                                         REQUEST_CLOSEDATADIR,
                                         REQUEST_ADDPASSWORD,
                                         REQUEST_DELPASSWORD,
                                         REQUEST_DELALLPASSWORDS,
                                         REQUEST_COMMITTRANS,
                                         REQUEST_ROLLBACKTRANS,
                                         REQUEST_BACKUPINFO,
                                         REQUEST_CREATECURSOR,
                                         REQUEST_OPENCURSOR,
                                         REQUEST_CLOSECURSOR,
                                         REQUEST_FREECURSOR,
                                         REQUEST_SETINDEXNAME,
                                         REQUEST_SETTOBEGIN,
                                         REQUEST_SETTOEND,
                                         REQUEST_SETTORECNO,
                                         REQUEST_SETTOCURSOR,
                                         REQUEST_GETCURRECORD,
                                         REQUEST_CLONECURRECORD,
                                         REQUEST_GETNEXTRECORD,
                                         REQUEST_GETPRIORRECORD,
                                         REQUEST_CANCELRECORD,
                                         REQUEST_FLUSHBUFFERS,
                                         REQUEST_FLUSHOSBUFFERS,
                                         REQUEST_REFRESH,
                                         REQUEST_RESETRANGE,
                                         REQUEST_LOCKTABLE,
                                         REQUEST_UNLOCKTABLE,
                                         REQUEST_UNLOCKRECORD,
                                         REQUEST_LOCKSEMAPHORE,
                                         REQUEST_UNLOCKSEMAPHORE,
                                         REQUEST_GETDATAHEADER,
                                         REQUEST_TABLEEXISTS,
                                         REQUEST_TABLESIZE,
                                         REQUEST_REPAIRTABLE,
                                         REQUEST_UPGRADETABLE,
                                         REQUEST_EMPTYTABLE,
                                         REQUEST_DELETETABLE,
                                         REQUEST_RENAMETABLE,
                                         REQUEST_OPTIMIZETABLE,
                                         REQUEST_COPYTABLE,
                                         REQUEST_SAVETOSTREAM,
                                         REQUEST_DELETEINDEX,
                                         REQUEST_DELETEALLINDEXES,
                                         REQUEST_OPENBLOB,
                                         REQUEST_FREEBLOB,
                                         REQUEST_FREEALLBLOBS,
                                         REQUEST_GETBLOB,
                                         REQUEST_TRUNCATEBLOB,
                                         REQUEST_GETBLOBSIZE,
                                         REQUEST_TEXTINDEXPARAMS,
                                         REQUEST_DROPFILTER,
                                         REQUEST_ACTIVATEFILTER,
                                         REQUEST_DEACTIVATEFILTER,
                                         REQUEST_GETFILTEROPTIMIZELEVEL,
                                         REQUEST_CREATESTMT,
                                         REQUEST_FREESTMT,
                                         REQUEST_SAVERESULT,
                                         REQUEST_GETDBNAMES,
                                         REQUEST_GETPROCNAMES,
                                         REQUEST_GETDBUSER,
                                         REQUEST_GETSERVERNAME,
                                         REQUEST_GETSERVERDESC,
                                         REQUEST_GETDATETIME,
                                         REQUEST_GETUTCDATETIME,
                                         kChangePasswordRequest};

// Searches the bounded list first, so REQUEST_LOGIN gets 64 * 1024 = 65536 bytes, while a PREPARE
// gets that on top of its longest text. A code found in neither place falls through to the frame
// limit, so a new request kind has the high limit until it is added to the list.
int32_t MainRequestPayloadLimit(uint16_t Code) {
  for (const uint16_t bounded : kBoundedRequests) {
    if (bounded == Code) return kBoundedRequestPayload;
  }
  if (Code == REQUEST_PREPARESTMT) return kMaxStatementText + kBoundedRequestPayload;
  return kMaxFrameSize;
}

}  // namespace

// The cast is unchecked: it relies on every session attached to this kind of thread being a
// TServerSession. A null session stays null, so callers that can run without one must test the
// result.
TServerSession* TServerThread::ServerSession() const {
  return static_cast<TServerSession*>(Session());
}

// Needs an attached session, since the pointer is used untested. The session keeps handles
// unsigned while requests carry them signed; the cast keeps the bits, so handle 3000000000 travels
// as -1294967296 and HandedOutObject turns it back into 3000000000.
int32_t TServerThread::HandOut(TSafeObject& Object) {
  return static_cast<int32_t>(ServerSession()->AddHandle(Object));
}

// No session and no such handle both come back as null. HandleObject turns that null, like an
// object of another type, into its one exception, so a request cannot tell these cases apart.
TSafeObject* TServerThread::HandedOutObject(int32_t Handle) {
  TServerSession* session = ServerSession();
  return session != nullptr ? session->FindHandle(static_cast<uint32_t>(Handle)) : nullptr;
}

// The base class ends its part first, then the session is parted from the thread under the session
// lock, so that no reconnect under the same lock sees it half released. A connection that never
// got a session, or has none any more, stops after the log entry.
void TServerThread::EndConnection() {
  TBaseThread::EndConnection();
  Log(kLogInformation, kLogConnectionClosed, "Connection closed", "", -1, 0);
  std::lock_guard<std::recursive_mutex> guard(Server().SessionLock());
  TServerSession* session = ServerSession();
  if (session == nullptr) return;
  // The action is taken while the session is certainly still there, and the user connection is
  // given back before the session leaves this thread. After RemoveSession the pointer must not be
  // used again.
  const TSessionAction action = session->TakeAction();
  ReleaseUserConnection();
  if (action == TSessionAction::Remove) {
    Server().RemoveSession(session, this);
  } else {
    // Any action other than Remove only detaches the session: the server keeps it, and a later
    // RECONNECT can attach it to another connection.
    Server().DisconnectSession(session, this);
  }
}

// Starts from the base limits and replaces only the payload rule, so whatever else the base class
// sets stays in force. The rule is a function of the request code, which lets the limit differ
// from one request to the next.
TInflateLimits TServerThread::InflateLimits() {
  TInflateLimits limits = TBaseThread::InflateLimits();
  limits.PayloadLimit = MainRequestPayloadLimit;
  return limits;
}

// Adds a log entry beside the error and changes nothing about the error itself. Exceptions of
// other types give a null cast and are ignored, as are engine errors other than the two lock
// refusals.
void TServerThread::LogErrorCause(const std::exception& Error) {
  const auto* error = dynamic_cast<const EStoreEngineError*>(&Error);
  if (error == nullptr ||
      (error->ErrorCode() != STORE_WRITELOCK && error->ErrorCode() != STORE_TRANSLOCK)) {
    return;
  }
  const std::string table =
      ExtractFileBaseName(error->TableName(), DataEngine()->Settings.TableDataExtension);
  TSessionInfo holder;
  // Without a dead holder there is nothing to explain: the lock belongs to a session that is still
  // working, and no warning is written.
  if (!Server().FindDeadLockHolder(error->DatabaseName(), table, holder)) return;
  const uint16_t expiry = Server().Configuration().DeadSessionExpiry();
  // The session is named by what the operator knows it by, never by its handle: the handle is
  // what a RECONNECT needs to take the session over.
  std::string text = "Lock refused, held by the dead session of user " + holder.UserName +
                     " last connected from " + holder.LastConnectAddress + ", last active " +
                     FormatDateTime("yyyy-mm-dd hh:nn:ss", holder.LastActivity);
  // An expiry of 0 means that dead sessions are not removed by time. With 300 the text ends in ",
  // removed 300 seconds after its last activity", counted from the activity time just printed, not
  // from now.
  text += expiry == 0 ? ", kept until its client reconnects or the administrator removes it"
                      : ", removed " + std::to_string(expiry) + " seconds after its last activity";
  LogRepeatable(kLogWarning, kLogRequestFailed, text, Session()->UserName(),
                "Lock refused, held by a dead session");
}

// Null is tested before IsValid, which then also rejects a session object that is no longer live.
// On false the reply has already been made, so the caller just returns.
bool TServerThread::CheckSession() {
  if (Session() != nullptr && TSafeObject::IsValid(Session())) return true;
  SendInvalidRequestReply();
  return false;
}

// An empty user name is the mark of a session that has not logged in; HandleLogin sets the name
// only after all its checks. Call this after CheckSession, because the session is used here
// without a test for null.
bool TServerThread::CheckLoggedIn() {
  if (!Session()->UserName().empty()) return true;
  SendInvalidRequestReply();
  return false;
}

// The order of the gates matters: CheckLoggedIn relies on the session that CheckSession has
// proved, and the handlers rely on both. Codes handled here never reach the handlers installed on
// the server.
void TServerThread::DispatchRequest(uint16_t Code) {
  switch (Code) {
    case kPingRequest:
      return;
    case REQUEST_RECONNECT:
    case REQUEST_CONNECTPARAMS: {
      // Starts as false so that a handler which ends by an error, without returning a value,
      // counts as not accepted and the connection closes after the reply.
      bool accepted = false;
      RunHandler([&] {
        accepted = Code == REQUEST_RECONNECT ? HandleReconnect() : HandleConnectParams();
      });
      if (!accepted) SetCloseAfterReply();
      return;
    }
    default:
      break;
  }
  if (!CheckSession()) return;
  if (Code == REQUEST_LOGIN) {
    RunHandler([&] { HandleLogin(); });
    return;
  }
  if (!CheckLoggedIn()) return;
  switch (Code) {
    case REQUEST_LOGOUT:
      RunHandler([&] { HandleLogout(); });
      return;
    case kChangePasswordRequest:
      RunHandler([&] { HandleChangePassword(); });
      return;
    case REQUEST_OPENDATADIR:
    case REQUEST_CREATECURSOR:
    case REQUEST_ADDEXPRFILTER:
    case REQUEST_ADDCALLBACKFILTER:
    case REQUEST_CREATESTMT:
    case REQUEST_PREPARESTMT:
      // Requests that hand out an object (a PREPARE its statement's result): refused before
      // anything is made when the session holds the most it may.
      if (!ServerSession()->HasHandleRoom()) {
        RunHandler([] {
          DataEngine()->RaiseError(
              STORE_REMOTEUNKNOWN,
              {.Message = "The session holds the most databases, cursors, statements and "
                          "filters it may (" +
                          std::to_string(kMaxSessionObjects) + "): free some first"});
        });
        return;
      }
      break;
    default:
      break;
  }
  // Codes without an installed handler, unknown numbers included, are answered as invalid requests
  // and the connection stays open.
  if (const TRequestHandler* handler = Server().FindRequestHandler(Code)) {
    RunHandler([&] { (*handler)(*this); });
  } else {
    SendInvalidRequestReply();
  }
}

bool TServerThread::HandleConnectParams() {
  // A connection has one session: a second one would leave the first attached and counted.
  if (Session() != nullptr) {
    SendInvalidRequestReply();
    // True here means that the connection is kept, not that the request succeeded: the client
    // hears of an invalid request and goes on with the session it has.
    return true;
  }
  ReadConnectParams();
  if (!SupportedClientVersion()) {
    return RefuseConnection(STORE_REMOTEVERSION, kLogConnectionRefused,
                            "Connection rejected, incorrect client version");
  }
  if (Server().Settings().ServerEncryptedOnly && !IsEncrypted()) {
    return RefuseConnection(STORE_REMOTEENCRYPTREQ, kLogConnectionRefused,
                            "Connection rejected, encrypted connection required");
  }
  {
    // The limit is checked and the session added in one step. A session that has not logged in
    // does not count: the limit is checked again at its LOGIN.
    std::lock_guard<std::recursive_mutex> guard(Server().SessionLock());
    // Holding the lock from this test to AddSession keeps two connections from both passing on the
    // last free place. The early returns release it through the guard.
    if (!Server().CanAcceptConnection()) {
      return RefuseConnection(STORE_REMOTEMAXCONNECT, kLogConnectionRefused,
                              "Connection rejected, max connections reached");
    }
    if (!Server().Configuration().IsAddressAllowed(ClientAddress())) {
      return RefuseConnection(STORE_REMOTEADDRESSBLOCK, kLogAddressBlocked,
                              "Connection rejected, address is blocked");
    }
    Server().AddSession(*this);
  }
  return AcceptConnection("Connection accepted");
}

bool TServerThread::HandleReconnect() {
  if (Session() != nullptr) {
    SendInvalidRequestReply();
    return true;
  }
  const int32_t handle = ReadReconnectParams();
  if (Server().Settings().ServerEncryptedOnly && !IsEncrypted()) {
    return RefuseConnection(STORE_REMOTEENCRYPTREQ, kLogConnectionRefused,
                            "Re-connection rejected, encrypted connection required", "", handle);
  }
  // A blocked address is refused before it waits a turn, as on the administration port.
  if (!Server().Configuration().IsAddressAllowed(ClientAddress())) {
    return RefuseConnection(STORE_REMOTEADDRESSBLOCK, kLogAddressBlocked,
                            "Re-connection rejected, address is blocked", "", handle);
  }
  return TakeOverSession(
      Server().SessionLock(), handle,
      [&] {
        // Runs under the session lock handed to TakeOverSession. The limit is tested again on
        // every attempt, and Refused tells the caller that the refusal has been dealt with here.
        if (!Server().CanAcceptConnection()) {
          RefuseConnection(STORE_REMOTEMAXCONNECT, kLogConnectionRefused,
                           "Re-connection rejected, max connections reached", "", handle);
          return TTakeOver::Refused;
        }
        // Set by ReconnectSession when the session exists but cannot be taken yet, and looked at
        // only after a failed attempt. Only a handle that is neither taken nor busy is examined as
        // a possible guess.
        bool busy = false;
        if (Server().ReconnectSession(*this, handle, busy)) return TTakeOver::Taken;
        if (busy) return TTakeOver::Busy;
        return Server().GuessedSessionHandle(handle, ClientIdentity()) ? TTakeOver::Guessed
                                                                       : TTakeOver::NotFound;
      },
      "Re-connection rejected, session not found", "Re-connection accepted");
}

// The checks run from the turn to wait for, through the general ban on logins and the password, to
// the connection limit. Each failure returns before the session's name is changed, so a first
// login that fails leaves the session not logged in, and a failed second one leaves the earlier
// user in place.
void TServerThread::HandleLogin() {
  std::string user;
  std::string password;
  ReadLoginBlock(user, password);
  const TLoginTurn turn = AwaitLoginTurn(user);
  if (!turn.Go()) return;
  TConfiguration& configuration = Server().Configuration();
  // Tested before the password, so while logins are denied the answer is the same for right and
  // wrong passwords, and the attempt is not passed to CountLogin.
  if (configuration.DenyLogins()) {
    Log(kLogWarning, kLogLoginDenied, "Login denied", user);
    SendContextReply(STORE_REMOTENOLOGIN, {.User = user});
    return;
  }
  const bool correct = configuration.CheckPassword(user, password);
  // Both outcomes are counted, before the branch on a wrong password, so no return can skip the
  // count.
  CountLogin(correct, user);
  if (!correct) {
    LogRepeatable(kLogWarning, kLogInvalidLogin, "Invalid login", user, "Invalid login");
    SendContextReply(STORE_REMOTEINVLOGIN, {.User = user});
    return;
  }
  TServerSession* session = ServerSession();
  {
    // The limit is checked and the session counted in one step: a session counts towards
    // MaxConnections from its login on (one logged in already is counted already).
    std::lock_guard<std::recursive_mutex> guard(Server().SessionLock());
    // The name test exempts a second LOGIN: with a limit of 10 and 10 users logged in, one of
    // those ten may log in again, while an eleventh session is refused.
    if (session->UserName().empty() && !Server().CanAcceptConnection()) {
      Log(kLogWarning, kLogConnectionRefused, "Connection rejected, max connections reached", user);
      SendContextReply(STORE_REMOTEMAXCONNECT, {.User = user});
      return;
    }
    // A second LOGIN of another user gives the first user's connection back.
    if (!CountLoginConnection(user)) return;
    // From here CheckLoggedIn lets the session's requests through. The engine session's name joins
    // user and handle, as in "ann_7" for handle 7, so two logins of the same user stay distinct.
    session->SetUserName(user);
    session->DataSession().SetSessionName(user + "_" + std::to_string(session->SessionHandle()));
  }
  session->DoLogin();
  Log(kLogInformation, kLogLogin, "Login", user);
  BeginReply(0);
  EncodeFrame();
}

// The entry is logged while the session still has its user name, and the counted connection is
// given back before the session is removed.
void TServerThread::HandleLogout() {
  TServerSession* session = ServerSession();
  Log(kLogInformation, kLogLogout, "Logout", session->UserName());
  ReleaseUserConnection();
  Server().RemoveSession(session, this);
}

// The name sent must be that of the logged-in user; the test stands first, so SetUserPassword is
// not called for anyone else. A wrong name and a failed change raise the same error.
void TServerThread::HandleChangePassword() {
  const std::string user = Request().ReadString();
  const std::string password = Request().ReadString();
  if (AnsiCompareText(user, Session()->UserName()) != 0 ||
      !Server().Configuration().SetUserPassword(user, password)) {
    DataEngine()->RaiseError(STORE_REMOTENOUSER, {.User = user});
  }
  BeginReply(0);
  EncodeFrame();
}

// ---- Hooks of the engine session ----------------------------------------------------------------

void TServerThread::DatabasePathCallback(const std::string& DatabaseName, std::string& Directory) {
  // Tested before the configuration, so a configured database of this name is never looked up.
  // DatabaseRightsCallback makes the same test and must stay in step, or a path and its rights
  // would come from different databases.
  if (AnsiCompareText(DatabaseName, "Memory") == 0) {
    // The in-memory database of this login: its user's, from this client process.
    Directory = ServerSession()->MemoryFolder();
    return;
  }
  if (!Server().Configuration().GetDatabasePath(Session()->UserName(), DatabaseName, Directory)) {
    DataEngine()->RaiseError(STORE_REMOTENODB, {.Database = DatabaseName});
  }
}

void TServerThread::DatabaseRightsCallback(const std::string& DatabaseName, int32_t& Rights) {
  if (AnsiCompareText(DatabaseName, "Memory") == 0) {
    Rights = TConfiguration::AllRights();
    return;
  }
  Rights = Server().Configuration().GetDatabaseRights(Session()->UserName(), DatabaseName);
}

void TServerThread::RightCheckCallback(TDataDirectory& Database, int32_t Right) {
  // Numbers outside the range are let through before RightBit is formed from them;
  // CheckDatabaseRight itself has no such test.
  if (Right < RightRead || Right > RightRestore) return;
  CheckDatabaseRight(Right, Database);
}

void TServerThread::CheckDatabaseRight(int32_t Right, TDataDirectory& Database) {
  // The rights are a bit mask read from the open database: with only the read bit set, a check for
  // RightUpdate gives 0 and raises the error.
  if ((Database.UserRights() & RightBit(Right)) != 0) return;
  DataEngine()->RaiseError(STORE_REMOTENOTAUTH,
                           {.User = Session()->UserName(), .Database = Database.GetDatabaseName()});
}

void TServerThread::CheckWriteRight(TDataDirectory& Database) {
  // Any one of the record-changing rights is enough. When none is held, the update right is
  // missing too, so this call is sure to raise and serves to produce the usual error.
  if (!MayChangeRecords(Database.UserRights())) CheckDatabaseRight(RightUpdate, Database);
}

// ---- Disk of canned results and exports ---------------------------------------------------------

void TServerThread::CheckDiskUse() {
  TServerSession* session = ServerSession();
  if (diskWatches_ == 0 || diskRefused_ || session == nullptr) return;
  const std::string refusal = Server().DiskAllowance().Check(session, session->UserName());
  if (refusal.empty()) return;
  // Set before the raise, since nothing after it runs. The flag silences later checks and tells
  // the outermost watch to undo the work.
  diskRefused_ = true;
  DataEngine()->RaiseError(STORE_REMOTEUNKNOWN, {.Message = refusal});
}

void TServerThread::PollDiskUse() {
  // The watch count is tested first, so units are counted only under a watch. Calls 1 to 63 return
  // at once, call 64 checks, and the next check comes at 128.
  if (diskWatches_ == 0 || ++diskPolls_ % kDiskPollUnits != 0) return;
  CheckDiskUse();
}

TDiskWatch::TDiskWatch(TServerThread& Thread, const std::string& ExportFile,
                       std::function<void()> Undo)
    : thread_(Thread), undo_(std::move(Undo)) {
  // Only the outermost watch, which finds the count at 0, resets the shared state. A nested one
  // raises it from 1 to 2 and leaves the flag alone, so a refusal already made is not forgotten.
  if (thread_.diskWatches_++ == 0) {
    thread_.diskRefused_ = false;
    thread_.diskPolls_ = 0;
  }
  TServerSession* session = thread_.ServerSession();
  if (session == nullptr || ExportFile.empty()) return;
  // An export into "Memory" lies in the private folder, counted with it already. The private
  // folder's name ends with its delimiter, so a folder beside it whose name begins with the same
  // text does not pass for it.
  const std::string file = NativeFileName(ExportFile);
  const std::string folder = NativeFileName(session->PrivateFolder());
  // Both names were put into native form first, so they compare alike. A file name shorter than
  // the folder's also differs and is counted as an export.
  if (file.compare(0, folder.size(), folder) != 0) {
    thread_.Server().DiskAllowance().SetExport(session, ExportFile);
  }
}

TDiskWatch::~TDiskWatch() {
  if (TServerSession* session = thread_.ServerSession()) {
    thread_.Server().DiskAllowance().SetExport(session, "");
  }
  // An inner watch stops here, and its own undo is not run; the refusal is left for the outermost
  // one to handle.
  if (--thread_.diskWatches_ > 0) return;
  // The exchange stands first so that the flag is cleared even when there is no undo to run.
  // Without a refusal the work is kept.
  if (std::exchange(thread_.diskRefused_, false) && undo_) {
    // Destructors do not let exceptions out, and this one often runs while the refusal is already
    // passing up the stack: an exception escaping from the undo would end the whole process.
    try {
      undo_();
    } catch (...) {
      // The refusal is what the client hears; what could not be undone goes with the session.
    }
  }
}

}  // namespace tablestore
