// The remote client's connection over loopback: connecting, logging in and out against the
// in-process server; error replies and their context; callbacks; reconnecting, and which requests
// are sent again after a failure; the time-out hook; the keep-alive ping; the trace; and replies
// from a scripted server that break the rules (bad signatures, totals, lengths, kinds).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/remote_link.h"
#include "tablestore/cursor/remote_request.h"
#include "tablestore/server/server_listener.h"
#include "tablestore/server/server_session.h"
#include "tablestore/server/server_thread.h"
#include "tablestore/server/tests/server_test_support.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/request_codes.h"
#include "tablestore/storage/store_engine_error.h"
#include "tablestore/testing/engine_error_code.h"

namespace tablestore::server_testing {
namespace {

// Test requests served by handlers of the in-process server.
constexpr uint16_t kEcho = 5100;
constexpr uint16_t kFailWithContext = 5101;
constexpr uint16_t kAskPassword = 5102;
constexpr uint16_t kAskProcedure = 5103;
constexpr uint16_t kAskFilter = 5104;
constexpr uint16_t kCloseAfterReply = 5105;
constexpr uint16_t kWaitForRelease = 5106;
// Asks for a password; the first run then drops the connection before its reply.
constexpr uint16_t kAskPasswordThenDrop = 5107;
// A request that changes data, and one that only reads: both lose their reply once.
constexpr uint16_t kChangeLosingReply = REQUEST_APPENDRECORD;
constexpr uint16_t kReadLosingReply = REQUEST_TABLEEXISTS;

using testing_support::ErrorCodeOf;

// What the handlers of the in-process server share with the test.
struct THandlerState {
  std::atomic<int> ChangeRuns{0};
  std::atomic<int> PasswordRuns{0};
  std::atomic<int> ReadRuns{0};
  std::mutex Lock;
  std::condition_variable Signal;
  bool Released = false;

  void Release() {
    {
      std::lock_guard<std::mutex> guard(Lock);
      Released = true;
    }
    Signal.notify_all();
  }
  // Waits, bounded, for the test to release the handler.
  void WaitReleased() {
    std::unique_lock<std::mutex> guard(Lock);
    Signal.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] { return Released; });
  }
};

class TRemoteClientTest : public TServerTest {
 protected:
  void SetUp() override {
    SetRemoteSecondMs(20);
    TServerOptions& options = options_;
    options.Handlers[kEcho] = [](TServerThread& Thread) {
      const std::string text = Thread.Request().ReadString(1000);
      Thread.BeginReply(0);
      Thread.Reply().WriteString(text);
      Thread.EncodeFrame();
    };
    options.Handlers[kFailWithContext] = [](TServerThread&) {
      DataEngine()->RaiseError(STORE_KEYVIOL, {.Table = "Orders", .Index = "ByDate",
                                               .Message = "from the server", .Line = 3,
                                               .Column = 14});
    };
    options.Handlers[kAskPassword] = [](TServerThread& Thread) {
      const uint8_t answer = Thread.SendPasswordCallback() ? 1 : 0;
      Thread.BeginReply(0);
      Thread.Reply().WriteValue<uint8_t>(answer);
      Thread.EncodeFrame();
    };
    options.Handlers[kAskProcedure] = [](TServerThread& Thread) {
      uint8_t abort = 0;
      Thread.SendProcedureProgressCallback("Working", 30, abort);
      Thread.BeginReply(0);
      Thread.Reply().WriteValue<uint8_t>(abort);
      Thread.EncodeFrame();
    };
    options.Handlers[kAskFilter] = [](TServerThread& Thread) {
      const uint8_t record[4] = {1, 2, 3, 4};
      const bool passes = Thread.SendFilterCallback(record, 4, 99);
      Thread.BeginReply(0);
      Thread.Reply().WriteValue<uint8_t>(passes ? 1 : 0);
      Thread.EncodeFrame();
    };
    options.Handlers[kCloseAfterReply] = [](TServerThread& Thread) {
      Thread.BeginReply(0);
      Thread.EncodeFrame();
      Thread.SetCloseAfterReply();
    };
    options.Handlers[kChangeLosingReply] = [this](TServerThread& Thread) {
      // The change is made, then the connection drops before the reply.
      if (state_.ChangeRuns++ == 0) {
        Thread.CloseConnection();
        return;
      }
      Thread.BeginReply(0);
      Thread.EncodeFrame();
    };
    options.Handlers[kReadLosingReply] = [this](TServerThread& Thread) {
      if (state_.ReadRuns++ == 0) {
        Thread.CloseConnection();
        return;
      }
      Thread.BeginReply(0);
      Thread.Reply().WriteValue<uint8_t>(1);
      Thread.EncodeFrame();
    };
    options.Handlers[kAskPasswordThenDrop] = [this](TServerThread& Thread) {
      const bool retry = Thread.SendPasswordCallback();
      if (state_.PasswordRuns++ == 0) {
        Thread.CloseConnection();
        return;
      }
      Thread.BeginReply(0);
      Thread.Reply().WriteValue<uint8_t>(retry ? 1 : 0);
      Thread.EncodeFrame();
    };
    options.Handlers[kWaitForRelease] = [this](TServerThread& Thread) {
      state_.WaitReleased();
      Thread.BeginReply(0);
      Thread.EncodeFrame();
    };
    options.Prepare = [](TConfiguration& Configuration) {
      TConfigSettings settings = Configuration.GetConfig();
      settings.MaxConnections = 100;
      Configuration.SetConfig(settings);
    };
    StartServer(options);
  }
  void TearDown() override {
    state_.Release();
    session_.reset();
    TServerTest::TearDown();
    SetRemoteSecondMs(1000);
  }

