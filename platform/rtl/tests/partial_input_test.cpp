/*
 * Checks the functions that judge an unfinished entry: can this text still grow into a valid date
 * or number? DateTextPossible takes the order of day and month from the short date format, and
 * NumberTextPossible follows the decimal separator. Both read them from the settings that
 * DateSettings builds.
 */
#include "platform/rtl/partial_input.h"

#include <gtest/gtest.h>

namespace {

// Fixes both separators, so that only the order of the date parts varies between tests.
TFormatSettings DateSettings(const char* ShortDateFormat) {
  TFormatSettings settings;
  settings.ShortDateFormat = ShortDateFormat;
  settings.DateSeparator = '/';
  settings.DecimalSeparator = '.';
  return settings;
}

TEST(PartialInputTest, WhatADateFieldCanStillBecome) {
  const TFormatSettings monthFirst = DateSettings("MM/dd/yyyy");
  const TFormatSettings dayFirst = DateSettings("dd/MM/yyyy");
  // "02/3" passes because it is already a date, while "02/30" fails in any year. "02/29" stays
  // open until a full year decides: 2024 is a leap year, 2025 is not, and "202" may still become
  // 2024. "12/31" fails with the day first, as there is no month 31.
  const struct {
    const char* Text;
    bool MonthFirst;
    bool Possible;
  } cases[] = {
      {"", true, true},
      {" 0", true, true},
      {"02/3", true, true},
      {"02/30", true, false},
      {"02/29", true, true},
      {"02/29/202", true, true},
      {"02/29/2024", true, true},
      {"02/29/2025", true, false},
      {"04/31", true, false},
      {"13", true, false},
      {"1", true, true},
      {"12/31/", true, true},
      {"1/32", true, false},
      {"3/15/2024/", true, false},
      {"3/15/20245", true, false},
      {"3a", true, false},
      {"3.15", true, false},
      {"/15", true, false},
      {"31/1", false, true},
      {"31/02", false, false},
      {"30/2", false, false},
      {"30/1", false, true},
      {"31/04/2024", false, false},
      {"15/13", false, false},
      {"12/31", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateTextPossible(c.Text, c.MonthFirst ? monthFirst : dayFirst), c.Possible)
        << c.Text << (c.MonthFirst ? " month first" : " day first");
  }
}

TEST(PartialInputTest, TheDateBoxTakesEmptyAndZeroPartsAsToday) {
  const TFormatSettings settings = DateSettings("MM/dd/yyyy");
  // With the third argument true, an empty or zero part is accepted, so "/15" passes here though
  // the table above refuses it. Impossible days and a fourth part still fail.
  for (const char* text : {"/15", "0/15", "7/", "7//5", "7/0/2024", "2/"}) {
    EXPECT_TRUE(DateTextPossible(text, settings, true)) << text;
  }
  for (const char* text : {"2/30", "13/", "7/9/5/", "x"}) {
    EXPECT_FALSE(DateTextPossible(text, settings, true)) << text;
  }
}

TEST(PartialInputTest, WhatAnAmountCanStillBecome) {
  const TFormatSettings settings = DateSettings("MM/dd/yyyy");
  // "-" and "1e" are not numbers yet but can become ones, whereas no further typing mends "12a".
  // The integer flag also rules out the exponent, so "1e3" fails although its value is whole.
  const struct {
    const char* Text;
    bool Integer;
    bool Possible;
  } cases[] = {
      {"", false, true},       {"-", false, true},       {"12.", false, true},
      {".5", false, true},     {" 12.50 ", false, true}, {"1e", false, true},
      {"1e-3", false, true},   {"12a", false, false},    {"12a.b5x", false, false},
      {"1.2.3", false, false}, {"--1", false, false},    {"e5", false, false},
      {"1,234", false, false}, {"12", true, true},       {"-", true, true},
      {"1.5", true, false},    {"1e3", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NumberTextPossible(c.Text, settings, c.Integer), c.Possible)
        << c.Text << (c.Integer ? " integer" : "");
  }
}

}  // namespace
