// Password guessing is slowed down by address and by user name: after a few failed logins every
// later login from that address, or under that name, waits, twice as long after each further
// failure up to a few seconds, while other addresses and names are answered at once. The logins
// of one name from one address take turns, a few at most waiting; other names, and the other
// port, never wait behind them. Time is the test's clock: a login that waits
// is answered only once the test moves the clock on. RECONNECTs that guess at a session's handle
// count as failures of their address; those that honest clients make (after a restart, after
// their session ended) do not.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/rtl/clock.h"
#include "tablestore/server/data_server.h"
#include "tablestore/server/login_throttle.h"
#include "tablestore/server/session_handles.h"
#include "tablestore/server/tests/server_test_support.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/store_engine_error.h"

namespace tablestore::server_testing {
namespace {

constexpr double kMillisecondsPerDay = kSecondsPerDay * 1000;

// The delay a login from Address under User gets now; its turn ends at once.
uint32_t DelayOf(TLoginThrottle& Throttle, const std::string& Address, const std::string& User) {
  const TLoginThrottle::TTurn turn = Throttle.TakeTurn(Address, User);
  EXPECT_FALSE(turn.Refused);
  Throttle.EndTurn(turn);
  return turn.DelayMs;
}

// The failures a RECONNECT from Address finds now; its turn ends at once.
int32_t FailuresOf(TLoginThrottle& Throttle, const std::string& Address) {
  const TLoginThrottle::TTurn turn = Throttle.TakeAddressTurn(Address);
  EXPECT_FALSE(turn.Refused);
  Throttle.EndTurn(turn);
  return turn.AddressFailures;
}

TEST(TLoginThrottleTest, DelaysDoubleAfterAFewFailuresAndAreForgotten) {
  TDateTime now = EncodeDate(2026, 3, 1);
  TScopedClock clock([&] { return now; });
  TLoginThrottle throttle;
  std::vector<uint32_t> delays;
  for (int i = 0; i < 10; ++i) {
    delays.push_back(DelayOf(throttle, "10.0.0.1", "ann"));
    throttle.Failed("10.0.0.1", "ann");
  }
  EXPECT_EQ(delays, (std::vector<uint32_t>{0, 0, 0, 100, 200, 400, 800, 1600, 3200, 3200}));
  EXPECT_EQ(DelayOf(throttle, "10.0.0.2", "bob"), 0u) << "another address and name";

  // A quiet quarter of an hour forgets the failures.
  now += (TLoginThrottle::kForgetSeconds - 10) / kSecondsPerDay;
  EXPECT_EQ(DelayOf(throttle, "10.0.0.1", "ann"), 3200u);
  now += 10 / kSecondsPerDay;
  EXPECT_EQ(DelayOf(throttle, "10.0.0.1", "ann"), 0u);

  // So does a correct login.
  for (int i = 0; i < 4; ++i) throttle.Failed("10.0.0.3", "carl");
  EXPECT_EQ(DelayOf(throttle, "10.0.0.3", "carl"), 200u);
  throttle.Succeeded("10.0.0.3", "carl");
  EXPECT_EQ(DelayOf(throttle, "10.0.0.3", "carl"), 0u);
}

TEST(TLoginThrottleTest, ANameIsSlowedWhateverTheAddressAndACorrectLoginForgetsOnlyItsOwn) {
  TDateTime now = EncodeDate(2026, 3, 1);
  TScopedClock clock([&] { return now; });
  TLoginThrottle throttle;
  // Guesses at one name, each from a fresh address; names are matched ignoring case.
  std::vector<uint32_t> delays;
  for (int i = 0; i < 6; ++i) {
    const std::string address = "10.1.0." + std::to_string(i);
    delays.push_back(DelayOf(throttle, address, i % 2 == 0 ? "ann" : "ANN"));
    throttle.Failed(address, "ann");
  }
  EXPECT_EQ(delays, (std::vector<uint32_t>{0, 0, 0, 100, 200, 400}));
  EXPECT_EQ(DelayOf(throttle, "10.1.1.1", "bob"), 0u) << "another name from a fresh address";

  // One address, two names: the address's failures are both names', a correct login forgets its
  // own name's only.
  for (int i = 0; i < 3; ++i) throttle.Failed("10.2.0.1", "mallory");
  for (int i = 0; i < 2; ++i) throttle.Failed("10.2.0.1", "dora");
  EXPECT_EQ(DelayOf(throttle, "10.2.0.1", "eve"), 400u);
  throttle.Succeeded("10.2.0.1", "Dora");
  EXPECT_EQ(DelayOf(throttle, "10.2.0.1", "dora"), 100u) << "mallory's three stay";
  EXPECT_EQ(DelayOf(throttle, "10.9.9.9", "mallory"), 100u) << "so does mallory's name";
  throttle.Succeeded("10.9.9.9", "ann");
  EXPECT_EQ(DelayOf(throttle, "10.9.9.9", "ann"), 0u);
}

// The milliseconds from Now to the turn's moment.
double MillisecondsTo(const TLoginThrottle::TTurn& Turn, TDateTime Now) {
  return (Turn.At - Now) * kMillisecondsPerDay;
}

TEST(TLoginThrottleTest, TheLoginsOfANameFromAnAddressTakeTurnsAFewAtMostWaiting) {
  using TPort = TLoginThrottle::TPort;
  TDateTime now = EncodeDate(2026, 3, 1);
  TScopedClock clock([&] { return now; });
  TLoginThrottle throttle;
  std::vector<TLoginThrottle::TTurn> held;
  // Without failures no login waits, and none is refused however many come at once.
  for (int i = 0; i < 10; ++i) {
    held.push_back(throttle.TakeTurn("10.0.0.1", "ann"));
    EXPECT_FALSE(held.back().Refused);
  }
  for (const auto& turn : held) throttle.EndTurn(turn);
  held.clear();
  for (int i = 0; i < TLoginThrottle::kFreeFailures; ++i) throttle.Failed("10.0.0.1", "ann");
  // The clock stands still: each turn comes 100 milliseconds after the one before.
  for (int i = 0; i <= TLoginThrottle::kMaxWaiting; ++i) {
    held.push_back(throttle.TakeTurn("10.0.0.1", "ann"));
    ASSERT_FALSE(held.back().Refused);
    EXPECT_NEAR(MillisecondsTo(held.back(), now), 100.0 * (i + 1), 0.5);
  }
  EXPECT_TRUE(throttle.TakeTurn("10.0.0.1", "ANN").Refused) << "names ignore case";
  // Nothing else waits behind them: each waits the 100 milliseconds its own failures earn (the
  // address's, or the name's) and holds a place of its own.
  const struct {
    const char* Text;
    const char* Address;
    const char* User;
    TPort Port;
  } others[] = {
      {"another name from the address", "10.0.0.1", "bob", TPort::Main},
      {"the name on the administration port", "10.0.0.1", "ann", TPort::Admin},
      {"the name from another address", "10.0.0.2", "ann", TPort::Main},
  };
  for (const auto& other : others) {
    for (int i = 0; i <= TLoginThrottle::kMaxWaiting; ++i) {
      held.push_back(throttle.TakeTurn(other.Address, other.User, other.Port));
      ASSERT_FALSE(held.back().Refused) << other.Text;
      EXPECT_NEAR(MillisecondsTo(held.back(), now), 100.0 * (i + 1), 0.5) << other.Text;
    }
  }
  // A place given back lets the next one in, its turn after the last one's.
  throttle.EndTurn(held.front());
  const TLoginThrottle::TTurn next = throttle.TakeTurn("10.0.0.1", "ann");
  ASSERT_FALSE(next.Refused);
  EXPECT_NEAR(MillisecondsTo(next, now), 500.0, 0.5);
  EXPECT_TRUE(throttle.TakeTurn("10.0.0.1", "ann").Refused);
}

TEST(TLoginThrottleTest, AGuessedSessionHandleCountsForItsAddressAlone) {
  TDateTime now = EncodeDate(2026, 3, 1);
  TScopedClock clock([&] { return now; });
  TLoginThrottle throttle;
  const auto addressDelay = [&](const std::string& Address) {
    const TLoginThrottle::TTurn turn = throttle.TakeAddressTurn(Address);
    EXPECT_FALSE(turn.Refused);
    throttle.EndTurn(turn);
    return turn.DelayMs;
  };
  for (int32_t handle = 1; handle <= 4; ++handle) throttle.FailedGuess("10.0.0.1", handle);
  EXPECT_EQ(addressDelay("10.0.0.1"), 200u);
  EXPECT_EQ(DelayOf(throttle, "10.0.0.1", "ann"), 200u) << "a login from the guessing address";
  EXPECT_EQ(DelayOf(throttle, "10.0.0.2", "ann"), 0u) << "the guesses name no user";
  EXPECT_EQ(addressDelay("10.0.0.2"), 0u);
  // A correct login does not forget the guesses; a quiet quarter of an hour does.
  throttle.Succeeded("10.0.0.1", "ann");
  EXPECT_EQ(addressDelay("10.0.0.1"), 200u);
  // Failed logins slow a RECONNECT from their address down too, whatever the name.
  throttle.Failed("10.0.0.1", "bob");
  EXPECT_EQ(addressDelay("10.0.0.1"), 400u);
  now += TLoginThrottle::kForgetSeconds / kSecondsPerDay;
  EXPECT_EQ(addressDelay("10.0.0.1"), 0u);
}

// RECONNECTs ask for their clients' own sessions: behind an address with failures (a colleague's
// wrong passwords) they wait their turns one delay apart, however many come at once, and none is
// refused; nor do they hold up the address's logins, or take their places.
TEST(TLoginThrottleTest, AReconnectWaitsItsTurnAndIsNeverRefused) {
  TDateTime now = EncodeDate(2026, 3, 1);
  TScopedClock clock([&] { return now; });
  TLoginThrottle throttle;
  for (int i = 0; i < TLoginThrottle::kFreeFailures; ++i) throttle.Failed("10.0.0.1", "ann");
  // The clock stands still.
  constexpr int kReconnects = 2 * (TLoginThrottle::kMaxWaiting + 1);
  std::vector<TLoginThrottle::TTurn> reconnects;
  for (int i = 0; i < kReconnects; ++i) {
    reconnects.push_back(throttle.TakeAddressTurn("10.0.0.1"));
    EXPECT_FALSE(reconnects.back().Refused) << "RECONNECT " << i;
    EXPECT_NEAR(MillisecondsTo(reconnects.back(), now), 100.0 * (i + 1), 0.5);
  }
  // The logins of the address take turns of their own, from now on.
  std::vector<TLoginThrottle::TTurn> logins;
  for (int i = 0; i <= TLoginThrottle::kMaxWaiting; ++i) {
    logins.push_back(throttle.TakeTurn("10.0.0.1", "bob"));
    ASSERT_FALSE(logins.back().Refused) << "login " << i;
    EXPECT_NEAR(MillisecondsTo(logins.back(), now), 100.0 * (i + 1), 0.5);
  }
  EXPECT_TRUE(throttle.TakeTurn("10.0.0.1", "bob").Refused);
  for (const auto& turn : reconnects) throttle.EndTurn(turn);
  EXPECT_TRUE(throttle.TakeTurn("10.0.0.1", "bob").Refused) << "the logins' places are held";
  for (const auto& turn : logins) throttle.EndTurn(turn);
  const TLoginThrottle::TTurn again = throttle.TakeTurn("10.0.0.1", "bob");
  EXPECT_FALSE(again.Refused);
  throttle.EndTurn(again);
}

// A handle counts once for an address, however often its client retries it (an honest client
// whose old handle happens to carry the new run's tag does, at every request and keep-alive),
// while each other handle counts; a RECONNECT that finds no session and guesses at none keeps
// the address's failures from being forgotten, and adds none.
TEST(TLoginThrottleTest, AHandleCountsOnceAndAMissKeepsTheFailuresInMind) {
  TDateTime now = EncodeDate(2026, 3, 1);
  TScopedClock clock([&] { return now; });
  TLoginThrottle throttle;
  for (int i = 0; i < 5; ++i) throttle.FailedGuess("10.0.0.1", 4711);
  EXPECT_EQ(FailuresOf(throttle, "10.0.0.1"), 1) << "one handle retried";
  throttle.FailedGuess("10.0.0.2", 4711);
  EXPECT_EQ(FailuresOf(throttle, "10.0.0.2"), 1) << "the same handle from another address";
  constexpr auto kRemembered = static_cast<int32_t>(TLoginThrottle::kMaxGuessesPerAddress);
  for (int32_t handle = 1; handle <= kRemembered + 1; ++handle) {
    throttle.FailedGuess("10.0.0.3", handle);
  }
  EXPECT_EQ(FailuresOf(throttle, "10.0.0.3"), kRemembered + 1) << "each handle counts";
  throttle.FailedGuess("10.0.0.3", kRemembered + 1);
  EXPECT_EQ(FailuresOf(throttle, "10.0.0.3"), kRemembered + 1) << "the last one, again";
  throttle.FailedGuess("10.0.0.3", 1);
  EXPECT_EQ(FailuresOf(throttle, "10.0.0.3"), kRemembered + 2) << "the first, out of mind";

  // Failed logins, then a RECONNECT that misses every ten minutes: the failures stay.
  for (int i = 0; i < TLoginThrottle::kFreeFailures; ++i) throttle.Failed("10.0.0.4", "ann");
  for (int i = 0; i < 3; ++i) {
    now += 600 / kSecondsPerDay;
    throttle.MissedSession("10.0.0.4");
  }
  EXPECT_EQ(FailuresOf(throttle, "10.0.0.4"), TLoginThrottle::kFreeFailures);
  // A quiet quarter of an hour still forgets them, and the retried handle counts again.
  now += TLoginThrottle::kForgetSeconds / kSecondsPerDay;
  EXPECT_EQ(FailuresOf(throttle, "10.0.0.4"), 0);
  throttle.MissedSession("10.0.0.5");
  EXPECT_EQ(FailuresOf(throttle, "10.0.0.5"), 0) << "a miss of an address without failures";
  EXPECT_EQ(FailuresOf(throttle, "10.0.0.1"), 0);
  throttle.FailedGuess("10.0.0.1", 4711);
  EXPECT_EQ(FailuresOf(throttle, "10.0.0.1"), 1);
}

class TLoginSlowdownTest : public TServerTest {
 protected:
  void SetUp() override {
    SetNow(EncodeDate(2026, 3, 1) + 0.5);
    StartServer(Options());
  }
  // Seconds of a second: the guessing connections take their time to log in, and none reaches
  // its login deadline during a test.
  static TServerOptions Options(uint16_t MaxConnections = 5) {
    TServerOptions options;
    options.Timings.SecondMs = 1000;
    options.Prepare = [MaxConnections](TConfiguration& Configuration) {
      TConfigSettings settings = Configuration.GetConfig();
      settings.MaxConnections = MaxConnections;
      Configuration.SetConfig(settings);
    };
    return options;
  }
  // The status of the first reply one of Clients gets (that client's place is cleared), waiting
  // a bounded time.
  static uint16_t NextAnswer(std::vector<TRawClient*>& Clients) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
      for (TRawClient*& client : Clients) {
        if (client == nullptr || client->Silent(0)) continue;
        const uint16_t status = client->Receive().Status;
        client = nullptr;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return kNoReply;
  }
  static void SendLogin(TRawClient& Client, const std::string& Password,
                        const std::string& User = "Admin") {
    const std::vector<uint8_t> block = Client.LoginBlock(User, Password);
    Client.Send(REQUEST_LOGIN, [&](TFrameWriter& W) {
      W.WriteValue<int32_t>(int32_t(block.size()));
      W.WriteParam(block.data(), int32_t(block.size()));
    });
  }
  // The login waits Delay milliseconds of the clock after Failures failed logins (logged), and
  // is answered once the clock has moved on that far.
  uint16_t SlowedLogin(TRawClient& Client, const std::string& Password, uint32_t Delay,
                       int32_t Failures,
                       const std::string& Whose = " failed logins from this address") {
    SendLogin(Client, Password);
    const std::string text = "Login slowed down by " + std::to_string(Delay) +
                             " milliseconds after " + std::to_string(Failures) + Whose;
    EXPECT_TRUE(Host.WaitFor([&] { return Host.CountLog(text) == 1; })) << text;
    Host.Clear();
    AdvanceSeconds((Delay - 10) / 1000.0);
    EXPECT_TRUE(Client.Silent(0)) << "answered before its time";
    AdvanceSeconds(10 / 1000.0);
    return Client.Receive().Status;
  }
  // The failures that the address has earned so far.
  int32_t AddressFailures(const std::string& Address) {
    return FailuresOf(Server().LoginThrottle(), Address);
  }
  // Handles that carry this run's tag, other than the handles Issued that the test's clients
  // were given: never issued, they are what a guesser who knew the run's key would send, and what
  // the client of an earlier run holds whose handle carries this run's tag by chance.
  std::vector<int32_t> TaggedHandles(size_t Count, const std::vector<int32_t>& Issued = {}) {
    std::vector<int32_t> handles;
    for (int32_t handle = 1; handles.size() < Count; ++handle) {
      if (Server().SessionHandles().OfThisRun(handle) &&
          std::find(Issued.begin(), Issued.end(), handle) == Issued.end()) {
        handles.push_back(handle);
      }
    }
    return handles;
  }
  // A RECONNECT of Handle, sent and not waited for.
  std::unique_ptr<TRawClient> SendReconnect(int32_t Port, const std::string& Address,
                                            int32_t Handle, const std::string& Identity,
                                            bool Encrypted = false) {
    auto client = std::make_unique<TRawClient>(Port, Address);
    client->Send(REQUEST_RECONNECT, [&](TFrameWriter& W) {
      W.WriteValue<int64_t>(40900);
      W.WriteValue<int32_t>(Handle);
      W.WriteValue<uint8_t>(Encrypted ? 1 : 0);
      W.WriteString(Identity);
      W.WriteValue<int32_t>(7);
    });
    return client;
  }
  // Failed logins from Address, answered at once.
  void WrongPasswords(const std::string& Address) {
    TRawClient client(MainPort(), Address);
    ASSERT_EQ(client.Connect(), 0);
    for (int i = 0; i < TLoginThrottle::kFreeFailures; ++i) {
      ASSERT_EQ(client.Login("Admin", "guess"), STORE_REMOTEINVLOGIN);
    }
  }
};

TEST_F(TLoginSlowdownTest, WrongPasswordsFromOneAddressAreAnsweredLaterAndLater) {
  Configuration().AddUser("clerk", "pw", 5, false, "");
  TRawClient guesser(MainPort());
  ASSERT_EQ(guesser.Connect(), 0);
  // The clock stands still: these are answered at once.
  for (int i = 0; i < TLoginThrottle::kFreeFailures; ++i) {
    EXPECT_EQ(guesser.Login("Admin", "guess"), STORE_REMOTEINVLOGIN);
  }
  int32_t failures = TLoginThrottle::kFreeFailures;
  for (const uint32_t delay : {100u, 200u, 400u, 800u, 1600u, 3200u, 3200u}) {
    EXPECT_EQ(SlowedLogin(guesser, "guess", delay, failures++), STORE_REMOTEINVLOGIN);
  }

  // A correct login of another user from another address is answered at once, the clock
  // standing still.
  TRawClient other(MainPort(), "127.0.0.2");
  ASSERT_EQ(other.Connect(), 0);
  EXPECT_EQ(other.Login("clerk", "pw"), 0);
  // The administration port counts the same failures.
  TRawClient admin(AdminPort());
  ASSERT_EQ(admin.Connect(40900, true), 0);
  EXPECT_EQ(SlowedLogin(admin, "guess", 3200, failures++), STORE_REMOTEINVLOGIN);

  // The right password from the guessing address waits its turn too, and then it forgets.
  EXPECT_EQ(SlowedLogin(guesser, "Vornith", 3200, failures), 0);
  EXPECT_EQ(guesser.Login("Admin", "guess"), STORE_REMOTEINVLOGIN);
}

// Fifty connections from one address guess at once: a few wait for their turns, which come one
// delay apart, and the others are refused at once with 11281 on connections that stay.
TEST_F(TLoginSlowdownTest, FiftyConnectionsFromOneAddressTakeTurns) {
  RestartServer(Options(60));
  TRawClient first(MainPort());
  ASSERT_EQ(first.Connect(), 0);
  for (int i = 0; i < TLoginThrottle::kFreeFailures; ++i) {
    ASSERT_EQ(first.Login("Admin", "guess"), STORE_REMOTEINVLOGIN);
  }
  std::vector<std::unique_ptr<TRawClient>> guessers;
  for (int i = 0; i < 50; ++i) {
    guessers.push_back(std::make_unique<TRawClient>(MainPort()));
    ASSERT_EQ(guessers.back()->Connect(), 0);
  }
  for (auto& guesser : guessers) SendLogin(*guesser, "guess");
  // The clock stands still: the refusals come at once, the others wait.
  std::vector<TRawClient*> waiting;
  for (auto& guesser : guessers) waiting.push_back(guesser.get());
  const size_t refusals = guessers.size() - (1 + TLoginThrottle::kMaxWaiting);
  for (size_t i = 0; i < refusals; ++i) EXPECT_EQ(NextAnswer(waiting), STORE_REMOTENOLOGIN);
  std::erase(waiting, nullptr);
  ASSERT_EQ(waiting.size(), size_t(1 + TLoginThrottle::kMaxWaiting));
  // Each delay of the clock answers one of them.
  for (size_t i = 0; i < 1 + TLoginThrottle::kMaxWaiting; ++i) {
    for (TRawClient* client : waiting) {
      if (client != nullptr) {
        EXPECT_TRUE(client->Silent(100)) << "answered before its turn";
      }
    }
    AdvanceSeconds(TLoginThrottle::kFirstDelayMs / 1000.0);
    EXPECT_EQ(NextAnswer(waiting), STORE_REMOTEINVLOGIN);
  }
  // A refused connection may try again; its turn comes after the last one's.
  EXPECT_EQ(SlowedLogin(*guessers.front(), "guess", 1600, 7), STORE_REMOTEINVLOGIN);
}

// Four connections guess at one name from one address, again and again: the places in that
// name's turns are theirs, and a further guess is refused at once with 11281, whose message says
// that the address is throttled (the client shows it). Another user's right password from that
// address, and the administrator on the administration port, wait only their own delay.
TEST_F(TLoginSlowdownTest, GuessesAtOneNameKeepNoOtherLoginOfTheirAddressOut) {
  Configuration().AddUser("loader", "pw", 5, false, "");
  Configuration().AddUser("outsider", "secret", 5, false, "");
  {
    // The clock stands still: these are answered at once.
    TRawClient first(MainPort());
    ASSERT_EQ(first.Connect(), 0);
    for (int i = 0; i < TLoginThrottle::kFreeFailures; ++i) {
      ASSERT_EQ(first.Login("outsider", "guess"), STORE_REMOTEINVLOGIN);
    }
  }
  std::vector<std::unique_ptr<TRawClient>> guessers;
  for (int i = 0; i <= TLoginThrottle::kMaxWaiting; ++i) {
    guessers.push_back(std::make_unique<TRawClient>(MainPort()));
    ASSERT_EQ(guessers.back()->Connect(), 0);
    SendLogin(*guessers.back(), "guess", "outsider");
  }
  ASSERT_TRUE(Host.WaitFor([&] {
    const std::vector<TLogEntry> log = Host.Log();
    return std::count_if(log.begin(), log.end(), [](const TLogEntry& Entry) {
             return Entry.Message.starts_with("Login slowed down by ");
           }) == TLoginThrottle::kMaxWaiting + 1;
  }));
  TRawClient refused(MainPort());
  ASSERT_EQ(refused.Connect(), 0);
  const std::vector<uint8_t> block = refused.LoginBlock("outsider", "guess");
  TReply reply = refused.Call(REQUEST_LOGIN, [&](TFrameWriter& W) {
    W.WriteValue<int32_t>(int32_t(block.size()));
    W.WriteParam(block.data(), int32_t(block.size()));
  });
  EXPECT_EQ(reply.Status, STORE_REMOTENOLOGIN);
  EXPECT_EQ(ErrorMessage(reply),
            "logins from this address are throttled after failed logins, try again in a few "
            "seconds");
  EXPECT_EQ(refused.Login("outsider", "secret"), STORE_REMOTENOLOGIN) << "the connection stays";
  {
    TDataSession session(*DataEngine());
    session.SetRemoteAddress("127.0.0.1");
    session.SetRemotePort(MainPort());
    session.SetRemoteEncryptionPassword(kTestEncryptionPassword);
    session.SetRemote(true);
    session.SetRemoteUser("outsider");
    session.SetRemotePassword("guess");
    session.Connect();
    try {
      session.Login();
      ADD_FAILURE() << "logged in";
    } catch (const EStoreEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), STORE_REMOTENOLOGIN);
      EXPECT_NE(std::string(e.what()).find("cannot be established, logins from this address are "
                                           "throttled after failed logins"),
                std::string::npos)
          << e.what();
    }
  }
  Host.Clear();
  TRawClient loader(MainPort());
  ASSERT_EQ(loader.Connect(), 0);
  SendLogin(loader, "pw", "loader");
  TRawClient admin(AdminPort());
  ASSERT_EQ(admin.Connect(40900, true), 0);
  SendLogin(admin, "Vornith");
  ASSERT_TRUE(Host.WaitFor([&] {
    return Host.CountLog(
               "Login slowed down by 100 milliseconds after 3 failed logins from this address") ==
           2;
  }));
  EXPECT_TRUE(loader.Silent(0));
  AdvanceSeconds(TLoginThrottle::kFirstDelayMs / 1000.0);
  EXPECT_EQ(loader.Receive().Status, 0);
  EXPECT_EQ(admin.Receive().Status, 0);
}

