/*
 * Connects the main window's phone menu to the telephone line: it loads the menu's state from the
 * settings, then dials, sends codes, hangs up and stores speed numbers as items are clicked. Menu
 * items carry state here: the check mark of Input1 decides whether a speed item stores or dials, a
 * speed item's hint is its number, and Hangup1 is enabled while a placed call can be hung up.
 * ReadPhoneSettings must run first, since it fills the items and installs their handlers. Both
 * ways of dialing hang up the old call and end in CallPlaced.
 */
#include "app/phone/phone_commands.h"

#include "app/phone/data_module_phone.h"
#include "app/phone/phone_module.h"
#include "app/shell/main_form1.h"
#include "general/activity_log.h"
#include "general/general_state.h"
#include "general/input_dialogs.h"
#include "general/messages.h"
#include "general/settings_file.h"
#include "general/text_utils.h"
#include "platform/ui/ui.h"

namespace app {

TPhoneCommands* PhoneCommands = nullptr;

namespace {

const char kPhone[] = "Phone";

}  // namespace

TPhoneCommands::TPhoneCommands(TMainForm1& Form, TDataModulePhone& Telephony, TPhoneModule& Phone)
    : form_(Form), telephony_(Telephony), phone_(Phone) {
  PhoneCommands = this;
}

TPhoneCommands::~TPhoneCommands() {
  // Cleared only if it still points here, so that a later object's registration survives.
  if (PhoneCommands == this) PhoneCommands = nullptr;
}

// Digit must be 0 to 9; it indexes the array without a check.
TMenuItem* TPhoneCommands::SpeedItem(int Digit) const {
  TMenuItem* const items[] = {form_.Speed01, form_.Speed11, form_.Speed21, form_.Speed31,
                              form_.Speed41, form_.Speed51, form_.Speed61, form_.Speed71,
                              form_.Speed81, form_.Speed91};
  return items[Digit];
}

// Reads the phone options into the menu and the telephony flags, then installs the click handlers.
// An empty OpenPhoneTime leaves the handler of Phonetime1 as it was.
void TPhoneCommands::ReadPhoneSettings(std::function<void()> OpenPhoneTime) {
  general::TMemIniFile& ini = *general::AppIni;
  const TDialCodes& codes = phone_.DialCodes();
  bool access = !general::IsBlank(codes.Access);
  // Without an access code the option is off and disabled whatever was saved; the saved value
  // itself stays for when a code is given. Call waiting below follows the same rule.
  form_.Access1->SetChecked(access && ini.ReadBool(kPhone, "Access", false));
  form_.Access1->SetEnabled(access);
  form_.PhoneResetClock1->SetChecked(ini.ReadBool(kPhone, "Phone_Reset_Clock", false));
  bool callWait = !general::IsBlank(codes.CancelCallWait);
  form_.CallWait1->SetChecked(callWait && ini.ReadBool(kPhone, "Call_Wait", false));
  form_.CallWait1->SetEnabled(callWait);
  // Busy redial is not a saved option, so it starts switched off each time.
  telephony_.BusyRedialOption = false;
  telephony_.CallWaitOption = form_.CallWait1->Checked();
  telephony_.AccessOption = form_.Access1->Checked();
  for (int digit = 0; digit <= 9; ++digit) LoadSpeedDialItem(*SpeedItem(digit), digit);

  auto on = [](TMenuItem* Item, std::function<void()> Handler) { Item->OnClick = Handler; };
  on(form_.Dialphone1, [this] { Dialphone1Click(true); });
  on(form_.DialCode1, [this] { DialCode1Click(); });
  on(form_.Hangup1, [this] { Hangup1Click(); });
  on(form_.Access1, [this] { Access1Click(); });
  on(form_.Busy1, [this] { Busy1Click(); });
  on(form_.CallWait1, [this] { CallWait1Click(); });
  if (OpenPhoneTime) on(form_.Phonetime1, OpenPhoneTime);
  on(form_.Input1, [this] { Input1Click(); });
  for (int digit = 0; digit <= 9; ++digit) {
    TMenuItem* item = SpeedItem(digit);
    // The item and digit are captured by value, because the handler runs long after the loop.
    on(item, [this, item, digit] { SpeedDialClick(*item, digit); });
  }
  on(form_.PhoneResetClock1, [this] { PhoneResetClock1Click(); });
  on(form_.Modem1, [this] { Modem1Click(true); });
}

// With FromMenu false no dialog opens; the menu is only brought into line with the present
// DeviceReady.
void TPhoneCommands::Modem1Click(bool FromMenu) {
  if (FromMenu) telephony_.SetupModem();
  bool ready = telephony_.DeviceReady;
  form_.Modem1->SetChecked(ready);
  if (ready) form_.Modem1->SetHint("Setup Modem. Current modem is " + telephony_.DeviceName);
  form_.Dialing1->SetEnabled(ready);
  form_.SpeedDial1->SetEnabled(ready);
}

void TPhoneCommands::CallPlaced() {
  form_.Hangup1->SetEnabled(true);
  bool voice = !telephony_.BusyRedialOption;
  form_.DialCode1->SetEnabled(voice);
  // With busy redial on, the call is a data call, which takes no touch tones, so it gets neither
  // the code item nor the automatic hang-up.
  if (!voice) return;
  form_.Timer4().Start(kAutoHangUpMs, [this] {
    form_.Timer4().Stop();
    Hangup1Click();
  });
}

// FromMenu asks the user, offering the last number saved; otherwise the caller has put the number
// into general::WorkText beforehand. The old call is already hung up when the question appears, so
// cancelling does not bring it back.
void TPhoneCommands::Dialphone1Click(bool FromMenu) {
  form_.PrepareDial();
  telephony_.HangUp();
  form_.Dialphone1->SetChecked(true);
  std::string number = general::WorkText;
  if (FromMenu) {
    number = general::AppIni->ReadString(kPhone, "Phone_number", "");
    if (!general::InputLine("Give the phone number", "Previous number was:", number)) return;
  }
  // A ten-digit number gets its dashes after the third and the sixth digit.
  if (number.size() == 10 || number.size() == 11) {
    // "5551234567" becomes "555-1234567", then "555-123-4567". With the first dash already there,
    // only the second is added. The size test also keeps positions 3 and 7 inside the text.
    if (number[3] != '-') number.insert(3, "-");
    if (number[7] != '-') number.insert(7, "-");
  }
  std::string result;
  // A number with a leading 0 is dialed as it stands; others are left in WorkText for
  // DialWithPrefix.
  if (!number.empty() && number[0] == '0') {
    telephony_.DialNumber(number, !telephony_.BusyRedialOption, result);
  } else {
    general::WorkText = number;
    phone_.DialWithPrefix(result);
  }
  form_.ShowStatus(result);
  if (number.size() > 3) CallPlaced();
}

// Also called by Timer4. The timer and the code item are switched off in any case, but the rest
// runs only while Hangup1 is enabled, so a second call neither waits nor logs again.
void TPhoneCommands::Hangup1Click() {
  form_.Timer4().Stop();
  form_.DialCode1->SetEnabled(false);
  if (!form_.Hangup1->Enabled()) return;
  telephony_.HangUpAndMark(form_.Hangup1);
  // With "555-123-4567" in panel 1, "555-123-4567 hung up" is shown there and logged.
  std::string text = form_.StatusText(1) + " hung up";
  form_.SetStatusText(1, text);
  general::LogActivity(text);
  form_.Hangup1->SetEnabled(false);
}

void TPhoneCommands::DialCode1Click() {
  form_.DialCode1->SetChecked(true);
  std::string code;
  if (!Ui().InputQuery("Give the phone code", "", code)) return;
  std::string result;
  // SendCode stops the telephony module's own call time-out, but the form's Timer4 started by
  // CallPlaced runs on.
  telephony_.SendCode(code, false, result, false);
}

void TPhoneCommands::Access1Click() {
  telephony_.AccessOption = general::ToggleMenuItem(*form_.Access1);
  general::AppIni->WriteBool(kPhone, "Access", telephony_.AccessOption);
}

void TPhoneCommands::Busy1Click() {
  // Not written to the settings, unlike the other options; it decides between voice and data from
  // the next call on.
  telephony_.BusyRedialOption = general::ToggleMenuItem(*form_.Busy1);
}

void TPhoneCommands::CallWait1Click() {
  telephony_.CallWaitOption = general::ToggleMenuItem(*form_.CallWait1);
  general::AppIni->WriteBool(kPhone, "Call_Wait", telephony_.CallWaitOption);
}

void TPhoneCommands::PhoneResetClock1Click() {
  bool on = general::ToggleMenuItem(*form_.PhoneResetClock1);
  general::AppIni->WriteBool(kPhone, "Phone_Reset_Clock", on);
}

// Prepares the storing of a speed number: the name waits in inputName_ until a speed item is
// clicked. A cancelled or blank entry unchecks Input1, so speed items dial again.
void TPhoneCommands::Input1Click() {
  std::string name;
  bool given = Ui().InputQuery("Give the name to be dialed",
                               "Press OK, then one of the speed menus.", name) &&
               !general::IsBlank(name);
  form_.Input1->SetChecked(given);
  if (given) inputName_ = name;
}

void TPhoneCommands::SpeedDialClick(TMenuItem& Item, int Digit) {
  if (form_.Input1->Checked()) {
    StoreSpeedItem(Item, Digit);
  } else {
    DialSpeedItem(Item);
  }
}

void TPhoneCommands::LoadSpeedDialItem(TMenuItem& Item, int Digit) {
  general::TMemIniFile& ini = *general::AppIni;
  const std::string digit = std::to_string(Digit);
  const std::string fallback = "Speed" + digit;
  std::string name = ini.ReadString(kPhone, "Speed_Name" + digit, fallback);
  // A name equal to the fallback, such as "Speed3" for digit 3, marks a free item. Its number is
  // not read, and the empty hint makes DialSpeedItem ignore it.
  std::string number = name != fallback ? ini.ReadString(kPhone, "Speed_Number" + digit, "") : "";
  Item.SetCaption(name);
  Item.SetHint(number);
}

void TPhoneCommands::StoreSpeedItem(TMenuItem& Item, int Digit) {
  general::TMemIniFile& ini = *general::AppIni;
  // Offers the number that DialNumber last saved, which the user may edit; without one there is
  // nothing to store.
  std::string number = ini.ReadString(kPhone, "Phone_number", "");
  if (number.empty()) {
    general::LogAndShowError("You must first dial a number!");
    return;
  }
  if (!Ui().InputQuery("The number stored is:", "", number)) return;
  Item.SetChecked(true);
  // Menu and settings change together, so the item dials the new number at once and after the next
  // start.
  Item.SetHint(number);
  Item.SetCaption(inputName_);
  const std::string digit = std::to_string(Digit);
  ini.WriteString(kPhone, "Speed_Name" + digit, inputName_);
  ini.WriteString(kPhone, "Speed_Number" + digit, number);
}

void TPhoneCommands::DialSpeedItem(TMenuItem& Item) {
  form_.PrepareDial();
  telephony_.HangUp();
  std::string number = Item.Hint();
  // A free item has an empty hint and ends here, though the current call has already been hung up.
  if (number.size() <= 3) return;
  Item.SetChecked(true);
  form_.Dialphone1->SetChecked(true);
  std::string result;
  // The hint goes to the line without added dashes or DialWithPrefix, as it was stored from a
  // number already dialed.
  telephony_.DialNumber(number, !telephony_.BusyRedialOption, result);
  form_.ShowStatus(result);
  CallPlaced();
}

}  // namespace app
