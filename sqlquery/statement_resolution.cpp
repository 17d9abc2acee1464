// Statement resolution: binding the statement's tables to datasets, rewriting field marks and
// parameters, turning WHERE equalities between tables into joins, and checking the statement's
// shape.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/data/dataset.h"
#include "platform/data/field.h"
#include "platform/data/params.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/numbers.h"
#include "sqlquery/dataset_query.h"
#include "sqlquery/expr_parser.h"
#include "sqlquery/hex_text.h"
#include "sqlquery/query_errors.h"
#include "sqlquery/sql_analizer.h"
#include "sqlquery/substitution.h"

namespace sqlquery {
namespace {

constexpr const char* kMarkOpen = "\\f\"";
constexpr const char* kSubqueryNameMark = "(SUBQUERY";

[[noreturn]] void FailResolution(const std::string& Message) {
  throw EDataSetQueryError(Message);
}

bool IsIdentifierPart(char C) {
  const unsigned char u = static_cast<unsigned char>(C);
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '_' ||
         u >= 128 || C == ']';
}

// Splits "T.F" at its first full stop outside brackets; false when there is none.
bool SplitQualified(const std::string& Name, std::string& Table, std::string& Field) {
  bool bracket = false;
  for (size_t i = 0; i < Name.size(); ++i) {
    if (Name[i] == '[') bracket = true;
    if (Name[i] == ']') bracket = false;
    if (Name[i] == '.' && !bracket) {
      Table = Name.substr(0, i);
      Field = Name.substr(i + 1);
      return true;
    }
  }
  return false;
}

// The settings a parameter's number is written with: whatever the user's, an expression reads
// "." as the decimal separator.
const TFormatSettings& LiteralSettings() {
  static const TFormatSettings settings = [] {
    TFormatSettings s;
    s.DecimalSeparator = '.';
    s.ThousandSeparator = ',';
    return s;
  }();
  return settings;
}

// The value of a parameter as a literal of the expression language.
std::string ParamLiteral(const TParam& Param) {
  if (Param.IsNull()) return "''";
  const TFieldType type = Param.DataType();
  if (IsTextType(type) || IsMemoType(type)) return QuoteLiteral(Param.AsString(), '\'');
  if (type == ftLargeint) return IntToStr(Param.Value().AsInt64());
  if (IsIntegerType(type)) return IntToStr(Param.AsInteger());
  if (IsFloatValueType(type)) return FloatLiteralText(Param.AsFloat(), LiteralSettings());
  switch (type) {
    case ftBoolean:
      return Param.AsBoolean() ? "TRUE" : "FALSE";
    case ftBlob:
    case ftGraphic:
    case ftBytes:
    case ftVarBytes:
    case ftTypedBinary: {
      const std::vector<uint8_t> bytes =
          Param.Value().IsArray()
              ? Param.Value().AsBytes()
              : std::vector<uint8_t>(Param.AsString().begin(), Param.AsString().end());
      std::string literal(1, '"');
      literal += StringToHex(std::string(bytes.begin(), bytes.end()));
      literal += '"';
      return literal;
    }
    default:
      FailResolution("Parameter " + Param.Name() +
                     " has a type that cannot be written into a statement");
  }
}

// The length in `text` of the parameter reference at `at` whose name the scanner gave as `name`:
// a colon and the name, or a colon and the name in double quotes with its quotes doubled.
size_t ReferenceLength(const std::string& Text, size_t At, const std::string& Name) {
  if (At + 1 < Text.size() && Text[At + 1] == '"') {
    size_t quotes = 0;
    for (char c : Name) quotes += c == '"' ? 1 : 0;
    return 3 + Name.size() + quotes;
  }
  return 1 + Name.size();
}

}  // namespace

// ---- lookups

TTableItem* TSqlAnalizer::TableOf(const std::string& Name) {
  const std::string key = StripBrackets(Name);
  for (int32_t i = 0; i < Tables.Count(); ++i) {
    TTableItem& table = *Tables.Items(i);
    if (SameText(StripBrackets(table.TableName), key) ||
        SameText(StripBrackets(table.Alias), key)) {
      return &table;
    }
  }
  return nullptr;
}

TDataSet* TSqlAnalizer::FindTableDataSet(const std::string& Name) {
  TTableItem* table = TableOf(Name);
  return table != nullptr ? table->DataSet : nullptr;
}

TField* TSqlAnalizer::FindFieldInTables(const std::string& Name) {
  const std::string key = StripBrackets(Name);
  for (int32_t i = 0; i < Tables.Count(); ++i) {
    TDataSet* dataset = Tables.Items(i)->DataSet;
    if (dataset == nullptr) continue;
    if (TField* field = dataset->FindField(key)) return field;
  }
  return nullptr;
}

std::string TSqlAnalizer::AliasToTableName(const std::string& Text) {
  for (int32_t i = 0; i < Tables.Count(); ++i) {
    const TTableItem& table = *Tables.Items(i);
    if (SameText(StripBrackets(table.Alias), StripBrackets(Text))) return table.TableName;
  }
  return Text;
}

std::string TSqlAnalizer::TableNameToAlias(const std::string& Text) {
  for (int32_t i = 0; i < Tables.Count(); ++i) {
    const TTableItem& table = *Tables.Items(i);
    if (SameText(StripBrackets(table.TableName), StripBrackets(Text))) return table.Alias;
  }
  return Text;
}

// ---- field marks and parameters

std::string TSqlAnalizer::ResolveFieldMarks(const std::string& Text, bool WithAliases) {
  std::vector<const TColumnItem*> expanding;
  return ResolveFieldMarksOf(Text, WithAliases, expanding);
}

std::string TSqlAnalizer::ResolveFieldMarksOf(const std::string& Text, bool WithAliases,
                                              std::vector<const TColumnItem*>& Expanding) {
  if (Trim(Text).empty()) return Text;
  return SubstituteParams(ResolveMarks(Text, WithAliases, Expanding));
}

// Each mark is rewritten, all its occurrences at once, and the search starts again from the
// beginning; a mark that names a column's alias takes that column's resolved text, unless the
// column is the one being resolved (or is being expanded already), so that resolution ends.
std::string TSqlAnalizer::ResolveMarks(const std::string& Text, bool WithAliases,
                                       std::vector<const TColumnItem*>& Expanding) {
  std::string result = Text;
  const std::string open = kMarkOpen;
  for (;;) {
    const size_t start = FindOutsideLiterals(result, open);
    if (start == std::string::npos) break;
    const size_t close = result.find('"', start + open.size());
    if (close == std::string::npos) break;
    const std::string mark = result.substr(start, close + 1 - start);
    const std::string name = result.substr(start + open.size(), close - start - open.size());
    std::string replacement;
    std::string table;
    std::string field;
    if (SplitQualified(name, table, field)) {
      replacement = AliasToTableName(table) + "." + field;
    } else {
      const TColumnItem* alias_column = nullptr;
      for (int32_t i = 0; i < Columns.Count(); ++i) {
        TColumnItem& column = *Columns.Items(i);
        if (!column.HasAlias || !SameText(column.Title, name) || column.ColumnExpr == mark)
          continue;
        if (column.AggregateList().Count() > 0) continue;
        if (std::find(Expanding.begin(), Expanding.end(), &column) != Expanding.end()) continue;
        alias_column = &column;
        break;
      }
      if (alias_column != nullptr) {
        Expanding.push_back(alias_column);
        replacement = ResolveMarks(alias_column->ColumnExpr, WithAliases, Expanding);
        Expanding.pop_back();
        // Standing inside a larger text, the column's expression keeps its own grouping.
        if (result != mark) replacement = "(" + replacement + ")";
      } else {
        TTableItem* owner = nullptr;
        for (int32_t i = 0; i < Tables.Count() && owner == nullptr; ++i) {
          TTableItem& candidate = *Tables.Items(i);
          if (candidate.DataSet != nullptr && candidate.DataSet->FindField(StripBrackets(name))) {
            owner = &candidate;
          }
        }
        if (owner == nullptr) FailResolution("Field " + name + " was not found");
        replacement = (WithAliases ? owner->Alias : owner->TableName) + "." + name;
      }
    }
    result = ReplaceOutsideLiterals(result, mark, replacement);
  }
  return result;
}

std::string TSqlAnalizer::SubstituteParams(const std::string& Text) {
  std::vector<std::string> names;
  const std::string marked = ScanSQLParams(Text, &names);
  if (names.empty()) return Text;
  if (Query == nullptr) FailResolution("DataSetQuery component not defined !");
  // The scanner's text has "?" where each reference stood; walking both texts side by side tells
  // those apart from question marks the statement holds itself.
  std::string result;
  size_t i = 0;
  size_t next = 0;
  for (size_t j = 0; j < marked.size(); ++j) {
    if (marked[j] == '?' && i < Text.size() && Text[i] == ':' && next < names.size()) {
      result += ParamLiteral(*Query->Params().ParamByName(names[next]));
      i += ReferenceLength(Text, i, names[next]);
      ++next;
      continue;
    }
    result += marked[j];
    ++i;
  }
  return result;
}

// ---- resolution

void TSqlAnalizer::ResolveStatement() {
  if (Query == nullptr) FailResolution("DataSetQuery component not defined !");
  Query->ResolveTablesHook(Tables);
  OpenDerivedTables();
  if (StatementType != stInsert && Tables.Count() == 0)
    FailResolution("No tables defined in FROM clause!");
  BindTables();
  if (StatementType == stInsert) BindInsertTarget();
  ResolveColumns();
  ResolveUpdateItems();
  ResolveInsertValues();
  ExpandStars();
  CheckSubqueries();
  for (std::string& text : WhereJoinLefts) Query->AdjustExpressionText(text);
  for (std::string& text : WhereJoinRights) Query->AdjustExpressionText(text);
  WhereText = RemoveDummyDates(ResolveFieldMarks(WhereText, true));
  for (std::string& value : UserRange.StartValues) value = SubstituteParams(value);
  for (std::string& value : UserRange.EndValues) value = SubstituteParams(value);
  DetectWhereJoins();
  if (StatementType == stInsert) {
    MainDataSet = InsertList.Count() > 0 ? InsertList.Items(0)->DataSet : nullptr;
  } else {
    MainDataSet = Tables.Items(0)->DataSet;
  }
  CheckWhereOnMainOnly();
  MakeFilterText();
  AddWhereFieldColumns();
  JoinList.PrepareJoins();
  if (Tables.Count() > 1 && JoinList.Count() == 0 && !IsCrossJoin) {
    FailResolution("More than one table but no JOINing defined");
  }
  if (!Subqueries.empty()) FilterText.clear();
  ResolveOptimizeItems();
  ResolveOrderItems(GroupByList, true);
  ResolveOrderItems(OrderByList, false);
  if (!PivotText.empty()) ResolveTransform();
}

// Each derived table's rows move into a query component of their own, registered for this run
// under the table's alias; the subquery leaves the statement and the placeholders of the WHERE
// subqueries after it are renumbered.
void TSqlAnalizer::OpenDerivedTables() {
  for (int32_t t = Tables.Count() - 1; t >= 0; --t) {
    TTableItem& table = *Tables.Items(t);
    const int32_t index = table.NumSubquery;
    if (index < 0 || static_cast<size_t>(index) >= Subqueries.size()) continue;
    auto derived = std::make_unique<TDataSetQuery>(nullptr);
    TDataSetQuery* query = derived.get();
    // Named after its alias where that is a valid component name (a bracketed alias is not).
    try {
      query->SetName(table.Alias);
    } catch (const EComponentError&) {
    }
    TQueryDataSetItem* item = Query->DataSets().Add();
    item->SetDirect(query, table.Alias);
    item->SetTemporary(true);
    derived.release();
    query->SetGivenResult(Subqueries[static_cast<size_t>(index)]->TakeResultSet());
    Subqueries.erase(Subqueries.begin() + index);
    SubqueryModes.erase(SubqueryModes.begin() + index);
    for (int32_t other = 0; other < Tables.Count(); ++other) {
      if (Tables.Items(other)->NumSubquery > index) --Tables.Items(other)->NumSubquery;
    }
    WhereText = ReplacePlaceholders(WhereText, "(subquery ", ")",
                                    [index](int32_t N) -> std::optional<std::string> {
                                      if (N <= index) return std::nullopt;
                                      return "(subquery " + std::to_string(N - 1) + ")";
                                    });
    table.NumSubquery = -1;
    query->Open();
  }
}

TDataSet* TSqlAnalizer::ResolveTableDataSet(TTableItem& Table) {
  TDataSet* dataset = nullptr;
  if (Table.IsFullPath) {
    if (!Query->OnResolveDataset) FailResolution("DataSet " + Table.TableName + " doesn't exists");
    std::string name = Table.Alias;
    Query->OnResolveDataset(Query, Table.TableName, name, dataset);
    if (!name.empty()) Table.TableName = name;
    if (dataset == nullptr) FailResolution("DataSet " + Table.TableName + " doesn't exists");
    // The alias is set first: the dataset's own name, which an item without an alias takes,
    // may equal it.
    TQueryDataSetItem* item = Query->DataSets().Add();
    item->SetTemporary(true);
    try {
      item->SetAlias(Table.Alias);
      item->SetDataSet(dataset);
    } catch (...) {
      Query->DataSets().Delete(item->Index());
      throw;
    }
  } else {
    dataset = Query->FindDataSetByAlias(Table.TableName);
    if (dataset == nullptr) FailResolution("DataSet " + Table.TableName + " doesn't exists");
  }
  if (!dataset->Active()) {
    try {
      dataset->Open();
    } catch (const Exception&) {
      FailResolution("DataSet " + Table.TableName + " is not opened !");
    }
  }
  if (!dataset->Active()) FailResolution("DataSet " + Table.TableName + " is not opened !");
  return dataset;
}

// Every table is walked with its dataset's own cursor, so one dataset cannot stand for two tables
// of a statement (the walk of one would move the other): such a statement is refused.
void TSqlAnalizer::BindTables() {
  for (int32_t i = 0; i < Tables.Count(); ++i) {
    TTableItem& table = *Tables.Items(i);
    table.DataSet = ResolveTableDataSet(table);
    for (int32_t k = 0; k < i; ++k) {
      if (Tables.Items(k)->DataSet == table.DataSet) {
        FailResolution("DataSet " + table.TableName + " is named twice in FROM clause");
      }
    }
  }
}

void TSqlAnalizer::BindInsertTarget() {
  for (int32_t i = 0; i < InsertList.Count(); ++i) {
    TInsertItem& insert = *InsertList.Items(i);
    TTableItem target(nullptr);
    target.TableName = insert.TableName;
    target.Alias = insert.IsFullPath ? FileTableAlias(insert.TableName) : insert.TableName;
    target.IsFullPath = insert.IsFullPath;
    insert.DataSet = ResolveTableDataSet(target);
  }
}

void TSqlAnalizer::ResolveColumns() {
  for (int32_t i = 0; i < Columns.Count(); ++i) {
    TColumnItem& column = *Columns.Items(i);
    if (column.Title.empty()) column.Title = column.ColumnExpr;
    std::vector<const TColumnItem*> expanding{&column};
    column.ColumnExpr = ResolveFieldMarksOf(column.ColumnExpr, true, expanding);
    Query->AdjustExpressionText(column.ColumnExpr);
    TAggregateList& aggregates = column.AggregateList();
    for (int32_t k = 0; k < aggregates.Count(); ++k) {
      TAggregateItem& aggregate = *aggregates.Items(k);
      aggregate.AggregateStr = ResolveFieldMarksOf(aggregate.AggregateStr, true, expanding);
    }
  }
}

void TSqlAnalizer::ResolveUpdateItems() {
  for (int32_t i = 0; i < UpdateList.Count(); ++i) {
    TUpdateItem& item = *UpdateList.Items(i);
    if (!item.ColExpr.empty()) {
      item.ColExpr = ResolveFieldMarks(item.ColExpr, true);
      Query->AdjustExpressionText(item.ColExpr);
    }
    if (FindFieldInTables(item.ColName) == nullptr) {
      FailResolution("Field Name " + item.ColName + " not found");
    }
  }
}

void TSqlAnalizer::ResolveInsertValues() {
  for (int32_t i = 0; i < InsertList.Count(); ++i) {
    TInsertItem& insert = *InsertList.Items(i);
    for (std::string& text : insert.ExprList) {
      if (SameText(text, "NULL")) continue;
      text = ResolveFieldMarks(text, true);
      Query->AdjustExpressionText(text);
    }
    for (const std::string& name : insert.FieldNames) {
      if (insert.DataSet->FindField(StripBrackets(name)) == nullptr) {
        FailResolution("INSERT: Field: " + name + " does not exist in the dataset");
      }
    }
  }
}

int32_t TSqlAnalizer::ExpandTableStar(TTableItem& Table, int32_t Position) {
  const int32_t first = Columns.Count();
  for (TField* field : Table.DataSet->Fields()) {
    if (!field->Visible()) continue;
    TColumnItem* column = Columns.Add();
    column->ColumnExpr = BracketName(Table.TableName) + "." + BracketName(field->FieldName());
    column->Title = Table.TableName + "." + field->FieldName();
    column->HasAlias = false;
  }
  // The columns written after the star move behind the new ones.
  std::vector<std::unique_ptr<TColumnItem>> later;
  for (int32_t i = Position; i < first; ++i) later.push_back(Columns.Extract(Position));
  for (auto& column : later) Columns.TOwningList<TColumnItem>::Add(std::move(column));
  return Columns.Count() - first;
}

// Each star's columns stand where the star was written: * alone in the select list, name.* among
// the other columns in their order; the HAVING column stays behind them all.
void TSqlAnalizer::ExpandStars() {
  std::vector<std::pair<int32_t, TTableItem*>> stars;
  if (SelectsAll) {
    for (int32_t i = 0; i < Tables.Count(); ++i) stars.emplace_back(0, Tables.Items(i));
  }
  for (size_t i = 0; i < TableStars.size(); ++i) {
    TTableItem* table = TableOf(TableStars[i]);
    if (table == nullptr) FailResolution("DataSet " + TableStars[i] + " doesn't exists");
    const int32_t written = i < TableStarColumns.size() ? TableStarColumns[i] : Columns.Count();
    stars.emplace_back(written, table);
  }
  const TColumnItem* having = HavingColumn >= 0 ? Columns.Items(HavingColumn) : nullptr;
  int32_t inserted = 0;
  for (auto& [written, table] : stars) {
    inserted += ExpandTableStar(*table, std::min(written + inserted, Columns.Count()));
  }
  for (int32_t i = 0; i < Columns.Count() && having != nullptr; ++i) {
    if (Columns.Items(i) == having) HavingColumn = i;
  }
}

void TSqlAnalizer::CheckSubqueries() {
  for (auto& subquery : Subqueries) {
    if (subquery->Tables.Count() != 1)
      FailResolution("More than one table in FROM clause in subquery");
    if (StatementType != stInsert) {
      int32_t visible = 0;
      for (int32_t i = 0; i < subquery->Columns.Count(); ++i) {
        if (!subquery->Columns.Items(i)->IsTemporary) ++visible;
      }
      if (visible != 1) FailResolution("Subquery with more than one column");
    }
  }
  const auto where_count = static_cast<size_t>(WhereSubqueryCount());
  for (size_t i = 1; i < where_count && i < SubqueryModes.size(); ++i) {
    if (SubqueryModes[i] != SubqueryModes[0]) {
      FailResolution("In this version all subqueries must be ANY or ALL, but not both");
    }
  }
}

namespace {

// One WHERE equality a.x = b.y between two FROM tables: its sides as the join reads them and the
// places of the two tables in FROM.
struct WhereEquality {
  std::string left;
  std::string right;
  std::string leftRef;
  std::string rightRef;
  int32_t leftTable;
  int32_t rightTable;
};

int32_t TablePlace(TTableList& Tables, const TTableItem* Table) {
  for (int32_t t = 0; t < Tables.Count(); ++t) {
    if (Tables.Items(t) == Table) return t;
  }
  return -1;
}

// The equalities grouped by the pair of tables they link, one join per pair keyed on all of its
// equalities, in the order the join walk takes them: join k links table k + 1 to a table before
// it. Empty when no two equalities link the same pair (the joins are then one per equality, as
// written) or when the pairs cannot be put in that order.
std::vector<std::vector<const WhereEquality*>> CompositeJoins(
    const std::vector<WhereEquality>& Equalities, int32_t TableCount) {
  std::vector<std::vector<const WhereEquality*>> joins(static_cast<size_t>(TableCount));
  bool composite = false;
  for (const WhereEquality& equality : Equalities) {
    const int32_t later = std::max(equality.leftTable, equality.rightTable);
    const int32_t earlier = std::min(equality.leftTable, equality.rightTable);
    std::vector<const WhereEquality*>& join = joins[static_cast<size_t>(later)];
    if (!join.empty()) {
      const WhereEquality& first = *join.front();
      if (std::min(first.leftTable, first.rightTable) != earlier) return {};
      composite = true;
    }
    join.push_back(&equality);
  }
  if (!composite || !joins[0].empty()) return {};
  joins.erase(joins.begin());
  for (const auto& join : joins) {
    if (join.empty()) return {};
  }
  return joins;
}

// The equalities, one per join, in the order the join walk takes them: join k links table k + 1
// to a table before it, whichever side of its equality names which table. Empty when they cannot
// be put in that order: a table after the first linked to no table before it, or by more than one
// equality.
std::vector<const WhereEquality*> SingleJoins(const std::vector<WhereEquality>& Equalities,
                                              int32_t TableCount) {
  std::vector<const WhereEquality*> joins(static_cast<size_t>(TableCount), nullptr);
  for (const WhereEquality& equality : Equalities) {
    const auto later = static_cast<size_t>(std::max(equality.leftTable, equality.rightTable));
    if (joins[later] != nullptr) return {};
    joins[later] = &equality;
  }
  joins.erase(joins.begin());
  for (const WhereEquality* join : joins) {
    if (join == nullptr) return {};
  }
  return joins;
}

}  // namespace

// WHERE a.x = b.y between two FROM tables becomes an inner join of them, the equalities taken in
// the order of the tables they join, however they are written. Several equalities between the
// same two tables (a key of several columns) make one join keyed on all of them, when each later
// table is so linked to one table before it. Equalities that cannot so join every table after the
// first to one before it (too many of them, or a table they leave out) turn the whole WHERE into
// the condition of a nested-loop walk, which answers any such statement.
void TSqlAnalizer::DetectWhereJoins() {
  if ((StatementType != stSelect && StatementType != stUnion) || JoinList.Count() > 0) return;
  if (Tables.Count() < 2) return;
  std::string copy = WhereText;
  bool qualified = false;
  std::vector<WhereEquality> equalities;
  for (size_t i = 0; i < WhereJoinLefts.size() && i < WhereJoinRights.size(); ++i) {
    const std::string left = UpperCase(ResolveFieldMarks(WhereJoinLefts[i], true));
    const std::string right = UpperCase(ResolveFieldMarks(WhereJoinRights[i], true));
    std::string left_table, left_field, right_table, right_field;
    if (!SplitQualified(left, left_table, left_field) ||
        !SplitQualified(right, right_table, right_field)) {
      continue;
    }
    TTableItem* left_owner = TableOf(left_table);
    TTableItem* right_owner = TableOf(right_table);
    if (left_owner == nullptr || right_owner == nullptr || left_owner == right_owner) continue;
    if (left_owner->DataSet->FindField(StripBrackets(left_field)) == nullptr ||
        right_owner->DataSet->FindField(StripBrackets(right_field)) == nullptr) {
      continue;
    }
    if (left.find(kSubqueryNameMark) != std::string::npos ||
        right.find(kSubqueryNameMark) != std::string::npos) {
      continue;
    }
    bool single = true;
    for (const std::string* side : {&left, &right}) {
      TReferencedDatasetList referenced;
      TExprParser parser(this, Tables.Items(0)->DataSet);
      parser.SetReferencedDatasets(&referenced);
      parser.ParseExpression(*side);
      if (referenced.Count() != 1) single = false;
    }
    if (!single) continue;
    equalities.push_back({left, right, UpperCase(left_owner->TableName) + "." + left_field,
                          UpperCase(right_owner->TableName) + "." + right_field,
                          TablePlace(Tables, left_owner), TablePlace(Tables, right_owner)});
    for (const bool names : {true, false}) {
      const std::string l = names ? left_owner->TableName : left_owner->Alias;
      const std::string r = names ? right_owner->TableName : right_owner->Alias;
      copy = ReplaceOutsideLiterals(copy, l + "." + left_field + " = " + r + "." + right_field,
                                    "0 = 0", true);
    }
    qualified = true;
  }
  if (!qualified) return;
  // A join tests the key columns first and the rest of the WHERE only on the rows they pair,
  // where the nested-loop walk tests every term in its written order on every combination: the
  // two agree on every outcome only when no term can raise an error.
  const auto composite = WhereCannotFail() ? CompositeJoins(equalities, Tables.Count())
                                           : std::vector<std::vector<const WhereEquality*>>();
  if (!composite.empty()) {
    for (const auto& keys : composite) {
      TJOINOnItem* join = JoinList.Add();
      join->JoinKind = jkInner;
      join->KeyComparisonOnly = true;
      for (const WhereEquality* key : keys) {
        if (key == keys.front()) {
          join->JoinExpression = key->left + " = " + key->right;
          join->LeftRef = key->leftRef;
          join->RightRef = key->rightRef;
        } else {
          join->JoinExpression += " AND " + key->left + " = " + key->right;
          join->MoreKeys.emplace_back(key->leftRef, key->rightRef);
        }
      }
    }
  } else {
    for (const WhereEquality* equality : SingleJoins(equalities, Tables.Count())) {
      TJOINOnItem* join = JoinList.Add();
      join->JoinKind = jkInner;
      join->JoinExpression = equality->left + " = " + equality->right;
      join->LeftRef = equality->leftRef;
      join->RightRef = equality->rightRef;
      join->KeyComparisonOnly = true;
    }
  }
  // The equalities now read 0 = 0; as AND terms they are dropped where the text allows it.
  for (const char* pattern : {"AND (0 = 0)", "(0 = 0) AND"})
    copy = ReplaceOutsideLiterals(copy, pattern, "", true);
  copy = ReplaceOutsideLiterals(copy, "(0 = 0 AND ", "(", true);
  copy = ReplaceOutsideLiterals(copy, " AND 0 = 0)", ")", true);
  if (JoinList.Count() > 0) {
    WhereText = copy;
  } else {
    IsCrossJoin = true;
    CrossJoinText = WhereText;
    WhereText.clear();
    JoinList.Clear();
    OptimizeList.Clear();
  }
}

bool TSqlAnalizer::WhereCannotFail() {
  try {
    for (const std::string& term : SplitAndTerms(WhereText)) {
      TExprParser parser(this, Tables.Items(0)->DataSet);
      parser.ParseExpression(term);
      const TExpression* expression = parser.Expression();
      if (expression == nullptr || expression->GetExprType() != evBoolean ||
          !TestCannotFail(*expression)) {
        return false;
      }
    }
  } catch (const Exception&) {
    return false;
  }
  return true;
}

void TSqlAnalizer::CheckWhereOnMainOnly() {
  WhereOnMainOnly = true;
  if (WhereText.empty()) return;
  if (UpperCase(WhereText).find(kSubqueryNameMark) != std::string::npos) {
    WhereOnMainOnly = false;
    return;
  }
  std::string text = RemoveDummyDates(WhereText);
  Query->AdjustExpressionText(text);
  TExprParser parser(this, MainDataSet);
  parser.ParseExpression(text);
  TTableItem* first = StatementType == stInsert || Tables.Count() == 0 ? nullptr : Tables.Items(0);
  for (const std::string& referenced : parser.ReferencedNames()) {
    std::string table, field;
    if (!SplitQualified(referenced, table, field)) continue;
    if (first == nullptr || TableOf(table) != first ||
        first->DataSet->FindField(field) == nullptr) {
      WhereOnMainOnly = false;
      return;
    }
  }
}

// The WHERE as a filter of the first table: without the table prefixes of its field names.
void TSqlAnalizer::MakeFilterText() {
  FilterText.clear();
  if (WhereText.empty() || !WhereOnMainOnly || Query->WhereOptimizeMethod() != omSetFilter ||
      !Query->OnSetFilter) {
    return;
  }
  const std::string text = ResolveFieldMarks(WhereText, true);
  std::vector<std::string> prefixes;
  if (StatementType == stInsert) {
    for (int32_t i = 0; i < InsertList.Count(); ++i)
      prefixes.push_back(InsertList.Items(i)->TableName);
  } else {
    for (int32_t i = 0; i < Tables.Count(); ++i) {
      prefixes.push_back(Tables.Items(i)->TableName);
      prefixes.push_back(Tables.Items(i)->Alias);
    }
  }
  std::string result;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\'' || c == '"') {
      // String literals are copied as they are.
      size_t end = i + 1;
      while (end < text.size()) {
        if (text[end] == c) {
          if (end + 1 < text.size() && text[end + 1] == c) {
            end += 2;
            continue;
          }
          ++end;
          break;
        }
        ++end;
      }
      result.append(text, i, end - i);
      i = end;
      continue;
    }
    bool removed = false;
    if (i == 0 || !IsIdentifierPart(text[i - 1])) {
      for (const std::string& prefix : prefixes) {
        const std::string dotted = prefix + ".";
        if (!prefix.empty() && text.size() >= i + dotted.size() &&
            SameText(text.substr(i, dotted.size()), dotted)) {
          i += dotted.size();
          removed = true;
          break;
        }
      }
    }
    if (removed) continue;
    result += c;
    ++i;
  }
  FilterText = result;
}

