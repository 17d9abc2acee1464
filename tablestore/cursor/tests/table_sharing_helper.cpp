// Helper commands for the two-process tests of shared tables: another process that opens a
// table through its own session and tries one thing on it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tablestore/cursor/tests/session_test_support.h"
#include "tablestore/cursor/tests/table_peer.h"
#include "tablestore/testing/helper_command.h"

namespace tablestore::testing_support {
namespace {

// table-probe <directory> <table> record <n> | write | table | count | locked <first> <last>:
// opens the table shared and locks record n, takes its write lock or its table lock (printing
// "granted", or the engine error's code and exiting refused), prints its record count as the
// disk holds it, or prints the runs of records from first to last that it finds locked
// (LockedRuns), "first last" a line, then "end".
int TableProbe(const std::vector<std::string>& Args) {
  if (Args.size() < 3) return kHelperUsageError;
  SessionEngine engine;
  TDataSession& session = engine.NewSession();
  try {
    TDataDirectory* database = session.OpenDataDirectory("Db", Args[0]);
    TDataTable* table = database->OpenTable(Args[1], {});
    const std::string& what = Args[2];
    if (what == "locked" && Args.size() == 5) {
      for (const TRecordRun run :
           LockedRuns(*table, std::atoi(Args[3].c_str()), std::atoi(Args[4].c_str()))) {
        std::printf("%d %d\n", run.First, run.Last);
      }
      std::printf("end\n");
      return kHelperGranted;
    }
    if (what == "count") {
      table->ReadLock();
      std::printf("%d\n", table->GetRecordCount());
      table->ReadUnlock();
      return kHelperGranted;
    }
    if (what == "record" && Args.size() == 4) {
      table->LockRecord(std::atoi(Args[3].c_str()));
    } else if (what == "write") {
      table->WriteLock();
    } else if (what == "table") {
      table->LockTable();
    } else {
      return kHelperUsageError;
    }
  } catch (const EStoreEngineError& e) {
    std::printf("%d\n", e.ErrorCode());
    return kHelperRefused;
  }
  std::printf("granted\n");
  return kHelperGranted;
}

// table-late-writer <directory> <table> [retries]: says ready and waits; then opens the table
// shared, prints "opened" (or the engine error's code and exits refused) and waits again; then
// appends the record {99, "late"}, printing "written" or the engine error's code. A lock is
// tried retries + 1 times a millisecond apart (twice without retries).
int TableLateWriter(const std::vector<std::string>& Args) {
  if (Args.size() != 2 && Args.size() != 3) return kHelperUsageError;
  SessionEngine engine(Args.size() == 3 ? static_cast<uint16_t>(std::atoi(Args[2].c_str())) : 1);
  TDataSession& session = engine.NewSession();
  HelperReady();
  HelperWaitForParent();
  TDataTable* table = nullptr;
  try {
    table = session.OpenDataDirectory("Db", Args[0])->OpenTable(Args[1], {});
  } catch (const EStoreEngineError& e) {
    std::printf("%d\n", e.ErrorCode());
    return kHelperRefused;
  }
  std::printf("opened\n");
  std::fflush(stdout);
  HelperWaitForParent();
  try {
    WriteRecords(*table, {{99, "late"}});
  } catch (const EStoreEngineError& e) {
    std::printf("%d\n", e.ErrorCode());
    return kHelperRefused;
  }
  std::printf("written\n");
  return kHelperGranted;
}

// table-remake <directory> <table> <password>: says ready and waits; then deletes the table and
// makes it anew, empty and encrypted with the password, and prints "remade" (or the engine
// error's code and exits refused).
int TableRemake(const std::vector<std::string>& Args) {
  if (Args.size() != 3) return kHelperUsageError;
  SessionEngine engine;
  TDataSession& session = engine.NewSession();
  HelperReady();
  HelperWaitForParent();
  try {
    TDataDirectory* database = session.OpenDataDirectory("Db", Args[0]);
    database->DeleteTable(Args[1]);
    CreateTestTable(*database, Args[1], AccountsDefinition(false, Args[2]));
  } catch (const EStoreEngineError& e) {
    std::printf("%d\n", e.ErrorCode());
    return kHelperRefused;
  }
  std::printf("remade\n");
  return kHelperGranted;
}

STORE_HELPER_COMMAND("table-probe", TableProbe);
STORE_HELPER_COMMAND("table-remake", TableRemake);
STORE_HELPER_COMMAND("table-late-writer", TableLateWriter);

}  // namespace
}  // namespace tablestore::testing_support
