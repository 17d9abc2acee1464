/*
 * Checks the engine's language-dependent services: the list of locales, the sort order of the 256
 * characters, date and number formats, and the splitting of text into index words. Locales are
 * named by numeric id, where 0 is the ANSI entry with fixed settings and plain byte order. The
 * process has one current set of formats, which a caller saves, replaces and puts back while
 * holding the engine's lock. The word tests send text through SplitWords into a list that pairs
 * words with a count or a start position, and compare that list as one line of text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/locale/testing/fixed_default_locale.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/string_list.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/field_services.h"
#include "tablestore/storage/lib/locale_string_list.h"

namespace tablestore {
namespace {

// The low 16 bits name the language and the bits above them the sort order: 0x10407 is German,
// 0x0407, with sort order 1. The two German ids are therefore different locales of one language.
constexpr uint32_t kGermanPhoneBook = 0x10407;
constexpr uint32_t kGerman = 0x0407;
constexpr uint32_t kEnglishUs = 0x0409;

// The test framework makes a new fixture object for each test, so every test starts with an engine
// of its own.
class DataEngineLocalesTest : public FixedDefaultLocale {
 protected:
  TDataEngine engine_;
};

TEST_F(DataEngineLocalesTest, TheListStartsWithAnsiStandardAndIsSortedByName) {
  ASSERT_GT(engine_.LocaleCount(), 2);
  EXPECT_EQ(engine_.Locale(0).Name(), "ANSI Standard");
  EXPECT_EQ(engine_.Locale(0).LocaleId(), 0u);
  EXPECT_EQ(engine_.Locale(0).Abbreviation(), "ANSI");
  // The comparison starts with entries 1 and 2, because entry 0 is held at the front whatever its
  // name and takes no part in the sorting.
  for (int32_t i = 2; i < engine_.LocaleCount(); ++i)
    EXPECT_LE(CompareLocaleNames(engine_.Locale(i - 1), engine_.Locale(i)), 0) << i;
  // Counting the matches, not stopping at the first, also catches a locale that was listed twice.
  int phoneBooks = 0;
  for (int32_t i = 0; i < engine_.LocaleCount(); ++i) {
    if (engine_.Locale(i).LocaleId() != kGermanPhoneBook) continue;
    ++phoneBooks;
    EXPECT_EQ(engine_.Locale(i).Name(), "German (German Phone Book)");
    EXPECT_EQ(engine_.Locale(i).Abbreviation(), "DEP");
  }
  EXPECT_EQ(phoneBooks, 1);
}

TEST_F(DataEngineLocalesTest, LocalesAreFoundByNameIgnoringCase) {
  // Id 0 is both the id of "ANSI Standard" and the answer for an unknown name. A caller that must
  // tell the two apart has to ask LocaleNameExists.
  EXPECT_EQ(engine_.LocaleIdByName("ansi standard"), 0u);
  EXPECT_TRUE(engine_.LocaleNameExists("ansi standard"));
  EXPECT_EQ(engine_.LocaleIdByName("No Such Language"), 0u);
  EXPECT_FALSE(engine_.LocaleNameExists("No Such Language"));
  EXPECT_EQ(engine_.LocaleIdByName("GERMAN (GERMAN PHONE BOOK)"), kGermanPhoneBook);
  EXPECT_EQ(engine_.LocaleIdByName("English (United States)"), kEnglishUs);
}

TEST_F(DataEngineLocalesTest, ValidLocaleIds) {
  EXPECT_TRUE(TDataEngine::IsValidLocaleId(0));
  EXPECT_TRUE(TDataEngine::IsValidLocaleId(kEnglishUs));
  EXPECT_TRUE(TDataEngine::IsValidLocaleId(kGermanPhoneBook));
  EXPECT_FALSE(TDataEngine::IsValidLocaleId(0x12345));
}

// An order maps rank to character, so the rank of a character is found by searching for it; an
// absent one would give 256. The cast matters where char is signed: '\xE4' would be negative there
// and would not match the stored 228.
int RankOf(const TCharOrder& Order, char C) {
  return static_cast<int>(std::find(Order.begin(), Order.end(), static_cast<uint8_t>(C)) -
                          Order.begin());
}

TEST_F(DataEngineLocalesTest, CharacterOrders) {
  // In the identity order each character's rank is its own code. Locale 0 and an unknown id both
  // give this order.
  TCharOrder identity{};
  for (int i = 0; i < 256; ++i) identity[i] = static_cast<uint8_t>(i);
  TCharOrder order{};
  engine_.GetLocale(0, order);
  EXPECT_EQ(order, identity);
  engine_.GetLocale(0x12345, order);
  EXPECT_EQ(order, identity);

  engine_.GetLocale(kGerman, order);
  // A sorted copy that equals the identity holds each value from 0 to 255 exactly once, so no
  // character was lost or doubled.
  TCharOrder sorted = order;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, identity);  // every character once
  EXPECT_LT(RankOf(order, '9'), RankOf(order, 'a'));
  EXPECT_LT(RankOf(order, 'a'), RankOf(order, 'b'));
  EXPECT_LT(RankOf(order, 'B'), RankOf(order, 'c'));
  // Under the locale the accented letter sorts with its base letter, not by its code.
  EXPECT_LT(RankOf(order, '\xE4'), RankOf(order, 'b'));
  // The first and last entries are the lowest and highest characters.
  for (int c = 0; c < 256; ++c) {
    EXPECT_LE(CompareLocaleChars(kGerman, static_cast<char>(order[0]), static_cast<char>(c)), 0);
    EXPECT_GE(CompareLocaleChars(kGerman, static_cast<char>(order[255]), static_cast<char>(c)), 0);
  }
}

TEST_F(DataEngineLocalesTest, TheCharacterOrderIsBuiltOnceForThreadsAskingTogether) {
  // The vector gets its full size before the threads start and is not resized, so each thread can
  // keep a reference to its own element. The results are read only after all threads are joined.
  std::vector<TCharOrder> orders(4);
  std::vector<std::thread> threads;
  for (TCharOrder& order : orders)
    threads.emplace_back([this, &order] { engine_.GetLocale(kGermanPhoneBook, order); });
  for (std::thread& t : threads) t.join();
  for (const TCharOrder& order : orders) EXPECT_EQ(order, orders[0]);
}

TEST_F(DataEngineLocalesTest, FormatSettingsOfLocaleZero) {
  TFormatSettings s;
  TDataEngine::GetLocaleFormatSettings(0, s);
  EXPECT_EQ(s.CurrencyString, "");
  EXPECT_EQ(s.CurrencyFormat, 0);
  EXPECT_EQ(s.NegCurrFormat, 0);
  EXPECT_EQ(s.ThousandSeparator, ',');
  EXPECT_EQ(s.DecimalSeparator, '.');
  EXPECT_EQ(s.CurrencyDecimals, 2);
  EXPECT_EQ(s.DateSeparator, '-');
  EXPECT_EQ(s.ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(s.LongDateFormat, "dddd, mmmm dd, yyyy");
  EXPECT_EQ(s.TimeSeparator, ':');
  EXPECT_EQ(s.TimeAMString, "AM");
  EXPECT_EQ(s.TimePMString, "PM");
  EXPECT_EQ(s.ShortTimeFormat, "hh:mm");
  EXPECT_EQ(s.LongTimeFormat, "hh:mm:ss");
  // The name arrays count from 0, so index 11 is the twelfth month, and the week starts with
  // Sunday at index 0 and ends with Saturday at 6.
  EXPECT_EQ(s.ShortMonthNames[0], "Jan");
  EXPECT_EQ(s.LongMonthNames[11], "December");
  EXPECT_EQ(s.ShortDayNames[0], "Sun");
  EXPECT_EQ(s.LongDayNames[6], "Saturday");
}

TEST_F(DataEngineLocalesTest, FormatSettingsOfOtherLocales) {
  TFormatSettings german;
  TDataEngine::GetLocaleFormatSettings(kGerman, german);
  EXPECT_EQ(german.DecimalSeparator, ',');
  EXPECT_EQ(german.ShortTimeFormat, "hh:mm");
  EXPECT_EQ(german.LongTimeFormat, "hh:mm:ss");
  EXPECT_EQ(german.TimeAMString, "AM");  // the locale has none: the default
  TFormatSettings english;
  TDataEngine::GetLocaleFormatSettings(kEnglishUs, english);
  // A twelve-hour clock gets the AMPM marker and an hour without a leading zero; the 24-hour
  // German formats have neither.
  EXPECT_EQ(english.ShortTimeFormat, "h:mm AMPM");
  EXPECT_EQ(english.LongTimeFormat, "h:mm:ss AMPM");
  TFormatSettings unknown;
  // The odd separator is set first to show that an unknown locale resets the settings to their
  // defaults and does not leave the caller's values in place.
  unknown.DecimalSeparator = '#';
  TDataEngine::GetLocaleFormatSettings(0x12345, unknown);
  EXPECT_EQ(unknown, TFormatSettings());
}

TEST_F(DataEngineLocalesTest, SwitchingTheProcessFormatsToALocaleAndBack) {
  TFormatSettings saved, german, current;
  // The formats belong to the whole process, so the lock is held from reading the old ones until
  // they are back. Saving has to come before SetFormatSettings, or the old values would be lost.
  engine_.Lock();
  TDataEngine::GetFormatSettings(saved);
  TDataEngine::GetLocaleFormatSettings(kGerman, german);
  TDataEngine::SetFormatSettings(german);
  TDataEngine::GetFormatSettings(current);
  EXPECT_EQ(current.DecimalSeparator, ',');
  TDataEngine::SetFormatSettings(saved);
  engine_.Unlock();
  TDataEngine::GetFormatSettings(current);
  EXPECT_EQ(current, saved);
}

TEST(TextIndexDefaultsTest, StopWordsAndCharacterSets) {
  TStringList words;
  // The word added here must be gone afterwards: the defaults replace the list and are not
  // appended to it.
  words.Add("old");
  TCharSet space{}, include{};
  TDataEngine::GetTextIndexDefaults(words, space, include);
  EXPECT_EQ(words.CommaText(),
            "A,AN,AND,BE,FOR,HOW,IN,IS,IT,OF,ON,OR,THAT,THE,THIS,TO,WAS,WHAT,WHEN,WHICH,WHY,WILL");
  std::string spaces;
  // Codes 1 to 32 are checked separately below, since they are blanks and control characters that
  // would be hard to read in a string. Character 0 is not a separator.
  for (int c = 33; c < 256; ++c)
    if (CharInSet(space, static_cast<char>(c))) spaces += static_cast<char>(c);
  EXPECT_EQ(spaces, "*+,-./:;<=>\\`");
  for (int c = 1; c <= 32; ++c) EXPECT_TRUE(CharInSet(space, static_cast<char>(c))) << c;
  EXPECT_FALSE(CharInSet(space, '\0'));
  std::string includes;
  for (int c = 0; c < 128; ++c)
    if (CharInSet(include, static_cast<char>(c))) includes += static_cast<char>(c);
  EXPECT_EQ(includes, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz");
  EXPECT_TRUE(CharInSet(include, '\x80'));
  EXPECT_TRUE(CharInSet(include, '\xFE'));
  EXPECT_FALSE(CharInSet(include, '\xFF'));
}

// Runs SplitWords into a list shared by the methods of one test. SplitWords replaces what the list
// held, so a test may split several texts in turn.
class SplitWordsTest : public FixedDefaultLocale {
 protected:
  // The words of the list with their numbers, "word=number" joined by blanks.
  static std::string Entries(const TLocaleStringList& List) {
    std::string text;
    for (int32_t i = 0; i < List.Count(); ++i) {
      if (!text.empty()) text += ' ';
      // The number belonging to a word is kept in the list's object slot and is turned back by
      // ObjectToNumber.
      text += List.Strings(i) + "=" + std::to_string(ObjectToNumber(List.Objects(i)));
    }
    return text;
  }

  // In count mode the number after a word is how often it occurs; otherwise it is the zero-based
  // position where it starts.
  std::string Split(std::string_view Text, bool CountMode, bool SearchMode) {
    SplitWithEngine(Text, CountMode, SearchMode);
    return Entries(list_);
  }

  void SplitWithEngine(std::string_view Text, bool CountMode, bool SearchMode) {
    // "Info" and "Text" are the table and field names that a token filter receives with each word.
    engine_.SplitWords("Info", "Text", Text, list_, TDataEngine::GetDefaultSpaceChars(),
                       TDataEngine::GetDefaultIncludeChars(), CountMode, SearchMode);
  }

  void SetUp() override {
    FixedDefaultLocale::SetUp();
    // Sorted is the default here; tests that look at positions switch it off to see the words in
    // text order.
    list_.SetSorted(true);
  }

  TDataEngine engine_;
  TLocaleStringList list_;
};

TEST_F(SplitWordsTest, CountModeDropsCharactersOfNeitherSet) {
  // The apostrophe is in neither set, so it vanishes without ending the word and "Don't" becomes
  // "Dont". The hyphen is a separator and splits "stop-me" in two.
  EXPECT_EQ(Split("Don't stop-me now!", true, false), "Dont=1 me=1 now=1 stop=1");
}

TEST_F(SplitWordsTest, CountModeCountsRepeatsIgnoringCase) {
  // The three spellings count as one word, listed as it was first written. The order ignores case
  // too, so "other" stands before "Word".
  EXPECT_EQ(Split("Word word, WORD.\tother", true, false), "other=1 Word=3");
  std::string many;
  for (int i = 0; i < 70000; ++i) many += "a ";
  // The count stops at 65535. Wrapping in 16 bits would have given 70000 - 65536 = 4464.
  EXPECT_EQ(Split(many, true, false), "a=65535");
}

TEST_F(SplitWordsTest, WordsAreCutAt61Characters) {
  // Of the 75 letters the last 14 are dropped; they do not start a second word.
  const std::string letters(75, 'q');
  EXPECT_EQ(Split(letters + " x", true, false), std::string(61, 'q') + "=1 x=1");
}

TEST_F(SplitWordsTest, PositionModeListsEveryOccurrenceWithItsStart) {
  list_.SetSorted(false);
  // The second word starts at 5, its first kept character, not at the dropped apostrophe at 4. The
  // repeated "ab" gets an entry of its own at 8.
  EXPECT_EQ(Split("ab  'cd ab", false, false), "ab=0 cd=5 ab=8");
  EXPECT_EQ(Split("", false, false), "");
}

TEST_F(SplitWordsTest, TheStarIsKeptOnlyInSearchMode) {
  list_.SetSorted(false);
  // The star is the character at index 6 and the blank is at 7, so "bal" starts at 8 in both
  // modes. Outside search mode the star is a separator.
  EXPECT_EQ(Split("accoun* bal", false, true), "accoun*=0 bal=8");
  EXPECT_EQ(Split("accoun* bal", false, false), "accoun=0 bal=8");
}

TEST_F(SplitWordsTest, TheTokenFilterDecidesAndAFailingFilterKeepsTheWord) {
  // Include arrives as true, so a filter only has to act to drop a word. Here both "the" are
  // dropped, "cat" passes, and "boom" stays because the exception is swallowed and the word is
  // kept.
  engine_.SetTextIndexTokenFilterHandler([](const std::string& Table, const std::string& Field,
                                            const std::string& Word, bool& Include) {
    EXPECT_EQ(Table, "Info");
    EXPECT_EQ(Field, "Text");
    EXPECT_TRUE(Include);
    if (Word == "boom") throw EConvertError("filter failed");
    Include = Word != "the";
  });
  EXPECT_EQ(Split("the cat the boom", true, false), "boom=1 cat=1");
}

TEST_F(SplitWordsTest, TheTextFilterReplacesTheTextUnlessItFails) {
  EXPECT_EQ(engine_.DoTextIndexFilter("Info", "Text", "as is"), "as is");
  engine_.SetTextIndexFilterHandler([](const std::string&, const std::string&, std::string& Text) {
    if (Text == "boom") {
      // The text is changed before the throw to show that a failed filter's partial work is
      // discarded: the caller gets "boom" back, not "half done".
      Text = "half done";
      throw EConvertError("filter failed");
    }
    Text += " more";
  });
  EXPECT_EQ(engine_.DoTextIndexFilter("Info", "Text", "some"), "some more");
  EXPECT_EQ(engine_.DoTextIndexFilter("Info", "Text", "boom"), "boom");
}

}  // namespace
}  // namespace tablestore