// With joins and a WHERE that names other tables, the WHERE is tested on the joined result rows:
// every field it names becomes a hidden result column (unless a column reads it already).
void TSqlAnalizer::AddWhereFieldColumns() {
  if (JoinList.Count() == 0 || WhereOnMainOnly || WhereText.empty()) return;
  // Subquery placeholders stand for values; any value serves to find the fields.
  const std::string text = ReplacePlaceholders(RemoveDummyDates(WhereText), "(subquery ", ")",
                                               [](int32_t) { return std::string("0"); });
  TExprParser parser(this, MainDataSet);
  parser.ParseExpression(text);
  for (const std::string& referenced : parser.ReferencedNames()) {
    std::string table, field;
    if (!SplitQualified(referenced, table, field)) continue;
    TTableItem* owner = TableOf(table);
    if (owner == nullptr || owner->DataSet->FindField(field) == nullptr) continue;
    bool present = false;
    for (int32_t i = 0; i < Columns.Count(); ++i) {
      if (SameText(Columns.Items(i)->ColumnExpr, referenced)) present = true;
    }
    if (present) continue;
    TColumnItem* column = Columns.Add();
    column->ColumnExpr = referenced;
    column->Title = owner->DataSet->FindField(field)->FieldName();
    column->IsTemporary = true;
  }
}

