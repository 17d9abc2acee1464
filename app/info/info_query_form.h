// TInfo_Query: the information query viewer "Info Query" on the screen, a thin form over
// TInfoQueryLogic: the result of the user's information query in a grid (its memo edited in a
// rich-text editor), whether the result is live or canned, a navigator, the Main button, the
// status bar and the Font option.
//
// One window at a time: InfoQueryInstance creates it when the global reference is empty; it
// frees itself when closed, after the main window forgot it, and clears the reference. The
// information module must outlive it. User-interface thread only; handlers run guarded.
#pragma once

#include <QMainWindow>
#include <memory>

#include "app/common/db_controls.h"
#include "app/info/form_binding.h"
#include "app/info/info_query_controller.h"
#include "app/shell/shell_modules.h"
#include "platform/gui/db_navigator.h"
#include "platform/gui/menu_action.h"

class QLabel;
class QPushButton;

namespace app {

class TInfoModule;

class TInfo_Query : public QMainWindow, public IChildForm {
 public:
  TInfo_Query(TInfoModule& Info, TInfoQueryHost Host);
  ~TInfo_Query() override;

  TInfoQueryLogic& Logic() { return *logic_; }

  void ShowForm() override;
  void CloseForm() override;

  TwwDBGrid* wwDBGrid1;
  TwwDBRichEdit* wwDBRichEdit1;
  QLabel* Label1;
  gui::TDBNavigator* wwDBNavigator1;
  QPushButton* Main1;
  gui::TStatusPanels* fcStatusBar1;

 protected:
  bool event(QEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

 private:
  std::unique_ptr<TInfoQueryLogic> logic_;
  std::unique_ptr<TFormBinding> binding_;
  bool closed_ = false;
};

// The one information query viewer, or none.
extern TInfo_Query* Info_Query;

}  // namespace app
