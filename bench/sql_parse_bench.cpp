// Preparing one long SQL statement in the table store beside SQLite: the time and the peak memory
// of a prepare (parse, checks and plan, no execution) of
//   SELECT c0 FROM s WHERE c0 IN (1000000, 1000001, ...)   (1 and 4 MiB of text)
//   SELECT c0 FROM s WHERE c0 IN (1000000, -1000001, ...)   (1 MiB of text)
// and of a select list that passes the most columns a result may have,
//   SELECT c0, c0, ..., c0 FROM s   (0.25 and 1 MiB of text)
// which both sides refuse (ours at its 1,025th column, SQLite at its 2,001st). The table s holds
// 1,000 rows of (pk, c0, c3) with an index on c0. Each iteration prepares the statement anew and
// frees it; the peak is the rise of the process's resident high-water mark over the case, and
// the counter "per_text_byte" gives it per byte of the statement's text.
#include <sqlite3.h>

#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "bench/store_bench_support.h"
#include "tablestore/sql/query_statement.h"
#include "tablestore/storage/store_engine_error.h"

namespace {

using namespace tablestore;

constexpr int32_t kRows = 1000;
constexpr const char* kTable = "s";

const std::vector<bench::TwoNumberRow>& Rows() {
  static const std::vector<bench::TwoNumberRow> rows = bench::RandomTwoNumberRows(5501, kRows);
  return rows;
}

bench::StoreEngine& OurStore() {
  static bench::StoreEngine* engine = [] {
    auto* made = new bench::StoreEngine("sqlparsebench", kRows);
    bench::CreateTwoNumberTable(made->Database(), kTable, Rows(), kRows, 2);
    return made;
  }();
  return *engine;
}

bench::SqliteFile& Lite() {
  static bench::SqliteFile* file = [] {
    auto* made = new bench::SqliteFile("sqlparsebench-lite");
    bench::CreateSqliteTwoNumberTable(*made, kTable, Rows(), kRows);
    made->Exec(std::string("CREATE INDEX ByC ON ") + kTable + "(c0)");
    return made;
  }();
  return *file;
}

// "SELECT c0 FROM s WHERE c0 IN (" and items from 1,000,000 on, each as written by Item, until the
// text holds Bytes, then ")".
template <typename TItem>
std::string InListStatement(size_t Bytes, TItem Item) {
  std::string text = std::string("SELECT c0 FROM ") + kTable + " WHERE c0 IN (";
  for (int64_t n = 1000000; text.size() < Bytes; ++n) {
    if (n != 1000000) text += ',';
    text += Item(n);
  }
  return text + ")";
}

std::string WholeNumberList(size_t Bytes) {
  return InListStatement(Bytes, [](int64_t N) { return std::to_string(N); });
}

std::string SignedList(size_t Bytes) {
  return InListStatement(Bytes,
                         [](int64_t N) { return (N % 2 == 0 ? "" : "-") + std::to_string(N); });
}

std::string WideSelectList(size_t Bytes) {
  std::string text = "SELECT c0";
  while (text.size() < Bytes) text += ",c0";
  return text + " FROM " + kTable;
}

void ReportPerTextByte(benchmark::State& State, const bench::PeakMemory& Peak, size_t Text) {
  bench::ReportPeak(State, Peak);
  State.counters["per_text_byte"] = Peak.MiB() * 1024 * 1024 / static_cast<double>(Text);
}

void Ours(benchmark::State& State, const std::string& Sql, bool Refused) {
  TDataDirectory& database = OurStore().Database();
  bench::PeakMemory peak;
  for (auto _ : State) {
    TQueryStatement statement(database);
    try {
      statement.Prepare(Sql, 1, 1);
      if (Refused) State.SkipWithError("the statement was prepared");
    } catch (const EStoreEngineError& e) {
      if (!Refused) State.SkipWithError(e.Message().c_str());
    }
  }
  ReportPerTextByte(State, peak, Sql.size());
}

void Sqlite(benchmark::State& State, const std::string& Sql, bool Refused) {
  sqlite3* db = Lite().Db();
  bench::PeakMemory peak;
  for (auto _ : State) {
    sqlite3_stmt* statement = nullptr;
    const int result = sqlite3_prepare_v2(db, Sql.c_str(), static_cast<int>(Sql.size()),
                                          &statement, nullptr);
    if ((result == SQLITE_OK) == Refused) State.SkipWithError(sqlite3_errmsg(db));
    sqlite3_finalize(statement);
  }
  ReportPerTextByte(State, peak, Sql.size());
}

void Register(const std::string& Name, const std::string& Sql, bool Refused) {
  benchmark::RegisterBenchmark(("Ours/" + Name).c_str(), Ours, Sql, Refused)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("SQLite/" + Name).c_str(), Sqlite, Sql, Refused)
      ->Unit(benchmark::kMillisecond);
}

void RegisterCases() {
  constexpr size_t kMiB = 1 << 20;
  Register("InList/Whole/1MiB", WholeNumberList(kMiB), false);
  Register("InList/Whole/4MiB", WholeNumberList(4 * kMiB), false);
  Register("InList/Signed/1MiB", SignedList(kMiB), false);
  Register("WideSelect/256KiB", WideSelectList(kMiB / 4), true);
  Register("WideSelect/1MiB", WideSelectList(kMiB), true);
}

}  // namespace

int main(int argc, char** argv) {
  RegisterCases();
  return bench::RunWithRatios(argc, argv);
}
