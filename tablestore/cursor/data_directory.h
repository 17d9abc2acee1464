// TDataDirectory: one open database of a session: a directory of table files on disk, the
// in-memory database "Memory", or (in a remote session) a database the server knows by name.
//
// It keeps the sorted list of its open tables (one TDataTable per table, however many cursors
// use it), the cursors and SQL statements opened on it, the lock file "store.lck" of a local
// database, the state of its one transaction at a time, and the backup and restore operations.
// Every table-level operation of the cursor and maintenance layers (open, close, create, rename,
// delete, exists, list) goes through it.
//
// Ownership: the session creates and frees it by reference count. It owns its table objects, its
// lock file object and, when it is destroyed, the cursors and statements still registered with it
// (each unregisters itself as it goes). Hooks belong to their owners.
//
// Threads: used by the thread of its session; its lists are not locked. Between processes the
// tables are shared through the lock file and the tables' byte-range locks.
//
// Failures raise EStoreEngineError with the table and database names; a failed open or create
// leaves the list as it was. Backup and restore report failures of the platform's base exception
// class as a log line and a false result instead (database_backup.cpp).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/currency.h"
#include "platform/rtl/datetime.h"
#include "tablestore/cursor/event_hook.h"
#include "tablestore/storage/cursor_interfaces.h"
#include "tablestore/storage/lib/safe_object.h"

class TStrings;

namespace tablestore {

class TDataDirectoryLocks;
class TDataTableLocks;
class TDataDirectory;
class TDatabaseJournal;
class TDataSession;
class TDataTable;
struct TTableDefinition;
struct TFileSwap;

// What a database needs of the cursors and SQL statements opened on it: it frees those still
// registered when it is destroyed (each then unregisters itself) and passes a server thread on
// to them.
class IDirectoryMember {
 public:
  virtual ~IDirectoryMember() = default;
  virtual void RebindEventHandlers(TObject* ServerThread) = 0;
};

// How TDataDirectory::OpenTable opens a table.
struct TTableOpenOptions {
  bool Exclusive = false;
  // Open without counting a cursor (a table that a transaction takes in).
  bool NoCount = false;
  // The opener is an SQL statement's source table / a live SQL result; when both are equal the
  // table's user count rises too.
  bool SqlSource = false;
  bool LiveResult = false;
  // The files are deleted when their last handle closes.
  bool Temporary = false;
  // A repair's open: index and BLOB file headers that cannot be read are made anew in memory
  // (TDataTable::Open).
  bool RebuildHeaders = false;
};

// How TDataDirectory::CloseTable closes a table.
struct TTableCloseOptions {
  // A temporary exclusive table closed for good drops its cached changes instead of writing.
  bool DiscardTemporary = false;
  bool SqlSource = false;
  bool LiveResult = false;
};

// What TDataDirectory::Backup writes.
struct TBackupOptions {
  std::string FileName;
  std::string Description;
  // Table names, with or without the data extension.
  std::vector<std::string> Tables;
  // 0 stores the files as they are; 1 to 9 compresses them.
  uint8_t CompressionLevel = 0;
  // Whether a client wants the server to call back with log lines and progress.
  bool WantLog = false;
  bool WantProgress = false;
};

// What TDataDirectory::Restore brings back.
struct TRestoreOptions {
  std::string FileName;
  // Table names, with or without the data extension; matched to the backup by base name.
  std::vector<std::string> Tables;
  bool WantLog = false;
  bool WantProgress = false;
};

// The lock of a table that the caller of TDataDirectory::RecoverJournals has just taken for the
// access the recovery comes before (none: it took no lock-file lock of the table first).
enum class TFreshLock : uint8_t { None, Read, Write };

// The name a table's lock slot in the lock file knows it by: its name without the data file's
// extension or a folder.
std::string TableLockName(const std::string& TableName);

// The procedures of the database's hooks; each receives its hook's owner first.
using TBackupProgressProc = std::function<void(TObject* Owner, TDataDirectory& Database,
                                               const std::string& Text, int32_t Percent)>;
using TBackupLogProc =
    std::function<void(TObject* Owner, TDataDirectory& Database, const std::string& Text)>;

// The write locks of the tables whose files a change of a database is about to delete, rename,
// replace or make (TDataDirectory::HoldTableFiles), held until the files are in place and given
// back, quietly, when it ends: a release refused keeps its flag for the next unlock of the table
// or the lock file's end (table_locks.h).
class TTableFilesHold {
 public:
  TTableFilesHold() = default;
  ~TTableFilesHold();
  TTableFilesHold(const TTableFilesHold&) = delete;
  TTableFilesHold& operator=(const TTableFilesHold&) = delete;

