/*
 * Checks date and time values, stored as a number of days whose fraction is the time of day. Day 0
 * is 30 December 1899; before it the fraction is subtracted but still runs forward, so -1.25 is
 * six o'clock on 29 December, a value that returns throughout. The tests go from encoding and
 * calendar steps through timestamps and the clock to formatting and parsing. Tests whose results
 * depend on the current date install a scoped clock. Failing Try calls must leave the caller's
 * value unchanged, which preset values such as 77 reveal.
 */
#include "platform/rtl/datetime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/rtl/clock.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"

namespace {

TDateTime D(int Y, int M, int D) {
  return EncodeDate(Y, M, D);
}
TDateTime T(int H, int N, int S = 0, int Ms = 0) {
  return EncodeTime(H, N, S, Ms);
}

// Default settings with another short date order. The slash in Format stands for Separator, so
// "MM/dd/yyyy" with '-' describes 12-15-2026.
TFormatSettings WithShortDate(const char* Format, char Separator = '/') {
  TFormatSettings s;
  s.ShortDateFormat = Format;
  s.DateSeparator = Separator;
  return s;
}

TEST(CalendarTest, EncodeDateCountsFromDayZero) {
  const struct {
    int y, m, d;
    double value;
  } cases[] = {
      {1899, 12, 30, 0},  {1899, 12, 29, -1},      {1900, 1, 1, 2},      {2000, 1, 1, 36526},
      {1, 1, 1, -693593}, {9999, 12, 31, 2958465}, {2004, 2, 29, 38046},
  };
  // Days count in both directions from 0: 1 January 1900 lies two days after it and gives 2, and
  // the first day of year 1 gives -693593.
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.value) << c.y << "-" << c.m << "-" << c.d;
  }
  const int bad[][3] = {{2003, 2, 29}, {1900, 2, 29}, {0, 1, 1},    {10000, 1, 1},
                        {2000, 13, 1}, {2000, 0, 1},  {2000, 1, 0}, {2000, 4, 31}};
  for (const auto& b : bad) {
    TDateTime value = 99;
    EXPECT_FALSE(TryEncodeDate(b[0], b[1], b[2], value));
    EXPECT_EQ(value, 99);
    try {
      EncodeDate(b[0], b[1], b[2]);
      ADD_FAILURE() << b[0] << "-" << b[1] << "-" << b[2];
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "Invalid argument to date encode");
    }
  }
}

TEST(CalendarTest, EncodeTimeChecksEachField) {
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_EQ(EncodeTime(6, 0, 0, 0), 0.25);
  const int bad[][4] = {
      {24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}};
  for (const auto& b : bad) {
    EXPECT_THROW(EncodeTime(b[0], b[1], b[2], b[3]), EConvertError);
  }
}

TEST(CalendarTest, DecodeDateInvertsEncodeDateAcrossCenturyRules) {
  for (int year : {1, 4, 100, 400, 1600, 1899, 1900, 2000, 2003, 2004, 2100, 9999}) {
    // Starts one day before 1 January, so the first comparison already holds the rule that each
    // date is exactly one more than the one before. For year 1 this is just a number, not a valid
    // date.
    TDateTime previous = EncodeDate(year, 1, 1) - 1;
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= DaysInMonth(year, month); ++day) {
        TDateTime value = EncodeDate(year, month, day);
        ASSERT_EQ(value, previous + 1) << year << "-" << month << "-" << day;
        previous = value;
        uint16_t y, m, d;
        // Before day 0 a time of day is subtracted: the fraction runs forward through the day.
        DecodeDate(value >= 0 ? value + 0.75 : value - 0.75, y, m, d);
        // Packs the three fields into one number, such as 20040229, so one comparison covers them
        // all and stops the test at the first wrong day.
        ASSERT_EQ(y * 10000 + m * 100 + d, year * 10000 + month * 100 + day);
      }
    }
  }
}

