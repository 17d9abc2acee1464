/*
 * Runs the report window: its commands change a layout held in memory, and Report builds a fresh
 * document from that layout and the work table whenever one is needed. The preview and the PDF
 * export both take their pages from there. Heading, subheading, template name and export folder
 * are read from and written to the settings as the user works, and closing writes the file out.
 * Prompts and settings pass through the shared general::WorkText and WorkText2, so a value there
 * lasts only until the next command. One window is current at a time, through ReportForm1.
 */
#include "app/common/report_form.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/common/pdf_output.h"
#include "general/activity_log.h"
#include "general/file_utils.h"
#include "general/general_state.h"
#include "general/messages.h"
#include "general/settings_file.h"
#include "platform/gui/printing.h"
#include "platform/gui/qt_text.h"
#include "platform/gui/slot_guard.h"
#include "platform/gui/window_fit.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/datetime.h"
#include "platform/ui/ui.h"

namespace app {

TReportForm1* ReportForm1 = nullptr;

TReportForm1& ReportFormInstance() {
  // FormClose clears the pointer, so a call after closing builds a new window while the old one
  // may still await deletion.
  if (ReportForm1 == nullptr) ReportForm1 = new TReportForm1();
  return *ReportForm1;
}

namespace {

constexpr const char* kSection = "Report";

QAction* MenuItem(QMenu* Menu, const char* Name, const char* Caption) {
  QAction* action = Menu->addAction(Caption);
  action->setObjectName(Name);
  action->setCheckable(true);
  return action;
}

}  // namespace

TReportForm1::TReportForm1(QWidget* Parent) : QMainWindow(Parent) {
  // The window deletes itself on closing, so it must be created with new.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("Report");
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  Button1 = new QPushButton("Print as pdf", central);
  Button1->setObjectName("Button1");
  Button1->setToolTip("Print the report as a pdf file");
  Button1->setStatusTip("Print the report as a pdf file");
  layout->addWidget(Button1);
  wwDBRichEdit1 = new TwwDBRichEdit(central);
  wwDBRichEdit1->setObjectName("wwDBRichEdit1");
  wwDBRichEdit1->hide();
  wwDBRichEdit1->OnCreateDialog = [this](QDialog&) { CreateDialog(); };
  layout->addStretch();
  setCentralWidget(central);

  QMenu* report = menuBar()->addMenu("Report");
  report->setObjectName("Report1");
  Designer1 = MenuItem(report, "Designer1", "Designer");
  Heading1 = MenuItem(report, "Heading1", "Heading");
  Subheading1 = MenuItem(report, "Subheading1", "Subheading");
  Print1 = MenuItem(report, "Print1", "Print");
  Exporttopdf1 = MenuItem(report, "Exporttopdf1", "Export to pdf");
  TemplateFileName1 = MenuItem(report, "TemplateFileName1", "Template File Name");
  // Designer1 is checked by its command only; a click never unchecks it.
  connect(Designer1, &QAction::triggered, this, gui::Guarded([this](bool) { Designer1Click(); }));
  connect(Heading1, &QAction::triggered, this, gui::Guarded([this](bool) { Heading1Click(); }));
  connect(Subheading1, &QAction::triggered, this,
          gui::Guarded([this](bool) { Subheading1Click(); }));
  connect(Print1, &QAction::triggered, this, gui::Guarded([this](bool) { Print1Click(); }));
  connect(Exporttopdf1, &QAction::triggered, this,
          gui::Guarded([this](bool) { Exporttopdf1Click(); }));
  connect(TemplateFileName1, &QAction::triggered, this,
          gui::Guarded([this](bool) { TemplateFileName1Click(); }));
  connect(Button1, &QPushButton::clicked, this,
          gui::Guarded([this](bool) { Exporttopdf1Click(); }));

  // The timer repeats, but Timer1timer stops it at its first tick, so an activation leads to one
  // call after about 100 ms.
  Timer1.setInterval(100);
  Timer1.setSingleShot(false);
  connect(&Timer1, &QTimer::timeout, this, [this] { gui::GuardSlot([this] { Timer1timer(); }); });
  resize(360, 140);
  // Comes last because it sets the tips of TemplateFileName1, which must exist by then.
  // general::AppIni must be set before the window is created.
  FormCreate();
}

TReportForm1::~TReportForm1() {
  // Compared first, because a window created since this one closed may already own the pointer.
  if (ReportForm1 == this) ReportForm1 = nullptr;
}

void TReportForm1::FormCreate() {
  general::TMemIniFile& ini = *general::AppIni;
  general::WorkText = ini.ReadText(kSection, "heading", "");
  // An empty setting leaves the built-in text. The label is used without a null test, so the
  // built-in layout must contain it.
  if (!general::WorkText.empty()) layout_.FindItem(kHeadingLabel)->Text = general::WorkText;
  // WorkText carries the subheading down to the last line of this method; the steps between must
  // not overwrite it.
  general::WorkText = ini.ReadText(kSection, "subheading", "");
  general::WorkText2 = ini.ReadText(kSection, "TemplateFile", "");
  templateFile_ = general::WorkText2;
  TemplateFileName1->setStatusTip(ToQString("Current: " + templateFile_));
  TemplateFileName1->setToolTip(TemplateFileName1->statusTip());
  openDialogFolder_ = general::ExtractDir(templateFile_);
  if (!general::WorkText.empty()) layout_.FindItem(kSubheadingLabel)->Text = general::WorkText;
}

TReportDocument TReportForm1::Report() {
  // SetWorkTable must come before a preview or an export.
  if (workTable_ == nullptr) throw EInvalidOperation("The report has no work table");
  // Values wider than their column wrap rather than being cut off at its edge.
  return RunReport(layout_, *workTable_, DateTimeToStr(Now()), ReportTextWidth());
}

void TReportForm1::changeEvent(QEvent* Event) {
  QMainWindow::changeEvent(Event);
  // Qt sends this event on losing activation as well, so the window's present state decides.
  if (Event->type() == QEvent::ActivationChange && isActiveWindow()) {
    gui::GuardSlot([this] { FormActivate(); });
  }
}

void TReportForm1::FormActivate() {
  Timer1.start();
}

void TReportForm1::Timer1timer() {
  Timer1.stop();
  // Designer1 doubles as the mark that the designer was opened: once it is checked, later
  // activations leave the designer alone.
  if (!Designer1->isChecked()) Designer1Click();
}

void TReportForm1::Designer1Click() {
  Designer1->setChecked(true);
  // Built at first use and then reused. The window is its parent, so it is freed with the window.
  if (designer_ == nullptr) {
    designer_ = new TReportDesigner(layout_, templateFile_, this);
    designer_->setObjectName("ppDesigner1");
    designer_->OnPreview = [this] { Print1Click(); };
  }
  gui::ShowWindow(*designer_);
}

void TReportForm1::AskLabel(const char* Title, const char* Label, const char* Key, QAction* Item) {
  // The box starts with the stored text, while the label's present text serves as the prompt.
  general::WorkText = general::AppIni->ReadText(kSection, Key, "");
  TReportItem* label = layout_.FindItem(Label);
  std::string prompt = label != nullptr ? label->Text : std::string();
  if (Ui().InputQuery(Title, prompt, general::WorkText)) {
    if (label != nullptr) label->Text = general::WorkText;
  } else {
    // On Cancel the label keeps its text; clearing WorkText skips the store below and leaves the
    // menu item unchecked.
    general::WorkText.clear();
  }
  if (!general::WorkText.empty()) general::AppIni->WriteString(kSection, Key, general::WorkText);
  Item->setChecked(!general::WorkText.empty());
  if (designer_ != nullptr) designer_->Reload();
}

void TReportForm1::Heading1Click() {
  AskLabel("Get the report header", kHeadingLabel, "heading", Heading1);
}

void TReportForm1::Subheading1Click() {
  AskLabel("Get the report subheading", kSubheadingLabel, "subheading", Subheading1);
}

void TReportForm1::ShowPreview() {
  // Built before the printer is touched, so a failing report raises before a preview opens.
  TReportDocument document = Report();
  QPrinter& printer = gui::TPrinterChoices::Instance().Printer();
  PrepareReportDevice(document, printer);
  // The callback holds document by reference, so it may run only until ShowPreview returns.
  gui::ShowPrintPreview(this, "Report", [&document](QPrinter& Printer) {
    QPainter painter;
    if (!painter.begin(&Printer)) throw gui::EPrinter("The preview could not start");
    PaintReport(document, painter, Printer);
  });
}

void TReportForm1::Print1Click() {
  // The click itself toggles a checkable item; this keeps it checked after a second click, and
  // checks it when the designer asks for the preview.
  Print1->setChecked(true);
  try {
    ShowPreview();
  } catch (const std::exception& Error) {
    // Message() belongs to Exception; other exceptions offer what(). The detail goes to the log
    // and the user sees the general text.
    const auto* own = dynamic_cast<const Exception*>(&Error);
    general::LogActivity(own != nullptr ? own->Message() : std::string(Error.what()));
    general::LogAndShowError("Error in displaying report");
  }
}

void TReportForm1::Exporttopdf1Click() {
  general::WorkText = general::AppIni->ReadText(kSection, "Save", general::AppDir);
  std::string file;
  TFileDialogOptions options{"Choose a directory for the pdf file", "pdf|*.pdf", general::WorkText,
                             "pdf"};
  if (!Ui().SaveDialog(options, file)) return;
  general::WorkText = file;
  general::WorkText2 = general::ExtractDir(file);
  // Stored before the report is written, so the folder is remembered even when the export raises.
  general::AppIni->WriteString(kSection, "Save", general::WorkText2);
  WriteReportPdf(Report(), file, "Create a pdf file");
  general::BeepUnlessQuiet();
}

void TReportForm1::TemplateFileName1Click() {
  general::WorkText2 = templateFile_;
  std::string file;
  TFileDialogOptions options{"Give new template file name", "rtm|*.rtm", openDialogFolder_, "rtm"};
  if (!Ui().OpenDialog(options, file)) return;
  general::WorkText2 = file;
  openDialogFolder_ = general::ExtractDir(file);
  general::AppIni->WriteString(kSection, "TemplateFile", file);
  // The template is not loaded into layout_ here; only the name and the folder for the next dialog
  // change.
  templateFile_ = file;
  TemplateFileName1->setStatusTip(ToQString("Current: " + file));
  TemplateFileName1->setToolTip(TemplateFileName1->statusTip());
  if (designer_ != nullptr) designer_->Reload();
  general::BeepUnlessQuiet();
}

void TReportForm1::CreateDialog() {
  ApplyIniFontToRichEdits(*this, true);
}

void TReportForm1::FormClose() {
  // Stopped first, so that a pending tick cannot open the designer on a closing window.
  Timer1.stop();
  // Called while ReportForm1 still points to this window, and before the settings are written.
  if (OnClosed) OnClosed();
  general::AppIni->UpdateFileAndBackup();
  if (ReportForm1 == this) ReportForm1 = nullptr;
}

void TReportForm1::closeEvent(QCloseEvent* Event) {
  if (!closed_) {
    // Set before the work starts, so a repeated close event does not run FormClose again.
    closed_ = true;
    gui::GuardSlot([this] { FormClose(); });
    if (designer_ != nullptr) designer_->close();
  }
  QMainWindow::closeEvent(Event);
}

}  // namespace app
