// Small tables for the SQL tests: a table made from a column list (with secondary indexes over
// chosen columns), rows appended through a cursor from text values, and the values of a source's
// current record read back as text.
#pragma once

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/tests/session_test_support.h"
#include "tablestore/expr/value_conversion.h"
#include "tablestore/storage/field_services.h"
#include "tablestore/storage/lib/byte_order.h"

namespace tablestore::sql_test {

struct TTestColumn {
  std::string Name;
  uint8_t Type = kFieldTypeInteger;
  uint16_t Size = 0;
  uint8_t Decimals = 0;
  uint8_t SubType = 0;
};

// A table of the columns with one secondary index over each list of column numbers (unique ones
// when asked), and the default primary index unless the first PrimaryKeyColumns columns form the
// primary key; its texts compare under LocaleId (0: byte order).
inline void MakeTable(TDataDirectory& Database, const std::string& Name,
                      const std::vector<TTestColumn>& Columns,
                      const std::vector<std::vector<int16_t>>& Indexes = {},
                      bool UniqueIndexes = false, int16_t PrimaryKeyColumns = 0,
                      uint32_t LocaleId = 0) {
  TTableDefinition definition = testing_support::AccountsDefinition();
  definition.LocaleId = LocaleId;
  definition.Fields.clear();
  int32_t offset = 25;
  for (size_t i = 0; i < Columns.size(); ++i) {
    FieldDescriptor field =
        testing_support::TestField(Columns[i].Name, Columns[i].Type, Columns[i].Size);
    field.SetSubType(Columns[i].SubType);
    field.SetDecimals(Columns[i].Decimals);
    field.SetScale(Columns[i].Decimals);
    field.SetFieldNumber(static_cast<int16_t>(i + 1));
    field.SetOffset(static_cast<uint16_t>(offset));
    offset += field.DataSize() + 1;
    definition.Fields.push_back(field);
  }
  for (size_t n = 0; n < Indexes.size(); ++n) {
    IndexDescriptor index;
    index.SetName("By" + std::to_string(n + 1));
    index.SetFieldCount(static_cast<uint8_t>(Indexes[n].size()));
    index.SetUnique(UniqueIndexes);
    int32_t keySize = kKeyRecordIdSize;
    for (size_t i = 0; i < Indexes[n].size(); ++i) {
      index.SetFieldNumber(static_cast<int32_t>(i), Indexes[n][i]);
      keySize += 1 + FieldKeySize(definition.Fields.at(static_cast<size_t>(Indexes[n][i] - 1)));
    }
    index.SetKeySize(static_cast<uint16_t>(keySize));
    definition.Indexes[n + 1] = index;
  }
  definition.SecondaryIndexCount = static_cast<int32_t>(Indexes.size());
  if (PrimaryKeyColumns > 0) {
    IndexDescriptor primary = definition.Indexes[0];
    primary.SetFieldCount(static_cast<uint8_t>(PrimaryKeyColumns));
    primary.SetUnique(true);
    int32_t keySize = kKeyRecordIdSize;
    for (int16_t i = 0; i < PrimaryKeyColumns; ++i) {
      primary.SetFieldNumber(i, static_cast<int16_t>(i + 1));
      keySize += 1 + FieldKeySize(definition.Fields.at(static_cast<size_t>(i)));
    }
    primary.SetKeySize(static_cast<uint16_t>(keySize));
    definition.Indexes[0] = primary;
  }
  testing_support::CreateTestTable(Database, Name, definition);
}

// Appends rows of text values in column order, each converted to its column's type; "NULL" (or
// a missing value) is NULL.
inline void InsertRows(TDataDirectory& Database, const std::string& Name,
                       const std::vector<std::vector<std::string>>& Rows) {
  TDataCursor cursor(Database);
  cursor.SetTableName(Name);
  cursor.OpenCursor();
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  for (const auto& row : Rows) {
    cursor.InitRecord(record);
    for (size_t i = 0; i < row.size(); ++i) {
      const auto number = static_cast<int32_t>(i + 1);
      if (row[i] == "NULL") continue;
      const FieldDescriptor& field = cursor.GetTableFieldDef(number);
      std::vector<uint8_t> value(
          static_cast<size_t>(std::max<size_t>(field.DataSize(), row[i].size()) + 80), 0);
      std::memcpy(value.data(), row[i].data(), row[i].size());
      if (field.FieldType() != kFieldTypeString &&
          !ConvertFieldValue(kFieldTypeString, static_cast<uint16_t>(row[i].size() + 1), 0, value,
                             field.Scale(), field.DataSize(), field.FieldType())) {
        throw std::runtime_error("not a value of column " + field.Name() + ": " + row[i]);
      }
      cursor.SetTableFieldValue(number, record, value);
    }
    cursor.AppendRecord(record, {.ComputeHash = true});
  }
}

// A value read into Value (of the field's type) as text.
inline std::string ValueText(const FieldDescriptor& Field, std::vector<uint8_t>& Value) {
  if (Field.FieldType() == kFieldTypeString) {
    return std::string(reinterpret_cast<const char*>(Value.data()),
                       strnlen(reinterpret_cast<const char*>(Value.data()), Value.size()));
  }
  Value.resize(Value.size() + 300, 0);
  ConvertFieldValue(Field.FieldType(), Field.DataSize(), Field.Scale(), Value, 0, 255,
                    kFieldTypeString);
  return std::string(reinterpret_cast<const char*>(Value.data()));
}

// The field of a record buffer of the cursor as text; "NULL" for NULL.
inline std::string FieldText(const TDataCursor& Cursor, int32_t Number,
                             const std::vector<uint8_t>& Record) {
  const FieldDescriptor& field = Cursor.GetTableFieldDef(Number);
  std::vector<uint8_t> value(static_cast<size_t>(std::max<int32_t>(field.DataSize(), 8)) + 1);
  if (!Cursor.GetTableFieldValue(Number, Record, value)) return "NULL";
  return ValueText(field, value);
}

// The column a result cursor shows at the position (1-based), live or canned, as text.
inline std::string ColumnText(const TDataCursor& Cursor, int32_t Position,
                              const std::vector<uint8_t>& Record) {
  const FieldDescriptor& field = Cursor.GetFieldDefAt(Position);
  std::vector<uint8_t> value(static_cast<size_t>(std::max<int32_t>(field.DataSize(), 8)) + 1);
  if (!Cursor.GetFieldValue(Position, Record, value)) return "NULL";
  return ValueText(field, value);
}

// The rows of a result cursor from its beginning, each its first Columns columns as ColumnText
// gives them, joined by Separator.
inline std::vector<std::string> ResultRowTexts(TDataCursor& Result, size_t Columns,
                                               const char* Separator) {
  std::vector<std::string> rows;
  std::vector<uint8_t> record(static_cast<size_t>(Result.GetRecordSize()));
  Result.SetToBegin();
  while (Result.GetNextRecord(record) == 0) {
    std::string row;
    for (size_t i = 0; i < Columns; ++i) {
      if (i > 0) row += Separator;
      row += ColumnText(Result, static_cast<int32_t>(i + 1), record);
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace tablestore::sql_test
