// The join tree a SELECT's sources are planned into: chained sources, JOIN clauses, right outer
// joins turned round, join comparisons taken out of the WHERE clause, pruning and the splitting
// of join conditions; the errors of each step at their positions; and the nested loop over the
// planned tree, with filters placed from the WHERE clause and the driving table chosen by the
// filtered record counts.
#include <algorithm>
#include <string>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/sql/tests/sql_tables.h"
#include "tablestore/sql/tests/sql_test_support.h"

namespace tablestore::sql_test {
namespace {

// A condition as text: columns qualified, operators by their codes.
std::string ConditionText(const TExpToken* Node) {
  if (Node == nullptr) return "";
  static const char* const kOperators[] = {"",  "",   "",   "=",   "<>",  ">",
                                           "<", ">=", "<=", "NOT", "AND", "OR"};
  switch (Node->Kind) {
    case kKindColumn:
      return Node->Qualifier + "." + Node->ColumnName;
    case kKindUnary:
      if (Node->Code == kOpNot) return "NOT " + ConditionText(Node->Left);
      return Node->Text + ConditionText(Node->Left);
    case kKindBinary: {
      const std::string op = Node->Code <= kOpOr ? kOperators[Node->Code] : Node->Text;
      return "(" + ConditionText(Node->Left) + " " + op + " " + ConditionText(Node->Right) + ")";
    }
    case kKindExtended:
    case kKindFunction: {
      std::string text = Node->Text + "(";
      for (size_t i = 0; i < Node->Arguments.size(); ++i) {
        text += (i > 0 ? ", " : "") + ConditionText(Node->Arguments[i]);
      }
      return text + ")";
    }
    default:
      return Node->Text;
  }
}

const char* KindName(uint8_t Kind) {
  switch (Kind) {
    case kJoinChained:
      return "chained";
    case kJoinInner:
      return "inner";
    case kJoinLeft:
      return "left";
    default:
      return "right";
  }
}

// The sources in list order with their join levels, joins and record conditions.
std::string PlanText(const TDataQuery& Query) {
  std::string text;
  for (const auto& source : Query.Sources) {
    if (!text.empty()) text += " | ";
    text += source->CorrelationName.Str() + std::to_string(source->JoinLevel);
    for (const auto& join : source->Joins) {
      text +=
          std::string(" ->") + join->Target->CorrelationName.Str() + " " + KindName(join->JoinKind);
      if (join->Condition.Get() != nullptr) text += " " + ConditionText(join->Condition.Get());
    }
    if (source->RecordCondition.Get() != nullptr) {
      text += " each " + ConditionText(source->RecordCondition.Get());
    }
  }
  return text;
}

class JoinPlanTest : public TSqlTest {
 protected:
  void SetUp() override {
    const std::vector<TTestColumn> columns = {{"x"}, {"y"}, {"z"}};
    for (const char* name : {"a", "b", "c"}) MakeTable(*database_, name, columns);
  }

  // Parses Text and plans its sources as a canned SELECT does.
  TDataQuery& Plan(const std::string& Text) {
    TDataQuery& query = *Parse(Text).Query();
    query.OpenSources();
    query.PlanSources();
    return query;
  }

