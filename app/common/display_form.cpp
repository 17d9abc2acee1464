/*
 * Shows the shared print list in a rich-text window and prints it. The window is built on first
 * demand and held in a global pointer, which closing and destruction both empty, so the next
 * request builds a new one. ShowPrintList rewrites the editor while the window is hidden, then
 * shows it again. Closing runs FormClose once and leaves the deletion to Qt.
 */
#include "app/common/display_form.h"

#include <QCloseEvent>
#include <QMenuBar>

#include "general/general_state.h"
#include "general/messages.h"
#include "general/my_string_list.h"
#include "platform/gui/qt_text.h"
#include "platform/gui/slot_guard.h"
#include "platform/gui/window_fit.h"

namespace app {

TDisplayForm1* DisplayForm1 = nullptr;

TDisplayForm1& DisplayFormInstance() {
  if (DisplayForm1 == nullptr) DisplayForm1 = new TDisplayForm1();
  return *DisplayForm1;
}

TDisplayForm1::TDisplayForm1(QWidget* Parent) : QMainWindow(Parent) {
  // Qt deletes the window after an accepted close, so it must live on the heap and no pointer to
  // it may be used afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("Table Display");
  const char* hint = "Right click for menu, to edit or print";
  setToolTip(hint);
  wwDBRichEdit1 = new TwwDBRichEdit(this);
  wwDBRichEdit1->setObjectName("wwDBRichEdit1");
  QFont font("Courier New", 10);
  font.setStyleHint(QFont::TypeWriter);
  wwDBRichEdit1->setFont(font);
  wwDBRichEdit1->document()->setDefaultFont(font);
  wwDBRichEdit1->SetPrintMargins({.Top = 0.7, .Left = 0.5, .Bottom = 0.7, .Right = 0.5});
  wwDBRichEdit1->SetWordWrap(false);
  wwDBRichEdit1->SetEditorDialogCaption("Edit Rich Text");
  wwDBRichEdit1->setStatusTip(hint);
  setCentralWidget(wwDBRichEdit1);
  StatusBar1 = new gui::TStatusPanels(this, {50, 50});
  setStatusBar(StatusBar1);
  QMenu* misc = menuBar()->addMenu("Misc");
  misc->setObjectName("Misc1");
  Print1 = misc->addAction("Print");
  Print1->setObjectName("Print1");
  Print1->setStatusTip("Print this form");
  Print1->setCheckable(true);
  print1Item_ = std::make_unique<gui::TActionMenuItem>(Print1, StatusBar1);
  connect(Print1, &QAction::triggered, this, gui::Guarded([this](bool) { Print1Click(); }));
  resize(760, 520);
  ClearRichEdit(*wwDBRichEdit1);
}

TDisplayForm1::~TDisplayForm1() {
  // FormClose has usually emptied the pointer already, and a new window may have taken its place
  // before this one is destroyed; the comparison keeps that one registered.
  if (DisplayForm1 == this) DisplayForm1 = nullptr;
}

void TDisplayForm1::ShowPrintList(bool PrintNow) {
  if (general::PrintList->Count() == 0) return;
  hide();
  general::SetHourglass(false);
  try {
    ClearRichEdit(*wwDBRichEdit1);
    wwDBRichEdit1->AddLine(general::PrintHeading, true);
    if (!general::PrintStampLine.empty()) wwDBRichEdit1->AddLine(general::PrintStampLine, true);
    wwDBRichEdit1->AddLine("", true);
    wwDBRichEdit1->AddLine("", true);
    for (int32_t i = 0; i < general::PrintList->Count(); ++i) {
      wwDBRichEdit1->AddLine(general::PrintList->Strings(i));
    }
    if (PrintNow) wwDBRichEdit1->Print("Tables");
    wwDBRichEdit1->moveCursor(QTextCursor::Start);
  } catch (...) {
    // The window was hidden and the busy cursor set above, so a failure has to undo both before it
    // passes on.
    general::SetHourglass(true);
    gui::ShowWindow(*this);
    throw;
  }
  general::SetHourglass(true);
  gui::ShowWindow(*this);
}

void TDisplayForm1::Print1Click() {
  bool print = general::Confirm("Print the form?");
  // Qt toggles a checkable action before this handler runs, so the mark is set outright from the
  // answer.
  Print1->setChecked(print);
  if (!print) return;
  general::WorkText = FromQString(windowTitle());
  wwDBRichEdit1->Print(general::WorkText);
}

void TDisplayForm1::FormClose() {
  ClearRichEdit(*wwDBRichEdit1);
  if (OnClosed) OnClosed();
  if (DisplayForm1 == this) DisplayForm1 = nullptr;
}

void TDisplayForm1::closeEvent(QCloseEvent* Event) {
  // A window can receive more than one close event; the flag lets OnClosed be told once.
  if (!closed_) {
    closed_ = true;
    gui::GuardSlot([this] { FormClose(); });
  }
  QMainWindow::closeEvent(Event);
}

}  // namespace app
