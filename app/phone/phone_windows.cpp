/*
 * Hooks the phone windows into the shell with callbacks that look up the global modules at each
 * call, so registration may come before the modules exist; without them, opening does nothing or
 * returns null.
 */
#include "app/phone/phone_windows.h"

#include "app/phone/phone_dial_form.h"
#include "app/phone/phone_modules.h"
#include "app/phone/phone_time_form.h"

namespace app {

void RegisterPhoneWindows(TShellModules& Modules, ITelephonyDevice& Device, ITimerSource& Timers) {
  TPhoneTimeWindow timeWindow;
  timeWindow.Open = [] {
    if (PhoneModule != nullptr) PhoneTimeInstance(*PhoneModule).ShowForm();
  };
  timeWindow.Close = [] {
    if (Phone_time_form != nullptr) Phone_time_form->close();
  };
  RegisterPhoneModules(Modules, {&Device, &Timers, timeWindow});
  Modules.TableForms[18] = []() -> IChildForm* {
    if (PhoneModule == nullptr || DataModulePhone == nullptr) return nullptr;
    return &PhoneForm1Instance(*PhoneModule, *DataModulePhone);
  };
}

}  // namespace app
