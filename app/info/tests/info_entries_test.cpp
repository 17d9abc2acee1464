// Entries: the header line, the word wrap, adding to new and existing entries, rich text,
// changing keys over each scope (under a filter, and rolled back whole), deleting keys and
// lines, and moving a line to the first place.
#include <functional>
#include <string>

#include "app/info/tests/info_test_support.h"
#include "general/general_error.h"
#include "general/general_state.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/format_settings.h"

namespace infotest {
namespace {

// Widens short text with trailing blanks and leaves longer text whole instead of cutting it. The
// expected header columns depend on both: Pad("Emma", 20) is the name and 16 blanks, while a key
// longer than its column pushes whatever follows to the right.
std::string Pad(std::string Text, size_t Width) {
  if (Text.size() < Width) Text.resize(Width, ' ');
  return Text;
}

// Adds three helpers to InfoTest: one reads an entry back, one records the SQL of the work query,
// and one plays the change dialog. The list statements_ stays empty until a test calls
// RecordStatements, so the statements of the seeding are left out of the comparison.
class InfoEntriesTest : public InfoTest {
 public:
  // The Info rows (Key1|Key2|Key3|LineNo|Text_) of one entry.
  Strings Entry(const std::string& K1, const std::string& K2, const std::string& K3) {
    // The rows keep the order of InfoRows, so for an entry whose lines have no gap the index in
    // the result equals the line number, with the header at 0. An unknown entry gives an empty
    // list.
    Strings rows;
    for (const std::string& row : InfoRows()) {
      // Searching backwards from position 0 can match only at the start of the row, so this is a
      // prefix test. The closing bar in the prefix keeps a key such as Emma from also matching a
      // longer key that begins with it.
      if (row.rfind(K1 + "|" + K2 + "|" + K3 + "|", 0) == 0) rows.push_back(row);
    }
    return rows;
  }
  // The statements StoreQuery1 runs from now on.
  void RecordStatements() {
    // The handler stays on the query for the rest of the test and records each text just before it
    // runs. Trailing blanks are cut so the expected strings need not carry them.
    M().StoreQuery1().BeforeExecute = [this](TObject*) {
      statements_.push_back(TrimRight(M().StoreQuery1().StatementText()));
    };
  }
  // Stands in for a user who fills in the change dialog and presses OK. It leaves nothing but a
  // posted record behind; the caller still sets the scope in S() where needed and runs ChangeKeys
  // itself.
  void ChangeDialog(const std::string& K1, const std::string& K2, const std::string& K3,
                    TDateTime Date, bool Read, bool Own) {
    // The record has to be prepared before it is edited, since the keys, date and flags set below
    // replace what the preparation put there.
    M().PrepareEntryRecord(false);
    app::TlumMemTable& record = M().lumTempInfo();
    record.Edit();
    record.FieldByName("Key1")->SetAsString(K1);
    record.FieldByName("Key2")->SetAsString(K2);
    record.FieldByName("Key3")->SetAsString(K3);
    record.FieldByName("Dates")->SetAsDateTime(Date);
    record.FieldByName("IRead")->SetAsBoolean(Read);
    record.FieldByName("IOwn")->SetAsBoolean(Own);
    record.Post();
  }
  Strings statements_;
};

// The header holds Key3, Key2 and Key1 in columns of 20, 20 and 19, then the date and two flags,
// with a blank between the parts. That makes 20+1+20+1+19+1+10+4 = 76 characters. A Key1 of 20
// characters would need 77, so the last flag is lost and the line ends at R.
TEST_F(InfoEntriesTest, HeaderLines) {
  struct Case {
    std::string Format, K1;
    bool Read, Own;
    std::string Expected;
  };
  const std::string key1 = "ABCDEFGHIJKLMNOPQRST";
  Open();
  for (const Case& c :
       {Case{"MM/dd/yyyy", "Books", true, true,
             Pad("Emma", 20) + " " + Pad("Novel", 20) + " " + Pad("Books", 19) + " 03/01/2024 R O"},
        Case{"dd/MM/yyyy", "Films", false, false,
             Pad("Emma", 20) + " " + Pad("Novel", 20) + " " + Pad("Films", 19) + " 01/03/2024 N D"},
        // A 20-character Key1 shifts the rest: the flag of ownership falls off the line.
        Case{"MM/dd/yyyy", key1, true, true,
             Pad("Emma", 20) + " " + Pad("Novel", 20) + " " + key1 + " 03/01/2024 R"}}) {
    TFormatSettings settings = GetFormatSettings();
    settings.ShortDateFormat = c.Format;
    // The scope object must stay a named local that lives to the end of the pass: the date goes
    // into the header as text while Add runs, so the format has to be in force at that moment.
    TThreadFormatSettings scope(settings);
    // The text is empty, so the add writes the header and no text line, which is why the entry is
    // compared with a list of one row.
    Add({c.K1, "Novel", "Emma", "", EncodeDate(2024, 3, 1), c.Read, c.Own});
    EXPECT_EQ(Entry(c.K1, "Novel", "Emma"), Strings{c.K1 + "|Novel|Emma|0|" + c.Expected});
    EXPECT_EQ(Current(), c.K1 + "/Novel/Emma/0");
  }
}

// The limits are tried from both sides. 76 characters stay on one line; 39+1+37 = 77 break at the
// blank, which is dropped; 77 without a blank are cut after 76. The last case has 90+15+60 = 165
// characters, cut into 76, 76 and 13, with its blanks kept.
TEST_F(InfoEntriesTest, TextIsCutIntoLinesOfAtMost76) {
  const std::string word90(90, 'w');
  struct Case {
    std::string Text;
    Strings Lines;
  };
  Open();
  int n = 0;
  for (const Case& c :
       {Case{std::string(76, 'a'), {std::string(76, 'a')}},
        Case{std::string(39, 'b') + " " + std::string(37, 'c'),
             {std::string(39, 'b'), std::string(37, 'c')}},
        Case{std::string(77, 'd'), {std::string(76, 'd'), "d"}},
        // Line ends, tabs and runs of blanks of the dialog's text become single blanks.
        Case{"  one\ttwo\r\n\r\nthree   four  ", {"one two three four"}},
        // After an over-long word the rest is cut every 76 characters, words or not.
        Case{word90 + " one two three " + std::string(60, 'x'),
             {std::string(76, 'w'), std::string(14, 'w') + " one two three " + std::string(47, 'x'),
              std::string(13, 'x')}}}) {
    // Each case gets a Key3 of its own, because adding to the same entry would append the text
    // after the lines of the case before.
    const std::string key3 = "E" + std::to_string(++n);
    Add({"Wrap", "Cases", key3, c.Text, EncodeDate(2024, 1, 1)});
    Strings expected;
    for (size_t i = 0; i < c.Lines.size(); ++i) {
      // Text lines are numbered from 1, as 0 belongs to the header; hence i + 1.
      expected.push_back("Wrap|Cases|" + key3 + "|" + std::to_string(i + 1) + "|" + c.Lines[i]);
    }
    Strings rows = Entry("Wrap", "Cases", key3);
    // Erasing the first element of an empty list is undefined, so the test has to stop here when
    // the add wrote nothing. The header is then dropped, because only the wrapped lines are of
    // interest.
    ASSERT_FALSE(rows.empty());
    rows.erase(rows.begin());
    EXPECT_EQ(rows, expected) << key3;
  }
}

TEST_F(InfoEntriesTest, AddingToAnEntryAppendsAfterItsHighestLine) {
  Open();
  Add({"Books", "Novel", "Emma", "one", EncodeDate(2024, 1, 1)});
  for (int line = 2; line <= 7; ++line) {
    Add({"Books", "Novel", "Emma", "line " + std::to_string(line), EncodeDate(2024, 1, 1)});
  }
  // The later date makes it possible to tell which add the remembered date came from: the earlier
  // ones carry the first of January.
  Add({"Books", "Novel", "Emma", "eight", EncodeDate(2024, 2, 2)});
  Strings rows = Entry("Books", "Novel", "Emma");
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[0].substr(0, 17), "Books|Novel|Emma|");
  EXPECT_EQ(rows[7], "Books|Novel|Emma|7|line 7");
  EXPECT_EQ(rows[8], "Books|Novel|Emma|8|eight");
  // One path of its own; the date of the last add is the next add's default.
  EXPECT_EQ(Ukey3Rows(), Strings{"Books|Novel|Emma|Books|Novel|Emma|"});
  EXPECT_EQ(S().RememberedDate, EncodeDate(2024, 2, 2));
  M().PrepareEntryRecord(true);
  EXPECT_EQ(M().lumTempInfo().FieldByName("Dates")->AsDateTime(), EncodeDate(2024, 2, 2));

