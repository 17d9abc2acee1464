// TDataModulePhone: the telephony module, the program's only way to the telephone line. It
// keeps the chosen modem, dials a number (a voice call the user talks on, or with the busy-redial
// option a data call the device redials while busy), sends touch tones into a voice call, hangs
// up, and cancels a voice call after two minutes unless tones were sent into it.
//
// Uses (does not own) the telephony device and the timer source, which outlive it; owns its
// call time-out timer. Every window that dials calls it. User-interface thread only. A call that
// cannot be placed is logged and shown; nothing raises out of DialNumber or SendCode. A data call
// that fails after it was dialed (busy after the last redial, no carrier, a silent modem) is
// logged and shown when the device reports it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/devices/telephony_device.h"
#include "platform/devices/ui_timers.h"

namespace app {

class TMenuItem;

class TDataModulePhone {
 public:
  // The device name when there is none.
  static constexpr const char* kNoModem = "No modem";
  static constexpr const char* kSelectCaption =
      "Select a modem if you wish to dial from the computer";
  // The call time-out and the ticks a hang-up waits.
  static constexpr int32_t kCallTimeoutMs = 120000;
  static constexpr int32_t kHangUpTicks = 20;

  // Creation: the options cleared, the saved device ("Phone", "SelectedDevice") checked against
  // the device list (which may ask the user) and selected.
  TDataModulePhone(ITelephonyDevice& Device, ITimerSource& Timers);
  // Hangs up and clears the device name.
  ~TDataModulePhone();
  TDataModulePhone(const TDataModulePhone&) = delete;
  TDataModulePhone& operator=(const TDataModulePhone&) = delete;

  ITelephonyDevice& ApdTapiDevice1;
  // The call time-out.
  IUiTimer& Timer1() { return *timer1_; }

  // The selected device; kNoModem when there is none.
  std::string DeviceName;
  // The device name is neither blank nor kNoModem.
  bool DeviceReady = false;
  // The main window's Access and Call Wait check marks, and the Busy check mark of the main or
  // the information window (voice off: redialed while busy, no touch tones).
  bool AccessOption = false;
  bool CallWaitOption = false;
  bool BusyRedialOption = false;

  void ValidateModem();
  // Dials Number as a voice or a data call; Result is the number as dialed, or empty when
  // nothing was dialed (an empty or bad number, or a line that failed: logged and shown).
  void DialNumber(const std::string& Number, bool Voice, std::string& Result);
  // Cancels the call, then waits kHangUpTicks ticks without handling events.
  void HangUp();
  // HangUp, then checks and disables Item (when given).
  void HangUpAndMark(TMenuItem* Item);
  // Sends Code as touch tones into the current call (LastFour: its last four characters; AddHash:
  // "#" appended). Result is the code sent, or empty when nothing was.
  void SendCode(const std::string& Code, bool AddHash, std::string& Result, bool LastFour);
  // The device selection dialog: the choice becomes the device and is saved.
  void SetupModem();
  // The device selection dialog: the choice is only saved, for the next start.
  void StoreModemChoice();
  // The call time-out: stops itself and cancels the call.
  void Timer1Timer();

 private:
  // The device reported a change of a data call by itself.
  void CallStateChanged();
  void StopCallTimeout();
  void SaveDevice() const;

  ITimerSource& timers_;
  std::unique_ptr<IUiTimer> timer1_;
};

// The telephony module while it exists.
extern TDataModulePhone* DataModulePhone;

}  // namespace app
