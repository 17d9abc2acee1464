// Test support of sessions, databases and shared tables: an engine object with quick lock
// retries and the session factory installed, table definitions, and records written and read
// straight through a table's data file (as a cursor would), so that tests can tell what a
// transaction, a backup or a restore did to a table. No test framework here: the two-process
// helper uses it too.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/field_services.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/store_engine_error.h"
#include "tablestore/testing/engine_error_code.h"

namespace tablestore::testing_support {

// The process-wide engine object for a test or a helper command: lock-file locks tried
// Retries + 1 times 1 millisecond apart, started, with the session factory installed. The
// sessions it made are freed before the engine stops.
class SessionEngine {
 public:
  explicit SessionEngine(uint16_t Retries = 1) {
    if (DataEngine() == nullptr) {
      CreateDataEngine();
      created_ = true;
    }
    TEngineSettings& settings = DataEngine()->Settings;
    settings.TableReadLockRetryCount = Retries;
    settings.TableWriteLockRetryCount = Retries;
    settings.TableTransLockRetryCount = Retries;
    settings.TableReadLockWaitTime = 1;
    settings.TableWriteLockWaitTime = 1;
    settings.TableTransLockWaitTime = 1;
    if (created_) DataEngine()->Start(TServerSettings());
    RegisterDataSessionFactory();
  }
  ~SessionEngine() {
    for (TDataSession* session : sessions_) DataEngine()->FreeSession(session);
    if (created_) {
      DataEngine()->Stop();
      FreeDataEngine();
    }
  }
  SessionEngine(const SessionEngine&) = delete;
  SessionEngine& operator=(const SessionEngine&) = delete;

  // A new local session whose record and table locks are tried twice, 1 millisecond apart.
  TDataSession& NewSession() {
    auto* session = static_cast<TDataSession*>(DataEngine()->CreateSession());
    session->SetLockRetryCount(1);
    session->SetLockWaitTime(1);
    sessions_.push_back(session);
    return *session;
  }
  // Frees a session this object made (its databases and tables close).
  void FreeSession(TDataSession& Session) {
    std::erase(sessions_, &Session);
    DataEngine()->FreeSession(&Session);
  }

 private:
  bool created_ = false;
  std::vector<TDataSession*> sessions_;
};

// A field with its data size and scale computed.
inline FieldDescriptor TestField(const std::string& Name, uint8_t Type, uint16_t Size = 0) {
  FieldDescriptor field;
  field.SetName(Name);
  field.SetFieldType(Type);
  field.SetSize(Size);
  SetFieldDataSize(field);
  SetFieldDataDecimals(field);
  return field;
}

// Numbers the fields 1, 2, ... and gives each its slot after the record header, one null-flag
// byte before its data.
inline void LayOutTestFields(std::vector<FieldDescriptor>& Fields) {
  int32_t offset = 25;
  for (size_t i = 0; i < Fields.size(); ++i) {
    Fields[i].SetFieldNumber(static_cast<int16_t>(i + 1));
    Fields[i].SetOffset(static_cast<uint16_t>(offset));
    offset += Fields[i].DataSize() + 1;
  }
}

// A table of an Id (integer) and a Name (string of 20), with a Notes BLOB field when asked; the
// default primary index on RecordID and an empty full-text slot.
inline TTableDefinition AccountsDefinition(bool WithBlob = false,
                                           const std::string& Password = "") {
  TTableDefinition definition;
  definition.IndexPageSize = 1024;
  definition.BlobBlockSize = 512;
  definition.Description = "Accounts of the tests";
  definition.Encrypted = !Password.empty();
  definition.Password = Password;
  definition.Fields = {TestField("Id", kFieldTypeInteger), TestField("Name", kFieldTypeString, 20)};
  if (WithBlob) definition.Fields.push_back(TestField("Notes", kFieldTypeBlob));
  LayOutTestFields(definition.Fields);
  definition.Indexes[kPrimaryIndexSlot] = IndexDescriptor::DefaultPrimary();
  IndexDescriptor& text = definition.Indexes[kTextIndexSlot];
  text.SetName(kTextIndexName);
  text.SetKeySize(kTextIndexKeySize);
  text.SetCompression(kKeyCompressionBoth);
  text.SetNoCounts(true);
  return definition;
}

// Creates the table and closes it again.
inline void CreateTestTable(TDataDirectory& Database, const std::string& Name,
                            const TTableDefinition& Definition) {
  TDataTable* table = Database.CreateTable(Name, Definition, false);
  Database.CloseTable(table, {});
}

// A database "Db" in a temporary directory holding one table made from a definition, and cursors
// on that table, which go with the database.
class TableDatabase {
 public:
  TableDatabase(std::string TableName, const TTableDefinition& Definition, uint16_t Retries = 1)
      : engine_(Retries), tableName_(std::move(TableName)) {
    database_ = session_.OpenDataDirectory("Db", dir_.dir());
    CreateTestTable(*database_, tableName_, Definition);
  }

