// The table store's date and time routines.
//
// Whole intervals between two date-times and the calendar tests of the server's scheduled
// events; Monday-first weekday, day of year, ISO week and the splitting of a millisecond count
// for the SQL functions; the canonical texts of dates, times and timestamps that SQL literals,
// default values and conversions use whatever the user's locale; and the conversion of stored
// date, time and timestamp values from and to text, canonical or by the date and time formats of
// a delimited import or export.
//
// A date-time is the platform's TDateTime (days since 30 December 1899). Stored values are the
// time-stamp form: a date field holds the day number (1 January of year 1 is day 1) as an int32,
// a time field the milliseconds since midnight as an int32, a timestamp field day number x
// 86,400,000 + milliseconds as a double, all little-endian.
//
// Parsers raise EConvertError with "'<text>' is not a valid date" (time, date and time). The
// value conversions report failure through their result instead. "Now" (for the two-digit-year
// window) comes from the runtime's clock. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/rtl/datetime.h"

namespace tablestore {

// ---- Intervals and calendar ---------------------------------------------------------------------

// Whole seconds, hours, days or weeks from Start to Finish, cut toward zero (negative when Finish
// is earlier). Computed in 64 bits, so any span of valid dates is exact.
int64_t SecondsBetween(TDateTime Start, TDateTime Finish);
int64_t HoursBetween(TDateTime Start, TDateTime Finish);
int64_t DaysBetween(TDateTime Start, TDateTime Finish);
int64_t WeeksBetween(TDateTime Start, TDateTime Finish);

// The kinds of IsNthWeekdayOfMonth: the first to fourth and the last such weekday of the month.
constexpr char kFirstWeekday = ' ';
constexpr char kSecondWeekday = '!';
constexpr char kThirdWeekday = '"';
constexpr char kFourthWeekday = '#';
constexpr char kLastWeekday = '$';

// True when Date is the weekday (1 Sunday to 7 Saturday) of the kind in its month; false for any
// other kind.
bool IsNthWeekdayOfMonth(char Kind, int32_t Weekday, TDateTime Date);
// 1 Monday to 7 Sunday.
int32_t DayOfWeekMondayFirst(TDateTime Date);
// 1 for 1 January.
int32_t DayOfYear(TDateTime Date);
// The Monday that begins ISO week 1 of the year.
TDateTime IsoWeekStart(int32_t Year);
// The ISO 8601 week number: weeks begin on Monday; week 1 holds 4 January.
int32_t IsoWeekOfYear(TDateTime Date);

// A millisecond count split into 365-day years, then the days, hours, minutes, seconds and
// milliseconds left after the larger units.
int64_t YearsFromMSecs(int64_t MSecs);
int64_t DaysFromMSecs(int64_t MSecs);
int64_t HoursFromMSecs(int64_t MSecs);
int64_t MinsFromMSecs(int64_t MSecs);
int64_t SecsFromMSecs(int64_t MSecs);
int64_t MSecsFromMSecs(int64_t MSecs);

// ---- Canonical texts ----------------------------------------------------------------------------

// "yyyy-mm-dd", zero-padded.
std::string DateToCanonicalText(TDateTime Value);
// "hh:nn", then ":ss" only when the seconds are not 0, then "." and the milliseconds as a plain
// number only when the seconds and the milliseconds are both not 0. Without TwentyFourHour the
// hour runs 01 to 12 and " AM" or " PM" follows.
std::string TimeToCanonicalText(TDateTime Value, bool TwentyFourHour = true);
// The date text, a blank, the time text.
std::string DateTimeToCanonicalText(TDateTime Value, bool TwentyFourHour = true);

// "y-m-d" read as numbers.
TDateTime CanonicalTextToDate(std::string_view Text);
// "h:m", "h:m:s" or "h:m:s.z", optionally with AM or PM; the time of day.
TDateTime CanonicalTextToTime(std::string_view Text);
// A date and a time separated by a blank, a time alone (holding ":", on day 0) or a date alone.
TDateTime CanonicalTextToDateTime(std::string_view Text);

// ---- Formatted texts of delimited import and export ---------------------------------------------

// The text read by a date format of the letters D, M and Y (in either case, a group per letter
// in order of first appearance) and one separator character; a year of one or two digits is
// placed by the two-digit-year window of the current format settings.
TDateTime ParseDateWithFormat(std::string_view Text, std::string_view DateFormat);
// The text read by a time format of the letters H, M (or N, as an exported time writes minutes),
// S and Z and one separator (a "." also separates the last parts); AM/PM in the format makes it a
// 12-hour time.
TDateTime ParseTimeWithFormat(std::string_view Text, std::string_view TimeFormat);
// The text up to its first blank read as a date, the rest as a time. "'<text>' is not a valid
// date and time" when there is no blank or either part or either format is empty.
TDateTime ParseDateTimeWithFormat(std::string_view Text, std::string_view DateFormat,
                                  std::string_view TimeFormat);

// ---- Stored values ------------------------------------------------------------------------------
//
// Buffer holds a null-terminated text (read up to 255 characters, never past the buffer) and
// receives the stored value of the field type (4 bytes for dates and times, 8 for timestamps) or
// the text with its terminator. A buffer too small for the stored value raises ERangeError.

// Types 2 (date), 10 (time) and 11 (timestamp): the canonical text is parsed and stored; true.
// On a bad text the value of date-time 0 is stored and the result is false. Other types: nothing,
// true.
bool TextToDateTimeValue(std::span<uint8_t> Buffer, uint8_t FieldType);
// The same with ParseDateWithFormat, ParseTimeWithFormat and ParseDateTimeWithFormat.
bool FormattedTextToDateTimeValue(std::span<uint8_t> Buffer, uint8_t FieldType,
                                  std::string_view DateFormat, std::string_view TimeFormat);
// Types 2, 10 and 11: the stored value as text by the date format, the time format, or both
// joined by a blank (the platform's FormatDateTime); true. On failure (a value outside the
// calendar, a format the platform refuses, a text too long for the buffer) the text is empty
// and the result false. Other types: nothing, true.
bool DateTimeValueToFormattedText(std::span<uint8_t> Buffer, uint8_t FieldType,
                                  std::string_view DateFormat, std::string_view TimeFormat);

// ---- Shared by the conversions ------------------------------------------------------------------

// A date plus a time of day, also for dates before 30 December 1899 (whose time fraction counts
// forward from the day's start while the day number counts back).
TDateTime CombineDateAndTime(TDateTime Date, TDateTime Time);
// The null-terminated text at the start of Buffer, at most 255 characters.
std::string BufferText(std::span<const uint8_t> Buffer);
// Writes Text and a terminator at the start of Buffer; false (nothing written) when they do not
// fit.
bool PutBufferText(std::span<uint8_t> Buffer, const std::string& Text);

}  // namespace tablestore
