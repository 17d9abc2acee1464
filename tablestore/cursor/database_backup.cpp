// TDataDirectory: backup of chosen tables into one backup file, the information of a backup
// file, and the restore of chosen tables from one.
//
// Both run under the whole database's transaction lock (restore also under the write regions of
// every table slot), released on every path. A backup is written under a temporary name and
// replaces an older file of its name only once complete. A restore writes each table's files
// under temporary names and swaps them in only once all of the table's parts are complete, so
// every table ends with wholly its old or wholly its new files. Failures of the platform's base
// exception class become a log line and a false result; other exceptions pass on.
#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/string_list.h"
#include "tablestore/cursor/backup_file.h"
#include "tablestore/cursor/client_paths.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/quiet_step.h"
#include "tablestore/cursor/table_file_moves.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/engine_file.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/lib/string_utils.h"
#include "tablestore/storage/store_engine_error.h"
#include "tablestore/storage/table_locks.h"

namespace tablestore {

namespace {

// The extension of files written before they take their final names.
const std::string kWorkFileExtension = ".tmp";
// A backup's working file is named "store-backup-" + the process id + "-" + a number unique in
// the process + ".tmp", and held open exclusively while it is written; an older backup file that
// it replaces is set aside under the same name with ".old" for ".tmp", held until it is deleted.
// A file of either form that no one holds is what a backup whose process died left behind, which
// the next backup to the folder deletes. No other file of the folder, ".tmp" or not, is ever
// taken for one.
const std::string kBackupWorkPrefix = "store-backup-";
const std::string kSetAsideExtension = ".old";
std::atomic<uint32_t> backupWorkCounter{0};
// The key of a restore's work files and swap in the database's journal.
const std::string kRestoreKey = "restore";

const TEngineSettings& EngineSettings() {
  return DataEngine()->Settings;
}

// The name after the last directory or drive delimiter.
std::string FileNamePart(const std::string& Path) {
  const size_t cut = Path.find_last_of("\\/:");
  return cut == std::string::npos ? Path : Path.substr(cut + 1);
}

// The directory part with its trailing delimiter; empty for a bare name.
std::string DirectoryPart(const std::string& Path) {
  const size_t cut = Path.find_last_of("\\/:");
  return cut == std::string::npos ? std::string() : Path.substr(0, cut + 1);
}

bool EndsWithIgnoringCase(const std::string& Text, const std::string& Suffix) {
  return Text.size() >= Suffix.size() &&
         CompareShortText(Text.substr(Text.size() - Suffix.size()), Suffix) == 0;
}

std::string TimeText() {
  return DateTimeToStr(Now());
}

// "store-backup-" digits "-" digits and ".tmp" or ".old", exactly (the name without a directory):
// a backup's working file, or an older backup file it set aside.
bool IsBackupWorkName(const std::string& Name) {
  // Both extensions are as long.
  if (Name.size() <= kBackupWorkPrefix.size() + kWorkFileExtension.size() ||
      !Name.starts_with(kBackupWorkPrefix) ||
      !(Name.ends_with(kWorkFileExtension) || Name.ends_with(kSetAsideExtension))) {
    return false;
  }
  const std::string middle = Name.substr(
      kBackupWorkPrefix.size(), Name.size() - kBackupWorkPrefix.size() - kWorkFileExtension.size());
  const size_t dash = middle.find('-');
  const auto digits = [](const std::string& Text) {
    return !Text.empty() && Text.find_first_not_of("0123456789") == std::string::npos;
  };
  return dash != std::string::npos && digits(middle.substr(0, dash)) &&
         digits(middle.substr(dash + 1));
}

// The name an older backup file is set aside under while the backup writing WorkName replaces it.
std::string SetAsideName(const std::string& WorkName) {
  return WorkName.substr(0, WorkName.size() - kWorkFileExtension.size()) + kSetAsideExtension;
}

// Deletes the working files of dead backups in the directory (with its trailing delimiter, or
// empty for the current one), and the older backup files they set aside. The deletion is refused
// for a file that its backup holds, in this process or another.
void RemoveDeadBackupWorkFiles(const std::string& Directory) {
  TStringList names;
  DataEngine()->GetFileNames(false, Directory + kBackupWorkPrefix + "*", names, true);
  for (int32_t i = 0; i < names.Count(); ++i) {
    if (IsBackupWorkName(names.Strings(i))) OsDeleteFile(Directory + names.Strings(i));
  }
}

}  // namespace

// One backup or restore run of a database: its locks, its files and its log.
class TBackupRun {
 public:
  explicit TBackupRun(TDataDirectory& Database)
      : database_(Database), name_(Database.GetDatabaseName()), outer_(Database.backupRunning_) {
    database_.backupRunning_ = true;
  }
  ~TBackupRun() {
    if (writeLocked_) Quietly([this] { database_.locks_->WriteUnlockAll(); });
    if (transLocked_) Quietly([this] { database_.UnlockAllForTransactions(); });
    database_.backupRunning_ = outer_;
  }
  TBackupRun(const TBackupRun&) = delete;
  TBackupRun& operator=(const TBackupRun&) = delete;

