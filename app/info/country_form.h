// TCountry_line1: the country window "Countries and states" on the screen, a thin form over
// TCountryLineLogic: the country grid and the state grid (one shown at a time, the sort
// column's title in bright green), the navigator and the search over the table shown, the View,
// Save and Help menus and a status bar showing the number dialed.
//
// Made once, on first use, and only hidden when closed, so that it keeps its order and rows; it
// is freed as the program ends (before the phone modules go). The phone modules must outlive
// it. User-interface thread only; every handler runs as a guarded slot.
#pragma once

#include <QMainWindow>
#include <memory>

#include "app/common/db_controls.h"
#include "app/info/country_line_controller.h"
#include "app/info/form_binding.h"
#include "platform/gui/db_navigator.h"
#include "platform/gui/menu_action.h"
#include "platform/gui/qt_timers.h"

namespace app {

class TCountry_line1 : public QMainWindow {
 public:
  TCountry_line1(TPhoneModule& Phone, TDataModulePhone& Telephony, TCountryLineHost Host);
  ~TCountry_line1() override;

  TCountryLineLogic& Logic() { return *logic_; }
  // Shows the window and brings it to the front.
  void ShowForm();

  TwwDBGrid* wwDBGrid1;
  TwwDBGrid* wwDBGrid2;
  gui::TDBNavigator* wwDBNavigator1;
  gui::TIncrementalSearch* wwIncrementalSearch1;
  gui::TStatusPanels* fcStatusBar1;

 protected:
  bool event(QEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

 private:
  // The navigator and the search on the table shown; the titles coloured by the sort column.
  void ShowView();

  TPhoneModule& phone_;
  gui::TQtTimerSource timers_;
  std::unique_ptr<TCountryLineLogic> logic_;
  std::unique_ptr<TFormBinding> binding_;
};

// The country window, once made.
extern TCountry_line1* Country_line1;

// Makes the country window over the program's phone modules when it does not exist yet, then
// shows it. Raises when the main window keeps no phone modules of its own.
TCountry_line1& ShowCountryWindow();

}  // namespace app