  // A remote session pointed at the test server, not connected.
  TDataSession& Session() {
    if (!session_) {
      session_ = std::make_unique<TDataSession>(*DataEngine());
      session_->SetRemoteAddress("127.0.0.1");
      session_->SetRemotePort(MainPort());
      session_->SetRemoteEncryptionPassword(kTestEncryptionPassword);
      session_->SetRemoteTimeout(500);
      session_->SetRemote(true);
    }
    return *session_;
  }
  TDataSession& LoggedIn(const std::string& User = "Admin", const std::string& Password = "Vornith") {
    TDataSession& session = Session();
    session.SetRemoteUser(User);
    session.SetRemotePassword(Password);
    session.Connect();
    session.Login();
    return session;
  }
  std::string Echo(const std::string& Text) {
    TRemoteRequest request(Session(), kEcho);
    request.Params().WriteString(Text);
    request.Send();
    return request.ReadText();
  }

  TServerOptions options_;
  THandlerState state_;
  std::unique_ptr<TDataSession> session_;
};

TEST_F(TRemoteClientTest, ConnectsLogsInServesRequestsAndLogsOut) {
  for (const bool encrypted : {false, true}) {
    for (const uint8_t compression : {uint8_t(0), uint8_t(6)}) {
      SCOPED_TRACE(testing::Message() << "encrypted " << encrypted << " compression "
                                      << int(compression));
      Host.Clear();
      session_.reset();
      Session().SetRemoteEncryption(encrypted);
      Session().SetRemoteCompression(compression);
      TDataSession& session = LoggedIn();
      EXPECT_TRUE(session.Connected());
      EXPECT_TRUE(session.LoggedIn());
      EXPECT_GT(session.ServerSessionHandle(), 0);
      EXPECT_EQ(session.GetServerVersion().Raw(), 40900);
      EXPECT_EQ(Echo("hello"), "hello");
      // A text longer than 255 characters is cut on reading.
      EXPECT_EQ(Echo(std::string(300, 'x')), std::string(255, 'x'));
      EXPECT_TRUE(Host.WaitFor([&] { return Host.CountEvents("login Admin") == 1; }));
      session.Logout();
      EXPECT_FALSE(session.Connected());
      EXPECT_FALSE(session.LoggedIn());
      EXPECT_TRUE(Host.WaitFor([&] { return Host.CountEvents("logout") == 1; }));
      // A second logout does nothing.
      session.Logout();
    }
  }
}

TEST_F(TRemoteClientTest, RefusedConnectionsRaiseTheServersError) {
  // Nothing listens on the port: no connection.
  {
    TDataSession session(*DataEngine());
    session.SetRemote(true);
    session.SetRemotePort(1);
    EXPECT_EQ(ErrorCodeOf([&] { session.Connect(); }), STORE_REMOTECONNECT);
    EXPECT_FALSE(session.Connected());
  }
  // A server that takes enciphered connections only.
  TServerOptions options;
  options.EncryptedOnly = true;
  RestartServer(options);
  EXPECT_EQ(ErrorCodeOf([&] { Session().Connect(); }), STORE_REMOTEENCRYPTREQ);
  EXPECT_FALSE(Session().Connected());
  Session().SetRemoteEncryption(true);
  Session().Connect();
  EXPECT_TRUE(Session().Connected());
}

TEST_F(TRemoteClientTest, LoginAsksTheHookAndGivesUpAfterThreeRefusals) {
  struct TCase {
    std::string User, Password;
    std::vector<std::pair<std::string, std::string>> Answers;
    bool Cancel;
    uint16_t Error;
    int Asked;
  };
  const TCase cases[] = {
      // Both set: no question.
      {"Admin", "Vornith", {}, false, 0, 0},
      // One missing: the hook gives them.
      {"Admin", "", {{"Admin", "Vornith"}}, false, 0, 1},
      // A wrong password, then the hook's right one.
      {"Admin", "wrong", {{"Admin", "Vornith"}}, false, 0, 1},
      // Three refusals.
      {"Admin", "wrong", {{"Admin", "bad"}, {"Admin", "worse"}}, false, STORE_REMOTEINVLOGIN, 2},
      // The hook cancels: a silent abort.
      {"", "", {}, true, 0, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.User + "/" + c.Password);
    session_.reset();
    TDataSession& session = Session();
    session.SetRemoteUser(c.User);
    session.SetRemotePassword(c.Password);
    int asked = 0;
    session.SetRemoteLoginHandler(nullptr, [&](TObject*, std::string& User, std::string& Password) {
      if (asked >= int(c.Answers.size())) {
        ++asked;
        return false;
      }
      User = c.Answers[size_t(asked)].first;
      Password = c.Answers[size_t(asked)].second;
      ++asked;
      return true;
    });
    session.Connect();
    if (c.Cancel) {
      EXPECT_THROW(session.Login(), EAbort);
      EXPECT_FALSE(session.Connected());
    } else if (c.Error != 0) {
      try {
        session.Login();
        ADD_FAILURE() << "logged in";
      } catch (const EStoreEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), c.Error);
        EXPECT_EQ(e.UserName(), "Admin");
      }
      EXPECT_FALSE(session.Connected());
    } else {
      session.Login();
      EXPECT_TRUE(session.LoggedIn());
    }
    EXPECT_EQ(asked, c.Asked);
  }
}

