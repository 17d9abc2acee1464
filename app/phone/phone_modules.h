// The phone side as the main window holds it: the telephony module, then the phone data module
// (whose creation connects the table store), and the main window's dialing commands once the
// main window reads its phone settings. Registered in TShellModules by RegisterPhoneModules.
//
// TPhoneModules owns the two modules and the commands; it uses the telephony device and the
// timer source, which outlive it. User-interface thread only. Creation raises (nothing left
// behind) when the database cannot be connected.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/phone/data_module_phone.h"
#include "app/phone/phone_commands.h"
#include "app/phone/phone_module.h"
#include "app/shell/shell_modules.h"

namespace app {

// The call-time window as the phone side opens and closes it (the Qt side provides it).
struct TPhoneTimeWindow {
  // Opens the window, or brings it to the front when it is open.
  std::function<void()> Open;
  // Closes the window when it is open.
  std::function<void()> Close;
};

class TPhoneModules : public IPhoneModules {
 public:
  TPhoneModules(ITelephonyDevice& Device, ITimerSource& Timers, TPhoneTimeWindow TimeWindow);
  ~TPhoneModules() override;

  std::string DatabaseDirectory() override { return phone_->DatabaseDirectory(); }
  void ConnectDatabase(const std::string& Folder) override { phone_->ConnectDatabaseTo(Folder); }
  void FlushTables() override { phone_->FlushTables(); }
  void HoldTablesWhile(const std::function<void()>& Work) override {
    phone_->HoldTablesWhile(Work);
  }
  bool EmptyPhoneTables() override { return phone_->EmptyPhoneTables(); }
  bool OptimizeTables() override { return phone_->OptimizeTables(); }
  void ReadPhoneSettings(TMainForm1& Form) override;
  void RefreshModemState(TMainForm1& Form) override;
  void ClosePhoneTimeWindow() override;
  TDataSet* PhoneCodesTable() override;
  TDataSet* CountryTable() override;
  bool ComposeForDial(bool LongDistanceAllowed) override {
    return phone_->ComposeForDial(LongDistanceAllowed);
  }
  bool ComposePrefix(std::string& Number, bool LongDistanceAllowed) override {
    return phone_->ComposePrefix(Number, LongDistanceAllowed);
  }
  void CountryPrefix(std::string& Prefix) override { phone_->CountryPrefix(Prefix); }
  void HangUp() override { telephony_->HangUp(); }
  void SetCountryCode(const std::string& Code) override { phone_->CountryCode = Code; }
  void SetCountryName(const std::string& Name) override { phone_->CountryName = Name; }

  TDataModulePhone& Telephony() { return *telephony_; }
  TPhoneModule& Phone() { return *phone_; }
  // The main window's dialing commands; null until the main window read its phone settings.
  TPhoneCommands* Commands() { return commands_.get(); }

 private:
  TPhoneTimeWindow timeWindow_;
  std::unique_ptr<TDataModulePhone> telephony_;
  std::unique_ptr<TPhoneModule> phone_;
  std::unique_ptr<TPhoneCommands> commands_;
};

// What the phone side is made over: the telephone line device and the timers, which must
// outlive every main window made, and the call-time window.
struct TPhoneSetup {
  ITelephonyDevice* Device = nullptr;
  ITimerSource* Timers = nullptr;
  TPhoneTimeWindow TimeWindow;
};

// Registers the phone side's factory in Modules.
void RegisterPhoneModules(TShellModules& Modules, const TPhoneSetup& Setup);

}  // namespace app
