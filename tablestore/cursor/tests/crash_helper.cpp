// Helper command of the crash tests: the scripted work over a database, ended by the fault plan
// at a chosen file operation.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/threads.h"
#include "tablestore/cursor/tests/crash_reader_support.h"
#include "tablestore/cursor/tests/crash_test_support.h"
#include "tablestore/storage/base_file.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/lock_waits.h"
#include "tablestore/storage/table_locks.h"
#include "tablestore/testing/helper_command.h"

namespace tablestore::testing_support {
namespace {

// Ends the process as a crash would at the N-th change of a file or folder (from 0; -1 never).
void DieAtChange(const std::string& N) {
  OsSetFaultPlan({.FailAfter = std::atoll(N.c_str()),
                  .Operations = osfoChanges,
                  .Action = TOsFaultAction::Die});
}

// Makes the plan stop the process in its chosen change, which never runs: "held" is printed once
// it stands there, and the test's next line kills the process in it.
void HoldAtTheChange(TOsFaultPlan& Plan) {
  Plan.Action = TOsFaultAction::Pause;
  Plan.PauseMilliseconds = 600000;
  std::thread([] {
    while (OsFaultFailureCount() == 0) Sleep(1);
    std::printf("held\n");
    std::fflush(stdout);
    HelperWaitForParent();
    kill(getpid(), SIGKILL);
  }).detach();
}

// The operations made since the plan was set, one letter each; the plan ends.
std::string OperationsMade() {
  const std::vector<TOsFileOperation> log = OsFaultCallLog();
  OsClearFaultPlan();
  return OperationLetters(log);
}

// crash-scenario <directory> <scenario> <n> <die|hold|power-cut|power-cut-after> [<retries>]:
// runs the scenario over the directory's database (crash_test_support.h). With n of -1 it runs
// to its end and prints the operations it made, one letter each; otherwise the n-th change of a
// file or folder (from 0) ends the process as a crash or a power cut would; with hold the process
// stops before that change, holding what it holds, prints "held", and is killed when the test
// writes a line. Prints "done" when the work returned; with power-cut-after the power then goes
// at once. Its table locks are tried the given number of times more (1 by default), a
// millisecond apart: readers of other processes may hold the tables meanwhile.
int CrashScenario(const std::vector<std::string>& Args) {
  if (Args.size() != 4 && Args.size() != 5) return kHelperUsageError;
  SessionEngine engine(Args.size() == 5 ? static_cast<uint16_t>(std::atoi(Args[4].c_str())) : 1);
  TDataDirectory* database = engine.NewSession().OpenDataDirectory("Db", Args[0]);
  TOsFaultPlan plan;
  plan.FailAfter = std::atoll(Args[2].c_str());
  plan.Operations = osfoChanges;
  plan.Action = Args[3] == "die" ? TOsFaultAction::Die : TOsFaultAction::PowerCut;
  if (plan.Action == TOsFaultAction::PowerCut) OsStartPowerCutRecording();
  const bool cutAfter = Args[3] == "power-cut-after";
  if (Args[3] == "hold") HoldAtTheChange(plan);
  OsSetFaultPlan(plan);
  RunCrashScenario(*database, Args[1]);
  const std::string made = OperationsMade();
  std::printf("done\n");
  if (plan.FailAfter < 0) std::printf("%s\n", made.c_str());
  std::fflush(stdout);
  if (cutAfter) {
    OsSimulatePowerCut();
    kill(getpid(), SIGKILL);
  }
  return kHelperGranted;
}

STORE_HELPER_COMMAND("crash-scenario", CrashScenario);

// release-locks-first <directory> <scenario> <n>: runs the scenario over the directory's
// database, stopped in its n-th change of a file or folder (from 0), which never runs. There the
// process gives back every lock it holds on the lock file at once, as the system does when it
// closes the file of a process it kills, here before the journal: it closes the lock file,
// prints "released", and is killed once the test writes a line, its journal going then.
int ReleaseLocksFirst(const std::vector<std::string>& Args) {
  if (Args.size() != 3) return kHelperUsageError;
  SessionEngine engine(1);
  TDataDirectory* database = engine.NewSession().OpenDataDirectory("Db", Args[0]);
  const TOsFileHandle lockFile =
      static_cast<TPhysicalFile*>(database->Locks()->LockFile().File())->OsHandle();
  TOsFaultPlan plan;
  plan.FailAfter = std::atoll(Args[2].c_str());
  plan.Operations = osfoChanges;
  plan.Action = TOsFaultAction::Pause;
  plan.PauseMilliseconds = 600000;
  std::thread([lockFile] {
    while (OsFaultFailureCount() == 0) Sleep(1);
    OsCloseFile(lockFile);
    std::printf("released\n");
    std::fflush(stdout);
    HelperWaitForParent();
    kill(getpid(), SIGKILL);
  }).detach();
  OsSetFaultPlan(plan);
  RunCrashScenario(*database, Args[1]);
  return kHelperRefused;
}

STORE_HELPER_COMMAND("release-locks-first", ReleaseLocksFirst);

// journal-maker <directory> <n> <milliseconds>: appends a note to the database ("post"), the
// n-th creation or lock of a file (from 0) paused for the milliseconds given; prints "paused"
// when the pause begins, and when the note is in its process id and holds the database open
// until the test writes a line. With n of -1 it prints instead, after "done", the place of the
// first lock that follows the first creation (the share lock a new file is taken hold of by).
int JournalMaker(const std::vector<std::string>& Args) {
  if (Args.size() != 3) return kHelperUsageError;
  SessionEngine engine;
  TDataDirectory* database = engine.NewSession().OpenDataDirectory("Db", Args[0]);
  TOsFaultPlan plan;
  plan.FailAfter = std::atoll(Args[1].c_str());
  plan.Operations = osfoCreate | osfoLock;
  plan.Action = TOsFaultAction::Pause;
  plan.PauseMilliseconds = static_cast<uint32_t>(std::atoi(Args[2].c_str()));
  std::thread watcher;
  if (plan.FailAfter >= 0) {
    watcher = std::thread([] {
      while (OsFaultFailureCount() == 0) Sleep(1);
      std::printf("paused\n");
      std::fflush(stdout);
    });
  }
  OsSetFaultPlan(plan);
  RunCrashScenario(*database, "post");
  if (watcher.joinable()) watcher.join();
  const std::vector<TOsFileOperation> log = OsFaultCallLog();
  OsClearFaultPlan();
  if (plan.FailAfter < 0) {
    const auto created = std::find(log.begin(), log.end(), osfoCreate);
    const auto lock = std::find(created, log.end(), osfoLock);
    std::printf("done\n%d\n", static_cast<int>(lock - log.begin()));
  } else {
    std::printf("%d\n", static_cast<int>(getpid()));
  }
  std::fflush(stdout);
  HelperWaitForParent();
  return kHelperGranted;
}

STORE_HELPER_COMMAND("journal-maker", JournalMaker);

// secret-post <directory> <n>: appends a note to the encrypted table (MakeSecretTable) in a
// session that holds its password, ended by the n-th change of a file or folder (from 0) as a
// crash would end it; with n of -1 it returns and prints "done" and its operations, one letter
// each.
int SecretPost(const std::vector<std::string>& Args) {
  if (Args.size() != 2) return kHelperUsageError;
  SessionEngine engine;
  TDataSession& session = engine.NewSession();
  session.AddPassword(kSecretPassword);
  TDataDirectory* database = session.OpenDataDirectory("Db", Args[0]);
  DieAtChange(Args[1]);
  TDataCursor& cursor = CrashCursor(*database, kSecretTable, true);
  AppendNote(cursor, CrashNote(20, kSecretTable));
  cursor.CloseCursor();
  std::printf("done\n%s\n", OperationsMade().c_str());
  std::fflush(stdout);
  return kHelperGranted;
}

STORE_HELPER_COMMAND("secret-post", SecretPost);

// crash-recover <directory> <n> [<die|hold|power-cut|power-cut-after>]: opens the tables as the
// next opener after a crash does, its recovery ended by the n-th change of a file or folder (from
// 0) as a crash (die, the default) or a power cut would end it; with hold the process stops
// before that change, holding what it holds (the recovery lock, the journal), prints "held", and
// is killed when the test writes a line; with power-cut-after and n of -1 the recovery returns,
// prints "done", and the power goes at once. A power cut takes back what the recovery wrote and
// did not sync; what the dead work left is taken as on the disk already, the worst case for a
// recovery that must write it over.
int CrashRecover(const std::vector<std::string>& Args) {
  if (Args.size() != 2 && Args.size() != 3) return kHelperUsageError;
  const std::string action = Args.size() == 3 ? Args[2] : "die";
  if (action != "die" && action != "hold") OsStartPowerCutRecording();
  TOsFaultPlan plan{.FailAfter = std::atoll(Args[1].c_str()),
                    .Operations = osfoChanges,
                    .Action = action == "die" ? TOsFaultAction::Die : TOsFaultAction::PowerCut};
  if (action == "hold") HoldAtTheChange(plan);
  OsSetFaultPlan(plan);
  RecoverCrashTables(Args[0]);
  OsClearFaultPlan();
  std::printf("done\n");
  std::fflush(stdout);
  if (action == "power-cut-after") {
    OsSimulatePowerCut();
    kill(getpid(), SIGKILL);
  }
  return kHelperGranted;
}

STORE_HELPER_COMMAND("crash-recover", CrashRecover);

// crash-backup <directory> <backup file> <n>: backs the two tables up into the file, the n-th
// change of a file or folder (from 0) ending the process as a crash would; with n of -1 it
// returns and prints "done", whether the backup succeeded ("true" or "false") and the operations
// it made, one letter each.
int CrashBackup(const std::vector<std::string>& Args) {
  if (Args.size() != 3) return kHelperUsageError;
  SessionEngine engine;
  TDataDirectory* database = engine.NewSession().OpenDataDirectory("Db", Args[0]);
  DieAtChange(Args[2]);
  const bool done = database->Backup({.FileName = Args[1], .Tables = kCrashTables});
  const std::string made = OperationsMade();
  std::printf("done\n%s\n%s\n", done ? "true" : "false", made.c_str());
  std::fflush(stdout);
  return kHelperGranted;
}

STORE_HELPER_COMMAND("crash-backup", CrashBackup);

// Takes every descriptor the process has free but Free (and the table store's spares, which it
// never takes): the descriptors taken, for the caller to close. The limit is lowered first, so
// that the fill stays short.
std::vector<int> FillDescriptors(int Free) {
  struct rlimit limit {};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 256);
  setrlimit(RLIMIT_NOFILE, &limit);
  std::vector<int> taken;
  for (int fd; (fd = dup(STDERR_FILENO)) >= 0;) taken.push_back(fd);
  for (int i = 0; i < Free + kOsSpareDescriptors && !taken.empty(); ++i) {
    close(taken.back());
    taken.pop_back();
  }
  return taken;
}

// The work of a descriptor-table step over the directory's database: the scenario
// (crash_test_support.h), or "backup" (both tables backed up into "tables.bak" of the directory).
// "done", or "refused <code> <message>" (a backup's or a restore's failure: "refused" and the
// line it logged).
std::string WorkOutOfDescriptors(const std::string& Directory, const std::string& Scenario,
                                 int Free) {
  SessionEngine engine;
  TDataDirectory* database = engine.NewSession().OpenDataDirectory("Db", Directory);
  std::string logged;
  database->SetBackupLogHandler(
      nullptr, [&](TObject*, TDataDirectory&, const std::string& Text) { logged = Text; });
  // A commit or a post works on tables opened before: the descriptors run out in its own work.
  if (!IsStructureScenario(Scenario) && Scenario != "backup") {
    for (const std::string& table : kCrashTables) CrashCursor(*database, table, true);
  }
  std::string result = "done";
  const std::vector<int> taken = FillDescriptors(Free);
  try {
    if (Scenario == "backup") {
      if (!database->Backup({.FileName = Directory + "tables.bak", .Tables = kCrashTables})) {
        result = "refused " + logged;
      }
    } else {
      RunCrashScenario(*database, Scenario);
      // A restore tells its failure in its log.
      if (Scenario == "restore" && logged.rfind("Error during", 0) == 0)
        result = "refused " + logged;
    }
  } catch (const EStoreEngineError& e) {
    result = "refused " + std::to_string(e.ErrorCode()) + " " + e.what();
  }
  for (const int fd : taken) close(fd);
  return result;
}

// descriptor-table <directory> <scenario>: runs the work (WorkOutOfDescriptors) with no
// descriptor free for the table store, then with 1, 2 and so on until it is done, each time in
// a new session. Prints a line per try: the descriptors free, then "done" or "refused <code>
// <message>"; after a refusal a line more, "whole" when a new session then finds the tables
// exactly as before the first try (ReadCrashState), and the backup file "tables.bak" of the
// directory, if any, as it was, else "changed".
int DescriptorTable(const std::vector<std::string>& Args) {
  if (Args.size() != 2) return kHelperUsageError;
  const std::string backup = Args[0] + "tables.bak";
  const CrashState before = ReadCrashState(Args[0]);
  const std::string backupBefore = ReadWholeFile(backup);
  constexpr int kMostFree = 64;
  for (int free = 0; free <= kMostFree; ++free) {
    const std::string result = WorkOutOfDescriptors(Args[0], Args[1], free);
    std::printf("%d %s\n", free, result.c_str());
    if (result == "done") break;
    const bool whole = ReadCrashState(Args[0]) == before && ReadWholeFile(backup) == backupBefore;
    std::printf("%s\n", whole ? "whole" : "changed");
    std::fflush(stdout);
  }
  std::fflush(stdout);
  return kHelperGranted;
}

STORE_HELPER_COMMAND("descriptor-table", DescriptorTable);

// One transaction of edits of both tables (notes from First on), committed or rolled back.
void EditBothTables(TDataDirectory& Database, int32_t First, bool Commit) {
  Database.StartTransaction(nullptr);
  EditCrashTable(Database, "Notes", First);
  EditCrashTable(Database, "Ledger", First + 10);
  if (Commit) {
    Database.Commit(false);
  } else {
    Database.Rollback();
  }
}

// last-commit <directory> <snapshot directory> <before> <n>: a transaction over both tables
// whose commit the n-th change of a file (from 0) ends as a crash would (with n of -1 it returns,
// and "done" and its operations are printed as for crash-scenario), after a committed and a
// rolled-back one in the same process, and with <before>:
// - "commits": nothing more;
// - "many-commits": a dozen unflushed commits more of the same edits first, so that the pages the
//   last commit writes are ones the process wrote again and again since the files were flushed
//   (stored through maps of the files rather than with write calls);
// - "other-commit": a commit of the test's own after those ("ready", then it waits for the test);
// - "failed-at-<k>": a first commit of the same transaction that fails at its k-th write (from
//   0), undone by the process itself, and is then retried.
// The tables stay open throughout (a cursor on each), so that their files keep what they know
// of their disk from one transaction to the next. The table files are copied into the snapshot
// directory just before the commit.
int LastCommit(const std::vector<std::string>& Args) {
  if (Args.size() != 4) return kHelperUsageError;
  SessionEngine engine;
  TDataDirectory* database = engine.NewSession().OpenDataDirectory("Db", Args[0]);
  for (const std::string& table : kCrashTables) CrashCursor(*database, table, true);
  EditBothTables(*database, 40, true);
  EditBothTables(*database, 60, false);
  if (Args[2] == "many-commits") {
    for (int32_t i = 0; i < 12; ++i) EditBothTables(*database, 200 + 20 * i, true);
  }
  if (Args[2] == "other-commit") {
    HelperReady();
    HelperWaitForParent();
  }
  database->StartTransaction(nullptr);
  EditCrashTable(*database, "Notes", 80);
  EditCrashTable(*database, "Ledger", 90);
  const std::string failedAt = "failed-at-";
  if (Args[2].rfind(failedAt, 0) == 0) {
    OsSetFaultPlan(
        TOsFaultPlan{std::atoll(Args[2].c_str() + failedAt.size()), true, EIO, osfoWrite});
    try {
      database->Commit(false);
      return kHelperRefused;
    } catch (const EStoreEngineError&) {
    }
    OsClearFaultPlan();
  }
  for (const std::string& table : kCrashTables) {
    for (const char* extension : {".dat", ".idx", ".blb"}) {
      std::filesystem::copy_file(Args[0] + table + extension, Args[1] + table + extension,
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }
  DieAtChange(Args[3]);
  database->Commit(false);
  std::printf("done\n%s\n", OperationsMade().c_str());
  std::fflush(stdout);
  return kHelperGranted;
}

STORE_HELPER_COMMAND("last-commit", LastCommit);

// slow-recovery <directory> <n> <pause ms> [writes|changes]: opens Ledger, which undoes what a
// dead process left in the directory's journals, with the n-th write of the process (from 0; with
// "changes", its n-th change of a file or folder of any kind) held up for the pause; meanwhile a
// second session of the process, on a thread of its own, posts two notes of Notes and reads Notes
// (PostAndRead) once the pause began. Prints "paused" when it began, then a line per note posted
// ("posted <name>"), per refusal ("refused <code>"), per half read ("half") and per read
// ("read <ReadText>"), then "done".
int SlowRecovery(const std::vector<std::string>& Args) {
  if (Args.size() != 3 && Args.size() != 4) return kHelperUsageError;
  // The waits for a recovery or a lock last longer than the pause.
  SessionEngine engine(30000);
  TDataDirectory* recovering = engine.NewSession().OpenDataDirectory("Db", Args[0]);
  TDataDirectory* beside = engine.NewSession().OpenDataDirectory("Db", Args[0]);
  TOsFaultPlan plan;
  plan.FailAfter = std::atoll(Args[1].c_str());
  plan.Operations = Args.size() == 4 && Args[3] == "changes" ? osfoChanges : osfoWrite;
  plan.Action = TOsFaultAction::Pause;
  plan.PauseMilliseconds = static_cast<uint32_t>(std::atoll(Args[2].c_str()));
  OsSetFaultPlan(plan);
  SideWork seen;
  std::atomic<bool> recovered{false};
  std::thread side([&] {
    while (OsFaultFailureCount() == 0 && !recovered) Sleep(1);
    std::printf(OsFaultFailureCount() == 0 ? "not paused\n" : "paused\n");
    std::fflush(stdout);
    seen = PostAndRead(*beside, 300, 2, "Notes beside");
  });
  CrashCursor(*recovering, "Ledger", true).CloseCursor();
  recovered = true;
  side.join();
  OsClearFaultPlan();
  for (const std::string& name : seen.Posted) std::printf("posted %s\n", name.c_str());
  for (const int32_t code : seen.Refused) std::printf("refused %d\n", code);
  for (int32_t i = 0; i < seen.HalfReads; ++i) std::printf("half\n");
  for (const std::string& read : seen.Reads) std::printf("read %s\n", read.c_str());
  std::printf("done\n");
  std::fflush(stdout);
  return kHelperGranted;
}

STORE_HELPER_COMMAND("slow-recovery", SlowRecovery);

// Runs Work, printing "waiting" as soon as a thread of the process waits for a lock or for a
// recovery; what Work returns, or "refused <code>" when it raises the engine's error.
std::string ReportingWaits(const std::function<std::string()>& Work) {
  std::atomic<bool> finished{false};
  std::thread watcher([&finished] {
    while (!finished) {
      if (TLockWaits::Waiting() > 0) {
        std::printf("waiting\n");
        std::fflush(stdout);
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  std::string result;
  try {
    result = Work();
  } catch (const EStoreEngineError& e) {
    result = "refused " + std::to_string(e.ErrorCode());
  }
  finished = true;
  watcher.join();
  return result;
}

// Opens the table in a session with strict change detection (its locks, and its waits for a
// recovery, tried Retries times more, a millisecond apart), reads it whole (its headers then read
// under its read lock) and prints "ready"; once the test writes a line runs Work on the cursor
// through ReportingWaits and prints what that answers.
int WorkWhenTold(const std::string& Directory, const std::string& Table, const std::string& Retries,
                 const std::function<std::string(TDataCursor&)>& Work) {
  SessionEngine engine(static_cast<uint16_t>(std::atoi(Retries.c_str())));
  TDataSession& session = engine.NewSession();
  session.SetStrictChangeDetection(true);
  TDataDirectory* database = session.OpenDataDirectory("Db", Directory);
  TDataCursor& cursor = CrashCursor(*database, Table, true);
  WalkDigest(cursor);
  HelperReady();
  HelperWaitForParent();
  const std::string result = ReportingWaits([&] { return Work(cursor); });
  cursor.CloseCursor();
  std::printf("%s\n", result.c_str());
  std::fflush(stdout);
  return kHelperGranted;
}

// survivor-read <directory> <table> <retries>: a process with the table open while another dies
// in its commit (WorkWhenTold): once told, reads the table whole again, printing "waiting" as
// soon as it waits for a lock or for a recovery, then "read <digest>" (WalkDigest) or
// "refused <code>".
int SurvivorRead(const std::vector<std::string>& Args) {
  if (Args.size() != 3) return kHelperUsageError;
  return WorkWhenTold(Args[0], Args[1], Args[2],
                      [](TDataCursor& Cursor) { return "read " + WalkDigest(Cursor); });
}

STORE_HELPER_COMMAND("survivor-read", SurvivorRead);

// note-poster <directory> <table> <note> <retries>: opens the table as survivor-read does; once
// told, appends the note of the number (CrashNote, tagged "Poster"), printing "waiting" as soon
// as it waits for a lock or for a recovery, then "posted" or "refused <code>".
int NotePoster(const std::vector<std::string>& Args) {
  if (Args.size() != 4) return kHelperUsageError;
  const int note = std::atoi(Args[2].c_str());
  return WorkWhenTold(Args[0], Args[1], Args[3], [note](TDataCursor& Cursor) {
    AppendNote(Cursor, CrashNote(note, "Poster"));
    return std::string("posted");
  });
}

STORE_HELPER_COMMAND("note-poster", NotePoster);

// open-when-told <directory> <table> <retries>: prints "ready"; once the test writes a line opens
// the table in a new session (its locks, and its waits for a recovery, tried Retries times more,
// a millisecond apart) and reads it whole, printing "waiting" as soon as it waits for a lock or
// for a recovery, then "read <digest>" (WalkDigest) or "refused <code>".
int OpenWhenTold(const std::vector<std::string>& Args) {
  if (Args.size() != 3) return kHelperUsageError;
  SessionEngine engine(static_cast<uint16_t>(std::atoi(Args[2].c_str())));
  TDataDirectory* database = engine.NewSession().OpenDataDirectory("Db", Args[0]);
  HelperReady();
  HelperWaitForParent();
  const std::string result = ReportingWaits([&] {
    TDataCursor& cursor = CrashCursor(*database, Args[1], true);
    const std::string digest = WalkDigest(cursor);
    cursor.CloseCursor();
    return "read " + digest;
  });
  std::printf("%s\n", result.c_str());
  std::fflush(stdout);
  return kHelperGranted;
}

STORE_HELPER_COMMAND("open-when-told", OpenWhenTold);

}  // namespace
}  // namespace tablestore::testing_support
