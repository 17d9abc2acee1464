// Posting a transaction: the money rules of the register, the account and the rates, and that
// a failing or cancelled posting leaves the stored tables as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/finance/tests/check_fixture.h"
#include "general/general_state.h"
#include "general/settings_file.h"
#include "platform/data/field.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/exceptions.h"

namespace financetest {
namespace {

using Strings = std::vector<std::string>;

// One entry as the entry form makes it; empty texts leave the record's field alone.
struct TEntry {
  std::string bank;
  std::string account;
  std::string dep;
  std::string withd;
  std::string rate;
  std::string shares;
  std::string cost;
  std::string budget;
  TDateTime date = EncodeDate(2024, 3, 10);
};

class PostingTest : public CheckModuleTest {
 protected:
  void SetUp() override {
    finance::TCheckModule& module = Open();
    Account("Cash", "001", "$", "B", "1000");
    Account("Euro", "001", "E", "B", "1000");
    Account("Fund", "001", "$", "S", "100", "5");
    Account("Fund", "002", "$", "S", "300", "15");
    Account("Joint", "001", "$", "B", "500");
    Account("none", "001", "$", "B", "40");
    Account("Other", "001", "$", "B", "0");
    AppendRow(*module.StoreCurency,
              {{"Currency", "E"}, {"Rate", "3"}, {"NDate", "1"}, {"Dates", "03/01/2024"}});
    Edit(*module.StoreChFi, "Cash", "001",
         [](TDataSet& Row) { Row.FieldByName("CkNo")->SetAsInteger(100); });
    Edit(*module.StoreChFi, "Joint", "001", [](TDataSet& Row) {
      Row.FieldByName("Joint")->SetAsBoolean(true);
      Row.FieldByName("HusNo")->SetAsInteger(10);
      Row.FieldByName("WifeNo")->SetAsInteger(20);
    });
  }

  void Account(const std::string& Bank, const std::string& Account, const std::string& Currency,
               const std::string& Type, const std::string& Bal, const std::string& Shares = "") {
    AppendRow(*Module().StoreChFi, {{"Activ", "Y"},
                                    {"Bank", Bank},
                                    {"Account", Account},
                                    {"Currency", Currency},
                                    {"MoneyMkt", Type},
                                    {"Husband", "H"},
                                    {"Bal", Bal},
                                    {"NoShares", Shares}});
  }
  static void Edit(app::TStoreTable& ChFi, const std::string& Bank, const std::string& Account,
                   const std::function<void(TDataSet&)>& Change) {
    ChFi.SetIndexName("");
    ASSERT_TRUE(ChFi.FindKey({Variant(Bank), Variant(Account)}));
    ChFi.Edit();
    Change(ChFi);
    ChFi.Post();
  }

  // Prepares the entry up to the record the user types.
  void Prepare(const TEntry& Entry) { Prepare(Module(), Entry); }
  static void Prepare(finance::TCheckModule& module, const TEntry& Entry) {
    module.Trans.Bank = Entry.bank;
    module.Trans.Account = Entry.account;
    module.Trans.BudgetWord = Entry.budget;
    module.Trans.TransDate = Entry.date;
    ASSERT_TRUE(module.PrepareTransaction());
    module.ApplyCheckNumber();
    TDataSet& record = *module.lumDeposit;
    const std::vector<std::pair<const char*, std::string>> typed = {{"Dep", Entry.dep},
                                                                    {"Withd", Entry.withd},
                                                                    {"Rate", Entry.rate},
                                                                    {"NoShares", Entry.shares},
                                                                    {"CostShar", Entry.cost}};
    for (const auto& [name, value] : typed) {
      if (!value.empty()) record.FieldByName(name)->SetAsString(value);
    }
  }
  // The whole entry: prepared, computed with the rates, posted.
  void Post(const TEntry& Entry) { Post(Module(), Entry); }
  static void Post(finance::TCheckModule& Module, const TEntry& Entry) {
    Prepare(Module, Entry);
    ASSERT_TRUE(Module.ComputeTransaction(true));
    ASSERT_TRUE(Module.PostTransaction());
  }

