// TStoreBaseDataSet and TStoreDataSet: opening and closing over the cursor, the record buffers,
// navigation, bookmarks, record counts and numbers. Field data, BLOBs and editing are in
// store_dataset_fields.cpp.
#include "tablestore/components/store_dataset.h"

#include <cstdint>
#include <cstring>
#include <exception>

#include "platform/data/db_errors.h"
#include "platform/data/fields.h"
#include "platform/rtl/exceptions.h"
#include "tablestore/components/store_consts.h"
#include "tablestore/components/store_engine.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_errors.h"

namespace tablestore {

// ---- TStoreBaseDataSet ------------------------------------------------------------------------

TStoreBaseDataSet::TStoreBaseDataSet(TComponent* AOwner) : TDataSet(AOwner) {}

void TStoreBaseDataSet::AddFieldDef(const TFieldDefValues& Values) {
  if (Values.DataType == ftUnknown) return;
  const bool required = Values.DataType != ftAutoInc && Values.Required;
  TFieldDef* def = FieldDefs().Add(Values.Name, Values.DataType, Values.Size, required);
  def->SetFieldNo(Values.FieldNo);
  // Or-ed in, so the attributes the definition already has are kept.
  if (Values.ReadOnly) def->SetAttributes(def->Attributes() | TFieldAttributes{faReadonly});
}

void TStoreBaseDataSet::AddCursorFieldDefs() {
  // Positions count from 1 and are not closed up over hidden columns: with the second of three
  // columns hidden, the definitions get field numbers 1 and 3.
  for (int32_t position = 1; position <= cursor_->GetFieldCount(); ++position) {
    const FieldDescriptor& descriptor = cursor_->GetFieldDef(position);
    if (descriptor.Hidden()) continue;
    TFieldDefValues values = FieldDescriptorToDef(descriptor);
    // The cursor reads and writes its fields by position. A system column that a statement's
    // live result shows keeps its own (negative) number in its descriptor: it is read where it
    // stands, as any column, and never written.
    values.FieldNo = position;
    if (descriptor.FieldNumber() < 0) values.ReadOnly = true;
    AddFieldDef(values);
  }
}

std::span<uint8_t> TStoreBaseDataSet::RecordSpan(TRecordBuffer Buffer) const {
  return {Buffer, static_cast<size_t>(cursor_->GetRecordSize())};
}

// A field value of -5 asks the cursor about handle 5, while 5 is a stored reference and is left
// alone. INT32_MIN is ruled out before the negation, because its positive counterpart does not fit
// in 32 bits.
void TStoreBaseDataSet::FreeOpenBlob(int32_t FieldNo, TRecordBuffer Buffer) {
  if (cursor_ == nullptr || Buffer == nullptr) return;
  int32_t reference = 0;
  cursor_->GetFieldValue(FieldNo, RecordSpan(Buffer),
                         {reinterpret_cast<uint8_t*>(&reference), sizeof(reference)});
  // An open BLOB's field holds its negated handle; a stored reference is not open here.
  if (reference >= 0 || reference == INT32_MIN || !cursor_->IsOpenBlob(-reference)) return;
  cursor_->FreeBlob(FieldNo, RecordSpan(Buffer));
}

// Once opened, the BLOB is freed on both the normal and the failing path, so no handle stays
// behind in the record. An empty BLOB returns 0 and leaves Data as it was, so callers go by the
// returned size.
int32_t TStoreBaseDataSet::ReadWholeBlob(int32_t FieldNo, TRecordBuffer Buffer,
                                         std::vector<uint8_t>& Data) {
  const std::span<uint8_t> record = RecordSpan(Buffer);
  const int32_t size = cursor_->OpenBlob(FieldNo, record, kBlobOpenRead);
  int32_t read = 0;
  try {
    if (size > 0) {
      Data.resize(static_cast<size_t>(size));
      read = cursor_->GetBlob(FieldNo, record, 0, size, Data.data());
    }
  } catch (...) {
    cursor_->FreeBlob(FieldNo, record);
    throw;
  }
  cursor_->FreeBlob(FieldNo, record);
  return read;
}

// ---- TStoreDataSet: life cycle ----------------------------------------------------------------

TStoreDataSet::TStoreDataSet(TComponent* AOwner) : TStoreBaseDataSet(AOwner) {}

// Virtual calls made here no longer reach a subclass, so this Close runs FreeCursor as this class
// defines it. A subclass that needs its own override to run has to close in its own destructor.
TStoreDataSet::~TStoreDataSet() {
  Destroying();
  try {
    Close();
  } catch (...) {
    // A dataset that goes cannot report a failing close.
  }
}

void TStoreDataSet::SetAutoDisplayLabels(bool Value) {
  if (autoDisplayLabels_ == Value) return;
  autoDisplayLabels_ = Value;
  // Switching the option off changes no field: labels already taken from descriptions stay.
  ApplyDisplayLabels();
}

void TStoreDataSet::SetRemoteReadSize(int32_t Value) {
  if (Value <= 0) return;
  remoteReadSize_ = Value;
  if (cursor_ != nullptr && cursor_->IsOpen()) cursor_->SetRecordsPerRemoteRead(Value);
}

void TStoreDataSet::SetBlockReadSize(int32_t Value) {
  TStoreBaseDataSet::SetBlockReadSize(Value);
  // A value of 0 is ignored there, so after a block read of 50 records ends, a remote cursor still
  // fetches 50 at a time.
  SetRemoteReadSize(Value);
}

// The cursor must exist before the base class goes on, because InternalOpen and
// InternalInitFieldDefs use it without a check.
void TStoreDataSet::OpenCursor(bool InfoQuery) {
  cursor_ = CreateCursor();
  if (cursor_ == nullptr) DatabaseError(SCreateTableHandle, this);
  TStoreBaseDataSet::OpenCursor(InfoQuery);
}

// The reverse of OpenCursor: the base class finishes while the cursor still exists, and only then
// is the cursor freed. FreeCursor is virtual, so the pointer is cleared here as well, whatever an
// override does with it.
void TStoreDataSet::CloseCursor() {
  TStoreBaseDataSet::CloseCursor();
  FreeCursor();
  cursor_ = nullptr;
}

// The member is cleared before the close, so the dataset has no cursor even when closing raises.
// The object is deleted on both paths and the error passes on.
void TStoreDataSet::FreeCursor() {
  if (cursor_ == nullptr) return;
  TDataCursor* cursor = cursor_;
  cursor_ = nullptr;
  try {
    cursor->CloseCursor();
  } catch (...) {
    delete cursor;
    throw;
  }
  delete cursor;
}

void TStoreDataSet::DoBeforeClose() {
  const TDataSetState state = State();
  // Pending changes are dropped, not posted, and this happens while the cursor is still there to
  // cancel on.
  if (state == dsEdit || state == dsInsert || state == dsSetKey) Cancel();
  TStoreBaseDataSet::DoBeforeClose();
}

void TStoreDataSet::ReadLayout() {
  layout_.RecordSize = cursor_->GetRecordSize();
  layout_.BookmarkSize = cursor_->GetBookmarkSize();
  layout_.CalcFieldsSize = CalcFieldsSize();
  SetBookmarkSize(layout_.BookmarkSize);
}

// The steps build on each other: definitions come from the cursor, fields from the definitions,
// and the size of the calculated fields is read only after binding. ReadLayout therefore follows
// BindFields, and the buffers sized from the layout come after it.
void TStoreDataSet::InternalOpen() {
  layout_.RecordSize = cursor_->GetRecordSize();
  layout_.BookmarkSize = cursor_->GetBookmarkSize();
  canModify_ = !cursor_->ReadOnly();
  // Marks the definitions as stale, so that Update reads them from this cursor instead of keeping
  // those of an earlier open.
  FieldDefs().SetUpdated(false);
  FieldDefs().Update();
  GetIndexInfo();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  ApplyDisplayLabels();
  ApplyFieldOrigins();
  ReadLayout();
  oldValues_.assign(static_cast<size_t>(layout_.BufferSize()), 0);
  keyBuffers_.Allocate(layout_.RecordSize);
  currentKey_ = kiLookup;
  cursor_->SetRecordsPerRemoteRead(remoteReadSize_);
  CursorOpened();
  // Filters go on before the cursor is placed at the beginning, so the first fetch already
  // respects them.
  if (Filtered()) ActivateFilters();
  cursor_->SetToBegin();
}

void TStoreDataSet::InternalClose() {
  // The cursor frees its filters with itself.
  expressionFilter_ = nullptr;
  callbackFilter_ = nullptr;
  findFiltersActive_ = false;
  filterRecordBuffer_ = nullptr;
  copySource_.clear();
  keyBuffers_.Free();
  oldValues_.clear();
  oldValues_.shrink_to_fit();
  BindFields(false);
  // Only fields that the open created are destroyed; persistent fields are merely unbound and
  // serve the next open.
  if (DefaultFields()) DestroyFields();
  indexInfo_ = TStoreIndexInfo();
  canModify_ = false;
}

void TStoreDataSet::InternalInitFieldDefs() {
  // Clearing first keeps a repeated update from adding the same columns twice.
  ClearFieldDefs();
  AddCursorFieldDefs();
}

void TStoreDataSet::ClearFieldDefs() {
  FieldDefs().Clear();
}

// May be called on a closed dataset through SetAutoDisplayLabels, hence the test for an open
// cursor. A column without a description leaves its field's label untouched.
void TStoreDataSet::ApplyDisplayLabels() {
  if (!autoDisplayLabels_ || cursor_ == nullptr || !cursor_->IsOpen()) return;
  for (int32_t i = 0; i < FieldCount(); ++i) {
    TField* field = Fields()[i];
    if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup) continue;
    // The cursor numbers its columns from 1, so a lower number belongs to no column and must not
    // reach GetFieldDef.
    if (field->FieldNo() < 1) continue;
    const std::string description = cursor_->GetFieldDef(field->FieldNo()).Description();
    if (!description.empty()) field->SetDisplayLabel(description);
  }
}

