/*
 * Pins down the string list: sorted and custom order, duplicates, the text, delimited and
 * name=value forms, change events, transfer to files and streams, and index errors. Most tests
 * fill a list, change it and compare its whole content through LinesOf, which checks order and
 * count at once. Sorted order follows the user locale, so the fixture fixes that locale before
 * each test and restores it afterwards.
 */
#include "platform/rtl/string_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/locale/locale.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/testing/file_bytes.h"
#include "platform/rtl/testing/temp_dir.h"

namespace string_list_test {
namespace {

using Lines = std::vector<std::string>;

// Copies the lines in index order, so a failed comparison prints the whole list and not just the
// first line that differs.
Lines LinesOf(const TStrings& List) {
  Lines out;
  for (int32_t i = 0; i < List.Count(); ++i) out.push_back(List.Strings(i));
  return out;
}

// The locale is a setting outside the list, so it is saved in SetUp and put back in TearDown;
// otherwise the choice made here would reach tests that run later in the same process.
class StringListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetUserDefaultLCID();
    SetUserDefaultLCID(LOCALE_ENGLISH_US);
  }
  void TearDown() override { SetUserDefaultLCID(saved_); }

 private:
  LCID saved_ = 0;
};

// A bare object to attach to lines; the tests compare only its address.
class TTag : public TObject {};

}  // namespace

TEST_F(StringListTest, SortedListIgnoresCaseAndDuplicates) {
  TStringList list;
  list.SetSorted(true);
  // Duplicates are dropped here without any setting: six adds leave four lines, and the first
  // spelling, "Alpha", stays. The accented word is split into two literals because the hex escape
  // would otherwise take the "c" as one more digit.
  for (const char* s : {"beta", "Alpha", "ALPHA", "gamma", "alpha",
                        "\xe9"
                        "clair"})
    list.Add(s);
  // Locale order, not byte order: "é" sorts with "e", before "g".
  EXPECT_EQ(LinesOf(list), (Lines{"Alpha", "beta",
                                  "\xe9"
                                  "clair",
                                  "gamma"}));
  // A dropped duplicate still returns an index, that of the equal line already in the list.
  EXPECT_EQ(list.Add("BETA"), 1);
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(list.IndexOf("GAMMA"), 3);
  EXPECT_EQ(list.IndexOf("delta"), -1);
  int32_t index = -1;
  EXPECT_FALSE(list.Find("delta", index));
  EXPECT_EQ(index, 2);  // where it would go

  list.SetDuplicates(dupError);
  try {
    list.Add("alpha");
    ADD_FAILURE() << "duplicate accepted";
  } catch (const EStringListError& e) {
    EXPECT_EQ(e.Message(), "String list does not allow duplicates");
  }
  // The refused line must not have been inserted before the error was raised.
  EXPECT_EQ(list.Count(), 4);

  list.SetDuplicates(dupAccept);
  list.Add("ALPHA");
  list.Add("alpha");
  EXPECT_EQ(list.Count(), 6);
  ASSERT_TRUE(list.Find("aLpHa", index));
  EXPECT_EQ(index, 0);  // the first of the equal lines
}

TEST_F(StringListTest, SortedListRefusesPositionalChanges) {
  TStringList list;
  list.Add("b");
  list.Add("a");
  // Turning sorting on also reorders the lines already there, not just later ones.
  list.SetSorted(true);
  EXPECT_EQ(LinesOf(list), (Lines{"a", "b"}));
  // The unary plus turns each lambda into a plain function pointer, which gives both the single
  // type that the loop's list needs.
  for (auto op :
       {+[](TStringList& L) { L.Insert(0, "c"); }, +[](TStringList& L) { L.SetStrings(0, "c"); }}) {
    try {
      op(list);
      ADD_FAILURE();
    } catch (const EStringListError& e) {
      EXPECT_EQ(e.Message(), "Operation not allowed on sorted string list");
    }
  }
  EXPECT_EQ(LinesOf(list), (Lines{"a", "b"}));
}

