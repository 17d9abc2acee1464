// A table store cursor beside SQLite, both on a file database holding the same 1,000,000 records
// with an integer key and a 20-character string key, each indexed, caches warm: 100,000 random
// key searches, a full walk in key order, and 10,000 positionings by record number.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "bench/store_bench_support.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/data_file.h"
#include "tablestore/storage/field_services.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/index_keys.h"

namespace {

using namespace tablestore;

// Every case draws on one seeded set of this many rows, and the walks compare their count with it.
// The text suffix has seven digits, which is enough for positions up to 9,999,999; a larger count
// would overrun it. The largest number, 999,999 * 7 - 3,000,000 = 3,999,993, fits an int32_t.
constexpr int32_t kRecords = 1000000;
constexpr int32_t kLookups = 100000;
constexpr int32_t kPositionings = 10000;
constexpr int32_t kTextLength = 20;
// These serve both as slots in the table definition and as the numbers given to SetIndexNumber, so
// the two uses must stay in step.
constexpr uint8_t kIntIndex = 1;
constexpr uint8_t kTextIndex = 2;

struct Row {
  int32_t Number;
  std::string Text;
};

// The records in the order they are written: distinct numbers and texts, in random order.
const std::vector<Row>& Rows() {
  // Built once, on the first call, and kept until the program ends. Both databases are filled from
  // it, and SQLite binds its texts without copying them, so the rows must not change or move.
  static const std::vector<Row> rows = [] {
    std::mt19937 random(4242);
    std::vector<Row> out;
    out.reserve(kRecords);
    for (int32_t i = 0; i < kRecords; ++i) {
      std::string text(kTextLength, ' ');
      // The seven digits overwrite the last 7 of the 20 random letters, at offsets 13 to 19, and
      // the terminator lands on the string's own at offset 20. Row 42 thus ends in "0000042".
      for (char& c : text) c = static_cast<char>('a' + random() % 26);
      // The record's position keeps the texts distinct.
      std::snprintf(text.data() + kTextLength - 7, 8, "%07d", i);
      // The step of 7 keeps the numbers distinct and leaves gaps between them. They run from
      // -3,000,000 for i = 0 to 3,999,993 for i = 999,999, so the integer index holds negative
      // keys too.
      out.push_back({i * 7 - kRecords * 3, std::move(text)});
    }
    // Without the shuffle the numbers would reach both databases in ascending order; with it,
    // neither key arrives sorted.
    std::shuffle(out.begin(), out.end(), random);
    return out;
  }();
  return rows;
}

// Picks rows with replacement from the written ones, so a row may come up twice but each search
// must succeed; a miss is therefore treated as an error. The fixed seed gives both sides the same
// searches in the same order.
const std::vector<Row>& LookupRows() {
  static const std::vector<Row> rows = [] {
    std::mt19937 random(777);
    std::vector<Row> out;
    for (int32_t i = 0; i < kLookups; ++i) out.push_back(Rows()[random() % kRecords]);
    return out;
  }();
  return rows;
}

const std::vector<int32_t>& RecordNumbers() {
  static const std::vector<int32_t> numbers = [] {
    std::mt19937 random(99);
    std::vector<int32_t> out;
    // Record numbers count from 1, so the draw covers 1 to 1,000,000 inclusive. The SQLite side
    // subtracts 1 to turn them into offsets.
    for (int32_t i = 0; i < kPositionings; ++i) out.push_back(1 + random() % kRecords);
    return out;
  }();
  return numbers;
}

// --- The table store ---

class Store {
 public:
  // The order matters: the table must exist before it is filled, and Fill closes its exclusive
  // cursor before the lasting one opens. Warm comes last because it reads through that lasting
  // cursor.
  Store() : engine_("cursorbench", kRecords), database_(&engine_.Database()) {
    Create();
    Fill();
    cursor_ = std::make_unique<TDataCursor>(*database_);
    cursor_->SetTableName("Numbers");
    cursor_->OpenCursor();
    Warm();
  }

  TDataCursor& Cursor() { return *cursor_; }
  const FieldDescriptor& NumberField() const { return numberField_; }
  const FieldDescriptor& TextField() const { return textField_; }

 private:
  void Create() {
    TTableDefinition definition;
    definition.IndexPageSize = 4096;
    definition.Fields = {bench::Field("Number", kFieldTypeInteger),
                         bench::Field("Text", kFieldTypeString, kTextLength)};
    bench::LayOutFields(definition.Fields);
    // Copied after the layout call, because Fill and Consume use the offsets of these descriptors
    // as byte positions in a record.
    numberField_ = definition.Fields[0];
    textField_ = definition.Fields[1];
    definition.Indexes[kPrimaryIndexSlot] = IndexDescriptor::DefaultPrimary();
    // Field numbers are 1-based here: {1} is Number and {2} is Text. Both indexes can be unique
    // because Rows makes both values distinct.
    definition.Indexes[kIntIndex] = bench::Index(definition.Fields, "ByNumber", {1}, true);
    definition.Indexes[kTextIndex] = bench::Index(definition.Fields, "ByText", {2}, true);
    definition.SecondaryIndexCount = 2;
    definition.Indexes[kTextIndexSlot] = DefaultTextIndexDescriptor();
    TDataTable* table = database_->CreateTable("Numbers", definition, false);
    database_->CloseTable(table, {});
  }

