// The steps of an entry before its posting: the date question, the transfer target, the
// holder, trades that cannot be posted, stock accounts and copied accounts; and what the module
// leaves behind when it closes.
#include <gtest/gtest.h>

#include "app/finance/tests/check_fixture.h"
#include "general/general_state.h"
#include "general/settings_file.h"
#include "platform/data/field.h"
#include "platform/rtl/exceptions.h"

namespace financetest {
namespace {

using Strings = std::vector<std::string>;

// Each test starts from a module that was opened on an empty folder and only then given its five
// accounts, so the pick lists built at opening are still empty.
class EntryTest : public CheckModuleTest {
 protected:
  void SetUp() override {
    finance::TCheckModule& module = Open();
    auto account = [&](const std::string& Bank, const std::string& Currency,
                       const std::string& Type) {
      AppendRow(*module.StoreChFi, {{"Activ", "Y"},
                                    {"Bank", Bank},
                                    {"Account", "001"},
                                    {"Currency", Currency},
                                    {"MoneyMkt", Type},
                                    {"BankName", Bank + " Inc"},
                                    {"AccNo", "4111"},
                                    {"Bal", "100"}});
    };
    account("Cash", "$", "B");
    account("Euro", "E", "B");
    account("Yen", "Y", "B");
    account("Card", "$", "C");
    account("Fund", "$", "S");
    // Together with the seeded dollar row this gives two date orders: NDate 0 reads month first,
    // NDate 1 day first.
    AppendRow(*module.StoreCurency, {{"Currency", "E"}, {"Rate", "3"}, {"NDate", "1"}});
  }
  void Choose(const std::string& Bank) {
    Module().Trans.Bank = Bank;
    Module().Trans.Account = "001";
  }
};

TEST_F(EntryTest, TheDateQuestionFollowsTheAccountsCurrency) {
  finance::TCheckModule& module = Module();
  struct Case {
    std::string bank;
    // Empty: cancelled; "-": not asked.
    std::string answer;
    bool result;
    Strings host;
    TDateTime date;
  };
  // Both 3/9/2024 in dollars and 9/3/2024 in euros must give 9 March, because the order of day and
  // month follows the currency. A blank answer keeps the date already in Trans, 15 March. The date
  // order is switched before the question, so a cancelled one records it too.
  const std::vector<Case> cases = {
      {"Cash", "3/9/2024", true, {"month first 1"}, EncodeDate(2024, 3, 9)},
      {"Euro", "9/3/2024", true, {"month first 0"}, EncodeDate(2024, 3, 9)},
      {"Cash", " ", true, {"month first 1"}, EncodeDate(2024, 3, 15)},
      {"Cash", "", false, {"month first 1"}, 0},
      // No currency row for "Y", no account "Gone": no question.
      {"Yen", "-", false, {}, 0},
      {"Gone", "-", false, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bank + " " + c.answer);
    Choose(c.bank);
    // An earlier case has changed the date, and the blank answer needs a known one to keep.
    module.Trans.TransDate = EncodeDate(2024, 3, 15);
    host_.Calls.clear();
    ui_.Calls.clear();
    if (c.answer.empty()) {
      ui_.AnswerCancel();
    } else if (c.answer != "-") {
      ui_.AnswerText(c.answer);
    }
    EXPECT_EQ(module.AskTransactionDate("Give deposit date"), c.result);
    EXPECT_EQ(host_.CallsStarting("month first"), c.host);
    if (c.result) {
      EXPECT_EQ(module.Trans.TransDate, c.date);
    }
    // Nothing left over proves that a queued answer was really asked for.
    EXPECT_EQ(ui_.PendingAnswers(), 0u);
  }
}

TEST_F(EntryTest, TransferTargetsAndHolders) {
  finance::TCheckModule& module = Module();
  Choose("Cash");
  module.Trans.TransDate = EncodeDate(2024, 3, 10);
  ASSERT_TRUE(module.PrepareTransaction());
  // The exception is caught by hand because its text is compared; FAIL ends the test if nothing
  // was raised.
  try {
    module.SetTransferTarget("Gone ", "009", false);
    FAIL() << "accepted";
  } catch (const Exception& Error) {
    EXPECT_EQ(Error.Message(), "Bank could not be found! Gone 009");
  }
  // Looking up the target must not leave the accounts table away from the source account, neither
  // after a refusal nor, below, after a success.
  EXPECT_EQ(module.StoreChFi->FieldByName("Bank")->AsString(), "Cash");
  // The padded bank name is trimmed in Comment2. The target's BankName becomes the payee and its
  // AccNo the comment.
  module.SetTransferTarget("Card    ", "001", true);
  TDataSet& record = *module.lumDeposit;
  EXPECT_EQ(record.FieldByName("Comment2")->AsString(), "Card 001");
  EXPECT_EQ(record.FieldByName("PaidToFm")->AsString(), "Card Inc");
  EXPECT_EQ(record.FieldByName("Comments")->AsString(), "4111");
  EXPECT_EQ(module.StoreChFi->FieldByName("Bank")->AsString(), "Cash");
}

TEST_F(EntryTest, TradesThatCannotBePosted) {
  finance::TCheckModule& module = Module();
  Choose("Fund");
  // 1 April lies after the fixed today, which makes this a future trade; for a stock account that
  // is refused already in PrepareTransaction, while 1 March below passes.
  module.Trans.TransDate = EncodeDate(2024, 4, 1);
  try {
    module.PrepareTransaction();
    FAIL() << "prepared";
  } catch (const Exception& Error) {
    EXPECT_EQ(Error.Message(), "Cannot write advance mutual fund purchases!");
  }
  module.Trans.TransDate = EncodeDate(2024, 3, 1);
  ASSERT_TRUE(module.PrepareTransaction());
  // Only the share count is given and no cost, so the computation refuses. The message is compared
  // from its start because a version text can follow it.
  module.lumDeposit->FieldByName("NoShares")->SetAsString("3");
  EXPECT_FALSE(module.ComputeTransaction(true));
  EXPECT_EQ(ui_.CallsOf("MessageDlg")
                .back()
                .Text.find("You forgot to enter the number of shares or cost_shar!"),
            0u);
  EXPECT_FALSE(module.PostTransaction());
  EXPECT_TRUE(module.StoreChecks->IsEmpty());
}

TEST_F(EntryTest, AStocksSymbolAccountAndNameAreKeptAsTheBoxesHoldThem) {
  finance::TCheckModule& module = Module();
  // Each box takes no more than its field: the symbol 8 characters, the account 3, the name 35.
  // A character typed beyond that is refused as it is typed, so what the box holds is what the
  // row keeps, whole.
  struct Case {
    const char* symbol;
    const char* account;
    const char* name;
    const char* keptSymbol;  // nullptr: cancelled, no row
    const char* keptAccount;
    const char* keptName;
    bool existed;  // "This record currently exists!"
  };
  // The order matters. vanguard500 with roth shortens to VANGUARD and rot, a new account;
  // vanguard5 with iraX shortens to VANGUARD and ira, the row of the first case, which is reported
  // as existing and takes the new name. The first name has 36 characters and loses the last.
  const Case cases[] = {
      {"vanguard", "ira", "Vanguard 500 Index Admiral Shares Fu", "VANGUARD", "ira",
       "Vanguard 500 Index Admiral Shares F", false},
      {"vanguard500", "roth", "Vanguard 500", "VANGUARD", "rot", "Vanguard 500", false},
      {"vanguard5", "iraX", "Total Market", "VANGUARD", "ira", "Total Market", true},
      {"abcdefgh", "001", "Exactly eight", "ABCDEFGH", "001", "Exactly eight", false},
      {"  ", "001", "Blank symbol", nullptr, nullptr, nullptr, false},
  };
  TDataSet& chFi = *module.StoreChFi;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol);
    ui_.Calls.clear();
    ui_.AnswerText(c.symbol);
    if (c.keptSymbol != nullptr) {
      ui_.AnswerText(c.account);
      ui_.AnswerText(c.name);
      // InsertStock asks for the next symbol after each stock, so a cancel is needed to end it; a
      // blank symbol ends it at once and needs none.
      ui_.AnswerCancel();
    }
    module.InsertStock();
    EXPECT_EQ(ui_.PendingAnswers(), 0u);
    const auto asked = ui_.CallsOf("InputLine");
    ASSERT_GE(asked.size(), 1u);
    EXPECT_EQ(asked[0].Text, "Cancel to quit");
    EXPECT_EQ(asked[0].Code, 8);
    if (c.keptSymbol == nullptr) {
      EXPECT_EQ(asked.size(), 1u) << "a blank symbol ends the entry";
      continue;
    }
    ASSERT_GE(asked.size(), 3u);
    EXPECT_EQ(asked[1].Code, 3);
    EXPECT_EQ(asked[2].Code, 35);
    EXPECT_EQ(ui_.CallsOf("MessageDlg").size(), c.existed ? 1u : 0u);
    // FindKey by bank and account needs the primary index. Activx is put back afterwards, as the
    // next InsertStock would otherwise start from a different index.
    module.StoreChFi->SetIndexName("");
    ASSERT_TRUE(module.StoreChFi->FindKey({Variant(c.keptSymbol), Variant(c.keptAccount)}));
    EXPECT_EQ(chFi.FieldByName("BankName")->AsString(), c.keptName);
    EXPECT_EQ(chFi.FieldByName("MoneyMkt")->AsString(), "S");
    module.StoreChFi->SetIndexName("Activx");
  }
}

