// Test support of the information module: the table store and the common library started over
// a fresh directory with the scripted user interface, a database folder for the module, and
// helpers that add entries through the module and read the tables back as texts.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/info/info_module.h"
#include "platform/rtl/datetime.h"
#include "tablestore/components/tests/components_test_support.h"

namespace infotest {

using Strings = std::vector<std::string>;

// One entry to add: its path, its text, its date and flags.
struct TEntry {
  std::string K1, K2, K3;
  std::string Text;
  TDateTime Date = 0;
  bool Read = false;
  bool Own = false;
};

class InfoTest : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // The module over the test's database folder (opened by its creation).
  app::TInfoModule& Open();
  // Closes the module (its settings written), as the main window does.
  void Close();
  app::TInfoModule& M() { return *module_; }
  app::TInfoState& S() { return module_->State(); }

  // Adds an entry through the add dialog's record and AddKeyText.
  void Add(const TEntry& Entry);
  // Adds the entries, then closes and reopens the module so that every test starts from
  // stored tables.
  void Seed(const std::vector<TEntry>& Entries);
  // Appends a Ukey3 row that leads Key1..Key3 to Cross1..Cross3.
  void AddPath(const std::string& K1, const std::string& K2, const std::string& K3,
               const std::string& C1, const std::string& C2, const std::string& C3,
               const std::string& CountryCode = "");

  // Every record of a table in its index order, its fields joined by "|" (Info: Key1, Key2,
  // Key3, LineNo, Text_), read with the filter switched off.
  Strings InfoRows();
  Strings Ukey3Rows();
  Strings PhoneRows();
  // Key1/Key2/Key3/LineNo of the current Info record.
  std::string Current();

  tablestore::testing_support::StartedComponents components_;
  std::string folder_;
  std::vector<std::string> statuses_;
  std::unique_ptr<app::TInfoModule> module_;
  app::TInfoLinks links_;
};

}  // namespace infotest
