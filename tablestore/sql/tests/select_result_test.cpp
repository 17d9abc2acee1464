// SELECT results: live or canned, the names and descriptors of the result columns, the row limit
// and TOP, DISTINCT, set operations against a multiset reference, and the aggregates' arithmetic
// (counts over NULLs and over no rows, AVG types, STDDEV, totals that leave their type).
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/expr/engine_link.h"
#include "tablestore/sql/tests/sql_tables.h"
#include "tablestore/sql/tests/sql_test_support.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/os_layer.h"

namespace tablestore::sql_test {
namespace {

class SelectResultTest : public TSqlTest {
 protected:
  void SetUp() override {
    MakeTable(*database_, "t", {{"a"}, {"b"}, {"s", kFieldTypeString, 10}, {"f", kFieldTypeFloat}},
              {{1}});
    FillTable();
  }

  void FillTable() {
    InsertRows(*database_, "t",
               {{"1", "10", "x", "2"},
                {"2", "20", "y", "4"},
                {"2", "NULL", "x", "4"},
                {"3", "30", "NULL", "4"},
                {"3", "30", "z", "5"}});
  }

  TQueryStatement& Prepare(const std::string& Text, bool Live = false, int32_t MaxRows = -1) {
    statement_ = std::make_unique<TQueryStatement>(*database_);
    statement_->SetRequestLive(Live);
    statement_->SetMaxRowCount(MaxRows);
    statement_->Prepare(Text, 1, 1);
    return *statement_;
  }

  // The rows of the result, columns joined by " | ", in the result's order.
  std::vector<std::string> Rows(const std::string& Text, bool Live = false, int32_t MaxRows = -1) {
    return RowsOf(Prepare(Text, Live, MaxRows));
  }

  // The rows of the prepared statement's result, as Rows gives them.
  std::vector<std::string> RowsOf(TQueryStatement& Statement) {
    TDataCursor* result = nullptr;
    Statement.Execute(result, 0, {}, {}, false, false, false);
    const std::vector<std::string> rows =
        ResultRowTexts(*result, Statement.Query()->ResultFields.size(), " | ");
    EXPECT_EQ(static_cast<int32_t>(rows.size()), Statement.RowsAffected());
    return rows;
  }

