// Dates and times: TDateTime, the calendar, the time-stamp form, and their texts.
//
// A TDateTime is a double counting days since 30 December 1899 (day 0); its fraction is the time
// of day. Before day 0 the integer part counts back and the fraction still runs forward through
// the day (-1.25 is 29 December 1899, 06:00). The time-stamp form splits a value into a day number
// (1 January of year 1 is day 1) and milliseconds since midnight; it is how dates, times and
// timestamps are stored. Valid dates run from 1 January 1 to 31 December 9999.
//
// Every conversion that cannot produce a correct value raises EConvertError (or returns false in
// its Try form): bad calendar values, values outside the valid range, NaN, texts that do not
// read as a date or time. Text forms follow TFormatSettings (the short forms use the calling
// thread's settings); "now" comes from the clock of platform/rtl/clock.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct TFormatSettings;

using TDateTime = double;

// The day number of 30 December 1899 in the time-stamp form.
constexpr int32_t DateDelta = 693594;
constexpr int32_t MSecsPerDay = 86400000;
constexpr int32_t MinDateTimeDay = -693593;  // TDateTime of 1 January 1
constexpr int32_t MaxDateTimeDay = 2958465;  // TDateTime of 31 December 9999

struct TTimeStamp {
  int32_t Time = 0;  // milliseconds since midnight, 0 to 86,399,999
  int32_t Date = 0;  // day number, 1 January 1 = 1
};

bool IsLeapYear(int32_t Year);
// Days of the month; EConvertError for a month outside 1..12.
int32_t DaysInMonth(int32_t Year, int32_t Month);

// Raise EConvertError "Invalid argument to date encode" / "... time encode" on a value that is
// not a calendar date (years 1 to 9999) or a time of day (hours below 24, milliseconds below 1000).
TDateTime EncodeDate(int32_t Year, int32_t Month, int32_t Day);
TDateTime EncodeTime(int32_t Hour, int32_t Min, int32_t Sec, int32_t MSec);
bool TryEncodeDate(int32_t Year, int32_t Month, int32_t Day, TDateTime& Value);
bool TryEncodeTime(int32_t Hour, int32_t Min, int32_t Sec, int32_t MSec, TDateTime& Value);

// Split a value rounded to the nearest millisecond (23:59:59.9996 belongs to the next day).
// EConvertError for NaN or a value outside the valid range.
void DecodeDate(TDateTime Value, uint16_t& Year, uint16_t& Month, uint16_t& Day);
void DecodeTime(TDateTime Value, uint16_t& Hour, uint16_t& Min, uint16_t& Sec, uint16_t& MSec);

// 1 for Sunday to 7 for Saturday.
int32_t DayOfWeek(TDateTime Value);

// Adds months (negative counts go back); a day beyond the new month's end becomes its last day;
// the time of day is kept. EConvertError when the result leaves years 1 to 9999.
TDateTime IncMonth(TDateTime Value, int32_t NumberOfMonths = 1);

// The time-stamp form. DateTimeToTimeStamp rounds to the nearest millisecond (carrying into the
// next day); TimeStampToDateTime raises EConvertError "'<date>.<time>' is not a valid timestamp"
// for a day outside 1 January 1 to 31 December 9999 or milliseconds outside the day.
TTimeStamp DateTimeToTimeStamp(TDateTime Value);
TDateTime TimeStampToDateTime(const TTimeStamp& Value);
// Day number x 86,400,000 + milliseconds.
double TimeStampToMSecs(const TTimeStamp& Value);
// The millisecond count rounded to a whole millisecond and split; EConvertError for NaN or a
// negative count, and for a day beyond 31 December 9999.
TTimeStamp MSecsToTimeStamp(double MSecs);

