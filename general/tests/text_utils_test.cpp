/*
 * Checks the in-place text helpers with small literal inputs, chosen around the points where their
 * rules change: bytes above 127, a field one character too short, and text already wider than
 * asked.
 */
#include "general/text_utils.h"

#include <gtest/gtest.h>

#include <string>

namespace general {
namespace {

TEST(TextUtils, BlankAndClean) {
  EXPECT_TRUE(IsBlank(""));
  EXPECT_TRUE(IsBlank(" \t\r\n\x01"));
  EXPECT_FALSE(IsBlank("  x "));
  EXPECT_FALSE(IsBlank("\xA0"));  // a no-break space is a character of its own

  struct Case {
    std::string in, clean, printable;
  };
  // Each row is cleaned twice from the same input. In the last row CleanPrintable leaves two
  // spaces, because the high byte turns into a space only after runs of spaces were squeezed.
  const Case cases[] = {
      {" \t\x01 \r\n", "", ""},
      {"one\ttwo three   four", "one two three four", "one two three four"},
      {"  caf\xE9\x7F  ", "caf\xE9\x7F", "caf"},
      {"a\x85  b", "a\x85 b", "a  b"},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    CleanText(text);
    EXPECT_EQ(text, c.clean) << c.in;
    text = c.in;
    CleanPrintable(text);
    EXPECT_EQ(text, c.printable) << c.in;
  }
}

TEST(TextUtils, SplitAndCut) {
  std::string text = "  Smith, John ";
  std::string result;
  // The trimmed part before the comma goes to both arguments; what follows the comma is lost.
  SplitAtChar(',', text, result);
  EXPECT_EQ(text, "Smith");
  EXPECT_EQ(result, "Smith");
  text = " no comma ";
  SplitAtChar(',', text, result);
  EXPECT_EQ(result, "no comma");

  // The cut is at the first dot, so both extensions go.
  EXPECT_EQ(TextBeforeDot(" C:\\data\\work.tbl.old "), "C:\\data\\work");
  EXPECT_EQ(TextBeforeDot(" nodot "), "nodot");

  text = "abcdef";
  TruncateText(text, 3);
  EXPECT_EQ(text, "abc");
  TruncateText(text, 10);
  EXPECT_EQ(text, "abc");
}

TEST(TextUtils, Padding) {
  std::string text(17, 'x');
  // With one place to fill, only the separating space is added and no dot; the second call finds
  // the width reached and changes nothing.
  PadLeft(text, 18, '.');
  EXPECT_EQ(text, " " + std::string(17, 'x'));
  PadLeft(text, 18, '.');
  EXPECT_EQ(text.size(), 18u);
  text = "ab";
  PadLeft(text, 6, '.');
  EXPECT_EQ(text, "... ab");

  text = "Name";
  // A single missing place is filled with a space, while 11 missing places get 11 dots.
  PadRightWith(text, 5, '.');
  EXPECT_EQ(text, "Name ");
  text = "Name";
  PadRightWith(text, 15, '.');
  EXPECT_EQ(text, "Name...........");
  text = "Name";
  PadRightWith(text, 3, '.');
  EXPECT_EQ(text, "Name");

  text = "ab";
  PadRight(text, 4);
  EXPECT_EQ(text, "ab  ");
  EXPECT_EQ(ZeroPadText("7", 3), "007");
  EXPECT_EQ(ZeroPadText("1234", 3), "1234");
}

TEST(TextUtils, NumbersAndCharacters) {
  EXPECT_EQ(IntText(-42), "-42");
  EXPECT_EQ(SpacedIntText(28), " 28 ");
  EXPECT_EQ(FirstCharOrSpace("xyz"), 'x');
  EXPECT_EQ(FirstCharOrSpace(" \t"), ' ');
  EXPECT_EQ(FirstCharOrSpace(""), ' ');
}

}  // namespace
}  // namespace general
