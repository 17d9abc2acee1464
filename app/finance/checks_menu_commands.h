// The main window's Checks menu: the monthly budget for a chosen month and for the month after
// it, last month's and the month before last's register rows into the work table, the budget
// statistics of all currencies or of the dollar, and the future balances shown in the
// future-transactions window by date.
#pragma once

#include "app/shell/shell_modules.h"

namespace finance {

// Takes on the Checks menu's commands; they reach the main window (MainForm1) and its finance
// module when they run. User-interface thread only.
void RegisterChecksMenuCommands(app::TShellModules& Modules);

}  // namespace finance
