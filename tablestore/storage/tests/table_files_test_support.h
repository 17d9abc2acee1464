// Test support of the table files: a table that stands for the cursor layer's open table (its
// names, field definitions, page and block sizes, written mark and the password cipher of an
// encrypted table), field descriptors laid out as the cursor layer lays them out, and an engine
// object for the test's life.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/string_list.h"
#include "tablestore/storage/cursor_interfaces.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/data_file.h"
#include "tablestore/storage/field_descriptor.h"
#include "tablestore/storage/field_services.h"
#include "tablestore/storage/index_descriptor.h"
#include "tablestore/storage/lib/blowfish.h"
#include "tablestore/storage/lib/md5.h"
#include "tablestore/storage/table_file_errors.h"
#include "tablestore/storage/tests/storage_test_support.h"

namespace tablestore::testing_support {

// The process-wide engine object while the test runs (started, so that its limits are set);
// a test that finds one already keeps it.
class ScopedEngine {
 public:
  ScopedEngine() {
    if (DataEngine() == nullptr) {
      CreateDataEngine();
      created_ = true;
      DataEngine()->Start(TServerSettings());
    }
  }
  ~ScopedEngine() {
    if (created_) {
      DataEngine()->Stop();
      FreeDataEngine();
    }
  }
  ScopedEngine(const ScopedEngine&) = delete;
  ScopedEngine& operator=(const ScopedEngine&) = delete;

 private:
  bool created_ = false;
};

// A field with its data size and scale computed; its slot offset is set by LayOutFields.
inline FieldDescriptor MakeField(const std::string& Name, uint8_t Type, uint16_t Size = 0,
                                 uint8_t SubType = 0) {
  FieldDescriptor field;
  field.SetName(Name);
  field.SetFieldType(Type);
  field.SetSubType(SubType);
  field.SetSize(Size);
  SetFieldDataSize(field);
  SetFieldDataDecimals(field);
  return field;
}

// Numbers the fields 1, 2, ... and gives each its slot offset (25 for the first); returns the
// record size (rounded up to a multiple of 8).
inline int32_t LayOutFields(std::vector<FieldDescriptor>& Fields) {
  int32_t offset = 25;
  for (size_t i = 0; i < Fields.size(); ++i) {
    Fields[i].SetFieldNumber(static_cast<int16_t>(i + 1));
    Fields[i].SetOffset(static_cast<uint16_t>(offset));
    offset += Fields[i].DataSize() + 1;
  }
  return (offset + 7) / 8 * 8;
}

// The full-text slot of a table whose text no index covers: the name, key size, compression
// and missing subtree counts of the full-text index, and no key fields.
inline IndexDescriptor TextIndexDescriptor() {
  IndexDescriptor index;
  index.SetName(kTextIndexName);
  index.SetKeySize(kTextIndexKeySize);
  index.SetCompression(kKeyCompressionBoth);
  index.SetNoCounts(true);
  return index;
}

// The 16 bytes an encrypted table's data header carries for a password: the password's digest
// enciphered with the password's own cipher.
inline TMD5Digest PasswordValue(const std::string& Password) {
  TMD5Digest digest{};
  MD5OfString(Password, digest);
  TBlowfishContext context{};
  BlowfishInit(context, digest.data(), static_cast<int32_t>(digest.size()), nullptr);
  TMD5Digest value = digest;
  BlowfishEncryptBuffer(context, value.data(), value.size());
  return value;
}

// The open table as the table files see it. Values of the data header come from its data file
// when it has one, else from the members the test sets; the cipher is the one CheckPassword
// found among the known passwords.
class TestTable : public IDataTable {
 public:
  explicit TestTable(std::string Name = "Accounts", std::string Database = "/db")
      : name_(std::move(Name)), database_(std::move(Database)) {}

  std::string GetTableName() const override { return name_; }
  IDataDirectory* GetDatabase() const override { return Directory; }
  std::string GetDatabaseName() const override { return database_; }
  TDataFile* GetDataFile() const override { return DataFile; }
  TIndexFile* GetIndexFile() const override { return IndexFile; }
  TBlobFile* GetBlobFile() const override { return BlobFile; }
  TDataTableLocks* GetTableLocks() const override { return nullptr; }
  int32_t GetLockSlotNumber() const override { return 0; }
  bool IsExclusive() const override { return Exclusive; }
  bool InTransaction() const override { return Transaction; }
  bool GetWritten() const override { return Written; }
  void SetWritten(bool Value) override { Written = Value; }
  bool IsRemote() const override { return Remote; }

