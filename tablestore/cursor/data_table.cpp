// TDataTable: life cycle, files and passwords (data_table_locks.cpp holds the locks,
// data_table_writes.cpp the writing and the transactions).
#include "tablestore/cursor/data_table.h"

#include <exception>

#include "platform/rtl/ansi_text.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/database_journal.h"
#include "tablestore/cursor/quiet_step.h"
#include "tablestore/cursor/table_file_moves.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/lib/string_utils.h"
#include "tablestore/storage/store_engine_error.h"
#include "tablestore/storage/table_locks.h"

namespace tablestore {

namespace {

const TEngineSettings& Settings() {
  return DataEngine()->Settings;
}

}  // namespace

TDataTable::TDataTable(TDataDirectory& Database, const std::string& TableName, bool Exclusive,
                       bool Temporary, bool ReadOnly)
    : database_(Database),
      name_(TableName.substr(0, 255)),
      exclusive_(Exclusive),
      readOnly_(ReadOnly),
      askedReadOnly_(ReadOnly),
      temporary_(Temporary),
      dataFile_(std::make_unique<TDataFile>(*this)),
      indexFile_(std::make_unique<TIndexFile>(*this)),
      blobFile_(std::make_unique<TBlobFile>(*this)),
      recordBytes_(*dataFile_) {
  lockedRecords_.SetSize(kInitialLockBitmapSize);
  deferredUnlocks_.SetSize(kInitialLockBitmapSize);
  unsharedLocks_.SetSize(kInitialLockBitmapSize);
  semaphores_.SetSize(static_cast<int32_t>(DataEngine()->Limits().MaxSemaphores));
}

TDataTable::~TDataTable() {
  inTransaction_ = false;
  if (!opened_) return;
  Quietly([this] {
    openCount_ = 0;
    Close(true);
  });
  if (opened_) {
    ReleaseAndCloseFiles();
  }
}

void TDataTable::RaiseError(uint16_t Code) const {
  DataEngine()->RaiseError(Code, {.Database = GetDatabaseName(), .Table = name_});
}

IDataDirectory* TDataTable::GetDatabase() const {
  return &database_;
}

std::string TDataTable::GetDatabaseName() const {
  return database_.GetDatabaseName();
}

TDataSession& TDataTable::Session() const {
  return database_.Session();
}

bool TDataTable::IsRemote() const {
  return database_.IsRemote();
}

int32_t TDataTable::GetLockSlotNumber() const {
  return lockSlot_ != nullptr ? lockSlot_->SlotNumber() : 0;
}

int32_t TDataTable::ReadReplyParam(void* Buffer, int32_t Capacity) {
  if (!IsRemote()) RaiseError(STORE_UNCOMPRESS);
  // Every value a table reads from a reply has its fixed width.
  if (Session().ReplyParams().ReadParam(Buffer, Capacity) != Capacity) RaiseError(STORE_UNCOMPRESS);
  return Capacity;
}

void TDataTable::ReadRemoteTableInfo() {
  TFrameReader& reply = Session().ReplyParams();
  const bool readOnly = reply.ReadValue<uint8_t>() != 0;
  const bool filesReadOnly = reply.ReadValue<uint8_t>() != 0;
  dataFile_->ReadRemoteHeader();
  indexFile_->ReadRemoteHeader();
  blobFile_->ReadRemoteHeader();
  filesReadOnly_ = filesReadOnly;
  readOnly_ = readOnly || filesReadOnly;
}

// ---- Opening and closing
// ---------------------------------------------------------------------------

void TDataTable::Open(bool NoCount, bool RebuildHeaders) {
  if (!NoCount) ++openCount_;
  if (opened_) return;
  try {
    if (IsRemote()) {
      opened_ = true;
      return;
    }
    FirstOpen(RebuildHeaders);
  } catch (...) {
    if (!NoCount) --openCount_;
    throw;
  }
}

void TDataTable::FirstOpen(bool RebuildHeaders) {
  // Nothing is read before what a dead process left half written is undone.
  if (!IsRemote()) database_.RecoverJournals(name_, TFreshLock::None);
  opened_ = true;
  indexRecreated_ = false;
  rebuiltHeaders_ = {};
  SetFileNames(true);
  try {
    dataFile_->Open();
    OpenIndexFile(RebuildHeaders);
    if (HasBlobFields()) OpenBlobFile(RebuildHeaders);
    readOnly_ = askedReadOnly_;
    filesReadOnly_ = false;
    for (TBufferedFile* file : OpenFiles()) {
      readOnly_ = readOnly_ || file->ReadOnly();
      // Writing was asked for and refused, or the file is marked read-only.
      filesReadOnly_ =
          filesReadOnly_ || file->ReadOnlyAttribute() || (!askedReadOnly_ && file->ReadOnly());
    }
    readOnly_ = readOnly_ || filesReadOnly_;
    lockSlot_ = nullptr;
    if (!exclusive_ && !readOnly_ && database_.Locks() != nullptr) {
      lockSlot_ = &database_.Locks()->GetTableLocks(TableLockName(name_));
    }
    // The headers were read without a lock of the table (CheckForChanges).
    headersUnverified_ = lockSlot_ != nullptr && !WritersKeptOut();
  } catch (...) {
    ReleaseAndCloseFiles();
    throw;
  }
}

namespace {

// The refusals of a file's header or definitions, which a repair answers with new ones.
bool IsHeaderRefusal(const EStoreEngineError& Error) {
  const uint16_t code = static_cast<uint16_t>(Error.ErrorCode());
  return code == STORE_HEADERCORRUPT || code == STORE_OLDVERSION || code == STORE_BADSIGNATURE;
}

}  // namespace

void TDataTable::OpenIndexFile(bool RebuildHeaders) {
  try {
    indexFile_->Open();
    return;
  } catch (const EStoreEngineError& e) {
    if (RebuildHeaders && IsHeaderRefusal(e)) {
      if (indexFile_->OpenWithNewHeader()) {
        rebuiltHeaders_.Index = TRebuiltHeaders::TIndex::DefinitionsKept;
      } else {
        // As for a missing index file, but left to the repair to build and write.
        indexFile_->SetIndexDef(kPrimaryIndexSlot, IndexDescriptor::DefaultPrimary());
        indexFile_->SetIndexDef(kTextIndexSlot, IndexDescriptor::DefaultText());
        rebuiltHeaders_.Index = TRebuiltHeaders::TIndex::DefaultIndexes;
      }
      return;
    }
    if (e.ErrorCode() != STORE_OSENOENT) throw;
  }
  // The index file is made under the table's files hold, which every change of the table's
  // files by name keeps until its files are in place: a rename, a swap of new files or a
  // re-creation that has put the data file in place and not yet the index file is waited for,
  // and the index file it brings is opened, rather than an empty one put in its way.
  TTableFilesHold hold;
  if (!IsRemote()) database_.HoldTableFiles({name_}, hold);
  if (indexFile_->Exists()) {
    indexFile_->Open();
    return;
  }
  // A table whose index file went missing opens with an empty one; the flag tells the cursor.
  indexRecreated_ = true;
  indexFile_->CreateFile();
  indexFile_->WriteHeader(true);
  indexFile_->WriteIndexDefs(true);
  indexFile_->Close();
  indexFile_->Open();
}

void TDataTable::OpenBlobFile(bool RebuildHeaders) {
  try {
    blobFile_->Open();
  } catch (const EStoreEngineError& e) {
    if (!RebuildHeaders || !IsHeaderRefusal(e)) throw;
    rebuiltHeaders_.BlobBlocks = blobFile_->OpenWithNewHeader();
    rebuiltHeaders_.Blob = true;
  }
}

void TDataTable::Close(bool DiscardTemporary) {
  if (openCount_ > 0) --openCount_;
  if (openCount_ > 0 || inTransaction_ || !opened_) return;
  if (IsRemote()) {
    ReleaseAllLocksQuietly();
    opened_ = false;
    return;
  }
  std::exception_ptr failure;
  if (exclusive_ && !readOnly_) {
    try {
      if (DiscardTemporary && temporary_) {
        DiscardBuffers({});
      } else {
        WriteCachedChanges({.Trim = true});
      }
    } catch (...) {
      failure = std::current_exception();
    }
  }
  ReleaseAndCloseFiles();
  if (failure) std::rethrow_exception(failure);
}

void TDataTable::ReleaseAndCloseFiles() {
  if (TDatabaseJournal* journal = database_.Journal()) journal->Forget(*this);
  ReleaseAllLocksQuietly();
  CloseFilesQuietly();
  lockSlot_ = nullptr;
  indexRecreated_ = false;
  rebuiltHeaders_ = {};
  changed_ = false;
  opened_ = false;
}

void TDataTable::CloseFilesQuietly() {
  Quietly([this] { indexFile_->Close(); });
  Quietly([this] { blobFile_->Close(); });
  Quietly([this] { dataFile_->Close(); });
  // What this table still held of the data file is no longer its own to give back.
  recordBytes_.Forget();
}

std::vector<TBufferedFile*> TDataTable::OpenFiles() const {
  std::vector<TBufferedFile*> files;
  if (dataFile_->Opened()) files.push_back(dataFile_.get());
  if (indexFile_->Opened()) files.push_back(indexFile_.get());
  if (blobFile_->Opened()) files.push_back(blobFile_.get());
  return files;
}

// ---- Files
// -------------------------------------------------------------------------------------------

std::string TDataTable::FileNameIn(const TDataDirectory& Directory,
                                   const std::string& Extension) const {
  return Directory.GetDirectory() + ForceFileExt(name_, Settings().TableDataExtension, Extension);
}

void TDataTable::SetFileNames(bool PropagateTemporary) {
  const TEngineSettings& settings = Settings();
  const bool memory = database_.IsMemoryDatabase();
  const std::pair<TBufferedFile*, const std::string*> files[] = {
      {dataFile_.get(), &settings.TableDataExtension},
      {indexFile_.get(), &settings.TableIndexExtension},
      {blobFile_.get(), &settings.TableBlobExtension}};
  for (const auto& [file, extension] : files) {
    if (file->Opened()) continue;
    file->SetFileName(FileNameIn(database_, *extension));
    file->SetExclusive(exclusive_);
    file->SetReadOnly(askedReadOnly_);
    file->SetInMemory(memory);
    file->SetTemporary(PropagateTemporary && temporary_);
  }
}

void TDataTable::CreateFiles(const TTableDefinition& Definition) {
  ++openCount_;
  opened_ = true;
  if (IsRemote()) return;
  SetFileNames(false);
  std::vector<TBufferedFile*> created;
  try {
    dataFile_->CreateFile();
    created.push_back(dataFile_.get());
    TTableInfo info{.LocaleId = Definition.LocaleId,
                    .UserMajorVersion = Definition.UserMajorVersion,
                    .LastAutoInc = Definition.LastAutoInc == -1 ? 0 : Definition.LastAutoInc,
                    .BlobBlockSize = Definition.BlobBlockSize,
                    .IndexPageSize = Definition.IndexPageSize,
                    .Description = Definition.Description,
                    .Encrypted = Definition.Encrypted,
                    .UserMinorVersion = Definition.UserMinorVersion};
    if (Definition.Encrypted) Session().AddPassword(Definition.Password);
    SetTableInfo(info, Definition.Password);
    dataFile_->SetFieldDefs(static_cast<int32_t>(Definition.Fields.size()),
                            Definition.Fields.data());
    dataFile_->WriteHeader(true);
    dataFile_->WriteFieldDefs();
    indexFile_->CreateFile();
    created.push_back(indexFile_.get());
    indexFile_->SetIndexDef(kPrimaryIndexSlot, Definition.Indexes[kPrimaryIndexSlot]);
    for (int32_t n = 1; n <= Definition.SecondaryIndexCount; ++n) {
      indexFile_->SetIndexDef(n, Definition.Indexes[static_cast<size_t>(n)]);
    }
    indexFile_->SetIndexCount(Definition.SecondaryIndexCount);
    indexFile_->SetIndexDef(kTextIndexSlot, Definition.Indexes[kTextIndexSlot]);
    indexFile_->WriteHeader(true);
    indexFile_->WriteIndexDefs(true);
    if (HasBlobFields()) {
      blobFile_->CreateFile();
      created.push_back(blobFile_.get());
      blobFile_->WriteHeader(true);
    }
  } catch (...) {
    // The journal's scope of the headers written goes with the files.
    if (TDatabaseJournal* journal = database_.Journal()) journal->Forget(*this);
    for (TBufferedFile* file : created) {
      Quietly([file] { file->Close(); });
      Quietly([file] { file->Delete(); });
    }
    --openCount_;
    opened_ = false;
    throw;
  }
  readOnly_ = false;
  filesReadOnly_ = false;
}

void TDataTable::DeleteFiles() {
  SetFileNames(false);
  dataFile_->Delete();
  if (indexFile_->Exists()) indexFile_->Delete();
  if (blobFile_->Exists()) blobFile_->Delete();
}

void TDataTable::RenameFiles(TDataDirectory& Target, const std::string& NewName, bool ToBackup) {
  SetFileNames(false);
  const TEngineSettings& settings = Settings();
  const std::string base =
      Target.GetDirectory() + ExtractFileBaseName(Trim(NewName), settings.TableDataExtension);
  // The data file last: another process opens a table by its data file, and finds it under the
  // new name only once the other files are there; under the old name, one that opens the table
  // meanwhile waits for the rename (OpenIndexFile) and keeps the table from going.
  const std::pair<TBufferedFile*, const std::string*> files[] = {
      {indexFile_.get(),
       ToBackup ? &settings.TableIndexBackupExtension : &settings.TableIndexExtension},
      {blobFile_.get(),
       ToBackup ? &settings.TableBlobBackupExtension : &settings.TableBlobExtension},
      {dataFile_.get(),
       ToBackup ? &settings.TableDataBackupExtension : &settings.TableDataExtension}};
  const bool memory = database_.IsMemoryDatabase();
  const bool targetMemory = Target.IsMemoryDatabase();
  std::vector<std::pair<TBufferedFile*, std::string>> moved;
  try {
    for (const auto& [file, extension] : files) {
      const std::string newName = base + *extension;
      // An older backup goes as a whole, so that no part of it stays beside the new one.
      if (ToBackup) DeleteFileIfExists(newName, targetMemory);
      if (!file->Exists()) continue;
      const std::string oldName = file->FileName();
      MoveTableFile(oldName, memory, newName, targetMemory);
      file->SetFileName(newName);
      file->SetInMemory(targetMemory);
      moved.emplace_back(file, oldName);
    }
  } catch (...) {
    // The table keeps its old names: what was moved already goes back.
    for (auto entry = moved.rbegin(); entry != moved.rend(); ++entry) {
      TBufferedFile* file = entry->first;
      Quietly([&] { MoveTableFile(file->FileName(), targetMemory, entry->second, memory); });
      file->SetFileName(entry->second);
      file->SetInMemory(memory);
    }
    throw;
  }
}

void TDataTable::EmptyTable() {
  for (TBufferedFile* file : OpenFiles()) file->EmptyFile();
}

void TDataTable::EmptyIndexFile() {
  if (indexFile_->Opened()) indexFile_->EmptyFile();
}

namespace {

// The journal key of a table's copy of its index file (BackupIndexFile).
std::string IndexBackupKey(const std::string& TableName) {
  return TableName + DataEngine()->Settings.TableIndexBackupExtension;
}

}  // namespace

void TDataTable::BackupIndexFile(TDataDirectory& Database) {
  FlushBuffers({});
  const std::string backup = FileNameIn(Database, Settings().TableIndexBackupExtension);
  // A crash before RestoreIndexFile leaves no copy behind: the next opener's recovery deletes it
  // (the index file itself is put back by the journal).
  Database.JournalBuild(IndexBackupKey(name_), {backup});
  try {
    indexFile_->CopyToFile(backup, 0, nullptr, 0);
  } catch (...) {
    Quietly([&] { DeleteFileIfExists(backup, Database.IsMemoryDatabase()); });
    Quietly([&] { Database.EndBuild(IndexBackupKey(name_)); });
    throw;
  }
}

void TDataTable::RestoreIndexFile(TDataDirectory& Database, bool KeepCurrent, bool DeleteBackup) {
  const std::string backup = FileNameIn(Database, Settings().TableIndexBackupExtension);
  const bool backupMemory = Database.IsMemoryDatabase();
  if (!KeepCurrent) {
    indexFile_->CopyFromFile(backup, nullptr, 0);
    // The cached pages and definitions were those of the index file replaced.
    indexFile_->ClearBuffers();
    indexFile_->ReadHeader();
    indexFile_->ReadIndexDefs();
  }
  if (DeleteBackup) {
    DeleteFileIfExists(backup, backupMemory);
  } else if (&Database != &database_) {
    const std::string own = FileNameIn(database_, Settings().TableIndexBackupExtension);
    const bool ownMemory = database_.IsMemoryDatabase();
    DeleteFileIfExists(own, ownMemory);
    MoveTableFile(backup, backupMemory, own, ownMemory);
  }
  // The copy is gone, or kept as the caller asked. A journal that cannot write that now writes
  // it with its next records: the change itself stands.
  Quietly([&] { Database.EndBuild(IndexBackupKey(name_)); });
}

void TDataTable::VerifyStructure() {
  dataFile_->VerifyStructure();
  if (!indexRecreated_) indexFile_->VerifyStructure();
  if (blobFile_->Opened()) blobFile_->VerifyStructure();
}

bool TDataTable::VerifyFiles(IDataCursor* Cursor, bool VerifyOnly) {
  bool sound = dataFile_->VerifyAndRepair(Cursor, VerifyOnly);
  if (!indexRecreated_) sound = indexFile_->VerifyAndRepair(Cursor, VerifyOnly) && sound;
  if (blobFile_->Opened()) sound = blobFile_->VerifyAndRepair(Cursor, VerifyOnly) && sound;
  return sound;
}

// ---- Passwords
// ---------------------------------------------------------------------------------------

void TDataTable::CheckPassword(const TMD5Digest& Digest) {
  for (;;) {
    if (TDataPassword* password = Session().FindPasswordByDigest(Digest)) {
      password_.Assign(*password);
      return;
    }
    if (!Session().DoPassword()) RaiseError(STORE_NOTSUFFTABLERIGHTS);
  }
}

TMD5Digest TDataTable::BuildPasswordDigest(const std::string& Password) {
  TDataPassword* found = Session().FindPasswordByText(Password);
  while (found == nullptr) {
    if (!Session().DoPassword()) RaiseError(STORE_NOTSUFFTABLERIGHTS);
    found = Session().FindPasswordByText(Password);
  }
  password_.Assign(*found);
  TMD5Digest value = password_.Digest();
  password_.EncryptBuffer(value.data(), static_cast<int32_t>(value.size()));
  return value;
}

void TDataTable::SetTableInfo(TTableInfo Info, const std::string& Password) {
  Info.PasswordDigest = Info.Encrypted ? BuildPasswordDigest(Password) : TMD5Digest{};
  if (!Info.Encrypted) password_.Clear();
  dataFile_->SetTableInfo(Info);
}

void TDataTable::EncryptBuffer(void* Buffer, int32_t Count) {
  // Writing plain bytes into an encrypted table would corrupt it.
  if (!password_.Assigned()) RaiseError(STORE_NOTSUFFTABLERIGHTS);
  password_.EncryptBuffer(Buffer, Count);
}

void TDataTable::DecryptBuffer(void* Buffer, int32_t Count) {
  if (!password_.Assigned()) RaiseError(STORE_NOTSUFFTABLERIGHTS);
  password_.DecryptBuffer(Buffer, Count);
}

}  // namespace tablestore
