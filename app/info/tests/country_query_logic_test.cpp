// The country window's and the information query viewer's logic: the country and state views
// with their sort titles and indexes, saving a country for the information window, dialing with
// the wait that hangs up unless the user did, and the viewer's label and Font option.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/common/tests/store_fakes.h"
#include "app/info/country_line_controller.h"
#include "app/info/info_query_controller.h"
#include "app/phone/tests/phone_fixture.h"
#include "app/shell/main_form1.h"
#include "general/general_state.h"
#include "general/settings_file.h"
#include "tablestore/components/store_table.h"

namespace infotest {
namespace {

using app::TCountryLineLogic;

// Runs the country logic without a window: the host callbacks record dialed numbers and count
// calls, and the tests read the results from the logic's own controls and the phone module's
// tables.
class CountryLineTest : public phonetest::PhoneTest {
 protected:
  void SetUp() override {
    PhoneTest::SetUp();
    MakeModules();
    host_.DialPhone = [this](const std::string& Number) { dialed_.push_back(Number); };
    host_.InfoCountry = [this] { ++infoCountry_; };
    host_.CloseWindow = [this] { ++closes_; };
  }
  void TearDown() override {
    // The logic is built on the base fixture's modules and timers, so it has to go before the base
    // class takes them down.
    logic_.reset();
    PhoneTest::TearDown();
  }
  TCountryLineLogic& Logic() {
    // Built at first use, so a test can change host_ beforehand; after logic_.reset() the next
    // call builds a new logic with the host_ of that moment.
    if (!logic_) {
      logic_ = std::make_unique<TCountryLineLogic>(Phone(), Telephony(), timers_, host_);
    }
    return *logic_;
  }

