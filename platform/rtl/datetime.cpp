/*
 * Converts TDateTime values to and from calendar fields, time stamps and text. Encoding, decoding
 * and month arithmetic pass through the day number (1 January 1 is 1), which DayNumberOf and
 * DateOfDayNumber map to and from year, month and day. Formatting goes through DateTimeWriter,
 * which splits the value once and then expands the pattern, nested formats included, into one
 * output string. Reading goes through TextScanner: ScanDate and ScanTime consume the parts in
 * order, and the Read and Try functions accept the text only if nothing is left over. Overloads
 * without settings fetch the current ones and forward; the StrTo functions wrap the Try forms and
 * raise when those return false.
 */
#include "platform/rtl/datetime.h"

#include <cmath>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"

namespace {

// Equals MaxDateTimeDay + DateDelta (2958465 + 693594), so the two limits must change together.
constexpr int32_t kMaxDayNumber = 3652059;  // 31 December 9999

// Row 0 is a common year and row 1 a leap year, so the bool from IsLeapYear serves as the row
// index; the column is the month less one.
const int32_t kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                   {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

struct CalendarDate {
  int32_t Year = 0, Month = 0, Day = 0;
};

struct TimeOfDay {
  int32_t Hour = 0, Min = 0, Sec = 0, MSec = 0;
};

[[noreturn]] void RaiseOutOfRange() {
  throw EConvertError("Date and time value out of range");
}

// The month is tested before the table is read, because the && chain stops early and Month - 1
// would otherwise index outside the row.
bool ValidDate(int32_t Year, int32_t Month, int32_t Day) {
  return Year >= 1 && Year <= 9999 && Month >= 1 && Month <= 12 && Day >= 1 &&
         Day <= kMonthDays[IsLeapYear(Year)][Month - 1];
}

// 1 January 1 is day 1.
int32_t DayNumberOf(int32_t Year, int32_t Month, int32_t Day) {
  int32_t before = Year - 1;
  // Whole years before this one, at 365 days each plus their leap days. For 30 December 1899, 1898
  // years give 692770 + 474 - 18 + 4 = 693230; the 334 days through November and the 30 then make
  // 693594, which is DateDelta.
  int32_t days = before * 365 + before / 4 - before / 100 + before / 400;
  for (int32_t m = 1; m < Month; ++m) days += kMonthDays[IsLeapYear(Year)][m - 1];
  return days + Day;
}

// Inverse of DayNumberOf. It works on a zero-based day and peels off 400-year cycles (146097
// days), centuries (36524), four-year groups (1461) and years (365), largest first, then walks the
// month lengths.
CalendarDate DateOfDayNumber(int32_t DayNumber) {
  if (DayNumber < 1 || DayNumber > kMaxDayNumber) RaiseOutOfRange();
  int32_t n = DayNumber - 1;
  CalendarDate date;
  date.Year = 1 + (n / 146097) * 400;
  n %= 146097;
  int32_t centuries = n / 36524;
  // Day number 146097 shows why both caps are needed: n is 146096, which divides into 4 centuries
  // and later into 4 years. Capped at 3 each time, the year is 1 + 300 + 96 + 3 = 400 with n at
  // 365, which is 31 December 400 rather than a day in year 401.
  if (centuries == 4) centuries = 3;  // the last day of a 400-year cycle
  n -= centuries * 36524;
  date.Year += centuries * 100 + (n / 1461) * 4;
  n %= 1461;
  int32_t years = n / 365;
  if (years == 4) years = 3;  // the last day of a leap year
  n -= years * 365;
  date.Year += years;
  const int32_t* lengths = kMonthDays[IsLeapYear(date.Year)];
  // n stays zero-based within the current month, so a value equal to the month's length already
  // belongs to the next month.
  date.Month = 1;
  while (n >= lengths[date.Month - 1]) n -= lengths[date.Month++ - 1];
  date.Day = n + 1;
  return date;
}

TimeOfDay TimeOfMSecs(int32_t MSecs) {
  TimeOfDay time;
  time.Hour = MSecs / 3600000;
  time.Min = MSecs / 60000 % 60;
  time.Sec = MSecs / 1000 % 60;
  time.MSec = MSecs % 1000;
  return time;
}

// Joins a day number and a fraction from 0 up to 1. Before day 0 the fraction is subtracted,
// because its size alone tells the time: day 693593 with 0.25 becomes -1.25, not -0.75.
TDateTime DayNumberToDateTime(int32_t DayNumber, double DayFraction) {
  double days = DayNumber - DateDelta;
  return days >= 0 ? days + DayFraction : days - DayFraction;
}

// Pads with leading zeros up to Width and never cuts, so 7 at width 2 gives "07" and 123 at width
// 2 stays "123".
std::string TwoOrMoreDigits(int32_t Value, int32_t Width) {
  std::string text = std::to_string(Value);
  if (static_cast<int32_t>(text.size()) < Width)
    text.insert(0, static_cast<size_t>(Width) - text.size(), '0');
  return text;
}

// Changes ASCII letters only, so the bytes of multi-byte characters pass through untouched.
char Upper(char C) {
  return C >= 'a' && C <= 'z' ? static_cast<char>(C - 'a' + 'A') : C;
}

// An empty Prefix never matches, so an empty AM or PM string in the settings is not found
// everywhere. Pos must not exceed Text.size(), since the unsigned subtraction would wrap.
bool StartsWithIgnoringCase(std::string_view Text, size_t Pos, std::string_view Prefix) {
  return !Prefix.empty() && Text.size() - Pos >= Prefix.size() &&
         SameText(Text.substr(Pos, Prefix.size()), Prefix);
}

// ---- FormatDateTime ----

class DateTimeWriter {
 public:
  // Splits the value once, after rounding to the millisecond, so date, weekday and time agree even
  // when rounding carries into the next day. Raises EConvertError for a value out of range, before
  // any text is produced. Settings is kept by reference and must outlive the writer.
  DateTimeWriter(TDateTime Value, const TFormatSettings& Settings) : settings_(Settings) {
    TTimeStamp stamp = DateTimeToTimeStamp(Value);
    date_ = DateOfDayNumber(stamp.Date);
    time_ = TimeOfMSecs(stamp.Time);
    // Day 1 gives 1, a Monday; the result indexes the day name arrays directly.
    weekDay_ = stamp.Date % 7;  // 0 Sunday
  }

  // Output is appended to out_ and not cleared first, so a writer serves for one Run.
  std::string Run(std::string_view Pattern) {
    Append(Pattern.empty() ? std::string_view("c") : Pattern, 0);
    return out_;
  }

 private:
  // Nested formats (the short date inside "c", say) are expanded two levels deep at most, so a
  // format that names itself cannot recurse without end.
  static constexpr int kMaxDepth = 2;

  void Nested(std::string_view Pattern, int Depth) {
    // At the depth limit the nested format adds nothing to the output and raises no error.
    if (Depth < kMaxDepth) Append(Pattern, Depth + 1);
  }

  void Append(std::string_view Pattern, int Depth) {
    // Local to each call, so an hour element in an outer format does not turn an "m" inside a
    // nested format into minutes.
    char last_token = ' ';
    size_t pos = 0;
    while (pos < Pattern.size()) {
      char starter = Pattern[pos];
      char token = Upper(starter);
      if (token >= 'A' && token <= 'Z') {
        // Only letters update last_token, so the ":" in "hh:mm" does not break the link to the
        // hour. The rewritten N is then remembered, so in "hh:mm mm" the first pair is minutes and
        // the second is the month.
        if (token == 'M' && last_token == 'H') token = 'N';
        last_token = token;
      }
      size_t count = 1;
      // A run counts only characters of the same case, so "dD" is two single-letter elements.
      // Quotes are left out of the counting so that two adjacent ones form an empty literal
      // instead of a run.
      if (starter != '"' && starter != '\'') {
        while (pos + count < Pattern.size() && Pattern[pos + count] == starter) ++count;
      }
      switch (token) {
        case 'Y':
          // One or two letters give the last two digits and three or more give at least four, so
          // the year 2026 is "26" or "2026" and the year 202 is "0202" in the long form.
          out_ +=
              count <= 2 ? TwoOrMoreDigits(date_.Year % 100, 2) : TwoOrMoreDigits(date_.Year, 4);
          break;
        case 'M':
          // The letter count doubles as the minimum width, so "m" gives "3" and "mm" gives "03".
          if (count <= 2)
            out_ += TwoOrMoreDigits(date_.Month, static_cast<int32_t>(count));
          else if (count == 3)
            out_ += settings_.ShortMonthNames[date_.Month - 1];
          else
            out_ += settings_.LongMonthNames[date_.Month - 1];
          break;
        case 'D':
          if (count <= 2)
            out_ += TwoOrMoreDigits(date_.Day, static_cast<int32_t>(count));
          else if (count == 3)
            out_ += settings_.ShortDayNames[weekDay_];
          else if (count == 4)
            out_ += settings_.LongDayNames[weekDay_];
          else if (count == 5)
            Nested(settings_.ShortDateFormat, Depth);
          else
            Nested(settings_.LongDateFormat, Depth);
          break;
        case 'H': {
          int32_t hour = time_.Hour;
          // Looks ahead from the end of the hour run, so an am/pm element placed before the hour
          // does not switch the clock.
          if (TwelveHourClock(Pattern, pos + count)) {
            // Maps 0 to 12, 13 to 1 and 12 to 12.
            hour %= 12;
            if (hour == 0) hour = 12;
          }
          out_ += TwoOrMoreDigits(hour, count >= 2 ? 2 : 1);
          break;
        }
        case 'N':
          out_ += TwoOrMoreDigits(time_.Min, count >= 2 ? 2 : 1);
          break;
        case 'S':
          out_ += TwoOrMoreDigits(time_.Sec, count >= 2 ? 2 : 1);
          break;
        case 'Z':
          // Both "z" and "zz" write the number unpadded: 7 milliseconds give "7", and "007" needs
          // "zzz".
          out_ += TwoOrMoreDigits(time_.MSec, count <= 2 ? 1 : 3);
          break;
        case 'T':
          Nested(count == 1 ? settings_.ShortTimeFormat : settings_.LongTimeFormat, Depth);
          break;
        case 'C':
          Nested(settings_.ShortDateFormat, Depth);
          // Milliseconds are not tested, so a time of 00:00:00.500 is written as the date alone.
          if (time_.Hour != 0 || time_.Min != 0 || time_.Sec != 0) {
            out_.push_back(' ');
            Nested(settings_.LongTimeFormat, Depth);
          }
          break;
        case 'A':
          // AmPm's return value replaces the run length, because the element is made of different
          // characters and the run covers only its first letter.
          count = AmPm(Pattern, pos);
          break;
        case '/':
          out_.append(count, settings_.DateSeparator);
          break;
        case ':':
          out_.append(count, settings_.TimeSeparator);
          break;
        case '"':
        case '\'': {
          // The literal ends at the next quote of the same kind, so the other kind can stand
          // inside it.
          size_t close = Pattern.find(starter, pos + 1);
          if (close == std::string_view::npos) {
            throw EConvertError("Unterminated text in date format '" + std::string(Pattern) + "'");
          }
          out_.append(Pattern.substr(pos + 1, close - pos - 1));
          // Counts the text and both quotes, so scanning resumes after the closing one.
          count = close - pos + 1;
          break;
        }
        default:
          out_.append(count, starter);
          break;
      }
      pos += count;
    }
  }

  // Which am/pm element (if any) starts at Pos: 5 "am/pm", 3 "a/p", 4 "ampm", 0 none.
  static size_t AmPmLength(std::string_view Pattern, size_t Pos) {
    if (StartsWithIgnoringCase(Pattern, Pos, "am/pm")) return 5;
    if (StartsWithIgnoringCase(Pattern, Pos, "a/p")) return 3;
    if (StartsWithIgnoringCase(Pattern, Pos, "ampm")) return 4;
    return 0;
  }

  // The hour is on the 12-hour clock when an am/pm element follows it (outside quoted texts).
  static bool TwelveHourClock(std::string_view Pattern, size_t From) {
    for (size_t i = From; i < Pattern.size(); ++i) {
      char c = Pattern[i];
      if (c == '"' || c == '\'') {
        size_t close = Pattern.find(c, i + 1);
        // The missing quote is not reported here; Append raises the error when it reaches that
        // place.
        if (close == std::string_view::npos) return false;
        i = close;
      } else if (AmPmLength(Pattern, i) != 0) {
        return true;
      }
    }
    return false;
  }

  // Writes the am/pm element at Pos (or the lone letter) and returns the characters it used.
  size_t AmPm(std::string_view Pattern, size_t Pos) {
    // Noon counts as pm and midnight as am.
    bool pm = time_.Hour >= 12;
    switch (AmPmLength(Pattern, Pos)) {
      case 5:
        // Copies the letters from the pattern itself, which keeps their case: "am/pm" starts its
        // second half 3 characters in.
        out_.append(Pattern.substr(pm ? Pos + 3 : Pos, 2));
        return 5;
      case 3:
        out_.push_back(Pattern[pm ? Pos + 2 : Pos]);
        return 3;
      case 4:
        out_ += pm ? settings_.TimePMString : settings_.TimeAMString;
        return 4;
      default:
        out_.push_back(Pattern[Pos]);
        return 1;
    }
  }

  const TFormatSettings& settings_;
  CalendarDate date_;
  TimeOfDay time_;
  int32_t weekDay_ = 0;
  // Shared by the nesting levels, which all append to it.
  std::string out_;
};

// ---- Reading dates and times ----

class TextScanner {
 public:
  explicit TextScanner(std::string_view Text) : text_(Text) {}

  void SkipBlanks() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }
  bool AtEnd() {
    SkipBlanks();
    return pos_ == text_.size();
  }
  size_t Position() const { return pos_; }
  void Reset(size_t Pos) { pos_ = Pos; }

  // Up to four digits (the value stops growing at 1000); Length tells how many were read.
  bool Number(int32_t& Value, int32_t& Length) {
    SkipBlanks();
    size_t start = pos_;
    Value = 0;
    // The limit is on the value, not the digit count, so leading zeros are extra: "02026" is read
    // whole with Length 5, while "20261" stops at 2026 and leaves the last "1" for DigitFollows to
    // see. The value never passes 9999, so it cannot overflow.
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9' && Value < 1000) {
      Value = Value * 10 + (text_[pos_++] - '0');
    }
    Length = static_cast<int32_t>(pos_ - start);
    return Length > 0;
  }

