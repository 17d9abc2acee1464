// Readers of other processes while a writer dies: a writer's commit is killed at each chosen
// change of a file (the crash campaigns' choice, STORE_CRASH_POINTS), while one reader walks the
// tables over and over from the files (caches of a few units) and another, idle while the writer
// dies, walks them after someone else undid what the writer left. Every walk must give the records
// as before the commit or as after it, whole: never units of the unfinished commit mixed with older
// ones, and never, after the recovery, units of the undone commit that a reader kept.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/cursor/tests/crash_reader_support.h"
#include "tablestore/storage/journal_format.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/table_locks.h"
#include "tablestore/testing/helper_process.h"

namespace tablestore {
namespace {

using testing_support::ChooseCrashPoints;
using testing_support::CopyDirectory;
using testing_support::CrashCursor;
using testing_support::CrashPointBudget;
using testing_support::CrashState;
using testing_support::kCrashTables;
using testing_support::PrepareCrashBase;
using testing_support::ReadCrashState;
using testing_support::SessionEngine;
using testing_support::THelperProcess;
using testing_support::WalkDigest;

// The work of a scenario: the tables before and after it, and the letters of its operations.
struct ScenarioRun {
  CrashState Before;
  CrashState After;
  std::string Letters;
  // The walk digests of each table before and after.
  std::map<std::string, std::set<std::string>> Whole;
};

ScenarioRun RunScenario(const std::string& Base, const std::string& Scenario) {
  ScenarioRun run;
  run.Before = ReadCrashState(Base);
  ::testing_support::TempDir finished;
  CopyDirectory(Base, finished.dir());
  THelperProcess helper({"crash-scenario", finished.dir(), Scenario, "-1", "die"});
  EXPECT_EQ(helper.ReadLine(), "done");
  run.Letters = helper.ReadLine();
  EXPECT_EQ(helper.Wait(), 0);
  run.After = ReadCrashState(finished.dir());
  for (const CrashState* state : {&run.Before, &run.After}) {
    for (const auto& [table, tableState] : *state) run.Whole[table].insert(WalkDigest(tableState));
  }
  return run;
}

// Holds the directory's journals open exclusively, and their owner bytes of the lock file
// (through the database's lock file, which the process shares), as their owner does while it
// lives.
class HeldJournals {
 public:
  HeldJournals(TDataDirectory& Database, const std::string& Directory) : locks_(Database) {
    locks_.Open();
    for (const std::string& journal : testing_support::JournalFiles(Directory)) {
      const TOsFileHandle handle = OsOpenFile(journal, false, true, false, false);
      if (handle == kOsInvalidFileHandle) continue;
      handles_.push_back(handle);
      uint32_t process = 0;
      uint32_t number = 0;
      if (JournalOwnerOf(std::filesystem::path(journal).filename().string(), process, number) &&
          locks_.TryJournalOwnerLock(process, number)) {
        owners_.emplace_back(process, number);
      }
    }
  }
  // The owner dies.
  ~HeldJournals() {
    for (const TOsFileHandle handle : handles_) OsCloseFile(handle);
    for (const auto& [process, number] : owners_) locks_.JournalOwnerUnlock(process, number);
  }
  HeldJournals(const HeldJournals&) = delete;
  HeldJournals& operator=(const HeldJournals&) = delete;