TEST(CalendarTest, DecodeRoundsToTheMillisecond) {
  uint16_t y, m, d, h, n, s, ms;
  // 0.4 ms before midnight rounds up to midnight, which belongs to the next day. Date and time
  // must round alike, or the result would be 31 January at 0:00, a whole day off.
  TDateTime almost_midnight = D(2004, 1, 31) + (MSecsPerDay - 0.4) / MSecsPerDay;
  DecodeDate(almost_midnight, y, m, d);
  DecodeTime(almost_midnight, h, n, s, ms);
  EXPECT_EQ(y * 10000 + m * 100 + d, 20040201);
  // The fields are unsigned, so their sum is 0 only if each of them is.
  EXPECT_EQ(h + n + s + ms, 0);

  DecodeDate(-1.25, y, m, d);  // before day 0 the fraction still runs forward
  DecodeTime(-1.25, h, n, s, ms);
  EXPECT_EQ(y * 10000 + m * 100 + d, 18991229);
  EXPECT_EQ(h, 6);

  DecodeTime(T(13, 0, 7, 250), h, n, s, ms);
  EXPECT_EQ(h * 10000000 + n * 100000 + s * 1000 + ms, 130007250);
  // 3e6 lies beyond the last day of year 9999, which is 2958465, and -7e5 before the first day of
  // year 1.
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), 3e6, -7e5, 1e300}) {
    EXPECT_THROW(DecodeDate(bad, y, m, d), EConvertError) << bad;
  }
}

TEST(CalendarTest, LeapYearsMonthLengthsAndWeekdays) {
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2004));
  EXPECT_FALSE(IsLeapYear(2003));
  EXPECT_EQ(DaysInMonth(2004, 2), 29);
  EXPECT_EQ(DaysInMonth(2003, 2), 28);
  EXPECT_EQ(DaysInMonth(2003, 4), 30);
  EXPECT_THROW(DaysInMonth(2003, 13), EConvertError);
  // Weekdays run from 1 for Sunday to 7 for Saturday. The time of day must not push the date on,
  // as the 0.9 below shows, and the day numbers before 0 need a remainder that does not come out
  // negative.
  EXPECT_EQ(DayOfWeek(D(2003, 6, 27)), 6);  // Friday
  EXPECT_EQ(DayOfWeek(D(1899, 12, 30)), 7);
  EXPECT_EQ(DayOfWeek(D(2024, 3, 10) + 0.9), 1);
  EXPECT_EQ(DayOfWeek(D(1, 1, 1)), 2);
}

TEST(CalendarTest, IncMonthClipsToTheMonthEndAndKeepsTheTime) {
  // The day is cut to the length of the target month: 31 January plus one month is 29 February in
  // 2004. The last row crosses day 0, so the fraction changes sign: -1.25 becomes 30.25, still six
  // o'clock.
  const struct {
    TDateTime from;
    int months;
    TDateTime to;
  } cases[] = {
      {D(2004, 1, 31), 1, D(2004, 2, 29)},  // leap year
      {D(2003, 1, 31), 1, D(2003, 2, 28)},  // common year
      {D(2003, 3, 31), -1, D(2003, 2, 28)},
      {D(2003, 12, 15), 1, D(2004, 1, 15)},
      {D(2004, 1, 15), -13, D(2002, 12, 15)},
      {D(2004, 2, 29), 12, D(2005, 2, 28)},
      {D(2004, 1, 31) + T(13, 30), 1, D(2004, 2, 29) + T(13, 30)},
      {D(2003, 5, 31), 0, D(2003, 5, 31)},
      {-1.25, 1, D(1900, 1, 29) + 0.25},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IncMonth(c.from, c.months), c.to) << c.from << " + " << c.months;
  }
  // One month further would be year 10000, and the next line steps back into year 0; both lie
  // outside the calendar.
  EXPECT_THROW(IncMonth(D(9999, 12, 1), 1), EConvertError);
  EXPECT_THROW(IncMonth(D(1, 1, 15), -1), EConvertError);
  EXPECT_THROW(IncMonth(std::numeric_limits<double>::quiet_NaN(), 1), EConvertError);
}

