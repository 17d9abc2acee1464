// TServerThread: a connection thread of the main port. It connects, reconnects and logs in
// client sessions, checks the session and the login before every other request, hands requests
// to the handlers installed on the server, and answers the engine's hooks of its session:
// database paths and rights for the client's user, and the questions to the client.
//
// Ownership and threads as for TBaseThread. The user connection this connection counts (after a
// LOGIN or RECONNECT) is counted once and given back once, at LOGOUT, at a second LOGIN of
// another user, or when the connection ends.
#pragma once

#include <cstdint>
#include <string>

#include "tablestore/server/connection_thread.h"
#include "tablestore/storage/lib/safe_object.h"

namespace tablestore {

class TDataDirectory;
class TServerSession;

class TServerThread : public TBaseThread {
 public:
  using TBaseThread::TBaseThread;

  // The attached session; nil while there is none.
  TServerSession* ServerSession() const;

  // ---- Handles of engine objects, for the request handlers ------------------------------------

  // Hands the object out to the session's client: the handle by which later requests name it.
  int32_t HandOut(TSafeObject& Object);
  // The object a request names by Handle: a live T that was handed out to this session. Anything
  // else (another session's object, another kind, a freed object, a made-up number) raises
  // EInvalidRequest, answered with 11308.
  template <typename T>
  T& HandleObject(int32_t Handle) {
    if (T* object = dynamic_cast<T*>(HandedOutObject(Handle))) return *object;
    throw EInvalidRequest("The request names an invalid handle");
  }

  // ---- Hooks of the session's engine session --------------------------------------------------

  // "Memory" names the client's own in-memory database (its client identity); any other name the
  // configured directory, when the user may read it (else 11294).
  void DatabasePathCallback(const std::string& DatabaseName, std::string& Directory);
  // Every right on "Memory"; the configured rights on any other database.
  void DatabaseRightsCallback(const std::string& DatabaseName, int32_t& Rights);
  // Raises 11288 naming the user and the database when the database's rights lack the right
  // (0 to 10; other numbers check nothing).
  void RightCheckCallback(TDataDirectory& Database, int32_t Right);
  void CheckDatabaseRight(int32_t Right, TDataDirectory& Database);
  // Raises 11288 as CheckDatabaseRight unless the user may change the database's records (the
  // right to insert, update or delete): asked of the requests that hold what keeps every other
  // user from writing (a transaction, a table lock, an exclusive open, a record lock), which a
  // session, and a dead one for hours, could otherwise hold with the right to read alone.
  void CheckWriteRight(TDataDirectory& Database);

 protected:
  void EndConnection() override;
  void DispatchRequest(uint16_t Code) override;
  // Besides the budget, a low limit for the requests whose parameters are bounded by their kind.
  TInflateLimits InflateLimits() const override;
  // A writer refused a lock (10227, 10229) that a dead session holds: a warning that names the
  // dead session and says when it goes.
  void LogErrorCause(const std::exception& Error) override;

 private:
  bool HandleConnectParams();
  bool HandleReconnect();
  void HandleLogin();
  void HandleLogout();
  void HandleChangePassword();
  // Has a valid session / a logged-in session; otherwise answers 11308.
  bool CheckSession();
  bool CheckLoggedIn();
  // The live object handed out to this session under Handle; nil when there is none.
  TSafeObject* HandedOutObject(int32_t Handle);
};

// The request code by which a logged-in user changes its own password.
constexpr uint16_t kChangePasswordRequest = 840;

}  // namespace tablestore
