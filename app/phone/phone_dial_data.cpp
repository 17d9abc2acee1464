/*
 * Runs the dial-parameter window's work on the phone tables. Activation opens both tables and
 * moves PhoneCodes to the row whose ID the settings hold; closing goes the other way, storing the
 * current row's ID and reloading the codes from that row. The tables belong to the phone module,
 * so both steps act on the cursor the window shows.
 */
#include "app/phone/phone_dial_data.h"

#include "app/common/my_db_tables.h"
#include "app/phone/data_module_phone.h"
#include "app/phone/phone_module.h"
#include "app/shell/main_form1.h"
#include "general/general_state.h"
#include "general/settings_file.h"
#include "general/text_utils.h"

namespace app {

TPhoneDialDataLogic::TPhoneDialDataLogic(TPhoneModule& Phone, TDataModulePhone& Telephony,
                                         TMainForm1* Form)
    : phone_(Phone), telephony_(Telephony), form_(Form) {
  Modem1.SetHint("Setup Modem");
  AddSame1.SetHint("Add a record the same as the existing record");
}

void TPhoneDialDataLogic::FormActivate() {
  if (!phone_.StoreLocalPhone->Active()) phone_.StoreLocalPhone->Open();
  phone_.OpenDialCodes();
}

void TPhoneDialDataLogic::SetupModem() {
  Modem1.SetChecked(true);
  telephony_.StoreModemChoice();
}

void TPhoneDialDataLogic::AddSame1Click() {
  AddSame1.SetChecked(true);
  phone_.AddSameDialCodes();
}

void TPhoneDialDataLogic::FormClose(IChildForm* Form) {
  general::QuietFlag = true;
  TStoreTable& codes = *phone_.StorePhoneCodes;
  if (codes.Active()) {
    PostIfEditing(codes);
    if (!codes.IsEmpty()) {
      // Written before LoadDialCodes, which reads Phone_ID back to find its row: with row 3
      // current, 3 is stored and row 3's codes are loaded.
      general::AppIni->WriteInteger("Phone", "Phone_ID",
                                    codes.FieldByName("PhoneCodesID")->AsInteger());
    }
  }
  phone_.LoadDialCodes();
  ClearTableFilter(codes);
  if (form_ != nullptr) {
    if (Form != nullptr) form_->ForgetChildForm(Form);
    const TDialCodes& dial = phone_.DialCodes();
    form_->CallWait1->SetEnabled(!general::IsBlank(dial.CancelCallWait));
    form_->Access1->SetEnabled(!general::IsBlank(dial.Access));
  }
  codes.Close();
  general::QuietFlag = false;
}

}  // namespace app
