/*
 * Builds the query window and ties its widgets to two sources. The navigator, grid and rich editor
 * share the module's dsInfoQuery and so follow the same current row, while the label and menu
 * mirror the logic's controls through the binding. Construction runs from widgets to binding to
 * FormCreate to Sync. Closing undoes the ties at once, because the window itself is deleted only
 * later.
 */
#include "app/info/info_query_form.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusTipEvent>
#include <QVBoxLayout>

#include "app/info/info_module.h"
#include "general/general_state.h"
#include "platform/gui/qt_text.h"
#include "platform/gui/slot_guard.h"
#include "platform/gui/window_fit.h"

namespace app {

TInfo_Query* Info_Query = nullptr;

namespace {

const char kFormName[] = "Info_Query";

std::vector<gui::TGridColumn> ViewerColumns() {
  auto column = [](const char* Field, int Width, bool CheckBox = false) {
    gui::TGridColumn result;
    result.FieldName = Field;
    result.Title = Field;
    result.Width = Width;
    result.CheckBox = CheckBox;
    // Memo alone is read-only in the grid; the rich editor below is bound to the same field.
    result.ReadOnly = std::string(Field) == "Memo";
    return result;
  };
  return {column("Key1", 20),       column("Key2", 20),      column("Key3", 20),
          column("LineNo", 10),     column("Text_", 76),     column("Dates", 10),
          column("IRead", 5, true), column("IOwn", 5, true), column("Memo", 10)};
}

}  // namespace

TInfo_Query::TInfo_Query(TInfoModule& Info, TInfoQueryHost Host) : QMainWindow(nullptr) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(kFormName);
  setWindowTitle("Info Query");
  logic_ = std::make_unique<TInfoQueryLogic>(Info.InfoQuery(), std::move(Host));
  // The callback uses both binding_ and logic_, so logic_ is made first and the callback may run
  // only after this assignment is complete.
  binding_ = std::make_unique<TFormBinding>([this] {
    binding_->Sync();
    ApplyIniFontToRichEdits(*this, logic_->Font1.Checked());
  });

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  auto* top = new QHBoxLayout;
  wwDBNavigator1 = new gui::TDBNavigator;
  wwDBNavigator1->setObjectName("wwDBNavigator1");
  wwDBNavigator1->SetDataSource(&Info.dsInfoQuery());
  top->addWidget(wwDBNavigator1);
  Label1 = new QLabel;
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
  wwDBGrid1->SetColumns(ViewerColumns());
  wwDBGrid1->SetDataSource(&Info.dsInfoQuery());
  layout->addWidget(wwDBGrid1, 1);
  wwDBRichEdit1 = new TwwDBRichEdit;
  wwDBRichEdit1->setObjectName("wwDBRichEdit1");
  wwDBRichEdit1->SetDataSource(&Info.dsInfoQuery());
  wwDBRichEdit1->SetDataField("Memo");
  wwDBRichEdit1->setMaximumHeight(4 * fontMetrics().height());
  // A dialog opened by the editor is a separate window, so it needs the Font choice applied to it
  // as well.
  wwDBRichEdit1->OnCreateDialog = [this](QDialog& Dialog) {
    ApplyIniFontToRichEdits(Dialog, logic_->Font1.Checked());
  };
  layout->addWidget(wwDBRichEdit1);
  setCentralWidget(central);
  fcStatusBar1 = new gui::TStatusPanels(this, {50, 50});
  fcStatusBar1->setObjectName("fcStatusBar1");
  setStatusBar(fcStatusBar1);

  binding_->Label(logic_->Label1, Label1);
  binding_->Menu(menuBar(), logic_->Misc1, {&logic_->Font1});
  connect(Main1, &QPushButton::clicked, this, gui::Guarded([this](bool) { logic_->GoMain(); }));
  resize(900, 480);
  // FormCreate reads the saved Font choice, so the fonts are applied after it; the Sync below then
  // carries the caption and check mark to the widgets.
  gui::GuardSlot([this] {
    logic_->FormCreate();
    ApplyIniFontToRichEdits(*this, logic_->Font1.Checked());
  });
  binding_->Sync();
  wwDBGrid1->LoadLayout(general::AppDir, kFormName);
}

TInfo_Query::~TInfo_Query() {
  // The binding goes first, while the logic and widgets it refers to still exist. Detaching again
  // covers a window destroyed without a close event.
  binding_.reset();
  wwDBGrid1->SetDataSource(nullptr);
  wwDBNavigator1->SetDataSource(nullptr);
  wwDBRichEdit1->SetDataSource(nullptr);
  // Deletion comes after closing, so the global may already hold a newer window; it is cleared
  // only when it still points here.
  if (Info_Query == this) Info_Query = nullptr;
}

void TInfo_Query::ShowForm() {
  gui::ShowWindow(*this);
}

void TInfo_Query::CloseForm() {
  close();
}

bool TInfo_Query::event(QEvent* Event) {
  if (Event->type() == QEvent::StatusTip) {
    fcStatusBar1->SetPanelText(0, FromQString(static_cast<QStatusTipEvent*>(Event)->tip()));
    // Returning true keeps QMainWindow from showing the tip as a temporary message over the
    // panels. An empty tip blanks panel 0.
    return true;
  }
  return QMainWindow::event(Event);
}

void TInfo_Query::closeEvent(QCloseEvent* Event) {
  Event->accept();
  // Qt can deliver another close event before the deferred deletion; the flag keeps the layout
  // save and FormClose from running twice.
  if (closed_) return;
  closed_ = true;
  gui::GuardSlot([this] {
    wwDBGrid1->SaveLayout(general::AppDir, kFormName);
    logic_->FormClose();
  });
  // The information module may be freed before the window is (it is deleted later).
  wwDBGrid1->SetDataSource(nullptr);
  wwDBNavigator1->SetDataSource(nullptr);
  wwDBRichEdit1->SetDataSource(nullptr);
  if (Info_Query == this) Info_Query = nullptr;
}

}  // namespace app
