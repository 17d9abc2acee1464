// Helper commands for the two-process tests of record editing: another process that changes the
// notes table through its own cursor while the test holds an older image of a record.
#include <cstdlib>
#include <string>
#include <vector>

#include "tablestore/cursor/tests/record_test_support.h"
#include "tablestore/testing/helper_command.h"

namespace tablestore::testing_support {
namespace {

// note-edit <directory> <amount> <picture>: gives the first note the amount and the picture.
int NoteEdit(const std::vector<std::string>& Args) {
  if (Args.size() != 3) return kHelperUsageError;
  SessionEngine engine;
  TDataSession& session = engine.NewSession();
  TDataDirectory* database = session.OpenDataDirectory("Db", Args[0]);
  TDataCursor cursor(*database);
  cursor.SetTableName("Notes");
  cursor.OpenCursor();
  cursor.SetToBegin();
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  if (cursor.GetNextRecord(record) != 0) return kHelperRefused;
  Note note = CurrentNote(cursor);
  note.Amount = std::atof(Args[1].c_str());
  note.Picture = Args[2];
  ModifyCurrentNote(cursor, note);
  cursor.CloseCursor();
  return kHelperGranted;
}

STORE_HELPER_COMMAND("note-edit", NoteEdit);

}  // namespace
}  // namespace tablestore::testing_support
