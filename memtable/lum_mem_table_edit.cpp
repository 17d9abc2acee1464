// TlumCustomMemTable: new-record defaults, posting, cancelling, deleting, update status and the
// BLOB streams.
#include <cstring>

#include "memtable/lum_blob_stream.h"
#include "memtable/lum_mem_table.h"
#include "platform/data/fields.h"
#include "platform/rtl/checked_int.h"

namespace memtable {

void TlumCustomMemTable::DoBeforeInsert() {
  recNoBeforeInsert_ = GetRecNo();
  TDataSet::DoBeforeInsert();
}

void TlumCustomMemTable::DoOnNewRecord() {
  const std::vector<TField*>& masters = masterLink_.Fields();
  if (masterLink_.Active() && !masters.empty()) {
    const TlumFieldList& list = detailFieldList_.Count() > 0 ? detailFieldList_ : currentFieldList_;
    const size_t n = std::min<size_t>(masters.size(), static_cast<size_t>(list.Count()));
    for (size_t i = 0; i < n; ++i) {
      list[static_cast<int32_t>(i)].Field->SetValue(masters[i]->AsVariant());
    }
  }
  if (MayHaveDefaultExpressions()) {
    // A walk that finds no default expression is not repeated until a field gets one.
    SetMayHaveDefaultExpressions(false);
    for (TField* field : Fields()) {
      if (field->DefaultExpression().empty()) continue;
      SetMayHaveDefaultExpressions(true);
      if (field->DataType() != ftLargeint) field->SetAsString(field->DefaultExpression());
    }
  }
  TDataSet::DoOnNewRecord();
  if (autoIncField_ != nullptr && !streamLoad_) {
    // The counter's next value; at the largest integer this raises instead of wrapping.
    const int32_t next = CheckedAdd(store_->AutoIncLast(), int32_t{1});
    const bool saved = internalWrite_;
    internalWrite_ = true;
    try {
      autoIncField_->SetAsInteger(next);
    } catch (...) {
      internalWrite_ = saved;
      throw;
    }
    internalWrite_ = saved;
  }
}

void TlumCustomMemTable::DoBeforePost() {
  TDataSet::DoBeforePost();
  if (autoIncField_ == nullptr || autoIncField_->IsNull()) return;
  const int32_t value = autoIncField_->AsInteger();
  if (value > store_->AutoIncLast()) store_->SetAutoIncLast(value);
}

TlumRecord* TlumCustomMemTable::StoredRecordOf(const TlumRecord* Buffer) const {
  return store_->StoredRecord(Buffer->Slot, Buffer->Serial);
}

int32_t TlumCustomMemTable::PositionOfStored(const TlumRecord* Stored) {
  if (RecordAtPosition(position_) == Stored) return position_;
  // Another attached table's insert or delete moved the record within this table's index.
  int32_t position = -1;
  currentIndex_->FindRecordPosition(Stored, position, false);
  return position;
}

void TlumCustomMemTable::InternalPost() {
  TlumStoreLock guard(*store_);
  // The place this post leaves the record at is found afresh: a place remembered while another
  // table on the store changed records belongs to that change, not to this post.
  lastPosition_ = -1;
  TlumRecord* buffer = AsRecord(ActiveBuffer());
  if (State() == dsEdit) {
    PostEdit(buffer);
  } else {
    PostInsert(buffer);
  }
  store_->ResetModifiedBits();
}

void TlumCustomMemTable::PostEdit(TlumRecord* Buffer) {
  TlumRecord* stored = StoredRecordOf(Buffer);
  // The check may rebuild an index, so the cursor's place is found after it.
  indexes_->CheckUnique(Buffer, stored);
  const int32_t position = PositionOfStored(stored);
  // The status is the stored record's as it is now, not as it was read.
  Buffer->Status = stored->Status;
  const bool modified = Modified();
  TlumRecord* version = nullptr;
  if (modified) {
    Buffer->Status = kStatusModified;
    if (store_->EnableVersioning() &&
        (store_->VersioningMode() == mtvmAllSinceCheckPoint || store_->Older(stored) == nullptr)) {
      // The copy of the values before the edit, with the versions before it.
      version = store_->DuplicateRecord(stored, true);
      version->Marks |= kMarkStored;
    }
  }
  // The versions change before the indexes, so that a failure of either leaves both as they
  // were: putting the old versions back reuses the entry the change made and cannot fail.
  TlumRecord* const older = store_->Older(stored);
  const int32_t level = store_->Level(stored);
  try {
    if (version != nullptr) store_->SetOlder(stored, version);
    if (modified) store_->SetLevel(stored, store_->TransactionLevel());
    store_->MaintainAttachedIndexes(this, kStatusModified, position, stored, Buffer);
  } catch (...) {
    store_->SetOlder(stored, older);
    store_->SetLevel(stored, level);
    // Not a version of anything: it goes alone, the versions it names stay the stored record's.
    if (version != nullptr) store_->FreeRecord(version, true, false);
    throw;
  }
  const int32_t placed = stored->Position;
  store_->MoveValues(Buffer, stored);
  stored->Position = placed;
  stored->Marks |= kMarkStored;
  if (position >= 0) position_ = position;
}

int32_t TlumCustomMemTable::InsertPositionBeforeCurrent() const {
  return recNoBeforeInsert_ >= 1 ? recNoBeforeInsert_ - 1 : -1;
}

void TlumCustomMemTable::StoreNewRecord(TlumRecord* Buffer, int32_t Position) {
  indexes_->CheckUnique(Buffer, nullptr);
  TlumRecord* copy = store_->DuplicateRecord(Buffer, true);
  copy->Status = kStatusUnmodified;
  // Stored before the indexes learn of it: a refused record leaves no reference behind.
  try {
    // A copy of a buffer has no versions: only a change inside a transaction gives it a level.
    const int32_t level = store_->TransactionLevel();
    if (level > 0) store_->SetLevel(copy, level);
    store_->StoreRecord(copy);
  } catch (...) {
    store_->FreeRecord(copy, true, false);
    throw;
  }
  try {
    store_->MaintainAttachedIndexes(this, kStatusInserted, Position, copy, nullptr);
  } catch (...) {
    // A post that fails stores nothing: the record leaves the indexes that took it, and its
    // slot is free again.
    store_->ForgetInIndexes(copy);
    store_->ReleaseSlot(copy);
    store_->FreeRecord(copy, true, true);
    throw;
  }
  store_->FreeValues(Buffer);
}

void TlumCustomMemTable::PostInsert(TlumRecord* Buffer) {
  const bool append = GetBookmarkFlag(AsBuffer(Buffer)) == bfEOF;
  StoreNewRecord(Buffer, append ? -1 : InsertPositionBeforeCurrent());
}

void TlumCustomMemTable::InternalAddRecord(TRecordBuffer Buffer, bool Append) {
  TlumStoreLock guard(*store_);
  StoreNewRecord(AsRecord(Buffer), Append ? -1 : position_);
  store_->ResetModifiedBits();
}

void TlumCustomMemTable::DoAfterPost() {
  if (attachedAutoRefresh_) store_->RefreshAttached(this);
  if (autoReposition_ && lastPosition_ >= 0) {
    position_ = lastPosition_;
    lastPosition_ = -1;
    Resync({});
  }
  TDataSet::DoAfterPost();
}

void TlumCustomMemTable::InternalCancel() {
  TDataSet::InternalCancel();
  store_->ResetModifiedBits();
}

void TlumCustomMemTable::DoAfterDelete() {
  if (attachedAutoRefresh_) store_->RefreshAttached(this);
  lastPosition_ = -1;
  TDataSet::DoAfterDelete();
}

void TlumCustomMemTable::InternalDelete() {
  TlumStoreLock guard(*store_);
  TlumRecord* buffer = AsRecord(ActiveBuffer());
  TlumRecord* stored = StoredRecordOf(buffer);
  const int32_t position = PositionOfStored(stored);
  store_->MaintainAttachedIndexes(this, kStatusDeleted, position, stored, nullptr);
  if (position >= 0) position_ = position;
  if (store_->EnableVersioning()) {
    TlumRecord* version = store_->DuplicateRecord(stored, true);
    version->Marks |= kMarkStored;
    try {
      store_->SetOlder(stored, version);
    } catch (...) {
      store_->FreeRecord(version, true, false);
      throw;
    }
    stored->Status = kStatusDeleted;
    store_->SetLevel(stored, store_->TransactionLevel());
    store_->AddDeletedMark();
    UpdateRecordCheckFlag();
    return;
  }
  store_->ReleaseSlot(stored);
  store_->FreeRecord(stored, true, true);
}

TUpdateStatus TlumCustomMemTable::UpdateStatus() {
  TlumRecord* record = Active() ? ActiveRecordFor(State()) : nullptr;
  if (record == nullptr) return TDataSet::UpdateStatus();
  return static_cast<TUpdateStatus>(record->Status);
}

std::unique_ptr<TStream> TlumCustomMemTable::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  return std::make_unique<TlumBlobStream>(Field, Mode);
}

void TlumCustomMemTable::CloseBlob(TField* Field) {
  TlumStoreLock guard(*store_);
  const bool inside = position_ >= 0 && position_ < currentIndex_->Count();
  if (inside && (State() == dsInactive || State() == dsEdit)) return;
  if (!Field->IsBlob() || !cursorOpen_) return;
  TlumRecord* buffer = AsRecord(ActiveBuffer());
  uint8_t* slot = store_->FieldPointer(buffer, Field);
  if (slot == nullptr || Field->FieldNo() < 1 || !store_->IsVarLength(Field->FieldNo())) return;
  FreeVarBuffer(VarBuffer(slot));
  SetVarBuffer(slot, nullptr);
  slot[0] = 0;
}

}  // namespace memtable