// Session handles guessed from one address: after a few RECONNECTs that find no session, each
// further one waits as a guessed password does (and the guesser's LOGINs with it), while a client
// elsewhere takes its own session back at once.
TEST_F(TLoginSlowdownTest, GuessedSessionHandlesAreAnsweredLaterAndLater) {
  auto owner = std::make_unique<TRawClient>(MainPort(), "127.0.0.2");
  ASSERT_EQ(owner->Connect(40900, false, "ownerhost1"), 0);
  ASSERT_EQ(owner->Login(), 0);
  const int32_t handle = owner->Handle();
  owner.reset();
  ASSERT_TRUE(Host.WaitFor([&] { return Host.CountEvents("disconnect 127.0.0.2") == 1; }));
  const auto guess = [&](int32_t Guess) {
    auto guesser = std::make_unique<TRawClient>(MainPort());
    guesser->Send(REQUEST_RECONNECT, [&](TFrameWriter& W) {
      W.WriteValue<int64_t>(40900);
      W.WriteValue<int32_t>(Guess);
      W.WriteValue<uint8_t>(0);
      W.WriteString("ownerhost1");
      W.WriteValue<int32_t>(7);
    });
    return guesser;
  };
  const std::vector<int32_t> guesses = TaggedHandles(TLoginThrottle::kFreeFailures + 2, {handle});
  // The clock stands still: these are answered at once.
  for (int i = 0; i < TLoginThrottle::kFreeFailures; ++i) {
    EXPECT_EQ(guess(guesses[i])->Receive().Status, STORE_REMOTECONNECT);
  }
  int32_t failures = TLoginThrottle::kFreeFailures;
  for (const uint32_t delay : {100u, 200u}) {
    auto guesser = guess(guesses[failures]);
    const std::string text = "Re-connection slowed down by " + std::to_string(delay) +
                             " milliseconds after " + std::to_string(failures++) +
                             " failed logins from this address";
    EXPECT_TRUE(Host.WaitFor([&] { return Host.CountLog(text) == 1; })) << text;
    Host.Clear();
    AdvanceSeconds((delay - 10) / 1000.0);
    EXPECT_TRUE(guesser->Silent(0)) << "answered before its time";
    AdvanceSeconds(10 / 1000.0);
    EXPECT_EQ(guesser->Receive().Status, STORE_REMOTECONNECT);
  }
  // A LOGIN from the guessing address waits as well.
  TRawClient login(MainPort());
  ASSERT_EQ(login.Connect(), 0);
  EXPECT_EQ(SlowedLogin(login, "Vornith", 400, failures), 0);
  // The owner, from its own address, takes its session back at once.
  TRawClient back(MainPort(), "127.0.0.2");
  EXPECT_EQ(back.Reconnect(handle, false, "ownerhost1"), 0);
}