  app::TCountryLineHost host_;
  std::vector<std::string> dialed_;
  int infoCountry_ = 0;
  int closes_ = 0;
  std::unique_ptr<TCountryLineLogic> logic_;
};

TEST_F(CountryLineTest, EveryActivationShowsTheCountriesAndTheirClickTogglesThem) {
  TCountryLineLogic& logic = Logic();
  EXPECT_FALSE(logic.HangUp1.Enabled());
  EXPECT_EQ(logic.Shown(), TCountryLineLogic::TShown::None);
  // The second pass starts with Countries1 already checked, so it shows that activation sets the
  // country view and does not toggle it as a click does.
  for (int activation = 0; activation < 2; ++activation) {
    logic.FormActivate();
    EXPECT_TRUE(logic.Countries1.Checked());
    EXPECT_EQ(logic.Shown(), TCountryLineLogic::TShown::Countries);
    EXPECT_TRUE(logic.wwDBGrid1.Visible());
    EXPECT_FALSE(logic.wwDBGrid2.Visible());
    EXPECT_TRUE(logic.wwDBNavigator1.Visible());
    EXPECT_TRUE(logic.wwIncrementalSearch1.Visible());
    EXPECT_EQ(logic.SortTitle(), "CountryCode");
    EXPECT_EQ(logic.SearchField(), "CountryCode");
  }
  logic.Countries1.Click();
  EXPECT_FALSE(logic.Countries1.Checked());
  EXPECT_EQ(logic.Shown(), TCountryLineLogic::TShown::None);
  EXPECT_FALSE(logic.wwDBGrid1.Visible());
  EXPECT_FALSE(logic.wwDBNavigator1.Visible());
  EXPECT_FALSE(logic.wwIncrementalSearch1.Visible());
  EXPECT_EQ(logic.SortTitle(), "");
}

TEST_F(CountryLineTest, StatesBindTheStateTableAndTitlesChooseTheOrder) {
  TCountryLineLogic& logic = Logic();
  logic.FormActivate();
  int changes = 0;
  logic.OnViewChange = [&changes] { ++changes; };
  logic.States1.Click();
  EXPECT_TRUE(logic.States1.Checked());
  EXPECT_FALSE(logic.Countries1.Checked());
  EXPECT_EQ(logic.Shown(), TCountryLineLogic::TShown::States);
  EXPECT_FALSE(logic.wwDBGrid1.Visible());
  EXPECT_TRUE(logic.wwDBGrid2.Visible());
  EXPECT_TRUE(logic.wwDBNavigator1.Visible());
  EXPECT_EQ(logic.SearchField(), "Abbreviation");
  EXPECT_EQ(logic.SortTitle(), "Abbreviation");
  EXPECT_EQ(Phone().StoreStateCodes->IndexName(), "");
  // Switching from countries to states unchecks one item and checks the other, yet the view change
  // is reported once.
  EXPECT_EQ(changes, 1);

  struct Case {
    bool Countries;
    std::string Field;
    std::string Index;
    std::string Sort;
  };
  // Expected index and sort title for a clicked title. A column without an order of its own falls
  // back to the name order: clicking DialingCode gives CountryNamex and marks CountryName. The
  // code columns use the empty index name.
  const std::vector<Case> cases = {
      {false, "State", "Statex", "State"},
      {false, "Comments", "Statex", "State"},
      {false, "Abbreviation", "", "Abbreviation"},
      {true, "CountryName", "CountryNamex", "CountryName"},
      {true, "DialingCode", "CountryNamex", "CountryName"},
      {true, "CountryCode", "", "CountryCode"},
  };
  for (const Case& c : cases) {
    logic.TitleButtonClick(c.Countries, c.Field);
    app::TStoreTable& table = c.Countries ? *Phone().StoreCountry : *Phone().StoreStateCodes;
    EXPECT_EQ(table.IndexName(), c.Index) << c.Field;
    EXPECT_EQ(logic.SortTitle(), c.Sort) << c.Field;
    EXPECT_EQ(logic.SearchField(), c.Sort) << c.Field;
    EXPECT_EQ(logic.TitleColor(c.Sort), TCountryLineLogic::kSortTitleColor) << c.Field;
    // Picks a title that must not be highlighted. After a click on DialingCode the sort is
    // CountryName, so DialingCode itself is checked; after a click on State, which is the sort
    // title, Comments is checked instead.
    EXPECT_EQ(logic.TitleColor(c.Field == c.Sort ? "Comments" : c.Field),
              TCountryLineLogic::kButtonFace)
        << c.Field;
  }
}

TEST_F(CountryLineTest, SaveCountryOnAnEmptyTableStoresNothingAndRunsNothing) {
  TCountryLineLogic& logic = Logic();
  logic.FormActivate();
  // A leftover value makes the clearing visible: saving with no country row must empty
  // CountryCode, skip InfoCountry and still close the window.
  Phone().CountryCode = "XX";
  logic.Savecountry1.Click();
  EXPECT_TRUE(logic.Savecountry1.Checked());
  EXPECT_EQ(Phone().CountryCode, "");
  EXPECT_EQ(infoCountry_, 0);
  EXPECT_EQ(closes_, 1);

  AddCountry("FR", "France", "33");
  Phone().StoreCountry->First();
  logic.Savecountry1.Click();
  EXPECT_EQ(Phone().CountryCode, "FR");
  EXPECT_EQ(Phone().CountryName, "France");
  EXPECT_EQ(infoCountry_, 1);
  EXPECT_EQ(closes_, 2);

  // Without the information window the country is only kept.
  host_.InfoCountry = nullptr;
  // The logic is dropped so that the next Logic() call is built with the host that now lacks
  // InfoCountry.
  logic_.reset();
  Logic().Savecountry1.Click();
  EXPECT_EQ(Phone().CountryCode, "FR");
  EXPECT_EQ(infoCountry_, 1);

  Logic().Close1.Click();
  EXPECT_EQ(Phone().CountryCode, "");
  // Four closes in all: the save on the empty table, the save of FR, the save without InfoCountry,
  // and Close1, which also clears the kept code.
  EXPECT_EQ(closes_, 4);
}

TEST_F(CountryLineTest, HangUpDuringTheWaitHangsUpAtOnceAndTheWaitsEndDoesNothing) {
  AddCountry("FR", "France", "33");
  TCountryLineLogic& logic = Logic();
  logic.FormActivate();
  Phone().StoreCountry->First();

  ui_.AnswerText("5551234");
  logic.Dial1.Click();
  ASSERT_EQ(dialed_.size(), 1u);
  // Containment is enough here, since the dialed text may hold more than the typed digits; the
  // status text must equal it exactly.
  EXPECT_NE(dialed_[0].find("5551234"), std::string::npos);
  EXPECT_EQ(logic.StatusText1(), dialed_[0]);
  EXPECT_TRUE(logic.Dial1.Checked());
  EXPECT_TRUE(logic.HangUp1.Enabled());
  EXPECT_TRUE(logic.DialWait().Active());
  EXPECT_EQ(timers_.ActiveCount(TCountryLineLogic::kDialWaitTicks * kTickMs), 1);

  // Counts are compared with this baseline, so cancel calls made earlier do not matter.
  const size_t cancels = line_.CallsOf("CancelCall").size();
  logic.HangUp1.Click();
  EXPECT_EQ(line_.CallsOf("CancelCall").size(), cancels + 1);
  EXPECT_FALSE(logic.HangUp1.Enabled());
  EXPECT_TRUE(logic.HangUp1.Checked());
  // Hanging up leaves the wait's timer running. It still fires once, and the unchanged cancel
  // count shows that the call is not cancelled a second time.
  EXPECT_EQ(timers_.FireInterval(TCountryLineLogic::kDialWaitTicks * kTickMs), 1);
  EXPECT_EQ(line_.CallsOf("CancelCall").size(), cancels + 1);
  EXPECT_FALSE(logic.DialWait().Active());

  // Left alone, the call is hung up when the wait ends.
  ui_.AnswerText("5551234");
  logic.Dial1.Click();
  EXPECT_EQ(timers_.FireInterval(TCountryLineLogic::kDialWaitTicks * kTickMs), 1);
  // Baseline plus two: one cancel from the HangUp1 click in the first call, one from the end of
  // the wait in this call.
  EXPECT_EQ(line_.CallsOf("CancelCall").size(), cancels + 2);
  EXPECT_FALSE(logic.HangUp1.Enabled());

  // A cancelled number question dials nothing.
  ui_.AnswerCancel();
  logic.Dial1.Click();
  // Still two, from the two answered questions before; no wait is started either.
  EXPECT_EQ(dialed_.size(), 2u);
  EXPECT_FALSE(logic.DialWait().Active());
}

class InfoQueryLogicTest : public apptest::AppTest {};

TEST_F(InfoQueryLogicTest, LabelSaysLiveOrCannedAndFontIsKept) {
  for (bool live : {true, false}) {
    apptest::TFakeStoreQuery query;
    query.LiveResult = live;
    app::TInfoQueryLogic logic(query, {});
    logic.FormCreate();
    EXPECT_EQ(logic.Label1.Caption(), live ? "Live Query" : "Canned Query");
  }
  apptest::TFakeStoreQuery query;
  int closes = 0;
  int forgets = 0;
  // The host is filled in member order: CloseWorkQuery, ForgetWindow, then an empty
  // ShowMainWindow, which this test does not need.
  app::TInfoQueryLogic logic(query, {[&closes] { ++closes; }, [&forgets] { ++forgets; }, {}});
  logic.FormCreate();
  EXPECT_FALSE(logic.Font1.Checked());
  EXPECT_EQ(logic.Font1.Hint(), app::TMainForm1::FontMenuHintText(false));
  logic.Font1.Click();
  EXPECT_TRUE(logic.Font1.Checked());
  // The default passed is false, so true can come only from a value the click has written to the
  // settings.
  EXPECT_TRUE(general::AppIni->ReadBool("Info_section", "Font", false));
  EXPECT_EQ(logic.Font1.Hint(), app::TMainForm1::FontMenuHintText(true));
  logic.FormClose();
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(forgets, 1);
}

}  // namespace
}  // namespace infotest
