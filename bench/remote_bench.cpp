// A table of a database server beside the same table of a local session. The server runs in this
// process and its clients talk to it over loopback: plain, compressed and enciphered. Each side
// holds 100,000 records with an integer key (indexed) and a 20-character text: 100,000 random key
// searches, 100,000 appends to an empty table, and a full walk in key order, read remotely one
// record and fifty records per request. The ratios are remote / local.
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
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
#include "tablestore/server/data_server.h"
#include "tablestore/server/server_configuration.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/field_services.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/index_keys.h"

namespace {

using namespace tablestore;

constexpr int32_t kRecords = 100000;
constexpr int32_t kLookups = 100000;
constexpr int32_t kAppends = 100000;
constexpr int32_t kTextLength = 20;
constexpr uint8_t kNumberIndex = 1;
constexpr int32_t kKeySize = 5;
constexpr uint8_t kCompression = 6;
const char* const kRowsTable = "Rows";
const char* const kDatabaseName = "Bench";
const char* const kEncryptionPassword = "benchmark cipher";
const char* const kUser = "Admin";
const char* const kPassword = "Vornith";

// How a client reaches the server.
enum class Link { Plain, Compressed, Enciphered };
constexpr Link kLinks[] = {Link::Plain, Link::Compressed, Link::Enciphered};

const char* LinkName(Link Kind) {
  switch (Kind) {
    case Link::Plain:
      return "plain";
    case Link::Compressed:
      return "compressed";
    case Link::Enciphered:
      return "enciphered";
  }
  return "";
}

// The numbers of the filled table, in the order they are written, and those searched for.
const std::vector<int32_t>& Numbers() {
  static const std::vector<int32_t> numbers = [] {
    std::vector<int32_t> out;
    out.reserve(kRecords);
    for (int32_t i = 0; i < kRecords; ++i) out.push_back(i * 7 - kRecords * 3);
    std::shuffle(out.begin(), out.end(), std::mt19937(4242));
    return out;
  }();
  return numbers;
}

const std::vector<int32_t>& LookupNumbers() {
  static const std::vector<int32_t> numbers = [] {
    std::mt19937 random(777);
    std::vector<int32_t> out;
    out.reserve(kLookups);
    for (int32_t i = 0; i < kLookups; ++i) out.push_back(Numbers()[random() % kRecords]);
    return out;
  }();
  return numbers;
}

TTableDefinition RowsDefinition() {
  TTableDefinition definition;
  definition.IndexPageSize = 4096;
  definition.Fields = {bench::Field("Number", kFieldTypeInteger),
                       bench::Field("Text", kFieldTypeString, kTextLength)};
  bench::LayOutFields(definition.Fields);
  definition.Indexes[kPrimaryIndexSlot] = IndexDescriptor::DefaultPrimary();
  definition.Indexes[kNumberIndex] = bench::Index(definition.Fields, "ByNumber", {1}, true);
  definition.SecondaryIndexCount = 1;
  definition.Indexes[kTextIndexSlot] = DefaultTextIndexDescriptor();
  return definition;
}

const FieldDescriptor& NumberField() {
  static const FieldDescriptor field = RowsDefinition().Fields[0];
  return field;
}

const FieldDescriptor& TextField() {
  static const FieldDescriptor field = RowsDefinition().Fields[1];
  return field;
}

// A record of the table holding Number and a text made of it.
void FillRecord(TDataCursor& Cursor, std::vector<uint8_t>& Record, int32_t Number) {
  Cursor.InitRecord(Record);
  uint8_t* data = Record.data();
  data[NumberField().Offset()] = 1;
  WriteLE<int32_t>(data + NumberField().Offset() + 1, Number);
  data[TextField().Offset()] = 1;
  std::snprintf(reinterpret_cast<char*>(data + TextField().Offset() + 1), kTextLength + 1,
                "text of %011d", Number);
}

// Reads one record's values, as a dataset would.
int64_t Consume(const uint8_t* Record) {
  return ReadLE<int32_t>(Record + NumberField().Offset() + 1) +
         static_cast<int64_t>(strnlen(
             reinterpret_cast<const char*>(Record + TextField().Offset() + 1), kTextLength + 1));
}

std::string AppendTableName(const std::string& Side) {
  return "Append" + Side;
}

// Creates the filled table and the empty append tables in a database directory.
void CreateTables(TDataDirectory& Database, const std::vector<std::string>& AppendSides) {
  TDataTable* rows = Database.CreateTable(kRowsTable, RowsDefinition(), false);
  Database.CloseTable(rows, {});
  for (const std::string& side : AppendSides) {
    TDataTable* table = Database.CreateTable(AppendTableName(side), RowsDefinition(), false);
    Database.CloseTable(table, {});
  }
  TDataCursor cursor(Database);
  cursor.SetTableName(kRowsTable);
  cursor.OpenCursor();
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  for (const int32_t number : Numbers()) {
    FillRecord(cursor, record, number);
    cursor.AppendRecord(record, {});
  }
  cursor.CloseCursor();
}

// The engine with the database server on 127.0.0.1, a local session on a database of its own
// and one remote session per kind of link, each on the server's database. One per process.
class Bench {
 public:
  Bench()
      : localDirectory_(bench::TempDirectory("remotebench-local")),
        serverDirectory_(bench::TempDirectory("remotebench-server")) {
    CreateDataEngine();
    // The caches keep their default sizes, on both sides alike: a table's cached changes are
    // written after each append, and that write looks through the whole cache.
    TDataEngine& engine = *DataEngine();
    engine.SetEngineType(etServer);
    RegisterDataSessionFactory();
    RegisterDataServerFactory();
    Configure();
    TServerSettings server;
    server.ServerName = "Bench server";
    server.ServerMainAddress = "127.0.0.1";
    server.ServerMainPort = 0;
    server.ServerMainThreadCacheSize = 4;
    server.ServerAdminAddress = "127.0.0.1";
    server.ServerAdminPort = 0;
    server.ServerAdminThreadCacheSize = 1;
    server.ServerEncryptionPassword = kEncryptionPassword;
    server.ServerConfigFileName = serverDirectory_ + "benchsrv.scf";
    engine.Start(server);

    local_ = static_cast<TDataSession*>(engine.CreateSession());
    local_->SetPrivateDir(localDirectory_);
    localDatabase_ = local_->OpenDataDirectory("Local", localDirectory_);
    CreateTables(*localDatabase_, {"Local"});
    // The server's tables are made before it serves them.
    TDataDirectory* serverSide = local_->OpenDataDirectory("Server", serverDirectory_);
    std::vector<std::string> sides;
    for (const Link kind : kLinks) sides.push_back(LinkName(kind));
    CreateTables(*serverSide, sides);
    local_->CloseDataDirectory(serverSide, true);

    engine.StartAdminServer();
    engine.StartMainServer();
    const int32_t port = static_cast<TDataServer*>(engine.Server())->MainListenerPort();
    for (const Link kind : kLinks) {
      auto session = std::make_unique<TDataSession>(engine);
      session->SetRemoteAddress("127.0.0.1");
      session->SetRemotePort(port);
      session->SetRemoteEncryptionPassword(kEncryptionPassword);
      session->SetRemoteEncryption(kind == Link::Enciphered);
      session->SetRemoteCompression(kind == Link::Compressed ? kCompression : 0);
      session->SetRemote(true);
      session->SetRemoteUser(kUser);
      session->SetRemotePassword(kPassword);
      session->Connect();
      session->Login();
      remote_[static_cast<size_t>(kind)].Database = session->OpenDataDirectory(kDatabaseName, "");
      remote_[static_cast<size_t>(kind)].Session = std::move(session);
    }
    localRows_ = OpenRows(*localDatabase_);
    for (Remote& remote : remote_) remote.Rows = OpenRows(*remote.Database);
  }

