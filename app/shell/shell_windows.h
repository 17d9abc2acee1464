// The Qt windows the main window opens itself, registered in TShellModules: the query window
// (table code 17), the report window (table code 19) over the finance module's work table, the
// table display window, the text viewer and the help window.
//
// Each window keeps its own global reference and frees itself when closed; the adapters that
// stand for them in the main window's child list live and die with their window.
// User-interface thread only.
#pragma once

#include "app/shell/shell_modules.h"

namespace app {

void RegisterShellWindows(TShellModules& Modules);

}  // namespace app
