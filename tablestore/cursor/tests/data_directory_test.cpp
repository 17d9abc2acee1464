// Databases and shared tables: opening and closing by reference, the refusals of exclusive use,
// creating, renaming and deleting tables, read-only directories, the in-memory database, the
// first open of a table (a missing index file, passwords) and temporary table names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/string_list.h"
#include "platform/rtl/testing/file_bytes.h"
#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/cursor/tests/session_test_support.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/lib/string_utils.h"
#include "tablestore/storage/table_locks.h"
#include "tablestore/storage/tests/file_test_support.h"
#include "tablestore/storage/tests/storage_test_support.h"
#include "tablestore/testing/helper_command.h"
#include "tablestore/testing/helper_process.h"

namespace tablestore {
namespace {

using testing_support::AccountsDefinition;
using testing_support::CreateTestTable;
using testing_support::ErrorCodeOf;
using testing_support::NumberedRecords;
using testing_support::ReadRecords;
using testing_support::SessionEngine;
using testing_support::TestRecord;
using testing_support::TScopedFaultPlan;
using testing_support::WriteRecords;

class DataDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = session_.OpenDataDirectory("Db", dir_.dir());
    CreateTestTable(*database_, "Accounts", AccountsDefinition());
  }
  bool OnDisk(const std::string& Name) const { return std::filesystem::exists(dir_.file(Name)); }
  std::vector<std::string> TableNames(TDataDirectory& Database) const {
    TStringList list;
    Database.GetTableNames(list);
    list.Sort();
    std::vector<std::string> names;
    for (int32_t i = 0; i < list.Count(); ++i) names.push_back(list.Strings(i));
    return names;
  }

  SessionEngine engine_;
  TDataSession& session_ = engine_.NewSession();
  ::testing_support::TempDir dir_;
  TDataDirectory* database_ = nullptr;
};

TEST_F(DataDirectoryTest, OpenAndCloseRefusals) {
  TDataSession& other = engine_.NewSession();
  TDataDirectory* elsewhere = other.OpenDataDirectory("Db", dir_.dir());
  struct Case {
    const char* What;
    bool FirstHere;
    bool FirstExclusive;
    bool SecondExclusive;
    int32_t Code;
  };
  const std::vector<Case> cases = {
      {"shared after shared", true, false, false, 0},
      {"exclusive while shared", true, false, true, STORE_OSEACCES},
      {"shared while exclusive", true, true, false, STORE_OSEACCES},
      {"exclusive while exclusive", true, true, true, STORE_OSEACCES},
      {"shared while another session holds it exclusively", false, true, false, STORE_OSEACCES},
      {"exclusive while another session has it shared", false, false, true, STORE_OSEACCES},
      {"shared while another session has it shared", false, false, false, 0},
  };
  for (const Case& c : cases) {
    TDataDirectory& first = c.FirstHere ? *database_ : *elsewhere;
    TDataTable* held = first.OpenTable("Accounts", {.Exclusive = c.FirstExclusive});
    const int32_t listed = database_->OpenTableCount();
    const int16_t count = held->OpenCount();
    TDataTable* second = nullptr;
    EXPECT_EQ(ErrorCodeOf([&] {
                second = database_->OpenTable("Accounts", {.Exclusive = c.SecondExclusive});
              }),
              c.Code)
        << c.What;
    if (c.Code != 0) {
      EXPECT_EQ(database_->OpenTableCount(), listed) << "a failed open changes nothing: " << c.What;
      EXPECT_EQ(held->OpenCount(), count) << c.What;
      EXPECT_EQ(held->IsExclusive(), c.FirstExclusive) << c.What;
    } else {
      ASSERT_NE(second, nullptr);
      if (c.FirstHere) {
        EXPECT_EQ(second, held) << "one object per table: " << c.What;
      }
      database_->CloseTable(second, {});
    }
    first.CloseTable(held, {});
    EXPECT_EQ(database_->OpenTableCount(), 0) << c.What;
  }
  // Closing what this database does not list.
  TDataTable* foreign = elsewhere->OpenTable("Accounts", {});
  EXPECT_EQ(ErrorCodeOf([&] { database_->CloseTable(foreign, {}); }), STORE_OSENOENT);
  TDataTable* table = database_->OpenTable("Accounts", {});
  database_->CloseTable(table, {});
  EXPECT_EQ(ErrorCodeOf([&] { database_->CloseTable(table, {}); }), STORE_OSENOENT)
      << "a table closed for good is no longer listed";
}