  // A digit right here, one the last number did not take.
  bool DigitFollows() const {
    // Blanks are deliberately not skipped: in "12/15/2026 10" the 10 is an hour, not a fifth digit
    // of the year.
    return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9';
  }

  bool Char(char C) {
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == C) {
      ++pos_;
      return true;
    }
    return false;
  }

  // Matches a prefix without looking at what follows it; leftover characters are caught later by
  // AtEnd.
  bool Word(std::string_view Symbol) {
    SkipBlanks();
    if (!StartsWithIgnoringCase(text_, pos_, Symbol)) return false;
    pos_ += Symbol.size();
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

enum class DateOrder { MDY, DMY, YMD };

// The first y, m or d letter decides alone and the rest of the format is not examined; a format
// with none of them gives month, day, year.
DateOrder DateOrderOf(std::string_view ShortDateFormat) {
  for (char c : ShortDateFormat) {
    switch (Upper(c)) {
      case 'Y':
        return DateOrder::YMD;
      case 'M':
        return DateOrder::MDY;
      case 'D':
        return DateOrder::DMY;
      default:
        break;
    }
  }
  return DateOrder::MDY;
}

// Asks the clock on each call, so how short years are read changes as the calendar year does.
int32_t CurrentYear() {
  uint16_t year, month, day;
  DecodeDate(Date(), year, month, day);
  return year;
}

// Typed: the text is what a person typed, whose year must be written with one, two or four
// digits; a year of three digits or of more than four is refused rather than taken as it stands.
bool ScanDate(TextScanner& Scanner, const TFormatSettings& Settings, TDateTime& Value,
              bool Typed = false) {
  int32_t n1, n2, n3, l1, l2, l3;
  // Two numbers with a separator are the least that makes a date; a text such as "10:30" usually
  // fails here and is then tried as a time by ReadDateTime.
  if (!(Scanner.Number(n1, l1) && Scanner.Char(Settings.DateSeparator) && Scanner.Number(n2, l2))) {
    return false;
  }
  DateOrder order = DateOrderOf(Settings.ShortDateFormat);
  int32_t year, month, day, year_length;
  if (Scanner.Char(Settings.DateSeparator)) {
    if (!Scanner.Number(n3, l3)) return false;
    switch (order) {
      case DateOrder::MDY:
        month = n1, day = n2, year = n3, year_length = l3;
        break;
      case DateOrder::DMY:
        day = n1, month = n2, year = n3, year_length = l3;
        break;
      default:
        year = n1, month = n2, day = n3, year_length = l1;
        break;
    }
    // A number stops growing at four digits: a fifth one must not be left over as an hour.
    if (Typed && (year_length == 3 || year_length > 4 || Scanner.DigitFollows())) return false;
    // Tests the digits written, not the value, so "50" is placed in a century while "0050" stays
    // the year 50.
    if (year_length <= 2) {
      int32_t window = Settings.TwoDigitYearCenturyWindow;
      // The first year of the hundred-year span that short years fall into. With a current year of
      // 2026 and a window of 50 it is 1976: 76 becomes 1976, while 75 first becomes 1975, lies
      // below the base and moves to 2075. A window of 0 keeps the current century.
      int32_t century_base = CurrentYear() - window;
      year += century_base / 100 * 100;
      if (window > 0 && year < century_base) year += 100;
    }
  } else {
    year = CurrentYear();
    // Without a year, only the day-first order puts the day first; year-first formats read month,
    // then day.
    if (order == DateOrder::DMY)
      day = n1, month = n2;
    else
      month = n1, day = n2;
  }
  // The numbers are checked here for the first time, so month 13 or 29 February of a common year
  // returns false with Value untouched.
  return TryEncodeDate(year, month, day, Value);
}

// Tries the settings' string before the plain English mark. BaseHour is the amount later added to
// the hour and is left alone when no mark is found.
bool ScanAmPm(TextScanner& Scanner, const TFormatSettings& Settings, int32_t& BaseHour) {
  if (Scanner.Word(Settings.TimeAMString) || Scanner.Word("AM")) {
    BaseHour = 0;
    return true;
  }
  if (Scanner.Word(Settings.TimePMString) || Scanner.Word("PM")) {
    BaseHour = 12;
    return true;
  }
  return false;
}

bool ScanTime(TextScanner& Scanner, const TFormatSettings& Settings, TDateTime& Value) {
  // -1 stands for no mark, since 0 already means AM.
  int32_t base_hour = -1;
  ScanAmPm(Scanner, Settings, base_hour);
  int32_t hour, min = 0, sec = 0, msec = 0, length;
  if (!Scanner.Number(hour, length)) return false;
  if (Scanner.Char(Settings.TimeSeparator)) {
    if (!Scanner.Number(min, length)) return false;
    if (Scanner.Char(Settings.TimeSeparator)) {
      if (!Scanner.Number(sec, length)) return false;
      // A separator must be followed by digits, which are a count of milliseconds and not a
      // decimal fraction: "10:00:00.5" is 5 milliseconds past ten, not 500.
      if (Scanner.Char(Settings.DecimalSeparator) && !Scanner.Number(msec, length)) return false;
    }
  }
  // A mark is looked for here only if none came first, so a text with one at both ends keeps the
  // second and fails the caller's AtEnd check.
  if (base_hour < 0) ScanAmPm(Scanner, Settings, base_hour);
  if (base_hour >= 0) {
    // With a mark, 12 becomes 0 before the base is added: 12 AM is hour 0, 12 PM is 12 and 1 PM is
    // 13.
    if (hour == 0 || hour > 12) return false;
    if (hour == 12) hour = 0;
    hour += base_hour;
  }
  return TryEncodeTime(hour, min, sec, msec, Value);
}

// Value is written only on success; trailing characters other than blanks make the text fail.
bool ReadDate(std::string_view Text, TDateTime& Value, const TFormatSettings& Settings,
              bool Typed) {
  TextScanner scanner(Text);
  TDateTime date = 0;
  if (!ScanDate(scanner, Settings, date, Typed) || !scanner.AtEnd()) return false;
  Value = date;
  return true;
}

bool ReadDateTime(std::string_view Text, TDateTime& Value, const TFormatSettings& Settings,
                  bool Typed) {
  TextScanner scanner(Text);
  TDateTime date = 0;
  TDateTime time = 0;
  // The end is tested before a time is tried, so a date alone succeeds with time left at 0.
  if (ScanDate(scanner, Settings, date, Typed) &&
      (scanner.AtEnd() || (ScanTime(scanner, Settings, time) && scanner.AtEnd()))) {
    // Before day 0 the time is subtracted, by the same rule as in DayNumberToDateTime: 29 December
    // 1899 (-1) at 06:00 is -1.25.
    Value = date >= 0 ? date + time : date - time;
    return true;
  }
  // Otherwise a time alone.
  return TryStrToTime(Text, Value, Settings);
}

// Callers pass a lambda for Read because the Try functions are overloaded, and a bare overloaded
// name cannot be deduced as a template argument.
template <typename Reader>
TDateTime ReadOrRaise(std::string_view Text, const TFormatSettings& Settings, Reader Read,
                      const char* What) {
  TDateTime value = 0;
  if (!Read(Text, value, Settings)) {
    throw EConvertError("'" + std::string(Text) + "' is not a valid " + What);
  }
  return value;
}

}  // namespace

