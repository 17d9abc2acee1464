// The check mark of a menu item, as the common library sees it: the windows wrap their menu
// items in this interface so that headless code can toggle and remember them.
#pragma once

namespace general {

// Implemented by the window that owns the item; the library never owns one.
class IMenuItem {
 public:
  virtual ~IMenuItem() = default;
  virtual bool Checked() const = 0;
  virtual void SetChecked(bool Checked) = 0;
};

}  // namespace general
