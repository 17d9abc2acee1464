// The disk that canned results and exports take beside the tables: a client whose SELECT, export
// request or EXPORT TABLE would pass what one connection may use, what one user's or all
// connections may use together, or the room the disk keeps free, is refused with a text that
// names the bound; the export it wrote is gone, its result holds no rows (and its files go with
// the statement), and its session and every other client go on.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/native_path.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/server/disk_allowance.h"
#include "tablestore/server/server_session.h"
#include "tablestore/server/tests/cursor_requests_support.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore::server_testing {
namespace {

constexpr int64_t kKiB = 1024;
// The bounds of the tests. A session that holds a result holds a journal and an index file of
// some 300 KiB besides the rows, which take some 280 bytes each.
constexpr int64_t kPerConnection = 1024 * kKiB;
constexpr int64_t kPerUser = 1100 * kKiB;
constexpr int64_t kAllConnections = 1600 * kKiB;
// Rows of the table "Wide"; each holds a 250-character text. All of them pass one connection's
// allowance as a result or as an export.
constexpr int32_t kWideRows = 6000;
// The rows of a result that fits one connection's allowance, two of which pass one user's, and
// three all connections'.
constexpr int32_t kMidRows = 1200;

class TDiskAllowanceTest : public TCursorRequestsTest {
 protected:
  void Customize(TServerOptions& Options) override { Options.Timings.Disk = Bounds(); }
  virtual TDiskBounds Bounds() const {
    return {.PerConnection = kPerConnection,
            .PerUser = kPerUser,
            .AllConnections = kAllConnections,
            .Reserve = 0};
  }

  void SetUp() override {
    TCursorRequestsTest::SetUp();
    TDataSession local(*DataEngine());
    TDataDirectory* database = local.OpenDataDirectory("Books", booksDir_);
    TTableDefinition definition = testing_support::AccountsDefinition();
    definition.Fields = {testing_support::TestField("Id", kFieldTypeInteger),
                         testing_support::TestField("Text", kFieldTypeString, 250)};
    testing_support::LayOutTestFields(definition.Fields);
    testing_support::CreateTestTable(*database, "Wide", definition);
    auto* cursor = new TDataCursor(*database);
    cursor->SetTableName("Wide");
    cursor->OpenCursor();
    const FieldDescriptor& id = cursor->GetFieldDef(1);
    const FieldDescriptor& text = cursor->GetFieldDef(2);
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    for (int32_t row = 1; row <= kWideRows; ++row) {
      std::fill(record.begin(), record.end(), 0);
      record[id.Offset()] = 1;
      WriteLE<int32_t>(record.data() + id.Offset() + 1, row);
      record[text.Offset()] = 1;
      std::fill_n(record.begin() + text.Offset() + 1, 250, uint8_t('a' + row % 26));
      cursor->AppendRecord(record, {});
    }
    delete cursor;
    local.CloseDataDirectory(database, true);
  }

