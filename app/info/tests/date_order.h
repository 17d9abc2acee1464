// Test support: switches the order dates are shown and typed in for the whole program, as the
// Date format option and a currency's date order do.
#pragma once

#include "platform/rtl/format_settings.h"

namespace infotest {

// Day first ("dd/MM/yyyy") when DayFirst, else month first ("MM/dd/yyyy"), as every start does.
inline void ShowDatesDayFirst(bool DayFirst) {
  TFormatSettings settings = GetFormatSettings();
  settings.ShortDateFormat = DayFirst ? "dd/MM/yyyy" : "MM/dd/yyyy";
  SetFormatSettings(settings);
}

}  // namespace infotest
