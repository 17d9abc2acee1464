// TDataDirectory: a table built anew under a temporary name (a replaced, copied, rebuilt,
// converted or restored table) put in place of the table it replaces, all its files together.
//
// The swap cannot lose a table at any moment: the new files are synced first, the renames it
// will make (old files aside, new files into their names) and the files it will delete afterwards
// go to the database's journal (synced), the renames are made and the folder synced, the
// journal marks them done, and only then do the set-aside files go. A crash before the mark
// leaves the journal to take the renames back (the old table, whole); after it, to delete what
// is left over (the new table, whole). The mark of a swap whose table a journal hold keeps
// (an upgrade's closing repair works on the new files in place) waits for the hold's end.
//
// Every change of a table's files by name (a swap, a deletion, a rename, files made anew) first
// takes the table's write lock and undoes under it what dead processes left in the journals
// (HoldTableFiles): a journal names files by name only, and undone later it would write a dead
// commit's old bytes into the files that carry the name then.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/rtl/ansi_text.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/database_journal.h"
#include "tablestore/cursor/quiet_step.h"
#include "tablestore/cursor/table_file_moves.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/engine_file.h"
#include "tablestore/storage/journal_format.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/lib/string_utils.h"
#include "tablestore/storage/table_locks.h"

namespace tablestore {

namespace {

// The database's file of the table with the extension.
std::string TableFileName(const std::string& Directory, const std::string& TableName,
                          const std::string& Extension) {
  const std::string& data = DataEngine()->Settings.TableDataExtension;
  return Directory + ForceFileExt(Trim(TableName), data, Extension);
}

}  // namespace

TTableFilesHold::~TTableFilesHold() {
  // The last taken first; a write lock that a wait for a recovery gave back is not held now.
  for (auto taken = taken_.rbegin(); taken != taken_.rend(); ++taken) {
    TDataTableLocks* slot = taken->Slot;
    Quietly([slot] { slot->WriteUnlock(false); });
    if (taken->Transaction) Quietly([slot] { slot->TransUnlock(); });
  }
}

bool TDataDirectory::NeedsFilesHold(const std::string& TableName) const {
  const TEngineSettings& settings = DataEngine()->Settings;
  const std::string own = journal_ != nullptr ? journal_->FileName() : std::string();
  const std::string journal = JournalOfWorkTable(TableLockName(TableName));
  if (!own.empty() && !journal.empty() && AnsiCompareText(path_ + journal, own) == 0) return false;
  for (const std::string* extension : {&settings.TableDataExtension, &settings.TableIndexExtension,
                                       &settings.TableBlobExtension}) {
    if (DataEngine()->FileExists(TableFileName(path_, TableName, *extension), false)) return true;
  }
  return !ScanJournals().empty();
}

void TDataDirectory::HoldTableFiles(const std::vector<std::string>& Names, TTableFilesHold& Hold) {
  if (remote_ || locks_ == nullptr || IsMemoryDatabase() || readOnly_ ||
      locks_->LockingDisabled()) {
    return;
  }
  std::vector<std::string> held;
  std::vector<TDataTableLocks*> slots;
  for (const std::string& name : Names) {
    if (!NeedsFilesHold(name)) continue;
    held.push_back(name);
    TDataTableLocks* slot = &locks_->GetTableLocks(TableLockName(name));
    if (std::find(slots.begin(), slots.end(), slot) == slots.end()) slots.push_back(slot);
  }
  // In the order of the lock-file slots, as every taker of several table locks goes.
  std::sort(slots.begin(), slots.end(), [](const TDataTableLocks* A, const TDataTableLocks* B) {
    return A->SlotNumber() < B->SlotNumber();
  });
  // A whole-database lock of this database (a restore's, a transaction's) covers the slots of
  // its kind, also those listed since it was taken.
  const uint8_t all = locks_->HeldAll();
  for (TDataTableLocks* slot : slots) {
    // Held already: by a whole-database write lock of this database, or a table of it that
    // writes; that holder gives it back.
    if ((all & kHeldWrite) != 0 || (slot->Held() & kHeldWrite) != 0) continue;
    const bool transaction = slot->WriteLock((all & kHeldTransaction) == 0);
    Hold.taken_.push_back({slot, transaction});
  }
  for (const std::string& name : held) RecoverJournals(name, TFreshLock::Write);
}

void TDataDirectory::CheckTableUnused(const std::string& TableName) const {
  int32_t position = 0;
  if (!FindOpenTable(TableName, position)) return;
  const TDataTable& table = *tables_[static_cast<size_t>(position)];
  if (table.OpenCount() > 0 || table.InTransaction()) RaiseTableError(STORE_OSEACCES, TableName);
}

void TDataDirectory::ReplaceTable(const std::string& BuiltName, const std::string& TableName,
                                  bool KeepBackups) {
  CheckWritable(TableName);
  CheckTableUnused(BuiltName);
  CheckTableUnused(TableName);
  // The built table is this database's own, made under a name nobody else writes.
  TTableFilesHold hold;
  HoldTableFiles({TableName}, hold);
  const TEngineSettings& settings = DataEngine()->Settings;
  const bool memory = IsMemoryDatabase();
  const std::pair<const std::string*, const std::string*> kinds[] = {
      {&settings.TableDataExtension, &settings.TableDataBackupExtension},
      {&settings.TableIndexExtension, &settings.TableIndexBackupExtension},
      {&settings.TableBlobExtension, &settings.TableBlobBackupExtension}};
  std::vector<TFileSwap> swaps;
  std::map<std::string, std::string> backups;
  for (const auto& [extension, backupExtension] : kinds) {
    const std::string target = TableFileName(path_, TableName, *extension);
    std::string source = TableFileName(path_, BuiltName, *extension);
    if (!DataEngine()->FileExists(source, memory)) source.clear();
    const std::string backup = TableFileName(path_, TableName, *backupExtension);
    // A backup set holds only the files of one table.
    if (KeepBackups && !DataEngine()->FileExists(target, memory)) {
      DeleteFileIfExists(backup, memory);
    }
    backups[target] = backup;
    swaps.push_back({target, source});
  }
  SwapInTableFiles(
      TableName, swaps,
      [&](const std::string& Target) {
        if (KeepBackups) return backups[Target];
        return DataEngine()->GetUniqueFileName(path_, ".tmp", memory);
      },
      KeepBackups);
}

void TDataDirectory::JournalBuild(const std::string& Key, const std::vector<std::string>& Files) {
  if (journal_ != nullptr) journal_->BeginSwap(Key, {}, {}, Files);
}

void TDataDirectory::JournalBuiltTable(const std::string& Key, const std::string& BuiltName) {
  const TEngineSettings& settings = DataEngine()->Settings;
  JournalBuild(Key, {TableFileName(path_, BuiltName, settings.TableDataExtension),
                     TableFileName(path_, BuiltName, settings.TableIndexExtension),
                     TableFileName(path_, BuiltName, settings.TableBlobExtension)});
}

void TDataDirectory::EndBuild(const std::string& Key) {
  if (journal_ != nullptr) journal_->EndSwap(Key);
}

void TDataDirectory::SwapInTableFiles(
    const std::string& Key, const std::vector<TFileSwap>& Swaps,
    const std::function<std::string(const std::string& Target)>& AsideName, bool KeepAside) {
  const bool memory = IsMemoryDatabase();
  // The whole plan is known, and written to the journal, before the first rename.
  std::map<std::string, std::string> aside;
  std::vector<std::pair<std::string, std::string>> renames;
  std::vector<std::string> litter;
  std::vector<std::string> built;
  std::set<std::string> chosen;
  for (const TFileSwap& swap : Swaps) {
    if (!DataEngine()->FileExists(swap.Target, memory)) continue;
    std::string asideName = AsideName(swap.Target);
    // Names chosen before any of them exists may meet: each gets a number of its own.
    const std::string first = asideName;
    for (int32_t k = 1;
         chosen.count(asideName) != 0 || (k > 1 && DataEngine()->FileExists(asideName, memory));
         ++k) {
      const size_t dot = first.find_last_of('.');
      asideName = first.substr(0, dot) + "_" + std::to_string(k) + first.substr(dot);
    }
    chosen.insert(asideName);
    aside[swap.Target] = asideName;
    renames.emplace_back(swap.Target, asideName);
    if (!KeepAside) litter.push_back(asideName);
  }
  // In the order SwapInFiles places them.
  for (auto swap = Swaps.rbegin(); swap != Swaps.rend(); ++swap) {
    if (swap->Source.empty()) continue;
    renames.emplace_back(swap->Source, swap->Target);
    built.push_back(swap->Source);
    // The new files are on the disk before any name points at them.
    if (!memory) SyncFileToDisk(swap->Source);
  }
  // Their names too: recovery takes a rename back where its new name exists and its old one
  // does not, which a power cut that lost a new file's name before the renames would make true
  // of the old table's file, and the old table would go with the new files.
  if (!memory && !built.empty() && !OsSyncFolder(path_)) RaiseTableError(STORE_WRITEERR, Key);
  if (journal_ != nullptr) journal_->BeginSwap(Key, renames, litter, built);
  SwapInFiles(
      Swaps, memory, [&](const std::string& Target) { return aside.at(Target); }, true);
  // A swap whose end waits for a hold of its table (an upgrade's closing repair) leaves its
  // set-aside files to the hold's end.
  bool done = true;
  try {
    if (!memory && !OsSyncFolder(path_)) RaiseTableError(STORE_WRITEERR, Key);
    if (journal_ != nullptr) done = journal_->SwapDone(Key);
  } catch (...) {
    // The swap is not known to last: it is taken back, so that the failure leaves the old
    // table in place, as the caller is told.
    bool back = true;
    for (auto rename = renames.rbegin(); rename != renames.rend(); ++rename) {
      try {
        if (DataEngine()->FileExists(rename->second, memory) &&
            !DataEngine()->FileExists(rename->first, memory)) {
          MoveTableFile(rename->second, memory, rename->first, memory);
        }
      } catch (...) {
        back = false;
      }
    }
    if (!memory) OsSyncFolder(path_);
    if (back && journal_ != nullptr) Quietly([&] { journal_->EndSwap(Key); });
    throw;
  }
  if (!done) return;
  bool cleared = true;
  for (const std::string& name : litter) {
    try {
      DeleteFileIfExists(name, memory);
    } catch (...) {
      // The new set is in place; an old file that cannot be deleted now stays in the journal,
      // which deletes it when the database closes, or leaves it to the next opener's recovery.
      cleared = false;
    }
  }
  // The swap is done: a journal that cannot say so now says so with its next record.
  if (journal_ != nullptr && cleared) Quietly([&] { journal_->EndSwap(Key); });
}

void TDataDirectory::SyncFileToDisk(const std::string& Name) {
  TDatabaseJournal::SyncClosedFile(Name);
}

}  // namespace tablestore
