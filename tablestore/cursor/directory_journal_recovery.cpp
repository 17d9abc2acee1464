// TDataDirectory: undoing what a dead process left in the directory's journals, before anyone
// reads, locks or writes the tables they name.
//
// A journal held open by another process (or another session of this one) is alive while its
// owner byte of the lock file is held too: its owner undoes it itself. That is decided on a look
// made under a byte of the lock file's recovery region, which no recoverer holds a journal
// without (a recoverer holding the region makes the caller wait for it). One held without its
// owner byte is a dying process's, whose lock-file locks the system gave back before its journal
// (or a recoverer's): the caller waits for it too, however the system orders a dying process's
// files. One that can be opened exclusively has no owner any more; when it
// holds changes no Commit record ended, the recoverer takes the recovery lock, opens the journal
// exclusively, takes the write locks of every table it names (one try each, never waiting while
// it holds others: whoever stands in the way makes it give all of them back and try again a
// little later), looks for dead journals once more, and only then puts the old bytes back into
// their files (which are cut back to their old lengths), takes the renames of an unfinished swap
// back, deletes the set-aside files of a finished one, and empties, syncs and deletes the journal,
// in that order, so that a crash during recovery leaves the journal to be undone again (every step
// can be done twice) and a journal that comes back after a power cut holds nothing. No reader or
// writer of those tables, in any process or session, runs meanwhile. A caller that waits for a
// recovery, another's or its own next try, holds meanwhile not the lock it has just taken of the
// table it wants (its read lock, or its write lock), and takes it again once none is pending:
// callers that each held a table of the journal would otherwise keep each other's recovery out
// in turn until all gave up. Every other lock of its database is an enclosing operation's (a
// walk, a copy, a statement that reads one table while it opens another), which reads its table
// as it was when it took the lock and goes on doing so after the wait: it is kept. Given back,
// another process could commit to that table, or a recovery undo it, during the wait, and the
// operation would go on over a table it believes locked and unchanged. A recovery that needs
// such a lock (its journal names the table: a writer that died before it wrote to the table)
// waits for the operation like any other locker, until the caller's wait ends with the lock
// error.
//
// A journal that cannot be read as one of ours (foreign, or damaged inside) is undone by no one:
// it blocks the tables it names (every table of the folder when they cannot all be read from it)
// until each of them has been repaired, or verified sound, which "<journal>.repaired" records
// across processes; then it goes.
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>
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
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/string_utils.h"
#include "tablestore/storage/lock_file_format.h"
#include "tablestore/storage/lock_waits.h"
#include "tablestore/storage/table_file_headers.h"
#include "tablestore/storage/table_locks.h"

