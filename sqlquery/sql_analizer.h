// The statement analyser of the query engine: one parsed statement of the SQL dialect, its
// resolution against the query component's named datasets, and its run into a result set or into
// changes of those datasets.
//
// The SQL parser fills the analyser's statement (TSqlStatement, which the analyser inherits) with
// texts and list entries (it builds no tree); every expression text is parsed again by the
// expression parser, through the analyser's scope (TExprScope), when the analyser resolves and runs
// the statement. Sub-analysers serve the statement's subqueries and the second SELECT of a UNION.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/data/db_types.h"
#include "platform/rtl/classes.h"
#include "sqlquery/expr_scope.h"
#include "sqlquery/group_fold.h"
#include "sqlquery/join_list.h"
#include "sqlquery/result_set.h"
#include "sqlquery/sql_statement.h"
#include "sqlquery/syntax_lists.h"
#include "sqlquery/where_subqueries.h"
#include "sqlquery/xq_lexer.h"
#include "sqlquery/xq_parser.h"

class TDataSet;
class TField;

namespace sqlquery {

class TCustomDataSetQuery;
class TExprParser;
class TExpression;
class TxqStatementActions;
class TxqSortList;

// Whether testing the expression can raise no error: field values and literals compared in one
// type (booleans only for equality), joined by AND, OR, XOR and NOT. Largeint and binary fields
// are not among them: their reads as whole numbers can raise.
bool TestCannotFail(const TExpression& Expression);

// One statement. Owns its statement (lists, sub-analysers, union partner), its parser and lexer
// and, until the component takes it over, its result set. Its expressions resolve names and
// parameters through it as their scope. Runs on the caller's thread; nothing is locked. Failures
// are EDataSetQueryError unless a step says otherwise; nothing a statement changed in a dataset is
// rolled back.
class TSqlAnalizer : public TObject, public TSqlStatement, public TExprScope {
 public:
  TSqlAnalizer(TSqlAnalizer* Parent, TCustomDataSetQuery* Query);
  ~TSqlAnalizer() override;
  TSqlAnalizer(const TSqlAnalizer&) = delete;
  TSqlAnalizer& operator=(const TSqlAnalizer&) = delete;

  // --- Parsing (the root analyser) ---
  // Parses the component's SQL text into this analyser: 0 when accepted, 1 when not (the
  // parser's error message and the lexer's position then tell why).
  int ParseStatement();
  TxqParser* Parser() const { return parser_.get(); }
  TxqLexer* Lexer() const { return lexer_.get(); }

  // --- Running ---
  // Open: only SELECT and UNION; then Execute.
  void ExecuteForOpen();
  // ExecSQL: the dispatch by statement kind.
  void ExecuteForExecSQL();
  // OnBeforeQuery, the named datasets' controls disabled, RunStatement, CopyIntoTable, controls
  // back, OnAfterQuery.
  void Execute();
  void RunStatement();
  // The result set, handed over to the caller.
  std::unique_ptr<TResultSet> TakeResultSet() { return std::move(ResultSet); }
  // Empties every list and the result set.
  void ClearStatement();

  // --- Services of the run ---
  // Appends one result row for the current records of the datasets.
  void AddResultRow(TDataSet* Dataset);
  // Whether the WHERE accepts the result row just made by a join (its fields read the row).
  bool JoinedRowAccepted();
  // The column of the result being built that holds `name` (QUALIFIER.NAME), when `parser` is
  // the WHERE evaluated over the rows the joins make; nullptr for every other parse, whose field
  // references read their fields.
  TxqField* JoinedRowColumn(const TExprParser& Parser, const std::string& Name) override;
  bool HasAggregates();
  bool HasDistinctAggregates();
  std::unique_ptr<TxqSortList> NewSortList(bool UsingBookmarks = false);
  void NewResultSet();
  // The sub-analyser `index` of a column's subqueries.
  static TSqlAnalizer* ColumnSubquery(TColumnItem& Column, int32_t Index);
  // Set by tests only: WHERE subqueries are answered by writing each row's value into the WHERE
  // text and parsing it, the plan that reads the rows once left unused, so that the two can be
  // compared.
  static inline bool WhereSubqueriesByText = false;
  // How many WHERE subquery rows the last run tested its records with one by one (see
  // TWhereSubqueryPlan::ValuesTried; the text walk counts each row it writes into the text).
  int64_t WhereSubqueryValuesTried() const { return whereSubqueryValuesTried_; }
  // The parsed expression of a column, nullptr before it is made.
  static TExprParser* ColumnExpression(TColumnItem& Column);

