// A check register in the table store beside the same register in SQLite, both in file
// databases: 200,000 records (an AutoInc id, account, date, check number, payee, memo, amount and
// cleared flag) appended through one exclusive cursor (SQLite: prepared inserts in one
// transaction) with two secondary indexes, account + date and payee; then 20,000 lookups by payee;
// then a filter on one year of the ten the register spans, walked to its end.
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "bench/store_bench_support.h"
#include "platform/rtl/datetime.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_filter.h"
#include "tablestore/cursor/data_table.h"

namespace {

using namespace tablestore;

constexpr int32_t kRecords = 200000;
constexpr int32_t kLookups = 20000;
constexpr int32_t kPayees = 2000;
constexpr int32_t kYears = 10;
constexpr int32_t kFirstYear = 2015;
constexpr int32_t kFilterYear = 2019;
constexpr uint16_t kPayeeLength = 40;
constexpr uint16_t kMemoLength = 60;

// Field numbers and index slots of the register.
constexpr int32_t kId = 1;
constexpr int32_t kAccount = 2;
constexpr int32_t kDate = 3;
constexpr int32_t kCheckNo = 4;
constexpr int32_t kPayee = 5;
constexpr int32_t kMemo = 6;
constexpr int32_t kAmount = 7;
constexpr int32_t kCleared = 8;
constexpr uint8_t kByAccountDate = 1;
constexpr uint8_t kByPayee = 2;

struct Entry {
  int32_t Account;
  int32_t Day;  // days as the date field stores them
  int32_t CheckNo;
  std::string Payee;
  std::string Memo;
  double Amount;
  bool Cleared;
};

int32_t DayOf(int32_t Year, int32_t Month, int32_t Day) {
  return DateTimeToTimeStamp(EncodeDate(Year, Month, Day)).Date;
}

std::string Words(std::mt19937& Random, size_t Length) {
  static const char* const kWords[] = {"grocery", "rent",  "fuel",    "market", "north",
                                       "supply",  "cafe",  "service", "office", "garden",
                                       "repair",  "books", "school",  "health", "travel"};
  std::string text;
  while (text.size() < Length) {
    if (!text.empty()) text += ' ';
    text += kWords[Random() % std::size(kWords)];
  }
  text.resize(Length);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

const std::vector<std::string>& Payees() {
  static const std::vector<std::string> payees = [] {
    std::mt19937 random(11);
    std::vector<std::string> out;
    for (int32_t i = 0; i < kPayees; ++i) {
      out.push_back(Words(random, 12 + random() % 20) + " " + std::to_string(i));
    }
    return out;
  }();
  return payees;
}

// The register in date order, as it is kept.
const std::vector<Entry>& Entries() {
  static const std::vector<Entry> entries = [] {
    std::mt19937 random(2024);
    const int32_t first = DayOf(kFirstYear, 1, 1);
    const int32_t days = DayOf(kFirstYear + kYears, 1, 1) - first;
    std::vector<Entry> out;
    out.reserve(kRecords);
    for (int32_t i = 0; i < kRecords; ++i) {
      Entry entry;
      entry.Account = 1 + static_cast<int32_t>(random() % 20);
      entry.Day = first + static_cast<int32_t>(int64_t{i} * days / kRecords);
      entry.CheckNo = random() % 3 == 0 ? 1000 + i : 0;
      entry.Payee = Payees()[random() % kPayees];
      entry.Memo = Words(random, 20 + random() % (kMemoLength - 20));
      entry.Amount = static_cast<double>(static_cast<int32_t>(random() % 200000) - 100000) / 100;
      entry.Cleared = random() % 4 != 0;
      out.push_back(std::move(entry));
    }
    return out;
  }();
  return entries;
}

const std::vector<std::string>& LookupPayees() {
  static const std::vector<std::string> payees = [] {
    std::mt19937 random(77);
    std::vector<std::string> out;
    for (int32_t i = 0; i < kLookups; ++i) out.push_back(Payees()[random() % kPayees]);
    return out;
  }();
  return payees;
}

// The records of the filter's year, for checking both sides.
int32_t FilterYearCount() {
  static const int32_t count = [] {
    const int32_t from = DayOf(kFilterYear, 1, 1);
    const int32_t to = DayOf(kFilterYear + 1, 1, 1);
    int32_t n = 0;
    for (const Entry& entry : Entries()) n += entry.Day >= from && entry.Day < to ? 1 : 0;
    return n;
  }();
  return count;
}

// --- The table store ---

TTableDefinition RegisterDefinition() {
  TTableDefinition definition;
  definition.IndexPageSize = 4096;
  definition.Fields = {bench::Field("Id", kFieldTypeInteger, 0, kSubTypeAutoInc),
                       bench::Field("Account", kFieldTypeInteger),
                       bench::Field("Date", kFieldTypeDate),
                       bench::Field("CheckNo", kFieldTypeInteger),
                       bench::Field("Payee", kFieldTypeString, kPayeeLength),
                       bench::Field("Memo", kFieldTypeString, kMemoLength),
                       bench::Field("Amount", kFieldTypeFloat),
                       bench::Field("Cleared", kFieldTypeBoolean)};
  bench::LayOutFields(definition.Fields);
  definition.Indexes[kPrimaryIndexSlot] = IndexDescriptor::DefaultPrimary();
  definition.Indexes[kByAccountDate] =
      bench::Index(definition.Fields, "ByAccountDate", {kAccount, kDate}, false);
  definition.Indexes[kByPayee] = bench::Index(definition.Fields, "ByPayee", {kPayee}, false);
  definition.SecondaryIndexCount = 2;
  definition.Indexes[kTextIndexSlot] = DefaultTextIndexDescriptor();
  return definition;
}

template <typename T>
void Put(TDataCursor& Cursor, int32_t Field, std::span<uint8_t> Record, const T& Value) {
  Cursor.SetFieldValue(Field, Record,
                       std::span(reinterpret_cast<const uint8_t*>(&Value), sizeof Value));
}

void PutText(TDataCursor& Cursor, int32_t Field, std::span<uint8_t> Record,
             const std::string& Text) {
  Cursor.SetFieldValue(Field, Record,
                       std::span(reinterpret_cast<const uint8_t*>(Text.c_str()), Text.size() + 1));
}

// Appends the register to the empty table through one exclusive cursor, as a dataset does:
// a new record, its values set field by field, then the append.
void AppendRegister(TDataDirectory& Database, const std::string& Table) {
  TDataCursor cursor(Database);
  cursor.SetTableName(Table);
  cursor.SetExclusive(true);
  cursor.OpenCursor();
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  for (const Entry& entry : Entries()) {
    cursor.InitRecord(record);
    Put(cursor, kAccount, record, entry.Account);
    Put(cursor, kDate, record, entry.Day);
    if (entry.CheckNo != 0) Put(cursor, kCheckNo, record, entry.CheckNo);
    PutText(cursor, kPayee, record, entry.Payee);
    PutText(cursor, kMemo, record, entry.Memo);
    Put(cursor, kAmount, record, entry.Amount);
    Put(cursor, kCleared, record, static_cast<uint16_t>(entry.Cleared));
    cursor.AppendRecord(record, {});
  }
  cursor.CloseCursor();
}

void CreateRegister(TDataDirectory& Database, const std::string& Name) {
  Database.CloseTable(Database.CreateTable(Name, RegisterDefinition(), false), {});
}

class Store {
 public:
  Store() : engine_("registerbench", kRecords) {
    CreateRegister(engine_.Database(), "Register");
    AppendRegister(engine_.Database(), "Register");
    cursor_ = std::make_unique<TDataCursor>(engine_.Database());
    cursor_->SetTableName("Register");
    cursor_->OpenCursor();
    if (cursor_->GetRecordCount() != kRecords) throw std::runtime_error("records were lost");
    // Reads every page once, as SQLite's pages are cached from the inserts.
    for (const uint8_t index : {kByAccountDate, kByPayee}) {
      cursor_->SetIndexNumber(index);
      cursor_->SetToBegin();
      std::vector<uint8_t> record(static_cast<size_t>(cursor_->GetRecordSize()));
      while (cursor_->GetNextRecord(record) == 0) {
      }
    }
  }

  bench::StoreEngine& Engine() { return engine_; }
  TDataCursor& Cursor() { return *cursor_; }

 private:
  bench::StoreEngine engine_;
  std::unique_ptr<TDataCursor> cursor_;
};

Store& TheStore() {
  static Store store;
  return store;
}

// Reads the values a register view shows of a record.
double Consume(TDataCursor& Cursor, std::span<const uint8_t> Record) {
  int32_t account = 0;
  int32_t day = 0;
  double amount = 0;
  char payee[kPayeeLength + 1] = {};
  Cursor.GetFieldValue(kAccount, Record, std::span(reinterpret_cast<uint8_t*>(&account), 4));
  Cursor.GetFieldValue(kDate, Record, std::span(reinterpret_cast<uint8_t*>(&day), 4));
  Cursor.GetFieldValue(kAmount, Record, std::span(reinterpret_cast<uint8_t*>(&amount), 8));
  Cursor.GetFieldValue(kPayee, Record, std::span(reinterpret_cast<uint8_t*>(payee), sizeof payee));
  return account + day + amount + static_cast<double>(strnlen(payee, sizeof payee));
}

void OursAppend(benchmark::State& State) {
  Store& store = TheStore();
  TDataDirectory& database = store.Engine().Database();
  int32_t round = 0;
  for (auto _ : State) {
    State.PauseTiming();
    const std::string name = "Appended" + std::to_string(++round);
    CreateRegister(database, name);
    State.ResumeTiming();
    AppendRegister(database, name);
    State.PauseTiming();
    database.DeleteTable(name);
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * kRecords);
}

void OursLookup(benchmark::State& State) {
  TDataCursor& cursor = TheStore().Cursor();
  cursor.SetIndexNumber(kByPayee);
  std::vector<uint8_t> values(static_cast<size_t>(cursor.GetRecordSize()));
  std::vector<uint8_t> record(values.size());
  for (auto _ : State) {
    double sum = 0;
    for (const std::string& payee : LookupPayees()) {
      cursor.ClearRecord(values);
      PutText(cursor, kPayee, values, payee);
      if (!cursor.FindKey(false, values, record, 0, false, 1)) {
        throw std::runtime_error("payee not found");
      }
      sum += Consume(cursor, record);
    }
    benchmark::DoNotOptimize(sum);
  }
  State.SetItemsProcessed(State.iterations() * kLookups);
}

void OursFilter(benchmark::State& State) {
  TDataCursor& cursor = TheStore().Cursor();
  cursor.SetIndexNumber(kPrimaryIndexSlot);
  const std::string text = "Date >= '" + std::to_string(kFilterYear) + "-01-01' AND Date < '" +
                           std::to_string(kFilterYear + 1) + "-01-01'";
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  for (auto _ : State) {
    TFilter* filter = cursor.AddFilter(nullptr, text, {});
    cursor.ActivateFilter(filter);
    double sum = 0;
    int32_t count = 0;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record) == 0) {
      sum += Consume(cursor, record);
      ++count;
    }
    cursor.DropFilter(filter);
    if (count != FilterYearCount()) throw std::runtime_error("the filter missed records");
    benchmark::DoNotOptimize(sum);
  }
  State.SetItemsProcessed(State.iterations() * FilterYearCount());
}

