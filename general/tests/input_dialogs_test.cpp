/*
 * Tests the parsing of typed numbers and dates, and the dialogs built around it. The parsing tests
 * call the parsers directly, without starting the library. The dialog tests call Start, queue the
 * person's answers on the scripted interface in the order the boxes will ask for them, and then
 * check the result, the caller's variable and the recorded calls. Format settings changed on the
 * way are put back by the fixture's TearDown.
 */
#include "general/input_dialogs.h"

#include <gtest/gtest.h>

#include "general/menu_item.h"
#include "general/my_string_list.h"
#include "general/saved_queries.h"
#include "general/tests/general_fixture.h"

namespace general {
namespace {

using InputDialogsTest = GeneralTest;

TEST(EntryParsing, Integers) {
  struct Case {
    std::string entry;
    bool ok;
    int32_t value;
  };
  // Spaces and commas are dropped before reading, so "1, 234" gives 1234. "99999999999" is all
  // digits but does not fit in 32 bits.
  const Case cases[] = {{"1, 234", true, 1234},
                        {" 42 ", true, 42},
                        {"-7", true, -7},
                        {"1 000 000", true, 1000000},
                        {"12a", false, 0},
                        {"", false, 0},
                        {"99999999999", false, 0},
                        // Decimal digits only: no hexadecimal 18, 16 or bit pattern -1.
                        {"$12", false, 0},
                        {"0x10", false, 0},
                        {"$FFFFFFFF", false, 0},
                        {"-$1", false, 0}};
  for (const Case& c : cases) {
    int32_t value = 0;
    EXPECT_EQ(ParseIntegerEntry(c.entry, value), c.ok) << c.entry;
    // What a refused entry leaves in value is not laid down here.
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.entry;
    }
  }
  EXPECT_EQ(RangePrompt(1, 28), "Must be >= 1 and <= 28 ");
}

TEST(EntryParsing, Dates) {
  // Today and the current date differ on purpose: an empty entry must give today, 2 January 2007,
  // while a missing field is filled from current, 5 March 2006.
  TScopedClock today(EncodeDate(2007, 1, 2));
  const TDateTime current = EncodeDate(2006, 3, 5);
  // A marker, not a date; none of the accepted rows has this value.
  const TDateTime refused = -1;
  struct Case {
    std::string entry;
    bool day_first;
    TDateTime date;  // refused: no date
  };
  // A missing or zero day or month comes from current: "/9" keeps March, "7/" keeps the 5th and
  // "0/0" is current itself. A year of 0 is different and means 2000. The count of digits typed
  // decides how a year is read, so "0202" is the year 202 while "202" is refused.
  const Case cases[] = {
      {"7/9", false, EncodeDate(2006, 7, 9)},
      {"7/9/5", false, EncodeDate(2005, 7, 9)},
      {"7/9", true, EncodeDate(2006, 9, 7)},
      {"7/9/2004", false, EncodeDate(2004, 7, 9)},
      {" 7 / 9 / 99 ", false, EncodeDate(2099, 7, 9)},
      {"/9", false, EncodeDate(2006, 3, 9)},
      {"7/", false, EncodeDate(2006, 7, 5)},
      {"7/9/", false, EncodeDate(2006, 7, 9)},
      {"0/0", true, current},
      {"", false, EncodeDate(2007, 1, 2)},
      // What is not a date never becomes one.
      {"2/30", false, refused},
      {"13/1", false, refused},
      {"02/30/2026", false, refused},
      {"7/9/xx", false, refused},
      {"7a/9", false, refused},
      {"7/-9", false, refused},
      {"7/9/2004/1", false, refused},
      {"tomorrow", false, refused},
      {"15", false, refused},
      // Years: one or two digits lie in this century, four are as written, others are refused.
      {"12/15/2026", false, EncodeDate(2026, 12, 15)},
      {"15/12/2026", true, EncodeDate(2026, 12, 15)},
      {" 12/15/2026 ", false, EncodeDate(2026, 12, 15)},
      {"12/15/26", false, EncodeDate(2026, 12, 15)},
      {"15/12/26", true, EncodeDate(2026, 12, 15)},
      {"1/2/3", false, EncodeDate(2003, 1, 2)},
      {"1/2/3", true, EncodeDate(2003, 2, 1)},
      {"12/15/0", false, EncodeDate(2000, 12, 15)},
      {"12/15/00", false, EncodeDate(2000, 12, 15)},
      {"15/12/00", true, EncodeDate(2000, 12, 15)},
      {"12/15", false, EncodeDate(2006, 12, 15)},
      {"31/12/1899", true, EncodeDate(1899, 12, 31)},
      {"12/15/0202", false, EncodeDate(202, 12, 15)},
      {"12/15/202", false, refused},
      {"15/12/202", true, refused},
      {"12/15/20266", false, refused},
      {"15/12/02026", true, refused},
      {"12/15/0000", false, refused},
      {"13/01/2026", false, refused},
      {"01/13/2026", true, refused},
      {"12-15-2026", false, refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    if (c.date == refused) {
      // A refusal is an exception, so the caller gets no date that it could mistake for a valid
      // one.
      EXPECT_THROW(ParseDateEntry(c.entry, current, c.day_first), EConvertError);
    } else {
      EXPECT_EQ(ParseDateEntry(c.entry, current, c.day_first), c.date);
    }
  }
}

TEST_F(InputDialogsTest, InputLineRemembersWhereItWas) {
  Start();
  std::string text = "old";
  // The position given with the answer stands for the place where the person left the box;
  // InputLine has to remember it.
  ui_.AnswerText("   ", TDialogPosition{100, 200});
  EXPECT_FALSE(InputLine("Caption", "Prompt", text)) << "only spaces";
  // The result is false, yet the caller's text has been replaced by the spaces. After a cancel, by
  // contrast, it stays as it was.
  EXPECT_EQ(text, "   ");
  EXPECT_EQ(InputLinePosition().Top, 100);
  EXPECT_EQ(InputLinePosition().Left, 200);
  ui_.AnswerCancel();
  EXPECT_FALSE(InputLine("Caption", "Prompt", text));
  EXPECT_EQ(text, "   ");
  ui_.AnswerText("value");
  EXPECT_TRUE(InputLine("Caption", "Prompt", text));
  EXPECT_EQ(text, "value");
  // This answer came without a position, and the one remembered earlier still holds.
  EXPECT_EQ(InputLinePosition().Left, 200);
  EXPECT_EQ(ui_.CallsOf("InputLine")[0].Code, 255) << "at most 255 characters";
}

TEST_F(InputDialogsTest, InputMemoRemovesEverySpace) {
  Start();
  std::string url = "old";
  // The line break goes as well as the spaces, so an address pasted over two lines comes out
  // whole.
  ui_.AnswerText("  http://example.com/a b\r\nc  ");
  EXPECT_TRUE(InputMemo("Give the url", "", url));
  EXPECT_EQ(url, "http://example.com/abc");
  ui_.AnswerText(" \r\n ");
  // An entry with nothing left after the removal counts as no entry.
  EXPECT_FALSE(InputMemo("Give the url", "", url));
}

TEST_F(InputDialogsTest, InputIntegerAsksAgainOnABadNumber) {
  Start();
  int32_t number = 5;
  // The first answer is refused and uses up one box, so the second is taken by the repeated
  // question.
  ui_.AnswerText("12a");
  ui_.AnswerText("1, 234");
  EXPECT_TRUE(InputInteger("Days", "Give number of days", number));
  EXPECT_EQ(number, 1234);
  auto asked = ui_.CallsOf("InputLine");
  ASSERT_EQ(asked.size(), 2u);
  // The complaint takes the place of the prompt in the second box.
  EXPECT_EQ(asked[1].Text, "Bad number. Try again.");
  EXPECT_EQ(asked[1].Value, "5") << "the starting number is offered again";
  ui_.AnswerCancel();
  EXPECT_FALSE(InputInteger("Days", "Give number of days", number));
  // A cancel leaves the number accepted before.
  EXPECT_EQ(number, 1234);
}

TEST_F(InputDialogsTest, InputIntegerInRange) {
  Start();
  int32_t day = 3;
  // 31 is a good number but above 28, so it costs one beep and a second box that shows the bounds.
  ui_.AnswerText("31");
  ui_.AnswerText("28");
  EXPECT_TRUE(InputIntegerInRange("Day", "Give the day", day, 1, 28));
  EXPECT_EQ(day, 28);
  auto asked = ui_.CallsOf("InputLine");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].Text, "Must be >= 1 and <= 28 ");
  EXPECT_EQ(asked[1].Value, "3");
  EXPECT_EQ(ui_.CallsOf("Beep").size(), 1u);

