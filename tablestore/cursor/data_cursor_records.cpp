// TDataCursor: reading the current record (beginning an edit), cloning it, cancelling an edit,
// the record slots of the data file, record, table and semaphore locks, and the table's size.
#include <algorithm>
#include <cstring>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/quiet_step.h"
#include "tablestore/cursor/remote_cursor_call.h"
#include "tablestore/storage/data_file.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore {

namespace {

bool LocksOptimistically(const TDataDirectory& Database) {
  return Database.Session().GetLockProtocol() == lpOptimistic;
}

}  // namespace

// ---- Reading the current record
// ------------------------------------------------------------------------

uint16_t TDataCursor::GetCurrentRecord(std::span<uint8_t> Record, bool Lock) {
  RequireOpen();
  if (IsRemote()) return RemoteGetCurrentRecord(Record, Lock);
  uint8_t* caller = Record.empty() ? nullptr : RecordOf(Record);
  return Synchronized([&]() -> uint16_t {
    if (pos_.Bof || pos_.Eof) {
      if (caller != nullptr) ClearRecord(Record);
      if (pos_.Bof && pos_.Eof) return STORE_NOCURRREC;
      return pos_.Bof ? STORE_BOF : STORE_EOF;
    }
    if (Lock) {
      oldRecord_ = currentRecord_;
      if (LocksOptimistically(database_)) {
        if (caller != nullptr && GetRecordHash(caller) != GetRecordHash(oldRecord_.data())) {
          RaiseError(STORE_KEYORRECDELETED);
        }
      } else {
        const int32_t physical = GetRecordPhysicalNo(oldRecord_.data());
        LockRecord(physical);
        if (!exclusive_ && caller != nullptr &&
            GetRecordHash(caller) != GetRecordHash(currentRecord_.data())) {
          UnlockRecord(physical);
          RaiseError(STORE_KEYORRECDELETED);
        }
      }
    } else {
      ReadCurrent(kReadAheadNone);
    }
    if (pos_.Bof || pos_.Eof) {
      // The lock's resynchronisation found the record gone and nothing near it.
      if (caller != nullptr) ClearRecord(Record);
      return STORE_NOCURRREC;
    }
    if (caller != nullptr) std::memcpy(caller, currentRecord_.data(), currentRecord_.size());
    return STORE_NONE;
  });
}

uint16_t TDataCursor::CloneCurrentRecord(std::span<uint8_t> Record) {
  RequireOpen();
  if (IsRemote()) return RemoteCloneCurrentRecord(Record);
  uint8_t* caller = Record.empty() ? nullptr : RecordOf(Record);
  const std::vector<uint8_t> source = Synchronized([&] {
    if (pos_.Bof || pos_.Eof) return std::vector<uint8_t>();
    ReadCurrent(kReadAheadNone);
    return currentRecord_;
  });
  if (source.empty()) {
    if (caller != nullptr) ClearRecord(Record);
    return STORE_NOCURRREC;
  }
  if (caller == nullptr) return STORE_NONE;
  ClearRecord(Record);
  // The copies' BLOBs opened so far; a clone that fails frees them again, so that no BLOB stays
  // open that no record the caller got holds.
  std::vector<const FieldDescriptor*> copied;
  try {
    for (const TCursorField& field : fields_) {
      const FieldDescriptor& def = field.Def;
      RequireSlot(def);
      if (source[def.Offset()] == 0) continue;
      if (def.FieldType() == kFieldTypeInteger && def.SubType() == kSubTypeAutoInc) continue;
      if (def.FieldType() != kFieldTypeBlob) {
        std::memcpy(caller + def.Offset(), source.data() + def.Offset(),
                    size_t{def.DataSize()} + 1);
        continue;
      }
      // A new BLOB of its own with the source's contents, written straight from the source's
      // open BLOB (no third copy of the data is held meanwhile).
      std::vector<uint8_t> reader = source;
      const int32_t size = OpenFieldBlob(def, reader.data(), kBlobOpenRead, false);
      try {
        OpenFieldBlob(def, caller, kBlobOpenReadWrite, false);
        copied.push_back(&def);
        WriteFieldBlob(def, caller, 0, size,
                       RequireOpenBlob(def, reader.data()).Blob->Data().data());
      } catch (...) {
        FreeFieldBlob(def, reader.data());
        throw;
      }
      FreeFieldBlob(def, reader.data());
    }
  } catch (...) {
    for (const FieldDescriptor* def : copied) {
      try {
        FreeFieldBlob(*def, caller);
      } catch (const Exception&) {
        // The first failure is the one the caller hears of.
      }
    }
    throw;
  }
  return STORE_NONE;
}

void TDataCursor::CancelRecord() {
  RequireOpen();
  if (IsRemote()) return RemoteCancelRecord();
  if (!LocksOptimistically(database_) && !exclusive_ && !notLockable_) {
    // Only a lock the edit took: an insert that is cancelled holds none.
    const int32_t physical = GetRecordPhysicalNo(currentRecord_.data());
    if (physical > 0 && table_->IsRecordLocked(physical)) UnlockRecord(physical);
  }
  std::fill(oldRecord_.begin(), oldRecord_.end(), 0);
}

// ---- Record slots
// -------------------------------------------------------------------------------------