 private:
  friend class TDataDirectory;
  struct TTaken {
    TDataTableLocks* Slot;
    // The table's transaction byte was taken with the write lock.
    bool Transaction;
  };
  std::vector<TTaken> taken_;
};

class TDataDirectory : public TSafeObject, public IDataDirectory {
 public:
  // The name is cut to 60 characters; Path is trimmed and ends in "\" (or is empty for an
  // in-memory database). A local database opens its lock file and is read-only when that
  // cannot be written (the lock file's errors pass on).
  TDataDirectory(TDataSession& Session, const std::string& Path, const std::string& DatabaseName);
  // Rolls a running transaction back first, then frees statements, cursors, tables and the lock
  // file object.
  ~TDataDirectory() override;
  TDataDirectory(const TDataDirectory&) = delete;
  TDataDirectory& operator=(const TDataDirectory&) = delete;

  // ---- IDataDirectory -------------------------------------------------------------------------

  std::string GetDirectory() const override { return path_; }
  IDataSession* GetSession() const override;
  // Remote databases and server client sessions: the database name; otherwise the directory
  // without its trailing "\" (the name for an in-memory database without a path).
  std::string GetDatabaseName() const override;
  // Clears the list and fills it with the database's table names (without extension).
  void GetTableNames(TStrings& List) const override;
  bool IsMemoryDatabase() const override;

  // ---- Properties -----------------------------------------------------------------------------

  TDataSession& Session() const { return session_; }
  const std::string& DatabaseName() const { return databaseName_; }
  bool IsRemote() const { return remote_; }
  bool ReadOnly() const { return readOnly_; }
  // Nil for a remote database.
  TDataDirectoryLocks* Locks() const { return locks_.get(); }
  // The undo journal of the database's commits (database_journal.h); nil for a remote, an
  // in-memory or a read-only database.
  TDatabaseJournal* Journal() const { return journal_.get(); }
  // Undoes what dead processes (or a failed undo of this one) left in the directory's journals
  // (directory_journal_recovery.cpp), before the table of the name (which the caller wants to
  // read, or with a fresh write lock to write) is read: under the lock file's recovery lock and
  // the write locks of every table a journal names, every table file it names is put back as it
  // was before the unfinished commit or swap (but for the change counter of a plain header, which
  // moves past every value the file had, so that no reader takes the file for one it read), the
  // tables of this database that are open drop their caches, and the journals go. Journals that
  // another process or session holds open are alive and stay; one that a recovery holds, or
  // that another opener is looking at, is waited for, as long as a lock of the table is waited
  // for, then 10225 (10227 with a fresh write lock) is raised for the table. While it waits, this
  // database holds not the lock of the table that the caller has just taken (Fresh), so that the
  // recovery waited for can take the table; it takes it again once no recovery is pending (and
  // looks for journals once more, then), and after a failure does not. Every other lock this
  // database holds is an enclosing operation's, which goes on reading its table as it was when
  // it took the lock: it is kept, and a recovery that needs it (the journal names its table) is
  // waited for until the wait ends with the lock error, rather than change the table under that
  // operation. A journal that cannot be opened for another reason raises the system's error
  // naming it. A foreign or damaged journal is refused with 8961 naming it (nothing of it is
  // undone) when it names the table, or when the tables it names cannot all be read from it; a
  // repair of each table it names clears it (ClearRefusedJournals). On a read-only database
  // nothing is undone: a table that a dead process's journal names is refused with 11013 naming
  // the journal. Nothing on a remote or in-memory database.
  void RecoverJournals(const std::string& TableName, TFreshLock Fresh);
  // Before the files of the tables of the names are deleted, renamed, replaced or made
  // (directory_table_swap.cpp): takes the write lock of each table, with its transaction byte
  // unless held, as a writer outside a transaction does, in the order of their lock slots, and
  // under them undoes what dead processes left in the directory's journals (RecoverJournals for
  // each name). The journals name files by name only: undone later, a dead commit of a table
  // would write its old bytes into whatever files then carry the name (a table restored, made or
  // copied over it, or renamed to it), and a swap taken back would undo a drop in part. Held,
  // the locks keep writers and recoverers of other processes and sessions out of the files until
  // Hold ends. A name needs no lock when it is a work table of this database's own journal
  // (nobody else writes it), or when none of its files exists and no journal but this
  // database's own is in the folder (nothing left to undo, and nobody writing files of the name
  // meanwhile), so that a table made under a fresh name takes no lock-file slot. Nothing on a
  // remote, in-memory or read-only database (CheckWritable refuses the latter first). Raises as
  // the locks and the recovery do (10227, 8961, ...), giving back what it took.
  void HoldTableFiles(const std::vector<std::string>& Names, TTableFilesHold& Hold);
  // The table is repaired, or verified sound: a foreign or damaged journal no longer blocks it,
  // and one that blocks no table any more is deleted (with the list of the tables cleared of it,
  // "<journal>.repaired", which records the repairs across processes).
  void ClearRefusedJournals(const std::string& TableName);
  // While the table of the name is repaired, the foreign or damaged journals do not block it.
  // Empty: none.
  void SetRepairingTable(const std::string& TableName) { repairingTable_ = TableName; }
  // A failed undo left this database's own journal behind: the next check for changes of any of
  // its tables recovers it first.
  void SetRecoveryDue() { recoveryDue_ = true; }
  bool RecoveryDue() const { return recoveryDue_; }
  int32_t ServerHandle() const { return serverHandle_; }
  // A remote database takes the server's handle and read-only answer when it is opened.
  void SetServerHandle(int32_t Handle, bool ReadOnly) {
    serverHandle_ = Handle;
    readOnly_ = ReadOnly;
  }
  // Answers the callbacks of a remote database request: backup progress (4) and the backup log
  // (5), each reported to its hook without a response.
  std::function<void(uint16_t Kind)> RemoteCallbacks();
  int16_t RefCount() const { return refCount_; }
  void AddRef() { ++refCount_; }
  // Never below 0.
  void Release() {
    if (refCount_ > 0) --refCount_;
  }
  int32_t UserRights() const { return userRights_; }
  void SetUserRights(int32_t Value) { userRights_ = Value; }
  int32_t GetProgressPercentStep() const;
  Currency GetServerVersion() const;

