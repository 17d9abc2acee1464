/*
 * Keeps Qt actions, menus and widgets in step with headless controls by installing a closure in
 * each control's OnChange and running it once, so that the first display and later changes take
 * the same path. The bound controls are remembered so that Unbind can empty those closures before
 * either side goes away. The remaining functions build record view rows, turn finance colours into
 * Qt or grid-cell form and apply them to titles and cells.
 */
#include "app/finance/finance_binding.h"

#include <QKeySequence>

#include "platform/gui/qt_text.h"
#include "platform/gui/slot_guard.h"

namespace finance {

QAction* TBindings::Item(QMenu* Menu, app::TMenuItem& Item, std::function<void()> Handler) {
  QAction* action = Menu->addAction(ToQString(Item.Caption()));
  action->setObjectName(ToQString(Item.Name()));
  if (!Item.ShortCut().empty()) {
    action->setShortcut(QKeySequence(ToQString(Item.ShortCut())));
  }
  // Qt shows a check mark only on a checkable action, so the item is made one even if it is never
  // checked.
  action->setCheckable(true);
  bound_.push_back(&Item);
  Item.OnChange = [&Item, action] {
    action->setText(ToQString(Item.Caption()));
    action->setStatusTip(ToQString(Item.Hint()));
    action->setToolTip(ToQString(Item.Hint()));
    action->setEnabled(Item.Enabled());
    action->setVisible(Item.Visible());
    action->setChecked(Item.Checked());
  };
  Item.OnChange();
  // The action is the connection's context, so the connection ends with the action; Unbind does
  // not drop it.
  QObject::connect(action, &QAction::triggered, action,
                   gui::Guarded([&Item, action, Handler](bool) {
                     // The item's check mark is the logic's: the click does not toggle it.
                     action->setChecked(Item.Checked());
                     if (Handler) Handler();
                   }));
  return action;
}

QMenu* TBindings::Menu(QMenuBar* Bar, app::TMenuItem& Item) {
  QMenu* menu = Bar->addMenu(ToQString(Item.Caption()));
  menu->setObjectName(ToQString(Item.Name()));
  QAction* action = menu->menuAction();
  bound_.push_back(&Item);
  // The caption was read once above; a later change to it does not reach the menu.
  Item.OnChange = [&Item, action] {
    action->setEnabled(Item.Enabled());
    action->setVisible(Item.Visible());
    action->setStatusTip(ToQString(Item.Hint()));
    action->setToolTip(ToQString(Item.Hint()));
  };
  Item.OnChange();
  return menu;
}

void TBindings::Control(app::TControl& Control, QWidget* Widget) {
  bound_.push_back(&Control);
  Control.OnChange = [&Control, Widget] {
    Widget->setVisible(Control.Visible());
    Widget->setEnabled(Control.Enabled());
    Widget->setToolTip(ToQString(Control.Hint()));
    Widget->setStatusTip(ToQString(Control.Hint()));
  };
  Control.OnChange();
}

void TBindings::Unbind() {
  // A control bound twice is listed twice, and clearing it again does no harm.
  for (app::TControl* control : bound_) control->OnChange = nullptr;
  bound_.clear();
}

std::vector<gui::TRecordViewRow> OneFieldRows(
    std::initializer_list<std::pair<const char*, const char*>> Fields) {
  std::vector<gui::TRecordViewRow> rows;
  for (const auto& [field, label] : Fields) rows.push_back({{field, label}});
  return rows;
}

QColor ToQColor(const TRgb& Color) {
  return QColor(Color.R, Color.G, Color.B);
}

void PaintTitles(gui::TDBGrid& Grid, const TFinanceFrameLogic& Frame) {
  const std::string& field = Frame.HighlightedTitle();
  Grid.HighlightTitle(field, ToQColor(Frame.TitleColor(field)),
                      ToQColor(TFinanceFrameLogic::kButtonFace));
}

void SetCellTextColour(gui::TGridCellStyle& Style, const TRgb& Color) {
  Style.HasForeground = true;
  // Packed as 0xRRGGBB: red 255, green 128, blue 0 gives 0xFF8000.
  Style.Foreground = (static_cast<uint32_t>(Color.R) << 16) |
                     (static_cast<uint32_t>(Color.G) << 8) | static_cast<uint32_t>(Color.B);
}

void SetCellBackground(gui::TGridCellStyle& Style, const TRgb& Color) {
  Style.HasBackground = true;
  Style.Background = (static_cast<uint32_t>(Color.R) << 16) |
                     (static_cast<uint32_t>(Color.G) << 8) | static_cast<uint32_t>(Color.B);
}

void PaintBalanceCell(TField* Field, gui::TGridCellStyle& Style) {
  TRgb color;
  // A null field leaves the style untouched, and color is used only when BalanceCellColor returns
  // true.
  if (Field != nullptr && TFinanceFrameLogic::BalanceCellColor(
                              Field->FieldName(), Field->DisplayText(), false, color)) {
    SetCellTextColour(Style, color);
  }
}

}  // namespace finance
