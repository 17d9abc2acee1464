// The phone side of the program on the screen: the phone modules over the telephone line, the
// call-time window as the Phone time command and the main window's closing reach it, and the
// dial-parameter window as the window of table code 18.
#pragma once

#include "app/shell/shell_modules.h"
#include "platform/devices/telephony_device.h"
#include "platform/devices/ui_timers.h"

namespace app {

// Registers the phone modules and windows in Modules. Device and Timers must outlive every
// main window made from Modules.
void RegisterPhoneWindows(TShellModules& Modules, ITelephonyDevice& Device, ITimerSource& Timers);

}  // namespace app
