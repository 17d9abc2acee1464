// The main port's record blocks: runs of records read forward or backward in one request, records
// reread or deleted by their bookmarks, and single records added or updated from a block of field
// values, each with the cursor's state so that the client's cursor mirrors the server's.
//
// Values from the client are checked before the engine runs: block counts that are not negative
// and whose answer fits one frame (11279 otherwise, before anything is allocated), records and
// bookmarks of exactly n times their sizes, field values of exactly their stored sizes, BLOB data
// of exactly the length its slot names and at most 1024 BLOBs (15002), handles of this session's
// cursors (11308), and the database right of the change (11288).
#include <cstring>
#include <span>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/remote_protocol.h"
#include "tablestore/server/data_server.h"
#include "tablestore/server/server_configuration.h"
#include "tablestore/server/server_requests.h"
#include "tablestore/server/server_thread.h"
#include "tablestore/storage/field_descriptor.h"
#include "tablestore/storage/frame_codec.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore {

namespace {

// A block count from the client: not negative (15002), and the reply of n records and n
// bookmarks besides Overhead bytes fits one frame (11279).
int32_t ReadBlockCount(TFrameReader& Request, TDataCursor& Cursor, int64_t Overhead) {
  const int32_t n = Request.ReadValue<int32_t>();
  if (n < 0) RefuseBrokenRequest();
  CheckReplyFits(Overhead + (4 + 4) +
                 int64_t(n) * (Cursor.GetRecordSize() + Cursor.GetBookmarkSize()));
  return n;
}

// The reply of a reading block: the result, the state, the number read and the records and
// bookmarks read, each array as one parameter. A backward read that stopped early leaves its
// entries at the end of the arrays (From is the first of them).
void ReplyRecordsRead(TServerThread& Thread, TDataCursor& Cursor, uint16_t Result, int32_t From,
                      int32_t Read, const std::vector<uint8_t>& Records,
                      const std::vector<uint8_t>& Bookmarks) {
  const int32_t recordSize = Cursor.GetRecordSize();
  const int32_t bookmarkSize = Cursor.GetBookmarkSize();
  Thread.BeginReply(0);
  TFrameWriter& reply = Thread.Reply();
  reply.WriteValue<uint16_t>(Result);
  WriteCursorState(reply, Cursor);
  reply.WriteValue<int32_t>(Read);
  reply.WriteParam(Records.data() + size_t(From) * size_t(recordSize), Read * recordSize);
  reply.WriteParam(Bookmarks.data() + size_t(From) * size_t(bookmarkSize), Read * bookmarkSize);
  Thread.EncodeFrame();
}

void HandleReadBlock(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = ServerCursor(Thread, handle);
  TFrameReader& request = Thread.Request();
  const uint16_t code = Thread.RequestCode();
  int32_t recordNo = 0;
  int32_t offset = 0;
  std::vector<uint8_t> bookmark;
  bool returnToBookmark = false;
  if (code == REQUEST_READABSOLUTERECORDBLOCK) recordNo = request.ReadValue<int32_t>();
  if (code == REQUEST_READBOOKMARKRECORDBLOCK) {
    offset = request.ReadValue<int32_t>();
    bookmark = ReadClientValue(request, cursor.GetBookmarkSize());
    returnToBookmark = request.ReadValue<uint8_t>() != 0;
  }
  const int32_t asked = ReadBlockCount(request, cursor, (4 + 2) + CursorStateBytes(cursor) + 8);
  std::vector<uint8_t> records(size_t(asked) * size_t(cursor.GetRecordSize()));
  std::vector<uint8_t> bookmarks(size_t(asked) * size_t(cursor.GetBookmarkSize()));
  int32_t read = asked;
  uint16_t result = 0;
  switch (code) {
    case REQUEST_READNEXTRECORDBLOCK:
      result = cursor.ReadNextRecordBlock(read, records, bookmarks);
      break;
    case REQUEST_READPRIORRECORDBLOCK:
      result = cursor.ReadPriorRecordBlock(read, records, bookmarks);
      break;
    case REQUEST_READFIRSTRECORDBLOCK:
      result = cursor.ReadFirstRecordBlock(read, records, bookmarks);
      break;
    case REQUEST_READLASTRECORDBLOCK:
      result = cursor.ReadLastRecordBlock(read, records, bookmarks);
      break;
    case REQUEST_READABSOLUTERECORDBLOCK:
      result = cursor.ReadAbsoluteRecordBlock(recordNo, read, records, bookmarks);
      break;
    default:
      result = cursor.ReadBookmarkRecordBlock(offset, bookmark, read, records, bookmarks,
                                              returnToBookmark);
      break;
  }
  // A prior block fills its arrays from the end: the records read are the last ones.
  const int32_t from = code == REQUEST_READPRIORRECORDBLOCK ? asked - read : 0;
  ReplyRecordsRead(Thread, cursor, result, from, read, records, bookmarks);
}

// The n records and n bookmarks a block request carries, each array as one parameter of exactly
// n times its size.
void ReadRecordsAndBookmarks(TFrameReader& Request, TDataCursor& Cursor, int32_t N,
                             std::vector<uint8_t>& Records, std::vector<uint8_t>& Bookmarks) {
  Records = ReadClientValue(Request, N * Cursor.GetRecordSize());
  Bookmarks = ReadClientValue(Request, N * Cursor.GetBookmarkSize());
}

void HandleRefreshBlock(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = ServerCursor(Thread, handle);
  TFrameReader& request = Thread.Request();
  const int32_t n = ReadBlockCount(request, cursor, CursorStateBytes(cursor));
  std::vector<uint8_t> records;
  std::vector<uint8_t> bookmarks;
  ReadRecordsAndBookmarks(request, cursor, n, records, bookmarks);
  cursor.RefreshRecordBlock(n, records, bookmarks);
  Thread.BeginReply(0);
  WriteCursorState(Thread.Reply(), cursor);
  Thread.Reply().WriteParam(records.data(), static_cast<int32_t>(records.size()));
  Thread.Reply().WriteParam(bookmarks.data(), static_cast<int32_t>(bookmarks.size()));
  Thread.EncodeFrame();
}

void HandleDeleteBlock(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = ServerCursor(Thread, handle);
  TFrameReader& request = Thread.Request();
  const int32_t n = ReadBlockCount(request, cursor, CursorStateBytes(cursor) + 8);
  std::vector<uint8_t> records;
  std::vector<uint8_t> bookmarks;
  ReadRecordsAndBookmarks(request, cursor, n, records, bookmarks);
  Thread.CheckDatabaseRight(RightDelete, cursor.Database());
  int32_t deleted = 0;
  cursor.DeleteRecordBlock(n, deleted, bookmarks, records);
  Thread.BeginReply(0);
  WriteCursorState(Thread.Reply(), cursor);
  Thread.Reply().WriteValue<int32_t>(deleted);
  Thread.Reply().WriteParam(records.data(), static_cast<int32_t>(records.size()));
  Thread.EncodeFrame();
}

// The field values of an add or update block: for each field of the cursor in order its value
// slot of exactly its stored size + 1 bytes; a BLOB field's 9-byte slot is followed by the BLOB's
// data, which must hold the length the slot names. The slot's reference is replaced by the number
// of the server's copy of the data (1-based; Blobs holds the copies).
void ReadRecordBlockValues(TFrameReader& Request, TDataCursor& Cursor, std::vector<uint8_t>& Fields,
                           std::vector<std::vector<uint8_t>>& Blobs) {
  for (int32_t position = 1; position <= Cursor.GetFieldCount(); ++position) {
    const FieldDescriptor& field = Cursor.GetFieldDefAt(position);
    const bool blob = field.FieldType() == kFieldTypeBlob;
    const std::vector<uint8_t> slot =
        ReadClientValue(Request, blob ? kBlobValueSlot : int32_t{field.DataSize()} + 1);
    const size_t at = Fields.size();
    Fields.insert(Fields.end(), slot.begin(), slot.end());
    if (!blob) continue;
    const int32_t length = ReadLE<int32_t>(slot.data() + 1);
    if (length < 0 || static_cast<int32_t>(Blobs.size()) >= kMaxRequestBlobs) {
      RefuseBrokenRequest();
    }
    Blobs.push_back(ReadClientValue(Request, length));
    WriteLE<int32_t>(Fields.data() + at + 5, static_cast<int32_t>(Blobs.size()));
  }
}

void HandleAddOrUpdateBlock(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = ServerCursor(Thread, handle);
  TFrameReader& request = Thread.Request();
  std::vector<uint8_t> record = ReadClientValue(request, cursor.GetRecordSize());
  std::vector<uint8_t> bookmark = ReadClientValue(request, cursor.GetBookmarkSize());
  std::vector<uint8_t> fields;
  std::vector<std::vector<uint8_t>> blobs;
  ReadRecordBlockValues(request, cursor, fields, blobs);
  const bool add = Thread.RequestCode() == REQUEST_ADDRECORDBLOCK;
  Thread.CheckDatabaseRight(add ? RightInsert : RightUpdate, cursor.Database());
  std::vector<std::span<const uint8_t>> blobSpans(blobs.begin(), blobs.end());
  const TRecordBlockValues values{fields, blobSpans};
  int32_t count = 0;
  if (add) {
    cursor.AddRecordBlock(count, values, bookmark, record);
  } else {
    cursor.UpdateRecordBlock(count, values, bookmark, record);
  }
  Thread.BeginReply(0);
  WriteCursorState(Thread.Reply(), cursor);
  Thread.Reply().WriteValue<int32_t>(count);
  Thread.Reply().WriteParam(record.data(), static_cast<int32_t>(record.size()));
  Thread.Reply().WriteParam(bookmark.data(), static_cast<int32_t>(bookmark.size()));
  Thread.EncodeFrame();
}

}  // namespace

void InstallRecordBlockRequests(TDataServer& Server) {
  for (const uint16_t code : {REQUEST_READNEXTRECORDBLOCK, REQUEST_READPRIORRECORDBLOCK,
                              REQUEST_READFIRSTRECORDBLOCK, REQUEST_READLASTRECORDBLOCK,
                              REQUEST_READABSOLUTERECORDBLOCK, REQUEST_READBOOKMARKRECORDBLOCK}) {
    Server.SetRequestHandler(code, HandleReadBlock);
  }
  Server.SetRequestHandler(REQUEST_REFRESHRECORDBLOCK, HandleRefreshBlock);
  Server.SetRequestHandler(REQUEST_DELETERECORDBLOCK, HandleDeleteBlock);
  Server.SetRequestHandler(REQUEST_ADDRECORDBLOCK, HandleAddOrUpdateBlock);
  Server.SetRequestHandler(REQUEST_UPDATERECORDBLOCK, HandleAddOrUpdateBlock);
}

}  // namespace tablestore
