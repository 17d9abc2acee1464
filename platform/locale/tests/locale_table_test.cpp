/*
 * Pins down the contents of the locale table and the functions that read it. Single locales are
 * looked up with FindLocaleInfo and compared with known formats and names, then the user default,
 * validity and enumeration functions are checked against the same ids, and a last pass walks
 * LocaleTable's own entries for rules that hold across them. Tests of the table run on a fixture
 * because the user's default locale is shared state that one of them changes. The mapping of POSIX
 * names needs no default locale and is tested without the fixture.
 */
#include "platform/locale/locale_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "platform/locale/locale.h"
#include "platform/locale/testing/fixed_default_locale.h"

namespace {

// SetUserDefaultRefusesWhatIsNotALocale relies on the default being LOCALE_ENGLISH_US when a test
// starts.
class LocaleTableTest : public FixedDefaultLocale {};

TEST_F(LocaleTableTest, AnsiStandardHasTheFixedFormats) {
  const LocaleInfo* info = FindLocaleInfo(LOCALE_ANSI_STANDARD);
  // ASSERT rather than EXPECT: a failed lookup has to end the test here, before the null pointer
  // is dereferenced below.
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Name, "ANSI Standard");
  EXPECT_EQ(info->Abbreviation, "ANSI");
  EXPECT_EQ(info->CurrencyString, "");
  EXPECT_EQ(info->DecimalSeparator, '.');
  EXPECT_EQ(info->ThousandSeparator, ',');
  EXPECT_EQ(info->DateSeparator, '-');
  EXPECT_EQ(info->ShortDateFormat, "yyyy-MM-dd");
  EXPECT_EQ(info->LongDateFormat, "dddd, MMMM dd, yyyy");
  EXPECT_TRUE(info->HourLeadingZero);
  EXPECT_TRUE(info->TwentyFourHourClock);
  EXPECT_EQ(info->TimeAMString, "AM");
  // Month and day arrays are 0-based: month 0 is January and 11 December, day 0 is Sunday and 6
  // Saturday.
  EXPECT_EQ(info->ShortMonthNames[0], "Jan");
  EXPECT_EQ(info->LongMonthNames[11], "December");
  EXPECT_EQ(info->ShortDayNames[0], "Sun");
  EXPECT_EQ(info->LongDayNames[6], "Saturday");
}

TEST_F(LocaleTableTest, EnglishUnitedStates) {
  const LocaleInfo* info = FindLocaleInfo(0x0409);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Name, "English (United States)");
  EXPECT_EQ(info->Abbreviation, "ENU");
  EXPECT_EQ(info->AnsiCodePage, 1252u);
  EXPECT_EQ(info->CurrencyString, "$");
  EXPECT_EQ(info->ListSeparator, ',');
  EXPECT_EQ(info->ShortDateFormat, "M/d/yyyy");
  EXPECT_FALSE(info->HourLeadingZero);
  EXPECT_FALSE(info->TwentyFourHourClock);
  EXPECT_EQ(info->TimePMString, "PM");
  EXPECT_EQ(info->LongMonthNames[0], "January");
  EXPECT_EQ(info->LongDayNames[1], "Monday");
}

TEST_F(LocaleTableTest, GermanNamesAreWindows1252AndSundayFirst) {
  const LocaleInfo* info = FindLocaleInfo(0x0407);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Abbreviation, "DEU");
  EXPECT_EQ(info->DecimalSeparator, ',');
  EXPECT_EQ(info->ThousandSeparator, '.');
  EXPECT_EQ(info->CurrencyString, "\x80");  // the euro sign of Windows-1252
  EXPECT_EQ(info->CurrencyFormat, 3);
  EXPECT_EQ(info->NegCurrFormat, 8);
  EXPECT_TRUE(info->HourLeadingZero);
  EXPECT_TRUE(info->TwentyFourHourClock);
  // Names are single bytes of Windows-1252, with 0xE4 for the a-umlaut. The escape ends before the
  // "r" because that is not a hexadecimal digit; a following letter from a to f would be swallowed
  // into it.
  EXPECT_EQ(info->LongMonthNames[2], "M\xE4rz");
  // Index 0 stays Sunday for German too, so code may index the day names by weekday number without
  // asking the locale.
  EXPECT_EQ(info->LongDayNames[0], "Sonntag");
  EXPECT_EQ(info->LongDayNames[1], "Montag");
}

