// Helper commands for the two-process tests of the lock file and the data file's record locks:
// another process that takes a table or record lock and holds it until the test releases it, or
// that opens a database's lock file and tells its slots.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/rtl/string_list.h"
#include "tablestore/storage/cursor_interfaces.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/data_file.h"
#include "tablestore/storage/store_engine_error.h"
#include "tablestore/storage/table_locks.h"
#include "tablestore/testing/helper_command.h"

namespace tablestore::testing_support {
namespace {

// The engine object of the helper, started, with lock retries the test chose (1 ms apart).
class HelperEngine {
 public:
  explicit HelperEngine(int Retries) {
    CreateDataEngine();
    TDataEngine& engine = *DataEngine();
    engine.Settings.TableReadLockRetryCount = static_cast<uint16_t>(Retries);
    engine.Settings.TableWriteLockRetryCount = static_cast<uint16_t>(Retries);
    engine.Settings.TableTransLockRetryCount = static_cast<uint16_t>(Retries);
    engine.Settings.TableReadLockWaitTime = 1;
    engine.Settings.TableWriteLockWaitTime = 1;
    engine.Settings.TableTransLockWaitTime = 1;
    engine.Start(TServerSettings());
  }
  ~HelperEngine() {
    DataEngine()->Stop();
    FreeDataEngine();
  }
};

class HelperDirectory : public IDataDirectory {
 public:
  HelperDirectory(std::string Directory, std::vector<std::string> Tables)
      : directory_(std::move(Directory)), tables_(std::move(Tables)) {}
  std::string GetDirectory() const override { return directory_; }
  IDataSession* GetSession() const override { return nullptr; }
  std::string GetDatabaseName() const override { return directory_; }
  void GetTableNames(TStrings& List) const override {
    List.Clear();
    for (const std::string& name : tables_) List.Add(name);
  }
  bool IsMemoryDatabase() const override { return false; }

 private:
  std::string directory_;
  std::vector<std::string> tables_;
};

// A table that only names itself: enough for a data file that is opened to take locks.
class HelperTable : public IDataTable {
 public:
  std::string GetTableName() const override { return "helper"; }
  IDataDirectory* GetDatabase() const override { return nullptr; }
  std::string GetDatabaseName() const override { return std::string(); }
  TDataFile* GetDataFile() const override { return nullptr; }
  TIndexFile* GetIndexFile() const override { return nullptr; }
  TBlobFile* GetBlobFile() const override { return nullptr; }
  TDataTableLocks* GetTableLocks() const override { return nullptr; }
  int32_t GetLockSlotNumber() const override { return 0; }
  bool IsExclusive() const override { return false; }
  bool InTransaction() const override { return false; }
  bool GetWritten() const override { return false; }
  void SetWritten(bool) override {}
  bool IsRemote() const override { return false; }
  void CheckPassword(const TMD5Digest&) override {}
  void EncryptBuffer(void*, int32_t) override {}
  void DecryptBuffer(void*, int32_t) override {}
  int32_t GetBlobBlockSize() const override { return 0; }
  int32_t GetBlobBlockDataSize() const override { return 0; }
  int32_t GetIndexPageSize() const override { return 0; }
  int32_t GetIndexPageDataSize() const override { return 0; }
  int32_t GetFieldCount() const override { return 0; }
  bool IsEncrypted() const override { return false; }
  const FieldDescriptor& GetFieldDef(int32_t) const override { return field_; }
  const FieldDescriptor* FindFieldDef(int32_t) const override { return nullptr; }
  const IndexDescriptor& GetIndexDef(int32_t) const override { throw std::exception(); }
  int32_t ReadReplyParam(void*, int32_t) override { return 0; }

 private:
  FieldDescriptor field_;
};

// table-lock <directory> <table> <read|write|trans> <retries>: takes the lock of the table and
// holds it until released; refused (printing the error code) when it cannot.
int TableLock(const std::vector<std::string>& Args) {
  if (Args.size() != 4) return kHelperUsageError;
  HelperEngine engine(std::atoi(Args[3].c_str()));
  HelperDirectory database(Args[0], {});
  TDataDirectoryLocks locks(database);
  try {
    locks.Open();
    TDataTableLocks& table = locks.GetTableLocks(Args[1]);
    if (Args[2] == "read") {
      table.ReadLock();
    } else if (Args[2] == "write") {
      table.WriteLock(true);
    } else if (Args[2] == "trans") {
      table.TransLock();
    } else {
      return kHelperUsageError;
    }
  } catch (const EStoreEngineError& e) {
    std::printf("%d\n", e.ErrorCode());
    std::fflush(stdout);
    return kHelperRefused;
  }
  HelperReady();
  HelperWaitForParent();
  return kHelperGranted;
}

// record-lock <data file> <record>: locks the record of an existing table and holds it until
// released; refused when it cannot.
int RecordLock(const std::vector<std::string>& Args) {
  if (Args.size() != 2) return kHelperUsageError;
  HelperEngine engine(0);
  HelperTable table;
  TDataFile file(table);
  file.SetFileName(Args[0]);
  try {
    file.Open();
  } catch (const EStoreEngineError&) {
    return kHelperUsageError;
  }
  if (!file.LockRecord(std::atoi(Args[1].c_str()))) return kHelperRefused;
  HelperReady();
  HelperWaitForParent();
  return kHelperGranted;
}

// slots <directory> <table>...: opens the database's lock file (a missing one is created with
// the tables in the order given) and prints the slots' table names, one a line.
int Slots(const std::vector<std::string>& Args) {
  if (Args.empty()) return kHelperUsageError;
  HelperEngine engine(0);
  HelperDirectory database(Args[0], std::vector<std::string>(Args.begin() + 1, Args.end()));
  TDataDirectoryLocks locks(database);
  try {
    locks.Open();
  } catch (const EStoreEngineError& e) {
    std::printf("%d\n", e.ErrorCode());
    return kHelperRefused;
  }
  for (int32_t n = 1; n <= locks.SlotCount(); ++n) {
    std::printf("%s\n", locks.Slot(n).TableName().c_str());
  }
  return kHelperGranted;
}

// lock-state <directory>: opens the database's lock file and prints "read-only" when locking is
// switched off, else "locking".
int LockState(const std::vector<std::string>& Args) {
  if (Args.size() != 1) return kHelperUsageError;
  HelperEngine engine(0);
  HelperDirectory database(Args[0], {});
  TDataDirectoryLocks locks(database);
  try {
    locks.Open();
  } catch (const EStoreEngineError& e) {
    std::printf("%d\n", e.ErrorCode());
    return kHelperRefused;
  }
  std::printf("%s\n", locks.LockingDisabled() ? "read-only" : "locking");
  return kHelperGranted;
}

STORE_HELPER_COMMAND("table-lock", TableLock);
STORE_HELPER_COMMAND("lock-state", LockState);
STORE_HELPER_COMMAND("record-lock", RecordLock);
STORE_HELPER_COMMAND("slots", Slots);

}  // namespace
}  // namespace tablestore::testing_support
