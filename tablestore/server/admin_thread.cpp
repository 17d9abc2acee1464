// The administration port's connection requests: connect, reconnect, log in, log out.
#include "tablestore/server/admin_thread.h"

#include <vector>

#include "platform/rtl/ansi_text.h"
#include "tablestore/server/data_server.h"
#include "tablestore/server/server_session.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/lib/safe_object.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore {

// Takes an administration connection from connecting through login to its end. DispatchRequest is
// the gate: connect and reconnect come first, other requests need a session, and all of those but
// login also need a user name. HandleConnectParams or HandleReconnect provides the session,
// HandleLogin names its user, and HandleLogout or EndConnection gives it up. AdminSessionLock
// guards the naming, the takeover and the ending. The unchecked cast here relies on this thread
// holding only admin sessions; null stays null.
TAdminSession* TAdminThread::AdminSession() const {
  return static_cast<TAdminSession*>(Session());
}

// Needs a session, since the pointer is not tested. An empty name marks a session that has not
// logged in.
const std::string& TAdminThread::UserName() const {
  return Session()->UserName();
}

void TAdminThread::EndConnection() {
  TBaseThread::EndConnection();
  Log(kLogInformation, kLogConnectionClosed, "Admin connection closed", "", -1, 0);
  // Reconnecting uses the same lock, so no other thread can take the session over between reading
  // it here and dropping it.
  std::lock_guard<std::recursive_mutex> guard(Server().AdminSessionLock());
  TAdminSession* session = AdminSession();
  if (session == nullptr) return;
  const TSessionAction action = session->TakeAction();
  ReleaseUserConnection();
  if (action == TSessionAction::Remove) {
    Server().RemoveAdminSession(session, this);
  } else {
    Server().DisconnectAdminSession(session, this);
  }
}

void TAdminThread::DispatchRequest(uint16_t Code) {
  if (Code == kPingRequest) return;
  if (Code == REQUEST_CONNECTPARAMS || Code == REQUEST_RECONNECT) {
    bool accepted = false;
    RunHandler(
        [&] { accepted = Code == REQUEST_RECONNECT ? HandleReconnect() : HandleConnectParams(); });
    // Closing waits for the reply, so the client can still read why it was refused. As accepted
    // starts false, a handler cut short by an exception closes the connection too.
    if (!accepted) SetCloseAfterReply();
    return;
  }
  if (Session() == nullptr || !TSafeObject::IsValid(Session())) {
    SendInvalidRequestReply();
    return;
  }
  if (Code == REQUEST_LOGIN) {
    RunHandler([&] { HandleLogin(); });
    return;
  }
  if (UserName().empty()) {
    SendInvalidRequestReply();
    return;
  }
  if (Code == REQUEST_LOGOUT) {
    RunHandler([&] { HandleLogout(); });
    return;
  }
  // Starts true so that a handler that raised is not also given the invalid-request reply.
  bool handled = true;
  RunHandler([&] { handled = HandleAdminRequest(Code); });
  if (!handled) SendInvalidRequestReply();
}

bool TAdminThread::HandleConnectParams() {
  if (Session() != nullptr) {
    SendInvalidRequestReply();
    // True although the request was invalid: a repeated connect must not close a working
    // connection.
    return true;
  }
  ReadConnectParams();
  if (!SupportedClientVersion()) {
    return RefuseConnection(STORE_REMOTEVERSION, kLogConnectionRefused,
                            "Connection rejected, incorrect client version");
  }
  if (!IsEncrypted()) {
    return RefuseConnection(STORE_REMOTEENCRYPTREQ, kLogConnectionRefused,
                            "Admin connection rejected, encrypted connection required");
  }
  if (!Server().Configuration().IsAddressAllowed(ClientAddress())) {
    return RefuseConnection(STORE_REMOTEADDRESSBLOCK, kLogAddressBlocked,
                            "Admin connection rejected, address is blocked");
  }
  // Comes after the three checks, so a refused client leaves no session behind.
  Server().AddAdminSession(*this);
  return AcceptConnection("Admin connection accepted");
}

bool TAdminThread::HandleReconnect() {
  if (Session() != nullptr) {
    SendInvalidRequestReply();
    return true;
  }
  const int32_t handle = ReadReconnectParams();
  if (!IsEncrypted()) {
    return RefuseConnection(STORE_REMOTEENCRYPTREQ, kLogConnectionRefused,
                            "Admin re-connection rejected, encrypted connection required", "",
                            handle);
  }
  if (!Server().Configuration().IsAddressAllowed(ClientAddress())) {
    return RefuseConnection(STORE_REMOTEADDRESSBLOCK, kLogAddressBlocked,
                            "Admin re-connection rejected, address is blocked", "", handle);
  }
  return TakeOverSession(
      Server().AdminSessionLock(), handle,
      [&] {
        bool busy = false;
        // The guess check runs only for a handle that was neither taken nor busy.
        if (Server().ReconnectAdminSession(*this, handle, busy)) return TTakeOver::Taken;
        if (busy) return TTakeOver::Busy;
        return Server().GuessedAdminSessionHandle(handle, ClientIdentity()) ? TTakeOver::Guessed
                                                                            : TTakeOver::NotFound;
      },
      "Admin re-connection rejected, session not found", "Admin re-connection accepted");
}

void TAdminThread::HandleLogin() {
  std::string user;
  std::string password;
  ReadLoginBlock(user, password);
  const TLoginTurn turn = AwaitLoginTurn(user);
  if (!turn.Go()) return;
  TConfiguration& configuration = Server().Configuration();
  const bool correct = configuration.CheckPassword(user, password);
  // Counted before the administrator check, so a correct password counts as correct even for a
  // user who is then turned away.
  CountLogin(correct, user);
  if (!correct) {
    LogRepeatable(kLogWarning, kLogInvalidLogin, "Invalid admin login", user,
                  "Invalid admin login");
    SendContextReply(STORE_REMOTEINVLOGIN, {.User = user});
    return;
  }
  if (!configuration.IsAdministrator(user)) {
    Log(kLogWarning, kLogInvalidLogin, "Invalid admin login", user);
    SendContextReply(STORE_REMOTENOTADMIN, {.User = user});
    return;
  }
  if (!CountLoginConnection(user)) return;
  {
    std::lock_guard<std::recursive_mutex> guard(Server().AdminSessionLock());
    // Set only after every check, because a non-empty name is what opens the administration
    // requests in DispatchRequest.
    Session()->SetUserName(user);
  }
  Log(kLogInformation, kLogLogin, "Admin login", user);
  BeginReply(0);
  EncodeFrame();
}

void TAdminThread::HandleLogout() {
  // Logged first, as the name is read from the session removed below.
  Log(kLogInformation, kLogLogout, "Logout", UserName());
  ReleaseUserConnection();
  Server().RemoveAdminSession(AdminSession(), this);
}

}  // namespace tablestore
