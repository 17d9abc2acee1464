/*
 * Passes a stream's reads and writes on to the BLOB that a dataset's cursor keeps open for one
 * field of one record. The constructor finds the record buffer, opens the BLOB or shares an open
 * one, and sets opened_; without that flag the data calls have no effect. Each call fetches the
 * cursor again and hands it the field number, the record and a 32-bit offset, so the stream holds
 * a position but no BLOB data. The destructor marks the field modified, frees the BLOB unless an
 * edit still needs it, and then announces the change.
 */
#include "tablestore/components/store_blob_stream.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>

#include "platform/data/db_errors.h"
#include "platform/data/fields.h"
#include "platform/rtl/exceptions.h"
#include "tablestore/components/store_consts.h"
#include "tablestore/components/store_dataset.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/store_engine_error.h"

namespace tablestore {

namespace {

// The most times a BLOB is opened for reading after another session changed its record.
constexpr int32_t kBlobOpenAttempts = 10;
// The cursor takes offsets and lengths as signed 32-bit numbers, so no access may go past
// 2147483647.
constexpr int64_t kMaxBlobOffset = std::numeric_limits<int32_t>::max();

bool IsEditState(TDataSetState State) {
  return State == dsEdit || State == dsInsert || State == dsSetKey;
}

}  // namespace

TStoreBlobStream::TStoreBlobStream(TField* Field, TBlobStreamMode Mode)
    : field_(dynamic_cast<TBlobField*>(Field)),
      dataset_(Field != nullptr ? dynamic_cast<TStoreBaseDataSet*>(Field->DataSet()) : nullptr),
      mode_(Mode) {
  // Both casts answer null instead of throwing, so a null Field, a field that is no BLOB and a
  // field of another kind of dataset all end here, before field_ is used.
  if (field_ == nullptr || dataset_ == nullptr) throw EInvalidCast("Invalid type cast");
  fieldNo_ = field_->FieldNo();
  for (int32_t attempt = 1;; ++attempt) {
    // Buffer and state are asked for on each attempt, so a retry works with what holds after the
    // record was read again.
    record_ = dataset_->GetActiveRecordBuffer();
    if (record_ == nullptr) return;
    const TDataSetState state = dataset_->State();
    // A BLOB written earlier in this edit is still open: share it.
    if (state != dsFilter && state != dsOldValue && field_->Modified()) break;
    uint8_t openMode = kBlobOpenRead;
    if (Mode != bmRead) {
      if (field_->ReadOnly()) {
        DatabaseErrorFmt(SFieldCannotBeModified, {field_->DisplayName()}, dataset_);
      }
      if (dynamic_cast<TStoreDataSet*>(dataset_) != nullptr) {
        if (!IsEditState(state)) DatabaseError(SNotEditMode, dataset_);
        openMode = kBlobOpenReadWrite;
      } else {
        // The trigger record outside an edit: the write is dropped by the read-only BLOB.
        openMode = IsEditState(state) ? kBlobOpenReadWrite : kBlobOpenRead;
      }
    }
    TDataCursor* cursor = dataset_->Cursor();
    if (cursor == nullptr) return;
    try {
      cursor->OpenBlob(fieldNo_, dataset_->RecordSpan(record_), openMode);
      break;
    } catch (const EStoreEngineError& Error) {
      // Another try is made only for this one error and only when opening for reading; everything
      // else goes to the caller at once. Attempts count from 1, so the tenth failure is rethrown
      // after nine re-reads.
      if (Error.ErrorCode() != STORE_KEYORRECDELETED || openMode != kBlobOpenRead ||
          attempt == kBlobOpenAttempts) {
        throw;
      }
    }
    // The record changed since it was read: read it again.
    dataset_->UpdateCursorPos();
    cursor->Refresh();
    dataset_->GetRecord(record_, gmCurrent, true);
  }
  opened_ = true;
  // opened_ must be set by now, or Truncate would return at once. The position is still 0, so the
  // whole old content is cut and modified_ is set even if nothing is written afterwards.
  if (Mode == bmWrite) Truncate();
}

TStoreBlobStream::~TStoreBlobStream() {
  if (opened_) {
    try {
      // This comes before the test below, which reads Modified(): a BLOB written through this
      // stream must already count as modified to be left open.
      if (modified_) field_->SetModified(true);
      const TDataSetState state = dataset_->State();
      TDataCursor* cursor = dataset_->Cursor();
      // A written BLOB of a record being edited stays open for its post or cancel.
      if (cursor != nullptr && (state == dsFilter || state == dsOldValue || !field_->Modified())) {
        cursor->FreeBlob(fieldNo_, dataset_->RecordSpan(record_));
      }
    } catch (...) {
      // An exception leaving a destructor would end the program.
      dataset_->InternalHandleException();
    }
  }
  if (modified_) {
    try {
      // The event has its own try, so a failure while freeing the BLOB does not suppress it. The
      // inner cast selects the TField base before the pointer becomes an integer, so a receiver
      // can turn the number back into a TField pointer.
      dataset_->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(static_cast<TField*>(field_)));
    } catch (...) {
      dataset_->InternalHandleException();
    }
  }
}

