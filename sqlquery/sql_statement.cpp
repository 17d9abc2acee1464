/*
 * Copies a recorded statement as a deep value, so that source and copy share no sub-analyser.
 * Assignment copies texts, flags and lists member by member and hands each nested statement to
 * CopyAnalizer, which assigns in turn, so the copying recurses through subqueries and UNION
 * partners. Copied analysers still point to the source's query component.
 */
#include "sqlquery/sql_statement.h"

#include "sqlquery/sql_analizer.h"

namespace sqlquery {
namespace {

// A new analyser of `Source`'s query holding a copy of its statement, `Parent` its parent.
std::unique_ptr<TSqlAnalizer> CopyAnalizer(const TSqlAnalizer& Source, TSqlAnalizer* Parent) {
  auto copy = std::make_unique<TSqlAnalizer>(Parent, Source.Query);
  // The cast picks the statement's assignment, since the analyser's own is deleted; parser, result
  // set and compiled expressions stay those of a fresh analyser.
  static_cast<TSqlStatement&>(*copy) = Source;
  return copy;
}

// Copies the columns of `Source` into `Target`, each column's select-list subqueries with it.
void CopyColumns(TColumnList& Target, const TColumnList& Source, TSqlAnalizer* Owner) {
  // Must come first: it gives Target the items that the loop then addresses by the same index.
  Target.Assign(Source);
  for (int32_t i = 0; i < Source.Count(); ++i) {
    for (const std::unique_ptr<TObject>& subquery : Source.Items(i)->SubqueryList()) {
      Target.Items(i)->SubqueryList().push_back(
          CopyAnalizer(*static_cast<const TSqlAnalizer*>(subquery.get()), Owner));
    }
  }
}

}  // namespace

TSqlStatement::TSqlStatement(TSqlAnalizer* Owner) : JoinList(Owner) {}

TSqlStatement::TSqlStatement(const TSqlStatement& Source) : TSqlStatement(nullptr) {
  *this = Source;
}

// Defined here, where TSqlAnalizer is complete, because the header only declares it and destroying
// the unique_ptr members needs the full type.
TSqlStatement::~TSqlStatement() = default;

TSqlStatement& TSqlStatement::operator=(const TSqlStatement& Source) {
  // Without this, Subqueries.clear() below would destroy the very sub-analysers about to be
  // copied.
  if (&Source == this) return *this;
  TSqlAnalizer* owner = JoinList.Analizer();
  StatementType = Source.StatementType;
  CopyColumns(Columns, Source.Columns, owner);
  IsDistinct = Source.IsDistinct;
  Tables.Assign(Source.Tables);
  JoinList.Assign(Source.JoinList);
  WhereJoinLefts = Source.WhereJoinLefts;
  WhereJoinRights = Source.WhereJoinRights;
  WhereText = Source.WhereText;
  OptimizeList.Assign(Source.OptimizeList);
  OrderByList.Assign(Source.OrderByList);
  GroupByList.Assign(Source.GroupByList);
  HavingColumn = Source.HavingColumn;
  Subqueries.clear();
  for (const std::unique_ptr<TSqlAnalizer>& subquery : Source.Subqueries) {
    // Order matters: SubqueryModes, InsertSubqueries and the "(subquery N)" placeholders in
    // WhereText refer to entries by index.
    Subqueries.push_back(CopyAnalizer(*subquery, owner));
  }
  SubqueryModes = Source.SubqueryModes;
  SelectsAll = Source.SelectsAll;
  TableStars = Source.TableStars;
  TableStarColumns = Source.TableStarColumns;
  UpdateList.Assign(Source.UpdateList);
  InsertList.Assign(Source.InsertList);
  InsertSubqueries = Source.InsertSubqueries;
  CreateTables.Assign(Source.CreateTables);
  AlterTables.Assign(Source.AlterTables);
  IndexUnique = Source.IndexUnique;
  IndexDescending = Source.IndexDescending;
  IndexColumns = Source.IndexColumns;
  IndexName = Source.IndexName;
  DdlTableName = Source.DdlTableName;
  PivotText = Source.PivotText;
  PivotValues = Source.PivotValues;
  CopyColumns(TransformColumns, Source.TransformColumns, owner);
  // The second SELECT of a UNION shares the first one's parent.
  UnionAnalizer.reset();
  if (Source.UnionAnalizer) {
    // A statement without an owner has no parent to pass on, so its partner gets nullptr.
    UnionAnalizer =
        CopyAnalizer(*Source.UnionAnalizer, owner != nullptr ? owner->ParentAnalizer : nullptr);
  }
  PivotFromSubquery = Source.PivotFromSubquery;
  IntoAlias = Source.IntoAlias;
  UserRange = Source.UserRange;
  TopCount = Source.TopCount;
  TopPerGroup = Source.TopPerGroup;
  return *this;
}

}  // namespace sqlquery
