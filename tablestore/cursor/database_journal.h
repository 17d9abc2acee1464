// TDatabaseJournal: the undo journal of one database of a session, which keeps every change of
// its tables' files whole or absent across a crash (docs/formats/journal.md).
//
// Before a table file is written, the bytes the write will overwrite (and the file's length
// before its first change) go to the journal; the table's changes then reach its files; a
// Commit record ends them. A crash before the Commit record leaves the journal "hot": whoever
// next takes a lock on the database's tables finds it (TDataDirectory::RecoverJournals) and
// writes the old bytes back, so that the table is as it was before. A write that fails without a
// crash is undone the same way by the journal's owner (Undo).
//
// A table's changes form a scope from its first write to its Commit: a post or an exclusive
// cursor's writes (ended by the flush that finishes them) or a transaction's commit over all its
// tables (ended by one Commit record for all of them). The journal is one file per database of a
// session ("store-<process>-<n>.jnl" in the directory), made at its first use, held open
// exclusively while the database is open (so that no other process takes it for a dead one's),
// and with it its owner byte in the lock file (TDataDirectoryLocks::TryJournalOwnerLock), which
// the system gives back with the process's table locks;
// the scopes follow one another in it until it grows long, and it starts again from its beginning
// when no scope is open then. The table file's header is written first, in every table file a
// scope writes: other processes see the header's change counter move before any unit of the file
// changes, and so know to look for a hot journal.
//
// The journal file is made with its room (zeros) and that room is mapped: records are stored
// there in order, without a system call (the system keeps stores in a shared map of a file as it
// keeps completed writes, when the process dies); what does not fit, and what is synced at once,
// is written to the file. A store that meets a bus error (no room on a file system that
// allocates at every write) fails its scope as a failed write does and ends the map.
//
// Durable (a flushed commit): the journal is synced before the first table write that depends
// on it, and again after the Commit record, which comes after the caller synced the table files;
// files with writes of earlier unflushed commits are synced before the journal keeps their
// bytes. Otherwise nothing is synced: a process that dies still leaves every scope whole or
// absent, a power cut may not.
//
// Ownership: owned by its TDataDirectory. Threads: the thread of the database's session.
// Failures raise EStoreEngineError (9218 with the journal's name as the table for a journal that
// cannot be written, the operating system's error naming it and saying why for one that cannot
// be made, 11012 when no descriptor is left; the write it protects then does not happen).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tablestore/storage/cursor_interfaces.h"
#include "tablestore/storage/journal_format.h"
#include "tablestore/storage/lib/os_layer.h"

namespace tablestore {

class TBufferedFile;
class TDataDirectoryLocks;

class TDatabaseJournal : public IWriteJournal {
 public:
  // Directory: the database's path with its trailing delimiter; Locks: its lock file, on which
  // the journal's maker holds its owner's byte while the journal lives (nil: none).
  TDatabaseJournal(const std::string& Directory, TDataDirectoryLocks* Locks);
  // Closes the journal, deleting its file when no scope is open.
  ~TDatabaseJournal() override;
  TDatabaseJournal(const TDatabaseJournal&) = delete;
  TDatabaseJournal& operator=(const TDatabaseJournal&) = delete;

  void BeforeWrite(TBufferedFile& File, int64_t Offset, const void* Bytes, int32_t Count) override;
  // Keeps at once, before a flush writes them, the old bytes of a file's header and of the runs
  // of units the flush will write that lie inside the file's old length (the header made ahead
  // by TBufferedFile::StageHeader, with ForceHeader as the flush writes it, and the runs
  // rendered by TBufferedFile::RenderPendingRuns, so that only the bytes they change are kept),
  // so that the flush costs one journal write rather than one per run. WritePrepared writes what
  // was kept.
  void Prepare(TBufferedFile& File, bool ForceHeader);
  void WritePrepared() { WritePending(durable_); }

