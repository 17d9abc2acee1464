// The main port's requests that change a client's records and take its locks: append, modify,
// delete and cancel (with the client's position and, for append and modify, the BLOB contents
// that go with the record), flushing, table and record locks, semaphores and the table's size.
//
// Values from the client are checked before the engine runs: a record of exactly the cursor's
// record size, BLOB lists of at most 1024 entries whose lengths match their data (15002), handles
// of this session's objects (11308), and the database right of the change (11288).
#include <algorithm>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/server/data_server.h"
#include "tablestore/server/server_configuration.h"
#include "tablestore/server/server_requests.h"
#include "tablestore/server/server_session.h"
#include "tablestore/server/server_thread.h"
#include "tablestore/storage/blob_file.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/frame_codec.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore {

namespace {

// Whether one of the record's BLOB fields holds the open BLOB's handle (negated).
bool RecordHoldsBlob(const TDataCursor& Cursor, const std::vector<uint8_t>& Record,
                     int32_t Handle) {
  for (int32_t i = 1; i <= Cursor.GetFieldCount(); ++i) {
    const FieldDescriptor& field = Cursor.GetFieldDef(i);
    if (field.FieldType() != kFieldTypeBlob ||
        int64_t{field.Offset()} + 1 + int64_t{sizeof(int32_t)} > int64_t(Record.size())) {
      continue;
    }
    if (int64_t{ReadLE<int32_t>(Record.data() + field.Offset() + 1)} == -int64_t{Handle}) {
      return true;
    }
  }
  return false;
}

// The BLOB contents sent with an append or a modification: each names an open BLOB that a BLOB
// field of the record holds (by its handle negated). A BLOB the record does not hold is refused:
// it would keep the data after the request, open and held by no record. The whole list is read
// and checked before any BLOB changes.
struct TBlobContents {
  TBlobBuffer* Blob;
  int32_t Release;
  std::vector<uint8_t> Data;
};

std::vector<TBlobContents> ReadBlobBuffers(TServerThread& Thread, TDataCursor& Cursor,
                                           const std::vector<uint8_t>& Record) {
  TFrameReader& request = Thread.Request();
  const int32_t count = request.ReadValue<int32_t>();
  if (count < 0 || count > kMaxRequestBlobs) RefuseBrokenRequest();
  std::vector<TBlobContents> contents;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t handle = request.ReadValue<int32_t>();
    TBlobBuffer* blob = Cursor.FindOpenBlobBuffer(handle);
    if (blob == nullptr) throw EInvalidRequest("The request names a BLOB that is not open");
    if (!RecordHoldsBlob(Cursor, Record, handle)) {
      throw EInvalidRequest("The request names a BLOB that its record does not hold");
    }
    const int32_t release = request.ReadValue<int32_t>();
    const int32_t size = request.ReadValue<int32_t>();
    if (size < 0) RefuseBrokenRequest();
    std::vector<uint8_t> data;
    if (size > 0) data = ReadClientValue(request, size);
    contents.push_back({blob, release, std::move(data)});
  }
  return contents;
}

// Each BLOB takes its contents and is marked modified. The BLOBs hold them after the request
// (until the record is posted and they are freed, or longer when the post fails): they count in
// the user's share as all a BLOB holds, filled once the request has let its payload go, so that
// the bytes are not counted twice.
void FillBlobBuffers(std::vector<TBlobContents>& Contents) {
  for (TBlobContents& entry : Contents) {
    TBlobBuffer& blob = *entry.Blob;
    blob.SetAutoFree(static_cast<uint8_t>(entry.Release));
    FillClientBlob(blob, entry.Data);
    std::vector<uint8_t>().swap(entry.Data);
    blob.SetModified(true);
  }
}

void HandleAppend(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = ServerCursor(Thread, handle);
  ApplyClientPosition(Thread, cursor, handle);
  std::vector<uint8_t> record = ReadClientValue(Thread.Request(), cursor.GetRecordSize());
  const bool reposition = Thread.Request().ReadValue<uint8_t>() != 0;
  Thread.CheckDatabaseRight(RightInsert, cursor.Database());
  std::vector<TBlobContents> blobs = ReadBlobBuffers(Thread, cursor, record);
  Thread.ParamsRead();
  FillBlobBuffers(blobs);
  // The request carries no choice about the RecordHash. A client that was asked to compute it
  // sends the hash of the body; the body may still change here (AutoInc values), so such a hash
  // is computed again, as a hash unlike the stored body reads as a corrupted record. Any other
  // hash is stored as it came.
  const bool computed =
      TDataCursor::GetRecordHash(record.data()) == cursor.ComputeRecordHash(record.data());
  cursor.AppendRecord(record, {.Reposition = reposition, .ComputeHash = computed});
  ReplyCursorState(Thread, cursor);
}

