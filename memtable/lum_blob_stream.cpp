/*
 * Loads a BLOB field's value into a memory stream and puts a changed value back into the active
 * record. The constructor checks the access, finds the record and fills the stream; Write and
 * SetSize note a change; Close, or the destructor in its place, stores the result. work_ stays
 * null when the record has no variable-length slot for the field, and Close then does nothing.
 * Both ends hold the store's lock while they touch the record.
 */
#include "memtable/lum_blob_stream.h"

#include <vector>

#include "memtable/lum_mem_table.h"
#include "platform/data/db_consts.h"

namespace memtable {

TlumBlobStream::TlumBlobStream(TField* Field, TBlobStreamMode Mode)
    : field_(Field),
      fieldNo_(Field->FieldNo()),
      table_(dynamic_cast<TlumCustomMemTable*>(Field->DataSet())),
      mode_(Mode) {
  if (table_ == nullptr) DatabaseErrorFmt(SDataSetMissing, {Field->DisplayName()});
  TlumCommon& store = table_->Store();
  TlumStoreLock guard(store);
  if (Mode != bmRead) {
    if (Field->ReadOnly() && !table_->internalWrite_) {
      DatabaseErrorFmt(SFieldReadOnly, {Field->DisplayName()}, table_);
    }
    if (table_->State() != dsEdit && table_->State() != dsInsert) {
      DatabaseError(SDataSetNotEditing, table_);
    }
  }
  work_ = table_->ActiveRecordFor(table_->State());
  uint8_t* slot = store.FieldPointer(work_, Field);
  if (slot == nullptr || fieldNo_ < 1 || !store.IsVarLength(fieldNo_)) {
    work_ = nullptr;
    return;
  }
  // A buffer copy names its stored record by slot and serial; it must still be there.
  if (work_->Slot >= 0 && (work_->Marks & kMarkStored) == 0) {
    // The call is made for its check: it raises when the slot is empty or was reused, since a
    // record stored there later has another serial.
    stored_ = store.StoredRecord(work_->Slot, work_->Serial);
  }
  if (Mode == bmWrite) {
    // Write mode starts from no value: the record's own buffer is freed and its has-value flag
    // cleared. modified_ is set at once, so that Close also runs its course when nothing is
    // written.
    FreeVarBuffer(VarBuffer(slot));
    SetVarBuffer(slot, nullptr);
    slot[0] = 0;
    modified_ = true;
    return;
  }
  const uint8_t* value = store.VarValue(work_, store.FieldOffset(fieldNo_));
  if (value == nullptr) return;
  if (table_->OnDecompressBlobStream) {
    TMemoryStream compressed;
    compressed.WriteBuffer(VarBufferData(value), VarBufferSize(value));
    compressed.SetPosition(0);
    table_->OnDecompressBlobStream(table_, compressed, *this);
  } else if (VarBufferSize(value) > 0) {
    // The qualified call goes past the override, so loading the old value does not count as a
    // change.
    TMemoryStream::Write(VarBufferData(value), VarBufferSize(value));
  }
  SetPosition(0);
}

TlumBlobStream::~TlumBlobStream() {
  try {
    Close();
  } catch (...) {
    HandleCurrentApplicationException();
  }
}

int64_t TlumBlobStream::Write(const void* Buffer, int64_t Count) {
  const int64_t written = TMemoryStream::Write(Buffer, Count);
  if (mode_ != bmRead) modified_ = true;
  return written;
}

void TlumBlobStream::SetSize(int64_t NewSize) {
  TMemoryStream::SetSize(NewSize);
  if (mode_ != bmRead) modified_ = true;
}

void TlumBlobStream::Close() {
  if (!modified_ || work_ == nullptr) return;
  // One attempt only: a failure reaches the caller of Close, not the destructor again.
  modified_ = false;
  TlumCommon& store = table_->Store();
  TlumStoreLock guard(store);
  // The new value is made before the old one is let go, so that a failure keeps the old one.
  std::vector<uint8_t> bytes(static_cast<size_t>(Size()));
  if (!bytes.empty()) std::memcpy(bytes.data(), Memory(), bytes.size());
  if (table_->OnCompressBlobStream) {
    TMemoryStream plain;
    if (!bytes.empty()) plain.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    plain.SetPosition(0);
    TMemoryStream packed;
    table_->OnCompressBlobStream(table_, plain, packed);
    bytes.assign(static_cast<const uint8_t*>(packed.Memory()),
                 static_cast<const uint8_t*>(packed.Memory()) + packed.Size());
  }
  uint8_t* value =
      bytes.empty() ? nullptr : NewVarBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  uint8_t* slot = store.FieldPointer(work_, field_);
  FreeVarBuffer(VarBuffer(slot));
  SetVarBuffer(slot, value);
  // An empty stream is stored as a null buffer with a cleared flag, which VarValue reports as no
  // value.
  slot[0] = value != nullptr ? kHasValue : 0;
  store.SetFieldModified(fieldNo_);
  table_->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field_));
}

}  // namespace memtable
