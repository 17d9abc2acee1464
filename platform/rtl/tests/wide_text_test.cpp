#include "platform/rtl/wide_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string AllBytes() {
  std::string all(256, '\0');
  for (int b = 0; b < 256; ++b) all[b] = static_cast<char>(b);
  return all;
}

TEST(WideTextTest, EveryByteRoundTrips) {
  const std::string all = AllBytes();
  EXPECT_EQ(WideToAnsi(AnsiToWide(all)), all);
  std::string exact;
  ASSERT_TRUE(TryUtf8ToAnsi(AnsiToUtf8(all), exact));
  EXPECT_EQ(exact, all);
}

TEST(WideTextTest, ConvertsToUnicode) {
  EXPECT_EQ(AnsiToWide("a\x80\xE4\x92"), u"a\u20AC\u00E4\u2019");
  EXPECT_EQ(AnsiToUtf8("a\x80\xE4"), "a\xE2\x82\xAC\xC3\xA4");
  EXPECT_EQ(AnsiToUtf8(""), "");
}

TEST(WideTextTest, UnrepresentableWideCharactersBecomeQuestionMarks) {
  EXPECT_EQ(WideToAnsi(u"\u00E4\u0142\u4E2D"), "\xE4??");
  EXPECT_EQ(WideToAnsi(u"x\U0001F600y"), "x?y");                    // a pair is one character
  EXPECT_EQ(WideToAnsi(std::u16string(u"a\xD800") + u"b"), "a?b");  // unpaired surrogate
  EXPECT_EQ(WideToAnsi(std::u16string(1, u'\xDC00')), "?");
}

TEST(WideTextTest, ExactUtf8ConversionRefusesWhatDoesNotRoundTrip) {
  struct Case {
    std::string utf8;
    bool ok;
    std::string ansi;
  };
  for (const Case& c : {
           Case{"a\xC3\xA4\xE2\x82\xAC", true, "a\xE4\x80"},  // aä€
           Case{"", true, ""},
           Case{"\xC2\x81", true, "\x81"},       // an undefined byte of the code page
           Case{"\xC5\x82", false, ""},          // ł, not in the code page
           Case{"\xF0\x9F\x98\x80", false, ""},  // beyond the BMP
           Case{"\xC0\xAF", false, ""},          // overlong "/"
           Case{"\xE0\x80\xAF", false, ""},      // overlong
           Case{"\xED\xA0\x80", false, ""},      // surrogate
           Case{"\xF4\x90\x80\x80", false, ""},  // above U+10FFFF
           Case{"\xE2\x82", false, ""},          // cut short at the end
           Case{"\xE2\x82"
                "A",
                false, ""},          // cut short before a character
           Case{"\x80", false, ""},  // stray continuation byte
           Case{"\xFF", false, ""},
       }) {
    std::string result = "unchanged";
    EXPECT_EQ(TryUtf8ToAnsi(c.utf8, result), c.ok) << c.utf8;
    EXPECT_EQ(result, c.ok ? c.ansi : "unchanged") << c.utf8;
  }
}

}  // namespace