TEST_F(DataDirectoryTest, NamesFindTheListedTableWhateverTheirForm) {
  TDataTable* table = database_->OpenTable("Accounts", {});
  for (const std::string name : {"ACCOUNTS", "  accounts ", "Accounts.dat", "accounts.DAT"}) {
    int32_t position = -1;
    EXPECT_TRUE(database_->FindOpenTable(name, position)) << name;
    EXPECT_EQ(database_->OpenTable(name, {}), table) << name;
  }
  EXPECT_EQ(table->OpenCount(), 5);
  int32_t position = -1;
  EXPECT_FALSE(database_->FindOpenTable("Accountsx", position));
  EXPECT_TRUE(database_->TableExists("accounts", true));
  EXPECT_TRUE(database_->TableExists("ACCOUNTS.dat", false));
  EXPECT_FALSE(database_->TableExists("Missing", false));
}

TEST_F(DataDirectoryTest, TheUserCountFollowsOpensWhoseSqlFlagsAgree) {
  TDataTable* table = database_->OpenTable("Accounts", {});
  database_->OpenTable("Accounts", {.SqlSource = true});
  database_->OpenTable("Accounts", {.SqlSource = true, .LiveResult = true});
  EXPECT_EQ(table->OpenCount(), 3);
  EXPECT_EQ(table->UserOpenCount(), 2);
}

TEST_F(DataDirectoryTest, ALongNameIsCutAndTheDatabaseNameIsItsDirectory) {
  const std::string name(70, 'n');
  std::filesystem::create_directory(dir_.file("sub"));
  TDataDirectory* database = session_.OpenDataDirectory(name, dir_.dir() + "sub");
  EXPECT_EQ(database->DatabaseName(), name.substr(0, 60));
  EXPECT_EQ(database->GetDatabaseName(), NormalizePathDelimiters(dir_.dir() + "sub"));
  TDataDirectory* memory = session_.OpenDataDirectory("Memory", "");
  EXPECT_EQ(memory->GetDatabaseName(), "Memory");
}

TEST_F(DataDirectoryTest, CreateRenameAndDeleteRefuseATableInUse) {
  TDataTable* table = database_->OpenTable("Accounts", {});
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"create", [&] { database_->CreateTable("Accounts", AccountsDefinition(), false); }},
      {"rename", [&] { database_->RenameTable("Accounts", *database_, false, "Other"); }},
      {"delete", [&] { database_->DeleteTable("accounts"); }},
  };
  for (const auto& [what, step] : steps) {
    EXPECT_EQ(ErrorCodeOf(step), STORE_OSEACCES) << what;
  }
  database_->CloseTable(table, {});
  EXPECT_TRUE(OnDisk("Accounts.dat"));
  EXPECT_TRUE(OnDisk("Accounts.idx"));
}

TEST_F(DataDirectoryTest, RenamingMovesEveryFileAndDeletingRemovesThem) {
  CreateTestTable(*database_, "Notes", AccountsDefinition(true));
  database_->RenameTable("Notes", *database_, false, "Memos");
  for (const char* file : {"Memos.dat", "Memos.idx", "Memos.blb"}) EXPECT_TRUE(OnDisk(file));
  for (const char* file : {"Notes.dat", "Notes.idx", "Notes.blb"}) EXPECT_FALSE(OnDisk(file));
  // Backup names replace an older backup of the table.
  std::filesystem::create_directory(dir_.file("other"));
  TDataDirectory* other = session_.OpenDataDirectory("Other", dir_.file("other"));
  database_->RenameTable("Memos", *other, false, "Moved.dat");
  EXPECT_TRUE(std::filesystem::exists(dir_.file("other/Moved.blb")));
  other->RenameTable("Moved", *other, true, "Moved");
  CreateTestTable(*other, "Moved", AccountsDefinition());
  other->RenameTable("Moved", *other, true, "Moved");
  EXPECT_TRUE(std::filesystem::exists(dir_.file("other/Moved.dbk")));
  EXPECT_TRUE(std::filesystem::exists(dir_.file("other/Moved.ibk")));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("other/Moved.bbk")))
      << "the older backup of the BLOB file went with the older backup";
  database_->DeleteTable("Accounts");
  EXPECT_FALSE(OnDisk("Accounts.dat"));
  EXPECT_FALSE(OnDisk("Accounts.idx"));
  EXPECT_EQ(ErrorCodeOf([&] { database_->DeleteTable("Accounts"); }), STORE_OSENOENT);
}

