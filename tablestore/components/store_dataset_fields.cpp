// TStoreDataSet: field data in the record image and the calculated-fields area, BLOB fields,
// and editing records through the cursor.
#include <cstring>

#include "platform/data/db_errors.h"
#include "platform/data/fields.h"
#include "tablestore/components/store_blob_stream.h"
#include "tablestore/components/store_consts.h"
#include "tablestore/components/store_dataset.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/store_engine_error.h"

namespace tablestore {

namespace {

// The most times a BLOB is read again after another session changed its record.
constexpr int32_t kBlobReadAttempts = 10;

// A key being edited counts as well, since dsSetKey takes field values just as an edited record
// does.
bool IsFieldEditState(TDataSetState State) {
  return State == dsEdit || State == dsInsert || State == dsSetKey;
}

}  // namespace

// Picks the record image that field reads and writes work on in the current state. Null means
// there is no record to use, so callers must test for it. Browsing checks for an empty dataset,
// while editing and inserting do not, because the active buffer then holds the record being built.
TRecordBuffer TStoreDataSet::GetActiveRecordBuffer() {
  switch (State()) {
    case dsBrowse:
    case dsBlockRead:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue:
      return ActiveBuffer();
    case dsSetKey:
      return keyBuffers_.Allocated() ? keyBuffers_.RecordImage(currentKey_) : nullptr;
    case dsCalcFields:
      return CalcBuffer();
    case dsFilter:
      return filterRecordBuffer_;
    case dsOldValue:
      return oldValues_.empty() ? nullptr : oldValues_.data();
    default:
      return nullptr;
  }
}

// ---- Field data -------------------------------------------------------------------------------

bool TStoreDataSet::GetFieldData(int32_t FieldNo, void* Buffer) {
  const TRecordBuffer record = GetActiveRecordBuffer();
  if (record == nullptr) return false;
  std::span<uint8_t> value;
  if (Buffer != nullptr) {
    // A null Buffer leaves the span empty, so the caller gets only the returned flag.
    value = {static_cast<uint8_t*>(Buffer), cursor_->GetFieldDef(FieldNo).DataSize()};
  }
  return cursor_->GetFieldValue(FieldNo, RecordSpan(record), value);
}

bool TStoreDataSet::GetFieldData(TField* Field, void* Buffer) {
  // Positive field numbers lie in the record image and are read by the cursor; the others have a
  // slot in the area that follows the image.
  if (Field->FieldNo() > 0) {
    const TRecordBuffer record = GetActiveRecordBuffer();
    if (record == nullptr) return false;
    // The field's own size bounds the copy (a BLOB field's value travels through streams).
    std::span<uint8_t> value;
    if (Buffer != nullptr) {
      value = {static_cast<uint8_t*>(Buffer), static_cast<size_t>(Field->DataSize())};
    }
    return cursor_->GetFieldValue(Field->FieldNo(), RecordSpan(record), value);
  }
  const TDataSetState state = State();
  const TRecordBuffer record = GetActiveRecordBuffer();
  if (state != dsBrowse && state != dsEdit && state != dsInsert && state != dsCalcFields &&
      state != dsBlockRead) {
    return record != nullptr;
  }
  if (record == nullptr) return false;
  // A slot is one flag byte followed by the value, and a zero flag means null. With a RecordSize
  // of 100 and an Offset of 5, the flag is byte 105 and the value starts at byte 106.
  const uint8_t* slot = record + layout_.RecordSize + Field->Offset();
  if (slot[0] == 0) return false;
  if (Buffer != nullptr) std::memcpy(Buffer, slot + 1, static_cast<size_t>(Field->DataSize()));
  return true;
}

void TStoreDataSet::SetFieldData(TField* Field, const void* Buffer) {
  const TDataSetState state = State();
  if (!IsFieldEditState(state) && state != dsCalcFields && state != dsFilter &&
      state != dsNewValue && state != dsInternalCalc) {
    DatabaseError(SNotEditMode, this);
  }
  // A key accepts only fields of the current index. Membership is tested only when the index has
  // key fields; with a KeyFieldCount of 0, only negative field numbers are refused.
  if (state == dsSetKey && (Field->FieldNo() < 0 || (indexInfo_.KeyFieldCount > 0 &&
                                                     !indexInfo_.IsIndexField(Field->FieldNo())))) {
    DatabaseErrorFmt(SFieldNotInIndex, {Field->DisplayName()}, this);
  }
  const TRecordBuffer record = GetActiveRecordBuffer();
  if (record == nullptr) DatabaseError(SNotEditMode, this);
  if (Field->FieldNo() < 1) {
    uint8_t* slot = record + layout_.RecordSize + Field->Offset();
    slot[0] = Buffer != nullptr ? 1 : 0;
    if (Buffer != nullptr) std::memcpy(slot + 1, Buffer, static_cast<size_t>(Field->DataSize()));
  } else {
    // While calculated fields are being worked out, stored fields must not change, so only the
    // slots behind the record image can be written.
    if (state == dsCalcFields) DatabaseError(SNotEditMode, this);
    // Read-only is waived for keys and filters because those values are search criteria.
    // LocateRecord sets its fields under dsFilter and so can search on a read-only field.
    if (Field->ReadOnly() && state != dsSetKey && state != dsFilter) {
      DatabaseErrorFmt(SFieldCannotBeModified, {Field->DisplayName()}, this);
    }
    // Validation comes before the write, so a value it rejects with an exception never reaches the
    // record image.
    Field->Validate(Buffer);
    if (Field->FieldKind() != fkInternalCalc) {
      std::span<const uint8_t> value;
      if (Buffer != nullptr) {
        value = {static_cast<const uint8_t*>(Buffer), static_cast<size_t>(Field->DataSize())};
      }
      cursor_->SetFieldValue(Field->FieldNo(), RecordSpan(record), value);
    }
  }
  // These states write to working buffers, so no field change is announced for them.
  if (state != dsCalcFields && state != dsFilter && state != dsNewValue) {
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
  }
}

void TStoreDataSet::SetStateFieldValue(TDataSetState AState, TField* Field, const Variant& Value) {
  // Old values are the image kept for comparison with the edited record, so they cannot be
  // assigned.
  if (AState == dsOldValue) DatabaseErrorFmt(SFieldCannotBeModified, {Field->DisplayName()}, this);
  TStoreBaseDataSet::SetStateFieldValue(AState, Field, Value);
}

bool TStoreDataSet::GetIsIndexField(TField* Field) {
  return indexInfo_.IsIndexField(Field->FieldNo());
}

// ---- BLOB fields ------------------------------------------------------------------------------

int32_t TStoreDataSet::GetBlobFieldData(int32_t FieldNo, std::vector<uint8_t>& Data) {
  // Failures 1 to 9 with STORE_KEYORRECDELETED lead to another read; the tenth, or a different
  // error code, is rethrown.
  for (int32_t attempt = 1;; ++attempt) {
    const TRecordBuffer record = GetActiveRecordBuffer();
    if (record == nullptr || cursor_ == nullptr) return 0;
    try {
      return ReadWholeBlob(FieldNo, record, Data);
    } catch (const EStoreEngineError& Error) {
      // The record changed since it was read: read it again and try once more. The last
      // failure is raised rather than passing for an empty BLOB.
      if (Error.ErrorCode() != STORE_KEYORRECDELETED || attempt == kBlobReadAttempts) throw;
    }
    // The order matters: the cursor is put on the active record, refreshed, and the record read
    // again into the same buffer. Without that last read the next attempt would use the same
    // outdated record image.
    UpdateCursorPos();
    cursor_->Refresh();
    GetRecord(record, gmCurrent, true);
  }
}

std::unique_ptr<TStream> TStoreDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  return std::make_unique<TStoreBlobStream>(Field, Mode);
}

