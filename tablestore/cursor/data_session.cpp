/*
 * Holds the state of one client session: its settings, passwords, open databases and event hooks.
 * In a remote session, password, database and procedure calls go to the server as requests; in a
 * local one they work on the lists kept here. Databases are shared by directory and counted by
 * reference, and the last close frees one. Passwords move between an active and a removed list
 * instead of being freed, because tables borrow their cipher contexts, which is also why databases
 * must go before passwords when the session ends.
 */
#include "tablestore/cursor/data_session.h"

#include <algorithm>

#include "platform/rtl/ansi_text.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/quiet_step.h"
#include "tablestore/cursor/remote_link.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/lib/string_utils.h"
#include "tablestore/storage/lib/thread_timer.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore {

namespace {

// Cuts a text to kMaxSettingText characters; a shorter one passes unchanged. Password texts are
// cut here before their digest is taken, so two that differ only beyond the limit count as the
// same password.
std::string SettingText(const std::string& Value) {
  return Value.substr(0, kMaxSettingText);
}

// Sets Field to Value and tells whether it changed.
template <typename T>
bool Change(T& Field, const T& Value) {
  // An equal value returns false, which spares the setters below a needless message to the server.
  if (Field == Value) return false;
  Field = Value;
  return true;
}

}  // namespace

// ---- TDataPassword
// -------------------------------------------------------------------------------

void TDataPassword::Build(const std::string& Text) {
  // The digest and context are made in locals first, so a CryptoInit that throws leaves the
  // previous password in place.
  const std::string text = SettingText(Text);
  TMD5Digest digest{};
  MD5OfString(text, digest);
  // The cipher is keyed with the 16 bytes of the MD5 digest, not with the text itself.
  std::vector<uint8_t> context =
      DataEngine()->CryptoInit(digest.data(), static_cast<int32_t>(digest.size()));
  text_ = text;
  digest_ = digest;
  ownContext_ = std::move(context);
  // The pointer refers to a member of this same object, so the object has to stay at its address
  // while the context is in use. The session's lists therefore hold passwords by pointer and move
  // only the pointers.
  context_ = &ownContext_;
}

// Copies the text and digest but borrows the cipher context instead of building a second one. The
// object that owns the context, which may be one that Source itself borrowed from, must outlive
// this one or its next Clear, Assign or Build.
void TDataPassword::Assign(const TDataPassword& Source) {
  text_ = Source.text_;
  digest_ = Source.digest_;
  ownContext_.clear();
  context_ = Source.context_;
}

void TDataPassword::Clear() {
  text_.clear();
  digest_ = {};
  ownContext_.clear();
  // A null context marks the object as having no password; EncryptBuffer and DecryptBuffer then
  // leave the buffer as it is.
  context_ = nullptr;
}

void TDataPassword::EncryptBuffer(void* Buffer, int32_t Count) const {
  if (context_ != nullptr) DataEngine()->EncryptBuffer(*context_, Buffer, Count);
}

void TDataPassword::DecryptBuffer(void* Buffer, int32_t Count) const {
  if (context_ != nullptr) DataEngine()->DecryptBuffer(*context_, Buffer, Count);
}

// ---- TDataSession: life cycle and settings
// -------------------------------------------------------

TDataSession::TDataSession(TDataEngine& Engine) : engine_(Engine), privateDir_(OsGetTempPath()) {}

TDataSession::~TDataSession() {
  // A remote session's ping thread and connection end first.
  StopPing();
  Disconnect();
  // Tables flush at their last close with cipher contexts they borrow from the passwords, so
  // the databases go first.
  while (!databases_.empty()) {
    // The database leaves the list before it is destroyed, so code that runs during its
    // destruction and walks databases_ does not meet a half-destroyed entry.
    std::unique_ptr<TDataDirectory> database = std::move(databases_.front());
    databases_.erase(databases_.begin());
    database.reset();
  }
  active_.clear();
  // Removed passwords have to last until here too, since a table opened before the removal may
  // still have borrowed one's context.
  removed_.clear();
  procedureObject_.reset();
}

void TDataSession::SetSessionName(const std::string& Value) {
  sessionName_ = SettingText(Value);
}

// An empty setting stands for the current directory, looked up at each call, so the answer follows
// a later change of that directory.
std::string TDataSession::GetPrivateDir() const {
  if (!privateDir_.empty()) return privateDir_;
  return AddTrailingBackslash(OsGetCurrentDirectory());
}

