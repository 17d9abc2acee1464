// Runs the SQL test files of tests/data: each file in a fresh database holding a small register
// (Checks, ChFi, BudNam, BudgetList), each statement prepared at line 1, column 1.
//
// A file is a list of records separated by blank lines:
//   statement ok                      the SQL text follows
//   statement rows N                  the SQL text follows; it affects N rows
//   statement error CODE L:C MESSAGE  the SQL text follows; the error's code, position, message
//   query TYPES [rowsort]             the SQL text, "----", then the rows, columns joined by " | "
// TYPES has one letter per column: T text, I integer, R number shown with two decimals. Lines
// starting with "#" are comments.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/sql/tests/sql_tables.h"
#include "tablestore/sql/tests/sql_test_support.h"

namespace tablestore::sql_test {
namespace sql_script_test {
namespace {

// The root comes from the STORE_SOURCE_DIR macro, fixed at compile time, so the path does not
// depend on the directory the test is started in.
std::filesystem::path DataDirectory() {
  return std::filesystem::path(STORE_SOURCE_DIR) / "tablestore" / "sql" / "tests" / "data";
}

// The register: transactions, payees, budgets with their words.
void MakeRegister(TDataDirectory& Database) {
  MakeTable(Database, "Checks",
            {{"Id"},
             {"Dates", kFieldTypeDate},
             {"Budget", kFieldTypeString, 10},
             {"Payee", kFieldTypeString, 20},
             {"Withd", kFieldTypeBcd, 0, 2, 21},
             {"Cleared", kFieldTypeBoolean},
             {"LineNo", kFieldTypeInteger},
             {"Memo", kFieldTypeString, 40}},
            {{2}, {3, 2}});
  // The data files' expected rows rest on these values. LineNo runs 3, 1, 2, 5, 4, so ordering by
  // it differs from ordering by Id, and "abc" in row 2 and "ABC" in row 5 differ only in case.
  InsertRows(Database, "Checks",
             {{"1", "2024-01-05", "food", "grocer", "12.50", "true", "3", "weekly shop"},
              {"2", "2024-01-20", "car", "garage", "100.00", "true", "1", "tires abc"},
              {"3", "2024-02-02", "car", "fuel co", "20.00", "false", "2", "NULL"},
              {"4", "2024-02-14", "food", "cafe", "30.00", "false", "5", "lunch"},
              {"5", "2024-03-01", "NULL", "bank", "NULL", "true", "4", "fee ABC waived"}});
  MakeTable(Database, "ChFi", {{"Payee", kFieldTypeString, 20}, {"City", kFieldTypeString, 20}});
  // "fuel co" and "bank" have no row here, so a join on Payee leaves checks 3 and 5 without a
  // match.
  InsertRows(Database, "ChFi",
             {{"grocer", "springfield"}, {"garage", "shelbyville"}, {"cafe", "springfield"}});
  MakeTable(Database, "BudNam",
            {{"Budget", kFieldTypeString, 10},
             {"Income", kFieldTypeBoolean},
             {"Dollars", kFieldTypeBcd, 0, 2, 21}},
            {{1}});
  // "pay" is a budget that none of the checks use.
  InsertRows(Database, "BudNam",
             {{"food", "false", "400.00"}, {"car", "false", "150.00"}, {"pay", "true", "2000.00"}});
  MakeTable(Database, "BudgetList",
            {{"Budget", kFieldTypeString, 10}, {"Word", kFieldTypeString, 20}});
  // "fuel" is only the start of the payee "fuel co", so comparing Word with Payee for equality
  // misses check 3.
  InsertRows(Database, "BudgetList",
             {{"food", "grocer"}, {"food", "cafe"}, {"car", "garage"}, {"car", "fuel"}});
}

std::string FormatValue(char Type, const std::string& Text) {
  if (Type != 'R' || Text == "NULL") return Text;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", std::stod(Text));
  return buffer;
}

// Line is where the header stands in the file, for failure traces. An empty Header means that no
// record has started yet.
struct TRecord {
  int32_t Line = 0;
  std::string Header;
  std::string Sql;
  std::vector<std::string> Expected;
};

std::vector<TRecord> ReadRecords(const std::filesystem::path& File) {
  std::ifstream in(File);
  std::vector<TRecord> records;
  std::string line;
  int32_t number = 0;
  TRecord current;
  bool inRows = false;
  // Skipping an empty header lets several blank lines, or a block of comments alone, stand between
  // records without adding one. Clearing inRows makes the next record start with its SQL again.
  const auto flush = [&] {
    if (!current.Header.empty()) records.push_back(current);
    current = TRecord();
    inRows = false;
  };
  while (std::getline(in, line)) {
    ++number;
    // A blank line ends the record wherever it stands, so neither the SQL nor the expected rows
    // can contain one.
    if (line.empty()) {
      flush();
      continue;
    }
    // This applies inside SQL and expected rows too, so a result row starting with "#" cannot be
    // written in a file. The line still counts in number.
    if (line[0] == '#') continue;
    if (current.Header.empty()) {
      current.Header = line;
      current.Line = number;
    } else if (line == "----") {
      inRows = true;
    } else if (inRows) {
      current.Expected.push_back(line);
    } else {
      // Line breaks are kept so that error positions fit the text: an error at column 8 of the
      // second SQL line is expected as 2:8. Comment lines in between are not counted.
      current.Sql += (current.Sql.empty() ? "" : "\n") + line;
    }
  }
  // The last record may end with the file instead of a blank line.
  flush();
  return records;
}

class SqlScriptTest : public TSqlTest {
 protected:
  // Records run in file order on the same database, so each one sees the changes made by those
  // before it. For a query, the second header word, read into mode, holds the column types.
  void RunFile(const std::filesystem::path& File) {
    for (const TRecord& record : ReadRecords(File)) {
      SCOPED_TRACE(File.filename().string() + ":" + std::to_string(record.Line) + " " + record.Sql);
      std::istringstream header(record.Header);
      std::string kind;
      std::string mode;
      header >> kind >> mode;
      if (kind == "statement" && mode == "error") {
        int32_t code = 0;
        std::string position;
        header >> code >> position;
        std::string message;
        // The message is the rest of the line, spaces included. Reading position stops before the
        // space that follows it, so that one space is removed.
        std::getline(header, message);
        if (!message.empty() && message[0] == ' ') message.erase(0, 1);
        RunError(record.Sql, code, position, message);
      } else if (kind == "statement" && mode == "rows") {
        int32_t rows = -1;
        header >> rows;
        Execute(record.Sql);
        EXPECT_EQ(statement_->RowsAffected(), rows);
      } else if (kind == "statement") {
        Execute(record.Sql);
      } else if (kind == "query") {
        std::string sort;
        header >> sort;
        std::vector<std::string> rows = QueryRows(record.Sql, mode);
        std::vector<std::string> expected = record.Expected;
        // Sorting both sides ignores row order but still counts duplicates. Without rowsort the
        // order must match as well.
        if (sort == "rowsort") {
          std::sort(rows.begin(), rows.end());
          std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(rows, expected);
      } else {
        ADD_FAILURE() << "unknown record " << record.Header;
      }
    }
  }

  // The statement is kept in the fixture because callers read RowsAffected and Query from it
  // afterwards; the next call replaces it. An engine error passes through to the caller.
  TDataCursor* Execute(const std::string& Sql) {
    statement_ = std::make_unique<TQueryStatement>(*database_);
    statement_->SetRequestLive(true);
    statement_->Prepare(Sql, 1, 1);
    TDataCursor* result = nullptr;
    statement_->Execute(result, 0, {}, {}, false, false, false);
    return result;
  }

  // Only the catch block returns early, so reaching the end means the statement ran without an
  // error.
  void RunError(const std::string& Sql, int32_t Code, const std::string& Position,
                const std::string& Message) {
    try {
      Execute(Sql);
    } catch (const EStoreEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), Code);
      EXPECT_EQ(std::to_string(e.Line()) + ":" + std::to_string(e.Column()), Position);
      EXPECT_EQ(e.ContextMessage(), Message);
      return;
    }
    ADD_FAILURE() << "no error";
  }

