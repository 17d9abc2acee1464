/*
 * Checks the case mapping of Windows-1252 text and the lead-byte tests of code pages. The
 * single-byte functions are compared with ICU's Unicode mapping for all 256 bytes, with a few
 * awkward letters pinned by hand. The string function is tried under several locales, and with
 * arguments it has to refuse.
 */
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>

#include "platform/locale/code_page.h"
#include "platform/locale/locale.h"

namespace {

// The expected mapping of one Windows-1252 byte: Unicode's simple case mapping of its character,
// when the code page holds the result.
uint8_t ThroughUnicode(uint8_t Byte, bool Upper) {
  // Goes byte to Unicode, maps, and goes back: 0xFF is U+00FF, its capital is U+0178, and that is
  // byte 0x9F.
  UChar32 c = AnsiCharToWide(Byte);
  UChar32 mapped = Upper ? u_toupper(c) : u_tolower(c);
  uint8_t result = Byte;
  // The range test comes first because the cast to char16_t would cut a larger value down to an
  // unrelated character.
  if (mapped > 0xFFFF || !WideCharToAnsi(static_cast<char16_t>(mapped), result)) return Byte;
  return result;
}

TEST(CaseTableTest, AgreesWithUnicodeForEveryByte) {
  for (int b = 0; b < 256; ++b) {
    const uint8_t byte = static_cast<uint8_t>(b);
    // Both sides are compared as uint8_t, since char may be signed and bytes from 0x80 up would
    // then be negative.
    EXPECT_EQ(static_cast<uint8_t>(CharUpperA(static_cast<char>(byte))), ThroughUnicode(byte, true))
        << "upper of " << b;
    EXPECT_EQ(static_cast<uint8_t>(CharLowerA(static_cast<char>(byte))),
              ThroughUnicode(byte, false))
        << "lower of " << b;
  }
}

TEST(CaseTableTest, KeepsLettersWithoutASingleCapital) {
  EXPECT_EQ(CharUpperA('\xDF'), '\xDF');  // ß
  EXPECT_EQ(CharUpperA('\xB5'), '\xB5');  // µ: its capital is not in the code page
  EXPECT_EQ(CharUpperA('\xFF'), '\x9F');  // ÿ Ÿ
  EXPECT_EQ(CharUpperA('\xF7'), '\xF7');  // ÷ is no letter
}

TEST(LCMapStringTest, MapsInPlaceUnderALocale) {
  struct Case {
    LCID locale;
    uint32_t flags;
    std::string in;
    std::string out;
  };
  // "Stra\xDF" and "e" are separate literals because a hex escape takes in every hex digit that
  // follows, and e is one.
  for (const Case& c : {Case{0x0407, LCMAP_UPPERCASE,
                             "Stra\xDF"
                             "e \xE4\xF6\xFC",
                             "STRA\xDF"
                             "E \xC4\xD6\xDC"},
                        Case{0x0409, LCMAP_LOWERCASE, "\x8A\xC9T\xC9", "\x9A\xE9t\xE9"},
                        Case{LOCALE_ANSI_STANDARD, LCMAP_UPPERCASE, "abc\xFF", "ABC\x9F"},
                        Case{LOCALE_USER_DEFAULT, LCMAP_UPPERCASE, "x1-y", "X1-Y"},
                        Case{0x0409, LCMAP_UPPERCASE, "", ""}}) {
    std::string text = c.in;
    EXPECT_TRUE(LCMapStringA(c.locale, c.flags, text));
    EXPECT_EQ(text, c.out);
  }
}

TEST(LCMapStringTest, RefusesUnknownLocaleOrFlags) {
  for (auto [locale, flags] : {std::pair<LCID, uint32_t>{0x0411, LCMAP_UPPERCASE},
                               {0x0409, 0},
                               {0x0409, LCMAP_UPPERCASE | LCMAP_LOWERCASE},
                               {0x0409, 0x0400}}) {
    std::string text = "abc";
    EXPECT_FALSE(LCMapStringA(locale, flags, text));
    // A refused call must leave the text untouched.
    EXPECT_EQ(text, "abc");
  }
}

TEST(LeadByteTest, PerCodePage) {
  struct Case {
    uint32_t codePage;
    uint8_t byte;
    bool lead;
  };
  for (const Case& c :
       {Case{1252, 0x81, false}, Case{1252, 0xE4, false}, Case{1250, 0x9F, false},
        Case{932, 0x81, true}, Case{932, 0x9F, true}, Case{932, 0xA0, false}, Case{932, 0xE0, true},
        Case{932, 0xFD, false}, Case{936, 0x80, false}, Case{936, 0xFE, true},
        Case{949, 0x41, false}, Case{950, 0x81, true}, Case{12345, 0x81, false}}) {
    EXPECT_EQ(IsDBCSLeadByteEx(c.codePage, c.byte), c.lead) << c.codePage << " " << int(c.byte);
  }
  // Expects no lead bytes at all, as in a single-byte code page.
  for (int b = 0; b < 256; ++b) EXPECT_FALSE(IsDBCSLeadByte(static_cast<uint8_t>(b)));
}

}  // namespace
