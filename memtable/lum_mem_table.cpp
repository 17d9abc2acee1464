// TlumCustomMemTable: construction, attaching, opening and closing, record buffers, navigation,
// bookmarks, field data and the choice of the current index.
#include "memtable/lum_mem_table.h"

#include <algorithm>
#include <cstring>

#include "memtable/lum_delta_handler.h"
#include "memtable/lum_filter.h"
#include "memtable/lum_stream_format.h"
#include "platform/data/db_consts.h"
#include "platform/data/fields.h"
#include "platform/data/native_forms.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/checked_int.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/small_copy.h"

namespace memtable {

namespace {

// The flag byte follows the two four-byte numbers that WriteBookmarkSlot stores at offsets 0 and
// 4, so the three share one bookmark slot without overlapping.
constexpr int32_t kBookmarkFlagOffset = 8;

// Bytes a fixed field exchanges with the framework: its native form, which may be shorter than
// its place in the record (a date takes the first 4 of 8 bytes).
size_t FixedCopySize(const TField* Field) {
  // A field numbered below 1 keeps its DataSize; a numbered one takes the smaller of DataSize and
  // its native size, so 8 and 4 give 4 bytes to copy. A negative size becomes 0, since the cast to
  // size_t would turn it into a huge count.
  int32_t size = Field->DataSize();
  if (Field->FieldNo() >= 1) {
    size = std::min(size, FieldValueSize(Field->DataType(), Field->Size()));
  }
  return static_cast<size_t>(std::max(size, 0));
}

// Slot and serial travel together, because a stored record is looked up by both. The pair -1, -1
// marks a buffer that stands for no stored record. The flag byte behind them is left as it was, so
// a caller that needs a flag sets it separately.
void WriteBookmarkSlot(uint8_t* Slot, int32_t RecordSlot, int32_t Serial) {
  StoreLE(Slot, RecordSlot);
  StoreLE(Slot + 4, Serial);
}

}  // namespace

// --- Construction and destruction ---

TlumCustomMemTable::TlumCustomMemTable(TComponent* AOwner) : TDataSet(AOwner), masterLink_(this) {
  // The store comes first because CreateOwnStore also makes the indexes and sets the current
  // index. The handlers below capture this table, which is sound because the link that holds them
  // is a member of it.
  CreateOwnStore();
  masterLink_.OnMasterChange = [this](TObject*) { MasterChanged(); };
  masterLink_.OnMasterDisable = [this](TObject*) { MasterDisabled(); };
}

// The order matters: closing needs the store and the indexes, key buffers are freed through the
// store, and the indexes go before the store whose records they refer to. A failure of Close is
// reported here, since an exception that left a destructor would end the program.
TlumCustomMemTable::~TlumCustomMemTable() {
  Destroying();
  try {
    Close();
  } catch (...) {
    HandleCurrentApplicationException();
  }
  masterLink_.SetDataSource(nullptr);
  filter_.reset();
  // The handler outlives the table, so its pointer back is cleared before the table is gone.
  if (deltaHandler_ != nullptr) deltaHandler_->table_ = nullptr;
  FreeKeyBuffers();
  if (store_ != nullptr) store_->RemoveAttached(this);
  indexes_.reset();
  ownStore_.reset();
  store_ = nullptr;
}

// Gives the table a fresh store, attaches it as a view and makes a new row-order index. Replacing
// the index list destroys the old indexes, so the current index, the sort index and the current
// field list are set again here; otherwise they would refer to indexes that no longer exist.
void TlumCustomMemTable::CreateOwnStore() {
  ownStore_ = std::make_unique<TlumCommon>(static_cast<TlumAttachedView*>(this));
  store_ = ownStore_.get();
  attachIndex_ = store_->AddAttached(this);
  indexes_ = std::make_unique<TlumIndexes>(this);
  currentIndex_ = indexes_->RowOrderIndex();
  sortIndex_ = nullptr;
  currentFieldList_.Reset();
}

// Moves the table to a store of its own when the shared one goes away. Closing and freeing the key
// buffers come first, while store_ still points at the store that made them. A failure of Close is
// reported and not thrown, so that the new store is made all the same.
void TlumCustomMemTable::OwnerStoreGone() {
  try {
    Close();
  } catch (...) {
    HandleCurrentApplicationException();
  }
  FreeKeyBuffers();
  attachedTo_ = nullptr;
  store_ = nullptr;
  CreateOwnStore();
}

void TlumCustomMemTable::SetAttachedTo(TlumCustomMemTable* Value) {
  if (Value == attachedTo_) return;
  if (Value == this) throw EMemTableError(kMsgAttachToSelf);
  // The target must hold a store of its own: when B is attached to A, attaching C to B is refused,
  // and C has to attach to A instead.
  if (Value != nullptr && Value->attachedTo_ != nullptr) {
    throw EMemTableError(kMsgAttachToAttachment);
  }
  // The cursor and the key buffers belong to the present store, so they are given up before store_
  // changes.
  Close();
  FreeKeyBuffers();
  // An attached table goes back to a store of its own first. With a null Value the work ends
  // there; in a change from A to C that new store is dropped again a few lines below.
  if (attachedTo_ != nullptr) {
    store_->RemoveAttached(this);
    attachedTo_ = nullptr;
    CreateOwnStore();
  }
  if (Value == nullptr) return;
  // The indexes hold references into the store's records, so they are destroyed before the store
  // itself.
  indexes_.reset();
  store_->RemoveAttached(this);
  ownStore_.reset();
  store_ = &Value->Store();
  // When the shared store does not take the table, it gets a store of its own again before the
  // failure is passed on. attachedTo_ is set only after this step, so it still reads null and the
  // table counts as unattached.
  try {
    attachIndex_ = store_->AddAttached(this);
  } catch (...) {
    CreateOwnStore();
    throw;
  }
  attachedTo_ = Value;
  indexes_ = std::make_unique<TlumIndexes>(this);
  currentIndex_ = indexes_->RowOrderIndex();
  sortIndex_ = nullptr;
  currentFieldList_.Reset();
  if (!Value->Active() && (ComponentState() & csDesigning) != 0) {
    try {
      Value->FieldDefs().Update();
    } catch (const Exception&) {
      // Only a convenience while designing: the definitions are read again at open.
    }
  }
  FieldDefs().Assign(&Value->FieldDefs());
  if ((ComponentState() & csDesigning) == 0) CopyFieldsOfAttachedTo(Value);
}

// Makes a field of the same class and description as From for this table, or returns null when its
// data type has no field class. The field joins the dataset last, when name, size and kind are in
// place. On a failure it is deleted, so that no half-made field stays behind.
TField* TlumCustomMemTable::MakeFieldLike(TField* From) {
  TFieldClass make = GetFieldClass(From->DataType());
  if (make == nullptr) return nullptr;
  TField* field = make(Owner() != nullptr ? Owner() : this);
  try {
    field->SetFieldName(From->FieldName());
    field->SetSize(From->Size());
    field->SetFieldKind(From->FieldKind());
    field->SetLookupDataSet(From->LookupDataSet());
    field->SetKeyFields(From->KeyFields());
    field->SetLookupKeyFields(From->LookupKeyFields());
    field->SetLookupResultField(From->LookupResultField());
    if (auto* bcd = dynamic_cast<TBCDField*>(From)) {
      if (auto* to = dynamic_cast<TBCDField*>(field)) to->SetPrecision(bcd->Precision());
    }
    field->SetDataSet(this);
  } catch (...) {
    delete field;
    throw;
  }
  return field;
}

// Adds only the fields whose names this table lacks, so attaching again keeps existing fields and
// their settings. The event runs after the properties are copied, which lets a handler override
// them.
void TlumCustomMemTable::CopyFieldsOfAttachedTo(TlumCustomMemTable* Source) {
  for (TField* from : Source->Fields()) {
    if (FindField(from->FieldName()) != nullptr) continue;
    TField* field = MakeFieldLike(from);
    if (field == nullptr) continue;
    CopyFieldProperties(from, field);
    if (OnSetupFieldProperties) OnSetupFieldProperties(this, field);
  }
}

// The properties common to all fields come first, then those of single classes, copied only where
// both fields are of that class. The tests are separate and not exclusive because the classes
// overlap: a float field takes the numeric formats and then its own limits and precision.
void TlumCustomMemTable::CopyFieldProperties(TField* From, TField* To) {
  To->SetEditMask(From->EditMask());
  To->SetDisplayWidth(From->DisplayWidth());
  To->SetDisplayLabel(From->DisplayLabel());
  To->SetRequired(From->Required());
  To->SetReadOnly(From->ReadOnly());
  To->SetVisible(From->Visible());
  To->SetDefaultExpression(From->DefaultExpression());
  To->SetAlignment(From->Alignment());
  To->SetProviderFlags(From->ProviderFlags());
  if (auto* from = dynamic_cast<TNumericField*>(From)) {
    if (auto* to = dynamic_cast<TNumericField*>(To)) {
      to->SetDisplayFormat(from->DisplayFormat());
      to->SetEditFormat(from->EditFormat());
    }
  }
  if (auto* from = dynamic_cast<TDateTimeField*>(From)) {
    if (auto* to = dynamic_cast<TDateTimeField*>(To)) to->SetDisplayFormat(from->DisplayFormat());
  }
  if (auto* from = dynamic_cast<TIntegerField*>(From)) {
    if (auto* to = dynamic_cast<TIntegerField*>(To)) {
      to->SetMinValue(from->MinValue());
      to->SetMaxValue(from->MaxValue());
    }
  }
  if (auto* from = dynamic_cast<TLargeintField*>(From)) {
    if (auto* to = dynamic_cast<TLargeintField*>(To)) {
      to->SetMinValue(from->MinValue());
      to->SetMaxValue(from->MaxValue());
    }
  }
  if (auto* from = dynamic_cast<TFloatField*>(From)) {
    if (auto* to = dynamic_cast<TFloatField*>(To)) {
      to->SetMinValue(from->MinValue());
      to->SetMaxValue(from->MaxValue());
      to->SetPrecision(from->Precision());
      to->SetCurrency(from->Currency());
    }
  }
  if (auto* from = dynamic_cast<TBCDField*>(From)) {
    if (auto* to = dynamic_cast<TBCDField*>(To)) {
      to->SetMinValue(from->MinValue());
      to->SetMaxValue(from->MaxValue());
      to->SetPrecision(from->Precision());
      to->SetCurrency(from->Currency());
    }
  }
  if (auto* from = dynamic_cast<TBlobField*>(From)) {
    if (auto* to = dynamic_cast<TBlobField*>(To)) to->SetBlobType(from->BlobType());
  }
  if (auto* from = dynamic_cast<TStringField*>(From)) {
    if (auto* to = dynamic_cast<TStringField*>(To)) to->SetFixedChar(from->FixedChar());
  }
}

// The setting belongs to the store and not to the table, so it is refused to a table that shares
// another's store, and to an open one.
void TlumCustomMemTable::SetStandalone(bool Value) {
  if (Active()) throw EMemTableError(kMsgTableMustBeClosed);
  if (attachedTo_ != nullptr) throw EMemTableError(kMsgTableIsAttached);
  store_->SetStandalone(Value);
}

// Keeps the link one to one in both directions. If the handler serves table A and is set on table
// B, A loses its pointer to it and the handler then names B. The old handler of B is released
// first, so that it no longer points here.
void TlumCustomMemTable::SetDeltaHandler(TlumCustomDeltaHandler* Value) {
  if (Value == deltaHandler_) return;
  if (deltaHandler_ != nullptr) {
    deltaHandler_->table_ = nullptr;
    RemoveFreeNotification(deltaHandler_);
  }
  deltaHandler_ = Value;
  if (Value != nullptr) {
    if (Value->table_ != nullptr && Value->table_ != this) Value->table_->deltaHandler_ = nullptr;
    Value->table_ = this;
    FreeNotification(Value);
  }
}

namespace {

void SetFormat(TComponent* Self, TlumCustomStreamFormat*& Slot, TlumCustomStreamFormat* Value) {
  if (Slot == Value) return;
  if (Slot != nullptr) Self->RemoveFreeNotification(Slot);
  Slot = Value;
  if (Value != nullptr) Self->FreeNotification(Value);
}

}  // namespace

void TlumCustomMemTable::SetDefaultFormat(TlumCustomStreamFormat* Value) {
  SetFormat(this, defaultFormat_, Value);
}
void TlumCustomMemTable::SetCommaTextFormat(TlumCustomStreamFormat* Value) {
  SetFormat(this, commaTextFormat_, Value);
}
void TlumCustomMemTable::SetPersistentFormat(TlumCustomStreamFormat* Value) {
  SetFormat(this, persistentFormat_, Value);
}
void TlumCustomMemTable::SetAllDataFormat(TlumCustomStreamFormat* Value) {
  SetFormat(this, allDataFormat_, Value);
}
void TlumCustomMemTable::SetFormFormat(TlumCustomStreamFormat* Value) {
  SetFormat(this, formFormat_, Value);
}

void TlumCustomMemTable::Notification(TComponent* AComponent, TOperation Operation) {
  TDataSet::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == masterLink_.DataSource()) masterLink_.SetDataSource(nullptr);
  if (AComponent == deltaHandler_) deltaHandler_ = nullptr;
  if (AComponent == attachedTo_) attachedTo_ = nullptr;
  // One format may sit in several of these places, so the loop checks them all and does not stop
  // at the first match.
  for (TlumCustomStreamFormat** slot :
       {&defaultFormat_, &commaTextFormat_, &persistentFormat_, &allDataFormat_, &formFormat_}) {
    if (AComponent == *slot) *slot = nullptr;
  }
}

