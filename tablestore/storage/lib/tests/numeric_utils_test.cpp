/*
 * Checks number helpers: rounding and truncation for floats and currency, packed decimals,
 * conversion to and from text, and checks of whether a text is a valid value. Many tests run a
 * table of cases through one function. Canonical texts must ignore the thread's format settings
 * while user-formatted dates must follow them, so those tests install their own
 * TThreadFormatSettings, which stays in force as long as the object lives. The last tests convert
 * a value buffer in place, from text to number and back.
 */
#include "tablestore/storage/lib/numeric_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/date_time_utils.h"

namespace tablestore {
namespace numeric_utils_test {
namespace {

Currency Money(double Value) {
  return Currency::FromDouble(Value);
}

TEST(NumberTest, AutoIncrementAndNegation) {
  EXPECT_EQ(NextAutoInc(0), 1);
  EXPECT_EQ(NextAutoInc(41), 42);
  // After the largest 32-bit value the counter starts again at 1, not at 0 or a negative number.
  EXPECT_EQ(NextAutoInc(2147483647), 1);
  EXPECT_EQ(Negate(5), -5);
  EXPECT_EQ(Negate(-2147483647), 2147483647);
  // The positive counterpart, 2147483648, does not fit into 32 bits.
  EXPECT_THROW(Negate(INT32_MIN), EIntOverflow);
}

TEST(NumberTest, SignOf) {
  const struct {
    int32_t value, sign;
  } cases[] = {{INT32_MIN, -1}, {-7, -1}, {0, 0}, {1, 1}, {INT32_MAX, 1}};
  for (const auto& c : cases) EXPECT_EQ(SignOf(c.value), c.sign) << c.value;
}

// One input with the results expected from rounding and from truncation. The tests compare doubles
// exactly, so a result must be the very double that the literal gives.
struct FloatCase {
  double Value;
  int32_t Decimals;
  double Rounded, Truncated;
};

TEST(NumberTest, FloatRoundingAndTruncation) {
  // Halves round away from zero, so -2.5 gives -3, while truncation cuts toward zero. A negative
  // number of decimals acts like 0: 123.456 with -1 gives 123.
  const FloatCase cases[] = {
      {2.5, 0, 3, 2},
      {-2.5, 0, -3, -2},
      {2.4999, 0, 2, 2},
      {1.2345, 2, 1.23, 1.23},
      {-1.239, 2, -1.24, -1.23},
      {0.0625, 25, 0.0625, 0.0625},
      {0, 3, 0, 0},
      {123.456, -1, 123, 123},
      // Decimal amounts whose binary value lies just below or above them round and cut as
      // written.
      {2.375, 2, 2.38, 2.37},
      {1.005, 2, 1.01, 1.0},
      {-2.675, 2, -2.68, -2.67},
      {0.29, 2, 0.29, 0.29},
      {1.1, 1, 1.1, 1.1},
      {9.995, 2, 10, 9.99},
      {0.005, 2, 0.01, 0},
      {0.0049, 2, 0, 0},
      {123456789.125, 2, 123456789.13, 123456789.12},
      {0.1 + 0.2, 16, 0.1 + 0.2, 0.1 + 0.2},
  };
  for (const FloatCase& c : cases) {
    EXPECT_EQ(RoundToDecimals(c.Value, c.Decimals), c.Rounded) << c.Value;
    EXPECT_EQ(TruncateToDecimals(c.Value, c.Decimals), c.Truncated) << c.Value;
  }
}

TEST(NumberTest, TruncationRefusesValuesBeyondTheIntegerRange) {
  EXPECT_THROW(TruncateToDecimals(1e30, 0), EInvalidOp);
  // The value times its power of ten must fit into a signed 64-bit integer, about 9.2e18. Here
  // 1e17 * 10^4 = 1e21 is too large, and so is 1.5 * 10^20 in the next line.
  EXPECT_THROW(TruncateToDecimals(1e17, 4), EInvalidOp);
  EXPECT_THROW(TruncateToDecimals(1.5, 20), EInvalidOp);
  EXPECT_THROW(TruncateToDecimals(std::nan(""), 2), EInvalidOp);
  // Rounding also refuses infinity, although it accepts large finite values.
  EXPECT_THROW(RoundToDecimals(HUGE_VAL, 2), EInvalidOp);
}

TEST(NumberTest, RoundingLeavesValuesWithoutFurtherDecimalsAlone) {
  // Where truncation raises an error, rounding hands the value back, because a double this large
  // has no decimals left to round.
  EXPECT_EQ(RoundToDecimals(1e30, 0), 1e30);
  EXPECT_EQ(RoundToDecimals(-1e17, 4), -1e17);
  EXPECT_EQ(RoundToDecimals(1.5, 20), 1.5);
  EXPECT_EQ(RoundToDecimals(1e14, 4), 1e14);
}

struct CurrencyCase {
  double Value;
  int32_t Decimals;
  double Rounded, Truncated;
};

TEST(NumberTest, CurrencyRoundingAndTruncation) {
  // Currency keeps four decimals, so Money has already turned 1.23456 into 1.2346 before either
  // function runs. That is why truncation gives 1.2346 too, and 0.00005 comes out as 0.0001.
  const CurrencyCase cases[] = {
      {1.005, 2, 1.01, 1.0},
      {-1.239, 2, -1.24, -1.23},
      {-1.005, 2, -1.01, -1.0},
      {2.5, 0, 3, 2},
      {-2.5, 0, -3, -2},
      {1.23456, 9, 1.2346, 1.2346},
      {0.00005, 4, 0.0001, 0.0001},
      {0, 2, 0, 0},
      {7.4999, 0, 7, 7},
  };
  for (const CurrencyCase& c : cases) {
    EXPECT_EQ(RoundCurrency(Money(c.Value), c.Decimals), Money(c.Rounded)) << c.Value;
    EXPECT_EQ(TruncateCurrency(Money(c.Value), c.Decimals), Money(c.Truncated)) << c.Value;
  }
  // The largest amount ends in .5807, and rounding it up to a whole number leaves the range.
  EXPECT_THROW(RoundCurrency(kMaxCurrency, 0), EOverflow);
}

TEST(NumberTest, PackedDecimals) {
  // The last decimal digit says how many decimals the digits before it have: 123452 is 12345 with
  // 2 decimals, or 123.45. A lone digit such as 7 has no number before it and gives 0.
  const std::pair<int64_t, double> cases[] = {
      {123452, 123.45}, {52, 0.05},  {-1252, -1.25},
      {7, 0},           {1230, 123}, {0, 0},
      {-3, 0},          {9990, 999}, {1000000000000004, 10000000000},
  };
  for (const auto& [packed, value] : cases)
    EXPECT_EQ(PackedDecimalToCurrency(packed), Money(value)) << packed;
  // INT64_MAX - 7 ends in 0, so the remaining 922337203685477580 is taken whole, far above the
  // largest currency amount.
  EXPECT_THROW(PackedDecimalToCurrency(INT64_MAX - 7), EConvertError);
}

TEST(CanonicalNumberTest, Booleans) {
  EXPECT_EQ(BooleanToText(true), "True");
  EXPECT_EQ(BooleanToText(false), "False");
  EXPECT_TRUE(TextToBoolean("true"));
  EXPECT_TRUE(TextToBoolean("tRuE"));
  EXPECT_FALSE(TextToBoolean("FALSE"));
  try {
    TextToBoolean("yes");
    // Reached only if the call above raised nothing.
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'yes' is not a valid boolean");
  }
}

// Runs the test's checks with a decimal comma as the locale's separator.
class CommaLocaleTest : public ::testing::Test {
 protected:
  CommaLocaleTest() : comma_(CommaSettings()) {}