  // Cancelling the re-ask ends the dialog without a number, also from a starting number
  // outside the bounds.
  for (int32_t start : {3, 99}) {
    day = start;
    ui_.AnswerText("31");
    ui_.AnswerCancel();
    EXPECT_FALSE(InputIntegerInRange("Day", "Give the day", day, 1, 28));
    // The refused 31 must not have reached the caller's variable.
    EXPECT_EQ(day, start);
  }
}

TEST_F(InputDialogsTest, InputDate) {
  Start();
  // Overrides the fixture's clock until the end of the test.
  TScopedClock today(EncodeDate(2006, 3, 5));
  TDateTime date = 0;
  // No year is typed, so it comes from the date offered, 2006.
  ui_.AnswerText("7/9");
  EXPECT_TRUE(InputDate("Give the date", "MM/dd/yyyy", date));
  EXPECT_EQ(date, EncodeDate(2006, 7, 9));
  EXPECT_EQ(ui_.CallsOf("InputQuery")[0].Value, "03/05/2006") << "0 offers today";

  // The settings and the format passed below both change to day first, so the same "7/9" now means
  // 7 September instead of 9 July.
  TFormatSettings settings = GetFormatSettings();
  settings.ShortDateFormat = "dd/MM/yyyy";
  SetFormatSettings(settings);
  date = EncodeDate(2006, 3, 5);
  ui_.AnswerText("7/9");
  EXPECT_TRUE(InputDate("Give the date", "dd/MM/yyyy", date));
  EXPECT_EQ(date, EncodeDate(2006, 9, 7));

  ui_.AnswerCancel();
  EXPECT_FALSE(InputDate("Give the date", "", date));
  EXPECT_EQ(date, EncodeDate(2006, 9, 7));
}