// --- Opening and closing ---

void TlumCustomMemTable::SetActive(bool Value) {
  if ((ComponentState() & csLoading) != 0 && !designActivation_) return;
  // The file is saved before the inherited call, because closing a table with its own store
  // empties that store. The flag is set before the save so that a close reached from within it
  // does not save again. If the save raises, the table stays open with the flag set, and the next
  // close goes ahead without saving.
  if (!Value && Active() && !persistentSaved_) {
    persistentSaved_ = true;
    SavePersistentFile();
  }
  TDataSet::SetActive(Value);
  if (!Value) persistentSaved_ = false;
}

// The first auto-increment field in field order is taken; without one the pointer is null.
void TlumCustomMemTable::FindAutoIncField() {
  autoIncField_ = nullptr;
  for (TField* field : Fields()) {
    if (field->DataType() == ftAutoInc) {
      autoIncField_ = field;
      return;
    }
  }
}

// Rebuilds the definitions from the table's fields. Calculated and lookup fields are left out
// because they have no stored value; internally calculated ones are kept and marked. EndUpdate
// runs on the failure path too, to match BeginUpdate.
void TlumCustomMemTable::RemakeFieldDefsFromFields() {
  TFieldDefs& defs = FieldDefs();
  defs.BeginUpdate();
  try {
    defs.Clear();
    for (TField* field : Fields()) {
      if (field->FieldKind() != fkData && field->FieldKind() != fkInternalCalc) continue;
      TFieldDef* def = defs.AddFieldDef();
      def->SetName(field->FieldName());
      def->SetDataType(field->DataType());
      def->SetSize(field->Size());
      def->SetRequired(field->Required());
      if (auto* bcd = dynamic_cast<TBCDField*>(field)) def->SetPrecision(bcd->Precision());
      if (field->FieldKind() == fkInternalCalc) def->SetInternalCalcField(true);
    }
  } catch (...) {
    defs.EndUpdate();
    throw;
  }
  defs.EndUpdate();
}

