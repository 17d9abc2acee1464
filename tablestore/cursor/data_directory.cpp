// TDataDirectory: creation, the open-table list and the table-level operations
// (directory_transactions.cpp holds the transactions, database_backup.cpp backup and restore).
#include "tablestore/cursor/data_directory.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/string_list.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/database_journal.h"
#include "tablestore/cursor/quiet_step.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/field_services.h"
#include "tablestore/storage/journal_format.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/lib/string_utils.h"
#include "tablestore/storage/table_locks.h"

namespace tablestore {

namespace {

// Keeps one TDataTable per table name in a list sorted by CompareListedName, which FindOpenTable
// searches by halving. Opening shares a listed table or adds a new one, and closing drops it once
// neither a cursor nor a transaction needs it. Creating, renaming and deleting follow one order:
// refuse a read-only database or a table in use, hold the files' locks, change the files, and only
// then the list, so that a failure on the way leaves the list's entries in place. A remote
// database has no lock file or journal here and asks the server about names.
constexpr size_t kMaxDatabaseNameLength = 60;

// Read from the engine's settings at each call, so names are matched by the extension set at that
// moment.
const std::string& DataExtension() {
  return DataEngine()->Settings.TableDataExtension;
}

// Frees the members from the last to the first; each unregisters itself as it is freed.
void FreeMembers(std::vector<IDirectoryMember*>& Members) {
  while (!Members.empty()) {
    IDirectoryMember* member = Members.back();
    delete member;
    // A member that has unregistered itself is gone from the list by now; one that has not is
    // dropped here, or the loop would free it twice. The pointer is only compared, not followed.
    if (!Members.empty() && Members.back() == member) Members.pop_back();
  }
}

// Two table names as the open-table list orders them: trimmed, ignoring case and a data
// extension, so that "Accounts" and "accounts.dat" are one table.
int CompareListedName(const std::string& A, const std::string& B) {
  return CompareTableName(RemoveFileExt(Trim(A), DataExtension()),
                          RemoveFileExt(Trim(B), DataExtension()));
}

}  // namespace

TDataDirectory::TDataDirectory(TDataSession& Session, const std::string& Path,
                               const std::string& DatabaseName)
    : session_(Session),
      databaseName_(DatabaseName.substr(0, kMaxDatabaseNameLength)),
      path_(Path),
      remote_(Session.IsRemote()) {
  // A remote database keeps nil locks and a nil journal; its read-only state comes later through
  // SetServerHandle.
  if (remote_) return;
  locks_ = std::make_unique<TDataDirectoryLocks>(*this);
  locks_->Open();
  // Known only once the lock file has been opened, and needed before the journal is decided on.
  readOnly_ = locks_->LockingDisabled();
  if (!readOnly_ && !IsMemoryDatabase()) {
    journal_ = std::make_unique<TDatabaseJournal>(path_, locks_.get());
  }
}

TDataDirectory::~TDataDirectory() {
  // The tables are closed below whatever the rollback meets.
  if (!remote_) Quietly([this] { Rollback(true); });
  FreeMembers(statements_);
  FreeMembers(cursors_);
  // These are plain pointers to the tables freed next, so they must go first.
  transactionTables_.clear();
  while (!tables_.empty()) {
    // Each table leaves the list before it is destroyed, so that nothing run by its destructor
    // finds a half-destroyed entry there.
    std::unique_ptr<TDataTable> table = std::move(tables_.back());
    tables_.pop_back();
    table.reset();
  }
  // The tables' last writes go through the journal.
  journal_.reset();
  // Last, because the journal was given a plain pointer to the lock object.
  locks_.reset();
}

IDataSession* TDataDirectory::GetSession() const {
  return &session_;
}

std::string TDataDirectory::GetDatabaseName() const {
  if (remote_ || session_.IsServerClientSession() || path_.empty()) return databaseName_;
  return RemoveTrailingBackslash(path_);
}

bool TDataDirectory::IsMemoryDatabase() const {
  // The qualified name reaches the namespace's function; the bare one would find this method,
  // which takes no argument.
  return tablestore::IsMemoryDatabase(databaseName_);
}

int32_t TDataDirectory::GetProgressPercentStep() const {
  return session_.GetProgressPercentStep();
}

Currency TDataDirectory::GetServerVersion() const {
  return session_.GetServerVersion();
}

void TDataDirectory::RaiseTableError(uint16_t Code, const std::string& TableName) const {
  DataEngine()->RaiseError(Code, {.Database = GetDatabaseName(), .Table = TableName});
}

void TDataDirectory::CheckWritable(const std::string& TableName) const {
  if (readOnly_) RaiseTableError(STORE_OSEACCES, TableName);
}

// ---- Names and existence
// -----------------------------------------------------------------------------

void TDataDirectory::GetTableNames(TStrings& List) const {
  List.Clear();
  if (remote_) {
    RemoteGetTableNames(List);
    return;
  }
  DataEngine()->GetFileNames(IsMemoryDatabase(), path_ + "*" + DataExtension(), List, false);
  // A table that a journal's owner is building (or that a dead one's recovery will delete) is
  // no table of the database.
  for (int32_t i = List.Count() - 1; i >= 0; --i) {
    // Running from the last name to the first keeps the remaining indexes right after a Delete. A
    // name of the work-table form is hidden only while its journal file exists; an empty answer
    // marks an ordinary name.
    const std::string journal = JournalOfWorkTable(List.Strings(i));
    if (!journal.empty() && DataEngine()->FileExists(path_ + journal, IsMemoryDatabase())) {
      List.Delete(i);
    }
  }
}

bool TDataDirectory::TableExists(const std::string& TableName, bool OpenListOnly) {
  const std::string name = ForceFileExt(TableName, DataExtension(), DataExtension());
  int32_t position = 0;
  // The open list is asked first, which spares a remote database a request for a table it has
  // open.
  if (FindOpenTable(name, position)) return true;
  if (OpenListOnly) return false;
  if (remote_) return RemoteTableExists(TableName);
  return DataEngine()->FileExists(path_ + name, IsMemoryDatabase());
}

std::string TDataDirectory::MakeTempTableName() {
  // The cast to 32 bits can turn a large thread id negative; the overload drops the sign.
  return MakeTempTableName(static_cast<int32_t>(OsGetCurrentThreadId()));
}

std::string TDataDirectory::MakeWorkTableName() {
  // The journal file has to exist before a work table does, because GetTableNames hides work
  // tables only while it finds that file.
  const std::string journal = journal_ != nullptr ? journal_->EnsureFile() : std::string();
  if (journal.empty()) return MakeTempTableName();
  for (int32_t number = 0;; ++number) {
    const std::string name =
        JournalWorkTableName(ExtractFileBaseName(journal, kJournalExtension), number) +
        DataExtension();
    if (!TableExists(name, false)) return name;
  }
}

// Thread id 1234567 gives the prefix 12345 and the names 123450, 123451 and so on, each with the
// data extension. The name is not reserved: a second call returns the same one until a table of
// that name exists.
std::string TDataDirectory::MakeTempTableName(int64_t ThreadId) {
  const std::string prefix = std::to_string(std::llabs(ThreadId)).substr(0, 5);
  for (int64_t counter = 0;; ++counter) {
    const std::string name = prefix + std::to_string(counter) + DataExtension();
    if (!TableExists(name, false)) return name;
  }
}

// ---- The open-table list
// -----------------------------------------------------------------------------

bool TDataDirectory::FindOpenTable(const std::string& TableName, int32_t& Position) const {
  int32_t low = 0;
  int32_t high = OpenTableCount() - 1;
  while (low <= high) {
    const int32_t middle = low + (high - low) / 2;
    const int order =
        CompareListedName(tables_[static_cast<size_t>(middle)]->GetTableName(), TableName);
    if (order == 0) {
      Position = middle;
      return true;
    }
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  // The search ends with low at the place the name would take: for D among A, C and E it passes C,
  // stops before E and gives 2.
  Position = low;
  return false;
}

void TDataDirectory::InsertTable(std::unique_ptr<TDataTable> Table) {
  int32_t position = 0;
  // Only the position is wanted here. The name must not be listed yet, as a second entry of the
  // same name would make later searches ambiguous.
  FindOpenTable(Table->GetTableName(), position);
  tables_.insert(tables_.begin() + position, std::move(Table));
}

// Compares addresses and does not look into Table, so CloseTable can ask about a pointer whose
// table may be gone.
std::vector<std::unique_ptr<TDataTable>>::iterator TDataDirectory::FindListed(
    const TDataTable* Table) {
  return std::find_if(tables_.begin(), tables_.end(),
                      [Table](const auto& Listed) { return Listed.get() == Table; });
}

// Takes the table out of both lists before destroying it, so neither keeps a dangling pointer.
// Entry and the iterators after it are invalid afterwards.
void TDataDirectory::FreeListed(std::vector<std::unique_ptr<TDataTable>>::iterator Entry) {
  std::unique_ptr<TDataTable> table = std::move(*Entry);
  tables_.erase(Entry);
  std::erase(transactionTables_, table.get());
  table.reset();
}

std::unique_ptr<TDataTable> TDataDirectory::UnlistedTable(const std::string& TableName) {
  auto table = std::make_unique<TDataTable>(*this, TableName, false, false, readOnly_);
  table->SetFileNames(false);
  return table;
}

bool TDataDirectory::IsPrivateResult(const TTableOpenOptions& Options) {
  return Options.LiveResult && !Options.SqlSource && Options.Temporary && Options.Exclusive;
}

void TDataDirectory::JoinRunningTransaction(TDataTable& Table, bool LiveResult) {
  // Only an all-tables transaction takes in a table opened while it runs; a table-list transaction
  // and a live result leave the new table out.
  if (inTransaction_ && !tableListTransaction_ && !LiveResult) Table.StartTransaction();
}

TDataTable* TDataDirectory::OpenTable(const std::string& TableName,
                                      const TTableOpenOptions& Options) {
  // True for a plain cursor (neither flag) and when both flags are set; a source table alone or a
  // live result alone does not raise the user count.
  const bool counted = Options.SqlSource == Options.LiveResult;
  int32_t position = 0;
  if (FindOpenTable(TableName, position)) {
    TDataTable& table = *tables_[static_cast<size_t>(position)];
    // Handed back as it stands: no open, no count and no change of its modes.
    if (Options.NoCount) return &table;
    // A table in use, or kept by a transaction after its last close, retains its modes; the
    // caller's Temporary and RebuildHeaders have no effect on it.
    if (table.OpenCount() > 0 || table.InTransaction()) {
      if (table.OpenCount() > 0 && (table.IsExclusive() || Options.Exclusive)) {
        RaiseTableError(STORE_OSEACCES, TableName);
      }
      table.Open(false);
    } else {
      // The object stays listed if the open fails, so its old modes are kept to be put back.
      const bool exclusive = table.IsExclusive();
      const bool temporary = table.Temporary();
      const bool privateResult = table.PrivateResult();
      table.SetExclusive(Options.Exclusive);
      table.SetTemporary(Options.Temporary);
      table.SetPrivateResult(IsPrivateResult(Options));
      try {
        table.Open(false, Options.RebuildHeaders);
        JoinRunningTransaction(table, Options.LiveResult);
      } catch (...) {
        // The open itself may have succeeded and joining the transaction failed; the count it
        // added has to be taken back.
        if (table.OpenCount() > 0) table.Close(true);
        table.SetExclusive(exclusive);
        table.SetTemporary(temporary);
        table.SetPrivateResult(privateResult);
        throw;
      }
    }
    if (counted) table.IncUserOpenCount();
    return &table;
  }
  // Listed only after opening and joining have succeeded: until then a failure destroys the object
  // and the list never knew it.
  auto table = std::make_unique<TDataTable>(*this, TableName, Options.Exclusive, Options.Temporary,
                                            readOnly_);
  table->SetPrivateResult(IsPrivateResult(Options));
  table->Open(Options.NoCount, Options.RebuildHeaders);
  JoinRunningTransaction(*table, Options.LiveResult);
  if (counted) table->IncUserOpenCount();
  TDataTable* opened = table.get();
  InsertTable(std::move(table));
  return opened;
}

void TDataDirectory::CloseTable(TDataTable* Table, const TTableCloseOptions& Options) {
  const auto entry = FindListed(Table);
  // An unlisted table may be one freed already: it is not looked at.
  if (entry == tables_.end()) RaiseTableError(STORE_OSENOENT, std::string());
  // A failed close must not skip the bookkeeping below, so its error is held back and raised at
  // the end. The entry found above is used again after Close, which therefore must not add or
  // remove listed tables.
  std::exception_ptr failure;
  if (Table->OpenCount() > 0) {
    try {
      Table->Close(Options.DiscardTemporary);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // With its last cursor gone, a table of a running transaction stays listed, because its
  // uncommitted changes live in it.
  if (Table->OpenCount() == 0 && !Table->InTransaction()) {
    FreeListed(entry);
  } else if (Options.SqlSource == Options.LiveResult) {
    Table->DecUserOpenCount();
  }
  if (failure) std::rethrow_exception(failure);
}

TDataTable* TDataDirectory::CreateTable(const std::string& TableName,
                                        const TTableDefinition& Definition, bool Temporary) {
  CheckWritable(TableName);
  CheckTableUnused(TableName);
  TTableFilesHold hold;
  HoldTableFiles({TableName}, hold);
  int32_t position = 0;
  if (FindOpenTable(TableName, position)) {
    // Listed but unused, as checked above: the object is taken over with new modes instead of
    // listing the name twice.
    TDataTable& table = *tables_[static_cast<size_t>(position)];
    table.SetExclusive(true);
    table.SetTemporary(Temporary);
    table.CreateFiles(Definition);
    return &table;
  }
  auto table = std::make_unique<TDataTable>(*this, TableName, true, Temporary, readOnly_);
  // The files come first, so that a failure here leaves no entry in the list.
  table->CreateFiles(Definition);
  TDataTable* created = table.get();
  InsertTable(std::move(table));
  return created;
}

void TDataDirectory::RenameTable(const std::string& OldName, TDataDirectory& Target, bool ToBackup,
                                 const std::string& NewName, const std::function<void()>& Check) {
  CheckWritable(OldName);
  const bool leaves = &Target != this;
  if (leaves) Target.CheckWritable(NewName);
  int32_t position = 0;
  const bool listed = FindOpenTable(OldName, position);
  if (listed) {
    const TDataTable& table = *tables_[static_cast<size_t>(position)];
    if (table.OpenCount() > 0) RaiseTableError(STORE_OSEACCES, OldName);
    // A table of a running transaction keeps its uncommitted changes with this database: it
    // moves to another one only once the transaction has ended.
    if (leaves && table.InTransaction()) RaiseTableError(STORE_OSEACCES, OldName);
  }
  // Both names, in both databases: a dead commit of either table must not reach the files
  // under their new name, nor under the old one once another table takes it.
  TTableFilesHold hold;
  TTableFilesHold targetHold;
  if (leaves || ToBackup) {
    HoldTableFiles({OldName}, hold);
    if (leaves) Target.HoldTableFiles({NewName}, targetHold);
  } else {
    // Both names go in one call, which takes their locks in slot order; two calls would take them
    // in the order of the arguments.
    HoldTableFiles({OldName, NewName}, hold);
  }
  // An exception from the check leaves files and list untouched, and the holds give their locks
  // back as they go out of scope.
  if (Check) Check();
  if (!listed) {
    UnlistedTable(OldName)->RenameFiles(Target, NewName, ToBackup);
    return;
  }
  // Still at its place: a recovery rereads the open tables and leaves the list as it is.
  TDataTable& table = *tables_[static_cast<size_t>(position)];
  table.RenameFiles(Target, NewName, ToBackup);
  if (leaves) {
    // The files are the other database's now, which lists the table when it opens it.
    FreeListed(tables_.begin() + position);
    return;
  }
  // The name is the sort key, so the table is taken out, renamed and inserted anew: in A, B, C,
  // renaming A to D gives B, C, D. Renamed in place, it would break the binary search.
  std::unique_ptr<TDataTable> moved = std::move(tables_[static_cast<size_t>(position)]);
  tables_.erase(tables_.begin() + position);
  moved->SetTableName(NewName);
  InsertTable(std::move(moved));
}

void TDataDirectory::DeleteTable(const std::string& TableName, const std::function<void()>& Check) {
  CheckWritable(TableName);
  int32_t position = 0;
  const bool listed = FindOpenTable(TableName, position);
  // Only cursors stand in the way here; a table that a transaction still lists without cursors can
  // be deleted, and FreeListed then takes it out of the transaction's list as well.
  if (listed && tables_[static_cast<size_t>(position)]->OpenCount() > 0) {
    RaiseTableError(STORE_OSEACCES, TableName);
  }
  TTableFilesHold hold;
  HoldTableFiles({TableName}, hold);
  if (Check) Check();
  if (!listed) {
    UnlistedTable(TableName)->DeleteFiles();
    return;
  }
  TDataTable& table = *tables_[static_cast<size_t>(position)];
  table.DeleteFiles();
  // After the files, so that a failed deletion leaves the table listed.
  FreeListed(tables_.begin() + position);
}

// ---- Cursors, statements and hooks
// -------------------------------------------------------------------

void TDataDirectory::AddCursor(IDirectoryMember* Cursor) {
  cursors_.push_back(Cursor);
}

void TDataDirectory::RemoveCursor(IDirectoryMember* Cursor) {
  // Removes the pointer wherever it stands and does nothing when it is absent, so unregistering
  // twice does no harm.
  std::erase(cursors_, Cursor);
}

void TDataDirectory::AddStatement(IDirectoryMember* Statement) {
  statements_.push_back(Statement);
}

void TDataDirectory::RemoveStatement(IDirectoryMember* Statement) {
  std::erase(statements_, Statement);
}

void TDataDirectory::RebindEventHandlers(TObject* ServerThread) {
  backupProgress_.Rebind(ServerThread);
  backupLog_.Rebind(ServerThread);
  // The loops run over the live lists, so a member must not register or unregister anything while
  // it is being rebound.
  for (IDirectoryMember* cursor : cursors_) cursor->RebindEventHandlers(ServerThread);
  for (IDirectoryMember* statement : statements_) statement->RebindEventHandlers(ServerThread);
}

void TDataDirectory::SetBackupProgressHandler(TObject* Owner, TBackupProgressProc Procedure) {
  backupProgress_.Set(Owner, std::move(Procedure));
}

void TDataDirectory::SetBackupLogHandler(TObject* Owner, TBackupLogProc Procedure) {
  backupLog_.Set(Owner, std::move(Procedure));
}

}  // namespace tablestore
