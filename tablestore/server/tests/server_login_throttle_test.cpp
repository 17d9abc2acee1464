// Password guessing is slowed down address by address: after a few failed logins from one
// address every later login from it waits, twice as long after each further failure up to a few
// seconds, while logins from other addresses are answered at once. Time is the test's clock: a
// login that waits is answered only once the test moves the clock on.
#include <gtest/gtest.h>

#include <vector>

#include "platform/rtl/clock.h"
#include "tablestore/server/login_throttle.h"
#include "tablestore/server/tests/server_test_support.h"
#include "tablestore/storage/engine_errors.h"

namespace tablestore::server_testing {
namespace {

constexpr double kSecondsPerDay = 86400;

TEST(TLoginThrottleTest, DelaysDoubleAfterAFewFailuresAndAreForgotten) {
  TDateTime now = EncodeDate(2026, 3, 1);
  TScopedClock clock([&] { return now; });
  TLoginThrottle throttle;
  int32_t failures = 0;
  std::vector<uint32_t> delays;
  for (int i = 0; i < 10; ++i) {
    delays.push_back(throttle.DelayMs("10.0.0.1", failures));
    throttle.Failed("10.0.0.1");
  }
  EXPECT_EQ(delays, (std::vector<uint32_t>{0, 0, 0, 100, 200, 400, 800, 1600, 3200, 3200}));
  EXPECT_EQ(failures, 9);
  EXPECT_EQ(throttle.DelayMs("10.0.0.2", failures), 0u) << "another address";
  EXPECT_EQ(failures, 0);

  // A quiet quarter of an hour forgets the failures.
  now += (TLoginThrottle::kForgetSeconds - 10) / kSecondsPerDay;
  EXPECT_EQ(throttle.DelayMs("10.0.0.1", failures), 3200u);
  now += 10 / kSecondsPerDay;
  EXPECT_EQ(throttle.DelayMs("10.0.0.1", failures), 0u);

  // So does a correct login.
  for (int i = 0; i < 4; ++i) throttle.Failed("10.0.0.3");
  EXPECT_EQ(throttle.DelayMs("10.0.0.3", failures), 200u);
  throttle.Succeeded("10.0.0.3");
  EXPECT_EQ(throttle.DelayMs("10.0.0.3", failures), 0u);
}

class TLoginSlowdownTest : public TServerTest {
 protected:
  void SetUp() override {
    SetNow(EncodeDate(2026, 3, 1) + 0.5);
    TServerTest::SetUp();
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
                       int32_t Failures) {
    SendLogin(Client, Password);
    const std::string text = "Login slowed down by " + std::to_string(Delay) +
                             " milliseconds after " + std::to_string(Failures) +
                             " failed logins from this address";
    EXPECT_TRUE(Host.WaitFor([&] { return Host.CountLog(text) == 1; })) << text;
    Host.Clear();
    AdvanceSeconds((Delay - 10) / 1000.0);
    EXPECT_TRUE(Client.Silent(0)) << "answered before its time";
    AdvanceSeconds(10 / 1000.0);
    return Client.Receive().Status;
  }
};

TEST_F(TLoginSlowdownTest, WrongPasswordsFromOneAddressAreAnsweredLaterAndLater) {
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

  // A correct login from another address is answered at once, the clock standing still.
  TRawClient other(MainPort(), "127.0.0.2");
  ASSERT_EQ(other.Connect(), 0);
  EXPECT_EQ(other.Login(), 0);
  // The administration port counts the same failures.
  TRawClient admin(AdminPort());
  ASSERT_EQ(admin.Connect(40900, true), 0);
  EXPECT_EQ(SlowedLogin(admin, "guess", 3200, failures++), STORE_REMOTEINVLOGIN);

  // The right password from the guessing address waits its turn too, and then it forgets.
  EXPECT_EQ(SlowedLogin(guesser, "Vornith", 3200, failures), 0);
  EXPECT_EQ(guesser.Login("Admin", "guess"), STORE_REMOTEINVLOGIN);
}

}  // namespace
}  // namespace tablestore::server_testing
