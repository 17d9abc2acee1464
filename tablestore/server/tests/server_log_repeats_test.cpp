// Log entries that one client address can repeat without end are summarised: the first few of a
// minute in full, the rest counted into one entry once the minute has passed, address by address
// and kind by kind. Failed logins reach the log so, whatever their pace, and so does every other
// entry a client can make its connection write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/datetime.h"
#include "tablestore/server/log_repeats.h"
#include "tablestore/server/tests/server_test_support.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore::server_testing {
namespace {

constexpr int32_t kFull = TLogRepeats::kFullEntries;

TLogEntry EntryFrom(const std::string& Address, const std::string& User = "guesser") {
  TLogEntry entry;
  entry.Category = kLogWarning;
  entry.Kind = kLogInvalidLogin;
  entry.Message = "Invalid login";
  entry.ClientAddress = Address;
  entry.UserName = User;
  return entry;
}

std::string Summary(const std::string& Key, int32_t Count) {
  return Key + ": " + std::to_string(Count) + " more from this address within 60 seconds, not " +
         "written one by one";
}

TEST(TLogRepeatsTest, AnAddressRepeatingAKindIsSummarisedOnceItsMinuteHasPassed) {
  const TDateTime start = EncodeDate(2026, 3, 1) + 0.5;
  TLogRepeats repeats;
  std::vector<TLogEntry> summaries;
  // How many of n entries are written in full.
  const auto admitted = [&](const std::string& Address, const std::string& Key, int32_t Count,
                            TDateTime Moment, const std::string& User = "guesser") {
    int32_t written = 0;
    for (int32_t i = 0; i < Count; ++i) {
      written += repeats.Admit(EntryFrom(Address, User), Key, Moment, summaries) ? 1 : 0;
    }
    return written;
  };
  EXPECT_EQ(admitted("10.0.0.1", "Invalid login", kFull + 4, start), kFull);
  EXPECT_EQ(admitted("10.0.0.1", "Invalid login", 1, start, "last"), 0);
  // Other addresses and other kinds are followed apart.
  EXPECT_EQ(admitted("10.0.0.2", "Invalid login", 1, start), 1);
  EXPECT_EQ(admitted("10.0.0.1", "Login slowed down", kFull, start), kFull);
  EXPECT_TRUE(summaries.empty());

  // Before the minute is over nothing is summarised; then one entry counts what was left out,
  // with the connection data of the last one.
  EXPECT_TRUE(repeats.TakeEnded(start + 59 / kSecondsPerDay, false).empty());
  const std::vector<TLogEntry> ended = repeats.TakeEnded(start + 60 / kSecondsPerDay, false);
  ASSERT_EQ(ended.size(), 1u) << "only a minute that left entries out is summarised";
  EXPECT_EQ(ended[0].Message, Summary("Invalid login", 5));
  EXPECT_EQ(ended[0].ClientAddress, "10.0.0.1");
  EXPECT_EQ(ended[0].UserName, "last");
  EXPECT_EQ(ended[0].Kind, kLogInvalidLogin);

  // The next minute starts afresh; a summary whose minute ended comes with the next entry.
  const TDateTime later = start + 61 / kSecondsPerDay;
  EXPECT_EQ(admitted("10.0.0.1", "Invalid login", kFull + 2, later), kFull);
  EXPECT_EQ(admitted("10.0.0.3", "Invalid login", 1, later + 60 / kSecondsPerDay), 1);
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0].Message, Summary("Invalid login", 2));
  summaries.clear();

  // Stopping summarises every minute that left something out, ended or not.
  EXPECT_EQ(admitted("10.0.0.4", "Invalid login", kFull + 1, later), kFull);
  const std::vector<TLogEntry> last = repeats.TakeEnded(later, true);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].ClientAddress, "10.0.0.4");
  EXPECT_TRUE(repeats.TakeEnded(later + 1, true).empty());
}

TEST(TLogRepeatsTest, PastTheFollowedAddressesTheOldestMinuteIsSummarisedAtOnce) {
  const TDateTime start = EncodeDate(2026, 3, 1);
  TLogRepeats repeats;
  std::vector<TLogEntry> summaries;
  for (int32_t i = 0; i <= kFull; ++i) repeats.Admit(EntryFrom("oldest"), "K", start, summaries);
  for (size_t i = 1; i < TLogRepeats::kMaxFollowed; ++i) {
    EXPECT_TRUE(repeats.Admit(EntryFrom("a" + std::to_string(i)), "K", start + 1 / kSecondsPerDay,
                              summaries));
  }
  EXPECT_TRUE(summaries.empty());
  EXPECT_TRUE(repeats.Admit(EntryFrom("newest"), "K", start + 2 / kSecondsPerDay, summaries));
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0].ClientAddress, "oldest");
  EXPECT_EQ(summaries[0].Message, Summary("K", 1));
}

