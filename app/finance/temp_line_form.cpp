/*
 * Builds the work-table window in Qt around TTempLineLogic: three grids of which one shows at a
 * time, the buttons, the status panels and the menus. Clicks go from the widgets to the logic;
 * results come back through the bindings, through Refresh, and through host links such as ShowGrid
 * and AttachMainGrid. One window serves table codes 13 to 16 and is kept in a global pointer that
 * the window itself clears. The constructor's order matters: the logic, then the widgets and their
 * bindings, and FormCreate only when all of these can take its changes.
 */
#include "app/finance/temp_line_form.h"

#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>

#include "app/common/printing_form.h"
#include "app/finance/check_module.h"
#include "app/finance/finance_windows.h"
#include "app/shell/main_form1.h"
#include "platform/gui/qt_text.h"
#include "platform/gui/slot_guard.h"
#include "platform/ui/ui.h"

namespace finance {

TTemp_Line1* Temp_Line1 = nullptr;

// Host is used only when a window has to be made; one that is already open keeps the host it was
// built with.
TTemp_Line1& TempLineInstance(TCheckModule& Module, const TTempLineHost& Host) {
  if (Temp_Line1 == nullptr) Temp_Line1 = new TTemp_Line1(Module, Host);
  return *Temp_Line1;
}

namespace {

const char kFormName[] = "Temp_Line1";

// The work table's columns, as the main grid shows them; the sorted grid puts the sort number
// "N" first. The narrow flag columns need no more than their check box.
std::vector<TFormColumn> WorkColumns(bool Sorted) {
  std::vector<TFormColumn> columns = {
      {"Checked", "C", 3, true},  {"Dates", "Dates"},        {"CKNumber", "CK Number"},
      {"Withd", "Withdrawal"},    {"Dep", "Deposit"},        {"Budget", "Budget"},
      {"PaidToFm", "Paid To/Fm"}, {"RecNo", "Rec No"},       {"TaxDed", "Tax", 3, true},
      {"Bal", "Balance"},         {"StatDate", "Stat Date"}, {"Bank", "Bank"},
      {"Account", "Acc"},         {"Currency", "C"},         {"DBChecked", "DB", 3, true},
      {"Husband", "H"},           {"Comments", "Comments"},  {"Comment2", "Comment 2"},
      {"Rate", "Rate"},           {"Dollars", "Dollars"},    {"Gross", "Gross"},
      {"CostShar", "Cost Shar"},  {"NoShares", "No Shares"}, {"Flag", "Flag", 3, true},
      {"Memo", "Memo"},
  };
  if (Sorted) columns.insert(columns.begin(), TFormColumn{"NSort", "N", 0, false, true});
  return columns;
}

// Supplies only the links to the main window; the constructor adds those that need the window's
// own grids and dialogs.
TTempLineHost WorkTableHost() {
  using app::MainForm1;
  TTempLineHost host;
  // The pointer is read when the function is called, so this works although the window does not
  // exist yet when the host is built.
  host.Frame = MainWindowFrameHost([] { return Temp_Line1; });
  host.ReconcileChecked = [] {
    // Without a main window the answer is false, which makes FormActivate choose normal use
    // instead of statement mode.
    return MainForm1 != nullptr && MainForm1->Checkstatement1->Checked();
  };
  host.SetReconcile = [](bool On) {
    if (MainForm1 != nullptr) MainForm1->Checkstatement1->SetChecked(On);
  };
  host.ShowStatus = [](const std::string& Text) {
    if (MainForm1 != nullptr) MainForm1->ShowStatus(Text);
  };
  host.ClearStatus2 = [] {
    // Status panels count from 0 here, so 1 is the second one.
    if (MainForm1 != nullptr) MainForm1->SetStatusText(1, "");
  };
  return host;
}

}  // namespace

void RegisterWorkTableWindow(app::TShellModules& Modules) {
  // The four codes lead to the same window: with it open from code 13, code 15 returns that object
  // and makes no second one.
  for (int code = 13; code <= 16; ++code) {
    Modules.TableForms[code] = []() -> app::IChildForm* {
      // Looked up at each opening, not at registration, so the finance module may be created
      // later; without it the caller gets null.
      TCheckModule* module = FinanceModule();
      if (module == nullptr) return nullptr;
      return &TempLineInstance(*module, WorkTableHost());
    };
  }
}

TTemp_Line1::TTemp_Line1(TCheckModule& Module, TTempLineHost Host)
    : TFinanceForm(kFormName, "Temp Line", Module.dsTemp.get(), WorkColumns(false), true),
      module_(Module) {
  TTempLineHost host = std::move(Host);
  // The links that follow replace whatever the caller put in the same places, since only this
  // window can close itself or switch its grids.
  host.CloseWindow = [this] { close(); };
  host.AttachMainGrid = [this](bool Attached) {
    // A grid without a data source does not follow the table while the module walks through its
    // rows; attaching it again shows the result.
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
  // The form passes itself as the view while logic_ is still null, which is why the callbacks
  // further down test logic_ first.
  logic_ = std::make_unique<TTempLineLogic>(Module, *this, std::move(host));
  // The Close button stands for the Main button.
  SetFrame(logic_->Frame, false);

  SQLlabel = new QLabel;
  SQLlabel->setObjectName("SQLlabel");
  SQLlabel->setWordWrap(true);
  SQLlabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  AddAboveTopRow(SQLlabel);
  wwDBNavigator1->SetButtonVisible(gui::nbInsert, false);
  // Takes the member pointer by reference, so that the member itself receives the new button; it
  // must run before the bindings and connections that use the member.
  auto button = [this](QPushButton*& Button, const char* Name) {
    Button = new QPushButton;
    Button->setObjectName(Name);
    AddToTopRow(Button);
  };
  button(DoneButton, "DoneButton");
  button(CloseButton, "CloseButton");
  button(DateButton, "DateButton");
  button(SortButton, "SortButton");
  // The Sort button shows only once it turned lime (after Done or View Sort).
  SortButton->setStyleSheet("QPushButton { background-color: rgb(0, 255, 0); }");
  CheckLabel = new QLabel;
  CheckLabel->setObjectName("CheckLabel");
  QFont bold = CheckLabel->font();
  bold.setBold(true);
  CheckLabel->setFont(bold);
  AddBelowTopRow(CheckLabel);

  wwDBGrid2 = AddGrid("wwDBGrid2", Module.dsSort.get(), WorkColumns(true));
  wwDBGrid2->hide();
  wwDBGrid2->SetCornerCaption("X");
  wwDBGrid3 = AddGrid("wwDBGrid3", Module.dsDataSetQueryMoney.get(), {});
  wwDBGrid3->hide();
  wwDBGrid3->SetCornerCaption("C");
  for (size_t i = 0; i < Panels.size(); ++i) {
    Panels[i] = new QLabel;
    Panels[i]->setObjectName(QString("Panel%1").arg(i + 1));
    Panels[i]->setMinimumWidth(160);
    // The last panel has stretch 1 and takes the spare width; the others keep to their own size,
    // with 160 pixels as the minimum.
    statusBar()->addWidget(Panels[i], i == Panels.size() - 1 ? 1 : 0);
  }
  SetFilterDefaultField("Currency");

  TTempLineLogic& l = *logic_;
  TBindings& b = Bindings();
  b.Control(l.SqlLabel, SQLlabel);
  b.Control(l.CheckLabel, CheckLabel);
  b.Control(l.DoneButton, DoneButton);
  b.Control(l.CloseButton, CloseButton);
  b.Control(l.DateButton, DateButton);
  b.Control(l.SortButton, SortButton);
  BuildMenus();

  // The outer guard covers the slot itself, and Run carries the logic's step, as for the other
  // buttons that call the logic.
  connect(DoneButton, &QPushButton::clicked, this,
          gui::Guarded([this](bool) { Run([this] { logic_->DoneButtonClick(); }); }));
  connect(CloseButton, &QPushButton::clicked, this, gui::Guarded([this](bool) { close(); }));
  connect(DateButton, &QPushButton::clicked, this,
          gui::Guarded([this](bool) { Run([this] { logic_->DateButtonClick(); }); }));
  connect(SortButton, &QPushButton::clicked, this,
          gui::Guarded([this](bool) { Run([this] { logic_->ViewSort1Click(); }); }));
  // The main grid's titles go through TitleClicked; the sorted grid's are its own.
  wwDBGrid1->OnTitleButtonClick = [this](TField* Field) {
    // A title without a field has no name to pass on, so the click is dropped. The false tells the
    // logic that the click came from the main grid; the sorted grid sends true.
    if (Field != nullptr)
      Run([this, Field] { logic_->TitleButtonClick(false, Field->FieldName()); });
  };
  wwDBGrid2->OnTitleButtonClick = [this](TField* Field) {
    if (Field != nullptr)
      Run([this, Field] { logic_->TitleButtonClick(true, Field->FieldName()); });
  };
  wwDBGrid1->OnCornerClick = [this] { OpenRecordView(); };
  wwDBGrid2->OnCornerClick = [this] { OpenRecordView(); };
  // The money grid has no record view; its corner leads back to the main grid.
  wwDBGrid3->OnCornerClick = [this] { Run([this] { logic_->MoneyGridButtonClick(); }); };
  // Both grids share one colouring routine, and the flag says which one asks, because outside
  // statement mode only the sorted grid marks late dates.
  wwDBGrid1->OnCalcCellColors = [this](TField* Field, gui::TGridCellStyle& Style) {
    CellColors(false, Field, Style);
  };
  wwDBGrid2->OnCalcCellColors = [this](TField* Field, gui::TGridCellStyle& Style) {
    CellColors(true, Field, Style);
  };
  resize(1000, 600);

  // Comes after the bindings, menus and connections, so that the captions and visibility it sets
  // reach widgets that exist.
  Run([this] { logic_->FormCreate(); });
  LoadLayout();
}

TTemp_Line1::~TTemp_Line1() {
  // Runs while logic_ is still alive, since members go only after this body. ClearInstance, called
  // from a destructor, is this class's own version.
  Detach();
  ClearInstance();
}

void TTemp_Line1::BuildMenus() {
  TTempLineLogic& l = *logic_;
  TFinanceFrameLogic& f = l.Frame;
  TBindings& b = Bindings();
  // Handler is captured by value, because the click comes long after this helper and its argument
  // are gone.
  auto item = [this, &b](QMenu* Menu, app::TMenuItem& Item, std::function<void()> Handler) {
    b.Item(Menu, Item, [this, Handler] { Run(Handler); });
  };
  QMenu* operations = b.Menu(menuBar(), l.Operations1);
  item(operations, l.Select1, [this] { logic_->Select1Click(); });
  item(operations, l.UpdateAdvance1, [this] { logic_->UpdateAdvance1Click(); });
  item(operations, l.UpdateChecks1, [this] { logic_->UpdateChecks1Click(); });
  QMenu* misc = b.Menu(menuBar(), l.Misc1);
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
  QMenu* reconcile = b.Menu(menuBar(), l.Reconcile1);
  item(reconcile, l.ViewSort1, [this] { logic_->ViewSort1Click(); });
  item(reconcile, l.DBchecked1, [this] { logic_->DBchecked1Click(); });
  item(reconcile, l.ThisStatement1, [this] { logic_->ThisStatement1Click(); });
  QMenu* sums = b.Menu(menuBar(), l.Sums1);
  for (app::TMenuItem* sum : {&l.Sum1, &l.Min1, &l.Max1, &l.Avg1, &l.Count1, &l.Replace1}) {
    // The pointer sum is copied into the handler; a reference to the loop variable would dangle
    // once the loop ends. It points into the logic object, which the window owns.
    item(sums, *sum, [this, sum] { logic_->SumsItemClick(*sum); });
  }
  QMenu* help = menuBar()->addMenu("Help");
  item(help, f.FieldsDefs1, [this] { logic_->Frame.FieldsDefs1Click(); });
}

void TTemp_Line1::Refresh() {
  // The logic can ask for a repaint while it is being constructed, before logic_ is assigned;
  // there is nothing to show at that point.
  if (!logic_) return;
  ShowCaption();
  const TTempLineLogic& l = *logic_;
  SQLlabel->setText(ToQString(l.SqlLabel.Caption()));
  CheckLabel->setText(ToQString(l.CheckLabel.Caption()));
  const std::pair<QPushButton*, const app::TControl*> buttons[] = {{DoneButton, &l.DoneButton},
                                                                   {CloseButton, &l.CloseButton},
                                                                   {DateButton, &l.DateButton},
                                                                   {SortButton, &l.SortButton}};
  for (const auto& [button, control] : buttons) button->setText(ToQString(control->Caption()));
  // Index 0 shows the logic's panel 1. The logic holds four panels and throws beyond them, so
  // Panels must not be longer than that.
  for (size_t i = 0; i < Panels.size(); ++i) {
    Panels[i]->setText(ToQString(l.Panel(static_cast<int>(i) + 1)));
  }
}

void TTemp_Line1::ShowGrid(const std::string& Grid) {
  // A name other than "sorted" or "money" selects the main grid, so "main" needs no test of its
  // own.
  app::TwwDBGrid* shown = Grid == "sorted" ? wwDBGrid2 : Grid == "money" ? wwDBGrid3 : wwDBGrid1;
  for (app::TwwDBGrid* grid : {wwDBGrid1, wwDBGrid2, wwDBGrid3}) grid->setVisible(grid == shown);
  // The navigator follows the visible grid; otherwise its buttons would move through a table the
  // user cannot see.
  wwDBNavigator1->SetDataSource(shown->DataSource());
}

void TTemp_Line1::OpenRecordView() {
  Run([this] {
    // Must precede RunRecordView: it sets SkipActivation, which has to be in place before the
    // record view takes the focus and gives it back.
    logic_->RecordViewOpening();
    RunRecordView();
  });
}

void TTemp_Line1::CellColors(bool Sorted, TField* Field, gui::TGridCellStyle& Style) {
  if (Field == nullptr || !logic_) return;
  // Comes before the test for Dates, so that balance colouring is offered for cells of every
  // column.
  PaintBalanceCell(Field, Style);
  const std::string name = Field->FieldName();
  if (name != "Dates") return;
  // The stamp comes from the same data set as the cell. A row not yet stamped has a null StatDate
  // and keeps its colour; a stamp later than the current statement's date turns the Dates cell
  // yellow.
  TField* stamp = Field->DataSet()->FindField("StatDate");
  if (stamp == nullptr || stamp->IsNull()) return;
  TRgb color;
  if (logic_->DatesCellColor(Sorted, name, stamp->AsDateTime(), color)) {
    SetCellBackground(Style, color);
  }
}

void TTemp_Line1::ClearInstance() {
  if (Temp_Line1 == this) Temp_Line1 = nullptr;
}

void TTemp_Line1::RedrawTitles() {
  if (!logic_) return;
  const std::string& field = logic_->Frame.HighlightedTitle();
  // The highlighted title is lime, or fuchsia while the sorted view is descending.
  const QColor shown = ToQColor(logic_->TitleColor(field));
  const QColor others = ToQColor(TFinanceFrameLogic::kButtonFace);
  // The grids share one highlighted title, so both are repainted, and the hidden one is already
  // right when ShowGrid brings it up.
  wwDBGrid1->HighlightTitle(field, shown, others);
  wwDBGrid2->HighlightTitle(field, shown, others);
}

// A closed window skips the step, because FormClose runs FormDeactivate itself. For an open window
// a repeated call does no harm: the logic acts once for each activation.
void TTemp_Line1::hideEvent(QHideEvent* Event) {
  // A hidden window is deactivated as well.
  if (!Closed() && logic_) gui::GuardSlot([this] { logic_->FormDeactivate(); });
  TFinanceForm::hideEvent(Event);
}

}  // namespace finance
