// A check register in the table store beside the same register in SQLite, both in file
// databases, at 50,000, 200,000 and 1,000,000 rows.
//
// The table "register": recno (AutoInc; SQLite INTEGER PRIMARY KEY), bank, account, currency,
// dates (DATE; SQLite TEXT 'YYYY-MM-DD'), checknum, payee VARCHAR(40), withdrawal and deposit
// (MONEY; SQLite REAL), budget VARCHAR(20), memo VARCHAR(60), with secondary indexes on payee and
// on dates. Row x (x = 1, 2, ...) holds bank 'Bank'||(x%5), account 'Acct'||(x%20), currency
// 'USD', the day 40000+(x%3650) (days since 30 December 1899), checknum x, payee
// 'Payee'||(x%997), withdrawal (x%1000)/10, deposit (x%777)/10, budget 'Budget'||(x%40) and memo
// 'memo text '||x. A table "budgets" holds the 40 budgets with an amount each, indexed on budget.
//
// Cases, each under one name on both sides ("Ours/<case>" and "SQLite/<case>"):
// - Insert/<size>/<durability>: the rows into an empty register in one transaction; ours through
//   a cursor inside StartTransaction / Commit ("/cursor") and through a prepared SQL INSERT
//   between START TRANSACTION and COMMIT ("/sql"), SQLite through the same prepared INSERT.
// - SingleRowTransactions/<size>/<durability>: 1,000 transactions of one row each, appended to
//   the register of that size (through a cursor; SQLite: BEGIN, the INSERT, COMMIT).
// - Appends/<size>: 1,000 rows appended through a non-exclusive cursor outside any transaction
//   (SQLite: the INSERT in autocommit), each written at once but not flushed.
// - GroupBy, DateRangeCount, QuarterRows, JoinQuarter /<size>: one prepared SELECT of the same
//   text on both sides, every row of its result stepped.
// - Lookups/<size>: 20,000 lookups of a payee's first row (ours through the payee index, SQLite a
//   prepared SELECT inside one read transaction).
// Durability is matched both ways: "unflushed" is ours without ForceFlush beside SQLite with
// synchronous=OFF, "flushed" ours with ForceFlush (COMMIT FLUSH) beside synchronous=FULL. SQLite
// runs in its default rollback journal ("SQLite/<case>") and, for the writing cases, in the mode a
// user of many small transactions picks, journal_mode=WAL ("SQLiteWAL/<case>", a database of its
// own; its automatic checkpoints as they come). Each case measures a steady state: before it
// starts, it runs its work once untimed (a tenth of it for the single rows and the appends), so
// that neither side's one-time costs (caches grown, files made) fall on whichever case comes
// first. Each case reports its peak memory; the writing cases report the bytes written per row
// (wchar: handed to write calls, stored: counted for the disk) beside the record's size. Every
// result is checked against what the row formula gives.
#include <sqlite3.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/peak_memory.h"
#include "bench/ratio_reporter.h"
#include "bench/store_bench_support.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/testing/io_counters.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/sql/query_statement.h"

namespace {

using namespace tablestore;
using testing_support::IoCounters;

constexpr int32_t kSizes[] = {50000, 200000, 1000000};
constexpr int32_t kSingleRows = 1000;
// The single-row transactions and the appends a case makes untimed before it measures.
constexpr int32_t kWarmUpRows = kSingleRows / 10;
constexpr int32_t kLookups = 20000;
constexpr int32_t kBudgets = 40;
constexpr int32_t kPayees = 997;
constexpr int32_t kDays = 3650;
constexpr int32_t kFirstDay = 40000;

// Field numbers (from 1) and index slots of the register.
enum RegisterField : int32_t {
  kRecNo = 1,
  kBank,
  kAccount,
  kCurrency,
  kDates,
  kCheckNum,
  kPayee,
  kWithdrawal,
  kDeposit,
  kBudget,
  kMemo,
};
constexpr int32_t kLastField = kMemo;
constexpr uint8_t kByPayee = 1;
constexpr uint8_t kByDates = 2;

// The quarter the range cases read: [kQuarterFrom, kQuarterTo).
constexpr const char* kQuarterFrom = "2015-01-01";
constexpr const char* kQuarterTo = "2015-04-01";

// ---- The rows

struct Row {
  std::string Bank, Account, Currency, DateText, Payee, Budget, Memo;
  int32_t Day = 0;  // as the date field stores it
  int32_t CheckNum = 0;
  double Withdrawal = 0, Deposit = 0;
};

int32_t StoredDay(int32_t Serial) {
  return DateTimeToTimeStamp(static_cast<TDateTime>(Serial)).Date;
}

const std::vector<std::string>& DateTexts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    for (int32_t d = 0; d < kDays; ++d) {
      out.push_back(FormatDateTime("yyyy-mm-dd", static_cast<TDateTime>(kFirstDay + d)));
    }
    return out;
  }();
  return texts;
}