bool IsLeapYear(int32_t Year) {
  // Century years need divisibility by 400: 2000 is a leap year, 1900 is not.
  return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0);
}

int32_t DaysInMonth(int32_t Year, int32_t Month) {
  // Guards the table index; the year is not checked here.
  if (Month < 1 || Month > 12) throw EConvertError("Invalid month " + std::to_string(Month));
  return kMonthDays[IsLeapYear(Year)][Month - 1];
}

bool TryEncodeDate(int32_t Year, int32_t Month, int32_t Day, TDateTime& Value) {
  if (!ValidDate(Year, Month, Day)) return false;
  Value = DayNumberOf(Year, Month, Day) - DateDelta;
  return true;
}

bool TryEncodeTime(int32_t Hour, int32_t Min, int32_t Sec, int32_t MSec, TDateTime& Value) {
  // Hour 24 and second 60 are refused. These bounds also keep the sum below at 86,399,999 or less,
  // well inside 32 bits.
  if (Hour < 0 || Hour >= 24 || Min < 0 || Min >= 60 || Sec < 0 || Sec >= 60 || MSec < 0 ||
      MSec >= 1000) {
    return false;
  }
  // The cast forces floating-point division; in integers each time of day would come out as 0. For
  // 06:00 it is 21600000 / 86400000 = 0.25.
  Value = (((Hour * 60 + Min) * 60 + Sec) * 1000 + MSec) / static_cast<double>(MSecsPerDay);
  return true;
}

