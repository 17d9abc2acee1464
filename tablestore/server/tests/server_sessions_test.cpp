// Sessions of the main port: connection limits, connections that do not log in, blocked
// addresses, encryption demanded, reconnection, logout, the host's session events and the
// dead-session sweep.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "platform/rtl/clock.h"
#include "tablestore/server/server_listener.h"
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

// A connection must log in within its login deadline, however often it pings or asks meanwhile;
// once logged in, pings keep it as long as the client likes.
TEST_F(TSessionsTest, AConnectionThatDoesNotLogInIsClosedAtItsDeadlineWhateverItSends) {
  enum class TStart { Nothing, Connect, ConnectEnciphered, LogIn };
  enum class TSends { Pings, WrongLogins };
  const struct {
    const char* Name;
    bool Admin;
    TStart Start;
    TSends Sends;
    bool Closed;
  } cases[] = {
      {"pings before CONNECTPARAMS", false, TStart::Nothing, TSends::Pings, true},
      {"pings after CONNECTPARAMS", false, TStart::Connect, TSends::Pings, true},
      {"wrong passwords", false, TStart::Connect, TSends::WrongLogins, true},
      {"pings on the administration port", true, TStart::ConnectEnciphered, TSends::Pings, true},
      {"pings after a login", false, TStart::LogIn, TSends::Pings, false},
  };
  struct TRun {
    std::unique_ptr<TRawClient> Client;
    std::vector<uint8_t> Frame;
    bool Open = true;
  };
  // The deadline is the connection time-out: the shortest the configuration takes.
  TConfigSettings settings = Configuration().GetConfig();
  settings.ConnectionTimeout = 60;
  Configuration().SetConfig(settings);
  std::vector<TRun> runs;
  for (const auto& c : cases) {
    TRun run;
    run.Client = std::make_unique<TRawClient>(c.Admin ? AdminPort() : MainPort());
    if (c.Start != TStart::Nothing) {
      EXPECT_EQ(run.Client->Connect(40900, c.Start == TStart::ConnectEnciphered), 0) << c.Name;
    }
    if (c.Start == TStart::LogIn) {
      EXPECT_EQ(run.Client->Login(), 0) << c.Name;
    }
    const std::vector<uint8_t> block = run.Client->LoginBlock("Admin", "guess");
    run.Frame = c.Sends == TSends::Pings ? run.Client->Frame(kPingRequest)
                                         : run.Client->Frame(REQUEST_LOGIN, [&](TFrameWriter& W) {
                                             W.WriteValue<int32_t>(int32_t(block.size()));
                                             W.WriteParam(block.data(), int32_t(block.size()));
                                           });
    runs.push_back(std::move(run));
  }
  // Every client sends its frame each 50 milliseconds for twice the deadline, and on until the
  // connections that are to close have closed (a bounded time).
  const auto deadline = std::chrono::milliseconds(
      uint32_t(Configuration().ConnectionTimeout()) * Server().Timings().SecondMs);
  const auto start = std::chrono::steady_clock::now();
  const auto waited = [&] { return std::chrono::steady_clock::now() - start; };
  const auto pending = [&] {
    for (size_t i = 0; i < runs.size(); ++i) {
      if (cases[i].Closed && runs[i].Open) return true;
    }
    return false;
  };
  while (waited() < 2 * deadline ||
         (pending() && waited() < 2 * deadline + std::chrono::milliseconds(kWaitMs))) {
    for (TRun& run : runs) {
      if (run.Open) run.Open = run.Client->SendRaw(run.Frame) && run.Client->StillOpen(0);
    }
    for (TRun& run : runs) {
      if (run.Open) run.Open = run.Client->StillOpen(50 / int(runs.size()));
    }
  }
  for (size_t i = 0; i < runs.size(); ++i)
    EXPECT_EQ(!runs[i].Open, cases[i].Closed) << cases[i].Name;
  EXPECT_EQ(runs.back().Client->Status(kChangePasswordRequest,
                                       [](TFrameWriter& W) {
                                         W.WriteString("Admin");
                                         W.WriteString("Vornith");
                                       }),
            0)
      << "the logged-in connection is served";
}

// A connection has a few seconds from its acceptance to log in, however long the connection
// time-out: one that sends nothing, or connects and sends nothing more, is closed at its
// deadline, while a logged-in one idles on for the time-out.
TEST_F(TSessionsTest, ALoginDeadlineOfAFewSecondsHoldsWhateverTheConnectionTimeOut) {
  // The connection time-out: 300 seconds of 20 milliseconds, longer than a test waits.
  TServerOptions options;
  options.Timings.LoginDeadlineMs = 200;
  RestartServer(options);
  TRawClient silent(MainPort());
  TRawClient connected(MainPort());
  ASSERT_EQ(connected.Connect(), 0);
  auto user = LoggedInClient();
  EXPECT_TRUE(silent.WaitClosed());
  EXPECT_TRUE(connected.WaitClosed());
  EXPECT_TRUE(user->StillOpen(2 * int(options.Timings.LoginDeadlineMs)));
  EXPECT_EQ(user->Status(kChangePasswordRequest,
                         [](TFrameWriter& W) {
                           W.WriteString("Admin");
                           W.WriteString("Vornith");
                         }),
            0);
}

