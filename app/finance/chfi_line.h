// TChFiLineLogic: the accounts window "Ch_fi" without its widgets. It edits the accounts table
// ChFi, filters it by kind of account (each filter also moving the balance, cost and share
// columns to where that kind of account wants them), inserts a copy of an account or new
// stocks, opens the register at an account, clears the balance of a pseudo-account, and dials
// the account's bank to send account data as touch tones into the call.
//
// Uses (does not own) the finance module, the phone modules, the telephony module (absent when
// the program has none) and the view, which outlive it. User-interface thread only; failures
// propagate to the caller (the Qt form hands them to the application's exception handler).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/finance/finance_frame.h"
#include "app/finance/search_box.h"
#include "app/shell/form_controls.h"

class TDataSet;

namespace app {
class IPhoneModules;
class TDataModulePhone;
}  // namespace app

namespace finance {

class TCheckModule;

// The main window's links and the widget steps the frame's view lacks; an empty link is skipped.
struct TChFiLineHost {
  TFrameHost Frame;
  // The main window's Phone menu is enabled.
  std::function<bool()> PhoneMenuEnabled;
  // The main window restarts its elapsed clock when its option says so.
  std::function<void()> PrepareDial;
  // The main window's second status panel.
  std::function<void(const std::string&)> ShowStatus2;
  // The main window shows the window of its current table code.
  std::function<void()> ShowTableForm;
  // The record view with its navigator, until it is closed.
  std::function<void()> RunRecordView;
  // The record view without navigator on the new row; true when it was closed by saving.
  std::function<bool()> RunInsertDialog;
  // The memo editor's lines cleared and the editor hidden.
  std::function<void()> HideMemoEditor;
};

// One filter of the Misc menu and the positions it gives Bal, CostShar and NoShares.
struct TAccountFilter {
  const char* Item;
  const char* Caption;
  const char* Hint;
  const char* Filter;
  int BalAt;
  int CostSharAt;
  int NoSharesAt;
};

class TChFiLineLogic {
 public:
  static const std::vector<TAccountFilter>& Filters();
  static constexpr TRgb kBlue{0, 0, 255};
  // The wait between the last tone of "Zero" or "Five" and the hang-up.
  static constexpr int kToneHangUpTicks = 20;

  TChFiLineLogic(TCheckModule& Module, app::IPhoneModules& Phone, app::TDataModulePhone* Telephony,
                 IFrameView& View, TChFiLineHost Host);
  TChFiLineLogic(const TChFiLineLogic&) = delete;
  TChFiLineLogic& operator=(const TChFiLineLogic&) = delete;

  TFinanceFrameLogic Frame;
  app::TControl CornerButton{"CornerButton"};
  app::TControl Navigator{"wwDBNavigator1"};
  TSearchBox wwIncrementalSearch1{"wwIncrementalSearch1"};
  // Misc filters, in the order of Filters().
  app::TMenuItem Active1{"Active1", "Active", ""};
  app::TMenuItem ActiveandUnused1{"ActiveandUnused1", "Active and Unused", ""};
  app::TMenuItem Banks1{"Banks1", "Banks", ""};
  app::TMenuItem Stocks1{"Stocks1", "Stocks", ""};
  app::TMenuItem AllStocks1{"AllStocks1", "All Stocks", ""};
  app::TMenuItem InsertRecord1{"InsertRecord1", "Insert Record", ""};
  app::TMenuItem InsertStock1{"InsertStock1", "Insert Stock", ""};
  app::TMenuItem Checks1{"Checks1", "Checks", ""};
  app::TMenuItem Zerobalance1{"Zerobalance1", "Zero balance", ""};
  app::TMenuItem Setup1{"Setup1", "Setup", ""};
  // Phone.
  app::TMenuItem Phone1{"Phone1", "Phone", ""};
  app::TMenuItem Dial1{"Dial1", "Dial", ""};
  app::TMenuItem Rewards1{"Rewards1", "Rewards", ""};
  app::TMenuItem One1{"One1", "One", ""};
  app::TMenuItem Hangup1{"Hangup1", "Hang up", ""};
  app::TMenuItem Account1{"Account1", "Account #", ""};
  app::TMenuItem Comment1{"Comment1", "Comment", ""};
  app::TMenuItem Last4dig1{"Last4dig1", "Last 4 dig of account", ""};
  app::TMenuItem Modify1{"Modify1", "Modify", ""};
  app::TMenuItem SocialSecno1{"SocialSecno1", "Social Sec no", ""};
  app::TMenuItem Last4Social1{"Last4Social1", "Last 4 Social", ""};
  app::TMenuItem Zip1{"Zip1", "Zip", ""};
  app::TMenuItem Pin1{"Pin1", "Pin", ""};
  app::TMenuItem Password21{"Password21", "Password2", ""};
  app::TMenuItem Password31{"Password31", "Password3", ""};
  app::TMenuItem Zero1{"Zero1", "Zero", ""};
  app::TMenuItem Five1{"Five1", "Five", ""};

