/*
 * Moves dates and times between the platform's floating-point date-time, the integer pair of day
 * number and milliseconds, and text. Interval functions subtract integer pairs. Parsers cut a text
 * into numbers, at fixed marks for canonical texts or by the groups ScanFormat finds in a format,
 * and then encode them; a failure surfaces as EConvertError. The stored-value functions wrap these
 * parsers and use one caller buffer for both input and result, so they read the input out before
 * writing, and they turn conversion failures into false.
 */
#include "tablestore/storage/lib/date_time_utils.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/numbers.h"
#include "tablestore/storage/field_descriptor.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/numeric_utils.h"

namespace tablestore {

namespace {

constexpr size_t kMaxValueText = 255;

constexpr int64_t kMSecsPerSecond = 1000;
constexpr int64_t kMSecsPerMinute = 60 * kMSecsPerSecond;
constexpr int64_t kMSecsPerHour = 60 * kMSecsPerMinute;
constexpr int64_t kMSecsPerDay = 24 * kMSecsPerHour;
constexpr int64_t kMSecsPerWeek = 7 * kMSecsPerDay;
// Leap days are left out, so 366 days split into 1 year and 1 day.
constexpr int64_t kMSecsPerYear = 365 * kMSecsPerDay;

constexpr char kInvalidDate[] = "'%s' is not a valid date";
constexpr char kInvalidTime[] = "'%s' is not a valid time";
constexpr char kInvalidDateTime[] = "'%s' is not a valid date and time";

// Milliseconds from Start to Finish, from their time stamps.
int64_t MSecsBetween(TDateTime Start, TDateTime Finish) {
  // Subtracting the date-times themselves would go wrong before day 0, where the fraction counts
  // forward: from -1.25 (06:00 on 29 December 1899) to 0.25 (06:00 the next day) is one day, not
  // 1.5.
  const TTimeStamp start = DateTimeToTimeStamp(Start);
  const TTimeStamp finish = DateTimeToTimeStamp(Finish);
  // Widened before multiplying, since 25 days of milliseconds already exceed an int32. The time
  // difference may be negative: 23:00 to 01:00 the next day is 86,400,000 - 79,200,000, two hours.
  return (int64_t{finish.Date} - start.Date) * kMSecsPerDay + (int64_t{finish.Time} - start.Time);
}

int32_t DayNumber(TDateTime Value) {
  return DateTimeToTimeStamp(Value).Date;
}

int32_t YearOf(TDateTime Value) {
  uint16_t year, month, day;
  DecodeDate(Value, year, month, day);
  return year;
}

// Runs Parse, turning any failure into EConvertError with Message and the text.
template <typename TParse>
TDateTime ParseOrRaise(std::string_view Text, const char* Message, TParse&& Parse) {
  try {
    return Parse();
  } catch (const Exception&) {
    // Replaces the inner message, so the unfilled "%s" texts thrown inside the parsers do not
    // reach the caller. In nested parsers the outermost message and its whole text win.
    RaiseConvertError(Message, {Text});
  }
}

// The 12-hour marks of a time text.
enum class TDayHalf { None, AM, PM };

// 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes 13. An hour such as 13 PM becomes 25, which
// EncodeTime refuses.
int32_t TwelveHourAdjusted(int32_t Hour, TDayHalf Half) {
  if (Half == TDayHalf::AM && Hour == 12) return 0;
  if (Half == TDayHalf::PM && Hour != 12) return Hour + 12;
  return Hour;
}

// Removes the first "AM" or, failing that, the first "PM" (letter case ignored) from Text and
// says which it was.
TDayHalf TakeDayHalf(std::string& Text) {
  // Positions found in the upper-case copy are used to erase from Text, so both must have the same
  // length.
  const std::string upper = UpperCase(Text);
  for (const auto& [mark, half] : {std::pair{"AM", TDayHalf::AM}, std::pair{"PM", TDayHalf::PM}}) {
    const size_t at = upper.find(mark);
    if (at != std::string::npos) {
      Text.erase(at, 2);
      return half;
    }
  }
  return TDayHalf::None;
}

// Stores the time stamp of a value as the field type keeps it.
void StoreDateTimeValue(std::span<uint8_t> Buffer, uint8_t FieldType, TDateTime Value) {
  const TTimeStamp stamp = DateTimeToTimeStamp(Value);
  if (FieldType == kFieldTypeDate) {
    WriteLE<int32_t>(Buffer.data(), stamp.Date);
  } else if (FieldType == kFieldTypeTime) {
    WriteLE<int32_t>(Buffer.data(), stamp.Time);
  } else {
    // A double holds this exactly: the last day of year 9999 gives about 3.2 x 10^14 milliseconds,
    // well below 2^53.
    WriteLE<double>(Buffer.data(), TimeStampToMSecs(stamp));
  }
}

bool IsDateTimeType(uint8_t FieldType) {
  return FieldType == kFieldTypeDate || FieldType == kFieldTypeTime ||
         FieldType == kFieldTypeTimestamp;
}

// Checks the room for the stored value, not for a text. Both callers run it before their try
// block, so the ERangeError escapes instead of becoming a false result.
void RequireTextRoom(std::span<const uint8_t> Buffer, uint8_t FieldType) {
  const size_t size = FieldType == kFieldTypeTimestamp ? sizeof(double) : sizeof(int32_t);
  if (Buffer.size() < size) throw ERangeError("Value buffer too small");
}

// Reads the buffer's text with Parse and stores the value; on failure stores date-time 0.
template <typename TParse>
bool TextToValue(std::span<uint8_t> Buffer, uint8_t FieldType, TParse&& Parse) {
  if (!IsDateTimeType(FieldType)) return true;
  RequireTextRoom(Buffer, FieldType);
  // Copied out first because the stored value overwrites the same bytes.
  const std::string text = BufferText(Buffer);
  TDateTime value = 0;
  bool ok = true;
  try {
    value = Parse(text);
    StoreDateTimeValue(Buffer, FieldType, value);
  } catch (const Exception&) {
    ok = false;
  }
  // Date-time 0 is not zero bytes: a date field receives day number 693594 (30 December 1899), a
  // time field 0. The original text is lost.
  if (!ok) StoreDateTimeValue(Buffer, FieldType, 0);
  return ok;
}

}  // namespace

// ---- Intervals and calendar ---------------------------------------------------------------------

int64_t SecondsBetween(TDateTime Start, TDateTime Finish) {
  return MSecsBetween(Start, Finish) / kMSecsPerSecond;
}

int64_t HoursBetween(TDateTime Start, TDateTime Finish) {
  return MSecsBetween(Start, Finish) / kMSecsPerHour;
}

int64_t DaysBetween(TDateTime Start, TDateTime Finish) {
  return MSecsBetween(Start, Finish) / kMSecsPerDay;
}

int64_t WeeksBetween(TDateTime Start, TDateTime Finish) {
  return MSecsBetween(Start, Finish) / kMSecsPerWeek;
}

bool IsNthWeekdayOfMonth(char Kind, int32_t Weekday, TDateTime Date) {
  if (Kind < kFirstWeekday || Kind > kLastWeekday) return false;
  uint16_t year, month, day;
  DecodeDate(Date, year, month, day);
  const int32_t days = DaysInMonth(year, month);
  // A Weekday outside 1 to 7 matches no day, so both searches below then end in false.
  const auto matches = [&](int32_t D) { return DayOfWeek(EncodeDate(year, month, D)) == Weekday; };
  if (Kind == kLastWeekday) {
    // The first match counted back from the month's end is the last such weekday. In a 28-day
    // February the same date is also the fourth one and satisfies both kinds.
    for (int32_t d = days; d >= 1; --d)
      if (matches(d)) return d == day;
    return false;
  }
  // The kinds are consecutive characters, so their distance gives the ordinal: '"' is two after '
  // ' and asks for the third. Reordering the constants would break this and the range check above.
  const int32_t wanted = Kind - kFirstWeekday + 1;
  int32_t seen = 0;
  for (int32_t d = 1; d <= days; ++d)
    if (matches(d) && ++seen == wanted) return d == day;
  return false;
}

int32_t DayOfWeekMondayFirst(TDateTime Date) {
  // The platform counts Sunday as 1: Sunday gives (1 + 5) % 7 + 1 = 7, Monday (2 + 5) % 7 + 1 = 1.
  return (DayOfWeek(Date) + 5) % 7 + 1;
}

int32_t DayOfYear(TDateTime Date) {
  // Day numbers carry no time of day, so an afternoon gives the same result as midnight.
  return DayNumber(Date) - DayNumber(EncodeDate(YearOf(Date), 1, 1)) + 1;
}

TDateTime IsoWeekStart(int32_t Year) {
  const TDateTime first = EncodeDate(Year, 1, 1);
  // The first Monday on or after 1 January. In 2021 that day was a Friday (5), so 3 days are added
  // and 4 January stands; in 2020 it was a Wednesday (3), so 5 are added and the step below goes
  // back to 30 December 2019.
  const TDateTime monday = first + (8 - DayOfWeekMondayFirst(first)) % 7;
  // Week 1 holds 4 January: a first Monday after it starts week 2.
  return monday - first > 3 ? monday - 7 : monday;
}

int32_t IsoWeekOfYear(TDateTime Date) {
  const int32_t year = YearOf(Date);
  const int32_t day = DayNumber(Date);
  int32_t n;
  // Late December can belong to week 1 of the next year, so that year is tried first: 30 December
  // 2019 gives n = 1. The year 9999 is excluded because year 10000 cannot be encoded.
  if (year < 9999 && day >= DayNumber(IsoWeekStart(year + 1))) {
    n = day - DayNumber(IsoWeekStart(year + 1)) + 1;
  } else if (year <= 1 || day >= DayNumber(IsoWeekStart(year))) {
    n = day - DayNumber(IsoWeekStart(year)) + 1;
  } else {
    // Early January before this year's week 1 counts on from the previous year's start: 1 January
    // 2021 is day 369 from 30 December 2019, which is week 53.
    n = day - DayNumber(IsoWeekStart(year - 1)) + 1;
  }
  // Rounds up, so days 1 to 7 are week 1 and day 8 begins week 2.
  return n / 7 + (n % 7 != 0 ? 1 : 0);
}

int64_t YearsFromMSecs(int64_t MSecs) {
  return MSecs / kMSecsPerYear;
}

int64_t DaysFromMSecs(int64_t MSecs) {
  return MSecs % kMSecsPerYear / kMSecsPerDay;
}

int64_t HoursFromMSecs(int64_t MSecs) {
  // The remainders peel off the larger units first: 90,061,001 milliseconds split into 1 day, 1
  // hour, 1 minute, 1 second and 1 millisecond. A negative count gives parts that are negative or
  // zero.
  return MSecs % kMSecsPerYear % kMSecsPerDay / kMSecsPerHour;
}

int64_t MinsFromMSecs(int64_t MSecs) {
  return MSecs % kMSecsPerYear % kMSecsPerDay % kMSecsPerHour / kMSecsPerMinute;
}

int64_t SecsFromMSecs(int64_t MSecs) {
  return MSecs % kMSecsPerYear % kMSecsPerDay % kMSecsPerHour % kMSecsPerMinute / kMSecsPerSecond;
}

int64_t MSecsFromMSecs(int64_t MSecs) {
  return MSecs % kMSecsPerYear % kMSecsPerDay % kMSecsPerHour % kMSecsPerMinute % kMSecsPerSecond;
}

// ---- Canonical texts ----------------------------------------------------------------------------

std::string DateToCanonicalText(TDateTime Value) {
  uint16_t year, month, day;
  DecodeDate(Value, year, month, day);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", unsigned{year}, unsigned{month},
                unsigned{day});
  return text;
}

