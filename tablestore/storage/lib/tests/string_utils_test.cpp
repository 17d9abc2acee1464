/*
 * Checks the text helpers: splitting and cutting strings, their counterparts on null-terminated
 * buffers, the two pattern matchers, file path handling and character classes. The functions are
 * independent of each other, so each test stands alone and most run a table of inputs and expected
 * results. Positions in text count from 1, with 0 for "not found". The buffer functions write into
 * memory the caller provides, which the tests make large enough for the longest result.
 */
#include "tablestore/storage/lib/string_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/rtl/string_list.h"

namespace tablestore {
namespace {

// The piece before the first separator goes to first, the separator is dropped and text keeps the
// rest. Without a separator the whole text becomes the piece and text ends up empty, so a loop
// that splits until text is empty terminates.
TEST(StringUtilsTest, SplitFirst) {
  std::string text = "key=value=more", first;
  SplitFirst(text, "=", first);
  EXPECT_EQ(first, "key");
  EXPECT_EQ(text, "value=more");
  SplitFirst(text, "::", first);
  EXPECT_EQ(first, "value=more");
  EXPECT_EQ(text, "");
}

// Single spaces separate the pieces, so two in a row enclose an empty piece, and a leading or
// trailing space gives an empty one at that end. An empty text gives no pieces at all. The list's
// earlier content, here "stale", must be gone.
TEST(StringUtilsTest, SplitToStringList) {
  const struct {
    const char* text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a  b", {"a", "", "b"}}, {"", {}}, {"one", {"one"}}, {"x ", {"x", ""}}, {" y", {"", "y"}}};
  for (const auto& c : cases) {
    TStringList list;
    list.Add("stale");
    SplitToStringList(c.text, list);
    std::vector<std::string> pieces;
    for (int32_t i = 0; i < list.Count(); ++i) pieces.push_back(list.Strings(i));
    EXPECT_EQ(pieces, c.pieces) << '"' << c.text << '"';
  }
}

TEST(StringUtilsTest, CuttingAndSearching) {
  EXPECT_EQ(PadTextLeft("7", 3, '0'), "007");
  // Padding sets a minimum width; a longer text is not cut.
  EXPECT_EQ(PadTextLeft("1234", 3, '0'), "1234");
  EXPECT_EQ(LeftChars("abcdef", 2), "ab");
  EXPECT_EQ(LeftChars("ab", 5), "ab");
  EXPECT_EQ(LeftChars("ab", -1), "");
  EXPECT_EQ(RightChars("abcdef", 2), "ef");
  EXPECT_EQ(RightChars("ab", 9), "ab");
  EXPECT_EQ(MidChars("abcdef", 2, 3), "bcd");
  // A count past the end takes what is there. A start past the end gives an empty text, and a
  // start of 0 acts like 1.
  EXPECT_EQ(MidChars("abcdef", 5, 10), "ef");
  EXPECT_EQ(MidChars("abcdef", 7, 1), "");
  EXPECT_EQ(MidChars("abcdef", 0, 2), "ab");
  EXPECT_EQ(PosOf("cd", "abcdcd"), 3);
  EXPECT_EQ(PosOf("x", "abc"), 0);
  // An empty search text counts as not found rather than as found at 1.
  EXPECT_EQ(PosOf("", "abc"), 0);
  EXPECT_EQ(LastPos("cd", "abcdcd"), 5);
  EXPECT_EQ(LastPos("CD", "abcdcd"), 0) << "exact comparison";
  EXPECT_EQ(RemoveLineBreaks("a\r\nb\nc\r"), "abc");
}

// The quote character selects which doubled quotes shrink to one; 'x', which is neither kind,
// shrinks both. Pairs are taken from the left: in three quotes the first two become one and the
// third stays, which leaves two.
TEST(StringUtilsTest, UndoubleQuotes) {
  const struct {
    char quote;
    const char* text;
    const char* expected;
  } cases[] = {
      {'\'', "O''Neil", "O'Neil"},
      {'\'', "say \"\"hi\"\"", "say \"\"hi\"\""},
      {'"', "say \"\"hi\"\"", "say \"hi\""},
      {'"', "O''Neil", "O''Neil"},
      {'x', "O''Neil \"\"", "O'Neil \""},
      {'\'', "''''", "''"},
      {'\'', "'''", "''"},
      {'\'', "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UndoubleQuotes(c.quote, c.text), c.expected) << c.text;
}

TEST(StringUtilsTest, NullTerminatedTrims) {
  const struct {
    const char* text;
    const char* left;
    const char* right;
    const char* both;
  } cases[] = {{"xxabxx", "abxx", "xxab", "ab"},
               {"xxx", "", "", ""},
               {"ab", "ab", "ab", "ab"},
               {"", "", "", ""}};
  for (const auto& c : cases) {
    // Each trim works in place, so each needs its own writable copy. The longest text needs 7
    // bytes with its terminator.
    char left[16], right[16], both[16];
    std::strcpy(left, c.text);
    std::strcpy(right, c.text);
    std::strcpy(both, c.text);
    TrimCharLeft(left, 'x');
    TrimCharRight(right, 'x');
    TrimCharBoth(both, 'x');
    EXPECT_STREQ(left, c.left) << c.text;
    EXPECT_STREQ(right, c.right) << c.text;
    EXPECT_STREQ(both, c.both) << c.text;
  }
}

TEST(StringUtilsTest, NullTerminatedCutsAndRepeats) {
  char out[64];
  PCharLeft("abcdef", 3, out);
  EXPECT_STREQ(out, "abc");
  PCharLeft("ab", 5, out);
  EXPECT_STREQ(out, "ab");
  PCharRight("abcdef", 2, out);
  EXPECT_STREQ(out, "ef");
  PCharRight("ab", 5, out);
  EXPECT_STREQ(out, "ab");
  // A count of 0 still writes the terminator; otherwise the previous result would remain in the
  // buffer.
  PCharRight("ab", 0, out);
  EXPECT_STREQ(out, "");
  PCharRepeat("ab", 3, out);
  EXPECT_STREQ(out, "ababab");
  PCharRepeat("ab", 0, out);
  EXPECT_STREQ(out, "");
}

TEST(StringUtilsTest, NullTerminatedSearchAndReplace) {
  EXPECT_EQ(PCharPos("cd", "abcd"), 3);
  EXPECT_EQ(PCharPos("", "abcd"), 0);
  EXPECT_EQ(PCharPos("x", "abcd"), 0);
  // Matches do not overlap: "aaaa" holds "aa" at 1 and 3, not also at 2. In "aaaaa" the last
  // character is left over.
  EXPECT_EQ(PCharOccurs("aa", "aaaa"), 2);
  EXPECT_EQ(PCharOccurs("aa", "aaaaa"), 2);
  EXPECT_EQ(PCharOccurs("", "aaaa"), 0);

  // The scan goes on behind each replaced piece and does not look at the inserted text, so
  // replacing "na" by "na" ends. An empty search text leaves the input unchanged.
  const struct {
    const char* search;
    const char* replacement;
    const char* text;
    const char* expected;
  } cases[] = {
      {"aa", "b", "aaaaa", "bba"},      {"a", "xyz", "banana", "bxyznxyznxyz"},
      {"na", "na", "banana", "banana"}, {"", "x", "abc", "abc"},
      {"abc", "", "abcabcd", "d"},      {"q", "z", "abc", "abc"},
  };
  for (const auto& c : cases) {
    char out[64];
    PCharReplace(c.search, c.replacement, c.text, out);
    EXPECT_STREQ(out, c.expected) << c.search << " -> " << c.replacement << " in " << c.text;
    // The predicted length has to agree with the text written, so a buffer can be sized from it
    // plus one byte for the terminator. For "banana" with "a" replaced by "xyz", three matches add
    // 2 each: 6 + 6 = 12.
    EXPECT_EQ(ReplacedLength(c.search, c.replacement, c.text),
              static_cast<int32_t>(std::strlen(c.expected)))
        << c.text;
  }
}

TEST(MatchLikePatternTest, Table) {
  // "%" stands for any run of characters, empty included, and "_" for exactly one. An escape of 0
  // means there is none; otherwise it makes a following "%" or "_" literal, and at the end of the
  // pattern it stands for itself. Even "%" can be the escape, so "%%" then means one literal
  // percent sign. In "abcbd" against "a%b%d" the second "%" has to cover "cb" after the first "b".
  const struct {
    const char* text;
    const char* pattern;
    char escape;
    bool matches;
  } cases[] = {
      {"abc", "a%c", 0, true},
      {"abc", "a_c", 0, true},
      {"abc", "%", 0, true},
      {"ac", "a_c", 0, false},
      {"abc", "ab", 0, false},
      {"ab", "abc", 0, false},
      {"10%", "10!%", '!', true},
      {"100", "10!%", '!', false},
      {"a_c", "a!_c", '!', true},
      {"abc", "a!_c", '!', false},
      {"a!", "a!", '!', true},
      {"", "%", 0, true},
      // A rest made only of "%" matches whatever is left, nothing included.
      {"", "%%", 0, true},
      {"a", "a%%", 0, true},
      {"abc", "a%%%", 0, true},
      {"a", "a_", 0, false},
      {"abcbd", "a%b%d", 0, true},
      {"abcbe", "a%b%d", 0, false},
      {"aXbXc", "%X%c", 0, true},
      {"mississippi", "%iss%pi", 0, true},
      {"abc", "ABC", 0, false},
      {"", "", 0, true},
      {"a", "", 0, false},
      {"", "_", 0, false},
      {"100%", "%!%", '!', true},
      {"%", "%%", '%', true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchLikePattern(0, c.text, c.pattern, c.escape), c.matches)
        << "'" << c.text << "' LIKE '" << c.pattern << "'";
}

TEST(MatchLikePatternTest, ComparesCharactersUnderTheLocale) {
  // \xE9 is a single byte in this text, so one "_" covers it.
  EXPECT_TRUE(MatchLikePattern(0x409, "caf\xE9", "caf_", 0));
  EXPECT_TRUE(MatchLikePattern(0x409, "caf\xE9", "%\xE9", 0));
  EXPECT_FALSE(MatchLikePattern(0x409, "CAFE", "cafe", 0)) << "case respected";
  EXPECT_FALSE(MatchLikePattern(0x409, nullptr, "a", 0));
}

TEST(MatchesWildcardTest, Table) {
  // Only "*" is special here: "?" and "_" match just themselves, unlike "_" in MatchLikePattern.
  // Letter case is ignored, as "CUSTOMER" against "cust*" shows. The pattern has to cover the
  // whole text, so an empty pattern matches only an empty text.
  const struct {
    const char* text;
    const char* pattern;
    bool matches;
  } cases[] = {
      {"customer.dat", "*.dat", true},
      {"customer.dat", "c*", true},
      {"CUSTOMER", "cust*", true},
      {"a_c", "a_c", true},
      {"abc", "a_c", false},
      {"abc", "a?c", false},
      {"a?c", "a?c", true},
      {"", "*", true},
      {"", "x*", false},
      {"", "", true},
      {"x", "", false},
      {"192.168.1.7", "192.168.*", true},
      {"192.169.1.7", "192.168.*", false},
      {"abcbd", "a*b*d", true},
      {"abcbe", "a*b*d", false},
      {"a", "a**", true},
      {"", "**", true},
      {"longname", "*n*m*", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchesWildcard(c.text, c.pattern), c.matches)
        << "'" << c.text << "' against '" << c.pattern << "'";
}

TEST(PathTest, DelimitersAndTrims) {
  // The functions share one signature, so a single table can hold them all. The Remove functions
  // take off one delimiter, while the Strip functions take off a whole run of slashes, backslashes
  // and blanks at their end. AddTrailing trims blanks first, accepts a closing "/" as it is, and
  // turns a blank path into an empty one instead of a lone backslash.
  const struct {
    std::string (*function)(const std::string&);
    const char* name;
    const char* input;
    const char* expected;
  } cases[] = {
      {NormalizePathDelimiters, "Normalize", "/tmp/db/x.dat", "\\tmp\\db\\x.dat"},
      {AddTrailingBackslash, "AddTrailing", " C:\\data ", "C:\\data\\"},
      {AddTrailingBackslash, "AddTrailing", "C:\\data\\", "C:\\data\\"},
      {AddTrailingBackslash, "AddTrailing", "/tmp/db/", "/tmp/db/"},
      {AddTrailingBackslash, "AddTrailing", "  ", ""},
      {RemoveTrailingBackslash, "RemoveTrailing", "C:\\data\\\\", "C:\\data\\"},
      {RemoveTrailingBackslash, "RemoveTrailing", "/tmp/db/", "/tmp/db"},
      {RemoveLeadingBackslash, "RemoveLeading", "\\\\x", "\\x"},
      {StripLeadingBackslashes, "StripLeading", " \\\\/x\\", "x\\"},
      {StripTrailingBackslashes, "StripTrailing", "\\x\\/\\ ", "\\x"},
      {TrimBackslashes, "Trim", " \\memory\\ ", "memory"},
      {TrimBackslashes, "Trim", "\\\\", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.function(c.input), c.expected) << c.name << "('" << c.input << "')";
}

TEST(PathTest, Extensions) {
  // A dot inside a directory name does not start an extension, whichever slash separates the
  // parts.
  EXPECT_EQ(RemoveFileExt("C:\\data.dir\\customer", ""), "C:\\data.dir\\customer");
  EXPECT_EQ(RemoveFileExt("/tmp/data.dir/customer", ""), "/tmp/data.dir/customer");
  EXPECT_EQ(RemoveFileExt("customer.DAT", ".dat"), "customer");
  // A given extension is removed only if the name ends in it, ignoring case. An empty one removes
  // whatever follows the last dot, so "a.b.c" becomes "a.b".
  EXPECT_EQ(RemoveFileExt("customer.DAT", ".idx"), "customer.DAT");
  EXPECT_EQ(RemoveFileExt("a.b.c", ""), "a.b");
  // The second argument is the extension that may be replaced. ".table" is not it, so it counts as
  // part of the name and ".dat" is appended; in "orders.dat" it matches and gives way to ".idx".
  EXPECT_EQ(ForceFileExt("my.table", ".dat", ".dat"), "my.table.dat");
  EXPECT_EQ(ForceFileExt(" orders.dat ", ".dat", ".idx"), "orders.idx");
  EXPECT_EQ(ForceFileExt("orders.DAT", ".dat", ".dbk"), "orders.dbk");
  EXPECT_EQ(ForceFileExt("orders", ".dat", ".idx"), "orders.idx");
  EXPECT_EQ(ExtractFileBaseName("C:\\db\\Orders.dat", ".DAT"), "Orders");
  EXPECT_EQ(ExtractFileBaseName("/tmp/db/orders.dat", ".dat"), "orders");
  // A drive colon ends the path part even without a slash after it. The ".idx" stays because only
  // ".dat" was to be removed.
  EXPECT_EQ(ExtractFileBaseName("C:orders.idx", ".dat"), "orders.idx");
  EXPECT_EQ(ExtractFileBaseName("orders.idx", ""), "orders");
}

TEST(PathTest, NamesAndMemoryDatabase) {
  EXPECT_FALSE(HasPathInfo("customer"));
  EXPECT_TRUE(HasPathInfo("C:customer"));
  EXPECT_TRUE(HasPathInfo("data\\customer"));
  EXPECT_TRUE(HasPathInfo("data/customer"));
  EXPECT_TRUE(IsMemoryDatabase("\\memory\\"));
  EXPECT_TRUE(IsMemoryDatabase("MEMORY"));
  // The name must match as a whole once the delimiters are off, so a longer name that starts the
  // same way is an ordinary database.
  EXPECT_FALSE(IsMemoryDatabase("Memory2"));
  EXPECT_FALSE(IsMemoryDatabase(""));
}

TEST(CharClassTest, Table) {
  for (int code = 0; code < 256; ++code) {
    // Where char is signed, codes from 128 up become negative here, so a class function that
    // compared the plain char with 128 would fail. Codes 128 to 254 may start an identifier; 255
    // may not.
    const char c = static_cast<char>(code);
    const bool letter = (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z');
    const bool start = letter || code == '_' || (code >= 128 && code <= 254);
    const bool digit = code >= '0' && code <= '9';
    EXPECT_EQ(IsIdentStartChar(c), start) << code;
    EXPECT_EQ(IsDigitChar(c), digit) << code;
    EXPECT_EQ(IsIdentChar(c), start || digit) << code;
  }
  EXPECT_FALSE(IsIdentStartChar('\xFF'));
  for (char c : std::string("!$@")) EXPECT_TRUE(IsIdentExtraChar(c));
  EXPECT_FALSE(IsIdentExtraChar('#'));
  for (char c : std::string("*+,-./:;<=>\\`")) EXPECT_TRUE(IsSymbolChar(c)) << c;
  for (char c : std::string("()?[]_a0 \"'")) EXPECT_FALSE(IsSymbolChar(c)) << c;
}

}  // namespace
}  // namespace tablestore
