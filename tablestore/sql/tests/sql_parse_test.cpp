// The statement texts of the table store's SQL dialect and what they parse to: the statement kind
// and the fields a hurried parse gets wrong, or the exact error with its line and column.
#include <functional>
#include <string>
#include <vector>

#include "tablestore/expr/exp_codes.h"
#include "tablestore/sql/tests/sql_test_support.h"
#include "tablestore/storage/engine_errors.h"

namespace tablestore::sql_test {
namespace {

using TCheck = std::function<void(const TDataQuery&)>;

// One statement that must parse, with the kind it must have and a look at the fields of its query.
// Check may be null; Expect then compares nothing but the kind, as for "VERIFY TABLE t".
struct TStatementCase {
  const char* Text;
  uint8_t Kind;
  // Runs on the query of the parsed statement. An ASSERT inside such a lambda leaves just the
  // lambda, so Expect still goes on to the next case.
  TCheck Check;
};

// Adds a table-driven runner to the shared SQL fixture. Accepted texts go through Expect, while
// the error tests loop over their own tables and compare what ParseError returns.
class SqlParseTest : public TSqlTest {
 protected:
  // Parses the cases in order, compares each kind, and hands the query to the case's Check if it
  // has one. The trace puts the statement's text into a failure message, which is what tells the
  // cases of one table apart.
  void Expect(const std::vector<TStatementCase>& Cases) {
    for (const TStatementCase& c : Cases) {
      SCOPED_TRACE(c.Text);
      const TQueryStatement& statement = Parse(c.Text);
      EXPECT_EQ(statement.StatementKind(), c.Kind);
      // HasFailure covers the whole running test, not just this case. After a first failure the
      // kinds of the later cases are still compared but their checks are skipped, so fix the first
      // reported failure before reading anything into the rest.
      if (c.Check && !HasFailure()) c.Check(*statement.Query());
    }
  }
};

// Flattens a source list into one string so that a single comparison covers count, order, numbers,
// names and the exclusive flag. Two sources may give "1:t x excl,2:u u": number, table,
// correlation name, then " excl" if set. An empty list gives an empty string.
std::string Names(const std::vector<std::unique_ptr<TSourceTable>>& Sources) {
  std::string names;
  for (const auto& source : Sources) {
    if (!names.empty()) names += ",";
    // The number comes from the parser and not from the loop, so a source numbered out of order
    // shows up as a difference. The correlation name is printed even when the statement wrote
    // none; it then equals the table name, as in "2:u u".
    names += std::to_string(source->Number) + ":" + source->TableName.Str() + " " +
             source->CorrelationName.Str() + (source->Exclusive ? " excl" : "");
  }
  return names;
}

// Covers the select list, FROM and joins, set operations, aggregates, grouping, ordering,
// sub-queries and the trailing options. Many checks look at where a clause is stored, since that
// is easily confused between the outer query, its parts and the statement.
TEST_F(SqlParseTest, SelectStatements) {
  Expect({
      {"SELECT ALL DISTINCT a FROM t", kStatementSelect,
       [](const TDataQuery& Q) {
         // ALL and DISTINCT may both be written in this order, and DISTINCT decides.
         EXPECT_TRUE(Q.Distinct);
         EXPECT_FALSE(Q.SelectAll);
       }},
      {"SELECT * FROM t", kStatementSelect, [](const TDataQuery& Q) { EXPECT_TRUE(Q.SelectAll); }},
      {"SELECT t.* FROM t", kStatementSelect,
       [](const TDataQuery& Q) {
         // SelectAll means that a star is the sole select item. A qualified star counts too and
         // keeps its qualifier, whereas "*, a" leaves the flag off.
         EXPECT_TRUE(Q.SelectAll);
         EXPECT_EQ(Q.ResultFields[0]->Qualifier.Str(), "t");
       }},
      {"SELECT *, a FROM t", kStatementSelect,
       [](const TDataQuery& Q) { EXPECT_FALSE(Q.SelectAll); }},
      {"select a, b AS bb, c cc, x.d FROM t x EXCLUSIVE", kStatementSelect,
       [](const TDataQuery& Q) {
         ASSERT_EQ(Q.ResultFields.size(), 4u);
         EXPECT_EQ(Q.ResultFields[0]->ResultName.Str(), "a");
         // NameFromColumn separates a result name taken over from the column from one that was
         // written. For "a" it is true; for "b AS bb" the result name is bb, the column name stays
         // b, and the flag is false.
         EXPECT_TRUE(Q.ResultFields[0]->NameFromColumn);
         EXPECT_EQ(Q.ResultFields[1]->ResultName.Str(), "bb");
         EXPECT_EQ(Q.ResultFields[1]->ColumnName.Str(), "b");
         EXPECT_FALSE(Q.ResultFields[1]->NameFromColumn);
         // AS is optional: "c cc" renames just as "b AS bb" does.
         EXPECT_EQ(Q.ResultFields[2]->ResultName.Str(), "cc");
         EXPECT_EQ(Q.ResultFields[3]->Qualifier.Str(), "x");
         // Text holds the item as written, with its qualifier, next to the qualifier that was
         // split off from it.
         EXPECT_EQ(Q.ResultFields[3]->Text.Str(), "x.d");
         // EXCLUSIVE comes after the correlation name and is a property of that source. One table
         // alone makes no join.
         EXPECT_EQ(Names(Q.Sources), "1:t x excl");
         EXPECT_FALSE(Q.HasJoins);
       }},
      {"SELECT a FROM t AS x, u, [my table] m", kStatementSelect,
       [](const TDataQuery& Q) {
         // Sources are numbered from 1 in the order written. A bracketed name may hold a space and
         // loses its brackets.
         EXPECT_EQ(Names(Q.Sources), "1:t x,2:u u,3:my table m");
         // A comma list sets HasJoins as well, although it has no JOIN keyword.
         EXPECT_TRUE(Q.HasJoins);
         EXPECT_EQ(Q.Sources[1]->Line, 1);
         // Columns count from 1 and point at the table's name: "SELECT a FROM t AS x, " is 22
         // characters long, so u stands at 23.
         EXPECT_EQ(Q.Sources[1]->Column, 23);
       }},
      {"SELECT * FROM a JOIN b ON a.x = b.y LEFT OUTER JOIN c ON b.y = c.z "
       "RIGHT JOIN d AS dd EXCLUSIVE ON c.z = dd.w INNER JOIN e ON e.v = ?",
       kStatementSelect,
       [](const TDataQuery& Q) {
         // Joined tables go into the same list as comma sources and take the next numbers.
         // EXCLUSIVE stands between the correlation name and ON, so only d is marked here.
         EXPECT_EQ(Names(Q.Sources), "1:a a,2:b b,3:c c,4:d dd excl,5:e e");
         // Five tables make four joins. The join at index i brings in the source at index i + 1,
         // because the first table is not joined to anything before it.
         ASSERT_EQ(Q.JoinExpressions.size(), 4u);
         // JOIN without a word before it gives the same kind as INNER JOIN, which the last join of
         // this statement checks.
         EXPECT_EQ(Q.JoinExpressions[0]->JoinKind, kJoinInner);
         EXPECT_EQ(Q.JoinExpressions[1]->JoinKind, kJoinLeft);
         EXPECT_EQ(Q.JoinExpressions[2]->JoinKind, kJoinRight);
         EXPECT_EQ(Q.JoinExpressions[3]->JoinKind, kJoinInner);
         // Table points at the source owned by the query's Sources list, not at a copy. It must
         // not be used after that list is gone.
         EXPECT_EQ(Q.JoinExpressions[2]->Table, Q.Sources[3].get());
         // Condition is the root of the parsed ON expression, so for "a.x = b.y" its code is that
         // of the equals sign.
         EXPECT_EQ(Q.JoinExpressions[0]->Condition->Code, kOpEqual);
         EXPECT_TRUE(Q.HasJoins);
       }},
      {"SELECT * FROM ((a JOIN b ON a.x = b.y) LEFT JOIN c ON c.z = a.x), d", kStatementSelect,
       [](const TDataQuery& Q) { EXPECT_EQ(Names(Q.Sources), "1:a a,2:b b,3:c c,4:d d"); }},
      {"SELECT a FROM t UNION SELECT b FROM u UNION DISTINCT SELECT b FROM u "
       "UNION ALL (SELECT c FROM v) INTERSECT SELECT d FROM w INTERSECT ALL SELECT e FROM x "
       "EXCEPT SELECT f FROM y EXCEPT ALL SELECT g FROM z ORDER BY 1 TOP 3",
       kStatementSelect,
       [](const TDataQuery& Q) {
         // Eight SELECTs give seven parts: the first one is the query itself, and each following
         // one is a part that carries the operation written in front of it.
         ASSERT_EQ(Q.SetParts.size(), 7u);
         // UNION and UNION DISTINCT share code 1. UNION ALL is 2, INTERSECT 3, INTERSECT ALL 4,
         // EXCEPT 5 and EXCEPT ALL 6, in the order the statement writes them.
         const uint8_t operations[] = {1, 1, 2, 3, 4, 5, 6};
         for (size_t i = 0; i < 7; ++i) {
           EXPECT_EQ(Q.SetParts[i]->SetOperation, operations[i]) << i;
           EXPECT_TRUE(Q.SetParts[i]->RequestLive);
           // The parts form a flat list. Each one points back to the first SELECT and not to the
           // part before it, so the statement's operations can be read from left to right.
           EXPECT_EQ(Q.SetParts[i]->OuterQuery, &Q);
         }
         // Index 2 is "(SELECT c FROM v)", the one part written in parentheses.
         EXPECT_TRUE(Q.SetParts[2]->Parenthesized);
         // ORDER BY and TOP after the last SELECT belong to the whole set operation and are stored
         // on the first query. The last part, which they follow in the text, must not claim them.
         EXPECT_TRUE(Q.HasOrderBy);
         EXPECT_EQ(Q.OrderBy[0]->Position, 1);
         EXPECT_EQ(Q.Top, 3);
         EXPECT_FALSE(Q.SetParts[6]->HasOrderBy);
       }},
      {"SELECT a, SUM(b), COUNT(*), RUNSUM(c), AVG(d), STDDEV(e), MIN(t.f), MAX(g), "
       "SUM(b * 2), a + 1 FROM t GROUP BY a",
       kStatementSelect,
       [](const TDataQuery& Q) {
         ASSERT_EQ(Q.ResultFields.size(), 10u);
         // The codes follow the select items: 0 for a plain column, 1 SUM, 8 COUNT, 2 RUNSUM, 5
         // AVG, 6 STDDEV, 3 MIN and 4 MAX. The ninth item is another SUM and the tenth has no
         // aggregate.
         const uint8_t kinds[] = {0, 1, 8, 2, 5, 6, 3, 4, 1, 0};
         // Calculated is independent of the aggregate kind. SUM(b) over a bare column is not
         // calculated, SUM(b * 2) is both an aggregate and calculated, and a + 1 is calculated
         // without being an aggregate.
         const bool calculated[] = {false, false, false, false, false,
                                    false, false, false, true,  true};
         for (size_t i = 0; i < 10; ++i) {
           EXPECT_EQ(Q.ResultFields[i]->AggregateKind, kinds[i]) << i;
           EXPECT_EQ(Q.ResultFields[i]->Calculated, calculated[i]) << i;
         }
         // For an aggregate over a bare column the argument becomes the column name.
         EXPECT_EQ(Q.ResultFields[1]->ColumnName.Str(), "b");
         // An aggregate with no written name has an empty result name after parsing, unlike a
         // plain column, which passes on its own name.
         EXPECT_EQ(Q.ResultFields[1]->ResultName.Str(), "");
         EXPECT_EQ(Q.ResultFields[2]->ColumnName.Str(), "*");
         EXPECT_EQ(Q.ResultFields[6]->Qualifier.Str(), "t");
         // The text of a calculated item keeps the spacing of the statement.
         EXPECT_EQ(Q.ResultFields[9]->Text.Str(), "a + 1");
         // These flags sum up the whole select list: RUNSUM(c) sets the first, AVG(d) and
         // STDDEV(e) the second, and SUM(b * 2) and a + 1 the third. One item of a kind is reason
         // enough.
         EXPECT_TRUE(Q.HasRunningSum);
         EXPECT_TRUE(Q.HasAvgOrStdDev);
         EXPECT_TRUE(Q.HasCalculatedColumns);
         EXPECT_TRUE(Q.HasGroupBy);
       }},
      {"SELECT a FROM t ORDER BY a DESC, t.b ASCENDING, 2 DESCENDING, c ASC NOCASE",
       kStatementSelect,
       [](const TDataQuery& Q) {
         // NOCASE at the end of the list is no fifth item and no property of c: it sets
         // OrderByNoCase on the query.
         ASSERT_EQ(Q.OrderBy.size(), 4u);
         EXPECT_EQ(Q.OrderBy[0]->ColumnName.Str(), "a");
         EXPECT_TRUE(Q.OrderBy[0]->Descending);
         EXPECT_EQ(Q.OrderBy[1]->Qualifier.Str(), "t");
         EXPECT_EQ(Q.OrderBy[1]->ColumnName.Str(), "b");
         EXPECT_FALSE(Q.OrderBy[1]->Descending);
         // An ordinal is stored in Position while Text still holds the digits as written. An item
         // given by name has Position 0, which leaves 0 free to mean "by name", as ordinals count
         // from 1.
         EXPECT_EQ(Q.OrderBy[2]->Position, 2);
         EXPECT_TRUE(Q.OrderBy[2]->Descending);
         EXPECT_EQ(Q.OrderBy[2]->Text.Str(), "2");
         EXPECT_EQ(Q.OrderBy[0]->Position, 0);
         EXPECT_TRUE(Q.OrderByNoCase);
       }},
      {"SELECT a FROM t GROUP BY t.a, b, 2 HAVING SUM(c) > 1 AND MAX(t.d) < 5", kStatementSelect,
       [](const TDataQuery& Q) {
         ASSERT_EQ(Q.GroupBy.size(), 3u);
         EXPECT_EQ(Q.GroupBy[0]->Qualifier.Str(), "t");
         EXPECT_EQ(Q.GroupBy[0]->ColumnName.Str(), "a");
         // The expression's text stops at the end of the item: neither the comma nor the space
         // after it is taken in.
         EXPECT_EQ(Q.GroupBy[0]->Expression->Text, "t.a");
         // The expression carries its own position. "SELECT a FROM t GROUP BY " is 25 characters
         // long, so t.a starts at column 26, at the qualifier and not at the column name.
         EXPECT_EQ(Q.GroupBy[0]->Expression->SourceColumn, 26);
         EXPECT_EQ(Q.GroupBy[1]->ColumnName.Str(), "b");
         EXPECT_EQ(Q.GroupBy[1]->Expression->Text, "b");
         EXPECT_EQ(Q.GroupBy[2]->Position, 2);
         // A HAVING clause must set both flags, HasHaving and HavingPresent.
         EXPECT_TRUE(Q.HasHaving);
         EXPECT_TRUE(Q.HavingPresent);
       }},
      {"SELECT a FROM t WHERE a = ? AND b IN (SELECT c FROM u WHERE d = ?)", kStatementSelect,
       [](const TDataQuery& Q) {
         EXPECT_TRUE(Q.HasWhere);
         // The sub-query inside IN is owned by the query around it and keeps its own WHERE.
         // PartKind tells it from the other uses of SubQueries, such as the SELECT of an INSERT.
         ASSERT_EQ(Q.SubQueries.size(), 1u);
         EXPECT_EQ(Q.SubQueries[0]->PartKind, kPartSubQuery);
         EXPECT_EQ(Q.SubQueries[0]->OuterQuery, &Q);
         EXPECT_TRUE(Q.SubQueries[0]->HasWhere);
         // Parameters are collected on the statement and not per query: one from the outer WHERE
         // and one from the sub-query make two.
         EXPECT_EQ(Q.Statement->Params().size(), 2u);
       }},
      {"SELECT a INTO r FROM t TOP 5 LOCALE CODE 1033 ENCRYPTED WITH 'pw' NOJOINOPTIMIZE",
       kStatementSelect,
       [](const TDataQuery& Q) {
         // The target of INTO goes into TableName, the field that also holds the table of CREATE
         // TABLE. It is not one of the Sources.
         EXPECT_EQ(Q.TableName.Str(), "r");
         EXPECT_EQ(Q.Top, 5);
         // The locale can be given by code or by name; the case with "English (United States)"
         // must give the same id, 1033.
         EXPECT_EQ(Q.LocaleId, 1033u);
         EXPECT_TRUE(Q.LocaleGiven);
         EXPECT_TRUE(Q.Encrypted);
         EXPECT_EQ(Q.Password.Str(), "pw");
         EXPECT_TRUE(Q.NoJoinOptimize);
       }},
      {"SELECT a FROM t ENCRYPTED WITH ''", kStatementSelect,
       [](const TDataQuery& Q) {
         // Encrypted and EncryptedGiven are separate facts. The clause is written here, so
         // EncryptedGiven is true although Encrypted stays false.
         EXPECT_FALSE(Q.Encrypted);
         EXPECT_TRUE(Q.EncryptedGiven);
       }},
      {"SELECT a FROM t LOCALE \"English (United States)\"", kStatementSelect,
       [](const TDataQuery& Q) { EXPECT_EQ(Q.LocaleId, 1033u); }},
      {"select count (*) from phoneCodes", kStatementSelect,
       [](const TDataQuery& Q) {
         // A space between the function name and its parenthesis is allowed, and keywords may be
         // in lower case.
         ASSERT_EQ(Q.ResultFields.size(), 1u);
         EXPECT_EQ(Q.ResultFields[0]->AggregateKind, kAggregateCount);
         EXPECT_EQ(Q.ResultFields[0]->ColumnName.Str(), "*");
         EXPECT_FALSE(Q.ResultFields[0]->Calculated);
         // The star belongs to COUNT and is not a select item of its own, so SelectAll must stay
         // off.
         EXPECT_FALSE(Q.SelectAll);
       }},
      {"(SELECT a FROM t);", kStatementSelect,
       [](const TDataQuery& Q) { EXPECT_TRUE(Q.Parenthesized); }},
      {"SELECT a FROM db\\t -- a comment\n", kStatementSelect,
       [](const TDataQuery& Q) {
         // A source's path is split into database and table. The comment and the line break after
         // it leave no trace in the name.
         EXPECT_EQ(Q.Sources[0]->DatabaseName.Str(), "db");
         EXPECT_EQ(Q.Sources[0]->TableName.Str(), "t");
       }},
  });
}

// Covers INSERT, UPDATE and DELETE: how their target joins the Sources, and which query gets the
// options written at the end.
TEST_F(SqlParseTest, DataChangeStatements) {
  Expect({
      {"INSERT INTO t VALUES (1, 'a')", kStatementInsert,
       [](const TDataQuery& Q) {
         // Without a column list there is one field named "*" whatever the number of values. The
         // sizes of UpdateFields and UpdateValues therefore differ here, 1 against 2, and must not
         // be walked in step before the star is resolved.
         ASSERT_EQ(Q.UpdateFields.size(), 1u);
         EXPECT_EQ(Q.UpdateFields[0]->ColumnName.Str(), "*");
         EXPECT_EQ(Q.UpdateValues.size(), 2u);
         // A value's text keeps its quotes, unlike a DEFAULT in CREATE TABLE, which is stored
         // without them.
         EXPECT_EQ(Q.UpdateValues[1]->Text.Str(), "'a'");
         // The target table of a data change is always the first source in these statements,
         // numbered 1.
         EXPECT_EQ(Names(Q.Sources), "1:t t");
         EXPECT_TRUE(Q.RequestLive);
       }},
      {"INSERT INTO t (a, b) SELECT x, y FROM u COMMIT INTERVAL 100 FLUSH", kStatementInsert,
       [](const TDataQuery& Q) {
         EXPECT_EQ(Q.UpdateFields.size(), 2u);
         ASSERT_EQ(Q.SubQueries.size(), 1u);
         // The SELECT that feeds an INSERT is stored among the SubQueries and is known by its part
         // kind.
         EXPECT_EQ(Q.SubQueries[0]->PartKind, kPartInsertSource);
         EXPECT_TRUE(Q.SubQueries[0]->RequestLive);
         // The inner SELECT has its own source list, whose numbers start again at 1. The target t
         // is not part of it.
         EXPECT_EQ(Names(Q.SubQueries[0]->Sources), "1:u u");
         // The COMMIT clause follows the inner SELECT in the text but is stored on the INSERT.
         EXPECT_EQ(Q.CommitInterval, 100);
         EXPECT_TRUE(Q.CommitIntervalGiven);
         EXPECT_TRUE(Q.Flush);
       }},
      {"INSERT INTO t (SELECT x FROM u)", kStatementInsert,
       [](const TDataQuery& Q) {
         // A parenthesis after the table name may open a column list or a SELECT. Here it is the
         // SELECT, so the star still stands in for the column list.
         EXPECT_EQ(Q.UpdateFields[0]->ColumnName.Str(), "*");
         EXPECT_EQ(Q.SubQueries.size(), 1u);
       }},
      {"INSERT INTO t AS x EXCLUSIVE (a) VALUES (?) COMMIT FLUSH", kStatementInsert,
       [](const TDataQuery& Q) {
         // Correlation name and EXCLUSIVE come before the column list, so the parser has to get
         // past both before it meets "(a)".
         EXPECT_EQ(Names(Q.Sources), "1:t x excl");
         EXPECT_EQ(Q.Statement->Params().size(), 1u);
         EXPECT_TRUE(Q.Flush);
         // COMMIT FLUSH without INTERVAL sets Flush and leaves the interval marked as not given,
         // which keeps "no interval" apart from a written number.
         EXPECT_FALSE(Q.CommitIntervalGiven);
       }},
      {"UPDATE t SET a = b.x FROM t, u b WHERE t.k = b.k", kStatementUpdate,
       [](const TDataQuery& Q) {
         // The target is named twice, after UPDATE and again in FROM, yet is listed once. Adding
         // it again would shift u to number 3 and make t a duplicate name.
         EXPECT_EQ(Names(Q.Sources), "1:t t,2:u b");
         EXPECT_TRUE(Q.HasJoins);
         ASSERT_EQ(Q.UpdateFields.size(), 1u);
         EXPECT_EQ(Q.UpdateFields[0]->ColumnName.Str(), "a");
         EXPECT_EQ(Q.UpdateValues[0]->Text.Str(), "b.x");
       }},
      {"UPDATE t x SET a = 1, b = ? FROM t x EXCLUSIVE JOIN u ON x.k = u.k "
       "WHERE u.z = 1 COMMIT INTERVAL 10 NOJOINOPTIMIZE",
       kStatementUpdate,
       [](const TDataQuery& Q) {
         // EXCLUSIVE is written only in FROM, yet it marks the target, because the FROM entry and
         // the target are one and the same source.
         EXPECT_EQ(Names(Q.Sources), "1:t x excl,2:u u");
         // The repeated target adds no join; the single join expression is that of u.
         EXPECT_EQ(Q.JoinExpressions.size(), 1u);
         EXPECT_EQ(Q.UpdateValues.size(), 2u);
         EXPECT_EQ(Q.CommitInterval, 10);
         EXPECT_TRUE(Q.NoJoinOptimize);
       }},
      {"UPDATE \"t.dat\" SET a = 1 FROM t", kStatementUpdate, nullptr},
      {"UPDATE t AS x EXCLUSIVE SET a = 1", kStatementUpdate,
       [](const TDataQuery& Q) { EXPECT_EQ(Names(Q.Sources), "1:t x excl"); }},
      {"DELETE FROM t x EXCLUSIVE WHERE x.a = 1", kStatementDelete,
       [](const TDataQuery& Q) {
         EXPECT_EQ(Names(Q.Sources), "1:t x excl");
         // The sources of a DELETE carry no position. That is why the duplicate-name error for
         // "DELETE FROM t x, u x" is expected at 0, 0 further down.
         EXPECT_EQ(Q.Sources[0]->Line, 0);
         EXPECT_EQ(Q.Sources[0]->Column, 0);
       }},
      {"DELETE FROM t AS x EXCLUSIVE, u COMMIT FLUSH NOJOINOPTIMIZE", kStatementDelete,
       [](const TDataQuery& Q) {
         EXPECT_EQ(Names(Q.Sources), "1:t x excl,2:u u");
         EXPECT_TRUE(Q.Flush);
         EXPECT_TRUE(Q.NoJoinOptimize);
       }},
  });
}

// Covers CREATE TABLE, ALTER TABLE and CREATE INDEX. Columns go to CreateFields and keys to
// CreateIndexes, and the options of the table itself go to the query, even where the text mixes
// all three.
TEST_F(SqlParseTest, DefinitionStatements) {
  Expect({
      {"CREATE TABLE t (a INTEGER, b VARCHAR(20) NOT NULL DEFAULT 'x', PRIMARY KEY (a))",
       kStatementCreateTable,
       [](const TDataQuery& Q) {
         EXPECT_EQ(Q.TableName.Str(), "t");
         // PRIMARY KEY (a) stands in the same list as the columns but is stored as an index, so
         // two columns remain. The comma before it is optional, as the next case checks.
         ASSERT_EQ(Q.CreateFields.size(), 2u);
         EXPECT_EQ(Q.CreateFields[1]->ColumnName.Str(), "b");
         EXPECT_EQ(Q.CreateFields[1]->Size, 20);
         EXPECT_TRUE(Q.CreateFields[1]->Required);
         // A quoted default is stored as its value, x, without the quotes.
         EXPECT_EQ(Q.CreateFields[1]->DefaultText.Str(), "x");
         // Definition is the column as written up to the end of its type. NOT NULL and DEFAULT are
         // left out of it.
         EXPECT_EQ(Q.CreateFields[1]->Definition.Str(), "b VARCHAR(20)");
         ASSERT_EQ(Q.CreateIndexes.size(), 1u);
         EXPECT_EQ(Q.CreateIndexes[0]->Columns[0]->ColumnName.Str(), "a");
       }},
      {"CREATE TABLE t (a INTEGER PRIMARY KEY (a))", kStatementCreateTable,
       [](const TDataQuery& Q) { EXPECT_EQ(Q.CreateIndexes.size(), 1u); }},
      {"CREATE TABLE t (a VARCHAR(10) DESCRIPTION 'About a' NULLABLE DEFAULT -5 MIN 'a' "
       "MAXIMUM CURRENT_DATE CHARCASE UPPER COMPRESS 6, b VARCHAR(2) CHARCASE LOWER, "
       "c VARCHAR(2) MINIMUM +1.5 MAX 9 CHARCASE NOCHANGE)",
       kStatementCreateTable,
       [](const TDataQuery& Q) {
         // The column's options are read here in the order DESCRIPTION, NULLABLE, DEFAULT, MIN,
         // MAXIMUM, CHARCASE, COMPRESS. MIN and MINIMUM, like MAX and MAXIMUM, mean the same.
         const TCreateField& a = *Q.CreateFields[0];
         EXPECT_EQ(a.Description.Str(), "About a");
         // NULLABLE counts as a written choice: Required is false, but RequiredGiven records that
         // the statement said so.
         EXPECT_TRUE(a.RequiredGiven);
         EXPECT_FALSE(a.Required);
         // The sign is part of the stored text: "-5" here and "+1.5" for the minimum of c.
         EXPECT_EQ(a.DefaultText.Str(), "-5");
         EXPECT_EQ(a.MinText.Str(), "a");
         // CURRENT_DATE is kept as a word and is not evaluated while parsing.
         EXPECT_EQ(a.MaxText.Str(), "CURRENT_DATE");
         EXPECT_EQ(a.Compression, 6);
         EXPECT_EQ(Q.CreateFields[0]->CharCase, kCharCaseUpper);
         EXPECT_EQ(Q.CreateFields[1]->CharCase, kCharCaseLower);
         EXPECT_EQ(Q.CreateFields[2]->CharCase, kCharCaseNoChange);
         // NOCHANGE is a real choice, so CharCaseGiven tells it from a column with no CHARCASE at
         // all.
         EXPECT_TRUE(Q.CreateFields[2]->CharCaseGiven);
         EXPECT_EQ(Q.CreateFields[2]->MinText.Str(), "+1.5");
         EXPECT_EQ(Q.CreateFields[2]->MaxText.Str(), "9");
       }},
      {"CREATE TABLE IF NOT EXISTS t (a INTEGER, b MEMO, CONSTRAINT pk UNIQUE NOCASE "
       "PRIMARY KEY (a DESC) COMPRESS FULL TEXT INDEX (b) STOP WORDS 'the an' "
       "SPACE CHARS ' -' INCLUDE CHARS 'x' + 'y' DESCRIPTION 'People' "
       "INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 LOCALE CODE 1033 ENCRYPTED WITH 'pw' "
       "USER MINOR VERSION 3 USER MAJOR VERSION 2 LAST AUTOINC 100)",
       kStatementCreateTable,
       [](const TDataQuery& Q) {
         EXPECT_TRUE(Q.IfNotExists);
         // UNIQUE and NOCASE stand between the constraint's name and PRIMARY KEY, and both must
         // end up on the index.
         const TCreateIndex& key = *Q.CreateIndexes[0];
         EXPECT_TRUE(key.Unique);
         EXPECT_TRUE(key.NoCase);
         // FULL is the argument of COMPRESS here although TEXT INDEX follows it. It stands for
         // both kinds of compression, DUPBYTE being the leading and TRAILBYTE the trailing one.
         EXPECT_EQ(key.Compression, kKeyCompressionBoth);
         EXPECT_TRUE(key.Columns[0]->Descending);
         // The text index has a field of its own and is not counted among CreateIndexes.
         ASSERT_NE(Q.TextIndex, nullptr);
         EXPECT_EQ(Q.TextIndex->Columns[0]->ColumnName.Str(), "b");
         // The stop words are one string that is split at the space: 'the an' gives "the" and
         // "an".
         ASSERT_EQ(Q.StopWords.Count(), 2);
         EXPECT_EQ(Q.StopWords.Strings(1), "an");
         EXPECT_TRUE(Q.StopWordsGiven);
         EXPECT_TRUE(CharInSet(Q.SpaceChars, '-'));
         EXPECT_TRUE(CharInSet(Q.IncludeChars, 'y'));
         // The argument is a constant expression that is evaluated first. 'x' + 'y' gives the set
         // of x and y, and the plus sign must not slip into it.
         EXPECT_FALSE(CharInSet(Q.IncludeChars, '+'));
         EXPECT_EQ(Q.Description.Str(), "People");
         EXPECT_EQ(Q.IndexPageSize, 8192);
         EXPECT_EQ(Q.BlobBlockSize, 1024);
         EXPECT_EQ(Q.LocaleId, 1033u);
         EXPECT_TRUE(Q.Encrypted);
         // The minor version is written before the major one, so this also checks that the two are
         // not simply stored in the order read.
         EXPECT_EQ(Q.UserMajorVersion, 2);
         EXPECT_EQ(Q.UserMinorVersion, 3);
         EXPECT_EQ(Q.LastAutoInc, 100);
       }},
      {"CREATE TABLE t (a INTEGER, b MEMO TEXT INDEX (b) STOP WORDS 5 * 2)", kStatementCreateTable,
       [](const TDataQuery& Q) { EXPECT_EQ(Q.StopWords.Text(), "10\r\n"); }},
      {"ALTER TABLE IF EXISTS t ADD COLUMN IF NOT EXISTS qty INTEGER AT 2 NOT NULL, "
       "REDEFINE a b VARCHAR(30), REDEFINE COLUMN IF EXISTS c AT 1, DROP COLUMN IF EXISTS x, "
       "DROP PRIMARY KEY, ADD PRIMARY KEY (a) DESCRIPTION 'x' NOBACKUP",
       kStatementAlterTable,
       [](const TDataQuery& Q) {
         EXPECT_TRUE(Q.IfExists);
         // Added, redefined and dropped columns share one list in the order written: qty, a, c, x.
         // The flags IsAdd, IsRedefine and IsDrop tell what is to be done with each.
         ASSERT_EQ(Q.CreateFields.size(), 4u);
         const TCreateField& qty = *Q.CreateFields[0];
         EXPECT_TRUE(qty.IsAdd);
         EXPECT_TRUE(qty.IfNotExists);
         EXPECT_EQ(qty.Position, 2);
         EXPECT_TRUE(qty.Required);
         const TCreateField& a = *Q.CreateFields[1];
         EXPECT_TRUE(a.IsRedefine);
         EXPECT_EQ(a.ColumnName.Str(), "a");
         // "REDEFINE a b VARCHAR(30)" renames a to b and changes its type at once.
         EXPECT_EQ(a.NewName.Str(), "b");
         EXPECT_EQ(a.DataType, kTypeString);
         EXPECT_EQ(a.Size, 30);
         const TCreateField& c = *Q.CreateFields[2];
         EXPECT_TRUE(c.IfExists);
         // AT follows the column name directly and must be read as the position clause, not as a
         // new name.
         EXPECT_EQ(c.NewName.Str(), "");
         EXPECT_EQ(c.Position, 1);
         // A data type of 0 means that the statement gave none, so this redefinition states no
         // type for the column.
         EXPECT_EQ(c.DataType, 0);
         EXPECT_TRUE(Q.CreateFields[3]->IsDrop);
         EXPECT_TRUE(Q.CreateFields[3]->IfExists);
         // The primary key is dropped and added again within one statement. The two steps are
         // separate entries, and their order must be kept.
         ASSERT_EQ(Q.CreateIndexes.size(), 2u);
         EXPECT_TRUE(Q.CreateIndexes[0]->IsDrop);
         EXPECT_TRUE(Q.CreateIndexes[1]->IsAdd);
         // An index's position is that of the word that starts its action. The text before "ADD
         // PRIMARY KEY" is 179 characters long, 76 + 85 + 18, so ADD stands at column 180.
         EXPECT_EQ(Q.CreateIndexes[1]->Column, 180);
         // DESCRIPTION after the key's column list describes the table, so it is recorded on the
         // query.
         EXPECT_TRUE(Q.DescriptionGiven);
         EXPECT_TRUE(Q.NoBackup);
       }},
      {"ALTER TABLE t REDEFINE a INTEGER, REDEFINE CONSTRAINT k PRIMARY KEY (a, b)",
       kStatementAlterTable,
       [](const TDataQuery& Q) {
         // A data type after the column's name is taken as its type and leaves the new name empty.
         EXPECT_EQ(Q.CreateFields[0]->NewName.Str(), "");
         EXPECT_EQ(Q.CreateFields[0]->DataType, kTypeInteger);
         // CONSTRAINT after REDEFINE switches from columns to keys, so this action lands in
         // CreateIndexes.
         EXPECT_TRUE(Q.CreateIndexes[0]->IsRedefine);
         EXPECT_EQ(Q.CreateIndexes[0]->Columns.size(), 2u);
       }},
      // The words that may follow a redefined column are never read as its new name.
      {"ALTER TABLE t REDEFINE a NOT NULL", kStatementAlterTable,
       [](const TDataQuery& Q) {
         EXPECT_EQ(Q.CreateFields[0]->NewName.Str(), "");
         EXPECT_TRUE(Q.CreateFields[0]->Required);
       }},
      {"ALTER TABLE t REDEFINE a DESCRIPTION 'x' NOBACKUP", kStatementAlterTable,
       [](const TDataQuery& Q) {
         EXPECT_EQ(Q.CreateFields[0]->NewName.Str(), "");
         // DESCRIPTION right after a redefined column belongs to that column, while NOBACKUP after
         // it belongs to the statement.
         EXPECT_EQ(Q.CreateFields[0]->Description.Str(), "x");
         EXPECT_TRUE(Q.NoBackup);
       }},
      {"ALTER TABLE t REDEFINE a LOCALE CODE 1033", kStatementAlterTable,
       [](const TDataQuery& Q) {
         EXPECT_EQ(Q.CreateFields[0]->NewName.Str(), "");
         EXPECT_EQ(Q.LocaleId, 1033u);
       }},
      {"ALTER TABLE t REDEFINE a b; ", kStatementAlterTable,
       [](const TDataQuery& Q) {
         // b is neither a type nor one of the option words, so it is the new name. The semicolon
         // and the space after it are accepted as the end of the text.
         EXPECT_EQ(Q.CreateFields[0]->NewName.Str(), "b");
         EXPECT_EQ(Q.CreateFields[0]->DataType, 0);
       }},
      {"CREATE UNIQUE NOCASE INDEX ix ON t (a, b DESC) COMPRESS DUPBYTE", kStatementCreateIndex,
       [](const TDataQuery& Q) {
         // UNIQUE and NOCASE are stored twice, on the query and on its index entry, and the two
         // must agree.
         EXPECT_TRUE(Q.IndexUnique);
         EXPECT_TRUE(Q.IndexNoCase);
         const TCreateIndex& index = *Q.CreateIndexes[0];
         EXPECT_EQ(index.IndexName.Str(), "ix");
         EXPECT_TRUE(index.Unique);
         EXPECT_TRUE(index.NoCase);
         EXPECT_TRUE(index.Columns[1]->Descending);
         EXPECT_EQ(index.Compression, kKeyCompressionLeading);
         EXPECT_EQ(Q.TableName.Str(), "t");
       }},
      {"CREATE NOCASE INDEX IF NOT EXISTS ix ON db\\t (a) COMPRESS TRAILBYTE",
       kStatementCreateIndex,
       [](const TDataQuery& Q) {
         EXPECT_FALSE(Q.IndexUnique);
         EXPECT_TRUE(Q.IndexNoCase);
         EXPECT_TRUE(Q.IfNotExists);
         // Here the table name keeps its path in one piece, unlike a FROM source, which splits it
         // into DatabaseName and TableName.
         EXPECT_EQ(Q.TableName.Str(), "db\\t");
         EXPECT_EQ(Q.CreateIndexes[0]->Compression, kKeyCompressionTrailing);
       }},
      {"CREATE INDEX ix ON t (a) COMPRESS NONE", kStatementCreateIndex,
       [](const TDataQuery& Q) {
         EXPECT_FALSE(Q.CreateIndexes[0]->Unique);
         EXPECT_EQ(Q.CreateIndexes[0]->Compression, kKeyCompressionNone);
       }},
  });
}

// Covers the statements that work on whole tables, files, names and transactions. Most checks ask
// whether an optional clause is told apart from its absence.
TEST_F(SqlParseTest, MaintenanceAndTransactionStatements) {
  Expect({
      {"EMPTY TABLE IF EXISTS t", kStatementEmptyTable,
       [](const TDataQuery& Q) { EXPECT_TRUE(Q.IfExists); }},
      {"OPTIMIZE TABLE t ON ix NOBACKUP", kStatementOptimizeTable,
       [](const TDataQuery& Q) {
         EXPECT_EQ(Q.IndexName.Str(), "ix");
         EXPECT_TRUE(Q.NoBackup);
       }},
      {"OPTIMIZE TABLE t", kStatementOptimizeTable,
       [](const TDataQuery& Q) { EXPECT_EQ(Q.IndexName.Str(), ""); }},
      {"EXPORT TABLE t EXCLUSIVE TO \"c:\\out\\t.csv\" DELIMITER ';' WITH HEADERS "
       "COLUMNS (a, [b c]) DATE 'mm/dd/yyyy' TIME 'hh:mm' DECIMAL ','",
       kStatementExportTable,
       [](const TDataQuery& Q) {
         // For EXPORT the exclusive flag is on the query itself, not on a source.
         EXPECT_TRUE(Q.Exclusive);
         EXPECT_EQ(Q.FileName.Str(), "c:\\out\\t.csv");
         EXPECT_EQ(Q.Delimiter, ';');
         EXPECT_TRUE(Q.WithHeaders);
         // Columns is null when no list is written, as the IMPORT case checks, so code that uses
         // it has to test the pointer first. The list counts from 0, and "[b c]" loses its
         // brackets.
         ASSERT_NE(Q.Columns, nullptr);
         EXPECT_EQ(Q.Columns->Strings(1), "b c");
         EXPECT_EQ(Q.DateFormat.Str(), "mm/dd/yyyy");
         EXPECT_EQ(Q.TimeFormat.Str(), "hh:mm");
         EXPECT_EQ(Q.DecimalSeparator, ',');
       }},
      {"IMPORT TABLE t FROM [in.csv] DELIMITER #9", kStatementImportTable,
       [](const TDataQuery& Q) {
         EXPECT_EQ(Q.FileName.Str(), "in.csv");
         // The delimiter may be a character code: #9 is the tab.
         EXPECT_EQ(Q.Delimiter, '\t');
         EXPECT_EQ(Q.Columns, nullptr);
         // The formats and the decimal separator get their defaults during the parse, so later
         // code finds them filled in even when the statement is silent.
         EXPECT_EQ(Q.DateFormat.Str(), "yyyy-mm-dd");
         EXPECT_EQ(Q.TimeFormat.Str(), "hh:mm:ss.zzz ampm");
         EXPECT_EQ(Q.DecimalSeparator, '.');
       }},
      {"VERIFY TABLE t", kStatementVerifyTable, nullptr},
      {"REPAIR TABLE t FORCEINDEXREBUILD", kStatementRepairTable,
       [](const TDataQuery& Q) { EXPECT_TRUE(Q.ForceIndexRebuild); }},
      {"UPGRADE TABLE t", kStatementUpgradeTable, nullptr},
      {"DROP TABLE IF EXISTS t", kStatementDropTable,
       [](const TDataQuery& Q) { EXPECT_TRUE(Q.IfExists); }},
      {"RENAME TABLE t TO db\\u", kStatementRenameTable,
       [](const TDataQuery& Q) { EXPECT_EQ(Q.NewTableName.Str(), "db\\u"); }},
      {"DROP INDEX t.ix", kStatementDropIndex,
       [](const TDataQuery& Q) {
         // In DROP INDEX the dot separates table and index. With the table alone the index name
         // stays empty, as the next case shows.
         EXPECT_EQ(Q.TableName.Str(), "t");
         EXPECT_EQ(Q.IndexName.Str(), "ix");
       }},
      {"DROP INDEX IF EXISTS t", kStatementDropIndex,
       [](const TDataQuery& Q) { EXPECT_EQ(Q.IndexName.Str(), ""); }},
      {"START TRANSACTION WITH a, db\\b", kStatementStartTransaction,
       [](const TDataQuery& Q) {
         // The list is null for a START TRANSACTION without WITH. Its names keep their database
         // paths whole.
         ASSERT_NE(Q.TransactionTables, nullptr);
         EXPECT_EQ(Q.TransactionTables->Strings(1), "db\\b");
       }},
      {"START TRANSACTION", kStatementStartTransaction,
       [](const TDataQuery& Q) { EXPECT_EQ(Q.TransactionTables, nullptr); }},
      {"ROLLBACK WORK;", kStatementRollback, nullptr},
      {"COMMIT WORK FLUSH", kStatementCommit, [](const TDataQuery& Q) { EXPECT_TRUE(Q.Flush); }},
      {"commit", kStatementCommit, [](const TDataQuery& Q) { EXPECT_FALSE(Q.Flush); }},
  });
}

// Checks how the type words map to data type, subtype, size and decimals. Column and expectation
// are matched by position, so a new column needs its row at the same place.
TEST_F(SqlParseTest, ColumnTypes) {
  const TDataQuery& q = Query(
      "CREATE TABLE t (c1 SMALLINT, c2 WORD, c3 INT, c4 INTEGER IDENTITY, c5 AUTOINC, "
      "c6 LARGEINT, c7 DECIMAL(10,2), c8 NUMERIC, c9 FLOAT, c10 MONEY, c11 CHAR(5), "
      "c12 CHARACTER(6), c13 VARCHAR(7), c14 WIDECHAR(8), c15 GUID, c16 BYTES(9), "
      "c17 BINARY(10), c18 VARBYTES(11), c19 VARBINARY(12), c20 DATE, c21 TIME, "
      "c22 TIMESTAMP, c23 BOOLEAN, c24 BOOL, c25 BIT, c26 BLOB, c27 LONGVARBINARY, "
      "c28 LONGVARCHAR, c29 MEMO, c30 GRAPHIC, c31 FLOAT(8, 2), c32 VARCHAR(512))");
  // Synonyms share a row's values: INTEGER IDENTITY and AUTOINC are both 6 with subtype 29, and
  // BLOB and LONGVARBINARY are both 3. GUID has the size 38 without a written length. VARCHAR(512)
  // is the longest accepted; 513 is refused in the error table.
  const struct {
    uint8_t Type, SubType;
    int16_t Size;
    // Only the scale of a DECIMAL is kept: DECIMAL(10,2) gives size 0 and 2 decimals. FLOAT(8, 2)
    // accepts its arguments but stores neither.
    uint8_t Decimals;
  } expected[] = {
      {5, 0, 0, 0},   {12, 0, 0, 0},  {6, 0, 0, 0},   {6, 29, 0, 0}, {6, 29, 0, 0}, {18, 0, 0, 0},
      {8, 0, 0, 2},   {8, 0, 0, 0},   {7, 0, 0, 0},   {7, 21, 0, 0}, {1, 31, 5, 0}, {1, 31, 6, 0},
      {1, 0, 7, 0},   {1, 32, 8, 0},  {1, 50, 38, 0}, {9, 0, 9, 0},  {9, 0, 10, 0}, {15, 0, 11, 0},
      {15, 0, 12, 0}, {2, 0, 0, 0},   {10, 0, 0, 0},  {11, 0, 0, 0}, {4, 0, 0, 0},  {4, 0, 0, 0},
      {4, 0, 0, 0},   {3, 0, 0, 0},   {3, 0, 0, 0},   {3, 22, 0, 0}, {3, 22, 0, 0}, {3, 26, 0, 0},
      {7, 0, 0, 0},   {1, 0, 512, 0},
  };
  // Must be an ASSERT, because the loop below indexes CreateFields by the length of the expected
  // table.
  ASSERT_EQ(q.CreateFields.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const TCreateField& field = *q.CreateFields[i];
    SCOPED_TRACE(field.ColumnName.Str());
    EXPECT_EQ(field.DataType, expected[i].Type);
    EXPECT_EQ(field.SubType, expected[i].SubType);
    EXPECT_EQ(field.Size, expected[i].Size);
    EXPECT_EQ(field.Decimals, expected[i].Decimals);
  }
}

// A text with the exact error it must give. In the table of expression places an empty message
// with position 0, 0 stands for a text that parses.
struct TErrorCase {
  const char* Text;
  const char* Message;
  // Line and column count from 1 at the start of the text. The duplicate name in a DELETE is
  // expected at 0, 0, since those sources have no position.
  int32_t Line;
  int32_t Column;
};

// Pins down both wording and position. "Expected ... found x" points at x, and "Missing ..." at
// the end of the text points one past it: "SELECT a FROM t WHERE" has 21 characters and fails at
// 22. A duplicate correlation name is reported at the first of the two tables, column 15 in
// "SELECT a FROM t x, u x". A bad length points at the column's name.
TEST_F(SqlParseTest, ParseErrorsWithTheirPositions) {
  const TErrorCase cases[] = {
      {"",
       "Missing SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, "
       "EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT in SQL statement",
       1, 1},
      {"GRANT x",
       "Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, "
       "EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT but instead found "
       "GRANT in SQL statement",
       1, 1},
      {"(INSERT INTO t VALUES (1))", "Expected SELECT but instead found INSERT in SQL statement", 1,
       2},
      {"SELECT a FROM t x SELECT b FROM u",
       "Expected end of statement but instead found SELECT in SELECT SQL statement", 1, 19},
      {"SELECT a FROM t; SELECT b FROM u",
       "Expected end of statement but instead found SELECT in SELECT SQL statement", 1, 18},
      {"SELECT ? FROM t", "Invalid expression ? found  in SELECT SQL statement", 1, 8},
      {"SELECT SUM(SUM(a)) FROM t", "Aggregate functions cannot be nested in SELECT SQL statement",
       1, 12},
      {"SELECT SUM(a) + 1 FROM t",
       "Aggregate functions cannot be used within expressions in SELECT SQL statement", 1, 8},
      {"SELECT a FROM t x, u x",
       "Duplicate table or table correlation name x in SELECT SQL statement", 1, 15},
      {"SELECT a FROM t JOIN u t ON a = b",
       "Duplicate table or table correlation name t in SELECT SQL statement", 1, 15},
      {"SELECT a FROM t AS x EXCLUSIVE",
       "Expected end of statement but instead found EXCLUSIVE in SELECT SQL statement", 1, 22},
      {"SELECT a FROM a FULL JOIN b ON a.x = b.y",
       "Invalid expression FULL found  in SELECT SQL statement", 1, 17},
      {"SELECT a FROM (a)", "Expected end of statement but instead found ) in SELECT SQL statement",
       1, 17},
      {"SELECT a FROM ((a JOIN b ON a.x = b.y)", "Missing ) in SELECT SQL statement", 1, 39},
      {"SELECT a FROM (a", "Missing ) in SELECT SQL statement", 1, 17},
      {"SELECT a FROM (a x WHERE a = 1",
       "Expected ) but instead found WHERE in SELECT SQL statement", 1, 20},
      {"SELECT a FROM t, (u", "Missing ) in SELECT SQL statement", 1, 20},
      {"DELETE FROM (t", "Missing ) in DELETE SQL statement", 1, 15},
      {"SELECT a FROM t INNER u", "Expected JOIN but instead found u in SELECT SQL statement", 1,
       23},
      {"SELECT a FROM t JOIN u x WHERE",
       "Expected ON but instead found WHERE in SELECT SQL statement", 1, 26},
      {"SELECT a FROM t JOIN u WHERE", "Missing ON in SELECT SQL statement", 1, 29},
      {"SELECT a FROM t ORDER BY 1 UNION SELECT b FROM u",
       "Expected end of statement but instead found UNION in SELECT SQL statement", 1, 28},
      {"SELECT a FROM t UNION INSERT INTO u",
       "Expected SELECT but instead found INSERT in SELECT SQL statement", 1, 23},
      {"SELECT a FROM t GROUP BY a HAVING a IS NULL",
       "Invalid expression IS NULL found  in SELECT SQL statement", 1, 37},
      {"SELECT a FROM t GROUP a", "Expected BY but instead found a in SELECT SQL statement", 1, 23},
      {"SELECT a FROM t GROUP BY 'x'",
       "Expected column name or ordinal position but instead found 'x' in SELECT SQL statement", 1,
       26},
      {"SELECT a FROM t ORDER BY a + 1",
       "Expected end of statement but instead found + in SELECT SQL statement", 1, 28},
      {"SELECT a FROM t ORDER BY UPPER(a)",
       "Expected column name, or constant value but instead found UPPER in SELECT SQL "
       "statement",
       1, 26},
      {"SELECT a FROM t ORDER BY 'a'",
       "Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead found "
       "'a' in SELECT SQL statement",
       1, 26},
      {"SELECT a FROM t ORDER BY 40000",
       "Expected column number but instead found 40000 in SELECT SQL statement", 1, 26},
      {"SELECT a FROM t TOP 'x'", "Expected Integer but instead found 'x' in SELECT SQL statement",
       1, 21},
      {"SELECT a FROM t TOP 99999999999",
       "Expected Integer from 0 to 2147483647 but instead found 99999999999 in SELECT SQL "
       "statement",
       1, 21},
      {"SELECT a FROM t UNION SELECT b INTO r FROM u",
       "Invalid expression INTO found  in SELECT SQL statement", 1, 32},
      {"SELECT a FROM t WHERE a IN (SELECT b INTO r FROM u)",
       "Invalid expression INTO found  in SELECT SQL statement", 1, 38},
      {"SELECT a FROM t LOCALE CODE 74565",
       "Expected locale code but instead found 74565 in SELECT SQL statement", 1, 29},
      {"SELECT a FROM t LOCALE \"No Such Language\"",
       "Expected locale constant but instead found \"No Such Language\" in SELECT SQL statement", 1,
       24},
      {"SELECT a FROM t ENCRYPTED 'x'",
       "Expected WITH but instead found 'x' in SELECT SQL statement", 1, 27},
      {"SELECT a FROM t ENCRYPTED WITH x",
       "Expected String but instead found x in SELECT SQL statement", 1, 32},
      {"SELECT a b c FROM t", "Expected FROM but instead found c in SELECT SQL statement", 1, 12},
      {"SELECT a AS 5 FROM t", "Expected column name but instead found 5 in SELECT SQL statement",
       1, 13},
      {"SELECT a FROM t WHERE", "Missing expression in SELECT SQL statement", 1, 22},
      {"SELECT a FROM t AS 5",
       "Expected table correlation name but instead found 5 in SELECT SQL statement", 1, 20},
      {"INSERT INTO t (t.a) VALUES (1)", "Invalid expression . found  in INSERT SQL statement", 1,
       17},
      {"INSERT INTO t (a) VALUES (a IS NULL)",
       "Invalid expression IS NULL found  in INSERT SQL statement", 1, 29},
      {"INSERT INTO t (a) VALUES (1", "Missing ) in INSERT SQL statement", 1, 28},
      {"INSERT t VALUES (1)", "Expected INTO but instead found t in INSERT SQL statement", 1, 8},
      {"INSERT INTO t x SET a = 1",
       "Expected VALUES or SELECT but instead found SET in INSERT SQL statement", 1, 17},
      {"INSERT INTO t (SELECT a FROM u", "Missing ) in SELECT SQL statement", 1, 31},
      {"INSERT INTO t SELECT a FROM u COMMIT",
       "Missing INTERVAL and/or FLUSH in SELECT SQL statement", 1, 37},
      {"UPDATE t SET a = 1 FROM u",
       "Expected UPDATE table name but instead found u in UPDATE SQL statement", 1, 25},
      {"UPDATE t x SET a = 1 FROM t y",
       "Expected UPDATE table correlation name but instead found y in UPDATE SQL statement", 1, 29},
      {"UPDATE t SET a = 1 COMMIT INTERVAL 'x'",
       "Expected Integer but instead found 'x' in UPDATE SQL statement", 1, 36},
      {"UPDATE t SET a = 1 COMMIT", "Missing INTERVAL and/or FLUSH in UPDATE SQL statement", 1, 26},
      {"UPDATE t SET a = 1 COMMIT INTERVAL 99999999999",
       "Expected Integer from 0 to 2147483647 but instead found 99999999999 in UPDATE SQL "
       "statement",
       1, 36},
      {"UPDATE t SET a 1", "Expected = but instead found 1 in UPDATE SQL statement", 1, 16},
      {"UPDATE (t) SET a = 1", "Expected table name but instead found ( in UPDATE SQL statement", 1,
       8},
      {"DELETE FROM t x, u x",
       "Duplicate table or table correlation name x in DELETE SQL statement", 0, 0},
      {"CREATE VIEW v",
       "Expected TABLE, INDEX, UNIQUE, or NOCASE but instead found VIEW in SQL statement", 1, 8},
      {"DROP VIEW v", "Expected TABLE or INDEX but instead found VIEW in SQL statement", 1, 6},
      {"ALTER t", "Expected TABLE but instead found t in SQL statement", 1, 7},
      {"START t", "Expected TRANSACTION but instead found t in SQL statement", 1, 7},
      {"CREATE TABLE t (a INTEGER, LAST AUTOINC 5)",
       "Expected ) but instead found 5 in CREATE TABLE SQL statement", 1, 41},
      {"CREATE TABLE t (a INTEGER, INDEX PAGE SIZE 8192)",
       "Expected SQL data type but instead found PAGE in CREATE TABLE SQL statement", 1, 34},
      {"CREATE TABLE t (a INTEGER) INDEX PAGE SIZE 8192",
       "Expected end of statement but instead found INDEX in CREATE TABLE SQL statement", 1, 28},
      {"CREATE TABLE t (a CHAR)", "Expected ( but instead found ) in CREATE TABLE SQL statement", 1,
       23},
      {"CREATE TABLE t (a VARCHAR(0))",
       "Length argument must be greater than 0 and less than or equal to 512 in CREATE TABLE SQL "
       "statement",
       1, 17},
      {"CREATE TABLE t (a VARCHAR(513))",
       "Length argument must be greater than 0 and less than or equal to 512 in CREATE TABLE SQL "
       "statement",
       1, 17},
      {"CREATE TABLE t (a WIDECHAR(257))",
       "Length argument must be greater than 0 and less than or equal to 512 in CREATE TABLE SQL "
       "statement",
       1, 17},
      {"CREATE TABLE t (a DECIMAL(10))",
       "Expected expression but instead found ) in CREATE TABLE SQL statement", 1, 27},
      {"CREATE TABLE t (a DECIMAL(10,5))",
       "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 "
       "in CREATE TABLE SQL statement",
       1, 30},
      {"CREATE TABLE t (a FOO)",
       "Expected SQL data type but instead found FOO in CREATE TABLE SQL statement", 1, 19},
      {"CREATE TABLE t ('a' INTEGER)",
       "Expected column name but instead found 'a' in CREATE TABLE SQL statement", 1, 17},
      {"CREATE TABLE t (a INTEGER USER MAJOR VERSION 70000)",
       "Expected Integer from 0 to 32767 but instead found 70000 in CREATE TABLE SQL statement", 1,
       46},
      {"CREATE TABLE t (a INTEGER INDEX PAGE SIZE 99999999999)",
       "Expected Integer from 0 to 2147483647 but instead found 99999999999 in CREATE TABLE SQL "
       "statement",
       1, 43},
      {"CREATE TABLE t (a INTEGER USER x)",
       "Expected MAJOR or MINOR but instead found x in CREATE TABLE SQL statement", 1, 32},
      {"CREATE TABLE t (a INTEGER INDEX SIZE 1)",
       "Expected PAGE but instead found SIZE in CREATE TABLE SQL statement", 1, 33},
      {"CREATE TABLE t (a VARCHAR(5) CHARCASE MIXED)",
       "Expected UPPER, LOWER, or NOCHANGE but instead found MIXED in CREATE TABLE SQL statement",
       1, 39},
      {"CREATE TABLE t (a INTEGER DEFAULT x)",
       "Expected default expression but instead found x in CREATE TABLE SQL statement", 1, 35},
      {"CREATE TABLE t (a INTEGER MIN - x)",
       "Expected minimum expression but instead found x in CREATE TABLE SQL statement", 1, 33},
      {"CREATE TABLE t (a BLOB COMPRESS 10)",
       "Expected Integer from 0 to 9 but instead found 10 in CREATE TABLE SQL statement", 1, 33},
      {"CREATE TABLE t (a INTEGER NOT a)",
       "Expected NULL but instead found a in CREATE TABLE SQL statement", 1, 31},
      {"CREATE TABLE t (a INTEGER, PRIMARY (a))",
       "Expected KEY but instead found ( in CREATE TABLE SQL statement", 1, 36},
      {"CREATE TABLE t (a MEMO TEXT INDEX (a) STOP WORDS b)",
       "Expected constant value but instead found b in CREATE TABLE SQL statement", 1, 50},
      {"CREATE INDEX ix ON t (a) COMPRESS MOST",
       "Expected FULL, DUPBYTE, TRAILBYTE, or NONE but instead found MOST in CREATE INDEX SQL "
       "statement",
       1, 35},
      {"CREATE UNIQUE ix ON t (a)",
       "Expected INDEX but instead found ix in CREATE UNIQUE SQL statement", 1, 15},
      {"CREATE UNIQUE NOCASE INDEX ix ON t (a) COMPRESS x",
       "Expected FULL, DUPBYTE, TRAILBYTE, or NONE but instead found x in CREATE UNIQUE SQL "
       "statement",
       1, 49},
      {"CREATE INDEX 'ix' ON t (a)",
       "Expected index name but instead found 'ix' in CREATE INDEX SQL statement", 1, 14},
      {"ALTER TABLE t ADD a", "Missing SQL data type in ALTER TABLE SQL statement", 1, 20},
      {"ALTER TABLE t DROP CONSTRAINT k KEY",
       "Expected PRIMARY but instead found KEY in ALTER TABLE SQL statement", 1, 33},
      {"EXPORT TABLE t TO 'c:\\out.csv'",
       "Expected file name but instead found 'c:\\out.csv' in EXPORT TABLE SQL statement", 1, 19},
      {"EXPORT TABLE t TO f DELIMITER ';;' WITH x",
       "Expected HEADERS but instead found x in EXPORT TABLE SQL statement", 1, 41},
      {"EXPORT TABLE t TO f DATE yyyy",
       "Expected date format string but instead found yyyy in EXPORT TABLE SQL statement", 1, 26},
      {"EXPORT TABLE t TO f DELIMITER ''",
       "Expected character value but instead found '' in EXPORT TABLE SQL statement", 1, 31},
      {"IMPORT TABLE t TO f", "Expected FROM but instead found TO in IMPORT TABLE SQL statement", 1,
       16},
      {"DROP TABLE IF t", "Expected EXISTS but instead found t in DROP TABLE SQL statement", 1, 15},
      {"DROP INDEX t.'x'", "Expected index name but instead found 'x' in DROP INDEX SQL statement",
       1, 14},
      {"RENAME TABLE t u", "Expected TO but instead found u in RENAME TABLE SQL statement", 1, 16},
      {"COMMIT x", "Expected end of statement but instead found x in COMMIT SQL statement", 1, 8},
      // The token after the keywords is read before the subject names them.
      {"COMMIT /* unclosed", "Missing / in SQL statement", 1, 19},
  };
  for (const TErrorCase& c : cases) {
    SCOPED_TRACE(c.Text);
    const TParseError error = ParseError(c.Text);
    EXPECT_EQ(error.Code, STORE_SQLPARSE);
    // The whole message is compared, spaces included, so a change of wording in the parser has to
    // be made here as well.
    EXPECT_EQ(error.Message, c.Message);
    EXPECT_EQ(error.Line, c.Line);
    EXPECT_EQ(error.Column, c.Column);
  }
}

// Each place of a statement takes its own kinds of expression: parameters, sub-queries,
// aggregates, predicates and qualified names are refused where they do not belong. An empty
// message means the text is accepted.
TEST_F(SqlParseTest, EachPlaceTakesItsOwnKindsOfExpression) {
  // Accepted and refused texts are mixed, so a rule that becomes too strict fails here just as one
  // that becomes too loose.
  const TErrorCase cases[] = {
      // Select items: aggregates, predicates, "*" and qualified names; no parameters or
      // sub-queries.
      {"SELECT t.a, COUNT(*), a IS NULL, * FROM t", "", 0, 0},
      {"SELECT a IN (SELECT b FROM u) FROM t",
       "Invalid expression SELECT found  in SELECT SQL statement", 1, 14},
      // ON: predicates, parameters and qualified names; no sub-queries or aggregates.
      {"SELECT a FROM t JOIN u ON t.a = u.a AND u.b LIKE ?", "", 0, 0},
      {"SELECT a FROM t JOIN u ON t.a IN (SELECT b FROM v)",
       "Invalid expression SELECT found  in SELECT SQL statement", 1, 35},
      {"SELECT a FROM t JOIN u ON SUM(t.a) = 1",
       "Invalid expression SUM found  in SELECT SQL statement", 1, 27},
      // WHERE: predicates, parameters, sub-queries and qualified names; no aggregates.
      {"SELECT * FROM t WHERE t.a BETWEEN ? AND 2 AND b IN (SELECT c FROM u) AND NOT d IS NULL", "",
       0, 0},
      {"SELECT a FROM t WHERE SUM(a) > 1", "Invalid expression SUM found  in SELECT SQL statement",
       1, 23},
      // HAVING: aggregates and qualified names only.
      {"SELECT a FROM t GROUP BY a HAVING SUM(t.a) > 1", "", 0, 0},
      {"SELECT a FROM t GROUP BY a HAVING SUM(a) > ?",
       "Invalid expression ? found  in SELECT SQL statement", 1, 44},
      {"SELECT a FROM t GROUP BY a HAVING a IN (SELECT b FROM u)",
       "Invalid expression IN found  in SELECT SQL statement", 1, 37},
      // ORDER BY: a column or an integer.
      {"SELECT a FROM t ORDER BY ?", "Invalid expression ? found  in SELECT SQL statement", 1, 26},
      {"SELECT a FROM t ORDER BY SUM(a)", "Invalid expression SUM found  in SELECT SQL statement",
       1, 26},
      // VALUES: parameters only.
      {"INSERT INTO t VALUES (?, 1 + ?)", "", 0, 0},
      {"INSERT INTO t VALUES (t.a)", "Invalid expression . found  in INSERT SQL statement", 1, 24},
      {"INSERT INTO t VALUES (SUM(1))", "Invalid expression SUM found  in INSERT SQL statement", 1,
       23},
      {"INSERT INTO t VALUES (1 IN (SELECT a FROM u))",
       "Invalid expression IN found  in INSERT SQL statement", 1, 25},
      // SET values: parameters and qualified names.
      {"UPDATE t SET a = t.b + ?", "", 0, 0},
      {"UPDATE t SET a = b IS NULL", "Invalid expression IS NULL found  in UPDATE SQL statement", 1,
       20},
      {"UPDATE t SET a = SUM(b)", "Invalid expression SUM found  in UPDATE SQL statement", 1, 18},
      {"UPDATE t SET a = 1 IN (SELECT a FROM u)",
       "Invalid expression IN found  in UPDATE SQL statement", 1, 20},
  };
  for (const TErrorCase& c : cases) {
    SCOPED_TRACE(c.Text);
    const TParseError error = ParseError(c.Text);
    // An accepted text must leave code 0, an empty message and position 0, 0, so the same four
    // comparisons serve both sorts of case.
    EXPECT_EQ(error.Code, c.Message[0] == 0 ? 0 : STORE_SQLPARSE);
    EXPECT_EQ(error.Message, c.Message);
    EXPECT_EQ(error.Line, c.Line);
    EXPECT_EQ(error.Column, c.Column);
  }
}

// A statement inside a script reports positions of the script, so ParseError takes the line and
// column at which the statement starts.
TEST_F(SqlParseTest, PositionsCountFromTheStatementsStartInItsScript) {
  TParseError error = ParseError("SELECT a\n  FROM t x,\n   u x", 3, 5);
  EXPECT_EQ(error.Message, "Duplicate table or table correlation name x in SELECT SQL statement");
  EXPECT_EQ(error.Line, 4);
  EXPECT_EQ(error.Column, 8);
  error = ParseError("SELECT ? FROM t", 3, 5);
  EXPECT_EQ(error.Line, 3);
  // On the first line the start column does count: the question mark is the 8th character, and
  // starting at 5 moves it by 4 to column 12.
  EXPECT_EQ(error.Column, 12);
  // A line break sets the column back to 1, so t is at 8 after "  FROM ", not at a count running
  // on from the first line.
  EXPECT_EQ(Query("SELECT a\n  FROM t").Sources[0]->Column, 8);
}

// The subject is the part of the message between "in" and "SQL statement".
TEST_F(SqlParseTest, TheSubjectNamesTheKeywordsAsWritten) {
  // The keywords are put in upper case, but the text between them stays: two blanks in the
  // statement give two blanks in the message.
  EXPECT_EQ(ParseError("Create  Table t (a int").Message,
            "Missing ) in CREATE  TABLE SQL statement");
  // For DELETE the subject is that one word, although FROM follows it.
  EXPECT_EQ(ParseError("delete from t where").Message,
            "Missing expression in DELETE SQL statement");
  // A nested part's subject stays the latest one set.
  EXPECT_EQ(ParseError("UPDATE t SET a = 1 WHERE b IN (SELECT c FROM u) COMMIT").Message,
            "Missing INTERVAL and/or FLUSH in SELECT SQL statement");
}

// A zero byte inside the text counts as its end, even when the given length goes on.
TEST_F(SqlParseTest, AZeroByteEndsTheText) {
  // The length is passed because a string built from the bare literal would stop at the zero. The
  // statement takes 27 characters, the zero 1 and the rest 27, which makes 55.
  const std::string text("SELECT a FROM t WHERE a = 1\0 garbage that is never read", 55);
  const TDataQuery& q = Query(text);
  EXPECT_TRUE(q.HasWhere);
  // The t after the zero must not be seen, so the statement ends at FROM and its table name is
  // missing.
  EXPECT_EQ(ParseError(std::string("SELECT a FROM\0 t", 17)).Message,
            "Missing table name in SELECT SQL statement");
}

// Names and texts over 255 characters are cut without an error. Two names that differ only after
// the 255th character therefore come out equal.
TEST_F(SqlParseTest, LongNamesAndTextsAreCutToShortStrings) {
  const std::string longName(300, 'n');
  const TDataQuery& q = Query("SELECT [" + longName + "] FROM [" + longName + "] [" + longName +
                              "] ENCRYPTED WITH '" + longName + "'");
  EXPECT_EQ(q.Sources[0]->TableName.Length(), 255u);
  EXPECT_EQ(q.Sources[0]->CorrelationName.Length(), 255u);
  EXPECT_EQ(q.ResultFields[0]->ColumnName.Length(), 255u);
  EXPECT_EQ(q.Password.Length(), 255u);
  const TDataQuery& create = Query("CREATE TABLE [" + longName +
                                   "] (a MEMO TEXT INDEX (a) STOP WORDS '" + longName + "' + 'x')");
  EXPECT_EQ(create.TableName.Length(), 255u);
  // The limit holds for the result of the expression too: 300 characters plus 'x' would make 301,
  // and the stop word has 255.
  EXPECT_EQ(create.StopWords.Strings(0).size(), 255u);
}

// Checks the nesting limit from both sides: the first level beyond it is refused at its own
// position, and the limit itself still parses.
TEST_F(SqlParseTest, DeeplyNestedSubQueriesAreRefusedWithoutExhaustingTheStack) {
  std::string text = "SELECT a FROM t WHERE a IN (";
  const int depth = 5000;
  for (int i = 0; i < depth; ++i) text += "SELECT a FROM t WHERE a IN (";
  text += "SELECT a FROM t";
  // One more closing parenthesis than the loop above has rounds, since the first line of the text
  // already opened one. The text is thus well formed and fails for its depth alone.
  for (int i = 0; i <= depth; ++i) text += ")";
  const TParseError error = ParseError(text);
  EXPECT_EQ(error.Code, STORE_SQLPARSE);
  EXPECT_EQ(error.Message, "Sub-queries nested too deeply in SELECT SQL statement");
  EXPECT_EQ(error.Line, 1);
  // Each repeated piece is 28 characters long, so the sub-query at level n starts at column 1 + 28
  // * n. The error points at level kMaxQueryNesting + 1, the first one that is too deep.
  EXPECT_EQ(error.Column, 1 + 28 * (kMaxQueryNesting + 1));
  // At the limit the statement parses.
  text = "SELECT a FROM t WHERE a IN (";
  // Starts at 1 because the line above already opened the first sub-query. That gives exactly
  // kMaxQueryNesting levels, closed by as many parentheses.
  for (int i = 1; i < kMaxQueryNesting; ++i) text += "SELECT a FROM t WHERE a IN (";
  text += "SELECT a FROM t";
  for (int i = 0; i < kMaxQueryNesting; ++i) text += ")";
  EXPECT_EQ(Parse(text).StatementKind(), kStatementSelect);
}

// Texts nested thousands deep in other ways: each is refused with a parse error at the point
// where it becomes too deep (or never closes), never by running out of stack.
TEST_F(SqlParseTest, DeepTextsOfEveryShapeAreRefused) {
  // Joins the given number of copies of a piece of text.
  const auto repeat = [](const std::string& Part, int Times) {
    std::string text;
    for (int i = 0; i < Times; ++i) text += Part;
    return text;
  };
  // Deep enough to pass the limits on expressions and sub-queries. Parentheses around tables in
  // FROM are not refused at this depth: those two cases fail because a closing one is missing, in
  // the last case just one of 2000.
  const int deep = 2000;
  const struct {
    std::string Text;
    const char* Message;
  } cases[] = {
      {"SELECT a FROM t WHERE " + repeat("(", deep) + "1" + repeat(")", deep),
       "Expression nested too deeply in SELECT SQL statement"},
      {"SELECT a FROM t WHERE a IN (" + repeat("(", deep) + "SELECT a FROM t)",
       "Expression nested too deeply in SELECT SQL statement"},
      {"INSERT INTO t VALUES (" + repeat("(", deep) + "1",
       "Expression nested too deeply in INSERT SQL statement"},
      {"INSERT INTO t " + repeat("(SELECT a FROM t WHERE a IN ", deep),
       "Sub-queries nested too deeply in SELECT SQL statement"},
      {"UPDATE t SET a = 1 WHERE " + repeat("a IN (SELECT a FROM t WHERE ", deep),
       "Sub-queries nested too deeply in SELECT SQL statement"},
      {"CREATE TABLE t (a MEMO TEXT INDEX (a) STOP WORDS " + repeat("(", deep) + "'x'",
       "Expression nested too deeply in CREATE TABLE SQL statement"},
      {"SELECT a FROM " + repeat("(", deep) + "t", "Missing ) in SELECT SQL statement"},
      {"SELECT a FROM " + repeat("(", deep) + "t JOIN u ON t.a = u.a" + repeat(")", deep - 1),
       "Missing ) in SELECT SQL statement"},
  };
  for (const auto& c : cases) {
    // The texts run to thousands of characters, so the trace shows only the first 40.
    SCOPED_TRACE(c.Text.substr(0, 40));
    const TParseError error = ParseError(c.Text);
    EXPECT_EQ(error.Code, STORE_SQLPARSE);
    EXPECT_EQ(error.Message, c.Message);
  }
}

// Checks the upper limits on the columns of a table and of an index, each with one column too
// many.
TEST_F(SqlParseTest, TooManyColumnsAreRefusedBeforeAnyDescriptorIsBuilt) {
  std::string columns;
  // The loop includes the limit itself, so it writes kMaxFieldDescs + 1 columns, named c0, c1 and
  // so on. The names differ, so the number of columns is the one thing to object to.
  for (int i = 0; i <= kMaxFieldDescs; ++i)
    columns += (i ? ", c" : "c") + std::to_string(i) + " INT";
  const TParseError error = ParseError("CREATE TABLE t (" + columns + ")");
  EXPECT_EQ(error.Message,
            "Maximum number of columns (1023) exceeded in CREATE TABLE SQL statement");
  std::string keys;
  // Gives 129 index columns, one above the limit of 128. They all have the same name, so the error
  // about their number must come rather than one about a repeated column.
  for (int i = 0; i <= 128; ++i) keys += (i ? ", c" : "c");
  EXPECT_EQ(ParseError("CREATE INDEX ix ON t (" + keys + ")").Message,
            "Maximum number of index columns (128) exceeded in CREATE INDEX SQL statement");
}

}  // namespace
}  // namespace tablestore::sql_test