// --- SQLite ---

constexpr const char* kCreate =
    "CREATE TABLE register (id INTEGER PRIMARY KEY AUTOINCREMENT, account INTEGER, date INTEGER, "
    "check_no INTEGER, payee VARCHAR(40), memo VARCHAR(60), amount REAL, cleared INTEGER)";

void CreateSqliteRegister(bench::SqliteFile& Sqlite, const std::string& Table) {
  std::string create = kCreate;
  create.replace(create.find("register"), 8, Table);
  Sqlite.Exec(create);
  Sqlite.Exec("CREATE INDEX " + Table + "_account_date ON " + Table + " (account, date)");
  Sqlite.Exec("CREATE INDEX " + Table + "_payee ON " + Table + " (payee)");
}

void BindText(sqlite3_stmt* Statement, int Column, const std::string& Text) {
  sqlite3_bind_text(Statement, Column, Text.data(), static_cast<int>(Text.size()), SQLITE_STATIC);
}

void AppendSqliteRegister(bench::SqliteFile& Sqlite, const std::string& Table) {
  Sqlite.Exec("BEGIN");
  sqlite3_stmt* insert = Sqlite.Prepare("INSERT INTO " + Table +
                                        " (account, date, check_no, payee, memo, amount, cleared) "
                                        "VALUES (?, ?, ?, ?, ?, ?, ?)");
  for (const Entry& entry : Entries()) {
    sqlite3_bind_int(insert, 1, entry.Account);
    sqlite3_bind_int(insert, 2, entry.Day);
    if (entry.CheckNo != 0) {
      sqlite3_bind_int(insert, 3, entry.CheckNo);
    } else {
      sqlite3_bind_null(insert, 3);
    }
    BindText(insert, 4, entry.Payee);
    BindText(insert, 5, entry.Memo);
    sqlite3_bind_double(insert, 6, entry.Amount);
    sqlite3_bind_int(insert, 7, entry.Cleared ? 1 : 0);
    bench::Check(sqlite3_step(insert), Sqlite.Db());
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Sqlite.Exec("COMMIT");
}

class Sqlite : public bench::SqliteFile {
 public:
  Sqlite() : bench::SqliteFile("registerbench-sqlite") {
    CreateSqliteRegister(*this, "register");
    AppendSqliteRegister(*this, "register");
  }
};

Sqlite& TheSqlite() {
  static Sqlite sqlite;
  return sqlite;
}

double Consume(sqlite3_stmt* Statement) {
  return sqlite3_column_int(Statement, 1) + sqlite3_column_int(Statement, 2) +
         sqlite3_column_double(Statement, 6) +
         static_cast<double>(sqlite3_column_bytes(Statement, 4));
}

constexpr const char* kColumns = "id, account, date, check_no, payee, memo, amount, cleared";

void SqliteAppend(benchmark::State& State) {
  Sqlite& sqlite = TheSqlite();
  int32_t round = 0;
  for (auto _ : State) {
    State.PauseTiming();
    const std::string name = "appended" + std::to_string(++round);
    CreateSqliteRegister(sqlite, name);
    State.ResumeTiming();
    AppendSqliteRegister(sqlite, name);
    State.PauseTiming();
    sqlite.Exec("DROP TABLE " + name);
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * kRecords);
}

void SqliteLookup(benchmark::State& State) {
  Sqlite& sqlite = TheSqlite();
  sqlite3_stmt* select = sqlite.Prepare(std::string("SELECT ") + kColumns +
                                        " FROM register WHERE payee = ? ORDER BY payee LIMIT 1");
  for (auto _ : State) {
    double sum = 0;
    for (const std::string& payee : LookupPayees()) {
      BindText(select, 1, payee);
      if (sqlite3_step(select) != SQLITE_ROW) throw std::runtime_error("payee not found");
      sum += Consume(select);
      sqlite3_reset(select);
    }
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(select);
  State.SetItemsProcessed(State.iterations() * kLookups);
}

void SqliteFilter(benchmark::State& State) {
  Sqlite& sqlite = TheSqlite();
  sqlite3_stmt* select = sqlite.Prepare(std::string("SELECT ") + kColumns +
                                        " FROM register WHERE date >= ? AND date < ?");
  for (auto _ : State) {
    sqlite3_bind_int(select, 1, DayOf(kFilterYear, 1, 1));
    sqlite3_bind_int(select, 2, DayOf(kFilterYear + 1, 1, 1));
    double sum = 0;
    int32_t count = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      sum += Consume(select);
      ++count;
    }
    sqlite3_reset(select);
    if (count != FilterYearCount()) throw std::runtime_error("the filter missed records");
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(select);
  State.SetItemsProcessed(State.iterations() * FilterYearCount());
}

}  // namespace

BENCHMARK(OursAppend)->Name("Ours/Append200k")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(SqliteAppend)->Name("SQLite/Append200k")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(OursLookup)->Name("Ours/Lookup20k")->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteLookup)->Name("SQLite/Lookup20k")->Unit(benchmark::kMillisecond);
BENCHMARK(OursFilter)->Name("Ours/DateFilter10pc")->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteFilter)->Name("SQLite/DateFilter10pc")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  return bench::RunWithRatios(argc, argv);
}
