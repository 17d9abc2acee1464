// The lock file: its table list and slots, the table and database locks with their retries, a
// damaged or read-only lock file, locks given back after the system refused a call, and locking
// between two processes.
#include "tablestore/storage/table_locks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/testing/file_bytes.h"
#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/storage/data_file.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/lock_file_format.h"
#include "tablestore/storage/tests/lock_file_probe.h"
#include "tablestore/storage/tests/storage_test_support.h"
#include "tablestore/storage/tests/table_files_test_support.h"
#include "tablestore/testing/helper_command.h"
#include "tablestore/testing/helper_process.h"

namespace tablestore {
namespace {

using testing_support::CaughtEngineError;
using testing_support::kHelperGranted;
using testing_support::kHelperRefused;
using testing_support::LockRegionsFree;
using testing_support::RunHelper;
using testing_support::ScopedEngine;
using testing_support::TestDirectory;
using testing_support::THelperProcess;

std::vector<std::string> SlotNames(const TDataDirectoryLocks& Locks) {
  std::vector<std::string> names;
  for (int32_t n = 1; n <= Locks.SlotCount(); ++n) names.push_back(Locks.Slot(n).TableName());
  return names;
}

// The lock file's bytes for a counter and a list of names.
std::string LockFileBytes(int32_t Counter, const std::vector<std::string>& Names) {
  const std::vector<uint8_t> list = EncodeTableList(Names);
  std::string bytes(4, '\0');
  WriteLE<int32_t>(bytes.data(), Counter);
  bytes.append(list.begin(), list.end());
  return bytes;
}

// File systems with and without the abilities the lock file is made with: NFS, 9p and some
// user-space file systems have no rename that refuses to replace, and some of those no second
// names for a file either.
const struct {
  const char* What;
  uint32_t Missing;
} kFileSystems[] = {{"rename without replacing", 0},
                    {"second names only", osfsRenameNoReplace},
                    {"neither", osfsRenameNoReplace | osfsHardLinks}};

class TableLocksTest : public ::testing::Test {
 protected:
  TableLocksTest() {
    // Few, short retries: a refused lock is reported at once.
    TEngineSettings& settings = DataEngine()->Settings;
    settings.TableReadLockRetryCount = 2;
    settings.TableWriteLockRetryCount = 2;
    settings.TableTransLockRetryCount = 2;
    settings.TableReadLockWaitTime = 1;
    settings.TableWriteLockWaitTime = 1;
    settings.TableTransLockWaitTime = 1;
  }
  ~TableLocksTest() override {
    TEngineSettings& settings = DataEngine()->Settings;
    settings = TEngineSettings();
    chmod(dir_.path().c_str(), 0755);
  }

  std::unique_ptr<TDataDirectoryLocks> OpenLocks(TestDirectory& Database) {
    auto locks = std::make_unique<TDataDirectoryLocks>(Database);
    locks->Open();
    return locks;
  }

  std::string LockPath() const { return dir_.file("store.lck"); }
  // The names of the folder's files that begin as the names creators make the lock file under.
  std::vector<std::string> CreatorsFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("store.lck-")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string LockBytes() const { return ::testing_support::ReadFileBytes(LockPath()); }

