// TDataCursor: the BLOBs a cursor holds open. An open BLOB lives in memory; its field in the
// record buffer holds the negated handle, which every operation checks against the cursor's
// list. Posting a record stamps, writes and frees them (data_cursor_blob_chains.cpp holds the
// block chains).
//
// On a remote session the server opens its own BLOB and sends its whole data with the open; the
// cursor's handle is the server's, so a record buffer names the same BLOB on both ends. Reads and
// writes work on the copy here; a modified BLOB travels with the record's append or
// modification, and the server's BLOB is freed when the last open here is freed.
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/quiet_step.h"
#include "tablestore/cursor/remote_cursor_call.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore {

namespace {

constexpr size_t kStampOffset = 4;

// 9998 unless Offset and Count are not negative and their sum stays an int32.
bool ValidRange(int64_t Offset, int64_t Count) {
  return Offset >= 0 && Count >= 0 && Offset + Count <= std::numeric_limits<int32_t>::max();
}

}  // namespace

// ---- Fields and handles
// -------------------------------------------------------------------------------

const FieldDescriptor& TDataCursor::BlobField(int32_t FieldNo, bool ByTableField) const {
  RequireOpen();
  const FieldDescriptor& def = ByTableField ? GetTableFieldDef(FieldNo) : GetFieldDef(FieldNo);
  if (def.FieldType() != kFieldTypeBlob) RaiseError(STORE_INVALIDFLDTYPE, def.Name());
  RequireSlot(def);
  return def;
}

int32_t TDataCursor::BlobReference(const FieldDescriptor& Field, const uint8_t* Record) {
  return ReadLE<int32_t>(Record + Field.Offset() + 1);
}

int32_t TDataCursor::BlobStamp(const FieldDescriptor& Field, const uint8_t* Record) {
  return ReadLE<int32_t>(Record + Field.Offset() + 1 + kStampOffset);
}

void TDataCursor::MarkBlobPresence(const FieldDescriptor& Field, uint8_t* Record, int32_t Size) {
  Record[Field.Offset()] = Size > 0 ? 1 : 0;
}

TDataCursor::TOpenBlob* TDataCursor::FindOpenBlob(int32_t Handle) {
  for (TOpenBlob& open : openBlobs_) {
    if (open.Handle == Handle) return &open;
  }
  return nullptr;
}

const TDataCursor::TOpenBlob* TDataCursor::FindOpenBlob(int32_t Handle) const {
  for (const TOpenBlob& open : openBlobs_) {
    if (open.Handle == Handle) return &open;
  }
  return nullptr;
}

bool TDataCursor::IsOpenBlob(int32_t Handle) const {
  return Handle > 0 && FindOpenBlob(Handle) != nullptr;
}

TBlobBuffer* TDataCursor::FindOpenBlobBuffer(int32_t Handle) {
  TOpenBlob* open = Handle > 0 ? FindOpenBlob(Handle) : nullptr;
  return open != nullptr ? open->Blob.get() : nullptr;
}

TDataCursor::TOpenBlob& TDataCursor::RequireOpenBlob(const FieldDescriptor& Field,
                                                     const uint8_t* Record) {
  const int32_t value = BlobReference(Field, Record);
  TOpenBlob* open =
      value < 0 && value != std::numeric_limits<int32_t>::min() ? FindOpenBlob(-value) : nullptr;
  if (open == nullptr) RaiseError(STORE_INVALIDBLOBHANDLE, Field.Name());
  return *open;
}

int32_t TDataCursor::NewBlobHandle() {
  // Handles are not reused soon, so that a stale one in an old record buffer finds nothing.
  do {
    lastBlobHandle_ =
        lastBlobHandle_ == std::numeric_limits<int32_t>::max() ? 1 : lastBlobHandle_ + 1;
  } while (FindOpenBlob(lastBlobHandle_) != nullptr);
  return lastBlobHandle_;
}

