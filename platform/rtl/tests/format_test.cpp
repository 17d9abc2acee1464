/*
 * Table-driven tests of the two text formatters: Format, which fills % directives from typed
 * arguments, and FormatFloat, which lays one number out by a picture. Settings are passed to each
 * call, so nothing here depends on the process default. Good input is compared with the exact
 * text. Bad input must raise EConvertError, and for Format the message has to quote the directive
 * at fault.
 */
#include "platform/rtl/format.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"

namespace {

TFormatSettings Us() {
  return TFormatSettings();
}

TFormatSettings German() {
  TFormatSettings s;
  s.DecimalSeparator = ',';
  s.ThousandSeparator = '.';
  return s;
}

// The meaning of text depends on the table: the expected result, the directive quoted in the
// error, or the whole error message.
struct FormatCase {
  const char* pattern;
  std::vector<FormatArg> args;
  const char* text;
};

TEST(FormatTest, DirectivesOverTypedArguments) {
  // Some rules behind the rows: precision on %d counts digits without the sign, so -7 at .3 gives
  // -007. %u wraps by the argument's own width, so -1 gives 4294967295 as an int and
  // 18446744073709551615 as an int64_t. An index also moves the position for what follows: "%1:s
  // %s" takes b, then c. A negative * width means left-justify, and a value that rounds to zero
  // loses its minus sign.
  const FormatCase cases[] = {
      {"%d-%s", {5, "x"}, "5-x"},
      {"%5d|", {42}, "   42|"},
      {"%-5d|", {42}, "42   |"},
      {"%.3d", {7}, "007"},
      {"%.3d", {-7}, "-007"},
      {"%d", {int64_t{-9223372036854775807 - 1}}, "-9223372036854775808"},
      {"%d", {4000000000u}, "4000000000"},
      {"%u", {-1}, "4294967295"},
      {"%u", {int64_t{-1}}, "18446744073709551615"},
      {"%x", {255}, "FF"},
      {"%.4X", {255}, "00FF"},
      {"%x", {-1}, "FFFFFFFF"},
      {"%f", {1.5}, "1.50"},
      {"%.0f", {2.5}, "3"},
      {"%.3f", {-0.0005}, "-0.001"},
      {"%.1f", {-0.04}, "0.0"},
      {"%.2f", {Currency::FromDouble(1.005)}, "1.01"},
      {"%e", {1234.5}, "1.23450000000000E+003"},
      {"%.3e", {-0.00012345}, "-1.23E-004"},
      {"%g", {0.5}, "0.5"},
      {"%g", {1234567.0}, "1234567"},
      {"%n", {1234567.891}, "1,234,567.89"},
      {"%.0n", {-1234567.5}, "-1,234,568"},
      {"%m", {1234.5}, "$1,234.50"},
      {"%m", {-1234.5}, "($1,234.50)"},
      {"%.0m", {Currency::FromInt64(3)}, "$3"},
      {"%s", {'c'}, "c"},
      {"%.2s", {"abc"}, "ab"},
      {"%5s|%-5s|", {"ab", "cd"}, "   ab|cd   |"},
      {"%1:s %0:s", {"a", "b"}, "b a"},
      {"%1:s %s", {"a", "b", "c"}, "b c"},
      {"%*d", {4, 7}, "   7"},
      {"%-*d|", {3, 7}, "7  |"},
      {"%*d|", {-3, 7}, "7  |"},
      {"%.*f", {1, 2.25}, "2.3"},
      {"100%%", {}, "100%"},
      {"%s", {"a", "b"}, "a"},
      {"no directives", {}, "no directives"},
      {"%f", {std::numeric_limits<double>::infinity()}, "INF"},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(Format(c.pattern, c.args, Us()), c.text) << c.pattern;
  }
}

TEST(FormatTest, FollowsTheSettings) {
  EXPECT_EQ(Format("%.2f", std::vector<FormatArg>{1.5}, German()), "1,50");
  EXPECT_EQ(Format("%n", std::vector<FormatArg>{1234.5}, German()), "1.234,50");
  TFormatSettings euro = German();
  euro.CurrencyString = "EUR";
  // Format 3 puts the symbol after the amount with a space between; one decimal turns 1234.56 into
  // 1.234,6.
  euro.CurrencyFormat = 3;
  euro.CurrencyDecimals = 1;
  EXPECT_EQ(Format("%m", std::vector<FormatArg>{1234.56}, euro), "1.234,6 EUR");
}

TEST(FormatTest, BadDirectivesAndMismatchesRaise) {
  // Here text is the directive as far as it was read when it was refused: a width of 99999999 is
  // cut after six digits, and a * whose argument is no usable width is quoted as "%*" without its
  // letter.
  const FormatCase invalid[] = {
      {"%d", {"x"}, "%d"},
      {"%d", {1.5}, "%d"},
      {"%f", {1}, "%f"},
      {"%s", {1}, "%s"},
      {"%s", {true}, "%s"},
      {"%d", {true}, "%d"},
      {"%", {}, "%"},
      {"abc%", {1}, "%"},
      {"%q", {1}, "%q"},
      {"%5", {1}, "%5"},
      {"%99999999d", {1}, "%999999"},
      {"%.70000f", {1.0}, "%.70000"},
      {"%*d", {"a", 1}, "%*"},
      {"%*d", {100000, 1}, "%*"},
      {"%-:d", {1}, "%-:"},
      {"%x", {Currency()}, "%x"},
  };
  for (const FormatCase& c : invalid) {
    try {
      Format(c.pattern, c.args, Us());
      ADD_FAILURE() << "no error for " << c.pattern;
    } catch (const EConvertError& e) {
      // Only the start of the message is compared, without the closing quote, so a longer
      // directive beginning with the same characters would pass as well.
      EXPECT_EQ(e.Message().find(std::string("Format '") + c.text), 0u) << e.Message();
      EXPECT_NE(e.Message().find("invalid or incompatible with argument"), std::string::npos);
    }
  }
  // Too few arguments give a different message, checked in full. In the last row the 3 is used up
  // as the width, leaving nothing for d.
  const FormatCase missing[] = {
      {"%d", {}, "No argument for format '%d'"},
      {"%s %s", {"a"}, "No argument for format '%s'"},
      {"%5:d", {1}, "No argument for format '%5:d'"},
      {"%*d", {3}, "No argument for format '%*d'"},
  };
  for (const FormatCase& c : missing) {
    try {
      Format(c.pattern, c.args, Us());
      ADD_FAILURE() << "no error for " << c.pattern;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.text);
    }
  }
}

