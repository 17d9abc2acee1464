// The behaviour every dataset shares, run over a dataset on a real table of the table store and
// over the table component: a table with a unique index on ID, so that a refused post is the
// engine's key violation.
#include <memory>
#include <string>

#include "platform/data/testing/dataset_behaviour_tests.h"
#include "tablestore/components/store_consts.h"
#include "tablestore/components/store_table.h"
#include "tablestore/components/tests/components_test_support.h"
#include "tablestore/components/tests/store_dataset_test_support.h"

namespace tablestore {
namespace {

using testing_support::StartedComponents;
using testing_support::TTestTable;

// The components and a directory, shared by the datasets alive at one time and stopped when the
// last of them goes.
struct TSharedComponents {
  StartedComponents Components;
  int32_t Tables = 0;
};

std::shared_ptr<TSharedComponents> SharedComponents() {
  static std::weak_ptr<TSharedComponents> current;
  std::shared_ptr<TSharedComponents> shared = current.lock();
  if (!shared) {
    shared = std::make_shared<TSharedComponents>();
    current = shared;
  }
  return shared;
}

class TBehaviourTable : public TTestTable {
 public:
  TBehaviourTable(std::shared_ptr<TSharedComponents> Shared, const std::string& TableName)
      : TTestTable(TableName), shared_(std::move(Shared)) {}
  ~TBehaviourTable() override {
    Destroying();
    Close();
  }

 private:
  std::shared_ptr<TSharedComponents> shared_;
};

// The table component over the same kind of table.
class TBehaviourStoreTable : public TStoreTable {
 public:
  explicit TBehaviourStoreTable(std::shared_ptr<TSharedComponents> Shared)
      : TStoreTable(nullptr), shared_(std::move(Shared)) {}
  ~TBehaviourStoreTable() override {
    Destroying();
    Close();
  }

 private:
  std::shared_ptr<TSharedComponents> shared_;
};

// A new table of the people columns in the shared directory; its name.
std::string NewPeopleTable(TSharedComponents& Shared) {
  const std::string name = "People" + std::to_string(++Shared.Tables);
  testing_support::CreateTables(
      Shared.Components.Default(), Shared.Components.Directory(),
      {{name, testing_support::TestTableDefinition(testing_support::PeopleColumns(), {"ID"})}});
  return name;
}

datatest::TDataSetKind StoreTableComponentKind() {
  datatest::TDataSetKind kind;
  kind.Name = "StoreTableComponent";
  kind.MakeClosed = []() -> std::unique_ptr<TDataSet> {
    std::shared_ptr<TSharedComponents> shared = SharedComponents();
    const std::string name = NewPeopleTable(*shared);
    auto table = std::make_unique<TBehaviourStoreTable>(shared);
    table->SetDatabaseName(shared->Components.Directory());
    table->SetTableName(name);
    return table;
  };
  kind.InsertPlacement = false;
  kind.NotEditingMessage = SNotEditMode;
  return kind;
}

datatest::TDataSetKind StoreTableKind() {
  datatest::TDataSetKind kind;
  kind.Name = "StoreTable";
  kind.MakeClosed = []() -> std::unique_ptr<TDataSet> {
    std::shared_ptr<TSharedComponents> shared = SharedComponents();
    const std::string name = NewPeopleTable(*shared);
    auto table = std::make_unique<TBehaviourTable>(shared, name);
    table->SetDatabaseName(shared->Components.Directory());
    return table;
  };
  // Records keep the order of the primary index on RecordID: a new one goes last.
  kind.InsertPlacement = false;
  kind.NotEditingMessage = SNotEditMode;
  return kind;
}

}  // namespace
}  // namespace tablestore

namespace datatest {
INSTANTIATE_TEST_SUITE_P(StoreTable, DataSetBehaviour,
                         ::testing::Values(tablestore::StoreTableKind(),
                                           tablestore::StoreTableComponentKind()));
}  // namespace datatest
