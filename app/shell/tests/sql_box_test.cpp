/*
 * Drives the SQL box of the main form: a statement is typed into Memo1 and run with the Open, Exec
 * or Temp button, or built by a menu item. The form passes it to the finance or information fake,
 * whose in-memory tables really execute it, so tests can check rows as well as menus, status text,
 * dialogs and beeps. Successful statements also go to a saved-query file and the settings, which
 * are read back here. Open prepares the form and its rows, and Run repeats the steps of a user
 * entering one statement.
 */
#include <gtest/gtest.h>

#include "app/shell/tests/shell_fakes.h"
#include "general/file_utils.h"
#include "general/general_state.h"
#include "general/my_string_list.h"
#include "general/saved_queries.h"
#include "general/settings_file.h"
#include "platform/rtl/app_paths.h"

namespace shelltest {
namespace {

using app::TMainForm1;

// The lines of a saved-query file.
std::vector<std::string> SavedLines(const std::string& File) {
  general::TMyStringList list(false);
  // A file that does not exist yet counts as no saved queries, so tests can ask before anything
  // was saved.
  if (general::FileExists(File)) list.LoadFromFile(File);
  std::vector<std::string> lines;
  for (int32_t i = 0; i < list.Count(); ++i) lines.push_back(list.Strings(i));
  return lines;
}

// The main window with Checks open and three register rows.
class SqlBoxTest : public ShellTest {
 protected:
  // The registration and the "/c" argument must come before Start, which makes the finance module;
  // finance_ is null until then and the rows can be added only afterwards.
  TMainForm1& Open() {
    RegisterAll();
    SetCommandLine(dir_.file("prog"), {"/c"});
    TMainForm1& form = Start();
    // Two rows have the budget "house" and one has "charity", so the queries below give 2, 1 or 3
    // rows, and RecNo 9 gives none.
    finance_->AddCheck(1, "Acme Hardware", "house", 12.5);
    finance_->AddCheck(2, "Red Cross", "charity", 50);
    finance_->AddCheck(3, "acme hardware", "house", 7);
    ui_.Calls.clear();
    return form;
  }

  // Types the statement into the box and presses the button.
  void Run(TMainForm1& Form, const std::string& Statement, app::TControl& Button) {
    // This click opens the box and empties it, so the text has to be set after it.
    Form.NewQuery1->Click();
    Form.Memo1.SetText(Statement);
    // Cleared for each run, so that a true value seen afterwards comes from this statement.
    general::ErrorFlag = false;
    Button.Click();
  }

