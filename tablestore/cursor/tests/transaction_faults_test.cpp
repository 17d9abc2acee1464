// A commit whose writes fail: it raises with the transaction still running (and still holding
// the other users off), and a retry writes everything. A commit whose lock calls are refused: a
// rollback or a retry afterwards gives back every lock of the transaction.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/native_path.h"
#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/cursor/database_journal.h"
#include "tablestore/cursor/tests/session_test_support.h"
#include "tablestore/cursor/tests/table_peer.h"
#include "tablestore/storage/tests/file_test_support.h"

namespace tablestore {
namespace {

using testing_support::AccountsDefinition;
using testing_support::CreateTestTable;
using testing_support::ErrorCodeOf;
using testing_support::NumberedRecords;
using testing_support::ProcessPeer;
using testing_support::ReadRecords;
using testing_support::SessionEngine;
using testing_support::TestRecord;
using testing_support::TScopedFaultPlan;
using testing_support::WriteRecords;

// Two tables with records on disk and more in a running transaction. HoldingMore: the
// transaction also holds a record lock to its end and, in a table list, a third table that no
// cursor opened (closed again at the transaction's end).
class CommitFaultTest : public ::testing::Test {
 protected:
  void Prepare(bool TableList, bool HoldingMore = false) {
    dir_ = std::make_unique<::testing_support::TempDir>();
    database_ = session_.OpenDataDirectory("Db", dir_->dir());
    CreateTestTable(*database_, "Accounts", AccountsDefinition());
    CreateTestTable(*database_, "Notes", AccountsDefinition(true));
    accounts_ = database_->OpenTable("Accounts", {});
    notes_ = database_->OpenTable("Notes", {});
    WriteRecords(*accounts_, NumberedRecords(1, 3, "a"));
    WriteRecords(*notes_, NumberedRecords(1, 2, "n"));
    std::vector<std::string> names = {"Accounts", "Notes"};
    if (HoldingMore) {
      CreateTestTable(*database_, "Idle", AccountsDefinition());
      names.push_back("Idle");
    }
    database_->StartTransaction(TableList ? &names : nullptr);
    WriteRecords(*accounts_, NumberedRecords(4, 40, "a"));
    WriteRecords(*notes_, NumberedRecords(3, 30, "n"));
    if (HoldingMore) {
      accounts_->LockRecord(1);
      accounts_->UnlockRecord(1);
    }
  }
  void Finish() {
    session_.CloseDataDirectory(database_, false);
    database_ = nullptr;
    dir_.reset();
  }
  // Every table opens again with all of its records and sound files.
  void ExpectEverythingWritten() {
    TDataSession& reader = engine_.NewSession();
    TDataDirectory* database = reader.OpenDataDirectory("Db", dir_->dir());
    const std::pair<const char*, std::vector<TestRecord>> expected[] = {
        {"Accounts", NumberedRecords(1, 43, "a")}, {"Notes", NumberedRecords(1, 32, "n")}};
    for (const auto& [name, records] : expected) {
      TDataTable* table = database->OpenTable(name, {});
      EXPECT_EQ(ReadRecords(*table), records) << name;
      EXPECT_EQ(table->GetRecordCount(), static_cast<int32_t>(records.size())) << name;
      EXPECT_NO_THROW(table->VerifyStructure()) << name;
    }
    engine_.FreeSession(reader);
  }

  // Another process can write each table and lock the record the transaction held: nothing of
  // this one's transactions holds them.
  void ExpectTablesFree() {
    for (const char* name : {"Accounts", "Notes", "Idle"}) {
      EXPECT_EQ(ProcessPeer(dir_->dir(), name).TryWriteLock(), 0) << name << " is free";
    }
    EXPECT_EQ(ProcessPeer(dir_->dir(), "Accounts").TryRecordLock(1), 0) << "its record is free";
  }
  // This process starts, writes and commits a transaction of the other kind, then one of the
  // same kind, which leave nothing held.
  void CommitMoreTransactions(bool TableList) {
    const std::vector<std::string> names = {"Accounts", "Notes"};
    int32_t note = 50;
    for (const bool tableList : {!TableList, TableList}) {
      SCOPED_TRACE(tableList ? "next: table list" : "next: all tables");
      EXPECT_EQ(ErrorCodeOf([&] { database_->StartTransaction(tableList ? &names : nullptr); }), 0);
      WriteRecords(*notes_, NumberedRecords(note++, 1, "n"));
      EXPECT_EQ(ErrorCodeOf([&] { database_->Commit(false); }), 0);
    }
    ExpectTablesFree();
  }