// Which RECONNECTs that take no session over count as a failure of their address: only a handle
// that no honest client holds. Each case comes from an address of its own.
TEST_F(TLoginSlowdownTest, OnlyAHandleNoHonestClientHoldsCountsAsAGuess) {
  // Handles of the run before a restart; of these the first that the new run's tag does not
  // claim (one in 256 is claimed by chance: see the next test).
  std::vector<int32_t> earlier;
  for (int i = 0; i < 4; ++i) {
    TRawClient client(MainPort());
    ASSERT_EQ(client.Connect(40900, false, "earlierhost"), 0);
    earlier.push_back(client.Handle());
  }
  RestartServer(Options());
  const auto earlierHandle = std::find_if(earlier.begin(), earlier.end(), [&](int32_t Handle) {
    return !Server().SessionHandles().OfThisRun(Handle);
  });
  ASSERT_NE(earlierHandle, earlier.end());
  // A session of this run that ended: its client logged out.
  int32_t ended = 0;
  {
    TRawClient client(MainPort());
    ASSERT_EQ(client.Connect(40900, false, "endedhost"), 0);
    ASSERT_EQ(client.Login(), 0);
    ended = client.Handle();
    ASSERT_TRUE(client.Send(REQUEST_LOGOUT));
    ASSERT_TRUE(Host.WaitFor([&] { return Server().GetSessionCount() == 0; }));
  }
  // A live session whose client is still connected.
  TRawClient owner(MainPort(), "127.0.0.2");
  ASSERT_EQ(owner.Connect(40900, false, "ownerhost1", 7), 0);
  ASSERT_EQ(owner.Login(), 0);
  struct TCase {
    const char* Text;
    int32_t Handle;
    std::string Identity;
    int32_t ThreadId;
    uint16_t Status;
    bool Counts;
  };
  const TCase cases[] = {
      {"an earlier run's handle", *earlierHandle, "earlierhost", 7, STORE_REMOTECONNECT, false},
      {"an ended session's handle", ended, "endedhost", 7, STORE_REMOTECONNECT, false},
      {"a handle this run never issued", TaggedHandles(1, {ended, owner.Handle()}).front(),
       "ownerhost1", 7, STORE_REMOTECONNECT, true},
      {"a live handle from another client", owner.Handle(), "otherhost", 7, STORE_REMOTECONNECT,
       true},
      // A client's keep-alive thread may notice a lost connection first.
      {"a live handle from another thread of its client", owner.Handle(), "ownerhost1", 8,
       STORE_REMOTECONNECT, false},
      // The server has not noticed yet that the old connection is gone: it closes it.
      {"a live handle of another connection from its client", owner.Handle(), "OWNERHOST1", 7, 0,
       false},
  };
  int host = 10;
  for (const TCase& c : cases) {
    const std::string address = "127.0.0." + std::to_string(host++);
    TRawClient client(MainPort(), address);
    EXPECT_EQ(client.Reconnect(c.Handle, false, c.Identity, c.ThreadId), c.Status) << c.Text;
    EXPECT_EQ(AddressFailures(address), c.Counts ? 1 : 0) << c.Text;
  }
}