void TStoreDataSet::CloseBlob(TField* Field) {
  FreeOpenBlob(Field->FieldNo(), GetActiveRecordBuffer());
}

// ---- Editing ----------------------------------------------------------------------------------

void TStoreDataSet::DoBeforeInsert() {
  TStoreBaseDataSet::DoBeforeInsert();
  // Emptied first so that a bookmark from an earlier insert cannot be used again; an empty
  // copySource_ tells DoOnNewRecord that there is nothing to copy.
  copySource_.clear();
  // The bookmark has to be taken here, while the active buffer still holds the record the user was
  // on. A buffer not flagged bfCurrent gives no source.
  if (copyOnAppend_ && !IsEmpty() && GetBookmarkFlag(ActiveBuffer()) == bfCurrent) {
    copySource_.resize(static_cast<size_t>(layout_.BookmarkSize));
    GetBookmarkData(ActiveBuffer(), copySource_.data());
  }
}

// Fills the new record from the bookmarked one when copying is on, and sets the old values to
// match. The inherited call comes last, so it starts from the copied values.
void TStoreDataSet::DoOnNewRecord() {
  const std::span<uint8_t> old(oldValues_.data(), static_cast<size_t>(layout_.RecordSize));
  const TRecordBuffer buffer = GetActiveRecordBuffer();
  bool copied = false;
  if (copyOnAppend_ && buffer != nullptr && !copySource_.empty()) {
    // Going to the bookmark takes the cursor away from the dataset's own position, so that
    // position is given up first.
    CursorPosChanged();
    if (cursor_->SetToBookmark(copySource_, false) &&
        cursor_->CloneCurrentRecord(RecordSpan(buffer)) == 0) {
      std::memcpy(old.data(), buffer, old.size());
      copied = true;
    }
  }
  copySource_.clear();
  // With no source, or when the bookmark or the clone fails, the old values become a cleared
  // record instead of keeping those of an earlier edit.
  if (!copied) cursor_->ClearRecord(old);
  TStoreBaseDataSet::DoOnNewRecord();
}

