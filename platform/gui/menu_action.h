// The windows' menu items and status bars: TActionMenuItem lets headless code reach a QAction
// through the common library's menu-item interface (check mark) and adds the enabled, visible,
// caption and hint of an item; TStatusPanels is a status bar of fixed panels whose panel 0
// shows the hint of the item under the mouse.
#pragma once

#include <QAction>
#include <QActionGroup>
#include <QLabel>
#include <QStatusBar>
#include <string>
#include <vector>

#include "general/menu_item.h"

namespace gui {

// A status bar of panels, each a share of the width (percent). Owned by its parent widget.
class TStatusPanels : public QStatusBar {
 public:
  TStatusPanels(QWidget* Parent, const std::vector<int>& Percentages);
  int PanelCount() const { return static_cast<int>(panels_.size()); }
  // An index outside the panels is ignored.
  void SetPanelText(int Index, const std::string& Text);
  std::string PanelText(int Index) const;

 protected:
  void resizeEvent(QResizeEvent* Event) override;

 private:
  std::vector<QLabel*> panels_;
  std::vector<int> percentages_;
};

// Adapts a QAction (not owned; it belongs to its menu) to the application's item interface.
// With Panels set, hovering the item shows its hint in panel 0.
class TActionMenuItem : public general::IMenuItem {
 public:
  explicit TActionMenuItem(QAction* Action, TStatusPanels* Panels = nullptr);

  bool Checked() const override { return action_->isChecked(); }
  void SetChecked(bool Value) override;
  bool Enabled() const { return action_->isEnabled(); }
  void SetEnabled(bool Value) { action_->setEnabled(Value); }
  bool Visible() const { return action_->isVisible(); }
  void SetVisible(bool Value) { action_->setVisible(Value); }
  std::string Caption() const;
  void SetCaption(const std::string& Value);
  std::string Hint() const;
  void SetHint(const std::string& Value);
  QAction* Action() const { return action_; }

 private:
  QAction* action_;
};

// A group of radio items in which, unlike Qt's default, none may be checked.
QActionGroup* MakeRadioGroup(QObject* Parent, const std::vector<QAction*>& Items);

}  // namespace gui
