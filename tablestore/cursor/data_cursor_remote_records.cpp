// TDataCursor on a remote session: reading the current record, appending, modifying, deleting
// and cancelling with the locks the client's table keeps note of, flushing, table locks and
// semaphores, key searches, locates and ranges, and record blocks.
//
// Locks: the server takes and releases the locks; the client's shared table only notes which
// record or whether the table is locked, so that its cursors and transactions see the same as on
// a local session. A note that cannot be made never fails an operation the server carried out.
#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/quiet_step.h"
#include "tablestore/cursor/remote_cursor_call.h"
#include "tablestore/cursor/remote_protocol.h"
#include "tablestore/storage/blob_file.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore {

namespace {

bool Pessimistic(const TDataDirectory& Database) {
  return Database.Session().GetLockProtocol() == lpPessimistic;
}

uint16_t PartialLengthOnWire(int32_t PartialLength) {
  return static_cast<uint16_t>(std::clamp(PartialLength, 0, 0xFFFF));
}

}  // namespace

// ---- Reading and editing ------------------------------------------------------------------------

uint16_t TDataCursor::RemoteGetCurrentRecord(std::span<uint8_t> Record, bool Lock) {
  uint8_t* caller = Record.empty() ? nullptr : RecordOf(Record);
  std::vector<uint8_t> image(static_cast<size_t>(recordSize_), 0);
  if (caller != nullptr) std::memcpy(image.data(), caller, image.size());
  uint16_t result = STORE_NONE;
  {
    TRemoteCursorCall call(*this, REQUEST_GETCURRECORD);
    call.WritePosition();
    call.Params().WriteParam(image.data(), recordSize_);
    call.Params().WriteValue<uint8_t>(Lock ? 1 : 0);
    TFrameReader& reply = call.Send();
    result = reply.ReadValue<uint16_t>();
    if (result != STORE_NONE && result != STORE_BOF && result != STORE_EOF &&
        result != STORE_NOCURRREC && result != STORE_KEYORRECDELETED) {
      RaiseBrokenReply();
    }
    TRemoteState state = ReadStateFrom(reply, false);
    ReadExactParam(reply, image);
    ApplyRemoteState(std::move(state));
  }
  if (result != STORE_NONE) {
    if (caller != nullptr) ClearRecord(Record);
    return result;
  }
  currentRecord_ = std::move(image);
  EvaluateComputedFields(currentRecord_.data());
  if (caller != nullptr) std::memcpy(caller, currentRecord_.data(), currentRecord_.size());
  // The server holds the record's lock now: the client's table notes it.
  if (Lock && Pessimistic(database_)) Quietly([this] { LockRecord(0); });
  return STORE_NONE;
}