class TFailedLoginLogTest : public TServerTest {
 protected:
  void SetUp() override {
    SetNow(EncodeDate(2026, 3, 1) + 0.5);
    TServerTest::SetUp();
  }
  size_t CountStartingWith(const std::string& Text) {
    size_t count = 0;
    for (const TLogEntry& entry : Host.Log()) count += entry.Message.rfind(Text, 0) == 0 ? 1 : 0;
    return count;
  }
  // A wrong password; a login that waits its turn is let through by moving the clock on once
  // the server has logged that it waits.
  uint16_t FailedLogin(TRawClient& Client) {
    const size_t slowed = CountStartingWith("Login slowed down by ");
    const std::vector<uint8_t> block = Client.LoginBlock("Admin", "guess");
    Client.Send(REQUEST_LOGIN, [&](TFrameWriter& W) {
      W.WriteValue<int32_t>(int32_t(block.size()));
      W.WriteParam(block.data(), int32_t(block.size()));
    });
    if (++sent_ > TLoginThrottle::kFreeFailures) {
      EXPECT_TRUE(
          Host.WaitFor([&] { return CountStartingWith("Login slowed down by ") > slowed; }));
      AdvanceSeconds(TLoginThrottle::kMaxDelayMs / 1000.0 + 0.1);
    }
    return Client.Receive().Status;
  }

  int32_t sent_ = 0;
};

TEST_F(TFailedLoginLogTest, FailedLoginsOfOneAddressAreSummarisedEveryMinute) {
  TRawClient guesser(MainPort());
  ASSERT_EQ(guesser.Connect(), 0);
  const int32_t tries = kFull + 3;
  for (int32_t i = 0; i < tries; ++i) ASSERT_EQ(FailedLogin(guesser), STORE_REMOTEINVLOGIN);
  EXPECT_EQ(Host.CountLog("Invalid login"), size_t(kFull));
  // Another address is written in full meanwhile.
  TRawClient other(MainPort(), "127.0.0.2");
  ASSERT_EQ(other.Connect(), 0);
  EXPECT_EQ(other.Login("Someone", "wrong"), STORE_REMOTEINVLOGIN);
  EXPECT_EQ(Host.CountLog("Invalid login"), size_t(kFull + 1));

  // The next failure after the minute brings the count of those left out, then itself.
  AdvanceSeconds(60);
  ASSERT_EQ(FailedLogin(guesser), STORE_REMOTEINVLOGIN);
  std::vector<std::string> last;
  for (const TLogEntry& entry : Host.Log()) {
    if (entry.ClientAddress == "127.0.0.1" && entry.Kind == kLogInvalidLogin &&
        entry.Message.rfind("Login slowed down", 0) != 0) {
      last.push_back(entry.Message);
    }
  }
  ASSERT_GE(last.size(), 2u);
  EXPECT_EQ(last[last.size() - 2], Summary("Invalid login", tries - kFull));
  EXPECT_EQ(last.back(), "Invalid login");
}

// The same clock and server as the failed logins.
class TClientCausedLogTest : public TFailedLoginLogTest {};

// Connections refused, accepted and closed, requests that fail and frames refused, each caused
// more often than a minute's full entries: every kind gets its full entries and, when the server
// stops, one entry with the count of the rest.
TEST_F(TClientCausedLogTest, EveryKindOfEntryAClientRepeatsIsSummarised) {
  constexpr int32_t kTimes = kFull + 5;
  for (int32_t i = 0; i < kTimes; ++i) {
    TRawClient refused(MainPort());
    EXPECT_EQ(refused.Connect(30000), STORE_REMOTEVERSION);
    TRawClient accepted(MainPort());
    EXPECT_EQ(accepted.Connect(), 0);
  }
  auto client = LoggedInClient();
  for (int32_t i = 0; i < kTimes; ++i) {
    EXPECT_EQ(
        client->Status(REQUEST_OPENDATADIR, [](TFrameWriter& W) { W.WriteString("Nowhere"); }),
        STORE_REMOTENODB);
    // Far more than a request of its kind may carry.
    EXPECT_EQ(client->Status(REQUEST_GETTABLENAMES,
                             [](TFrameWriter& W) {
                               W.WriteValue<int32_t>(1);
                               W.WriteString(std::string(128 << 10, 'x'));
                             }),
              STORE_UNCOMPRESS);
  }
  // The connections end, and the minutes are summarised, as the server stops.
  StopServer();
  struct Case {
    std::string key;
    int32_t caused;
  };
  const Case cases[] = {
      {"Connection rejected, incorrect client version", kTimes},
      {"Connection accepted", kTimes + 1},
      {"Connection closed", 2 * kTimes + 1},
      {"Engine error", 2 * kTimes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    size_t full = 0;
    size_t summaries = 0;
    for (const TLogEntry& entry : Host.Log()) {
      if (entry.ClientAddress != "127.0.0.1") continue;
      full += entry.Message == c.key || entry.Message.rfind(c.key + " [", 0) == 0 ? 1 : 0;
      summaries += entry.Message == Summary(c.key, c.caused - kFull) ? 1 : 0;
    }
    EXPECT_EQ(full, size_t(kFull));
    EXPECT_EQ(summaries, 1u);
  }
}

}  // namespace
}  // namespace tablestore::server_testing