// Relies on an open cursor without testing for one; InternalOpen calls it after the fields are
// bound.
void TStoreDataSet::ApplyFieldOrigins() {
  for (int32_t i = 0; i < FieldCount(); ++i) {
    TField* field = Fields()[i];
    if (field->FieldKind() != fkData || field->FieldNo() < 1) continue;
    field->SetOrigin(cursor_->GetFieldDef(field->FieldNo()).OriginText());
  }
}

// The information is reset first, so a closed cursor or physical order leaves an empty description
// rather than that of the index used before.
void TStoreDataSet::GetIndexInfo() {
  indexInfo_ = TStoreIndexInfo();
  if (cursor_ == nullptr || !cursor_->IsOpen()) return;
  // Physical order has no index to describe.
  const uint8_t active = cursor_->GetActiveIndex();
  if (active > kTextIndexSlot) return;
  indexInfo_ = TStoreIndexInfo::FromDescriptor(cursor_->GetIndexDef(active));
}

void TStoreDataSet::FlushBuffers() {
  CheckActive();
  if (cursor_->Exclusive() && !cursor_->IsInTransaction()) {
    cursor_->FlushBuffers({.AlsoWhenExclusive = true});
  }
  cursor_->FlushOSBuffers();
}

int32_t TStoreDataSet::GetCursorRecordCount() {
  CheckActive();
  return cursor_ != nullptr ? cursor_->GetRecordCount() : 0;
}

