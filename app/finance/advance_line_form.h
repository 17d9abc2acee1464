// TAdvance_Line1: the future-transactions window "Advance Line" on the screen, a thin form over
// TAdvanceLineLogic: the grid over Advance with its 25 columns, two search boxes, the Index,
// Misc, Update and Help menus, the record view and the field list.
//
// One window at a time: the main window makes it for table codes 5 and 6 when the global
// reference is empty; it frees itself when closed and clears the reference. The finance module
// must outlive it. User-interface thread only; every handler runs as a guarded slot.
#pragma once

#include <memory>

#include "app/finance/advance_line.h"
#include "app/finance/finance_form.h"

namespace finance {

class TAdvance_Line1 : public TFinanceForm {
 public:
  TAdvance_Line1(TCheckModule& Module, TAdvanceLineHost Host);
  ~TAdvance_Line1() override;

  TAdvanceLineLogic& Logic() { return *logic_; }
  gui::TIncrementalSearch* wwIncrementalSearch1;
  gui::TIncrementalSearch* wwIncrementalSearch2;

 protected:
  void Activated() override;
  void Clicked() override { logic_->FormClick(); }
  void TitleClicked(const std::string& Field) override;
  void Closing() override { logic_->FormClose(); }
  void ClearInstance() override;

 private:
  void BuildMenus();

  std::unique_ptr<TAdvanceLineLogic> logic_;
};

// The one future-transactions window, or none.
extern TAdvance_Line1* Advance_Line1;

// Table codes 5 and 6 open the window over the main window's finance module.
void RegisterAdvanceLine(app::TShellModules& Modules);

}  // namespace finance