void TDataSession::SetPrivateDir(const std::string& Value) {
  const std::string trimmed = Trim(Value);
  privateDir_ = trimmed.empty() ? std::string() : SettingText(AddTrailingBackslash(trimmed));
}

int32_t TDataSession::GetProgressPercentStep() const {
  // Whole percent between two progress reports: 20 steps give 5, 3 steps give 33. Zero steps would
  // divide by zero and give 100 instead, a single step covering the whole run.
  return progressSteps_ == 0 ? 100 : 100 / progressSteps_;
}

void TDataSession::SetProgressSteps(uint16_t Value) {
  if (Change(progressSteps_, Value)) SettingsChanged();
}

void TDataSession::SetForceBufferFlush(bool Value) {
  if (Change(forceBufferFlush_, Value)) SettingsChanged();
}

void TDataSession::SetStrictChangeDetection(bool Value) {
  if (Change(strictChangeDetection_, Value)) SettingsChanged();
}

void TDataSession::SetLockRetryCount(uint8_t Value) {
  if (Change(lockRetryCount_, Value)) SettingsChanged();
}

void TDataSession::SetLockWaitTime(uint16_t Value) {
  if (Change(lockWaitTime_, Value)) SettingsChanged();
}

void TDataSession::SetLockProtocol(TLockProtocol Value) {
  if (Change(lockProtocol_, Value)) SettingsChanged();
}

void TDataSession::SettingsChanged() {
  // Before login there is no one to tell, so the new value just stays in its field. After login
  // one message is sent for each setting that really changed.
  if (remote_ && loggedIn_) SendSessionParams();
}

// ---- Remote settings
// -----------------------------------------------------------------------------

void TDataSession::SetRemote(bool Value) {
  TSectionGuard guard(sessionLock_);
  // While RemoteSettingsLocked holds, the call is dropped without an error and the old value
  // stays. The test and the assignment share one hold of the lock, so the answer cannot go stale
  // between them.
  if (!RemoteSettingsLocked()) remote_ = Value;
}

void TDataSession::SetRemoteEncryption(bool Value) {
  TSectionGuard guard(sessionLock_);
  if (!RemoteSettingsLocked()) remoteEncryption_ = Value;
}

void TDataSession::SetRemoteEncryptionPassword(const std::string& Value) {
  TSectionGuard guard(sessionLock_);
  if (!RemoteSettingsLocked()) remoteEncryptionPassword_ = SettingText(Value);
}

void TDataSession::SetRemoteCompression(uint8_t Value) {
  TSectionGuard guard(sessionLock_);
  remoteCompression_ = Value;
}

void TDataSession::SetRemoteHost(const std::string& Value) {
  TSectionGuard guard(sessionLock_);
  remoteHost_ = SettingText(Value);
}

void TDataSession::SetRemoteAddress(const std::string& Value) {
  TSectionGuard guard(sessionLock_);
  remoteAddress_ = SettingText(Value);
}

void TDataSession::SetRemotePort(int32_t Value) {
  TSectionGuard guard(sessionLock_);
  remotePort_ = Value;
}

void TDataSession::SetRemoteService(const std::string& Value) {
  TSectionGuard guard(sessionLock_);
  remoteService_ = SettingText(Value);
}

void TDataSession::SetRemoteUser(const std::string& Value) {
  TSectionGuard guard(sessionLock_);
  remoteUser_ = SettingText(Value);
}

void TDataSession::SetRemotePassword(const std::string& Value) {
  TSectionGuard guard(sessionLock_);
  remotePassword_ = SettingText(Value);
}

void TDataSession::SetRemoteTrace(bool Value) {
  TSectionGuard guard(sessionLock_);
  remoteTrace_ = Value;
}

void TDataSession::SetRemoteTimeout(uint16_t Value) {
  TSectionGuard guard(sessionLock_);
  remoteTimeout_ = Value;
}

std::string TDataSession::GetServerName() const {
  // The host name wins over the address when both are set; with neither the result is empty.
  return remoteHost_.empty() ? remoteAddress_ : remoteHost_;
}

// ---- Passwords
// -----------------------------------------------------------------------------------

