// UNION, INTERSECT and EXCEPT, with and without ALL: each part's rows (already in its own result)
// are compared with the result's rows by the MD5 digest of the row's visible columns kept in
// RecordHash, through a temporary "Merge" index on it; and the IN (SELECT ...) filter on a
// sub-query's result. Rows compare by what they show: the INTERSECT mark and the work columns of
// averages take no part in the digest, so that a row an INTERSECT kept (and marked) is the same
// row to a later UNION or EXCEPT.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/quiet_step.h"
#include "tablestore/expr/engine_link.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/expr/expression_prepare.h"
#include "tablestore/sql/data_query.h"
#include "tablestore/sql/query_nodes.h"
#include "tablestore/sql/query_statement.h"
#include "tablestore/storage/lib/byte_order.h"

namespace tablestore {

namespace {

constexpr char kMergeIndex[] = "Merge";

bool MarkSet(const TDataCursor& Result, int16_t Mark, const std::vector<uint8_t>& Row) {
  std::vector<uint8_t> value(8, 0);
  return Result.GetTableFieldValue(Mark, Row, value);
}

// Sets or clears the INTERSECT mark of the current row Row of the result. The row keeps its
// RecordHash: marks are no part of what rows are compared by.
void WriteMark(TDataCursor& Result, int16_t Mark, std::vector<uint8_t>& Row, bool Set) {
  if (Set) {
    std::vector<uint8_t> mark(8, 0);
    mark[0] = 1;
    Result.SetTableFieldValue(Mark, Row, mark);
  } else {
    Result.SetTableFieldValue(Mark, Row, {});
  }
  Result.ModifyRecord(Row, {.Reposition = true, .KeepHash = true});
}

}  // namespace

void TDataQuery::SetVisibleRowHash(std::vector<uint8_t>& Row) {
  TDataCursor& result = *resultCursor_;
  hashScratch_ = Row;
  for (int32_t field = static_cast<int32_t>(ResultFields.size()) + 1;
       field <= result.GetTableFieldCount(); ++field) {
    const FieldDescriptor& def = result.GetTableFieldDefAt(field);
    std::fill_n(hashScratch_.begin() + def.Offset(), size_t{def.DataSize()} + 1, uint8_t{0});
  }
  TDataCursor::SetRecordHash(Row.data(), result.ComputeRecordHash(hashScratch_.data()));
}

void TDataQuery::CopyPartRows(TDataQuery& Part) {
  TDataCursor& result = *resultCursor_;
  TDataCursor& from = *Part.GetResultCursor();
  const uint8_t operation = Part.SetOperation;
  std::vector<uint8_t> record(static_cast<size_t>(from.GetRecordSize()));
  std::vector<uint8_t> row(static_cast<size_t>(result.GetRecordSize()));
  std::vector<uint8_t> found(row.size());
  std::vector<uint8_t> value(1024);
  from.SetToBegin();
  while (from.GetNextRecord(record) == 0) {
    if (TDataCursor::GetRecordStatus(record.data()) != 0) continue;
    result.InitRecord(row);
    // A part's cursor, live or canned, shows its items' columns in their order.
    for (size_t i = 0; i < ResultFields.size(); ++i) {
      const auto number = static_cast<int32_t>(i + 1);
      if (ResultFields[i]->ResultType == kTypeBlob) {
        std::fill(value.begin(), value.end(), 0);
        if (from.GetFieldValue(number, record, value) && ReadLE<int32_t>(value.data()) != 0) {
          CopyBlob(from, number, record, false, number, row);
        }
        continue;
      }
      std::fill(value.begin(), value.end(), 0);
      if (from.GetFieldValue(number, record, value)) {
        result.SetTableFieldValue(number, row, value);
      }
    }
    SetVisibleRowHash(row);
    if (operation == kSetUnionAll) {
      result.AppendRecord(row, {.Reposition = true});
      continue;
    }
    switch (operation) {
      case kSetUnion:
        if (!result.FindRecordKey(row.data(), found))
          result.AppendRecord(row, {.Reposition = true});
        break;
      case kSetIntersect:
        if (result.FindRecordKey(row.data(), found) && !MarkSet(result, IntersectMarkNo, found)) {
          result.GetCurrentRecord(found, true);
          WriteMark(result, IntersectMarkNo, found, true);
        }
        break;
      case kSetIntersectAll:
        if (result.FindRecordKey(row.data(), found)) {
          result.SetRange(false, row, 1, row, 1);
          try {
            result.SetToBegin();
            while (result.GetNextRecord(found) == 0) {
              if (MarkSet(result, IntersectMarkNo, found)) continue;
              result.GetCurrentRecord(found, true);
              WriteMark(result, IntersectMarkNo, found, true);
              break;
            }
          } catch (...) {
            Quietly([&] { result.ResetRange(); });
            throw;
          }
          result.ResetRange();
        }
        break;
      default:  // EXCEPT, EXCEPT ALL
        if (result.FindRecordKey(row.data(), found)) result.DeleteRecord(found, true);
        break;
    }
  }
}

void TDataQuery::CombineSetParts() {
  if (SetParts.empty()) return;
  TDataCursor& result = *resultCursor_;
  result.Refresh();
  // Rows of the parts take fresh RecordIDs.
  result.SetKeepRecordID(false);
  const uint8_t lastOperation = SetParts.back()->SetOperation;
  std::vector<uint8_t> row(static_cast<size_t>(result.GetRecordSize()));
  for (const auto& partHolder : SetParts) {
    TDataQuery& part = *partHolder;
    const uint8_t operation = part.SetOperation;
    const bool merge = !(operation == kSetUnionAll && lastOperation == kSetUnionAll);
    const bool intersect = operation == kSetIntersect || operation == kSetIntersectAll;
    try {
      if (intersect) {
        // Every INTERSECT part starts from unmarked rows, so that chained parts intersect.
        result.SetIndexNumber(kPrimaryIndexSlot);
        std::vector<std::vector<uint8_t>> marked;
        result.SetToBegin();
        while (result.GetNextRecord(row) == 0) {
          if (!MarkSet(result, IntersectMarkNo, row)) continue;
          std::vector<uint8_t> bookmark(static_cast<size_t>(result.GetBookmarkSize()));
          result.GetBookmark(bookmark);
          marked.push_back(std::move(bookmark));
        }
        for (const auto& bookmark : marked) {
          if (!result.SetToBookmark(bookmark, false)) continue;
          result.GetCurrentRecord(row, true);
          WriteMark(result, IntersectMarkNo, row, false);
        }
      }
      if (merge) {
        IndexDescriptor index;
        index.SetName(kMergeIndex);
        index.SetFieldNumber(0, kRecordHashFieldNumber);
        index.SetFieldCount(1);
        index.SetCompression(1);
        const bool unique =
            operation == kSetUnion || operation == kSetIntersect || operation == kSetExcept;
        index.SetUnique(unique);
        // Building the unique index removes rows that repeat an earlier row's digest: the
        // result is made distinct first, without asking anyone.
        result.SetDataLostHandler(nullptr, [](TObject*, TDataCursor&, uint8_t, const std::string&,
                                              bool& MayContinue, bool& StopAsking) {
          MayContinue = true;
          StopAsking = true;
        });
        try {
          result.AddSecondaryIndex(index);
        } catch (...) {
          result.SetDataLostHandler(nullptr, {});
          throw;
        }
        result.SetDataLostHandler(nullptr, {});
        result.SetIndexName(kMergeIndex);
      }
      CopyPartRows(part);
      if (intersect) {
        result.SetIndexNumber(kPrimaryIndexSlot);
        std::vector<std::vector<uint8_t>> unmarked;
        result.SetToBegin();
        while (result.GetNextRecord(row) == 0) {
          if (MarkSet(result, IntersectMarkNo, row)) continue;
          std::vector<uint8_t> bookmark(static_cast<size_t>(result.GetBookmarkSize()));
          result.GetBookmark(bookmark);
          unmarked.push_back(std::move(bookmark));
        }
        for (const auto& bookmark : unmarked) {
          if (!result.SetToBookmark(bookmark, false)) continue;
          if (result.GetCurrentRecord(row, false) != 0) continue;
          result.DeleteRecord(row, true);
        }
      }
    } catch (...) {
      Quietly([&] {
        if (result.IndexNameExists(kMergeIndex)) result.DeleteIndex(kMergeIndex);
        result.SetIndexNumber(kPrimaryIndexSlot);
      });
      throw;
    }
    if (result.IndexNameExists(kMergeIndex)) result.DeleteIndex(kMergeIndex);
    result.SetIndexNumber(kPrimaryIndexSlot);
  }
}

// ---- IN (SELECT ...)
// -----------------------------------------------------------------------------

bool TDataQuery::ResolveColumn(TExpToken* Node) {
  if (resultCursor_ == nullptr || ResultFields.empty()) return false;
  BindInColumn(*Node);
  return true;
}

void TDataQuery::BindInColumn(TExpToken& Node) const {
  const TResultField& item = *ResultFields.front();
  if (ResultIsLive) {
    const FieldDescriptor& field = resultCursor_->GetTableFieldDef(item.SourceFieldNo);
    Node.FieldNo = item.SourceFieldNo;
    Node.DataType = field.FieldType();
    Node.SubType = field.SubType();
    Node.SetDataSize(field.DataSize());
    Node.Scale = field.Scale();
  } else {
    Node.FieldNo = 1;
    Node.DataType = item.ResultType;
    Node.SubType = item.ResultSubType;
    Node.SetDataSize(item.ResultSize);
    Node.Scale = item.ResultScale;
  }
  Node.ColumnName = item.ResultName.Str();
}

void TDataQuery::ReadInValues() {
  if (resultCursor_ == nullptr || ResultFields.empty()) RaiseError("The sub-query has no result");
  TExpToken column;
  BindInColumn(column);
  inValues_.Load(*resultCursor_, column);
}

bool TDataQuery::SubQueryContains(const TExpToken& Value) {
  if (!inValues_.Loaded()) RaiseError("The sub-query has not been executed");
  return inValues_.Contains(Value, LocaleId);
}

}  // namespace tablestore