// Formats a value by a pattern of these elements (letters in either case unless shown):
//   c       short date, then a blank and the long time unless the time is 00:00:00
//   d dd    day without / with a leading zero; ddd dddd short / long day name;
//           ddddd the short date; dddddd the long date
//   m mm    month without / with a leading zero; mmm mmmm short / long month name;
//           m and mm right after an hour element mean minutes
//   yy yyyy two- / four-digit year
//   h hh    hour without / with a leading zero (12-hour clock when an am/pm element follows)
//   n nn    minutes;  s ss  seconds;  z zzz  milliseconds without / with leading zeros
//   t tt    the short / long time
//   am/pm   "am" or "pm" as written in the pattern (AM/PM gives "AM"/"PM");  a/p  "a" or "p"
//   ampm    the settings' TimeAMString or TimePMString
//   /  :    the settings' date and time separators
//   "..." '...'  literal text; any other character stands for itself
// An empty pattern means "c". An unterminated quoted text raises EConvertError, as does a value
// outside the valid range.
std::string FormatDateTime(std::string_view Pattern, TDateTime Value);
std::string FormatDateTime(std::string_view Pattern, TDateTime Value,
                           const TFormatSettings& Settings);

std::string DateToStr(TDateTime Value);  // the short date format
std::string DateToStr(TDateTime Value, const TFormatSettings& Settings);
std::string TimeToStr(TDateTime Value);  // the long time format
std::string TimeToStr(TDateTime Value, const TFormatSettings& Settings);
std::string DateTimeToStr(TDateTime Value);  // the "c" element
std::string DateTimeToStr(TDateTime Value, const TFormatSettings& Settings);

// Read a date as two or three numbers separated by the settings' DateSeparator, in the order of
// ShortDateFormat (day, month, year as their letters first appear). Two numbers take the current
// year; a year of one or two digits is placed by TwoDigitYearCenturyWindow relative to the
// clock's current year. Blanks around the parts are allowed, nothing else.
// Failures raise EConvertError "'<text>' is not a valid date".
TDateTime StrToDate(std::string_view Text);
TDateTime StrToDate(std::string_view Text, const TFormatSettings& Settings);
bool TryStrToDate(std::string_view Text, TDateTime& Value);
bool TryStrToDate(std::string_view Text, TDateTime& Value, const TFormatSettings& Settings);

// A date or a date and time as a person types it: read as TryStrToDate and TryStrToDateTime
// read it, except that the year must be written with one, two or four digits. A year of three
// digits or of more than four ("12/15/202", "12/15/02026") is a slip of the keys, not the year
// 202, and is refused instead of being taken as it stands. Texts the program wrote and stored
// are read with TryStrToDate and TryStrToDateTime, which keep reading them as before.
bool TryStrToTypedDate(std::string_view Text, TDateTime& Value);
bool TryStrToTypedDate(std::string_view Text, TDateTime& Value, const TFormatSettings& Settings);
bool TryStrToTypedDateTime(std::string_view Text, TDateTime& Value);
bool TryStrToTypedDateTime(std::string_view Text, TDateTime& Value,
                           const TFormatSettings& Settings);
// As TryStrToTypedDate and TryStrToTypedDateTime, raising EConvertError as StrToDate and
// StrToDateTime do on a text they refuse.
TDateTime StrToTypedDate(std::string_view Text);
TDateTime StrToTypedDate(std::string_view Text, const TFormatSettings& Settings);
TDateTime StrToTypedDateTime(std::string_view Text);

// Read "hour[:minute[:second[<DecimalSeparator>milliseconds]]]" with the settings' TimeSeparator,
// and an optional AM or PM mark (the settings' strings, or "AM"/"PM", case ignored) before or
// after it; with a mark the hour must be 1 to 12. Failures raise EConvertError
// "'<text>' is not a valid time".
TDateTime StrToTime(std::string_view Text);
TDateTime StrToTime(std::string_view Text, const TFormatSettings& Settings);
bool TryStrToTime(std::string_view Text, TDateTime& Value);
bool TryStrToTime(std::string_view Text, TDateTime& Value, const TFormatSettings& Settings);

// A date, optionally followed by a time, or a time alone. Failures raise EConvertError
// "'<text>' is not a valid date and time".
TDateTime StrToDateTime(std::string_view Text);
TDateTime StrToDateTime(std::string_view Text, const TFormatSettings& Settings);
bool TryStrToDateTime(std::string_view Text, TDateTime& Value);
bool TryStrToDateTime(std::string_view Text, TDateTime& Value, const TFormatSettings& Settings);
