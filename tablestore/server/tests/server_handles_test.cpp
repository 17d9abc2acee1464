// Handles of engine objects on the wire: a request reaches only a live object of the expected kind
// that was handed out to its own session; anything else is an invalid request and the connection
// goes on. And the in-memory database "Memory", which belongs to the login of a client process:
// another user claiming the same client identity reaches nothing of it, an identity a name match
// or a path would read specially is refused, and its tables go with the last session using it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/tests/session_test_support.h"
#include "tablestore/server/data_server.h"
#include "tablestore/server/server_configuration.h"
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
constexpr uint16_t kCreateSecret = 5024;

// A handed-out object of a kind other than a database.
class TToken : public TSafeObject {};

class THandlesTest : public TServerTest {
 protected:
  void SetUp() override {
    TServerOptions options;
    options.Prepare = [](TConfiguration& Configuration) {
      TConfigSettings settings = Configuration.GetConfig();
      settings.MaxConnections = 50;
      // A sweep removes every dead session at once.
      settings.MaxDeadSessions = 0;
      Configuration.SetConfig(settings);
      Configuration.AddUser("clerk", "pw", 20, false, "");
      Configuration.AddUser("other", "pw", 20, false, "");
    };
    // Makes the table Secret in the client's in-memory database, with one record.
    options.Handlers[kCreateSecret] = [](TServerThread& Thread) {
      TDataSession& session = Thread.ServerSession()->DataSession();
      std::string directory;
      session.DoGetDatabasePath("Memory", directory);
      TDataDirectory* database = session.OpenDataDirectory("Memory", directory);
      testing_support::CreateTestTable(*database, "Secret", testing_support::AccountsDefinition());
      auto* cursor = new TDataCursor(*database);
      cursor->SetTableName("Secret");
      cursor->OpenCursor();
      std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
      cursor->AppendRecord(record, {});
      delete cursor;
      session.CloseDataDirectory(database, true);
      Thread.BeginReply(0);
      Thread.EncodeFrame();
    };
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

  // The client's "Memory" database opened by the request a client sends.
  static int32_t OpenMemory(TRawClient& Client) {
    TReply reply =
        Client.Call(REQUEST_OPENDATADIR, [](TFrameWriter& W) { W.WriteString("Memory"); });
    EXPECT_EQ(reply.Status, 0);
    return reply.Status == 0 ? reply.Params.ReadValue<int32_t>() : 0;
  }
  // The tables the client's "Memory" lists.
  static std::vector<std::string> MemoryTables(TRawClient& Client) {
    const int32_t database = OpenMemory(Client);
    TReply reply = Client.Call(REQUEST_GETTABLENAMES,
                               [&](TFrameWriter& W) { W.WriteValue<int32_t>(database); });
    std::vector<std::string> names;
    if (reply.Status != 0) {
      ADD_FAILURE() << "listing the tables answered " << reply.Status;
      return names;
    }
    const int32_t count = reply.Params.ReadValue<int32_t>();
    for (int32_t i = 0; i < count; ++i) names.push_back(reply.Params.ReadString());
    return names;
  }
  // The status of opening a cursor on the table Secret of the client's "Memory".
  static uint16_t OpenSecret(TRawClient& Client) {
    const int32_t database = OpenMemory(Client);
    TReply created = Client.Call(REQUEST_CREATECURSOR,
                                 [&](TFrameWriter& W) { W.WriteValue<int32_t>(database); });
    if (created.Status != 0) return created.Status;
    const int32_t cursor = created.Params.ReadValue<int32_t>();
    return Client.Status(REQUEST_OPENCURSOR, [&](TFrameWriter& W) {
      W.WriteValue<int32_t>(cursor);
      W.WriteString("Secret");
      W.WriteValue<uint8_t>(0);
      W.WriteValue<uint8_t>(0);
    });
  }
  // The engine's in-memory files that belong to a table Secret.
  static std::vector<std::string> SecretFiles() {
    std::vector<std::string> found;
    for (const std::string& name : DataEngine()->RegisteredFileNames(true)) {
      if (name.find("Secret") != std::string::npos) found.push_back(name);
    }
    return found;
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

TEST_F(THandlesTest, AnotherUserClaimingTheSameIdentityReachesNothingOfTheFirstUsersMemory) {
  auto owner = LoggedInClient("clerk", "pw", "boxA123");
  ASSERT_EQ(owner->Status(kCreateSecret), 0);
  ASSERT_EQ(MemoryTables(*owner), std::vector<std::string>{"Secret"});

  auto intruder = LoggedInClient("other", "pw", "boxA123");
  EXPECT_EQ(MemoryTables(*intruder), std::vector<std::string>{});
  EXPECT_EQ(OpenSecret(*intruder), STORE_OSENOENT);
  // Nor does the owner's name in another case, nor the same user under another identity.
  auto shouting = LoggedInClient("other", "pw", "BOXA123");
  EXPECT_EQ(OpenSecret(*shouting), STORE_OSENOENT);
  auto elsewhere = LoggedInClient("clerk", "pw", "boxB456");
  EXPECT_EQ(OpenSecret(*elsewhere), STORE_OSENOENT);

  // Another session of the same client process and user shares the tables.
  auto sibling = LoggedInClient("CLERK", "pw", "boxa123");
  EXPECT_EQ(MemoryTables(*sibling), std::vector<std::string>{"Secret"});
  EXPECT_EQ(OpenSecret(*sibling), 0);
}

TEST_F(THandlesTest, AnIdentityANameMatchOrAPathReadsSpeciallyIsRefused) {
  const struct {
    const char* Identity;
    uint16_t Status;
  } cases[] = {
      {"*", STORE_UNCOMPRESS},        {"box*", STORE_UNCOMPRESS},
      {"box?1", STORE_UNCOMPRESS},    {"box\\A123", STORE_UNCOMPRESS},
      {"box/A123", STORE_UNCOMPRESS}, {"c:box", STORE_UNCOMPRESS},
      {" boxA123", STORE_UNCOMPRESS}, {"boxA123 ", STORE_UNCOMPRESS},
      {"box\tA", STORE_UNCOMPRESS},   {"boxA123", 0},
      {"my-box.example_7 4711", 0},
  };
  std::vector<std::unique_ptr<TRawClient>> clients;
  for (const auto& c : cases) {
    auto& client = clients.emplace_back(std::make_unique<TRawClient>(MainPort()));
    EXPECT_EQ(client->Connect(40900, false, c.Identity), c.Status) << "'" << c.Identity << "'";
    if (c.Status != 0) {
      EXPECT_TRUE(client->WaitClosed()) << "'" << c.Identity << "'";
    }
  }
  EXPECT_EQ(Server().GetSessionCount(), 2) << "the refused connections made no session";
}

TEST_F(THandlesTest, TheMemoryTablesGoWithTheLastSessionThatUsesThem) {
  const struct {
    const char* Case;
    const char* Identity;
    // Ends the session of the client.
    std::function<void(TRawClient&)> End;
  } cases[] = {
      {"logout", "boxLogout1",
       [](TRawClient& Client) {
         ASSERT_TRUE(Client.Send(REQUEST_LOGOUT));
         EXPECT_TRUE(Client.WaitClosed());
       }},
      {"a dead session swept", "boxDead2",
       [this](TRawClient& Client) {
         const int32_t connected = Server().GetConnectedSessionCount();
         Client.Close();
         ASSERT_TRUE(
             Host.WaitFor([&] { return Server().GetConnectedSessionCount() == connected - 1; }));
         Server().RemoveDeadSessions();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    // The clients of the case before are gone; so are their sessions once swept.
    ASSERT_TRUE(Host.WaitFor([&] {
      Server().RemoveDeadSessions();
      return Server().GetSessionCount() == 0;
    }));
    auto first = LoggedInClient("clerk", "pw", c.Identity);
    ASSERT_EQ(first->Status(kCreateSecret), 0);
    auto second = LoggedInClient("clerk", "pw", c.Identity);
    ASSERT_EQ(MemoryTables(*second), std::vector<std::string>{"Secret"});
    // A client of another user keeps a session throughout.
    auto bystander = LoggedInClient("other", "pw", "boxBystander");

    c.End(*first);
    EXPECT_TRUE(Host.WaitFor([&] { return Server().GetSessionCount() == 2; }));
    EXPECT_EQ(MemoryTables(*second), std::vector<std::string>{"Secret"})
        << "a session still uses them";
    EXPECT_FALSE(SecretFiles().empty());

    c.End(*second);
    EXPECT_TRUE(Host.WaitFor([&] { return Server().GetSessionCount() == 1; }));
    EXPECT_EQ(SecretFiles(), std::vector<std::string>{});
    auto again = LoggedInClient("clerk", "pw", c.Identity);
    EXPECT_EQ(MemoryTables(*again), std::vector<std::string>{}) << "a new session starts empty";
  }
}

}  // namespace
}  // namespace tablestore::server_testing