// After a restart every client behind one address comes back with its handle of the earlier run,
// and retries it (the failed request's retry, the next request, the keep-alive): none of them
// waits, and the logins that follow do not either. (An earlier handle carries the new run's tag
// by chance, one in 256, and counts once; three of twelve do so about once in 80000 runs.)
TEST_F(TLoginSlowdownTest, ClientsBehindOneAddressComingBackAfterARestartAreNotSlowedDown) {
  constexpr int kClients = 12;
  RestartServer(Options(kClients));
  const auto identity = [](int Client) { return "nathost" + std::to_string(Client); };
  std::vector<int32_t> handles;
  for (int i = 0; i < kClients; ++i) {
    TRawClient client(MainPort(), "127.0.0.2");
    ASSERT_EQ(client.Connect(40900, false, identity(i)), 0);
    ASSERT_EQ(client.Login(), 0);
    handles.push_back(client.Handle());
  }
  RestartServer(Options(kClients));
  // The clock stands still: a RECONNECT or LOGIN that waited would not be answered.
  for (int retry = 0; retry < 3; ++retry) {
    for (int i = 0; i < kClients; ++i) {
      TRawClient client(MainPort(), "127.0.0.2");
      EXPECT_EQ(client.Reconnect(handles[i], false, identity(i)), STORE_REMOTECONNECT);
    }
  }
  std::vector<std::unique_ptr<TRawClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<TRawClient>(MainPort(), "127.0.0.2"));
    ASSERT_EQ(clients.back()->Connect(40900, false, identity(i)), 0);
    EXPECT_EQ(clients.back()->Login(), 0);
  }
}