  // Writes the records through the data file and their keys through the B-tree operations of an
  // exclusive cursor, then writes everything out.
  void Fill() {
    // A cursor of its own, separate from cursor_, asked to be exclusive before it opens and closed
    // again at the end of the fill.
    TDataCursor cursor(*database_);
    cursor.SetTableName("Numbers");
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    TDataTable& table = *cursor.Table();
    TDataFile& file = *table.GetDataFile();
    std::vector<uint8_t> key(kKeyBufferSize, 0);
    for (const Row& row : Rows()) {
      TBuffer* buffer = nullptr;
      // Each record goes one past the last unit in use, so the slots follow the order of Rows. The
      // same slot number is stored with each of the record's keys and leads from an index back to
      // the record.
      const int32_t slot = file.LastUnit() + 1;
      file.GetBuffer(nullptr, 0, slot, false, kReadAheadNone, buffer);
      auto* record = static_cast<TRecord*>(buffer);
      uint8_t* data = record->Data();
      // A field starts with a flag byte, 1 for a value that is present, and the value follows it.
      // This is why the writes here and the reads in Consume add 1 to the offset.
      data[numberField_.Offset()] = 1;
      WriteLE<int32_t>(data + numberField_.Offset() + 1, row.Number);
      data[textField_.Offset()] = 1;
      std::memcpy(data + textField_.Offset() + 1, row.Text.data(), row.Text.size());
      record->SetRecordID(table.NextRecordID());
      record->SetModified(true);
      // The keys are built from a copy, since the buffer is given back before the index work and
      // its memory must not be read after that.
      std::vector<uint8_t> image(data, data + record->DataSize());
      file.ReleaseBuffer(buffer);
      table.IncRecordCount();
      // Writing through the data file does not touch the indexes, so the record's key is added to
      // the primary index and both secondary ones by hand. Leaving one out would make searches or
      // walks on that index miss the record.
      for (const uint8_t index : {static_cast<uint8_t>(kPrimaryIndexSlot), kIntIndex, kTextIndex}) {
        cursor.SetActiveIndex(index);
        cursor.BuildKey(image.data(), key.data());
        cursor.AddKey(key.data(), slot);
      }
    }
    cursor.SetActiveIndex(kPrimaryIndexSlot);
    cursor.FlushBuffers({.AlsoWhenExclusive = true, .DataChanged = true, .IndexChanged = true});
    cursor.CloseCursor();
  }

  // Reads every page and record once.
  void Warm() {
    std::vector<uint8_t> record(static_cast<size_t>(cursor_->GetRecordSize()));
    for (const uint8_t index : {kIntIndex, kTextIndex}) {
      cursor_->SetIndexNumber(index);
      cursor_->SetToBegin();
      // The body is empty because reading is the whole purpose; the loop ends at the first
      // non-zero result.
      while (cursor_->GetNextRecord(record) == 0) {
      }
    }
  }

