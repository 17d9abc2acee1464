/*
 * Texts are scrambled for storage in a settings file, read back, and refused when the result could
 * not be stored. A first byte above 127 marks a value as scrambled; anything else is read back as
 * plain text. ScrambleText raises EGeneralError on a refusal, and CanScrambleText must predict
 * that for every case in its table.
 */
#include "general/scrambler.h"

#include <gtest/gtest.h>

#include <string>

#include "general/general_error.h"

namespace general {
namespace {

bool StorableInSettings(const std::string& Value) {
  // The length 3 is needed: without it the set would end at the NUL and a NUL in the value would
  // go unnoticed.
  if (Value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return false;
  // Emptiness is tested first, as front() and back() need at least one character.
  return Value.empty() || (Value.front() != ' ' && Value.back() != ' ');
}

TEST(Scrambler, RoundTripOfPrintableTexts) {
  std::string every_printable;
  for (int c = 32; c <= 126; ++c) every_printable += static_cast<char>(c);
  // Printable texts of up to 34 characters fit whatever they hold, even "~", the highest printable
  // code. The two slices start at codes 32 and 92.
  const std::string texts[] = {"a",
                               "secret",
                               " edge spaces ",
                               "~~~~",
                               "password with 34 characters ~~~~~~",
                               every_printable.substr(0, 34),
                               every_printable.substr(60, 34),
                               "t\xE9t"};
  for (const std::string& text : texts) {
    std::string stored = ScrambleText(text);
    EXPECT_NE(stored, text);
    EXPECT_TRUE(StorableInSettings(stored)) << text;
    EXPECT_GT(static_cast<unsigned char>(stored[0]), 127) << text;
    EXPECT_EQ(UnscrambleText(stored), text);
  }
}

TEST(Scrambler, ShortValuesShareOneStoredLength) {
  // Values of one and of eight characters are stored at equal length, so the stored form does not
  // tell them apart by size; 20 characters take 21.
  EXPECT_EQ(ScrambleText("a").size(), ScrambleText("abcdefgh").size());
  EXPECT_EQ(ScrambleText(std::string(20, 'x')).size(), 21u);
}

TEST(Scrambler, PlainAndBlankValues) {
  EXPECT_EQ(ScrambleText(""), "");
  EXPECT_EQ(ScrambleText(" \t "), "");
  // A value without the mark comes back unchanged, so a setting typed by hand still works.
  EXPECT_EQ(UnscrambleText("typedByHand"), "typedByHand");
  EXPECT_EQ(UnscrambleText(""), "");
}

TEST(Scrambler, TextThatCannotBeStoredIsRefused) {
  // Position 35 of a "~" run wraps around to NUL.
  EXPECT_THROW(ScrambleText(std::string(35, '~')), EGeneralError);
  // A first character that would scramble to a plain-looking value.
  EXPECT_THROW(ScrambleText("\xFF"), EGeneralError);
}

// The check answers exactly what the scrambler does: every text it accepts is stored and read
// back, every text it refuses raises, and nothing else decides.
TEST(Scrambler, CanScrambleTextAnswersForTheScrambler) {
  std::string every_printable;
  for (int c = 32; c <= 126; ++c) every_printable += static_cast<char>(c);
  struct Case {
    const char* what;
    std::string text;
    bool storable;
  };
  // The cases fit a stored byte of code + position + 95, modulo 256, with positions counted from
  // 1. "~" is 126, so position 35 gives 256, which wraps to NUL; "a" is 97 and gets there at
  // position 64. AC at position 2 gives 269, which wraps to 13, a CR. A first E9 gives 329, which
  // wraps to 73, below the mark.
  const Case cases[] = {
      {"empty", "", true},
      {"blank", " \t ", true},
      {"a typed password", "secret", true},
      {"34 characters of the highest code", std::string(34, '~'), true},
      {"35 characters of the highest code wrap to NUL", std::string(35, '~'), false},
      {"printable run at the limit", every_printable.substr(0, 34), true},
      {"longer text that never wraps", std::string(40, 'A'), true},
      {"accented letter after the first", "t\xE9t", true},
      {"accented first letter reads as plain", "\xE9t\xE9", false},
      {"highest code first", "\xFF", false},
      {"scrambles to CR at position 2", "a\xAC", false},
      {"scrambles to LF at position 3", "ab\xA8", false},
      {"scrambles to the terminator at position 2", "a\x1E", false},
      {"wraps to NUL at position 64", std::string(64, 'a'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CanScrambleText(c.text), c.storable);
    if (c.storable) {
      const std::string stored = ScrambleText(c.text);
      EXPECT_TRUE(StorableInSettings(stored));
      // A blank text is accepted but stored as empty, so it reads back as empty and not as itself.
      EXPECT_EQ(UnscrambleText(stored),
                c.text.find_first_not_of(" \t") == std::string::npos ? std::string() : c.text);
    } else {
      // Caught by hand rather than with EXPECT_THROW, so that the message can be compared too.
      try {
        ScrambleText(c.text);
        ADD_FAILURE() << "a text the check refuses was scrambled";
      } catch (const EGeneralError& e) {
        EXPECT_EQ(e.Message(), kCannotScrambleMessage);
      }
    }
  }
}

}  // namespace
}  // namespace general
