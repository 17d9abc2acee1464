// Test support of the storage layer: catching an engine error, and fakes of the objects above
// the storage layer (a session that records its local-access marks, a table with a chosen lock
// slot, a cursor whose key comparison is a byte comparison).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "tablestore/storage/cursor_interfaces.h"
#include "tablestore/storage/field_descriptor.h"
#include "tablestore/storage/store_engine_error.h"

namespace tablestore::testing_support {

// The engine error that Action raises; a failure of the test when it raises none.
template <typename TAction>
EStoreEngineError CaughtEngineError(TAction&& Action) {
  try {
    Action();
  } catch (const EStoreEngineError& e) {
    return e;
  }
  ADD_FAILURE() << "no engine error was raised";
  return EStoreEngineError(0, EngineErrorContext());
}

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

// A cursor whose key comparison answers memcmp's raw result (any magnitude).
class FakeCursor : public IDataCursor {
 public:
  int CompareKeys(const void* Key1, const void* Key2, int32_t Length) override {
    return std::memcmp(Key1, Key2, static_cast<size_t>(Length)) * 100;
  }
  bool CheckForChangesStrict() override { return false; }
  void DoLogMessage(const std::string& Text) override { Log.push_back(Text); }
  int32_t GetReadAheadCount(int32_t, int32_t) override { return 0; }
  int32_t GetBlobReadAheadCount() override { return 1; }
  int32_t ReadBlockParam(void*, int32_t) override { return 0; }

  std::vector<std::string> Log;
};

}  // namespace tablestore::testing_support
