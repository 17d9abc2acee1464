// The in-memory table beside SQLite's in-memory database: appending 1,000,000 records of ten
// fields, building one index afterwards (the tables keep indexes as sorted arrays, so the
// application builds them after a load), 100,000 key lookups, and a full walk in key order.
// Both sides take the same pre-generated values.
#include <sqlite3.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "memtable/lum_mem_table.h"
#include "platform/data/fields.h"

namespace {

using memtable::TlumMemTable;

constexpr int kRecords = 1000000;
constexpr int kLookups = 100000;

struct Row {
  int32_t id;
  int32_t key;
  std::string name;
  std::string city;
  double amount;
  int32_t qty;
  bool flag;
  double day;
  std::string note;
  std::string code;
};

std::string Text(std::mt19937& Random, size_t Length) {
  std::string text(Length, ' ');
  for (char& c : text) c = static_cast<char>('a' + Random() % 26);
  return text;
}

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = [] {
    std::mt19937 random(12345);
    std::vector<Row> out;
    out.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) {
      out.push_back(Row{i + 1, static_cast<int32_t>(random() % 2000000000), Text(random, 16),
                        Text(random, 10), static_cast<double>(random() % 100000) / 100,
                        static_cast<int32_t>(random() % 1000), random() % 2 == 0,
                        40000.0 + random() % 5000, Text(random, 24), Text(random, 6)});
    }
    return out;
  }();
  return rows;
}

const std::vector<int32_t>& LookupKeys() {
  static const std::vector<int32_t> keys = [] {
    std::mt19937 random(777);
    std::vector<int32_t> out;
    for (int i = 0; i < kLookups; ++i) out.push_back(Rows()[random() % kRecords].key);
    return out;
  }();
  return keys;
}

// --- The in-memory table ---

std::unique_ptr<TlumMemTable> NewTable() {
  auto table = std::make_unique<TlumMemTable>();
  TFieldDefs& defs = table->FieldDefs();
  defs.Add("ID", ftInteger);
  defs.Add("Key", ftInteger);
  defs.Add("Name", ftString, 20);
  defs.Add("City", ftString, 12);
  defs.Add("Amount", ftFloat);
  defs.Add("Qty", ftInteger);
  defs.Add("Flag", ftBoolean);
  defs.Add("Day", ftDate);
  defs.Add("Note", ftString, 30);
  defs.Add("Code", ftString, 8);
  table->Open();
  return table;
}

void Fill(TlumMemTable& Table) {
  TField* fields[10];
  for (int i = 0; i < 10; ++i) fields[i] = Table.Fields()[i];
  for (const Row& row : Rows()) {
    Table.Append();
    fields[0]->SetAsInteger(row.id);
    fields[1]->SetAsInteger(row.key);
    fields[2]->SetAsString(row.name);
    fields[3]->SetAsString(row.city);
    fields[4]->SetAsFloat(row.amount);
    fields[5]->SetAsInteger(row.qty);
    fields[6]->SetAsBoolean(row.flag);
    fields[7]->SetAsDateTime(row.day);
    fields[8]->SetAsString(row.note);
    fields[9]->SetAsString(row.code);
    Table.Post();
  }
}

// A filled table with an index on Key, current, shared by the lookup and walk cases.
TlumMemTable& IndexedTable() {
  static std::unique_ptr<TlumMemTable> table = [] {
    auto t = NewTable();
    Fill(*t);
    t->AddIndex("ByKey", "Key", {});
    t->SetIndexName("ByKey");
    return t;
  }();
  return *table;
}

void OursAppend(benchmark::State& State) {
  Rows();
  for (auto _ : State) {
    State.PauseTiming();
    auto table = NewTable();
    State.ResumeTiming();
    Fill(*table);
    State.PauseTiming();
    table.reset();
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * kRecords);
}

void OursBuildIndex(benchmark::State& State, const char* Fields) {
  for (auto _ : State) {
    State.PauseTiming();
    auto table = NewTable();
    Fill(*table);
    State.ResumeTiming();
    table->AddIndex("Index", Fields, {});
    State.PauseTiming();
    table.reset();
    State.ResumeTiming();
  }
}

void OursFindKey(benchmark::State& State) {
  TlumMemTable& table = IndexedTable();
  const std::vector<int32_t>& keys = LookupKeys();
  TField* id = table.FieldByName("ID");
  for (auto _ : State) {
    int64_t sum = 0;
    for (int32_t key : keys) {
      if (!table.FindKey({Variant(key)})) throw std::runtime_error("key not found");
      sum += id->AsInteger();
    }
    benchmark::DoNotOptimize(sum);
  }
  State.SetItemsProcessed(State.iterations() * kLookups);
}