std::string TimeToCanonicalText(TDateTime Value, bool TwentyFourHour) {
  uint16_t hour, minute, second, msec;
  DecodeTime(Value, hour, minute, second, msec);
  unsigned shown = hour;
  // Hours 0 and 12 both show as 12; 13 shows as 01. The suffix below is chosen from the unreduced
  // hour.
  if (!TwentyFourHour) shown = hour % 12 == 0 ? 12 : hour % 12;
  char text[32];
  int length = std::snprintf(text, sizeof text, "%02u:%02u", shown, unsigned{minute});
  if (second != 0) {
    length += std::snprintf(text + length, sizeof text - length, ":%02u", unsigned{second});
    // Unpadded, so ".5" means five milliseconds, not half a second; CanonicalTextToTime reads it
    // back the same way.
    if (msec != 0) std::snprintf(text + length, sizeof text - length, ".%u", unsigned{msec});
  }
  std::string result = text;
  if (!TwentyFourHour) result += hour < 12 ? " AM" : " PM";
  return result;
}

std::string DateTimeToCanonicalText(TDateTime Value, bool TwentyFourHour) {
  return DateToCanonicalText(Value) + " " + TimeToCanonicalText(Value, TwentyFourHour);
}

TDateTime CombineDateAndTime(TDateTime Date, TDateTime Time) {
  // Before day 0 the time must move the value away from zero: day -1 at 06:00 is -1.25. Adding
  // would give -0.75, which is 18:00 on day 0.
  return Date < 0 ? Date - Time : Date + Time;
}