  static TFormatSettings CommaSettings() {
    TFormatSettings settings;
    settings.DecimalSeparator = ',';
    settings.ThousandSeparator = '.';
    return settings;
  }

  // Installed for the whole test, as it lives as long as the fixture.
  TThreadFormatSettings comma_;
};

TEST_F(CommaLocaleTest, CanonicalTextsUseThePointWhateverTheLocale) {
  // The point is the thousands separator here, so a conversion that followed the settings would
  // write "1,5".
  EXPECT_EQ(FloatToCanonicalText(1.5), "1.5");
  EXPECT_EQ(FloatToCanonicalText(-1234.25), "-1234.25");
  EXPECT_EQ(FloatToCanonicalText(1e20), "1E20");
  EXPECT_DOUBLE_EQ(CanonicalTextToFloat("1.5"), 1.5);
  EXPECT_DOUBLE_EQ(CanonicalTextToFloat("-2.5E3"), -2500);
  EXPECT_EQ(CurrencyToCanonicalText(Money(-12.5)), "-12.5");
  EXPECT_EQ(CanonicalTextToCurrency("3.0001"), Money(3.0001));
  EXPECT_THROW(CanonicalTextToFloat("1.5.1"), EConvertError);
}

// One text with the check to run on it and the answer expected.
struct CheckCase {
  bool (*Check)(std::string_view);
  const char* Text;
  bool Expected;
};

TEST(TextCheckTest, TextsByKind) {
  // The integer cases sit on both sides of each type's limits, such as 65535 and 65536 for a word.
  // A time needs minutes, so "10" fails, and a date-time needs its date, so "10:20 PM" fails.
  const CheckCase cases[] = {
      {IsIntegerText, "-2147483648", true},
      {IsIntegerText, "2147483648", false},
      {IsIntegerText, "12a", false},
      {IsWordText, "0", true},
      {IsWordText, "65535", true},
      {IsWordText, "65536", false},
      {IsWordText, "-1", false},
      {IsSmallIntText, "-32768", true},
      {IsSmallIntText, "-32769", false},
      {IsLargeIntText, "-9223372036854775808", true},
      {IsLargeIntText, "9223372036854775808", false},
      {IsBooleanText, "False", true},
      {IsBooleanText, "no", false},
      {IsFloatText, "1.25E-3", true},
      {IsFloatText, "1,25", false},
      {IsCurrencyText, "12.3456", true},
      {IsCurrencyText, "abc", false},
      {IsCanonicalDateText, "2003-06-27", true},
      {IsCanonicalDateText, "06/27/2003", false},
      {IsCanonicalTimeText, "10:20 PM", true},
      {IsCanonicalTimeText, "10", false},
      {IsCanonicalDateTimeText, "2003-06-27 10:20", true},
      {IsCanonicalDateTimeText, "10:20 PM", false},
  };
  for (const CheckCase& c : cases) EXPECT_EQ(c.Check(c.Text), c.Expected) << c.Text;
}

TEST(TextCheckTest, UserFormattedDatesFollowTheUsersFormats) {
  TFormatSettings settings;
  settings.ShortDateFormat = "M/d/yyyy";
  settings.DateSeparator = '/';
  TThreadFormatSettings scope(settings);
  EXPECT_TRUE(IsDateText("6/27/2003"));
  EXPECT_FALSE(IsDateText("2003-06-27"));
  EXPECT_TRUE(IsTimeText("10:20 PM"));
  EXPECT_FALSE(IsTimeText("ten"));
  EXPECT_TRUE(IsDateTimeText("6/27/2003 10:20"));
  // The format fits, but June has 30 days, so the date itself is refused.
  EXPECT_FALSE(IsDateTimeText("6/31/2003 10:20"));
}

// Builds a 256-byte value buffer with the text and its terminating zero at the front. The EE
// filler behind it would show up if a conversion read past the zero. Text may have at most 255
// characters.
std::vector<uint8_t> TextBuffer(const std::string& Text) {
  std::vector<uint8_t> buffer(256, 0xEE);
  std::copy(Text.begin(), Text.end(), buffer.begin());
  buffer[Text.size()] = 0;
  return buffer;
}

TEST(NumberValueTest, FloatTextsWithTheUsersSeparator) {
  auto value = TextBuffer("1,5");
  // The number replaces the text at the start of the same buffer: with type 7 it is a
  // little-endian double. The way back may use another separator, hence "1;5".
  EXPECT_TRUE(TextToNumberValue(value, 7, 0, ','));
  EXPECT_EQ(ReadLE<double>(value.data()), 1.5);
  EXPECT_TRUE(NumberValueToText(value, 7, ';'));
  EXPECT_EQ(BufferText(value), "1;5");

  auto bad = TextBuffer("1,5x");
  EXPECT_FALSE(TextToNumberValue(bad, 7, 0, ','));
  // A text that cannot be converted still leaves a defined value, 0.0, in the buffer.
  EXPECT_EQ(ReadLE<double>(bad.data()), 0.0);

  auto other = TextBuffer("kept");
  // Type 6 needs no conversion, so both calls succeed and leave the bytes as they are.
  EXPECT_TRUE(TextToNumberValue(other, 6, 0, ','));
  EXPECT_TRUE(NumberValueToText(other, 6, ','));
  EXPECT_EQ(BufferText(other), "kept");
  std::vector<uint8_t> small(4);
  // Four bytes cannot hold the eight of a double.
  EXPECT_THROW(TextToNumberValue(small, 7, 0, '.'), ERangeError);
}

TEST(NumberValueTest, BcdTextsWithTheFieldsScale) {
  auto value = TextBuffer("-12,345");
  EXPECT_TRUE(TextToNumberValue(value, 8, 2, ','));
  // The BCD value takes the first kBcdSize bytes of the buffer that held the text.
  const TBcd bcd = BcdFromBytes(std::span<const uint8_t>(value.data(), kBcdSize));
  EXPECT_EQ(BcdPrecision(bcd), 32);
  EXPECT_EQ(BcdScale(bcd), 2);
  // With a scale of 2, -12.345 is rounded away from zero to -12.35.
  EXPECT_EQ(::BcdToCurrency(bcd), Money(-12.35));
  EXPECT_TRUE(NumberValueToText(value, 8, ','));
  EXPECT_EQ(BufferText(value), "-12,35");

  auto bad = TextBuffer("12x");
  EXPECT_FALSE(TextToNumberValue(bad, 8, 2, '.'));
  EXPECT_EQ(::BcdToCurrency(BcdFromBytes(std::span<const uint8_t>(bad.data(), kBcdSize))),
            Currency());

  // FF bytes do not form a valid BCD value; the call reports failure and leaves an empty text.
  std::vector<uint8_t> corrupt(256, 0xFF);
  EXPECT_FALSE(NumberValueToText(corrupt, 8, '.'));
  EXPECT_EQ(BufferText(corrupt), "");
}

}  // namespace
}  // namespace numeric_utils_test
}  // namespace tablestore