TDateTime EncodeDate(int32_t Year, int32_t Month, int32_t Day) {
  TDateTime value = 0;
  if (!TryEncodeDate(Year, Month, Day, value))
    throw EConvertError("Invalid argument to date encode");
  return value;
}

TDateTime EncodeTime(int32_t Hour, int32_t Min, int32_t Sec, int32_t MSec) {
  TDateTime value = 0;
  if (!TryEncodeTime(Hour, Min, Sec, MSec, value))
    throw EConvertError("Invalid argument to time encode");
  return value;
}

void DecodeDate(TDateTime Value, uint16_t& Year, uint16_t& Month, uint16_t& Day) {
  // Takes the day from the rounded stamp, as DecodeTime does for the time, so the two agree when
  // rounding crosses midnight.
  CalendarDate date = DateOfDayNumber(DateTimeToTimeStamp(Value).Date);
  Year = static_cast<uint16_t>(date.Year);
  Month = static_cast<uint16_t>(date.Month);
  Day = static_cast<uint16_t>(date.Day);
}

void DecodeTime(TDateTime Value, uint16_t& Hour, uint16_t& Min, uint16_t& Sec, uint16_t& MSec) {
  TimeOfDay time = TimeOfMSecs(DateTimeToTimeStamp(Value).Time);
  Hour = static_cast<uint16_t>(time.Hour);
  Min = static_cast<uint16_t>(time.Min);
  Sec = static_cast<uint16_t>(time.Sec);
  MSec = static_cast<uint16_t>(time.MSec);
}

