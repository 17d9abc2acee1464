// TChecks_Line1: the register window "Checks Line" on the screen, a thin form over
// TChecksLineLogic: the grid over Checks with its 25 columns, the navigator, the two search
// boxes, the Main button, the field list, the record view and the menus.
//
// One window at a time: ChecksLineInstance creates it when the global reference is empty; it
// frees itself when closed and clears the reference. The finance module must outlive it.
// User-interface thread only; every handler runs as a guarded slot.
#pragma once

#include <QMainWindow>
#include <memory>

#include "app/common/db_controls.h"
#include "app/finance/checks_line.h"
#include "app/finance/finance_binding.h"
#include "app/shell/shell_modules.h"
#include "platform/gui/db_navigator.h"

class QPlainTextEdit;
class QPushButton;

namespace finance {

class TChecks_Line1 : public QMainWindow, public IChecksLineView, public app::IChildForm {
 public:
  TChecks_Line1(TCheckModule& Module, TChecksLineHost Host);
  ~TChecks_Line1() override;

  TChecksLineLogic& Logic() { return *logic_; }

  // --- IChildForm ---
  void ShowForm() override;
  void CloseForm() override { close(); }
  // The main window's outside clearing of the filter conditions.
  void ClearFilterDialogs() { logic_->Frame.ClearFilterDialogs(); }

  // --- IChecksLineView ---
  bool FilterDialogHasConditions() override;
  bool RunFilterDialogKept() override;
  bool ExecuteFilterDialog() override;
  void ResetFilterDialog() override;
  void PrintGrid() override;
  void SetDatePicker(bool On) override;
  void ShowFieldList(const std::vector<std::string>& Lines) override;
  void HideFieldList() override;
  void RedrawTitles() override;
  void ReattachGrid() override;
  void FocusGrid() override;

  app::TwwDBGrid* wwDBGrid1;
  gui::TDBNavigator* wwDBNavigator1;
  gui::TIncrementalSearch* wwIncrementalSearch1;
  gui::TIncrementalSearch* wwIncrementalSearch2;
  QPushButton* MainButton;
  QPlainTextEdit* Memo1;
  // The hidden editor of the Memo field, whose dialog a double click on a Memo cell opens.
  app::TwwDBRichEdit* wwDBRichEdit1;

 protected:
  bool event(QEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

 private:
  void BuildMenus();
  void ShowCaption();
  // The boxes' search fields from the search mode.
  void ShowSearchFields();
  void RunRecordView();
  void RunMemoEditor();

  TCheckModule& module_;
  std::unique_ptr<TChecksLineLogic> logic_;
  app::TwwFilterDialog filterDialog_;
  app::TwwRecordViewDialog recordView_;
  TBindings bindings_;
  bool closed_ = false;
  bool deactivationAttached_ = true;
};

// The one register window, or none.
extern TChecks_Line1* Checks_Line1;
TChecks_Line1& ChecksLineInstance(TCheckModule& Module, const TChecksLineHost& Host);

}  // namespace finance
