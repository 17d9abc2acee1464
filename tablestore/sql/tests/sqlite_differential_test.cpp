// SELECTs over a seeded register, run here and in SQLite over the same rows: every statement gives
// SQLite's rows as a multiset, with and without secondary indexes, with and without
// NOJOINOPTIMIZE, live and canned. INSERT ... SELECT, UPDATE and DELETE, each on a fresh copy of
// the register, leave every table as SQLite leaves it and affect as many rows.
//
// Dialect differences, as the two are fed and read here:
// - SQLite holds dates as 'yyyy-mm-dd' texts and booleans as 0 and 1; both print alike here.
// - Money is BCD here and REAL in SQLite: amounts are quarters, exact in both, shown with two
//   decimals.
// - '' is stored as NULL here, and strings compare under the locale: the fixture has no empty
//   strings and only lower-case ASCII.
// - TOP here is LIMIT there, compared only under an ORDER BY that orders every row.
// - NOT IN with a NULL left value is true here; the statements keep NULLs out of NOT IN.
// - = holds for two NULLs here: the columns that joins compare hold no NULLs.
// - An ordering of texts (<, <=, >, >=, BETWEEN) takes a NULL text as the empty text here, so
//   NULL < 'a' holds: SQLite is asked with IFNULL(s, '') where a text column holds NULLs.
// - COUNT(*) over no rows is NULL here (0 in SQLite) unless one table's count answers it.
//
// The seeded campaigns below (joins of three to eight tables, chains of set operations) take
// their seed from STORE_TEST_SEED (else a random one, printed with every failure) and their
// number of statements from STORE_SQL_DIFFERENTIAL_ROUNDS.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/tests/filter_test_support.h"
#include "tablestore/sql/data_query.h"
#include "tablestore/sql/query_nodes.h"
#include "tablestore/sql/tests/sql_tables.h"
#include "tablestore/sql/tests/sql_test_support.h"
#include "tablestore/storage/lib/os_layer.h"

