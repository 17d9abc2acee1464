// Test support of the finance module: the module opened headless on a fresh database folder,
// with the common library started there, the table store's components started, the scripted
// user interface, a fixed clock, phone modules that only name the folder and a host that
// records what the module asks of the main window.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/finance/check_host.h"
#include "app/finance/check_module.h"
#include "app/shell/shell_modules.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/testing/temp_dir.h"
#include "platform/ui/testing/scripted_ui.h"

namespace financetest {

// The phone modules as the finance module uses them: the database folder.
class TFolderPhoneModules : public app::IPhoneModules {
 public:
  explicit TFolderPhoneModules(std::string Folder) : folder_(std::move(Folder)) {}
  std::string DatabaseDirectory() override { return folder_; }
  void ConnectDatabase(const std::string& Folder) override { folder_ = Folder; }
  void FlushTables() override {}
  void HoldTablesWhile(const std::function<void()>& Work) override { Work(); }
  bool EmptyPhoneTables() override { return true; }
  bool OptimizeTables() override { return true; }
  void ReadPhoneSettings(app::TMainForm1&) override {}
  void RefreshModemState(app::TMainForm1&) override {}
  void ClosePhoneTimeWindow() override {}
  TDataSet* CountryTable() override { return Countries; }
  // The countries the currencies look up; none when null.
  TDataSet* Countries = nullptr;

 private:
  std::string folder_;
};

// Records each call as one line: "status <text>", "begin <text>", "end <text>", "dates", "month
// first <0|1>", "code <n>", "check <item>", "dollar only <0|1>"; Checked names the items
// MenuItemChecked answers true for.
class TRecordingHost : public finance::ICheckHost {
 public:
  void ShowStatus(const std::string& Message) override { Calls.push_back("status " + Message); }
  void BeginWork(const std::string& Message) override { Calls.push_back("begin " + Message); }
  void EndWork(const std::string& Message) override { Calls.push_back("end " + Message); }
  // Both apply the short date format, as the main window does.
  std::string ApplyDateFormat() override;
  void SetMonthFirstDates(bool Value) override;
  void SetTableCode(int Code) override { Calls.push_back("code " + std::to_string(Code)); }
  void CheckMenuItem(const std::string& Name) override { Calls.push_back("check " + Name); }
  bool MenuItemChecked(const std::string& Name) override;
  void ShowDollarOnly(bool DollarOnly) override {
    Calls.push_back(std::string("dollar only ") + (DollarOnly ? "1" : "0"));
  }
  // The calls that start with Prefix.
  std::vector<std::string> CallsStarting(const std::string& Prefix) const;

  std::vector<std::string> Calls;
  std::vector<std::string> Checked;
  bool MonthFirst = true;
};

// Appends a row to the table: the pairs name and value (a text; the field converts it).
void AppendRow(TDataSet& Table, const std::vector<std::pair<std::string, std::string>>& Values);
// Appends an active dollar account to the accounts table, its account number "N-" and the bank.
void AppendAccount(TDataSet& ChFi, const std::string& Bank, const std::string& Account,
                   const std::string& Type, const std::string& Balance, const std::string& CheckNo);
// The values of the field in every row of the dataset, in its current order.
std::vector<std::string> Column(TDataSet& DataSet, const std::string& Field);
// The lines of a list.
std::vector<std::string> Lines(const TStrings& List);

// The fixture: everything started over a fresh folder, today fixed at 15 March 2024 noon.
class CheckModuleTest : public ::testing::Test {
 protected:
  CheckModuleTest();
  ~CheckModuleTest() override;

  // Opens the module on the folder (a failure raises).
  finance::TCheckModule& Open();
  // Closes the module when it is open.
  void Close();
  finance::TCheckModule& Module() { return *module_; }

  // The database folder in the form the components keep it.
  std::string Folder() const;

  testing_support::TempDir dir_;
  ScriptedUi ui_;
  TScopedClock clock_;
  std::unique_ptr<TFolderPhoneModules> phone_;
  TRecordingHost host_;
  std::unique_ptr<finance::TCheckModule> module_;
  TFormatSettings savedSettings_;
};

}  // namespace financetest
