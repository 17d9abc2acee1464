#include "app/finance/temp_line_form.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include "app/common/printing_form.h"
#include "app/finance/check_module.h"
#include "app/finance/chfi_line_form.h"
#include "app/finance/finance_windows.h"
#include "app/shell/main_form1.h"
#include "general/general_state.h"
#include "platform/gui/qt_text.h"
#include "platform/gui/slot_guard.h"
#include "platform/ui/ui.h"

namespace finance {

TTemp_Line1* Temp_Line1 = nullptr;

TTemp_Line1& TempLineInstance(TCheckModule& Module, const TTempLineHost& Host) {
  if (Temp_Line1 == nullptr) Temp_Line1 = new TTemp_Line1(Module, Host);
  return *Temp_Line1;
}

namespace {

const char kFormName[] = "Temp_Line1";

struct TColumnDef {
  const char* field;
  const char* title;
  bool checkBox;
};

// The work table's columns, as the main grid shows them.
const TColumnDef kWorkColumns[] = {
    {"Checked", "C", true},          {"Dates", "Dates", false},
    {"CKNumber", "CK Number", false}, {"Withd", "Withdrawal", false},
    {"Dep", "Deposit", false},       {"Budget", "Budget", false},
    {"PaidToFm", "Paid To/Fm", false}, {"RecNo", "Rec No", false},
    {"TaxDed", "Tax", true},         {"Bal", "Balance", false},
    {"StatDate", "Stat Date", false}, {"Bank", "Bank", false},
    {"Account", "Acc", false},       {"Currency", "C", false},
    {"DBChecked", "DB", true},       {"Husband", "H", false},
    {"Comments", "Comments", false}, {"Comment2", "Comment 2", false},
    {"Rate", "Rate", false},         {"Dollars", "Dollars", false},
    {"Gross", "Gross", false},       {"CostShar", "Cost Shar", false},
    {"NoShares", "No Shares", false}, {"Flag", "Flag", true},
    {"Memo", "Memo", false},
};

// The main grid's columns; the sorted grid puts the sort number "N" first.
std::vector<gui::TGridColumn> WorkColumns(bool Sorted) {
  std::vector<gui::TGridColumn> columns;
  if (Sorted) {
    gui::TGridColumn number;
    number.FieldName = "NSort";
    number.Title = "N";
    number.ReadOnly = true;
    columns.push_back(number);
  }
  for (const TColumnDef& def : kWorkColumns) {
    gui::TGridColumn column;
    column.FieldName = def.field;
    column.Title = def.title;
    column.CheckBox = def.checkBox;
    // The narrow flag columns need no more than their check box.
    if (def.checkBox) column.Width = 3;
    columns.push_back(column);
  }
  return columns;
}

TTempLineHost WorkTableHost() {
  using app::MainForm1;
  TTempLineHost host;
  host.Frame.ShowMainWindow = [] {
    if (MainForm1 != nullptr) MainForm1->ShowMainWindow();
  };
  host.Frame.ForgetWindow = [] {
    if (MainForm1 != nullptr && Temp_Line1 != nullptr) MainForm1->ForgetChildForm(Temp_Line1);
  };
  host.Frame.ClearAccountsFilterDialog = [] { ClearAccountsFilterConditions(); };
  host.ReconcileChecked = [] {
    return MainForm1 != nullptr && MainForm1->Checkstatement1->Checked();
  };
  host.SetReconcile = [](bool On) {
    if (MainForm1 != nullptr) MainForm1->Checkstatement1->SetChecked(On);
  };
  host.ShowStatus = [](const std::string& Text) {
    if (MainForm1 != nullptr) MainForm1->ShowStatus(Text);
  };
  host.ClearStatus2 = [] {
    if (MainForm1 != nullptr) MainForm1->SetStatusText(1, "");
  };
  return host;
}

}  // namespace

void RegisterWorkTableWindow(app::TShellModules& Modules) {
  for (int code = 13; code <= 16; ++code) {
    Modules.TableForms[code] = []() -> app::IChildForm* {
      TCheckModule* module = FinanceModule();
      if (module == nullptr) return nullptr;
      return &TempLineInstance(*module, WorkTableHost());
    };
  }
}

TTemp_Line1::TTemp_Line1(TCheckModule& Module, TTempLineHost Host)
    : QMainWindow(nullptr), module_(Module), filterDialog_(this), recordView_(this) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(kFormName);
  setWindowTitle("Temp Line");
  TTempLineHost host = std::move(Host);
  host.CloseWindow = [this] { close(); };
  host.AttachMainGrid = [this](bool Attached) {
    wwDBGrid1->SetDataSource(Attached ? module_.dsTemp.get() : nullptr);
  };
  host.ShowGrid = [this](const std::string& Grid) { ShowGrid(Grid); };
  host.PrintMoneyGrid = [this] { app::PrintingFormInstance().PrintGrid(wwDBGrid3); };
  host.TableDialog = [](bool Save, const std::string& Folder, std::string& File) {
    if (Save) return Ui().SaveDialog({"Choose a new table ", "dat|*.dat", Folder, "dat"}, File);
    return Ui().OpenDialog({"Choose a file to copy to the temp table", "", Folder, "dat"}, File);
  };
  host.CsvDialog = [](const std::string& Folder, std::string& File) {
    return Ui().SaveDialog({"Select the csv file to create", "csv|*.csv", Folder, "csv"}, File);
  };
  logic_ = std::make_unique<TTempLineLogic>(Module, *this, std::move(host));

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  SQLlabel = new QLabel;
  SQLlabel->setObjectName("SQLlabel");
  SQLlabel->setWordWrap(true);
  SQLlabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(SQLlabel);
  auto* top = new QHBoxLayout;
  wwDBNavigator1 = new gui::TDBNavigator;
  wwDBNavigator1->setObjectName("wwDBNavigator1");
  wwDBNavigator1->SetPageSize(10);
  wwDBNavigator1->SetButtonVisible(gui::nbInsert, false);
  wwDBNavigator1->SetDataSource(Module.dsTemp.get());
  top->addWidget(wwDBNavigator1);
  auto button = [&top](QPushButton*& Button, const char* Name) {
    Button = new QPushButton;
    Button->setObjectName(Name);
    top->addWidget(Button);
  };
  button(DoneButton, "DoneButton");
  button(CloseButton, "CloseButton");
  button(DateButton, "DateButton");
  button(SortButton, "SortButton");
  // The Sort button shows only once it turned lime (after Done or View Sort).
  SortButton->setStyleSheet("QPushButton { background-color: rgb(0, 255, 0); }");
  top->addStretch(1);
  layout->addLayout(top);
  CheckLabel = new QLabel;
  CheckLabel->setObjectName("CheckLabel");
  QFont bold = CheckLabel->font();
  bold.setBold(true);
  CheckLabel->setFont(bold);
  layout->addWidget(CheckLabel);

