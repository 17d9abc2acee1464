// The in-memory table beside SQLite's in-memory database: appending 1, 2 and 4 million records of
// ten fields, building one index afterwards (the tables keep indexes as sorted arrays, so the
// application builds them after a load), 100,000 key lookups, and a full walk in key order.
// Both sides take the same pre-generated values. The append and index cases report their peak
// memory beside their times (the pre-generated values excluded), so that growth with the number
// of records shows. What a process pays once, before its first table, is no case's: each side
// makes and fills a small table before its first measurement (the first field definition loads
// the locale's collation, which would otherwise count for whichever case ran first).
#include <sqlite3.h>

#include <memory>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "memtable/lum_mem_table.h"
#include "platform/data/fields.h"

namespace {

using memtable::TlumMemTable;

// Times the same work on a TlumMemTable and on an in-memory SQLite database, each case registered
// under a pair of names that the ratio reporter matches. The data comes from Rows, a static vector
// that grows on demand, and from LookupKeys, which picks keys out of its first million rows. The
// append and index cases make a new table in each iteration, while the lookup and walk cases share
// one indexed table per side, built on first use and kept until the process ends. Rows, warm-up
// and shared tables are requested before a timing loop starts, so that their cost stays out of the
// times.
constexpr int kRecords = 1000000;
constexpr int kLookups = 100000;
// The upper limit Rows accepts; a larger size in Register needs this raised too, or its cases
// throw.
constexpr int kMaxRecords = 4 * kRecords;

// The text lengths that Rows generates (16, 10, 24 and 6) stay below the field sizes NewTable
// declares (20, 12, 30 and 8).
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

// Takes one draw from the caller's generator per letter, so changing a Length shifts every value
// drawn after it.
std::string Text(std::mt19937& Random, size_t Length) {
  std::string text(Length, ' ');
  for (char& c : text) c = static_cast<char>('a' + Random() % 26);
  return text;
}

// The first Count of the pre-generated rows; more are generated when a case needs them, from
// the same random sequence, so that every size starts with the same rows.
std::span<const Row> Rows(int Count = kRecords) {
  // Generator and rows outlive the call: after 1M rows, a request for 2M continues the sequence at
  // row 1,000,001 and leaves the first million as they were.
  static std::mt19937 random(12345);
  static std::vector<Row> rows;
  if (Count > kMaxRecords) throw std::logic_error("more rows than generated");
  if (rows.size() < static_cast<size_t>(Count)) {
    // Growing may move the storage, which invalidates spans handed out earlier; a span must not be
    // held across a request for more rows.
    rows.reserve(static_cast<size_t>(Count));
    for (int i = static_cast<int>(rows.size()); i < Count; ++i) {
      // Braced initializers are evaluated from left to right, which fixes the order of the draws.
      // The key stays below 2,000,000,000 and so fits an int32_t, but it may repeat between rows.
      // An amount draw of 12345 becomes 123.45.
      rows.push_back(Row{i + 1, static_cast<int32_t>(random() % 2000000000), Text(random, 16),
                         Text(random, 10), static_cast<double>(random() % 100000) / 100,
                         static_cast<int32_t>(random() % 1000), random() % 2 == 0,
                         40000.0 + random() % 5000, Text(random, 24), Text(random, 6)});
    }
  }
  return std::span<const Row>(rows.data(), static_cast<size_t>(Count));
}

const std::vector<int32_t>& LookupKeys() {
  // A generator of its own leaves the row sequence undisturbed. The keys come from rows 1 to
  // 1,000,000, exactly those the indexed tables hold, so a lookup that finds nothing is an error.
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
  // The order of the definitions is a contract with Fill, which addresses the fields by position 0
  // to 9.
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

// Fetches the ten field pointers once, so that the loop measures appending, setting and posting
// rather than finding fields.
[[gnu::noinline]] void Fill(TlumMemTable& Table, int Count = kRecords) {
  TField* fields[10];
  for (int i = 0; i < 10; ++i) fields[i] = Table.Fields()[i];
  for (const Row& row : Rows(Count)) {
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
  // Built once, however often the library calls a case to settle its iteration count. The index is
  // added after the load, as in the index cases.
  static std::unique_ptr<TlumMemTable> table = [] {
    auto t = NewTable();
    Fill(*t);
    t->AddIndex("ByKey", "Key", {});
    // FindKey is given a bare key value and the walk expects key order, so both depend on ByKey
    // staying the current index.
    t->SetIndexName("ByKey");
    return t;
  }();
  return *table;
}

void WarmUpOurs() {
  // The static initializer does the work on the first call only; the temporary table is gone when
  // the Fill statement ends.
  static const bool done = [] {
    Fill(*NewTable(), 1000);
    return true;
  }();
  benchmark::DoNotOptimize(done);
}

void OursAppend(benchmark::State& State, int Count) {
  // Rows and warm-up come before the PeakMemory object, so that neither falls into the measured
  // stretch.
  Rows(Count);
  WarmUpOurs();
  bench::PeakMemory peak;
  for (auto _ : State) {
    State.PauseTiming();
    auto table = NewTable();
    State.ResumeTiming();
    Fill(*table, Count);
    State.PauseTiming();
    table.reset();
    // The timer has to be running again at the end of the iteration, because the library stops it
    // itself after the last one.
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * Count);
  bench::ReportPeak(State, peak);
}

// Only AddIndex is timed, but the peak is observed from before the loop, so it covers the filled
// table as well as the index build.
void OursBuildIndex(benchmark::State& State, int Count, const char* Fields) {
  Rows(Count);
  WarmUpOurs();
  bench::PeakMemory peak;
  for (auto _ : State) {
    State.PauseTiming();
    auto table = NewTable();
    Fill(*table, Count);
    State.ResumeTiming();
    table->AddIndex("Index", Fields, {});
    State.PauseTiming();
    table.reset();
    State.ResumeTiming();
  }
  bench::ReportPeak(State, peak);
}

void OursFindKey(benchmark::State& State) {
  TlumMemTable& table = IndexedTable();
  const std::vector<int32_t>& keys = LookupKeys();
  // The field pointer is fetched once and reads whichever record FindKey has just made current.
  TField* id = table.FieldByName("ID");
  for (auto _ : State) {
    // Needs 64 bits: 100,000 ids of up to 1,000,000 can add up to 100,000,000,000.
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
    // First sets the position anew, so it does not matter where the lookup case left the shared
    // table.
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
  // Serves several kinds of call: prepare and exec report SQLITE_OK, a finished INSERT step
  // SQLITE_DONE, and a step that yields a row SQLITE_ROW.
  if (Result != SQLITE_OK && Result != SQLITE_DONE && Result != SQLITE_ROW) {
    throw std::runtime_error(sqlite3_errmsg(Db));
  }
}

// Owns its connection, and each ":memory:" connection is a separate, empty database. It is passed
// by reference, since a copy would close the same handle twice.
struct Database {
  sqlite3* db = nullptr;
  Database() {
    Check(sqlite3_open(":memory:", &db), db);
    Exec(
        "CREATE TABLE t (id INTEGER, key INTEGER, name TEXT, city TEXT, amount REAL, qty INTEGER,"
        " flag INTEGER, day REAL, note TEXT, code TEXT)");
  }
  // sqlite3_close refuses a connection with unfinalized statements, so a statement prepared on it
  // has to be finalized first.
  ~Database() { sqlite3_close(db); }
  void Exec(const char* Sql) { Check(sqlite3_exec(db, Sql, nullptr, nullptr, nullptr), db); }
};

// One transaction surrounds all rows; without it each INSERT would be a transaction of its own.
// The parameters count from 1 in the column order of CREATE TABLE.
[[gnu::noinline]] void SqliteFill(Database& D, int Count = kRecords) {
  D.Exec("BEGIN");
  sqlite3_stmt* insert = nullptr;
  Check(
      sqlite3_prepare_v2(D.db, "INSERT INTO t VALUES (?,?,?,?,?,?,?,?,?,?)", -1, &insert, nullptr),
      D.db);
  for (const Row& row : Rows(Count)) {
    sqlite3_bind_int(insert, 1, row.id);
    sqlite3_bind_int(insert, 2, row.key);
    // SQLITE_STATIC makes SQLite use the text in place without copying it, which holds because the
    // row vector does not change during the loop.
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
    // A stepped statement must be reset before new values can be bound to it.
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

void WarmUpSqlite() {
  static const bool done = [] {
    Database database;
    SqliteFill(database, 1000);
    return true;
  }();
  benchmark::DoNotOptimize(done);
}

void SqliteAppend(benchmark::State& State, int Count) {
  Rows(Count);
  WarmUpSqlite();
  bench::PeakMemory peak;
  for (auto _ : State) {
    State.PauseTiming();
    auto database = std::make_unique<Database>();
    State.ResumeTiming();
    SqliteFill(*database, Count);
    State.PauseTiming();
    database.reset();
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * Count);
  bench::ReportPeak(State, peak);
}

void SqliteBuildIndex(benchmark::State& State, int Count, const char* Column) {
  Rows(Count);
  WarmUpSqlite();
  bench::PeakMemory peak;
  for (auto _ : State) {
    State.PauseTiming();
    auto database = std::make_unique<Database>();
    SqliteFill(*database, Count);
    // A column name cannot be a bound parameter, so it is joined into the text, while the timer is
    // still paused; "name" gives CREATE INDEX i ON t (name).
    const std::string sql = std::string("CREATE INDEX i ON t (") + Column + ")";
    State.ResumeTiming();
    database->Exec(sql.c_str());
    State.PauseTiming();
    database.reset();
    State.ResumeTiming();
  }
  bench::ReportPeak(State, peak);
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
      // Several rows may share a key; one step takes the first match, and the reset below abandons
      // the rest.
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
  // With ORDER BY key SQLite can follow the by_key index instead of sorting; the names still come
  // from the table itself.
  Check(sqlite3_prepare_v2(d.db, "SELECT key, name FROM t ORDER BY key", -1, &select, nullptr),
        d.db);
  for (auto _ : State) {
    int64_t sum = 0;
    size_t length = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      sum += sqlite3_column_int(select, 0);
      // Copies the text into a std::string, so the walk pays for building the string too. The
      // pointer is not null, as SqliteFill binds a name in every row.
      length += std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, 1))).size();
    }
    // Rewinds the query, so that the next iteration starts again at the smallest key.
    sqlite3_reset(select);
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(length);
  }
  sqlite3_finalize(select);
  State.SetItemsProcessed(State.iterations() * kRecords);
}

}  // namespace

// The append and index cases at each size, then the searches over the indexed 1M table; ours
// before SQLite's, so that each pair runs under the same conditions.
void Register() {
  struct Size {
    int count;
    const char* name;
  };
  // One index named for each side: ours goes to AddIndex as it stands, sqlite into the CREATE
  // INDEX text.
  struct IndexKind {
    const char* name;
    const char* ours;
    const char* sqlite;
  };
  constexpr Size kSizes[] = {{kRecords, "1M"}, {2 * kRecords, "2M"}, {kMaxRecords, "4M"}};
  constexpr IndexKind kIndexes[] = {{"integer", "Key", "key"}, {"text", "Name:L", "name"}};
  for (const Size& size : kSizes) {
    const std::string append = std::string("Append") + size.name;
    // The part after the first slash must be equal on both sides, as in "Ours/Append1M" and
    // "SQLite/Append1M", or the reporter finds no pair. The count is fixed at 3 because each
    // iteration makes a new table outside the timer, which the library's own choice of a count
    // would not consider.
    benchmark::RegisterBenchmark(("Ours/" + append).c_str(), OursAppend, size.count)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark(("SQLite/" + append).c_str(), SqliteAppend, size.count)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    for (const IndexKind& kind : kIndexes) {
      const std::string build = std::string("BuildIndex") + size.name + "/" + kind.name;
      // The case runs after Register has returned; the field text passed as a pointer is a string
      // literal and so is still valid then.
      benchmark::RegisterBenchmark(("Ours/" + build).c_str(), OursBuildIndex, size.count, kind.ours)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(3);
      benchmark::RegisterBenchmark(("SQLite/" + build).c_str(), SqliteBuildIndex, size.count,
                                   kind.sqlite)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(3);
    }
  }
  // No fixed count here: the shared tables are built only once, so the library may choose as many
  // iterations as it needs.
  benchmark::RegisterBenchmark("Ours/FindKey100k", OursFindKey)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("SQLite/FindKey100k", SqliteFindKey)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Ours/OrderedWalk1M", OursOrderedWalk)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("SQLite/OrderedWalk1M", SqliteOrderedWalk)
      ->Unit(benchmark::kMillisecond);
}

// The exit code is 1 when the command line holds an argument the benchmark library does not
// recognize, and no case runs then.
int main(int argc, char** argv) {
  Register();
  return bench::RunWithRatios(argc, argv);
}
