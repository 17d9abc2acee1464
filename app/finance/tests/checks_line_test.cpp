// The register window's logic over the real finance tables: the search modes chosen by titles
// and table codes, the exact searches of the two boxes, Delete of an account's latest row, the
// statements handed to the SQL box, bookmarks, the flagged list and closing.
#include "app/finance/checks_line.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/common/finally.h"
#include "app/finance/tests/check_fixture.h"
#include "app/finance/tests/frame_view_fake.h"
#include "general/general_state.h"
#include "general/settings_file.h"
#include "platform/data/field.h"

namespace financetest {
namespace {

using finance::TChecksLineLogic;

// Grid requests are added to the Calls list of the base fake, so a test can check what the logic
// asked of its window last, or that it asked for nothing.
class TFakeRegisterView : public TFakeFrameView, public finance::IChecksLineView {
 public:
  void ReattachGrid() override { Calls.push_back("reattach"); }
  void FocusGrid() override { Calls.push_back("focus grid"); }
};

// The fixture holds three kinds of bank: Alpha with an active account, Old with an inactive one,
// and Beta with register rows but no account row. The Delete tests depend on these differences,
// and the search tests on the dates, currencies and check numbers of the five rows.
class RegisterTest : public CheckModuleTest {
 protected:
  void SetUp() override {
    finance::TCheckModule& module = Open();
    AppendRow(*module.StoreChFi, {{"Activ", "Y"}, {"Bank", "Alpha"}, {"Account", "001"},
                                  {"Currency", "$"}, {"MoneyMkt", "B"}, {"Bal", "70"}});
    AppendRow(*module.StoreChFi, {{"Activ", "N"}, {"Bank", "Old"}, {"Account", "001"},
                                  {"Currency", "$"}, {"MoneyMkt", "B"}, {"Bal", "10"}});
    // RecNo 1 to 5.
    Row("Alpha", "E", "3/1/2024", "101", "Grocer", "20", "80", "food");
    // Alpha and Beta both use the check numbers 101 and 102, so a number alone does not identify a
    // row. Alpha's latest row is record 3, where 80 less the withdrawal of 10 leaves 70, the
    // balance stored in its account row.
    Row("Beta", "$", "3/2/2024", "101", "Bakery", "5", "45", "food");
    Row("Alpha", "$", "3/5/2024", "102", "O'Brien", "10", "70", "rent");
    Row("Old", "$", "3/6/2024", "7", "Cafe", "1", "10", "food");
    Row("Beta", "$", "3/7/2024", "102", "Bakery", "5", "40", "food");
    logic_ = Make();
  }
  void Row(const char* Bank, const char* Currency, const char* Date, const char* Check,
           const char* Payee, const char* Withd, const char* Bal, const char* Budget) {
    AppendRow(*Module().StoreChecks,
              {{"Bank", Bank}, {"Account", "001"}, {"Currency", Currency}, {"Dates", Date},
               {"CKNumber", Check}, {"PaidToFm", Payee}, {"Withd", Withd}, {"Bal", Bal},
               {"Budget", Budget}, {"Comments", "note"}});
  }
  // Builds the logic and runs its FormCreate, which amounts to opening a new window over the same
  // module. Calling it again shows what a later window takes over from the tables and the
  // settings.
  std::unique_ptr<TChecksLineLogic> Make() {
    finance::TChecksLineHost host;
    // The code is read when the logic asks for it, so a test can change tableCode_ after the
    // window was made.
    host.TableCode = [this] { return tableCode_; };
    host.HandToSqlBox = [this](const std::string& Statement) { statements_.push_back(Statement); };
    // The word "forget" goes into the same list as the SQL statements, so one comparison shows
    // both that the window was forgotten and that no statement was handed over.
    host.Frame.ForgetWindow = [this] { statements_.push_back("forget"); };
    auto logic = std::make_unique<TChecksLineLogic>(Module(), view_, host);
    logic->FormCreate();
    return logic;
  }
  int RecNo() { return Module().StoreChecks->DataSet().FieldByName("RecNo")->AsInteger(); }
  // Walks the register in the order of its current index and leaves the cursor on the row found.
  // The index itself is not changed.
  void GoTo(int RecNo) {
    TDataSet& checks = *Module().StoreChecks;
    for (checks.First(); !checks.Eof(); checks.Next()) {
      if (checks.FieldByName("RecNo")->AsInteger() == RecNo) return;
    }
    // FAIL ends this helper but not the test that called it, so a missing record is reported while
    // the test goes on.
    FAIL() << "no record " << RecNo;
  }