  size_t Beeps() const { return ui_.CallsOf("Beep").size(); }
};

TEST_F(SqlBoxTest, OpenShowsTheRowsAndSavesTheStatementOnce) {
  TMainForm1& form = Open();
  const std::string statement = "select * from checks where Budget = 'house'";
  Run(form, statement, form.OpenButton);
  EXPECT_FALSE(form.SQLGroupBox1.Visible());
  EXPECT_EQ(ui_.Clipboard, statement);
  EXPECT_EQ(general::AppIni->ReadString("Query", "Query", ""), statement);
  EXPECT_EQ(form.StatusText(1), "");
  EXPECT_TRUE(form.CopytoTemp1->Enabled());
  EXPECT_TRUE(form.Query2->Enabled());
  EXPECT_FALSE(form.AppendtoTemp1->Enabled()) << "the work table is empty";
  EXPECT_EQ(finance_->Query.RecordCount(), 2);
  EXPECT_EQ(form.TableCode(), 17);
  // The result window, code 17, is the one child the main form lists.
  EXPECT_EQ(form.ChildForms(), (std::vector<app::IChildForm*>{Window(17)}));
  EXPECT_EQ(Beeps(), 1u);
  EXPECT_EQ(ui_.Cursor, crDefault);
  // The same statement again, cleaned the same way, keeps one line.
  Run(form, "  select *  from checks\r\nwhere Budget = 'house' ", form.OpenButton);
  Run(form, "select * from checks where RecNo = 2", form.OpenButton);
  // Three runs leave two lines in the order of first use: the second run differed from the first
  // in spacing and a line break, which cleaning removes.
  EXPECT_EQ(SavedLines(form.CheckQueryFile()),
            (std::vector<std::string>{"select * from checks where Budget = 'house'",
                                      "select * from checks where RecNo = 2"}));
}

// Covers a query without rows, an unknown table, a statement that belongs to Exec and text that is
// no statement. None of them may enable the commands that need a result, save the statement or
// raise ErrorFlag.
TEST_F(SqlBoxTest, StatementsThatShowNoRows) {
  struct Case {
    const char* statement;
    const char* status;
    bool box;
  };
  const Case cases[] = {
      {"select * from checks where Budget = 'none'",
       "Empty query: select * from checks where Budget = 'none'", false},
      {"select * from nosuch", "Error in query: select * from nosuch: ", true},
      {"update checks set Budget = 'x'", "", true},
      {"checks", "Error in query: checks: ", true},
  };
  TMainForm1& form = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    // The update case is expected to leave the status empty, so the text of the case before it has
    // to be removed first.
    form.SetStatusText(1, "");
    ui_.Calls.clear();
    Run(form, c.statement, form.OpenButton);
    const std::string status = form.StatusText(1);
    // For an error the table gives just the beginning, as the engine's reason follows it. The
    // other statuses are compared whole.
    if (std::string(c.status).rfind("Error in query: ", 0) == 0) {
      // The engine's message follows the statement, without the query routine's label.
      ASSERT_EQ(status.rfind(c.status, 0), 0u) << status;
      EXPECT_GT(status.size(), std::string(c.status).size()) << "the cause is missing";
      EXPECT_EQ(status.find("open_query"), std::string::npos) << status;
    } else {
      EXPECT_EQ(status, c.status);
    }
    EXPECT_FALSE(general::ErrorFlag) << "a mistyped statement does not close the program";
    EXPECT_FALSE(form.CopytoTemp1->Enabled());
    EXPECT_FALSE(form.Query2->Enabled());
    auto boxes = ui_.CallsOf("MessageDlg");
    ASSERT_EQ(boxes.size(), c.box ? 1u : 0u);
    // A box with an empty status marks the update case, where the user is pointed to Exec and no
    // query error is reported.
    if (c.box && status.empty()) {
      EXPECT_EQ(boxes[0].Text.rfind(std::string("Use exec for ") + c.statement, 0), 0u);
    } else if (c.box) {
      // The reason the panel may cut is shown whole, on its own line under the statement.
      const std::string cause = status.substr(std::string(c.status).size());
      // The box holds the same parts as the status but puts a carriage return where the status has
      // ": " before the cause. For the unknown table, cause is what remains after "Error in query:
      // select * from nosuch: ".
      EXPECT_EQ(
          boxes[0].Text.rfind(
              std::string("Error in query: ") + c.statement + "\r" + cause + "\rVersion: ", 0),
          0u)
          << boxes[0].Text;
    }
    EXPECT_EQ(ui_.Cursor, crDefault);
  }
  // Covers the query without rows too: it ran without an error, yet it is not saved.
  EXPECT_TRUE(SavedLines(form.CheckQueryFile()).empty());
  form.FormActivate();
  EXPECT_FALSE(form.Timer2().Active());
}

TEST_F(SqlBoxTest, BlankStatementDoesNothing) {
  TMainForm1& form = Open();
  ui_.Clipboard = "kept";
  // Spaces and a line break count as blank. The box closes, but the clipboard keeps its text and
  // no beep sounds.
  Run(form, "  \r\n", form.OpenButton);
  EXPECT_EQ(ui_.Clipboard, "kept");
  EXPECT_TRUE(ui_.CallsOf("Beep").empty());
  EXPECT_FALSE(form.SQLGroupBox1.Visible());
}

TEST_F(SqlBoxTest, Exec) {
  struct Case {
    const char* name;
    const char* statement;
    TModalResult answer;
    const char* budgetOfRow1;
    size_t savedLines;
    bool error;
  };
  // The cases build on each other, because they share one form and one table. Row 1 stays "house"
  // after No and becomes "food" after Yes. The failing statement then changes neither the row nor
  // the one saved line.
  const Case cases[] = {
      {"No", "update checks set Budget = 'food' where RecNo = 1", mrNo, "house", 0, false},
      {"Yes", "update checks set Budget = 'food' where RecNo = 1", mrYes, "food", 1, false},
      {"failing", "update nosuch set Budget = 'x'", mrYes, "food", 1, true},
  };
  TMainForm1& form = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui_.Calls.clear();
    // The confirmation is asked while the button's click runs, so its answer must be waiting
    // beforehand.
    ui_.AnswerModal(c.answer);
    Run(form, c.statement, form.ExecButton);
    auto boxes = ui_.CallsOf("MessageDlg");
    ASSERT_GE(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, std::string("Execute query:\r") + c.statement);
    // The confirmation is the first box; a failure adds a second one with the reason.
    ASSERT_EQ(boxes.size(), c.error ? 2u : 1u);
    if (c.error) {
      EXPECT_NE(boxes[1].Text.find("Error in exec_query: update nosuch"), std::string::npos);
    }
    EXPECT_FALSE(general::ErrorFlag);
    // Moves the table to row 1, since the field read below belongs to the current record.
    ASSERT_TRUE(finance_->Checks.Locate("RecNo", 1, {}));
    EXPECT_EQ(finance_->Checks.FieldByName("Budget")->AsString(), c.budgetOfRow1);
    EXPECT_EQ(SavedLines(form.CheckQueryFile()).size(), c.savedLines);
    EXPECT_EQ(ui_.Cursor, crDefault);
  }
  // The program goes on: the next activation does not close it.
  form.FormActivate();
  EXPECT_FALSE(form.Timer2().Active());
  EXPECT_FALSE(view_.Closed);
}

