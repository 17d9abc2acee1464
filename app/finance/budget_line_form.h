// TBudget_Line1: the budget list window "Budget Line" on the screen, a thin form over
// TBudgetLineLogic: the grid over BudgetList (the monthly budget and statistics rows), the two
// search boxes, the Misc and Help menus, the record view and the field list.
//
// One window at a time: the main window makes it for table code 9 when the global reference is
// empty; it frees itself when closed and clears the reference. The finance module must outlive
// it. User-interface thread only; every handler runs as a guarded slot.
#pragma once

#include <memory>

#include "app/finance/budget_line.h"
#include "app/finance/finance_form.h"

namespace finance {

class TBudget_Line1 : public TFinanceForm {
 public:
  TBudget_Line1(TCheckModule& Module, TBudgetLineHost Host);
  ~TBudget_Line1() override;

  TBudgetLineLogic& Logic() { return *logic_; }

  gui::TIncrementalSearch* wwIncrementalSearch1;
  gui::TIncrementalSearch* wwIncrementalSearch2;

 protected:
  void Activated() override { logic_->FormActivate(); }
  void Clicked() override { logic_->FormClick(); }
  void Closing() override { logic_->FormClose(); }
  void ClearInstance() override;

 private:
  void BuildMenus();

  std::unique_ptr<TBudgetLineLogic> logic_;
};

// The one budget list window, or none.
extern TBudget_Line1* Budget_Line1;

// Table code 9 opens the window over the main window's finance module.
void RegisterBudgetLine(app::TShellModules& Modules);

}  // namespace finance
