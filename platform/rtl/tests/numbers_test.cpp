/*
 * Pins down how numbers turn into text and back, and how the rounding helpers treat halves, signs
 * and values out of range. Most tests walk a table of inputs with their expected results. The
 * floating-point conversions get their separators and currency layout from settings built by Us or
 * German, while the integer ones take none. Parsers that fail raise EConvertError, and their Try
 * forms return false instead.
 */
#include "platform/rtl/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"

namespace numbers_test {
namespace {

// Default settings; the expectations built on them need a decimal point, a thousands comma and a
// leading "$".
TFormatSettings Us() {
  return TFormatSettings();
}

// Both separators change together, since a decimal comma would clash with the default thousands
// comma. The two currency formats put the currency string after the amount and a space, as in
// "-1.234,57 EUR".
TFormatSettings German() {
  TFormatSettings s;
  s.DecimalSeparator = ',';
  s.ThousandSeparator = '.';
  s.CurrencyString = "EUR";
  s.CurrencyFormat = 3;
  s.NegCurrFormat = 8;
  return s;
}

TEST(FloatToStrTest, GeneralFormWithFifteenDigits) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-3, "-3"},
      {12.5, "12.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.3"},
      {1.005, "1.005"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {-2.0 / 3, "-0.666666666666667"},
      {123456789012345.0, "123456789012345"},
      {1e14, "100000000000000"},
      {1e15, "1E15"},
      {1e20, "1E20"},
      {1234567890123456.0, "1.23456789012346E15"},
      {999999999999999.9, "1E15"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {1.5e-5, "1.5E-5"},
      {-2.5e-300, "-2.5E-300"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {inf, "INF"},
      {-inf, "-INF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FloatToStr(c.value, Us()), c.text) << c.value;
  }
  EXPECT_EQ(FloatToStr(-12.25, German()), "-12,25");
}

TEST(FloatToStrTest, FloatToStrFLayouts) {
  // Format 1 puts the minus before the currency string, where the default uses parentheses.
  TFormatSettings negative_minus = Us();
  negative_minus.NegCurrFormat = 1;
  // The meaning of digits depends on the format. For fixed, number and currency it is the count of
  // decimals. For exponent it is the least number of exponent digits, while precision sets the
  // significant ones: 1234.5678 with 4 and 2 gives "1.235E+03", and with digits 0 the exponent is
  // not padded, as in "-1.23E-4".
  const struct {
    double value;
    TFloatFormat format;
    int precision, digits;
    TFormatSettings settings;
    const char* text;
  } cases[] = {
      {1234.5678, ffFixed, 15, 2, Us(), "1234.57"},
      {1234.5678, ffNumber, 15, 2, Us(), "1,234.57"},
      {1234567.5, ffNumber, 15, 0, Us(), "1,234,568"},
      {1234.5678, ffExponent, 4, 2, Us(), "1.235E+03"},
      {-0.00012345, ffExponent, 3, 0, Us(), "-1.23E-4"},
      {0, ffExponent, 4, 2, Us(), "0.000E+00"},
      {0.000012346, ffGeneral, 4, 2, Us(), "1.235E-05"},
      {1234.5678, ffGeneral, 6, 0, Us(), "1234.57"},
      {1234.5678, ffCurrency, 15, 2, Us(), "$1,234.57"},
      {-1234.5678, ffCurrency, 15, 2, Us(), "($1,234.57)"},
      {-1234.5678, ffCurrency, 15, 2, negative_minus, "-$1,234.57"},
      {-1234.5678, ffCurrency, 15, 2, German(), "-1.234,57 EUR"},
      {1234.5678, ffCurrency, 15, 2, German(), "1.234,57 EUR"},
      {0.125, ffFixed, 15, 2, Us(), "0.13"},  // decimal halves round away from zero
      {2.5, ffFixed, 15, 0, Us(), "3"},
      {-0.001, ffFixed, 15, 2, Us(), "0.00"},  // no "-0.00"
      {0.5, ffFixed, 15, 3, Us(), "0.500"},
      {1e20, ffFixed, 15, 2, Us(), "1E20"},  // more integer digits than the precision
      {99.999, ffFixed, 15, 2, Us(), "100.00"},
      {1.5, ffFixed, 15, 40, Us(), "1.500000000000000000"},  // decimals clamp to 18
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FloatToStrF(c.value, c.format, c.precision, c.digits, c.settings), c.text)
        << c.value << " format " << c.format;
  }
}

TEST(IntegerTextTest, IntToStrAndIntToHex) {
  // The smallest value has no positive counterpart in its type, so a conversion that simply
  // negated it first would overflow.
  EXPECT_EQ(IntToStr(int32_t{-2147483647 - 1}), "-2147483648");
  EXPECT_EQ(IntToStr(int64_t{9223372036854775807}), "9223372036854775807");
  // The second argument is a minimum width: 255 is padded to "00FF", while 0x1ABC keeps its four
  // digits at width 2.
  EXPECT_EQ(IntToHex(int32_t{255}, 4), "00FF");
  EXPECT_EQ(IntToHex(int32_t{0x1ABC}, 2), "1ABC");
  // Negative values print in two's complement at the width of the argument's type, so -1 gives
  // eight digits here and sixteen as int64_t.
  EXPECT_EQ(IntToHex(int32_t{-1}, 0), "FFFFFFFF");
  EXPECT_EQ(IntToHex(int64_t{-1}, 2), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(IntToHex(int64_t{0}, 0), "0");
}

TEST(IntegerTextTest, StrToIntAcceptsDecimalAndHex) {
  // Hex text may fill all 32 bits and then wraps, so "$FFFFFFFF" is -1, while decimal text must
  // fit the signed range. A sign may stand before the "$". Leading spaces are accepted, but the
  // trailing one in "12 " is refused below.
  const struct {
    const char* text;
    int32_t value;
  } good[] = {
      {"123", 123},
      {"-5", -5},
      {"+7", 7},
      {"  42", 42},
      {"$FF", 255},
      {"0x1f", 31},
      {"$FFFFFFFF", -1},
      {"-$10", -16},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"0002", 2},
  };
  for (const auto& c : good) {
    EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
  }
  const char* bad[] = {"",   " ",   "12a", "2147483648", "-2147483649", "1.5", "$",
                       "0x", "12 ", "- 1", "$1FFFFFFFF", "1e3",         "--1", "$G"};
  for (const char* text : bad) {
    // The 99 is a marker: a failed TryStrToInt must leave the caller's variable as it was.
    int32_t value = 99;
    EXPECT_FALSE(TryStrToInt(text, value)) << text;
    EXPECT_EQ(value, 99) << text;
    EXPECT_THROW(StrToInt(text), EConvertError) << text;
    EXPECT_EQ(StrToIntDef(text, -7), -7) << text;
  }
  try {
    StrToInt("12a");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'12a' is not a valid integer value");
  }
}

TEST(IntegerTextTest, StrToInt64Range) {
  EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
  // Eight hex digits do not reach the sign bit of 64, so this stays positive where StrToInt gives
  // -1.
  EXPECT_EQ(StrToInt64("$FFFFFFFF"), 4294967295);
  EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
  // Seventeen hex digits make 2 to the power 64, one more than 64 bits can hold.
  EXPECT_THROW(StrToInt64("$10000000000000000"), EConvertError);
}

TEST(StrToFloatTest, ReadsTheSettingsDecimalSeparatorOnly) {
  // Spaces are accepted on both sides, unlike in StrToInt. A value too small for a double becomes
  // 0, but one too large, "1e999", is refused. So are "INF" and "NAN", although FloatToStr writes
  // them.
  const struct {
    const char* text;
    double value;
  } good[] = {
      {"1.5", 1.5},       {" -2.25 ", -2.25},
      {"1E3", 1000},      {"1e-2", 0.01},
      {".5", 0.5},        {"5.", 5},
      {"+0", 0},          {"1e-999", 0},
      {"00012.50", 12.5}, {"1.7976931348623157e308", 1.7976931348623157e308},
  };
  for (const auto& c : good) {
    EXPECT_EQ(StrToFloat(c.text, Us()), c.value) << c.text;
  }
  const char* bad[] = {"",    " ",   "abc",   "1,5", "1.2.3", "1e",
                       "INF", "NAN", "1e999", "1 5", "e5",    "."};
  for (const char* text : bad) {
    double value = 7;
    EXPECT_FALSE(TryStrToFloat(text, value, Us())) << text;
    EXPECT_THROW(StrToFloat(text, Us()), EConvertError) << text;
  }
  EXPECT_EQ(StrToFloat("1,5", German()), 1.5);
  // The point is no fallback: once the settings name a comma, "1.5" is an error.
  EXPECT_THROW(StrToFloat("1.5", German()), EConvertError);
  try {
    StrToFloat("abc", Us());
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'abc' is not a valid floating point value");
  }
}

TEST(StrToFloatTest, RoundTripsGeneralText) {
  for (double value : {0.1, 1.0 / 3, 123456.789, -9.87654321e-12, 6.02214076e23}) {
    double back = StrToFloat(FloatToStr(value, Us()), Us());
    // Fifteen digits do not always identify a double, so the comparison allows a relative error.
    // One third comes back short by about 3.3E-16, within its allowance of about 3.3E-15.
    EXPECT_NEAR(back, value, std::fabs(value) * 1e-14) << value;
  }
}

// The exact form carries every digit the double needs and no exponent, so it reads back as the
// same double: values whose general form has an exponent or drops digits, the extremes of double.
TEST(FloatToExactStrTest, ReadsBackAsTheSameDoubleWithoutAnExponent) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {3, "3"},
      {-12.25, "-12.25"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e20, "100000000000000000000"},
      {1.5e-7, "0.00000015"},
      {-2.5e-12, "-0.0000000000025"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FloatToExactStr(c.value, Us()), c.text) << c.value;
  }
  EXPECT_EQ(FloatToExactStr(-12.25, German()), "-12,25");
  // The largest double needs 309 integer digits, and the smallest more than three hundred zeros
  // after the point, so neither fits a buffer sized for everyday numbers. The comparison below is
  // exact, with no tolerance.
  for (double value : {0.1 + 0.2, 1.0 / 3, 1e20, 1.5e-7, -9.87654321e-12, 6.02214076e23,
                       std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                       std::numeric_limits<double>::denorm_min(), -123456.789e100}) {
    const std::string text = FloatToExactStr(value, Us());
    EXPECT_EQ(text.find_first_of("Ee"), std::string::npos) << text;
    EXPECT_EQ(StrToFloat(text, Us()), value) << text;
  }
}

