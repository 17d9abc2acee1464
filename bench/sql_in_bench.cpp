// x IN (SELECT c FROM t ...) and the equality join of a table with itself in the table store's SQL
// beside SQLite: a table s (pk, c0, c3) of n rows (1,000, 10,000 and 100,000) whose c0 and c3 are
// random in 0..9999, asked
//   SELECT pk FROM s WHERE c0 IN (SELECT c3 FROM s WHERE c3 BETWEEN 1310 AND 6737)
// without an index, with an index on c3 (the sub-query's column), with one on c0 only (the outer
// column), and without an index but with DISTINCT or GROUP BY in the sub-query (which make its
// result one of its own); and, without an index,
//   SELECT a.pk, b.pk FROM s a, s b WHERE a.c0 = b.c3
// and the same as s a JOIN s b ON a.c0 = b.c3 (about n * n / 10,000 rows); and, without an index,
//   SELECT pk FROM s WHERE c0 IN (0, 7, 14, ..., 6993)   (1,000 whole numbers)
// and the same with NOT IN. And every shape an IN (SELECT ...) takes, over tables of 1,000, 4,000
// and 16,000 rows without an index, the sub-query keeping about 54% of its table's rows:
//   x IN, x NOT IN, NOT (x IN ...), an expression IN, IN beside an OR, a sub-query inside the
//   sub-query, and UPDATE, DELETE and INSERT ... SELECT whose WHERE holds x IN a sub-query (the
//   DELETE also over a sub-query that reads the table it deletes from), each changing a copy u of
//   the table that is laid anew, unmeasured, before each run that changes its rows.
// Both sides keep their files in a temporary directory, SQLite without
// a journal and without syncs; each iteration executes one prepared statement and reads its
// whole result. Pin the process to one core (taskset) for figures that can be compared.
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <map>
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

constexpr int32_t kSizes[] = {1000, 10000, 100000};
constexpr int32_t kLargest = 100000;
// The sizes of the sub-query shapes' tables, each also with a copy u<n> that the changes work on.
constexpr int32_t kShapeSizes[] = {1000, 4000, 16000};

// The index shapes of the table: none, on the sub-query's column, on the outer column.
enum class Shape { Plain, OnC3, OnC0 };

// The first N rows of one seeded sequence, so that every size holds the rows of the smaller ones.
const std::vector<bench::TwoNumberRow>& Rows() {
  static const std::vector<bench::TwoNumberRow> rows = bench::RandomTwoNumberRows(7301, kLargest);
  return rows;
}

std::string TableName(int32_t N, Shape S) {
  return "s" + std::to_string(N) + (S == Shape::Plain ? "p" : S == Shape::OnC3 ? "a" : "b");
}

// The copy of s<n>p that UPDATE, DELETE and INSERT change.
std::string WorkTableName(int32_t N) {
  return "u" + std::to_string(N);
}

class Store {
 public:
  Store() : engine_("sqlinbench", kLargest) {
    for (const int32_t n : kSizes) {
      for (const Shape shape : {Shape::Plain, Shape::OnC3, Shape::OnC0}) Create(n, shape);
    }
    for (const int32_t n : kShapeSizes) {
      if (std::find(std::begin(kSizes), std::end(kSizes), n) == std::end(kSizes)) {
        Create(n, Shape::Plain);
      }
      Create(n, Shape::Plain, WorkTableName(n));
    }
  }

  TDataDirectory& Database() { return engine_.Database(); }

 private:
  void Create(int32_t N, Shape S, const std::string& Name = {}) {
    const int16_t indexed = S == Shape::Plain ? 0 : S == Shape::OnC3 ? 3 : 2;
    bench::CreateTwoNumberTable(Database(), Name.empty() ? TableName(N, S) : Name, Rows(), N,
                                indexed);
  }

  bench::StoreEngine engine_;
};

Store& OurStore() {
  static Store store;
  return store;
}