// One client whose handle carries this run's tag without having been issued by it (an earlier
// run's handle does by chance, one in 256) retries it at every request and keep-alive: its
// address counts it once, and a colleague behind the same address logs in at once.
TEST_F(TLoginSlowdownTest, AClientRetryingOneHandleCountsOnce) {
  const int32_t unlucky = TaggedHandles(1).front();
  for (int retry = 0; retry < 2 * TLoginThrottle::kFreeFailures; ++retry) {
    TRawClient client(MainPort(), "127.0.0.2");
    ASSERT_EQ(client.Reconnect(unlucky, false, "unluckyhost"), STORE_REMOTECONNECT)
        << "retry " << retry << " waited";
  }
  EXPECT_EQ(AddressFailures("127.0.0.2"), 1);
  // The clock stands still: a login that waited would not be answered.
  TRawClient colleague(MainPort(), "127.0.0.2");
  ASSERT_EQ(colleague.Connect(40900, false, "colleaguehost"), 0);
  EXPECT_EQ(colleague.Login(), 0);
}

// Owners behind an address with failures (a colleague's wrong passwords) take their dropped
// sessions back all at once: each waits its turn, none is refused (a refusal reads to the client
// as a session that is gone).
TEST_F(TLoginSlowdownTest, OwnersBehindAnAddressWithFailuresGetTheirSessionsBack) {
  constexpr int kOwners = 2 * (TLoginThrottle::kMaxWaiting + 1);
  RestartServer(Options(kOwners));
  const auto identity = [](int Owner) { return "ownerhost" + std::to_string(Owner); };
  std::vector<int32_t> handles;
  for (int i = 0; i < kOwners; ++i) {
    TRawClient client(MainPort(), "127.0.0.2");
    ASSERT_EQ(client.Connect(40900, false, identity(i)), 0);
    ASSERT_EQ(client.Login(), 0);
    handles.push_back(client.Handle());
  }
  ASSERT_TRUE(Host.WaitFor([&] { return Host.CountEvents("disconnect 127.0.0.2") == kOwners; }));
  WrongPasswords("127.0.0.2");
  Host.Clear();
  std::vector<std::unique_ptr<TRawClient>> owners;
  for (int i = 0; i < kOwners; ++i) {
    owners.push_back(SendReconnect(MainPort(), "127.0.0.2", handles[i], identity(i)));
  }
  // The clock stands still: all of them wait.
  ASSERT_TRUE(Host.WaitFor([&] {
    const std::vector<TLogEntry> log = Host.Log();
    return std::count_if(log.begin(), log.end(), [](const TLogEntry& Entry) {
             return Entry.Message.starts_with("Re-connection slowed down by ");
           }) == kOwners;
  }));
  for (int i = 0; i < kOwners; ++i) EXPECT_TRUE(owners[i]->Silent(0)) << "owner " << i;
  // Each wait is logged with the handle its client sent.
  for (const TLogEntry& entry : Host.Log()) {
    if (!entry.Message.starts_with("Re-connection slowed down by ")) continue;
    EXPECT_NE(std::find(handles.begin(), handles.end(), entry.SessionHandle), handles.end())
        << entry.Message << ": " << entry.SessionHandle;
  }
  AdvanceSeconds(kOwners * TLoginThrottle::kFirstDelayMs / 1000.0);
  for (int i = 0; i < kOwners; ++i) EXPECT_EQ(owners[i]->Receive().Status, 0) << "owner " << i;
}