TEST(RoundingTest, RoundHalvesToEvenAndTruncs) {
  // Round sends a half to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. Trunc cuts towards
  // zero, so -2.7 gives -2 rather than -3.
  const struct {
    double value;
    int64_t round, trunc;
  } cases[] = {
      {2.5, 2, 2}, {3.5, 4, 3},    {-2.5, -2, -2}, {-3.5, -4, -3}, {2.4, 2, 2},
      {2.6, 3, 2}, {-2.7, -3, -2}, {0.5, 0, 0},    {1.5, 2, 1},    {-0.5, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Round(c.value), c.round) << c.value;
    EXPECT_EQ(Trunc(c.value), c.trunc) << c.value;
  }
  // Frac keeps the sign of its argument, so the whole part and the fraction add up again: -2 and
  // -0.75 make -2.75.
  EXPECT_DOUBLE_EQ(Frac(-2.75), -0.75);
  EXPECT_DOUBLE_EQ(Frac(2.75), 0.75);
  EXPECT_DOUBLE_EQ(Int(-2.7), -2.0);
  // The limit of int64_t is about 9.22E18, so 1e19 does not fit. C++ leaves such a cast undefined,
  // as it does for NaN and infinity, so the range must be checked before converting.
  for (double bad : {std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity(), 1e19, -1e19}) {
    EXPECT_THROW(Round(bad), EInvalidOp) << bad;
    EXPECT_THROW(Trunc(bad), EInvalidOp) << bad;
  }
}

TEST(RoundingTest, MulDivRoundsHalfAwayAndFlagsFailure) {
  // 10 * 3 / 4 is 7.5 and gives 8, and the sign does not change the size of the result. A zero
  // divisor or a quotient beyond 32 bits gives -1. The product itself may exceed 32 bits: 100000 *
  // 100000 is 10000000000, yet dividing by 1000 brings it back into range.
  const struct {
    int32_t a, b, c, result;
  } cases[] = {
      {10, 3, 4, 8},
      {-10, 3, 4, -8},
      {10, 3, -4, -8},
      {7, 1, 2, 4},
      {-7, 1, 2, -4},
      {5, 5, 0, -1},
      {2147483647, 2, 1, -1},
      {2147483647, 2, 2, 2147483647},
      {100000, 100000, 1000, 10000000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.result) << c.a << "*" << c.b << "/" << c.c;
  }
}

}  // namespace
}  // namespace numbers_test
