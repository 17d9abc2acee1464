// TInfo_Line1: the information window "Info Line" on the screen, a thin form over
// TInfoLineLogic: the Info grid with its navigator, three searches and the rich-text memo, the
// key list box, the phone-book grid, the field list, the date filter's button and picker, the
// player bar, the four record dialogs, the filter dialog and the window's menus.
//
// One window at a time: InfoLineInstance creates it when the global reference is empty; it
// frees itself when closed, after the main window forgot it, and clears the reference. The
// information module and the phone modules must outlive it (closing the Info work area closes
// every child window first). User-interface thread only; every handler runs as a guarded slot.
#pragma once

#include <QMainWindow>
#include <memory>
#include <string>
#include <vector>

#include "app/common/db_controls.h"
#include "app/info/form_binding.h"
#include "app/info/info_line_controller.h"
#include "app/shell/shell_modules.h"
#include "platform/gui/date_entry.h"
#include "platform/gui/db_navigator.h"
#include "platform/gui/qt_timers.h"

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace app {

class TDataModulePhone;
class TInfoModule;
class TPhoneModule;

class TInfo_Line1 : public QMainWindow, public IChildForm, public IInfoLineView {
 public:
  TInfo_Line1(TInfoModule& Info, TPhoneModule& Phone, TDataModulePhone& Telephony,
              TInfoLineHost Host);
  ~TInfo_Line1() override;

  TInfoLineLogic& Logic() { return *logic_; }
  // Runs a command of the logic, then shows what changed.
  void Run(const std::function<void()>& Command);

  // IChildForm.
  void ShowForm() override;
  void CloseForm() override;

  // IInfoLineView.
  bool RunRecordDialog(TInfoRecordDialog Dialog, const std::string& Caption,
                       bool DatePicker) override;
  bool RunFilterDialog() override;
  void ResetFilterDialog() override;
  void SetGridDatePicker(bool On) override;
  void ReattachGrid() override;
  void SetListItems(const std::vector<std::string>& Items, int Columns) override;
  void FocusList() override;
  TDateTime PickerDate() override;
  void SetPickerDate(TDateTime Date) override;
  void PrintGrid() override;
  void ShowText(const std::string& Title, int Size, const TStrings& Lines) override;

  TwwDBGrid* wwDBGrid1;
  TwwDBGrid* wwDBGrid2;
  QListWidget* ListBox1;
  gui::TDBNavigator* wwDBNavigator1;
  gui::TDBNavigator* wwDBNavigator2;
  gui::TIncrementalSearch* wwIncrementalSearch1;
  gui::TIncrementalSearch* wwIncrementalSearch2;
  gui::TIncrementalSearch* wwIncrementalSearch3;
  QPlainTextEdit* Memo1;
  TwwDBRichEdit* wwDBRichEdit4;
  gui::TDateEntry* DateTimePicker1;
  QPushButton* DateButton;
  QPushButton* Main1;
  QWidget* MediaPlayer1;
  QLabel* PlayerFile;
  QPushButton* PlayerStop;
  TwwFilterDialog wwFilterDialog1;

 protected:
  bool event(QEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void BuildWidgets();
  void BuildMenus();
  void LayOutList();
  // The widgets let go of the module's data sources.
  void DetachData();

  TInfoModule& info_;
  gui::TQtTimerSource timers_;
  std::unique_ptr<TInfoLineLogic> logic_;
  std::unique_ptr<TFormBinding> binding_;
  int listColumns_ = 1;
  // Key waits in progress, and a close that came during one (the window is freed after it).
  int waiting_ = 0;
  bool deleteAfterWait_ = false;
  bool closed_ = false;
  // A part that hid with the keyboard while the Info grid was hidden too: the grid takes the
  // keyboard when it shows again.
  bool gridTakesFocus_ = false;
};

// The one information window, or none.
extern TInfo_Line1* Info_Line1;

}  // namespace app
