// SELECT statements of the table store's SQL beside SQLite over the same seeded register: a
// Checks table of 200,000 transactions with secondary indexes on Dates and on (Budget, Dates),
// and a BudNam table of 40 budget words. Both sides keep their files in one temporary
// directory; each iteration executes one prepared statement and reads its whole result.
// Cases: GROUP BY Budget with SUM and COUNT; a date-range count through the Dates index; Checks
// joined with BudNam on Budget over one quarter; and the 200,000 checks inserted into an empty
// table with the same two indexes by one prepared INSERT ... VALUES with parameters, run once per
// row inside one transaction (a new table each iteration, made outside the timing).
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "bench/store_bench_support.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/expr/value_conversion.h"
#include "tablestore/sql/query_statement.h"
#include "tablestore/storage/field_services.h"

namespace {

using namespace tablestore;

// Upper end of the Ids too: Checks() numbers its rows 1 to 200,000. The engine in Store is
// constructed with the same figure.
constexpr int32_t kChecks = 200000;
constexpr int32_t kBudgets = 40;

struct Check {
  int32_t Id;
  std::string Date;
  std::string Budget;
  int32_t Cents;
};

std::string BudgetName(int32_t N) {
  return "budget" + std::to_string(N);
}

// Built on the first call and kept until the process exits. Both engines are filled from this one
// vector, so they hold the same rows, and SQLite may be given pointers into its strings without
// copying them.
const std::vector<Check>& Checks() {
  static const std::vector<Check> rows = [] {
    // The fixed seed repeats the same sequence of numbers on each run, which keeps results of
    // separate runs comparable.
    std::mt19937 random(2024);
    std::vector<Check> out;
    out.reserve(kChecks);
    for (int32_t i = 1; i <= kChecks; ++i) {
      char date[16];
      // The day stops at 28, so each month and day drawn form a real date without a calendar
      // check. The zero padding makes text order equal date order, which the SQLite side needs
      // because it stores Dates as TEXT and compares them as such.
      std::snprintf(date, sizeof date, "2024-%02d-%02d", 1 + static_cast<int>(random() % 12),
                    1 + static_cast<int>(random() % 28));
      // Budgets run from budget0 to budget39, and the amount from 0 to 99,999 cents, that is 0.00
      // to 999.99.
      out.push_back({i, date, BudgetName(static_cast<int32_t>(random() % kBudgets)),
                     static_cast<int32_t>(random() % 100000)});
    }
    return out;
  }();
  return rows;
}

// A table of the fields with the default primary index and not-unique secondary indexes.
void CreateTable(TDataDirectory& Database, const std::string& Name,
                 std::vector<FieldDescriptor> Fields,
                 const std::vector<std::initializer_list<int16_t>>& Indexes) {
  TTableDefinition definition;
  definition.IndexPageSize = 4096;
  // The fields are laid out before they are copied into the definition and handed to bench::Index,
  // so the table and its indexes are described by the same descriptors.
  bench::LayOutFields(Fields);
  definition.Fields = Fields;
  definition.Indexes[kPrimaryIndexSlot] = IndexDescriptor::DefaultPrimary();
  for (size_t n = 0; n < Indexes.size(); ++n) {
    // Secondary indexes take the slots from 1 on, and their columns are field numbers that also
    // count from 1. With {{2}, {3, 2}}, slot 1 becomes By1 on the second field and slot 2 becomes
    // By2 on the third field, then the second.
    definition.Indexes[n + 1] =
        bench::Index(Fields, "By" + std::to_string(n + 1), Indexes[n], false);
  }
  definition.SecondaryIndexCount = static_cast<int32_t>(Indexes.size());
  definition.Indexes[kTextIndexSlot] = DefaultTextIndexDescriptor();
  // The table is closed as soon as it exists. Whoever fills or queries it opens it again by name.
  Database.CloseTable(Database.CreateTable(Name, definition, false), {});
}

// Appends rows of text values, each converted to its column's type.
void Insert(TDataDirectory& Database, const std::string& Name,
            const std::vector<std::vector<std::string>>& Rows) {
  TDataCursor cursor(Database);
  cursor.SetTableName(Name);
  cursor.SetExclusive(true);
  cursor.OpenCursor();
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  // One buffer serves each value in turn. A text must be shorter than 256 bytes so that a zero
  // byte still follows it.
  std::vector<uint8_t> value(256);
  for (const auto& row : Rows) {
    cursor.InitRecord(record);
    for (size_t i = 0; i < row.size(); ++i) {
      // Table fields are numbered from 1, while the texts of a row are indexed from 0.
      const auto number = static_cast<int32_t>(i + 1);
      const FieldDescriptor& field = cursor.GetTableFieldDef(number);
      // Clearing the whole buffer ends the copied text with a zero byte and removes what a longer
      // earlier value left behind.
      std::fill(value.begin(), value.end(), 0);
      std::memcpy(value.data(), row[i].data(), row[i].size());
      // A string is stored as it stands. Other types are converted in place from the text, whose
      // length is given with its closing zero: "12.34" counts as 6.
      if (field.FieldType() != kFieldTypeString) {
        ConvertFieldValue(kFieldTypeString, static_cast<uint16_t>(row[i].size() + 1), 0, value,
                          field.Scale(), field.DataSize(), field.FieldType());
      }
      cursor.SetTableFieldValue(number, record, value);
    }
    cursor.AppendRecord(record, {.ComputeHash = true});
  }
}

// Expects an amount that is not negative. 1234 gives "12.34" and 5 gives "0.05", the two-digit
// padding keeping the cents in their place.
std::string Money(int32_t Cents) {
  char text[32];
  std::snprintf(text, sizeof text, "%d.%02d", Cents / 100, Cents % 100);
  return text;
}

// The engine with the register's two tables filled.
class Store {
 public:
  Store() : engine_("sqlbench", kChecks) {
    using bench::Field;
    // Field 2 is Dates and field 3 is Budget, so the lists ask for an index on Dates and one on
    // (Budget, Dates), the same pair that Sqlite() creates.
    CreateTable(Database(), "Checks",
                {Field("Id", kFieldTypeInteger), Field("Dates", kFieldTypeDate),
                 Field("Budget", kFieldTypeString, 10), Field("Withd", kFieldTypeBcd, 0, 0, 2)},
                {{2}, {3, 2}});
    std::vector<std::vector<std::string>> rows;
    rows.reserve(kChecks);
    for (const Check& check : Checks()) {
      rows.push_back({std::to_string(check.Id), check.Date, check.Budget, Money(check.Cents)});
    }
    Insert(Database(), "Checks", rows);
    CreateTable(Database(), "BudNam",
                {Field("Budget", kFieldTypeString, 10), Field("Dollars", kFieldTypeBcd, 0, 0, 2)},
                {{1}});
    rows.clear();
    // Dollars must agree with the SQLite table, which stores i * 10. Here budget7 gets 7,000
    // cents, the text "70.00", and there it gets 70.
    for (int32_t i = 0; i < kBudgets; ++i) rows.push_back({BudgetName(i), Money(i * 1000)});
    Insert(Database(), "BudNam", rows);
  }