void TDataCursor::ReleaseBlobAt(size_t Index, uint8_t* Record) {
  TOpenBlob open = std::move(openBlobs_[Index]);
  openBlobs_.erase(openBlobs_.begin() + static_cast<std::ptrdiff_t>(Index));
  if (Record == nullptr) return;
  const FieldDescriptor& field = open.Blob->Field();
  if (BlobReference(field, Record) != -open.Handle) return;
  WriteLE<int32_t>(Record + field.Offset() + 1, open.Blob->FirstBlock());
  WriteLE<int32_t>(Record + field.Offset() + 1 + kStampOffset, open.Blob->BlobVersion());
  Record[field.Offset()] = open.Blob->FirstBlock() != 0 ? 1 : 0;
}

// ---- Opening and closing
// ------------------------------------------------------------------------------

int32_t TDataCursor::OpenFieldBlob(const FieldDescriptor& Field, uint8_t* Record, uint8_t OpenMode,
                                   bool AutoFree) {
  return Synchronized([&] { return OpenFieldBlobInPlace(Field, Record, OpenMode, AutoFree); });
}

int32_t TDataCursor::ShareOpenBlob(TBlobBuffer& Blob, uint8_t OpenMode, bool AutoFree) {
  if (OpenMode == kBlobOpenReadWrite && !AutoFree && Blob.AutoFree() != 0) {
    // The caller takes over a BLOB the engine opened for itself.
    Blob.SetAutoFree(0);
  } else {
    Blob.AddRef();
  }
  // A writer sharing a BLOB opened for reading must not have its writes dropped.
  if (OpenMode == kBlobOpenReadWrite) Blob.SetOpenMode(kBlobOpenReadWrite);
  return Blob.Size();
}

int32_t TDataCursor::OpenFieldBlobInPlace(const FieldDescriptor& Field, uint8_t* Record,
                                          uint8_t OpenMode, bool AutoFree) {
  const int32_t value = BlobReference(Field, Record);
  if (value < 0) {
    TOpenBlob* open = value != std::numeric_limits<int32_t>::min() ? FindOpenBlob(-value) : nullptr;
    if (open == nullptr) RaiseError(STORE_INVALIDBLOBOFFSET, Field.Name());
    return ShareOpenBlob(*open->Blob, OpenMode, AutoFree);
  }
  TOpenBlob open = NewOpenBlob(Field, Record, value, OpenMode, AutoFree);
  TBlobBuffer& blob = *open.Blob;
  // A failure here drops the new BLOB; the field is untouched until the end.
  if (value != 0) LoadBlob(blob);
  if (Field.SubType() == kSubTypeMemo && TextIndexHasField(Field.FieldNumber())) {
    blob.SaveOriginal();
  }
  return AddOpenBlob(std::move(open), NewBlobHandle(), Field, Record);
}

TDataCursor::TOpenBlob TDataCursor::NewOpenBlob(const FieldDescriptor& Field,
                                                const uint8_t* Record, int32_t FirstBlock,
                                                uint8_t OpenMode, bool AutoFree) {
  if (static_cast<int32_t>(openBlobs_.size()) >= kMaxOpenBlobs) {
    RaiseError(STORE_OPENBLOBLIMIT, Field.Name());
  }
  TOpenBlob open;
  open.Blob = std::make_unique<TBlobBuffer>(this);
  TBlobBuffer& blob = *open.Blob;
  if (blobCharges_) blob.SetCharge(blobCharges_());
  blob.SetField(Field);
  blob.SetFirstBlock(FirstBlock);
  blob.SetOpenMode(OpenMode == kBlobOpenReadWrite ? kBlobOpenReadWrite : kBlobOpenRead);
  blob.SetAutoFree(AutoFree ? 1 : 0);
  blob.SetBlobVersion(BlobStamp(Field, Record));
  blob.SetRecordNumber(GetRecordPhysicalNo(Record));
  open.LoadedFirstBlock = FirstBlock;
  open.LoadedVersion = blob.BlobVersion();
  return open;
}

int32_t TDataCursor::AddOpenBlob(TOpenBlob Open, int32_t Handle, const FieldDescriptor& Field,
                                 uint8_t* Record) {
  Open.Blob->AddRef();
  Open.Handle = Handle;
  const int32_t size = Open.Blob->Size();
  openBlobs_.push_back(std::move(Open));
  WriteLE<int32_t>(Record + Field.Offset() + 1, -Handle);
  MarkBlobPresence(Field, Record, size);
  return size;
}

