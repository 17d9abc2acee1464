// TPaidToLineLogic: the payees window "Paid_To Line" without its widgets. It shows the payees
// table PaidTo in one of three views (active payees, by budget word, by payee name), the view
// chosen last being kept in the settings; it can open on the payee of the current register
// row, and dials a payee's phone number and sends codes into the call.
//
// Uses (does not own) the finance module, the telephony module (absent when the program has
// none) and the view, which outlive it. User-interface thread only; failures propagate to the
// caller (the Qt form hands them to the application's exception handler).
#pragma once

#include <functional>
#include <string>

#include "app/finance/finance_frame.h"
#include "app/finance/search_box.h"
#include "app/shell/form_controls.h"

namespace app {
class TDataModulePhone;
}

namespace finance {

class TCheckModule;

// The main window's links; an empty link is skipped.
struct TPaidToLineHost {
  TFrameHost Frame;
  std::function<bool()> PhoneMenuEnabled;
  // The main window's "Last Paid_to" is checked: it is unchecked and true is returned.
  std::function<bool()> TakeLastPaidTo;
  std::function<void()> PrepareDial;
  // The main window's second status panel.
  std::function<void(const std::string&)> ShowStatus2;
};

class TPaidToLineLogic {
 public:
  static constexpr const char* kViewKey = "Paid_to_field";

  TPaidToLineLogic(TCheckModule& Module, app::TDataModulePhone* Telephony, IFrameView& View,
                   TPaidToLineHost Host);
  TPaidToLineLogic(const TPaidToLineLogic&) = delete;
  TPaidToLineLogic& operator=(const TPaidToLineLogic&) = delete;

  TFinanceFrameLogic Frame;
  TSearchBox wwIncrementalSearch1{"wwIncrementalSearch1"};
  TSearchBox wwIncrementalSearch2{"wwIncrementalSearch2"};
  app::TMenuItem Active1{"Active1", "Active", ""};
  app::TMenuItem Budpaid1{"Budpaid1", "Bud_paid", ""};
  app::TMenuItem Paidto1{"Paidto1", "Paid_to", ""};
  app::TMenuItem Phone1{"Phone1", "Phone", ""};
  app::TMenuItem DialPhone1{"DialPhone1", "Dial Phone", ""};
  app::TMenuItem DialCode1{"DialCode1", "Dial Code", ""};
  app::TMenuItem HangUp1{"HangUp1", "Hang Up", ""};
  app::TMenuItem ShowHelp1{"ShowHelp1", "Show Help", ""};

  // The view whose stored letter is View ('A', 'B' or 'P'); another letter sets up nothing.
  void SetView(char View);
  void FormCreate();
  void FormActivate() { Frame.Activate(); }
  void Active1Click() { SetView('A'); }
  void Budpaid1Click() { SetView('B'); }
  void Paidto1Click() { SetView('P'); }
  void TitleButtonClick(const std::string& Field);
  // The corner button "R" and the Filter Dialog item open the window's own dialogs.
  void RecordViewOpening() { Frame.SkipActivation = true; }
  void DialPhone1Click();
  void DialCode1Click();
  void HangUp1Click();
  void FormClose();

 private:
  TCheckModule& module_;
  app::TDataModulePhone* telephony_;
  IFrameView& view_;
  TPaidToLineHost host_;
};

}  // namespace finance
