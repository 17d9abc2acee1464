// The monthly budget on a module opened over a fresh folder: nets and rates, a month with the
// wallet questions, credit cards and cash, a re-run, the statistics, the report lines, the order
// of the budget words and the guards of BudNam.
#include <gtest/gtest.h>

#include <tuple>

#include "app/finance/tests/check_fixture.h"
#include "general/general_state.h"
#include "general/my_string_list.h"
#include "platform/data/field.h"
#include "platform/rtl/exceptions.h"

namespace financetest {
namespace {

using Strings = std::vector<std::string>;

// Gives the budget tests two writers and readers of the module's tables: AddWord fills the list of
// words, Amounts reads back what a run stored for a word in a month, and ErrorsShown lists the
// message boxes. AddWord and Amounts take the module as an argument because some tests close it
// and open another.
class BudgetTest : public CheckModuleTest {
 protected:
  // Appends one row to StoreBudNam, with the flags passed as the texts "True" and "False". Order
  // has to be one no other row uses; the tests start at 2 or 3 because a fresh folder already has
  // a row at order 1.
  void AddWord(finance::TCheckModule& Module, const std::string& Word, int Order, bool Spent,
               bool Income, const std::string& DepType = "") {
    AppendRow(*Module.StoreBudNam, {{"Budget", Word},
                                    {"Ordr", std::to_string(Order)},
                                    {"Activ", "True"},
                                    {"Spent", Spent ? "True" : "False"},
                                    {"Income", Income ? "True" : "False"},
                                    {"DepType", DepType}});
  }
  // "Dollars|Shekels|EffDol|BudgetTotal" of the month's row of the word; "none" without one.
  std::string Amounts(finance::TCheckModule& Module, TDateTime Month, const std::string& Word) {
    // FindKey matches its values to the fields of the current index, so the index has to be set
    // first. It stays selected afterwards and the cursor stays on the found row, which callers may
    // rely on.
    Module.StoreBudgetList->SetIndexName("Dates_Budgetx");
    if (!Module.StoreBudgetList->FindKey({Variant(Month), Variant(Word)})) return "none";
    // An empty field reads as an empty text, so "35|||35" means 35 in Dollars and in BudgetTotal
    // with nothing stored for Shekels and EffDol, while "|||" is a row that exists without
    // amounts.
    TDataSet& row = *Module.StoreBudgetList;
    return row.FieldByName("Dollars")->AsString() + "|" + row.FieldByName("Shekels")->AsString() +
           "|" + row.FieldByName("EffDol")->AsString() + "|" +
           row.FieldByName("BudgetTotal")->AsString();
  }
  // Returns the message texts in the order shown, including plain questions asked through
  // MessageDlg. Tests that check one step clear ui_.Calls first, otherwise earlier messages are in
  // the list too.
  Strings ErrorsShown() const {
    Strings texts;
    for (const UiCall& call : ui_.CallsOf("MessageDlg")) {
      // The version part differs between builds, so it is cut off. A text without it is kept
      // whole, because find then returns npos and substr takes everything.
      texts.push_back(call.Text.substr(0, call.Text.find("\rVersion: ")));
    }
    return texts;
  }
};

TEST_F(BudgetTest, NetsAndRatesAfterADollarAndAForeignPass) {
  finance::TCheckModule& module = Open();
  AddWord(module, "food", 3, true, false);
  AddWord(module, "salary", 4, false, true);
  struct Case {
    double Rate;
    TDateTime Month;
    const char* Food;
    const char* Salary;
  };
  // At 3.5 the food row gets 100 - 10 = 90 dollars, 35 shekels, 35 / 3.5 = 10 effective dollars
  // and a total of 100. Salary gets 500, 0 - 35 = -35, -10 and 490. At a rate of 1 or 0 the "S"
  // pass writes to Dollars instead, and its 35 replaces the 90 of the dollar pass rather than
  // adding to it.
  const Case cases[] = {
      {3.5, EncodeDate(2024, 1, 1), "90|35|10|100", "500|-35|-10|490"},
      {1, EncodeDate(2024, 2, 1), "35|||35", "-35|||-35"},
      {0, EncodeDate(2024, 3, 1), "35|||35", "-35|||-35"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Rate);
    // AddToBudget takes its input from this shared state, not from arguments, so the lambda below
    // fills the same object the module reads.
    finance::TTransactionState& trans = module.Trans;
    trans.TransDate = c.Month;
    // AddToBudget adds to both totals on each call and they outlive a case, so they start again
    // from 0 here.
    trans.SpentTotal = Currency();
    trans.IncomeTotal = Currency();
    // Sets all five inputs before each call, so that nothing is left over from the previous one.
    auto add = [&](const char* Letter, double Rate, const char* Word, int Withd, int Dep) {
      trans.CurrencyLetter = Letter;
      trans.RateInForce = Rate;
      trans.BudgetWord = Word;
      trans.WithdAmount = Currency::FromInt64(Withd);
      trans.DepAmount = Currency::FromInt64(Dep);
      module.AddToBudget(false);
    };
    // A spent word nets withdrawals less deposits, an income word the other way round.
    add("$", 1, "food", 100, 10);
    add("$", 1, "salary", 0, 500);
    add("S", c.Rate, "food", 35, 0);
    add("S", c.Rate, "salary", 35, 0);
    EXPECT_EQ(Amounts(module, c.Month, "food"), c.Food);
    EXPECT_EQ(Amounts(module, c.Month, "salary"), c.Salary);
    // The running totals add the nets in their own currency without converting them: 90 + 35 = 125
    // spent and 500 - 35 = 465 earned, whatever the rate is.
    EXPECT_EQ(trans.SpentTotal, Currency::FromInt64(125));
    EXPECT_EQ(trans.IncomeTotal, Currency::FromInt64(465));
    // The foreign pass records the month's rate once.
    module.StoreBudgetList->FindKey({Variant(c.Month), Variant("rate")});
    EXPECT_EQ(module.StoreBudgetList->FieldByName("Shekels")->AsFloat(), c.Rate);

    // A net of exactly 0 writes nothing: a new row keeps its date and word only.
    add("$", 1, "gift", 20, 20);
    EXPECT_EQ(Amounts(module, c.Month, "gift"), "|||");
  }
}

// February 2024 on "$" (wallet 100 last month) and "S" at 3.5, with a card account and the
// cash bank; "Z" has no rate and takes no part.
class MonthTest : public BudgetTest {
 protected:
  // Budget rows are keyed by the first day of their month, whatever day is entered for the run.
  const TDateTime february_ = EncodeDate(2024, 2, 1);