  SessionEngine engine_;
  TDataSession& session_ = engine_.NewSession();
  std::unique_ptr<::testing_support::TempDir> dir_;
  TDataDirectory* database_ = nullptr;
  TDataTable* accounts_ = nullptr;
  TDataTable* notes_ = nullptr;
};

TEST_F(CommitFaultTest, AFailedCommitKeepsTheTransactionAndARetryFinishesIt) {
  for (const bool tableList : {true, false}) {
    bool faulted = true;
    for (int64_t n = 0; faulted; ++n) {
      Prepare(tableList);
      int32_t code = 0;
      {
        TScopedFaultPlan plan(TOsFaultPlan{n, true, EIO, osfoWrite | osfoFlush});
        code = ErrorCodeOf([&] { database_->Commit(true); });
        faulted = OsFaultFailureCount() > 0;
      }
      SCOPED_TRACE(::testing::Message()
                   << (tableList ? "table list" : "all tables") << ", write or flush " << n);
      if (faulted) {
        EXPECT_NE(code, 0) << "the failure reaches the caller";
        EXPECT_TRUE(database_->InTransaction());
        EXPECT_TRUE(accounts_->InTransaction() || notes_->InTransaction())
            << "a table whose changes were not written stays in";
        // The transaction still holds the other process off.
        ProcessPeer other(dir_->dir(), accounts_->InTransaction() ? "Accounts" : "Notes");
        EXPECT_EQ(other.TryWriteLock(), STORE_WRITELOCK);
        database_->Commit(true);
      } else {
        EXPECT_EQ(code, 0);
      }
      EXPECT_FALSE(database_->InTransaction());
      EXPECT_FALSE(accounts_->InTransaction());
      ExpectEverythingWritten();
      Finish();
    }
  }
}

// A store of the commit's records into the journal's map meets a bus error where the disk has no
// room for the page (a file system that allocates at every write, full), or where the file was
// cut under the map, as here: the commit fails with 9218 rather than the process being killed,
// the transaction goes on, and a retry writes everything, its journal started again with calls.
TEST_F(CommitFaultTest, ACommitWhoseJournalMapFailsRaisesAndARetryFinishesIt) {
  Prepare(false);
  const std::string journal = database_->Journal()->FileName();
  ASSERT_FALSE(journal.empty());
  std::filesystem::resize_file(NativeFileName(journal), 0);
  EXPECT_EQ(ErrorCodeOf([&] { database_->Commit(false); }), STORE_WRITEERR);
  EXPECT_TRUE(database_->InTransaction());
  database_->Commit(false);
  EXPECT_FALSE(database_->InTransaction());
  ExpectEverythingWritten();
  Finish();
}

TEST_F(CommitFaultTest, ARollbackAfterAFailedCommitDropsWhatWasNotWritten) {
  Prepare(true);
  {
    // The first table committed (the last in lock order) fails at once.
    TScopedFaultPlan plan(TOsFaultPlan{0, true, EIO, osfoWrite});
    EXPECT_NE(ErrorCodeOf([&] { database_->Commit(false); }), 0);
  }
  ASSERT_TRUE(notes_->InTransaction());
  ASSERT_TRUE(accounts_->InTransaction());
  database_->Rollback();
  EXPECT_EQ(ReadRecords(*accounts_), NumberedRecords(1, 3, "a"));
  EXPECT_EQ(ReadRecords(*notes_), NumberedRecords(1, 2, "n"));
  // A flush afterwards has nothing of the transaction left to write.
  notes_->FlushBuffers({.ForceDataHeader = true});
  TDataSession& reader = engine_.NewSession();
  TDataTable* table = reader.OpenDataDirectory("Db", dir_->dir())->OpenTable("Notes", {});
  EXPECT_EQ(ReadRecords(*table), NumberedRecords(1, 2, "n"));
  Finish();
}

// The system refuses a commit's lock calls from the n-th on, the last release at its end
// included. Whatever the commit got to, a rollback or a retry afterwards leaves nothing of the
// transaction locked: another process writes both tables and locks the record the transaction
// held, and this one commits transactions of both kinds. The records are all written or none, in
// both tables alike.
TEST_F(CommitFaultTest, AFailedLockCallOfACommitLeavesNothingHeldAfterARollbackOrARetry) {
  for (const bool retry : {false, true}) {
    for (const bool tableList : {true, false}) {
      bool faulted = true;
      for (int64_t n = 0; faulted; ++n) {
        SCOPED_TRACE(::testing::Message()
                     << (tableList ? "table list" : "all tables") << ", lock call " << n
                     << " refused, then " << (retry ? "a retry" : "a rollback"));
        Prepare(tableList, true);
        int32_t code = 0;
        {
          TScopedFaultPlan plan(
              TOsFaultPlan{.FailAfter = n, .Once = false, .Operations = osfoLock});
          code = ErrorCodeOf([&] { database_->Commit(false); });
          faulted = OsFaultFailureCount() > 0;
        }
        if (faulted) {
          EXPECT_NE(code, 0) << "the failure reaches the caller";
          if (retry) {
            EXPECT_EQ(ErrorCodeOf([&] { database_->Commit(false); }), 0);
          } else {
            EXPECT_EQ(ErrorCodeOf([&] { database_->Rollback(); }), 0);
          }
        } else {
          EXPECT_EQ(code, 0);
        }
        EXPECT_FALSE(database_->InTransaction());
        ExpectTablesFree();
        const std::vector<TestRecord> accounts = ReadRecords(*accounts_);
        if (retry || accounts.size() != 3) {
          ExpectEverythingWritten();
        } else {
          EXPECT_EQ(ReadRecords(*notes_), NumberedRecords(1, 2, "n")) << "none of it written";
        }
        CommitMoreTransactions(tableList);
        Finish();
      }
    }
  }
}

// The system refuses a rollback's lock calls from the n-th on: the rollback still drops the
// changes and ends the transaction, and what it left held is given back when the next
// transaction starts, of either kind, so that nothing stays locked.
TEST_F(CommitFaultTest, ALockRefusedAtARollbackIsGivenBackWhenTheNextTransactionStarts) {
  for (const auto& [tableList, backupFirst] :
       {std::pair{true, false}, std::pair{false, false}, std::pair{true, true}}) {
    bool faulted = true;
    for (int64_t n = 0; faulted; ++n) {
      SCOPED_TRACE(::testing::Message()
                   << (tableList ? "table list" : "all tables") << ", lock call " << n
                   << (backupFirst ? ", then a backup" : ""));
      Prepare(tableList, true);
      int32_t code = 0;
      {
        TScopedFaultPlan plan(TOsFaultPlan{.FailAfter = n, .Once = false, .Operations = osfoLock});
        code = ErrorCodeOf([&] { database_->Rollback(); });
        faulted = OsFaultFailureCount() > 0;
      }
      EXPECT_EQ(code != 0, faulted) << "a refusal reaches the caller";
      EXPECT_FALSE(database_->InTransaction());
      EXPECT_EQ(ReadRecords(*accounts_), NumberedRecords(1, 3, "a"));
      EXPECT_EQ(ReadRecords(*notes_), NumberedRecords(1, 2, "n"));
      if (backupFirst) {
        // A backup's locks are not refused by what the rollback left.
        EXPECT_TRUE(database_->Backup({.FileName = dir_->file("Db.bak"), .Tables = {"Notes"}}));
      }
      CommitMoreTransactions(tableList);
      Finish();
    }
  }
}

}  // namespace
}  // namespace tablestore
