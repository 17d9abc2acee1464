// TDataCursor: whole-table operations that keep the structure: deleting, renaming and emptying a
// table, moving its files (to backups or another database), and copying the cursor's records
// into a new table.
//
// A copy is built under a temporary name in the destination database and takes the
// destination's name only once it is complete, so that a failed copy leaves no half table and
// an older table of the name as it was.
#include <array>
#include <exception>
#include <string>
#include <vector>

#include "platform/rtl/ansi_text.h"
#include "tablestore/cursor/client_paths.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/database_journal.h"
#include "tablestore/cursor/database_rights.h"
#include "tablestore/cursor/progress_reporter.h"
#include "tablestore/cursor/quiet_step.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/field_services.h"
#include "tablestore/storage/lib/string_utils.h"

namespace tablestore {

namespace {

// Closes a database the copy opened, however the copy ends.
class TDatabaseGuard {
 public:
  TDatabaseGuard(TDataSession& Session, TDataDirectory* Database)
      : session_(Session), database_(Database) {}
  ~TDatabaseGuard() {
    if (database_ != nullptr) Quietly([this] { session_.CloseDataDirectory(database_, false); });
  }
  TDatabaseGuard(const TDatabaseGuard&) = delete;
  TDatabaseGuard& operator=(const TDatabaseGuard&) = delete;

