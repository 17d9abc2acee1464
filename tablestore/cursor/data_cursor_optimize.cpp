// TDataCursor: the compact rebuild of a table. Every record is copied, in the order of a chosen
// index, into a new table of the same structure and settings built in the work database; the
// new files hold no deleted slots, no free BLOB blocks and fresh indexes. Only once the copy is
// complete does the new table move next to the old one under a temporary name and take its
// place, all files together (the old ones kept as backups unless suppressed), so that a failure
// at any step leaves either the whole old or the whole new table.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/progress_reporter.h"
#include "tablestore/cursor/quiet_step.h"
#include "tablestore/cursor/work_database.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/data_file.h"
#include "tablestore/storage/lib/byte_order.h"

namespace tablestore {

namespace {

constexpr int32_t kBlobFieldSize = 8;

// A cursor of its own on a table of a database, freed with the scope (closing the table).
class TOwnedCursor {
 public:
  TOwnedCursor(TDataDirectory& Database, const std::string& TableName)
      : cursor_(new TDataCursor(Database)) {
    cursor_->SetTableName(TableName);
  }
  ~TOwnedCursor() { delete cursor_; }
  TOwnedCursor(const TOwnedCursor&) = delete;
  TOwnedCursor& operator=(const TOwnedCursor&) = delete;

  TDataCursor* operator->() const { return cursor_; }
  TDataCursor& operator*() const { return *cursor_; }

