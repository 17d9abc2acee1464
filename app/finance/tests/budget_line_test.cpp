// The budget windows' logic over the real BudgetList and BudNam tables: the words by name or in
// their order, the two acting titles, room made in the order, the help items, the listing, and
// closing unfiltered.
#include "app/finance/budget_line.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/common/my_db_tables.h"
#include "app/finance/tests/check_fixture.h"
#include "app/finance/tests/frame_view_fake.h"
#include "general/general_state.h"

namespace financetest {
namespace {

using finance::TBudNamLineLogic;
using Strings = std::vector<std::string>;

// The words are opened in one of two codes: 7 lists them by name, 8 by their order. Make selects
// the code before it builds the window, because the window asks the host for the code, and
// LastCode answers from what the module reported.
class BudgetLineTest : public CheckModuleTest {
 protected:
  void SetUp() override {
    finance::TCheckModule& module = Open();
    // Names run against the order: order 2 is w10, order 5 is w7 and order 10 is w2. A list by
    // name therefore cannot pass for a list by order. Order 1 is not added here, yet the tests
    // find it in the table.
    for (int order = 2; order <= 10; ++order) {
      AppendRow(*module.StoreBudNam, {{"Budget", "w" + std::to_string(12 - order)},
                                      {"Ordr", std::to_string(order)},
                                      {"Activ", "True"},
                                      {"Spent", "True"}});
    }
  }
  // Opened as the main window opens it: the code selected first.
  std::unique_ptr<TBudNamLineLogic> Make(int Code) {
    Module().SelectTable(Code, true);
    finance::TBudNamLineHost host;
    host.Frame.ForgetWindow = [this] { calls_.push_back("forget"); };
    host.TableCode = [this] { return LastCode(); };
    host.ShowWindow = [this] { calls_.push_back("show"); };
    // The host moves into the logic, and its callbacks still point at the fixture, which has to
    // outlive the returned window.
    auto logic = std::make_unique<TBudNamLineLogic>(Module(), view_, std::move(host));
    logic->FormCreate();
    logic->FormActivate();
    return logic;
  }
  int LastCode() {
    Strings codes = host_.CallsStarting("code ");
    // The last code recorded wins, so a title click that switches the table is seen here at once.
    return codes.empty() ? 0 : std::stoi(codes.back().substr(5));
  }
  TDataSet& BudNam() { return *Module().StoreBudNam; }
  TFakeFrameView view_;
  Strings calls_;
};

TEST_F(BudgetLineTest, CodeEightShowsTheOrderAndTheBudgetTitleSwitchesToTheWords) {
  auto window = Make(8);
  EXPECT_EQ(Module().StoreBudNam->IndexName(), "Orderx");
  EXPECT_FALSE(window->wwIncrementalSearch1.Visible());
  EXPECT_TRUE(window->Order1.Checked());
  EXPECT_FALSE(window->Budget1.Checked());
  EXPECT_EQ(window->Frame.HighlightedTitle(), "Ordr");
  EXPECT_EQ(Column(BudNam(), "Ordr").front(), "1");

  // Other titles change nothing.
  for (const char* title : {"Spent", "DepType", "Activ"}) {
    // These titles are tried while Ordr is lit, so both the index and the highlight would show an
    // unwanted switch.
    window->TitleButtonClick(title);
    EXPECT_EQ(Module().StoreBudNam->IndexName(), "Orderx") << title;
    EXPECT_EQ(window->Frame.HighlightedTitle(), "Ordr") << title;
  }

  window->TitleButtonClick("Budget");
  EXPECT_EQ(LastCode(), 7);
  EXPECT_EQ(host_.Calls.back(), "check BUD_NAM");
  // An empty index name is the order by word, the one in which a search by budget name can work;
  // hence the search box appears with it.
  EXPECT_EQ(Module().StoreBudNam->IndexName(), "");
  EXPECT_TRUE(window->wwIncrementalSearch1.Visible());
  EXPECT_EQ(window->wwIncrementalSearch1.Hint(), "Give Budget");
  EXPECT_TRUE(window->Budget1.Checked());
  // Lighting one title must put the other back to the plain colour.
  EXPECT_EQ(window->Frame.TitleColor("Budget"), finance::TFinanceFrameLogic::kLime);
  EXPECT_EQ(window->Frame.TitleColor("Ordr"), finance::TFinanceFrameLogic::kButtonFace);
}

TEST_F(BudgetLineTest, InsertMakesRoomAfterTheCurrentWordInTheOrder) {
  auto window = Make(7);
  // Code 7 leaves the table keyed by word, so the key given is a word; w7 was stored with order 5.
  ASSERT_TRUE(Module().StoreBudNam->FindKey({Variant(std::string("w7"))}));
  ASSERT_EQ(BudNam().FieldByName("Ordr")->AsString(), "5");
  window->Insert1Click();
  EXPECT_TRUE(window->Insert1.Checked());
  EXPECT_TRUE(window->Order1.Checked());
  EXPECT_EQ(Module().StoreBudNam->IndexName(), "Orderx");
  // Orders 6 to 10 moved up to 7 to 11 and left 6 free behind w7. There are still ten rows: the
  // click makes the gap and adds no word.
  EXPECT_EQ(Column(BudNam(), "Ordr"), (Strings{"1", "2", "3", "4", "5", "7", "8", "9", "10", "11"}));
  EXPECT_EQ(calls_.back(), "show");
}

TEST_F(BudgetLineTest, TheHelpItemsAreTheCurrentItemUntilDeactivation) {
  auto window = Make(7);
  window->Budget2Click();
  EXPECT_TRUE(window->Budget2.Checked());
  EXPECT_EQ(general::CurrentMenuItem, &window->Budget2);
  window->FieldsDefs1Click();
  EXPECT_TRUE(window->Frame.FieldsDefs1.Checked());
  EXPECT_EQ(general::CurrentMenuItem, &window->Frame.FieldsDefs1);
  window->FormDeact();
  // Both items lose their check, although the second click had already replaced Budget2 as the
  // current item.
  EXPECT_FALSE(window->Budget2.Checked());
  EXPECT_FALSE(window->Frame.FieldsDefs1.Checked());
  // The global still points into this window, which dies with the test. Clearing it keeps a later
  // test from following a dangling pointer.
  general::CurrentMenuItem = nullptr;
}

TEST_F(BudgetLineTest, ClosingEitherWindowLeavesItsTableUnfiltered) {
  auto words = Make(7);
  // The filter is set on the table behind the window's back, and a second activation has to pick
  // it up.
  app::SetTableFilter(*Module().StoreBudNam, "Ordr > 5");
  words->FormActivate();
  EXPECT_TRUE(words->Frame.ClearFilter1.Enabled());
  words->FormClose();
  EXPECT_FALSE(BudNam().Filtered());
  EXPECT_EQ(words->Frame.HighlightedTitle(), "");
  EXPECT_EQ(calls_.back(), "forget");

  AppendRow(*Module().StoreBudgetList, {{"Dates", "3/1/2024"}, {"Budget", "w2"}, {"Dollars", "5"}});
  finance::TBudgetLineHost host;
  host.ShowTableDisplay = [this] { calls_.push_back("display"); };
  finance::TBudgetLineLogic list(Module(), view_, host);
  // No row carries this word, so the caption and the heading must come from the filter's text and
  // not from the rows shown.
  app::SetTableFilter(*Module().StoreBudgetList, "Budget = 'none'");
  list.FormActivate();
  EXPECT_EQ(list.Frame.Caption(), "Table: BudgetList Filter: Budget = 'none'");
  EXPECT_EQ(list.wwIncrementalSearch1.Hint(), "Give a date");
  EXPECT_EQ(list.wwIncrementalSearch2.Hint(), "Give a budget item.");
  list.PrintTable1Click();
  EXPECT_EQ(calls_.back(), "display");
  // Printing hands the caption over through a global, so it must be set by the time the display is
  // opened.
  EXPECT_EQ(general::PrintHeading, "Table: BudgetList Filter: Budget = 'none'");
  list.FormClose();
  EXPECT_FALSE(Module().StoreBudgetList->Filtered());
}

}  // namespace
}  // namespace financetest
