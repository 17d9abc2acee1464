// TDataCursor: inserting, modifying and deleting records.
//
// Each change runs under the table's write lock in the database's lock file and the record's
// byte lock in the data file, taken in that order and released in reverse, on failure too. Every
// check that can refuse a change (the record changed by another user, constraints, unique keys)
// runs before anything is written. The trigger hooks run before and after the change; a failure
// goes to the trigger-error hook, which may have the whole change run again.
#include <algorithm>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <limits>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/quiet_step.h"
#include "tablestore/storage/base_file.h"
#include "tablestore/storage/blob_file.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/data_file.h"
#include "tablestore/storage/index_file.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/numeric_utils.h"

namespace tablestore {

namespace {

bool Optimistic(const TDataDirectory& Database) {
  return Database.Session().GetLockProtocol() == lpOptimistic;
}

}  // namespace

// ---- The retry loop and the trigger hooks
// --------------------------------------------------------------

template <typename TEdit>
void TDataCursor::RunRecordEdit(uint8_t ErrorKind, const uint8_t* Record, TEdit&& Edit) {
  for (;;) {
    try {
      Edit();
      return;
    } catch (const std::exception& error) {
      uint8_t action = kTriggerActionFail;
      if (!noTriggers_) {
        action = DataEngine()->DoTriggerError(ErrorKind, &database_.Session(), &database_, this,
                                              table_, Record, triggerContext_, error);
      }
      if (action == kTriggerActionRetry) continue;
      // A change given up forgets the image its edit began with.
      std::fill(oldRecord_.begin(), oldRecord_.end(), 0);
      if (action == kTriggerActionAbort) throw EAbort();
      throw;
    }
  }
}

void TDataCursor::DoTrigger(uint8_t Kind, const uint8_t* NewRecord, const uint8_t* OldRecord) {
  if (noTriggers_) return;
  DataEngine()->DoTrigger(Kind, &database_.Session(), &database_, this, table_, NewRecord,
                          OldRecord, triggerContext_);
}

// ---- Slots, keys and BLOB values
// --------------------------------------------------------------------

void TDataCursor::ReadSlot(int32_t Slot, uint8_t* Image) {
  TDataFile& file = *table_->GetDataFile();
  if (Slot < 1 || Slot > file.LastUnit()) RaiseError(STORE_KEYORRECDELETED);
  TBuffer* buffer = nullptr;
  file.GetBuffer(nullptr, 0, Slot, false, kReadAheadNone, buffer);
  const bool deleted = static_cast<TRecord*>(buffer)->GetDeleted();
  const auto size = static_cast<size_t>(std::min(buffer->DataSize(), recordSize_));
  std::memcpy(Image, buffer->Data(), size);
  std::fill(Image + size, Image + recordSize_, 0);
  file.ReleaseBuffer(buffer);
  // The record went since the cursor read it.
  if (deleted) RaiseError(STORE_KEYORRECDELETED);
}

bool TDataCursor::PutSlotImage(TRecord& Record, int32_t Slot, const uint8_t* Image) const {
  if (Record.DataSize() < GetPhysicalRecordSize()) return false;
  // Every byte of the unit is written, so nothing of what it held before is cleared first: the
  // header's status and link (an active record's own number), the body, the RecordID and hash.
  Record.SetActiveImage(Slot, Image);
  return true;
}

void TDataCursor::WriteSlot(int32_t Slot, const uint8_t* Image) {
  TDataFile& file = *table_->GetDataFile();
  TBuffer* buffer = nullptr;
  file.GetBuffer(nullptr, 0, Slot, false, kReadAheadNone, buffer);
  const bool put = PutSlotImage(*static_cast<TRecord*>(buffer), Slot, Image);
  file.ReleaseBuffer(buffer);
  if (!put) file.RaiseBuffersCorrupt();
}

void TDataCursor::CheckUniqueKeys(const uint8_t* Record, const uint8_t* OldRecord) {
  for (int32_t slot = 0; slot <= table_->GetIndexCount(); ++slot) {
    if (!IsIndexUnique(slot)) continue;
    // The search that chose the new record's RecordID found its key absent.
    if (slot == kPrimaryIndexSlot && OldRecord == nullptr && IdPlaceHolds(Record)) continue;
    SetActiveIndex(static_cast<uint8_t>(slot));
    BuildKey(Record, editKey_.data());
    if (OldRecord != nullptr) {
      BuildKey(OldRecord, otherKey_.data());
      if (std::memcmp(editKey_.data(), otherKey_.data(), static_cast<size_t>(index_->KeySize())) ==
          0) {
        continue;
      }
    }
    if (KeyExists(editKey_.data())) RaiseKeyViolation();
  }
}

void TDataCursor::KeepStoredBlobValues(uint8_t* Image, const uint8_t* Stored, bool Append) {
  for (const TCursorField& field : fields_) {
    const FieldDescriptor& def = field.Def;
    if (def.FieldType() != kFieldTypeBlob) continue;
    RequireSlot(def);
    const int32_t value = BlobReference(def, Image);
    const TOpenBlob* open =
        value < 0 && value != std::numeric_limits<int32_t>::min() ? FindOpenBlob(-value) : nullptr;
    if (open != nullptr && open->Blob->Modified()) {
      // A chain is rewritten only from the version it was read from.
      if (!Append && (open->LoadedFirstBlock != BlobReference(def, Stored) ||
                      open->LoadedVersion != BlobStamp(def, Stored))) {
        RaiseError(STORE_KEYORRECDELETED);
      }
      continue;
    }
    // Only this post's BLOBs change a record's chains: an insert stores no chain it does not
    // write (another record's would be shared), a change keeps the chain the record has.
    uint8_t* slot = Image + def.Offset();
    if (Append) {
      std::memset(slot, 0, size_t{def.DataSize()} + 1);
    } else {
      std::memcpy(slot, Stored + def.Offset(), size_t{def.DataSize()} + 1);
    }
  }
}

void TDataCursor::RecoverPosition() {
  // A change that failed half way may have written the record: the range and the filters are
  // worked out again.
  RecalcRange();
  Reposition();
}

void TDataCursor::RepositionAfterChange(int32_t Slot, const uint8_t* NewRecord,
                                        const uint8_t* OldRecord, bool Deleted) {
  if (Deleted) {
    RecalcRangeAfterDelete(Slot, OldRecord);
  } else {
    RecalcRangeAfterChange(Slot, NewRecord, OldRecord);
  }
  pos_.PhysicalNo = Slot;
  pos_.Bof = false;
  pos_.Eof = false;
  Reposition();
}

// ---- Append
// -------------------------------------------------------------------------------------------

void TDataCursor::AppendRecord(std::span<uint8_t> Record, const TAppendOptions& Options) {
  RequireOpen();
  uint8_t* record = RecordOf(Record);
  RequireWritable();
  if (IsRemote()) return RemoteAppendRecord(Record, Options);
  RunRecordEdit(kTriggerErrorInsert, record, [&] { AppendOnce(record, Options); });
}

void TDataCursor::RequireMemoryRoom() const {
  TMemoryFileCharge* charge = nullptr;
  for (TEngineFile* file : std::initializer_list<TEngineFile*>{
           table_->GetDataFile(), table_->GetIndexFile(), table_->GetBlobFile()}) {
    if (file == nullptr || !file->InMemory()) continue;
    if (auto* memory = dynamic_cast<TMemoryFile*>(file->File())) charge = memory->Charge();
    if (charge != nullptr) break;
  }
  if (charge == nullptr) return;
  // One record, the BLOBs it posts, and a new block in each of the table's three files: the most
  // one edit makes the files grow by but for a split of index pages that crosses two blocks.
  int64_t bytes = int64_t(recordSize_) + 3 * int64_t(TMemoryFile::kBlockSize);
  for (const TOpenBlob& open : openBlobs_) {
    if (open.Blob->Modified()) bytes += open.Blob->Size();
  }
  if (!charge->HasRoom(bytes)) charge->RaiseNoRoom();
}

void TDataCursor::AppendOnce(uint8_t* Record, const TAppendOptions& Options) {
  RequireMemoryRoom();
  std::fill(oldRecord_.begin(), oldRecord_.end(), 0);
  DoTrigger(kTriggerBeforeInsert, Record, oldRecord_.data());
  WriteLockTable();
  std::exception_ptr failure;
  int32_t slot = 0;
  bool locked = false;
  const uint8_t own = activeIndex_;
  // A default RecordID index is searched for the next RecordID, and takes its keys at once,
  // unless the next RecordID is known without it: while every record of the table is one whose
  // key waits, no record holds an ID above the last one given, which is below the largest.
  const bool choosesId = !keepRecordID_ && HasDefaultPrimaryIndex();
  const bool nextIdKnown =
      choosesId && static_cast<int64_t>(deferredSlots_.size()) == table_->GetRecordCount() &&
      table_->GetLastRecordID() < std::numeric_limits<int32_t>::max();
  const bool deferPrimary =
      Options.DeferPrimaryKey && table_->PrivateResult() && (!choosesId || nextIdKnown);
  // Whether the new key went into the index the cursor stands on, and sorts after its entry.
  bool ownKeyAdded = false;
  bool ownKeyAfter = false;
  const auto keepPlace = [&] {
    if (pos_.Page == 0 || pos_.Bof || pos_.Eof) return;
    // A key that sorts after the cursor's entry leaves the entries before it, and its record
    // number, as they were; only a split of its leaf may have moved the entry itself.
    if (ownKeyAfter) {
      TPage* page = CachedPositionLeaf();
      if (page != nullptr && pos_.Entry >= 1 && pos_.Entry <= page->GetCount() &&
          std::memcmp(page->GetKey(pos_.Entry), currentKey_.data(),
                      static_cast<size_t>(index_->KeySize())) == 0) {
        return;
      }
    }
    // A key before the entry moved it along its leaf, or a split moved it to another: the
    // cursor's place is found again by its key, the key of the record it stands on.
    const std::vector<uint8_t> key = currentKey_;
    SearchKey(key.data(), true);
  };
  try {
    slot = GetFreeRecord();
    LockRecord(slot);
    locked = true;
    SetRecordPhysicalNo(oldRecord_.data(), slot);
    uint8_t* work = workRecord_.data();
    std::memcpy(work, Record, static_cast<size_t>(recordSize_));
    std::memset(work, 0, 5);
    SetRecordPhysicalNo(work, slot);
    if (!Options.KeepAutoInc) AssignAutoIncValues(work, false);
    if (hasConstraints_) CheckConstraints(work);
    if (deferPrimary && choosesId) {
      SetRecordID(work, NextAutoInc(table_->GetLastRecordID()));
    } else {
      AssignRecordID(work, false);
    }
    if (table_->HasBlobFields()) KeepStoredBlobValues(work, nullptr, true);
    if (Options.ComputeHash)
      SetRecordHash(work, deferHashes_ ? TMD5Digest{} : ComputeRecordHash(work));
    if (!Options.SkipKeyCheck) CheckUniqueKeys(work, nullptr);
    bool blobChanged = false;
    try {
      // The new slot takes the image as it is made: one look-up of its unit, not two.
      if (AllocRecordSlot(work) != slot) table_->GetDataFile()->RaiseBuffersCorrupt();
      table_->IncRecordCount();
      if (hasAutoIncFields_) AssignAutoIncValues(work, true);
      AssignRecordID(work, true);
      for (int32_t index = 0; index <= table_->GetIndexCount(); ++index) {
        SetActiveIndex(static_cast<uint8_t>(index));
        BuildKey(work, editKey_.data());
        if (index == own && !(index == kPrimaryIndexSlot && deferPrimary)) {
          ownKeyAdded = true;
          ownKeyAfter =
              pos_.Page != 0 && !pos_.Bof && !pos_.Eof &&
              index_->CompareKeys(editKey_.data(), currentKey_.data(), index_->KeySize()) > 0;
        }
        if (index == kPrimaryIndexSlot && deferPrimary) {
          deferredKeys_.insert(deferredKeys_.end(), editKey_.begin(),
                               editKey_.begin() + index_->KeySize());
          deferredSlots_.push_back(slot);
        } else if (index == kPrimaryIndexSlot && IdPlaceHolds(work)) {
          idPlace_->InsertAtPlace(editKey_.data(), slot);
          idPlace_.reset();
        } else {
          AddKey(editKey_.data(), slot);
        }
      }
      AddRecordWords(work);
      if (table_->HasBlobFields()) {
        StampModifiedBlobs(work);
        blobChanged = WriteModifiedBlobs();
        RestoreBlobReferences(work);
        FreeAllBlobs(false);
        WriteSlot(slot, work);
      }
      std::memcpy(currentRecord_.data(), work, currentRecord_.size());
      if (deferPrimary) {
        // Nothing reads a private result while it fills: its headers are marked changed, and
        // the cursor's change counters taken, once, when the deferred keys go in.
        deferredBlobChanged_ = deferredBlobChanged_ || blobChanged;
      } else {
        FlushBuffers({.DataChanged = true, .IndexChanged = true, .BlobChanged = blobChanged});
      }
    } catch (...) {
      failure = std::current_exception();
    }
    SetActiveIndex(own);
    if (Options.Reposition) {
      KeepingFirstFailure(failure, [&] {
        if (failure) return RecoverPosition();
        RepositionAfterChange(slot, currentRecord_.data(), nullptr, false);
      });
    } else if (!failure) {
      // The cursor stays where it was, but its range and visible records take the record in.
      KeepingFirstFailure(failure, [&] {
        RecalcRangeAfterChange(slot, currentRecord_.data(), nullptr);
        if (ownKeyAdded) keepPlace();
      });
    }
  } catch (...) {
    if (!failure) failure = std::current_exception();
    KeepingFirstFailure(failure, [&] { SetActiveIndex(own); });
    if (Options.Reposition) KeepingFirstFailure(failure, [&] { Reposition(); });
  }
  // A place kept for a change that did not get as far as the index goes with it.
  idPlace_.reset();
  if (locked) KeepingFirstFailure(failure, [&] { UnlockRecord(slot); });
  KeepingFirstFailure(failure, [&] { WriteUnlockTable(); });
  if (failure) std::rethrow_exception(failure);
  DoTrigger(kTriggerAfterInsert, currentRecord_.data(), oldRecord_.data());
  std::fill(oldRecord_.begin(), oldRecord_.end(), 0);
}

void TDataCursor::SortDeferredKeys(const std::vector<uint8_t>& Keys,
                                   const std::vector<int32_t>& Slots,
                                   std::vector<const uint8_t*>& Sorted,
                                   std::vector<int32_t>& References) const {
  const auto size = static_cast<size_t>(index_->KeySize());
  // Each key goes with its first eight bytes read as one number, which orders keys that compare
  // as bytes as their first eight bytes do: most comparisons end there.
  struct TEntry {
    uint64_t Lead;
    const uint8_t* Key;
    int32_t Slot;
  };
  std::vector<TEntry> entries(Slots.size());
  const bool bytes = index_->ComparesAsBytes();
  for (size_t i = 0; i < entries.size(); ++i) {
    const uint8_t* key = Keys.data() + i * size;
    uint64_t lead = 0;
    if (bytes) {
      for (size_t b = 0; b < 8; ++b) lead = (lead << 8) | (b < size ? key[b] : 0);
    }
    entries[i] = {lead, key, Slots[i]};
  }
  const auto before = [&](const TEntry& A, const TEntry& B) {
    if (A.Lead != B.Lead) return A.Lead < B.Lead;
    return index_->CompareKeys(A.Key, B.Key, index_->KeySize()) < 0;
  };
  // Rows taken in the order of their keys (a walk in the order of the result's first column)
  // are in order already.
  if (!std::is_sorted(entries.begin(), entries.end(), before)) {
    std::sort(entries.begin(), entries.end(), before);
  }
  Sorted.resize(entries.size());
  References.resize(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    Sorted[i] = entries[i].Key;
    References[i] = entries[i].Slot;
  }
}

void TDataCursor::BuildDeferredKeys() {
  if (deferredSlots_.empty()) return;
  const std::vector<uint8_t> keys = std::move(deferredKeys_);
  const std::vector<int32_t> slots = std::move(deferredSlots_);
  const bool blobChanged = deferredBlobChanged_;
  deferredKeys_.clear();
  deferredSlots_.clear();
  deferredBlobChanged_ = false;
  RequireOpen();
  const uint8_t own = activeIndex_;
  WriteLockTable();
  std::exception_ptr failure;
  try {
    SetActiveIndex(kPrimaryIndexSlot);
    std::vector<const uint8_t*> sorted;
    std::vector<int32_t> references;
    SortDeferredKeys(keys, slots, sorted, references);
    TIndexTree tree = WalkTree();
    if (tree.Pages().RootPage() == 0) {
      tree.LoadSortedKeys(sorted, references);
    } else {
      for (size_t i = 0; i < sorted.size(); ++i) tree.AddKey(sorted[i], references[i]);
    }
    // The flush the appends left to this one.
    FlushBuffers({.DataChanged = true, .IndexChanged = true, .BlobChanged = blobChanged});
  } catch (...) {
    failure = std::current_exception();
  }
  KeepingFirstFailure(failure, [&] { SetActiveIndex(own); });
  KeepingFirstFailure(failure, [&] { WriteUnlockTable(); });
  if (failure) std::rethrow_exception(failure);
}

// ---- Modify
// -------------------------------------------------------------------------------------------

void TDataCursor::ModifyRecord(std::span<uint8_t> Record, const TModifyOptions& Options) {
  RequireOpen();
  uint8_t* record = RecordOf(Record);
  RequireWritable();
  if (IsRemote()) return RemoteModifyRecord(Record, Options);
  RunRecordEdit(kTriggerErrorUpdate, record, [&] { ModifyOnce(record, Options); });
}

void TDataCursor::ModifyOnce(uint8_t* Record, const TModifyOptions& Options) {
  RequireMemoryRoom();
  recordBlobsOpened_ = false;
  std::exception_ptr failure;
  try {
    DoTrigger(kTriggerBeforeUpdate, Record, oldRecord_.data());
    WriteLockTable();
    const bool optimistic = Optimistic(database_) && !exclusive_;
    bool optimisticLock = false;
    int32_t slot = 0;
    const uint8_t own = activeIndex_;
    try {
      if (pos_.Bof || pos_.Eof) RaiseError(STORE_NOCURRREC);
      slot = GetRecordPhysicalNo(currentRecord_.data());
      if (optimistic) {
        if (GetRecordHash(oldRecord_.data()) != GetRecordHash(currentRecord_.data())) {
          RaiseError(STORE_KEYORRECDELETED);
        }
        LockRecord(slot);
        optimisticLock = true;
      }
      std::vector<uint8_t> stored(static_cast<size_t>(recordSize_));
      ReadSlot(slot, stored.data());
      uint8_t* work = workRecord_.data();
      std::memcpy(work, Record, static_cast<size_t>(recordSize_));
      std::memset(work, 0, 5);
      SetRecordPhysicalNo(work, slot);
      // Which BLOB fields this post writes, and that their chains are the ones they were read
      // from; the others keep what the record stores.
      std::vector<uint8_t> blobSlots;
      if (table_->HasBlobFields()) {
        blobSlots.assign(work, work + recordSize_);
        KeepStoredBlobValues(blobSlots.data(), stored.data(), false);
      }
      if (hasConstraints_) CheckConstraints(work);
      if (!keepRecordID_) SetRecordID(work, GetRecordID(currentRecord_.data()));
      if (!Options.KeepHash) {
        SetRecordHash(work, deferHashes_ ? TMD5Digest{} : ComputeRecordHash(work));
      } else if (deferHashes_ && GetRecordHash(work) == TMD5Digest{}) {
        // The hash kept is the one the stored row stands for, not the digest of the new body.
        SetRecordHash(work, RecordHashOf(stored.data()));
      }
      if (!Options.SkipKeyCheck) CheckUniqueKeys(work, stored.data());
      bool indexChanged = false;
      bool blobChanged = false;
      try {
        WriteSlot(slot, work);
        AssignRecordID(work, true);
        for (int32_t index = 0; index <= table_->GetIndexCount(); ++index) {
          SetActiveIndex(static_cast<uint8_t>(index));
          BuildKey(stored.data(), otherKey_.data());
          BuildKey(work, editKey_.data());
          if (std::memcmp(editKey_.data(), otherKey_.data(),
                          static_cast<size_t>(index_->KeySize())) == 0) {
            continue;
          }
          ReplaceKey(otherKey_.data(), editKey_.data(), slot);
          indexChanged = true;
        }
        if (UpdateRecordWords(work, stored.data())) indexChanged = true;
        if (table_->HasBlobFields()) {
          OpenRecordBlobs(oldRecord_.data());
          StampModifiedBlobs(work);
          blobChanged = WriteModifiedBlobs();
          RestoreBlobReferences(work);
          FreeAllBlobs(false);
          for (const TCursorField& field : fields_) {
            const FieldDescriptor& def = field.Def;
            if (def.FieldType() != kFieldTypeBlob) continue;
            // A field this post did not write: its stored value, kept above.
            if (std::memcmp(blobSlots.data() + def.Offset(), Record + def.Offset(),
                            size_t{def.DataSize()} + 1) != 0) {
              std::memcpy(work + def.Offset(), blobSlots.data() + def.Offset(),
                          size_t{def.DataSize()} + 1);
            }
          }
          WriteSlot(slot, work);
        }
        std::memcpy(currentRecord_.data(), work, currentRecord_.size());
        FlushBuffers(
            {.DataChanged = true, .IndexChanged = indexChanged, .BlobChanged = blobChanged});
        if (Options.Unlock && !Optimistic(database_) && !exclusive_ && !notLockable_ &&
            table_->IsRecordLocked(slot)) {
          UnlockRecord(slot);
        }
      } catch (...) {
        failure = std::current_exception();
      }
      SetActiveIndex(own);
      if (Options.Reposition) {
        KeepingFirstFailure(failure, [&] {
          if (failure) return RecoverPosition();
          RepositionAfterChange(slot, currentRecord_.data(), stored.data(), false);
        });
      }
    } catch (...) {
      if (!failure) failure = std::current_exception();
      KeepingFirstFailure(failure, [&] { SetActiveIndex(own); });
      if (Options.Reposition) KeepingFirstFailure(failure, [&] { Reposition(); });
    }
    if (optimisticLock) KeepingFirstFailure(failure, [&] { UnlockRecord(slot); });
    KeepingFirstFailure(failure, [&] { WriteUnlockTable(); });
    if (!failure) DoTrigger(kTriggerAfterUpdate, currentRecord_.data(), oldRecord_.data());
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (recordBlobsOpened_) KeepingFirstFailure(failure, [&] { CloseRecordBlobs(oldRecord_.data()); });
  recordBlobsOpened_ = false;
  if (failure) std::rethrow_exception(failure);
  std::fill(oldRecord_.begin(), oldRecord_.end(), 0);
}

// ---- Delete
// -------------------------------------------------------------------------------------------

void TDataCursor::DeleteRecord(std::span<const uint8_t> Record, bool Reposition) {
  RequireOpen();
  const uint8_t* record = RecordOf(Record);
  RequireWritable();
  if (IsRemote()) return RemoteDeleteRecord(Record, Reposition);
  RunRecordEdit(kTriggerErrorDelete, record, [&] { DeleteOnce(record, Reposition); });
}

void TDataCursor::DeleteOnce(const uint8_t* Record, bool Reposition) {
  recordBlobsOpened_ = false;
  std::exception_ptr failure;
  try {
    DoTrigger(kTriggerBeforeDelete, currentRecord_.data(), currentRecord_.data());
    WriteLockTable();
    int32_t slot = 0;
    bool locked = false;
    const uint8_t own = activeIndex_;
    try {
      oldRecord_ = currentRecord_;
      if (pos_.Bof || pos_.Eof) RaiseError(STORE_NOCURRREC);
      if (!exclusive_ && GetRecordHash(Record) != GetRecordHash(currentRecord_.data())) {
        RaiseError(STORE_KEYORRECDELETED);
      }
      slot = GetRecordPhysicalNo(currentRecord_.data());
      LockRecord(slot);
      locked = true;
      bool blobChanged = false;
      std::vector<uint8_t> stored(static_cast<size_t>(recordSize_));
      try {
        ReadSlot(slot, stored.data());
        for (int32_t index = 0; index <= table_->GetIndexCount(); ++index) {
          SetActiveIndex(static_cast<uint8_t>(index));
          BuildKey(stored.data(), editKey_.data());
          RemoveKey(editKey_.data());
        }
        table_->DecRecordCount();
        if (table_->HasBlobFields()) {
          OpenRecordBlobs(oldRecord_.data());
          ClearRecordBlobs(stored.data());
          RemoveRecordWords(stored.data());
          StampModifiedBlobs(stored.data());
          blobChanged = WriteModifiedBlobs();
          FreeAllBlobs(false);
        } else {
          RemoveRecordWords(stored.data());
        }
        FreeRecordSlot(slot);
        std::memcpy(currentRecord_.data(), stored.data(), currentRecord_.size());
        currentRecord_[0] = 1;
        FlushBuffers({.DataChanged = true, .IndexChanged = true, .BlobChanged = blobChanged});
      } catch (...) {
        failure = std::current_exception();
      }
      SetActiveIndex(own);
      if (Reposition) {
        KeepingFirstFailure(failure, [&] {
          if (failure) return RecoverPosition();
          RepositionAfterChange(slot, nullptr, oldRecord_.data(), true);
        });
      } else if (!failure) {
        // The cursor stays where it was, but its range and visible records let the record go.
        KeepingFirstFailure(failure, [&] { RecalcRangeAfterDelete(slot, oldRecord_.data()); });
      }
    } catch (...) {
      if (!failure) failure = std::current_exception();
      KeepingFirstFailure(failure, [&] { SetActiveIndex(own); });
      if (Reposition) KeepingFirstFailure(failure, [&] { this->Reposition(); });
    }
    if (locked) KeepingFirstFailure(failure, [&] { UnlockRecord(slot); });
    KeepingFirstFailure(failure, [&] { WriteUnlockTable(); });
    if (!failure) {
      std::fill(workRecord_.begin(), workRecord_.end(), 0);
      SetRecordPhysicalNo(workRecord_.data(), slot);
      DoTrigger(kTriggerAfterDelete, workRecord_.data(), oldRecord_.data());
    }
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (recordBlobsOpened_) KeepingFirstFailure(failure, [&] { CloseRecordBlobs(oldRecord_.data()); });
  recordBlobsOpened_ = false;
  std::fill(oldRecord_.begin(), oldRecord_.end(), 0);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tablestore
