// Stand-ins of the stored table and the stored query for the utilities' tests: an in-memory
// table and a query over datasets behind the narrow interfaces, and the application's common
// library started over a fresh directory with the scripted user interface.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/common/my_db_tables.h"
#include "general/general_startup.h"
#include "general/general_state.h"
#include "platform/rtl/testing/temp_dir.h"
#include "platform/ui/testing/scripted_ui.h"

namespace apptest {

// A stored table over the in-memory table. The primary index is the first field's order (an
// index named "PRIMARY" inside); Refreshes counts refreshes; AlterTable records its arguments.
class TFakeStoreTable : public memtable::TlumMemTable, public app::IStoreTable {
 public:
  explicit TFakeStoreTable(const std::string& Name);
  TDataSet& DataSet() override { return *this; }
  std::string TableName() override { return tableName_; }
  std::string IndexName() override;
  void SetIndexName(const std::string& Name) override;
  bool FindKey(const std::vector<Variant>& KeyValues) override;
  void FindNearest(const std::vector<Variant>& KeyValues) override;
  void CancelRange() override { memtable::TlumMemTable::CancelRange(); }
  void EmptyTable() override { memtable::TlumMemTable::EmptyTable(); }
  uint32_t GetLocaleID() override { return 1033; }
  int32_t GetUserMajorVersion() override { return 3; }
  int32_t GetUserMinorVersion() override { return 7; }
  void AlterTable(const app::TAlterTableArguments& Arguments) override;

  // Opens the table and adds the primary index on the first field.
  void OpenWithPrimary();
  int Refreshes = 0;
  std::vector<app::TAlterTableArguments> Alters;

 protected:
  void InternalRefresh() override;

 private:
  std::string tableName_;
};

// A stored query over the query engine: it runs over the datasets registered with Register.
class TFakeStoreQuery : public sqlquery::TDataSetQuery, public app::IStoreQuery {
 public:
  TFakeStoreQuery();
  void Register(TDataSet& DataSet, const std::string& Alias);
  TDataSet& DataSet() override { return *this; }
  TStrings& SQL() override { return sqlquery::TDataSetQuery::SQL(); }
  void SetParamCheck(bool Value) override { sqlquery::TDataSetQuery::SetParamCheck(Value); }
  void SetRequestLive(bool Value) override { RequestLive = Value; }
  void Prepare() override { ++Prepares; }
  void ExecSQL() override { sqlquery::TDataSetQuery::ExecSQL(); }
  void UnPrepare() override {}
  bool ResultIsLive() override { return LiveResult; }
  bool RequestLive = false;
  // What ResultIsLive answers: a test decides whether the result counts as live.
  bool LiveResult = false;
  int Prepares = 0;

 protected:
  void InternalOpen() override;
};

// Names the table "lumTemp", gives it the finance work table's six fields (Budget, Dates, Withd,
// Dep, PaidToFm, Comments) and opens it.
void OpenWorkTable(app::TlumMemTable& Work);

// The library started over a fresh directory, the scripted interface installed.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  testing_support::TempDir dir_;
  ScriptedUi ui_;
};

}  // namespace apptest
