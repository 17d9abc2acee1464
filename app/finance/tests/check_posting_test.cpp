// Posting a transaction: the money rules of the register, the account and the rates, and that
// a failing or cancelled posting leaves the stored tables as they were.
#include <gtest/gtest.h>

#include <functional>

#include "app/finance/tests/check_fixture.h"
#include "general/settings_file.h"
#include "platform/data/field.h"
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
  void Prepare(const TEntry& Entry) {
    finance::TCheckModule& module = Module();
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
  void Post(const TEntry& Entry) {
    Prepare(Entry);
    ASSERT_TRUE(Module().ComputeTransaction(true));
    ASSERT_TRUE(Module().PostTransaction());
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

}  // namespace
}  // namespace financetest