  // ---- Tables ---------------------------------------------------------------------------------

  // With the data extension given or added: listed as open, or (unless OpenListOnly) present in
  // the directory or the in-memory store.
  bool TableExists(const std::string& TableName, bool OpenListOnly);
  // The first free name of the form <first five digits of |thread id|><counter><data extension>.
  std::string MakeTempTableName();
  // A name for the new table a rebuild builds in the database's folder before it takes the old
  // one's place: a work table of the database's journal (JournalWorkTableName), which table
  // listings pass over; MakeTempTableName's for a database without a journal.
  std::string MakeWorkTableName();
  // The same for a given thread id (tests).
  std::string MakeTempTableName(int64_t ThreadId);
  // Binary search of the open tables by trimmed name, ignoring case and a data extension:
  // whether found, and its position or the place it would take.
  bool FindOpenTable(const std::string& TableName, int32_t& Position) const;
  int32_t OpenTableCount() const { return static_cast<int32_t>(tables_.size()); }
  TDataTable& OpenTableAt(int32_t Position) const {
    return *tables_.at(static_cast<size_t>(Position));
  }
  // The shared table of the name, opened (11013 when it is held exclusively here, or exclusivity
  // is asked while cursors use it). A failure changes nothing.
  TDataTable* OpenTable(const std::string& TableName, const TTableOpenOptions& Options);
  // Uncounts a cursor; the table leaves the list at its last close outside a transaction.
  // 11010 for a table not listed here.
  void CloseTable(TDataTable* Table, const TTableCloseOptions& Options);
  // Makes the table's files and returns it open with one count (the caller closes it). 11013 on
  // a read-only database or for a table in use; a failure leaves no files behind.
  TDataTable* CreateTable(const std::string& TableName, const TTableDefinition& Definition,
                          bool Temporary);
  // Gives the table's files a new name in Target (this database or another), or their backup
  // names with ToBackup. 11013 on a read-only database or for a table in use, also for a table
  // of a running transaction that would move to another database. A table that moves to another
  // database is no longer listed here. Check, when given, runs once the table's files are held
  // (HoldTableFiles), before anything changes: a check of the table (its password) that holds
  // for the files the change then meets, not for ones another process replaced after it.
  void RenameTable(const std::string& OldName, TDataDirectory& Target, bool ToBackup,
                   const std::string& NewName, const std::function<void()>& Check = {});
  // 11013 on a read-only database or for a table in use. Check as for RenameTable.
  void DeleteTable(const std::string& TableName, const std::function<void()>& Check = {});
  // 11013 (the table, this database) when the database is read-only.
  void CheckWritable(const std::string& TableName) const;
  // 11013 when a cursor or a transaction of this database uses the table.
  void CheckTableUnused(const std::string& TableName) const;
  // Puts the closed table BuiltName (complete, in this database) in place of TableName's files
  // (directory_table_swap.cpp): the old files go to their backup names with KeepBackups (older
  // backups replaced), else they are deleted; a file the built table lacks goes too. Either the
  // whole old or the whole new table is there afterwards (a failed step puts the files back).
  // 11013 while either table is in use here or its files are open anywhere.
  void ReplaceTable(const std::string& BuiltName, const std::string& TableName, bool KeepBackups);
  // Puts each swap's Source in place of its Target (table_file_moves.h), the targets going to
  // AsideName's names (kept with KeepAside, else deleted afterwards), as one unit that a crash
  // cannot split: the journal holds the renames, under Key, until they are all made and synced
  // (directory_table_swap.cpp). A failed step puts the files back and passes on.
  void SwapInTableFiles(const std::string& Key, const std::vector<TFileSwap>& Swaps,
                        const std::function<std::string(const std::string& Target)>& AsideName,
                        bool KeepAside);
  // The files of a table about to be built in this database under a temporary name, for the
  // rebuild keyed Key: a crash before the swap that puts them in place deletes them. EndBuild
  // forgets them (the build failed and its files are gone, or the swap took over).
  void JournalBuild(const std::string& Key, const std::vector<std::string>& Files);
  // JournalBuild of the data, index and BLOB files of the table BuiltName.
  void JournalBuiltTable(const std::string& Key, const std::string& BuiltName);
  void EndBuild(const std::string& Key);

