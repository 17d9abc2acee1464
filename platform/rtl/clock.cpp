/*
 * Answers time queries from a replaceable, process-wide function, or from the operating system's
 * local time when none is set.
 */
#include "platform/rtl/clock.h"

#include <cmath>
#include <ctime>
#include <mutex>

namespace {

std::mutex g_clock_lock;
TClockFunction g_clock;

}  // namespace

TClockFunction SetClock(TClockFunction Clock) {
  std::lock_guard<std::mutex> guard(g_clock_lock);
  TClockFunction previous = std::move(g_clock);
  g_clock = std::move(Clock);
  return previous;
}

TDateTime SystemNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // tm counts years from 1900 and months from 0; a leap second, reported as 60, is held at 59.
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         EncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                    static_cast<int32_t>(now.tv_nsec / 1000000));
}

TDateTime Now() {
  TClockFunction clock;
  {
    std::lock_guard<std::mutex> guard(g_clock_lock);
    // Copied so that the clock runs unlocked; a clock that calls SetClock would otherwise
    // deadlock.
    clock = g_clock;
  }
  return clock ? clock() : SystemNow();
}

// Before day 0 the integer part still names the day and the fraction runs forward through it.
TDateTime Date() {
  return std::trunc(Now());
}

TDateTime Time() {
  TDateTime now = Now();
  // For -1.75 this gives 0.75.
  return std::fabs(now - std::trunc(now));
}
