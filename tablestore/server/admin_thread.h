// TAdminThread: a connection thread of the administration port. Administrators connect (always
// enciphered, without a connection limit), log in, and manage users, databases, procedures,
// events, the general settings, the log, the main listener and the main port's sessions.
//
// Ownership and threads as for TBaseThread. Every change goes through the configuration, which
// saves itself before the reply; a change that could not be saved is answered with 11279 and the
// logged text (the change stays in memory).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tablestore/server/connection_thread.h"

namespace tablestore {

class TAdminSession;
struct TEventSchedule;

class TAdminThread : public TBaseThread {
 public:
  using TBaseThread::TBaseThread;

  TAdminSession* AdminSession() const;

 protected:
  void EndConnection() override;
  void DispatchRequest(uint16_t Code) override;
  // Administrators take turns of their own: logins to the main port never shut this one.
  TLoginThrottle::TPort LoginPort() const override { return TLoginThrottle::TPort::Admin; }

 private:
  bool HandleConnectParams();
  bool HandleReconnect();
  void HandleLogin();
  void HandleLogout();
  // The administration requests of admin_requests.cpp; false for a code without a handler.
  bool HandleAdminRequest(uint16_t Code);
  const std::string& UserName() const;

  // Request handlers.
  void GetUserNames();
  void AddUser();
  void ModifyUser();
  void DeleteUser();
  void GetUser();
  void GetDatabaseNames();
  void GetProcedureNames();
  void AddDatabase();
  void ModifyDatabase();
  void DeleteDatabase();
  void GetDatabase();
  void AddProcedure();
  void ModifyProcedure();
  void DeleteProcedure();
  void GetProcedure();
  void GetDatabaseUserNames();
  void GetProcedureUserNames();
  void ChangeDatabaseUser(uint16_t Code);
  void ChangeProcedureUser(uint16_t Code);
  void GetDatabaseUser();
  void GetProcedureUser();
  void GetEventNames();
  void AddOrModifyEvent(bool Add);
  void DeleteEvent();
  void GetEvent();
  void ModifyConfig();
  void GetConfig();
  void GetLogCount();
  void GetLogRecord();
  void GetSessionInfo();
  void ChangeSession(bool Remove);

  void ReadEventBlock(TEventSchedule& Schedule);
  void WriteList(const std::vector<std::string>& List);
  std::vector<std::string> ReadList();
};

}  // namespace tablestore
