#include "app/finance/checks_line_form.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include "app/common/printing_form.h"
#include "app/finance/check_module.h"
#include "general/general_state.h"
#include "platform/gui/qt_text.h"
#include "platform/gui/slot_guard.h"

namespace finance {

TChecks_Line1* Checks_Line1 = nullptr;

TChecks_Line1& ChecksLineInstance(TCheckModule& Module, const TChecksLineHost& Host) {
  if (Checks_Line1 == nullptr) Checks_Line1 = new TChecks_Line1(Module, Host);
  return *Checks_Line1;
}

namespace {

const char kFormName[] = "Checks_Line1";

std::vector<gui::TGridColumn> RegisterColumns() {
  struct TColumnDef {
    const char* field;
    const char* title;
    bool readOnly;
    bool checkBox;
  };
  const TColumnDef columnDefs[] = {
      {"RecNo", "Rec #", true, false},
      {"Bank", "Bank", true, false},
      {"Account", "Acc", true, false},
      {"Currency", "Cu", true, false},
      {"Withd", "Withd", false, false},
      {"Dates", "Dates", false, false},
      {"Dep", "Deposit", false, false},
      {"Bal", "Balance", true, false},
      {"Budget", "Budget", false, false},
      {"CKNumber", "CK #", false, false},
      {"PaidToFm", "Paid To/Fm", false, false},
      {"Checked", "Ch", false, true},
      {"StatDate", "Stat Date", false, false},
      {"TaxDed", "Tax", false, true},
      {"Flag", "Flag", false, true},
      {"Comments", "Comments", false, false},
      {"Comment2", "Comment2", false, false},
      {"DBChecked", "DB", false, true},
      {"Husband", "H", false, false},
      {"CostShar", "Cost/Shar", false, false},
      {"NoShares", "No Shares", false, false},
      {"Rate", "Rate", false, false},
      {"Dollars", "Dollars", false, false},
      {"Gross", "Gross", false, false},
      // The memo is rich text: it is edited in its editor (a double click), not in the cell.
      {"Memo", "Memo", true, false},
  };
  std::vector<gui::TGridColumn> columns;
  for (const TColumnDef& def : columnDefs) {
    gui::TGridColumn column;
    column.FieldName = def.field;
    column.Title = def.title;
    column.ReadOnly = def.readOnly;
    column.CheckBox = def.checkBox;
    columns.push_back(column);
  }
  return columns;
}

}  // namespace

TChecks_Line1::TChecks_Line1(TCheckModule& Module, TChecksLineHost Host)
    : QMainWindow(nullptr), module_(Module), filterDialog_(this), recordView_(this) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(kFormName);
  setWindowTitle("Checks Line");
  TChecksLineHost host = std::move(Host);
  host.CloseWindow = [this] { close(); };
  logic_ = std::make_unique<TChecksLineLogic>(Module, *this, host);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  auto* top = new QHBoxLayout;
  wwDBNavigator1 = new gui::TDBNavigator;
  wwDBNavigator1->setObjectName("wwDBNavigator1");
  wwDBNavigator1->SetPageSize(10);
  wwDBNavigator1->SetButtonVisible(gui::nbInsert, false);
  wwDBNavigator1->SetButtonVisible(gui::nbDelete, false);
  wwDBNavigator1->SetDataSource(Module.dsChecks.get());
  top->addWidget(wwDBNavigator1);
  wwIncrementalSearch1 = new gui::TIncrementalSearch;
  wwIncrementalSearch1->setObjectName("wwIncrementalSearch1");
  wwIncrementalSearch1->SetDataSource(Module.dsChecks.get());
  wwIncrementalSearch1->SetDelayed(true);
  app::SearchActiveIndex(*wwIncrementalSearch1, *Module.StoreChecks);
  top->addWidget(wwIncrementalSearch1);
  wwIncrementalSearch2 = new gui::TIncrementalSearch;
  wwIncrementalSearch2->setObjectName("wwIncrementalSearch2");
  top->addWidget(wwIncrementalSearch2);
  MainButton = new QPushButton("Main");
  MainButton->setObjectName("MainButton");
  top->addWidget(MainButton);
  layout->addLayout(top);
  wwDBGrid1 = new app::TwwDBGrid;
  wwDBGrid1->setObjectName("wwDBGrid1");
  wwDBGrid1->SetColumns(RegisterColumns());
  wwDBGrid1->SetDataSource(Module.dsChecks.get());
  layout->addWidget(wwDBGrid1);
  wwDBRichEdit1 = new app::TwwDBRichEdit;
  wwDBRichEdit1->setObjectName("wwDBRichEdit1");
  wwDBRichEdit1->SetDataSource(Module.dsChecks.get());
  wwDBRichEdit1->SetDataField("Memo");
  wwDBRichEdit1->SetEditorDialogCaption("Memo Field");
  wwDBRichEdit1->hide();
  wwDBRichEdit1->OnCreateDialog = [this](QDialog& Dialog) {
    // Empty rich-text editors get the fixed font of the settings.
    app::ApplyIniFontToRichEdits(*this, true);
    app::ApplyIniFontToRichEdits(Dialog, true);
  };
  layout->addWidget(wwDBRichEdit1);
  Memo1 = new QPlainTextEdit;
  Memo1->setObjectName("Memo1");
  Memo1->setReadOnly(true);
  layout->addWidget(Memo1);
  setCentralWidget(central);
  statusBar();