int32_t TDataCursor::OpenBlob(int32_t FieldNo, std::span<uint8_t> Record, uint8_t OpenMode,
                              const TBlobOpenOptions& Options) {
  const FieldDescriptor& def = BlobField(FieldNo, Options.ByTableField);
  uint8_t* record = RecordOf(Record);
  if (IsRemote()) return OpenRemoteBlob(FieldNo, def, record, OpenMode, Options);
  return OpenFieldBlob(def, record, OpenMode, Options.AutoFree);
}

int32_t TDataCursor::OpenRemoteBlob(int32_t FieldNo, const FieldDescriptor& Field, uint8_t* Record,
                                    uint8_t OpenMode, const TBlobOpenOptions& Options) {
  const int32_t value = BlobReference(Field, Record);
  const bool handleValue = value < 0 && value != std::numeric_limits<int32_t>::min();
  if (value < 0) {
    TOpenBlob* open = handleValue ? FindOpenBlob(-value) : nullptr;
    if (open != nullptr) return ShareOpenBlob(*open->Blob, OpenMode, Options.AutoFree);
    // Told to send nothing, the field holds the handle of a BLOB the server opened already.
    if (!Options.NoRequest || !handleValue) RaiseError(STORE_INVALIDBLOBOFFSET, Field.Name());
  } else if (Options.NoRequest) {
    // Without a request there is no BLOB of the server to stand for.
    RaiseError(STORE_INVALIDBLOBHANDLE, Field.Name());
  }
  if (static_cast<int32_t>(openBlobs_.size()) >= kMaxOpenBlobs) {
    RaiseError(STORE_OPENBLOBLIMIT, Field.Name());
  }
  if (Options.NoRequest) return KeepRemoteBlob(Field, Record, -value, OpenMode, Options.AutoFree, {});
  // The record as the server sent it back, its field naming the server's new BLOB.
  std::vector<uint8_t> returned(static_cast<size_t>(recordSize_));
  bool returnedRead = false;
  try {
    std::vector<uint8_t> data;
    int32_t handle = 0;
    {
      TRemoteCursorCall call(*this, REQUEST_OPENBLOB);
      TFrameWriter& params = call.Params();
      params.WriteValue<int16_t>(static_cast<int16_t>(FieldNo));
      params.WriteParam(Record, recordSize_);
      params.WriteValue<uint8_t>(OpenMode);
      params.WriteValue<uint8_t>(Options.ByTableField ? 1 : 0);
      params.WriteValue<uint8_t>(Options.AutoFree ? 1 : 0);
      TFrameReader& reply = call.Send();
      ReadExactParam(reply, returned);
      returnedRead = true;
      const int32_t size = reply.ReadValue<int32_t>();
      const int32_t served = BlobReference(Field, returned.data());
      // The server's handle must be one this cursor can take for its own.
      if (size < 0 || size > reply.Remaining() || served >= 0 ||
          served == std::numeric_limits<int32_t>::min() || FindOpenBlob(-served) != nullptr) {
        RaiseBrokenReply();
      }
      handle = -served;
      // Only a stored BLOB has data; a field without one opens an empty BLOB.
      if (value != 0) {
        data.resize(static_cast<size_t>(size));
        ReadExactParam(reply, data);
      } else if (size != 0) {
        RaiseBrokenReply();
      }
    }
    return KeepRemoteBlob(Field, Record, handle, OpenMode, Options.AutoFree, data);
  } catch (...) {
    // Nothing was opened here: what the server opened is freed there again.
    if (returnedRead) {
      const TBlobFieldName name{FieldNo, Options.ByTableField, false};
      FreeServerBlobs(returned.data(), {&name, 1});
    }
    throw;
  }
}

void TDataCursor::FreeServerBlobs(const uint8_t* Record, std::span<const TBlobFieldName> Fields) {
  if (openBlobs_.empty()) {
    // Nothing open here: every BLOB of the server's cursor is one the reply opened, also those
    // it names in no field, and all of them go at once.
    Quietly([&] { SendFreeAllBlobs(true); });
    return;
  }
  // The BLOBs held here stay: of the reply's BLOBs, those its fields name are freed, each once.
  std::vector<int32_t> freed;
  for (const TBlobFieldName& name : Fields) {
    Quietly([&] {
      const int32_t value = BlobReference(BlobField(name.FieldNo, name.ByTableField), Record);
      if (value >= 0 || value == std::numeric_limits<int32_t>::min()) return;
      if (std::find(freed.begin(), freed.end(), value) != freed.end()) return;
      freed.push_back(value);
      SendFreeBlob(Record, name);
    });
  }
}