// The date box shows its date with the date separator in force; what it shows, left as it is
// or typed that way, reads back as that date, and a slash still parts the fields.
TEST_F(InputDialogsTest, InputDateReadsTheSeparatorItShows) {
  Start();
  TScopedClock today(EncodeDate(2026, 3, 5));
  // Day 15 cannot be a month, so reading the fields in the wrong order could not pass unnoticed.
  const TDateTime shown = EncodeDate(2026, 12, 15);
  const struct {
    char separator;
    const char* dayFirstFormat;
  } separators[] = {{'.', "dd/MM/yyyy"}, {'-', "MM/dd/yyyy"}, {'/', "dd/MM/yyyy"}};
  for (const auto& s : separators) {
    TFormatSettings settings = GetFormatSettings();
    settings.ShortDateFormat = s.dayFirstFormat;
    settings.DateSeparator = s.separator;
    SetFormatSettings(settings);
    // Taken from the format itself, since one of the three rows puts the month first in spite of
    // the field's name.
    const bool dayFirst = s.dayFirstFormat[0] == 'd';
    const std::string sep(1, s.separator);
    // Both short forms mean 1 February 2026 in the order in force: "1.2.26" with a dot and day
    // first, "2-1-26" with a hyphen and month first. Mixing the separator with a slash is refused
    // unless the separator is the slash. The last row uses a separator that is neither.
    const struct {
      std::string typed;
      TDateTime taken;  // 0: refused
    } cases[] = {
        {"", EncodeDate(2026, 3, 5)},
        {DateToStr(shown), shown},  // OK on the date as shown
        {dayFirst ? "1" + sep + "2" + sep + "26" : "2" + sep + "1" + sep + "26",
         EncodeDate(2026, 2, 1)},
        {dayFirst ? "1/2/26" : "2/1/26", EncodeDate(2026, 2, 1)},
        {dayFirst ? "1" + sep + "2" + sep + "202" : "2" + sep + "1" + sep + "202", 0},
        {"1" + sep + "2/2026", s.separator == '/' ? EncodeDate(2026, 2, 1) : 0},
        {s.separator == '.' ? "1-2-2026" : "1.2.2026", 0},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.typed + " with " + sep);
      ui_.Calls.clear();
      // Starts from 15 December, while today is 5 March, so an empty entry that kept the shown
      // date would be caught.
      TDateTime date = shown;
      ui_.AnswerText(c.typed);
      EXPECT_EQ(InputDate("Give the date", s.dayFirstFormat, date), c.taken != 0);
      // After a refusal the caller's date must be unchanged.
      EXPECT_EQ(date, c.taken != 0 ? c.taken : shown);
    }
  }
}

