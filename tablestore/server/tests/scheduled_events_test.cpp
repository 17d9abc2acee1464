// Scheduled events: when the check finds an event due, and what a run does with its outcome.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

#include "platform/rtl/clock.h"
#include "tablestore/server/tests/server_test_support.h"

namespace tablestore::server_testing {
namespace {

// A TDateTime counts days with the time of day as the fraction, so date and time simply add up:
// At(2024, 5, 6, 12) is that day's number plus 0.5. The time parts default to 0, which makes a
// bare date midnight.
TDateTime At(int Year, int Month, int Day, int Hour = 0, int Minute = 0, int Second = 0) {
  return EncodeDate(Year, Month, Day) + EncodeTime(Hour, Minute, Second, 0);
}

// A schedule open all day from 2024 to 2030.
TEventSchedule AllDay(uint8_t RunKind) {
  TEventSchedule schedule;
  schedule.RunKind = RunKind;
  schedule.StartDate = At(2024, 1, 1);
  schedule.EndDate = At(2030, 12, 31);
  schedule.StartTime = 0;
  // The last millisecond of the day, so the time window leaves no gap before midnight.
  schedule.EndTime = EncodeTime(23, 59, 59, 999);
  schedule.Interval = 1;
  schedule.WeekDays.fill(1);
  schedule.Months.fill(1);
  return schedule;
}

class TEventsTest : public TServerTest {
 protected:
  void SetUp() override {
    TServerTest::SetUp();
    // The callback reads raise_ and complete_ when a run reaches it, so a test sets the outcome of
    // the next run by changing a field. RunsAt waits for the run to end, which keeps such a change
    // from racing with it.
    Host.SetOnScheduledEvent([this](const std::string&, bool& Completed) {
      if (raise_) throw std::runtime_error("host failure");
      Completed = complete_;
    });
  }

  // Runs the check at Moment; true when it started a run of Name (which is waited for).
  bool RunsAt(const std::string& Name, TDateTime Moment) {
    // Lives until the function returns, so the check and the run it starts both read Moment; that
    // is why LastRun can be compared with the moment exactly.
    TScopedClock clock(Moment);
    // A test may run the same event several times, so a run shows as a rise of the count, not as a
    // count of 1.
    const size_t before = Host.CountEvents("event " + Name);
    Server().CheckScheduledEvents();
    EXPECT_TRUE(Host.WaitFor([&] { return Server().RunningEventCount() == 0; }));
    return Host.CountEvents("event " + Name) > before;
  }
  TDateTime LastRun(const std::string& Name) {
    TConfigEvent event;
    EXPECT_TRUE(Configuration().GetEvent(Name, event));
    return event.LastRun;
  }