TEST_F(DataDirectoryTest, ATableMovedToAnotherDatabaseLeavesThisOnesList) {
  std::filesystem::create_directory(dir_.file("other"));
  TDataDirectory* other = session_.OpenDataDirectory("Other", dir_.file("other"));
  // Closed inside a transaction, the table stays listed with its uncommitted records: it does
  // not leave before the transaction ends.
  TDataTable* table = database_->OpenTable("Accounts", {});
  database_->StartTransaction(nullptr);
  WriteRecords(*table, NumberedRecords(1, 2, "t"));
  database_->CloseTable(table, {});
  EXPECT_EQ(ErrorCodeOf([&] { database_->RenameTable("Accounts", *other, false, "Moved"); }),
            STORE_OSEACCES);
  EXPECT_TRUE(OnDisk("Accounts.dat"));
  EXPECT_FALSE(database_->TableExists("Moved", false));
  database_->Commit(false);
  database_->RenameTable("Accounts", *other, false, "Moved");
  for (const char* name : {"Accounts", "Moved"}) {
    EXPECT_FALSE(database_->TableExists(name, false)) << name;
  }
  TDataTable* moved = other->OpenTable("Moved", {});
  EXPECT_EQ(ReadRecords(*moved), NumberedRecords(1, 2, "t"));
  other->CloseTable(moved, {});
}

TEST_F(DataDirectoryTest, RenamingAcrossFileSystemsCopiesFlushesAndDeletes) {
  TDataTable* table = database_->OpenTable("Accounts", {});
  WriteRecords(*table, NumberedRecords(1, 3, "r"));
  database_->CloseTable(table, {});
  {
    // The operating system refuses the first rename as one across file systems.
    TScopedFaultPlan plan(TOsFaultPlan{0, true, EXDEV, osfoRename});
    database_->RenameTable("Accounts", *database_, false, "Ledger");
  }
  EXPECT_FALSE(OnDisk("Accounts.dat"));
  EXPECT_FALSE(OnDisk("Accounts.idx"));
  TDataTable* ledger = database_->OpenTable("Ledger", {});
  EXPECT_EQ(ReadRecords(*ledger), NumberedRecords(1, 3, "r"));
  ledger->VerifyStructure();
}

TEST_F(DataDirectoryTest, AFailedRenamePutsTheMovedFilesBack) {
  {
    // The index file's rename fails after the data file's went through.
    TScopedFaultPlan plan(TOsFaultPlan{1, true, EIO, osfoRename});
    EXPECT_EQ(ErrorCodeOf([&] { database_->RenameTable("Accounts", *database_, false, "X"); }),
              STORE_OSUNKNOWN);
  }
  EXPECT_TRUE(OnDisk("Accounts.dat"));
  EXPECT_TRUE(OnDisk("Accounts.idx"));
  EXPECT_FALSE(OnDisk("X.dat"));
}

TEST_F(DataDirectoryTest, AFailedCreateLeavesNoFilesBehind) {
  {
    // The data file is made, the index file is not.
    TScopedFaultPlan plan(TOsFaultPlan{1, true, ENOSPC, osfoCreate});
    EXPECT_NE(ErrorCodeOf([&] { database_->CreateTable("Fresh", AccountsDefinition(), false); }),
              0);
  }
  EXPECT_FALSE(OnDisk("Fresh.dat"));
  EXPECT_FALSE(OnDisk("Fresh.idx"));
  EXPECT_EQ(database_->OpenTableCount(), 0);
}

TEST_F(DataDirectoryTest, ANewTableStoresItsDefinition) {
  TTableDefinition definition = AccountsDefinition(true);
  definition.LastAutoInc = -1;
  definition.UserMajorVersion = 3;
  TDataTable* table = database_->CreateTable("Fresh", definition, false);
  EXPECT_EQ(table->OpenCount(), 1);
  EXPECT_TRUE(table->IsExclusive());
  database_->CloseTable(table, {});
  table = database_->OpenTable("Fresh", {});
  EXPECT_EQ(table->GetLastAutoInc(), 0) << "-1 is stored as 0";
  EXPECT_EQ(table->GetDataFile()->GetUserMajorVersion(), 3);
  EXPECT_EQ(table->GetDataFile()->GetDescription(), "Accounts of the tests");
  EXPECT_EQ(table->GetFieldCount(), 3);
  EXPECT_TRUE(table->HasBlobFields());
  EXPECT_TRUE(table->GetIndexFile()->IsDefaultPrimaryIndex());
  EXPECT_EQ(table->GetIndexDef(kTextIndexSlot).Name(), kTextIndexName);
  EXPECT_GT(table->GetLockSlotNumber(), 0) << "a shared writable table has a lock slot";
  table->VerifyStructure();
}