// The server closes a connection that has not logged in a few seconds after its acceptance: a
// person who types the password for longer than that still gets in, on a connection made anew.
TEST_F(TRemoteClientTest, ALoginAskedForLongerThanTheServersDeadlineConnectsAnew) {
  TServerOptions options = options_;
  options.Timings.LoginDeadlineMs = 200;
  RestartServer(options);
  TDataSession& session = Session();
  session.SetRemoteLoginHandler(nullptr, [&](TObject*, std::string& User, std::string& Password) {
    // The person types while the server gives up on the connection.
    EXPECT_TRUE(Host.WaitFor([&] { return Server().MainListener().WaitingCount() == 0; }));
    User = "Admin";
    Password = "Vornith";
    return true;
  });
  session.Connect();
  ASSERT_EQ(Server().MainListener().WaitingCount(), 1);
  session.Login();
  EXPECT_TRUE(session.LoggedIn());
  EXPECT_EQ(Echo("hello"), "hello");
}

TEST_F(TRemoteClientTest, ErrorRepliesCarryTheServersContext) {
  TDataSession& session = LoggedIn();
  try {
    TRemoteRequest request(session, kFailWithContext);
    request.Send();
    ADD_FAILURE() << "no error";
  } catch (const EStoreEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), STORE_KEYVIOL);
    EXPECT_EQ(e.TableName(), "Orders");
    EXPECT_EQ(e.IndexName(), "ByDate");
    EXPECT_EQ(e.ContextMessage(), "from the server");
    EXPECT_EQ(e.Line(), 3);
    EXPECT_EQ(e.Column(), 14);
    EXPECT_EQ(e.ServerAddress(), "127.0.0.1");
  }
  // A request the server does not know.
  EXPECT_EQ(ErrorCodeOf([&] { TRemoteRequest(session, 5999).Send(); }), STORE_REMOTEINVREQUEST);
  // The connection carries on.
  EXPECT_EQ(Echo("after"), "after");
}

TEST_F(TRemoteClientTest, PasswordAndProcedureCallbacksAreAnsweredAndOthersGoToTheCaller) {
  TDataSession& session = LoggedIn();
  for (const bool answer : {false, true}) {
    int asked = 0;
    session.SetPasswordHandler(nullptr, [&](TObject*, TDataSession&) {
      ++asked;
      return answer;
    });
    TRemoteRequest request(session, kAskPassword);
    EXPECT_EQ(request.Send().ReadValue<uint8_t>(), answer ? 1 : 0);
    EXPECT_EQ(asked, 1);
  }
  session.SetProcedureProgressHandler(
      nullptr, [](TObject*, const std::string& Status, uint16_t Percent, uint8_t& Abort) {
        EXPECT_EQ(Status, "Working");
        EXPECT_EQ(Percent, 30);
        Abort = 1;
      });
  {
    TRemoteRequest request(session, kAskProcedure);
    EXPECT_EQ(request.Send().ReadValue<uint8_t>(), 1);
  }
  // A filter callback handed to the caller, which answers it.
  {
    TRemoteRequest request(session, kAskFilter);
    int handed = 0;
    TFrameReader& reply = request.Send([&](uint16_t Kind) {
      ++handed;
      EXPECT_EQ(Kind, 1);
      const std::vector<uint8_t> record = session.ReplyParams().ReadBytes(4);
      EXPECT_EQ(record, (std::vector<uint8_t>{1, 2, 3, 4}));
      EXPECT_EQ(session.ReplyParams().ReadValue<int32_t>(), 99);
      const uint8_t passes = 1;
      session.SendCallbackResponse(&passes, 1);
    });
    EXPECT_EQ(handed, 1);
    EXPECT_EQ(reply.ReadValue<uint8_t>(), 1);
  }
  // Without a caller to take it, a callback is a broken reply: the connection goes.
  EXPECT_EQ(ErrorCodeOf([&] { TRemoteRequest(session, kAskFilter).Send(); }), STORE_UNCOMPRESS);
  EXPECT_FALSE(session.Connected());
  // The next request reconnects to the same server session.
  EXPECT_EQ(Echo("again"), "again");
  EXPECT_TRUE(Host.WaitFor([&] { return Host.CountEvents("reconnect 127.0.0.1") == 1; }));
}

TEST_F(TRemoteClientTest, ARequestSentFromInsideAPasswordQuestionLeavesTheWaitingOneAsItWas) {
  TDataSession& session = LoggedIn();
  std::vector<uint16_t> sent;
  session.SetRemoteTrace(true);
  session.SetRemoteTraceHandler(nullptr, [&](TObject*, const TRemoteTraceRecord& Record) {
    if (Record.Kind == 3) sent.push_back(Record.RequestCode);
  });
  session.SetPasswordHandler(nullptr, [&](TObject*, TDataSession& Session) {
    Session.AddPassword("secret");
    return true;
  });
  // The question is answered after the password went to the server. The request then loses its
  // reply: it is not one that may run twice, and nothing else is sent in its place.
  EXPECT_EQ(ErrorCodeOf([&] { TRemoteRequest(session, kAskPasswordThenDrop).Send(); }),
            STORE_REMOTECOMMLOST);
  EXPECT_EQ(state_.PasswordRuns, 1);
  EXPECT_EQ(sent, (std::vector<uint16_t>{kAskPasswordThenDrop, REQUEST_ADDPASSWORD,
                                         REQUEST_CALLBACKRESPONSE, REQUEST_RECONNECT}));
  // Served on the reconnected session, the question is answered the same way.
  sent.clear();
  {
    TRemoteRequest request(session, kAskPasswordThenDrop);
    EXPECT_EQ(request.Send().ReadValue<uint8_t>(), 1);
  }
  EXPECT_EQ(state_.PasswordRuns, 2);
  EXPECT_EQ(sent, (std::vector<uint16_t>{kAskPasswordThenDrop, REQUEST_ADDPASSWORD,
                                         REQUEST_CALLBACKRESPONSE}));
}

