// The behaviour every dataset shares, run over a dataset on a real table of the table store: a
// table with a unique index on ID, so that a refused post is the engine's key violation.
#include <memory>
#include <string>

#include "platform/data/testing/dataset_behaviour_tests.h"
#include "tablestore/components/store_consts.h"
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

datatest::TDataSetKind StoreTableKind() {
  datatest::TDataSetKind kind;
  kind.Name = "StoreTable";
  kind.MakeClosed = []() -> std::unique_ptr<TDataSet> {
    std::shared_ptr<TSharedComponents> shared = SharedComponents();
    const std::string name = "People" + std::to_string(++shared->Tables);
    const std::string directory = shared->Components.Directory();
    testing_support::CreateTables(
        shared->Components.Default(), directory,
        {{name, testing_support::TestTableDefinition(testing_support::PeopleColumns(), {"ID"})}});
    auto table = std::make_unique<TBehaviourTable>(shared, name);
    table->SetDatabaseName(directory);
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
                         ::testing::Values(tablestore::StoreTableKind()));
}  // namespace datatest
