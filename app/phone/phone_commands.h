// TPhoneCommands: the main window's Phone and Speed_Dial menus, Misc ▸ Phone Reset Clock and
// Setup ▸ Modem, as thin commands over the telephony module and the phone data module's prefix
// composition: dialing with prefixes, hanging up (also the automatic hang-up Timer4), touch-tone
// codes, the access, busy-redial and call-waiting options, and the ten speed-dial items.
//
// Uses (does not own) the main window and the two modules, which outlive it. User-interface
// thread only. A dial that fails is reported by the telephony module; nothing raises here.
#pragma once

#include <functional>
#include <string>

namespace app {

class TDataModulePhone;
class TMainForm1;
class TMenuItem;
class TPhoneModule;

class TPhoneCommands {
 public:
  // The automatic hang-up after a voice dial.
  static constexpr int32_t kAutoHangUpMs = 5000;

  TPhoneCommands(TMainForm1& Form, TDataModulePhone& Telephony, TPhoneModule& Phone);
  ~TPhoneCommands();
  TPhoneCommands(const TPhoneCommands&) = delete;
  TPhoneCommands& operator=(const TPhoneCommands&) = delete;

  // The phone options of the settings file and the speed-dial items, then the menu commands
  // hooked onto their items. OpenPhoneTime, when set, is Phone time's command.
  void ReadPhoneSettings(std::function<void()> OpenPhoneTime);

  // Setup ▸ Modem; FromMenu false (the first idle moment) refreshes the menus without the dialog.
  void Modem1Click(bool FromMenu);
  // Dial phone. FromMenu false dials the number another window put into WorkText.
  void Dialphone1Click(bool FromMenu);
  void Hangup1Click();
  void DialCode1Click();
  void Access1Click();
  void Busy1Click();
  void CallWait1Click();
  void PhoneResetClock1Click();
  void Input1Click();
  // A Speed item and its digit: stored while Input is checked, dialed otherwise.
  void SpeedDialClick(TMenuItem& Item, int Digit);
  void LoadSpeedDialItem(TMenuItem& Item, int Digit);
  void StoreSpeedItem(TMenuItem& Item, int Digit);
  void DialSpeedItem(TMenuItem& Item);

 private:
  // What follows a dial: Hang up enabled; Dial Code and the automatic hang-up for a voice call.
  void CallPlaced();
  TMenuItem* SpeedItem(int Digit) const;

  TMainForm1& form_;
  TDataModulePhone& telephony_;
  TPhoneModule& phone_;
  // The name Input asked for, given to the next speed item stored.
  std::string inputName_;
};

// The main window's dialing commands while they exist (other windows dial through Dial phone).
extern TPhoneCommands* PhoneCommands;

}  // namespace app
