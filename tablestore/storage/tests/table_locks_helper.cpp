// Helper commands for the two-process tests of the lock file and the data file's record locks:
// another process that takes a table or record lock and holds it until the test releases it,
// that opens a database's lock file and tells its slots, or that opens the database afresh
// whenever the test asks.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/data_file.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/lock_file_format.h"
#include "tablestore/storage/store_engine_error.h"
#include "tablestore/storage/table_locks.h"
#include "tablestore/storage/tests/lock_file_probe.h"
#include "tablestore/storage/tests/storage_fakes.h"
#include "tablestore/testing/helper_command.h"

namespace tablestore::testing_support {
namespace {

// The engine object of the helper, started, with lock retries the test chose (1 ms apart).
class HelperEngine {
 public:
  explicit HelperEngine(int Retries) {
    CreateDataEngine();
    TDataEngine& engine = *DataEngine();
    engine.Settings.TableReadLockRetryCount = static_cast<uint16_t>(Retries);
    engine.Settings.TableWriteLockRetryCount = static_cast<uint16_t>(Retries);
    engine.Settings.TableTransLockRetryCount = static_cast<uint16_t>(Retries);
    engine.Settings.TableReadLockWaitTime = 1;
    engine.Settings.TableWriteLockWaitTime = 1;
    engine.Settings.TableTransLockWaitTime = 1;
    engine.Start(TServerSettings());
  }
  ~HelperEngine() {
    DataEngine()->Stop();
    FreeDataEngine();
  }
};

// Tells the test which engine error refused the command.
int Refused(const EStoreEngineError& Error) {
  std::printf("%d\n", Error.ErrorCode());
  std::fflush(stdout);
  return kHelperRefused;
}

// table-lock <directory> <table> <read|write|trans> <retries>: takes the lock of the table and
// holds it until released; refused (printing the error code) when it cannot.
int TableLock(const std::vector<std::string>& Args) {
  if (Args.size() != 4) return kHelperUsageError;
  HelperEngine engine(std::atoi(Args[3].c_str()));
  TestDirectory database(Args[0]);
  TDataDirectoryLocks locks(database);
  try {
    locks.Open();
    TDataTableLocks& table = locks.GetTableLocks(Args[1]);
    if (Args[2] == "read") {
      table.ReadLock();
    } else if (Args[2] == "write") {
      table.WriteLock(true);
    } else if (Args[2] == "trans") {
      table.TransLock();
    } else {
      return kHelperUsageError;
    }
  } catch (const EStoreEngineError& e) {
    return Refused(e);
  }
  HelperReady();
  HelperWaitForParent();
  return kHelperGranted;
}

// record-lock <data file> <record>: locks the record of an existing table and holds it until
// released; refused when it cannot.
int RecordLock(const std::vector<std::string>& Args) {
  if (Args.size() != 2) return kHelperUsageError;
  HelperEngine engine(0);
  FakeTable table("helper", 0);
  TDataFile file(table);
  file.SetFileName(Args[0]);
  try {
    file.Open();
  } catch (const EStoreEngineError&) {
    return kHelperUsageError;
  }
  if (!file.LockRecord(std::atoi(Args[1].c_str()))) return kHelperRefused;
  HelperReady();
  HelperWaitForParent();
  return kHelperGranted;
}

// Opens the database's lock file (a missing one is created with the tables in the order given)
// and prints the slots' table names, one a line.
int PrintSlots(const std::string& Directory, const std::vector<std::string>& Tables) {
  TestDirectory database(Directory, Tables);
  TDataDirectoryLocks locks(database);
  try {
    locks.Open();
  } catch (const EStoreEngineError& e) {
    return Refused(e);
  }
  for (int32_t n = 1; n <= locks.SlotCount(); ++n) {
    std::printf("%s\n", locks.Slot(n).TableName().c_str());
  }
  return kHelperGranted;
}

// slots <directory> <table>...: PrintSlots.
int Slots(const std::vector<std::string>& Args) {
  if (Args.empty()) return kHelperUsageError;
  HelperEngine engine(0);
  return PrintSlots(Args[0], std::vector<std::string>(Args.begin() + 1, Args.end()));
}

// slots-later <directory> <table>...: prints its process id, and once the test writes a line,
// PrintSlots.
int SlotsLater(const std::vector<std::string>& Args) {
  if (Args.empty()) return kHelperUsageError;
  HelperEngine engine(0);
  std::printf("%d\n", static_cast<int>(OsGetCurrentProcessId()));
  std::fflush(stdout);
  HelperWaitForParent();
  return PrintSlots(Args[0], std::vector<std::string>(Args.begin() + 1, Args.end()));
}

// slots-without <abilities> <directory> <table>...: PrintSlots on a file system that lacks the
// abilities given (TOsFileSystemAbility flags, a number).
int SlotsWithout(const std::vector<std::string>& Args) {
  if (Args.size() < 2) return kHelperUsageError;
  HelperEngine engine(0);
  TOsFaultPlan plan;
  plan.Missing = static_cast<uint32_t>(std::atoi(Args[0].c_str()));
  OsSetFaultPlan(plan);
  return PrintSlots(Args[1], std::vector<std::string>(Args.begin() + 2, Args.end()));
}

// list-crash <directory> <n> <die|power-cut> <new table> <table>...: opens the database's lock
// file (a missing one is created with the tables given) and adds the new table to its list, ended
// at the n-th change of a file or folder (from 0) as a crash or a power cut would end it; prints
// "done" when it got that far.
int ListCrash(const std::vector<std::string>& Args) {
  if (Args.size() < 4) return kHelperUsageError;
  HelperEngine engine(0);
  TestDirectory database(Args[0], std::vector<std::string>(Args.begin() + 4, Args.end()));
  TOsFaultPlan plan;
  plan.FailAfter = std::atoll(Args[1].c_str());
  plan.Operations = osfoChanges;
  plan.Action = Args[2] == "die" ? TOsFaultAction::Die : TOsFaultAction::PowerCut;
  if (plan.Action == TOsFaultAction::PowerCut) OsStartPowerCutRecording();
  OsSetFaultPlan(plan);
  TDataDirectoryLocks locks(database);
  try {
    locks.Open();
    locks.GetTableLocks(Args[3]);
  } catch (const EStoreEngineError& e) {
    return Refused(e);
  }
  OsClearFaultPlan();
  std::printf("done\n");
  std::fflush(stdout);
  return kHelperGranted;
}

// lock-state <directory>: opens the database's lock file and prints "read-only" when locking is
// switched off, else "locking".
int LockState(const std::vector<std::string>& Args) {
  if (Args.size() != 1) return kHelperUsageError;
  HelperEngine engine(0);
  TestDirectory database(Args[0]);
  TDataDirectoryLocks locks(database);
  try {
    locks.Open();
  } catch (const EStoreEngineError& e) {
    return Refused(e);
  }
  std::printf("%s\n", locks.LockingDisabled() ? "read-only" : "locking");
  return kHelperGranted;
}

// One fresh open of the database's lock file: "held" when any of its lock regions is held, else
// the table's write and read locks are taken and given back: "free", or the error's code.
std::string FreshOpen(const std::string& Directory, const std::string& Table) {
  TestDirectory database(Directory);
  try {
    {
      TEngineFile probe;
      probe.SetFileName(database.GetDirectory() + kLockFileName);
      probe.Open();
      if (!LockRegionsFree(probe)) return "held";
    }
    TDataDirectoryLocks locks(database);
    locks.Open();
    TDataTableLocks& slot = locks.GetTableLocks(Table);
    slot.WriteLock(true);
    slot.WriteUnlock(true);
    slot.ReadLock();
    slot.ReadUnlock();
  } catch (const EStoreEngineError& e) {
    return std::to_string(e.ErrorCode());
  }
  return "free";
}

// fresh-opens <directory> <table>: for every line the test writes, opens the database's lock
// file afresh as FreshOpen does and answers with its line; ends when the test closes the pipe.
// Table locks are tried once; the probe comes first, so that a held region of the list's own
// lock is told at once instead of waited for.
int FreshOpens(const std::vector<std::string>& Args) {
  if (Args.size() != 2) return kHelperUsageError;
  HelperEngine engine(0);
  for (;;) {
    int c = std::fgetc(stdin);
    while (c != EOF && c != '\n') c = std::fgetc(stdin);
    if (c == EOF) return kHelperGranted;
    std::printf("%s\n", FreshOpen(Args[0], Args[1]).c_str());
    std::fflush(stdout);
  }
}

STORE_HELPER_COMMAND("table-lock", TableLock);
STORE_HELPER_COMMAND("fresh-opens", FreshOpens);
STORE_HELPER_COMMAND("lock-state", LockState);
STORE_HELPER_COMMAND("record-lock", RecordLock);
STORE_HELPER_COMMAND("slots", Slots);
STORE_HELPER_COMMAND("slots-later", SlotsLater);
STORE_HELPER_COMMAND("slots-without", SlotsWithout);
STORE_HELPER_COMMAND("list-crash", ListCrash);

}  // namespace
}  // namespace tablestore::testing_support
