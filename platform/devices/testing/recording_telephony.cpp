/*
 * Requests to the line are appended to Calls before their outcome is decided, so refused dials and
 * ineffective tones are on record too. Dial and CancelCall set the call state themselves, while
 * later outcomes of a data call come from the test through SetCallState.
 */
#include "platform/devices/testing/recording_telephony.h"

#include "platform/ui/ui.h"

namespace testing_support {

std::vector<TTelephonyCall> TRecordingTelephony::CallsOf(const std::string& Kind) const {
  std::vector<TTelephonyCall> out;
  for (const TTelephonyCall& call : Calls) {
    if (call.Kind == Kind) out.push_back(call);
  }
  return out;
}

void TRecordingTelephony::SetCallState(TCallState State, const std::string& Error) {
  state_ = State;
  lastError_ = Error;
  // Runs last, so that a handler reading CallState or LastError sees the new values.
  if (OnCallState) OnCallState();
}

std::string TRecordingTelephony::SelectDevice(const std::string& Caption) {
  Calls.push_back(TTelephonyCall{"SelectDevice", Caption, false, 0});
  std::string choice = selectedDevice_;
  // The list dialog starts from and writes to a local copy, which leaves selectedDevice_ as it
  // was.
  if (!Ui().ChooseFromList(Caption, Devices, choice)) return {};
  return choice;
}

void TRecordingTelephony::Dial(const std::string& Number) {
  state_ = TCallState::Idle;  // a dial hangs up first, as the modem's does
  Calls.push_back(TTelephonyCall{"Dial", Number, voice_, 0});
  // A failing dial leaves the state Idle and number_ at the previous successful dial's number.
  if (!DialFailure.empty()) {
    lastError_ = DialFailure;
    throw ETelephonyError(DialFailure);
  }
  number_ = Number;
  lastError_.clear();
  state_ = voice_ ? TCallState::VoiceCall : TCallState::Dialing;
}

void TRecordingTelephony::SendTones(const std::string& Digits) {
  Calls.push_back(TTelephonyCall{"SendTones", Digits, false, 0});
  if (state_ == TCallState::VoiceCall) TonesSent.push_back(Digits);
}

void TRecordingTelephony::CancelCall() {
  Calls.push_back(TTelephonyCall{"CancelCall", "", false, 0});
  state_ = TCallState::Idle;
}

void TRecordingTelephony::WaitTicks(int32_t Ticks) {
  Calls.push_back(TTelephonyCall{"WaitTicks", "", false, Ticks});
  TicksWaited += Ticks;
}

}  // namespace testing_support
