/*
 * Builds and takes down what a finance module needs to run without a window. The constructor sets
 * up the scripted user interface, data folder, general library, table store, phone modules and
 * date format in that order; Open then builds the module on the phone modules and the host. The
 * destructor closes the module before it stops the services under it. The short date format is
 * shared by the whole process, and the recording host changes it too, so it is saved at the start
 * and put back at the end. The free helpers fill and read tables as text.
 */
#include "app/finance/tests/check_fixture.h"

#include <algorithm>
#include <filesystem>

#include "general/general_startup.h"
#include "general/general_state.h"
#include "platform/data/field.h"
#include "platform/rtl/format_settings.h"
#include "tablestore/components/store_engine.h"
#include "tablestore/components/store_session.h"

namespace financetest {

std::string TRecordingHost::ApplyDateFormat() {
  Calls.push_back("dates");
  TFormatSettings settings = GetFormatSettings();
  settings.ShortDateFormat = MonthFirst ? "MM/dd/yyyy" : "dd/MM/yyyy";
  SetFormatSettings(settings);
  return MonthFirst ? "Dates mm/dd" : "Dates dd/mm";
}

void TRecordingHost::SetMonthFirstDates(bool Value) {
  MonthFirst = Value;
  Calls.push_back(std::string("month first ") + (Value ? "1" : "0"));
  TFormatSettings settings = GetFormatSettings();
  settings.ShortDateFormat = MonthFirst ? "MM/dd/yyyy" : "dd/MM/yyyy";
  SetFormatSettings(settings);
}

bool TRecordingHost::MenuItemChecked(const std::string& Name) {
  return std::find(Checked.begin(), Checked.end(), Name) != Checked.end();
}

std::vector<std::string> TRecordingHost::CallsStarting(const std::string& Prefix) const {
  std::vector<std::string> calls;
  for (const std::string& call : Calls) {
    // Searching from position 0 matches only at the very start, so a line that merely contains the
    // prefix further on is not returned.
    if (call.rfind(Prefix, 0) == 0) calls.push_back(call);
  }
  return calls;
}

CheckModuleTest::CheckModuleTest() : clock_(EncodeDate(2024, 3, 15) + 0.5) {
  SetUi(&ui_);
  std::filesystem::create_directory(dir_.path() / "data");
  general::TGeneralSetup setup;
  setup.ProgramFile = dir_.file("prog");
  general::InitializeGeneral(setup);
  general::ErrorFlag = false;
  tablestore::StartStoreComponents();
  tablestore::TStoreEngine* engine = tablestore::TStoreEngine::Instance();
  // One try and a wait of 1: a test that meets a locked table on purpose fails quickly instead of
  // sitting through retries.
  engine->SetTableReadLockRetryCount(1);
  engine->SetTableWriteLockRetryCount(1);
  engine->SetTableTransLockRetryCount(1);
  engine->SetTableReadLockWaitTime(1);
  engine->SetTableWriteLockWaitTime(1);
  engine->SetTableTransLockWaitTime(1);
  // Work tables of the default session (the tests' own tables) stay in the test's folder.
  std::filesystem::create_directory(dir_.path() / "work");
  std::string work = (dir_.path() / "work").string();
  std::replace(work.begin(), work.end(), '/', '\\');
  tablestore::GetDefaultSession()->SetPrivateDir(work);
  phone_ = std::make_unique<TFolderPhoneModules>(Folder());
  // The dates of the tests are written month first; the settings go back at the end.
  savedSettings_ = GetFormatSettings();
  TFormatSettings settings = savedSettings_;
  settings.ShortDateFormat = "MM/dd/yyyy";
  SetFormatSettings(settings);
}

CheckModuleTest::~CheckModuleTest() {
  // The module goes first because closing it still changes its tables and writes to AppIni. The
  // loops then stop both services however often they were started.
  module_.reset();
  while (tablestore::TStoreEngine::Instance() != nullptr) tablestore::StopStoreComponents();
  while (general::AppIni != nullptr) general::FinalizeGeneral();
  SetFormatSettings(savedSettings_);
  SetUi(nullptr);
}

std::string CheckModuleTest::Folder() const {
  std::string path = (dir_.path() / "data").string();
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

finance::TCheckModule& CheckModuleTest::Open() {
  // The old module is closed before the new one is built; assigning alone would build the new one
  // while the old still held its tables. If the constructor throws, module_ stays empty.
  module_.reset();
  module_ = std::make_unique<finance::TCheckModule>(*phone_, host_);
  return *module_;
}

void CheckModuleTest::Close() {
  module_.reset();
}

void AppendRow(TDataSet& Table, const std::vector<std::pair<std::string, std::string>>& Values) {
  Table.Append();
  // Fields not named keep their defaults, such as DBChecked Y in the register.
  for (const auto& [name, value] : Values) Table.FieldByName(name)->SetAsString(value);
  Table.Post();
}

void AppendAccount(TDataSet& ChFi, const std::string& Bank, const std::string& Account,
                   const std::string& Type, const std::string& Balance,
                   const std::string& CheckNo) {
  AppendRow(ChFi, {{"Activ", "Y"},
                   {"Bank", Bank},
                   {"Account", Account},
                   {"Currency", "$"},
                   {"MoneyMkt", Type},
                   {"Bal", Balance},
                   {"AccNo", "N-" + Bank},
                   {"CkNo", CheckNo}});
}

std::vector<std::string> Column(TDataSet& DataSet, const std::string& Field) {
  std::vector<std::string> values;
  // Walks the dataset and leaves it at the end, so a caller that needs a current row must find it
  // again.
  DataSet.First();
  while (!DataSet.Eof()) {
    values.push_back(DataSet.FieldByName(Field)->AsString());
    DataSet.Next();
  }
  return values;
}

std::vector<std::string> Lines(const TStrings& List) {
  std::vector<std::string> lines;
  for (int32_t i = 0; i < List.Count(); ++i) lines.push_back(List.Strings(i));
  return lines;
}

}  // namespace financetest