TEST_F(TRemoteClientTest, AConnectionTheServerClosedIsReplacedBeforeTheNextRequest) {
  TDataSession& session = LoggedIn();
  const int32_t handle = session.ServerSessionHandle();
  TRemoteRequest(session, kCloseAfterReply).Send();
  EXPECT_TRUE(Host.WaitFor([&] { return Host.CountEvents("disconnect 127.0.0.1") == 1; }));
  // The server has closed its end; the next request reconnects first and goes once.
  EXPECT_EQ(Echo("kept"), "kept");
  EXPECT_EQ(session.ServerSessionHandle(), handle);
  EXPECT_TRUE(Host.WaitFor([&] { return Host.CountEvents("reconnect 127.0.0.1") == 1; }));
  // Declined, the reconnection does not happen.
  TRemoteRequest(session, kCloseAfterReply).Send();
  EXPECT_TRUE(Host.WaitFor([&] { return Host.CountEvents("disconnect 127.0.0.1") == 2; }));
  session.SetRemoteReconnectHandler(nullptr, [](TObject*, bool& Reconnect) { Reconnect = false; });
  EXPECT_EQ(ErrorCodeOf([&] { Echo("declined"); }), STORE_REMOTECONNECT);
  EXPECT_FALSE(session.Connected());
}

TEST_F(TRemoteClientTest, ALostReplyResendsOnlyRequestsThatChangeNothing) {
  TDataSession& session = LoggedIn();
  // A read goes again after the reconnection and answers.
  {
    TRemoteRequest request(session, kReadLosingReply);
    EXPECT_EQ(request.Send().ReadValue<uint8_t>(), 1);
  }
  EXPECT_EQ(state_.ReadRuns, 2);
  // A change is not made twice: 11276, and the session is back for what follows.
  EXPECT_EQ(ErrorCodeOf([&] { TRemoteRequest(session, kChangeLosingReply).Send(); }),
            STORE_REMOTECOMMLOST);
  EXPECT_EQ(state_.ChangeRuns, 1);
  EXPECT_TRUE(session.Connected());
  EXPECT_EQ(Echo("still here"), "still here");
  // Declined after a loss: 11276 at once, not connected.
  state_.ReadRuns = 0;
  session.SetRemoteReconnectHandler(nullptr, [](TObject*, bool& Reconnect) { Reconnect = false; });
  EXPECT_EQ(ErrorCodeOf([&] { TRemoteRequest(session, kReadLosingReply).Send(); }),
            STORE_REMOTECOMMLOST);
  EXPECT_EQ(state_.ReadRuns, 1);
  EXPECT_FALSE(session.Connected());
}

TEST_F(TRemoteClientTest, TheTimeOutHookKeepsWaitingOrAbortsSilently) {
  TDataSession& session = LoggedIn();
  session.SetRemoteTimeout(1);
  int asked = 0;
  // Keeps waiting, and lets the server answer from the second question on.
  session.SetRemoteTimeoutHandler(nullptr, [&](TObject*, bool& StayConnected) {
    if (++asked == 2) state_.Release();
    StayConnected = true;
  });
  TRemoteRequest(session, kWaitForRelease).Send();
  EXPECT_GE(asked, 2);
  EXPECT_TRUE(session.Connected());
  // Without the hook's consent: disconnected, silently aborted.
  {
    std::lock_guard<std::mutex> guard(state_.Lock);
    state_.Released = false;
  }
  session.SetRemoteTimeoutHandler(nullptr, [](TObject*, bool& StayConnected) {
    StayConnected = false;
  });
  EXPECT_THROW(TRemoteRequest(session, kWaitForRelease).Send(), EAbort);
  EXPECT_FALSE(session.Connected());
  state_.Release();
}

TEST_F(TRemoteClientTest, PingsKeepAnIdleConnectionPastTheServersTimeOut) {
  // The server drops a connection silent for 50 of the tests' seconds (1 s); pings go every tenth
  // of that, so that a ping held up by a busy machine still comes in time.
  constexpr uint16_t kServerTimeOut = 50;
  constexpr int32_t kPingInterval = kServerTimeOut / 10;
  // The pings of a fifth more than a time-out; under load they come later, never sooner.
  constexpr int64_t kPingsPastTheTimeOut = 6 * kServerTimeOut / 5 / kPingInterval;
  // A bound for the waits that only a failure reaches.
  constexpr int kPatienceMs = 8 * kServerTimeOut * 20;
  TServerOptions options = options_;
  options.Prepare = [](TConfiguration& Configuration) {
    TConfigSettings settings = Configuration.GetConfig();
    settings.ConnectionTimeout = kServerTimeOut;
    Configuration.SetConfig(settings);
  };
  RestartServer(options);
  TDataSession& session = Session();
  std::mutex lock;
  std::vector<TRemoteTraceRecord> traces;
  session.SetRemoteTrace(true);
  session.SetRemoteTraceHandler(nullptr, [&](TObject*, const TRemoteTraceRecord& Record) {
    std::lock_guard<std::mutex> guard(lock);
    traces.push_back(Record);
  });
  session.SetRemotePing(true);
  session.SetRemotePingInterval(kPingInterval);
  LoggedIn();
  auto pings = [&] {
    std::lock_guard<std::mutex> guard(lock);
    return std::count_if(traces.begin(), traces.end(), [](const TRemoteTraceRecord& R) {
      return R.Kind == 3 && R.RequestCode == 1;
    });
  };
  EXPECT_TRUE(Host.WaitFor([&] { return pings() >= kPingsPastTheTimeOut; }, kPatienceMs));
  // Changing the interval leaves one ping running.
  session.SetRemotePingInterval(kPingInterval - 1);
  const auto before = pings();
  EXPECT_TRUE(Host.WaitFor([&] { return pings() >= before + 5; }, kPatienceMs));
  session.SetRemotePing(false);
  EXPECT_EQ(Echo("alive"), "alive");
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(std::count_if(traces.begin(), traces.end(),
                            [](const TRemoteTraceRecord& R) { return R.Kind == 1 || R.Kind == 2; }),
              0);
  }
  EXPECT_EQ(Host.CountEvents("reconnect 127.0.0.1"), 0u);
  session.Logout();
}