// The definitions have three sources: an attached table takes those of the table it is attached
// to, a table with persistent fields derives them from these fields, and otherwise they stay as
// they were given.
void TlumCustomMemTable::InternalInitFieldDefs() {
  TlumStoreLock guard(*store_);
  if (attachedTo_ != nullptr) {
    FieldDefs().Assign(&attachedTo_->FieldDefs());
    return;
  }
  if (FieldCount() > 0 && !DefaultFields()) RemakeFieldDefsFromFields();
}

void TlumCustomMemTable::InternalOpen() {
  // The table that owns the store is opened first because it lays out the records; an attached
  // table only binds its fields to that layout further down.
  if (attachedTo_ != nullptr && !attachedTo_->Active()) attachedTo_->Open();
  TlumStoreLock guard(*store_);
  InternalInitFieldDefs();
  if (DefaultFields()) {
    if (attachedTo_ == nullptr && FieldDefs().Count() == 0) throw EMemTableError(kMsgNoFields);
    CreateFields();
  }
  FindAutoIncField();
  if (attachedTo_ == nullptr) {
    // The last value is put one below the minimum, so a minimum of 1 gives 0 and the numbering can
    // begin with 1. Only the owner of the store does this; opening an attached table must not
    // restart the numbering of records already there.
    store_->SetAutoIncLast(CheckedSub(store_->AutoIncMinValue(), int32_t{1}));
  }
  SetBookmarkSize(kBookmarkSize);
  // Undoes an open that fails before the cursor is marked open: fields are unbound, and those made
  // by CreateFields are destroyed. The second block below also has to take back the open mark and
  // the indexes.
  try {
    BindFields(true);
    if (attachedTo_ == nullptr) store_->LayoutRecord(FieldCount());
  } catch (...) {
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    throw;
  }
  // Field reads and writes return at once while this is false. The cursor starts at -1, before the
  // first record.
  cursorOpen_ = true;
  beforeCloseDone_ = false;
  position_ = -1;
  lastPosition_ = -1;
  try {
    RemakeIndexesFromDefs();
    BuildLinkFieldLists();
  } catch (...) {
    cursorOpen_ = false;
    indexes_->DropAll();
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    throw;
  }
  // Claimed as the last step, so that a failed open has no claim to give back. The result is
  // handed to TlumStoreLockUnless on the frequent read paths.
  soleUse_ = store_->ClaimSoleUse(this);
}

// The current index may be one of those dropped, so it goes back to the row order and its field
// list is emptied. The new indexes are not built here; DoAfterOpen marks them dirty and
// SyncIndexes then sorts them.
void TlumCustomMemTable::RemakeIndexesFromDefs() {
  indexes_->DropAll();
  for (int32_t i = 0; i < IndexDefs().Count(); ++i) indexes_->AppendFromDef(*IndexDefs().Items(i));
  currentIndex_ = indexes_->RowOrderIndex();
  currentFieldList_.Reset();
}

void TlumCustomMemTable::BuildLinkFieldLists() {
  detailFieldList_.Reset();
  if (!detailFields_.empty()) BuildFieldList(this, detailFieldList_, detailFields_);
}

void TlumCustomMemTable::DoAfterOpen() {
  // Guards against being entered again from the steps below. The mark is taken back before the
  // inherited call, so a handler of the open event that closes and opens the table again gets the
  // full work.
  if (inAfterOpen_) return;
  inAfterOpen_ = true;
  try {
    indexes_->MarkIndexesDirty();
    // The indexes have to exist and be sorted before one is selected by name, and the selection
    // comes before the master key, which without detail fields is held in the current index's
    // fields. The filter is parsed after the data is loaded, and the record check flag is worked
    // out when all of this is known.
    SyncIndexes();
    ApplyIndexSelection();
    // A table opened under an open master shows that master's records from the start.
    LoadMasterKey();
    LoadPersistentData();
    filter_.reset();
    const std::string text = Trim(Filter());
    if (!text.empty()) {
      filter_ = std::make_unique<TlumFilter>(ParseFilterExpression(*this, text, FilterOptions()));
    }
    UpdateRecordCheckFlag();
  } catch (...) {
    inAfterOpen_ = false;
    throw;
  }
  inAfterOpen_ = false;
  TDataSet::DoAfterOpen();
}

// The field names win when both settings are present; the index name is then not looked at.
void TlumCustomMemTable::ApplyIndexSelection() {
  if (!indexFieldNames_.empty()) {
    SetIndexFieldNames(indexFieldNames_);
  } else if (!indexName_.empty()) {
    SetIndexName(indexName_);
  }
}

// Both DoBeforeClose and InternalClose come here, and the flag lets the inherited work run once
// per opening; InternalOpen clears it. While the table is being destroyed the flag is set but the
// inherited work is left out.
void TlumCustomMemTable::RunBeforeCloseWork() {
  if (beforeCloseDone_) return;
  beforeCloseDone_ = true;
  if ((ComponentState() & csDestroying) == 0) TDataSet::DoBeforeClose();
}

void TlumCustomMemTable::DoBeforeClose() {
  // An edit in progress is dropped first, so the inherited before-close work finds the table
  // browsing.
  if (State() == dsEdit || State() == dsInsert) Cancel();
  RunBeforeCloseWork();
}

void TlumCustomMemTable::InternalClose() {
  if (!cursorOpen_) return;
  RunBeforeCloseWork();
  {
    TlumStoreLock guard(*store_);
    if (soleUse_) store_->EndSoleUse(this);
    soleUse_ = false;
    // Only the owner of the store empties it and closes the tables attached to it. An attached
    // table that closes leaves the shared records alone.
    if (attachedTo_ == nullptr) {
      EmptyTable();
      store_->CloseAttached(this);
    }
    position_ = -1;
    lastPosition_ = -1;
    // The current index is reset together with the drop, while the lock is still held, so that no
    // pointer to a destroyed index remains.
    indexes_->DropAll();
    currentIndex_ = indexes_->RowOrderIndex();
    currentFieldList_.Reset();
    detailFieldList_.Reset();
    // Read under the lock by the upkeep of this table's indexes that another table's post runs.
    cursorOpen_ = false;
  }
  BindFields(false);
  // The key buffers are freed while the store that allocated them is still in place, and the range
  // that was built on them ends with them.
  currentKeyBuffer_ = nullptr;
  FreeKeyBuffers();
  rangeActive_ = false;
  if (DefaultFields()) DestroyFields();
}