  auto grid = [&layout](app::TwwDBGrid*& Grid, const char* Name, TDataSource* Source) {
    Grid = new app::TwwDBGrid;
    Grid->setObjectName(Name);
    Grid->SetDataSource(Source);
    layout->addWidget(Grid, 1);
  };
  grid(wwDBGrid1, "wwDBGrid1", Module.dsTemp.get());
  wwDBGrid1->SetColumns(WorkColumns(false));
  grid(wwDBGrid2, "wwDBGrid2", Module.dsSort.get());
  wwDBGrid2->SetColumns(WorkColumns(true));
  wwDBGrid2->hide();
  grid(wwDBGrid3, "wwDBGrid3", Module.dsDataSetQueryMoney.get());
  wwDBGrid3->hide();
  for (auto [grid, caption] : {std::pair{wwDBGrid1, "R"}, std::pair{wwDBGrid2, "X"},
                               std::pair{wwDBGrid3, "C"}}) {
    if (auto* corner = grid->findChild<QAbstractButton*>()) {
      corner->setText(caption);
      corner->setToolTip(caption);
    }
  }
  Memo1 = new QPlainTextEdit;
  Memo1->setObjectName("Memo1");
  Memo1->setReadOnly(true);
  layout->addWidget(Memo1);
  setCentralWidget(central);
  for (size_t i = 0; i < Panels.size(); ++i) {
    Panels[i] = new QLabel;
    Panels[i]->setObjectName(QString("Panel%1").arg(i + 1));
    Panels[i]->setMinimumWidth(160);
    statusBar()->addWidget(Panels[i], i == Panels.size() - 1 ? 1 : 0);
  }

