// TSearchBox: the state of an incremental search box of a finance grid window, held without
// widgets: the control's own state plus the field it searches and whether it turns what is
// typed into upper case. The Qt form binds it to its line edit and searches the named field.
//
// User-interface thread only.
#pragma once

#include <string>

#include "app/shell/form_controls.h"

namespace finance {

class TSearchBox : public app::TControl {
 public:
  using app::TControl::TControl;

  const std::string& Field() const { return field_; }
  bool UpperCase() const { return upperCase_; }
  // The field searched, the hint and the case; the binding repaints.
  void Set(const std::string& Field, const std::string& Hint, bool UpperCase) {
    field_ = Field;
    upperCase_ = UpperCase;
    SetHint(Hint);
    Changed();
  }

 private:
  std::string field_;
  bool upperCase_ = false;
};

}  // namespace finance
