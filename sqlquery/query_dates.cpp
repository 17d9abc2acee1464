#include "sqlquery/query_dates.h"

#include "platform/rtl/clock.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/format_settings.h"

namespace sqlquery {
namespace {

// The separator a short date format writes between its parts: its first character that is not a
// letter of a date element or a blank.
char SeparatorOf(const std::string& Format, char Fallback) {
  for (char c : Format) {
    const bool element = c == 'd' || c == 'D' || c == 'm' || c == 'M' || c == 'y' || c == 'Y';
    if (!element && c != ' ') return c;
  }
  return Fallback;
}

}  // namespace

double QueryNow() {
  return Now();
}

// The literal is read under its own format: the format and the separator it writes replace the
// settings in force for this one conversion, so a date literal reads the same whatever the user's
// date format is.
double QueryDateFromText(const std::string& Text, const std::string& ShortDateFormat) {
  TFormatSettings settings = *CurrentFormatSettings();
  settings.ShortDateFormat = ShortDateFormat;
  settings.DateSeparator = SeparatorOf(ShortDateFormat, settings.DateSeparator);
  return StrToTypedDate(Text, settings);
}

double QueryTextToDateTime(const std::string& Text) {
  return StrToDateTime(Text);
}

double QueryTypedTextToDateTime(const std::string& Text) {
  return StrToTypedDateTime(Text);
}

std::string QueryFormatDateTime(const std::string& Pattern, double Value) {
  return FormatDateTime(Pattern, Value);
}

int32_t QueryDecodeDateTime(double Value, TDateTimePart Part) {
  uint16_t first = 0, second = 0, third = 0, fourth = 0;
  switch (Part) {
    case TDateTimePart::Year:
    case TDateTimePart::Month:
    case TDateTimePart::Day:
      DecodeDate(Value, first, second, third);
      return Part == TDateTimePart::Year ? first : (Part == TDateTimePart::Month ? second : third);
    default:
      DecodeTime(Value, first, second, third, fourth);
      switch (Part) {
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
