// Date routines of the common library: SQL date literals, ages and day spans, and the stamps
// printed on listings and in the clock display. "Today" and "now" come from the runtime's
// clock; dates are day counts with the time as their fraction.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/datetime.h"

namespace general {

// "#MM/DD/YYYY#" for date literals of the SQL engine over datasets.
std::string DateHashLiteral(TDateTime Date);
// "'YYYY-MM-DD'" for date literals of the table store's SQL and filters.
std::string DateSqlLiteral(TDateTime Date);

// Whole years and months from earlier to later: "10 y 2 m", or " 4 m" without whole years.
// A month counts once its day has been reached (the last day of a shorter month counts as
// reached). Empty when earlier is 0.
std::string AgeText(TDateTime Earlier, TDateTime Later);

// The days between two dates given in either order, preceded by their AgeText when their years
// differ, followed by both dates (earlier first) in the short date format.
std::string DaysBetweenText(TDateTime Date1, TDateTime Date2);

// "Su", "M ", "Tu", "W ", "Th", "F ", "Sa".
std::string DayAbbreviation(TDateTime Date);

// The stamp of a listing: "   MM/DD/YYYY  Dd  hh:mm:ss AM  " (12-hour clock), at most 40
// characters.
std::string PrintStamp();

// A 27-character stamp with a 24-hour time and hundredths: "  MM/DD/YYYY  HH:MM:SS:hh  ".
std::string ClockStamp();

// Today's year, month and day; a date that cannot be encoded sets ErrorFlag and raises
// EGeneralError "Error in date file. " with month/day/year.
void TodayParts(int32_t& Year, int32_t& Month, int32_t& Day);

// Two digits, zero-filled.
std::string TwoDigitText(int32_t Value);

}  // namespace general
