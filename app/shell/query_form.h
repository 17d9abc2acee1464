// TQuery_Line1: the window of table code 17, showing the rows of the last register SELECT run
// from the SQL box in a grid over the register query. A live result is edited in place; a
// canned one is read-only. From it the user views a row in the record view, filters, prints a
// listing, and copies rows into the finance work table.
//
// One window at a time: QueryLineInstance creates it when the global reference is empty; it
// frees itself when closed, after the main window forgot it, and clears the reference. The
// query and the work table belong to the finance module and must outlive the window (closing
// the Checks work area closes every child window first). User-interface thread only; every
// handler runs as a guarded slot.
#pragma once

#include <QMainWindow>
#include <memory>
#include <string>

#include "app/common/db_controls.h"
#include "app/common/my_db_tables.h"
#include "app/shell/shell_modules.h"
#include "platform/gui/db_navigator.h"

class QLabel;
class QPushButton;

namespace gui {
class TStatusPanels;
}

namespace app {

class TQuery_Line1 : public QMainWindow, public IChildForm {
 public:
  TQuery_Line1(IStoreQuery& Query, TlumMemTable& WorkTable);
  ~TQuery_Line1() override;

  // IChildForm.
  void ShowForm() override;
  void CloseForm() override;

  // Handlers.
  void FormActivate();
  void GoMain();
  void Grid1ButtonClick();
  void ClearFilter1Click();
  void FilterDialog1Click();
  void PrintTable1Click();
  void AddToTemp1Click();
  void CopyToTemp1Click();
  void AppendToTemp1Click();
  void Font1Click();

  TwwDBGrid* wwDBGrid1;
  TwwRecordViewDialog wwRecordViewDialog1;
  TwwFilterDialog wwFilterDialog1;
  QLabel* Label1;
  gui::TDBNavigator* wwDBNavigator1;
  QPushButton* RecordViewButton;
  QPushButton* Main1;
  gui::TStatusPanels* fcStatusBar1;
  QAction* ClearFilter1;
  QAction* FilterDialog1;
  QAction* PrintTable1;
  QAction* AddToTemp1;
  QAction* CopyToTemp1;
  QAction* AppendToTemp1;
  QAction* Font1;

  bool SkipActivation() const { return skip_; }

 protected:
  bool event(QEvent* Event) override;
  void changeEvent(QEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

 private:
  void FormCreate();
  // Shows the columns of the window that the result holds (every field when it holds none).
  void ChooseColumns();
  // Runs the main window's Copy or Append to Temp with the grid detached, attaching it again
  // however that ends.
  void FillWorkTable(bool Append);

  IStoreQuery& query_;
  TlumMemTable& workTable_;
  std::unique_ptr<TDataSource> dsQueryChecks_;
  bool skip_ = false;
  bool closed_ = false;
};

// The one query window, or none.
extern TQuery_Line1* Query_Line1;
TQuery_Line1& QueryLineInstance(IStoreQuery& Query, TlumMemTable& WorkTable);

}  // namespace app