  // An add with an empty key adds nothing.
  Add({"Books", "", "Emma", "lost", EncodeDate(2024, 1, 1)});
  // Counts the rows of the whole table and not those of one entry, so a row stored under the
  // incomplete key would show up too.
  EXPECT_EQ(InfoRows().size(), 9u);
}

TEST_F(InfoEntriesTest, RichTextGoesOnTheFirstLineAddedOnly) {
  Open();
  M().PrepareEntryRecord(false);
  app::TlumMemTable& record = M().lumTempInfo();
  record.Edit();
  record.FieldByName("Key1")->SetAsString("Books");
  record.FieldByName("Key2")->SetAsString("Novel");
  record.FieldByName("Key3")->SetAsString("Emma");
  record.FieldByName("RichMemo")->SetAsString("{\\rtf1 rich}");
  record.Post();
  // Two words of 50 letters cannot share a line of 76, so the add writes the header and two text
  // lines, the three rows read back below.
  S().TextToAdd = std::string(50, 'a') + " " + std::string(50, 'b');
  M().AddKeyText();
  // After the add both the dialog's record and the pending rich text are empty, so nothing of this
  // add can be carried into the next one.
  EXPECT_TRUE(M().lumTempInfo().IsEmpty());
  EXPECT_EQ(S().PendingRichText, "");
  app::TStoreTable& info = M().Info();
  Strings memos;
  for (int line = 0; line <= 2; ++line) {
    ASSERT_TRUE(info.FindKey({Variant("Books"), Variant("Novel"), Variant("Emma"), Variant(line)}));
    memos.push_back(info.FieldByName("Memo")->AsString());
  }
  EXPECT_EQ(memos, (Strings{"{\\rtf1 rich}", "", ""}));
}

// Books/Novel/Emma (two lines), Books/Novel/Zola, Books/Poetry/Keats, People/Friends/Ann, and
// the cross key Authors/Women/Jane to Emma.
class InfoChangeTest : public InfoEntriesTest {
 public:
  void SetUp() override {
    InfoEntriesTest::SetUp();
    // Four entries with a header and one text line each give 8 Info rows. Zola, Keats and Ann are
    // dated before 2024, which the filter test relies on, and Zola's date is the one checked after
    // a group change.
    Seed({{"Books", "Novel", "Emma", "one two", EncodeDate(2024, 1, 10), true, true},
          {"Books", "Novel", "Zola", "three", EncodeDate(2023, 3, 5)},
          {"Books", "Poetry", "Keats", "odes", EncodeDate(2023, 5, 1)},
          {"People", "Friends", "Ann", "555-1234", EncodeDate(2022, 6, 1)}});
    // This path belongs to another group but leads to Emma. It shows whether changes and deletions
    // also follow the Cross fields, and it sorts before the others, so the tests find it at
    // Ukey3Rows()[0].
    AddPath("Authors", "Women", "Jane", "Books", "Novel", "Emma");
    // ChangeKeys and DeleteKey work from the entry Info stands on, so the tests below all start
    // from Books/Novel/Emma.
    ASSERT_TRUE(M().Info().FindKey({Variant("Books"), Variant("Novel"), Variant("Emma")}));
  }
  void ChangeDialogFor(const std::string& K1, const std::string& K2) {
    // Key3 stays empty because a group is being renamed. The date is one that no seeded entry has,
    // so it would be noticed if it were written into the entries of the group.
    ChangeDialog(K1, K2, "", EncodeDate(2025, 1, 1), true, false);
  }
  // Key1/Key2/Key3 of every header, and the first 41 characters of its text.
  Strings Headers() {
    Strings headers;
    for (const std::string& row : InfoRows()) {
      size_t line = row.find("|0|");
      // The cut passes the three characters of the marker and then takes 20+1+20 = 41 characters,
      // the Key3 and Key2 columns of the header text. Key1, date and flags are left out, so the
      // expected lists stay short.
      if (line != std::string::npos) headers.push_back(row.substr(0, line + 3 + 41));
    }
    return headers;
  }
};

// With the scope left as it is, one entry is renamed, and here the dialog's date and flags do
// apply to it, unlike in a group change.
TEST_F(InfoChangeTest, ChangingTheKeysOfOneEntry) {
  RecordStatements();
  ChangeDialog("Books", "Novel", "Emmy", EncodeDate(2025, 5, 6), false, true);
  M().ChangeKeys();
  // The order matters: first the entry's own path, then the paths that lead to it, then its Info
  // rows. The select comes last and uses the new keys, since the rows already carry them; it finds
  // the header whose text repeats the keys and must be written anew.
  EXPECT_EQ(statements_,
            (Strings{"update Ukey3 set IRead = False, IOwn = True, Dates = '2025-05-06',  Key1 = "
                     "'Books', Key2 = 'Novel', Key3 = 'Emmy' where Key1 = 'Books' and Key2 = "
                     "'Novel' and Key3 = 'Emma'",
                     "update Ukey3 set IRead = False,IOwn = True,Dates = '2025-05-06',  Cross1 = "
                     "'Books', Cross2 = 'Novel', Cross3 = 'Emmy' where Cross1 = 'Books' and Cross2 "
                     "= 'Novel' and Cross3 = 'Emma'",
                     "update Info set IRead = False, IOwn = True, Dates = '2025-05-06', Key1 = "
                     "'Books', Key2 = 'Novel', Key3 = 'Emmy' where Key1 = 'Books' and Key2 = "
                     "'Novel' and Key3 = 'Emma'",
                     "select * from Info where LineNo = 0 and Key1 = 'Books' and Key2 = 'Novel' "
                     "and Key3 = 'Emmy'"}));
  EXPECT_EQ(Entry("Books", "Novel", "Emmy"),
            (Strings{"Books|Novel|Emmy|0|" + Pad("Emmy", 20) + " " + Pad("Novel", 20) + " " +
                         Pad("Books", 19) + " 05/06/2025 N O",
                     "Books|Novel|Emmy|1|one two"}));
  // The path from Authors keeps its own keys and gets the new target, otherwise it would lead to
  // an entry that no longer exists.
  EXPECT_EQ(Ukey3Rows()[0], "Authors|Women|Jane|Books|Novel|Emmy|");
  EXPECT_EQ(Current(), "Books/Novel/Emmy/0");
  EXPECT_EQ(S().RememberedDate, EncodeDate(2025, 5, 6));
}

// One group change: the scope, the new keys and the headers expected in the whole table
// afterwards. L3 false takes in every Key3 under the current Key1 and Key2; L2 false takes in
// every Key2 under the current Key1, even with L3 true.
struct TGroupChange {
  bool L2, L3;
  std::string K1, K2;
  Strings Headers;
};

// Renames the group of the scope; every entry and path in it follows, each header keeping its
// own date and flags, the lines their dates (no Key3 level).
void CheckGroupChange(InfoChangeTest& Test, const TGroupChange& C) {
  Test.ChangeDialogFor(C.K1, C.K2);
  Test.S().L2 = C.L2;
  Test.S().L3 = C.L3;
  Test.M().ChangeKeys();
  // The list covers the whole table, so it also proves that entries outside the renamed group kept
  // their keys.
  EXPECT_EQ(Test.Headers(), C.Headers);
  // With L2 set, Key2 is the renamed level and becomes Fiction; without it only Key1 changes and
  // the entry keeps Novel.
  const std::string key2 = C.L2 ? "Fiction" : "Novel";
  // Info stands on the first entry of the renamed group.
  EXPECT_EQ(Test.Current(), C.K1 + "/" + key2 + "/Emma/0");
  app::TStoreTable& info = Test.M().Info();
  // Zola is checked because the change starts from Emma. Its own date of March 2023 must survive
  // both in the Dates field and in the rebuilt header text, instead of the 2025 date typed into
  // the dialog.
  ASSERT_TRUE(info.FindKey({Variant(C.K1), Variant(key2), Variant("Zola"), Variant(0)}));
  EXPECT_EQ(info.FieldByName("Dates")->AsDateTime(), EncodeDate(2023, 3, 5));
  EXPECT_NE(info.FieldByName("Text_")->AsString().find("03/05/2023 R D"), std::string::npos);
  EXPECT_EQ(Test.Ukey3Rows()[0], "Authors|Women|Jane|" + C.K1 + "|" + key2 + "|Emma|");
}

// The group is Books/Novel, so Emma and Zola move to Fiction while Keats, under Poetry of the same
// Key1, stays where it is.
TEST_F(InfoChangeTest, ChangingAllKey3RenamesKey2OfTheGroup) {
  CheckGroupChange(*this, {true,
                           false,
                           "Books",
                           "Fiction",
                           {"Books|Fiction|Emma|0|" + Pad("Emma", 20) + " " + Pad("Fiction", 20),
                            "Books|Fiction|Zola|0|" + Pad("Zola", 20) + " " + Pad("Fiction", 20),
                            "Books|Poetry|Keats|0|" + Pad("Keats", 20) + " " + Pad("Poetry", 20),
                            "People|Friends|Ann|0|" + Pad("Ann", 20) + " " + Pad("Friends", 20)}});
}

// The group is everything under Books, Poetry included. The empty Key2 of the dialog is accepted
// here, because that level is not renamed and the entries keep their own.
TEST_F(InfoChangeTest, ChangingAllKey2RenamesKey1Only) {
  CheckGroupChange(*this, {false,
                           true,
                           "Library",
                           "",
                           {"Library|Novel|Emma|0|" + Pad("Emma", 20) + " " + Pad("Novel", 20),
                            "Library|Novel|Zola|0|" + Pad("Zola", 20) + " " + Pad("Novel", 20),
                            "Library|Poetry|Keats|0|" + Pad("Keats", 20) + " " + Pad("Poetry", 20),
                            "People|Friends|Ann|0|" + Pad("Ann", 20) + " " + Pad("Friends", 20)}});
}

TEST_F(InfoChangeTest, AHeaderTheFilterHidesIsRewrittenToo) {
  S().DateFilter = EncodeDate(2024, 1, 1);
  M().SetInfoFilter();
  // Emma is dated 10 January 2024 and passes the filter, so it can still be found. Zola, dated
  // 2023, is hidden but belongs to the group about to be renamed.
  ASSERT_TRUE(M().Info().FindKey({Variant("Books"), Variant("Novel"), Variant("Emma")}));
  ChangeDialog("Books", "Fiction", "", EncodeDate(2025, 1, 1), true, false);
  S().L3 = false;
  M().ChangeKeys();
  // The filter has to be on again after the change. Entry still lists Zola below, so InfoRows
  // reads past the filter.
  EXPECT_TRUE(M().Info().Filtered());
  ASSERT_EQ(Entry("Books", "Fiction", "Zola").size(), 2u);
  // The 62 characters are the 21 of the keys and line number with their bars, then the 41 of the
  // Key3 and Key2 columns. Had the hidden header been skipped, its text would still say Novel
  // here.
  EXPECT_EQ(Entry("Books", "Fiction", "Zola")[0].substr(0, 62),
            "Books|Fiction|Zola|0|" + Pad("Zola", 20) + " " + Pad("Fiction", 20));
}

TEST_F(InfoChangeTest, AChangeOntoAnExistingPathIsRolledBackWhole) {
  // Both tables are copied before the change, so the checks after the failure compare every row
  // and would catch a half-finished rename.
  const Strings info = InfoRows();
  const Strings ukey3 = Ukey3Rows();
  ChangeDialog("Books", "Novel", "Zola", EncodeDate(2025, 1, 1), false, false);
  // The path Books/Novel/Zola exists already, so the renamed path of Emma collides with it. The
  // error reaches the caller, but only after the transaction has been ended and the keys in S()
  // are back on Emma.
  EXPECT_THROW(M().ChangeKeys(), general::EMyQuery);
  EXPECT_EQ(InfoRows(), info);
  EXPECT_EQ(Ukey3Rows(), ukey3);
  EXPECT_FALSE(M().Database().InTransaction());
  EXPECT_EQ(S().K1 + "/" + S().K2 + "/" + S().K3, "Books/Novel/Emma");
}

TEST_F(InfoChangeTest, AHeaderThatCannotBeFoundRollsTheChangeBackWithoutClosingTheProgram) {
  const Strings info = InfoRows();
  const Strings ukey3 = Ukey3Rows();
  // Once the headers to rewrite are selected, Zola's is out of the module's reach.
  M().StoreQuery1().AfterOpen = [this](TDataSet*) {
    M().Info().SetFilter("Key3 <> 'Zola'");
    M().Info().SetFiltered(true);
  };
  ChangeDialog("Books", "Fiction", "", EncodeDate(2025, 1, 1), true, false);
  S().L3 = false;
  M().ChangeKeys();
  // Without this, a later opening of the query would set the filter again and spoil the check of
  // Filtered() below.
  M().StoreQuery1().AfterOpen = nullptr;
  EXPECT_EQ(InfoRows(), info);
  EXPECT_EQ(Ukey3Rows(), ukey3);
  EXPECT_FALSE(M().Database().InTransaction());
  EXPECT_FALSE(general::ErrorFlag);
  EXPECT_FALSE(M().Info().Filtered());
  auto errors = components_.ui.CallsOf("MessageDlg");
  ASSERT_EQ(errors.size(), 1u);
  // Only the part before the first carriage return is compared. It names the header by its new
  // keys, Key3 first, so Fiction appears although the rename is undone.
  EXPECT_EQ(errors[0].Text.substr(0, errors[0].Text.find('\r')),
            "Keys not changed, a header line was not found: Zola; Fiction; Books");
  EXPECT_EQ(S().K1 + "/" + S().K2 + "/" + S().K3, "Books/Novel/Emma");
}

// Key3 may stay empty, as L3 is off, but Key2 is the level to be renamed. The refusal has to come
// before the first statement, hence the empty list.
TEST_F(InfoChangeTest, ARenamedLevelWithoutAKeyIsRefused) {
  const Strings info = InfoRows();
  RecordStatements();
  ChangeDialog("Books", "", "", EncodeDate(2025, 1, 1), false, false);
  S().L3 = false;
  M().ChangeKeys();
  EXPECT_TRUE(statements_.empty());
  EXPECT_EQ(InfoRows(), info);
  EXPECT_EQ(components_.ui.CallsOf("MessageDlg").size(), 1u);
}

TEST_F(InfoChangeTest, DeletingAllKey2RemovesTheGroupAndThePathsIntoIt) {
  // Switching Key2 off widens the scope to everything under Books, so the statements carry a
  // condition on Key1 alone.
  S().L2 = false;
  components_.ui.AnswerModal(mrYes);
  RecordStatements();
  M().DeleteKey();
  EXPECT_EQ(components_.ui.CallsOf("MessageDlg")[0].Text, "Deleting All key2; Books");
  // The second delete goes by Cross1 and removes Authors/Women/Jane, a path outside the group that
  // would otherwise lead to a deleted entry.
  EXPECT_EQ(statements_, (Strings{"delete from Ukey3  where Key1 = 'Books'",
                                  "delete from Ukey3  where Cross1 = 'Books'",
                                  "delete from Info where Key1 = 'Books'"}));
  EXPECT_EQ(Headers().size(), 1u);
  EXPECT_EQ(Ukey3Rows(), Strings{"People|Friends|Ann|People|Friends|Ann|"});
  EXPECT_EQ(Current(), "People/Friends/Ann/0");
}

TEST_F(InfoChangeTest, DeletingEverythingAsksTwice) {
  S().L1 = false;
  // Answers are queued in the order the questions come. The first run stops at the second question
  // and must leave the 8 seeded rows; only the second run gets yes twice.
  components_.ui.AnswerModal(mrYes);
  components_.ui.AnswerModal(mrNo);
  M().DeleteKey();
  EXPECT_EQ(InfoRows().size(), 8u);
  components_.ui.AnswerModal(mrYes);
  components_.ui.AnswerModal(mrYes);
  M().DeleteKey();
  auto calls = components_.ui.CallsOf("MessageDlg");
  EXPECT_EQ(calls.back().Text, "All the tables will be emptied! Be sure you have a backup!");
  // The list also holds the questions of the refused run, so the two of the last run are read from
  // its end.
  EXPECT_EQ(calls[calls.size() - 2].Text, "Emptying all the tables?");
  EXPECT_TRUE(InfoRows().empty());
  EXPECT_TRUE(Ukey3Rows().empty());
  // Emptying leaves the table open, so the window can go on working with it.
  EXPECT_TRUE(M().Info().Active());
}

// Another copy of the program on the same folder (a module with its own session) adds to the
// tables while this copy's module stays open: what this copy adds afterwards builds on it.
TEST_F(InfoEntriesTest, WhatAnotherCopyAddedMeanwhileIsBuiltOn) {
  // Through the add dialog's record and AddKeyText, as InfoTest::Add does for this copy.
  auto addThrough = [](app::TInfoModule& Module, const TEntry& Entry) {
    Module.PrepareEntryRecord(false);
    app::TlumMemTable& record = Module.lumTempInfo();
    record.Edit();
    record.FieldByName("Key1")->SetAsString(Entry.K1);
    record.FieldByName("Key2")->SetAsString(Entry.K2);
    record.FieldByName("Key3")->SetAsString(Entry.K3);
    record.FieldByName("Dates")->SetAsDateTime(Entry.Date);
    record.Post();
    // The text travels in the module's state and not in the record, so it has to be set before
    // AddKeyText cuts it into lines.
    Module.State().TextToAdd = Entry.Text;
    Module.AddKeyText();
  };
  // The phone book from the entry of the path (Key3 left out: the whole Key2 group).
  auto phoneBook = [](app::TInfoModule& Module, const std::string& K1, const std::string& K2,
                      const std::string& K3) {
    ASSERT_TRUE(
        Module.Info().FindKey({Variant(K1), Variant(K2), Variant(K3.empty() ? "Ann" : K3)}));
    // With L3 off the phone book takes the whole Key2 group. Ann serves in that case merely as the
    // member of the group on which Info has to stand.
    Module.State().L3 = !K3.empty();
    Module.AddToPhoneBook(false);
  };
  // Through the cross-key dialog's record: a path Key1..Key3 that leads to the entry of Target.
  auto crossKey = [](app::TInfoModule& Module, const Strings& Target, const Strings& Path) {
    ASSERT_TRUE(
        Module.Info().FindKey({Variant(Target[0]), Variant(Target[1]), Variant(Target[2])}));
    // Info must stand on the target first: the record then receives the new path, and AddCrossKey
    // joins the two.
    Module.PrepareEntryRecord(false);
    app::TlumMemTable& record = Module.lumTempInfo();
    record.Edit();
    for (int i = 0; i < 3; ++i) {
      record.FieldByName("Key" + std::to_string(i + 1))->SetAsString(Path[i]);
    }
    record.Post();
    Module.AddCrossKey();
  };
  // The lines of the entry but its header (dated by the first add), then its paths.
  auto entryAndPaths = [&](const std::string& K1, const std::string& K2, const std::string& K3) {
    Strings rows = Entry(K1, K2, K3);
    if (!rows.empty()) rows.erase(rows.begin());
    // The paths follow the text lines in the same list, so a path written twice would show up as
    // an extra row.
    for (const std::string& row : Ukey3Rows()) {
      if (row.rfind(K1 + "|" + K2 + "|" + K3 + "|", 0) == 0) rows.push_back(row);
    }
    return rows;
  };
  // Names the moment at which the other copy writes: before this copy starts, or in the middle of
  // its add, just before a row of Ukey3 or Info is posted.
  enum When { BeforeThisAdds, WhileThisPostsAPath, WhileThisPostsALine };
  struct Case {
    const char* Name;
    When OtherAddsWhen;
    std::function<void(app::TInfoModule& Other)> OtherAdds;
    std::function<void(app::TInfoModule& This)> ThisAdds;
    // What both left, as this copy reads it.
    std::function<Strings()> Rows;
    Strings Expected;
  };
  // This copy adds "mine" to the entry, the other copy "other's".
  auto adding = [&](const char* Name, When OtherAddsWhen, const std::string& K1,
                    const std::string& K2, const std::string& K3, Strings Expected) {
    // The closures run after this helper has returned, so the keys are captured by copy;
    // references to its parameters would dangle. The two helper lambdas live as long as the test
    // and can be captured by reference.
    return Case{Name,
                OtherAddsWhen,
                [=, &addThrough](app::TInfoModule& Other) {
                  addThrough(Other, {K1, K2, K3, "other's", EncodeDate(2024, 1, 1)});
                },
                [=, &addThrough](app::TInfoModule& This) {
                  addThrough(This, {K1, K2, K3, "mine", EncodeDate(2024, 1, 2)});
                },
                [=, &entryAndPaths] { return entryAndPaths(K1, K2, K3); },
                Expected};
  };
  // The cases run one after another on the same tables, so they use separate entries. In each of
  // them the expected rows hold the work of both copies without a number or a path taken twice.
  const Case cases[] = {
      adding("lines added to an entry while this copy adds its own", WhileThisPostsALine, "Notes",
             "Daily", "Mon",
             {"Notes|Daily|Mon|1|first", "Notes|Daily|Mon|2|other's", "Notes|Daily|Mon|3|mine",
              "Notes|Daily|Mon|Notes|Daily|Mon|"}),
      adding("an entry made while this copy posts the path of the same new entry",
             WhileThisPostsAPath, "Books", "Poems", "Ode",
             {"Books|Poems|Ode|1|other's", "Books|Poems|Ode|2|mine",
              "Books|Poems|Ode|Books|Poems|Ode|"}),
      adding("an entry made while this copy posts the header of the same new entry",
             WhileThisPostsALine, "Books", "Plays", "Lear",
             {"Books|Plays|Lear|1|other's", "Books|Plays|Lear|2|mine",
              "Books|Plays|Lear|Books|Plays|Lear|"}),
      adding("text added to an entry the other copy made", BeforeThisAdds, "Books", "Novel", "Emma",
             {"Books|Novel|Emma|1|other's", "Books|Novel|Emma|2|mine",
              "Books|Novel|Emma|Books|Novel|Emma|"}),
      {"a cross key the other copy added while this copy posts the same one",
       WhileThisPostsAPath,
       [&](app::TInfoModule& Other) {
         crossKey(Other, {"People", "Friends", "Ann"}, {"Friends", "Old", "Ann"});
       },
       [&](app::TInfoModule& This) {
         crossKey(This, {"People", "Friends", "Ann"}, {"Friends", "Old", "Ann"});
       },
       [&] {
         Strings rows;
         for (const std::string& row : Ukey3Rows()) {
           if (row.rfind("Friends|Old|Ann|", 0) == 0) rows.push_back(row);
         }
         return rows;
       },
       {"Friends|Old|Ann|People|Friends|Ann|"}},
      {"the phone book of a group, one of whose keys the other copy put in",
       BeforeThisAdds,
       [&](app::TInfoModule& Other) { phoneBook(Other, "People", "Friends", "Ann"); },
       [&](app::TInfoModule& This) { phoneBook(This, "People", "Friends", ""); },
       [&] { return PhoneRows(); },
       {"Ann|555-1234", "Bob|555-9876"}},
  };
  Seed({{"People", "Friends", "Ann", "555-1234"},
        {"People", "Friends", "Bob", "555-9876"},
        {"Notes", "Daily", "Mon", "first"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The second module is built for this one add and destroyed on return, so it leaves no open
    // tables or locks of its own while this copy goes on.
    auto otherAdds = [&] {
      app::TInfoModule other(links_);
      c.OtherAdds(other);
    };
    if (c.OtherAddsWhen == BeforeThisAdds) otherAdds();
    // The other copy adds right before this copy's first post of a path or a line writes.
    TDataSet& interrupted =
        c.OtherAddsWhen == WhileThisPostsAPath ? static_cast<TDataSet&>(M().Ukey3()) : M().Info();
    // Once only. The handler stays set while it runs: clearing it there would free the running
    // closure.
    bool added = false;
    if (c.OtherAddsWhen != BeforeThisAdds) {
      interrupted.BeforePost = [&](TDataSet*) {
        if (added) return;
        added = true;
        otherAdds();
      };
    }
    // A collision with the row of the other copy has to be settled inside the add, without an
    // exception reaching the user.
    EXPECT_NO_THROW(c.ThisAdds(M()));
    // The handler refers to variables of this pass, so it must be gone before they are.
    interrupted.BeforePost = nullptr;
    EXPECT_EQ(c.Rows(), c.Expected);
  }
}

// The rich text of an add goes with the first line the add writes, also when another copy of
// the program made the same new entry meanwhile: its header then heads the entry with the other
// copy's rich text, and this copy's rich text goes with this copy's first text line, as in an
// add to an entry that was there before.
TEST_F(InfoEntriesTest, RichTextOfAnAddStaysWithItsLinesWhenAnotherCopyMadeTheEntry) {
  enum When { BeforeThisAdds, WhileThisPostsTheHeader };
  struct Case {
    const char* Name;
    When OtherAddsWhen;
    std::string K3;
  };
  // A different Key3 per case makes sure that the second one also starts without an entry, so the
  // header post of both copies really meets.
  const Case cases[] = {
      {"the other copy made the entry before this copy adds to it", BeforeThisAdds, "Lear"},
      {"the other copy made the entry while this copy posts its header", WhileThisPostsTheHeader,
       "Hamlet"},
  };
  auto addThrough = [](app::TInfoModule& Module, const std::string& K3, const std::string& Text,
                       const std::string& Rich) {
    Module.PrepareEntryRecord(false);
    app::TlumMemTable& record = Module.lumTempInfo();
    record.Edit();
    record.FieldByName("Key1")->SetAsString("Books");
    record.FieldByName("Key2")->SetAsString("Plays");
    record.FieldByName("Key3")->SetAsString(K3);
    record.FieldByName("RichMemo")->SetAsString(Rich);
    record.Post();
    Module.State().TextToAdd = Text;
    Module.AddKeyText();
  };
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    bool otherAdded = false;
    auto otherAdds = [&] {
      // BeforePost fires again for the rows this copy posts afterwards; the guard keeps the other
      // copy to a single add.
      if (otherAdded) return;
      otherAdded = true;
      app::TInfoModule other(links_);
      addThrough(other, c.K3, "other's", "{\\rtf1 other's}");
    };
    if (c.OtherAddsWhen == BeforeThisAdds) otherAdds();
    if (c.OtherAddsWhen == WhileThisPostsTheHeader) {
      M().Info().BeforePost = [&](TDataSet*) { otherAdds(); };
    }
    EXPECT_NO_THROW(addThrough(M(), c.K3, "mine", "{\\rtf1 mine}"));
    M().Info().BeforePost = nullptr;
    EXPECT_EQ(S().PendingRichText, "");
    // LineNo|Text_|Memo of the entry's lines (the header's text left out).
    Strings lines;
    app::TStoreTable& info = M().Info();
    // Numbers run to 3, one past the last line expected, so a surplus line would appear in the
    // list. Missing numbers are skipped and show up as a shorter list.
    for (int line = 0; line <= 3; ++line) {
      if (!info.FindKey({Variant("Books"), Variant("Plays"), Variant(c.K3), Variant(line)})) {
        continue;
      }
      lines.push_back(std::to_string(line) + "|" +
                      (line == 0 ? "" : info.FieldByName("Text_")->AsString()) + "|" +
                      info.FieldByName("Memo")->AsString());
    }
    EXPECT_EQ(lines, (Strings{"0||{\\rtf1 other's}", "1|other's|", "2|mine|{\\rtf1 mine}"}));
  }
}

TEST_F(InfoEntriesTest, DeletingLines) {
  // Ann is built with four lines and sorts last, so nothing follows the lines that Delete Rest
  // removes. Emma comes before it and must keep both of its rows.
  Open();
  Add({"Books", "Novel", "Emma", "a", EncodeDate(2024, 1, 1)});
  Add({"People", "Friends", "Ann", "a", EncodeDate(2024, 1, 1)});
  for (const char* text : {"b", "c", "d"}) {
    Add({"People", "Friends", "Ann", text, EncodeDate(2024, 1, 1)});
  }
  app::TStoreTable& info = M().Info();
  // Delete Rest on line 3 of the last entry: lines 3 and 4 go, nothing before.
  ASSERT_TRUE(info.FindKey({Variant("People"), Variant("Friends"), Variant("Ann"), Variant(3)}));
  M().DeleteRestOfEntry();
  EXPECT_EQ(Entry("People", "Friends", "Ann").size(), 3u);
  EXPECT_EQ(Entry("People", "Friends", "Ann")[2], "People|Friends|Ann|2|b");
  EXPECT_EQ(Current(), "People/Friends/Ann/0");
  // Deleting line 1 makes the next one line 1.
  ASSERT_TRUE(info.FindKey({Variant("People"), Variant("Friends"), Variant("Ann"), Variant(1)}));
  M().DeleteLine();
  // Line b moves up from 2 to 1, so the numbering has no gap after a single line is deleted.
  EXPECT_EQ(Entry("People", "Friends", "Ann")[1], "People|Friends|Ann|1|b");
  EXPECT_EQ(Entry("Books", "Novel", "Emma").size(), 2u);
}

TEST_F(InfoEntriesTest, ALineHeldByAnotherUserStaysAndTheTableWorkEnds) {
  Open();
  Add({"Books", "Novel", "Emma", "a", EncodeDate(2024, 1, 1)});
  Add({"Books", "Novel", "Emma", "b", EncodeDate(2024, 1, 1)});
  // One retry and the shortest wait make the refused deletes fail quickly instead of holding up
  // the test.
  M().Session().SetLockRetryCount(1);
  M().Session().SetLockWaitTime(1);
  tablestore::TStoreTable other(nullptr);
  other.SetDatabaseName(folder_);
  other.SetTableName("Info");
  other.Open();
  ASSERT_TRUE(other.FindKey({Variant("Books"), Variant("Novel"), Variant("Emma"), Variant(1)}));
  other.Edit();
  for (bool rest : {false, true}) {
    ASSERT_TRUE(
        M().Info().FindKey({Variant("Books"), Variant("Novel"), Variant("Emma"), Variant(1)}));
    EXPECT_ANY_THROW(rest ? M().DeleteRestOfEntry() : M().DeleteLine());
    // The exception must not leave the controls disabled, or the grid would no longer follow the
    // table.
    EXPECT_FALSE(M().Info().ControlsDisabled()) << rest;
  }
  other.Cancel();
  other.Close();
  EXPECT_EQ(Entry("Books", "Novel", "Emma").size(), 3u);
}

TEST_F(InfoEntriesTest, MovingALineToTheFirstPlace) {
  Open();
  Add({"Books", "Novel", "Emma", "a", EncodeDate(2024, 1, 1)});
  for (const char* text : {"b", "c", "d", "e"}) {
    Add({"Books", "Novel", "Emma", text, EncodeDate(2024, 1, 1)});
  }
  app::TStoreTable& info = M().Info();
  ASSERT_TRUE(info.FindKey({Variant("Books"), Variant("Novel"), Variant("Emma"), Variant(3)}));
  // Takes out c and leaves a gap at 3, so the numbers are 1, 2, 4 and 5 when the last line is
  // moved.
  info.Delete();
  ASSERT_TRUE(info.FindKey({Variant("Books"), Variant("Novel"), Variant("Emma"), Variant(5)}));
  S().LineCounter = 5;
  M().MakeFirstLine();
  Strings rows = Entry("Books", "Novel", "Emma");
  rows.erase(rows.begin());
  // Line e goes from 5 to 1 and the lines above it each move down by one, whatever the gaps: a
  // from 1 to 2, b from 2 to 3, d from 4 to 5. The gap moves along, from 3 to 4.
  EXPECT_EQ(rows, (Strings{"Books|Novel|Emma|1|e", "Books|Novel|Emma|2|a", "Books|Novel|Emma|3|b",
                           "Books|Novel|Emma|5|d"}));
  EXPECT_EQ(Current(), "Books/Novel/Emma/0");
}

}  // namespace
}  // namespace infotest