TEST(TimeStampTest, SplitsIntoDayNumberAndMilliseconds) {
  // Date counts 1 January of year 1 as 1, which puts day 0 at 693594. Time is the milliseconds
  // since midnight, so six hours are 21600000. The last value rounds up to midnight and moves to
  // the next date.
  const struct {
    TDateTime value;
    int32_t date, time;
  } cases[] = {
      {0, 693594, 0},
      {-1.25, 693593, 21600000},
      {D(1, 1, 1), 1, 0},
      {D(2003, 3, 5) + T(14, 7, 9, 45), 731279, 50829045},
      {D(2003, 3, 5) + 0.9999999999, 731280, 0},
  };
  for (const auto& c : cases) {
    TTimeStamp stamp = DateTimeToTimeStamp(c.value);
    EXPECT_EQ(stamp.Date, c.date) << c.value;
    EXPECT_EQ(stamp.Time, c.time) << c.value;
    EXPECT_EQ(MSecsToTimeStamp(TimeStampToMSecs(stamp)).Date, stamp.Date);
    EXPECT_EQ(MSecsToTimeStamp(TimeStampToMSecs(stamp)).Time, stamp.Time);
  }
  // The initializer gives Time first and Date second, the reverse of the table above and of the
  // order in which the error text shows them.
  EXPECT_EQ(TimeStampToDateTime({21600000, 693593}), -1.25);
  EXPECT_EQ(TimeStampToDateTime({43200000, 731279}), D(2003, 3, 5) + 0.5);
  EXPECT_EQ(TimeStampToMSecs({1000, 693594}), 693594.0 * 86400000 + 1000);
  // Fractions of a millisecond are rounded, not cut, so 999.6 becomes 1000.
  EXPECT_EQ(MSecsToTimeStamp(693594.0 * 86400000 + 999.6).Time, 1000);

  // Time must stay below 86400000, a full day. Date starts at 1 and ends at 3652059, the last day
  // of year 9999, so the final row is one too many.
  const TTimeStamp bad[] = {{-1, 5}, {86400000, 5}, {0, 0}, {0, -3}, {0, 3652060}};
  for (const TTimeStamp& stamp : bad) {
    EXPECT_THROW(TimeStampToDateTime(stamp), EConvertError) << stamp.Date << "." << stamp.Time;
  }
  try {
    TimeStampToDateTime({12, 0});
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'0.12' is not a valid timestamp");
  }
  EXPECT_THROW(MSecsToTimeStamp(-1), EConvertError);
  EXPECT_THROW(MSecsToTimeStamp(std::numeric_limits<double>::quiet_NaN()), EConvertError);
  EXPECT_THROW(DateTimeToTimeStamp(1e10), EConvertError);
}

TEST(ClockTest, InjectedClockDrivesNowDateAndTime) {
  // Scoped clocks nest: the inner one hides this one until its block ends, after which the earlier
  // date shows again.
  TScopedClock outer(D(2003, 3, 5) + T(14, 7, 9, 45));
  EXPECT_EQ(Now(), D(2003, 3, 5) + T(14, 7, 9, 45));
  EXPECT_EQ(Date(), D(2003, 3, 5));
  // Taking the whole days off a number near 37685 costs low bits of the fraction, so the time is
  // compared with a tolerance.
  EXPECT_NEAR(Time(), T(14, 7, 9, 45), 1e-12);
  {
    TScopedClock inner(D(2010, 1, 1));
    EXPECT_EQ(Date(), D(2010, 1, 1));
    EXPECT_EQ(Time(), 0);
  }
  EXPECT_EQ(Date(), D(2003, 3, 5));
  // SetClock returns the function it replaces, and the test puts it back by hand so that the outer
  // clock works again. At -1.25 the date is -1 and the time a positive 0.25.
  TClockFunction previous = SetClock([] { return -1.25; });
  EXPECT_EQ(Date(), -1);
  EXPECT_EQ(Time(), 0.25);
  SetClock(previous);
  EXPECT_EQ(Date(), D(2003, 3, 5));
}

TEST(ClockTest, SystemClockIsTheDefault) {
  // A null function selects the system clock. Now is read second, so it cannot be earlier than the
  // first reading on a clock that runs forward, and the limit of one hour would expose a time zone
  // mismatch.
  TClockFunction previous = SetClock(nullptr);
  TDateTime system = SystemNow();
  TDateTime now = Now();
  SetClock(previous);
  EXPECT_GT(system, D(2020, 1, 1));
  EXPECT_GE(now, system);
  EXPECT_LT(now - system, 1.0 / 24);
}