// Query4 points the same box at the information module. The statement then goes to that module's
// table, its own settings key and its own saved-query file.
TEST_F(SqlBoxTest, ExecOnTheInformationQuery) {
  RegisterAll();
  SetCommandLine(dir_.file("prog"), {"/i"});
  TMainForm1& form = Start();
  form.Query4->Click();
  EXPECT_TRUE(form.Query4->Checked());
  EXPECT_FALSE(form.NewQuery1->Checked());
  form.Memo1.SetText("update info set Text_ = 'x' where Key3 = 'Jones'");
  ui_.AnswerModal(mrYes);
  form.ExecButton.Click();
  EXPECT_EQ(general::AppIni->ReadString("Query_Info", "Query_Info", ""),
            "update info set Text_ = 'x' where Key3 = 'Jones'");
  EXPECT_EQ(SavedLines(form.InfoQueryFile()).size(), 1u);
  ASSERT_TRUE(info_->Info.Locate("Key3", "Jones", {}));
  EXPECT_EQ(info_->Info.FieldByName("Text_")->AsString(), "x");
}

TEST_F(SqlBoxTest, InformationSelect) {
  RegisterAll();
  SetCommandLine(dir_.file("prog"), {"/i"});
  TMainForm1& form = Start();
  form.Query4->Click();
  form.Memo1.SetText("select * from info where Key3 = 'Smith'");
  form.OpenButton.Click();
  // The saved line goes to the information file, and the query window becomes the current form
  // because one row matched.
  EXPECT_EQ(SavedLines(form.InfoQueryFile()),
            (std::vector<std::string>{"select * from info where Key3 = 'Smith'"}));
  EXPECT_TRUE(form.ViewQuery1->Checked());
  EXPECT_EQ(form.CurrentForm(), infoQueryWindow_);
  // Without this, the box count below would take in calls from the first query and the start.
  ui_.Calls.clear();
  form.Query4->Click();
  form.Memo1.SetText("select * from info where Key3 = 'Nobody'");
  form.OpenButton.Click();
  auto boxes = ui_.CallsOf("MessageDlg");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text.rfind("Empty query: select * from info where Key3 = 'Nobody'", 0), 0u);
  // The last query has no rows, so asking for its view leaves the menu item unchecked.
  form.ViewInfoQuery();
  EXPECT_FALSE(form.ViewQuery1->Checked());
}

