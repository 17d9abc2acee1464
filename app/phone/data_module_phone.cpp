#include "app/phone/data_module_phone.h"

#include <algorithm>

#include "app/shell/form_controls.h"
#include "general/general_state.h"
#include "general/messages.h"
#include "general/phone_number.h"
#include "general/settings_file.h"
#include "general/text_utils.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/exceptions.h"

namespace app {

TDataModulePhone* DataModulePhone = nullptr;

namespace {

const char kPhone[] = "Phone";

bool Ready(const std::string& Name) {
  return !general::IsBlank(Name) && Name != TDataModulePhone::kNoModem;
}

}  // namespace

TDataModulePhone::TDataModulePhone(ITelephonyDevice& Device, ITimerSource& Timers)
    : ApdTapiDevice1(Device), timers_(Timers), timer1_(Timers.NewTimer()) {
  DeviceName = general::AppIni->ReadString(kPhone, "SelectedDevice", "");
  try {
    ValidateModem();
    if (DeviceName != kNoModem) {
      ApdTapiDevice1.SetSelectedDevice(DeviceName);
      ApdTapiDevice1.SetEnableVoice(true);
    }
  } catch (const std::exception&) {
    // A device that cannot even be listed or chosen is no device.
    DeviceName = kNoModem;
  }
  DeviceReady = Ready(DeviceName);
  ApdTapiDevice1.OnCallState = [this] { CallStateChanged(); };
  DataModulePhone = this;
}

TDataModulePhone::~TDataModulePhone() {
  if (DataModulePhone == this) DataModulePhone = nullptr;
  ApdTapiDevice1.OnCallState = nullptr;
  HangUp();
  DeviceName.clear();
}

void TDataModulePhone::SaveDevice() const {
  general::AppIni->WriteString(kPhone, "SelectedDevice", DeviceName);
}

void TDataModulePhone::ValidateModem() {
  std::vector<std::string> names = ApdTapiDevice1.DeviceNames();
  if (names.empty()) {
    DeviceName = kNoModem;
    SaveDevice();
    return;
  }
  // "No modem" saved is the user's answer to an earlier selection (or a start without any
  // device): asking again at every start would nag; Setup > Modem changes it.
  if (SameText(DeviceName, kNoModem)) {
    DeviceName = kNoModem;
    return;
  }
  if (!general::IsBlank(DeviceName)) {
    bool found = std::any_of(names.begin(), names.end(), [this](const std::string& Name) {
      return SameText(Name, DeviceName);
    });
    if (found) return;
  }
  std::string choice = ApdTapiDevice1.SelectDevice(kSelectCaption);
  DeviceName = choice.empty() ? std::string(kNoModem) : choice;
  SaveDevice();
}

void TDataModulePhone::StopCallTimeout() {
  timer1_->Stop();
}

void TDataModulePhone::DialNumber(const std::string& Number, bool Voice, std::string& Result) {
  Result.clear();
  if (Number.empty()) return;
  ApdTapiDevice1.SetEnableVoice(Voice);
  std::string number = Number;
  std::string::size_type at = number.find('(');
  if (at != std::string::npos) number.erase(at, 1);
  at = number.find(')');
  if (at != std::string::npos) number[at] = '-';
  // Only a normalised number reaches the device, so no text can become a modem command.
  if (!general::NormalizePhoneNumber(number)) return;
  try {
    ApdTapiDevice1.Dial(number);
  } catch (const std::exception& Error) {
    const auto* own = dynamic_cast<const Exception*>(&Error);
    general::LogAndShowError(own != nullptr ? own->Message() : std::string(Error.what()));
    return;
  }
  if (Voice) {
    timer1_->Start(kCallTimeoutMs, [this] { Timer1Timer(); });
  } else {
    StopCallTimeout();
  }
  Result = ApdTapiDevice1.Number();
  general::AppIni->WriteString(kPhone, "Phone_number", Result);
}

void TDataModulePhone::CallStateChanged() {
  // A data call goes on after DialNumber returned; its failure is told as a failed dial is.
  if (ApdTapiDevice1.CallState() != TCallState::Failed) return;
  general::LogAndShowError(ApdTapiDevice1.LastError());
}

void TDataModulePhone::Timer1Timer() {
  // Stopped, so the next Start runs it with the full interval again.
  StopCallTimeout();
  ApdTapiDevice1.CancelCall();
}

void TDataModulePhone::HangUp() {
  Timer1Timer();
  ApdTapiDevice1.WaitTicks(kHangUpTicks);
}

void TDataModulePhone::HangUpAndMark(TMenuItem* Item) {
  HangUp();
  if (Item == nullptr) return;
  Item->SetChecked(true);
  Item->SetEnabled(false);
}

void TDataModulePhone::SendCode(const std::string& Code, bool AddHash, std::string& Result,
                                bool LastFour) {
  // Tones go into a call the user keeps: it is no longer cancelled after two minutes.
  StopCallTimeout();
  std::string code = Code;
  if (LastFour && code.size() > 4) code = code.substr(code.size() - 4);
  if (AddHash) code += '#';
  Result.clear();
  if (!general::NormalizePhoneNumber(code)) return;
  Result = code;
  code.erase(std::remove(code.begin(), code.end(), '-'), code.end());
  try {
    ApdTapiDevice1.SendTones(code);
  } catch (const std::exception& Error) {
    const auto* own = dynamic_cast<const Exception*>(&Error);
    general::LogAndShowError(own != nullptr ? own->Message() : std::string(Error.what()));
  }
}

void TDataModulePhone::SetupModem() {
  std::string choice = ApdTapiDevice1.SelectDevice(kSelectCaption);
  DeviceName = choice;
  ApdTapiDevice1.SetSelectedDevice(choice);
  ApdTapiDevice1.SetEnableVoice(!choice.empty());
  if (general::IsBlank(DeviceName)) DeviceName = kNoModem;
  DeviceReady = Ready(DeviceName);
  SaveDevice();
}

void TDataModulePhone::StoreModemChoice() {
  std::string choice = ApdTapiDevice1.SelectDevice(kSelectCaption);
  general::AppIni->WriteString(kPhone, "SelectedDevice", choice);
}

}  // namespace app