  // Fills the tables through one opening and returns a second one, so the tests start from stored
  // data that the module has read at opening. The reference named setup must not be used after
  // Close; callers work with the returned one.
  finance::TCheckModule& OpenMonth() {
    finance::TCheckModule& setup = Open();
    int order = 3;
    for (const char* word : {"food", "gift", "zero", "cred_crd"}) {
      AddWord(setup, word, order++, true, false);
    }
    AddWord(setup, "salary", order++, false, true);
    // These words are neither spent nor income: the budget works out their amounts from the other
    // rows. Were they flagged as spent or income, they could count towards the totals themselves.
    for (const char* word : {"income", "spent", "saved", "cash", "spent_ca", "discrep"}) {
      AddWord(setup, word, order++, false, false);
    }
    // MoneyMkt "C" marks the card account. The cash bank has the same type as Acme, so nothing but
    // its bank name tells it apart.
    for (const auto& [bank, type] : std::vector<std::pair<std::string, std::string>>{
             {"Acme", "B"}, {"Visa", "C"}, {"cash", "B"}}) {
      AppendRow(*setup.StoreChFi, {{"Activ", "Y"},
                                   {"Bank", bank},
                                   {"Account", "001"},
                                   {"Currency", "$"},
                                   {"MoneyMkt", type}});
    }
    TDataSet& curency = *setup.StoreCurency;
    // The first currency row is taken to be "$". Its wallet date is set to January so that a
    // February run treats the 100 as last month's cash and asks for the new amount.
    curency.First();
    curency.Edit();
    curency.FieldByName("CashWal")->SetAsFloat(100);
    curency.FieldByName("Dates")->SetAsString("01/01/2024");
    curency.Post();
    AppendRow(curency, {{"Currency", "S"}, {"Rate", "3.5"}, {"NDate", "0"}, {"CashWal", "7"}});
    AppendRow(curency, {{"Currency", "Z"}, {"Rate", "0"}, {"NDate", "0"}});
    // These rows lead to the amounts expected below. Food in dollars is 100 + 150 + 30 = 280, of
    // which 150 was paid in cash and 30 by card; the "S" row adds 35 / 3.5 = 10, giving 290.
    Check("Acme", "$", "02/02/2024", "food", "100", "");
    Check("Acme", "$", "02/03/2024", "salary", "", "1000");
    Check("Acme", "$", "02/04/2024", "cash", "200", "");
    Check("cash", "$", "02/05/2024", "food", "150", "");
    Check("Visa", "$", "02/06/2024", "food", "30", "");
    Check("Acme", "$", "02/07/2024", "gift", "20", "");
    Check("Acme", "$", "02/08/2024", "zero", "50", "");
    Check("Acme", "S", "02/09/2024", "food", "35", "");
    Check("Acme", "$", "03/01/2024", "food", "999", "");  // another month
    Close();
    return Open();
  }
  // Adds one check to the module that is open now, through module_, so it serves both OpenMonth
  // and the tests after it. Inside this method Currency is the text parameter and hides the money
  // type of that name.
  void Check(const std::string& Bank, const std::string& Currency, const std::string& Dates,
             const std::string& Word, const std::string& Withd, const std::string& Dep) {
    std::vector<std::pair<std::string, std::string>> values = {{"Bank", Bank},
                                                               {"Account", "001"},
                                                               {"Currency", Currency},
                                                               {"Dates", Dates},
                                                               {"Budget", Word}};
    // An amount passed as "" is left out, so the field stays empty instead of being set from an
    // empty text.
    if (!Withd.empty()) values.push_back({"Withd", Withd});
    if (!Dep.empty()) values.push_back({"Dep", Dep});
    AppendRow(*module_->StoreChecks, values);
  }
};

TEST_F(MonthTest, ANewMonthAsksTheWalletAndBudgetsEveryCurrency) {
  finance::TCheckModule& module = OpenMonth();
  host_.Checked = {"Budget Order"};
  module.Trans.EnteredDate = EncodeDate(2024, 2, 10);
  // Answers that are no amount money keeps as typed are asked again: a word, a fifth decimal,
  // more digits than are kept, an amount beyond money.
  const Strings refused = {"eighty", "80.12345", "1234567890123.456", "922337203685478"};
  // Answers are used up in the order they are queued, so these four all go to the "$" question
  // before 80 is accepted.
  for (const std::string& answer : refused) ui_.AnswerText(answer);
  ui_.AnswerText("80");
  // An empty answer is accepted and counts as 0, as the "S" wallet shows further down.
  ui_.AnswerText("");
  ASSERT_TRUE(module.MonthlyBudget());

  const std::vector<UiCall> asked = ui_.CallsOf("InputQuery");
  // Four refused answers, the accepted 80 and the empty one for "S" make six questions. "Z" is not
  // asked about.
  ASSERT_EQ(asked.size(), refused.size() + 2);
  EXPECT_EQ(asked[0].Caption, "$ cash in wallet");
  EXPECT_EQ(asked[0].Text, "Cash last month was $100.00");
  EXPECT_EQ(asked.back().Caption, "S cash in wallet");
  EXPECT_EQ(asked.back().Text, "Cash last month was $7.00");
  Strings shown;
  for (const std::string& answer : refused) shown.push_back("Bad value of number! " + answer);
  EXPECT_EQ(ErrorsShown(), shown);
  // Without an index name the rows come as "$", "S", "Z", the order the three lists below are
  // written in.
  module.StoreCurency->SetIndexName("");
  EXPECT_EQ(Column(*module.StoreCurency, "CashWal"), (Strings{"80", "0", ""}));
  // The previous wallet amount moves to CashWalp when the new one is stored: for "$", 100 goes
  // there and 80 takes its place. The row of "Z" stays empty in all three fields.
  EXPECT_EQ(Column(*module.StoreCurency, "CashWalp"), (Strings{"100", "7", ""}));
  EXPECT_EQ(Column(*module.StoreCurency, "Dates"), (Strings{"02/01/2024", "02/01/2024", ""}));

  // Spent is food, gift and zero, 280 + 20 + 50 = 350 dollars, with 35 "S" or 10 dollars on top.
  // Saved is income less spent: 1000 - 350 = 650, -35, -10 and 640. The 200 taken out as cash is
  // not in spent, since the 150 paid from it already is.
  const std::pair<const char*, const char*> expected[] = {
      {"food", "280|35|10|290"},
      {"salary", "1000|||1000"},
      {"gift", "20|||20"},
      {"zero", "50|||50"},
      {"cred_crd", "30|||30"},
      {"income", "1000|||1000"},
      {"spent", "350|35|10|360"},
      {"saved", "650|-35|-10|640"},
      {"cash", "200|||200"},
      {"spent_ca", "150|||150"},
      // "$": 100 last month + 200 withdrawn - 80 now against 150 spent; "S" had no cash rows.
      {"discrep", "70|||70"},
  };
  for (const auto& [word, amounts] : expected) {
    EXPECT_EQ(Amounts(module, february_, word), amounts) << word;
  }
  // The report of the month in the budget words' order, with the rate of the last currency.
  const Strings lines = Lines(*general::PrintList);
  // Stops the test here if the report is too short, since the lines below are read by index.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "RATE = 3.5");
  EXPECT_EQ(lines[1],
            "ITEM.... . SHEKEL .. EFF $ . DOLLAR .. TOTAL .. COUNT .... AVE .... SUM . ST DEV");
  // The four statistics columns print 0 because no statistics run has filled them for these rows.
  EXPECT_EQ(lines[2],
            "food.... ..... 35 ..... 10 .... 280 .... 290 ...... 0 ...... 0 ...... 0 ...... 0");
  EXPECT_EQ(lines[3],
            "gift.... ...... 0 ...... 0 ..... 20 ..... 20 ...... 0 ...... 0 ...... 0 ...... 0");
  // A result of 0 from rfind with position 0 means the heading starts with this text. What follows
  // it depends on when the test runs, so it is not compared.
  EXPECT_EQ(general::PrintHeading.rfind("Budget for 02/01/2024  Prepared on", 0), 0u);
  EXPECT_EQ(general::PrintStampLine, "");

  // Another budget-order item checked in the main window orders the words alphabetically.
  host_.Checked = {"Budget Alpha"};
  ASSERT_TRUE(module.BudgetReport());
  EXPECT_EQ(Lines(*general::PrintList)[2].substr(0, 9), "cash.... ");
}

TEST_F(MonthTest, ACurrencyAddedDuringTheSessionIsInTheFirstReport) {
  // The tables open with "$" and a currency of no rate: dollars only.
  finance::TCheckModule& setup = OpenMonth();
  // Removing "S" leaves "Z" as the one other currency. DollarOnly is checked after a fresh opening
  // over that table.
  setup.StoreCurency->SetIndexName("");
  ASSERT_TRUE(setup.StoreCurency->Locate("Currency", Variant("S"), {}));
  setup.StoreCurency->Delete();
  Close();
  finance::TCheckModule& module = Open();
  ASSERT_TRUE(module.DollarOnly());
  // Then "S" at 3.5 is added, as Tables > CURENCY does, and the month's budget runs.
  AppendRow(*module.StoreCurency,
            {{"Currency", "S"}, {"Rate", "3.5"}, {"NDate", "0"}, {"CashWal", "7"}});
  module.Trans.EnteredDate = EncodeDate(2024, 2, 10);
  ui_.AnswerText("80");
  ui_.AnswerText("7");
  ASSERT_TRUE(module.MonthlyBudget());
  // The run itself has to notice the new currency, without another Close and Open.
  EXPECT_FALSE(module.DollarOnly());
  EXPECT_EQ(Amounts(module, february_, "food"), "280|35|10|290");
  const Strings lines = Lines(*general::PrintList);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "RATE = 3.5");
  EXPECT_EQ(lines[2],
            "food.... ..... 35 ..... 10 .... 280 .... 290 ...... 0 ...... 0 ...... 0 ...... 0");
}

// A card payment appears twice in the checks, as a withdrawal at the bank and as a deposit on the
// card. Netting both would give 0 - 300 + 300 = 0 and the payment would vanish from the budget.
TEST_F(BudgetTest, CardPaymentsCountFromTheBankAccountOnly) {
  finance::TCheckModule& module = Open();
  AddWord(module, "pay", 3, false, false, "p");
  AddWord(module, "misc", 4, false, false);
  for (const auto& [bank, type] :
       std::vector<std::pair<std::string, std::string>>{{"Acme", "B"}, {"Visa", "C"}}) {
    AppendRow(*module.StoreChFi, {{"Activ", "Y"},
                                  {"Bank", bank},
                                  {"Account", "001"},
                                  {"Currency", "$"},
                                  {"MoneyMkt", type}});
  }
  // Three runs in row order: the payment from the bank, a word that is neither spent nor
  // income, the payment received on the card.
  for (const auto& [bank, word, withd, dep] :
       std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
           {"Acme", "pay", "300", "0"}, {"Acme", "misc", "5", "0"}, {"Visa", "pay", "0", "300"}}) {
    AppendRow(*module.StoreChecks, {{"Bank", bank},
                                    {"Account", "001"},
                                    {"Currency", "$"},
                                    {"Dates", "02/12/2024"},
                                    {"Budget", word},
                                    {"Withd", withd},
                                    {"Dep", dep}});
  }
  // BudgetOfCurrency takes no arguments, so the test prepares what it works from: the month in
  // Trans, the cursor on the "$" row, the currency loaded from that row, and the flag for a month
  // not budgeted yet. LoadCurrency has to come after FindKey.
  const TDateTime february = EncodeDate(2024, 2, 1);
  module.Trans.TransDate = february;
  module.StoreCurency->FindKey({Variant("$")});
  ASSERT_TRUE(module.LoadCurrency());
  module.NewBudgetMonth = true;
  module.BudgetOfCurrency();
  // The word is neither spent nor income and counts deposits less withdrawals, 0 - 300 = -300. The
  // deposit on the card is left out.
  EXPECT_EQ(Amounts(module, february, "pay"), "-300|||-300");
  // With both flags off and no DepType, the 5 withdrawn under this word creates no budget row at
  // all.
  EXPECT_EQ(Amounts(module, february, "misc"), "none");
  EXPECT_EQ(Amounts(module, february, "cred_crd"), "300|||300");
}