int32_t DayOfWeek(TDateTime Value) {
  // 30 December 1899 is 693594, which leaves 6, so the result is 7, a Saturday.
  return DateTimeToTimeStamp(Value).Date % 7 + 1;
}

TDateTime IncMonth(TDateTime Value, int32_t NumberOfMonths) {
  // Written as a negated range so that NaN, for which comparisons are false, is refused too.
  if (!(Value > MinDateTimeDay - 1.0 && Value < MaxDateTimeDay + 1.0)) RaiseOutOfRange();
  double whole = std::trunc(Value);
  CalendarDate date = DateOfDayNumber(static_cast<int32_t>(whole) + DateDelta);
  // Counts months from year 0, so January of year 1 is 12 and December 9999 is 119999. The sum is
  // 64-bit because NumberOfMonths may be any 32-bit value.
  int64_t months = int64_t{date.Year} * 12 + (date.Month - 1) + NumberOfMonths;
  // Checked before the division, which also keeps the quotient and remainder below from being
  // negative.
  if (months < 12 || months >= int64_t{10000} * 12) {
    throw EConvertError("Invalid argument to date encode");
  }
  int32_t year = static_cast<int32_t>(months / 12);
  int32_t month = static_cast<int32_t>(months % 12) + 1;
  int32_t day = date.Day;
  // 31 January 2025 plus one month is 24301, which splits into year 2025 and month 2, and the day
  // drops from 31 to 28.
  if (day > DaysInMonth(year, month)) day = DaysInMonth(year, month);
  // The original fraction is carried over without rounding to milliseconds, and its sign is set
  // anew, so the time survives a move across day 0.
  return DayNumberToDateTime(DayNumberOf(year, month, day), std::fabs(Value - whole));
}

