/*
 * Runs one telephone call at a time over an AT modem, as a state machine kept in state_. Dial
 * checks the number and opens the line; a voice call then blocks until the modem answers, while a
 * data call returns once the command is sent and a poll timer follows it in PollOutcome. From
 * there the call connects, waits for Redial or ends in FailCall. CancelCall leads from any state
 * back to Idle, and Dial and the destructor run it too. OnCallState hears of changes made by the
 * timers, not of those Dial makes.
 */
#include "platform/devices/modem_device.h"

#include <cstring>

#include "platform/ui/ui.h"

namespace {

// A modem needs some time per touch tone (its duration and the gap after it).
constexpr int32_t kMsPerTone = 250;

std::string Quoted(const std::string& Text) {
  return "\"" + Text + "\"";
}

bool IsDialCharacter(char C) {
  return (C >= '0' && C <= '9') || C == '*' || C == '#' || C == ',';
}

// The comma is no tone here, since ToneCommands uses it as the separator; the letters must be
// capitals.
bool IsTone(char C) {
  return (C >= '0' && C <= '9') || C == '*' || C == '#' || (C >= 'A' && C <= 'D');
}

}  // namespace

std::string DialString(const std::string& Number) {
  std::string dial;
  for (char c : Number) {
    if (c == '-') continue;
    // A semicolon or carriage return let through here would alter or end the command that Dial
    // builds.
    if (!IsDialCharacter(c)) {
      throw ETelephonyError("Cannot dial " + Quoted(Number) + ": " + Quoted(std::string(1, c)) +
                            " is not a dial character");
    }
    dial += c;
  }
  if (dial.empty()) throw ETelephonyError("Cannot dial " + Quoted(Number) + ": no digits");
  // Measured without the hyphens: "555-0100" counts as 7 characters.
  if (dial.size() > kMaxDialLength) {
    throw ETelephonyError("Cannot dial " + Quoted(Number) + ": longer than " +
                          std::to_string(kMaxDialLength) + " characters");
  }
  return dial;
}

std::vector<std::string> ToneCommands(const std::string& Digits) {
  std::vector<std::string> commands;
  std::size_t tones = 0;
  for (char c : Digits) {
    if (c == '-') continue;
    if (!IsTone(c)) {
      throw ETelephonyError("Cannot send " + Quoted(Digits) +
                            " as touch tones: " + Quoted(std::string(1, c)) + " is not a tone");
    }
    // True for the first tone as well, so commands.back() below has an element to extend. "12#"
    // becomes "AT+VTS=1,2,#" if the limit allows three tones.
    if (tones % kMaxTonesPerCommand == 0) {
      commands.emplace_back("AT+VTS=");
    } else {
      commands.back() += ',';
    }
    commands.back() += c;
    ++tones;
  }
  if (commands.empty()) throw ETelephonyError("Cannot send " + Quoted(Digits) + ": no tones");
  return commands;
}

TModemDevice::TModemDevice(ITimerSource& Timers, TDeviceLister Lister, TModemTimeouts Timeouts)
    : timers_(Timers),
      lister_(std::move(Lister)),
      timeouts_(Timeouts),
      pollTimer_(Timers.NewTimer()),
      redialTimer_(Timers.NewTimer()) {}

TModemDevice::~TModemDevice() {
  // Cleared before CancelCall, so that no state change is reported during destruction.
  OnCallState = nullptr;
  CancelCall();
}

std::vector<std::string> TModemDevice::DeviceNames() {
  return lister_ ? lister_() : std::vector<std::string>();
}

std::string TModemDevice::SelectDevice(const std::string& Caption) {
  // The choice is only returned; selectedDevice_ stays as it was.
  std::string choice = selectedDevice_;
  if (!Ui().ChooseFromList(Caption, DeviceNames(), choice)) return {};
  return choice;
}

void TModemDevice::SetMaxAttempts(int32_t Attempts) {
  maxAttempts_ = Attempts > 0 ? Attempts : 0;
}

void TModemDevice::SetRetryWait(int32_t Seconds) {
  retryWait_ = Seconds > 0 ? Seconds : 0;
}

void TModemDevice::WaitTicks(int32_t Ticks) {
  timers_.WaitTicks(Ticks);
}

void TModemDevice::SetState(TCallState State, bool Notify) {
  state_ = State;
  if (Notify && OnCallState) OnCallState();
}

void TModemDevice::CloseLine() {
  pollTimer_->Stop();
  redialTimer_->Stop();
  port_.Close();
}

void TModemDevice::OpenLine() {
  if (selectedDevice_.empty() || selectedDevice_ == "No modem") {
    throw ETelephonyError("No modem is selected");
  }
  port_.Open(selectedDevice_);
  // Turns the echo off and word replies on; IsFinalResultCode knows no numeric codes.
  modem_.Expect("ATE0V1", "OK", timeouts_.ReplyMs);
}