  filterDialog_.SetDataSource(Module.dsTemp.get());
  // The dialog opens on the Currency field.
  filterDialog_.OnInitDialog = [](QDialog& Dialog) {
    auto* fields = Dialog.findChild<QListWidget*>("FieldList");
    if (fields == nullptr) return;
    const QList<QListWidgetItem*> found = fields->findItems("Currency", Qt::MatchExactly);
    if (!found.isEmpty()) fields->setCurrentItem(found.front());
  };
  recordView_.SetDataSource(Module.dsTemp.get());
  recordView_.SetCaption("Record View");
  recordView_.SetModal(true);

  TTempLineLogic& l = *logic_;
  bindings_.Control(l.SqlLabel, SQLlabel);
  bindings_.Control(l.CheckLabel, CheckLabel);
  bindings_.Control(l.DoneButton, DoneButton);
  bindings_.Control(l.CloseButton, CloseButton);
  bindings_.Control(l.DateButton, DateButton);
  bindings_.Control(l.SortButton, SortButton);
  bindings_.Control(l.Frame.Memo1, Memo1);
  BuildMenus();

  connect(DoneButton, &QPushButton::clicked, this,
          gui::Guarded([this](bool) { Run([this] { logic_->DoneButtonClick(); }); }));
  connect(CloseButton, &QPushButton::clicked, this, gui::Guarded([this](bool) { close(); }));
  connect(DateButton, &QPushButton::clicked, this,
          gui::Guarded([this](bool) { Run([this] { logic_->DateButtonClick(); }); }));
  connect(SortButton, &QPushButton::clicked, this,
          gui::Guarded([this](bool) { Run([this] { logic_->ViewSort1Click(); }); }));
  wwDBGrid1->OnTitleButtonClick = [this](TField* Field) {
    if (Field != nullptr) Run([this, Field] { logic_->TitleButtonClick(false, Field->FieldName()); });
  };
  wwDBGrid2->OnTitleButtonClick = [this](TField* Field) {
    if (Field != nullptr) Run([this, Field] { logic_->TitleButtonClick(true, Field->FieldName()); });
  };
  wwDBGrid1->OnCornerClick = [this] { RunRecordView(); };
  wwDBGrid2->OnCornerClick = [this] { RunRecordView(); };
  wwDBGrid3->OnCornerClick = [this] { Run([this] { logic_->MoneyGridButtonClick(); }); };
  wwDBGrid1->OnCalcCellColors = [this](TField* Field, gui::TGridCellStyle& Style) {
    CellColors(false, Field, Style);
  };
  wwDBGrid2->OnCalcCellColors = [this](TField* Field, gui::TGridCellStyle& Style) {
    CellColors(true, Field, Style);
  };
  resize(1000, 600);

  Run([this] { logic_->FormCreate(); });
  wwDBGrid1->SetLayoutDelimiter(";;");
  wwDBGrid1->LoadLayout(general::AppDir, kFormName);
}

TTemp_Line1::~TTemp_Line1() {
  bindings_.Unbind();
  for (app::TwwDBGrid* grid : {wwDBGrid1, wwDBGrid2, wwDBGrid3}) grid->SetDataSource(nullptr);
  wwDBNavigator1->SetDataSource(nullptr);
  if (Temp_Line1 == this) Temp_Line1 = nullptr;
}