void HandleModify(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = ServerCursor(Thread, handle);
  ApplyClientPosition(Thread, cursor, handle);
  std::vector<uint8_t> record = ReadClientValue(Thread.Request(), cursor.GetRecordSize());
  const bool unlock = Thread.Request().ReadValue<uint8_t>() != 0;
  const bool reposition = Thread.Request().ReadValue<uint8_t>() != 0;
  Thread.CheckDatabaseRight(RightUpdate, cursor.Database());
  std::vector<TBlobContents> blobs = ReadBlobBuffers(Thread, cursor, record);
  Thread.ParamsRead();
  FillBlobBuffers(blobs);
  cursor.ModifyRecord(record, {.Unlock = unlock, .Reposition = reposition});
  ReplyCursorState(Thread, cursor);
}

void HandleDelete(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = ServerCursor(Thread, handle);
  ApplyClientPosition(Thread, cursor, handle);
  const std::vector<uint8_t> record = ReadClientValue(Thread.Request(), cursor.GetRecordSize());
  const bool reposition = Thread.Request().ReadValue<uint8_t>() != 0;
  Thread.CheckDatabaseRight(RightDelete, cursor.Database());
  Thread.ParamsRead();
  cursor.DeleteRecord(record, reposition);
  ReplyCursorState(Thread, cursor);
}

void HandleCancel(TServerThread& Thread) {
  int32_t handle = 0;
  ServerCursor(Thread, handle).CancelRecord();
  ReplyEmpty(Thread);
}

void HandleFlush(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = ServerCursor(Thread, handle);
  TFrameReader& request = Thread.Request();
  TCursorFlushOptions options;
  options.AlsoWhenExclusive = request.ReadValue<uint8_t>() != 0;
  options.ReleaseBuffers = request.ReadValue<uint8_t>() != 0;
  options.DataChanged = request.ReadValue<uint8_t>() != 0;
  options.IndexChanged = request.ReadValue<uint8_t>() != 0;
  options.BlobChanged = request.ReadValue<uint8_t>() != 0;
  cursor.FlushBuffers(options);
  ReplyEmpty(Thread);
}

void HandleFlushOS(TServerThread& Thread) {
  int32_t handle = 0;
  ServerCursor(Thread, handle).FlushOSBuffers();
  ReplyEmpty(Thread);
}

void HandleLockTable(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = ServerCursor(Thread, handle);
  Thread.CheckWriteRight(cursor.Database());
  Thread.ParamsRead();
  cursor.LockTable();
  ReplyCursorState(Thread, cursor);
}

void HandleUnlockTable(TServerThread& Thread) {
  int32_t handle = 0;
  ServerCursor(Thread, handle).UnlockTable();
  ReplyEmpty(Thread);
}

void HandleUnlockRecord(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = ServerCursor(Thread, handle);
  ApplyClientPosition(Thread, cursor, handle);
  cursor.UnlockRecord(Thread.Request().ReadValue<int32_t>());
  ReplyEmpty(Thread);
}

void HandleSemaphore(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = ServerCursor(Thread, handle);
  const int32_t number = Thread.Request().ReadValue<int32_t>();
  // A semaphore held keeps other writers waiting for it, for hours after a dropped session:
  // taken only by a user who may change records (giving one back needs no right).
  const bool lock = Thread.RequestCode() == REQUEST_LOCKSEMAPHORE;
  if (lock) Thread.CheckWriteRight(cursor.Database());
  const bool done = lock ? cursor.LockSemaphore(number) : cursor.UnlockSemaphore(number);
  Thread.BeginReply(0);
  Thread.Reply().WriteValue<uint8_t>(done ? 1 : 0);
  Thread.EncodeFrame();
}

void HandleTableSize(TServerThread& Thread) {
  int32_t handle = 0;
  const int64_t size = ServerCursor(Thread, handle).GetTableSize();
  Thread.BeginReply(0);
  Thread.Reply().WriteValue<int64_t>(size);
  Thread.EncodeFrame();
}

}  // namespace

void InstallRecordRequests(TDataServer& Server) {
  Server.SetRequestHandler(REQUEST_APPENDRECORD, HandleAppend);
  Server.SetRequestHandler(REQUEST_MODIFYRECORD, HandleModify);
  Server.SetRequestHandler(REQUEST_DELETERECORD, HandleDelete);
  Server.SetRequestHandler(REQUEST_CANCELRECORD, HandleCancel);
  Server.SetRequestHandler(REQUEST_FLUSHBUFFERS, HandleFlush);
  Server.SetRequestHandler(REQUEST_FLUSHOSBUFFERS, HandleFlushOS);
  Server.SetRequestHandler(REQUEST_LOCKTABLE, HandleLockTable);
  Server.SetRequestHandler(REQUEST_UNLOCKTABLE, HandleUnlockTable);
  Server.SetRequestHandler(REQUEST_UNLOCKRECORD, HandleUnlockRecord);
  Server.SetRequestHandler(REQUEST_LOCKSEMAPHORE, HandleSemaphore);
  Server.SetRequestHandler(REQUEST_UNLOCKSEMAPHORE, HandleSemaphore);
  Server.SetRequestHandler(REQUEST_TABLESIZE, HandleTableSize);
}

}  // namespace tablestore
