/*
 * Shows a heading and lines of text in a rich edit, where they can be edited, given another font
 * and printed. The text lives twice: text_ holds the lines, and the editor shows them. ShowText
 * copies text_ into the editor, and FormClose carries the edited lines back before text_ does its
 * own closing work. At most one window is current through PrintingForm; it is created on demand,
 * deletes itself on closing and then gives up that place.
 */
#include "app/common/printing_form.h"

#include <QCloseEvent>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/common/listings.h"
#include "general/messages.h"
#include "platform/gui/printing.h"
#include "platform/gui/qt_text.h"
#include "platform/gui/slot_guard.h"
#include "platform/gui/window_fit.h"
#include "platform/ui/ui.h"

namespace app {

TPrintingForm* PrintingForm = nullptr;

// Creates the window without a parent on first use. After a close the pointer is null again, so
// the next call makes a fresh window; do not hold the reference across a close.
TPrintingForm& PrintingFormInstance() {
  if (PrintingForm == nullptr) PrintingForm = new TPrintingForm();
  return *PrintingForm;
}

namespace {

QPushButton* MakeButton(QWidget* Parent, const char* Name, const char* Caption, const char* Hint) {
  auto* button = new QPushButton(Caption, Parent);
  button->setObjectName(Name);
  button->setToolTip(Hint);
  button->setStatusTip(Hint);
  return button;
}

// Hint may be empty but not null, since its first character is read. With an empty hint the action
// keeps Qt's default tool tip, taken from its caption.
QAction* MakeAction(QObject* Parent, const char* Name, const char* Caption, const char* Hint) {
  auto* action = new QAction(Caption, Parent);
  action->setObjectName(Name);
  if (*Hint != 0) {
    action->setStatusTip(Hint);
    action->setToolTip(Hint);
  }
  return action;
}

}  // namespace

TPrintingForm::TPrintingForm(QWidget* Parent) : QMainWindow(Parent) {
  setAttribute(Qt::WA_DeleteOnClose);
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  auto* top = new QHBoxLayout;
  Label1 = new QLabel("Right Click to bring up the editor.", central);
  Label1->setObjectName("Label1");
  top->addWidget(Label1);
  top->addStretch();
  PrintButton = MakeButton(central, "PrintButton", "Print", "Print the form");
  SetupPrinterButton =
      MakeButton(central, "SetupPrinterButton", "Set up printer", "Set up the printer");
  Button2 = MakeButton(central, "Button2", "Print Dialog", "Use for printing to a file");
  ClearButton = MakeButton(central, "ClearButton", "Clear", "Clear the form");
  for (QPushButton* button : {PrintButton, SetupPrinterButton, Button2, ClearButton}) {
    top->addWidget(button);
  }
  layout->addLayout(top);
  wwDBRichEdit1 = new TwwDBRichEdit(central);
  wwDBRichEdit1->setObjectName("wwDBRichEdit1");
  QFont font("Courier New");
  font.setStyleHint(QFont::TypeWriter);
  font.setPixelSize(11);
  wwDBRichEdit1->setFont(font);
  // The widget's font is the one Font1Click reads back, and the document's default font is the one
  // the text is laid out with, so the two are set together here and in SetEditorFont.
  wwDBRichEdit1->document()->setDefaultFont(font);
  wwDBRichEdit1->SetPrintMargins({.Top = 1.0, .Left = 0.7, .Bottom = 1.0, .Right = 0.6});
  wwDBRichEdit1->SetWordWrap(false);
  wwDBRichEdit1->SetEditorDialogCaption("To be printed");
  wwDBRichEdit1->OnCreateDialog = [this](QDialog&) { DialogCreate(); };
  layout->addWidget(wwDBRichEdit1);
  setCentralWidget(central);

  Print1 = MakeAction(this, "Print1", "&Print", "Print this form");
  Print1->setShortcut(QKeySequence("Alt+P"));
  menuBar()->addAction(Print1);
  QMenu* misc = menuBar()->addMenu("&Misc");
  misc->setObjectName("Misc1");
  WordWrap1 = MakeAction(this, "WordWrap1", "Word Wrap", "");
  WordWrap1->setCheckable(true);
  FixedFont1 = MakeAction(this, "FixedFont1", "Fixed Font", "The text is fixed font");
  Font1 = MakeAction(this, "Font1", "Font", "");
  // Radio items of one group, none of them checked when the user unchecks Fixed Font. The group
  // is kept by hand, so that a font dialog the user cancels leaves both as they were.
  FixedFont1->setCheckable(true);
  Font1->setCheckable(true);
  FixedFont1->setChecked(true);
  misc->addAction(WordWrap1);
  misc->addAction(FixedFont1);
  misc->addAction(Font1);

  connect(PrintButton, &QPushButton::clicked, this, gui::Guarded([this](bool) { PrintForm(); }));
  connect(SetupPrinterButton, &QPushButton::clicked, this,
          gui::Guarded([this](bool) { PrinterSetup(); }));
  connect(Button2, &QPushButton::clicked, this, gui::Guarded([this](bool) { PrintDialog(); }));
  connect(ClearButton, &QPushButton::clicked, this, gui::Guarded([this](bool) { ClearForm(); }));
  connect(Print1, &QAction::triggered, this, gui::Guarded([this](bool) { PrintForm(); }));
  // The triggered signal, unlike toggled, is not sent by setChecked, so the font handlers can
  // change each other's check marks without calling one another.
  connect(WordWrap1, &QAction::triggered, this, gui::Guarded([this](bool) { WordWrap1Click(); }));
  connect(FixedFont1, &QAction::triggered, this, gui::Guarded([this](bool) { FixedFont1Click(); }));
  connect(Font1, &QAction::triggered, this, gui::Guarded([this](bool) { Font1Click(); }));
  resize(760, 520);
  FormCreate();
}

TPrintingForm::~TPrintingForm() {
  // Deletion comes after closing, when a newer window may already be current; the comparison keeps
  // this one from clearing the newer one's pointer.
  if (PrintingForm == this) PrintingForm = nullptr;
}

void TPrintingForm::FormCreate() {
  text_.Clear();
  setWindowTitle("Printing Form");
}

// Rebuilds the editor from text_, so anything typed only in the editor is replaced.
void TPrintingForm::ShowText() {
  ClearRichEdit(*wwDBRichEdit1);
  for (const TPrintingLine& line : text_.Lines()) {
    wwDBRichEdit1->AddLine(line.Text, line.Heading, line.Heading ? Qt::red : Qt::black);
  }
}

void TPrintingForm::SetHeading(const std::string& Heading) {
  text_.SetHeading(Heading);
  ShowText();
}

// Appends to both copies instead of calling ShowText, which leaves what the user typed in the
// editor in place.
void TPrintingForm::AddLine(const std::string& Line) {
  text_.AddLine(Line);
  wwDBRichEdit1->AddLine(Line);
}

bool TPrintingForm::LoadForEditing(const std::string& Heading, const std::string& FileName) {
  text_.SetHeading(Heading);
  bool loaded = text_.LoadForEditing(FileName);
  // Runs even when the load failed, so that the editor still matches what text_ holds; the caller
  // learns of the failure from the result.
  ShowText();
  return loaded;
}

void TPrintingForm::ShowViewer() {
  // Puts the cursor at the top so that the window opens on the start of the text.
  wwDBRichEdit1->moveCursor(QTextCursor::Start);
  ApplyIniFontToRichEdits(*this, true);
  gui::ShowWindow(*this);
}

bool TPrintingForm::PrintGrid(gui::TDBGrid* Grid) {
  if (Grid == nullptr || Grid->DataSet() == nullptr) return false;
  TDataSet& dataset = *Grid->DataSet();
  // A dataset without a heading is left wholly to text_, and its result is returned without
  // showing or closing this window.
  if (TPrintingText::GridHeading(dataset).empty()) return text_.PrintGrid(&dataset);
  if (!text_.PrintGrid(&dataset)) {
    // Closing also schedules this window's deletion, so a caller that gets false on this path must
    // not go on using the form.
    close();
    return false;
  }
  ShowText();
  ShowViewer();
  return true;
}

void TPrintingForm::PrintForm() {
  if (!general::Confirm("Print form?")) return;
  // The heading shows red on the screen and prints black.
  wwDBRichEdit1->SetLineColor(0, Qt::black);
  try {
    wwDBRichEdit1->Print(" ");
  } catch (...) {
    // Restores the screen colour on failure too, then lets the error travel on to the caller.
    wwDBRichEdit1->SetLineColor(0, Qt::red);
    throw;
  }
  wwDBRichEdit1->SetLineColor(0, Qt::red);
}

void TPrintingForm::PrinterSetup() {
  gui::TPrinterChoices::Instance().PageSetupDialog(this);
}

void TPrintingForm::PrintDialog() {
  gui::TPrinterChoices::Instance().PrintDialog(
      this, {.PrintToFile = true, .PageNumbers = true, .Selection = true});
}

void TPrintingForm::ClearForm() {
  // Empties the editor only. text_ keeps its lines until FormClose replaces the body with what the
  // editor then holds, and a ShowText before that brings them back.
  ClearRichEdit(*wwDBRichEdit1);
}

void TPrintingForm::WordWrap1Click() {
  wwDBRichEdit1->SetWordWrap(WordWrap1->isChecked());
}

void TPrintingForm::SetEditorFont(const std::string& Name, int32_t Size) {
  // A size of zero or less falls back to 10 points.
  QFont font(ToQString(Name), Size > 0 ? Size : 10);
  wwDBRichEdit1->setFont(font);
  wwDBRichEdit1->document()->setDefaultFont(font);
  wwDBRichEdit1->viewport()->update();
}

void TPrintingForm::FixedFont1Click() {
  if (FixedFont1->isChecked()) Font1->setChecked(false);
  // The item has already toggled, so isChecked gives the new state and picks which of the two
  // stored fonts is read.
  TIniFont font = ReadIniFont(FixedFont1->isChecked());
  SetEditorFont(font.Name, font.Size);
}

void TPrintingForm::Font1Click() {
  // Triggering toggled the item; it is checked only when the user picks a font.
  Font1->setChecked(!Font1->isChecked());
  // The starting font is sized in pixels, for which QFont itself reports a point size of -1.
  // QFontInfo gives the resolved size instead: 11 pixels at 96 dpi is 8.25, so about 8 points.
  TFontChoice choice{FromQString(wwDBRichEdit1->font().family()),
                     QFontInfo(wwDBRichEdit1->font()).pointSize()};
  if (!Ui().FontDialog("Font", false, choice)) return;
  Font1->setChecked(true);
  FixedFont1->setChecked(false);
  SetEditorFont(choice.Name, choice.Size);
}

void TPrintingForm::DialogCreate() {
  ApplyIniFontToRichEdits(*this, true);
}

void TPrintingForm::FormClose() {
  std::vector<std::string> lines = wwDBRichEdit1->Lines();
  // The heading line is the window's own; the user's lines follow it.
  const std::vector<TPrintingLine>& shown = text_.Lines();
  // Drops the heading only if it is still first and unchanged, so it is not stored again as body
  // text. With the heading "Totals", the lines "Totals", "a", "b" give the body "a", "b"; had the
  // user altered the heading, all three lines would go into the body.
  if (!lines.empty() && !shown.empty() && shown[0].Heading && lines[0] == shown[0].Text) {
    lines.erase(lines.begin());
  }
  text_.SetBodyLines(lines);
  text_.FormClose();
  // The callback runs after text_ has finished closing but while PrintingForm may still point
  // here.
  if (OnClosed) OnClosed();
  if (PrintingForm == this) PrintingForm = nullptr;
}

void TPrintingForm::closeEvent(QCloseEvent* Event) {
  if (!closed_) {
    // Set before the work starts, so that FormClose runs once even if closing is requested again
    // from within it.
    closed_ = true;
    gui::GuardSlot([this] { FormClose(); });
  }
  QMainWindow::closeEvent(Event);
}

}  // namespace app
