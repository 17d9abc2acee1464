// The payees and currencies windows' logic over the real tables, with the telephony fake and
// scripted dialogs: the payee views and their stored letter, opening on the register row's
// payee, dialing a payee; dialing a country, the country window before a currency is added,
// and the table's listing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/common/my_db_tables.h"
#include "app/finance/curency_line.h"
#include "app/finance/paidto_line.h"
#include "app/finance/tests/check_fixture.h"
#include "app/finance/tests/frame_view_fake.h"
#include "app/phone/data_module_phone.h"
#include "general/general_state.h"
#include "general/settings_file.h"
#include "platform/devices/testing/manual_timers.h"
#include "platform/devices/testing/recording_telephony.h"

namespace financetest {
namespace {

using finance::TCurencyLineLogic;
using finance::TPaidToLineLogic;
using Strings = std::vector<std::string>;

// Phone modules that take a payee's number as it is, when it has more than 3 characters.
class TComposingPhone : public TFolderPhoneModules {
 public:
  using TFolderPhoneModules::TFolderPhoneModules;
  // Stands in for composing the dial string: it leaves general::WorkText as it is and only judges
  // its length. "555-7777" has 8 characters and passes, while an empty number is refused.
  bool ComposeForDial(bool /*LongDistanceAllowed*/) override {
    return general::WorkText.size() > 3;
  }
};

class PaidToLineTest : public CheckModuleTest {
 protected:
  // The replacement is made in the constructor so that it is in place before SetUp calls Open.
  PaidToLineTest() { phone_ = std::make_unique<TComposingPhone>(Folder()); }
  void SetUp() override {
    finance::TCheckModule& module = Open();
    struct Row {
      const char* payee;
      const char* budget;
      const char* active;
      const char* phone;
    };
    // The rows are chosen so that each view lists them differently: Acme appears twice under
    // different budgets, and its house row is the only inactive one. Budgets and payees are also
    // out of order, so a missing index shows up as the order of appending.
    for (const Row& row : {Row{"Zed", "food", "Y", ""}, Row{"Acme", "house", "N", "555-1234"},
                           Row{"Bee", "car", "Y", "555-7777"}, Row{"Acme", "car", "Y", ""}}) {
      AppendRow(*module.StorePaidTo, {{"PaidToFm", row.payee},
                                      {"Budget", row.budget},
                                      {"Activ", row.active},
                                      {"PhoneNumber", row.phone}});
    }
    // The recording line and the manual timers replace the devices, so a test can read what was
    // dialed and sent.
    telephony_ = std::make_unique<app::TDataModulePhone>(line_, timers_);
  }
  // Releases the phone module while line_ and timers_, which it was built over, are still alive.
  void TearDown() override { telephony_.reset(); }

  // Opens the window as a user would, creation first and then activation. The stored letter and
  // lastPaidTo_ must be set before this call, because the view is chosen during it.
  std::unique_ptr<TPaidToLineLogic> Make() {
    finance::TPaidToLineHost host;
    host.Frame.ForgetWindow = [this] { calls_.push_back("forget"); };
    // Reading the flag also clears it, so one request positions one opening only.
    host.TakeLastPaidTo = [this] { return std::exchange(lastPaidTo_, false); };
    host.ShowStatus2 = [this](const std::string& Text) { calls_.push_back("status2 " + Text); };
    auto logic =
        std::make_unique<TPaidToLineLogic>(Module(), telephony_.get(), view_, std::move(host));
    logic->FormCreate();
    logic->FormActivate();
    return logic;
  }
  TDataSet& PaidTo() { return *Module().StorePaidTo; }
  // The "(none)" default tells an unset key apart from any stored letter.
  std::string Stored() {
    return general::AppIni->ReadString("Checks_section", "Paid_to_field", "(none)");
  }

