/*
 * Keeps a session's settings and its list of databases, and turns them into an engine session
 * while the component is active. SetActive leads to Activate, which creates the engine session,
 * hands it the stored settings and, for a remote session, connects and logs in; Deactivate closes
 * the databases and frees it again. Setters store their value and either pass it on to a running
 * session or insist on a closed one. OpenDatabase and CloseDatabase create and free temporary
 * databases on demand. AttachSession instead borrows an existing engine session, which Deactivate
 * lets go of without freeing.
 */
#include "tablestore/components/store_session.h"

#include <algorithm>

#include "platform/data/db_errors.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/ui.h"
#include "tablestore/components/store_consts.h"
#include "tablestore/components/store_database.h"
#include "tablestore/components/store_engine.h"
#include "tablestore/components/store_params.h"
#include "tablestore/components/store_password_dialog.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/lib/string_utils.h"

namespace tablestore {

namespace {

// Throws when there is no engine component, so callers can use the reference without a check.
TStoreEngine& Engine() {
  TStoreEngine* engine = TStoreEngine::Instance();
  if (engine == nullptr) throw EInvalidOperation("The table store's components are not started");
  return *engine;
}

// Database names holding a path compare over the first 255 characters, as the engine keeps them.
bool SameDatabaseName(const std::string& Listed, const std::string& Name) {
  // Name alone decides which rule applies. Two paths that differ only after their 255th character
  // count as the same database, while plain names and memory databases are compared in full.
  if (HasPathInfo(Name) && !IsMemoryDatabase(Name)) {
    return AnsiCompareText(Listed.substr(0, 255), Name.substr(0, 255)) == 0;
  }
  return AnsiCompareText(Listed, Name) == 0;
}

}  // namespace

TStoreSession::TStoreSession(TComponent* AOwner) : TComponent(AOwner) {
  // Checked before the session is registered: a constructor that throws gets no destructor call,
  // so a session refused later would stay in the engine's list.
  CheckAutoSessions(false);
  procedureParams_ = std::make_unique<TStoreParams>(this);
  Engine().AddSession(this);
}

TStoreSession::~TStoreSession() {
  // A wrapper leaves the engine session it borrowed without a hook that points at it.
  if (attached_ && engineSession_ != nullptr && engineSession_->PasswordHook().Owner == this) {
    // Has to come before SetActive(false), which clears attached_ and engineSession_. The test of
    // the hook's owner leaves alone a handler that another object has set since.
    engineSession_->SetPasswordHandler(nullptr, nullptr);
  }
  try {
    SetActive(false);
  } catch (...) {
    // A session going away cannot report that closing failed; its engine session is freed
    // with the engine in any case.
  }
  if (autoSessionName_) Engine().FreeSessionNumber(autoNumber_);
  Engine().RemoveSession(this);
  // The databases still listed move to the default session (closed) before this one goes.
  while (!databases_.empty()) databases_.back()->SessionGoing(this);
}

const std::string& TStoreSession::EngineVersion() const {
  return kStoreEngineVersion;
}

void TStoreSession::CheckActive() const {
  if (!Active()) DatabaseError(SSessionInactive);
}

void TStoreSession::CheckInactive() const {
  if (Active()) DatabaseError(SSessionActive);
}

// Looks at the other sessions of the same owner. With Activating set, one such session is enough
// to refuse; otherwise only one that names itself automatically is. An automatic session gives its
// name to all databases of the owner, which leaves no room for a second session there.
void TStoreSession::CheckAutoSessions(bool Activating) const {
  if (Owner() == nullptr) return;
  for (int32_t i = 0; i < Owner()->ComponentCount(); ++i) {
    TComponent* component = Owner()->Components(i);
    if (component == this) continue;
    auto* other = dynamic_cast<TStoreSession*>(component);
    if (other == nullptr) continue;
    if (Activating) DatabaseError(SAutoSessionActive);
    if (other->AutoSessionName()) DatabaseError(SAutoSessionExists);
  }
}

// ---- Activation ------------------------------------------------------------------------------

void TStoreSession::SetActive(bool Value) {
  // While the component is being loaded its other properties may not be set yet, so the wish is
  // only noted and Loaded carries it out.
  if ((ComponentState() & csLoading) != 0) {
    streamedActive_ = Value;
    return;
  }
  // Asking for the present state does nothing; OpenDatabase relies on this when it activates the
  // session on each call.
  if (Value == Active()) return;
  if (Value) {
    Activate();
  } else {
    Deactivate();
  }
}

void TStoreSession::Activate() {
  TStoreEngine& engine = Engine();
  if (engine.EngineType() == etServer && sessionType_ == stRemote) {
    DatabaseError(SRemoteServerSession);
  }
  engine.SetActive(true);
  // Runs before the name is checked and while the session is still inactive, so a handler can
  // still set the session name or the remote settings.
  if (OnStartup) OnStartup(this);
  if (sessionName_.empty()) DatabaseError(SSessionNameMissing);
  TStoreSession* defaultSession = GetDefaultSession();
  // The default session is opened before any other. The comparison with this ends the recursion
  // when the default session itself is being activated.
  if (defaultSession != nullptr && defaultSession != this) defaultSession->SetActive(true);
  auto* session = static_cast<TDataSession*>(DataEngine()->CreateSession());
  // Stored before the settings are applied, so that Deactivate finds the engine session and frees
  // it if a later step throws.
  engineSession_ = session;
  try {
    session->SetSessionName(sessionName_.substr(0, 255));
    session->SetPrivateDir(privateDir_.substr(0, 255));
    session->SetStrictChangeDetection(strictChangeDetection_);
    session->SetForceBufferFlush(forceBufferFlush_);
    session->SetLockRetryCount(lockRetryCount_);
    session->SetLockWaitTime(lockWaitTime_);
    session->SetLockProtocol(lockProtocol_);
    session->SetProgressSteps(progressSteps_);
    // The handler captures nothing and gets this back as Owner; GetPassword then chooses between
    // the event and the dialog.
    session->SetPasswordHandler(this, [](TObject* Owner, TDataSession&) {
      return static_cast<TStoreSession*>(Owner)->GetPassword();
    });
    session->SetLocalAccess(true);
    if (sessionType_ == stRemote) {
      // Host, port, user and the other remote settings have to be in the engine session before
      // Connect uses them.
      session->SetRemoteEncryption(remoteEncryption_);
      session->SetRemoteEncryptionPassword(remoteEncryptionPassword_.substr(0, 255));
      session->SetRemoteCompression(remoteCompression_);
      session->SetRemoteHost(remoteHost_.substr(0, 255));
      session->SetRemoteAddress(remoteAddress_.substr(0, 255));
      session->SetRemotePort(remotePort_);
      session->SetRemoteService(remoteService_.substr(0, 255));
      session->SetRemoteTrace(remoteTrace_);
      session->SetRemoteUser(remoteUser_.substr(0, 255));
      session->SetRemotePassword(remotePassword_.substr(0, 255));
      session->SetRemoteTimeout(remoteTimeout_);
      session->SetRemotePing(remotePing_);
      session->SetRemotePingInterval(remotePingInterval_);
      session->SetRemote(true);
      session->Connect();
      // Installed after connecting but before the login, so progress, trace and timeout events
      // already work during the login.
      SetRemoteHooks(*session);
      // The login question is asked only while logging in.
      session->SetRemoteLoginHandler(
          this, [](TObject* Owner, std::string& UserName, std::string& Password) {
            return static_cast<TStoreSession*>(Owner)->DoRemoteLogin(UserName, Password);
          });
      try {
        session->Login();
      } catch (...) {
        // Removed on failure as well as on success, so no later request can bring up the login
        // question.
        session->SetRemoteLoginHandler(nullptr, {});
        throw;
      }
      session->SetRemoteLoginHandler(nullptr, {});
      session->SendSessionParams();
    } else {
      session->SetRemote(false);
    }
  } catch (...) {
    // Undoes a half-finished activation, including the hooks and the engine session, and also
    // raises OnShutdown. The first error is then passed on to the caller.
    Deactivate();
    throw;
  }
}

void TStoreSession::Deactivate() {
  if (attached_) {
    // A borrowed engine session is not logged out or freed, and the databases in the list are left
    // as they are.
    attached_ = false;
  } else {
    for (size_t i = databases_.size(); i-- > 0;) {
      // Freeing or closing one database can take others off the list as well. With three
      // databases, if handling index 2 removes two of them, one is left: index 1 is skipped and
      // index 0 is still handled.
      if (i >= databases_.size()) continue;
      TStoreDatabase* database = databases_[i];
      if (database->Temporary()) {
        delete database;
      } else {
        database->Close();
      }
    }
    if (engineSession_ != nullptr && engineSession_->IsRemote()) {
      // The hooks stay in place during the logout, so its traffic is still reported, and are
      // cleared before the session is freed.
      engineSession_->Logout();
      ClearRemoteHooks(*engineSession_);
    }
    if (engineSession_ != nullptr) DataEngine()->FreeSession(engineSession_);
  }
  engineSession_ = nullptr;
  // Raised after the pointer is cleared, for attached sessions and failed activations too.
  if (OnShutdown) OnShutdown(this);
}

void TStoreSession::Loaded() {
  TComponent::Loaded();
  // The databases get the final session name before the session opens.
  if (autoSessionName_) UpdateSessionNames();
  if (streamedActive_) SetActive(true);
}

// ---- Names -----------------------------------------------------------------------------------

void TStoreSession::SetSessionName(const std::string& Value) {
  // MakeAutoSessionName sets naming_ around its own call to get past this test; other callers
  // cannot rename a session that is named automatically.
  if (autoSessionName_ && !naming_) DatabaseError(SAutoSessionNameActive);
  CheckInactive();
  if (!Value.empty()) {
    // Finding this session itself is no conflict, so its own name can be set again. An empty name
    // is accepted here, but Activate refuses it.
    TStoreSession* other = Engine().FindSession(Value);
    if (other != nullptr && other != this) DatabaseErrorFmt(SSessionNameExists, {Value});
  }
  sessionName_ = Value;
}

void TStoreSession::SetAutoSessionName(bool Value) {
  if (Value == autoSessionName_) return;
  if (Value) {
    CheckInactive();
    CheckAutoSessions(true);
    autoNumber_ = Engine().AllocSessionNumber();
    try {
      // autoSessionName_ is still false here and is set only at the end, so a failure leaves the
      // property off; the number is handed back and -1 again means none.
      MakeAutoSessionName();
    } catch (...) {
      Engine().FreeSessionNumber(autoNumber_);
      autoNumber_ = -1;
      throw;
    }
  } else {
    // Only the number is given back. The session keeps the name it last had.
    Engine().FreeSessionNumber(autoNumber_);
    autoNumber_ = -1;
  }
  autoSessionName_ = Value;
}

void TStoreSession::MakeAutoSessionName() {
  naming_ = true;
  try {
    // The number counts from 0 and the name from 1: a component called Main with number 0 becomes
    // "Main_1".
    SetSessionName(Name() + "_" + std::to_string(autoNumber_ + 1));
  } catch (...) {
    // Left at true, naming_ would let later callers change the automatic name.
    naming_ = false;
    throw;
  }
  naming_ = false;
  UpdateSessionNames();
}

void TStoreSession::SetName(const std::string& NewName) {
  TComponent::SetName(NewName);
  // The automatic name begins with the component's name, so it is built again after a rename.
  if (autoSessionName_) MakeAutoSessionName();
}

void TStoreSession::UpdateSessionNames() {
  if (Owner() == nullptr) return;
  for (int32_t i = 0; i < Owner()->ComponentCount(); ++i) {
    auto* database = dynamic_cast<TStoreDatabase*>(Owner()->Components(i));
    // Every database of the owner takes over this session's name, even one that named another
    // session; those that match already are not touched.
    if (database != nullptr && AnsiCompareText(database->SessionName(), sessionName_) != 0) {
      database->SetSessionName(sessionName_);
    }
  }
}

// ---- Settings --------------------------------------------------------------------------------

void TStoreSession::SetForceBufferFlush(bool Value) {
  // Compared before the assignment, since afterwards the two would always be equal. The value is
  // kept in any case and reaches the engine session at once only when LiveChange allows it;
  // otherwise the next Activate hands it over. The setters below work the same way.
  const bool changed = Value != forceBufferFlush_;
  forceBufferFlush_ = Value;
  if (LiveChange() && changed) engineSession_->SetForceBufferFlush(Value);
}

void TStoreSession::SetLockRetryCount(uint8_t Value) {
  const bool changed = Value != lockRetryCount_;
  lockRetryCount_ = Value;
  if (LiveChange() && changed) engineSession_->SetLockRetryCount(Value);
}

void TStoreSession::SetLockWaitTime(uint16_t Value) {
  const bool changed = Value != lockWaitTime_;
  lockWaitTime_ = Value;
  if (LiveChange() && changed) engineSession_->SetLockWaitTime(Value);
}

void TStoreSession::SetLockProtocol(TLockProtocol Value) {
  const bool changed = Value != lockProtocol_;
  lockProtocol_ = Value;
  if (LiveChange() && changed) engineSession_->SetLockProtocol(Value);
}

void TStoreSession::SetPrivateDir(const std::string& Value) {
  const bool changed = Value != privateDir_;
  privateDir_ = Value;
  // The component keeps the whole text; the engine session gets at most 255 characters.
  if (LiveChange() && changed) engineSession_->SetPrivateDir(Value.substr(0, 255));
}

void TStoreSession::SetProgressSteps(uint16_t Value) {
  // A value above 100 is dropped without an error: after 101 the former setting still stands.
  if (Value > 100) return;
  const bool changed = Value != progressSteps_;
  progressSteps_ = Value;
  if (LiveChange() && changed) engineSession_->SetProgressSteps(Value);
}

void TStoreSession::SetStrictChangeDetection(bool Value) {
  const bool changed = Value != strictChangeDetection_;
  strictChangeDetection_ = Value;
  if (LiveChange() && changed) engineSession_->SetStrictChangeDetection(Value);
}

void TStoreSession::SetRemoteCompression(uint8_t Value) {
  const bool changed = Value != remoteCompression_;
  remoteCompression_ = Value;
  if (LiveChange() && changed) engineSession_->SetRemoteCompression(Value);
}

void TStoreSession::SetRemoteTrace(bool Value) {
  const bool changed = Value != remoteTrace_;
  remoteTrace_ = Value;
  if (LiveChange() && changed) engineSession_->SetRemoteTrace(Value);
}

void TStoreSession::SetRemoteTimeout(uint16_t Value) {
  // Raised before the comparison, so setting 10 stores 60, and 20 after that counts as no change.
  Value = std::max<uint16_t>(Value, 60);
  const bool changed = Value != remoteTimeout_;
  remoteTimeout_ = Value;
  if (LiveChange() && changed) engineSession_->SetRemoteTimeout(Value);
}

void TStoreSession::SetRemotePing(bool Value) {
  const bool changed = Value != remotePing_;
  remotePing_ = Value;
  if (LiveChange() && changed) engineSession_->SetRemotePing(Value);
}

void TStoreSession::SetRemotePingInterval(uint16_t Value) {
  // The same lower limit as for the timeout, here 30: a value of 5 is stored as 30.
  Value = std::max<uint16_t>(Value, 30);
  const bool changed = Value != remotePingInterval_;
  remotePingInterval_ = Value;
  if (LiveChange() && changed) engineSession_->SetRemotePingInterval(Value);
}

void TStoreSession::SetSessionType(TSessionType Value) {
  // Activate reads this and the settings below once, before it connects. Changing them on an open
  // session would have no effect on it, so it is refused.
  CheckInactive();
  sessionType_ = Value;
}

void TStoreSession::SetRemoteEncryption(bool Value) {
  CheckInactive();
  remoteEncryption_ = Value;
}

void TStoreSession::SetRemoteEncryptionPassword(const std::string& Value) {
  CheckInactive();
  remoteEncryptionPassword_ = Value;
}

void TStoreSession::SetRemoteHost(const std::string& Value) {
  CheckInactive();
  remoteHost_ = Value;
}

void TStoreSession::SetRemoteAddress(const std::string& Value) {
  CheckInactive();
  remoteAddress_ = Value;
}

void TStoreSession::SetRemotePort(int32_t Value) {
  CheckInactive();
  remotePort_ = Value;
}

void TStoreSession::SetRemoteService(const std::string& Value) {
  CheckInactive();
  remoteService_ = Value;
}

void TStoreSession::SetRemoteUser(const std::string& Value) {
  CheckInactive();
  remoteUser_ = Value;
}

void TStoreSession::SetRemotePassword(const std::string& Value) {
  CheckInactive();
  remotePassword_ = Value;
}

// ---- Passwords -------------------------------------------------------------------------------

void TStoreSession::AddPassword(const std::string& Password) {
  // Passwords are held by the engine session alone. Without one there is nowhere to put them, and
  // Activate does not add them again for a new one.
  CheckActive();
  engineSession_->AddPassword(Password);
}

void TStoreSession::RemovePassword(const std::string& Password) {
  CheckActive();
  engineSession_->RemovePassword(Password);
}

void TStoreSession::RemoveAllPasswords() {
  CheckActive();
  engineSession_->RemoveAllPasswords();
}

bool TStoreSession::DoRemoteLogin(std::string& UserName, std::string& Password) {
  // Starts as true, so a handler that fills in the name and password need not touch it; one that
  // wants to stop the login has to set it to false.
  bool proceed = true;
  if (OnRemoteLogin) {
    OnRemoteLogin(this, UserName, Password, proceed);
  } else {
    proceed = Ui().LoginDialog(sessionName_, UserName, Password);
  }
  // Cut whichever way the answer came, in line with the limits Activate puts on the stored user
  // and password.
  UserName = UserName.substr(0, 255);
  Password = Password.substr(0, 255);
  return proceed;
}

// Each handler looks up its event when it is called, so events can be assigned or cleared while
// the session is open. This object has to outlive the hooks, as they hold a plain pointer to it;
// Deactivate clears them for that reason.
void TStoreSession::SetRemoteHooks(TDataSession& Session) {
  Session.SetRemoteSendProgressHandler(this, [](TObject* Owner, int32_t Bytes, int32_t Percent) {
    auto* self = static_cast<TStoreSession*>(Owner);
    if (self->OnRemoteSendProgress) self->OnRemoteSendProgress(self, Bytes, Percent);
  });
  Session.SetRemoteReceiveProgressHandler(
      this, [](TObject* Owner, int32_t Bytes, int32_t Percent) {
        auto* self = static_cast<TStoreSession*>(Owner);
        if (self->OnRemoteReceiveProgress) self->OnRemoteReceiveProgress(self, Bytes, Percent);
      });
  Session.SetRemoteTraceHandler(this, [](TObject* Owner, const TRemoteTraceRecord& Record) {
    auto* self = static_cast<TStoreSession*>(Owner);
    // A failing trace event never fails the request it reports.
    if (self->OnRemoteTrace) {
      // The event works on its own copy and not on the engine's record.
      const TRemoteTraceRecord copy = Record;
      try {
        self->OnRemoteTrace(self, copy);
      } catch (const std::exception&) {
      }
    }
  });
  Session.SetRemoteTimeoutHandler(this, [](TObject* Owner, bool& StayConnected) {
    auto* self = static_cast<TStoreSession*>(Owner);
    // Without an event StayConnected keeps the value the engine passed in; the reconnect handler
    // below does the same.
    if (self->OnRemoteTimeout) self->OnRemoteTimeout(self, StayConnected);
  });
  Session.SetRemoteReconnectHandler(this, [](TObject* Owner, bool& Reconnect) {
    auto* self = static_cast<TStoreSession*>(Owner);
    if (self->OnRemoteReconnect) self->OnRemoteReconnect(self, Reconnect);
  });
  Session.SetProcedureProgressHandler(
      this, [](TObject* Owner, const std::string& Status, uint16_t Percent, uint8_t& Abort) {
        auto* self = static_cast<TStoreSession*>(Owner);
        if (!self->OnRemoteProcedureProgress) return;
        // The engine's flag is a byte and the event's a bool. It starts from the present value, so
        // an abort already asked for stands unless the handler takes it back.
        bool abort = Abort != 0;
        self->OnRemoteProcedureProgress(self, Status, Percent, abort);
        Abort = abort ? 1 : 0;
      });
}

// Must match SetRemoteHooks: a handler added there has to be cleared here too, or the engine
// session would keep a pointer to this object. The login handler is included although Activate
// normally removes it itself.
void TStoreSession::ClearRemoteHooks(TDataSession& Session) {
  Session.SetRemoteSendProgressHandler(nullptr, {});
  Session.SetRemoteReceiveProgressHandler(nullptr, {});
  Session.SetRemoteTraceHandler(nullptr, {});
  Session.SetRemoteTimeoutHandler(nullptr, {});
  Session.SetRemoteReconnectHandler(nullptr, {});
  Session.SetRemoteLoginHandler(nullptr, {});
  Session.SetProcedureProgressHandler(nullptr, {});
}

bool TStoreSession::GetPassword() {
  if (OnPassword) {
    // Unlike in DoRemoteLogin this starts as false, so a handler has to say explicitly that it
    // added a password.
    bool proceed = false;
    OnPassword(this, proceed);
    return proceed;
  }
  // A server engine puts up no dialog; without an event the answer is no.
  if (Engine().EngineType() == etServer) return false;
  return PasswordDialog(*this);
}

// ---- Databases -------------------------------------------------------------------------------

void TStoreSession::AddDatabase(TStoreDatabase* Database) {
  databases_.push_back(Database);
}

void TStoreSession::RemoveDatabase(TStoreDatabase* Database) {
  std::erase(databases_, Database);
}

TStoreDatabase* TStoreSession::LookupDatabase(const std::string& Name) const {
  for (TStoreDatabase* database : databases_) {
    // A database without a name is passed over unless it is temporary, so an empty Name does not
    // find one that has merely not been named yet.
    if (database->DatabaseName().empty() && !database->Temporary()) continue;
    if (SameDatabaseName(database->DatabaseName(), Name)) return database;
  }
  return nullptr;
}

TStoreDatabase* TStoreSession::FindDatabase(const std::string& Name) const {
  for (TStoreDatabase* database : databases_) {
    // No database is passed over here: an empty Name finds the first one without a name, temporary
    // or not. The earliest match in the list wins.
    if (SameDatabaseName(database->DatabaseName(), Name)) return database;
  }
  return LookupDatabase(Name);
}

TStoreDatabase* TStoreSession::OpenDatabase(const std::string& Name) {
  SetActive(true);
  TStoreDatabase* database = FindDatabase(Name);
  if (database != nullptr) {
    database->Open();
    return database;
  }
  // Not in the list, so one is made with this session as its owner. Being marked temporary, it is
  // freed by CloseDatabase or Deactivate and not just closed.
  database = new TStoreDatabase(this);
  try {
    database->SetTemporary(true);
    database->SetDatabaseName(Name);
    // In a remote session Name is the database's name on the server even if it looks like a path.
    // In a local one a path becomes the directory, while a plain or memory name sets neither.
    if (sessionType_ == stRemote) {
      database->SetRemoteDatabase(Name);
    } else if (HasPathInfo(Name) && !IsMemoryDatabase(Name)) {
      database->SetDirectory(Name);
    }
    database->SetKeepConnection(keepConnections_);
    database->Open();
  } catch (...) {
    // Also reached when Open fails, so no half-made database stays with the session.
    delete database;
    throw;
  }
  return database;
}

void TStoreSession::CloseDatabase(TStoreDatabase* Database) {
  // A database that is closing already (its datasets let go of it as it closes) is left to
  // finish: freeing it here would free it under its own Close.
  if (Database->KeepConnection() || Database->Closing()) return;
  if (Database->Temporary()) {
    // A database already in its destructor may come here as well; deleting it again would free it
    // twice.
    if ((Database->ComponentState() & csDestroying) == 0) delete Database;
    return;
  }
  Database->Close();
}

void TStoreSession::AttachSession(TDataSession* EngineSession) {
  // The pointer is overwritten without freeing what it held, so the component must not have an
  // engine session of its own at this point.
  engineSession_ = EngineSession;
  attached_ = true;
  // The fields are assigned directly. Going through the setters would check the name against other
  // sessions and could send the values back to the session they came from.
  sessionName_ = EngineSession->SessionName();
  privateDir_ = EngineSession->GetPrivateDir();
  strictChangeDetection_ = EngineSession->GetStrictChangeDetection();
  forceBufferFlush_ = EngineSession->GetForceBufferFlush();
  lockRetryCount_ = EngineSession->GetLockRetryCount();
  lockWaitTime_ = EngineSession->GetLockWaitTime();
  lockProtocol_ = EngineSession->GetLockProtocol();
  progressSteps_ = EngineSession->GetProgressSteps();
  // Replaces the handler the engine session had; the destructor takes this one out again if it is
  // still in place.
  EngineSession->SetPasswordHandler(this, [](TObject* Owner, TDataSession&) {
    return static_cast<TStoreSession*>(Owner)->GetPassword();
  });
}

}  // namespace tablestore
