// A canned SELECT result: the result table made from the select items, and the rows produced
// into it at each execution (plain rows, DISTINCT rows, TOP, the row limit, progress and abort).
// Grouping and aggregates are in select_groups.cpp, set operations in set_operations.cpp.
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/quiet_step.h"
#include "tablestore/expr/engine_link.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/expr/expression_eval.h"
#include "tablestore/sql/data_query.h"
#include "tablestore/sql/query_nodes.h"
#include "tablestore/sql/query_statement.h"
#include "tablestore/storage/field_services.h"
#include "tablestore/storage/lib/byte_order.h"

namespace tablestore {

namespace {

constexpr int32_t kResultPageSize = 16384;

void ClearColumnOptions(FieldDescriptor& Field) {
  Field.SetCalculated(false);
  Field.SetCharCase(0);
  Field.SetRequired(false);
  Field.SetDefaultValue("");
  Field.SetMinValue("");
  Field.SetMaxValue("");
  Field.SetCompressionLevel(0);
}

FieldDescriptor WorkField(const std::string& Prefix, int16_t Number, uint8_t Type) {
  FieldDescriptor field;
  field.SetName(Prefix + std::to_string(Number));
  field.SetFieldType(Type);
  field.SetSize(0);
  SetFieldDataSize(field);
  field.SetHidden(true);
  return field;
}

// An expression's or an aggregate's column: the item's result type, a string's size without its
// terminating zero.
FieldDescriptor ComputedColumnField(const TResultField& Item) {
  FieldDescriptor field;
  field.SetFieldType(Item.ResultType);
  field.SetSubType(Item.ResultSubType);
  if (Item.ResultType == kTypeString) {
    field.SetSize(static_cast<uint16_t>(std::max<int32_t>(Item.ResultSize - 1, 1)));
  } else if (Item.ResultType == kTypeBytes || Item.ResultType == kTypeVarBytes) {
    field.SetSize(static_cast<uint16_t>(Item.ResultSize));
  } else {
    field.SetSize(0);
  }
  SetFieldDataSize(field);
  if (Item.ResultType == kTypeBcd) {
    field.SetDecimals(Item.ResultScale);
    field.SetScale(Item.ResultScale);
  }
  return field;
}

// Where a column of a source comes from: its table and column, and the source's database (by
// name for a server's client, else its folder).
void SetColumnOrigin(FieldDescriptor& Field, const TResultField& Item, bool ServerClient) {
  Field.SetOriginText((Item.Source->TableName.Str() + "." + Item.ColumnName.Str())
                          .substr(0, FieldDescriptor::kMaxOriginLength));
  const std::string database = ServerClient ? Item.Source->Database->GetDatabaseName()
                                            : Item.Source->Database->GetDirectory();
  Field.SetOriginDatabase(database.substr(0, FieldDescriptor::kMaxOriginLength));
}

}  // namespace

// ---- A live result's fields
// ----------------------------------------------------------------------

void TDataQuery::SetLiveFieldDefinitions() {
  TDataCursor& cursor = *FirstSource()->Cursor;
  const bool serverClient = Statement->IsServerClientSession();
  std::vector<TCursorField> fields(ResultFields.size());
  for (size_t i = 0; i < ResultFields.size(); ++i) {
    const TResultField& item = *ResultFields[i];
    FieldDescriptor& field = fields[i].Def;
    if (item.Calculated) {
      // The cursor evaluates the item's expression on every record it reads.
      field = ComputedColumnField(item);
      field.SetFieldNumber(item.ResultFieldNo);
      fields[i].Expression.Reset(CopyExpression(item.Expression.Get()));
      fields[i].Expression->Parent = nullptr;
    } else {
      field = cursor.GetTableFieldDef(item.SourceFieldNo);
      SetColumnOrigin(field, item, serverClient);
      field.SetOriginFieldNumber(item.SourceFieldNo);
      // RecordID keeps its own number.
      if (item.SourceFieldNo > 0) field.SetFieldNumber(item.ResultFieldNo);
    }
    field.SetName(item.ResultName.Str());
    field.SetHidden(false);
  }
  cursor.SetFieldDefinitions(std::move(fields));
}

void TDataQuery::RefreshLiveExpressions() {
  TDataCursor& cursor = *FirstSource()->Cursor;
  for (size_t i = 0; i < ResultFields.size(); ++i) {
    const TResultField& item = *ResultFields[i];
    if (!item.Calculated) continue;
    TExpressionHolder copy(CopyExpression(item.Expression.Get()));
    copy->Parent = nullptr;
    cursor.SetFieldExpression(static_cast<int32_t>(i + 1), std::move(copy));
  }
}

// ---- The result table
// ----------------------------------------------------------------------------

void TDataQuery::BuildResultDefinition(TTableDefinition& Definition) {
  Definition.LocaleId = LocaleId;
  Definition.UserMajorVersion = static_cast<uint16_t>(UserMajorVersion);
  Definition.UserMinorVersion = UserMinorVersion;
  Definition.Encrypted = Encrypted;
  Definition.Password = Password.Str();
  Definition.Description = Description.Str();
  Definition.IndexPageSize = kResultPageSize;
  Definition.BlobBlockSize = BlobBlockSize;
  Definition.LastAutoInc = 0;
  auto& fields = Definition.Fields;
  fields.clear();
  const bool serverClient = Statement->IsServerClientSession();
  for (const auto& item : ResultFields) {
    FieldDescriptor field;
    const bool plain = !item->Calculated && item->AggregateKind == kAggregateNone &&
                       item->Source != nullptr && item->SourceFieldNo > 0;
    if (plain) {
      field = item->Source->Cursor->GetTableFieldDef(item->SourceFieldNo);
      ClearColumnOptions(field);
    } else {
      field = ComputedColumnField(*item);
    }
    field.SetFieldNumber(item->ResultFieldNo);
    field.SetName(item->ResultName.Str());
    field.SetHidden(false);
    if (!item->Calculated && item->Source != nullptr) {
      SetColumnOrigin(field, *item, serverClient);
      if (item->SourceType == kTypeBlob) {
        Definition.BlobBlockSize =
            std::max(Definition.BlobBlockSize, item->Source->Cursor->GetBlobBlockSize());
      }
    }
    fields.push_back(field);
  }
  // Work columns of AVG and STDDEV, named by their own field numbers.
  for (const auto& item : ResultFields) {
    const auto next = [&] { return static_cast<int16_t>(fields.size() + 1); };
    if (item->AggregateKind == kAggregateAvg) {
      item->CountColumnNo = next();
      fields.push_back(WorkField("Sys__Avg__Count", item->CountColumnNo, kTypeInteger));
      if (item->ResultType == kTypeDate || item->ResultType == kTypeTime) {
        // Day numbers and milliseconds are summed in 64 bits.
        item->SumColumnNo = next();
        fields.push_back(WorkField("Sys__Avg__Sum", item->SumColumnNo, kTypeLargeInt));
      }
    } else if (item->AggregateKind == kAggregateStdDev) {
      item->CountColumnNo = next();
      fields.push_back(WorkField("Sys__StdDev__Count", item->CountColumnNo, kTypeInteger));
      item->SumColumnNo = next();
      fields.push_back(WorkField("Sys__StdDev__Sum", item->SumColumnNo, kTypeFloat));
    }
  }
  IntersectMarkNo = 0;
  for (const auto& part : SetParts) {
    if (part->SetOperation == kSetIntersect || part->SetOperation == kSetIntersectAll) {
      IntersectMarkNo = static_cast<int16_t>(fields.size() + 1);
      fields.push_back(WorkField("Sys__Intersect__Mark", IntersectMarkNo, kTypeBoolean));
      break;
    }
  }
  int32_t offset = 25;
  for (size_t i = 0; i < fields.size(); ++i) {
    fields[i].SetFieldNumber(static_cast<int16_t>(i + 1));
    fields[i].SetOffset(static_cast<uint16_t>(offset));
    offset += fields[i].DataSize() + 1;
  }

  const TDataCursor& firstCursor = *FirstSource()->Cursor;
  const TActiveIndex::TFieldLookup lookup = [&](int16_t Number) -> const FieldDescriptor* {
    if (Number > 0) {
      return Number <= static_cast<int16_t>(fields.size())
                 ? &fields[static_cast<size_t>(Number - 1)]
                 : nullptr;
    }
    return &firstCursor.GetTableFieldDef(Number);
  };
  // The primary index: the ordering columns, RecordID last.
  IndexDescriptor primary;
  std::vector<std::pair<int16_t, bool>> keys;
  if (HasOrderBy) {
    for (const auto& item : OrderBy) keys.emplace_back(item->Position, item->Descending);
  } else if (PartKind == kPartSubQuery) {
    keys.emplace_back(1, false);
  } else if (HasGroupBy && !WholeTableAggregate) {
    for (const auto& item : GroupBy) keys.emplace_back(item->Position, false);
  } else {
    const IndexDescriptor& sourceKey = firstCursor.GetIndexDef(kPrimaryIndexSlot);
    for (int32_t k = 0; k < sourceKey.FieldCount(); ++k) {
      for (const auto& item : ResultFields) {
        if (item->Source == FirstSource() && !item->Calculated &&
            item->AggregateKind == kAggregateNone &&
            item->SourceFieldNo == sourceKey.FieldNumber(k) && item->SourceFieldNo > 0) {
          keys.emplace_back(item->ResultFieldNo, sourceKey.FieldDescending(k));
        }
      }
    }
  }
  keys.resize(std::min<size_t>(keys.size(), 127));
  bool allDescending = !keys.empty();
  for (size_t i = 0; i < keys.size(); ++i) {
    primary.SetFieldNumber(static_cast<int32_t>(i), keys[i].first);
    primary.SetFieldDescending(static_cast<int32_t>(i), keys[i].second);
    allDescending = allDescending && keys[i].second;
  }
  primaryKeyCount_ = static_cast<int32_t>(keys.size());
  primary.SetFieldNumber(static_cast<int32_t>(keys.size()), kRecordIdFieldNumber);
  primary.SetFieldCount(static_cast<uint8_t>(keys.size() + 1));
  primary.SetUnique(true);
  primary.SetCompression(kKeyCompressionBoth);
  primary.SetDescending(HasOrderBy && allDescending);
  primary.SetCaseInsensitive(HasOrderBy && OrderByNoCase);
  primary.SetKeySize(static_cast<uint16_t>(ComputeIndexKeySize(primary, false, lookup)));
  Definition.Indexes[kPrimaryIndexSlot] = primary;
  Definition.SecondaryIndexCount = 0;
  if (HasGroupBy && !WholeTableAggregate) {
    IndexDescriptor groups;
    groups.SetName("GroupBy");
    const size_t count = std::min<size_t>(GroupBy.size(), 128);
    for (size_t i = 0; i < count; ++i) {
      groups.SetFieldNumber(static_cast<int32_t>(i), GroupBy[i]->Position);
    }
    groups.SetFieldCount(static_cast<uint8_t>(count));
    groups.SetCompression(kKeyCompressionBoth);
    groups.SetKeySize(static_cast<uint16_t>(ComputeIndexKeySize(groups, true, lookup)));
    Definition.Indexes[1] = groups;
    Definition.SecondaryIndexCount = 1;
  } else if (Distinct) {
    IndexDescriptor distinct;
    distinct.SetName("Distinct");
    distinct.SetFieldNumber(0, kRecordHashFieldNumber);
    distinct.SetFieldCount(1);
    distinct.SetCompression(1);
    distinct.SetKeySize(static_cast<uint16_t>(ComputeIndexKeySize(distinct, true, lookup)));
    Definition.Indexes[1] = distinct;
    Definition.SecondaryIndexCount = 1;
  }
  IndexDescriptor& text = Definition.Indexes[kTextIndexSlot];
  text = DefaultTextIndexDescriptor();
}

// How many names a temporary result tries before its creation's failure is the statement's.
constexpr int32_t kTempNameAttempts = 8;

void TDataQuery::CreateResultTable() {
  TTableDefinition definition;
  BuildResultDefinition(definition);
  TNewTableSettings settings;
  settings.LocaleId = definition.LocaleId;
  settings.UserMajorVersion = definition.UserMajorVersion;
  settings.UserMinorVersion = definition.UserMinorVersion;
  settings.Encrypted = definition.Encrypted;
  settings.Password = definition.Password;
  settings.Description = definition.Description;
  settings.IndexPageSize = definition.IndexPageSize;
  settings.BlobBlockSize = definition.BlobBlockSize;
  settings.LastAutoInc = definition.LastAutoInc;
  // An earlier table of the name (an INTO target) is replaced only once the new one is made.
  settings.Overwrite = true;
  TDataCursor& cursor = *resultCursor_;
  cursor.SetExclusive(true);
  cursor.SetNoTriggers(true);
  // An SQL result: its creation, emptying and indexes never commit the database's transaction,
  // and it takes no part in one, so that a statement never ends the user's transaction.
  cursor.SetLiveResult(true);
  const TPasswordLoan loan(Statement->GetSession(), Encrypted, Password.Str());
  // The creation closes the new table again: made temporary, its files would go with that
  // close. The result cursor opens it temporary, so they go when the result is freed.
  cursor.SetTemporary(false);
  if (TableName.Empty()) {
    // A temporary result's name was free when chosen, but the names of the processes sharing a
    // private folder differ only in a counter, and another one may make the same name's files
    // first: the creation then fails (it never replaces an existing table here, which would be
    // the other process's) and the next free name is taken.
    settings.Overwrite = false;
    for (int32_t attempt = 1;; ++attempt) {
      try {
        cursor.CreateTable(settings, definition.Fields, definition.SecondaryIndexCount,
                           definition.Indexes);
        break;
      } catch (...) {
        if (attempt == kTempNameAttempts) throw;
      }
      cursor.SetTableName(FreeTempResultName());
    }
  } else {
    cursor.CreateTable(settings, definition.Fields, definition.SecondaryIndexCount,
                       definition.Indexes);
  }
  cursor.SetTemporary(TableName.Empty());
  try {
    cursor.OpenCursor();
  } catch (...) {
    if (cursor.Temporary()) Quietly([&] { cursor.Database().DeleteTable(cursor.TableName()); });
    throw;
  }
  CountCursor(cursor);
}

// ---- Execution
// -----------------------------------------------------------------------------------

void TDataQuery::EmptyResult() {
  TDataCursor& result = *resultCursor_;
  result.DropFilter(nullptr);
  result.EmptyTable();
}

void TDataQuery::DeleteRowsFromEnd(int32_t Keep) {
  TDataCursor& result = *resultCursor_;
  const uint8_t active = result.GetActiveIndex();
  if (active != kPrimaryIndexSlot) result.SetIndexNumber(kPrimaryIndexSlot);
  std::vector<uint8_t> record(static_cast<size_t>(result.GetRecordSize()));
  while (result.GetRecordCount() > Keep) {
    result.SetToEnd();
    if (result.GetPriorRecord(record) != 0) break;
    result.DeleteRecord(record, true);
  }
  if (active != kPrimaryIndexSlot) result.SetIndexNumber(active);
}

bool TDataQuery::RowLimitReached(int32_t Count) const {
  if (MaxRowCount >= 0 && Count >= MaxRowCount) return true;
  return Top >= 0 && Count == Top && SetParts.empty() && !HavingPresent && !HasGroupBy &&
         !Distinct && (!HasOrderBy || OrderByIndexed);
}

void TDataQuery::ReportProgress(int32_t Percent, bool& Abort) {
  Statement->DoAbortProgress(static_cast<uint16_t>(Percent), Abort);
  lastPercent_ = Percent;
  if (Percent >= 100) progressDone_ = true;
}

void TDataQuery::ReleaseSourceBlobs() {
  for (const auto& source : Sources) {
    if (source->Cursor == nullptr || source->RecordBuffer.empty()) continue;
    source->Cursor->RestoreBlobReferences(source->RecordBuffer.data());
    source->Cursor->FreeAllBlobs(true);
  }
}

void TDataQuery::CopyBlob(TDataCursor& From, int32_t FromField, std::vector<uint8_t>& FromRecord,
                          bool FromTableField, int32_t ToField, std::vector<uint8_t>& Row) {
  TDataCursor& result = *resultCursor_;
  const TBlobOpenOptions fromOptions{.ByTableField = FromTableField};
  const int32_t size = From.OpenBlob(FromField, FromRecord, kBlobOpenRead, fromOptions);
  std::vector<uint8_t> contents(static_cast<size_t>(size));
  try {
    if (size > 0) From.GetBlob(FromField, FromRecord, 0, size, contents.data(), FromTableField);
  } catch (...) {
    Quietly([&] { From.FreeBlob(FromField, FromRecord, FromTableField); });
    throw;
  }
  From.FreeBlob(FromField, FromRecord, FromTableField);
  result.OpenBlob(ToField, Row, kBlobOpenReadWrite, {.ByTableField = true});
  if (size > 0) result.PutBlob(ToField, Row, 0, size, contents.data(), true);
}

void TDataQuery::PlanResultColumns() {
  TDataCursor& result = *resultCursor_;
  columnFills_.clear();
  for (const auto& item : ResultFields) {
    if (item->Calculated) continue;
    TColumnFill fill;
    fill.Item = item.get();
    if (item->AggregateKind == kAggregateNone && !item->CountAll && item->SourceType != kTypeBlob &&
        item->SourceFieldNo > 0) {
      const TSourceTable& source = *item->Source;
      const FieldDescriptor& def = source.Cursor->GetTableFieldDef(item->SourceFieldNo);
      const size_t size = def.DataSize();
      if (size <= columnValue_.size() &&
          size_t{def.Offset()} + 1 + size <= source.RecordBuffer.size()) {
        fill.From = def.Offset();
        fill.Size = size;
        fill.To = &result.GetTableFieldDef(item->ResultFieldNo);
        fill.Raw = TakesValueUnchanged(result, def, *fill.To);
      }
    }
    columnFills_.push_back(fill);
  }
}

bool TDataQuery::TakesValueUnchanged(const TDataCursor& Result, const FieldDescriptor& From,
                                     const FieldDescriptor& To) {
  // A text is cut, trimmed and cased, a Boolean normalised and a BLOB reference checked as it is
  // stored; a value of any other type is stored as it comes, presence byte set. The result's
  // computed fields would be worked out again after each value.
  const uint8_t type = To.FieldType();
  if (type == kFieldTypeString || type == kFieldTypeBlob || type == kFieldTypeBoolean) return false;
  return type == From.FieldType() && To.DataSize() == From.DataSize() && To.FieldNumber() > 0 &&
         !To.Calculated() && !Result.HasComputedFields() && To.Offset() >= kRecordHeaderSize &&
         size_t{To.Offset()} + 1 + To.DataSize() <= static_cast<size_t>(Result.GetRecordSize());
}

void TDataQuery::FillRowColumns(std::vector<uint8_t>& Row) {
  TDataCursor& result = *resultCursor_;
  for (const TColumnFill& fill : columnFills_) {
    if (fill.To == nullptr) {
      FillResultColumn(Row, *fill.Item);
      continue;
    }
    // A plain column goes from the source row's slot to the result row without a copy in
    // between; a NULL leaves the result's column NULL.
    const uint8_t* slot = fill.Item->Source->RecordBuffer.data() + fill.From;
    if (slot[0] == 0) continue;
    if (fill.Raw && Row.size() >= static_cast<size_t>(result.GetRecordSize())) {
      uint8_t* to = Row.data() + fill.To->Offset();
      to[0] = 1;
      std::memcpy(to + 1, slot + 1, fill.Size);
    } else {
      result.SetTableFieldValue(*fill.To, Row, {slot + 1, fill.Size});
    }
  }
}

void TDataQuery::FillResultColumns(std::vector<uint8_t>& Row, bool AggregatesOnly) {
  for (const auto& item : ResultFields) {
    if (item->Calculated) continue;
    if (AggregatesOnly && item->AggregateKind == kAggregateNone) continue;
    FillResultColumn(Row, *item);
  }
}

void TDataQuery::FillResultColumn(std::vector<uint8_t>& Row, const TResultField& Item) {
  TDataCursor& result = *resultCursor_;
  // Each value is read into a buffer of zeros; only the bytes it took are cleared again, which
  // a column's value never exceeds (its field's data size). The buffer is kept between items,
  // all zeros again whenever this returns or fails.
  std::array<uint8_t, 1024>& value = columnValue_;
  size_t taken = 0;
  const auto cleared = [&](size_t Size) {
    taken = std::min(Size, value.size());
    return std::span<uint8_t>(value);
  };
  try {
    if (Item.CountAll) {
      WriteLE<int32_t>(cleared(sizeof(int32_t)).data(), 1);
      result.SetTableFieldValue(Item.ResultFieldNo, Row, value);
    } else {
      TSourceTable& source = *Item.Source;
      const FieldDescriptor& def = source.Cursor->GetTableFieldDef(Item.SourceFieldNo);
      const size_t size = def.DataSize();
      const size_t end = size_t{def.Offset()} + 1 + size;
      if (Item.AggregateKind == kAggregateNone && Item.SourceType != kTypeBlob &&
          Item.SourceFieldNo > 0 && size <= value.size() && end <= source.RecordBuffer.size()) {
        const uint8_t* slot = source.RecordBuffer.data() + def.Offset();
        if (slot[0] != 0) result.SetTableFieldValue(Item.ResultFieldNo, Row, {slot + 1, size});
      } else if (Item.AggregateKind == kAggregateNone && Item.SourceType == kTypeBlob) {
        if (source.Cursor->GetTableFieldValue(Item.SourceFieldNo, source.RecordBuffer,
                                              cleared(std::max<size_t>(size, sizeof(int32_t)))) &&
            ReadLE<int32_t>(value.data()) != 0) {
          CopyBlob(*source.Cursor, Item.SourceFieldNo, source.RecordBuffer, true,
                   Item.ResultFieldNo, Row);
        }
      } else {
        const bool present = source.Cursor->GetTableFieldValue(Item.SourceFieldNo,
                                                               source.RecordBuffer, cleared(size));
        if (Item.AggregateKind != kAggregateNone) {
          StoreAggregateFirstValue(Item, Row, value.data(), !present, Item.SourceType,
                                   Item.SourceScale);
        } else if (present) {
          result.SetTableFieldValue(Item.ResultFieldNo, Row, value);
        }
      }
    }
  } catch (...) {
    std::fill_n(value.begin(), taken, 0);
    throw;
  }
  std::fill_n(value.begin(), taken, 0);
}

void TDataQuery::FillExpressionColumns(std::vector<uint8_t>& Row) {
  TDataCursor& result = *resultCursor_;
  for (const auto& item : ResultFields) {
    if (!item->Calculated) continue;
    const TExpToken* expression = item->Expression.Get();
    if (item->AggregateKind != kAggregateNone) expression = expression->GetArgument(0);
    const TPoolToken value =
        EvaluateExpression(expression, nullptr, this, &ReadSourceColumn, LocaleId, rowTokens_);
    if (item->AggregateKind != kAggregateNone) {
      StoreAggregateFirstValue(*item, Row, value->Value(), value->IsNull != 0, value->DataType,
                               value->Scale);
      continue;
    }
    if (value->IsNull != 0) continue;
    if (item->ResultType == kTypeBlob) {
      int32_t size = value->DataSize();
      if (value->DataType == kTypeString || item->ResultSubType == kSubMemo) {
        size = static_cast<int32_t>(
            strnlen(reinterpret_cast<const char*>(value->Value()), static_cast<size_t>(size)));
      }
      result.OpenBlob(item->ResultFieldNo, Row, kBlobOpenReadWrite, {.ByTableField = true});
      if (size > 0) result.PutBlob(item->ResultFieldNo, Row, 0, size, value->Value(), true);
      continue;
    }
    const size_t size = std::min<size_t>(static_cast<size_t>(std::max(value->DataSize(), 0)), 512);
    std::vector<uint8_t> bytes(std::max<size_t>(size + 1, 40), 0);
    std::memcpy(bytes.data(), value->Value(), size);
    result.SetTableFieldValue(item->ResultFieldNo, Row, bytes);
  }
}

void TDataQuery::ProduceRows(bool DistinctRows) {
  TDataCursor& result = *resultCursor_;
  std::vector<uint8_t> row(static_cast<size_t>(result.GetRecordSize()));
  std::vector<uint8_t> found(row.size());
  const bool keepIds = Sources.size() == 1 && primaryKeyCount_ == 0;
  result.SetKeepRecordID(keepIds);
  if (OrderByIndexed) FirstSource()->Cursor->SetIndexNumber(OrderByIndexNo);
  const bool topInsert = Top >= 0 && SetParts.empty() && !OrderByIndexed;
  TSourceTable& driving = *DrivingSource();
  int32_t count = 0;
  try {
    WalkResultRows(row, [&](std::vector<uint8_t>& Row) {
      if (RowLimitReached(count)) return false;
      if (keepIds)
        TDataCursor::SetRecordID(Row.data(), TDataCursor::GetRecordID(driving.RecordBuffer.data()));
      if (DistinctRows) {
        TDataCursor::SetRecordHash(Row.data(), result.ComputeRecordHash(Row.data()));
        if (!result.FindRecordKey(Row.data(), found))
          result.AppendRecord(Row, {.Reposition = true});
      } else if (topInsert) {
        result.AppendRecord(Row, {.Reposition = true, .ComputeHash = true});
        if (result.GetRecordCount() > Top) DeleteRowsFromEnd(Top);
      } else {
        // Nothing reads the result until it is refreshed after the last row, and every unique
        // key of a result table ends with the RecordID the row gets here: the primary keys go
        // in once the rows are in.
        result.AppendResultRow(Row);
      }
      ++count;
      return true;
    });
  } catch (...) {
    result.SetKeepRecordID(false);
    // The rows taken before the failure stay, indexed, as they would have been one by one.
    Quietly([&] { IndexDeferredRows(); });
    throw;
  }
  result.SetKeepRecordID(false);
  IndexDeferredRows();
}

void TDataQuery::IndexDeferredRows() {
  TDataCursor& result = *resultCursor_;
  try {
    result.BuildDeferredKeys();
  } catch (...) {
    // Rows that the primary index lacks are no result anyone may read.
    Quietly([&] { EmptyResult(); });
    throw;
  }
}

void TDataQuery::WalkResultRows(std::vector<uint8_t>& Row,
                                const std::function<bool(std::vector<uint8_t>&)>& Take) {
  TDataCursor& result = *resultCursor_;
  TSourceTable& driving = *DrivingSource();
  const int32_t total = driving.Cursor->GetRecordCount();
  const int32_t step = Statement->GetProgressPercentStep();
  int32_t changes = 0;
  int32_t lastPhysical = -1;
  // The count of records that reaches the next step's percent, as a bound on changes * 100: the
  // percent is worked out (a division) only once the count gets there, not at every record.
  const auto nextStepAt = [&] {
    return total > 0 ? (int64_t{lastPercent_} + step) * total : std::numeric_limits<int64_t>::min();
  };
  int64_t stepAt = nextStepAt();
  PlanResultColumns();
  // A row starts all zeros, as the result's InitRecord leaves it where no field has a default.
  const bool plainStart =
      !result.HasDefaults() && Row.size() == static_cast<size_t>(result.GetRecordSize());
  try {
    int32_t polls = 0;
    for (bool more = FirstRow(); more && !aborted_; more = NextRow()) {
      // Between the progress steps, a long walk asks the statement whether to stop.
      if (++polls % TQueryStatement::kCancelCheckRows == 0 && Statement->Cancelled()) {
        aborted_ = true;
        break;
      }
      const int32_t physical = driving.Cursor->GetPhysicalRecordNo();
      if (physical != lastPhysical) {
        lastPhysical = physical;
        ++changes;
        if (int64_t{changes} * 100 >= stepAt) {
          const auto percent = static_cast<int32_t>(
              total > 0 ? std::min<int64_t>(int64_t{changes} * 100 / total, 100) : 100);
          if (percent >= lastPercent_ + step) ReportProgress(percent, aborted_);
          stepAt = nextStepAt();
        }
      }
      bool goOn = true;
      if (JoinResidualHolds() && WhereResidualHolds()) {
        if (plainStart) {
          std::fill(Row.begin(), Row.end(), 0);
        } else {
          result.InitRecord(Row);
        }
        FillRowColumns(Row);
        if (HasCalculatedColumns) FillExpressionColumns(Row);
        goOn = Take(Row);
      }
      if (HasBlobColumns) ReleaseSourceBlobs();
      if (!goOn) break;
    }
  } catch (...) {
    if (HasBlobColumns) Quietly([&] { ReleaseSourceBlobs(); });
    throw;
  }
}

void TDataQuery::ExecuteSelect() {
  if (ResultIsLive) {
    ResetFilters();
    if (!Statement->Params().empty()) {
      VerifyWhere();
      // The computed fields evaluate copies of the items: they take the values just bound.
      if (HasCalculatedColumns) RefreshLiveExpressions();
    }
    RefreshSources();
    RefreshFunctionTables();
    ApplyWhere(0);
    return;
  }
  TDataCursor& result = *resultCursor_;
  EmptyResult();
  aborted_ = false;
  progressDone_ = false;
  lastPercent_ = 0;
  const bool part = IsSetPart() || PartKind != kPartStatement;
  if (Distinct) {
    result.SetIndexName("Distinct");
  } else if (HasGroupBy && !WholeTableAggregate) {
    result.SetIndexName("GroupBy");
  } else if (part && !WholeTableAggregate) {
    result.SetIndexNumber(kNoActiveIndex);
  } else {
    result.SetIndexNumber(kPrimaryIndexSlot);
  }
  PrepareRowWalk(OrderByIndexed);
  if (WholeTableAggregate || HasGroupBy) FindTotalPlaces();
  if (WholeTableAggregate) {
    ProduceAggregateRow();
  } else if (HasGroupBy) {
    ProduceGroups();
  } else {
    ProduceRows(Distinct);
  }
  ForgetLookups();
  if (!aborted_ && !progressDone_) {
    bool ignored = false;
    ReportProgress(100, ignored);
  }
  CombineSetParts();
  result.Refresh();
  result.SetIndexNumber(kPrimaryIndexSlot);
  // DISTINCT rows and set operations keep their TOP rows only once they are complete.
  if (Top >= 0) DeleteRowsFromEnd(Top);
  result.SetToBegin();
}

}  // namespace tablestore