// Connections that wait to log in are bounded by client address and overall, so that they hold a
// bounded number of threads. At a bound the newcomer is served and the connection that has waited
// longest from the address holding most is closed: 256 silent connections from four addresses
// keep nobody else out. The administration port and the users logged in are served meanwhile.
TEST_F(TSessionsTest, AtTheBoundsTheLongestWaitingOfTheAddressHoldingMostIsClosed) {
  // Seconds of a second, and a long login deadline: no waiting connection reaches it during the
  // test.
  TServerOptions options;
  options.Timings.SecondMs = 1000;
  options.Timings.LoginDeadlineMs = 60000;
  options.Prepare = [](TConfiguration& Configuration) {
    TConfigSettings settings = Configuration.GetConfig();
    settings.MaxConnections = 20;
    Configuration.SetConfig(settings);
  };
  RestartServer(options);
  TServerListener& listener = Server().MainListener();
  auto user = LoggedInClient();
  // Four addresses, each up to its bound: some have sent nothing, the others CONNECTPARAMS.
  constexpr int32_t kShare = TServerListener::kMaxWaitingPerAddress;
  constexpr int32_t kAddresses = TServerListener::kMaxWaitingConnections / kShare;
  std::vector<std::vector<std::unique_ptr<TRawClient>>> held(kAddresses);
  const auto address = [](int32_t A) { return "127.0.5." + std::to_string(A + 1); };
  for (int32_t a = 0; a < kAddresses; ++a) {
    for (int32_t i = 0; i < kShare; ++i) {
      held[a].push_back(std::make_unique<TRawClient>(MainPort(), address(a)));
      if (i % 2 == 1) {
        ASSERT_EQ(held[a].back()->Connect(), 0) << address(a) << " " << i;
      }
      ASSERT_TRUE(held[a].back()->Connected());
    }
    // Accepted in the order they came.
    ASSERT_TRUE(Host.WaitFor([&] { return listener.WaitingCount() == (a + 1) * kShare; }));
  }
  ASSERT_EQ(listener.WaitingCount(), TServerListener::kMaxWaitingConnections);

  // Someone from elsewhere logs in; of the four addresses holding most, the connection that has
  // waited longest goes.
  TRawClient other(MainPort(), "127.0.0.2");
  EXPECT_EQ(other.Connect(), 0);
  EXPECT_EQ(other.Login(), 0);
  EXPECT_TRUE(held[0][0]->WaitClosed());
  EXPECT_TRUE(Host.WaitFor([&] {
    return Host.CountLog(
               "Connection closed, the longest waiting to log in from the address "
               "with the most waiting") == 1u;
  }));
  // One more from an address at its bound: that address's longest waiting goes.
  TRawClient next(MainPort(), address(1));
  EXPECT_EQ(next.Connect(), 0);
  EXPECT_TRUE(held[1][0]->WaitClosed());
  EXPECT_TRUE(Host.WaitFor([&] {
    return Host.CountLog(
               "Connection closed, the longest waiting to log in of too many from this "
               "address") == 1u;
  }));
  for (int32_t a = 0; a < kAddresses; ++a) {
    EXPECT_TRUE(held[a][1]->StillOpen(0)) << address(a) << ": its second stays";
  }
  EXPECT_TRUE(next.StillOpen(0));
  // The one from elsewhere has logged in.
  EXPECT_EQ(listener.WaitingCount(), TServerListener::kMaxWaitingConnections - 1);
  // Threads: the waiting connections', the logged-in ones' and the cache's at most.
  EXPECT_LE(listener.ThreadCount(), TServerListener::kMaxWaitingConnections + 3 + 2);
  const auto changePassword = [](TFrameWriter& W) {
    W.WriteString("Admin");
    W.WriteString("Vornith");
  };
  EXPECT_EQ(user->Status(kChangePasswordRequest, changePassword), 0);
  auto admin = AdminClient();
  EXPECT_EQ(admin->Status(REQUEST_GETCONNECTEDSESSIONS), 0);
  // Connections that end, or log in, make room again.
  EXPECT_EQ(held[2][1]->Login(), 0);
  for (auto& clients : held) {
    for (auto& client : clients) client->Close();
  }
  ASSERT_TRUE(Host.WaitFor([&] { return listener.WaitingCount() == 1; }));
}