TEST_F(LocaleTableTest, PhoneBookOrderIsItsOwnEntry) {
  const LocaleInfo* info = FindLocaleInfo(LOCALE_GERMAN_PHONE_BOOK);
  ASSERT_NE(info, nullptr);
  // The id must come back unchanged: falling back to plain German 0x0407 would give the
  // abbreviation DEU instead of DEP.
  EXPECT_EQ(info->Id, LOCALE_GERMAN_PHONE_BOOK);
  EXPECT_EQ(info->Name, "German (German Phone Book)");
  EXPECT_EQ(info->Abbreviation, "DEP");
}

TEST_F(LocaleTableTest, CentralEuropeanTextIsFittedToTheCodePage) {
  const LocaleInfo* info = FindLocaleInfo(0x0415);
  ASSERT_NE(info, nullptr);
  // The entry reports 1250 as its locale's code page, yet its texts are expected with plain base
  // letters where Windows-1252 lacks the accented one, such as l with stroke or c with caron.
  EXPECT_EQ(info->AnsiCodePage, 1250u);
  EXPECT_EQ(info->CurrencyString, "zl");                    // zł
  EXPECT_EQ(info->LongDayNames[1], "poniedzialek");         // poniedziałek
  EXPECT_EQ(FindLocaleInfo(0x0405)->CurrencyString, "Kc");  // Kč
}

TEST_F(LocaleTableTest, UserDefaultResolvesToTheRealEntry) {
  ASSERT_TRUE(SetUserDefaultLCID(0x040C));
  const LocaleInfo* info = FindLocaleInfo(LOCALE_USER_DEFAULT);
  ASSERT_NE(info, nullptr);
  // The entry carries the concrete id, not LOCALE_USER_DEFAULT, so a caller can learn from it
  // which locale the placeholder stood for.
  EXPECT_EQ(info->Id, 0x040Cu);
  EXPECT_EQ(GetUserDefaultLCID(), 0x040Cu);
}

TEST_F(LocaleTableTest, SetUserDefaultRefusesWhatIsNotALocale) {
  // 0x20407 is German 0x0407 with a different sort order in the bits above the low 16. It must be
  // refused as a whole rather than cut down to its language.
  for (LCID bad : {LCID{0}, LOCALE_USER_DEFAULT, LCID{0x0411}, LCID{0x20407}}) {
    EXPECT_FALSE(SetUserDefaultLCID(bad)) << bad;
    // Checked after each refusal, so a call that returns false but still changes the default is
    // caught.
    EXPECT_EQ(GetUserDefaultLCID(), LOCALE_ENGLISH_US);
  }
}

TEST_F(LocaleTableTest, IsValidLocale) {
  struct Case {
    LCID locale;
    bool valid;
  };
  // LOCALE_USER_DEFAULT counts as invalid here although FindLocaleInfo accepts it: lookup resolves
  // the placeholder, while validity is about concrete locales. The phone book order is valid under
  // its own id.
  for (const Case& c :
       {Case{0x0409, true}, Case{0x0407, true}, Case{LOCALE_GERMAN_PHONE_BOOK, true},
        Case{0x0415, true}, Case{0, false}, Case{LOCALE_USER_DEFAULT, false}, Case{0x0411, false},
        Case{0x20407, false}, Case{0xFFFFFFFF, false}}) {
    EXPECT_EQ(IsValidLocale(c.locale), c.valid) << std::hex << c.locale;
  }
}