namespace tablestore::sql_test {
namespace {

struct TRegisterRows {
  std::vector<std::vector<std::string>> Checks;
  std::vector<std::vector<std::string>> BudNam;
  std::vector<std::vector<std::string>> ChFi;
};

TRegisterRows SeededRegister(uint32_t Seed) {
  std::mt19937 random(Seed);
  const auto pick = [&](const std::vector<std::string>& Values) {
    return Values[std::uniform_int_distribution<size_t>(0, Values.size() - 1)(random)];
  };
  const std::vector<std::string> budgets = {"food", "car", "rent", "fun", "NULL"};
  const std::vector<std::string> payees = {"grocer", "garage", "landlord",
                                           "cinema", "cafe",   "fuel"};
  TRegisterRows rows;
  for (int id = 1; id <= 120; ++id) {
    char date[16];
    std::snprintf(date, sizeof date, "2024-%02d-%02d",
                  std::uniform_int_distribution<int>(1, 6)(random),
                  std::uniform_int_distribution<int>(1, 28)(random));
    const int quarters = std::uniform_int_distribution<int>(-1, 400)(random);
    char amount[32];
    std::snprintf(amount, sizeof amount, "%.2f", quarters * 0.25);
    rows.Checks.push_back({std::to_string(id), date, pick(budgets), pick(payees),
                           quarters < 0 ? "NULL" : amount,
                           std::to_string(std::uniform_int_distribution<int>(1, 9)(random))});
  }
  rows.BudNam = {{"food", "false", "400.00"},
                 {"car", "false", "150.00"},
                 {"rent", "false", "900.00"},
                 {"pay", "true", "2000.00"}};
  rows.ChFi = {{"grocer", "springfield"},
               {"garage", "shelbyville"},
               {"cafe", "springfield"},
               {"bank", "capital"}};
  return rows;
}

void MakeRegisterTables(TDataDirectory& Database, const TRegisterRows& Rows, bool Indexed) {
  using I = std::vector<std::vector<int16_t>>;
  MakeTable(Database, "Checks",
            {{"Id"},
             {"Dates", kFieldTypeDate},
             {"Budget", kFieldTypeString, 10},
             {"Payee", kFieldTypeString, 20},
             {"Withd", kFieldTypeBcd, 0, 2, 21},
             {"LineNo"}},
            Indexed ? I{{2}, {3, 2}, {4}, {1}} : I{});
  InsertRows(Database, "Checks", Rows.Checks);
  MakeTable(Database, "BudNam",
            {{"Budget", kFieldTypeString, 10},
             {"Income", kFieldTypeBoolean},
             {"Dollars", kFieldTypeBcd, 0, 2, 21}},
            Indexed ? I{{1}} : I{});
  InsertRows(Database, "BudNam", Rows.BudNam);
  MakeTable(Database, "ChFi", {{"Payee", kFieldTypeString, 20}, {"City", kFieldTypeString, 20}},
            Indexed ? I{{1}} : I{});
  InsertRows(Database, "ChFi", Rows.ChFi);
}

std::string Literal(const std::string& Value, bool Text) {
  if (Value == "NULL") return Value;
  if (Value == "true") return "1";
  if (Value == "false") return "0";
  return Text ? "'" + Value + "'" : Value;
}

void FillSqlite(sqlite3* Db, const TRegisterRows& Rows) {
  std::string script =
      "CREATE TABLE Checks(Id INTEGER, Dates TEXT, Budget TEXT, Payee TEXT, Withd REAL, "
      "LineNo INTEGER);"
      "CREATE TABLE BudNam(Budget TEXT, Income INTEGER, Dollars REAL);"
      "CREATE TABLE ChFi(Payee TEXT, City TEXT);";
  for (const auto& row : Rows.Checks) {
    script += "INSERT INTO Checks VALUES(" + row[0] + "," + Literal(row[1], true) + "," +
              Literal(row[2], true) + "," + Literal(row[3], true) + "," + Literal(row[4], false) +
              "," + row[5] + ");";
  }
  for (const auto& row : Rows.BudNam) {
    script += "INSERT INTO BudNam VALUES(" + Literal(row[0], true) + "," + Literal(row[1], false) +
              "," + row[2] + ");";
  }
  for (const auto& row : Rows.ChFi) {
    script +=
        "INSERT INTO ChFi VALUES(" + Literal(row[0], true) + "," + Literal(row[1], true) + ");";
  }
  ASSERT_EQ(sqlite3_exec(Db, script.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
}

std::string Shown(char Type, const std::string& Text) {
  if (Text == "NULL") return Text;
  if (Type == 'R') {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", std::stod(Text));
    return buffer;
  }
  if (Type == 'B') return Text == "1" || Text == "True" ? "true" : "false";
  return Text;
}

class SqliteDifferentialTest : public TSqlTest {
 protected:
  void SetUp() override {
    rows_ = SeededRegister(20240611);
    ASSERT_EQ(sqlite3_open(":memory:", &sqlite_), SQLITE_OK);
    FillSqlite(sqlite_, rows_);
    MakeRegisterTables(*database_, rows_, true);
    plain_ = session_.OpenDataDirectory("", plainDir_.dir());
    MakeRegisterTables(*plain_, rows_, false);
  }
  void TearDown() override {
    statement_.reset();
    session_.CloseDataDirectory(plain_, false);
    sqlite3_close(sqlite_);
  }

  std::vector<std::string> SqliteRows(const std::string& Sql, const std::string& Types) {
    std::vector<std::string> rows;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(sqlite_, Sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
        << sqlite3_errmsg(sqlite_);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < static_cast<int>(Types.size()); ++i) {
        const auto* text = sqlite3_column_text(statement, i);
        row += (i > 0 ? " | " : "") +
               Shown(Types[static_cast<size_t>(i)],
                     text == nullptr ? "NULL" : reinterpret_cast<const char*>(text));
      }
      rows.push_back(row);
    }
    sqlite3_finalize(statement);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // The rows of the result, sorted unless asked for in the result's order.
  std::vector<std::string> OurRows(TDataDirectory& Database, const std::string& Sql,
                                   const std::string& Types, bool Live, bool Sorted = true) {
    statement_ = std::make_unique<TQueryStatement>(Database);
    statement_->SetRequestLive(Live);
    std::vector<std::string> rows;
    try {
      statement_->Prepare(Sql, 1, 1);
      TDataCursor* result = nullptr;
      statement_->Execute(result, 0, {}, {}, false, false, false);
      std::vector<uint8_t> record(static_cast<size_t>(result->GetRecordSize()));
      result->SetToBegin();
      while (result->GetNextRecord(record) == 0) {
        std::string row;
        for (size_t i = 0; i < Types.size(); ++i) {
          const auto position = static_cast<int32_t>(i + 1);
          row += (i > 0 ? " | " : "") + Shown(Types[i], ColumnText(*result, position, record));
        }
        rows.push_back(row);
      }
    } catch (const EStoreEngineError& e) {
      ADD_FAILURE() << e.ErrorCode() << " " << e.ContextMessage();
    }
    if (Sorted) std::sort(rows.begin(), rows.end());
    return rows;
  }

  // How many lookups the last statement's sources answered from a column's kept sorted values.
  int64_t SortedLookups() const {
    int64_t count = 0;
    for (const auto& source : statement_->Query()->Sources) {
      count += source->Cursor->SortedLookupCount();
    }
    return count;
  }

  TRegisterRows rows_;
  sqlite3* sqlite_ = nullptr;
  ::testing_support::TempDir plainDir_;
  TDataDirectory* plain_ = nullptr;
};

TEST_F(SqliteDifferentialTest, SelectsGiveSqlitesRows) {
  const struct {
    const char* Types;
    const char* Ours;
    const char* Sqlite;  // nil: the same text
    bool Options;        // NOJOINOPTIMIZE may follow
  } cases[] = {
      // Whole rows of one table: live results when asked for.
      {"TT", "SELECT * FROM ChFi WHERE Payee IN (SELECT Payee FROM Checks WHERE Withd > 90)",
       nullptr, true},
      {"TBR", "SELECT * FROM BudNam WHERE Dollars > 200 OR Budget LIKE 'c%'", nullptr, true},
      {"TT", "SELECT * FROM ChFi WHERE UPPER(City) LIKE '%FIELD'", nullptr, true},
      {"TT", "SELECT * FROM ChFi ORDER BY Payee", nullptr, true},
      {"IT", "SELECT Id, Payee FROM Checks WHERE Withd > 50 AND Budget = 'food'", nullptr, true},
      {"IT", "SELECT Id, Budget FROM Checks WHERE Withd < 5 OR Budget = 'fun'", nullptr, true},
      {"IR", "SELECT Id, Withd FROM Checks WHERE Withd BETWEEN 10 AND 40", nullptr, true},
      {"IT", "SELECT Id, Budget FROM Checks WHERE Budget IN ('car', 'rent')", nullptr, true},
      // Long lists of whole numbers, out of order, with duplicates and values no row holds: on
      // the line number and on Id + 0, which no index serves, and on Id beside an OR.
      {"II",
       "SELECT Id, LineNo FROM Checks WHERE LineNo IN (9, 7, 7, 5, 3, 1, -4, 0, 11, 2147483647, "
       "40, 12, 13, 14, 15, 16, 17, 18, 19, 20)",
       nullptr, true},
      {"II",
       "SELECT Id, LineNo FROM Checks WHERE LineNo NOT IN (8, 2, 2, 6, 4, -1, 0, 10, 5000000000, "
       "30, 31, 32, 33, 34, 35, 36, 37, 38, 39)",
       nullptr, true},
      {"IT",
       "SELECT Id, Payee FROM Checks WHERE Id IN (118, 3, 77, 77, 41, 200, 5, 96, 12, 60, 33, 1, "
       "120, 64, 0, -7, 89, 101, 27, 50) OR Payee = 'fuel'",
       nullptr, true},
      {"I",
       "SELECT Id FROM Checks WHERE Id + 0 NOT IN (118, 3, 77, 77, 41, 200, 5, 96, 12, 60, 33, "
       "1, 120, 64, 0, -7, 89, 101, 27, 50)",
       nullptr, true},
      // Long lists of texts (one with a quote, indexed and not, NOT IN), of dates written as
      // texts, and of fractions against an amount column.
      {"IT",
       "SELECT Id, Payee FROM Checks WHERE Payee IN ('grocer', 'O''Brien', 'cafe', 'x1', 'x2', "
       "'x3', 'x4', 'x5', 'x6', 'x7', 'x8', 'x9', 'x10', 'x11', 'x12', 'x13', 'fuel', 'x14')",
       nullptr, true},
      {"IT",
       "SELECT Id, Budget FROM Checks WHERE Budget IS NOT NULL AND Budget NOT IN ('food', 'b1', "
       "'b2', 'b3', 'b4', 'b5', 'b6', 'b7', 'b8', 'b9', 'b10', 'b11', 'b12', 'b13', 'b14', 'b15', "
       "'rent')",
       nullptr, true},
      {"IT",
       "SELECT Id, Dates FROM Checks WHERE Dates IN ('2024-01-03', '2024-01-09', '2024-02-14', "
       "'2024-02-28', '2024-03-01', '2024-03-07', '2024-03-19', '2024-04-02', '2024-04-11', "
       "'2024-04-20', '2024-05-05', '2024-05-15', '2024-05-25', '2024-06-01', '2024-06-10', "
       "'2024-06-17', '2024-06-28', '2024-07-01')",
       nullptr, true},
      {"IR",
       "SELECT Id, Withd FROM Checks WHERE Withd IN (0.25, 1.50, 10.00, 12.75, 20.50, 33.25, "
       "40.00, 47.75, 50.50, 61.25, 70.00, 77.75, 80.50, 91.25, 99.00, 99.10, 0.125, 100.00)",
       nullptr, true},
      {"IR",
       "SELECT Id, Withd FROM Checks WHERE Withd NOT IN (0.25, 1.50, 10.00, 12.75, 20.50, 33.25, "
       "40.00, 47.75, 50.50, 61.25, 70.00, 77.75, 80.50, 91.25, 99.00, 99.10, 100.00) AND "
       "Withd IS NOT NULL",
       nullptr, true},
      {"IT", "SELECT Id, Payee FROM Checks WHERE Payee LIKE 'ga%'", nullptr, true},
      {"IT", "SELECT Id, Dates FROM Checks WHERE Budget IS NULL", nullptr, true},
      {"IT", "SELECT Id, Dates FROM Checks WHERE Dates >= '2024-03-01' AND Dates < '2024-04-01'",
       nullptr, true},
      {"TBRTT", "SELECT * FROM BudNam b, ChFi f WHERE b.Budget = 'car'",
       "SELECT b.Budget, b.Income, b.Dollars, f.Payee, f.City FROM BudNam b, ChFi f WHERE "
       "b.Budget = 'car'",
       true},
      {"IR", "SELECT c.Id, b.Dollars FROM Checks c, BudNam b WHERE c.Budget = b.Budget", nullptr,
       true},
      {"IRT",
       "SELECT c.Id, b.Dollars, f.City FROM Checks c, BudNam b, ChFi f WHERE c.Budget = b.Budget "
       "AND c.Payee = f.Payee AND c.LineNo > 3",
       nullptr, true},
      {"IT", "SELECT c.Id, f.City FROM Checks c LEFT JOIN ChFi f ON c.Payee = f.Payee", nullptr,
       true},
      {"TI", "SELECT f.Payee, c.Id FROM Checks c RIGHT JOIN ChFi f ON c.Payee = f.Payee", nullptr,
       true},
      {"IT",
       "SELECT c.Id, f.City FROM Checks c LEFT JOIN ChFi f ON c.Payee = f.Payee WHERE f.City IS "
       "NULL",
       nullptr, true},
      // An inner join from the inner table of a LEFT JOIN keeps only the rows that found it.
      {"TIT",
       "SELECT b.Budget, c.Id, f.City FROM BudNam b LEFT JOIN Checks c ON c.Budget = b.Budget "
       "JOIN ChFi f ON f.Payee = c.Payee",
       nullptr, true},
      {"TIT",
       "SELECT b.Budget, c.Id, f.City FROM BudNam b LEFT JOIN Checks c ON c.Budget = b.Budget, "
       "ChFi f WHERE f.City LIKE 's%' AND f.Payee = c.Payee",
       nullptr, true},
      // A condition a missing row meets keeps the outer join: the row joins every ChFi row.
      {"TIT",
       "SELECT b.Budget, c.Id, f.City FROM BudNam b LEFT JOIN Checks c ON c.Budget = b.Budget "
       "JOIN ChFi f ON (f.Payee = c.Payee OR c.Payee IS NULL)",
       nullptr, true},
      // Joins on columns without an index in either register (LineNo, Withd), looked up from
      // their kept sorted values: duplicate keys on both sides, NULL keys (= holds for two NULLs
      // here: SQLite is asked with IS), an integer column against a money column either way, an
      // expression of the outer row, a LEFT JOIN that finds nothing, and a chain of three.
      {"II", "SELECT a.Id, b.Id FROM Checks a, Checks b WHERE a.LineNo = b.LineNo AND a.Id < 40",
       nullptr, true},
      {"II", "SELECT a.Id, b.Id FROM Checks a JOIN Checks b ON a.Withd = b.Withd",
       "SELECT a.Id, b.Id FROM Checks a JOIN Checks b ON a.Withd IS b.Withd", true},
      {"IIR", "SELECT c.Id, x.Id, x.Withd FROM Checks c, Checks x WHERE c.LineNo = x.Withd",
       nullptr, true},
      {"IIR", "SELECT c.Id, x.Id, c.Withd FROM Checks c JOIN Checks x ON c.Withd = x.LineNo",
       nullptr, true},
      {"II", "SELECT c.Id, x.Id FROM Checks c JOIN Checks x ON c.LineNo + 1 = x.LineNo", nullptr,
       true},
      {"TI", "SELECT b.Budget, c.Id FROM BudNam b LEFT JOIN Checks c ON c.LineNo = b.Dollars",
       nullptr, true},
      {"ITI",
       "SELECT c.Id, b.Budget, x.Id FROM Checks c JOIN BudNam b ON c.Budget = b.Budget JOIN "
       "Checks x ON x.LineNo = c.LineNo WHERE c.Id < 30",
       nullptr, true},
      {"TIR",
       "SELECT Budget, COUNT(*), SUM(Withd) FROM Checks GROUP BY Budget HAVING COUNT(*) > 20",
       nullptr, true},
      {"TRRI",
       "SELECT b.Budget, b.Dollars, SUM(c.Withd), COUNT(c.Withd) FROM BudNam b, Checks c WHERE "
       "b.Budget = c.Budget GROUP BY b.Budget, b.Dollars",
       nullptr, true},
      {"TT", "SELECT DISTINCT Budget, Payee FROM Checks", nullptr, true},
      {"T", "SELECT Payee FROM Checks UNION SELECT Payee FROM ChFi", nullptr, false},
      {"T", "SELECT Payee FROM ChFi UNION ALL SELECT Payee FROM ChFi", nullptr, false},
      {"T", "SELECT Payee FROM Checks INTERSECT SELECT Payee FROM ChFi", nullptr, false},
      {"T", "SELECT Payee FROM ChFi EXCEPT SELECT Payee FROM Checks", nullptr, false},
      {"IT",
       "SELECT Id, Budget FROM Checks WHERE Budget IN (SELECT Budget FROM BudNam WHERE Income = "
       "FALSE)",
       "SELECT Id, Budget FROM Checks WHERE Budget IN (SELECT Budget FROM BudNam WHERE Income = "
       "0)",
       true},
      {"IT",
       "SELECT Id, Budget FROM Checks WHERE Budget IS NOT NULL AND Budget NOT IN (SELECT Budget "
       "FROM BudNam)",
       nullptr, true},
      // IN and NOT IN over a sub-query, its column with and without an index of its own (the
      // indexed register has indexes leading with Dates, Budget, Payee and Id, the other none),
      // its result live or one of its own (DISTINCT, GROUP BY, a join). Here = holds for two
      // NULLs: SQLite is asked with IS.
      {"IT",
       "SELECT Id, Budget FROM Checks WHERE Budget IN (SELECT Budget FROM Checks WHERE LineNo > 6)",
       "SELECT Id, Budget FROM Checks o WHERE EXISTS (SELECT 1 FROM Checks i WHERE i.LineNo > 6 "
       "AND "
       "i.Budget IS o.Budget)",
       true},
      {"IT",
       "SELECT Id, Budget FROM Checks WHERE Budget NOT IN (SELECT Budget FROM Checks WHERE LineNo "
       "> 6 AND (Budget IS NULL OR Budget <> 'rent'))",
       "SELECT Id, Budget FROM Checks o WHERE NOT EXISTS (SELECT 1 FROM Checks i WHERE i.LineNo > "
       "6 AND (i.Budget IS NULL OR i.Budget <> 'rent') AND i.Budget IS o.Budget)",
       true},
      // The sub-query holds NULLs, the outer column none.
      {"TR",
       "SELECT Budget, Dollars FROM BudNam WHERE Budget NOT IN (SELECT Budget FROM Checks WHERE "
       "LineNo < 3)",
       "SELECT Budget, Dollars FROM BudNam o WHERE NOT EXISTS (SELECT 1 FROM Checks i WHERE "
       "i.LineNo < 3 AND "
       "i.Budget IS o.Budget)",
       true},
      {"IR",
       "SELECT Id, Withd FROM Checks WHERE Withd IN (SELECT Withd FROM Checks WHERE LineNo = 2)",
       "SELECT Id, Withd FROM Checks o WHERE EXISTS (SELECT 1 FROM Checks i WHERE i.LineNo = 2 AND "
       "i.Withd IS o.Withd)",
       true},
      // Integers against money and money against integers.
      {"II", "SELECT Id, LineNo FROM Checks WHERE LineNo IN (SELECT Withd FROM Checks)", nullptr,
       true},
      {"IR", "SELECT Id, Withd FROM Checks WHERE Withd IN (SELECT LineNo FROM Checks)", nullptr,
       true},
      // Duplicates on both sides; an index on the outer column only.
      {"II",
       "SELECT Id, LineNo FROM Checks WHERE LineNo IN (SELECT LineNo FROM Checks WHERE Budget = "
       "'car')",
       nullptr, true},
      {"IT",
       "SELECT Id, Payee FROM Checks WHERE Id IN (SELECT LineNo FROM Checks WHERE Budget = 'car')",
       nullptr, true},
      {"IT",
       "SELECT Id, Dates FROM Checks WHERE Dates IN (SELECT Dates FROM Checks WHERE LineNo = 1)",
       nullptr, true},
      {"TB",
       "SELECT Budget, Income FROM BudNam WHERE Income IN (SELECT Income FROM BudNam WHERE Dollars "
       "> 1000)",
       nullptr, true},
      // Empty sub-queries: IN is false and NOT IN true for every row, a NULL one too.
      {"IT",
       "SELECT Id, Budget FROM Checks WHERE Budget IN (SELECT Budget FROM BudNam WHERE Dollars > "
       "5000) "
       "OR LineNo = 4",
       nullptr, true},
      {"IT",
       "SELECT Id, Budget FROM Checks WHERE Budget NOT IN (SELECT Budget FROM BudNam WHERE Dollars "
       "> 5000)",
       nullptr, true},
      // A value without a column, an expression, two sub-queries, IN under NOT and OR.
      {"T", "SELECT Budget FROM BudNam WHERE 'food' IN (SELECT Budget FROM Checks)", nullptr, true},
      {"I", "SELECT Id FROM Checks WHERE Id + 1 IN (SELECT Id FROM Checks WHERE LineNo = 2)",
       nullptr, true},
      {"IT",
       "SELECT Id, Payee FROM Checks WHERE Budget IN (SELECT Budget FROM BudNam) AND Payee NOT IN "
       "(SELECT Payee FROM ChFi)",
       nullptr, true},
      {"II",
       "SELECT Id, LineNo FROM Checks WHERE NOT (LineNo IN (SELECT LineNo FROM Checks WHERE Budget "
       "= "
       "'fun')) OR Id < 5",
       nullptr, true},
      // Sub-queries with results of their own, and one inside another.
      {"IT",
       "SELECT Id, Payee FROM Checks WHERE Payee IN (SELECT DISTINCT Payee FROM ChFi WHERE City "
       "LIKE 's%')",
       nullptr, true},
      {"II",
       "SELECT Id, LineNo FROM Checks WHERE LineNo IN (SELECT LineNo FROM Checks WHERE Budget = "
       "'rent' "
       "GROUP BY LineNo)",
       nullptr, true},
      {"IT",
       "SELECT Id, Budget FROM Checks WHERE Budget IN (SELECT c.Budget FROM Checks c, BudNam b "
       "WHERE "
       "c.Budget = b.Budget AND c.LineNo = 5)",
       nullptr, true},
      {"TT",
       "SELECT Payee, City FROM ChFi WHERE Payee IN (SELECT Payee FROM Checks WHERE Budget IN "
       "(SELECT "
       "Budget FROM BudNam WHERE Income = FALSE))",
       "SELECT Payee, City FROM ChFi WHERE Payee IN (SELECT Payee FROM Checks WHERE Budget IN "
       "(SELECT "
       "Budget FROM BudNam WHERE Income = 0))",
       true},
      // DISTINCT and GROUP BY in the sub-query, over NULLs and duplicates, empty, under NOT IN;
      // groups of texts, HAVING, TOP, an expression and a join keep a result of its own.
      {"IT",
       "SELECT Id, Budget FROM Checks WHERE Budget IN (SELECT DISTINCT Budget FROM Checks WHERE "
       "LineNo > 6)",
       "SELECT Id, Budget FROM Checks o WHERE EXISTS (SELECT 1 FROM Checks i WHERE i.LineNo > 6 "
       "AND i.Budget IS o.Budget)",
       true},
      {"II",
       "SELECT Id, LineNo FROM Checks WHERE LineNo NOT IN (SELECT DISTINCT Id FROM Checks WHERE "
       "Budget = 'car')",
       nullptr, true},
      {"II",
       "SELECT Id, LineNo FROM Checks WHERE Id IN (SELECT LineNo FROM Checks WHERE Budget = 'fun' "
       "GROUP BY LineNo)",
       nullptr, true},
      {"IR",
       "SELECT Id, Withd FROM Checks WHERE Withd IN (SELECT Withd FROM Checks WHERE LineNo < 3 "
       "GROUP BY Withd)",
       "SELECT Id, Withd FROM Checks o WHERE EXISTS (SELECT 1 FROM Checks i WHERE i.LineNo < 3 AND "
       "i.Withd IS o.Withd)",
       true},
      {"IT",
       "SELECT Id, Dates FROM Checks WHERE Dates NOT IN (SELECT Dates FROM Checks WHERE LineNo > 2 "
       "GROUP BY Dates)",
       nullptr, true},
      {"TB",
       "SELECT Budget, Income FROM BudNam WHERE Income IN (SELECT DISTINCT Income FROM BudNam "
       "WHERE Dollars < 500)",
       nullptr, true},
      {"II",
       "SELECT Id, LineNo FROM Checks WHERE LineNo NOT IN (SELECT DISTINCT LineNo FROM Checks "
       "WHERE LineNo > 100)",
       nullptr, true},
      {"IR",
       "SELECT Id, Withd FROM Checks WHERE Withd IN (SELECT Withd FROM Checks WHERE LineNo > 100 "
       "GROUP BY Withd) OR LineNo = 4",
       nullptr, true},
      {"TR",
       "SELECT Budget, Dollars FROM BudNam WHERE Budget IN (SELECT Budget FROM Checks WHERE LineNo "
       "= 3 GROUP BY Budget)",
       nullptr, true},
      {"II",
       "SELECT Id, LineNo FROM Checks WHERE LineNo IN (SELECT LineNo FROM Checks GROUP BY LineNo "
       "HAVING LineNo > 5)",
       nullptr, true},
      {"II",
       "SELECT Id, LineNo FROM Checks WHERE LineNo IN (SELECT DISTINCT LineNo FROM Checks ORDER BY "
       "LineNo DESC TOP 3)",
       "SELECT Id, LineNo FROM Checks WHERE LineNo IN (SELECT DISTINCT LineNo FROM Checks ORDER BY "
       "LineNo DESC LIMIT 3)",
       true},
      {"II",
       "SELECT Id, LineNo FROM Checks WHERE Id IN (SELECT DISTINCT LineNo + 1 FROM Checks WHERE "
       "Budget = 'rent')",
       nullptr, true},
      {"IT",
       "SELECT Id, Budget FROM Checks WHERE Budget NOT IN (SELECT DISTINCT c.Budget FROM Checks c, "
       "BudNam b WHERE c.Budget = b.Budget AND c.LineNo > 3) AND Budget IS NOT NULL",
       nullptr, true},
      {"IR", "SELECT Id, Withd FROM Checks WHERE Withd IS NOT NULL ORDER BY Withd DESC, Id TOP 7",
       "SELECT Id, Withd FROM Checks WHERE Withd IS NOT NULL ORDER BY Withd DESC, Id LIMIT 7",
       false},
      {"IT", "SELECT Id, Dates FROM Checks ORDER BY Dates, Id TOP 5",
       "SELECT Id, Dates FROM Checks ORDER BY Dates, Id LIMIT 5", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Ours);
    const std::vector<std::string> expected =
        SqliteRows(c.Sqlite != nullptr ? c.Sqlite : c.Ours, c.Types);
    EXPECT_FALSE(expected.empty());
    for (TDataDirectory* database : {database_, plain_}) {
      for (bool live : {false, true}) {
        EXPECT_EQ(OurRows(*database, c.Ours, c.Types, live), expected)
            << (database == plain_ ? "no indexes" : "indexes") << (live ? ", live" : "");
        if (c.Options) {
          EXPECT_EQ(OurRows(*database, std::string(c.Ours) + " NOJOINOPTIMIZE", c.Types, live),
                    expected)
              << (database == plain_ ? "no indexes" : "indexes") << ", NOJOINOPTIMIZE";
        }
      }
    }
  }
}

// A join on a column without an index looks its inner rows up in the column's kept sorted values
// and gives the rows, in their order, that the inner table's filter gives when the column stands
// in an expression that no lookup answers; NOJOINOPTIMIZE keeps the driving table.
TEST_F(SqliteDifferentialTest, JoinsLookedUpInKeptValuesGiveTheRowsOfAFilterInItsOrder) {
  const struct {
    const char* Types;
    const char* LookedUp;
    const char* Filtered;
  } cases[] = {
      {"II", "SELECT a.Id, b.Id FROM Checks a, Checks b WHERE a.LineNo = b.LineNo",
       "SELECT a.Id, b.Id FROM Checks a, Checks b WHERE a.LineNo = b.LineNo + 0"},
      {"II", "SELECT a.Id, b.Id FROM Checks a JOIN Checks b ON a.Withd = b.Withd",
       "SELECT a.Id, b.Id FROM Checks a JOIN Checks b ON a.Withd = b.Withd + 0"},
      {"IIR", "SELECT c.Id, x.Id, x.Withd FROM Checks c JOIN Checks x ON c.LineNo = x.Withd",
       "SELECT c.Id, x.Id, x.Withd FROM Checks c JOIN Checks x ON c.LineNo = x.Withd + 0"},
      {"II", "SELECT c.Id, x.Id FROM Checks c JOIN Checks x ON c.LineNo + 1 = x.LineNo",
       "SELECT c.Id, x.Id FROM Checks c JOIN Checks x ON c.LineNo + 1 = x.LineNo + 0"},
      {"TI", "SELECT b.Budget, c.Id FROM BudNam b LEFT JOIN Checks c ON c.LineNo = b.Dollars",
       "SELECT b.Budget, c.Id FROM BudNam b LEFT JOIN Checks c ON c.LineNo + 0 = b.Dollars"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.LookedUp);
    const std::string options = " NOJOINOPTIMIZE";
    const std::vector<std::string> filtered =
        OurRows(*plain_, c.Filtered + options, c.Types, false, false);
    EXPECT_EQ(SortedLookups(), 0);
    EXPECT_FALSE(filtered.empty());
    EXPECT_EQ(OurRows(*plain_, c.LookedUp + options, c.Types, false, false), filtered);
    EXPECT_GT(SortedLookups(), 0);
  }
}

TEST_F(SqliteDifferentialTest, DataChangesLeaveSqlitesTables) {
  const struct {
    const char* Ours;
    const char* Sqlite;  // nil: the same text
    bool Options;        // NOJOINOPTIMIZE may follow
  } cases[] = {
      {"INSERT INTO ChFi SELECT Payee, Budget FROM Checks WHERE Withd > 90", nullptr, false},
      {"INSERT INTO ChFi (City, Payee) SELECT DISTINCT Budget, Payee FROM Checks", nullptr, false},
      {"INSERT INTO Checks SELECT Id + 1000, Dates, Budget, Payee, Withd, LineNo FROM Checks "
       "WHERE Budget = 'car'",
       nullptr, false},
      {"INSERT INTO BudNam (Budget, Dollars) VALUES ('misc', 12.25)", nullptr, false},
      {"UPDATE Checks SET Withd = Withd + 1, LineNo = LineNo * 2 WHERE Budget = 'food'", nullptr,
       true},
      {"UPDATE Checks SET Budget = Payee, Payee = Budget WHERE LineNo < 4", nullptr, true},
      {"UPDATE Checks SET Budget = 'misc' WHERE Payee IN (SELECT Payee FROM ChFi WHERE City = "
       "'springfield')",
       nullptr, true},
      {"UPDATE Checks SET Id = Id + 500 WHERE Id IN (SELECT Id FROM Checks WHERE LineNo = 3)",
       nullptr, true},
      {"UPDATE Checks SET Withd = b.Dollars FROM Checks, BudNam b WHERE Checks.Budget = b.Budget "
       "AND Checks.LineNo > 5",
       "UPDATE Checks SET Withd = b.Dollars FROM BudNam b WHERE Checks.Budget = b.Budget AND "
       "Checks.LineNo > 5",
       true},
      {"UPDATE BudNam SET Dollars = Dollars + 1 FROM BudNam, Checks c WHERE BudNam.Budget = "
       "c.Budget AND c.Withd > 95",
       "UPDATE BudNam SET Dollars = Dollars + 1 WHERE Budget IN (SELECT Budget FROM Checks c "
       "WHERE c.Withd > 95)",
       true},
      {"UPDATE Checks c SET LineNo = 0 FROM Checks c JOIN ChFi f ON c.Payee = f.Payee WHERE "
       "f.City = 'shelbyville'",
       "UPDATE Checks SET LineNo = 0 WHERE Payee IN (SELECT Payee FROM ChFi WHERE City = "
       "'shelbyville')",
       true},
      // The changed table joined to another one, which is looked up (through its kept values
      // where its column has no index).
      {"UPDATE ChFi SET City = 'x' FROM ChFi, Checks c WHERE ChFi.Payee = c.Payee AND "
       "c.LineNo = 3",
       "UPDATE ChFi SET City = 'x' WHERE Payee IN (SELECT Payee FROM Checks c WHERE c.LineNo = 3)",
       true},
      {"UPDATE BudNam SET Dollars = Dollars + 1 FROM BudNam, Checks c WHERE c.LineNo = "
       "BudNam.Dollars / 100",
       "UPDATE BudNam SET Dollars = Dollars + 1 WHERE Dollars / 100 IN (SELECT LineNo FROM "
       "Checks)",
       true},
      {"DELETE FROM ChFi f, Checks c WHERE f.Payee = c.Payee AND c.Withd > 90",
       "DELETE FROM ChFi WHERE Payee IN (SELECT Payee FROM Checks WHERE Withd > 90)", true},
      {"DELETE FROM BudNam b, Checks c WHERE c.LineNo = b.Dollars / 100",
       "DELETE FROM BudNam WHERE Dollars / 100 IN (SELECT LineNo FROM Checks)", true},
      {"DELETE FROM Checks WHERE Withd IS NULL OR LineNo > 7", nullptr, true},
      {"DELETE FROM Checks WHERE Dates >= '2024-03-01' AND Dates < '2024-05-01'", nullptr, true},
      {"DELETE FROM Checks c, ChFi f WHERE c.Payee = f.Payee AND f.City = 'springfield'",
       "DELETE FROM Checks WHERE Payee IN (SELECT Payee FROM ChFi WHERE City = 'springfield')",
       true},
      // The changed table meets a table another join already reaches: it stays the root.
      {"DELETE FROM Checks c, ChFi f1, ChFi f2 WHERE f1.Payee = f2.Payee AND c.Payee = "
       "f2.Payee AND c.LineNo > 4",
       "DELETE FROM Checks WHERE Payee IN (SELECT Payee FROM ChFi) AND LineNo > 4", true},
      {"DELETE FROM Checks c LEFT JOIN ChFi f ON c.Payee = f.Payee WHERE f.City IS NULL",
       "DELETE FROM Checks WHERE Payee NOT IN (SELECT Payee FROM ChFi)", true},
      {"DELETE FROM BudNam WHERE Budget NOT IN (SELECT Budget FROM Checks WHERE Budget IS NOT "
       "NULL)",
       nullptr, true},
      // Every change over each shape of sub-query: one that finds no row, an expression or NOT
      // around IN, one inside another, duplicates and NULLs among the values (NULL Budgets and
      // Withds outside, none inside).
      {"INSERT INTO ChFi SELECT Payee, Budget FROM Checks WHERE Budget IN (SELECT Budget FROM "
       "BudNam WHERE Income = FALSE)",
       "INSERT INTO ChFi SELECT Payee, Budget FROM Checks WHERE Budget IN (SELECT Budget FROM "
       "BudNam WHERE Income = 0)",
       false},
      {"INSERT INTO ChFi SELECT Payee, Budget FROM Checks WHERE LineNo NOT IN (SELECT LineNo FROM "
       "Checks WHERE LineNo > 100)",
       nullptr, false},
      {"INSERT INTO ChFi SELECT Payee, Budget FROM Checks WHERE LineNo IN (SELECT LineNo FROM "
       "Checks WHERE LineNo > 100)",
       nullptr, false},
      {"INSERT INTO Checks SELECT Id + 1000, Dates, Budget, Payee, Withd, LineNo FROM Checks "
       "WHERE Id IN (SELECT LineNo FROM Checks WHERE Budget = 'car')",
       nullptr, false},
      {"UPDATE Checks SET LineNo = 0 WHERE Id IN (SELECT Id FROM Checks WHERE LineNo > 100)",
       nullptr, true},
      {"UPDATE Checks SET Withd = Withd + 1 WHERE Id + 1 IN (SELECT LineNo FROM Checks WHERE "
       "Budget = 'fun')",
       nullptr, true},
      {"DELETE FROM Checks WHERE Withd IN (SELECT Withd FROM Checks WHERE LineNo = 2 AND Withd IS "
       "NOT NULL)",
       nullptr, true},
      {"DELETE FROM Checks WHERE NOT (LineNo IN (SELECT LineNo FROM Checks WHERE Budget = "
       "'food'))",
       nullptr, true},
      {"DELETE FROM ChFi WHERE Payee IN (SELECT Payee FROM Checks WHERE Budget IN (SELECT Budget "
       "FROM BudNam WHERE Dollars > 300))",
       nullptr, true},
      // The sub-query reads the table being changed: it answers as the table was before the
      // statement's first change.
      {"DELETE FROM Checks WHERE LineNo IN (SELECT Id FROM Checks WHERE LineNo > 4)", nullptr,
       true},
      {"DELETE FROM Checks WHERE Id IN (SELECT LineNo FROM Checks WHERE Budget = 'food')", nullptr,
       true},
      {"DELETE FROM Checks WHERE LineNo NOT IN (SELECT Id FROM Checks WHERE Budget = 'fun')",
       nullptr, true},
      {"DELETE FROM BudNam WHERE Budget IN (SELECT Budget FROM BudNam WHERE Dollars > 200)",
       nullptr, true},
      {"UPDATE Checks SET LineNo = LineNo + 1 WHERE LineNo IN (SELECT LineNo FROM Checks WHERE "
       "Budget = 'car')",
       nullptr, true},
      {"UPDATE Checks SET Budget = 'car' WHERE Payee IN (SELECT Payee FROM Checks WHERE Budget = "
       "'car')",
       nullptr, true},
      {"DELETE FROM Checks WHERE LineNo IN (SELECT DISTINCT Id FROM Checks WHERE LineNo > 4)",
       nullptr, true},
      {"UPDATE Checks SET LineNo = LineNo + 1 WHERE LineNo NOT IN (SELECT LineNo FROM Checks "
       "WHERE Budget = 'car' GROUP BY LineNo)",
       nullptr, true},
      // The same tested on each joined row (the OR spans two tables) as the changes go on.
      {"UPDATE Checks SET LineNo = LineNo + 1 FROM Checks, BudNam b WHERE Checks.Budget = b.Budget "
       "AND (Checks.LineNo IN (SELECT LineNo FROM Checks WHERE Budget = 'car') OR b.Income = TRUE)",
       "UPDATE Checks SET LineNo = LineNo + 1 WHERE Budget IN (SELECT Budget FROM BudNam) AND "
       "(LineNo IN (SELECT LineNo FROM Checks WHERE Budget = 'car') OR Budget IN (SELECT Budget "
       "FROM BudNam WHERE Income = 1))",
       true},
      {"DELETE FROM Checks c, BudNam b WHERE c.Budget = b.Budget AND (c.Id IN (SELECT LineNo FROM "
       "Checks WHERE Budget = 'food') OR b.Income = TRUE)",
       "DELETE FROM Checks WHERE Budget IN (SELECT Budget FROM BudNam) AND (Id IN (SELECT LineNo "
       "FROM Checks WHERE Budget = 'food') OR Budget IN (SELECT Budget FROM BudNam WHERE Income = "
       "1))",
       true},
  };
  const struct {
    const char* Table;
    const char* Types;
  } tables[] = {{"Checks", "ITTTRI"}, {"BudNam", "TBR"}, {"ChFi", "TT"}};
  sqlite3* const fixture = sqlite_;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Ours);
    for (const bool indexed : {true, false}) {
      for (const bool noJoinOptimize : {false, true}) {
        if (noJoinOptimize && !c.Options) continue;
        SCOPED_TRACE(std::string(indexed ? "indexes" : "no indexes") +
                     (noJoinOptimize ? ", NOJOINOPTIMIZE" : ""));
        sqlite3* lite = nullptr;
        ASSERT_EQ(sqlite3_open(":memory:", &lite), SQLITE_OK);
        FillSqlite(lite, rows_);
        sqlite_ = lite;
        ::testing_support::TempDir directory;
        TDataDirectory* database = session_.OpenDataDirectory("", directory.dir());
        MakeRegisterTables(*database, rows_, indexed);
        int32_t ours = -1;
        try {
          statement_ = std::make_unique<TQueryStatement>(*database);
          statement_->Prepare(std::string(c.Ours) + (noJoinOptimize ? " NOJOINOPTIMIZE" : ""), 1,
                              1);
          TDataCursor* result = nullptr;
          statement_->Execute(result, 0, {}, {}, false, false, false);
          ours = statement_->RowsAffected();
        } catch (const EStoreEngineError& e) {
          ADD_FAILURE() << e.ErrorCode() << " " << e.ContextMessage();
        }
        EXPECT_EQ(
            sqlite3_exec(lite, c.Sqlite != nullptr ? c.Sqlite : c.Ours, nullptr, nullptr, nullptr),
            SQLITE_OK)
            << sqlite3_errmsg(lite);
        EXPECT_EQ(ours, sqlite3_changes(lite));
        for (const auto& table : tables) {
          const std::string select = std::string("SELECT * FROM ") + table.Table;
          EXPECT_EQ(OurRows(*database, select, table.Types, true), SqliteRows(select, table.Types))
              << table.Table;
        }
        statement_.reset();
        session_.CloseDataDirectory(database, false);
        sqlite3_close(lite);
        sqlite_ = fixture;
      }
    }
  }
}

// ---- Seeded campaigns: joins, set operations, transactions
// ----------------------------------------------

uint32_t CampaignSeed() {
  if (const char* text = std::getenv("STORE_TEST_SEED")) {
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
  }
  return std::random_device()();
}

int32_t CampaignRounds(int32_t Default) {
  if (const char* text = std::getenv("STORE_SQL_DIFFERENTIAL_ROUNDS")) {
    return std::max(1, std::atoi(text));
  }
  return Default;
}

int32_t Pick(std::mt19937& Random, int32_t Low, int32_t High) {
  return std::uniform_int_distribution<int32_t>(Low, High)(Random);
}

// The tables of the campaigns, the same here and in SQLite: j1..j8 (id, ka, kb, v) for joins,
// whose key columns ka and kb hold 1 to 3 and never NULL; s1..s3 (v, w) for set operations.
struct TCampaignTables {
  std::vector<std::vector<std::vector<std::string>>> Joins;  // j1..j8
  std::vector<std::vector<std::vector<std::string>>> Sets;   // s1..s3
};

TCampaignTables SeededCampaignTables(uint32_t Seed) {
  std::mt19937 random(Seed);
  TCampaignTables tables;
  for (int32_t table = 1; table <= 8; ++table) {
    std::vector<std::vector<std::string>> rows;
    const int32_t count = Pick(random, 4, 7);
    for (int32_t id = 1; id <= count; ++id) {
      const int32_t v = Pick(random, -10, 99);
      rows.push_back({std::to_string(id), std::to_string(Pick(random, 1, 3)),
                      std::to_string(Pick(random, 1, 3)), v < 0 ? "NULL" : std::to_string(v)});
    }
    tables.Joins.push_back(rows);
  }
  for (int32_t table = 1; table <= 3; ++table) {
    std::vector<std::vector<std::string>> rows;
    const int32_t count = Pick(random, 3, 9);
    for (int32_t i = 0; i < count; ++i) {
      rows.push_back({std::to_string(Pick(random, 1, 5)), std::to_string(Pick(random, 1, 2))});
    }
    tables.Sets.push_back(rows);
  }
  return tables;
}

class SqliteCampaignTest : public SqliteDifferentialTest {
 protected:
  void SetUp() override {
    SqliteDifferentialTest::SetUp();
    seed_ = CampaignSeed();
    tables_ = SeededCampaignTables(seed_);
    std::string script;
    for (size_t t = 0; t < tables_.Joins.size(); ++t) {
      const std::string name = "j" + std::to_string(t + 1);
      script += "CREATE TABLE " + name + "(id INTEGER, ka INTEGER, kb INTEGER, v INTEGER);";
      for (const auto& row : tables_.Joins[t]) {
        script += "INSERT INTO " + name + " VALUES(" + row[0] + "," + row[1] + "," + row[2] + "," +
                  row[3] + ");";
      }
      for (TDataDirectory* database : {database_, plain_}) {
        MakeTable(*database, name, {{"id"}, {"ka"}, {"kb"}, {"v"}},
                  database == database_ ? std::vector<std::vector<int16_t>>{{2}, {3}}
                                        : std::vector<std::vector<int16_t>>{});
        InsertRows(*database, name, tables_.Joins[t]);
      }
    }
    for (size_t t = 0; t < tables_.Sets.size(); ++t) {
      const std::string name = "s" + std::to_string(t + 1);
      script += "CREATE TABLE " + name + "(v INTEGER, w INTEGER);";
      for (const auto& row : tables_.Sets[t]) {
        script += "INSERT INTO " + name + " VALUES(" + row[0] + "," + row[1] + ");";
      }
      for (TDataDirectory* database : {database_, plain_}) {
        MakeTable(*database, name, {{"v"}, {"w"}},
                  database == database_ ? std::vector<std::vector<int16_t>>{{1}}
                                        : std::vector<std::vector<int16_t>>{});
        InsertRows(*database, name, tables_.Sets[t]);
      }
    }
    ASSERT_EQ(sqlite3_exec(sqlite_, script.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }

  uint32_t seed_ = 0;
  TCampaignTables tables_;
};

// A join of three to eight tables: a random tree of key comparisons between them, sometimes a
// comparison or two more that close cycles, written in a random order, some as JOIN ... ON of a
// table written later, the rest in the WHERE clause with a condition or two on single tables.
struct TJoinStatement {
  std::string Text;
  std::string Types;
  bool Count = false;
};

std::string JoinTableName(int32_t Table) {
  return "j" + std::to_string(Table);
}

// Low to High distinct tables of j1..j8, in a random order.
std::vector<int32_t> RandomJoinTables(std::mt19937& Random, int32_t Low, int32_t High) {
  std::vector<int32_t> all = {1, 2, 3, 4, 5, 6, 7, 8};
  std::shuffle(all.begin(), all.end(), Random);
  all.resize(static_cast<size_t>(Pick(Random, Low, High)));
  return all;
}

// One of the table's key columns, qualified.
std::string RandomJoinKey(std::mt19937& Random, int32_t Table) {
  return JoinTableName(Table) + (Pick(Random, 0, 1) == 0 ? ".ka" : ".kb");
}

TJoinStatement RandomJoin(std::mt19937& Random) {
  const std::vector<int32_t> tables = RandomJoinTables(Random, 3, 8);
  const size_t count = tables.size();
  const auto name = &JoinTableName;
  const auto key = [&](int32_t Table) { return RandomJoinKey(Random, Table); };
  struct TEdge {
    int32_t A;
    int32_t B;
    std::string Text;
  };
  std::vector<TEdge> edges;
  const auto edge = [&](int32_t A, int32_t B) {
    const bool turned = Pick(Random, 0, 1) == 0;
    const char* op = Pick(Random, 0, 5) == 0 ? " <= " : " = ";
    const std::string left = key(turned ? B : A);
    const std::string right = key(turned ? A : B);
    edges.push_back({A, B, left + op + right});
  };
  for (size_t i = 1; i < count; ++i) {
    edge(tables[i], tables[static_cast<size_t>(Pick(Random, 0, static_cast<int32_t>(i) - 1))]);
  }
  for (int32_t extra = Pick(Random, 0, 2); extra > 0; --extra) {
    const auto a = static_cast<size_t>(Pick(Random, 0, static_cast<int32_t>(count) - 1));
    auto b = static_cast<size_t>(Pick(Random, 0, static_cast<int32_t>(count) - 2));
    if (b >= a) ++b;
    edge(tables[a], tables[b]);
  }
  // The written order; a table may come with JOIN ... ON one comparison to a table before it.
  std::vector<int32_t> written = tables;
  std::shuffle(written.begin(), written.end(), Random);
  std::string from = name(written[0]);
  std::vector<bool> used(edges.size(), false);
  for (size_t i = 1; i < written.size(); ++i) {
    std::string joinOn;
    if (Pick(Random, 0, 2) == 0) {
      for (size_t e = 0; e < edges.size() && joinOn.empty(); ++e) {
        const int32_t other = edges[e].A == written[i]   ? edges[e].B
                              : edges[e].B == written[i] ? edges[e].A
                                                         : 0;
        if (used[e] || other == 0) continue;
        if (std::find(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(i), other) ==
            written.begin() + static_cast<std::ptrdiff_t>(i)) {
          continue;
        }
        used[e] = true;
        joinOn = edges[e].Text;
      }
    }
    from +=
        joinOn.empty() ? ", " + name(written[i]) : " JOIN " + name(written[i]) + " ON " + joinOn;
  }
  std::vector<std::string> terms;
  for (size_t e = 0; e < edges.size(); ++e) {
    if (!used[e]) terms.push_back(edges[e].Text);
  }
  for (int32_t extra = Pick(Random, 0, 2); extra > 0; --extra) {
    const int32_t table =
        tables[static_cast<size_t>(Pick(Random, 0, static_cast<int32_t>(count) - 1))];
    terms.push_back(Pick(Random, 0, 1) == 0
                        ? name(table) + ".v < " + std::to_string(Pick(Random, 20, 80))
                        : name(table) + ".id <> " + std::to_string(Pick(Random, 1, 4)));
  }
  std::shuffle(terms.begin(), terms.end(), Random);
  std::string where;
  for (const std::string& term : terms) where += (where.empty() ? " WHERE " : " AND ") + term;
  TJoinStatement statement;
  if (Pick(Random, 0, 3) == 0) {
    statement.Count = true;
    statement.Types = "I";
    statement.Text = "SELECT COUNT(*) FROM " + from + where;
    return statement;
  }
  std::string columns;
  for (int32_t c = Pick(Random, 2, 3); c > 0; --c) {
    const int32_t table =
        tables[static_cast<size_t>(Pick(Random, 0, static_cast<int32_t>(count) - 1))];
    columns +=
        (columns.empty() ? "" : ", ") + name(table) + (Pick(Random, 0, 1) == 0 ? ".v" : ".id");
    statement.Types += "I";
  }
  statement.Text = "SELECT " + columns + " FROM " + from + where;
  return statement;
}

TEST_F(SqliteCampaignTest, JoinsOfThreeToEightTablesInAnyOrderGiveSqlitesRows) {
  std::mt19937 random(seed_);
  const int32_t rounds = CampaignRounds(16);
  for (int32_t round = 0; round < rounds; ++round) {
    const TJoinStatement statement = RandomJoin(random);
    SCOPED_TRACE("STORE_TEST_SEED=" + std::to_string(seed_) + " round " + std::to_string(round) +
                 ": " + statement.Text);
    std::vector<std::string> expected = SqliteRows(statement.Text, statement.Types);
    // Without rows a count of several tables is NULL here.
    if (statement.Count && expected == std::vector<std::string>{"0"}) expected = {"NULL"};
    for (TDataDirectory* database : {database_, plain_}) {
      for (const char* options : {"", " NOJOINOPTIMIZE"}) {
        EXPECT_EQ(OurRows(*database, statement.Text + options, statement.Types, false), expected)
            << (database == plain_ ? "no indexes" : "indexes") << options;
      }
    }
  }
}

// Three to five tables, each after the first joined to a table written before it by a key
// comparison: in LEFT JOIN ... ON, in JOIN ... ON or in the WHERE clause; WHERE terms on single
// tables, outer and inner ones alike (comparisons, IS NULL and IS NOT NULL, the inner tables' own
// columns among them), all in a random order. The terms on an inner table hold for the joined
// row, so that an inner row found missing yields NULLs to them; an inner join from an inner
// table keeps only the outer rows that found theirs. (No <> on them: a NULL is unequal to a value
// here, unknown in SQLite.)
TJoinStatement RandomLeftJoin(std::mt19937& Random) {
  const std::vector<int32_t> tables = RandomJoinTables(Random, 3, 5);
  const size_t count = tables.size();
  const auto name = &JoinTableName;
  const auto key = [&](int32_t Table) { return RandomJoinKey(Random, Table); };
  const auto compare = [&](int32_t A, int32_t B) {
    return Pick(Random, 0, 1) == 0 ? key(A) + " = " + key(B) : key(B) + " = " + key(A);
  };
  std::string from = name(tables[0]);
  std::vector<std::string> terms;
  bool left = false;
  for (size_t i = 1; i < count; ++i) {
    const int32_t table = tables[i];
    const int32_t shape = Pick(Random, 0, 3);
    const int32_t before =
        tables[static_cast<size_t>(Pick(Random, 0, static_cast<int32_t>(i) - 1))];
    if (shape <= 1 || (!left && i + 1 == count)) {
      from += " LEFT JOIN " + name(table) + " ON " + compare(table, before);
      left = true;
    } else if (shape == 2) {
      from += " JOIN " + name(table) + " ON " + compare(table, before);
    } else {
      from += ", " + name(table);
      terms.push_back(compare(table, before));
    }
  }
  for (int32_t extra = Pick(Random, 1, 3); extra > 0; --extra) {
    const std::string table =
        name(tables[static_cast<size_t>(Pick(Random, 0, static_cast<int32_t>(count) - 1))]);
    switch (Pick(Random, 0, 4)) {
      case 0:
        terms.push_back(table + ".v < " + std::to_string(Pick(Random, 20, 80)));
        break;
      case 1:
        terms.push_back(table + ".v IS NULL");
        break;
      case 2:
        terms.push_back(table + ".id IS NULL");
        break;
      case 3:
        terms.push_back(table + ".v IS NOT NULL");
        break;
      default:
        terms.push_back(table + ".ka >= " + std::to_string(Pick(Random, 2, 3)));
        break;
    }
  }
  std::shuffle(terms.begin(), terms.end(), Random);
  std::string where;
  for (const std::string& term : terms) where += (where.empty() ? " WHERE " : " AND ") + term;
  TJoinStatement statement;
  std::string columns;
  for (const int32_t table : tables) {
    columns += (columns.empty() ? "" : ", ") + name(table) + ".id";
    statement.Types += "I";
  }
  statement.Text = "SELECT " + columns + " FROM " + from + where;
  return statement;
}

TEST_F(SqliteCampaignTest, LeftJoinsWithTermsOnOuterAndInnerTablesGiveSqlitesRows) {
  std::mt19937 random(seed_ + 2);
  const int32_t rounds = CampaignRounds(16);
  for (int32_t round = 0; round < rounds; ++round) {
    const TJoinStatement statement = RandomLeftJoin(random);
    SCOPED_TRACE("STORE_TEST_SEED=" + std::to_string(seed_) + " round " + std::to_string(round) +
                 ": " + statement.Text);
    const std::vector<std::string> expected = SqliteRows(statement.Text, statement.Types);
    for (TDataDirectory* database : {database_, plain_}) {
      for (const char* options : {"", " NOJOINOPTIMIZE"}) {
        EXPECT_EQ(OurRows(*database, statement.Text + options, statement.Types, false), expected)
            << (database == plain_ ? "no indexes" : "indexes") << options;
      }
    }
  }
}

// Eleven tables joined in a chain whose comparisons are written in no useful order, one of them
// narrowed by a constant: the tree reaches every table from the first one written.
TEST_F(SqliteCampaignTest, ElevenTablesJoinedInAScrambledOrderGiveSqlitesRows) {
  std::mt19937 random(20240611);
  std::string script;
  for (const int32_t n : {24, 64, 30, 46, 5, 40, 15, 54, 31, 19, 52}) {
    const std::string id = std::to_string(n);
    const std::string name = "t" + id;
    script += "CREATE TABLE " + name + "(a" + id + " INTEGER PRIMARY KEY, b" + id + " INTEGER, x" +
              id + " TEXT);";
    std::vector<std::vector<std::string>> rows;
    for (int32_t a = 1; a <= 10; ++a) {
      rows.push_back({std::to_string(a), std::to_string(Pick(random, 1, 3)),
                      "x" + id + "_" + std::to_string(a)});
      script += "INSERT INTO " + name + " VALUES(" + rows.back()[0] + "," + rows.back()[1] + ",'" +
                rows.back()[2] + "');";
    }
    MakeTable(*database_, name, {{"a" + id}, {"b" + id}, {"x" + id, kFieldTypeString, 40}}, {},
              false, 1);
    InsertRows(*database_, name, rows);
  }
  ASSERT_EQ(sqlite3_exec(sqlite_, script.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  const std::string text =
      "SELECT x24, x31, x40, x52, x64, x19, x30, x15, x54, x5, x46 FROM t24, t64, t30, t46, t5, "
      "t40, t15, t54, t31, t19, t52 WHERE b30 = a54 AND b54 = a19 AND a64 = b15 AND b31 = a52 AND "
      "a19 = 3 AND b40 = a30 AND b52 = a15 AND b64 = a40 AND b24 = a31 AND a46 = b5 AND b46 = a24";
  const std::string types(11, 'T');
  const std::vector<std::string> expected = SqliteRows(text, types);
  EXPECT_FALSE(expected.empty());
  for (const char* options : {"", " NOJOINOPTIMIZE"}) {
    EXPECT_EQ(OurRows(*database_, text + options, types, false), expected) << options;
  }
}

// A chain of two to four SELECTs joined by UNION, UNION ALL, INTERSECT and EXCEPT, taken from
// left to right.
TEST_F(SqliteCampaignTest, ChainsOfSetOperationsGiveSqlitesRows) {
  std::mt19937 random(seed_ + 1);
  const int32_t rounds = CampaignRounds(16);
  const char* const operators[] = {" UNION ", " UNION ALL ", " INTERSECT ", " EXCEPT "};
  for (int32_t round = 0; round < rounds; ++round) {
    const bool pairs = Pick(random, 0, 1) == 0;
    std::string text;
    for (int32_t part = Pick(random, 2, 4); part > 0; --part) {
      if (!text.empty()) text += operators[Pick(random, 0, 3)];
      text += std::string("SELECT ") + (pairs ? "v, w" : "v") + " FROM s" +
              std::to_string(Pick(random, 1, 3));
      if (Pick(random, 0, 2) == 0) text += " WHERE v > " + std::to_string(Pick(random, 1, 3));
    }
    const std::string types = pairs ? "II" : "I";
    SCOPED_TRACE("STORE_TEST_SEED=" + std::to_string(seed_) + " round " + std::to_string(round) +
                 ": " + text);
    const std::vector<std::string> expected = SqliteRows(text, types);
    for (TDataDirectory* database : {database_, plain_}) {
      for (bool live : {false, true}) {
        EXPECT_EQ(OurRows(*database, text, types, live), expected)
            << (database == plain_ ? "no indexes" : "indexes") << (live ? ", live" : "");
      }
    }
  }
}

// START TRANSACTION, a change, canned and live SELECTs whose result tables go to the database's
// own folder, ROLLBACK: the SELECTs see the change as SQLite does, the transaction runs until the
// ROLLBACK, and the ROLLBACK leaves every table as it was.
TEST_F(SqliteCampaignTest, SelectsInsideATransactionLeaveItToTheRollback) {
  ASSERT_EQ(session_.OpenDataDirectory("", session_.GetPrivateDir()), database_);
  session_.CloseDataDirectory(database_, false);
  const char* const changes[] = {
      "UPDATE Checks SET Withd = Withd + 1, LineNo = LineNo * 2 WHERE Budget = 'food'",
      "DELETE FROM Checks WHERE Withd IS NULL OR LineNo > 7",
      "INSERT INTO ChFi SELECT DISTINCT Payee, Budget FROM Checks WHERE Budget IS NOT NULL",
      "INSERT INTO BudNam (Budget, Dollars) VALUES ('misc', 12.25)",
  };
  const struct {
    const char* Types;
    const char* Text;
    bool Live;
  } selects[] = {
      {"I", "SELECT COUNT(*) FROM Checks", false},
      {"T", "SELECT DISTINCT Budget FROM Checks", false},
      {"TI", "SELECT Budget, COUNT(*) FROM Checks GROUP BY Budget", false},
      {"T", "SELECT Payee FROM Checks UNION SELECT Payee FROM ChFi", false},
      {"T", "SELECT Payee FROM Checks INTERSECT SELECT Payee FROM ChFi", false},
      {"IT", "SELECT c.Id, f.City FROM Checks c, ChFi f WHERE c.Payee = f.Payee", false},
      {"IR", "SELECT Id, Withd FROM Checks WHERE Withd IS NOT NULL ORDER BY Withd DESC, Id TOP 5",
       false},
      {"TT", "SELECT * FROM ChFi", true},
      {"TBR", "SELECT * FROM BudNam WHERE Dollars > 100", true},
      {"IT", "SELECT Id, Payee FROM Checks WHERE LineNo > 3", true},
  };
  const struct {
    const char* Table;
    const char* Types;
  } tables[] = {{"Checks", "ITTTRI"}, {"BudNam", "TBR"}, {"ChFi", "TT"}};
  std::vector<std::vector<std::string>> before;
  for (const auto& table : tables) {
    const std::string select = std::string("SELECT * FROM ") + table.Table;
    before.push_back(SqliteRows(select, table.Types));
  }
  const auto sqliteRun = [&](const std::string& Text) {
    EXPECT_EQ(sqlite3_exec(sqlite_, Text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(sqlite_);
  };
  const auto run = [&](const std::string& Text) {
    statement_ = std::make_unique<TQueryStatement>(*database_);
    try {
      statement_->Prepare(Text, 1, 1);
      TDataCursor* result = nullptr;
      statement_->Execute(result, 0, {}, {}, false, false, false);
    } catch (const EStoreEngineError& e) {
      ADD_FAILURE() << e.ErrorCode() << " " << e.ContextMessage();
    }
    statement_.reset();
  };
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    run("START TRANSACTION");
    sqliteRun("BEGIN");
    run(change);
    sqliteRun(change);
    for (const auto& select : selects) {
      SCOPED_TRACE(select.Text);
      const std::string text = select.Text;
      std::string sqliteText = text;
      if (text.find(" TOP 5") != std::string::npos) {
        sqliteText = text.substr(0, text.find(" TOP 5")) + " LIMIT 5";
      }
      EXPECT_EQ(OurRows(*database_, text, select.Types, select.Live),
                SqliteRows(sqliteText, select.Types));
      statement_.reset();
      EXPECT_TRUE(database_->InTransaction());
    }
    run("ROLLBACK");
    sqliteRun("ROLLBACK");
    EXPECT_FALSE(database_->InTransaction());
    for (size_t t = 0; t < std::size(tables); ++t) {
      const std::string select = std::string("SELECT * FROM ") + tables[t].Table;
      EXPECT_EQ(OurRows(*database_, select, tables[t].Types, true), before[t]) << tables[t].Table;
      statement_.reset();
    }
  }
}

// ---- Texts under a locale, through indexes on them ---------------------------------------------
//
// Tables with a locale and indexes on their text column (ascending or descending, and one that
// ignores case), the column compared with constants by SELECT, DELETE and UPDATE. SQLite has no
// locale collation: every statement must give the rows and changes that the same table without
// indexes gives (each condition then tested record by record, independently of any index), and
// the plain comparisons also those SQLite gives with a collation over the table store's own
// comparer. Seeded; STORE_SQL_DIFF_ROUNDS sets the rounds (one by default: each statement under
// half of the locales, through both kinds of index; two rounds give each one every locale).

int32_t LocaleRounds() {
  if (const char* text = std::getenv("STORE_SQL_DIFF_ROUNDS")) {
    return std::max(1, std::atoi(text));
  }
  return 1;
}

// SQLite's collation over the table store's comparison of texts under a locale.
int CollateUnderLocale(void* Locale, int LengthA, const void* A, int LengthB, const void* B) {
  const std::string a(static_cast<const char*>(A), static_cast<size_t>(LengthA));
  const std::string b(static_cast<const char*>(B), static_cast<size_t>(LengthB));
  return LocaleCompare(*static_cast<const uint32_t*>(Locale), a.c_str(), b.c_str(), false, 0);
}

// An ordering of texts here takes a NULL text as the empty text ('' is stored as NULL); in SQLite
// the column s, which collates under the locale, compares so as this.
constexpr const char* kSqliteNullText = "IFNULL(s, '') COLLATE loc";

// Every Mark in Sql becomes Value.
void PutText(std::string& Sql, const std::string& Mark, const std::string& Value) {
  for (size_t at = Sql.find(Mark); at != std::string::npos;
       at = Sql.find(Mark, at + Value.size())) {
    Sql.replace(at, Mark.size(), Value);
  }
}

class SqliteLocaleDifferentialTest : public SqliteDifferentialTest {
 protected:
  // Runs a statement on one of the table store's databases; the rows it affected.
  int32_t Run(TDataDirectory& Database, const std::string& Sql) {
    statement_ = std::make_unique<TQueryStatement>(Database);
    int32_t affected = -1;
    try {
      statement_->Prepare(Sql, 1, 1);
      TDataCursor* result = nullptr;
      statement_->Execute(result, 0, {}, {}, false, false, false);
      affected = statement_->RowsAffected();
    } catch (const EStoreEngineError& e) {
      ADD_FAILURE() << Sql << ": " << e.ErrorCode() << " " << e.ContextMessage();
    }
    statement_.reset();
    return affected;
  }

  // Table l (s, n) of the rows under the locale in both databases (indexed by IndexSql in the
  // first) and in SQLite, whose column s collates under the locale.
  void MakeLocaleTables(const std::vector<std::string>& IndexSql,
                        const std::vector<std::string>& Texts) {
    std::vector<std::vector<std::string>> rows;
    std::string script = "DROP TABLE IF EXISTS l; CREATE TABLE l (s TEXT COLLATE loc, n INTEGER);";
    for (size_t i = 0; i < Texts.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      rows.push_back({Texts[i].empty() ? "NULL" : Texts[i], n});
      script += "INSERT INTO l VALUES (" + (Texts[i].empty() ? "NULL" : "'" + Texts[i] + "'") +
                ", " + n + ");";
    }
    for (TDataDirectory* database : {database_, plain_}) {
      Run(*database, "DROP TABLE IF EXISTS l");
      MakeTable(*database, "l", {{"s", kFieldTypeString, 10}, {"n"}}, {}, false, 0, locale_);
      InsertRows(*database, "l", rows);
      if (database == database_) {
        for (const std::string& index : IndexSql) Run(*database, index);
      }
    }
    ASSERT_EQ(sqlite3_exec(sqlite_, script.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(sqlite_);
  }

  uint32_t locale_ = 0;
};

TEST_F(SqliteLocaleDifferentialTest, TextConditionsSelectAndChangeTheRowsOfATableWithoutIndexes) {
  // %1 and %2 stand for texts, %p for a LIKE pattern of a text's first letters. Sqlite: SQLite
  // decides the rows too (its LIKE knows no locale, and its NULLs answer <> and NOT otherwise),
  // through SqliteText when given: an ordering here takes a NULL text as the empty text, %s.
  const struct {
    const char* Text;
    bool Sqlite;
    const char* SqliteText = nullptr;
  } cases[] = {
      {"SELECT s, n FROM l WHERE s > %1", true},
      {"SELECT s, n FROM l WHERE s >= %1", true},
      {"SELECT s, n FROM l WHERE s < %1", true, "SELECT s, n FROM l WHERE %s < %1"},
      {"SELECT s, n FROM l WHERE s <= %1", true, "SELECT s, n FROM l WHERE %s <= %1"},
      {"SELECT s, n FROM l WHERE s = %1", true},
      {"SELECT s, n FROM l WHERE s <> %1", false},
      {"SELECT s, n FROM l WHERE s BETWEEN %1 AND %2", true},
      {"SELECT s, n FROM l WHERE s NOT BETWEEN %1 AND %2", false},
      {"SELECT s, n FROM l WHERE s IN (%1, %2)", true},
      {"SELECT s, n FROM l WHERE s > %1 AND s < %2", true},
      {"SELECT s, n FROM l WHERE s >= %1 AND n < 12", true},
      {"SELECT s, n FROM l WHERE s < %1 OR s > %2", true,
       "SELECT s, n FROM l WHERE %s < %1 OR s > %2"},
      {"SELECT s, n FROM l WHERE s LIKE %p", false},
      {"SELECT s, n FROM l WHERE s NOT LIKE %p", false},
      {"SELECT s, n FROM l WHERE UPPER(s) = UPPER(%1)", false},
      {"SELECT s, n FROM l WHERE UPPER(s) LIKE UPPER(%p)", false},
      {"SELECT s, n FROM l WHERE UPPER(s) >= UPPER(%1)", false},
      {"DELETE FROM l WHERE s > %1", true},
      {"DELETE FROM l WHERE s = %1", true},
      {"DELETE FROM l WHERE s <> %1", false},
      {"DELETE FROM l WHERE s <= %1", true, "DELETE FROM l WHERE %s <= %1"},
      {"DELETE FROM l WHERE s BETWEEN %1 AND %2", true},
      {"DELETE FROM l WHERE s LIKE %p", false},
      {"DELETE FROM l WHERE s NOT LIKE %p", false},
      {"UPDATE l SET n = n + 100 WHERE s < %1", true, "UPDATE l SET n = n + 100 WHERE %s < %1"},
      {"UPDATE l SET n = n + 100 WHERE s >= %1", true},
      {"UPDATE l SET n = n + 100 WHERE s LIKE %p", false},
      {"UPDATE l SET n = -n WHERE s NOT LIKE %p", false},
      {"UPDATE l SET n = n * 2 WHERE s BETWEEN %1 AND %2", true},
      {"UPDATE l SET n = n * 3 WHERE s NOT BETWEEN %1 AND %2", false},
  };
  const std::vector<std::string> indexings[] = {
      {"CREATE INDEX ls ON l (s)", "CREATE NOCASE INDEX lu ON l (s)"},
      {"CREATE INDEX ld ON l (s DESC)", "CREATE NOCASE INDEX lu ON l (s DESC)"},
  };
  const int32_t rounds = LocaleRounds();
  const std::vector<std::string>& alphabet = testing_support::CollationTexts();
  for (size_t place = 0; place < std::size(testing_support::kCollationLocales); ++place) {
    locale_ = testing_support::kCollationLocales[place];
    ASSERT_EQ(sqlite3_create_collation_v2(sqlite_, "loc", SQLITE_UTF8, &locale_,
                                          &CollateUnderLocale, nullptr),
              SQLITE_OK);
    std::mt19937 random(20240611u + locale_);
    const auto text = [&] {
      return alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(random)];
    };
    for (int32_t round = 0; round < rounds; ++round) {
      // 24 rows of the texts, a few of them NULL.
      std::vector<std::string> texts;
      for (int32_t i = 0; i < 24; ++i) texts.push_back(random() % 8 == 0 ? "" : text());
      const size_t turn = place + static_cast<size_t>(round);
      const std::vector<std::string>& indexes = indexings[turn / 2 % std::size(indexings)];
      bool fresh = false;
      for (const auto& c : cases) {
        // Every other statement in a round, in turn: each meets half of the locales and both
        // kinds of index in one round, and every locale in two.
        if ((static_cast<size_t>(&c - cases) + turn) % 2 != 0) continue;
        const bool changes = std::string_view(c.Text).rfind("SELECT", 0) != 0;
        std::string sql = c.Text;
        std::string sqliteSql = c.SqliteText != nullptr ? c.SqliteText : c.Text;
        const auto put = [&](const std::string& Mark, const std::string& Value) {
          PutText(sql, Mark, Value);
          PutText(sqliteSql, Mark, Value);
        };
        put("%s", kSqliteNullText);
        put("%1", "'" + text() + "'");
        put("%2", "'" + text() + "'");
        put("%p", "'" + text().substr(0, 1 + random() % 2) + "%'");
        SCOPED_TRACE("locale " + std::to_string(locale_) + ", round " + std::to_string(round) +
                     ": " + sql);
        if (changes || !fresh) MakeLocaleTables(indexes, texts);
        fresh = !changes;
        const std::string all = "SELECT s, n FROM l";
        if (!changes) {
          const std::vector<std::string> expected = OurRows(*plain_, sql, "TI", false);
          EXPECT_EQ(OurRows(*database_, sql, "TI", false), expected) << "indexes";
          EXPECT_EQ(OurRows(*database_, sql, "TI", true), expected) << "indexes, live";
          if (c.Sqlite) {
            EXPECT_EQ(SqliteRows(sqliteSql, "TI"), expected) << "SQLite";
          }
          continue;
        }
        const int32_t affected = Run(*plain_, sql);
        EXPECT_EQ(Run(*database_, sql), affected) << "rows affected, indexes";
        const std::vector<std::string> expected = OurRows(*plain_, all, "TI", false);
        EXPECT_EQ(OurRows(*database_, all, "TI", false), expected) << "rows left, indexes";
        if (!c.Sqlite) continue;
        ASSERT_EQ(sqlite3_exec(sqlite_, sqliteSql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(sqlite_);
        EXPECT_EQ(sqlite3_changes(sqlite_), affected) << "rows affected, SQLite";
        EXPECT_EQ(SqliteRows(all, "TI"), expected) << "rows left, SQLite";
      }
    }
  }
}

// ---- NULLs through indexes --------------------------------------------------------------------
//
// A table whose text, date and money columns hold NULLs, indexed (ascending or descending, the
// text also ignoring case) and not, in byte order and under each locale: every statement gives
// the rows, counts, extremes and changes through the indexes that it gives without them, and
// SQLite's where its NULLs answer alike. An ordering of texts here takes a NULL text as the empty
// text ('' is stored as NULL), %s in SQLite's form; = holds for two NULLs here, and <> and NOT
// hold for a NULL.
TEST_F(SqliteLocaleDifferentialTest, ConditionsOnNullsSelectTheSameRowsThroughIndexes) {
  const std::vector<std::vector<std::string>> rows = {
      {"1", "NULL", "2024-01-05", "10.25"},
      {"2", "ab", "NULL", "3.50"},
      {"3", "Ab", "2024-03-01", "NULL"},
      {"4", "abc", "2024-02-10", "20.00"},
      {"5", "NULL", "NULL", "NULL"},
      {"6", "b", "2024-05-05", "0.25"},
      {"7", "B", "2024-03-01", "15.75"},
      {"8",
       "\xE4"
       "b",
       "2024-04-04", "7.00"},
      {"9", "a", "NULL", "1.00"},
      {"10", "Zoe", "2024-06-30", "NULL"},
      {"11", "ch", "2024-02-29", "12.50"},
      {"12", "aa", "2024-01-01", "3.50"},
      {"13", "NULL", "2024-02-10", "0.75"},
  };
  // Sqlite: SQLite's form (nil: the same text; "": none, its NULLs answer otherwise).
  const struct {
    const char* Types;
    const char* Text;
    const char* Sqlite;
  } cases[] = {
      {"I", "SELECT n FROM v WHERE s < 'ab'", "SELECT n FROM v WHERE %s < 'ab'"},
      {"I", "SELECT n FROM v WHERE s <= 'b'", "SELECT n FROM v WHERE %s <= 'b'"},
      {"I", "SELECT n FROM v WHERE s > 'ab'", nullptr},
      {"I", "SELECT n FROM v WHERE s >= 'B'", nullptr},
      {"I", "SELECT n FROM v WHERE s = 'ab'", nullptr},
      {"I", "SELECT n FROM v WHERE s <> 'ab'", "SELECT n FROM v WHERE s IS NOT 'ab'"},
      {"I", "SELECT n FROM v WHERE s = ''", "SELECT n FROM v WHERE s IS NULL"},
      {"I", "SELECT n FROM v WHERE s <> ''", "SELECT n FROM v WHERE s IS NOT NULL"},
      {"I", "SELECT n FROM v WHERE s BETWEEN 'a' AND 'b'", nullptr},
      {"I", "SELECT n FROM v WHERE s NOT BETWEEN 'a' AND 'b'",
       "SELECT n FROM v WHERE NOT (%s BETWEEN 'a' AND 'b')"},
      {"I", "SELECT n FROM v WHERE s IN ('ab', 'B')", nullptr},
      {"I", "SELECT n FROM v WHERE s NOT IN ('ab', 'B')",
       "SELECT n FROM v WHERE s IS NULL OR s NOT IN ('ab', 'B')"},
      {"I", "SELECT n FROM v WHERE s LIKE 'a%'", ""},
      {"I", "SELECT n FROM v WHERE s NOT LIKE 'a%'", ""},
      {"I", "SELECT n FROM v WHERE UPPER(s) < UPPER('b')", ""},
      {"I", "SELECT n FROM v WHERE UPPER(s) LIKE 'A%'", ""},
      {"I", "SELECT n FROM v WHERE s < 'b' AND s > 'A'", nullptr},
      {"I", "SELECT n FROM v WHERE s <= 'b' AND n > 3",
       "SELECT n FROM v WHERE %s <= 'b' AND n > 3"},
      {"I", "SELECT n FROM v WHERE s < 'b' OR m > 12", "SELECT n FROM v WHERE %s < 'b' OR m > 12"},
      {"I", "SELECT n FROM v WHERE NOT (s >= 'b')", "SELECT n FROM v WHERE NOT (%s >= 'b')"},
      {"I", "SELECT n FROM v WHERE d < '2024-03-01'", nullptr},
      {"I", "SELECT n FROM v WHERE d >= '2024-03-01'", nullptr},
      {"I", "SELECT n FROM v WHERE d BETWEEN '2024-02-01' AND '2024-04-30'", nullptr},
      {"I", "SELECT n FROM v WHERE d <> '2024-03-01'",
       "SELECT n FROM v WHERE d IS NOT '2024-03-01'"},
      {"I", "SELECT n FROM v WHERE d NOT BETWEEN '2024-02-01' AND '2024-04-30'",
       "SELECT n FROM v WHERE d IS NULL OR d NOT BETWEEN '2024-02-01' AND '2024-04-30'"},
      {"I", "SELECT n FROM v WHERE m < 5", nullptr},
      {"I", "SELECT n FROM v WHERE m >= 10", nullptr},
      {"I", "SELECT n FROM v WHERE m BETWEEN 1 AND 12.5", nullptr},
      {"I", "SELECT n FROM v WHERE m <> 3.5", "SELECT n FROM v WHERE m IS NOT 3.5"},
      {"I", "SELECT n FROM v WHERE m IN (3.5, 20)", nullptr},
      {"I", "SELECT COUNT(*) FROM v WHERE s < 'b'", "SELECT COUNT(*) FROM v WHERE %s < 'b'"},
      {"I", "SELECT COUNT(*) FROM v WHERE d < '2024-03-01'", nullptr},
      {"T", "SELECT MIN(s) FROM v", nullptr},
      {"T", "SELECT MAX(s) FROM v", nullptr},
      {"T", "SELECT MIN(d) FROM v", nullptr},
      {"R", "SELECT MAX(m) FROM v", nullptr},
      {"II", "SELECT v.n, w.n FROM v, v w WHERE w.s < v.s AND v.n < 6",
       "SELECT v.n, w.n FROM v, v w WHERE IFNULL(w.s, '') COLLATE loc < IFNULL(v.s, '') AND "
       "v.n < 6"},
      {"II", "SELECT v.n, w.n FROM v JOIN v w ON w.s = v.s",
       "SELECT v.n, w.n FROM v JOIN v w ON w.s IS v.s"},
      {"II", "SELECT v.n, w.n FROM v JOIN v w ON w.d = v.d WHERE v.s < 'b'",
       "SELECT v.n, w.n FROM v JOIN v w ON w.d IS v.d WHERE IFNULL(v.s, '') COLLATE loc < 'b'"},
      {"II", "SELECT v.n, w.n FROM v w JOIN v ON v.s = w.s AND w.n > 2",
       "SELECT v.n, w.n FROM v w JOIN v ON v.s IS w.s AND w.n > 2"},
      {"II", "SELECT v.n, w.n FROM v, v w WHERE v.d = w.d AND v.s < 'b'",
       "SELECT v.n, w.n FROM v, v w WHERE v.d IS w.d AND IFNULL(v.s, '') COLLATE loc < 'b'"},
      {"II", "SELECT v.n, w.n FROM v JOIN v w ON v.m = w.m WHERE w.s >= 'b'",
       "SELECT v.n, w.n FROM v JOIN v w ON v.m IS w.m WHERE IFNULL(w.s, '') COLLATE loc >= 'b'"},
      {"I", "DELETE FROM v WHERE s < 'ab'", "DELETE FROM v WHERE %s < 'ab'"},
      {"I", "DELETE FROM v WHERE d <= '2024-03-01'", nullptr},
      {"I", "UPDATE v SET n = n + 100 WHERE s <= 'b'", "UPDATE v SET n = n + 100 WHERE %s <= 'b'"},
      {"I", "UPDATE v SET n = -n WHERE m < 5 OR s NOT BETWEEN 'a' AND 'b'",
       "UPDATE v SET n = -n WHERE m < 5 OR NOT (%s BETWEEN 'a' AND 'b')"},
  };
  const std::vector<std::string> indexings[] = {
      {"CREATE INDEX vs ON v (s)", "CREATE NOCASE INDEX vu ON v (s)", "CREATE INDEX vd ON v (d)",
       "CREATE INDEX vm ON v (m)"},
      {"CREATE INDEX vs ON v (s DESC)", "CREATE NOCASE INDEX vu ON v (s DESC)",
       "CREATE INDEX vd ON v (d DESC)", "CREATE INDEX vm ON v (m DESC)"},
  };
  const auto makeTables = [&](const std::vector<std::string>& Indexes) {
    std::string script =
        "DROP TABLE IF EXISTS v; CREATE TABLE v (n INTEGER, s TEXT COLLATE loc, d TEXT, m REAL);";
    for (const auto& row : rows) {
      script += "INSERT INTO v VALUES (" + row[0] + ", " + Literal(row[1], true) + ", " +
                Literal(row[2], true) + ", " + Literal(row[3], false) + ");";
    }
    for (TDataDirectory* database : {database_, plain_}) {
      Run(*database, "DROP TABLE IF EXISTS v");
      MakeTable(*database, "v",
                {{"n"},
                 {"s", kFieldTypeString, 12},
                 {"d", kFieldTypeDate},
                 {"m", kFieldTypeBcd, 0, 2, 21}},
                {}, false, 0, locale_);
      InsertRows(*database, "v", rows);
      if (database == database_) {
        for (const std::string& index : Indexes) Run(*database, index);
      }
    }
    ASSERT_EQ(sqlite3_exec(sqlite_, script.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(sqlite_);
  };
  const std::string all = "SELECT n, s, d, m FROM v";
  // Byte order, then each locale.
  std::vector<uint32_t> locales = {0};
  locales.insert(locales.end(), std::begin(testing_support::kCollationLocales),
                 std::end(testing_support::kCollationLocales));
  for (const uint32_t locale : locales) {
    locale_ = locale;
    ASSERT_EQ(sqlite3_create_collation_v2(sqlite_, "loc", SQLITE_UTF8, &locale_,
                                          &CollateUnderLocale, nullptr),
              SQLITE_OK);
    for (const auto& indexes : indexings) {
      bool fresh = false;
      for (const auto& c : cases) {
        const bool changes = std::string_view(c.Text).rfind("SELECT", 0) != 0;
        std::string sqlite = c.Sqlite != nullptr ? c.Sqlite : c.Text;
        PutText(sqlite, "%s", kSqliteNullText);
        SCOPED_TRACE("locale " + std::to_string(locale_) + ", " + indexes.front() + ": " + c.Text);
        if (changes || !fresh) makeTables(indexes);
        fresh = !changes;
        if (!changes) {
          const std::vector<std::string> expected = OurRows(*plain_, c.Text, c.Types, false);
          EXPECT_EQ(OurRows(*database_, c.Text, c.Types, false), expected) << "indexes";
          EXPECT_EQ(OurRows(*database_, c.Text, c.Types, true), expected) << "indexes, live";
          if (!sqlite.empty()) EXPECT_EQ(SqliteRows(sqlite, c.Types), expected) << "SQLite";
          continue;
        }
        const int32_t affected = Run(*plain_, c.Text);
        EXPECT_EQ(Run(*database_, c.Text), affected) << "rows affected, indexes";
        const std::vector<std::string> expected = OurRows(*plain_, all, "ITTR", false);
        EXPECT_EQ(OurRows(*database_, all, "ITTR", false), expected) << "rows left, indexes";
        if (sqlite.empty()) continue;
        ASSERT_EQ(sqlite3_exec(sqlite_, sqlite.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(sqlite_);
        EXPECT_EQ(sqlite3_changes(sqlite_), affected) << "rows affected, SQLite";
        EXPECT_EQ(SqliteRows(all, "ITTR"), expected) << "rows left, SQLite";
      }
    }
  }
}

}  // namespace
}  // namespace tablestore::sql_test