TTimeStamp DateTimeToTimeStamp(TDateTime Value) {
  // Refuses NaN and far-off values before the cast to int32_t, which would be undefined for them.
  // The limits reach one day past each end because the fraction extends them: -693593.5 is noon on
  // 1 January 1.
  if (!(Value > MinDateTimeDay - 1.0 && Value < MaxDateTimeDay + 1.0)) RaiseOutOfRange();
  // Truncation toward zero, not floor, matches the layout before day 0: -1.25 gives day -1 and
  // 0.25 of a day, which is 06:00.
  double whole = std::trunc(Value);
  TTimeStamp stamp;
  stamp.Date = static_cast<int32_t>(whole) + DateDelta;
  stamp.Time = static_cast<int32_t>(std::lround(std::fabs(Value - whole) * MSecsPerDay));
  // Rounding can reach a full day: 23:59:59.9996 is 86399999.6 milliseconds and rounds to
  // 86400000, which becomes time 0 of the next day.
  if (stamp.Time >= MSecsPerDay) {
    stamp.Time -= MSecsPerDay;
    ++stamp.Date;
  }
  // Tested again because the carry can push the last moment of 31 December 9999 past the final
  // day.
  if (stamp.Date < 1 || stamp.Date > kMaxDayNumber) RaiseOutOfRange();
  return stamp;
}