// May be called repeatedly, since freed pointers are set to null; the destructor calls it after
// closing has already done so. Without a store the pointers are only cleared. An override that
// points at the read buffer is dropped before that buffer is freed, or later field reads would go
// to freed memory.
void TlumCustomMemTable::FreeKeyBuffers() {
  for (TlumRecord*& key : keyBuffers_) {
    if (key != nullptr && store_ != nullptr) store_->FreeRecord(key, true, false);
    key = nullptr;
  }
  currentKeyBuffer_ = nullptr;
  if (overrideRecord_ == readBuffer_) overrideRecord_ = nullptr;
  if (readBuffer_ != nullptr && store_ != nullptr) store_->FreeRecord(readBuffer_, true, false);
  readBuffer_ = nullptr;
}

// A key buffer is allocated at its first use and then lives until FreeKeyBuffers. Index is not
// checked, so the caller must keep it within keyBuffers_.
TlumRecord* TlumCustomMemTable::KeyBuffer(int32_t Index) {
  if (keyBuffers_[Index] == nullptr) keyBuffers_[Index] = store_->AllocRecord();
  return keyBuffers_[Index];
}

// The flags are passed by reference, so the handler can change them. Without a handler, or without
// a field of that number, they stay as they came.
void TlumCustomMemTable::SetupField(int32_t FieldNo, uint8_t& FieldFlags) {
  if (!OnSetupField) return;
  if (TField* field = FieldByNumber(FieldNo)) OnSetupField(this, field, FieldFlags);
}

void TlumCustomMemTable::ForgetInIndexes(const TlumRecord* Record) {
  for (int32_t i = 0; i < indexes_->Count(); ++i) {
    indexes_->Items(i)->References().Remove(Record);
  }
}

// CheckBrowseMode ends an edit in progress while its record still exists. The buffers are cleared
// before the references go, so nothing on display stands for a record that the indexes no longer
// list.
void TlumCustomMemTable::ResetCursorForEmpty() {
  CheckBrowseMode();
  ClearBuffers();
  DataEvent(deDataSetChange, 0);
  indexes_->EmptyIndexes();
  position_ = -1;
}

// --- Record buffers ---

TRecordBuffer TlumCustomMemTable::AllocRecordBuffer() {
  TlumRecord* record = store_->AllocRecord();
  // A slot of -1 makes the bookmark operations leave the cursor where it is, as long as no record
  // is read into the buffer.
  WriteBookmarkSlot(BookmarkSlot(record), -1, -1);
  return AsBuffer(record);
}

void TlumCustomMemTable::FreeRecordBuffer(TRecordBuffer& Buffer) {
  // A buffer owns the value buffers written into it (a post hands them over or copies them),
  // so they go with it.
  store_->FreeRecord(AsRecord(Buffer), true, false);
  Buffer = nullptr;
}

uint16_t TlumCustomMemTable::GetRecordSize() {
  return static_cast<uint16_t>(store_->RecordSize());
}

// The value buffers are freed before the body is zeroed, since zeroing wipes the pointers to them.
// A field whose first byte is 0 is null, so the zeroed record has no values. The bookmark gets -1,
// because 0 would be taken for a real slot.
void TlumCustomMemTable::InternalInitRecord(TRecordBuffer Buffer) {
  TlumRecord* record = AsRecord(Buffer);
  store_->FreeValues(record);
  ResetHeader(record);
  std::memset(record->Body(), 0, static_cast<size_t>(store_->DataSize()));
  WriteBookmarkSlot(BookmarkSlot(record), -1, -1);
}

void TlumCustomMemTable::ClearCalcFields(TRecordBuffer Buffer) {
  TlumRecord* record = AsRecord(Buffer);
  if (record == nullptr || store_->CalcSize() <= 0) return;
  // Zeroing clears the flag byte in front of each calculated value too, so these fields read as
  // null until they are calculated again.
  std::memset(record->Body() + store_->CalcStart(), 0, static_cast<size_t>(store_->CalcSize()));
}

// Tables that share a store share the record layout, and each has its own bookmark slot in it.
// With an attachIndex_ of 2 the slot lies two slot sizes behind the start of the bookmark area.
uint8_t* TlumCustomMemTable::BookmarkSlot(TlumRecord* Buffer) const {
  return Buffer->Body() + store_->BookmarkStart() + attachIndex_ * kBookmarkSlotSize;
}

// Gives null for -1 and for the count, the cursor's places before the first and behind the last
// record, so callers can pass the cursor as it is.
TlumRecord* TlumCustomMemTable::RecordAtPosition(int32_t Position) const {
  const TlumReferences& refs = currentIndex_->References();
  if (Position < 0 || Position >= static_cast<int32_t>(refs.size())) return nullptr;
  return refs[static_cast<size_t>(Position)];
}

// Position must name a listed record; it is not checked here. The buffer's old values are freed
// before the copy, and its place and identity are set after it, so they hold whatever the copied
// header contains. GetRecNo and InternalSetToRecord rely on this position later.
void TlumCustomMemTable::FetchRecord(TlumRecord* Buffer, int32_t Position) {
  TlumRecord* stored = RecordAtPosition(Position);
  store_->FreeValues(Buffer);
  store_->CopyHeaderAndFixed(stored, Buffer);
  Buffer->Position = Position;
  Buffer->Slot = stored->Slot;
  Buffer->Serial = stored->Serial;
  Buffer->Marks = 0;
  uint8_t* slot = BookmarkSlot(Buffer);
  WriteBookmarkSlot(slot, stored->Slot, stored->Serial);
  slot[kBookmarkFlagOffset] = bfCurrent;
  if (recalcOnFetch_) GetCalcFields(AsBuffer(Buffer));
}

TGetResult TlumCustomMemTable::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) {
  (void)DoCheck;
  TlumStoreLockUnless guard(*store_, soleUse_);
  const int32_t count = currentIndex_->Count();
  TGetResult result = grOK;
  try {
    // Reading the current record does not move the cursor: with three records, position 3 gives
    // end of file and -1 gives beginning of file, while a hidden record counts as end of file. The
    // other two modes move position_ first and then read the record at the new place.
    switch (GetMode) {
      case gmCurrent:
        if (position_ >= count) {
          result = grEOF;
        } else if (position_ < 0) {
          result = grBOF;
        } else if (recordCheck_ && !IsVisible(RecordAtPosition(position_), false)) {
          result = grEOF;
        }
        break;
      case gmNext:
        result = NextVisibleRecord(false) ? grOK : grEOF;
        break;
      case gmPrior:
        result = PriorVisibleRecord(false) ? grOK : grBOF;
        break;
    }
    if (result == grOK) FetchRecord(AsRecord(Buffer), position_);
  } catch (const Exception&) {
    // A failure on the current record becomes an error result, while one during a move is passed
    // on to the caller.
    if (GetMode != gmCurrent) throw;
    result = grError;
  }
  return result;
}

// --- Navigation ---

void TlumCustomMemTable::CursorToBOF() {
  position_ = -1;
}

void TlumCustomMemTable::CursorToEOF() {
  // Another table's post changes the index under the lock.
  TlumStoreLockUnless guard(*store_, soleUse_);
  // The cursor stands one behind the last record, so the next step back reaches the last one.
  position_ = currentIndex_->Count();
}

void TlumCustomMemTable::InternalFirst() {
  CursorToBOF();
}

void TlumCustomMemTable::InternalLast() {
  CursorToEOF();
}

// Moves to the next record, testing visibility only when a check is on or Force is set. When
// nothing is left the cursor stops at the count: with three records and position 2 it becomes 3,
// and a further call leaves it there.
bool TlumCustomMemTable::NextVisibleRecord(bool Force) {
  const int32_t count = currentIndex_->Count();
  if (Force || recordCheck_) {
    while (position_ < count - 1) {
      ++position_;
      if (IsVisible(RecordAtPosition(position_), Force)) return true;
    }
    position_ = count;
    return false;
  }
  if (position_ < count - 1) {
    ++position_;
    return true;
  }
  position_ = count;
  return false;
}

