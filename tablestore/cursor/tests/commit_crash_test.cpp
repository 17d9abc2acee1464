// Crash tests: the scripted work of a helper process is killed at its n-th change of a file or a
// folder (a write, a truncation, a flush, a creation, a rename, a deletion or a folder sync), for
// n in turn, and the next opener must find every table exactly as before the work or as after
// it, whole: walked both ways by two indexes, every BLOB read, verified sound. With two faults,
// the next opener's recovery is killed as well, at each of its own changes, and the opener after
// it must find the same.
//
// STORE_CRASH_POINTS sets how many kill points each scenario tries (0: every one). The default
// (for continuous integration) takes the first point of each kind of operation the scenario
// makes, so that every kind is a kill point, and spreads the rest of the budget evenly over the
// whole run.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/string_list.h"
#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/cursor/tests/crash_reader_support.h"
#include "tablestore/cursor/tests/crash_test_support.h"
#include "tablestore/cursor/tests/cursor_test_support.h"
#include "tablestore/storage/journal_format.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/lock_waits.h"
#include "tablestore/storage/table_locks.h"
#include "tablestore/storage/tests/file_test_support.h"
#include "tablestore/testing/helper_command.h"
#include "tablestore/testing/helper_process.h"

namespace tablestore {
namespace {

using testing_support::ChooseCrashPoints;
using testing_support::CopyDirectory;
using testing_support::CrashPointBudget;
using testing_support::CrashState;
using testing_support::MakeCrashTables;
using testing_support::PrepareCrashBase;
using testing_support::ReadCrashState;
using testing_support::THelperProcess;
using testing_support::TOperationCounter;

// A folder of the crash tables, made before anything else of the fixture is.
struct CrashTablesFolder {
  CrashTablesFolder() { MakeCrashTables(dir.dir()); }
  ::testing_support::TempDir dir;
};

// The crash tables and one session's database on them, for the tests that commit there.
struct CommitFolder : CrashTablesFolder {
  testing_support::SessionEngine engine;
  TDataDirectory* database = engine.NewSession().OpenDataDirectory("Db", dir.dir());
};

// The name of a journal in the folder whose owning process no longer runs (none of its number).
std::string StrayJournal(const ::testing_support::TempDir& Dir) {
  return Dir.dir() + kJournalNamePrefix + "999999-0" + kJournalExtension;
}

// The names of the files of a directory.
std::set<std::string> FileNames(const std::string& Directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The journals in a directory, and the copies of index files that no backup of their table
// (whose data file copy goes with them) kept: none may stay once the work closed its database.
std::vector<std::string> WorkFiles(const std::string& Directory) {
  const std::set<std::string> names = FileNames(Directory);
  std::vector<std::string> found;
  for (const std::string& name : names) {
    const std::filesystem::path path(name);
    const bool indexCopy =
        path.extension() == ".ibk" && names.count(path.stem().string() + ".dbk") == 0;
    if (path.extension() == ".jnl" || indexCopy) found.push_back(name);
  }
  return found;
}

// The bytes of the tables' files, by file name.
std::map<std::string, std::string> TableFileBytes(
    const std::string& Directory,
    const std::vector<std::string>& Tables = testing_support::kCrashTables) {
  std::map<std::string, std::string> bytes;
  for (const std::string& table : Tables) {
    for (const char* extension : {".dat", ".idx", ".blb"}) {
      bytes[table + extension] = testing_support::ReadWholeFile(Directory + table + extension);
    }
  }
  return bytes;
}

// The change counter of a table file's bytes (its header's first four, little-endian).
int32_t ChangeCounterOf(const std::string& Bytes) {
  return Bytes.size() < 4 ? 0 : ReadLE<int32_t>(reinterpret_cast<const uint8_t*>(Bytes.data()));
}

// The table files as they stood at each stage of a run (before the work, after a crash, after a
// recovery, ...): a reader of another process that kept what it read of a file under one change
// counter must find that counter again only with those bytes. A recovery that put an old counter
// back would let a later commit bring back the dead writer's.
void ExpectNoCounterStandsForTwoStates(
    const std::vector<std::map<std::string, std::string>>& Stages) {
  for (size_t i = 0; i < Stages.size(); ++i) {
    for (size_t j = i + 1; j < Stages.size(); ++j) {
      for (const auto& [name, bytes] : Stages[j]) {
        const auto earlier = Stages[i].find(name);
        if (earlier == Stages[i].end() || earlier->second.empty() || bytes.empty()) continue;
        const int32_t counter = ChangeCounterOf(bytes);
        if (ChangeCounterOf(earlier->second) != counter) continue;
        EXPECT_TRUE(earlier->second == bytes)
            << name << ": change counter " << counter << " at stages " << i << " and " << j
            << " with other bytes";
      }
    }
  }
}

// A database of the two notes tables, its state before the scenario and after it, and the
// operations the scenario makes.
class CrashTest : public ::testing::Test {
 protected:
  void Prepare(const std::string& Scenario) {
    base_ = std::make_unique<::testing_support::TempDir>();
    PrepareCrashBase(base_->dir(), Scenario);
    before_ = ReadCrashState(base_->dir());
    files_ = FileNames(base_->dir());
    ::testing_support::TempDir finished;
    CopyDirectory(base_->dir(), finished.dir());
    THelperProcess helper({"crash-scenario", finished.dir(), Scenario, "-1", "die"});
    ASSERT_EQ(helper.ReadLine(), "done");
    letters_ = helper.ReadLine();
    ASSERT_EQ(helper.Wait(), 0);
    EXPECT_EQ(WorkFiles(finished.dir()), std::vector<std::string>());
    after_ = ReadCrashState(finished.dir());
    EXPECT_EQ(WorkFiles(finished.dir()), std::vector<std::string>());
    const std::set<std::string> finishedFiles = FileNames(finished.dir());
    files_.insert(finishedFiles.begin(), finishedFiles.end());
    ASSERT_NE(before_, after_);
    for (const auto& [table, state] : after_) {
      ASSERT_TRUE(state.Sound && !state.WalksDiffer) << table;
    }
  }

  // Runs the scenario and cuts the power once it returned: the tables must be as after it (a
  // flushed commit) or as after or before it.
  void CutPowerAfter(const std::string& Scenario, bool Durable) {
    ::testing_support::TempDir work;
    CopyDirectory(base_->dir(), work.dir());
    {
      THelperProcess helper({"crash-scenario", work.dir(), Scenario, "-1", "power-cut-after"});
      EXPECT_EQ(helper.ReadLine(), "done");
      EXPECT_EQ(helper.Wait(), -1);
    }
    const CrashState found = ReadCrashState(work.dir());
    if (Durable) {
      EXPECT_EQ(found, after_);
    } else {
      EXPECT_TRUE(found == before_ || found == after_);
    }
  }

  // Runs the scenario killed at each chosen point; the tables must be before or after.
  void KillAtEachPoint(const std::string& Scenario, const char* Action) {
    const std::vector<int64_t> points = ChooseCrashPoints(letters_, CrashPointBudget());
    std::set<char> kinds;
    for (const int64_t n : points) {
      kinds.insert(letters_[static_cast<size_t>(n)]);
      SCOPED_TRACE(::testing::Message()
                   << Scenario << " " << Action << " at operation " << n << " of " << letters_);
      ::testing_support::TempDir work;
      CopyDirectory(base_->dir(), work.dir());
      {
        THelperProcess helper({"crash-scenario", work.dir(), Scenario, std::to_string(n), Action});
        EXPECT_EQ(helper.ReadLine(), "") << "the work ended before it returned";
        EXPECT_EQ(helper.Wait(), -1);
      }
      CrashState found;
      if (!ReadBeforeOrAfter(work.dir(), found)) continue;
      ExpectNothingLeftBehind(work.dir());
    }
    // Every kind of operation the scenario makes was a kill point.
    EXPECT_EQ(kinds, std::set<char>(letters_.begin(), letters_.end()));
  }

  // The tables as the next opener finds them, which must be as before the work or as after it;
  // false, with a failure added, when they cannot be read.
  bool ReadBeforeOrAfter(const std::string& Directory, CrashState& Found) {
    try {
      Found = ReadCrashState(Directory);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      return false;
    }
    EXPECT_TRUE(Found == before_ || Found == after_);
    return true;
  }

  // Nothing of the work or of a recovery is left behind: no journal, no copy of an index file, no
  // file set aside or half built; only the files the database had before the work.
  void ExpectNothingLeftBehind(const std::string& Directory) const {
    std::vector<std::string> left;
    for (const std::string& name : FileNames(Directory)) {
      if (files_.count(name) == 0) left.push_back(name);
    }
    EXPECT_EQ(left, std::vector<std::string>());
  }

  // Runs the scenario over the directory's database, killed at its N-th change.
  static void KillTheWorkAt(const std::string& Directory, const std::string& Scenario, int64_t N) {
    THelperProcess helper({"crash-scenario", Directory, Scenario, std::to_string(N), "die"});
    EXPECT_EQ(helper.ReadLine(), "") << "the work ended before it returned";
    EXPECT_EQ(helper.Wait(), -1);
  }

  // The scenario's kill points chosen from its end: the last point of each kind of operation
  // first, where a crash leaves the most to recover.
  std::vector<int64_t> PointsFromTheEnd() const {
    const std::string backward(letters_.rbegin(), letters_.rend());
    std::vector<int64_t> points;
    for (const int64_t back : ChooseCrashPoints(backward, CrashPointBudget())) {
      points.push_back(static_cast<int64_t>(letters_.size()) - 1 - back);
    }
    return points;
  }

  // The scenario's last change, and the change right after its last rename when one follows it:
  // where a crash leaves the most to recover.
  std::vector<int64_t> LastPointAndAfterTheLastRename() const {
    std::vector<int64_t> kills = {static_cast<int64_t>(letters_.size()) - 1};
    const size_t renamed = letters_.rfind('r');
    if (renamed != std::string::npos && renamed + 1 < letters_.size() - 1) {
      kills.push_back(static_cast<int64_t>(renamed) + 1);
    }
    return kills;
  }

  // Runs the scenario killed at each chosen point, then the next opener killed at each chosen
  // point of its recovery: a third opener must find the tables before or after, and nothing of
  // the work or of the recoveries left behind. The work's points are chosen from its end (the
  // last point of each kind of operation first), where a crash leaves the most to recover:
  // written units, renames made, a swap done. With an Action of "power-cut" the recovery ends
  // as a power cut would end it (what it did not sync is lost), at each point and once more
  // right after it returned.
  void KillTheRecoveryAtEachPoint(const std::string& Scenario, const char* Action = "die") {
    for (const int64_t n : PointsFromTheEnd()) {
      ::testing_support::TempDir hot;
      CopyDirectory(base_->dir(), hot.dir());
      KillTheWorkAt(hot.dir(), Scenario, n);
      // The operations of the recovery, counted over a copy (a plan that only counts).
      std::string recovery;
      {
        ::testing_support::TempDir counted;
        CopyDirectory(hot.dir(), counted.dir());
        OsSetFaultPlan(TOsFaultPlan{-1, true, EIO, osfoChanges});
        testing_support::RecoverCrashTables(counted.dir());
        recovery = testing_support::OperationLetters(OsFaultCallLog());
        OsClearFaultPlan();
      }
      // The recoveries killed at their points run side by side, each over its own copy.
      std::vector<int64_t> points = ChooseCrashPoints(recovery, CrashPointBudget());
      const bool powerCut = std::string(Action) == "power-cut";
      // -1: the recovery returns, then the power goes.
      if (powerCut) points.push_back(-1);
      std::vector<std::unique_ptr<::testing_support::TempDir>> works;
      std::vector<std::unique_ptr<THelperProcess>> helpers;
      for (const int64_t m : points) {
        if (m >= 0) recoveryKinds_.insert(recovery[static_cast<size_t>(m)]);
        works.push_back(std::make_unique<::testing_support::TempDir>());
        CopyDirectory(hot.dir(), works.back()->dir());
        helpers.push_back(std::make_unique<THelperProcess>(
            std::vector<std::string>{"crash-recover", works.back()->dir(), std::to_string(m),
                                     m < 0 ? "power-cut-after" : Action}));
      }
      for (size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << Scenario << " killed at operation " << n << " of "
                                          << letters_ << ", its recovery " << Action
                                          << " at operation " << points[i] << " of " << recovery);
        EXPECT_EQ(helpers[i]->ReadLine(), points[i] < 0 ? "done" : "")
            << "the recovery ended before it returned";
        EXPECT_EQ(helpers[i]->Wait(), -1);
        const std::string& work = works[i]->dir();
        const auto cutShort = TableFileBytes(work);
        CrashState found;
        if (!ReadBeforeOrAfter(work, found)) continue;
        // The counters the recoveries moved stand for the files' bytes alone (a structure change
        // runs with the table opened exclusively: no reader keeps anything of it).
        if (!testing_support::IsStructureScenario(Scenario)) {
          ExpectNoCounterStandsForTwoStates({TableFileBytes(base_->dir()),
                                             TableFileBytes(hot.dir()), cutShort,
                                             TableFileBytes(work)});
        }
        ExpectNothingLeftBehind(work);
      }
    }
  }

  // The operations of the recovery the next opener of the directory makes, counted over a copy
  // (a plan that only counts).
  static std::string RecoveryLetters(const std::string& Directory) {
    ::testing_support::TempDir counted;
    CopyDirectory(Directory, counted.dir());
    OsSetFaultPlan(TOsFaultPlan{-1, true, EIO, osfoChanges});
    testing_support::RecoverCrashTables(counted.dir());
    std::string letters = testing_support::OperationLetters(OsFaultCallLog());
    OsClearFaultPlan();
    return letters;
  }

  // Runs the scenario killed at each chosen point (from its end, as KillTheRecoveryAtEachPoint
  // chooses them), then kills the recovery at each chosen point M of its own, and the recovery
  // after it again at its M-th operation (its last when it makes fewer), Links times in all: each
  // recovery finds the journal as the one before it left it, its files partly put back, its
  // counters moved, its records of what is done grown. The opener after the last must find the
  // tables before or after the work, whole, no counter standing for two states of a file, and
  // nothing of the work or of the recoveries left behind.
  void KillEachRecoveryAgain(const std::string& Scenario, int Links) {
    for (const int64_t n : PointsFromTheEnd()) {
      ::testing_support::TempDir hot;
      CopyDirectory(base_->dir(), hot.dir());
      KillTheWorkAt(hot.dir(), Scenario, n);
      const std::string first = RecoveryLetters(hot.dir());
      const std::vector<int64_t> points = ChooseCrashPoints(first, CrashPointBudget());
      // One chain per point, each over its own copy; the links of all chains run side by side.
      std::vector<std::unique_ptr<::testing_support::TempDir>> works;
      std::vector<std::vector<std::map<std::string, std::string>>> stages;
      std::vector<std::string> made(points.size());
      for (size_t i = 0; i < points.size(); ++i) {
        works.push_back(std::make_unique<::testing_support::TempDir>());
        CopyDirectory(hot.dir(), works.back()->dir());
        stages.push_back({TableFileBytes(base_->dir()), TableFileBytes(hot.dir())});
      }
      for (int link = 0; link < Links; ++link) {
        std::vector<std::unique_ptr<THelperProcess>> helpers(points.size());
        for (size_t i = 0; i < points.size(); ++i) {
          const std::string letters = link == 0 ? first : RecoveryLetters(works[i]->dir());
          // Done already: nothing is left to recover.
          if (letters.empty()) continue;
          const int64_t m = std::min<int64_t>(points[i], static_cast<int64_t>(letters.size()) - 1);
          made[i] += " " + std::to_string(m) + " of " + letters;
          helpers[i] = std::make_unique<THelperProcess>(
              std::vector<std::string>{"crash-recover", works[i]->dir(), std::to_string(m), "die"});
        }
        for (size_t i = 0; i < points.size(); ++i) {
          if (helpers[i] == nullptr) continue;
          EXPECT_EQ(helpers[i]->ReadLine(), "") << "the recovery ended before it returned";
          EXPECT_EQ(helpers[i]->Wait(), -1);
          stages[i].push_back(TableFileBytes(works[i]->dir()));
        }
      }
      for (size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << Scenario << " killed at operation " << n << " of "
                                          << letters_ << ", its recoveries at" << made[i]);
        const std::string& work = works[i]->dir();
        CrashState found;
        if (!ReadBeforeOrAfter(work, found)) continue;
        if (!testing_support::IsStructureScenario(Scenario)) {
          stages[i].push_back(TableFileBytes(work));
          ExpectNoCounterStandsForTwoStates(stages[i]);
        }
        ExpectNothingLeftBehind(work);
      }
    }
  }

