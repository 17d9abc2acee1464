// A table shared with another user, another process or another session of this process: record,
// table and semaphore locks, and what a transaction holds back from the other user until it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/cursor/tests/session_test_support.h"
#include "tablestore/cursor/tests/table_peer.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/tests/file_test_support.h"

namespace tablestore {
namespace {

using testing_support::AccountsDefinition;
using testing_support::CreateTestTable;
using testing_support::ErrorCodeOf;
using testing_support::MakePeer;
using testing_support::NumberedRecords;
using testing_support::PeerKind;
using testing_support::ReadRecords;
using testing_support::SessionEngine;
using testing_support::TablePeer;
using testing_support::TOperationCounter;
using testing_support::WriteRecords;

class TableLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = session_.OpenDataDirectory("Db", dir_.dir());
    CreateTestTable(*database_, "Accounts", AccountsDefinition());
    table_ = database_->OpenTable("Accounts", {});
    WriteRecords(*table_, NumberedRecords(1, 4, "r"));
  }

  SessionEngine engine_;
  TDataSession& session_ = engine_.NewSession();
  ::testing_support::TempDir dir_;
  TDataDirectory* database_ = nullptr;
  TDataTable* table_ = nullptr;
};

TEST_F(TableLockTest, RecordLocksAndTheirRefusals) {
  struct Case {
    const char* What;
    std::function<void()> Step;
    int32_t Code;
  };
  const std::vector<Case> cases = {
      {"record 0", [&] { table_->LockRecord(0); }, STORE_RECLOCKFAILED},
      {"a record", [&] { table_->LockRecord(2); }, 0},
      {"the same record again", [&] { table_->LockRecord(2); }, STORE_RECLOCKFAILED},
      {"a record beyond the table's end", [&] { table_->LockRecord(9000); }, 0},
      {"unlocking a record not held", [&] { table_->UnlockRecord(3); }, STORE_UNLOCKFAILED},
      {"unlocking record 0", [&] { table_->UnlockRecord(0); }, STORE_UNLOCKFAILED},
      {"locking the table while records are locked", [&] { table_->LockTable(); }, STORE_LOCKED},
      {"unlocking a held record", [&] { table_->UnlockRecord(2); }, 0},
      {"unlocking it again", [&] { table_->UnlockRecord(2); }, STORE_UNLOCKFAILED},
      {"unlocking the other", [&] { table_->UnlockRecord(9000); }, 0},
      {"unlocking the unlocked table", [&] { table_->UnlockTable(); }, STORE_UNLOCKFAILED},
      {"locking the table", [&] { table_->LockTable(); }, 0},
      {"locking it again", [&] { table_->LockTable(); }, STORE_LOCKED},
      {"a record of the locked table", [&] { table_->LockRecord(1); }, 0},
      {"unlocking a record of the locked table", [&] { table_->UnlockRecord(1); }, 0},
      {"unlocking the table", [&] { table_->UnlockTable(); }, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorCodeOf(c.Step), c.Code) << c.What;
  EXPECT_FALSE(table_->IsRecordLocked(1)) << "records of a locked table are not marked";
}

TEST_F(TableLockTest, SemaphoresOneTo1024) {
  struct Case {
    int32_t Number;
    bool Locks;
  };
  for (const Case& c :
       {Case{0, false}, Case{1, true}, Case{1024, true}, Case{1025, false}, Case{-1, false}}) {
    EXPECT_EQ(table_->LockSemaphore(c.Number), c.Locks) << c.Number;
    EXPECT_EQ(table_->UnlockSemaphore(c.Number), c.Locks) << c.Number;
    EXPECT_FALSE(table_->UnlockSemaphore(c.Number)) << "not held any more: " << c.Number;
  }
  ASSERT_TRUE(table_->LockSemaphore(7));
  EXPECT_FALSE(table_->LockSemaphore(7)) << "held already";
  TDataSession& other = engine_.NewSession();
  TDataTable* theirs = other.OpenDataDirectory("Db", dir_.dir())->OpenTable("Accounts", {});
  EXPECT_FALSE(theirs->LockSemaphore(7)) << "another session waits in vain";
  EXPECT_FALSE(theirs->UnlockSemaphore(7)) << "nor can it release this session's semaphore";
  EXPECT_TRUE(table_->IsSemaphoreLocked(7));
  table_->ReleaseSemaphores();
  EXPECT_TRUE(theirs->LockSemaphore(7));
}

// Holding the tables unchanged keeps every writer out from then on, and a table open here reads
// them as they stand once it holds them: not what it had read before another user's commit.
TEST_F(TableLockTest, HeldUnchangedTablesShowWhatOthersCommittedBefore) {
  table_->ReadLock();
  ASSERT_EQ(table_->GetRecordCount(), 4);
  table_->ReadUnlock();
  TDataSession& other = engine_.NewSession();
  TDataTable* theirs = other.OpenDataDirectory("Db", dir_.dir())->OpenTable("Accounts", {});
  WriteRecords(*theirs, NumberedRecords(10, 2, "t"));
  int32_t count = 0;
  std::vector<testing_support::TestRecord> records;
  database_->HoldTablesUnchanged([&] {
    table_->ReadLock();
    count = table_->GetRecordCount();
    records = ReadRecords(*table_);
    table_->ReadUnlock();
    EXPECT_EQ(ErrorCodeOf([&] { theirs->WriteLock(); }), STORE_WRITELOCK) << "writers stay out";
  });
  EXPECT_EQ(count, 6);
  std::vector<testing_support::TestRecord> expected = NumberedRecords(1, 4, "r");
  for (const auto& record : NumberedRecords(10, 2, "t")) expected.push_back(record);
  EXPECT_EQ(records, expected);
}

// What another user meets while this session works on the table.
class TableSharingTest : public TableLockTest, public ::testing::WithParamInterface<PeerKind> {
 protected:
  void SetUp() override {
    TableLockTest::SetUp();
    peer_ = MakePeer(GetParam(), engine_, dir_.dir(), "Accounts");
  }

  std::unique_ptr<TablePeer> peer_;
};

TEST_P(TableSharingTest, ARecordLockBlocksTheOtherUser) {
  table_->LockRecord(2);
  EXPECT_EQ(peer_->TryRecordLock(2), STORE_RECLOCKFAILED);
  EXPECT_EQ(peer_->TryRecordLock(3), 0);
  EXPECT_EQ(peer_->TryTableLock(), STORE_LOCKED);
  table_->UnlockRecord(2);
  EXPECT_EQ(peer_->TryRecordLock(2), 0);
  table_->LockTable();
  EXPECT_EQ(peer_->TryRecordLock(3), STORE_RECLOCKFAILED);
  table_->UnlockTable();
  EXPECT_EQ(peer_->TryTableLock(), 0);
}

TEST_P(TableSharingTest, UntilTheCommitLocksStayAndTheOldTableShows) {
  for (const bool tableList : {true, false}) {
    const std::vector<std::string> names = {"Accounts"};
    database_->StartTransaction(tableList ? &names : nullptr);
    ASSERT_TRUE(database_->InTransaction());
    EXPECT_EQ(database_->TableListTransaction(), tableList);
    table_->LockRecord(1);
    table_->UnlockRecord(1);
    EXPECT_TRUE(table_->IsRecordUnlockDeferred(1));
    WriteRecords(*table_, NumberedRecords(10, 2, "t"));
    EXPECT_EQ(table_->GetRecordCount(), tableList ? 6 : 8) << "this session sees its changes";
    EXPECT_EQ(peer_->TryRecordLock(1), STORE_RECLOCKFAILED) << "unlocked, but held to the end";
    EXPECT_EQ(peer_->TryWriteLock(), STORE_WRITELOCK) << "writers wait for the transaction";
    EXPECT_EQ(peer_->RecordCount(), tableList ? 4 : 6) << "the other user sees the old table";
    EXPECT_EQ(ErrorCodeOf([&] { table_->LockRecord(1); }), 0) << "taken again at once";
    table_->UnlockRecord(1);
    database_->Commit(false);
    EXPECT_FALSE(database_->InTransaction());
    EXPECT_FALSE(table_->InTransaction());
    EXPECT_EQ(peer_->TryRecordLock(1), 0);
    EXPECT_EQ(peer_->TryWriteLock(), 0);
    EXPECT_EQ(peer_->RecordCount(), tableList ? 6 : 8);
  }
}

// The records a transaction held are given back at its end wherever they lie: close together,
// far apart (the span between them longer than a short walk), or past the table's end (of its
// four records), where the transaction's own sets hold them without a lock in the file, the
// last of a step the sets grow by and the first past it among them.
TEST_P(TableSharingTest, TheCommitGivesBackEveryRecordTheTransactionHeld) {
  const std::vector<std::vector<int32_t>> cases = {
      {2, 3}, {1, 3000}, {3, 2999, 3000, 9000}, {12288, 12289, 16384, 16385}};
  for (const std::vector<int32_t>& records : cases) {
    SCOPED_TRACE(::testing::PrintToString(records));
    database_->StartTransaction(nullptr);
    for (const int32_t record : records) {
      table_->LockRecord(record);
      table_->UnlockRecord(record);
    }
    for (const int32_t record : records) {
      EXPECT_TRUE(table_->IsRecordUnlockDeferred(record)) << record;
      if (record <= 4) {
        EXPECT_EQ(peer_->TryRecordLock(record), STORE_RECLOCKFAILED) << record;
      }
    }
    database_->Commit(false);
    for (const int32_t record : records) {
      EXPECT_FALSE(table_->IsRecordUnlockDeferred(record) || table_->IsRecordLocked(record))
          << record;
      EXPECT_EQ(peer_->TryRecordLock(record), 0) << record;
    }
  }
}

// Outside a transaction, a record past the table's end locked while the write lock keeps
// everyone out (an append's) costs no lock call; one still held when the write lock goes is
// locked in the data file then. An existing record is locked there at once.
TEST_P(TableSharingTest, ARecordPastTheEndUnderTheWriteLockIsLockedForOthersOnceItGoes) {
  const auto lockCalls = [](const std::function<void()>& Step) {
    const TOperationCounter counter(osfoLock);
    Step();
    return counter.Count();
  };
  table_->WriteLock();
  const int32_t next = table_->GetDataFile()->LastUnit() + 1;
  const struct {
    const char* What;
    int32_t Record;
    int64_t Calls;
  } cases[] = {{"an appended record", next, 0}, {"an existing record", 2, 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(lockCalls([&] {
                table_->LockRecord(c.Record);
                table_->UnlockRecord(c.Record);
              }),
              c.Calls)
        << c.What;
  }
  table_->LockRecord(next);
  table_->LockRecord(3);
  table_->WriteUnlock();
  for (const int32_t record : {next, 3}) {
    EXPECT_EQ(peer_->TryRecordLock(record), STORE_RECLOCKFAILED) << record;
    table_->UnlockRecord(record);
    EXPECT_EQ(peer_->TryRecordLock(record), 0) << record;
  }
}

TEST_P(TableSharingTest, ADeferredTableUnlockHoldsTheTableToTheEnd) {
  database_->StartTransaction(nullptr);
  table_->LockTable();
  table_->UnlockTable();
  EXPECT_TRUE(table_->IsTableLocked());
  EXPECT_EQ(peer_->TryTableLock(), STORE_LOCKED);
  database_->Commit(false);
  EXPECT_FALSE(table_->IsTableLocked());
  EXPECT_EQ(peer_->TryTableLock(), 0);
}

TEST_P(TableSharingTest, RollbackShowsTheDiskAndFreesATableNoCursorUses) {
  const std::vector<std::string> names = {"Accounts"};
  database_->StartTransaction(&names);
  table_->LockRecord(3);
  table_->UnlockRecord(3);
  WriteRecords(*table_, NumberedRecords(10, 3, "gone"));
  database_->CloseTable(table_, {});
  EXPECT_EQ(database_->OpenTableCount(), 1) << "kept while the transaction runs";
  database_->Rollback();
  EXPECT_EQ(database_->OpenTableCount(), 0) << "freed with the transaction";
  EXPECT_EQ(peer_->TryRecordLock(3), 0) << "locked and unlocked inside: free again";
  EXPECT_EQ(peer_->RecordCount(), 4);
  table_ = database_->OpenTable("Accounts", {});
  EXPECT_EQ(ReadRecords(*table_), NumberedRecords(1, 4, "r"));
}

TEST_P(TableSharingTest, RollbackKeepsAnOpenTableAndDropsItsChanges) {
  database_->StartTransaction(nullptr);
  WriteRecords(*table_, NumberedRecords(10, 3, "gone"));
  database_->Rollback();
  EXPECT_EQ(table_->GetRecordCount(), 4);
  EXPECT_EQ(ReadRecords(*table_), NumberedRecords(1, 4, "r"));
  EXPECT_EQ(peer_->TryWriteLock(), 0);
}

// A commit or a rollback gives back the data-file locks of the records its transaction held one
// next to the other with one lock call for each run (of at most 4,096 records), and every one of
// them is free for the other user afterwards; a record locked before the transaction and one
// locked inside it and not unlocked stay held through its end, whatever runs lie around them.
TEST_P(TableSharingTest, TheEndOfATransactionGivesBackEachRunOfRecordsWithOneCall) {
  constexpr int32_t kRecords = 4200;
  WriteRecords(*table_, NumberedRecords(5, kRecords - 4, "r"));
  // As a cursor's edit lock: the read lock the record's lock took goes with the operation.
  table_->LockRecord(6);
  table_->ReadUnlock();
  struct Run {
    int32_t First;
    int32_t Last;
  };
  // The lock calls of the transaction's end, the records of the runs locked and unlocked inside
  // it and record 9 locked, when Keep9, and held on.
  const auto endCalls = [&](const std::vector<Run>& Runs, bool Keep9, bool Commit) {
    database_->StartTransaction(nullptr);
    for (const Run& run : Runs) {
      for (int32_t record = run.First; record <= run.Last; ++record) {
        table_->LockRecord(record);
        table_->UnlockRecord(record);
      }
    }
    if (Keep9) table_->LockRecord(9);
    const TOperationCounter counter(osfoLock);
    if (Commit) {
      database_->Commit(false);
    } else {
      database_->Rollback();
    }
    return counter.Count();
  };
  const struct {
    const char* What;
    std::vector<Run> Runs;
    bool Keep9;
    int64_t Calls;
  } cases[] = {
      {"one record", {{2, 2}}, false, 1},
      {"adjacent records", {{1, 5}}, false, 1},
      {"runs beside records held on", {{1, 5}, {7, 8}, {10, 12}}, true, 3},
      {"single records apart", {{1, 1}, {3, 3}, {5, 5}, {8, 8}}, false, 4},
      {"a run longer than one call gives back", {{11, kRecords}}, false, 2},
  };
  for (const bool commit : {true, false}) {
    const int64_t bare = endCalls({}, false, commit);
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.What << (commit ? ", committed" : ", rolled back"));
      EXPECT_EQ(endCalls(c.Runs, c.Keep9, commit) - bare, c.Calls);
      for (const Run& run : c.Runs) {
        for (int32_t record = run.First; record <= run.Last; ++record) {
          EXPECT_FALSE(table_->IsRecordUnlockDeferred(record) || table_->IsRecordLocked(record))
              << record;
        }
        // The other user tries the run's ends, and those of the part of a long run that the first
        // call gave back (from the top).
        std::vector<int32_t> probed = {run.First, run.Last};
        if (run.Last - run.First >= 4096) {
          probed.insert(probed.end(), {run.Last - 4096, run.Last - 4095});
        }
        for (const int32_t record : probed) EXPECT_EQ(peer_->TryRecordLock(record), 0) << record;
      }
      EXPECT_EQ(peer_->TryRecordLock(6), STORE_RECLOCKFAILED);
      EXPECT_TRUE(table_->IsRecordLocked(6));
      if (c.Keep9) {
        EXPECT_EQ(peer_->TryRecordLock(9), STORE_RECLOCKFAILED);
        table_->UnlockRecord(9);
        EXPECT_EQ(peer_->TryRecordLock(9), 0);
      }
    }
  }
  table_->UnlockRecord(6);
  EXPECT_EQ(peer_->TryRecordLock(6), 0);
}

