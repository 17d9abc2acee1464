// What the finance module asks of the main window, as a narrow interface: the status line, the
// date format, the current table code and the check marks of its menu items. The main window
// implements it (check_registration.h); tests record the calls with a fake.
//
// User-interface thread only.
#pragma once

#include <string>

namespace finance {

class ICheckHost {
 public:
  virtual ~ICheckHost() = default;
  // Shows the text on the status line and writes it to the activity log.
  virtual void ShowStatus(const std::string& Message) = 0;
  // Opens and closes one level of the window's work bracket: the status line shows the work
  // going on, then its finished message with the time it took (nothing for an empty message).
  virtual void BeginWork(const std::string& Message) = 0;
  virtual void EndWork(const std::string& Message) = 0;
  // Applies the window's date-format option; returns the display label of the "Dates" fields
  // that goes with it ("Dates mm/dd" or "Dates dd/mm").
  virtual std::string ApplyDateFormat() = 0;
  // Switches the date-format option to month first (true) or day first and applies it.
  virtual void SetMonthFirstDates(bool MonthFirst) = 0;
  // The table code the window's table commands use.
  virtual void SetTableCode(int Code) = 0;
  // Checks the menu item of that name (the Tables items by table code, "Flag").
  virtual void CheckMenuItem(const std::string& Name) = 0;
  // Whether the menu item of that name is checked.
  virtual bool MenuItemChecked(const std::string& Name) = 0;
  // The budget orders the currencies allow, told each time the module decides it: with dollars
  // only, "Budget Total" is disabled and "Budget Dollar" takes its check when it had it;
  // otherwise "Budget Total" is enabled and the checks stay as they are.
  virtual void ShowDollarOnly(bool DollarOnly) = 0;
};

}  // namespace finance
