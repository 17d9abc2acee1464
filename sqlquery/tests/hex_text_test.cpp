/*
 * Checks the conversions between bytes, hex text and integers: both directions for raw bytes,
 * wrapping for long integers, and the exact error text for malformed input.
 */
#include "sqlquery/hex_text.h"

#include <gtest/gtest.h>

#include "platform/rtl/exceptions.h"

namespace sqlquery {
namespace {

TEST(HexTextTest, RoundTripsBytes) {
  EXPECT_EQ(StringToHex("abc"), "616263");
  EXPECT_EQ(HexToString("616263"), "abc");
  // The length is given because the first byte is zero; built from the bare literal, the string
  // would come out empty.
  const std::string bytes("\x00\x7f\x80\xff", 4);
  EXPECT_EQ(StringToHex(bytes), "007F80FF");
  EXPECT_EQ(HexToString("007f80Ff"), bytes);
  EXPECT_EQ(HexToString(""), "");
}

TEST(HexTextTest, HexToIntReadsEitherCaseAndWrapsPastEightDigits) {
  EXPECT_EQ(HexToInt(""), 0);
  EXPECT_EQ(HexToInt("ff"), 255);
  EXPECT_EQ(HexToInt("7FFFFFFF"), 2147483647);
  EXPECT_EQ(HexToInt("FFFFFFFF"), -1);
  // Nine digits keep their low 32 bits: the leading 1 drops out and FFFFFFFF remains, read as -1.
  EXPECT_EQ(HexToInt("1FFFFFFFF"), -1);
  EXPECT_EQ(HexToInt("100000001"), 1);
}

TEST(HexTextTest, RefusesNonHexDigits) {
  const std::pair<std::string, std::string> cases[] = {
      {"6G", "G is not a hex digit"},
      {"61 2", "  is not a hex digit"},
      {"616", " is not a hex digit"},   // the last pair lacks its second digit
      {"61X", "X is not a hex digit"},  // a bad odd digit is named
  };
  for (const auto& [text, message] : cases) {
    try {
      HexToString(text);
      ADD_FAILURE() << text;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), message) << text;
    }
  }
  EXPECT_EQ(HexDigitValue('a'), 10);
  EXPECT_THROW(HexDigitValue('g'), EConvertError);
}

}  // namespace
}  // namespace sqlquery