void MakeRow(int64_t X, Row& Out) {
  Out.Bank = "Bank" + std::to_string(X % 5);
  Out.Account = "Acct" + std::to_string(X % 20);
  Out.Currency = "USD";
  Out.DateText = DateTexts()[static_cast<size_t>(X % kDays)];
  Out.Day = StoredDay(kFirstDay + static_cast<int32_t>(X % kDays));
  Out.CheckNum = static_cast<int32_t>(X);
  Out.Payee = "Payee" + std::to_string(X % kPayees);
  Out.Withdrawal = static_cast<double>(X % 1000) / 10;
  Out.Deposit = static_cast<double>(X % 777) / 10;
  Out.Budget = "Budget" + std::to_string(X % kBudgets);
  Out.Memo = "memo text " + std::to_string(X);
}

// What the row formula gives for the rows 1..Rows.
struct Expected {
  int64_t QuarterRows = 0;
};

Expected ExpectedOf(int32_t Rows) {
  Expected out;
  for (int32_t x = 1; x <= Rows; ++x) {
    const std::string& text = DateTexts()[static_cast<size_t>(x % kDays)];
    if (text >= kQuarterFrom && text < kQuarterTo) ++out.QuarterRows;
  }
  return out;
}

std::string SizeName(int32_t Size) {
  return Size >= 1000000 ? std::to_string(Size / 1000000) + "M" : std::to_string(Size / 1000) + "k";
}

// ---- The statements, one text for both sides

constexpr const char* kInsert =
    "INSERT INTO register (bank, account, currency, dates, checknum, payee, withdrawal, deposit, "
    "budget, memo) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

struct Query {
  const char* Name;
  const char* Text;
};

const Query kQueries[] = {
    {"GroupBy",
     "SELECT budget, SUM(withdrawal), SUM(deposit), COUNT(*) FROM register GROUP BY budget"},
    {"DateRangeCount",
     "SELECT COUNT(*) FROM register WHERE dates >= '2015-01-01' AND dates < '2015-04-01'"},
    {"QuarterRows",
     "SELECT recno, payee, withdrawal FROM register WHERE dates >= '2015-01-01' AND dates < "
     "'2015-04-01'"},
    {"JoinQuarter",
     "SELECT r.recno, r.withdrawal, b.amount FROM register r, budgets b WHERE r.budget = "
     "b.budget AND r.dates >= '2015-01-01' AND r.dates < '2015-04-01'"},
};

// The rows each query gives over the register's rows 1..Rows.
int64_t ExpectedRows(const Query& Q, int32_t Rows) {
  const std::string name = Q.Name;
  if (name == "GroupBy") return std::min(Rows, kBudgets);
  if (name == "DateRangeCount") return 1;
  return ExpectedOf(Rows).QuarterRows;
}

// ---- The table store

bench::StoreEngine& Engine() {
  static bench::StoreEngine engine("registerbench", 2 * kSizes[std::size(kSizes) - 1]);
  return engine;
}

TTableDefinition RegisterDefinition() {
  using bench::Field;
  TTableDefinition definition;
  definition.IndexPageSize = 4096;
  definition.Fields = {Field("recno", kFieldTypeInteger, 0, kSubTypeAutoInc),
                       Field("bank", kFieldTypeString, 20),
                       Field("account", kFieldTypeString, 20),
                       Field("currency", kFieldTypeString, 3),
                       Field("dates", kFieldTypeDate),
                       Field("checknum", kFieldTypeInteger),
                       Field("payee", kFieldTypeString, 40),
                       Field("withdrawal", kFieldTypeFloat, 0, kSubTypeMoney),
                       Field("deposit", kFieldTypeFloat, 0, kSubTypeMoney),
                       Field("budget", kFieldTypeString, 20),
                       Field("memo", kFieldTypeString, 60)};
  bench::LayOutFields(definition.Fields);
  definition.Indexes[kPrimaryIndexSlot] = IndexDescriptor::DefaultPrimary();
  definition.Indexes[kByPayee] = bench::Index(definition.Fields, "ByPayee", {kPayee}, false);
  definition.Indexes[kByDates] = bench::Index(definition.Fields, "ByDates", {kDates}, false);
  definition.SecondaryIndexCount = 2;
  definition.Indexes[kTextIndexSlot] = DefaultTextIndexDescriptor();
  return definition;
}