TEST_F(LocaleTableTest, EnumerationListsTheRealLocalesInOrder) {
  std::vector<LCID> locales = EnumSystemLocales();
  // is_sorted accepts equal neighbours, so the counts of exactly 1 below are what would show a
  // duplicate.
  EXPECT_TRUE(std::is_sorted(locales.begin(), locales.end()));
  EXPECT_EQ(std::count(locales.begin(), locales.end(), 0x0409), 1);
  EXPECT_EQ(std::count(locales.begin(), locales.end(), 0x0407), 1);
  EXPECT_EQ(std::count(locales.begin(), locales.end(), 0x040A), 1);
  EXPECT_EQ(std::count(locales.begin(), locales.end(), 0), 0);
  // The phone book order is a valid locale but is left out of the enumeration, so a missing id in
  // this list does not mean that IsValidLocale refuses it.
  EXPECT_EQ(std::count(locales.begin(), locales.end(), LOCALE_GERMAN_PHONE_BOOK), 0);
  for (LCID locale : locales) {
    EXPECT_TRUE(IsValidLocale(locale)) << std::hex << locale;
    EXPECT_EQ(CompareStringA(locale, 0, "a", "b"), CSTR_LESS_THAN) << std::hex << locale;
  }
}

// Every entry is complete: formats, names and a collation that works.
TEST_F(LocaleTableTest, EveryEntryIsComplete) {
  std::set<std::string> names;
  for (const auto& entry : LocaleTable::Instance().Entries()) {
    const LocaleInfo& info = entry->info;
    SCOPED_TRACE(info.Name);
    // insert reports false in second when the name is already in the set, which is how two entries
    // with the same name are found.
    EXPECT_TRUE(names.insert(info.Name).second) << "duplicate name";
    EXPECT_GE(info.Abbreviation.size(), 3u);
    EXPECT_NE(info.DecimalSeparator, info.ThousandSeparator);
    EXPECT_LE(info.CurrencyFormat, 3);
    EXPECT_LE(info.NegCurrFormat, 15);
    EXPECT_NE(info.ShortDateFormat.find('y'), std::string::npos);
    EXPECT_NE(info.LongDateFormat.find("MMMM"), std::string::npos);
    EXPECT_NE(info.TimeFormat.find("mm"), std::string::npos);
    // The clock flag and the time format must agree: a format with the AM/PM marker "tt" belongs
    // to a 12-hour clock, one without it to a 24-hour clock.
    EXPECT_EQ(info.TwentyFourHourClock, info.TimeFormat.find("tt") == std::string::npos);
    for (const std::string& name : info.LongMonthNames) EXPECT_FALSE(name.empty());
    for (const std::string& name : info.ShortMonthNames) EXPECT_FALSE(name.empty());
    for (const std::string& name : info.LongDayNames) EXPECT_FALSE(name.empty());
    for (const std::string& name : info.ShortDayNames) EXPECT_FALSE(name.empty());
    // Compares addresses, not contents: lookup must return this very entry. Two entries sharing an
    // id would fail here, since one id can lead to only one of them.
    EXPECT_EQ(FindLocaleInfo(info.Id), &info);
  }
}

TEST(LocaleOfPosixNameTest, MapsEnvironmentNames) {
  struct Case {
    const char* name;
    LCID locale;
  };
  // The encoding after "." and the modifier after "@" do not affect the result. Names without a
  // matching locale give 0, which IsValidLocale and SetUserDefaultLCID both refuse, so 0 can serve
  // as "none". es_ES maps to 0x0C0A and not to 0x040A, which the enumeration lists as well.
  for (const Case& c : {Case{"de_DE.UTF-8", 0x0407}, Case{"de_DE@euro", 0x0407},
                        Case{"en_GB", 0x0809}, Case{"es_ES.UTF-8", 0x0C0A}, Case{"C.UTF-8", 0},
                        Case{"POSIX", 0}, Case{"", 0}, Case{"xx_YY", 0}}) {
    EXPECT_EQ(LocaleOfPosixName(c.name), c.locale) << c.name;
  }
}

}  // namespace