  TFakeRegisterView view_;
  int tableCode_ = 1;
  std::vector<std::string> statements_;
  // Declared last and therefore destroyed first, while the view and the members used by the host's
  // callbacks still exist.
  std::unique_ptr<TChecksLineLogic> logic_;
};

TEST_F(RegisterTest, TitlesChooseTheSearchModes) {
  // The cases share one logic object and run in order. The expected values of a case may be those
  // left by the one before, so reordering the rows would change the results.
  struct Case {
    const char* title;
    int mode;
    const char* index;
    const char* firstField;
    const char* firstHint;
    bool secondVisible;
    const char* secondField;
    const char* secondHint;
    bool dateMode;
  };
  // For the title "Dates" the first box searches Currency and the second the date, following the
  // index "Cdatex". Elsewhere the first box searches the field of the clicked title.
  const std::vector<Case> cases = {
      {"Bank", 2, "Bankx", "Bank", "Give Bank", true, "Account", "Give Account", false},
      {"Budget", 3, "Budgetx", "Budget", "Give Budget", true, "Dates",
       "Give Date. The exact date must be given.", true},
      {"Dates", 4, "Cdatex", "Currency", "Give Currency", true, "Dates",
       "Give Date. The exact date must be given.", true},
      {"StatDate", 5, "StatDatex", "StatDate", "Give StatDate", true, "Checked", "Give Checked",
       false},
      {"PaidToFm", 6, "Paidtox", "PaidToFm", "Give PaidToFm", false, "RecNo", "Give RecNo", false},
      {"TaxDed", 7, "TaxDedx", "TaxDed", "Give TaxDed", true, "Dates",
       "Give Date. The exact date must be given.", true},
      // Modes 8 and 1 hide the second box and leave its field as it was.
      {"CKNumber", 8, "Checknox", "CKNumber", "Give CKNumber", false, "Dates",
       "Give Date. The exact date must be given.", false},
      {"RecNo", 1, "", "RecNo", "Give RecNo", false, "Dates",
       "Give Date. The exact date must be given.", false},
      // Any other title does nothing.
      {"Withd", 1, "", "RecNo", "Give RecNo", false, "Dates",
       "Give Date. The exact date must be given.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    logic_->TitleClick(c.title);
    EXPECT_EQ(logic_->SearchMode(), c.mode);
    EXPECT_EQ(Module().StoreChecks->IndexName(), c.index);
    EXPECT_EQ(logic_->FirstSearchField(), c.firstField);
    EXPECT_EQ(logic_->wwIncrementalSearch1.Hint(), c.firstHint);
    EXPECT_TRUE(logic_->wwIncrementalSearch1.Visible());
    EXPECT_EQ(logic_->wwIncrementalSearch2.Visible(), c.secondVisible);
    EXPECT_EQ(logic_->SecondSearchField(), c.secondField);
    EXPECT_EQ(logic_->wwIncrementalSearch2.Hint(), c.secondHint);
    EXPECT_EQ(logic_->DateMode(), c.dateMode);
    // The "Withd" case also has mode 1, and that title is not acted on, so the highlight is not
    // compared for this mode.
    if (c.mode != 1) {
      EXPECT_EQ(logic_->Frame.HighlightedTitle(), c.title);
    }
  }
}

TEST_F(RegisterTest, BankDateSwitchesTheBankIndexOnlyInModeTwo) {
  logic_->TitleClick("Budget");
  // In mode 3 the click just stores the choice. It takes effect at the next click on the "Bank"
  // title, which then selects "BankDatex".
  logic_->BankDate1Click();
  EXPECT_EQ(Module().StoreChecks->IndexName(), "Budgetx");
  EXPECT_TRUE(general::AppIni->ReadBool("Checks_section", "BankDate", false));
  logic_->TitleClick("Bank");
  EXPECT_EQ(Module().StoreChecks->IndexName(), "BankDatex");
  // In mode 2 the click switches the index at once. The clicks of this test leave the setting on,
  // off and on again, and the window made below needs it on.
  logic_->BankDate1Click();
  EXPECT_EQ(Module().StoreChecks->IndexName(), "Bankx");
  logic_->BankDate1Click();
  EXPECT_EQ(Module().StoreChecks->IndexName(), "BankDatex");

  // A window opened on "Bankx" with BankDate stored starts on "BankDatex".
  Module().StoreChecks->SetIndexName("Bankx");
  // The new logic is discarded at once. What counts is the index that its FormCreate leaves on the
  // shared register table.
  Make();
  EXPECT_EQ(Module().StoreChecks->IndexName(), "BankDatex");
}

TEST_F(RegisterTest, ActivationResetsTheBoxesFromTheTableCodeAndKeepsTheIndex) {
  struct Case {
    int code;
    int mode;
    bool secondVisible;
    const char* secondHint;
    bool dateMode;
    const char* title;
  };
  const std::vector<Case> cases = {
      {1, 1, false, "", false, "RecNo"},
      {2, 2, true, "Give Account. Hit Return to jump to the record.", false, "Bank"},
      {3, 3, true, "Give Dates. The exact date must be given. Hit Return to jump to the record.",
       true, "Budget"},
      {4, 4, true, "Give Dates. The exact date must be given. Hit Return to jump to the record.",
       true, "Dates"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    tableCode_ = c.code;
    logic_ = Make();
    // Mode 7 with "TaxDedx" differs from what the four codes lead to. After the activation the
    // boxes must follow the code, while index and caption still show "TaxDedx": code 2 changes
    // mode 7 to 2 and highlights "Bank", but "Bankx" is not selected.
    logic_->TitleClick("TaxDed");
    logic_->FormActivate();
    EXPECT_EQ(logic_->SearchMode(), c.mode);
    EXPECT_EQ(logic_->wwIncrementalSearch2.Visible(), c.secondVisible);
    // A hidden second box has no hint worth comparing, so the empty text in the first case is not
    // checked.
    if (c.secondVisible) {
      EXPECT_EQ(logic_->wwIncrementalSearch2.Hint(), c.secondHint);
    }
    EXPECT_EQ(logic_->DateMode(), c.dateMode);
    EXPECT_EQ(logic_->Frame.HighlightedTitle(), c.title);
    EXPECT_EQ(Module().StoreChecks->IndexName(), "TaxDedx");
    EXPECT_EQ(logic_->Frame.Caption(), "Table: Checks Index: TaxDedx");
  }
  // Other codes leave the boxes as they were.
  tableCode_ = 6;
  logic_->TitleClick("PaidToFm");
  logic_->FormActivate();
  EXPECT_EQ(logic_->SearchMode(), 6);
}

TEST_F(RegisterTest, TheRecordViewsClosingLeavesPositionBoxesAndCaption) {
  tableCode_ = 2;
  logic_->FormActivate();
  // Table code 2 alone would give mode 2. Mode 3 from this click makes it visible whether an
  // activation has reset the boxes.
  logic_->TitleClick("Budget");
  GoTo(3);
  logic_->Frame.SkipActivation = true;  // the record view's initialisation
  // The stored number differs from the current record 3, so an unwanted jump would show up.
  general::AppIni->WriteInteger("Checks_section", "rec_no", 5);
  logic_->FormActivate();
  EXPECT_EQ(RecNo(), 3);
  EXPECT_EQ(logic_->SearchMode(), 3);
  // The skipped activation sets the caption without the index part that a full activation adds.
  EXPECT_EQ(logic_->Frame.Caption(), "Table: Checks");
  // A real activation goes to "rec_no".
  logic_->FormActivate();
  EXPECT_EQ(RecNo(), 5);
  EXPECT_EQ(logic_->SearchMode(), 2);
}

TEST_F(RegisterTest, TheSecondBoxSearchesExactlyAndIgnoresNonDates) {
  logic_->TitleClick("Dates");
  GoTo(2);
  struct Case {
    const char* first;
    const char* second;
    int recNo;
  };
  // The first box gives the currency and the second the date, and both must match. The row of
  // 3/5/2024 in "$" is record 3, and the row of 3/1/2024 in "E" is record 1. A text that is no
  // date, an empty one or a date without a row leaves the cursor alone.
  const std::vector<Case> cases = {
      {"$", "3/5/2024", 3},    // found
      {"$", "not a date", 3},  // moves nothing, says nothing
      {"$", "3/9/2024", 3},    // not found: stays
      {"E", "3/1/2024", 1},
      {"E", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    // Entering and leaving the first box comes first because the second search combines its own
    // text with the key from the first box.
    logic_->Search1Enter();
    logic_->wwIncrementalSearch1.SetText(c.first);
    logic_->Search1Exit();
    logic_->wwIncrementalSearch2.SetText(c.second);
    logic_->Search2Exit();
    EXPECT_EQ(RecNo(), c.recNo);
  }
  // Checked after all the cases, so neither the invalid date nor the failed search may have opened
  // a box.
  EXPECT_TRUE(ui_.CallsOf("MessageDlg").empty());
  EXPECT_TRUE(ui_.CallsOf("ShowMessage").empty());
  // Return searches too, then puts the focus on the grid; entering the first box clears it.
  logic_->wwIncrementalSearch1.SetText("$");
  logic_->Search1Exit();
  logic_->wwIncrementalSearch2.SetText("3/7/2024");
  logic_->Search2Return();
  EXPECT_EQ(RecNo(), 5);
  EXPECT_EQ(view_.Calls.back(), "focus grid");
  logic_->Search1Enter();
  EXPECT_EQ(logic_->wwIncrementalSearch2.Text(), "");

  logic_->TitleClick("Bank");
  // The account number is 001 in all five rows, so the bank from the first box has to narrow the
  // search to record 4.
  logic_->wwIncrementalSearch1.SetText("Old");
  logic_->Search1Exit();
  logic_->wwIncrementalSearch2.SetText("001");
  logic_->Search2Exit();
  EXPECT_EQ(RecNo(), 4);
}

TEST_F(RegisterTest, ACheckNumberIsLookedForInTheCurrentRowsBank) {
  logic_->TitleClick("CKNumber");
  struct Case {
    int from;
    const char* number;
    int recNo;
  };
  const std::vector<Case> cases = {
      {2, "102", 5},      // Beta's check 102, not Alpha's
      {1, "102", 3},      // Alpha's
      {1, "7", 1},        // check 7 is Old's: nothing moves
      {2, "twelve", 2},   // no number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // The index is set again and the cursor placed anew, so a case does not depend on where the
    // last search ended.
    Module().StoreChecks->SetIndexName("Checknox");
    GoTo(c.from);
    logic_->wwIncrementalSearch1.SetText(c.number);
    logic_->Search1Exit();
    EXPECT_EQ(RecNo(), c.recNo);
  }
  // After the last case the first key is the bank of record 2 and the second is the text as typed,
  // kept even though it is not a number.
  EXPECT_EQ(logic_->FirstKey(), "Beta");
  EXPECT_EQ(logic_->SecondKey(), "twelve");
}

TEST_F(RegisterTest, DeleteRemovesTheAccountsLatestRowWhateverTheAccountsIndex) {
  // The accounts window left ChFi on its primary index.
  Module().StoreChFi->SetIndexName("");
  logic_->TitleClick("Budget");
  // The cursor stands on record 1, the older Alpha row. Delete must take the bank from it and then
  // remove the account's latest row, record 3.
  GoTo(1);
  // Two questions are asked: the first before the account's latest row is looked up, the second
  // naming the record to be deleted. Both need a Yes.
  ui_.AnswerModal(mrYes);
  ui_.AnswerModal(mrYes);
  logic_->Delete1Click();
  EXPECT_EQ(ui_.CallsOf("MessageDlg").back().Text, "Deleting record 3");
  EXPECT_EQ(Column(*Module().StoreChecks, "RecNo").size(), 4u);
  // An empty index name selects the primary order, so the remaining rows can be compared by RecNo
  // instead of by budget.
  Module().StoreChecks->SetIndexName("");
  EXPECT_EQ(Column(*Module().StoreChecks, "RecNo"),
            (std::vector<std::string>{"1", "2", "4", "5"}));
  EXPECT_TRUE(logic_->Delete1.Checked());
  Module().StoreChFi->SetIndexName("Activx");
  // The index "Activx" is searched by the active mark, the bank and the account number, in that
  // order.
  ASSERT_TRUE(Module().StoreChFi->FindKey({Variant("Y"), Variant("Alpha"), Variant("001")}));
  // Removing the row takes its withdrawal back out of the account: 70 + 10 = 80.
  EXPECT_EQ(Module().StoreChFi->DataSet().FieldByName("Bal")->AsString(), "80");
}

TEST_F(RegisterTest, DeleteActsOnTheChosenRowThoughEachQuestionReactivatesTheWindow) {
  // Each question, as it closes, activates the register again, which goes to the stored
  // record number (the Beta row).
  class TActivatingUi : public ScriptedUi {
   public:
    std::function<void()> OnQuestion;
    // The answer is taken from the script first, then the callback moves the register, and only
    // then does the caller go on. Delete1Click thus continues with the cursor on another row than
    // the one it started from.
    TModalResult MessageDlg(const std::string& Msg, TMsgDlgType DlgType,
                            TMsgDlgButtons Buttons) override {
      const TModalResult answer = ScriptedUi::MessageDlg(Msg, DlgType, Buttons);
      if (OnQuestion) OnQuestion();
      return answer;
    }
  };
  TActivatingUi ui;
  ui.OnQuestion = [this] { logic_->FormActivate(); };
  // From here on the questions go to the local object, so the answers must be queued on ui and not
  // on ui_.
  SetUi(&ui);
  // Puts the fixture's interface back when the test ends, even after a failed assertion. Declared
  // after ui, it runs before ui is destroyed, so no pointer to the dead object remains.
  app::TFinally restore([this] { SetUi(&ui_); });
  // Record 5 belongs to Beta, which has no account row. Reading the bank again after a question
  // would therefore not find Alpha's account, and record 3 would stay.
  general::AppIni->WriteInteger("Checks_section", "rec_no", 5);
  logic_->TitleClick("RecNo");
  GoTo(3);
  ui.AnswerModal(mrYes);
  ui.AnswerModal(mrYes);
  logic_->Delete1Click();
  EXPECT_EQ(ui.CallsOf("MessageDlg").back().Text, "Deleting record 3");
  Module().StoreChecks->SetIndexName("");
  EXPECT_EQ(Column(*Module().StoreChecks, "RecNo"),
            (std::vector<std::string>{"1", "2", "4", "5"}));
  Module().StoreChFi->SetIndexName("Activx");
  ASSERT_TRUE(Module().StoreChFi->FindKey({Variant("Y"), Variant("Alpha"), Variant("001")}));
  EXPECT_EQ(Module().StoreChFi->DataSet().FieldByName("Bal")->AsString(), "80");
}

TEST_F(RegisterTest, DeleteKeepsEverythingUnlessBothFoundAndConfirmed) {
  struct Case {
    const char* name;
    int row;
    std::vector<TModalResult> answers;
    size_t questions;
  };
  // The answers list is as long as the number of questions expected. Record 4 belongs to the
  // inactive account and record 2 to a bank without an account row, so in both cases the second
  // question is not reached.
  const std::vector<Case> cases = {
      {"first question No", 3, {mrNo}, 1},
      {"second question No", 3, {mrYes, mrNo}, 2},
      {"inactive account", 4, {mrYes}, 1},
      {"no account row", 2, {mrYes}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui_.Calls.clear();
    logic_->TitleClick("PaidToFm");
    GoTo(c.row);
    for (TModalResult answer : c.answers) ui_.AnswerModal(answer);
    logic_->Delete1Click();
    EXPECT_EQ(ui_.CallsOf("MessageDlg").size(), c.questions);
    // Delete may use other indexes while it looks for the latest row, but the one chosen by the
    // title must be in place afterwards, also when nothing was deleted.
    EXPECT_EQ(Module().StoreChecks->IndexName(), "Paidtox");
    Module().StoreChecks->SetIndexName("");
    EXPECT_EQ(Column(*Module().StoreChecks, "RecNo").size(), 5u);
  }
}

TEST_F(RegisterTest, SelectStatementsGoToTheSqlBoxUnrun) {
  struct Case {
    const char* name;
    std::vector<std::string> answers;  // "" cancels
    // A pointer to the handler lets one table drive three menu commands.
    void (TChecksLineLogic::*click)();
    std::string statement;  // empty: nothing handed over
  };
  // The payee command looks for the text anywhere in the name, the comment command for names and
  // comments that start with it. A quote typed into a payee is doubled, O'B becoming O''B, because
  // it stands inside a quoted SQL string. The user's own condition is inserted as typed.
  // Cancelling the first question yields no statement, while cancelling the second drops just the
  // comment condition.
  const std::vector<Case> cases = {
      {"payee", {"abc"}, &TChecksLineLogic::SelectPayee1Click,
       "select * from checks where paidtofm like '%abc%' order by dates desc"},
      {"payee quoted", {"O'B"}, &TChecksLineLogic::SelectPayee1Click,
       "select * from checks where paidtofm like '%O''B%' order by dates desc"},
      {"payee cancelled", {""}, &TChecksLineLogic::SelectPayee1Click, ""},
      {"comment", {"Gro", "no"}, &TChecksLineLogic::Selectcomment1Click,
       "select * from checks where paidtofm like 'Gro%' and comments like 'no%' order by dates "
       "desc"},
      {"comment question cancelled", {"Gro", ""}, &TChecksLineLogic::Selectcomment1Click,
       "select * from checks where paidtofm like 'Gro%' order by dates desc"},
      {"own condition", {"budget = 'food'"}, &TChecksLineLogic::Select1Click,
       "select * from checks where budget = 'food' order by dates desc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    statements_.clear();
    ui_.Calls.clear();
    for (const std::string& answer : c.answers) {
      if (answer.empty()) {
        ui_.AnswerCancel();
      } else {
        ui_.AnswerText(answer);
      }
    }
    ((*logic_).*c.click)();
    if (c.statement.empty()) {
      EXPECT_TRUE(statements_.empty());
    } else {
      EXPECT_EQ(statements_, std::vector<std::string>{c.statement});
    }
    // No scripted answer may be left over, so each command asked as many questions as its case
    // lists.
    EXPECT_EQ(ui_.PendingAnswers(), 0u);
  }
  // Calls is cleared at the start of each case, so the first entry here is the question of the
  // last case, the user's own condition.
  EXPECT_EQ(ui_.Calls.front().Caption, "Give where for select * from checks where...");
  EXPECT_TRUE(logic_->SelectPayee1.Checked());
  EXPECT_TRUE(logic_->Selectcomment1.Checked());
  // Nothing ran: the register is as it was.
  EXPECT_EQ(Column(*Module().StoreChecks, "RecNo").size(), 5u);
}

TEST_F(RegisterTest, ABookmarkOutlivesTheWindow) {
  logic_->FormActivate();
  EXPECT_FALSE(logic_->GotoBookmark1.Enabled());
  GoTo(4);
  logic_->SetBookmark1Click();
  EXPECT_TRUE(logic_->GotoBookmark1.Enabled());
  logic_->FormClose();
  logic_.reset();
  // Moves the shared register away from record 4, so its old position cannot be mistaken for the
  // bookmark.
  Module().StoreChecks->DataSet().First();

  logic_ = Make();
  logic_->FormActivate();
  // The new window has not set a bookmark itself. The menu item can be enabled only because the
  // bookmark was kept outside the destroyed logic.
  ASSERT_TRUE(logic_->GotoBookmark1.Enabled());
  GoTo(2);
  logic_->GotoBookmark1Click();
  EXPECT_EQ(RecNo(), 4);
}

TEST_F(RegisterTest, TheFlaggedListStartsAtTheFirstRecord) {
  EXPECT_FALSE(logic_->Flagged1.Enabled());
  GoTo(3);
  // Takes the current record as the start of the flagged list and stores it in both the module and
  // the settings. Until a start is known the flagged command stays disabled.
  logic_->FirstRecord1Click();
  EXPECT_EQ(Module().FirstRecord, 3);
  EXPECT_EQ(general::AppIni->ReadInteger("Checks_section", "first_record", 0), 3);
  EXPECT_TRUE(logic_->Flagged1.Enabled());
  EXPECT_EQ(logic_->FirstRecord1.Hint(), "The first record is 3");
  // A second window over the same module must find the stored record at once, in the enabled
  // command as well as in the hint.
  auto again = Make();
  EXPECT_TRUE(again->Flagged1.Enabled());
  EXPECT_EQ(again->FirstRecord1.Hint(), "The first record is 3");
}

TEST_F(RegisterTest, FieldsDefsAddsTheRegistersLines) {
  logic_->Frame.FieldsDefs1Click();
  // The list must hold at least seven lines before the iterator goes back seven from its end; a
  // shorter list has to stop the test here.
  ASSERT_GE(view_.FieldList.size(), 7u);
  const std::vector<std::string> tail(view_.FieldList.end() - 7, view_.FieldList.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "",
                      "DBChecked is normally Y. Set it to N for error corrections.",
                      "When reconciling a bank statement, records with DBChecked = N",
                      "will not be used to give the totals of charges and credits.",
                      "",
                      "Rate is the exchange rate of the foreign currency.",
                      "Dollars is the dollar value of the foreign currency transaction."}));
  // An activation hides the list again.
  logic_->FormActivate();
  EXPECT_FALSE(logic_->Frame.Memo1.Visible());
}

TEST_F(RegisterTest, DeactivationAndClosingClearTheFilterAndKeepThePlace) {
  // Record 2 belongs to Beta, so the bank and record number taken over at deactivation can be
  // recognised.
  GoTo(2);
  logic_->FormDeactivate();
  EXPECT_EQ(Module().Trans.Bank, "Beta");
  EXPECT_EQ(Module().RegisterRecNo, 2);
  EXPECT_EQ(view_.Calls.back(), "reset dialog");
  view_.Calls.clear();
  // While the flag is set, a deactivation must not touch the view. The test clears the flag itself
  // before it goes on to the closing.
  logic_->Frame.SkipActivation = true;
  logic_->FormDeactivate();
  EXPECT_TRUE(view_.Calls.empty());
  logic_->Frame.SkipActivation = false;

  TDataSet& checks = *Module().StoreChecks;
  // The filter leaves record 4 as the single visible row, so First lands on it. Closing has to
  // remove the filter and still store 4 as the place to return to.
  checks.SetFilter("Bank = 'Old'");
  checks.SetFiltered(true);
  checks.First();
  // The flag is given a known value first, so the check after closing shows that FormClose leaves
  // it as it found it.
  general::QuietFlag = false;
  logic_->FormClose();
  EXPECT_FALSE(general::QuietFlag);
  EXPECT_FALSE(checks.Filtered());
  EXPECT_EQ(general::AppIni->ReadInteger("Checks_section", "rec_no", 0), 4);
  EXPECT_EQ(statements_, std::vector<std::string>{"forget"});
}

}  // namespace
}  // namespace financetest
