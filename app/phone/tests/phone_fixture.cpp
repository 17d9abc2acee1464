/*
 * Starts the scripted interface, the common library and the table engine for each test, and takes
 * them down in the opposite order. SetUp makes no modules: a test calls MakeModules itself, after
 * preparing the settings and folders they read. SetDialCodes and AddCountry write through those
 * modules and need them made, while LogLines and Errors read back what the run logged and showed.
 */
#include "app/phone/tests/phone_fixture.h"

#include "general/activity_log.h"
#include "general/general_startup.h"
#include "general/general_state.h"
#include "general/my_string_list.h"
#include "platform/ui/ui.h"
#include "tablestore/components/store_engine.h"

namespace phonetest {

void PhoneTest::SetUp() {
  SetUi(&ui_);
  general::TGeneralSetup setup;
  setup.ProgramFile = dir_.file("prog");
  general::InitializeGeneral(setup);
  // These globals outlive a test, so values left by an earlier one are cleared.
  general::ErrorFlag = false;
  general::WorkText.clear();
  // The engine takes its settings only while no session is active: a table another user of the
  // directory holds is refused at once instead of after the usual retries.
  tablestore::StartStoreComponents();
  tablestore::TStoreEngine* engine = tablestore::TStoreEngine::Instance();
  engine->SetTableReadLockRetryCount(1);
  engine->SetTableWriteLockRetryCount(1);
  engine->SetTableTransLockRetryCount(1);
  engine->SetTableReadLockWaitTime(1);
  engine->SetTableWriteLockWaitTime(1);
  engine->SetTableTransLockWaitTime(1);
}

void PhoneTest::TearDown() {
  // The modules' tables belong to the engine, so they go before it stops.
  FreeModules();
  tablestore::StopStoreComponents();
  while (general::AppIni != nullptr) general::FinalizeGeneral();
  // SetUi was given the address of ui_, which is destroyed with the fixture, so the global pointer
  // is cleared here.
  SetUi(nullptr);
}

void PhoneTest::MakeModules() {
  // phone_ is built on a reference to *telephony_. Call FreeModules before making the modules
  // again, or the old phone_ would briefly refer to a freed object.
  telephony_ = std::make_unique<app::TDataModulePhone>(line_, timers_);
  phone_ = std::make_unique<app::TPhoneModule>(*telephony_);
}

void PhoneTest::FreeModules() {
  phone_.reset();
  telephony_.reset();
}

std::string PhoneTest::TablesFolder() const {
  return general::AppDir + app::TPhoneModule::kTablesFolder;
}

void PhoneTest::SetDialCodes(const std::vector<std::string>& Assignments) {
  app::TStoreTable& codes = *phone_->StorePhoneCodes;
  if (!codes.Active()) codes.Open();
  codes.First();
  codes.Edit();
  for (const std::string& assignment : Assignments) {
    // Only the first equals sign splits, so a value may contain others.
    std::string::size_type at = assignment.find('=');
    codes.FieldByName(assignment.substr(0, at))->SetAsString(assignment.substr(at + 1));
  }
  codes.Post();
  phone_->LoadDialCodes();
}

void PhoneTest::AddCountry(const std::string& Code, const std::string& Name,
                           const std::string& Dialing) {
  app::TStoreTable& country = *phone_->StoreCountry;
  // Relies on MakeModules having left Country open.
  country.Append();
  country.FieldByName("CountryCode")->SetAsString(Code);
  country.FieldByName("CountryName")->SetAsString(Name);
  country.FieldByName("DialingCode")->SetAsString(Dialing);
  country.Post();
}

std::vector<std::string> PhoneTest::LogLines() const {
  std::vector<std::string> lines;
  // Every line is cut by the length of a sample stamp, which relies on stamps having one width.
  const std::size_t stamp = general::LogStamp(0).size();
  for (int32_t i = 0; i < general::RunLog->Count(); ++i) {
    lines.push_back(general::RunLog->Strings(i).substr(stamp));
  }
  return lines;
}

std::vector<std::string> PhoneTest::Errors() const {
  std::vector<std::string> errors;
  for (const UiCall& call : ui_.CallsOf("MessageDlg")) {
    if (call.Code != mtError) continue;
    // Keeps the text up to the first carriage return, or all of it when there is none.
    errors.push_back(call.Text.substr(0, call.Text.find('\r')));
  }
  return errors;
}

}  // namespace phonetest