void TStoreDataSet::InternalHandleException() {
  HandleCurrentApplicationException();
}

void TStoreDataSet::InternalRefresh() {
  cursor_->Refresh();
}

// ---- Record buffers ---------------------------------------------------------------------------

TRecordBuffer TStoreDataSet::AllocRecordBuffer() {
  // Sized from the layout in force now. When the layout changes, for instance with the bookmark
  // size of another index, older buffers no longer fit and must be made again.
  auto* buffer = new uint8_t[static_cast<size_t>(layout_.BufferSize())];
  std::memset(buffer, 0, static_cast<size_t>(layout_.BufferSize()));
  return buffer;
}

void TStoreDataSet::FreeRecordBuffer(TRecordBuffer& Buffer) {
  delete[] Buffer;
  Buffer = nullptr;
}

uint16_t TStoreDataSet::GetRecordSize() {
  return static_cast<uint16_t>(layout_.RecordSize);
}

int32_t TStoreDataSet::RecordNumberOf(TRecordBuffer Buffer) const {
  int32_t number = 0;
  // Copied bytewise, because a record image of arbitrary length can leave this number at an
  // unaligned address.
  std::memcpy(&number, Buffer + layout_.RecordInfoOffset(), sizeof(number));
  return number;
}

void TStoreDataSet::SetRecordNumber(TRecordBuffer Buffer, int32_t Value) {
  std::memcpy(Buffer + layout_.RecordInfoOffset(), &Value, sizeof(Value));
}

