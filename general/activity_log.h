// The activity log: one time-stamped line per status message, error and finished piece of
// work, kept in the day's log (DayLog) and the lines of this run (RunLog) and saved to
// "activity.txt" in the application directory when the library finishes.
#pragma once

#include <functional>
#include <string>

#include "platform/rtl/datetime.h"

namespace general {

// The log's name in the application directory.
inline constexpr const char* kActivityLogName = "activity.txt";

// "MM/dd/yyyy hh:nn:ss.zzz AM " (12-hour clock, then "AM" or "PM" and one space), whatever the
// user's date and time formats.
std::string LogStamp(TDateTime Moment);

// Appends the stamp of now and the cleaned message to DayLog and RunLog, then hands the line to
// the listener; a blank message does nothing.
void LogActivity(const std::string& Message);

// Receives each line LogActivity adds, stamp included, so that the program can keep a copy ready
// for a crash report. Must not log itself. An empty listener removes the one installed.
using TActivityListener = std::function<void(const std::string& Line)>;
void SetActivityListener(TActivityListener NewListener);

}  // namespace general