namespace tablestore {

namespace {

// The list of the tables a repair cleared of a refused journal: the journal's name and this.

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

// The first bytes of a table file's header: the change counter and four reserved bytes that no
// write changes.
constexpr int64_t kCounterBlockSize = 8;

// The counter block of the file with its counter past the one on disk: past every value the dead
// writer wrote (each of its header writes raised it by one) and past the old one the undo puts
// back. False when the file is too short to hold one.
bool NextCounterBlock(TEngineFile& File, std::array<uint8_t, kCounterBlockSize>& Block) {
  if (File.GetSize() < kCounterBlockSize) return false;
  File.ReadAt(0, Block.data(), kCounterBlockSize, false);
  WriteLE<int32_t>(Block.data(), IncrementCounter(ReadLE<int32_t>(Block.data())));
  return true;
}

// Writes the file's old bytes back and cuts it to its old length. With MoveCounter (a table
// file's plain header), a header whose old bytes come back gets a change counter that no reader
// saw instead of the old one: a reader of another process that read the dead writer's header
// (while it took no lock) and kept what it read must see a change, also once later commits have
// raised the counter past the old value again. The new counter block is written whole before
// anything else (a counter pieced together from old bytes and new ones could be any value), so
// that from then on the file never holds a counter it held before: not while its old bytes are
// half back, and not after a recovery cut short and made again, which moves it further still.
void UndoFile(const std::string& Directory, const TJournalUndoFile& File, bool MoveCounter) {
  TEngineFile file;
  file.SetFileName(Directory + File.Name);
  // A file deleted since (its table dropped) has nothing left to put back.
  if (!file.Exists()) return;
  file.Open();
  try {
    const bool overCounter = std::any_of(
        File.Images.begin(), File.Images.end(),
        [](const auto& Image) { return Image.first < kCounterBlockSize && !Image.second.empty(); });
    std::array<uint8_t, kCounterBlockSize> block{};
    const bool moved = MoveCounter && overCounter && NextCounterBlock(file, block);
    if (moved) file.WriteAt(0, block.data(), kCounterBlockSize);
    for (const auto& [offset, bytes] : File.Images) {
      const auto size = static_cast<int64_t>(bytes.size());
      const int64_t skip = moved ? std::clamp<int64_t>(kCounterBlockSize - offset, 0, size) : 0;
      if (skip < size) {
        file.WriteAt(offset + skip, bytes.data() + skip, static_cast<int32_t>(size - skip));
      }
    }
    if (File.OldSize >= 0 && file.GetSize() > File.OldSize) file.TruncateTo(File.OldSize);
    file.Flush();
  } catch (...) {
    file.Close();
    throw;
  }
  file.Close();
}

// Whether a recovery undoes the journal (gathering its undo), or refuses it (Problem says why):
// foreign, damaged, or sound but naming what it may not.
bool IsUndoable(const TJournalContents& Contents, TJournalUndo& Undo, std::string& Problem) {
  return (Contents.State == TJournalState::Sound && GatherJournalUndo(Contents, Undo, Problem)) ||
         Contents.State == TJournalState::Empty;
}

// The name of a table's data, index or BLOB file without its extension, Data set for a data
// file; empty for any other file (a backup, a file set aside, the work table of a journal).
std::string TableFileBase(const std::string& FileName, bool& Data) {
  const TEngineSettings& settings = DataEngine()->Settings;
  for (const std::string* extension : {&settings.TableDataExtension, &settings.TableIndexExtension,
                                       &settings.TableBlobExtension}) {
    const std::string base = RemoveFileExt(FileName, *extension);
    if (base.size() == FileName.size()) continue;
    if (!JournalOfWorkTable(ExtractFileBaseName(base, "")).empty()) return {};
    Data = extension == &settings.TableDataExtension;
    return base;
  }
  return {};
}

// The table whose data, index or BLOB file the name is; empty for any other file.
std::string TableOfFile(const std::string& FileName) {
  bool data = false;
  const std::string base = TableFileBase(FileName, data);
  return base.empty() ? std::string() : TableLockName(base);
}

// Whether the recovery moves the change counter of the file of the name: a table's data file's
// header is never enciphered; its index and BLOB files' headers are enciphered, as one chain with
// the counter in its first block, when the table is encrypted (its data header, put back first,
// says so), and the recovery, which may not know the password, leaves their old counters.
bool MovesCounter(const std::string& Directory, const std::string& FileName) {
  bool data = false;
  const std::string base = TableFileBase(FileName, data);
  if (base.empty()) return false;
  if (data) return true;
  TEngineFile file;
  file.SetFileName(Directory + base + DataEngine()->Settings.TableDataExtension);
  if (!file.Exists()) return false;
  DataFileHeader header;
  file.Open();
  // A look only: the file object closes the file whatever the read does.
  const int32_t read = file.ReadAt(0, header.Bytes().data(), TableFileHeader::kSize, true);
  file.Close();
  return read == static_cast<int32_t>(TableFileHeader::kSize) && !header.Encrypted();
}

// The tables a swap's renames touch.
void AddSwapTables(const std::vector<std::string>& Files, std::vector<std::string>& Tables) {
  for (const std::string& file : Files) {
    const std::string table = TableOfFile(file);
    if (!table.empty()) Tables.push_back(table);
  }
}

// Sorted, without duplicates (compared as lock slots compare them).
void Uniq(std::vector<std::string>& Names) {
  std::sort(Names.begin(), Names.end(),
            [](const std::string& A, const std::string& B) { return CompareShortText(A, B) < 0; });
  Names.erase(std::unique(Names.begin(), Names.end(),
                          [](const std::string& A, const std::string& B) {
                            return CompareShortText(A, B) == 0;
                          }),
              Names.end());
}

bool Names(const std::vector<std::string>& List, const std::string& Name) {
  return std::any_of(List.begin(), List.end(), [&](const std::string& Listed) {
    return CompareShortText(Listed, Name) == 0;
  });
}

std::string FileNameOf(const std::string& Path) {
  const size_t slash = Path.find_last_of("\\/");
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// The tables a repair cleared of the journal, as its list records them.
std::vector<std::string> ReadRepaired(const std::string& Journal) {
  std::vector<std::string> tables;
  const TOsFileHandle handle = OsOpenFile(Journal + kRepairedListSuffix, true, false, false, false);
  if (handle == kOsInvalidFileHandle) return tables;
  std::string bytes;
  const bool read = ReadAll(handle, bytes);
  OsCloseFile(handle);
  if (!read) return tables;
  size_t start = 0;
  for (size_t end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1) {
    if (end > start) tables.push_back(bytes.substr(start, end - start));
  }
  return tables;
}

// Records in a dead process's journal, behind its last one, how far its recovery has come: a
// recovery cut short and made again then passes over the steps these records end. Each is
// synced before the step after it begins.
class TRecoveryProgress {
 public:
  TRecoveryProgress(TOsFileHandle Handle, const TJournalContents& Contents)
      : handle_(Handle), salt_(Contents.Salt), end_(Contents.End) {}

  // False when the record could not be written and synced.
  bool Record(const std::vector<TJournalRecord>& Records) {
    std::string bytes;
    for (const TJournalRecord& record : Records) AppendJournalRecord(bytes, salt_, record);
    if (bytes.empty()) return true;
    const auto count = static_cast<int32_t>(bytes.size());
    if (OsWriteFileAt(handle_, end_, bytes.data(), count) != count || !OsFlushFile(handle_)) {
      return false;
    }
    end_ += count;
    return true;
  }

 private:
  TOsFileHandle handle_;
  uint32_t salt_;
  int64_t end_;
};

}  // namespace

// One journal of the directory as a recovery finds it.
struct TDataDirectory::TFoundJournal {
  std::string Name;
  // Held exclusively from before the journal is read until it is deleted.
  std::unique_ptr<TJournalHandle> Handle;
  // Its maker died before its first write.
  bool Empty = false;
  TJournalContents Contents;
  TJournalUndo Undo;
  // The tables whose write locks the undo needs.
  std::vector<std::string> Tables;
  // Those of them whose files the undo's renames touch.
  std::vector<std::string> SwapTables;
  // Foreign or damaged: nothing of it is undone.
  bool Refused = false;
};

void TDataDirectory::RaiseUnreadableJournal(const std::string& Name) const {
  RaiseJournalFileError(GetDatabaseName(), Name,
                        "cannot be looked at, and no table of this folder is read until it can");
}

std::vector<std::pair<std::string, bool>> TDataDirectory::ScanJournals() const {
  TStringList names;
  const std::string pattern = path_ + kJournalNamePrefix + "*" + kJournalExtension;
  // A listing that failed is no empty folder: a dead process's journal may be there.
  if (!DataEngine()->GetFileNames(false, pattern, names, true)) RaiseUnreadableJournal(pattern);
  const std::string own = journal_ != nullptr ? journal_->FileName() : std::string();
  std::vector<std::pair<std::string, bool>> journals;
  for (int32_t i = 0; i < names.Count(); ++i) {
    const std::string name = path_ + names.Strings(i);
    if (AnsiCompareText(name, own) == 0) continue;
    // Looked at shared: its owner and its recoverer hold it exclusively, and other processes
    // looking at it this moment must not make it seem held to each other.
    const TOsFileHandle probe = OsOpenFile(name, true, false, false, false);
    if (probe != kOsInvalidFileHandle) {
      OsCloseFile(probe);
      journals.emplace_back(name, false);
      continue;
    }
    const int error = OsGetLastError();
    // Gone since the listing: its recoverer, or its owner at its end, deleted it.
    if (error == ENOENT) continue;
    // Held open: by its owner, alive, or by a recoverer.
    if (error == EWOULDBLOCK) {
      journals.emplace_back(name, true);
      continue;
    }
    // Neither alive nor known dead: nothing may be read until it can be looked at.
    RaiseUnreadableJournal(name);
  }
  return journals;
}

bool TDataDirectory::HeldByLiveOwner(const std::string& Name) const {
  uint32_t process = 0;
  uint32_t number = 0;
  // A name of another form carries no owner byte: held, it is taken for alive, as it always was.
  return !JournalOwnerOf(FileNameOf(Name), process, number) ||
         locks_->JournalOwnerHeld(process, number);
}

bool TDataDirectory::HeldJournalsLive(
    const std::vector<std::pair<std::string, bool>>& Journals) const {
  return std::all_of(Journals.begin(), Journals.end(), [this](const auto& Journal) {
    return !Journal.second || HeldByLiveOwner(Journal.first);
  });
}

void TDataDirectory::ReadFoundJournal(TFoundJournal& Found, const std::string& TableName) const {
  std::string bytes;
  if (!ReadAll(Found.Handle->Get(), bytes)) RaiseTableError(STORE_READERR, Found.Name);
  if (bytes.empty()) {
    Found.Empty = true;
    return;
  }
  Found.Contents = DecodeJournal(bytes);
  const TJournalContents& contents = Found.Contents;
  std::string problem = contents.Problem;
  if (IsUndoable(contents, Found.Undo, problem)) {
    Found.Empty = contents.State == TJournalState::Empty;
    for (const std::string& table : Found.Undo.Tables) {
      if (table.rfind(":swap:", 0) != 0) Found.Tables.push_back(TableLockName(table));
    }
    std::vector<std::string> swapped;
    for (const auto& [from, to] : Found.Undo.Renames) {
      swapped.push_back(from);
      swapped.push_back(to);
    }
    AddSwapTables(swapped, Found.SwapTables);
    Found.Tables.insert(Found.Tables.end(), Found.SwapTables.begin(), Found.SwapTables.end());
    Uniq(Found.Tables);
    return;
  }
  // Refused: nothing of it is undone. It blocks the tables it names, or every table when they
  // cannot all be read from it, until each is repaired.
  Found.Refused = true;
  const TJournalNames named = ReadJournalNames(bytes);
  std::vector<std::string> blocked;
  for (const std::string& table : named.Tables) blocked.push_back(TableLockName(table));
  AddSwapTables(named.SwapFiles, blocked);
  const std::string wanted = TableLockName(TableName);
  if (!repairingTable_.empty() && CompareShortText(TableLockName(repairingTable_), wanted) == 0)
    return;
  if (named.Complete && !Names(blocked, wanted)) return;
  if (Names(ReadRepaired(Found.Name), wanted)) return;
  DataEngine()->RaiseError(
      STORE_HEADERCORRUPT,
      {.Database = GetDatabaseName(),
       .Table = FileNameOf(Found.Name) + " (" + problem +
                "; nothing of it was undone: repair each table it names to go on)"});
}

bool TDataDirectory::RecoveryRound(const std::string& TableName, const TDataTableLocks* FreshRead,
                                   std::vector<std::string>& Tables, TSteppedBack& SteppedBack) {
  std::vector<std::pair<std::string, bool>> journals = ScanJournals();
  const auto anyDead = [&journals] {
    return std::any_of(journals.begin(), journals.end(),
                       [](const auto& Journal) { return !Journal.second; });
  };
  if (journals.empty()) return true;
  // A journal held while its owner's byte of the lock file is free belongs to a process that is
  // dying (the system gave back its lock-file locks, its table locks with them, before its
  // journal), or to a recoverer: the caller waits until it is let go, whichever went first.
  if (!HeldJournalsLive(journals)) return false;
  if (!anyDead()) {
    // A held journal is alive unless a recoverer holds it. They are looked at again under a byte
    // of the recovery region, which keeps recoverers from holding any journal meanwhile: one that
    // is held then is held by its owner, alive while its owner byte is held. While a recoverer
    // holds the region, the caller waits.
    if (!locks_->TryRecoveryLook()) return false;
    bool live = true;
    try {
      journals = ScanJournals();
      live = HeldJournalsLive(journals);
    } catch (...) {
      Quietly([this] { locks_->EndRecoveryLook(); });
      throw;
    }
    locks_->EndRecoveryLook();
    if (!live) return false;
    if (!anyDead()) return true;
  }
  if (!locks_->TryRecoveryLock()) return false;
  std::vector<TFoundJournal> found;
  // The write locks taken here. A read lock of this database stands in the way of the write lock
  // of its table: the caller's fresh one is given up for it and joins SteppedBack, which the
  // caller takes again once no recovery is pending (RecoverJournals); an enclosing operation's
  // stands in the way as another's does.
  std::vector<TDataTableLocks*> written;
  // Gives back everything the round took: the write locks, the journals, the recovery lock. No
  // lock of the recovery's tables is taken again here: a recoverer that waits for one while
  // holding another would keep out the recoverer it waits for.
  const auto giveBack = [&] {
    for (TDataTableLocks* slot : written) Quietly([slot] { slot->WriteUnlock(false); });
    written.clear();
    found.clear();
    Quietly([this] { locks_->RecoveryUnlock(); });
  };
  try {
    // Until no other dead journal turns up once the locks of those found are held.
    for (bool more = true; more; journals = ScanJournals()) {
      more = false;
      for (const auto& listed : journals) {
        const std::string& name = listed.first;
        if (std::any_of(found.begin(), found.end(),
                        [&](const TFoundJournal& F) { return F.Name == name; })) {
          continue;
        }
        if (listed.second) {
          // Held by a live owner; or by a dying one, whose journal goes in a moment.
          if (HeldByLiveOwner(name)) continue;
          giveBack();
          return false;
        }
        auto handle = std::make_unique<TJournalHandle>(OsOpenFile(name, false, true, false, false));
        if (handle->Get() == kOsInvalidFileHandle) {
          const int error = OsGetLastError();
          // Gone: another recovery or its owner at its end deleted it.
          if (error == ENOENT) continue;
          // Another process looks at it this moment (or the maker of a new journal took the
          // name since): the round is made again once the look is over, rather than read
          // tables this journal may name.
          if (error == EWOULDBLOCK) {
            giveBack();
            return false;
          }
          RaiseUnreadableJournal(name);
        }
        TFoundJournal journal;
        journal.Name = name;
        journal.Handle = std::move(handle);
        ReadFoundJournal(journal, TableName);
        more = true;
        found.push_back(std::move(journal));
      }
      if (!more) break;
      std::vector<std::string> tables;
      for (const TFoundJournal& journal : found) {
        tables.insert(tables.end(), journal.Tables.begin(), journal.Tables.end());
      }
      Uniq(tables);
      std::vector<TDataTableLocks*> slots;
      for (const std::string& table : tables) slots.push_back(&locks_->GetTableLocks(table));
      std::sort(slots.begin(), slots.end(), [](const TDataTableLocks* A, const TDataTableLocks* B) {
        return A->SlotNumber() < B->SlotNumber();
      });
      for (TDataTableLocks* slot : slots) {
        if ((slot->Held() & kHeldWrite) != 0) continue;
        if ((slot->Held() & kHeldRead) != 0) {
          if (slot != FreshRead) {
            giveBack();
            return false;
          }
          slot->ReadUnlock();
          SteppedBack.push_back({slot, kHeldRead});
        }
        if (!slot->TryWriteLock()) {
          giveBack();
          return false;
        }
        written.push_back(slot);
      }
    }
    // A table of this database that opened a swap's new files by their names (between the dead
    // process's renames and its mark that they were done) holds them open: no file open anywhere
    // may be renamed, so the renames could never be taken back while it stays open, by this
    // process or any other. Its files are closed for the undo and those that then carry its
    // names opened again (RecoverJournals reads them afresh).
    std::vector<std::string> swapped;
    for (const TFoundJournal& journal : found) {
      swapped.insert(swapped.end(), journal.SwapTables.begin(), journal.SwapTables.end());
    }
    std::vector<TDataTable*> closed;
    for (const auto& table : tables_) {
      if (!table->Opened() || !Names(swapped, TableLockName(table->GetTableName()))) continue;
      if (table->CloseFilesForSwapUndo()) closed.push_back(table.get());
    }
    try {
      for (TFoundJournal& journal : found) {
        UndoJournal(journal);
        Tables.insert(Tables.end(), journal.Tables.begin(), journal.Tables.end());
      }
    } catch (...) {
      for (TDataTable* table : closed) Quietly([table] { table->ReopenFilesAfterSwapUndo(); });
      throw;
    }
    for (TDataTable* table : closed) table->ReopenFilesAfterSwapUndo();
  } catch (...) {
    Quietly(giveBack);
    throw;
  }
  giveBack();
  return true;
}

void TDataDirectory::UndoJournal(TFoundJournal& Found) {
  TJournalHandle& handle = *Found.Handle;
  // An empty file is a journal whose maker died before its first write, or one whose maker has
  // not taken hold of it yet: it goes while this handle still holds it, so that such a maker
  // fails to take hold and takes another name, or takes hold only of a file whose name is gone
  // (which it checks, and takes another). Were the file let go first, a maker could take hold
  // of it between the check that nobody holds it and its removal, and go on with a journal that
  // nobody can find.
  if (Found.Empty) {
    OsDeleteHeldFile(handle.Get(), Found.Name);
    handle.Close();
    return;
  }
  // Refused: it stays for the repairs of its tables.
  if (Found.Refused) {
    handle.Close();
    return;
  }
  const TJournalUndo& undo = Found.Undo;
  // Every step below can be made again: a file's old bytes and length, a rename taken back only
  // where its new name exists and its old one does not, a deletion. Where doing a step again
  // would be wrong once a later step is made, a record says the step is done before the later
  // step begins.
  TRecoveryProgress progress(handle.Get(), Found.Contents);
  // The data files first: whether the header of an index or BLOB file is enciphered is read from
  // its table's data header as it was before the change.
  std::vector<const TJournalUndoFile*> files;
  for (const TJournalUndoFile& file : undo.Files) files.push_back(&file);
  std::stable_partition(files.begin(), files.end(), [](const TJournalUndoFile* File) {
    bool data = false;
    return !TableFileBase(File->Name, data).empty() && data;
  });
  for (const TJournalUndoFile* file : files) {
    UndoFile(path_, *file, MovesCounter(path_, file->Name));
  }
  if (!undo.Renames.empty()) {
    // The renames taken back may give a file's name to another file (an upgrade's files, whose
    // closing repair wrote the new files in place): the old bytes, all back and synced, must
    // never be written again.
    TJournalRecord undone;
    undone.Kind = TJournalRecordKind::Commit;
    undone.Tables = undo.ChangedTables;
    if (!undone.Tables.empty() && !progress.Record({undone})) {
      RaiseTableError(STORE_WRITEERR, Found.Name);
    }
  }
  for (const auto& [from, to] : undo.Renames) {
    const std::string source = path_ + to;
    const std::string target = path_ + from;
    if (DataEngine()->FileExists(source, false) && !DataEngine()->FileExists(target, false)) {
      MoveTableFile(source, false, target, false);
    }
  }
  if (!undo.Renames.empty()) {
    // Taken back and synced: a swap of the built files alone replaces each swap, so that the
    // renames are never taken back again once the built files are gone (the old file back under
    // the table's name, its built file gone, would look like a rename still to take back).
    if (!OsSyncFolder(path_)) RaiseTableError(STORE_WRITEERR, Found.Name);
    std::vector<TJournalRecord> swaps;
    for (const TJournalOpenSwap& swap : undo.OpenSwaps) {
      TJournalRecord& built = swaps.emplace_back();
      built.Kind = TJournalRecordKind::Renames;
      built.Table = swap.Table;
      built.Built = swap.Built;
    }
    if (!progress.Record(swaps)) RaiseTableError(STORE_WRITEERR, Found.Name);
  }
  for (const std::string& litter : undo.Litter) DeleteFileIfExists(path_ + litter, false);
  if (!undo.Renames.empty() || !undo.Litter.empty()) {
    if (!OsSyncFolder(path_)) RaiseTableError(STORE_WRITEERR, Found.Name);
  }
  // Emptied and synced before it goes, so that no power cut brings back what was undone.
  if (!OsTruncateFile(handle.Get(), 0) || !OsFlushFile(handle.Get())) {
    RaiseTableError(STORE_WRITEERR, Found.Name);
  }
  OsDeleteHeldFile(handle.Get(), Found.Name);
  handle.Close();
}

TDataTableLocks* TDataDirectory::FreshSlot(const std::string& TableName, TFreshLock Fresh) const {
  if (Fresh == TFreshLock::None) return nullptr;
  const uint8_t kind = Fresh == TFreshLock::Read ? kHeldRead : kHeldWrite;
  const std::string wanted = TableLockName(TableName).substr(0, kMaxLockFileNameLength);
  for (int32_t number = 1; number <= locks_->SlotCount(); ++number) {
    TDataTableLocks& slot = locks_->Slot(number);
    if (CompareShortText(slot.TableName(), wanted) == 0) {
      return (slot.OwnHeld() & kind) != 0 ? &slot : nullptr;
    }
  }
  return nullptr;
}

void TDataDirectory::StepBackForRecovery(TDataTableLocks* Fresh, TFreshLock Kind,
                                         TSteppedBack& SteppedBack) {
  if (Fresh == nullptr) return;
  const uint8_t own = Fresh->OwnHeld();
  if (Kind == TFreshLock::Read && (own & kHeldRead) != 0) {
    Fresh->ReadUnlock();
    SteppedBack.push_back({Fresh, kHeldRead});
  } else if (Kind == TFreshLock::Write && (own & kHeldWrite) != 0) {
    // Only the table's region: its transaction byte keeps no recoverer out.
    Fresh->WriteUnlock(false);
    SteppedBack.push_back({Fresh, kHeldWrite});
  }
}

void TDataDirectory::TakeBackAfterRecovery(TSteppedBack& SteppedBack) {
  TSteppedBack locks;
  locks.swap(SteppedBack);
  // In the order of the lock-file slots, as every taker of several table locks goes.
  std::sort(locks.begin(), locks.end(), [](const auto& A, const auto& B) {
    return A.first->SlotNumber() < B.first->SlotNumber();
  });
  for (const auto& [slot, kind] : locks) {
    if (kind == kHeldRead) {
      slot->ReadLock();
    } else {
      slot->WriteLock(false);
    }
  }
}

void TDataDirectory::RecoverJournals(const std::string& TableName, TFreshLock Fresh) {
  if (remote_ || locks_ == nullptr || IsMemoryDatabase()) return;
  if (readOnly_ || locks_->LockingDisabled()) {
    RefuseUnrecoveredTable(TableName);
    return;
  }
  const bool forWrite = Fresh == TFreshLock::Write;
  const TEngineSettings& settings = DataEngine()->Settings;
  const uint16_t retries =
      forWrite ? settings.TableWriteLockRetryCount : settings.TableReadLockRetryCount;
  const uint16_t wait = forWrite ? settings.TableWriteLockWaitTime : settings.TableReadLockWaitTime;
  // The lock the caller has just taken of the table it wants, which a recovery, its own or
  // another's, may need: it is given back while this database waits.
  TDataTableLocks* const fresh = FreshSlot(TableName, Fresh);
  const TDataTableLocks* const freshRead = Fresh == TFreshLock::Read ? fresh : nullptr;
  // The read locks of enclosing operations: kept throughout, so that their tables cannot change
  // meanwhile.
  std::vector<const TDataTableLocks*> kept;
  for (int32_t number = 1; number <= locks_->SlotCount(); ++number) {
    const TDataTableLocks& slot = locks_->Slot(number);
    if (&slot != freshRead && (slot.OwnHeld() & kHeldRead) != 0) kept.push_back(&slot);
  }
  std::vector<std::string> tables;
  // The fresh lock while it is given back, taken again only once a round found no recovery
  // pending, the journals then looked at once more with it held (a writer may have died in a
  // table meanwhile). A failure leaves it given back.
  TSteppedBack steppedBack;
  int32_t failed = 0;
  for (;;) {
    if (RecoveryRound(TableName, freshRead, tables, steppedBack)) {
      if (steppedBack.empty()) break;
      TakeBackAfterRecovery(steppedBack);
      continue;
    }
    // Another recovery runs, or holds the region, or a lock stood in the way of its own: the
    // fresh lock is not held while it waits, so that whoever holds the region next can undo its
    // table.
    StepBackForRecovery(fresh, Fresh, steppedBack);
    if (failed++ >= retries || !TLockWaits::Wait(wait)) {
      RaiseTableError(forWrite ? STORE_WRITELOCK : STORE_READLOCK, TableName);
    }
  }
  recoveryDue_ = false;
  // The tables open here read their files again: those undone here, and after a wait every one
  // whose read lock was not kept throughout, as another process may have undone any of them
  // meanwhile, or committed while this database had given its locks back. A table inside this
  // database's transaction cannot have been written by another process (the transaction's locks
  // kept it out), nor one an enclosing operation kept read-locked.
  for (const auto& table : tables_) {
    if (!table->Opened() || table->InTransaction()) continue;
    const bool undone = Names(tables, TableLockName(table->GetTableName()));
    if (!undone && failed == 0) continue;
    if (!undone && std::find(kept.begin(), kept.end(), table->GetTableLocks()) != kept.end()) {
      continue;
    }
    table->DiscardBuffers({.RereadHeaders = true, .RereadIndexDefs = true});
  }
}

void TDataDirectory::RefuseUnrecoveredTable(const std::string& TableName) {
  if (TableName.empty()) return;
  const std::string wanted = TableLockName(TableName);
  for (const auto& [name, held] : ScanJournals()) {
    if (held) continue;
    TFoundJournal journal;
    journal.Name = name;
    journal.Handle = std::make_unique<TJournalHandle>(OsOpenFile(name, true, false, false, false));
    if (journal.Handle->Get() == kOsInvalidFileHandle) {
      // Gone since, or taken in hand by a process that may write the folder.
      const int error = OsGetLastError();
      if (error == ENOENT || error == EWOULDBLOCK) continue;
      RaiseUnreadableJournal(name);
    }
    ReadFoundJournal(journal, TableName);
    if (!Names(journal.Tables, wanted)) continue;
    // Reading the table would show changes that never committed, and nothing can undo them here.
    DataEngine()->RaiseError(
        STORE_OSEACCES,
        {.Database = GetDatabaseName(),
         .Table = FileNameOf(name) +
                  ": unfinished changes of a process that died; open the folder once with write "
                  "permission, or copy it to a writable place and open the copy"});
  }
}

void TDataDirectory::ClearRefusedJournals(const std::string& TableName) {
  if (remote_ || locks_ == nullptr || IsMemoryDatabase() || readOnly_) return;
  const std::string cleared = TableLockName(TableName);
  for (const auto& [name, held] : ScanJournals()) {
    if (held) continue;
    std::string bytes;
    {
      // Read shared, as every look is: held exclusively even for a moment, it would seem alive.
      TJournalHandle handle(OsOpenFile(name, true, false, false, false));
      if (handle.Get() == kOsInvalidFileHandle || !ReadAll(handle.Get(), bytes)) continue;
    }
    const TJournalContents contents = DecodeJournal(bytes);
    TJournalUndo undo;
    std::string problem;
    if (IsUndoable(contents, undo, problem)) continue;
    const TJournalNames named = ReadJournalNames(bytes);
    std::vector<std::string> blocked;
    if (named.Complete) {
      for (const std::string& table : named.Tables) blocked.push_back(TableLockName(table));
      AddSwapTables(named.SwapFiles, blocked);
    } else {
      TStringList all;
      GetTableNames(all);
      for (int32_t i = 0; i < all.Count(); ++i) blocked.push_back(TableLockName(all.Strings(i)));
    }
    Uniq(blocked);
    if (!Names(blocked, cleared)) continue;
    std::vector<std::string> repaired = ReadRepaired(name);
    if (!Names(repaired, cleared)) repaired.push_back(cleared);
    const bool all = std::all_of(blocked.begin(), blocked.end(),
                                 [&](const std::string& Table) { return Names(repaired, Table); });
    if (all) {
      // The list goes last: a crash in between leaves a journal whose tables are all cleared.
      if (!OsDeleteFile(name)) RaiseTableError(static_cast<uint16_t>(OsErrorToEngineError()), name);
      OsDeleteFile(name + kRepairedListSuffix);
      continue;
    }
    std::string list;
    for (const std::string& table : repaired) list += table + "\n";
    TEngineFile file;
    file.SetFileName(name + kRepairedListSuffix);
    file.CreateFile();
    try {
      file.WriteAt(0, list.data(), static_cast<int32_t>(list.size()));
      file.Flush();
    } catch (...) {
      file.Close();
      throw;
    }
    file.Close();
  }
}

std::string TableLockName(const std::string& TableName) {
  return ExtractFileBaseName(Trim(TableName), DataEngine()->Settings.TableDataExtension);
}

}  // namespace tablestore
