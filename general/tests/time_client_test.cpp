/*
 * Drives the time client against a daytime server on the loopback address, with a clock setter
 * that records the time instead of changing the system's. Each test chooses the server's reply and
 * the list of entries, then checks the text returned, the entry now current and whether the clock
 * was set. The last test calls the reply parser directly, without a connection.
 */
#include "general/time_client.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "general/my_string_list.h"
#include "general/tests/general_fixture.h"
#include "platform/devices/testing/daytime_server.h"

namespace general {
namespace {

using testing_support::DaytimeServer;

// The line breaks and the space around the reply are there to be trimmed; the date is in year,
// month, day order.
const char kReply[] = "\n53907 06-06-21 19:05:33 50 0 0 812.3 UTC(NIST) * \n";

class TimeClientTest : public GeneralTest {
 protected:
  // Entries on 127.0.0.1 reach the server; other loopback addresses refuse the connection.
  void StartWith(uint16_t Port, const std::array<const char*, 6>& Hosts) {
    TTimeServerList list;
    for (int i = 0; i < kTimeServerCount; ++i) list.Hosts[i] = Hosts[i];
    list.Port = Port;
    list.ConnectTimeoutMs = 1000;
    list.ReadTimeoutMs = 1000;
    TGeneralSetup setup;
    setup.ProgramFile = dir_.file("prog");
    setup.TimeServers = list;
    // Stands in for the system clock and holds a pointer to the fixture, so it must not be called
    // after the fixture is gone. A refusal throws before set_to_ changes.
    setup.ClockSetter = [this](double Utc) {
      if (refuse_clock_) throw Exception("Cannot set the system clock: Operation not permitted");
      set_to_ = Utc;
    };
    InitializeGeneral(setup);
  }