// The ping thread sends and traces with the session's settings while the owner changes them: each
// change is seen by the next ping, whole (the race check sees every access of both threads).
TEST_F(TRemoteClientTest, PingsGoWithTheSettingsOfTheMoment) {
  TDataSession& session = Session();
  session.SetRemotePing(true);
  session.SetRemotePingInterval(1);
  LoggedIn();
  std::mutex lock;
  int32_t pings = 0;
  uint8_t lastCompression = 0xFF;
  for (const uint8_t compression : {uint8_t{6}, uint8_t{0}, uint8_t{1}, uint8_t{0}}) {
    SCOPED_TRACE(int(compression));
    session.SetRemoteTrace(false);
    session.SetRemoteCompression(compression);
    session.SetRemoteTraceHandler(nullptr, [&](TObject*, const TRemoteTraceRecord& Record) {
      if (Record.Kind != 3 || Record.RequestCode != 1) return;
      std::lock_guard<std::mutex> guard(lock);
      ++pings;
      lastCompression = Record.RemoteCompression;
    });
    session.SetRemoteTrace(true);
    int32_t before = 0;
    {
      std::lock_guard<std::mutex> guard(lock);
      before = pings;
    }
    EXPECT_TRUE(Host.WaitFor([&] {
      std::lock_guard<std::mutex> guard(lock);
      return pings >= before + 2 && lastCompression == compression;
    }));
  }
  session.SetRemotePing(false);
  session.SetRemoteTraceHandler(nullptr, {});
  EXPECT_EQ(Echo("in step"), "in step");
  session.Logout();
}

TEST_F(TRemoteClientTest, TraceRecordsFollowTheConnection) {
  TDataSession& session = Session();
  std::vector<TRemoteTraceRecord> traces;
  session.SetRemoteTrace(true);
  session.SetRemoteUser("Admin");
  session.SetRemoteTraceHandler(nullptr, [&](TObject*, const TRemoteTraceRecord& Record) {
    traces.push_back(Record);
  });
  session.SetRemotePassword("Vornith");
  session.Connect();
  session.Login();
  session.Logout();
  std::vector<std::pair<int, uint16_t>> seen;
  for (const TRemoteTraceRecord& r : traces) {
    seen.emplace_back(r.Kind, r.Kind == 3 ? r.RequestCode : r.ReplyCode);
    EXPECT_EQ(r.RemotePort, MainPort());
    EXPECT_EQ(r.RemoteUser, "Admin");
  }
  const std::vector<std::pair<int, uint16_t>> expected = {
      {0, 0}, {3, REQUEST_CONNECTPARAMS}, {4, 0}, {3, REQUEST_LOGIN}, {4, 0}, {3, REQUEST_LOGOUT},
      {2, 0}};
  EXPECT_EQ(seen, expected);
  ASSERT_GE(traces.size(), 3u);
  EXPECT_EQ(traces[1].RequestName, "REQUEST_CONNECTPARAMS");
  EXPECT_EQ(traces[1].RequestLength % 8, 0);
}

// ---- A scripted server ------------------------------------------------------------------------

// A server of one connection that reads request frames and answers each with the bytes its
// script makes from the request (none: it closes the connection). It reads what the client sent
// and keeps each request frame as it arrived. An enciphered server deciphers the frames after the
// first with the tests' key and enciphers its replies to them.
class TScriptedServer {
 public:
  using TStep = std::function<std::vector<uint8_t>(TFrameReader& Request, uint16_t Code)>;

