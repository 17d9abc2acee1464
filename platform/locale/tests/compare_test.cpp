// Locale order is checked relative only: which text comes first, never ICU's numbers.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "platform/locale/locale.h"
#include "platform/locale/testing/fixed_default_locale.h"

namespace {

constexpr uint32_t kStoreFlags = SORT_STRINGSORT | NORM_IGNORENONSPACE;  // the table store's
constexpr LCID kGerman = 0x0407;
constexpr LCID kSpanishTraditional = 0x040A;
constexpr LCID kSpanishModern = 0x0C0A;

struct OrderCase {
  const char* what;
  LCID locale;
  uint32_t flags;
  std::string a;  // Windows-1252
  std::string b;
  int expected;  // CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN
  size_t maxLength = WHOLE_TEXT;
};

// Windows-1252 bytes of the letters the cases use.
const std::string ae_ = "\xE4";     // ä
const std::string eacute = "\xE9";  // é
const std::string Eacute = "\xC9";  // É

class CompareTest : public FixedDefaultLocale, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(CompareTest, OrdersAsExpected) {
  const OrderCase& c = GetParam();
  EXPECT_EQ(CompareStringA(c.locale, c.flags, c.a, c.b, c.maxLength), c.expected) << c.what;
  // The reverse comparison gives the reverse result.
  EXPECT_EQ(CompareStringA(c.locale, c.flags, c.b, c.a, c.maxLength), 4 - c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Orders, CompareTest,
    ::testing::Values(
        // No locale: bytes.
        OrderCase{"prefix first at 0", 0, 0, "ab", "abc", CSTR_LESS_THAN},
        OrderCase{"length limit at 0", 0, 0, "ab", "abc", CSTR_EQUAL, 2},
        OrderCase{"capitals first at 0", 0, 0, "ABC", "abc", CSTR_LESS_THAN},
        OrderCase{"byte order at 0", 0, 0, "Z", "a", CSTR_LESS_THAN},
        OrderCase{"ignore case at 0", 0, NORM_IGNORECASE, "abc", "ABC", CSTR_EQUAL},
        OrderCase{"ignore case at 0, accented", 0, NORM_IGNORECASE, eacute, Eacute, CSTR_EQUAL},
        OrderCase{"accents count at 0", 0, kStoreFlags, "resume", "r" + eacute + "sum" + eacute,
                  CSTR_LESS_THAN},
        OrderCase{"high bytes after ASCII at 0", 0, 0, "z", ae_, CSTR_LESS_THAN},
        // Case.
        OrderCase{"ignore case", 0x0409, NORM_IGNORECASE, "a", "A", CSTR_EQUAL},
        OrderCase{"ignore case, store flags", 0x0409, kStoreFlags | NORM_IGNORECASE, "Abc", "aBC",
                  CSTR_EQUAL},
        OrderCase{"case counts", 0x0409, 0, "a", "A", CSTR_LESS_THAN},
        OrderCase{"case weaker than letters", 0x0409, 0, "A", "b", CSTR_LESS_THAN},
        OrderCase{"case counts ignoring accents", 0x0409, kStoreFlags, "Resume",
                  "r" + eacute + "sum" + eacute, CSTR_GREATER_THAN},
        // Accents.
        OrderCase{"accents ignored", 0x0409, kStoreFlags, "resume", "r" + eacute + "sum" + eacute,
                  CSTR_EQUAL},
        OrderCase{"accents count", 0x0409, 0, "resume", "r" + eacute + "sum" + eacute,
                  CSTR_LESS_THAN},
        OrderCase{"accent weaker than letters", 0x0409, 0, "r" + eacute + "sa", "resb",
                  CSTR_LESS_THAN},
        // German.
        OrderCase{"German a before ä", kGerman, 0, "a", ae_, CSTR_LESS_THAN},
        OrderCase{"German ä before b", kGerman, 0, ae_, "b", CSTR_LESS_THAN},
        OrderCase{"German ä before b, string sort", kGerman, SORT_STRINGSORT, ae_, "b",
                  CSTR_LESS_THAN},
        OrderCase{"German äz after af", kGerman, kStoreFlags, ae_ + "z", "af", CSTR_GREATER_THAN},
        OrderCase{"German ä is not ae", kGerman, kStoreFlags, ae_, "ae", CSTR_LESS_THAN},
        // German phone book.
        OrderCase{"phone book ä equals ae", LOCALE_GERMAN_PHONE_BOOK, kStoreFlags, ae_, "ae",
                  CSTR_EQUAL},
        OrderCase{"phone book äz before af", LOCALE_GERMAN_PHONE_BOOK, kStoreFlags, ae_ + "z", "af",
                  CSTR_LESS_THAN},
        // Spanish: "ch" is a letter of its own after "c" only in the traditional order.
        OrderCase{"traditional ch after cz", kSpanishTraditional, 0, "ch", "cz", CSTR_GREATER_THAN},
        OrderCase{"modern ch before cz", kSpanishModern, 0, "ch", "cz", CSTR_LESS_THAN},
        // Word sort passes over hyphen and apostrophe; string sort takes them as symbols.
        OrderCase{"word sort co-op after coop", 0x0409, 0, "co-op", "coop", CSTR_GREATER_THAN},
        OrderCase{"word sort co-op before coopa", 0x0409, 0, "co-op", "coopa", CSTR_LESS_THAN},
        OrderCase{"word sort co-op after coa", 0x0409, 0, "co-op", "coa", CSTR_GREATER_THAN},
        OrderCase{"word sort apostrophe", 0x0409, 0, "dont", "don't", CSTR_LESS_THAN},
        OrderCase{"word sort equal marks", 0x0409, 0, "co-op", "co-op", CSTR_EQUAL},
        OrderCase{"string sort co-op before coa", 0x0409, SORT_STRINGSORT, "co-op", "coa",
                  CSTR_LESS_THAN},
        // Symbols, digits, letters.
        OrderCase{"symbols before digits", 0x0409, SORT_STRINGSORT, "#", "1", CSTR_LESS_THAN},
        OrderCase{"digits before letters", 0x0409, SORT_STRINGSORT, "9", "a", CSTR_LESS_THAN},
        OrderCase{"length limit under a locale", 0x0409, 0, "abcX", "abcY", CSTR_EQUAL, 3},
        OrderCase{"empty first", 0x0409, 0, "", "a", CSTR_LESS_THAN},
        OrderCase{"euro sign is a symbol", 0x0409, SORT_STRINGSORT, "\x80", "a", CSTR_LESS_THAN}),
    [](const ::testing::TestParamInfo<OrderCase>& Info) {
      std::string name = Info.param.what;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

class CompareFailureTest : public FixedDefaultLocale {};

TEST_F(CompareFailureTest, UnknownLocaleOrFlagFails) {
  EXPECT_EQ(CompareStringA(0x0411, 0, "a", "b"), 0);       // not in the table
  EXPECT_EQ(CompareStringA(0x20407, 0, "a", "b"), 0);      // no such sort order
  EXPECT_EQ(CompareStringA(0x0409, 0x0004, "a", "b"), 0);  // a flag the layer does not have
  EXPECT_EQ(CompareStringA(0, 0x10000, "a", "b"), 0);
  EXPECT_EQ(CompareStringW(0x0411, 0, u"a", u"b"), 0);
  EXPECT_EQ(CompareStringW(0x0409, 0x0008, u"a", u"b"), 0);
}

TEST_F(CompareFailureTest, UserDefaultFollowsTheSetting) {
  ASSERT_TRUE(SetUserDefaultLCID(LOCALE_GERMAN_PHONE_BOOK));
  EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, kStoreFlags, "\xE4", "ae"), CSTR_EQUAL);
  ASSERT_TRUE(SetUserDefaultLCID(kGerman));
  EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, kStoreFlags, "\xE4", "ae"), CSTR_LESS_THAN);
}