TDateTime CanonicalTextToDate(std::string_view Text) {
  return ParseOrRaise(Text, kInvalidDate, [Text] {
    const size_t first = Text.find('-');
    if (first == std::string_view::npos) throw EConvertError(kInvalidDate);
    const std::string_view rest = Text.substr(first + 1);
    const size_t second = rest.find('-');
    if (second == std::string_view::npos) throw EConvertError(kInvalidDate);
    // Further hyphens stay in the day part, where StrToInt refuses them. Padding is not needed:
    // "2024-1-5" is read too.
    return EncodeDate(StrToInt(Text.substr(0, first)), StrToInt(rest.substr(0, second)),
                      StrToInt(rest.substr(second + 1)));
  });
}

TDateTime CanonicalTextToTime(std::string_view Text) {
  return ParseOrRaise(Text, kInvalidTime, [Text] {
    std::string text(Text);
    const TDayHalf half = TakeDayHalf(text);
    // Drops the blank that stood before the mark: "1:30 PM" is "1:30 " by now, and StrToInt
    // refuses a trailing blank.
    text = Trim(text);
    const size_t colon = text.find(':');
    if (colon == std::string::npos) throw EConvertError(kInvalidTime);
    const int32_t hour = StrToInt(std::string_view(text).substr(0, colon));
    const std::string rest = text.substr(colon + 1);
    int32_t minute = 0, second = 0, msec = 0;
    const size_t secondColon = rest.find(':');
    if (secondColon == std::string::npos) {
      minute = StrToInt(rest);
    } else {
      minute = StrToInt(std::string_view(rest).substr(0, secondColon));
      const std::string seconds = rest.substr(secondColon + 1);
      // Milliseconds are looked for only behind the seconds; "10:05.5" fails when "05.5" is read
      // as minutes.
      const size_t dot = seconds.find('.');
      if (dot == std::string::npos) {
        second = StrToInt(seconds);
      } else {
        second = StrToInt(std::string_view(seconds).substr(0, dot));
        msec = StrToInt(std::string_view(seconds).substr(dot + 1));
      }
    }
    return EncodeTime(TwelveHourAdjusted(hour, half), minute, second, msec);
  });
}