bool TlumCustomMemTable::PriorVisibleRecord(bool Force) {
  const int32_t count = currentIndex_->Count();
  // The index may have shrunk since the cursor was set, for instance by a delete on another
  // attached table. Position 9 with four records becomes 4, so record 3 is tried first and no
  // place outside the list is read.
  if (position_ > count) position_ = count;
  if (Force || recordCheck_) {
    while (position_ > 0) {
      --position_;
      if (IsVisible(RecordAtPosition(position_), Force)) return true;
    }
    position_ = -1;
    return false;
  }
  if (position_ > 0) {
    --position_;
    return true;
  }
  position_ = -1;
  return false;
}

// Brings the cursor back onto the list after it has become shorter. On an empty index the count
// less one is -1, the place before the first record.
void TlumCustomMemTable::ClampPosition() {
  const int32_t count = currentIndex_->Count();
  if (position_ >= count) position_ = count - 1;
  if (position_ < -1) position_ = -1;
}

// Looks for a record that passes the filter, from the cursor or, with Restart, from the end the
// search starts at. Only the search runs under the lock; the buffers are read again after it is
// released. When nothing is found the cursor goes back to where it stood.
bool TlumCustomMemTable::FindRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  UpdateCursorPos();
  const int32_t saved = position_;
  bool found;
  {
    TlumStoreLock guard(*store_);
    if (Restart) {
      if (GoForward) {
        CursorToBOF();
      } else {
        CursorToEOF();
      }
    }
    // The find operations apply the filter even while Filtered is off.
    found = GoForward ? NextVisibleRecord(true) : PriorVisibleRecord(true);
    if (!found) position_ = saved;
  }
  if (found) {
    Resync({rmExact, rmCenter});
    SetFound(true);
  }
  DoAfterScroll();
  return found;
}

int32_t TlumCustomMemTable::GetRecNo() {
  if (!Active()) return -1;
  // An open bookmark read stands for the record it reads.
  if (readBuffer_ != nullptr && overrideRecord_ == readBuffer_) return readBuffer_->Position + 1;
  TlumRecord* buffer = AsRecord(ActiveBuffer());
  if (buffer == nullptr || IsEmpty() || buffer->Position < 0) return -1;
  // The number is the place in the current index plus one and counts hidden records as well: a
  // record at position 4 is number 5 even when earlier ones are filtered out.
  return buffer->Position + 1;
}

void TlumCustomMemTable::SetRecNo(int32_t Value) {
  CheckBrowseMode();
  const int32_t current = GetRecNo();
  int32_t count;
  {
    TlumStoreLockUnless guard(*store_, soleUse_);
    count = currentIndex_->Count();
  }
  // The current number and numbers outside 1 to the count are ignored without an error.
  if (Value == current || Value < 1 || Value > count) return;
  // A direct jump could land on a hidden record, so with a record check on the move is made in
  // steps that pass over them.
  if (recordCheck_) {
    MoveBy(Value - current);
    return;
  }
  DoBeforeScroll();
  position_ = Value - 1;
  Resync({rmCenter});
  DoAfterScroll();
}

int32_t TlumCustomMemTable::GetRecordCount() {
  if (!Active()) DatabaseError(SDataSetClosed, this);
  TlumStoreLock guard(*store_);
  if (!recordCheck_) return currentIndex_->Count();
  int32_t count = 0;
  // With a record check on there is no stored count, so each call tests the whole index; the cost
  // grows with the number of records.
  currentIndex_->References().ForEach([&](TlumRecord* Record) {
    if (IsVisible(Record, false)) ++count;
  });
  return count;
}

void TlumCustomMemTable::SetBlockReadSize(int32_t Value) {
  if (Value == BlockReadSize()) return;
  // The values 0 and -1 pass this test by and go on below, where the buffers are read again around
  // the cursor once the inherited setter has run.
  if (Value > 0 || Value < -1) {
    TDataSet::SetBlockReadSize(Value);
    return;
  }
  TDataSet::SetBlockReadSize(Value);
  UpdateCursorPos();
  Resync({});
}

// --- Bookmarks ---

void TlumCustomMemTable::GetBookmarkData(TRecordBuffer Buffer, void* Data) {
  // A bookmark has 12 bytes: slot and serial from the buffer, then the identity of the store's
  // present contents. The identity lets a bookmark taken before the table was emptied be told from
  // a present one.
  const uint8_t* slot = BookmarkSlot(AsRecord(Buffer));
  auto* out = static_cast<uint8_t*>(Data);
  std::memcpy(out, slot, 8);
  StoreLE(out + 8, store_->DataIdentity());
}

void TlumCustomMemTable::SetBookmarkData(TRecordBuffer Buffer, const void* Data) {
  // Only slot and serial go back into the buffer. The identity is not kept there, since
  // GetBookmarkData takes it from the store again, and the flag byte stays as it was.
  std::memcpy(BookmarkSlot(AsRecord(Buffer)), Data, 8);
}

TBookmarkFlag TlumCustomMemTable::GetBookmarkFlag(TRecordBuffer Buffer) {
  return static_cast<TBookmarkFlag>(BookmarkSlot(AsRecord(Buffer))[kBookmarkFlagOffset]);
}

void TlumCustomMemTable::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) {
  BookmarkSlot(AsRecord(Buffer))[kBookmarkFlagOffset] = static_cast<uint8_t>(Value);
}

namespace {

struct BookmarkParts {
  int32_t Slot;
  int32_t Serial;
  uint32_t Identity;
};

BookmarkParts ReadBookmark(TBookmarkPtr Bookmark) {
  return BookmarkParts{LoadLE<int32_t>(Bookmark), LoadLE<int32_t>(Bookmark + 4),
                       LoadLE<uint32_t>(Bookmark + 8)};
}

}  // namespace

bool TlumCustomMemTable::BookmarkValid(TBookmarkPtr Bookmark) {
  if (Bookmark == nullptr) return false;
  TlumStoreLock guard(*store_);
  const BookmarkParts parts = ReadBookmark(Bookmark);
  return parts.Identity == store_->DataIdentity() &&
         store_->FindStored(parts.Slot, parts.Serial) != nullptr;
}