  std::vector<std::string> QueryRows(const std::string& Sql, const std::string& Types) {
    std::vector<std::string> rows;
    TDataCursor* result = nullptr;
    try {
      result = Execute(Sql);
    } catch (const EStoreEngineError& e) {
      ADD_FAILURE() << e.ErrorCode() << " " << e.ContextMessage() << " at " << e.Line() << ":"
                    << e.Column();
      return rows;
    }
    EXPECT_NE(result, nullptr);
    // EXPECT_NE records the failure but carries on, and the ASSERT forms cannot be used in a
    // function that returns a value.
    if (result == nullptr) return rows;
    const TDataQuery& query = *statement_->Query();
    EXPECT_EQ(query.ResultFields.size(), Types.size());
    // One buffer serves all rows, so each row is turned into text before the next fetch overwrites
    // it.
    std::vector<uint8_t> record(static_cast<size_t>(result->GetRecordSize()));
    result->SetToBegin();
    while (result->GetNextRecord(record) == 0) {
      std::string row;
      // Both limits are needed because a differing column count is reported above without
      // stopping.
      for (size_t i = 0; i < query.ResultFields.size() && i < Types.size(); ++i) {
        // Column positions count from 1, while Types is indexed from 0.
        const auto position = static_cast<int32_t>(i + 1);
        row += (i > 0 ? " | " : "") + FormatValue(Types[i], ColumnText(*result, position, record));
      }
      rows.push_back(row);
    }
    // The count is compared after the cursor has been read to its end.
    EXPECT_EQ(static_cast<int32_t>(rows.size()), statement_->RowsAffected());
    return rows;
  }
};

TEST_F(SqlScriptTest, DataFiles) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(DataDirectory())) {
    if (entry.path().extension() == ".test") files.push_back(entry.path());
  }
  // Directory iteration has no specified order; sorting keeps runs comparable.
  std::sort(files.begin(), files.end());
  // Without this, a directory with no .test files would pass with nothing run.
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    // Each file in a database of its own.
    ::testing_support::TempDir directory;
    TDataDirectory* database = session_.OpenDataDirectory("", directory.dir());
    // Execute builds its statements on database_, so the fixture's own database is set aside and
    // put back after the file.
    TDataDirectory* saved = database_;
    database_ = database;
    MakeRegister(*database);
    RunFile(file);
    // The statement was made on this database, so it is released before the database closes. The
    // temporary directory, declared first, goes out of scope last.
    statement_.reset();
    database_ = saved;
    session_.CloseDataDirectory(database, false);
  }
}

}  // namespace
}  // namespace sql_script_test
}  // namespace tablestore::sql_test
