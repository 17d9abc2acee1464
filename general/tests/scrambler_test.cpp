#include "general/scrambler.h"

#include <gtest/gtest.h>

#include <string>

#include "general/general_error.h"

namespace general {
namespace {

bool StorableInSettings(const std::string& value) {
  if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return false;
  return value.empty() || (value.front() != ' ' && value.back() != ' ');
}

TEST(Scrambler, RoundTripOfPrintableTexts) {
  std::string every_printable;
  for (int c = 32; c <= 126; ++c) every_printable += static_cast<char>(c);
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
  EXPECT_EQ(ScrambleText("a").size(), ScrambleText("abcdefgh").size());
  EXPECT_EQ(ScrambleText(std::string(20, 'x')).size(), 21u);
}

TEST(Scrambler, PlainAndBlankValues) {
  EXPECT_EQ(ScrambleText(""), "");
  EXPECT_EQ(ScrambleText(" \t "), "");
  EXPECT_EQ(UnscrambleText("typedByHand"), "typedByHand");
  EXPECT_EQ(UnscrambleText(""), "");
}

TEST(Scrambler, TextThatCannotBeStoredIsRefused) {
  // Position 35 of a "~" run wraps around to NUL.
  EXPECT_THROW(ScrambleText(std::string(35, '~')), EGeneralError);
  // A first character that would scramble to a plain-looking value.
  EXPECT_THROW(ScrambleText("\xFF"), EGeneralError);
}

}  // namespace
}  // namespace general