TEST_F(MonthTest, TheWalletDiscrepancy) {
  finance::TCheckModule& module = OpenMonth();
  module.Trans.EnteredDate = EncodeDate(2024, 2, 10);
  ui_.AnswerText("80");
  ui_.AnswerText("7");
  ASSERT_TRUE(module.MonthlyBudget());
  // The "$" pass: last month 100, now 80, withdrawn to the wallet 200, deposited 0, cash
  // spending recorded 150: 220 left the wallet against 150 recorded.
  module.StoreCurency->FindKey({Variant("$")});
  ASSERT_TRUE(module.LoadCurrency());
  module.DollarOnlyFlag = true;
  // The month's rows exist from the run above, so this pass goes over a month already budgeted.
  module.NewBudgetMonth = false;
  module.BudgetOfCurrency();
  // The discrepancy is the last thing the pass hands to AddToBudget, so its inputs can still be
  // read from Trans: 100 + 200 - 80 - 0 = 220 as withdrawal and 150 as deposit.
  EXPECT_EQ(module.Trans.BudgetWord, "discrep");
  EXPECT_EQ(module.Trans.WithdAmount, Currency::FromInt64(220));
  EXPECT_EQ(module.Trans.DepAmount, Currency::FromInt64(150));
  EXPECT_EQ(Amounts(module, february_, "discrep"), "70|||70");
}

