// What a user's in-memory database holds counts in that user's share of the server's memory: a
// user who may only read the served databases still has every right in its "Memory", and could
// otherwise fill the server's memory with records there.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/database_rights.h"
#include "tablestore/cursor/remote_link.h"
#include "tablestore/cursor/tests/session_test_support.h"
#include "tablestore/server/tests/server_test_support.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/testing/engine_error_code.h"

namespace tablestore::server_testing {
namespace {

using testing_support::ErrorCodeOf;

class TMemoryShareTest : public TServerTest {
 protected:
  // A share of 512 KiB: eight blocks of in-memory files.
  static constexpr int64_t kBudget = 2 << 20;
  static constexpr uint16_t kTextSize = 500;

  void SetUp() override {
    SetRemoteSecondMs(20);
    TServerOptions options;
    options.Timings.InflateBudget = kBudget;
    const std::string books = Dir().file("books");
    std::filesystem::create_directories(books);
    options.Prepare = [books](TConfiguration& Configuration) {
      bool invalid = false;
      Configuration.AddDatabase("Books", "", invalid, books);
      for (const char* user : {"reader", "other"}) {
        Configuration.AddUser(user, "pw", 5, false, "");
        Configuration.AddDatabaseUser("Books", user, RightBit(RightRead));
      }
    };
    StartServer(options);
  }
  void TearDown() override {
    TServerTest::TearDown();
    SetRemoteSecondMs(1000);
  }

  std::unique_ptr<TDataSession> LoggedIn(const std::string& User) {
    auto session = std::make_unique<TDataSession>(*DataEngine());
    session->SetRemotePort(MainPort());
    session->SetRemoteEncryptionPassword(kTestEncryptionPassword);
    session->SetRemoteTimeout(500);
    session->SetRemote(true);
    session->SetRemoteUser(User);
    session->SetRemotePassword("pw");
    session->Connect();
    session->Login();
    return session;
  }

  // A table of the database with an Id and a wide Text, open on a cursor.
  static std::unique_ptr<TDataCursor> WideTable(TDataDirectory& Database) {
    TTableDefinition definition = testing_support::AccountsDefinition();
    definition.Fields = {testing_support::TestField("Id", kFieldTypeInteger),
                         testing_support::TestField("Text", kFieldTypeString, kTextSize)};
    testing_support::LayOutTestFields(definition.Fields);
    {
      TDataCursor creator(Database);
      creator.SetTableName("Wide");
      creator.SetExclusive(true);
      TNewTableSettings settings;
      settings.IndexPageSize = definition.IndexPageSize;
      creator.CreateTable(settings, definition.Fields, 0, definition.Indexes);
    }
    auto cursor = std::make_unique<TDataCursor>(Database);
    cursor->SetTableName("Wide");
    cursor->OpenCursor();
    return cursor;
  }
  static void Append(TDataCursor& Cursor, int32_t Id) {
    std::vector<uint8_t> record(static_cast<size_t>(Cursor.GetRecordSize()), 0);
    Cursor.InitRecord(record);
    Cursor.SetFieldValue(1, record, {reinterpret_cast<const uint8_t*>(&Id), 4});
    const std::string text(kTextSize - 1, static_cast<char>('a' + Id % 26));
    Cursor.SetFieldValue(2, record,
                         {reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1});
    Cursor.AppendRecord(record, {});
  }
  // The Ids of the records in the cursor's order; every Text checked against its Id.
  static std::vector<int32_t> Ids(TDataCursor& Cursor) {
    std::vector<int32_t> ids;
    std::vector<uint8_t> record(static_cast<size_t>(Cursor.GetRecordSize()), 0);
    std::vector<uint8_t> id(4);
    std::vector<uint8_t> text(kTextSize + 1);
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(record) == 0) {
      int32_t value = 0;
      if (Cursor.GetFieldValue(1, record, id)) std::memcpy(&value, id.data(), 4);
      Cursor.GetFieldValue(2, record, text);
      const std::string expected(kTextSize - 1, static_cast<char>('a' + value % 26));
      EXPECT_EQ(reinterpret_cast<const char*>(text.data()), expected) << "record " << value;
      ids.push_back(value);
    }
    return ids;
  }
  int64_t Held(const std::string& Holder) { return Server().BudgetShares().HeldBy(Holder); }
};

TEST_F(TMemoryShareTest, AReadersInMemoryRecordsStopAtItsShareAndLeaveTheTableWhole) {
  const int64_t share = Server().BudgetShares().Share();
  std::unique_ptr<TDataSession> reader = LoggedIn("reader");
  TDataDirectory* memory = reader->OpenDataDirectory("Memory", "");
  std::unique_ptr<TDataCursor> wide = WideTable(*memory);
  EXPECT_GT(Held("READER"), 0) << "the new table's files count";

  // Far more records than the share holds: the appends are refused once it is full.
  constexpr int32_t kTries = 4 * (kBudget / 4) / kTextSize;
  int32_t stored = 0;
  uint16_t refusal = 0;
  while (stored < kTries && refusal == 0) {
    refusal = ErrorCodeOf([&] { Append(*wide, stored + 1); });
    if (refusal == 0) ++stored;
  }
  EXPECT_EQ(refusal, STORE_UNCOMPRESS);
  EXPECT_GT(stored, 100) << "the share is used, not refused early";
  EXPECT_LE(Held("READER"), share);
  // Another refusal changes nothing either.
  EXPECT_EQ(ErrorCodeOf([&] { Append(*wide, stored + 1); }), STORE_UNCOMPRESS);

  // Each record appended is there whole; the refused ones left nothing behind.
  std::vector<int32_t> expected(static_cast<size_t>(stored));
  for (int32_t i = 0; i < stored; ++i) expected[static_cast<size_t>(i)] = i + 1;
  EXPECT_EQ(wide->GetRecordCount(), stored);
  EXPECT_EQ(Ids(*wide), expected);

  // Another user's in-memory database has a share of its own.
  {
    std::unique_ptr<TDataSession> other = LoggedIn("other");
    TDataDirectory* own = other->OpenDataDirectory("Memory", "");
    std::unique_ptr<TDataCursor> table = WideTable(*own);
    EXPECT_EQ(ErrorCodeOf([&] { Append(*table, 1); }), 0);
    EXPECT_EQ(table->GetRecordCount(), 1);
    table.reset();
    other->CloseDataDirectory(own, false);
    other->Logout();
  }

  // The in-memory files go with the last session of the login, and their count with them.
  wide.reset();
  reader->CloseDataDirectory(memory, false);
  reader->Logout();
  EXPECT_TRUE(Host.WaitFor([&] { return Held("READER") == 0 && Held("OTHER") == 0; }))
      << Held("READER") << " " << Held("OTHER");
}

}  // namespace
}  // namespace tablestore::server_testing