TEST_F(CompareFailureTest, NulCharactersAreIgnorableUnderALocale) {
  // Key fields are zero-padded; the padding must not change their order.
  EXPECT_EQ(CompareStringA(0x0409, 0, std::string("abc\0\0", 5), "abc"), CSTR_EQUAL);
  EXPECT_EQ(CompareStringA(0x0409, 0, std::string("ab\0\0", 4), "abc"), CSTR_LESS_THAN);
}

// The same orders for UTF-16 text.
TEST_F(CompareFailureTest, WideTextOrders) {
  EXPECT_EQ(CompareStringW(0, 0, u"ab", u"abc"), CSTR_LESS_THAN);
  EXPECT_EQ(CompareStringW(0, 0, u"ab", u"abc", 2), CSTR_EQUAL);
  EXPECT_EQ(CompareStringW(0, 0, u"ABC", u"abc"), CSTR_LESS_THAN);
  EXPECT_EQ(CompareStringW(0, NORM_IGNORECASE, u"\u00e9t\u00e9", u"\u00c9T\u00c9"), CSTR_EQUAL);
  EXPECT_EQ(CompareStringW(0, NORM_IGNORECASE, u"\u0142", u"\u0141"), CSTR_EQUAL);  // ł Ł
  EXPECT_EQ(CompareStringW(0x0409, NORM_IGNORECASE, u"a", u"A"), CSTR_EQUAL);
  EXPECT_EQ(CompareStringW(kGerman, 0, u"a", u"\u00e4"), CSTR_LESS_THAN);
  EXPECT_EQ(CompareStringW(kGerman, 0, u"\u00e4", u"b"), CSTR_LESS_THAN);
  EXPECT_EQ(CompareStringW(LOCALE_GERMAN_PHONE_BOOK, kStoreFlags, u"\u00e4", u"ae"), CSTR_EQUAL);
  EXPECT_EQ(CompareStringW(0x0409, 0, u"co-op", u"coop"), CSTR_GREATER_THAN);
  // Composed and decomposed accents are the same text.
  EXPECT_EQ(CompareStringW(0x0409, 0, u"\u00e9", u"e\u0301"), CSTR_EQUAL);
  // Polish orders ł after l, which the code page cannot even hold.
  EXPECT_EQ(CompareStringW(0x0415, 0, u"\u0142a", u"lz"), CSTR_GREATER_THAN);
  EXPECT_EQ(CompareStringW(0x0415, 0, u"\u0142a", u"m"), CSTR_LESS_THAN);
}