TEST_F(MonthTest, ARerunClearsVanishedWordsAndKeepsZeroNets) {
  finance::TCheckModule& module = OpenMonth();
  module.Trans.EnteredDate = EncodeDate(2024, 2, 10);
  ui_.AnswerText("80");
  ui_.AnswerText("7");
  ASSERT_TRUE(module.MonthlyBudget());
  ASSERT_EQ(Amounts(module, february_, "gift"), "20|||20");

  // The gift is gone, and the zero word's month now nets to 0.
  TDataSet& checks = *module.StoreChecks;
  module.StoreChecks->SetIndexName("");
  ASSERT_TRUE(checks.Locate("Budget", Variant("gift"), {}));
  checks.Delete();
  Check("Acme", "$", "02/09/2024", "zero", "", "50");
  module.Trans.EnteredDate = EncodeDate(2024, 2, 20);
  // Clears the questions of the first run, so the check below sees those of the re-run alone.
  // There are none, because the wallet is already dated February.
  ui_.Calls.clear();
  ASSERT_TRUE(module.MonthlyBudget());
  EXPECT_TRUE(ui_.CallsOf("InputQuery").empty());
  // The row of a vanished word stays in the table with its amounts emptied; it is not deleted.
  EXPECT_EQ(Amounts(module, february_, "gift"), "|||");
  EXPECT_EQ(Amounts(module, february_, "zero"), "50|||50");
  EXPECT_EQ(Amounts(module, february_, "food"), "280|35|10|290");
  // Spent is added up from the checks and not from the stored rows: gift and zero now give
  // nothing, so 350 - 20 - 50 = 280, although the zero row still shows 50. Saved follows with 1000
  // - 280 = 720.
  EXPECT_EQ(Amounts(module, february_, "spent"), "280|35|10|290");
  EXPECT_EQ(Amounts(module, february_, "saved"), "720|-35|-10|710");
  // The rate and the card total are never cleared.
  EXPECT_EQ(Amounts(module, february_, "cred_crd"), "30|||30");
}