TDateTime CanonicalTextToDateTime(std::string_view Text) {
  return ParseOrRaise(Text, kInvalidDateTime, [Text] {
    const size_t space = Text.find(' ');
    if (space != std::string_view::npos) {
      // Cutting at the first blank leaves a later one, as in "2024-01-05 1:30 PM", to the time
      // parser.
      return CombineDateAndTime(CanonicalTextToDate(Text.substr(0, space)),
                                CanonicalTextToTime(Text.substr(space + 1)));
    }
    if (Text.find(':') != std::string_view::npos) return CanonicalTextToTime(Text);
    return CanonicalTextToDate(Text);
  });
}

// ---- Formatted texts ----------------------------------------------------------------------------

namespace {

// The groups of a date or time format, in order of first appearance, and its separator.
struct TFormatGroups {
  // Upper-case letters with N already turned into M; the parsers match the letter at each index
  // with the text part at the same index.
  std::vector<char> Letters;
  // Remains '\0' when the format has no separator; CutParts then makes no separator cuts.
  char Separator = '\0';
  bool TwelveHour = false;
};

// Scans a format of the group letters (either case): a letter unlike the current group's opens
// the next group, up to MaxGroups; blanks are skipped; the first other character is the
// separator. For times, "AM" or "PM" marks a 12-hour time and its M opens no group, and "N"
// stands for the minutes as "M" does.
TFormatGroups ScanFormat(std::string_view Format, std::string_view GroupLetters, size_t MaxGroups,
                         bool TimeFormat) {
  // For example, "hh:nn:ss am/pm" yields H, M, S with ':' as separator and TwelveHour set; the
  // later "/" is ignored because the separator is already taken.
  TFormatGroups groups;
  for (size_t i = 0; i < Format.size(); ++i) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(Format[i])));
    if (c == ' ') continue;
    // The export writes minutes with "n" ("hh:nn:ss"), which the import reads back.
    if (TimeFormat && c == 'N') c = 'M';
    if (TimeFormat && (c == 'A' || c == 'P') && i + 1 < Format.size() &&
        std::toupper(static_cast<unsigned char>(Format[i + 1])) == 'M') {
      groups.TwelveHour = true;
      ++i;
      continue;
    }
    if (GroupLetters.find(c) != std::string_view::npos) {
      // Compared with the last group alone, so "yyyy" opens one group, but a letter that returns
      // after another one opens a second.
      if ((groups.Letters.empty() || groups.Letters.back() != c) &&
          groups.Letters.size() < MaxGroups)
        groups.Letters.push_back(c);
    } else if (groups.Separator == '\0') {
      groups.Separator = Format[i];
    }
  }
  return groups;
}