  // --- Resolution ---
  void ResolveStatement();
  // Rewrites the field marks of `text` into names the expression parser resolves (unqualified
  // fields qualified by the table's alias or name), then substitutes the parameters.
  std::string ResolveFieldMarks(const std::string& Text, bool WithAliases);
  // Replaces the :name parameters of `text` by their values as literals.
  std::string SubstituteParams(const std::string& Text);
  // The dataset of the FROM table named or aliased `name` (brackets and case ignored).
  TDataSet* FindTableDataSet(const std::string& Name) override;
  TField* FindFieldInTables(const std::string& Name);
  std::string AliasToTableName(const std::string& Text);
  std::string TableNameToAlias(const std::string& Text);

  // --- Ordering, grouping, aggregation ---
  // Stable: rows with equal keys keep their order.
  void SortRows(TOrderByList& OrderList, bool Stable = false);
  void GroupRows();
  void ApplyDistinct();
  void ApplyTop();
  void RemoveHiddenColumns();
  // Deletes every result row marked for deletion in one compacting pass, the rows' accumulators
  // with them.
  void DeleteMarkedRows();
  // Keeps only the rows `survivors` names (ascending row numbers), in one compacting pass.
  void KeepRows(const std::vector<int32_t>& Survivors);

  // --- Data change, union, crosstab ---
  void InsertRows();
  // Updates every record the walk accepted for an UPDATE, found again by its bookmark.
  void UpdateAcceptedRecords();
  void UpdateCurrentRecord();
  void UpdateFromSubquery();
  void CopyIntoTable();
  void AppendUnion();
  void BuildCrosstab();

  // --- The scope of the statement's expressions (the rest of it is above) ---
  TCustomDataSetQuery* QueryComponent() const override { return Query; }
  std::optional<std::string> ParamFieldText(const std::string& Name) override;
  TParam* FindParam(const std::string& Name) override;

  // --- The analyser's own parts; the statement the parser records is TSqlStatement ---
  TSqlAnalizer* ParentAnalizer;
  std::unique_ptr<TResultSet> ResultSet;
  TCustomDataSetQuery* Query;
  TDataSet* MainDataSet = nullptr;
  bool IsCrossJoin = false;
  std::string CrossJoinText;
  std::unique_ptr<TExprParser> CrossJoinExpr;
  std::unique_ptr<TExprParser> WhereExpr;
  int32_t RowColumnCount = 0;
  int32_t PivotGroupCount = 0;
  std::unique_ptr<TMemResultSet> GroupedCopy;
  std::string FilterText;
  bool WhereOnMainOnly = true;

 private:
  // The run, step by step (sql_analizer.cpp).
  void RunSubqueries();
  void PrepareColumnExpressions();
  void PrepareColumnExpression(int32_t Index);
  void PrepareUpdateExpressions();
  void PrepareInsertExpressions();
  bool PushFilter();
  void DefineResultColumns();
  void DefineResultColumn(TColumnItem& Column);
  void ParseWhere();
  bool PrepareIndexUse();
  void WalkRows(bool RangeMode);
  void VisitMainRecord(bool& Deleted);
  void PlanLoopLevels();
  void NestedLoop(int32_t Level);
  bool WhereSubqueriesAccept();
  bool WhereSubqueriesAcceptByText();
  bool RecordAccepted();
  int32_t WhereSubqueryCount() const;
  void FinishSelect();
  void EndRun();
  void ReportProgress(int32_t Position, int32_t& LastReported, int32_t RecordCount);
  bool CancelRequested();
  std::string ColumnTextWithSubqueryValues(TColumnItem& Column, bool Samples);
  // Stores the value of column `index` into the new row by reading its field's bytes, when the
  // column is one field whose bytes are the column's value; false for any other column.
  bool StoreDirectColumn(size_t Index, TxqField& Target);
  // The column's text with each aggregate placeholder replaced by its argument, for its type.
  std::string ColumnTypeText(TColumnItem& Column);