TEST_F(MonthTest, ARerunCountsTheForeignAmountOfAZeroDollarNetOnce) {
  finance::TCheckModule& module = OpenMonth();
  // "zero" nets to 0 in dollars and has 35 at 3.5 in "S".
  Check("Acme", "$", "02/10/2024", "zero", "", "50");
  Check("Acme", "S", "02/11/2024", "zero", "35", "");
  module.Trans.EnteredDate = EncodeDate(2024, 2, 10);
  ui_.AnswerText("80");
  ui_.AnswerText("7");
  ASSERT_TRUE(module.MonthlyBudget());
  // Dollars stays empty because a net of 50 - 50 = 0 writes nothing, and the total is the 35 / 3.5
  // = 10 of the "S" pass.
  ASSERT_EQ(Amounts(module, february_, "zero"), "|35|10|10");
  // If a re-run added to the stored total, it would show 20 the first time and 30 the second.
  for (int day : {20, 21}) {
    SCOPED_TRACE(day);
    module.Trans.EnteredDate = EncodeDate(2024, 2, day);
    ASSERT_TRUE(module.MonthlyBudget());
    EXPECT_EQ(Amounts(module, february_, "zero"), "|35|10|10");
    EXPECT_EQ(Amounts(module, february_, "food"), "280|35|10|290");
  }
}