// A transaction holds every record it changed locked for the other user until it ends, however
// many and wherever they lie. Fewer than 64 runs of them apart from one another, exactly those;
// past that records between and beyond the runs are held as well, so that every lock call finds
// no more than 64 ranges of the table to pass (a bulk change's locks cost time linear in its
// records): the other user finds them locked in at most 64 runs. At the end only what was held
// before stays held: a record locked and not unlocked inside the transaction, wherever the runs
// around it lay.
TEST_P(TableSharingTest, ATransactionHoldsEveryRecordItChangedLockedUntilItsEnd) {
  constexpr int32_t kRecords = 600;
  constexpr int32_t kMostRuns = TRecordLockBytes::kMostSpans;
  WriteRecords(*table_, NumberedRecords(5, kRecords - 4, "r"));
  // Every Step-th record from First up to Last, in that order, or from Last down.
  const auto every = [](int32_t First, int32_t Last, int32_t Step, bool Down) {
    std::vector<int32_t> records;
    for (int32_t record = First; record <= Last; record += Step) records.push_back(record);
    if (Down) std::reverse(records.begin(), records.end());
    return records;
  };
  std::vector<int32_t> scattered = every(1, kRecords, 3, false);
  std::shuffle(scattered.begin(), scattered.end(), std::mt19937(88));
  const struct {
    const char* What;
    std::vector<int32_t> Changed;
    // The records the other user finds locked are exactly those changed.
    bool Exact;
  } cases[] = {
      {"a few records apart", every(10, 10 + 5 * (kMostRuns - 2), 5, false), true},
      {"many records apart, upwards", every(1, kRecords, 3, false), false},
      {"many records apart, downwards", every(2, kRecords, 2, true), false},
      {"many records apart, in no order", scattered, false},
  };
  constexpr int32_t kKept = 301;
  // Transactions of both kinds, one after the other.
  bool tableList = false;
  for (const auto& c : cases) {
    tableList = !tableList;
    SCOPED_TRACE(::testing::Message() << c.What << (tableList ? ", table list" : ""));
    const std::vector<std::string> names = {"Accounts"};
    database_->StartTransaction(tableList ? &names : nullptr);
    for (const int32_t record : c.Changed) {
      table_->LockRecord(record);
      table_->UnlockRecord(record);
    }
    table_->LockRecord(kKept);
    const std::vector<TRecordRun> runs = peer_->LockedRecords(1, kRecords);
    EXPECT_LE(runs.size(), static_cast<size_t>(kMostRuns));
    std::vector<int32_t> locked;
    for (const TRecordRun run : runs) {
      for (int32_t record = run.First; record <= run.Last; ++record) locked.push_back(record);
    }
    std::vector<int32_t> expected = c.Changed;
    expected.push_back(kKept);
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    if (c.Exact) {
      EXPECT_EQ(locked, expected);
    } else {
      EXPECT_TRUE(std::includes(locked.begin(), locked.end(), expected.begin(), expected.end()));
    }
    database_->Commit(false);
    const std::vector<TRecordRun> after = peer_->LockedRecords(1, kRecords);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].First, kKept);
    EXPECT_EQ(after[0].Last, kKept);
    table_->UnlockRecord(kKept);
    EXPECT_TRUE(peer_->LockedRecords(1, kRecords).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, TableSharingTest,
                         ::testing::Values(PeerKind::Process, PeerKind::Session),
                         [](const ::testing::TestParamInfo<PeerKind>& Info) {
                           return Info.param == PeerKind::Process ? std::string("OtherProcess")
                                                                  : std::string("OtherSession");
                         });