  SessionEngine& Engine() { return engine_; }
  TDataSession& Session() { return session_; }
  TDataDirectory& Database() { return *database_; }
  const ::testing_support::TempDir& Dir() const { return dir_; }
  std::string Directory() const { return dir_.dir(); }
  std::string Path(const std::string& Name) const { return dir_.file(Name); }

  // A cursor on the table (of this database unless another is given), opened unless told not
  // to; it goes with its database.
  TDataCursor& Open(bool Exclusive = false, TDataDirectory* Database = nullptr,
                    bool SqlSource = false) {
    auto* cursor = new TDataCursor(Database != nullptr ? *Database : *database_);
    cursor->SetTableName(tableName_);
    cursor->SetExclusive(Exclusive);
    cursor->SetSqlSource(SqlSource);
    cursor->OpenCursor();
    return *cursor;
  }

 private:
  SessionEngine engine_;
  TDataSession& session_ = engine_.NewSession();
  ::testing_support::TempDir dir_;
  std::string tableName_;
  TDataDirectory* database_ = nullptr;
};

// One record as the tests see it.
struct TestRecord {
  int32_t Id = 0;
  std::string Name;
  bool operator==(const TestRecord&) const = default;
};

// Appends a record to the table's cache (the caller writes it, or the transaction does).
inline void AppendRecord(TDataTable& Table, const TestRecord& Record) {
  TDataFile& file = *Table.GetDataFile();
  std::vector<uint8_t> image(static_cast<size_t>(file.GetRecordSize()));
  const FieldDescriptor& id = file.GetFieldDef(1);
  const FieldDescriptor& name = file.GetFieldDef(2);
  image[id.Offset()] = 1;
  WriteLE<int32_t>(image.data() + id.Offset() + 1, Record.Id);
  image[name.Offset()] = 1;
  std::memcpy(image.data() + name.Offset() + 1, Record.Name.data(),
              std::min<size_t>(Record.Name.size(), 20));
  TBuffer* buffer = nullptr;
  file.GetBuffer(nullptr, 0, file.LastUnit() + 1, false, kReadAheadNone, buffer);
  auto* record = static_cast<TRecord*>(buffer);
  record->SetData(image.data());
  record->SetRecordID(Table.NextRecordID());
  file.ReleaseBuffer(buffer);
  Table.IncRecordCount();
}

// Appends the records under the table's write lock and writes them, as a cursor's post does
// (inside a transaction they stay cached until the commit).
inline void WriteRecords(TDataTable& Table, const std::vector<TestRecord>& Records) {
  Table.WriteLock();
  for (const TestRecord& record : Records) AppendRecord(Table, record);
  Table.FlushBuffers({});
  Table.WriteUnlock();
}

// The active records of the table's data file as its cache and the disk hold them.
inline std::vector<TestRecord> ReadRecords(TDataTable& Table) {
  TDataFile& file = *Table.GetDataFile();
  std::vector<TestRecord> records;
  const FieldDescriptor& id = file.GetFieldDef(1);
  const FieldDescriptor& name = file.GetFieldDef(2);
  for (int32_t unit = 1; unit <= file.LastUnit(); ++unit) {
    TBuffer* buffer = nullptr;
    file.GetBuffer(nullptr, 0, unit, false, kReadAheadNone, buffer);
    auto* record = static_cast<TRecord*>(buffer);
    if (!record->GetDeleted()) {
      const uint8_t* data = record->Data();
      records.push_back({ReadLE<int32_t>(data + id.Offset() + 1),
                         std::string(reinterpret_cast<const char*>(data + name.Offset() + 1))});
    }
    file.ReleaseBuffer(buffer);
  }
  return records;
}

// Records 1 to Count named after their number and a tag.
inline std::vector<TestRecord> NumberedRecords(int32_t First, int32_t Count,
                                               const std::string& Tag) {
  std::vector<TestRecord> records;
  for (int32_t i = First; i < First + Count; ++i) records.push_back({i, Tag + std::to_string(i)});
  return records;
}

}  // namespace tablestore::testing_support
