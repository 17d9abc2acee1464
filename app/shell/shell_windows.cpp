#include "app/shell/shell_windows.h"

#include <QFont>
#include <QWidget>

#include "app/common/display_form.h"
#include "app/common/printing_form.h"
#include "app/common/report_form.h"
#include "app/shell/help_form.h"
#include "app/shell/main_form1.h"
#include "app/shell/query_form.h"
#include "platform/gui/qt_text.h"
#include "platform/gui/window_fit.h"

namespace app {

namespace {

// A window of another area in the main window's child list. Owned by its window (a child
// object), so that it goes when the window is freed; the window's closing makes the main window
// forget it first.
class TChildWindow : public QObject, public ITableDisplay {
 public:
  explicit TChildWindow(QWidget* Window) : QObject(Window), window_(Window) {}

  // The adapter of the window, made on the first call; the window's closing makes the main
  // window forget it.
  template <class TForm>
  static TChildWindow* Of(TForm& Form) {
    for (QObject* child : Form.children()) {
      if (auto* found = dynamic_cast<TChildWindow*>(child)) return found;
    }
    auto* adapter = new TChildWindow(&Form);
    Form.OnClosed = [adapter] {
      if (MainForm1 != nullptr) MainForm1->ForgetChildForm(adapter);
    };
    return adapter;
  }

  void ShowForm() override { gui::ShowWindow(*window_); }
  void CloseForm() override { window_->close(); }
  void ShowPrintList() override {
    if (auto* display = dynamic_cast<TDisplayForm1*>(window_)) display->ShowPrintList(false);
  }

 private:
  QWidget* window_;
};

// The text viewer over the one text window.
class TTextViewer : public ITextViewer {
 public:
  void ShowLines(const std::string& Caption, const TStrings& Lines) override {
    TPrintingForm& form = Prepare(Caption);
    form.Text().Clear();
    for (int32_t i = 0; i < Lines.Count(); ++i) form.AddLine(Lines.Strings(i));
    form.ShowViewer();
  }
  void ShowSavedQueries(const std::string& Caption, const std::string& Heading,
                        const std::string& FileName) override {
    TPrintingForm& form = Prepare(Caption);
    form.LoadForEditing(Heading, FileName);
    form.ShowViewer();
  }
  void CloseViewer() override {
    if (PrintingForm != nullptr) PrintingForm->close();
  }

 private:
  // The window, its text cleared, in black plain Courier New.
  static TPrintingForm& Prepare(const std::string& Caption) {
    TPrintingForm& form = PrintingFormInstance();
    form.setWindowTitle(ToQString(Caption));
    ClearRichEdit(form.Editor());
    QFont font("Courier New");
    font.setStyleHint(QFont::TypeWriter);
    form.Editor().setFont(font);
    form.Editor().document()->setDefaultFont(font);
    return form;
  }
};

IChildForm* QueryWindow() {
  ICheckModule* finance = MainForm1 != nullptr ? MainForm1->CheckModule() : nullptr;
  if (finance == nullptr) return Query_Line1;
  return &QueryLineInstance(finance->RegisterQuery(), finance->WorkTable());
}

IChildForm* ReportWindow() {
  TReportForm1& form = ReportFormInstance();
  ICheckModule* finance = MainForm1 != nullptr ? MainForm1->CheckModule() : nullptr;
  form.SetWorkTable(finance != nullptr ? &finance->WorkTable() : nullptr);
  return TChildWindow::Of(form);
}

IChildForm* HelpWindow(const std::string& Page, std::string& Reason) {
  const bool fresh = HelpForm == nullptr;
  THelpForm& form = HelpFormInstance();
  if (form.ShowPage(Page, Reason)) return TChildWindow::Of(form);
  if (fresh) form.close();
  return nullptr;
}

}  // namespace

void RegisterShellWindows(TShellModules& Modules) {
  Modules.TableForms[17] = QueryWindow;
  Modules.TableForms[19] = ReportWindow;
  Modules.TableDisplay = [] { return TChildWindow::Of(DisplayFormInstance()); };
  Modules.TextViewer = [](bool Create) -> ITextViewer* {
    static TTextViewer viewer;
    if (!Create && PrintingForm == nullptr) return nullptr;
    return &viewer;
  };
  Modules.HelpWindow = HelpWindow;
}

}  // namespace app
