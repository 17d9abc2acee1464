// The future-transactions window's logic over the real Advance table: only pending rows at
// opening, the order by the Index items and the titles reaching the main window's table code,
// the amounts of a payee's pending rows, and closing.
#include "app/finance/advance_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/finance/tests/check_fixture.h"
#include "app/finance/tests/frame_view_fake.h"

namespace financetest {
namespace {

using finance::TAdvanceLineLogic;

// The window logic runs over a real module and Advance table, with a fake view and recorded host
// calls. The table code is not stored by the fixture: the module reports it to the host and
// LastCode reads it back, so a selection made through the window comes round to it again.
class AdvanceLineTest : public CheckModuleTest {
 protected:
  // The two pending Gas rows are added with the later date first, so record order and date order
  // differ. Rent is not pending, and the last row shares the payee Gas without being pending,
  // which separates a match by payee from a match by state.
  void SetUp() override {
    finance::TCheckModule& module = Open();
    struct Row {
      const char* payee;
      const char* pending;
      const char* date;
    };
    for (const Row& row : {Row{"Gas", "Y", "5/1/2024"}, Row{"Rent", "N", "4/1/2024"},
                           Row{"Gas", "Y", "4/2/2024"}, Row{"Gas", "N", "6/1/2024"}}) {
      AppendRow(*module.StoreAdvance,
                {{"Bank", "Alpha"}, {"Account", "001"}, {"Currency", "$"}, {"Dates", row.date},
                 {"DBChecked", row.pending}, {"PaidToFm", row.payee}, {"Withd", "10"}});
    }
  }
  // The callbacks capture the fixture, so a window built on this host must not outlive it. Each
  // test keeps its window as a local for that reason.
  finance::TAdvanceLineHost Host() {
    finance::TAdvanceLineHost host;
    host.Frame.ForgetWindow = [this] { host_.Calls.push_back("forget"); };
    host.TableCode = [this] { return LastCode(); };
    host.ReattachGrid = [this] { view_.Calls.push_back("reattach"); };
    return host;
  }
  // The main window's table code follows what the module selects.
  int LastCode() {
    // The text after the five characters of "code " is the number: "code 6" gives 6. Until a code
    // has been recorded, code_ stands in.
    std::vector<std::string> codes = host_.CallsStarting("code ");
    return codes.empty() ? code_ : std::stoi(codes.back().substr(5));
  }
  TDataSet& Advance() { return *Module().StoreAdvance; }
  TFakeFrameView view_;
  int code_ = 5;
};

TEST_F(AdvanceLineTest, OpeningShowsOnlyPendingRowsAndClearFilterShowsAll) {
  TAdvanceLineLogic window(Module(), view_, Host());
  window.FormCreate();
  window.FormActivate();
  EXPECT_EQ(Column(Advance(), "DBChecked"), (std::vector<std::string>{"Y", "Y"}));
  EXPECT_TRUE(window.Active1.Checked());
  EXPECT_TRUE(window.Frame.ClearFilter1.Enabled());
  EXPECT_EQ(window.Frame.Caption(), "Table: Advance Filter: dbchecked = 'Y'");
  EXPECT_EQ(window.Frame.HighlightedTitle(), "RecNo");
  EXPECT_EQ(window.wwIncrementalSearch1.Field(), "RecNo");
  EXPECT_EQ(window.wwIncrementalSearch1.Hint(), "Give RecNo");
  EXPECT_FALSE(window.wwIncrementalSearch2.Visible());

  // The filter is lifted and then set again by the menu item: two rows become four and then two.
  window.Frame.ClearFilter1Click();
  EXPECT_EQ(Advance().RecordCount(), 4);
  window.Active1Click();
  EXPECT_EQ(Advance().RecordCount(), 2);
}

TEST_F(AdvanceLineTest, TheOrderFollowsItemsAndTitlesIntoTheMainWindow) {
  TAdvanceLineLogic window(Module(), view_, Host());
  window.FormCreate();
  window.FormActivate();
  struct Case {
    const char* name;
    void (*act)(TAdvanceLineLogic&);
    int code;
    const char* index;
    const char* checkedItem;
    const char* title;
    bool secondBox;
  };
  // One window runs through the cases in turn, so their order matters. "other title" expects the
  // state left by "item Dates", because a click on Bank must change nothing.
  const std::vector<Case> cases = {
      {"title Dates", [](TAdvanceLineLogic& W) { W.TitleButtonClick("Dates"); }, 6, "Dateax",
       "Dateax", "Dates", true},
      {"title Recno", [](TAdvanceLineLogic& W) { W.TitleButtonClick("Recno"); }, 5, "", "ADVANCE",
       "RecNo", false},
      {"item Dates", [](TAdvanceLineLogic& W) { W.Dates1Click(); }, 6, "Dateax", "Dateax", "Dates",
       true},
      {"other title", [](TAdvanceLineLogic& W) { W.TitleButtonClick("Bank"); }, 6, "Dateax",
       "Dateax", "Dates", true},
      {"item Rec_no", [](TAdvanceLineLogic& W) { W.Recno1Click(); }, 5, "", "ADVANCE", "RecNo",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.act(window);
    EXPECT_EQ(LastCode(), c.code);
    // The check of the menu item has to be the last host call, after the code was selected.
    EXPECT_EQ(host_.Calls.back(), std::string("check ") + c.checkedItem);
    EXPECT_EQ(Module().StoreAdvance->IndexName(), c.index);
    EXPECT_EQ(window.Frame.HighlightedTitle(), c.title);
    EXPECT_EQ(window.Dates1.Checked(), c.code == 6);
    EXPECT_EQ(window.Recno1.Checked(), c.code == 5);
    EXPECT_EQ(window.wwIncrementalSearch2.Visible(), c.secondBox);
    // Under the date order the first search box looks in DBChecked and the second box appears; in
    // record order RecNo needs one box.
    EXPECT_EQ(window.wwIncrementalSearch1.Field(), c.code == 6 ? "DBChecked" : "RecNo");
    // The pending rows only, in the order chosen.
    EXPECT_EQ(Column(Advance(), "Dates").size(), 2u);
  }
  // The last case left record order, where 05/01 comes first. Only a real change of index puts
  // 04/02 ahead.
  window.Dates1Click();
  EXPECT_EQ(Column(Advance(), "Dates"), (std::vector<std::string>{"04/02/2024", "05/01/2024"}));
}

TEST_F(AdvanceLineTest, UpdateWithdrawalsSetsThePayeesPendingRowsAndCancelChangesNothing) {
  TAdvanceLineLogic window(Module(), view_, Host());
  window.FormCreate();
  window.FormActivate();
  // The answer is queued before the click, since the click asks for it at once.
  ui_.AnswerCancel();
  window.Updatewithd1Click();
  EXPECT_FALSE(window.Updatewithd1.Checked());
  // Without the filter the rows that are not pending are compared too.
  window.Frame.ClearFilter1Click();
  EXPECT_EQ(Column(Advance(), "Withd"),
            (std::vector<std::string>{"10", "10", "10", "10"}));

  window.Active1Click();
  ui_.AnswerText("25");
  ui_.AnswerModal(mrYes);
  window.Updatewithd1Click();
  EXPECT_TRUE(window.Updatewithd1.Checked());
  window.Frame.ClearFilter1Click();
  // Both pending rows belong to Gas, so it does not matter which is current. Rows one and three
  // take 25; Rent and the Gas row already taken over keep 10.
  EXPECT_EQ(Column(Advance(), "Withd"),
            (std::vector<std::string>{"25", "10", "25", "10"}));
}

TEST_F(AdvanceLineTest, ClosingRemembersTheRowsAccountAndUnfilters) {
  TAdvanceLineLogic window(Module(), view_, Host());
  window.FormCreate();
  window.FormActivate();
  // A foreign bank is put in first, so that "Alpha" afterwards can only come from the closing.
  Module().Trans.Bank = "Other";
  window.FormClose();
  EXPECT_EQ(Module().Trans.Bank, "Alpha");
  EXPECT_EQ(Module().Trans.Account, "001");
  EXPECT_FALSE(Advance().Filtered());
  EXPECT_EQ(window.Frame.HighlightedTitle(), "");
  EXPECT_EQ(host_.Calls.back(), "forget");
}

TEST_F(AdvanceLineTest, TheOwnDialogSkipsTheNextActivationAndAClickHidesTheFieldList) {
  TAdvanceLineLogic window(Module(), view_, Host());
  window.FormCreate();
  window.RecordViewOpening();
  // The calls made by FormCreate are dropped, so that an empty list proves the activation did
  // nothing.
  view_.Calls.clear();
  window.FormActivate();
  EXPECT_TRUE(view_.Calls.empty());
  window.Frame.FieldsDefs1Click();
  ASSERT_TRUE(window.Frame.Memo1.Visible());
  window.FormClick();
  EXPECT_FALSE(window.Frame.Memo1.Visible());
}

}  // namespace
}  // namespace financetest