void CreateRegister(TDataDirectory& Database, const std::string& Name) {
  Database.CloseTable(Database.CreateTable(Name, RegisterDefinition(), false), {});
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

// Appends rows From..To through a cursor of the table, as a dataset does: a new record, its
// values set field by field, then the append, which stores the record's hash of its values (a
// record stored without it would not match its body when read back).
class Appender {
 public:
  Appender(TDataDirectory& Database, const std::string& Table, bool Exclusive) : cursor_(Database) {
    cursor_.SetTableName(Table);
    cursor_.SetExclusive(Exclusive);
    cursor_.OpenCursor();
    record_.resize(static_cast<size_t>(cursor_.GetRecordSize()));
  }

  void Append(int64_t From, int64_t To) {
    for (int64_t x = From; x <= To; ++x) {
      MakeRow(x, row_);
      cursor_.InitRecord(record_);
      PutText(cursor_, kBank, record_, row_.Bank);
      PutText(cursor_, kAccount, record_, row_.Account);
      PutText(cursor_, kCurrency, record_, row_.Currency);
      Put(cursor_, kDates, record_, row_.Day);
      Put(cursor_, kCheckNum, record_, row_.CheckNum);
      PutText(cursor_, kPayee, record_, row_.Payee);
      Put(cursor_, kWithdrawal, record_, row_.Withdrawal);
      Put(cursor_, kDeposit, record_, row_.Deposit);
      PutText(cursor_, kBudget, record_, row_.Budget);
      PutText(cursor_, kMemo, record_, row_.Memo);
      cursor_.AppendRecord(record_, {.ComputeHash = true});
    }
  }

  TDataCursor& Cursor() { return cursor_; }
  int32_t RecordSize() const { return static_cast<int32_t>(record_.size()); }

 private:
  TDataCursor cursor_;
  std::vector<uint8_t> record_;
  Row row_;
};

// The parameter record of the INSERT: the register's fields bank..memo laid out one after the
// other, as a query component hands them over.
class InsertParams {
 public:
  explicit InsertParams(TDataDirectory& Database, const std::string& Table) {
    TDataCursor cursor(Database);
    cursor.SetTableName(Table);
    cursor.OpenCursor();
    uint16_t offset = 0;
    for (int32_t n = kBank; n <= kLastField; ++n) {
      FieldDescriptor def = cursor.GetTableFieldDef(n);
      def.SetOffset(offset);
      offset = static_cast<uint16_t>(offset + 1 + def.DataSize());
      defs_.push_back(def);
    }
    data_.resize(offset);
  }

  // The parameters of row X.
  std::span<const uint8_t> Of(int64_t X) {
    MakeRow(X, row_);
    std::fill(data_.begin(), data_.end(), 0);
    Text(kBank, row_.Bank);
    Text(kAccount, row_.Account);
    Text(kCurrency, row_.Currency);
    Value(kDates, row_.Day);
    Value(kCheckNum, row_.CheckNum);
    Text(kPayee, row_.Payee);
    Value(kWithdrawal, row_.Withdrawal);
    Value(kDeposit, row_.Deposit);
    Text(kBudget, row_.Budget);
    Text(kMemo, row_.Memo);
    return data_;
  }

  uint16_t Count() const { return static_cast<uint16_t>(defs_.size()); }
  const std::vector<FieldDescriptor>& Defs() const { return defs_; }

 private:
  uint8_t* Slot(int32_t Field) {
    const FieldDescriptor& def = defs_[static_cast<size_t>(Field - kBank)];
    data_[def.Offset()] = 1;
    return data_.data() + def.Offset() + 1;
  }
  void Text(int32_t Field, const std::string& Value) {
    std::memcpy(Slot(Field), Value.c_str(), Value.size() + 1);
  }
  template <typename T>
  void Value(int32_t Field, const T& Value) {
    std::memcpy(Slot(Field), &Value, sizeof Value);
  }

  std::vector<FieldDescriptor> defs_;
  std::vector<uint8_t> data_;
  Row row_;
};

// Runs a statement without parameters and without a result.
void Run(TDataDirectory& Database, const std::string& Text) {
  TQueryStatement statement(Database);
  statement.Prepare(Text, 1, 1);
  TDataCursor* result = nullptr;
  statement.Execute(result, 0, {}, {}, false, false, false);
}

// One register of a size: its database with the register of Rows rows (growing by the cases
// that append) and the budgets table.
class StoreRegister {
 public:
  explicit StoreRegister(int32_t Size)
      : database_(Engine().OpenDatabase("Register" + std::to_string(Size))), rows_(Size) {
    CreateRegister(database_, "register");
    {
      Appender appender(database_, "register", true);
      appender.Append(1, Size);
    }
    TTableDefinition budgets;
    budgets.IndexPageSize = 4096;
    budgets.Fields = {bench::Field("budget", kFieldTypeString, 20),
                      bench::Field("amount", kFieldTypeFloat, 0, kSubTypeMoney)};
    bench::LayOutFields(budgets.Fields);
    budgets.Indexes[kPrimaryIndexSlot] = IndexDescriptor::DefaultPrimary();
    budgets.Indexes[1] = bench::Index(budgets.Fields, "ByBudget", {1}, false);
    budgets.SecondaryIndexCount = 1;
    budgets.Indexes[kTextIndexSlot] = DefaultTextIndexDescriptor();
    database_.CloseTable(database_.CreateTable("budgets", budgets, false), {});
    TDataCursor cursor(database_);
    cursor.SetTableName("budgets");
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
    for (int32_t b = 0; b < kBudgets; ++b) {
      cursor.InitRecord(record);
      PutText(cursor, 1, record, "Budget" + std::to_string(b));
      Put(cursor, 2, record, static_cast<double>(b) * 100);
      cursor.AppendRecord(record, {.ComputeHash = true});
    }
    cursor.CloseCursor();
    // The register's cursor for the lookups, which also keeps its table and caches open.
    reader_ = std::make_unique<TDataCursor>(database_);
    reader_->SetTableName("register");
    reader_->OpenCursor();
    // Reads every record and index page once, as SQLite's pages are cached from the inserts.
    std::vector<uint8_t> row(static_cast<size_t>(reader_->GetRecordSize()));
    for (const uint8_t index : {uint8_t{kPrimaryIndexSlot}, kByPayee, kByDates}) {
      reader_->SetIndexNumber(index);
      reader_->SetToBegin();
      while (reader_->GetNextRecord(row) == 0) {
      }
    }
  }

  TDataDirectory& Database() { return database_; }
  TDataCursor& Reader() { return *reader_; }
  int32_t& Rows() { return rows_; }

 private:
  TDataDirectory& database_;
  int32_t rows_;
  std::unique_ptr<TDataCursor> reader_;
};

StoreRegister& OurRegister(int32_t Size) {
  // The engine goes after the registers that use it.
  Engine();
  static std::map<int32_t, std::unique_ptr<StoreRegister>> registers;
  auto& entry = registers[Size];
  if (!entry) entry = std::make_unique<StoreRegister>(Size);
  return *entry;
}

// ---- SQLite

constexpr const char* kSqliteCreate =
    "CREATE TABLE register (recno INTEGER PRIMARY KEY, bank TEXT, account TEXT, currency TEXT, "
    "dates TEXT, checknum INTEGER, payee TEXT, withdrawal REAL, deposit REAL, budget TEXT, memo "
    "TEXT); CREATE INDEX register_payee ON register (payee); CREATE INDEX register_dates ON "
    "register (dates)";

void BindText(sqlite3_stmt* Statement, int Column, const std::string& Text) {
  sqlite3_bind_text(Statement, Column, Text.data(), static_cast<int>(Text.size()), SQLITE_STATIC);
}

// Inserts rows From..To through the prepared INSERT, in the caller's transaction or in autocommit.
void SqliteInsert(bench::SqliteFile& Sqlite, sqlite3_stmt* Insert, int64_t From, int64_t To) {
  Row row;
  for (int64_t x = From; x <= To; ++x) {
    MakeRow(x, row);
    BindText(Insert, 1, row.Bank);
    BindText(Insert, 2, row.Account);
    BindText(Insert, 3, row.Currency);
    BindText(Insert, 4, row.DateText);
    sqlite3_bind_int(Insert, 5, row.CheckNum);
    BindText(Insert, 6, row.Payee);
    sqlite3_bind_double(Insert, 7, row.Withdrawal);
    sqlite3_bind_double(Insert, 8, row.Deposit);
    BindText(Insert, 9, row.Budget);
    BindText(Insert, 10, row.Memo);
    bench::Check(sqlite3_step(Insert), Sqlite.Db());
    sqlite3_reset(Insert);
  }
}

class SqliteRegister : public bench::SqliteFile {
 public:
  SqliteRegister(int32_t Size, bool Wal)
      : bench::SqliteFile(Wal ? "registerbench-sqlitewal" : "registerbench-sqlite"), rows_(Size) {
    if (Wal) Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=OFF");
    Exec(kSqliteCreate);
    Exec("BEGIN");
    sqlite3_stmt* insert = Prepare(kInsert);
    SqliteInsert(*this, insert, 1, Size);
    sqlite3_finalize(insert);
    Exec(
        "CREATE TABLE budgets (budget TEXT, amount REAL); CREATE INDEX budgets_budget ON "
        "budgets (budget)");
    for (int32_t b = 0; b < kBudgets; ++b) {
      Exec("INSERT INTO budgets VALUES ('Budget" + std::to_string(b) + "', " +
           std::to_string(b * 100) + ")");
    }
    Exec("COMMIT");
  }

  int32_t& Rows() { return rows_; }

 private:
  int32_t rows_;
};

// SQLite's register of a size, in its default journal mode or in WAL mode.
SqliteRegister& TheirRegister(int32_t Size, bool Wal = false) {
  static std::map<std::pair<int32_t, bool>, std::unique_ptr<SqliteRegister>> registers;
  auto& entry = registers[{Size, Wal}];
  if (!entry) entry = std::make_unique<SqliteRegister>(Size, Wal);
  return *entry;
}

void SetSynchronous(bench::SqliteFile& Sqlite, bool Flushed) {
  Sqlite.Exec(std::string("PRAGMA synchronous=") + (Flushed ? "FULL" : "OFF"));
}

// Before a flushed case, writes out what earlier cases and the registers' set-up left unsynced,
// so that the case's first sync does not pay for the pages of others (on either side).
void SettleDisk(bool Flushed) {
  if (Flushed) ::sync();
}

// ---- Reporting

// Notes the bytes written per row and the record's size.
void ReportWrites(benchmark::State& State, const IoCounters& Written, int64_t Rows,
                  int32_t RecordSize) {
  if (Rows <= 0) return;
  State.counters["wchar/row"] = static_cast<double>(Written.Written) / static_cast<double>(Rows);
  State.counters["stored/row"] = static_cast<double>(Written.Stored) / static_cast<double>(Rows);
  State.counters["record_bytes"] = RecordSize;
}

// ---- The cases

// The register's CREATE statements for a table of another name.
std::string SqliteCreate(const std::string& Table) {
  std::string text = kSqliteCreate;
  for (size_t at = text.find("register"); at != std::string::npos;
       at = text.find("register", at + Table.size())) {
    text.replace(at, 8, Table);
  }
  return text;
}

std::string InsertInto(const std::string& Table) {
  std::string text = kInsert;
  text.replace(text.find("register"), 8, Table);
  return text;
}

enum class InsertWay { Cursor, Sql };

void OursInsert(benchmark::State& State, int32_t Size, bool Flushed, InsertWay Way) {
  TDataDirectory& database = OurRegister(Size).Database();
  const std::string table = "register_new";
  IoCounters written;
  int32_t recordSize = 0;
  // One insert into a new table; only the insert itself is timed (Timed: the case's State).
  const auto insertOnce = [&](benchmark::State* Timed) {
    if (Timed != nullptr) Timed->PauseTiming();
    CreateRegister(database, table);
    std::unique_ptr<Appender> appender;
    std::unique_ptr<InsertParams> params;
    std::unique_ptr<TQueryStatement> insert;
    if (Way == InsertWay::Cursor) {
      appender = std::make_unique<Appender>(database, table, false);
    } else {
      params = std::make_unique<InsertParams>(database, table);
      insert = std::make_unique<TQueryStatement>(database);
      insert->Prepare(InsertInto(table), 1, 1);
    }
    {
      TDataCursor cursor(database);
      cursor.SetTableName(table);
      cursor.OpenCursor();
      recordSize = cursor.GetRecordSize();
    }
    SettleDisk(Flushed);
    const IoCounters before = IoCounters::Now();
    if (Timed != nullptr) Timed->ResumeTiming();
    if (Way == InsertWay::Cursor) {
      database.StartTransaction(nullptr);
      appender->Append(1, Size);
      database.Commit(Flushed);
    } else {
      Run(database, "START TRANSACTION");
      TDataCursor* result = nullptr;
      for (int64_t x = 1; x <= Size; ++x) {
        insert->Execute(result, params->Count(), params->Defs(), params->Of(x), false, false,
                        false);
        if (insert->RowsAffected() != 1) throw std::runtime_error("a row was not inserted");
      }
      Run(database, Flushed ? "COMMIT FLUSH" : "COMMIT");
    }
    if (Timed != nullptr) Timed->PauseTiming();
    written = IoCounters::Now() - before;
    insert.reset();
    if (appender) {
      if (appender->Cursor().GetRecordCount() != Size) throw std::runtime_error("rows were lost");
      appender.reset();
    }
    database.DeleteTable(table);
    if (Timed != nullptr) Timed->ResumeTiming();
  };
  insertOnce(nullptr);
  bench::PeakMemory peak;
  for (auto _ : State) insertOnce(&State);
  bench::ReportPeak(State, peak);
  ReportWrites(State, written, Size, recordSize);
}

void SqliteInsertCase(benchmark::State& State, int32_t Size, bool Flushed, bool Wal) {
  SqliteRegister& sqlite = TheirRegister(Size, Wal);
  const std::string table = "register_new";
  SetSynchronous(sqlite, Flushed);
  IoCounters written;
  const auto insertOnce = [&](benchmark::State* Timed) {
    if (Timed != nullptr) Timed->PauseTiming();
    sqlite.Exec(SqliteCreate(table));
    sqlite3_stmt* insert = sqlite.Prepare(InsertInto(table));
    SettleDisk(Flushed);
    const IoCounters before = IoCounters::Now();
    if (Timed != nullptr) Timed->ResumeTiming();
    sqlite.Exec("BEGIN");
    SqliteInsert(sqlite, insert, 1, Size);
    sqlite.Exec("COMMIT");
    if (Timed != nullptr) Timed->PauseTiming();
    written = IoCounters::Now() - before;
    sqlite3_finalize(insert);
    sqlite.Exec("DROP TABLE " + table);
    if (Timed != nullptr) Timed->ResumeTiming();
  };
  insertOnce(nullptr);
  bench::PeakMemory peak;
  for (auto _ : State) insertOnce(&State);
  SetSynchronous(sqlite, false);
  bench::ReportPeak(State, peak);
  ReportWrites(State, written, Size, 0);
}

// 1,000 transactions of one row each, appended to the register.
void OursSingleRows(benchmark::State& State, int32_t Size, bool Flushed) {
  StoreRegister& reg = OurRegister(Size);
  TDataDirectory& database = reg.Database();
  Appender appender(database, "register", false);
  IoCounters written;
  const auto transactions = [&](int32_t Count) {
    for (int32_t t = 0; t < Count; ++t) {
      database.StartTransaction(nullptr);
      const int64_t x = ++reg.Rows();
      appender.Append(x, x);
      database.Commit(Flushed);
    }
  };
  transactions(kWarmUpRows);
  bench::PeakMemory peak;
  SettleDisk(Flushed);
  for (auto _ : State) {
    const IoCounters before = IoCounters::Now();
    transactions(kSingleRows);
    written = IoCounters::Now() - before;
  }
  if (appender.Cursor().GetRecordCount() != reg.Rows()) throw std::runtime_error("rows were lost");
  bench::ReportPeak(State, peak);
  ReportWrites(State, written, kSingleRows, appender.RecordSize());
}

void SqliteSingleRows(benchmark::State& State, int32_t Size, bool Flushed, bool Wal) {
  SqliteRegister& sqlite = TheirRegister(Size, Wal);
  SetSynchronous(sqlite, Flushed);
  sqlite3_stmt* insert = sqlite.Prepare(kInsert);
  IoCounters written;
  const auto transactions = [&](int32_t Count) {
    for (int32_t t = 0; t < Count; ++t) {
      sqlite.Exec("BEGIN");
      const int64_t x = ++sqlite.Rows();
      SqliteInsert(sqlite, insert, x, x);
      sqlite.Exec("COMMIT");
    }
  };
  transactions(kWarmUpRows);
  bench::PeakMemory peak;
  SettleDisk(Flushed);
  for (auto _ : State) {
    const IoCounters before = IoCounters::Now();
    transactions(kSingleRows);
    written = IoCounters::Now() - before;
  }
  sqlite3_finalize(insert);
  SetSynchronous(sqlite, false);
  bench::ReportPeak(State, peak);
  ReportWrites(State, written, kSingleRows, 0);
}

// 1,000 appends through a non-exclusive cursor outside a transaction.
void OursAppends(benchmark::State& State, int32_t Size) {
  StoreRegister& reg = OurRegister(Size);
  Appender appender(reg.Database(), "register", false);
  IoCounters written;
  const auto append = [&](int32_t Count) {
    const int64_t from = reg.Rows() + 1;
    reg.Rows() += Count;
    appender.Append(from, reg.Rows());
  };
  append(kWarmUpRows);
  bench::PeakMemory peak;
  for (auto _ : State) {
    const IoCounters before = IoCounters::Now();
    append(kSingleRows);
    written = IoCounters::Now() - before;
  }
  if (appender.Cursor().GetRecordCount() != reg.Rows()) throw std::runtime_error("rows were lost");
  bench::ReportPeak(State, peak);
  ReportWrites(State, written, kSingleRows, appender.RecordSize());
}

void SqliteAppends(benchmark::State& State, int32_t Size, bool Wal) {
  SqliteRegister& sqlite = TheirRegister(Size, Wal);
  sqlite3_stmt* insert = sqlite.Prepare(kInsert);
  IoCounters written;
  const auto append = [&](int32_t Count) {
    const int64_t from = sqlite.Rows() + 1;
    sqlite.Rows() += Count;
    SqliteInsert(sqlite, insert, from, sqlite.Rows());
  };
  append(kWarmUpRows);
  bench::PeakMemory peak;
  for (auto _ : State) {
    const IoCounters before = IoCounters::Now();
    append(kSingleRows);
    written = IoCounters::Now() - before;
  }
  sqlite3_finalize(insert);
  bench::ReportPeak(State, peak);
  ReportWrites(State, written, kSingleRows, 0);
}

void OursQuery(benchmark::State& State, int32_t Size, const Query& Q) {
  StoreRegister& reg = OurRegister(Size);
  TQueryStatement statement(reg.Database());
  statement.Prepare(Q.Text, 1, 1);
  const int64_t expected = ExpectedRows(Q, reg.Rows());
  const auto query = [&] {
    TDataCursor* result = nullptr;
    statement.Execute(result, 0, {}, {}, false, false, false);
    std::vector<uint8_t> record(static_cast<size_t>(result->GetRecordSize()));
    int64_t rows = 0;
    result->SetToBegin();
    while (result->GetNextRecord(record) == 0) ++rows;
    if (rows != expected) throw std::runtime_error(std::string(Q.Name) + ": wrong row count");
  };
  query();
  bench::PeakMemory peak;
  for (auto _ : State) query();
  bench::ReportPeak(State, peak);
}

void SqliteQuery(benchmark::State& State, int32_t Size, const Query& Q) {
  SqliteRegister& sqlite = TheirRegister(Size);
  sqlite3_stmt* statement = sqlite.Prepare(Q.Text);
  const int64_t expected = ExpectedRows(Q, sqlite.Rows());
  const auto query = [&] {
    int64_t rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) ++rows;
    sqlite3_reset(statement);
    if (rows != expected) throw std::runtime_error(std::string(Q.Name) + ": wrong row count");
  };
  query();
  bench::PeakMemory peak;
  for (auto _ : State) query();
  sqlite3_finalize(statement);
  bench::ReportPeak(State, peak);
}