bool TDataSession::FindActive(const std::string& Password, size_t& Index) const {
  // Index is the caller's variable and keeps the position found. After a false result it equals
  // the size of the list, so it must not be used then.
  for (Index = 0; Index < active_.size(); ++Index) {
    if (active_[Index]->Text() == Password) return true;
  }
  return false;
}

// True for a text this session has in neither list. A removed password is not new, because
// AddPassword would bring back its old object rather than build one.
bool TDataSession::IsNewPassword(const std::string& Password) const {
  const std::string text = SettingText(Password);
  if (text.empty() || HasPassword(text)) return false;
  return std::none_of(removed_.begin(), removed_.end(),
                      [&](const auto& Removed) { return Removed->Text() == text; });
}

void TDataSession::AddPassword(const std::string& Password) {
  if (remote_) {
    RemotePasswordRequest(REQUEST_ADDPASSWORD, &Password);
    return;
  }
  const std::string text = SettingText(Password);
  // Empty and already active passwords are ignored, so an active text is listed once and a single
  // RemovePassword takes it away, however often it was added.
  if (text.empty() || HasPassword(text)) return;
  const auto removed = std::find_if(removed_.begin(), removed_.end(),
                                    [&](const auto& Password) { return Password->Text() == text; });
  if (removed != removed_.end()) {
    // The same object comes back, so a table that borrowed its context keeps working.
    active_.push_back(std::move(*removed));
    removed_.erase(removed);
    return;
  }
  // The password is built completely before it is listed, so a failure in Build leaves both lists
  // unchanged.
  auto password = std::make_unique<TDataPassword>();
  password->Build(text);
  active_.push_back(std::move(password));
}

void TDataSession::RemovePassword(const std::string& Password) {
  if (remote_) {
    RemotePasswordRequest(REQUEST_DELPASSWORD, &Password);
    return;
  }
  size_t index = 0;
  if (!FindActive(Password, index)) return;
  // The object moves to the removed list and keeps its address, so pointers and contexts taken
  // from it stay valid while new lookups no longer find it. The emptied slot is erased afterwards.
  removed_.push_back(std::move(active_[index]));
  active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(index));
}

void TDataSession::RemoveAllPasswords() {
  if (remote_) {
    RemotePasswordRequest(REQUEST_DELALLPASSWORDS, nullptr);
    return;
  }
  // Taking from the back avoids shifting the remaining entries; the passwords land in the removed
  // list in reverse order.
  while (!active_.empty()) {
    removed_.push_back(std::move(active_.back()));
    active_.pop_back();
  }
}

bool TDataSession::HasPassword(const std::string& Password) const {
  size_t index = 0;
  return FindActive(Password, index);
}

// Finds the active password whose own digest, encrypted with its own cipher, gives Stored. Each
// candidate decrypts Stored and compares the result with its digest, so the password's text need
// not be stored anywhere. The result belongs to the session; null means that no active password
// fits.
TDataPassword* TDataSession::FindPasswordByDigest(const TMD5Digest& Stored) const {
  for (const auto& password : active_) {
    // Decryption works in place, so each candidate needs a fresh copy of the stored bytes.
    TMD5Digest plain = Stored;
    password->DecryptBuffer(plain.data(), static_cast<int32_t>(plain.size()));
    if (MD5Equal(plain, password->Digest())) return password.get();
  }
  return nullptr;
}

TDataPassword* TDataSession::FindPasswordByText(const std::string& Password) const {
  size_t index = 0;
  return FindActive(Password, index) ? active_[index].get() : nullptr;
}

TPasswordLoan::TPasswordLoan(TDataSession& Session, bool Encrypted, const std::string& Password)
    : session_(Session), password_(Password) {
  // Lends the password only if the session does not have it yet. One that was already active is
  // left alone at the end, so a loan does not take away a password somebody else added.
  lent_ = Encrypted && !password_.empty() && !session_.HasPassword(password_);
  if (lent_) session_.AddPassword(password_);
}

TPasswordLoan::~TPasswordLoan() {
  // An exception leaving a destructor would end the program, so the removal runs through Quietly.
  if (lent_) Quietly([this] { session_.RemovePassword(password_); });
}

// ---- Databases
// -----------------------------------------------------------------------------------

