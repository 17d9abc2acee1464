// TTemp_Line1: the work-table window "Temp Line" on the screen, a thin form over TTempLineLogic:
// the main grid over the work table with its 25 columns, the sorted grid and the money grid
// (hidden until asked for), the SQL label and the check label, the buttons Done, Close, Date
// and Sort, the navigator, the four status panels, the field list, the record view, the
// window's own filter dialog and the menus Operations, Misc, Reconcile, Sums and Help.
//
// One window at a time: TempLineInstance creates it when the global reference is empty; it frees
// itself when closed and clears the reference. The finance module must outlive it.
// User-interface thread only; every handler runs as a guarded slot.
#pragma once

#include <QMainWindow>
#include <array>
#include <memory>

#include "app/common/db_controls.h"
#include "app/finance/finance_binding.h"
#include "app/finance/temp_line.h"
#include "app/shell/shell_modules.h"
#include "platform/gui/db_navigator.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace finance {

class TTemp_Line1 : public QMainWindow, public IFrameView, public app::IChildForm {
 public:
  TTemp_Line1(TCheckModule& Module, TTempLineHost Host);
  ~TTemp_Line1() override;

  TTempLineLogic& Logic() { return *logic_; }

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

  // The main, sorted and money grids.
  app::TwwDBGrid* wwDBGrid1;
  app::TwwDBGrid* wwDBGrid2;
  app::TwwDBGrid* wwDBGrid3;
  gui::TDBNavigator* wwDBNavigator1;
  QLabel* SQLlabel;
  QLabel* CheckLabel;
  QPushButton* DoneButton;
  QPushButton* CloseButton;
  QPushButton* DateButton;
  QPushButton* SortButton;
  QPlainTextEdit* Memo1;
  // Status panels 1 to 4.
  std::array<QLabel*, 4> Panels{};

 protected:
  bool event(QEvent* Event) override;
  void hideEvent(QHideEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

 private:
  void BuildMenus();
  // Runs a handler of the logic as a guarded slot, then shows what it changed that has no
  // binding of its own: the caption, the status panels and the button captions.
  void Run(const std::function<void()>& Handler);
  void ShowState();
  void ShowGrid(const std::string& Grid);
  void RunRecordView();
  void CellColors(bool Sorted, TField* Field, gui::TGridCellStyle& Style);

  TCheckModule& module_;
  std::unique_ptr<TTempLineLogic> logic_;
  app::TwwFilterDialog filterDialog_;
  app::TwwRecordViewDialog recordView_;
  TBindings bindings_;
  bool closed_ = false;
};

// The one work-table window, or none.
extern TTemp_Line1* Temp_Line1;
TTemp_Line1& TempLineInstance(TCheckModule& Module, const TTempLineHost& Host);

// The work-table window as the window of table codes 13 to 16.
void RegisterWorkTableWindow(app::TShellModules& Modules);

}  // namespace finance
