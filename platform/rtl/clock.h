// The clock every "now" and "today" of the system is read from.
//
// By default it reads the operating system's local time. Tests (and anything that must run at a
// chosen moment) install their own clock function; it stays in force for the whole process until
// replaced. Installing and reading are thread-safe; the clock function itself must be safe to call
// from any thread.
#pragma once

#include <functional>

#include "platform/rtl/datetime.h"

using TClockFunction = std::function<TDateTime()>;

// Installs Clock and returns the clock that was in force; an empty Clock restores the system clock.
TClockFunction SetClock(TClockFunction Clock);

// The local date and time of the operating system, to the millisecond.
TDateTime SystemNow();

// The current date and time, today's date (time 00:00) and the time of day, from the clock.
TDateTime Now();
TDateTime Date();
TDateTime Time();

// Installs a clock for the life of this object and puts the previous one back afterwards.
class TScopedClock {
 public:
  explicit TScopedClock(TClockFunction Clock) : previous_(SetClock(std::move(Clock))) {}
  // A clock that always answers Moment.
  explicit TScopedClock(TDateTime Moment) : TScopedClock([Moment] { return Moment; }) {}
  ~TScopedClock() { SetClock(std::move(previous_)); }
  TScopedClock(const TScopedClock&) = delete;
  TScopedClock& operator=(const TScopedClock&) = delete;

 private:
  TClockFunction previous_;
};
