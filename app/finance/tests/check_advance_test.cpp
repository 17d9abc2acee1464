// Future transactions: due rows taken over, posted or declined, reminders moving on, projected
// balances and a payee's pending amounts.
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "app/finance/tests/check_fixture.h"
#include "platform/data/field.h"

namespace financetest {
namespace {

using Strings = std::vector<std::string>;

// Pending rows go through the module in two steps, as the program does it: AdvanceDue finds the
// next due row, TakeDueAdvance prepares it for the dialog, and then PostDueAdvance or
// DeclineDueAdvance settles it. The tests read the outcome from the tables Advance, Checks and
// ChFi. They rely on rows up to 10 March 2024 being due and on 3 April 2024 not being due.
class AdvanceTest : public CheckModuleTest {
 protected:
  void SetUp() override {
    finance::TCheckModule& module = Open();
    // The two balances differ, so a posting or projection charged to the wrong account shows in
    // the figures.
    for (const auto& [bank, bal] :
         std::vector<std::pair<std::string, std::string>>{{"Cash", "1000"}, {"Bank", "200"}}) {
      AppendRow(*module.StoreChFi, {{"Activ", "Y"},
                                    {"Bank", bank},
                                    {"Account", "001"},
                                    {"Currency", "$"},
                                    {"MoneyMkt", "B"},
                                    {"Husband", "H"},
                                    {"Bal", bal}});
    }
  }
  // A pending row; Dates as a text of the short date format (with a time when given).
  void Pending(const std::string& Bank, const std::string& Account, const std::string& Dates,
               const std::string& Withd, const std::string& Dep, const std::string& PaidTo = "") {
    // "Y" in DBChecked is what makes the row pending. No check is made that the account exists,
    // which lets a test add a row for a missing one.
    AppendRow(*Module().StoreAdvance, {{"Bank", Bank},
                                       {"Account", Account},
                                       {"Currency", "$"},
                                       {"Dates", Dates},
                                       {"Withd", Withd},
                                       {"Dep", Dep},
                                       {"PaidToFm", PaidTo},
                                       {"DBChecked", "Y"}});
  }
  // The values come in record order, the order in which the test added the rows. The call changes
  // the table's index and position, so a test that needs a certain current row must set it again.
  Strings Advance(const std::string& Field) {
    Module().StoreAdvance->SetIndexName("");
    return Column(*Module().StoreAdvance, Field);
  }
  // The key is bank and account under the unnamed index, and the account is fixed to "001". The
  // table is left on the row found.
  std::string Balance(const std::string& Bank) {
    app::TStoreTable& chFi = *Module().StoreChFi;
    chFi.SetIndexName("");
    chFi.FindKey({Variant(Bank), Variant("001")});
    return chFi.FieldByName("Bal")->AsString();
  }
};

TEST_F(AdvanceTest, DueRowsArePostedDeclinedOrPassedOver) {
  finance::TCheckModule& module = Module();
  Pending("Cash", "001", "03/01/2024", "100", "");
  Pending("Gone", "001", "03/02/2024", "5", "");
  Pending("Cash", "001", "03/03/2024", "", "50");
  Pending("Cash", "001", "04/03/2024", "7", "");
  // The first: posted.
  ASSERT_TRUE(module.AdvanceDue());
  // Finding a due row also copies its date into Trans, which tells the test which row was found.
  EXPECT_EQ(module.Trans.TransDate, EncodeDate(2024, 3, 1));
  ASSERT_TRUE(module.TakeDueAdvance());
  // Nothing is marked before the dialog is answered.
  EXPECT_EQ(Advance("DBChecked"), (Strings{"Y", "Y", "Y", "Y"}));
  module.PostDueAdvance();
  EXPECT_EQ(Advance("DBChecked"), (Strings{"N", "Y", "Y", "Y"}));
  // 1000 less the withdrawal of 100.
  EXPECT_EQ(Balance("Cash"), "900");
  module.StoreChecks->SetIndexName("");
  EXPECT_EQ(Column(*module.StoreChecks, "Withd"), Strings{"100"});
  // The second has no account: it stays pending and is passed over.
  ASSERT_TRUE(module.AdvanceDue());
  // The refusal changes nothing in the table, yet the next search goes on to the third row instead
  // of finding this one again.
  EXPECT_FALSE(module.TakeDueAdvance());
  EXPECT_EQ(Advance("DBChecked"), (Strings{"N", "Y", "Y", "Y"}));
  // The third: its dialog cancelled, so it is marked and not offered again.
  ASSERT_TRUE(module.AdvanceDue());
  EXPECT_EQ(module.Trans.TransDate, EncodeDate(2024, 3, 3));
  ASSERT_TRUE(module.TakeDueAdvance());
  module.DeclineDueAdvance();
  EXPECT_EQ(Advance("DBChecked"), (Strings{"N", "Y", "N", "Y"}));
  // The declined deposit of 50 must not arrive, or the balance would be 950.
  EXPECT_EQ(Balance("Cash"), "900");
  // The fourth is not due yet.
  EXPECT_FALSE(module.AdvanceDue());
  // The date in Trans moves to the fourth row even though the answer was false.
  EXPECT_EQ(module.Trans.TransDate, EncodeDate(2024, 4, 3));
  // Opened again, the row without account is offered again.
  finance::TCheckModule& reopened = Open();
  // The pass-over was kept by the module and not in the table, so a new module finds the row of 2
  // March, still marked "Y".
  ASSERT_TRUE(reopened.AdvanceDue());
  EXPECT_EQ(reopened.Trans.TransDate, EncodeDate(2024, 3, 2));
}

TEST_F(AdvanceTest, AFailedDuePostingLeavesTheRowPending) {
  finance::TCheckModule& module = Module();
  Pending("Cash", "001", "03/01/2024", "100", "");
  ASSERT_TRUE(module.AdvanceDue());
  ASSERT_TRUE(module.TakeDueAdvance());
  // The failure strikes when the account's balance is saved, in the middle of a posting that also
  // writes the register and the pending row.
  module.StoreChFi->BeforePost = [](TDataSet*) { throw Exception("disk full"); };
  EXPECT_THROW(module.PostDueAdvance(), Exception);
  // The hook is taken off before the next steps, so that they do not fail for the same reason.
  module.StoreChFi->BeforePost = nullptr;
  // After a failure the row is not offered a second time by the same module, though it is still
  // pending.
  EXPECT_FALSE(module.AdvanceDue());
  finance::TCheckModule& reopened = Open();
  // The new module shows what really reached the tables: the row is pending, the register is empty
  // and the balance is unchanged, so no half of the posting was kept.
  EXPECT_EQ(Advance("DBChecked"), Strings{"Y"});
  EXPECT_TRUE(reopened.StoreChecks->IsEmpty());
  EXPECT_EQ(Balance("Cash"), "1000");
  EXPECT_TRUE(reopened.AdvanceDue());
}

TEST_F(AdvanceTest, RemindersMoveOnAndStayPending) {
  finance::TCheckModule& module = Module();
  module.StoreChFi->SetIndexName("");
  AppendRow(*module.StoreChFi, {{"Activ", "Y"},
                                {"Bank", "remd"},
                                {"Account", "mon"},
                                {"Currency", "$"},
                                {"MoneyMkt", "B"},
                                {"Bal", "0"}});
  AppendRow(*module.StoreChFi, {{"Activ", "Y"},
                                {"Bank", "remd"},
                                {"Account", "bir"},
                                {"Currency", "$"},
                                {"MoneyMkt", "B"},
                                {"Bal", "0"}});
  struct Case {
    std::string account;
    std::string dates;
    TDateTime next;
  };
  // "mon" moves by a month and "bir" by a year, and a day the target month lacks becomes its last
  // day: 31 January gives 29 February 2024, and 29 February 2024 gives 28 February 2025.
  for (const Case& c : std::vector<Case>{{"mon", "01/31/2024", EncodeDate(2024, 2, 29)},
                                         {"bir", "02/29/2024", EncodeDate(2025, 2, 28)}}) {
    SCOPED_TRACE(c.account);
    // The row of the case before is removed, since it stays pending with its new date and would
    // spoil the single value expected.
    module.StoreAdvance->SetIndexName("");
    while (!module.StoreAdvance->IsEmpty()) module.StoreAdvance->Delete();
    Pending("remd", c.account, c.dates, "", "");
    ASSERT_TRUE(module.AdvanceDue());
    ASSERT_TRUE(module.TakeDueAdvance());
    // Declining an ordinary row marks it "N"; a reminder keeps "Y" and gets its next date instead.
    module.DeclineDueAdvance();
    EXPECT_EQ(Advance("DBChecked"), Strings{"Y"});
    module.StoreAdvance->First();
    EXPECT_EQ(module.StoreAdvance->FieldByName("Dates")->AsDateTime(), c.next);
  }
}

// Two openings of one data folder, A (the fixture's) and B, each with its own session, as two
// started copies of the program run them. A due row of a withdrawal of 200 dated 10 March is
// taken over once only, whoever answers its dialog first, and its posting adds to the account's
// balance as it stands when posted, not as it stood when the dialog opened.
TEST_F(AdvanceTest, ADueRowIsPostedOnceOverTheBalanceItFindsWhenPosted) {
  // The first letter of a step names the opening that acts, which is how the loop below picks the
  // module.
  enum class Step { ATakes, BTakes, APosts, BPosts, ADeclines, BWithdraws30 };
  using enum Step;
  // The reminder account is added once, before the cases; it stays in the data folder through the
  // reopenings, and each case finds it by key.
  module_->StoreChFi->SetIndexName("");
  AppendRow(*module_->StoreChFi, {{"Activ", "Y"},
                                  {"Bank", "remd"},
                                  {"Account", "mon"},
                                  {"Currency", "$"},
                                  {"MoneyMkt", "B"},
                                  {"Bal", "0"}});
  struct Case {
    std::string name;
    std::string bank;
    std::string account;
    std::vector<Step> steps;
    std::optional<Step> refused;  // the posting that is refused
    Strings withd;                // the register's rows
    Strings rowBalances;
    std::string balance;  // of the due row's account
    std::string dbChecked;
    TDateTime dates;  // the due row's afterwards
  };
  const TDateTime march10 = EncodeDate(2024, 3, 10);
  const TDateTime april10 = EncodeDate(2024, 4, 10);
  // In the third case the balance goes 1000, 970, 770; a balance remembered from the opening of
  // the dialog would give 800. In the last, B's posting has already moved the reminder to 10
  // April, and A's cancelling must not push it on to 10 May.
  const std::vector<Case> cases = {
      {"one opening alone", "Cash", "001", {ATakes, APosts}, {}, {"200"}, {"800"}, "800", "N",
       march10},
      {"both dialogs open, A answers first",
       "Cash", "001", {ATakes, BTakes, APosts, BPosts}, BPosts, {"200"}, {"800"}, "800", "N",
       march10},
      {"B posts a withdrawal while A's dialog is open",
       "Cash", "001", {ATakes, BWithdraws30, APosts}, {}, {"30", "200"}, {"970", "770"}, "770",
       "N", march10},
      {"a monthly reminder cancelled in A, then answered in B",
       "remd", "mon", {ATakes, BTakes, ADeclines, BPosts}, BPosts, {}, {}, "0", "Y", april10},
      {"a monthly reminder posted by B, then cancelled in A",
       "remd", "mon", {ATakes, BTakes, BPosts, ADeclines}, {}, {"200"}, {"-200"}, "-200", "Y",
       april10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    finance::TCheckModule& a = Open();
    // The cases share one data folder, so rows and balances left by the one before are put back
    // first.
    for (app::TStoreTable* table : {a.StoreChecks.get(), a.StoreAdvance.get()}) {
      table->SetIndexName("");
      while (!table->IsEmpty()) table->Delete();
    }
    for (const auto& [bank, account, bal] : std::vector<std::array<std::string, 3>>{
             {"Cash", "001", "1000"}, {"remd", "mon", "0"}}) {
      a.StoreChFi->SetIndexName("");
      ASSERT_TRUE(a.StoreChFi->FindKey({Variant(bank), Variant(account)}));
      a.StoreChFi->Edit();
      a.StoreChFi->FieldByName("Bal")->SetAsString(bal);
      a.StoreChFi->Post();
    }
    Pending(c.bank, c.account, "03/10/2024", "200", "", "Rent");
    // B is opened after the row was added and the balances reset, so both openings start from the
    // same tables.
    auto b = std::make_unique<finance::TCheckModule>(*phone_, host_);
    for (Step step : c.steps) {
      finance::TCheckModule& m =
          step == ATakes || step == APosts || step == ADeclines ? a : *b;
      switch (step) {
        case ATakes:
        case BTakes:
          ASSERT_TRUE(m.AdvanceDue());
          ASSERT_TRUE(m.TakeDueAdvance());
          break;
        case APosts:
        case BPosts:
          // An empty refused equals no step, so cases without a refusal take the plain path for
          // each posting.
          if (c.refused != step) {
            m.PostDueAdvance();
            break;
          }
          try {
            m.PostDueAdvance();
            // Reached only when the second posting went through without an exception.
            ADD_FAILURE() << "posted twice";
          } catch (const Exception& e) {
            // The whole message is compared: it must name the row's date, payee and account, and
            // say that nothing was posted.
            EXPECT_EQ(std::string(e.what()),
                      "The future transaction of 03/10/2024 to Rent (" + c.bank + " " +
                          c.account +
                          ") is no longer due: another run of the program took it over "
                          "meanwhile. Nothing was posted.");
          }
          break;
        case ADeclines:
          m.DeclineDueAdvance();
          break;
        case BWithdraws30:
          // An ordinary withdrawal follows a fixed order: Trans names the account and day,
          // PrepareTransaction sets up the deposit row, the amount goes in, ComputeTransaction
          // works out the balance and PostTransaction writes it.
          m.Trans.Bank = "Cash";
          m.Trans.Account = "001";
          m.Trans.BudgetWord = "";
          m.Trans.TransDate = march10;
          ASSERT_TRUE(m.PrepareTransaction());
          m.lumDeposit->FieldByName("Withd")->SetAsString("30");
          ASSERT_TRUE(m.ComputeTransaction(true));
          ASSERT_TRUE(m.PostTransaction());
          break;
      }
    }
    // B is closed first, and A's tables are then read afresh, so that the checks see B's writes
    // and not rows A read earlier.
    b.reset();
    for (app::TStoreTable* table : {a.StoreChecks.get(), a.StoreAdvance.get(), a.StoreChFi.get()}) {
      table->SetIndexName("");
      table->Refresh();
    }
    EXPECT_EQ(Column(*a.StoreChecks, "Withd"), c.withd);
    EXPECT_EQ(Column(*a.StoreChecks, "Bal"), c.rowBalances);
    ASSERT_TRUE(a.StoreChFi->FindKey({Variant(c.bank), Variant(c.account)}));
    EXPECT_EQ(a.StoreChFi->FieldByName("Bal")->AsString(), c.balance);
    EXPECT_EQ(Advance("DBChecked"), Strings{c.dbChecked});
    a.StoreAdvance->First();
    // An ordinary row keeps 10 March; a reminder must stand exactly one month later.
    EXPECT_EQ(a.StoreAdvance->FieldByName("Dates")->AsDateTime(), c.dates);
  }
}

TEST_F(AdvanceTest, FutureBalancesRunPerAccountFromItsBalance) {
  finance::TCheckModule& module = Module();
  Pending("Cash", "001", "03/20/2024", "100", "");
  Pending("Cash", "001", "03/18/2024", "", "50");
  Pending("Bank", "001", "03/19/2024", "20", "");
  module.FutureBalance();
  // The balance runs by date and not by record: 1000 + 50 = 1050 on the 18th, then 1050 - 100 =
  // 950 on the 20th. The list is in record order, so 950 comes first. The other account starts
  // from its own 200 and gives 180.
  EXPECT_EQ(Advance("Bal"), (Strings{"950", "1050", "180"}));
  EXPECT_EQ(module.TempSelect, "select * from advance where DBChecked = 'Y'");
  EXPECT_TRUE(module.lumTemp1->IsEmpty());

  // A pending row without account: the message, and no balance written.
  Pending("Gone", "001", "03/21/2024", "1", "");
  Pending("Cash", "001", "03/22/2024", "1", "");
  module.FutureBalance();
  // One missing account stops the whole run: the good row of 22 March also stays at 0, and the
  // balances of the earlier run are left as they were.
  EXPECT_EQ(Advance("Bal"), (Strings{"950", "1050", "180", "0", "0"}));
  const std::vector<UiCall> shown = ui_.CallsOf("MessageDlg");
  ASSERT_FALSE(shown.empty());
  // A position of 0 means that the message begins with this text; what follows it is not checked.
  EXPECT_EQ(shown.back().Text.find("No ch_fi record exists for Gone 001"), 0u);
}

TEST_F(AdvanceTest, APayeesPendingAmountsTakeOnlyANumber) {
  finance::TCheckModule& module = Module();
  // The apostrophe in the payee has to survive being put into a statement, or the matching rows
  // would not be found.
  Pending("Cash", "001", "03/20/2024", "100", "", "O'Brien");
  Pending("Cash", "001", "04/20/2024", "100", "", "O'Brien");
  Pending("Cash", "001", "04/21/2024", "100", "", "Other");
  // Taken over already: not pending.
  AppendRow(*module.StoreAdvance, {{"Bank", "Cash"},
                                   {"Account", "001"},
                                   {"Currency", "$"},
                                   {"Dates", "03/01/2024"},
                                   {"Withd", "100"},
                                   {"PaidToFm", "O'Brien"},
                                   {"DBChecked", "N"}});
  module.StoreAdvance->SetIndexName("");
  // The payee is taken from the current row, so the table must stand on an O'Brien row before the
  // update.
  module.StoreAdvance->First();
  struct Case {
    std::string answer;
    bool ran;
    Strings withd;
  };
  // An answer must be a bare number with at most four decimals: 12.3456 is kept in full and
  // 1.23456 is refused. The accepted cases change the first two rows; Other and the O'Brien row
  // already taken over keep 100.
  const std::vector<Case> cases = {
      {"abc", false, {"100", "100", "100", "100"}},
      {"0, dep = 5", false, {"100", "100", "100", "100"}},
      {"1 where 1 = 1 or PaidToFm <> ''", false, {"100", "100", "100", "100"}},
      // What money cannot keep as typed is refused, not rounded or cut.
      {"1.23456", false, {"100", "100", "100", "100"}},
      {"1234567890123.456", false, {"100", "100", "100", "100"}},
      {"922337203685478", false, {"100", "100", "100", "100"}},
      {"12.50", true, {"12.5", "12.5", "100", "100"}},
      {"12.3456", true, {"12.3456", "12.3456", "100", "100"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ui_.AnswerText(c.answer);
    // The confirmation is reached only by an accepted number. An answer queued for a refused one
    // would be left over for the next case.
    if (c.ran) ui_.AnswerModal(mrYes);
    EXPECT_EQ(module.UpdateAdvanceAmounts(true), c.ran);
    EXPECT_EQ(Advance("Withd"), c.withd);
    if (!c.ran) {
      // The message repeats the answer as it was typed.
      EXPECT_EQ(ui_.CallsOf("MessageDlg").back().Text.find("Bad value of number! " + c.answer), 0u);
    }
    // Reading the column moved the position, so the first row is made current again for the next
    // case.
    module.StoreAdvance->First();
  }
  // Cancelled: nothing runs.
  ui_.AnswerCancel();
  EXPECT_FALSE(module.UpdateAdvanceAmounts(false));
}

TEST_F(AdvanceTest, MonthlyCopiesFollowTheFutureTransaction) {
  finance::TCheckModule& module = Module();
  module.StoreChFi->SetIndexName("");
  ASSERT_TRUE(module.StoreChFi->FindKey({Variant("Cash"), Variant("001")}));
  module.StoreChFi->Edit();
  // The account holds the last number used: with 6 here the first transaction takes 7.
  module.StoreChFi->FieldByName("CkNo")->SetAsInteger(6);
  module.StoreChFi->Post();
  module.Trans.Bank = "Cash";
  module.Trans.Account = "001";
  module.Trans.TransDate = EncodeDate(2024, 5, 15);
  ASSERT_TRUE(module.PrepareTransaction());
  module.ApplyCheckNumber();
  module.lumDeposit->FieldByName("Withd")->SetAsString("30");
  module.lumDeposit->FieldByName("PaidToFm")->SetAsString("Rent");
  ASSERT_TRUE(module.ComputeTransaction(true));
  ASSERT_TRUE(module.PostTransaction());
  // The date of 15 May is in the future, so the transaction went to Advance and the account keeps
  // its 1000.
  EXPECT_EQ(Balance("Cash"), "1000");
  for (int month : {6, 7}) {
    SCOPED_TRACE(month);
    // The next month is built from the transaction just posted, so each copy must be posted before
    // the following one is asked for.
    ASSERT_TRUE(module.NextMonthAdvance());
    EXPECT_EQ(module.lumDeposit->FieldByName("Dates")->AsDateTime(), EncodeDate(2024, month, 15));
    EXPECT_EQ(module.lumDeposit->FieldByName("Withd")->AsString(), "30");
    EXPECT_EQ(module.lumDeposit->FieldByName("PaidToFm")->AsString(), "Rent");
    // The numbers run on from 7: June gets 2 + 6 = 8 and July 2 + 7 = 9.
    EXPECT_EQ(module.lumDeposit->FieldByName("CKNumber")->AsInteger(), 2 + month);
    ASSERT_TRUE(module.PostTransaction());
  }
  EXPECT_EQ(Advance("CKNumber"), (Strings{"7", "8", "9"}));
  EXPECT_TRUE(module.AdvancePosted);
  // Three future rows have been written by now, and still none has touched the balance.
  EXPECT_EQ(Balance("Cash"), "1000");
}

}  // namespace
}  // namespace financetest