// Cuts Text into at most Count parts at Separator (the last part keeps the rest); for times a
// "." also ends a part once no separator is left.
std::vector<std::string> CutParts(std::string_view Text, char Separator, size_t Count,
                                  bool DotEndsPart) {
  std::vector<std::string> parts;
  std::string_view rest = Text;
  // One place is kept for the rest. "10:05:07.250" with ':' and Count 4 gives 10, 05, 07 and 250,
  // the last cut falling on the dot. Too few separators give fewer parts, which the parsers check.
  while (parts.size() + 1 < Count) {
    size_t cut = Separator != '\0' ? rest.find(Separator) : std::string_view::npos;
    if (cut == std::string_view::npos && DotEndsPart) cut = rest.find('.');
    if (cut == std::string_view::npos) break;
    parts.emplace_back(rest.substr(0, cut));
    rest = rest.substr(cut + 1);
  }
  parts.emplace_back(rest);
  return parts;
}

// A year of one or two digits placed by the two-digit-year window of the current settings.
int32_t WindowedYear(int32_t Year) {
  const int32_t window = CurrentFormatSettings()->TwoDigitYearCenturyWindow;
  uint16_t current, month, day;
  DecodeDate(Now(), current, month, day);
  // With the current year 2024 and a window of 50 the base is 1974: 80 becomes 1980, while 30
  // becomes 1930 and then moves to 2030. A window of 0 keeps the current century.
  const int32_t base = current - window;
  Year += base / 100 * 100;
  if (window != 0 && Year < base) Year += 100;
  return Year;
}

}  // namespace

TDateTime ParseDateWithFormat(std::string_view Text, std::string_view DateFormat) {
  return ParseOrRaise(Text, kInvalidDate, [&] {
    const TFormatGroups groups = ScanFormat(DateFormat, "DMY", 3, false);
    const std::vector<std::string> parts =
        CutParts(Text, groups.Separator, std::max<size_t>(groups.Letters.size(), 1), false);
    int32_t year = 0, month = 0, day = 0;
    // Starting at 4 keeps a format without a year group away from the window; its year stays 0 and
    // EncodeDate refuses it.
    size_t yearDigits = 4;
    for (size_t i = 0; i < groups.Letters.size(); ++i) {
      if (i >= parts.size()) throw EConvertError(kInvalidDate);
      const int32_t value = StrToInt(parts[i]);
      if (groups.Letters[i] == 'D') day = value;
      if (groups.Letters[i] == 'M') month = value;
      if (groups.Letters[i] == 'Y') {
        year = value;
        // The digits as written decide, not the value: "24" goes through the window, "0024" stays
        // year 24.
        yearDigits = Trim(parts[i]).size();
      }
    }
    if (yearDigits <= 2) year = WindowedYear(year);
    return EncodeDate(year, month, day);
  });
}

TDateTime ParseTimeWithFormat(std::string_view Text, std::string_view TimeFormat) {
  return ParseOrRaise(Text, kInvalidTime, [&] {
    const TFormatGroups groups = ScanFormat(TimeFormat, "HMSZ", 4, true);
    std::vector<std::string> parts =
        CutParts(Text, groups.Separator, std::max<size_t>(groups.Letters.size(), 1), true);
    TDayHalf half = TDayHalf::None;
    if (groups.TwelveHour) {
      for (std::string& part : parts) {
        // The mark may cling to a number, as in "07 PM", so it is taken out before StrToInt.
        // Without AM or PM in the format it stays in and the text is refused.
        const TDayHalf found = TakeDayHalf(part);
        if (found != TDayHalf::None) half = found;
        part = Trim(part);
      }
    }
    int32_t hour = 0, minute = 0, second = 0, msec = 0;
    for (size_t i = 0; i < groups.Letters.size(); ++i) {
      if (i >= parts.size()) throw EConvertError(kInvalidTime);
      const int32_t value = StrToInt(parts[i]);
      switch (groups.Letters[i]) {
        case 'H':
          hour = value;
          break;
        case 'M':
          minute = value;
          break;
        case 'S':
          second = value;
          break;
        // This is Z, the one group letter left. Groups the format lacks keep 0, so "hh:nn" yields
        // zero seconds.
        default:
          msec = value;
          break;
      }
    }
    return EncodeTime(TwelveHourAdjusted(hour, half), minute, second, msec);
  });
}