TEST_F(EntryTest, StockAccountsAndCopiedAccounts) {
  finance::TCheckModule& module = Module();
  // fund becomes FUND, which the key tells apart from the Fund account of SetUp, so no record is
  // reported as existing. The list gets its lines in the order of entry, with the symbol padded to
  // eight characters and a blank.
  for (const char* answer : {"ibm", "002", "Big Blue", "fund", "001", "Fund Trust"}) {
    ui_.AnswerText(answer);
  }
  ui_.AnswerCancel();
  module.InsertStock();
  EXPECT_EQ(Lines(*module.StockList), (Strings{"IBM      002", "FUND     001"}));
  module.StoreChFi->SetIndexName("");
  ASSERT_TRUE(module.StoreChFi->FindKey({Variant("IBM"), Variant("002")}));
  EXPECT_EQ(module.StoreChFi->FieldByName("MoneyMkt")->AsString(), "S");
  EXPECT_EQ(module.StoreChFi->FieldByName("BankName")->AsString(), "Big Blue");
  EXPECT_EQ(module.StoreChFi->IndexName(), "");
  EXPECT_EQ(ui_.CallsOf("MessageDlg").size(), 0u);
  module.StoreChFi->SetIndexName("Activx");

  module.StoreChFi->SetIndexName("");
  ASSERT_TRUE(module.StoreChFi->FindKey({Variant("Euro"), Variant("001")}));
  // Copies the row the table stands on, with XXX in place of its account, and leaves posting to
  // the caller.
  module.CopyAccount();
  TDataSet& chFi = *module.StoreChFi;
  EXPECT_EQ(chFi.FieldByName("Account")->AsString(), "XXX");
  EXPECT_EQ(chFi.FieldByName("Currency")->AsString(), "E");
  EXPECT_EQ(chFi.FieldByName("BankName")->AsString(), "Euro Inc");
  EXPECT_EQ(module.Trans.Bank, "Euro");
  chFi.Post();
}