void TTemp_Line1::BuildMenus() {
  TTempLineLogic& l = *logic_;
  TFinanceFrameLogic& f = l.Frame;
  auto item = [this](QMenu* Menu, app::TMenuItem& Item, std::function<void()> Handler) {
    bindings_.Item(Menu, Item, [this, Handler] { Run(Handler); });
  };
  QMenu* operations = bindings_.Menu(menuBar(), l.Operations1);
  item(operations, l.Select1, [this] { logic_->Select1Click(); });
  item(operations, l.UpdateAdvance1, [this] { logic_->UpdateAdvance1Click(); });
  item(operations, l.UpdateChecks1, [this] { logic_->UpdateChecks1Click(); });
  QMenu* misc = bindings_.Menu(menuBar(), l.Misc1);
  item(misc, f.ClearFilter1, [this] { logic_->Frame.ClearFilter1Click(); });
  item(misc, f.FilterDialog1, [this] { logic_->Frame.FilterDialog1Click(); });
  item(misc, f.DateTimePicker1, [this] { logic_->DateTimePicker1Click(); });
  item(misc, f.PrintTable1, [this] { logic_->Frame.PrintTable1Click(); });
  item(misc, l.PrintMoney1, [this] { logic_->PrintMoney1Click(); });
  item(misc, l.Createcsvfile1, [this] { logic_->Createcsvfile1Click(); });
  item(misc, l.EmptyTable1, [this] { logic_->EmptyTable1Click(); });
  item(misc, l.Save1, [this] { logic_->Save1Click(); });
  item(misc, l.SaveAs1, [this] { logic_->SaveAs1Click(); });
  item(misc, l.Restore1, [this] { logic_->Restore1Click(); });
  item(misc, l.RestorefromTemp1, [this] { logic_->RestorefromTemp1Click(); });
  item(misc, l.WriteRecord1, [this] { logic_->WriteRecord1Click(); });
  item(misc, l.PrimaryIndex1, [this] { logic_->PrimaryIndex1Click(); });
  item(misc, f.Font1, [this] { logic_->Frame.Font1Click(); });
  QMenu* reconcile = bindings_.Menu(menuBar(), l.Reconcile1);
  item(reconcile, l.ViewSort1, [this] { logic_->ViewSort1Click(); });
  item(reconcile, l.DBchecked1, [this] { logic_->DBchecked1Click(); });
  item(reconcile, l.ThisStatement1, [this] { logic_->ThisStatement1Click(); });
  QMenu* sums = bindings_.Menu(menuBar(), l.Sums1);
  for (app::TMenuItem* sum : {&l.Sum1, &l.Min1, &l.Max1, &l.Avg1, &l.Count1, &l.Replace1}) {
    item(sums, *sum, [this, sum] { logic_->SumsItemClick(*sum); });
  }
  QMenu* help = menuBar()->addMenu("Help");
  item(help, f.FieldsDefs1, [this] { logic_->Frame.FieldsDefs1Click(); });
}

void TTemp_Line1::Run(const std::function<void()>& Handler) {
  gui::GuardSlot(Handler);
  ShowState();
}

void TTemp_Line1::ShowState() {
  if (!logic_) return;
  const TTempLineLogic& l = *logic_;
  if (!l.Frame.Caption().empty()) setWindowTitle(ToQString(l.Frame.Caption()));
  SQLlabel->setText(ToQString(l.SqlLabel.Caption()));
  CheckLabel->setText(ToQString(l.CheckLabel.Caption()));
  const std::pair<QPushButton*, const app::TControl*> buttons[] = {
      {DoneButton, &l.DoneButton},
      {CloseButton, &l.CloseButton},
      {DateButton, &l.DateButton},
      {SortButton, &l.SortButton}};
  for (const auto& [button, control] : buttons) button->setText(ToQString(control->Caption()));
  for (size_t i = 0; i < Panels.size(); ++i) {
    Panels[i]->setText(ToQString(l.Panel(static_cast<int>(i) + 1)));
  }
}

