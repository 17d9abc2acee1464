#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "general/activity_log.h"
#include "general/file_utils.h"
#include "general/general_error.h"
#include "general/my_string_list.h"
#include "general/scrambler.h"
#include "general/settings_file.h"
#include "general/tests/general_fixture.h"
#include "platform/rtl/file_lock.h"

namespace general {
namespace {

const std::string kStamp = "07/04/2003 09:15:02.250 PM ";

// True while some process or thread waits for a lock of the file (the system's lock table lists
// each waiter with "->" and the file's inode).
bool SomeoneWaitsToLock(const std::string& Path) {
  struct stat st;
  if (::stat(Path.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) {
      return true;
    }
  }
  return false;
}

using StartupTest = GeneralTest;

TEST_F(StartupTest, SettingsFileCreatedAndBackedUpWithTheSameContent) {
  Start();
  EXPECT_EQ(AppDir + "/", dir_.dir());
  ASSERT_TRUE(PathExists(File("prog.ini")));
  AppIni->WriteString("Main_section", "UseSeconds", "1");
  FinalizeGeneral();
  EXPECT_EQ(AppIni, nullptr);
  std::string live = ReadFileBytes(File("prog.ini"));
  EXPECT_NE(live.find("UseSeconds=1"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(File("prog.bak")), live);
}

TEST_F(StartupTest, StartAndFinishRunOnceWhateverTheNumberOfUsers) {
  Start();
  Start();
  FinalizeGeneral();
  EXPECT_NE(AppIni, nullptr) << "one user is still there";
  FinalizeGeneral();
  EXPECT_EQ(AppIni, nullptr);
}

TEST_F(StartupTest, LogOfAnEarlierDayBecomesTheBackup) {
  WriteFileBytes(File("activity.txt"), "old line\r\n");
  SetFileDay(File("activity.txt"), 2003, 7, 3);
  WriteFileBytes(File("ExcMagic.Log"), "crash\r\n");
  SetFileDay(File("ExcMagic.Log"), 2003, 6, 1);
  Start();
  EXPECT_FALSE(PathExists(File("activity.txt")));
  EXPECT_EQ(ReadFileBytes(File("activity.bak")), "old line\r\n");
  EXPECT_EQ(ReadFileBytes(File("ExcMagic.bak")), "crash\r\n");
  EXPECT_EQ(DayLog->Count(), 0);

  LogActivity("first");
  LogActivity("Program Closed");
  FinalizeGeneral();
  EXPECT_EQ(ReadFileBytes(File("activity.txt")),
            kStamp + "first\r\n" + kStamp + "Program Closed\r\n");
  EXPECT_EQ(ReadFileBytes(File("activity.bak")), "old line\r\n") << "the earlier day's log stays";
}

TEST_F(StartupTest, TodaysLogIsExtendedAfterAnEmptyLine) {
  const std::string earlier = "07/04/2003 08:00:00.000 AM a\r\n07/04/2003 08:00:01.000 AM b\r\n";
  WriteFileBytes(File("activity.txt"), earlier);
  SetFileDay(File("activity.txt"), 2003, 7, 4);
  WriteFileBytes(File("ExcMagic.Log"), "crash\r\n");
  SetFileDay(File("ExcMagic.Log"), 2003, 7, 4);
  Start();
  EXPECT_TRUE(PathExists(File("ExcMagic.Log")));
  ASSERT_EQ(DayLog->Count(), 3);
  EXPECT_EQ(DayLog->Strings(2), "");

  LogActivity("Program Closed");
  // A viewer may remove lines from the day's log; the file keeps them.
  DayLog->Clear();
  FinalizeGeneral();
  EXPECT_EQ(ReadFileBytes(File("activity.txt")), earlier + "\r\n" + kStamp + "Program Closed\r\n");
  EXPECT_EQ(ReadFileBytes(File("activity.bak")), earlier);
}

TEST_F(StartupTest, RunOfOneLineWritesNoLog) {
  Start();
  LogActivity("only line");
  FinalizeGeneral();
  EXPECT_FALSE(PathExists(File("activity.txt")));
}

TEST_F(StartupTest, FailedSavesLeaveTheLiveFiles) {
  const std::string earlier = "07/04/2003 08:00:00.000 AM a\r\n";
  const std::string settings = "[Main_section]\r\nUseSeconds=0\r\n";
  WriteFileBytes(File("activity.txt"), earlier);
  SetFileDay(File("activity.txt"), 2003, 7, 4);
  WriteFileBytes(File("prog.ini"), settings);
  Start();
  LogActivity("line");
  AppIni->WriteString("Main_section", "UseSeconds", "1");
  {
    // The disk fills up: neither new file can be written whole.
    ScopedFileSizeLimit full_disk(8);
    FinalizeGeneral();
  }
  EXPECT_EQ(ReadFileBytes(File("activity.txt")), earlier);
  EXPECT_EQ(ReadFileBytes(File("prog.ini")), settings);
  EXPECT_EQ(DirectoryEntries(dir_.path()), (std::set<std::string>{"activity.txt", "prog.ini"}))
      << "no backup in place of a live file, no half-written file left behind";
}

TEST_F(StartupTest, SaveWithBackupFailureRaisesAndKeepsTheFile) {
  Start();
  WriteFileBytes(File("list.txt"), "old\r\n");
  TMyStringList list(false);
  list.Add("new");
  try {
    ScopedFileSizeLimit full_disk(2);
    list.SaveWithBackup(File("list.txt"));
    FAIL() << "the save did not fail";
  } catch (const EGeneralError& e) {
    EXPECT_NE(e.Message().find("\rError in saving to file: " + File("list.txt")),
              std::string::npos);
    EXPECT_EQ(e.Code(), 0);
  }
  EXPECT_EQ(ReadFileBytes(File("list.txt")), "old\r\n");
  EXPECT_FALSE(PathExists(File("list.bak")));

  EXPECT_TRUE(list.SaveWithBackup(File("sub/dir/list.txt"))) << "the folder is created";
  EXPECT_TRUE(list.SaveWithBackup(File("list.txt")));
  EXPECT_EQ(ReadFileBytes(File("list.txt")), "new\r\n");
  EXPECT_EQ(ReadFileBytes(File("list.bak")), "old\r\n");

  TMyStringList empty(false);
  EXPECT_FALSE(empty.SaveWithBackup(File("empty.txt")));
  EXPECT_FALSE(list.SaveWithBackup(""));
  EXPECT_FALSE(PathExists(File("empty.txt")));
}

TEST_F(StartupTest, PrivateFilesStayPrivate) {
  Start();
  ASSERT_EQ(chmod(File("prog.ini").c_str(), 0600), 0);
  WriteFileBytes(File("list.txt"), "old\r\n");
  ASSERT_EQ(chmod(File("list.txt").c_str(), 0600), 0);
  TMyStringList list(false);
  list.Add("new");
  list.SaveWithBackup(File("list.txt"));
  FinalizeGeneral();
  auto mode = [](const std::string& Path) {
    struct stat st;
    return ::stat(Path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  };
  EXPECT_EQ(mode(File("list.txt")), 0600u);
  EXPECT_EQ(mode(File("list.bak")), 0600u);
  EXPECT_EQ(mode(File("prog.ini")), 0600u);
  EXPECT_EQ(mode(File("prog.bak")), 0600u) << "the settings backup holds the stored password too";
}

TEST_F(StartupTest, DateFormatsAreFixed) {
  Start();
  auto settings = CurrentFormatSettings();
  EXPECT_EQ(settings->ShortDateFormat, "MM/dd/yyyy");
  EXPECT_EQ(settings->LongDateFormat, "dddd, MMMM dd, yyyy");
  EXPECT_EQ(settings->LongTimeFormat, "hh:mm:ss AMPM");
  EXPECT_EQ(settings->ShortTimeFormat, "hh:mm AMPM");
  EXPECT_TRUE(WorkFlag);
  EXPECT_EQ(WorkChar, ' ');
  EXPECT_FALSE(ErrorFlag);
}

TEST_F(StartupTest, ProgramDirectoryThatIsGoneFallsBackToHome) {
  testing_support::TempDir home;
  const char* old_home = std::getenv("HOME");
  std::string saved = old_home != nullptr ? old_home : "";
  setenv("HOME", home.path().c_str(), 1);
  TGeneralSetup setup;
  setup.ProgramFile = dir_.file("gone/prog");
  InitializeGeneral(setup);
  EXPECT_EQ(AppDir, home.path().string());
  EXPECT_TRUE(PathExists(home.file("prog.ini")));
  FinalizeGeneral();
  setenv("HOME", saved.c_str(), 1);
}

TEST_F(StartupTest, LogLines) {
  Start();
  EXPECT_EQ(LogStamp(FixedMoment()) + "Program Closed",
            "07/04/2003 09:15:02.250 PM Program Closed");
  EXPECT_EQ(LogStamp(EncodeDate(2003, 1, 2) + EncodeTime(0, 5, 0, 7)),
            "01/02/2003 12:05:00.007 AM ");
  LogActivity(" \t\x01  ");
  EXPECT_EQ(RunLog->Count(), 0);
  LogActivity("one\ttwo three   four");
  ASSERT_EQ(RunLog->Count(), 1);
  EXPECT_EQ(RunLog->Strings(0), kStamp + "one two three four");
  EXPECT_EQ(DayLog->Strings(DayLog->Count() - 1), RunLog->Strings(0));
}

TEST_F(StartupTest, SettingsReadsAndScrambledValue) {
  Start();
  EXPECT_EQ(AppIni->ReadText("Main", "missing", " "), "");
  EXPECT_EQ(AppIni->ReadText("Main", "missing", "Courier New"), "Courier New");
  AppIni->WriteString("Main", "plain", "typed");
  EXPECT_EQ(AppIni->ReadScrambled("Main", "plain", ""), "typed");
  AppIni->WriteScrambled("Main", "GridName", "my secret");
  EXPECT_NE(AppIni->ReadString("Main", "GridName", ""), "my secret");
  AppIni->UpdateFile();
  TMemIniFile reread("prog");
  EXPECT_EQ(reread.ReadScrambled("Main", "GridName", ""), "my secret");
}

TEST_F(StartupTest, ScrambledWriteRefusesATextItCannotStoreAndKeepsTheOldValue) {
  Start();
  ASSERT_TRUE(AppIni->WriteScrambled("Main", "GridName", "old secret"));
  const std::string stored = AppIni->ReadString("Main", "GridName", "");
  ErrorFlag = false;
  EXPECT_FALSE(AppIni->WriteScrambled("Main", "GridName", "\xE9t\xE9"));
  EXPECT_EQ(AppIni->ReadString("Main", "GridName", ""), stored);
  EXPECT_EQ(AppIni->ReadScrambled("Main", "GridName", ""), "old secret");
  EXPECT_FALSE(ErrorFlag) << "a refused value must not put the program in its error state";
  ASSERT_EQ(ui_.CallsOf("MessageDlg").size(), 1u);
  EXPECT_EQ(ui_.CallsOf("MessageDlg")[0].Text.rfind(kCannotScrambleMessage, 0), 0u);
  ASSERT_GE(RunLog->Count(), 1);
  EXPECT_NE(RunLog->Strings(RunLog->Count() - 1).find(kCannotScrambleMessage), std::string::npos);
}

}  // namespace
}  // namespace general

namespace general {
namespace {

TEST_F(StartupTest, CrashReportsCarryTheRunsActivity) {
  Start();
  ASSERT_NE(CrashFilter(), nullptr);
  LogActivity("before the crash");
  TStringList report;
  report.Add("call stack");
  EXPECT_EQ(CrashFilter()->LogStep(report), 1);
  ASSERT_EQ(report.Count(), 2);
  EXPECT_EQ(report.Strings(1), kStamp + "before the crash");
  FinalizeGeneral();
  EXPECT_EQ(CrashFilter(), nullptr);
}

TEST_F(StartupTest, TheListenerGetsEachLoggedLine) {
  Start();
  std::vector<std::string> heard;
  SetActivityListener([&heard](const std::string& Line) { heard.push_back(Line); });
  LogActivity("  ");
  LogActivity("one\ttwo");
  SetActivityListener(nullptr);
  LogActivity("after");
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], kStamp + "one two");
  EXPECT_EQ(RunLog->Count(), 2);
}

}  // namespace
}  // namespace general