TBookmarkFlag TStoreDataSet::GetBookmarkFlag(TRecordBuffer Buffer) {
  return static_cast<TBookmarkFlag>(Buffer[layout_.RecordInfoOffset() + 4]);
}

void TStoreDataSet::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) {
  Buffer[layout_.RecordInfoOffset() + 4] = static_cast<uint8_t>(Value);
}

void TStoreDataSet::GetBookmarkData(TRecordBuffer Buffer, void* Data) {
  std::memcpy(Data, Buffer + layout_.BookmarkOffset(), static_cast<size_t>(layout_.BookmarkSize));
}

void TStoreDataSet::SetBookmarkData(TRecordBuffer Buffer, const void* Data) {
  std::memcpy(Buffer + layout_.BookmarkOffset(), Data, static_cast<size_t>(layout_.BookmarkSize));
}

void TStoreDataSet::ClearCalcFields(TRecordBuffer Buffer) {
  // The area starts right behind the record image. Zeroing it also clears each has-value byte, so
  // the calculated fields start out without a value.
  std::memset(Buffer + layout_.RecordSize, 0, static_cast<size_t>(layout_.CalcFieldsSize));
}

void TStoreDataSet::InitRecord(TRecordBuffer Buffer) {
  TStoreBaseDataSet::InitRecord(Buffer);
  // A new record has no place in the cursor yet: its number reads -1 until a fetch replaces it,
  // and the inserted flag makes GetCurrentRecord refuse it.
  SetRecordNumber(Buffer, -1);
  SetBookmarkFlag(Buffer, bfInserted);
}

void TStoreDataSet::InternalInitRecord(TRecordBuffer Buffer) {
  cursor_->InitRecord(RecordSpan(Buffer));
}

// ---- Fetching and moving ----------------------------------------------------------------------

TGetResult TStoreDataSet::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) {
  if (cursor_ == nullptr) return grError;
  // The cursor can report a failure by return code or by exception; both end up in one code, so
  // either form of reaching an end gives grBOF or grEOF. The caught exception is kept beside the
  // code so that it can be raised again unchanged.
  uint16_t code = 0;
  std::exception_ptr failure;
  try {
    const std::span<uint8_t> record = RecordSpan(Buffer);
    switch (GetMode) {
      case gmCurrent:
        code = cursor_->GetCurrentRecord(record, false);
        break;
      case gmNext:
        code = cursor_->GetNextRecord(record);
        break;
      case gmPrior:
        code = cursor_->GetPriorRecord(record);
        break;
    }
  } catch (const std::exception& Error) {
    code = TDataEngine::GetErrorCode(Error);
    failure = std::current_exception();
  }
  if (code == STORE_BOF) return grBOF;
  if (code == STORE_EOF) return grEOF;
  if (code != 0) {
    // With DoCheck the caller gets the error raised, the original exception when there was one;
    // without it only grError comes back.
    if (DoCheck) {
      if (failure) std::rethrow_exception(failure);
      cursor_->RaiseIfError(code, {});
    }
    return grError;
  }
  // Completes the buffer behind the record image while the cursor still stands on the record. The
  // stored bookmark is what InternalSetToRecord later uses to return here.
  SetRecordNumber(Buffer, cursor_->GetRecordNo());
  SetBookmarkFlag(Buffer, bfCurrent);
  GetCalcFields(Buffer);
  cursor_->GetBookmark(
      {Buffer + layout_.BookmarkOffset(), static_cast<size_t>(layout_.BookmarkSize)});
  return grOK;
}

