// Grouping and aggregates of a canned SELECT: each group is one row of the result table, kept in
// memory while the rows are walked (TGroupRows) or found again through its "GroupBy" index and
// updated in place; AVG and STDDEV keep their counts and
// sums in hidden work columns of the row and are finished once the rows are read; HAVING is
// tested on the finished groups; a whole-table aggregate makes exactly one row.
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/rtl/bcd.h"
#include "platform/rtl/currency.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/quiet_step.h"
#include "tablestore/expr/engine_link.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/expr/expression_eval.h"
#include "tablestore/expr/expression_verifier.h"
#include "tablestore/sql/data_query.h"
#include "tablestore/sql/group_rows.h"
#include "tablestore/sql/query_nodes.h"
#include "tablestore/sql/query_statement.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/os_layer.h"

namespace tablestore {

namespace {

// A field value of a result row: its bytes (at least 40) and whether it has one.
// Kept on the stack: several are written for every row an aggregate takes, so a cell for a value
// that fills its column's Cleared bytes is cleared only that far.
struct TCell {
  TCell() { Bytes.fill(0); }
  explicit TCell(size_t Cleared) { std::fill_n(Bytes.begin(), std::min(Cleared, Bytes.size()), 0); }
  std::array<uint8_t, 600> Bytes;
  bool Present = false;
};

TCell ReadCell(const TDataCursor& Cursor, int32_t Field, const std::vector<uint8_t>& Row) {
  TCell cell;
  cell.Present = Cursor.GetTableFieldValue(Field, Row, cell.Bytes);
  return cell;
}

void WriteCell(TDataCursor& Cursor, int32_t Field, std::vector<uint8_t>& Row, const TCell& Cell) {
  if (Cell.Present) {
    Cursor.SetTableFieldValue(Field, Row, Cell.Bytes);
  } else {
    Cursor.SetTableFieldValue(Field, Row, {});
  }
}

// A column of a result row in place: its presence byte at At, then its value of Size bytes.
template <typename Byte>
struct TColumnSlot {
  Byte* At = nullptr;
  size_t Size = 0;
  bool Present() const { return At[0] != 0; }
  Byte* Value() const { return At + 1; }
};

Currency CurrencyOf(const uint8_t* Bytes) {
  return BcdToCurrency(BcdFromBytes(std::span<const uint8_t>(Bytes, kBcdSize)));
}

void StoreCurrency(uint8_t* Bytes, Currency Value, uint8_t Scale) {
  TBcd bcd;
  CurrencyToBcd(Value, bcd, 32, Scale);
  const auto bytes = BcdToBytes(bcd);
  std::memcpy(Bytes, bytes.data(), bytes.size());
}

// The value of a number of any width as a double (BCD through its currency value).
double FloatOf(uint8_t Type, const uint8_t* Bytes) {
  switch (Type) {
    case kTypeSmallInt:
      return ReadLE<int16_t>(Bytes);
    case kTypeWord:
      return ReadLE<uint16_t>(Bytes);
    case kTypeInteger:
    case kTypeDate:
    case kTypeTime:
      return ReadLE<int32_t>(Bytes);
    case kTypeLargeInt:
      return static_cast<double>(ReadLE<int64_t>(Bytes));
    case kTypeFloat:
    case kTypeTimestamp:
      return ReadLE<double>(Bytes);
    case kTypeBcd:
      return CurrencyOf(Bytes).ToDouble();
    default:
      return 0;
  }
}

int64_t IntegerOf(uint8_t Type, const uint8_t* Bytes) {
  switch (Type) {
    case kTypeSmallInt:
      return ReadLE<int16_t>(Bytes);
    case kTypeWord:
      return ReadLE<uint16_t>(Bytes);
    case kTypeInteger:
    case kTypeDate:
    case kTypeTime:
      return ReadLE<int32_t>(Bytes);
    case kTypeLargeInt:
      return ReadLE<int64_t>(Bytes);
    default:
      return static_cast<int64_t>(FloatOf(Type, Bytes));
  }
}

// -1, 0 or 1 for MIN and MAX; 0 for types without an order.
int CompareCells(uint8_t Type, const uint8_t* A, const uint8_t* B, uint32_t LocaleId) {
  const auto sign = [](auto X, auto Y) { return X < Y ? -1 : (Y < X ? 1 : 0); };
  switch (Type) {
    case kTypeString:
      return LocaleCompare(LocaleId, reinterpret_cast<const char*>(A),
                           reinterpret_cast<const char*>(B), false, 600);
    case kTypeDate:
    case kTypeInteger:
    case kTypeTime:
      return sign(ReadLE<int32_t>(A), ReadLE<int32_t>(B));
    case kTypeSmallInt:
      return sign(ReadLE<int16_t>(A), ReadLE<int16_t>(B));
    case kTypeWord:
      return sign(ReadLE<uint16_t>(A), ReadLE<uint16_t>(B));
    case kTypeFloat:
    case kTypeTimestamp:
      return sign(ReadLE<double>(A), ReadLE<double>(B));
    case kTypeBcd:
      return sign(CurrencyOf(A).Raw(), CurrencyOf(B).Raw());
    case kTypeLargeInt:
      return sign(ReadLE<int64_t>(A), ReadLE<int64_t>(B));
    case kTypeBoolean:
      return sign(ReadLE<uint16_t>(A) != 0, ReadLE<uint16_t>(B) != 0);
    default:
      return 0;
  }
}

}  // namespace

// ---- One row's values
// ----------------------------------------------------------------------------

void TDataQuery::StoreAggregateFirstValue(const TResultField& Item, std::vector<uint8_t>& Row,
                                          const uint8_t* Value, bool IsNull, uint8_t ValueType,
                                          uint8_t ValueScale) {
  static_cast<void>(ValueScale);
  // A NULL first value leaves the column NULL, a count's too: a group whose one row holds NULL
  // counts NULL, and the next row's total reads it as 0.
  if (IsNull) return;
  TDataCursor& result = *resultCursor_;
  // Every value below fills its column, and the byte after the column is cleared as well: a
  // text copied as wide as its column ends there at the latest.
  const size_t columnSize = result.GetTableFieldDef(Item.ResultFieldNo).DataSize();
  TCell cell(std::max<size_t>(columnSize + 1, 40));
  cell.Present = true;
  uint8_t* out = cell.Bytes.data();
  if (Item.AggregateKind == kAggregateCount) {
    WriteLE<int32_t>(out, 1);
    WriteCell(result, Item.ResultFieldNo, Row, cell);
    return;
  }
  switch (Item.AggregateKind) {
    case kAggregateSum:
    case kAggregateRunSum:
    case kAggregateMin:
    case kAggregateMax:
      if (Item.ResultType == kTypeInteger || Item.ResultType == kTypeLargeInt) {
        if (Item.ResultType == kTypeInteger) {
          WriteLE<int32_t>(out, static_cast<int32_t>(IntegerOf(ValueType, Value)));
        } else {
          WriteLE<int64_t>(out, IntegerOf(ValueType, Value));
        }
      } else if (Item.ResultType == kTypeFloat && ValueType != kTypeFloat) {
        WriteLE<double>(out, FloatOf(ValueType, Value));
      } else {
        std::memcpy(out, Value, std::min<size_t>(columnSize, 520));
      }
      break;
    case kAggregateAvg: {
      if (Item.ResultType == kTypeFloat && ValueType != kTypeFloat) {
        WriteLE<double>(out, FloatOf(ValueType, Value));
      } else {
        std::memcpy(out, Value, 40);
      }
      TCell count(sizeof(int32_t));
      count.Present = true;
      WriteLE<int32_t>(count.Bytes.data(), 1);
      WriteCell(result, Item.CountColumnNo, Row, count);
      if (Item.SumColumnNo != 0) {
        TCell sum(sizeof(int64_t));
        sum.Present = true;
        WriteLE<int64_t>(sum.Bytes.data(), IntegerOf(ValueType, Value));
        WriteCell(result, Item.SumColumnNo, Row, sum);
      }
      break;
    }
    case kAggregateStdDev: {
      const double x = FloatOf(ValueType, Value);
      WriteLE<double>(out, x * x);
      TCell count(sizeof(int32_t));
      count.Present = true;
      WriteLE<int32_t>(count.Bytes.data(), 1);
      WriteCell(result, Item.CountColumnNo, Row, count);
      TCell sum(sizeof(double));
      sum.Present = true;
      WriteLE<double>(sum.Bytes.data(), x);
      WriteCell(result, Item.SumColumnNo, Row, sum);
      break;
    }
    default:
      return;
  }
  WriteCell(result, Item.ResultFieldNo, Row, cell);
}

void TDataQuery::FindTotalPlaces() {
  const TDataCursor& result = *resultCursor_;
  const auto recordSize = static_cast<size_t>(result.GetRecordSize());
  const auto place = [&](int32_t Field) -> TColumnPlace {
    if (Field == 0) return {};
    const FieldDescriptor& def = result.GetTableFieldDef(Field);
    if (def.FieldNumber() < 1 || def.Offset() < kRecordHeaderSize ||
        size_t{def.Offset()} + 1 + def.DataSize() > recordSize) {
      throw ERangeError("The result row has no room for the column " + def.Name());
    }
    return {def.Offset(), def.DataSize()};
  };
  totalPlaces_.clear();
  for (const auto& item : ResultFields) {
    if (item->AggregateKind == kAggregateNone) {
      totalPlaces_.emplace_back();
      continue;
    }
    totalPlaces_.push_back(
        {place(item->ResultFieldNo), place(item->CountColumnNo), place(item->SumColumnNo)});
  }
  totalRowSize_ = recordSize;
}

void TDataQuery::Accumulate(const std::vector<uint8_t>& Row, std::vector<uint8_t>& Group) {
  TDataCursor& result = *resultCursor_;
  if (totalPlaces_.size() != ResultFields.size() ||
      totalRowSize_ != static_cast<size_t>(result.GetRecordSize())) {
    FindTotalPlaces();
  }
  if (Row.size() < totalRowSize_ || Group.size() < totalRowSize_) {
    throw ERangeError("The record buffer is smaller than the table's record");
  }
  const auto inRow = [&](const TColumnPlace& Place) {
    return TColumnSlot<const uint8_t>{Row.data() + Place.Offset, Place.Size};
  };
  const auto inGroup = [&](const TColumnPlace& Place) {
    return TColumnSlot<uint8_t>{Group.data() + Place.Offset, Place.Size};
  };
  const auto overflow = [&](const TResultField& Item) {
    RaiseError("The total of " + Item.ResultName.Str() + " is out of the range of its type");
  };
  // The totals change in place in the group's row: each column is its presence byte, then its
  // value. A value the group takes over is written as a value of its column, as the row holds it.
  const auto take = [&](int32_t Field, const TColumnSlot<const uint8_t>& From) {
    result.SetTableFieldValue(Field, Group, std::span<const uint8_t>(From.Value(), From.Size));
  };
  const auto addCount = [&](const TColumnPlace& Place, int32_t Increment) {
    const auto count = inGroup(Place);
    const int32_t before = count.Present() ? ReadLE<int32_t>(count.Value()) : 0;
    WriteLE<int32_t>(count.Value(), before + Increment);
    count.At[0] = 1;
  };
  for (size_t i = 0; i < ResultFields.size(); ++i) {
    const TResultField& item = *ResultFields[i];
    if (item.AggregateKind == kAggregateNone) continue;
    const TTotalPlaces& places = totalPlaces_[i];
    const auto value = inRow(places.Total);
    const auto total = inGroup(places.Total);
    uint8_t* sum = total.Value();
    const uint8_t* add = value.Value();
    switch (item.AggregateKind) {
      case kAggregateCount: {
        const int32_t before = total.Present() ? ReadLE<int32_t>(sum) : 0;
        WriteLE<int32_t>(sum, before + (value.Present() ? ReadLE<int32_t>(add) : 0));
        total.At[0] = 1;
        break;
      }
      case kAggregateSum:
      case kAggregateRunSum:
      case kAggregateAvg:
      case kAggregateStdDev: {
        if (!value.Present()) break;
        if (!total.Present()) {
          take(item.ResultFieldNo, value);
          break;
        }
        switch (item.ResultType) {
          case kTypeInteger: {
            int32_t out = 0;
            if (__builtin_add_overflow(ReadLE<int32_t>(sum), ReadLE<int32_t>(add), &out)) {
              overflow(item);
            }
            WriteLE<int32_t>(sum, out);
            break;
          }
          case kTypeLargeInt: {
            int64_t out = 0;
            if (__builtin_add_overflow(ReadLE<int64_t>(sum), ReadLE<int64_t>(add), &out)) {
              overflow(item);
            }
            WriteLE<int64_t>(sum, out);
            break;
          }
          case kTypeFloat:
          case kTypeTimestamp:
            WriteLE<double>(sum, ReadLE<double>(sum) + ReadLE<double>(add));
            break;
          case kTypeBcd: {
            int64_t out = 0;
            if (__builtin_add_overflow(CurrencyOf(sum).Raw(), CurrencyOf(add).Raw(), &out)) {
              overflow(item);
            }
            StoreCurrency(sum, Currency::FromRaw(out), item.ResultScale);
            break;
          }
          case kTypeDate:
          case kTypeTime:
            // AVG keeps its total in the 64-bit work column; the column keeps the first value.
            break;
          default:
            break;
        }
        break;
      }
      case kAggregateMin:
      case kAggregateMax: {
        if (!value.Present()) break;
        if (!total.Present()) {
          take(item.ResultFieldNo, value);
          break;
        }
        const int order = CompareCells(item.ResultType, add, sum, LocaleId);
        if ((item.AggregateKind == kAggregateMin && order < 0) ||
            (item.AggregateKind == kAggregateMax && order > 0)) {
          take(item.ResultFieldNo, value);
        }
        break;
      }
      default:
        break;
    }
    if (item.AggregateKind == kAggregateAvg && value.Present()) {
      addCount(places.Count, 1);
      if (item.SumColumnNo != 0) {
        const auto rowSum = inRow(places.Sum);
        const auto groupSum = inGroup(places.Sum);
        int64_t out = ReadLE<int64_t>(rowSum.Value());
        if (groupSum.Present() &&
            __builtin_add_overflow(ReadLE<int64_t>(groupSum.Value()), out, &out)) {
          overflow(item);
        }
        WriteLE<int64_t>(groupSum.Value(), out);
        groupSum.At[0] = 1;
      }
    }
    if (item.AggregateKind == kAggregateStdDev) {
      const auto rowSum = inRow(places.Sum);
      if (rowSum.Present()) {
        const auto groupSum = inGroup(places.Sum);
        const double before = groupSum.Present() ? ReadLE<double>(groupSum.Value()) : 0;
        WriteLE<double>(groupSum.Value(), before + ReadLE<double>(rowSum.Value()));
        groupSum.At[0] = 1;
        addCount(places.Count, 1);
      }
    }
  }
}

void TDataQuery::FinishAverages(std::vector<uint8_t>& Row) {
  TDataCursor& result = *resultCursor_;
  for (const auto& itemHolder : ResultFields) {
    const TResultField& item = *itemHolder;
    if (item.AggregateKind != kAggregateAvg && item.AggregateKind != kAggregateStdDev) continue;
    TCell count = ReadCell(result, item.CountColumnNo, Row);
    const int32_t n = count.Present ? ReadLE<int32_t>(count.Bytes.data()) : 0;
    TCell value = ReadCell(result, item.ResultFieldNo, Row);
    if (item.AggregateKind == kAggregateAvg) {
      if (!value.Present) continue;
      uint8_t* out = value.Bytes.data();
      if (item.SumColumnNo != 0) {
        const TCell sum = ReadCell(result, item.SumColumnNo, Row);
        const int64_t total = sum.Present ? ReadLE<int64_t>(sum.Bytes.data()) : 0;
        WriteLE<int32_t>(out, n == 0 ? 0 : static_cast<int32_t>(total / n));
      } else if (item.ResultType == kTypeBcd) {
        const Currency total = CurrencyOf(out);
        StoreCurrency(out,
                      n == 0 ? Currency::FromRaw(0) : Currency::FromDouble(total.ToDouble() / n),
                      item.ResultScale);
      } else if (item.ResultType == kTypeFloat || item.ResultType == kTypeTimestamp) {
        WriteLE<double>(out, n == 0 ? 0 : ReadLE<double>(out) / n);
      }
      WriteCell(result, item.ResultFieldNo, Row, value);
      continue;
    }
    const TCell sumCell = ReadCell(result, item.SumColumnNo, Row);
    if (!sumCell.Present) continue;
    const double s = ReadLE<double>(sumCell.Bytes.data());
    const double q = value.Present ? ReadLE<double>(value.Bytes.data()) : 0;
    const double m = n == 0 ? 0 : s * s / n;
    // Rounding leaves Q - M a little off zero for equal values, below zero at times: what lies
    // within the rounding of the sums is no spread.
    double d = q - m;
    if (d <= std::fabs(q) * n * 4 * std::numeric_limits<double>::epsilon()) d = 0;
    WriteLE<double>(value.Bytes.data(), n == 1 || n == 0 ? 0 : std::sqrt(d / (n - 1)));
    value.Present = true;
    WriteCell(result, item.ResultFieldNo, Row, value);
  }
}

// ---- HAVING
// --------------------------------------------------------------------------------------

namespace {

// Same shape and names, whatever the types verification gave.
bool SameCall(const TExpToken* A, const TExpToken* B) {
  if (A == nullptr || B == nullptr) return A == B;
  if (A->Kind != B->Kind || A->Code != B->Code) return false;
  if (CompareShortText(A->ColumnName, B->ColumnName) != 0) return false;
  if (!A->Qualifier.empty() && !B->Qualifier.empty() &&
      CompareShortText(A->Qualifier, B->Qualifier) != 0) {
    return false;
  }
  if (A->Kind == kKindConstant && A->Text != B->Text) return false;
  if (A->Kind == kKindFunction && CompareShortText(A->Text, B->Text) != 0) return false;
  if (!SameCall(A->Left, B->Left) || !SameCall(A->Right, B->Right)) return false;
  if (A->Arguments.size() != B->Arguments.size()) return false;
  for (size_t i = 0; i < A->Arguments.size(); ++i) {
    if (!SameCall(A->Arguments[i], B->Arguments[i])) return false;
  }
  if (A->ConstantItems == nullptr || B->ConstantItems == nullptr) {
    return A->ConstantItems == B->ConstantItems;
  }
  return A->ConstantItems->SameItems(*B->ConstantItems, true);
}

}  // namespace

void TDataQuery::BindHavingAggregates(TExpToken*& Slot) {
  TExpToken* node = Slot;
  if (node == nullptr) return;
  if (node->Kind == kKindFunction && IsAggregateCode(node->Code)) {
    const TResultField* found = nullptr;
    for (const auto& item : ResultFields) {
      if (item->AggregateKind != kAggregateNone && SameCall(node, item->Expression.Get())) {
        found = item.get();
        break;
      }
    }
    if (found == nullptr) {
      Verifier().RaiseTokenError(node, "Expression in HAVING clause not found in source columns");
    }
    for (TExpToken*& argument : node->Arguments) FreeExpression(argument);
    node->Arguments.clear();
    node->Kind = kKindColumn;
    node->Code = 0;
    node->ColumnName = found->ResultName.Str();
    node->Qualifier.clear();
    node->FieldNo = found->ResultFieldNo;
    return;
  }
  BindHavingAggregates(node->Left);
  BindHavingAggregates(node->Right);
  for (TExpToken*& argument : node->Arguments) BindHavingAggregates(argument);
}

bool TDataQuery::ResolveResultColumn(void* Query, TExpToken* Node) {
  auto& query = *static_cast<TDataQuery*>(Query);
  const TResultField* item = query.FindResultColumn(true, Node->Qualifier, Node->ColumnName);
  if (item == nullptr) return false;
  Node->SourceLink = nullptr;
  Node->FieldNo = item->ResultFieldNo;
  Node->DataType = item->ResultType;
  Node->SubType = item->ResultSubType;
  Node->SetDataSize(item->ResultSize);
  Node->Scale = item->ResultScale;
  return true;
}

void TDataQuery::ReadResultColumn(void* Query, const void* Record, TExpToken* Result) {
  auto& query = *static_cast<TDataQuery*>(Query);
  TDataCursor::ResolveColumn(query.resultCursor_, Record, Result);
}

void TDataQuery::VerifyHaving() {
  BindHavingAggregates(Having.Ref());
  TExpressionVerifier& verifier = Verifier();
  verifier.SetColumnResolver(this, &ResolveResultColumn);
  verifier.SetQuery(this);
  // As a WHERE condition, HAVING is boolean as it stands (no "= TRUE" for a bare total).
  verifier.Verify(Having.Get(), false, true);
  verifier.CheckType(Having.Get(), TypeBit(kTypeBoolean), true, kAllSubTypes);
}

bool TDataQuery::HavingHolds(const std::vector<uint8_t>& Row) {
  TPoolToken value(EvaluateExpression(Having.Get(), Row.data(), this, &ReadResultColumn, LocaleId));
  return value->IsNull == 0 && value->DataType == kTypeBoolean && value->Value()[0] != 0;
}

// ---- Groups
// --------------------------------------------------------------------------------------

void TDataQuery::FinishGroups() {
  TDataCursor& result = *resultCursor_;
  result.SetIndexNumber(kPrimaryIndexSlot);
  if (HasAvgOrStdDev || HasRunningSum || HavingPresent) {
    std::vector<std::vector<uint8_t>> bookmarks;
    std::vector<uint8_t> row(static_cast<size_t>(result.GetRecordSize()));
    result.SetToBegin();
    while (result.GetNextRecord(row) == 0) {
      std::vector<uint8_t> bookmark(static_cast<size_t>(result.GetBookmarkSize()));
      result.GetBookmark(bookmark);
      bookmarks.push_back(std::move(bookmark));
    }
    std::vector<uint8_t> stored(row.size());
    std::vector<uint8_t> running(row.size(), 0);
    bool first = true;
    for (const auto& bookmark : bookmarks) {
      if (!result.SetToBookmark(bookmark, false)) continue;
      if (result.GetCurrentRecord(row, true) != 0) continue;
      stored = row;
      FinishAverages(row);
      if (HasRunningSum) {
        for (const auto& item : ResultFields) {
          if (item->AggregateKind != kAggregateRunSum) continue;
          TCell value = ReadCell(result, item->ResultFieldNo, row);
          TCell total = ReadCell(result, item->ResultFieldNo, running);
          if (first) {
            total = value;
          } else if (value.Present && total.Present) {
            uint8_t* sum = total.Bytes.data();
            const uint8_t* add = value.Bytes.data();
            switch (item->ResultType) {
              case kTypeInteger: {
                int32_t out = 0;
                if (__builtin_add_overflow(ReadLE<int32_t>(sum), ReadLE<int32_t>(add), &out)) {
                  RaiseError("The total of " + item->ResultName.Str() +
                             " is out of the range of its type");
                }
                WriteLE<int32_t>(sum, out);
                break;
              }
              case kTypeLargeInt: {
                int64_t out = 0;
                if (__builtin_add_overflow(ReadLE<int64_t>(sum), ReadLE<int64_t>(add), &out)) {
                  RaiseError("The total of " + item->ResultName.Str() +
                             " is out of the range of its type");
                }
                WriteLE<int64_t>(sum, out);
                break;
              }
              case kTypeBcd: {
                int64_t out = 0;
                if (__builtin_add_overflow(CurrencyOf(sum).Raw(), CurrencyOf(add).Raw(), &out)) {
                  RaiseError("The total of " + item->ResultName.Str() +
                             " is out of the range of its type");
                }
                StoreCurrency(sum, Currency::FromRaw(out), item->ResultScale);
                break;
              }
              default:
                WriteLE<double>(sum, ReadLE<double>(sum) + ReadLE<double>(add));
            }
          } else if (value.Present) {
            total = value;
          }
          WriteCell(result, item->ResultFieldNo, running, total);
          if (total.Present) WriteCell(result, item->ResultFieldNo, row, total);
        }
        first = false;
      }
      if (!HavingPresent || HavingHolds(row)) {
        // A finished group is compared by its visible columns, without its work columns.
        SetVisibleRowHash(row);
        result.ModifyRecord(row, {.Reposition = true, .KeepHash = true});
      } else {
        result.CancelRecord();
        result.DeleteRecord(stored, true);
      }
    }
  }
  // The row limit cuts the groups, never the rows they were made from.
  if (MaxRowCount >= 0) DeleteRowsFromEnd(MaxRowCount);
  if (SetParts.empty() && Top >= 0) DeleteRowsFromEnd(Top);
}

void TDataQuery::ProduceGroups() {
  TDataCursor& result = *resultCursor_;
  std::vector<uint8_t> row(static_cast<size_t>(result.GetRecordSize()));
  std::vector<uint8_t> group(row.size());
  // A row with BLOBs carries the BLOBs it opened into its append: such groups, and those that
  // TGroupRows cannot keep, are written row by row.
  if (!HasBlobColumns && TGroupRows::Suits(result)) {
    TGroupRows groups(result, GroupRowsMemory);
    try {
      WalkResultRows(row, [&](std::vector<uint8_t>& Row) {
        std::vector<uint8_t>* kept = groups.Find(Row);
        if (kept == nullptr) {
          groups.Add(Row);
          return true;
        }
        // A total refused half way leaves the group as it was.
        group = *kept;
        Accumulate(Row, group);
        kept->swap(group);
        groups.Changed();
        return true;
      });
    } catch (...) {
      // The groups made so far stay in the result, as they would had each row been stored.
      Quietly([&] { groups.Write(); });
      throw;
    }
    groups.Write();
    if (!aborted_) FinishGroups();
    return;
  }
  WalkResultRows(row, [&](std::vector<uint8_t>& Row) {
    if (result.FindRecordKey(Row.data(), group)) {
      result.GetCurrentRecord(group, true);
      Accumulate(Row, group);
      // The next row's group is found by its key again, so the cursor needs no new position;
      // the keys stay unique through the RecordID that ends the primary key.
      result.ModifyRecord(group, {.SkipKeyCheck = true});
    } else {
      result.AppendRecord(Row, {.Reposition = true, .ComputeHash = true});
    }
    return true;
  });
  if (!aborted_) FinishGroups();
}

// ---- Whole-table aggregates
// ----------------------------------------------------------------------

bool TDataQuery::ProduceAggregateShortcut(std::vector<uint8_t>& Row) {
  TDataCursor& result = *resultCursor_;
  const TResultField& item = *ResultFields.front();
  TSourceTable& source = *FirstSource();
  TDataCursor& cursor = *source.Cursor;
  if (item.CountAll) {
    TCell count;
    count.Present = true;
    WriteLE<int32_t>(count.Bytes.data(), cursor.GetRecordCount());
    WriteCell(result, item.ResultFieldNo, Row, count);
    return true;
  }
  cursor.SetIndexNumber(AggregateIndexNo);
  const bool descending = cursor.GetIndexDef(AggregateIndexNo).FieldDescending(0);
  const bool fromStart = (item.AggregateKind == kAggregateMin) != descending;
  std::vector<uint8_t> value(1024);
  try {
    // NULL keys are no values: the walk passes them.
    for (bool more = fromStart ? source.First(kJoinChained) : source.Last(kJoinChained); more;
         more = fromStart ? source.NextValid() : source.PriorValid()) {
      if (cursor.GetTableFieldValue(item.SourceFieldNo, source.RecordBuffer, value)) {
        FillResultColumns(Row, true);
        break;
      }
    }
  } catch (...) {
    Quietly([&] { cursor.SetIndexNumber(kNoActiveIndex); });
    throw;
  }
  cursor.SetIndexNumber(kNoActiveIndex);
  return true;
}

void TDataQuery::ProduceAggregateRow() {
  TDataCursor& result = *resultCursor_;
  std::vector<uint8_t> out(static_cast<size_t>(result.GetRecordSize()));
  std::vector<uint8_t> row(out.size());
  result.InitRecord(out);
  if (AggregateIndexUsed) {
    ProduceAggregateShortcut(out);
  } else {
    // The first row is the total as it stands; without rows every column stays NULL, counts
    // included.
    bool first = true;
    WalkResultRows(row, [&](std::vector<uint8_t>& Row) {
      if (first) {
        out = Row;
        first = false;
      } else {
        Accumulate(Row, out);
      }
      return true;
    });
  }
  if (aborted_) return;
  // The constant items.
  for (const auto& item : ResultFields) {
    if (item->AggregateKind != kAggregateNone) continue;
    TPoolToken value(
        EvaluateExpression(item->Expression.Get(), nullptr, this, &ReadSourceColumn, LocaleId));
    if (value->IsNull != 0) continue;
    std::vector<uint8_t> bytes(std::max<size_t>(static_cast<size_t>(value->DataSize()) + 1, 40));
    std::memcpy(bytes.data(), value->Value(), static_cast<size_t>(value->DataSize()));
    result.SetTableFieldValue(item->ResultFieldNo, out, bytes);
  }
  if (HasAvgOrStdDev) FinishAverages(out);
  SetVisibleRowHash(out);
  if (MaxRowCount != 0) result.AppendRecord(out, {.Reposition = true});
}

}  // namespace tablestore