namespace general {
namespace {

// Another copy of the program saves its day's lines while this one exits: this copy's save
// waits for the other's and keeps its lines, whichever copy finishes first.
TEST_F(StartupTest, TwoCopiesSavingTheLogAtOnceKeepBothRuns) {
  if (!std::ifstream("/proc/locks")) GTEST_SKIP() << "the system's lock table cannot be read";
  const std::string earlier = "07/04/2003 08:00:00.000 AM a\r\n";
  const std::string log = File("activity.txt");
  WriteFileBytes(log, earlier);
  SetFileDay(log, 2003, 7, 4);
  Start();
  LogActivity("this copy");

  std::optional<TFileNameLock> other(std::in_place, log);  // the other copy has read the log
  std::future<void> exit = std::async(std::launch::async, [] { FinalizeGeneral(); });
  // Polled without a timed wait: the fixed clock of the fixture stands still.
  while (exit.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
         !SomeoneWaitsToLock(log)) {
    std::this_thread::yield();
  }
  // The other copy writes what it read with its own line and lets go.
  ReplaceFileContent(log, earlier + "\r\n" + kStamp + "other copy\r\n", /*Backup=*/true);
  other.reset();
  exit.get();

  EXPECT_EQ(ReadFileBytes(log), earlier + "\r\n" + kStamp + "other copy\r\n" + "\r\n" + kStamp +
                                    "this copy\r\n");
}

// Another copy of the program saving its line at exit as the program does: under the log's lock,
// a log of today is kept and extended, and a log replaced is kept as the backup (an empty file
// is no log).
void AnotherCopySaves(const std::string& Log, const std::string& Line) {
  TFileNameLock lock(Log);
  struct stat st;
  ASSERT_EQ(::fstat(lock.Fd(), &st), 0);
  double day = 0;
  std::string kept;
  if (st.st_size > 0 && FileDay(Log, day) && day >= EncodeDate(2003, 7, 4)) {
    kept = ReadFileBytes(Log) + "\r\n";
  }
  ReplaceFileContent(Log, kept + kStamp + Line + "\r\n", /*Backup=*/st.st_size > 0);
}

// Another copy exits while this one starts, right when this one has found the log of an earlier
// day: the earlier day's log stays the backup and the other copy's line stays in today's log.
TEST_F(StartupTest, ACopyExitingWhileThisOneStartsKeepsTheEarlierDaysLogAndItsLine) {
  if (!std::ifstream("/proc/locks")) GTEST_SKIP() << "the system's lock table cannot be read";
  const std::string log = File("activity.txt");
  WriteFileBytes(log, "old line\r\n");
  SetFileDay(log, 2003, 7, 3);
  std::future<void> other;
  TScopedClock clock([&] {
    if (!other.valid()) {
      other = std::async(std::launch::async, [&] { AnotherCopySaves(log, "other copy"); });
      // Polled without a timed wait, as the clock is the one being asked.
      while (other.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
             !SomeoneWaitsToLock(log)) {
        std::this_thread::yield();
      }
    }
    return FixedMoment();
  });
  Start();
  ASSERT_TRUE(other.valid()) << "the start judged the log's day";
  other.get();

  EXPECT_EQ(ReadFileBytes(File("activity.bak")), "old line\r\n");
  EXPECT_EQ(ReadFileBytes(log), kStamp + "other copy\r\n");
}

// This copy exits while another starts and moves the log of an earlier day aside: the file this
// copy's lock finds in its place is no log of today, and the earlier day's log stays the backup.
TEST_F(StartupTest, ThisCopyExitingWhileAnotherStartsKeepsTheEarlierDaysLog) {
  if (!std::ifstream("/proc/locks")) GTEST_SKIP() << "the system's lock table cannot be read";
  Start();
  LogActivity("this copy");
  LogActivity("Program Closed");
  const std::string log = File("activity.txt");
  WriteFileBytes(log, "old line\r\n");
  SetFileDay(log, 2003, 7, 3);

  std::optional<TFileNameLock> other(std::in_place, log);  // the other copy has found the log
  std::future<void> exit = std::async(std::launch::async, [] { FinalizeGeneral(); });
  while (exit.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
         !SomeoneWaitsToLock(log)) {
    std::this_thread::yield();
  }
  ASSERT_EQ(std::rename(log.c_str(), File("activity.bak").c_str()), 0);
  other.reset();
  exit.get();

  EXPECT_EQ(ReadFileBytes(File("activity.bak")), "old line\r\n");
  EXPECT_EQ(ReadFileBytes(log), kStamp + "this copy\r\n" + kStamp + "Program Closed\r\n");
}

}  // namespace
}  // namespace general