// An address that keeps sending RECONNECTs that find no session, here with handles that lack
// this run's tag (which count nothing, being an earlier run's or a blind guess), keeps its
// failures while it does so: they are forgotten a quiet quarter of an hour after its last
// RECONNECT, not after its last failure.
TEST_F(TLoginSlowdownTest, AnAddressThatKeepsMissingSessionsKeepsItsFailures) {
  WrongPasswords("127.0.0.3");
  int32_t untagged = 1;
  while (Server().SessionHandles().OfThisRun(untagged)) ++untagged;
  for (int i = 0; i < 2; ++i) {
    AdvanceSeconds(600);
    auto client = SendReconnect(MainPort(), "127.0.0.3", untagged, "guesshost");
    EXPECT_TRUE(Host.WaitFor([&] {
      return Host.CountLog(
                 "Re-connection slowed down by 100 milliseconds after 3 failed logins "
                 "from this address") == 1;
    })) << "RECONNECT "
        << i;
    Host.Clear();
    AdvanceSeconds(TLoginThrottle::kFirstDelayMs / 1000.0);
    EXPECT_EQ(client->Receive().Status, STORE_REMOTECONNECT);
  }
  EXPECT_EQ(AddressFailures("127.0.0.3"), TLoginThrottle::kFreeFailures);
  AdvanceSeconds(TLoginThrottle::kForgetSeconds);
  EXPECT_EQ(AddressFailures("127.0.0.3"), 0);
}