TEST(FormatFloatTest, Pictures) {
  // Sections run positive;negative;zero and are chosen after rounding: -0.001 in "0.00;(0.00)"
  // becomes 0.00 and takes the first, while -0.005 gives (0.01). An empty negative section falls
  // back to the first with a minus sign. Digits beyond the placeholders go in front of the first
  // one, so 12345 in "0-0" gives 1234-5. The double nearest to 1.005 lies just below it, hence
  // 1.00.
  const struct {
    const char* picture;
    double value;
    const char* text;
  } cases[] = {
      {"###,###,###", 1234567, "1,234,567"},
      {"###,###,###", 0, ""},
      {"$#,0.00;-$#,0.00", 1234.5, "$1,234.50"},
      {"$#,0.00;-$#,0.00", -1234.5, "-$1,234.50"},
      {"$#,0.00;-$#,0.00", 0, "$0.00"},
      {"#,##0.00", 1234567.891, "1,234,567.89"},
      {"#,##0", -1234, "-1,234"},
      {"0.00", 0.125, "0.13"},
      {"0.00", 1.005, "1.00"},
      {"#.##", 0.5, ".5"},
      {"0.##", 1, "1"},
      {"0.0#", 1.5, "1.5"},
      {"0.0#", 1.25, "1.25"},
      {"0.0#", 1, "1.0"},
      {"000", 7, "007"},
      {"#", 1234.6, "1235"},
      {"0", -0.4, "0"},
      {"0;(0)", -5, "(5)"},
      {"0;(0);'zero'", -0.4, "zero"},
      {"0;;Zero", 0, "Zero"},
      {"0;;Zero", -3, "-3"},
      {"0.00;(0.00)", -0.001, "0.00"},
      {"0.00;(0.00)", -0.005, "(0.01)"},
      {"0.00E+00", 1234.5, "1.23E+03"},
      {"0.00E-00", 1234.5, "1.23E03"},
      {"0.00e+0", 0.000123, "1.23e-4"},
      {"00.0E+0", 1234, "12.3E+2"},
      {"0.0E+00", 0, "0.0E+00"},
      {"'Total: '0.00", 5, "Total: 5.00"},
      {"\"#\"0", 5, "#5"},
      {"000-000", 123456, "123-456"},
      {"0-0", 12345, "1234-5"},
      {"0.00 'kg'", 1.5, "1.50 kg"},
      {".00", 12.5, "12.50"},
      {"", 1.5, "1.5"},
      {"", 1e20, "1E20"},
      {"0.00", std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {"0.00", -std::numeric_limits<double>::infinity(), "-INF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFloat(c.picture, c.value, Us()), c.text) << c.picture << " " << c.value;
  }
  // The comma and point in a picture only mark grouping and decimals; the characters written come
  // from the settings.
  EXPECT_EQ(FormatFloat("#,##0.00", 1234.5, German()), "1.234,50");
}

TEST(FormatFloatTest, UnterminatedQuoteRaises) {
  EXPECT_THROW(FormatFloat("0.00 'kg", 1, Us()), EConvertError);
  // The value is negative so that the section with the open quote is the one in use.
  EXPECT_THROW(FormatFloat("0;\"neg", -1, Us()), EConvertError);
}

}  // namespace
