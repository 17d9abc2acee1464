// TCh_fi_Line1: the accounts window "Ch_fi" on the screen, a thin form over TChFiLineLogic: the
// grid over ChFi with its 29 columns, the search box, the navigator, the Main button, the field
// list, the memo editor, the two record views "List of Bank Accounts and Balances" (the first
// for browsing, the second for a new row, whose closing cancels it), the accounts filter dialog
// and the menus Misc, Phone and Help. The Phone items dial and send touch tones through the
// telephony module.
//
// One window at a time: ChFiLineInstance creates it when the global reference is empty; it frees
// itself when closed and clears the reference. The finance module, the phone modules and the
// telephony module must outlive it. User-interface thread only; every handler runs as a guarded
// slot.
#pragma once

#include <memory>

#include "app/finance/chfi_line.h"
#include "app/finance/finance_form.h"

namespace finance {

class TCh_fi_Line1 : public TFinanceForm {
 public:
  TCh_fi_Line1(TCheckModule& Module, app::IPhoneModules& Phone, app::TDataModulePhone* Telephony,
               TChFiLineHost Host);
  ~TCh_fi_Line1() override;

  TChFiLineLogic& Logic() { return *logic_; }

  // --- IFrameView ---
  void SetDatePicker(bool On) override;

  gui::TIncrementalSearch* wwIncrementalSearch1;

 protected:
  void Activated() override { logic_->FormActivate(); }
  void TitleClicked(const std::string& Field) override;
  void Closing() override { logic_->FormClose(); }
  void ClearInstance() override;

 private:
  void BuildMenus();

  std::unique_ptr<TChFiLineLogic> logic_;
  // The record view without navigator, for a new row (the window's RecordView browses).
  app::TwwRecordViewDialog recordView2_;
};

// The one accounts window, or none.
extern TCh_fi_Line1* Ch_fi_Line1;
TCh_fi_Line1& ChFiLineInstance(TCheckModule& Module, app::IPhoneModules& Phone,
                               app::TDataModulePhone* Telephony, const TChFiLineHost& Host);

// The conditions of the accounts filter dialog cleared (the other finance windows' closing).
void ClearAccountsFilterConditions();

// The accounts window as the window of table code 10.
void RegisterAccountsWindow(app::TShellModules& Modules);

}  // namespace finance