// What the person typed is taken as typed, or refused with the entry as typed: the date box
// never drops a character, and an impossible date never becomes another one.
TEST_F(InputDialogsTest, InputDateTakesTheDateTypedOrRefusesIt) {
  Start();
  TScopedClock today(EncodeDate(2026, 3, 5));
  TFormatSettings settings = GetFormatSettings();
  settings.ShortDateFormat = "MM/dd/yyyy";
  SetFormatSettings(settings);
  const TDateTime shown = EncodeDate(2026, 3, 5);
  struct Case {
    const char* typed;
    TDateTime taken;  // 0: refused
  };
  const Case cases[] = {
      {"02/03/2026", EncodeDate(2026, 2, 3)},
      {"2/28", EncodeDate(2026, 2, 28)},
      {"", EncodeDate(2026, 3, 5)},
      {"02/30/2026", 0},
      {"13/1/2026", 0},
      {"7a/9", 0},
      {"3/15/2024/9", 0},
      {"12a.b5x", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ui_.Calls.clear();
    // Cleared with the recorded calls in each pass, so that the box and log line checked below
    // belong to this entry.
    RunLog->ClearStrings();
    TDateTime date = shown;
    ui_.AnswerText(c.typed);
    EXPECT_EQ(InputDate("Give deposit date", "MM/dd/yyyy", date), c.taken != 0);
    EXPECT_EQ(date, c.taken != 0 ? c.taken : shown);
    const auto boxes = ui_.CallsOf("MessageDlg");
    if (c.taken != 0) {
      EXPECT_TRUE(boxes.empty());
      continue;
    }
    ASSERT_EQ(boxes.size(), 1u);
    // The "\r" right after the entry proves that it is quoted whole: "12a.b5x" must appear with
    // its letters and its dot.
    EXPECT_EQ(boxes[0].Text.rfind(std::string("Invalid date! ") + c.typed + "\r", 0), 0u)
        << boxes[0].Text;
    ASSERT_GE(RunLog->Count(), 1);
    EXPECT_NE(RunLog->Strings(RunLog->Count() - 1).find(std::string("Invalid date! ") + c.typed),
              std::string::npos);
    // A refused entry is the person's slip and must not put the program in its error state.
    EXPECT_FALSE(ErrorFlag);
  }
}

// Keeps the check mark in a plain field, so the test can read it without a real menu.
class FakeMenuItem : public IMenuItem {
 public:
  bool Checked() const override { return checked; }
  void SetChecked(bool Value) override { checked = Value; }
  bool checked = false;
};

TEST_F(InputDialogsTest, ToggleMenuItemAndFolders) {
  Start();
  FakeMenuItem item;
  // WorkFlag is shared by the program, so it is given a known value first. ToggleMenuItem flips
  // the item, copies the new state to WorkFlag and returns it.
  WorkFlag = false;
  EXPECT_TRUE(ToggleMenuItem(item));
  EXPECT_TRUE(item.checked && WorkFlag);
  EXPECT_FALSE(ToggleMenuItem(item));
  EXPECT_FALSE(WorkFlag);

  std::string path = "stale";
  ui_.AnswerCancel();
  EXPECT_FALSE(BrowseForFolder(path, "Choose the directory to copy the tables", dir_.dir()));
  // A cancel empties the path, unlike InputLine, which keeps the caller's text; a caller must not
  // count on its old value.
  EXPECT_EQ(path, "");
  ui_.AnswerText("/backup/tables");
  EXPECT_TRUE(BrowseForFolder(path, "Choose the directory to copy the tables", dir_.dir()));
  EXPECT_EQ(path, "/backup/tables");
}

TEST_F(InputDialogsTest, SavedQueryFilesStaySortedAndUnique) {
  Start();
  const std::string file = AppDir + "\\query_checks.sql";
  AppendUniqueLine("select * from Checks", file, true);
  AppendUniqueLine("select * from Advance", file, true);
  EXPECT_EQ(ReadFileBytes(File("query_checks.sql")),
            "select * from Advance\r\nselect * from Checks\r\n");
  // The backup holds the file as it stood before the second line was added.
  EXPECT_EQ(ReadFileBytes(File("query_checks.bak")), "select * from Checks\r\n");
  // Differs from a stored line in case alone, so it counts as a duplicate: nothing is added and
  // the first spelling stays.
  AppendUniqueLine("SELECT * FROM CHECKS", file, true);
  EXPECT_EQ(ReadFileBytes(File("query_checks.sql")),
            "select * from Advance\r\nselect * from Checks\r\n");
  EXPECT_EQ(ReadFileBytes(File("query_checks.bak")), ReadFileBytes(File("query_checks.sql")))
      << "the file is written again and the previous one kept";
}

}  // namespace
}  // namespace general