  const std::string& DatabaseName() const { return name_; }
  void Log(const std::string& Text) { database_.DoBackupLog(Text); }
  TDataDirectory& Database() const { return database_; }

  // The whole database's transaction lock, held to the end of the run.
  void LockTransactions() {
    if (database_.IsRemote()) return;
    // What a refused release of an earlier transaction left held would refuse the run's locks.
    if (!outer_) database_.GiveBackLeftLocksNow();
    database_.LockAllForTransactions();
    transLocked_ = true;
  }
  // The write regions of every table slot, held to the end of the run.
  void LockWrites() {
    if (database_.IsRemote()) return;
    database_.locks_->WriteLockAll();
    writeLocked_ = true;
  }
  void UnlockWrites() {
    if (!writeLocked_) return;
    writeLocked_ = false;
    database_.locks_->WriteUnlockAll();
  }

  TCopyProgressHandler Progress() {
    return [this](const std::string& FileName, int32_t Percent) {
      database_.DoBackupProgress(FileName, Percent);
    };
  }
  // Progress of a part written under a temporary name, told under its final name.
  TCopyProgressHandler ProgressAs(const std::string& FileName) {
    return [this, FileName](const std::string&, int32_t Percent) {
      database_.DoBackupProgress(FileName, Percent);
    };
  }
  int32_t Step() const { return database_.GetProgressPercentStep(); }

 private:
  TDataDirectory& database_;
  std::string name_;
  // A run of the same database object was running when this one began (from one of its handlers).
  bool outer_;
  bool transLocked_ = false;
  bool writeLocked_ = false;
};

namespace {

// A backup file being written under a working name of its own beside its final one, held
// exclusively: deleted unless it was put in place.
class TWorkFile {
 public:
  explicit TWorkFile(const std::string& Directory) : directory_(Directory) {}
  ~TWorkFile() {
    if (kept_ || file_.FileName().empty()) return;
    Quietly([this] { file_.Close(); });
    Quietly([this] { DeleteFileIfExists(file_.FileName(), file_.InMemory()); });
  }
  TWorkFile(const TWorkFile&) = delete;
  TWorkFile& operator=(const TWorkFile&) = delete;

  // Makes the file under a name of the form that no file has, and opens it.
  void Create() {
    const std::string prefix =
        directory_ + kBackupWorkPrefix + std::to_string(OsGetCurrentProcessId()) + "-";
    constexpr int kAttempts = 100;
    for (int attempt = 1;; ++attempt) {
      const std::string name =
          prefix + std::to_string(backupWorkCounter.fetch_add(1)) + kWorkFileExtension;
      // A name of this process's id that a dead process of the same id left is passed over.
      if (DataEngine()->FileExists(name, false) ||
          DataEngine()->FileExists(SetAsideName(name), false)) {
        continue;
      }
      file_.SetFileName(name);
      try {
        file_.CreateNewFile();
      } catch (const EStoreEngineError&) {
        file_.SetFileName("");
        // Taken meanwhile: the next name; any other failure is the backup's.
        if (attempt < kAttempts && DataEngine()->FileExists(name, false)) continue;
        throw;
      }
      // A later backup may have deleted the new file as a dead one's before this process held
      // it: the name must still stand for the file held.
      if (OsFileExists(name)) return;
      file_.Close();
      file_.SetFileName("");
      if (attempt >= kAttempts) DataEngine()->RaiseError(STORE_WRITEERR, {.Table = name});
    }
  }
  TEngineFile& File() { return file_; }

