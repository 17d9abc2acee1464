// The information module's place in the program: its links to the main window and the phone
// modules, and the registration of its factory with the main window's modules, through which
// the Info work area opens it and Empty Tables and Optimize reach its tables.
#pragma once

#include "app/info/info_module.h"
#include "app/phone/data_module_phone.h"
#include "app/phone/phone_module.h"
#include "app/shell/main_form1.h"
#include "app/shell/shell_modules.h"

namespace app {

// The links to the phone side: the phone data module's database directory, number composition
// (long distance off), country prefix, access code and current country code, and the telephony
// module's Access option. Holds both modules, which outlive the information module.
TInfoLinks InfoLinksFor(TPhoneModule& Phone, TDataModulePhone& Telephony);

// The links of a module made on the main window: those of its phone modules (the database
// directory alone when they are not the program's own) and the window's status line. Holds the
// window, which outlives the module.
TInfoLinks InfoLinksFor(TMainForm1& Form);

// Sets the factory of the information module: made on the main window (MainForm1) and its phone
// modules, which must exist by then (else it raises).
void RegisterInfoModule(TShellModules& Modules);

}  // namespace app
