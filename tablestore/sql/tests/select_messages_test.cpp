// Every message a SELECT's planning, result shaping and grouping can raise, with its code and the
// line and column it points at: the joins, the WHERE and HAVING conditions, the select list,
// ORDER BY, GROUP BY and DISTINCT, set operations, and the totals that leave their type.
#include <string>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/sql/tests/sql_tables.h"
#include "tablestore/sql/tests/sql_test_support.h"

namespace tablestore::sql_test {
namespace {

// A select list, ORDER BY or GROUP BY of Count numbered items ("Prefix0, Prefix1, ...").
std::string Numbered(const std::string& Prefix, int32_t Count) {
  std::string text;
  // The separator goes in front of the items after the first, so the list never ends in a comma:
  // an empty Prefix with Count 3 gives "0, 1, 2", and a Count of 0 gives an empty text.
  for (int32_t i = 0; i < Count; ++i) text += (i > 0 ? ", " : "") + Prefix + std::to_string(i);
  return text;
}

// The line and column of the '|' in Marker, found in Text with the '|' taken out; counted from
// StartLine and StartColumn as the statement's tokenizer counts (only the first line is shifted).
std::pair<int32_t, int32_t> PositionOf(const std::string& Text, const std::string& Marker,
                                       int32_t StartLine, int32_t StartColumn) {
  const size_t bar = Marker.find('|');
  std::string plain = Marker;
  plain.erase(bar, 1);
  // The first match wins, so a marker must carry enough of its surroundings to single out its
  // place. "a, |m FROM t UNION" picks the first SELECT of a statement that has "a, m FROM t"
  // twice.
  const size_t found = Text.find(plain);
  // A marker that does not occur in the text gives -1 for both numbers, so a mistyped marker shows
  // up as a failed comparison.
  if (bar == std::string::npos || found == std::string::npos) return {-1, -1};
  // The bar's index in Marker is also the index in plain of the character after it. For "FROM |t"
  // in "SELECT * FROM t, u t", found is 9 and bar is 5, so at is 14: the first t, column 15.
  const size_t at = found + bar;
  int32_t line = StartLine;
  size_t lineStart = 0;
  // Only line breaks before the marked character count. lineStart ends up just past the last of
  // them, or stays 0 when the place is on the first line.
  for (size_t i = 0; i < at; ++i) {
    if (Text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  const auto column = static_cast<int32_t>(at - lineStart) + 1;
  return {line, line == StartLine ? column + StartColumn - 1 : column};
}

// The cases rely on the exact columns and values made here: neither t nor u has a column zz, and
// changing a type or a number can turn an expected error into another one or into none.
class SelectMessagesTest : public TSqlTest {
 protected:
  void SetUp() override {
    // The text column s gives the UNION ALL case its type mismatch with a, and the BLOB column m
    // is what ORDER BY, GROUP BY, DISTINCT and UNION refuse.
    MakeTable(*database_, "t", {{"a"}, {"b"}, {"s", kFieldTypeString, 10}, {"m", kFieldTypeBlob}});
    // The column a is in both t and u, so the join cases qualify it; c is in u alone.
    MakeTable(*database_, "u", {{"a"}, {"c"}});
    MakeTable(*database_, "huge", {{"v", kFieldTypeLargeInt}});
    // The overflow cases need b to be 2: 2 - 2147483647 - 3 is -2147483648, the smallest 32-bit
    // integer, and b - 3 is the divisor -1.
    InsertRows(*database_, "t", {{"1", "2", "x"}});
    // Either value fits a signed 64-bit integer, whose largest is 9223372036854775807, but the sum
    // of the two does not, so it takes both rows to raise the error.
    InsertRows(*database_, "huge", {{"9223372036854775000"}, {"9223372036854775000"}});
  }
};

// Each case is prepared and, if that raises nothing, executed; the code, message and position of
// the error caught are then compared. The test does not tell which of the two calls raised it. A
// new message needs only a new row in the table.
TEST_F(SelectMessagesTest, EachMessageComesWithItsCodeAndPosition) {
  // The items run from 0 to 1024, which makes 1025 of them, one more than the limit; the error is
  // expected at the last one.
  const std::string many = Numbered("", 1025);
  std::string repeated = "a";
  // One a before the loop and 1023 from it make 1024 items, exactly the limit. The cases append zz
  // as item 1025; it names no column, yet the expected message is the one about the limit, so the
  // count has to be checked before the name.
  for (int32_t i = 1; i < 1024; ++i) repeated += ", a";
  const struct {
    std::string Text;
    int32_t Code;
    // Parse errors are written here without their ending " in SELECT SQL statement", which the
    // comparison adds.
    std::string Message;
    // Where the error points: the '|' of the marker; empty for line and column 0.
    std::string At;
    // These defaults place the statement at the very start of its script, so only the cases that
    // test the shift have to give them.
    int32_t StartLine = 1;
    int32_t StartColumn = 1;
  } cases[] = {
      // ---- Sources and joins ----
      {"SELECT * FROM t, u t", STORE_SQLPARSE, "Duplicate table or table correlation name t",
       "FROM |t"},
      {"SELECT * FROM t JOIN u ON 1 = 1", STORE_SQLPARSE,
       "JOIN clause expression for table u is invalid", "1 = |1"},
      {"SELECT * FROM t JOIN u ON u.a = v.a\nJOIN u v ON v.c = t.a", STORE_SQLPARSE,
       "Table correlation name v in JOIN clause expression is invalid", "u.a = |v.a"},
      {"SELECT * FROM t JOIN u ON t.a = u.a RIGHT JOIN t w ON u.c = w.a", STORE_SQLPARSE,
       "Table correlation name u is the target of multiple join conditions in the WHERE or JOIN "
       "clause",
       "t.a = |u.a"},
      {"SELECT * FROM t, u WHERE t.a + u.a = u.c", STORE_SQLPARSE,
       "The join condition cannot contain multiple table correlation names in either the left or "
       "right operand in WHERE clause",
       "= |u.c"},
      // ---- Conditions the verifier refuses ----
      {"SELECT * FROM t\nWHERE t.zz = 1", STORE_SQLPARSE,
       "Expected column name but instead found t.zz", "|t.zz"},
      {"SELECT * FROM t WHERE a + 1", STORE_SQLPARSE,
       "Expected NULL, Boolean expression but instead found +", "a |+ 1"},
      {"SELECT * FROM t WHERE b", STORE_SQLPARSE,
       "Expected NULL, Boolean expression but instead found b", "WHERE |b"},
      {"SELECT * FROM t JOIN u ON t.a = u.zz", STORE_SQLPARSE,
       "Expected column name but instead found u.zz", "|u.zz"},
      // ---- The select list ----
      {"SELECT * AS x FROM t", STORE_SQLPARSE, "Invalid use of column correlation name x", "AS |x"},
      {"SELECT zz.* FROM t", STORE_SQLPARSE, "Expected column name but instead found zz.*",
       "|zz.*"},
      {"SELECT " + many + " FROM t", STORE_SQLPARSE, "Maximum number of columns (1024) exceeded",
       "1023, |1024"},
      {"SELECT NULL FROM t", STORE_SQLPARSE, "Invalid column expression", "|NULL"},
      {"SELECT a,\n  SUM(b), MAX(b) FROM t", STORE_SQLPARSE,
       "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing", "|SUM(b)"},
      {"SELECT * FROM t WHERE a IN (SELECT a, c FROM u)", STORE_SQLPARSE,
       "The number of columns in an IN sub-query cannot be more than 1", "a, |c"},
      {"SELECT SUM(a) + 1 FROM t", STORE_SQLPARSE,
       "Aggregate functions cannot be used within expressions", "|SUM(a)"},
      {"SELECT SUM(MAX(a)) FROM t", STORE_SQLPARSE, "Aggregate functions cannot be nested",
       "SUM(|MAX"},
      // ---- Set operations ----
      {"SELECT a, b FROM t UNION SELECT a FROM u", STORE_SQLPARSE,
       "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation must "
       "match",
       "SELECT |a FROM u"},
      {"SELECT a FROM t UNION SELECT a, c FROM u", STORE_SQLPARSE,
       "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation must "
       "match",
       "a, |c FROM u"},
      {"SELECT a, m FROM t UNION SELECT a, m FROM t", STORE_SQLPARSE,
       "You cannot perform a UNION, INTERSECT, or EXCEPT operation without the ALL clause on "
       "queries containing BLOB columns",
       "a, |m FROM t UNION"},
      {"SELECT a FROM t UNION ALL SELECT s FROM t", STORE_SQLPARSE,
       "Expected NULL, Integer expression but instead found s", "SELECT |s"},
      // ---- ORDER BY ----
      {"SELECT a FROM t ORDER BY 2", STORE_SQLPARSE, "Expected column number but instead found 2",
       "BY |2"},
      {"SELECT a FROM t ORDER BY 0", STORE_SQLPARSE, "Expected column number but instead found 0",
       "BY |0"},
      {"SELECT a FROM t ORDER BY 70000", STORE_SQLPARSE,
       "Expected column number but instead found 70000", "BY |70000"},
      {"SELECT a FROM t ORDER BY zz", STORE_SQLPARSE, "Expected column name but instead found zz",
       "BY |zz"},
      {"SELECT m FROM t ORDER BY 1", STORE_SQLPARSE, "Invalid ORDER BY BLOB column number",
       "BY |1"},
      {"SELECT m FROM t ORDER BY m", STORE_SQLPARSE, "Invalid ORDER BY BLOB column name", "BY |m"},
      {"SELECT a FROM t ORDER BY " + repeated + ", zz", STORE_SQLPARSE,
       "Maximum number of ORDER BY columns (1024) exceeded", ", |zz"},
      // ---- GROUP BY ----
      {"SELECT a, COUNT(*) FROM t GROUP BY 3", STORE_SQLPARSE,
       "Expected column number but instead found 3", "BY |3"},
      {"SELECT a, COUNT(*) FROM t GROUP BY 2", STORE_SQLPARSE,
       "Expected column number but instead found 2", "BY |2"},
      {"SELECT a, COUNT(*) FROM t GROUP BY zz", STORE_SQLPARSE,
       "Expected column name but instead found zz", "BY |zz"},
      {"SELECT m, COUNT(*) FROM t GROUP BY 1", STORE_SQLPARSE,
       "Invalid GROUP BY BLOB column number", "BY |1"},
      {"SELECT m, COUNT(*) FROM t GROUP BY m", STORE_SQLPARSE, "Invalid GROUP BY BLOB column name",
       "BY |m"},
      {"SELECT a, COUNT(*) FROM t GROUP BY " + repeated + ", zz", STORE_SQLPARSE,
       "Maximum number of GROUP BY columns (1024) exceeded", ", |zz"},
      // ---- DISTINCT and INTO ----
      {"SELECT DISTINCT a, m FROM t", STORE_SQLPARSE, "Invalid DISTINCT BLOB column", "a, |m"},
      {"SELECT * INTO t FROM t", STORE_SQLPARSE,
       "Table t cannot be both the source and the target of SELECT INTO", "FROM |t"},
      // ---- HAVING ----
      {"SELECT a FROM t HAVING a > 1", STORE_SQLPARSE,
       "A GROUP BY clause must exist in order to use the HAVING clause", "a > |1"},
      {"SELECT a, SUM(b) FROM t GROUP BY a HAVING COUNT(*) > 1", STORE_SQLPARSE,
       "Expression in HAVING clause not found in source columns", "HAVING |COUNT(*)"},
      {"SELECT a, MAX(s) FROM t GROUP BY a HAVING MAX(s)", STORE_SQLPARSE,
       "Expected NULL, Boolean expression but instead found MAX", "HAVING |MAX(s)"},
      {"SELECT a, SUM(b) FROM t GROUP BY a HAVING SUM(b)", STORE_SQLPARSE,
       "Expected NULL, Boolean expression but instead found SUM", "HAVING |SUM(b)"},
      {"SELECT a, COUNT(*) FROM t GROUP BY a HAVING COUNT(*)", STORE_SQLPARSE,
       "Expected NULL, Boolean expression but instead found COUNT", "HAVING |COUNT(*)"},
      {"SELECT a, SUM(b) FROM t GROUP BY a HAVING zz > 1", STORE_SQLPARSE,
       "Expected column name but instead found zz", "HAVING |zz"},
      // ---- Positions counted from where the statement starts in its script ----
      {"SELECT a FROM t\nORDER BY 0", STORE_SQLPARSE, "Expected column number but instead found 0",
       "BY |0", 4, 7},
      {"SELECT * AS x FROM t", STORE_SQLPARSE, "Invalid use of column correlation name x", "AS |x",
       4, 7},
      // ---- Execution ----
      {"SELECT SUM(v) FROM huge", STORE_SQLEXEC,
       "The total of Sum Of v is out of the range of its type", ""},
      // Integer arithmetic that leaves its type: the value that wraps to the smallest integer
      // has no absolute value, nor does it divide by -1.
      {"SELECT ABS(b - 2147483647 - 3) FROM t", STORE_SQLEXEC, "Integer overflow", ""},
      {"SELECT (b - 2147483647 - 3) MOD (b - 3) FROM t", STORE_SQLEXEC, "Integer overflow", ""},
  };
  for (const auto& c : cases) {
    // The generated lists run to thousands of characters, so the trace shows only the start of the
    // text.
    SCOPED_TRACE(c.Text.substr(0, 120));
    // Declared inside the loop, so that a case that raises nothing cannot pass on the error of the
    // case before it.
    TParseError error;
    // A new statement for each case keeps whatever a failed Prepare left behind out of the next
    // one.
    statement_ = std::make_unique<TQueryStatement>(*database_);
    try {
      statement_->Prepare(c.Text, c.StartLine, c.StartColumn);
      TDataCursor* result = nullptr;
      // Reached only when Prepare accepts the text, as the STORE_SQLEXEC cases need: their errors
      // come from computing values of rows.
      statement_->Execute(result, 0, {}, {}, false, false, false);
    } catch (const EStoreEngineError& e) {
      // The details are copied because the exception is gone once the handler ends. An exception
      // of another type is not caught here and fails the test.
      error = {e.ErrorCode(), e.ContextMessage(), e.Line(), e.Column()};
    }
    EXPECT_EQ(error.Code, c.Code);
    // Only parse errors name the kind of statement at their end; execution errors are compared as
    // written in the table.
    EXPECT_EQ(error.Message,
              c.Message + (c.Code == STORE_SQLPARSE ? " in SELECT SQL statement" : ""));
    const auto [line, column] =
        c.At.empty() ? std::pair{0, 0} : PositionOf(c.Text, c.At, c.StartLine, c.StartColumn);
    EXPECT_EQ(error.Line, line);
    EXPECT_EQ(error.Column, column);
  }
}

// A RIGHT JOIN also keeps rows of u without a match in t, and for those there is no row of t to
// update or delete. Both statements must therefore be refused, with the joined table named in the
// message.
TEST_F(SelectMessagesTest, TheChangedTableCannotBeRightJoined) {
  // The planner refuses it while the join tree is built, before anything is read. DELETE
  // sources carry no position.
  const struct {
    std::string Text;
    // The statement's kind as the message spells it; the rest of the message is the same for both
    // cases.
    std::string Subject;
    std::string At;
  } cases[] = {
      {"UPDATE t SET b = 1\nFROM t RIGHT JOIN u ON t.a = u.a", "UPDATE", "JOIN |u"},
      {"DELETE FROM t\n  RIGHT JOIN u ON t.a = u.a", "DELETE", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TDataQuery& query = *Parse(c.Text).Query();
    TParseError error;
    try {
      // The sources are opened before they are planned, and the test calls both steps itself and
      // never executes the statement, so the error has to come from one of these two.
      query.OpenSources();
      query.PlanSources();
    } catch (const EStoreEngineError& e) {
      error = {e.ErrorCode(), e.ContextMessage(), e.Line(), e.Column()};
    }
    EXPECT_EQ(error.Code, STORE_SQLPARSE);
    EXPECT_EQ(error.Message, "u table cannot be the target of a RIGHT OUTER JOIN in " + c.Subject +
                                 " SQL statement");
    EXPECT_EQ(std::pair(error.Line, error.Column),
              c.At.empty() ? std::pair(0, 0) : PositionOf(c.Text, c.At, 1, 1));
  }
}

}  // namespace
}  // namespace tablestore::sql_test
