/*
 * Holds the state of controls and menu items for a binding to show. A setter given the value it
 * already has returns at once, so OnChange runs for real changes.
 */
#include "app/shell/form_controls.h"

namespace app {

void TControl::SetEnabled(bool Value) {
  if (enabled_ == Value) return;
  enabled_ = Value;
  Changed();
}

void TControl::SetVisible(bool Value) {
  if (visible_ == Value) return;
  visible_ = Value;
  Changed();
}

void TControl::SetCaption(const std::string& Value) {
  if (caption_ == Value) return;
  caption_ = Value;
  Changed();
}

void TControl::SetHint(const std::string& Value) {
  if (hint_ == Value) return;
  hint_ = Value;
  Changed();
}

void TControl::SetText(const std::string& Value) {
  if (text_ == Value) return;
  text_ = Value;
  Changed();
}

void TControl::Click() {
  if (enabled_ && visible_ && OnClick) OnClick();
}

void TControl::Changed() {
  if (OnChange) OnChange();
}

TMenuItem::TMenuItem(std::string Name, std::string Caption, std::string ShortCut)
    : TControl(std::move(Name)), shortCut_(std::move(ShortCut)) {
  SetCaption(Caption);
}

void TMenuItem::SetChecked(bool Value) {
  // The others are unchecked before this item's own state changes. The recursion ends there,
  // because SetChecked(false) does not enter this branch.
  if (Value && group_) {
    for (TMenuItem* other : *group_) {
      if (other != this) other->SetChecked(false);
    }
  }
  if (checked_ == Value) return;
  checked_ = Value;
  Changed();
}

void TMenuItem::MakeRadioGroup(const std::vector<TMenuItem*>& Items) {
  // The items share one list of raw pointers, so each must live as long as any of them is still
  // being checked.
  auto group = std::make_shared<std::vector<TMenuItem*>>(Items);
  for (TMenuItem* item : Items) item->group_ = group;
}

}  // namespace app