TEST_F(SqlBoxTest, TempFillsTheWorkTableAndBeepsOnce) {
  TMainForm1& form = Open();
  Run(form, "select * from checks where Budget = 'house'", form.TempButton1);
  // Temp runs the query and copies its two rows in one step; Open followed by CopytoTemp1 takes
  // two.
  EXPECT_EQ(finance_->Work.RecordCount(), 2);
  EXPECT_EQ(finance_->WorkStatement, "select * from checks where Budget = 'house'");
  EXPECT_TRUE(form.CopytoTemp1->Checked());
  EXPECT_FALSE(form.NewQuery1->Checked()) << "one radio group";
  // Code 13 is the work table's window, as against 17 for a query result.
  EXPECT_EQ(form.TableCode(), 13);
  EXPECT_EQ(form.CurrentForm(), Window(13));
  EXPECT_EQ(Beeps(), 1u);
  // Append adds the rows not there yet; Copy replaces.
  Run(form, "select * from checks", form.OpenButton);
  EXPECT_TRUE(form.AppendtoTemp1->Enabled());
  form.AppendtoTemp1->Click();
  // The work table held rows 1 and 3 and the query gives 1, 2 and 3. Row 2 alone is added, so the
  // count is 3 and not 5.
  EXPECT_EQ(finance_->Work.RecordCount(), 3);
  EXPECT_TRUE(form.AppendtoTemp1->Checked());
  Run(form, "select * from checks where RecNo = 2", form.OpenButton);
  form.CopytoTemp1->Click();
  // Copy empties the work table first: the three rows give way to the single one with RecNo 2.
  EXPECT_EQ(finance_->Work.RecordCount(), 1);
  // Temp on a statement without rows ends the busy cursor all the same.
  ui_.Calls.clear();
  Run(form, "select * from checks where RecNo = 9", form.TempButton1);
  EXPECT_EQ(ui_.Cursor, crDefault);
  EXPECT_EQ(Beeps(), 1u);
}

TEST_F(SqlBoxTest, Builders) {
  TMainForm1& form = Open();
  form.Charity1->Click();
  // The year is the one before the current year: the fixture's clock stands in March 2025, which
  // gives 2024.
  EXPECT_EQ(form.Memo1.Text(),
            "select * from checks where budget = 'charity' and extract(year from dates) >= 2024 "
            "order by paidtofm,dates desc");
  EXPECT_TRUE(form.SQLGroupBox1.Visible());
  EXPECT_TRUE(form.Charity1->Checked());
  EXPECT_GE(view_.Focuses, 1);
  ui_.AnswerText("abc");
  form.Paidto1->Click();
  // The answer is put in capitals to match Upper() on the field, so "abc" finds any mix of case,
  // and the percent signs let it stand anywhere in the name.
  EXPECT_EQ(form.Memo1.Text(),
            "select * from checks where Upper(paidtofm) like '%ABC%' order by dates desc");
  ASSERT_EQ(ui_.CallsOf("InputQuery").size(), 1u);
  EXPECT_EQ(ui_.CallsOf("InputQuery")[0].Caption, "Enter paidto for select * from %%");
  EXPECT_EQ(ui_.CallsOf("InputQuery")[0].Text, "paidtofm");
  ui_.AnswerText("O'Brien");
  form.Text1->Click();
  // The apostrophe is doubled inside the SQL literal, where a single one would end the string. The
  // setting checked below keeps the text as typed, so it can be offered again.
  EXPECT_EQ(form.Memo1.Text(),
            "select * from checks where TEXTSEARCH('O''Brien' in Comments) or  "
            "TEXTSEARCH('O''Brien' in Comment2) or TEXTSEARCH('O''Brien' in PaidToFm) or  "
            "TEXTSEARCH('O''Brien' in Memo) order by dates desc");
  EXPECT_EQ(general::AppIni->ReadString("Query", "Text", ""), "O'Brien");
  // A cancelled question unchecks its item and leaves the box as it was.
  ui_.AnswerCancel();
  form.Text1->Click();
  EXPECT_FALSE(form.Text1->Checked());
  EXPECT_EQ(ui_.CallsOf("InputQuery").back().Value, "O'Brien") << "the last text is offered";
  EXPECT_NE(form.Memo1.Text().find("O''Brien"), std::string::npos);
  // None of them runs anything.
  EXPECT_FALSE(finance_->Query.Active());
}

