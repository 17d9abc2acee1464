// The table store's table and query components as the application declares them: each is the
// component itself and also the narrow interface the dataset utilities work through
// (store_datasets.h), forwarding every call to the component.
//
// Ownership, threading and failures are the components': owned by their owner component (a
// data module), used on the user-interface thread, failures raised as EStoreEngineError or
// EDatabaseError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/common/store_datasets.h"
#include "tablestore/components/store_query.h"
#include "tablestore/components/store_table.h"

namespace app {

class TStoreTable : public tablestore::TStoreTable, public IStoreTable {
 public:
  using tablestore::TStoreTable::AlterTable;
  using tablestore::TStoreTable::TStoreTable;

  TDataSet& DataSet() override { return *this; }
  std::string TableName() override { return tablestore::TStoreTable::TableName(); }
  std::string IndexName() override { return tablestore::TStoreTable::IndexName(); }
  void SetIndexName(const std::string& Name) override;
  bool FindKey(const std::vector<Variant>& KeyValues) override;
  void FindNearest(const std::vector<Variant>& KeyValues) override;
  void CancelRange() override { tablestore::TStoreTable::CancelRange(); }
  void EmptyTable() override { tablestore::TStoreTable::EmptyTable(); }
  uint32_t GetLocaleID() override { return tablestore::TStoreTable::GetLocaleID(); }
  int32_t GetUserMajorVersion() override;
  int32_t GetUserMinorVersion() override;
  // Restructures the closed table from its definitions with the arguments' settings; the old
  // files are kept as backups.
  void AlterTable(const TAlterTableArguments& Arguments) override;
};

class TStoreQuery : public tablestore::TStoreQuery, public IStoreQuery {
 public:
  using tablestore::TStoreQuery::TStoreQuery;

  TDataSet& DataSet() override { return *this; }
  TStrings& SQL() override { return tablestore::TStoreQuery::SQL(); }
  void SetParamCheck(bool Value) override { tablestore::TStoreQuery::SetParamCheck(Value); }
  void SetRequestLive(bool Value) override { tablestore::TStoreQuery::SetRequestLive(Value); }
  void Prepare() override { tablestore::TStoreQuery::Prepare(); }
  // Runs the statements; an engine error that knows the line and column where it arose but does
  // not say them (a failed import names the line of its file) passes on with " at line L, column
  // C" added to its message, so that whoever shows the message shows where to look.
  void ExecSQL() override;
  void UnPrepare() override { tablestore::TStoreQuery::UnPrepare(); }
  bool ResultIsLive() override { return tablestore::TStoreQuery::ResultIsLive(); }
};

}  // namespace app