TDateTime ParseDateTimeWithFormat(std::string_view Text, std::string_view DateFormat,
                                  std::string_view TimeFormat) {
  const size_t space = Text.find(' ');
  if (space == std::string_view::npos || space == 0 || space + 1 >= Text.size() ||
      DateFormat.empty() || TimeFormat.empty()) {
    RaiseConvertError(kInvalidDateTime, {Text});
  }
  // Unlike the canonical parser, this does not wrap its parts: a bad half raises its own date or
  // time message, naming just that half.
  return CombineDateAndTime(ParseDateWithFormat(Text.substr(0, space), DateFormat),
                            ParseTimeWithFormat(Text.substr(space + 1), TimeFormat));
}

// ---- Stored values ------------------------------------------------------------------------------

std::string BufferText(std::span<const uint8_t> Buffer) {
  const size_t limit = std::min(Buffer.size(), kMaxValueText);
  const auto* begin = reinterpret_cast<const char*>(Buffer.data());
  // Without a terminator within the limit, the text simply ends at the limit.
  return std::string(begin, std::find(begin, begin + limit, '\0'));
}

bool PutBufferText(std::span<uint8_t> Buffer, const std::string& Text) {
  if (Text.size() + 1 > Buffer.size()) return false;
  std::memcpy(Buffer.data(), Text.data(), Text.size());
  Buffer[Text.size()] = 0;
  return true;
}

bool TextToDateTimeValue(std::span<uint8_t> Buffer, uint8_t FieldType) {
  return TextToValue(Buffer, FieldType, [FieldType](const std::string& Text) {
    if (FieldType == kFieldTypeDate) return CanonicalTextToDate(Text);
    if (FieldType == kFieldTypeTime) return CanonicalTextToTime(Text);
    // Only timestamps get here, because TextToValue returns early for types other than the three.
    return CanonicalTextToDateTime(Text);
  });
}

bool FormattedTextToDateTimeValue(std::span<uint8_t> Buffer, uint8_t FieldType,
                                  std::string_view DateFormat, std::string_view TimeFormat) {
  return TextToValue(Buffer, FieldType, [&](const std::string& Text) {
    if (FieldType == kFieldTypeDate) return ParseDateWithFormat(Text, DateFormat);
    if (FieldType == kFieldTypeTime) return ParseTimeWithFormat(Text, TimeFormat);
    return ParseDateTimeWithFormat(Text, DateFormat, TimeFormat);
  });
}

bool DateTimeValueToFormattedText(std::span<uint8_t> Buffer, uint8_t FieldType,
                                  std::string_view DateFormat, std::string_view TimeFormat) {
  if (!IsDateTimeType(FieldType)) return true;
  RequireTextRoom(Buffer, FieldType);
  std::string text;
  try {
    if (FieldType == kFieldTypeDate) {
      // A time stamp lists the milliseconds first, then the day: here midnight of the stored day.
      // The time branch below pairs its milliseconds with DateDelta, day 0, leaving a bare time of
      // day.
      text = FormatDateTime(DateFormat, TimeStampToDateTime({0, ReadLE<int32_t>(Buffer.data())}));
    } else if (FieldType == kFieldTypeTime) {
      text = FormatDateTime(TimeFormat,
                            TimeStampToDateTime({ReadLE<int32_t>(Buffer.data()), DateDelta}));
    } else {
      const TDateTime value = TimeStampToDateTime(MSecsToTimeStamp(ReadLE<double>(Buffer.data())));
      text = FormatDateTime(DateFormat, value) + " " + FormatDateTime(TimeFormat, value);
    }
  } catch (const Exception&) {
    // Fits in any case, since RequireTextRoom has secured at least 4 bytes.
    PutBufferText(Buffer, std::string());
    return false;
  }
  // The text replaces the stored value in place: "2024-01-05 10:05" needs 17 bytes, so an 8-byte
  // timestamp buffer ends up with an empty text and false, its value gone.
  if (PutBufferText(Buffer, text)) return true;
  PutBufferText(Buffer, std::string());
  return false;
}

}  // namespace tablestore
