// TDataDirectory: undoing what a dead process left in the directory's journals, before anyone
// reads, locks or writes the tables they name.
//
// A journal held open by another process (or another session of this one) is alive: its owner
// undoes it itself. One that can be opened exclusively has no owner any more; when it holds
// changes no Commit record ended, the old bytes go back into their files (which are cut back to
// their old lengths), the renames of an unfinished swap are taken back, the set-aside files of a
// finished one are deleted, and the journal is emptied, synced and deleted, in that order, so
// that a crash during recovery leaves the journal to be undone again (every step can be done
// twice) and a journal that comes back after a power cut holds nothing.
#include <string>
#include <vector>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/string_list.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/database_journal.h"
#include "tablestore/cursor/quiet_step.h"
#include "tablestore/cursor/table_file_moves.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/engine_file.h"
#include "tablestore/storage/journal_format.h"
#include "tablestore/storage/table_locks.h"

namespace tablestore {

namespace {

// Closes a journal handle at the end of its recovery.
class TJournalHandle {
 public:
  explicit TJournalHandle(TOsFileHandle Handle) : handle_(Handle) {}
  ~TJournalHandle() {
    if (handle_ != kOsInvalidFileHandle) OsCloseFile(handle_);
  }
  TJournalHandle(const TJournalHandle&) = delete;
  TJournalHandle& operator=(const TJournalHandle&) = delete;
  TOsFileHandle Get() const { return handle_; }
  void Close() {
    OsCloseFile(handle_);
    handle_ = kOsInvalidFileHandle;
  }

 private:
  TOsFileHandle handle_;
};

bool ReadAll(TOsFileHandle Handle, std::string& Bytes) {
  const int64_t size = OsSeekFile(Handle, 0, kOsSeekFromEnd);
  if (size < 0 || OsSeekFile(Handle, 0, kOsSeekFromStart) != 0) return false;
  Bytes.resize(static_cast<size_t>(size));
  return size == 0 || OsReadFile(Handle, Bytes.data(), static_cast<int32_t>(size)) == size;
}

void UndoFile(const std::string& Directory, const TJournalUndoFile& File) {
  TEngineFile file;
  file.SetFileName(Directory + File.Name);
  // A file deleted since (its table dropped) has nothing left to put back.
  if (!file.Exists()) return;
  file.Open();
  try {
    for (const auto& [offset, bytes] : File.Images) {
      file.WriteAt(offset, bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    if (File.OldSize >= 0 && file.GetSize() > File.OldSize) file.TruncateTo(File.OldSize);
    file.Flush();
  } catch (...) {
    file.Close();
    throw;
  }
  file.Close();
}

}  // namespace

void TDataDirectory::RecoverJournals() {
  if (remote_ || readOnly_ || locks_ == nullptr || IsMemoryDatabase()) return;
  TStringList names;
  DataEngine()->GetFileNames(false, path_ + kJournalNamePrefix + "*" + kJournalExtension, names,
                             true);
  const std::string own = journal_ != nullptr ? journal_->FileName() : std::string();
  std::vector<std::string> journals;
  for (int32_t i = 0; i < names.Count(); ++i) {
    const std::string name = path_ + names.Strings(i);
    if (AnsiCompareText(name, own) == 0) continue;
    // One that its owner holds open is alive: no recovery lock is taken for it.
    const TOsFileHandle probe = OsOpenFile(name, true, true, false, false);
    if (probe == kOsInvalidFileHandle) continue;
    OsCloseFile(probe);
    journals.push_back(name);
  }
  recoveryDue_ = false;
  if (journals.empty()) return;
  locks_->RecoveryLock();
  std::vector<std::string> tables;
  try {
    for (const std::string& journal : journals) RecoverJournal(journal, tables);
  } catch (...) {
    Quietly([this] { locks_->RecoveryUnlock(); });
    throw;
  }
  locks_->RecoveryUnlock();
  // The tables open here read their files again; a table inside this database's transaction
  // cannot have been written by the dead process (the transaction's locks kept it out).
  for (const std::string& name : tables) {
    int32_t position = 0;
    if (!FindOpenTable(name, position)) continue;
    TDataTable& table = *tables_[static_cast<size_t>(position)];
    if (!table.Opened() || table.InTransaction()) continue;
    table.DiscardBuffers({.RereadHeaders = true, .RereadIndexDefs = true});
  }
}

void TDataDirectory::RecoverJournal(const std::string& Name, std::vector<std::string>& Tables) {
  TJournalHandle handle(OsOpenFile(Name, false, true, false, false));
  // Held open by its owner: alive.
  if (handle.Get() == kOsInvalidFileHandle) return;
  std::string bytes;
  if (!ReadAll(handle.Get(), bytes)) RaiseTableError(STORE_READERR, Name);
  const TJournalContents contents = DecodeJournal(bytes);
  TJournalUndo undo;
  std::string problem;
  if (contents.State == TJournalState::Foreign || contents.State == TJournalState::Damaged ||
      (contents.State == TJournalState::Sound && !GatherJournalUndo(contents, undo, problem))) {
    DataEngine()->RaiseError(
        STORE_HEADERCORRUPT,
        {.Database = GetDatabaseName(),
         .Table = Name + " (" + (problem.empty() ? contents.Problem : problem) + ")"});
  }
  // An empty file is a journal whose maker died before its first write (a maker that has not
  // taken hold of it yet fails to, with this handle open, and takes another name; one that
  // took hold of it since the handle closed makes the deletion fail): it goes.
  if (bytes.empty()) {
    handle.Close();
    OsDeleteFile(Name);
    return;
  }
  for (const TJournalUndoFile& file : undo.Files) UndoFile(path_, file);
  for (const auto& [from, to] : undo.Renames) {
    const std::string source = path_ + to;
    const std::string target = path_ + from;
    if (DataEngine()->FileExists(source, false) && !DataEngine()->FileExists(target, false)) {
      MoveTableFile(source, false, target, false);
    }
  }
  for (const std::string& litter : undo.Litter) DeleteFileIfExists(path_ + litter, false);
  if (!undo.Renames.empty() || !undo.Litter.empty()) {
    if (!OsSyncFolder(path_)) RaiseTableError(STORE_WRITEERR, Name);
  }
  Tables.insert(Tables.end(), undo.Tables.begin(), undo.Tables.end());
  // Emptied and synced before it goes, so that no power cut brings back what was undone.
  if (!OsTruncateFile(handle.Get(), 0) || !OsFlushFile(handle.Get())) {
    RaiseTableError(STORE_WRITEERR, Name);
  }
  handle.Close();
  OsDeleteFile(Name);
}

}  // namespace tablestore
