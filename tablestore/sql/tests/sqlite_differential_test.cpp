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
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/sql/tests/sql_tables.h"
#include "tablestore/sql/tests/sql_test_support.h"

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

  std::vector<std::string> OurRows(TDataDirectory& Database, const std::string& Sql,
                                   const std::string& Types, bool Live) {
    statement_ = std::make_unique<TQueryStatement>(Database);
    statement_->SetRequestLive(Live);
    std::vector<std::string> rows;
    try {
      statement_->Prepare(Sql, 1, 1);
      TDataCursor* result = nullptr;
      statement_->Execute(result, 0, {}, {}, false, false, false);
      const TDataQuery& query = *statement_->Query();
      std::vector<uint8_t> record(static_cast<size_t>(result->GetRecordSize()));
      result->SetToBegin();
      while (result->GetNextRecord(record) == 0) {
        std::string row;
        for (size_t i = 0; i < Types.size(); ++i) {
          const int32_t field = query.ResultIsLive ? query.ResultFields[i]->SourceFieldNo
                                                   : static_cast<int32_t>(i + 1);
          row += (i > 0 ? " | " : "") + Shown(Types[i], FieldText(*result, field, record));
        }
        rows.push_back(row);
      }
    } catch (const EStoreEngineError& e) {
      ADD_FAILURE() << e.ErrorCode() << " " << e.ContextMessage();
    }
    std::sort(rows.begin(), rows.end());
    return rows;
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

}  // namespace
}  // namespace tablestore::sql_test
