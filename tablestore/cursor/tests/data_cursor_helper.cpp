// Helper commands for the two-process tests of cursors: another process that changes the people
// table through its own cursor while the test's cursor stands on it.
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

}  // namespace
}  // namespace tablestore::testing_support