bool TStoreDataSet::GetCurrentRecord(TRecordBuffer Buffer) {
  if (cursor_ == nullptr || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) {
    return false;
  }
  // The cursor may stand on another record of the window than the active one, so it is moved back
  // before the image is read.
  UpdateCursorPos();
  return cursor_->GetCurrentRecord(RecordSpan(Buffer), false) == 0;
}

void TStoreDataSet::InternalFirst() {
  cursor_->SetToBegin();
}

void TStoreDataSet::InternalLast() {
  cursor_->SetToEnd();
}

void TStoreDataSet::InternalGotoBookmark(TBookmarkPtr Bookmark) {
  cursor_->SetToBookmark({Bookmark, static_cast<size_t>(layout_.BookmarkSize)}, true);
}

void TStoreDataSet::InternalSetToRecord(TRecordBuffer Buffer) {
  InternalGotoBookmark(Buffer + layout_.BookmarkOffset());
}

bool TStoreDataSet::BookmarkValid(TBookmarkPtr Bookmark) {
  if (cursor_ == nullptr || Bookmark == nullptr) return false;
  // The test below moves the cursor, so the dataset is told first that its known position no
  // longer holds.
  CursorPosChanged();
  return cursor_->SetToBookmark({Bookmark, static_cast<size_t>(layout_.BookmarkSize)}, false);
}

// Nil sorts before a real bookmark: nil against a bookmark gives -1, the reverse gives 1, and two
// nils are equal. These cases need no cursor.
int32_t TStoreDataSet::CompareBookmarks(TBookmarkPtr Bookmark1, TBookmarkPtr Bookmark2) {
  if (Bookmark1 == nullptr && Bookmark2 == nullptr) return 0;
  if (Bookmark1 == nullptr) return -1;
  if (Bookmark2 == nullptr) return 1;
  // Without a cursor the bookmarks are of no order (2); equal keys count as equal.
  if (cursor_ == nullptr) return 0;
  const auto size = static_cast<size_t>(layout_.BookmarkSize);
  const int result = cursor_->CompareBookmarks({Bookmark1, size}, {Bookmark2, size});
  return result == 2 ? 0 : result;
}

// ---- Counts and numbers -----------------------------------------------------------------------

bool TStoreDataSet::FilterCountsOff() const {
  // Without an engine instance, filter counts are taken as on.
  const TStoreEngine* engine = TStoreEngine::Instance();
  return engine != nullptr && !engine->FilterRecordCounts();
}

bool TStoreDataSet::LiveQueryResult() const {
  // A statement's result that is its source table's own cursor; a result table is an SQL result
  // too, but no source.
  return cursor_->LiveResult() && cursor_->SqlSource();
}

int32_t TStoreDataSet::GetRecordCount() {
  CheckActive();
  if (cursor_ == nullptr) return 0;
  // With filter counts off, a filtered cursor or a live result reports the count of the table,
  // which can exceed the number of records that navigation reaches.
  if (FilterCountsOff() && (cursor_->Filtered() || LiveQueryResult())) {
    return cursor_->GetTableRecordCount();
  }
  return cursor_->GetRecordCount();
}

// Follows the same setting as GetRecordCount. With filter counts off, having a cursor is enough;
// with them on, a filtered cursor or a live result is not sequenced.
bool TStoreDataSet::IsSequenced() {
  if (FilterCountsOff()) return cursor_ != nullptr;
  return cursor_ != nullptr && !cursor_->Filtered() && !LiveQueryResult();
}

int32_t TStoreDataSet::GetRecNo() {
  CheckActive();
  // While calculated fields are computed, the record in work is in the calculation buffer, not the
  // active one. The number is the one GetRecord stored there, so no cursor call is needed.
  const TRecordBuffer buffer = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
  return buffer != nullptr ? RecordNumberOf(buffer) : 0;
}

void TStoreDataSet::SetRecNo(int32_t Value) {
  // Settles a pending edit or insert before the cursor leaves the record.
  CheckBrowseMode();
  // Moving to the record already shown ends here, without scroll events or a new fetch.
  if (Value == RecNo()) return;
  DoBeforeScroll();
  cursor_->SetToRecordNo(Value);
  // The cursor alone has moved so far; this fetches the window again around its new position
  // before the scroll is reported as done.
  Resync({rmCenter});
  DoAfterScroll();
}

}  // namespace tablestore
