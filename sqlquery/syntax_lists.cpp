#include "sqlquery/syntax_lists.h"

#include "sqlquery/sort_list.h"

namespace sqlquery {
namespace {

// Aggregates of a column accumulate per result row; 1000 rows are expected.
constexpr int32_t kExpectedRows = 1000;

constexpr const char* kAggregateTitles[] = {"SUM OF ", "AVG OF ", "STDEV OF ", "MIN OF ",
                                            "MAX OF "};

}  // namespace

// ---- aggregates

TAggregateItem::TAggregateItem(TAggregateList* owner)
    : owner_(owner), accumulators_(std::make_unique<TAggSparseList>(kExpectedRows)) {}

void TAggregateItem::ReplaceAccumulators(std::unique_ptr<TAggSparseList> accumulators) {
  accumulators_ = std::move(accumulators);
}

void TAggregateItem::Assign(const TAggregateItem& Source) {
  AggregateStr = Source.AggregateStr;
  ColIndex = Source.ColIndex;
  Aggregate = Source.Aggregate;
  IsDistinct = Source.IsDistinct;
}

// ---- columns

TColumnItem::TColumnItem(TColumnList* owner)
    : owner_(owner), aggregates_(std::make_unique<TAggregateList>()) {}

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
  if (owns_resolved_) delete resolved_;
  resolved_ = nullptr;
}

void TColumnItem::SetResolved(TCustomParser* parser, bool owns) {
  if (parser != resolved_) FreeResolved();
  resolved_ = parser;
  owns_resolved_ = owns;
}

void TColumnItem::ReplaceAggregateList(std::unique_ptr<TAggregateList> aggregates) {
  aggregates_ = aggregates ? std::move(aggregates) : std::make_unique<TAggregateList>();
}

void TColumnItem::AssignTitle(const std::string& alias, bool top_level) {
  std::string name = alias;
  if (top_level && name.empty() && !subqueries_.empty()) name = "Subquery";
  HasAlias = !name.empty();
  if (HasAlias) {
    Title = name;
  } else if (aggregates_->Count() == 0) {
    Title = StripFieldMarkers(ColumnExpr);
  } else {
    const TAggregateItem& first = *aggregates_->Items(0);
    Title = first.Aggregate == akCount
                ? std::string("COUNT(*)")
                : kAggregateTitles[first.Aggregate] + StripFieldMarkers(first.AggregateStr);
  }
}

void TColumnList::DeleteAggregateRow(int32_t row) {
  for (auto& column : items_) {
    TAggregateList& aggregates = column->AggregateList();
    for (int32_t i = 0; i < aggregates.Count(); ++i)
      aggregates.Items(i)->Accumulators().Delete(row);
  }
}

// The number, value and data word of every accumulator move with their row.
void TColumnList::ReorderAggregates(TxqSortList& sort_list) {
  for (auto& column : items_) {
    TAggregateList& aggregates = column->AggregateList();
    for (int32_t i = 0; i < aggregates.Count(); ++i) {
      TAggregateItem& aggregate = *aggregates.Items(i);
      TAggSparseList& old_list = aggregate.Accumulators();
      auto reordered = std::make_unique<TAggSparseList>(kExpectedRows);
      for (int32_t j = 1; j <= sort_list.Count(); ++j) {
        sort_list.SetRecNo(j);
        const int32_t k = sort_list.GetSourceRecno();
        reordered->SetValue(j, old_list.GetValue(k));
        reordered->SetFloat(j, old_list.GetFloat(k));
        reordered->SetData(j, old_list.GetData(k));
      }
      aggregate.ReplaceAccumulators(std::move(reordered));
    }
  }
}

// ---- definitions

TCreateField* TCreateFields::Items(int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

TCreateField* TCreateFields::AddField(const std::string& name, int32_t field_type, bool must_drop,
                                      int32_t blob_type, int32_t size, int32_t scale,
                                      int32_t precision) {
  TCreateField* field = Add();
  field->FieldName = name;
  field->FieldType = field_type;
  field->MustDrop = must_drop;
  field->BlobType = blob_type;
  field->Size = size;
  field->Scale = scale;
  field->Precision = precision;
  return field;
}

std::string FileTableAlias(const std::string& path) {
  const size_t slash = path.find_last_of("\\/:");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

std::string StripFieldMarkers(const std::string& text) {
  static const std::string kMarker = "\\f\"";
  std::string result;
  size_t at = 0;
  while (at < text.size()) {
    const size_t marker = text.find(kMarker, at);
    if (marker == std::string::npos) break;
    const size_t close = text.find('"', marker + kMarker.size());
    if (close == std::string::npos) break;
    result.append(text, at, marker - at);
    result.append(text, marker + kMarker.size(), close - marker - kMarker.size());
    at = close + 1;
  }
  result.append(text, at, std::string::npos);
  return result;
}

}  // namespace sqlquery
