/*
 * Checks the plain text helpers beside their Ansi counterparts on single-byte text with accented
 * letters above 0x7F. The plain forms map and compare by byte value and treat a to z alone as
 * letters with case, while the Ansi forms also know the accented ones and order by locale. Larger
 * input sets sit in local tables whose loops print the failing input. LocaleComparison changes the
 * user default locale partway, so its last expectation depends on the order of its lines.
 */
#include "platform/rtl/ansi_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/locale/locale.h"
#include "platform/locale/testing/fixed_default_locale.h"

namespace {

class AnsiTextTest : public FixedDefaultLocale {};

TEST_F(AnsiTextTest, CaseMapping) {
  EXPECT_EQ(UpperCase("abc xyz \xE4\xFF"), "ABC XYZ \xE4\xFF");
  EXPECT_EQ(LowerCase("ABC XYZ \xC4"), "abc xyz \xC4");
  // 0xFF becomes 0x9F, not the fixed distance of 0x20 that turns 0xE4 into 0xC4, so subtracting a
  // constant would fail here. 0xDF has no capital in this code page and stays.
  EXPECT_EQ(AnsiUpperCase("abc \xE4\xFF\xDF"), "ABC \xC4\x9F\xDF");
  EXPECT_EQ(AnsiLowerCase("ABC \xC4\x9F\x8A"), "abc \xE4\xFF\x9A");
}

TEST_F(AnsiTextTest, Trims) {
  struct Case {
    std::string in, both, left, right;
  };
  // Bytes up to and including the space are cut, control bytes such as 0x01 and 0x1F too, but the
  // no-break space 0xA0 stays.
  for (const Case& c : {Case{"  a b \t\r\n", "a b", "a b \t\r\n", "  a b"},
                        Case{"\x01x\x1F", "x", "x\x1F", "\x01x"},
                        Case{"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},
                        Case{"   ", "", "", ""}, Case{"", "", "", ""}}) {
    EXPECT_EQ(Trim(c.in), c.both);
    EXPECT_EQ(TrimLeft(c.in), c.left);
    EXPECT_EQ(TrimRight(c.in), c.right);
  }
}

TEST_F(AnsiTextTest, LocaleComparison) {
  EXPECT_EQ(AnsiCompareText("a", "A"), 0);
  EXPECT_EQ(AnsiCompareText("\xE4pfel", "\xC4PFEL"), 0);
  EXPECT_LT(AnsiCompareStr("a", "A"), 0);  // same letter: small before capital
  EXPECT_EQ(AnsiCompareStr("abc", "abc"), 0);
  // Letters before case: byte order would put "Banana" first.
  EXPECT_LT(AnsiCompareStr("apple", "Banana"), 0);
  EXPECT_GT(CompareStr("apple", "Banana"), 0);
  EXPECT_GT(AnsiCompareText("b", "\xE4"), 0);
  // ASSERT, because the next line means nothing if the switch fails. With ä as a plain a the pair
  // would order the other way, since z follows f.
  ASSERT_TRUE(SetUserDefaultLCID(LOCALE_GERMAN_PHONE_BOOK));
  EXPECT_LT(AnsiCompareText("\xE4z", "af"), 0);  // ä sorts as ae
}

TEST_F(AnsiTextTest, ByteComparison) {
  struct Case {
    std::string a, b;
    int str, text;
  };
  // The result is the difference of the first unequal bytes, or of the lengths when one text
  // begins the other. CompareText folds to capitals first: "a" against "[" gives 97 - 91 = 6 as
  // bytes but 65 - 91 = -26 folded. Bytes count as unsigned, so 0xE4 ranks above "a".
  for (const Case& c : {Case{"a", "c", -2, -2}, Case{"abc", "ab", 1, 1}, Case{"ab", "abcd", -2, -2},
                        Case{"", "", 0, 0}, Case{"abc", "ABC", 32, 0}, Case{"a", "[", 6, -26},
                        Case{"\xE4", "a", 0xE4 - 'a', 0xE4 - 'A'}, Case{"\xE4", "\xC4", 32, 32}}) {
    EXPECT_EQ(CompareStr(c.a, c.b), c.str) << c.a << " " << c.b;
    EXPECT_EQ(CompareText(c.a, c.b), c.text) << c.a << " " << c.b;
    EXPECT_EQ(SameText(c.a, c.b), c.text == 0) << c.a << " " << c.b;
  }
}

TEST_F(AnsiTextTest, PosAndCopy) {
  EXPECT_EQ(Pos("b", "abc"), 2);
  EXPECT_EQ(Pos("c", "abcabc"), 3);
  // Positions start at 1, which leaves 0 for "not found", and an empty pattern counts as not
  // found.
  EXPECT_EQ(Pos("", "abc"), 0);
  EXPECT_EQ(Pos("x", "abc"), 0);
  EXPECT_EQ(Pos("abc", "ab"), 0);
  struct Case {
    std::string s;
    int64_t index, count;
    std::string result;
  };
  // An index below 1 acts as 1 without shortening the count: -5 with count 2 still gives "he".
  // With index 3 and count INT64_MAX, adding the two would overflow.
  for (const Case& c :
       {Case{"hello", 1, 2, "he"}, Case{"hello", 0, 2, "he"}, Case{"hello", -5, 2, "he"},
        Case{"hello", 5, 10, "o"}, Case{"hello", 6, 1, ""}, Case{"hello", 2, -1, ""},
        Case{"hello", 2, 0, ""}, Case{"", 1, 1, ""}, Case{"hello", 3, INT64_MAX, "llo"},
        Case{"hello", INT64_MAX, 1, ""}}) {
    EXPECT_EQ(Copy(c.s, c.index, c.count), c.result) << c.index << " " << c.count;
  }
}

TEST_F(AnsiTextTest, StringReplace) {
  struct Case {
    std::string s, oldPattern, newPattern;
    TReplaceFlags flags;
    std::string result;
  };
  // The search goes on behind the inserted text, so "aa" with "a" to "aa" ends at "aaaa" instead
  // of growing forever.
  for (const Case& c :
       {Case{"a-b-c", "-", "+", 0, "a+b-c"}, Case{"a-b-c", "-", "+", rfReplaceAll, "a+b+c"},
        Case{"Abc abc", "abc", "x", rfReplaceAll, "Abc x"},
        Case{"Abc abc", "abc", "x", rfReplaceAll | rfIgnoreCase, "x x"},
        Case{"\xC4rger \xE4rger", "\xE4RGER", "!", rfReplaceAll | rfIgnoreCase, "! !"},
        Case{"aa", "a", "aa", rfReplaceAll, "aaaa"}, Case{"abc", "", "x", rfReplaceAll, "abc"},
        Case{"ab", "abc", "x", rfReplaceAll, "ab"}, Case{"abab", "ab", "", rfReplaceAll, ""},
        Case{"", "a", "b", rfReplaceAll, ""}}) {
    EXPECT_EQ(StringReplace(c.s, c.oldPattern, c.newPattern, c.flags), c.result) << c.s;
  }
}

TEST_F(AnsiTextTest, Quoting) {
  EXPECT_EQ(QuotedStr("O'Neil"), "'O''Neil'");
  EXPECT_EQ(QuotedStr(""), "''");
  EXPECT_EQ(AnsiQuotedStr("a\"b", '"'), "\"a\"\"b\"");
  struct Case {
    std::string in, out;
  };
  // Quotes come off only if they enclose the whole text and each inner one is doubled; other text
  // comes back unchanged. In "'ab''" the last two quotes form a pair, so nothing closes the text.
  for (const Case& c : {Case{"'O''Neil'", "O'Neil"}, Case{"''", ""}, Case{"''''", "'"},
                        Case{"abc", "abc"}, Case{"'abc", "'abc"}, Case{"'a'b'", "'a'b'"},
                        Case{"'", "'"}, Case{"'ab''", "'ab''"}, Case{"", ""}}) {
    EXPECT_EQ(AnsiDequotedStr(c.in, '\''), c.out) << c.in;
  }
  for (const std::string s : {"", "plain", "it's", "''", "'x'", "a''b'"}) {
    EXPECT_EQ(AnsiDequotedStr(QuotedStr(s), '\''), s);
  }
}

}  // namespace