  ~Bench() {
    localRows_.reset();
    for (Remote& remote : remote_) {
      remote.Rows.reset();
      remote.Session->CloseDataDirectory(remote.Database, false);
      remote.Session->Logout();
      remote.Session.reset();
    }
    TDataEngine& engine = *DataEngine();
    engine.FreeSession(local_);
    engine.Stop();
    FreeDataEngine();
    std::filesystem::remove_all(localDirectory_);
    std::filesystem::remove_all(serverDirectory_);
  }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  TDataCursor& LocalRows() { return *localRows_; }
  TDataCursor& RemoteRows(Link Kind) { return *remote_[static_cast<size_t>(Kind)].Rows; }
  TDataDirectory& LocalDatabase() { return *localDatabase_; }
  TDataDirectory& RemoteDatabase(Link Kind) { return *remote_[static_cast<size_t>(Kind)].Database; }

 private:
  struct Remote {
    std::unique_ptr<TDataSession> Session;
    TDataDirectory* Database = nullptr;
    std::unique_ptr<TDataCursor> Rows;
  };

  // The server's configuration file: its database on the server's directory.
  void Configure() {
    TConfiguration configuration(*DataEngine(), {});
    configuration.SetFileName(serverDirectory_ + "benchsrv.scf");
    configuration.LoadConfiguration();
    TConfigSettings settings = configuration.GetConfig();
    settings.MaxConnections = 16;
    settings.TempDirectory = serverDirectory_;
    configuration.SetConfig(settings);
    bool invalid = false;
    if (!configuration.AddDatabase(kDatabaseName, "", invalid, serverDirectory_) || invalid) {
      throw std::runtime_error("the server's database cannot be configured");
    }
  }

