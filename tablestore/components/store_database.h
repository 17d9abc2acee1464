// TStoreDatabase: the component face of one database (TDataDirectory): a directory of table
// files, the in-memory database "Memory", or for a remote session a database on the server. It
// belongs to a session component by SessionName, is found by its DatabaseName by that session's
// datasets, opens and closes the engine database through the session's engine session, keeps
// the list of the datasets that hold it, and runs transactions.
//
// The session lists the database while it is bound to it. Temporary databases are made by
// TStoreSession::OpenDatabase, owned by their session, and freed when the last dataset lets go
// of them, when their session is deactivated, or when a permanent database takes their name.
//
// Not thread-safe. Misuse raises EDatabaseError with the texts of store_consts.h; failures of
// the engine database pass on as EStoreEngineError.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/classes.h"

namespace tablestore {

class TDataDirectory;
class TStoreSession;

// What a database component asks of a dataset that holds it.
class IStoreDatabaseHolder {
 public:
  virtual ~IStoreDatabaseHolder() = default;
  // Closes the dataset, which lets go of the database (and leaves its list).
  virtual void Disconnect() = 0;
};

using TDatabaseNotifyEvent = std::function<void(TObject* Sender)>;

class TStoreDatabase : public TComponent {
 public:
  // Bound to the owner when it is a session component, to the owner's auto-session when it has
  // one, else to the default session.
  explicit TStoreDatabase(TComponent* AOwner);
  ~TStoreDatabase() override;

  const std::string& EngineVersion() const;
  void SetEngineVersion(const std::string&) {}
  bool Connected() const { return engineDatabase_ != nullptr; }
  void SetConnected(bool Value);
  void Open();
  void Close();
  // Every "/" becomes "\"; refused while connected. A path is no database name.
  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(const std::string& Value);
  // Every "/" becomes "\"; no delimiter is added. Refused while connected.
  const std::string& Directory() const { return directory_; }
  void SetDirectory(const std::string& Value);
  // Without surrounding blanks and delimiters. Refused while connected.
  const std::string& RemoteDatabase() const { return remoteDatabase_; }
  void SetRemoteDatabase(const std::string& Value);
  // False closes an open database at once.
  bool KeepConnection() const { return keepConnection_; }
  void SetKeepConnection(bool Value);
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& Value);
  TStoreSession* Session() const { return session_; }
  TDataDirectory* EngineDatabase() const { return engineDatabase_; }
  bool Temporary() const { return temporary_; }
  // True while Close runs (its datasets let go of it then).
  bool Closing() const { return closing_; }
  void SetTemporary(bool Value) { temporary_ = Value; }

  // Runs at the start of every real open.
  TDatabaseNotifyEvent BeforeConnect;

  // Transactions. Tables: the tables of a table-list transaction (nil: all tables).
  virtual void StartTransaction(const std::vector<std::string>* Tables = nullptr);
  virtual void Commit(bool ForceFlush = false);
  virtual void Rollback();
  bool InTransaction() const;

  // The datasets that hold the database.
  void AddHolder(IStoreDatabaseHolder* Holder);
  void RemoveHolder(IStoreDatabaseHolder* Holder);
  int32_t HolderCount() const { return static_cast<int32_t>(holders_.size()); }
  // Disconnects the holders, the last first.
  void CloseDataSets();

  // Finds the session of SessionName (with Activate: OpenSession, activating it) and moves to
  // it; checks the name's uniqueness there.
  void BindSession(bool Activate);
  // Another database of that name in the session: a temporary one is freed, any other raises
  // "Database name '%s' already exists".
  void CheckDatabaseNameUnique(const std::string& Name);
  // Binds this component to an engine database it does not own (trigger wrappers).
  void AttachDatabase(TStoreSession* Session, TDataDirectory* EngineDatabase);
  bool Attached() const { return attached_; }

  // The session component tells its databases it is going: they close and move to the
  // default session.
  void SessionGoing(TStoreSession* Session);

 protected:
  void Loaded() override;

 private:
  void CheckActive() const;
  void CheckInactive() const;
  void CheckDatabaseName() const;
  void EndTransaction(bool Commit, bool ForceFlush);
  void MoveToSession(TStoreSession* Session);

  std::vector<IStoreDatabaseHolder*> holders_;
  bool keepConnection_ = true;
  bool temporary_ = false;
  bool streamedConnected_ = false;
  bool attached_ = false;
  bool closing_ = false;
  TDataDirectory* engineDatabase_ = nullptr;
  TStoreSession* session_ = nullptr;
  std::string sessionName_;
  std::string databaseName_;
  std::string directory_;
  std::string remoteDatabase_;
};

}  // namespace tablestore
