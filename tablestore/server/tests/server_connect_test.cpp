// Connecting, reconnecting and logging in on the main port, and the checks before every request.
#include <gtest/gtest.h>

#include "tablestore/server/server_session.h"
#include "tablestore/server/server_thread.h"
#include "tablestore/server/tests/server_test_support.h"
#include "tablestore/storage/engine_errors.h"

namespace tablestore::server_testing {
namespace {

using TConnectTest = TServerTest;

// One raw connection is followed from CONNECTPARAMS to the closed socket, and after each stage the
// test compares what the client was told with what the session list, the configuration and the
// host have recorded. The event list is compared as a whole, so one event too many fails it as
// well.
TEST_F(TConnectTest, AClientConnectsLogsInAndTheHostHearsOfIt) {
  TRawClient client(MainPort());
  // The request is written field by field instead of through client.Connect(), which pins its
  // layout on the wire: a 64-bit version, a byte, a string and a 32-bit number.
  TReply reply = client.Call(REQUEST_CONNECTPARAMS, [](TFrameWriter& W) {
    W.WriteValue<int64_t>(40900);
    W.WriteValue<uint8_t>(0);
    W.WriteString("testhost4711");
    W.WriteValue<int32_t>(7);
  });
  ASSERT_TRUE(reply.Received);
  EXPECT_EQ(reply.Status, 0);
  const int32_t handle = reply.Params.ReadValue<int32_t>();
  EXPECT_GT(handle, 0);
  EXPECT_EQ(reply.Params.ReadValue<int64_t>(), 40900) << "the server's version";
  EXPECT_TRUE(reply.Params.AtEnd());
  EXPECT_EQ(client.Login(), 0);

  ASSERT_EQ(Server().GetSessionCount(), 1);
  TSessionInfo info;
  // Sessions are numbered from 1 here: with a single session in the list, 1 reaches it.
  ASSERT_TRUE(Server().GetSessionInfo(1, info));
  EXPECT_EQ(info.Handle, handle);
  EXPECT_EQ(info.UserName, "Admin");
  EXPECT_EQ(info.ConnectAddress, "127.0.0.1");
  EXPECT_EQ(Configuration().UserConnections("Admin"), 1);
  {
    // The guard covers the use of the pointer that FindSession returns. The inner block ends it
    // before the client closes and the waits begin.
    std::lock_guard<std::recursive_mutex> guard(Server().SessionLock());
    EXPECT_EQ(Server().FindSession(handle)->DataSession().SessionName(),
              "Admin_" + std::to_string(handle));
  }
  EXPECT_EQ(Host.Events(), (std::vector<std::string>{"start", "connect 127.0.0.1", "login Admin"}));
  EXPECT_EQ(Host.CountLog("Connection accepted"), 1u);
  EXPECT_EQ(Host.CountLog("Login"), 1u);

  client.Close();
  // The server notices the closed socket in its own time, so the event and the release of the
  // user's connection are each waited for. Neither wait relies on which of the two comes first.
  ASSERT_TRUE(Host.WaitFor([&] { return Host.CountEvents("disconnect 127.0.0.1") == 1; }));
  EXPECT_TRUE(Host.WaitFor([&] { return Configuration().UserConnections("Admin") == 0; }));
  EXPECT_EQ(Server().GetSessionCount(), 1) << "a logged-in session stays as a dead session";
  EXPECT_EQ(Server().GetConnectedSessionCount(), 0);
}

TEST_F(TConnectTest, RequestsBeforeConnectingOrLoggingInAreInvalid) {
  const uint16_t codes[] = {REQUEST_LOGIN,       REQUEST_LOGOUT,         REQUEST_SESSIONPARAMS,
                            REQUEST_OPENDATADIR, kChangePasswordRequest, 5000};
  // One connection serves the whole loop: each refusal must leave it open, or the next code would
  // get no answer.
  TRawClient unconnected(MainPort());
  for (uint16_t code : codes) {
    EXPECT_EQ(unconnected.Status(code), STORE_REMOTEINVREQUEST) << "before CONNECTPARAMS " << code;
  }
  TRawClient connected(MainPort());
  ASSERT_EQ(connected.Connect(), 0);
  for (uint16_t code : codes) {
    // LOGIN is the one code of the list that is valid in this state, so it is left for the check
    // after the loop.
    if (code == REQUEST_LOGIN) continue;
    EXPECT_EQ(connected.Status(code), STORE_REMOTEINVREQUEST) << "before LOGIN " << code;
  }
  ASSERT_EQ(connected.Login(), 0);
  EXPECT_EQ(connected.Status(5000), STORE_REMOTEINVREQUEST) << "a code without a handler";
  // A handled request without its parameters is a broken frame.
  EXPECT_EQ(connected.Status(REQUEST_OPENDATADIR), STORE_UNCOMPRESS);
}

TEST_F(TConnectTest, APingIsNeverAnswered) {
  TRawClient client(MainPort());
  ASSERT_TRUE(client.Send(kPingRequest));
  EXPECT_TRUE(client.Silent(100));
  // Nor does it end the first frame's plain state: an enciphered connection still starts plain.
  ASSERT_EQ(client.Connect(40900, true), 0);
  ASSERT_TRUE(client.Send(kPingRequest));
  EXPECT_EQ(client.Login(), 0) << "the next answer is the login's";
}

TEST_F(TConnectTest, OnlyClientsOfVersionFourAreAccepted) {
  // Both edges of the accepted range are tried from both sides: 40000 and 49999 pass, 39999 and
  // 50000 do not. -40000 shows that the sign counts and not just the leading digit.
  const struct {
    int64_t Version;
    uint16_t Status;
  } cases[] = {{39999, STORE_REMOTEVERSION},
               {40000, 0},
               {49999, 0},
               {50000, STORE_REMOTEVERSION},
               {-40000, STORE_REMOTEVERSION}};
  for (const auto& c : cases) {
    // Each case needs a client of its own, because a refused connection is closed and cannot try
    // again.
    TRawClient client(MainPort());
    EXPECT_EQ(client.Connect(c.Version), c.Status) << c.Version;
    if (c.Status != 0) {
      EXPECT_TRUE(client.WaitClosed()) << "a refused connection is closed";
    }
  }
  // Three of the five versions are refused: 39999, 50000 and -40000.
  EXPECT_EQ(Host.CountLog("Connection rejected, incorrect client version"), 3u);
}

TEST_F(TConnectTest, ASecondConnectParamsIsInvalidAndKeepsTheSession) {
  TRawClient client(MainPort());
  ASSERT_EQ(client.Connect(), 0);
  const int32_t handle = client.Handle();
  EXPECT_EQ(client.Connect(), STORE_REMOTEINVREQUEST);
  // Reconnecting to its own, still living session is refused too: a connection takes a session
  // once, by either request.
  EXPECT_EQ(client.Reconnect(handle), STORE_REMOTEINVREQUEST);
  EXPECT_EQ(client.Login(), 0) << "the connection stays with its session";
  EXPECT_EQ(Server().GetSessionCount(), 1);
  EXPECT_EQ(Server().GetConnectedSessionCount(), 1);
  EXPECT_EQ(Configuration().UserConnections("Admin"), 1);
}

TEST_F(TConnectTest, LoginsAreCheckedAgainstTheConfiguration) {
  // The 1 is the number of connections the user may hold at a time. The first client uses it up,
  // so the second one is refused with the right password.
  Configuration().AddUser("clerk", "Secret", 1, false, "");
  TRawClient first(MainPort());
  ASSERT_EQ(first.Connect(), 0);
  EXPECT_EQ(first.Login("clerk", "secret"), STORE_REMOTEINVLOGIN) << "passwords keep their case";
  EXPECT_EQ(first.Login("nobody", "Secret"), STORE_REMOTEINVLOGIN);
  EXPECT_EQ(first.Login("CLERK", "Secret"), 0) << "user names ignore case";
  TRawClient second(MainPort());
  ASSERT_EQ(second.Connect(), 0);
  EXPECT_EQ(second.Login("clerk", "Secret"), STORE_REMOTEMAXCONNECT) << "one connection only";
  EXPECT_EQ(second.Login("Admin", "Vornith"), 0) << "a refused login keeps the connection";
  EXPECT_EQ(Configuration().UserConnections("clerk"), 1);

  // The settings are read, changed and written back as a whole, so only DenyLogins differs
  // afterwards. The refusal of the third client shows that the change reaches a running server,
  // and that it applies to Admin as well.
  TConfigSettings settings = Configuration().GetConfig();
  settings.DenyLogins = true;
  Configuration().SetConfig(settings);
  TRawClient third(MainPort());
  ASSERT_EQ(third.Connect(), 0);
  EXPECT_EQ(third.Login(), STORE_REMOTENOLOGIN);
  EXPECT_EQ(Host.CountLog("Login denied"), 1u);
  // Both come from the first client: the password in the wrong case and the unknown user. The
  // login over the limit and the denied one are logged under texts of their own.
  EXPECT_EQ(Host.CountLog("Invalid login"), 2u);
  EXPECT_EQ(Host.CountLog("Connection rejected, max user connections reached"), 1u);
}

TEST_F(TConnectTest, ASecondLoginGivesTheFirstUsersConnectionBack) {
  // A limit of 5 leaves room for a second count, so a login counted twice would show up as 2 below
  // instead of being refused.
  Configuration().AddUser("clerk", "Secret", 5, false, "");
  TRawClient client(MainPort());
  ASSERT_EQ(client.Connect(), 0);
  ASSERT_EQ(client.Login("clerk", "Secret"), 0);
  ASSERT_EQ(client.Login("clerk", "Secret"), 0);
  EXPECT_EQ(Configuration().UserConnections("clerk"), 1) << "the same user is counted once";
  ASSERT_EQ(client.Login("Admin", "Vornith"), 0);
  EXPECT_EQ(Configuration().UserConnections("clerk"), 0);
  EXPECT_EQ(Configuration().UserConnections("Admin"), 1);
  client.Close();
  EXPECT_TRUE(Host.WaitFor([&] { return Configuration().UserConnections("Admin") == 0; }));
}

TEST_F(TConnectTest, BadLoginBlocksAreRefusedAndTheConnectionStays) {
  TRawClient client(MainPort());
  ASSERT_EQ(client.Connect(), 0);
  // The block holds the right name and password, so the first three cases can fail only by the
  // length sent along with it.
  const std::vector<uint8_t> good = client.LoginBlock("Admin", "Vornith");
  // Length is what the request claims and Block is what it carries; the two are written separately
  // so that they can disagree.
  const struct {
    const char* Name;
    int32_t Length;
    std::vector<uint8_t> Block;
  } cases[] = {
      {"length past the block", int32_t(good.size()) + 8, good},
      {"negative length", -8, good},
      {"texts past the length", 8, good},
      {"empty block", 0, {}},
      {"block over the limit", 2048, std::vector<uint8_t>(2048, 1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client.Status(REQUEST_LOGIN,
                            [&](TFrameWriter& W) {
                              W.WriteValue<int32_t>(c.Length);
                              W.WriteParam(c.Block.data(), int32_t(c.Block.size()));
                            }),
              STORE_UNCOMPRESS)
        << c.Name;
  }
  EXPECT_EQ(client.Login(), 0);
}

TEST_F(TConnectTest, ALoginBlockIsDecipheredAlsoOnAPlainConnection) {
  TRawClient client(MainPort());
  ASSERT_EQ(client.Connect(40900, false), 0);
  // Each text follows its length byte: 1 + 5 for the name and 1 + 7 for the password make 14
  // bytes, and two zeros fill the block up to 16.
  std::vector<uint8_t> plainBlock = {5,   'A', 'd', 'm', 'i', 'n', 7, 'V',
                                     'o', 'r', 'n', 'i', 't', 'h', 0, 0};
  const uint16_t status = client.Status(REQUEST_LOGIN, [&](TFrameWriter& W) {
    W.WriteValue<int32_t>(16);
    W.WriteParam(plainBlock.data(), 16);
  });
  // Deciphering plain bytes yields arbitrary ones. If the length bytes among them happen to fit
  // the block, the result is an unknown login, otherwise a broken block, so both answers are
  // right.
  EXPECT_TRUE(status == STORE_REMOTEINVLOGIN || status == STORE_UNCOMPRESS)
      << "an unenciphered block does not read as the user: " << status;
  EXPECT_EQ(client.Login(), 0) << "the enciphered block logs in on the plain connection";
}

TEST_F(TConnectTest, ChangingTheOwnPasswordNeedsTheOwnName) {
  Configuration().AddUser("clerk", "Secret", 5, false, "");
  auto client = LoggedInClient("clerk", "Secret");
  const auto change = [&](const std::string& User, const std::string& Password) {
    return client->Status(kChangePasswordRequest, [&](TFrameWriter& W) {
      W.WriteString(User);
      W.WriteString(Password);
    });
  };
  EXPECT_EQ(change("Admin", "x"), STORE_REMOTENOUSER);
  // The refused request must also have left the other user's password as it was.
  EXPECT_TRUE(Configuration().CheckPassword("Admin", "Vornith"));
  EXPECT_EQ(change("CLERK", "Better"), 0);
  EXPECT_TRUE(Configuration().CheckPassword("clerk", "Better"));
}

TEST_F(TConnectTest, ClientsDroppedMidFrameMidReplyOrDuringAQuestionLeaveOthersServed) {
  constexpr uint16_t kLargeReply = 5401;
  constexpr uint16_t kAskPassword = 5402;
  // The options have to be complete before RestartServer, which starts the server that uses the
  // changed configuration and the two extra handlers.
  TServerOptions options;
  options.Prepare = [](TConfiguration& Configuration) {
    TConfigSettings settings = Configuration.GetConfig();
    // The sweep removes every dead session.
    settings.MaxDeadSessions = 0;
    Configuration.SetConfig(settings);
  };
  // More than the socket buffers hold: the client is gone before the reply has left.
  options.Handlers[kLargeReply] = [](TServerThread& Thread) {
    const std::vector<uint8_t> bytes(8 * 1024 * 1024, 0x5A);
    Thread.BeginReply(0);
    Thread.Reply().WriteParam(bytes.data(), int32_t(bytes.size()));
    Thread.EncodeFrame();
  };
  options.Handlers[kAskPassword] = [](TServerThread& Thread) {
    const bool retry = Thread.SendPasswordCallback();
    Thread.BeginReply(0);
    Thread.Reply().WriteValue<uint8_t>(retry ? 1 : 0);
    Thread.EncodeFrame();
  };
  RestartServer(options);
  auto other = LoggedInClient("Admin", "Vornith", "otherhost");
  // The request sets Admin's password to the one it already has. It takes a full round through the
  // server and changes nothing that the logins of the next cases depend on.
  const auto othersGoOn = [&] {
    return other->Status(kChangePasswordRequest, [](TFrameWriter& W) {
      W.WriteString("Admin");
      W.WriteString("Vornith");
    });
  };
  struct TCase {
    const char* Name;
    std::function<void(TRawClient&)> Drop;
  };
  const TCase cases[] = {
      {"mid-frame",
       [](TRawClient& Client) {
         // With only half of the frame sent, the server is still waiting for the rest when the
         // client goes.
         const std::vector<uint8_t> frame = Client.Frame(kChangePasswordRequest, [](TFrameWriter& W) {
           W.WriteString(std::string(5000, 'x'));
           W.WriteString("y");
         });
         ASSERT_TRUE(Client.SendRaw(frame.data(), frame.size() / 2));
       }},
      {"mid-reply",
       [](TRawClient& Client) {
         ASSERT_TRUE(Client.Send(kLargeReply));
         // The reply has begun to arrive.
         EXPECT_FALSE(Client.Silent(kWaitMs));
       }},
      {"during a question",
       [](TRawClient& Client) {
         ASSERT_TRUE(Client.Send(kAskPassword));
         EXPECT_EQ(Client.Receive().Status, STORE_REMOTECALLBACK);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto client = LoggedInClient("Admin", "Vornith", std::string("dropping ") + c.Name);
    // The handle is kept because the client object is gone by the time the session is looked up.
    const int32_t handle = client->Handle();
    c.Drop(*client);
    client.reset();
    // The one connection left is the other client's. The wait is needed because the server finds
    // out about the drop by itself, after reset() has returned.
    ASSERT_TRUE(Host.WaitFor([&] { return Server().GetConnectedSessionCount() == 1; }));
    EXPECT_EQ(othersGoOn(), 0);
    // The dropped session stays, dead, until the sweep removes it.
    EXPECT_EQ(Server().GetSessionCount(), 2);
    Server().RemoveDeadSessions();
    EXPECT_EQ(Server().GetSessionCount(), 1);
    // The guard is taken after the sweep and held for both lookups; it ends with the pass, before
    // the next client logs in.
    std::lock_guard<std::recursive_mutex> guard(Server().SessionLock());
    EXPECT_EQ(Server().FindSession(handle), nullptr);
    EXPECT_NE(Server().FindSession(other->Handle()), nullptr);
  }
  EXPECT_EQ(othersGoOn(), 0);
}

}  // namespace
}  // namespace tablestore::server_testing