TEST_F(SqlBoxTest, CancelKeepsTheStatementAndOldQueryBringsItBack) {
  TMainForm1& form = Open();
  form.NewQuery1->Click();
  form.Memo1.SetText("select * from checks where RecNo = 3");
  // A value is put in first so that the check below can tell that the cancel emptied it.
  general::WorkText = "before";
  form.BitBtn2.Click();
  EXPECT_FALSE(form.SQLGroupBox1.Visible());
  EXPECT_EQ(general::WorkText, "");
  EXPECT_EQ(ui_.Clipboard, "select * from checks where RecNo = 3");
  form.NewQuery1->Click();
  // A new query starts blank even after a cancel; the cancelled statement returns through
  // OldQuery1.
  EXPECT_EQ(form.Memo1.Text(), "");
  form.OldQuery1->Click();
  EXPECT_EQ(form.Memo1.Text(), "select * from checks where RecNo = 3");
  EXPECT_TRUE(form.OldQuery1->Checked());
  // Both items stay checked, unlike NewQuery1 and CopytoTemp1, where checking one clears the
  // other.
  EXPECT_TRUE(form.NewQuery1->Checked());
}

// Return1 switches between two states. Its caption names what the next click will do, while its
// hint tells what the Enter key does now.
TEST_F(SqlBoxTest, ReturnAndEnterDecideWhatEnterDoes) {
  TMainForm1& form = Open();
  EXPECT_FALSE(form.MemoWantsReturns());
  form.Return1.Click();
  EXPECT_TRUE(form.MemoWantsReturns());
  EXPECT_EQ(form.Return1.Caption(), "No Return");
  EXPECT_EQ(form.Return1.Hint(), "Enter key enters a return");
  form.Return1.Click();
  EXPECT_FALSE(form.MemoWantsReturns());
  EXPECT_EQ(form.Return1.Caption(), "Return");
  EXPECT_EQ(form.Return1.Hint(), "Enter key runs the query");
  // Called in the state where Enter runs the query, this turns returns on and also stores the
  // choice in the settings.
  form.Enter1Click();
  EXPECT_TRUE(form.MemoWantsReturns());
  // The default is false, so true can come only from a stored value.
  EXPECT_TRUE(general::AppIni->ReadBool("Query", "Enter", false));
}

TEST_F(SqlBoxTest, SavedQueriesInTheTextViewer) {
  TMainForm1& form = Open();
  form.ViewSaved1->Click();
  EXPECT_FALSE(form.ViewSaved1->Checked()) << "no saved queries yet";
  Run(form, "select * from checks", form.OpenButton);
  // Writes the information file directly, as this test runs no information query that would create
  // it.
  general::AppendUniqueLine("select * from info", form.InfoQueryFile(), true);
  form.FormActivate();
  form.ViewSaved1->Click();
  EXPECT_TRUE(form.ViewSaved1->Checked());
  EXPECT_EQ(viewer_.Caption, "Select a query");
  EXPECT_EQ(viewer_.Heading, "Queries for Checks");
  EXPECT_EQ(viewer_.FileName, form.CheckQueryFile());
  form.ViewInfoSaved1->Click();
  // Each command hands the viewer its own heading and file, so the second replaces what the first
  // had shown.
  EXPECT_EQ(viewer_.Heading, "Queries for Info");
  EXPECT_EQ(viewer_.FileName, form.InfoQueryFile());
}

}  // namespace
}  // namespace shelltest
