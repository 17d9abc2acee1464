/*
 * Shows the budget list in a grid and passes the window's events to a TBudgetLineLogic. The
 * constructor makes the logic first, since the frame, search boxes, corner caption and menu items
 * all come from it. RegisterBudgetLine installs the maker for table code 9, which returns the open
 * window if there is one and otherwise creates it over the finance module.
 */
#include "app/finance/budget_line_form.h"

#include <QMenuBar>

#include "app/finance/check_module.h"
#include "app/finance/finance_windows.h"
#include "app/shell/main_form1.h"

namespace finance {

TBudget_Line1* Budget_Line1 = nullptr;

namespace {

const std::vector<TFormColumn>& Columns() {
  static const std::vector<TFormColumn> columns = {
      {"Dates", "Dates", 10},         {"Budget", "Budget", 9},
      {"Shekels", "Shekels", 11},     {"EffDol", "Eff $", 11},
      {"Dollars", "Dollars", 11},     {"BudgetTotal", "Total", 11},
      {"BudgetCount", "Count", 6},    {"BudgetSum", "Sum", 11},
      {"BudgetAverage", "Average", 11}, {"StDev", "St Dev", 11},
  };
  return columns;
}

TBudgetLineHost MainWindowHost() {
  TBudgetLineHost host;
  host.Frame = MainWindowFrameHost([] { return Budget_Line1; });
  host.ShowTableDisplay = [] {
    // The main window is looked up at each call, so printing with no main window still makes the
    // listing but shows nothing.
    if (app::MainForm1 != nullptr) app::MainForm1->ShowTableDisplay();
  };
  return host;
}

}  // namespace

TBudget_Line1::TBudget_Line1(TCheckModule& Module, TBudgetLineHost Host)
    : TFinanceForm("Budget_Line1", "Budget Line", Module.dsBudgetList.get(), Columns(), false) {
  logic_ = std::make_unique<TBudgetLineLogic>(Module, *this, std::move(Host));
  SetFrame(logic_->Frame);
  wwIncrementalSearch1 = AddSearch(logic_->wwIncrementalSearch1);
  wwIncrementalSearch2 = AddSearch(logic_->wwIncrementalSearch2);
  // The caption is set in the logic's constructor, so it can be read here without any creation
  // step.
  SetCorner(logic_->CornerButton.Caption());
  SetFilterDefaultField("Budget");
  BuildMenus();
}

TBudget_Line1::~TBudget_Line1() {
  // The base was given parts of logic_, which is destroyed before it, so it lets go of them first.
  Detach();
  if (Budget_Line1 == this) Budget_Line1 = nullptr;
}

void TBudget_Line1::BuildMenus() {
  TBindings& b = Bindings();
  QMenu* misc = menuBar()->addMenu("Misc");
  misc->setToolTipsVisible(true);
  // The listing goes to the table display window, which may close this window first.
  AddFilterItems(misc, [this] { logic_->PrintTable1Click(); });
  QMenu* help = menuBar()->addMenu("Help");
  help->setToolTipsVisible(true);
  b.Item(help, logic_->Frame.FieldsDefs1, [this] { logic_->Frame.FieldsDefs1Click(); });
}

void TBudget_Line1::ClearInstance() {
  if (Budget_Line1 == this) Budget_Line1 = nullptr;
}

void RegisterBudgetLine(app::TShellModules& Modules) {
  Modules.TableForms[9] = []() -> app::IChildForm* {
    if (Budget_Line1 != nullptr) return Budget_Line1;
    TCheckModule* module = FinanceModule();
    // With no finance module there is no table to show; the null result tells the caller that no
    // window was made, and the global stays empty.
    if (module == nullptr) return nullptr;
    Budget_Line1 = new TBudget_Line1(*module, MainWindowHost());
    return Budget_Line1;
  };
}

}  // namespace finance