void TStoreDataSet::InternalEdit() {
  // Searches and scans can leave the cursor elsewhere, so it must return to the active record
  // before that record is read for editing.
  UpdateCursorPos();
  const TRecordBuffer buffer = ActiveBuffer();
  const uint16_t code = cursor_->GetCurrentRecord(RecordSpan(buffer), true);
  std::memcpy(oldValues_.data(), buffer, static_cast<size_t>(layout_.RecordSize));
  // The status is raised last, after the buffer has been copied to the old values.
  cursor_->RaiseIfError(code, {});
}

void TStoreDataSet::InternalPost() {
  const std::span<uint8_t> record = RecordSpan(ActiveBuffer());
  // Every state other than dsEdit appends, and only the edit asks for an unlock.
  if (State() == dsEdit) {
    cursor_->ModifyRecord(record, {.Unlock = true, .Reposition = true});
  } else {
    cursor_->AppendRecord(record, {.Reposition = true, .ComputeHash = true});
  }
}

void TStoreDataSet::InternalAddRecord(TRecordBuffer Buffer, bool /*Append*/) {
  cursor_->AppendRecord(RecordSpan(Buffer), {.Reposition = true, .ComputeHash = true});
}

void TStoreDataSet::InternalCancel() {
  // InternalDelete comes through here too, so the cursor's edit is cancelled only if there is one.
  if (State() == dsEdit) cursor_->CancelRecord();
  const TRecordBuffer buffer = ActiveBuffer();
  if (buffer == nullptr) return;
  cursor_->FreeRecordBlobs(RecordSpan(buffer));
  // A new record's copied BLOBs and an edit's written ones go with the record.
  for (int32_t position = 1; position <= cursor_->GetFieldCount(); ++position) {
    // Positions run from 1 to the field count, but open BLOBs are released by field number, which
    // is taken from the descriptor.
    const FieldDescriptor& field = cursor_->GetFieldDef(position);
    if (field.FieldType() == kFieldTypeBlob) FreeOpenBlob(field.FieldNumber(), buffer);
  }
}

void TStoreDataSet::InternalDelete() {
  UpdateCursorPos();
  // BLOBs and field buffers are released before the record is deleted, while the active buffer
  // still describes it.
  InternalCancel();
  FreeFieldBuffers();
  cursor_->DeleteRecord(RecordSpan(ActiveBuffer()), true);
}

void TStoreDataSet::Post() {
  TStoreBaseDataSet::Post();
  // Key editing appends or modifies no record; it ends by keeping the key buffer.
  if (State() == dsSetKey) EndKeyEditing(true);
}

void TStoreDataSet::Cancel() {
  TStoreBaseDataSet::Cancel();
  if (State() == dsSetKey) EndKeyEditing(false);
}

// Ends key editing for Post and Cancel. Modified() is read before SetState leaves dsSetKey, and
// the dataset change is announced last, when the state is dsBrowse again.
void TStoreDataSet::EndKeyEditing(bool Commit) {
  DataEvent(deCheckBrowseMode, 0);
  if (Commit) {
    keyBuffers_.SetModified(currentKey_, Modified());
  } else {
    // Cancelling brings back the key kept in the kiSave buffer.
    keyBuffers_.Copy(kiSave, currentKey_);
  }
  SetState(dsBrowse);
  DataEvent(deDataSetChange, 0);
}

}  // namespace tablestore