// The payees looked up, the same on both sides.
const std::vector<std::string>& LookupPayees() {
  static const std::vector<std::string> payees = [] {
    std::vector<std::string> out;
    for (int32_t i = 0; i < kLookups; ++i) {
      out.push_back("Payee" + std::to_string((static_cast<int64_t>(i) * 7919) % kPayees));
    }
    return out;
  }();
  return payees;
}

void OursLookups(benchmark::State& State, int32_t Size) {
  TDataCursor& cursor = OurRegister(Size).Reader();
  cursor.SetIndexNumber(kByPayee);
  std::vector<uint8_t> values(static_cast<size_t>(cursor.GetRecordSize()));
  std::vector<uint8_t> record(values.size());
  const auto lookups = [&] {
    double sum = 0;
    for (const std::string& payee : LookupPayees()) {
      cursor.ClearRecord(values);
      PutText(cursor, kPayee, values, payee);
      if (!cursor.FindKey(false, values, record, 0, false, 1)) {
        throw std::runtime_error("payee not found");
      }
      int32_t recno = 0;
      double withdrawal = 0;
      cursor.GetFieldValue(kRecNo, record, std::span(reinterpret_cast<uint8_t*>(&recno), 4));
      cursor.GetFieldValue(kWithdrawal, record,
                           std::span(reinterpret_cast<uint8_t*>(&withdrawal), 8));
      sum += recno + withdrawal;
    }
    benchmark::DoNotOptimize(sum);
  };
  lookups();
  bench::PeakMemory peak;
  for (auto _ : State) lookups();
  bench::ReportPeak(State, peak);
}