void TModemDevice::Dial(const std::string& Number) {
  CancelCall();
  // Checked before the line opens: nothing but dial characters ever reaches the modem.
  dialString_ = DialString(Number);
  number_ = Number;
  redials_ = 0;
  // Comes after CancelCall, which may have stored an error from hanging up the previous call.
  lastError_.clear();
  try {
    OpenLine();
    if (voice_) {
      // The semicolon returns the modem to command mode after dialing, so success is OK rather
      // than CONNECT and SendTones can send commands during the call.
      const std::string command = "ATDT" + dialString_ + ";";
      modem_.Send(command, timeouts_.ReplyMs);
      // Set before the wait, because CancelCall aborts the dial only in this state.
      state_ = TCallState::Dialing;
      std::optional<TModemReply> reply = modem_.WaitFinal(timeouts_.VoiceDialMs);
      if (!reply) {
        // The modem may be dialing still: stop it before the line closes.
        std::string message = modem_.Describe("did not answer " + command + " within " +
                                              std::to_string(timeouts_.VoiceDialMs) + " ms");
        CancelCall();
        throw ETelephonyError(message);
      }
      if (reply->Final != "OK") {
        throw ETelephonyError(modem_.Describe("answered " + reply->Final + " to " + command));
      }
      SetState(TCallState::VoiceCall, false);
    } else {
      SendDial();
      SetState(TCallState::Dialing, false);
    }
  } catch (const Exception& e) {
    CloseLine();
    lastError_ = e.Message();
    // Idle, not Failed: the caller learns of the failure from the exception.
    state_ = TCallState::Idle;
    throw;
  }
}

void TModemDevice::SendDial() {
  port_.DiscardInput();
  modem_.Send("ATDT" + dialString_, timeouts_.ReplyMs);
  polls_ = 0;
  pollTimer_->Start(timeouts_.PollMs, [this] { PollOutcome(); });
}

void TModemDevice::PollOutcome() {
  ++polls_;
  try {
    std::optional<TModemReply> reply = modem_.Poll();
    if (!reply) {
      // Time is counted in polls: with 500 ms between polls and a limit of 60000 ms, the 120th
      // empty poll gives up. The product is 64-bit so that it cannot overflow.
      if (static_cast<int64_t>(polls_) * timeouts_.PollMs < timeouts_.DataDialMs) return;
      // Built before CancelCall, whose ATH0 would replace LastCommand.
      std::string message = modem_.Describe("did not answer " + modem_.LastCommand() + " within " +
                                            std::to_string(timeouts_.DataDialMs) + " ms");
      CancelCall();
      FailCall(message);
      return;
    }
    pollTimer_->Stop();
    const std::string& code = reply->Final;
    if (code.rfind("CONNECT", 0) == 0) {
      SetState(TCallState::DataCall, true);
    } else if (code == "BUSY" && redials_ < maxAttempts_) {
      // The line stays open during the wait, as SendDial does not open it. With maxAttempts_ at 2,
      // the first two BUSY replies lead here and the third fails the call.
      redialTimer_->Start(retryWait_ * 1000, [this] { Redial(); });
      SetState(TCallState::RedialWait, true);
    } else {
      std::string after = code == "BUSY" ? " after " + std::to_string(redials_) + " redials" : "";
      FailCall(modem_.Describe("answered " + code + " to " + modem_.LastCommand() + after));
    }
  } catch (const Exception& e) {
    FailCall(e.Message());
  }
}

void TModemDevice::Redial() {
  // One wait must give one redial, so the timer is stopped before dialing.
  redialTimer_->Stop();
  ++redials_;
  try {
    SendDial();
    SetState(TCallState::Dialing, true);
  } catch (const Exception& e) {
    FailCall(e.Message());
  }
}

void TModemDevice::FailCall(const std::string& Message) {
  CloseLine();
  // Stored before SetState, so that a listener can already read the reason.
  lastError_ = Message;
  SetState(TCallState::Failed, true);
}

void TModemDevice::SendTones(const std::string& Digits) {
  if (state_ != TCallState::VoiceCall || !port_.IsOpen()) return;
  for (const std::string& command : ToneCommands(Digits)) {
    // Tones are separated by commas, so n of them take 2n - 1 characters: "1,2,3" has 5, and (5 +
    // 1) / 2 gives 3, which adds 750 ms to the time-out.
    int32_t tones = static_cast<int32_t>((command.size() - std::strlen("AT+VTS=") + 1) / 2);
    modem_.Expect(command, "OK", timeouts_.ReplyMs + tones * kMsPerTone);
  }
}

void TModemDevice::CancelCall() {
  // Stopped first, so that no poll or redial runs into the hang-up below.
  pollTimer_->Stop();
  redialTimer_->Stop();
  if (port_.IsOpen()) {
    try {
      if (state_ == TCallState::Dialing) {
        // Any character aborts a dial in progress; the modem then reports how it ended.
        modem_.Abort(timeouts_.ReplyMs);
        // The outcome is not used; waiting lets the dial's own final code come in before ATH0 is
        // sent.
        modem_.WaitFinal(timeouts_.ReplyMs);
      } else if (state_ == TCallState::DataCall) {
        // A connected modem takes no commands: dropping DTR hangs it up.
        port_.SetDtr(false);
        // Holds DTR low for a tick, to give the modem time to notice the drop.
        timers_.WaitTicks(1);
        port_.SetDtr(true);
      }
      TModemReply reply = modem_.Exchange("ATH0", timeouts_.ReplyMs);
      if (reply.Final != "OK") lastError_ = modem_.Describe("answered " + reply.Final + " to ATH0");
    } catch (const Exception& e) {
      // Kept rather than thrown: the destructor passes through here, and the line must still be
      // closed below.
      lastError_ = e.Message();
    }
  }
  CloseLine();
  state_ = TCallState::Idle;
}
