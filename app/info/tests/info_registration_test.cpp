// The information module in the main window: the Info work area opens it on the phone modules'
// database, and Empty Tables and Optimize reach its tables.
#include "app/info/info_registration.h"

#include <filesystem>
#include <string>

#include "app/shell/tests/shell_fakes.h"
#include "general/general_state.h"
#include "general/my_string_list.h"
#include "tablestore/components/tests/components_test_support.h"

namespace infotest {
namespace {

// Runs the main window with the information module registered beside the other modules, and checks
// that its menu actions reach that module. SetUp creates the Tables folder and registers
// everything before a test calls Start, so changes to modules_ belong before that call.
class InfoRegistrationTest : public shelltest::ShellTest {
 protected:
  void SetUp() override {
    shelltest::ShellTest::SetUp();
    std::filesystem::create_directory(dir_.file("Tables"));
    RegisterAll();
    app::RegisterInfoModule(modules_);
  }
  bool Logged(const std::string& Text) {
    for (int32_t i = 0; i < general::DayLog->Count(); ++i) {
      if (general::DayLog->Strings(i).find(Text) != std::string::npos) return true;
    }
    return false;
  }
  tablestore::testing_support::StartedComponents store_;
};

TEST_F(InfoRegistrationTest, TheInfoWorkAreaOpensTheModuleOnThePhoneModulesDatabase) {
  app::TMainForm1& form = Start();
  ASSERT_TRUE(form.SetInfoOpen(true));
  auto* module = dynamic_cast<app::TInfoModule*>(form.InfoModule());
  ASSERT_NE(module, nullptr);
  std::string folder = dir_.file("Tables");
  // The module reports its directory with backslashes, so the expected path is brought to the same
  // form.
  for (char& c : folder) {
    if (c == '/') c = '\\';
  }
  EXPECT_EQ(module->Database().Directory(), folder);
  EXPECT_TRUE(module->Info().Active());
  // Either spelling will do, as file names may be case-sensitive here.
  EXPECT_TRUE(std::filesystem::exists(dir_.file("Tables") + "/Info.dat") ||
              std::filesystem::exists(dir_.file("Tables") + "/info.dat"));
  form.SetInfoOpen(false);
  EXPECT_EQ(form.InfoModule(), nullptr);
  EXPECT_TRUE(Logged("Info closed"));
}

TEST_F(InfoRegistrationTest, OptimizeReachesTheInformationTables) {
  app::TMainForm1& form = Start();
  // Queued before the click, which asks its question while it runs.
  ui_.AnswerModal(mrYes);
  form.Optimize1->Click();
  EXPECT_TRUE(form.Optimize1->Checked());
  // DKeys is the last table optimized, so its line shows the run got through to the end.
  EXPECT_TRUE(Logged("Table Optimized: DKeys"));
  // Optimizing must not leave the work area's module behind.
  EXPECT_EQ(form.InfoModule(), nullptr);
}

TEST_F(InfoRegistrationTest, WithoutThePhoneModulesTheWorkAreaStaysClosed) {
  // Removed before Start, so the window never has a phone database to offer.
  modules_.PhoneModules = nullptr;
  app::TMainForm1& form = Start();
  EXPECT_FALSE(form.SetInfoOpen(true));
  EXPECT_FALSE(form.Info1->Checked());
  EXPECT_TRUE(Logged("The Info work area needs the phone modules' database"));
}

}  // namespace
}  // namespace infotest
