// TCh_fi_Line1: the accounts window "Ch_fi" on the screen, a thin form over TChFiLineLogic: the
// grid over ChFi with its 29 columns, the search box, the navigator, the Main button, the field
// list, the two record views "List of Bank Accounts and Balances" (the first for browsing, the
// second for a new row, whose closing cancels it), the accounts filter dialog and the menus
// Misc, Phone and Help. The Phone items dial and send touch tones through the telephony module.
//
// One window at a time: ChFiLineInstance creates it when the global reference is empty; it frees
// itself when closed and clears the reference. The finance module, the phone modules and the
// telephony module must outlive it. User-interface thread only; every handler runs as a guarded
// slot.
#pragma once

#include <QMainWindow>
#include <memory>

#include "app/common/db_controls.h"
#include "app/finance/chfi_line.h"
#include "app/finance/finance_binding.h"
#include "app/shell/shell_modules.h"
#include "platform/gui/db_navigator.h"

class QPlainTextEdit;
class QPushButton;

namespace finance {

class TCh_fi_Line1 : public QMainWindow, public IFrameView, public app::IChildForm {
 public:
  TCh_fi_Line1(TCheckModule& Module, app::IPhoneModules& Phone, app::TDataModulePhone* Telephony,
               TChFiLineHost Host);
  ~TCh_fi_Line1() override;

  TChFiLineLogic& Logic() { return *logic_; }

  // --- IChildForm ---
  void ShowForm() override;
  void CloseForm() override { close(); }
  // The main window's outside clearing of the filter conditions.
  void ClearFilterDialogs();

  // --- IFrameView ---
  bool FilterDialogHasConditions() override;
  bool RunFilterDialogKept() override;
  bool ExecuteFilterDialog() override;
  void ResetFilterDialog() override;
  void PrintGrid() override;
  void SetDatePicker(bool On) override;
  void ShowFieldList(const std::vector<std::string>& Lines) override;
  void HideFieldList() override;
  void RedrawTitles() override;

  app::TwwDBGrid* wwDBGrid1;
  gui::TDBNavigator* wwDBNavigator1;
  gui::TIncrementalSearch* wwIncrementalSearch1;
  QPushButton* MainButton;
  QPlainTextEdit* Memo1;

 protected:
  bool event(QEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

 private:
  void BuildMenus();
  void Run(const std::function<void()>& Handler);
  void ShowCaption();

  TCheckModule& module_;
  std::unique_ptr<TChFiLineLogic> logic_;
  // The finance module's accounts filter dialog, which lives with this window.
  app::TwwFilterDialog filterDialog_;
  app::TwwRecordViewDialog recordView1_;
  app::TwwRecordViewDialog recordView2_;
  TBindings bindings_;
  bool closed_ = false;
};

// The one accounts window, or none.
extern TCh_fi_Line1* Ch_fi_Line1;
TCh_fi_Line1& ChFiLineInstance(TCheckModule& Module, app::IPhoneModules& Phone,
                               app::TDataModulePhone* Telephony, const TChFiLineHost& Host);

// The conditions of the accounts filter dialog cleared (the other finance windows' closing).
void ClearAccountsFilterConditions();

// The accounts window as the window of table code 10.
void RegisterAccountsWindow(app::TShellModules& Modules);

}  // namespace finance