TEST_F(DataDirectoryTest, AMissingIndexFileIsMadeAnewAndFlagged) {
  std::filesystem::remove(dir_.file("Accounts.idx"));
  TDataTable* table = database_->OpenTable("Accounts", {});
  EXPECT_TRUE(table->IndexRecreated());
  EXPECT_TRUE(OnDisk("Accounts.idx"));
  database_->CloseTable(table, {});
  table = database_->OpenTable("Accounts", {});
  EXPECT_FALSE(table->IndexRecreated());
}

TEST_F(DataDirectoryTest, AReadOnlyDirectoryOpensListsAndReadsButRefusesChanges) {
  WriteRecords(*database_->OpenTable("Accounts", {}), NumberedRecords(1, 2, "r"));
  session_.CloseDataDirectory(database_, false);
  std::filesystem::remove(dir_.file("store.lck"));
  ASSERT_EQ(chmod(dir_.path().c_str(), 0555), 0);
  TDataDirectory* database = session_.OpenDataDirectory("Db", dir_.dir());
  EXPECT_TRUE(database->ReadOnly());
  EXPECT_EQ(TableNames(*database), (std::vector<std::string>{"Accounts"}));
  TDataTable* table = database->OpenTable("Accounts", {});
  EXPECT_TRUE(table->ReadOnly());
  EXPECT_EQ(table->GetLockSlotNumber(), 0) << "a read-only table takes no lock slot";
  EXPECT_EQ(ReadRecords(*table), NumberedRecords(1, 2, "r"));
  database->CloseTable(table, {});
  const std::vector<std::pair<const char*, std::function<void()>>> refused = {
      {"create", [&] { database->CreateTable("New", AccountsDefinition(), false); }},
      {"rename", [&] { database->RenameTable("Accounts", *database, false, "Other"); }},
      {"delete", [&] { database->DeleteTable("Accounts"); }},
  };
  for (const auto& [what, step] : refused) {
    EXPECT_EQ(ErrorCodeOf(step), STORE_OSEACCES) << what;
  }
  database->StartTransaction(nullptr);
  EXPECT_FALSE(database->InTransaction()) << "a read-only database runs no transaction";
  session_.CloseDataDirectory(database, false);
  chmod(dir_.path().c_str(), 0755);
}

TEST_F(DataDirectoryTest, TemporaryTableNamesStartWithTheThreadId) {
  EXPECT_EQ(database_->MakeTempTableName(123456789), "123450.dat");
  EXPECT_EQ(database_->MakeTempTableName(-123456789), "123450.dat");
  CreateTestTable(*database_, "123450", AccountsDefinition());
  EXPECT_EQ(database_->MakeTempTableName(123456789), "123451.dat");
  EXPECT_EQ(database_->MakeTempTableName(42), "420.dat");
}

TEST_F(DataDirectoryTest, AnEmptyDirectoryListsNoTables) {
  std::filesystem::create_directory(dir_.file("empty"));
  TDataDirectory* empty = session_.OpenDataDirectory("Empty", dir_.file("empty"));
  EXPECT_TRUE(TableNames(*empty).empty());
  EXPECT_EQ(TableNames(*database_), (std::vector<std::string>{"Accounts"}));
}

TEST_F(DataDirectoryTest, TheMemoryDatabaseKeepsEveryFileInMemory) {
  TDataDirectory* memory = session_.OpenDataDirectory("Memory", "");
  CreateTestTable(*memory, "Scratch", AccountsDefinition(true));
  TDataTable* table = memory->OpenTable("Scratch", {});
  WriteRecords(*table, NumberedRecords(1, 2, "m"));
  memory->CloseTable(table, {});
  for (const char* file : {"Scratch.dat", "Scratch.idx", "Scratch.blb", "store.lck"}) {
    EXPECT_TRUE(DataEngine()->FileExists(file, true)) << file;
    EXPECT_FALSE(OsFileExists(file)) << file;
  }
  EXPECT_EQ(TableNames(*memory), (std::vector<std::string>{"Scratch"}));
  // The files outlive the table's close and the database's.
  session_.CloseDataDirectory(memory, false);
  memory = session_.OpenDataDirectory("memory", "");
  EXPECT_EQ(ReadRecords(*memory->OpenTable("scratch", {})), NumberedRecords(1, 2, "m"));
}