TEST_F(EntryTest, ClosingDeletesTakenRowsOnlyAfterAFuturePosting) {
  finance::TCheckModule& module = Module();
  AppendRow(*module.StoreAdvance, {{"Bank", "Cash"},
                                   {"Account", "001"},
                                   {"Currency", "$"},
                                   {"Dates", "03/01/2024"},
                                   {"DBChecked", "N"}});
  module.SetWorkStatement("select * from checks");
  Close();
  EXPECT_EQ(general::AppIni->ReadString("Checks_section", "temp_select", ""),
            "select * from checks");
  // Close destroyed the first module, so its reference is dead and the new one must be used. The
  // work statement travels between the two through AppIni, which outlives the module.
  finance::TCheckModule& second = Open();
  EXPECT_EQ(second.TempSelect, "select * from checks");
  EXPECT_EQ(Column(*second.StoreAdvance, "DBChecked"), Strings{"N"});
  // A future transaction prepared in this session.
  Choose("Cash");
  second.Trans.TransDate = EncodeDate(2024, 4, 1);
  ASSERT_TRUE(second.PrepareTransaction());
  // The flag is already set by preparing a transaction dated after today; nothing is posted here,
  // and the close still deletes the row left from the first session.
  EXPECT_TRUE(second.AdvancePosted);
  Close();
  finance::TCheckModule& third = Open();
  EXPECT_TRUE(third.StoreAdvance->IsEmpty());
}

}  // namespace
}  // namespace financetest