TEST_F(MonthTest, BudgetBeforeTheEndOfTheMonthOrWithoutTheDollar) {
  finance::TCheckModule& module = OpenMonth();
  module.Trans.EnteredDate = EncodeDate(2024, 3, 10);
  // Answering No ends the run before any row of March is written. The February runs are not asked
  // this question.
  ui_.AnswerModal(mrNo);
  EXPECT_FALSE(module.MonthlyBudget());
  ASSERT_EQ(ui_.CallsOf("MessageDlg").size(), 1u);
  EXPECT_EQ(ui_.CallsOf("MessageDlg")[0].Text,
            "Do you really want to do the budget before the end of the month?");
  EXPECT_EQ(Amounts(module, EncodeDate(2024, 3, 1), "food"), "none");

  // A cancelled wallet question ends the budget.
  module.Trans.EnteredDate = EncodeDate(2024, 2, 10);
  // The cancelled question is the first one, for "$". The run returns false and leaves no February
  // row for food, so a half-answered month is not budgeted.
  ui_.AnswerCancel();
  EXPECT_FALSE(module.MonthlyBudget());
  EXPECT_EQ(Amounts(module, february_, "food"), "none");
}

TEST_F(BudgetTest, StatisticsShowWholeNumbersGroupedByThousands) {
  struct Case {
    double value;
    const char* shown;
  };
  // DisplayText rounds to whole numbers, so 1234567.6 shows as 1,234,568 and -1500.4 as -1,500.
  // The value in the field is not what is compared here.
  const Case cases[] = {{1234567.6, "1,234,568"}, {200, "200"}, {-1500.4, "-1,500"}};
  // Each opening of the table makes its fields again: the format comes with every one.
  for (int opening = 0; opening < 2; ++opening) {
    finance::TCheckModule& module = Open();
    TDataSet& budget = *module.StoreBudgetList;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.shown);
      budget.Append();
      budget.FieldByName("Budget")->SetAsString("food");
      budget.FieldByName("BudgetAverage")->SetAsFloat(c.value);
      budget.FieldByName("StDev")->SetAsFloat(c.value);
      EXPECT_EQ(budget.FieldByName("BudgetAverage")->DisplayText(), c.shown);
      EXPECT_EQ(budget.FieldByName("StDev")->DisplayText(), c.shown);
      // Drops the unposted row, so no case leaves a record behind for the next one or the second
      // opening.
      budget.Cancel();
    }
    Close();
  }
}