TEST_F(DataDirectoryTest, AnEncryptedTableOpensWithTheSecondOfTwoPasswords) {
  CreateTestTable(*database_, "Vault", AccountsDefinition(false, "second"));
  TDataTable* table = database_->OpenTable("Vault", {});
  WriteRecords(*table, NumberedRecords(1, 2, "v"));
  database_->CloseTable(table, {});
  session_.RemoveAllPasswords();
  session_.AddPassword("first");
  session_.AddPassword("second");
  table = database_->OpenTable("Vault", {});
  EXPECT_EQ(table->GetTablePassword(), "second");
  EXPECT_EQ(ReadRecords(*table), NumberedRecords(1, 2, "v"));
  database_->CloseTable(table, {});
}

TEST_F(DataDirectoryTest, WithoutAPasswordTheHookIsAskedAndRefusalGives10498) {
  CreateTestTable(*database_, "Vault", AccountsDefinition(false, "secret"));
  session_.RemoveAllPasswords();
  int asked = 0;
  session_.SetPasswordHandler(nullptr, [&](TObject*, TDataSession&) {
    ++asked;
    return false;
  });
  EXPECT_EQ(ErrorCodeOf([&] { database_->OpenTable("Vault", {}); }), STORE_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(database_->OpenTableCount(), 0);
  // A hook that supplies the password lets the open go on.
  session_.SetPasswordHandler(nullptr, [&](TObject*, TDataSession& Session) {
    ++asked;
    Session.AddPassword("secret");
    return true;
  });
  EXPECT_NE(database_->OpenTable("Vault", {}), nullptr);
  EXPECT_EQ(asked, 2);
}

TEST_F(DataDirectoryTest, ARemovedAndReAddedPasswordKeepsATableWorking) {
  CreateTestTable(*database_, "Vault", AccountsDefinition(false, "secret"));
  TDataTable* table = database_->OpenTable("Vault", {});
  session_.RemovePassword("secret");
  WriteRecords(*table, NumberedRecords(1, 1, "a"));
  session_.AddPassword("secret");
  WriteRecords(*table, NumberedRecords(2, 1, "b"));
  database_->CloseTable(table, {});
  table = database_->OpenTable("Vault", {});
  EXPECT_EQ(ReadRecords(*table), (std::vector<TestRecord>{{1, "a1"}, {2, "b2"}}));
}

TEST_F(DataDirectoryTest, ATableSeesWhatAnotherUserChangedOnceItLocks) {
  TDataTable* mine = database_->OpenTable("Accounts", {});
  WriteRecords(*mine, NumberedRecords(1, 2, "mine"));
  EXPECT_EQ(ReadRecords(*mine).size(), 2u) << "now cached";
  TDataSession& other = engine_.NewSession();
  TDataTable* theirs = other.OpenDataDirectory("Db", dir_.dir())->OpenTable("Accounts", {});
  WriteRecords(*theirs, NumberedRecords(3, 3, "theirs"));
  EXPECT_TRUE(mine->ReadLock()) << "the headers on disk moved on";
  mine->ReadUnlock();
  EXPECT_EQ(mine->GetRecordCount(), 5);
  EXPECT_EQ(ReadRecords(*mine).size(), 5u);
  EXPECT_FALSE(mine->ReadLock()) << "nothing changed since";
  mine->ReadUnlock();
}

TEST_F(DataDirectoryTest, AnIndexFileGoesToABackupAndComesBack) {
  std::filesystem::create_directory(dir_.file("work"));
  TDataDirectory* work = session_.OpenDataDirectory("Work", dir_.file("work"));
  TDataTable* table = database_->OpenTable("Accounts", {.Exclusive = true});
  table->BackupIndexFile(*work);
  EXPECT_TRUE(std::filesystem::exists(dir_.file("work/Accounts.ibk")));
  const std::string saved = ::testing_support::ReadFileBytes(dir_.file("work/Accounts.ibk"));
  table->EmptyIndexFile();
  table->FlushBuffers({.ForceIndexHeader = true});
  EXPECT_NE(::testing_support::ReadFileBytes(dir_.file("Accounts.idx")), saved);
  // Put back, the backup kept and moved beside the table.
  table->RestoreIndexFile(*work, false, false);
  EXPECT_EQ(::testing_support::ReadFileBytes(dir_.file("Accounts.idx")), saved);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("work/Accounts.ibk")));
  EXPECT_TRUE(OnDisk("Accounts.ibk"));
  // Kept as it is, the backup deleted.
  table->RestoreIndexFile(*database_, true, true);
  EXPECT_FALSE(OnDisk("Accounts.ibk"));
  WriteRecords(*table, NumberedRecords(1, 3, "x"));
  table->EmptyTable();
  table->FlushBuffers({});
  EXPECT_EQ(table->GetRecordCount(), 0);
  EXPECT_TRUE(ReadRecords(*table).empty());
  table->VerifyStructure();
}