 private:
  TDataCursor* cursor_;
};

// The structure and settings of the open cursor's table.
void CopyTableStructure(const TDataCursor& Cursor, TNewTableSettings& Settings,
                        std::vector<FieldDescriptor>& Fields,
                        std::array<IndexDescriptor, 32>& Indexes, int32_t& SecondaryIndexCount) {
  const TDataTable& table = *Cursor.Table();
  const TDataFile& data = *table.GetDataFile();
  Settings.LocaleId = data.GetLocaleId();
  Settings.UserMajorVersion = data.GetUserMajorVersion();
  Settings.UserMinorVersion = data.GetUserMinorVersion();
  Settings.Encrypted = data.GetEncrypted();
  Settings.Password = table.GetTablePassword();
  Settings.Description = data.GetDescription();
  Settings.IndexPageSize = data.GetIndexPageSize();
  Settings.BlobBlockSize = data.GetBlobBlockSize();
  Settings.LastAutoInc = data.GetLastAutoInc();
  Fields.clear();
  for (int32_t position = 1; position <= table.GetFieldCount(); ++position) {
    Fields.push_back(table.GetFieldDef(position));
  }
  Indexes = {};
  SecondaryIndexCount = table.GetIndexCount();
  for (int32_t slot = 0; slot <= SecondaryIndexCount; ++slot) {
    Indexes[static_cast<size_t>(slot)] = table.GetIndexDef(slot);
  }
  Indexes[kTextIndexSlot] = table.GetIndexDef(kTextIndexSlot);
}

// The record as a new record of Target (the same structure): every value the same, every BLOB
// a new one with the old one's data.
void CopyRecordInto(TDataCursor& Source, TDataCursor& Target, const std::vector<uint8_t>& Record,
                    std::vector<uint8_t>& NewRecord) {
  NewRecord = Record;
  std::vector<uint8_t> source = Record;
  std::vector<uint8_t> bytes;
  const TDataTable& table = *Source.Table();
  for (int32_t position = 1; position <= table.GetFieldCount(); ++position) {
    const FieldDescriptor& field = table.GetFieldDef(position);
    if (field.FieldType() != kFieldTypeBlob) continue;
    // The new record's BLOB starts empty and takes the old one's whole data.
    NewRecord[field.Offset()] = 0;
    std::fill_n(NewRecord.begin() + field.Offset() + 1, kBlobFieldSize, 0);
    if (source[field.Offset()] == 0 || ReadLE<int32_t>(source.data() + field.Offset() + 1) == 0) {
      continue;
    }
    const int32_t size = Source.OpenBlob(position, source, kBlobOpenRead, {.AutoFree = true});
    bytes.resize(static_cast<size_t>(size));
    if (size > 0) Source.GetBlob(position, source, 0, size, bytes.data());
    Target.OpenBlob(position, NewRecord, kBlobOpenReadWrite, {.AutoFree = true});
    if (size > 0) Target.PutBlob(position, NewRecord, 0, size, bytes.data());
  }
}

}  // namespace

int32_t TDataCursor::OptimizeTable(const std::string& IndexName, bool SuppressBackups,
                                   bool HasProgressHandler) {
  CommitBeforeRestructure();
  RequireClosed();
  RequireExclusive();
  RequireWritable();
  database_.CheckWritable(tableName_);
  if (IsRemote()) {
    // The server's reply carries no count.
    RemoteOptimizeTable(IndexName, SuppressBackups, HasProgressHandler);
    return 0;
  }
  int32_t copied = 0;
  std::string builtName;
  {
    TWorkDatabase work(database_);
    TDataDirectory& workDatabase = work.Database();
    try {
      OpenCursor();
      SetIndexName(IndexName);
      TNewTableSettings settings;
      std::vector<FieldDescriptor> fields;
      std::array<IndexDescriptor, 32> indexes{};
      int32_t secondaryCount = 0;
      CopyTableStructure(*this, settings, fields, indexes, secondaryCount);
      TLocaleStringList stopWords;
      stopWords.Assign(&GetTextIndexStopWords());
      settings.StopWords = &stopWords;
      settings.SpaceChars = GetTextIndexSpaceChars();
      settings.IncludeChars = GetTextIndexIncludeChars();
      settings.Overwrite = true;
      const int32_t lastAutoInc = settings.LastAutoInc;
      const int32_t lastRecordId = GetLastRecordID();

      builtName = workDatabase.MakeWorkTableName();
      workDatabase.JournalBuiltTable(tableName_, builtName);
      TOwnedCursor built(workDatabase, builtName);
      built->SetExclusive(true);
      built->CreateTable(settings, fields, secondaryCount, indexes);
      built->SetNoTriggers(true);
      built->SetKeepRecordID(true);
      built->OpenCursor();
      built->SetIndexNumber(kNoActiveIndex);

      TProgressReporter progress(*this);
      const int32_t total = GetTableRecordCount();
      std::vector<uint8_t> record(static_cast<size_t>(recordSize_), 0);
      std::vector<uint8_t> newRecord(static_cast<size_t>(recordSize_), 0);
      SetToBegin();
      while (GetNextRecord(record) == 0) {
        CopyRecordInto(*this, *built, record, newRecord);
        built->AppendRecord(newRecord, {.KeepAutoInc = true});
        FreeAllBlobs(false);
        built->FreeAllBlobs(false);
        ++copied;
        progress.Report(copied, total);
      }
      progress.Finish();
      built->SetLastAutoIncValue(lastAutoInc);
      built->SetLastRecordID(lastRecordId);
      built->CloseCursor();
      CloseCursor();
    } catch (...) {
      Quietly([this] { CloseCursor(); });
      // The part-built table is no one's.
      if (!builtName.empty()) {
        Quietly([&] { workDatabase.DeleteTable(builtName); });
        Quietly([&] { workDatabase.EndBuild(tableName_); });
      }
      throw;
    }
    // The complete copy takes the table's place.
    std::string placedName = builtName;
    if (&workDatabase != &database_) {
      placedName = database_.MakeTempTableName();
      workDatabase.RenameTable(builtName, database_, false, placedName);
    }
    try {
      database_.ReplaceTable(placedName, tableName_, !SuppressBackups);
    } catch (...) {
      Quietly([&] { database_.DeleteTable(placedName); });
      Quietly([&] { database_.EndBuild(tableName_); });
      throw;
    }
  }
  return copied;
}

}  // namespace tablestore
