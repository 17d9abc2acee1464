// The accounts window's logic over the real ChFi table with the telephony fake: the filters
// and the columns they move, titles, zero balance of pseudo-accounts only, inserting, the
// register opened at an account, dialing and the touch tones, and closing.
#include "app/finance/chfi_line.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/finance/tests/check_fixture.h"
#include "app/finance/tests/frame_view_fake.h"
#include "app/phone/data_module_phone.h"
#include "general/general_state.h"
#include "platform/devices/testing/manual_timers.h"
#include "platform/devices/testing/recording_telephony.h"

namespace financetest {
namespace {

using finance::TChFiLineLogic;

// Runs each test against the finance module that the base fixture opens, filled with six accounts,
// and with dialing wired to a recording line and hand-driven timers. A test builds its window with
// Make(), drives it through the click methods, then checks the table, the calls recorded by the
// fakes and the module's Trans fields.
class ChFiLineTest : public CheckModuleTest {
 protected:
  void SetUp() override {
    finance::TCheckModule& module = Open();
    struct Row {
      const char* active;
      const char* bank;
      const char* type;
      const char* accNo;
      const char* phone;
      const char* pound;
      const char* bal;
    };
    // The rows are mixed so that the five filters pick different sets: types blank, "c", "S" and
    // "M", one inactive account, and two banks whose names differ only in case. IBM's phone number
    // is too short to dial, and Fund is the dialable account whose Pound flag is set.
    for (const Row& row : {Row{"Y", "Alpha", "", "12-3456-7", "555-1234", "False", "100"},
                           Row{"Y", "Cash", "c", "", "", "False", "20"},
                           Row{"Y", "cash", "c", "", "", "False", "30"},
                           Row{"Y", "IBM", "S", "A-1", "123", "True", "0"},
                           Row{"N", "OLD", "S", "", "", "False", "0"},
                           Row{"Y", "Fund", "M", "99", "555-9999", "True", "5"}}) {
      // Account and currency are the same in every row, so Bank alone tells the accounts apart.
      AppendRow(*module.StoreChFi, {{"Activ", row.active},
                                    {"Bank", row.bank},
                                    {"Account", "001"},
                                    {"Currency", "$"},
                                    {"MoneyMkt", row.type},
                                    {"AccNo", row.accNo},
                                    {"PhoneNumber", row.phone},
                                    {"Pound", row.pound},
                                    {"Bal", row.bal}});
    }
    telephony_ = std::make_unique<app::TDataModulePhone>(line_, timers_);
  }
  // Windows from Make() are locals of the test bodies, so they are gone before the telephony
  // module they point to is dropped here.
  void TearDown() override { telephony_.reset(); }

  // Builds a window whose host callbacks log into calls_, then creates and activates it in that
  // order. Activation already filters and positions the table, so anything it should find, such as
  // Trans.Bank, must be set before this call.
  std::unique_ptr<TChFiLineLogic> Make() {
    finance::TChFiLineHost host;
    host.Frame.ForgetWindow = [this] { calls_.push_back("forget"); };
    host.PhoneMenuEnabled = [] { return true; };
    host.ShowStatus2 = [this](const std::string& Text) { calls_.push_back("status2 " + Text); };
    host.ShowTableForm = [this] { calls_.push_back("table form"); };
    // Reads insertSaved_ when the dialog is run, not when the window is made, so a test can change
    // the answer between clicks.
    host.RunInsertDialog = [this] { return insertSaved_; };
    auto logic = std::make_unique<TChFiLineLogic>(Module(), *phone_, telephony_.get(), view_,
                                                  std::move(host));
    logic->FormCreate();
    logic->FormActivate();
    return logic;
  }
  TDataSet& ChFi() { return *Module().StoreChFi; }
  // Leaves the table on the first row whose bank matches exactly, case included, so "Cash" and
  // "cash" are different targets. It walks the table as currently filtered: a hidden account is
  // not found, and the cursor then ends past the last row.
  bool Locate(const std::string& Bank) {
    for (ChFi().First(); !ChFi().Eof(); ChFi().Next()) {
      if (ChFi().FieldByName("Bank")->AsString() == Bank) return true;
    }
    return false;
  }
  // Column indexes in the fixed order Bal, CostShar, NoShares. {7, 5, 6} means the two share
  // columns come at 5 and 6 with the balance after them; {5, 20, 21} means the balance is at 5 and
  // the share columns are far to the right.
  std::vector<int> Positions() {
    return {ChFi().FieldByName("Bal")->Index(), ChFi().FieldByName("CostShar")->Index(),
            ChFi().FieldByName("NoShares")->Index()};
  }