  static std::unique_ptr<TDataCursor> OpenRows(TDataDirectory& Database) {
    auto cursor = std::make_unique<TDataCursor>(Database);
    cursor->SetTableName(kRowsTable);
    cursor->OpenCursor();
    cursor->SetIndexNumber(kNumberIndex);
    return cursor;
  }

  std::string localDirectory_;
  std::string serverDirectory_;
  TDataSession* local_ = nullptr;
  TDataDirectory* localDatabase_ = nullptr;
  std::unique_ptr<TDataCursor> localRows_;
  Remote remote_[std::size(kLinks)];
};

Bench& TheBench() {
  static Bench bench;
  return bench;
}

void FindKeys(benchmark::State& State, TDataCursor& Cursor) {
  std::vector<uint8_t> record(static_cast<size_t>(Cursor.GetRecordSize()));
  uint8_t key[kKeySize];
  for (auto _ : State) {
    int64_t sum = 0;
    for (const int32_t number : LookupNumbers()) {
      key[0] = 1;
      EncodeIntegerKey(number, key + 1);
      if (!Cursor.FindKey(true, key, record, 0, false, 0))
        throw std::runtime_error("key not found");
      sum += Consume(record.data());
    }
    benchmark::DoNotOptimize(sum);
  }
  State.SetItemsProcessed(State.iterations() * kLookups);
}

// Appends to the side's empty table once: every run of the benchmark program starts afresh.
void Appends(benchmark::State& State, TDataDirectory& Database, const std::string& Side) {
  TDataCursor cursor(Database);
  cursor.SetTableName(AppendTableName(Side));
  cursor.OpenCursor();
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  for (auto _ : State) {
    for (int32_t i = 0; i < kAppends; ++i) {
      FillRecord(cursor, record, i);
      cursor.AppendRecord(record, {});
    }
  }
  if (cursor.GetRecordCount() != kAppends) throw std::runtime_error("appends were lost");
  cursor.CloseCursor();
  State.SetItemsProcessed(State.iterations() * kAppends);
}

void Walk(benchmark::State& State, TDataCursor& Cursor) {
  std::vector<uint8_t> record(static_cast<size_t>(Cursor.GetRecordSize()));
  for (auto _ : State) {
    int64_t sum = 0;
    int32_t count = 0;
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(record) == 0) {
      sum += Consume(record.data());
      ++count;
    }
    if (count != kRecords) throw std::runtime_error("the walk missed records");
    benchmark::DoNotOptimize(sum);
  }
  State.SetItemsProcessed(State.iterations() * kRecords);
}

void LocalFindKey(benchmark::State& State) {
  FindKeys(State, TheBench().LocalRows());
}

void RemoteFindKey(benchmark::State& State, Link Kind) {
  FindKeys(State, TheBench().RemoteRows(Kind));
}

void LocalAppend(benchmark::State& State) {
  Appends(State, TheBench().LocalDatabase(), "Local");
}

void RemoteAppend(benchmark::State& State, Link Kind) {
  Appends(State, TheBench().RemoteDatabase(Kind), LinkName(Kind));
}

void LocalWalk(benchmark::State& State) {
  Walk(State, TheBench().LocalRows());
}

void RemoteWalk(benchmark::State& State, Link Kind, int32_t PerRead) {
  TDataCursor& cursor = TheBench().RemoteRows(Kind);
  cursor.SetRecordsPerRemoteRead(PerRead);
  Walk(State, cursor);
  cursor.SetRecordsPerRemoteRead(1);
}

void Register() {
  benchmark::RegisterBenchmark("Local/FindKey100k", LocalFindKey)->Unit(benchmark::kMillisecond);
  for (const Link kind : kLinks) {
    benchmark::RegisterBenchmark((std::string("Remote/FindKey100k/") + LinkName(kind)).c_str(),
                                 RemoteFindKey, kind)
        ->Unit(benchmark::kMillisecond);
  }
  // Each append table is filled once.
  benchmark::RegisterBenchmark("Local/Append100k", LocalAppend)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  for (const Link kind : kLinks) {
    benchmark::RegisterBenchmark((std::string("Remote/Append100k/") + LinkName(kind)).c_str(),
                                 RemoteAppend, kind)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  benchmark::RegisterBenchmark("Local/Walk100k", LocalWalk)->Unit(benchmark::kMillisecond);
  for (const Link kind : kLinks) {
    for (const int32_t perRead : {1, 50}) {
      const std::string name = std::string("Remote/Walk100k/") + LinkName(kind) + "-" +
                               std::to_string(perRead) + "perRead";
      benchmark::RegisterBenchmark(name.c_str(), RemoteWalk, kind, perRead)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  const int result = bench::RunWithRatios(argc, argv, {.Ours = "Remote", .Base = "Local"});
  return result;
}
