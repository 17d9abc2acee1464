// Commits of the table store beside SQLite with matched durability, SQLite in its default
// journal mode ("SQLite/", journal_mode DELETE) and in WAL mode ("SQLiteWAL/"): a transaction of
// one row, 1,000 transactions of one row each, one transaction of 200,000 rows, and a transaction
// that deletes one row of a thousand, found by its key (beside SQLite in WAL mode only), by the
// cursor and by one DELETE statement prepared once (unflushed only), each
// unflushed (Commit without ForceFlush; SQLite synchronous=OFF) and flushed (Commit(ForceFlush);
// synchronous=FULL). Each case runs its work once untimed before it measures, so that it
// measures a steady state whatever case ran before it. The table has an integer key and a
// 20-character text, both indexed. "NoJournal" runs our cases with the commit journal switched off
// (the test-only switch), to show what the journal costs; the flushed cases count the syncs (files
// and folders) each commit makes.
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "bench/store_bench_support.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/database_journal.h"
#include "tablestore/sql/query_statement.h"
#include "tablestore/storage/field_services.h"
#include "tablestore/storage/lib/os_layer.h"

namespace {

using namespace tablestore;

constexpr int32_t kTextLength = 20;
constexpr int32_t kBulkRows = 200000;

// A fresh table store database with the table, one per benchmark case.
class Store {
 public:
  Store() : engine_("commitbench", kBulkRows) {
    TTableDefinition definition;
    definition.IndexPageSize = 4096;
    definition.Fields = {bench::Field("Number", kFieldTypeInteger),
                         bench::Field("Text", kFieldTypeString, kTextLength)};
    bench::LayOutFields(definition.Fields);
    definition.Indexes[kPrimaryIndexSlot] = IndexDescriptor::DefaultPrimary();
    definition.Indexes[1] = bench::Index(definition.Fields, "ByNumber", {1}, true);
    definition.Indexes[2] = bench::Index(definition.Fields, "ByText", {2}, false);
    definition.SecondaryIndexCount = 2;
    definition.Indexes[kTextIndexSlot] = DefaultTextIndexDescriptor();
    TDataTable* table = engine_.Database().CreateTable("Rows", definition, false);
    engine_.Database().CloseTable(table, {});
    cursor_ = std::make_unique<TDataCursor>(engine_.Database());
    cursor_->SetTableName("Rows");
    cursor_->OpenCursor();
    record_.resize(static_cast<size_t>(cursor_->GetRecordSize()));
  }

  void Insert(int32_t Number) {
    cursor_->InitRecord(record_);
    cursor_->SetFieldValue(1, record_,
                           std::span(reinterpret_cast<const uint8_t*>(&Number), sizeof Number));
    char text[kTextLength + 1];
    std::snprintf(text, sizeof text, "row %016d", Number);
    cursor_->SetFieldValue(
        2, record_, std::span(reinterpret_cast<const uint8_t*>(text), std::strlen(text) + 1));
    cursor_->AppendRecord(record_, {.ComputeHash = true});
  }

  // One transaction of Count rows from First on.
  void Transaction(int32_t First, int32_t Count, bool Flushed) {
    engine_.Database().StartTransaction(nullptr);
    for (int32_t i = 0; i < Count; ++i) Insert(First + i);
    engine_.Database().Commit(Flushed);
  }

  // One transaction that deletes the row of Number, found by its index.
  void DeleteTransaction(int32_t Number, bool Flushed) {
    engine_.Database().StartTransaction(nullptr);
    cursor_->SetIndexNumber(1);
    cursor_->InitRecord(record_);
    cursor_->SetFieldValue(1, record_,
                           std::span(reinterpret_cast<const uint8_t*>(&Number), sizeof Number));
    if (!cursor_->FindKey(false, record_, record_, 0, false, 1)) {
      throw std::runtime_error("row " + std::to_string(Number) + " not found");
    }
    cursor_->DeleteRecord(record_, false);
    engine_.Database().Commit(Flushed);
  }

  // The same delete as one statement, DELETE FROM Rows WHERE Number = ?, prepared once and run
  // on its own (its own transaction, committed unflushed), as an application deletes a row by
  // its key.
  void DeleteStatement(int32_t Number) {
    if (delete_ == nullptr) {
      delete_ = std::make_unique<TQueryStatement>(engine_.Database());
      delete_->Prepare("DELETE FROM Rows WHERE Number = ?", 1, 1);
      FieldDescriptor def = cursor_->GetTableFieldDef(1);
      def.SetOffset(0);
      deleteParam_ = {def};
      deleteValue_.assign(1 + sizeof Number, 0);
    }
    // The value's null flag, then the value.
    deleteValue_[0] = 1;
    std::memcpy(deleteValue_.data() + 1, &Number, sizeof Number);
    TDataCursor* result = nullptr;
    delete_->Execute(result, 1, deleteParam_, deleteValue_, false, false, false);
    if (delete_->RowsAffected() != 1) {
      throw std::runtime_error("row " + std::to_string(Number) + " not deleted");
    }
  }