  TFakeFrameView view_;
  testing_support::TManualTimerSource timers_;
  testing_support::TRecordingTelephony line_;
  // Declared after the line and timers it is built on, because members are destroyed in reverse
  // order.
  std::unique_ptr<app::TDataModulePhone> telephony_;
  std::vector<std::string> calls_;
  bool insertSaved_ = false;
};

TEST_F(ChFiLineTest, EachFilterShowsItsAccountsWithItsColumnOrder) {
  auto window = Make();
  // Opening chooses Active once.
  EXPECT_TRUE(window->Active1.Checked());
  EXPECT_EQ(Column(ChFi(), "Bank"), (std::vector<std::string>{"Alpha", "Fund", "IBM"}));
  struct Case {
    size_t filter;
    std::vector<std::string> banks;
    std::vector<int> positions;
  };
  // Filter 0 comes last because Make() already has it on, and choosing a filter that is on removes
  // it. Each other case replaces the filter before it without clearing it first.
  const std::vector<Case> cases = {
      {3, {"Fund", "IBM"}, {7, 5, 6}},
      {1, {"Alpha", "Cash", "Fund", "IBM", "cash"}, {5, 20, 21}},
      {4, {"IBM", "OLD"}, {7, 5, 6}},
      {2, {"Alpha", "Cash", "cash"}, {5, 20, 21}},
      {0, {"Alpha", "Fund", "IBM"}, {5, 20, 21}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TChFiLineLogic::Filters()[c.filter].Caption);
    window->FilterClick(c.filter);
    EXPECT_TRUE(window->FilterItem(c.filter).Checked());
    EXPECT_TRUE(window->Frame.ClearFilter1.Enabled());
    // Puts the rows in the order of the unnamed index whatever index the window left in force.
    // Upper case sorts before lower there, so "IBM" precedes "cash".
    Module().StoreChFi->SetIndexName("");
    EXPECT_EQ(Column(ChFi(), "Bank"), c.banks);
    EXPECT_EQ(Positions(), c.positions);
    EXPECT_EQ(view_.Calls.back(), "reset dialog");
  }
  EXPECT_EQ(window->Banks1.Hint(), "Choose only  active banks and credit cards");
}

TEST_F(ChFiLineTest, ChoosingAFilterTwiceUnfilters) {
  auto window = Make();
  // Clears the mark first so that the two clicks are surely one on and one off.
  window->Banks1.SetChecked(false);
  window->FilterClick(2);
  window->FilterClick(2);
  EXPECT_FALSE(window->Banks1.Checked());
  EXPECT_FALSE(ChFi().Filtered());
  // All six rows are back, including the inactive OLD and both "c" accounts.
  EXPECT_EQ(ChFi().RecordCount(), 6);
  EXPECT_FALSE(window->Frame.ClearFilter1.Enabled());
  EXPECT_EQ(Positions(), (std::vector<int>{5, 20, 21}));
}

TEST_F(ChFiLineTest, OnlyPseudoAccountsHaveTheirBalanceZeroed) {
  auto window = Make();
  // The Active filter set at opening hides both "c" rows, so Locate would fail without this wider
  // filter.
  window->FilterClick(1);
  struct Case {
    const char* bank;
    bool asked;
    bool zeroed;
  };
  for (const Case& c : {Case{"Cash", false, false}, Case{"cash", true, true}}) {
    SCOPED_TRACE(c.bank);
    ui_.Calls.clear();
    ASSERT_TRUE(Locate(c.bank));
    // An answer is queued only for the case that asks; the refusal needs none.
    if (c.asked) ui_.AnswerModal(mrYes);
    window->Zerobalance1Click();
    // The refusal and the question both arrive as MessageDlg, so one call is expected in either
    // case and the text tells them apart.
    auto questions = ui_.CallsOf("MessageDlg");
    ASSERT_EQ(questions.size(), 1u);
    // rfind with position 0 returns 0 only when the text starts with the phrase, so whatever
    // follows it is not compared.
    EXPECT_EQ(questions[0].Text.rfind(c.asked ? "Zero the balance for bank cash?"
                                              : "Cannot zero balances of real banks!",
                                      0),
              0u)
        << questions[0].Text;
    // Zeroing leaves the field null rather than storing a 0.
    EXPECT_EQ(ChFi().FieldByName("Bal")->IsNull(), c.zeroed);
    EXPECT_EQ(window->Zerobalance1.Checked(), c.zeroed);
    // The account becomes the current one even when zeroing is refused.
    EXPECT_EQ(Module().Trans.Bank, c.bank);
  }
}

TEST_F(ChFiLineTest, BalanceCellsAreRedWhenNegativeAndBlueAtZero) {
  struct Case {
    const char* field;
    const char* text;
    bool zero;
    bool selected;
    bool painted;
    finance::TRgb color;
  };
  // The zero flag is passed apart from the text. A selected zero balance turns white instead of
  // blue, and a zero in a column other than Bal is not painted.
  const std::vector<Case> cases = {
      {"Bal", "-5.00", false, false, true, {255, 0, 0}},
      {"Bal", "0.00", true, false, true, {0, 0, 255}},
      {"Bal", "0.00", true, true, true, {255, 255, 255}},
      {"Bal", "5.00", false, false, false, {}},
      {"CostShar", "0", true, false, false, {}},
  };
  for (const Case& c : cases) {
    finance::TRgb color;
    EXPECT_EQ(TChFiLineLogic::CellColor(c.field, c.text, c.zero, c.selected, color), c.painted);
    // An unpainted cell promises nothing about the color argument, so it is compared only when
    // painted.
    if (c.painted) {
      EXPECT_EQ(color, c.color);
    }
  }
}

TEST_F(ChFiLineTest, TitlesAccNoAndBankChangeTheOrderAndTheSearch) {
  auto window = Make();
  window->TitleButtonClick("AccNo");
  EXPECT_EQ(Module().StoreChFi->IndexName(), "AccNox");
  EXPECT_EQ(window->wwIncrementalSearch1.Field(), "AccNo");
  EXPECT_EQ(window->Frame.HighlightedTitle(), "AccNo");
  // Currency is not a sorting title: the click leaves the AccNo order in force.
  window->TitleButtonClick("Currency");
  EXPECT_EQ(Module().StoreChFi->IndexName(), "AccNox");
  window->TitleButtonClick("Bank");
  EXPECT_EQ(Module().StoreChFi->IndexName(), "");
  EXPECT_EQ(window->wwIncrementalSearch1.Field(), "Bank");
  EXPECT_EQ(window->Frame.HighlightedTitle(), "Bank");
}

TEST_F(ChFiLineTest, ActivationFindsTheCurrentAccount) {
  // Set before Make(), whose activation looks the account up. IBM is neither the first row nor
  // hidden by the Active filter, so landing on it shows that the lookup worked.
  Module().Trans.Bank = "IBM";
  Module().Trans.Account = "001";
  auto window = Make();
  EXPECT_EQ(ChFi().FieldByName("Bank")->AsString(), "IBM");
  EXPECT_EQ(Module().StoreChFi->IndexName(), "Activx");
}

TEST_F(ChFiLineTest, InsertRecordKeepsTheCopyOnlyWhenSaved) {
  auto window = Make();
  // The unsaved round runs first on purpose of the counts: it must leave 6 rows, and the saved one
  // then makes 7.
  for (bool saved : {false, true}) {
    SCOPED_TRACE(saved);
    ASSERT_TRUE(Locate("Alpha"));
    insertSaved_ = saved;
    window->InsertRecord1Click();
    EXPECT_TRUE(window->Frame.SkipActivation);
    window->FormActivate();
    Module().StoreChFi->SetIndexName("");
    // RecordCount follows the filter, so the filter is removed to count every account.
    window->Frame.ClearFilter1Click();
    EXPECT_EQ(ChFi().RecordCount(), saved ? 7 : 6);
  }
}

TEST_F(ChFiLineTest, ChecksOpensTheRegisterAtTheAccount) {
  auto window = Make();
  // The row under the cursor decides which account the register opens at.
  ASSERT_TRUE(Locate("Fund"));
  window->Checks1Click();
  EXPECT_TRUE(window->Checks1.Checked());
  EXPECT_EQ(Module().Trans.Bank, "Fund");
  EXPECT_EQ(host_.CallsStarting("code ").back(), "code 2");
  EXPECT_EQ(calls_.back(), "table form");
}

TEST_F(ChFiLineTest, DialingEnablesTheTonesAndTheTonesSendTheAccountData) {
  auto window = Make();
  EXPECT_FALSE(window->Account1.Enabled());
  EXPECT_FALSE(window->Hangup1.Enabled());
  // A number of 3 characters dials nothing and leaves the tones off.
  ASSERT_TRUE(Locate("IBM"));
  window->Dial1Click();
  EXPECT_FALSE(window->Dial1.Checked());
  EXPECT_TRUE(line_.CallsOf("Dial").empty());
  EXPECT_FALSE(window->Account1.Enabled());

  ASSERT_TRUE(Locate("Alpha"));
  window->Dial1Click();
  EXPECT_TRUE(window->Dial1.Checked());
  ASSERT_EQ(line_.CallsOf("Dial").size(), 1u);
  // The number is dialed as stored, dash included, unlike the account tones below, which drop it.
  EXPECT_EQ(line_.CallsOf("Dial")[0].Text, "555-1234");
  EXPECT_EQ(calls_.back(), "status2 555-1234");
  for (app::TMenuItem* item : {&window->Account1, &window->Last4dig1, &window->Zero1,
                               &window->Hangup1, &window->One1, &window->Pin1}) {
    EXPECT_TRUE(item->Enabled()) << item->Caption();
  }
  struct Case {
    void (TChFiLineLogic::*click)();
    const char* tones;  // empty: nothing sent
  };
  // Alpha's AccNo is "12-3456-7". Its last four characters are "56-7", and without the dash that
  // sends "567", not four digits. The whole number sends "1234567", with no "#" since Alpha's
  // Pound flag is off.
  const std::vector<Case> cases = {
      {&TChFiLineLogic::Last4dig1Click, "567"},
      {&TChFiLineLogic::Account1Click, "1234567"},
      {&TChFiLineLogic::One1Click, "1"},
      // No phone codes table: a blank code sends nothing.
      {&TChFiLineLogic::Pin1Click, ""},
  };
  for (const Case& c : cases) {
    // Emptied for each case so that only this click's tones are compared.
    line_.TonesSent.clear();
    ((*window).*c.click)();
    EXPECT_EQ(line_.TonesSent, c.tones[0] == '\0' ? std::vector<std::string>{}
                                                  : std::vector<std::string>{c.tones});
  }

  window->Hangup1Click();
  // Hanging up marks the item and disables it along with the tones, as there is no call left to
  // act on.
  EXPECT_TRUE(window->Hangup1.Checked());
  EXPECT_FALSE(window->Hangup1.Enabled());
  EXPECT_FALSE(window->Account1.Enabled());
}

TEST_F(ChFiLineTest, TheAccountsPoundFlagAppendsAHashAndZeroHangsUpAfterItsWait) {
  auto window = Make();
  ASSERT_TRUE(Locate("Fund"));
  window->Dial1Click();
  ASSERT_TRUE(window->Account1.Enabled());
  line_.TonesSent.clear();
  window->Account1Click();
  window->One1Click();
  // The "#" follows the account number only; the single digit goes out bare. The status line still
  // shows "99#" afterwards, so One1Click writes no status.
  EXPECT_EQ(line_.TonesSent, (std::vector<std::string>{"99#", "1"}));
  EXPECT_EQ(calls_.back(), "status2 99#");

  // Emptied so that the indexes below count from the Zero1 click, not from the dialing.
  line_.Calls.clear();
  line_.TonesSent.clear();
  window->Zero1Click();
  EXPECT_EQ(line_.TonesSent, std::vector<std::string>{"0"});
  // An ASSERT, since the test must stop here rather than index past the end of a shorter list.
  ASSERT_GE(line_.Calls.size(), 3u);
  // The wait must come before the cancel, so that the call is still up while the tone goes out.
  EXPECT_EQ(line_.Calls[1].Kind, "WaitTicks");
  EXPECT_EQ(line_.Calls[1].Ticks, TChFiLineLogic::kToneHangUpTicks);
  EXPECT_EQ(line_.Calls[2].Kind, "CancelCall");
  EXPECT_FALSE(window->Account1.Enabled());
}

TEST_F(ChFiLineTest, ClosingChoosesActiveAgainAndLeavesTheTableUnfiltered) {
  auto window = Make();
  // Active is on from opening, so this click removes it. Filter 3 is then put on and taken off
  // again, and the window closes with no filter chosen.
  window->FilterClick(0);
  window->FilterClick(3);
  ASSERT_FALSE(window->Active1.Checked());
  window->FilterClick(3);
  window->FormClose();
  EXPECT_FALSE(ChFi().Filtered());
  EXPECT_EQ(Positions(), (std::vector<int>{5, 20, 21}));
  EXPECT_EQ(calls_.back(), "forget");
  // The global points at menu items inside a window, so it must be null before the window is
  // destroyed.
  EXPECT_EQ(general::CurrentMenuItem, nullptr);
}

TEST_F(ChFiLineTest, FieldsDefsIsTheCurrentMenuItemUntilEditsClose) {
  auto window = Make();
  window->FieldsDefs1Click();
  EXPECT_TRUE(window->Frame.FieldsDefs1.Checked());
  EXPECT_EQ(general::CurrentMenuItem, &window->Frame.FieldsDefs1);
  // Closing the edits has to undo both the mark and the global pointer set by FieldsDefs1Click.
  window->CloseButtonClick();
  EXPECT_FALSE(window->Frame.FieldsDefs1.Checked());
  EXPECT_EQ(general::CurrentMenuItem, nullptr);
}

}  // namespace
}  // namespace financetest