TEST_F(StringListTest, CustomSortOrdersStablyAndCarriesObjects) {
  TTag x, y, z;
  TStringList list;
  list.AddObject("bb", &x);
  list.AddObject("a", &y);
  list.AddObject("cc", &z);
  list.Add("d");
  // Compares by length alone, so "a" ties with "d" and "bb" with "cc". Ties must keep the order in
  // which the lines were added, and each object must move with its line.
  list.CustomSort([](TStringList& L, int32_t A, int32_t B) {
    return static_cast<int>(L.Strings(A).size()) - static_cast<int>(L.Strings(B).size());
  });
  EXPECT_EQ(LinesOf(list), (Lines{"a", "d", "bb", "cc"}));
  EXPECT_EQ(list.Objects(0), &y);
  EXPECT_EQ(list.Objects(3), &z);
  EXPECT_EQ(list.IndexOfObject(&x), 2);
  list.Exchange(0, 3);
  list.Move(0, 1);
  EXPECT_EQ(LinesOf(list), (Lines{"d", "cc", "bb", "a"}));
  EXPECT_EQ(list.Objects(1), &z);
  // While sorted, a custom order is not applied (it would break the binary search).
  list.SetSorted(true);
  // This comparison asks for descending indexes, so the ascending result shows that it was
  // ignored.
  list.CustomSort([](TStringList&, int32_t A, int32_t B) { return B - A; });
  EXPECT_EQ(LinesOf(list), (Lines{"a", "bb", "cc", "d"}));
}

TEST_F(StringListTest, TextReadsEveryLineEndAndWritesCrLf) {
  struct Case {
    std::string text;
    Lines lines;
  };
  // A line end closes a line and does not open a new one, so "one\r\n\r\n" gives two lines and not
  // three. CR LF counts as one end, a lone CR or LF as one each, and a zero byte is ordinary
  // content.
  const Case cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"one\ntwo", {"one", "two"}},
      {"one\rtwo\n\nthree", {"one", "two", "", "three"}},
      {"one\r\n\r\n", {"one", ""}},
      {"\n", {""}},
      {std::string("nul\0byte\n", 9), {std::string("nul\0byte", 8)}},
  };
  for (const Case& c : cases) {
    TStringList list;
    list.SetText(c.text);
    EXPECT_EQ(LinesOf(list), c.lines) << c.text;
  }
  TStringList list;
  // Writing does not mirror reading: the last line had no line end in the input but gets one in
  // the output.
  list.SetText("a\nb");
  EXPECT_EQ(list.Text(), "a\r\nb\r\n");
}

TEST_F(StringListTest, DelimitedTextQuotesWhatNeedsItAndParsesBack) {
  struct Case {
    Lines lines;
    std::string text;
  };
  // Blanks, commas and quotes inside an item force quoting, with inner quotes doubled. A single
  // empty line has to be written as a pair of quotes, or it would look the same as an empty list;
  // between other items an empty line needs none.
  const Case written[] = {
      {{"a", "b c", "d,e", "say \"hi\""}, "a,\"b c\",\"d,e\",\"say \"\"hi\"\"\""},
      {{""}, "\"\""},
      {{"a", "", "b"}, "a,,b"},
      {{}, ""},
  };
  for (const Case& c : written) {
    TStringList list;
    for (const auto& s : c.lines) list.Add(s);
    EXPECT_EQ(list.CommaText(), c.text);
    TStringList back;
    back.SetCommaText(c.text);
    EXPECT_EQ(LinesOf(back), c.lines) << c.text;
  }
  // Forms checked for reading only. A trailing comma adds an empty item, but blanks at the ends or
  // around a comma do not.
  const Case read[] = {
      {{"a", "b", "c"}, "  a b,c  "},  // blanks separate items too
      {{"a", ""}, "a,"},
      {{"x y", "z"}, "\"x y\" , z"},
      {{"open"}, "\"open"},  // an unterminated quote runs to the end
  };
  for (const Case& c : read) {
    TStringList list;
    list.SetCommaText(c.text);
    EXPECT_EQ(LinesOf(list), c.lines) << c.text;
  }
  TStringList list;
  list.SetDelimiter(';');
  list.SetQuoteChar('\'');
  list.SetDelimitedText("a;'b;c';'it''s'");
  EXPECT_EQ(LinesOf(list), (Lines{"a", "b;c", "it's"}));
  EXPECT_EQ(list.DelimitedText(), "a;'b;c';'it''s'");
  // CommaText keeps to the comma and the double quote whatever delimiter and quote character the
  // list has, so neither "b;c" nor "it's" needs quoting here.
  EXPECT_EQ(list.CommaText(), "a,b;c,it's");
}

TEST_F(StringListTest, NamesAndValues) {
  TStringList list;
  list.SetText("Host=smtp\nplain line\nFrom=me@example.com\nEmpty=");
  EXPECT_EQ(list.Names(0), "Host");
  EXPECT_EQ(list.Names(1), "");
  EXPECT_EQ(list.Values("HOST"), "smtp");
  EXPECT_EQ(list.Values("from"), "me@example.com");
  EXPECT_EQ(list.Values("missing"), "");
  // Values gives "" both for a missing name and for an empty value; IndexOfName tells the two
  // apart.
  EXPECT_EQ(list.IndexOfName("empty"), 3);
  // Setting a value rewrites the whole line with the caller's spelling, so "Host=smtp" becomes
  // "host=mail". An unknown name is appended, and an empty value removes the line, while the
  // "Empty=" that came from the text stays.
  list.SetValues("host", "mail");
  list.SetValues("Port", "25");
  list.SetValues("FROM", "");
  EXPECT_EQ(LinesOf(list), (Lines{"host=mail", "plain line", "Empty=", "Port=25"}));
}

