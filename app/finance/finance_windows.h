// The finance windows' place in the program: the register as the window of table codes 1 to
// 4, the accounts window of code 10, the work table of codes 13 to 16, the transaction entry
// form behind the main window's Transaction, Trades, Reconcile and Recon Again commands (and the
// Checks work area's opening when transactions are due or the command letter is T), the windows
// of the other table codes (each registered by its own form's file), the Checks menu, and the
// outside clearing of the windows' filter conditions.
#pragma once

#include "app/shell/shell_modules.h"

namespace finance {

class TCheckModule;

// The main window's finance module while the Checks work area is open, else null.
TCheckModule* FinanceModule();

// Registers the windows and commands in Modules; the main window (MainForm1) and its finance
// module are reached when a command runs. User-interface thread only.
void RegisterFinanceWindows(app::TShellModules& Modules);

}  // namespace finance
