// TDisplayForm1: the table display window. It shows the listing buffer PrintList under its two
// heading lines (PrintHeading and PrintStampLine, bold) and prints it on request.
//
// One window at a time: the main window creates it through DisplayFormInstance when the global
// reference is empty and registers it among its child windows (OnClosed tells it the window is
// going). Closing clears the editor and frees the window. User-interface thread only; failures
// in its commands go to the application's exception handler.
#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>

#include "app/common/db_controls.h"
#include "platform/gui/menu_action.h"

namespace app {

class TDisplayForm1 : public QMainWindow {
 public:
  explicit TDisplayForm1(QWidget* Parent = nullptr);
  ~TDisplayForm1() override;

  // Shows PrintList with its headings and prints it at once when asked; with nothing listed
  // the window stays as it was.
  void ShowPrintList(bool PrintNow);
  void Print1Click();

  std::function<void()> OnClosed;

  TwwDBRichEdit* wwDBRichEdit1;
  gui::TStatusPanels* StatusBar1;
  QAction* Print1;

 protected:
  void closeEvent(QCloseEvent* Event) override;

 private:
  void FormClose();
  std::unique_ptr<gui::TActionMenuItem> print1Item_;
  bool closed_ = false;
};

extern TDisplayForm1* DisplayForm1;
TDisplayForm1& DisplayFormInstance();

}  // namespace app
