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

#include <array>
#include <memory>

#include "app/finance/finance_form.h"
#include "app/finance/temp_line.h"

class QLabel;

namespace finance {

class TTemp_Line1 : public TFinanceForm {
 public:
  TTemp_Line1(TCheckModule& Module, TTempLineHost Host);
  ~TTemp_Line1() override;

  TTempLineLogic& Logic() { return *logic_; }

  // --- IFrameView ---
  void RedrawTitles() override;

  // The sorted and money grids (wwDBGrid1 is the main grid).
  app::TwwDBGrid* wwDBGrid2 = nullptr;
  app::TwwDBGrid* wwDBGrid3 = nullptr;
  QLabel* SQLlabel = nullptr;
  QLabel* CheckLabel = nullptr;
  QPushButton* DoneButton = nullptr;
  QPushButton* CloseButton = nullptr;
  QPushButton* DateButton = nullptr;
  QPushButton* SortButton = nullptr;
  // Status panels 1 to 4.
  std::array<QLabel*, 4> Panels{};

 protected:
  void Activated() override { logic_->FormActivate(); }
  void Deactivated() override { logic_->FormDeactivate(); }
  void Closing() override { logic_->FormClose(); }
  void ClearInstance() override;
  // Besides the caption, the status panels, the labels and the button captions.
  void Refresh() override;
  void hideEvent(QHideEvent* Event) override;

 private:
  void BuildMenus();
  void ShowGrid(const std::string& Grid);
  void OpenRecordView();
  void CellColors(bool Sorted, TField* Field, gui::TGridCellStyle& Style);

  TCheckModule& module_;
  std::unique_ptr<TTempLineLogic> logic_;
};

// The one work-table window, or none.
extern TTemp_Line1* Temp_Line1;
TTemp_Line1& TempLineInstance(TCheckModule& Module, const TTempLineHost& Host);

// The work-table window as the window of table codes 13 to 16.
void RegisterWorkTableWindow(app::TShellModules& Modules);

}  // namespace finance