  // Gives the complete file, which it still holds, the name Target. An older file of that name
  // is held and set aside first (SetAsideName), deleted once the new file has the name, and put
  // back when it cannot have it. Held throughout, neither file can be taken for a dead backup's
  // meanwhile; a process killed in between leaves them to the next backup to the folder.
  void PutInPlace(const std::string& Target, const TDataDirectory& Database) {
    TEngineFile older;
    older.SetFileName(Target);
    ConfineClientFile(older, Database);
    older.SetExclusive(true);
    const bool replacing = older.Exists();
    if (replacing) {
      older.Open();
      try {
        older.RenameHeld(SetAsideName(file_.FileName()));
      } catch (...) {
        Quietly([&] { older.Close(); });
        throw;
      }
    }
    try {
      file_.RenameHeld(Target);
    } catch (...) {
      if (replacing) {
        Quietly([&] { older.RenameHeld(Target); });
        Quietly([&] { older.Close(); });
      }
      throw;
    }
    kept_ = true;
    file_.Close();
    if (!replacing) return;
    const std::string aside = older.FileName();
    older.Close();
    // Only litter now: one that cannot be deleted goes with a later backup.
    Quietly([&] { DeleteFileIfExists(aside, older.InMemory()); });
  }

 private:
  std::string directory_;
  TEngineFile file_;
  bool kept_ = false;
};

void Write(TEngineFile& File, const std::vector<uint8_t>& Bytes) {
  File.Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
}

}  // namespace

// ---- Backup
// ------------------------------------------------------------------------------------------

bool TDataDirectory::Backup(const TBackupOptions& Options) {
  if (remote_) return RemoteBackup(Options);
  TBackupRun run(*this);
  const std::string& d = run.DatabaseName();
  try {
    CommitPending();
    run.Log("Backup of database " + d + " started at " + TimeText());
    run.LockTransactions();
    const std::string folder = DirectoryPart(Options.FileName);
    RemoveDeadBackupWorkFiles(folder);
    TWorkFile work(folder);
    ConfineClientFile(work.File(), *this);
    work.Create();
    TEngineFile& backup = work.File();
    run.Log("Backup file " + Options.FileName + " created");
    TBackupHeader header;
    header.Signature = DataEngine()->SignatureDigest();
    header.BackupTime = Now();
    header.Description = Options.Description;
    for (const std::string& name : Options.Tables) {
      header.Tables.push_back(ExtractFileBaseName(Trim(name), EngineSettings().TableDataExtension));
    }
    Write(backup, EncodeBackupHeader(header));
    for (const std::string& name : Options.Tables) {
      run.Log("Starting backup of table " + name);
      TDataTable* table = OpenTable(name, {});
      try {
        table->FlushBuffers({});
        // Another process may have changed the table before the transaction lock was ours.
        if (!table->IsExclusive()) table->CheckForChanges();
        const int32_t blobCount = table->GetBlobFieldCount();
        struct TPart {
          TBufferedFile* File;
          const char* Kind;
        };
        std::vector<TPart> parts = {{table->GetDataFile(), " (data) "},
                                    {table->GetIndexFile(), " (index) "}};
        if (blobCount > 0) parts.push_back({table->GetBlobFile(), " (BLOBs) "});
        for (const TPart& part : parts) {
          const int64_t size = part.File->GetPhysicalSize();
          Write(backup, EncodeBackupPartHeader(
                            FileNamePart(part.File->FileName()),
                            part.File == table->GetDataFile() ? &blobCount : nullptr, size));
          run.Log("Backing up table " + name + part.Kind + std::to_string(size) + " bytes");
          // Exactly the size recorded: a reader of that size stays in step with the next part.
          part.File->CopyToOpenFile(backup, Options.CompressionLevel, run.Progress(), run.Step(),
                                    size);
        }
        run.Log("Backup of table " + name + " completed");
      } catch (...) {
        Quietly([&] { CloseTable(table, {}); });
        throw;
      }
      CloseTable(table, {});
    }
    backup.Flush();
    work.PutInPlace(Options.FileName, *this);
    run.Log("Backup of database " + d + " completed at " + TimeText());
    return true;
  } catch (const Exception& e) {
    run.Log("Error during backup of database " + d + " - " + e.Message());
    return false;
  }
}

// ---- Backup information
// ------------------------------------------------------------------------------

bool TDataDirectory::GetBackupInfo(const std::string& FileName, std::string& Description,
                                   TDateTime& BackupTime, std::vector<std::string>& Tables) {
  if (remote_) return RemoteGetBackupInfo(FileName, Description, BackupTime, Tables);
  try {
    TEngineFile file;
    file.SetFileName(FileName);
    file.SetExclusive(true);
    file.SetReadOnly(true);
    ConfineClientFile(file, *this);
    file.Open();
    TBackupReader reader(file, [&](uint16_t Code) {
      DataEngine()->RaiseError(Code, {.Database = GetDatabaseName(), .Table = FileName});
    });
    const TBackupHeader header = reader.ReadHeader();
    Description = header.Description;
    BackupTime = header.BackupTime;
    Tables = header.Tables;
    return true;
  } catch (...) {
    // A missing, unreadable or foreign file: no information, and nothing raised.
    return false;
  }
}

// ---- Restore
// -----------------------------------------------------------------------------------------

namespace {

// The files of one table being restored: written under temporary names, then swapped in.
class TRestoredTable {
 public:
  TRestoredTable(TBackupRun& Run, TEngineFile& Backup, const std::string& Directory, bool InMemory,
                 const std::string& TableName)
      : run_(Run),
        backup_(Backup),
        directory_(Directory),
        memory_(InMemory),
        tableName_(TableName) {}
  ~TRestoredTable() {
    for (const auto& work : works_) {
      Quietly([&] { DeleteFileIfExists(work, memory_); });
    }
  }
  TRestoredTable(const TRestoredTable&) = delete;
  TRestoredTable& operator=(const TRestoredTable&) = delete;

