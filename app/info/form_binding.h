// The binding of the information windows: the state of their controls and menu items (held by
// the headless logic) shown on widgets and actions, and the clicks on them run as the logic's
// commands, each inside a guarded slot.
//
// The binding lives as long as its window and forgets every control and item it bound when it
// goes, so that a logic outliving its widgets never repaints them. User-interface thread only.
#pragma once

#include <QString>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/form_controls.h"

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QWidget;

namespace app {

// A caption as a menu or button shows it ("&" stays a character).
QString CaptionText(const std::string& Caption);

class TFormBinding {
 public:
  // After runs once a command ran (the window shows what changed).
  explicit TFormBinding(std::function<void()> After = {});
  ~TFormBinding();
  TFormBinding(const TFormBinding&) = delete;
  TFormBinding& operator=(const TFormBinding&) = delete;

  // Visible and enabled of any widget.
  void Widget(TControl& Control, QWidget* Target);
  // A button: also its caption and hint; a click runs the control's command.
  void Button(TControl& Control, QPushButton* Target);
  void Label(TControl& Control, QLabel* Target);
  // A menu of the menu bar with its items; each item's shortcut works in the window.
  QMenu* Menu(QMenuBar* Bar, TMenuItem& Menu, const std::vector<TMenuItem*>& Items);
  // An action bound to Item (caption, hint, enabled, visible, check mark).
  void Action(TMenuItem& Item, QAction* Target);
  // Repaints everything bound.
  void Sync();

 private:
  std::function<void()> after_;
  std::vector<TControl*> bound_;
};

}  // namespace app
