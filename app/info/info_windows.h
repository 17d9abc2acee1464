// The information store's windows in the program: the information window that the Info work
// area opens (and Info Tables > Info shows), the information query viewer of View Query, and the
// countries window, made over the main window's information and phone modules.
#pragma once

#include "app/info/info_line_controller.h"
#include "app/shell/shell_modules.h"

namespace app {

class TMainForm1;

// The links of the information window to the main window Form (which outlives it) and to the
// countries window.
TInfoLineHost InfoLineHostFor(TMainForm1& Form);

// Registers the information window and the query viewer in Modules; each is made when it does
// not exist yet (the information module open), and null is given while the Info work area is
// closed.
void RegisterInfoWindows(TShellModules& Modules);

}  // namespace app