  // The work killed at its last operation, and once more right after its last rename when it
  // makes renames (the recovery then takes them back), then the recovery held up at each chosen
  // change of its own (slow-recovery) while this process and another session of the recovering
  // one post notes to Notes and read it (PostAndRead): nobody is refused, no post that returned
  // is lost, and every read, taken while the table is held unchanged, shows Notes whole: its
  // count, its walks by RecordID and by name alike, and, but for the notes posted meanwhile,
  // Notes as before the work or as after it. The recovery is held up for a second, long enough
  // for the others to meet it waiting, or at every other point for a few milliseconds only, so
  // that their work meets the recovery's later steps and its end as they run.
  void WorkBesideEachHeldUpRecovery(const std::string& Scenario) {
    const std::vector<int64_t> kills = LastPointAndAfterTheLastRename();
    const auto names = [](const std::vector<testing_support::StoredNote>& Notes) {
      std::vector<std::string> found;
      for (const auto& note : Notes) found.push_back(note.Values.Name.value_or(""));
      std::sort(found.begin(), found.end());
      return found;
    };
    const std::vector<std::string> wholeNames[] = {names(before_.at("Notes").ByRecordId),
                                                   names(after_.at("Notes").ByRecordId)};
    for (const int64_t n : kills) {
      ::testing_support::TempDir hot;
      CopyDirectory(base_->dir(), hot.dir());
      KillTheWorkAt(hot.dir(), Scenario, n);
      const std::string recovery = RecoveryLetters(hot.dir());
      bool briefly = false;
      for (const int64_t m : ChooseCrashPoints(recovery, CrashPointBudget())) {
        briefly = !briefly;
        const char* pause = briefly ? "5" : "1000";
        SCOPED_TRACE(::testing::Message() << Scenario << " killed at operation " << n << " of "
                                          << letters_ << ", its recovery held up for " << pause
                                          << " ms at operation " << m << " of " << recovery);
        ::testing_support::TempDir work;
        CopyDirectory(hot.dir(), work.dir());
        THelperProcess recovering(
            {"slow-recovery", work.dir(), std::to_string(m), pause, "changes"});
        ASSERT_EQ(recovering.ReadLine(), "paused");
        const testing_support::SideWork here =
            testing_support::PostAndReadInANewSession(work.dir(), 200, 3, "Notes here");
        EXPECT_EQ(here.Refused, std::vector<int32_t>());
        std::vector<std::string> posted = here.Posted;
        std::vector<std::string> reads = here.Reads;
        for (std::string line = recovering.ReadLine(); line != "done";
             line = recovering.ReadLine()) {
          ASSERT_FALSE(line.empty()) << "the recovering process ended early";
          if (line.rfind("posted ", 0) == 0) {
            posted.push_back(line.substr(7));
          } else if (line.rfind("read ", 0) == 0) {
            reads.push_back(line.substr(5));
          } else if (line != "half") {
            ADD_FAILURE() << "the other session: " << line;
          }
        }
        EXPECT_EQ(recovering.Wait(), 0);
        EXPECT_EQ(posted.size(), 5u);
        for (const std::string& read : reads) {
          std::vector<std::string> parts;
          for (size_t start = 0, tab;; start = tab + 1) {
            tab = read.find('\t', start);
            parts.push_back(read.substr(start, tab - start));
            if (tab == std::string::npos) break;
          }
          ASSERT_EQ(parts.size(), 3u) << read;
          EXPECT_EQ(parts[1], parts[2]) << "the walks by RecordID and by name differ";
          std::vector<std::string> found;
          for (size_t start = 0, bar; (bar = parts[1].find('|', start)) != std::string::npos;
               start = bar + 1) {
            found.push_back(parts[1].substr(start, bar - start));
          }
          EXPECT_EQ(parts[0], std::to_string(found.size())) << "the count is not the walk's";
          std::erase_if(found, [&](const std::string& Name) {
            return std::find(posted.begin(), posted.end(), Name) != posted.end();
          });
          EXPECT_TRUE(found == wholeNames[0] || found == wholeNames[1]) << read;
        }
        const CrashState state = ReadCrashState(work.dir());
        for (const std::string& table : testing_support::kCrashTables) {
          EXPECT_TRUE(state.at(table).Sound && !state.at(table).WalksDiffer) << table;
        }
        std::vector<std::string> found = names(state.at("Notes").ByRecordId);
        std::erase_if(found, [&](const std::string& Name) {
          return std::find(posted.begin(), posted.end(), Name) != posted.end();
        });
        EXPECT_TRUE(found == wholeNames[0] || found == wholeNames[1]);
        EXPECT_EQ(found.size() + posted.size(), state.at("Notes").ByRecordId.size());
        EXPECT_EQ(WorkFiles(work.dir()), std::vector<std::string>());
      }
    }
  }