  // The filter item of Filters()[Index].
  app::TMenuItem& FilterItem(size_t Index);

  void FormCreate();
  void FormActivate();
  // A filter item of the Misc menu (its index in Filters()).
  void FilterClick(size_t Index);
  void Active1Click() { FilterClick(0); }
  void TitleButtonClick(const std::string& Field);
  // The corner button "R".
  void RecordViewClick();
  void InsertRecord1Click();
  void InsertStock1Click();
  void Checks1Click();
  void Zerobalance1Click();
  void FieldsDefs1Click();
  void Setup1Click();
  // The colour of a cell of Field showing Text (Zero: its value is 0); false keeps the grid's.
  static bool CellColor(const std::string& Field, const std::string& Text, bool Zero,
                        bool Selected, TRgb& Color);
  // Closes pending edits, the memo editor and the field list.
  void CloseButtonClick();

  void Dial1Click() { DialClick(Dial1, false); }
  void Rewards1Click() { DialClick(Rewards1, true); }
  void Modify1Click();
  void Hangup1Click();
  // The tone items: the text each sends.
  void One1Click() { SendTones(One1, "1", false, false, false); }
  void Account1Click();
  void Comment1Click();
  void Last4dig1Click();
  void SocialSecno1Click() { SendTones(SocialSecno1, PhoneCode("SocialSecurityNumber"), true, false, true); }
  void Last4Social1Click() { SendTones(Last4Social1, PhoneCode("SocialSecurityNumber"), true, true, true); }
  void Zip1Click() { SendTones(Zip1, PhoneCode("Zip"), true, false, true); }
  void Pin1Click() { SendTones(Pin1, PhoneCode("Pword1"), true, false, true); }
  void Password21Click() { SendTones(Password21, PhoneCode("Pword2"), true, false, true); }
  void Password31Click() { SendTones(Password31, PhoneCode("Pword3"), true, false, true); }
  void Zero1Click();
  void Five1Click();

  void FormClose();

 private:
  TDataSet& ChFi();
  void MoveColumns(const TAccountFilter& Filter);
  void EnableToneItems(bool Enabled);
  void DialClick(app::TMenuItem& Item, bool Rewards);
  // Sends Text as tones (PoundOption: "#" by the account's flag; Shown: on the status panel).
  void SendTones(app::TMenuItem& Item, const std::string& Text, bool PoundOption, bool LastFour,
                 bool Shown);
  void ToneAndHangUp(app::TMenuItem& Item, const std::string& Digit);
  // A field of the phone codes table; empty when the table or its row is missing.
  std::string PhoneCode(const std::string& Field);
  void Status2(const std::string& Text);

  TCheckModule& module_;
  app::IPhoneModules& phone_;
  app::TDataModulePhone* telephony_;
  IFrameView& view_;
  TChFiLineHost host_;
};

}  // namespace finance
