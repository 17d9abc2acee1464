// What the SQL parser records of a statement: the expression texts it builds and the entries it
// adds to the analyser's lists, as golden texts. Field markers are shown as @name@.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/rtl/exceptions.h"
#include "sqlquery/dataset_query.h"
#include "sqlquery/query_errors.h"
#include "sqlquery/sql_analizer.h"
#include "sqlquery/tests/query_test.h"

namespace sqlquery {
namespace {

// Rewrites each field marker, a backslash, f and a quoted name, as @name@, so that the golden
// texts need no nested escapes: \f"t.b" becomes @t.b@. All other characters are copied as they
// are, which lets a caller pass literals and plain titles through it too.
std::string Readable(const std::string& Text) {
  std::string out;
  for (size_t i = 0; i < Text.size(); ++i) {
    // Near the end of the text compare() sees fewer than three characters and reports a
    // difference, so a cut-off marker is copied literally and nothing is read past the end.
    if (Text.compare(i, 3, "\\f\"") == 0) {
      const size_t close = Text.find('"', i + 3);
      // A marker with no closing quote falls through and is copied character by character, so it
      // shows up raw in a failing comparison.
      if (close != std::string::npos) {
        out += "@" + Text.substr(i + 3, close - i - 3) + "@";
        // Leaves i on the closing quote; the loop's own increment then steps over it.
        i = close;
        continue;
      }
    }
    out += Text[i];
  }
  return out;
}

// Prints one line per column, shared by the select list and the TRANSFORM list. The optional parts
// appear just when they are set, so a golden line without "cast" or "hidden" also asserts that the
// column has neither.
void DumpColumns(std::ostringstream& Out, const char* What, TColumnList& Columns) {
  for (int32_t i = 0; i < Columns.Count(); ++i) {
    TColumnItem& column = *Columns.Items(i);
    // An aggregate call stands in ColumnExpr as {Aggregate k}, where k is its index in the
    // column's own aggregate list, printed below in that order. SUM(a)/COUNT(*) gives "{Aggregate
    // 0} / {Aggregate 1}" followed by "agg 0 @a@" and "agg 5 0". The numbering starts again at 0
    // for the next column.
    Out << What << ": " << Readable(column.ColumnExpr) << " | " << Readable(column.Title);
    if (column.HasAlias) Out << " | alias";
    if (column.IsTemporary) Out << " | hidden";
    if (column.CastType != 0) Out << " | cast " << column.CastType << "/" << column.CastLength;
    TAggregateList& aggregates = column.AggregateList();
    for (int32_t k = 0; k < aggregates.Count(); ++k) {
      const TAggregateItem& aggregate = *aggregates.Items(k);
      Out << " | agg " << static_cast<int>(aggregate.Aggregate) << " "
          << Readable(aggregate.AggregateStr) << (aggregate.IsDistinct ? " distinct" : "");
    }
    // Just the number of subqueries is printed here. The inner statement of a column subquery does
    // not reach the dump, unlike the entries of Subqueries, which are dumped in full.
    if (!column.SubqueryList().empty()) Out << " | subqueries " << column.SubqueryList().size();
    Out << "\n";
  }
}

// Everything the statement holds after the parse, one entry per line.
std::string Dump(TSqlStatement& A) {
  std::ostringstream out;
  // Enumerations are printed as their integer values throughout, so renumbering one changes the
  // golden texts even when the parser behaves the same.
  out << "kind " << static_cast<int>(A.StatementType) << "\n";
  // SELECT * is recorded as this flag and adds no column, so its golden text has "all" and no
  // "col" line.
  if (A.SelectsAll) out << "all\n";
  if (A.IsDistinct) out << "distinct\n";
  if (A.TopCount != 0) out << "top " << A.TopCount << "\n";
  // TOP written before SELECT lands here, and TOP written after SELECT lands in TopCount: "TOP 2
  // SELECT" prints "top per group 2", "SELECT TOP 3" prints "top 3".
  if (A.TopPerGroup != 0) out << "top per group " << A.TopPerGroup << "\n";
  DumpColumns(out, "col", A.Columns);
  for (int32_t i = 0; i < A.Tables.Count(); ++i) {
    const TTableItem& table = *A.Tables.Items(i);
    out << "table: " << table.TableName << " as " << table.Alias
        << (table.IsFullPath ? " file" : "");
    // A negative number marks an ordinary table. For a subquery in FROM it is the index into
    // Subqueries, so "table: s as s subquery 0" refers to the block headed "subquery 0" further
    // down.
    if (table.NumSubquery >= 0) out << " subquery " << table.NumSubquery;
    out << "\n";
  }
  for (int32_t i = 0; i < A.JoinList.Count(); ++i) {
    const TJOINOnItem& join = *A.JoinList.Items(i);
    // Join texts are printed without Readable because they are recorded with plain names, as in
    // "x.id=y.id". A field marker that found its way into one would appear raw and fail the
    // comparison. LeftRef and RightRef stay empty when the join has no key.
    out << "join " << static_cast<int>(join.JoinKind) << ": " << join.JoinExpression << " | "
        << join.LeftRef << " | " << join.RightRef << "\n";
  }
  if (!A.WhereText.empty()) out << "where: " << Readable(A.WhereText) << "\n";
  // WhereJoinLefts and WhereJoinRights are parallel lists: entry i of both forms one pair. The
  // loop is bounded by the left list, so the right one must be at least as long.
  for (size_t i = 0; i < A.WhereJoinLefts.size(); ++i) {
    out << "pair: " << Readable(A.WhereJoinLefts[i]) << " = " << Readable(A.WhereJoinRights[i])
        << "\n";
  }
  // Conditions on one field are merged into one item, placed where the field first occurred: "x >
  // 1 AND y = 'O''Brien' AND x <= 5" gives x with 1..5 and then y. The bounds do not show whether
  // a comparison was strict, since x < 5 and x <= 5 both end the range at 5.
  for (int32_t i = 0; i < A.OptimizeList.Count(); ++i) {
    const TWhereOptimizeItem& item = *A.OptimizeList.Items(i);
    out << "optimize: " << Readable(item.FieldName) << " " << static_cast<int>(item.RelOperator)
        << " " << item.RangeStart << ".." << item.RangeEnd << "\n";
  }
  // An entry is either a name with ColIndex -1 or a column position counted from 0 with an empty
  // name. GROUP BY a, 2 gives "-1 @a@" and "1 ", so the blank before the line end belongs to the
  // golden text. ORDER BY entries follow the same rule.
  for (int32_t i = 0; i < A.GroupByList.Count(); ++i) {
    const TOrderByItem& item = *A.GroupByList.Items(i);
    out << "group: " << item.ColIndex << " " << Readable(item.FieldName) << "\n";
  }
  // The HAVING condition is stored as a hidden column, and this is its index. With a and b
  // selected, HAVING SUM(b) > 1 becomes the third column and prints "having: 2".
  if (A.HavingColumn >= 0) out << "having: " << A.HavingColumn << "\n";
  for (int32_t i = 0; i < A.OrderByList.Count(); ++i) {
    const TOrderByItem& item = *A.OrderByList.Items(i);
    out << "order: " << item.ColIndex << " " << Readable(item.FieldName)
        << (item.Desc ? " desc" : "") << "\n";
  }
  for (size_t i = 0; i < A.Subqueries.size(); ++i) {
    // SubqueryModes runs parallel to Subqueries. In the golden cases IN and a subquery in FROM
    // give mode 0, NOT IN and > ALL give mode 1.
    out << "subquery " << i << " mode " << static_cast<int>(A.SubqueryModes[i]) << ":\n";
    // Dumps the sub-analyser recursively and indents its lines by two blanks, so deeper nesting
    // adds two more at each level. Dump ends each line with a newline, so the split leaves no
    // empty line at the end.
    std::istringstream lines(Dump(*A.Subqueries[i]));
    for (std::string line; std::getline(lines, line);) out << "  " << line << "\n";
  }
  for (int32_t i = 0; i < A.UpdateList.Count(); ++i) {
    const TUpdateItem& item = *A.UpdateList.Items(i);
    // SET b = NULL leaves ColExpr empty and prints "set: b = ", whereas NULL in an INSERT value
    // list is kept as the word NULL.
    out << "set: " << item.ColName << " = " << Readable(item.ColExpr) << "\n";
  }
  // An INSERT fed by a SELECT has both lists empty here, "insert: u.dat () values ()"; its SELECT
  // is printed among the subqueries above.
  for (int32_t i = 0; i < A.InsertList.Count(); ++i) {
    const TInsertItem& item = *A.InsertList.Items(i);
    out << "insert: " << item.TableName << " (";
    for (const std::string& name : item.FieldNames) out << name << ";";
    out << ") values (";
    for (const std::string& value : item.ExprList) out << Readable(value) << ";";
    out << ")\n";
  }
  // Created and altered tables share one item type, so one loop prints both. The label is chosen
  // by comparing the list's address.
  for (TCreateTableList* list : {&A.CreateTables, &A.AlterTables}) {
    for (int32_t i = 0; i < list->Count(); ++i) {
      TCreateTableItem& item = *list->Items(i);
      out << (list == &A.CreateTables ? "create: " : "alter: ") << item.TableName;
      for (int32_t f = 0; f < item.Fields.Count(); ++f) {
        const TCreateField& field = *item.Fields.Items(f);
        // The numbers are type/size/precision/scale/blob type, and a field fills just those that
        // apply to it: CHAR(10) gives 345/10/0/0/0, NUMERIC(8, 2) gives 351/0/8/2/0 and BLOB(2)
        // gives 360/0/0/0/2. A dropped field has zeros throughout and the word "drop".
        out << " " << field.FieldName << ":" << field.FieldType << "/" << field.Size << "/"
            << field.Precision << "/" << field.Scale << "/" << field.BlobType
            << (field.MustDrop ? " drop" : "");
      }
      for (const std::string& key : item.PrimaryKey) out << " key " << key;
      out << "\n";
    }
  }
  // CREATE INDEX, DROP INDEX and DROP TABLE share this line. The unique and descending flags are
  // printed without a separator, so "11" means both are set. DROP TABLE has no index name, which
  // leaves two blanks in "ddl: t  00".
  if (!A.IndexName.empty() || !A.DdlTableName.empty()) {
    out << "ddl: " << A.DdlTableName << " " << A.IndexName << " " << A.IndexUnique
        << A.IndexDescending;
    for (const std::string& column : A.IndexColumns) out << " " << column;
    out << "\n";
  }
  if (!A.PivotText.empty()) {
    out << "pivot: " << Readable(A.PivotText) << (A.PivotFromSubquery ? " from subquery" : "");
    // Pivot values are held as bare strings, with the outer quotes removed and doubled quotes
    // undone: 'q''r' prints as [q'r].
    for (const std::string& value : A.PivotValues) out << " [" << value << "]";
    out << "\n";
  }
  DumpColumns(out, "transform", A.TransformColumns);
  // The first field decides whether a range is printed, and StartValues and EndValues must then
  // have a first entry as well. The bounds keep their literal form, so TO 'z' prints with its
  // quotes while the field name prints without them.
  if (!A.UserRange.ForFields.empty()) {
    out << "range: " << A.UserRange.ForFields[0] << " " << A.UserRange.StartValues[0] << " "
        << A.UserRange.EndValues[0] << " " << A.UserRange.UsingIndex << "\n";
  }
  if (!A.IntoAlias.empty()) out << "into: " << A.IntoAlias << "\n";
  // The second SELECT of a UNION hangs off the first as an analyser of its own and is dumped by
  // the same recursion. A trailing ORDER BY belongs to that second SELECT, so it appears inside
  // the indented block.
  if (A.UnionAnalizer) {
    out << "union:\n";
    std::istringstream lines(Dump(*A.UnionAnalizer));
    for (std::string line; std::getline(lines, line);) out << "  " << line << "\n";
  }
  return out.str();
}

class StatementActionsTest : public QueryTest {
 protected:
  // Parses and returns the dump, or the parser's message after "error: ", so that accepted and
  // rejected statements fit in the same table of texts.
  std::string Parse(const std::string& Sql) {
    query_.SQL().SetText(Sql);
    // Fixes how date literals are read. With the month first, #01/02/2003# is 2 January 2003, day
    // 37623 counted from 30 December 1899; with the day first it would be 1 February, day 37653.
    query_.SetDateFormat("mm/dd/yyyy");
    TSqlAnalizer analizer(nullptr, &query_);
    if (analizer.ParseStatement() != 0) return "error: " + analizer.Parser()->ErrorMessage();
    return Dump(analizer);
  }
  // An analyser that has parsed `sql` (which must parse).
  std::unique_ptr<TSqlAnalizer> Parsed(const std::string& Sql) {
    query_.SQL().SetText(Sql);
    query_.SetDateFormat("mm/dd/yyyy");
    // The analyser is on the heap so that a test can destroy it while a copy of its statement
    // lives on.
    auto analizer = std::make_unique<TSqlAnalizer>(nullptr, &query_);
    // ASSERT_EQ returns without a value and cannot be used in a function that returns one. After a
    // failure the caller therefore still receives the analyser, and the test goes on.
    EXPECT_EQ(analizer->ParseStatement(), 0) << analizer->Parser()->ErrorMessage();
    return analizer;
  }
  // Analysers are given a pointer to this query. As a fixture member it outlives those that a test
  // creates as locals.
  TDataSetQuery query_{nullptr};
};

// A statement and the exact text Parse must return for it. A text that starts with "error:" marks
// a statement the parser has to reject.
struct GoldenCase {
  const char* sql;
  const char* recorded;
};

// Two tests run over this table: one compares the parse itself, the other a copy of the parsed
// statement. Comparison is on the whole text, so a new line in Dump changes each case in which its
// condition holds.
const GoldenCase kGoldenCases[] = {
    {"SELECT SUM(a) FROM t",
     "kind 0\n"
     "col: {Aggregate 0} | SUM OF a | agg 0 @a@\n"
     "table: t as t\n"},
    {"SELECT SUM(a)/COUNT(*) AS r FROM t",
     "kind 0\n"
     "col: {Aggregate 0} / {Aggregate 1} | r | alias | agg 0 @a@ | agg 5 0\n"
     "table: t as t\n"},
    {"SELECT COUNT(DISTINCT a), MAX(t.b) FROM t",
     "kind 0\n"
     "col: {Aggregate 0} | COUNT(*) | agg 5 @a@ distinct\n"
     "col: {Aggregate 0} | MAX OF t.b | agg 4 @t.b@\n"
     "table: t as t\n"},
    {"SELECT a OR b, -a, (a + 1) * 2 FROM t",
     "kind 0\n"
     "col: (@a@ OR @b@) | (a OR b)\n"
     "col: -@a@ | -a\n"
     "col: (@a@ + 1) * 2 | (a + 1) * 2\n"
     "table: t as t\n"},
    {"SELECT * FROM t WHERE x BETWEEN 1 AND 5",
     "kind 0\nall\n"
     "table: t as t\n"
     "where: ((@x@ >= 1) AND (@x@ <= 5))\n"
     "optimize: @x@ 0 1..5\n"},
    {"SELECT * FROM t WHERE x IN (1,2)",
     "kind 0\nall\ntable: t as t\nwhere: ( (@x@ = 1) OR (@x@ = 2) )\n"},
    {"SELECT * FROM t WHERE x NOT IN (1,2)",
     "kind 0\nall\ntable: t as t\nwhere: NOT ( (@x@ = 1) OR (@x@ = 2) )\n"},
    {"SELECT * FROM t WHERE name LIKE 'A%'",
     "kind 0\nall\ntable: t as t\nwhere: SQLLIKE(@name@, 'A%', '')\n"},
    {"SELECT * FROM t WHERE name NOT LIKE 'A!%' ESCAPE '!'",
     "kind 0\nall\ntable: t as t\nwhere: SQLNOTLIKE(@name@, 'A!%', '!')\n"},
    // AND and OR keep their grouping: only top-level AND terms give items and pairs.
    {"SELECT * FROM t WHERE x=1 OR y=2 AND z=3",
     "kind 0\nall\ntable: t as t\nwhere: (@x@ = 1 OR (@y@ = 2 AND @z@ = 3))\n"},
    {"SELECT * FROM t WHERE x = 1 AND (y > 2 OR z < 3) AND a.w = b.v AND UPPER(k) = 'A'",
     "kind 0\nall\ntable: t as t\n"
     "where: (((@x@ = 1 AND ((@y@ > 2 OR @z@ < 3))) AND @a.w@ = @b.v@) AND UPPER(@k@) = 'A')\n"
     "pair: @x@ = 1\n"
     "pair: @a.w@ = @b.v@\n"
     "pair: UPPER(@k@) = 'A'\n"
     "optimize: @x@ 0 1..1\n"},
    // NOT binds tightest: the comparison is (NOT x) = 1.
    {"SELECT * FROM t WHERE NOT x = 1 AND y IN (1) AND LEFT(z, 1) = 'q'",
     "kind 0\nall\ntable: t as t\n"
     "where: (( NOT @x@ = 1 AND ( (@y@ = 1) )) AND LEFT(@z@, 1) = 'q')\n"
     "pair:  NOT @x@ = 1\n"
     "pair: LEFT(@z@, 1) = 'q'\n"},
    {"SELECT * FROM t WHERE x > 1 AND y = 'O''Brien' AND x <= 5",
     "kind 0\nall\ntable: t as t\n"
     "where: ((@x@ > 1 AND @y@ = 'O''Brien') AND @x@ <= 5)\n"
     "pair: @y@ = 'O''Brien'\n"
     "optimize: @x@ 0 1..5\n"
     "optimize: @y@ 0 O'Brien..O'Brien\n"},
    {"SELECT * FROM t WHERE x < 5 AND x >= 1",
     "kind 0\nall\ntable: t as t\nwhere: (@x@ < 5 AND @x@ >= 1)\noptimize: @x@ 0 1..5\n"},
    {"SELECT a FROM t WHERE d = #01/02/2003# ORDER BY 2 DESC, a",
     "kind 0\n"
     "col: @a@ | a\n"
     "table: t as t\n"
     "where: @d@ = DummyDate(37623)\n"
     "pair: @d@ = DummyDate(37623)\n"
     "optimize: @d@ 0 DummyDate(37623)..DummyDate(37623)\n"
     "order: 1  desc\norder: -1 @a@\n"},
    {"TOP 2 SELECT a, b FROM t GROUP BY a, 2 HAVING SUM(b) > 1",
     "kind 0\ntop per group 2\n"
     "col: @a@ | a\n"
     "col: @b@ | b\n"
     "col: {Aggregate 0} > 1 | SUM OF b | hidden | agg 0 @b@\n"
     "table: t as t\n"
     "group: -1 @a@\ngroup: 1 \nhaving: 2\n"},
    {"SELECT TOP 3 DISTINCT CAST(a AS CHAR(5)) AS c, CASE WHEN a > 1 THEN 'x' ELSE 'y' END "
     "FROM t x INTO other FOR APPEND",
     "kind 0\ndistinct\ntop 3\n"
     "col: @a@ | c | alias | cast 345/5\n"
     "col: CASE  WHEN @a@ > 1 THEN 'x' ELSE 'y' END | CASE  WHEN a > 1 THEN 'x' ELSE 'y' END\n"
     "table: t as x\n"
     "into: other\n"},
    {"SELECT TRIM(BOTH 'x' FROM a), EXTRACT(MONTH FROM d), SUBSTRING(a FROM 2) FROM t",
     "kind 0\n"
     "col: SQLTRIM('x', @a@, 2) | SQLTRIM('x', a, 2)\n"
     "col: MONTH(@d@) | MONTH(d)\n"
     "col: COPY(@a@,2,LENGTH(@a@)) | COPY(a,2,LENGTH(a))\n"
     "table: t as t\n"},
    {"SELECT x.a FROM 'c:\\data\\x.dat' JOIN y ON x.id = y.id LEFT JOIN z ON (y.k = z.k) "
     "AND y.m < z.m",
     "kind 0\n"
     "col: @x.a@ | x.a\n"
     "table: c:\\data\\x.dat as x file\n"
     "table: y as y\n"
     "table: z as z\n"
     "join 0: x.id=y.id | x.id | y.id\n"
     "join 2: ((y.k=z.k) AND y.m<z.m) | y.k | z.k\n"},
    // A join keyed by anything but a first equality standing as an AND term has no key.
    {"SELECT a FROM t JOIN u ON t.y < u.y AND t.x = u.x RIGHT JOIN v ON t.x = v.x OR t.y = v.y "
     "FULL OUTER JOIN w ON k = w.k",
     "kind 0\n"
     "col: @a@ | a\n"
     "table: t as t\ntable: u as u\ntable: v as v\ntable: w as w\n"
     "join 0: (t.y<u.y AND t.x=u.x) |  | \n"
     "join 1: (t.x=v.x OR t.y=v.y) |  | \n"
     "join 4: [dummy].k=w.k | [dummy].k | w.k\n"},
    {"SELECT a, (SELECT MAX(b) FROM u) FROM t WHERE a IN (SELECT TOP 2 b FROM u) AND "
     "a NOT IN (SELECT c FROM v)",
     "kind 0\n"
     "col: @a@ | a\n"
     "col: {Subquery 0} | Subquery | alias | subqueries 1\n"
     "table: t as t\n"
     "where: (@a@ = (subquery 0) AND @a@ <> (subquery 1))\n"
     "subquery 0 mode 0:\n"
     "  kind 0\n  top 2\n  col: @b@ | b\n  table: u as u\n"
     "subquery 1 mode 1:\n"
     "  kind 0\n  col: @c@ | c\n  table: v as v\n"},
    {"SELECT s.a FROM (SELECT a FROM t) s WHERE s.a > ALL (SELECT b FROM u)",
     "kind 0\n"
     "col: @s.a@ | s.a\n"
     "table: s as s subquery 0\n"
     "where: @s.a@ > (subquery 1)\n"
     "subquery 0 mode 0:\n  kind 0\n  col: @a@ | a\n  table: t as t\n"
     "subquery 1 mode 1:\n  kind 0\n  col: @b@ | b\n  table: u as u\n"},
    {"SELECT a FROM t UNION SELECT b FROM u ORDER BY 1",
     "kind 4\ncol: @a@ | a\ntable: t as t\n"
     "union:\n  kind 0\n  col: @b@ | b\n  table: u as u\n  order: 0 \n"},
    {"SELECT a FROM t SET RANGE FOR FIELDS 'f' FROM 1 TO 'z' USING INDEX 'ix'",
     "kind 0\ncol: @a@ | a\ntable: t as t\nrange: f 1 'z' ix\n"},
    {"TRANSFORM SUM(x), CAST(COUNT(y) AS INTEGER) SELECT a FROM t GROUP BY a "
     "PIVOT b IN ('p', 'q''r')",
     "kind 0\n"
     "col: @a@ | a\n"
     "table: t as t\n"
     "group: -1 @a@\n"
     "pivot: @b@ [p] [q'r]\n"
     "transform: {Aggregate 0} | SUM OF x | agg 0 @x@\n"
     "transform: {Aggregate 0} | COUNT(*) | cast 346/1 | agg 5 @y@\n"},
    {"UPDATE t SET a = 1, b = NULL WHERE c = 2",
     "kind 1\ntable: t as t\nwhere: @c@ = 2\npair: @c@ = 2\noptimize: @c@ 0 2..2\n"
     "set: a = 1\nset: b = \n"},
    {"DELETE FROM t WHERE c <> 2",
     "kind 2\ntable: t as t\nwhere: @c@ <> 2\noptimize: @c@ 5 2..2\n"},
    {"INSERT INTO t (a, b) VALUES (1, NULL) INSERT INTO 'u.dat' (*) (SELECT c FROM v)",
     "kind 3\n"
     "subquery 0 mode 0:\n  kind 0\n  col: @c@ | c\n  table: v as v\n"
     "insert: t (a;b;) values (1;NULL;)\n"
     "insert: u.dat () values ()\n"},
    {"CREATE TABLE 't.dat' (a CHAR(10), b NUMERIC(8, 2), c BLOB(2) PRIMARY KEY (a)) "
     "CREATE TABLE 'u' (d AUTOINC)",
     "kind 5\n"
     "create: t.dat a:345/10/0/0/0 b:351/0/8/2/0 c:360/0/0/0/2 key a\n"
     "create: u d:357/0/0/0/0\n"},
    {"ALTER TABLE 't' ADD COLUMN e MONEY, DROP f ALTER TABLE 'u' ADD g DATE",
     "kind 6\nalter: t e:356/0/0/0/0 f:0/0/0/0/0 drop\nalter: u g:348/0/0/0/0\n"},
    {"CREATE UNIQUE DESC INDEX ix ON 't' (a, b)", "kind 7\nddl: t ix 11 a b\n"},
    {"DROP TABLE 't'", "kind 8\nddl: t  00\n"},
    {"DROP INDEX 't' ix", "kind 9\nddl: t ix 00\n"},
    {"PACK TABLE a, b", "kind 10\ntable: a as a\ntable: b as b\n"},
    {"ZAP TABLE a", "kind 11\ntable: a as a\n"},
    {"REINDEX TABLE a", "kind 12\ntable: a as a\n"},
    {"CREATE TABLE 't.dat' (a INTEGER, a CHAR(5))", "error: Duplicate field name"},
    {"CREATE TABLE 't' (b BLOB(9))", "error: BLOB FIELD: wrong type (1-5)"},
    {"CREATE TABLE 't' (a INTEGER PRIMARY KEY (b))", "error: PRIMARY KEY: field not found"},
    {"ALTER TABLE 't' ADD a INTEGER, DROP a, ADD a CHAR(2)", "error: Duplicate field name"},
};

TEST_F(StatementActionsTest, GoldenTexts) {
  for (const GoldenCase& c : kGoldenCases) {
    // Adds the statement to a failure message, since all cases fail on the same line of code.
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Parse(c.sql), c.recorded);
  }
}

// The statement is a value: a copy taken after the parse holds everything the parser recorded,
// the sub-analysers of its subqueries and of a UNION included, and keeps it once the analyser that
// parsed it is gone.
TEST_F(StatementActionsTest, StatementCopyOutlivesItsAnalyser) {
  for (const GoldenCase& c : kGoldenCases) {
    // Rejected statements have nothing to copy, and Parsed would report them as failures.
    if (std::string_view(c.recorded).starts_with("error:")) continue;
    SCOPED_TRACE(c.sql);
    std::unique_ptr<TSqlAnalizer> analizer = Parsed(c.sql);
    // Binds the analyser to its TSqlStatement base, so just the recorded statement is copied, not
    // the parser or the other analyser state.
    TSqlStatement copy(*analizer);
    // The analyser has to go before the dump: a copy that still pointed into it would now refer to
    // destroyed objects instead of passing by luck.
    analizer.reset();
    EXPECT_EQ(Dump(copy), c.recorded);
  }
}

// A copy is deep: changing it leaves the original alone. Sub-analysers copied into an analyser
// name that analyser as their parent (the second SELECT of a UNION, the analyser's own parent);
// in a statement held apart they have none.
TEST_F(StatementActionsTest, StatementCopyIsDeepAndOwnedByItsAnalyser) {
  // One statement with each place that can hold a sub-analyser: a column, the WHERE clause and a
  // UNION. The join is there because its list also knows its analyser.
  std::unique_ptr<TSqlAnalizer> original = Parsed(
      "SELECT a, (SELECT MAX(b) FROM u) AS m FROM t JOIN u ON t.k = u.k "
      "WHERE a IN (SELECT b FROM u) ORDER BY 1 UNION SELECT c, d FROM v");
  const std::string recorded = Dump(*original);
  // The subquery in the select list belongs to its column, so only the one from WHERE counts here.
  // The test stops if it is missing, because the lines below index this list and follow
  // UnionAnalizer.
  ASSERT_EQ(original->Subqueries.size(), 1u);
  ASSERT_TRUE(original->UnionAnalizer);

  TSqlStatement apart(*original);
  EXPECT_EQ(apart.Subqueries[0]->ParentAnalizer, nullptr);
  EXPECT_EQ(TSqlAnalizer::ColumnSubquery(*apart.Columns.Items(1), 0)->ParentAnalizer, nullptr);
  EXPECT_EQ(apart.JoinList.Analizer(), nullptr);
  // Each of these edits touches a different owned part and would show in the dump, so a part still
  // shared with the original makes the comparison below fail.
  apart.Columns.Items(0)->ColumnExpr = "changed";
  apart.Columns.Items(1)->AggregateList().Add();
  apart.Tables.Items(0)->Alias = "changed";
  apart.JoinList.Items(0)->JoinExpression = "changed";
  apart.Subqueries[0]->WhereText = "changed";
  apart.UnionAnalizer->Columns.Clear();
  EXPECT_EQ(Dump(*original), recorded);

  TSqlAnalizer parent(nullptr, &query_);
  TSqlAnalizer target(&parent, &query_);
  // The cast selects the assignment of the statement part, so target keeps its own parent and
  // query while it takes over the recorded lists.
  static_cast<TSqlStatement&>(target) = *original;
  EXPECT_EQ(Dump(target), recorded);
  EXPECT_EQ(target.JoinList.Analizer(), &target);
  EXPECT_EQ(target.Subqueries[0]->ParentAnalizer, &target);
  EXPECT_EQ(TSqlAnalizer::ColumnSubquery(*target.Columns.Items(1), 0)->ParentAnalizer, &target);
  // The second SELECT of a UNION is a sibling, not a child: it gets target's parent, while the
  // subqueries above get target itself.
  EXPECT_EQ(target.UnionAnalizer->ParentAnalizer, &parent);
  EXPECT_EQ(target.Subqueries[0]->Query, &query_);
}

TEST_F(StatementActionsTest, ParametersBecomeLiterals) {
  query_.SQL().SetText("SELECT a FROM t WHERE a = :p AND b = :q AND c = :r");
  // The values are set before the parse because the parser writes them into the WHERE text as
  // literals. A string is quoted and its inner quote doubled, so it's becomes 'it''s'; the number
  // and the boolean become 1.5 and TRUE without quotes.
  query_.Params().ParamByName("p")->SetAsString("it's");
  query_.Params().ParamByName("q")->SetAsFloat(1.5);
  query_.Params().ParamByName("r")->SetAsBoolean(true);
  TSqlAnalizer analizer(nullptr, &query_);
  ASSERT_EQ(analizer.ParseStatement(), 0);
  EXPECT_EQ(Readable(analizer.WhereText), "((@a@ = 'it''s' AND @b@ = 1.5) AND @c@ = TRUE)");
}

}  // namespace
}  // namespace sqlquery
