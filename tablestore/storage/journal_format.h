// The contents of a database's journal files ("store-<process>-<n>.jnl" in the database's
// directory): the undo journal that makes a commit, and the swap of a rebuilt table's files,
// whole or absent after a crash. docs/formats/journal.md describes the bytes.
//
// A journal is a 32-byte header and a run of records. The header carries a salt that changes
// each time the journal is started again from its beginning (a generation); every record's
// checksum covers the salt, so the records of an older generation that still lie behind the
// current end never pass for current ones.
//
// Records: Table and File name what the later records refer to by number; Size keeps a file's
// length before its first change, Undo the bytes a write is about to overwrite; Commit ends the
// changes of the tables it lists (their Size and Undo records before it no longer count);
// Renames lists the renames of a swap (the last one of a table counts) and SwapDone says they
// are finished.
//
// Decoding treats the bytes as untrusted: every length is checked; the first record that fails
// its checksum ends the journal (a write cut short by a crash), unless a whole record of the
// current generation follows it, which makes the journal damaged. Stateless; safe from any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tablestore {

// The journal files of a directory: "store-" + an identity + this extension.
inline const std::string kJournalExtension = ".jnl";
inline const std::string kJournalNamePrefix = "store-";
// Beside a journal whose tables are refused: the list of those repaired since ("<journal>" + it).
inline const std::string kRepairedListSuffix = ".repaired";
constexpr int64_t kJournalHeaderSize = 32;
// Record header: checksum (4), payload length (4), kind (1).
constexpr int64_t kJournalRecordHeaderSize = 9;
// The largest payload a record may have (an undo image of a run of units is at most 1 MiB).
constexpr uint32_t kMaxJournalPayload = 16u << 20;

enum class TJournalRecordKind : uint8_t {
  Table = 1,
  File = 2,
  Size = 3,
  Undo = 4,
  Commit = 5,
  Renames = 6,
  SwapDone = 7,
};

struct TJournalRecord {
  TJournalRecordKind Kind = TJournalRecordKind::Table;
  // Table: its number; File: the table it belongs to.
  uint16_t Table = 0;
  // File, Size, Undo: the file's number.
  uint16_t File = 0;
  // Table: the table's name; File: the file's name within the directory.
  std::string Name;
  // Size: the length before the change; Undo: where Bytes lie.
  int64_t Offset = 0;
  std::string Bytes;
  // Commit: the tables whose changes are whole.
  std::vector<uint16_t> Tables;
  // Renames: (from, to) names within the directory, in the order they are made; the names (old
  // files set aside) that go once the swap is done; and the new files, which go when it is not.
  std::vector<std::pair<std::string, std::string>> Renames;
  std::vector<std::string> Litter;
  std::vector<std::string> Built;
};

// The tables a journal's owner builds in the directory while it works (the new table of a
// rebuild, before it takes the old one's place) are named after the journal: its file name
// without the extension, "-w" and a number. A listing of the directory's tables passes them over
// while their journal is there: they are its work, and go (with it) when it ends or is recovered.
// JournalBaseName: the journal's file name without directory and extension.
std::string JournalWorkTableName(const std::string& JournalBaseName, int32_t Number);
// The file name of the journal whose work the table of the name (without a directory or the data
// extension) would be; empty for a name of no such form.
std::string JournalOfWorkTable(const std::string& TableName);

// The process and number of the maker of the journal of the file name (without directory),
// "store-<process>-<number>.jnl"; false for a name of another form. (Numbers beyond 32 bits are
// cut to their low bits.)
bool JournalOwnerOf(const std::string& FileName, uint32_t& Process, uint32_t& Number);

// The header of a generation with its salt.
std::string EncodeJournalHeader(uint32_t Salt);
// Appends one record of the generation with the salt.
void AppendJournalRecord(std::string& Out, uint32_t Salt, const TJournalRecord& Record);
// Appends an Undo record of the file's Count old bytes at Offset, as AppendJournalRecord does,
// from where they lie.
void AppendUndoRecord(std::string& Out, uint32_t Salt, uint16_t File, int64_t Offset,
                      const void* Bytes, size_t Count);

enum class TJournalState : uint8_t {
  // No header, or a header cut short: nothing was recorded.
  Empty,
  // A header and its records (perhaps none).
  Sound,
  // Not a journal of this format: refused.
  Foreign,
  // A journal whose header or a record inside it is damaged: refused.
  Damaged,
};

struct TJournalContents {
  TJournalState State = TJournalState::Empty;
  // Why the journal was refused, for the error message.
  std::string Problem;
  uint32_t Salt = 0;
  std::vector<TJournalRecord> Records;
  // Where the next record of the generation goes.
  int64_t End = 0;
};

TJournalContents DecodeJournal(const std::string& Bytes);

// What a crash leaves to be undone: for each file, the length to cut it back to (or -1) and the
// undo images to write back, in the order to write them (the last recorded first); the tables
// they belong to; the renames of a swap that did not finish, to be taken back (last first); and
// the files to delete: the set-aside files of a swap that did finish, the new files of one that
// did not (after its renames are taken back).
struct TJournalUndoFile {
  std::string Name;
  int64_t OldSize = -1;
  std::vector<std::pair<int64_t, std::string>> Images;
};
// A swap that did not finish: its number, and the new files that go once its renames are taken
// back.
struct TJournalOpenSwap {
  uint16_t Table = 0;
  std::vector<std::string> Built;
};
struct TJournalUndo {
  std::vector<std::string> Tables;
  std::vector<TJournalUndoFile> Files;
  std::vector<std::pair<std::string, std::string>> Renames;
  std::vector<std::string> Litter;
  // The numbers of the tables whose file changes Files puts back, and the swaps that did not
  // finish: what a recovery records as done, step by step, so that a recovery cut short and made
  // again neither writes old bytes into files that its renames have since exchanged nor takes
  // back renames it already took back.
  std::vector<uint16_t> ChangedTables;
  std::vector<TJournalOpenSwap> OpenSwaps;
  bool Empty() const { return Files.empty() && Renames.empty() && Litter.empty(); }
};

// What a journal names, read as far as its bytes allow, also when it is damaged: the names of
// its Table records (swaps excepted) and the file names of its Renames records. Complete is
// false when a part that could name another table cannot be read: a foreign file, a damaged
// header, or damaged bytes between whole records that are not exactly one record of a kind that
// names no table of its own (Size, Undo, Commit, SwapDone: their tables are named elsewhere).
struct TJournalNames {
  std::vector<std::string> Tables;
  std::vector<std::string> SwapFiles;
  bool Complete = false;
};
TJournalNames ReadJournalNames(const std::string& Bytes);

// The records of a sound journal that no Commit ended, gathered per file. False, with Problem
// set, when a record refers to a table or file the journal never named, or names a file other
// than by a bare name of the directory (a folder, a drive, "." or "..").
bool GatherJournalUndo(const TJournalContents& Contents, TJournalUndo& Undo, std::string& Problem);

}  // namespace tablestore