TEST_F(TableLockTest, SessionsOnTwoThreadsShareTheDatabase) {
  // Each thread works through its own session: its own table in transactions, and records of
  // the shared table locked and unlocked, the other thread's locks refusing it meanwhile.
  CreateTestTable(*database_, "Left", AccountsDefinition());
  CreateTestTable(*database_, "Right", AccountsDefinition());
  TDataSession& left = engine_.NewSession();
  TDataSession& right = engine_.NewSession();
  constexpr int32_t kRounds = 12;
  const auto work = [&](TDataSession& Session, const std::string& Own, int32_t& Refusals) {
    TDataDirectory* database = Session.OpenDataDirectory("Db", dir_.dir());
    TDataTable* own = database->OpenTable(Own, {});
    const std::vector<std::string> names = {Own};
    for (int32_t round = 0; round < kRounds; ++round) {
      database->StartTransaction(&names);
      WriteRecords(*own, NumberedRecords(round * 2 + 1, 2, Own));
      database->Commit(false);
      // Outside the transaction, so that the two transactions take disjoint tables.
      TDataTable* shared = database->OpenTable("Accounts", {});
      const int32_t record = 1 + round % 2;
      if (ErrorCodeOf([&] { shared->LockRecord(record); }) == 0) {
        shared->ReadUnlock();
        shared->UnlockRecord(record);
      } else {
        ++Refusals;
      }
      database->CloseTable(shared, {});
    }
    EXPECT_EQ(ReadRecords(*own), NumberedRecords(1, 2 * kRounds, Own));
    Session.CloseDataDirectory(database, false);
  };
  int32_t leftRefusals = 0;
  int32_t rightRefusals = 0;
  std::thread first([&] { work(left, "Left", leftRefusals); });
  std::thread second([&] { work(right, "Right", rightRefusals); });
  first.join();
  second.join();
  EXPECT_LE(leftRefusals + rightRefusals, 2 * kRounds);
  EXPECT_EQ(table_->GetRecordCount(), 4);
}

