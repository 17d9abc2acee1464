// TCurency_Line1: the currencies window "Curency Line" on the screen, a thin form over
// TCurencyLineLogic: the grid over Curency with the country's name and dialing code, the search
// box, the Misc and Help menus, the record view and the field list.
//
// One window at a time: the main window makes it for table code 11 when the global reference
// is empty; it frees itself when closed and clears the reference. The finance and phone modules
// must outlive it. User-interface thread only; every handler runs as a guarded slot.
#pragma once

#include <memory>

#include "app/finance/curency_line.h"
#include "app/finance/finance_form.h"

namespace finance {

class TCurency_Line1 : public TFinanceForm {
 public:
  TCurency_Line1(TCheckModule& Module, app::IPhoneModules& Phone, TCurencyLineHost Host);
  ~TCurency_Line1() override;

  TCurencyLineLogic& Logic() { return *logic_; }

  gui::TIncrementalSearch* wwIncrementalSearch1;

 protected:
  void Activated() override { logic_->FormActivate(); }
  void Closing() override { logic_->FormClose(); }
  void ClearInstance() override;

 private:
  void BuildMenus();

  std::unique_ptr<TCurencyLineLogic> logic_;
};

// The one currencies window, or none.
extern TCurency_Line1* Curency_Line1;

// Table code 11 opens the window over the main window's finance and phone modules.
void RegisterCurencyLine(app::TShellModules& Modules);

}  // namespace finance
