/*
 * Checks decimal numbers of up to 64 digits as they pass between text, a packed byte record,
 * Currency and double. The helpers Bcd and Bytes turn a literal into a value and a value into its
 * record, so that tests can compare either form. Conversions that cannot be done raise, except
 * that the Try form and CurrencyToBcd report a number that does not fit by returning false.
 * Expected texts use a point as decimal separator unless a test sets its own.
 */
#include "platform/rtl/bcd.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"

namespace {

const TFormatSettings kUs;

TBcd Bcd(const char* Text) {
  return StrToBcd(Text, kUs);
}

std::vector<uint8_t> Bytes(const TBcd& Value) {
  auto bytes = BcdToBytes(Value);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

TEST(BcdTest, TextRoundTrips) {
  const struct {
    const char* text;
    const char* back;
  } cases[] = {
      {"0", "0"},
      {"1", "1"},
      {"-1", "-1"},
      {"123.45", "123.45"},
      {"-0.001", "-0.001"},
      {"1.50", "1.5"},
      {" +7e2 ", "700"},
      {"-0", "0"},
      {"1234567890123456789012345678901234567890123456789012345678901234",
       "1234567890123456789012345678901234567890123456789012345678901234"},
      {"0.000000000000000000000000000000000000000000000000000000000000001",
       "0.000000000000000000000000000000000000000000000000000000000000001"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BcdToStr(Bcd(c.text), kUs), c.back) << c.text;
  }
  // The last two are well-formed but too long: 65 digits where 64 is the limit, and a fraction
  // with too many places.
  for (const char* bad : {"", "abc", "1.2.3", "1,5",
                          "12345678901234567890123456789012345678901234567890123456789012345",
                          "0.0000000000000000000000000000000000000000000000000000000000000001"}) {
    TBcd value;
    EXPECT_FALSE(TryStrToBcd(bad, value, kUs)) << bad;
    EXPECT_THROW(StrToBcd(bad, kUs), EConvertError) << bad;
  }
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  EXPECT_EQ(BcdToStr(StrToBcd("-12,5", comma), comma), "-12,5");
  EXPECT_EQ(BcdToStr(TBcd(), kUs), "0");
}

TEST(BcdTest, StoredLayout) {
  // Byte 0 holds the number of digits, byte 1 the decimal places, and from byte 2 on come the
  // digits, two to a byte with the first in the high half. Five digits therefore end in 0x50,
  // whose low half is unused.
  TBcd value = Bcd("123.45");
  EXPECT_EQ(BcdPrecision(value), 5);
  EXPECT_EQ(BcdScale(value), 2);
  std::vector<uint8_t> expected(kBcdSize, 0);
  expected[0] = 5;
  expected[1] = 2;
  expected[2] = 0x12;
  expected[3] = 0x34;
  expected[4] = 0x50;
  EXPECT_EQ(Bytes(value), expected);

  expected.assign(kBcdSize, 0);
  // The zero before the 5 is stored as a digit, because a record may not have more places than
  // digits: -0.05 is the digits 0 and 5 with two places.
  expected[0] = 2;
  expected[1] = 0x82;  // negative, two places
  expected[2] = 0x05;
  EXPECT_EQ(Bytes(Bcd("-0.05")), expected);

  TBcd amount;
  ASSERT_TRUE(CurrencyToBcd(Currency::FromDouble(1.5), amount));
  expected.assign(kBcdSize, 0);
  // The defaults are 32 digits with 4 places, which leaves 28 integer digits numbered 0 to 27.
  // Digit 27 lands in the low half of digit byte 13, and the first decimal, digit 28, in the high
  // half of byte 14.
  expected[0] = 32;
  expected[1] = 4;
  expected[2 + 13] = 0x01;  // digit 27, the last integer digit
  expected[2 + 14] = 0x50;
  EXPECT_EQ(Bytes(amount), expected);
  EXPECT_EQ(BcdToStr(BcdFromBytes(expected), kUs), "1.5");
}

TEST(BcdTest, UntrustedRecordsAreChecked) {
  std::vector<uint8_t> good(kBcdSize, 0);
  good[0] = 1;
  good[2] = 0x1A;  // the nibble after the single digit is not part of the number
  EXPECT_EQ(BcdToStr(BcdFromBytes(good), kUs), "1");

  // Changes one byte in a copy of the good record, so a refusal can only come from that byte.
  auto with = [&](size_t Index, uint8_t Byte) {
    std::vector<uint8_t> bytes = good;
    bytes[Index] = Byte;
    return bytes;
  };
  const std::vector<uint8_t> bad[] = {
      std::vector<uint8_t>(kBcdSize - 1, 0),  // short
      with(0, 65),                            // precision above 64
      with(1, 2),                             // more places than digits
      with(1, 0x40),                          // the special bit
      with(2, 0xA0),                          // a digit above 9
  };
  for (const auto& bytes : bad) {
    EXPECT_THROW(BcdFromBytes(bytes), EConvertError);
  }
  TBcd broken;
  // With two digits the second half-byte, 0xF, belongs to the number, unlike the 0xA in the good
  // record above.
  broken.Precision = 2;
  broken.Fraction[0] = 0x1F;
  EXPECT_FALSE(IsValidBcd(broken));
  EXPECT_THROW(BcdToCurrency(broken), EConvertError);
  EXPECT_THROW(BcdToStr(broken, kUs), EConvertError);
}

TEST(BcdTest, CurrencyRoundTripsAndScales) {
  for (Currency amount : {Currency(), Currency::FromRaw(1), Currency::FromRaw(-15000),
                          Currency::FromRaw(1234567), kMaxCurrency, kMinCurrency}) {
    TBcd value;
    ASSERT_TRUE(CurrencyToBcd(amount, value));
    EXPECT_EQ(BcdToCurrency(value), amount) << amount.Raw();
    EXPECT_EQ(BcdToCurrency(BcdFromBytes(BcdToBytes(value))), amount);
  }
  const struct {
    int64_t raw;
    int decimals;
    const char* text;
  } scaled[] = {
      {-12345, 2, "-1.23"}, {12350, 2, "1.24"},   {-12350, 2, "-1.24"},
      {15000, 0, "2"},      {12345, 6, "1.2345"},
  };
  // A tie such as 12350, which is 1.235, goes to 1.24, and the negative amount mirrors it. Scale 6
  // is kept in the record although the text drops the trailing zeros.
  for (const auto& c : scaled) {
    TBcd value;
    ASSERT_TRUE(CurrencyToBcd(Currency::FromRaw(c.raw), value, 32, c.decimals));
    EXPECT_EQ(BcdScale(value), c.decimals);
    EXPECT_EQ(BcdToStr(value, kUs), c.text);
  }
  TBcd untouched = Bcd("7");
  // Ten digits with four places leave six for the integer part, too few for the largest amount.
  // That returns false and leaves the target alone, while an impossible precision or scale raises
  // even for zero.
  EXPECT_FALSE(CurrencyToBcd(kMaxCurrency, untouched, 10, 4));
  EXPECT_EQ(BcdToStr(untouched, kUs), "7");
  EXPECT_THROW(CurrencyToBcd(Currency(), untouched, 0, 0), EConvertError);
  EXPECT_THROW(CurrencyToBcd(Currency(), untouched, 65, 2), EConvertError);
  EXPECT_THROW(CurrencyToBcd(Currency(), untouched, 4, 5), EConvertError);
  EXPECT_THROW(CurrencyToBcd(Currency(), untouched, 64, 64), EConvertError);

  EXPECT_EQ(BcdToCurrency(Bcd("123.45678")).Raw(), 1234568);
  EXPECT_EQ(BcdToCurrency(Bcd("0.00005")).Raw(), 0);  // half to even
  EXPECT_EQ(BcdToCurrency(Bcd("0.00015")).Raw(), 2);
  EXPECT_EQ(BcdToCurrency(TBcd()).Raw(), 0);
  // One unit of 0.0001 above the largest amount.
  EXPECT_THROW(BcdToCurrency(Bcd("922337203685477.5808")), EOverflow);
}

TEST(BcdTest, DoubleConversions) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.1, "0.1"},
      {1.0 / 3, "0.333333333333333"},
      {1e20, "100000000000000000000"},
      {-2.5, "-2.5"},
      {1e-70, "0"},
      {0, "0"},
  };
  // A double is taken with 15 significant digits, so 0.1 stays 0.1 and a third ends after fifteen
  // threes. 1e-70 is too small for the available places and becomes 0, whereas 1e300 raises below.
  for (const auto& c : cases) {
    EXPECT_EQ(BcdToStr(DoubleToBcd(c.value), kUs), c.text) << c.value;
  }
  EXPECT_EQ(BcdToDouble(Bcd("123.45")), 123.45);
  EXPECT_EQ(BcdToDouble(Bcd("-1e-60")), -1e-60);
  EXPECT_THROW(DoubleToBcd(std::numeric_limits<double>::quiet_NaN()), EConvertError);
  EXPECT_THROW(DoubleToBcd(1e300), EOverflow);
}

TEST(BcdTest, CompareByValue) {
  const struct {
    const char* a;
    const char* b;
    int result;
  } cases[] = {
      {"1.50", "1.5", 0}, {"-1", "1", -1},        {"0", "-0", 0},  {"10", "9", 1},
      {"-10", "-9", -1},  {"0.001", "0.0009", 1}, {"2", "10", -1}, {"1.25", "1.3", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BcdCompare(Bcd(c.a), Bcd(c.b)), c.result) << c.a << " vs " << c.b;
    // Swapping the operands must flip the sign, so each row checks both directions.
    EXPECT_EQ(BcdCompare(Bcd(c.b), Bcd(c.a)), -c.result) << c.b << " vs " << c.a;
  }
  EXPECT_EQ(BcdCompare(TBcd(), Bcd("0")), 0);
}

}  // namespace