  // ---- Cursors, statements and hooks ----------------------------------------------------------

  void AddCursor(IDirectoryMember* Cursor);
  void RemoveCursor(IDirectoryMember* Cursor);
  void AddStatement(IDirectoryMember* Statement);
  void RemoveStatement(IDirectoryMember* Statement);
  int32_t CursorCount() const { return static_cast<int32_t>(cursors_.size()); }
  int32_t StatementCount() const { return static_cast<int32_t>(statements_.size()); }
  IDirectoryMember* Statement(int32_t Index) const {
    return statements_.at(static_cast<size_t>(Index));
  }
  // Points the owners of the backup hooks, when set, at the server thread and passes it on to
  // every cursor and statement.
  void RebindEventHandlers(TObject* ServerThread);

  // ---- Transactions (directory_transactions.cpp) ----------------------------------------------
  // Start, commit and rollback on a read-only database, commit and rollback without a
  // transaction and a start inside one do nothing.

  // With a list of at least one name, a table-list transaction over those tables and every other
  // open table, each taking its own transaction lock in lock-slot order; otherwise an
  // all-tables transaction under the whole database's transaction lock. A failed start rolls
  // back what it started.
  void StartTransaction(const std::vector<std::string>* Tables, bool NoRequest = false);
  // Writes every table's cached changes. A table stays in the transaction until its changes
  // are written; a failure raises with the transaction still running, so that a retry finishes
  // it and a rollback discards what was not written.
  void Commit(bool ForceFlush, bool NoRequest = false);
  void Rollback(bool NoRequest = false);
  // Commits a running transaction with the operating system's buffers flushed.
  void CommitPending();
  // Closes and frees, from the last to the first, every listed table without cursors.
  void FreeClosedTables();
  bool InTransaction() const { return inTransaction_; }
  bool TableListTransaction() const { return tableListTransaction_; }
  const std::vector<TDataTable*>& TransactionTables() const { return transactionTables_; }
  // True while this database holds the whole database's transaction lock (an all-tables
  // transaction, a backup or a restore): its tables' transaction bytes are covered by it.
  bool HoldsAllTransactionLocks() const { return allTransLocked_; }

  // ---- Backup and restore (database_backup.cpp) -----------------------------------------------

