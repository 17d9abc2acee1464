/*
 * Puts the pending-rows logic on the screen. The constructor creates a TAdvanceLineLogic, gives
 * its frame and search boxes to the TFinanceForm base, then builds menus whose items call back
 * into it. Activation, title clicks and closing arrive through the base's virtual methods and go
 * to the same object. RegisterAdvanceLine makes the window on demand, and the global Advance_Line1
 * refers to it until the destructor or ClearInstance empties the reference.
 */
#include "app/finance/advance_line_form.h"

#include <QMenuBar>

#include "app/finance/check_module.h"
#include "app/finance/finance_windows.h"
#include "app/shell/main_form1.h"
#include "platform/gui/slot_guard.h"

namespace finance {

TAdvance_Line1* Advance_Line1 = nullptr;

namespace {

const std::vector<TFormColumn>& Columns() {
  static const std::vector<TFormColumn> columns = {
      {"RecNo", "#", 6, false, true},
      {"DBChecked", "DB", 3, true},
      {"Bank", "Repository", 9},
      {"Account", "Acc", 4},
      {"Currency", "$", 2},
      {"Dates", "Dates", 10},
      {"Withd", "Withdrawal", 10},
      {"Dep", "Deposit", 10},
      {"Bal", "Balance", 10},
      {"Budget", "Budget", 8},
      {"CKNumber", "CK #", 6},
      {"PaidToFm", "Paid To/Fm", 20},
      {"Checked", "Ch", 3, true},
      {"StatDate", "Stat Date", 10},
      {"Husband", "H", 2},
      {"TaxDed", "Tax Ded", 4, true},
      {"Comments", "Comments", 15},
      {"Comment2", "Comment_2", 9},
      {"CostShar", "Cost Shar", 8},
      {"NoShares", "No Shares", 8},
      {"Rate", "Rate", 7},
      {"Dollars", "Dollars", 9},
      {"Gross", "Gross", 9},
      {"Flag", "Flag", 4, true},
      // Rich text: edited in its editor (a double click), not in the cell.
      {"Memo", "Memo", 10, false, true},
  };
  return columns;
}

TAdvanceLineHost MainWindowHost() {
  TAdvanceLineHost host;
  // The lambda reads the global at each call, not now. It has to, because the host is built before
  // the window exists, and Advance_Line1 is still null while the constructor runs.
  host.Frame = MainWindowFrameHost([] { return Advance_Line1; });
  host.TableCode = [] { return app::MainForm1 != nullptr ? app::MainForm1->TableCode() : 0; };
  return host;
}

}  // namespace

TAdvance_Line1::TAdvance_Line1(TCheckModule& Module, TAdvanceLineHost Host)
    : TFinanceForm("Advance_Line1", "Advance Line", Module.dsAdvance.get(), Columns(), true) {
  TAdvanceLineHost host = std::move(Host);
  // MainWindowHost leaves this link empty, since it needs the finished form's grid. Capturing this
  // is sound because the form owns logic_, which holds the link.
  host.ReattachGrid = [this] { ReattachGrid(); };
  logic_ = std::make_unique<TAdvanceLineLogic>(Module, *this, host);
  SetFrame(logic_->Frame);
  wwIncrementalSearch1 = AddSearch(logic_->wwIncrementalSearch1);
  wwIncrementalSearch2 = AddSearch(logic_->wwIncrementalSearch2);
  AddMemoEditor("Memo", "Memo Field");
  SetFilterDefaultField("DBChecked");
  // The record view's closing must not redo the window's set-up.
  RecordView.OnInitDialog = [this](QDialog&) { logic_->RecordViewOpening(); };
  BuildMenus();
  // The logic lets failures propagate; guarded here, a failing FormCreate is handed to the
  // exception handler and does not leave the constructor.
  gui::GuardSlot([this] { logic_->FormCreate(); });
  LoadLayout();
}

TAdvance_Line1::~TAdvance_Line1() {
  // logic_ is destroyed before the TFinanceForm base, which was given its frame and search boxes,
  // so the base is detached while they still exist.
  Detach();
  if (Advance_Line1 == this) Advance_Line1 = nullptr;
}

void TAdvance_Line1::BuildMenus() {
  TAdvanceLineLogic& l = *logic_;
  TFinanceFrameLogic& f = l.Frame;
  TBindings& b = Bindings();
  QMenu* index = menuBar()->addMenu("Index");
  b.Item(index, l.Recno1, [this] { logic_->Recno1Click(); });
  b.Item(index, l.Dates1, [this] { logic_->Dates1Click(); });
  QMenu* misc = menuBar()->addMenu("Misc");
  b.Item(misc, l.Active1, [this] { logic_->Active1Click(); });
  AddFilterItems(misc);
  b.Item(misc, f.DateTimePicker1, [this] { logic_->Frame.DateTimePicker1Click(); });
  // Its check comes from the "Font" setting; choosing it does nothing.
  b.Item(misc, f.Font1, nullptr);
  QMenu* update = b.Menu(menuBar(), l.Update1);
  b.Item(update, l.Updatewithd1, [this] {
    logic_->Updatewithd1Click();
    // The update sets amounts in many rows, not just the current one, so the whole visible grid is
    // asked to repaint.
    wwDBGrid1->viewport()->update();
  });
  b.Item(update, l.Updatedep1, [this] {
    logic_->Updatedep1Click();
    wwDBGrid1->viewport()->update();
  });
  QMenu* help = menuBar()->addMenu("Help");
  b.Item(help, f.FieldsDefs1, [this] { logic_->Frame.FieldsDefs1Click(); });
  for (QMenu* menu : {index, misc, update, help}) menu->setToolTipsVisible(true);
}

void TAdvance_Line1::Activated() { logic_->FormActivate(); }

void TAdvance_Line1::TitleClicked(const std::string& Field) {
  logic_->TitleButtonClick(Field);
  ShowCaption();
}

void TAdvance_Line1::ClearInstance() {
  // The comparison keeps one window's end from clearing a reference that already points to
  // another.
  if (Advance_Line1 == this) Advance_Line1 = nullptr;
}

void RegisterAdvanceLine(app::TShellModules& Modules) {
  // Both codes share one window: 5 is record-number order and 6 is date order. Opening 6 while the
  // window stands in order 5 returns the same object.
  for (int code : {5, 6}) {
    Modules.TableForms[code] = []() -> app::IChildForm* {
      if (Advance_Line1 != nullptr) return Advance_Line1;
      TCheckModule* module = FinanceModule();
      if (module == nullptr) return nullptr;
      Advance_Line1 = new TAdvance_Line1(*module, MainWindowHost());
      return Advance_Line1;
    };
  }
}

}  // namespace finance
