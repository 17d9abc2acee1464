// Another user of a shared table for the tests: another process (the helper program's
// "table-probe" command) or another session of this process. Each probe opens the table, tries
// one thing and closes it again, so the peer holds nothing between probes.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tablestore/cursor/tests/session_test_support.h"
#include "tablestore/testing/helper_process.h"

namespace tablestore::testing_support {

// The runs of records from First to Last whose locks someone else holds, each record's tried
// once through the table's data file and given back at once.
inline std::vector<TRecordRun> LockedRuns(TDataTable& Table, int32_t First, int32_t Last) {
  std::vector<TRecordRun> runs;
  TDataFile& file = *Table.GetDataFile();
  for (int32_t record = First; record <= Last; ++record) {
    if (file.LockRecord(record)) {
      file.UnlockRecord(record);
    } else if (!runs.empty() && runs.back().Last == record - 1) {
      runs.back().Last = record;
    } else {
      runs.push_back({record, record});
    }
  }
  return runs;
}

// A probe's answer: 0 when granted, else the engine error's code.
class TablePeer {
 public:
  virtual ~TablePeer() = default;
  virtual int32_t TryRecordLock(int32_t Record) = 0;
  // The runs of records from First to Last that the peer finds locked (LockedRuns).
  virtual std::vector<TRecordRun> LockedRecords(int32_t First, int32_t Last) = 0;
  virtual int32_t TryWriteLock() = 0;
  virtual int32_t TryTableLock() = 0;
  // The record count as the disk holds it; -1 when the table cannot be read.
  virtual int32_t RecordCount() = 0;
};

class ProcessPeer : public TablePeer {
 public:
  ProcessPeer(std::string Directory, std::string Table)
      : directory_(std::move(Directory)), table_(std::move(Table)) {}

  int32_t TryRecordLock(int32_t Record) override {
    return Granted(Probe({"record", std::to_string(Record)}));
  }
  std::vector<TRecordRun> LockedRecords(int32_t First, int32_t Last) override {
    THelperProcess helper(
        {"table-probe", directory_, table_, "locked", std::to_string(First), std::to_string(Last)});
    std::vector<TRecordRun> runs;
    for (std::string line = helper.ReadLine(); !line.empty() && line != "end";
         line = helper.ReadLine()) {
      const size_t space = line.find(' ');
      runs.push_back({std::atoi(line.substr(0, space).c_str()),
                      std::atoi(line.substr(space + 1).c_str())});
    }
    helper.Wait();
    return runs;
  }
  int32_t TryWriteLock() override { return Granted(Probe({"write"})); }
  int32_t TryTableLock() override { return Granted(Probe({"table"})); }
  int32_t RecordCount() override {
    const std::string line = Probe({"count"});
    return line.empty() ? -1 : std::atoi(line.c_str());
  }

 private:
  static int32_t Granted(const std::string& Line) {
    return Line == "granted" ? 0 : std::atoi(Line.c_str());
  }
  std::string Probe(const std::vector<std::string>& What) {
    std::vector<std::string> args = {"table-probe", directory_, table_};
    args.insert(args.end(), What.begin(), What.end());
    THelperProcess helper(args);
    const std::string line = helper.ReadLine();
    helper.Wait();
    return line;
  }

  std::string directory_;
  std::string table_;
};

class SessionPeer : public TablePeer {
 public:
  SessionPeer(SessionEngine& Engine, std::string Directory, std::string Table)
      : session_(Engine.NewSession()), directory_(std::move(Directory)), table_(std::move(Table)) {}

  int32_t TryRecordLock(int32_t Record) override {
    return Probe([&](TDataTable& Table) { Table.LockRecord(Record); });
  }
  std::vector<TRecordRun> LockedRecords(int32_t First, int32_t Last) override {
    std::vector<TRecordRun> runs;
    Probe([&](TDataTable& Table) { runs = LockedRuns(Table, First, Last); });
    return runs;
  }
  int32_t TryWriteLock() override {
    return Probe([](TDataTable& Table) { Table.WriteLock(); });
  }
  int32_t TryTableLock() override {
    return Probe([](TDataTable& Table) { Table.LockTable(); });
  }
  int32_t RecordCount() override {
    int32_t count = -1;
    Probe([&](TDataTable& Table) {
      Table.ReadLock();
      count = Table.GetRecordCount();
      Table.ReadUnlock();
    });
    return count;
  }

 private:
  template <typename TAction>
  int32_t Probe(TAction&& Action) {
    TDataDirectory* database = session_.OpenDataDirectory("Db", directory_);
    const int32_t code = ErrorCodeOf([&] {
      TDataTable* table = database->OpenTable(table_, {});
      try {
        Action(*table);
      } catch (...) {
        database->CloseTable(table, {});
        throw;
      }
      database->CloseTable(table, {});
    });
    session_.CloseDataDirectory(database, false);
    return code;
  }

  TDataSession& session_;
  std::string directory_;
  std::string table_;
};

enum class PeerKind { Process, Session };

inline std::unique_ptr<TablePeer> MakePeer(PeerKind Kind, SessionEngine& Engine,
                                           const std::string& Directory, const std::string& Table) {
  if (Kind == PeerKind::Process) return std::make_unique<ProcessPeer>(Directory, Table);
  return std::make_unique<SessionPeer>(Engine, Directory, Table);
}

}  // namespace tablestore::testing_support
