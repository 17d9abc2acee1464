// TChecks_Line1: the register window "Checks Line" on the screen, a thin form over
// TChecksLineLogic: the grid over Checks with its 25 columns, the navigator, the two search
// boxes, the Main button, the field list, the record view, the memo editor and the menus.
//
// One window at a time: ChecksLineInstance creates it when the global reference is empty; it
// frees itself when closed and clears the reference. The finance module must outlive it.
// User-interface thread only; every handler runs as a guarded slot.
#pragma once

#include <memory>

#include "app/finance/checks_line.h"
#include "app/finance/finance_form.h"

namespace finance {

class TChecks_Line1 : public TFinanceForm, public IChecksLineView {
 public:
  TChecks_Line1(TCheckModule& Module, TChecksLineHost Host);
  ~TChecks_Line1() override;

  TChecksLineLogic& Logic() { return *logic_; }

  // --- IChecksLineView ---
  void PrintGrid() override;
  void ReattachGrid() override { TFinanceForm::ReattachGrid(); }
  void FocusGrid() override;

  gui::TIncrementalSearch* wwIncrementalSearch1;
  gui::TIncrementalSearch* wwIncrementalSearch2;

 protected:
  void Activated() override;
  void Deactivated() override;
  void Clicked() override { logic_->Frame.HideFieldList(true); }
  void TitleClicked(const std::string& Field) override;
  void Closing() override { logic_->FormClose(); }
  void ClearInstance() override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void BuildMenus();
  // The boxes' search fields from the search mode.
  void ShowSearchFields();

  std::unique_ptr<TChecksLineLogic> logic_;
  bool deactivationAttached_ = true;
};

// The one register window, or none.
extern TChecks_Line1* Checks_Line1;
TChecks_Line1& ChecksLineInstance(TCheckModule& Module, const TChecksLineHost& Host);

}  // namespace finance
