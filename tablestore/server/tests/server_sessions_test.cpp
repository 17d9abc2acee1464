// Sessions of the main port: connection limits, connections that do not log in, blocked
// addresses, encryption demanded, reconnection, logout, the host's session events and the
// dead-session sweep.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/rtl/clock.h"
#include "tablestore/server/server_session.h"
#include "tablestore/server/server_thread.h"
#include "tablestore/server/tests/server_test_support.h"
#include "tablestore/storage/engine_errors.h"

namespace tablestore::server_testing {
namespace {

using TSessionsTest = TServerTest;

TServerOptions WithSettings(const std::function<void(TConfigSettings&)>& Change) {
  TServerOptions options;
  options.Prepare = [Change](TConfiguration& Configuration) {
    TConfigSettings settings = Configuration.GetConfig();
    Change(settings);
    Configuration.SetConfig(settings);
  };
  return options;
}

TEST_F(TSessionsTest, MaxConnectionsCountsLoggedInSessionsOnly) {
  std::vector<std::unique_ptr<TRawClient>> clients;
  for (int i = 0; i < 5; ++i) clients.push_back(LoggedInClient());
  TRawClient sixth(MainPort());
  EXPECT_EQ(sixth.Connect(), STORE_REMOTEMAXCONNECT);
  EXPECT_TRUE(sixth.WaitClosed());
  EXPECT_EQ(Host.CountLog("Connection rejected, max connections reached"), 1u);

  // A logged-in session whose connection ends stays, dead, and no longer counts.
  clients[0]->Close();
  ASSERT_TRUE(Host.WaitFor([&] { return Server().GetConnectedSessionCount() == 4; }));
  EXPECT_EQ(Server().GetSessionCount(), 5);
  // Sessions that have not logged in do not count: the limit is checked again at each LOGIN, and
  // the one past it is refused on a connection that stays.
  TRawClient seventh(MainPort());
  TRawClient eighth(MainPort());
  ASSERT_EQ(seventh.Connect(), 0);
  ASSERT_EQ(eighth.Connect(), 0);
  EXPECT_EQ(seventh.Login(), 0);
  EXPECT_EQ(eighth.Login(), STORE_REMOTEMAXCONNECT);
  EXPECT_EQ(Host.CountLog("Connection rejected, max connections reached"), 2u);
  EXPECT_EQ(Configuration().UserConnections("Admin"), 5) << "the refused login counts nothing";
  clients[1]->Close();
  ASSERT_TRUE(Host.WaitFor([&] { return Server().GetLoggedInSessionCount() == 4; }));
  EXPECT_EQ(eighth.Login(), 0) << "tried again once a session has gone";
  EXPECT_EQ(Server().GetLoggedInSessionCount(), 5);
  TRawClient ninth(MainPort());
  EXPECT_EQ(ninth.Connect(), STORE_REMOTEMAXCONNECT);
  // A session that never logged in is freed with its connection.
  clients[2]->Close();
  ASSERT_TRUE(Host.WaitFor([&] { return Server().GetLoggedInSessionCount() == 4; }));
  const int32_t sessions = Server().GetSessionCount();
  TRawClient anonymous(MainPort());
  ASSERT_EQ(anonymous.Connect(), 0);
  EXPECT_EQ(Server().GetSessionCount(), sessions + 1);
  anonymous.Close();
  EXPECT_TRUE(Host.WaitFor([&] { return Server().GetSessionCount() == sessions; }));
}

// Anyone who reaches the port can connect without credentials: five such connections, kept open
// with pings, keep no user out.
TEST_F(TSessionsTest, ConnectionsThatDoNotLogInKeepNoUserOut) {
  std::vector<std::unique_ptr<TRawClient>> idle;
  for (int i = 0; i < 5; ++i) {
    idle.push_back(std::make_unique<TRawClient>(MainPort()));
    ASSERT_EQ(idle.back()->Connect(), 0) << i;
    ASSERT_TRUE(idle.back()->Send(kPingRequest));
  }
  TRawClient user(MainPort());
  EXPECT_EQ(user.Connect(), 0);
  EXPECT_EQ(user.Login(), 0);
  EXPECT_EQ(Server().GetLoggedInSessionCount(), 1);
  EXPECT_EQ(Server().GetConnectedSessionCount(), 6);
}

TEST_F(TSessionsTest, AListenerOnEveryAddressSeesPlainIPv4Clients) {
  TServerOptions options;
  options.MainAddress = "";
  RestartServer(options);
  EXPECT_GT(MainPort(), 0) << "a free port, taken and reported";
  EXPECT_EQ(
      Host.CountLog("Starting server on all addresses and port " + std::to_string(MainPort())), 1u);
  auto client = LoggedInClient();
  TSessionInfo info;
  ASSERT_TRUE(Server().GetSessionInfo(1, info));
  EXPECT_EQ(info.ConnectAddress, "127.0.0.1");
}

TEST_F(TSessionsTest, ABlockedAddressIsRefused) {
  RestartServer(WithSettings([](TConfigSettings& S) { S.BlockedAddresses = {"127.0.*"}; }));
  TRawClient client(MainPort());
  EXPECT_EQ(client.Connect(), STORE_REMOTEADDRESSBLOCK);
  EXPECT_TRUE(client.WaitClosed());
  TRawClient again(MainPort());
  EXPECT_EQ(again.Reconnect(1234), STORE_REMOTEADDRESSBLOCK);
  EXPECT_EQ(Host.CountLog("Connection rejected, address is blocked"), 1u);
  EXPECT_EQ(Host.CountLog("Re-connection rejected, address is blocked"), 1u);
  EXPECT_EQ(Server().GetSessionCount(), 0);
}

TEST_F(TSessionsTest, AServerThatDemandsEncryptionRefusesPlainClients) {
  TServerOptions options;
  options.EncryptedOnly = true;
  RestartServer(options);
  TRawClient plain(MainPort());
  EXPECT_EQ(plain.Connect(40900, false), STORE_REMOTEENCRYPTREQ);
  EXPECT_TRUE(plain.WaitClosed());
  TRawClient reconnecting(MainPort());
  EXPECT_EQ(reconnecting.Reconnect(1, false), STORE_REMOTEENCRYPTREQ);
  TRawClient enciphered(MainPort());
  EXPECT_EQ(enciphered.Connect(40900, true), 0);
  EXPECT_EQ(enciphered.Login(), 0);
  EXPECT_EQ(Host.CountLog("Connection rejected, encrypted connection required"), 1u);
  EXPECT_EQ(Host.CountLog("Re-connection rejected, encrypted connection required"), 1u);
}

TEST_F(TSessionsTest, AReconnectionNeedsTheSameClientIdentityAndThread) {
  auto first = LoggedInClient("Admin", "Vornith", "host-a42");
  const int32_t handle = first->Handle();
  first->Close();
  ASSERT_TRUE(Host.WaitFor([&] { return Server().GetConnectedSessionCount() == 0; }));
  const struct {
    const char* Name;
    int32_t Handle;
    std::string Identity;
    int32_t Thread;
  } refused[] = {{"another identity", handle, "host-b42", 7},
                 {"another thread", handle, "host-a42", 8},
                 {"unknown handle", handle ^ 0x55, "host-a42", 7}};
  for (const auto& c : refused) {
    TRawClient client(MainPort());
    EXPECT_EQ(client.Reconnect(c.Handle, false, c.Identity, c.Thread), STORE_REMOTECONNECT)
        << c.Name;
    EXPECT_TRUE(client.WaitClosed()) << c.Name;
  }
  EXPECT_EQ(Host.CountLog("Re-connection rejected, session not found"), 3u);
  TRawClient again(MainPort());
  EXPECT_EQ(again.Reconnect(handle, false, "HOST-A42", 7), 0) << "identities ignore case";
  EXPECT_EQ(Host.CountEvents("reconnect 127.0.0.1"), 1u);
  EXPECT_EQ(Configuration().UserConnections("Admin"), 1);
  EXPECT_EQ(Server().GetConnectedSessionCount(), 1);
  EXPECT_EQ(again.Status(kChangePasswordRequest,
                         [](TFrameWriter& W) {
                           W.WriteString("Admin");
                           W.WriteString("Vornith");
                         }),
            0)
      << "the session goes on logged in";
}

TEST_F(TSessionsTest, AReconnectionTakesASessionOverFromItsOpenConnection) {
  auto first = LoggedInClient();
  TRawClient second(MainPort());
  EXPECT_EQ(second.Reconnect(first->Handle()), 0);
  EXPECT_TRUE(first->WaitClosed()) << "the old connection is shut down";
  EXPECT_EQ(Server().GetSessionCount(), 1);
  EXPECT_EQ(Configuration().UserConnections("Admin"), 1) << "counted once";
  second.Close();
  EXPECT_TRUE(Host.WaitFor([&] { return Configuration().UserConnections("Admin") == 0; }));
}

TEST_F(TSessionsTest, ARefusedReconnectionGivesBackNoConnectionItDidNotTake) {
  Configuration().AddUser("clerk", "pw", 1, false, "");
  auto first = LoggedInClient("clerk", "pw");
  const int32_t handle = first->Handle();
  first->Close();
  ASSERT_TRUE(Host.WaitFor([&] { return Configuration().UserConnections("clerk") == 0; }));
  auto other = LoggedInClient("clerk", "pw", "otherhost");
  EXPECT_EQ(Configuration().UserConnections("clerk"), 1);
  TRawClient again(MainPort());
  EXPECT_EQ(again.Reconnect(handle), STORE_REMOTEMAXCONNECT);
  EXPECT_TRUE(again.WaitClosed());
  ASSERT_TRUE(Host.WaitFor([&] { return Server().GetConnectedSessionCount() == 1; }));
  EXPECT_EQ(Configuration().UserConnections("clerk"), 1) << "the other connection still counts";
  EXPECT_EQ(Server().GetSessionCount(), 2) << "the refused session stays dead";
}

TEST_F(TSessionsTest, LogoutEndsTheSessionWithoutAReply) {
  auto client = LoggedInClient();
  ASSERT_TRUE(client->Send(REQUEST_LOGOUT));
  EXPECT_TRUE(client->WaitClosed());
  ASSERT_TRUE(Host.WaitFor([&] { return Server().GetSessionCount() == 0; }));
  EXPECT_EQ(Configuration().UserConnections("Admin"), 0);
  EXPECT_EQ(Host.CountLog("Logout"), 1u);
  EXPECT_EQ(Host.CountEvents("logout"), 1u);
  EXPECT_EQ(Host.CountEvents("disconnect 127.0.0.1"), 0u);
}

TEST_F(TSessionsTest, TheHostHearsEachSessionEventOnce) {
  TRawClient anonymous(MainPort());
  ASSERT_EQ(anonymous.Connect(), 0);
  anonymous.Close();
  ASSERT_TRUE(Host.WaitFor([&] { return Server().GetSessionCount() == 0; }));
  auto client = LoggedInClient();
  client->Close();
  ASSERT_TRUE(Host.WaitFor([&] { return Host.CountEvents("disconnect 127.0.0.1") == 1; }));
  EXPECT_EQ(Host.Events(),
            (std::vector<std::string>{"start", "connect 127.0.0.1", "logout", "connect 127.0.0.1",
                                      "login Admin", "disconnect 127.0.0.1"}));
}

TEST_F(TSessionsTest, EveryConnectionIsServedWhateverTheThreadCache) {
  std::vector<std::unique_ptr<TRawClient>> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(std::make_unique<TRawClient>(MainPort()));
    ASSERT_TRUE(clients.back()->Send(kPingRequest));
  }
  for (auto& client : clients) EXPECT_EQ(client->Connect(), 0);
  for (auto& client : clients) client->Close();
  ASSERT_TRUE(Host.WaitFor([&] { return Server().GetSessionCount() == 0; }));
  // Threads kept in the cache serve the next connections.
  for (int i = 0; i < 3; ++i) {
    TRawClient client(MainPort());
    EXPECT_EQ(client.Connect(), 0);
  }
}

TEST_F(TSessionsTest, StoppingTheMainListenerEndsItsConnections) {
  auto client = LoggedInClient();
  Server().StopMainServer();
  EXPECT_TRUE(client->WaitClosed());
  EXPECT_EQ(Server().GetSessionCount(), 1) << "the logged-in session stays";
  EXPECT_EQ(Server().GetConnectedSessionCount(), 0);
  EXPECT_EQ(Server().GetUptime(), -1);
  Server().StartMainServer();
  TRawClient again(MainPort());
  EXPECT_EQ(again.Reconnect(client->Handle()), 0);
  EXPECT_EQ(Host.CountEvents("stop"), 1u);
  EXPECT_EQ(Host.CountEvents("start"), 2u);
}

// Makes Count dead sessions, one after the other; their handles in list order.
std::vector<int32_t> MakeDeadSessions(TDataServer& Server, THostRecorder& Host, int32_t MainPort,
                                      int Count) {
  std::vector<int32_t> handles;
  for (int i = 0; i < Count; ++i) {
    TRawClient client(MainPort);
    EXPECT_EQ(client.Connect(40900, false, "sweep" + std::to_string(i)), 0);
    EXPECT_EQ(client.Login(), 0);
    handles.push_back(client.Handle());
    client.Close();
    EXPECT_TRUE(Host.WaitFor([&] { return Server.GetConnectedSessionCount() == 0; }));
  }
  return handles;
}

TEST_F(TSessionsTest, TheSweepKeepsTheFirstDeadSessionsAndRemovesTheRest) {
  RestartServer(WithSettings([](TConfigSettings& S) { S.MaxConnections = 200; }));
  const std::vector<int32_t> handles = MakeDeadSessions(Server(), Host, MainPort(), 70);
  auto live = LoggedInClient("Admin", "Vornith", "alive");
  ASSERT_EQ(Server().GetSessionCount(), 71);
  Host.Clear();
  Server().RemoveDeadSessions();
  EXPECT_EQ(Server().GetSessionCount(), 65);
  std::lock_guard<std::recursive_mutex> guard(Server().SessionLock());
  for (size_t i = 0; i < handles.size(); ++i) {
    EXPECT_EQ(Server().FindSession(handles[i]) != nullptr, i < 64) << i;
  }
  EXPECT_NE(Server().FindSession(live->Handle()), nullptr);
  EXPECT_EQ(Host.CountLog("Dead session removed"), 6u);
  EXPECT_EQ(Host.CountEvents("logout"), 6u) << "the host hears a logout, not a disconnection";
  for (const TLogEntry& entry : Host.Log()) {
    EXPECT_EQ(entry.Category, kLogWarning);
    EXPECT_EQ(entry.Kind, kLogDeadSessionRemoved);
    EXPECT_EQ(entry.UserName, "Admin");
    EXPECT_EQ(entry.ClientAddress, "127.0.0.1");
  }
}

TEST_F(TSessionsTest, DeadSessionsExpireAfterTheirLastActivity) {
  SetNow(EncodeDate(2024, 5, 6) + EncodeTime(12, 0, 0, 0));
  RestartServer(WithSettings([](TConfigSettings& S) {
    S.DeadSessionExpiry = 10;
    S.MaxConnections = 20;
  }));
  MakeDeadSessions(Server(), Host, MainPort(), 2);
  AdvanceSeconds(10);
  Server().RemoveDeadSessions();
  EXPECT_EQ(Server().GetSessionCount(), 2) << "10 seconds do not expire them";
  AdvanceSeconds(1.5);
  Server().RemoveDeadSessions();
  EXPECT_EQ(Server().GetSessionCount(), 0);
}

TEST_F(TSessionsTest, WithoutExpiryDeadSessionsStayUntilTooMany) {
  SetNow(EncodeDate(2024, 5, 6));
  RestartServer(WithSettings([](TConfigSettings& S) {
    S.DeadSessionExpiry = 0;
    S.MaxDeadSessions = 2;
    S.MaxConnections = 20;
  }));
  MakeDeadSessions(Server(), Host, MainPort(), 3);
  AdvanceSeconds(1000 * 86400.0);
  Server().RemoveDeadSessions();
  EXPECT_EQ(Server().GetSessionCount(), 2);
}

TEST_F(TSessionsTest, TheSweepRunsOnItsTimer) {
  RestartServer(WithSettings([](TConfigSettings& S) {
    S.MaxDeadSessions = 0;
    S.DeadSessionInterval = 1;
  }));
  auto client = LoggedInClient();
  client->Close();
  EXPECT_TRUE(Host.WaitFor([&] { return Host.CountLog("Dead session removed") == 1; }));
  EXPECT_TRUE(Host.WaitFor([&] { return Server().GetSessionCount() == 0; }));
}

}  // namespace
}  // namespace tablestore::server_testing
