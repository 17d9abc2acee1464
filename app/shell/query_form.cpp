/*
 * Shows the register query's result in a grid from which the user edits, filters, lists and copies
 * rows. The constructor binds the grid, navigator, record view and filter dialog to one data
 * source over the query's dataset; FormCreate then picks the columns and restores the saved
 * layout. Later activations go through FormActivate, which refreshes the data and adapts the
 * title, label and buttons. The flag skip_ drops the activation that follows a dialog, and closed_
 * marks that closing has begun and the controls are being detached from the query.
 */
#include "app/shell/query_form.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusTipEvent>
#include <QVBoxLayout>

#include "app/common/listings.h"
#include "app/shell/main_form1.h"
#include "general/general_state.h"
#include "general/settings_file.h"
#include "platform/gui/menu_action.h"
#include "platform/gui/qt_text.h"
#include "platform/gui/slot_guard.h"
#include "platform/gui/window_fit.h"

namespace app {

TQuery_Line1* Query_Line1 = nullptr;

// The arguments count only when a window is created: an open one keeps the query and work table it
// was built with.
TQuery_Line1& QueryLineInstance(IStoreQuery& Query, TlumMemTable& WorkTable) {
  if (Query_Line1 == nullptr) Query_Line1 = new TQuery_Line1(Query, WorkTable);
  return *Query_Line1;
}

namespace {

// The register's columns as the window shows them.
std::vector<gui::TGridColumn> QueryColumns() {
  auto column = [](const char* Field, const char* Title) {
    gui::TGridColumn result;
    result.FieldName = Field;
    result.Title = Title;
    return result;
  };
  std::vector<gui::TGridColumn> columns = {column("Checked", "Ch"),
                                           column("Dates", "Dates"),
                                           column("CKNumber", "CK #"),
                                           column("StatDate", "Stat Date"),
                                           column("Withd", "Withdrawal"),
                                           column("Dep", "Dep"),
                                           column("Bal", "Bal"),
                                           column("Budget", "Budget"),
                                           column("PaidToFm", "Paid To/Fm"),
                                           column("RecNo", "RecNo"),
                                           column("Bank", "Bank"),
                                           column("Account", "Account"),
                                           column("Currency", "Cu"),
                                           column("DBChecked", "DB"),
                                           column("TaxDed", "Tax"),
                                           column("Husband", "H"),
                                           column("Comments", "Comments"),
                                           column("Comment2", "Comment 2"),
                                           column("CostShar", "Cost Shar"),
                                           column("Rate", "Rate"),
                                           column("NoShares", "No Shares"),
                                           column("Dollars", "Dollars"),
                                           column("Gross", "Gross"),
                                           column("Flag", "Flag"),
                                           column("Memo", "Memo")};
  // The flags follow from the field name, whether or not the result is live: "Bal" becomes
  // read-only without a check box, "TaxDed" a check box not marked read-only, and "Dates" gets
  // width 12 and neither flag.
  for (gui::TGridColumn& each : columns) {
    const std::string& name = each.FieldName;
    // Dates are wider than their character count in a proportional font.
    if (name == "Dates" || name == "StatDate") each.Width = 12;
    each.ReadOnly = name == "Bal" || name == "RecNo" || name == "Bank" || name == "Account" ||
                    name == "Currency" || name == "Memo";
    each.CheckBox = name == "Checked" || name == "DBChecked" || name == "TaxDed" || name == "Flag";
  }
  return columns;
}

QAction* MenuAction(QMenu* Menu, const char* Name, const char* Caption) {
  QAction* action = Menu->addAction(Caption);
  action->setObjectName(Name);
  return action;
}

// Also the name under which closeEvent saves the grid layout and FormCreate loads it; changing it
// cuts users off from layouts already saved.
const char kFormName[] = "Query_Line1";

}  // namespace

TQuery_Line1::TQuery_Line1(IStoreQuery& Query, TlumMemTable& WorkTable)
    : QMainWindow(nullptr),
      wwRecordViewDialog1(this),
      wwFilterDialog1(this),
      query_(Query),
      workTable_(WorkTable) {
  // Qt frees the window by deferred deletion after an accepted close. It must therefore be created
  // with new, and a handler still running at that moment can go on reading members such as
  // closed_.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(kFormName);
  setWindowTitle("Query");
  dsQueryChecks_ = std::make_unique<TDataSource>(nullptr);
  dsQueryChecks_->SetDataSet(&query_.DataSet());

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  auto* top = new QHBoxLayout;
  RecordViewButton = new QPushButton("R");
  RecordViewButton->setObjectName("RecordViewButton");
  RecordViewButton->setToolTip("Show record view");
  RecordViewButton->setStatusTip("Show record view");
  RecordViewButton->setMaximumWidth(32);
  top->addWidget(RecordViewButton);
  wwDBNavigator1 = new gui::TDBNavigator;
  wwDBNavigator1->setObjectName("wwDBNavigator1");
  wwDBNavigator1->SetDataSource(dsQueryChecks_.get());
  // Insert and delete stay hidden for the life of the window; FormActivate switches just edit,
  // post and cancel.
  wwDBNavigator1->SetButtonVisible(gui::nbInsert, false);
  wwDBNavigator1->SetButtonVisible(gui::nbDelete, false);
  top->addWidget(wwDBNavigator1);
  Label1 = new QLabel;
  Label1->setObjectName("Label1");
  // Sized for the longer of the two texts FormActivate sets, plus 8 pixels, so that a change to
  // "Live Query" does not shift the row.
  Label1->setMinimumWidth(Label1->fontMetrics().horizontalAdvance("Canned Query") + 8);
  top->addWidget(Label1);
  top->addStretch();
  Main1 = new QPushButton("Main");
  Main1->setObjectName("Main1");
  Main1->setToolTip("Go to the Main Form");
  Main1->setStatusTip("Go to the Main Form");
  top->addWidget(Main1);
  layout->addLayout(top);
  wwDBGrid1 = new TwwDBGrid;
  wwDBGrid1->setObjectName("wwDBGrid1");
  wwDBGrid1->SetColumns(QueryColumns());
  wwDBGrid1->SetDataSource(dsQueryChecks_.get());
  layout->addWidget(wwDBGrid1);
  setCentralWidget(central);
  fcStatusBar1 = new gui::TStatusPanels(this, {100});
  fcStatusBar1->setObjectName("fcStatusBar1");
  setStatusBar(fcStatusBar1);

  wwRecordViewDialog1.SetCaption("Record View");
  wwRecordViewDialog1.SetModal(false);
  wwRecordViewDialog1.SetDataSource(dsQueryChecks_.get());
  wwRecordViewDialog1.enable_date_picker(true);
  wwFilterDialog1.SetCaption("Filter");
  wwFilterDialog1.SetDataSource(dsQueryChecks_.get());

  QMenu* misc = menuBar()->addMenu("Misc");
  misc->setObjectName("Misc1");
  ClearFilter1 = MenuAction(misc, "ClearFilter1", "Clear Filter");
  FilterDialog1 = MenuAction(misc, "FilterDialog1", "Filter Dialog");
  PrintTable1 = MenuAction(misc, "PrintTable1", "Print Table");
  AddToTemp1 = MenuAction(misc, "AddToTemp1", "AddOneToTemp");
  CopyToTemp1 = MenuAction(misc, "CopyToTemp1", "CopyToTemp");
  AppendToTemp1 = MenuAction(misc, "AppendToTemp1", "AppendToTemp");
  Font1 = MenuAction(misc, "Font1", "Font");
  // A checkable action flips its mark before it emits triggered. Handlers that want another state
  // must set it themselves: without its setChecked, PrintTable1Click would lose the mark on every
  // second click.
  for (QAction* action : misc->actions()) action->setCheckable(true);

  auto on = [this](QAction* Action, void (TQuery_Line1::*Handler)()) {
    connect(Action, &QAction::triggered, this,
            gui::Guarded([this, Handler](bool) { (this->*Handler)(); }));
  };
  on(ClearFilter1, &TQuery_Line1::ClearFilter1Click);
  on(FilterDialog1, &TQuery_Line1::FilterDialog1Click);
  on(PrintTable1, &TQuery_Line1::PrintTable1Click);
  on(AddToTemp1, &TQuery_Line1::AddToTemp1Click);
  on(CopyToTemp1, &TQuery_Line1::CopyToTemp1Click);
  on(AppendToTemp1, &TQuery_Line1::AppendToTemp1Click);
  on(Font1, &TQuery_Line1::Font1Click);
  connect(RecordViewButton, &QPushButton::clicked, this,
          gui::Guarded([this](bool) { Grid1ButtonClick(); }));
  connect(Main1, &QPushButton::clicked, this, gui::Guarded([this](bool) { GoMain(); }));
  resize(900, 480);
  gui::GuardSlot([this] { FormCreate(); });
}

TQuery_Line1::~TQuery_Line1() {
  // Members are destroyed before the base class deletes the child widgets, so without these two
  // calls the grid and navigator would outlive the data source they point to.
  wwDBGrid1->SetDataSource(nullptr);
  wwDBNavigator1->SetDataSource(nullptr);
  // The comparison matters: closeEvent may have cleared the pointer long before, and a newer
  // window may hold it by now.
  if (Query_Line1 == this) Query_Line1 = nullptr;
}

void TQuery_Line1::FormCreate() {
  Font1->setStatusTip(ToQString(TMainForm1::FontMenuHintText(Font1->isChecked())));
  skip_ = false;
  // The columns are set first so that the stored layout applies to the chosen set. FormActivate
  // does not choose again, so the set stays as decided at creation.
  ChooseColumns();
  wwDBGrid1->LoadLayout(general::AppDir, kFormName);
  ApplyIniFontToRichEdits(*this, Font1->isChecked());
}

void TQuery_Line1::ChooseColumns() {
  TDataSet& dataset = query_.DataSet();
  if (!dataset.Active()) return;
  // One match is enough for the full set. A SELECT of Dates and PaidToFm matches at "Dates", the
  // second name tried; a lone count(*) matches none and ends in the empty set below.
  for (const gui::TGridColumn& column : QueryColumns()) {
    if (dataset.FindField(column.FieldName) != nullptr) {
      wwDBGrid1->SetColumns(QueryColumns());
      return;
    }
  }
  wwDBGrid1->SetColumns({});
}

void TQuery_Line1::ShowForm() {
  gui::ShowWindow(*this);
  // The window system may not activate a window that shows: the set-up runs all the same.
  if (!isActiveWindow()) FormActivate();
}

void TQuery_Line1::CloseForm() {
  close();
}

void TQuery_Line1::FormActivate() {
  // One activation uses up the flag, so the next one does the full set-up again.
  if (skip_) {
    skip_ = false;
    return;
  }
  TDataSet& dataset = query_.DataSet();
  FilterDialog1->setChecked(FilterDialogActive(wwFilterDialog1));
  // A query without text gives an empty title; of a statement in several lines, the first becomes
  // the title and the print heading.
  std::string first = query_.SQL().Count() > 0 ? query_.SQL().Strings(0) : std::string();
  setWindowTitle(ToQString(first));
  general::PrintHeading = first;
  if (dataset.Active()) dataset.Refresh();
  // Asked at each full pass, because the register query is shared and may hold another statement's
  // result since the last activation.
  bool live = query_.ResultIsLive();
  Label1->setText(live ? "Live Query" : "Canned Query");
  ClearFilter1->setEnabled(dataset.Filtered());
  for (gui::TNavigateBtn button : {gui::nbEdit, gui::nbPost, gui::nbCancel}) {
    wwDBNavigator1->SetButtonVisible(button, live);
  }
}

void TQuery_Line1::GoMain() {
  if (MainForm1 != nullptr) MainForm1->ShowMainWindow();
}

void TQuery_Line1::Grid1ButtonClick() {
  // Set before Execute, since the dialog itself changes which window is active.
  skip_ = true;
  wwRecordViewDialog1.Execute();
}

void TQuery_Line1::ClearFilter1Click() {
  TDataSet& dataset = query_.DataSet();
  ClearQueryFilter(dataset);
  if (dataset.Active()) dataset.Refresh();
  // Undoes the toggle of the click. The item then stays disabled until FormActivate or
  // FilterDialog1Click finds the dataset filtered.
  ClearFilter1->setChecked(true);
  ClearFilter1->setEnabled(false);
}

void TQuery_Line1::FilterDialog1Click() {
  skip_ = true;
  wwFilterDialog1.Execute();
  // Both items take their state from the filter itself, not from the click, so leaving the dialog
  // without a filter leaves no mark.
  FilterDialog1->setChecked(FilterDialogActive(wwFilterDialog1));
  ClearFilter1->setEnabled(query_.DataSet().Filtered());
}

void TQuery_Line1::PrintTable1Click() {
  PrintTable1->setChecked(true);
  ShowQueryListing(query_);
  if (MainForm1 != nullptr) MainForm1->ShowTableDisplay();
}

void TQuery_Line1::AddToTemp1Click() {
  // The mark takes the outcome of the copy, overriding the click's toggle.
  AddToTemp1->setChecked(CopyQueryRowToMemTable(workTable_, query_));
}

void TQuery_Line1::FillWorkTable(bool Append) {
  TDataSource* source = wwDBGrid1->DataSource();
  // The main window's command fills the work table from the same register query, so the grid is
  // taken off it for that time.
  wwDBGrid1->SetDataSource(nullptr);
  try {
    if (MainForm1 != nullptr) {
      if (Append) {
        MainForm1->AppendtoTemp1Click();
      } else {
        MainForm1->CopytoTemp1Click();
      }
    }
  } catch (...) {
    wwDBGrid1->SetDataSource(source);
    throw;
  }
  // One Window may have closed this window meanwhile; then it is going, detached.
  if (!closed_) wwDBGrid1->SetDataSource(source);
}

void TQuery_Line1::CopyToTemp1Click() {
  FillWorkTable(false);
}

void TQuery_Line1::AppendToTemp1Click() {
  FillWorkTable(true);
}

void TQuery_Line1::Font1Click() {
  // Triggering toggled the item already.
  general::AppIni->WriteBool("Checks_section", "Ch_fi_Font", Font1->isChecked());
  // The hint depends on the mark, so it is reworded at each toggle.
  Font1->setStatusTip(ToQString(TMainForm1::FontMenuHintText(Font1->isChecked())));
}

bool TQuery_Line1::event(QEvent* Event) {
  // Returning true keeps the tip from QMainWindow, which would show it as a temporary message over
  // the panels. An empty tip clears the panel.
  if (Event->type() == QEvent::StatusTip) {
    fcStatusBar1->SetPanelText(0, FromQString(static_cast<QStatusTipEvent*>(Event)->tip()));
    return true;
  }
  return QMainWindow::event(Event);
}

void TQuery_Line1::changeEvent(QEvent* Event) {
  QMainWindow::changeEvent(Event);
  // Qt sends this event on losing activation as well as on gaining it. The test of closed_ keeps
  // FormActivate away from a query the window has already let go.
  if (Event->type() == QEvent::ActivationChange && isActiveWindow() && !closed_) {
    gui::GuardSlot([this] { FormActivate(); });
  }
}

void TQuery_Line1::closeEvent(QCloseEvent* Event) {
  Event->accept();
  if (closed_) return;
  // Set before the work below, so that a further close request arriving during it returns at the
  // test above.
  closed_ = true;
  gui::GuardSlot([this] {
    wwDBGrid1->SaveLayout(general::AppDir, kFormName);
    if (MainForm1 != nullptr) MainForm1->ForgetChildForm(this);
  });
  // Cleared now and not at deletion, so that a request for the query window in between creates a
  // new one instead of reviving this detached one.
  if (Query_Line1 == this) Query_Line1 = nullptr;
  // The query belongs to the finance module, which may go before this window is freed.
  wwDBGrid1->SetDataSource(nullptr);
  wwDBNavigator1->SetDataSource(nullptr);
  wwRecordViewDialog1.SetDataSource(nullptr);
  wwFilterDialog1.SetDataSource(nullptr);
  // The dataset goes last, after the four users of the source; the source itself lives until the
  // window is destroyed.
  dsQueryChecks_->SetDataSet(nullptr);
}

}  // namespace app
