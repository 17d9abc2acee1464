// TPhoneForm1: the dial-parameter window "Phone dial data" (table code 18) on the screen, a thin
// form over TPhoneDialDataLogic: the PhoneCodes grid with its navigator and record view, the
// LocalPhone grid with its navigator, the Modem button and the Main menu. Closing it makes the
// current PhoneCodes row the dialing codes in use.
//
// One window at a time: PhoneForm1Instance creates it when the global reference is empty; it
// frees itself when closed, after the main window forgot it, and clears the reference. The two
// phone modules must outlive it. User-interface thread only; every handler runs as a guarded
// slot.
#pragma once

#include <QMainWindow>
#include <utility>
#include <vector>

#include "app/common/db_controls.h"
#include "app/phone/phone_dial_data.h"
#include "app/shell/shell_modules.h"
#include "platform/gui/db_navigator.h"
#include "platform/gui/menu_action.h"

class QDialog;
class QLabel;
class QPushButton;

namespace app {

class TPhoneForm1 : public QMainWindow, public IChildForm {
 public:
  TPhoneForm1(TPhoneModule& Phone, TDataModulePhone& Telephony);
  ~TPhoneForm1() override;

  // IChildForm.
  void ShowForm() override;
  void CloseForm() override;

  TPhoneDialDataLogic& Logic() { return logic_; }
  void FormActivate();
  // The record view of the current row; the window closes when it ends.
  void ViewDialog();
  // The notes editor entered: its rich-text editing dialog on the current row's Notes.
  void EditEnter();
  // The notes dialog made: its editor takes the font of the settings.
  void CreateDialog(QDialog& Dialog);

  TwwDBGrid* wwDBGrid1;
  TwwDBGrid* wwDBGrid2;
  gui::TDBNavigator* DBNavigator1;
  gui::TDBNavigator* DBNavigator2;
  QPushButton* RecordViewButton;
  QPushButton* ModemButton;
  TwwDBRichEdit* wwDBRichEdit1;
  TwwRecordViewDialog wwRecordViewDialog1;

 protected:
  void changeEvent(QEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

 private:
  void BindItem(TMenuItem& Item, QAction* Action);
  void Detach();

  TPhoneModule& phone_;
  TPhoneDialDataLogic logic_;
  std::vector<std::pair<TMenuItem*, QAction*>> actions_;
  bool skip_ = false;
  bool closed_ = false;
};

// The one dial-parameter window, or none.
extern TPhoneForm1* PhoneForm1;
TPhoneForm1& PhoneForm1Instance(TPhoneModule& Phone, TDataModulePhone& Telephony);

}  // namespace app
