#include "sqlquery/sql_analizer.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/data/dataset.h"
#include "platform/data/field.h"
#include "platform/data/native_forms.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/numbers.h"
#include "platform/ui/ui.h"
#include "sqlquery/dataset_query.h"
#include "sqlquery/expr_parser.h"
#include "sqlquery/expression.h"
#include "sqlquery/query_arithmetic.h"
#include "sqlquery/query_errors.h"
#include "sqlquery/query_nodes.h"
#include "sqlquery/sort_list.h"
#include "sqlquery/substitution.h"
#include "sqlquery/typed_text.h"
#include "sqlquery/xq_statement_actions.h"

namespace sqlquery {
namespace {

constexpr const char* kSubqueryMark = "(subquery";

bool ContainsText(const std::string& Text, const std::string& Part) {
  return UpperCase(Text).find(UpperCase(Part)) != std::string::npos;
}

// The sample literal that stands for a subquery's value while a column's type (and, for a text,
// its width) is decided.
std::string SampleLiteral(const TxqField& Column) {
  switch (Column.DataType()) {
    case evString:
      return "\"" + std::string(static_cast<size_t>(std::max(Column.DataSize() - 1, 1)), ' ') +
             "\"";
    case evFloat:
      return "1.0";
    case evInteger:
      return "1";
    default:
      return "True";
  }
}

// The field whose bytes are the value of a column computed by `parser`, when the column is that
// field read as it is: a plain text field of the column's width, an integer field or a float
// field. Such a column takes one read of the field instead of a null test and a typed read.
TField* DirectField(TExprParser& Parser, const TxqField& Column) {
  const auto* node = dynamic_cast<const TFieldExpr*>(Parser.Expression());
  if (node == nullptr || node->GetExprType() != Column.DataType()) return nullptr;
  TField* field = node->Field();
  switch (field->DataType()) {
    case ftString:
    case ftInteger:
    case ftAutoInc:
    case ftFloat:
    case ftCurrency:
      return field->DataSize() == Column.DataSize() ? field : nullptr;
    default:
      return nullptr;
  }
}

bool IsTrue(TExprParser* Parser) {
  return Parser != nullptr && Parser->Expression() != nullptr &&
         Parser->Expression()->GetAsBoolean();
}

void CheckBoolean(TExprParser& Parser) {
  if (Parser.Expression() == nullptr || Parser.Expression()->GetExprType() != evBoolean) {
    throw EDataSetQueryError("Expresion is not of boolean type !");
  }
}

}  // namespace

TSqlAnalizer::TSqlAnalizer(TSqlAnalizer* Parent, TCustomDataSetQuery* OwnerQuery)
    : TSqlStatement(this), ParentAnalizer(Parent), Query(OwnerQuery) {}

TSqlAnalizer::~TSqlAnalizer() {
  ClearStatement();
}

void TSqlAnalizer::ClearStatement() {
  JoinList.Clear();
  WhereExpr.reset();
  CrossJoinExpr.reset();
  levelExprs_.clear();
  subqueryPlan_.reset();
  subqueryExpr_.reset();
  Columns.Clear();
  Tables.Clear();
  WhereJoinLefts.clear();
  WhereJoinRights.clear();
  WhereText.clear();
  CrossJoinText.clear();
  OptimizeList.Clear();
  OrderByList.Clear();
  GroupByList.Clear();
  Subqueries.clear();
  SubqueryModes.clear();
  TableStars.clear();
  TableStarColumns.clear();
  UpdateList.Clear();
  InsertList.Clear();
  InsertSubqueries.clear();
  CreateTables.Clear();
  AlterTables.Clear();
  IndexColumns.clear();
  PivotValues.clear();
  TransformColumns.Clear();
  GroupedCopy.reset();
  UnionAnalizer.reset();
  ResultSet.reset();
}

std::optional<std::string> TSqlAnalizer::ParamFieldText(const std::string& Name) {
  if (Query == nullptr || Query->ParamsAsFields().Count() == 0) return std::nullopt;
  TParamsAsFieldsItem* item = Query->ParamsAsFields().Find(Name);
  if (item == nullptr) return std::nullopt;
  return ResolveFieldMarks("\\f\"" + item->Value() + "\"", true);
}

TParam* TSqlAnalizer::FindParam(const std::string& Name) {
  return Query != nullptr ? Query->Params().FindParam(Name) : nullptr;
}

TExprScope* ExprScopeOf(TSqlAnalizer* Analizer) {
  return Analizer;
}

TSqlAnalizer* TSqlAnalizer::ColumnSubquery(TColumnItem& Column, int32_t Index) {
  return static_cast<TSqlAnalizer*>(Column.SubqueryList().at(static_cast<size_t>(Index)).get());
}

TExprParser* TSqlAnalizer::ColumnExpression(TColumnItem& Column) {
  return static_cast<TExprParser*>(Column.Resolved());
}

int TSqlAnalizer::ParseStatement() {
  if (Query == nullptr) throw EDataSetQueryError("DataSetQuery component not defined !");
  lexer_ = std::make_unique<TxqLexer>();
  lexer_->SetInput(Query->SQL().Text());
  lexer_->SetDateFormat(Query->DateFormat());
  actions_ = std::make_unique<TxqStatementActions>(this);
  parser_ = std::make_unique<TxqParser>(actions_.get());
  parser_->SetLexer(lexer_.get());
  return parser_->yyparse();
}

std::unique_ptr<TxqSortList> TSqlAnalizer::NewSortList(bool UsingBookmarks) {
  if (Query == nullptr || Query->KeepResultInMemory()) {
    return std::make_unique<TMemSortList>(UsingBookmarks);
  }
  return std::make_unique<TFileSortList>(UsingBookmarks, Query->ResultFileSize());
}

void TSqlAnalizer::NewResultSet() {
  ResultSet.reset();
  if (Query == nullptr || Query->KeepResultInMemory()) {
    ResultSet = std::make_unique<TMemResultSet>();
  } else {
    ResultSet = std::make_unique<TFileResultSet>(Query->ResultFileSize());
  }
  if (Query != nullptr) ResultSet->SetReserve(Query->ResultReserve());
}

bool TSqlAnalizer::HasAggregates() {
  for (int32_t i = 0; i < Columns.Count(); ++i) {
    if (Columns.Items(i)->AggregateList().Count() > 0) return true;
  }
  return false;
}

bool TSqlAnalizer::HasDistinctAggregates() {
  for (int32_t i = 0; i < Columns.Count(); ++i) {
    TAggregateList& aggregates = Columns.Items(i)->AggregateList();
    for (int32_t k = 0; k < aggregates.Count(); ++k) {
      if (aggregates.Items(k)->IsDistinct) return true;
    }
  }
  return false;
}

// ---- Open and Execute

void TSqlAnalizer::ExecuteForOpen() {
  if (StatementType != stSelect && StatementType != stUnion) {
    throw EDataSetQueryError(
        "You must use UPDATE, DELETE, INSERT or CREATE TABLE only with ExecSQL method !");
  }
  Execute();
}

namespace {

// The named datasets' controls, disabled while a statement runs and enabled again afterwards,
// whatever happened; each dataset goes back to the record it stood on.
class TDisabledControls {
 public:
  explicit TDisabledControls(TCustomDataSetQuery& Query) : query_(Query) {
    TQueryDataSets& items = Query.DataSets();
    for (int32_t i = 0; i < items.Count(); ++i) {
      TDataSet* dataset = items.Items(i)->DataSet();
      if (dataset != nullptr && dataset->Active()) {
        slots_.push_back({dataset, dataset->GetBookmark()});
        dataset->DisableControls();
      }
    }
  }
  ~TDisabledControls() {
    for (Slot& slot : slots_) {
      TDataSet* dataset = slot.dataset;
      if (!StillNamed(dataset) || !dataset->Active()) continue;
      try {
        if (!slot.bookmark.Empty() && !dataset->IsEmpty() &&
            dataset->BookmarkValid(slot.bookmark)) {
          dataset->GotoBookmark(slot.bookmark);
        }
      } catch (const EDatabaseError&) {
        // Going back is a courtesy to the user; the statement's outcome stands.
      }
      dataset->EnableControls();
    }
  }
  TDisabledControls(const TDisabledControls&) = delete;
  TDisabledControls& operator=(const TDisabledControls&) = delete;