TEST(FormatDateTimeTest, Elements) {
  const TDateTime moment = D(2003, 3, 5) + T(14, 7, 9, 45);  // a Wednesday
  TFormatSettings dotted;
  dotted.DateSeparator = '.';
  dotted.TimeSeparator = '.';
  // "mm" means minutes behind an hour element, even with quoted text between them, and the month
  // elsewhere. An hour takes the 12-hour form only if a marker follows it: "hh:nn am/pm" gives
  // 02:07 pm, but "ampm hh" gives PM 14. "c" leaves out the time when hour, minute and second are
  // 0, even with 500 ms left. Letters that form no element, such as the a in "x=a", are copied.
  const struct {
    const char* pattern;
    TDateTime value;
    TFormatSettings settings;
    const char* text;
  } cases[] = {
      {"yyyy-mm-dd", moment, {}, "2003-03-05"},
      {"m/d/yy", moment, {}, "3/5/03"},
      {"y", moment, {}, "03"},
      {"dd/mm/yyyy", moment, dotted, "05.03.2003"},
      {"hh:nn", moment, dotted, "14.07"},
      {"ddd, mmm d", moment, {}, "Wed, Mar 5"},
      {"dddd, mmmm dd, yyyy", moment, {}, "Wednesday, March 05, 2003"},
      {"hh:mm:ss.zzz", moment, {}, "14:07:09.045"},
      {"h:n:s.z", moment, {}, "14:7:9.45"},
      {"hh' h 'mm", moment, {}, "14 h 07"},
      {"mm", moment, {}, "03"},
      {"hh:nn am/pm", moment, {}, "02:07 pm"},
      {"hh:nn AM/PM", moment, {}, "02:07 PM"},
      {"h a/p", moment, {}, "2 p"},
      {"h:mm ampm", moment, {}, "2:07 PM"},
      {"ampm hh", moment, {}, "PM 14"},
      {"h:nn am/pm", D(2003, 3, 5) + T(0, 30), {}, "12:30 am"},
      {"h:nn am/pm", D(2003, 3, 5) + T(12, 0), {}, "12:00 pm"},
      {"mm/dd/yyyy hh:nn:ss.zzz AM/PM ", moment, {}, "03/05/2003 02:07:09.045 PM "},
      {"c", moment, {}, "3/5/2003 2:07:09 PM"},
      {"c", D(2003, 3, 5) + T(0, 0, 0, 500), {}, "3/5/2003"},
      {"", moment, {}, "3/5/2003 2:07:09 PM"},
      {"ddddd", moment, {}, "3/5/2003"},
      {"dddddd", moment, {}, "Wednesday, March 05, 2003"},
      {"t", moment, {}, "2:07 PM"},
      {"tt", moment, {}, "2:07:09 PM"},
      {"\"day\" d 'of' mmmm", moment, {}, "day 5 of March"},
      {"x=a", moment, {}, "x=a"},
      {"yyyy-mm-dd hh:nn:ss.zzz",
       D(2003, 12, 31) + (MSecsPerDay - 0.4) / MSecsPerDay,
       {},
       "2004-01-01 00:00:00.000"},
      {"yyyy-mm-dd", -1.25, {}, "1899-12-29"},
      {"yyyy", D(987, 3, 5), {}, "0987"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDateTime(c.pattern, c.value, c.settings), c.text) << c.pattern;
  }
  TFormatSettings german;
  // Month names are indexed from 0, so 2 is March.
  german.LongMonthNames[2] = "M\xE4rz";  // Windows-1252 bytes pass through
  EXPECT_EQ(FormatDateTime("mmmm", moment, german), "M\xE4rz");
}

TEST(FormatDateTimeTest, BadPatternsAndValuesRaise) {
  // A quote that is never closed is an error, not literal text up to the end.
  EXPECT_THROW(FormatDateTime("dd 'of", 0, TFormatSettings()), EConvertError);
  EXPECT_THROW(FormatDateTime("dd", std::numeric_limits<double>::quiet_NaN(), TFormatSettings()),
               EConvertError);
  EXPECT_THROW(FormatDateTime("dd", 1e9, TFormatSettings()), EConvertError);
  // A format that names itself ends after a bounded expansion.
  TFormatSettings looping;
  // Both elements lead back to this format: ddddd stands for it and c includes it. The expected
  // text holds just the literal dashes, without a date digit.
  looping.ShortDateFormat = "ddddd-c";
  looping.LongTimeFormat = "tt";
  EXPECT_EQ(FormatDateTime("ddddd", D(2003, 3, 5), looping), "---");
}