  // True when the backup file was written; a failure of the platform's base exception class is
  // logged ("Error during backup of database ...") and gives false, an older file of the name
  // staying as it was.
  bool Backup(const TBackupOptions& Options);
  // The description, date-time and table names of a backup file; false, never raising, for a
  // missing, unreadable or foreign file (the outputs may then be partly filled).
  bool GetBackupInfo(const std::string& FileName, std::string& Description, TDateTime& BackupTime,
                     std::vector<std::string>& Tables);
  // True when the listed tables were restored; a failure is logged ("Error during restore of
  // database ...") and gives false, every table keeping wholly its old or wholly its new files.
  bool Restore(const TRestoreOptions& Options);
  // Runs Work while no process can change a table of the database, for a copy of its files taken
  // by other means: the whole database's transaction lock is held (10229 when it cannot be had)
  // and what dead processes left half done in the tables is undone first, so that the files hold
  // whole commits only. Work must not start a transaction or change a table of the database.
  // Nothing is held on a remote or in-memory database: Work just runs.
  void HoldTablesUnchanged(const std::function<void()>& Work);
  void SetBackupProgressHandler(TObject* Owner, TBackupProgressProc Procedure);
  void SetBackupLogHandler(TObject* Owner, TBackupLogProc Procedure);
  // Passes the part of a data, index or BLOB file on to the progress hook as the file's base
  // name followed by " (data)", " (indexes)" or " (BLOBs)"; other files are not reported.
  void DoBackupProgress(const std::string& FileName, int32_t Percent);
  void DoBackupLog(const std::string& Text);

 private:
  friend class TBackupRun;
  // ---- Requests of a remote database (remote_directory.cpp) ----
  void RemoteGetTableNames(TStrings& List) const;
  bool RemoteTableExists(const std::string& TableName) const;
  void RemoteStartTransaction(const std::vector<std::string>* Tables);
  void RemoteCommit(bool ForceFlush);
  void RemoteRollback();
  bool RemoteBackup(const TBackupOptions& Options);
  bool RemoteGetBackupInfo(const std::string& FileName, std::string& Description,
                           TDateTime& BackupTime, std::vector<std::string>& Tables);
  bool RemoteRestore(const TRestoreOptions& Options);