class TransactionStartTest : public TableLockTest {};

TEST_F(TransactionStartTest, ATableListTransactionTakesInEveryOpenTableInSlotOrder) {
  CreateTestTable(*database_, "Budget", AccountsDefinition());
  CreateTestTable(*database_, "Cash", AccountsDefinition());
  TDataTable* cash = database_->OpenTable("Cash", {});
  TDataTable* exclusive = database_->OpenTable("Budget", {.Exclusive = true});
  const std::vector<std::string> names = {"Ledger"};
  CreateTestTable(*database_, "Ledger", AccountsDefinition());
  database_->StartTransaction(&names);
  std::vector<std::string> order;
  for (TDataTable* table : database_->TransactionTables()) order.push_back(table->GetTableName());
  // The exclusive table has no slot; the others follow their slots (in the order the lock file
  // first met them).
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[0], "Budget");
  for (size_t i = 2; i < order.size(); ++i) {
    EXPECT_LT(database_->TransactionTables()[i - 1]->GetLockSlotNumber(),
              database_->TransactionTables()[i]->GetLockSlotNumber());
  }
  EXPECT_TRUE(cash->InTransaction());
  EXPECT_TRUE(exclusive->InTransaction());
  int32_t position = 0;
  ASSERT_TRUE(database_->FindOpenTable("Ledger", position));
  EXPECT_EQ(database_->OpenTableAt(position).OpenCount(), 0) << "taken in without a cursor";
  database_->StartTransaction(nullptr);
  EXPECT_TRUE(database_->TableListTransaction()) << "a second start does nothing";
  database_->Commit(false);
  EXPECT_FALSE(database_->FindOpenTable("Ledger", position)) << "freed with the transaction";
  database_->Commit(false);
  database_->Rollback();
}