  // Copies the part at the backup's position into a new file under a temporary name; it will
  // take the name StoredName in the database's directory. Works: the work files of the whole
  // restore so far, which a crash deletes.
  void RestorePart(const std::string& StoredName, int64_t Size, const char* Kind,
                   std::vector<std::string>& Works) {
    TEngineFile part;
    part.SetFileName(DataEngine()->GetUniqueFileName(directory_, kWorkFileExtension, memory_));
    part.SetInMemory(memory_);
    Works.push_back(part.FileName());
    run_.Database().JournalBuild(kRestoreKey, Works);
    part.CreateFile();
    works_.push_back(part.FileName());
    swaps_.push_back({directory_ + StoredName, part.FileName()});
    run_.Log("Restoring table " + tableName_ + Kind + std::to_string(Size) + " bytes");
    part.CopyFromOpenFile(backup_, Size, run_.ProgressAs(StoredName), run_.Step());
    part.Flush();
    part.Close();
  }
  // A file of the old table that the restored one has no part for goes away with the swap.
  void RemoveTarget(const std::string& FileName) { swaps_.push_back({directory_ + FileName, ""}); }

  // The swaps that put the restored files in place of the old ones.
  const std::vector<TFileSwap>& Swaps() const { return swaps_; }
  // The swap took the work files over.
  void Placed() { works_.clear(); }

