// The definitions that CREATE TABLE, CREATE INDEX and ALTER TABLE hand to the table layer: the
// parsed columns and indexes turned into field and index descriptors at preparation, so that a
// wrong column name is reported at its place in the statement before anything is changed.
#include <algorithm>
#include <functional>
#include <string>
#include <utility>

#include "platform/rtl/ansi_text.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/expression_verifier.h"
#include "tablestore/sql/data_query.h"
#include "tablestore/sql/query_statement.h"

namespace tablestore {

namespace {

constexpr char kRecordIdName[] = "RecordID";
constexpr char kRecordHashName[] = "RecordHash";

// The descriptor's text items hold at most this many characters; longer texts are cut.
std::string Cut(const ShortString<>& Text, size_t Length) {
  return std::string(Text.View().substr(0, Length));
}

// The type a column definition wrote, with its size or decimals.
void SetDescriptorType(const TCreateField& Field, FieldDescriptor& Descriptor) {
  Descriptor.SetFieldType(Field.DataType);
  Descriptor.SetSubType(Field.SubType);
  const bool sized = Field.DataType == kFieldTypeString || Field.DataType == kFieldTypeBytes ||
                     Field.DataType == kFieldTypeVarBytes;
  Descriptor.SetSize(sized ? static_cast<uint16_t>(Field.Size) : 0);
  Descriptor.SetDecimals(Field.DataType == kFieldTypeBcd ? Field.Decimals : 0);
}

// The options of a column definition; with OnlyGiven just those written (REDEFINE).
void SetDescriptorOptions(const TCreateField& Field, bool OnlyGiven, FieldDescriptor& Descriptor) {
  if (!OnlyGiven || Field.DescriptionGiven) {
    Descriptor.SetDescription(Cut(Field.Description, FieldDescriptor::kMaxDescriptionLength));
  }
  if (!OnlyGiven || Field.CharCaseGiven) Descriptor.SetCharCase(Field.CharCase);
  if (!OnlyGiven || Field.RequiredGiven) Descriptor.SetRequired(Field.Required);
  if (!OnlyGiven || Field.DefaultGiven) {
    Descriptor.SetDefaultValue(Cut(Field.DefaultText, FieldDescriptor::kMaxValueTextLength));
  }
  if (!OnlyGiven || Field.MinGiven) {
    Descriptor.SetMinValue(Cut(Field.MinText, FieldDescriptor::kMaxValueTextLength));
  }
  if (!OnlyGiven || Field.MaxGiven) {
    Descriptor.SetMaxValue(Cut(Field.MaxText, FieldDescriptor::kMaxValueTextLength));
  }
  if (!OnlyGiven || Field.CompressionGiven) Descriptor.SetCompressionLevel(Field.Compression);
  // Stored columns only: a definition never makes a computed one.
  Descriptor.SetCalculated(false);
}

// A new column's descriptor under the given field number.
FieldDescriptor NewFieldDescriptor(const TCreateField& Field, int16_t Number) {
  FieldDescriptor descriptor;
  descriptor.SetFieldNumber(Number);
  descriptor.SetName(Cut(Field.ColumnName, FieldDescriptor::kMaxNameLength));
  SetDescriptorType(Field, descriptor);
  SetDescriptorOptions(Field, false, descriptor);
  return descriptor;
}

// The field number of an index column among the descriptors (matched by name, ignoring case),
// else of the system fields; 0 when nothing matches. A column is known by the name its
// descriptor keeps, the first 60 characters of the name written.
int16_t FieldNumberAmong(const std::vector<FieldDescriptor>& Fields, const std::string& Name) {
  const std::string kept = Name.substr(0, FieldDescriptor::kMaxNameLength);
  for (const FieldDescriptor& field : Fields) {
    if (SameText(field.Name(), kept)) return field.FieldNumber();
  }
  if (SameText(Name, kRecordIdName)) return kRecordIdFieldNumber;
  if (SameText(Name, kRecordHashName)) return kRecordHashFieldNumber;
  return 0;
}

// The position in Fields of the column of that name (ignoring case, the name cut as a
// descriptor keeps it); -1 when none.
int32_t FindColumn(const std::vector<FieldDescriptor>& Fields, const std::string& Name) {
  const std::string kept = Name.substr(0, FieldDescriptor::kMaxNameLength);
  for (size_t i = 0; i < Fields.size(); ++i) {
    if (SameText(Fields[i].Name(), kept)) return static_cast<int32_t>(i);
  }
  return -1;
}

// A stored index refers to its fields by position: the same index by field number, as the
// alteration of a table expects it.
IndexDescriptor IndexByFieldNumbers(const TDataTable& Table, const IndexDescriptor& Stored) {
  IndexDescriptor index = Stored;
  const int32_t count = std::min<int32_t>(Stored.FieldCount(), IndexDescriptor::kMaxFields);
  for (int32_t i = 0; i < count; ++i) {
    const int16_t position = Stored.FieldNumber(i);
    if (position > 0 && position <= Table.GetFieldCount()) {
      index.SetFieldNumber(i, Table.GetFieldDef(position).FieldNumber());
    }
  }
  return index;
}

}  // namespace

void TDataQuery::FreeDefinitions() {
  FieldDescs.clear();
  IndexDescs.clear();
  IndexCount = 0;
  TextIndexDesc.reset();
}

void TDataQuery::FillIndexDescriptor(const TCreateIndex& Index,
                                     const std::vector<FieldDescriptor>& Fields,
                                     IndexDescriptor& Descriptor) const {
  Descriptor = IndexDescriptor();
  Descriptor.SetName(Cut(Index.IndexName, IndexDescriptor::kMaxNameLength));
  Descriptor.SetUnique(Index.Unique);
  Descriptor.SetCaseInsensitive(Index.NoCase);
  Descriptor.SetCompression(Index.Compression);
  FillIndexFields(Index, Fields, true, Descriptor);
}

void TDataQuery::FillIndexFields(const TCreateIndex& Index,
                                 const std::vector<FieldDescriptor>& Fields, bool WithDescending,
                                 IndexDescriptor& Descriptor) const {
  if (Index.Columns.size() > static_cast<size_t>(IndexDescriptor::kMaxFields)) {
    // The parser refuses such a list; a descriptor holds no more columns.
    Verifier().RaiseTokenError(Index.Columns[IndexDescriptor::kMaxFields]->Column.Get(),
                               "Maximum number of index columns (" +
                                   std::to_string(IndexDescriptor::kMaxFields) + ") exceeded");
  }
  for (int32_t i = 0; i < IndexDescriptor::kMaxFields; ++i) {
    Descriptor.SetFieldNumber(i, 0);
    Descriptor.SetFieldDescending(i, false);
  }
  Descriptor.SetDescending(false);
  Descriptor.SetFieldCount(static_cast<uint8_t>(Index.Columns.size()));
  for (size_t i = 0; i < Index.Columns.size(); ++i) {
    const TCreateIndexField& column = *Index.Columns[i];
    const int16_t number = FieldNumberAmong(Fields, column.ColumnName.Str());
    if (number == 0) Verifier().RaiseKindExpected(column.Column.Get(), KindBit(kKindColumn));
    const auto position = static_cast<int32_t>(i);
    Descriptor.SetFieldNumber(position, number);
    if (WithDescending && column.Descending) {
      Descriptor.SetDescending(true);
      Descriptor.SetFieldDescending(position, true);
    }
  }
}

void TDataQuery::FillTextIndexDescriptor(const std::vector<FieldDescriptor>& Fields) {
  TextIndexDesc = std::make_unique<IndexDescriptor>();
  IndexDescriptor& text = *TextIndexDesc;
  text.SetName(kTextIndexName);
  text.SetCompression(kKeyCompressionBoth);
  // The full-text marker: the index's pages keep no subtree counts.
  text.SetNoCounts(true);
  // Words are kept in one order whatever the columns say.
  FillIndexFields(*TextIndex, Fields, false, text);
}

// ---- CREATE TABLE ------------------------------------------------------------------------------

void TDataQuery::BuildCreateTable() {
  FreeDefinitions();
  FreeResult();
  OpenTarget();
  int16_t number = 0;
  for (const auto& field : CreateFields) {
    if (FieldDescs.size() >= static_cast<size_t>(kMaxFieldDescs)) {
      Verifier().RaiseTokenError(
          field->NameToken.Get(),
          "Maximum number of columns (" + std::to_string(kMaxFieldDescs) + ") exceeded");
    }
    field->FieldNo = ++number;
    FieldDescs.push_back(NewFieldDescriptor(*field, field->FieldNo));
  }
  for (const auto& index : CreateIndexes) {
    if (IndexDescs.size() >= static_cast<size_t>(kMaxIndexDescs)) {
      Verifier().RaiseErrorAt(
          index->Line, index->Column,
          "Maximum number of indexes (" + std::to_string(kMaxIndexDescs - 1) + ") exceeded");
    }
    IndexDescs.emplace_back();
    FillIndexDescriptor(*index, FieldDescs, IndexDescs.back());
  }
  if (IndexDescs.empty()) {
    // Without a primary key the table is kept in RecordID order.
    IndexDescs.push_back(IndexDescriptor::DefaultPrimary());
  }
  IndexCount = static_cast<uint8_t>(IndexDescs.size() - 1);
  if (TextIndex != nullptr) {
    FillTextIndexDescriptor(FieldDescs);
  } else {
    TextIndexDesc = std::make_unique<IndexDescriptor>();
  }
}

// ---- CREATE INDEX ------------------------------------------------------------------------------

void TDataQuery::BuildCreateIndex() {
  FreeDefinitions();
  FreeResult();
  OpenTarget();
  TDataCursor& cursor = *GetResultCursor();
  cursor.SetExclusive(false);
  cursor.OpenCursor();
  try {
    // The index refers to the table's own fields.
    std::vector<FieldDescriptor> fields;
    for (int32_t i = 1; i <= cursor.GetFieldCount(); ++i) fields.push_back(cursor.GetFieldDef(i));
    IndexDescs.emplace_back();
    FillIndexDescriptor(*CreateIndexes.front(), fields, IndexDescs.back());
  } catch (...) {
    cursor.CloseCursor();
    throw;
  }
  cursor.CloseCursor();
}

// ---- ALTER TABLE -------------------------------------------------------------------------------

void TDataQuery::BuildAlterTable() {
  FreeDefinitions();
  FreeResult();
  OpenTarget();
  TDataCursor& cursor = *GetResultCursor();
  if (IfExists && !TargetDatabase->TableExists(cursor.TableName(), false)) return;
  cursor.SetExclusive(false);
  cursor.OpenCursor();
  try {
    BuildAlteredDefinition(cursor);
  } catch (...) {
    cursor.CloseCursor();
    throw;
  }
  cursor.CloseCursor();
}

void TDataQuery::BuildAlteredDefinition(TDataCursor& Cursor) {
  if (!EncryptedGiven) {
    Encrypted = Cursor.GetTableEncrypted();
    Password = Cursor.GetTablePassword();
  }
  if (!LocaleGiven) LocaleId = Cursor.GetLocaleID();
  if (!IndexPageSizeGiven) IndexPageSize = Cursor.GetIndexPageSize();
  if (!BlobBlockSizeGiven) BlobBlockSize = Cursor.GetBlobBlockSize();
  if (!DescriptionGiven) Description = Cursor.GetTableDescription();
  if (!UserMajorVersionGiven) UserMajorVersion = static_cast<int16_t>(Cursor.GetUserMajorVersion());
  if (!UserMinorVersionGiven) UserMinorVersion = Cursor.GetUserMinorVersion();

  const TDataTable& table = *Cursor.Table();
  int16_t largest = 0;
  for (int32_t i = 1; i <= table.GetFieldCount(); ++i) {
    FieldDescs.push_back(table.GetFieldDef(i));
    largest = std::max(largest, FieldDescs.back().FieldNumber());
  }
  for (const auto& field : CreateFields) AlterColumn(*field, largest);

  IndexCount = static_cast<uint8_t>(Cursor.GetIndexCount());
  for (int32_t slot = 0; slot <= IndexCount; ++slot) {
    IndexDescs.push_back(IndexByFieldNumbers(table, Cursor.GetIndexDef(slot)));
  }
  bool primaryDropped = false;
  for (const auto& index : CreateIndexes) {
    if (index->IsDrop) {
      IndexDescs[0] = IndexDescriptor::DefaultPrimary();
      primaryDropped = true;
      continue;
    }
    if (index->IsAdd && !primaryDropped && !Cursor.HasDefaultPrimaryIndex()) {
      Verifier().RaiseErrorAt(index->Line, index->Column,
                              "Cannot REDEFINE an existing primary index using the ADD keyword");
    }
    FillIndexDescriptor(*index, FieldDescs, IndexDescs[0]);
  }
  if (TextIndex != nullptr) {
    FillTextIndexDescriptor(FieldDescs);
  } else {
    TextIndexDesc = std::make_unique<IndexDescriptor>(
        IndexByFieldNumbers(table, Cursor.GetIndexDef(kTextIndexSlot)));
  }
}

void TDataQuery::AlterColumn(const TCreateField& Field, int16_t& Largest) {
  const int32_t found = FindColumn(FieldDescs, Field.ColumnName.Str());
  if (Field.IsAdd) {
    if (found >= 0) {
      if (Field.IfNotExists) return;
      Verifier().RaiseTokenError(Field.NameToken.Get(),
                                 "Duplicate " + Field.ColumnName.Str() + " column not allowed");
    }
    if (FieldDescs.size() >= static_cast<size_t>(kMaxFieldDescs)) {
      Verifier().RaiseTokenError(
          Field.NameToken.Get(),
          "Maximum number of columns (" + std::to_string(kMaxFieldDescs) + ") exceeded");
    }
    ++Largest;
    // A position past the end appends, as REDEFINE moves such a column to the end.
    const size_t at = Field.Position == 0 ? FieldDescs.size()
                                          : std::min<size_t>(Field.Position - 1, FieldDescs.size());
    FieldDescs.insert(FieldDescs.begin() + static_cast<std::ptrdiff_t>(at),
                      NewFieldDescriptor(Field, Largest));
    return;
  }
  if (found < 0) {
    if (Field.IfExists) return;
    Verifier().RaiseKindExpected(Field.NameToken.Get(), KindBit(kKindColumn));
  }
  if (Field.IsDrop) {
    FieldDescs.erase(FieldDescs.begin() + found);
    return;
  }
  FieldDescriptor descriptor = FieldDescs[static_cast<size_t>(found)];
  if (Field.DataType != 0) SetDescriptorType(Field, descriptor);
  if (!Field.NewName.Empty()) {
    descriptor.SetName(Cut(Field.NewName, FieldDescriptor::kMaxNameLength));
  }
  SetDescriptorOptions(Field, true, descriptor);
  if (Field.Position == 0) {
    FieldDescs[static_cast<size_t>(found)] = descriptor;
    return;
  }
  FieldDescs.erase(FieldDescs.begin() + found);
  const size_t at = std::min<size_t>(Field.Position - 1, FieldDescs.size());
  FieldDescs.insert(FieldDescs.begin() + static_cast<std::ptrdiff_t>(at), descriptor);
}

}  // namespace tablestore
