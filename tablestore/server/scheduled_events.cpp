// Scheduled events: the once-a-minute check of every event's timetable, and the runs it starts,
// each on a thread of its own that asks the host to do the work.
#include <cmath>

#include "platform/rtl/clock.h"
#include "tablestore/server/data_server.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/lib/date_time_utils.h"

namespace tablestore {

namespace {

// MonthDay has two ranges: 1 to 31 is compared with the day of the month, while 32 to 36 is handed
// unchanged to IsNthWeekdayOfMonth together with Weekday.
constexpr uint8_t kFirstNthWeekday = 32;
constexpr uint8_t kLastNthWeekday = 36;

// The day number and the milliseconds since midnight of a date-time; false for a value outside
// the calendar (a timetable is untrusted input).
bool SplitDateTime(TDateTime Value, int32_t& Day, int32_t& Milliseconds) {
  // NaN compares false with both bounds, so it needs the finite test. The upper bound is the day
  // after the last one, exclusive, so that every time of day on the last day still passes.
  if (!std::isfinite(Value) || Value < MinDateTimeDay || Value >= double(MaxDateTimeDay) + 1) {
    return false;
  }
  const TTimeStamp stamp = DateTimeToTimeStamp(Value);
  Day = stamp.Date;
  Milliseconds = stamp.Time;
  return true;
}

// Whether the event is due at Now.
bool IsDue(const TConfigEvent& Event, TDateTime Now) {
  const TEventSchedule& s = Event.Schedule;
  int32_t today = 0, nowMs = 0, startDay = 0, endDay = 0, startMs = 0, endMs = 0, unused = 0;
  if (!SplitDateTime(Now, today, nowMs) || !SplitDateTime(s.StartDate, startDay, unused) ||
      !SplitDateTime(s.EndDate, endDay, unused) || !SplitDateTime(s.StartTime, unused, startMs) ||
      !SplitDateTime(s.EndTime, unused, endMs)) {
    return false;
  }
  // Both windows include their ends and are tested separately: the time window applies on each day
  // of the date range, not as one span from the first day's start to the last day's end.
  const bool dateWindow = startDay <= today && today <= endDay;
  const bool timeWindow = startMs <= nowMs && nowMs <= endMs;
  if (!dateWindow || !timeWindow) return false;
  int32_t lastDay = 0, lastMs = 0;
  const bool lastRunValid = SplitDateTime(Event.LastRun, lastDay, lastMs);
  switch (s.RunKind) {
    case kRunOnce:
      // A LastRun of 0 means no run has completed, so a run that failed leaves the event due at
      // the next check.
      return Event.LastRun == 0;
    case kRunHourly:
      return lastRunValid && HoursBetween(Event.LastRun, Now) >= s.Interval;
    case kRunDaily:
      return lastRunValid && DaysBetween(Event.LastRun, Now) >= s.Interval;
    // DayOfWeek counts from 1 and WeekDays from 0. The interval and the flagged day must both
    // hold.
    case kRunWeekly:
      return lastRunValid && WeeksBetween(Event.LastRun, Now) >= s.Interval &&
             s.WeekDays[static_cast<size_t>(DayOfWeek(Now) - 1)] != 0;
    case kRunMonthly: {
      uint16_t year, month, day;
      DecodeDate(Now, year, month, day);
      if (s.Months[static_cast<size_t>(month - 1)] == 0) return false;
      // Once a day: a run that completed today is not repeated at the next check.
      if (lastRunValid && Event.LastRun != 0 && lastDay == today) return false;
      // A month without the chosen day has no run: 31 never matches in April.
      if (s.MonthDay >= 1 && s.MonthDay <= 31) return s.MonthDay == day;
      if (s.MonthDay >= kFirstNthWeekday && s.MonthDay <= kLastNthWeekday) {
        return IsNthWeekdayOfMonth(static_cast<char>(s.MonthDay), s.Weekday, Now);
      }
      return false;
    }
    default:
      return false;
  }
}

}  // namespace

void TDataServer::CheckScheduledEvents() {
  ReapEventThreads(false);
  std::vector<std::string> names;
  configuration_->GetEventNames(names);
  for (const std::string& name : names) {
    TConfigEvent event;
    if (!configuration_->GetEvent(name, event) || event.Running) continue;
    if (IsDue(event, Now())) StartScheduledEvent(name);
  }
}

void TDataServer::StartScheduledEvent(const std::string& EventName) {
  // Marked running before its thread starts, so that no check can start it twice.
  configuration_->SetEventRunning(EventName, true);
  // The thread and its list entry share the flag, because the entry is moved when the vector grows
  // or is reaped.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard<std::mutex> guard(eventLock_);
  eventRuns_.push_back(TEventRun{std::thread([this, EventName, finished] {
                                   RunScheduledEvent(EventName);
                                   *finished = true;
                                 }),
                                 finished});
}

void TDataServer::RunScheduledEvent(const std::string& EventName) {
  configuration_->SetEventRunning(EventName, true);
  const auto log = [&](uint8_t Category, const std::string& Message) {
    TLogEntry entry;
    entry.Category = Category;
    entry.Kind = kLogScheduledEvent;
    entry.Message = Message;
    LogServerEvent(entry);
  };
  log(kLogInformation, "Scheduled event " + EventName + " started");
  try {
    bool completed = false;
    DataEngine()->DoServerScheduledEvent(EventName, completed);
    if (completed) {
      // LastRun takes the time of completion, so intervals count from the end of a run. It is
      // written before the running mark is cleared, so a check that finds the event idle also
      // finds its new LastRun.
      configuration_->SetEventLastRun(EventName, Now());
      log(kLogInformation, "Scheduled event " + EventName + " completed");
    } else {
      log(kLogWarning, "Scheduled event " + EventName + " did not complete");
    }
  } catch (const std::exception& e) {
    log(kLogError, "Scheduled event " + EventName + " error [" + e.what() + "]");
  }
  configuration_->SetEventRunning(EventName, false);
}

// Finished entries, or all of them with All, leave the list under the lock, so two callers cannot
// join the same thread. With All it waits for runs in progress and must not be called from an
// event's own thread.
void TDataServer::ReapEventThreads(bool All) {
  std::vector<TEventRun> done;
  {
    std::lock_guard<std::mutex> guard(eventLock_);
    for (auto it = eventRuns_.begin(); it != eventRuns_.end();) {
      if (All || *it->Finished) {
        done.push_back(std::move(*it));
        it = eventRuns_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joined after the lock is released, so a long run does not block others that need the list.
  for (TEventRun& run : done) run.Thread.join();
}

int32_t TDataServer::RunningEventCount() {
  // Reaping takes eventLock_ itself, so it must come before the guard below.
  ReapEventThreads(false);
  std::lock_guard<std::mutex> guard(eventLock_);
  return static_cast<int32_t>(eventRuns_.size());
}

}  // namespace tablestore