  // Whether the scopes now written are flushed commits.
  void SetDurable(bool Value) { durable_ = Value; }
  bool Durable() const { return durable_; }
  // True while the table has changes written that no Commit ended.
  bool InScope(const IDataTable& Table) const;
  // True when no scope, swap or held closed table is open: a crash now leaves nothing to undo.
  bool Idle() const { return scopes_.empty() && swaps_.empty() && heldClosed_.empty(); }
  // Ends the scopes of the tables (those without one are passed over) with one Commit record,
  // synced when durable. The scope of a held table (Hold) goes on.
  void Commit(const std::vector<const IDataTable*>& Tables);
  // Holds the changes of the table of the name in one scope until the matching Release: its
  // flushes (Commit) do not end the scope, so that a crash at any moment of a structure change
  // made in several flushes (a repair, an emptied table, an index added, deleted or rebuilt in
  // place) undoes the whole change. The scope outlives the closing of the table's files while
  // held, and lasts through its reopening. Holds of one name nest.
  void Hold(const std::string& TableName);
  // The last Release of the name ends the held scope with one Commit record (synced when
  // durable) and finishes a swap of the name that waits for it: its new files synced, SwapDone
  // written with the Commit record (synced), its litter deleted. An earlier Release only counts
  // down. Raises when that fails: the change then stays to be undone by the next opener's
  // recovery.
  void Release(const std::string& TableName);
  // Puts the files of the tables' scopes back as they were before the scope (the written bytes
  // back, the files cut to their old lengths) and ends the scopes (held ones too). False when
  // that failed too, or when a held scope began before the table's files were last opened (its
  // older bytes are no longer at hand):
  // the journal is then left behind, hot, for the next locker to undo, and a new one is made
  // for the next scope.
  bool Undo(const std::vector<const IDataTable*>& Tables);
  // Whether the last Undo found every unit it put back still in its file's cache (marked
  // modified again); otherwise the caches must be read again from the files.
  bool LastUndoKeptCache() const { return lastUndoKeptCache_; }
  // The table's files close: a scope still open (the changes of a temporary table dropped at its
  // close) is forgotten here; its records stay in the file until the journal starts again.
  void Forget(const IDataTable& Table);
  // Records, synced, the renames of a swap of a table's files (each from, to) before the first is
  // made, the files set aside that go once it is done (Litter), and the new files that go when
  // it is not (Built). A later record of the same Key replaces it: a rebuild records its new
  // files when it starts building them, and the whole swap when it puts them in place.
  void BeginSwap(const std::string& Key,
                 const std::vector<std::pair<std::string, std::string>>& Renames,
                 const std::vector<std::string>& Litter, const std::vector<std::string>& Built);
  // The renames are made: synced, so that a crash now deletes the litter instead of taking the
  // renames back. True when done; false when a hold of the table of the Key's name runs: the
  // swap then stays open (a crash takes it back, the old files whole) and the hold's last
  // Release ends it after the held scope, so that the work done on the new files in place (an
  // upgrade's closing repair) and the swap count together. The caller then leaves the litter
  // to that Release.
  bool SwapDone(const std::string& Key);
  // The swap's scope ends (its litter is gone, or the build it recorded was given up).
  void EndSwap(const std::string& Key);

  // The journal file's full name; empty until it is first written.
  const std::string& FileName() const { return fileName_; }
  // Makes the journal file, when it is not made yet, and gives its full name; empty for a
  // journal switched off for tests. Raises as a write would when it cannot be made.
  std::string EnsureFile();
  // Has the operating system write a closed file to disk.
  static void SyncClosedFile(const std::string& Name);
  // For tests: a journal that writes nothing, so that a commit costs what it cost without one.
  static void SetDisabledForTests(bool Value);
  static bool DisabledForTests();

