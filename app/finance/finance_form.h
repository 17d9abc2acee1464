// TFinanceForm: what the Qt forms of the finance grid windows (register, work table, accounts,
// future transactions, payees, currencies, budget list, budget words) share on the screen: the
// window over one data source with its grid (and its corner button), navigator, top row of
// search boxes and buttons, Main button, field-list box and status bar, the window's filter
// dialog and record view dialog, a hidden rich-text editor of the memo field, the widgets' side
// of the frame's view (IFrameView), the activation, deactivation, click and close events handed
// to the window's logic as guarded slots, and the menu items of the frame bound to their
// actions.
//
// A window derives from it, makes its logic (passing itself as the view), binds its items and
// controls through Bindings(), and answers the hooks below. The derived destructor calls
// Detach() before its logic goes, so that no binding outlives the controls it points at.
// User-interface thread only; every handler runs as a guarded slot.
#pragma once

#include <QMainWindow>
#include <functional>
#include <string>
#include <vector>

#include "app/common/db_controls.h"
#include "app/finance/finance_binding.h"
#include "app/finance/finance_frame.h"
#include "app/finance/search_box.h"
#include "app/shell/shell_modules.h"
#include "platform/gui/db_navigator.h"

class QHBoxLayout;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace finance {

// One column of a window's grid: field, title, width in characters (0: the field's display
// width), check box ("Y"/"N" texts for a text field), read-only.
struct TFormColumn {
  const char* Field;
  const char* Title;
  int Width = 0;
  bool CheckBox = false;
  bool ReadOnly = false;
};

class TFinanceForm;

// The frame's links to the main window (MainForm1) for the window Window gives (none once it
// closed): Main shows the main window, closing makes the main window forget it and clears the
// accounts filter dialog's conditions.
TFrameHost MainWindowFrameHost(std::function<TFinanceForm*()> Window);

class TFinanceForm : public QMainWindow, public virtual IFrameView, public app::IChildForm {
 public:
  // FormName names the window (and its grid's stored layout when KeepsLayout); Caption is the
  // caption until the first activation describes the table. The grid's corner button reads "R".
  TFinanceForm(const char* FormName, const char* Caption, TDataSource* Source,
               const std::vector<TFormColumn>& Columns, bool KeepsLayout);
  ~TFinanceForm() override;

  // --- IChildForm ---
  void ShowForm() override;
  void CloseForm() override { close(); }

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

  // The grid bound to its data source again.
  void ReattachGrid();
  // The window's caption from its frame.
  void ShowCaption();
  // The main window's outside clearing of the window's filter conditions.
  void ClearFilterDialogs();
  // The memo editor's text cleared (the field keeps its value) and the editor hidden.
  void HideMemoEditor();

  app::TwwDBGrid* wwDBGrid1;
  // The memo's editor, when the table has a memo shown (else null).
  app::TwwDBRichEdit* wwDBRichEdit1 = nullptr;
  gui::TDBNavigator* wwDBNavigator1;
  // Null in a window that has a Close button of its own instead.
  QPushButton* MainButton;
  QPlainTextEdit* Memo1;
  app::TwwFilterDialog FilterDialog;
  app::TwwRecordViewDialog RecordView;

 protected:
  // The frame of the window's logic, once made; the field list and (when kept) the Main
  // button get bound. Without WithMainButton the Main button goes.
  void SetFrame(TFinanceFrameLogic& Frame, bool WithMainButton = true);
  TFinanceFrameLogic* Frame() const { return frame_; }
  TBindings& Bindings() { return bindings_; }
  // A search box in the top row, bound to Box (visible, hint, field, upper case).
  gui::TIncrementalSearch* AddSearch(TSearchBox& Box);
  // A search box in the top row named Name, searching the window's data source when Attached;
  // the window looks after its field.
  gui::TIncrementalSearch* AddSearch(const char* Name, bool Attached);
  // A widget in the top row after the navigator, the search boxes and the widgets added before.
  void AddToTopRow(QWidget* Widget);
  // A widget above the top row, or between the top row and the grids.
  void AddAboveTopRow(QWidget* Widget);
  void AddBelowTopRow(QWidget* Widget);
  // Another grid (named Name) under the window's grid, over Source; no columns: every field.
  app::TwwDBGrid* AddGrid(const char* Name, TDataSource* Source,
                          const std::vector<TFormColumn>& Columns);
  // The caption and hint of the grid's corner button.
  void SetCorner(const std::string& Caption, const std::string& Hint = "");
  // The filter dialog starts on Field's condition.
  void SetFilterDefaultField(const std::string& Field);
  // The frame's filter and print items (Clear Filter, Filter Dialog, Print Table) in Menu;
  // PrintTable replaces the frame's Print Table when set.
  void AddFilterItems(QMenu* Menu, std::function<void()> PrintTable = {});
  // Runs the record view dialog on the current row.
  void RunRecordView();
  // A hidden rich-text editor bound to the memo field Field, whose grid cells open its editor
  // dialog (captioned Caption) on a double click instead of being edited in place.
  void AddMemoEditor(const char* Field, const char* Caption);
  // The grid's stored layout read (after the window's own set-up).
  void LoadLayout();
  // Runs Handler as a guarded slot, then shows what it changed (Refresh).
  void Run(const std::function<void()>& Handler);
  // Shows what a handler of the logic changed that has no binding of its own: the caption.
  virtual void Refresh() { ShowCaption(); }
  // Unbinds the controls and detaches the widgets from the data source; the derived destructor
  // calls it before its logic goes.
  void Detach();
  // The window has closed (its logic's closing steps ran).
  bool Closed() const { return closed_; }

  // Hooks of the window's logic, each run as a guarded slot.
  virtual void Activated() = 0;
  virtual void Deactivated() {}
  virtual void Clicked() {}
  virtual void TitleClicked(const std::string& /*Field*/) {}
  // The logic's closing steps; then the window clears its global reference.
  virtual void Closing() = 0;
  virtual void ClearInstance() = 0;

  bool event(QEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

 private:
  std::string formName_;
  bool keepsLayout_;
  TDataSource* source_;
  TFinanceFrameLogic* frame_ = nullptr;
  QVBoxLayout* column_;
  QHBoxLayout* top_;
  // Widgets in the top row after the navigator.
  int topCount_ = 0;
  std::vector<gui::TIncrementalSearch*> searches_;
  std::vector<app::TwwDBGrid*> grids_;
  TBindings bindings_;
  bool closed_ = false;
};

}  // namespace finance
