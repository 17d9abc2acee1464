/*
 * Checks wildcard matching of whole names, the refusal of malformed masks and the reuse of a
 * compiled mask. MatchesMask takes name and mask in one call. TMask reads the mask in its
 * constructor, which is where a malformed one raises, and can then be matched against many names.
 */
#include "platform/rtl/mask.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/locale/testing/fixed_default_locale.h"

namespace {

class MaskTest : public FixedDefaultLocale {};

TEST_F(MaskTest, Matches) {
  struct Case {
    std::string name, mask;
    bool match;
  };
  // A mask must cover the whole name, so an empty mask matches only an empty name. A star may
  // stand for nothing, but a question mark needs one character. A hyphen at either end of a set is
  // literal: "[a-]" takes "-" and refuses "b". The last case has nine stars, and a matcher that
  // tried every way of splitting the name among them would take very long to fail.
  for (const Case& c : {
           Case{"customer.dat", "*.dat", true},
           Case{"customer.dat", "c*", true},
           Case{"CUSTOMER", "cust*", true},
           Case{"customer.idx", "*.dat", false},
           Case{"", "*", true},
           Case{"", "**", true},
           Case{"", "?", false},
           Case{"", "", true},
           Case{"a", "", false},
           Case{"abc", "a?c", true},
           Case{"ac", "a?c", false},
           Case{"abc", "a*c", true},
           Case{"abcbc", "*bc", true},
           Case{"abcbd", "*bc", false},
           Case{"a.b.c", "*.*.*", true},
           Case{"abc", "*.*", false},
           Case{"b", "[abc]", true},
           Case{"B", "[abc]", true},
           Case{"d", "[abc]", false},
           Case{"m", "[a-z]", true},
           Case{"M", "[a-z]", true},
           Case{"5", "[a-z]", false},
           Case{"d", "[!abc]", true},
           Case{"A", "[!abc]", false},
           Case{"-", "[a-]", true},
           Case{"-", "[-a]", true},
           Case{"b", "[a-]", false},
           Case{"file7.txt", "file[0-9].txt", true},
           Case{"filex.txt", "file[!0-9].txt", true},
           Case{"\xC4rger", "\xE4*", true},  // ä matches Ä ignoring case
           Case{"\xC4", "[\xE0-\xEF]", true},
           Case{"a]", "a]", true},
           Case{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*c", false},
       }) {
    EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
  }
}

TEST_F(MaskTest, MalformedMasksRaise) {
  for (const std::string mask : {"[abc", "a[", "[]", "[!]", "[z-a]", "x[!a-"}) {
    // The braces matter: TMask(mask) as a statement would declare a new variable called mask.
    EXPECT_THROW(TMask{mask}, EMaskException) << mask;
  }
  try {
    TMask mask("ab[cd");
    FAIL() << "no exception";
  } catch (const EMaskException& e) {
    EXPECT_NE(e.Message().find("ab[cd"), std::string::npos) << e.Message();
    // Position 3 is the opening bracket counted from one, not the end of the text where the
    // closing bracket is missed.
    EXPECT_NE(e.Message().find("position 3"), std::string::npos) << e.Message();
  }
}

TEST_F(MaskTest, ACompiledMaskIsReusable) {
  const TMask mask("*.tx?");
  EXPECT_TRUE(mask.Matches("notes.txt"));
  EXPECT_TRUE(mask.Matches("NOTES.TXS"));
  EXPECT_FALSE(mask.Matches("notes.tx"));
}

}  // namespace
