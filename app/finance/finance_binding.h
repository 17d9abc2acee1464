// Binds the finance windows' headless controls and menu items to their Qt widgets and actions:
// the widget shows the state (caption, hint, enabled, visible, check mark) and repaints on each
// change; a triggered action runs its handler as a guarded slot.
//
// The bindings live as long as the window; the window clears them (Unbind) before its logic
// goes. User-interface thread only.
#pragma once

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

#include "app/finance/finance_frame.h"
#include "app/shell/form_controls.h"
#include "platform/gui/dataset_grid.h"
#include "platform/gui/record_view_dialog.h"

namespace finance {

class TBindings {
 public:
  TBindings() = default;
  TBindings(const TBindings&) = delete;
  TBindings& operator=(const TBindings&) = delete;
  ~TBindings() { Unbind(); }

  // A new action in Menu for Item, running Handler when triggered.
  QAction* Item(QMenu* Menu, app::TMenuItem& Item, std::function<void()> Handler);
  // A new menu of Bar for Item (a menu of the menu bar): the menu follows the item's enabled,
  // visible and hint.
  QMenu* Menu(QMenuBar* Bar, app::TMenuItem& Item);
  // The widget follows the control's visible, enabled and hint.
  void Control(app::TControl& Control, QWidget* Widget);
  void Unbind();

 private:
  std::vector<app::TControl*> bound_;
};

// A record view's fields one under the other, each (field name, label) with its label (empty:
// the field's display name).
std::vector<gui::TRecordViewRow> OneFieldRows(
    std::initializer_list<std::pair<const char*, const char*>> Fields);

// A grid cell's text in Color when it is not selected (a selected cell keeps the grid's
// highlighted-text colour, white).
void SetCellTextColour(gui::TGridCellStyle& Style, const TRgb& Color);

// A grid cell drawn on Color.
void SetCellBackground(gui::TGridCellStyle& Style, const TRgb& Color);

// A colour of the finance windows' painting as Qt's.
QColor ToQColor(const TRgb& Color);

// The grid's titles as the frame paints them: the highlighted title lime, the others in the
// button face.
void PaintTitles(gui::TDBGrid& Grid, const TFinanceFrameLogic& Frame);

// The finance windows' balance cells: a Bal cell whose text holds "-" drawn in red.
void PaintBalanceCell(TField* Field, gui::TGridCellStyle& Style);

}  // namespace finance
