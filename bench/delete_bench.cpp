// Deleting most records of a table, beside SQLite's in-memory database (":memory:", its default
// in-memory journal, each DELETE one autocommitted statement): 90% of 10,000 and of 100,000
// records of (id, k, name), k random in 0..999, go by the rows whose k is below 900. Our side
// takes the two roads an application takes: the SQL engine over datasets running
// "delete from t where k < 900" over the in-memory table ("sql"), and the table's own walk that
// deletes each such record and steps over the others ("loop"); both are compared with SQLite's
// DELETE of the same rows. Each shape runs plain (the row order only) and with an index on k
// made before the rows go (the tables keep it up to date on each delete; SQLite keeps its
// index on k likewise). Every run starts from a freshly filled table, filled outside the
// measured time; each case runs once before it is measured, so that it is measured in its
// steady state.
#include <sqlite3.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "memtable/lum_mem_table.h"
#include "platform/data/fields.h"
#include "platform/rtl/format_settings.h"
#include "sqlquery/dataset_query.h"

namespace {

using memtable::TlumMemTable;
using sqlquery::TDataSetQuery;

constexpr int kLargest = 100000;
constexpr int kKeep = 900;  // rows whose k is below this go: 90% of them

struct Row {
  int32_t id;
  int32_t k;
  std::string name;
};

// The first n rows of one seeded sequence, so that each size holds the rows of the smaller one.
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = [] {
    std::mt19937 random(9001);
    std::vector<Row> out;
    out.reserve(kLargest);
    for (int i = 0; i < kLargest; ++i) {
      std::string name(12, ' ');
      for (char& c : name) c = static_cast<char>('a' + random() % 26);
      out.push_back(Row{i + 1, static_cast<int32_t>(random() % 1000), std::move(name)});
    }
    return out;
  }();
  return rows;
}

int Deleted(int Count) {
  int deleted = 0;
  for (int i = 0; i < Count; ++i) deleted += Rows()[static_cast<size_t>(i)].k < kKeep ? 1 : 0;
  return deleted;
}

// --- The in-memory table ---

std::unique_ptr<TlumMemTable> Filled(int Count, bool Indexed) {
  auto table = std::make_unique<TlumMemTable>();
  table->FieldDefs().Add("id", ftInteger);
  table->FieldDefs().Add("k", ftInteger);
  table->FieldDefs().Add("name", ftString, 12);
  table->Open();
  TField* fields[3];
  for (int i = 0; i < 3; ++i) fields[i] = table->Fields()[i];
  for (int i = 0; i < Count; ++i) {
    const Row& row = Rows()[static_cast<size_t>(i)];
    table->Append();
    fields[0]->SetAsInteger(row.id);
    fields[1]->SetAsInteger(row.k);
    fields[2]->SetAsString(row.name);
    table->Post();
  }
  if (Indexed) table->AddIndex("ByK", "k", {});
  table->First();
  return table;
}

// The table's own walk: delete the record under the cursor, or step to the next.
[[gnu::noinline]] int OursLoop(TlumMemTable& Table) {
  TField* k = Table.FieldByName("k");
  int deleted = 0;
  Table.First();
  while (!Table.Eof()) {
    if (k->AsInteger() < kKeep) {
      Table.Delete();
      ++deleted;
    } else {
      Table.Next();
    }
  }
  return deleted;
}

[[gnu::noinline]] int OursSql(TDataSetQuery& Query) {
  Query.ExecSQL();
  return Query.AffectedRows();
}

