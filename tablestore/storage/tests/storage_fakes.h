// Fakes of the objects above the storage layer that its tests and the two-process helper
// share: a session that records its local-access marks, a table with a chosen lock slot and an
// open database of a directory. No test framework here, so that the helper program can use
// them too.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/string_list.h"
#include "tablestore/storage/cursor_interfaces.h"
#include "tablestore/storage/field_descriptor.h"

namespace tablestore::testing_support {

class FakeSession : public IDataSession {
 public:
  explicit FakeSession(int* Destroyed = nullptr) : destroyed_(Destroyed) {}
  ~FakeSession() override {
    if (destroyed_ != nullptr) ++*destroyed_;
  }
  void SetLocalAccess(bool Value) override { LocalAccessMarks.push_back(Value); }
  bool GetForceBufferFlush() const override { return false; }
  bool GetStrictChangeDetection() const override { return false; }

  std::vector<bool> LocalAccessMarks;

 private:
  int* destroyed_;
};

// A table whose only meaningful answers are its name and its lock slot (0: none).
class FakeTable : public IDataTable {
 public:
  FakeTable(std::string Name, int32_t LockSlot) : name_(std::move(Name)), slot_(LockSlot) {}

  std::string GetTableName() const override { return name_; }
  IDataDirectory* GetDatabase() const override { return nullptr; }
  std::string GetDatabaseName() const override { return std::string(); }
  TDataFile* GetDataFile() const override { return nullptr; }
  TIndexFile* GetIndexFile() const override { return nullptr; }
  TBlobFile* GetBlobFile() const override { return nullptr; }
  // Any non-nil value stands for a slot object; the fake never follows it.
  TDataTableLocks* GetTableLocks() const override {
    return slot_ == 0 ? nullptr : reinterpret_cast<TDataTableLocks*>(const_cast<int32_t*>(&slot_));
  }
  int32_t GetLockSlotNumber() const override { return slot_; }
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
  const IndexDescriptor& GetIndexDef(int32_t) const override {
    throw EInvalidOperation("The fake table has no indexes");
  }
  int32_t ReadReplyParam(void*, int32_t) override { return 0; }

 private:
  std::string name_;
  int32_t slot_;
  FieldDescriptor field_;
};

// An open database: a directory (with its trailing delimiter) and the table names it lists.
class TestDirectory : public IDataDirectory {
 public:
  explicit TestDirectory(std::string Directory, std::vector<std::string> TableNames = {},
                         bool Memory = false)
      : directory_(std::move(Directory)), memory_(Memory), Tables(std::move(TableNames)) {}

  std::string GetDirectory() const override { return directory_; }
  IDataSession* GetSession() const override { return &session_; }
  std::string GetDatabaseName() const override {
    return directory_.substr(0, directory_.size() - 1);
  }
  void GetTableNames(TStrings& List) const override {
    List.Clear();
    for (const std::string& name : Tables) List.Add(name);
  }
  bool IsMemoryDatabase() const override { return memory_; }

 private:
  std::string directory_;
  bool memory_;
  mutable FakeSession session_;

 public:
  std::vector<std::string> Tables;
};

}  // namespace tablestore::testing_support