 private:
  TDataSession& session_;
  TDataDirectory* database_;
};

bool SameTable(const std::string& A, const std::string& B) {
  const std::string& data = DataEngine()->Settings.TableDataExtension;
  return SameText(RemoveFileExt(Trim(A), data), RemoveFileExt(Trim(B), data));
}

// The database a copy goes to, named by Name. A server's client names a database the server
// lists, never a directory of the server's disk: its directory and the user's rights on it come
// from the server, and the user must be allowed to create tables in it (11288 otherwise).
TDataDirectory* OpenCopyDestination(TDataSession& Session, const std::string& Name) {
  if (!Session.IsServerClientSession()) {
    return Session.OpenDataDirectory(Name, IsMemoryDatabase(Name) ? std::string() : Name);
  }
  return OpenClientDatabase(Session, Name, RightCreate);
}

}  // namespace

// ---- Delete, rename, empty
// ---------------------------------------------------------------------------

void TDataCursor::CheckTablePassword() const {
  std::array<uint8_t, kTableHeaderSize> header{};
  std::string password;
  GetDataHeader(header, password);
}

void TDataCursor::DeleteTable() {
  CommitBeforeRestructure();
  RequireClosed();
  // Only a holder of an encrypted table's password deletes it. The session is asked for the
  // password before the table's lock is taken, and the table met under the lock is checked
  // again: another process may have replaced or made it anew meanwhile.
  CheckTablePassword();
  if (IsRemote()) {
    RemoteDeleteTable();
    return;
  }
  database_.DeleteTable(tableName_, [this] { CheckTablePassword(); });
}

void TDataCursor::RenameTable(const std::string& NewName) {
  CommitBeforeRestructure();
  RequireClosed();
  // As for DeleteTable.
  CheckTablePassword();
  if (IsRemote()) {
    RemoteRenameTable(NewName);
    return;
  }
  database_.RenameTable(tableName_, database_, false, NewName, [this] { CheckTablePassword(); });
}

void TDataCursor::EmptyTable() {
  CommitBeforeRestructure();
  RequireExclusive();
  RequireWritable();
  RequireOpen();
  if (IsRemote()) {
    RemoteEmptyTable();
    return;
  }
  // The files are cut, their headers and the full-text parameters written back into the
  // emptied index file, as one change: a crash before its end finds the table as it was, after
  // it the table empty and whole, whatever the cursor does before it closes. A private result
  // table is read by nobody after a crash: its emptied headers wait in the cache.
  const bool privateResult = table_->PrivateResult();
  TJournalHold hold(table_->Journal(), tableName_);
  LoadTextIndexParams();
  textParamsChanged_ = true;
  FreeAllBlobs(true);
  table_->EmptyTable();
  deferredKeys_.clear();
  deferredSlots_.clear();
  deferredBlobChanged_ = false;
  WriteTextParamChain();
  FlushBuffers({.AlsoWhenExclusive = !privateResult,
                .DataChanged = true,
                .IndexChanged = true,
                .BlobChanged = true});
  textParamsChanged_ = false;
  hold.Finish();
  ClearKeyList();
  RecalcRange();
  SetToBegin();
}

void TDataCursor::BackupTableFiles() {
  database_.RenameTable(tableName_, database_, true, tableName_);
}

void TDataCursor::MoveTable(TDataDirectory& Destination, const std::string& NewName) {
  database_.RenameTable(tableName_, Destination, false, NewName);
}

// ---- Copy
// ----------------------------------------------------------------------------------------------

void TDataCursor::CopyTable(const std::string& DestinationDatabase,
                            const std::string& DestinationName, bool CopyIndexes,
                            bool HasProgressHandler) {
  CommitBeforeRestructure();
  RequireOpen();
  if (IsRemote()) {
    RemoteCopyTable(DestinationDatabase, DestinationName, CopyIndexes, HasProgressHandler);
    return;
  }
  SyncWithTable();
  ReadUnlockTable();
  TDataSession& session = database_.Session();
  TDataDirectory* target = &database_;
  const std::string wanted = Trim(DestinationDatabase);
  if (!wanted.empty()) target = OpenCopyDestination(session, wanted);
  TDatabaseGuard closeTarget(session, wanted.empty() ? nullptr : target);
  const bool sameDatabase =
      target == &database_ || (target->IsMemoryDatabase() == database_.IsMemoryDatabase() &&
                               SameText(target->GetDirectory(), database_.GetDirectory()));
  if (sameDatabase && SameTable(DestinationName, tableName_)) RaiseError(STORE_OSEACCES);
  target->CheckTableUnused(DestinationName);

  // The visible fields, computed ones becoming stored ones.
  std::vector<FieldDescriptor> fields;
  for (int32_t position = 1; position <= GetFieldCount(); ++position) {
    FieldDescriptor field = GetFieldDefAt(position);
    if (field.Hidden()) continue;
    field.SetCalculated(false);
    field.SetFieldNumber(static_cast<int16_t>(fields.size() + 1));
    fields.push_back(field);
  }
  std::array<IndexDescriptor, 32> indexes{};
  int32_t secondaryCount = 0;
  if (CopyIndexes) {
    secondaryCount = GetIndexCount();
    for (int32_t slot = 0; slot <= secondaryCount; ++slot) {
      indexes[static_cast<size_t>(slot)] = GetIndexDef(slot);
    }
    indexes[kTextIndexSlot] = GetIndexDef(kTextIndexSlot);
    for (IndexDescriptor& index : indexes) index.ClearWorkingFlags();
  }
  TNewTableSettings settings;
  settings.LocaleId = GetLocaleID();
  settings.UserMajorVersion = GetUserMajorVersion();
  settings.UserMinorVersion = GetUserMinorVersion();
  settings.Encrypted = GetTableEncrypted();
  settings.Password = GetTablePassword();
  settings.Description = GetTableDescription();
  settings.IndexPageSize = GetIndexPageSize();
  settings.BlobBlockSize = GetBlobBlockSize();
  settings.LastAutoInc = GetLastAutoIncValue();
  settings.StopWords = &GetTextIndexStopWords();
  settings.SpaceChars = GetTextIndexSpaceChars();
  settings.IncludeChars = GetTextIndexIncludeChars();

  const std::string buildName = target->MakeWorkTableName();
  // The source may stay open after its password left the session: the copy is made with the
  // password lent, and the session holds afterwards only what it held before.
  const TPasswordLoan loan(session, settings.Encrypted, settings.Password);
  TDataCursor built(*target);
  built.SetTableName(buildName);
  built.SetExclusive(true);
  // A crash before the new table takes its place leaves no part of it behind.
  target->JournalBuiltTable(DestinationName, buildName);
  try {
    built.CreateTable(settings, fields, secondaryCount, indexes);
  } catch (...) {
    Quietly([&] { target->EndBuild(DestinationName); });
    throw;
  }
  try {
    built.SetNoTriggers(true);
    built.SetKeepRecordID(true);
    built.OpenCursor();
    built.SetIndexNumber(kNoActiveIndex);
    std::vector<uint8_t> source(static_cast<size_t>(recordSize_), 0);
    std::vector<uint8_t> copy(static_cast<size_t>(built.GetRecordSize()), 0);
    std::vector<uint8_t> blob;
    TProgressReporter progress(*this);
    const int32_t total = GetRecordCount();
    int32_t done = 0;
    SetToBegin();
    while (GetNextRecord(source) == 0) {
      // A NULL stays NULL: the copy starts from an empty record, not from the defaults.
      built.ClearRecord(copy);
      int32_t copied = 0;
      for (int32_t position = 1; position <= GetFieldCount(); ++position) {
        const FieldDescriptor& from = GetFieldDefAt(position);
        if (from.Hidden()) continue;
        ++copied;
        if (source[from.Offset()] == 0) continue;
        const FieldDescriptor& to = built.GetFieldDefAt(copied);
        if (from.FieldType() == kFieldTypeBlob) {
          const int32_t size = OpenBlob(position, source, kBlobOpenRead, {.AutoFree = true});
          blob.resize(static_cast<size_t>(size));
          GetBlob(position, source, 0, size, blob.data());
          FreeBlob(position, source);
          built.OpenBlob(copied, copy, kBlobOpenReadWrite, {.AutoFree = true});
          built.PutBlob(copied, copy, 0, size, blob.data());
        } else {
          std::memcpy(copy.data() + to.Offset(), source.data() + from.Offset(),
                      static_cast<size_t>(from.DataSize()) + 1);
        }
      }
      SetRecordID(copy.data(), GetRecordID(source.data()));
      // The stored hash goes along when the copy holds the source's fields where the source
      // holds them (a sound record's hash, or a damaged one's evidence); a copy laid out
      // otherwise (a result's hidden fields left out, computed fields stored) gets the hash of
      // what it holds.
      const bool sameBody =
          built.GetRecordSize() == recordSize_ &&
          built.ComputeRecordHash(copy.data()) == ComputeRecordHash(source.data());
      if (sameBody) SetRecordHash(copy.data(), RecordHashOf(source.data()));
      built.AppendRecord(copy, {.KeepAutoInc = true, .ComputeHash = !sameBody});
      built.FreeAllBlobs(false);
      FreeAllBlobs(false);
      progress.Report(++done, total);
    }
    progress.Finish();
    built.SetLastAutoIncValue(GetLastAutoIncValue());
    built.SetLastRecordID(GetLastRecordID());
    built.CloseCursor();
    target->ReplaceTable(buildName, DestinationName, false);
  } catch (...) {
    Quietly([this] { FreeAllBlobs(false); });
    Quietly([&] { built.CloseCursor(true); });
    Quietly([&] { target->DeleteTable(buildName); });
    Quietly([&] { target->EndBuild(DestinationName); });
    throw;
  }
}

}  // namespace tablestore