int32_t TDataCursor::KeepRemoteBlob(const FieldDescriptor& Field, uint8_t* Record, int32_t Handle,
                                    uint8_t OpenMode, bool AutoFree,
                                    std::span<const uint8_t> Data) {
  TOpenBlob open =
      NewOpenBlob(Field, Record, std::max(BlobReference(Field, Record), 0), OpenMode, AutoFree);
  TBlobBuffer& blob = *open.Blob;
  blob.SetRemoteHandle(Handle);
  blob.SetSize(static_cast<int32_t>(Data.size()));
  if (!Data.empty()) std::memcpy(blob.Data().data(), Data.data(), Data.size());
  blob.SetModified(false);
  return AddOpenBlob(std::move(open), Handle, Field, Record);
}

void TDataCursor::FreeFieldBlob(const FieldDescriptor& Field, uint8_t* Record,
                                const TBlobFieldName& Name) {
  TOpenBlob& open = RequireOpenBlob(Field, Record);
  open.Blob->Release();
  if (open.Blob->OpenCount() > 0) return;
  const size_t index = static_cast<size_t>(&open - openBlobs_.data());
  if (!IsRemote()) return ReleaseBlobAt(index, Record);
  // The server's BLOB goes first; this one goes whatever the server answers.
  std::exception_ptr failure;
  try {
    SendFreeBlob(Record, Name);
  } catch (...) {
    failure = std::current_exception();
  }
  ReleaseBlobAt(index, Record);
  if (failure) std::rethrow_exception(failure);
}

void TDataCursor::SendFreeBlob(const uint8_t* Record, const TBlobFieldName& Name) {
  // The field holds the server's handle already: this cursor's handles are the server's.
  TRemoteCursorCall call(*this, REQUEST_FREEBLOB);
  TFrameWriter& params = call.Params();
  params.WriteValue<int16_t>(static_cast<int16_t>(Name.FieldNo));
  params.WriteParam(Record, recordSize_);
  params.WriteValue<uint8_t>(Name.ByTableField ? 1 : 0);
  // The release flag goes last: the server reads the table-field flag only.
  params.WriteValue<uint8_t>(Name.Release ? 1 : 0);
  call.Send();
}

void TDataCursor::FreeBlob(int32_t FieldNo, std::span<uint8_t> Record, bool ByTableField,
                           bool Release) {
  const FieldDescriptor& def = BlobField(FieldNo, ByTableField);
  FreeFieldBlob(def, RecordOf(Record), {FieldNo, ByTableField, Release});
}

void TDataCursor::SendFreeAllBlobs(bool All) {
  TRemoteCursorCall call(*this, REQUEST_FREEALLBLOBS);
  call.Params().WriteValue<uint8_t>(All ? 1 : 0);
  call.Send();
}

void TDataCursor::FreeAllBlobs(bool All, bool NoRequest) {
  std::exception_ptr failure;
  if (IsRemote() && !NoRequest) {
    try {
      SendFreeAllBlobs(All);
    } catch (...) {
      // The BLOBs here are freed all the same.
      failure = std::current_exception();
    }
  }
  for (size_t i = openBlobs_.size(); i-- > 0;) {
    if (All || openBlobs_[i].Blob->AutoFree() != 0) ReleaseBlobAt(i, nullptr);
  }
  if (failure) std::rethrow_exception(failure);
}