 private:
  bench::StoreEngine engine_;
  std::unique_ptr<TDataCursor> cursor_;
  std::vector<uint8_t> record_;
  std::unique_ptr<TQueryStatement> delete_;
  std::vector<FieldDescriptor> deleteParam_;
  std::vector<uint8_t> deleteValue_;
};

// Rows per transaction and transactions per iteration of each case.
struct Shape {
  int32_t Rows;
  int32_t Transactions;
};

void Ours(benchmark::State& State, Shape S, bool Flushed, bool Journal) {
  TDatabaseJournal::SetDisabledForTests(!Journal);
  auto store = std::make_unique<Store>();
  int32_t next = 0;
  int64_t commits = 0;
  int64_t syncs = 0;
  // The syncs of files and folders, counted by a plan that fails nothing.
  TOsFaultPlan counting;
  counting.Operations = osfoFlush | osfoSyncFolder;
  // The warm-up: one iteration's work, on a store of its own for the bulk case.
  for (int32_t t = 0; t < S.Transactions; ++t) {
    store->Transaction(next, S.Rows, Flushed);
    next += S.Rows;
  }
  for (auto _ : State) {
    if (S.Rows == kBulkRows) {
      State.PauseTiming();
      // One engine per process: the old one goes first.
      store.reset();
      store = std::make_unique<Store>();
      next = 0;
      State.ResumeTiming();
    }
    OsSetFaultPlan(counting);
    for (int32_t t = 0; t < S.Transactions; ++t) {
      store->Transaction(next, S.Rows, Flushed);
      next += S.Rows;
    }
    commits += S.Transactions;
    syncs += OsFaultCallCount();
    OsClearFaultPlan();
  }
  // The syncs of all iterations over all their commits: set once, since a counter averaged
  // over the iterations is divided by their number when it is reported.
  State.counters["syncs_per_commit"] = benchmark::Counter(
      commits == 0 ? 0.0 : static_cast<double>(syncs) / static_cast<double>(commits));
  State.SetItemsProcessed(commits);
  TDatabaseJournal::SetDisabledForTests(false);
}

// A transaction that deletes one row from a table of a thousand, a row appended (unmeasured)
// before each so that the table keeps its size; by the cursor, or by one SQL statement.
void OursDelete(benchmark::State& State, bool Flushed, bool Statement) {
  Store store;
  constexpr int32_t kKept = 1000;
  store.Transaction(0, kKept, Flushed);
  int32_t next = kKept;
  for (auto _ : State) {
    State.PauseTiming();
    store.Transaction(next++, 1, Flushed);
    State.ResumeTiming();
    if (Statement) {
      store.DeleteStatement(next - kKept - 1);
    } else {
      store.DeleteTransaction(next - kKept - 1, Flushed);
    }
  }
  State.SetItemsProcessed(State.iterations());
}

void Sqlite(benchmark::State& State, Shape S, bool Flushed, bool Wal) {
  auto open = [&] {
    auto db = std::make_unique<bench::SqliteFile>("commitbench-sqlite");
    db->Exec(std::string("PRAGMA journal_mode=") + (Wal ? "WAL" : "DELETE") +
             "; PRAGMA synchronous=" + (Flushed ? "FULL" : "OFF"));
    db->Exec(
        "CREATE TABLE t (n INTEGER, s VARCHAR(20)); CREATE UNIQUE INDEX tn ON t (n);"
        " CREATE INDEX ts ON t (s)");
    return db;
  };
  auto db = open();
  int32_t next = 0;
  const auto transactions = [&] {
    sqlite3_stmt* insert = db->Prepare("INSERT INTO t VALUES (?, ?)");
    for (int32_t t = 0; t < S.Transactions; ++t) {
      db->Exec("BEGIN");
      for (int32_t i = 0; i < S.Rows; ++i) {
        char text[kTextLength + 1];
        std::snprintf(text, sizeof text, "row %016d", next);
        sqlite3_bind_int(insert, 1, next++);
        sqlite3_bind_text(insert, 2, text, -1, SQLITE_TRANSIENT);
        bench::Check(sqlite3_step(insert), db->Db());
        sqlite3_reset(insert);
      }
      db->Exec("COMMIT");
    }
    sqlite3_finalize(insert);
  };
  transactions();
  for (auto _ : State) {
    if (S.Rows == kBulkRows) {
      State.PauseTiming();
      db.reset();
      db = open();
      next = 0;
      State.ResumeTiming();
    }
    transactions();
  }
  State.SetItemsProcessed(State.iterations() * S.Transactions);
}

void SqliteDelete(benchmark::State& State, bool Flushed, bool Statement) {
  bench::SqliteFile db("commitbench-sqlite");
  db.Exec(std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=") + (Flushed ? "FULL" : "OFF"));
  db.Exec(
      "CREATE TABLE t (n INTEGER, s VARCHAR(20)); CREATE UNIQUE INDEX tn ON t (n);"
      " CREATE INDEX ts ON t (s)");
  sqlite3_stmt* insert = db.Prepare("INSERT INTO t VALUES (?, ?)");
  sqlite3_stmt* remove = db.Prepare("DELETE FROM t WHERE n = ?");
  const auto append = [&](int32_t Number) {
    char text[kTextLength + 1];
    std::snprintf(text, sizeof text, "row %016d", Number);
    sqlite3_bind_int(insert, 1, Number);
    sqlite3_bind_text(insert, 2, text, -1, SQLITE_TRANSIENT);
    bench::Check(sqlite3_step(insert), db.Db());
    sqlite3_reset(insert);
  };
  constexpr int32_t kKept = 1000;
  db.Exec("BEGIN");
  for (int32_t i = 0; i < kKept; ++i) append(i);
  db.Exec("COMMIT");
  int32_t next = kKept;
  for (auto _ : State) {
    State.PauseTiming();
    db.Exec("BEGIN");
    append(next++);
    db.Exec("COMMIT");
    State.ResumeTiming();
    if (!Statement) db.Exec("BEGIN");
    sqlite3_bind_int(remove, 1, next - kKept - 1);
    bench::Check(sqlite3_step(remove), db.Db());
    sqlite3_reset(remove);
    if (!Statement) db.Exec("COMMIT");
  }
  sqlite3_finalize(insert);
  sqlite3_finalize(remove);
  State.SetItemsProcessed(State.iterations());
}

void Register() {
  const struct {
    const char* Name;
    Shape S;
  } shapes[] = {{"OneRow", {1, 1}}, {"Thousand", {1, 1000}}, {"Bulk200k", {kBulkRows, 1}}};
  for (const auto& shape : shapes) {
    for (const bool flushed : {false, true}) {
      const std::string suffix =
          std::string("/") + shape.Name + (flushed ? "/flushed" : "/unflushed");
      const Shape s = shape.S;
      const bool bulk = s.Rows == kBulkRows;
      auto* ours = benchmark::RegisterBenchmark(
          ("Ours" + suffix).c_str(),
          [s, flushed](benchmark::State& State) { Ours(State, s, flushed, true); });
      auto* off = benchmark::RegisterBenchmark(
          ("NoJournal" + suffix).c_str(),
          [s, flushed](benchmark::State& State) { Ours(State, s, flushed, false); });
      auto* sqlite = benchmark::RegisterBenchmark(
          ("SQLite" + suffix).c_str(),
          [s, flushed](benchmark::State& State) { Sqlite(State, s, flushed, false); });
      auto* wal = benchmark::RegisterBenchmark(
          ("SQLiteWAL" + suffix).c_str(),
          [s, flushed](benchmark::State& State) { Sqlite(State, s, flushed, true); });
      for (auto* b : {ours, off, sqlite, wal}) {
        b->Unit(benchmark::kMicrosecond);
        if (bulk || s.Transactions > 1) b->Iterations(bulk ? 1 : 3);
      }
    }
  }
  // The delete by one statement that is its own transaction, unflushed only.
  const struct {
    const char* Suffix;
    bool Flushed;
    bool Statement;
  } deletes[] = {{"/OneRowDelete/unflushed", false, false},
                 {"/OneRowDelete/flushed", true, false},
                 {"/OneRowDelete/statement", false, true}};
  for (const auto& d : deletes) {
    benchmark::RegisterBenchmark(
        (std::string("Ours") + d.Suffix).c_str(),
        [d](benchmark::State& State) { OursDelete(State, d.Flushed, d.Statement); })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(
        (std::string("SQLiteWAL") + d.Suffix).c_str(),
        [d](benchmark::State& State) { SqliteDelete(State, d.Flushed, d.Statement); })
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  return bench::RunWithRatios(argc, argv);
}
