// ITelephonyDevice: the program's way to the telephone line. It lists the line devices and lets
// the user pick one, dials a number as a voice call (the user talks on the telephone set, and
// touch tones can follow) or as a data call that the device redials while the line is busy,
// sends touch tones into a voice call, hangs up, and waits clock ticks.
//
// The desktop build uses the AT modem of modem_device.h; other modules' tests use the recording
// fake of testing/recording_telephony.h. Every call belongs to the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/devices/device_errors.h"
#include "platform/devices/ui_timers.h"

// Where the current call stands.
enum class TCallState {
  Idle,        // no call; the line is closed
  VoiceCall,   // a voice call is up: touch tones can be sent
  Dialing,     // a data call was dialed and its outcome is awaited
  RedialWait,  // the line was busy: the device dials again after the redial wait
  DataCall,    // a data call connected
  Failed       // the last data call failed; LastError says why
};

class ITelephonyDevice {
 public:
  virtual ~ITelephonyDevice() = default;

  // The names of the line devices; empty when there is none.
  virtual std::vector<std::string> DeviceNames() = 0;
  // Shows the device selection dialog under Caption with the selected device marked; returns
  // the device the user picked, or empty when none was. The selected device is not changed.
  virtual std::string SelectDevice(const std::string& Caption) = 0;
  virtual std::string SelectedDevice() const = 0;
  virtual void SetSelectedDevice(const std::string& Name) = 0;

  // Voice on: Dial places a voice call. Voice off: a data call, redialed while busy.
  virtual bool EnableVoice() const = 0;
  virtual void SetEnableVoice(bool Voice) = 0;
  // Redials of a busy data call: at most MaxAttempts of them, RetryWait seconds apart.
  virtual int32_t MaxAttempts() const = 0;
  virtual void SetMaxAttempts(int32_t Attempts) = 0;
  virtual int32_t RetryWait() const = 0;
  virtual void SetRetryWait(int32_t Seconds) = 0;

  // Hangs up any call, then dials Number (dial characters: digits, "*", "#", "," for a pause;
  // "-" is left out) on the selected device. A voice call is up when Dial returns; a data call
  // is dialed and its outcome follows through OnCallState. Raises ETelephonyError naming the
  // device and the reply when the call cannot be placed; the line is then closed.
  virtual void Dial(const std::string& Number) = 0;
  // The number of the last Dial, as it was given.
  virtual std::string Number() const = 0;
  // Sends Digits (0-9, "*", "#", A-D; "-" is left out) as touch tones when a voice call is up;
  // anything else has no effect. Raises ETelephonyError when the modem refuses them.
  virtual void SendTones(const std::string& Digits) = 0;
  // Aborts a pending dial, hangs up and closes the line. Never raises: a modem that does not
  // confirm the hang-up leaves its message in LastError.
  virtual void CancelCall() = 0;
  // Blocks Ticks clock ticks (kTickMs each) without handling events.
  virtual void WaitTicks(int32_t Ticks) = 0;

  virtual TCallState CallState() const = 0;
  // The message of the last failure; empty after a successful dial.
  virtual std::string LastError() const = 0;
  // The number of busy redials of the current data call.
  virtual int32_t Redials() const = 0;

  // Runs on the user-interface thread whenever the state of a data call changes by itself
  // (connected, busy and waiting to redial, redialed, failed).
  std::function<void()> OnCallState;
};