void OursOrderedWalk(benchmark::State& State) {
  TlumMemTable& table = IndexedTable();
  TField* key = table.FieldByName("Key");
  TField* name = table.FieldByName("Name");
  for (auto _ : State) {
    int64_t sum = 0;
    size_t length = 0;
    for (table.First(); !table.Eof(); table.Next()) {
      sum += key->AsInteger();
      length += name->AsString().size();
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(length);
  }
  State.SetItemsProcessed(State.iterations() * kRecords);
}

// --- SQLite ---

void Check(int Result, sqlite3* Db) {
  if (Result != SQLITE_OK && Result != SQLITE_DONE && Result != SQLITE_ROW) {
    throw std::runtime_error(sqlite3_errmsg(Db));
  }
}

struct Database {
  sqlite3* db = nullptr;
  Database() {
    Check(sqlite3_open(":memory:", &db), db);
    Exec(
        "CREATE TABLE t (id INTEGER, key INTEGER, name TEXT, city TEXT, amount REAL, qty INTEGER,"
        " flag INTEGER, day REAL, note TEXT, code TEXT)");
  }
  ~Database() { sqlite3_close(db); }
  void Exec(const char* Sql) { Check(sqlite3_exec(db, Sql, nullptr, nullptr, nullptr), db); }
};

void SqliteFill(Database& D) {
  D.Exec("BEGIN");
  sqlite3_stmt* insert = nullptr;
  Check(
      sqlite3_prepare_v2(D.db, "INSERT INTO t VALUES (?,?,?,?,?,?,?,?,?,?)", -1, &insert, nullptr),
      D.db);
  for (const Row& row : Rows()) {
    sqlite3_bind_int(insert, 1, row.id);
    sqlite3_bind_int(insert, 2, row.key);
    sqlite3_bind_text(insert, 3, row.name.data(), static_cast<int>(row.name.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert, 4, row.city.data(), static_cast<int>(row.city.size()), SQLITE_STATIC);
    sqlite3_bind_double(insert, 5, row.amount);
    sqlite3_bind_int(insert, 6, row.qty);
    sqlite3_bind_int(insert, 7, row.flag ? 1 : 0);
    sqlite3_bind_double(insert, 8, row.day);
    sqlite3_bind_text(insert, 9, row.note.data(), static_cast<int>(row.note.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert, 10, row.code.data(), static_cast<int>(row.code.size()),
                      SQLITE_STATIC);
    Check(sqlite3_step(insert), D.db);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  D.Exec("COMMIT");
}

Database& IndexedDatabase() {
  static std::unique_ptr<Database> database = [] {
    auto d = std::make_unique<Database>();
    SqliteFill(*d);
    d->Exec("CREATE INDEX by_key ON t (key)");
    return d;
  }();
  return *database;
}

void SqliteAppend(benchmark::State& State) {
  Rows();
  for (auto _ : State) {
    State.PauseTiming();
    auto database = std::make_unique<Database>();
    State.ResumeTiming();
    SqliteFill(*database);
    State.PauseTiming();
    database.reset();
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * kRecords);
}

void SqliteBuildIndex(benchmark::State& State, const char* Column) {
  for (auto _ : State) {
    State.PauseTiming();
    auto database = std::make_unique<Database>();
    SqliteFill(*database);
    const std::string sql = std::string("CREATE INDEX i ON t (") + Column + ")";
    State.ResumeTiming();
    database->Exec(sql.c_str());
    State.PauseTiming();
    database.reset();
    State.ResumeTiming();
  }
}

void SqliteFindKey(benchmark::State& State) {
  Database& d = IndexedDatabase();
  const std::vector<int32_t>& keys = LookupKeys();
  sqlite3_stmt* select = nullptr;
  Check(sqlite3_prepare_v2(d.db, "SELECT id FROM t WHERE key = ?", -1, &select, nullptr), d.db);
  for (auto _ : State) {
    int64_t sum = 0;
    for (int32_t key : keys) {
      sqlite3_bind_int(select, 1, key);
      if (sqlite3_step(select) != SQLITE_ROW) throw std::runtime_error("key not found");
      sum += sqlite3_column_int(select, 0);
      sqlite3_reset(select);
    }
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(select);
  State.SetItemsProcessed(State.iterations() * kLookups);
}

void SqliteOrderedWalk(benchmark::State& State) {
  Database& d = IndexedDatabase();
  sqlite3_stmt* select = nullptr;
  Check(sqlite3_prepare_v2(d.db, "SELECT key, name FROM t ORDER BY key", -1, &select, nullptr),
        d.db);
  for (auto _ : State) {
    int64_t sum = 0;
    size_t length = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      sum += sqlite3_column_int(select, 0);
      length += std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, 1))).size();
    }
    sqlite3_reset(select);
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(length);
  }
  sqlite3_finalize(select);
  State.SetItemsProcessed(State.iterations() * kRecords);
}

}  // namespace

BENCHMARK(OursAppend)->Name("Ours/Append1M")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SqliteAppend)->Name("SQLite/Append1M")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(OursBuildIndex, int, "Key")
    ->Name("Ours/BuildIndex1M/integer")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(SqliteBuildIndex, int, "key")
    ->Name("SQLite/BuildIndex1M/integer")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(OursBuildIndex, text, "Name:L")
    ->Name("Ours/BuildIndex1M/text")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(SqliteBuildIndex, text, "name")
    ->Name("SQLite/BuildIndex1M/text")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(OursFindKey)->Name("Ours/FindKey100k")->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteFindKey)->Name("SQLite/FindKey100k")->Unit(benchmark::kMillisecond);
BENCHMARK(OursOrderedWalk)->Name("Ours/OrderedWalk1M")->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteOrderedWalk)->Name("SQLite/OrderedWalk1M")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  return bench::RunWithRatios(argc, argv);
}
