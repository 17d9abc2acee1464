// The state of a window's controls and menu items, held without widgets so that the main
// window's logic runs and is tested headless. A Qt form binds each control to its widget or
// action: it shows the state, and reports clicks back through OnClick.
//
// The logic is the only owner of the state; a binding never changes it on its own. Each change
// calls OnChange, through which the binding repaints. User-interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "general/menu_item.h"

namespace app {

// A button, label, box or the SQL text: caption, text, hint, enabled and visible.
class TControl {
 public:
  explicit TControl(std::string Name) : name_(std::move(Name)) {}
  virtual ~TControl() = default;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  const std::string& Name() const { return name_; }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool Value);
  bool Visible() const { return visible_; }
  void SetVisible(bool Value);
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& Value);
  const std::string& Hint() const { return hint_; }
  void SetHint(const std::string& Value);
  // The text a user edits (the SQL box's statement).
  const std::string& Text() const { return text_; }
  void SetText(const std::string& Value);

  // The binding's repaint; runs after every change.
  std::function<void()> OnChange;
  // What a click runs; a control without it does nothing when clicked.
  std::function<void()> OnClick;

  // A click as the user makes it: runs OnClick when the control is enabled and visible.
  void Click();

 protected:
  void Changed();

 private:
  std::string name_;
  bool enabled_ = true;
  bool visible_ = true;
  std::string caption_;
  std::string hint_;
  std::string text_;
};

// A menu item: a control with a check mark, a shortcut and an optional radio group, in which
// checking one item unchecks the others. A menu's own entry on the menu bar is an item too.
class TMenuItem : public TControl, public general::IMenuItem {
 public:
  TMenuItem(std::string Name, std::string Caption, std::string ShortCut);

  bool Checked() const override { return checked_; }
  void SetChecked(bool Value) override;
  const std::string& ShortCut() const { return shortCut_; }
  // Puts the items in one radio group (none of them need be checked).
  static void MakeRadioGroup(const std::vector<TMenuItem*>& Items);
  bool InRadioGroup() const { return group_ != nullptr; }
  // A command no module has taken on yet: it shows disabled whatever its enabled state says.
  bool Available() const { return static_cast<bool>(OnClick); }

 private:
  std::string shortCut_;
  bool checked_ = false;
  std::shared_ptr<std::vector<TMenuItem*>> group_;
};

}  // namespace app