  // The engine is declared first because database_ points into it and cursor_ works on that
  // database. Members are destroyed in reverse order, so the cursor goes before the engine.
  bench::StoreEngine engine_;
  TDataDirectory* database_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
  FieldDescriptor numberField_;
  FieldDescriptor textField_;
};

// Built on first use, then shared by all table store cases together with its single cursor. Each
// case must therefore select its index before it searches or walks, as the cursor may still be on
// the one used by the case before.
Store& TheStore() {
  static Store store;
  return store;
}

// Key of a value under the active index.
void NumberKey(int32_t Number, uint8_t* Key) {
  // The flag byte comes first and the encoded number fills the next four, 5 bytes in all. The
  // number goes through EncodeIntegerKey, unlike the little-endian value stored in the record.
  Key[0] = 1;
  EncodeIntegerKey(Number, Key + 1);
}

// Fills 22 bytes: the flag, up to 20 characters, and at least one zero. Clearing the buffer first
// matters because the caller reuses it, and a shorter text would otherwise keep the tail of the
// previous key. Text must not exceed kTextLength.
void TextKey(const std::string& Text, uint8_t* Key) {
  std::memset(Key, 0, kTextLength + 2);
  Key[0] = 1;
  std::memcpy(Key + 1, Text.data(), Text.size());
}

// Reads one record's values, as a dataset would.
int64_t Consume(const FieldDescriptor& Number, const FieldDescriptor& Text, const uint8_t* Record) {
  // Adds the number to the text's length, which makes the caller depend on both fields. The length
  // scan stops after 21 bytes, the text and its terminator, so it cannot run on through the
  // record.
  return ReadLE<int32_t>(Record + Number.Offset() + 1) +
         static_cast<int64_t>(
             strnlen(reinterpret_cast<const char*>(Record + Text.Offset() + 1), kTextLength + 1));
}

void OursFindKey(benchmark::State& State, bool Text) {
  Store& store = TheStore();
  TDataCursor& cursor = store.Cursor();
  cursor.SetIndexNumber(Text ? kTextIndex : kIntIndex);
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  std::vector<uint8_t> key(kTextLength + 2);
  // The buffer is sized for the longer text key, so the span must be cut to the key in use: 1 + 20
  // + 1 = 22 bytes for a text, 1 + 4 = 5 for a number.
  const size_t keySize = Text ? kTextLength + 2 : 5;
  for (auto _ : State) {
    int64_t sum = 0;
    for (const Row& row : LookupRows()) {
      if (Text) {
        TextKey(row.Text, key.data());
      } else {
        NumberKey(row.Number, key.data());
      }
      if (!cursor.FindKey(true, std::span(key.data(), keySize), record, 0, false, 0)) {
        throw std::runtime_error("key not found");
      }
      sum += Consume(store.NumberField(), store.TextField(), record.data());
    }
    // Keeps the compiler from dropping the sum, and with it the reads that produce it.
    benchmark::DoNotOptimize(sum);
  }
  State.SetItemsProcessed(State.iterations() * kLookups);
}

void OursWalk(benchmark::State& State, bool Text) {
  Store& store = TheStore();
  TDataCursor& cursor = store.Cursor();
  cursor.SetIndexNumber(Text ? kTextIndex : kIntIndex);
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  for (auto _ : State) {
    int64_t sum = 0;
    int32_t count = 0;
    // The previous iteration left the cursor at the end, so each walk has to start again from the
    // beginning.
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record) == 0) {
      sum += Consume(store.NumberField(), store.TextField(), record.data());
      ++count;
    }
    // Guards the measurement: a walk that ended early would look fast while doing less work.
    if (count != kRecords) throw std::runtime_error("the walk missed records");
    benchmark::DoNotOptimize(sum);
  }
  State.SetItemsProcessed(State.iterations() * kRecords);
}

void OursRecordNo(benchmark::State& State, bool Text) {
  Store& store = TheStore();
  TDataCursor& cursor = store.Cursor();
  cursor.SetIndexNumber(Text ? kTextIndex : kIntIndex);
  for (auto _ : State) {
    int64_t sum = 0;
    for (const int32_t number : RecordNumbers()) {
      if (!cursor.SetToRecordNo(number)) throw std::runtime_error("no such record number");
      // Reads the cursor's current record in place, where the other cases have the record copied
      // into a buffer of their own.
      sum += Consume(store.NumberField(), store.TextField(), cursor.CurrentRecord());
    }
    benchmark::DoNotOptimize(sum);
  }
  State.SetItemsProcessed(State.iterations() * kPositionings);
}

// --- SQLite ---

