// TStoreSession: the component face of an engine session (TDataSession). It carries the session
// settings, creates the engine session when it becomes active and hands it its settings, keeps
// the list of its database components, offers the table-password list, and answers the engine
// session's request for a table password with its OnPassword event or the password dialog.
//
// Every session component joins the engine component's list when made and leaves it when
// freed. A session with AutoSessionName is named "<component name>_<n>" and is the only session
// of its owner; database components made on that owner bind to it as they are made. A session
// that is freed hands the databases it still lists to the default session.
//
// Not thread-safe: one thread uses a session component. Misuse raises EDatabaseError with the
// texts of store_consts.h; engine failures pass on as EStoreEngineError. A failing activation
// leaves the session inactive with its engine session freed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/classes.h"
#include "tablestore/cursor/data_session.h"

namespace tablestore {

class TStoreDatabase;
class TStoreParams;

enum TSessionType : uint8_t { stLocal, stRemote };

using TPasswordEvent = std::function<void(TObject* Sender, bool& Continue)>;
using TSessionNotifyEvent = std::function<void(TObject* Sender)>;
// The events of a remote session.
using TLoginEvent = std::function<void(TObject* Sender, std::string& UserName,
                                       std::string& Password, bool& Continue)>;
using TTimeoutEvent = std::function<void(TObject* Sender, bool& StayConnected)>;
using TSendReceiveProgressEvent =
    std::function<void(TObject* Sender, int32_t NumBytes, int32_t PercentDone)>;
using TTraceEvent = std::function<void(TObject* Sender, const TRemoteTraceRecord& TraceRecord)>;
using TReconnectEvent = std::function<void(TObject* Sender, bool& Continue)>;
using TProcedureProgressEvent = std::function<void(TObject* Sender, const std::string& Status,
                                                   uint16_t PercentDone, bool& Abort)>;

class TStoreSession : public TComponent {
 public:
  // Raises "This auto-session already exists" when the owner has an auto-session.
  explicit TStoreSession(TComponent* AOwner);
  ~TStoreSession() override;

  const std::string& EngineVersion() const;
  void SetEngineVersion(const std::string&) {}
  bool Active() const { return engineSession_ != nullptr; }
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSession* EngineSession() const { return engineSession_; }

  bool AutoSessionName() const { return autoSessionName_; }
  void SetAutoSessionName(bool Value);
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& Value);
  void SetName(const std::string& NewName) override;

  // Live settings: passed to the active engine session when they change.
  bool ForceBufferFlush() const { return forceBufferFlush_; }
  void SetForceBufferFlush(bool Value);
  bool KeepConnections() const { return keepConnections_; }
  void SetKeepConnections(bool Value) { keepConnections_ = Value; }
  uint8_t LockRetryCount() const { return lockRetryCount_; }
  void SetLockRetryCount(uint8_t Value);
  uint16_t LockWaitTime() const { return lockWaitTime_; }
  void SetLockWaitTime(uint16_t Value);
  TLockProtocol LockProtocol() const { return lockProtocol_; }
  void SetLockProtocol(TLockProtocol Value);
  const std::string& PrivateDir() const { return privateDir_; }
  void SetPrivateDir(const std::string& Value);
  // A value above 100 is ignored.
  uint16_t ProgressSteps() const { return progressSteps_; }
  void SetProgressSteps(uint16_t Value);
  bool StrictChangeDetection() const { return strictChangeDetection_; }
  void SetStrictChangeDetection(bool Value);
  uint8_t RemoteCompression() const { return remoteCompression_; }
  void SetRemoteCompression(uint8_t Value);
  bool RemoteTrace() const { return remoteTrace_; }
  void SetRemoteTrace(bool Value);
  // Below 60 becomes 60.
  uint16_t RemoteTimeout() const { return remoteTimeout_; }
  void SetRemoteTimeout(uint16_t Value);
  bool RemotePing() const { return remotePing_; }
  void SetRemotePing(bool Value);
  // Below 30 becomes 30.
  uint16_t RemotePingInterval() const { return remotePingInterval_; }
  void SetRemotePingInterval(uint16_t Value);

  // Closed-only settings: refused while active.
  TSessionType SessionType() const { return sessionType_; }
  void SetSessionType(TSessionType Value);
  bool RemoteEncryption() const { return remoteEncryption_; }
  void SetRemoteEncryption(bool Value);
  const std::string& RemoteEncryptionPassword() const { return remoteEncryptionPassword_; }
  void SetRemoteEncryptionPassword(const std::string& Value);
  const std::string& RemoteHost() const { return remoteHost_; }
  void SetRemoteHost(const std::string& Value);
  const std::string& RemoteAddress() const { return remoteAddress_; }
  void SetRemoteAddress(const std::string& Value);
  int32_t RemotePort() const { return remotePort_; }
  void SetRemotePort(int32_t Value);
  const std::string& RemoteService() const { return remoteService_; }
  void SetRemoteService(const std::string& Value);
  const std::string& RemoteUser() const { return remoteUser_; }
  void SetRemoteUser(const std::string& Value);
  const std::string& RemotePassword() const { return remotePassword_; }
  void SetRemotePassword(const std::string& Value);

