/*
 * Checks a money type that keeps amounts as 64-bit counts of 0.0001. The helper C builds an amount
 * from such a count, and expectations read it back through Raw, so they compare exact integers.
 * Rounding to the fourth decimal goes half to even, and results outside the 64-bit range raise.
 * Reading text comes in two strengths: StrToCurr rounds extra decimals, while TryStrToTypedCurr
 * refuses input that money could not keep as written.
 */
#include "platform/rtl/currency.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"

namespace {

Currency C(int64_t Raw) {
  return Currency::FromRaw(Raw);
}

TEST(CurrencyTest, DoublesRoundIntoFourDecimalsHalfToEven) {
  // 0.03125 and 0.09375 are exact in binary, so they are true ties at 312.5 and 937.5 units, and
  // each goes to its even neighbor, 312 and 938.
  const struct {
    double value;
    int64_t raw;
  } cases[] = {
      {1.5, 15000},   {-1.5, -15000},        {0.03125, 312},  // 312.5 units: ties to even
      {0.09375, 938}, {-0.03125, -312},      {0.00004, 0},
      {0.00006, 1},   {123.456789, 1234568}, {922337203685477.0, 9223372036854770000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Currency::FromDouble(c.value).Raw(), c.raw) << c.value;
  }
  EXPECT_THROW(Currency::FromDouble(1e15), EOverflow);
  EXPECT_THROW(Currency::FromDouble(-1e15), EOverflow);
  EXPECT_THROW(Currency::FromDouble(std::numeric_limits<double>::infinity()), EOverflow);
  // NaN raises another class than a value that is too large, because it has no place in the order
  // of numbers.
  EXPECT_THROW(Currency::FromDouble(std::numeric_limits<double>::quiet_NaN()), EInvalidOp);
}

TEST(CurrencyTest, ArithmeticIsExactAndNeverWraps) {
  EXPECT_EQ((C(1) + C(2)).Raw(), 3);
  EXPECT_EQ((Currency::FromInt64(5) - Currency::FromDouble(0.25)).Raw(), 47500);
  // Products and quotients round to four decimals, half to even.
  EXPECT_EQ((C(1) * C(5000)).Raw(), 0);  // 0.0001 x 0.5 = 0.00005
  EXPECT_EQ((C(3) * C(5000)).Raw(), 2);  // 0.0003 x 0.5 = 0.00015
  EXPECT_EQ((Currency::FromInt64(1) / Currency::FromInt64(3)).Raw(), 3333);
  EXPECT_EQ((Currency::FromInt64(2) / Currency::FromInt64(3)).Raw(), 6667);
  EXPECT_EQ((Currency::FromInt64(-2) / Currency::FromInt64(3)).Raw(), -6667);
  // In units this is 9e18 times 5000, or 4.5e22, which does not fit 64 bits before the division by
  // 10000. The intermediate product therefore needs more width than the result.
  EXPECT_EQ((Currency::FromInt64(900000000000000) * Currency::FromDouble(0.5)).Raw(),
            4500000000000000000);
  EXPECT_EQ(Currency::FromInt64(922337203685477).Raw(), 9223372036854770000);

  EXPECT_THROW(kMaxCurrency + C(1), EOverflow);
  EXPECT_THROW(kMinCurrency - C(1), EOverflow);
  // The negative range reaches one unit further than the positive one, so the smallest amount has
  // no counterpart.
  EXPECT_THROW(-kMinCurrency, EOverflow);
  EXPECT_THROW(Currency::FromInt64(1000000000000) * Currency::FromInt64(1000000000), EOverflow);
  EXPECT_THROW(Currency::FromInt64(922337203685478), EOverflow);
  EXPECT_THROW(Currency::FromInt64(1) / Currency(), EZeroDivide);
  EXPECT_LT(C(-1), C(0));
  EXPECT_EQ(Currency::FromInt64(2), C(20000));
}

TEST(CurrencyTest, TextRoundTrips) {
  TFormatSettings us;
  const struct {
    int64_t raw;
    const char* text;
  } cases[] = {
      {0, "0"},
      {125000, "12.5"},
      {-1, "-0.0001"},
      {1000000, "100"},
      {INT64_MAX, "922337203685477.5807"},
      {INT64_MIN, "-922337203685477.5808"},
  };
  // The magnitude of the INT64_MIN row is one unit above INT64_MAX, so reading it as a positive
  // amount first and then negating it would overflow.
  for (const auto& c : cases) {
    EXPECT_EQ(CurrToStr(C(c.raw), us), c.text);
    EXPECT_EQ(StrToCurr(c.text, us).Raw(), c.raw) << c.text;
  }
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  EXPECT_EQ(CurrToStr(C(-125000), comma), "-12,5");
  EXPECT_EQ(StrToCurr("12,5", comma).Raw(), 125000);
}

TEST(CurrencyTest, StrToCurrRoundsExactDecimalsAndRejectsBadText) {
  TFormatSettings us;
  // 12345.5 units go up to 12346 and 12344.5 down to 12344, while 12344.51 is past the tie and
  // goes up. A detour through double could shift such ties.
  EXPECT_EQ(StrToCurr("1.23455", us).Raw(), 12346);  // half to even on the exact text
  EXPECT_EQ(StrToCurr("1.23445", us).Raw(), 12344);
  EXPECT_EQ(StrToCurr("1.234451", us).Raw(), 12345);
  EXPECT_EQ(StrToCurr(" 1e2 ", us).Raw(), 1000000);
  EXPECT_EQ(StrToCurr("-0.00005", us).Raw(), 0);
  for (const char* bad :
       {"", "abc", "1.2.3", "922337203685477.5808", "-922337203685477.58095", "1e20", "12,5"}) {
    // Starts at 7 to show that a failed read leaves the caller's value alone.
    Currency value = C(7);
    EXPECT_FALSE(TryStrToCurr(bad, value, us)) << bad;
    EXPECT_EQ(value.Raw(), 7);
    EXPECT_THROW(StrToCurr(bad, us), EConvertError) << bad;
  }
}

TEST(CurrencyTest, ATypedAmountIsTakenOnlyAsMoneyKeepsIt) {
  TFormatSettings us;
  const struct {
    const char* text;
    bool taken;
    int64_t raw;
  } cases[] = {
      {"12.3456", true, 123456},
      {" 1.23450 ", true, 12345},  // trailing zeros are no decimals
      {"-0.5", true, -5000},
      {"1e2", true, 1000000},
      {"123456789012345", true, 1234567890123450000},
      {"1.23456", false, 0},            // a fifth decimal would be rounded away
      {"0.00001", false, 0},            // or the amount turned into zero
      {"1234567890123.456", false, 0},  // sixteen digits: more than a double keeps
      {"922337203685478", false, 0},    // beyond money
      {"12,5", false, 0},
  };
  // Up to 15 significant digits pass, as in "123456789012345"; "1234567890123.456" has 16 and is
  // refused although money could hold it.
  for (const auto& c : cases) {
    Currency value = C(7);
    EXPECT_EQ(TryStrToTypedCurr(c.text, value, us), c.taken) << c.text;
    EXPECT_EQ(value.Raw(), c.taken ? c.raw : 7) << c.text;
  }
}

}  // namespace
