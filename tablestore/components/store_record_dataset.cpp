/*
 * Presents one borrowed record image as a dataset with a single row and passes field reads and
 * writes on to the cursor. TStoreRecord::SetRecord puts in the cursor and the images and then
 * opens or refreshes the dataset; field objects afterwards reach the image through GetFieldData
 * and SetFieldData. The cursor and both images have to stay valid while the dataset shows them,
 * since nothing is copied. Moving through the dataset only changes position_.
 */
#include "tablestore/components/store_record_dataset.h"

#include "platform/data/fields.h"
#include "platform/rtl/exceptions.h"
#include "tablestore/components/store_blob_stream.h"
#include "tablestore/cursor/data_cursor.h"

namespace tablestore {

// ---- TStoreRecordDataSet ----------------------------------------------------------------------

TStoreRecordDataSet::TStoreRecordDataSet(TComponent* AOwner) : TStoreBaseDataSet(AOwner) {}

TStoreRecordDataSet::~TStoreRecordDataSet() {
  Destroying();
  try {
    // Closed here because InternalClose is virtual: once the base destructor runs, this class's
    // override can no longer be reached.
    Close();
  } catch (...) {
    // A dataset that goes cannot report a failing close.
  }
}

void TStoreRecordDataSet::SetRecordBuffers(uint8_t* RecordBuffer, uint8_t* OldRecordBuffer) {
  recordBuffer_ = RecordBuffer;
  oldRecordBuffer_ = OldRecordBuffer;
}

void TStoreRecordDataSet::InternalOpen() {
  if (cursor_ == nullptr) return;
  // Cleared first so that Update reads the definitions again; SetCursor may have put in another
  // cursor since the last open.
  FieldDefs().SetUpdated(false);
  FieldDefs().Update();
  indexInfo_ = TStoreIndexInfo();
  const uint8_t active = cursor_->GetActiveIndex();
  // An active index above kTextIndexSlot leaves indexInfo_ at its default, as no descriptor is
  // read for it.
  if (active <= kTextIndexSlot) {
    indexInfo_ = TStoreIndexInfo::FromDescriptor(cursor_->GetIndexDef(active));
  }
  if (DefaultFields()) CreateFields();
  BindFields(true);
  position_ = 0;
}

void TStoreRecordDataSet::InternalClose() {
  // Unbound while the field objects still exist; DestroyFields may free them next.
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  indexInfo_ = TStoreIndexInfo();
}

void TStoreRecordDataSet::InternalInitFieldDefs() {
  ClearFieldDefs();
  if (cursor_ != nullptr) AddCursorFieldDefs();
}

void TStoreRecordDataSet::ClearFieldDefs() {
  FieldDefs().Clear();
}

void TStoreRecordDataSet::InternalHandleException() {
  HandleCurrentApplicationException();
}

uint16_t TStoreRecordDataSet::GetRecordSize() {
  return cursor_ != nullptr ? static_cast<uint16_t>(cursor_->GetRecordSize()) : 0;
}

int32_t TStoreRecordDataSet::GetRecNo() {
  // The number is read out of the record image and has nothing to do with position_.
  return recordBuffer_ != nullptr ? TDataCursor::GetRecordPhysicalNo(recordBuffer_) : 0;
}

// The buffer is ignored because AllocRecordBuffer hands out the record image itself, so there is
// nothing to load. After an open position_ is 0: gmNext makes it 1 and gives grOK, a second gmNext
// makes it 2 and gives grEOF, and gmPrior from there is back on the record.
TGetResult TStoreRecordDataSet::GetRecord(TRecordBuffer, TGetMode GetMode, bool) {
  if (cursor_ == nullptr) return grError;
  switch (GetMode) {
    case gmCurrent:
      if (position_ == 1) return grOK;
      return position_ > 1 ? grEOF : grBOF;
    case gmNext:
      ++position_;
      return position_ < 2 ? grOK : grEOF;
    case gmPrior:
      --position_;
      return position_ < 1 ? grBOF : grOK;
  }
  return grError;
}

TRecordBuffer TStoreRecordDataSet::GetActiveRecordBuffer() {
  // Reads made in the dsOldValue state go to the old image, which may be null; the readers then
  // report no value.
  return State() == dsOldValue ? oldRecordBuffer_ : recordBuffer_;
}

bool TStoreRecordDataSet::GetFieldData(int32_t FieldNo, void* Buffer) {
  const TRecordBuffer record = GetActiveRecordBuffer();
  if (record == nullptr || cursor_ == nullptr) return false;
  std::span<uint8_t> value;
  // A null Buffer leaves the span empty, so the caller gets only the returned flag.
  if (Buffer != nullptr) {
    value = {static_cast<uint8_t*>(Buffer), cursor_->GetFieldDef(FieldNo).DataSize()};
  }
  return cursor_->GetFieldValue(FieldNo, RecordSpan(record), value);
}

bool TStoreRecordDataSet::GetFieldData(TField* Field, void* Buffer) {
  const TRecordBuffer record = GetActiveRecordBuffer();
  // Field numbers below 1 have no place in the record image.
  if (record == nullptr || cursor_ == nullptr || Field->FieldNo() < 1) return false;
  std::span<uint8_t> value;
  if (Buffer != nullptr) {
    value = {static_cast<uint8_t*>(Buffer), static_cast<size_t>(Field->DataSize())};
  }
  return cursor_->GetFieldValue(Field->FieldNo(), RecordSpan(record), value);
}

void TStoreRecordDataSet::SetFieldData(TField* Field, const void* Buffer) {
  const TDataSetState state = State();
  if (state != dsEdit && state != dsInsert && state != dsSetKey) return;
  if (Field->FieldNo() > 0 && recordBuffer_ != nullptr && cursor_ != nullptr) {
    std::span<const uint8_t> value;
    if (Buffer != nullptr) {
      value = {static_cast<const uint8_t*>(Buffer), static_cast<size_t>(Field->DataSize())};
    }
    // Writes go to recordBuffer_ and not to GetActiveRecordBuffer, so the old image stays as it
    // was. A null Buffer passes an empty span.
    cursor_->SetFieldValue(Field->FieldNo(), RecordSpan(recordBuffer_), value);
  }
  // Sent for fields without a place in the record too, so that listeners hear of the change.
  DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
}

void TStoreRecordDataSet::SetStateFieldValue(TDataSetState AState, TField* Field,
                                             const Variant& Value) {
  if (AState == dsOldValue) return;
  TStoreBaseDataSet::SetStateFieldValue(AState, Field, Value);
}

bool TStoreRecordDataSet::GetIsIndexField(TField* Field) {
  return indexInfo_.IsIndexField(Field->FieldNo());
}

int32_t TStoreRecordDataSet::GetBlobFieldData(int32_t FieldNo, std::vector<uint8_t>& Data) {
  const TRecordBuffer record = GetActiveRecordBuffer();
  if (record == nullptr || cursor_ == nullptr) return 0;
  return ReadWholeBlob(FieldNo, record, Data);
}

std::unique_ptr<TStream> TStoreRecordDataSet::CreateBlobStream(TField* Field,
                                                               TBlobStreamMode Mode) {
  return std::make_unique<TStoreBlobStream>(Field, Mode);
}

void TStoreRecordDataSet::CloseBlob(TField* Field) {
  FreeOpenBlob(Field->FieldNo(), GetActiveRecordBuffer());
}

// ---- TStoreRecord -----------------------------------------------------------------------------

TStoreRecord::TStoreRecord() : dataset_(std::make_unique<TStoreRecordDataSet>(nullptr)) {}

TStoreRecord::~TStoreRecord() = default;

void TStoreRecord::SetRecord(TDataCursor* Cursor, uint8_t* RecordBuffer, uint8_t* OldRecordBuffer) {
  dataset_->SetCursor(Cursor);
  // Both images are in place before Open, which gets its buffers from AllocRecordBuffer and so
  // from recordBuffer_.
  dataset_->SetRecordBuffers(RecordBuffer, OldRecordBuffer);
  if (dataset_->Active()) {
    dataset_->Refresh();
  } else {
    dataset_->Open();
  }
}

void TStoreRecord::Edit() {
  dataset_->Edit();
}

void TStoreRecord::FinishEdit() {
  if (dataset_->State() != dsEdit) return;
  if (dataset_->Modified()) {
    // InternalPost is empty, as the values are already in the engine's image; posting only ends
    // the edit state on the dataset's side.
    dataset_->Post();
  } else {
    dataset_->Cancel();
  }
}

}  // namespace tablestore
