// TPaid_to_Line1: the payees window "Paid_To Line" on the screen, a thin form over
// TPaidToLineLogic: the grid over PaidTo, the two search boxes, the Misc, Phone and Help menus,
// the record view and the field list.
//
// One window at a time: the main window makes it for table code 12 (and its "Last Paid_to"
// item) when the global reference is empty; it frees itself when closed and clears the
// reference. The finance and phone modules must outlive it. User-interface thread only; every
// handler runs as a guarded slot.
#pragma once

#include <memory>

#include "app/finance/finance_form.h"
#include "app/finance/paidto_line.h"

namespace finance {

class TPaid_to_Line1 : public TFinanceForm {
 public:
  TPaid_to_Line1(TCheckModule& Module, app::TDataModulePhone* Telephony, TPaidToLineHost Host);
  ~TPaid_to_Line1() override;

  TPaidToLineLogic& Logic() { return *logic_; }

  gui::TIncrementalSearch* wwIncrementalSearch1;
  gui::TIncrementalSearch* wwIncrementalSearch2;

 protected:
  void Activated() override { logic_->FormActivate(); }
  void TitleClicked(const std::string& Field) override;
  void Closing() override { logic_->FormClose(); }
  void ClearInstance() override;

 private:
  void BuildMenus();

  std::unique_ptr<TPaidToLineLogic> logic_;
};

// The one payees window, or none.
extern TPaid_to_Line1* Paid_to_Line1;

// Table code 12 opens the window over the main window's finance module; "Last Paid_to" checks
// itself and runs the payees command, so that the window opens on the current check's payee.
void RegisterPaidToLine(app::TShellModules& Modules);

}  // namespace finance
