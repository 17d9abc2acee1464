// A telephony device for the tests of the windows and modules that dial: it records what they
// asked of the line, answers from settings the test makes, and shows the device selection
// dialog through the installed IUi (the scripted fake plays it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/devices/telephony_device.h"

namespace testing_support {

// One request made of the device: Kind is the operation's name (SelectDevice, Dial, SendTones,
// CancelCall, WaitTicks); Text its caption, number or tones; Voice whether a dial was a voice
// call; Ticks the ticks of a wait.
struct TTelephonyCall {
  std::string Kind;
  std::string Text;
  bool Voice = false;
  int32_t Ticks = 0;
};

// Single-threaded. Dial fails with DialFailure when it is set (raising ETelephonyError with that
// text, as the modem would); otherwise a voice dial leaves a voice call up and a data dial
// leaves the call dialing until the test calls SetCallState.
class TRecordingTelephony : public ITelephonyDevice {
 public:
  std::vector<std::string> Devices;
  std::string DialFailure;
  std::vector<TTelephonyCall> Calls;
  // Tones that reached the line (a voice call was up), in order.
  std::vector<std::string> TonesSent;
  int32_t TicksWaited = 0;

  std::vector<TTelephonyCall> CallsOf(const std::string& Kind) const;
  // Moves the call to State and runs OnCallState, as a modem reporting an outcome does.
  void SetCallState(TCallState State, const std::string& Error = "");

  std::vector<std::string> DeviceNames() override { return Devices; }
  std::string SelectDevice(const std::string& Caption) override;
  std::string SelectedDevice() const override { return selectedDevice_; }
  void SetSelectedDevice(const std::string& Name) override { selectedDevice_ = Name; }
  bool EnableVoice() const override { return voice_; }
  void SetEnableVoice(bool Voice) override { voice_ = Voice; }
  int32_t MaxAttempts() const override { return maxAttempts_; }
  void SetMaxAttempts(int32_t Attempts) override { maxAttempts_ = Attempts; }
  int32_t RetryWait() const override { return retryWait_; }
  void SetRetryWait(int32_t Seconds) override { retryWait_ = Seconds; }
  void Dial(const std::string& Number) override;
  std::string Number() const override { return number_; }
  void SendTones(const std::string& Digits) override;
  void CancelCall() override;
  void WaitTicks(int32_t Ticks) override;
  TCallState CallState() const override { return state_; }
  std::string LastError() const override { return lastError_; }
  int32_t Redials() const override { return 0; }

 private:
  std::string selectedDevice_;
  bool voice_ = true;
  int32_t maxAttempts_ = 100;
  int32_t retryWait_ = 10;
  std::string number_;
  TCallState state_ = TCallState::Idle;
  std::string lastError_;
};

}  // namespace testing_support