// Invalid bookmarks compare as equal. In row order the slots decide; otherwise the keys do, then
// the recorded positions and at last the slots, so that different records with equal keys still
// get an order. The differences are taken in 64 bits so that they cannot overflow, and are reduced
// to -1, 0 or 1.
int32_t TlumCustomMemTable::CompareBookmarks(TBookmarkPtr Bookmark1, TBookmarkPtr Bookmark2) {
  if (!BookmarkValid(Bookmark1) || !BookmarkValid(Bookmark2)) return 0;
  TlumStoreLock guard(*store_);
  const BookmarkParts a = ReadBookmark(Bookmark1);
  const BookmarkParts b = ReadBookmark(Bookmark2);
  TlumRecord* x = store_->FindStored(a.Slot, a.Serial);
  TlumRecord* y = store_->FindStored(b.Slot, b.Serial);
  int64_t result;
  if (currentIndex_->RowOrder()) {
    result = static_cast<int64_t>(x->Slot) - y->Slot;
  } else {
    result = currentIndex_->CompareInIndex(currentIndex_->FieldList(), x, y, false, true);
    if (result == 0) result = static_cast<int64_t>(x->Position) - y->Position;
    if (result == 0) result = static_cast<int64_t>(x->Slot) - y->Slot;
  }
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

void TlumCustomMemTable::InternalGotoBookmark(TBookmarkPtr Bookmark) {
  if (Bookmark == nullptr) {
    RaiseFmt<EMemTableError>(kMsgBookmarkNotFound, {kBookmarkNotFoundCode});
  }
  const BookmarkParts parts = ReadBookmark(Bookmark);
  // A negative slot stands for no record, and the cursor stays where it is without an error.
  if (parts.Slot < 0) return;
  TlumStoreLock guard(*store_);
  TlumRecord* record = parts.Identity == store_->DataIdentity()
                           ? store_->FindStored(parts.Slot, parts.Serial)
                           : nullptr;
  // A bookmark of a record that was deleted, or of contents since emptied, names nothing.
  if (record == nullptr) {
    RaiseFmt<EMemTableError>(kMsgBookmarkNotFound, {kBookmarkNotFoundCode});
  }
  int32_t position = -1;
  // A record that exists but is not found at a visible place in the current index also leaves the
  // cursor alone; only a bookmark that names no stored record raises.
  currentIndex_->FindRecordPosition(record, position, true);
  if (position >= 0) position_ = position;
}

// Lets a caller read the fields of a bookmarked record without moving the cursor. The record is
// copied to a buffer that overrides the active one until CloseBookmarkRead. False tells the caller
// to go to the bookmark in the usual way, as when a record check or calculated fields are
// involved, which this path does not handle; a bookmark that names nothing raises.
bool TlumCustomMemTable::OpenBookmarkRead(TBookmarkPtr Bookmark) {
  if (!cursorOpen_ || State() != dsBrowse || recordCheck_ || CalcFieldsSize() > 0) return false;
  // Another override (a filter or an index reading a record) is in charge of the reads.
  if (overrideRecord_ != nullptr && overrideRecord_ != readBuffer_) return false;
  if (Bookmark == nullptr) {
    RaiseFmt<EMemTableError>(kMsgBookmarkNotFound, {kBookmarkNotFoundCode});
  }
  const BookmarkParts parts = ReadBookmark(Bookmark);
  // Going to such a bookmark leaves the cursor where it is; the caller does that.
  if (parts.Slot < 0) return false;
  TlumStoreLockUnless guard(*store_, soleUse_);
  TlumRecord* record = parts.Identity == store_->DataIdentity()
                           ? store_->FindStored(parts.Slot, parts.Serial)
                           : nullptr;
  if (record == nullptr) {
    RaiseFmt<EMemTableError>(kMsgBookmarkNotFound, {kBookmarkNotFoundCode});
  }
  // A record the current index does not list is not one the cursor could stand on.
  int32_t position = -1;
  currentIndex_->FindRecordPosition(record, position, true);
  if (position < 0) return false;
  // The buffer is kept from one read to the next, so values left by the last read have to be freed
  // before the new record is copied over them.
  if (readBuffer_ == nullptr) readBuffer_ = store_->AllocRecord();
  if (store_->VarCount() > 0) store_->FreeValues(readBuffer_);
  store_->CopyHeaderAndFixed(record, readBuffer_);
  readBuffer_->Position = position;
  readBuffer_->Slot = record->Slot;
  readBuffer_->Serial = record->Serial;
  readBuffer_->Marks = 0;
  uint8_t* slot = BookmarkSlot(readBuffer_);
  WriteBookmarkSlot(slot, record->Slot, record->Serial);
  slot[kBookmarkFlagOffset] = bfCurrent;
  overrideRecord_ = readBuffer_;
  return true;
}

void TlumCustomMemTable::CloseBookmarkRead() {
  // Ends only the override set by OpenBookmarkRead; one set by a filter or an index is left in
  // force.
  if (readBuffer_ != nullptr && overrideRecord_ == readBuffer_) overrideRecord_ = nullptr;
}

void TlumCustomMemTable::InternalSetToRecord(TRecordBuffer Buffer) {
  TlumRecord* buffer = AsRecord(Buffer);
  // A buffer that knows its place in the index sets the cursor directly. Otherwise the record is
  // looked up through the bookmark in the buffer, and the cursor stays when there is none, when
  // the record is gone or when the index does not show it.
  if (buffer->Position != -1) {
    position_ = buffer->Position;
    return;
  }
  const uint8_t* slot = BookmarkSlot(buffer);
  const int32_t record_slot = LoadLE<int32_t>(slot);
  if (record_slot < 0) return;
  TlumStoreLock guard(*store_);
  TlumRecord* record = store_->FindStored(record_slot, LoadLE<int32_t>(slot + 4));
  if (record == nullptr) return;
  int32_t position = -1;
  currentIndex_->FindRecordPosition(record, position, true);
  if (position >= 0) position_ = position;
}

// --- Field data ---

TlumRecord* TlumCustomMemTable::ActiveRecordFor(TDataSetState State) {
  // An override goes before every state, so filters, indexes and bookmark reads can direct field
  // access to their own record.
  if (overrideRecord_ != nullptr) return overrideRecord_;
  switch (State) {
    case dsBrowse:
      // An empty dataset still has an active buffer, but that buffer stands for no record.
      return IsEmpty() ? nullptr : AsRecord(ActiveBuffer());
    case dsSetKey:
      return currentKeyBuffer_;
    case dsCalcFields:
      return AsRecord(CalcBuffer());
    case dsFilter:
      return filterRecord_;
    case dsOldValue: {
      TlumRecord* buffer = AsRecord(ActiveBuffer());
      // A record not stored yet has no earlier version, so its buffer serves as its own old value.
      if (buffer == nullptr || buffer->Slot < 0) return buffer;
      return store_->OldestVersion(buffer->Slot, buffer->Serial);
    }
    case dsEdit:
    case dsInsert:
    case dsNewValue:
    case dsCurValue:
    case dsBlockRead:
      return AsRecord(ActiveBuffer());
    default:
      return nullptr;
  }
}

bool TlumCustomMemTable::GetFieldData(TField* Field, void* Buffer) {
  TlumStoreLockUnless guard(*store_, soleUse_);
  if (!cursorOpen_) return false;
  // Browsing is the common case of a read: answered here without the call.
  TlumRecord* record = overrideRecord_;
  if (record == nullptr) {
    const TDataSetState state = State();
    if (state == dsBrowse) {
      record = IsEmpty() ? nullptr : AsRecord(ActiveBuffer());
    } else {
      record = ActiveRecordFor(state);
    }
  }
  uint8_t* p = store_->FieldPointer(record, Field);
  // The byte in front of a value is 0 when the field is null. A call without a buffer asks only
  // whether there is a value and stops after this test.
  if (p == nullptr || p[0] == 0) return false;
  if (Buffer == nullptr) return true;
  const int32_t number = Field->FieldNo();
  if (number >= 1 && store_->IsVarLength(number)) {
    // For a blob field the call tells only that there is a value; no contents are copied here.
    if (IsBlobType(Field->DataType())) return true;
    const uint8_t* value = store_->VarValue(record, store_->FieldOffset(number));
    if (value == nullptr) return false;
    const uint8_t* data = VarBufferData(value);
    int32_t size = VarBufferSize(value);
    std::vector<uint8_t> plain;
    if (store_->IsCompressed(number) && OnDecompressField) {
      // The output starts as a copy of the stored bytes, which the handler replaces. The size is
      // then held to the length of the output, so a size of 150 with 100 bytes delivered becomes
      // 100 and the copy below does not read past the end.
      plain.assign(data, data + size);
      OnDecompressField(this, Field, data, size, plain);
      size = std::clamp<int32_t>(size, 0, static_cast<int32_t>(plain.size()));
      data = plain.data();
    }
    // The caller's buffer is filled to the field's full size: 6 stored bytes for a field of 21 are
    // followed by 15 zeros, and a longer value is cut to 21.
    const int32_t capacity = Field->DataSize();
    const int32_t copied = std::min(size, capacity);
    if (copied > 0) std::memcpy(Buffer, data, static_cast<size_t>(copied));
    if (copied < capacity) {
      std::memset(static_cast<uint8_t*>(Buffer) + copied, 0,
                  static_cast<size_t>(capacity - copied));
    }
    return true;
  }
  CopySmall(Buffer, p + 1, FixedCopySize(Field));
  return true;
}

void TlumCustomMemTable::SetFieldData(TField* Field, const void* Buffer) {
  TlumStoreLockUnless guard(*store_, soleUse_);
  if (!cursorOpen_) return;
  const TDataSetState state = State();
  switch (state) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc:
      break;
    default:
      DatabaseError(SDataSetNotEditing, this);
  }
  // Writes made by the table itself pass the read-only check, and so do key values, which are
  // search terms and not data of a record.
  if (!internalWrite_ && state != dsSetKey && (readOnly_ || Field->ReadOnly())) {
    DatabaseErrorFmt(SFieldReadOnly, {Field->DisplayName()}, this);
  }
  TlumRecord* record = ActiveRecordFor(state);
  if (record == nullptr) return;
  const TFieldKind kind = Field->FieldKind();
  // Validation comes before the write, so a value that is refused leaves the record as it was.
  if (kind == fkData || kind == fkCalculated || kind == fkInternalCalc) Field->Validate(Buffer);
  WriteFieldValue(record, Field, Buffer);
  // Writes during calculation, filtering or setting of new values are not edits of the record, so
  // they raise no change event.
  if (state != dsCalcFields && state != dsFilter && state != dsNewValue) {
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
  }
}