namespace {

// A database's directory as its object keeps it: delimiters normalised, trimmed, with a trailing
// delimiter; an empty one of a disk database stands for the current directory.
std::string DatabaseDirectoryText(const std::string& Path, bool Memory) {
  // Opening and comparing both use this form, so spellings of one directory that differ in
  // delimiters, outer blanks or a missing trailing delimiter meet in one object.
  std::string path = Trim(NormalizePathDelimiters(Path));
  if (path.empty() && !Memory) path = Trim(NormalizePathDelimiters(OsGetCurrentDirectory()));
  return SettingText(AddTrailingBackslash(path));
}

bool IsDatabaseOn(const TDataDirectory& Database, const std::string& Path, bool Memory) {
  // A disk directory and an in-memory database never share an object, whatever their paths.
  return Database.IsMemoryDatabase() == Memory &&
         CompareShortText(Trim(Database.GetDirectory()), Path) == 0;
}

}  // namespace

// An in-memory database gives false even if its path equals the private directory.
bool TDataSession::IsPrivateDirectory(const TDataDirectory& Database) const {
  return IsDatabaseOn(Database, DatabaseDirectoryText(GetPrivateDir(), false), false);
}

TDataDirectory* TDataSession::OpenDataDirectory(const std::string& DatabaseName,
                                                const std::string& Path) {
  if (remote_) return RemoteOpenDataDirectory(DatabaseName);
  const bool memory = IsMemoryDatabase(DatabaseName);
  const std::string path = DatabaseDirectoryText(Path, memory);
  // A directory that is already open is shared, and the object keeps the name it was first opened
  // with. Two opens leave a count of two and need two calls of CloseDataDirectory.
  for (const auto& database : databases_) {
    if (IsDatabaseOn(*database, path, memory)) {
      database->AddRef();
      return database.get();
    }
  }
  // The first reference is taken before the object is listed. The list owns it, and the pointer
  // returned is good until the last reference is closed.
  auto database = std::make_unique<TDataDirectory>(*this, path, DatabaseName);
  database->AddRef();
  databases_.push_back(std::move(database));
  return databases_.back().get();
}

void TDataSession::CloseDataDirectory(TDataDirectory* Database, bool KeepServer) {
  const auto found = std::find_if(databases_.begin(), databases_.end(),
                                  [&](const auto& Listed) { return Listed.get() == Database; });
  // The pointer is looked up before it is used, so null or a database that this session no longer
  // lists is ignored without being dereferenced.
  if (found == databases_.end() || Database->RefCount() <= 0) return;
  Database->Release();
  if (Database->RefCount() > 0) return;
  // A remote database tells the server unless KeepServer; a failure of that request is ignored.
  if (remote_ && !KeepServer) RemoteCloseDataDirectory(*Database);
  // Ownership is taken out of the list first, so the database is destroyed when the session no
  // longer shows it.
  std::unique_ptr<TDataDirectory> freed = std::move(*found);
  databases_.erase(found);
  freed.reset();
}

// ---- Hooks
// ---------------------------------------------------------------------------------------

void TDataSession::SetRemoteLoginHandler(TObject* Owner, TRemoteLoginProc Procedure) {
  TSectionGuard guard(sessionLock_);
  remoteLogin_.Set(Owner, std::move(Procedure));
}

void TDataSession::SetRemoteTimeoutHandler(TObject* Owner, TRemoteTimeoutProc Procedure) {
  TSectionGuard guard(sessionLock_);
  remoteTimeoutHook_.Set(Owner, std::move(Procedure));
}

void TDataSession::SetRemoteSendProgressHandler(TObject* Owner, TRemoteProgressProc Procedure) {
  TSectionGuard guard(sessionLock_);
  remoteSendProgress_.Set(Owner, std::move(Procedure));
}

void TDataSession::SetRemoteReceiveProgressHandler(TObject* Owner, TRemoteProgressProc Procedure) {
  TSectionGuard guard(sessionLock_);
  remoteReceiveProgress_.Set(Owner, std::move(Procedure));
}

void TDataSession::SetRemoteTraceHandler(TObject* Owner, TRemoteTraceProc Procedure) {
  TSectionGuard guard(sessionLock_);
  remoteTraceHook_.Set(Owner, std::move(Procedure));
}

void TDataSession::SetRemoteReconnectHandler(TObject* Owner, TRemoteReconnectProc Procedure) {
  TSectionGuard guard(sessionLock_);
  remoteReconnect_.Set(Owner, std::move(Procedure));
}

void TDataSession::SetDatabasePathHandler(TObject* Owner, TDatabasePathProc Procedure) {
  databasePath_.Set(Owner, std::move(Procedure));
}

