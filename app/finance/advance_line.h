// TAdvanceLineLogic: the future-transactions window "Advance Line" without its widgets. It shows
// the pending rows of Advance (DBChecked "Y") in record-number or date order, the order going
// through the finance module's table selection so that the main window's table code and its
// checked Tables item follow, and sets a new withdrawal or deposit into every pending row of
// the current row's payee.
//
// Uses (does not own) the finance module and the view, which outlive it. User-interface thread
// only; failures propagate to the caller (the Qt form hands them to the exception handler).
#pragma once

#include <functional>
#include <string>

#include "app/finance/finance_frame.h"
#include "app/finance/search_box.h"
#include "app/shell/form_controls.h"

namespace finance {

class TCheckModule;

// The main window's links and the one widget step the frame's view lacks; an empty link is
// skipped.
struct TAdvanceLineHost {
  TFrameHost Frame;
  // The main window's current table code.
  std::function<int()> TableCode;
  // The grid is bound to its data source again (columns and order follow the table).
  std::function<void()> ReattachGrid;
};

class TAdvanceLineLogic {
 public:
  static constexpr const char* kActiveFilter = "dbchecked = 'Y'";

  TAdvanceLineLogic(TCheckModule& Module, IFrameView& View, TAdvanceLineHost Host);
  TAdvanceLineLogic(const TAdvanceLineLogic&) = delete;
  TAdvanceLineLogic& operator=(const TAdvanceLineLogic&) = delete;

  TFinanceFrameLogic Frame;
  app::TMenuItem Recno1{"Recno1", "Rec_no", ""};
  app::TMenuItem Dates1{"Dates1", "Dates", ""};
  app::TMenuItem Active1{"Active1", "Active", ""};
  app::TMenuItem Update1{"Update1", "Update", ""};
  app::TMenuItem Updatewithd1{"Updatewithd1", "Update withd", ""};
  app::TMenuItem Updatedep1{"Updatedep1", "Update dep", ""};
  TSearchBox wwIncrementalSearch1{"wwIncrementalSearch1"};
  TSearchBox wwIncrementalSearch2{"wwIncrementalSearch2"};

  // Creation: the active rows, the Font and date-picker items from their settings.
  void FormCreate();
  // Activation; skipped once after the window's own dialog.
  void FormActivate();
  void Active1Click();
  void Recno1Click() { SelectOrder(5); }
  void Dates1Click() { SelectOrder(6); }
  // Titles "RecNo" and "Dates" change the order; the others do nothing.
  void TitleButtonClick(const std::string& Field);
  void Updatewithd1Click() { UpdateAmounts(true); }
  void Updatedep1Click() { UpdateAmounts(false); }
  // A click on the window hides the field list.
  void FormClick() { Frame.HideFieldList(false); }
  // The record view dialog is opening.
  void RecordViewOpening() { Frame.SkipActivation = true; }
  void FormClose();

 private:
  void SelectOrder(int Code);
  // The activation's own set-up for the current table code.
  void SetUpView();
  void UpdateAmounts(bool Withdrawals);

  TCheckModule& module_;
  IFrameView& view_;
  TAdvanceLineHost host_;
};

}  // namespace finance