TDateTime TimeStampToDateTime(const TTimeStamp& Value) {
  // Both fields are caller-supplied, so they are checked before use; the message shows them as
  // they came.
  if (Value.Date < 1 || Value.Date > kMaxDayNumber || Value.Time < 0 || Value.Time >= MSecsPerDay) {
    throw EConvertError("'" + std::to_string(Value.Date) + "." + std::to_string(Value.Time) +
                        "' is not a valid timestamp");
  }
  return DayNumberToDateTime(Value.Date, Value.Time / static_cast<double>(MSecsPerDay));
}

double TimeStampToMSecs(const TTimeStamp& Value) {
  // Multiplies as double because the product overflows 32 bits; for valid days it stays below 2^53
  // and is exact.
  return static_cast<double>(Value.Date) * MSecsPerDay + Value.Time;
}

TTimeStamp MSecsToTimeStamp(double MSecs) {
  double rounded = std::nearbyint(MSecs);
  // The upper limit is exclusive and one day past the last, since a stamp's count includes its own
  // day number. NaN fails the comparison and raises. A count below 86,400,000 is accepted and
  // gives Date 0, which TimeStampToDateTime refuses.
  if (!(rounded >= 0 && rounded < (static_cast<double>(kMaxDayNumber) + 1) * MSecsPerDay)) {
    throw EConvertError("Invalid time stamp milliseconds");
  }
  // Splits in 64-bit integers, so the day and the remainder are exact.
  int64_t count = static_cast<int64_t>(rounded);
  TTimeStamp stamp;
  stamp.Date = static_cast<int32_t>(count / MSecsPerDay);
  stamp.Time = static_cast<int32_t>(count % MSecsPerDay);
  return stamp;
}

std::string FormatDateTime(std::string_view Pattern, TDateTime Value) {
  return FormatDateTime(Pattern, Value, *CurrentFormatSettings());
}

std::string FormatDateTime(std::string_view Pattern, TDateTime Value,
                           const TFormatSettings& Settings) {
  return DateTimeWriter(Value, Settings).Run(Pattern);
}

std::string DateToStr(TDateTime Value) {
  return DateToStr(Value, *CurrentFormatSettings());
}
std::string DateToStr(TDateTime Value, const TFormatSettings& Settings) {
  // An empty pattern would mean "c" and could bring in the time; "ddddd" expands to the short date
  // alone, which is then empty text.
  return FormatDateTime(Settings.ShortDateFormat.empty() ? "ddddd" : Settings.ShortDateFormat,
                        Value, Settings);
}

