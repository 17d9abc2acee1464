// The shared dataset behaviour run over the in-memory table.
#include "memtable/lum_mem_table.h"
#include "platform/data/testing/dataset_behaviour_tests.h"

namespace datatest {
namespace {

TDataSetKind MemTableKind() {
  TDataSetKind kind;
  kind.Name = "MemTable";
  kind.MakeClosed = [] {
    auto table = std::make_unique<memtable::TlumMemTable>(nullptr);
    table->FieldDefs().Add("ID", ftInteger);
    table->FieldDefs().Add("Name", ftString, 10);
    table->FieldDefs().Add("Amount", ftCurrency);
    return std::unique_ptr<TDataSet>(std::move(table));
  };
  // A unique index on ID refuses a second record of an ID.
  kind.RefuseDuplicateIds = [](TDataSet& DataSet) {
    static_cast<memtable::TlumMemTable&>(DataSet).AddIndex("ById", "ID", {ixUnique});
  };
  // The table's own text for a write outside the edit states, and its comparison of bookmarks
  // that name no record.
  kind.NotEditingMessage = SDataSetNotEditing;
  kind.NilBookmarksSortFirst = false;
  return kind;
}

INSTANTIATE_TEST_SUITE_P(MemTable, DataSetBehaviour, ::testing::Values(MemTableKind()),
                         [](const auto&) { return std::string("MemTable"); });

}  // namespace
}  // namespace datatest
