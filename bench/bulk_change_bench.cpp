// One SQL statement that changes half the rows of a table in one transaction, in the table store
// beside SQLite with matched durability: a table u (pk, c0, c3) of n rows (1,000, 4,000, 20,000
// and 200,000) without an index, whose c0 is random in 0..9999, so that the rows changed lie
// scattered over the table, is changed by
//   UPDATE u SET c3 = c3 + 1 WHERE c0 < 5000
//   DELETE FROM u WHERE c0 < 5000
// each statement its own transaction, committed without a flush (SQLite in WAL mode with
// synchronous=OFF, both keeping their files in a temporary directory). The table is laid anew
// from a copy s, unmeasured, before each run, so that every run changes the same rows of a table
// in the same state; each side measures the execution of a statement prepared before the run.
// Each row changed holds its record's lock until the commit. Pin the process
// to one core (taskset) for figures that can be compared.
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "bench/store_bench_support.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/sql/query_statement.h"
#include "tablestore/storage/field_services.h"

namespace {

using namespace tablestore;

constexpr int32_t kSizes[] = {1000, 4000, 20000, 200000};
constexpr int32_t kLargest = 200000;

// The first N rows of one seeded sequence, so that every size holds the rows of the smaller ones.
const std::vector<bench::TwoNumberRow>& Rows() {
  static const std::vector<bench::TwoNumberRow> rows = bench::RandomTwoNumberRows(4409, kLargest);
  return rows;
}

// The rows of n, kept as they are, and the table the statements change.
std::string SourceName(int32_t N) {
  return "s" + std::to_string(N);
}
std::string WorkName(int32_t N) {
  return "u" + std::to_string(N);
}

class Store {
 public:
  Store() : engine_("bulkchangebench", kLargest) {
    for (const int32_t n : kSizes) {
      Create(SourceName(n), n);
      Create(WorkName(n), 0);
    }
  }

  TDataDirectory& Database() { return engine_.Database(); }

 private:
  void Create(const std::string& Name, int32_t N) {
    bench::CreateTwoNumberTable(Database(), Name, Rows(), N);
  }

  bench::StoreEngine engine_;
};

Store& OurStore() {
  static Store store;
  return store;
}

bench::SqliteFile& Lite() {
  static bench::SqliteFile* file = [] {
    auto* out = new bench::SqliteFile("bulkchangebench-lite");
    out->Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF");
    for (const int32_t n : kSizes) {
      bench::CreateSqliteTwoNumberTable(*out, SourceName(n), Rows(), n);
      out->Exec("CREATE TABLE " + WorkName(n) + "(pk INTEGER, c0 INTEGER, c3 INTEGER)");
    }
    return out;
  }();
  return *file;
}

// The changes, with {u} for the work table.
struct Change {
  const char* Name;
  const char* Sql;
};

const Change kChanges[] = {
    {"UpdateHalf", "UPDATE {u} SET c3 = c3 + 1 WHERE c0 < 5000"},
    {"DeleteHalf", "DELETE FROM {u} WHERE c0 < 5000"},
};

std::string ChangeStatement(const Change& Item, int32_t N) {
  std::string sql = Item.Sql;
  const std::string mark = "{u}";
  sql.replace(sql.find(mark), mark.size(), WorkName(N));
  return sql;
}

// Runs a prepared statement; the rows it changed.
int32_t OursExecute(TQueryStatement& Statement) {
  TDataCursor* result = nullptr;
  Statement.Execute(result, 0, {}, {}, false, false, false);
  return Statement.RowsAffected();
}

// Runs Sql on our database; the rows it changed.
int32_t OursExecute(const std::string& Sql) {
  TQueryStatement statement(OurStore().Database());
  statement.Prepare(Sql, 1, 1);
  return OursExecute(statement);
}

// Emptying the table wants it open nowhere else, so each run prepares its statement again,
// unmeasured, as SQLite's is prepared once outside the runs: both measure the execution of a
// prepared statement (the preparation opens the table, which costs ours about a millisecond).
// Each side runs its statement a few times unmeasured first: a large commit's memory is taken from
// the system until the allocator has learnt to keep it, which takes a few runs.
constexpr int kWarmUpRuns = 3;

void Ours(benchmark::State& State, const std::string& Sql, int32_t N) {
  int64_t rows = 0;
  std::unique_ptr<TQueryStatement> statement;
  const auto prepare = [&] {
    // The last run's statement lets go of the table first.
    statement.reset();
    OursExecute("EMPTY TABLE " + WorkName(N));
    OursExecute("INSERT INTO " + WorkName(N) + " SELECT * FROM " + SourceName(N));
    statement = std::make_unique<TQueryStatement>(OurStore().Database());
    statement->Prepare(Sql, 1, 1);
  };
  for (int run = 0; run < kWarmUpRuns; ++run) {
    prepare();
    OursExecute(*statement);
  }
  for (auto _ : State) {
    State.PauseTiming();
    prepare();
    State.ResumeTiming();
    rows += OursExecute(*statement);
  }
  State.counters["rows"] = static_cast<double>(rows) / static_cast<double>(State.iterations());
}

void Sqlite(benchmark::State& State, const std::string& Sql, int32_t N) {
  sqlite3_stmt* statement = Lite().Prepare(Sql);
  int64_t rows = 0;
  const auto prepare = [&] {
    Lite().Exec("DELETE FROM " + WorkName(N));
    Lite().Exec("INSERT INTO " + WorkName(N) + " SELECT * FROM " + SourceName(N));
  };
  for (int run = 0; run < kWarmUpRuns; ++run) {
    prepare();
    bench::Check(sqlite3_step(statement), Lite().Db());
    sqlite3_reset(statement);
  }
  for (auto _ : State) {
    State.PauseTiming();
    prepare();
    State.ResumeTiming();
    bench::Check(sqlite3_step(statement), Lite().Db());
    sqlite3_reset(statement);
    rows += sqlite3_changes(Lite().Db());
  }
  sqlite3_finalize(statement);
  State.counters["rows"] = static_cast<double>(rows) / static_cast<double>(State.iterations());
}

void RegisterCases() {
  for (const Change& change : kChanges) {
    for (const int32_t n : kSizes) {
      const std::string name = std::string(change.Name) + "/" + std::to_string(n);
      const std::string sql = ChangeStatement(change, n);
      benchmark::RegisterBenchmark(("Ours/" + name).c_str(), Ours, sql, n)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("SQLite/" + name).c_str(), Sqlite, sql, n)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterCases();
  return bench::RunWithRatios(argc, argv);
}
