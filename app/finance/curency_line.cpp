/*
 * Carries out the currency window's commands without touching widgets: activation, listing the
 * table, dialling into a country and adding a country's currency. Work outside the window goes
 * through the host's links, each tested before use. Dialling and adding both depend on the country
 * current in the phone modules' table.
 */
#include "app/finance/curency_line.h"

#include <utility>

#include "app/common/listings.h"
#include "app/finance/check_module.h"
#include "app/shell/shell_modules.h"
#include "general/input_dialogs.h"
#include "general/text_utils.h"

namespace finance {

namespace {

TFrameVariant CurrenciesVariant() {
  TFrameVariant variant;
  variant.FilterKeptOnCancel = false;
  variant.FieldListTail = {""};
  variant.CloseClearsTableFilter = true;
  variant.CloseClearsAccountsDialog = true;
  variant.DatePickerStored = false;
  return variant;
}

}  // namespace

TCurencyLineLogic::TCurencyLineLogic(TCheckModule& Module, app::IPhoneModules& Phone,
                                     IFrameView& View, TCurencyLineHost Host)
    : Frame(*Module.StoreCurency, View, Host.Frame, CurrenciesVariant()),
      module_(Module),
      phone_(Phone),
      host_(std::move(Host)) {
  CornerButton.SetCaption("X");
  wwIncrementalSearch1.Set("Currency", "Give the currency", false);
  DialCountry1.SetHint("Dial the selected country");
  ViewCountries1.SetHint("View the country table");
  AddCountry1.SetHint("Add the country chosen");
}

// The flag is cleared before Activate, so a skip requested earlier has no effect.
void TCurencyLineLogic::FormActivate() {
  Frame.SkipActivation = false;
  Frame.Activate();
}

void TCurencyLineLogic::PrintTable1Click() {
  Frame.PrintTable1.SetChecked(true);
  app::ShowTableListing(*module_.StoreCurency);
  if (host_.ShowTableDisplay) host_.ShowTableDisplay();
}

// With no current country the name and code stay blank, so the prompt shows no name and the asking
// form of the dial takes over. Cancelling the prompt leaves the item unchecked.
void TCurencyLineLogic::DialCountry1Click() {
  TDataSet* countries = phone_.CountryTable();
  const bool current = countries != nullptr && countries->Active() && !countries->IsEmpty();
  const std::string name = current ? countries->FieldByName("CountryName")->AsString() : "";
  std::string number;
  if (!general::InputNonBlank("Give the phone number", "Country: " + name, number)) return;
  DialCountry1.SetChecked(true);
  const std::string code = current ? countries->FieldByName("DialingCode")->AsString() : "";
  if (general::IsBlank(code)) {
    if (host_.DialPhoneAsking) host_.DialPhoneAsking();
    return;
  }
  const std::string access = host_.InternationalAccess ? host_.InternationalAccess() : "";
  // Access "011", code "44" and number "555" are dialled as "011-44-555".
  if (host_.DialPhone) host_.DialPhone(access + "-" + code + "-" + number);
}

void TCurencyLineLogic::ViewCountries1Click() {
  ViewCountries1.SetChecked(true);
  if (host_.ShowCountryWindow) host_.ShowCountryWindow();
}

void TCurencyLineLogic::AddCountry1Click() {
  // The user picks the country in the country window first; the currency is added once the
  // window is open, for the country then current.
  if (!host_.CountryWindowOpen || !host_.CountryWindowOpen()) {
    ViewCountries1Click();
    return;
  }
  if (host_.CloseCountryWindow) host_.CloseCountryWindow();
  // The check mark shows the result of the addition.
  AddCountry1.SetChecked(module_.AddCountryCurrency());
}

}  // namespace finance