int32_t TDataCursor::AllocRecordSlot(const uint8_t* Image) {
  RequireOpen();
  TDataFile& file = *table_->GetDataFile();
  const int32_t last = file.LastUnit();
  const int32_t slot = file.GetFreeRecord();
  if (slot < 1 || slot > last + 1) file.RaiseBuffersCorrupt();
  // A new unit that takes a whole image made for it (the checks below cannot refuse it) is
  // written over, not zero-filled first.
  const bool overwritten = slot == last + 1 && Image != nullptr &&
                           GetRecordPhysicalNo(Image) == slot &&
                           file.UnitSize() >= GetPhysicalRecordSize();
  TBuffer* buffer = nullptr;
  if (overwritten)
    buffer = file.GetNextUnitBuffer(0);
  else
    file.GetBuffer(nullptr, 0, slot, false, kReadAheadNone, buffer);
  auto* record = static_cast<TRecord*>(buffer);
  if (slot <= last) {
    // A slot of the deleted-record chain: its link becomes the chain's head.
    const bool deleted = record->GetDeleted();
    const int32_t next = record->GetNextFree();
    if (!deleted || next < 0 || next > last || next == slot) {
      file.ReleaseBuffer(buffer);
      file.RaiseBuffersCorrupt();
    }
    file.SetFreeRecord(next);
    record->Clear(0);
  }
  // A unit after the last one comes cleared, or is written over whole below.
  record->SetModified(true);
  // The image names the slot it was made for; it goes into no other.
  if (Image != nullptr &&
      (GetRecordPhysicalNo(Image) != slot || !PutSlotImage(*record, slot, Image))) {
    file.ReleaseBuffer(buffer);
    file.RaiseBuffersCorrupt();
  }
  file.ReleaseBuffer(buffer);
  return slot;
}

// ---- Locks
// --------------------------------------------------------------------------------------------

void TDataCursor::LockRecord(int32_t RecordNo) {
  RequireOpen();
  if (exclusive_ || notLockable_) return;
  const int32_t record = RecordNo == 0 ? GetPhysicalRecordNo() : RecordNo;
  const bool changed = table_->LockRecord(record);
  // The server took the lock; the client's table only notes it.
  if (IsRemote()) return;
  if (changed || TableChanged()) {
    // The lock changes the table's files and caches, never the cursor's own place: its bookmark
    // is taken only when the cursor has to go back there.
    const std::vector<uint8_t> bookmark = CurrentBookmark();
    SaveChangeCounters();
    RecalcRange();
    SetToBookmark(bookmark, true, true);
  }
}

void TDataCursor::UnlockRecord(int32_t RecordNo, bool LocalOnly) {
  RequireOpen();
  if (exclusive_ || notLockable_) return;
  const int32_t record = RecordNo == 0 ? GetPhysicalRecordNo() : RecordNo;
  if (IsRemote() && !LocalOnly) {
    {
      TRemoteCursorCall call(*this, REQUEST_UNLOCKRECORD);
      call.WritePosition();
      call.Params().WriteValue<int32_t>(record);
      call.Send();
    }
    // The server released it; the client's table notes that when it holds the note.
    if (table_->IsRecordLocked(record)) Quietly([&] { table_->UnlockRecord(record); });
    return;
  }
  table_->UnlockRecord(record);
}

void TDataCursor::LockTable() {
  RequireOpen();
  if (exclusive_ || notLockable_) return;
  if (IsRemote()) {
    RemoteSimpleRequest(REQUEST_LOCKTABLE);
    if (!table_->IsTableLocked()) Quietly([this] { table_->LockTable(); });
    return;
  }
  const bool changed = table_->LockTable();
  if (changed || TableChanged()) {
    const std::vector<uint8_t> bookmark = CurrentBookmark();
    SaveChangeCounters();
    RecalcRange();
    SetToBookmark(bookmark, true, true);
  }
}

void TDataCursor::UnlockTable() {
  RequireOpen();
  if (exclusive_ || notLockable_) return;
  if (IsRemote()) {
    RemoteSimpleRequest(REQUEST_UNLOCKTABLE);
    if (table_->IsTableLocked()) Quietly([this] { table_->UnlockTable(); });
    return;
  }
  table_->UnlockTable();
}

bool TDataCursor::LockSemaphore(int32_t Number) {
  RequireOpen();
  if (IsRemote()) return RemoteSemaphore(REQUEST_LOCKSEMAPHORE, Number);
  return table_->LockSemaphore(Number);
}

bool TDataCursor::UnlockSemaphore(int32_t Number) {
  RequireOpen();
  if (IsRemote()) return RemoteSemaphore(REQUEST_UNLOCKSEMAPHORE, Number);
  return table_->UnlockSemaphore(Number);
}

void TDataCursor::FlushOSBuffers() {
  RequireOpen();
  if (IsRemote()) return RemoteSimpleRequest(REQUEST_FLUSHOSBUFFERS);
  table_->FlushOSBuffers();
}

int64_t TDataCursor::GetTableSize() const {
  if (!open_ || table_ == nullptr) return 0;
  if (IsRemote()) {
    // Asking changes nothing of the cursor but the request code it remembers.
    TRemoteCursorCall call(const_cast<TDataCursor&>(*this), REQUEST_TABLESIZE);
    return call.Send().ReadValue<int64_t>();
  }
  int64_t size =
      table_->GetDataFile()->GetPhysicalSize() + table_->GetIndexFile()->GetPhysicalSize();
  if (table_->HasBlobFields()) size += table_->GetBlobFile()->GetPhysicalSize();
  return size;
}

}  // namespace tablestore
