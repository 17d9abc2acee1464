// The phone side's tests: the common library started in a fresh application directory with the
// scripted interface, manual timers, the recording telephone line, and the two modules made over
// them on real tables (the default database directory under the application directory).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/phone/data_module_phone.h"
#include "app/phone/phone_module.h"
#include "platform/devices/testing/manual_timers.h"
#include "platform/devices/testing/recording_telephony.h"
#include "platform/rtl/testing/temp_dir.h"
#include "platform/ui/testing/scripted_ui.h"

namespace phonetest {

class PhoneTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes the telephony module, then the phone data module (which connects the database).
  void MakeModules();
  // Frees both modules, the phone data module first.
  void FreeModules();
  app::TPhoneModule& Phone() { return *phone_; }
  app::TDataModulePhone& Telephony() { return *telephony_; }

  // The default database directory, as the module forms it.
  std::string TablesFolder() const;
  // Sets fields of the first PhoneCodes row ("Field=value" each) and loads the dial parameters.
  void SetDialCodes(const std::vector<std::string>& Assignments);
  // Appends a Country row.
  void AddCountry(const std::string& Code, const std::string& Name, const std::string& Dialing);
  // The activity lines of this run, in order.
  std::vector<std::string> LogLines() const;
  // The messages shown in error boxes, in order.
  std::vector<std::string> Errors() const;

  testing_support::TempDir dir_;
  ScriptedUi ui_;
  testing_support::TManualTimerSource timers_;
  testing_support::TRecordingTelephony line_;
  std::unique_ptr<app::TDataModulePhone> telephony_;
  std::unique_ptr<app::TPhoneModule> phone_;
};

}  // namespace phonetest
