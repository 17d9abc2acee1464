// TDataCursor: defining the primary index, adding a secondary index and building it from the
// table's records, deleting one index or all of them, and the key size of an index.
//
// A build keeps a backup of the index file until it ends. Records whose key another record holds
// already in a unique index are reported to the data-lost hook; they are removed from the table
// only once the walk has ended and the new index is kept, so that a build stopped through the
// hook leaves the table and its index file as they were. Without a hook no record is removed: the
// first duplicate stops the build with the key violation.
#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/exceptions.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/database_journal.h"
#include "tablestore/cursor/progress_reporter.h"
#include "tablestore/storage/data_file.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/field_services.h"
#include "tablestore/storage/index_file.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/store_engine_error.h"

namespace tablestore {

namespace {

constexpr int32_t kIndexPageHeaderSize = 13;
// A BLOB field's slot: its presence byte, reference and change stamp.
constexpr int32_t kBlobSlotSize = 9;

}  // namespace

// ---- Key sizes
// ---------------------------------------------------------------------------------------

int32_t ComputeIndexKeySize(const IndexDescriptor& Index, bool Secondary,
                            const TActiveIndex::TFieldLookup& Fields) {
  int32_t size = 0;
  for (int32_t i = 0; i < IndexDescriptor::kMaxFields; ++i) {
    const int16_t number = Index.FieldNumber(i);
    if (number == 0) break;
    const FieldDescriptor* field = Fields(number);
    if (field == nullptr) return -1;
    // Each field's key bytes after its null-flag byte.
    size += FieldKeySize(*field) + 1;
  }
  // An index without fields has no key, whatever it would append.
  if (size > 0 && Secondary && !Index.Unique()) size += kKeyRecordIdSize;
  return size;
}

bool IndexKeySizeFits(int32_t KeySize, bool Secondary, int32_t PageSize) {
  if (KeySize < 0 || (Secondary && KeySize == 0)) return false;
  return KeySize <= kKeyBufferSize && KeySize <= (PageSize - kIndexPageHeaderSize) / 3;
}

// ---- Index information
// -------------------------------------------------------------------------------

bool TDataCursor::HasDefaultPrimaryIndex() const {
  const IndexDescriptor& primary = OpenTable().GetIndexDef(kPrimaryIndexSlot);
  return primary.FieldCount() == 1 && primary.FieldNumber(0) == kRecordIdFieldNumber;
}

int32_t TDataCursor::GetIndexCount() const {
  return OpenTable().GetIndexCount();
}

void TDataCursor::SetIndexCount(int32_t Value) {
  RequireOpen();
  table_->GetIndexFile()->SetIndexCount(Value);
}

bool TDataCursor::IndexNameExists(const std::string& Name) const {
  const TDataTable& table = OpenTable();
  for (int32_t slot = 0; slot <= table.GetIndexCount(); ++slot) {
    if (CompareShortText(Trim(Name), Trim(table.GetIndexDef(slot).Name())) == 0) return true;
  }
  return false;
}

// ---- Adding an index
// ---------------------------------------------------------------------------------

void TDataCursor::AddPrimaryIndex(const IndexDescriptor& Index, uint8_t Flag) {
  AddIndex(Index, false, Flag);
}

void TDataCursor::AddSecondaryIndex(const IndexDescriptor& Index, uint8_t Flag) {
  AddIndex(Index, true, Flag);
}

void TDataCursor::AddIndex(const IndexDescriptor& Index, bool Secondary, uint8_t Flag) {
  RequireOpen();
  CommitBeforeRestructure();
  RequireExclusive();
  RequireWritable();
  IndexDescriptor index = Index;
  int32_t count = 0;
  while (count < IndexDescriptor::kMaxFields && index.FieldNumber(count) != 0) ++count;
  const int32_t keySize =
      ComputeIndexKeySize(index, Secondary, [this](int16_t Number) -> const FieldDescriptor* {
        if (Number == kRecordIdFieldNumber) return &recordIdField_;
        if (Number == kRecordHashFieldNumber) return &recordHashField_;
        const TCursorField* field = FindField(Number);
        return field != nullptr ? &field->Def : nullptr;
      });
  if (!IndexKeySizeFits(keySize, Secondary, GetIndexPageSize())) {
    RaiseError(STORE_INVALIDKEY, {}, Secondary ? index.Name() : std::string(kPrimaryIndexName));
  }
  index.SetFieldCount(static_cast<uint8_t>(count));
  index.SetKeySize(static_cast<uint16_t>(keySize));
  if (IsRemote()) {
    RemoteAddIndex(index, Secondary, Flag);
    return;
  }

  TIndexFile& file = *table_->GetIndexFile();
  table_->BackupIndexFile(database_);
  uint8_t slot = kPrimaryIndexSlot;
  try {
    if (Secondary) {
      file.AddIndexDef(index);
      slot = static_cast<uint8_t>(file.GetIndexCount());
    } else {
      // The pages of the default index on RecordID are no one's once a key takes its place.
      if (HasDefaultPrimaryIndex()) FreeSlotPages(kPrimaryIndexSlot);
      file.SetPrimaryIndexDef(index);
    }
  } catch (...) {
    table_->RestoreIndexFile(database_, false, true);
    throw;
  }
  const uint8_t own = activeIndex_;
  try {
    BuildIndex(slot, Secondary ? index.Name() : std::string(kPrimaryIndexName));
  } catch (...) {
    ClearRange();
    UseIndex(own);
    UpdateFilteredFlag();
    throw;
  }
  ClearRange();
  // The descriptions were changed, or read again from the restored file.
  UseIndex(own);
  UpdateFilteredFlag();
  Synchronized([this] { RecalcRange(); });
  SetToBegin();
}

bool TDataCursor::BuildIndex(uint8_t Slot, const std::string& Name) {
  TDataFile& data = *table_->GetDataFile();
  const bool unique = Slot == kPrimaryIndexSlot || table_->GetIndexDef(Slot).Unique();
  const bool hook = dataLost_.Assigned();
  bool mayContinue = true;
  bool stopAsking = false;
  std::vector<int32_t> duplicates;
  bool duplicateUnasked = false;
  std::exception_ptr failure;
  TProgressReporter progress(*this);
  std::vector<uint8_t> record(static_cast<size_t>(recordSize_), 0);
  std::vector<uint8_t> key(kKeyBufferSize, 0);
  const int32_t last = data.LastUnit();
  // The build reaches the files in the cache's early writes and its closing flush, and a flush
  // of the table's (a hook's) may come in between: a crash before the build's end undoes all of
  // them, and the index is kept only once its end is in the journal.
  TJournalHold hold(database_.Journal(), tableName_);
  SetActiveIndex(kNoActiveIndex);
  try {
    if (table_->GetRecordCount() != 0) {
      for (int32_t slot = 1; slot <= last && mayContinue && !failure && !duplicateUnasked; ++slot) {
        TBuffer* buffer = nullptr;
        data.GetBuffer(nullptr, 0, slot, false, kReadAheadNone, buffer);
        auto* stored = static_cast<TRecord*>(buffer);
        const bool live = !stored->GetDeleted();
        if (live) {
          const auto size = static_cast<size_t>(std::min(buffer->DataSize(), recordSize_));
          std::copy_n(buffer->Data(), size, record.begin());
          std::fill(record.begin() + static_cast<std::ptrdiff_t>(size), record.end(), 0);
        }
        data.ReleaseBuffer(buffer);
        if (live) {
          try {
            SetActiveIndex(Slot);
            BuildKey(record.data(), key.data());
            if (unique && KeyExists(key.data())) RaiseKeyViolation();
            AddKey(key.data(), slot);
          } catch (const EStoreEngineError& e) {
            if (e.ErrorCode() == STORE_KEYVIOL && !hook) {
              // Nobody may agree to the record's removal: stop.
              duplicateUnasked = true;
            } else if (e.ErrorCode() == STORE_KEYVIOL) {
              if (!stopAsking) DoDataLost(1, Name, mayContinue, stopAsking);
              if (mayContinue) duplicates.push_back(slot);
            } else if (!hook) {
              // Without a hook nobody learns of a record left out of the index: stop.
              failure = std::current_exception();
            } else if (!stopAsking) {
              DoDataLost(0, {}, mayContinue, stopAsking);
            }
          } catch (...) {
            if (!hook) {
              failure = std::current_exception();
            } else if (!stopAsking) {
              DoDataLost(0, {}, mayContinue, stopAsking);
            }
          }
          SetActiveIndex(kNoActiveIndex);
        }
        progress.Report(slot, last);
      }
    }
  } catch (...) {
    // A record that cannot be read ends the walk as any failure does without a hook.
    failure = std::current_exception();
  }
  if (!failure && !duplicateUnasked) progress.Finish();
  if (mayContinue && !failure && !duplicateUnasked) {
    for (const int32_t slot : duplicates) RemoveDuplicateRecord(slot, Slot);
    if (!duplicates.empty()) {
      // The data file changed as well: the new index is the only one that matches it.
      FlushBuffers({.AlsoWhenExclusive = true,
                    .DataChanged = true,
                    .IndexChanged = true,
                    .BlobChanged = table_->HasBlobFields()});
      hold.Finish();
      table_->RestoreIndexFile(database_, true, true);
      return true;
    }
    try {
      FlushBuffers({.AlsoWhenExclusive = true, .IndexChanged = true});
      hold.Finish();
    } catch (...) {
      // The new index may be half written: the build fails with the file it started from.
      failure = std::current_exception();
    }
    if (!failure) {
      table_->RestoreIndexFile(database_, true, true);
      return true;
    }
  }
  // Stopped: the index file as it was before the build, the data file untouched.
  table_->RestoreIndexFile(database_, false, true);
  FlushBuffers({.AlsoWhenExclusive = true, .IndexChanged = true});
  hold.Finish();
  if (failure) std::rethrow_exception(failure);
  // The violated index by the name the hook would have heard: "Primary" for the primary index.
  if (duplicateUnasked) RaiseError(STORE_KEYVIOL, {}, Name);
  return false;
}

void TDataCursor::RemoveDuplicateRecord(int32_t RecordNo, uint8_t BuiltSlot) {
  TDataFile& data = *table_->GetDataFile();
  std::vector<uint8_t> record(static_cast<size_t>(recordSize_), 0);
  TBuffer* buffer = nullptr;
  data.GetBuffer(nullptr, 0, RecordNo, false, kReadAheadNone, buffer);
  const auto size = static_cast<size_t>(std::min(buffer->DataSize(), recordSize_));
  std::copy_n(buffer->Data(), size, record.begin());
  data.ReleaseBuffer(buffer);
  std::vector<uint8_t> key(kKeyBufferSize, 0);
  for (int32_t slot = 0; slot <= table_->GetIndexCount(); ++slot) {
    if (slot == BuiltSlot) continue;
    SetActiveIndex(static_cast<uint8_t>(slot));
    BuildKey(record.data(), key.data());
    RemoveKey(key.data());
  }
  table_->DecRecordCount();
  // Its BLOBs and words go as in a delete.
  if (table_->HasBlobFields()) {
    ClearRecordBlobs(record.data());
    RemoveRecordWords(record.data());
    StampModifiedBlobs(record.data());
    WriteModifiedBlobs();
    FreeAllBlobs(false);
  } else {
    RemoveRecordWords(record.data());
  }
  SetActiveIndex(kNoActiveIndex);
  FreeRecordSlot(RecordNo);
}

void TDataCursor::FreeRecordSlot(int32_t Slot) {
  RequireOpen();
  TDataFile& file = *table_->GetDataFile();
  if (Slot < 1 || Slot > file.LastUnit()) file.RaiseBuffersCorrupt();
  const int32_t head = file.GetFreeRecord();
  TBuffer* buffer = nullptr;
  file.GetBuffer(nullptr, 0, Slot, false, kReadAheadNone, buffer);
  auto* record = static_cast<TRecord*>(buffer);
  record->SetDeleted(true);
  record->SetNextFree(head == file.LastUnit() + 1 ? 0 : head);
  for (int32_t position = 1; position <= table_->GetFieldCount(); ++position) {
    const FieldDescriptor& field = table_->GetFieldDef(position);
    if (field.FieldType() != kFieldTypeBlob ||
        field.Offset() + kBlobSlotSize > record->DataSize()) {
      continue;
    }
    std::fill_n(record->Data() + field.Offset(), kBlobSlotSize, 0);
  }
  file.ReleaseBuffer(buffer);
  file.SetFreeRecord(Slot);
}

// ---- Deleting indexes
// --------------------------------------------------------------------------------

void TDataCursor::DeleteIndex(const std::string& Name) {
  RequireOpen();
  RequireExclusive();
  RequireWritable();
  const std::string wanted = Trim(Name);
  int32_t found = -1;
  for (int32_t slot = 0; slot <= table_->GetIndexCount() && found < 0; ++slot) {
    if (CompareShortText(wanted, Trim(table_->GetIndexDef(slot).Name())) == 0) found = slot;
  }
  if (found < 0) RaiseError(STORE_INVALIDINDEXNAME, {}, Name);
  if (IsRemote()) {
    RemoteDeleteIndexes(found, Name);
    return;
  }
  // Freeing the pages (and rebuilding the primary index in their place) is one change.
  TJournalHold hold(database_.Journal(), tableName_);
  ClearRange();
  RemoveIndexPages(found);
  UseIndex(kPrimaryIndexSlot);
  UpdateFilteredFlag();
  FlushBuffers({.AlsoWhenExclusive = true, .DataChanged = true, .IndexChanged = true});
  hold.Finish();
  Synchronized([this] { RecalcRange(); });
  SetToBegin();
}

void TDataCursor::DeleteAllIndexes() {
  RequireOpen();
  RequireExclusive();
  RequireWritable();
  if (IsRemote()) {
    RemoteDeleteIndexes(-1, {});
    return;
  }
  TJournalHold hold(database_.Journal(), tableName_);
  ClearRange();
  for (int32_t slot = table_->GetIndexCount(); slot >= 0; --slot) RemoveIndexPages(slot);
  UseIndex(kPrimaryIndexSlot);
  UpdateFilteredFlag();
  FlushBuffers({.AlsoWhenExclusive = true, .DataChanged = true, .IndexChanged = true});
  hold.Finish();
  Synchronized([this] { RecalcRange(); });
  SetToBegin();
}

void TDataCursor::RemoveIndexPages(int32_t Slot) {
  RequireOpen();
  const bool wasDefault = Slot == kPrimaryIndexSlot && HasDefaultPrimaryIndex();
  if (!IsRemote() && !wasDefault) FreeSlotPages(static_cast<uint8_t>(Slot));
  // The default index on RecordID takes the primary slot's place; a secondary slot goes.
  table_->GetIndexFile()->DeleteIndexDef(Slot, true);
  if (!IsRemote() && Slot == kPrimaryIndexSlot && !wasDefault) {
    TIndexRestore restore(*this);
    UseIndex(kPrimaryIndexSlot);
    RebuildPrimaryIndex();
  }
}

void TDataCursor::FreeSlotPages(uint8_t Slot) {
  TIndexRestore restore(*this);
  UseIndex(Slot);
  const int32_t root = GetRootPage(Slot);
  if (root > 0) FreeIndexPages(root);
  SetRootPage(Slot, 0);
}

void TDataCursor::UseIndex(uint8_t Slot) {
  SetActiveIndex(Slot);
  // The slot's description may have changed under the same number.
  LoadIndexInfo();
}

void TDataCursor::FreeIndexPages(int32_t Page) {
  RequireOpen();
  TIndexPages pages = Pages(activeIndex_);
  // Pages below a node are freed first; a walk deeper than any tree is a damaged file.
  std::vector<std::pair<int32_t, int32_t>> pending = {{Page, 1}};
  const int32_t budget = table_->GetIndexFile()->LastUnit();
  int32_t visited = 0;
  std::vector<int32_t> order;
  while (!pending.empty()) {
    const auto [number, level] = pending.back();
    pending.pop_back();
    if (++visited > budget || level > kMaxTreeLevels) pages.RaiseCorrupt();
    TPageRef page = pages.ReadPage(number, TPageKind::TreePage);
    if (!IsLeafPageType(page->GetPageType())) {
      for (int32_t entry = 1; entry <= page->GetCount(); ++entry) {
        pending.emplace_back(page->GetEntryRef(entry), level + 1);
      }
    }
    order.push_back(number);
  }
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    TPageRef page = pages.ReadPage(*it, TPageKind::TreePage);
    FreePage(activeIndex_, page);
  }
}

}  // namespace tablestore
