// The administration port's connection requests: connect, reconnect, log in, log out.
#include "tablestore/server/admin_thread.h"

#include <vector>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/threads.h"
#include "tablestore/server/data_server.h"
#include "tablestore/server/server_session.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/lib/safe_object.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore {

TAdminSession* TAdminThread::AdminSession() const {
  return static_cast<TAdminSession*>(Session());
}

const std::string& TAdminThread::UserName() const {
  return Session()->UserName();
}

void TAdminThread::EndConnection() {
  TBaseThread::EndConnection();
  Log(kLogInformation, kLogConnectionClosed, "Admin connection closed", "", -1, 0);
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
  bool handled = true;
  RunHandler([&] { handled = HandleAdminRequest(Code); });
  if (!handled) SendInvalidRequestReply();
}

bool TAdminThread::HandleConnectParams() {
  if (Session() != nullptr) {
    SendInvalidRequestReply();
    return true;
  }
  ReadConnectParams();
  const auto refuse = [&](uint16_t Status, uint8_t Kind, const char* Text) {
    Log(kLogWarning, Kind, Text);
    SendContextReply(Status, {});
    return false;
  };
  if (!SupportedClientVersion()) {
    return refuse(STORE_REMOTEVERSION, kLogConnectionRefused,
                  "Connection rejected, incorrect client version");
  }
  if (!IsEncrypted()) {
    return refuse(STORE_REMOTEENCRYPTREQ, kLogConnectionRefused,
                  "Admin connection rejected, encrypted connection required");
  }
  if (!Server().Configuration().IsAddressAllowed(ClientAddress())) {
    return refuse(STORE_REMOTEADDRESSBLOCK, kLogAddressBlocked,
                  "Admin connection rejected, address is blocked");
  }
  Server().AddAdminSession(*this);
  Log(kLogInformation, kLogConnectionAccepted, "Admin connection accepted");
  BeginReply(0);
  Reply().WriteValue<int32_t>(Session()->SessionHandle());
  Reply().WriteValue<int64_t>(kServerEngineVersion);
  EncodeFrame();
  return true;
}

bool TAdminThread::HandleReconnect() {
  if (Session() != nullptr) {
    SendInvalidRequestReply();
    return true;
  }
  const int32_t handle = ReadReconnectParams();

  const auto refuse = [&](uint16_t Status, uint8_t Kind, const std::string& Text,
                          const std::string& User = "") {
    Log(kLogWarning, Kind, Text, User, Session() != nullptr ? -1 : handle);
    SendContextReply(Status, {});
    return false;
  };
  if (!IsEncrypted()) {
    return refuse(STORE_REMOTEENCRYPTREQ, kLogConnectionRefused,
                  "Admin re-connection rejected, encrypted connection required");
  }
  if (!Server().Configuration().IsAddressAllowed(ClientAddress())) {
    return refuse(STORE_REMOTEADDRESSBLOCK, kLogAddressBlocked,
                  "Admin re-connection rejected, address is blocked");
  }
  for (;;) {
    std::unique_lock<std::recursive_mutex> guard(Server().AdminSessionLock());
    bool busy = false;
    if (Server().ReconnectAdminSession(*this, handle, busy)) {
      const std::string user = Session()->UserName();
      if (!CountUserConnection(user)) {
        return refuse(STORE_REMOTEMAXCONNECT, kLogConnectionRefused,
                      "Connection rejected, max user connections reached", user);
      }
      guard.unlock();
      Log(kLogInformation, kLogReconnectionAccepted, "Admin re-connection accepted");
      BeginReply(0);
      EncodeFrame();
      return true;
    }
    if (!busy) {
      return refuse(STORE_REMOTECONNECT, kLogSessionNotFound,
                    "Admin re-connection rejected, session not found");
    }
    guard.unlock();
    Sleep(Server().Timings().ReconnectRetryMs);
    if (Terminated() || !Connected()) return false;
  }
}

void TAdminThread::HandleLogin() {
  std::string user;
  std::string password;
  ReadLoginBlock(user, password);
  TConfiguration& configuration = Server().Configuration();
  if (!configuration.CheckPassword(user, password)) {
    Log(kLogWarning, kLogInvalidLogin, "Invalid admin login", user);
    SendContextReply(STORE_REMOTEINVLOGIN, {.User = user});
    return;
  }
  if (!configuration.IsAdministrator(user)) {
    Log(kLogWarning, kLogInvalidLogin, "Invalid admin login", user);
    SendContextReply(STORE_REMOTENOTADMIN, {.User = user});
    return;
  }
  if (!CountUserConnection(user)) {
    Log(kLogWarning, kLogConnectionRefused, "Connection rejected, max user connections reached",
        user);
    SendContextReply(STORE_REMOTEMAXCONNECT, {.User = user});
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(Server().AdminSessionLock());
    Session()->SetUserName(user);
  }
  Log(kLogInformation, kLogLogin, "Admin login", user);
  BeginReply(0);
  EncodeFrame();
}

void TAdminThread::HandleLogout() {
  Log(kLogInformation, kLogLogout, "Logout", UserName());
  ReleaseUserConnection();
  Server().RemoveAdminSession(AdminSession(), this);
}

}  // namespace tablestore