TEST(FormatDateTimeTest, ShortFormsFollowTheThreadSettings) {
  TFormatSettings settings;
  settings.ShortDateFormat = "dd/MM/yyyy";
  settings.LongTimeFormat = "hh:nn:ss";
  // While this object lives, the calls below that take no settings use these.
  TThreadFormatSettings scope(settings);
  const TDateTime moment = D(2003, 3, 5) + T(14, 7, 9);
  EXPECT_EQ(DateToStr(moment), "05/03/2003");
  EXPECT_EQ(TimeToStr(moment), "14:07:09");
  EXPECT_EQ(DateTimeToStr(moment), "05/03/2003 14:07:09");
}

TEST(StrToDateTest, MonthFirstAndDayFirst) {
  TScopedClock clock(D(2003, 3, 5) + 0.5);
  const TFormatSettings mdy = WithShortDate("MM/dd/yyyy");
  const TFormatSettings dmy = WithShortDate("dd/MM/yyyy");
  const TFormatSettings ymd = WithShortDate("yyyy-mm-dd", '-');
  // A missing year comes from the clock, here 2003. Two-digit years fall in the hundred years that
  // begin 50 before it, 1953 to 2052, so 52 is read as 2052 and 53 as 1953.
  const struct {
    const char* text;
    const TFormatSettings& settings;
    TDateTime date;
  } good[] = {
      {"03/05/2003", mdy, D(2003, 3, 5)},
      {"3/5/2003", mdy, D(2003, 3, 5)},
      {" 3 / 5 / 2003 ", mdy, D(2003, 3, 5)},
      {"12/31/1999", mdy, D(1999, 12, 31)},
      {"7/9", mdy, D(2003, 7, 9)},
      {"3/5/07", mdy, D(2007, 3, 5)},
      {"3/5/60", mdy, D(1960, 3, 5)},
      {"3/5/52", mdy, D(2052, 3, 5)},
      {"3/5/53", mdy, D(1953, 3, 5)},
      {"2/29/2004", mdy, D(2004, 2, 29)},
      {"05/03/2003", dmy, D(2003, 3, 5)},
      {"31/12/1999", dmy, D(1999, 12, 31)},
      {"7/9", dmy, D(2003, 9, 7)},
      {"7/9/5", dmy, D(2005, 9, 7)},
      {"2003-03-05", ymd, D(2003, 3, 5)},
      {"03-3-5", ymd, D(2003, 3, 5)},
  };
  for (const auto& c : good) {
    EXPECT_EQ(StrToDate(c.text, c.settings), c.date)
        << c.text << " as " << c.settings.ShortDateFormat;
  }
  // A date in the wrong order is refused, not swapped: "12/31/1999" read day first has month 31.
  // Anything left over behind the year also counts as an error, a time included.
  const struct {
    const char* text;
    const TFormatSettings& settings;
  } bad[] = {
      {"13/05/2003", mdy}, {"02/30/2003", mdy}, {"2/29/2003", mdy},   {"3-5-2003", mdy},
      {"3/5/2003x", mdy},  {"", mdy},           {"3/", mdy},          {"/5/2003", mdy},
      {"3/5/", mdy},       {"3/5/2003/1", mdy}, {"03/05/20030", mdy}, {"abc", mdy},
      {"3/5 14:00", mdy},  {"12/31/1999", dmy}, {"-3/5/2003", mdy},
  };
  for (const auto& c : bad) {
    TDateTime value = 77;
    EXPECT_FALSE(TryStrToDate(c.text, value, c.settings)) << c.text;
    EXPECT_EQ(value, 77);
    try {
      StrToDate(c.text, c.settings);
      ADD_FAILURE() << c.text;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "'" + std::string(c.text) + "' is not a valid date");
    }
  }
}

TEST(StrToDateTest, TwoDigitYearsFollowTheClockAndWindow) {
  TFormatSettings mdy = WithShortDate("MM/dd/yyyy");
  {
    // In 2060 the window runs from 2010 to 2109, so 07 moves on to 2107 while 11 stays in 2011.
    TScopedClock clock(D(2060, 6, 1));
    EXPECT_EQ(StrToDate("3/5/07", mdy), D(2107, 3, 5));
    EXPECT_EQ(StrToDate("3/5/11", mdy), D(2011, 3, 5));
  }
  TScopedClock clock(D(2003, 3, 5));
  mdy.TwoDigitYearCenturyWindow = 0;  // the current century
  EXPECT_EQ(StrToDate("3/5/99", mdy), D(2099, 3, 5));
  // The number of digits decides, not the value: "0099" is year 99, whereas "99" above is
  // completed with the century.
  EXPECT_EQ(StrToDate("3/5/0099", mdy), D(99, 3, 5));  // four digits are taken as written
}

