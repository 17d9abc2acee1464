// Records changed through a shared cursor inside a transaction: each change stays in the cache
// until the commit writes them all, whatever kind of transaction holds the table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/tests/session_test_support.h"

namespace tablestore {
namespace {

using testing_support::AccountsDefinition;
using testing_support::ReadRecords;
using testing_support::TableDatabase;
using testing_support::TestRecord;

// Appends a record of the Id and Name through the cursor.
void Append(TDataCursor& Cursor, int32_t Id, const std::string& Name) {
  std::vector<uint8_t> record(static_cast<size_t>(Cursor.GetRecordSize()));
  Cursor.InitRecord(record);
  std::vector<uint8_t> id(4, 0);
  id[0] = static_cast<uint8_t>(Id);
  Cursor.SetTableFieldValue(1, record, id);
  std::vector<uint8_t> name(Name.begin(), Name.end());
  name.push_back(0);
  Cursor.SetTableFieldValue(2, record, name);
  Cursor.AppendRecord(record, {});
}

TEST(TransactionEditsTest, EveryRecordChangedInATransactionIsCommitted) {
  for (const bool tableList : {true, false}) {
    SCOPED_TRACE(tableList ? "table list" : "all tables");
    TableDatabase db("Accounts", AccountsDefinition());
    for (int32_t id = 1; id <= 3; ++id) Append(db.Open(), id, "a" + std::to_string(id));
    TDataCursor& cursor = db.Open();
    const std::vector<std::string> names = {"Accounts"};
    db.Database().StartTransaction(tableList ? &names : nullptr);
    std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record) == 0) {
      ASSERT_EQ(cursor.GetCurrentRecord(record, true), 0);
      std::vector<uint8_t> name = {'x', 0, 0};
      name[1] = static_cast<uint8_t>('0' + record[cursor.GetTableFieldDef(1).Offset() + 1]);
      cursor.SetTableFieldValue(2, record, name);
      cursor.ModifyRecord(record, {.Unlock = true});
    }
    Append(cursor, 4, "x4");
    db.Database().Commit(false);
    cursor.CloseCursor();
    // Another session reads what reached the files.
    TDataDirectory* reader = db.Engine().NewSession().OpenDataDirectory("Db", db.Directory());
    TDataTable* table = reader->OpenTable("Accounts", {});
    EXPECT_EQ(ReadRecords(*table),
              (std::vector<TestRecord>{{1, "x1"}, {2, "x2"}, {3, "x3"}, {4, "x4"}}));
    reader->CloseTable(table, {});
  }
}

}  // namespace
}  // namespace tablestore
