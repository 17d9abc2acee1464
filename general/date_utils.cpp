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

DateParts Split(TDateTime date) {
  uint16_t y, m, d;
  DecodeDate(date, y, m, d);
  return {y, m, d};
}

std::string MonthDayYear(const DateParts& p) {
  return TwoDigitText(p.month) + "/" + TwoDigitText(p.day) + "/" + ZeroPadText(IntText(p.year), 4);
}

// The date check: encodes the parts or reports them as a bad date.
void CheckDate(int32_t year, int32_t month, int32_t day) {
  TDateTime unused;
  if (TryEncodeDate(year, month, day, unused)) return;
  ErrorFlag = true;
  throw EGeneralError(
      "Error in date file. " + IntText(month) + "/" + IntText(day) + "/" + IntText(year), 0);
}

// The day of month on which a monthly or yearly anniversary of `day` falls in that month.
int32_t AnniversaryDay(int32_t day, int32_t year, int32_t month) {
  return std::min(day, DaysInMonth(year, month));
}

}  // namespace

std::string TwoDigitText(int32_t value) {
  return ZeroPadText(IntText(value), 2);
}

std::string DateHashLiteral(TDateTime date) {
  DateParts p = Split(date);
  return "#" + TwoDigitText(p.month) + "/" + TwoDigitText(p.day) + "/" + IntText(p.year) + "#";
}

std::string DateSqlLiteral(TDateTime date) {
  DateParts p = Split(date);
  return QuotedStr(IntText(p.year) + "-" + TwoDigitText(p.month) + "-" + TwoDigitText(p.day));
}

std::string AgeText(TDateTime earlier, TDateTime later) {
  if (earlier == 0) return std::string();
  DateParts e = Split(earlier);
  DateParts l = Split(later);
  int32_t years = l.year - e.year;
  bool before_anniversary =
      l.month < e.month || (l.month == e.month && l.day < AnniversaryDay(e.day, l.year, e.month));
  if (before_anniversary) --years;
  int32_t months = l.month - e.month;
  if (l.day < AnniversaryDay(e.day, l.year, l.month)) --months;
  if (months < 0) months += 12;
  std::string text = years > 0 ? IntText(years) + " y" : std::string();
  return text + SpacedIntText(months) + "m";
}

std::string DaysBetweenText(TDateTime date1, TDateTime date2) {
  TDateTime earlier = std::min(date1, date2);
  TDateTime later = std::max(date1, date2);
  int64_t days = static_cast<int64_t>(std::floor(later - earlier + 0.5 / MSecsPerDay));
  std::string text;
  if (Split(earlier).year != Split(later).year) text = AgeText(earlier, later) + " ";
  return text + IntText(days) + " " + DateToStr(earlier) + " " + DateToStr(later);
}

std::string DayAbbreviation(TDateTime date) {
  static const char* const kDays[] = {"Su", "M ", "Tu", "W ", "Th", "F ", "Sa"};
  return kDays[DayOfWeek(date) - 1];
}

std::string PrintStamp() {
  TDateTime now = Now();
  uint16_t hour, minute, second, msec;
  DecodeTime(now, hour, minute, second, msec);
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
  return "  " + MonthDayYear(Split(now)) + "  " + TwoDigitText(hour) + ":" + TwoDigitText(minute) +
         ":" + TwoDigitText(second) + ":" + TwoDigitText(msec / 10) + "  ";
}

void TodayParts(int32_t& year, int32_t& month, int32_t& day) {
  DateParts p = Split(Date());
  CheckDate(p.year, p.month, p.day);
  year = p.year;
  month = p.month;
  day = p.day;
}

}  // namespace general
