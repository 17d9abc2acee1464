// The SQL engine over datasets beside SQLite's in-memory database: GROUP BY with SUM and COUNT
// over 1,000,000 rows, a two-table equi-join of 100,000 x 10,000 rows, and ORDER BY on two keys
// over 1,000,000 rows. Our side reads in-memory tables (the application's working copies); both
// sides hold the same pre-generated values and run the same statement, reading every result row.
// Each case reports its peak memory beside its times (the tables excluded) and the minor page
// faults of one run.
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

constexpr int kRows = 1000000;
constexpr int kJoinMain = 100000;
constexpr int kJoinOther = 10000;
constexpr int kGroups = 200;

struct Sale {
  int32_t id;
  std::string budget;
  double withd;
  int32_t k1;
  int32_t k2;
};

const std::vector<Sale>& Sales() {
  static const std::vector<Sale> sales = [] {
    std::mt19937 random(4242);
    std::vector<Sale> out;
    out.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
      out.push_back(Sale{i + 1, "b" + std::to_string(random() % kGroups),
                         static_cast<double>(random() % 100000) / 100,
                         static_cast<int32_t>(random() % 1000),
                         static_cast<int32_t>(random() % 1000000)});
    }
    return out;
  }();
  return sales;
}

// --- The in-memory tables and the query over them ---

std::unique_ptr<TlumMemTable> SalesTable(int Count) {
  auto table = std::make_unique<TlumMemTable>();
  table->FieldDefs().Add("id", ftInteger);
  table->FieldDefs().Add("budget", ftString, 8);
  table->FieldDefs().Add("withd", ftCurrency);
  table->FieldDefs().Add("k1", ftInteger);
  table->FieldDefs().Add("k2", ftInteger);
  table->Open();
  TField* fields[5];
  for (int i = 0; i < 5; ++i) fields[i] = table->Fields()[i];
  for (int i = 0; i < Count; ++i) {
    const Sale& sale = Sales()[static_cast<size_t>(i)];
    table->Append();
    fields[0]->SetAsInteger(sale.id);
    fields[1]->SetAsString(sale.budget);
    fields[2]->SetAsFloat(sale.withd);
    fields[3]->SetAsInteger(sale.id % kJoinOther);
    fields[4]->SetAsInteger(sale.k2);
    table->Post();
  }
  table->First();
  return table;
}

std::unique_ptr<TlumMemTable> OtherTable() {
  auto table = std::make_unique<TlumMemTable>();
  table->FieldDefs().Add("code", ftInteger);
  table->FieldDefs().Add("name", ftString, 12);
  table->Open();
  for (int i = 0; i < kJoinOther; ++i) {
    table->Append();
    table->Fields()[0]->SetAsInteger(i);
    table->Fields()[1]->SetAsString("name" + std::to_string(i));
    table->Post();
  }
  table->First();
  return table;
}

struct OurSide {
  std::unique_ptr<TlumMemTable> sales = SalesTable(kRows);
  std::unique_ptr<TlumMemTable> main = SalesTable(kJoinMain);
  std::unique_ptr<TlumMemTable> other = OtherTable();
  std::unique_ptr<TDataSetQuery> query = [this] {
    auto q = std::make_unique<TDataSetQuery>(nullptr);
    q->SetShowWaitCursor(false);
    for (auto [dataset, alias] : {std::pair<TDataSet*, const char*>{sales.get(), "sales"},
                                  {main.get(), "main"},
                                  {other.get(), "other"}}) {
      sqlquery::TQueryDataSetItem* item = q->DataSets().Add();
      item->SetAlias(alias);
      item->SetDataSet(dataset);
    }
    return q;
  }();
};

OurSide& Ours() {
  static OurSide side;
  return side;
}

// Opens the statement and reads every row; returns the number of rows. Kept out of line so that
// an instruction-count profile can be limited to it (valgrind's --toggle-collect=*RunOurs*).
[[gnu::noinline]] int64_t RunOurs(const std::string& Sql) {
  TDataSetQuery& query = *Ours().query;
  query.Close();
  query.SQL().SetText(Sql);
  query.Open();
  int64_t rows = 0;
  TField* first = query.Fields()[0];
  for (query.First(); !query.Eof(); query.Next()) {
    benchmark::DoNotOptimize(first->AsString());
    ++rows;
  }
  query.Close();
  return rows;
}

