/*
 * Shows the budget words in a grid and connects the menus and column titles to a TBudNamLineLogic.
 * Actions that can change the order call the logic first and then ShowCaption, so that the caption
 * is refreshed from the new state. RegisterBudNamLine makes one window serve table codes 7 and 8,
 * and the global Bud_nam_Line1 refers to it while it exists.
 */
#include "app/finance/budnam_line_form.h"

#include <QMenuBar>

#include "app/finance/check_module.h"
#include "app/finance/finance_windows.h"
#include "app/shell/main_form1.h"
#include "platform/gui/slot_guard.h"

namespace finance {

TBud_nam_Line1* Bud_nam_Line1 = nullptr;

namespace {

std::vector<TFormColumn> Columns() {
  std::vector<TFormColumn> columns = {
      {"Budget", "Budget", 9},     {"Ordr", "Order", 6},       {"Spent", "Spent", 6, true},
      {"Income", "Income", 6, true}, {"Business", "Business", 8, true},
      {"DepType", "Dep Type", 8},  {"Activ", "Active", 6, true}, {"NoChNo", "No Ch No", 8, true},
      {"TaxDed", "Tax Ded", 7, true}, {"NoTax", "NoTax", 6, true},
  };
  return columns;
}

TBudNamLineHost MainWindowHost() {
  // ShowWindow is added by the form's constructor. HideRichEditor stays empty here, so the logic
  // skips that step on activation.
  TBudNamLineHost host;
  host.Frame = MainWindowFrameHost([] { return Bud_nam_Line1; });
  host.TableCode = [] { return app::MainForm1 != nullptr ? app::MainForm1->TableCode() : 0; };
  return host;
}

}  // namespace

TBud_nam_Line1::TBud_nam_Line1(TCheckModule& Module, TBudNamLineHost Host)
    : TFinanceForm("Bud_nam_Line1", "Bud_nam Line", Module.dsBudNam.get(), Columns(), false) {
  TBudNamLineHost host = std::move(Host);
  // Insert shows the window again through this link; it needs the form itself, so it can't be set
  // in MainWindowHost.
  host.ShowWindow = [this] { ShowForm(); };
  logic_ = std::make_unique<TBudNamLineLogic>(Module, *this, host);
  SetFrame(logic_->Frame);
  wwIncrementalSearch1 = AddSearch(logic_->wwIncrementalSearch1);
  SetCorner(logic_->CornerButton.Caption());
  SetFilterDefaultField("Activ");
  BuildMenus();
  // Creation runs last, when the frame and menus are connected, so the checks and title it sets
  // have somewhere to appear. The guard keeps a failure from leaving the constructor.
  gui::GuardSlot([this] { logic_->FormCreate(); });
}

TBud_nam_Line1::~TBud_nam_Line1() {
  // Detaching comes before logic_ is destroyed, because the base still refers to the frame inside
  // it.
  Detach();
  if (Bud_nam_Line1 == this) Bud_nam_Line1 = nullptr;
}

void TBud_nam_Line1::BuildMenus() {
  TBudNamLineLogic& l = *logic_;
  TFinanceFrameLogic& f = l.Frame;
  TBindings& b = Bindings();
  QMenu* index = menuBar()->addMenu("Index");
  b.Item(index, l.Budget1, [this] {
    logic_->Budget1Click();
    ShowCaption();
  });
  b.Item(index, l.Order1, [this] {
    logic_->Order1Click();
    ShowCaption();
  });
  QMenu* misc = menuBar()->addMenu("Misc");
  misc->setToolTipsVisible(true);
  AddFilterItems(misc);
  b.Item(misc, l.Insert1, [this] {
    logic_->Insert1Click();
    // Insert also switches to report order, so the caption needs refreshing here just as after the
    // Index items.
    ShowCaption();
  });
  b.Item(misc, f.Font1, [this] { logic_->Frame.Font1Click(); });
  QMenu* help = menuBar()->addMenu("Help");
  help->setToolTipsVisible(true);
  b.Item(help, l.Budget2, [this] { logic_->Budget2Click(); });
  b.Item(help, f.FieldsDefs1, [this] { logic_->FieldsDefs1Click(); });
}

void TBud_nam_Line1::TitleClicked(const std::string& Field) {
  logic_->TitleButtonClick(Field);
  ShowCaption();
}

void TBud_nam_Line1::ClearInstance() {
  if (Bud_nam_Line1 == this) Bud_nam_Line1 = nullptr;
}

void RegisterBudNamLine(app::TShellModules& Modules) {
  for (int code : {7, 8}) {
    Modules.TableForms[code] = []() -> app::IChildForm* {
      // Going from code 7 to 8 with the window open returns the same form; the logic's activation
      // then sets up the other order.
      if (Bud_nam_Line1 != nullptr) return Bud_nam_Line1;
      TCheckModule* module = FinanceModule();
      if (module == nullptr) return nullptr;
      // The global is assigned only after the constructor returns, so code run during construction
      // still finds it null.
      Bud_nam_Line1 = new TBud_nam_Line1(*module, MainWindowHost());
      return Bud_nam_Line1;
    };
  }
}

}  // namespace finance
