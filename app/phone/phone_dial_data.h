// TPhoneDialDataLogic: the dial-parameter window "Phone dial data" (table code 18) without its
// widgets. It edits the PhoneCodes rows (dialing codes and personal codes) and the local area
// codes; closing it makes its current PhoneCodes row the dial parameters in use.
//
// Uses (does not own) the phone data module, the telephony module and the main window, which
// outlive it. User-interface thread only.
#pragma once

#include "app/shell/form_controls.h"
#include "app/shell/shell_modules.h"

namespace app {

class TDataModulePhone;
class TMainForm1;
class TPhoneModule;

class TPhoneDialDataLogic {
 public:
  TPhoneDialDataLogic(TPhoneModule& Phone, TDataModulePhone& Telephony, TMainForm1* Form);
  TPhoneDialDataLogic(const TPhoneDialDataLogic&) = delete;
  TPhoneDialDataLogic& operator=(const TPhoneDialDataLogic&) = delete;

  // Menu Main.
  TMenuItem Modem1{"Modem1", "Modem", ""};
  TMenuItem AddSame1{"AddSame1", "Add Same", ""};

  // LocalPhone opened, PhoneCodes on the stored row.
  void FormActivate();
  // The Modem button or item: the device chosen for the next start.
  void SetupModem();
  void AddSame1Click();
  // The current row becomes the one in use ("Phone", "Phone_ID") and its codes are loaded; the
  // main window's Call Wait and Access follow the new codes; PhoneCodes is closed. Form is the
  // window the main window forgets (null: none).
  void FormClose(IChildForm* Form);

 private:
  TPhoneModule& phone_;
  TDataModulePhone& telephony_;
  TMainForm1* form_;
};

}  // namespace app
