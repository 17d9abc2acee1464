// Helper commands for the two-process tests of cursors: another process that changes the people
// table through its own cursor while the test's cursor stands on it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tablestore/cursor/tests/cursor_test_support.h"
#include "tablestore/testing/helper_command.h"

namespace tablestore::testing_support {
namespace {

// cursor-insert <directory> <first id> <count>: inserts people with the ids from the first one
// on, numbered as PeopleTable::Numbered does.
int CursorInsert(const std::vector<std::string>& Args) {
  if (Args.size() != 3) return kHelperUsageError;
  SessionEngine engine(50);
  TDataSession& session = engine.NewSession();
  TDataDirectory* database = session.OpenDataDirectory("Db", Args[0]);
  TDataCursor cursor(*database);
  cursor.SetTableName("People");
  cursor.OpenCursor();
  const int32_t first = std::atoi(Args[1].c_str());
  const int32_t count = std::atoi(Args[2].c_str());
  for (int32_t id = first; id < first + count; ++id) {
    InsertPerson(cursor, PeopleTable::Numbered(id));
  }
  cursor.CloseCursor();
  return kHelperGranted;
}

STORE_HELPER_COMMAND("cursor-insert", CursorInsert);

// walk-while-another-commits <directory>: opens People twice in one session; the first cursor
// goes in the order of ById with a filter its ByName index answers. A record is appended through
// the second cursor; once its write lock is released the helper says ready and waits for the test
// (which commits records from its own process meanwhile), then drops its caches as a busy process
// would lose them. The first cursor's next read catches up with the table, walking the ByName
// index for its filter. Prints the number of records the first cursor shows, or the engine
// error's code and message (exit refused).
int WalkWhileAnotherCommits(const std::vector<std::string>& Args) {
  if (Args.size() != 1) return kHelperUsageError;
  SessionEngine engine(50);
  TDataSession& session = engine.NewSession();
  try {
    TDataDirectory* database = session.OpenDataDirectory("Db", Args[0]);
    TDataCursor reader(*database);
    reader.SetTableName("People");
    reader.OpenCursor();
    reader.SetIndexName("ById");
    TFilter* named = reader.AddFilter(nullptr, "Name >= 'A'", {});
    reader.ActivateFilter(named);
    TDataCursor writer(*database);
    writer.SetTableName("People");
    writer.OpenCursor();
    TDataTable& table = *reader.Table();
    table.SetLockListener([&table](TTableLockCall Call, int32_t /*Record*/) {
      if (Call != TTableLockCall::WriteUnlock) return;
      HelperReady();
      HelperWaitForParent();
      table.GetIndexFile()->ClearBuffers();
      table.GetDataFile()->ClearBuffers();
    });
    std::vector<uint8_t> appended = PersonImage(writer, PeopleTable::Numbered(500));
    writer.AppendRecord(appended, {.ComputeHash = true});
    table.SetLockListener({});
    std::printf("%d\n", static_cast<int32_t>(WalkForward(reader).size()));
    reader.CloseCursor();
    writer.CloseCursor();
  } catch (const EStoreEngineError& e) {
    std::printf("%d %s\n", e.ErrorCode(), e.Message().c_str());
    return kHelperRefused;
  }
  return kHelperGranted;
}

STORE_HELPER_COMMAND("walk-while-another-commits", WalkWhileAnotherCommits);

}  // namespace
}  // namespace tablestore::testing_support