  // Finds the known password whose value the digest is, as the cursor layer's password check
  // does: deciphering the value with the password's cipher gives the password's digest.
  void CheckPassword(const TMD5Digest& Digest) override {
    ++PasswordChecks;
    for (const std::string& password : Passwords) {
      TMD5Digest key{};
      MD5OfString(password, key);
      TBlowfishContext context{};
      BlowfishInit(context, key.data(), static_cast<int32_t>(key.size()), nullptr);
      TMD5Digest plain = Digest;
      BlowfishDecryptBuffer(context, plain.data(), plain.size());
      if (plain == key) {
        cipher_ = std::make_unique<TBlowfishContext>(context);
        return;
      }
    }
    RaiseTableError(STORE_NOTSUFFTABLERIGHTS, this);
  }
  // Sets the cipher directly (a table that is being created with this password).
  void UsePassword(const std::string& Password) {
    Passwords.push_back(Password);
    CheckPassword(PasswordValue(Password));
  }
  void EncryptBuffer(void* Buffer, int32_t Count) override {
    ++EncryptCalls;
    if (cipher_) BlowfishEncryptBuffer(*cipher_, Buffer, static_cast<size_t>(Count));
  }
  void DecryptBuffer(void* Buffer, int32_t Count) override {
    ++DecryptCalls;
    if (cipher_) BlowfishDecryptBuffer(*cipher_, Buffer, static_cast<size_t>(Count));
  }

  int32_t GetBlobBlockSize() const override {
    return DataFile != nullptr ? DataFile->GetBlobBlockSize() : BlobBlockSize;
  }
  int32_t GetBlobBlockDataSize() const override { return GetBlobBlockSize() - 18; }
  int32_t GetIndexPageSize() const override {
    return DataFile != nullptr ? DataFile->GetIndexPageSize() : IndexPageSize;
  }
  int32_t GetIndexPageDataSize() const override { return GetIndexPageSize() - 13; }
  int32_t GetFieldCount() const override {
    return DataFile != nullptr ? DataFile->GetFieldCount() : static_cast<int32_t>(Fields.size());
  }
  bool IsEncrypted() const override {
    return DataFile != nullptr ? DataFile->GetEncrypted() : Encrypted;
  }
  const FieldDescriptor& GetFieldDef(int32_t Position) const override {
    if (DataFile != nullptr) return DataFile->GetFieldDef(Position);
    return Fields.at(static_cast<size_t>(Position - 1));
  }
  const FieldDescriptor* FindFieldDef(int32_t Number) const override {
    if (DataFile != nullptr) return DataFile->FindFieldDef(Number);
    for (const FieldDescriptor& field : Fields) {
      if (field.FieldNumber() == Number) return &field;
    }
    return nullptr;
  }
  const IndexDescriptor& GetIndexDef(int32_t) const override {
    throw EInvalidOperation("The test table keeps no index definitions");
  }
  int32_t ReadReplyParam(void* Buffer, int32_t Capacity) override {
    if (Reply.empty()) RaiseTableError(STORE_UNCOMPRESS, this);
    const std::vector<uint8_t> param = Reply.front();
    Reply.erase(Reply.begin());
    if (static_cast<int32_t>(param.size()) > Capacity) RaiseTableError(STORE_UNCOMPRESS, this);
    std::copy(param.begin(), param.end(), static_cast<uint8_t*>(Buffer));
    return static_cast<int32_t>(param.size());
  }

  std::vector<FieldDescriptor> Fields;
  std::vector<std::string> Passwords;
  // The parameters of the session's last reply, in order.
  std::vector<std::vector<uint8_t>> Reply;
  IDataDirectory* Directory = nullptr;
  TDataFile* DataFile = nullptr;
  TIndexFile* IndexFile = nullptr;
  TBlobFile* BlobFile = nullptr;
  int32_t IndexPageSize = 1024;
  int32_t BlobBlockSize = 512;
  bool Encrypted = false;
  bool Exclusive = false;
  bool Transaction = false;
  bool Written = false;
  bool Remote = false;
  int PasswordChecks = 0;
  int EncryptCalls = 0;
  int DecryptCalls = 0;

 private:
  std::string name_;
  std::string database_;
  std::unique_ptr<TBlowfishContext> cipher_;
};

}  // namespace tablestore::testing_support