// What a person types into a date is taken as the date meant or refused; a year that is not
// written with one, two or four digits is a slip of the keys, never the year 202 or 20266.
TEST(TypedDateTest, TakesTheDateMeantOrRefusesIt) {
  TScopedClock clock(D(2026, 3, 5) + 0.5);
  // Marks the rows that must be refused. As a date it would be 29 December 1899, which no row
  // uses.
  const TDateTime refused = -1;
  const struct {
    const char* format;
    char separator;
  } orders[] = {{"MM/dd/yyyy", '/'}, {"dd/MM/yyyy", '/'}, {"MM/dd/yyyy", '-'}, {"dd.MM.yyyy", '.'}};
  // The same date typed month first and day first.
  const struct {
    const char* monthFirst;
    const char* dayFirst;
    TDateTime date;
  } cases[] = {
      {"12/15/2026", "15/12/2026", D(2026, 12, 15)},
      {" 12/15/2026 ", " 15/12/2026 ", D(2026, 12, 15)},
      {"12/15/26", "15/12/26", D(2026, 12, 15)},
      {"12/15/80", "15/12/80", D(1980, 12, 15)},
      {"1/2/3", "2/1/3", D(2003, 1, 2)},
      {"12/15/0", "15/12/0", D(2000, 12, 15)},
      {"12/15", "15/12", D(2026, 12, 15)},
      {"12/15/0202", "15/12/0202", D(202, 12, 15)},  // four digits are the year as written
      {"12/31/1899", "31/12/1899", D(1899, 12, 31)},
      {"12/15/202", "15/12/202", refused},
      {"12/15/20266", "15/12/20266", refused},
      {"12/15/02026", "15/12/02026", refused},
      {"02/30/2026", "30/02/2026", refused},
      {"13/01/2026", "01/13/2026", refused},
      {"12/15/2026/1", "15/12/2026/1", refused},
      {"", "", refused},
      {"12", "12", refused},
      {"12/15/2026x", "15/12/2026x", refused},
  };
  // Each row is typed in all four orders and separators. A month of 13 stays refused although
  // swapping it with the day would give a valid date.
  for (const auto& order : orders) {
    TFormatSettings settings = WithShortDate(order.format, order.separator);
    for (const auto& c : cases) {
      // The first letter of the format picks the column, and the loop below puts in the separator
      // in force, since the table is written with slashes.
      std::string typed = order.format[0] == 'd' ? c.dayFirst : c.monthFirst;
      for (char& ch : typed) {
        if (ch == '/') ch = order.separator;
      }
      SCOPED_TRACE(typed + " as " + order.format);
      TDateTime value = 77;
      const bool read = TryStrToTypedDate(typed, value, settings);
      EXPECT_EQ(read, c.date != refused);
      EXPECT_EQ(value, c.date != refused ? c.date : 77);
      if (typed.empty()) continue;  // a time alone would do there
      TDateTime withTime = 77;
      // Appending a time must not change the verdict on the date, so a bad year cannot slip
      // through by way of the longer form.
      EXPECT_EQ(TryStrToTypedDateTime(typed + " 10:30", withTime, settings), c.date != refused);
      // The year 202 is the one accepted date before day 0, so its 10:30 is subtracted.
      if (c.date != refused) {
        // Before day 0 the time still runs forward through the day.
        EXPECT_EQ(withTime, c.date >= 0 ? c.date + T(10, 30) : c.date - T(10, 30));
      }
    }
  }
  // Another separator than the one in force is no date.
  TDateTime value = 77;
  // The fifth digit of a year is not an hour.
  EXPECT_FALSE(TryStrToTypedDateTime("12/15/20266", value, WithShortDate("MM/dd/yyyy")));
  // The digits are fine here, and only the separator differs from the settings.
  EXPECT_FALSE(TryStrToTypedDate("12-15-2026", value, WithShortDate("MM/dd/yyyy")));
  // A year first keeps its four digits too.
  EXPECT_FALSE(TryStrToTypedDate("202-12-15", value, WithShortDate("yyyy-MM-dd", '-')));
  EXPECT_TRUE(TryStrToTypedDate("2026-12-15", value, WithShortDate("yyyy-MM-dd", '-')));
  // Stored texts are read as they always were.
  EXPECT_TRUE(TryStrToDate("12/15/202", value, WithShortDate("MM/dd/yyyy")));
  EXPECT_EQ(value, D(202, 12, 15));
}