  [[noreturn]] void RaiseTableError(uint16_t Code, const std::string& TableName) const;
  // Whether HoldTableFiles locks the table of the name.
  bool NeedsFilesHold(const std::string& TableName) const;
  // Inserts a new table at its sorted place; a name listed already is a programming error.
  void InsertTable(std::unique_ptr<TDataTable> Table);
  // The listed table's entry; tables_.end() when it is not listed.
  std::vector<std::unique_ptr<TDataTable>>::iterator FindListed(const TDataTable* Table);
  void FreeListed(std::vector<std::unique_ptr<TDataTable>>::iterator Entry);
  // A table object for an unlisted name, with its file names set.
  std::unique_ptr<TDataTable> UnlistedTable(const std::string& TableName);
  void JoinRunningTransaction(TDataTable& Table, bool LiveResult);
  // A statement's own result opened temporary and exclusive (TDataTable::PrivateResult).
  static bool IsPrivateResult(const TTableOpenOptions& Options);
  void StartTableListTransaction(const std::vector<std::string>& Tables);
  void StartAllTablesTransaction();
  // Rolls each table's part back, going on after a failure; the first failure, if any.
  static std::exception_ptr RollbackTables(const std::vector<TDataTable*>& Tables, bool LastFirst);
  std::vector<TDataTable*> ListedTables() const;
  void LockAllForTransactions();
  void UnlockAllForTransactions();
  // Outside a transaction (before one starts, after one ends): the locks that a refused release
  // at the end of an earlier transaction left held are given back (quietly: what is refused again
  // waits for the next time, and an all-tables transaction takes up a whole-database lock still
  // held). Not while a backup or restore runs: the whole-database locks are its own then.
  void GiveBackLeftLocks();
  // What GiveBackLeftLocks gives back: each table's pending record and table unlocks, each
  // slot's transaction byte held without its write lock (a writer outside a transaction holds
  // both, and only while it writes; a table closed since keeps its slot), and the whole
  // database's locks. A backup or restore calls it before it takes its own.
  void GiveBackLeftLocksNow();
  // Writes the tables' cached changes (the last first) and ends them in the journal with one
  // Commit record; a failure undoes what was written and leaves every table in the transaction.
  void CommitTables(const std::vector<TDataTable*>& Tables, bool ForceFlush);
  // Has the operating system write a closed file of this directory to disk.
  static void SyncFileToDisk(const std::string& Name);
  // One journal of the directory as a recovery finds it (directory_journal_recovery.cpp).
  struct TFoundJournal;
  // Table locks of this database given back for a recovery, each with its kind (kHeldRead,
  // kHeldWrite), to be taken again once none is pending.
  using TSteppedBack = std::vector<std::pair<TDataTableLocks*, uint8_t>>;
  // One look at the directory's journals; false when a recovery elsewhere, a lock of a table to
  // recover, or a journal whose owner is dying stands in the way for now (nothing was undone
  // then, and everything the round took is given back). Adds the tables undone, and to SteppedBack
  // the read lock of this database it gave up for its table's write lock: only FreshRead's (nil:
  // none), as every other read lock of this database is an enclosing operation's and stands in the
  // way as another's.
  bool RecoveryRound(const std::string& TableName, const TDataTableLocks* FreshRead,
                     std::vector<std::string>& Tables, TSteppedBack& SteppedBack);
  // The slot of the table of the name when this database holds the lock of it that Fresh says
  // (of its own, not as part of a whole-database lock); nil otherwise.
  TDataTableLocks* FreshSlot(const std::string& TableName, TFreshLock Fresh) const;
  // Gives back, before a wait for a recovery, the lock of the Fresh slot (its read lock, or
  // with a fresh write lock only the table's region) and adds it to SteppedBack.
  void StepBackForRecovery(TDataTableLocks* Fresh, TFreshLock Kind, TSteppedBack& SteppedBack);
  // Takes the locks of SteppedBack again, in the order of their slots, and empties it; raises as
  // the lock of each does (10225, 10227) when it cannot.
  void TakeBackAfterRecovery(TSteppedBack& SteppedBack);
  // The directory's journals other than this database's own, each with whether some process or
  // session holds it; a journal that cannot be opened for any other reason raises.
  std::vector<std::pair<std::string, bool>> ScanJournals() const;
  // Whether the journal of the name, found held, is held by its owner while it lives: its owner
  // byte of the lock file is held too (TDataDirectoryLocks::TryJournalOwnerLock). False: its
  // process is dying, or a recoverer holds it. HeldJournalsLive: so of every journal of a scan
  // found held.
  bool HeldByLiveOwner(const std::string& Name) const;
  bool HeldJournalsLive(const std::vector<std::pair<std::string, bool>>& Journals) const;
  // Raises the error of a journal of the folder (or of their listing, Name its pattern) that
  // cannot be opened: every table waits for it (RaiseJournalFileError).
  [[noreturn]] void RaiseUnreadableJournal(const std::string& Name) const;
  // Reads the journal (held open by Found.Handle) and learns what it leaves to undo and which
  // tables it names; a refused journal that blocks the table of the name raises.
  void ReadFoundJournal(TFoundJournal& Found, const std::string& TableName) const;
  // Puts back what the journal leaves to undo, then empties and deletes it.
  void UndoJournal(TFoundJournal& Found);
  // A read-only database: refuses the table of the name when a dead process's journal names it.
  void RefuseUnrecoveredTable(const std::string& TableName);

  TDataSession& session_;
  int32_t serverHandle_ = 0;
  std::string databaseName_;
  std::string path_;
  bool remote_ = false;
  bool readOnly_ = false;
  std::unique_ptr<TDataDirectoryLocks> locks_;
  std::unique_ptr<TDatabaseJournal> journal_;
  bool recoveryDue_ = false;
  std::string repairingTable_;
  std::vector<std::unique_ptr<TDataTable>> tables_;
  std::vector<TDataTable*> transactionTables_;
  std::vector<IDirectoryMember*> cursors_;
  std::vector<IDirectoryMember*> statements_;
  int16_t refCount_ = 0;
  bool inTransaction_ = false;
  bool tableListTransaction_ = false;
  bool allTransLocked_ = false;
  // A backup or restore of this object runs (it holds the whole-database locks to its end).
  bool backupRunning_ = false;
  int32_t userRights_ = 0;
  TEventHook<TBackupProgressProc> backupProgress_;
  TEventHook<TBackupLogProc> backupLog_;
};

}  // namespace tablestore