void TSqlAnalizer::ResolveOptimizeItems() {
  for (int32_t i = 0; i < OptimizeList.Count(); ++i) {
    TWhereOptimizeItem& item = *OptimizeList.Items(i);
    item.CanOptimize = false;
    item.RangeStart = RemoveDummyDates(item.RangeStart);
    item.RangeEnd = RemoveDummyDates(item.RangeEnd);
    const std::string text = ResolveFieldMarks(item.FieldName, true);
    if (text.find(':') != std::string::npos || Tables.Count() == 0) continue;
    TExprParser parser(this, Tables.Items(0)->DataSet);
    parser.ParseExpression(text);
    // Only a field of the first table can be served by that table's index or range.
    if (parser.FieldCount() == 0 || parser.Fields()[0]->DataSet() != Tables.Items(0)->DataSet) {
      continue;
    }
    item.CanOptimize = true;
    item.DataSet = parser.Fields()[0]->DataSet();
    std::string names;
    for (TField* field : parser.Fields()) {
      if (!names.empty()) names += ";";
      names += field->FieldName();
    }
    item.FieldName = names;
  }
}

void TSqlAnalizer::ResolveOrderItems(TOrderByList& List, bool GroupBy) {
  int32_t visible = 0;
  for (int32_t i = 0; i < Columns.Count(); ++i) {
    if (!Columns.Items(i)->IsTemporary) ++visible;
  }
  for (int32_t k = 0; k < List.Count(); ++k) {
    TOrderByItem& item = *List.Items(k);
    if (item.FieldName.empty()) {
      if (item.ColIndex < 0 || item.ColIndex >= visible) {
        FailResolution(GroupBy ? "No. of fields in GROUP unmatched with SELECT"
                               : "Field index incorrect");
      }
      continue;
    }
    const std::string with_aliases = ResolveFieldMarks(item.FieldName, true);
    const std::string with_names = ResolveFieldMarks(item.FieldName, false);
    item.ColIndex = -1;
    for (int32_t i = 0; i < Columns.Count() && item.ColIndex < 0; ++i) {
      const TColumnItem& column = *Columns.Items(i);
      if (SameText(column.ColumnExpr, with_aliases) || SameText(column.ColumnExpr, with_names) ||
          (column.HasAlias && SameText(column.Title, with_aliases))) {
        item.ColIndex = i;
      }
    }
    item.FieldName = with_aliases;
    if (item.ColIndex < 0) {
      FailResolution(GroupBy ? std::string("Fields in GROUP BY must also exists in SELECT columns")
                             : "Field " + with_aliases + " was not found");
    }
  }
}

}  // namespace sqlquery
