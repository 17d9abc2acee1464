// Test support of the datasets over cursors: table definitions made from platform field types
// (as the table component will make them), and TTestTable, a dataset bound to a database by
// name that opens its cursor on one table of it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tablestore/components/store_database.h"
#include "tablestore/components/store_db_dataset.h"
#include "tablestore/components/store_defs.h"
#include "tablestore/components/store_session.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/storage/field_services.h"
#include "tablestore/storage/table_file_headers.h"

namespace tablestore::testing_support {

// One column of a test table.
struct TestColumn {
  std::string Name;
  TFieldType DataType = ftUnknown;
  int32_t Size = 0;
  bool Required = false;
};

// The table of the columns, numbered and laid out in order, with the default primary index and,
// for each name in UniqueKeys, a unique secondary index "By<name>" over that column.
inline TTableDefinition TestTableDefinition(const std::vector<TestColumn>& Columns,
                                            const std::vector<std::string>& UniqueKeys = {}) {
  TTableDefinition definition;
  definition.IndexPageSize = 1024;
  definition.BlobBlockSize = 512;
  int32_t offset = kRecordHeaderSize;
  for (size_t i = 0; i < Columns.size(); ++i) {
    TFieldDefValues values;
    values.FieldNo = static_cast<int32_t>(i) + 1;
    values.Name = Columns[i].Name;
    values.DataType = Columns[i].DataType;
    values.Size = Columns[i].Size;
    values.Required = Columns[i].Required;
    FieldDescriptor field = BuildFieldDescriptor(values);
    SetFieldDataSize(field);
    SetFieldDataDecimals(field);
    field.SetOffset(static_cast<uint16_t>(offset));
    offset += field.DataSize() + 1;
    definition.Fields.push_back(field);
  }
  definition.Indexes[kPrimaryIndexSlot] = IndexDescriptor::DefaultPrimary();
  for (const std::string& key : UniqueKeys) {
    int32_t number = 0;
    for (size_t i = 0; i < Columns.size(); ++i) {
      if (Columns[i].Name == key) number = static_cast<int32_t>(i) + 1;
    }
    IndexDescriptor index;
    index.SetName("By" + key);
    index.SetUnique(true);
    index.SetFieldCount(1);
    index.SetFieldNumber(0, static_cast<int16_t>(number));
    index.SetKeySize(static_cast<uint16_t>(
        1 + FieldKeySize(definition.Fields[static_cast<size_t>(number - 1)])));
    definition.Indexes[static_cast<size_t>(++definition.SecondaryIndexCount)] = index;
  }
  definition.Indexes[kTextIndexSlot] = DefaultTextIndexDescriptor();
  return definition;
}

// The columns every dataset of the shared behaviour tests has.
inline std::vector<TestColumn> PeopleColumns() {
  return {{"ID", ftInteger, 0, true}, {"Name", ftString, 10, false}, {"Amount", ftCurrency}};
}

// Creates the table in the database component's engine database and closes it again.
inline void CreateTable(TStoreDatabase& Database, const std::string& Name,
                        const TTableDefinition& Definition) {
  TDataDirectory& directory = *Database.EngineDatabase();
  directory.CloseTable(directory.CreateTable(Name, Definition, false), {});
}

// Creates each named table in Directory through the session (a temporary database made and
// handed back).
inline void CreateTables(TStoreSession& Session, const std::string& Directory,
                         const std::vector<std::pair<std::string, TTableDefinition>>& Tables) {
  TStoreDatabase* database = Session.OpenDatabase(Directory);
  for (const auto& [name, definition] : Tables) CreateTable(*database, name, definition);
  Session.CloseDatabase(database);
}

// A dataset over one table of the database it holds.
class TTestTable : public TStoreDBDataSet {
 public:
  explicit TTestTable(std::string TableName, TComponent* AOwner = nullptr)
      : TStoreDBDataSet(AOwner), tableName_(std::move(TableName)) {}
  ~TTestTable() override {
    Destroying();
    Close();
  }

  using TDataSet::RestoreState;
  using TDataSet::SetTempState;
  using TStoreDataSet::KeyBuffers;

 protected:
  TDataCursor* CreateCursor() override {
    auto cursor = std::make_unique<TDataCursor>(*Database()->EngineDatabase());
    cursor->SetTableName(tableName_);
    cursor->OpenCursor();
    return cursor.release();
  }

 private:
  std::string tableName_;
};

}  // namespace tablestore::testing_support
