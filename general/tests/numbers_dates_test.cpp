/*
 * Tables of inputs and expected results pin down rounding, age texts, date literals and time
 * stamps. Integer rounding reports overflow through the global ErrorFlag together with a result of
 * 0. The stamps read a replaceable clock: the fixture fixes it at 07/04/2003 21:15:02.250, and
 * TScopedClock puts another moment in its place.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "general/date_utils.h"
#include "general/number_utils.h"
#include "general/tests/general_fixture.h"

namespace general {
namespace {

using NumbersAndDatesTest = GeneralTest;

TEST_F(NumbersAndDatesTest, RoundToInt) {
  struct Case {
    double value;
    int32_t result;
    bool overflow;
  };
  // Halves go away from zero. The largest accepted result is 2147483646: 2147483646.5 already
  // counts as overflow, as does a NaN.
  const Case cases[] = {{2.5, 3, false},
                        {-2.5, -3, false},
                        {2.4999, 2, false},
                        {-0.4, 0, false},
                        {3e9, 0, true},
                        {-3e9, 0, true},
                        {2147483646.4, 2147483646, false},
                        {2147483646.5, 0, true},
                        {std::nan(""), 0, true}};
  for (const Case& c : cases) {
    // Reset each time, so a flag left by an earlier overflow is not blamed on this value.
    ErrorFlag = false;
    EXPECT_EQ(RoundToInt(c.value), c.result) << c.value;
    EXPECT_EQ(ErrorFlag, c.overflow) << c.value;
  }
}

TEST_F(NumbersAndDatesTest, RoundToPlacesHalvesAwayFromZero) {
  // Raw() is the value times 10000, which allows exact integer comparison: 1.236 rounds to 1.24,
  // hence 12400.
  EXPECT_EQ(RoundToPlaces(2, 1.236).Raw(), 12400);
  EXPECT_EQ(RoundToPlaces(2, -1.236).Raw(), -12400);
  EXPECT_EQ(RoundToPlaces(2, 1.234).Raw(), 12300);
  EXPECT_EQ(RoundToPlaces(2, -1.234).Raw(), -12300);
  EXPECT_EQ(RoundToPlaces(0, -2.5).Raw(), -30000);
  EXPECT_EQ(RoundToPlaces(1, 0.25).Raw(), 3000);
}

TEST_F(NumbersAndDatesTest, AgeText) {
  struct Case {
    TDateTime earlier, later;
    std::string text;
  };
  // Only completed months count: from 03/15/2000 to 03/10/2010 the 15th is not reached, giving 119
  // months, or 9 y 11 m. A month's last day completes the month when the starting day does not
  // exist in it, as from 01/31 to 02/29. Below one year the year part is dropped but its space
  // stays, and a zero date gives no text.
  const Case cases[] = {
      {EncodeDate(2000, 1, 10), EncodeDate(2010, 3, 10), "10 y 2 m"},
      {EncodeDate(2006, 1, 5), EncodeDate(2006, 5, 5), " 4 m"},
      {EncodeDate(2000, 3, 15), EncodeDate(2010, 3, 10), "9 y 11 m"},
      {EncodeDate(2000, 3, 15), EncodeDate(2010, 3, 15), "10 y 0 m"},
      {EncodeDate(2000, 2, 29), EncodeDate(2001, 2, 28), "1 y 0 m"},
      {EncodeDate(2000, 2, 29), EncodeDate(2001, 2, 27), " 11 m"},
      {EncodeDate(2000, 1, 31), EncodeDate(2000, 2, 29), " 1 m"},
      {EncodeDate(2000, 3, 15), EncodeDate(2010, 1, 10), "9 y 9 m"},
      {0, EncodeDate(2010, 1, 10), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(AgeText(c.earlier, c.later), c.text) << c.text;
}

TEST_F(NumbersAndDatesTest, DaysBetweenAndLiterals) {
  Start();
  TDateTime a = EncodeDate(2006, 3, 5);
  TDateTime b = EncodeDate(2006, 3, 15);
  EXPECT_EQ(DaysBetweenText(b, a), "10 03/05/2006 03/15/2006");
  // The arguments may come in either order; the earlier date is printed first. Here 365 days to
  // 01/05/2006 plus 59 more make 424.
  EXPECT_EQ(DaysBetweenText(EncodeDate(2005, 1, 5), a), "1 y 2 m 424 01/05/2005 03/05/2006");
  EXPECT_EQ(DateHashLiteral(a), "#03/05/2006#");
  EXPECT_EQ(DateSqlLiteral(a), "'2006-03-05'");
  EXPECT_EQ(DayAbbreviation(a), "Su");
  // One-letter days are padded to two characters.
  EXPECT_EQ(DayAbbreviation(EncodeDate(2006, 3, 8)), "W ");
}

TEST_F(NumbersAndDatesTest, Stamps) {
  EXPECT_EQ(PrintStamp(), "   07/04/2003  F   09:15:02 PM  ");
  EXPECT_EQ(ClockStamp(), "  07/04/2003  21:15:02:25  ");
  EXPECT_EQ(ClockStamp().size(), 27u);
  TScopedClock noon(EncodeDate(2003, 7, 4) + EncodeTime(12, 0, 0, 50));
  // The first 19 characters hold the date and weekday. Noon is 12 PM, and one minute past midnight
  // is 12:01 AM.
  EXPECT_EQ(PrintStamp().substr(19), "12:00:00 PM  ");
  EXPECT_EQ(ClockStamp(), "  07/04/2003  12:00:00:05  ") << "hundredths, zero-filled";
  // This clock overrides the noon one while both are in scope.
  TScopedClock midnight(EncodeDate(2003, 7, 4) + EncodeTime(0, 1, 0, 0));
  EXPECT_EQ(PrintStamp().substr(19), "12:01:00 AM  ");
  int32_t y, m, d;
  TodayParts(y, m, d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 20030704);
}

}  // namespace
}  // namespace general
