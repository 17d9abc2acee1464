/*
 * Checks the conversion between Windows-1252 bytes and UTF-16 in both directions. The strict
 * conversion has to refuse what the code page lacks, while the best-fit one always gives some
 * byte.
 */
#include "platform/locale/code_page.h"

#include <gtest/gtest.h>

namespace {

TEST(CodePageTest, EveryByteSurvivesARoundTrip) {
  for (int b = 0; b < 256; ++b) {
    uint8_t back = 0;
    // Stops at the first failure, since back would then hold no converted byte to compare.
    ASSERT_TRUE(WideCharToAnsi(AnsiCharToWide(static_cast<uint8_t>(b)), back)) << b;
    EXPECT_EQ(back, b);
  }
}

TEST(CodePageTest, MapsTheHighControlsRange) {
  struct Case {
    uint8_t byte;
    char16_t wide;
  };
  for (const Case& c :
       {Case{0x80, u'\u20AC'}, Case{0x81, u'\u0081'}, Case{0x8A, u'\u0160'}, Case{0x92, u'\u2019'},
        Case{0x9F, u'\u0178'}, Case{0xA0, u'\u00A0'}, Case{0xE4, u'\u00E4'}, Case{0x41, u'A'}}) {
    EXPECT_EQ(AnsiCharToWide(c.byte), c.wide) << int(c.byte);
  }
}

TEST(CodePageTest, CharactersOutsideTheCodePage) {
  uint8_t byte = 0;
  EXPECT_FALSE(WideCharToAnsi(u'\u0080', byte));  // byte 0x80 is the euro sign
  EXPECT_FALSE(WideCharToAnsi(u'\u0100', byte));
  EXPECT_FALSE(WideCharToAnsi(u'\u4E2D', byte));
  // A lone surrogate is no character.
  EXPECT_FALSE(WideCharToAnsi(u'\xD800', byte));
}

TEST(CodePageTest, BestFitDropsAccents) {
  struct Case {
    char32_t c;
    uint8_t byte;
  };
  // Covers three outcomes: characters the code page holds, letters reduced to their base letter,
  // and '?' for the rest, including a value beyond Unicode's last code point.
  for (const Case& c :
       {Case{U'\u00E9', 0xE9}, Case{U'\u20AC', 0x80}, Case{U'\u010D', 'c'}, Case{U'\u0142', 'l'},
        Case{U'\u0141', 'L'}, Case{U'\u0151', 'o'}, Case{U'\u1EA0', 'A'}, Case{U'\u4E2D', '?'},
        Case{U'\U0001F600', '?'}, Case{char32_t{0x110000}, '?'}}) {
    EXPECT_EQ(BestFitAnsiChar(c.c), c.byte) << std::hex << uint32_t(c.c);
  }
}

}  // namespace
