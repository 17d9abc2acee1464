// TRANSFORM ... SELECT ... PIVOT: the crosstab. The select columns (the GROUP BY columns first)
// give the rows of the result; each pivot value gives one column per TRANSFORM expression, whose
// cells aggregate the rows of that group and pivot value.
#include <algorithm>
#include <cmath>
#include <map>

#include "platform/rtl/ansi_text.h"
#include "sqlquery/dataset_query.h"
#include "sqlquery/expr_parser.h"
#include "sqlquery/query_errors.h"
#include "sqlquery/sort_list.h"
#include "sqlquery/sql_analizer.h"

namespace sqlquery {
namespace {

[[noreturn]] void FailCrosstab(const std::string& Message) {
  throw EDataSetQueryError(Message);
}

// The running totals of one TRANSFORM expression in one cell.
struct Cell {
  double sum = 0;
  double squares = 0;
  double minimum = 0;
  double maximum = 0;
  // Counts the rows that reached the cell, those with a null argument too; zero also tells
  // BuildCrosstab that minimum and maximum hold no value yet.
  int64_t count = 0;
  // Set by the first null argument and never cleared, which leaves the finished cell empty.
  // akCount cells do not look at the argument, so theirs stays false.
  bool null = false;
};

// The text identifying a row's values in `columns` (null and empty kept apart).
std::string RowKey(TResultSet& Rows, const std::vector<int32_t>& Columns) {
  // For the values a and null the key is \x02 a \0 \x01 \0. The closing \0 keeps the pairs (ab, c)
  // and (a, bc) apart.
  std::string key;
  for (int32_t c : Columns) {
    TxqField& column = *Rows.Fields().Items(c);
    if (column.IsNull()) {
      key += '\x01';
    } else {
      key += '\x02';
      key += column.GetAsString();
    }
    key += '\0';
  }
  return key;
}

void AddCopyColumn(TResultSet& Target, TxqField& Column) {
  Target.AddField(Column.FieldName(), Column.FieldName(), Column.UseDisplayLabel(),
                  Column.CastLength(), Column.CastType(), Column.FromOtherTable(),
                  Column.SourceField(), Column.DataType() == evString ? Column.DataSize() : 0,
                  Column.DataType());
}

// Copies the current row's values of the first `count` columns of `from` as text.
void CopyRowValues(TResultSet& From, TResultSet& To, int32_t Count) {
  for (int32_t c = 0; c < Count; ++c) {
    TxqField& source = *From.Fields().Items(c);
    // A null is skipped, not written, so the target row must be freshly inserted; a reused one
    // would keep its old value.
    if (!source.IsNull()) To.Fields().Items(c)->SetAsString(source.GetAsString());
  }
}

}  // namespace

// Checks the statement's shape and appends the pivot column and the TRANSFORM expressions to the
// columns.
void TSqlAnalizer::ResolveTransform() {
  if (TransformColumns.Count() > kMaxTransformColumns) {
    FailCrosstab("TRANSFORM takes at most " + std::to_string(kMaxTransformColumns) +
                 " expressions");
  }
  int32_t selected = 0;
  for (int32_t i = 0; i < Columns.Count(); ++i) {
    if (!Columns.Items(i)->IsTemporary) ++selected;
  }
  if (selected < GroupByList.Count())
    FailCrosstab("Number of columns in SELECT mismatch in GROUP BY");
  // GROUP BY item k must be select column k, since BuildCrosstab takes the leading columns as the
  // group key. With SELECT a, b, the clause GROUP BY b, a fails at k = 0, where ColIndex is 1.
  for (int32_t k = 0; k < GroupByList.Count(); ++k) {
    if (GroupByList.Items(k)->ColIndex != k)
      FailCrosstab("Column order in GROUP BY must match in SELECT");
  }
  if (OrderByList.Count() > 0) {
    if (selected < OrderByList.Count())
      FailCrosstab("Number of columns in SELECT mismatch in ORDER BY");
    for (int32_t k = 0; k < OrderByList.Count(); ++k) {
      if (OrderByList.Items(k)->ColIndex != k)
        FailCrosstab("Column order in order BY must match in SELECT");
    }
  }
  RowColumnCount = selected;
  // One more than the GROUP BY items of the statement, fixed before the pivot may join the list:
  // GROUP BY a, b gives 3, and BuildCrosstab takes 3 - 1 = 2 key columns.
  PivotGroupCount = GroupByList.Count() + 1;
  // Asked before the TRANSFORM aggregates are appended to Columns, so that those cannot change the
  // answer.
  const bool select_aggregates = HasAggregates();
  TColumnItem* pivot = Columns.Add();
  pivot->ColumnExpr = ResolveFieldMarks(PivotText, false);
  Query->AdjustExpressionText(pivot->ColumnExpr);
  pivot->Title = pivot->ColumnExpr;
  pivot->CastLength = 1;
  // Position with hidden columns still counted. With two visible and one hidden column it is 3,
  // while RowColumnCount, used once the hidden ones are gone, is 2.
  pivotColumn_ = Columns.Count() - 1;
  // Without select aggregates the pivot becomes the last grouping column, giving one grouped row
  // per group and pivot value. With them it stays out, so that those aggregates span the whole
  // group.
  if (!select_aggregates) {
    TOrderByItem* group = GroupByList.Add();
    group->ColIndex = pivotColumn_;
    if (OrderByList.Count() > 0) OrderByList.Add()->ColIndex = pivotColumn_;
  }
  for (int32_t i = 0; i < TransformColumns.Count(); ++i) {
    TColumnItem& transform = *TransformColumns.Items(i);
    if (transform.AggregateList().Count() == 0) {
      FailCrosstab("TRANSFORM expression " + transform.Title + " holds no aggregate");
    }
    TColumnItem* column = Columns.Add();
    column->ColumnExpr = ResolveFieldMarks(transform.ColumnExpr, false);
    Query->AdjustExpressionText(column->ColumnExpr);
    column->Title = transform.Title;
    column->HasAlias = transform.HasAlias;
    column->IsTemporary = transform.IsTemporary;
    column->CastType = transform.CastType;
    column->CastLength = transform.CastLength;
    auto aggregates = std::make_unique<TAggregateList>();
    aggregates->Assign(transform.AggregateList());
    for (int32_t k = 0; k < aggregates->Count(); ++k) {
      aggregates->Items(k)->AggregateStr =
          ResolveFieldMarks(aggregates->Items(k)->AggregateStr, false);
    }
    column->ReplaceAggregateList(std::move(aggregates));
  }
}

// In place of grouping: a grouped copy of the rows (one row per group, or per group and pivot
// value) gives the crosstab's row values; the full rows are sorted by group and pivot value.
void TSqlAnalizer::PrepareCrosstab() {
  GroupedCopy = std::make_unique<TMemResultSet>();
  for (int32_t c = 0; c < ResultSet->Fields().Count(); ++c) {
    AddCopyColumn(*GroupedCopy, *ResultSet->Fields().Items(c));
  }
  for (int32_t row = 1; row <= ResultSet->GetRecordCount(); ++row) {
    ResultSet->SetRecNo(row);
    GroupedCopy->Insert();
    CopyRowValues(*ResultSet, *GroupedCopy, ResultSet->Fields().Count());
  }
  // GroupRows and SortRows are handed no row set and work on ResultSet, so the copy takes its
  // place for the two calls while full keeps the original rows.
  std::unique_ptr<TResultSet> full = std::move(ResultSet);
  ResultSet.reset(GroupedCopy.release());
  try {
    GroupRows();
    SortRows(OrderByList);
  } catch (...) {
    // Puts both row sets back before passing the error on, so ResultSet holds the full rows again
    // on failure too. The cast requires that the two calls leave a TMemResultSet in ResultSet.
    GroupedCopy.reset(static_cast<TMemResultSet*>(ResultSet.release()));
    ResultSet = std::move(full);
    throw;
  }
  GroupedCopy.reset(static_cast<TMemResultSet*>(ResultSet.release()));
  ResultSet = std::move(full);
  // Added only after the copy was grouped, so here it affects just the sort of the full rows.
  // PivotGroupCount was fixed earlier and does not grow with it.
  TOrderByItem* pivot = GroupByList.Add();
  pivot->ColIndex = pivotColumn_;
  SortRows(GroupByList);
}

void TSqlAnalizer::BuildCrosstab() {
  if (PivotText.empty() || !ResultSet || ResultSet->GetRecordCount() == 0 || !GroupedCopy) return;
  // After the hidden columns left, the pivot column follows the select columns.
  const int32_t pivot_index = RowColumnCount;
  std::vector<int32_t> group_columns;
  for (int32_t c = 0; c < PivotGroupCount - 1; ++c) group_columns.push_back(c);
  TxqField& pivot = *ResultSet->Fields().Items(pivot_index);

  // The pivot values.
  std::vector<std::string> values;
  if (PivotFromSubquery && !Subqueries.empty() && Subqueries.back()->ResultSet) {
    TResultSet& list = *Subqueries.back()->ResultSet;
    for (int32_t r = 1; r <= list.GetRecordCount(); ++r) {
      list.SetRecNo(r);
      values.push_back(list.Fields().Items(0)->GetAsString());
    }
  } else if (!PivotValues.empty()) {
    values = PivotValues;
  } else {
    for (int32_t r = 1; r <= ResultSet->GetRecordCount(); ++r) {
      ResultSet->SetRecNo(r);
      const std::string text = pivot.GetAsString();
      if (std::find(values.begin(), values.end(), text) == values.end()) values.push_back(text);
    }
    std::stable_sort(values.begin(), values.end(), [](const std::string& A, const std::string& B) {
      return AnsiCompareText(A, B) < 0;
    });
  }
  PivotValues = values;

  // The TRANSFORM expressions: the first aggregate of each, and its argument column.
  struct Expression {
    TAggregateKind kind;
    int32_t argument;
  };
  std::vector<Expression> expressions;
  for (int32_t c = pivot_index + 1; c < Columns.Count(); ++c) {
    TColumnItem& column = *Columns.Items(c);
    if (column.AggregateList().Count() == 0) continue;
    const TAggregateItem& first = *column.AggregateList().Items(0);
    expressions.push_back({first.Aggregate, first.ColIndex});
    if (static_cast<int32_t>(expressions.size()) == TransformColumns.Count()) break;
  }
  const auto width = static_cast<int32_t>(expressions.size());

  // The cells: per group, per pivot value, per expression.
  std::map<std::string, std::vector<Cell>> cells;
  for (int32_t r = 1; r <= ResultSet->GetRecordCount(); ++r) {
    ResultSet->SetRecNo(r);
    const std::string text = pivot.GetAsString();
    int32_t p = -1;
    for (size_t v = 0; v < values.size(); ++v) {
      if (AnsiCompareText(values[v], text) == 0) {
        p = static_cast<int32_t>(v);
        break;
      }
    }
    // A row whose pivot value has no column adds to no cell, but its group still gets a result
    // row, since those come from GroupedCopy.
    if (p < 0) continue;
    std::vector<Cell>& group = cells[RowKey(*ResultSet, group_columns)];
    // Has an effect only on a group's first row. Cells lie by pivot value, then expression: with
    // two expressions, value index 2 and expression index 1 give cell 2 * 2 + 1 = 5.
    group.resize(values.size() * static_cast<size_t>(width));
    for (int32_t e = 0; e < width; ++e) {
      Cell& cell = group[static_cast<size_t>(p * width + e)];
      if (expressions[static_cast<size_t>(e)].kind != akCount) {
        TxqField& argument =
            *ResultSet->Fields().Items(expressions[static_cast<size_t>(e)].argument);
        if (argument.IsNull()) {
          cell.null = true;
        } else {
          const double value = argument.GetAsFloat();
          cell.sum += value;
          cell.squares += value * value;
          // The first value is taken as it is; compared with the initial 0, values 5 and 7 would
          // give a minimum of 0.
          cell.minimum = cell.count == 0 ? value : std::min(cell.minimum, value);
          cell.maximum = cell.count == 0 ? value : std::max(cell.maximum, value);
        }
      }
      ++cell.count;
    }
  }

  // The crosstab: the grouped copy's row values, then the cells.
  auto crosstab = std::make_unique<TMemResultSet>();
  for (int32_t c = 0; c < RowColumnCount; ++c) {
    AddCopyColumn(*crosstab, *GroupedCopy->Fields().Items(c));
  }
  for (const std::string& value : values) {
    for (int32_t e = 0; e < width; ++e) {
      const TColumnItem& transform = *TransformColumns.Items(e);
      crosstab->AddField(value, value, false, transform.CastLength, transform.CastType, false,
                         nullptr, 0,
                         expressions[static_cast<size_t>(e)].kind == akCount ? evInteger : evFloat);
    }
  }
  std::map<std::string, bool> written;
  for (int32_t g = 1; g <= GroupedCopy->GetRecordCount(); ++g) {
    GroupedCopy->SetRecNo(g);
    const std::string key = RowKey(*GroupedCopy, group_columns);
    // The grouped copy can hold several rows of one group, one per pivot value; the first supplies
    // the select columns and the rest are dropped.
    if (written[key]) continue;
    written[key] = true;
    crosstab->Insert();
    CopyRowValues(*GroupedCopy, *crosstab, RowColumnCount);
    auto found = cells.find(key);
    if (found == cells.end()) continue;
    for (size_t i = 0; i < found->second.size(); ++i) {
      const Cell& cell = found->second[i];
      if (cell.null || cell.count == 0) continue;
      // Cell 5 with width 2 belongs to expression 5 % 2 = 1. A width of 0 never gets here, because
      // the group then has no cells.
      const TAggregateKind kind = expressions[i % static_cast<size_t>(width)].kind;
      double value = 0;
      switch (kind) {
        case akSum:
          value = cell.sum;
          break;
        case akCount:
          value = static_cast<double>(cell.count);
          break;
        case akAvg:
          value = cell.sum / static_cast<double>(cell.count);
          break;
        case akStDev: {
          const double n = static_cast<double>(cell.count);
          // Sample deviation from the totals: 2, 4 and 6 give sum 12 and squares 56, so 56 - 144 /
          // 3 = 8, 8 / 2 = 4 and the result is 2. One row gives 0, avoiding a division by zero;
          // the max stops rounding from putting a negative number under the root.
          value = cell.count < 2
                      ? 0
                      : std::sqrt(std::max(0.0, cell.squares - cell.sum * cell.sum / n) / (n - 1));
          break;
        }
        case akMin:
          value = cell.minimum;
          break;
        case akMax:
          value = cell.maximum;
          break;
      }
      crosstab->Fields().Items(RowColumnCount + static_cast<int32_t>(i))->SetAsFloat(value);
    }
  }
  // Done last, since pivot and the fields read above belong to the old row set, which is destroyed
  // here.
  ResultSet = std::move(crosstab);
  GroupedCopy.reset();
}

}  // namespace sqlquery