 private:
  using TKeptRanges = std::map<int64_t, int64_t>;
  struct TFileScope {
    uint16_t Number = 0;
    int64_t OldSize = 0;
    // Ranges (start, end) whose old bytes are kept already, none touching the next.
    TKeptRanges Kept;
    // The old bytes of ranges of which a write changed only some (those kept), by start: a later
    // write of the range in the scope is compared with them again without reading them back.
    std::map<int64_t, std::string> Held;
    // The runs Prepare compared, by offset: the image it was shown (nil once written) and its
    // length. The flush's write of the run writes that image, whose changes are kept already.
    struct TCompared {
      int64_t Offset;
      const void* Image;
      int64_t Count;
    };
    std::vector<TCompared> Compared;
    // What Undo writes back, in the order kept: where, and which bytes of ImageBytes.
    struct TImage {
      int64_t Offset;
      size_t At;
      size_t Count;
    };
    std::vector<TImage> Images;
    std::string ImageBytes;
    bool HeaderWritten = false;
    // A file that was empty when the scope began is one being made: nothing of it is kept (its
    // maker deletes it, or the swap it is built for does).
    bool Untracked = false;
    // Back to the state of a new scope, its lists keeping their room (unless it grew large) for
    // the next scope.
    void Reset();
  };
  using TFileScopes = std::map<TBufferedFile*, TFileScope>;
  struct TTableScope {
    uint16_t Number = 0;
    // The hold key of its table.
    std::string Key;
    TFileScopes Files;
  };
  using TTableScopes = std::map<const IDataTable*, TTableScope>;
  // A swap under way: its number and, once done, the litter still to delete.
  struct TSwap {
    uint16_t Number = 0;
    bool Done = false;
    // Its renames are made, SwapDone waits for the hold of the table of its name.
    bool DonePending = false;
    std::vector<std::string> Litter;
    // The names its new files take.
    std::vector<std::string> Placed;
  };

  TTableScope& ScopeOf(const IDataTable& Table);
  // Ends the bookkeeping of a table's scope (its files no longer track the units they write),
  // keeping its room for a later scope.
  void DropScope(TTableScopes::iterator Scope);
  // The name by which holds know a table: upper case, without the data extension.
  static std::string HoldKey(const std::string& TableName);
  bool Held(const TTableScope& Scope) const { return holds_.count(Scope.Key) != 0; }
  // Nothing of the journal's current generation is still needed: it may start again.
  // Ends the scopes of the tables with one Commit record; Force ends held ones too.
  void EndScopes(const std::vector<const IDataTable*>& Tables, bool Force);
  // Deletes the litter of a done swap; true when none is left.
  static bool DeleteLitter(const TSwap& Swap);
  TFileScope& FileScopeOf(TTableScope& Scope, TBufferedFile& File);
  // Keeps the old bytes of [Start, End) not kept yet; when New holds the bytes the write puts
  // there, only those it changes, and with HoldRest the old bytes of the rest are held for a
  // later write of the range in the scope (without, such a write finds them on disk: the bytes a
  // scope's writes left as they were are the old ones).
  void Keep(TBufferedFile& File, TFileScope& Scope, int64_t Start, int64_t End, const uint8_t* New,
            bool HoldRest);
  // The old bytes of [Start, End) in Bytes: held by the scope, known to the file from memory, or
  // read back from it (fewer where the file ends). Held tells whether the scope held them all.
  static void OldBytes(TBufferedFile& File, TFileScope& Scope, int64_t Start, int64_t End,
                       bool& Held, std::string& Bytes);
  // Holds the old bytes of the range from Start for the rest of the scope.
  static void HoldOldBytes(TFileScope& Scope, int64_t Start, std::string Bytes);
  void AddKept(TFileScope& Scope, int64_t Start, int64_t End);
  // Keeps a range no longer kept as a spare, while few are.
  void SpareKept(TKeptRanges::node_type Range);
  // An Undo record of the Count old bytes at Offset, also kept for Undo.
  void KeepBytes(TFileScope& Scope, int64_t Offset, const void* Bytes, size_t Count);
  // Makes room at once for what Keep is likely to append of the Bytes a flush's runs cover: a
  // commit of many rows appends many small pieces to the journal's records and to the scope's old
  // images, which would otherwise move each of them whole again every time it outgrows its room.
  void ReserveForKept(TFileScope& Scope, int64_t Bytes);
  uint16_t NumberOfTable(const std::string& Name);
  void Append(const TJournalRecord& Record);
  // Writes the records appended so far; syncs the journal (and, once, its folder) when asked.
  void WritePending(bool Sync);
  // Puts the bytes at the offset of the journal: stored in its mapped room where they fit and
  // are not to be synced (Synced), else written to the file. False when that fails.
  bool Store(int64_t Offset, const std::string& Bytes, bool Synced);
  void Create();
  // Whether the next scope starts a new generation (Rewind) rather than following the records
  // of the scopes that ended.
  bool RewindDue() const;
  void Rewind();
  void Abandon();
  // Gives back the journal's owner byte of the lock file, once its file is deleted or let go.
  void GiveBackOwnerByte();
  [[noreturn]] void RaiseWriteError() const;
  std::string RelativeName(const std::string& FileName) const;