void TDataCursor::FreeRecordBlobs(std::span<uint8_t> Record) {
  RequireOpen();
  uint8_t* record = RecordOf(Record);
  std::exception_ptr failure;
  // A remote cursor names a BLOB field to its server by its position among the fields shown.
  const std::vector<TCursorField>& fields = IsRemote() ? ShownFields() : fields_;
  for (size_t position = 0; position < fields.size(); ++position) {
    const FieldDescriptor& def = fields[position].Def;
    if (def.FieldType() != kFieldTypeBlob) continue;
    RequireSlot(def);
    const int32_t value = BlobReference(def, record);
    if (value >= 0 || value == std::numeric_limits<int32_t>::min()) continue;
    TOpenBlob* open = FindOpenBlob(-value);
    if (open == nullptr) continue;
    if (open->Blob->Modified() && open->Blob->AutoFree() == 0) continue;
    const auto index = static_cast<size_t>(open - openBlobs_.data());
    if (IsRemote()) {
      // The server's BLOB is freed with this one, so that it does not stay open there.
      try {
        SendFreeBlob(record, {static_cast<int32_t>(position) + 1, false, false});
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    ReleaseBlobAt(index, record);
  }
  if (failure) std::rethrow_exception(failure);
}

// ---- Reading and writing
// ------------------------------------------------------------------------------

int32_t TDataCursor::ReadFieldBlob(const FieldDescriptor& Field, const uint8_t* Record,
                                   int32_t Offset, int32_t Count, void* Destination) {
  if (!ValidRange(Offset, Count)) RaiseError(STORE_INVALIDBLOBOFFSET, Field.Name());
  const TBlobBuffer& blob = *RequireOpenBlob(Field, Record).Blob;
  if (Offset >= blob.Size()) return 0;
  const int32_t copied = std::min(Count, blob.Size() - Offset);
  if (copied > 0)
    std::memcpy(Destination, blob.Data().data() + Offset, static_cast<size_t>(copied));
  return copied;
}

void TDataCursor::WriteFieldBlob(const FieldDescriptor& Field, uint8_t* Record, int32_t Offset,
                                 int32_t Count, const void* Source) {
  if (!ValidRange(Offset, Count)) RaiseError(STORE_INVALIDBLOBOFFSET, Field.Name());
  TBlobBuffer& blob = *RequireOpenBlob(Field, Record).Blob;
  if (blob.OpenMode() != kBlobOpenReadWrite) return;
  if (Offset + Count > blob.Size()) blob.SetSize(Offset + Count);
  if (Count > 0) std::memcpy(blob.Data().data() + Offset, Source, static_cast<size_t>(Count));
  blob.SetModified(true);
  MarkBlobPresence(Field, Record, blob.Size());
}

void TDataCursor::TruncateFieldBlob(const FieldDescriptor& Field, uint8_t* Record,
                                    int32_t NewSize) {
  if (NewSize < 0) RaiseError(STORE_INVALIDBLOBOFFSET, Field.Name());
  TBlobBuffer& blob = *RequireOpenBlob(Field, Record).Blob;
  if (blob.OpenMode() != kBlobOpenReadWrite) return;
  blob.SetSize(NewSize);
  blob.SetModified(true);
  MarkBlobPresence(Field, Record, blob.Size());
}

int32_t TDataCursor::GetBlob(int32_t FieldNo, std::span<const uint8_t> Record, int32_t Offset,
                             int32_t Count, void* Destination, bool ByTableField) {
  const FieldDescriptor& def = BlobField(FieldNo, ByTableField);
  return ReadFieldBlob(def, RecordOf(Record), Offset, Count, Destination);
}

void TDataCursor::PutBlob(int32_t FieldNo, std::span<uint8_t> Record, int32_t Offset, int32_t Count,
                          const void* Source, bool ByTableField) {
  const FieldDescriptor& def = BlobField(FieldNo, ByTableField);
  WriteFieldBlob(def, RecordOf(Record), Offset, Count, Source);
}

void TDataCursor::TruncateBlob(int32_t FieldNo, std::span<uint8_t> Record, int32_t NewSize,
                               bool ByTableField) {
  const FieldDescriptor& def = BlobField(FieldNo, ByTableField);
  TruncateFieldBlob(def, RecordOf(Record), NewSize);
}

int32_t TDataCursor::GetBlobSize(int32_t FieldNo, std::span<const uint8_t> Record,
                                 bool ByTableField) {
  const FieldDescriptor& def = BlobField(FieldNo, ByTableField);
  return RequireOpenBlob(def, RecordOf(Record)).Blob->Size();
}

// ---- Posting
// ------------------------------------------------------------------------------------------

void TDataCursor::RestoreBlobReferences(uint8_t* Record) {
  for (const TOpenBlob& open : openBlobs_) {
    const FieldDescriptor& field = open.Blob->Field();
    if (BlobReference(field, Record) != -open.Handle) continue;
    const int32_t first = open.Blob->FirstBlock();
    WriteLE<int32_t>(Record + field.Offset() + 1, first);
    Record[field.Offset()] = first != 0 ? 1 : 0;
  }
}

void TDataCursor::StampModifiedBlobs(uint8_t* Record) {
  for (TOpenBlob& open : openBlobs_) {
    TBlobBuffer& blob = *open.Blob;
    if (!blob.Modified()) continue;
    blob.SetBlobVersion(NextBlobVersion());
    const FieldDescriptor& field = blob.Field();
    if (BlobReference(field, Record) == -open.Handle) {
      WriteLE<int32_t>(Record + field.Offset() + 1 + kStampOffset, blob.BlobVersion());
    }
  }
}

bool TDataCursor::WriteModifiedBlobs() {
  bool any = false;
  int32_t record = 0;
  for (const TOpenBlob& open : openBlobs_) {
    if (!open.Blob->Modified()) continue;
    if (any && open.Blob->RecordNumber() != record) RaiseError(STORE_MEMOCORRUPT);
    record = open.Blob->RecordNumber();
    any = true;
  }
  for (TOpenBlob& open : openBlobs_) {
    TBlobBuffer& blob = *open.Blob;
    if (!blob.Modified()) continue;
    if (blob.Size() == 0) {
      DeleteBlob(blob);
    } else {
      SaveBlob(blob);
    }
    open.LoadedFirstBlock = blob.FirstBlock();
    open.LoadedVersion = blob.BlobVersion();
  }
  return any;
}

void TDataCursor::ClearRecordBlobs(const uint8_t* Record) {
  // The stored references: a field whose BLOB is open (for a trigger, say) names the chain that
  // BLOB was loaded from. The BLOBs opened here are the cursor's own, whatever else is open.
  std::vector<uint8_t> stored(Record, Record + recordSize_);
  const int32_t count = GetTableFieldCount();
  for (int32_t position = 1; position <= count; ++position) {
    const FieldDescriptor& def = table_->GetFieldDef(position);
    if (def.FieldType() != kFieldTypeBlob) continue;
    RequireSlot(def);
    const int32_t value = BlobReference(def, stored.data());
    if (value < 0) {
      const TOpenBlob* open =
          value != std::numeric_limits<int32_t>::min() ? FindOpenBlob(-value) : nullptr;
      WriteLE<int32_t>(stored.data() + def.Offset() + 1,
                       open != nullptr ? open->LoadedFirstBlock : 0);
      WriteLE<int32_t>(stored.data() + def.Offset() + 1 + kStampOffset,
                       open != nullptr ? open->LoadedVersion : 0);
    }
    if (BlobReference(def, stored.data()) == 0) continue;
    OpenFieldBlobInPlace(def, stored.data(), kBlobOpenReadWrite, true);
    TruncateFieldBlob(def, stored.data(), 0);
  }
}

void TDataCursor::OpenRecordBlobs(uint8_t* Record) {
  if (!recordBlobsOpened_) return;
  for (const TCursorField& field : fields_) {
    if (field.Def.FieldType() != kFieldTypeBlob) continue;
    RequireSlot(field.Def);
    OpenFieldBlobInPlace(field.Def, Record, kBlobOpenRead, false);
  }
}

void TDataCursor::CloseRecordBlobs(uint8_t* Record) {
  if (!recordBlobsOpened_) return;
  for (const TCursorField& field : fields_) {
    if (field.Def.FieldType() != kFieldTypeBlob) continue;
    RequireSlot(field.Def);
    const int32_t value = BlobReference(field.Def, Record);
    if (value < 0 && value != std::numeric_limits<int32_t>::min() && FindOpenBlob(-value)) {
      FreeFieldBlob(field.Def, Record, {field.Def.FieldNumber(), true, false});
    }
  }
}

}  // namespace tablestore