// The share of one address is the configuration's: past it, that address's longest waiting
// connection goes, while another address's stay.
TEST_F(TSessionsTest, TheShareOfOneAddressIsTheConfigurations) {
  RestartServer(WithSettings([](TConfigSettings& S) { S.MaxWaitingPerAddress = 2; }));
  TServerListener& listener = Server().MainListener();
  std::vector<std::unique_ptr<TRawClient>> clients;
  for (const char* from : {"127.0.0.3", "127.0.0.3", "127.0.0.4", "127.0.0.4"}) {
    clients.push_back(std::make_unique<TRawClient>(MainPort(), from));
    ASSERT_TRUE(Host.WaitFor([&] { return listener.WaitingCount() == int32_t(clients.size()); }));
  }
  TRawClient third(MainPort(), "127.0.0.3");
  EXPECT_EQ(third.Connect(), 0);
  EXPECT_EQ(third.Login(), 0);
  EXPECT_TRUE(clients[0]->WaitClosed());
  for (size_t i = 1; i < clients.size(); ++i) EXPECT_TRUE(clients[i]->StillOpen(0)) << i;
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

// Makes Count dead sessions of the user, one after the other, each with the identity Prefix and
// its number; their handles in list order.
std::vector<int32_t> MakeDeadSessions(TDataServer& Server, THostRecorder& Host, int32_t MainPort,
                                      int Count, const std::string& User = "Admin",
                                      const std::string& Password = "Vornith",
                                      const std::string& Prefix = "sweep") {
  std::vector<int32_t> handles;
  for (int i = 0; i < Count; ++i) {
    TRawClient client(MainPort);
    EXPECT_EQ(client.Connect(40900, false, Prefix + std::to_string(i)), 0);
    EXPECT_EQ(client.Login(User, Password), 0);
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

// One user whose connections die again and again keeps no more dead sessions than the others
// leave: past MaxDeadSessions its own go first (the last of them first), and every other user's
// dead session stays to be taken over.
TEST_F(TSessionsTest, OneUsersDeadSessionsGiveWayToAnotherUsers) {
  TServerOptions options = WithSettings([](TConfigSettings& S) {
    S.MaxDeadSessions = 8;
    S.MaxConnections = 40;
  });
  const auto settings = options.Prepare;
  options.Prepare = [settings](TConfiguration& Configuration) {
    settings(Configuration);
    Configuration.AddUser("hog", "pw", 40, false, "");
    Configuration.AddUser("clerk", "pw", 5, false, "");
  };
  RestartServer(options);
  const std::vector<int32_t> hog = MakeDeadSessions(Server(), Host, MainPort(), 8, "hog", "pw");
  const std::vector<int32_t> clerk =
      MakeDeadSessions(Server(), Host, MainPort(), 1, "clerk", "pw", "desk");
  ASSERT_EQ(Server().GetSessionCount(), 9);
  Host.Clear();
  Server().RemoveDeadSessions();
  EXPECT_EQ(Server().GetSessionCount(), 8);
  EXPECT_EQ(Host.CountLog("Dead session removed"), 1u);
  for (const TLogEntry& entry : Host.Log()) EXPECT_EQ(entry.UserName, "hog");
  {
    std::lock_guard<std::recursive_mutex> guard(Server().SessionLock());
    for (size_t i = 0; i < hog.size(); ++i) {
      EXPECT_EQ(Server().FindSession(hog[i]) != nullptr, i + 1 < hog.size()) << i;
    }
  }
  // Both users' kept sessions are taken over as before.
  TRawClient desk(MainPort());
  EXPECT_EQ(desk.Reconnect(clerk[0], false, "desk0"), 0);
  TRawClient first(MainPort());
  EXPECT_EQ(first.Reconnect(hog[0], false, "sweep0"), 0);
  // More of the hog's dead sessions only take the place of its own.
  desk.Close();
  first.Close();
  ASSERT_TRUE(Host.WaitFor([&] { return Server().GetConnectedSessionCount() == 0; }));
  MakeDeadSessions(Server(), Host, MainPort(), 4, "hog", "pw", "more");
  Server().RemoveDeadSessions();
  EXPECT_EQ(Server().GetSessionCount(), 8);
  std::lock_guard<std::recursive_mutex> guard(Server().SessionLock());
  EXPECT_NE(Server().FindSession(clerk[0]), nullptr);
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

// A connection that comes when the process has no file descriptor left is taken with a descriptor
// the listener keeps spare and closed at once (logged): left pending, it would be reported ready
// again and again, and the accept thread would spin without end. Once descriptors are free again,
// clients are served.
TEST_F(TSessionsTest, AConnectionFindingNoDescriptorLeftIsClosedAndLogged) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // A lower bound, so that few descriptors fill the table.
  rlimit lowered = saved;
  lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 4096);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> taken;
  for (int fd = open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0;
       fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) {
    taken.push_back(fd);
  }
  ASSERT_FALSE(taken.empty());
  // One left, for the client's own socket.
  close(taken.back());
  taken.pop_back();
  {
    TRawClient refused(MainPort());
    ASSERT_TRUE(refused.Connected());
    EXPECT_TRUE(refused.WaitClosed()) << "the connection was left pending";
  }
  for (const int fd : taken) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_TRUE(Host.WaitFor([&] {
    return Host.CountLog("Connection rejected, the server has no file descriptor left") >= 1u;
  }));
  TRawClient next(MainPort());
  EXPECT_EQ(next.Connect(), 0);
  EXPECT_EQ(next.Login(), 0);
}

}  // namespace
}  // namespace tablestore::server_testing
