/*
 * Ties a database component to a session and, while it is connected, to one directory open in that
 * session's engine session. The owner decides the first session; later BindSession looks it up by
 * name, and MoveToSession keeps the session's list in step. Open and AttachDatabase both set
 * engineDatabase_, and attached_ records which of them did, because Close must close only a
 * directory that Open opened. While the component is loading, the name, directory and session
 * setters store values without their checks, and Loaded then opens the database or binds it.
 */
#include "tablestore/components/store_database.h"

#include <algorithm>

#include "platform/data/db_errors.h"
#include "platform/rtl/ansi_text.h"
#include "tablestore/components/store_consts.h"
#include "tablestore/components/store_database_binding.h"
#include "tablestore/components/store_engine.h"
#include "tablestore/components/store_session.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/storage/lib/string_utils.h"

namespace tablestore {

namespace {

// The session a database made on Owner belongs to: the owner itself when it is a session, the
// owner's auto-session when it has one, else the default session.
TStoreSession* SessionFor(TComponent* Owner) {
  if (auto* session = dynamic_cast<TStoreSession*>(Owner)) return session;
  if (Owner != nullptr) {
    for (int32_t i = 0; i < Owner->ComponentCount(); ++i) {
      auto* session = dynamic_cast<TStoreSession*>(Owner->Components(i));
      if (session != nullptr && session->AutoSessionName()) return session;
    }
  }
  return GetDefaultSession();
}

}  // namespace

TStoreDatabase::TStoreDatabase(TComponent* AOwner) : TComponent(AOwner) {
  session_ = SessionFor(AOwner);
  // Without a session the database starts unbound; BindSession can still find one by name later.
  if (session_ != nullptr) {
    sessionName_ = session_->SessionName();
    session_->AddDatabase(this);
  }
}

TStoreDatabase::~TStoreDatabase() {
  Destroying();
  try {
    Close();
  } catch (...) {
    // The component goes whatever closing raised; its engine database stays with the engine
    // session, which frees it.
  }
  // Left until after Close, which needs session_ to reach the engine session.
  if (session_ != nullptr) session_->RemoveDatabase(this);
}

const std::string& TStoreDatabase::EngineVersion() const {
  return kStoreEngineVersion;
}

void TStoreDatabase::CheckActive() const {
  if (!Connected()) DatabaseError(SDatabaseClosed);
}

void TStoreDatabase::CheckInactive() const {
  if (Connected()) DatabaseError(SDatabaseOpen);
}

void TStoreDatabase::CheckDatabaseName() const {
  if (databaseName_.empty() && !temporary_) DatabaseError(SDatabaseNameMissing);
}

// ---- Open and close --------------------------------------------------------------------------

void TStoreDatabase::SetConnected(bool Value) {
  if ((ComponentState() & csLoading) != 0) {
    // The name, directory and session may not have been read yet, so the wish to connect is only
    // remembered and Loaded acts on it.
    streamedConnected_ = Value;
    return;
  }
  if (Value) {
    Open();
  } else {
    Close();
  }
}

void TStoreDatabase::Open() {
  if (Connected()) return;
  // Called ahead of the checks, so a handler can still set the name, directory or session while
  // the database is closed.
  if (BeforeConnect) BeforeConnect(this);
  CheckDatabaseName();
  // This can move the database to another session, so session_ is used only after it. It raises
  // when there is no engine or when the name is taken by a lasting database.
  BindSession(true);
  session_->SetActive(true);
  TDataSession* engineSession = session_->EngineSession();
  // The session type is tested first: in a remote session remoteDatabase_ decides, even if
  // databaseName_ names the memory database. directory_ counts only for a local database that is
  // not in memory.
  if (session_->SessionType() == stRemote) {
    engineDatabase_ = engineSession->OpenDataDirectory(remoteDatabase_, "");
  } else if (IsMemoryDatabase(databaseName_)) {
    engineDatabase_ = engineSession->OpenDataDirectory("Memory", "");
  } else {
    engineDatabase_ = engineSession->OpenDataDirectory("", directory_);
  }
  // Marks the directory as opened here, so Close has to close it.
  attached_ = false;
}

void TStoreDatabase::Close() {
  // closing_ makes a nested call return at once, should disconnecting a holder lead back here.
  if (!Connected() || closing_) return;
  // The flag is reset by a destructor, so an exception during the close does not block later
  // calls.
  struct TClosing {
    bool& Flag;
    explicit TClosing(bool& F) : Flag(F) { Flag = true; }
    ~TClosing() { Flag = false; }
  } closing(closing_);
  // Holders are disconnected first, while the engine database beneath them is still open.
  CloseDataSets();
  // An attached directory was opened elsewhere, so it is only let go.
  if (attached_) {
    attached_ = false;
  } else if (session_ != nullptr && session_->EngineSession() != nullptr) {
    session_->EngineSession()->CloseDataDirectory(engineDatabase_, false);
  }
  engineDatabase_ = nullptr;
}

void TStoreDatabase::AddHolder(IStoreDatabaseHolder* Holder) {
  holders_.push_back(Holder);
}

void TStoreDatabase::RemoveHolder(IStoreDatabaseHolder* Holder) {
  // Removes every entry equal to Holder, so a holder added twice is gone after one call; an
  // unknown one changes nothing.
  std::erase(holders_, Holder);
}

void TStoreDatabase::CloseDataSets() {
  // Takes the last entry afresh on each turn instead of iterating, because Disconnect may remove
  // holders from the list, including the one being called.
  while (!holders_.empty()) {
    IStoreDatabaseHolder* last = holders_.back();
    last->Disconnect();
    // A holder that did not leave the list is taken out, so that the loop ends.
    if (!holders_.empty() && holders_.back() == last) holders_.pop_back();
  }
}

void TStoreDatabase::Loaded() {
  TComponent::Loaded();
  if (streamedConnected_) {
    Open();
  } else {
    // The session is only looked up here, neither opened nor activated; if none has the name, the
    // present binding stays.
    BindSession(false);
  }
}

// ---- Properties ------------------------------------------------------------------------------

void TStoreDatabase::SetDatabaseName(const std::string& Value) {
  const std::string name = EngineDatabasePath(Value, this);
  if ((ComponentState() & csLoading) != 0) {
    // The uniqueness check waits for BindSession, when the session to search is known.
    databaseName_ = name;
    return;
  }
  if (name == databaseName_) return;
  CheckInactive();
  // Only a temporary database may have a path as its name. An empty name passes here and is
  // refused by Open.
  if (!name.empty() && !temporary_ && HasPathInfo(name)) {
    DatabaseErrorFmt(SDatabaseNameInvalid, {name});
  }
  CheckDatabaseNameUnique(name);
  databaseName_ = name;
}

void TStoreDatabase::SetDirectory(const std::string& Value) {
  const std::string path = EngineDatabasePath(Value, this);
  if ((ComponentState() & csLoading) != 0) {
    directory_ = path;
    return;
  }
  // An unchanged value returns before the check, so setting the same directory on an open database
  // is allowed.
  if (path == directory_) return;
  CheckInactive();
  directory_ = path;
}

void TStoreDatabase::SetRemoteDatabase(const std::string& Value) {
  const std::string name = TrimBackslashes(EngineDatabasePath(Value, this));
  if ((ComponentState() & csLoading) != 0) {
    remoteDatabase_ = name;
    return;
  }
  if (name == remoteDatabase_) return;
  CheckInactive();
  remoteDatabase_ = name;
}

void TStoreDatabase::SetKeepConnection(bool Value) {
  if (Value == keepConnection_) return;
  keepConnection_ = Value;
  // Takes effect at once and disconnects the data sets that still use the database.
  if (!Value) Close();
}

void TStoreDatabase::SetSessionName(const std::string& Value) {
  if ((ComponentState() & csLoading) != 0) {
    sessionName_ = Value;
    return;
  }
  // Checked before the comparison, so on an open database even the same name raises.
  CheckInactive();
  if (Value == sessionName_) return;
  sessionName_ = Value;
  BindSession(false);
}

// ---- Sessions --------------------------------------------------------------------------------

void TStoreDatabase::MoveToSession(TStoreSession* Session) {
  // Leaves the old session's list before joining the new one; a null Session leaves the database
  // unbound. sessionName_ is up to the callers.
  if (Session == session_) return;
  if (session_ != nullptr) session_->RemoveDatabase(this);
  session_ = Session;
  if (session_ != nullptr) session_->AddDatabase(this);
}

void TStoreDatabase::BindSession(bool Activate) {
  TStoreEngine* engine = TStoreEngine::Instance();
  TStoreSession* session = nullptr;
  if (engine != nullptr) {
    session = Activate ? engine->OpenSession(sessionName_) : engine->FindSession(sessionName_);
  } else if (Activate) {
    DatabaseErrorFmt(SSessionNameInvalid, {sessionName_});
  }
  if (session != nullptr) MoveToSession(session);
  // The check searches session_, so it must follow the move. If the new session already has a
  // lasting database of this name, the name is cleared before the error goes on, so that the two
  // do not share it.
  try {
    CheckDatabaseNameUnique(databaseName_);
  } catch (...) {
    databaseName_.clear();
    throw;
  }
  if (Activate && session != nullptr) session->SetActive(true);
}

void TStoreDatabase::CheckDatabaseNameUnique(const std::string& Name) {
  if (Name.empty() || session_ == nullptr) return;
  TStoreDatabase* other = session_->LookupDatabase(Name);
  // The search can find this database itself, which is no clash.
  if (other == nullptr || other == this) return;
  if (!other->Temporary()) DatabaseErrorFmt(SDatabaseNameExists, {Name});
  // A temporary database gives way to the new name: its destructor closes it and takes it out of
  // the session's list.
  delete other;
}

void TStoreDatabase::AttachDatabase(TStoreSession* Session, TDataDirectory* EngineDatabase) {
  // The fields are set directly, so the setters' checks do not run. A session named Main gives the
  // database name Main_DB.
  engineDatabase_ = EngineDatabase;
  attached_ = true;
  MoveToSession(Session);
  sessionName_ = Session->SessionName();
  databaseName_ = Session->SessionName() + "_DB";
  directory_ = EngineDatabase->GetDirectory();
}

void TStoreDatabase::SessionGoing(TStoreSession* Session) {
  // A session this database is not bound to only has to drop it from its list.
  if (Session != session_) {
    Session->RemoveDatabase(this);
    return;
  }
  try {
    Close();
  } catch (...) {
    // The session goes on all the same; its engine session is freed with the engine.
    engineDatabase_ = nullptr;
  }
  TStoreSession* defaultSession = GetDefaultSession();
  sessionName_.clear();
  // When the default session is the one going, there is none to fall back on and the database is
  // left unbound.
  MoveToSession(defaultSession != Session ? defaultSession : nullptr);
}

// ---- Transactions ----------------------------------------------------------------------------

bool TStoreDatabase::InTransaction() const {
  // Connected is tested first, so a closed database answers false without touching the engine
  // database.
  return Connected() && engineDatabase_->InTransaction();
}

void TStoreDatabase::StartTransaction(const std::vector<std::string>* Tables) {
  CheckActive();
  // Transactions do not nest: a second start raises and leaves the running one as it is.
  if (engineDatabase_->InTransaction()) DatabaseErrorFmt(STransactionActive, {databaseName_});
  engineDatabase_->StartTransaction(Tables, false);
}

void TStoreDatabase::Commit(bool ForceFlush) {
  CheckActive();
  EndTransaction(true, ForceFlush);
}

void TStoreDatabase::Rollback() {
  CheckActive();
  EndTransaction(false, false);
}

void TStoreDatabase::EndTransaction(bool Commit, bool ForceFlush) {
  // Commit and Rollback share this check, so ending a transaction that was never started raises an
  // error naming the database.
  if (!InTransaction()) DatabaseErrorFmt(SNoTransaction, {databaseName_});
  if (Commit) {
    engineDatabase_->Commit(ForceFlush, false);
  } else {
    engineDatabase_->Rollback(false);
  }
}

}  // namespace tablestore
