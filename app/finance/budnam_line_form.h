// TBud_nam_Line1: the budget words window "Bud_nam Line" on the screen, a thin form over
// TBudNamLineLogic: the grid over BudNam by word or in report order, the search box of the word
// view, the Index, Misc and Help menus, the record view and the field list.
//
// One window at a time: the main window makes it for table codes 7 and 8 when the global
// reference is empty; it frees itself when closed and clears the reference. The finance module
// must outlive it. User-interface thread only; every handler runs as a guarded slot.
#pragma once

#include <memory>

#include "app/finance/budget_line.h"
#include "app/finance/finance_form.h"

namespace finance {

class TBud_nam_Line1 : public TFinanceForm {
 public:
  TBud_nam_Line1(TCheckModule& Module, TBudNamLineHost Host);
  ~TBud_nam_Line1() override;

  TBudNamLineLogic& Logic() { return *logic_; }

  gui::TIncrementalSearch* wwIncrementalSearch1;

 protected:
  void Activated() override { logic_->FormActivate(); }
  void Deactivated() override { logic_->FormDeact(); }
  void TitleClicked(const std::string& Field) override;
  void Closing() override { logic_->FormClose(); }
  void ClearInstance() override;

 private:
  void BuildMenus();

  std::unique_ptr<TBudNamLineLogic> logic_;
};

// The one budget words window, or none.
extern TBud_nam_Line1* Bud_nam_Line1;

// Table codes 7 and 8 open the window over the main window's finance module.
void RegisterBudNamLine(app::TShellModules& Modules);

}  // namespace finance
