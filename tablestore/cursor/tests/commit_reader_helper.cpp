// Helper command of the commit reader tests: another process that commits a scripted series of
// changes to the people table, one transaction at a time, each on the test's command, while the
// test's process holds the table open.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tablestore/cursor/tests/cursor_test_support.h"
#include "tablestore/testing/helper_command.h"

namespace tablestore::testing_support {
namespace {

// The person with the id made the cursor's current record (through ById); false when none is.
bool FindPersonById(TDataCursor& Cursor, int32_t Id) {
  const std::vector<uint8_t> key = PersonImage(Cursor, {Id, std::nullopt, ""});
  return Cursor.FindKey(false, key, {}, 0, false, 1);
}

// One change of a commit: "a <id> <name>" appends the person (the city of PeopleTable::Numbered),
// "c <id> <name>" renames the person with the id, "d <id>" deletes the person with the id.
void ApplyEdit(TDataCursor& Cursor, const std::string& Edit) {
  std::istringstream words(Edit);
  std::string kind;
  int32_t id = 0;
  std::string name;
  words >> kind >> id >> name;
  if (kind == "a") {
    std::vector<uint8_t> image = PersonImage(Cursor, {id, name, PeopleTable::Numbered(id).City});
    Cursor.AppendRecord(image, {.ComputeHash = true});
    return;
  }
  if (!FindPersonById(Cursor, id)) throw std::runtime_error("no person " + std::to_string(id));
  std::vector<uint8_t> record(static_cast<size_t>(Cursor.GetRecordSize()));
  Cursor.GetCurrentRecord(record, false);
  if (kind == "d") {
    Cursor.DeleteRecord(record, false);
    return;
  }
  if (kind != "c") throw std::runtime_error("unknown change " + Edit);
  Cursor.GetCurrentRecord(record, true);
  Person person = PersonOf(Cursor, record.data());
  person.Name = name;
  std::vector<uint8_t> changed =
      PersonImage(Cursor, person, TDataCursor::GetRecordID(record.data()));
  Cursor.ModifyRecord(changed, {.Unlock = true});
}

// commit-series: for each line of standard input, "<directory>\t<change>\t<change>...", commits
// the changes (ApplyEdit) to the people table of the directory in one transaction, unflushed,
// through a session of its own, and prints "done" (or the engine error's code). Ends with its
// input.
int CommitSeries(const std::vector<std::string>& Args) {
  if (!Args.empty()) return kHelperUsageError;
  SessionEngine engine(200);
  for (std::string line; std::getline(std::cin, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
    if (fields.empty()) return kHelperUsageError;
    TDataSession& session = engine.NewSession();
    try {
      TDataDirectory* database = session.OpenDataDirectory("Db", fields[0]);
      TDataCursor cursor(*database);
      cursor.SetTableName("People");
      cursor.OpenCursor();
      cursor.SetIndexName("ById");
      database->StartTransaction(nullptr);
      for (size_t i = 1; i < fields.size(); ++i) ApplyEdit(cursor, fields[i]);
      database->Commit(false);
      cursor.CloseCursor();
      std::printf("done\n");
    } catch (const EStoreEngineError& e) {
      std::printf("%d\n", e.ErrorCode());
    } catch (const std::exception& e) {
      std::printf("%s\n", e.what());
    }
    std::fflush(stdout);
    engine.FreeSession(session);
  }
  return kHelperGranted;
}

STORE_HELPER_COMMAND("commit-series", CommitSeries);

}  // namespace
}  // namespace tablestore::testing_support
