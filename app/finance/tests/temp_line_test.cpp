// The work-table window's logic over the module's real work table: the update items' rules
// (the statement's words, rows, and whether the fill carried whole register rows), statement
// mode with Done and Save, the column statistics and Replace, the sorted view's title clicks,
// Empty Table, the date picker's hints, Select and the table file dialogs.
#include "app/finance/temp_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/common/my_db_tables.h"
#include "app/finance/tests/check_fixture.h"
#include "app/finance/tests/frame_view_fake.h"
#include "general/general_state.h"
#include "general/settings_file.h"

namespace financetest {
namespace {

using finance::TTempLineLogic;
using Strings = std::vector<std::string>;

class TempLineTest : public CheckModuleTest {
 protected:
  void SetUp() override {
    finance::TCheckModule& module = Open();
    AppendRow(*module.StoreChFi, {{"Activ", "Y"},
                                  {"Bank", "Acme"},
                                  {"Account", "001"},
                                  {"Currency", "$"},
                                  {"MoneyMkt", "B"}});
    auto row = [&](const char* Dates, const char* Payee, const char* Withd, const char* Dep,
                   const char* Bal) {
      std::vector<std::pair<std::string, std::string>> values = {
          {"Bank", "Acme"},    {"Account", "001"}, {"Currency", "$"}, {"Dates", Dates},
          {"PaidToFm", Payee}, {"Bal", Bal},       {"Budget", "misc"}};
      if (Withd[0] != '\0') values.push_back({"Withd", Withd});
      if (Dep[0] != '\0') values.push_back({"Dep", Dep});
      AppendRow(*module.StoreChecks, values);
    };
    row("02/03/2024", "Grocer", "40", "", "960");
    row("02/10/2024", "Salary", "", "100", "1060");
    row("02/12/2024", "Garage", "25", "", "1035");
  }
  // The work table filled by Sql over the register.
  void Fill(const std::string& Sql) {
    app::IStoreQuery& query = *Module().StoreQueryChecks;
    ASSERT_TRUE(app::open_query(query, Sql));
    Module().FillWorkTable(query, Sql, false);
    Module().TempSelect = Sql;
  }
  // The window left in check-off mode by a press of Done that did not finish: Done offered, no
  // totals, no sorting, the clipboard and the cursor as they were.
  void ExpectStillCheckingOff(TTempLineLogic& Window) {
    EXPECT_EQ(Window.DoneButton.Caption(), "Done");
    EXPECT_TRUE(Window.CheckLabel.Visible());
    EXPECT_FALSE(Window.CloseButton.Visible());
    EXPECT_FALSE(Window.Reconcile1.Enabled());
    EXPECT_FALSE(Window.SortButton.Visible());
    EXPECT_EQ(Window.Panel(3), "");
    EXPECT_EQ(ui_.Clipboard, "before");
    EXPECT_EQ(ui_.Cursor, crDefault);
  }
  std::unique_ptr<TTempLineLogic> Make() {
    finance::TTempLineHost host;
    host.Frame.ForgetWindow = [this] { calls_.push_back("forget"); };
    host.ReconcileChecked = [this] { return reconcile_; };
    host.SetReconcile = [this](bool On) { reconcile_ = On; };
    host.ShowStatus = [this](const std::string& Text) { calls_.push_back("status " + Text); };
    host.CloseWindow = [this] { calls_.push_back("close"); };
    host.ShowGrid = [this](const std::string& Grid) { calls_.push_back("grid " + Grid); };
    host.TableDialog = [this](bool Save, const std::string& Folder, std::string& File) {
      calls_.push_back(std::string(Save ? "save " : "open ") + Folder);
      File = dialogFile_;
      return !File.empty();
    };
    auto logic = std::make_unique<TTempLineLogic>(Module(), view_, std::move(host));
    logic->FormCreate();
    logic->FormActivate();
    return logic;
  }
  TDataSet& Temp() { return *Module().lumTemp; }
  // Ticks the rows of these payees, each looked for from the first row as a user clicks it.
  void Tick(const Strings& Payees) {
    for (const std::string& payee : Payees) {
      bool found = false;
      for (bool more = app::FirstRecord(Temp()); more && !found; more = app::NextRecord(Temp())) {
        found = Temp().FieldByName("PaidToFm")->AsString() == payee;
        if (!found) continue;
        Temp().Edit();
        Temp().FieldByName("Checked")->SetAsBoolean(true);
        Temp().Post();
      }
      ASSERT_TRUE(found) << payee;
    }
  }
  TFakeFrameView view_;
  Strings calls_;
  bool reconcile_ = false;
  std::string dialogFile_;
};

TEST_F(TempLineTest, TheUpdateItemsFollowTheStatementTheRowsAndWholeRegisterRows) {
  struct Case {
    const char* name;
    std::string sql;        // the fill; empty: the work table emptied
    std::string statement;  // the statement the window is told filled it
    bool advance;
    bool checks;
  };
  const std::string all = "select * from checks";
  const std::vector<Case> cases = {
      {"checks", all, "select * from Checks where x", false, true},
      {"advance", all, "select * from ADVANCE where x", true, false},
      {"both words", all, "select * from advance, checks", true, true},
      {"neither", all, "select * from lumTemp", false, true},
      {"no rows", "", "select * from advance", false, false},
      {"a subset of the columns", "select RecNo, Withd from checks", "select * from checks", false,
       false},
      {"a subset, advance", "select RecNo, Withd from checks", "select * from advance", false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.sql.empty()) {
      Fill(all);
      app::EmptyMemTable(*Module().lumTemp);
    } else {
      Fill(c.sql);
    }
    Module().TempSelect = c.statement;
    auto window = Make();
    EXPECT_EQ(window->UpdateAdvance1.Enabled(), c.advance);
    EXPECT_EQ(window->UpdateChecks1.Enabled(), c.checks);
    EXPECT_EQ(window->SqlLabel.Caption(), c.statement);
  }
}

TEST_F(TempLineTest, EmptyTableAsksAndKeepsTheUpdateItemsOff) {
  Fill("select * from checks");
  auto window = Make();
  ASSERT_TRUE(window->UpdateChecks1.Enabled());
  ui_.AnswerModal(mrNo);
  window->EmptyTable1Click();
  EXPECT_EQ(Temp().RecordCount(), 3);
  EXPECT_TRUE(window->UpdateChecks1.Enabled());
  ui_.AnswerModal(mrYes);
  window->EmptyTable1Click();
  EXPECT_EQ(ui_.CallsOf("MessageDlg").back().Text.rfind("Empty the temp table?", 0), 0u);
  EXPECT_EQ(Temp().RecordCount(), 0);
  EXPECT_FALSE(window->UpdateChecks1.Enabled());
  EXPECT_FALSE(window->UpdateAdvance1.Enabled());
}

// The reconciliation's statements change the work table through its clone; a walk that then
// edits every row in row order must still visit every row.
TEST_F(TempLineTest, AnEditWalkAfterAReconciliationVisitsEveryRow) {
  Module().Trans.Bank = "Acme";
  Module().Trans.Account = "001";
  Module().Trans.TransDate = EncodeDate(2024, 2, 29);
  ASSERT_TRUE(Module().StartReconcile());
  Module().lumTemp->SetIndexName("");
  Strings visited;
  for (bool more = app::FirstRecord(Temp()); more && visited.size() < 6;
       more = app::NextRecord(Temp())) {
    visited.push_back(Temp().FieldByName("PaidToFm")->AsString());
    Temp().Edit();
    Temp().FieldByName("Checked")->SetAsBoolean(true);
    Temp().Post();
  }
  EXPECT_EQ(visited, (Strings{"Grocer", "Salary", "Garage"}));
  EXPECT_EQ(Column(Temp(), "Checked"), (Strings{"True", "True", "True"}));
}

TEST_F(TempLineTest, StatementModeDoneShowsTheTotalsAndSaveWritesBackAndCloses) {
  Module().Trans.Bank = "Acme";
  Module().Trans.Account = "001";
  Module().Trans.TransDate = EncodeDate(2024, 2, 29);
  ASSERT_TRUE(Module().StartReconcile());
  reconcile_ = true;
  auto window = Make();
  EXPECT_TRUE(window->StatementMode());
  EXPECT_TRUE(window->DoneButton.Visible());
  EXPECT_TRUE(window->CheckLabel.Visible());
  EXPECT_EQ(window->CheckLabel.Caption(), TTempLineLogic::kCheckLabel);
  EXPECT_FALSE(window->CloseButton.Visible());
  EXPECT_FALSE(window->Operations1.Enabled());
  EXPECT_FALSE(window->Misc1.Enabled());
  EXPECT_FALSE(window->Sums1.Enabled());
  EXPECT_FALSE(window->Reconcile1.Enabled());
  // Title clicks do nothing in statement mode.
  window->TitleButtonClick(false, "Withd");
  EXPECT_EQ(window->Frame.HighlightedTitle(), "");

  Tick({"Grocer", "Salary"});
  EXPECT_EQ(Column(Temp(), "Checked"), (Strings{"True", "True", "False"}));
  EXPECT_EQ(Column(Temp(), "PaidToFm"), (Strings{"Grocer", "Salary", "Garage"}));
  window->DoneButtonClick();
  EXPECT_EQ(window->Panel(1), "Total withd = $40.00");
  EXPECT_EQ(window->Panel(2), "Total dep = $100.00");
  EXPECT_EQ(window->Panel(3), "Balance = $1,060.00");
  EXPECT_EQ(window->Panel(4), "2 items");
  EXPECT_EQ(ui_.Clipboard, "1060.00");
  EXPECT_EQ(window->DoneButton.Caption(), "Save");
  EXPECT_TRUE(window->Reconcile1.Enabled());
  EXPECT_TRUE(window->SortButton.Visible());
  EXPECT_TRUE(window->CloseButton.Visible());
  EXPECT_FALSE(window->CheckLabel.Visible());

  window->DoneButtonClick();
  EXPECT_EQ(calls_.back(), "close");
  Module().StoreChecks->SetIndexName("");
  EXPECT_EQ(Column(*Module().StoreChecks, "Checked"), (Strings{"True", "True", "False"}));

  // Deactivation keeps the current row's record number and unchecks reconcile.
  window->FormDeactivate();
  EXPECT_FALSE(reconcile_);
  EXPECT_EQ(general::AppIni->ReadInteger("Checks_section", "rec_no", 0), Module().RegisterRecNo);
  EXPECT_NE(Module().RegisterRecNo, 0);
}

// A press of Done that does not finish the reconciliation (the balance question answered No, or
// the write-back refused while a second opening holds a row) leaves the window in check-off
// mode, and the next press checks the balances again before anything shows the totals.
TEST_F(TempLineTest, AnUnfinishedDoneLeavesCheckOffModeAndTheNextPressChecksAgain) {
  struct Case {
    const char* name;
    bool drift;        // Garage's stored balance 0.02 off: the question comes
    bool heldRecord;   // a second opening holds Garage's row during the first press
    size_t questions;  // the balance questions after both presses
  };
  const Case cases[] = {
      {"the write-back refused", false, true, 0},
      {"the balance question answered No", true, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDataSet& checks = *Module().StoreChecks;
    Module().StoreChecks->SetIndexName("");
    ASSERT_TRUE(Module().StoreChecks->FindKey({Variant(3)}));
    checks.Edit();
    checks.FieldByName("Bal")->SetAsFloat(c.drift ? 1035.02 : 1035);
    checks.Post();
    Module().Trans.Bank = "Acme";
    Module().Trans.Account = "001";
    Module().Trans.TransDate = EncodeDate(2024, 2, 29);
    ASSERT_TRUE(Module().StartReconcile());
    reconcile_ = true;
    ui_.Clipboard = "before";
    auto window = Make();
    Tick({"Grocer", "Salary"});
    auto other = std::make_unique<finance::TCheckModule>(*phone_, host_);
    if (c.heldRecord) {
      other->StoreChecks->SetIndexName("");
      ASSERT_TRUE(other->StoreChecks->FindKey({Variant(3)}));
      other->StoreChecks->Edit();
    }
    if (c.drift) ui_.AnswerModal(mrNo);
    try {
      window->DoneButtonClick();
      EXPECT_FALSE(c.heldRecord) << "the held row was written over";
    } catch (const std::exception& Error) {
      EXPECT_TRUE(c.heldRecord) << Error.what();
    }
    if (c.heldRecord) other->StoreChecks->Cancel();
    ExpectStillCheckingOff(*window);
    EXPECT_TRUE(window->DoneButton.Visible());
    EXPECT_TRUE(calls_.empty() || calls_.back() != "close");

    general::ErrorFlag = false;
    if (c.drift) ui_.AnswerModal(mrYes);
    window->DoneButtonClick();
    EXPECT_EQ(ui_.CallsOf("MessageDlg").size(), c.questions);
    EXPECT_EQ(window->DoneButton.Caption(), "Save");
    EXPECT_EQ(window->Panel(4), "2 items");
    EXPECT_TRUE(calls_.empty() || calls_.back() != "close");
    EXPECT_FALSE(general::ErrorFlag);
    Module().StoreChecks->SetIndexName("");
    Module().StoreChecks->Refresh();
    EXPECT_EQ(Column(*Module().StoreChecks, "Checked"), (Strings{"True", "True", "False"}));

    other.reset();
    window->FormClose();
    ui_.Calls.clear();
    calls_.clear();
  }
}

// A press of Done whose reconciliation ends at a later step, with no register rows left to
// finish the statement on, shows no totals: the window stays in check-off mode as after a
// refused balance question, instead of offering "Save" over totals it never computed.
TEST_F(TempLineTest, DoneEndedByAStepWithNoRowsLeavesCheckOffMode) {
  struct Case {
    const char* name;
    TDateTime statement;
    bool othersDelete;  // a second opening deletes the account's rows after the start
  };
  const Case cases[] = {
      {"a statement before every row: nothing to check off", EncodeDate(2024, 1, 31), false},
      {"the rows deleted by a second opening meanwhile", EncodeDate(2024, 2, 29), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Module().Trans.Bank = "Acme";
    Module().Trans.Account = "001";
    Module().Trans.TransDate = c.statement;
    // Totals left over from an earlier statement.
    Module().Trans.WithdAmount = Currency::FromInt64(7);
    Module().StatClosing = Currency::FromInt64(993);
    ASSERT_TRUE(Module().StartReconcile());
    reconcile_ = true;
    ui_.Clipboard = "before";
    auto window = Make();
    if (c.othersDelete) {
      Tick({"Grocer", "Salary"});
      finance::TCheckModule other(*phone_, host_);
      other.StoreChecks->SetIndexName("");
      while (app::FirstRecord(*other.StoreChecks)) other.StoreChecks->Delete();
    }
    window->DoneButtonClick();
    ExpectStillCheckingOff(*window);
    EXPECT_FALSE(general::ErrorFlag);
    // Pressed again, it checks again rather than writing back unchecked.
    window->DoneButtonClick();
    EXPECT_EQ(window->DoneButton.Caption(), "Done");
    EXPECT_TRUE(calls_.empty() || calls_.back() != "close");
    window->FormClose();
    calls_.clear();
  }
}

TEST_F(TempLineTest, StatisticsOnNumericTitlesAndReplaceOnAnyButRecNo) {
  Fill("select * from checks");
  general::WorkFlag2 = false;
  auto window = Make();
  // The window shows register rows: sums, extremes and averages are money, counts are not.
  EXPECT_TRUE(general::WorkFlag2);
  struct Case {
    app::TMenuItem* item;
    const char* title;
    const char* panel;  // empty: unchanged
    const char* highlighted;
  };
  const std::vector<Case> cases = {
      {&window->Sum1, "Withd", "Sum = $65", "Withd"},
      {&window->Max1, "Bal", "Max = $1060", "Bal"},
      {&window->Avg1, "Withd", "Avg = $32.50", "Withd"},
      {&window->Count1, "Dep", "Count = 1", "Dep"},
      {&window->Sum1, "PaidToFm", "", "Dep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    if (!c.item->Checked()) window->SumsItemClick(*c.item);
    const std::string before = window->Panel(1);
    window->TitleButtonClick(false, c.title);
    if (c.panel[0] == '\0') {
      EXPECT_EQ(window->Panel(1), before);
    } else {
      EXPECT_EQ(window->Panel(1), c.panel);
    }
    EXPECT_EQ(window->Frame.HighlightedTitle(), c.highlighted);
  }
  // The Sums items are one radio group.
  window->SumsItemClick(window->Replace1);
  EXPECT_FALSE(window->Count1.Checked());
  EXPECT_FALSE(window->Sum1.Checked());
  app::FirstRecord(Temp());
  window->TitleButtonClick(false, "PaidToFm");
  EXPECT_EQ(Column(Temp(), "PaidToFm"), (Strings{"Grocer", "Grocer", "Grocer"}));
  window->TitleButtonClick(false, "RecNo");
  EXPECT_EQ(Column(Temp(), "RecNo"), (Strings{"1", "2", "3"}));
}

TEST_F(TempLineTest, TheSortedViewReversesOnASecondClickOfItsTitle) {
  Module().Trans.Bank = "Acme";
  Module().Trans.Account = "001";
  Module().Trans.TransDate = EncodeDate(2024, 2, 29);
  ASSERT_TRUE(Module().StartReconcile());
  reconcile_ = true;
  auto window = Make();
  Tick({"Grocer", "Salary", "Garage"});
  window->DoneButtonClick();
  window->ViewSort1Click();
  EXPECT_TRUE(window->SortedViewShown());
  EXPECT_EQ(calls_.back(), "grid sorted");
  TDataSet& sorted = *Module().lumTempSort;
  ASSERT_EQ(sorted.RecordCount(), 3);

  window->TitleButtonClick(true, "PaidToFm");
  EXPECT_FALSE(window->Descending());
  EXPECT_EQ(Column(sorted, "PaidToFm"), (Strings{"Garage", "Grocer", "Salary"}));
  EXPECT_EQ(window->TitleColor("PaidToFm"), finance::TFinanceFrameLogic::kLime);
  window->TitleButtonClick(true, "PaidToFm");
  EXPECT_TRUE(window->Descending());
  EXPECT_EQ(Column(sorted, "PaidToFm"), (Strings{"Salary", "Grocer", "Garage"}));
  EXPECT_EQ(window->TitleColor("PaidToFm"), TTempLineLogic::kFuchsia);
  window->TitleButtonClick(true, "Withd");
  EXPECT_FALSE(window->Descending());

  // Once Sum is chosen while the sorted grid shows, its titles compute the sum instead.
  window->SumsItemClick(window->Sum1);
  window->TitleButtonClick(true, "Dep");
  EXPECT_EQ(window->Panel(1), "Sum = $100");

  finance::TRgb color;
  EXPECT_TRUE(window->DatesCellColor(true, "Dates", EncodeDate(2024, 3, 1), color));
  EXPECT_EQ(color, TTempLineLogic::kYellow);
  EXPECT_FALSE(window->DatesCellColor(true, "Dates", EncodeDate(2024, 2, 29), color));
  EXPECT_FALSE(window->DatesCellColor(true, "Bal", EncodeDate(2024, 3, 1), color));
}

TEST_F(TempLineTest, DatePickerSelectAndTheTableDialogs) {
  Fill("select * from checks");
  general::AppIni->DeleteKey("Checks_section", "Date_Picker");
  auto window = Make();
  EXPECT_TRUE(view_.DatePicker);
  EXPECT_EQ(window->DateButton.Hint(), "Change date time picker. Is enabled");
  window->DateButtonClick();
  EXPECT_FALSE(view_.DatePicker);
  EXPECT_EQ(window->Frame.DateTimePicker1.Hint(), "Change date time picker. Is not enabled");
  EXPECT_FALSE(general::AppIni->ReadBool("Checks_section", "Date_Picker", true));
  window->DateTimePicker1Click();
  EXPECT_TRUE(view_.DatePicker);

  ui_.AnswerCancel();
  window->Select1Click();
  EXPECT_FALSE(window->Select1.Checked());
  ui_.AnswerText("withd > 30");
  window->Select1Click();
  EXPECT_TRUE(window->Select1.Checked());
  EXPECT_EQ(Module().DataSetQueryTemp->SQL().Strings(0),
            "SELECT * FROM TEMP WHERE WITHD > 30 ORDER BY DATES");
  EXPECT_EQ(Temp().RecordCount(), 3);

  // A cancelled dialog changes nothing; a chosen file's folder is the next start.
  window->SaveAs1Click();
  EXPECT_FALSE(window->SaveAs1.Checked());
  EXPECT_TRUE(window->Frame.SkipActivation);
  const std::string file = (dir_.path() / "tax.dat").string();
  dialogFile_ = file;
  window->SaveAs1Click();
  EXPECT_TRUE(window->SaveAs1.Checked());
  EXPECT_EQ(general::AppIni->ReadString("Checks_section", "temp_save", ""), dir_.path().string());
  app::EmptyMemTable(*Module().lumTemp);
  window->Restore1Click();
  EXPECT_TRUE(window->Restore1.Checked());
  EXPECT_EQ(calls_.back(), "open " + dir_.path().string());
  EXPECT_EQ(Temp().RecordCount(), 3);
}

TEST_F(TempLineTest, PrimaryIndexIsToggledOnceAtCreationAndClosingPutsItBack) {
  Fill("select * from checks");
  auto window = Make();
  EXPECT_FALSE(window->PrimaryIndex1.Checked());
  EXPECT_EQ(Module().lumTemp->IndexName(), "");
  window->PrimaryIndex1Click();
  EXPECT_EQ(Module().lumTemp->IndexName(), "RecNox");
  window->PrimaryIndex1Click();
  reconcile_ = true;
  window->FormClose();
  EXPECT_EQ(Module().lumTemp->IndexName(), "RecNox");
  EXPECT_FALSE(reconcile_);
  EXPECT_EQ(calls_.back(), "forget");
}

}  // namespace
}  // namespace financetest
