// What the remote benchmarks share: the table they read, 100,000 records of an integer Number
// (with a unique index) and a 20-character text made of it, written in a shuffled order of the
// numbers; and the in-process database server on 127.0.0.1 (free ports) that serves one database
// directory under the name "Bench" to the user "Admin".
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/store_bench_support.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/server/server_configuration.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/field_services.h"
#include "tablestore/storage/lib/byte_order.h"

namespace bench {

inline constexpr int32_t kRowCount = 100000;
inline constexpr int32_t kRowTextLength = 20;
inline constexpr uint8_t kNumberIndex = 1;
inline constexpr const char* kServerDatabase = "Bench";
inline constexpr const char* kServerUser = "Admin";
inline constexpr const char* kServerPassword = "Vornith";
inline constexpr const char* kServerEncryptionPassword = "benchmark cipher";

// The numbers of the filled table, in the order they are written.
inline const std::vector<int32_t>& RowNumbers() {
  static const std::vector<int32_t> numbers = [] {
    std::vector<int32_t> out;
    out.reserve(kRowCount);
    for (int32_t i = 0; i < kRowCount; ++i) out.push_back(i * 7 - kRowCount * 3);
    std::shuffle(out.begin(), out.end(), std::mt19937(4242));
    return out;
  }();
  return numbers;
}

inline tablestore::TTableDefinition RowsDefinition() {
  using namespace tablestore;
  TTableDefinition definition;
  definition.IndexPageSize = 4096;
  definition.Fields = {Field("Number", kFieldTypeInteger),
                       Field("Text", kFieldTypeString, kRowTextLength)};
  LayOutFields(definition.Fields);
  definition.Indexes[kPrimaryIndexSlot] = IndexDescriptor::DefaultPrimary();
  definition.Indexes[kNumberIndex] = Index(definition.Fields, "ByNumber", {1}, true);
  definition.SecondaryIndexCount = 1;
  definition.Indexes[kTextIndexSlot] = DefaultTextIndexDescriptor();
  return definition;
}

inline const tablestore::FieldDescriptor& NumberField() {
  static const tablestore::FieldDescriptor field = RowsDefinition().Fields[0];
  return field;
}

inline const tablestore::FieldDescriptor& TextField() {
  static const tablestore::FieldDescriptor field = RowsDefinition().Fields[1];
  return field;
}

// A record of the table holding Number and a text made of it.
inline void FillRowRecord(tablestore::TDataCursor& Cursor, std::vector<uint8_t>& Record,
                          int32_t Number) {
  Cursor.InitRecord(Record);
  uint8_t* data = Record.data();
  data[NumberField().Offset()] = 1;
  tablestore::WriteLE<int32_t>(data + NumberField().Offset() + 1, Number);
  data[TextField().Offset()] = 1;
  std::snprintf(reinterpret_cast<char*>(data + TextField().Offset() + 1), kRowTextLength + 1,
                "text of %011d", Number);
}

// Reads one record's values, as a dataset would.
inline int64_t ConsumeRow(const uint8_t* Record) {
  return tablestore::ReadLE<int32_t>(Record + NumberField().Offset() + 1) +
         static_cast<int64_t>(
             strnlen(reinterpret_cast<const char*>(Record + TextField().Offset() + 1),
                     kRowTextLength + 1));
}

// Creates the table Name in the database, empty or holding every number of RowNumbers.
inline void CreateRowsTable(tablestore::TDataDirectory& Database, const std::string& Name,
                            bool Filled) {
  Database.CloseTable(Database.CreateTable(Name, RowsDefinition(), false), {});
  if (!Filled) return;
  tablestore::TDataCursor cursor(Database);
  cursor.SetTableName(Name);
  cursor.OpenCursor();
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  for (const int32_t number : RowNumbers()) {
    FillRowRecord(cursor, record, number);
    cursor.AppendRecord(record, {});
  }
  cursor.CloseCursor();
}

// Writes the server's configuration file into Directory, serving Directory as the database
// "Bench", and gives the settings that start the server with it. The engine exists already.
inline tablestore::TServerSettings ConfigureServer(const std::string& Directory) {
  using namespace tablestore;
  const std::string file = Directory + "benchsrv.scf";
  TConfiguration configuration(*DataEngine(), {});
  configuration.SetFileName(file);
  configuration.LoadConfiguration();
  TConfigSettings settings = configuration.GetConfig();
  settings.MaxConnections = 16;
  settings.TempDirectory = Directory;
  configuration.SetConfig(settings);
  bool invalid = false;
  if (!configuration.AddDatabase(kServerDatabase, "", invalid, Directory) || invalid) {
    throw std::runtime_error("the server's database cannot be configured");
  }
  TServerSettings server;
  server.ServerName = "Bench server";
  server.ServerMainAddress = "127.0.0.1";
  server.ServerMainPort = 0;
  server.ServerMainThreadCacheSize = 4;
  server.ServerAdminAddress = "127.0.0.1";
  server.ServerAdminPort = 0;
  server.ServerAdminThreadCacheSize = 1;
  server.ServerEncryptionPassword = kServerEncryptionPassword;
  server.ServerConfigFileName = file;
  return server;
}

}  // namespace bench
