/*
 * Builds the telephony module, the phone data module over it and, later, the main window's
 * commands over both, and tears them down in reverse. The commands come with the first
 * ReadPhoneSettings or RefreshModemState call, since they need the form. RegisterPhoneModules
 * installs the factory that makes the whole set.
 */
#include "app/phone/phone_modules.h"

namespace app {

TPhoneModules::TPhoneModules(ITelephonyDevice& Device, ITimerSource& Timers,
                             TPhoneTimeWindow TimeWindow)
    : timeWindow_(std::move(TimeWindow)),
      telephony_(std::make_unique<TDataModulePhone>(Device, Timers)),
      phone_(std::make_unique<TPhoneModule>(*telephony_)) {}

TPhoneModules::~TPhoneModules() {
  ClosePhoneTimeWindow();
  // The commands go first: they use both modules; the phone data module before the telephony
  // module it uses.
  commands_.reset();
  phone_.reset();
  telephony_.reset();
}

void TPhoneModules::ReadPhoneSettings(TMainForm1& Form) {
  commands_ = std::make_unique<TPhoneCommands>(Form, *telephony_, *phone_);
  commands_->ReadPhoneSettings(timeWindow_.Open);
}

void TPhoneModules::RefreshModemState(TMainForm1& Form) {
  if (!commands_) ReadPhoneSettings(Form);
  commands_->Modem1Click(false);
}

void TPhoneModules::ClosePhoneTimeWindow() {
  if (timeWindow_.Close) timeWindow_.Close();
}

void RegisterPhoneModules(TShellModules& Modules, const TPhoneSetup& Setup) {
  // Setup is captured by value, so the caller's copy may go; Device and Timers must be non-null by
  // the time the factory runs.
  Modules.PhoneModules = [Setup]() -> std::unique_ptr<IPhoneModules> {
    return std::make_unique<TPhoneModules>(*Setup.Device, *Setup.Timers, Setup.TimeWindow);
  };
}

TDataSet* TPhoneModules::CountryTable() {
  phone_->StoreCountry->Open();
  return phone_->StoreCountry;
}

TDataSet* TPhoneModules::PhoneCodesTable() {
  phone_->StorePhoneCodes->Open();
  return phone_->StorePhoneCodes;
}

}  // namespace app