std::string TimeToStr(TDateTime Value) {
  return TimeToStr(Value, *CurrentFormatSettings());
}
std::string TimeToStr(TDateTime Value, const TFormatSettings& Settings) {
  // As in DateToStr, "tt" keeps an empty format from being taken as "c", which would write the
  // date.
  return FormatDateTime(Settings.LongTimeFormat.empty() ? "tt" : Settings.LongTimeFormat, Value,
                        Settings);
}

std::string DateTimeToStr(TDateTime Value) {
  return DateTimeToStr(Value, *CurrentFormatSettings());
}
std::string DateTimeToStr(TDateTime Value, const TFormatSettings& Settings) {
  return FormatDateTime("c", Value, Settings);
}

bool TryStrToDate(std::string_view Text, TDateTime& Value) {
  return TryStrToDate(Text, Value, *CurrentFormatSettings());
}

bool TryStrToDate(std::string_view Text, TDateTime& Value, const TFormatSettings& Settings) {
  // The false flag leaves the length of the year unchecked, so "12/15/202" reads as the year 202
  // here and is refused by TryStrToTypedDate.
  return ReadDate(Text, Value, Settings, false);
}

bool TryStrToTypedDate(std::string_view Text, TDateTime& Value) {
  return TryStrToTypedDate(Text, Value, *CurrentFormatSettings());
}

bool TryStrToTypedDate(std::string_view Text, TDateTime& Value, const TFormatSettings& Settings) {
  return ReadDate(Text, Value, Settings, true);
}

bool TryStrToTime(std::string_view Text, TDateTime& Value) {
  return TryStrToTime(Text, Value, *CurrentFormatSettings());
}

bool TryStrToTime(std::string_view Text, TDateTime& Value, const TFormatSettings& Settings) {
  TextScanner scanner(Text);
  TDateTime time = 0;
  // ScanTime stops after the last part it recognises, so AtEnd is what rejects a text such as
  // "10:30x".
  if (!ScanTime(scanner, Settings, time) || !scanner.AtEnd()) return false;
  Value = time;
  return true;
}

bool TryStrToDateTime(std::string_view Text, TDateTime& Value) {
  return TryStrToDateTime(Text, Value, *CurrentFormatSettings());
}

bool TryStrToDateTime(std::string_view Text, TDateTime& Value, const TFormatSettings& Settings) {
  return ReadDateTime(Text, Value, Settings, false);
}

bool TryStrToTypedDateTime(std::string_view Text, TDateTime& Value) {
  return TryStrToTypedDateTime(Text, Value, *CurrentFormatSettings());
}

bool TryStrToTypedDateTime(std::string_view Text, TDateTime& Value,
                           const TFormatSettings& Settings) {
  return ReadDateTime(Text, Value, Settings, true);
}

TDateTime StrToDate(std::string_view Text) {
  return StrToDate(Text, *CurrentFormatSettings());
}
TDateTime StrToDate(std::string_view Text, const TFormatSettings& Settings) {
  return ReadOrRaise(
      Text, Settings, [](auto T, auto& V, auto& S) { return TryStrToDate(T, V, S); }, "date");
}

TDateTime StrToTypedDate(std::string_view Text) {
  return StrToTypedDate(Text, *CurrentFormatSettings());
}
TDateTime StrToTypedDate(std::string_view Text, const TFormatSettings& Settings) {
  return ReadOrRaise(
      Text, Settings, [](auto T, auto& V, auto& S) { return TryStrToTypedDate(T, V, S); }, "date");
}

TDateTime StrToTypedDateTime(std::string_view Text) {
  return ReadOrRaise(
      Text, *CurrentFormatSettings(),
      [](auto T, auto& V, auto& S) { return TryStrToTypedDateTime(T, V, S); }, "date and time");
}

TDateTime StrToTime(std::string_view Text) {
  return StrToTime(Text, *CurrentFormatSettings());
}
TDateTime StrToTime(std::string_view Text, const TFormatSettings& Settings) {
  return ReadOrRaise(
      Text, Settings, [](auto T, auto& V, auto& S) { return TryStrToTime(T, V, S); }, "time");
}

TDateTime StrToDateTime(std::string_view Text) {
  return StrToDateTime(Text, *CurrentFormatSettings());
}
TDateTime StrToDateTime(std::string_view Text, const TFormatSettings& Settings) {
  return ReadOrRaise(
      Text, Settings, [](auto T, auto& V, auto& S) { return TryStrToDateTime(T, V, S); },
      "date and time");
}
