// A SELECT of every record of a 100,000-record table walked through the query component, on a
// database of the in-process server (over loopback, plain) beside the same table of a local
// database. Each iteration opens the prepared query (the statement runs), reads both fields of
// every record in turn and closes it. Results are canned (a result table) and live (the table's
// own records); the remote ones are read one record and fifty records per request. The ratios are
// remote / local; the CPU times are the walking thread's, so the server's share is not in them.
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/ratio_reporter.h"
#include "bench/remote_bench_support.h"
#include "bench/store_bench_support.h"
#include "platform/data/field.h"
#include "tablestore/components/store_database.h"
#include "tablestore/components/store_engine.h"
#include "tablestore/components/store_query.h"
#include "tablestore/components/store_session.h"
#include "tablestore/server/data_server.h"
#include "tablestore/storage/data_engine.h"

namespace {

using namespace tablestore;

const char* const kRowsTable = "Rows";
const char* const kSelect = "SELECT Number, Text FROM Rows";

enum class Result { Canned, Live };
constexpr Result kResults[] = {Result::Canned, Result::Live};

const char* ResultName(Result Kind) {
  return Kind == Result::Live ? "live" : "canned";
}

// The components with the database server on 127.0.0.1; a local database and a database of a
// remote session on the server, each holding the table; one prepared query per side and kind of
// result. One per process.
class Bench {
 public:
  Bench()
      : localDirectory_(bench::TempDirectory("remotesqlbench-local")),
        serverDirectory_(bench::TempDirectory("remotesqlbench-server")) {
    StartStoreComponents();
    // Canned local results go to a directory beside the database (the server's to its
    // configured temporary directory).
    std::filesystem::create_directory(localDirectory_ + "work");
    GetDefaultSession()->SetPrivateDir(localDirectory_ + "work");
    // Opening the first database starts the engine; the tables are made before the server
    // serves them.
    local_ = OpenDatabase("Near", nullptr, localDirectory_);
    bench::CreateRowsTable(*local_->EngineDatabase(), kRowsTable, true);
    {
      std::unique_ptr<TStoreDatabase> serverSide = OpenDatabase("Served", nullptr, serverDirectory_);
      bench::CreateRowsTable(*serverSide->EngineDatabase(), kRowsTable, true);
    }
    // The engine object runs the server while the engine component stays a local one, whose
    // sessions may be remote.
    TDataEngine& engine = *DataEngine();
    engine.SetEngineType(etServer);
    RegisterDataServerFactory();
    engine.Start(bench::ConfigureServer(serverDirectory_));
    engine.StartAdminServer();
    engine.StartMainServer();

    remoteSession_ = std::make_unique<TStoreSession>(nullptr);
    remoteSession_->SetSessionName("Far");
    remoteSession_->SetSessionType(stRemote);
    remoteSession_->SetRemoteAddress("127.0.0.1");
    remoteSession_->SetRemotePort(
        static_cast<TDataServer*>(engine.Server())->MainListenerPort());
    remoteSession_->SetRemoteEncryptionPassword(bench::kServerEncryptionPassword);
    remoteSession_->SetRemoteUser(bench::kServerUser);
    remoteSession_->SetRemotePassword(bench::kServerPassword);
    remoteSession_->Open();
    remote_ = OpenDatabase("FarBench", remoteSession_.get(), "");

    for (const Result kind : kResults) {
      const auto index = static_cast<size_t>(kind);
      localQueries_[index] = PreparedQuery(*local_, kind);
      remoteQueries_[index] = PreparedQuery(*remote_, kind);
    }
  }

  ~Bench() {
    for (auto& query : localQueries_) query.reset();
    for (auto& query : remoteQueries_) query.reset();
    remote_.reset();
    remoteSession_.reset();
    local_.reset();
    TDataEngine& engine = *DataEngine();
    engine.Stop();
    engine.SetEngineType(etLocal);
    StopStoreComponents();
    std::filesystem::remove_all(localDirectory_);
    std::filesystem::remove_all(serverDirectory_);
  }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  TStoreQuery& LocalQuery(Result Kind) { return *localQueries_[static_cast<size_t>(Kind)]; }
  TStoreQuery& RemoteQuery(Result Kind) { return *remoteQueries_[static_cast<size_t>(Kind)]; }

 private:
  // A database of the session (nil: the default session): a directory, else the server's.
  static std::unique_ptr<TStoreDatabase> OpenDatabase(const std::string& Name,
                                                      TStoreSession* Session,
                                                      const std::string& Directory) {
    auto database = std::make_unique<TStoreDatabase>(nullptr);
    database->SetDatabaseName(Name);
    if (Session != nullptr) {
      database->SetSessionName(Session->SessionName());
      database->SetRemoteDatabase(bench::kServerDatabase);
    } else {
      database->SetDirectory(Directory);
    }
    database->Open();
    return database;
  }

  static std::unique_ptr<TStoreQuery> PreparedQuery(TStoreDatabase& Database, Result Kind) {
    auto query = std::make_unique<TStoreQuery>(nullptr);
    query->SetSessionName(Database.SessionName());
    query->SetDatabaseName(Database.DatabaseName());
    query->SetRequestLive(Kind == Result::Live);
    query->SQL().SetText(kSelect);
    query->Prepare();
    return query;
  }

  std::string localDirectory_;
  std::string serverDirectory_;
  std::unique_ptr<TStoreDatabase> local_;
  std::unique_ptr<TStoreSession> remoteSession_;
  std::unique_ptr<TStoreDatabase> remote_;
  std::unique_ptr<TStoreQuery> localQueries_[std::size(kResults)];
  std::unique_ptr<TStoreQuery> remoteQueries_[std::size(kResults)];
};

Bench& TheBench() {
  static Bench bench;
  return bench;
}

// Opens the query, reads both fields of every record as a form would, and closes it.
void WalkQuery(benchmark::State& State, TStoreQuery& Query, Result Kind) {
  for (auto _ : State) {
    Query.Open();
    if (Query.ResultIsLive() != (Kind == Result::Live)) {
      throw std::runtime_error("the result is not of the kind asked for");
    }
    TField* number = Query.FieldByName("Number");
    TField* text = Query.FieldByName("Text");
    int64_t sum = 0;
    int32_t count = 0;
    while (!Query.Eof()) {
      sum += number->AsInteger() + static_cast<int64_t>(text->AsString().size());
      ++count;
      Query.Next();
    }
    Query.Close();
    if (count != bench::kRowCount) throw std::runtime_error("the walk missed records");
    benchmark::DoNotOptimize(sum);
  }
  State.SetItemsProcessed(State.iterations() * bench::kRowCount);
}

void LocalSelect(benchmark::State& State, Result Kind) {
  WalkQuery(State, TheBench().LocalQuery(Kind), Kind);
}

void RemoteSelect(benchmark::State& State, Result Kind, int32_t PerRead) {
  TStoreQuery& query = TheBench().RemoteQuery(Kind);
  query.SetRemoteReadSize(PerRead);
  WalkQuery(State, query, Kind);
}

void Register() {
  for (const Result kind : kResults) {
    const std::string name = std::string("SelectWalk100k/") + ResultName(kind);
    benchmark::RegisterBenchmark(("Local/" + name).c_str(), LocalSelect, kind)
        ->Unit(benchmark::kMillisecond);
    for (const int32_t perRead : {1, 50}) {
      benchmark::RegisterBenchmark(
          ("Remote/" + name + "/" + std::to_string(perRead) + "perRead").c_str(), RemoteSelect,
          kind, perRead)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  return bench::RunWithRatios(argc, argv, {.Ours = "Remote", .Base = "Local"});
}