uint16_t TDataCursor::RemoteCloneCurrentRecord(std::span<uint8_t> Record) {
  uint8_t* caller = Record.empty() ? nullptr : RecordOf(Record);
  std::vector<uint8_t> image(static_cast<size_t>(recordSize_));
  // The copy's BLOB fields, named as the server frees their BLOBs.
  std::vector<TBlobFieldName> blobFields;
  const std::vector<TCursorField>& fields = ShownFields();
  for (size_t position = 0; position < fields.size(); ++position) {
    const FieldDescriptor& def = fields[position].Def;
    if (def.FieldType() != kFieldTypeBlob) continue;
    RequireSlot(def);
    blobFields.push_back({static_cast<int32_t>(position) + 1, false, false});
  }
  // The data of every BLOB open on the server's cursor, the copy's last.
  std::vector<std::vector<uint8_t>> contents;
  uint16_t result = STORE_NONE;
  bool imageRead = false;
  try {
    TRemoteCursorCall call(*this, REQUEST_CLONECURRECORD);
    call.WritePosition();
    TFrameReader& reply = call.Send();
    result = reply.ReadValue<uint16_t>();
    if (result != STORE_NONE && result != STORE_NOCURRREC) RaiseBrokenReply();
    TRemoteState state = ReadStateFrom(reply, false);
    ReadExactParam(reply, image);
    imageRead = result == STORE_NONE;
    while (!reply.AtEnd()) {
      const int32_t size = reply.ReadValue<int32_t>();
      if (size < 0 || size > reply.Remaining() ||
          static_cast<int32_t>(contents.size()) >= kMaxOpenBlobs) {
        RaiseBrokenReply();
      }
      std::vector<uint8_t> data(static_cast<size_t>(size));
      if (size > 0) ReadExactParam(reply, data);
      contents.push_back(std::move(data));
    }
    ApplyRemoteState(std::move(state));
  } catch (...) {
    // The server opened the copy's BLOBs: they are freed there again.
    if (imageRead) FreeServerBlobs(image.data(), blobFields);
    throw;
  }
  if (result != STORE_NONE) {
    if (caller != nullptr) ClearRecord(Record);
    return result;
  }
  // The copy's BLOBs were opened in field order: the fields that hold a handle name the last
  // entries, in that order. Each handle must be a new one, and each field's own.
  std::vector<int32_t> handles;
  bool refused = false;
  for (const TBlobFieldName& name : blobFields) {
    const int32_t value = BlobReference(ShownFields()[size_t(name.FieldNo - 1)].Def, image.data());
    if (value >= 0) continue;
    if (value == std::numeric_limits<int32_t>::min() || FindOpenBlob(-value) != nullptr ||
        std::find(handles.begin(), handles.end(), -value) != handles.end()) {
      refused = true;
      break;
    }
    handles.push_back(-value);
  }
  if (refused || handles.size() > contents.size()) {
    FreeServerBlobs(image.data(), blobFields);
    RaiseBrokenReply();
  }
  size_t entry = contents.size() - handles.size();
  size_t kept = 0;
  try {
    for (const TBlobFieldName& name : blobFields) {
      const FieldDescriptor& def = ShownFields()[size_t(name.FieldNo - 1)].Def;
      if (BlobReference(def, image.data()) >= 0) continue;
      const int32_t handle = handles[kept];
      KeepRemoteBlob(def, image.data(), handle, kBlobOpenReadWrite, false, contents[entry++]);
      ++kept;
      // Written on the server: it travels with the copy's append.
      FindOpenBlob(handle)->Blob->SetModified(true);
    }
  } catch (...) {
    // None of the copy's BLOBs stays open, here or on the server.
    for (size_t i = 0; i < kept; ++i) {
      const TOpenBlob* open = FindOpenBlob(handles[i]);
      ReleaseBlobAt(static_cast<size_t>(open - openBlobs_.data()), nullptr);
    }
    FreeServerBlobs(image.data(), blobFields);
    throw;
  }
  if (caller == nullptr) {
    // Nobody takes the copy: its BLOBs go again on both ends, each whatever the others meet.
    std::exception_ptr failure;
    for (const TBlobFieldName& name : blobFields) {
      const FieldDescriptor& def = ShownFields()[size_t(name.FieldNo - 1)].Def;
      if (BlobReference(def, image.data()) >= 0) continue;
      try {
        FreeFieldBlob(def, image.data(), name);
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    if (failure) std::rethrow_exception(failure);
    return STORE_NONE;
  }
  std::memcpy(caller, image.data(), image.size());
  return STORE_NONE;
}

void TDataCursor::WriteRemoteBlobBuffers(TFrameWriter& Params, bool FreedWithRecord) {
  std::vector<const TBlobBuffer*> modified;
  for (const TOpenBlob& open : openBlobs_) {
    if (!open.Blob->Modified()) continue;
    // One record's BLOBs travel with it, as a local post writes them.
    if (!modified.empty() && open.Blob->RecordNumber() != modified.front()->RecordNumber()) {
      RaiseError(STORE_MEMOCORRUPT);
    }
    modified.push_back(open.Blob.get());
  }
  Params.WriteValue<int32_t>(static_cast<int32_t>(modified.size()));
  for (const TBlobBuffer* blob : modified) {
    Params.WriteValue<int32_t>(blob->RemoteHandle());
    // The server keeps this flag as its BLOB's auto-free flag and frees such BLOBs with the
    // record: the same BLOBs as this cursor frees afterwards.
    Params.WriteValue<int32_t>(FreedWithRecord ? 1 : blob->AutoFree());
    Params.WriteValue<int32_t>(blob->Size());
    if (blob->Size() > 0) Params.WriteParam(blob->Data().data(), blob->Size());
  }
}

void TDataCursor::RemoteAppendRecord(std::span<uint8_t> Record, const TAppendOptions& Options) {
  {
    TRemoteCursorCall call(*this, REQUEST_APPENDRECORD);
    call.WritePosition();
    if (Options.ComputeHash) {
      // The request has no room for the choice: the record goes with the hash of its body, which
      // tells the server to compute it again once the body is final.
      std::vector<uint8_t> hashed(Record.begin(), Record.begin() + recordSize_);
      SetRecordHash(hashed.data(), ComputeRecordHash(hashed.data()));
      call.Params().WriteParam(hashed.data(), recordSize_);
    } else {
      call.Params().WriteParam(Record.data(), recordSize_);
    }
    call.Params().WriteValue<uint8_t>(Options.Reposition ? 1 : 0);
    WriteRemoteBlobBuffers(call.Params(), true);
    call.Send();
    ReadRemoteState();
  }
  // The server wrote and freed the record's BLOBs.
  if (table_->HasBlobFields()) FreeAllBlobs(true, true);
}

void TDataCursor::RemoteModifyRecord(std::span<uint8_t> Record, const TModifyOptions& Options) {
  const int32_t edited = pos_.PhysicalNo;
  {
    TRemoteCursorCall call(*this, REQUEST_MODIFYRECORD);
    call.WritePosition();
    call.Params().WriteParam(Record.data(), recordSize_);
    call.Params().WriteValue<uint8_t>(Options.Unlock ? 1 : 0);
    call.Params().WriteValue<uint8_t>(Options.Reposition ? 1 : 0);
    WriteRemoteBlobBuffers(call.Params(), false);
    call.Send();
    ReadRemoteState();
  }
  // The server wrote the record's BLOBs and freed the auto-free ones, as a local modification
  // does; the others are freed by their owner here and there.
  if (table_->HasBlobFields()) FreeAllBlobs(false, true);
  if (Options.Unlock && Pessimistic(database_) && edited > 0 && table_->IsRecordLocked(edited)) {
    Quietly([&] { UnlockRecord(edited, true); });
  }
}

void TDataCursor::RemoteDeleteRecord(std::span<const uint8_t> Record, bool Reposition) {
  TRemoteCursorCall call(*this, REQUEST_DELETERECORD);
  call.WritePosition();
  call.Params().WriteParam(Record.data(), recordSize_);
  call.Params().WriteValue<uint8_t>(Reposition ? 1 : 0);
  call.Send();
  ReadRemoteState();
}

void TDataCursor::RemoteCancelRecord() {
  {
    TRemoteCursorCall call(*this, REQUEST_CANCELRECORD);
    call.Send();
  }
  const int32_t physical = pos_.PhysicalNo;
  if (Pessimistic(database_) && physical > 0 && table_->IsRecordLocked(physical)) {
    Quietly([&] { UnlockRecord(physical, true); });
  }
}

// ---- Flushing, locks and sizes ------------------------------------------------------------------

void TDataCursor::RemoteSimpleRequest(uint16_t Code) {
  TRemoteCursorCall call(*this, Code);
  call.Send();
  if (Code == REQUEST_LOCKTABLE) ReadRemoteState();
}

bool TDataCursor::RemoteSemaphore(uint16_t Code, int32_t Number) {
  TRemoteCursorCall call(*this, Code);
  call.Params().WriteValue<int32_t>(Number);
  return call.Send().ReadValue<uint8_t>() != 0;
}

// ---- Searching ----------------------------------------------------------------------------------

bool TDataCursor::RemoteFindKey(bool KeyGiven, std::span<const uint8_t> KeyOrRecord,
                                std::span<uint8_t> RecordOut, int32_t PartialLength, bool Nearest,
                                int32_t FieldCount) {
  // The key is built here; the server pads a partial one.
  const std::vector<uint8_t>& key = SearchKeyOf(KeyGiven, KeyOrRecord);
  uint8_t* out = RecordOut.empty() ? nullptr : RecordOf(RecordOut);
  TRemoteCursorCall call(*this, REQUEST_FIND);
  call.WritePosition();
  call.Params().WriteParam(key.data(), index_->KeySize());
  call.Params().WriteValue<int32_t>(FieldCount);
  call.Params().WriteValue<uint8_t>(Nearest ? 1 : 0);
  call.Params().WriteValue<uint16_t>(PartialLengthOnWire(PartialLength));
  call.Params().WriteValue<uint8_t>(out != nullptr ? 1 : 0);
  return call.SendSearch(out);
}

bool TDataCursor::RemoteLocate(int32_t FieldCount, std::span<const int16_t> FieldNumbers,
                               std::span<uint8_t> RecordOut, int32_t PartialLength,
                               bool CaseInsensitive, std::span<const uint8_t> ValuesRecord) {
  const uint8_t* values = RecordOf(ValuesRecord);
  uint8_t* out = RecordOut.empty() ? nullptr : RecordOf(RecordOut);
  std::vector<uint8_t> numbers(static_cast<size_t>(kLocateFieldSlots) * 2, 0);
  for (int32_t i = 0; i < FieldCount; ++i) {
    WriteLE<int16_t>(numbers.data() + 2 * i, FieldNumbers[static_cast<size_t>(i)]);
  }
  TRemoteCursorCall call(*this, REQUEST_LOCATE);
  call.WritePosition();
  call.Params().WriteValue<uint16_t>(static_cast<uint16_t>(FieldCount));
  call.Params().WriteParam(numbers.data(), static_cast<int32_t>(numbers.size()));
  call.Params().WriteParam(values, recordSize_);
  call.Params().WriteValue<uint8_t>(CaseInsensitive ? 1 : 0);
  call.Params().WriteValue<uint16_t>(PartialLengthOnWire(PartialLength));
  call.Params().WriteValue<uint8_t>(out != nullptr ? 1 : 0);
  return call.SendSearch(out);
}

void TDataCursor::RemoteSetRange(bool KeysGiven, std::span<const uint8_t> Start,
                                 int32_t StartFieldCount, std::span<const uint8_t> End,
                                 int32_t EndFieldCount) {
  // A side without a bound is the lowest or highest key, as the local range takes it; the
  // server pads partial keys.
  const auto bound = [&](std::span<const uint8_t> Given, bool High) {
    std::vector<uint8_t> key(kKeyBufferSize, 0);
    if (Given.empty()) {
      if (High) {
        index_->FillMaxKey(key.data());
      } else {
        index_->FillMinKey(key.data());
      }
    } else {
      key = SearchKeyOf(KeysGiven, Given);
    }
    return key;
  };
  const std::vector<uint8_t> start = bound(Start, false);
  const std::vector<uint8_t> end = bound(End, true);
  TRemoteCursorCall call(*this, REQUEST_SETRANGE);
  call.WritePosition();
  call.Params().WriteParam(start.data(), index_->KeySize());
  call.Params().WriteValue<int32_t>(StartFieldCount);
  call.Params().WriteParam(end.data(), index_->KeySize());
  call.Params().WriteValue<int32_t>(EndFieldCount);
  call.Send();
  ReadRemoteState();
  rangeActive_ = true;
}

void TDataCursor::RemoteResetRange() {
  TRemoteCursorCall call(*this, REQUEST_RESETRANGE);
  call.WritePosition();
  call.Send();
  ReadRemoteState();
  rangeActive_ = false;
}

// ---- Record blocks ------------------------------------------------------------------------------

uint16_t TDataCursor::RemoteReadBlock(uint16_t Code, int32_t& Count, std::span<uint8_t> Records,
                                      std::span<uint8_t> Bookmarks,
                                      const std::function<void(TFrameWriter&)>& Params) {
  RequireOpen();
  if (Count < 0) Count = 0;
  const auto recordSize = static_cast<size_t>(recordSize_);
  // The bookmarks have the size of the order the block is read in.
  const auto bookmarkSize = static_cast<size_t>(GetBookmarkSize());
  if (Records.size() / std::max<size_t>(recordSize, 1) < static_cast<size_t>(Count) ||
      Bookmarks.size() / std::max<size_t>(bookmarkSize, 1) < static_cast<size_t>(Count)) {
    throw ERangeError("The block holds fewer records or bookmarks than asked for");
  }
  TRemoteCursorCall call(*this, Code);
  Params(call.Params());
  TFrameReader& reply = call.Send();
  const uint16_t result = reply.ReadValue<uint16_t>();
  if (result != STORE_NONE && result != STORE_BOF && result != STORE_EOF) RaiseBrokenReply();
  TRemoteState state = ReadStateFrom(reply, false);
  const int32_t read = reply.ReadValue<int32_t>();
  if (read < 0 || read > Count) RaiseBrokenReply();
  ApplyRemoteState(std::move(state));
  // A block read backward without moving to the front fills the arrays' last entries.
  const size_t first = Code == REQUEST_READPRIORRECORDBLOCK ? static_cast<size_t>(Count - read) : 0;
  ReadExactParam(reply,
                 Records.subspan(first * recordSize, static_cast<size_t>(read) * recordSize));
  ReadExactParam(reply,
                 Bookmarks.subspan(first * bookmarkSize, static_cast<size_t>(read) * bookmarkSize));
  // The entry that met the end is cleared, as a local block clears it.
  if (read < Count) {
    const size_t met = Code == REQUEST_READPRIORRECORDBLOCK ? first - 1 : static_cast<size_t>(read);
    std::fill_n(Records.begin() + static_cast<std::ptrdiff_t>(met * recordSize), recordSize, 0);
    std::fill_n(Bookmarks.begin() + static_cast<std::ptrdiff_t>(met * bookmarkSize), bookmarkSize,
                0);
  }
  Count = read;
  return result;
}

void TDataCursor::RemoteRecordsAndBookmarks(uint16_t Code, int32_t N, int32_t* Count,
                                            std::span<uint8_t> Records,
                                            std::span<uint8_t> Bookmarks) {
  RequireOpen();
  const int32_t entries = BlockEntries(Records, Bookmarks, N);
  const auto recordBytes = static_cast<size_t>(entries) * static_cast<size_t>(recordSize_);
  const auto bookmarkBytes = static_cast<size_t>(entries) * static_cast<size_t>(GetBookmarkSize());
  TRemoteCursorCall call(*this, Code);
  call.Params().WriteValue<int32_t>(entries);
  call.Params().WriteParam(Records.data(), static_cast<int32_t>(recordBytes));
  call.Params().WriteParam(Bookmarks.data(), static_cast<int32_t>(bookmarkBytes));
  TFrameReader& reply = call.Send();
  TRemoteState state = ReadStateFrom(reply, false);
  int32_t done = 0;
  if (Count != nullptr) {
    done = reply.ReadValue<int32_t>();
    if (done < 0 || done > entries) RaiseBrokenReply();
  }
  std::vector<uint8_t> records(recordBytes);
  ReadExactParam(reply, records);
  std::vector<uint8_t> bookmarks;
  if (Count == nullptr) {
    bookmarks.resize(bookmarkBytes);
    ReadExactParam(reply, bookmarks);
  }
  ApplyRemoteState(std::move(state));
  std::copy(records.begin(), records.end(), Records.begin());
  std::copy(bookmarks.begin(), bookmarks.end(), Bookmarks.begin());
  if (Count != nullptr) *Count = done;
}

void TDataCursor::RemoteChangeBlock(uint16_t Code, int32_t& Count, const TRecordBlockValues& Values,
                                    std::span<uint8_t> Bookmark, std::span<uint8_t> Record) {
  RequireOpen();
  uint8_t* record = RecordOf(Record);
  const auto bookmarkSize = static_cast<size_t>(GetBookmarkSize());
  if (Bookmark.size() < bookmarkSize) throw ERangeError("The bookmark is shorter than its size");
  Count = 0;
  TRemoteCursorCall call(*this, Code);
  TFrameWriter& params = call.Params();
  params.WriteParam(record, recordSize_);
  params.WriteParam(Bookmark.data(), static_cast<int32_t>(bookmarkSize));
  // Each field's value slot in the cursor's order; a BLOB's data follows its slot.
  size_t at = 0;
  for (const TCursorField& field : ShownFields()) {
    const FieldDescriptor& def = field.Def;
    const bool blob = def.FieldType() == kFieldTypeBlob;
    const size_t slot = blob ? size_t{kBlobValueSlot} : static_cast<size_t>(def.DataSize()) + 1;
    if (at + slot > Values.Fields.size()) RaiseError(STORE_OUTOFRANGE, def.Name());
    const uint8_t* value = Values.Fields.data() + at;
    params.WriteParam(value, static_cast<int32_t>(slot));
    at += slot;
    if (!blob) continue;
    const int32_t length = ReadLE<int32_t>(value + 1);
    const int32_t handle = ReadLE<int32_t>(value + 5);
    if (length < 0) RaiseError(STORE_OUTOFRANGE, def.Name());
    std::span<const uint8_t> data;
    if (length > 0) {
      if (handle < 1 || static_cast<size_t>(handle) > Values.Blobs.size() ||
          Values.Blobs[static_cast<size_t>(handle) - 1].size() < static_cast<size_t>(length)) {
        RaiseError(STORE_OUTOFRANGE, def.Name());
      }
      data = Values.Blobs[static_cast<size_t>(handle) - 1].first(static_cast<size_t>(length));
    }
    params.WriteParam(data.data(), length);
  }
  TFrameReader& reply = call.Send();
  TRemoteState state = ReadStateFrom(reply, false);
  const int32_t done = reply.ReadValue<int32_t>();
  if (done < 0 || done > 1) RaiseBrokenReply();
  std::vector<uint8_t> image(static_cast<size_t>(recordSize_));
  ReadExactParam(reply, image);
  std::vector<uint8_t> bookmark(bookmarkSize);
  ReadExactParam(reply, bookmark);
  ApplyRemoteState(std::move(state));
  std::memcpy(record, image.data(), image.size());
  std::copy(bookmark.begin(), bookmark.end(), Bookmark.begin());
  Count = done;
}

}  // namespace tablestore