void BenchOurs(benchmark::State& State, int Count, bool Indexed, bool Sql) {
  Rows();
  // The application's statements run with "." as the decimal separator whatever the user's is.
  TThreadFormatSettings settings(TFormatSettings{});
  const int expected = Deleted(Count);
  const auto run = [&](bool Measured) {
    if (Measured) State.PauseTiming();
    auto table = Filled(Count, Indexed);
    auto query = std::make_unique<TDataSetQuery>(nullptr);
    query->SetShowWaitCursor(false);
    sqlquery::TQueryDataSetItem* item = query->DataSets().Add();
    item->SetAlias("t");
    item->SetDataSet(table.get());
    query->SQL().SetText("delete from t where k < " + std::to_string(kKeep));
    if (Measured) State.ResumeTiming();
    const int deleted = Sql ? OursSql(*query) : OursLoop(*table);
    if (Measured) State.PauseTiming();
    if (deleted != expected || table->RecordCount() != Count - expected) {
      throw std::runtime_error("wrong number of records deleted");
    }
    query.reset();
    table.reset();
    if (Measured) State.ResumeTiming();
  };
  run(false);
  for (auto _ : State) run(true);
  State.SetItemsProcessed(State.iterations() * expected);
}

// --- SQLite ---

void Check(int Result, sqlite3* Db) {
  if (Result != SQLITE_OK && Result != SQLITE_DONE && Result != SQLITE_ROW) {
    throw std::runtime_error(sqlite3_errmsg(Db));
  }
}

struct Database {
  sqlite3* db = nullptr;
  Database(int Count, bool Indexed) {
    Check(sqlite3_open(":memory:", &db), db);
    Exec("CREATE TABLE t (id INTEGER, k INTEGER, name TEXT)");
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &insert, nullptr), db);
    for (int i = 0; i < Count; ++i) {
      const Row& row = Rows()[static_cast<size_t>(i)];
      sqlite3_bind_int(insert, 1, row.id);
      sqlite3_bind_int(insert, 2, row.k);
      sqlite3_bind_text(insert, 3, row.name.data(), static_cast<int>(row.name.size()),
                        SQLITE_STATIC);
      Check(sqlite3_step(insert), db);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
    if (Indexed) Exec("CREATE INDEX by_k ON t (k)");
  }
  ~Database() { sqlite3_close(db); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  void Exec(const char* Sql) { Check(sqlite3_exec(db, Sql, nullptr, nullptr, nullptr), db); }
};

[[gnu::noinline]] int SqliteDelete(Database& D) {
  const std::string sql = "DELETE FROM t WHERE k < " + std::to_string(kKeep);
  D.Exec(sql.c_str());
  return sqlite3_changes(D.db);
}

void BenchSqlite(benchmark::State& State, int Count, bool Indexed) {
  Rows();
  const int expected = Deleted(Count);
  const auto run = [&](bool Measured) {
    if (Measured) State.PauseTiming();
    auto database = std::make_unique<Database>(Count, Indexed);
    if (Measured) State.ResumeTiming();
    const int deleted = SqliteDelete(*database);
    if (Measured) State.PauseTiming();
    if (deleted != expected) throw std::runtime_error("wrong number of rows deleted");
    database.reset();
    if (Measured) State.ResumeTiming();
  };
  run(false);
  for (auto _ : State) run(true);
  State.SetItemsProcessed(State.iterations() * expected);
}

// Ours before SQLite's at each size and shape, so that each pair runs under the same conditions.
void Register() {
  struct Size {
    int count;
    const char* name;
    int iterations;
  };
  constexpr Size kSizes[] = {{10000, "10K", 10}, {kLargest, "100K", 3}};
  for (const Size& size : kSizes) {
    for (const bool indexed : {false, true}) {
      const std::string name = std::string("Delete90pct") + size.name + (indexed ? "Indexed" : "");
      benchmark::RegisterBenchmark(("Ours/" + name + "/sql").c_str(), BenchOurs, size.count,
                                   indexed, true)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(size.iterations);
      benchmark::RegisterBenchmark(("Ours/" + name + "/loop").c_str(), BenchOurs, size.count,
                                   indexed, false)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(size.iterations);
      benchmark::RegisterBenchmark(("SQLite/" + name).c_str(), BenchSqlite, size.count, indexed)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(size.iterations);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  return bench::RunWithRatios(argc, argv);
}
