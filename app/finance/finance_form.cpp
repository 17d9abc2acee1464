/*
 * Builds the common window of the finance grids and passes its events to a frame and to the
 * derived window's hooks. The constructor lays out the widgets over one data source; SetFrame must
 * follow before filter items are added, because those reach the logic through the frame.
 * Activation runs a hook and then refreshes the caption, while closing saves the layout, runs the
 * closing hook and clears the window's global reference. Detach cuts the links to controls, frame
 * and data source, and may run more than once.
 */
#include "app/finance/finance_form.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "app/common/printing_form.h"
#include "app/finance/chfi_line_form.h"
#include "app/shell/main_form1.h"
#include "general/general_state.h"
#include "platform/gui/qt_text.h"
#include "platform/gui/slot_guard.h"
#include "platform/gui/window_fit.h"

namespace finance {

namespace {

// Width 4 with the title "Amount" (6 characters) becomes 7, the title's length plus one; width 0
// stays 0 and is not raised to the title.
std::vector<gui::TGridColumn> GridColumns(const std::vector<TFormColumn>& Columns) {
  std::vector<gui::TGridColumn> columns;
  for (const TFormColumn& def : Columns) {
    gui::TGridColumn column;
    column.FieldName = def.Field;
    column.Title = def.Title;
    // A width given is at least the title's, so that the title reads whole.
    column.Width = def.Width > 0 ? std::max<int>(def.Width, std::strlen(def.Title) + 1) : 0;
    column.ReadOnly = def.ReadOnly;
    column.CheckBox = def.CheckBox;
    columns.push_back(column);
  }
  return columns;
}

}  // namespace

TFrameHost MainWindowFrameHost(std::function<TFinanceForm*()> Window) {
  TFrameHost host;
  host.ShowMainWindow = [] {
    if (app::MainForm1 != nullptr) app::MainForm1->ShowMainWindow();
  };
  // Window is asked when the frame closes, not when the host is made, so a form that is already
  // gone gives null and is skipped.
  host.ForgetWindow = [Window] {
    TFinanceForm* window = Window();
    if (app::MainForm1 != nullptr && window != nullptr) app::MainForm1->ForgetChildForm(window);
  };
  host.ClearAccountsFilterDialog = [] { ClearAccountsFilterConditions(); };
  return host;
}

TFinanceForm::TFinanceForm(const char* FormName, const char* Caption, TDataSource* Source,
                           const std::vector<TFormColumn>& Columns, bool KeepsLayout)
    : QMainWindow(nullptr),
      FilterDialog(this),
      RecordView(this),
      formName_(FormName),
      keepsLayout_(KeepsLayout),
      source_(Source) {
  // Qt deletes the form after an accepted close, so it must be created with new and no pointer to
  // it may be used afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(FormName);
  setWindowTitle(Caption);

  auto* central = new QWidget(this);
  column_ = new QVBoxLayout(central);
  top_ = new QHBoxLayout;
  wwDBNavigator1 = new gui::TDBNavigator;
  wwDBNavigator1->setObjectName("wwDBNavigator1");
  wwDBNavigator1->SetPageSize(10);
  wwDBNavigator1->SetDataSource(Source);
  top_->addWidget(wwDBNavigator1);
  top_->addStretch();
  MainButton = new QPushButton("Main");
  MainButton->setObjectName("MainButton");
  top_->addWidget(MainButton);
  column_->addLayout(top_);
  wwDBGrid1 = new app::TwwDBGrid;
  wwDBGrid1->setObjectName("wwDBGrid1");
  wwDBGrid1->SetColumns(GridColumns(Columns));
  wwDBGrid1->SetDataSource(Source);
  column_->addWidget(wwDBGrid1, 1);
  // The window's own grid is the first entry, so grids_.back() in AddGrid has a grid to insert
  // after.
  grids_.push_back(wwDBGrid1);
  Memo1 = new QPlainTextEdit;
  Memo1->setObjectName("Memo1");
  Memo1->setReadOnly(true);
  // The field list's columns line up in a fixed-pitch font.
  Memo1->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  Memo1->hide();
  column_->addWidget(Memo1);
  setCentralWidget(central);
  statusBar();

  FilterDialog.SetDataSource(Source);
  RecordView.SetDataSource(Source);
  RecordView.SetCaption("Record View");
  RecordView.SetModal(true);

  wwDBGrid1->OnTitleButtonClick = [this](TField* Field) {
    if (Field != nullptr) TitleClicked(Field->FieldName());
  };
  wwDBGrid1->OnCornerClick = [this] { RunRecordView(); };
  SetCorner("R");
  resize(960, 520);
}

// By now the derived logic is destroyed, so the derived destructor must have called Detach
// already; this second call then finds no bound controls left to touch.
TFinanceForm::~TFinanceForm() {
  Detach();
}

void TFinanceForm::SetFrame(TFinanceFrameLogic& Frame, bool WithMainButton) {
  frame_ = &Frame;
  bindings_.Control(Frame.Memo1, Memo1);
  if (!WithMainButton) {
    // Deleting the widget also takes it out of the top row's layout; the pointer is cleared
    // because callers test it for null.
    delete MainButton;
    MainButton = nullptr;
    return;
  }
  bindings_.Control(Frame.MainButton, MainButton);
  connect(MainButton, &QPushButton::clicked, this, gui::Guarded([this](bool) {
            if (frame_ != nullptr) frame_->MainButtonClick();
          }));
}

// The navigator has index 0, so the first widget added goes to index 1 and the second to index 2,
// in call order.
void TFinanceForm::AddToTopRow(QWidget* Widget) {
  // After the navigator, before the stretch and the Main button.
  top_->insertWidget(++topCount_, Widget);
}

// Inserting at the top row's own index pushes that row down, so widgets A then B read A, B, top
// row.
void TFinanceForm::AddAboveTopRow(QWidget* Widget) {
  column_->insertWidget(column_->indexOf(top_), Widget);
}

// Each new widget goes directly under the top row, so adding A then B reads top row, B, A: the
// reverse of the call order.
void TFinanceForm::AddBelowTopRow(QWidget* Widget) {
  column_->insertWidget(column_->indexOf(top_) + 1, Widget);
}

// Grids stack in call order, each with stretch 1, so they share the spare height equally. Being
// listed in grids_ is what lets Detach release their data source.
app::TwwDBGrid* TFinanceForm::AddGrid(const char* Name, TDataSource* Source,
                                      const std::vector<TFormColumn>& Columns) {
  auto* grid = new app::TwwDBGrid;
  grid->setObjectName(Name);
  if (!Columns.empty()) grid->SetColumns(GridColumns(Columns));
  grid->SetDataSource(Source);
  column_->insertWidget(column_->indexOf(grids_.back()) + 1, grid, 1);
  grids_.push_back(grid);
  return grid;
}

void TFinanceForm::SetCorner(const std::string& Caption, const std::string& Hint) {
  wwDBGrid1->SetCornerCaption(ToQString(Caption));
  if (QAbstractButton* corner = wwDBGrid1->CornerButton()) {
    corner->setToolTip(ToQString(Hint.empty() ? Caption : Hint));
  }
}

// Field is captured by copy because the handler runs later, when the dialog is set up. Each list
// row carries its field name in UserRole; with no match the dialog keeps its own selection.
void TFinanceForm::SetFilterDefaultField(const std::string& Field) {
  FilterDialog.OnInitDialog = [Field](QDialog& Dialog) {
    auto* fields = Dialog.findChild<QListWidget*>("FieldList");
    if (fields == nullptr) return;
    for (int row = 0; row < fields->count(); ++row) {
      if (FromQString(fields->item(row)->data(Qt::UserRole).toString()) == Field) {
        fields->setCurrentRow(row);
        return;
      }
    }
  };
}

gui::TIncrementalSearch* TFinanceForm::AddSearch(const char* Name, bool Attached) {
  auto* search = new gui::TIncrementalSearch;
  search->setObjectName(Name);
  if (Attached) search->SetDataSource(source_);
  AddToTopRow(search);
  searches_.push_back(search);
  return search;
}

gui::TIncrementalSearch* TFinanceForm::AddSearch(TSearchBox& Box) {
  gui::TIncrementalSearch* search = AddSearch(Box.Name().c_str(), true);
  bindings_.Control(Box, search);
  // A control has a single OnChange, so the closure that Control installed is saved and called
  // from the new one. Binding must therefore come first: calling an empty std::function throws.
  // Unbind clears the combined closure too, as the box is already listed.
  std::function<void()> shown = Box.OnChange;
  Box.OnChange = [shown, &Box, search] {
    shown();
    search->SetSearchField(Box.Field());
    search->SetUpperCase(Box.UpperCase());
    search->setPlaceholderText(ToQString(Box.Hint()));
  };
  Box.OnChange();
  return search;
}

void TFinanceForm::AddFilterItems(QMenu* Menu, std::function<void()> PrintTable) {
  // SetFrame must have run: frame_ is dereferenced here without a test.
  TFinanceFrameLogic& f = *frame_;
  bindings_.Item(Menu, f.ClearFilter1, [this] {
    frame_->ClearFilter1Click();
    ShowCaption();
  });
  bindings_.Item(Menu, f.FilterDialog1, [this] {
    frame_->FilterDialog1Click();
    ShowCaption();
  });
  if (PrintTable) {
    bindings_.Item(Menu, f.PrintTable1, std::move(PrintTable));
  } else {
    bindings_.Item(Menu, f.PrintTable1, [this] { frame_->PrintTable1Click(); });
  }
}

void TFinanceForm::AddMemoEditor(const char* Field, const char* Caption) {
  wwDBRichEdit1 = new app::TwwDBRichEdit;
  wwDBRichEdit1->setObjectName("wwDBRichEdit1");
  wwDBRichEdit1->SetDataSource(source_);
  wwDBRichEdit1->SetDataField(Field);
  wwDBRichEdit1->SetEditorDialogCaption(Caption);
  wwDBRichEdit1->hide();
  wwDBRichEdit1->OnCreateDialog = [this](QDialog& Dialog) {
    // Empty rich-text editors get the fixed font of the settings.
    app::ApplyIniFontToRichEdits(*this, true);
    app::ApplyIniFontToRichEdits(Dialog, true);
  };
  column_->addWidget(wwDBRichEdit1);
  // Copied into a string because the double-click handler outlives this call and the caller's
  // pointer may not.
  const std::string field = Field;
  connect(wwDBGrid1, &QAbstractItemView::doubleClicked, this,
          gui::Guarded([this, field](const QModelIndex& Index) {
            TField* cell = wwDBGrid1->Model().ColumnField(Index.column());
            if (cell == nullptr || cell->FieldName() != field) return;
            // A modal dialog of the window's own: its closing must not redo the set-up.
            if (frame_ != nullptr) frame_->SkipActivation = true;
            wwDBRichEdit1->ExecuteEditorDialog();
          }));
}

// Reads from the same directory and form name that closeEvent saves under, and both depend on
// keepsLayout_.
void TFinanceForm::LoadLayout() {
  if (!keepsLayout_) return;
  wwDBGrid1->SetLayoutDelimiter(";;");
  wwDBGrid1->LoadLayout(general::AppDir, formName_);
}

void TFinanceForm::HideMemoEditor() {
  if (wwDBRichEdit1 == nullptr) return;
  app::ClearRichEdit(*wwDBRichEdit1);
  wwDBRichEdit1->hide();
}

// Refresh follows outside the guarded slot and is virtual, so a derived window can show more than
// the caption.
void TFinanceForm::Run(const std::function<void()>& Handler) {
  gui::GuardSlot(Handler);
  Refresh();
}

void TFinanceForm::Detach() {
  // Unbinding comes first so that no control change can reach a widget while the rest is taken
  // apart; clearing frame_ then turns the methods that test it into no-ops.
  bindings_.Unbind();
  frame_ = nullptr;
  for (app::TwwDBGrid* grid : grids_) grid->SetDataSource(nullptr);
  wwDBNavigator1->SetDataSource(nullptr);
  for (gui::TIncrementalSearch* search : searches_) search->SetDataSource(nullptr);
  if (wwDBRichEdit1 != nullptr) wwDBRichEdit1->SetDataSource(nullptr);
  FilterDialog.SetDataSource(nullptr);
  RecordView.SetDataSource(nullptr);
}

void TFinanceForm::ClearFilterDialogs() {
  gui::GuardSlot([this] {
    if (frame_ != nullptr) frame_->ClearFilterDialogs();
  });
}

// An empty caption from the frame leaves the present title, such as the constructor's, in place.
void TFinanceForm::ShowCaption() {
  if (frame_ != nullptr && !frame_->Caption().empty()) {
    setWindowTitle(ToQString(frame_->Caption()));
  }
}

void TFinanceForm::ShowForm() {
  gui::ShowWindow(*this);
}

void TFinanceForm::RunRecordView() {
  // The date picker setting is read afresh on each run, so the dialog follows the menu item's
  // current check mark.
  if (frame_ != nullptr) RecordView.enable_date_picker(frame_->DateTimePicker1.Checked());
  RecordView.Execute();
}

void TFinanceForm::ReattachGrid() {
  app::ReattachGrid(*wwDBGrid1);
}

bool TFinanceForm::FilterDialogHasConditions() {
  return app::FilterDialogActive(FilterDialog);
}
bool TFinanceForm::RunFilterDialogKept() {
  return app::RunFilterDialog(FilterDialog);
}
bool TFinanceForm::ExecuteFilterDialog() {
  return FilterDialog.Execute();
}
void TFinanceForm::ResetFilterDialog() {
  app::ResetFilterDialog(FilterDialog);
}

void TFinanceForm::PrintGrid() {
  app::PrintingFormInstance().PrintGrid(wwDBGrid1);
}

void TFinanceForm::SetDatePicker(bool On) {
  app::SetGridDatePicker(*wwDBGrid1, On);
  RecordView.enable_date_picker(On);
}

// Fills the box and raises it but does not show it; visibility follows the frame's Memo1 control
// through the binding made in SetFrame.
void TFinanceForm::ShowFieldList(const std::vector<std::string>& Lines) {
  QStringList lines;
  for (const std::string& line : Lines) lines << ToQString(line);
  Memo1->setPlainText(lines.join('\n'));
  Memo1->raise();
}

void TFinanceForm::HideFieldList() {
  // Hides the widget without changing the bound control, whose next OnChange applies its own
  // visible state again.
  Memo1->hide();
}

void TFinanceForm::RedrawTitles() {
  if (frame_ != nullptr) PaintTitles(*wwDBGrid1, *frame_);
}

bool TFinanceForm::event(QEvent* Event) {
  // Closing can itself cause a deactivation, so once closed_ is set the hooks no longer run; the
  // base class still gets the event.
  if (!closed_) {
    if (Event->type() == QEvent::WindowActivate) {
      Run([this] { Activated(); });
    } else if (Event->type() == QEvent::WindowDeactivate) {
      gui::GuardSlot([this] { Deactivated(); });
    } else if (Event->type() == QEvent::MouseButtonPress) {
      // Only presses that no child widget has accepted arrive here.
      gui::GuardSlot([this] { Clicked(); });
    }
  }
  return QMainWindow::event(Event);
}

void TFinanceForm::closeEvent(QCloseEvent* Event) {
  Event->accept();
  if (closed_) return;
  // Set before the closing steps, so that a close() called from within them returns early and they
  // run once.
  closed_ = true;
  gui::GuardSlot([this] {
    // The layout is saved before Closing, while the grid still has its columns. Both share one
    // guarded slot, so an exception from the save skips Closing.
    if (keepsLayout_) wwDBGrid1->SaveLayout(general::AppDir, formName_);
    Closing();
  });
  ClearInstance();
}

}  // namespace finance
