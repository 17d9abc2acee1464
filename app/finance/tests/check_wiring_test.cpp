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
};

TEST_F(CheckWiringTest, TheChecksAreaOpensTheModuleWithItsBudgetItems) {
  app::TMainForm1& form = Start();
  form.Checks4Click();
  ASSERT_NE(form.CheckModule(), nullptr);
  // No foreign currency has a rate: the budget counts dollars only.
  EXPECT_TRUE(form.BudgetDollar1->Checked());
  EXPECT_FALSE(form.BudgetTotal1->Enabled());
  // The window's date format reaches the module's "Dates" fields.
  finance::TCheckModule& module = Finance(form);
  form.USDate1->SetChecked(false);
  form.ApplyDateFormat();
  EXPECT_EQ(module.StoreChecks->FieldByName("Dates")->DisplayLabel(), "Dates dd/mm");
  // A table command selects through the module.
  form.TableMenuClick(2);
  EXPECT_EQ(form.TableCode(), 2);
  EXPECT_TRUE(form.Bankx1->Checked());
  EXPECT_EQ(module.StoreChecks->IndexName(), "Bankx");
  AppendRow(*module.StoreCurency, {{"Currency", "E"}, {"Rate", "3"}, {"NDate", "1"}});
  // Closing the area frees the module; opened again, the rate counts.
  form.Checks4Click();
  EXPECT_EQ(form.CheckModule(), nullptr);
  form.BudgetTotal1->SetEnabled(true);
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

}  // namespace
}  // namespace financetest
