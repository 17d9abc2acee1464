#include "sqlquery/query_dates.h"

#include "platform/rtl/clock.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/format_settings.h"

namespace sqlquery {
namespace {

// The separator a short date format writes between its parts: its first character that is not a
// letter of a date element or a blank.
char SeparatorOf(const std::string& format, char fallback) {
  for (char c : format) {
    const bool element = c == 'd' || c == 'D' || c == 'm' || c == 'M' || c == 'y' || c == 'Y';
    if (!element && c != ' ') return c;
  }
  return fallback;
}

}  // namespace

double QueryNow() {
  return Now();
}

// The literal is read under its own format: the format and the separator it writes replace the
// settings in force for this one conversion, so a date literal reads the same whatever the user's
// date format is.
double QueryDateFromText(const std::string& text, const std::string& short_date_format) {
  TFormatSettings settings = *CurrentFormatSettings();
  settings.ShortDateFormat = short_date_format;
  settings.DateSeparator = SeparatorOf(short_date_format, settings.DateSeparator);
  return StrToDate(text, settings);
}

double QueryTextToDateTime(const std::string& text) {
  return StrToDateTime(text);
}

std::string QueryFormatDateTime(const std::string& pattern, double value) {
  return FormatDateTime(pattern, value);
}

int32_t QueryDecodeDateTime(double value, TDateTimePart part) {
  uint16_t first = 0, second = 0, third = 0, fourth = 0;
  switch (part) {
    case TDateTimePart::Year:
    case TDateTimePart::Month:
    case TDateTimePart::Day:
      DecodeDate(value, first, second, third);
      return part == TDateTimePart::Year ? first : (part == TDateTimePart::Month ? second : third);
    default:
      DecodeTime(value, first, second, third, fourth);
      switch (part) {
        case TDateTimePart::Hour:
          return first;
        case TDateTimePart::Minute:
          return second;
        case TDateTimePart::Second:
          return third;
        default:
          return fourth;
      }
  }
}

}  // namespace sqlquery
