// What the table store benchmarks share: a temporary directory, a started engine with caches
// that hold a whole benchmark table and a database in that directory, field and index
// descriptors laid out as a table definition wants them, and a SQLite file database beside it.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/field_services.h"
#include "tablestore/storage/index_descriptor.h"

namespace bench {

inline std::string TempDirectory(const std::string& Prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (Prefix + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern + "/";
}

// A field of the given type and size (strings: characters), numbered and placed by the caller.
inline tablestore::FieldDescriptor Field(const std::string& Name, uint8_t Type, uint16_t Size = 0,
                                         uint8_t SubType = 0, uint8_t Decimals = 0) {
  tablestore::FieldDescriptor field;
  field.SetName(Name);
  field.SetFieldType(Type);
  field.SetSize(Size);
  field.SetSubType(SubType);
  field.SetDecimals(Decimals);
  tablestore::SetFieldDataSize(field);
  tablestore::SetFieldDataDecimals(field);
  return field;
}

// Numbers the fields from 1 and places them one after the other behind the record header.
inline void LayOutFields(std::vector<tablestore::FieldDescriptor>& Fields) {
  int32_t offset = 25;
  for (size_t i = 0; i < Fields.size(); ++i) {
    Fields[i].SetFieldNumber(static_cast<int16_t>(i + 1));
    Fields[i].SetOffset(static_cast<uint16_t>(offset));
    offset += Fields[i].DataSize() + 1;
  }
}

// An index over the fields (numbers into Fields, which are laid out), its key size computed.
inline tablestore::IndexDescriptor Index(const std::vector<tablestore::FieldDescriptor>& Fields,
                                         const std::string& Name,
                                         std::initializer_list<int16_t> Numbers, bool Unique) {
  tablestore::IndexDescriptor index;
  index.SetName(Name);
  index.SetUnique(Unique);
  index.SetFieldCount(static_cast<uint8_t>(Numbers.size()));
  int32_t keySize = Unique ? 0 : tablestore::kKeyRecordIdSize;
  int32_t position = 0;
  for (const int16_t number : Numbers) {
    index.SetFieldNumber(position++, number);
    keySize += 1 + tablestore::FieldKeySize(Fields.at(static_cast<size_t>(number - 1)));
  }
  index.SetKeySize(static_cast<uint16_t>(keySize));
  return index;
}

// A row of the sub-query benches' table (pk, c0, c3) but its number: two whole numbers in 0..9999.
struct TwoNumberRow {
  int32_t C0;
  int32_t C3;
};

// Count rows of the sequence Seed starts, so that the first N of them are the same for any Count.
inline std::vector<TwoNumberRow> RandomTwoNumberRows(uint32_t Seed, int32_t Count) {
  std::mt19937 random(Seed);
  std::vector<TwoNumberRow> rows;
  rows.reserve(static_cast<size_t>(Count));
  for (int32_t i = 0; i < Count; ++i) {
    const auto c0 = static_cast<int32_t>(random() % 10000);
    rows.push_back({c0, static_cast<int32_t>(random() % 10000)});
  }
  return rows;
}

// Creates the table Name (pk, c0, c3) of whole numbers with its primary and text indexes and, with
// an IndexedField of 2 or 3, a non-unique index "ByC" on c0 or c3; then appends the first N of
// Rows through an exclusive cursor, numbered from 1 in pk.
inline void CreateTwoNumberTable(tablestore::TDataDirectory& Database, const std::string& Name,
                                 const std::vector<TwoNumberRow>& Rows, int32_t N,
                                 int16_t IndexedField = 0) {
  using namespace tablestore;
  std::vector<FieldDescriptor> fields = {Field("pk", kFieldTypeInteger),
                                         Field("c0", kFieldTypeInteger),
                                         Field("c3", kFieldTypeInteger)};
  LayOutFields(fields);
  TTableDefinition definition;
  definition.IndexPageSize = 4096;
  definition.Fields = fields;
  definition.Indexes[kPrimaryIndexSlot] = IndexDescriptor::DefaultPrimary();
  if (IndexedField != 0) {
    definition.Indexes[1] = Index(fields, "ByC", {IndexedField}, false);
    definition.SecondaryIndexCount = 1;
  }
  definition.Indexes[kTextIndexSlot] = DefaultTextIndexDescriptor();
  Database.CloseTable(Database.CreateTable(Name, definition, false), {});

  TDataCursor cursor(Database);
  cursor.SetTableName(Name);
  cursor.SetExclusive(true);
  cursor.OpenCursor();
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  std::vector<uint8_t> value(sizeof(int32_t));
  for (int32_t i = 0; i < N; ++i) {
    cursor.InitRecord(record);
    const TwoNumberRow& row = Rows[static_cast<size_t>(i)];
    const int32_t values[] = {i + 1, row.C0, row.C3};
    for (int32_t f = 0; f < 3; ++f) {
      std::memcpy(value.data(), &values[f], sizeof(int32_t));
      cursor.SetTableFieldValue(f + 1, record, value);
    }
    cursor.AppendRecord(record, {.ComputeHash = true});
  }
}

// The engine, started with caches of RecordCount records and their index pages, one session and
// a database in a temporary directory (also the session's private directory for work tables),
// which goes with it. One per process.
class StoreEngine {
 public:
  StoreEngine(const std::string& Prefix, int32_t RecordCount) : directory_(TempDirectory(Prefix)) {
    tablestore::CreateDataEngine();
    tablestore::TEngineSettings& settings = tablestore::DataEngine()->Settings;
    settings.MaxTableDataBufferSize = 1 << 30;
    settings.MaxTableDataBufferCount = 4 * RecordCount;
    settings.MaxTableIndexBufferSize = 1 << 30;
    settings.MaxTableIndexBufferCount = 4 * RecordCount;
    tablestore::DataEngine()->Start(tablestore::TServerSettings());
    tablestore::RegisterDataSessionFactory();
    session_ = static_cast<tablestore::TDataSession*>(tablestore::DataEngine()->CreateSession());
    session_->SetPrivateDir(directory_);
    database_ = session_->OpenDataDirectory("Bench", directory_);
  }
  ~StoreEngine() {
    tablestore::DataEngine()->FreeSession(session_);
    tablestore::DataEngine()->Stop();
    tablestore::FreeDataEngine();
    std::filesystem::remove_all(directory_);
  }
  StoreEngine(const StoreEngine&) = delete;
  StoreEngine& operator=(const StoreEngine&) = delete;

  tablestore::TDataDirectory& Database() { return *database_; }
  const std::string& Directory() const { return directory_; }

  // Another database of the session, in a folder of its own inside the temporary directory.
  tablestore::TDataDirectory& OpenDatabase(const std::string& Name) {
    const std::string path = directory_ + Name + "/";
    std::filesystem::create_directory(path);
    return *session_->OpenDataDirectory(Name, path);
  }

 private:
  std::string directory_;
  tablestore::TDataSession* session_ = nullptr;
  tablestore::TDataDirectory* database_ = nullptr;
};

inline void Check(int Result, sqlite3* Db) {
  if (Result != SQLITE_OK && Result != SQLITE_DONE && Result != SQLITE_ROW) {
    throw std::runtime_error(sqlite3_errmsg(Db));
  }
}

// A SQLite database in a file of its own temporary directory, with a cache of about 1 GB.
class SqliteFile {
 public:
  explicit SqliteFile(const std::string& Prefix) : directory_(TempDirectory(Prefix)) {
    Check(sqlite3_open((directory_ + "bench.db").c_str(), &db_), db_);
    Exec("PRAGMA cache_size = -1000000");
  }
  ~SqliteFile() {
    sqlite3_close(db_);
    std::filesystem::remove_all(directory_);
  }
  SqliteFile(const SqliteFile&) = delete;
  SqliteFile& operator=(const SqliteFile&) = delete;

  sqlite3* Db() const { return db_; }
  void Exec(const std::string& Sql) {
    Check(sqlite3_exec(db_, Sql.c_str(), nullptr, nullptr, nullptr), db_);
  }
  sqlite3_stmt* Prepare(const std::string& Sql) {
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(db_, Sql.c_str(), -1, &statement, nullptr), db_);
    return statement;
  }

 private:
  std::string directory_;
  sqlite3* db_ = nullptr;
};

// The SQLite side of CreateTwoNumberTable: the table Name (pk, c0, c3) and the first N of Rows,
// numbered from 1 in pk, inserted in one transaction.
inline void CreateSqliteTwoNumberTable(SqliteFile& Lite, const std::string& Name,
                                       const std::vector<TwoNumberRow>& Rows, int32_t N) {
  Lite.Exec("CREATE TABLE " + Name + "(pk INTEGER, c0 INTEGER, c3 INTEGER)");
  Lite.Exec("BEGIN");
  sqlite3_stmt* insert = Lite.Prepare("INSERT INTO " + Name + " VALUES(?,?,?)");
  for (int32_t i = 0; i < N; ++i) {
    sqlite3_bind_int(insert, 1, i + 1);
    sqlite3_bind_int(insert, 2, Rows[static_cast<size_t>(i)].C0);
    sqlite3_bind_int(insert, 3, Rows[static_cast<size_t>(i)].C3);
    Check(sqlite3_step(insert), Lite.Db());
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Lite.Exec("COMMIT");
}

}  // namespace bench