  // The work killed at its last operation and right after its last rename (as
  // WorkBesideEachHeldUpRecovery chooses), then two processes open Table and this one the other
  // table at once: a look at the journals held by the test keeps all of them waiting until each
  // has met the dead journal, so that they meet it together. One of them undoes it; every one
  // reads its table whole, as the next opener finds it, which is the table before or after the
  // work; the journal is gone.
  void OpenersMeetingTheRecoveryAtOnce(const std::string& Scenario, const std::string& Table) {
    constexpr uint16_t kRetries = 5000;
    const std::vector<int64_t> kills = LastPointAndAfterTheLastRename();
    const std::string other = Table == "Notes" ? "Ledger" : "Notes";
    for (const int64_t n : kills) {
      SCOPED_TRACE(::testing::Message()
                   << Scenario << " killed at operation " << n << " of " << letters_);
      ::testing_support::TempDir work;
      CopyDirectory(base_->dir(), work.dir());
      KillTheWorkAt(work.dir(), Scenario, n);
      const std::vector<std::string> dead = testing_support::JournalFiles(work.dir());
      ASSERT_EQ(dead.size(), 1u);
      testing_support::SessionEngine engine(kRetries);
      TDataDirectoryLocks look(*engine.NewSession().OpenDataDirectory("Look", work.dir()));
      look.Open();
      ASSERT_TRUE(look.TryRecoveryLook());
      std::vector<std::unique_ptr<THelperProcess>> openers;
      for (int i = 0; i < 2; ++i) {
        openers.push_back(std::make_unique<THelperProcess>(std::vector<std::string>{
            "open-when-told", work.dir(), Table, std::to_string(kRetries)}));
        ASSERT_EQ(openers.back()->ReadLine(), "ready");
      }
      for (auto& opener : openers) opener->Release();
      std::string here;
      std::thread local([&] {
        TDataDirectory* database = engine.NewSession().OpenDataDirectory("Db", work.dir());
        try {
          TDataCursor& cursor = testing_support::CrashCursor(*database, other, true);
          here = testing_support::WalkDigest(cursor);
          cursor.CloseCursor();
        } catch (const EStoreEngineError& e) {
          here = "refused " + std::to_string(e.ErrorCode());
        }
      });
      for (auto& opener : openers) EXPECT_EQ(opener->ReadLine(), "waiting");
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (TLockWaits::Waiting() < 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      look.EndRecoveryLook();
      local.join();
      std::vector<std::string> seen;
      for (auto& opener : openers) {
        seen.push_back(opener->ReadLine());
        EXPECT_EQ(opener->Wait(), 0);
      }
      EXPECT_FALSE(std::filesystem::exists(dead[0]));
      const CrashState found = ReadCrashState(work.dir());
      EXPECT_TRUE(found == before_ || found == after_);
      for (const std::string& line : seen) {
        EXPECT_EQ(line, "read " + testing_support::WalkDigest(found.at(Table)));
      }
      EXPECT_EQ(here, testing_support::WalkDigest(found.at(other)));
      EXPECT_EQ(WorkFiles(work.dir()), std::vector<std::string>());
    }
  }

  // The work killed at its last operation and right after its last rename (as
  // WorkBesideEachHeldUpRecovery chooses), then the next opener's recovery stopped at each chosen
  // change of its own while this process opens Table and waits for it, and killed there: the
  // waiter must take the recovery over from where the dead recoverer left it and read Table whole,
  // as the tables then stand, before or after the work, nothing of the work left behind.
  void KillTheRecoveryUnderAWaiter(const std::string& Scenario, const std::string& Table) {
    const std::vector<int64_t> kills = LastPointAndAfterTheLastRename();
    for (const int64_t n : kills) {
      ::testing_support::TempDir hot;
      CopyDirectory(base_->dir(), hot.dir());
      KillTheWorkAt(hot.dir(), Scenario, n);
      const std::string recovery = RecoveryLetters(hot.dir());
      int waited = 0;
      for (const int64_t m : ChooseCrashPoints(recovery, CrashPointBudget())) {
        SCOPED_TRACE(::testing::Message() << Scenario << " killed at operation " << n << " of "
                                          << letters_ << ", its recovery at operation " << m
                                          << " of " << recovery << " under a waiter");
        ::testing_support::TempDir work;
        CopyDirectory(hot.dir(), work.dir());
        THelperProcess recoverer({"crash-recover", work.dir(), std::to_string(m), "hold"});
        ASSERT_EQ(recoverer.ReadLine(), "held");
        std::string read;
        {
          testing_support::SessionEngine engine(30000);
          std::thread waiter([&] {
            try {
              TDataDirectory* database = engine.NewSession().OpenDataDirectory("Db", work.dir());
              TDataCursor& cursor = testing_support::CrashCursor(*database, Table, true);
              read = testing_support::WalkDigest(cursor);
              cursor.CloseCursor();
            } catch (const EStoreEngineError& e) {
              read = "refused " + std::to_string(e.ErrorCode());
            }
          });
          // (A recoverer stopped while it adds a table to the lock file's list keeps the opener
          // out of the list rather than waiting for the recovery: it is killed all the same.)
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
          bool waiting = false;
          while (!(waiting = TLockWaits::Waiting() > 0) &&
                 std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
          }
          waited += waiting ? 1 : 0;
          recoverer.Release();
          EXPECT_EQ(recoverer.Wait(), -1);
          waiter.join();
        }
        CrashState found;
        if (!ReadBeforeOrAfter(work.dir(), found)) continue;
        EXPECT_EQ(read, testing_support::WalkDigest(found.at(Table)));
        ExpectNothingLeftBehind(work.dir());
      }
      EXPECT_GT(waited, 0) << "the opener never waited for a recovery";
    }
  }

  std::unique_ptr<::testing_support::TempDir> base_;
  CrashState before_;
  CrashState after_;
  // The files before the scenario and after it.
  std::set<std::string> files_;
  std::string letters_;
  // The kinds of operation of the recoveries that KillTheRecoveryAtEachPoint killed.
  std::set<char> recoveryKinds_;
};

// The recovery of a dead process's work met by a second party: the next opener killed again and
// again, others working beside a recovery held up, openers meeting a dead journal at once, a
// waiter finishing a recovery killed under it. A suite of its own, run beside the others.
class RecoveryCrashTest : public CrashTest {};

// Work that runs out of file descriptors in a process of its own, each scenario tried with no
// descriptor free for the table store, then with one more at each try until it is done
// (descriptor-table). A suite of its own, run beside the others.
class DescriptorCrashTest : public CrashTest {
 protected:
  // Runs the tries over the directory: each try that ran out must have failed with 11012 naming
  // what it could not open (a journal, or their listing, with why), and have left the tables and
  // an older backup whole. The descriptors free at the try that was done (-1: none was).
  static int RunOutOfDescriptors(const std::string& Directory, const std::string& Scenario) {
    static const std::regex refusal("refused .*Store Engine Error # 11012 .*'(.+)'");
    THelperProcess helper({"descriptor-table", Directory, Scenario});
    int done = -1;
    for (int free = 0; done < 0; ++free) {
      const std::string line = helper.ReadLine();
      SCOPED_TRACE(line);
      const std::string prefix = std::to_string(free) + " ";
      if (line.rfind(prefix, 0) != 0) {
        ADD_FAILURE() << "the tries ended early";
        break;
      }
      const std::string result = line.substr(prefix.size());
      if (result == "done") {
        done = free;
        continue;
      }
      std::smatch named;
      EXPECT_TRUE(std::regex_match(result, named, refusal));
      if (named.size() > 1 && named[1].str().find(kJournalExtension) != std::string::npos) {
        EXPECT_NE(result.find("no file descriptor left"), std::string::npos);
      }
      EXPECT_EQ(helper.ReadLine(), "whole");
    }
    EXPECT_EQ(helper.Wait(), 0);
    return done;
  }
};

// A post of a note with BLOBs, a transaction's commit over two tables, a table rebuilt and a
// restore, run with too few file descriptors: each fails cleanly, naming what it could not open,
// and the tables stay as before; given enough, the work ends as it does with plenty.
TEST_F(DescriptorCrashTest, WorkThatRunsOutOfDescriptorsFailsNamingTheFileAndLosesNothing) {
  for (const char* scenario : {"post", "commit", "optimize", "restore"}) {
    SCOPED_TRACE(scenario);
    Prepare(scenario);
    ::testing_support::TempDir work;
    CopyDirectory(base_->dir(), work.dir());
    EXPECT_GT(RunOutOfDescriptors(work.dir(), scenario), 0);
    EXPECT_EQ(ReadCrashState(work.dir()), after_);
    ExpectNothingLeftBehind(work.dir());
  }
}

// A backup over an older one, run with too few file descriptors: the older backup stays as it
// was at each failure; the one that is done holds both tables.
TEST_F(DescriptorCrashTest, ABackupThatRunsOutOfDescriptorsKeepsTheOlderOne) {
  ::testing_support::TempDir dir;
  MakeCrashTables(dir.dir());
  {
    testing_support::SessionEngine engine;
    TDataDirectory* database = engine.NewSession().OpenDataDirectory("Db", dir.dir());
    ASSERT_TRUE(database->Backup({.FileName = dir.file("tables.bak"), .Tables = {"Notes"}}));
  }
  const CrashState before = ReadCrashState(dir.dir());
  const std::set<std::string> files = FileNames(dir.dir());
  EXPECT_GT(RunOutOfDescriptors(dir.dir(), "backup"), 0);
  EXPECT_EQ(ReadCrashState(dir.dir()), before);
  EXPECT_EQ(FileNames(dir.dir()), files);
  testing_support::SessionEngine engine;
  TDataDirectory* database = engine.NewSession().OpenDataDirectory("Db", dir.dir());
  std::string description;
  TDateTime time = 0;
  std::vector<std::string> tables;
  ASSERT_TRUE(database->GetBackupInfo(dir.file("tables.bak"), description, time, tables));
  EXPECT_EQ(tables, testing_support::kCrashTables);
}

TEST_F(CrashTest, ACommitKilledAtAnyPointIsWholeOrAbsent) {
  for (const char* scenario : {"commit", "list-commit", "commit-flush"}) {
    SCOPED_TRACE(scenario);
    Prepare(scenario);
    KillAtEachPoint(scenario, "die");
  }
}

// Tables made through exclusive cursors only are in no lock file's list: the transaction's
// process lists them as it opens them, an all-tables one after it has taken the database's
// transaction lock. It commits all the same, as it does once another process has listed them,
// and with the same result.
TEST(UnlistedTablesTest, ATransactionOverTablesNoProcessListedYetCommits) {
  for (const char* scenario : {"commit", "list-commit"}) {
    SCOPED_TRACE(scenario);
    ::testing_support::TempDir unlisted;
    MakeCrashTables(unlisted.dir());
    ::testing_support::TempDir listed;
    CopyDirectory(unlisted.dir(), listed.dir());
    const CrashState before = ReadCrashState(listed.dir());
    for (const std::string& dir : {unlisted.dir(), listed.dir()}) {
      THelperProcess helper({"crash-scenario", dir, scenario, "-1", "die"});
      EXPECT_EQ(helper.ReadLine(), "done") << dir;
      helper.ReadLine();
      EXPECT_EQ(helper.Wait(), 0) << dir;
    }
    const CrashState after = ReadCrashState(unlisted.dir());
    EXPECT_TRUE(after != before) << "nothing committed";
    EXPECT_TRUE(after == ReadCrashState(listed.dir())) << "another commit than the listed tables'";
  }
}

TEST_F(CrashTest, APostOrAnExclusiveCloseKilledAtAnyPointIsWholeOrAbsent) {
  for (const char* scenario : {"post", "exclusive"}) {
    SCOPED_TRACE(scenario);
    Prepare(scenario);
    KillAtEachPoint(scenario, "die");
  }
}

// A structure change killed at any point leaves the table as it was or as the change makes it:
// never lost, never half rebuilt. Those that build new files and swap them in:
TEST_F(CrashTest, ARebuildKilledAtAnyPointLeavesTheOldTableOrTheNew) {
  for (const char* scenario : {"optimize", "alter", "copy-over", "upgrade", "restore"}) {
    SCOPED_TRACE(scenario);
    Prepare(scenario);
    KillAtEachPoint(scenario, "die");
  }
}

// Those that change the table's files in place.
TEST_F(CrashTest, AChangeInPlaceKilledAtAnyPointLeavesTheOldTableOrTheNew) {
  for (const char* scenario : {"add-index", "delete-index", "alter-index", "empty", "repair"}) {
    SCOPED_TRACE(scenario);
    Prepare(scenario);
    KillAtEachPoint(scenario, "die");
  }
}

// Two faults: the work killed at any point, then the next opener's recovery killed at any point
// of its own. Every step of a recovery can be made again, so a third opener finds the tables
// before or after the work, whole. The recoveries of commits write old bytes back and cut the
// files to their old lengths; those of rebuilds also take renames back and delete files.
TEST_F(CrashTest, ACommitsRecoveryKilledAtAnyPointIsMadeAgain) {
  for (const char* scenario : {"commit", "list-commit", "commit-flush", "post", "exclusive"}) {
    SCOPED_TRACE(scenario);
    Prepare(scenario);
    KillTheRecoveryAtEachPoint(scenario);
  }
  EXPECT_EQ(recoveryKinds_, (std::set<char>{'w', 't', 'f', 'd'}));
}

TEST_F(CrashTest, ARebuildsRecoveryKilledAtAnyPointIsMadeAgain) {
  for (const char* scenario : {"optimize", "alter", "copy-over", "upgrade", "restore"}) {
    SCOPED_TRACE(scenario);
    Prepare(scenario);
    KillTheRecoveryAtEachPoint(scenario);
  }
  EXPECT_EQ(recoveryKinds_, (std::set<char>{'w', 't', 'f', 'd', 'r', 's'}));
}

TEST_F(CrashTest, AChangeInPlacesRecoveryKilledAtAnyPointIsMadeAgain) {
  for (const char* scenario : {"add-index", "delete-index", "alter-index", "empty", "repair"}) {
    SCOPED_TRACE(scenario);
    Prepare(scenario);
    KillTheRecoveryAtEachPoint(scenario);
  }
  EXPECT_EQ(recoveryKinds_, (std::set<char>{'w', 't', 'f', 'd', 's'}));
}

// A recovery killed again and again at the same point of its own: each one after it starts from
// what the one before left (old bytes partly back, counters moved, the journal grown by the
// records of the steps done) and is killed in turn, three in a row; the fourth opener finds the
// tables before or after the work, whole.
TEST_F(RecoveryCrashTest, ARecoveryKilledAgainAndAgainIsMadeAgainEachTime) {
  for (const char* scenario :
       {"commit", "post", "optimize", "copy-over", "upgrade", "restore", "add-index", "repair"}) {
    SCOPED_TRACE(scenario);
    Prepare(scenario);
    KillEachRecoveryAgain(scenario, 3);
  }
}

// Another process and another session of the recovering process work on a table while a
// recovery of any kind of work holds it up at one of its own changes (writes of old bytes, cuts,
// syncs, renames taken back, deletions, its records of what is done).
TEST_F(RecoveryCrashTest, EveryoneElseWaitsForARecoveryOfAnyKindAndFindsTheTableWhole) {
  for (const char* scenario : {"commit", "exclusive", "optimize", "copy-over", "restore", "upgrade",
                               "add-index", "empty"}) {
    SCOPED_TRACE(scenario);
    Prepare(scenario);
    WorkBesideEachHeldUpRecovery(scenario);
  }
}

// Two processes open the table a dead process's work changed, and a third the other table, all
// at the moment its journal is found: whatever the work was, one of them undoes it and all read
// the tables as they stand once it is undone.
TEST_F(RecoveryCrashTest, OpenersOfAnyKindOfDeadWorkMeetingItsRecoveryAtOnceReadTheTablesWhole) {
  const struct {
    const char* Scenario;
    const char* Table;
  } cases[] = {{"commit", "Notes"},     {"optimize", "Notes"}, {"alter", "Notes"},
               {"copy-over", "Ledger"}, {"restore", "Notes"},  {"add-index", "Notes"},
               {"repair", "Notes"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Scenario);
    Prepare(c.Scenario);
    OpenersMeetingTheRecoveryAtOnce(c.Scenario, c.Table);
  }
}

// A recovery killed at any change of its own while another opener waits for it: the waiter finds
// the journal dead again and makes the recovery itself, from where the dead one left it.
TEST_F(RecoveryCrashTest, ARecoveryKilledWhileAnotherOpenerWaitsForItIsMadeByTheWaiter) {
  const struct {
    const char* Scenario;
    const char* Table;
  } cases[] = {{"commit", "Notes"},     {"post", "Notes"},    {"optimize", "Notes"},
               {"copy-over", "Ledger"}, {"restore", "Notes"}, {"upgrade", "Notes"},
               {"add-index", "Notes"},  {"repair", "Notes"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Scenario);
    Prepare(c.Scenario);
    KillTheRecoveryUnderAWaiter(c.Scenario, c.Table);
  }
}

// A power cut in the middle of a recovery, or right after it: the disk keeps only what the
// recovery synced, over what the dead work left, and the next opener must still find the tables
// before or after the work. A recovery that let its journal go before the old bytes it wrote
// back were on the disk would leave the dead work's bytes with nothing to undo them.
TEST_F(CrashTest, APowerCutInsideARecoveryLeavesItToBeMadeAgain) {
  for (const char* scenario : {"commit", "post", "optimize", "repair"}) {
    SCOPED_TRACE(scenario);
    Prepare(scenario);
    KillTheRecoveryAtEachPoint(scenario, "power-cut");
  }
  EXPECT_EQ(recoveryKinds_, (std::set<char>{'w', 't', 'f', 'd', 'r', 's'}));
}

// The disk keeps only what was synced: a flushed commit that returned survives a power cut, an
// unflushed one and one cut short are whole or absent.
TEST_F(CrashTest, APowerCutKeepsAFlushedCommitAndNeverPartOfOne) {
  for (const char* scenario : {"commit-flush", "commit"}) {
    SCOPED_TRACE(scenario);
    Prepare(scenario);
    CutPowerAfter(scenario, std::string(scenario) == "commit-flush");
    KillAtEachPoint(scenario, "power-cut");
  }
}

// A rebuild syncs its new files and their folder before it swaps them in, and the folder after
// the renames: once it returned, a power cut keeps the new table; cut short, the old one or the
// new one, whole, never a table whose files a lost name took away.
TEST_F(CrashTest, APowerCutDuringARebuildLeavesTheOldTableOrTheNew) {
  for (const char* scenario : {"optimize", "alter", "copy-over", "upgrade", "restore"}) {
    SCOPED_TRACE(scenario);
    Prepare(scenario);
    CutPowerAfter(scenario, true);
    KillAtEachPoint(scenario, "power-cut");
  }
}

// A process that has the tables open, its caches filled, while another dies in the middle of its
// commit: its next read finds the tables as before the commit, whole.
TEST_F(CrashTest, ASurvivorWithTheTablesOpenReadsThemWhole) {
  Prepare("commit");
  testing_support::SessionEngine engine;
  TDataDirectory* database = engine.NewSession().OpenDataDirectory("Db", base_->dir());
  std::vector<TDataCursor*> cursors;
  for (const std::string& table : testing_support::kCrashTables) {
    TDataCursor& cursor = testing_support::CrashCursor(*database, table, true);
    cursor.SetIndexNumber(testing_support::kNotesByName);
    EXPECT_EQ(testing_support::WalkNotes(cursor, false), before_[table].ByName);
    cursors.push_back(&cursor);
  }
  // Killed in the middle of the commit's table writes.
  const size_t middle = letters_.find('w', letters_.size() / 2);
  ASSERT_NE(middle, std::string::npos);
  {
    THelperProcess helper(
        {"crash-scenario", base_->dir(), "commit", std::to_string(middle), "die"});
    EXPECT_EQ(helper.ReadLine(), "");
    EXPECT_EQ(helper.Wait(), -1);
  }
  for (size_t i = 0; i < cursors.size(); ++i) {
    const std::string& table = testing_support::kCrashTables[i];
    SCOPED_TRACE(table);
    EXPECT_EQ(testing_support::WalkNotes(*cursors[i], false), before_[table].ByName);
    EXPECT_EQ(testing_support::WalkNotes(*cursors[i], true), before_[table].ByName);
    cursors[i]->SetIndexNumber(kPrimaryIndexSlot);
    EXPECT_EQ(testing_support::WalkNotes(*cursors[i], false), before_[table].ByRecordId);
    cursors[i]->CloseCursor();
  }
  EXPECT_EQ(ReadCrashState(base_->dir()), before_);
}

// A commit takes the old bytes of what it overwrites from what the table's files know of their
// disk (the header and the units they last wrote) where it can, and keeps only those its writes
// change. Killed before its end, at any point, it must leave the files exactly as they were
// before it, byte for byte but their change counters, whatever the process did before: commits
// and a rollback, then another process's commit, or a failed commit of the same transaction that
// was undone (failed at an early write, or at its last, the Commit record, once every table file
// was written).
TEST(CommitPreImageTest, ACommitKilledBeforeItsEndLeavesTheFilesExactlyAsBefore) {
  // The writes of the commit, as the first case finds them.
  size_t writes = 0;
  for (std::string before :
       {"commits", "many-commits", "other-commit", "failed-at-3", "failed-at-last"}) {
    if (before == "failed-at-last") before = "failed-at-" + std::to_string(writes - 1);
    SCOPED_TRACE(before);
    ::testing_support::TempDir base;
    MakeCrashTables(base.dir());
    // Opened once, as the crash tests' bases are.
    ReadCrashState(base.dir());
    // The helper's work over a copy of the base, its last commit ended at operation N (-1: not
    // ended); the operations that commit made when it returned.
    const auto run = [&](const std::string& Work, const std::string& Snapshot, int64_t N) {
      CopyDirectory(base.dir(), Work);
      THelperProcess helper({"last-commit", Work, Snapshot, before, std::to_string(N)});
      if (before == "other-commit") {
        EXPECT_EQ(helper.ReadLine(), "ready");
        testing_support::SessionEngine engine;
        TDataDirectory* database = engine.NewSession().OpenDataDirectory("Db", Work);
        database->StartTransaction(nullptr);
        testing_support::EditCrashTable(*database, "Notes", 100);
        testing_support::EditCrashTable(*database, "Ledger", 110);
        database->Commit(false);
        helper.Release();
      }
      std::string letters;
      if (N < 0) {
        EXPECT_EQ(helper.ReadLine(), "done");
        letters = helper.ReadLine();
        EXPECT_EQ(helper.Wait(), 0);
      } else {
        EXPECT_EQ(helper.ReadLine(), "");
        EXPECT_EQ(helper.Wait(), -1);
      }
      return letters;
    };
    std::string letters;
    {
      ::testing_support::TempDir work;
      ::testing_support::TempDir snapshot;
      letters = run(work.dir(), snapshot.dir(), -1);
      if (writes == 0)
        writes = static_cast<size_t>(std::count(letters.begin(), letters.end(), 'w'));
      ASSERT_NE(TableFileBytes(work.dir()), TableFileBytes(snapshot.dir()));
    }
    // The commit's last operation is its Commit record: killed there, nothing of it counts.
    ASSERT_FALSE(letters.empty());
    for (const int64_t n : ChooseCrashPoints(letters, CrashPointBudget())) {
      SCOPED_TRACE(::testing::Message() << "killed at operation " << n << " of " << letters);
      ::testing_support::TempDir work;
      ::testing_support::TempDir snapshot;
      run(work.dir(), snapshot.dir(), n);
      {
        // The next opener undoes what the commit wrote.
        testing_support::SessionEngine engine;
        TDataDirectory* database = engine.NewSession().OpenDataDirectory("Db", work.dir());
        for (const std::string& table : testing_support::kCrashTables) {
          testing_support::CrashCursor(*database, table, true).CloseCursor();
        }
      }
      // Byte for byte but the change counter, which the recovery moves past the commit's.
      const auto found = TableFileBytes(work.dir());
      const auto before = TableFileBytes(snapshot.dir());
      for (const auto& [name, bytes] : before) {
        EXPECT_TRUE(found.at(name).substr(4) == bytes.substr(4))
            << name << " is not as it was before the commit";
      }
      ExpectNoCounterStandsForTwoStates({before, found});
    }
  }
}

// A recovery moves each change counter it puts back past every value the file had: a commit
// killed at any point, the next opener's recovery, then another process's commit, whose counters
// would reach the dead writer's again had the recovery put the old ones back. At no two of these
// stages may one counter of a file stand for two different states of it.
TEST(RecoveryCounterTest, ACounterARecoveryPutsBackNeverComesBackWithOtherBytes) {
  for (const char* scenario : {"post", "commit"}) {
    SCOPED_TRACE(scenario);
    ::testing_support::TempDir base;
    PrepareCrashBase(base.dir(), scenario);
    ReadCrashState(base.dir());
    std::string letters;
    {
      ::testing_support::TempDir finished;
      CopyDirectory(base.dir(), finished.dir());
      THelperProcess helper({"crash-scenario", finished.dir(), scenario, "-1", "die"});
      ASSERT_EQ(helper.ReadLine(), "done");
      letters = helper.ReadLine();
      ASSERT_EQ(helper.Wait(), 0);
    }
    for (const int64_t n : ChooseCrashPoints(letters, CrashPointBudget())) {
      SCOPED_TRACE(::testing::Message() << "killed at operation " << n << " of " << letters);
      ::testing_support::TempDir work;
      CopyDirectory(base.dir(), work.dir());
      std::vector<std::map<std::string, std::string>> stages{TableFileBytes(work.dir())};
      {
        THelperProcess helper({"crash-scenario", work.dir(), scenario, std::to_string(n), "die"});
        EXPECT_EQ(helper.ReadLine(), "");
        EXPECT_EQ(helper.Wait(), -1);
      }
      stages.push_back(TableFileBytes(work.dir()));
      testing_support::RecoverCrashTables(work.dir());
      stages.push_back(TableFileBytes(work.dir()));
      {
        THelperProcess helper({"crash-scenario", work.dir(), "commit", "-1", "die"});
        EXPECT_EQ(helper.ReadLine(), "done");
        EXPECT_EQ(helper.Wait(), 0);
      }
      stages.push_back(TableFileBytes(work.dir()));
      ExpectNoCounterStandsForTwoStates(stages);
    }
  }
}

// The index and BLOB headers of an encrypted table are enciphered as one chain: a recovery puts
// their old bytes back, counters included, and moves the data file's counter alone. The table is
// whole, before the post or after it, and the data file's counter never comes back.
TEST(RecoveryCounterTest, AnEncryptedTableIsPutBackWholeItsDataCounterMoved) {
  ::testing_support::TempDir base;
  testing_support::MakeSecretTable(base.dir());
  const std::string secret = testing_support::kSecretTable;
  const auto files = [&](const std::string& Directory) {
    return TableFileBytes(Directory, {secret});
  };
  // The notes by RecordID both ways, verified sound, as a session with the password reads them.
  const auto notes = [&](const std::string& Directory) {
    testing_support::SessionEngine engine;
    TDataSession& session = engine.NewSession();
    session.AddPassword(testing_support::kSecretPassword);
    TDataDirectory* database = session.OpenDataDirectory("Db", Directory);
    TDataCursor& cursor = testing_support::CrashCursor(*database, secret, true);
    cursor.SetIndexNumber(kPrimaryIndexSlot);
    const std::vector<testing_support::StoredNote> walked =
        testing_support::WalkNotes(cursor, false);
    EXPECT_EQ(testing_support::WalkNotes(cursor, true), walked);
    cursor.CloseCursor();
    EXPECT_TRUE(testing_support::CrashCursor(*database, secret, false, true)
                    .RepairTable(true, false, false, false, false));
    return walked;
  };
  const auto post = [](const std::string& Directory) {
    THelperProcess helper({"secret-post", Directory, "-1"});
    EXPECT_EQ(helper.ReadLine(), "done");
    const std::string letters = helper.ReadLine();
    EXPECT_EQ(helper.Wait(), 0);
    return letters;
  };
  const auto before = notes(base.dir());
  std::string letters;
  std::vector<testing_support::StoredNote> after;
  {
    ::testing_support::TempDir finished;
    CopyDirectory(base.dir(), finished.dir());
    letters = post(finished.dir());
    after = notes(finished.dir());
  }
  ASSERT_NE(before, after);
  for (const int64_t n : ChooseCrashPoints(letters, CrashPointBudget())) {
    SCOPED_TRACE(::testing::Message() << "killed at operation " << n << " of " << letters);
    ::testing_support::TempDir work;
    CopyDirectory(base.dir(), work.dir());
    std::vector<std::map<std::string, std::string>> stages{files(work.dir())};
    {
      THelperProcess helper({"secret-post", work.dir(), std::to_string(n)});
      EXPECT_EQ(helper.ReadLine(), "");
      EXPECT_EQ(helper.Wait(), -1);
    }
    stages.push_back(files(work.dir()));
    // Recovered by a session without the password: the table's files are bytes to it.
    {
      testing_support::SessionEngine engine;
      engine.NewSession()
          .OpenDataDirectory("Db", work.dir())
          ->RecoverJournals(secret, TFreshLock::None);
    }
    stages.push_back(files(work.dir()));
    ExpectNoCounterStandsForTwoStates(stages);
    const auto found = notes(work.dir());
    EXPECT_TRUE(found == before || found == after);
    // Another post: the data file's counter goes on from the moved one.
    post(work.dir());
    stages.push_back(files(work.dir()));
    for (auto& stage : stages) stage = {{secret + ".dat", stage[secret + ".dat"]}};
    ExpectNoCounterStandsForTwoStates(stages);
  }
}

// What a flushed commit asks of the disk, counted through the operating-system layer: the
// journal, each table file written and the journal again, and the folder only when the journal
// file was made. A commit over several tables keeps all their old bytes in one journal write and
// sync before the first table write. The table files are synced one after the other once all of
// them are written, so that the disk writes them all while the first sync waits.
TEST(CommitSyncTest, AFlushedCommitSyncsTheJournalEachFileWrittenAndTheJournalAgain) {
  struct TAppend {
    const char* Table;
    testing_support::Note Appended;
  };
  const struct {
    const char* Name;
    std::vector<TAppend> Appends;
  } cases[] = {{"a note with BLOBs", {{"Notes", testing_support::CrashNote(21, "Notes")}}},
               {"a note without BLOBs",
                {{"Notes", testing_support::Note{std::nullopt, "plain", 5, "", ""}}}},
               {"notes of two tables, BLOBs in one",
                {{"Notes", testing_support::CrashNote(21, "Notes")},
                 {"Ledger", testing_support::Note{std::nullopt, "plain", 5, "", ""}}}},
               {"notes with BLOBs in two tables",
                {{"Notes", testing_support::CrashNote(21, "Notes")},
                 {"Ledger", testing_support::CrashNote(22, "Ledger")}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    CommitFolder folder;
    const ::testing_support::TempDir& dir = folder.dir;
    TDataDirectory* database = folder.database;
    std::vector<TDataCursor*> cursors;
    for (const TAppend& append : c.Appends) {
      cursors.push_back(&testing_support::CrashCursor(*database, append.Table, true));
    }
    const auto tableFiles = [&] {
      std::vector<std::string> bytes;
      for (const TAppend& append : c.Appends) {
        for (const char* extension : {".dat", ".idx", ".blb"}) {
          bytes.push_back(
              testing_support::ReadWholeFile(dir.file(std::string(append.Table) + extension)));
        }
      }
      return bytes;
    };
    // The first commit makes the journal file, the second finds it made.
    for (const int64_t folderSyncs : {1, 0}) {
      database->StartTransaction(nullptr);
      for (size_t i = 0; i < c.Appends.size(); ++i) {
        testing_support::AppendNote(*cursors[i], c.Appends[i].Appended);
      }
      const std::vector<std::string> before = tableFiles();
      OsSetFaultPlan(TOsFaultPlan{-1, true, EIO, osfoWrite | osfoFlush | osfoSyncFolder});
      database->Commit(true);
      const std::vector<TOsFileOperation> calls = OsFaultCallLog();
      OsClearFaultPlan();
      const std::vector<std::string> after = tableFiles();
      int64_t written = 0;
      for (size_t i = 0; i < before.size(); ++i) written += before[i] != after[i] ? 1 : 0;
      EXPECT_GE(written, 2 * static_cast<int64_t>(c.Appends.size()));
      EXPECT_EQ(std::count(calls.begin(), calls.end(), osfoFlush), 2 + written);
      EXPECT_EQ(std::count(calls.begin(), calls.end(), osfoSyncFolder), folderSyncs);
      // The calls as letters (w a write, f a file's sync, d the folder's): the journal's
      // records and its sync, the table files' writes, their syncs, the Commit record and the
      // journal's sync.
      std::string letters;
      for (const TOsFileOperation call : calls) {
        letters += call == osfoWrite ? 'w' : call == osfoFlush ? 'f' : 'd';
      }
      const std::string tableSyncs(static_cast<size_t>(written), 'f');
      EXPECT_TRUE(std::regex_match(letters, std::regex("w+fd?w+" + tableSyncs + "wf"))) << letters;
    }
    for (TDataCursor* cursor : cursors) cursor->CloseCursor();
  }
}

// A commit reads back none of the old bytes of the index pages it changes: those of pages the
// commit before wrote are known from that write, those of pages read from disk while the database
// had its journal (here after another session's commit emptied the cache) from their renders,
// which were found to be what was read (ACommitKilledBeforeItsEndLeavesTheFilesExactlyAsBefore
// shows that the bytes so taken are right).
TEST(CommitReadTest, ACommitReadsNoOldBytesBackForIndexPagesItReadOrWrote) {
  const struct {
    const char* Name;
    bool OtherSessionFirst;
  } cases[] = {{"pages written by the commit before", false},
               {"pages read again after another session's commit", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    CommitFolder folder;
    TDataDirectory* database = folder.database;
    TDataCursor& cursor = testing_support::CrashCursor(*database, "Notes", true);
    const auto append = [&](TDataDirectory& Database, TDataCursor& Cursor, int32_t I) {
      Database.StartTransaction(nullptr);
      testing_support::AppendNote(Cursor, testing_support::CrashNote(I, "Notes"));
    };
    // The first commit makes the journal.
    append(*database, cursor, 20);
    database->Commit(false);
    if (c.OtherSessionFirst) {
      TDataDirectory* other =
          folder.engine.NewSession().OpenDataDirectory("Other", folder.dir.dir());
      TDataCursor& otherCursor = testing_support::CrashCursor(*other, "Notes", true);
      append(*other, otherCursor, 21);
      other->Commit(false);
      otherCursor.CloseCursor();
    }
    append(*database, cursor, 22);
    const TOperationCounter reads(osfoRead);
    database->Commit(false);
    EXPECT_EQ(reads.Count(), 0);
    cursor.CloseCursor();
  }
}

// A flushed commit that begins with no other scope open starts the journal again from its
// beginning: its records (and its Commit record) lie in the journal's first page whatever came
// before, rather than behind the records of earlier commits, so that its two syncs leave only
// that page to be written again. Unflushed commits still follow one another in the journal.
TEST(CommitSyncTest, AFlushedCommitWritesItsRecordsFromTheJournalsBeginning) {
  const struct {
    const char* Name;
    std::vector<bool> Flushed;
    // The Commit records in the journal's current generation after the last commit.
    size_t Commits;
  } cases[] = {
      {"flushed after flushed", {true, true}, 1},
      {"flushed after unflushed", {false, true}, 1},
      {"unflushed after flushed", {true, false}, 2},
      {"unflushed after unflushed", {false, false}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    CommitFolder folder;
    const ::testing_support::TempDir& dir = folder.dir;
    TDataDirectory* database = folder.database;
    TDataCursor& cursor = testing_support::CrashCursor(*database, "Notes", true);
    int32_t number = 30;
    for (const bool flushed : c.Flushed) {
      database->StartTransaction(nullptr);
      testing_support::AppendNote(cursor, testing_support::CrashNote(++number, "Notes"));
      database->Commit(flushed);
    }
    std::string bytes;
    for (const std::string& journal : testing_support::JournalFiles(dir.dir())) {
      bytes = testing_support::ReadWholeFile(journal);
    }
    const TJournalContents journal = DecodeJournal(bytes);
    ASSERT_EQ(journal.State, TJournalState::Sound);
    const auto commits = std::count_if(
        journal.Records.begin(), journal.Records.end(),
        [](const TJournalRecord& Record) { return Record.Kind == TJournalRecordKind::Commit; });
    EXPECT_EQ(static_cast<size_t>(commits), c.Commits);
    if (c.Flushed.back()) EXPECT_LE(journal.End, 4096);
    cursor.CloseCursor();
  }
}

// A table of the people of the tests (another structure than the notes) made under the name in
// the database through a cursor, with one person.
const testing_support::Person kNewPerson{7, "Seven", "Oslo"};

void MakePeople(TDataDirectory& Database, const std::string& Table, bool Overwrite) {
  const TTableDefinition definition = testing_support::PeopleDefinition();
  TNewTableSettings settings;
  settings.Description = definition.Description;
  settings.IndexPageSize = definition.IndexPageSize;
  settings.BlobBlockSize = definition.BlobBlockSize;
  settings.Overwrite = Overwrite;
  std::vector<FieldDescriptor> fields = definition.Fields;
  std::array<IndexDescriptor, 32> indexes = definition.Indexes;
  TDataCursor& cursor = testing_support::CrashCursor(Database, Table, false, true);
  cursor.CreateTable(settings, fields, definition.SecondaryIndexCount, indexes);
  cursor.OpenCursor();
  testing_support::InsertPerson(cursor, kNewPerson);
  cursor.CloseCursor();
}

// A commit of both tables is killed at its last operation (its Commit record): its journal
// stays behind. Before anyone opens the tables, another session of the folder deletes and makes
// Notes anew, makes it over the old one, copies a table of another folder over it, renames it
// (and Ledger to its name), or restores it from a backup. The journal names the files by name
// only: each of these undoes the dead commit first, so that the next opener finds the new
// table as it was made, the renamed one as it was before the commit, the restored one as the
// backup holds it, never with the commit's old bytes written into it.
TEST(DeadCommitTest, ATableDeletedMadeRenamedOrRestoredAfterADeadCommitNeverGetsItsOldBytes) {
  ::testing_support::TempDir base;
  MakeCrashTables(base.dir());
  ReadCrashState(base.dir());
  // A backup of Notes as the tables were made, and the files it holds.
  ::testing_support::TempDir backups;
  const std::string backupFile = backups.file("notes.bak");
  {
    testing_support::SessionEngine engine;
    TDataDirectory* database = engine.NewSession().OpenDataDirectory("Db", base.dir());
    ASSERT_TRUE(database->Backup({.FileName = backupFile, .Tables = {"Notes"}}));
  }
  const auto backedUp = TableFileBytes(base.dir(), {"Notes"});
  // A table of people in a folder of its own, for the copy.
  ::testing_support::TempDir elsewhere;
  {
    testing_support::SessionEngine engine;
    MakePeople(*engine.NewSession().OpenDataDirectory("Db", elsewhere.dir()), "People", false);
  }
  // The helper's transaction over a copy of the base, its commit ended at operation N (-1: not
  // ended, and its operations are answered).
  const auto commit = [&](const std::string& Work, const std::string& Snapshot, int64_t N) {
    CopyDirectory(base.dir(), Work);
    THelperProcess helper({"last-commit", Work, Snapshot, "commits", std::to_string(N)});
    if (N >= 0) {
      EXPECT_EQ(helper.ReadLine(), "");
      EXPECT_EQ(helper.Wait(), -1);
      return std::string();
    }
    EXPECT_EQ(helper.ReadLine(), "done");
    std::string letters = helper.ReadLine();
    EXPECT_EQ(helper.Wait(), 0);
    return letters;
  };
  std::string letters;
  {
    ::testing_support::TempDir work;
    ::testing_support::TempDir snapshot;
    letters = commit(work.dir(), snapshot.dir(), -1);
  }
  ASSERT_FALSE(letters.empty());

  // The next opener's view of a table of people: its field count and its records.
  const auto people = [](TDataDirectory& Database, const std::string& Table) {
    TDataCursor& cursor = testing_support::CrashCursor(Database, Table, true);
    const int32_t fields = cursor.GetFieldCount();
    const std::vector<testing_support::Person> walked = testing_support::WalkForward(cursor);
    cursor.CloseCursor();
    EXPECT_EQ(fields, 3) << Table << " has not the structure it was made with";
    EXPECT_EQ(walked, std::vector<testing_support::Person>{kNewPerson});
  };
  // Byte for byte but the change counter, which a recovery moves.
  const auto sameFiles = [](const std::map<std::string, std::string>& Found,
                            const std::map<std::string, std::string>& Expected,
                            const std::string& Table) {
    for (const auto& [name, bytes] : Expected) {
      const std::string found = Found.at(Table + std::filesystem::path(name).extension().string());
      EXPECT_TRUE(found.size() >= 4 &&
                  found.substr(4) == bytes.substr(std::min<size_t>(4, bytes.size())))
          << Table << ": " << name << " is not as expected";
    }
  };
  // Where the copy case puts its files.
  ::testing_support::TempDir copied;
  struct Case {
    const char* Name;
    // What the other session does, before anyone opened the tables.
    std::function<void(TDataDirectory& Database, const std::string& Work)> Act;
    // The tables the next opener opens.
    std::vector<std::string> Opened;
    // What it finds, against the table files just before the dead commit.
    std::function<void(TDataDirectory& Database, const std::string& Work,
                       const std::string& Snapshot)>
        Check;
  };
  const Case cases[] = {
      {"drop, then create",
       [](TDataDirectory& Database, const std::string&) {
         testing_support::CrashCursor(Database, "Notes", false).DeleteTable();
         MakePeople(Database, "Notes", false);
       },
       {"Notes", "Ledger"},
       [&](TDataDirectory& Database, const std::string&, const std::string&) {
         people(Database, "Notes");
       }},
      {"create over it",
       [](TDataDirectory& Database, const std::string&) { MakePeople(Database, "Notes", true); },
       {"Notes", "Ledger"},
       [&](TDataDirectory& Database, const std::string&, const std::string&) {
         people(Database, "Notes");
       }},
      {"copy over it",
       [&](TDataDirectory&, const std::string& Work) {
         testing_support::SessionEngine engine;
         TDataDirectory* source = engine.NewSession().OpenDataDirectory("Source", elsewhere.dir());
         TDataCursor& cursor = testing_support::CrashCursor(*source, "People", true);
         cursor.CopyTable(Work, "Notes", true, false);
         cursor.CloseCursor();
       },
       {"Notes", "Ledger"},
       [&](TDataDirectory& Database, const std::string&, const std::string&) {
         people(Database, "Notes");
       }},
      {"rename, and another table to its name",
       [](TDataDirectory& Database, const std::string&) {
         testing_support::CrashCursor(Database, "Notes", false).RenameTable("Moved");
         testing_support::CrashCursor(Database, "Ledger", false).RenameTable("Notes");
       },
       {"Moved", "Notes"},
       [&](TDataDirectory&, const std::string& Work, const std::string& Snapshot) {
         sameFiles(TableFileBytes(Work, {"Moved"}), TableFileBytes(Snapshot, {"Notes"}), "Moved");
         sameFiles(TableFileBytes(Work, {"Notes"}), TableFileBytes(Snapshot, {"Ledger"}), "Notes");
       }},
      {"a copy of the files taken while the tables are held",
       [&](TDataDirectory& Database, const std::string& Work) {
         Database.HoldTablesUnchanged([&] { CopyDirectory(Work, copied.dir()); });
       },
       {"Notes", "Ledger"},
       [&](TDataDirectory&, const std::string&, const std::string& Snapshot) {
         for (const char* table : {"Notes", "Ledger"}) {
           sameFiles(TableFileBytes(copied.dir(), {table}), TableFileBytes(Snapshot, {table}),
                     table);
         }
       }},
      {"restore",
       [&](TDataDirectory& Database, const std::string&) {
         EXPECT_TRUE(Database.Restore({.FileName = backupFile, .Tables = {"Notes"}}));
       },
       {"Notes", "Ledger"},
       [&](TDataDirectory&, const std::string& Work, const std::string&) {
         EXPECT_TRUE(TableFileBytes(Work, {"Notes"}) == backedUp)
             << "Notes is not as the backup holds it";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ::testing_support::TempDir work;
    ::testing_support::TempDir snapshot;
    commit(work.dir(), snapshot.dir(), static_cast<int64_t>(letters.size()) - 1);
    ASSERT_FALSE(testing_support::JournalFiles(work.dir()).empty());
    try {
      testing_support::SessionEngine engine;
      c.Act(*engine.NewSession().OpenDataDirectory("Db", work.dir()), work.dir());
    } catch (const EStoreEngineError& e) {
      ADD_FAILURE() << e.what();
    }
    try {
      testing_support::SessionEngine engine;
      TDataDirectory* database = engine.NewSession().OpenDataDirectory("Db", work.dir());
      for (const std::string& table : c.Opened) {
        testing_support::CrashCursor(*database, table, true).CloseCursor();
      }
      c.Check(*database, work.dir(), snapshot.dir());
    } catch (const EStoreEngineError& e) {
      ADD_FAILURE() << e.what();
    }
    EXPECT_TRUE(testing_support::JournalFiles(work.dir()).empty());
  }
}

// A backup writes its file under a working name of its own (carrying its process) and holds it
// while it writes; an older backup file of its name it holds and sets aside under that name with
// ".old" until its own has the name. Killed at any point (over an older backup: at each rename),
// it leaves at most those two files, the older backup under one of its names; the next backup to
// the folder deletes them, and never another file: not another program's ".tmp", not a name that
// only looks like a working file's, not the working file of a backup that is still running.
TEST(BackupCrashTest, AKilledBackupsWorkingFileGoesWithTheNextBackupAndNothingElse) {
  ::testing_support::TempDir base;
  MakeCrashTables(base.dir());
  ReadCrashState(base.dir());
  const std::set<std::string> strangers = {"12345.tmp",
                                           "store-backup-12.tmp",
                                           "store-backup-12-x.tmp",
                                           "STORE-BACKUP-12-3.TMP",
                                           "store-backup-12-3.tmp.old",
                                           "store-backup-12.old"};
  const std::string older = "an older backup";
  // The tables, and a backup folder of their own that holds the strangers (and an older backup).
  const auto prepare = [&](const ::testing_support::TempDir& Tables,
                           const ::testing_support::TempDir& Backups, bool Older) {
    CopyDirectory(base.dir(), Tables.dir());
    for (const std::string& name : strangers) {
      std::ofstream(Backups.file(name)) << "not a backup's";
    }
    if (Older) std::ofstream(Backups.file("tables.bak")) << older;
  };
  const std::regex workName("store-backup-[0-9]+-[0-9]+\\.(tmp|old)");
  // Files of the folder that are neither the strangers nor the backup.
  const auto others = [&](const std::string& Folder) {
    std::vector<std::string> found;
    for (const std::string& name : FileNames(Folder)) {
      if (strangers.count(name) == 0 && name != "tables.bak") found.push_back(name);
    }
    return found;
  };
  for (const bool olderBackup : {false, true}) {
    SCOPED_TRACE(olderBackup ? "over an older backup" : "a first backup");
    std::string letters;
    {
      ::testing_support::TempDir tables;
      ::testing_support::TempDir backups;
      prepare(tables, backups, olderBackup);
      THelperProcess helper({"crash-backup", tables.dir(), backups.file("tables.bak"), "-1"});
      ASSERT_EQ(helper.ReadLine(), "done");
      ASSERT_EQ(helper.ReadLine(), "true");
      letters = helper.ReadLine();
      ASSERT_EQ(helper.Wait(), 0);
    }
    std::vector<int64_t> points;
    for (int64_t n = 0; n < static_cast<int64_t>(letters.size()); ++n) {
      if (!olderBackup || letters[static_cast<size_t>(n)] == 'r') points.push_back(n);
    }
    bool leftOne = false;
    bool leftOlder = false;
    for (const int64_t n : points) {
      SCOPED_TRACE(::testing::Message() << "killed at operation " << n << " of " << letters);
      ::testing_support::TempDir tables;
      ::testing_support::TempDir backups;
      prepare(tables, backups, olderBackup);
      {
        THelperProcess helper(
            {"crash-backup", tables.dir(), backups.file("tables.bak"), std::to_string(n)});
        EXPECT_EQ(helper.ReadLine(), "");
        EXPECT_EQ(helper.Wait(), -1);
      }
      // At most the dead backup's working file and the older backup it set aside, under names
      // of their forms; the older backup under one of its names.
      const std::vector<std::string> left = others(backups.dir());
      EXPECT_LE(left.size(), 2u);
      bool olderKept = !olderBackup;
      for (const std::string& name : left) {
        EXPECT_TRUE(std::regex_match(name, workName)) << name;
        olderKept = olderKept || testing_support::ReadWholeFile(backups.file(name)) == older;
        leftOlder = leftOlder || name.ends_with(".old");
      }
      if (std::filesystem::exists(backups.file("tables.bak"))) olderKept = true;
      EXPECT_TRUE(olderKept) << "the older backup is gone with no newer one in its place";
      leftOne = leftOne || !left.empty();
      // A working file of a backup still running (held), which the next backup must not take
      // for a dead one's.
      const TOsFileHandle held =
          OsCreateNewFile(backups.file("store-backup-1-999999.tmp"), false, false);
      ASSERT_NE(held, kOsInvalidFileHandle);
      testing_support::SessionEngine engine;
      TDataDirectory* database = engine.NewSession().OpenDataDirectory("Db", tables.dir());
      EXPECT_TRUE(database->Backup(
          {.FileName = backups.file("tables.bak"), .Tables = testing_support::kCrashTables}));
      EXPECT_EQ(others(backups.dir()), std::vector<std::string>{"store-backup-1-999999.tmp"});
      OsCloseFile(held);
      for (const std::string& name : strangers) {
        EXPECT_EQ(testing_support::ReadWholeFile(backups.file(name)), "not a backup's") << name;
      }
    }
    // Some kill point left the working file (and, over an older backup, the one set aside): the
    // case the next backup has to clean up.
    EXPECT_TRUE(leftOne);
    EXPECT_EQ(leftOlder, olderBackup);
  }
}

// The names a table listing gives.
std::vector<std::string> ListedTables(TDataDirectory& Database) {
  TStringList names;
  Database.GetTableNames(names);
  std::vector<std::string> listed;
  for (int32_t i = 0; i < names.Count(); ++i) listed.push_back(names.Strings(i));
  std::sort(listed.begin(), listed.end());
  return listed;
}

// A rebuild builds its new table beside the old one, named after its journal: a table listing
// (and so a backup or a copy of the listed tables) passes over it while the journal is there,
// and over nothing else.
TEST(JournalWorkTableTest, ATableListingPassesOverTheWorkOfAJournalOnly) {
  ::testing_support::TempDir dir;
  MakeCrashTables(dir.dir());
  std::ofstream(dir.file("store-77-3.jnl")).flush();
  // A journal's work table; one whose journal is gone; a name of another form.
  for (const char* table : {"store-77-3-w0", "store-77-4-w0", "store-77-3", "store-77-3-w"}) {
    std::ofstream(dir.file(std::string(table) + ".dat")).flush();
  }
  testing_support::SessionEngine engine;
  TDataDirectory* database = engine.NewSession().OpenDataDirectory("Db", dir.dir());
  EXPECT_EQ(ListedTables(*database), (std::vector<std::string>{"Ledger", "Notes", "store-77-3",
                                                               "store-77-3-w", "store-77-4-w0"}));
  std::filesystem::remove(dir.file("store-77-3.jnl"));
  for (const char* table : {"store-77-3-w0", "store-77-4-w0", "store-77-3", "store-77-3-w"}) {
    std::filesystem::remove(dir.file(std::string(table) + ".dat"));
  }
  // While an optimize of Notes copies its records into the new table.
  std::vector<std::vector<std::string>> seen;
  TDataCursor& cursor = testing_support::CrashCursor(*database, "Notes", false, true);
  cursor.SetProgressHandler(
      nullptr, [&](TObject*, TDataCursor&, int32_t) { seen.push_back(ListedTables(*database)); });
  cursor.OptimizeTable("ByName", true, false);
  ASSERT_FALSE(seen.empty());
  for (const std::vector<std::string>& listed : seen) {
    EXPECT_EQ(listed, (std::vector<std::string>{"Ledger", "Notes"}));
  }
}

// A journal of the bytes, as a dead process would leave it in a directory.
struct LeftJournal {
  const char* Name;
  std::string Bytes;
};

// Makes the crash tables in the directory and leaves the journal there; its full name.
std::string LeaveJournal(const ::testing_support::TempDir& Dir, const LeftJournal& Journal) {
  MakeCrashTables(Dir.dir());
  const std::string name = StrayJournal(Dir);
  std::ofstream(name, std::ios::binary) << Journal.Bytes;
  return name;
}

// The error of opening the table of the database; 0 when it opens.
int32_t OpenError(TDataDirectory& Database, const std::string& Table, std::string* Message) {
  TDataCursor& cursor = testing_support::CrashCursor(Database, Table, false);
  try {
    cursor.OpenCursor();
  } catch (const EStoreEngineError& e) {
    if (Message != nullptr) *Message = e.what();
    return e.ErrorCode();
  }
  cursor.CloseCursor();
  return 0;
}

// A journal left in the directory that is not one of ours, or is damaged inside, is undone by no
// one: the tables it names (every table when they cannot all be read from it) are refused with a
// clear error naming it, nothing of it reaches the tables, and it goes only once each of them was
// repaired, by whatever process.
TEST(JournalRecoveryTest, AForeignOrDamagedJournalIsRefusedAndTouchesNothing) {
  size_t fileStart = 0;
  size_t undoStart = 0;
  // A journal of one change of Notes, whose file record gives the file's name.
  const auto journalNaming = [&](const std::string& FileName) {
    std::string bytes = EncodeJournalHeader(7);
    const auto add = [&](const TJournalRecord& Record) { AppendJournalRecord(bytes, 7, Record); };
    TJournalRecord table;
    table.Kind = TJournalRecordKind::Table;
    table.Table = 1;
    table.Name = "Notes";
    add(table);
    fileStart = bytes.size();
    TJournalRecord file;
    file.Kind = TJournalRecordKind::File;
    file.File = 1;
    file.Table = 1;
    file.Name = FileName;
    add(file);
    undoStart = bytes.size();
    TJournalRecord undo;
    undo.Kind = TJournalRecordKind::Undo;
    undo.File = 1;
    undo.Offset = 0;
    undo.Bytes = std::string(512, 'X');
    add(undo);
    add(undo);
    return bytes;
  };
  const std::string sound = journalNaming("Notes.dat");
  const auto damagedAt = [&](size_t At) {
    std::string bytes = sound;
    bytes[At] = static_cast<char>(bytes[At] ^ 0x5A);
    return bytes;
  };
  const std::vector<std::string> all = testing_support::kCrashTables;
  const struct {
    LeftJournal Journal;
    // The tables it blocks, in the order the test repairs them.
    std::vector<std::string> Blocked;
  } cases[] = {
      {{"foreign file", std::string(200, '#')}, all},
      {{"damaged change of a named file", damagedAt(undoStart + 100)}, {"Notes"}},
      // The table of the records after it cannot be known.
      {{"damaged record that names a file", damagedAt(fileStart + 12)}, all},
      {{"damaged header", damagedAt(20)}, all},
      // A name that is not a bare file name of the directory: the file it leads to (one below the
      // directory here) is never written.
      {{"a file named in a folder", journalNaming("sub/Notes.dat")}, {"Notes"}},
      {{"a file named in a folder the other way", journalNaming("sub\\Notes.dat")}, {"Notes"}},
      {{"a file named through a parent folder", journalNaming("sub/../sub/Notes.dat")}, {"Notes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Journal.Name);
    ::testing_support::TempDir dir;
    const std::string journal = LeaveJournal(dir, c.Journal);
    const std::string dataBefore = testing_support::ReadWholeFile(dir.file("Notes.dat"));
    std::filesystem::create_directory(dir.file("sub"));
    std::ofstream(dir.file("sub/Notes.dat"), std::ios::binary) << std::string(1024, 'v');
    std::vector<std::string> blocked = c.Blocked;
    const auto check = [&] {
      testing_support::SessionEngine engine;
      TDataDirectory* database = engine.NewSession().OpenDataDirectory("Db", dir.dir());
      for (const std::string& name : all) {
        SCOPED_TRACE(name);
        std::string message;
        const bool refused = std::count(blocked.begin(), blocked.end(), name) != 0;
        EXPECT_EQ(OpenError(*database, name, &message), refused ? STORE_HEADERCORRUPT : 0);
        if (refused) {
          EXPECT_NE(message.find("store-999999-0.jnl"), std::string::npos) << message;
          EXPECT_NE(message.find("repair"), std::string::npos) << message;
        }
      }
    };
    check();
    EXPECT_EQ(testing_support::ReadWholeFile(dir.file("Notes.dat")), dataBefore);
    EXPECT_EQ(testing_support::ReadWholeFile(dir.file("sub/Notes.dat")), std::string(1024, 'v'));
    // Each repair in a session of its own, as another process would make it.
    while (!blocked.empty()) {
      EXPECT_TRUE(std::filesystem::exists(journal));
      {
        testing_support::SessionEngine engine;
        TDataDirectory* database = engine.NewSession().OpenDataDirectory("Db", dir.dir());
        testing_support::CrashCursor(*database, blocked.front(), false, true)
            .RepairTable(false, false, false, false, false);
      }
      blocked.erase(blocked.begin());
      check();
    }
    EXPECT_FALSE(std::filesystem::exists(journal));
    EXPECT_FALSE(std::filesystem::exists(journal + ".repaired"));
  }
}

// The system gives back a dying process's locks as it closes its files, in an order of its own:
// here the lock file first (the process's table locks with it), its journal only after. An
// opener meanwhile finds the journal held but its owner's byte of the lock file free: it waits
// until the journal goes and undoes it, rather than take it for a live writer's and read the
// post the process left half made.
TEST(JournalRecoveryTest, AnOpenerWaitsForTheJournalOfAProcessWhoseLockFileWentFirst) {
  ::testing_support::TempDir dir;
  MakeCrashTables(dir.dir());
  const CrashState before = ReadCrashState(dir.dir());
  std::string letters;
  {
    ::testing_support::TempDir probe;
    CopyDirectory(dir.dir(), probe.dir());
    THelperProcess helper({"crash-scenario", probe.dir(), "post", "-1", "die"});
    ASSERT_EQ(helper.ReadLine(), "done");
    letters = helper.ReadLine();
    ASSERT_EQ(helper.Wait(), 0);
  }
  // Stopped at its last write, its Commit record: every change of the post is in the files.
  THelperProcess dying(
      {"release-locks-first", dir.dir(), "post", std::to_string(letters.rfind('w'))});
  ASSERT_EQ(dying.ReadLine(), "released");
  THelperProcess opener({"open-when-told", dir.dir(), "Notes", "30000"});
  ASSERT_EQ(opener.ReadLine(), "ready");
  opener.Release();
  EXPECT_EQ(opener.ReadLine(), "waiting");
  dying.Release();
  EXPECT_EQ(dying.Wait(), -1);
  EXPECT_EQ(opener.ReadLine(), "read " + testing_support::WalkDigest(before.at("Notes")));
  EXPECT_EQ(opener.Wait(), 0);
  EXPECT_EQ(ReadCrashState(dir.dir()), before);
}

// A journal that cannot be opened for another reason than being held (no permission, no handles
// left, an I/O error) is not taken for a live one: nothing is read until it can be looked at. The
// error names the journal and says why, and what the operator can do about it.
TEST(JournalRecoveryTest, AJournalThatCannotBeOpenedIsAnErrorNamingIt) {
  const struct {
    int Error;
    int32_t Code;
    const char* Why;
  } cases[] = {{EACCES, STORE_OSEACCES, "permission denied: give this user read and write access"},
               {EMFILE, STORE_OSEMFILE, "no file descriptor left in this process"},
               {EIO, STORE_OSUNKNOWN, "Input/output error"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Error);
    ::testing_support::TempDir dir;
    const std::string journal = LeaveJournal(dir, {"no bytes", ""});
    testing_support::SessionEngine engine;
    TDataDirectory* database = engine.NewSession().OpenDataDirectory("Db", dir.dir());
    OsSetFaultPlan(TOsFaultPlan{0, true, c.Error, osfoOpen});
    std::string message;
    const int32_t code = OpenError(*database, "Notes", &message);
    OsClearFaultPlan();
    EXPECT_EQ(code, c.Code);
    EXPECT_NE(message.find("store-999999-0.jnl (cannot be looked at"), std::string::npos)
        << message;
    EXPECT_NE(message.find(c.Why), std::string::npos) << message;
    std::string second;
    EXPECT_EQ(OpenError(*database, "Notes", &second), 0) << second;
    EXPECT_FALSE(std::filesystem::exists(journal));
  }
}

// Kills a process running the scenario over the directory's tables at its last write (run to its
// end first on a copy, to find it): for a post, its Commit record, every change of it in the files.
void DieAtLastWrite(const std::string& Directory, const std::string& Scenario) {
  std::string letters;
  {
    ::testing_support::TempDir probe;
    CopyDirectory(Directory, probe.dir());
    THelperProcess helper({"crash-scenario", probe.dir(), Scenario, "-1", "die"});
    ASSERT_EQ(helper.ReadLine(), "done");
    letters = helper.ReadLine();
    ASSERT_EQ(helper.Wait(), 0);
  }
  THelperProcess helper(
      {"crash-scenario", Directory, Scenario, std::to_string(letters.rfind('w')), "die"});
  EXPECT_EQ(helper.ReadLine(), "");
  EXPECT_EQ(helper.Wait(), -1);
}

// Leaves in the directory (the crash tables, opened once) a dead process's post of a note to
// Notes killed at its last write, its Commit record: every change of it is in the files.
void LeaveUnfinishedPost(const std::string& Directory) {
  MakeCrashTables(Directory);
  ReadCrashState(Directory);
  DieAtLastWrite(Directory, "post");
}

// An opener that cannot undo a dead process's unfinished post (its lock file read-only, so the
// database is read-only) refuses the table the journal names, naming the journal and saying what
// to do, rather than read a note that never committed; the other table opens as it was.
TEST(JournalRecoveryTest, AReadOnlyOpenerRefusesTheTablesOfAnUnfinishedCommit) {
  ::testing_support::TempDir dir;
  MakeCrashTables(dir.dir());
  const CrashState before = ReadCrashState(dir.dir());
  LeaveUnfinishedPost(dir.dir());
  const std::filesystem::path lockFile = dir.file("store.lck");
  std::filesystem::permissions(lockFile, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
  {
    testing_support::SessionEngine engine;
    TDataDirectory* database = engine.NewSession().OpenDataDirectory("Db", dir.dir());
    ASSERT_TRUE(database->ReadOnly());
    std::string message;
    EXPECT_EQ(OpenError(*database, "Notes", &message), STORE_OSEACCES);
    EXPECT_NE(message.find(".jnl"), std::string::npos) << message;
    EXPECT_NE(message.find("write permission"), std::string::npos) << message;
    TDataCursor& ledger = testing_support::CrashCursor(*database, "Ledger", true);
    ledger.SetIndexNumber(testing_support::kNotesByName);
    EXPECT_EQ(testing_support::WalkNotes(ledger, false), before.at("Ledger").ByName);
    ledger.CloseCursor();
  }
  std::filesystem::permissions(lockFile, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  EXPECT_EQ(ReadCrashState(dir.dir()), before);
}

// A recovery held up at one of its writes while another process, and another session of the
// recovering process, post notes to a table the journal names and read it: both wait for the
// recovery; no post that returned is lost, no read shows the dead process's unfinished post, and
// the table stays sound.
TEST(JournalRecoveryTest, ARecoveryHeldUpKeepsEveryoneElseOutOfItsTables) {
  ::testing_support::TempDir dir;
  LeaveUnfinishedPost(dir.dir());
  // Its second write (the first put one old image back) waits 1.5 seconds.
  THelperProcess recovering({"slow-recovery", dir.dir(), "1", "1500"});
  ASSERT_EQ(recovering.ReadLine(), "paused");
  const testing_support::SideWork here =
      testing_support::PostAndReadInANewSession(dir.dir(), 200, 3, "Notes here");
  EXPECT_EQ(here.Refused, std::vector<int32_t>());
  EXPECT_EQ(here.HalfReads, 0);
  std::vector<std::string> posted = here.Posted;
  for (std::string line = recovering.ReadLine(); line != "done"; line = recovering.ReadLine()) {
    ASSERT_FALSE(line.empty()) << "the recovering process ended early";
    if (line.rfind("posted ", 0) == 0) {
      posted.push_back(line.substr(7));
    } else if (line.rfind("read ", 0) == 0) {
      continue;
    } else {
      ADD_FAILURE() << "the other session: " << line;
    }
  }
  EXPECT_EQ(recovering.Wait(), 0);
  EXPECT_EQ(posted.size(), 5u);
  std::vector<std::string> expected = posted;
  for (int32_t i = 1; i <= 8; ++i) expected.push_back(*testing_support::CrashNote(i, "Notes").Name);
  std::sort(expected.begin(), expected.end());
  const CrashState state = ReadCrashState(dir.dir());
  const auto& notes = state.at("Notes");
  EXPECT_TRUE(notes.Sound);
  EXPECT_FALSE(notes.WalksDiffer);
  std::vector<std::string> found;
  for (const auto& note : notes.ByRecordId) found.push_back(note.Values.Name.value_or(""));
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, expected);
}

// Survivors of a writer that died in its commit, each with a table of that commit open (two
// sessions of this process, or this one and another process), read or post at once: whichever
// first wins the recovery undoes the commit, the other waits for it, and both see the tables as
// they were before, a post then added. No survivor may wait for the recovery holding a lock of a
// table the journal names (its read lock, or the write lock a post takes first): the recoverer
// would step back for it, and each in turn would keep the other out until both gave up. A look
// at the journals held by the test keeps both waiting until each has met the recovery, so that
// they meet it at once.
TEST(JournalRecoveryTest, SurvivorsOfADeadCommitMeetingItsRecoveryAtOnceLetOneOfThemUndoIt) {
  // Enough tries for a recovery and for every survivor to come to its wait on a loaded machine,
  // few enough that survivors keeping each other out give up within seconds.
  constexpr uint16_t kRetries = 5000;
  const struct {
    const char* Name;
    const char* Scenario;
    // The table of each survivor: this process's first session, then the other survivor.
    std::array<const char*, 2> Tables;
    // Whether each posts a note to its table, rather than read it.
    std::array<bool, 2> Posts;
    bool OtherProcess;
  } cases[] = {
      {"two sessions read Notes after a dead post", "post", {"Notes", "Notes"}, {}, false},
      {"two sessions read Notes and Ledger after a dead commit",
       "commit",
       {"Notes", "Ledger"},
       {},
       false},
      {"a session posts to Notes, another reads Ledger, after a dead commit",
       "commit",
       {"Notes", "Ledger"},
       {true, false},
       false},
      {"two sessions post to Notes and to Ledger after a dead commit",
       "commit",
       {"Notes", "Ledger"},
       {true, true},
       false},
      {"two processes read Notes after a dead post", "post", {"Notes", "Notes"}, {}, true},
      {"two processes read Notes and Ledger after a dead commit",
       "commit",
       {"Notes", "Ledger"},
       {},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ::testing_support::TempDir dir;
    MakeCrashTables(dir.dir());
    const CrashState before = ReadCrashState(dir.dir());
    testing_support::SessionEngine engine(kRetries);
    std::vector<TDataCursor*> here;
    for (size_t i = 0; i < (c.OtherProcess ? 1u : 2u); ++i) {
      TDataSession& session = engine.NewSession();
      // A reader looks for changes at each read; a post, when it takes the write lock.
      session.SetStrictChangeDetection(!c.Posts[i]);
      TDataDirectory* database = session.OpenDataDirectory("Db" + std::to_string(i), dir.dir());
      here.push_back(&testing_support::CrashCursor(*database, c.Tables[i], true));
      EXPECT_EQ(testing_support::WalkDigest(*here.back()),
                testing_support::WalkDigest(before.at(c.Tables[i])));
    }
    std::unique_ptr<THelperProcess> there;
    if (c.OtherProcess) {
      there = std::make_unique<THelperProcess>(std::vector<std::string>{
          "survivor-read", dir.dir(), c.Tables[1], std::to_string(kRetries)});
      ASSERT_EQ(there->ReadLine(), "ready");
    }
    const std::map<std::string, std::string> lastCommitted = TableFileBytes(dir.dir());
    DieAtLastWrite(dir.dir(), c.Scenario);
    const std::vector<std::string> dead = testing_support::JournalFiles(dir.dir());
    ASSERT_EQ(dead.size(), 1u);
    for (const char* table : c.Tables) {
      const std::string data = std::string(table) + ".dat";
      ASSERT_NE(ChangeCounterOf(testing_support::ReadWholeFile(dir.dir() + data)),
                ChangeCounterOf(lastCommitted.at(data)))
          << data << " was not written by the dead commit";
    }
    TDataDirectoryLocks look(*engine.NewSession().OpenDataDirectory("Look", dir.dir()));
    look.Open();
    ASSERT_TRUE(look.TryRecoveryLook());
    // What each survivor saw: the digest of its walks, or "posted".
    std::vector<std::string> seen(here.size());
    std::vector<std::string> expected;
    std::map<std::string, std::vector<std::string>> posted;
    std::vector<std::thread> survivors;
    for (size_t i = 0; i < here.size(); ++i) {
      const testing_support::Note note =
          testing_support::CrashNote(50, "Survivor " + std::to_string(i));
      if (c.Posts[i]) {
        posted[c.Tables[i]].push_back(*note.Name);
        expected.push_back("posted");
      } else {
        expected.push_back(testing_support::WalkDigest(before.at(c.Tables[i])));
      }
      survivors.emplace_back([&, i, note] {
        try {
          if (c.Posts[i]) {
            testing_support::AppendNote(*here[i], note);
            seen[i] = "posted";
          } else {
            seen[i] = testing_support::WalkDigest(*here[i]);
          }
        } catch (const EStoreEngineError& e) {
          seen[i] = "refused " + std::to_string(e.ErrorCode());
        }
      });
    }
    if (there != nullptr) {
      there->Release();
      EXPECT_EQ(there->ReadLine(), "waiting");
    }
    // Every survivor of this process waits for the recovery, which the look keeps from starting.
    // (A survivor leaves its wait for a moment at each of its tries: the count is taken once.)
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool allWaiting = false;
    while (!(allWaiting = TLockWaits::Waiting() >= static_cast<int32_t>(here.size())) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    EXPECT_TRUE(allWaiting);
    look.EndRecoveryLook();
    for (std::thread& survivor : survivors) survivor.join();
    if (there != nullptr) {
      const std::string line = there->ReadLine();
      seen.push_back(line.substr(std::min(line.find(' ') + 1, line.size())));
      expected.push_back(testing_support::WalkDigest(before.at(c.Tables[1])));
      EXPECT_EQ(there->Wait(), 0);
    }
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i], expected[i]) << "survivor " << i << " of " << c.Tables[i];
    }
    for (TDataCursor* cursor : here) cursor->CloseCursor();
    const CrashState after = ReadCrashState(dir.dir());
    for (const std::string& table : testing_support::kCrashTables) {
      SCOPED_TRACE(table);
      std::vector<std::string> names = posted[table];
      for (const auto& note : before.at(table).ByRecordId) {
        names.push_back(note.Values.Name.value_or(""));
      }
      std::vector<std::string> found;
      for (const auto& note : after.at(table).ByRecordId) {
        found.push_back(note.Values.Name.value_or(""));
      }
      std::sort(names.begin(), names.end());
      std::sort(found.begin(), found.end());
      EXPECT_EQ(found, names);
      EXPECT_TRUE(after.at(table).Sound);
    }
    EXPECT_FALSE(std::filesystem::exists(dead[0]));
  }
}

// What an enclosing operation of this process sees of the table it read-locked: the lock, the
// record count and the data file's change counter.
struct EnclosingView {
  bool ReadLocked;
  int32_t Records;
  int32_t Counter;
  bool operator==(const EnclosingView&) const = default;
};

EnclosingView ViewOf(const TDataTable& Table) {
  return {(Table.GetTableLocks()->Held() & kHeldRead) != 0, Table.GetRecordCount(),
          Table.GetDataFile()->ChangeCounter()};
}

// Opens the table in the database on a thread of its own: "opened", or "refused <code>".
std::thread OpenOnThread(TDataDirectory& Database, const char* Table, std::string& Result) {
  return std::thread([&Database, Table, &Result] {
    try {
      testing_support::CrashCursor(Database, Table, true);
      Result = "opened";
    } catch (const EStoreEngineError& e) {
      Result = "refused " + std::to_string(e.ErrorCode());
    }
  });
}

// An operation that holds Notes' read lock (a walk between two of its reads, a copy, a statement
// reading Notes) opens Ledger and meets a recovery it has to wait for: a look at the journals held
// by the test keeps a dead process's empty journal from being undone meanwhile. The wait gives
// back only what the open took: the enclosing read lock stays, so that another process's post to
// Notes waits for the operation to end rather than land under it, and the operation goes on with
// Notes as it read it.
TEST(JournalRecoveryTest, AWaitForARecoveryKeepsTheReadLockOfAnEnclosingOperation) {
  // Far more tries than the test's waits take: the waits end when the test lets them.
  constexpr uint16_t kRetries = 30000;
  ::testing_support::TempDir dir;
  MakeCrashTables(dir.dir());
  testing_support::SessionEngine engine(kRetries);
  TDataSession& session = engine.NewSession();
  session.SetStrictChangeDetection(true);
  TDataDirectory* database = session.OpenDataDirectory("Db", dir.dir());
  TDataCursor& notes = testing_support::CrashCursor(*database, "Notes", true);
  const std::string before = testing_support::WalkDigest(notes);
  THelperProcess poster({"note-poster", dir.dir(), "Notes", "60", std::to_string(kRetries)});
  ASSERT_EQ(poster.ReadLine(), "ready");
  // The enclosing operation takes Notes' read lock, as a walk does at each of its reads.
  notes.CheckForChangesStrict();
  const TDataTable& table = *notes.Table();
  const EnclosingView locked = ViewOf(table);
  ASSERT_TRUE(locked.ReadLocked);
  std::ofstream(StrayJournal(dir)).close();
  TDataDirectoryLocks look(*engine.NewSession().OpenDataDirectory("Look", dir.dir()));
  look.Open();
  ASSERT_TRUE(look.TryRecoveryLook());
  std::string ledger;
  std::thread nested = OpenOnThread(*database, "Ledger", ledger);
  // (The open leaves its wait for a moment at each of its tries: the count is taken once.)
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool waiting = false;
  while (!(waiting = TLockWaits::Waiting() > 0) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  EXPECT_TRUE(waiting) << "the open of Ledger does not wait for the recovery";
  poster.Release();
  // The post must wait for Notes' write lock: posted at once, it landed under the operation.
  const std::string first = poster.ReadLine();
  look.EndRecoveryLook();
  nested.join();
  EXPECT_EQ(first, "waiting");
  EXPECT_EQ(ledger, "opened");
  EXPECT_FALSE(std::filesystem::exists(StrayJournal(dir)));
  EXPECT_TRUE(ViewOf(table) == locked) << "Notes changed under the operation that read-locked it";
  // The operation ends: the post goes on.
  notes.ReadUnlockTable();
  std::string last = first;
  while (last == "waiting") last = poster.ReadLine();
  EXPECT_EQ(last, "posted");
  EXPECT_EQ(poster.Wait(), 0);
  EXPECT_NE(testing_support::WalkDigest(notes), before);
  EXPECT_EQ(notes.Table()->GetRecordCount(), locked.Records + 1);
}

// A writer that died after its journal kept Notes' old bytes and before it wrote to Notes leaves
// Notes as it was: an operation may read-lock Notes, finding nothing changed, with the journal in
// the folder. When that operation opens Ledger, the recovery that the open makes needs Notes'
// write lock, which the operation's read lock keeps out: the open waits for it as for any other
// lock and gives up with 10225, Notes untouched under the operation; once the operation has
// ended, the next open undoes the journal.
TEST(JournalRecoveryTest, ARecoveryNeedingATableAnEnclosingOperationReadsWaitsForIt) {
  // Enough tries for a recovery, few enough that the open gives up soon.
  constexpr uint16_t kRetries = 200;
  ::testing_support::TempDir dir;
  MakeCrashTables(dir.dir());
  const CrashState before = ReadCrashState(dir.dir());
  testing_support::SessionEngine engine(kRetries);
  TDataSession& session = engine.NewSession();
  session.SetStrictChangeDetection(true);
  TDataDirectory* database = session.OpenDataDirectory("Db", dir.dir());
  TDataCursor& notes = testing_support::CrashCursor(*database, "Notes", true);
  notes.CheckForChangesStrict();
  const TDataTable& table = *notes.Table();
  const EnclosingView locked = ViewOf(table);
  ASSERT_TRUE(locked.ReadLocked);
  // The dead post's journal, its writes of Notes left out: it died in a copy of the folder, whose
  // journal keeps the bytes that Notes has here.
  std::string journal;
  {
    ::testing_support::TempDir probe;
    CopyDirectory(dir.dir(), probe.dir());
    DieAtLastWrite(probe.dir(), "post");
    const std::vector<std::string> dead = testing_support::JournalFiles(probe.dir());
    ASSERT_EQ(dead.size(), 1u);
    journal = dir.dir() + std::filesystem::path(dead[0]).filename().string();
    std::filesystem::copy_file(dead[0], journal);
  }
  std::string ledger;
  OpenOnThread(*database, "Ledger", ledger).join();
  EXPECT_EQ(ledger, "refused 10225");
  EXPECT_TRUE(ViewOf(table) == locked) << "Notes changed under the operation that read-locked it";
  EXPECT_TRUE(std::filesystem::exists(journal));
  notes.ReadUnlockTable();
  OpenOnThread(*database, "Ledger", ledger).join();
  EXPECT_EQ(ledger, "opened");
  EXPECT_FALSE(std::filesystem::exists(journal));
  EXPECT_EQ(testing_support::WalkDigest(notes), testing_support::WalkDigest(before.at("Notes")));
}

// An operation of a cursor that holds its table's read lock (here a filter's evaluation) may use
// the table again before it ends, through a second cursor of the same open table from the
// filter's handler. What that cursor does ends inside the operation and leaves the lock held,
// a lock of a record that another session holds too (whose tries give back only a read lock
// they took themselves): another process's post to the table waits for the operation to end
// rather than land in the middle of its walk.
TEST(EnclosingReadLockTest, AReadNestedInAnOperationLeavesItsReadLockHeld) {
  // Far more tries than the operation takes: the post waits for it.
  constexpr uint16_t kRetries = 30000;
  // The record another session holds locked in the last case.
  constexpr int32_t kHeldRecord = 2;
  struct Case {
    const char* Name;
    // What the filter's handler does at its first call.
    std::function<void(TDataCursor& Second)> Nested;
    bool RecordHeldElsewhere = false;
  };
  const Case cases[] = {
      {"a second cursor walks the table",
       [](TDataCursor& Second) { testing_support::WalkNotes(Second, false); }},
      {"a second cursor refreshes", [](TDataCursor& Second) { Second.Refresh(); }},
      {"a second cursor cannot lock a record",
       [](TDataCursor& Second) {
         EXPECT_EQ(testing_support::ErrorCodeOf([&] { Second.LockRecord(kHeldRecord); }),
                   STORE_RECLOCKFAILED);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ::testing_support::TempDir dir;
    MakeCrashTables(dir.dir());
    testing_support::SessionEngine engine(kRetries);
    TDataSession& session = engine.NewSession();
    session.SetStrictChangeDetection(true);
    TDataDirectory* database = session.OpenDataDirectory("Db", dir.dir());
    TDataCursor& notes = testing_support::CrashCursor(*database, "Notes", true);
    TDataCursor& second = testing_support::CrashCursor(*database, "Notes", true);
    ASSERT_EQ(notes.Table(), second.Table()) << "the cursors share the open table";
    if (c.RecordHeldElsewhere) {
      TDataSession& holding = engine.NewSession();
      // (Its lock of the record then leaves no read lock of the table behind.)
      holding.SetStrictChangeDetection(true);
      testing_support::CrashCursor(*holding.OpenDataDirectory("Holder", dir.dir()), "Notes", true)
          .LockRecord(kHeldRecord);
    }
    THelperProcess poster({"note-poster", dir.dir(), "Notes", "60", std::to_string(kRetries)});
    ASSERT_EQ(poster.ReadLine(), "ready");
    int32_t calls = 0;
    bool held = false;
    std::string first;
    TFilter* filter = notes.AddFilter(
        nullptr, {}, {}, [&](TObject* /*Data*/, TDataCursor&, const uint8_t*, int32_t) {
          if (++calls == 1) {
            c.Nested(second);
            held = (notes.Table()->GetTableLocks()->Held() & kHeldRead) != 0;
            poster.Release();
            first = poster.ReadLine();
          }
          return true;
        });
    notes.ActivateFilter(filter);
    EXPECT_TRUE(held) << "the evaluation goes on without the table's read lock";
    // Posted at once, the note landed under the evaluation.
    EXPECT_EQ(first, "waiting");
    std::string last = first;
    while (last == "waiting") last = poster.ReadLine();
    EXPECT_EQ(last, "posted");
    EXPECT_EQ(poster.Wait(), 0);
  }
}

// A dead process's journal that another opener is looking at this very moment (holding it open
// shared, as each one does while it looks) is dead all the same: an opener waits for the look to
// end and undoes it before it reads the table, rather than take it for a live writer's and read
// the note that never committed.
TEST(JournalRecoveryTest, AJournalAnotherOpenerLooksAtIsUndoneBeforeTheTableIsRead) {
  ::testing_support::TempDir dir;
  MakeCrashTables(dir.dir());
  const CrashState before = ReadCrashState(dir.dir());
  LeaveUnfinishedPost(dir.dir());
  const std::vector<std::string> journals = testing_support::JournalFiles(dir.dir());
  ASSERT_EQ(journals.size(), 1u);
  const TOsFileHandle look = OsOpenFile(journals[0], true, false, false, false);
  ASSERT_NE(look, kOsInvalidFileHandle);
  std::thread looker([look] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    OsCloseFile(look);
  });
  std::vector<testing_support::StoredNote> byName;
  {
    testing_support::SessionEngine engine(30000);
    TDataDirectory* database = engine.NewSession().OpenDataDirectory("Db", dir.dir());
    TDataCursor& notes = testing_support::CrashCursor(*database, "Notes", true);
    notes.SetIndexNumber(testing_support::kNotesByName);
    byName = testing_support::WalkNotes(notes, false);
    notes.CloseCursor();
  }
  looker.join();
  EXPECT_TRUE(byName == before.at("Notes").ByName)
      << byName.size() << " notes read, " << before.at("Notes").ByName.size() << " before the post";
  EXPECT_TRUE(ReadCrashState(dir.dir()) == before);
  EXPECT_FALSE(std::filesystem::exists(journals[0]));
}

// Openers of two sessions that look for dead journals over and over while a live writer's journal
// lies in the folder never keep each other out, even when no lock may be waited for: a look holds
// one byte of the recovery region, drawn at random, and draws another when that one is taken.
TEST(JournalRecoveryTest, OpenersLookingForDeadJournalsAtOnceNeverRefuseEachOther) {
  ::testing_support::TempDir dir;
  MakeCrashTables(dir.dir());
  const std::string live = StrayJournal(dir);
  std::ofstream(live).close();
  const TOsFileHandle owner = OsOpenFile(live, false, true, false, false);
  ASSERT_NE(owner, kOsInvalidFileHandle);
  {
    testing_support::SessionEngine engine(0);
    TDataDirectory* databases[] = {engine.NewSession().OpenDataDirectory("Db1", dir.dir()),
                                   engine.NewSession().OpenDataDirectory("Db2", dir.dir())};
    // The owner's byte of the lock file, held as a live owner holds it.
    TDataDirectoryLocks ownerLocks(*databases[0]);
    ownerLocks.Open();
    ASSERT_TRUE(ownerLocks.TryJournalOwnerLock(999999, 0));
    std::vector<std::string> refused[2];
    std::vector<std::thread> openers;
    for (int i = 0; i < 2; ++i) {
      openers.emplace_back([&, i] {
        for (int round = 0; round < 3000; ++round) {
          try {
            databases[i]->RecoverJournals(round % 2 == 0 ? "Notes" : "Ledger",
                                          round % 4 == 1 ? TFreshLock::Write : TFreshLock::None);
          } catch (const EStoreEngineError& e) {
            refused[i].push_back(std::to_string(e.ErrorCode()) + " at round " +
                                 std::to_string(round));
            if (refused[i].size() > 5) break;
          }
        }
      });
    }
    for (std::thread& opener : openers) opener.join();
    ownerLocks.JournalOwnerUnlock(999999, 0);
    EXPECT_EQ(refused[0], std::vector<std::string>());
    EXPECT_EQ(refused[1], std::vector<std::string>());
  }
  OsCloseFile(owner);
  EXPECT_TRUE(std::filesystem::exists(live));
}

// A recoverer that steps back (another opener or a table lock stood in its way) lets its journal
// and the recovery lock go, and takes both again at its next try. However its tries and an
// opener's looks interleave, the opener never takes the dead journal it finds held for a live
// writer's: each time the opener is done, the journal is undone. The journal here is one whose
// maker died before writing to it (empty, so undoing it deletes it, and it is made again for the
// next round); the recoverer only takes hold and lets go, over and over.
TEST(JournalRecoveryTest,
     AnOpenerNeverTakesTheJournalOfARecovererThatKeepsSteppingBackForALiveOne) {
  ::testing_support::TempDir dir;
  MakeCrashTables(dir.dir());
  const std::string dead = StrayJournal(dir);
  testing_support::SessionEngine engine(30000);
  TDataDirectory* opener = engine.NewSession().OpenDataDirectory("Db1", dir.dir());
  TDataDirectory* other = engine.NewSession().OpenDataDirectory("Db2", dir.dir());
  std::atomic<bool> stop{false};
  std::thread recoverer([&] {
    TDataDirectoryLocks locks(*other);
    locks.Open();
    while (!stop) {
      if (locks.TryRecoveryLock()) {
        const TOsFileHandle held = OsOpenFile(dead, false, true, false, false);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (held != kOsInvalidFileHandle) OsCloseFile(held);
        locks.RecoveryUnlock();
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  int takenForLive = -1;
  for (int round = 0; round < 400 && takenForLive < 0; ++round) {
    std::ofstream(dead).close();
    opener->RecoverJournals("Notes", TFreshLock::None);
    if (std::filesystem::exists(dead)) takenForLive = round;
  }
  stop = true;
  recoverer.join();
  EXPECT_EQ(takenForLive, -1) << "the journal was taken for a live one at this round";
}

// A journal file that a process made and died before writing to holds nothing: the next opener
// deletes it rather than leaving it for good (and reads the tables, which it could not if it
// refused the journal).
TEST(JournalRecoveryTest, AnEmptyJournalOfADeadProcessIsDeleted) {
  std::string firstWriteUnfinished = EncodeJournalHeader(7);
  TJournalRecord table;
  table.Kind = TJournalRecordKind::Table;
  table.Table = 1;
  table.Name = "Notes";
  AppendJournalRecord(firstWriteUnfinished, 7, table);
  firstWriteUnfinished.replace(0, 8, 8, '\0');
  firstWriteUnfinished.resize(256 << 10, '\0');
  const LeftJournal cases[] = {
      {"no bytes", ""},
      {"its room made", std::string(256 << 10, '\0')},
      {"its first write stopped before the header's first word", firstWriteUnfinished}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ::testing_support::TempDir dir;
    const std::string journal = LeaveJournal(dir, c);
    ASSERT_TRUE(std::filesystem::exists(journal));
    EXPECT_EQ(ReadCrashState(dir.dir()).size(), testing_support::kCrashTables.size());
    EXPECT_FALSE(std::filesystem::exists(journal));
  }
}

// A recoverer takes the new journal of a live writer for an empty one of a dead process when it
// finds it before its maker took hold of it. Here the maker is stopped between making the file
// and taking hold of it, and the recoverer between finding the file free and deleting it, while
// the maker goes on: the maker must end up with a journal that is in the folder and held, never
// with one whose name the recoverer deleted under it.
TEST(JournalRecoveryTest, AJournalJustMadeIsNeverDeletedUnderItsMaker) {
  ::testing_support::TempDir dir;
  MakeCrashTables(dir.dir());
  std::string holdAt;
  {
    THelperProcess counting({"journal-maker", dir.dir(), "-1", "0"});
    ASSERT_EQ(counting.ReadLine(), "done");
    holdAt = counting.ReadLine();
    counting.Release();
    ASSERT_EQ(counting.Wait(), testing_support::kHelperGranted);
  }
  THelperProcess maker({"journal-maker", dir.dir(), holdAt, "1500"});
  ASSERT_EQ(maker.ReadLine(), "paused");
  {
    testing_support::SessionEngine engine;
    TDataDirectory* opener = engine.NewSession().OpenDataDirectory("Db", dir.dir());
    OsSetFaultPlan(TOsFaultPlan{.FailAfter = 0,
                                .Operations = osfoDelete,
                                .Action = TOsFaultAction::Pause,
                                .PauseMilliseconds = 3000});
    opener->RecoverJournals("Notes", TFreshLock::None);
    OsClearFaultPlan();
  }
  const std::string pid = maker.ReadLine();
  ASSERT_FALSE(pid.empty());
  std::vector<std::string> journals;
  for (const auto& entry : std::filesystem::directory_iterator(dir.dir())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("store-" + pid + "-", 0) == 0 && name.ends_with(".jnl")) {
      journals.push_back(entry.path().string());
    }
  }
  ASSERT_EQ(journals.size(), 1u) << "the maker's journal is in the folder";
  const TOsFileHandle look = OsOpenFile(journals[0], true, false, false, false);
  EXPECT_EQ(look, kOsInvalidFileHandle) << "and held by the maker";
  if (look != kOsInvalidFileHandle) OsCloseFile(look);
  maker.Release();
  EXPECT_EQ(maker.Wait(), testing_support::kHelperGranted);
}

}  // namespace
}  // namespace tablestore