TEST_F(TransactionStartTest, ATableOpenedDuringAnAllTablesTransactionJoinsIt) {
  CreateTestTable(*database_, "Cash", AccountsDefinition());
  database_->StartTransaction(nullptr);
  TDataTable* cash = database_->OpenTable("Cash", {});
  EXPECT_TRUE(cash->InTransaction());
  TDataTable* live = database_->OpenTable("Cash", {.LiveResult = true});
  EXPECT_EQ(live, cash);
  database_->CloseTable(live, {.LiveResult = true});
  CreateTestTable(*database_, "Budget", AccountsDefinition());
  TDataTable* result = database_->OpenTable("Budget", {.SqlSource = true, .LiveResult = true});
  EXPECT_FALSE(result->InTransaction()) << "a live result stays out";
  WriteRecords(*cash, NumberedRecords(1, 1, "c"));
  database_->Commit(true);
  EXPECT_EQ(cash->GetRecordCount(), 1);
}

// A commit takes the write regions of what it writes over the locks of them this process holds
// already: those of a table first listed in the lock file inside an all-tables transaction (a
// record's lock there takes no read lock of its own under the database's), and a read lock
// that a record's lock took before the transaction and nobody gave back.
TEST_F(TransactionStartTest, ACommitIsNotRefusedForALockItsOwnProcessHolds) {
  struct Case {
    const char* What;
    bool TableList;
    // The transaction changes a table that it lists first, else Accounts.
    bool NewTable;
  };
  const Case cases[] = {
      {"an all-tables transaction over a table it lists", false, true},
      {"a table-list transaction over a table it lists", true, true},
      {"an all-tables transaction after a record's lock kept its read lock", false, false},
      {"a table-list transaction after a record's lock kept its read lock", true, false},
  };
  int32_t made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::string name = "Accounts";
    int32_t records = table_->GetRecordCount();
    if (c.NewTable) {
      // Made and filled through exclusive opens, which list nothing.
      name = "Fresh" + std::to_string(++made);
      CreateTestTable(*database_, name, AccountsDefinition());
      TDataTable* exclusive = database_->OpenTable(name, {.Exclusive = true});
      WriteRecords(*exclusive, NumberedRecords(1, 3, "f"));
      database_->CloseTable(exclusive, {});
      records = 3;
    } else {
      table_->LockRecord(2);
      table_->UnlockRecord(2);
    }
    const std::vector<std::string> names = {name};
    database_->StartTransaction(c.TableList ? &names : nullptr);
    TDataTable* table = database_->OpenTable(name, {});
    table->LockRecord(1);
    table->UnlockRecord(1);
    WriteRecords(*table, NumberedRecords(20, 1, "t"));
    EXPECT_EQ(ErrorCodeOf([&] { database_->Commit(false); }), 0);
    if (database_->InTransaction()) {
      ADD_FAILURE() << "the transaction runs on";
      database_->Rollback();
    }
    database_->CloseTable(table, {});
    table_->ReadUnlock();
    const auto peer = MakePeer(PeerKind::Session, engine_, dir_.dir(), name);
    EXPECT_EQ(peer->RecordCount(), records + 1);
    EXPECT_EQ(peer->TryWriteLock(), 0) << "nothing stays held";
    EXPECT_EQ(peer->TryRecordLock(1), 0);
  }
}