void TlumCustomMemTable::WriteFieldValue(TlumRecord* Record, TField* Field, const void* Buffer) {
  uint8_t* p = store_->FieldPointer(Record, Field);
  if (p == nullptr) return;
  const int32_t number = Field->FieldNo();
  if (number >= 1 && store_->IsVarLength(number)) {
    // The old buffer is freed and the field made null before the new value is stored. If storing
    // raises, in a compression handler for instance, the field is left null and does not point at
    // freed memory.
    FreeVarBuffer(VarBuffer(p));
    SetVarBuffer(p, nullptr);
    p[0] = 0;
    if (Buffer != nullptr) StoreVarValue(p, Field, static_cast<const uint8_t*>(Buffer));
  } else if (Buffer != nullptr) {
    CopySmall(p + 1, Buffer, FixedCopySize(Field));
    p[0] = kHasValue;
  } else {
    p[0] = 0;
  }
  store_->SetFieldModified(number);
}

// Puts a copy of Data in a new buffer owned by the field's place in the record. It does not free
// an earlier one; WriteFieldValue has done that before calling. An uncompressed field keeps its
// full DataSize.
void TlumCustomMemTable::StoreVarValue(uint8_t* Slot, TField* Field, const uint8_t* Data) {
  const int32_t number = Field->FieldNo();
  int32_t size = Field->DataSize();
  if (store_->IsCompressed(number)) {
    if (OnCompressField) {
      // The output starts as the plain value, so a handler that changes nothing has it stored
      // whole. The size is held to the length of the output before the bytes are copied.
      std::vector<uint8_t> packed(Data, Data + size);
      OnCompressField(this, Field, Data, size, packed);
      size = std::clamp<int32_t>(size, 0, static_cast<int32_t>(packed.size()));
      SetVarBuffer(Slot, NewVarBuffer(packed.data(), size));
      Slot[0] = kHasValue;
      return;
    }
    // Without a handler, a compressed field keeps only the used part of its value.
    switch (Field->DataType()) {
      case ftString:
      case ftFixedChar: {
        // The text is kept up to and including its closing zero: "abc" in a field of 21 bytes
        // takes 4. Without a zero the full size is kept. Reading fills the rest with zeros again.
        const void* end = std::memchr(Data, 0, static_cast<size_t>(size));
        if (end != nullptr)
          size = static_cast<int32_t>(static_cast<const uint8_t*>(end) - Data) + 1;
        break;
      }
      case ftWideString:
        // The value begins with a four-byte length, so a length of 10 keeps 14 bytes, and no more
        // than the field's size is taken.
        size = std::min<int32_t>(size, static_cast<int32_t>(LoadLE<uint32_t>(Data)) + 4);
        break;
      default:
        break;
    }
  }
  SetVarBuffer(Slot, NewVarBuffer(Data, size));
  Slot[0] = kHasValue;
}

bool TlumCustomMemTable::GetIsIndexField(TField* Field) {
  return currentFieldList_.PositionOf(Field) >= 0;
}

void TlumCustomMemTable::DataEvent(TDataEvent Event, intptr_t Info) {
  // Every lasting change of the state comes here; the store learns whether the table is open.
  if (Event == deUpdateState && store_ != nullptr) {
    store_->SetAttachedOpen(this, State() != dsInactive);
  }
  if (!store_->EventsHeld()) {
    TDataSet::DataEvent(Event, Info);
    return;
  }
  // While the store holds events back the controls hear nothing, but the dataset still keeps
  // its own record of a changed field, so that a later post does not lose the change.
  if (Event != deFieldChange) return;
  auto* field = reinterpret_cast<TField*>(Info);
  // The inherited handling is skipped here, so its effects on the record are repeated: fields with
  // a stored value mark the record as modified, and the field's own change handler runs for the
  // other kinds too.
  if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) SetModified(true);
  if (field->OnChange) field->OnChange(field);
}

void TlumCustomMemTable::InternalHandleException() {
  HandleCurrentApplicationException();
}

void TlumCustomMemTable::Progress(int32_t Percentage, TlumProgressCode Code) {
  if (OnProgress && progressFlags_.Contains(Code)) OnProgress(this, Percentage, Code);
}

void TlumCustomMemTable::LockStore() {
  // The events are held only once the lock is taken, and UnlockStore lets them go before releasing
  // it, so the setting changes under the lock in both directions.
  store_->Acquire();
  store_->SetEventsHeld(true);
}

void TlumCustomMemTable::UnlockStore() {
  store_->SetEventsHeld(false);
  store_->Release();
}

void TlumCustomMemTable::RecalcRecord(TlumRecord* Record) {
  // Clearing first makes a calculated field that gets no value this time read as null and not keep
  // its old value.
  ClearCalcFields(AsBuffer(Record));
  GetCalcFields(AsBuffer(Record));
}

// --- The current index ---

void TlumCustomMemTable::SetIndexName(const std::string& Value) {
  if (!Active()) {
    indexName_ = Value;
    return;
  }
  if (Value.empty()) {
    SwitchToIndex(indexes_->RowOrderIndex());
    // SwitchToIndex returns at once when the row order is already current, without touching the
    // names, so the name is cleared here as well.
    indexName_.clear();
    return;
  }
  if (TlumIndex* index = indexes_->ByName(Value)) SwitchToIndex(index);
}