 private:
  struct Slot {
    TDataSet* dataset;
    TBookmark bookmark;
  };
  bool StillNamed(TDataSet* Dataset) const {
    TQueryDataSets& items = query_.DataSets();
    for (int32_t i = 0; i < items.Count(); ++i) {
      if (items.Items(i)->DataSet() == Dataset) return true;
    }
    return false;
  }
  TCustomDataSetQuery& query_;
  std::vector<Slot> slots_;
};

}  // namespace

void TSqlAnalizer::Execute() {
  if (Query == nullptr) throw EDataSetQueryError("DataSetQuery component not defined !");
  if (Query->OnBeforeQuery) Query->OnBeforeQuery(this);
  try {
    std::unique_ptr<TDisabledControls> controls;
    if (Query->AutoDisableControls()) controls = std::make_unique<TDisabledControls>(*Query);
    RunStatement();
    CopyIntoTable();
  } catch (...) {
    if (Query->OnAfterQuery) Query->OnAfterQuery(this);
    throw;
  }
  if (Query->OnAfterQuery) Query->OnAfterQuery(this);
}

// ---- RunStatement

void TSqlAnalizer::RunSubqueries() {
  for (auto& subquery : Subqueries) subquery->RunStatement();
}

void TSqlAnalizer::RunStatement() {
  cancelled_ = false;
  whereSubqueryValuesTried_ = 0;
  filterHandled_ = false;
  RunSubqueries();
  unionPending_ = StatementType == stUnion;
  ResolveStatement();
  PrepareColumnExpressions();
  PrepareUpdateExpressions();
  PrepareInsertExpressions();
  bool range_mode = false;
  TWhereOptimizeItem* range_item = nullptr;
  try {
    filterHandled_ = PushFilter();
    subqueryExpr_ = std::make_unique<TExprParser>(this, MainDataSet);
    NewResultSet();
    ResultSet->SetSourceDataSet(MainDataSet);
    DefineResultColumns();
    WhereExpr = std::make_unique<TExprParser>(this, MainDataSet);
    if (IsCrossJoin) CrossJoinExpr = std::make_unique<TExprParser>(this, MainDataSet);
    if (Query->ShowWaitCursor() && UiInstalled()) {
      savedCursor_ = Ui().ScreenCursor();
      cursorSaved_ = true;
      Ui().SetScreenCursor(crSQLWait);
    }
    const bool set_from_subquery =
        StatementType == stUpdate && !Subqueries.empty() && !ContainsText(WhereText, kSubqueryMark);
    if (set_from_subquery) {
      UpdateFromSubquery();
    } else if (StatementType == stInsert) {
      InsertRows();
    } else {
      ParseWhere();
      if (StatementType != stInsert && !UserRange.StartValues.empty() && Query->OnSetUserRange) {
        Query->OnSetUserRange(Query, MainDataSet, UserRange.UsingIndex, UserRange.ForFields,
                              UserRange.StartValues, UserRange.EndValues);
      }
      range_mode = PrepareIndexUse();
      if (range_mode) range_item = OptimizeList.Items(0);
      acceptedRecords_.clear();
      fold_ = CanFoldWhileWalking() ? NewGroupFold() : nullptr;
      WalkRows(range_mode);
      if (StatementType == stUpdate) UpdateAcceptedRecords();
      if (range_item != nullptr && range_item->CanOptimize && Query->OnCancelRange) {
        Query->OnCancelRange(Query, range_item->DataSet, false);
      }
      range_item = nullptr;
      if (!cancelled_) FinishSelect();
    }
  } catch (...) {
    // The dataset's own filter and range are the run's; they are taken back on failure too.
    if (range_item != nullptr && range_item->CanOptimize && Query->OnCancelRange) {
      try {
        Query->OnCancelRange(Query, range_item->DataSet, false);
      } catch (...) {
      }
    }
    if (filterHandled_ && Query->OnCancelFilter) {
      try {
        Query->OnCancelFilter(Query, MainDataSet, false);
      } catch (...) {
      }
    }
    EndRun();
    throw;
  }
  if (filterHandled_ && Query->OnCancelFilter) Query->OnCancelFilter(Query, MainDataSet, false);
  if (StatementType != stInsert && !UserRange.StartValues.empty() && Query->OnCancelUserRange) {
    Query->OnCancelUserRange(Query, MainDataSet);
  }
  EndRun();
  if (!cancelled_ && unionPending_) AppendUnion();
}

// The column's text with each aggregate placeholder standing for a value of the aggregate's own
// result type: the argument for SUM, MIN and MAX, an integer for COUNT, a float for AVG and STDEV.
std::string TSqlAnalizer::ColumnTypeText(TColumnItem& Column) {
  TAggregateList& aggregates = Column.AggregateList();
  const bool whole = Column.ColumnExpr == "{Aggregate 0}" && aggregates.Count() == 1;
  return ReplacePlaceholders(Column.ColumnExpr, "{Aggregate ", "}",
                             [&](int32_t N) -> std::optional<std::string> {
                               if (N < 0 || N >= aggregates.Count()) return std::nullopt;
                               const TAggregateItem& item = *aggregates.Items(N);
                               std::string sample;
                               switch (item.Aggregate) {
                                 case akCount:
                                   return std::string("1");
                                 case akAvg:
                                 case akStDev:
                                   sample = "FLOAT(" + item.AggregateStr + ")";
                                   break;
                                 default:
                                   sample = item.AggregateStr;
                                   break;
                               }
                               return whole ? sample : "(" + sample + ")";
                             });
}

std::string TSqlAnalizer::ColumnTextWithSubqueryValues(TColumnItem& Column, bool Samples) {
  const int32_t row = ResultSet ? ResultSet->GetRecNo() : 1;
  return ReplacePlaceholders(Column.ColumnExpr, "{Subquery ", "}",
                             [&](int32_t N) -> std::optional<std::string> {
                               if (N < 0 || static_cast<size_t>(N) >= Column.SubqueryList().size())
                                 return std::nullopt;
                               TSqlAnalizer& subquery = *ColumnSubquery(Column, N);
                               TResultSet* rows = subquery.ResultSet.get();
                               if (rows == nullptr || rows->Fields().Count() == 0)
                                 return std::string("\"\"");
                               TxqField& first = *rows->Fields().Items(0);
                               if (Samples) return SampleLiteral(first);
                               const int32_t count = rows->GetRecordCount();
                               if (count == 0) return std::string("\"\"");
                               rows->SetRecNo(std::min(count, std::max(row, 1)));
                               return ColumnValueLiteral(first, '\'');
                             });
}

void TSqlAnalizer::PrepareColumnExpression(int32_t Index) {
  TColumnItem& column = *Columns.Items(Index);
  auto parser = std::make_unique<TExprParser>(this, MainDataSet);
  TAggregateList& aggregates = column.AggregateList();
  if (aggregates.Count() > 0) {
    parser->ParseExpression(ColumnTypeText(column));
    const bool transform = !PivotText.empty();
    for (int32_t k = 0; k < aggregates.Count(); ++k) {
      TAggregateItem& aggregate = *aggregates.Items(k);
      TColumnItem* argument = Columns.Add();
      argument->ColumnExpr = aggregate.AggregateStr;
      argument->Title = aggregate.AggregateStr;
      argument->IsTemporary = !transform;
      aggregate.ColIndex = Columns.Count() - 1;
    }
  } else if (!column.SubqueryList().empty()) {
    for (auto& subquery : column.SubqueryList())
      static_cast<TSqlAnalizer*>(subquery.get())->RunStatement();
    parser->ParseExpression(ColumnTextWithSubqueryValues(column, true));
  } else {
    parser->ParseExpression(column.ColumnExpr);
  }
  column.SetResolved(parser.release(), true);
}

void TSqlAnalizer::PrepareColumnExpressions() {
  try {
    for (int32_t i = 0; i < Columns.Count(); ++i) PrepareColumnExpression(i);
  } catch (...) {
    for (int32_t i = 0; i < Columns.Count(); ++i) Columns.Items(i)->SetResolved(nullptr);
    throw;
  }
}

// SET expressions are prepared unless the values come from a subquery (UPDATE ... = (SELECT ...)).
void TSqlAnalizer::PrepareUpdateExpressions() {
  if (StatementType != stUpdate) return;
  bool from_subquery = false;
  for (int32_t i = 0; i < UpdateList.Count(); ++i) {
    if (ContainsText(UpdateList.Items(i)->ColExpr, kSubqueryMark)) from_subquery = true;
  }
  if (from_subquery || (!Subqueries.empty() && !ContainsText(WhereText, kSubqueryMark))) {
    if (Subqueries.size() != 1 || ContainsText(WhereText, kSubqueryMark)) {
      throw EDataSetQueryError("An UPDATE can take its values from one subquery only");
    }
    return;
  }
  try {
    for (int32_t i = 0; i < UpdateList.Count(); ++i) {
      TUpdateItem& item = *UpdateList.Items(i);
      if (item.ColExpr.empty()) continue;
      auto parser = std::make_unique<TExprParser>(this, MainDataSet);
      parser->ParseExpression(item.ColExpr);
      item.Resolved = std::move(parser);
    }
  } catch (...) {
    for (int32_t i = 0; i < UpdateList.Count(); ++i) UpdateList.Items(i)->Resolved.reset();
    throw;
  }
}

void TSqlAnalizer::PrepareInsertExpressions() {
  if (StatementType != stInsert) return;
  for (int32_t i = 0; i < InsertList.Count(); ++i) {
    TInsertItem& item = *InsertList.Items(i);
    item.ResolvedExprs.clear();
    for (const std::string& text : item.ExprList) {
      if (SameText(text, "NULL")) {
        item.ResolvedExprs.push_back(nullptr);
        continue;
      }
      auto parser = std::make_unique<TExprParser>(this, item.DataSet);
      parser->ParseExpression(text);
      item.ResolvedExprs.push_back(std::move(parser));
    }
  }
}

bool TSqlAnalizer::PushFilter() {
  if (Query->WhereOptimizeMethod() != omSetFilter || FilterText.empty() || !Query->OnSetFilter) {
    return false;
  }
  bool handled = false;
  Query->OnSetFilter(Query, MainDataSet, FilterText, false, handled);
  if (handled) {
    OptimizeList.Clear();
    WhereText.clear();
  }
  return handled;
}

void TSqlAnalizer::DefineResultColumns() {
  directFields_.clear();
  for (int32_t i = 0; i < Columns.Count(); ++i) {
    TColumnItem& column = *Columns.Items(i);
    DefineResultColumn(column);
    TxqField& target = *ResultSet->Fields().Items(i);
    const bool plain = column.AggregateList().Count() == 0 && column.SubqueryList().empty() &&
                       (target.SourceField() == nullptr || !target.SourceField()->IsBlob());
    directFields_.push_back(plain ? DirectField(*ColumnExpression(column), target) : nullptr);
  }
}

// A column's type is its expression's; a column that is one plain field of a FROM table takes
// that field as its source (display label and format, field type in the query).
void TSqlAnalizer::DefineResultColumn(TColumnItem& Column) {
  TExprParser* own = ColumnExpression(Column);
  const ExprValueType type = own->Expression()->GetExprType();
  TField* source = nullptr;
  TDataSet* winner = nullptr;
  std::unique_ptr<TExprParser> probe;
  TExprParser* sizing = own;
  if (Column.CastType == 0 && Column.SubqueryList().empty()) {
    const std::string text =
        Column.AggregateList().Count() > 0 ? ColumnTypeText(Column) : Column.ColumnExpr;
    for (int32_t t = 0; t < Tables.Count() && winner == nullptr; ++t) {
      TDataSet* dataset = Tables.Items(t)->DataSet;
      auto attempt = std::make_unique<TExprParser>(this, dataset);
      bool named = false;
      try {
        named = attempt->ParseExpressionChecked(text);
      } catch (const Exception&) {
        continue;
      }
      probe = std::move(attempt);
      if (named) winner = dataset;
    }
    if (probe) sizing = probe.get();
    if (winner != nullptr && probe->DefaultRefCount() == 1 && probe->FieldCount() == 1 &&
        !probe->HasFunctions()) {
      TField* field = probe->FirstField();
      if (type != evBoolean || field->DataType() == ftBoolean) source = field;
    }
  }
  int32_t size = 0;
  if (Column.CastType == tkCHAR) {
    size = Column.CastLength + 1;
  } else if (type == evString) {
    const TExpression* sized = sizing->Expression() ? sizing->Expression() : own->Expression();
    size = std::min<int32_t>(sized->MaxLength() + 1, 65535);
  }
  const std::string name = Column.Title.empty() ? Column.ColumnExpr : Column.Title;
  ResultSet->AddField(name, Column.ColumnExpr, !Column.HasAlias && Query->UseDisplayLabel(),
                      Column.CastLength, Column.CastType, winner != MainDataSet, source, size,
                      type);
}

void TSqlAnalizer::ParseWhere() {
  if (WhereSubqueryCount() == 0 && !WhereText.empty()) {
    WhereExpr->ParseExpression(WhereText);
    CheckBoolean(*WhereExpr);
  }
  if (IsCrossJoin && !CrossJoinText.empty()) {
    CrossJoinExpr->ParseExpression(CrossJoinText);
    CheckBoolean(*CrossJoinExpr);
    PlanLoopLevels();
  }
}

bool TestCannotFail(const TExpression& Expression) {
  if (const auto* relation = dynamic_cast<const TRelationalOp*>(&Expression)) {
    const auto plain = [](const TExpression& Side) {
      if (const auto* field = dynamic_cast<const TFieldExpr*>(&Side)) {
        // A Largeint field is read as a 32-bit whole number, which raises for a value beyond it;
        // a binary field is typed as a whole number it cannot be read as.
        const TFieldType type = field->Field()->DataType();
        return type != ftLargeint && !IsBinaryFieldType(type);
      }
      return dynamic_cast<const TStringLiteral*>(&Side) != nullptr ||
             dynamic_cast<const TStringLiteral*>(&Side) != nullptr ||
             dynamic_cast<const TFloatLiteral*>(&Side) != nullptr ||
             dynamic_cast<const TIntegerLiteral*>(&Side) != nullptr ||
             dynamic_cast<const TBooleanLiteral*>(&Side) != nullptr;
    };
    const ExprValueType type = relation->Left().GetExprType();
    return plain(relation->Left()) && plain(relation->Right()) &&
           type == relation->Right().GetExprType() &&
           (type != evBoolean || relation->Operator() == opEq || relation->Operator() == opNEQ);
  }
  if (const auto* binary = dynamic_cast<const TBinaryOp*>(&Expression)) {
    const ExprOperator op = binary->Operator();
    return (op == opAnd || op == opOr || op == opXor) && binary->GetExprType() == evBoolean &&
           TestCannotFail(binary->Left()) && TestCannotFail(binary->Right());
  }
  if (const auto* unary = dynamic_cast<const TUnaryOp*>(&Expression)) {
    return unary->Operator() == opNot && unary->GetExprType() == evBoolean &&
           TestCannotFail(unary->Operand());
  }
  return dynamic_cast<const TBooleanLiteral*>(&Expression) != nullptr;
}

// The nested loop tests the WHERE on every combination of records, and each combination tests
// its AND terms left to right up to the first false one. A term is tested instead at the first
// level of the loop where every table it names is current and no earlier than the term before
// it, so that each combination still meets the same terms in the same order; a partial
// combination that fails one is dropped without walking the tables inside it. When no term can
// raise an error, the order in which they are met cannot show, and each term is tested at the
// first level where its tables are current. A table walked twice (its dataset at two levels) or
// a table without records, where the whole WHERE would never be tested, keeps the test of the
// whole text on every combination.
void TSqlAnalizer::PlanLoopLevels() {
  levelExprs_.clear();
  const std::vector<std::string> terms = SplitAndTerms(CrossJoinText);
  const int32_t tables = Tables.Count();
  if (terms.size() < 2 || tables < 2) return;
  std::vector<TDataSet*> datasets;
  for (int32_t t = 0; t < tables; ++t) {
    TDataSet* dataset = Tables.Items(t)->DataSet;
    if (std::find(datasets.begin(), datasets.end(), dataset) != datasets.end()) return;
    datasets.push_back(dataset);
  }
  // Each term's own level: the innermost of the tables it names.
  std::vector<int32_t> own;
  bool cannot_fail = true;
  for (const std::string& term : terms) {
    TReferencedDatasetList referenced;
    TExprParser parser(this, MainDataSet);
    parser.SetReferencedDatasets(&referenced);
    parser.ParseExpression(term);
    if (parser.Expression() == nullptr || parser.Expression()->GetExprType() != evBoolean) return;
    cannot_fail = cannot_fail && TestCannotFail(*parser.Expression());
    int32_t level = 0;
    for (int32_t r = 0; r < referenced.Count(); ++r) {
      const auto at = std::find(datasets.begin(), datasets.end(), referenced.Items(r)->DataSet) -
                      datasets.begin();
      level = std::max(level, at < tables ? static_cast<int32_t>(at) : tables - 1);
    }
    own.push_back(level);
  }
  std::vector<std::string> texts(static_cast<size_t>(tables));
  int32_t level = 0;
  for (size_t k = 0; k < terms.size(); ++k) {
    level = cannot_fail ? own[k] : std::max(level, own[k]);
    std::string& text = texts[static_cast<size_t>(level)];
    text += (text.empty() ? "(" : " AND (") + terms[k] + ")";
  }
  // Terms that all wait for the innermost level gain nothing over the whole text.
  if (std::all_of(texts.begin(), texts.end() - 1, [](const std::string& T) { return T.empty(); })) {
    return;
  }
  for (int32_t t = 1; t < tables; ++t) {
    datasets[static_cast<size_t>(t)]->First();
    if (datasets[static_cast<size_t>(t)]->Eof()) return;
  }
  for (const std::string& text : texts) {
    std::unique_ptr<TExprParser> parser;
    if (!text.empty()) {
      parser = std::make_unique<TExprParser>(this, MainDataSet);
      parser->ParseExpression(text);
    }
    levelExprs_.push_back(std::move(parser));
  }
}

int32_t TSqlAnalizer::WhereSubqueryCount() const {
  const auto count = static_cast<int32_t>(Subqueries.size());
  return PivotFromSubquery && count > 0 ? count - 1 : count;
}

// Index use: a single WHERE comparison may be served by a range of the dataset, or else the
// ORDER BY columns by an index that delivers the records in order. True when a range is to be set.
bool TSqlAnalizer::PrepareIndexUse() {
  if (Query->WhereOptimizeMethod() != omSetRange) return false;
  if (StatementType != stSelect && StatementType != stUnion && StatementType != stUpdate) {
    return false;
  }
  if (JoinList.Count() > 0) return false;
  if (OptimizeList.Count() > 0 && Query->OnIndexNeededFor && Query->OnSetRange) {
    if (OptimizeList.Count() > 1) {
      OptimizeList.Clear();
      return false;
    }
    TWhereOptimizeItem& item = *OptimizeList.Items(0);
    if (!item.CanOptimize || ContainsText(item.RangeStart, kSubqueryMark) ||
        ContainsText(item.RangeEnd, kSubqueryMark)) {
      return false;
    }
    bool accept = item.CanOptimize;
    Query->OnIndexNeededFor(Query, item.DataSet, item.FieldName, false, false, accept);
    item.CanOptimize = accept;
    return accept;
  }
  if (OrderByList.Count() > 0 && Query->OnIndexNeededFor) {
    std::string names;
    for (int32_t i = 0; i < OrderByList.Count(); ++i) {
      const TOrderByItem& item = *OrderByList.Items(i);
      if (item.Desc) return false;
      if (item.ColIndex < 0 || item.ColIndex >= ResultSet->Fields().Count()) return false;
      TxqField& column = *ResultSet->Fields().Items(item.ColIndex);
      if (!names.empty()) names += ";";
      names +=
          column.SourceField() != nullptr ? column.SourceField()->FieldName() : column.FieldName();
    }
    bool accept = false;
    Query->OnIndexNeededFor(Query, MainDataSet, names, true, false, accept);
    if (accept) {
      OptimizeList.Clear();
      OrderByList.Clear();
    }
  }
  return false;
}

void TSqlAnalizer::WalkRows(bool RangeMode) {
  const int32_t count = MainDataSet->RecordCount();
  if (Query->OnProgress) Query->OnProgress(Query, psStarting, 1, count, 1);
  if (RangeMode) {
    TWhereOptimizeItem& item = *OptimizeList.Items(0);
    bool accept = item.CanOptimize;
    Query->OnIndexNeededFor(Query, item.DataSet, item.FieldName, true, false, accept);
    item.CanOptimize = accept;
    if (accept) {
      Query->OnSetRange(Query, item.RelOperator, item.DataSet, item.FieldName, item.RangeStart,
                        item.RangeEnd, false);
    }
  }
  MainDataSet->First();
  int32_t position = 1;
  int32_t last_reported = 1;
  const bool deleting = StatementType == stDelete && JoinList.Count() == 0 && !IsCrossJoin;
  TBookmark last_kept;
  while (!MainDataSet->Eof()) {
    bool deleted = false;
    VisitMainRecord(deleted);
    if (deleted) {
      // Deleting the last record leaves the dataset on the record before it, which was visited
      // already: the walk is over.
      if (!MainDataSet->Eof() && !last_kept.Empty() &&
          MainDataSet->CompareBookmarks(MainDataSet->GetBookmark(), last_kept) == 0) {
        break;
      }
    } else {
      if (deleting) last_kept = MainDataSet->GetBookmark();
      MainDataSet->Next();
    }
    ++position;
    ReportProgress(position, last_reported, count);
    if (CancelRequested()) {
      cancelled_ = true;
      break;
    }
  }
}

bool TSqlAnalizer::RecordAccepted() {
  if (WhereSubqueryCount() > 0) return WhereSubqueriesAccept();
  if (WhereText.empty()) return true;
  return IsTrue(WhereExpr.get());
}

void TSqlAnalizer::VisitMainRecord(bool& Deleted) {
  if (JoinList.Count() > 0) {
    if (WhereText.empty() || !WhereOnMainOnly || IsTrue(WhereExpr.get())) JoinList.DoJoins();
    return;
  }
  if (IsCrossJoin) {
    if (!levelExprs_.empty() && levelExprs_[0] && !IsTrue(levelExprs_[0].get())) return;
    NestedLoop(1);
    return;
  }
  if (!RecordAccepted()) return;
  switch (StatementType) {
    case stUpdate:
      acceptedRecords_.push_back(MainDataSet->GetBookmark());
      break;
    case stDelete:
      MainDataSet->Delete();
      Query->SetAffectedRows(Query->AffectedRows() + 1);
      Deleted = true;
      break;
    default:
      AddResultRow(MainDataSet);
      break;
  }
}

// Nested loops over the tables after the first; the innermost tests the whole WHERE.
void TSqlAnalizer::NestedLoop(int32_t Level) {
  TDataSet* dataset = Tables.Items(Level)->DataSet;
  const bool by_levels = !levelExprs_.empty();
  TExprParser* level_test = by_levels ? levelExprs_[static_cast<size_t>(Level)].get() : nullptr;
  dataset->First();
  while (!dataset->Eof()) {
    if (level_test != nullptr && !IsTrue(level_test)) {
      // The combination so far fails a term: no record inside it can make it true.
    } else if (Level + 1 < Tables.Count()) {
      TBookmark mark = dataset->GetBookmark();
      try {
        NestedLoop(Level + 1);
      } catch (...) {
        dataset->GotoBookmark(mark);
        throw;
      }
      dataset->GotoBookmark(mark);
    } else if (by_levels || IsTrue(CrossJoinExpr.get())) {
      AddResultRow(MainDataSet);
    }
    dataset->Next();
  }
}

// The WHERE over the combinations of the WHERE subqueries' rows: ANY accepts at the first true
// combination, ALL rejects at the first false one (so an ALL subquery without rows accepts and an
// ANY subquery without rows rejects, and a NULL row, with which no comparison holds, makes ALL
// reject). The plan made at the first record answers from the rows read once; what it cannot
// serve goes through the text walk below.
bool TSqlAnalizer::WhereSubqueriesAccept() {
  if (!subqueryPlan_) {
    std::vector<TResultSet*> rows;
    for (int32_t i = 0; i < WhereSubqueryCount(); ++i) {
      rows.push_back(Subqueries[static_cast<size_t>(i)]->ResultSet.get());
    }
    const bool all = !SubqueryModes.empty() && SubqueryModes[0] == smAll;
    subqueryPlan_ = std::make_unique<TWhereSubqueryPlan>(rows, all);
    subqueryPlanReady_ = subqueryPlan_->Prepare(*subqueryExpr_, WhereText);
  }
  // A comparison whose outcome is taken over all of its subquery's rows has no walk over the
  // text to be checked against.
  if (subqueryPlanReady_ && (!WhereSubqueriesByText || subqueryPlan_->ByComparison())) {
    return subqueryPlan_->Accept();
  }
  return WhereSubqueriesAcceptByText();
}

// The WHERE with each "(subquery n)" replaced, combination by combination, by the literal of the
// first column of the rows of subquery n, parsed and evaluated.
bool TSqlAnalizer::WhereSubqueriesAcceptByText() {
  const int32_t count = WhereSubqueryCount();
  const bool all = !SubqueryModes.empty() && SubqueryModes[0] == smAll;
  bool decided = false;
  bool outcome = all;
  std::function<void(int32_t, const std::string&)> combine = [&](int32_t Index,
                                                                 const std::string& Text) {
    if (decided) return;
    if (Index == count) {
      subqueryExpr_->ParseExpression(Text);
      CheckBoolean(*subqueryExpr_);
      const bool value = subqueryExpr_->Expression()->GetAsBoolean();
      if (all != value) {
        decided = true;
        outcome = value;
      }
      return;
    }
    TResultSet* rows = Subqueries[static_cast<size_t>(Index)]->ResultSet.get();
    if (rows == nullptr || rows->Fields().Count() == 0) return;
    TxqField& first = *rows->Fields().Items(0);
    for (int32_t r = 1; r <= rows->GetRecordCount() && !decided; ++r) {
      rows->SetRecNo(r);
      ++whereSubqueryValuesTried_;
      // A NULL stands as the empty text, the null of the expression language: every comparison
      // with it is false, so it rejects the record under ALL and accepts nothing under ANY.
      const std::string literal = first.IsNull() ? "''" : ColumnValueLiteral(first, '\'');
      combine(Index + 1, ReplacePlaceholders(Text, "(subquery ", ")",
                                             [&](int32_t N) -> std::optional<std::string> {
                                               if (N != Index) return std::nullopt;
                                               return literal;
                                             }));
    }
  };
  combine(0, WhereText);
  return outcome;
}

TxqField* TSqlAnalizer::JoinedRowColumn(const TExprParser& Parser, const std::string& Name) {
  if (WhereOnMainOnly || JoinList.Count() == 0 || !ResultSet) return nullptr;
  if (&Parser != WhereExpr.get() && &Parser != subqueryExpr_.get()) return nullptr;
  return ResultSet->FindField(Name);
}

bool TSqlAnalizer::JoinedRowAccepted() {
  if (WhereSubqueryCount() > 0) return WhereSubqueriesAccept();
  return WhereText.empty() || IsTrue(WhereExpr.get());
}

void TSqlAnalizer::AddResultRow(TDataSet* Dataset) {
  ResultSet->Insert();
  // Taken into the same bookmark row after row, so that its memory is allocated once. A folded
  // row takes it only when its group keeps the row.
  Dataset->CopyBookmark(rowBookmark_);
  if (!fold_ && !rowBookmark_.Empty()) {
    ResultSet->SetSourceBookmark(ResultSet->AddBookmark(rowBookmark_));
  }
  for (int32_t i = 0; i < Columns.Count(); ++i) {
    TColumnItem& column = *Columns.Items(i);
    if (column.AggregateList().Count() > 0) continue;
    TxqField& target = *ResultSet->Fields().Items(i);
    if (StoreDirectColumn(static_cast<size_t>(i), target)) continue;
    TExprParser* expression = ColumnExpression(column);
    if (!column.SubqueryList().empty()) {
      expression->ParseExpression(ColumnTextWithSubqueryValues(column, false));
    } else if (TField* source = target.SourceField(); source != nullptr && source->IsBlob()) {
      // A BLOB is read later through the query: the row keeps the source record's number.
      if (!source->IsNull() && !Query->IsNullDataSet(source->DataSet())) {
        target.SetAsInteger(source->DataSet()->RecNo());
      }
      continue;
    }
    StoreExpressionValue(target, *expression->Expression());
  }
  if (fold_) FoldRow();
}

bool TSqlAnalizer::StoreDirectColumn(size_t Index, TxqField& Target) {
  TField* field = Index < directFields_.size() ? directFields_[Index] : nullptr;
  if (field == nullptr) return false;
  // A field of a table standing at a missing outer-join partner reads as null.
  if (Query->IsNullDataSet(field->DataSet())) return true;
  const auto size = static_cast<size_t>(Target.DataSize());
  TTextBuffer buffer(size);
  uint8_t* bytes = buffer.data();
  if (!field->GetData(bytes)) return true;
  switch (Target.DataType()) {
    case evString: {
      // Read as the text field reads itself: up to its size, translated when it asks for it; the
      // rest of the slot is zero.
      char* text = reinterpret_cast<char*>(bytes);
      text[size - 1] = 0;
      if (field->Transliterate() && text[0] != 0) field->DataSet()->Translate(text, text, false);
      const size_t length = strnlen(text, size);
      std::memset(bytes + length, 0, size - length);
      break;
    }
    case evFloat:
      StoreLE<double>(bytes, CanonicalZero(LoadLE<double>(bytes)));
      break;
    default:
      break;
  }
  Target.WriteBuffer(bytes);
  return true;
}

void TSqlAnalizer::FinishSelect() {
  // Folded rows are put in GROUP BY order once their groups are finished; an ORDER BY of GROUP BY
  // columns alone cannot change which rows lead the groups.
  if (!fold_) SortRows(OrderByList);
  if (!PivotText.empty()) {
    PrepareCrosstab();
  } else {
    GroupRows();
  }
  ApplyDistinct();
  ApplyTop();
  RemoveHiddenColumns();
  BuildCrosstab();
}

void TSqlAnalizer::EndRun() {
  fold_.reset();
  JoinList.Clear();
  WhereExpr.reset();
  CrossJoinExpr.reset();
  if (subqueryPlan_) whereSubqueryValuesTried_ += subqueryPlan_->ValuesTried();
  subqueryPlan_.reset();
  subqueryExpr_.reset();
  directFields_.clear();
  acceptedRecords_.clear();
  for (int32_t i = 0; i < Columns.Count(); ++i) Columns.Items(i)->SetResolved(nullptr);
  for (int32_t i = 0; i < UpdateList.Count(); ++i) UpdateList.Items(i)->Resolved.reset();
  for (int32_t i = 0; i < InsertList.Count(); ++i) InsertList.Items(i)->ResolvedExprs.clear();
  if (cursorSaved_) {
    cursorSaved_ = false;
    if (UiInstalled()) Ui().SetScreenCursor(savedCursor_);
  }
  if (Query->OnProgress) Query->OnProgress(Query, psFinished, 0, 0, 0);
}

void TSqlAnalizer::ReportProgress(int32_t Position, int32_t& LastReported, int32_t RecordCount) {
  if (!Query->OnProgress) return;
  const auto percent = [RecordCount](int32_t P) { return MulDiv(P, 100, RecordCount - 1); };
  if (percent(LastReported) + 5 < percent(Position)) {
    Query->OnProgress(Query, psWorking, 0, 0, Position);
    LastReported = Position;
  }
}

bool TSqlAnalizer::CancelRequested() {
  if (!Query->OnCancelQuery) return false;
  bool cancel = false;
  Query->OnCancelQuery(Query, cancel);
  return cancel;
}

}  // namespace sqlquery