  TPasswordEvent OnPassword;
  TSessionNotifyEvent OnStartup;
  TSessionNotifyEvent OnShutdown;
  TLoginEvent OnRemoteLogin;
  TTimeoutEvent OnRemoteTimeout;
  TSendReceiveProgressEvent OnRemoteSendProgress;
  TSendReceiveProgressEvent OnRemoteReceiveProgress;
  TTraceEvent OnRemoteTrace;
  TReconnectEvent OnRemoteReconnect;
  TProcedureProgressEvent OnRemoteProcedureProgress;

  // The engine session's login question: OnRemoteLogin (Continue starting true), or the
  // platform's login dialog without it. User name and password come back cut to 255 characters.
  bool DoRemoteLogin(std::string& UserName, std::string& Password);

  // Refused while inactive ("Cannot perform this operation on an inactive session").
  void AddPassword(const std::string& Password);
  void RemovePassword(const std::string& Password);
  void RemoveAllPasswords();
  // The engine session's password request: OnPassword, or the password dialog (never on a
  // server engine). True makes the engine try the table again.
  bool GetPassword();

  // The database components of this session.
  void AddDatabase(TStoreDatabase* Database);
  void RemoveDatabase(TStoreDatabase* Database);
  int32_t DatabaseCount() const { return static_cast<int32_t>(databases_.size()); }
  TStoreDatabase* Databases(int32_t Index) const {
    return databases_.at(static_cast<size_t>(Index));
  }
  // The first database of that name (ignoring case), empty names skipped unless temporary.
  TStoreDatabase* LookupDatabase(const std::string& Name) const;
  // The same without the skipping, then LookupDatabase.
  TStoreDatabase* FindDatabase(const std::string& Name) const;
  // Activates the session, then finds the database of that name or makes a temporary one (a
  // path becomes its Directory; "Memory" the in-memory database), and opens it. A database made
  // here is freed again when opening fails.
  TStoreDatabase* OpenDatabase(const std::string& Name);
  // A database no dataset holds any more: kept with KeepConnection, a temporary one freed,
  // another closed.
  void CloseDatabase(TStoreDatabase* Database);

  // Binds this component to an engine session it does not own (wrappers of the engine's hooks)
  // and copies the session's settings.
  void AttachSession(TDataSession* EngineSession);
  bool Attached() const { return attached_; }
  TStoreParams& ProcedureParams() { return *procedureParams_; }

 protected:
  void Loaded() override;

 private:
  // Point the engine session's progress, trace, time-out, reconnect and procedure-progress hooks
  // at this component's events; clear those and the login hook.
  void SetRemoteHooks(TDataSession& Session);
  void ClearRemoteHooks(TDataSession& Session);
  void CheckActive() const;
  void CheckInactive() const;
  void CheckAutoSessions(bool Activating) const;
  void MakeAutoSessionName();
  void UpdateSessionNames();
  void Activate();
  void Deactivate();
  bool LiveChange() const { return engineSession_ != nullptr; }

  TDataSession* engineSession_ = nullptr;
  std::vector<TStoreDatabase*> databases_;
  bool streamedActive_ = false;
  bool attached_ = false;
  bool naming_ = false;
  int32_t autoNumber_ = -1;
  std::unique_ptr<TStoreParams> procedureParams_;

  bool autoSessionName_ = false;
  std::string sessionName_;
  bool forceBufferFlush_ = false;
  bool keepConnections_ = true;
  uint8_t lockRetryCount_ = kDefaultLockRetryCount;
  uint16_t lockWaitTime_ = kDefaultLockWaitTime;
  TLockProtocol lockProtocol_ = lpPessimistic;
  std::string privateDir_;
  uint16_t progressSteps_ = kDefaultProgressSteps;
  bool strictChangeDetection_ = false;
  TSessionType sessionType_ = stLocal;
  bool remoteEncryption_ = false;
  std::string remoteEncryptionPassword_ = kDefaultRemoteEncryptionPassword;
  uint8_t remoteCompression_ = 0;
  std::string remoteHost_;
  std::string remoteAddress_ = kDefaultRemoteAddress;
  int32_t remotePort_ = kDefaultRemotePort;
  std::string remoteService_;
  bool remoteTrace_ = false;
  std::string remoteUser_;
  std::string remotePassword_;
  uint16_t remoteTimeout_ = kDefaultRemoteTimeout;
  bool remotePing_ = false;
  uint16_t remotePingInterval_ = 60;
};

}  // namespace tablestore