// A blocked address is refused at once on either port, however many failures it has earned: it
// is refused before it waits a turn.
TEST_F(TLoginSlowdownTest, ABlockedAddressIsRefusedBeforeItWaits) {
  WrongPasswords("127.0.0.3");
  TConfigSettings settings = Configuration().GetConfig();
  settings.BlockedAddresses = {"127.0.0.3"};
  Configuration().SetConfig(settings);
  // The clock stands still: a RECONNECT that waited would not be answered.
  for (const bool admin : {false, true}) {
    TRawClient client(admin ? AdminPort() : MainPort(), "127.0.0.3");
    EXPECT_EQ(client.Reconnect(12345, admin, "blockedhost"), STORE_REMOTEADDRESSBLOCK)
        << (admin ? "administration port" : "main port");
  }
}

// The administration port counts guessed handles as the main port does, by the same rules.
// Each case comes from an address of its own.
TEST_F(TLoginSlowdownTest, GuessedHandlesCountOnTheAdministrationPortToo) {
  auto mainSession = std::make_unique<TRawClient>(MainPort(), "127.0.0.2");
  ASSERT_EQ(mainSession->Connect(40900, false, "mainhost"), 0);
  ASSERT_EQ(mainSession->Login(), 0);
  auto admin = AdminClient();
  const int32_t endedAdmin = admin->Handle();
  ASSERT_TRUE(admin->Send(REQUEST_LOGOUT));
  ASSERT_TRUE(admin->WaitClosed());
  int32_t untagged = 1;
  while (Server().SessionHandles().OfThisRun(untagged)) ++untagged;
  struct TCase {
    const char* Text;
    int32_t Handle;
    bool Counts;
  };
  const TCase cases[] = {
      {"an ended administration session's handle", endedAdmin, false},
      {"a handle without this run's tag", untagged, false},
      {"a handle this run never issued",
       TaggedHandles(1, {endedAdmin, mainSession->Handle()}).front(), true},
      {"a main session's handle", mainSession->Handle(), true},
  };
  int host = 10;
  for (const TCase& c : cases) {
    const std::string address = "127.0.0." + std::to_string(host++);
    TRawClient client(AdminPort(), address);
    EXPECT_EQ(client.Reconnect(c.Handle, true, "adminhost"), STORE_REMOTECONNECT) << c.Text;
    EXPECT_EQ(AddressFailures(address), c.Counts ? 1 : 0) << c.Text;
  }
}

