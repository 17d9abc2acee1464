/*
 * Checks conversions between date-time values, texts and stored field values, along with interval
 * and calendar arithmetic. Expected values are mostly built with At and compared with what the
 * parsers return, or with the text a value is written as. Parsing fails with EConvertError, whose
 * message quotes the whole input, while the stored-value routines report failure through their
 * result and still overwrite the buffer. Two-digit years depend on the current date and on the
 * thread's format settings, so tests that need them fix the clock and, in the fixture, the century
 * window.
 */
#include "tablestore/storage/lib/date_time_utils.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/rtl/clock.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"
#include "tablestore/storage/lib/byte_order.h"

namespace tablestore {
namespace {

// 30 December 1899 is day 0 of a TDateTime, so At(1899, 12, 30, 10, 20) is a bare time of day.
// Earlier dates have negative day numbers, so the parts are joined by CombineDateAndTime and not
// by plain addition.
TDateTime At(int Year, int Month, int Day, int Hour = 0, int Min = 0, int Sec = 0, int MSec = 0) {
  return CombineDateAndTime(EncodeDate(Year, Month, Day), EncodeTime(Hour, Min, Sec, MSec));
}

// The message of the conversion error that Action raises.
template <typename TAction>
std::string ConvertErrorOf(TAction&& Action) {
  try {
    Action();
  } catch (const EConvertError& e) {
    return e.Message();
  }
  // This matches none of the expected messages, so an action that fails to raise makes the
  // comparison fail. Exceptions of other types pass through and fail the test themselves.
  return "no error";
}

struct TextCase {
  TDateTime Value;
  const char* Text;
};

TEST(CanonicalTextTest, DatesBothWays) {
  const TextCase cases[] = {
      {At(987, 3, 5), "0987-03-05"},
      {At(2003, 12, 31), "2003-12-31"},
      {At(1, 1, 1), "0001-01-01"},
      {At(9999, 12, 31), "9999-12-31"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(DateToCanonicalText(c.Value), c.Text);
    EXPECT_EQ(CanonicalTextToDate(c.Text), c.Value) << c.Text;
  }
}

TEST(CanonicalTextTest, TimesToText) {
  // Milliseconds are written as a plain number without padding, so ".5" means 5 ms and not half a
  // second. When the seconds are zero, both they and the milliseconds are left out: 13:00:00.250
  // becomes "13:00".
  const TextCase cases[] = {
      {At(1899, 12, 30, 0, 5), "00:05"},
      {At(1899, 12, 30, 13, 0, 7, 250), "13:00:07.250"},
      {At(1899, 12, 30, 13, 0, 7, 5), "13:00:07.5"},
      {At(1899, 12, 30, 13, 0, 0, 250), "13:00"},
      {At(1899, 12, 30, 10, 30, 0, 500), "10:30"},
      {At(1899, 12, 30, 23, 59, 59), "23:59:59"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(TimeToCanonicalText(c.Value), c.Text);
  // With false as the second argument the 12-hour form is written, in which hour 0 becomes 12 AM
  // and noon stays 12 PM.
  EXPECT_EQ(TimeToCanonicalText(At(1899, 12, 30, 0, 5), false), "12:05 AM");
  EXPECT_EQ(TimeToCanonicalText(At(1899, 12, 30, 12, 0, 7), false), "12:00:07 PM");
  EXPECT_EQ(TimeToCanonicalText(At(1899, 12, 30, 21, 15), false), "09:15 PM");
  EXPECT_EQ(DateTimeToCanonicalText(At(987, 3, 5, 10, 0, 1)), "0987-03-05 10:00:01");
  EXPECT_EQ(DateTimeToCanonicalText(At(2004, 2, 29, 18, 30), false), "2004-02-29 06:30 PM");
}

TEST(CanonicalTextTest, TimesFromText) {
  const TextCase cases[] = {
      {At(1899, 12, 30, 0, 30), "12:30 AM"},
      {At(1899, 12, 30, 12, 30), "12:30 PM"},
      {At(1899, 12, 30, 22, 20), "10:20pm"},
      {At(1899, 12, 30, 1, 2, 3, 4), "1:2:3.4"},
      {At(1899, 12, 30, 13, 0, 7, 250), "13:00:07.250"},
      {At(1899, 12, 30, 8, 0), " 08:00 "},
      {At(1899, 12, 30, 23, 59, 59), "23:59:59"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(CanonicalTextToTime(c.Text), c.Value) << c.Text;
  // The limits are strict: 1000 ms is too many, hour 13 cannot carry a PM mark, and a trailing ":"
  // leaves an empty seconds part that is refused, not read as 0.
  for (const char* bad : {"1030", "", "24:00", "10:60", "10:20:61", "10:20:30.1000", "ten:20",
                          "13:00 PM", "10:20:"}) {
    EXPECT_EQ(ConvertErrorOf([bad] { CanonicalTextToTime(bad); }),
              "'" + std::string(bad) + "' is not a valid time");
  }
}

TEST(CanonicalTextTest, BadDates) {
  // 2003 is not a leap year, and years outside 1 to 9999 are refused.
  for (const char* bad :
       {"2003", "2003-06", "2003-02-29", "2003-13-01", "0-01-01", "2003-x-01", "10000-01-01", ""}) {
    EXPECT_EQ(ConvertErrorOf([bad] { CanonicalTextToDate(bad); }),
              "'" + std::string(bad) + "' is not a valid date");
  }
}

TEST(CanonicalTextTest, DateTimesFromText) {
  // A date alone means midnight, and a time alone falls on day 0, 30 December 1899.
  EXPECT_EQ(CanonicalTextToDateTime("2001-02-03"), At(2001, 2, 3));
  EXPECT_EQ(CanonicalTextToDateTime("10:20"), At(1899, 12, 30, 10, 20));
  EXPECT_EQ(CanonicalTextToDateTime("2001-02-03 10:20:30.5"), At(2001, 2, 3, 10, 20, 30, 5));
  // Before 30 December 1899 the time still counts forward from the day's start.
  const TDateTime early = CanonicalTextToDateTime("0987-03-05 18:00");
  EXPECT_EQ(DateTimeToCanonicalText(early), "0987-03-05 18:00");
  // A time with a mark after a blank is refused here, although CanonicalTextToTime reads "12:30
  // PM". So is a date followed by a blank and no time.
  for (const char* bad : {"10:20 PM", "2001-02-03 25:00", "x", "2001-02-03 "}) {
    EXPECT_EQ(ConvertErrorOf([bad] { CanonicalTextToDateTime(bad); }),
              "'" + std::string(bad) + "' is not a valid date and time");
  }
}

TEST(IntervalTest, WholeUnitsCutTowardZero) {
  // The .600 start makes the spans fall just short of whole units. The next day at .100 is 86399.5
  // seconds away, which gives 86399, and -86399 in the other direction, since the cut is toward
  // zero and not downward.
  const TDateTime start = At(2003, 6, 27, 10, 0, 0, 600);
  EXPECT_EQ(SecondsBetween(start, At(2003, 6, 28, 10, 0, 0, 100)), 86399);
  EXPECT_EQ(SecondsBetween(At(2003, 6, 28, 10, 0, 0, 100), start), -86399);
  EXPECT_EQ(HoursBetween(start, At(2003, 6, 28, 9, 59)), 23);
  EXPECT_EQ(DaysBetween(start, At(2003, 7, 4, 10)), 6);
  EXPECT_EQ(DaysBetween(At(2003, 7, 4, 10), start), -6);
  // Exactly seven days count as a week; one millisecond less gives 0.
  EXPECT_EQ(WeeksBetween(start, At(2003, 7, 4, 10, 0, 0, 600)), 1);
  EXPECT_EQ(WeeksBetween(start, At(2003, 7, 4, 10, 0, 0, 599)), 0);
}

TEST(IntervalTest, LongSpansAreExactIn64Bits) {
  const TDateTime first = At(1, 1, 1), last = At(9999, 12, 31, 23, 59, 59, 999);
  const int64_t days = 3652058;  // 1 January 1 to 31 December 9999
  EXPECT_EQ(DaysBetween(first, last), days);
  // The product is 315,537,811,200 seconds, far beyond 32 bits. The last day adds its 86399 full
  // seconds, and its 999 ms are cut off.
  EXPECT_EQ(SecondsBetween(first, last), days * 86400 + 86399);
  EXPECT_EQ(SecondsBetween(last, first), -(days * 86400 + 86399));
  EXPECT_EQ(HoursBetween(first, last), days * 24 + 23);
  // 24,855 days is where a 32-bit product of days and seconds would overflow.
  EXPECT_EQ(SecondsBetween(At(1900, 1, 1), At(1968, 1, 20)), int64_t{24855} * 86400);
}

// Weekday counts from 1 for Sunday, as 1 June 2003 shows, so Friday is 6. This differs from
// DayOfWeekMondayFirst, where Monday is 1.
struct WeekdayCase {
  char Kind;
  int32_t Weekday;
  TDateTime Date;
  bool Expected;
};

TEST(CalendarTest, NthWeekdayOfMonth) {
  // 29 June 2003 is the fifth Sunday of its month, so it is the last one but not the fourth. 20
  // June is a Friday with another after it, so it is not the last. An unknown kind or a weekday
  // such as 9 gives false and raises nothing.
  const WeekdayCase cases[] = {
      {kLastWeekday, 6, At(2003, 6, 27), true},    {kLastWeekday, 6, At(2003, 6, 20), false},
      {kFirstWeekday, 1, At(2003, 6, 1), true},    {kSecondWeekday, 1, At(2003, 6, 8), true},
      {kThirdWeekday, 1, At(2003, 6, 15), true},   {kFourthWeekday, 1, At(2003, 6, 22), true},
      {kFourthWeekday, 1, At(2003, 6, 29), false}, {kLastWeekday, 1, At(2003, 6, 29), true},
      {kFirstWeekday, 2, At(2003, 6, 1), false},   {'%', 6, At(2003, 6, 27), false},
      {'\x1F', 6, At(2003, 6, 27), false},         {kLastWeekday, 9, At(2003, 6, 27), false},
  };
  // The kind is printed as a number because one case holds a control character.
  for (const WeekdayCase& c : cases)
    EXPECT_EQ(IsNthWeekdayOfMonth(c.Kind, c.Weekday, c.Date), c.Expected)
        << int{c.Kind} << " " << c.Weekday << " " << DateToCanonicalText(c.Date);
}

TEST(CalendarTest, WeekdaysDaysOfYearAndIsoWeeks) {
  EXPECT_EQ(DayOfWeekMondayFirst(At(2003, 6, 23)), 1);
  EXPECT_EQ(DayOfWeekMondayFirst(At(2003, 6, 29)), 7);
  EXPECT_EQ(DayOfYear(At(2003, 1, 1)), 1);
  // The time of day does not count towards the day number.
  EXPECT_EQ(DayOfYear(At(2004, 12, 31, 23)), 366);
  // The year 800 is divisible by 400 and so a leap year: 31 + 29 + 1 = 61. It also lies among the
  // negative day numbers.
  EXPECT_EQ(DayOfYear(At(800, 3, 1)), 61);

  // Week 1 is the week with the year's first Thursday, so its Monday can fall in the year before:
  // 1 January 2009 is a Thursday, and the week starts on 29 December 2008.
  EXPECT_EQ(IsoWeekStart(2009), At(2008, 12, 29));
  EXPECT_EQ(IsoWeekStart(2005), At(2005, 1, 3));
  EXPECT_EQ(IsoWeekStart(2004), At(2003, 12, 29));
  // Days at the turn of a year can belong to a neighbouring year's week: 1 January 2005 is still
  // in week 53 of 2004, and 31 December 2007 is already in week 1 of 2008.
  const std::pair<TDateTime, int32_t> weeks[] = {
      {At(2005, 1, 1), 53},  {At(2005, 1, 2), 53},   {At(2005, 1, 3), 1},
      {At(2008, 12, 29), 1}, {At(2004, 12, 31), 53}, {At(2003, 6, 27, 18), 26},
      {At(2007, 12, 31), 1}, {At(9999, 12, 31), 52},
  };
  for (const auto& [date, week] : weeks)
    EXPECT_EQ(IsoWeekOfYear(date), week) << DateToCanonicalText(date);
}

TEST(CalendarTest, MillisecondCountsSplitIntoUnits) {
  // A year counts as 365 days here, 31,536,000,000 ms, with no leap days. Each function returns
  // what is left in its own unit after the larger ones are taken out, so the days are 3 and not
  // 733.
  const int64_t count =
      2 * 31536000000LL + 3 * 86400000LL + 4 * 3600000LL + 5 * 60000LL + 6 * 1000LL + 7;
  EXPECT_EQ(YearsFromMSecs(count), 2);
  EXPECT_EQ(DaysFromMSecs(count), 3);
  EXPECT_EQ(HoursFromMSecs(count), 4);
  EXPECT_EQ(MinsFromMSecs(count), 5);
  EXPECT_EQ(SecsFromMSecs(count), 6);
  EXPECT_EQ(MSecsFromMSecs(count), 7);
}

// Holds a thread's changed format settings for the length of one test; the override ends when the
// fixture is destroyed.
class FormattedTextTest : public ::testing::Test {
 protected:
  // The two-digit-year window for the test's thread.
  void UseWindow(int32_t Window) {
    // Starts from the settings in force and changes just the window, so the other format settings
    // stay as they were.
    TFormatSettings settings = GetFormatSettings();
    settings.TwoDigitYearCenturyWindow = Window;
    // The previous scope goes first, so that its end does not undo the new one.
    settings_.reset();
    settings_ = std::make_unique<TThreadFormatSettings>(settings);
  }

  // Null until UseWindow is called; the time tests do without it.
  std::unique_ptr<TThreadFormatSettings> settings_;
};

TEST_F(FormattedTextTest, DatesByFormat) {
  TScopedClock clock(At(2003, 6, 27, 12));
  // With the clock in 2003, a window of 50 starts the hundred years at 1953, so 07 becomes 2007
  // and 60 becomes 1960.
  UseWindow(50);
  EXPECT_EQ(ParseDateWithFormat("03/05/07", "MM/DD/YY"), At(2007, 3, 5));
  EXPECT_EQ(ParseDateWithFormat("03/05/60", "MM/DD/YY"), At(1960, 3, 5));
  EXPECT_EQ(ParseDateWithFormat("2001-1-2", "YYYY-MM-DD"), At(2001, 1, 2));
  EXPECT_EQ(ParseDateWithFormat("27.6.2003", "d.m.yyyy"), At(2003, 6, 27));
  // A window of 0 turns the sliding rule off and puts two-digit years in the current century, so
  // 60 becomes 2060.
  UseWindow(0);
  EXPECT_EQ(ParseDateWithFormat("03/05/60", "MM/DD/YY"), At(2060, 3, 5));
  {
    // In 2060 the hundred years start at 2010, so 07 now lands in 2107.
    TScopedClock later(At(2060, 1, 1));
    UseWindow(50);
    EXPECT_EQ(ParseDateWithFormat("03/05/07", "MM/DD/YY"), At(2107, 3, 5));
  }
  // A format without a separator (blanks are passed over) cannot cut the text.
  const std::pair<std::string, std::string> bad[] = {
      {"03/05", "MM/DD/YY"},   {"03/05/07/09", "MM/DD/YY"}, {"13/05/07", "MM/DD/YY"},
      {"2001-01-02", "MM/DD"}, {"x/05/07", "MM/DD/YY"},     {"20010102", "YYYYMMDD"},
      {"07 03 05", "yy mm dd"}};
  // The text must have as many parts as the format, and the format must name a year as well:
  // "MM/DD" is refused even for a text with three parts.
  for (const auto& c : bad) {
    EXPECT_EQ(ConvertErrorOf([&c] { ParseDateWithFormat(c.first, c.second); }),
              "'" + c.first + "' is not a valid date")
        << c.second;
  }
}

TEST_F(FormattedTextTest, TimesByFormat) {
  EXPECT_EQ(ParseTimeWithFormat("10:20 PM", "hh:mm AM/PM"), At(1899, 12, 30, 22, 20));
  EXPECT_EQ(ParseTimeWithFormat("12:05 am", "hh:mm AM/PM"), At(1899, 12, 30, 0, 5));
  // As in the canonical texts, the part after the dot is a count of milliseconds, so ".5" is 5 ms.
  EXPECT_EQ(ParseTimeWithFormat("10:20:30.5", "hh:mm:ss.zzz"), At(1899, 12, 30, 10, 20, 30, 5));
  EXPECT_EQ(ParseTimeWithFormat("10.20.30", "hh.mm.ss"), At(1899, 12, 30, 10, 20, 30));
  // Minutes written with "n", as an export writes them, read back as minutes.
  EXPECT_EQ(ParseTimeWithFormat("12:07:05", "hh:nn:ss"), At(1899, 12, 30, 12, 7, 5));
  EXPECT_EQ(ParseTimeWithFormat("1:07 pm", "h:nn AM/PM"), At(1899, 12, 30, 13, 7));
  // Seconds that the format does not name are refused, not dropped.
  EXPECT_EQ(ConvertErrorOf([] { ParseTimeWithFormat("10:20:30", "hh:mm"); }),
            "'10:20:30' is not a valid time");
  // Without AM/PM in the format the mark is no part of a number.
  EXPECT_EQ(ConvertErrorOf([] { ParseTimeWithFormat("10:20 PM", "hh:mm"); }),
            "'10:20 PM' is not a valid time");
  EXPECT_EQ(ConvertErrorOf([] { ParseTimeWithFormat("25:20", "hh:mm"); }),
            "'25:20' is not a valid time");
}

TEST_F(FormattedTextTest, DateTimesByFormat) {
  TScopedClock clock(At(2003, 6, 27, 12));
  UseWindow(50);
  // The time part may hold a blank of its own before the AM/PM mark, so the blank after the date
  // must be the one that divides the text.
  EXPECT_EQ(ParseDateTimeWithFormat("03/05/07 10:20 PM", "MM/DD/YY", "hh:mm AM/PM"),
            At(2007, 3, 5, 22, 20));
  const std::array<std::string, 3> bad[] = {{"03/05/07", "MM/DD/YY", "hh:mm"},
                                            {" 10:20", "MM/DD/YY", "hh:mm"},
                                            {"03/05/07 ", "MM/DD/YY", "hh:mm"},
                                            {"03/05/07 10:20", "", "hh:mm"},
                                            {"03/05/07 10:20", "MM/DD/YY", ""}};
  // A missing date, a missing time or an empty format raises the date-and-time message with the
  // whole text, not the message of the part that failed.
  for (const auto& c : bad) {
    EXPECT_EQ(ConvertErrorOf([&c] { ParseDateTimeWithFormat(c[0], c[1], c[2]); }),
              "'" + c[0] + "' is not a valid date and time");
  }
}

// A value buffer holding Text and its terminator.
std::vector<uint8_t> TextBuffer(const std::string& Text, size_t Size = 256) {
  // The filler is not zero, so a read that ran past the terminator would pick up foreign bytes.
  // Text must be shorter than Size, because its terminator is written inside the buffer.
  std::vector<uint8_t> buffer(Size, 0xEE);
  std::copy(Text.begin(), Text.end(), buffer.begin());
  buffer[Text.size()] = 0;
  return buffer;
}

std::string TextIn(const std::vector<uint8_t>& Buffer) {
  return BufferText(Buffer);
}

// The value replaces the text in the same buffer, and the type code picks its form: 2 stores a
// 32-bit day number, 10 stores 32-bit milliseconds since midnight, and 11 stores a double with
// days times 86,400,000 plus the milliseconds. Another code, such as 6, leaves the text alone and
// still succeeds.
TEST(StoredValueTest, CanonicalTextsBecomeStoredValues) {
  auto date = TextBuffer("2003-06-27");
  EXPECT_TRUE(TextToDateTimeValue(date, 2));
  EXPECT_EQ(ReadLE<int32_t>(date.data()), 731393);
  auto time = TextBuffer("10:20:30.5");
  EXPECT_TRUE(TextToDateTimeValue(time, 10));
  // 10 h, 20 min, 30 s and 5 ms are 36,000,000 + 1,200,000 + 30,000 + 5.
  EXPECT_EQ(ReadLE<int32_t>(time.data()), 37230005);
  auto stamp = TextBuffer("2003-06-27 00:00:01");
  EXPECT_TRUE(TextToDateTimeValue(stamp, 11));
  EXPECT_EQ(ReadLE<double>(stamp.data()), 731393.0 * 86400000 + 1000);
  auto other = TextBuffer("whatever");
  EXPECT_TRUE(TextToDateTimeValue(other, 6));
  EXPECT_EQ(TextIn(other), "whatever");
}

TEST(StoredValueTest, ABadTextStoresDateTimeZero) {
  // A failed conversion still writes a value: day 693594, which is 30 December 1899, or time 0.
  // These are valid values, so a caller can tell the failure only from the result.
  auto date = TextBuffer("2003-02-30");
  EXPECT_FALSE(TextToDateTimeValue(date, 2));
  EXPECT_EQ(ReadLE<int32_t>(date.data()), 693594);
  auto time = TextBuffer("noon");
  EXPECT_FALSE(TextToDateTimeValue(time, 10));
  EXPECT_EQ(ReadLE<int32_t>(time.data()), 0);
  auto stamp = TextBuffer("2003-06-27 noon");
  EXPECT_FALSE(TextToDateTimeValue(stamp, 11));
  EXPECT_EQ(ReadLE<double>(stamp.data()), 693594.0 * 86400000);
  // A text is read only within the buffer, with or without its terminator.
  std::vector<uint8_t> unterminated(4, '1');
  EXPECT_FALSE(TextToDateTimeValue(unterminated, 2));
  // Three bytes cannot hold the 32-bit day number, and that raises an error instead of returning
  // false.
  std::vector<uint8_t> tiny(3, 0);
  EXPECT_THROW(TextToDateTimeValue(tiny, 2), ERangeError);
}

TEST(StoredValueTest, FormattedTextsBothWays) {
  // Fixes the current year, from which the two-digit year 03 is resolved.
  TScopedClock clock(At(2003, 6, 27, 12));
  auto date = TextBuffer("06/27/03");
  EXPECT_TRUE(FormattedTextToDateTimeValue(date, 2, "MM/DD/YY", "hh:mm"));
  EXPECT_EQ(ReadLE<int32_t>(date.data()), 731393);
  // The stored value is read from the buffer and then overwritten by its text. For type 2 the
  // result holds the date format alone; the time format is passed but does not show.
  EXPECT_TRUE(DateTimeValueToFormattedText(date, 2, "yyyy-mm-dd", "hh:nn"));
  EXPECT_EQ(TextIn(date), "2003-06-27");

  auto time = TextBuffer("10:20 PM");
  EXPECT_TRUE(FormattedTextToDateTimeValue(time, 10, "MM/DD/YY", "hh:mm AM/PM"));
  // 22 h and 20 min are 79,200,000 + 1,200,000 ms.
  EXPECT_EQ(ReadLE<int32_t>(time.data()), 80400000);
  EXPECT_TRUE(DateTimeValueToFormattedText(time, 10, "yyyy-mm-dd", "hh:nn:ss"));
  EXPECT_EQ(TextIn(time), "22:20:00");

  auto stamp = TextBuffer("06/27/03 10:20");
  EXPECT_TRUE(FormattedTextToDateTimeValue(stamp, 11, "MM/DD/YY", "hh:mm"));
  EXPECT_TRUE(DateTimeValueToFormattedText(stamp, 11, "dd.mm.yyyy", "hh:nn"));
  EXPECT_EQ(TextIn(stamp), "27.06.2003 10:20");

  auto bad = TextBuffer("06/31/03");
  EXPECT_FALSE(FormattedTextToDateTimeValue(bad, 2, "MM/DD/YY", "hh:mm"));
  EXPECT_EQ(ReadLE<int32_t>(bad.data()), 693594);
}

TEST(StoredValueTest, ValuesThatCannotBeWrittenGiveAnEmptyText) {
  std::vector<uint8_t> date(256, 0);
  WriteLE<int32_t>(date.data(), 0);  // day 0 lies before 1 January 1
  EXPECT_FALSE(DateTimeValueToFormattedText(date, 2, "yyyy-mm-dd", "hh:nn"));
  EXPECT_EQ(TextIn(date), "");
  std::vector<uint8_t> time(256, 0);
  // The last millisecond of a day is 86,399,999, so this value is one past the range.
  WriteLE<int32_t>(time.data(), 86400000);
  EXPECT_FALSE(DateTimeValueToFormattedText(time, 10, "yyyy-mm-dd", "hh:nn"));
  std::vector<uint8_t> small(8, 0);
  WriteLE<int32_t>(small.data(), 731393);
  // The long form of this date needs far more than 8 bytes, and the result is an empty text, not a
  // cut one.
  EXPECT_FALSE(DateTimeValueToFormattedText(small, 2, "dddd, mmmm d, yyyy", "hh:nn"));
  EXPECT_EQ(TextIn(small), "");
}

}  // namespace
}  // namespace tablestore