bench::SqliteFile& Lite() {
  static bench::SqliteFile* file = [] {
    auto* out = new bench::SqliteFile("sqlinbench-lite");
    out->Exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF");
    std::vector<std::pair<int32_t, Shape>> tables;
    for (const int32_t n : kSizes) {
      for (const Shape shape : {Shape::Plain, Shape::OnC3, Shape::OnC0})
        tables.push_back({n, shape});
    }
    for (const int32_t n : kShapeSizes) {
      if (std::find(std::begin(kSizes), std::end(kSizes), n) == std::end(kSizes)) {
        tables.push_back({n, Shape::Plain});
      }
    }
    for (const auto& [n, shape] : tables) {
      const std::string name = TableName(n, shape);
      bench::CreateSqliteTwoNumberTable(*out, name, Rows(), n);
      if (shape != Shape::Plain) {
        out->Exec("CREATE INDEX " + name + "ByC ON " + name +
                  (shape == Shape::OnC3 ? "(c3)" : "(c0)"));
      }
    }
    for (const int32_t n : kShapeSizes) {
      out->Exec("CREATE TABLE " + WorkTableName(n) + "(pk INTEGER, c0 INTEGER, c3 INTEGER)");
      out->Exec("INSERT INTO " + WorkTableName(n) + " SELECT * FROM " + TableName(n, Shape::Plain));
    }
    return out;
  }();
  return *file;
}

// The sub-query's forms: as written, with DISTINCT, with GROUP BY.
enum class Form { Plain, Distinct, GroupBy };

std::string Statement(int32_t N, Shape S, Form F) {
  const std::string table = TableName(N, S);
  return "SELECT pk FROM " + table + " WHERE c0 IN (SELECT " +
         (F == Form::Distinct ? "DISTINCT " : "") + "c3 FROM " + table +
         " WHERE c3 BETWEEN 1310 AND 6737" + (F == Form::GroupBy ? " GROUP BY c3" : "") + ")";
}

// c0 [NOT] IN a list of 1,000 whole numbers, 0, 7, 14, ..., 6993, over the table without an index.
std::string InListStatement(int32_t N, bool Negated) {
  std::string items;
  for (int32_t i = 0; i < 1000; ++i) items += (i > 0 ? ", " : "") + std::to_string(7 * i);
  return "SELECT pk FROM " + TableName(N, Shape::Plain) + " WHERE c0 " +
         (Negated ? "NOT IN (" : "IN (") + items + ")";
}

// The self-join over the table without an index, written with a comma or with JOIN ... ON.
std::string JoinStatement(int32_t N, bool On) {
  const std::string table = TableName(N, Shape::Plain);
  return On ? "SELECT a.pk, b.pk FROM " + table + " a JOIN " + table + " b ON a.c0 = b.c3"
            : "SELECT a.pk, b.pk FROM " + table + " a, " + table + " b WHERE a.c0 = b.c3";
}

void Ours(benchmark::State& State, const std::string& Sql) {
  TQueryStatement statement(OurStore().Database());
  statement.Prepare(Sql, 1, 1);
  int64_t rows = 0;
  for (auto _ : State) {
    TDataCursor* result = nullptr;
    statement.Execute(result, 0, {}, {}, false, false, false);
    std::vector<uint8_t> record(static_cast<size_t>(result->GetRecordSize()));
    result->SetToBegin();
    while (result->GetNextRecord(record) == 0) ++rows;
  }
  benchmark::DoNotOptimize(rows);
  State.counters["rows"] = static_cast<double>(rows) / static_cast<double>(State.iterations());
}

// What a change leaves of the work table u<n> before each run: a copy of s<n>p, or nothing.
enum class Before { None, Copy, Empty };

// One IN (SELECT ...) shape: its statement with {s} for the table s<n>p and {u} for its copy.
struct SubQueryShape {
  const char* Name;
  const char* Sql;
  Before Lay;
};