  ScopedEngine engine_;
  ::testing_support::TempDir dir_;
  TestDirectory database_{dir_.dir(), {"Accounts", "Banks", "Payees"}};
};

TEST_F(TableLocksTest, MissingLockFileIsCreatedWithTheTablesInOrder) {
  auto locks = OpenLocks(database_);
  EXPECT_FALSE(locks->LockingDisabled());
  EXPECT_EQ(SlotNames(*locks), (std::vector<std::string>{"Accounts", "Banks", "Payees"}));
  EXPECT_EQ(LockBytes(), LockFileBytes(1, {"Accounts", "Banks", "Payees"}));

  TDataTableLocks& banks = locks->GetTableLocks("BANKS");
  EXPECT_EQ(banks.SlotNumber(), 2) << "names compare ignoring case";
  TDataTableLocks& rates = locks->GetTableLocks("Rates");
  EXPECT_EQ(rates.SlotNumber(), 4);
  EXPECT_EQ(LockBytes(), LockFileBytes(2, {"Accounts", "Banks", "Payees", "Rates"}));
  EXPECT_EQ(&locks->GetTableLocks("rates"), &rates) << "one slot object per table";
}

TEST_F(TableLocksTest, SlotsNeedAnOpenLockFile) {
  TDataDirectoryLocks locks(database_);
  EXPECT_EQ(CaughtEngineError([&] { locks.GetTableLocks("Accounts"); }).ErrorCode(),
            STORE_LOCKWRITELOCK);
  locks.Open();
  locks.Open();
  EXPECT_EQ(locks.GetTableLocks("Accounts").SlotNumber(), 1);
}

TEST_F(TableLocksTest, ListOnlyGrowsAndOthersSeeItsChanges) {
  auto first = OpenLocks(database_);
  TestDirectory later(dir_.dir(), {"Zebra"});
  auto second = OpenLocks(later);
  EXPECT_EQ(SlotNames(*second), SlotNames(*first)) << "an existing list is read, not rebuilt";
  first->GetTableLocks("Rates");
  EXPECT_EQ(second->GetTableLocks("Rates").SlotNumber(), 4);
  EXPECT_EQ(second->GetTableLocks("Zebra").SlotNumber(), 5);
  EXPECT_EQ(first->GetTableLocks("Zebra").SlotNumber(), 5);
  EXPECT_EQ(first->ChangeCounter(), 3);
}

TEST_F(TableLocksTest, ChangeCounterWrapsToOne) {
  ::testing_support::WriteFileBytes(LockPath(), LockFileBytes(2147483647, {"Accounts"}));
  auto first = OpenLocks(database_);
  auto second = OpenLocks(database_);
  EXPECT_EQ(first->GetTableLocks("Banks").SlotNumber(), 2);
  EXPECT_EQ(first->ChangeCounter(), 1);
  EXPECT_EQ(LockBytes(), LockFileBytes(1, {"Accounts", "Banks"}));
  EXPECT_EQ(second->GetTableLocks("Banks").SlotNumber(), 2) << "the wrapped counter is a change";
}

TEST_F(TableLocksTest, NamesAreKeptToTheirFirst255Characters) {
  auto locks = OpenLocks(database_);
  const std::string name(300, 'N');
  TDataTableLocks& slot = locks->GetTableLocks(name);
  EXPECT_EQ(slot.TableName(), name.substr(0, 255));
  EXPECT_EQ(&locks->GetTableLocks(name), &slot) << "the same table finds its slot again";
  EXPECT_EQ(locks->SlotCount(), 4);
  EXPECT_EQ(LockBytes(), LockFileBytes(2, {"Accounts", "Banks", "Payees", name.substr(0, 255)}));
}

TEST_F(TableLocksTest, FourThousandNinetySixTablesFitAndNoMore) {
  std::vector<std::string> names;
  for (int i = 1; i < kMaxLockFileSlots; ++i) names.push_back("T" + std::to_string(i));
  ::testing_support::WriteFileBytes(LockPath(), LockFileBytes(7, names));
  auto locks = OpenLocks(database_);
  EXPECT_EQ(locks->SlotCount(), 4095);
  EXPECT_EQ(locks->GetTableLocks("Last").SlotNumber(), 4096);
  const EStoreEngineError e = CaughtEngineError([&] { locks->GetTableLocks("OneMore"); });
  EXPECT_EQ(e.ErrorCode(), STORE_DATABASEFULL);
  EXPECT_EQ(e.DatabaseName(), dir_.path().string());
  EXPECT_EQ(locks->SlotCount(), 4096);
  EXPECT_EQ(ReadLE<int32_t>(LockBytes().data()), 8) << "the refused name was not written";
}

TEST_F(TableLocksTest, ReadersShareATableAndWritersExcludeThem) {
  auto first = OpenLocks(database_);
  auto second = OpenLocks(database_);
  auto third = OpenLocks(database_);
  TDataTableLocks& reader1 = first->GetTableLocks("Accounts");
  TDataTableLocks& reader2 = second->GetTableLocks("Accounts");
  TDataTableLocks& writer = third->GetTableLocks("Accounts");
  EXPECT_TRUE(reader1.ReadLock());
  EXPECT_FALSE(reader1.ReadLock()) << "this slot holds the table already";
  EXPECT_TRUE(reader2.ReadLock());
  const EStoreEngineError e = CaughtEngineError([&] { writer.WriteLock(true); });
  EXPECT_EQ(e.ErrorCode(), STORE_WRITELOCK);
  EXPECT_EQ(e.TableName(), "Accounts");
  EXPECT_EQ(writer.Held(), 0) << "the transaction byte it took was given back";
  EXPECT_TRUE(writer.TransLock()) << "so another can take it";
  writer.TransUnlock();
  reader1.ReadUnlock();
  reader2.ReadUnlock();
  EXPECT_TRUE(writer.WriteLock(true)) << "this call took the transaction byte";
  EXPECT_EQ(writer.Held(), kHeldWrite | kHeldTransaction);
  EXPECT_EQ(CaughtEngineError([&] { reader1.ReadLock(); }).ErrorCode(), STORE_READLOCK);
  EXPECT_FALSE(writer.WriteLock(true)) << "already write-locked";
  EXPECT_FALSE(writer.TransLock());
  TDataTableLocks& banks = second->GetTableLocks("Banks");
  EXPECT_TRUE(banks.ReadLock()) << "other tables are not concerned";
  writer.WriteUnlock(true);
  EXPECT_EQ(writer.Held(), 0);
  EXPECT_TRUE(reader1.ReadLock());
}

TEST_F(TableLocksTest, WriteLockInsideATransactionKeepsTheTransactionByte) {
  auto locks = OpenLocks(database_);
  TDataTableLocks& table = locks->GetTableLocks("Payees");
  EXPECT_TRUE(table.TransLock());
  EXPECT_FALSE(table.WriteLock(true)) << "the transaction byte was held before";
  table.WriteUnlock(false);
  EXPECT_EQ(table.Held(), kHeldTransaction);

  auto other = OpenLocks(database_);
  TDataTableLocks& competitor = other->GetTableLocks("Payees");
  EXPECT_TRUE(competitor.ReadLock());
  EXPECT_EQ(CaughtEngineError([&] { table.WriteLock(true); }).ErrorCode(), STORE_WRITELOCK);
  EXPECT_EQ(table.Held(), kHeldTransaction) << "a failed write lock keeps what was held";
  EXPECT_EQ(CaughtEngineError([&] { competitor.TransLock(); }).ErrorCode(), STORE_TRANSLOCK);
  table.TransUnlock();
  EXPECT_TRUE(competitor.TransLock());
}

TEST_F(TableLocksTest, DatabaseLocksCoverEveryTable) {
  auto locks = OpenLocks(database_);
  locks->GetTableLocks("Rates");
  locks->TransLockAll();
  for (int32_t n = 1; n <= locks->SlotCount(); ++n) {
    EXPECT_EQ(locks->Slot(n).Held(), kHeldTransaction) << n;
  }
  auto other = OpenLocks(database_);
  EXPECT_EQ(CaughtEngineError([&] { other->GetTableLocks("Banks").TransLock(); }).ErrorCode(),
            STORE_TRANSLOCK);
  EXPECT_EQ(CaughtEngineError([&] { other->TransLockAll(); }).ErrorCode(), STORE_TRANSLOCK);
  locks->TransUnlockAll();
  EXPECT_EQ(locks->Slot(1).Held(), 0);

  TDataTableLocks& reader = other->GetTableLocks("Banks");
  EXPECT_TRUE(reader.ReadLock());
  const EStoreEngineError e = CaughtEngineError([&] { locks->WriteLockAll(); });
  EXPECT_EQ(e.ErrorCode(), STORE_TRANSLOCK);
  EXPECT_EQ(e.DatabaseName(), dir_.path().string());
  reader.ReadUnlock();
  locks->WriteLockAll();
  EXPECT_EQ(locks->Slot(3).Held(), kHeldWrite);
  EXPECT_EQ(CaughtEngineError([&] { reader.ReadLock(); }).ErrorCode(), STORE_READLOCK);
  locks->WriteUnlockAll();
  EXPECT_TRUE(reader.ReadLock());
  reader.ReadUnlock();

  // The end of a commit gives both back at once: every table is free to read and to start a
  // transaction, and the flags are clear.
  locks->TransLockAll();
  locks->WriteLockAll();
  locks->WriteAndTransUnlockAll();
  for (int32_t n = 1; n <= locks->SlotCount(); ++n) EXPECT_EQ(locks->Slot(n).Held(), 0) << n;
  EXPECT_TRUE(reader.ReadLock());
  EXPECT_TRUE(reader.TransLock());
  reader.TransUnlock();
  reader.ReadUnlock();
  other->TransLockAll();
  other->WriteLockAll();
  other->WriteAndTransUnlockAll();
}

// A writer outside a transaction gives back its region and its transaction byte, together when
// nothing of the process lies between them (a read lock of a table whose region does is kept);
// another process sees what the system holds.
TEST_F(TableLocksTest, AWriterOutsideATransactionGivesBackBothItsLocksAndNothingBetween) {
  auto locks = OpenLocks(database_);
  TDataTableLocks& payees = locks->GetTableLocks("Payees");
  TDataTableLocks& accounts = locks->GetTableLocks("Accounts");
  ASSERT_LT(accounts.SlotNumber(), payees.SlotNumber()) << "its region lies between";
  const auto otherProcess = [this](const char* Table, const char* Lock) {
    return RunHelper({"table-lock", dir_.dir(), Table, Lock, "0"});
  };
  for (const bool readerBetween : {false, true}) {
    SCOPED_TRACE(readerBetween ? "a read lock between" : "nothing between");
    if (readerBetween) ASSERT_TRUE(accounts.ReadLock());
    ASSERT_TRUE(payees.WriteLock(true));
    EXPECT_EQ(payees.Held(), kHeldWrite | kHeldTransaction);
    EXPECT_EQ(otherProcess("Payees", "trans"), kHelperRefused);
    payees.WriteUnlock(true);
    EXPECT_EQ(payees.Held(), 0);
    EXPECT_EQ(otherProcess("Payees", "write"), kHelperGranted) << "both free";
    if (readerBetween) {
      EXPECT_EQ(otherProcess("Accounts", "write"), kHelperRefused) << "the read lock stays";
      accounts.ReadUnlock();
      EXPECT_EQ(otherProcess("Accounts", "write"), kHelperGranted);
    }
  }
}

TEST_F(TableLocksTest, ALockFileObjectGivesBackItsLocksWhenItGoes) {
  auto other = OpenLocks(database_);
  auto locks = OpenLocks(database_);
  EXPECT_TRUE(locks->GetTableLocks("Accounts").ReadLock());
  EXPECT_TRUE(locks->GetTableLocks("Banks").WriteLock(true));
  EXPECT_TRUE(locks->GetTableLocks("Payees").TransLock());
  EXPECT_EQ(
      CaughtEngineError([&] { other->GetTableLocks("Accounts").WriteLock(true); }).ErrorCode(),
      STORE_WRITELOCK);
  locks.reset();
  for (const char* table : {"Accounts", "Banks", "Payees"}) {
    EXPECT_TRUE(other->GetTableLocks(table).WriteLock(true)) << table;
    other->GetTableLocks(table).WriteUnlock(true);
  }

  locks = OpenLocks(database_);
  locks->WriteLockAll();
  locks->TransLockAll();
  locks.reset();
  EXPECT_TRUE(other->GetTableLocks("Banks").ReadLock());
  EXPECT_TRUE(other->GetTableLocks("Payees").TransLock());
  other->GetTableLocks("Banks").ReadUnlock();
  other->GetTableLocks("Payees").TransUnlock();

  // What another object holds stays held when one goes.
  other->WriteLockAll();
  OpenLocks(database_).reset();
  auto third = OpenLocks(database_);
  EXPECT_EQ(CaughtEngineError([&] { third->GetTableLocks("Banks").ReadLock(); }).ErrorCode(),
            STORE_READLOCK);
  other->WriteUnlockAll();
}

TEST_F(TableLocksTest, RetriesTryTheCountPlusOneTimes) {
  int tries = 0;
  EXPECT_FALSE(TDataDirectoryLocks::TryWithRetries(3, 0, [&] { return ++tries < 0; }));
  EXPECT_EQ(tries, 4);
  tries = 0;
  EXPECT_TRUE(TDataDirectoryLocks::TryWithRetries(3, 0, [&] { return ++tries == 2; }));
  EXPECT_EQ(tries, 2);
  for (int i = 0; i < 1000; ++i) {
    const uint16_t slot = TDataDirectoryLocks::DrawReadSlot();
    ASSERT_GE(slot, 1);
    ASSERT_LE(slot, 65534);
  }
}

TEST_F(TableLocksTest, ReadOnlyLockFileOrDirectoryMakesTheDatabaseReadOnly) {
  OpenLocks(database_);
  ASSERT_EQ(chmod(LockPath().c_str(), 0444), 0);
  const std::string before = LockBytes();
  auto locks = OpenLocks(database_);
  EXPECT_TRUE(locks->LockingDisabled());
  TDataTableLocks& table = locks->GetTableLocks("NewTable");
  EXPECT_TRUE(table.ReadLock());
  EXPECT_FALSE(table.WriteLock(true));
  EXPECT_TRUE(table.TransLock());
  locks->WriteLockAll();
  locks->TransLockAll();
  EXPECT_EQ(LockBytes(), before) << "the list is neither read nor written";

  ::testing_support::TempDir readOnly;
  ASSERT_EQ(chmod(readOnly.path().c_str(), 0555), 0);
  TestDirectory database(readOnly.dir(), {"Accounts"});
  auto inReadOnlyDirectory = OpenLocks(database);
  EXPECT_TRUE(inReadOnlyDirectory->LockingDisabled());
  EXPECT_FALSE(OsFileExists(readOnly.file("store.lck")));
  chmod(readOnly.path().c_str(), 0755);
}

// Lists that cannot be read: what a power cut leaves of a list written in place (a file created
// but never written, a header cut short, a length that runs past the names on disk) and damage.
// Slots are shared only by processes that hold the list at the same time: an opener makes the
// list anew only while no one else has the file open, and refuses it, untouched, otherwise.
TEST_F(TableLocksTest, AListThatCannotBeReadIsMadeAnewOnlyByAnOpenerAlone) {
  const std::string sound = LockFileBytes(3, {"Accounts", "Banks"});
  std::string longer = sound;
  WriteLE<int32_t>(longer.data() + 4, 100);
  std::string huge = sound;
  WriteLE<int32_t>(huge.data() + 4, 0x7FFFFFFF);
  std::string shortL = sound;
  WriteLE<int32_t>(shortL.data() + 4, 3);
  std::string nameRunsPast = sound;
  nameRunsPast[8] = 40;
  const std::string appendCut = LockFileBytes(4, {"Accounts", "Banks", "Payees"}).substr(0, 20);
  const struct {
    const char* Name;
    std::string Bytes;
  } cases[] = {{"created, never written", ""},
               {"header cut short", sound.substr(0, 6)},
               {"counter and length only", sound.substr(0, 8)},
               {"an append whose names are not on disk", appendCut},
               {"list longer than the file", longer},
               {"list longer than any list", huge},
               {"length below 4", shortL},
               {"name running past the list", nameRunsPast}};
  const std::vector<std::string> tables{"Accounts", "Banks", "Payees"};

  ::testing_support::WriteFileBytes(LockPath(), sound);
  {
    // Another process that holds slots of the list it read, and one of this process.
    THelperProcess other({"table-lock", dir_.dir(), "Banks", "read", "2"});
    ASSERT_EQ(other.ReadLine(), "ready");
    auto mine = OpenLocks(database_);
    for (bool otherProcess : {true, false}) {
      for (const auto& c : cases) {
        // Each refusal waits for the file to be let go: in this process two cases show it.
        if (!otherProcess && c.Name != cases[0].Name && c.Name != cases[3].Name) continue;
        const std::string what = std::string(c.Name) + (otherProcess ? ", other process" : "");
        ::testing_support::WriteFileBytes(LockPath(), c.Bytes);
        TDataDirectoryLocks locks(database_);
        const EStoreEngineError e = CaughtEngineError([&] { locks.Open(); });
        EXPECT_EQ(e.ErrorCode(), STORE_LOCKREADLOCK) << what;
        EXPECT_FALSE(locks.LockingDisabled()) << what;
        EXPECT_EQ(LockBytes(), c.Bytes) << what;
      }
      if (otherProcess) {
        other.Release();
        EXPECT_EQ(other.Wait(), kHelperGranted);
      }
    }
    ::testing_support::WriteFileBytes(LockPath(), LockFileBytes(4, {"Accounts"}));
    EXPECT_EQ(CaughtEngineError([&] { mine->GetTableLocks("Banks"); }).ErrorCode(),
              STORE_LOCKWRITELOCK)
        << "a list that lost a known name is damaged";
  }
  for (const auto& c : cases) {
    ::testing_support::WriteFileBytes(LockPath(), c.Bytes);
    auto locks = OpenLocks(database_);
    EXPECT_EQ(SlotNames(*locks), tables) << c.Name;
    EXPECT_EQ(LockBytes(), LockFileBytes(1, tables)) << c.Name;
    EXPECT_EQ(locks->GetTableLocks("Rates").SlotNumber(), 4) << c.Name;
  }
}

// Openers that find the list torn at the same moment each wait for the others to let go of the
// file; one of them makes it anew and the others read it.
TEST_F(TableLocksTest, OpenersThatFindATornListAtOnceKeepOneList) {
  ::testing_support::WriteFileBytes(LockPath(), std::string("\x05\0\0\0\xff\0\0\0", 8));
  std::vector<std::unique_ptr<THelperProcess>> openers;
  for (int i = 0; i < 3; ++i) {
    openers.push_back(std::make_unique<THelperProcess>(
        std::vector<std::string>{"slots", dir_.dir(), "Accounts", "Banks", "Payees"}));
  }
  for (auto& opener : openers) {
    std::vector<std::string> lines;
    for (std::string line = opener->ReadLine(); !line.empty(); line = opener->ReadLine()) {
      lines.push_back(line);
    }
    EXPECT_EQ(opener->Wait(), kHelperGranted);
    EXPECT_EQ(lines, (std::vector<std::string>{"Accounts", "Banks", "Payees"}));
  }
}

// A crash or a power cut at any change the creation of the lock file or an append to its list
// makes: the next opener gets a whole list, the tables in their slots, and the table whose
// append was cut short takes the next slot.
TEST_F(TableLocksTest, ACrashWhileTheListIsWrittenLeavesAWholeList) {
  const std::vector<std::string> tables{"Accounts", "Banks", "Payees"};
  for (const bool fromNothing : {true, false}) {
    for (const std::string action : {"die", "power-cut"}) {
      for (int n = 0;; ++n) {
        const std::string what =
            std::string(fromNothing ? "creation" : "append") + ", " + action + " at " +
            std::to_string(n);
        OsDeleteFile(LockPath());
        if (!fromNothing) OpenLocks(database_).reset();
        THelperProcess writer({"list-crash", dir_.dir(), std::to_string(n), action, "Rates",
                               "Accounts", "Banks", "Payees"});
        const std::string line = writer.ReadLine();
        writer.Wait();
        auto locks = OpenLocks(database_);
        std::vector<std::string> names = SlotNames(*locks);
        if (names.size() == 4) {
          EXPECT_EQ(names.back(), "Rates") << what;
          names.pop_back();
        }
        EXPECT_EQ(names, tables) << what;
        EXPECT_EQ(locks->GetTableLocks("Rates").SlotNumber(), 4) << what;
        EXPECT_EQ(locks->GetTableLocks("Notes").SlotNumber(), 5) << what;
        locks.reset();
        EXPECT_EQ(LockBytes().substr(4),
                  LockFileBytes(1, {"Accounts", "Banks", "Payees", "Rates", "Notes"}).substr(4))
            << what;
        if (line == "done") break;
        ASSERT_LT(n, 50) << what;
      }
    }
  }
}

// Where the file system cannot rename without replacing, the new list takes the lock file's name
// as a second name instead, and where it has no second names either, it is written in place
// (exclusively made): either way a whole list, and nothing left beside it.
TEST_F(TableLocksTest, TheLockFileIsMadeOnFileSystemsWithoutARenameThatRefusesToReplace) {
  const std::vector<std::string> tables{"Accounts", "Banks", "Payees"};
  for (const auto& system : kFileSystems) {
    OsDeleteFile(LockPath());
    TOsFaultPlan plan;
    plan.Missing = system.Missing;
    OsSetFaultPlan(plan);
    TDataDirectoryLocks locks(database_);
    try {
      locks.Open();
    } catch (const EStoreEngineError& e) {
      ADD_FAILURE() << system.What << ": " << e.what();
    }
    OsClearFaultPlan();
    EXPECT_FALSE(locks.LockingDisabled()) << system.What;
    EXPECT_EQ(SlotNames(locks), tables) << system.What;
    EXPECT_EQ(LockBytes(), LockFileBytes(1, tables)) << system.What;
    EXPECT_EQ(CreatorsFiles(), std::vector<std::string>()) << system.What;
  }
}

// Files creators of the lock file left when they died are deleted by the next opener, however
// many there are; one that a process holds (a creator, alive, holds its new file until it has
// its place) stays, and a new creator of the same process number takes a number none of them
// has. Files that only begin like them are no creator's.
TEST_F(TableLocksTest, FilesLeftByCreatorsThatDiedAreDeletedAndNeverInTheWay) {
  THelperProcess creator({"slots-later", dir_.dir(), "Accounts", "Banks"});
  const std::string pid = creator.ReadLine();
  ASSERT_FALSE(pid.empty());
  std::vector<std::string> held;
  std::vector<TOsFileHandle> handles;
  for (int n = 0; n < 16; ++n) {
    const std::string name = "store.lck-" + pid + "-" + std::to_string(n);
    ::testing_support::WriteFileBytes(dir_.file(name), LockFileBytes(1, {"Left"}));
    handles.push_back(OsOpenFile(dir_.file(name), true, false, false, false));
    ASSERT_NE(handles.back(), kOsInvalidFileHandle);
    held.push_back(name);
  }
  std::vector<std::string> others{"store.lck-12-x", "store.lck-notes", "store.lck-x-1"};
  for (const std::string& name : others) ::testing_support::WriteFileBytes(dir_.file(name), "");
  for (int n = 0; n < 20; ++n) {
    ::testing_support::WriteFileBytes(dir_.file("store.lck-1-" + std::to_string(n)), "");
  }
  creator.Release();
  std::vector<std::string> lines;
  for (std::string line = creator.ReadLine(); !line.empty(); line = creator.ReadLine()) {
    lines.push_back(line);
  }
  EXPECT_EQ(creator.Wait(), kHelperGranted);
  EXPECT_EQ(lines, (std::vector<std::string>{"Accounts", "Banks"}));
  EXPECT_EQ(LockBytes(), LockFileBytes(1, {"Accounts", "Banks"}));
  for (const TOsFileHandle handle : handles) OsCloseFile(handle);
  std::vector<std::string> kept = held;
  kept.insert(kept.end(), others.begin(), others.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(CreatorsFiles(), kept);
  auto locks = OpenLocks(database_);
  EXPECT_EQ(CreatorsFiles(), others) << "deleted once nobody holds them";
}

// A folder this process may not write in switches locking off only while there is no lock file:
// one that another process, which may write there, made while this one was refused is opened and
// locked with, not left to that process alone.
TEST_F(TableLocksTest, ALockFileMadeWhileThisProcessWasRefusedIsUsed) {
  TOsFaultPlan plan;
  plan.FailAfter = 0;
  plan.Operations = osfoCreate;
  plan.Action = TOsFaultAction::PauseAndFail;
  plan.PauseMilliseconds = 500;
  plan.Error = EACCES;
  OsSetFaultPlan(plan);
  TDataDirectoryLocks locks(database_);
  int32_t failure = 0;
  std::thread opener([&] {
    try {
      locks.Open();
    } catch (const EStoreEngineError& e) {
      failure = e.ErrorCode();
    }
  });
  while (OsFaultFailureCount() == 0) std::this_thread::yield();
  ::testing_support::WriteFileBytes(LockPath(), LockFileBytes(1, {"Banks", "Accounts"}));
  opener.join();
  OsClearFaultPlan();
  EXPECT_EQ(failure, 0);
  EXPECT_FALSE(locks.LockingDisabled());
  EXPECT_EQ(SlotNames(locks), (std::vector<std::string>{"Banks", "Accounts"}));
  EXPECT_TRUE(locks.GetTableLocks("Banks").WriteLock(true));
  EXPECT_EQ(RunHelper({"table-lock", dir_.dir(), "Banks", "read", "0"}), kHelperRefused);
}

TEST_F(TableLocksTest, FailuresToCreateTheLockFileAreReported) {
  TOsFaultPlan plan;
  plan.Operations = osfoCreate;
  plan.FailAfter = 0;
  plan.Error = EIO;
  OsSetFaultPlan(plan);
  TDataDirectoryLocks failing(database_);
  EXPECT_EQ(CaughtEngineError([&] { failing.Open(); }).ErrorCode(), STORE_LOCKWRITELOCK);
  EXPECT_FALSE(failing.LockingDisabled()) << "only a read-only directory switches locking off";

  plan.Error = EACCES;
  OsSetFaultPlan(plan);
  TDataDirectoryLocks refused(database_);
  refused.Open();
  EXPECT_TRUE(refused.LockingDisabled());

  plan.Operations = osfoWrite;
  plan.Error = ENOSPC;
  OsSetFaultPlan(plan);
  TDataDirectoryLocks unwritten(database_);
  EXPECT_EQ(CaughtEngineError([&] { unwritten.Open(); }).ErrorCode(), STORE_LOCKWRITELOCK);
  OsClearFaultPlan();
  EXPECT_FALSE(OsFileExists(LockPath())) << "no half-written list is left behind";
  auto locks = OpenLocks(database_);
  EXPECT_EQ(locks->SlotCount(), 3);
}

// A database whose table list cannot be taken.
class FailingDirectory : public TestDirectory {
 public:
  FailingDirectory(std::string Directory, bool EngineError)
      : TestDirectory(std::move(Directory)), engineError_(EngineError) {}
  void GetTableNames(TStrings&) const override {
    if (engineError_) RaiseTableError(STORE_OSENOENT, nullptr);
    throw EInvalidOperation("no table list");
  }

 private:
  bool engineError_;
};

TEST_F(TableLocksTest, FailureUnderTheListsWriteLockReleasesIt) {
  ::testing_support::WriteFileBytes(LockPath(), std::string());
  // Another handle keeps the lock file's file object, and so its locked regions, alive.
  TEngineFile holder;
  holder.SetFileName(LockPath());
  holder.Open();
  const int64_t size = DataEngine()->Limits().LockAreaSize;
  const int64_t listLock = DataEngine()->Limits().TableLockTop - size;
  const struct {
    bool EngineError;
    const char* What;
  } cases[] = {{true, "an engine error is the lock file's"}, {false, "any other passes on"}};
  for (const auto& c : cases) {
    FailingDirectory database(dir_.dir(), c.EngineError);
    TDataDirectoryLocks locks(database);
    if (c.EngineError) {
      EXPECT_EQ(CaughtEngineError([&] { locks.Open(); }).ErrorCode(), STORE_LOCKWRITELOCK);
    } else {
      EXPECT_THROW(locks.Open(), EInvalidOperation);
    }
    ASSERT_TRUE(holder.LockRegion(true, listLock, size)) << c.What;
    EXPECT_TRUE(holder.LockRegion(false, listLock, size));
  }
  auto locks = OpenLocks(database_);
  EXPECT_EQ(locks->SlotCount(), 3);
}

// Every kind of lock a database object takes and gives back, ending with some left held for its
// end to give back. Round names a table new to the list, so that every round changes the list.
void TakeEveryLock(TDataDirectoryLocks& Locks, int64_t Round) {
  Locks.Open();
  TDataTableLocks& accounts = Locks.GetTableLocks("Accounts");
  accounts.ReadLock();
  accounts.ReadUnlock();
  accounts.WriteLock(true);
  accounts.WriteUnlock(true);
  accounts.TransLock();
  accounts.WriteLock(false);
  accounts.WriteUnlock(false);
  accounts.TransUnlock();
  Locks.TransLockAll();
  Locks.WriteLockAll();
  Locks.WriteUnlockAll();
  Locks.TransUnlockAll();
  Locks.TransLockAll();
  Locks.WriteLockAll();
  Locks.WriteAndTransUnlockAll();
  Locks.GetTableLocks("Round" + std::to_string(Round));
  Locks.GetTableLocks("Banks").ReadLock();
  Locks.GetTableLocks("Payees").WriteLock(true);
}

TEST_F(TableLocksTest, EveryLockIsGivenBackAfterARefusedCall) {
  OpenLocks(database_).reset();
  // Another handle keeps the lock file's file object, and so whatever stays locked in it, alive.
  TEngineFile holder;
  holder.SetFileName(LockPath());
  holder.Open();
  // Another process opens the database afresh whenever asked.
  THelperProcess other({"fresh-opens", dir_.dir(), "Accounts"});
  const struct {
    const char* What;
    uint32_t Operations;
  } plans[] = {{"a lock call refused", osfoLock}, {"a file call refused", osfoAll}};
  for (const auto& plan : plans) {
    for (int64_t calls = 0;; ++calls) {
      SCOPED_TRACE(std::string(plan.What) + " after " + std::to_string(calls) + " calls");
      OsSetFaultPlan({.FailAfter = calls, .Once = true, .Operations = plan.Operations});
      {
        TDataDirectoryLocks locks(database_);
        try {
          TakeEveryLock(locks, calls);
        } catch (const EStoreEngineError&) {
          // The refusal itself is what the other tests check; here only what it leaves behind.
        }
      }
      const bool refused = OsFaultFailureCount() > 0;
      OsClearFaultPlan();
      // A region left held would make every open below wait out its retries: told at once.
      ASSERT_TRUE(LockRegionsFree(holder)) << "held in this process's file object";
      auto fresh = OpenLocks(database_);
      TDataTableLocks& accounts = fresh->GetTableLocks("Accounts");
      EXPECT_TRUE(accounts.WriteLock(true));
      accounts.WriteUnlock(true);
      fresh.reset();
      other.Release();
      ASSERT_EQ(other.ReadLine(), "free") << "another process's fresh open";
      if (!refused) break;
    }
  }
  EXPECT_EQ(other.Wait(), kHelperGranted);
}

TEST_F(TableLocksTest, ReleaseRefusedUntilTheDatabaseGoesIsGivenBackThen) {
  TEngineFile holder;
  OpenLocks(database_).reset();
  holder.SetFileName(LockPath());
  holder.Open();
  THelperProcess other({"fresh-opens", dir_.dir(), "Accounts"});
  using TStep = std::function<void(TDataDirectoryLocks&, TDataTableLocks&)>;
  const TStep nothing = [](TDataDirectoryLocks&, TDataTableLocks&) {};
  // Each case opens the database and takes its locks while the system accepts every call, then
  // refuses every lock call from the given one on while Refused runs, then accepts them again
  // before the object goes. Without Take, the open itself is refused.
  const struct {
    const char* What;
    TStep Take;
    int64_t FailAfter;
    TStep Refused;
    uint16_t Code;
  } cases[] = {
      {"the list's read byte at open", nullptr, 1, nothing, STORE_LOCKREADUNLOCK},
      {"the list's write lock", nothing, 1,
       [](TDataDirectoryLocks& L, TDataTableLocks&) { L.GetTableLocks("New"); },
       STORE_LOCKWRITEUNLOCK},
      {"a table's read byte", [](TDataDirectoryLocks&, TDataTableLocks& T) { T.ReadLock(); }, 0,
       [](TDataDirectoryLocks&, TDataTableLocks& T) { T.ReadUnlock(); }, STORE_READUNLOCK},
      {"a table's write lock", [](TDataDirectoryLocks&, TDataTableLocks& T) { T.WriteLock(true); },
       0, [](TDataDirectoryLocks&, TDataTableLocks& T) { T.WriteUnlock(true); }, STORE_WRITEUNLOCK},
      {"a table's transaction byte",
       [](TDataDirectoryLocks&, TDataTableLocks& T) { T.TransLock(); }, 0,
       [](TDataDirectoryLocks&, TDataTableLocks& T) { T.TransUnlock(); }, STORE_TRANSUNLOCK},
      {"the whole database's write lock",
       [](TDataDirectoryLocks& L, TDataTableLocks&) { L.WriteLockAll(); }, 0,
       [](TDataDirectoryLocks& L, TDataTableLocks&) { L.WriteUnlockAll(); }, STORE_TRANSUNLOCK},
      {"the whole database's transaction lock",
       [](TDataDirectoryLocks& L, TDataTableLocks&) { L.TransLockAll(); }, 0,
       [](TDataDirectoryLocks& L, TDataTableLocks&) { L.TransUnlockAll(); }, STORE_TRANSUNLOCK},
      {"both whole-database locks at a commit's end",
       [](TDataDirectoryLocks& L, TDataTableLocks&) {
         L.TransLockAll();
         L.WriteLockAll();
       },
       0, [](TDataDirectoryLocks& L, TDataTableLocks&) { L.WriteAndTransUnlockAll(); },
       STORE_TRANSUNLOCK},
  };
  const auto refuseLockCalls = [](int64_t FailAfter) {
    OsSetFaultPlan({.FailAfter = FailAfter, .Once = false, .Operations = osfoLock});
  };
  for (const auto& c : cases) {
    {
      TDataDirectoryLocks locks(database_);
      uint16_t code = 0;
      if (!c.Take) {
        refuseLockCalls(c.FailAfter);
        code = CaughtEngineError([&] { locks.Open(); }).ErrorCode();
      } else {
        locks.Open();
        TDataTableLocks& accounts = locks.GetTableLocks("Accounts");
        c.Take(locks, accounts);
        refuseLockCalls(c.FailAfter);
        code = CaughtEngineError([&] { c.Refused(locks, accounts); }).ErrorCode();
      }
      OsClearFaultPlan();
      EXPECT_EQ(code, c.Code) << c.What;
      EXPECT_FALSE(LockRegionsFree(holder)) << c.What << ": still held while the object lives";
    }
    ASSERT_TRUE(LockRegionsFree(holder)) << c.What << ": given back when the object went";
    other.Release();
    ASSERT_EQ(other.ReadLine(), "free") << c.What;
  }
  EXPECT_EQ(other.Wait(), kHelperGranted);
}

TEST_F(TableLocksTest, InMemoryDatabaseKeepsItsLockFileInMemory) {
  TestDirectory memory("Memory\\", {"Scratch"}, true);
  auto locks = OpenLocks(memory);
  auto other = OpenLocks(memory);
  EXPECT_EQ(SlotNames(*other), std::vector<std::string>{"Scratch"});
  TDataTableLocks& table = locks->GetTableLocks("Scratch");
  EXPECT_TRUE(table.WriteLock(true));
  EXPECT_EQ(CaughtEngineError([&] { other->GetTableLocks("Scratch").ReadLock(); }).ErrorCode(),
            STORE_READLOCK);
  table.WriteUnlock(true);
  EXPECT_FALSE(OsFileExists(dir_.file("store.lck")));
}

// ---- Between two processes ---------------------------------------------------------------------

TEST_F(TableLocksTest, TwoProcessesReadTheSameTable) {
  THelperProcess other({"table-lock", dir_.dir(), "Accounts", "read", "2"});
  ASSERT_EQ(other.ReadLine(), "ready");
  auto locks = OpenLocks(database_);
  TDataTableLocks& table = locks->GetTableLocks("Accounts");
  EXPECT_TRUE(table.ReadLock());
  EXPECT_EQ(RunHelper({"table-lock", dir_.dir(), "Accounts", "read", "2"}), kHelperGranted);
  table.ReadUnlock();
  other.Release();
  EXPECT_EQ(other.Wait(), kHelperGranted);
}

TEST_F(TableLocksTest, WriterWaitsForTheReaderOfAnotherProcess) {
  auto locks = OpenLocks(database_);
  TDataTableLocks& table = locks->GetTableLocks("Accounts");
  {
    THelperProcess reader({"table-lock", dir_.dir(), "Accounts", "read", "2"});
    ASSERT_EQ(reader.ReadLine(), "ready");
    EXPECT_EQ(CaughtEngineError([&] { table.WriteLock(true); }).ErrorCode(), STORE_WRITELOCK);
    EXPECT_EQ(table.Held(), 0);
    reader.Release();
    EXPECT_EQ(reader.Wait(), kHelperGranted);
  }
  EXPECT_TRUE(table.WriteLock(true));
  THelperProcess refused({"table-lock", dir_.dir(), "Accounts", "read", "2"});
  EXPECT_EQ(refused.ReadLine(), std::to_string(STORE_READLOCK));
  EXPECT_EQ(refused.Wait(), kHelperRefused);
  table.WriteUnlock(true);
}

TEST_F(TableLocksTest, RecordLockOfAnotherProcessBlocksTheTableLock) {
  testing_support::TestTable table;
  TDataFile file(table);
  file.SetFileName(dir_.file("Accounts.dat"));
  file.CreateFile();
  const FieldDescriptor field = testing_support::MakeField("Id", kFieldTypeInteger);
  file.SetFieldDefs(1, &field);
  file.WriteFieldDefs();
  file.WriteHeader(false);
  file.Close();
  file.Open();

  THelperProcess holder({"record-lock", dir_.file("Accounts.dat"), "5"});
  ASSERT_EQ(holder.ReadLine(), "ready");
  EXPECT_FALSE(file.LockRecord(5));
  EXPECT_TRUE(file.LockRecord(6));
  EXPECT_FALSE(file.LockTable());
  EXPECT_TRUE(file.UnlockRecord(6));
  holder.Release();
  EXPECT_EQ(holder.Wait(), kHelperGranted);
  EXPECT_TRUE(file.LockTable());
  EXPECT_EQ(RunHelper({"record-lock", dir_.file("Accounts.dat"), "7"}), kHelperRefused);
  EXPECT_TRUE(file.UnlockTable());
}

TEST_F(TableLocksTest, ReadOnlyLockFileLeavesAnotherProcessReadOnly) {
  OpenLocks(database_);
  {
    THelperProcess locking({"lock-state", dir_.dir()});
    EXPECT_EQ(locking.ReadLine(), "locking");
    EXPECT_EQ(locking.Wait(), kHelperGranted);
  }
  ASSERT_EQ(chmod(LockPath().c_str(), 0444), 0);
  THelperProcess readOnly({"lock-state", dir_.dir()});
  EXPECT_EQ(readOnly.ReadLine(), "read-only");
  EXPECT_EQ(readOnly.Wait(), kHelperGranted);
}

TEST_F(TableLocksTest, ProcessesCreatingTheLockFileAtOnceKeepOneList) {
  for (const auto& system : kFileSystems) {
    OsDeleteFile(LockPath());
    const std::string missing = std::to_string(system.Missing);
    THelperProcess first({"slots-without", missing, dir_.dir(), "A", "B", "C"});
    THelperProcess second({"slots-without", missing, dir_.dir(), "C", "B", "A"});
    std::vector<std::string> lines[2];
    for (int i = 0; i < 2; ++i) {
      THelperProcess& helper = i == 0 ? first : second;
      for (std::string line = helper.ReadLine(); !line.empty(); line = helper.ReadLine()) {
        lines[i].push_back(line);
      }
    }
    EXPECT_EQ(first.Wait(), kHelperGranted) << system.What;
    EXPECT_EQ(second.Wait(), kHelperGranted) << system.What;
    ASSERT_EQ(lines[0].size(), 3u) << system.What;
    EXPECT_EQ(lines[0], lines[1]) << system.What;
    auto locks = OpenLocks(database_);
    EXPECT_EQ(SlotNames(*locks), lines[0]) << system.What;
    EXPECT_EQ(CreatorsFiles(), std::vector<std::string>()) << system.What;
  }
}

}  // namespace
}  // namespace tablestore