void SqliteLookups(benchmark::State& State, int32_t Size) {
  SqliteRegister& sqlite = TheirRegister(Size);
  sqlite3_stmt* select =
      sqlite.Prepare("SELECT recno, withdrawal FROM register WHERE payee = ? LIMIT 1");
  const auto lookups = [&] {
    // One read transaction, as a table store reader holds its table open.
    sqlite.Exec("BEGIN");
    double sum = 0;
    for (const std::string& payee : LookupPayees()) {
      BindText(select, 1, payee);
      if (sqlite3_step(select) != SQLITE_ROW) throw std::runtime_error("payee not found");
      sum += sqlite3_column_int(select, 0) + sqlite3_column_double(select, 1);
      sqlite3_reset(select);
    }
    sqlite.Exec("COMMIT");
    benchmark::DoNotOptimize(sum);
  };
  lookups();
  bench::PeakMemory peak;
  for (auto _ : State) lookups();
  sqlite3_finalize(select);
  bench::ReportPeak(State, peak);
}

// ---- Registration: per size, the queries first (the register as built), then the cases that
// append to it.

void Register() {
  const auto add = [](const std::string& Name, auto Case) {
    return benchmark::RegisterBenchmark(Name.c_str(), Case)->Unit(benchmark::kMillisecond);
  };
  for (const int32_t size : kSizes) {
    const std::string at = "/" + SizeName(size);
    for (const Query& q : kQueries) {
      add(std::string("Ours/") + q.Name + at,
          [size, &q](benchmark::State& S) { OursQuery(S, size, q); });
      add(std::string("SQLite/") + q.Name + at,
          [size, &q](benchmark::State& S) { SqliteQuery(S, size, q); });
    }
    add("Ours/Lookups" + at, [size](benchmark::State& S) { OursLookups(S, size); });
    add("SQLite/Lookups" + at, [size](benchmark::State& S) { SqliteLookups(S, size); });
    for (const bool flushed : {false, true}) {
      const std::string durability = flushed ? "/flushed" : "/unflushed";
      const std::string insert = "Insert" + at + durability;
      add("Ours/" + insert + "/cursor", [size, flushed](benchmark::State& S) {
        OursInsert(S, size, flushed, InsertWay::Cursor);
      })->Iterations(1);
      add("Ours/" + insert + "/sql", [size, flushed](benchmark::State& S) {
        OursInsert(S, size, flushed, InsertWay::Sql);
      })->Iterations(1);
      for (const bool wal : {false, true}) {
        add((wal ? "SQLiteWAL/" : "SQLite/") + insert, [size, flushed, wal](benchmark::State& S) {
          SqliteInsertCase(S, size, flushed, wal);
        })->Iterations(1);
      }
      const std::string single = "SingleRowTransactions" + at + durability;
      add("Ours/" + single, [size, flushed](benchmark::State& S) {
        OursSingleRows(S, size, flushed);
      })->Iterations(1);
      for (const bool wal : {false, true}) {
        add((wal ? "SQLiteWAL/" : "SQLite/") + single, [size, flushed, wal](benchmark::State& S) {
          SqliteSingleRows(S, size, flushed, wal);
        })->Iterations(1);
      }
    }
    add("Ours/Appends" + at, [size](benchmark::State& S) { OursAppends(S, size); })->Iterations(1);
    for (const bool wal : {false, true}) {
      add((wal ? "SQLiteWAL/Appends" : "SQLite/Appends") + at, [size, wal](benchmark::State& S) {
        SqliteAppends(S, size, wal);
      })->Iterations(1);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  return bench::RunWithRatios(argc, argv);
}