TEST(StrToDateTest, RoundTripsThroughDateToStr) {
  // Works without a fixed clock because the year is written with four digits: year 1 becomes
  // "0001" and is read as written, while a bare "1" would be moved into the current window.
  for (const char* format : {"MM/dd/yyyy", "dd/MM/yyyy", "M/d/yyyy", "yyyy/mm/dd"}) {
    TFormatSettings settings = WithShortDate(format);
    for (TDateTime date : {D(1, 1, 1), D(1899, 12, 30), D(2004, 2, 29), D(9999, 12, 31)}) {
      EXPECT_EQ(StrToDate(DateToStr(date, settings), settings), date) << format << " " << date;
    }
  }
}

TEST(StrToTimeTest, HoursMinutesSecondsAndMarks) {
  const TFormatSettings us;
  // The digits behind the seconds are a count of milliseconds, not a decimal fraction: "1:2:3.4"
  // means 4 ms, not 400. A lone number is an hour, and the marker may stand before or after the
  // time.
  const struct {
    const char* text;
    TDateTime time;
  } good[] = {
      {"14:07", T(14, 7)},   {"2:07 PM", T(14, 7)},      {"2:07pm", T(14, 7)},
      {"PM 2:07", T(14, 7)}, {"12:30 AM", T(0, 30)},     {"12:30 pm", T(12, 30)},
      {"10", T(10, 0)},      {"1:2:3.4", T(1, 2, 3, 4)}, {" 23:59:59.999 ", T(23, 59, 59, 999)},
      {"0:00", 0},
  };
  for (const auto& c : good) {
    EXPECT_EQ(StrToTime(c.text, us), c.time) << c.text;
  }
  // With a marker the hour must be 1 to 12, so both "13:00 PM" and "0:30 AM" are refused. A
  // separator with nothing behind it is an error too, as is a millisecond count above 999.
  for (const char* text : {"13:00 PM", "0:30 AM", "24:00", "10:60", "10:", "10:20:", "abc", "",
                           "10:20 XM", "10:20:30.1000", "10:20:30.", "-1:00", "10.20"}) {
    TDateTime value = 77;
    EXPECT_FALSE(TryStrToTime(text, value, us)) << text;
    EXPECT_EQ(value, 77);
    EXPECT_THROW(StrToTime(text, us), EConvertError) << text;
  }
  TFormatSettings german;
  german.TimeSeparator = '.';
  german.DecimalSeparator = ',';
  german.TimeAMString = "vorm.";
  german.TimePMString = "nachm.";
  // The point separates hours, minutes and seconds, and the decimal comma leads in the
  // milliseconds. The marker ends in a point itself, which must not be taken for a separator.
  EXPECT_EQ(StrToTime("2.07.09,5 nachm.", german), T(14, 7, 9, 5));
}

TEST(StrToDateTimeTest, DateTimeOrTimeAlone) {
  TScopedClock clock(D(2003, 3, 5));
  const TFormatSettings mdy = WithShortDate("MM/dd/yyyy");
  EXPECT_EQ(StrToDateTime("3/5/2003 14:07:09", mdy), D(2003, 3, 5) + T(14, 7, 9));
  EXPECT_EQ(StrToDateTime("3/5/2003", mdy), D(2003, 3, 5));
  // A time alone stays on day 0 and does not take the date of the clock, which would show here as
  // 5 March 2003.
  EXPECT_EQ(StrToDateTime("14:07", mdy), T(14, 7));
  // Six hours are subtracted from day -1, since adding them would give -0.75, another date.
  EXPECT_EQ(StrToDateTime("12/29/1899 6:00", mdy), -1.25);
  // The message quotes the whole input, whether the date, the time or the rest behind them is
  // wrong.
  for (const char* text : {"3/5/2003 25:00", "x", "", "3/5/2003 14:07 junk"}) {
    try {
      StrToDateTime(text, mdy);
      ADD_FAILURE() << text;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "'" + std::string(text) + "' is not a valid date and time");
    }
  }
}

}  // namespace