// The server stops while a RECONNECT waits its turn: the wait ends, unanswered, and the stop
// does not wait for the turn.
TEST_F(TLoginSlowdownTest, AStopEndsAReconnectsWait) {
  for (int32_t guess = 1; guess <= 8; ++guess)
    Server().LoginThrottle().FailedGuess("127.0.0.3", guess);
  auto client = SendReconnect(MainPort(), "127.0.0.3", 12345, "waitinghost");
  ASSERT_TRUE(Host.WaitFor([&] {
    return Host.CountLog(
               "Re-connection slowed down by 3200 milliseconds after 8 failed logins "
               "from this address") == 1;
  }));
  StopServer();
  EXPECT_FALSE(client->Receive().Received);
}

// A fresh address for each guess at one name: the name's failures slow every address down, the
// right password no more than the others; once it is given the name's failures are forgotten.
TEST_F(TLoginSlowdownTest, AFreshAddressPerGuessIsSlowedByTheNamesFailures) {
  int host = 10;
  const auto fresh = [&] {
    auto client = std::make_unique<TRawClient>(MainPort(), "127.0.0." + std::to_string(host++));
    EXPECT_EQ(client->Connect(), 0);
    return client;
  };
  for (int i = 0; i < TLoginThrottle::kFreeFailures; ++i) {
    EXPECT_EQ(fresh()->Login("Admin", "guess"), STORE_REMOTEINVLOGIN);
  }
  int32_t failures = TLoginThrottle::kFreeFailures;
  for (const uint32_t delay : {100u, 200u, 400u}) {
    EXPECT_EQ(SlowedLogin(*fresh(), "guess", delay, failures++, " failed logins of this user"),
              STORE_REMOTEINVLOGIN);
  }
  EXPECT_EQ(SlowedLogin(*fresh(), "Vornith", 800, failures, " failed logins of this user"), 0);
  EXPECT_EQ(fresh()->Login("Admin", "guess"), STORE_REMOTEINVLOGIN);
}

}  // namespace
}  // namespace tablestore::server_testing
