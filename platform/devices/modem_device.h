// TModemDevice: the telephone line over a Hayes-style AT modem on a serial port.
//
// A call opens the selected device (see serial_port.h for its settings) and checks that the
// modem answers "ATE0V1" (no echo, verbose replies) with OK. A voice call dials "ATDT<number>;"
// (the ";" keeps the modem in command mode, so touch tones "AT+VTS=..." can follow) and is up
// once the modem answers OK. A data call dials "ATDT<number>" and returns at once; a timer
// polls the line for the outcome, so the user interface never blocks: CONNECT is up, BUSY
// dials again after the redial wait while redials remain, anything else fails. Hanging up
// aborts a pending dial, sends "ATH0" and closes the line.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/devices/at_modem.h"
#include "platform/devices/serial_devices.h"
#include "platform/devices/serial_port.h"
#include "platform/devices/telephony_device.h"
#include "platform/devices/ui_timers.h"

// How long the modem may take: each reply to a command; a voice dial's OK (dialing takes a few
// seconds); the outcome of a data dial; and how often the line is polled meanwhile. Tests
// shorten them.
struct TModemTimeouts {
  int32_t ReplyMs = 3000;
  int32_t VoiceDialMs = 30000;
  int32_t DataDialMs = 90000;
  int32_t PollMs = 100;
};

// The longest dial string a modem's command line takes.
constexpr std::size_t kMaxDialLength = 40;

// Owns the serial port and its timers; uses (does not own) the timer source, which must
// outlive it. The device selection dialog is the installed IUi's list choice. Destroying the
// device hangs up. User-interface thread only.
class TModemDevice : public ITelephonyDevice {
 public:
  explicit TModemDevice(
      ITimerSource& Timers, TDeviceLister Lister = [] { return ListSerialDevices(); },
      TModemTimeouts Timeouts = TModemTimeouts());
  ~TModemDevice() override;

  std::vector<std::string> DeviceNames() override;
  std::string SelectDevice(const std::string& Caption) override;
  std::string SelectedDevice() const override { return selectedDevice_; }
  void SetSelectedDevice(const std::string& Name) override { selectedDevice_ = Name; }
  bool EnableVoice() const override { return voice_; }
  void SetEnableVoice(bool Voice) override { voice_ = Voice; }
  int32_t MaxAttempts() const override { return maxAttempts_; }
  void SetMaxAttempts(int32_t Attempts) override;
  int32_t RetryWait() const override { return retryWait_; }
  void SetRetryWait(int32_t Seconds) override;

  void Dial(const std::string& Number) override;
  std::string Number() const override { return number_; }
  void SendTones(const std::string& Digits) override;
  void CancelCall() override;
  void WaitTicks(int32_t Ticks) override;

  TCallState CallState() const override { return state_; }
  std::string LastError() const override { return lastError_; }
  int32_t Redials() const override { return redials_; }

  // The serial port the modem stands on (its speed is 38,400 baud unless set otherwise).
  TSerialPort& ComPort() { return port_; }

 private:
  // Opens the selected device and checks the modem answers; raises with the line closed.
  void OpenLine();
  void SendDial();
  void PollOutcome();
  void Redial();
  // Ends a data call that failed by itself: the line is closed and Message kept.
  void FailCall(const std::string& Message);
  void SetState(TCallState State, bool Notify);
  // Closes the line and stops the timers, whatever state it was in.
  void CloseLine();

  ITimerSource& timers_;
  TDeviceLister lister_;
  TModemTimeouts timeouts_;
  TSerialPort port_;
  TAtModem modem_{port_};
  std::unique_ptr<IUiTimer> pollTimer_;
  std::unique_ptr<IUiTimer> redialTimer_;

  std::string selectedDevice_;
  bool voice_ = true;
  int32_t maxAttempts_ = 100;
  int32_t retryWait_ = 10;

  std::string number_;
  std::string dialString_;
  TCallState state_ = TCallState::Idle;
  std::string lastError_;
  int32_t redials_ = 0;
  int32_t polls_ = 0;
};

// The dial string for Number: "-" left out, every other character a dial character (digits,
// "*", "#", ","), at most kMaxDialLength of them. Raises ETelephonyError naming the number
// otherwise, so that no text reaches the modem as a command.
std::string DialString(const std::string& Number);

// The most tones one command carries, so that it fits a modem's command line.
constexpr std::size_t kMaxTonesPerCommand = 16;

// The touch-tone commands for Digits: "AT+VTS=" and the tones separated by ",", a new command
// after every kMaxTonesPerCommand tones. "-" is left out; raises ETelephonyError naming the code
// on any character that is not a tone (0-9, "*", "#", A-D) or when no tone is left.
std::vector<std::string> ToneCommands(const std::string& Digits);