// --- SQLite ---

sqlite3* Database() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    if (sqlite3_open(":memory:", &d) != SQLITE_OK) throw std::runtime_error("sqlite open");
    sqlite3_exec(d,
                 "create table sales (id integer, budget text, withd real, k1 integer, k2 integer);"
                 "create table main (id integer, budget text, withd real, k1 integer, k2 integer);"
                 "create table other (code integer, name text);",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(d, "begin", nullptr, nullptr, nullptr);
    for (const char* table : {"sales", "main"}) {
      sqlite3_stmt* insert = nullptr;
      sqlite3_prepare_v2(d,
                         (std::string("insert into ") + table + " values (?, ?, ?, ?, ?)").c_str(),
                         -1, &insert, nullptr);
      const int count = std::string(table) == "sales" ? kRows : kJoinMain;
      for (int i = 0; i < count; ++i) {
        const Sale& sale = Sales()[static_cast<size_t>(i)];
        sqlite3_bind_int(insert, 1, sale.id);
        sqlite3_bind_text(insert, 2, sale.budget.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_double(insert, 3, sale.withd);
        sqlite3_bind_int(insert, 4, sale.id % kJoinOther);
        sqlite3_bind_int(insert, 5, sale.k2);
        sqlite3_step(insert);
        sqlite3_reset(insert);
      }
      sqlite3_finalize(insert);
    }
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(d, "insert into other values (?, ?)", -1, &insert, nullptr);
    for (int i = 0; i < kJoinOther; ++i) {
      const std::string name = "name" + std::to_string(i);
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(d, "commit", nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}

[[gnu::noinline]] int64_t RunSqlite(const std::string& Sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(Database(), Sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(Database()));
  }
  int64_t rows = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    benchmark::DoNotOptimize(sqlite3_column_text(statement, 0));
    ++rows;
  }
  sqlite3_finalize(statement);
  return rows;
}

// --- The cases ---

struct Case {
  const char* name;
  const char* ours;
  const char* sqlite;
};

constexpr Case kCases[] = {
    {"GroupBySumCount1M", "select budget, sum(withd), count(*) from sales group by budget",
     "select budget, sum(withd), count(*) from sales group by budget"},
    {"EquiJoin100Kx10K", "select m.id, o.name from main m join other o on m.k1 = o.code",
     "select m.id, o.name from main m join other o on m.k1 = o.code"},
    {"OrderByTwoKeys1M", "select k1, k2, id from sales order by k1, k2",
     "select k1, k2, id from sales order by k1, k2"},
};

void BenchOurs(benchmark::State& State, const Case& C) {
  Ours();
  // The application's statements run with "." as the decimal separator whatever the user's is.
  TThreadFormatSettings settings(TFormatSettings{});
  int64_t rows = 0;
  bench::PeakMemory peak;
  const long faults = bench::MinorFaults();
  for (auto _ : State) rows = RunOurs(C.ours);
  State.counters["rows"] = static_cast<double>(rows);
  State.counters["faults"] =
      static_cast<double>(bench::MinorFaults() - faults) / static_cast<double>(State.iterations());
  bench::ReportPeak(State, peak);
}

void BenchSqlite(benchmark::State& State, const Case& C) {
  Database();
  int64_t rows = 0;
  bench::PeakMemory peak;
  const long faults = bench::MinorFaults();
  for (auto _ : State) rows = RunSqlite(C.sqlite);
  State.counters["rows"] = static_cast<double>(rows);
  State.counters["faults"] =
      static_cast<double>(bench::MinorFaults() - faults) / static_cast<double>(State.iterations());
  bench::ReportPeak(State, peak);
}

void Register() {
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark((std::string("Ours/") + c.name).c_str(), BenchOurs, c)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark((std::string("SQLite/") + c.name).c_str(), BenchSqlite, c)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  return bench::RunWithRatios(argc, argv);
}
