// Test support of the crash tests: a database of two notes tables (indexes, a memo and a binary
// BLOB each), the scripted work a helper process runs over it until the operating-system layer's
// fault plan ends it, and the state of the tables as the next opener finds it (walked both ways
// by the primary index and by name, every BLOB read, the whole table verified). No test
// framework here: the helper uses it too.
#pragma once

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/tests/maintenance_test_support.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/journal_format.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/testing/old_table_files.h"

namespace tablestore::testing_support {

inline const std::vector<std::string> kCrashTables = {"Notes", "Ledger"};

inline constexpr size_t kDefaultCrashPoints = 5;

// How many kill points each scenario tries: STORE_CRASH_POINTS (0: every one), else the default.
inline size_t CrashPointBudget() {
  const char* value = std::getenv("STORE_CRASH_POINTS");
  return value != nullptr ? static_cast<size_t>(std::atoll(value)) : kDefaultCrashPoints;
}

// The kill points of a run whose operations the letters give, one letter per kind: every one
// within the budget, else the first point of each kind and the rest of the budget spread evenly
// over the run.
inline std::vector<int64_t> ChooseCrashPoints(const std::string& Letters, size_t Budget) {
  const auto count = static_cast<int64_t>(Letters.size());
  std::set<int64_t> points;
  if (Budget == 0 || Letters.size() <= Budget) {
    for (int64_t n = 0; n < count; ++n) points.insert(n);
  } else {
    std::set<char> kinds;
    for (int64_t n = 0; n < count; ++n) {
      if (kinds.insert(Letters[static_cast<size_t>(n)]).second) points.insert(n);
    }
    const size_t room = Budget > points.size() ? Budget - points.size() : 0;
    for (size_t k = 0; k < room; ++k) {
      points.insert(static_cast<int64_t>((k + 1) * Letters.size() / (room + 1)));
    }
  }
  return {points.begin(), points.end()};
}

// Note I of a table, tagged; its memo and picture take one to three BLOB blocks.
inline Note CrashNote(int32_t I, const std::string& Tag) {
  return {std::nullopt, Tag + " name " + std::to_string(100 - I), static_cast<double>(I),
          Tag + " memo " + std::to_string(I) + std::string(static_cast<size_t>(150 * (I % 5)), 'm'),
          std::string(static_cast<size_t>(300 * (I % 3)), static_cast<char>('a' + I % 26))};
}

// A cursor on a table of the database, open (shared or exclusive) or closed; it goes with its
// database.
inline TDataCursor& CrashCursor(TDataDirectory& Database, const std::string& Table, bool Open,
                                bool Exclusive = false) {
  auto* cursor = new TDataCursor(Database);
  cursor->SetTableName(Table);
  cursor->SetExclusive(Exclusive);
  if (Open) cursor->OpenCursor();
  return *cursor;
}

// Makes the two tables in the directory with notes 1 to 8 each.
inline void MakeCrashTables(const std::string& Directory) {
  SessionEngine engine;
  TDataDirectory* database = engine.NewSession().OpenDataDirectory("Db", Directory);
  for (const std::string& table : kCrashTables) {
    CreateTestTable(*database, table, NotesDefinition());
    TDataCursor& cursor = CrashCursor(*database, table, true, true);
    for (int32_t i = 1; i <= 8; ++i) AppendNote(cursor, CrashNote(i, table));
    cursor.CloseCursor();
  }
}

inline std::string ReadWholeFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The paths of the commit journals in the directory.
inline std::vector<std::string> JournalFiles(const std::string& Directory) {
  std::vector<std::string> journals;
  for (const auto& entry : std::filesystem::directory_iterator(Directory)) {
    if (entry.path().extension() == kJournalExtension) journals.push_back(entry.path().string());
  }
  return journals;
}

// Every file of one directory copied into another.
inline void CopyDirectory(const std::string& From, const std::string& To) {
  for (const auto& entry : std::filesystem::directory_iterator(From)) {
    std::filesystem::copy_file(entry.path(), std::filesystem::path(To) / entry.path().filename(),
                               std::filesystem::copy_options::overwrite_existing);
  }
}

// Edits of one table: notes appended, the first (by RecordID) changed, the second deleted.
inline void EditCrashTable(TDataDirectory& Database, const std::string& Table, int32_t First,
                           bool Exclusive = false) {
  TDataCursor& cursor = CrashCursor(Database, Table, true, Exclusive);
  for (int32_t i = First; i < First + 3; ++i) AppendNote(cursor, CrashNote(i, Table));
  cursor.SetIndexNumber(kPrimaryIndexSlot);
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  cursor.SetToBegin();
  cursor.GetNextRecord(record);
  ModifyCurrentNote(cursor, CrashNote(First + 50, Table + " changed"));
  cursor.SetToBegin();
  cursor.GetNextRecord(record);
  cursor.GetNextRecord(record);
  cursor.DeleteRecord(record, false);
  cursor.CloseCursor();
}

// A secondary index on the amount.
inline IndexDescriptor ByAmountIndex() {
  IndexDescriptor byAmount;
  byAmount.SetName("ByAmount");
  byAmount.SetFieldCount(1);
  byAmount.SetFieldNumber(0, kNoteAmount);
  return byAmount;
}

// Has the cursor's table write its cached changes at each progress report, as an application
// whose progress bar lets other work write its tables would: a structure change must stay whole
// through such flushes.
inline void FlushAtEachReport(TDataCursor& Cursor) {
  Cursor.SetProgressHandler(nullptr, [](TObject*, TDataCursor& Reporting, int32_t) {
    Reporting.FlushBuffers({.AlsoWhenExclusive = true});
  });
}

// Notes given a larger index page (Rebuild: a new table swapped in) or, in place, one more
// secondary index (the amount).
inline void AlterNotes(TDataDirectory& Database, bool Rebuild) {
  TDataCursor& cursor = CrashCursor(Database, "Notes", true, true);
  TNewTableSettings settings;
  settings.LocaleId = cursor.GetLocaleID();
  settings.Description = cursor.GetTableDescription();
  settings.IndexPageSize = (Rebuild ? 2 : 1) * cursor.GetIndexPageSize();
  settings.BlobBlockSize = cursor.GetBlobBlockSize();
  settings.LastAutoInc = -1;
  std::vector<FieldDescriptor> fields;
  for (int32_t i = 1; i <= cursor.GetFieldCount(); ++i) fields.push_back(cursor.GetFieldDefAt(i));
  std::array<IndexDescriptor, 32> indexes{};
  int32_t count = cursor.GetIndexCount();
  for (int32_t slot = 0; slot <= count; ++slot) {
    indexes[static_cast<size_t>(slot)] = cursor.GetIndexDef(slot);
  }
  indexes[kTextIndexSlot] = cursor.GetIndexDef(kTextIndexSlot);
  if (!Rebuild) indexes[static_cast<size_t>(++count)] = ByAmountIndex();
  cursor.CloseCursor();
  cursor.AlterTable(settings, true, fields, count, indexes);
}

// The table of an older format that the "upgrade" scenario converts.
inline const std::string kOldCrashTable = "Old";

// Structure changes run with caches of a few units, so that their changes reach the files
// before their end as well as at it.
inline void UseSmallCaches() {
  TEngineSettings& settings = DataEngine()->Settings;
  settings.MaxTableDataBufferCount = 2;
  settings.MaxTableIndexBufferCount = 2;
  settings.MaxTableBlobBufferCount = 2;
}

// The scripted work of a crash test, run over the directory's database:
// - "commit", "commit-flush": a transaction over all tables with edits of both, committed
//   (with ForceFlush);
// - "list-commit": the same as a table-list transaction;
// - "post": one note appended outside any transaction;
// - "exclusive": the edits of one table through an exclusive cursor, written as it closes;
// - "optimize": Notes optimized by name, its old files kept as backups;
// - "alter": Notes restructured with a larger index page, the old files deleted;
// - "alter-index": Notes given an index on the amount in place;
// - "add-index": an index on the amount added to Notes, the table written at each progress
//   report (FlushAtEachReport);
// - "delete-index": the index by name deleted, so that the index on the amount (PrepareCrashBase
//   added it) takes its slot;
// - "empty": Notes emptied;
// - "repair": Notes (whose record count PrepareCrashBase made wrong) repaired, its indexes
//   rebuilt;
// - "copy-over": Notes copied over Ledger;
// - "upgrade": the table "Old" of format version 3 upgraded;
// - "restore": both tables restored from "tables.bak" (PrepareCrashBase made it).
// The structure changes (all but the commits, the post and the exclusive close) run with small
// caches.
inline bool IsStructureScenario(const std::string& Scenario) {
  for (const char* commit : {"commit", "commit-flush", "list-commit", "post", "exclusive"}) {
    if (Scenario == commit) return false;
  }
  return true;
}

inline void RunCrashScenario(TDataDirectory& Database, const std::string& Scenario) {
  if (IsStructureScenario(Scenario)) UseSmallCaches();
  if (Scenario == "optimize") {
    CrashCursor(Database, "Notes", false, true).OptimizeTable("ByName", false, false);
    return;
  }
  if (Scenario == "alter" || Scenario == "alter-index") {
    AlterNotes(Database, Scenario == "alter");
    return;
  }
  if (Scenario == "add-index") {
    TDataCursor& cursor = CrashCursor(Database, "Notes", true, true);
    FlushAtEachReport(cursor);
    cursor.AddSecondaryIndex(ByAmountIndex());
    cursor.CloseCursor();
    return;
  }
  if (Scenario == "delete-index") {
    TDataCursor& cursor = CrashCursor(Database, "Notes", true, true);
    cursor.DeleteIndex("ByName");
    cursor.CloseCursor();
    return;
  }
  if (Scenario == "empty") {
    TDataCursor& cursor = CrashCursor(Database, "Notes", true, true);
    cursor.EmptyTable();
    cursor.CloseCursor();
    return;
  }
  if (Scenario == "repair") {
    CrashCursor(Database, "Notes", false, true).RepairTable(false, false, false, false, true);
    return;
  }
  if (Scenario == "copy-over") {
    CrashCursor(Database, "Notes", true).CopyTable("", "Ledger", true, false);
    return;
  }
  if (Scenario == "upgrade") {
    CrashCursor(Database, kOldCrashTable, false, true).UpgradeTable();
    return;
  }
  if (Scenario == "restore") {
    Database.Restore({.FileName = Database.GetDirectory() + "tables.bak", .Tables = kCrashTables});
    return;
  }
  if (Scenario == "post") {
    TDataCursor& cursor = CrashCursor(Database, "Notes", true);
    AppendNote(cursor, CrashNote(20, "Notes"));
    cursor.CloseCursor();
    return;
  }
  if (Scenario == "exclusive") {
    EditCrashTable(Database, "Notes", 20, true);
    return;
  }
  const std::vector<std::string> names = kCrashTables;
  Database.StartTransaction(Scenario == "list-commit" ? &names : nullptr);
  EditCrashTable(Database, "Notes", 20);
  EditCrashTable(Database, "Ledger", 30);
  Database.Commit(Scenario == "commit-flush");
}

// The database a scenario starts from, in the directory: the two tables, and for "restore" a
// backup of them taken before both were edited.
inline void PrepareCrashBase(const std::string& Directory, const std::string& Scenario) {
  MakeCrashTables(Directory);
  if (Scenario == "upgrade") {
    OldTable(3,
             {{1, "Anna", 12345, "memo of anna " + std::string(900, 'a'), std::string(40, 'p')},
              {2, "Bert", -250, "", "", true},
              {3, "Cleo", 5, "short memo", std::string(1500, 'q')},
              {4, "Dora", 77, std::string(700, 'd'), std::string(300, 'r')}},
             kOldCrashTable)
        .Write(Directory);
    return;
  }
  if (Scenario != "restore" && Scenario != "delete-index" && Scenario != "repair") return;
  SessionEngine engine;
  TDataDirectory* database = engine.NewSession().OpenDataDirectory("Db", Directory);
  if (Scenario == "delete-index") {
    TDataCursor& cursor = CrashCursor(*database, "Notes", true, true);
    cursor.AddSecondaryIndex(ByAmountIndex());
    cursor.CloseCursor();
    return;
  }
  if (Scenario == "repair") {
    TDataCursor& cursor = CrashCursor(*database, "Notes", true, true);
    cursor.Table()->SetRecordCount(99);
    cursor.FlushBuffers({.AlsoWhenExclusive = true, .DataChanged = true});
    cursor.CloseCursor();
    return;
  }
  database->Backup({.FileName = Directory + "tables.bak", .Tables = kCrashTables});
  EditCrashTable(*database, "Notes", 20);
  EditCrashTable(*database, "Ledger", 30);
}

// The encrypted table of the counter tests: notes enciphered with this password.
inline const std::string kSecretTable = "Secret";
inline const std::string kSecretPassword = "crash secret";

// Makes the encrypted table in the directory with notes 1 to 8.
inline void MakeSecretTable(const std::string& Directory) {
  SessionEngine engine;
  TDataSession& session = engine.NewSession();
  session.AddPassword(kSecretPassword);
  TDataDirectory* database = session.OpenDataDirectory("Db", Directory);
  TTableDefinition definition = NotesDefinition();
  definition.Encrypted = true;
  definition.Password = kSecretPassword;
  CreateTestTable(*database, kSecretTable, definition);
  TDataCursor& cursor = CrashCursor(*database, kSecretTable, true, true);
  for (int32_t i = 1; i <= 8; ++i) AppendNote(cursor, CrashNote(i, kSecretTable));
  cursor.CloseCursor();
}

// Opens and closes each of the two tables in a new session, as the next opener after a crash
// does: its first open recovers what the journals in the directory hold.
inline void RecoverCrashTables(const std::string& Directory) {
  SessionEngine engine;
  TDataDirectory* database = engine.NewSession().OpenDataDirectory("Db", Directory);
  for (const std::string& table : kCrashTables) CrashCursor(*database, table, true).CloseCursor();
}

// The letter of each counted operation, for the tests' choice of kill points.
inline char OperationLetter(TOsFileOperation Operation) {
  switch (Operation) {
    case osfoCreate:
      return 'c';
    case osfoWrite:
      return 'w';
    case osfoSetEnd:
      return 't';
    case osfoFlush:
      return 'f';
    case osfoDelete:
      return 'd';
    case osfoRename:
      return 'r';
    case osfoSyncFolder:
      return 's';
    default:
      return '?';
  }
}

inline std::string OperationLetters(const std::vector<TOsFileOperation>& Log) {
  std::string letters;
  for (TOsFileOperation operation : Log) letters += OperationLetter(operation);
  return letters;
}

// What the next opener finds of one table.
struct CrashTableState {
  // Its structure: index page size, field count, secondary index count; and its record count.
  std::vector<int32_t> Structure;
  // A table of an older format, which the engine does not open: its files' bytes.
  std::string OldFiles;
  std::vector<StoredNote> Physical;
  std::vector<StoredNote> ByRecordId;
  std::vector<StoredNote> ByName;
  bool Sound = false;
  // The walk backward did not give the walk forward reversed.
  bool WalksDiffer = false;
  bool operator==(const CrashTableState&) const = default;
};

using CrashState = std::map<std::string, CrashTableState>;

// The records as a walk over the active index finds them: RecordID, hash and (unless
// IdsOnly, for a table of other fields) the note's values.
inline std::vector<StoredNote> WalkNotes(TDataCursor& Cursor, bool Backward, bool IdsOnly = false) {
  std::vector<StoredNote> notes;
  std::vector<uint8_t> record(static_cast<size_t>(Cursor.GetRecordSize()));
  if (Backward) {
    Cursor.SetToEnd();
  } else {
    Cursor.SetToBegin();
  }
  while ((Backward ? Cursor.GetPriorRecord(record) : Cursor.GetNextRecord(record)) == 0) {
    notes.push_back({TDataCursor::GetRecordID(record.data()),
                     TDataCursor::GetRecordHash(record.data()),
                     IdsOnly ? Note{} : NoteOf(Cursor, record.data())});
  }
  if (Backward) std::reverse(notes.begin(), notes.end());
  return notes;
}

// The table "Old": its files while it is of the old format, else its records walked both ways
// in physical and RecordID order, verified.
inline CrashTableState ReadOldCrashTable(TDataDirectory& Database, const std::string& Directory) {
  CrashTableState state;
  TDataCursor& cursor = CrashCursor(Database, kOldCrashTable, false);
  try {
    cursor.OpenCursor();
  } catch (const EStoreEngineError&) {
    for (const char* extension : {".dat", ".idx", ".blb"}) {
      state.OldFiles += ReadWholeFile(Directory + kOldCrashTable + extension) + "|";
    }
    return state;
  }
  state.Structure = {cursor.GetIndexPageSize(), cursor.GetFieldCount(), cursor.GetIndexCount(),
                     cursor.GetTableRecordCount()};
  cursor.SetIndexNumber(kNoActiveIndex);
  state.Physical = WalkNotes(cursor, false, true);
  cursor.SetIndexNumber(kPrimaryIndexSlot);
  state.ByRecordId = WalkNotes(cursor, false, true);
  state.WalksDiffer = WalkNotes(cursor, true, true) != state.ByRecordId;
  cursor.CloseCursor();
  state.Sound = CrashCursor(Database, kOldCrashTable, false, true)
                    .RepairTable(true, false, false, false, false);
  return state;
}

// The tables as a new session of this process finds them.
inline CrashState ReadCrashState(const std::string& Directory) {
  SessionEngine engine;
  TDataDirectory* database = engine.NewSession().OpenDataDirectory("Db", Directory);
  CrashState state;
  if (std::filesystem::exists(Directory + kOldCrashTable + ".dat") ||
      std::filesystem::exists(Directory + kOldCrashTable + ".dup")) {
    state[kOldCrashTable] = ReadOldCrashTable(*database, Directory);
  }
  for (const std::string& table : kCrashTables) {
    CrashTableState& tableState = state[table];
    TDataCursor& cursor = CrashCursor(*database, table, true);
    tableState.Structure = {cursor.GetIndexPageSize(), cursor.GetFieldCount(),
                            cursor.GetIndexCount(), cursor.GetTableRecordCount()};
    cursor.SetIndexNumber(kNoActiveIndex);
    tableState.Physical = WalkNotes(cursor, false);
    cursor.SetIndexNumber(kPrimaryIndexSlot);
    tableState.ByRecordId = WalkNotes(cursor, false);
    tableState.WalksDiffer = WalkNotes(cursor, true) != tableState.ByRecordId;
    cursor.SetIndexNumber(kNotesByName);
    tableState.ByName = WalkNotes(cursor, false);
    tableState.WalksDiffer = tableState.WalksDiffer || WalkNotes(cursor, true) != tableState.ByName;
    cursor.CloseCursor();
    TDataCursor& verifier = CrashCursor(*database, table, false, true);
    tableState.Sound = verifier.RepairTable(true, false, false, false, false);
  }
  return state;
}

// What a session that works on Notes beside a recovery saw: the names of the notes whose posts
// returned, the codes of the posts or reads that gave up, and how many reads showed a record of
// the dead process's unfinished post (CrashNote 20, which "post" appends): a state no commit ever
// left.
struct SideWork {
  std::vector<std::string> Posted;
  std::vector<int32_t> Refused;
  int32_t HalfReads = 0;
  // Each read of Notes (ReadText): its record count and the names its walks by RecordID and by
  // name found.
  std::vector<std::string> Reads;
};

// A read of Notes as one line: the record count, then the names of the walk by RecordID and
// those of the walk by name, each sorted, a tab before each.
inline std::string ReadText(int32_t Count, std::vector<std::string> ById,
                            std::vector<std::string> ByName) {
  std::string text = std::to_string(Count);
  for (std::vector<std::string>* names : {&ById, &ByName}) {
    std::sort(names->begin(), names->end());
    text += "\t";
    for (const std::string& name : *names) text += name + "|";
  }
  return text;
}

// Posts Count notes of Notes from First on, tagged, each outside any transaction, and reads
// Notes whole after each.
inline SideWork PostAndRead(TDataDirectory& Database, int32_t First, int32_t Count,
                            const std::string& Tag) {
  SideWork seen;
  const std::optional<std::string> unfinished = CrashNote(20, "Notes").Name;
  for (int32_t i = First; i < First + Count; ++i) {
    try {
      TDataCursor& cursor = CrashCursor(Database, "Notes", true);
      const Note note = CrashNote(i, Tag);
      AppendNote(cursor, note);
      seen.Posted.push_back(*note.Name);
      // Each walk by itself: another session may post between two of them.
      for (const int32_t index : {static_cast<int32_t>(kNotesByName), kPrimaryIndexSlot}) {
        cursor.SetIndexNumber(index);
        const std::vector<StoredNote> walked = WalkNotes(cursor, false);
        const bool shown = std::any_of(walked.begin(), walked.end(), [&](const StoredNote& Stored) {
          return Stored.Values.Name == unfinished;
        });
        if (shown) ++seen.HalfReads;
      }
      // And both walks at once, with the count, under the table's lock.
      std::vector<std::string> names[2];
      int32_t count = 0;
      Database.HoldTablesUnchanged([&] {
        cursor.Refresh();
        count = cursor.GetTableRecordCount();
        for (int i = 0; i < 2; ++i) {
          cursor.SetIndexNumber(i == 0 ? kPrimaryIndexSlot : static_cast<int32_t>(kNotesByName));
          for (const StoredNote& note : WalkNotes(cursor, false)) {
            names[i].push_back(note.Values.Name.value_or(""));
          }
        }
      });
      seen.Reads.push_back(ReadText(count, names[0], names[1]));
      cursor.CloseCursor();
    } catch (const EStoreEngineError& e) {
      seen.Refused.push_back(e.ErrorCode());
    }
  }
  return seen;
}

// PostAndRead by a new session of this process over the directory's database, whose waits for a
// recovery or a lock last longer than any test holds one up.
inline SideWork PostAndReadInANewSession(const std::string& Directory, int32_t First, int32_t Count,
                                         const std::string& Tag) {
  SessionEngine engine(30000);
  TDataDirectory* database = engine.NewSession().OpenDataDirectory("Db", Directory);
  return PostAndRead(*database, First, Count, Tag);
}

}  // namespace tablestore::testing_support