void TlumCustomMemTable::SetIndexFieldNames(const std::string& Value) {
  if (!Active()) {
    indexFieldNames_ = Value;
    return;
  }
  if (Value.empty()) {
    SwitchToIndex(indexes_->RowOrderIndex());
    indexFieldNames_.clear();
    return;
  }
  // The text must match that of an existing index. No index is made for it, and without a match
  // the current one stays.
  if (TlumIndex* index = indexes_->ByFieldText(Value)) SwitchToIndex(index);
}

// Changes the current index and tries to keep the cursor on the same record. The record is noted
// by slot and serial, because its position differs from index to index. An index that is not in
// order is rebuilt before it becomes current.
void TlumCustomMemTable::SwitchToIndex(TlumIndex* Index) {
  if (Index == nullptr) Index = indexes_->RowOrderIndex();
  if (Index == currentIndex_) return;
  // An internal index clears both settings, so it is not selected by name at the next open; other
  // indexes set both, whichever of the two was used to choose them.
  auto name_it = [&] {
    if (Index->Internal()) {
      indexFieldNames_.clear();
      indexName_.clear();
    } else {
      indexFieldNames_ = Index->FieldText();
      indexName_ = Index->Name();
    }
  };
  if (!Active()) {
    currentIndex_ = Index;
    Index->FieldList().AssignTo(currentFieldList_);
    name_it();
    return;
  }
  try {
    CheckBrowseMode();
    int32_t slot = -1;
    int32_t serial = -1;
    if (!IsEmpty()) {
      TlumRecord* active = AsRecord(ActiveBuffer());
      slot = active->Slot;
      serial = active->Serial;
    }
    UpdateCursorPos();
    TlumStoreLock guard(*store_);
    if (!Index->Ordered()) Index->RebuildIndex();
    name_it();
    currentIndex_ = Index;
    Index->FieldList().AssignTo(currentFieldList_);
    // Without detail fields the master key is held in the current index's fields.
    if (detailFieldList_.Count() == 0) LoadMasterKey();
    ClampPosition();
    int32_t position = -1;
    if (slot >= 0) Index->FindBySlot(slot, position);
    TlumRecord* record = RecordAtPosition(position);
    // The serial confirms that the slot still holds the record noted above. If it does not, or the
    // record is hidden or not listed, the cursor goes to the first visible record.
    if (record != nullptr && record->Serial == serial && IsVisible(record, false)) {
      position_ = position;
    } else {
      position_ = -1;
      NextVisibleRecord(false);
    }
    Resync({});
  } catch (...) {
    // A switch that fails halfway, for instance on equal keys in a unique index, closes the table,
    // so that it does not stay open between two indexes.
    try {
      Close();
    } catch (...) {
      // The switch's own failure is the one reported.
    }
    throw;
  }
}

void TlumCustomMemTable::SetEnableIndexes(bool Value) {
  if (Value == enableIndexes_) return;
  {
    // Read under the lock by the upkeep of the indexes that another table's post runs.
    TlumStoreLock guard(*store_);
    enableIndexes_ = Value;
  }
  // While upkeep was off the other indexes kept references to records deleted since and lack
  // the records added since: searches, the unique check and the cursor must not see them.
  if (Value && cursorOpen_) SyncIndexes();
}

void TlumCustomMemTable::AddIndex(const std::string& Name, const std::string& Fields,
                                  TIndexOptions Options) {
  AddIndexWithStatus(Name, Fields, Options, 7);
}

void TlumCustomMemTable::AddIndexWithStatus(const std::string& Name, const std::string& Fields,
                                            TIndexOptions Options, uint32_t StatusSet) {
  TIndexDef* def = IndexDefs().Add(Name, Fields, Options);
  // The options of an index added here apply to every field, also when the index is made again
  // from its definition at the next open, where they apply to the fields the definition names.
  if (Options.Contains(ixDescending)) def->SetDescFields(FieldListNames(Fields));
  if (Options.Contains(ixCaseInsensitive)) def->SetCaseInsFields(FieldListNames(Fields));
  IndexDefs().SetUpdated(true);
  try {
    if (cursorOpen_) {
      TlumMemTableCompareOptions options;
      if (Options.Contains(ixUnique)) options.Include(mtcoUnique);
      if (Options.Contains(ixDescending)) options.Include(mtcoDescending);
      if (Options.Contains(ixCaseInsensitive)) options.Include(mtcoCaseInsensitive);
      if (Options.Contains(ixNonMaintained)) options.Include(mtcoNonMaintained);
      // The index is made here and not left to SyncIndexes, which would make it from the
      // definition without the status set. As it is already listed by name, SyncIndexes makes no
      // second one and only builds it, because it is marked as not in order.
      auto index = std::make_unique<TlumIndex>(this, Name, Fields, options, true, false);
      index->SetStatusSet(StatusSet);
      index->SetOrdered(false);
      indexes_->AppendIndex(std::move(index));
    }
    SyncIndexes();
  } catch (...) {
    // Removing the definition also removes the index, since SyncIndexes drops indexes that no
    // definition names. A failed build, such as equal keys under a unique index, thus leaves
    // neither behind.
    DeleteIndexDef(Name);
    throw;
  }
}

void TlumCustomMemTable::DeleteIndexDef(const std::string& Name) {
  const int32_t i = IndexDefs().IndexOf(Name);
  if (i >= 0) IndexDefs().Delete(i);
  // Runs for an unknown name too, so the indexes match the definitions afterwards in either case.
  SyncIndexes();
  IndexDefs().SetUpdated(true);
}

void TlumCustomMemTable::SyncIndexes() {
  bool refresh;
  {
    // Another table's post keeps these indexes in step under the lock meanwhile.
    TlumStoreLock guard(*store_);
    refresh = SyncIndexesWithDefs();
  }
  // The refresh waits until the lock is released, and is made only while browsing, so that an edit
  // in progress is not disturbed.
  if (refresh && Active() && State() == dsBrowse) Refresh();
}

// Drops the indexes that no definition names, adds those that are missing and builds those not in
// order. The result tells the caller that the current index was removed or rebuilt and the view
// has to be read again.
bool TlumCustomMemTable::SyncIndexesWithDefs() {
  bool refresh = false;
  // The loop runs backwards because a removal shortens the list; going forwards it would skip the
  // index that moves into the gap.
  for (int32_t i = indexes_->Count() - 1; i >= 0; --i) {
    TlumIndex* index = indexes_->Items(i);
    // These two are not made from definitions, so the lack of one is no reason to remove them.
    if (index == indexes_->RowOrderIndex() || index == sortIndex_) continue;
    if (IndexDefs().IndexOf(index->Name()) >= 0) continue;
    if (index == currentIndex_) {
      refresh = true;
      indexFieldNames_.clear();
      indexName_.clear();
    }
    // RemoveIndex hands over the ownership, and as the result is not kept, the index is destroyed
    // here.
    indexes_->RemoveIndex(index);
  }
  if (currentIndex_ == indexes_->RowOrderIndex()) currentFieldList_.Reset();
  if (cursorOpen_) {
    for (int32_t i = 0; i < IndexDefs().Count(); ++i) {
      TIndexDef* def = IndexDefs().Items(i);
      if (indexes_->ByName(def->Name()) == nullptr) indexes_->AppendFromDef(*def);
    }
    for (int32_t i = 0; i < indexes_->Count(); ++i) {
      TlumIndex* index = indexes_->Items(i);
      if (index->Ordered()) continue;
      index->RebuildIndex();
      if (index == currentIndex_) refresh = true;
    }
  }
  return refresh;
}

}  // namespace memtable
