// What one session may hold of what all share: the objects handed out to it (each keeps memory,
// most keep files open) and its table passwords (each keeps a cipher context). Past its bound a
// request that would add one is refused with a message, before anything is made, and the
// session goes on; what it frees makes room again.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tablestore/server/server_requests.h"
#include "tablestore/server/server_session.h"
#include "tablestore/server/tests/cursor_requests_support.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore::server_testing {
namespace {

class TSessionLimitsTest : public TCursorRequestsTest {
 protected:
  static TReply CreateStatement(TRawClient& Client, int32_t Database) {
    return Client.Call(REQUEST_CREATESTMT,
                       [&](TFrameWriter& W) { W.WriteValue<int32_t>(Database); });
  }
  // A PREPARESTMT of Text whose result is a canned table in the session's private folder.
  static TReply PrepareCanned(TRawClient& Client, int32_t Statement, const std::string& Text) {
    return Client.Call(REQUEST_PREPARESTMT, PrepareStatement(Statement, Text));
  }
  static uint16_t Password(TRawClient& Client, uint16_t Code, const std::string& Text) {
    return Client.Status(Code, [&](TFrameWriter& W) { W.WriteString(Text); });
  }
};

TEST_F(TSessionLimitsTest, ASessionPastItsObjectsIsRefusedUntilItFreesOne) {
  // A user who may only read.
  auto client = LoggedInClient("reader", "pw");
  const int32_t database = OpenBooks(*client);
  // Canned results keep their files open: the first statements make one each (two objects), the
  // rest are statements alone, so that the test itself keeps few files open.
  constexpr int kCanned = 16;
  const std::string select = "SELECT Name FROM Accounts WHERE Id > 1";
  std::vector<int32_t> statements;
  TReply refused;
  for (size_t n = 0; n <= kMaxSessionObjects; ++n) {
    TReply created = CreateStatement(*client, database);
    if (created.Status != 0) {
      refused = std::move(created);
      break;
    }
    statements.push_back(created.Params.ReadValue<int32_t>());
    if (statements.size() <= kCanned) {
      ASSERT_EQ(PrepareCanned(*client, statements.back(), select).Status, 0);
    }
  }
  // The database, the statements and their canned results.
  ASSERT_EQ(1 + statements.size() + kCanned, kMaxSessionObjects)
      << "the session was not refused at its bound";
  ASSERT_EQ(refused.Status, STORE_REMOTEUNKNOWN);
  EXPECT_NE(ErrorMessage(refused).find("holds the most"), std::string::npos);

  // Nothing else that would hand out an object goes in either; the connection goes on.
  EXPECT_EQ(PrepareCanned(*client, statements.back(), select).Status, STORE_REMOTEUNKNOWN);
  EXPECT_EQ(client->Status(REQUEST_CREATECURSOR,
                           [&](TFrameWriter& W) { W.WriteValue<int32_t>(database); }),
            STORE_REMOTEUNKNOWN);
  EXPECT_EQ(client->Status(REQUEST_OPENDATADIR, [](TFrameWriter& W) { W.WriteString("Books"); }),
            STORE_REMOTEUNKNOWN);

  // Freeing one statement makes room for one more, and only one.
  ASSERT_EQ(client->Status(REQUEST_FREESTMT,
                           [&](TFrameWriter& W) { W.WriteValue<int32_t>(statements.back()); }),
            0);
  EXPECT_EQ(CreateStatement(*client, database).Status, 0);
  EXPECT_EQ(CreateStatement(*client, database).Status, STORE_REMOTEUNKNOWN);
  // Another session has room of its own.
  auto other = LoggedInClient("reader", "pw", "otherhost12");
  EXPECT_EQ(CreateStatement(*other, OpenBooks(*other)).Status, 0);
}

TEST_F(TSessionLimitsTest, ASessionPastItsPasswordsIsRefusedANewText) {
  auto client = LoggedInClient("reader", "pw");
  for (int32_t n = 0; n < kMaxSessionPasswords; ++n) {
    ASSERT_EQ(Password(*client, REQUEST_ADDPASSWORD, "secret" + std::to_string(n)), 0) << n;
  }
  TReply refused = client->Call(REQUEST_ADDPASSWORD, [](TFrameWriter& W) { W.WriteString("new"); });
  ASSERT_EQ(refused.Status, STORE_REMOTEUNKNOWN);
  EXPECT_NE(ErrorMessage(refused).find("passwords"), std::string::npos);

  // A text it holds, or one it removed (whose password comes back), makes nothing new; a removed
  // password is still held, so it leaves no room for a new text.
  struct TStep {
    uint16_t Code;
    std::string Text;
    uint16_t Status;
  };
  const TStep steps[] = {
      {REQUEST_ADDPASSWORD, "secret7", 0},
      {REQUEST_DELPASSWORD, "secret7", 0},
      {REQUEST_ADDPASSWORD, "new", STORE_REMOTEUNKNOWN},
      {REQUEST_ADDPASSWORD, "secret7", 0},
      {REQUEST_DELALLPASSWORDS, "", 0},
      {REQUEST_ADDPASSWORD, "new", STORE_REMOTEUNKNOWN},
      {REQUEST_ADDPASSWORD, "secret9", 0},
  };
  for (const TStep& step : steps) {
    EXPECT_EQ(Password(*client, step.Code, step.Text), step.Status)
        << step.Code << " " << step.Text;
  }
}

}  // namespace
}  // namespace tablestore::server_testing
