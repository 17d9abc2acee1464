/*
 * Shows the check register in a grid and passes what the user does to a logic object, which
 * decides what happens. Menu clicks go straight to logic methods, while activation and title
 * clicks also bring the logic's search fields back into the two boxes. Text typed in a box is
 * copied to the logic's control just before the handler that needs it. The constructor builds the
 * logic before the search boxes, bindings and menus that refer to it, and runs FormCreate once
 * these exist.
 */
#include "app/finance/checks_line_form.h"

#include <QEvent>
#include <QItemSelectionModel>
#include <QMenuBar>

#include "app/finance/check_module.h"
#include "platform/gui/qt_text.h"
#include "platform/gui/slot_guard.h"

namespace finance {

TChecks_Line1* Checks_Line1 = nullptr;

// Module and Host count only when the window is created. While one is open, a later call returns
// it with the module and host it was first given. The window is not shown here; that is left to
// the caller.
TChecks_Line1& ChecksLineInstance(TCheckModule& Module, const TChecksLineHost& Host) {
  if (Checks_Line1 == nullptr) Checks_Line1 = new TChecks_Line1(Module, Host);
  return *Checks_Line1;
}

namespace {

// The list is built once and shared by later windows. The first text is the field name in the
// table, the second the column title. A true in the fifth place keeps the column from being edited
// in its cell, as with Memo.
const std::vector<TFormColumn>& RegisterColumns() {
  static const std::vector<TFormColumn> columns = {
      {"RecNo", "Rec #", 0, false, true},
      {"Bank", "Bank", 0, false, true},
      {"Account", "Acc", 0, false, true},
      {"Currency", "Cu", 0, false, true},
      {"Withd", "Withd"},
      {"Dates", "Dates"},
      {"Dep", "Deposit"},
      {"Bal", "Balance", 0, false, true},
      {"Budget", "Budget"},
      {"CKNumber", "CK #"},
      {"PaidToFm", "Paid To/Fm"},
      {"Checked", "Ch", 0, true},
      {"StatDate", "Stat Date"},
      {"TaxDed", "Tax", 0, true},
      {"Flag", "Flag", 0, true},
      {"Comments", "Comments"},
      {"Comment2", "Comment2"},
      {"DBChecked", "DB", 0, true},
      {"Husband", "H"},
      {"CostShar", "Cost/Shar"},
      {"NoShares", "No Shares"},
      {"Rate", "Rate"},
      {"Dollars", "Dollars"},
      {"Gross", "Gross"},
      // The memo is rich text: it is edited in its editor (a double click), not in the cell.
      {"Memo", "Memo", 0, false, true},
  };
  return columns;
}

}  // namespace

// The base class is built first and receives the data source and columns, so the grid exists
// before the logic does. The module is kept by reference in the logic and must stay alive as long
// as the window.
TChecks_Line1::TChecks_Line1(TCheckModule& Module, TChecksLineHost Host)
    : TFinanceForm("Checks_Line1", "Checks Line", Module.dsChecks.get(), RegisterColumns(), true) {
  TChecksLineHost host = std::move(Host);
  // The form puts its own close() here, replacing whatever the caller supplied, so the logic can
  // close the window without knowing the widget. It must be set before the logic receives the
  // host.
  host.CloseWindow = [this] { close(); };
  logic_ = std::make_unique<TChecksLineLogic>(Module, *this, host);
  SetFrame(logic_->Frame);

  wwDBNavigator1->SetButtonVisible(gui::nbInsert, false);
  wwDBNavigator1->SetButtonVisible(gui::nbDelete, false);
  // A register row leaves only through Misc > Delete, which takes its amount back out of the
  // account's balance; the grid deletes none.
  wwDBGrid1->SetAllowDelete(false);
  wwIncrementalSearch1 = AddSearch("wwIncrementalSearch1", true);
  wwIncrementalSearch1->SetDelayed(true);
  app::SearchActiveIndex(*wwIncrementalSearch1, *Module.StoreChecks);
  // The second box searches when Return is pressed, not as the user types.
  wwIncrementalSearch2 = AddSearch("wwIncrementalSearch2", false);
  AddMemoEditor("Memo", "Memo Field");
  SetFilterDefaultField("Currency");
  // The record view's closing must not redo the window's set-up.
  RecordView.OnInitDialog = [this](QDialog&) { logic_->Frame.SkipActivation = true; };

  // The logic's controls and the widgets are separate objects, joined here by name of role: first
  // box to first control, second to second. FormCreate below runs after this, so the controls are
  // already joined when it starts.
  Bindings().Control(logic_->wwIncrementalSearch1, wwIncrementalSearch1);
  Bindings().Control(logic_->wwIncrementalSearch2, wwIncrementalSearch2);
  BuildMenus();

  wwDBGrid1->OnCalcCellColors = PaintBalanceCell;
  // The signal belongs to the selection model the grid has at this moment. In Qt a view that is
  // given another model also gets a new selection model, which this connection would not follow.
  connect(wwDBGrid1->selectionModel(), &QItemSelectionModel::currentColumnChanged, this,
          gui::Guarded([this](const QModelIndex&, const QModelIndex&) { logic_->GridColEnter(); }));
  // QLineEdit has no signal for gaining focus, so the focus events of both boxes are caught in
  // eventFilter.
  wwIncrementalSearch1->installEventFilter(this);
  wwIncrementalSearch2->installEventFilter(this);
  connect(wwIncrementalSearch2, &QLineEdit::returnPressed, this, gui::Guarded([this] {
            // The typed text must reach the logic's control first, because Search2Return takes no
            // argument.
            logic_->wwIncrementalSearch2.SetText(FromQString(wwIncrementalSearch2->text()));
            logic_->Search2Return();
          }));
  resize(1000, 560);

  gui::GuardSlot([this] { logic_->FormCreate(); });
  LoadLayout();
}

// Detach runs while the logic still exists, since members are destroyed after this body. The
// ClearInstance call reaches this class's version, as virtual calls in a destructor do not go to a
// further derived class.
TChecks_Line1::~TChecks_Line1() {
  Detach();
  ClearInstance();
}

void TChecks_Line1::BuildMenus() {
  TChecksLineLogic& l = *logic_;
  TFinanceFrameLogic& f = l.Frame;
  TBindings& b = Bindings();
  QMenu* checks = menuBar()->addMenu("Checks");
  b.Item(checks, l.Transaction1, [this] { logic_->Transaction1Click(); });
  b.Item(checks, l.Reconcile1, [this] { logic_->Reconcile1Click(); });
  QMenu* misc = menuBar()->addMenu("Misc");
  b.Item(misc, l.BankDate1, [this] { logic_->BankDate1Click(); });
  b.Item(misc, l.Delete1, [this] { logic_->Delete1Click(); });
  b.Item(misc, l.Select1, [this] { logic_->Select1Click(); });
  b.Item(misc, l.SelectPayee1, [this] { logic_->SelectPayee1Click(); });
  b.Item(misc, l.Selectcomment1, [this] { logic_->Selectcomment1Click(); });
  // Print Table and View Table share one handler; the item passed tells it which of the two was
  // chosen.
  AddFilterItems(misc, [this] { logic_->PrintTable1Click(logic_->Frame.PrintTable1); });
  b.Item(misc, l.WriteRecord1, [this] { logic_->WriteRecord1Click(); });
  b.Item(misc, l.ViewTable1, [this] { logic_->PrintTable1Click(logic_->ViewTable1); });
  b.Item(misc, l.Optimize1, [this] { logic_->Optimize1Click(); });
  b.Item(misc, f.DateTimePicker1, [this] { logic_->Frame.DateTimePicker1Click(); });
  b.Item(misc, l.SetBookmark1, [this] { logic_->SetBookmark1Click(); });
  b.Item(misc, l.GotoBookmark1, [this] { logic_->GotoBookmark1Click(); });
  b.Item(misc, f.Font1, [this] { logic_->Frame.Font1Click(); });
  QMenu* one = menuBar()->addMenu("One Record");
  // The next two items differ by the argument: false keeps the rows already in the work table,
  // true empties it first.
  b.Item(one, l.AddtoTemp1, [this] { logic_->AddtoTemp1Click(false); });
  b.Item(one, l.NewTemp1, [this] { logic_->AddtoTemp1Click(true); });
  b.Item(one, l.FirstRecord1, [this] { logic_->FirstRecord1Click(); });
  b.Item(one, l.Flagged1, [this] { logic_->Flagged1Click(); });
  QMenu* help = menuBar()->addMenu("Help");
  b.Item(help, f.FieldsDefs1, [this] { logic_->Frame.FieldsDefs1Click(); });
}

// Must follow whatever may change the search mode, or the boxes would go on searching by the
// earlier fields.
void TChecks_Line1::ShowSearchFields() {
  wwIncrementalSearch1->SetSearchField(logic_->FirstSearchField());
  wwIncrementalSearch2->SetSearchField(logic_->SecondSearchField());
}

void TChecks_Line1::PrintGrid() {
  // The viewer takes the focus: the window's deactivation must not run meanwhile.
  deactivationAttached_ = false;
  TFinanceForm::PrintGrid();
  deactivationAttached_ = true;
}

void TChecks_Line1::FocusGrid() {
  wwDBGrid1->setFocus();
}

void TChecks_Line1::Activated() {
  logic_->FormActivate();
  ShowSearchFields();
}

void TChecks_Line1::Deactivated() {
  if (deactivationAttached_) logic_->FormDeactivate();
}

void TChecks_Line1::TitleClicked(const std::string& Field) {
  logic_->TitleClick(Field);
  ShowSearchFields();
}

void TChecks_Line1::ClearInstance() {
  // The comparison keeps a window from clearing the pointer when it belongs to another one. A
  // second call does no harm, as the pointer is null by then.
  if (Checks_Line1 == this) Checks_Line1 = nullptr;
}

// Returns the base class's answer in every case, so the boxes still handle their own focus events
// after the logic has run.
bool TChecks_Line1::eventFilter(QObject* Watched, QEvent* Event) {
  // Closing a window takes the focus from its boxes too; the check keeps that from starting a
  // search on a closed window.
  if (!Closed()) {
    if (Watched == wwIncrementalSearch1 && Event->type() == QEvent::FocusIn) {
      gui::GuardSlot([this] {
        logic_->Search1Enter();
        // Here the copy goes the other way, from logic to widget, so the second box shows the text
        // its control holds after Search1Enter.
        wwIncrementalSearch2->setText(ToQString(logic_->wwIncrementalSearch2.Text()));
      });
    } else if (Watched == wwIncrementalSearch1 && Event->type() == QEvent::FocusOut) {
      gui::GuardSlot([this] {
        logic_->wwIncrementalSearch1.SetText(FromQString(wwIncrementalSearch1->text()));
        logic_->Search1Exit();
      });
    } else if (Watched == wwIncrementalSearch2 && Event->type() == QEvent::FocusOut) {
      gui::GuardSlot([this] {
        logic_->wwIncrementalSearch2.SetText(FromQString(wwIncrementalSearch2->text()));
        logic_->Search2Exit();
      });
    }
  }
  return TFinanceForm::eventFilter(Watched, Event);
}

}  // namespace finance
