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
#include <functional>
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

  // ---- Disk of canned results and exports ------------------------------------------------------

  // While a TDiskWatch is in place: raises 11279 with the bound's text when the session's results
  // and exports would pass the server's disk allowance (TDiskAllowance); once per watch, so that
  // the failure path of the refused work is not refused again.
  void CheckDiskUse();
  // The same at every kDiskPollUnits-th unit of a long table operation (a record exported).
  void PollDiskUse() override;
  static constexpr uint32_t kDiskPollUnits = 64;

 protected:
  void EndConnection() override;
  void DispatchRequest(uint16_t Code) override;
  // Besides the budget, a low limit for the requests whose parameters are bounded by their kind.
  TInflateLimits InflateLimits() override;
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

  friend class TDiskWatch;
  // The watches in place, whether the disk check refused under them, the units polled.
  int32_t diskWatches_ = 0;
  bool diskRefused_ = false;
  uint32_t diskPolls_ = 0;
};

// While it lives, a request that writes a canned result into the session's private folder or an
// export (ExportFile, a full path; empty for a result) is held to the server's disk allowance
// (TDiskAllowance): checked as the work goes (TServerThread::CheckDiskUse) and once more by
// Finish when it is done. A request refused so has what it wrote undone by Undo when the watch
// ends (the export file removed, the result emptied); its error passes on to the client, and the
// session and every other one go on.
class TDiskWatch {
 public:
  TDiskWatch(TServerThread& Thread, const std::string& ExportFile, std::function<void()> Undo);
  ~TDiskWatch();
  TDiskWatch(const TDiskWatch&) = delete;
  TDiskWatch& operator=(const TDiskWatch&) = delete;
  // The work is done: its last check.
  void Finish() { thread_.CheckDiskUse(); }

 private:
  TServerThread& thread_;
  std::function<void()> undo_;
};

// The request code by which a logged-in user changes its own password.
constexpr uint16_t kChangePasswordRequest = 840;

}  // namespace tablestore
