// A server that stops while a client's request runs long: a statement is aborted through its
// abort-progress question and a parse through its cancel check, the server is gone within a few
// seconds, and the client of the cut request sees its connection closed.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/server/server_requests.h"
#include "tablestore/server/tests/cursor_requests_support.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore::server_testing {
namespace {

// The most a stop may take while a request runs.
constexpr auto kStopBound = std::chrono::seconds(5);

class TLongRequestStopTest : public TCursorRequestsTest {
 protected:
  // The table "Big" of Rows records, beside the fixture's.
  void MakeBigTable(int32_t Rows) {
    TDataSession local(*DataEngine());
    TDataDirectory* database = local.OpenDataDirectory("Books", booksDir_);
    testing_support::CreateTestTable(*database, "Big", testing_support::AccountsDefinition());
    auto* cursor = new TDataCursor(*database);
    cursor->SetTableName("Big");
    cursor->OpenCursor();
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    for (int32_t id = 1; id <= Rows; ++id) {
      std::fill(record.begin(), record.end(), 0);
      record[25] = 1;
      WriteLE<int32_t>(record.data() + 26, id);
      record[30] = 1;
      record[31] = 'x';
      cursor->AppendRecord(record, {});
    }
    delete cursor;
    local.CloseDataDirectory(database, true);
  }
  int32_t CreateStatement(TRawClient& Client) {
    const int32_t database = OpenBooks(Client);
    TReply reply =
        Client.Call(REQUEST_CREATESTMT, [&](TFrameWriter& W) { W.WriteValue<int32_t>(database); });
    EXPECT_EQ(reply.Status, 0);
    return reply.Status == 0 ? reply.Params.ReadValue<int32_t>() : 0;
  }
  static bool SendPrepare(TRawClient& Client, int32_t Statement, const std::string& Text) {
    return Client.Send(REQUEST_PREPARESTMT, [&](TFrameWriter& W) {
      W.WriteValue<int32_t>(Statement);
      W.WriteValue<int32_t>(int32_t(Text.size()));
      W.WriteParam(Text.data(), int32_t(Text.size()));
      W.WriteValue<uint8_t>(0);
      W.WriteValue<int32_t>(-1);
      W.WriteValue<int32_t>(1);
      W.WriteValue<int32_t>(1);
    });
  }
  // Stops the server while Client's request runs: within the bound, the connection closed.
  void StopUnder(TRawClient& Client) {
    const auto start = std::chrono::steady_clock::now();
    auto stopped = std::async(std::launch::async, [this] { StopServer(); });
    EXPECT_EQ(stopped.wait_for(kStopBound), std::future_status::ready);
    stopped.get();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kStopBound);
    EXPECT_TRUE(Client.WaitClosed());
  }
};

TEST_F(TLongRequestStopTest, AStopAbortsALongStatement) {
  MakeBigTable(2000);
  auto client = LoggedInClient();
  const int32_t statement = CreateStatement(*client);
  // Four million pairs of rows, none of which passes.
  TReply prepared = client->Call(REQUEST_PREPARESTMT, [&](TFrameWriter& W) {
    const std::string text = "SELECT a.Name FROM Big a, Big b WHERE a.Id + b.Id < 0";
    W.WriteValue<int32_t>(statement);
    W.WriteValue<int32_t>(int32_t(text.size()));
    W.WriteParam(text.data(), int32_t(text.size()));
    W.WriteValue<uint8_t>(0);
    W.WriteValue<int32_t>(-1);
    W.WriteValue<int32_t>(1);
    W.WriteValue<int32_t>(1);
  });
  ASSERT_EQ(prepared.Status, 0);
  // Without progress relayed to the client.
  ASSERT_TRUE(client->Send(REQUEST_EXECUTESTMT, [&](TFrameWriter& W) {
    W.WriteValue<int32_t>(statement);
    W.WriteParam("\0\0", 2);
    W.WriteValue<uint8_t>(0);
    W.WriteValue<uint8_t>(0);
    W.WriteValue<uint8_t>(0);
  }));
  ASSERT_TRUE(client->Silent(500)) << "the statement was done before the stop";
  StopUnder(*client);
}

// The parse of the longest text a client may prepare (the parser's own check is shown by the
// statement's tests): the stop does not wait for it.
TEST_F(TLongRequestStopTest, AStopCancelsALongParse) {
  auto client = LoggedInClient();
  const int32_t statement = CreateStatement(*client);
  ASSERT_TRUE(SendPrepare(
      *client, statement,
      "SELECT Name FROM Accounts /*" + std::string(kMaxStatementText - 64, ' ') + "*/"));
  StopUnder(*client);
}

}  // namespace
}  // namespace tablestore::server_testing