TEST_F(TransactionStartTest, AFailedStartRollsBackWhatItStarted) {
  const std::vector<std::string> names = {"Missing"};
  EXPECT_EQ(ErrorCodeOf([&] { database_->StartTransaction(&names); }), STORE_OSENOENT);
  EXPECT_FALSE(database_->InTransaction());
  EXPECT_FALSE(table_->InTransaction());
  // Another session holds a table's transaction lock: this start cannot take it.
  TDataSession& other = engine_.NewSession();
  TDataDirectory* theirs = other.OpenDataDirectory("Db", dir_.dir());
  theirs->OpenTable("Accounts", {});
  const std::vector<std::string> accounts = {"Accounts"};
  theirs->StartTransaction(&accounts);
  CreateTestTable(*database_, "Budget", AccountsDefinition());
  const std::vector<std::string> both = {"Budget", "Accounts"};
  EXPECT_EQ(ErrorCodeOf([&] { database_->StartTransaction(&both); }), STORE_TRANSLOCK);
  EXPECT_FALSE(database_->InTransaction());
  for (int32_t i = 0; i < database_->OpenTableCount(); ++i) {
    EXPECT_FALSE(database_->OpenTableAt(i).InTransaction());
  }
  EXPECT_EQ(database_->OpenTableCount(), 1) << "the table taken in without a cursor is freed";
  EXPECT_EQ(ErrorCodeOf([&] { database_->StartTransaction(nullptr); }), STORE_TRANSLOCK);
  EXPECT_FALSE(table_->InTransaction());
  theirs->Rollback();
  database_->StartTransaction(&both);
  EXPECT_TRUE(database_->InTransaction());
}

}  // namespace
}  // namespace tablestore
