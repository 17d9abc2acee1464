// Handles of engine objects on the wire: a request reaches only a live object of the expected kind
// that was handed out to its own session; anything else is an invalid request and the connection
// goes on.
#include <gtest/gtest.h>

#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/server/server_session.h"
#include "tablestore/server/server_thread.h"
#include "tablestore/server/tests/server_test_support.h"
#include "tablestore/storage/engine_errors.h"

namespace tablestore::server_testing {
namespace {

constexpr uint16_t kOpenMemory = 5020;
constexpr uint16_t kHandOutToken = 5021;
constexpr uint16_t kDatabaseName = 5022;
constexpr uint16_t kCloseDatabase = 5023;

// A handed-out object of a kind other than a database.
class TToken : public TSafeObject {};

class THandlesTest : public TServerTest {
 protected:
  void SetUp() override {
    TServerOptions options;
    // Opens the client's in-memory database and hands it out.
    options.Handlers[kOpenMemory] = [](TServerThread& Thread) {
      TDataSession& session = Thread.ServerSession()->DataSession();
      std::string directory;
      session.DoGetDatabasePath("Memory", directory);
      TDataDirectory* database = session.OpenDataDirectory("Memory", directory);
      Thread.BeginReply(0);
      Thread.Reply().WriteValue<int32_t>(Thread.HandOut(*database));
      Thread.EncodeFrame();
    };
    options.Handlers[kHandOutToken] = [this](TServerThread& Thread) {
      Thread.BeginReply(0);
      Thread.Reply().WriteValue<int32_t>(Thread.HandOut(handedOut_));
      Thread.EncodeFrame();
    };
    options.Handlers[kDatabaseName] = [](TServerThread& Thread) {
      TDataDirectory& database =
          Thread.HandleObject<TDataDirectory>(Thread.Request().ReadValue<int32_t>());
      Thread.BeginReply(0);
      Thread.Reply().WriteString(database.GetDatabaseName());
      Thread.EncodeFrame();
    };
    // Frees the database: its handle is not withdrawn, as when freeing a database frees its
    // cursors with it.
    options.Handlers[kCloseDatabase] = [](TServerThread& Thread) {
      TDataDirectory& database =
          Thread.HandleObject<TDataDirectory>(Thread.Request().ReadValue<int32_t>());
      Thread.ServerSession()->DataSession().CloseDataDirectory(&database, true);
      Thread.BeginReply(0);
      Thread.EncodeFrame();
    };
    StartServer(options);
  }

  static int32_t Handle(TRawClient& Client, uint16_t Code) {
    TReply reply = Client.Call(Code);
    EXPECT_EQ(reply.Status, 0);
    return reply.Status == 0 ? reply.Params.ReadValue<int32_t>() : 0;
  }
  static TReply Name(TRawClient& Client, int32_t Handle) {
    return Client.Call(kDatabaseName, [&](TFrameWriter& W) { W.WriteValue<int32_t>(Handle); });
  }

  TToken handedOut_;
  TToken neverHandedOut_;
};

TEST_F(THandlesTest, OnlyALiveObjectOfTheKindHandedOutToTheSessionIsReached) {
  auto client = LoggedInClient("Admin", "Vornith", "firstbox");
  auto other = LoggedInClient("Admin", "Vornith", "secondbox");
  const int32_t own = Handle(*client, kOpenMemory);
  const int32_t foreign = Handle(*other, kOpenMemory);
  const int32_t token = Handle(*client, kHandOutToken);

  TReply found = Name(*client, own);
  ASSERT_EQ(found.Status, 0);
  EXPECT_EQ(found.Params.ReadString(), "Memory");

  const struct {
    const char* Case;
    int32_t Handle;
  } refused[] = {
      {"another session's database", foreign},
      {"an object of another kind", token},
      {"a live object never handed out", static_cast<int32_t>(neverHandedOut_.Handle())},
      {"no handle", 0},
      {"a made-up handle", -12345},
  };
  for (const auto& c : refused) {
    TReply reply = Name(*client, c.Handle);
    EXPECT_EQ(reply.Status, STORE_REMOTEINVREQUEST) << c.Case;
    EXPECT_EQ(reply.Params.ReadString(), "") << c.Case << ": an empty context";
  }
  EXPECT_EQ(Name(*other, foreign).Status, 0) << "its own session still reaches it";
  EXPECT_EQ(Name(*client, own).Status, 0) << "the connection went on";
  EXPECT_EQ(Host.CountLog("Engine error [The request names an invalid handle]"), 0u)
      << "an invalid request is not logged";
}

TEST_F(THandlesTest, AFreedObjectsHandleIsInvalid) {
  auto client = LoggedInClient();
  const int32_t database = Handle(*client, kOpenMemory);
  ASSERT_EQ(
      client->Status(kCloseDatabase, [&](TFrameWriter& W) { W.WriteValue<int32_t>(database); }), 0);
  EXPECT_EQ(Name(*client, database).Status, STORE_REMOTEINVREQUEST);
  EXPECT_EQ(
      client->Status(kCloseDatabase, [&](TFrameWriter& W) { W.WriteValue<int32_t>(database); }),
      STORE_REMOTEINVREQUEST)
      << "freeing it twice is refused";
  const int32_t reopened = Handle(*client, kOpenMemory);
  EXPECT_NE(reopened, database);
  EXPECT_EQ(Name(*client, reopened).Status, 0);
}

}  // namespace
}  // namespace tablestore::server_testing