void TDataSession::SetDatabaseRightsHandler(TObject* Owner, TDatabaseRightsProc Procedure) {
  databaseRights_.Set(Owner, std::move(Procedure));
}

void TDataSession::SetRightCheckHandler(TObject* Owner, TRightCheckProc Procedure) {
  rightCheck_.Set(Owner, std::move(Procedure));
}

void TDataSession::SetPasswordHandler(TObject* Owner, TPasswordProc Procedure) {
  TSectionGuard guard(sessionLock_);
  password_.Set(Owner, std::move(Procedure));
}

void TDataSession::SetProcedureProgressHandler(TObject* Owner, TProcedureProgressProc Procedure) {
  TSectionGuard guard(sessionLock_);
  procedureProgress_.Set(Owner, std::move(Procedure));
}

// Without a handler the answer is false, the same as when the handler itself declines.
bool TDataSession::DoPassword() {
  return password_.Assigned() && password_.Procedure(password_.Owner, *this);
}

void TDataSession::DoGetDatabasePath(const std::string& DatabaseName, std::string& Directory) {
  // Without a handler, Directory keeps whatever the caller put into it; the rights below work the
  // same way.
  if (databasePath_.Assigned())
    databasePath_.Procedure(databasePath_.Owner, DatabaseName, Directory);
}

void TDataSession::DoGetDatabaseRights(const std::string& DatabaseName, int32_t& Rights) {
  if (databaseRights_.Assigned()) {
    databaseRights_.Procedure(databaseRights_.Owner, DatabaseName, Rights);
  }
}

void TDataSession::DoCheckDatabaseRight(TDataDirectory& Database, int32_t Right) {
  if (rightCheck_.Assigned()) rightCheck_.Procedure(rightCheck_.Owner, Database, Right);
}

// ---- Local access and the server
// -----------------------------------------------------------------

void TDataSession::SetLocalAccess(bool Value) {
  // Repeating the current state must do nothing: a second switch to true would overwrite the saved
  // password hook with the one set during local access.
  if (localAccess_ == Value) return;
  localAccess_ = Value;
  if (Value) {
    savedPassword_ = password_;
  } else {
    // Puts back the hook from before local access, dropping any set meanwhile.
    password_ = savedPassword_;
    savedPassword_ = {};
  }
}

bool TDataSession::IsServerClientSession() const {
  return engine_.IsServerEngine() && !localAccess_;
}

// Points the owner of each hook at the thread that now serves the client, and passes the same
// change on to the open databases.
void TDataSession::RebindEventHandlers(TObject* ServerThread) {
  remoteLogin_.Rebind(ServerThread);
  remoteTimeoutHook_.Rebind(ServerThread);
  remoteSendProgress_.Rebind(ServerThread);
  remoteReceiveProgress_.Rebind(ServerThread);
  remoteTraceHook_.Rebind(ServerThread);
  remoteReconnect_.Rebind(ServerThread);
  databasePath_.Rebind(ServerThread);
  databaseRights_.Rebind(ServerThread);
  rightCheck_.Rebind(ServerThread);
  procedureProgress_.Rebind(ServerThread);
  // During local access the client's own password hook is the saved one, so that one is rebound
  // and the hook set for the local work keeps its owner.
  if (localAccess_) {
    savedPassword_.Rebind(ServerThread);
  } else {
    password_.Rebind(ServerThread);
  }
  for (const auto& database : databases_) database->RebindEventHandlers(ServerThread);
}

void TDataSession::CallServerProcedure(const std::string& ProcedureName,
                                       const TServerProcedureData& Params,
                                       TServerProcedureData& Results) {
  // Results is emptied before Params is read, so the two must be different objects; it also means
  // a failed call leaves no values from an earlier one.
  Results.Clear();
  if (remote_) {
    RemoteCallServerProcedure(ProcedureName, Params, Results);
    return;
  }
  engine_.DoServerProcedure(*this, ProcedureName, procedureObject_, Params, Results);
}

// ---- Start-up
// ------------------------------------------------------------------------------------

void RegisterDataSessionFactory() {
  SetDataSessionFactory([](TDataEngine& Engine) -> std::unique_ptr<IDataSession> {
    return std::make_unique<TDataSession>(Engine);
  });
}

}  // namespace tablestore
