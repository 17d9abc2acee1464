// The finance module in the main window: registered with its factory, opened and closed with
// the Checks work area, and taking part in the window's maintenance commands.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/finance/check_module.h"
#include "app/finance/check_registration.h"
#include "app/finance/tests/check_fixture.h"
#include "app/shell/tests/shell_fakes.h"
#include "general/general_state.h"
#include "general/settings_file.h"
#include "platform/data/field.h"
#include "tablestore/components/store_engine.h"

namespace financetest {
namespace {

using Strings = std::vector<std::string>;

class CheckWiringTest : public shelltest::ShellTest {
 protected:
  void SetUp() override {
    shelltest::ShellTest::SetUp();
    std::filesystem::create_directory(dir_.file("Tables"));
    tablestore::StartStoreComponents();
    RegisterAll();
    finance::RegisterCheckModule(modules_);
  }
  void TearDown() override {
    shelltest::ShellTest::TearDown();
    while (tablestore::TStoreEngine::Instance() != nullptr) tablestore::StopStoreComponents();
  }
  finance::TCheckModule& Finance(app::TMainForm1& Form) {
    return dynamic_cast<finance::TCheckModule&>(*Form.CheckModule());
  }
  static void Account(finance::TCheckModule& Module, const std::string& Bank) {
    AppendRow(*Module.StoreChFi, {{"Activ", "Y"},
                                  {"Bank", Bank},
                                  {"Account", "001"},
                                  {"Currency", "$"},
                                  {"MoneyMkt", "B"},
                                  {"Bal", "1000"}});
  }
  // A row of Checks or Advance on the account, dated that many days before today.
  static void Dated(TDataSet& Table, const std::string& Bank, const std::string& Withd,
                    int DaysAgo) {
    Table.Append();
    Table.FieldByName("Bank")->SetAsString(Bank);
    Table.FieldByName("Account")->SetAsString("001");
    Table.FieldByName("Currency")->SetAsString("$");
    Table.FieldByName("Dates")->SetAsDateTime(Date() - DaysAgo);
    Table.FieldByName("Withd")->SetAsString(Withd);
    Table.Post();
  }
};

TEST_F(CheckWiringTest, TheChecksAreaOpensTheModuleWithItsBudgetItems) {
  app::TMainForm1& form = Start();
  form.Checks4Click();
  ASSERT_NE(form.CheckModule(), nullptr);
  // The first opening makes the tables encrypted: the status line claims no encrypting work and
  // no work bracket is left open.
  EXPECT_EQ(form.StatusText(1).find("Encrypting"), std::string::npos) << form.StatusText(1);
  EXPECT_EQ(form.WorkDepth(), 0);
  // No foreign currency has a rate: the budget counts dollars only.
  EXPECT_TRUE(form.BudgetDollar1->Checked());
  EXPECT_FALSE(form.BudgetTotal1->Enabled());
  // The window's date format reaches the module's "Dates" fields.
  finance::TCheckModule& module = Finance(form);
  form.USDate1->SetChecked(false);
  form.ApplyDateFormat();
  EXPECT_EQ(module.StoreChecks->FieldByName("Dates")->DisplayLabel(), "Dates dd/mm");
  // Also on the fields of a later opening: a statement on the register query, a reopened table.
  module.StoreQueryChecks->Close();
  module.StoreQueryChecks->SQL().SetText("select * from checks");
  module.StoreQueryChecks->Open();
  EXPECT_EQ(module.StoreQueryChecks->FieldByName("Dates")->DisplayLabel(), "Dates dd/mm");
  module.StoreAdvance->Close();
  module.StoreAdvance->Open();
  EXPECT_EQ(module.StoreAdvance->FieldByName("Dates")->DisplayLabel(), "Dates dd/mm");
  // A table command selects through the module.
  form.TableMenuClick(2);
  EXPECT_EQ(form.TableCode(), 2);
  EXPECT_TRUE(form.Bankx1->Checked());
  EXPECT_EQ(module.StoreChecks->IndexName(), "Bankx");
  // The last query's table, not the information tables' SQL command of the same caption.
  form.TableMenuClick(17);
  EXPECT_TRUE(form.Query2->Checked());
  EXPECT_FALSE(form.Query4->Checked());
  AppendRow(*module.StoreCurency, {{"Currency", "E"}, {"Rate", "3"}, {"NDate", "1"}});
  // The budget decides again when it runs: the currency added in this session gives back the
  // order by total at once, the check staying where it was.
  module.BudgetReport();
  EXPECT_TRUE(form.BudgetTotal1->Enabled());
  EXPECT_TRUE(form.BudgetDollar1->Checked());
  // Its rate taken away again: dollars only, and a check on Budget Total moves to Budget Dollar.
  form.BudgetTotal1->SetChecked(true);
  module.StoreCurency->SetIndexName("");
  ASSERT_TRUE(module.StoreCurency->Locate("Currency", Variant("E"), {}));
  module.StoreCurency->Edit();
  module.StoreCurency->FieldByName("Rate")->SetAsString("0");
  module.StoreCurency->Post();
  module.BudgetReport();
  EXPECT_FALSE(form.BudgetTotal1->Enabled());
  EXPECT_TRUE(form.BudgetDollar1->Checked());
  module.StoreCurency->Edit();
  module.StoreCurency->FieldByName("Rate")->SetAsString("3");
  module.StoreCurency->Post();
  // Closing the area frees the module; opened again, the rate counts.
  form.Checks4Click();
  EXPECT_EQ(form.CheckModule(), nullptr);
  form.BudgetTotal1->SetChecked(false);
  form.Checks4Click();
  ASSERT_NE(form.CheckModule(), nullptr);
  EXPECT_TRUE(form.BudgetTotal1->Checked());
}

TEST_F(CheckWiringTest, AFinanceTableThatCannotBeOptimizedLeavesTheDateAlone) {
  // The next module made fails once, when its BudgetList is closed for optimizing.
  bool failOnce = false;
  auto make = modules_.CheckModule;
  modules_.CheckModule = [make, &failOnce]() {
    std::unique_ptr<app::ICheckModule> made = make();
    auto& module = dynamic_cast<finance::TCheckModule&>(*made);
    module.StoreBudgetList->BeforeClose = [&failOnce](TDataSet*) {
      if (!failOnce) return;
      failOnce = false;
      throw Exception("The table is in use");
    };
    return made;
  };
  app::TMainForm1& form = Start();
  general::AppIni->WriteString("Main_section", "Optimized", "01/01/2020");
  failOnce = true;
  ui_.AnswerModal(mrYes);
  form.Optimize1Click();
  EXPECT_FALSE(form.Optimize1->Checked());
  EXPECT_EQ(general::AppIni->ReadString("Main_section", "Optimized", ""), "01/01/2020");
  EXPECT_EQ(ui_.CallsOf("MessageDlg")
                .back()
                .Text.find("Unable to optimize. Be sure other apps are closed!"),
            0u);
  EXPECT_EQ(form.CheckModule(), nullptr);
  ui_.AnswerModal(mrYes);
  form.Optimize1Click();
  EXPECT_TRUE(form.Optimize1->Checked());
  EXPECT_EQ(general::AppIni->ReadString("Main_section", "Optimized", ""), DateToStr(Date()));
}

TEST_F(CheckWiringTest, ADueRowWithoutItsAccountStaysPendingAndTheAreaStillOpens) {
  // The entry form's loop over the due rows: each one taken over and posted, or passed over.
  Strings steps;
  modules_.EntryForm = [&steps](app::TMenuItem&) {
    auto& module = dynamic_cast<finance::TCheckModule&>(*app::MainForm1->CheckModule());
    while (module.AdvanceDue()) {
      if (module.TakeDueAdvance()) {
        module.PostDueAdvance();
        steps.push_back("posted " + module.Trans.Bank);
      } else {
        module.CancelTransaction();
        steps.push_back("passed " + module.Trans.Bank);
      }
    }
  };
  app::TMainForm1& form = Start();
  form.Checks4Click();
  ASSERT_NE(form.CheckModule(), nullptr);
  EXPECT_TRUE(steps.empty());
  Account(Finance(form), "Cash");
  Dated(*Finance(form).StoreAdvance, "Gone", "5", 2);
  Dated(*Finance(form).StoreAdvance, "Cash", "100", 1);
  form.Checks4Click();
  form.Checks4Click();
  ASSERT_NE(form.CheckModule(), nullptr);
  EXPECT_EQ(steps, (Strings{"passed Gone", "posted Cash"}));
  finance::TCheckModule& module = Finance(form);
  module.StoreAdvance->SetIndexName("");
  EXPECT_EQ(Column(*module.StoreAdvance, "DBChecked"), (Strings{"Y", "N"}));
  module.StoreChFi->SetIndexName("");
  EXPECT_EQ(Column(*module.StoreChFi, "Bal"), Strings{"900"});
}

TEST_F(CheckWiringTest, EmptyTablesEmptiesTheFinanceTablesButTheBudgetWords) {
  app::TMainForm1& form = Start();
  form.Checks4Click();
  finance::TCheckModule& module = Finance(form);
  Account(module, "Cash");
  Dated(*module.StoreChecks, "Cash", "5", 1);
  AppendRow(*module.StoreCurency, {{"Currency", "E"}, {"Rate", "3"}, {"NDate", "1"}});
  AppendRow(*module.StoreBudNam, {{"Budget", "food"}, {"Ordr", "3"}, {"Activ", "True"}});
  form.Checks4Click();
  ui_.AnswerModal(mrYes);
  ui_.AnswerModal(mrYes);
  form.EmptyTables1Click();
  EXPECT_TRUE(form.EmptyTables1->Checked());
  form.Checks4Click();
  finance::TCheckModule& emptied = Finance(form);
  EXPECT_TRUE(emptied.StoreChFi->IsEmpty());
  EXPECT_TRUE(emptied.StoreChecks->IsEmpty());
  EXPECT_EQ(Column(*emptied.StoreCurency, "Currency"), Strings{"$"});
  emptied.StoreBudNam->SetIndexName("");
  EXPECT_EQ(Column(*emptied.StoreBudNam, "Budget"), (Strings{"BLANK", "food"}));
}

}  // namespace
}  // namespace financetest
