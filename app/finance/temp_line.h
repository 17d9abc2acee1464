// TTempLineLogic: the work-table window "Temp Line" without its widgets. It shows the finance
// module's in-memory work table: the rows a query, the monthly budget, a flagged list or the
// start of a reconciliation put there. In statement mode (the main window's reconcile item) it
// is where a bank statement is checked off: "Done" stamps the statement and shows its totals,
// and a second press ("Save") writes the rows back to the register. Otherwise it offers column
// statistics, replacing a column, writing the rows back, saving and restoring the table, a
// tab-separated export, a money listing and a sorted view.
//
// Writing back is offered only when the last fill of the work table carried whole register
// rows, so that a fill of a few columns can never clear the register's other fields.
//
// Uses (does not own) the finance module and the view, which outlive it. User-interface thread
// only; failures propagate to the caller (the Qt form hands them to the exception handler).
#pragma once

#include <array>
#include <functional>
#include <string>

#include "app/finance/finance_frame.h"
#include "app/shell/form_controls.h"

namespace finance {

class TCheckModule;

// The main window's links and the widget steps the frame's view lacks; an empty link is skipped.
struct TTempLineHost {
  TFrameHost Frame;
  // The main window's reconcile item: checked, and set.
  std::function<bool()> ReconcileChecked;
  std::function<void(bool)> SetReconcile;
  // The main window's status line, and its second status panel cleared.
  std::function<void(const std::string&)> ShowStatus;
  std::function<void()> ClearStatus2;
  // The window closes.
  std::function<void()> CloseWindow;
  // The grids: the main grid detached from (false) or attached again to its table; the grid
  // the navigator and the window show ("main", "sorted" or "money").
  std::function<void(bool)> AttachMainGrid;
  std::function<void(const std::string&)> ShowGrid;
  // The text viewer lists the money grid.
  std::function<void()> PrintMoneyGrid;
  // The table dialogs: a save ("Choose a new table ", asking before overwriting) or open
  // ("Choose a file to copy to the temp table") dialog starting in Folder, and the csv dialog
  // ("Select the csv file to create"); true with the file chosen.
  std::function<bool(bool Save, const std::string& Folder, std::string& File)> TableDialog;
  std::function<bool(const std::string& Folder, std::string& File)> CsvDialog;
};

class TTempLineLogic {
 public:
  static constexpr TRgb kFuchsia{255, 0, 255};
  static constexpr TRgb kYellow{255, 255, 0};
  static constexpr const char* kCheckLabel =
      "Check items appearing in statement. Press Done when finished.";

  TTempLineLogic(TCheckModule& Module, IFrameView& View, TTempLineHost Host);
  TTempLineLogic(const TTempLineLogic&) = delete;
  TTempLineLogic& operator=(const TTempLineLogic&) = delete;

  TFinanceFrameLogic Frame;
  app::TControl SqlLabel{"SQLlabel"};
  app::TControl CheckLabel{"CheckLabel"};
  app::TControl DoneButton{"DoneButton"};
  app::TControl CloseButton{"CloseButton"};
  app::TControl DateButton{"DateButton"};
  app::TControl SortButton{"SortButton"};
  app::TMenuItem Operations1{"Operations1", "Operations", ""};
  app::TMenuItem Select1{"Select1", "Select", ""};
  app::TMenuItem UpdateAdvance1{"UpdateAdvance1", "Update Advance", ""};
  app::TMenuItem UpdateChecks1{"UpdateChecks1", "Update Checks", ""};
  app::TMenuItem Misc1{"Misc1", "Misc", ""};
  app::TMenuItem PrintMoney1{"PrintMoney1", "Print money", ""};
  app::TMenuItem Createcsvfile1{"Createcsvfile1", "Create csv file", ""};
  app::TMenuItem EmptyTable1{"EmptyTable1", "Empty Table", ""};
  app::TMenuItem Save1{"Save1", "Save", ""};
  app::TMenuItem SaveAs1{"SaveAs1", "Save As", ""};
  app::TMenuItem Restore1{"Restore1", "Restore", ""};
  app::TMenuItem RestorefromTemp1{"RestorefromTemp1", "Restore from Temp", ""};
  app::TMenuItem WriteRecord1{"WriteRecord1", "Write Record", ""};
  app::TMenuItem PrimaryIndex1{"PrimaryIndex1", "Primary Index", ""};
  app::TMenuItem Reconcile1{"Reconcile1", "Reconcile", ""};
  app::TMenuItem ViewSort1{"ViewSort1", "View Sort", ""};
  app::TMenuItem DBchecked1{"DBchecked1", "DB_checked", ""};
  app::TMenuItem ThisStatement1{"ThisStatement1", "This Statement", ""};
  app::TMenuItem Sums1{"Sums1", "Sums", ""};
  app::TMenuItem Sum1{"Sum1", "Sum", ""};
  app::TMenuItem Min1{"Min1", "Min", ""};
  app::TMenuItem Max1{"Max1", "Max", ""};
  app::TMenuItem Avg1{"Avg1", "Avg", ""};
  app::TMenuItem Count1{"Count1", "Count", ""};
  app::TMenuItem Replace1{"Replace1", "Replace", ""};

  // Status panels 1 to 4 of the window.
  const std::string& Panel(int Number) const { return panels_.at(static_cast<size_t>(Number - 1)); }
  bool StatementMode() const { return statementMode_; }
  bool Descending() const { return descending_; }
  bool SortedViewShown() const { return sortedShown_; }

  void FormCreate();
  void FormActivate();
  void DoneButtonClick();
  // A title click on the main grid (Sorted false) or on the sorted grid.
  void TitleButtonClick(bool Sorted, const std::string& Field);
  // The colour of a title; of a Dates cell whose row has StatDate (Sorted: in the sorted grid),
  // false keeping the grid's own.
  TRgb TitleColor(const std::string& Field) const;
  bool DatesCellColor(bool Sorted, const std::string& Field, TDateTime RowStatDate,
                      TRgb& Color) const;
  void ViewSort1Click();
  void DBchecked1Click();
  void ThisStatement1Click();
  // The Sums items, each toggled (the group unchecks the others).
  void SumsItemClick(app::TMenuItem& Item);
  void UpdateChecks1Click();
  void UpdateAdvance1Click();
  void EmptyTable1Click();
  void DateTimePicker1Click();
  void DateButtonClick();
  void Select1Click();
  void PrintMoney1Click();
  // The money grid's "C" button.
  void MoneyGridButtonClick();
  void Createcsvfile1Click();
  void Save1Click();
  void SaveAs1Click() { TableFileClick(true); }
  void Restore1Click() { TableFileClick(false); }
  void RestorefromTemp1Click();
  void WriteRecord1Click();
  void PrimaryIndex1Click();
  // The corner buttons "R" and "X".
  void RecordViewOpening();
  void FormDeactivate();
  void FormClose();

 private:
  bool HasRows();
  void SetUpdateItems();
  void SetDatePicker(bool On);
  void TableFileClick(bool Save);
  void SetPanel(int Number, const std::string& Text);
  void ShowStatistic(const std::string& Field);

  TCheckModule& module_;
  IFrameView& view_;
  TTempLineHost host_;
  std::array<std::string, 4> panels_;
  bool statementMode_ = false;
  bool descending_ = false;
  bool sortedShown_ = false;
  bool deactivationAttached_ = false;
  std::string tableFolder_;
};

}  // namespace finance