TEST_F(StringListTest, ChangeEventsFireOncePerChangeOrBracket) {
  TStringList list;
  int changing = 0, changed = 0;
  list.OnChanging = [&](TObject* Sender) {
    EXPECT_EQ(Sender, &list);
    ++changing;
  };
  list.OnChange = [&](TObject*) { ++changed; };
  list.Add("a");
  EXPECT_EQ(changing, 1);
  EXPECT_EQ(changed, 1);
  // Brackets nest, and only the outermost one reports: changed is still 1 after the inner
  // EndUpdate, and the three changes together raise each counter once, from 1 to 2.
  list.BeginUpdate();
  list.Add("b");
  list.Delete(0);
  list.BeginUpdate();
  list.Add("c");
  list.EndUpdate();
  EXPECT_EQ(changed, 1);
  list.EndUpdate();
  EXPECT_EQ(changing, 2);
  EXPECT_EQ(changed, 2);
  list.SetText("x\ny\nz");
  EXPECT_EQ(changed, 3);
}

TEST_F(StringListTest, FilesAndStreamsKeepBytes) {
  testing_support::TempDir dir;
  std::string name = dir.file("query_checks.sql");
  // The bytes above 0x7F must come back as they were, with no character set conversion; only the
  // line ends change, from LF to CR LF.
  testing_support::WriteFileBytes(name, "select * from checks\nSo\xdf und \x80\n");
  TStringList list;
  list.LoadFromFile(name);
  EXPECT_EQ(LinesOf(list), (Lines{"select * from checks", "So\xdf und \x80"}));
  list.Add("last");
  list.SaveToFile(name);
  EXPECT_EQ(testing_support::ReadFileBytes(name),
            "select * from checks\r\nSo\xdf und \x80\r\nlast\r\n");
  EXPECT_THROW(list.LoadFromFile(dir.file("missing.sql")), EFOpenError);

  TStringStream stream("skip|a\r\nb");
  // Loading starts at the stream's position, not its beginning, so the five bytes of "skip|" are
  // passed over.
  stream.SetPosition(5);
  list.LoadFromStream(stream);
  EXPECT_EQ(LinesOf(list), (Lines{"a", "b"}));
  TStringStream out("head:");
  // A string stream starts at position 0, so without this seek the saved lines would overwrite
  // "head:".
  out.Seek(0, soEnd);
  list.SaveToStream(out);
  EXPECT_EQ(out.DataString(), "head:a\r\nb\r\n");
}

TEST_F(StringListTest, BadIndexesAndAssign) {
  TStringList list;
  list.Add("a");
  // The list holds one line, so each call uses an index outside it; Exchange has one good index
  // and one bad one, and must still raise.
  for (auto op : {+[](TStringList& L) { L.Strings(1); }, +[](TStringList& L) { L.Delete(-1); },
                  +[](TStringList& L) { L.Objects(5); }, +[](TStringList& L) { L.Exchange(0, 1); },
                  +[](TStringList& L) { L.Insert(2, "x"); }}) {
    EXPECT_THROW(op(list), EStringListError);
  }
  try {
    list.Strings(7);
  } catch (const EStringListError& e) {
    EXPECT_EQ(e.Message(), "List index out of bounds (7)");
  }
  // One line is held, so a capacity of 0 would cut it off.
  EXPECT_THROW(list.SetCapacity(0), EStringListError);

  TStringList sorted;
  sorted.SetSorted(true);
  TStringList source;
  source.SetText("b\na\nB");
  sorted.Assign(&source);  // a sorted target sorts and drops duplicates
  EXPECT_EQ(LinesOf(sorted), (Lines{"a", "b"}));
  list.Assign(&source);
  EXPECT_EQ(LinesOf(list), (Lines{"b", "a", "B"}));
  // This list is not sorted, so the lines are appended with their duplicates: three plus two make
  // five.
  list.AddStrings(sorted);
  EXPECT_EQ(list.Count(), 5);
  TTag tag;
  // A null source has to raise the conversion error and not pass for an empty list.
  TPersistent* not_strings = nullptr;
  EXPECT_THROW(list.Assign(not_strings), EConvertError);
}

}  // namespace string_list_test