  filterDialog_.SetDataSource(Module.dsChecks.get());
  recordView_.SetDataSource(Module.dsChecks.get());
  recordView_.SetCaption("Record View");
  recordView_.SetModal(true);
  // The record view's closing must not redo the window's set-up.
  recordView_.OnInitDialog = [this](QDialog&) { logic_->Frame.SkipActivation = true; };

  bindings_.Control(logic_->wwIncrementalSearch1, wwIncrementalSearch1);
  bindings_.Control(logic_->wwIncrementalSearch2, wwIncrementalSearch2);
  bindings_.Control(logic_->Frame.MainButton, MainButton);
  bindings_.Control(logic_->Frame.Memo1, Memo1);
  BuildMenus();

  connect(MainButton, &QPushButton::clicked, this,
          gui::Guarded([this](bool) { logic_->Frame.MainButtonClick(); }));
  wwDBGrid1->OnTitleButtonClick = [this](TField* Field) {
    if (Field == nullptr) return;
    logic_->TitleClick(Field->FieldName());
    ShowSearchFields();
  };
  wwDBGrid1->OnCornerClick = [this] { RunRecordView(); };
  connect(wwDBGrid1, &QAbstractItemView::doubleClicked, this,
          gui::Guarded([this](const QModelIndex& Index) {
            TField* field = wwDBGrid1->Model().ColumnField(Index.column());
            if (field != nullptr && field->FieldName() == "Memo") RunMemoEditor();
          }));
  wwDBGrid1->OnCalcCellColors = PaintBalanceCell;
  connect(wwDBGrid1->selectionModel(), &QItemSelectionModel::currentColumnChanged, this,
          gui::Guarded([this](const QModelIndex&, const QModelIndex&) { logic_->GridColEnter(); }));
  wwIncrementalSearch1->installEventFilter(this);
  wwIncrementalSearch2->installEventFilter(this);
  connect(wwIncrementalSearch2, &QLineEdit::returnPressed, this, gui::Guarded([this] {
            logic_->wwIncrementalSearch2.SetText(FromQString(wwIncrementalSearch2->text()));
            logic_->Search2Return();
          }));
  resize(1000, 560);

  gui::GuardSlot([this] { logic_->FormCreate(); });
  wwDBGrid1->SetLayoutDelimiter(";;");
  wwDBGrid1->LoadLayout(general::AppDir, kFormName);
}

TChecks_Line1::~TChecks_Line1() {
  bindings_.Unbind();
  wwDBGrid1->SetDataSource(nullptr);
  wwDBNavigator1->SetDataSource(nullptr);
  wwIncrementalSearch1->SetDataSource(nullptr);
  if (Checks_Line1 == this) Checks_Line1 = nullptr;
}

void TChecks_Line1::BuildMenus() {
  TChecksLineLogic& l = *logic_;
  TFinanceFrameLogic& f = l.Frame;
  QMenu* checks = menuBar()->addMenu("Checks");
  bindings_.Item(checks, l.Transaction1, [this] { logic_->Transaction1Click(); });
  bindings_.Item(checks, l.Reconcile1, [this] { logic_->Reconcile1Click(); });
  QMenu* misc = menuBar()->addMenu("Misc");
  bindings_.Item(misc, l.BankDate1, [this] { logic_->BankDate1Click(); });
  bindings_.Item(misc, l.Delete1, [this] { logic_->Delete1Click(); });
  bindings_.Item(misc, l.Select1, [this] { logic_->Select1Click(); });
  bindings_.Item(misc, l.SelectPayee1, [this] { logic_->SelectPayee1Click(); });
  bindings_.Item(misc, l.Selectcomment1, [this] { logic_->Selectcomment1Click(); });
  bindings_.Item(misc, f.ClearFilter1, [this] {
    logic_->Frame.ClearFilter1Click();
    ShowCaption();
  });
  bindings_.Item(misc, f.FilterDialog1, [this] {
    logic_->Frame.FilterDialog1Click();
    ShowCaption();
  });
  bindings_.Item(misc, f.PrintTable1,
                 [this] { logic_->PrintTable1Click(logic_->Frame.PrintTable1); });
  bindings_.Item(misc, l.WriteRecord1, [this] { logic_->WriteRecord1Click(); });
  bindings_.Item(misc, l.ViewTable1, [this] { logic_->PrintTable1Click(logic_->ViewTable1); });
  bindings_.Item(misc, l.Optimize1, [this] { logic_->Optimize1Click(); });
  bindings_.Item(misc, f.DateTimePicker1, [this] { logic_->Frame.DateTimePicker1Click(); });
  bindings_.Item(misc, l.SetBookmark1, [this] { logic_->SetBookmark1Click(); });
  bindings_.Item(misc, l.GotoBookmark1, [this] { logic_->GotoBookmark1Click(); });
  bindings_.Item(misc, f.Font1, [this] { logic_->Frame.Font1Click(); });
  QMenu* one = menuBar()->addMenu("One Record");
  bindings_.Item(one, l.AddtoTemp1, [this] { logic_->AddtoTemp1Click(false); });
  bindings_.Item(one, l.NewTemp1, [this] { logic_->AddtoTemp1Click(true); });
  bindings_.Item(one, l.FirstRecord1, [this] { logic_->FirstRecord1Click(); });
  bindings_.Item(one, l.Flagged1, [this] { logic_->Flagged1Click(); });
  QMenu* help = menuBar()->addMenu("Help");
  bindings_.Item(help, f.FieldsDefs1, [this] { logic_->Frame.FieldsDefs1Click(); });
}