// Server threads compare at the same time; collators are made on first use by whichever thread
// comes first.
TEST_F(CompareFailureTest, ConcurrentComparisonsAgree) {
  const LCID locales[] = {0x0406, 0x041D, 0x040B, 0x0405};
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &locales, &failures] {
      for (int i = 0; i < 200; ++i) {
        LCID locale = locales[(t + i) % 4];
        uint32_t flags = (i % 2 != 0 ? NORM_IGNORECASE : 0) | (i % 3 != 0 ? kStoreFlags : 0);
        if (CompareStringA(locale, flags, "abc", "abd") != CSTR_LESS_THAN) ++failures[t];
        if (CompareStringA(locale, flags | NORM_IGNORECASE, "ABC", "abc") != CSTR_EQUAL) {
          ++failures[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// The characters that open a contraction of a collation, for the locales with and without
// them: a text ending with one of them may sort otherwise once more text follows.
TEST(ContractionLeadsTest, NameTheCharactersBeforeTheLastOfEachContraction) {
  const struct {
    LCID Locale;
    const char* Has;     // each of these leads
    const char* HasNot;  // none of these does
  } cases[] = {
      {0x0000, "", "acdlAC"},
      {0x0409, "", "acdlAC"},
      {0x0407, "", "acdlAC"},
      {0x10407, "", "acdlAC"},
      {0x041D, "", "acdlAC"},
      {0x0406, "aA", "cdlz"},             // aa sorts as \xE5
      {0x0405, "cC", "ahlz"},             // ch
      {0x040A, "cClL", "ahz"},            // ch and ll of the traditional sort
      {0x040E, "cdgnstzCDGNSTZ", "aeo"},  // cs, dzs, gy, ny, sz, ty, zs and their doubled forms
      {0x9999, "", "acd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Locale);
    const std::string leads = CollationContractionLeads(c.Locale);
    for (const char* p = c.Has; *p != 0; ++p) EXPECT_NE(leads.find(*p), std::string::npos) << *p;
    for (const char* p = c.HasNot; *p != 0; ++p) {
      EXPECT_EQ(leads.find(*p), std::string::npos) << *p;
    }
  }
}

}  // namespace
