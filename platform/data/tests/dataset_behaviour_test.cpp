// The shared dataset behaviour run over the framework's test dataset.
#include "platform/data/testing/dataset_behaviour_tests.h"
#include "platform/data/tests/test_dataset.h"

namespace datatest {
namespace {

// Describes the framework's test dataset to the shared suite: a closed TTestDataSet with the three
// expected columns, and the default flags and message left as they are.
TDataSetKind TestDataSetKind() {
  TDataSetKind kind;
  kind.Name = "TestDataSet";
  kind.MakeClosed = [] {
    auto ds = std::make_unique<TTestDataSet>();
    ds->FieldDefs().Add("ID", ftInteger);
    ds->FieldDefs().Add("Name", ftString, 10);
    ds->FieldDefs().Add("Amount", ftCurrency);
    return std::unique_ptr<TDataSet>(std::move(ds));
  };
  kind.RefuseDuplicateIds = [](TDataSet& DataSet) {
    // Just one post is made to fail, so the retry with a changed ID goes through.
    static_cast<TTestDataSet&>(DataSet).FailNextPosts(1);
  };
  return kind;
}

INSTANTIATE_TEST_SUITE_P(TestDataSet, DataSetBehaviour, ::testing::Values(TestDataSetKind()),
                         [](const auto&) { return std::string("TestDataSet"); });

}  // namespace
}  // namespace datatest
