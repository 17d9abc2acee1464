// TPhone_time_form: the call-time window "Phone Time" on the screen, a thin form over
// TPhoneTimeLogic: the PhoneTime grid and navigator, the call-date picker, the Phone menu and
// the status bar with the sums. It asks for a call length right after it first shows, and
// closes as soon as another window takes the focus (not when a dialog of its own does).
//
// One window at a time: PhoneTimeInstance creates it when the global reference is empty; it
// frees itself when closed and clears the reference. The phone data module must outlive it.
// User-interface thread only; every handler runs as a guarded slot.
#pragma once

#include <QMainWindow>
#include <memory>
#include <utility>
#include <vector>

#include "app/common/db_controls.h"
#include "app/phone/phone_time.h"
#include "platform/gui/db_navigator.h"
#include "platform/gui/menu_action.h"

namespace gui {
class TDateEntry;
}

namespace app {

class TPhone_time_form : public QMainWindow {
 public:
  explicit TPhone_time_form(TPhoneModule& Phone);
  ~TPhone_time_form() override;

  TPhoneTimeLogic& Logic() { return logic_; }
  // Shows the window and brings it to the front.
  void ShowForm();

  TwwDBGrid* wwDBGrid1;
  gui::TDBNavigator* wwDBNavigator1;
  gui::TDateEntry* DateTimePicker1;
  gui::TStatusPanels* fcStatusBar1;

 protected:
  bool event(QEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

 private:
  void BindItem(TMenuItem& Item, QAction* Action);
  void ShowSums();
  // Runs a handler of the logic, then shows the sums and the items' states.
  void Run(void (TPhoneTimeLogic::*Handler)());

  TPhoneModule& phone_;
  TPhoneTimeLogic logic_;
  std::vector<std::pair<TMenuItem*, QAction*>> actions_;
  bool closed_ = false;
};

// The one call-time window, or none.
extern TPhone_time_form* Phone_time_form;
TPhone_time_form& PhoneTimeInstance(TPhoneModule& Phone);

}  // namespace app