void TTemp_Line1::ShowGrid(const std::string& Grid) {
  app::TwwDBGrid* shown = Grid == "sorted" ? wwDBGrid2 : Grid == "money" ? wwDBGrid3 : wwDBGrid1;
  for (app::TwwDBGrid* grid : {wwDBGrid1, wwDBGrid2, wwDBGrid3}) grid->setVisible(grid == shown);
  wwDBNavigator1->SetDataSource(shown->DataSource());
}

void TTemp_Line1::RunRecordView() {
  gui::GuardSlot([this] {
    logic_->RecordViewOpening();
    recordView_.enable_date_picker(logic_->Frame.DateTimePicker1.Checked());
    recordView_.Execute();
  });
  ShowState();
}

void TTemp_Line1::CellColors(bool Sorted, TField* Field, gui::TGridCellStyle& Style) {
  if (Field == nullptr || !logic_) return;
  PaintBalanceCell(Field, Style);
  const std::string name = Field->FieldName();
  if (name != "Dates") return;
  TField* stamp = Field->DataSet()->FindField("StatDate");
  if (stamp == nullptr || stamp->IsNull()) return;
  TRgb color;
  if (logic_->DatesCellColor(Sorted, name, stamp->AsDateTime(), color)) {
    SetCellBackground(Style, color);
  }
}

void TTemp_Line1::ShowForm() {
  show();
  raise();
  activateWindow();
}

void TTemp_Line1::ClearFilterDialogs() {
  gui::GuardSlot([this] { logic_->Frame.ClearFilterDialogs(); });
}

bool TTemp_Line1::FilterDialogHasConditions() { return app::FilterDialogActive(filterDialog_); }
bool TTemp_Line1::RunFilterDialogKept() { return app::RunFilterDialog(filterDialog_); }
bool TTemp_Line1::ExecuteFilterDialog() { return filterDialog_.Execute(); }
void TTemp_Line1::ResetFilterDialog() { app::ResetFilterDialog(filterDialog_); }

void TTemp_Line1::PrintGrid() { app::PrintingFormInstance().PrintGrid(wwDBGrid1); }

void TTemp_Line1::SetDatePicker(bool On) {
  app::SetGridDatePicker(*wwDBGrid1, On);
  recordView_.enable_date_picker(On);
}

void TTemp_Line1::ShowFieldList(const std::vector<std::string>& Lines) {
  QStringList lines;
  for (const std::string& line : Lines) lines << ToQString(line);
  Memo1->setPlainText(lines.join('\n'));
  Memo1->show();
  Memo1->raise();
}

void TTemp_Line1::HideFieldList() { Memo1->hide(); }

void TTemp_Line1::RedrawTitles() {
  if (!logic_) return;
  const std::string& field = logic_->Frame.HighlightedTitle();
  // The highlighted title is lime, or fuchsia while the sorted view is descending.
  const QColor shown = ToQColor(logic_->TitleColor(field));
  const QColor others = ToQColor(TFinanceFrameLogic::kButtonFace);
  wwDBGrid1->HighlightTitle(field, shown, others);
  wwDBGrid2->HighlightTitle(field, shown, others);
}

bool TTemp_Line1::event(QEvent* Event) {
  if (!closed_ && logic_) {
    if (Event->type() == QEvent::WindowActivate) {
      Run([this] { logic_->FormActivate(); });
    } else if (Event->type() == QEvent::WindowDeactivate) {
      gui::GuardSlot([this] { logic_->FormDeactivate(); });
    }
  }
  return QMainWindow::event(Event);
}

void TTemp_Line1::hideEvent(QHideEvent* Event) {
  if (!closed_ && logic_) gui::GuardSlot([this] { logic_->FormDeactivate(); });
  QMainWindow::hideEvent(Event);
}

void TTemp_Line1::closeEvent(QCloseEvent* Event) {
  Event->accept();
  if (closed_) return;
  closed_ = true;
  gui::GuardSlot([this] {
    wwDBGrid1->SaveLayout(general::AppDir, kFormName);
    logic_->FormClose();
  });
  if (Temp_Line1 == this) Temp_Line1 = nullptr;
}

}  // namespace finance