 private:
  TDataDirectoryLocks locks_;
  std::vector<TOsFileHandle> handles_;
  std::vector<std::pair<uint32_t, uint32_t>> owners_;
};

// What a reader printed: the walk digests it saw, by table.
std::map<std::string, std::set<std::string>> ReadSeen(THelperProcess& Reader) {
  std::map<std::string, std::set<std::string>> seen;
  for (std::string line = Reader.ReadLine(); line != "end"; line = Reader.ReadLine()) {
    if (line.empty()) {
      ADD_FAILURE() << "the reader ended without its report";
      break;
    }
    const size_t space = line.find(' ');
    seen[line.substr(0, space)].insert(line.substr(space + 1));
  }
  return seen;
}

// Calls Each(Scenario, Run, N, Work) for a post and a commit, each killed at every chosen
// operation N of it, Work a fresh copy of the tables the scenario starts from.
template <typename Body>
void ForEachKillPoint(const Body& Each) {
  for (const char* scenario : {"post", "commit"}) {
    SCOPED_TRACE(scenario);
    ::testing_support::TempDir base;
    PrepareCrashBase(base.dir(), scenario);
    const ScenarioRun run = RunScenario(base.dir(), scenario);
    for (const int64_t n : ChooseCrashPoints(run.Letters, CrashPointBudget())) {
      SCOPED_TRACE(::testing::Message() << "killed at operation " << n << " of " << run.Letters);
      ::testing_support::TempDir work;
      CopyDirectory(base.dir(), work.dir());
      Each(scenario, run, n, work.dir());
    }
  }
}

// The walk digest of each table as the database reads it now, or the error it gave.
std::map<std::string, std::string> WalkTables(TDataDirectory& Database) {
  std::map<std::string, std::string> read;
  for (const std::string& table : kCrashTables) {
    try {
      read[table] = WalkDigest(CrashCursor(Database, table, true));
    } catch (const EStoreEngineError& e) {
      read[table] = "error " + std::to_string(e.ErrorCode());
    }
  }
  return read;
}

TEST(CrashReaderTest, ReadersOfOtherProcessesSeeACommitKilledAtAnyPointWholeOrAbsent) {
  ForEachKillPoint([](const char* scenario, const ScenarioRun& run, int64_t n,
                      const std::string& work) {
    THelperProcess walking({"crash-reader", work, "reopen"});
    THelperProcess idle({"crash-reader", work, "keep"});
    ASSERT_EQ(walking.ReadLine(), "ready");
    ASSERT_EQ(idle.ReadLine(), "ready");
    walking.Release();
    {
      THelperProcess writer({"crash-scenario", work, scenario, std::to_string(n), "die", "2000"});
      EXPECT_EQ(writer.ReadLine(), "") << "the work ended before it returned";
      EXPECT_EQ(writer.Wait(), -1);
    }
    // The walking reader goes on past the writer's death, and undoes what it left.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    walking.Release();
    const auto walked = ReadSeen(walking);
    idle.Release();
    idle.Release();
    const auto idleSeen = ReadSeen(idle);
    EXPECT_EQ(walking.Wait(), 0);
    EXPECT_EQ(idle.Wait(), 0);
    const CrashState found = ReadCrashState(work);
    EXPECT_TRUE(found == run.Before || found == run.After);
    for (const auto* seen : {&walked, &idleSeen}) {
      for (const auto& [table, digests] : *seen) {
        for (const std::string& digest : digests) {
          EXPECT_EQ(run.Whole.at(table).count(digest), 1u)
              << table << " walked as neither before nor after: " << digest;
        }
      }
    }
    // The idle reader kept what it had read before the commit and read the rest after the
    // recovery: the tables as they are now.
    for (const auto& [table, digests] : idleSeen) {
      EXPECT_EQ(digests, std::set<std::string>{WalkDigest(found.at(table))}) << table;
    }
  });
}

// A reader that opened the tables while a writer's commit was under way (its journal held, its
// headers written first) and reads them after the writer died: before it reads a unit it must
// undo what the writer left and take the headers again, also when another process undid it and
// committed since, moving the change counters to the values the reader had read.
TEST(CrashReaderTest, ATableOpenedDuringACommitIsReadWholeAfterTheWriterDied) {
  ForEachKillPoint([](const char* scenario, const ScenarioRun& run, int64_t n,
                      const std::string& base) {
    for (const bool laterCommit : {false, true}) {
      SCOPED_TRACE(laterCommit ? "then recovered and committed" : "read after the death");
      ::testing_support::TempDir work;
      CopyDirectory(base, work.dir());
      {
        THelperProcess writer({"crash-scenario", work.dir(), scenario, std::to_string(n), "die"});
        EXPECT_EQ(writer.ReadLine(), "");
        EXPECT_EQ(writer.Wait(), -1);
      }
      std::map<std::string, std::string> read;
      {
        SessionEngine engine;
        TDataDirectory* database = engine.NewSession().OpenDataDirectory("Db", work.dir());
        {
          HeldJournals owner(*database, work.dir());
          for (const std::string& table : kCrashTables) database->OpenTable(table, {});
        }
        if (laterCommit) {
          THelperProcess other({"crash-scenario", work.dir(), "commit", "-1", "die"});
          EXPECT_EQ(other.ReadLine(), "done");
          EXPECT_EQ(other.Wait(), 0);
        }
        read = WalkTables(*database);
      }
      const CrashState found = ReadCrashState(work.dir());
      if (!laterCommit) EXPECT_TRUE(found == run.Before || found == run.After);
      for (const std::string& table : kCrashTables) {
        EXPECT_EQ(read[table], WalkDigest(found.at(table))) << table;
      }
    }
  });
}

// A reader that opened the tables while a writer stood in the middle of its commit (its headers
// written first, its write lock held) and walked them once the writer died, keeping what it read;
// then another process commits, its change counters reaching the values the dead writer had
// written: the reader's next walk (which looks for changes first: strict change detection) must
// show that commit's rows, never the dead commit's.
TEST(CrashReaderTest, AReaderThatKeptATableOpenedDuringADeadCommitSeesTheNextCommit) {
  ForEachKillPoint(
      [](const char* scenario, const ScenarioRun& run, int64_t n, const std::string& work) {
        std::map<std::string, std::string> first;
        std::map<std::string, std::string> next;
        {
          SessionEngine engine;
          TDataSession& session = engine.NewSession();
          session.SetStrictChangeDetection(true);
          TDataDirectory* database = session.OpenDataDirectory("Db", work);
          {
            THelperProcess writer({"crash-scenario", work, scenario, std::to_string(n), "hold"});
            ASSERT_EQ(writer.ReadLine(), "held");
            for (const std::string& table : kCrashTables) database->OpenTable(table, {});
            writer.Release();
            EXPECT_EQ(writer.Wait(), -1);
          }
          first = WalkTables(*database);
          THelperProcess other({"crash-scenario", work, "commit", "-1", "die"});
          EXPECT_EQ(other.ReadLine(), "done");
          EXPECT_EQ(other.Wait(), 0);
          next = WalkTables(*database);
        }
        const CrashState found = ReadCrashState(work);
        for (const std::string& table : kCrashTables) {
          EXPECT_EQ(run.Whole.at(table).count(first[table]), 1u)
              << table << " walked as neither before nor after: " << first[table];
          EXPECT_EQ(next[table], WalkDigest(found.at(table))) << table;
        }
      });
}

// A rebuild that swaps its new table in closes the table's files for its renames: another
// process may open the table in that moment and find the new files under its names. When the
// rebuild dies after its renames and before it marked them done, the swap counts as never made:
// the opener's first read undoes it (takes the renames back) and must then read the old table
// whole, never the new one, and never be refused for good because it holds the new files open
// itself (no recovery could then move them, in any process, until it closed the table).
TEST(CrashReaderTest, ATableOpenedInASwapsRenamesIsReadAsTheOldTableOnceTheSwapperDied) {
  const struct {
    const char* Scenario;
    // The table whose files the swap replaces.
    const char* Table;
  } cases[] = {
      {"optimize", "Notes"}, {"alter", "Notes"}, {"copy-over", "Ledger"}, {"restore", "Notes"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Scenario);
    ::testing_support::TempDir base;
    PrepareCrashBase(base.dir(), c.Scenario);
    const ScenarioRun run = RunScenario(base.dir(), c.Scenario);
    const std::string old = WalkDigest(run.Before.at(c.Table));
    // From the change after the last rename to the record that marks the renames done.
    const size_t renamed = run.Letters.rfind('r');
    ASSERT_NE(renamed, std::string::npos);
    const size_t marked = run.Letters.find('w', renamed);
    ASSERT_NE(marked, std::string::npos);
    for (size_t n = renamed + 1; n <= marked; ++n) {
      SCOPED_TRACE(::testing::Message() << "held at operation " << n << " of " << run.Letters);
      ::testing_support::TempDir work;
      CopyDirectory(base.dir(), work.dir());
      std::string read;
      {
        SessionEngine engine;
        TDataDirectory* database = engine.NewSession().OpenDataDirectory("Db", work.dir());
        {
          THelperProcess writer(
              {"crash-scenario", work.dir(), c.Scenario, std::to_string(n), "hold"});
          ASSERT_EQ(writer.ReadLine(), "held");
          database->OpenTable(c.Table, {});
          writer.Release();
          EXPECT_EQ(writer.Wait(), -1);
        }
        try {
          TDataCursor& cursor = CrashCursor(*database, c.Table, true);
          read = WalkDigest(cursor);
          cursor.CloseCursor();
        } catch (const EStoreEngineError& e) {
          read = e.what();
        }
      }
      EXPECT_EQ(read, old);
      EXPECT_EQ(testing_support::JournalFiles(work.dir()), std::vector<std::string>());
      EXPECT_TRUE(ReadCrashState(work.dir()) == run.Before);
    }
  }
}

}  // namespace
}  // namespace tablestore