const SubQueryShape kShapes[] = {
    {"In", "SELECT pk FROM {s} WHERE c0 IN (SELECT c3 FROM {s} WHERE c3 BETWEEN 1310 AND 6737)",
     Before::None},
    {"NotIn",
     "SELECT pk FROM {s} WHERE c0 NOT IN (SELECT c3 FROM {s} WHERE c3 BETWEEN 1310 AND 6737)",
     Before::None},
    {"NotOfIn",
     "SELECT pk FROM {s} WHERE NOT (c0 IN (SELECT c3 FROM {s} WHERE c3 BETWEEN 1310 AND 6737))",
     Before::None},
    {"ExpressionIn",
     "SELECT pk FROM {s} WHERE c0 + 1 IN (SELECT c3 FROM {s} WHERE c3 BETWEEN 1310 AND 6737)",
     Before::None},
    {"InBesideOr",
     "SELECT pk FROM {s} WHERE pk < 0 OR c0 IN (SELECT c3 FROM {s} WHERE c3 BETWEEN 1310 AND "
     "6737)",
     Before::None},
    {"Nested",
     "SELECT pk FROM {s} WHERE c0 IN (SELECT c3 FROM {s} WHERE c3 IN (SELECT c0 FROM {s} WHERE c0 "
     "BETWEEN 1310 AND 6737))",
     Before::None},
    {"UpdateWhereIn",
     "UPDATE {u} SET c3 = c3 WHERE c0 IN (SELECT c3 FROM {s} WHERE c3 BETWEEN 1310 AND 6737)",
     Before::Copy},
    {"DeleteWhereIn",
     "DELETE FROM {u} WHERE c0 IN (SELECT c3 FROM {s} WHERE c3 BETWEEN 1310 AND 6737)",
     Before::Copy},
    {"DeleteWhereInItself",
     "DELETE FROM {u} WHERE c0 IN (SELECT c3 FROM {u} WHERE c3 BETWEEN 1310 AND 6737)",
     Before::Copy},
    // The same changes without a sub-query, to tell what the sub-query adds.
    {"UpdateWhereRange", "UPDATE {u} SET c3 = c3 WHERE c0 BETWEEN 1310 AND 6737", Before::Copy},
    {"DeleteWhereRange", "DELETE FROM {u} WHERE c0 BETWEEN 1310 AND 6737", Before::Copy},
    {"InsertSelectWhereIn",
     "INSERT INTO {u} SELECT pk, c0, c3 FROM {s} WHERE c0 IN (SELECT c3 FROM {s} WHERE c3 BETWEEN "
     "1310 AND 6737)",
     Before::Empty},
};

std::string ShapeStatement(const SubQueryShape& Item, int32_t N) {
  std::string sql = Item.Sql;
  for (const auto& [mark, name] :
       {std::pair<std::string, std::string>{"{s}", TableName(N, Shape::Plain)},
        {"{u}", WorkTableName(N)}}) {
    for (size_t at = sql.find(mark); at != std::string::npos; at = sql.find(mark, at)) {
      sql.replace(at, mark.size(), name);
    }
  }
  return sql;
}

// The statements that lay the work table u<n> as the shape wants it before a run.
std::vector<std::string> LayStatements(const SubQueryShape& Item, int32_t N, bool Lite) {
  const std::string u = WorkTableName(N);
  std::vector<std::string> out;
  if (Item.Lay == Before::None) return out;
  out.push_back(Lite ? "DELETE FROM " + u : "EMPTY TABLE " + u);
  if (Item.Lay == Before::Copy) {
    out.push_back("INSERT INTO " + u + " SELECT * FROM " + TableName(N, Shape::Plain));
  }
  return out;
}

