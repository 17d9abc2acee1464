// Helper commands for the two-process tests of table maintenance: another process that holds a
// table open while the test tries to rebuild, alter or repair it.
#include <cstdio>
#include <string>
#include <vector>

#include "tablestore/cursor/tests/session_test_support.h"
#include "tablestore/testing/helper_command.h"

namespace tablestore::testing_support {
namespace {

// table-hold <directory> <table>: opens the table shared through a session of its own, says
// ready and keeps it open until the test lets it go (exit refused with the engine error's code
// when the open fails).
int TableHold(const std::vector<std::string>& Args) {
  if (Args.size() != 2) return kHelperUsageError;
  SessionEngine engine;
  TDataSession& session = engine.NewSession();
  try {
    TDataDirectory* database = session.OpenDataDirectory("Db", Args[0]);
    TDataTable* table = database->OpenTable(Args[1], {});
    HelperReady();
    HelperWaitForParent();
    database->CloseTable(table, {});
  } catch (const EStoreEngineError& e) {
    std::printf("%d\n", e.ErrorCode());
    return kHelperRefused;
  }
  return kHelperGranted;
}

STORE_HELPER_COMMAND("table-hold", TableHold);

}  // namespace
}  // namespace tablestore::testing_support
