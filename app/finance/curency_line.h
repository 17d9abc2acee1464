// TCurencyLineLogic: the currencies window "Curency Line" without its widgets. It shows the
// currencies table Curency, lists it into the table display window, dials a number in the phone
// modules' current country and adds a currency for a country picked in the country window.
//
// Uses (does not own) the finance module, the phone modules and the view, which outlive it.
// User-interface thread only; failures propagate to the caller (the Qt form hands them to the
// application's exception handler).
#pragma once

#include <functional>
#include <string>

#include "app/finance/finance_frame.h"
#include "app/finance/search_box.h"
#include "app/shell/form_controls.h"

namespace app {
class IPhoneModules;
}

namespace finance {

class TCheckModule;

// The main window's links; an empty link is skipped.
struct TCurencyLineHost {
  TFrameHost Frame;
  // The listing made of the table is shown in the table display window (the main window closes
  // every child window first when its "One Window" option is on).
  std::function<void()> ShowTableDisplay;
  // The international access code of the dial parameters.
  std::function<std::string()> InternationalAccess;
  // The main window's Dial phone with the number, without asking; and as chosen from its menu,
  // asking for the number itself.
  std::function<void(const std::string&)> DialPhone;
  std::function<void()> DialPhoneAsking;
  // The country window: whether it is open, created when absent and shown, and closed.
  std::function<bool()> CountryWindowOpen;
  std::function<void()> ShowCountryWindow;
  std::function<void()> CloseCountryWindow;
};

class TCurencyLineLogic {
 public:
  TCurencyLineLogic(TCheckModule& Module, app::IPhoneModules& Phone, IFrameView& View,
                    TCurencyLineHost Host);
  TCurencyLineLogic(const TCurencyLineLogic&) = delete;
  TCurencyLineLogic& operator=(const TCurencyLineLogic&) = delete;

  TFinanceFrameLogic Frame;
  app::TControl CornerButton{"CornerButton"};
  TSearchBox wwIncrementalSearch1{"wwIncrementalSearch1"};
  app::TMenuItem DialCountry1{"DialCountry1", "Dial Country", ""};
  app::TMenuItem ViewCountries1{"ViewCountries1", "View Countries", ""};
  app::TMenuItem AddCountry1{"AddCountry1", "Add Country", ""};

  // The activation is never skipped: the window opens no dialog of its own that would return
  // to it.
  void FormActivate();
  // The listing of the table in the table display window.
  void PrintTable1Click();
  void DialCountry1Click();
  void ViewCountries1Click();
  void AddCountry1Click();
  void FormClose() { Frame.CloseSteps(); }

 private:
  TCheckModule& module_;
  app::IPhoneModules& phone_;
  TCurencyLineHost host_;
};

}  // namespace finance