// A changing statement of ours, run on a work table laid anew before each run. Emptying the table
// wants it open nowhere else, so each run prepares its statement again (measured with it).
void OursChange(benchmark::State& State, const std::string& Sql,
                const std::vector<std::string>& Lay) {
  for (auto _ : State) {
    State.PauseTiming();
    for (const std::string& text : Lay) {
      TQueryStatement step(OurStore().Database());
      step.Prepare(text, 1, 1);
      TDataCursor* ignored = nullptr;
      step.Execute(ignored, 0, {}, {}, false, false, false);
    }
    State.ResumeTiming();
    TQueryStatement statement(OurStore().Database());
    statement.Prepare(Sql, 1, 1);
    TDataCursor* result = nullptr;
    statement.Execute(result, 0, {}, {}, false, false, false);
  }
}

void SqliteChange(benchmark::State& State, const std::string& Sql,
                  const std::vector<std::string>& Lay) {
  sqlite3_stmt* statement = Lite().Prepare(Sql);
  for (auto _ : State) {
    State.PauseTiming();
    for (const std::string& text : Lay) Lite().Exec(text);
    State.ResumeTiming();
    while (sqlite3_step(statement) == SQLITE_ROW) {
    }
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
}

void Sqlite(benchmark::State& State, const std::string& Sql) {
  sqlite3_stmt* statement = Lite().Prepare(Sql);
  int64_t rows = 0;
  for (auto _ : State) {
    while (sqlite3_step(statement) == SQLITE_ROW) ++rows;
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
  benchmark::DoNotOptimize(rows);
  State.counters["rows"] = static_cast<double>(rows) / static_cast<double>(State.iterations());
}

void RegisterCases() {
  const struct {
    const char* Name;
    Shape S;
    Form F;
  } variants[] = {
      {"NoIndex", Shape::Plain, Form::Plain},
      {"IndexOnSubColumn", Shape::OnC3, Form::Plain},
      {"IndexOnOuterColumn", Shape::OnC0, Form::Plain},
      {"Distinct", Shape::Plain, Form::Distinct},
      {"GroupBy", Shape::Plain, Form::GroupBy},
  };
  for (const SubQueryShape& shape : kShapes) {
    for (const int32_t n : kShapeSizes) {
      const std::string name = std::string("Shape/") + shape.Name + "/" + std::to_string(n);
      const std::string sql = ShapeStatement(shape, n);
      if (shape.Lay == Before::None) {
        benchmark::RegisterBenchmark(("Ours/" + name).c_str(), Ours, sql)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("SQLite/" + name).c_str(), Sqlite, sql)
            ->Unit(benchmark::kMillisecond);
      } else {
        benchmark::RegisterBenchmark(("Ours/" + name).c_str(), OursChange, sql,
                                     LayStatements(shape, n, false))
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("SQLite/" + name).c_str(), SqliteChange, sql,
                                     LayStatements(shape, n, true))
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  for (const int32_t n : kSizes) {
    for (const auto& v : variants) {
      const std::string name = std::string("InSubQuery/") + v.Name + "/" + std::to_string(n);
      const std::string sql = Statement(n, v.S, v.F);
      benchmark::RegisterBenchmark(("Ours/" + name).c_str(), Ours, sql)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("SQLite/" + name).c_str(), Sqlite, sql)
          ->Unit(benchmark::kMillisecond);
    }
    for (const bool negated : {false, true}) {
      const std::string name =
          std::string(negated ? "NotInList" : "InList") + "/NoIndex/" + std::to_string(n);
      const std::string sql = InListStatement(n, negated);
      benchmark::RegisterBenchmark(("Ours/" + name).c_str(), Ours, sql)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("SQLite/" + name).c_str(), Sqlite, sql)
          ->Unit(benchmark::kMillisecond);
    }
    for (const bool on : {false, true}) {
      const std::string name =
          std::string("SelfJoin/") + (on ? "JoinOn" : "Where") + "/" + std::to_string(n);
      const std::string sql = JoinStatement(n, on);
      benchmark::RegisterBenchmark(("Ours/" + name).c_str(), Ours, sql)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("SQLite/" + name).c_str(), Sqlite, sql)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterCases();
  return bench::RunWithRatios(argc, argv);
}