  TDataDirectory& Database() { return engine_.Database(); }
  const std::string& Directory() const { return engine_.Directory(); }

 private:
  bench::StoreEngine engine_;
};

// The store is filled on the first call. Ours and OursInsert make that call before their timed
// loops, so the filling is not measured.
Store& OurStore() {
  static Store store;
  return store;
}

// Opens and fills the SQLite register on the first call and returns the same handle afterwards.
// Asking OurStore() for the directory builds our store first, even when only SQLite cases run.
sqlite3* Sqlite() {
  static sqlite3* db = [] {
    sqlite3* handle = nullptr;
    const std::string file = OurStore().Directory() + "register.sqlite";
    if (sqlite3_open(file.c_str(), &handle) != SQLITE_OK) throw std::runtime_error("sqlite");
    // Without a rollback journal and without syncs, SQLite does not spend time on recovery or on
    // waiting for the disk.
    sqlite3_exec(handle,
                 "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                 "CREATE TABLE Checks(Id INTEGER, Dates TEXT, Budget TEXT, Withd REAL);"
                 "CREATE TABLE BudNam(Budget TEXT, Dollars REAL);",
                 nullptr, nullptr, nullptr);
    // One transaction spans the filling of both tables and ends with the COMMIT below. Otherwise
    // each INSERT would be a transaction of its own.
    sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(handle, "INSERT INTO Checks VALUES(?,?,?,?)", -1, &insert, nullptr);
    for (const Check& check : Checks()) {
      sqlite3_bind_int(insert, 1, check.Id);
      // SQLITE_STATIC tells SQLite not to copy the text, so the string must outlive the step. It
      // does, since it belongs to the static vector of Checks().
      sqlite3_bind_text(insert, 2, check.Date.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 3, check.Budget.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_double(insert, 4, check.Cents / 100.0);
      sqlite3_step(insert);
      // A statement that has been stepped must be reset before new values can be bound to it.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    for (int32_t i = 0; i < kBudgets; ++i) {
      const std::string sql =
          "INSERT INTO BudNam VALUES('" + BudgetName(i) + "'," + std::to_string(i * 10) + ")";
      sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr);
    }
    // The indexes are created after the rows are in, so they are built from the full tables
    // instead of being updated at each insert.
    sqlite3_exec(handle,
                 "COMMIT; CREATE INDEX ByDates ON Checks(Dates);"
                 "CREATE INDEX ByBudgetDates ON Checks(Budget, Dates);"
                 "CREATE INDEX ByBudget ON BudNam(Budget);",
                 nullptr, nullptr, nullptr);
    return handle;
  }();
  return db;
}

// The position in this array is the Case number passed at registration, and both engines get the
// same text, so the wording must be valid in both. The date ranges leave out their upper bound:
// the second statement covers April to June, the third January to March, each about a quarter of
// the checks.
const char* const kStatements[] = {
    "SELECT Budget, SUM(Withd), COUNT(*) FROM Checks GROUP BY Budget",
    "SELECT COUNT(*) FROM Checks WHERE Dates >= '2024-04-01' AND Dates < '2024-07-01'",
    "SELECT c.Id, b.Dollars FROM Checks c, BudNam b WHERE c.Budget = b.Budget AND "
    "c.Dates >= '2024-01-01' AND c.Dates < '2024-04-01'",
};

void Ours(benchmark::State& State, int Case) {
  TQueryStatement statement(OurStore().Database());
  // Prepared once, outside the loop, so an iteration measures execution and reading but not
  // parsing.
  statement.Prepare(kStatements[Case], 1, 1);
  int64_t rows = 0;
  for (auto _ : State) {
    TDataCursor* result = nullptr;
    statement.Execute(result, 0, {}, {}, false, false, false);
    // The record size comes from the result cursor, whose columns are those of the SELECT and not
    // those of the table.
    std::vector<uint8_t> record(static_cast<size_t>(result->GetRecordSize()));
    result->SetToBegin();
    while (result->GetNextRecord(record) == 0) ++rows;
  }
  benchmark::DoNotOptimize(rows);
  // Rows of one execution, as the count runs over the iterations. The GROUP BY case should show 40
  // and the date count 1; a differing figure for the other engine would mean that the two did not
  // do the same work.
  State.counters["rows"] = static_cast<double>(rows) / static_cast<double>(State.iterations());
}

void Lite(benchmark::State& State, int Case) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(Sqlite(), kStatements[Case], -1, &statement, nullptr);
  int64_t rows = 0;
  for (auto _ : State) {
    while (sqlite3_step(statement) == SQLITE_ROW) ++rows;
    // Returns the statement to its start so that the next iteration executes it again. The
    // prepared form is kept.
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
  benchmark::DoNotOptimize(rows);
  State.counters["rows"] = static_cast<double>(rows) / static_cast<double>(State.iterations());
}

// The parameter record of each check for INSERT INTO t VALUES (?, ?, ?, ?): the descriptors of
// the table's fields laid out one after the other, each value converted to its field's type.
struct InsertParams {
  // Copies of the table's descriptors whose offsets point into the parameter record, not into a
  // table record.
  std::vector<FieldDescriptor> Defs;
  std::vector<std::vector<uint8_t>> Rows;
};

// The parameters are built once, from the table of the first call; later calls return them
// whatever their arguments. This holds as long as each table passed has the same four fields, as
// the NewChecks tables do.
const InsertParams& CheckParams(TDataDirectory& Database, const std::string& Table) {
  static const InsertParams params = [&] {
    InsertParams out;
    TDataCursor cursor(Database);
    cursor.SetTableName(Table);
    cursor.OpenCursor();
    uint16_t offset = 0;
    for (int32_t n = 1; n <= 4; ++n) {
      FieldDescriptor def = cursor.GetTableFieldDef(n);
      def.SetOffset(offset);
      // A value takes one leading byte plus its data. With a data size of 4 for the first field,
      // the second starts at offset 5. After the loop, offset is the length of the whole record.
      offset = static_cast<uint16_t>(offset + 1 + def.DataSize());
      out.Defs.push_back(def);
    }
    std::vector<uint8_t> value(256);
    for (const Check& check : Checks()) {
      std::vector<uint8_t> row(offset, 0);
      const std::string texts[] = {std::to_string(check.Id), check.Date, check.Budget,
                                   Money(check.Cents)};
      for (size_t i = 0; i < out.Defs.size(); ++i) {
        const FieldDescriptor& def = out.Defs[i];
        std::fill(value.begin(), value.end(), 0);
        std::memcpy(value.data(), texts[i].data(), texts[i].size());
        if (def.FieldType() != kFieldTypeString) {
          ConvertFieldValue(kFieldTypeString, static_cast<uint16_t>(texts[i].size() + 1), 0, value,
                            def.Scale(), def.DataSize(), def.FieldType());
        }
        // The leading byte is set to 1 and the data follows it, the same arrangement that the
        // offsets above leave room for.
        row[def.Offset()] = 1;
        // Copies the field's full data size, so a short string brings along the zeros of the
        // cleared buffer.
        std::memcpy(row.data() + def.Offset() + 1, value.data(), def.DataSize());
      }
      out.Rows.push_back(std::move(row));
    }
    return out;
  }();
  return params;
}

void OursInsert(benchmark::State& State) {
  using bench::Field;
  TDataDirectory& database = OurStore().Database();
  // Static, because the tables are not dropped and the library may call this function more than
  // once. A counter starting over would reuse a name that exists.
  static int32_t tables = 0;
  int64_t rows = 0;
  for (auto _ : State) {
    State.PauseTiming();
    const std::string table = "NewChecks" + std::to_string(++tables);
    CreateTable(database, table,
                {Field("Id", kFieldTypeInteger), Field("Dates", kFieldTypeDate),
                 Field("Budget", kFieldTypeString, 10), Field("Withd", kFieldTypeBcd, 0, 0, 2)},
                {{2}, {3, 2}});
    // Called while the timer is paused, since the first call converts all 200,000 checks.
    const InsertParams& params = CheckParams(database, table);
    TQueryStatement start(database);
    start.Prepare("START TRANSACTION", 1, 1);
    TQueryStatement commit(database);
    commit.Prepare("COMMIT", 1, 1);
    TQueryStatement insert(database);
    // Prepared for each iteration because the table name is part of the statement. The rows then
    // differ only in the parameter record handed to Execute.
    insert.Prepare("INSERT INTO " + table + " VALUES (?, ?, ?, ?)", 1, 1);
    TDataCursor* result = nullptr;
    State.ResumeTiming();
    // The transaction's start and its commit are both timed, so the cost of writing the rows out
    // at the commit is part of the result.
    start.Execute(result, 0, {}, {}, false, false, false);
    for (const std::vector<uint8_t>& row : params.Rows) {
      insert.Execute(result, 4, params.Defs, row, false, false, false);
      rows += insert.RowsAffected();
    }
    commit.Execute(result, 0, {}, {}, false, false, false);
  }
  State.counters["rows"] = static_cast<double>(rows) / static_cast<double>(State.iterations());
}

void LiteInsert(benchmark::State& State) {
  static int32_t tables = 0;
  int64_t rows = 0;
  for (auto _ : State) {
    State.PauseTiming();
    const std::string table = "NewChecks" + std::to_string(++tables);
    // Index names are shared by a whole SQLite database, so they carry the table's name:
    // NewChecks1 gets NewChecks1ByDates, which does not clash with the ByDates index of Checks.
    const std::string create = "CREATE TABLE " + table +
                               "(Id INTEGER, Dates TEXT, Budget TEXT, Withd REAL);"
                               "CREATE INDEX " +
                               table + "ByDates ON " + table +
                               "(Dates);"
                               "CREATE INDEX " +
                               table + "ByBudgetDates ON " + table + "(Budget, Dates);";
    sqlite3_exec(Sqlite(), create.c_str(), nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    const std::string sql = "INSERT INTO " + table + " VALUES(?,?,?,?)";
    sqlite3_prepare_v2(Sqlite(), sql.c_str(), -1, &insert, nullptr);
    State.ResumeTiming();
    sqlite3_exec(Sqlite(), "BEGIN", nullptr, nullptr, nullptr);
    for (const Check& check : Checks()) {
      sqlite3_bind_int(insert, 1, check.Id);
      sqlite3_bind_text(insert, 2, check.Date.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 3, check.Budget.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_double(insert, 4, check.Cents / 100.0);
      // SQLITE_DONE is what a successful INSERT returns, so a failed one lowers the rows counter
      // below 200,000.
      if (sqlite3_step(insert) == SQLITE_DONE) ++rows;
      sqlite3_reset(insert);
    }
    sqlite3_exec(Sqlite(), "COMMIT", nullptr, nullptr, nullptr);
    // Finalizing is kept out of the measurement. The timer has to be running again when the loop
    // body ends, because the library stops it itself after the last iteration.
    State.PauseTiming();
    sqlite3_finalize(insert);
    State.ResumeTiming();
  }
  State.counters["rows"] = static_cast<double>(rows) / static_cast<double>(State.iterations());
}

}  // namespace

// The last argument picks the statement in kStatements. The two names of a case differ only in the
// part before the slash, and must be kept that way for the engines to be set side by side.
BENCHMARK_CAPTURE(Ours, group, 0)->Name("Ours/GroupBySumCount")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Lite, group, 0)->Name("SQLite/GroupBySumCount")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, range, 1)->Name("Ours/DateRangeCount")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Lite, range, 1)->Name("SQLite/DateRangeCount")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, join, 2)->Name("Ours/JoinQuarter")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Lite, join, 2)->Name("SQLite/JoinQuarter")->Unit(benchmark::kMillisecond);
// The count is fixed because each iteration leaves a further table of 200,000 rows behind, and its
// untimed preparation would grow with a count chosen by the library.
BENCHMARK(OursInsert)->Name("Ours/InsertPrepared")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(LiteInsert)->Name("SQLite/InsertPrepared")->Unit(benchmark::kMillisecond)->Iterations(3);

// Nothing is created before a case runs: the stores and the rows are built by the first case that
// asks for them.
int main(int argc, char** argv) {
  return bench::RunWithRatios(argc, argv);
}