TEST_F(DataDirectoryTest, VerifyingFilesFindsAndMendsADamagedTable) {
  TDataTable* table = database_->OpenTable("Accounts", {.Exclusive = true});
  WriteRecords(*table, NumberedRecords(1, 3, "v"));
  testing_support::FakeCursor cursor;
  EXPECT_TRUE(table->VerifyFiles(&cursor, true));
  database_->CloseTable(table, {});
  {
    // A record cut short at the end of the data file.
    std::ofstream tail(dir_.file("Accounts.dat"), std::ios::binary | std::ios::app);
    tail << "partial";
  }
  table = database_->OpenTable("Accounts", {.Exclusive = true});
  EXPECT_FALSE(table->VerifyFiles(&cursor, true));
  EXPECT_FALSE(cursor.Log.empty());
  table->VerifyFiles(&cursor, false);
  table->FlushBuffers({.ForceDataHeader = true});
  cursor.Log.clear();
  EXPECT_TRUE(table->VerifyFiles(&cursor, true)) << (cursor.Log.empty() ? "" : cursor.Log[0]);
  EXPECT_EQ(ReadRecords(*table), NumberedRecords(1, 3, "v"));
}

TEST_F(DataDirectoryTest, FreeingADatabaseRollsItsTransactionBack) {
  TDataTable* table = database_->OpenTable("Accounts", {});
  WriteRecords(*table, NumberedRecords(1, 1, "kept"));
  database_->StartTransaction(nullptr);
  WriteRecords(*table, NumberedRecords(2, 1, "dropped"));
  session_.CloseDataDirectory(database_, false);
  database_ = session_.OpenDataDirectory("Db", dir_.dir());
  EXPECT_EQ(ReadRecords(*database_->OpenTable("Accounts", {})), NumberedRecords(1, 1, "kept"));
}

// A swap whose old files cannot be deleted once the new ones are in place leaves no ".tmp"
// behind for good: the journal deletes them when the database closes, or the next opener does.
TEST_F(DataDirectoryTest, ASwapLeavesNoSetAsideFileBehind) {
  CreateTestTable(*database_, "Built", AccountsDefinition());
  WriteRecords(*database_->OpenTable("Built", {}), NumberedRecords(1, 2, "new"));
  database_->CloseTable(database_->OpenTable("Built", {.NoCount = true}), {});
  database_->FreeClosedTables();
  const auto setAside = [&] {
    int32_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.dir())) {
      if (entry.path().extension() == ".tmp") ++count;
    }
    return count;
  };
  {
    TScopedFaultPlan plan(TOsFaultPlan{0, false, EIO, osfoDelete});
    database_->ReplaceTable("Built", "Accounts", false);
  }
  EXPECT_GT(setAside(), 0) << "the deletes failed";
  EXPECT_EQ(ReadRecords(*database_->OpenTable("Accounts", {})), NumberedRecords(1, 2, "new"));
  session_.CloseDataDirectory(database_, false);
  database_ = nullptr;
  EXPECT_EQ(setAside(), 0);
}

// What a change of a table's files and a writer of another process that opened the table while
// the change was under way met: the change's error code (empty when it went through), the
// writer's answer to its open ("opened", else the code it was refused with), and to its write
// (empty when it did not open).
struct TLateWriterMeeting {
  std::string Failure;
  std::string Opened;
  std::string Written;
};

