// The information module's place in the program: its links to the main window and the phone
// modules, and the registration of its factory with the main window's modules, through which
// the Info work area opens it and Empty Tables and Optimize reach its tables.
#pragma once

#include "app/info/info_module.h"
#include "app/shell/main_form1.h"
#include "app/shell/shell_modules.h"

namespace app {

// The links of a module made on the main window: the phone modules' database directory and the
// window's status line. Holds the window, which outlives the module.
TInfoLinks InfoLinksFor(TMainForm1& Form);

// Sets the factory of the information module: made on the main window (MainForm1) and its phone
// modules, which must exist by then (else it raises).
void RegisterInfoModule(TShellModules& Modules);

}  // namespace app
