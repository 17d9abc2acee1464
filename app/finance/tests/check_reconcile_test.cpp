// Reconciling an account against statements: the candidates in date or check-number order, the
// statement's totals from the ticked rows, the balance check and its question, unticked rows
// offered again at the next statement, and the sorted view's options.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/finance/tests/check_fixture.h"
#include "general/general_state.h"
#include "platform/data/field.h"

namespace financetest {
namespace {

using Strings = std::vector<std::string>;

// Tests here follow one path: open an account, call StartReconcile to fill the work table lumTemp,
// tick rows there, then call FinishReconcile to turn the ticks into totals and write the register.
// Ticks set before StartReconcile would have no candidate rows to land on.
class ReconcileTest : public CheckModuleTest {
 protected:
  // The account "Acme" 001 opened at 1000, four rows with consistent balances: 40 out, 100 in,
  // 25 out before the statement of 29 February, 5 out after it.
  finance::TCheckModule& OpenAccount(bool CkInx) {
    finance::TCheckModule& module = Open();
    AppendRow(*module.StoreChFi, {{"Activ", "Y"},
                                  {"Bank", "Acme"},
                                  {"Account", "001"},
                                  {"Currency", "$"},
                                  {"MoneyMkt", "B"},
                                  {"CkInx", CkInx ? "True" : "False"}});
    auto row = [&](const char* Dates, const char* Payee, const char* Check, const char* Withd,
                   const char* Dep, const char* Bal) {
      std::vector<std::pair<std::string, std::string>> values = {
          {"Bank", "Acme"},   {"Account", "001"},  {"Currency", "$"}, {"Dates", Dates},
          {"PaidToFm", Payee}, {"CKNumber", Check}, {"Bal", Bal}};
      // An empty amount is left out of the row altogether, so a withdrawal row never has its Dep
      // field assigned and a deposit row never has its Withd field assigned.
      if (Withd[0] != '\0') values.push_back({"Withd", Withd});
      if (Dep[0] != '\0') values.push_back({"Dep", Dep});
      AppendRow(*module.StoreChecks, values);
    };
    // Bal is the running balance after each row: 1000 - 40 = 960, + 100 = 1060, - 25 = 1035, - 5 =
    // 1030. The check numbers 300, 100, 200, 400 deliberately run out of step with the dates, so
    // the two candidate orders give different lists.
    row("02/03/2024", "Grocer", "300", "40", "", "960");
    row("02/10/2024", "Salary", "100", "", "100", "1060");
    row("02/12/2024", "Garage", "200", "25", "", "1035");
    row("03/05/2024", "Baker", "400", "5", "", "1030");
    // The trailing space is intentional: a test checks that Bank reads "Acme" without it once
    // StartReconcile has run.
    module.Trans.Bank = "Acme ";
    module.Trans.Account = "001";
    module.Trans.TransDate = EncodeDate(2024, 2, 29);
    return module;
  }
  // Ticks the work-table rows of these payees.
  void Tick(finance::TCheckModule& Module, const Strings& Payees) {
    TDataSet& temp = *Module.lumTemp;
    for (bool more = app::FirstRecord(temp); more; more = app::NextRecord(temp)) {
      const std::string payee = temp.FieldByName("PaidToFm")->AsString();
      // Payees are matched by exact text, and a name that is not among the candidates is passed
      // over silently.
      if (std::find(Payees.begin(), Payees.end(), payee) == Payees.end()) continue;
      temp.Edit();
      temp.FieldByName("Checked")->SetAsBoolean(true);
      temp.Post();
    }
  }
  // A register column in record-number order.
  Strings Register(finance::TCheckModule& Module, const std::string& Field) {
    // Clearing the index makes position n in the result the nth row appended by OpenAccount. The
    // index stays cleared for whatever the test does next.
    Module.StoreChecks->SetIndexName("");
    return Column(*Module.StoreChecks, Field);
  }
};

TEST_F(ReconcileTest, CandidatesInDateOrCheckNumberOrder) {
  const std::pair<bool, Strings> cases[] = {
      {false, {"Grocer", "Salary", "Garage"}},
      {true, {"Salary", "Garage", "Grocer"}},
  };
  // Baker is missing from both lists because 5 March falls after the statement date. By check
  // number the order is 100 Salary, 200 Garage, 300 Grocer.
  for (const auto& [ckInx, payees] : cases) {
    SCOPED_TRACE(ckInx);
    finance::TCheckModule& module = OpenAccount(ckInx);
    ASSERT_TRUE(module.StartReconcile());
    EXPECT_EQ(Column(*module.lumTemp, "PaidToFm"), payees);
    EXPECT_EQ(Column(*module.lumTemp, "StatDate"), Strings(3, "02/29/2024"));
    EXPECT_EQ(module.StoreChFi->FieldByName("StatDate")->AsString(), "02/29/2024");
    EXPECT_EQ(module.Trans.Bank, "Acme");
    // The module is closed before its folder is deleted, and the next pass starts on an empty one;
    // otherwise OpenAccount would append a second Acme account and four more rows to the same
    // tables.
    Close();
    std::filesystem::remove_all(dir_.path() / "data");
    std::filesystem::create_directory(dir_.path() / "data");
  }
  finance::TCheckModule& module = OpenAccount(false);
  // No account row carries 999, so StartReconcile has nothing to reconcile and returns false.
  module.Trans.Account = "999";
  EXPECT_FALSE(module.StartReconcile());
}

TEST_F(ReconcileTest, TickedRowsGiveTheStatementAndUntickedOnesComeBack) {
  finance::TCheckModule& module = OpenAccount(false);
  ASSERT_TRUE(module.StartReconcile());
  Tick(module, {"Grocer", "Salary"});
  module.FinishReconcile();
  EXPECT_TRUE(ui_.CallsOf("MessageDlg").empty());
  EXPECT_FALSE(general::ErrorFlag);
  // The fixture stores no opening balance, but the first row implies it: 960 after 40 went out
  // means 1000 before. The closing figure is then 1000 - 40 + 100 = 1060, with unticked Garage
  // left out.
  EXPECT_EQ(module.Trans.StatOpening, Currency::FromInt64(1000));
  EXPECT_EQ(module.StatClosing, Currency::FromInt64(1060));
  EXPECT_EQ(module.Trans.WithdAmount, Currency::FromInt64(40));
  EXPECT_EQ(module.Trans.DepAmount, Currency::FromInt64(100));
  EXPECT_EQ(module.ItemCount, "2");
  // The unticked row before the statement carries the next day and stays unticked.
  EXPECT_EQ(Register(module, "StatDate"), (Strings{"02/29/2024", "02/29/2024", "03/01/2024", ""}));
  EXPECT_EQ(Register(module, "Checked"), (Strings{"True", "True", "False", "False"}));

  // The next statement offers it again, with the row after the first statement.
  module.Trans.TransDate = EncodeDate(2024, 3, 31);
  // Garage now carries 1 March and Baker is dated 5 March, so both fall within a statement of 31
  // March, while the two rows ticked last time are not offered again.
  ASSERT_TRUE(module.StartReconcile());
  EXPECT_EQ(Column(*module.lumTemp, "PaidToFm"), (Strings{"Garage", "Baker"}));
}

TEST_F(ReconcileTest, ADriftInTheStoredBalancesAsks) {
  for (bool goOn : {true, false}) {
    SCOPED_TRACE(goOn);
    finance::TCheckModule& module = OpenAccount(false);
    TDataSet& checks = *module.StoreChecks;
    checks.Last();
    checks.Edit();
    // The movements lead to 1030.00, so the stored 1030.02 is off by 0.02. The question shows the
    // computed balance, the stored one and their difference, negative in parentheses.
    checks.FieldByName("Bal")->SetAsFloat(1030.02);
    checks.Post();
    ASSERT_TRUE(module.StartReconcile());
    Tick(module, {"Grocer", "Salary"});
    // The answer has to be queued first, because the question is asked inside FinishReconcile.
    ui_.AnswerModal(goOn ? mrYes : mrNo);
    module.FinishReconcile();
    std::vector<UiCall> asked = ui_.CallsOf("MessageDlg");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Text, "Error in balances: $1,030.00 $1,030.02 ($0.02) Continue? ");
    EXPECT_EQ(general::ErrorFlag, !goOn);
    EXPECT_EQ(ui_.Cursor, crDefault);
    // Going on computes the statement; the dates are written either way.
    EXPECT_EQ(module.ItemCount, goOn ? "2" : "0");
    EXPECT_EQ(Register(module, "StatDate")[0], "02/29/2024");
    // ErrorFlag is global and the recorded calls accumulate, so both are reset; a leftover call
    // would make the next pass count two questions instead of one.
    general::ErrorFlag = false;
    ui_.Calls.clear();
    Close();
    std::filesystem::remove_all(dir_.path() / "data");
    std::filesystem::create_directory(dir_.path() / "data");
  }
}

TEST_F(ReconcileTest, ATradeAccountReconcilesShares) {
  // 100 shares before the statement, 10 bought and 4 sold before it, 5 bought after it.
  struct Case {
    Strings Ticked;
    Currency Closing;
    Currency Withd;
    Currency Dep;
    const char* Items;
  };
  // Shares are netted into one side: 10 bought less 4 sold gives a deposit of 6 and no withdrawal,
  // closing at 106. The sale alone gives a withdrawal of 4, closing at 96.
  const Case cases[] = {
      {{"Buy", "Sell"}, Currency::FromInt64(106), Currency(), Currency::FromInt64(6), "2"},
      // Only a sale: the statement's shares went down.
      {{"Sell"}, Currency::FromInt64(96), Currency::FromInt64(4), Currency(), "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Items);
    finance::TCheckModule& module = Open();
    AppendRow(*module.StoreChFi, {{"Activ", "Y"}, {"Bank", "Fund"}, {"Account", "001"},
                                  {"Currency", "$"}, {"MoneyMkt", "M"}});
    auto row = [&](const char* Dates, const char* Payee, const char* Shares, const char* Gross) {
      AppendRow(*module.StoreChecks, {{"Bank", "Fund"}, {"Account", "001"}, {"Currency", "$"},
                                      {"Dates", Dates}, {"PaidToFm", Payee},
                                      {"NoShares", Shares}, {"Gross", Gross}});
    };
    // Gross is the running share count, 110, 106, 111, so the first row implies 110 - 10 = 100
    // shares at the start. A sale is a negative NoShares.
    row("02/03/2024", "Buy", "10", "110");
    row("02/10/2024", "Sell", "-4", "106");
    row("03/05/2024", "Later", "5", "111");
    module.Trans.Bank = "Fund";
    module.Trans.Account = "001";
    module.Trans.TransDate = EncodeDate(2024, 2, 29);
    ASSERT_TRUE(module.StartReconcile());
    Tick(module, c.Ticked);
    module.FinishReconcile();
    EXPECT_TRUE(ui_.CallsOf("MessageDlg").empty());
    EXPECT_TRUE(module.Trans.StockAccount);
    EXPECT_EQ(module.Trans.StatOpening, Currency::FromInt64(100));
    EXPECT_EQ(module.StatClosing, c.Closing);
    EXPECT_EQ(module.Trans.WithdAmount, c.Withd);
    EXPECT_EQ(module.Trans.DepAmount, c.Dep);
    EXPECT_EQ(module.ItemCount, c.Items);
    Close();
    std::filesystem::remove_all(dir_.path() / "data");
    std::filesystem::create_directory(dir_.path() / "data");
  }
}

// A second opening of the data folder (another copy of the program, with its own session)
// changes the account's row after this opening read it: starting a statement stamps the
// account's statement date on the row as it stands, keeping the other opening's change.
TEST_F(ReconcileTest, AStatementStartsOnTheAccountRowAsAnotherOpeningLeftIt) {
  finance::TCheckModule& module = OpenAccount(false);
  // Locating the account here makes this opening read the row before the other one changes it.
  ASSERT_TRUE(module.LocateAccount());
  {
    finance::TCheckModule other(*phone_, host_);
    TDataSet& chFi = *other.StoreChFi;
    bool found = false;
    for (bool more = app::FirstRecord(chFi); more && !found; more = app::NextRecord(chFi)) {
      found = chFi.FieldByName("Bank")->AsString().rfind("Acme", 0) == 0;
    }
    ASSERT_TRUE(found);
    chFi.Edit();
    // OpenAccount never sets Bal on the account row, so 1234 found later can only be this change.
    chFi.FieldByName("Bal")->SetAsString("1234");
    chFi.Post();
  }
  try {
    EXPECT_TRUE(module.StartReconcile());
  } catch (const std::exception& Error) {
    FAIL() << "refused: " << Error.what();
  }
  // Reopening makes the checks read what was stored, not what the first module still held in
  // memory.
  Close();
  finance::TCheckModule& reopened = Open();
  TDataSet& chFi = *reopened.StoreChFi;
  ASSERT_TRUE(app::FirstRecord(chFi));
  EXPECT_EQ(chFi.FieldByName("Bal")->AsString(), "1234");
  EXPECT_EQ(chFi.FieldByName("StatDate")->AsDateTime(), EncodeDate(2024, 2, 29));
}

TEST_F(ReconcileTest, SortedViewOptions) {
  finance::TCheckModule& module = OpenAccount(false);
  ASSERT_TRUE(module.StartReconcile());
  Tick(module, {"Grocer", "Salary"});
  module.FinishReconcile();
  TDataSet& temp = *module.lumTemp;
  ASSERT_TRUE(temp.Locate("PaidToFm", Variant("Salary"), {}));
  temp.Edit();
  // The "N" on Salary is what AllRows = false filters out; ThisStatement = true separately narrows
  // the view to the ticked rows.
  temp.FieldByName("DBChecked")->SetAsString("N");
  temp.Post();

  struct Case {
    bool ThisStatement;
    bool AllRows;
    Strings Payees;
  };
  const Case cases[] = {
      {true, true, {"Grocer", "Salary"}},
      {true, false, {"Grocer"}},
      {false, true, {"Grocer", "Salary", "Garage", "Baker"}},
      {false, false, {"Grocer", "Garage", "Baker"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ThisStatement << c.AllRows);
    module.ThisStatement = c.ThisStatement;
    module.AllRows = c.AllRows;
    // The same module rebuilds the view for each case, going from 2 rows to 1, then 4, then 3, so
    // rows of an earlier build must not remain.
    module.BuildSortedView();
    EXPECT_EQ(Column(*module.lumTempSort, "PaidToFm"), c.Payees);
    Strings numbers;
    // NSort is expected to number the shown rows from 1 without gaps, even when Salary is left
    // out.
    for (size_t i = 1; i <= c.Payees.size(); ++i) numbers.push_back(std::to_string(i));
    EXPECT_EQ(Column(*module.lumTempSort, "NSort"), numbers);
  }
}

}  // namespace
}  // namespace financetest
