// The shared behaviour of the finance grid windows over the real register table: activation
// and its skip flag, the caption and filter items, the two filter-dialog kinds, the field list,
// the Font hint, the date picker's setting, the colours and the closing steps.
#include "app/finance/finance_frame.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/finance/tests/check_fixture.h"
#include "app/finance/tests/frame_view_fake.h"
#include "general/general_state.h"
#include "general/settings_file.h"

namespace financetest {
namespace {

using finance::TFinanceFrameLogic;
using finance::TFrameHost;
using finance::TFrameVariant;
using finance::TRgb;

// Drives TFinanceFrameLogic over a real checks table, with a fake view and recording host
// callbacks standing in for the window. Each test builds its frame from the table, view_, Host()
// and a variant, calls the item clicks or lifecycle steps, then compares the frame's items with
// what the view, table and settings hold. The table's index and filter, view_.Calls, calls_ and
// the settings outlive a single frame within a test. Loops over several variants therefore reset
// the recorders before building the next frame.
class FrameTest : public CheckModuleTest {
 protected:
  // The rows differ only in Bank, so filter results are easy to predict: "Bank <> 'Alpha'" leaves
  // two records and "Bank = 'Beta'" leaves one.
  void SetUp() override {
    finance::TCheckModule& module = Open();
    for (const char* bank : {"Alpha", "Beta", "Gamma"}) {
      AppendRow(*module.StoreChecks, {{"Bank", bank}, {"Account", "001"}, {"Currency", "$"},
                                      {"Dates", "3/1/2024"}, {"Withd", "5"}});
    }
  }
  // The callbacks capture the fixture and append to one shared calls_, so their order can be
  // checked across callbacks. A host must not outlive the fixture; the frames here are locals of
  // the test body.
  TFrameHost Host() {
    TFrameHost host;
    host.ShowMainWindow = [this] { calls_.push_back("main"); };
    host.ForgetWindow = [this] { calls_.push_back("forget"); };
    host.ClearAccountsFilterDialog = [this] { calls_.push_back("accounts dialog"); };
    return host;
  }
  // Tests change this object after a frame is built and expect the frame to notice, so it must
  // stay the same object. Loops assign a fresh value into it instead of replacing it.
  TFakeFrameView view_;
  std::vector<std::string> calls_;
};

TEST_F(FrameTest, ActivationAfterAnOwnDialogOnlyClearsTheSkipFlag) {
  TFinanceFrameLogic frame(*Module().StoreChecks, view_, Host(), {});
  Module().StoreChecks->SetIndexName("Bankx");
  ASSERT_TRUE(frame.Activate());
  EXPECT_EQ(frame.Caption(), "Table: Checks Index: Bankx");
  EXPECT_FALSE(frame.ClearFilter1.Enabled());

  // Both the index and the view's conditions change here, so a full activation would alter the
  // caption and check the filter item. The stale caption and unchecked item below show that the
  // skipped activation refreshed neither.
  Module().StoreChecks->SetIndexName("");
  view_.Conditions = true;
  frame.SkipActivation = true;
  EXPECT_FALSE(frame.Activate());
  EXPECT_FALSE(frame.SkipActivation);
  EXPECT_EQ(frame.Caption(), "Table: Checks Index: Bankx");
  EXPECT_FALSE(frame.FilterDialog1.Checked());

  // The flag works once: the skipped call cleared it, so this activation picks up both pending
  // changes.
  EXPECT_TRUE(frame.Activate());
  EXPECT_EQ(frame.Caption(), "Table: Checks");
  EXPECT_TRUE(frame.FilterDialog1.Checked());
}

TEST_F(FrameTest, AFilteredTableShowsItsFilterAndClearFilterKeepsTheRecord) {
  TDataSet& checks = Module().StoreChecks->DataSet();
  checks.SetFilter("Bank <> 'Alpha'");
  checks.SetFiltered(true);
  // Standing on the last record makes the position check meaningful: a jump to the first record
  // after unfiltering would land on Alpha, not Gamma.
  checks.Last();
  TFinanceFrameLogic frame(*Module().StoreChecks, view_, Host(), {});
  ASSERT_TRUE(frame.Activate());
  EXPECT_EQ(frame.Caption(), "Table: Checks Filter: Bank <> 'Alpha'");
  EXPECT_TRUE(frame.ClearFilter1.Enabled());
  ASSERT_EQ(checks.FieldByName("Bank")->AsString(), "Gamma");

  frame.ClearFilter1Click();
  EXPECT_FALSE(checks.Filtered());
  EXPECT_EQ(checks.RecordCount(), 3);
  EXPECT_EQ(checks.FieldByName("Bank")->AsString(), "Gamma");
  EXPECT_TRUE(frame.ClearFilter1.Checked());
  EXPECT_FALSE(frame.ClearFilter1.Enabled());
}

TEST_F(FrameTest, TheFilterDialogKindsCheckTheirItemTheirOwnWay) {
  struct Case {
    const char* name;
    TFrameVariant variant;
    bool answer;
    // Set independently of the answer, so the cases show which of the two decides the check mark.
    // With FilterCheckedOnOk the answer decides: OK without conditions is checked, cancel with
    // conditions is not. In the plain variant, a cancel that keeps conditions is still checked.
    bool conditionsAfter;
    bool skip;
    bool checked;
    const char* run;
  };
  TFrameVariant kept;
  kept.SkipBeforeFilterDialog = true;
  TFrameVariant accounts;
  accounts.FilterCheckedOnOk = true;
  TFrameVariant plain;
  plain.FilterKeptOnCancel = false;
  const std::vector<Case> cases = {
      {"kept, cancelled", kept, false, false, true, false, "kept"},
      {"kept, OK", kept, true, true, true, true, "kept"},
      {"accounts, OK without conditions", accounts, true, false, false, true, "kept"},
      {"accounts, cancelled", accounts, false, true, false, false, "kept"},
      {"plain, OK", plain, true, true, false, true, "plain"},
      {"plain, cancelled keeping conditions", plain, false, true, false, true, "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole call list is compared below, so an entry left from the previous case would fail
    // this one.
    view_ = TFakeFrameView();
    view_.DialogAnswer = c.answer;
    view_.ConditionsAfterDialog = c.conditionsAfter;
    TFinanceFrameLogic frame(*Module().StoreChecks, view_, Host(), c.variant);
    frame.FilterDialog1Click();
    EXPECT_EQ(frame.SkipActivation, c.skip);
    EXPECT_EQ(frame.FilterDialog1.Checked(), c.checked);
    EXPECT_EQ(view_.Calls, std::vector<std::string>{c.run});
  }
}

TEST_F(FrameTest, FieldsDefsTogglesTheListWithTheWindowsOwnLines) {
  TFrameVariant variant;
  variant.FieldListTail = {"", "tail line"};
  TFinanceFrameLogic frame(*Module().StoreChecks, view_, Host(), variant);
  frame.FieldsDefs1Click();
  ASSERT_TRUE(frame.FieldsDefs1.Checked());
  EXPECT_TRUE(frame.Memo1.Visible());
  // Fatal on purpose: the second-to-last element is indexed below, which needs a list of at least
  // two lines.
  ASSERT_GE(view_.FieldList.size(), 27u);
  EXPECT_TRUE(std::any_of(view_.FieldList.begin(), view_.FieldList.end(),
                          [](const std::string& Line) { return Line.find("PaidToFm") == 0; }));
  EXPECT_EQ(view_.FieldList.back(), "tail line");
  EXPECT_EQ(view_.FieldList[view_.FieldList.size() - 2], "");

  frame.FieldsDefs1Click();
  EXPECT_FALSE(frame.FieldsDefs1.Checked());
  EXPECT_FALSE(frame.Memo1.Visible());
  EXPECT_EQ(view_.Calls.back(), "hide list");

  frame.FieldsDefs1Click();
  // Closes the open list without a click, and must leave the item and memo in the same state as
  // the second click did.
  frame.HideFieldList(true);
  EXPECT_FALSE(frame.FieldsDefs1.Checked());
  EXPECT_FALSE(frame.Memo1.Visible());
}

TEST_F(FrameTest, FontAndDatePickerFollowTheirSettings) {
  general::AppIni->WriteString("Font_section", "fixed_font", "Mono Type");
  general::AppIni->WriteBool("Checks_section", "Font", true);
  general::AppIni->WriteBool("Checks_section", "Date_Picker", true);
  TFinanceFrameLogic frame(*Module().StoreChecks, view_, Host(), {});
  frame.Create("Font", false);
  EXPECT_TRUE(frame.Font1.Checked());
  EXPECT_EQ(frame.Font1.Hint(), "Change font. Default font is: Mono Type");
  EXPECT_TRUE(view_.DatePicker);
  EXPECT_TRUE(frame.DateTimePicker1.Checked());

  frame.Font1Click();
  EXPECT_EQ(frame.Font1.Hint(), "Change font. Default font is: Times New Roman");
  // The read default is the opposite of the expected value, so a missing key fails the check too.
  // The click stores under Ch_fi_Font, while the Font key read by Create keeps its true.
  EXPECT_FALSE(general::AppIni->ReadBool("Checks_section", "Ch_fi_Font", true));
  EXPECT_TRUE(general::AppIni->ReadBool("Checks_section", "Font", false));

  frame.DateTimePicker1Click();
  EXPECT_FALSE(view_.DatePicker);
  EXPECT_FALSE(general::AppIni->ReadBool("Checks_section", "Date_Picker", true));

  // A window whose picker is not stored starts from its own default and leaves the setting.
  TFrameVariant unstored;
  // The stored setting is false by now and the default is true, so a visible picker proves that
  // the default was used.
  unstored.DatePickerStored = false;
  unstored.DatePickerDefault = true;
  TFinanceFrameLogic accounts(*Module().StoreChecks, view_, Host(), unstored);
  accounts.Create("Ch_fi_Font", true);
  EXPECT_TRUE(view_.DatePicker);
  accounts.DateTimePicker1Click();
  EXPECT_FALSE(view_.DatePicker);
  EXPECT_FALSE(general::AppIni->ReadBool("Checks_section", "Date_Picker", true));
  // The accounts window's Font follows what the Font item stored above, not its default.
  EXPECT_FALSE(accounts.Font1.Checked());
}

TEST_F(FrameTest, TitlesAndBalanceCellsTakeTheirColours) {
  TFinanceFrameLogic frame(*Module().StoreChecks, view_, Host(), {});
  EXPECT_EQ(frame.TitleColor("Bank"), TFinanceFrameLogic::kButtonFace);
  frame.SetHighlightedTitle("Bank");
  EXPECT_EQ(frame.TitleColor("Bank"), (TRgb{0, 255, 0}));
  EXPECT_EQ(frame.TitleColor("Dates"), TFinanceFrameLogic::kButtonFace);
  EXPECT_EQ(view_.Calls, std::vector<std::string>{"titles"});

  struct Case {
    const char* field;
    const char* text;
    bool selected;
    bool painted;
    TRgb color;
  };
  // A minus sign at either end marks the balance as negative. Selection turns the text from red to
  // white, and a negative Withd stays unpainted because only Bal qualifies.
  const std::vector<Case> cases = {
      {"Bal", "-$5.00", false, true, {255, 0, 0}},
      {"Bal", "($5.00)-", true, true, {255, 255, 255}},
      {"Bal", "$5.00", false, false, {}},
      {"Withd", "-5.00", false, false, {}},
  };
  for (const Case& c : cases) {
    TRgb color;
    EXPECT_EQ(TFinanceFrameLogic::BalanceCellColor(c.field, c.text, c.selected, color), c.painted)
        << c.field << " " << c.text;
    if (c.painted) {
      EXPECT_EQ(color, c.color) << c.text;
    }
  }
}

TEST_F(FrameTest, ClosingAndTheOutsideClearingFollowTheVariant) {
  TDataSet& checks = Module().StoreChecks->DataSet();
  // Applied again before each step, because closing may already have removed the filter. It
  // matches one of the three rows, hence the count of 1 or 3 below.
  auto filter = [&] {
    checks.SetFilter("Bank = 'Beta'");
    checks.SetFiltered(true);
  };
  TFrameVariant accounts;
  accounts.CloseClearsTableFilter = true;
  accounts.OutsideClearUnfiltersTable = true;
  TFrameVariant payees;
  // Closing unfilters the table, but OutsideClearUnfiltersTable stays unset, so clearing from
  // outside leaves the filter on. The two settings act separately.
  payees.CloseClearsTableFilter = true;
  payees.CloseClearsAccountsDialog = true;
  struct Case {
    const char* name;
    TFrameVariant variant;
    std::vector<std::string> closeCalls;
    bool filteredAfterClose;
    bool filteredAfterOutside;
  };
  const std::vector<Case> cases = {
      {"register", {}, {"forget"}, true, true},
      {"accounts", accounts, {"forget"}, false, false},
      {"payees", payees, {"forget", "accounts dialog"}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls_.clear();
    view_ = TFakeFrameView();
    TFinanceFrameLogic frame(*Module().StoreChecks, view_, Host(), c.variant);
    frame.SetHighlightedTitle("Bank");
    filter();
    frame.CloseSteps();
    EXPECT_EQ(calls_, c.closeCalls);
    EXPECT_EQ(checks.Filtered(), c.filteredAfterClose);
    EXPECT_TRUE(frame.HighlightedTitle().empty());
    EXPECT_EQ(checks.RecordCount(), c.filteredAfterClose ? 1 : 3);

    filter();
    frame.ClearFilterDialogs();
    EXPECT_EQ(view_.Calls.back(), "reset dialog");
    EXPECT_EQ(checks.Filtered(), c.filteredAfterOutside);
    // Hands the next case an unfiltered table, since some variants leave the filter on.
    checks.SetFiltered(false);
    checks.SetFilter("");
  }
  TFinanceFrameLogic frame(*Module().StoreChecks, view_, Host(), {});
  frame.MainButtonClick();
  EXPECT_EQ(calls_.back(), "main");
  EXPECT_EQ(frame.MainButton.Hint(), "Go to the Main Form");
}

}  // namespace
}  // namespace financetest
