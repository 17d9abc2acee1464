/*
 * Copies columns and aggregates between lists, titles columns, and keeps accumulators in step with
 * the result rows when rows are deleted or sorted. A column owns its aggregate list, and each
 * aggregate owns a sparse list indexed by result row, which the reordering walks from 1. The
 * compiled expression is a raw pointer with an ownership flag, so it is changed through
 * SetResolved, which releases the previous one.
 */
#include "sqlquery/syntax_lists.h"

#include "sqlquery/sort_list.h"

namespace sqlquery {
namespace {

// Aggregates of a column accumulate per result row; 1000 rows are expected.
constexpr int32_t kExpectedRows = 1000;

// Indexed by TAggregateKind, so the order must follow that enum from akSum to akMax. akCount has
// no entry and must be handled before the array is read.
constexpr const char* kAggregateTitles[] = {"SUM OF ", "AVG OF ", "STDEV OF ", "MIN OF ",
                                            "MAX OF "};

}  // namespace

// ---- aggregates

TAggregateItem::TAggregateItem(TAggregateList* Owner)
    : owner_(Owner), accumulators_(std::make_unique<TAggSparseList>(kExpectedRows)) {}

void TAggregateItem::ReplaceAccumulators(std::unique_ptr<TAggSparseList> Accumulators) {
  accumulators_ = std::move(Accumulators);
}

void TAggregateItem::Assign(const TAggregateItem& Source) {
  AggregateStr = Source.AggregateStr;
  ColIndex = Source.ColIndex;
  Aggregate = Source.Aggregate;
  IsDistinct = Source.IsDistinct;
}

// ---- columns

TColumnItem::TColumnItem(TColumnList* Owner)
    : owner_(Owner), aggregates_(std::make_unique<TAggregateList>()) {}

TColumnItem::~TColumnItem() {
  FreeResolved();
}

void TColumnItem::Assign(const TColumnItem& Source) {
  ColumnExpr = Source.ColumnExpr;
  Title = Source.Title;
  HasAlias = Source.HasAlias;
  IsTemporary = Source.IsTemporary;
  CastType = Source.CastType;
  CastLength = Source.CastLength;
  aggregates_->Assign(*Source.aggregates_);
}

void TColumnItem::FreeResolved() {
  if (ownsResolved_) delete resolved_;
  resolved_ = nullptr;
}

void TColumnItem::SetResolved(TCustomParser* Parser, bool Owns) {
  // Setting the parser already held changes only the ownership flag; freeing it here would leave a
  // dangling pointer stored below.
  if (Parser != resolved_) FreeResolved();
  resolved_ = Parser;
  ownsResolved_ = Owns;
}

void TColumnItem::ReplaceAggregateList(std::unique_ptr<TAggregateList> Aggregates) {
  // A null argument becomes an empty list, because AggregateList() dereferences the pointer
  // without a test.
  aggregates_ = Aggregates ? std::move(Aggregates) : std::make_unique<TAggregateList>();
}

void TColumnItem::AssignTitle(const std::string& Alias, bool TopLevel) {
  std::string name = Alias;
  if (TopLevel && name.empty() && !subqueries_.empty()) name = "Subquery";
  HasAlias = !name.empty();
  if (HasAlias) {
    Title = name;
  } else if (aggregates_->Count() == 0) {
    Title = StripFieldMarkers(ColumnExpr);
  } else {
    const TAggregateItem& first = *aggregates_->Items(0);
    // Only the first aggregate names the column: akSum over \f"Price" gives "SUM OF Price".
    // akCount is tested first, since its value 5 lies past the last title.
    Title = first.Aggregate == akCount
                ? std::string("COUNT(*)")
                : kAggregateTitles[first.Aggregate] + StripFieldMarkers(first.AggregateStr);
  }
}

void TColumnList::DeleteAggregateRow(int32_t Row) {
  for (auto& column : items_) {
    TAggregateList& aggregates = column->AggregateList();
    for (int32_t i = 0; i < aggregates.Count(); ++i)
      aggregates.Items(i)->Accumulators().Delete(Row);
  }
}

// The number, value and data word of every accumulator move with their row.
void TColumnList::ReorderAggregates(TxqSortList& SortList) {
  for (auto& column : items_) {
    TAggregateList& aggregates = column->AggregateList();
    for (int32_t i = 0; i < aggregates.Count(); ++i) {
      TAggregateItem& aggregate = *aggregates.Items(i);
      TAggSparseList& old_list = aggregate.Accumulators();
      // Built apart from the old list, since an old row may still be needed after its number is
      // filled: with source order 3, 1, 2, row 1 takes old row 3 and row 2 then takes old row 1.
      auto reordered = std::make_unique<TAggSparseList>(kExpectedRows);
      for (int32_t j = 1; j <= SortList.Count(); ++j) {
        SortList.SetRecNo(j);
        const int32_t k = SortList.GetSourceRecno();
        reordered->SetValue(j, old_list.GetValue(k));
        reordered->SetFloat(j, old_list.GetFloat(k));
        reordered->SetData(j, old_list.GetData(k));
      }
      aggregate.ReplaceAccumulators(std::move(reordered));
    }
  }
}

// ---- definitions

TCreateField* TCreateFields::Items(int32_t Index) const {
  if (Index < 0 || Index >= Count()) return nullptr;
  return items_[static_cast<size_t>(Index)].get();
}

TCreateField* TCreateFields::AddField(const std::string& Name, int32_t FieldType, bool MustDrop,
                                      int32_t BlobType, int32_t Size, int32_t Scale,
                                      int32_t Precision) {
  TCreateField* field = Add();
  field->FieldName = Name;
  field->FieldType = FieldType;
  field->MustDrop = MustDrop;
  field->BlobType = BlobType;
  field->Size = Size;
  field->Scale = Scale;
  field->Precision = Precision;
  return field;
}

std::string FileTableAlias(const std::string& Path) {
  // The colon also separates, so "C:orders.db" gives "orders". Only the last extension goes:
  // "orders.old.db" gives "orders.old".
  const size_t slash = Path.find_last_of("\\/:");
  std::string name = slash == std::string::npos ? Path : Path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

std::string StripFieldMarkers(const std::string& Text) {
  static const std::string kMarker = "\\f\"";
  std::string result;
  size_t at = 0;
  while (at < Text.size()) {
    const size_t marker = Text.find(kMarker, at);
    if (marker == std::string::npos) break;
    const size_t close = Text.find('"', marker + kMarker.size());
    // Leaving here keeps `at` before the unclosed marker, so the append after the loop copies it
    // unchanged. A closed one, as in a + \f"Qty" * 2, yields a + Qty * 2.
    if (close == std::string::npos) break;
    result.append(Text, at, marker - at);
    result.append(Text, marker + kMarker.size(), close - marker - kMarker.size());
    at = close + 1;
  }
  result.append(Text, at, std::string::npos);
  return result;
}

}  // namespace sqlquery