// Runs Change on a thread of its own, paused at its call of Operations after the first Skipped
// ones, and lets Writer (a "table-late-writer" helper that said it is ready) open the table just
// then, and write to it when it opened; waits for both.
TLateWriterMeeting MeetLateWriter(testing_support::THelperProcess& Writer, int64_t Skipped,
                                  uint32_t Operations,
                                  const std::function<void()>& Change) {
  TLateWriterMeeting met;
  // Set before the change starts: the count of paused calls starts from 0.
  std::optional<TScopedFaultPlan> plan(TOsFaultPlan{.FailAfter = Skipped,
                                       .Operations = Operations,
                                       .Action = TOsFaultAction::Pause,
                                       .PauseMilliseconds = 1500});
  std::thread change([&] {
    try {
      Change();
    } catch (const EStoreEngineError& e) {
      met.Failure = std::to_string(e.ErrorCode());
    }
  });
  while (OsFaultFailureCount() == 0) std::this_thread::yield();
  Writer.Release();
  met.Opened = Writer.ReadLine();
  change.join();
  plan.reset();
  if (met.Opened == "opened") {
    Writer.Release();
    met.Written = Writer.ReadLine();
  }
  Writer.Wait();
  return met;
}

// Another process that opens a table while this one deletes or renames it either keeps the
// table from going (the deletion or rename is refused, whole) and writes to it under its name,
// or is refused the table: its writes never go to files that are gone or named otherwise. The
// change is stretched between its check that nobody holds the data file and its removal or
// rename, and the other process opens the table just then.
TEST_F(DataDirectoryTest, ATableOpenedWhileItIsDroppedOrRenamedKeepsItsWrites) {
  const struct {
    const char* What;
    TOsFileOperation Operation;
    const char* Table;
    const char* NewName;  // none for a drop
  } cases[] = {{"drop", osfoDelete, "Dropped", nullptr},
               {"rename", osfoRename, "Renamed", "Moved"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const std::vector<TestRecord> early = NumberedRecords(1, 2, "v");
    CreateTestTable(*database_, c.Table, AccountsDefinition());
    WriteRecords(*database_->OpenTable(c.Table, {}), early);
    database_->CloseTable(database_->OpenTable(c.Table, {.NoCount = true}), {});
    database_->FreeClosedTables();

    testing_support::THelperProcess other({"table-late-writer", dir_.dir(), c.Table});
    ASSERT_EQ(other.ReadLine(), "ready");
    const auto [failure, opened, written] = MeetLateWriter(other, 0, c.Operation, [&] {
      if (c.NewName == nullptr) {
        database_->DeleteTable(c.Table);
      } else {
        database_->RenameTable(c.Table, *database_, false, c.NewName);
      }
    });
    database_->FreeClosedTables();
    const auto recordsOf = [&](const std::string& Name) {
      TDataTable* table = database_->OpenTable(Name, {});
      const std::vector<TestRecord> records = ReadRecords(*table);
      database_->CloseTable(table, {});
      return records;
    };
    if (opened == "opened") {
      EXPECT_NE(failure, "") << "the other process holds the table";
      EXPECT_EQ(written, "written");
      std::vector<TestRecord> all = early;
      all.push_back({99, "late"});
      EXPECT_EQ(recordsOf(c.Table), all) << "its writes are found under the name";
    } else {
      EXPECT_EQ(opened, "11013") << "refused as a table in use";
      EXPECT_EQ(failure, "");
      for (const char* extension : {".dat", ".idx"}) {
        EXPECT_FALSE(OnDisk(c.Table + std::string(extension)));
      }
      if (c.NewName != nullptr) EXPECT_EQ(recordsOf(c.NewName), early);
    }
    database_->FreeClosedTables();
  }
}

// Another process that opens a table while a rename or a swap moves its files, one by one, finds
// the whole table or none, and so does everyone after: it never opens a data file whose index
// file has not arrived yet or has left (and puts an empty one in the way of the file's return).
// The change is stretched just before one of its renames, and the other process opens the table
// under the old or the new name just then; it keeps the table open, so that the change is
// refused (11013) or done, but whole.
TEST_F(DataDirectoryTest, ATableOpenedWhileItsFilesMoveIsFoundWholeOrNotAtAll) {
  const std::vector<TestRecord> records = NumberedRecords(1, 3, "s");
  const std::vector<TestRecord> none;
  const auto rename = [&] { database_->RenameTable("Source", *database_, false, "Target"); };
  const auto swap = [&] { database_->ReplaceTable("Source", "Target", false); };
  const struct {
    const char* What;
    int64_t Pause;  // the renames before the pause
    const char* Opened;
    std::function<void()> Change;
    bool Swap;
    // The records of the table opened, before and after the change.
    const std::vector<TestRecord>& Before;
    const std::vector<TestRecord>& After;
  } cases[] = {
      {"rename, the new name", 1, "Target", rename, false, none, records},
      {"rename, the old name", 1, "Source", rename, false, records, none},
      {"swap, one new file placed", 3, "Target", swap, true, none, records},
  };
  const auto whole = [&](const std::string& Name) {
    return OnDisk(Name + ".dat") && OnDisk(Name + ".idx");
  };
  const auto gone = [&](const std::string& Name) {
    return !OnDisk(Name + ".dat") && !OnDisk(Name + ".idx");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    for (const char* name : {"Source", "Target"}) {
      if (database_->TableExists(name, false)) database_->DeleteTable(name);
    }
    CreateTestTable(*database_, "Source", AccountsDefinition());
    WriteRecords(*database_->OpenTable("Source", {}), records);
    database_->CloseTable(database_->OpenTable("Source", {.NoCount = true}), {});
    database_->FreeClosedTables();
    // A swap replaces a table of the name.
    if (c.Swap) {
      CreateTestTable(*database_, "Target", AccountsDefinition());
      database_->FreeClosedTables();
    }

    testing_support::THelperProcess other({"table-late-writer", dir_.dir(), c.Opened, "5000"});
    ASSERT_EQ(other.ReadLine(), "ready");
    const auto [failure, opened, written] = MeetLateWriter(other, c.Pause, osfoRename, c.Change);
    database_->FreeClosedTables();
    EXPECT_TRUE(failure.empty() || failure == "11013") << failure;
    for (const char* name : {"Source", "Target"}) {
      EXPECT_TRUE(whole(name) || gone(name)) << name << " is whole or gone";
    }
    if (opened != "opened") {
      EXPECT_TRUE(opened == "11010" || opened == "11013") << "no table, or one in use: " << opened;
      continue;
    }
    EXPECT_EQ(written, "written");
    TDataTable* table = database_->OpenTable(c.Opened, {});
    std::vector<TestRecord> all = failure.empty() ? c.After : c.Before;
    all.push_back({99, "late"});
    EXPECT_EQ(ReadRecords(*table), all) << "the other process wrote to the whole table";
    EXPECT_EQ(table->GetRecordCount(), static_cast<int32_t>(all.size()));
    EXPECT_FALSE(table->IndexRecreated());
    database_->CloseTable(table, {});
    database_->FreeClosedTables();
  }
}

// Only a holder of an encrypted table's password deletes or renames it, also when another
// process deletes the table and makes it anew, encrypted, between the check of the password and
// the change: the table the change meets is the one checked. The change is stretched as it takes
// the table's lock, and the other process makes the table anew just then.
TEST_F(DataDirectoryTest, ATableMadeAnewWithAPasswordIsNotDroppedOrRenamedWithoutIt) {
  const struct {
    const char* What;
    std::function<void(TDataCursor&)> Change;
  } cases[] = {{"drop", [](TDataCursor& Cursor) { Cursor.DeleteTable(); }},
               {"rename", [](TDataCursor& Cursor) { Cursor.RenameTable("Moved"); }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    CreateTestTable(*database_, "Plain", AccountsDefinition());
    database_->FreeClosedTables();
    testing_support::THelperProcess other({"table-remake", dir_.dir(), "Plain", "secret"});
    ASSERT_EQ(other.ReadLine(), "ready");
    std::string failure;
    // Set before the change starts: the count of paused calls starts from 0.
    std::optional<TScopedFaultPlan> plan(TOsFaultPlan{.FailAfter = 0,
                                         .Operations = osfoLock,
                                         .Action = TOsFaultAction::Pause,
                                         .PauseMilliseconds = 1500});
    std::thread change([&] {
      TDataCursor cursor(*database_);
      cursor.SetTableName("Plain");
      try {
        c.Change(cursor);
      } catch (const EStoreEngineError& e) {
        failure = std::to_string(e.ErrorCode());
      }
    });
    while (OsFaultFailureCount() == 0) std::this_thread::yield();
    other.Release();
    EXPECT_EQ(other.ReadLine(), "remade");
    other.Wait();
    change.join();
    plan.reset();
    EXPECT_EQ(failure, std::to_string(STORE_NOTSUFFTABLERIGHTS));
    EXPECT_TRUE(OnDisk("Plain.dat")) << "the encrypted table stays";
    EXPECT_FALSE(OnDisk("Moved.dat"));
    database_->FreeClosedTables();
    database_->DeleteTable("Plain");
  }
}

}  // namespace
}  // namespace tablestore