  bool complete_ = true;
  bool raise_ = false;
};

TEST_F(TEventsTest, ADailyEventCountsWholeDaysFromItsLastRun) {
  Configuration().AddEvent("Daily", AllDay(kRunDaily));
  // A day counted from 10:00:30 on 6 May ends at 10:00:30 on 7 May: one second earlier is refused
  // although the calendar day has changed.
  Configuration().SetEventLastRun("Daily", At(2024, 5, 6, 10, 0, 30));
  EXPECT_FALSE(RunsAt("Daily", At(2024, 5, 7, 10, 0, 0)));
  EXPECT_FALSE(RunsAt("Daily", At(2024, 5, 7, 10, 0, 29)));
  EXPECT_TRUE(RunsAt("Daily", At(2024, 5, 7, 10, 0, 30)));
  EXPECT_EQ(LastRun("Daily"), At(2024, 5, 7, 10, 0, 30));
  EXPECT_EQ(Host.CountLog("Scheduled event Daily started"), 1u);
  EXPECT_EQ(Host.CountLog("Scheduled event Daily completed"), 1u);
}

TEST_F(TEventsTest, AnHourlyEventWaitsItsIntervalOfHours) {
  TEventSchedule schedule = AllDay(kRunHourly);
  // The run at 08:00 becomes the last run, so the next is due at 11:00 and 10:59:59 is a second
  // short.
  schedule.Interval = 3;
  Configuration().AddEvent("Hourly", schedule);
  EXPECT_TRUE(RunsAt("Hourly", At(2024, 5, 6, 8))) << "a new event is due at once";
  EXPECT_FALSE(RunsAt("Hourly", At(2024, 5, 6, 10, 59, 59)));
  EXPECT_TRUE(RunsAt("Hourly", At(2024, 5, 6, 11)));
}

TEST_F(TEventsTest, AWeeklyEventRunsOnItsWeekDaysOnly) {
  TEventSchedule schedule = AllDay(kRunWeekly);
  // Slot 0 is Sunday, so the 1 in slot 1 stands for Monday: 6 and 13 May run, Tuesday the 7th and
  // Sunday the 12th do not.
  schedule.WeekDays = {0, 1, 0, 0, 0, 0, 0};
  Configuration().AddEvent("Monday", schedule);
  // 5 May 2024 is a Sunday.
  EXPECT_FALSE(RunsAt("Monday", At(2024, 5, 5, 12)));
  EXPECT_TRUE(RunsAt("Monday", At(2024, 5, 6, 12)));
  EXPECT_FALSE(RunsAt("Monday", At(2024, 5, 7, 12)));
  EXPECT_FALSE(RunsAt("Monday", At(2024, 5, 12, 12)));
  EXPECT_TRUE(RunsAt("Monday", At(2024, 5, 13, 12)));
}

TEST_F(TEventsTest, MonthlyEventsRunOnTheirDayOnceThatDay) {
  // MonthDay 31 names a day of the month, while 33 and 36 select the second and the last Weekday
  // of the month. Weekday counts from 1 for Sunday, so 3 is Tuesday and 6 is Friday. The codes 0
  // and 37 are expected to match no day.
  const struct {
    const char* Name;
    uint8_t MonthDay;
    uint8_t Weekday;
    std::vector<TDateTime> Runs;
    std::vector<TDateTime> Skips;
  } cases[] = {
      // The second Tuesday: 14 May and 11 June 2024.
      {"Second Tuesday",
       33,
       3,
       {At(2024, 5, 14, 9), At(2024, 6, 11, 9)},
       {At(2024, 5, 7, 9), At(2024, 5, 21, 9), At(2024, 5, 15, 9)}},
      // The 31st: none in June 2024 (30 days).
      {"The 31st", 31, 0, {At(2024, 5, 31, 9), At(2024, 7, 31, 9)}, {At(2024, 6, 30, 9)}},
      // The last Friday: 31 May 2024.
      {"Last Friday", 36, 6, {At(2024, 5, 31, 9)}, {At(2024, 5, 24, 9)}},
      {"No day", 0, 0, {}, {At(2024, 5, 1, 9), At(2024, 5, 31, 9)}},
      {"Past the codes", 37, 3, {}, {At(2024, 5, 14, 9)}},
  };
  for (const auto& c : cases) {
    TEventSchedule schedule = AllDay(kRunMonthly);
    schedule.MonthDay = c.MonthDay;
    schedule.Weekday = c.Weekday;
    Configuration().AddEvent(c.Name, schedule);
    // The skips go first, while the event has no last run: their refusal then comes from the day
    // rule and not from an earlier run.
    for (TDateTime moment : c.Skips) EXPECT_FALSE(RunsAt(c.Name, moment)) << c.Name;
    for (TDateTime moment : c.Runs) EXPECT_TRUE(RunsAt(c.Name, moment)) << c.Name;
    // Every check looks at every event: this one goes before the next case's checks.
    Configuration().DeleteEvent(c.Name);
  }
  // Once a day: a later check on the same day does not run it again.
  TEventSchedule eleventh = AllDay(kRunMonthly);
  eleventh.MonthDay = 11;
  Configuration().AddEvent("The 11th", eleventh);
  EXPECT_TRUE(RunsAt("The 11th", At(2024, 6, 11, 9)));
  EXPECT_FALSE(RunsAt("The 11th", At(2024, 6, 11, 9, 1)));
  EXPECT_TRUE(RunsAt("The 11th", At(2024, 7, 11, 9)));
  Configuration().DeleteEvent("The 11th");
  TEventSchedule skipMay = AllDay(kRunMonthly);
  skipMay.MonthDay = 1;
  // Months counts from 0, so slot 4 is May.
  skipMay.Months[4] = 0;
  Configuration().AddEvent("Not in May", skipMay);
  EXPECT_FALSE(RunsAt("Not in May", At(2024, 5, 1, 9)));
  EXPECT_TRUE(RunsAt("Not in May", At(2024, 6, 1, 9)));
}

TEST_F(TEventsTest, WindowsAreInclusiveToTheMillisecond) {
  TEventSchedule schedule = AllDay(kRunDaily);
  schedule.StartDate = At(2024, 5, 6);
  schedule.EndDate = At(2024, 5, 6) + EncodeTime(18, 0, 0, 0);
  // The date part of a start time does not count: 1 January 2020 plus 9:00 still opens the window
  // at 9:00 on 6 May 2024.
  schedule.StartTime = At(2020, 1, 1) + EncodeTime(9, 0, 0, 0);
  schedule.EndTime = EncodeTime(17, 0, 0, 0);
  Configuration().AddEvent("Office", schedule);
  EXPECT_FALSE(RunsAt("Office", At(2024, 5, 6, 8, 59, 59)));
  // One and a half milliseconds past 17:00, as 1.0 / 86400000 is a millisecond in fractions of a
  // day.
  EXPECT_FALSE(RunsAt("Office", At(2024, 5, 6, 17) + 1.0 / 86400000 * 1.5));
  EXPECT_TRUE(RunsAt("Office", At(2024, 5, 6, 17))) << "the end of the window belongs to it";
  // Forgets the run at 17:00, which would otherwise hold the daily event back at 9:00.
  Configuration().SetEventLastRun("Office", 0);
  EXPECT_TRUE(RunsAt("Office", At(2024, 5, 6, 9))) << "so does its start";
  EXPECT_FALSE(RunsAt("Office", At(2024, 5, 7, 10))) << "past the end date";
}

TEST_F(TEventsTest, AnEventPastItsEndDateNeverRuns) {
  for (uint8_t kind : {kRunOnce, kRunHourly, kRunDaily, kRunWeekly, kRunMonthly}) {
    TEventSchedule schedule = AllDay(kind);
    schedule.EndDate = At(2024, 5, 5);
    // Makes 6 May the monthly event's own day, so that the end date is what refuses it.
    schedule.MonthDay = 6;
    const std::string name = "Ended " + std::to_string(kind);
    Configuration().AddEvent(name, schedule);
    EXPECT_FALSE(RunsAt(name, At(2024, 5, 6, 12))) << int(kind);
  }
}

TEST_F(TEventsTest, AOnceEventIsRetriedUntilItCompletes) {
  Configuration().AddEvent("Once", AllDay(kRunOnce));
  complete_ = false;
  EXPECT_TRUE(RunsAt("Once", At(2024, 5, 6, 12)));
  EXPECT_TRUE(RunsAt("Once", At(2024, 5, 6, 12, 1)));
  EXPECT_EQ(Host.CountLog("Scheduled event Once did not complete"), 2u);
  // A run that does not complete leaves the last run at 0, which keeps the event due a minute
  // later.
  EXPECT_EQ(LastRun("Once"), 0);
  complete_ = true;
  EXPECT_TRUE(RunsAt("Once", At(2024, 5, 6, 12, 2)));
  EXPECT_FALSE(RunsAt("Once", At(2024, 5, 6, 12, 3)));
  EXPECT_FALSE(RunsAt("Once", At(2025, 1, 1, 12)));
}

TEST_F(TEventsTest, AHostFailureIsLoggedAndTheEventStaysDue) {
  Configuration().AddEvent("Fragile", AllDay(kRunDaily));
  raise_ = true;
  EXPECT_TRUE(RunsAt("Fragile", At(2024, 5, 6, 12)));
  EXPECT_EQ(Host.CountLog("Scheduled event Fragile error [host failure]"), 1u);
  EXPECT_EQ(LastRun("Fragile"), 0);
  TConfigEvent event;
  ASSERT_TRUE(Configuration().GetEvent("Fragile", event));
  EXPECT_FALSE(event.Running) << "cleared whatever happened";
  raise_ = false;
  EXPECT_TRUE(RunsAt("Fragile", At(2024, 5, 6, 12, 1)));
}

TEST_F(TEventsTest, ARunningEventIsNotStartedAgain) {
  Configuration().AddEvent("Busy", AllDay(kRunDaily));
  // Set by hand with no run behind it, so RunningEventCount stays 0 and RunsAt has nothing to wait
  // for.
  Configuration().SetEventRunning("Busy", true);
  EXPECT_FALSE(RunsAt("Busy", At(2024, 5, 6, 12)));
}

TEST_F(TEventsTest, DestroyingTheServerWaitsForRunningEvents) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> entered{false};
  Host.SetOnScheduledEvent([&](const std::string&, bool& Completed) {
    entered = true;
    released.wait();
    Completed = true;
  });
  Configuration().AddEvent("Slow", AllDay(kRunDaily));
  TScopedClock clock(At(2024, 5, 6, 12));
  // Called directly, as RunsAt would wait for a run that is held until release is set.
  Server().CheckScheduledEvents();
  ASSERT_TRUE(Host.WaitFor([&] { return entered.load(); }));
  // Stopping blocks until the run ends, and the run ends after this thread sets release; on one
  // thread the two would wait for each other.
  std::future<void> stopped = std::async(std::launch::async, [this] { StopServer(); });
  // While the run goes on, the server's end waits for it.
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  release.set_value();
  stopped.get();
  EXPECT_EQ(Host.CountLog("Scheduled event Slow completed"), 1u);
}

}  // namespace
}  // namespace tablestore::server_testing
