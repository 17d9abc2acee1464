/*
 * Checks string lists that sort and search by locale and without regard to case. Fill loads a
 * list; tests that need a sorted list call SetSorted before filling it, so that each added line
 * goes to its place. The Find variants return whether a line was found and report a position
 * through their index argument, which FindPartial also reads as its starting line. The last test
 * covers StringListsEqual, which compares two lists line by line under a given locale.
 */
#include "tablestore/storage/lib/locale_string_list.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace tablestore {
namespace {

void Fill(TStringList& List, std::initializer_list<const char*> Lines) {
  for (const char* line : Lines) List.Add(line);
}

TEST(LocaleStringListTest, FindOnAnEmptyList) {
  TLocaleStringList list;
  int32_t index = 7;
  EXPECT_FALSE(list.Find("a", index));
  // On a miss the index is the place where the line would be inserted, so the old 7 must be
  // overwritten.
  EXPECT_EQ(index, 0);
}

TEST(LocaleStringListTest, SortIgnoresCaseUnderTheListsLocale) {
  TLocaleStringList list;
  Fill(list, {"b", "A", "a"});
  list.Sort();
  EXPECT_EQ(list.Strings(2), "b");
  // The two lines are equal to the sort, so either order is accepted.
  EXPECT_TRUE((list.Strings(0) == "A" && list.Strings(1) == "a") ||
              (list.Strings(0) == "a" && list.Strings(1) == "A"));

  // Under a locale an accented letter sorts with its base letter; by code it comes last.
  TLocaleStringList bytes, german;
  german.SetLocaleId(0x0407);
  for (TLocaleStringList* l : {&bytes, &german}) {
    Fill(*l, {"\xE4x", "b", "ab"});
    l->Sort();
  }
  EXPECT_EQ(bytes.CommaText(), "ab,b,\xE4x");
  EXPECT_EQ(german.CommaText(), "ab,\xE4x,b");
}

TEST(LocaleStringListTest, FindStopsAtAnEqualLineOrGoesToTheFirstWithDuplicates) {
  TLocaleStringList list;
  list.SetSorted(true);
  list.SetDuplicates(dupAccept);
  Fill(list, {"b", "B", "b", "a", "c"});
  int32_t index = -1;
  EXPECT_TRUE(list.Find("B", index));
  // The sorted list is a, three lines equal to b, then c. With duplicates allowed, Find must land
  // on the first of the three, at 1, and "bb" belongs after them, at 4.
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(list.Find("bb", index));
  EXPECT_EQ(index, 4);
  EXPECT_FALSE(list.Find("0", index));
  EXPECT_EQ(index, 0);

  TLocaleStringList unique;
  unique.SetSorted(true);
  Fill(unique, {"b", "B", "a"});
  // Without SetDuplicates a sorted list drops "B", as it equals "b" when case is ignored.
  EXPECT_EQ(unique.Count(), 2);
  EXPECT_TRUE(unique.Find("b", index));
  EXPECT_EQ(index, 1);
}

TEST(LocaleStringListTest, FindMatchTakesAStarAsAPrefixPattern) {
  TLocaleStringList list;
  list.SetSorted(true);
  Fill(list, {"acc*", "bank", "cash"});
  int32_t index = -1;
  EXPECT_TRUE(list.FindMatch("ACCOUNT", index));
  EXPECT_EQ(index, 0);
  // The star also stands for no characters at all, so "acc" matches "acc*", while "ac" is shorter
  // than the fixed part.
  EXPECT_TRUE(list.FindMatch("acc", index));
  EXPECT_FALSE(list.FindMatch("ac", index));
  EXPECT_TRUE(list.FindMatch("Bank", index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(list.FindMatch("banks", index));
  EXPECT_FALSE(list.Find("account", index)) << "Find takes the star literally";
}

TEST(LocaleStringListTest, FindPartialComparesThePrefixFromTheGivenLine) {
  TLocaleStringList list;
  list.SetSorted(true);
  list.SetDuplicates(dupAccept);
  Fill(list, {"apple", "apricot", "banana", "berry", "cherry"});
  int32_t index = 0;
  EXPECT_TRUE(list.FindPartial("AP", index, 2));
  EXPECT_EQ(index, 0);
  index = 1;
  EXPECT_TRUE(list.FindPartial("ap", index, 2));
  EXPECT_EQ(index, 1);
  index = 2;
  EXPECT_FALSE(list.FindPartial("ap", index, 2));
  EXPECT_EQ(index, 2);
  index = 0;
  // The last argument limits how many characters count: only the "b" of "bxx" is compared, and
  // "banana" at 2 is the first hit.
  EXPECT_TRUE(list.FindPartial("bxx", index, 1));
  EXPECT_EQ(index, 2);
  // A start beyond the end finds nothing, even though "cherry" exists, and the index comes back as
  // the line count, 5.
  index = 99;
  EXPECT_FALSE(list.FindPartial("c", index, 1));
  EXPECT_EQ(index, 5);
}

TEST(LocaleStringListTest, ASortedListIsSortedAgainUnderANewLocale) {
  TLocaleStringList list;
  list.SetSorted(true);
  Fill(list, {"\xE4x", "b", "ab"});
  EXPECT_EQ(list.CommaText(), "ab,b,\xE4x");
  // The lines must be put in the new order at once, since a later Find looks them up under the new
  // locale.
  list.SetLocaleId(0x0407);
  EXPECT_EQ(list.GetLocaleId(), 0x0407u);
  EXPECT_EQ(list.CommaText(), "ab,\xE4x,b");
  int32_t index = -1;
  EXPECT_TRUE(list.Find("\xC4X", index));
  EXPECT_EQ(index, 1);
}

TEST(LocaleStringListTest, WordListsKeepNumbersInTheObjectSlot) {
  TLocaleStringList list;
  // The slot carries the number itself instead of an object, so 0 and 65535 must both survive the
  // round trip.
  list.AddObject("word", NumberToObject(65535));
  list.AddObject("first", NumberToObject(0));
  EXPECT_EQ(ObjectToNumber(list.Objects(0)), 65535);
  EXPECT_EQ(ObjectToNumber(list.Objects(1)), 0);
}

TEST(StringListsEqualTest, SameLinesInTheSameOrderIgnoringCase) {
  TStringList a, b, c, shorter;
  Fill(a, {"One", "two"});
  Fill(b, {"ONE", "Two"});
  Fill(c, {"two", "One"});
  Fill(shorter, {"One"});
  EXPECT_TRUE(StringListsEqual(0, &a, &b));
  EXPECT_FALSE(StringListsEqual(0, &a, &c));
  EXPECT_FALSE(StringListsEqual(0, &a, &shorter));
  // A missing list differs from an existing one, but two missing lists are equal.
  EXPECT_FALSE(StringListsEqual(0, &a, nullptr));
  EXPECT_FALSE(StringListsEqual(0, nullptr, &a));
  EXPECT_TRUE(StringListsEqual(0, nullptr, nullptr));
  TStringList umlaut, plain;
  Fill(umlaut, {"\xE4"});
  Fill(plain, {"\xC4"});
  EXPECT_TRUE(StringListsEqual(0x0407, &umlaut, &plain));
}

}  // namespace
}  // namespace tablestore