TEST_F(BudgetTest, StatisticsOverMonths) {
  finance::TCheckModule& module = Open();
  AddWord(module, "food", 3, true, false);
  TDataSet& budget = *module.StoreBudgetList;
  // April has no row on purpose: the statistics count months that have a record, not months on the
  // calendar.
  AppendRow(
      budget,
      {{"Dates", "03/01/2024"}, {"Budget", "food"}, {"Dollars", "100"}, {"BudgetTotal", "100"}});
  AppendRow(
      budget,
      {{"Dates", "05/01/2024"}, {"Budget", "food"}, {"Dollars", "300"}, {"BudgetTotal", "300"}});

  // The last date is asked for first, then the first date. Both are moved to the first of their
  // month, so 05/20 and 03/05 become 05/01 and 03/01.
  ui_.AnswerText("05/20/2024");
  ui_.AnswerText("03/05/2024");
  ASSERT_TRUE(module.BudgetStatistics(true));
  module.StoreBudgetList->FindKey({Variant(EncodeDate(2024, 5, 1)), Variant("food")});
  // Two records give a sum of 100 + 300 = 400 and an average of 200. The deviation divides by the
  // count: both lie 100 from the average, so it is sqrt(20000 / 2) = 100; dividing by count - 1
  // would give about 141.
  EXPECT_EQ(budget.FieldByName("BudgetCount")->AsInteger(), 2);
  EXPECT_DOUBLE_EQ(budget.FieldByName("BudgetAverage")->AsFloat(), 200);
  EXPECT_DOUBLE_EQ(budget.FieldByName("BudgetSum")->AsFloat(), 400);
  EXPECT_DOUBLE_EQ(budget.FieldByName("StDev")->AsFloat(), 100);
  EXPECT_EQ(general::PrintHeading.rfind("Statistics 03/01/2024 to 05/01/2024;  prepared on", 0),
            0u);
  EXPECT_EQ(general::PrintStampLine, "All currencies");
  // The amount column shows 300, the total of the last month in the range, beside the statistics
  // over both months.
  EXPECT_EQ(Lines(*general::PrintList).back(),
            "food.... .... 300 ...... 2 .... 200 .... 400 .... 100");

  struct Case {
    const char* Last;
    const char* First;
    const char* Error;
  };
  // Dates are compared after the move to the first of the month, so 05/20 and 05/02 are equal and
  // refused: the range has to span at least two months. In the third case neither April nor June
  // has a row of its own.
  const Case refused[] = {
      {"03/20/2024", "05/05/2024",
       "Last date must be > first date! 03/01/2024 must be > 05/01/2024"},
      {"05/20/2024", "05/02/2024",
       "Last date must be > first date! 05/01/2024 must be > 05/01/2024"},
      {"06/20/2024", "04/05/2024", "No budget records exist for the given dates!"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.Error);
    ui_.Calls.clear();
    ui_.AnswerText(c.Last);
    ui_.AnswerText(c.First);
    EXPECT_FALSE(module.BudgetStatistics(false));
    EXPECT_EQ(ErrorsShown(), Strings{c.Error});
  }
  ui_.AnswerCancel();
  EXPECT_FALSE(module.BudgetStatistics(false));
}

