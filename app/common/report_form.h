// TReportForm1: the report window. It prints the finance work table as a banded report
// (report_layout.h, report_engine.h): the user sets a heading and a subheading, remembered in
// the settings file ("Report" section), shows the report in the print preview (from which he
// prints), exports it to a PDF file, picks the template file name, and edits the layout in the
// designer, which opens by itself shortly after the window is first activated.
//
// The built-in layout serves until the user opens a template or edits the layout in the
// designer; the "TemplateFile" setting only names the file the designer saves to. The work
// table is not owned and is walked, never closed. One window at a time: the main window creates
// it through ReportFormInstance and registers it (OnClosed tells it the window is going).
// Closing writes the settings file and frees the window and its designer. User-interface thread
// only; failures in its commands go to the application's exception handler, but for printing,
// which reports "Error in displaying report".
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "app/common/db_controls.h"
#include "app/common/report_designer.h"
#include "app/common/report_engine.h"
#include "platform/gui/menu_action.h"

class QPushButton;

namespace app {

class TReportForm1 : public QMainWindow {
 public:
  explicit TReportForm1(QWidget* Parent = nullptr);
  ~TReportForm1() override;

  // The dataset the report prints (the finance module's work table).
  void SetWorkTable(TDataSet* WorkTable) { workTable_ = WorkTable; }
  TReportLayout& Layout() { return layout_; }
  const std::string& TemplateFile() const { return templateFile_; }
  const std::string& OpenDialogFolder() const { return openDialogFolder_; }
  TReportDesigner* Designer() const { return designer_; }
  // The report as it prints now.
  TReportDocument Report();

  // Events.
  void FormActivate();
  void Timer1timer();
  void Designer1Click();
  void Heading1Click();
  void Subheading1Click();
  void Print1Click();
  void Exporttopdf1Click();
  void TemplateFileName1Click();
  void CreateDialog();

  std::function<void()> OnClosed;

  QTimer Timer1;
  QPushButton* Button1;
  TwwDBRichEdit* wwDBRichEdit1;
  QAction* Designer1;
  QAction* Heading1;
  QAction* Subheading1;
  QAction* Print1;
  QAction* Exporttopdf1;
  QAction* TemplateFileName1;

 protected:
  void changeEvent(QEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

 private:
  void FormCreate();
  void FormClose();
  // Asks for a label's text; on OK the label takes it and it is stored under Key.
  void AskLabel(const char* Title, const char* Label, const char* Key, QAction* Item);
  void ShowPreview();

  TDataSet* workTable_ = nullptr;
  TReportLayout layout_ = BuiltInReportLayout();
  std::string templateFile_;
  std::string openDialogFolder_;
  TReportDesigner* designer_ = nullptr;
  bool closed_ = false;
};

extern TReportForm1* ReportForm1;
TReportForm1& ReportFormInstance();

}  // namespace app
