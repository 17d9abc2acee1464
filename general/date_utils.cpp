/*
 * Turns day-count dates into SQL literals, age and span texts, and clock stamps. Most routines
 * first split the date into year, month and day and then join zero-filled parts with fixed
 * separators, so the user's date format does not affect them; DaysBetweenText alone also prints
 * dates in the short format. Age arithmetic relies on AnniversaryDay to handle months of different
 * length.
 */
#include "general/date_utils.h"

#include <cmath>

#include "general/general_error.h"
#include "general/general_state.h"
#include "general/text_utils.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/clock.h"

namespace general {

namespace {

struct DateParts {
  int32_t year, month, day;
};

DateParts Split(TDateTime Date) {
  uint16_t y, m, d;
  DecodeDate(Date, y, m, d);
  return {y, m, d};
}

// The year is filled to four digits so that the stamps keep their width.
std::string MonthDayYear(const DateParts& P) {
  return TwoDigitText(P.month) + "/" + TwoDigitText(P.day) + "/" + ZeroPadText(IntText(P.year), 4);
}

// The date check: encodes the parts or reports them as a bad date.
void CheckDate(int32_t Year, int32_t Month, int32_t Day) {
  TDateTime unused;
  if (TryEncodeDate(Year, Month, Day, unused)) return;
  // Set before the throw, so the flag stays raised even when a caller catches the exception.
  ErrorFlag = true;
  throw EGeneralError(
      "Error in date file. " + IntText(Month) + "/" + IntText(Day) + "/" + IntText(Year), 0);
}

// The day of month on which a monthly or yearly anniversary of `day` falls in that month.
int32_t AnniversaryDay(int32_t Day, int32_t Year, int32_t Month) {
  // Day 31 falls on 30 in April, and 29 February falls on 28 in a common year.
  return std::min(Day, DaysInMonth(Year, Month));
}

}  // namespace

std::string TwoDigitText(int32_t Value) {
  return ZeroPadText(IntText(Value), 2);
}

std::string DateHashLiteral(TDateTime Date) {
  DateParts p = Split(Date);
  return "#" + TwoDigitText(p.month) + "/" + TwoDigitText(p.day) + "/" + IntText(p.year) + "#";
}

std::string DateSqlLiteral(TDateTime Date) {
  DateParts p = Split(Date);
  return QuotedStr(IntText(p.year) + "-" + TwoDigitText(p.month) + "-" + TwoDigitText(p.day));
}

std::string AgeText(TDateTime Earlier, TDateTime Later) {
  // Zero stands for no date.
  if (Earlier == 0) return std::string();
  DateParts e = Split(Earlier);
  DateParts l = Split(Later);
  int32_t years = l.year - e.year;
  bool before_anniversary =
      l.month < e.month || (l.month == e.month && l.day < AnniversaryDay(e.day, l.year, e.month));
  if (before_anniversary) --years;
  int32_t months = l.month - e.month;
  if (l.day < AnniversaryDay(e.day, l.year, l.month)) --months;
  // From 15 Nov 2019 to 10 Feb 2021 the years drop from 2 to 1, and the months go 2 - 11 = -9,
  // then -10, then 2: "1 y 2 m". The lowest possible value is -12, so adding 12 once is enough.
  if (months < 0) months += 12;
  std::string text = years > 0 ? IntText(years) + " y" : std::string();
  return text + SpacedIntText(months) + "m";
}

std::string DaysBetweenText(TDateTime Date1, TDateTime Date2) {
  TDateTime earlier = std::min(Date1, Date2);
  TDateTime later = std::max(Date1, Date2);
  // Half a millisecond is added so that a difference stored just under a whole day is not floored
  // to one day less. Times count: 23:00 to 01:00 the next day is 0 days.
  int64_t days = static_cast<int64_t>(std::floor(later - earlier + 0.5 / MSecsPerDay));
  std::string text;
  if (Split(earlier).year != Split(later).year) text = AgeText(earlier, later) + " ";
  return text + IntText(days) + " " + DateToStr(earlier) + " " + DateToStr(later);
}

std::string DayAbbreviation(TDateTime Date) {
  static const char* const kDays[] = {"Su", "M ", "Tu", "W ", "Th", "F ", "Sa"};
  // DayOfWeek counts from 1 for Sunday.
  return kDays[DayOfWeek(Date) - 1];
}

std::string PrintStamp() {
  TDateTime now = Now();
  uint16_t hour, minute, second, msec;
  DecodeTime(now, hour, minute, second, msec);
  // Hours 0 and 12 both show as 12, and 13 shows as 1.
  int32_t hour12 = hour % 12 == 0 ? 12 : hour % 12;
  std::string text = "   " + MonthDayYear(Split(now)) + "  " + DayAbbreviation(now) + "  " +
                     TwoDigitText(hour12) + ":" + TwoDigitText(minute) + ":" +
                     TwoDigitText(second) + (hour >= 12 ? " PM" : " AM") + "  ";
  TruncateText(text, 40);
  return text;
}

std::string ClockStamp() {
  TDateTime now = Now();
  uint16_t hour, minute, second, msec;
  DecodeTime(now, hour, minute, second, msec);
  // Hundredths are cut, not rounded: 987 ms gives 98, and 999 stays within two digits.
  return "  " + MonthDayYear(Split(now)) + "  " + TwoDigitText(hour) + ":" + TwoDigitText(minute) +
         ":" + TwoDigitText(second) + ":" + TwoDigitText(msec / 10) + "  ";
}

void TodayParts(int32_t& Year, int32_t& Month, int32_t& Day) {
  DateParts p = Split(Date());
  // Checked before the outputs are assigned, so they keep their values when this throws.
  CheckDate(p.year, p.month, p.day);
  Year = p.year;
  Month = p.month;
  Day = p.day;
}

}  // namespace general