  explicit TScriptedServer(std::vector<TStep> Steps, bool Enciphered = false)
      : steps_(std::move(Steps)), enciphered_(Enciphered) {
    listen_ = ListenOnLoopback(port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~TScriptedServer() {
    shutdown(listen_, SHUT_RDWR);
    Join();
    close(listen_);
  }
  // Waits for the script to end: what its steps recorded can be read from here on.
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  int32_t Port() const { return port_; }
  // The request frames as they arrived; read them after Join.
  const std::vector<std::vector<uint8_t>>& Frames() const { return frames_; }

  // A reply frame as a server of the given status would send it, plain.
  static std::vector<uint8_t> Reply(uint16_t Status, const std::function<void(TFrameWriter&)>& Params) {
    TFrameWriter writer;
    writer.Begin();
    if (Params) Params(writer);
    writer.Encode(*DataEngine(), Status, 0, nullptr);
    return std::vector<uint8_t>(writer.Frame(), writer.Frame() + writer.Total());
  }
  static std::vector<uint8_t> Accept(int64_t Version = 40900) {
    return Reply(0, [&](TFrameWriter& W) {
      W.WriteValue<int32_t>(77);
      W.WriteValue<int64_t>(Version);
    });
  }

 private:
  bool ReceiveExact(int Socket, uint8_t* Into, size_t Count) {
    size_t got = 0;
    while (got < Count) {
      pollfd wait{Socket, POLLIN, 0};
      if (poll(&wait, 1, kWaitMs) <= 0) return false;
      const ssize_t n = recv(Socket, Into + got, Count - got, 0);
      if (n <= 0) return false;
      got += size_t(n);
    }
    return true;
  }
  void Run() {
    pollfd wait{listen_, POLLIN, 0};
    if (poll(&wait, 1, kWaitMs) <= 0) return;
    const int client = accept(listen_, nullptr, nullptr);
    if (client < 0) return;
    for (const TStep& step : steps_) {
      std::vector<uint8_t> frame(20);
      if (!ReceiveExact(client, frame.data(), 20)) break;
      const int32_t total = ReadLE<int32_t>(frame.data() + 16);
      if (total < kFrameHeaderSize || total > (1 << 20)) break;
      frame.resize(size_t(total));
      if (!ReceiveExact(client, frame.data() + 20, size_t(total - 20))) break;
      TFrameReader request;
      int32_t room = 0;
      uint8_t* space = request.ReceiveSpace(total, room);
      std::memcpy(space, frame.data(), size_t(total));
      request.Received(total);
      frames_.push_back(frame);
      std::vector<uint8_t> cipher = TestCipher();
      try {
        request.Decode(*DataEngine(), enciphered_ && frames_.size() > 1 ? &cipher : nullptr,
                       kMaxFrameSize);
      } catch (const EStoreEngineError& e) {
        ADD_FAILURE() << "a request the server cannot read: " << e.what();
        break;
      }
      std::vector<uint8_t> reply = step(request, request.Header().Code);
      if (reply.empty()) break;
      if (enciphered_ && frames_.size() > 1) {
        DataEngine()->EncryptBuffer(cipher, reply.data() + 20, int32_t(reply.size() - 20));
      }
      send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    close(client);
  }

  std::vector<TStep> steps_;
  bool enciphered_ = false;
  std::vector<std::vector<uint8_t>> frames_;
  int listen_ = -1;
  int32_t port_ = 0;
  std::thread thread_;
};

class TScriptedServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (DataEngine() == nullptr) {
      CreateDataEngine();
      created_ = true;
    }
    SetRemoteSecondMs(20);
  }
  void TearDown() override {
    SetRemoteSecondMs(1000);
    if (created_) FreeDataEngine();
  }
  std::unique_ptr<TDataSession> SessionFor(const TScriptedServer& Server) {
    auto session = std::make_unique<TDataSession>(*DataEngine());
    session->SetRemote(true);
    session->SetRemotePort(Server.Port());
    session->SetRemoteTimeout(50);
    session->SetRemoteUser("Admin");
    session->SetRemotePassword("Vornith");
    // A scripted server cannot take a reconnection.
    session->SetRemoteReconnectHandler(nullptr, [](TObject*, bool& Reconnect) { Reconnect = false; });
    return session;
  }

  bool created_ = false;
};

TEST_F(TScriptedServerTest, TheClientsConnectAndLoginFramesReadAsTheServerExpects) {
  std::string identity;
  int64_t version = 0;
  uint8_t encrypted = 9;
  int32_t threadId = 0;
  std::vector<uint8_t> block;
  int32_t blockLength = 0;
  TScriptedServer server({
      [&](TFrameReader& Request, uint16_t Code) {
        EXPECT_EQ(Code, REQUEST_CONNECTPARAMS);
        version = Request.ReadValue<int64_t>();
        encrypted = Request.ReadValue<uint8_t>();
        identity = Request.ReadString();
        threadId = Request.ReadValue<int32_t>();
        EXPECT_TRUE(Request.AtEnd());
        return TScriptedServer::Accept();
      },
      [&](TFrameReader& Request, uint16_t Code) {
        EXPECT_EQ(Code, REQUEST_LOGIN);
        blockLength = Request.ReadValue<int32_t>();
        block = Request.ReadBytes(1024);
        return TScriptedServer::Reply(0, {});
      },
      [&](TFrameReader&, uint16_t Code) {
        EXPECT_EQ(Code, REQUEST_LOGOUT);
        return std::vector<uint8_t>();
      },
  });
  auto session = SessionFor(server);
  session->Connect();
  session->Login();
  EXPECT_EQ(session->ServerSessionHandle(), 77);
  session->Logout();
  server.Join();
  EXPECT_EQ(version, 40900);
  EXPECT_EQ(encrypted, 0);
  EXPECT_EQ(identity, OsGetComputerName() + std::to_string(OsGetCurrentProcessId()));
  EXPECT_EQ(threadId, int32_t(OsGetCurrentThreadId()));
  // The block is enciphered even on a plain connection: its plain form is the two texts with their
  // length bytes, zero-padded to whole blocks.
  ASSERT_EQ(blockLength, 16);
  ASSERT_EQ(block.size(), 16u);
  std::vector<uint8_t> cipher = TestCipher();
  DataEngine()->DecryptBuffer(cipher, block.data(), 16);
  const std::vector<uint8_t> plain = {5, 'A', 'd', 'm', 'i', 'n', 7, 'V', 'o', 'r', 'n', 'i', 't',
                                      'h', 0, 0};
  EXPECT_EQ(block, plain);
}

TEST_F(TScriptedServerTest, ErrorRepliesReadLineAndColumnOnlyFromVersion409) {
  for (const int64_t version : {int64_t(40500), int64_t(40800), int64_t(40900)}) {
    SCOPED_TRACE(version);
    const bool numbers = version >= 40900;
    TScriptedServer server({
        [&](TFrameReader&, uint16_t) { return TScriptedServer::Accept(version); },
        [&](TFrameReader&, uint16_t) {
          return TScriptedServer::Reply(STORE_KEYVIOL, [&](TFrameWriter& W) {
            for (const char* text : {"u", "d", "t", "f", "i", "m", "p", "e"}) W.WriteString(text);
            if (numbers) {
              W.WriteValue<int32_t>(5);
              W.WriteValue<int32_t>(6);
            }
          });
        },
    });
    auto session = SessionFor(server);
    session->Connect();
    EXPECT_EQ(session->GetServerVersion().Raw(), version);
    try {
      TRemoteRequest(*session, kEcho).Send();
      ADD_FAILURE() << "no error";
    } catch (const EStoreEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), STORE_KEYVIOL);
      EXPECT_EQ(e.TableName(), "t");
      EXPECT_EQ(e.EventName(), "e");
      EXPECT_EQ(e.Line(), numbers ? 5 : 0);
      EXPECT_EQ(e.Column(), numbers ? 6 : 0);
    }
  }
}