class Sqlite : public bench::SqliteFile {
 public:
  Sqlite() : bench::SqliteFile("cursorbench-sqlite") {
    Exec("CREATE TABLE t (n INTEGER, s TEXT)");
    Exec("BEGIN");
    // One prepared insert inside one transaction loads all rows; outside it, each insert would
    // commit by itself. The indexes are created after the load, from the complete table.
    sqlite3_stmt* insert = Prepare("INSERT INTO t VALUES (?, ?)");
    for (const Row& row : Rows()) {
      sqlite3_bind_int(insert, 1, row.Number);
      // SQLITE_STATIC tells SQLite not to copy the text, which is valid because Rows lives until
      // the program ends.
      sqlite3_bind_text(insert, 2, row.Text.data(), static_cast<int>(row.Text.size()),
                        SQLITE_STATIC);
      bench::Check(sqlite3_step(insert), Db());
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
    Exec("CREATE UNIQUE INDEX by_n ON t (n)");
    Exec("CREATE UNIQUE INDEX by_s ON t (s)");
    // Reads every page once.
    for (const char* sql : {"SELECT n, s FROM t ORDER BY n", "SELECT n, s FROM t ORDER BY s"}) {
      sqlite3_stmt* walk = Prepare(sql);
      while (sqlite3_step(walk) == SQLITE_ROW) {
      }
      sqlite3_finalize(walk);
    }
  }
};

Sqlite& TheSqlite() {
  static Sqlite sqlite;
  return sqlite;
}

// Does the same work as the table store's Consume on columns n and s. It must run while the
// statement is on a row: the text pointer is no longer valid after the next step or reset.
int64_t Consume(sqlite3_stmt* Statement) {
  return sqlite3_column_int(Statement, 0) +
         static_cast<int64_t>(
             strlen(reinterpret_cast<const char*>(sqlite3_column_text(Statement, 1))));
}

void SqliteFindKey(benchmark::State& State, bool Text) {
  Sqlite& sqlite = TheSqlite();
  // The column is chosen in the SQL text because a parameter can stand for a value but not for a
  // column name. Preparing once, before the loop, keeps parsing out of the measured searches.
  sqlite3_stmt* select =
      sqlite.Prepare(std::string("SELECT n, s FROM t WHERE ") + (Text ? "s" : "n") + " = ?");
  for (auto _ : State) {
    int64_t sum = 0;
    for (const Row& row : LookupRows()) {
      if (Text) {
        sqlite3_bind_text(select, 1, row.Text.data(), static_cast<int>(row.Text.size()),
                          SQLITE_STATIC);
      } else {
        sqlite3_bind_int(select, 1, row.Number);
      }
      if (sqlite3_step(select) != SQLITE_ROW) throw std::runtime_error("key not found");
      sum += Consume(select);
      // A statement must be reset before new values can be bound to it, so this follows each
      // search, after the row has been read.
      sqlite3_reset(select);
    }
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(select);
  State.SetItemsProcessed(State.iterations() * kLookups);
}

void SqliteWalk(benchmark::State& State, bool Text) {
  Sqlite& sqlite = TheSqlite();
  sqlite3_stmt* select =
      sqlite.Prepare(std::string("SELECT n, s FROM t ORDER BY ") + (Text ? "s" : "n"));
  for (auto _ : State) {
    int64_t sum = 0;
    int32_t count = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      sum += Consume(select);
      ++count;
    }
    // Rewinds the finished statement so that the next iteration walks from the first row again.
    sqlite3_reset(select);
    if (count != kRecords) throw std::runtime_error("the walk missed records");
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(select);
  State.SetItemsProcessed(State.iterations() * kRecords);
}

void SqliteRecordNo(benchmark::State& State, bool Text) {
  Sqlite& sqlite = TheSqlite();
  // OFFSET makes SQLite step over the skipped rows one by one. With record numbers spread evenly
  // over a million, that is about 500,000 rows per positioning on average.
  sqlite3_stmt* select = sqlite.Prepare(std::string("SELECT n, s FROM t ORDER BY ") +
                                        (Text ? "s" : "n") + " LIMIT 1 OFFSET ?");
  for (auto _ : State) {
    int64_t sum = 0;
    for (const int32_t number : RecordNumbers()) {
      // Record number 1 is OFFSET 0, and 1,000,000 is OFFSET 999,999, the last row.
      sqlite3_bind_int(select, 1, number - 1);
      if (sqlite3_step(select) != SQLITE_ROW) throw std::runtime_error("no such record number");
      sum += Consume(select);
      sqlite3_reset(select);
    }
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(select);
  State.SetItemsProcessed(State.iterations() * kPositionings);
}

}  // namespace

// The macros register the cases before main runs and only store the bool argument; no database is
// built until a case runs. Name replaces the generated name, and each table store case shares the
// part after the first slash with its SQLite counterpart.
BENCHMARK_CAPTURE(OursFindKey, integer, false)
    ->Name("Ours/FindKey100k/integer")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SqliteFindKey, integer, false)
    ->Name("SQLite/FindKey100k/integer")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursFindKey, text, true)
    ->Name("Ours/FindKey100k/text")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SqliteFindKey, text, true)
    ->Name("SQLite/FindKey100k/text")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursWalk, integer, false)
    ->Name("Ours/Walk1M/integer")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SqliteWalk, integer, false)
    ->Name("SQLite/Walk1M/integer")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursWalk, text, true)->Name("Ours/Walk1M/text")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SqliteWalk, text, true)
    ->Name("SQLite/Walk1M/text")
    ->Unit(benchmark::kMillisecond);
// SQLite walks to an offset entry by entry: one pass of each is long enough.
BENCHMARK_CAPTURE(OursRecordNo, integer, false)
    ->Name("Ours/RecordNo10k/integer")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
// A single iteration still makes 10,000 positionings, and the item count reports them as such.
BENCHMARK_CAPTURE(SqliteRecordNo, integer, false)
    ->Name("SQLite/RecordNo10k/integer")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(OursRecordNo, text, true)
    ->Name("Ours/RecordNo10k/text")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(SqliteRecordNo, text, true)
    ->Name("SQLite/RecordNo10k/text")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

int main(int argc, char** argv) {
  return bench::RunWithRatios(argc, argv);
}