void TChecks_Line1::ShowCaption() {
  setWindowTitle(ToQString(logic_->Frame.Caption()));
}

void TChecks_Line1::ShowSearchFields() {
  wwIncrementalSearch1->SetSearchField(logic_->FirstSearchField());
  wwIncrementalSearch2->SetSearchField(logic_->SecondSearchField());
}

void TChecks_Line1::ShowForm() {
  show();
  raise();
  activateWindow();
}

void TChecks_Line1::RunMemoEditor() {
  // A modal dialog of the window's own: its closing must not redo the window's set-up.
  logic_->Frame.SkipActivation = true;
  wwDBRichEdit1->ExecuteEditorDialog();
}

void TChecks_Line1::RunRecordView() {
  recordView_.enable_date_picker(logic_->Frame.DateTimePicker1.Checked());
  recordView_.Execute();
}

bool TChecks_Line1::FilterDialogHasConditions() {
  return app::FilterDialogActive(filterDialog_);
}
bool TChecks_Line1::RunFilterDialogKept() {
  return app::RunFilterDialog(filterDialog_);
}
bool TChecks_Line1::ExecuteFilterDialog() {
  return filterDialog_.Execute();
}
void TChecks_Line1::ResetFilterDialog() {
  app::ResetFilterDialog(filterDialog_);
}

void TChecks_Line1::PrintGrid() {
  // The viewer takes the focus: the window's deactivation must not run meanwhile.
  deactivationAttached_ = false;
  app::PrintingFormInstance().PrintGrid(wwDBGrid1);
  deactivationAttached_ = true;
}

void TChecks_Line1::SetDatePicker(bool On) {
  app::SetGridDatePicker(*wwDBGrid1, On);
  recordView_.enable_date_picker(On);
}

void TChecks_Line1::ShowFieldList(const std::vector<std::string>& Lines) {
  QStringList lines;
  for (const std::string& line : Lines) lines << ToQString(line);
  Memo1->setPlainText(lines.join('\n'));
  Memo1->raise();
}

void TChecks_Line1::HideFieldList() {
  Memo1->hide();
}

void TChecks_Line1::RedrawTitles() {
  PaintTitles(*wwDBGrid1, logic_->Frame);
}

void TChecks_Line1::ReattachGrid() {
  app::ReattachGrid(*wwDBGrid1);
}
void TChecks_Line1::FocusGrid() {
  wwDBGrid1->setFocus();
}

bool TChecks_Line1::event(QEvent* Event) {
  if (!closed_) {
    if (Event->type() == QEvent::WindowActivate) {
      gui::GuardSlot([this] {
        logic_->FormActivate();
        ShowCaption();
        ShowSearchFields();
      });
    } else if (Event->type() == QEvent::WindowDeactivate && deactivationAttached_) {
      gui::GuardSlot([this] { logic_->FormDeactivate(); });
    } else if (Event->type() == QEvent::MouseButtonPress) {
      gui::GuardSlot([this] { logic_->Frame.HideFieldList(true); });
    }
  }
  return QMainWindow::event(Event);
}

bool TChecks_Line1::eventFilter(QObject* Watched, QEvent* Event) {
  if (!closed_) {
    if (Watched == wwIncrementalSearch1 && Event->type() == QEvent::FocusIn) {
      gui::GuardSlot([this] {
        logic_->Search1Enter();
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
  return QMainWindow::eventFilter(Watched, Event);
}

void TChecks_Line1::closeEvent(QCloseEvent* Event) {
  Event->accept();
  if (closed_) return;
  closed_ = true;
  gui::GuardSlot([this] {
    wwDBGrid1->SaveLayout(general::AppDir, kFormName);
    logic_->FormClose();
  });
  if (Checks_Line1 == this) Checks_Line1 = nullptr;
}

}  // namespace finance
