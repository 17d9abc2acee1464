// Ordering, grouping and aggregation of a statement's result rows: ORDER BY, GROUP BY with its
// aggregates and HAVING, DISTINCT, TOP and the removal of the hidden columns. Ordering and
// DISTINCT work on the finished result set through sort lists; grouping finds the groups by their
// values' bytes (group_fold.h), after the walk or, where nothing needs the rows a group does not
// keep, while the walk makes them. Nothing returns to the source datasets except to read the
// fields a group's expression names from the group's first record.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/data/dataset.h"
#include "platform/data/native_forms.h"
#include "platform/rtl/numbers.h"
#include "sqlquery/dataset_query.h"
#include "sqlquery/expr_parser.h"
#include "sqlquery/group_fold.h"
#include "sqlquery/query_errors.h"
#include "sqlquery/sort_list.h"
#include "sqlquery/sql_analizer.h"
#include "sqlquery/substitution.h"

namespace sqlquery {
namespace {

constexpr const char* kAggregatePrefix = "{Aggregate ";

// Copies the current result row's value of `column` into sort key `key` of the current sort
// record; a null value stays unset, so it sorts and compares as its type's empty value. A column
// and its key hold a value in the same bytes (a text zero-terminated in the same width, numbers
// and booleans alike), so the key takes the column's key bytes as they are.
void CopyKey(TxqField& Column, TSrtField& Key, std::vector<uint8_t>& Value) {
  Value.resize(Column.DataSize());
  if (TResultSet::ReadKeyBytes(Column, Value.data())) Key.WriteBuffer(Value.data());
}

bool SingleAggregate(const std::string& Text) {
  if (Text.rfind(kAggregatePrefix, 0) != 0 || Text.back() != '}') return false;
  for (size_t i = std::strlen(kAggregatePrefix); i + 1 < Text.size(); ++i) {
    if (Text[i] < '0' || Text[i] > '9') return false;
  }
  return true;
}

std::string FinishedLiteral(const Variant& Value) {
  if (Value.IsNull() || Value.IsEmpty()) return "0";
  const TVarType type = Value.VarType();
  if (type == varString || type == varOleStr) return QuoteLiteral(Value.AsString(), '"');
  if (type == varBoolean) return Value.AsBoolean() ? "True" : "False";
  if (VarTypeIsInteger(type)) return IntToStr(Value.AsInt64());
  return FloatLiteralText(Value.AsDouble());
}

}  // namespace

// ---- sorting

// Fills `list` with one record per result row: the row number, then the values of `columns`
// (descending where asked), and, with `row_key`, the row number again as the last key, so that
// rows with equal keys keep their order.
void TSqlAnalizer::FillSortList(TxqSortList& List, const std::vector<int32_t>& KeyColumns,
                                const std::vector<bool>& Descending, bool RowKey) {
  TxqFields& fields = ResultSet->Fields();
  for (size_t k = 0; k < KeyColumns.size(); ++k) {
    TxqField& column = *fields.Items(KeyColumns[k]);
    const int32_t size = column.DataType() == evString ? std::max(column.DataSize() - 1, 0) : 0;
    List.AddField(column.DataType(), size, Descending[k]);
  }
  if (RowKey) List.AddField(evInteger, 0, false);
  const int32_t count = ResultSet->GetRecordCount();
  std::vector<TxqField*> sources;
  std::vector<TSrtField*> keys;
  for (size_t k = 0; k < KeyColumns.size(); ++k) {
    sources.push_back(fields.Items(KeyColumns[k]));
    keys.push_back(List.Fields().Items(static_cast<int32_t>(k)));
  }
  std::vector<uint8_t> value;
  List.Reserve(count);
  for (int32_t row = 1; row <= count; ++row) {
    ResultSet->SetRecNo(row);
    List.Insert();
    List.SetSourceRecno(row);
    for (size_t k = 0; k < sources.size(); ++k) CopyKey(*sources[k], *keys[k], value);
    if (RowKey) List.Fields().Items(static_cast<int32_t>(KeyColumns.size()))->SetAsInteger(row);
  }
  List.Sort();
}

void TSqlAnalizer::SortRows(TOrderByList& OrderList, bool Stable) {
  if (!ResultSet || ResultSet->GetRecordCount() == 0 || OrderList.Count() == 0) return;
  std::vector<int32_t> columns;
  std::vector<bool> descending;
  for (int32_t i = 0; i < OrderList.Count(); ++i) {
    columns.push_back(OrderList.Items(i)->ColIndex);
    descending.push_back(OrderList.Items(i)->Desc);
  }
  if (auto* rows = dynamic_cast<TMemResultSet*>(ResultSet.get())) {
    // Rows in memory are ordered where they lie, on the bytes a sort list would copy; rows of
    // equal keys keep their order, which is what the row number as a last key asks for.
    std::vector<TRecordKey> keys;
    for (size_t k = 0; k < columns.size(); ++k) {
      keys.push_back(TResultSet::KeyOf(*ResultSet->Fields().Items(columns[k]), descending[k]));
    }
    if (!HasAccumulators()) {
      rows->SortByKeys(keys);
      return;
    }
    std::vector<uint32_t> former;
    rows->SortByKeys(keys, &former);
    std::vector<int32_t> order(former.size());
    for (size_t i = 0; i < former.size(); ++i) order[i] = static_cast<int32_t>(former[i] + 1);
    MoveAccumulators(order);
    return;
  }
  std::unique_ptr<TxqSortList> list = NewSortList();
  FillSortList(*list, columns, descending, Stable);
  // The new order is needed again only where accumulators move with their rows.
  const std::vector<int32_t> order =
      HasAccumulators() ? list->SourceRecnos() : std::vector<int32_t>();
  ResultSet->SortWithList(*list);
  list.reset();
  if (!order.empty()) MoveAccumulators(order);
}

bool TSqlAnalizer::HasAccumulators() {
  for (int32_t c = 0; c < Columns.Count(); ++c) {
    TAggregateList& aggregates = Columns.Items(c)->AggregateList();
    for (int32_t a = 0; a < aggregates.Count(); ++a) {
      if (aggregates.Items(a)->Accumulators().Count() > 0) return true;
    }
  }
  return false;
}

// Rebuilds every aggregate's accumulators so that row j takes what row order[j - 1] held; only
// rows that accumulated something carry an entry.
void TSqlAnalizer::MoveAccumulators(const std::vector<int32_t>& Order) {
  for (int32_t c = 0; c < Columns.Count(); ++c) {
    TAggregateList& aggregates = Columns.Items(c)->AggregateList();
    for (int32_t a = 0; a < aggregates.Count(); ++a) {
      TAggregateItem& aggregate = *aggregates.Items(a);
      TAggSparseList& old_list = aggregate.Accumulators();
      if (old_list.Count() == 0) continue;
      auto moved = std::make_unique<TAggSparseList>(static_cast<int32_t>(Order.size()));
      for (size_t j = 0; j < Order.size(); ++j) {
        const int32_t k = Order[j];
        if (old_list.GetData(k) == nullptr) continue;
        const auto row = static_cast<int32_t>(j + 1);
        moved->SetValue(row, old_list.GetValue(k));
        moved->SetFloat(row, old_list.GetFloat(k));
        moved->SetData(row, old_list.GetData(k));
      }
      aggregate.ReplaceAccumulators(std::move(moved));
    }
  }
}

// ---- deleting rows

void TSqlAnalizer::MarkRow(int32_t Row) {
  ResultSet->SetRecNo(Row);
  ResultSet->SetSourceBookmark(kRowToDelete);
}

void TSqlAnalizer::DeleteMarkedRows() {
  const int32_t count = ResultSet->GetRecordCount();
  std::vector<int32_t> survivors;
  survivors.reserve(static_cast<size_t>(count));
  for (int32_t row = 1; row <= count; ++row) {
    ResultSet->SetRecNo(row);
    if (ResultSet->GetSourceBookmark() != kRowToDelete) survivors.push_back(row);
  }
  KeepRows(survivors);
}

// The survivors are copied, in their order and with their bookmarks, into a new result set of
// the same kind, which takes the old one's place; their accumulators move with them.
void TSqlAnalizer::KeepRows(const std::vector<int32_t>& Survivors) {
  if (static_cast<int32_t>(Survivors.size()) == ResultSet->GetRecordCount()) return;
  std::unique_ptr<TResultSet> kept;
  if (dynamic_cast<TMemResultSet*>(ResultSet.get()) != nullptr) {
    kept = std::make_unique<TMemResultSet>();
  } else {
    kept = std::make_unique<TFileResultSet>(Query->ResultFileSize());
  }
  kept->SetSourceDataSet(ResultSet->SourceDataSet());
  kept->SetReserve(ResultSet->Reserve());
  TxqFields& columns = ResultSet->Fields();
  for (int32_t c = 0; c < columns.Count(); ++c) {
    TxqField& column = *columns.Items(c);
    kept->AddField(column.FieldName(), column.ColumnExpr(), column.UseDisplayLabel(),
                   column.CastLength(), column.CastType(), column.FromOtherTable(),
                   column.SourceField(), column.DataType() == evString ? column.DataSize() : 0,
                   column.DataType());
  }
  std::vector<uint8_t> value;
  for (int32_t row : Survivors) {
    ResultSet->SetRecNo(row);
    kept->Insert();
    const THeldBookmark mark = ResultSet->FindBookmark(ResultSet->GetSourceBookmark());
    if (!mark.Empty()) kept->SetSourceBookmark(kept->AddBookmark(mark));
    for (int32_t c = 0; c < columns.Count(); ++c) {
      TxqField& from = *columns.Items(c);
      value.resize(from.DataSize());
      if (from.ReadBuffer(value.data())) kept->Fields().Items(c)->WriteBuffer(value.data());
    }
  }
  ResultSet = std::move(kept);
  MoveAccumulators(Survivors);
}

// ---- grouping

void TSqlAnalizer::GroupRows() {
  if (fold_) {
    FinishFold();
    return;
  }
  if (!ResultSet || ResultSet->GetRecordCount() == 0) return;
  if (GroupByList.Count() == 0 && !HasAggregates()) return;
  std::vector<bool> kept(static_cast<size_t>(ResultSet->GetRecordCount()) + 1, false);
  AccumulateGroups(kept);
  FinishAggregates(kept);
  std::vector<int32_t> survivors;
  for (size_t row = 1; row < kept.size(); ++row) {
    if (kept[row]) survivors.push_back(static_cast<int32_t>(row));
  }
  KeepRows(survivors);
  FilterAndOrderGroups();
}

void TSqlAnalizer::FilterAndOrderGroups() {
  ApplyHaving();
  // With TOP n before SELECT a group keeps several rows, which keep their order.
  SortRows(GroupByList, TopPerGroup > 1);
}

size_t TSqlAnalizer::RowsKeptPerGroup() const {
  return GroupByList.Count() > 0 ? std::max<size_t>(1, TopPerGroup) : 1;
}

std::unique_ptr<TGroupFold> TSqlAnalizer::NewGroupFold() {
  std::vector<TxqField*> columns;
  for (int32_t i = 0; i < GroupByList.Count(); ++i) {
    columns.push_back(ResultSet->Fields().Items(GroupByList.Items(i)->ColIndex));
  }
  auto fold = std::make_unique<TGroupFold>(std::move(columns), RowsKeptPerGroup());
  for (int32_t c = 0; c < Columns.Count(); ++c) {
    TAggregateList& aggregates = Columns.Items(c)->AggregateList();
    for (int32_t a = 0; a < aggregates.Count(); ++a) {
      TAggregateItem* aggregate = aggregates.Items(a);
      fold->totals.emplace_back(aggregate, ResultSet->Fields().Items(aggregate->ColIndex));
    }
  }
  return fold;
}

// Groups the rows by their GROUP BY values: the first row of a group in result order (the order
// ORDER BY gave) leads the group and carries its accumulators, and TOP n before SELECT keeps the
// group's first n rows. The rows are accumulated in result order; a DISTINCT aggregate takes each
// value once per group.
void TSqlAnalizer::AccumulateGroups(std::vector<bool>& Kept) {
  std::unique_ptr<TGroupFold> groups = NewGroupFold();
  const auto count = static_cast<int32_t>(Kept.size()) - 1;
  for (int32_t row = 1; row <= count; ++row) {
    ResultSet->SetRecNo(row);
    Kept[static_cast<size_t>(row)] = AddToGroup(*groups, row);
  }
  for (TGroupTotals& total : groups->totals) total.Store(groups->leaders);
}

bool TSqlAnalizer::AddToGroup(TGroupFold& Groups, int32_t Row) {
  bool added = false;
  const uint32_t group = Groups.index.Find(Groups.key.Read(), added);
  if (added) {
    Groups.leaders.push_back(Row);
    Groups.kept.push_back(0);
  }
  for (TGroupTotals& total : Groups.totals) total.Add(group);
  if (Groups.kept[group] >= Groups.keep) return false;
  ++Groups.kept[group];
  return true;
}

// A SELECT folds its rows into their groups during the walk when nothing between the walk and
// the grouping needs the rows the groups do not keep: the rows are in memory, no cancel can ask
// for the rows gathered so far, no WHERE over joined rows deletes rows after they are made, no
// column reads a subquery's row by the result's row number, no crosstab copies the rows, and
// ORDER BY names only GROUP BY columns (within a group such rows are alike, so the order leaves
// the group's rows in walk order, as the fold takes them).
bool TSqlAnalizer::CanFoldWhileWalking() {
  if (StatementType != stSelect && StatementType != stUnion) return false;
  if (!PivotText.empty() || dynamic_cast<TMemResultSet*>(ResultSet.get()) == nullptr) return false;
  if (GroupByList.Count() == 0 && !HasAggregates()) return false;
  if (Query->OnCancelQuery) return false;
  if (JoinList.Count() > 0 && !WhereOnMainOnly && !WhereText.empty()) return false;
  for (int32_t c = 0; c < Columns.Count(); ++c) {
    if (!Columns.Items(c)->SubqueryList().empty()) return false;
  }
  std::vector<int32_t> grouped;
  for (int32_t i = 0; i < GroupByList.Count(); ++i) {
    const int32_t column = GroupByList.Items(i)->ColIndex;
    if (column < 0 || column >= ResultSet->Fields().Count()) return false;
    grouped.push_back(column);
  }
  for (int32_t i = 0; i < OrderByList.Count(); ++i) {
    const int32_t column = OrderByList.Items(i)->ColIndex;
    if (std::find(grouped.begin(), grouped.end(), column) == grouped.end()) return false;
  }
  return true;
}

// The row just added joins its group: a row the group keeps takes the bookmark of its record,
// any other gives its place back to the next row.
void TSqlAnalizer::FoldRow() {
  const int32_t row = ResultSet->GetRecNo();
  if (AddToGroup(*fold_, row)) {
    if (!rowBookmark_.Empty()) ResultSet->SetSourceBookmark(ResultSet->AddBookmark(rowBookmark_));
  } else {
    static_cast<TMemResultSet&>(*ResultSet).DropLastRow();
  }
}

// The rows the fold kept are the groups' rows: their aggregates are finished, HAVING filters
// them and they are put in GROUP BY order, as for rows grouped after the walk.
void TSqlAnalizer::FinishFold() {
  std::unique_ptr<TGroupFold> fold = std::move(fold_);
  if (!ResultSet || ResultSet->GetRecordCount() == 0) return;
  for (TGroupTotals& total : fold->totals) total.Store(fold->leaders);
  FinishAggregates(std::vector<bool>(static_cast<size_t>(ResultSet->GetRecordCount()) + 1, true));
  FilterAndOrderGroups();
}

// The column's text with every "{Aggregate n}" replaced by the finished value of aggregate n in
// result row `row`.
std::string TSqlAnalizer::WithAggregateValues(const std::string& Text, TColumnItem& Column,
                                              int32_t Row) {
  TAggregateList& aggregates = Column.AggregateList();
  return ReplacePlaceholders(
      Text, kAggregatePrefix, "}", [&](int32_t N) -> std::optional<std::string> {
        if (N < 0 || N >= aggregates.Count()) return std::nullopt;
        TAggregateItem& aggregate = *aggregates.Items(N);
        TAggSparseList& accumulators = aggregate.Accumulators();
        const int64_t count = AccumulatedCount(accumulators, Row);
        switch (aggregate.Aggregate) {
          case akCount:
            return IntToStr(count);
          case akAvg: {
            if (count < 1) return std::string("0");
            return FloatLiteralText(accumulators.GetValue(Row).AsDouble() /
                                    static_cast<double>(count));
          }
          case akStDev: {
            if (count < 2) return std::string("0");
            const double total = accumulators.GetValue(Row).AsDouble();
            const double squares = accumulators.GetFloat(Row);
            const double n = static_cast<double>(count);
            // total * (total / n) is at most the sum of squares, so it cannot overflow where
            // the sum of squares did not.
            const double difference = std::max(0.0, squares - total * (total / n));
            return FloatLiteralText(std::sqrt(difference / (n - 1)));
          }
          default:
            // A text MIN or MAX that took no value is NULL, which the empty text is here; a
            // number that took none reads 0.
            if (count == 0 &&
                ResultSet->Fields().Items(aggregate.ColIndex)->DataType() == evString) {
              return std::string("''");
            }
            return FinishedLiteral(accumulators.GetValue(Row));
        }
      });
}

// Puts the main table on the record the current result row came from, so that the fields a
// group's expression names read that group's first record.
void TSqlAnalizer::MoveMainToRow() {
  const int32_t handle = ResultSet->GetSourceBookmark();
  if (handle <= 0 || MainDataSet == nullptr) return;
  const THeldBookmark bookmark = ResultSet->FindBookmark(handle);
  if (!bookmark.Empty() && MainDataSet->BookmarkValid(bookmark)) {
    MainDataSet->GotoBookmark(bookmark);
  }
}

void TSqlAnalizer::FinishAggregates(const std::vector<bool>& Kept) {
  TExprParser evaluator(this, MainDataSet);
  for (size_t row = 1; row < Kept.size(); ++row) {
    if (!Kept[row]) continue;
    const auto r = static_cast<int32_t>(row);
    bool positioned = false;
    for (int32_t c = 0; c < Columns.Count(); ++c) {
      TColumnItem& column = *Columns.Items(c);
      if (c == HavingColumn || column.AggregateList().Count() == 0) continue;
      ResultSet->SetRecNo(r);
      if (!positioned && !SingleAggregate(column.ColumnExpr)) {
        MoveMainToRow();
        positioned = true;
      }
      evaluator.ParseExpression(WithAggregateValues(column.ColumnExpr, column, r));
      ResultSet->SetRecNo(r);
      StoreExpressionValue(*ResultSet->Fields().Items(c), *evaluator.Expression());
    }
  }
}

void TSqlAnalizer::ApplyHaving() {
  if (HavingColumn < 0 || HavingColumn >= Columns.Count()) return;
  TColumnItem& having = *Columns.Items(HavingColumn);
  TExprParser evaluator(this, MainDataSet);
  bool any = false;
  for (int32_t row = ResultSet->GetRecordCount(); row >= 1; --row) {
    ResultSet->SetRecNo(row);
    if (!SingleAggregate(having.ColumnExpr)) MoveMainToRow();
    evaluator.ParseExpression(WithAggregateValues(having.ColumnExpr, having, row));
    if (evaluator.Expression()->GetExprType() != evBoolean) {
      throw EDataSetQueryError("Expresion is not of boolean type !");
    }
    if (!evaluator.Expression()->GetAsBoolean()) {
      MarkRow(row);
      any = true;
    }
  }
  if (any) DeleteMarkedRows();
}

// ---- DISTINCT, TOP, hidden columns

// Rows whose visible columns repeat an earlier row's are dropped; the first of them stays.
void TSqlAnalizer::ApplyDistinct() {
  if (!IsDistinct || !ResultSet || ResultSet->GetRecordCount() < 2) return;
  std::vector<int32_t> columns;
  for (int32_t i = 0; i < Columns.Count(); ++i) {
    if (!Columns.Items(i)->IsTemporary) columns.push_back(i);
  }
  std::unique_ptr<TxqSortList> list = NewSortList();
  FillSortList(*list, columns, std::vector<bool>(columns.size(), false), false);
  const size_t key_size = static_cast<size_t>(list->RecordSize()) - 4;
  std::vector<uint8_t> key(key_size);
  std::vector<int32_t> repeated;
  std::vector<int32_t> run;
  const int32_t count = list->Count();
  int32_t i = 1;
  while (i <= count) {
    run.clear();
    list->SetRecNo(i);
    if (key_size > 0) std::memcpy(key.data(), list->GetRecordBuffer() + 4, key_size);
    run.push_back(list->GetSourceRecno());
    for (++i; i <= count; ++i) {
      list->SetRecNo(i);
      if (key_size > 0 && std::memcmp(list->GetRecordBuffer() + 4, key.data(), key_size) != 0) {
        break;
      }
      run.push_back(list->GetSourceRecno());
    }
    const int32_t first = *std::min_element(run.begin(), run.end());
    for (int32_t row : run) {
      if (row != first) repeated.push_back(row);
    }
  }
  list.reset();
  for (int32_t row : repeated) MarkRow(row);
  DeleteMarkedRows();
}

void TSqlAnalizer::ApplyTop() {
  if (!ResultSet || TopPerGroup != 0 || TopCount <= 0) return;
  const bool aggregates = HasAggregates();
  for (int32_t row = ResultSet->GetRecordCount(); row > TopCount; --row) {
    ResultSet->SetRecNo(row);
    ResultSet->Delete();
    if (aggregates) Columns.DeleteAggregateRow(row);
  }
}

void TSqlAnalizer::RemoveHiddenColumns() {
  if (!ResultSet) return;
  for (int32_t i = Columns.Count() - 1; i >= 0; --i) {
    if (!Columns.Items(i)->IsTemporary) continue;
    if (i < ResultSet->Fields().Count()) ResultSet->Fields().Delete(i);
    Columns.Delete(i);
  }
  HavingColumn = -1;
}

}  // namespace sqlquery
