// The recorded statement as a value that runs: a statement copied out of the analyser that parsed
// it, then given to a fresh analyser, gives the rows the component gives for the same text.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sqlquery/result_set.h"
#include "sqlquery/sql_analizer.h"
#include "sqlquery/tests/query_fixture.h"

namespace sqlquery {
namespace {

using TextTable = std::vector<std::vector<std::string>>;

TextTable ResultRows(TResultSet& Result) {
  TextTable rows;
  for (int32_t r = 1; r <= Result.GetRecordCount(); ++r) {
    Result.SetRecNo(r);
    std::vector<std::string> row;
    for (int32_t c = 0; c < Result.Fields().Count(); ++c) {
      TxqField& field = *Result.Fields().Items(c);
      row.push_back(Result.GetIsNull(field) ? std::string("NULL") : field.GetAsString());
    }
    rows.push_back(row);
  }
  return rows;
}

class StatementValueTest : public QueryComponentTest {
 protected:
  // The rows of `Sql` run from a copy of its statement by an analyser that did not parse it.
  TextTable RowsOfCopiedStatement(const std::string& Sql) {
    SetSql(Sql);
    std::unique_ptr<TSqlStatement> statement;
    {
      TSqlAnalizer parsed(nullptr, query_.get());
      EXPECT_EQ(parsed.ParseStatement(), 0) << parsed.Parser()->ErrorMessage();
      statement = std::make_unique<TSqlStatement>(parsed);
    }
    TSqlAnalizer runner(nullptr, query_.get());
    static_cast<TSqlStatement&>(runner) = *statement;
    statement.reset();
    runner.ExecuteForOpen();
    std::unique_ptr<TResultSet> result = runner.TakeResultSet();
    return result ? ResultRows(*result) : TextTable();
  }
};

TEST_F(StatementValueTest, CopiedStatementRunsAsTheText) {
  const char* const statements[] = {
      "SELECT p.Name, d.Title FROM people p JOIN depts d ON p.Dept = d.Code ORDER BY p.Name",
      "SELECT Name FROM people WHERE Dept IN (SELECT Code FROM depts) ORDER BY 1",
      "SELECT Name FROM people WHERE Amount > ALL (SELECT Amount FROM people WHERE Dept = 'B')",
      "SELECT Dept, COUNT(*), SUM(Amount) FROM people GROUP BY Dept HAVING COUNT(*) > 1",
      "SELECT Name, (SELECT MAX(Amount) FROM people) AS Most FROM people ORDER BY Name DESC",
      "SELECT s.Name FROM (SELECT Name, ID FROM people WHERE Active = TRUE) s ORDER BY 1",
      "SELECT Name FROM people UNION SELECT Title FROM depts ORDER BY 1",
      "SELECT TOP 2 DISTINCT Dept FROM people ORDER BY Dept",
  };
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    const TextTable expected = Rows(sql);
    query_->Close();
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(RowsOfCopiedStatement(sql), expected);
  }
}

}  // namespace
}  // namespace sqlquery