  std::string directory_;
  TDataDirectoryLocks* locks_;
  std::string fileName_;
  TOsFileHandle handle_ = kOsInvalidFileHandle;
  // The number of the journal's name, whose owner byte it holds while ownerHeld_.
  uint32_t ownerNumber_ = 0;
  bool ownerHeld_ = false;
  bool durable_ = false;
  bool folderSynced_ = false;
  bool synced_ = true;
  // Set while Undo writes: those writes are not kept.
  bool undoing_ = false;
  bool lastUndoKeptCache_ = true;
  uint32_t salt_ = 0;
  int64_t offset_ = 0;
  // The journal's room mapped into memory (none when it could not be made, or once a store into
  // it failed).
  TOsFileMap map_;
  // A store into the map failed: the next scope starts a new generation.
  bool restartDue_ = false;
  std::string pending_;
  TTableScopes scopes_;
  // Scopes that ended, with the room of their lists, for the next ones: once the journal has seen
  // a commit like it, a commit's bookkeeping allocates nothing.
  std::vector<TTableScopes::node_type> spareScopes_;
  std::vector<TFileScopes::node_type> spareFiles_;
  std::vector<TKeptRanges::node_type> spareKept_;
  // Work lists of Keep, kept for their room.
  std::vector<std::pair<int64_t, int64_t>> missing_;
  std::vector<std::pair<int64_t, int64_t>> changed_;
  // Where Keep copies old bytes, kept for its room.
  std::string oldBytes_;
  // Swaps under way, by key.
  std::map<std::string, TSwap> swaps_;
  // Holds by key, and their count.
  std::map<std::string, int32_t> holds_;
  // The table numbers of held scopes whose files were closed, by hold key.
  std::map<std::string, uint16_t> heldClosed_;
  // The hold keys of the table names that scopes were made for.
  std::map<std::string, std::string> scopeKeys_;
  // Numbers given in this generation: of tables by name, of files by full name (with the number
  // of their table).
  std::map<std::string, uint16_t> tableNumbers_;
  std::map<std::string, std::pair<uint16_t, uint16_t>> fileNumbers_;
  uint16_t nextFile_ = 1;
};

// Raises the operating system's last error, as its engine error (11012 for no descriptor left,
// 11013 for no permission, ...), of a journal file that could not be made or opened (Name: its
// full name, or the pattern of the folder's journals) in the database's folder: the journal by
// its file name, then in brackets What (what cannot be done with it) and why, in words an
// operator can act on (give this user access to it, close files or raise the limit, or the
// system's own text).
[[noreturn]] void RaiseJournalFileError(const std::string& Database, const std::string& Name,
                                        const std::string& What);

// Holds the changes of one table in one journal scope for the life of a structure change
// (TDatabaseJournal::Hold); nothing for a database without a journal (Journal nil). Finish ends
// the hold and raises when its Commit record cannot be written; a hold not finished (the change
// failed) ends quietly at destruction, its changes so far ending their scope as any failed
// change's do.
class TJournalHold {
 public:
  TJournalHold(TDatabaseJournal* Journal, std::string TableName);
  ~TJournalHold();
  TJournalHold(const TJournalHold&) = delete;
  TJournalHold& operator=(const TJournalHold&) = delete;
  void Finish();

 private:
  TDatabaseJournal* journal_;
  std::string tableName_;
};

}  // namespace tablestore
