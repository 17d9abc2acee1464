// The recorded statement of the query engine: what the SQL parser records of one statement of the
// dialect (its kind, select list, tables, joins, conditions, orderings, data-change items and
// definitions, and the sub-analysers of its subqueries), held as one value apart from the machinery
// that resolves and runs it. The statement analyser inherits it, so every part keeps its name on
// the analyser; tests and tools can read, copy and compare a statement without running it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sqlquery/join_list.h"
#include "sqlquery/syntax_lists.h"

namespace sqlquery {

class TSqlAnalizer;

// Statement kinds of the query engine (unrelated to the table store's).
enum TStatementType : uint8_t {
  stSelect = 0,  // also TRANSFORM
  stUpdate = 1,
  stDelete = 2,
  stInsert = 3,
  stUnion = 4,
  stCreateTable = 5,
  stAlterTable = 6,
  stCreateIndex = 7,
  stDropTable = 8,
  stDropIndex = 9,
  stPack = 10,
  stZap = 11,
  stReindex = 12,
};

// How a WHERE subquery's rows decide: any row (also a plain subquery) or all rows.
enum TSubqueryMode : uint8_t { smAny = 0, smAll = 1 };

// The most TRANSFORM expressions a crosstab takes.
inline constexpr int32_t kMaxTransformColumns = 30;

// One statement as the parse actions record it; resolution then completes it in place (hidden
// columns, expanded stars, bound datasets, ORDER BY names turned into column numbers).
//
// A value: a copy holds copies of every text, flag and list item, and of every sub-analyser with
// its own statement (owned by the copy, naming the copy's owner as their parent). What a run makes
// is not copied: compiled expressions, aggregate accumulators, join key indexes. Not thread-safe.
struct TSqlStatement {
  // `Owner` is the analyser whose statement this is: its joins run for it, and sub-analysers copied
  // into it name it as their parent. nullptr for a statement held apart from any analyser.
  explicit TSqlStatement(TSqlAnalizer* Owner = nullptr);
  // The copy belongs to no analyser.
  TSqlStatement(const TSqlStatement& Source);
  // Replaces every part by a copy of `Source`'s; the owner stays.
  TSqlStatement& operator=(const TSqlStatement& Source);
  ~TSqlStatement();

  // Set by the parser on the root analyser only.
  uint8_t StatementType = stSelect;
  TColumnList Columns;
  bool IsDistinct = false;
  TTableList Tables;
  TJOINOnList JoinList;
  // The two sides of every `a = b` comparison the parser met in WHERE, same index same comparison.
  std::vector<std::string> WhereJoinLefts;
  std::vector<std::string> WhereJoinRights;
  std::string WhereText;
  TWhereOptimizeList OptimizeList;
  TOrderByList OrderByList;
  TOrderByList GroupByList;
  // The hidden column of HAVING among Columns, -1 for none.
  int32_t HavingColumn = -1;
  // WHERE, FROM, INSERT, UPDATE and PIVOT subqueries in the order the parser met them; a
  // select-list subquery belongs to its column.
  std::vector<std::unique_ptr<TSqlAnalizer>> Subqueries;
  // Per WHERE subquery: a TSubqueryMode.
  std::vector<uint8_t> SubqueryModes;
  bool SelectsAll = false;
  std::vector<std::string> TableStars;
  // Per entry of TableStars: how many select columns were written before it, which is where its
  // columns go.
  std::vector<int32_t> TableStarColumns;
  TUpdateList UpdateList;
  TInsertList InsertList;
  // Per INSERT item: the index in Subqueries of its SELECT, -1 for VALUES.
  std::vector<int32_t> InsertSubqueries;
  TCreateTableList CreateTables;
  TCreateTableList AlterTables;
  bool IndexUnique = false;
  bool IndexDescending = false;
  std::vector<std::string> IndexColumns;
  std::string IndexName;
  std::string DdlTableName;
  std::string PivotText;
  std::vector<std::string> PivotValues;
  TColumnList TransformColumns;
  // The second SELECT of a UNION.
  std::unique_ptr<TSqlAnalizer> UnionAnalizer;
  bool PivotFromSubquery = false;
  std::string IntoAlias;
  TUserDefinedRange UserRange;
  int32_t TopCount = 0;
  int32_t TopPerGroup = 0;
};

}  // namespace sqlquery
