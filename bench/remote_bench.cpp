// A table of a database server beside the same table of a local session. The server runs in this
// process and its clients talk to it over loopback: plain, compressed and enciphered. Each side
// holds 100,000 records with an integer key (indexed) and a 20-character text: 100,000 random key
// searches, 100,000 appends to an empty table, and a full walk in key order, read remotely one
// record and fifty records per request. The ratios are remote / local.
#include <filesystem>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "bench/remote_bench_support.h"
#include "bench/store_bench_support.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/server/data_server.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/lib/index_keys.h"

namespace {

using namespace tablestore;

constexpr int32_t kRecords = bench::kRowCount;
constexpr int32_t kLookups = 100000;
constexpr int32_t kAppends = 100000;
constexpr uint8_t kNumberIndex = bench::kNumberIndex;
constexpr int32_t kKeySize = 5;
constexpr uint8_t kCompression = 6;
const char* const kRowsTable = "Rows";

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

// The numbers searched for.
const std::vector<int32_t>& LookupNumbers() {
  static const std::vector<int32_t> numbers = [] {
    std::mt19937 random(777);
    std::vector<int32_t> out;
    out.reserve(kLookups);
    for (int32_t i = 0; i < kLookups; ++i) out.push_back(bench::RowNumbers()[random() % kRecords]);
    return out;
  }();
  return numbers;
}

std::string AppendTableName(const std::string& Side) {
  return "Append" + Side;
}

// Creates the filled table and the empty append tables in a database directory.
void CreateTables(TDataDirectory& Database, const std::vector<std::string>& AppendSides) {
  bench::CreateRowsTable(Database, kRowsTable, true);
  for (const std::string& side : AppendSides) {
    bench::CreateRowsTable(Database, AppendTableName(side), false);
  }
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
    engine.Start(bench::ConfigureServer(serverDirectory_));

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
      session->SetRemoteEncryptionPassword(bench::kServerEncryptionPassword);
      session->SetRemoteEncryption(kind == Link::Enciphered);
      session->SetRemoteCompression(kind == Link::Compressed ? kCompression : 0);
      session->SetRemote(true);
      session->SetRemoteUser(bench::kServerUser);
      session->SetRemotePassword(bench::kServerPassword);
      session->Connect();
      session->Login();
      remote_[static_cast<size_t>(kind)].Database = session->OpenDataDirectory(bench::kServerDatabase, "");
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
      sum += bench::ConsumeRow(record.data());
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
      bench::FillRowRecord(cursor, record, i);
      cursor.AppendRecord(record, {.ComputeHash = true});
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
      sum += bench::ConsumeRow(record.data());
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