  // Prepares and runs Text on a new statement of the client: the execution's status, and the
  // message of its error (empty on success).
  struct TRun {
    uint16_t Status = kNoReply;
    std::string Message;
    int32_t Statement = 0;
    // The handle of a SELECT's result cursor.
    int32_t Result = 0;
  };
  TRun Run(TRawClient& Client, const std::string& Text, const std::string& Database = "Books") {
    TRun run;
    run.Statement = CreateStatement(Client, Database);
    TReply prepared = Client.Call(REQUEST_PREPARESTMT, PrepareStatement(run.Statement, Text));
    EXPECT_EQ(prepared.Status, 0) << Text;
    if (prepared.Status == 0 && prepared.Params.ReadValue<uint8_t>() == 1) {
      // Live, source, select-all, the parameter count, then the result cursor's handle.
      for (int i = 0; i < 3; ++i) prepared.Params.ReadValue<uint8_t>();
      prepared.Params.ReadValue<int32_t>();
      run.Result = prepared.Params.ReadValue<int32_t>();
    }
    TReply executed = Client.Call(REQUEST_EXECUTESTMT, [&](TFrameWriter& W) {
      W.WriteValue<int32_t>(run.Statement);
      W.WriteValue<uint16_t>(0);
      W.WriteValue<uint8_t>(0);
      W.WriteValue<uint8_t>(0);
      W.WriteValue<uint8_t>(0);
    });
    run.Status = executed.Status;
    if (executed.Received && executed.Status != 0) {
      for (int i = 0; i < 6; ++i) run.Message = executed.Params.ReadString();
    }
    return run;
  }
  static std::string Rows(int32_t Count) {
    return "SELECT Id, Text FROM Wide WHERE Id <= " + std::to_string(Count);
  }
  // What the client's session holds in its private folder.
  int64_t HeldBy(const TRawClient& Client) {
    TServerSession* session = Server().FindSession(Client.Handle());
    return session == nullptr ? -1 : TDiskAllowance::SpaceTakenBy(session->PrivateFolder());
  }
  std::string BooksFile(const std::string& Name) const { return booksDir_ + "/" + Name; }
};

TEST_F(TDiskAllowanceTest, AClientPastTheAllowanceIsRefusedAndWhatItWroteIsGone) {
  struct TCase {
    const char* Name;
    // The client's request that would pass its connection's allowance: its status and message.
    std::function<TRun(TRawClient&)> Request;
    // The file it exports, in the database's directory (empty: a canned result).
    std::string File;
  };
  const TCase cases[] = {
      {"canned result", [this](TRawClient& C) { return Run(C, Rows(kWideRows)); }, ""},
      {"EXPORT TABLE", [this](TRawClient& C) { return Run(C, "EXPORT TABLE Wide TO \"big.txt\""); },
       "big.txt"},
      {"export request",
       [this](TRawClient& C) {
         TOpenCursor open = Open(C, "Wide");
         TReply reply =
             WithPosition(C, REQUEST_EXPORTTABLE, open.Handle, open.Begin, [](TFrameWriter& W) {
               TTableDefinition wide;
               wide.Fields = {testing_support::TestField("Id", kFieldTypeInteger),
                              testing_support::TestField("Text", kFieldTypeString, 250)};
               testing_support::LayOutTestFields(wide.Fields);
               W.WriteString("request.txt");
               W.WriteValue<uint8_t>(',');
               W.WriteValue<uint16_t>(uint16_t(wide.Fields.size()));
               for (const FieldDescriptor& field : wide.Fields)
                 W.WriteParam(field.Bytes().data(), 768);
               W.WriteString("yyyy-mm-dd");
               W.WriteString("hh:nn:ss");
               W.WriteValue<uint8_t>('.');
               W.WriteValue<uint8_t>(1);
               W.WriteValue<uint8_t>(0);
             });
         TRun run;
         run.Status = reply.Status;
         if (reply.Received && reply.Status != 0) {
           for (int i = 0; i < 6; ++i) run.Message = reply.Params.ReadString();
         }
         return run;
       },
       "request.txt"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto greedy = LoggedInClient("writer", "pw");
    auto other = LoggedInClient("clerk", "pw");
    const TRun refused = c.Request(*greedy);
    EXPECT_EQ(refused.Status, STORE_REMOTEUNKNOWN);
    EXPECT_NE(refused.Message.find("a connection may use"), std::string::npos) << refused.Message;
    if (!c.File.empty()) {
      EXPECT_FALSE(std::filesystem::exists(BooksFile(c.File)));
    }
    if (refused.Result != 0) {
      // The refused result holds no rows for the client's cursor to read.
      EXPECT_EQ(MoveToBegin(*greedy, refused.Result).RecordCount, 0);
    }
    if (refused.Statement != 0) {
      EXPECT_EQ(greedy->Status(REQUEST_FREESTMT,
                               [&](TFrameWriter& W) { W.WriteValue<int32_t>(refused.Statement); }),
                0);
    }
    // What the request wrote counts no more: the refused client's next result fits, and so does
    // another client's.
    EXPECT_LT(HeldBy(*greedy), kPerConnection / 2);
    for (TRawClient* client : {greedy.get(), other.get()}) {
      const TRun next = Run(*client, Rows(4));
      EXPECT_EQ(next.Status, 0) << next.Message;
    }
    EXPECT_TRUE(greedy->Send(REQUEST_LOGOUT));
    EXPECT_TRUE(other->Send(REQUEST_LOGOUT));
    ASSERT_TRUE(Host.WaitFor([&] { return Server().GetSessionCount() == 0; }));
  }
}

// Results that each fit one connection's allowance: the sessions of one user, or of all users,
// holding more than they may together are refused the next one, and a result freed counts no more.
TEST_F(TDiskAllowanceTest, ConnectionsTogetherKeepToTheirAllowancesAndFreedResultsCountNoMore) {
  struct TCase {
    const char* Name;
    // The users of the clients that hold a result each, then the user refused the next.
    std::vector<std::string> Holders;
    std::string Refused;
    const char* Message;
  };
  const TCase cases[] = {
      {"one user", {"writer"}, "writer", "one user may use"},
      {"all users", {"writer", "clerk"}, "reader", "all connections"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::unique_ptr<TRawClient>> holders;
    std::vector<int32_t> statements;
    for (const std::string& user : c.Holders) {
      holders.push_back(LoggedInClient(user, "pw"));
      const TRun held = Run(*holders.back(), Rows(kMidRows));
      ASSERT_EQ(held.Status, 0) << held.Message;
      statements.push_back(held.Statement);
      const int64_t holds = HeldBy(*holders.back());
      ASSERT_LE(holds, kPerConnection) << "each result fits one connection's allowance";
      ASSERT_GT(2 * holds, kPerUser) << "two pass one user's";
      ASSERT_LE(2 * holds, kAllConnections) << "two fit all connections'";
      ASSERT_GT(3 * holds, kAllConnections) << "three pass all connections'";
    }
    auto refused = LoggedInClient(c.Refused, "pw");
    const TRun run = Run(*refused, Rows(kMidRows));
    EXPECT_EQ(run.Status, STORE_REMOTEUNKNOWN);
    EXPECT_NE(run.Message.find(c.Message), std::string::npos) << run.Message;
    // Once the first holder's result is freed, it counts against nobody.
    const int64_t before = HeldBy(*holders.front());
    EXPECT_EQ(holders.front()->Status(
                  REQUEST_FREESTMT, [&](TFrameWriter& W) { W.WriteValue<int32_t>(statements[0]); }),
              0);
    EXPECT_LT(HeldBy(*holders.front()), before);
    const TRun again = Run(*refused, Rows(kMidRows));
    EXPECT_EQ(again.Status, 0) << again.Message;
    // The results of this case go with their sessions.
    for (auto& holder : holders) EXPECT_TRUE(holder->Send(REQUEST_LOGOUT));
    EXPECT_TRUE(refused->Send(REQUEST_LOGOUT));
    ASSERT_TRUE(Host.WaitFor([&] { return Server().GetSessionCount() == 0; }));
  }
}

// A folder beside the session's private folder whose name starts with the private folder's name
// lies outside it: an export there counts as an export.
TEST_F(TDiskAllowanceTest, AnExportBesideThePrivateFolderUnderALongerNameCounts) {
  auto greedy = LoggedInClient("writer", "pw");
  TServerSession* session = Server().FindSession(greedy->Handle());
  ASSERT_NE(session, nullptr);
  std::string beside = NativeFileName(session->PrivateFolder());
  while (!beside.empty() && beside.back() == '/') beside.pop_back();
  beside += "-books";
  std::filesystem::copy(booksDir_, beside, std::filesystem::copy_options::recursive);
  bool invalid = false;
  Configuration().AddDatabase("Beside", "", invalid, beside);
  Configuration().AddDatabaseUser("Beside", "writer", RightBit(RightRead));
  const TRun refused = Run(*greedy, "EXPORT TABLE Wide TO \"big.txt\"", "Beside");
  EXPECT_EQ(refused.Status, STORE_REMOTEUNKNOWN);
  EXPECT_NE(refused.Message.find("a connection may use"), std::string::npos) << refused.Message;
  EXPECT_FALSE(std::filesystem::exists(beside + "/big.txt"));
}

class TDiskReserveTest : public TDiskAllowanceTest {
 protected:
  // More free space than any disk has: the disk is always short of it.
  TDiskBounds Bounds() const override {
    TDiskBounds bounds = TDiskAllowanceTest::Bounds();
    bounds.Reserve = int64_t{1} << 62;
    return bounds;
  }
};

TEST_F(TDiskReserveTest, AResultIsRefusedWhenTheDiskKeepsTooLittleFree) {
  auto client = LoggedInClient("writer", "pw");
  const TRun refused = Run(*client, Rows(4));
  EXPECT_EQ(refused.Status, STORE_REMOTEUNKNOWN);
  EXPECT_NE(refused.Message.find("free"), std::string::npos) << refused.Message;
}

}  // namespace
}  // namespace tablestore::server_testing