  // Resolution (statement_resolution.cpp).
  void OpenDerivedTables();
  void BindTables();
  void BindInsertTarget();
  TDataSet* ResolveTableDataSet(TTableItem& Table);
  void ResolveColumns();
  void ResolveUpdateItems();
  void ResolveInsertValues();
  void ExpandStars();
  // Inserts one column per visible field of the table at `position`; returns how many.
  int32_t ExpandTableStar(TTableItem& Table, int32_t Position);
  void CheckSubqueries();
  void DetectWhereJoins();
  // Whether no AND term of the WHERE can raise an error when it is tested.
  bool WhereCannotFail();
  void CheckWhereOnMainOnly();
  void MakeFilterText();
  void AddWhereFieldColumns();
  void ResolveOptimizeItems();
  void ResolveOrderItems(TOrderByList& List, bool GroupBy);
  std::string ResolveFieldMarksOf(const std::string& Text, bool WithAliases,
                                  std::vector<const TColumnItem*>& Expanding);
  std::string ResolveMarks(const std::string& Text, bool WithAliases,
                           std::vector<const TColumnItem*>& Expanding);
  TTableItem* TableOf(const std::string& Name);

  // Ordering and grouping (result_grouping.cpp).
  // Groups the result's rows, marking in `kept` the rows the groups keep.
  void AccumulateGroups(std::vector<bool>& Kept);
  // The rows a group keeps: the TOP n written before SELECT, at least 1.
  size_t RowsKeptPerGroup() const;
  // An empty grouping by the GROUP BY columns, with the totals of every aggregate.
  std::unique_ptr<TGroupFold> NewGroupFold();
  // Adds the current row (number `row`) to its group; true when the group keeps it.
  bool AddToGroup(TGroupFold& Groups, int32_t Row);
  bool CanFoldWhileWalking();
  void FoldRow();
  void FinishFold();
  void FinishAggregates(const std::vector<bool>& Kept);
  // The groups' rows, their aggregates finished: HAVING drops those it rejects, and the rest take
  // GROUP BY order.
  void FilterAndOrderGroups();
  void ApplyHaving();
  void MarkRow(int32_t Row);
  void MoveMainToRow();
  std::string WithAggregateValues(const std::string& Text, TColumnItem& Column, int32_t Row);
  void FillSortList(TxqSortList& List, const std::vector<int32_t>& Columns,
                    const std::vector<bool>& Descending, bool RowKey);
  // Whether any aggregate holds accumulators for the result rows.
  bool HasAccumulators();
  void MoveAccumulators(const std::vector<int32_t>& Order);

  // Crosstab (crosstab.cpp).
  void ResolveTransform();
  void PrepareCrosstab();

  std::unique_ptr<TxqLexer> lexer_;
  std::unique_ptr<TxqStatementActions> actions_;
  std::unique_ptr<TxqParser> parser_;
  // The spare expression of WHERE subqueries.
  std::unique_ptr<TExprParser> subqueryExpr_;
  // The WHERE subqueries' rows and the WHERE parsed over them, made at the first record of a run;
  // `subqueryPlanReady_` false leaves each record to the text walk.
  std::unique_ptr<TWhereSubqueryPlan> subqueryPlan_;
  bool subqueryPlanReady_ = false;
  int64_t whereSubqueryValuesTried_ = 0;
  // The pivot column of a TRANSFORM among Columns, -1 before resolution.
  int32_t pivotColumn_ = -1;
  // The columns that are one field of a table read as it is (a text of the column's own width, a
  // 32-bit integer or a double): the field, or nullptr for every other column.
  std::vector<TField*> directFields_;
  // In nested-loop mode, the top-level AND terms of CrossJoinText tested at each level of the
  // loop (nullptr where none is), or empty when the whole text is tested on every combination.
  std::vector<std::unique_ptr<TExprParser>> levelExprs_;
  // The bookmark of the record a result row comes from, reused row after row.
  TBookmark rowBookmark_;
  // The records an UPDATE's walk accepted, updated once the walk is over: an update may move a
  // record within the dataset's order (an index on a field it sets), and a walk that updated as
  // it went would then miss records or meet them twice.
  std::vector<TBookmark> acceptedRecords_;
  // The groups of a SELECT whose rows are folded into them as the walk makes them; nil when the
  // rows are grouped after the walk.
  std::unique_ptr<TGroupFold> fold_;
  bool cancelled_ = false;
  bool filterHandled_ = false;
  bool unionPending_ = false;
  bool cursorSaved_ = false;
  int16_t savedCursor_ = 0;
};

}  // namespace sqlquery