TEST_F(TScriptedServerTest, TransactionsSendTheirTableListOnlyToServersFromVersion406) {
  struct TCase {
    int64_t Version;
    bool WithList;
    // What the server reads after the database's handle: nothing, or the count and the names.
    std::vector<std::string> Expected;
  };
  const TCase cases[] = {
      {40500, true, {}},
      {40500, false, {}},
      {40600, true, {"2", "Orders", "Items"}},
      {40800, true, {"2", "Orders", "Items"}},
      {40800, false, {"0"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Version << (c.WithList ? " with a list" : ""));
    std::vector<std::string> read;
    int32_t handle = 0;
    TScriptedServer server({
        [&](TFrameReader&, uint16_t) { return TScriptedServer::Accept(c.Version); },
        [&](TFrameReader&, uint16_t Code) {
          EXPECT_EQ(Code, REQUEST_OPENDATADIR);
          return TScriptedServer::Reply(0, [](TFrameWriter& W) {
            W.WriteValue<int32_t>(31);
            W.WriteValue<uint8_t>(0);
          });
        },
        [&](TFrameReader& Request, uint16_t Code) {
          EXPECT_EQ(Code, REQUEST_STARTTRANS);
          handle = Request.ReadValue<int32_t>();
          if (!Request.AtEnd()) {
            const int32_t count = Request.ReadValue<int32_t>();
            read.push_back(std::to_string(count));
            for (int32_t i = 0; i < count && !Request.AtEnd(); ++i) read.push_back(Request.ReadString());
          }
          EXPECT_TRUE(Request.AtEnd());
          return TScriptedServer::Reply(0, {});
        },
    });
    auto session = SessionFor(server);
    session->Connect();
    TDataDirectory* database = session->OpenDataDirectory("Books", "");
    const std::vector<std::string> tables = {"Orders", "Items"};
    database->StartTransaction(c.WithList ? &tables : nullptr);
    EXPECT_TRUE(database->InTransaction());
    server.Join();
    EXPECT_EQ(handle, 31);
    EXPECT_EQ(read, c.Expected);
  }
}

TEST_F(TScriptedServerTest, BrokenRepliesFailTheRequest) {
  auto withTotal = [](std::vector<uint8_t> Frame, int32_t Total) {
    WriteLE<int32_t>(Frame.data() + 16, Total);
    return Frame;
  };
  struct TCase {
    const char* Name;
    std::function<std::vector<uint8_t>()> Reply;
    uint16_t Error;
  };
  const TCase cases[] = {
      {"wrongly signed",
       [] {
         std::vector<uint8_t> frame = TScriptedServer::Reply(0, {});
         frame[0] ^= 0xFF;
         return frame;
       },
       STORE_REMOTECOMMLOST},
      {"total below the header", [&] { return withTotal(TScriptedServer::Reply(0, {}), 16); },
       STORE_REMOTECOMMLOST},
      {"total over the largest frame",
       [&] { return withTotal(TScriptedServer::Reply(0, {}), kMaxFrameSize + 8); },
       STORE_REMOTECOMMLOST},
      {"total not a multiple of 8", [&] { return withTotal(TScriptedServer::Reply(0, {}), 33); },
       STORE_REMOTECOMMLOST},
      {"cut short",
       [] {
         std::vector<uint8_t> frame = TScriptedServer::Reply(0, [](TFrameWriter& W) {
           W.WriteString(std::string(100, 'a'));
         });
         frame.resize(60);
         return frame;
       },
       STORE_REMOTECOMMLOST},
      {"payload longer than the frame",
       [] {
         std::vector<uint8_t> frame = TScriptedServer::Reply(0, {});
         WriteLE<int32_t>(frame.data() + 23, 1000);
         return frame;
       },
       STORE_UNCOMPRESS},
      {"unknown compression",
       [] {
         std::vector<uint8_t> frame = TScriptedServer::Reply(0, {});
         frame[20] = 12;
         return frame;
       },
       STORE_UNCOMPRESS},
      {"an unknown callback kind",
       [] {
         return TScriptedServer::Reply(STORE_REMOTECALLBACK,
                                       [](TFrameWriter& W) { W.WriteValue<uint16_t>(40); });
       },
       STORE_UNCOMPRESS},
      {"a callback without its kind",
       [] { return TScriptedServer::Reply(STORE_REMOTECALLBACK, {}); }, STORE_UNCOMPRESS},
      {"an error without its context",
       [] { return TScriptedServer::Reply(STORE_KEYVIOL, [](TFrameWriter& W) { W.WriteString("u"); }); },
       STORE_UNCOMPRESS},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedServer server({
        [&](TFrameReader&, uint16_t) { return TScriptedServer::Accept(); },
        [&](TFrameReader&, uint16_t) { return c.Reply(); },
    });
    auto session = SessionFor(server);
    session->Connect();
    EXPECT_EQ(ErrorCodeOf([&] { TRemoteRequest(*session, kEcho).Send(); }), c.Error);
  }
  // A reply to the connection request without the session handle.
  TScriptedServer server({[&](TFrameReader&, uint16_t) {
    return TScriptedServer::Reply(0, [](TFrameWriter& W) { W.WriteValue<int16_t>(1); });
  }});
  auto session = SessionFor(server);
  EXPECT_EQ(ErrorCodeOf([&] { session->Connect(); }), STORE_UNCOMPRESS);
  EXPECT_FALSE(session->Connected());
}

// ---- The client's first frames, byte for byte ---------------------------------------------------

std::vector<uint8_t> Int32Bytes(int32_t Value) {
  std::vector<uint8_t> bytes(4);
  WriteLE<int32_t>(bytes.data(), Value);
  return bytes;
}

// A request frame made by hand from the layout: the digest of the engine's signature, the total
// (27 + payload rounded up to 8, and with room for the 4 plain last bytes when enciphered), no
// compression, the code, the payload length, each parameter with its length, zero padding. Plain:
// an enciphered frame is compared after deciphering.
std::vector<uint8_t> HandMadeFrame(uint16_t Code, const std::vector<std::vector<uint8_t>>& Params,
                                   bool Enciphered) {
  std::vector<uint8_t> payload;
  for (const std::vector<uint8_t>& param : Params) {
    const std::vector<uint8_t> length = Int32Bytes(int32_t(param.size()));
    payload.insert(payload.end(), length.begin(), length.end());
    payload.insert(payload.end(), param.begin(), param.end());
  }
  size_t total = (27 + payload.size() + 7) / 8 * 8;
  if (Enciphered && total - 27 - payload.size() < 4) total += 8;
  std::vector<uint8_t> frame(total, 0);
  TMD5Digest digest;
  MD5OfString(DataEngine()->EngineSignature(), digest);
  std::memcpy(frame.data(), digest.data(), 16);
  WriteLE<int32_t>(frame.data() + 16, int32_t(total));
  frame[20] = 0;
  WriteLE<uint16_t>(frame.data() + 21, Code);
  WriteLE<int32_t>(frame.data() + 23, int32_t(payload.size()));
  std::memcpy(frame.data() + 27, payload.data(), payload.size());
  return frame;
}

TEST_F(TRemoteClientTest, TheClientsConnectAndLoginFramesAreExactAndTheServerReadsThem) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "enciphered" : "plain");
    TScriptedServer recorder(
        {[](TFrameReader&, uint16_t) { return TScriptedServer::Accept(); },
         [](TFrameReader&, uint16_t) { return TScriptedServer::Reply(0, {}); }},
        encrypted);
    {
      TDataSession client(*DataEngine());
      client.SetRemote(true);
      client.SetRemotePort(recorder.Port());
      client.SetRemoteEncryption(encrypted);
      client.SetRemoteTimeout(500);
      client.SetRemoteUser("Admin");
      client.SetRemotePassword("Vornith");
      client.SetRemoteReconnectHandler(nullptr, [](TObject*, bool& Reconnect) { Reconnect = false; });
      client.Connect();
      client.Login();
    }
    recorder.Join();
    ASSERT_EQ(recorder.Frames().size(), 2u);

    // CONNECTPARAMS is never enciphered: version 4.09, the encryption byte, this computer's name
    // with the process id, the thread id.
    const std::string identity = OsGetComputerName() + std::to_string(OsGetCurrentProcessId());
    const std::vector<uint8_t> connect = HandMadeFrame(
        REQUEST_CONNECTPARAMS,
        {{0xC4, 0x9F, 0, 0, 0, 0, 0, 0},
         {uint8_t(encrypted ? 1 : 0)},
         std::vector<uint8_t>(identity.begin(), identity.end()),
         Int32Bytes(int32_t(OsGetCurrentThreadId()))},
        false);
    EXPECT_EQ(recorder.Frames()[0], connect);

    // LOGIN: the block's length, then the block: the two texts with their length bytes, zero
    // padded to 16 and enciphered with the key even on a plain connection.
    std::vector<uint8_t> block = {5, 'A', 'd', 'm', 'i', 'n', 7, 'V', 'o', 'r', 'n', 'i', 't', 'h',
                                  0, 0};
    std::vector<uint8_t> cipher = TestCipher();
    DataEngine()->EncryptBuffer(cipher, block.data(), int32_t(block.size()));
    const std::vector<uint8_t> login = HandMadeFrame(REQUEST_LOGIN, {Int32Bytes(16), block}, encrypted);
    std::vector<uint8_t> sentLogin = recorder.Frames()[1];
    if (encrypted) {
      ASSERT_GE(sentLogin.size(), 28u);
      // Everything from byte 20 is enciphered, except what is left after whole blocks.
      EXPECT_NE(std::vector<uint8_t>(sentLogin.begin() + 20, sentLogin.end() - 4),
                std::vector<uint8_t>(login.begin() + 20, login.end() - 4));
      std::vector<uint8_t> frameCipher = TestCipher();
      DataEngine()->DecryptBuffer(frameCipher, sentLogin.data() + 20, int32_t(sentLogin.size() - 20));
    }
    EXPECT_EQ(sentLogin, login);

    // The same bytes, sent to the server, open a session of this process and log it in.
    Host.Clear();
    TRawClient raw(MainPort());
    ASSERT_TRUE(raw.SendRaw(recorder.Frames()[0]));
    TReply accepted = raw.Receive();
    ASSERT_TRUE(accepted.Received);
    ASSERT_EQ(accepted.Status, 0);
    const int32_t handle = accepted.Params.ReadValue<int32_t>();
    raw.SetEncrypted(encrypted);
    ASSERT_TRUE(raw.SendRaw(recorder.Frames()[1]));
    EXPECT_EQ(raw.Receive().Status, 0);
    EXPECT_TRUE(Host.WaitFor([&] { return Host.CountEvents("login Admin") == 1; }));
    std::lock_guard<std::recursive_mutex> guard(Server().SessionLock());
    TServerSession* session = Server().FindSession(handle);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->ClientIdentity(), identity);
    EXPECT_EQ(session->ClientThreadId(), int32_t(OsGetCurrentThreadId()));
    EXPECT_EQ(session->UserName(), "Admin");
    EXPECT_EQ(session->IsEncrypted(), encrypted);
  }
}

}  // namespace
}  // namespace tablestore::server_testing