bool TStoreBlobStream::CursorPosition(int32_t& Offset) const {
  // Seek accepts any position, so the range is checked here, at the time of use.
  if (position_ < 0 || position_ > kMaxBlobOffset) return false;
  Offset = static_cast<int32_t>(position_);
  return true;
}

int64_t TStoreBlobStream::Read(void* Buffer, int64_t Count) {
  int32_t offset = 0;
  TDataCursor* cursor = dataset_->Cursor();
  if (!opened_ || cursor == nullptr || Count <= 0 || !CursorPosition(offset)) return 0;
  // At position 2147483640 a request for 100 bytes is cut to 7, which keeps offset plus count
  // within the limit.
  const auto count = static_cast<int32_t>(std::min(Count, kMaxBlobOffset - offset));
  const int32_t read =
      cursor->GetBlob(fieldNo_, dataset_->RecordSpan(record_), offset, count, Buffer);
  position_ += read;
  return read;
}

int64_t TStoreBlobStream::Write(const void* Buffer, int64_t Count) {
  int32_t offset = 0;
  if (!opened_ || mode_ == bmRead || Count <= 0 || !CursorPosition(offset)) return 0;
  // Unlike Read, a write that would cross the limit is refused whole, not shortened.
  if (Count > kMaxBlobOffset - offset) return 0;
  if (TDataCursor* cursor = dataset_->Cursor()) {
    cursor->PutBlob(fieldNo_, dataset_->RecordSpan(record_), offset, static_cast<int32_t>(Count),
                    Buffer);
  }
  position_ += Count;
  modified_ = true;
  return Count;
}

int64_t TStoreBlobStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  switch (Origin) {
    case soBeginning:
      position_ = Offset;
      break;
    case soCurrent:
      position_ += Offset;
      break;
    case soEnd:
      // Offsets from the end are usually negative: -10 in a BLOB of 100 bytes gives position 90.
      position_ = GetBlobSize() + Offset;
      break;
  }
  return position_;
}

void TStoreBlobStream::SetSize(int64_t NewSize) {
  if (!opened_) return;
  if (NewSize < 0 || NewSize > kMaxBlobOffset) throw EStreamError("Invalid BLOB size");
  TDataCursor* cursor = dataset_->Cursor();
  if (cursor == nullptr || NewSize == GetBlobSize()) return;
  // The same cursor call serves growing and cutting. The position is not moved, so after a cut it
  // can lie past the new end.
  cursor->TruncateBlob(fieldNo_, dataset_->RecordSpan(record_), static_cast<int32_t>(NewSize));
  modified_ = true;
}

void TStoreBlobStream::Truncate() {
  if (!opened_) return;
  int32_t offset = 0;
  if (!CursorPosition(offset)) return;
  if (TDataCursor* cursor = dataset_->Cursor()) {
    cursor->TruncateBlob(fieldNo_, dataset_->RecordSpan(record_), offset);
  }
  modified_ = true;
}

int32_t TStoreBlobStream::GetBlobSize() {
  TDataCursor* cursor = dataset_->Cursor();
  // A stream that opened nothing has size 0, so soEnd counts from 0 there.
  if (!opened_ || cursor == nullptr) return 0;
  return cursor->GetBlobSize(fieldNo_, dataset_->RecordSpan(record_));
}

}  // namespace tablestore