 private:
  TBackupRun& run_;
  TEngineFile& backup_;
  std::string directory_;
  bool memory_;
  std::string tableName_;
  std::vector<std::string> works_;
  std::vector<TFileSwap> swaps_;
};

}  // namespace

void TDataDirectory::HoldTablesUnchanged(const std::function<void()>& Work) {
  if (remote_ || IsMemoryDatabase()) {
    Work();
    return;
  }
  TBackupRun run(*this);
  CommitPending();
  run.LockTransactions();
  // No writer comes in once the transaction lock is held; a dead one's half commit is undone
  // before the first file is read, as for a backup.
  TStringList tables;
  GetTableNames(tables);
  for (int32_t i = 0; i < tables.Count(); ++i) {
    RecoverJournals(tables.Strings(i), TFreshLock::None);
  }
  // A table open here may still hold what it read before the lock was ours, while others could
  // commit to it; under the lock its reads no longer look for changes: each reads its headers
  // again now and drops what another process changed, as a backup's tables do.
  for (const auto& table : tables_) {
    if (table->Opened() && !table->IsRemote() && !table->IsExclusive()) table->CheckForChanges();
  }
  Work();
}

bool TDataDirectory::Restore(const TRestoreOptions& Options) {
  if (remote_) return RemoteRestore(Options);
  TBackupRun run(*this);
  const std::string& d = run.DatabaseName();
  const TEngineSettings& settings = EngineSettings();
  try {
    CommitPending();
    run.Log("Restore of database " + d + " started at " + TimeText());
    CheckWritable(Options.FileName);
    run.LockTransactions();
    // What dead processes left of the tables is undone before their restored files take their
    // names, never into those. No writer comes in after it: the whole database's transaction
    // lock keeps them out from here on, its write lock from before the first file is read to
    // the end (and no reader, then).
    for (const std::string& table : Options.Tables) RecoverJournals(table, TFreshLock::None);
    TEngineFile backup;
    backup.SetFileName(Options.FileName);
    backup.SetExclusive(true);
    backup.SetReadOnly(true);
    ConfineClientFile(backup, *this);
    backup.Open();
    run.Log("Backup file " + Options.FileName + " read");
    run.LockWrites();
    const auto refuse = [&](uint16_t Code) {
      DataEngine()->RaiseError(Code, {.Database = d, .Table = Options.FileName});
    };
    TBackupReader reader(backup, refuse);
    const int32_t count = static_cast<int32_t>(reader.ReadHeader().Tables.size());
    std::vector<std::unique_ptr<TRestoredTable>> restored;
    std::vector<std::string> works;
    // A stored name must be a bare file name of the expected kind, so that nothing is written
    // outside the database's directory or over a file of another kind.
    const auto checkName = [&](const std::string& Name, const std::string& Extension,
                               const std::string& Base) {
      if (Name.find_first_of("\\/:") != std::string::npos || Name.find("..") != std::string::npos ||
          !EndsWithIgnoringCase(Name, Extension) ||
          CompareShortText(RemoveFileExt(Name, Extension), Base) != 0 || Base.empty()) {
        refuse(STORE_BADSIGNATURE);
      }
    };
    for (int32_t section = 0; section < count; ++section) {
      const std::string dataName = reader.ReadText();
      const int32_t blobCount = reader.ReadBlobCount();
      const int64_t dataSize = reader.ReadSize();
      const std::string base = ExtractFileBaseName(dataName, settings.TableDataExtension);
      const std::string* listed = nullptr;
      for (const std::string& name : Options.Tables) {
        if (CompareShortText(ExtractFileBaseName(Trim(name), settings.TableDataExtension), base) ==
            0) {
          listed = &name;
          break;
        }
      }
      if (listed == nullptr) {
        backup.SkipInOpenFile(backup, dataSize);
        reader.ReadText();
        backup.SkipInOpenFile(backup, reader.ReadSize());
        if (blobCount > 0) {
          reader.ReadText();
          backup.SkipInOpenFile(backup, reader.ReadSize());
        }
        continue;
      }
      checkName(dataName, settings.TableDataExtension, base);
      run.Log("Starting restore of table " + *listed);
      TRestoredTable& table = *restored.emplace_back(
          std::make_unique<TRestoredTable>(run, backup, path_, IsMemoryDatabase(), *listed));
      table.RestorePart(dataName, dataSize, " (data) ", works);
      const std::string indexName = reader.ReadText();
      checkName(indexName, settings.TableIndexExtension, base);
      table.RestorePart(indexName, reader.ReadSize(), " (indexes) ", works);
      if (blobCount > 0) {
        const std::string blobName = reader.ReadText();
        checkName(blobName, settings.TableBlobExtension, base);
        table.RestorePart(blobName, reader.ReadSize(), " (BLOBs) ", works);
      } else {
        table.RemoveTarget(base + settings.TableBlobExtension);
      }
      run.Log("Restore of table " + *listed + " completed");
    }
    // The restored tables take their places together: a crash leaves all of them restored or
    // none, so that tables that belong together never come from two points in time.
    std::vector<TFileSwap> swaps;
    for (const auto& table : restored) {
      swaps.insert(swaps.end(), table->Swaps().begin(), table->Swaps().end());
    }
    if (!swaps.empty()) {
      const bool memory = IsMemoryDatabase();
      SwapInTableFiles(
          kRestoreKey, swaps,
          [&](const std::string&) {
            return DataEngine()->GetUniqueFileName(path_, kWorkFileExtension, memory);
          },
          false);
    }
    for (const auto& table : restored) table->Placed();
    EndBuild(kRestoreKey);
    run.UnlockWrites();
    backup.Close();
    run.Log("Restore of database " + d + " completed at " + TimeText());
    return true;
  } catch (const Exception& e) {
    Quietly([this] { EndBuild(kRestoreKey); });
    run.Log("Error during restore of database " + d + " - " + e.Message());
    return false;
  }
}

// ---- Hooks
// -------------------------------------------------------------------------------------------

void TDataDirectory::DoBackupProgress(const std::string& FileName, int32_t Percent) {
  if (!backupProgress_.Assigned()) return;
  const TEngineSettings& settings = EngineSettings();
  const std::string name = FileNamePart(FileName);
  const std::pair<const std::string*, const char*> kinds[] = {
      {&settings.TableDataExtension, " (data)"},
      {&settings.TableIndexExtension, " (indexes)"},
      {&settings.TableBlobExtension, " (BLOBs)"}};
  for (const auto& [extension, text] : kinds) {
    if (EndsWithIgnoringCase(name, *extension)) {
      backupProgress_.Procedure(backupProgress_.Owner, *this,
                                name.substr(0, name.size() - extension->size()) + text, Percent);
      return;
    }
  }
}

void TDataDirectory::DoBackupLog(const std::string& Text) {
  if (backupLog_.Assigned()) backupLog_.Procedure(backupLog_.Owner, *this, Text);
}

}  // namespace tablestore