TEST_F(BudgetTest, ARowTheUserAddsStartsWithItsRequiredDefaultAndIsStored) {
  finance::TCheckModule& module = Open();
  struct Case {
    TDataSet* Table;
    const char* Field;     // the required field the new row fills itself
    const char* Expected;  // its value in the new row
    std::vector<std::pair<std::string, std::string>> Values;
  };
  // The first pair of Values also serves to find the row again after Post, so it has to be unique
  // in its table. StoreChFi appears twice to check two defaults, with different banks and
  // accounts.
  const Case cases[] = {
      {module.StoreBudNam.get(), "Activ", "True", {{"Budget", "food"}, {"Ordr", "5"}}},
      {module.StoreChFi.get(),
       "Activ",
       "Y",
       {{"Bank", "Home"}, {"Account", "001"}, {"Currency", "$"}}},
      {module.StoreChFi.get(),
       "Husband",
       "H",
       {{"Bank", "Joint"}, {"Account", "002"}, {"Currency", "$"}}},
      {module.StorePaidTo.get(), "Activ", "Y", {{"PaidToFm", "Grocer"}, {"Budget", "food"}}},
      {module.StoreCurency.get(), "NDate", "0", {{"Currency", "p"}, {"Rate", "3.5"}}},
  };
  for (const Case& c : cases) {
    TDataSet& table = *c.Table;
    SCOPED_TRACE(c.Values.front().second);
    table.Append();
    // The default is there right after Append, before any value is set, and is checked again once
    // the row is stored.
    EXPECT_EQ(table.FieldByName(c.Field)->AsString(), c.Expected);
    for (const auto& [field, value] : c.Values) table.FieldByName(field)->SetAsString(value);
    table.Post();
    ASSERT_TRUE(table.Locate(c.Values.front().first, Variant(c.Values.front().second), {}));
    EXPECT_EQ(table.FieldByName(c.Field)->AsString(), c.Expected);
  }
  EXPECT_TRUE(ErrorsShown().empty());
}

TEST_F(BudgetTest, InsertingIntoTheOrderAndTheGuards) {
  finance::TCheckModule& module = Open();
  for (int order = 2; order <= 10; ++order) {
    // Among these words w6 alone is neither spent nor income, which decides the deletions at the
    // end.
    AddWord(module, "w" + std::to_string(order), order, order != 6, false);
  }
  module.SelectTable(8, true);
  TDataSet& budNam = *module.StoreBudNam;
  ASSERT_TRUE(module.StoreBudNam->FindKey({Variant(5)}));
  // Makes room after the current row: with the cursor on order 5, words 6 to 10 move to 7 to 11
  // and order 6 becomes free. The cursor ends on w6, now at order 7.
  module.InsertBudgetOrder();
  EXPECT_EQ(budNam.FieldByName("Budget")->AsString(), "w6");
  EXPECT_EQ(Column(budNam, "Ordr"), (Strings{"1", "2", "3", "4", "5", "7", "8", "9", "10", "11"}));

  // A step that fails (an order beyond the field's range) still puts the check back.
  AddWord(module, "last", 65535, true, false);
  ASSERT_TRUE(module.StoreBudNam->FindKey({Variant(3)}));
  EXPECT_ANY_THROW(module.InsertBudgetOrder());
  EXPECT_FALSE(app::IsEditing(budNam));

  // The check of storing is in force again.
  ASSERT_TRUE(module.StoreBudNam->FindKey({Variant(2)}));
  // Order 1 is already held by the row of the fresh folder, and 0 lies below it; storing either is
  // refused.
  for (int order : {1, 0}) {
    ui_.Calls.clear();
    budNam.Edit();
    budNam.FieldByName("Ordr")->SetAsInteger(order);
    EXPECT_THROW(budNam.Post(), EAbort);
    EXPECT_EQ(ErrorsShown(), Strings{"This record cannot be edited. Press Cancel to continue."});
    // A refused Post leaves the row in editing, so it is cancelled before the next order is tried.
    budNam.Cancel();
  }

  struct Case {
    const char* Word;
    bool Deleted;
  };
  // BLANK comes with the fresh folder and w6 is neither spent nor income; both are kept. The spent
  // word w7 can be deleted.
  const Case deletes[] = {{"BLANK", false}, {"w6", false}, {"w7", true}};
  for (const Case& c : deletes) {
    SCOPED_TRACE(c.Word);
    ui_.Calls.clear();
    ASSERT_TRUE(budNam.Locate("Budget", Variant(c.Word), {}));
    if (c.Deleted) {
      budNam.Delete();
      EXPECT_TRUE(ErrorsShown().empty());
    } else {
      EXPECT_THROW(budNam.Delete(), EAbort);
      EXPECT_EQ(ErrorsShown(), Strings{"This record cannot be deleted"});
    }
    // Looks the word up again: a refused deletion must leave the row in the table, not just show a
    // message.
    EXPECT_EQ(budNam.Locate("Budget", Variant(c.Word), {}), !c.Deleted);
  }
}

}  // namespace
}  // namespace financetest