  TFakeFrameView view_;
  testing_support::TManualTimerSource timers_;
  testing_support::TRecordingTelephony line_;
  std::unique_ptr<app::TDataModulePhone> telephony_;
  std::vector<std::string> calls_;
  bool lastPaidTo_ = false;
};

TEST_F(PaidToLineTest, EachViewSetsUpItsOrderFilterAndSearchBoxes) {
  struct Case {
    std::string stored;  // the setting before opening; "(none)": unset
    Strings payees;
    std::string index;
    bool filtered;
    std::string first;
    std::string second;  // empty: hidden
    std::string title;
    std::string storedAfter;
  };
  // The lists follow from the four rows of SetUp. With nothing stored, the filter drops Acme of
  // house and keeps the order of appending. By budget the rows run car Acme, car Bee, food Zed,
  // house Acme. By payee the two Acme rows come first, car before house.
  const std::vector<Case> cases = {
      {"(none)", {"Zed", "Bee", "Acme"}, "", true, "Activ", "Budget", "Activ", "A"},
      {"B", {"Acme", "Bee", "Zed", "Acme"}, "Budget_PaidTox", false, "Budget", "PaidToFm",
       "Budget", "B"},
      {"P", {"Acme", "Acme", "Bee", "Zed"}, "PaidToFm_Budget", false, "PaidToFm", "", "PaidToFm",
       "P"},
      // Any other letter sets up no view: no filter, no order, the letter kept.
      {"X", {"Zed", "Acme", "Bee", "Acme"}, "", false, "Activ", "Budget", "", "X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // The table is shared by all cases, so index and filter are reset before each opening. The X
    // case depends on it: it expects no index although it runs right after the P case.
    Module().StorePaidTo->SetIndexName("");
    app::ClearTableFilter(*Module().StorePaidTo);
    if (c.stored == "(none)") {
      general::AppIni->DeleteKey("Checks_section", "Paid_to_field");
    } else {
      general::AppIni->WriteString("Checks_section", "Paid_to_field", c.stored);
    }
    auto window = Make();
    EXPECT_EQ(Column(PaidTo(), "PaidToFm"), c.payees);
    EXPECT_EQ(Module().StorePaidTo->IndexName(), c.index);
    EXPECT_EQ(PaidTo().Filtered(), c.filtered);
    EXPECT_EQ(window->wwIncrementalSearch1.Field(), c.first);
    EXPECT_EQ(window->wwIncrementalSearch2.Visible(), !c.second.empty());
    if (!c.second.empty()) {
      EXPECT_EQ(window->wwIncrementalSearch2.Field(), c.second);
    }
    EXPECT_EQ(window->Frame.HighlightedTitle(), c.title);
    EXPECT_EQ(Stored(), c.storedAfter);
    window->FormClose();
    // Closing must lift the filter, since the table outlives the window. The first case is the one
    // that had it on.
    EXPECT_FALSE(PaidTo().Filtered());
  }
}

TEST_F(PaidToLineTest, TitlesChangeTheViewAndOthersDoNothing) {
  auto window = Make();
  // The clicks run on one window, so each starts from the view the previous one left. Phone comes
  // right after PaidToFm and must leave P stored. Activ comes last, which is why the menu checks
  // below expect Active1.
  const std::vector<std::pair<std::string, std::string>> clicks = {
      {"PaidToFm", "P"}, {"Phone", "P"}, {"Budget", "B"}, {"Activ", "A"}};
  for (const auto& [title, view] : clicks) {
    window->TitleButtonClick(title);
    EXPECT_EQ(Stored(), view) << title;
  }
  EXPECT_TRUE(window->Active1.Checked());
  EXPECT_FALSE(window->Paidto1.Checked());
}

TEST_F(PaidToLineTest, LastPaidToLandsOnTheRegisterRowsPayeeInTheBudgetView) {
  AppendRow(*Module().StoreChecks, {{"Bank", "Alpha"}, {"Account", "001"}, {"Currency", "$"},
                                    {"Dates", "3/1/2024"}, {"PaidToFm", "Acme"},
                                    {"Budget", "house"}});
  // P is stored first so that finding B afterwards shows that the request overrode the setting.
  // Acme of house is the last row in budget order, so standing on it cannot be the result of
  // simply opening on the first row.
  general::AppIni->WriteString("Checks_section", "Paid_to_field", "P");
  lastPaidTo_ = true;
  auto window = Make();
  // The opening has consumed the request.
  EXPECT_FALSE(lastPaidTo_);
  EXPECT_EQ(Stored(), "B");
  EXPECT_EQ(PaidTo().FieldByName("PaidToFm")->AsString(), "Acme");
  EXPECT_EQ(PaidTo().FieldByName("Budget")->AsString(), "house");
}

TEST_F(PaidToLineTest, DialingAPayeeWithoutANumberEnablesNothing) {
  // The payee view fixes the order the moves below count on: Acme of car, Acme of house, Bee, Zed.
  general::AppIni->WriteString("Checks_section", "Paid_to_field", "P");
  auto window = Make();
  PaidTo().First();  // Acme of the car budget: no number.
  ASSERT_EQ(PaidTo().FieldByName("PaidToFm")->AsString(), "Acme");
  ASSERT_EQ(PaidTo().FieldByName("PhoneNumber")->AsString(), "");
  window->DialPhone1Click();
  EXPECT_FALSE(window->HangUp1.Enabled());
  EXPECT_FALSE(window->DialCode1.Enabled());
  EXPECT_TRUE(line_.CallsOf("Dial").empty());

  // Two steps pass over Acme of house, which has a number, and reach Bee.
  PaidTo().Next();
  PaidTo().Next();
  ASSERT_EQ(PaidTo().FieldByName("PaidToFm")->AsString(), "Bee");
  window->DialPhone1Click();
  EXPECT_TRUE(window->HangUp1.Enabled());
  EXPECT_TRUE(window->DialCode1.Enabled());
  ASSERT_EQ(line_.CallsOf("Dial").size(), 1u);
  EXPECT_EQ(calls_.back(), "status2 555-7777");

  // A cancelled question sends no tones, although the call is in progress.
  ui_.AnswerCancel();
  window->DialCode1Click();
  EXPECT_TRUE(line_.TonesSent.empty());
  // The blank is dropped before the tones go out, while the # is kept.
  ui_.AnswerText("12 34#");
  window->DialCode1Click();
  EXPECT_EQ(line_.TonesSent, Strings{"1234#"});

  // Hanging up ends with an empty status text, which the recorder shows as "status2 " with its
  // trailing blank.
  window->HangUp1Click();
  EXPECT_FALSE(window->HangUp1.Enabled());
  EXPECT_FALSE(window->DialCode1.Enabled());
  EXPECT_TRUE(window->HangUp1.Checked());
  EXPECT_EQ(calls_.back(), "status2 ");
}

class CurencyLineTest : public CheckModuleTest {
 protected:
  // Builds a small country table in memory. Israel has a dialing code and Antarctica has none, one
  // row for each way DialCountry1Click can go.
  void SetUp() override {
    countries_ = std::make_unique<app::TlumMemTable>(nullptr);
    countries_->FieldDefs().Add("CountryCode", ftString, 2);
    countries_->FieldDefs().Add("CountryName", ftString, 60);
    countries_->FieldDefs().Add("DialingCode", ftString, 10);
    countries_->Open();
    AppendRow(*countries_, {{"CountryCode", "IL"}, {"CountryName", "Israel"}, {"DialingCode", "972"}});
    AppendRow(*countries_, {{"CountryCode", "AQ"}, {"CountryName", "Antarctica"}, {"DialingCode", ""}});
    // The phone module gets a bare pointer; the fixture keeps ownership of the table.
    phone_->Countries = countries_.get();
    Open();
  }
  void TearDown() override {
    // The module is closed first, then the pointer is cleared, because countries_ is destroyed
    // before the base fixture's phone_ and would leave it dangling.
    Close();
    phone_->Countries = nullptr;
  }
  std::unique_ptr<TCurencyLineLogic> Make() {
    finance::TCurencyLineHost host;
    host.ShowTableDisplay = [this] { calls_.push_back("display"); };
    host.InternationalAccess = [] { return std::string("011"); };
    host.DialPhone = [this](const std::string& Number) { calls_.push_back("dial " + Number); };
    host.DialPhoneAsking = [this] { calls_.push_back("dial asking"); };
    // The show and close callbacks below flip countryOpen_, so the logic sees the effect of its
    // own requests on the next click.
    host.CountryWindowOpen = [this] { return countryOpen_; };
    host.ShowCountryWindow = [this] {
      countryOpen_ = true;
      calls_.push_back("show countries");
    };
    host.CloseCountryWindow = [this] {
      countryOpen_ = false;
      calls_.push_back("close countries");
    };
    auto logic = std::make_unique<TCurencyLineLogic>(Module(), *phone_, view_, std::move(host));
    logic->FormActivate();
    return logic;
  }
  std::unique_ptr<app::TlumMemTable> countries_;
  TFakeFrameView view_;
  std::vector<std::string> calls_;
  bool countryOpen_ = false;
};

TEST_F(CurencyLineTest, AddCountryOpensTheCountryWindowFirstThenAddsTheCurrency) {
  auto window = Make();
  // With the country window closed, the first click only opens it: no currency is asked for, and
  // the table keeps its single row.
  window->AddCountry1Click();
  EXPECT_EQ(calls_, Strings{"show countries"});
  EXPECT_TRUE(window->ViewCountries1.Checked());
  EXPECT_EQ(Module().StoreCurency->RecordCount(), 1);

  // Now that the window counts as open, the same click asks for the currency, adds the answer and
  // closes the country window.
  ui_.AnswerText("S");
  window->AddCountry1Click();
  EXPECT_EQ(calls_.back(), "close countries");
  EXPECT_TRUE(window->AddCountry1.Checked());
  Module().StoreCurency->SetIndexName("");
  EXPECT_EQ(Column(*Module().StoreCurency, "Currency"), (Strings{"$", "S"}));
}

TEST_F(CurencyLineTest, DialCountryPutsTheCountrysCodeInFrontOrLetsTheMainWindowAsk) {
  auto window = Make();
  countries_->First();
  // Cancelling the number question leaves the item unchecked and dials nothing, but the question
  // itself has already named the current country.
  ui_.AnswerCancel();
  window->DialCountry1Click();
  EXPECT_FALSE(window->DialCountry1.Checked());
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(ui_.CallsOf("InputQuery").back().Caption, "Give the phone number");
  EXPECT_EQ(ui_.CallsOf("InputQuery").back().Text, "Country: Israel");

  // The number is joined with hyphens from three sources: 011 from the host, 972 from the current
  // row and the typed 3-555-1234.
  ui_.AnswerText("3-555-1234");
  window->DialCountry1Click();
  EXPECT_TRUE(window->DialCountry1.Checked());
  EXPECT_EQ(calls_, Strings{"dial 011-972-3-555-1234"});

  // The last row is Antarctica. Without a dialing code no prefix can be formed, so the typed
  // number is not passed to DialPhone and the host is told to ask instead.
  countries_->Last();
  ui_.AnswerText("1234");
  window->DialCountry1Click();
  EXPECT_EQ(calls_.back(), "dial asking");
}

TEST_F(CurencyLineTest, PrintTableListsTheTableInTheDisplayWindow) {
  auto window = Make();
  window->PrintTable1Click();
  EXPECT_TRUE(window->Frame.PrintTable1.Checked());
  // The display callback takes no argument; the heading and the lines are left in general's print
  // state, which is checked next.
  EXPECT_EQ(calls_, Strings{"display"});
  EXPECT_EQ(general::PrintHeading, "Table: Curency");
  EXPECT_GT(general::PrintList->Count(), 0);
}

}  // namespace
}  // namespace financetest