  // Empty until the setter has accepted a time, which lets the tests tell "never set" from any
  // value.
  std::optional<double> set_to_;
  bool refuse_clock_ = false;
};

TEST_F(TimeClientTest, FailsOverFromDeadEntriesAndStartsWhereItLastSucceeded) {
  DaytimeServer server(kReply);
  // The server must be running first, since its port goes into the list. Only the third entry
  // reaches it.
  StartWith(server.port(),
            {"127.0.0.2", "127.0.0.3", "127.0.0.1", "127.0.0.2", "127.0.0.4", "127.0.0.5"});
  // Entries are counted from 1, although Hosts is indexed from 0: the working Hosts[2] is reported
  // as 3.
  EXPECT_EQ(CurrentTimeServer(), 1);
  std::string text;
  QueryTimeServer(text);
  EXPECT_EQ(text, "53907 06-06-21 19:05:33 50 0 0 812.3 UTC(NIST) *");
  EXPECT_EQ(CurrentTimeServer(), 3);
  QueryTimeServer(text);
  EXPECT_EQ(CurrentTimeServer(), 3);
  EXPECT_EQ(server.connections(), 2);
}

TEST_F(TimeClientTest, AllEntriesDeadLeavesTheCurrentEntry) {
  DaytimeServer server(kReply);
  StartWith(server.port(),
            {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.2", "127.0.0.5", "127.0.0.6"});
  // A value left from before shows that failure clears the text rather than leaving it untouched.
  std::string text = "stale";
  SetClockFromTimeServer(text);
  EXPECT_EQ(text, "");
  EXPECT_EQ(CurrentTimeServer(), 1);
  EXPECT_FALSE(set_to_.has_value());
}

TEST_F(TimeClientTest, SetsTheClockFromTheAnswer) {
  DaytimeServer server(kReply);
  StartWith(server.port(),
            {"127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1"});
  // Fixes the current time at 18:00:00, more than an hour before the reply's 19:05:33, so the
  // recorded time can only come from the reply.
  TScopedClock now(EncodeDate(2006, 6, 21) + EncodeTime(18, 0, 0, 0));
  PrintList->Add("listing");
  std::string text;
  SetClockFromTimeServer(text);
  ASSERT_TRUE(set_to_.has_value());
  EXPECT_DOUBLE_EQ(*set_to_, EncodeDate(2006, 6, 21) + EncodeTime(19, 5, 33, 0));
  EXPECT_NE(text.find(" System time updated from NIST"), std::string::npos) << text;
  // The searched phrase is 30 characters long, so this requires it to end the text.
  EXPECT_EQ(text.find(" System time updated from NIST") + 30, text.size());
  EXPECT_EQ(PrintList->Count(), 0);
  EXPECT_EQ(CurrentFormatSettings()->ShortDateFormat, "MM/dd/yyyy") << "formats untouched";

  refuse_clock_ = true;
  // A refused clock raises nothing here: the text comes back empty and the reason is the last line
  // of the run log.
  SetClockFromTimeServer(text);
  EXPECT_EQ(text, "");
  EXPECT_NE(RunLog->Strings(RunLog->LastIndex()).find("Operation not permitted"),
            std::string::npos);
}

TEST_F(TimeClientTest, GarbageAnswersAreRefused) {
  using namespace std::string_literals;
  // In turn: no date, month 13, 30 February, hour 24, fields without leading zeros, zero bytes
  // alone, a zero byte before the date, one inside the date, and an empty reply. The s suffix
  // keeps the embedded zero bytes, which a plain literal's conversion would cut off.
  for (const std::string& reply :
       {"garbage"s, "53907 06-13-21 19:05:33 50"s, "53907 06-02-30 19:05:33"s,
        "53907 06-06-21 24:05:33"s, "53907 6-6-21 19:5:33"s, "\0\0\0"s,
        "\0 53907 06-06-21 19:05:33 50"s, "53907 06-06\0-21 19:05:33 50"s, ""s}) {
    DaytimeServer server(reply);
    StartWith(server.port(),
              {"127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1"});
    std::string text;
    SetClockFromTimeServer(text);
    EXPECT_EQ(text, "") << reply.c_str();
    EXPECT_FALSE(set_to_.has_value()) << reply.c_str();
    // Pairs with the InitializeGeneral in StartWith, which runs once for each reply.
    FinalizeGeneral();
  }
}

TEST_F(TimeClientTest, AnswerEndsAtItsFirstZeroByte) {
  using namespace std::string_literals;
  DaytimeServer server("53907 06-06-21 19:05:33 50\0 99-99-99"s);
  StartWith(server.port(),
            {"127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1"});
  std::string text;
  QueryTimeServer(text);
  EXPECT_EQ(text, "53907 06-06-21 19:05:33 50");
}

TEST_F(TimeClientTest, SilentServerTimesOut) {
  DaytimeServer silent("", /*hold=*/true);
  // The server accepts the connection and then stays silent, so the 20 ms read time-out decides
  // the outcome.
  TTimeServerList list;
  list.Hosts.fill("127.0.0.1");
  list.Port = silent.port();
  list.ReadTimeoutMs = 20;
  SetTimeServers(list);
  std::string text = "stale";
  QueryTimeServer(text);
  EXPECT_EQ(text, "");
  // All entries lead to this server, so moving on to another one would show up as a further
  // connection.
  EXPECT_EQ(silent.WaitForConnections(1), 1) << "a time-out does not try the next entry";
}

TEST(DaytimeReply, Parsing) {
  double utc = 0;
  ASSERT_TRUE(ParseDaytimeReply("53907 06-06-21 19:05:33 50 0 0 812.3 UTC(NIST) *", 2006, utc));
  EXPECT_DOUBLE_EQ(utc, EncodeDate(2006, 6, 21) + EncodeTime(19, 5, 33, 0));
  // The two-digit year takes its century from the year passed in: 99 with 2150 gives 2199. The
  // time may end the text, but a letter straight after the seconds is refused below.
  ASSERT_TRUE(ParseDaytimeReply("x 99-12-31 23:59:59", 2150, utc));
  EXPECT_DOUBLE_EQ(utc, EncodeDate(2199, 12, 31) + EncodeTime(23, 59, 59, 0));
  EXPECT_FALSE(ParseDaytimeReply("53907 06-06-21 19:05:33X", 2006, utc));
  EXPECT_FALSE(ParseDaytimeReply("53907 06-06-21 19:05", 2006, utc));
  EXPECT_FALSE(ParseDaytimeReply("53907 06-06-21 19:60:00", 2006, utc));
}

}  // namespace
}  // namespace general
