// Password guessing is slowed down by address and by user name: after a few failed logins every
// later login from that address, or under that name, waits, twice as long after each further
// failure up to a few seconds, while other addresses and names are answered at once. The logins
// of one address take turns, a few at most waiting. Time is the test's clock: a login that waits
// is answered only once the test moves the clock on.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/rtl/clock.h"
#include "tablestore/server/login_throttle.h"
#include "tablestore/server/tests/server_test_support.h"
#include "tablestore/storage/engine_errors.h"

namespace tablestore::server_testing {
namespace {

constexpr double kMillisecondsPerDay = kSecondsPerDay * 1000;

// The delay a login from Address under User gets now; its turn ends at once.
uint32_t DelayOf(TLoginThrottle& Throttle, const std::string& Address, const std::string& User) {
  const TLoginThrottle::TTurn turn = Throttle.TakeTurn(Address, User);
  EXPECT_FALSE(turn.Refused);
  Throttle.EndTurn(Address);
  return turn.DelayMs;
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

TEST(TLoginThrottleTest, TheLoginsOfOneAddressTakeTurnsAFewAtMostWaiting) {
  TDateTime now = EncodeDate(2026, 3, 1);
  TScopedClock clock([&] { return now; });
  TLoginThrottle throttle;
  // Without failures no login waits, and none is refused however many come at once.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(throttle.TakeTurn("10.0.0.1", "ann").Refused);
  for (int i = 0; i < 10; ++i) throttle.EndTurn("10.0.0.1");
  for (int i = 0; i < TLoginThrottle::kFreeFailures; ++i) throttle.Failed("10.0.0.1", "ann");
  // The clock stands still: each turn comes 100 milliseconds after the one before.
  std::vector<double> turns;
  for (int i = 0; i <= TLoginThrottle::kMaxWaiting; ++i) {
    const TLoginThrottle::TTurn turn = throttle.TakeTurn("10.0.0.1", "ann");
    ASSERT_FALSE(turn.Refused);
    turns.push_back((turn.At - now) * kMillisecondsPerDay);
  }
  for (size_t i = 0; i < turns.size(); ++i) EXPECT_NEAR(turns[i], 100.0 * (i + 1), 0.5);
  EXPECT_TRUE(throttle.TakeTurn("10.0.0.1", "bob").Refused);
  EXPECT_FALSE(throttle.TakeTurn("10.0.0.2", "ann").Refused) << "another address";
  throttle.EndTurn("10.0.0.2");
  throttle.EndTurn("10.0.0.1");
  const TLoginThrottle::TTurn next = throttle.TakeTurn("10.0.0.1", "ann");
  ASSERT_FALSE(next.Refused);
  EXPECT_NEAR((next.At - now) * kMillisecondsPerDay, 500.0, 0.5);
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
  static void SendLogin(TRawClient& Client, const std::string& Password) {
    const std::vector<uint8_t> block = Client.LoginBlock("Admin", Password);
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