  TParseError PlanError(const std::string& Text) {
    try {
      Plan(Text);
    } catch (const EStoreEngineError& e) {
      return {e.ErrorCode(), e.ContextMessage(), e.Line(), e.Column()};
    }
    return {};
  }
};

TEST_F(JoinPlanTest, SourcesFormATreeOfJoins) {
  const struct {
    const char* Text;
    const char* Plan;
    const char* Where;
    const char* JoinResidual;
  } cases[] = {
      // A comma join with a WHERE comparison is the JOIN ... ON of the same comparison.
      {"SELECT * FROM a, b WHERE a.x = b.y", "a1 ->b inner (a.x = b.y) | b2", "", ""},
      {"SELECT * FROM a JOIN b ON a.x = b.y", "a1 ->b inner (a.x = b.y) | b2", "", ""},
      {"SELECT * FROM a, b WHERE b.y = a.x", "a1 ->b inner (a.x = b.y) | b2", "", ""},
      {"SELECT * FROM a, b WHERE b.y > a.x", "a1 ->b inner (a.x < b.y) | b2", "", ""},
      {"SELECT * FROM a JOIN b ON b.y = a.x", "a1 ->b inner (a.x = b.y) | b2", "", ""},
      // Conditions on one table stay in the WHERE clause.
      {"SELECT * FROM a, b WHERE a.x = b.y AND b.z > 5 AND a.z = a.y",
       "a1 ->b inner (a.x = b.y) | b2", "((b.z > 5) AND (a.z = a.y))", ""},
      // An OR over two tables is tested on each joined row.
      {"SELECT * FROM a, b WHERE a.x = 1 OR b.y = 2", "a1 ->b chained | b2", "",
       "((a.x = 1) OR (b.y = 2))"},
      {"SELECT * FROM a, b WHERE NOT (a.x = b.y)", "a1 ->b chained | b2", "", "NOT (a.x = b.y)"},
      // Across a left outer join a comparison is a residual.
      {"SELECT * FROM a LEFT JOIN b ON a.x = b.y WHERE b.z = a.z", "a1 ->b left (a.x = b.y) | b2",
       "", "(a.z = b.z)"},
      {"SELECT * FROM a LEFT JOIN b ON a.x = b.y WHERE b.z IS NULL", "a1 ->b left (a.x = b.y) | b2",
       "(b.z = NULL)", ""},
      // A right outer join drives from its right side.
      {"SELECT * FROM a RIGHT JOIN b ON a.x = b.y", "b1 ->a left (b.y = a.x) | a2", "", ""},
      // Three tables: the join reaching c replaces b's chain to it.
      {"SELECT * FROM a, b, c WHERE a.x = c.x", "a1 ->b chained ->c inner (a.x = c.x) | b2 | c3",
       "", ""},
      {"SELECT * FROM a, b, c WHERE a.x = b.x AND b.y = c.y",
       "a1 ->b inner (a.x = b.x) | b2 ->c inner (b.y = c.y) | c3", "", ""},
      // c is reached from a; b's comparison with c turns b into c's target.
      {"SELECT * FROM a, b, c WHERE a.x = c.x AND b.y = c.y",
       "a1 ->c inner (a.x = c.x) | c2 ->b inner (c.y = b.y) | b3", "", ""},
      // An inner join hands its one-table conditions to the WHERE clause; conditions over both
      // tables that are no plain comparison are tested on each record of the target.
      {"SELECT * FROM a JOIN b ON a.x = b.y AND b.z > 5", "a1 ->b inner (a.x = b.y) | b2",
       "(b.z > 5)", ""},
      {"SELECT * FROM a JOIN b ON a.x = b.y AND (a.z = 1 OR b.z = 2)",
       "a1 ->b inner (a.x = b.y) | b2 each ((a.z = 1) OR (b.z = 2))", "", ""},
      // An outer join keeps its conditions on the target.
      {"SELECT * FROM a LEFT JOIN b ON a.x = b.y AND b.z > 5",
       "a1 ->b left ((a.x = b.y) AND (b.z > 5)) | b2", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TDataQuery& query = Plan(c.Text);
    EXPECT_EQ(PlanText(query), c.Plan);
    EXPECT_EQ(ConditionText(query.Where.Get()), c.Where);
    EXPECT_EQ(query.HasWhere, query.Where.Get() != nullptr);
    EXPECT_EQ(ConditionText(query.JoinResidual.Get()), c.JoinResidual);
    EXPECT_EQ(query.HasJoinResidual, query.JoinResidual.Get() != nullptr);
  }
}

TEST_F(JoinPlanTest, FaultyJoinsAreReportedAtTheirConditions) {
  const struct {
    const char* Text;
    const char* Message;
    int32_t Column;
  } cases[] = {
      {"SELECT * FROM a JOIN b ON 1 = 1", "JOIN clause expression for table b is invalid", 31},
      {"SELECT * FROM a JOIN b ON b.y = c.z JOIN c ON c.z = a.x",
       "Table correlation name c in JOIN clause expression is invalid", 33},
      {"SELECT * FROM a, b WHERE a.x + b.y = b.z",
       "The join condition cannot contain multiple table correlation names in either the left or "
       "right operand in WHERE clause",
       38},
      {"SELECT * FROM a JOIN b ON a.x = b.x RIGHT JOIN c ON b.y = c.y",
       "Table correlation name b is the target of multiple join conditions in the WHERE or JOIN "
       "clause",
       33},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const TParseError error = PlanError(c.Text);
    EXPECT_EQ(error.Code, STORE_SQLPARSE);
    EXPECT_EQ(error.Message, std::string(c.Message) + " in SELECT SQL statement");
    EXPECT_EQ(error.Line, 1);
    EXPECT_EQ(error.Column, c.Column);
  }
}

TEST_F(JoinPlanTest, ConditionsMustBeBooleanAndNameKnownColumns) {
  for (const char* text : {"SELECT * FROM a, b WHERE a.x + b.y", "SELECT * FROM a WHERE a.nope = 1",
                           "SELECT * FROM a JOIN b ON a.x = b.nope"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(PlanError(text).Code, STORE_SQLPARSE);
  }
}

// ---- The nested loop
// -----------------------------------------------------------------------------

class RowWalkTest : public JoinPlanTest {
 protected:
  void SetUp() override {
    const std::vector<TTestColumn> columns = {{"x"}, {"y"}, {"z"}};
    MakeTable(*database_, "a", columns, {{1}});
    MakeTable(*database_, "b", columns, {{2}});
    MakeTable(*database_, "c", columns);
    InsertRows(*database_, "a", {{"1", "10", "1"}, {"2", "20", "2"}, {"3", "30", "NULL"}});
    InsertRows(*database_, "b",
               {{"1", "2", "5"}, {"2", "3", "6"}, {"3", "3", "7"}, {"4", "4", "NULL"}});
    InsertRows(*database_, "c", {{"5", "1", "1"}, {"6", "2", "2"}});
  }

  // Every joined row as "a.x b.x ..." (the sources in FROM order), sorted.
  std::vector<std::string> Rows(const std::string& Text, bool NoReorder = false) {
    TDataQuery& query = Plan(Text);
    query.PrepareRowWalk(NoReorder);
    std::vector<TSourceTable*> written;
    for (const auto& source : query.Sources) written.push_back(source.get());
    std::sort(written.begin(), written.end(),
              [](const TSourceTable* A, const TSourceTable* B) { return A->Number < B->Number; });
    std::vector<std::string> rows;
    for (bool more = query.FirstRow(); more; more = query.NextRow()) {
      if (!query.JoinResidualHolds() || !query.WhereResidualHolds()) continue;
      std::string row;
      for (const TSourceTable* source : written) {
        row += (row.empty() ? "" : " ") + FieldText(*source->Cursor, 1, source->RecordBuffer);
      }
      rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

TEST_F(RowWalkTest, JoinedRowsAreEveryMatchingCombination) {
  using R = std::vector<std::string>;
  const struct {
    const char* Text;
    R Rows;
  } cases[] = {
      {"SELECT * FROM a, c", {"1 5", "1 6", "2 5", "2 6", "3 5", "3 6"}},
      {"SELECT * FROM a, b WHERE a.x = b.y", {"2 1", "3 2", "3 3"}},
      {"SELECT * FROM a JOIN b ON b.y = a.x WHERE b.z > 5", {"3 2", "3 3"}},
      {"SELECT * FROM a, b WHERE a.x < b.y AND a.x > 1", {"2 2", "2 3", "2 4", "3 4"}},
      {"SELECT * FROM a LEFT JOIN b ON a.x = b.y", {"1 NULL", "2 1", "3 2", "3 3"}},
      {"SELECT * FROM a LEFT JOIN b ON a.x = b.y WHERE b.z IS NULL", {"1 NULL"}},
      {"SELECT * FROM a LEFT JOIN b ON a.x = b.y AND b.z > 6", {"1 NULL", "2 NULL", "3 3"}},
      {"SELECT * FROM b RIGHT JOIN a ON a.x = b.y", {"1 2", "2 3", "3 3", "NULL 1"}},
      {"SELECT * FROM a, b WHERE a.x = 1 OR b.x = 1", {"1 1", "1 2", "1 3", "1 4", "2 1", "3 1"}},
      {"SELECT * FROM a, b, c WHERE a.x = b.y AND c.y = a.x", {"2 1 6"}},
      {"SELECT * FROM a JOIN b ON a.x = b.y AND (a.z = 2 OR b.z = 7)", {"2 1", "3 3"}},
      {"SELECT * FROM a LEFT JOIN b ON a.x = b.y LEFT JOIN c ON b.x = c.y",
       {"1 NULL NULL", "2 1 5", "3 2 6", "3 3 NULL"}},
      {"SELECT * FROM a, b WHERE a.x = b.y AND a.x = 9", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(Rows(c.Text), c.Rows);
    EXPECT_EQ(Rows(c.Text, true), c.Rows);
  }
}

TEST_F(RowWalkTest, TheDrivingTableIsTheCandidateWithFewestFilteredRecords) {
  // c has two records, a three: c drives unless NOJOINOPTIMIZE keeps a first.
  TDataQuery& query = Plan("SELECT * FROM a, c WHERE a.x = c.y");
  query.PrepareRowWalk(false);
  EXPECT_EQ(query.FirstSource()->CorrelationName.Str(), "c");
  TDataQuery& fixed = Plan("SELECT * FROM a, c WHERE a.x = c.y NOJOINOPTIMIZE");
  fixed.PrepareRowWalk(false);
  EXPECT_EQ(fixed.FirstSource()->CorrelationName.Str(), "a");
  // A filter of pass 1 narrows a to one record before the choice: a stays first.
  TDataQuery& narrowed = Plan("SELECT * FROM a, c WHERE a.x = c.y AND a.x = 2");
  narrowed.PrepareRowWalk(false);
  EXPECT_EQ(narrowed.FirstSource()->CorrelationName.Str(), "a");
}

// ---- Lookups of the inner table
// ------------------------------------------------------------------

// A join whose condition compares target columns with the owner's side keeps its filter from one
// owner row to the next and only gives it the new row's values: the rows and their order are
// those of a filter built afresh for each owner row, whatever values follow each other.
class JoinLookupTest : public JoinPlanTest {
 protected:
  void SetUp() override {
    const std::vector<TTestColumn> columns = {{"x"}, {"y"}, {"z"}};
    MakeTable(*database_, "a", columns);
    MakeTable(*database_, "b", columns, {{2}});
    // Owner keys in walk order: a repeat, a key without a match, NULL, the first key again.
    InsertRows(*database_, "a",
               {{"1", "2", "5"},
                {"2", "2", "6"},
                {"3", "9", "5"},
                {"4", "NULL", "5"},
                {"5", "2", "5"},
                {"6", "3", "7"},
                {"7", "3", "NULL"}});
    InsertRows(*database_, "b",
               {{"1", "2", "5"}, {"2", "3", "7"}, {"3", "2", "6"}, {"4", "4", "5"}});
  }

  // The joined rows as "a.x b.x" in the order the walk gives them; LookedUp tells whether b's
  // rows were looked up rather than read through a filter.
  std::vector<std::string> WalkOrder(const std::string& Text, bool* LookedUp = nullptr) {
    TDataQuery& query = Plan(Text);
    query.PrepareRowWalk(false);
    std::vector<std::string> rows;
    const TSourceTable& a = *query.FindSource("a");
    const TSourceTable& b = *query.FindSource("b");
    for (bool more = query.FirstRow(); more; more = query.NextRow()) {
      if (!query.JoinResidualHolds() || !query.WhereResidualHolds()) continue;
      rows.push_back(FieldText(*a.Cursor, 1, a.RecordBuffer) + " " +
                     FieldText(*b.Cursor, 1, b.RecordBuffer));
    }
    if (LookedUp != nullptr) *LookedUp = b.LookedUp;
    return rows;
  }

  // The rows of a statement's result, columns joined by " ", in the result's order.
  std::vector<std::string> Result(TQueryStatement& Statement) {
    TDataCursor* result = nullptr;
    Statement.Execute(result, 0, {}, {}, false, false, false);
    return ResultRowTexts(*result, Statement.Query()->ResultFields.size(), " ");
  }

  TQueryStatement& Prepared(const std::string& Text) {
    statement_ = std::make_unique<TQueryStatement>(*database_);
    statement_->Prepare(Text, 1, 1);
    return *statement_;
  }

  void Run(const std::string& Text) {
    TDataCursor* result = nullptr;
    Prepared(Text).Execute(result, 0, {}, {}, false, false, false);
  }
};

TEST_F(JoinLookupTest, EachOwnerRowFindsItsOwnMatchesInOrder) {
  using R = std::vector<std::string>;
  const struct {
    const char* Text;
    R Rows;
  } cases[] = {
      {"SELECT * FROM a, b WHERE a.y = b.y NOJOINOPTIMIZE",
       {"1 1", "1 3", "2 1", "2 3", "5 1", "5 3", "6 2", "7 2"}},
      {"SELECT * FROM a LEFT JOIN b ON a.y = b.y",
       {"1 1", "1 3", "2 1", "2 3", "3 NULL", "4 NULL", "5 1", "5 3", "6 2", "7 2"}},
      // Two keys refreshed together; the second one alone changes from row 1 to row 2.
      {"SELECT * FROM a, b WHERE a.y = b.y AND b.z = a.z NOJOINOPTIMIZE",
       {"1 1", "2 3", "5 1", "6 2"}},
      {"SELECT * FROM a, b WHERE b.y > a.y NOJOINOPTIMIZE",
       {"1 2", "1 4", "2 2", "2 4", "5 2", "5 4", "6 4", "7 4"}},
      {"SELECT * FROM a LEFT JOIN b ON b.y = a.y + 1",
       {"1 2", "2 2", "3 NULL", "4 NULL", "5 2", "6 4", "7 4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(WalkOrder(c.Text), c.Rows);
  }
}

// The inner table's rows are looked up for each owner row, through b's index on y where an
// equality serves: they come in the order of their slots, which a row put in a freed slot makes
// differ from the index's order of equal keys; the table's own WHERE conditions still apply, and
// the rest of the condition is tested on each row the index gives.
TEST_F(JoinLookupTest, LookedUpRowsAreThoseOfAFilterInSlotOrder) {
  Run("DELETE FROM b WHERE x = 1");
  InsertRows(*database_, "b", {{"5", "2", "5"}, {"6", "NULL", "7"}});
  using R = std::vector<std::string>;
  // b in slot order (x y z): 5 2 5 | 2 3 7 | 3 2 6 | 4 4 5 | 6 NULL 7.
  TDataCursor slots(*database_);
  slots.SetTableName("b");
  slots.OpenCursor();
  slots.SetIndexNumber(kNoActiveIndex);
  std::vector<uint8_t> record(static_cast<size_t>(slots.GetRecordSize()));
  R inSlotOrder;
  while (slots.GetNextRecord(record) == 0) inSlotOrder.push_back(FieldText(slots, 1, record));
  ASSERT_EQ(inSlotOrder, (R{"5", "2", "3", "4", "6"}));
  const struct {
    const char* Text;
    bool LookedUp;
    R Rows;
  } cases[] = {
      // NULL keys match each other.
      {"SELECT * FROM a, b WHERE a.y = b.y NOJOINOPTIMIZE",
       true,
       {"1 5", "1 3", "2 5", "2 3", "4 6", "5 5", "5 3", "6 2", "7 2"}},
      // The same rows through a filter, which no index answers.
      {"SELECT * FROM a, b WHERE a.y = b.y + 0 NOJOINOPTIMIZE",
       false,
       {"1 5", "1 3", "2 5", "2 3", "4 6", "5 5", "5 3", "6 2", "7 2"}},
      {"SELECT * FROM a, b WHERE a.y = b.y AND b.z = 5 NOJOINOPTIMIZE",
       true,
       {"1 5", "2 5", "5 5"}},
      {"SELECT * FROM a LEFT JOIN b ON a.y = b.y AND b.z = 5",
       true,
       {"1 5", "2 5", "3 NULL", "4 NULL", "5 5", "6 NULL", "7 NULL"}},
      {"SELECT * FROM a, b WHERE a.y = b.y AND b.z = a.z NOJOINOPTIMIZE",
       true,
       {"1 5", "2 3", "5 5", "6 2"}},
      // No equality: the lookup evaluates the comparison as a filter would.
      {"SELECT * FROM a, b WHERE b.y > a.y NOJOINOPTIMIZE",
       true,
       {"1 2", "1 4", "2 2", "2 4", "5 2", "5 4", "6 4", "7 4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    bool lookedUp = false;
    EXPECT_EQ(WalkOrder(c.Text, &lookedUp), c.Rows);
    EXPECT_EQ(lookedUp, c.LookedUp);
  }
}

TEST_F(JoinLookupTest, BothBoundsOfTheDrivingTablesIndexedColumnAreOneFilter) {
  MakeTable(*database_, "d", {{"x"}, {"y"}}, {{1}});
  InsertRows(*database_, "d", {{"1", "2"}, {"2", "3"}, {"3", "2"}, {"4", "3"}, {"5", "2"}});
  TDataQuery& query = Plan("SELECT * FROM d, b WHERE d.y = b.y AND d.x >= 2 AND d.x < 5");
  query.PrepareRowWalk(false);
  const TSourceTable& d = *query.FindSource("d");
  ASSERT_EQ(query.FirstSource(), &d);
  // One filter, which reads the overlap of the two key ranges in one scan.
  EXPECT_EQ(d.Cursor->GetFilterCount(), 1);
  EXPECT_EQ(d.Cursor->GetRecordCount(), 3);
}

TEST_F(JoinLookupTest, TextKeysUnderACaseInsensitiveIndex) {
  Run("CREATE TABLE m (k VARCHAR(8), w INTEGER)");
  Run("CREATE TABLE n (k VARCHAR(8), v INTEGER)");
  Run("CREATE NOCASE INDEX ByK ON n (k)");
  for (const char* row : {"'ab', 1", "'AB', 2", "'zz', 3", "'q', 4", "'Ab', 5"}) {
    Run(std::string("INSERT INTO m VALUES (") + row + ")");
  }
  for (const char* row : {"'aB', 10", "'ZZ', 20", "'x', 30", "'ab', 40"}) {
    Run(std::string("INSERT INTO n VALUES (") + row + ")");
  }
  EXPECT_EQ(Result(Prepared("SELECT m.w, n.v FROM m, n WHERE UPPER(m.k) = UPPER(n.k) "
                            "NOJOINOPTIMIZE")),
            (std::vector<std::string>{"1 10", "1 40", "2 10", "2 40", "3 20", "5 10", "5 40"}));
}

TEST_F(JoinLookupTest, EachExecutionReadsTheInnerTableAsItIsThen) {
  TQueryStatement& statement = Prepared("SELECT a.x, b.x FROM a, b WHERE a.y = b.y NOJOINOPTIMIZE");
  EXPECT_EQ(Result(statement).size(), 8u);
  InsertRows(*database_, "b", {{"6", "9", "5"}});
  EXPECT_EQ(Result(statement), (std::vector<std::string>{"1 1", "1 3", "2 1", "2 3", "3 6", "5 1",
                                                         "5 3", "6 2", "7 2"}));
}

// The same session changes the inner table between two owner rows with the same key (here
// from the progress callback at the first owner row, whose rows were looked up already): the
// owner rows after it find the inner rows as they are now, not those the same key found before;
// so they do within a transaction, and once it is rolled back the rows as they were.
TEST_F(JoinLookupTest, InnerRowsChangedBetweenOwnerRowsAreFoundAsTheyAreNow) {
  session_.SetProgressSteps(100);
  const auto run = [&](const char* Text) {
    TQueryStatement other(*database_);
    other.Prepare(Text, 1, 1);
    TDataCursor* none = nullptr;
    other.Execute(none, 0, {}, {}, false, false, false);
  };
  TQueryStatement& statement = Prepared("SELECT a.x, b.x FROM a, b WHERE a.y = b.y NOJOINOPTIMIZE");
  int calls = 0;
  bool change = true;
  statement.SetAbortProgressCallback(nullptr, [&](TObject*, TQueryStatement&, uint16_t, bool&) {
    if (++calls != 1 || !change) return;
    run("UPDATE b SET y = 3 WHERE x = 1");
    run("UPDATE b SET y = 2 WHERE x = 4");
  });
  using R = std::vector<std::string>;
  // Owner 1 keeps the rows it found (b 1 read before the change); owners 2 and 5 (y 2) then
  // find b 3 and b 4, owners 6 and 7 (y 3) b 1 and b 2.
  const R changed = {"1 1", "1 3", "2 3", "2 4", "5 3", "5 4", "6 1", "6 2", "7 1", "7 2"};
  const R original = {"1 1", "1 3", "2 1", "2 3", "5 1", "5 3", "6 2", "7 2"};
  for (const bool transaction : {true, false}) {
    SCOPED_TRACE(transaction ? "in a transaction" : "autocommit");
    calls = 0;
    change = true;
    if (transaction) run("START TRANSACTION");
    EXPECT_EQ(Result(statement), changed);
    EXPECT_GE(calls, 1);
    if (!transaction) continue;
    run("ROLLBACK");
    change = false;
    EXPECT_EQ(Result(statement), original);
  }
}

// The rows of a join take consecutive RecordIDs in the order they are joined, each once, and the
// result's primary index holds every one of them, execution after execution.
TEST_F(JoinLookupTest, JoinedRowsTakeConsecutiveRecordIDsInJoinOrder) {
  TQueryStatement& statement = Prepared("SELECT a.x, b.x FROM a, b WHERE a.y = b.y NOJOINOPTIMIZE");
  const std::vector<std::string> joined = {"1 1", "1 3", "2 1", "2 3", "5 1", "5 3", "6 2", "7 2"};
  for (int execution = 1; execution <= 2; ++execution) {
    SCOPED_TRACE(execution);
    TDataCursor* result = nullptr;
    statement.Execute(result, 0, {}, {}, false, false, false);
    ASSERT_EQ(result->GetActiveIndex(), kPrimaryIndexSlot);
    EXPECT_EQ(result->GetRecordCount(), static_cast<int32_t>(joined.size()));
    std::vector<uint8_t> record(static_cast<size_t>(result->GetRecordSize()));
    std::vector<std::string> rows;
    std::vector<int32_t> ids;
    result->SetToBegin();
    while (result->GetNextRecord(record) == 0) {
      rows.push_back(FieldText(*result, 1, record) + " " + FieldText(*result, 2, record));
      ids.push_back(TDataCursor::GetRecordID(record.data()));
    }
    EXPECT_EQ(rows, joined);
    for (size_t i = 0; i < ids.size(); ++i)
      EXPECT_EQ(ids[i], ids.front() + static_cast<int32_t>(i));
  }
}

// ---- Term orders
// ---------------------------------------------------------------------------------

// The WHERE comparisons and the FROM list in every order give the same rows: the tree reaches
// every table and closes no cycle, and a comparison that closes a cycle never runs before the
// table it reads has its row, whichever table drives.
class TermOrderTest : public TSqlTest {
 protected:
  void SetUp() override {
    for (int n = 1; n <= 4; ++n) {
      const std::string k = "k" + std::to_string(n);
      MakeTable(*database_, "p" + std::to_string(n), {{k}, {"v" + std::to_string(n)}});
      std::vector<std::vector<std::string>> rows;
      for (int key = 1; key <= 3; ++key) {
        rows.push_back({std::to_string(key), std::to_string(10 * n + key)});
      }
      InsertRows(*database_, "p" + std::to_string(n), rows);
    }
    MakeTable(*database_, "q1", {{"a1"}, {"b1"}});
    InsertRows(*database_, "q1", {{"1", "1"}, {"2", "2"}, {"3", "3"}, {"1", "2"}, {"2", "1"}});
    MakeTable(*database_, "q2", {{"a2"}});
    InsertRows(*database_, "q2", {{"1"}, {"2"}, {"3"}, {"4"}});
    MakeTable(*database_, "q3", {{"a3"}, {"b3"}});
    InsertRows(*database_, "q3", {{"1", "1"}, {"2", "1"}});
  }

  // The rows of the statement, columns joined by " ", sorted.
  std::vector<std::string> Rows(const std::string& Text) {
    statement_ = std::make_unique<TQueryStatement>(*database_);
    std::vector<std::string> rows;
    try {
      statement_->Prepare(Text, 1, 1);
      TDataCursor* result = nullptr;
      statement_->Execute(result, 0, {}, {}, false, false, false);
      const auto columns = static_cast<int32_t>(statement_->Query()->ResultFields.size());
      std::vector<uint8_t> record(static_cast<size_t>(result->GetRecordSize()));
      result->SetToBegin();
      while (result->GetNextRecord(record) == 0) {
        std::string row;
        for (int32_t i = 1; i <= columns; ++i) {
          row += (i > 1 ? " " : "") + FieldText(*result, i, record);
        }
        rows.push_back(row);
      }
    } catch (const EStoreEngineError& e) {
      ADD_FAILURE() << e.Message();
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

// Every order of Items joined by Separator.
std::vector<std::string> Orders(std::vector<std::string> Items, const std::string& Separator) {
  std::sort(Items.begin(), Items.end());
  std::vector<std::string> orders;
  do {
    std::string text;
    for (const std::string& item : Items) text += (text.empty() ? "" : Separator) + item;
    orders.push_back(text);
  } while (std::next_permutation(Items.begin(), Items.end()));
  return orders;
}

TEST_F(TermOrderTest, AnOrderOfTermsOrTablesNeverLosesOrNullsARow) {
  std::vector<std::string> expected;
  for (int first = 1; first <= 3; ++first) {
    for (int key = 1; key <= 3; ++key) {
      expected.push_back(std::to_string(10 + first) + " " + std::to_string(20 + key) + " " +
                         std::to_string(30 + key) + " " + std::to_string(40 + key));
    }
  }
  std::sort(expected.begin(), expected.end());
  for (const std::string& from : Orders({"p1", "p2", "p3", "p4"}, ", ")) {
    for (const std::string& where : Orders({"k3 = k4", "k2 = k4"}, " AND ")) {
      const std::string text = "SELECT v1, v2, v3, v4 FROM " + from + " WHERE " + where;
      SCOPED_TRACE(text);
      EXPECT_EQ(Rows(text), expected);
      EXPECT_EQ(Rows("SELECT COUNT(*) FROM " + from + " WHERE " + where),
                std::vector<std::string>{"9"});
    }
  }
  for (const char* text :
       {"SELECT v1, v2, v3, v4 FROM p1, p2, p3 JOIN p4 ON k3 = k4 WHERE k2 = k4",
        "SELECT v1, v2, v3, v4 FROM p1, p2 JOIN p4 ON k2 = k4, p3 WHERE k3 = k4",
        "SELECT v1, v2, v3, v4 FROM p2 JOIN p4 ON k2 = k4, p1, p3 WHERE k4 = k3"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Rows(text), expected);
  }
}

TEST_F(TermOrderTest, AComparisonClosingACycleKeepsItsRowsWhicheverTableDrives) {
  // q3 has the fewest records and would drive; b1 = b3 reads q1, which the walk then reaches only
  // below q3.
  const std::vector<std::string> expected = {"1 1 1 1 1", "2 1 2 2 1"};
  for (const std::string& where : Orders({"a1 = a2", "a2 = a3", "b1 = b3"}, " AND ")) {
    for (const char* options : {"", " NOJOINOPTIMIZE"}) {
      const std::string text = "SELECT a1, b1, a2, a3, b3 FROM q1, q2, q3 WHERE " + where + options;
      SCOPED_TRACE(text);
      EXPECT_EQ(Rows(text), expected);
    }
  }
}

// Owner rows that repeat an earlier row's key values find the inner rows it found. Keys of one
// and of two text columns of different lengths, NULL owner keys, an integer owner column against
// a float inner column and a condition on the inner table alone, with either table driving and
// the tables and terms in every order, give the rows a nested loop over the two tables gives.
class RepeatedKeysTest : public TermOrderTest {
 protected:
  struct TRow {
    const char* Id;
    const char* T1;
    const char* T2;
    const char* Number;
  };
  // o's rows repeat keys in several ways; i has no NULL key.
  const std::vector<TRow> owners_ = {
      {"1", "a", "x", "1"}, {"2", "ab", "x", "2"},      {"3", "a", "y", "1"},
      {"4", "a", "x", "3"}, {"5", "NULL", "x", "NULL"}, {"6", "ab", "x", "2"},
      {"7", "a", "x", "1"}, {"8", "b", "y", "4"},       {"9", "ab", "y", "NULL"}};
  const std::vector<TRow> inners_ = {{"10", "a", "x", "1"},
                                     {"11", "ab", "x", "2"},
                                     {"12", "a", "y", "5"},
                                     {"13", "a", "x", "3"},
                                     {"14", "ab", "y", "2"}};

  void SetUp() override {
    TermOrderTest::SetUp();
    const auto make = [&](const std::string& Name, uint8_t NumberType,
                          const std::vector<TRow>& Rows) {
      MakeTable(
          *database_, Name,
          {{"id"}, {"t1", kFieldTypeString, 4}, {"t2", kFieldTypeString, 4}, {"num", NumberType}},
          {{2}, {4}});
      std::vector<std::vector<std::string>> rows;
      for (const TRow& row : Rows) rows.push_back({row.Id, row.T1, row.T2, row.Number});
      InsertRows(*database_, Name, rows);
    };
    make("o", kFieldTypeInteger, owners_);
    make("i", kFieldTypeFloat, inners_);
  }

  // "o.id i.id" for each pair that Match accepts, sorted; an owner without one as "o.id NULL"
  // when Outer.
  template <typename TMatch>
  std::vector<std::string> NestedLoop(TMatch Match, bool Outer) const {
    std::vector<std::string> rows;
    for (const TRow& owner : owners_) {
      bool found = false;
      for (const TRow& inner : inners_) {
        if (!Match(owner, inner)) continue;
        rows.push_back(std::string(owner.Id) + " " + inner.Id);
        found = true;
      }
      if (Outer && !found) rows.push_back(std::string(owner.Id) + " NULL");
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

TEST_F(RepeatedKeysTest, RowsRepeatingAKeyFindWhatItFound) {
  const auto same = [](const char* A, const char* B) {
    return std::string(A) != "NULL" && std::string(A) == B;
  };
  const auto number = [](const char* Text) { return std::stod(Text); };
  const auto t1 = [&](const TRow& O, const TRow& I) { return same(O.T1, I.T1); };
  const auto t1t2 = [&](const TRow& O, const TRow& I) {
    return same(O.T1, I.T1) && same(O.T2, I.T2);
  };
  const auto num = [&](const TRow& O, const TRow& I) {
    return std::string(O.Number) != "NULL" && number(O.Number) == number(I.Number);
  };
  const auto t1Above = [&](const TRow& O, const TRow& I) {
    return same(O.T1, I.T1) && number(I.Number) > 1;
  };
  const struct {
    std::vector<std::string> Terms;
    std::vector<std::string> Rows;
  } cases[] = {
      {{"o.t1 = i.t1"}, NestedLoop(t1, false)},
      {{"o.t1 = i.t1", "i.t2 = o.t2"}, NestedLoop(t1t2, false)},
      {{"o.num = i.num"}, NestedLoop(num, false)},
      {{"o.t1 = i.t1", "i.num > 1"}, NestedLoop(t1Above, false)},
  };
  for (const auto& c : cases) {
    for (const std::string& from : Orders({"o", "i"}, ", ")) {
      for (const std::string& where : Orders(c.Terms, " AND ")) {
        for (const char* options : {"", " NOJOINOPTIMIZE"}) {
          const std::string text = "SELECT o.id, i.id FROM " + from + " WHERE " + where + options;
          SCOPED_TRACE(text);
          EXPECT_EQ(Rows(text), c.Rows);
        }
      }
    }
  }
  // o's rows keep to o's order in an outer join: each looks i up.
  for (const std::string& on : Orders({"o.t1 = i.t1", "i.t2 = o.t2"}, " AND ")) {
    const std::string text = "SELECT o.id, i.id FROM o LEFT JOIN i ON " + on;
    SCOPED_TRACE(text);
    EXPECT_EQ(Rows(text), NestedLoop(t1t2, true));
  }
}

// Comparisons between values of two types: a join whose inner rows are looked up through an
// index or read through a filter, a sub-select IN and a WHERE on an indexed column give the rows
// the comparison gives when it is evaluated for each row. A value of the other side's type
// stands for a value only where it is that value: FLOAT 1.5 is no INTEGER 1 (and INTEGER > 1.5
// is INTEGER >= 2), a timestamp at noon is no date, TRUE is every non-zero integer.
class MixedTypesTest : public TermOrderTest {
 protected:
  // A stored value as its text and the number it stands for: a boolean as 0 or 1, a day or a
  // timestamp in days (noon is half a day); texts by their text.
  struct TValue {
    std::string Text;
    long double Number;
  };
  enum TFamily { kNumber, kInteger, kTruth, kDay, kText };
  struct TType {
    std::string Table;
    TTestColumn Column;
    TFamily Family;
    std::vector<TValue> Values;
    bool Float = false;  // compared with numbers as a float
  };
  // Each table holds the values its type stores exactly, NULL among them, indexed.
  std::vector<TType> types_ = {
      {"tsmall", {"n", kFieldTypeSmallInt}, kInteger, {{"1", 1}, {"2", 2}, {"-1", -1}, {"0", 0}}},
      {"tint",
       {"n", kFieldTypeInteger},
       kInteger,
       {{"1", 1}, {"2", 2}, {"-1", -1}, {"-2", -2}, {"70000", 70000}}},
      // Beyond 2^53 several large integers equal one float.
      {"tlarge",
       {"n", kFieldTypeLargeInt},
       kInteger,
       {{"1", 1},
        {"2", 2},
        {"-2", -2},
        {"9007199254740992", 9007199254740992.0L},
        {"9007199254740993", 9007199254740993.0L}}},
      {"tfloat",
       {"n", kFieldTypeFloat},
       kNumber,
       {{"1", 1},
        {"1.5", 1.5},
        {"-1.5", -1.5},
        {"2", 2},
        {"1.125", 1.125},
        {"70000", 70000},
        {"9007199254740992", 9007199254740992.0L}},
       true},
      {"tmoney",
       {"n", kFieldTypeFloat, 0, 0, kSubTypeMoney},
       kNumber,
       {{"1.5", 1.5}, {"2", 2}, {"-1", -1}, {"1.25", 1.25}},
       true},
      {"tbcd",
       {"n", kFieldTypeBcd, 0, 2},
       kNumber,
       {{"1", 1}, {"1.5", 1.5}, {"-1.5", -1.5}, {"1.25", 1.25}, {"70000", 70000}}},
      {"tbool", {"n", kFieldTypeBoolean}, kTruth, {{"TRUE", 1}, {"FALSE", 0}}},
      {"tdate", {"n", kFieldTypeDate}, kDay, {{"2020-01-02", 2}, {"2020-01-03", 3}}},
      {"tstamp",
       {"n", kFieldTypeTimestamp},
       kDay,
       {{"2020-01-02 00:00:00", 2}, {"2020-01-02 12:00:00", 2.5}, {"2020-01-01 00:00:00", 1}}},
      {"tshort", {"n", kFieldTypeString, 4}, kText, {{"a", 0}, {"ab", 0}, {"b", 0}}},
      {"tlong", {"n", kFieldTypeString, 8}, kText, {{"ab", 0}, {"abcdef", 0}, {"b", 0}}},
  };

  void SetUp() override {
    TermOrderTest::SetUp();
    for (TType& type : types_) {
      type.Values.push_back({"NULL", 0});
      MakeTable(*database_, type.Table, {{"id"}, type.Column}, {{2}});
      std::vector<std::vector<std::string>> rows;
      for (size_t i = 0; i < type.Values.size(); ++i) {
        rows.push_back({std::to_string(i + 1), type.Values[i].Text});
      }
      InsertRows(*database_, type.Table, rows);
    }
  }

  // The operators that compare values of the two families; none when they are not comparable.
  static std::vector<std::string> Operators(TFamily Left, TFamily Right) {
    const auto numeric = [](TFamily F) { return F == kNumber || F == kInteger; };
    if ((numeric(Left) && numeric(Right)) || (Left == kDay && Right == kDay) ||
        (Left == kText && Right == kText)) {
      return {"=", "<>", "<", ">", "<=", ">="};
    }
    if ((Left == kTruth || Left == kInteger) && (Right == kTruth || Right == kInteger)) {
      return {"=", "<>"};
    }
    return {};
  }

  // Left Op Right evaluated for a row: NULL equals NULL alone, an order of texts takes a NULL as
  // the empty text, any other order holds between a NULL and a value for no row and between two
  // NULLs as between equal values; numbers exactly, or as floats when one is a float; an integer
  // and a boolean as truth values.
  static bool Holds(const std::string& Op, const TValue& Left, TFamily LeftFamily,
                    const TValue& Right, TFamily RightFamily, bool Float) {
    const bool leftNull = Left.Text == "NULL";
    const bool rightNull = Right.Text == "NULL";
    int order = 0;
    if (LeftFamily == kText) {
      order =
          (leftNull ? std::string() : Left.Text).compare(rightNull ? std::string() : Right.Text);
    } else if (LeftFamily == kTruth || RightFamily == kTruth) {
      order = (Left.Number != 0) == (Right.Number != 0) ? 0 : 1;
    } else if (!leftNull && !rightNull) {
      const auto a = Float ? static_cast<double>(Left.Number) : Left.Number;
      const auto b = Float ? static_cast<double>(Right.Number) : Right.Number;
      order = a < b ? -1 : a > b ? 1 : 0;
    }
    if (Op == "=" || Op == "<>") {
      const bool equal = leftNull || rightNull ? leftNull && rightNull : order == 0;
      return (Op == "=") == equal;
    }
    if (leftNull != rightNull && LeftFamily != kText) return false;
    if (Op == "<") return order < 0;
    if (Op == ">") return order > 0;
    if (Op == "<=") return order <= 0;
    return order >= 0;
  }

  static std::string Mirrored(const std::string& Op) {
    if (Op == "<") return ">";
    if (Op == ">") return "<";
    if (Op == "<=") return ">=";
    if (Op == ">=") return "<=";
    return Op;
  }
};

TEST_F(MixedTypesTest, AJoinGivesTheRowsOfTheComparisonEvaluatedForEachRow) {
  for (const TType& o : types_) {
    for (const TType& i : types_) {
      for (const std::string& op : Operators(o.Family, i.Family)) {
        std::vector<std::string> inner;
        std::vector<std::string> outer;
        std::vector<std::string> in;
        for (size_t a = 0; a < o.Values.size(); ++a) {
          bool found = false;
          bool equal = false;
          for (size_t b = 0; b < i.Values.size(); ++b) {
            const bool asFloat = o.Float || i.Float;
            equal = equal || Holds("=", o.Values[a], o.Family, i.Values[b], i.Family, asFloat);
            if (!Holds(op, o.Values[a], o.Family, i.Values[b], i.Family, asFloat)) continue;
            inner.push_back(std::to_string(a + 1) + " " + std::to_string(b + 1));
            found = true;
          }
          if (!found) outer.push_back(std::to_string(a + 1) + " NULL");
          if (equal) in.push_back(std::to_string(a + 1));
        }
        outer.insert(outer.end(), inner.begin(), inner.end());
        std::sort(inner.begin(), inner.end());
        std::sort(outer.begin(), outer.end());
        const std::string tables[] = {o.Table + " o, " + i.Table + " i",
                                      i.Table + " i, " + o.Table + " o"};
        const std::string terms[] = {"o.n " + op + " i.n", "i.n " + Mirrored(op) + " o.n"};
        for (const std::string& from : tables) {
          for (const std::string& term : terms) {
            for (const char* options : {"", " NOJOINOPTIMIZE"}) {
              const std::string text =
                  "SELECT o.id, i.id FROM " + from + " WHERE " + term + options;
              SCOPED_TRACE(text);
              EXPECT_EQ(Rows(text), inner);
            }
          }
        }
        for (const std::string& term : terms) {
          const std::string text =
              "SELECT o.id, i.id FROM " + o.Table + " o LEFT JOIN " + i.Table + " i ON " + term;
          SCOPED_TRACE(text);
          EXPECT_EQ(Rows(text), outer);
        }
        if (op == "=") {
          const std::string text =
              "SELECT o.id FROM " + o.Table + " o WHERE o.n IN (SELECT n FROM " + i.Table + ")";
          SCOPED_TRACE(text);
          EXPECT_EQ(Rows(text), in);
        }
      }
    }
  }
}

TEST_F(MixedTypesTest, AConstantOfAnotherTypeSelectsTheRowsItEqualsOrOrders) {
  const struct {
    const char* Literal;
    TValue Value;
    TFamily Family;
    bool Float = false;
  } constants[] = {
      {"1", {"1", 1}, kInteger},
      {"70000", {"70000", 70000}, kInteger},
      {"1.0", {"1.0", 1}, kNumber, true},
      {"1.5", {"1.5", 1.5}, kNumber, true},
      {"-1.5", {"-1.5", -1.5}, kNumber, true},
      {"1.125", {"1.125", 1.125}, kNumber, true},
      {"9007199254740992.0", {"", 9007199254740992.0L}, kNumber, true},
      {"TRUE", {"TRUE", 1}, kTruth},
      {"FALSE", {"FALSE", 0}, kTruth},
      {"CAST('2020-01-02 12:00:00' AS TIMESTAMP)", {"", 2.5}, kDay},
      {"CAST('2020-01-02 00:00:00' AS TIMESTAMP)", {"", 2}, kDay},
      {"CAST('2020-01-02' AS DATE)", {"", 2}, kDay},
      {"'ab'", {"ab", 0}, kText},
  };
  for (const TType& t : types_) {
    for (const auto& c : constants) {
      for (const std::string& op : Operators(t.Family, c.Family)) {
        std::vector<std::string> rows;
        for (size_t a = 0; a < t.Values.size(); ++a) {
          if (Holds(op, t.Values[a], t.Family, c.Value, c.Family, t.Float || c.Float)) {
            rows.push_back(std::to_string(a + 1));
          }
        }
        std::vector<std::string> wheres = {"t.n " + op + " " + c.Literal,
                                           std::string(c.Literal) + " " + Mirrored(op) + " t.n"};
        if (op == "=") wheres.push_back("t.n IN (" + std::string(c.Literal) + ")");
        for (const std::string& where : wheres) {
          const std::string text = "SELECT t.id FROM " + t.Table + " t WHERE " + where;
          SCOPED_TRACE(text);
          EXPECT_EQ(Rows(text), rows);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tablestore::sql_test
