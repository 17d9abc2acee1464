// TDataCursor: creation, opening, closing and destruction, the guards, the table values and the
// record-buffer accessors.
#include "tablestore/cursor/data_cursor.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "platform/rtl/exceptions.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/quiet_step.h"
#include "tablestore/storage/blob_block_format.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/index_page_format.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/string_utils.h"
#include "tablestore/storage/store_engine_error.h"
#include "tablestore/storage/table_file_headers.h"
#include "tablestore/storage/table_locks.h"

namespace tablestore {

namespace {

constexpr size_t kMaxTableNameLength = 60;
constexpr size_t kPhysicalNoOffset = 1;

}  // namespace

TDataCursor::TDataCursor(TDataDirectory& Database, bool SkipRequest) : database_(Database) {
  // A cursor the server refuses is not listed anywhere.
  if (Database.IsRemote() && !SkipRequest) CreateRemote();
  database_.AddCursor(this);
  stopWords_.SetSorted(true);
  stopWords_.SetDuplicates(dupIgnore);
  if (!Database.IsRemote()) {
    filterResult_ = DataEngine()->AllocBitmap();
    workBitmap_ = DataEngine()->AllocBitmap();
  }
  currentKey_.assign(kKeyBufferSize, 0);
  editKey_.assign(kKeyBufferSize, 0);
  otherKey_.assign(kKeyBufferSize, 0);
  rangeStart_.assign(kKeyBufferSize, 0);
  rangeEnd_.assign(kKeyBufferSize, 0);
}

TDataCursor::~TDataCursor() {
  // A cursor that goes away leaves nothing open; the table's own close releases what it held.
  Quietly([this] { CloseCursor(true); });
  // The server's cursor of a live result belongs to its statement; a session that logged out
  // has none left.
  if (IsRemote() && !liveResult_ && database_.Session().LoggedIn()) {
    Quietly([this] { FreeRemote(); });
  }
  if (TDataEngine* engine = DataEngine()) {
    if (filterResult_) engine->FreeBitmap(filterResult_);
    if (workBitmap_) engine->FreeBitmap(workBitmap_);
  }
  database_.RemoveCursor(this);
}

bool TDataCursor::IsRemote() const {
  return database_.IsRemote();
}

void TDataCursor::RaiseRemote() const {
  // Requests to a database server are not available to this client yet.
  database_.Session().CheckConnected();
  RaiseError(STORE_REMOTECONNECT);
}

void TDataCursor::SetTableName(const std::string& Value) {
  RequireClosed();
  if (Value == tableName_) return;
  const std::string name = RemoveFileExt(Value, DataEngine()->Settings.TableDataExtension);
  tableName_ = name.substr(0, kMaxTableNameLength);
  // Another table has parameters of its own.
  textParamsLoaded_ = false;
  textParamsChanged_ = false;
}

// ---- Opening and closing
// -------------------------------------------------------------------------------

void TDataCursor::OpenCursor(bool SkipRequest) {
  if (open_) return;
  fields_.clear();
  autoIncSlotsFor_ = -1;
  activeIndex_ = kOpeningIndex;
  ClearIndexInfo();
  table_ = database_.OpenTable(tableName_, {.Exclusive = exclusive_,
                                            .SqlSource = sqlSource_,
                                            .LiveResult = liveResult_,
                                            .Temporary = temporary_,
                                            .RebuildHeaders = rebuildHeaders_});
  open_ = true;
  deferHashes_ =
      table_->PrivateResult() && !IsRemote() && !database_.Session().IsServerClientSession();
  try {
    // A remote cursor asks the server to open its cursor (unless the answer came with an SQL
    // statement's reply) and reads the table's state from the reply.
    if (IsRemote()) {
      OpenRemote(SkipRequest);
    } else {
      OpenLocal();
    }
  } catch (...) {
    Quietly([this] { CloseCursor(true); });
    throw;
  }
}

void TDataCursor::OpenLocal() {
  TDataTable& table = *table_;
  notLockable_ = !table.IsExclusive() && table.GetTableLocks() == nullptr;
  readOnly_ = table.ReadOnly() || notLockable_;
  // The table's headers are compared with the files once, under the read lock, as every lock of
  // the table does: the table may have stood open in this process, its cache unlooked-at, while
  // other processes committed, and a cursor never shows less than what was committed before it
  // was opened. (Later commits it may notice late, at a unit its table's cache lacks, unless the
  // session's StrictChangeDetection looks at every move.) The first cursor also checks the
  // files' structures, under the same lock so that no other process writes meanwhile.
  table.ReadLock();
  try {
    if (!repairOpen_ && !numberedFields_ && table.OpenCount() == 1 &&
        !(table.InTransaction() && table.GetWritten())) {
      VerifyFileStructures();
    }
  } catch (...) {
    ReadUnlockQuietly();
    throw;
  }
  ReadUnlockTable();
  localeId_ = table.GetLocaleId();
  TCharOrder order{};
  DataEngine()->GetLocale(localeId_, order);
  SetIndexLocale(localeId_, order);
  recordSize_ = table.GetRecordSize();
  SaveChangeCounters();
  LoadFieldDefs();
  AllocateBuffers();
  ResetPosition();
  pos_.Entry = 1;
  pos_.LogicalNo = 1;
  pos_.Bof = false;
  pos_.Eof = false;
  if (table.IndexRecreated() && table.OpenCount() == 1) {
    CreateDefaultIndexes();
    rangeLast_ = table.GetRecordCount();
  }
  if (repairOpen_) return;
  SetActiveIndex(sqlSource_ ? kNoActiveIndex : static_cast<uint8_t>(kPrimaryIndexSlot));
  UpdateFilteredFlag();
  if (filtered_) RecalcRange();
  SetToBegin();
}

void TDataCursor::AllocateBuffers() {
  const size_t size = static_cast<size_t>(recordSize_);
  currentRecord_.assign(size, 0);
  oldRecord_.assign(size, 0);
  workRecord_.assign(size, 0);
  scratchRecord_.assign(size, 0);
}

void TDataCursor::ResetPosition() {
  pos_ = TPosition();
  std::fill(currentKey_.begin(), currentKey_.end(), 0);
  rangeActive_ = false;
  std::fill(rangeStart_.begin(), rangeStart_.end(), 0);
  std::fill(rangeEnd_.begin(), rangeEnd_.end(), 0);
  rangeFirst_ = 1;
  rangeLast_ = table_ != nullptr ? table_->GetRecordCount() : 0;
  filtered_ = false;
  filteredCount_ = 0;
}

void TDataCursor::CloseCursor(bool FreeAll) {
  if (!open_) return;
  std::exception_ptr failure;
  // The server's cursor of a live result is closed by its statement, and a session that logged
  // out has none left; a failure to close the server's cursor is no failure of this close.
  if (IsRemote() && !liveResult_ && database_.Session().LoggedIn()) {
    Quietly([this] { CloseRemote(); });
  }
  if (!IsRemote() && table_ != nullptr) {
    try {
      SaveTextIndexParams();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  filters_.clear();
  ClearKeyList();
  // The server frees its cursor's BLOBs with its close.
  FreeAllBlobs(true, IsRemote());
  recordBlobsOpened_ = false;
  idsAboveBound_.clear();
  idsScanned_ = false;
  filtered_ = false;
  ResetPosition();
  remoteRecordNo_ = 0;
  remoteRecordCount_ = 0;
  remoteBookmark_.clear();
  blockCached_ = false;
  blockCache_.Release();
  currentRecord_.clear();
  oldRecord_.clear();
  workRecord_.clear();
  scratchRecord_.clear();
  if (table_ != nullptr) {
    TDataTable* table = table_;
    table_ = nullptr;
    try {
      database_.CloseTable(
          table, {.DiscardTemporary = FreeAll, .SqlSource = sqlSource_, .LiveResult = liveResult_});
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  triggerContext_ = TTriggerContext();
  localeId_ = 0;
  FreeFieldDefs();
  recordSize_ = 0;
  activeIndex_ = kNoActiveIndex;
  ClearIndexInfo();
  steppedProgress_ = {};
  log_ = {};
  progress_ = {};
  dataLost_ = {};
  open_ = false;
  deferHashes_ = false;
  deferredKeys_.clear();
  deferredSlots_.clear();
  deferredBlobChanged_ = false;
  if (failure) std::rethrow_exception(failure);
}

// ---- Guards
// ------------------------------------------------------------------------------------------

void TDataCursor::RaiseError(uint16_t Code, std::string_view Field, std::string_view Index,
                             std::string_view Message) const {
  const std::string databaseName = database_.GetDatabaseName();
  const EngineErrorSite site{.Database = databaseName,
                             .Table = tableName_,
                             .Field = Field,
                             .Index = Index,
                             .Message = Message};
  if (TDataEngine* engine = DataEngine()) engine->RaiseError(Code, site);
  throw EStoreEngineError(Code, MakeErrorContext(Code, site));
}

void TDataCursor::RequireClosed() const {
  if (open_) RaiseError(STORE_TABLEOPEN);
}

void TDataCursor::RequireExclusive() const {
  if (!exclusive_) RaiseError(STORE_NEEDEXCLACCESS);
}

void TDataCursor::RequireWritable() const {
  if (readOnly_) RaiseError(STORE_OSEACCES);
}

void TDataCursor::SetLiveResult(bool Value) {
  if (table_ != nullptr && Value != liveResult_) {
    // A cursor with equal SQL-source and live-result flags is a user's open of the table.
    if (sqlSource_ == Value) {
      table_->IncUserOpenCount();
    } else {
      table_->DecUserOpenCount();
    }
  }
  liveResult_ = Value;
}

void TDataCursor::CommitBeforeRestructure() {
  if (liveResult_ && !sqlSource_) return;
  database_.CommitPending();
}

void TDataCursor::RaiseIfError(uint16_t Code, const std::string& Context) const {
  if (Code != 0) RaiseError(Code, {}, {}, Context);
}

void TDataCursor::RequireOpen() const {
  if (!open_ || table_ == nullptr) throw EInvalidOperation("The cursor is not open");
}

const TDataTable& TDataCursor::OpenTable() const {
  RequireOpen();
  return *table_;
}

// ---- Table values
// ------------------------------------------------------------------------------------

DataFileHeader TDataCursor::HeaderCopy() const {
  DataFileHeader header;
  if (table_ != nullptr) {
    header = table_->GetDataFile()->Header();
  } else {
    std::string password;
    GetDataHeader(header.Bytes(), password);
  }
  return header;
}

int32_t TDataCursor::GetLastAutoIncValue() const {
  return HeaderCopy().LastAutoInc();
}

int32_t TDataCursor::GetBlobBlockSize() const {
  return HeaderCopy().BlobBlockSize();
}

int32_t TDataCursor::GetBlobBlockDataSize() const {
  return GetBlobBlockSize() - kBlockHeaderSize;
}

int32_t TDataCursor::GetIndexPageSize() const {
  return HeaderCopy().IndexPageSize();
}

int32_t TDataCursor::GetIndexPageDataSize() const {
  return GetIndexPageSize() - kPageHeaderSize;
}

uint32_t TDataCursor::GetLocaleID() const {
  if (table_ != nullptr) return localeId_;
  return HeaderCopy().LocaleId();
}

uint16_t TDataCursor::GetUserMajorVersion() const {
  return HeaderCopy().UserMajorVersion();
}

uint16_t TDataCursor::GetUserMinorVersion() const {
  return HeaderCopy().UserMinorVersion();
}

std::string TDataCursor::GetTableVersionText() const {
  return TDataEngine::TableVersionText(HeaderCopy().Version());
}

int32_t TDataCursor::GetLastRecordID() {
  return OpenTable().GetLastRecordID();
}

void TDataCursor::SetLastRecordID(int32_t Value) {
  RequireOpen();
  table_->SetLastRecordID(Value);
}

int32_t TDataCursor::NextRecordID() {
  RequireOpen();
  return table_->NextRecordID();
}

void TDataCursor::SetLastAutoIncValue(int32_t Value) {
  RequireOpen();
  table_->SetLastAutoInc(Value);
}

int32_t TDataCursor::NextBlobVersion() {
  RequireOpen();
  return table_->NextBlobVersion();
}

int32_t TDataCursor::GetFreeRecord() const {
  return OpenTable().GetFreeRecord();
}

void TDataCursor::SetFreeRecord(int32_t Value) {
  RequireOpen();
  table_->SetFreeRecord(Value);
}

int32_t TDataCursor::GetRootPage(int32_t Slot) const {
  return OpenTable().GetRootPage(Slot);
}

void TDataCursor::SetRootPage(int32_t Slot, int32_t Value) {
  RequireOpen();
  table_->SetRootPage(Slot, Value);
}

int32_t TDataCursor::GetAuxPage(int32_t Slot) const {
  return OpenTable().GetAuxPage(Slot);
}

void TDataCursor::SetAuxPage(int32_t Slot, int32_t Value) {
  RequireOpen();
  table_->SetAuxPage(Slot, Value);
}

int32_t TDataCursor::GetFreePage() const {
  return OpenTable().GetFreePage();
}

void TDataCursor::SetFreePage(int32_t Value) {
  RequireOpen();
  table_->SetFreePage(Value);
}

int32_t TDataCursor::GetFreeBlock() const {
  const TDataTable& table = OpenTable();
  if (!table.HasBlobFields()) throw EInvalidOperation("The table has no BLOB file");
  return table.GetFreeBlock();
}

void TDataCursor::SetFreeBlock(int32_t Value) {
  RequireOpen();
  if (!table_->HasBlobFields()) throw EInvalidOperation("The table has no BLOB file");
  table_->SetFreeBlock(Value);
}

// ---- Record buffers
// ----------------------------------------------------------------------------------

uint8_t TDataCursor::GetRecordStatus(const uint8_t* Record) {
  return Record[kRecordStatusOffset];
}

int32_t TDataCursor::GetRecordPhysicalNo(const uint8_t* Record) {
  return ReadLE<int32_t>(Record + kPhysicalNoOffset);
}

void TDataCursor::SetRecordPhysicalNo(uint8_t* Record, int32_t Value) {
  WriteLE<int32_t>(Record + kPhysicalNoOffset, Value);
}

int32_t TDataCursor::GetRecordID(const uint8_t* Record) {
  return ReadLE<int32_t>(Record + kRecordIdOffset);
}

void TDataCursor::SetRecordID(uint8_t* Record, int32_t Value) {
  WriteLE<int32_t>(Record + kRecordIdOffset, Value);
}

TMD5Digest TDataCursor::GetRecordHash(const uint8_t* Record) {
  TMD5Digest digest{};
  std::memcpy(digest.data(), Record + kRecordHashOffset, digest.size());
  return digest;
}

void TDataCursor::SetRecordHash(uint8_t* Record, const TMD5Digest& Value) {
  std::memcpy(Record + kRecordHashOffset, Value.data(), Value.size());
}

void TDataCursor::ClearRecord(std::span<uint8_t> Record) const {
  std::fill_n(Record.begin(), std::min<size_t>(Record.size(), static_cast<size_t>(recordSize_)), 0);
}

}  // namespace tablestore
