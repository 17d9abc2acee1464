/*
 * Decides what the country window shows and does without touching a widget: it sets the states of
 * menu items and controls and reports through OnViewChange. Activation and the two View clicks
 * first hide everything and then show one table at most. Dialling starts a wait after which the
 * call is hung up, unless the user did so before. Saving or closing leaves its outcome in the
 * phone module's CountryCode, which is empty when no country was chosen.
 */
#include "app/info/country_line_controller.h"

#include <utility>

#include "app/common/my_db_tables.h"
#include "app/phone/data_module_phone.h"
#include "app/phone/phone_module.h"
#include "general/general_state.h"

namespace app {

namespace {

// A closed or empty table gives empty text, which Savecountry1Click takes as no country.
std::string CurrentText(TDataSet& Table, const char* Field) {
  return Table.Active() && !Table.IsEmpty() ? Table.FieldByName(Field)->AsString() : std::string();
}

}  // namespace

TCountryLineLogic::TCountryLineLogic(TPhoneModule& Phone, TDataModulePhone& Telephony,
                                     ITimerSource& Timers, TCountryLineHost Host)
    : phone_(Phone),
      telephony_(Telephony),
      timers_(Timers),
      host_(std::move(Host)),
      dialWait_(Timers.NewTimer()) {
  TMenuItem::MakeRadioGroup({&Countries1, &States1});
  Dial1.SetHint("Dial the chosen country");
  Savecountry1.SetHint("Save the country chosen, and close the form");
  Close1.SetHint("Close the form without saving");
  HangUp1.SetEnabled(false);
  Countries1.OnClick = [this] { Countries1Click(); };
  States1.OnClick = [this] { States1Click(); };
  Dial1.OnClick = [this] { Dial1Click(); };
  HangUp1.OnClick = [this] { HangUp1Click(); };
  Savecountry1.OnClick = [this] { Savecountry1Click(); };
  Close1.OnClick = [this] { Close1Click(); };
  for (TMenuItem* menu : {&View1, &Save1, &Help1}) menu->OnClick = [] {};
  HideAll();
}

TCountryLineLogic::~TCountryLineLogic() = default;

void TCountryLineLogic::ViewChanged() {
  if (OnViewChange) OnViewChange();
}

// searchField_ keeps its last value; with shown_ at None the form gives the search no table.
void TCountryLineLogic::HideAll() {
  wwDBGrid1.SetVisible(false);
  wwDBGrid2.SetVisible(false);
  wwDBNavigator1.SetVisible(false);
  wwIncrementalSearch1.SetVisible(false);
  sortTitle_.clear();
  shown_ = TShown::None;
}

void TCountryLineLogic::ShowCountries() {
  sortTitle_ = "CountryCode";
  shown_ = TShown::Countries;
  searchField_ = "CountryCode";
  wwIncrementalSearch1.SetVisible(true);
  TStoreTable& table = *phone_.StoreCountry;
  // The empty name undoes an order chosen earlier by a title click, so that the rows agree with
  // the sort title and search field set above.
  table.SetIndexName("");
  if (!table.Active()) table.Open();
  wwDBGrid1.SetVisible(true);
  wwDBNavigator1.SetVisible(true);
}

void TCountryLineLogic::ShowStates() {
  sortTitle_ = "Abbreviation";
  shown_ = TShown::States;
  TStoreTable& table = *phone_.StoreStateCodes;
  table.SetIndexName("");
  if (!table.Active()) table.Open();
  searchField_ = "Abbreviation";
  wwIncrementalSearch1.SetVisible(true);
  wwDBGrid2.SetVisible(true);
  wwDBNavigator1.SetVisible(true);
}

void TCountryLineLogic::FormActivate() {
  // The country table is shown on every activation; Countries is turned on, never off.
  HideAll();
  Countries1.SetChecked(true);
  ShowCountries();
  ViewChanged();
}

void TCountryLineLogic::Countries1Click() {
  HideAll();
  // A click on the ticked item unticks it and leaves both grids hidden.
  Countries1.SetChecked(!Countries1.Checked());
  if (Countries1.Checked()) ShowCountries();
  ViewChanged();
}

void TCountryLineLogic::States1Click() {
  HideAll();
  States1.SetChecked(!States1.Checked());
  if (States1.Checked()) ShowStates();
  ViewChanged();
}

void TCountryLineLogic::TitleButtonClick(bool Countries, const std::string& Field) {
  std::string index;
  if (Countries && Field == "CountryCode") {
    index = "";
  } else if (Countries && Field == "CountryName") {
    index = "CountryNamex";
  } else if (!Countries && Field == "Abbreviation") {
    index = "";
  } else if (!Countries && Field == "State") {
    index = "Statex";
  } else {
    // Other columns have no index here: a click on "Currency" leaves the order, search field and
    // highlight as they are.
    return;
  }
  TStoreTable& table = Countries ? *phone_.StoreCountry : *phone_.StoreStateCodes;
  // The index is switched first, so if that raises, the search field and the highlight still match
  // the previous order.
  table.SetIndexName(index);
  // The search looks in the column the table is now ordered by.
  searchField_ = Field;
  sortTitle_ = Field;
  ViewChanged();
}

uint32_t TCountryLineLogic::TitleColor(const std::string& Field) const {
  return !sortTitle_.empty() && Field == sortTitle_ ? kSortTitleColor : kButtonFace;
}

void TCountryLineLogic::Dial1Click() {
  if (!phone_.AskCountryNumber()) return;
  // WorkText is shared, so the number is copied before other code can overwrite it.
  const std::string number = general::WorkText;
  Dial1.SetChecked(true);
  // An enabled HangUp1 also marks a call still to be ended, which DialWaitEnded tests.
  HangUp1.SetEnabled(true);
  status1_ = number;
  ViewChanged();
  if (host_.DialPhone) host_.DialPhone(number);
  // The call is left to run for the wait; the user may hang up before it ends.
  dialWait_->Start(kDialWaitTicks * kTickMs, [this] { DialWaitEnded(); });
}

void TCountryLineLogic::DialWaitEnded() {
  // Stopped first, so that one dialling ends its wait only once, even if the timer would repeat.
  dialWait_->Stop();
  if (!HangUp1.Enabled()) return;
  telephony_.HangUpAndMark(&HangUp1);
}

void TCountryLineLogic::HangUp1Click() {
  // The wait is not stopped here; when it ends, DialWaitEnded does nothing if the item is disabled
  // by then.
  telephony_.HangUpAndMark(&HangUp1);
}

void TCountryLineLogic::Close() {
  if (host_.CloseWindow) host_.CloseWindow();
}

void TCountryLineLogic::Savecountry1Click() {
  Savecountry1.SetChecked(true);
  TStoreTable& country = *phone_.StoreCountry;
  // Taken from the country table's current row, even while the states are shown. Both values are
  // set before InfoCountry runs, so the callback finds them in place. Without a code the callback
  // is skipped, but the window still closes.
  phone_.CountryCode = CurrentText(country, "CountryCode");
  phone_.CountryName = CurrentText(country, "CountryName");
  if (host_.InfoCountry && !phone_.CountryCode.empty()) host_.InfoCountry();
  Close();
}

void TCountryLineLogic::Close1Click() {
  // CountryName keeps its value; the empty code alone tells that nothing was chosen.
  phone_.CountryCode.clear();
  Close();
}

}  // namespace app