  std::vector<std::string> Sorted(std::vector<std::string> Rows) {
    std::sort(Rows.begin(), Rows.end());
    return Rows;
  }
};

TEST_F(SelectResultTest, LiveOnlyWhenTheSourceCursorIsTheResult) {
  const struct {
    const char* Text;
    bool Live;
  } cases[] = {
      {"SELECT * FROM t WHERE a > 1", true},
      {"SELECT a, b, s, f FROM t", true},
      {"SELECT * FROM t ORDER BY a", true},
      {"SELECT DISTINCT * FROM t", false},
      {"SELECT * FROM t, t u", false},
      {"SELECT * FROM t TOP 2", false},
      {"SELECT a, COUNT(*) FROM t GROUP BY a", false},
      {"SELECT * FROM t ORDER BY b", false},
      {"SELECT * INTO t2 FROM t", false},
      {"SELECT a FROM t", true},
      {"SELECT s, a FROM t WHERE a > 1", true},
      {"SELECT a + 1 AS a, b, s, f FROM t", true},
      {"SELECT a, UPPER(s) AS u FROM t", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(Prepare(c.Text, true).ResultIsLive(), c.Live);
    EXPECT_FALSE(Prepare(c.Text, false).ResultIsLive());
    // Live and canned give the same rows.
    EXPECT_EQ(Sorted(Rows(c.Text, true)), Sorted(Rows(c.Text, false)));
  }
}

// An IN sub-query is only asked which values its column holds: DISTINCT, and a GROUP BY whose
// groups keep each value exactly, are dropped and it reads its source directly; a text's groups
// (one under the locale's order), HAVING, TOP and an expression keep a result table of its own.
TEST_F(SelectResultTest, AnInSubQueryReadsItsSourceWhereDistinctOrGroupsChangeNoValue) {
  using R = std::vector<std::string>;
  const struct {
    const char* Text;
    bool SubQueryLive;
    R Rows;  // a, sorted
  } cases[] = {
      {"SELECT a FROM t WHERE b IN (SELECT DISTINCT b FROM t WHERE a > 1)",
       true,
       {"2", "2", "3", "3"}},
      {"SELECT a FROM t WHERE b NOT IN (SELECT b FROM t WHERE a < 3 GROUP BY b)", true, {"3", "3"}},
      {"SELECT a FROM t WHERE f IN (SELECT f FROM t WHERE s = 'x' GROUP BY f)",
       true,
       {"1", "2", "2", "3"}},
      {"SELECT a FROM t WHERE s IN (SELECT DISTINCT s FROM t WHERE a = 3)", true, {"3", "3"}},
      {"SELECT a FROM t WHERE a IN (SELECT DISTINCT a FROM t WHERE b > 100)", true, {}},
      {"SELECT a FROM t WHERE s IN (SELECT s FROM t WHERE a > 1 GROUP BY s)",
       false,
       {"1", "2", "2", "3", "3"}},
      {"SELECT a FROM t WHERE b IN (SELECT b FROM t GROUP BY b HAVING b = 30)", false, {"3", "3"}},
      {"SELECT a FROM t WHERE b IN (SELECT DISTINCT b FROM t WHERE b IS NOT NULL ORDER BY b DESC "
       "TOP 1)",
       false,
       {"3", "3"}},
      {"SELECT a FROM t WHERE a IN (SELECT DISTINCT b / 10 FROM t)",
       false,
       {"1", "2", "2", "3", "3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TQueryStatement& statement = Prepare(c.Text);
    ASSERT_EQ(statement.Query()->SubQueries.size(), 1u);
    EXPECT_EQ(statement.Query()->SubQueries[0]->ResultIsLive, c.SubQueryLive);
    EXPECT_EQ(Sorted(RowsOf(statement)), c.Rows);
  }
}

// A live result shows the select items in their order, names and types on the source's cursor:
// a plain column is the source's field where the record keeps it, an expression a computed field
// after the record. Edits of a plain column reach the table; a computed field takes no value.
TEST_F(SelectResultTest, LiveColumnListsAndExpressionsEditTheirTable) {
  const struct {
    const char* Text;
    std::vector<std::string> Names;
    std::vector<std::string> Rows;
    int32_t Edited;  // the position written in the first row
    const char* Value;
    std::vector<std::string> Table;  // a, s of t afterwards, by a
  } cases[] = {
      {"SELECT a FROM t WHERE b = 10",
       {"a"},
       {"1"},
       1,
       "7",
       {"2 | y", "2 | x", "3 | NULL", "3 | z", "7 | x"}},
      {"SELECT s, a FROM t WHERE a > 2",
       {"s", "a"},
       {"NULL | 3", "z | 3"},
       1,
       "w",
       {"1 | x", "2 | y", "2 | x", "3 | w", "3 | z"}},
      {"SELECT a, UPPER(s) AS u FROM t WHERE a = 2",
       {"a", "u"},
       {"2 | Y", "2 | X"},
       2,
       "q",
       {"1 | x", "2 | y", "2 | x", "3 | NULL", "3 | z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TDataCursor* emptied = nullptr;
    Prepare("DELETE FROM t").Execute(emptied, 0, {}, {}, false, false, false);
    FillTable();
    TQueryStatement& statement = Prepare(c.Text, true);
    ASSERT_TRUE(statement.ResultIsLive());
    TDataCursor* result = nullptr;
    statement.Execute(result, 0, {}, {}, false, false, false);
    ASSERT_EQ(result->GetFieldCount(), static_cast<int32_t>(c.Names.size()));
    std::vector<std::string> names;
    for (int32_t i = 1; i <= result->GetFieldCount(); ++i) {
      names.push_back(result->GetFieldDefAt(i).Name());
    }
    EXPECT_EQ(names, c.Names);
    std::vector<uint8_t> record(static_cast<size_t>(result->GetRecordSize()));
    std::vector<std::string> rows;
    result->SetToBegin();
    while (result->GetNextRecord(record) == 0) {
      std::string row;
      for (int32_t i = 1; i <= result->GetFieldCount(); ++i) {
        row += (i > 1 ? " | " : "") + ColumnText(*result, i, record);
      }
      rows.push_back(row);
    }
    EXPECT_EQ(rows, c.Rows);
    // The first row edited through the result.
    result->SetToBegin();
    ASSERT_EQ(result->GetNextRecord(record), 0);
    ASSERT_EQ(result->GetCurrentRecord(record, true), 0);
    const FieldDescriptor& edited = result->GetFieldDefAt(c.Edited);
    std::vector<uint8_t> value(std::max<size_t>(edited.DataSize(), 8) + 80, 0);
    std::memcpy(value.data(), c.Value, std::strlen(c.Value));
    if (edited.FieldType() != kFieldTypeString) {
      ASSERT_TRUE(ConvertFieldValue(kFieldTypeString,
                                    static_cast<uint16_t>(std::strlen(c.Value) + 1), 0, value, 0,
                                    edited.DataSize(), edited.FieldType()));
    }
    result->SetFieldValue(c.Edited, record, value);
    result->ModifyRecord(record, {.Unlock = true, .Reposition = true});
    // The computed field shows its expression again, not the value written.
    ASSERT_EQ(result->GetCurrentRecord(record, false), 0);
    for (int32_t i = 1; i <= result->GetFieldCount(); ++i) {
      if (result->GetFieldDefAt(i).Calculated()) EXPECT_NE(ColumnText(*result, i, record), "q");
    }
    EXPECT_EQ(Sorted(Rows("SELECT a, s FROM t")), Sorted(c.Table));
  }
}

// The statement's own live result is a user's open of its table while the statement holds it;
// the source cursors of a set-operation part, an IN sub-query and the SELECT of an INSERT, and
// those a canned result reads, are not. Whoever opens it, the table takes part in the
// transaction of its database as any table does.
TEST_F(SelectResultTest, ALiveResultCountsAsAUsersOpenOfItsTable) {
  MakeTable(*database_, "u", {{"a"}}, {});
  InsertRows(*database_, "u", {{"2"}, {"5"}});
  const struct {
    const char* Text;
    int16_t Users;  // t's users' opens while the statement holds its result
  } cases[] = {
      {"SELECT * FROM t WHERE a > 1", 2},
      {"SELECT s, a FROM t", 2},
      {"SELECT a, UPPER(s) AS x FROM t ORDER BY a", 2},
      {"SELECT * FROM t ORDER BY b", 1},
      {"SELECT a FROM u WHERE a IN (SELECT a FROM t)", 1},
      {"SELECT a FROM u UNION SELECT a FROM t", 1},
      {"INSERT INTO u SELECT a FROM t", 1},
  };
  TDataCursor user(*database_);
  user.SetTableName("t");
  user.OpenCursor();
  TDataTable& table = *user.Table();
  ASSERT_EQ(table.UserOpenCount(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TDataCursor* result = nullptr;
    Prepare(c.Text, true).Execute(result, 0, {}, {}, false, false, false);
    EXPECT_EQ(table.UserOpenCount(), c.Users);
    statement_.reset();
    EXPECT_EQ(table.UserOpenCount(), 1);
  }
  user.CloseCursor();

  // Opened by the live result inside a transaction, t keeps its edit until the rollback.
  TDataCursor* none = nullptr;
  Prepare("START TRANSACTION").Execute(none, 0, {}, {}, false, false, false);
  TDataCursor* result = nullptr;
  Prepare("SELECT a FROM t WHERE b = 10", true).Execute(result, 0, {}, {}, false, false, false);
  ASSERT_TRUE(statement_->ResultIsLive());
  std::vector<uint8_t> record(static_cast<size_t>(result->GetRecordSize()));
  result->SetToBegin();
  ASSERT_EQ(result->GetNextRecord(record), 0);
  ASSERT_EQ(result->GetCurrentRecord(record, true), 0);
  std::vector<uint8_t> seven(8, 0);
  seven[0] = 7;
  result->SetFieldValue(1, record, seven);
  result->ModifyRecord(record, {.Unlock = true, .Reposition = true});
  EXPECT_EQ(Rows("SELECT a FROM t WHERE b = 10"), std::vector<std::string>{"7"});
  Prepare("ROLLBACK").Execute(none, 0, {}, {}, false, false, false);
  EXPECT_EQ(Rows("SELECT a FROM t WHERE b = 10"), std::vector<std::string>{"1"});
}

// Another process sharing the private folder may make the files of the temporary name a canned
// result chose before this one does (its creation then fails as if the name were taken): the
// result takes the next free name instead of failing the statement; a creation that keeps
// failing still fails it.
TEST_F(SelectResultTest, ACannedResultWhoseNameWasTakenMeanwhileTakesAnother) {
  const struct {
    const char* Name;
    int64_t FailedCreates;
    bool Fails;
  } cases[] = {
      {"taken once", 1, false},
      {"taken again and again", 1000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TOsFaultPlan plan;
    plan.FailAfter = 0;
    plan.Once = c.FailedCreates == 1;
    plan.Error = EEXIST;
    plan.Operations = osfoCreate;
    OsSetFaultPlan(plan);
    std::vector<std::string> rows;
    bool failed = false;
    try {
      rows = Rows("SELECT DISTINCT a FROM t");
    } catch (const std::exception&) {
      failed = true;
    }
    OsClearFaultPlan();
    EXPECT_EQ(failed, c.Fails);
    if (!c.Fails) EXPECT_EQ(Sorted(rows), (std::vector<std::string>{"1", "2", "3"}));
    statement_.reset();
  }
}

TEST_F(SelectResultTest, ResultColumnsAreNamedUniquely) {
  using N = std::vector<std::string>;
  const std::string longAlias(70, 'q');
  const struct {
    std::string Text;
    N Names;
  } cases[] = {
      {"SELECT a, a FROM t", {"a_1", "a"}},
      {"SELECT a AS RecordID FROM t", {"RecordID_1"}},
      {"SELECT COUNT(*) FROM t", {"Count Of *"}},
      {"SELECT SUM(a + b) FROM t", {"Sum Of Expr"}},
      {"SELECT SUM(a), MIN(b), MAX(b), AVG(a), STDDEV(f), COUNT(s) FROM t",
       {"Sum Of a", "Min Of b", "Max Of b", "Average Of a", "StdDev Of f", "Count Of s"}},
      {"SELECT a + 1, b * 2 FROM t", {"Expression", "Expression_1"}},
      {"SELECT a AS " + longAlias + "1 FROM t", {std::string(59, 'q') + "1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const TDataQuery& query = *Prepare(c.Text).Query();
    N names;
    for (const auto& item : query.ResultFields) names.push_back(item->ResultName.Str());
    EXPECT_EQ(names, c.Names);
  }
}

TEST_F(SelectResultTest, TheResultTableDescribesItsColumns) {
  TQueryStatement& statement =
      Prepare("SELECT s, a + 1 AS n, '' AS e, AVG(b) FROM t GROUP BY s, n, e ORDER BY s");
  const TDataCursor& result = *statement.Query()->GetResultCursor();
  const FieldDescriptor& s = result.GetTableFieldDef(1);
  EXPECT_EQ(s.Name(), "s");
  EXPECT_EQ(s.FieldType(), kFieldTypeString);
  EXPECT_EQ(s.Size(), 10);
  EXPECT_EQ(result.GetTableFieldDef(2).FieldType(), kFieldTypeInteger);
  const FieldDescriptor& e = result.GetTableFieldDef(3);
  EXPECT_EQ(e.FieldType(), kFieldTypeString);
  EXPECT_EQ(e.Size(), 512);
  EXPECT_EQ(result.GetTableFieldDef(4).FieldType(), kFieldTypeFloat);
  const FieldDescriptor& count = result.GetTableFieldDef(5);
  EXPECT_EQ(count.Name(), "Sys__Avg__Count5");
  EXPECT_TRUE(count.Hidden());
  EXPECT_EQ(result.GetIndexPageSize(), 16384);
  EXPECT_TRUE(result.IndexNameExists("GroupBy"));
  const IndexDescriptor& primary = result.GetIndexDef(0);
  ASSERT_EQ(primary.FieldCount(), 2);
  EXPECT_EQ(primary.FieldNumber(0), 1);
  EXPECT_EQ(primary.FieldNumber(1), kRecordIdFieldNumber);
  EXPECT_TRUE(primary.Unique());
}

TEST_F(SelectResultTest, RowLimitAndTop) {
  using R = std::vector<std::string>;
  EXPECT_EQ(Rows("SELECT a FROM t", false, 0), R{});
  EXPECT_EQ(Rows("SELECT a FROM t", false, 2).size(), 2u);
  // Groups are cut after grouping: every row of a group counts.
  EXPECT_EQ(Rows("SELECT a, COUNT(*) FROM t GROUP BY a", false, 1), R{"1 | 1"});
  EXPECT_EQ(Rows("SELECT a, COUNT(*) FROM t GROUP BY a", false, 0), R{});
  EXPECT_EQ(Rows("SELECT SUM(b) FROM t", false, 1), R{"90"});
  EXPECT_EQ(Rows("SELECT SUM(b) FROM t", false, 0), R{});
  // DISTINCT counts the rows it read, duplicates included.
  EXPECT_EQ(Rows("SELECT DISTINCT a FROM t", false, 2), (R{"1", "2"}));
  EXPECT_EQ(Rows("SELECT DISTINCT a FROM t", false, 3), (R{"1", "2"}));
  // TOP keeps the best rows of the order, with or without an index on it.
  EXPECT_EQ(Rows("SELECT a, b FROM t ORDER BY a DESC TOP 2"), (R{"3 | 30", "3 | 30"}));
  EXPECT_EQ(Rows("SELECT a FROM t ORDER BY a TOP 2"), (R{"1", "2"}));
  EXPECT_EQ(Rows("SELECT b FROM t ORDER BY b TOP 2"), (R{"NULL", "10"}));
  EXPECT_EQ(Rows("SELECT u.b FROM t, t u WHERE t.a = u.a AND t.a = 1 ORDER BY u.b TOP 1"),
            (R{"10"}));
}

// Set operations against a multiset reference over small value lists.
TEST_F(SelectResultTest, SetOperationsFollowMultisetRules) {
  MakeTable(*database_, "p", {{"v"}});
  MakeTable(*database_, "q", {{"v"}});
  MakeTable(*database_, "r", {{"v"}});
  const std::vector<int> p = {1, 1, 1, 2, 3, 4};
  const std::vector<int> q = {1, 1, 2, 2, 5};
  const std::vector<int> r = {1, 2, 2, 6};
  const auto fill = [&](const char* Name, const std::vector<int>& Values) {
    std::vector<std::vector<std::string>> rows;
    for (int v : Values) rows.push_back({std::to_string(v)});
    InsertRows(*database_, Name, rows);
  };
  fill("p", p);
  fill("q", q);
  fill("r", r);
  using Bag = std::map<int, int>;
  const auto bag = [](const std::vector<int>& Values) {
    Bag out;
    for (int v : Values) ++out[v];
    return out;
  };
  const auto set = [](Bag B) {
    for (auto& entry : B) entry.second = 1;
    return B;
  };
  const auto intersect = [](const Bag& A, const Bag& B) {
    Bag out;
    for (const auto& [v, n] : A) {
      if (B.count(v) != 0) out[v] = std::min(n, B.at(v));
    }
    return out;
  };
  const auto except = [](const Bag& A, const Bag& B) {
    Bag out;
    for (const auto& [v, n] : A) {
      const int left = n - (B.count(v) != 0 ? B.at(v) : 0);
      if (left > 0) out[v] = left;
    }
    return out;
  };
  const auto unite = [](const Bag& A, const Bag& B) {
    Bag out = A;
    for (const auto& [v, n] : B) out[v] += n;
    return out;
  };
  const auto rowsOf = [](const Bag& B) {
    std::vector<std::string> rows;
    for (const auto& [v, n] : B) {
      for (int i = 0; i < n; ++i) rows.push_back(std::to_string(v));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  const Bag P = bag(p), Q = bag(q), R = bag(r);
  const struct {
    const char* Text;
    Bag Expected;
  } cases[] = {
      {"SELECT v FROM p UNION SELECT v FROM q", set(unite(P, Q))},
      {"SELECT v FROM p UNION ALL SELECT v FROM q", unite(P, Q)},
      {"SELECT v FROM p INTERSECT SELECT v FROM q", set(intersect(P, Q))},
      {"SELECT v FROM p INTERSECT ALL SELECT v FROM q", intersect(P, Q)},
      {"SELECT v FROM p EXCEPT SELECT v FROM q", except(set(P), Q)},
      {"SELECT v FROM p EXCEPT ALL SELECT v FROM q", except(P, Q)},
      {"SELECT v FROM p INTERSECT SELECT v FROM q INTERSECT SELECT v FROM r",
       set(intersect(intersect(P, Q), R))},
      {"SELECT v FROM p INTERSECT ALL SELECT v FROM q INTERSECT ALL SELECT v FROM r",
       intersect(intersect(P, Q), R)},
      {"SELECT v FROM p UNION ALL SELECT v FROM q EXCEPT ALL SELECT v FROM r",
       except(unite(P, Q), R)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(Sorted(Rows(c.Text)), rowsOf(c.Expected));
  }
}

// Rows are compared by their visible columns: a row an INTERSECT kept (and marked) is still the
// same row to a later part, and a group's average is compared without the count behind it.
TEST_F(SelectResultTest, SetOperationsCompareTheVisibleColumnsOnly) {
  MakeTable(*database_, "tt", {{"a"}});
  MakeTable(*database_, "uu", {{"b"}});
  MakeTable(*database_, "vv", {{"c"}});
  InsertRows(*database_, "tt", {{"1"}, {"2"}, {"3"}, {"5"}, {"5"}});
  InsertRows(*database_, "uu", {{"2"}, {"3"}, {"4"}, {"5"}});
  InsertRows(*database_, "vv", {{"3"}, {"6"}});
  using R = std::vector<std::string>;
  const std::string both = "SELECT a FROM tt INTERSECT SELECT b FROM uu";
  const struct {
    std::string Text;
    R Rows;
  } cases[] = {
      {both + " EXCEPT SELECT c FROM vv", {"2", "5"}},
      {both + " UNION SELECT c FROM vv", {"2", "3", "5", "6"}},
      {both + " UNION ALL SELECT c FROM vv", {"2", "3", "3", "5", "6"}},
      {both + " INTERSECT SELECT c FROM vv", {"3"}},
      {both + " EXCEPT ALL SELECT c FROM vv", {"2", "5"}},
      {"SELECT a FROM tt INTERSECT ALL SELECT b FROM uu EXCEPT ALL SELECT c FROM vv", {"2", "5"}},
      {"SELECT a FROM tt INTERSECT ALL SELECT b FROM uu UNION SELECT c FROM vv",
       {"2", "3", "5", "6"}},
      {"SELECT a, AVG(a) FROM tt GROUP BY a UNION SELECT a, AVG(a) FROM tt GROUP BY a",
       {"1 | 1", "2 | 2", "3 | 3", "5 | 5"}},
      {"SELECT a, AVG(a) FROM tt GROUP BY a EXCEPT SELECT b, AVG(b) FROM uu GROUP BY b", {"1 | 1"}},
      {"SELECT a, AVG(a) FROM tt GROUP BY a INTERSECT SELECT b, AVG(b) FROM uu GROUP BY b",
       {"2 | 2", "3 | 3", "5 | 5"}},
      {"SELECT AVG(a) FROM tt UNION SELECT AVG(a) FROM tt", {"3.2"}},
      {"SELECT AVG(a) FROM tt EXCEPT SELECT AVG(a) FROM tt", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(Sorted(Rows(c.Text)), c.Rows);
  }
}

TEST_F(SelectResultTest, AggregatesOverNullsAndNoRows) {
  using R = std::vector<std::string>;
  EXPECT_EQ(Rows("SELECT COUNT(*), COUNT(b), SUM(b), MIN(s), MAX(s) FROM t"),
            R{"5 | 4 | 90 | x | z"});
  // Without rows every column is NULL, counts included, unless the index shortcut counts.
  EXPECT_EQ(Rows("SELECT COUNT(*), COUNT(b), SUM(b), AVG(b) FROM t WHERE a > 9"),
            R{"NULL | NULL | NULL | NULL"});
  // The index shortcut answers COUNT(*), MIN and MAX; NULL keys are no values.
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM t WHERE a > 9"), R{"0"});
  EXPECT_EQ(Rows("SELECT MIN(a) FROM t"), R{"1"});
  EXPECT_EQ(Rows("SELECT MAX(a) FROM t"), R{"3"});
  MakeTable(*database_, "n", {{"v"}}, {{1}});
  InsertRows(*database_, "n", {{"NULL"}, {"NULL"}, {"7"}, {"4"}});
  EXPECT_EQ(Rows("SELECT MIN(v) FROM n"), R{"4"});
  EXPECT_EQ(Rows("SELECT MAX(v) FROM n"), R{"7"});
  EXPECT_EQ(Rows("SELECT COUNT(v) FROM n WHERE v IS NULL"), R{"0"});
  EXPECT_EQ(Sorted(Rows("SELECT a, COUNT(b) FROM t GROUP BY a")), (R{"1 | 1", "2 | 1", "3 | 2"}));
}

TEST_F(SelectResultTest, CountStartsFromTheFirstValueOfItsGroup) {
  // A count whose first value is NULL is NULL; a further NULL row makes it 0, a value 1.
  MakeTable(*database_, "c", {{"g"}, {"x"}, {"y", kFieldTypeString, 8}});
  InsertRows(*database_, "c",
             {{"1", "NULL"}, {"2", "NULL"}, {"2", "NULL"}, {"3", "NULL"}, {"3", "7"}, {"4", "5"}});
  using R = std::vector<std::string>;
  const struct {
    const char* Text;
    R Rows;
  } cases[] = {
      {"SELECT COUNT(*) FROM c WHERE g = 9", {"0"}},
      {"SELECT COUNT(x) FROM c WHERE g = 9", {"NULL"}},
      {"SELECT COUNT(y) FROM c WHERE g = 9", {"NULL"}},
      {"SELECT COUNT(x) FROM c WHERE g = 1", {"NULL"}},
      {"SELECT COUNT(x) FROM c WHERE g = 2", {"0"}},
      {"SELECT COUNT(x) FROM c WHERE g = 3", {"1"}},
      {"SELECT COUNT(*), COUNT(x) FROM c WHERE g = 9", {"NULL | NULL"}},
      {"SELECT g, COUNT(x) FROM c GROUP BY g ORDER BY g", {"1 | NULL", "2 | 0", "3 | 1", "4 | 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(Rows(c.Text), c.Rows);
  }
}

// The groups are kept in memory while the rows are walked and written to the result table when
// they take more than a bound: with a bound of one byte, the kept groups are written before each
// new one, and a group written before is read back and rewritten when its rows come again. The
// table must then hold the same records (slots, RecordIDs, RecordHashes) as with every group kept
// to the end, each with the RecordHash of its final values.
TEST_F(SelectResultTest, GroupsWrittenDuringTheWalkLeaveTheSameResultTable) {
  using R = std::vector<std::string>;
  using Records = std::vector<std::pair<int32_t, std::vector<uint8_t>>>;
  const struct {
    const char* Text;
    R Rows;
  } cases[] = {
      {"SELECT a, COUNT(*), SUM(b), AVG(f) FROM t GROUP BY a",
       {"1 | 1 | 10 | 2", "2 | 2 | 20 | 4", "3 | 2 | 60 | 4.5"}},
      // The rows of group x come on either side of group y's.
      {"SELECT s, COUNT(*), SUM(b), AVG(f) FROM t GROUP BY s",
       {"NULL | 1 | 30 | 4", "x | 2 | 10 | 3", "y | 1 | 20 | 4", "z | 1 | 30 | 5"}},
      {"SELECT s, a, COUNT(*), MIN(b) FROM t GROUP BY s, a",
       {"NULL | 3 | 1 | 30", "x | 1 | 1 | 10", "x | 2 | 1 | NULL", "y | 2 | 1 | 20",
        "z | 3 | 1 | 30"}},
      {"SELECT f, SUM(b) FROM t GROUP BY f HAVING SUM(b) > 10", {"4 | 50", "5 | 30"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    std::vector<Records> runs;
    for (const size_t bound : {size_t{64} << 20, size_t{1}}) {
      SCOPED_TRACE(bound);
      TQueryStatement& statement = Prepare(c.Text);
      statement.Query()->GroupRowsMemory = bound;
      TDataCursor* result = nullptr;
      statement.Execute(result, 0, {}, {}, false, false, false);
      R rows;
      Records records;
      std::vector<uint8_t> record(static_cast<size_t>(result->GetRecordSize()));
      result->SetToBegin();
      while (result->GetNextRecord(record) == 0) {
        std::string row;
        for (size_t i = 0; i < statement.Query()->ResultFields.size(); ++i) {
          row += (i > 0 ? " | " : "") + FieldText(*result, static_cast<int32_t>(i + 1), record);
        }
        rows.push_back(row);
        // A group is compared by its visible columns: the work columns after them are left out.
        std::vector<uint8_t> visible = record;
        for (int32_t field = static_cast<int32_t>(statement.Query()->ResultFields.size()) + 1;
             field <= result->GetTableFieldCount(); ++field) {
          const FieldDescriptor& def = result->GetTableFieldDefAt(field);
          std::fill_n(visible.begin() + def.Offset(), size_t{def.DataSize()} + 1, uint8_t{0});
        }
        TMD5Digest hash{};
        result->GetTableFieldValue(kRecordHashFieldNumber, record, hash);
        EXPECT_EQ(hash, result->ComputeRecordHash(visible.data())) << row;
        records.emplace_back(result->GetPhysicalRecordNo(), record);
      }
      EXPECT_EQ(Sorted(rows), c.Rows);
      runs.push_back(records);
    }
    EXPECT_EQ(runs[0], runs[1]);
  }
}

// The totals of each aggregate and column type, over groups whose rows alternate and whose
// columns hold NULL now and then (group 2's first row is NULL throughout): the groups kept in
// memory to the end, written before each new one and read back, and (under a locale's order)
// found in the result table for every row must all give the same rows.
TEST_F(SelectResultTest, TotalsOfAlternatingGroupsByKindAndType) {
  MakeTable(*database_, "k",
            {{"g"},
             {"gs", kFieldTypeString, 8},
             {"si", kFieldTypeSmallInt},
             {"li", kFieldTypeLargeInt},
             {"fl", kFieldTypeFloat},
             {"m", kFieldTypeBcd, 0, 2},
             {"d", kFieldTypeDate},
             {"s", kFieldTypeString, 8}});
  InsertRows(*database_, "k",
             {{"1", "one", "5", "100", "1.5", "1.25", "2020-01-01", "m"},
              {"2", "two", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"},
              {"1", "one", "NULL", "7", "2.25", "NULL", "2020-01-03", "a"},
              {"2", "two", "3", "-4", "0.5", "2.5", "2020-01-05", "q"},
              {"1", "one", "10", "NULL", "NULL", "3.75", "NULL", "z"}});
  const std::string items =
      "SUM(si), SUM(li), SUM(fl), SUM(m), MIN(s), MAX(s), MIN(fl), MAX(li), COUNT(si), "
      "COUNT(*), AVG(fl), AVG(d)";
  using R = std::vector<std::string>;
  const R byNumber{"1 | 15 | 107 | 3.75 | 5 | a | z | 1.5 | 100 | 2 | 3 | 1.875 | 2020-01-02",
                   "2 | 3 | -4 | 0.5 | 2.5 | q | q | 0.5 | -4 | 1 | 2 | 0.5 | 2020-01-05"};
  R byText = byNumber;
  byText[0].replace(0, 1, "one");
  byText[1].replace(0, 1, "two");
  const struct {
    std::string Text;
    R Rows;
  } cases[] = {
      {"SELECT g, " + items + " FROM k GROUP BY g", byNumber},
      {"SELECT gs, " + items + " FROM k GROUP BY gs LOCALE CODE 1033", byText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    for (const size_t bound : {size_t{64} << 20, size_t{1}}) {
      SCOPED_TRACE(bound);
      TQueryStatement& statement = Prepare(c.Text);
      statement.Query()->GroupRowsMemory = bound;
      EXPECT_EQ(Sorted(RowsOf(statement)), c.Rows);
    }
  }
}

// Under a locale's order the "GroupBy" index holds texts equal that differ only in accents: they
// are one group, the text of its first row shown, however the groups are kept.
TEST_F(SelectResultTest, TextsTheLocaleOrderHoldsEqualAreOneGroup) {
  using R = std::vector<std::string>;
  MakeTable(*database_, "w", {{"s", kFieldTypeString, 10}, {"n"}});
  InsertRows(*database_, "w", {{"r\xE9sum\xE9", "1"}, {"resume", "2"}, {"other", "4"}});
  EXPECT_EQ(Sorted(Rows("SELECT s, SUM(n) FROM w GROUP BY s LOCALE CODE 1033")),
            (R{"other | 4", "r\xE9sum\xE9 | 3"}));
  EXPECT_EQ(Sorted(Rows("SELECT s, SUM(n) FROM w GROUP BY s")),
            (R{"other | 4", "resume | 2", "r\xE9sum\xE9 | 1"}));
}

TEST_F(SelectResultTest, StandardDeviationAndAverages) {
  MakeTable(*database_, "d", {{"v", kFieldTypeFloat}, {"i"}, {"tm", kFieldTypeTime}});
  std::vector<std::vector<std::string>> rows;
  for (const char* v : {"2", "4", "4", "4", "5", "5", "7", "9"}) rows.push_back({v, v, "NULL"});
  InsertRows(*database_, "d", rows);
  TQueryStatement& statement = Prepare("SELECT STDDEV(v), AVG(i), AVG(v) FROM d");
  TDataCursor* result = nullptr;
  statement.Execute(result, 0, {}, {}, false, false, false);
  std::vector<uint8_t> record(static_cast<size_t>(result->GetRecordSize()));
  result->SetToBegin();
  ASSERT_EQ(result->GetNextRecord(record), 0);
  EXPECT_NEAR(std::stod(FieldText(*result, 1, record)), std::sqrt(32.0 / 7.0), 1e-9);
  EXPECT_EQ(result->GetTableFieldDef(2).FieldType(), kFieldTypeFloat);
  EXPECT_EQ(FieldText(*result, 2, record), "5");

  MakeTable(*database_, "e", {{"v", kFieldTypeFloat}, {"tm", kFieldTypeTime}});
  std::vector<std::vector<std::string>> equal(1000, {"0.1", "23:00:00"});
  InsertRows(*database_, "e", equal);
  EXPECT_EQ(Rows("SELECT STDDEV(v) FROM e"), std::vector<std::string>{"0"});
  // A thousand times 23 hours of milliseconds pass 32 bits; their mean does not.
  EXPECT_EQ(Rows("SELECT AVG(tm) FROM e"), Rows("SELECT MIN(tm) FROM e"));
}

TEST_F(SelectResultTest, TotalsThatLeaveTheirTypeAreRefused) {
  MakeTable(*database_, "big", {{"v", kFieldTypeSmallInt}});
  InsertRows(*database_, "big", {{"30000"}, {"30000"}});
  EXPECT_EQ(Rows("SELECT SUM(v) FROM big"), std::vector<std::string>{"60000"});
  MakeTable(*database_, "huge", {{"v", kFieldTypeLargeInt}});
  InsertRows(*database_, "huge", {{"9223372036854775000"}, {"9223372036854775000"}});
  try {
    Rows("SELECT SUM(v) FROM huge");
    ADD_FAILURE() << "no error";
  } catch (const EStoreEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), STORE_SQLEXEC);
  }
}

TEST_F(SelectResultTest, ProgressGoesByTheDrivingTableAndMayAbort) {
  MakeTable(*database_, "many", {{"v"}});
  std::vector<std::vector<std::string>> values;
  for (int i = 0; i < 40; ++i) values.push_back({std::to_string(i)});
  InsertRows(*database_, "many", values);
  session_.SetProgressSteps(10);
  for (const int32_t abortAt : {-1, 50}) {
    SCOPED_TRACE(abortAt);
    TQueryStatement& statement = Prepare("SELECT v FROM many");
    std::vector<int32_t> reported;
    statement.SetAbortProgressCallback(
        nullptr, [&](TObject*, TQueryStatement&, uint16_t Percent, bool& Abort) {
          reported.push_back(Percent);
          Abort = abortAt >= 0 && Percent >= abortAt;
        });
    TDataCursor* result = nullptr;
    statement.Execute(result, 0, {}, {}, false, false, false);
    ASSERT_FALSE(reported.empty());
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    for (size_t i = 1; i < reported.size(); ++i) EXPECT_GE(reported[i] - reported[i - 1], 10);
    if (abortAt < 0) {
      EXPECT_EQ(reported.back(), 100);
      EXPECT_EQ(statement.RowsAffected(), 40);
    } else {
      // The statement completes with the rows read before the abort.
      EXPECT_EQ(reported.back(), 50);
      EXPECT_GT(statement.RowsAffected(), 0);
      EXPECT_LT(statement.RowsAffected(), 40);
    }
  }
}

TEST_F(SelectResultTest, TheResultTableIsRefilledAtEachExecutionAndGoesWithTheStatement) {
  TQueryStatement& statement = Prepare("SELECT a, COUNT(*) FROM t GROUP BY a");
  const std::string file =
      dir_.dir() + "/" + statement.Query()->GetResultCursor()->TableName() + TableDataExtension();
  EXPECT_TRUE(std::filesystem::exists(file));
  for (int run = 0; run < 2; ++run) {
    TDataCursor* result = nullptr;
    statement.Execute(result, 0, {}, {}, false, false, false);
    EXPECT_EQ(statement.RowsAffected(), 3);
  }
  InsertRows(*database_, "t", {{"4", "40", "w", "1"}});
  TDataCursor* result = nullptr;
  statement.Execute(result, 0, {}, {}, false, false, false);
  EXPECT_EQ(statement.RowsAffected(), 4);
  statement_.reset();
  EXPECT_FALSE(std::filesystem::exists(file));
}

// A result refilled many times, from many rows to few and back, over caches of a few units, so
// that the units of one filling are written out early and the next filling takes their places:
// each execution holds its own rows only, and the cursor handed out first shows them.
TEST_F(SelectResultTest, AResultRefilledOverSmallCachesHoldsEachExecutionsRowsOnly) {
  DataEngine()->Settings.MaxTableDataBufferSize = 8 * 64;
  DataEngine()->Settings.MaxTableIndexBufferSize = 2 * 16384;
  MakeTable(*database_, "u", {{"a"}, {"s", kFieldTypeString, 30}});
  const auto addRows = [&](int32_t From, int32_t To) {
    std::vector<std::vector<std::string>> rows;
    for (int32_t a = From; a <= To; ++a)
      rows.push_back({std::to_string(a), "row " + std::to_string(a)});
    InsertRows(*database_, "u", rows);
  };
  const auto expected = [](const std::vector<int32_t>& Values) {
    std::vector<std::string> rows;
    for (const int32_t a : Values)
      rows.push_back(std::to_string(a) + " | row " + std::to_string(a));
    return rows;
  };
  addRows(1, 300);
  TQueryStatement& statement = Prepare("SELECT a, s FROM u ORDER BY a DESC");
  TDataCursor* first = nullptr;
  statement.Execute(first, 0, {}, {}, false, false, false);
  std::vector<int32_t> values;
  for (int32_t a = 300; a >= 1; --a) values.push_back(a);
  EXPECT_EQ(ResultRowTexts(*first, 2, " | "), expected(values));
  TQueryStatement deletion(*database_);
  deletion.Prepare("DELETE FROM u WHERE a > 3", 1, 1);
  TDataCursor* none = nullptr;
  deletion.Execute(none, 0, {}, {}, false, false, false);
  for (const int32_t run : {0, 1, 2}) {
    SCOPED_TRACE(run);
    if (run == 1) addRows(301, 500);
    TDataCursor* result = nullptr;
    statement.Execute(result, 0, {}, {}, false, false, false);
    EXPECT_EQ(result, first);
    values.clear();
    if (run > 0) {
      for (int32_t a = 500; a >= 301; --a) values.push_back(a);
    }
    values.insert(values.end(), {3, 2, 1});
    EXPECT_EQ(ResultRowTexts(*first, 2, " | "), expected(values));
    EXPECT_EQ(statement.RowsAffected(), static_cast<int32_t>(values.size()));
  }
}

// A canned result's rows go in before their primary keys: the result then reads in its order,
// by position and by key, within a range and after edits as one filled key by key, again at the
// next execution; and a walk that fails half way leaves the rows it took read the same way.
TEST_F(SelectResultTest, RowsKeyedAfterTheFillingReadAndEditAsAnyOther) {
  MakeTable(*database_, "u", {{"a"}, {"s", kFieldTypeString, 30}}, {{1}});
  // The text order differs from the order the rows are read in.
  const auto text = [](int32_t A) {
    const std::string digits = std::to_string(A * 7919 % 1000);
    return "s" + std::string(4 - digits.size(), '0') + digits;
  };
  std::vector<std::vector<std::string>> values;
  std::vector<std::string> expected;
  for (int32_t a = 1; a <= 600; ++a) {
    values.push_back({std::to_string(a), text(a)});
    expected.push_back(text(a) + " | " + std::to_string(a));
  }
  InsertRows(*database_, "u", values);
  std::sort(expected.begin(), expected.end());
  TQueryStatement& statement = Prepare("SELECT s, a FROM u ORDER BY s");
  TDataCursor* result = nullptr;
  statement.Execute(result, 0, {}, {}, false, false, false);
  EXPECT_EQ(ResultRowTexts(*result, 2, " | "), expected);

  std::vector<uint8_t> record(static_cast<size_t>(result->GetRecordSize()));
  const auto rowText = [&] {
    return ColumnText(*result, 1, record) + " | " + ColumnText(*result, 2, record);
  };
  ASSERT_TRUE(result->SetToRecordNo(300));
  ASSERT_EQ(result->GetCurrentRecord(record, false), 0);
  EXPECT_EQ(rowText(), expected[299]);
  const auto withText = [&](const std::string& S) {
    std::vector<uint8_t> row(record.size());
    result->InitRecord(row);
    std::vector<uint8_t> value(S.begin(), S.end());
    value.resize(31, 0);
    result->SetTableFieldValue(1, row, value);
    return row;
  };
  const std::string sought = expected[100].substr(0, 5);
  ASSERT_TRUE(result->FindKey(false, withText(sought), record, 0, false, 1));
  EXPECT_EQ(rowText(), expected[100]);

  // Edits: the row at position 300 goes, a new one comes.
  ASSERT_TRUE(result->SetToRecordNo(300));
  ASSERT_EQ(result->GetCurrentRecord(record, false), 0);
  result->DeleteRecord(record, true);
  std::vector<uint8_t> added = withText("s0000x");
  std::vector<uint8_t> number(4, 0);
  WriteLE<int32_t>(number.data(), 9999);
  result->SetTableFieldValue(2, added, number);
  result->AppendRecord(added, {.ComputeHash = true});
  std::vector<std::string> edited = expected;
  edited.erase(edited.begin() + 299);
  edited.push_back("s0000x | 9999");
  std::sort(edited.begin(), edited.end());
  EXPECT_EQ(ResultRowTexts(*result, 2, " | "), edited);

  // A range over the first key field.
  result->SetRange(false, withText(expected[10].substr(0, 5)), 1,
                   withText(expected[19].substr(0, 5)), 1);
  EXPECT_EQ(ResultRowTexts(*result, 2, " | "),
            std::vector<std::string>(expected.begin() + 10, expected.begin() + 20));
  result->ResetRange();

  statement.Execute(result, 0, {}, {}, false, false, false);
  EXPECT_EQ(ResultRowTexts(*result, 2, " | "), expected) << "the next execution";

  session_.SetProgressSteps(10);
  statement.SetAbortProgressCallback(nullptr,
                                     [](TObject*, TQueryStatement&, uint16_t Percent, bool&) {
                                       if (Percent >= 50) throw std::runtime_error("stopped");
                                     });
  EXPECT_ANY_THROW(statement.Execute(result, 0, {}, {}, false, false, false));
  TDataCursor& partial = *statement.Query()->GetResultCursor();
  const std::vector<std::string> taken = ResultRowTexts(partial, 2, " | ");
  EXPECT_GT(taken.size(), 0U);
  EXPECT_LT(taken.size(), expected.size());
  EXPECT_EQ(static_cast<int32_t>(taken.size()), partial.GetRecordCount())
      << "every row taken has its key";
  EXPECT_TRUE(std::is_sorted(taken.begin(), taken.end()));
}

// A result stepped one row at a time takes rows its own cursor appends in the middle of the walk
// on either side of the row it stands on, on the same index page, without losing or repeating a
// row; at the next execution the walk meets the refilled rows only.
TEST_F(SelectResultTest, RowsAppendedInTheMiddleOfAStepwiseWalkAreMetInTheirPlace) {
  MakeTable(*database_, "u", {{"a"}, {"s", kFieldTypeString, 30}});
  std::vector<std::vector<std::string>> values;
  for (int32_t a = 1; a <= 600; ++a) values.push_back({std::to_string(a), "row"});
  InsertRows(*database_, "u", values);
  TQueryStatement& statement = Prepare("SELECT a, s FROM u ORDER BY a");
  // Each row as "a s"; rows appended later sort after the rows of their value already there.
  const auto rowsOf = [](std::vector<std::pair<int32_t, std::string>> Rows) {
    std::stable_sort(Rows.begin(), Rows.end(),
                     [](const auto& A, const auto& B) { return A.first < B.first; });
    std::vector<std::string> texts;
    for (const auto& [a, s] : Rows) texts.push_back(std::to_string(a) + " " + s);
    return texts;
  };
  std::vector<std::pair<int32_t, std::string>> filled;
  for (int32_t a = 1; a <= 600; ++a) filled.emplace_back(a, "row");
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    TDataCursor* result = nullptr;
    statement.Execute(result, 0, {}, {}, false, false, false);
    std::vector<uint8_t> record(static_cast<size_t>(result->GetRecordSize()));
    const auto step = [&] {
      return forward ? result->GetNextRecord(record) : result->GetPriorRecord(record);
    };
    const auto rowText = [&] {
      return ColumnText(*result, 1, record) + " " + ColumnText(*result, 2, record);
    };
    if (!forward) result->SetToEnd();
    std::vector<std::string> walked;
    while (walked.empty() || walked.back() != "300 row") {
      ASSERT_EQ(step(), 0);
      walked.push_back(rowText());
    }
    std::vector<std::pair<int32_t, std::string>> rows = filled;
    for (const int32_t a : {299, 300, 301, 150, 450}) {
      std::vector<uint8_t> row(record.size());
      result->InitRecord(row);
      std::vector<uint8_t> number(4, 0);
      WriteLE<int32_t>(number.data(), a);
      result->SetTableFieldValue(1, row, number);
      const std::vector<uint8_t> text = {'n', 'e', 'w', 0};
      result->SetTableFieldValue(2, row, text);
      result->AppendRecord(row, {.ComputeHash = true});
      rows.emplace_back(a, "new");
    }
    std::vector<std::string> all = rowsOf(rows);
    if (!forward) std::reverse(all.begin(), all.end());
    const auto at = std::find(all.begin(), all.end(), "300 row");
    ASSERT_NE(at, all.end());
    std::vector<std::string> expected = walked;
    expected.insert(expected.end(), at + 1, all.end());
    while (step() == 0) walked.push_back(rowText());
    EXPECT_EQ(walked, expected);
  }
  TDataCursor* result = nullptr;
  statement.Execute(result, 0, {}, {}, false, false, false);
  EXPECT_EQ(ResultRowTexts(*result, 2, " "), rowsOf(filled)) << "the next execution";
}

// A result without INTO is the statement's own: nothing else reads its files, which go with it,
// so refilling it costs the database's journal nothing.
TEST_F(SelectResultTest, RefillingAPrivateResultWritesNoJournal) {
  ::testing_support::TempDir privateDir;
  session_.SetPrivateDir(privateDir.dir());
  const auto journalBytes = [&] {
    uintmax_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(privateDir.path())) {
      if (entry.path().extension() == ".jnl") bytes += entry.file_size();
    }
    return bytes;
  };
  TQueryStatement& statement = Prepare("SELECT a, s FROM t ORDER BY s");
  const uintmax_t before = journalBytes();
  for (int run = 0; run < 5; ++run) {
    TDataCursor* result = nullptr;
    statement.Execute(result, 0, {}, {}, false, false, false);
    EXPECT_EQ(statement.RowsAffected(), 5);
  }
  EXPECT_EQ(journalBytes(), before);
}

// The rows of a canned result are compared by the digest of their body wherever their
// RecordHash is read: as the field's value and in a saved copy of the result.
TEST_F(SelectResultTest, TheRecordHashOfACannedRowIsTheDigestOfItsBodyWhereverItIsRead) {
  TQueryStatement& statement = Prepare("SELECT a, s FROM t ORDER BY s");
  TDataCursor* result = nullptr;
  statement.Execute(result, 0, {}, {}, false, false, false);
  std::vector<uint8_t> record(static_cast<size_t>(result->GetRecordSize()));
  std::vector<TMD5Digest> digests;
  result->SetToBegin();
  while (result->GetNextRecord(record) == 0) {
    TMD5Digest value{};
    ASSERT_TRUE(result->GetTableFieldValue(kRecordHashFieldNumber, record, value));
    EXPECT_EQ(value, result->ComputeRecordHash(record.data()));
    digests.push_back(value);
  }
  ASSERT_EQ(digests.size(), 5U);
  statement.SaveResult("", "saved", false);
  TDataCursor saved(*database_);
  saved.SetTableName("saved");
  saved.OpenCursor();
  std::vector<uint8_t> copy(static_cast<size_t>(saved.GetRecordSize()));
  std::vector<TMD5Digest> stored;
  saved.SetToBegin();
  while (saved.GetNextRecord(copy) == 0) stored.push_back(TDataCursor::GetRecordHash(copy.data()));
  std::sort(digests.begin(), digests.end());
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, digests);
}

// Each column of a canned row holds the bytes and the presence its source row holds, whatever
// the column's type, NULLs and the edges of each type included, however the rows are walked
// (in table order, sorted, DISTINCT, joined), at each execution and after a row is edited.
TEST_F(SelectResultTest, ColumnsOfEveryTypeReachTheResultAsStored) {
  const std::vector<TTestColumn> columns{{"id"},
                                         {"si", kFieldTypeSmallInt},
                                         {"w", kFieldTypeWord},
                                         {"li", kFieldTypeLargeInt},
                                         {"fl", kFieldTypeFloat},
                                         {"m", kFieldTypeFloat, 0, 0, kSubTypeMoney},
                                         {"n", kFieldTypeBcd, 0, 2},
                                         {"d", kFieldTypeDate},
                                         {"tm", kFieldTypeTime},
                                         {"ts", kFieldTypeTimestamp},
                                         {"b", kFieldTypeBoolean},
                                         {"s", kFieldTypeString, 8},
                                         {"ai", kFieldTypeInteger, 0, 0, kSubTypeAutoInc}};
  MakeTable(*database_, "v", columns);
  MakeTable(*database_, "one", {{"k"}});
  InsertRows(*database_, "one", {{"7"}});
  InsertRows(*database_, "v",
             {{"1", "-32768", "65535", "-9000000000000000000", "-1.5e300", "-0.01", "-99999.99",
               "1899-12-30", "00:00:00", "2020-01-02 12:00:00", "FALSE", "a", "NULL"},
              {"2", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL",
               "NULL", "NULL"},
              {"3", "32767", "0", "9000000000000000000", "2.5e-300", "123456.78", "0.01",
               "9999-12-31", "23:59:59", "1970-01-01 00:00:01", "TRUE", "abcdefg", "2147483647"},
              {"4", "0", "1", "0", "0", "0", "0", "2000-02-29", "12:00:00", "2000-02-29 00:00:00",
               "TRUE", "z", "5"}});
  const std::string all = "id, si, w, li, fl, m, n, d, tm, ts, b, s, ai";
  TDataCursor source(*database_);
  source.SetTableName("v");
  source.OpenCursor();
  // The source's rows by id.
  std::map<int32_t, std::vector<uint8_t>> stored;
  std::vector<uint8_t> sourceRecord(static_cast<size_t>(source.GetRecordSize()));
  source.SetToBegin();
  while (source.GetNextRecord(sourceRecord) == 0) {
    stored[ReadLE<int32_t>(sourceRecord.data() + source.GetTableFieldDef(1).Offset() + 1)] =
        sourceRecord;
  }
  ASSERT_EQ(stored.size(), 4U);
  // The result's rows, each checked against its source row column by column; their ids.
  const auto checkedIds = [&](TDataCursor& Result) {
    std::vector<int32_t> ids;
    std::vector<uint8_t> row(static_cast<size_t>(Result.GetRecordSize()));
    Result.SetToBegin();
    while (Result.GetNextRecord(row) == 0) {
      std::vector<uint8_t> id(4);
      EXPECT_TRUE(Result.GetFieldValue(1, row, id));
      ids.push_back(ReadLE<int32_t>(id.data()));
      const std::vector<uint8_t>& from = stored.at(ids.back());
      for (int32_t n = 1; n <= static_cast<int32_t>(columns.size()); ++n) {
        const size_t size = source.GetTableFieldDef(n).DataSize();
        std::vector<uint8_t> want(size);
        std::vector<uint8_t> got(size);
        const bool present = source.GetTableFieldValue(n, from, want);
        EXPECT_EQ(Result.GetFieldValue(n, row, got), present)
            << "row " << ids.back() << " column " << columns[n - 1].Name;
        if (present) {
          EXPECT_EQ(got, want) << "row " << ids.back() << " column " << columns[n - 1].Name;
        }
      }
    }
    return ids;
  };
  using Ids = std::vector<int32_t>;
  const struct {
    std::string Text;
    Ids Expected;
  } cases[] = {
      {"SELECT " + all + " FROM v", {1, 2, 3, 4}},
      {"SELECT " + all + " FROM v WHERE id > 1", {2, 3, 4}},
      {"SELECT " + all + " FROM v ORDER BY li DESC", {3, 4, 1, 2}},
      {"SELECT DISTINCT " + all + " FROM v", {}},
      {"SELECT v.id, si, w, li, fl, m, n, d, tm, ts, b, s, ai FROM v, one WHERE one.k = 7",
       {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TQueryStatement& statement = Prepare(c.Text);
    for (int32_t execution = 1; execution <= 2; ++execution) {
      TDataCursor* result = nullptr;
      statement.Execute(result, 0, {}, {}, false, false, false);
      ASSERT_NE(result, nullptr);
      Ids ids = checkedIds(*result);
      Ids expected = c.Expected;
      if (expected.empty()) {
        // The order of DISTINCT rows is left open here.
        std::sort(ids.begin(), ids.end());
        expected = {1, 2, 3, 4};
      }
      EXPECT_EQ(ids, expected) << "execution " << execution;
    }
  }

  // A row edited in the result keeps the columns it was not given anew.
  TQueryStatement& statement = Prepare("SELECT " + all + " FROM v");
  TDataCursor* result = nullptr;
  statement.Execute(result, 0, {}, {}, false, false, false);
  std::vector<uint8_t> row(static_cast<size_t>(result->GetRecordSize()));
  ASSERT_TRUE(result->SetToRecordNo(3));
  ASSERT_EQ(result->GetCurrentRecord(row, false), 0);
  std::vector<uint8_t> text(9, 0);
  std::memcpy(text.data(), "edited", 6);
  result->SetFieldValue(12, row, text);
  result->ModifyRecord(row, {});
  std::memcpy(stored.at(3).data() + source.GetTableFieldDef(12).Offset() + 1, "edited\0", 7);
  EXPECT_EQ(checkedIds(*result), (Ids{1, 2, 3, 4}));
}

TEST_F(SelectResultTest, IntoReplacesAnEarlierTarget) {
  Rows("SELECT a, b INTO kept FROM t WHERE a = 1");
  Rows("SELECT a INTO kept FROM t WHERE a > 1");
  EXPECT_EQ(Sorted(Rows("SELECT * FROM kept")), (std::vector<std::string>{"2", "2", "3", "3"}));
}

TEST_F(SelectResultTest, ParametersAreBoundAtEachExecution) {
  // One integer parameter record: the has-value byte, then the value.
  const auto integerParam = [](int32_t Value, std::vector<FieldDescriptor>& Defs,
                               std::vector<uint8_t>& Data) {
    FieldDescriptor descriptor;
    descriptor.SetFieldNumber(static_cast<int16_t>(Defs.size() + 1));
    descriptor.SetFieldType(kFieldTypeInteger);
    descriptor.SetDataSize(4);
    descriptor.SetOffset(static_cast<uint16_t>(Data.size()));
    Data.push_back(1);
    uint8_t bytes[4];
    WriteLE<int32_t>(bytes, Value);
    Data.insert(Data.end(), bytes, bytes + 4);
    Defs.push_back(descriptor);
  };
  for (const bool live : {false, true}) {
    SCOPED_TRACE(live);
    TQueryStatement& statement = Prepare("SELECT * FROM t WHERE a = ? AND b > ?", live);
    const struct {
      int32_t A;
      int32_t B;
      int32_t Rows;
    } runs[] = {{3, 0, 2}, {2, 15, 1}, {1, 10, 0}};
    for (const auto& run : runs) {
      std::vector<FieldDescriptor> defs;
      std::vector<uint8_t> data;
      integerParam(run.A, defs, data);
      integerParam(run.B, defs, data);
      TDataCursor* result = nullptr;
      statement.Execute(result, 2, defs, data, false, false, false);
      EXPECT_EQ(statement.RowsAffected(), run.Rows) << run.A << " " << run.B;
    }
  }
}

// A canned result's rows hold the values of their source rows at the edges (NULLs, a text as long
// as its column takes, a BLOB), each row under a RecordID of its own (its source row's over one
// table, the next free one over a join) that the result's primary index holds; rows the caller
// appends and deletes afterwards take their place among them, and the next execution, bound to
// another parameter, holds its own rows only.
TEST_F(SelectResultTest, FilledRowsKeepTheirValuesIdsAndKeysThroughEditsAndExecutions) {
  MakeTable(*database_, "w",
            {{"a"}, {"s", kFieldTypeString, 12}, {"n"}, {"m", kFieldTypeBlob, 0, 0, kSubTypeMemo}},
            {{2}});
  MakeTable(*database_, "one", {{"k"}});
  InsertRows(*database_, "one", {{"7"}});
  // Row a: s out of the order of a (NULL for every ninth, 11 characters for every fifth), n NULL
  // for every fourth, m a note for every third.
  struct TSourceRow {
    int32_t A;
    std::string S;
    std::string N;
    std::string M;
  };
  std::vector<TSourceRow> source;
  for (int32_t a = 1; a <= 40; ++a) {
    const std::string digits = std::to_string(a * 7 % 40);
    std::string s = "t" + std::string(2 - digits.size(), '0') + digits;
    if (a % 5 == 0) s += "-abcdefg";
    if (a % 9 == 0) s = "NULL";
    const std::string n = a % 4 == 0 ? "NULL" : std::to_string(a * 100);
    const std::string m = a % 3 == 0 ? "note " + std::to_string(a) : "NULL";
    source.push_back({a, s, n, m});
    const auto literal = [](const std::string& Value) {
      return Value == "NULL" ? Value : "'" + Value + "'";
    };
    TQueryStatement insert(*database_);
    insert.Prepare("INSERT INTO w VALUES (" + std::to_string(a) + ", " + literal(s) + ", " + n +
                       ", " + literal(m) + ")",
                   1, 1);
    TDataCursor* none = nullptr;
    insert.Execute(none, 0, {}, {}, false, false, false);
  }
  // One text parameter record: the has-value byte, then the text.
  const auto textParam = [](const std::string& Value, std::vector<FieldDescriptor>& Defs,
                            std::vector<uint8_t>& Data) {
    FieldDescriptor descriptor;
    descriptor.SetFieldNumber(1);
    descriptor.SetFieldType(kFieldTypeString);
    descriptor.SetDataSize(13);
    descriptor.SetOffset(0);
    Data.assign(14, 0);
    Data[0] = 1;
    std::memcpy(Data.data() + 1, Value.data(), Value.size());
    Defs = {descriptor};
  };
  // A column of the result as text, a BLOB's contents included.
  const auto columnText = [](TDataCursor& Result, int32_t Position, std::vector<uint8_t>& Row) {
    const FieldDescriptor& field = Result.GetFieldDefAt(Position);
    if (field.FieldType() != kFieldTypeBlob) return ColumnText(Result, Position, Row);
    std::vector<uint8_t> reference(4);
    if (!Result.GetFieldValue(Position, Row, reference)) return std::string("NULL");
    const int32_t number = field.FieldNumber();
    const int32_t size = Result.OpenBlob(number, Row, kBlobOpenRead, {.ByTableField = true});
    std::string contents(static_cast<size_t>(size), '\0');
    Result.GetBlob(number, Row, 0, size, contents.data(), true);
    Result.FreeBlob(number, Row, true);
    return contents;
  };
  const struct {
    std::string Text;
    bool WithNote;
    // The rows keep their source rows' RecordIDs (a single table), or take consecutive ones.
    bool SourceIds;
  } cases[] = {
      {"SELECT a, s, n FROM w WHERE s >= ?", false, true},
      {"SELECT w.a, w.s, w.n FROM w, one WHERE one.k = 7 AND w.s >= ?", false, false},
      {"SELECT a, s, n, m FROM w WHERE s >= ?", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TQueryStatement& statement = Prepare(c.Text);
    const int32_t columns = c.WithNote ? 4 : 3;
    for (const std::string from : {"t20", "t05", "t30"}) {
      SCOPED_TRACE(from);
      std::vector<FieldDescriptor> defs;
      std::vector<uint8_t> data;
      textParam(from, defs, data);
      TDataCursor* result = nullptr;
      statement.Execute(result, 1, defs, data, false, false, false);
      ASSERT_NE(result, nullptr);
      std::vector<std::string> expected;
      for (const TSourceRow& row : source) {
        if (row.S == "NULL" || row.S < from) continue;
        std::string text = std::to_string(row.A) + " | " + row.S + " | " + row.N;
        if (c.WithNote) text += " | " + row.M;
        expected.push_back(text);
      }
      // The rows in the order of the result's primary index, with their RecordIDs.
      const auto read = [&](std::vector<int32_t>& Ids) {
        std::vector<std::string> rows;
        Ids.clear();
        std::vector<uint8_t> row(static_cast<size_t>(result->GetRecordSize()));
        result->SetToBegin();
        while (result->GetNextRecord(row) == 0) {
          std::string text;
          for (int32_t position = 1; position <= columns; ++position) {
            text += (position > 1 ? " | " : "") + columnText(*result, position, row);
          }
          rows.push_back(text);
          Ids.push_back(TDataCursor::GetRecordID(row.data()));
        }
        return rows;
      };
      std::vector<int32_t> ids;
      std::vector<std::string> rows = read(ids);
      EXPECT_EQ(Sorted(rows), Sorted(expected));
      EXPECT_EQ(result->GetRecordCount(), static_cast<int32_t>(expected.size()));
      ASSERT_EQ(ids.size(), expected.size());
      EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
      for (size_t i = 0; i < ids.size(); ++i) {
        if (c.SourceIds) {
          EXPECT_EQ(std::to_string(ids[i]), rows[i].substr(0, rows[i].find(' ')));
        } else {
          EXPECT_EQ(ids[i], ids[0] + static_cast<int32_t>(i));
        }
      }

      // A row the caller appends comes after every filled row in RecordID order.
      std::vector<uint8_t> added(static_cast<size_t>(result->GetRecordSize()));
      result->InitRecord(added);
      std::vector<uint8_t> number(4, 0);
      WriteLE<int32_t>(number.data(), 99);
      result->SetFieldValue(1, added, number);
      const std::vector<uint8_t> text = {'z', 'z', 0};
      result->SetFieldValue(2, added, text);
      result->AppendRecord(added, {.ComputeHash = true});
      std::string addedText = "99 | zz | NULL";
      if (c.WithNote) addedText += " | NULL";
      std::vector<int32_t> after;
      std::vector<std::string> edited = expected;
      edited.push_back(addedText);
      EXPECT_EQ(Sorted(read(after)), Sorted(edited));
      ASSERT_EQ(after.size(), ids.size() + 1);
      EXPECT_GT(after.back(), *std::max_element(ids.begin(), ids.end()));
      EXPECT_TRUE(std::is_sorted(after.begin(), after.end()));

      // The first row deleted, the rest stay as they were.
      std::vector<uint8_t> first(added.size());
      result->SetToBegin();
      ASSERT_EQ(result->GetNextRecord(first), 0);
      result->DeleteRecord(first, true);
      edited.erase(std::find(edited.begin(), edited.end(), rows.front()));
      EXPECT_EQ(Sorted(read(after)), Sorted(edited));
      EXPECT_EQ(result->GetRecordCount(), static_cast<int32_t>(edited.size()));
    }
  }
}

TEST_F(SelectResultTest, BadOrdinalsAndSelfReplacingIntoAreRefused) {
  for (const char* text : {"SELECT a FROM t ORDER BY 2", "SELECT a, COUNT(*) FROM t GROUP BY 2",
                           "SELECT a FROM t GROUP BY 3", "SELECT a FROM t ORDER BY 0",
                           "SELECT a FROM t ORDER BY 70000", "SELECT * INTO t FROM t"}) {
    SCOPED_TRACE(text);
    try {
      Prepare(text);
      ADD_FAILURE() << "no error";
    } catch (const EStoreEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), STORE_SQLPARSE);
    }
  }
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM t"), std::vector<std::string>{"5"});
}

}  // namespace
}  // namespace tablestore::sql_test