  // The field of the latest register row.
  std::string Latest(const std::string& Field) {
    app::TStoreTable& checks = *Module().StoreChecks;
    checks.SetIndexName("");
    checks.Last();
    return checks.FieldByName(Field)->AsString();
  }
  std::string AccountField(const std::string& Bank, const std::string& Account,
                           const std::string& Field) {
    app::TStoreTable& chFi = *Module().StoreChFi;
    chFi.SetIndexName("");
    if (!chFi.FindKey({Variant(Bank), Variant(Account)})) return "(no account)";
    return chFi.FieldByName(Field)->AsString();
  }
};

TEST_F(PostingTest, MoneyRules) {
  struct Case {
    std::string what;
    // The case's own account: currency, type letter, balance, shares, CkNo (joint: HusNo 10,
    // WifeNo 20).
    std::string currency, type, bal, shares;
    bool joint = false;
    TEntry entry;
    bool husband = true;
    // Register row: Withd, Dep, Bal, Dollars, Rate, CKNumber, DBChecked, Gross.
    Strings row;
    // Account: Bal, CkNo (HusNo or WifeNo when joint), NoShares, Activ.
    Strings account;
  };
  const std::vector<Case> cases = {
      {"a withdrawal rounds half away from zero on its four decimals",
       "$",
       "B",
       "1000",
       "",
       false,
       {"", "", "", "10.005"},
       true,
       {"10.01", "", "989.99", "", "", "101", "Y", ""},
       {"989.99", "101", "", "Y"}},
      {"a withdrawal of 10.006",
       "$",
       "B",
       "1000",
       "",
       false,
       {"", "", "", "10.006"},
       true,
       {"10.01", "", "989.99", "", "", "101", "Y", ""},
       {"989.99", "101", "", "Y"}},
      {"a deposit of 10.004 posts no check number and leaves CkNo",
       "$",
       "B",
       "1000",
       "",
       false,
       {"", "", "10.004"},
       true,
       {"", "10", "1010", "", "", "", "Y", ""},
       {"1010", "100", "", "Y"}},
      {"a zero amount is left out of the budget",
       "$",
       "B",
       "1000",
       "",
       false,
       {"", "", "0"},
       true,
       {"", "0", "1000", "", "", "101", "N", ""},
       {"1000", "101", "", "Y"}},
      {"350 at typed rate 3.5 is 100 dollars",
       "E",
       "B",
       "1000",
       "",
       false,
       {"", "", "350", "", "3.5"},
       true,
       {"", "350", "1350", "100", "3.5", "", "Y", ""},
       {"1350", "100", "", "Y"}},
      {"rate 1 gives no dollars",
       "E",
       "B",
       "1000",
       "",
       false,
       {"", "", "350", "", "1"},
       true,
       {"", "350", "1350", "", "1", "", "Y", ""},
       {"1350", "100", "", "Y"}},
      {"rate 0 gives no dollars and no rate",
       "E",
       "B",
       "1000",
       "",
       false,
       {"", "", "", "70", "0"},
       true,
       {"70", "", "930", "", "", "101", "Y", ""},
       {"930", "101", "", "Y"}},
      {"a purchase of 10 at 20 on 5 shares",
       "$",
       "S",
       "100",
       "5",
       false,
       {"", "", "", "", "", "10", "20"},
       true,
       {"", "200", "300", "", "", "", "Y", "15"},
       {"300", "100", "15", "Y"}},
      {"selling every share closes a stock account",
       "$",
       "S",
       "300",
       "15",
       false,
       {"", "", "", "", "", "-15", "20"},
       true,
       {"300", "", "0", "", "", "101", "Y", ""},
       {"0", "101", "0", "N"}},
      {"the husband's check number on a joint account",
       "$",
       "B",
       "500",
       "",
       true,
       {"", "", "", "5"},
       true,
       {"5", "", "495", "", "", "11", "Y", ""},
       {"495", "11", "", "Y"}},
      {"the wife's check number on a joint account",
       "$",
       "B",
       "500",
       "",
       true,
       {"", "", "", "5"},
       false,
       {"5", "", "495", "", "", "21", "Y", ""},
       {"495", "21", "", "Y"}},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bank = "Case" + std::to_string(++number);
    Account(bank, "001", c.currency, c.type, c.bal, c.shares);
    Edit(*Module().StoreChFi, bank, "001", [&c](TDataSet& Row) {
      Row.FieldByName("CkNo")->SetAsInteger(100);
      Row.FieldByName("Joint")->SetAsBoolean(c.joint);
      Row.FieldByName("HusNo")->SetAsInteger(10);
      Row.FieldByName("WifeNo")->SetAsInteger(20);
    });
    TEntry entry = c.entry;
    entry.bank = bank;
    entry.account = "001";
    Prepare(entry);
    if (c.joint) Module().SetHolder(c.husband);
    ASSERT_TRUE(Module().ComputeTransaction(true));
    ASSERT_TRUE(Module().PostTransaction());
    Strings row;
    for (const char* field :
         {"Withd", "Dep", "Bal", "Dollars", "Rate", "CKNumber", "DBChecked", "Gross"}) {
      row.push_back(Latest(field));
    }
    EXPECT_EQ(row, c.row);
    const std::string checkNo = !c.joint ? "CkNo" : c.husband ? "HusNo" : "WifeNo";
    Strings account;
    for (const std::string& field :
         {std::string("Bal"), checkNo, std::string("NoShares"), std::string("Activ")}) {
      account.push_back(AccountField(bank, "001", field));
    }
    EXPECT_EQ(account, c.account);
  }
}

TEST_F(PostingTest, TheMonthsRateAveragesOncePerPostedEntry) {
  finance::TCheckModule& module = Module();
  auto monthRate = [&] {
    module.StoreBudgetList->SetIndexName("");
    return Column(*module.StoreBudgetList, "Shekels");
  };
  auto currencyRate = [&] {
    module.StoreCurency->SetIndexName("");
    module.StoreCurency->FindKey({Variant("E")});
    return module.StoreCurency->FieldByName("Rate")->AsString();
  };
  // Computed with the rates, then cancelled: no rate is written.
  Prepare({"Euro", "001", "10", "", "3.9"});
  ASSERT_TRUE(module.ComputeTransaction(true));
  module.CancelTransaction();
  EXPECT_EQ(monthRate(), Strings{});
  EXPECT_EQ(currencyRate(), "3");
  // Posted without a rate: none is written.
  Prepare({"Euro", "001", "10", "", "0"});
  ASSERT_TRUE(module.ComputeTransaction(true));
  ASSERT_TRUE(module.PostTransaction());
  EXPECT_EQ(monthRate(), Strings{});
  EXPECT_EQ(currencyRate(), "3");
  struct Step {
    std::string rate;
    Strings month;
    std::string currency;
  };
  for (const Step& step : std::vector<Step>{
           {"3.4", {"3.4"}, "3.4"}, {"3.6", {"3.5"}, "3.6"}, {"3.7", {"3.6"}, "3.7"}}) {
    SCOPED_TRACE(step.rate);
    Prepare({"Euro", "001", "10", "", step.rate});
    ASSERT_TRUE(module.ComputeTransaction(true));
    // Computing twice before posting still averages once.
    ASSERT_TRUE(module.ComputeTransaction(true));
    ASSERT_TRUE(module.PostTransaction());
    EXPECT_EQ(monthRate(), step.month);
    EXPECT_EQ(currencyRate(), step.currency);
  }
  // The rate changed after the rates were computed is the one written, once.
  Prepare({"Euro", "001", "10", "", "3.5"});
  ASSERT_TRUE(module.ComputeTransaction(true));
  module.lumDeposit->FieldByName("Rate")->SetAsString("3.9");
  ASSERT_TRUE(module.PostTransaction());
  EXPECT_EQ(monthRate(), Strings{"3.75"});
  EXPECT_EQ(currencyRate(), "3.9");
  // An entry dated before the currency's last rate leaves the stored rate alone.
  module.StoreCurency->Edit();
  module.StoreCurency->FieldByName("Dates")->SetAsDateTime(EncodeDate(2024, 3, 12));
  module.StoreCurency->Post();
  Prepare({"Euro", "001", "10", "", "4.1"});
  ASSERT_TRUE(module.ComputeTransaction(true));
  ASSERT_TRUE(module.PostTransaction());
  EXPECT_EQ(currencyRate(), "3.9");
  EXPECT_EQ(monthRate(), Strings{"3.925"});

  // A posting that fails after its rate writes takes them back with it.
  module.StoreChFi->BeforePost = [](TDataSet*) { throw Exception("disk full"); };
  Prepare({"Euro", "001", "10", "", "4.3", "", "", "", EncodeDate(2024, 3, 14)});
  ASSERT_TRUE(module.ComputeTransaction(true));
  EXPECT_THROW(module.PostTransaction(), Exception);
  module.StoreChFi->BeforePost = nullptr;
  EXPECT_EQ(currencyRate(), "3.9");
  EXPECT_EQ(monthRate(), Strings{"3.925"});
  finance::TCheckModule& reopened = Open();
  reopened.StoreCurency->SetIndexName("");
  ASSERT_TRUE(reopened.StoreCurency->FindKey({Variant("E")}));
  EXPECT_EQ(reopened.StoreCurency->FieldByName("Rate")->AsString(), "3.9");
  reopened.StoreBudgetList->SetIndexName("");
  EXPECT_EQ(Column(*reopened.StoreBudgetList, "Shekels"), Strings{"3.925"});
}

TEST_F(PostingTest, ANoneAccountRestartsAndCarriesItsBalance) {
  finance::TCheckModule& module = Open();
  Post({"Cash", "001", "", "5"});
  // Entering on the none account after another account empties its balance.
  Prepare({"none", "001"});
  EXPECT_EQ(AccountField("none", "001", "Bal"), "");
  module.lumDeposit->FieldByName("Dep")->SetAsString("50");
  ASSERT_TRUE(module.ComputeTransaction(true));
  ASSERT_TRUE(module.PostTransaction());
  EXPECT_EQ(AccountField("none", "001", "Bal"), "50");
  // The next real entry starts with the carried amount.
  Prepare({"Other", "001"});
  EXPECT_EQ(module.lumDeposit->FieldByName("Dep")->AsString(), "50");
  EXPECT_TRUE(module.lumDeposit->FieldByName("Withd")->IsNull());
}

TEST_F(PostingTest, DeletingTheLatestRowPutsTheBalanceBack) {
  finance::TCheckModule& module = Open();
  // Deletes the account's latest row, as the register's delete finds it.
  const auto deleteLatest = [&module](const std::string& Bank) {
    module.Trans.Bank = Bank;
    module.Trans.Account = "001";
    ASSERT_TRUE(module.LocateAccount());
    module.StoreChecks->SetIndexName("Bankx");
    ASSERT_TRUE(module.StoreChecks->FindKey({Variant(Bank), Variant("001")}));
    module.DeleteTransaction();
  };
  Post({"Cash", "001", "", "100"});
  EXPECT_EQ(AccountField("Cash", "001", "Bal"), "900");
  deleteLatest("Cash");
  EXPECT_EQ(AccountField("Cash", "001", "Bal"), "1000");
  EXPECT_TRUE(module.StoreChecks->IsEmpty());

  // A trade: the shares before the row come back with their value.
  Post({"Fund", "001", "", "", "", "10", "20"});
  deleteLatest("Fund");
  EXPECT_EQ(AccountField("Fund", "001", "NoShares"), "5");
  EXPECT_EQ(AccountField("Fund", "001", "Bal"), "100");

  // The latest trade keeps its own price when the account's was typed in the accounts window
  // since: the shares before it are worth what they were worth then.
  Post({"Fund", "001", "", "", "", "10", "20"});
  Edit(*module.StoreChFi, "Fund", "001",
       [](TDataSet& Row) { Row.FieldByName("CostShar")->SetAsFloat(30); });
  deleteLatest("Fund");
  EXPECT_EQ(AccountField("Fund", "001", "NoShares"), "5");
  EXPECT_EQ(AccountField("Fund", "001", "Bal"), "100");
}

TEST_F(PostingTest, AFailedPostingOrDeleteLeavesTheTablesAsTheyWere) {
  const TDataSetNotifyEvent failing = [](TDataSet*) { throw Exception("disk full"); };
  struct Case {
    std::string what;
    // Arms the failure (on the module's tables), runs the operation, disarms.
    std::function<void(finance::TCheckModule&, bool Arm)> failure;
    std::function<void(finance::TCheckModule&)> act;
    Strings rows;
    std::string bal;
  };
  const auto post = [this](finance::TCheckModule&) { Post({"Cash", "001", "", "25"}); };
  const std::vector<Case> cases = {
      {"the account's post fails",
       [&](finance::TCheckModule& M, bool Arm) {
         M.StoreChFi->BeforePost = Arm ? failing : TDataSetNotifyEvent();
       },
       post,
       {},
       "1000"},
      {"the register's append fails",
       [&](finance::TCheckModule& M, bool Arm) {
         M.StoreChecks->BeforePost = Arm ? failing : TDataSetNotifyEvent();
       },
       post,
       {},
       "1000"},
      {"the row's delete fails",
       [&](finance::TCheckModule& M, bool Arm) {
         if (Arm) Post({"Cash", "001", "", "100"});
         M.StoreChecks->BeforeDelete = Arm ? failing : TDataSetNotifyEvent();
       },
       [](finance::TCheckModule& M) {
         M.Trans.Bank = "Cash";
         M.Trans.Account = "001";
         M.LocateAccount();
         M.StoreChecks->SetIndexName("Bankx");
         M.StoreChecks->FindKey({Variant("Cash"), Variant("001")});
         M.DeleteTransaction();
       },
       {"100"},
       "900"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    finance::TCheckModule& module = Module();
    c.failure(module, true);
    const Strings rowsBefore = Column(*module.StoreChecks, "Withd");
    try {
      c.act(module);
      ADD_FAILURE() << "nothing failed";
    } catch (const Exception& Error) {
      EXPECT_EQ(Error.Message(), "disk full");
    }
    c.failure(module, false);
    EXPECT_FALSE(module.StoreDatabase1->InTransaction());
    EXPECT_EQ(Column(*module.StoreChecks, "Withd"), rowsBefore);
    EXPECT_EQ(AccountField("Cash", "001", "Bal"), c.bal);
    // The tables as another opening sees them.
    finance::TCheckModule& reopened = Open();
    EXPECT_EQ(Column(*reopened.StoreChecks, "Withd"), c.rows);
    EXPECT_EQ(AccountField("Cash", "001", "Bal"), c.bal);
    EXPECT_EQ(AccountField("Cash", "001", "CkNo"), c.rows.empty() ? "100" : "101");
    // Back to the accounts of the start for the next case.
    Close();
    std::filesystem::remove_all(dir_.path() / "data");
    std::filesystem::create_directory(dir_.path() / "data");
    SetUp();
  }
}

TEST_F(PostingTest, ATransferPostsBothLegsOrNeither) {
  struct Case {
    std::string what;
    // 0: both legs posted; 1: the second leg's dialog cancelled; 2: the second leg fails;
    // 3: the module closes with the second leg open.
    int ending;
    Strings rows;
    std::string from;
    std::string to;
    // The second leg's account, and its balance before; a "none" account restarts at zero.
    std::string target = "Other";
    std::string targetBefore = "0";
  };
  const std::vector<Case> cases = {
      {"both legs", 0, {"40", ""}, "960", "40"},
      {"the second leg cancelled", 1, {}, "1000", "0"},
      {"the second leg failing", 2, {}, "1000", "0"},
      {"the module closed in between", 3, {}, "1000", "0"},
      {"both legs, the second on a none account", 0, {"40", ""}, "960", "40", "none", "25"},
      {"the second leg on a none account cancelled", 1, {}, "1000", "25", "none", "25"},
      {"the second leg on a none account failing", 2, {}, "1000", "25", "none", "25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    finance::TCheckModule& m = Module();
    Edit(*m.StoreChFi, c.target, "001",
         [&](TDataSet& Row) { Row.FieldByName("Bal")->SetAsString(c.targetBefore); });
    const int32_t recNoBefore = m.RegisterRecNo;
    const int32_t storedRecNoBefore = general::AppIni->ReadInteger("Checks_section", "rec_no", -1);
    m.BeginTransfer();
    Prepare({"Cash", "001", "", "40"});
    m.SetTransferTarget("Other", "001", false);
    ASSERT_TRUE(m.ComputeTransaction(true));
    ASSERT_TRUE(m.PostTransaction());
    EXPECT_TRUE(m.InTransfer());
    m.Trans.Comment2 = "Cash 001";
    m.Trans.Bank = c.target;
    m.Trans.Account = "001";
    ASSERT_TRUE(m.PrepareTransfer());
    EXPECT_EQ(m.lumDeposit->FieldByName("Dep")->AsString(), "40");
    // The balance the second leg shows: a none account's from zero, not from its 25.
    EXPECT_EQ(m.lumDeposit->FieldByName("Bal")->AsString(), "40");
    if (c.ending == 0) {
      ASSERT_TRUE(m.ComputeTransaction(true));
      ASSERT_TRUE(m.PostTransaction());
    } else if (c.ending == 1) {
      m.CancelTransfer();
    } else if (c.ending == 2) {
      m.StoreChFi->BeforePost = [](TDataSet*) { throw Exception("disk full"); };
      EXPECT_THROW(m.PostTransaction(), Exception);
      m.StoreChFi->BeforePost = nullptr;
    }
    if (c.ending != 3) {
      EXPECT_FALSE(m.InTransfer());
      EXPECT_FALSE(m.StoreDatabase1->InTransaction());
      // The register row remembered is the second leg's, or the one of before the transfer.
      const int32_t recNo = c.ending == 0 ? 2 : recNoBefore;
      EXPECT_EQ(m.RegisterRecNo, recNo);
      EXPECT_EQ(general::AppIni->ReadInteger("Checks_section", "rec_no", -1),
                c.ending == 0 ? 2 : storedRecNoBefore);
    }
    Close();
    finance::TCheckModule& reopened = Open();
    reopened.StoreChecks->SetIndexName("");
    EXPECT_EQ(Column(*reopened.StoreChecks, "Withd"), c.rows);
    EXPECT_EQ(AccountField("Cash", "001", "Bal"), c.from);
    EXPECT_EQ(AccountField(c.target, "001", "Bal"), c.to);
    Close();
    std::filesystem::remove_all(dir_.path() / "data");
    std::filesystem::create_directory(dir_.path() / "data");
    SetUp();
  }
}

// Two openings of one data folder, each with its own session, as two started copies of the
// program run them. Between this opening's reading of its accounts and its posting, the other
// one posts a deposit of 7 to one of them (for a trade, buys 2 shares at 20); the posting goes
// through over the account rows as they are then, and both postings stand in the register and
// in the balances (the none account, a clearing account, restarts at zero all the same).
TEST_F(PostingTest, APostingBesideASecondOpeningKeepsWhatThatOnePosted) {
  using TModule = finance::TCheckModule;
  struct Case {
    std::string what;
    // This opening: the entry read up to the posting, then the posting.
    std::function<void(TModule&)> load;
    std::function<void(TModule&)> post;
    // Where the other opening deposits 7 meanwhile.
    std::string otherBank;
    // Register rows in record order ("bank withd dep bal") and the accounts' "Bal NoShares".
    Strings rows;
    std::vector<std::pair<std::string, std::string>> accounts;
    // What the other opening posts instead, when it is not the deposit or purchase above.
    std::optional<TEntry> otherEntry;
  };
  const auto entry = [](const TEntry& Entry) {
    return [Entry](TModule& M) {
      Prepare(M, Entry);
      ASSERT_TRUE(M.ComputeTransaction(true));
    };
  };
  const auto post = [](TModule& M) { ASSERT_TRUE(M.PostTransaction()); };
  // A transfer of 40 from Cash to Other, or a payment of the card Other with 40 from Cash, as
  // the entry form posts it: both legs in one transaction begun at the posting.
  const auto transferLoad = [](bool Card) {
    return [Card](TModule& M) {
      Prepare(M, {"Cash", "001", "", "40"});
      M.SetTransferTarget("Other", "001", Card);
      ASSERT_TRUE(M.ComputeTransaction(true));
    };
  };
  const auto transferPost = [](TModule& M) {
    M.BeginTransfer();
    ASSERT_TRUE(M.PostTransaction());
    M.Trans.Comment2 = "Cash 001";
    M.Trans.Bank = "Other";
    M.Trans.Account = "001";
    ASSERT_TRUE(M.PrepareTransfer());
    ASSERT_TRUE(M.ComputeTransaction(true));
    ASSERT_TRUE(M.PostTransaction());
    EXPECT_FALSE(M.InTransfer());
  };
  // The latest row of Cash, a withdrawal of 100, found as the register window finds it.
  const auto deleteLoad = [](TModule& M) {
    Post(M, {"Cash", "001", "", "100"});
    M.Trans.Bank = "Cash";
    M.Trans.Account = "001";
    ASSERT_TRUE(M.LocateAccount());
    M.StoreChecks->SetIndexName("Bankx");
    ASSERT_TRUE(M.StoreChecks->FindKey({Variant("Cash"), Variant("001")}));
  };
  // The latest trade of Fund, a purchase of 10 shares at 20, found as the register finds it.
  const auto deleteTradeLoad = [](TModule& M) {
    Post(M, {"Fund", "001", "", "", "", "10", "20"});
    M.Trans.Bank = "Fund";
    M.Trans.Account = "001";
    ASSERT_TRUE(M.LocateAccount());
    M.StoreChecks->SetIndexName("Bankx");
    ASSERT_TRUE(M.StoreChecks->FindKey({Variant("Fund"), Variant("001")}));
  };
  const std::vector<Case> cases = {
      {"a check", entry({"Cash", "001", "", "100"}), post, "Cash",
       {"Cash 7 1007", "Cash 100 907"}, {{"Cash", "907 "}}},
      {"a deposit", entry({"Cash", "001", "50"}), post, "Cash",
       {"Cash 7 1007", "Cash 50 1057"}, {{"Cash", "1057 "}}},
      {"a transfer, the other opening on its first account", transferLoad(false), transferPost,
       "Cash", {"Cash 7 1007", "Cash 40 967", "Other 40 40"}, {{"Cash", "967 "}, {"Other", "40 "}}},
      {"a transfer, the other opening on its second account", transferLoad(false), transferPost,
       "Other", {"Other 7 7", "Cash 40 960", "Other 40 47"}, {{"Cash", "960 "}, {"Other", "47 "}}},
      {"a card payment, the other opening on the card", transferLoad(true), transferPost, "Other",
       {"Other 7 7", "Cash 40 960", "Other 40 47"}, {{"Cash", "960 "}, {"Other", "47 "}}},
      {"a purchase of 10 shares at 20", entry({"Fund", "001", "", "", "", "10", "20"}), post,
       "Fund", {"Fund 40 140", "Fund 200 340"}, {{"Fund", "340 17"}}},
      {"a future check, which takes only the account's check number",
       entry({"Cash", "001", "", "100", "", "", "", "", EncodeDate(2024, 3, 20)}), post, "Cash",
       {"Cash 7 1007"}, {{"Cash", "1007 "}}},
      {"an entry on the none account, which restarts it after another account",
       [](TModule& M) {
         Post(M, {"Cash", "001", "", "5"});
         // The accounts window, which browses the same table, left on the none account.
         M.StoreChFi->SetIndexName("");
         ASSERT_TRUE(M.StoreChFi->FindKey({Variant("none"), Variant("001")}));
       },
       [](TModule& M) {
         Prepare(M, {"none", "001", "50"});
         ASSERT_TRUE(M.ComputeTransaction(true));
         ASSERT_TRUE(M.PostTransaction());
       },
       "none", {"Cash 5 995", "none 7 7", "none 50 50"}, {{"none", "50 "}}},
      {"deleting the latest row", deleteLoad, [](TModule& M) { M.DeleteTransaction(); }, "Cash",
       {"Cash 7 907"}, {{"Cash", "1007 "}}},
      // The 8 shares left are worth what the account's price now says, the other opening's 25,
      // not the deleted purchase's 20.
      {"deleting a trade after the other opening bought 3 shares at 25", deleteTradeLoad,
       [](TModule& M) { M.DeleteTransaction(); }, "Fund", {"Fund 75 450"}, {{"Fund", "200 8"}},
       TEntry{"Fund", "001", "", "", "", "3", "25"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    finance::TCheckModule& mine = Module();
    c.load(mine);
    auto other = std::make_unique<finance::TCheckModule>(*phone_, host_);
    if (c.otherEntry) {
      Post(*other, *c.otherEntry);
    } else if (c.otherBank == "Fund") {
      // Two more shares at the same price.
      Post(*other, {"Fund", "001", "", "", "", "2", "20"});
    } else {
      Post(*other, {c.otherBank, "001", "7"});
    }
    try {
      c.post(mine);
    } catch (const std::exception& Error) {
      ADD_FAILURE() << "refused: " << Error.what();
    }
    EXPECT_FALSE(mine.StoreDatabase1->InTransaction());
    other.reset();
    Close();
    // The tables as a third opening finds them.
    finance::TCheckModule& reopened = Open();
    Strings rows;
    reopened.StoreChecks->SetIndexName("");
    for (bool more = app::FirstRecord(*reopened.StoreChecks); more;
         more = app::NextRecord(*reopened.StoreChecks)) {
      TDataSet& row = *reopened.StoreChecks;
      const std::string dep = row.FieldByName("Dep")->AsString();
      rows.push_back(Trim(row.FieldByName("Bank")->AsString()) + " " +
                     (dep.empty() ? row.FieldByName("Withd")->AsString() : dep) + " " +
                     row.FieldByName("Bal")->AsString());
    }
    EXPECT_EQ(rows, c.rows);
    for (const auto& [bank, position] : c.accounts) {
      EXPECT_EQ(AccountField(bank, "001", "Bal") + " " + AccountField(bank, "001", "NoShares"),
                position)
          << bank;
    }
    Close();
    std::filesystem::remove_all(dir_.path() / "data");
    std::filesystem::create_directory(dir_.path() / "data");
    SetUp();
  }
}

// Between this opening's preparing of a check and its posting, a second opening posts two checks
// on the same account (on the joint account by the same holder). The number the entry proposed
// is taken by then: the check takes the next free one, and says so. A number typed over the
// proposal is kept as typed; the account's last check number never goes back below the other's,
// but a number typed below the one the entry read (an older checkbook) still sets it back, as
// in one opening.
TEST_F(PostingTest, ACheckBesideASecondOpeningNeverSetsTheCheckNumberBack) {
  struct Case {
    std::string what;
    std::string bank;
    std::string typed;     // the check number typed over the one proposed; empty: proposed
    Strings checkNumbers;  // the register's CKNumber in record order
    std::string ckNo;
    std::string husNo;
    Strings notes;
  };
  const std::vector<Case> cases = {
      {"the number proposed",
       "Cash",
       "",
       {"101", "102", "103"},
       "103",
       "",
       {"Check posted as number 103: number 101 of Cash 001 was taken meanwhile by another run "
        "of the program"}},
      {"the husband's number on a joint account",
       "Joint",
       "",
       {"11", "12", "13"},
       "13",
       "13",
       {"Check posted as number 13: number 11 of Joint 001 was taken meanwhile by another run "
        "of the program"}},
      {"a number typed past the other's", "Cash", "150", {"101", "102", "150"}, "150", "", {}},
      {"a number typed from an older checkbook", "Cash", "90", {"101", "102", "90"}, "90", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    finance::TCheckModule& mine = Module();
    Prepare({c.bank, "001", "", "10"});
    if (!c.typed.empty()) mine.lumDeposit->FieldByName("CKNumber")->SetAsString(c.typed);
    ASSERT_TRUE(mine.ComputeTransaction(true));
    {
      finance::TCheckModule other(*phone_, host_);
      Post(other, {c.bank, "001", "", "5"});
      Post(other, {c.bank, "001", "", "5"});
    }
    ASSERT_TRUE(mine.PostTransaction());
    EXPECT_EQ(mine.CheckNumberNotes(), c.notes);
    Close();
    finance::TCheckModule& reopened = Open();
    reopened.StoreChecks->SetIndexName("");
    EXPECT_EQ(Column(*reopened.StoreChecks, "CKNumber"), c.checkNumbers);
    EXPECT_EQ(AccountField(c.bank, "001", "CkNo"), c.ckNo);
    if (!c.husNo.empty()) EXPECT_EQ(AccountField(c.bank, "001", "HusNo"), c.husNo);
    Close();
    std::filesystem::remove_all(dir_.path() / "data");
    std::filesystem::create_directory(dir_.path() / "data");
    SetUp();
  }
}

TEST_F(PostingTest, PostedMessageAndPayees) {
  finance::TCheckModule& module = Open();
  AppendRow(*module.StoreBudNam,
            {{"Budget", "food"}, {"Ordr", "3"}, {"Activ", "True"}, {"Spent", "True"}});
  AppendRow(*module.StorePaidTo, {{"PaidToFm", "O'Brien"},
                                  {"Budget", "food"},
                                  {"Activ", "Y"},
                                  {"For", "groceries"},
                                  {"Comments", "True"},
                                  {"BudgetAlt", "alt"},
                                  {"Flag", "True"}});
  host_.Checked = {"Flag"};
  Prepare({"Cash", "001", "", "12.5", "", "", "", "food"});
  ASSERT_TRUE(module.FillPayeeList());
  EXPECT_EQ(Lines(*module.PayeeList), (Strings{" BLANK", "O'Brien"}));
  module.Trans.PaidTo = "O'Brien";
  module.ApplyPayee();
  EXPECT_EQ(module.lumDeposit->FieldByName("Comments")->AsString(), "groceries");
  EXPECT_EQ(module.lumDeposit->FieldByName("Comment2")->AsString(), "alt");
  EXPECT_TRUE(module.lumDeposit->FieldByName("Flag")->AsBoolean());
  ASSERT_TRUE(module.ComputeTransaction(true));
  ASSERT_TRUE(module.PostTransaction());
  std::string text;
  module.PostedMessage(text);
  EXPECT_EQ(text, "Balance = $987.50, 03/10/2024, -12.5, O'Brien");
  EXPECT_EQ(general::AppIni->ReadInteger("Checks_section", "rec_no", 0), 1);
  // A known payee only gets today's date; a new one is learnt and left in edit.
  EXPECT_FALSE(module.LearnPayee());
  Prepare({"Cash", "001", "", "3", "", "", "", "food"});
  module.lumDeposit->FieldByName("PaidToFm")->SetAsString("Deli");
  ASSERT_TRUE(module.ComputeTransaction(true));
  ASSERT_TRUE(module.PostTransaction());
  EXPECT_TRUE(module.LearnPayee());
  EXPECT_TRUE(app::IsEditing(*module.StorePaidTo));
  module.StorePaidTo->Post();
  EXPECT_EQ(Column(*module.StorePaidTo, "PaidToFm").size(), 2u);
}

}  // namespace
}  // namespace financetest
