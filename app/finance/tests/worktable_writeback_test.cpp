// Writing the work table back while a second opening of the same data folder (a second started
// program, with its own session) works on the same register: only the fields the work table
// changed are written, a row changed elsewhere in those fields is refused by name, and a
// refusal or a row held locked leaves the register as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/common/my_db_tables.h"
#include "app/finance/tests/check_fixture.h"
#include "platform/data/field.h"

namespace financetest {
namespace {

using Strings = std::vector<std::string>;

// The other opening's register table on the record with the number.
app::TStoreTable& OnRecord(finance::TCheckModule& Other, int32_t RecNo) {
  app::TStoreTable& checks = *Other.StoreChecks;
  checks.SetIndexName("");
  EXPECT_TRUE(checks.FindKey({Variant(RecNo)}));
  return checks;
}

// Sets the fields of the other opening's register record and posts it.
void Change(finance::TCheckModule& Other, int32_t RecNo,
            const std::vector<std::pair<std::string, std::string>>& Values) {
  TDataSet& checks = OnRecord(Other, RecNo);
  checks.Edit();
  for (const auto& [name, value] : Values) checks.FieldByName(name)->SetAsString(value);
  checks.Post();
}

struct TWriteBackCase {
  const char* Name;
  // What the other opening does after the reconciliation loaded its rows.
  std::function<void(finance::TCheckModule& Other)> Meanwhile;
  // The other opening keeps record 2 in edit while the reconciliation finishes.
  bool HoldsRecord2;
  // What the refusal says; empty when the reconciliation finishes.
  Strings Refusal;
  // The register afterwards, in record-number order.
  Strings Checked;
  Strings StatDate;
  Strings PaidToFm;
  Strings Withd;
};

class WriteBackTest : public CheckModuleTest {
 protected:
  // The account "Acme" 001 opened at 1000 with two withdrawals before the statement of 29
  // February, the register's records 1 and 2.
  finance::TCheckModule& OpenAccount() {
    finance::TCheckModule& module = Open();
    AppendRow(*module.StoreChFi, {{"Activ", "Y"},
                                  {"Bank", "Acme"},
                                  {"Account", "001"},
                                  {"Currency", "$"},
                                  {"MoneyMkt", "B"}});
    AppendRow(*module.StoreChecks, {{"Bank", "Acme"}, {"Account", "001"}, {"Currency", "$"},
                                    {"Dates", "02/03/2024"}, {"PaidToFm", "Grocer"},
                                    {"Withd", "40"}, {"Bal", "960"}});
    AppendRow(*module.StoreChecks, {{"Bank", "Acme"}, {"Account", "001"}, {"Currency", "$"},
                                    {"Dates", "02/12/2024"}, {"PaidToFm", "Garage"},
                                    {"Withd", "25"}, {"Bal", "935"}});
    module.Trans.Bank = "Acme";
    module.Trans.Account = "001";
    module.Trans.TransDate = EncodeDate(2024, 2, 29);
    // Its register shows the first record; the other opening works on the second.
    module.StoreChecks->SetIndexName("");
    module.StoreChecks->First();
    return module;
  }
  Strings Register(finance::TCheckModule& Module, const std::string& Field) {
    Module.StoreChecks->SetIndexName("");
    Module.StoreChecks->Refresh();
    return Column(*Module.StoreChecks, Field);
  }
};

TEST_F(WriteBackTest, FinishingAReconciliationBesideASecondOpening) {
  const Strings stamped = {"02/29/2024", "02/29/2024"};
  const TWriteBackCase cases[] = {
      {"nobody else writes", nullptr, false, {}, {"True", "True"}, stamped,
       {"Grocer", "Garage"}, {"40", "25"}},
      {"a correction of fields the reconciliation leaves is kept",
       [](finance::TCheckModule& Other) {
         Change(Other, 2, {{"PaidToFm", "Corrected"}, {"Withd", "35"}, {"Bal", "925"}});
       },
       false, {}, {"True", "True"}, stamped, {"Grocer", "Corrected"}, {"40", "35"}},
      {"the same tick made elsewhere is no clash",
       [](finance::TCheckModule& Other) {
         Change(Other, 2, {{"Checked", "True"}, {"StatDate", "02/29/2024"}});
       },
       false, {}, {"True", "True"}, stamped, {"Grocer", "Garage"}, {"40", "25"}},
      {"a row stamped elsewhere with another statement is refused",
       [](finance::TCheckModule& Other) {
         Change(Other, 2, {{"Checked", "True"}, {"StatDate", "02/20/2024"}});
       },
       false, {"Record 2 of the table 'Checks'", "(StatDate)"}, {"False", "True"},
       {"", "02/20/2024"}, {"Grocer", "Garage"}, {"40", "25"}},
      {"a row held locked elsewhere writes none", nullptr, true,
       {"Cannot lock record in the table 'Checks'"}, {"False", "False"}, {"", ""},
       {"Grocer", "Garage"}, {"40", "25"}},
  };
  for (const TWriteBackCase& c : cases) {
    SCOPED_TRACE(c.Name);
    finance::TCheckModule& module = OpenAccount();
    auto other = std::make_unique<finance::TCheckModule>(*phone_, host_);
    ASSERT_TRUE(module.StartReconcile());
    app::exec_query(*module.DataSetQuery1, "update lumTempClone1 set checked = True");
    if (c.Meanwhile) c.Meanwhile(*other);
    if (c.HoldsRecord2) OnRecord(*other, 2).Edit();

    std::string refusal;
    try {
      module.FinishReconcile();
    } catch (const std::exception& Error) {
      refusal = Error.what();
    }
    if (c.HoldsRecord2) other->StoreChecks->Cancel();
    if (c.Refusal.empty()) {
      EXPECT_EQ(refusal, "");
      EXPECT_EQ(module.ItemCount, "2");
      EXPECT_EQ(module.StatClosing, Currency::FromInt64(1000) -
                                        Currency::FromDouble(std::stod(c.Withd[0])) -
                                        Currency::FromDouble(std::stod(c.Withd[1])));
    }
    for (const std::string& part : c.Refusal) {
      EXPECT_NE(refusal.find(part), std::string::npos) << refusal;
    }
    EXPECT_FALSE(module.StoreDatabase1->InTransaction());
    EXPECT_EQ(Register(module, "Checked"), c.Checked);
    EXPECT_EQ(Register(module, "StatDate"), c.StatDate);
    EXPECT_EQ(Register(module, "PaidToFm"), c.PaidToFm);
    EXPECT_EQ(Register(module, "Withd"), c.Withd);

    other.reset();
    Close();
    std::filesystem::remove_all(dir_.path() / "data");
    std::filesystem::create_directory(dir_.path() / "data");
  }
}

// However the rows came into the work table, "Update Checks" writes back what the work table
// changed and keeps what the other opening changed in other fields of the same rows.
TEST_F(WriteBackTest, UpdatingTheRegisterKeepsOtherFieldsChangedElsewhere) {
  const std::pair<const char*, std::function<void(finance::TCheckModule&)>> loads[] = {
      {"last month's rows", [](finance::TCheckModule& M) { ASSERT_TRUE(M.LoadMonthToTemp(false)); }},
      {"a register row added to the rows there",
       [](finance::TCheckModule& M) {
         M.StoreChecks->SetIndexName("");
         ASSERT_TRUE(M.StoreChecks->FindKey({Variant(1)}));
         ASSERT_TRUE(M.AddRegisterRowToTemp(true));
         ASSERT_TRUE(M.StoreChecks->FindKey({Variant(2)}));
         ASSERT_TRUE(M.AddRegisterRowToTemp(false));
       }},
  };
  for (const auto& [name, load] : loads) {
    SCOPED_TRACE(name);
    finance::TCheckModule& module = OpenAccount();
    auto other = std::make_unique<finance::TCheckModule>(*phone_, host_);
    load(module);
    TDataSet& temp = *module.lumTemp;
    for (bool more = app::FirstRecord(temp); more; more = app::NextRecord(temp)) {
      temp.Edit();
      temp.FieldByName("Budget")->SetAsString("car");
      temp.Post();
    }
    Change(*other, 2, {{"PaidToFm", "Corrected"}});
    module.UpdateFromTemp(false);
    EXPECT_EQ(Register(module, "Budget"), (Strings{"car", "car"}));
    EXPECT_EQ(Register(module, "PaidToFm"), (Strings{"Grocer", "Corrected"}));

    other.reset();
    Close();
    std::filesystem::remove_all(dir_.path() / "data");
    std::filesystem::create_directory(dir_.path() / "data");
  }
}

// The future balances are computed from rows read first and written back by RecNo; a row
// changed elsewhere in between keeps that change and gets its balance.
TEST_F(WriteBackTest, FutureBalancesKeepAChangeMadeWhileTheyRun) {
  finance::TCheckModule& module = Open();
  AppendRow(*module.StoreChFi, {{"Activ", "Y"},
                                {"Bank", "Cash"},
                                {"Account", "001"},
                                {"Currency", "$"},
                                {"MoneyMkt", "B"},
                                {"Bal", "1000"}});
  AppendRow(*module.StoreAdvance, {{"Bank", "Cash"}, {"Account", "001"}, {"Currency", "$"},
                                   {"Dates", "03/20/2024"}, {"Withd", "100"},
                                   {"PaidToFm", "Rent"}, {"DBChecked", "Y"}});
  auto other = std::make_unique<finance::TCheckModule>(*phone_, host_);
  // The other opening renames the payee once the balances are being computed.
  bool renamed = false;
  module.lumTemp1->AfterPost = [&](TDataSet* Rows) {
    if (renamed || Rows->FieldByName("Bal")->IsNull()) return;
    renamed = true;
    app::TStoreTable& advance = *other->StoreAdvance;
    advance.SetIndexName("");
    advance.First();
    advance.Edit();
    advance.FieldByName("PaidToFm")->SetAsString("Landlord");
    advance.Post();
  };
  module.FutureBalance();
  ASSERT_TRUE(renamed);
  module.StoreAdvance->Refresh();
  EXPECT_EQ(Column(*module.StoreAdvance, "PaidToFm"), (Strings{"Landlord"}));
  EXPECT_EQ(Column(*module.StoreAdvance, "Bal"), (Strings{"900"}));
}

}  // namespace
}  // namespace financetest
