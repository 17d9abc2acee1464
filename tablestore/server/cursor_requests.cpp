// The main port's requests on a client's cursors: creating, opening, closing and freeing them,
// moving them and reading their records, with the client's position (Position) before and the
// cursor's state (CursorState) after, and the open table's whole structure (TableStructure) for
// the first cursor of the session on a table.
//
// Every value from the client is checked before the engine runs: handles (11308), record and
// bookmark values of exactly their size and counts that are not negative (15002), counts whose
// answer could not fit one frame (11279, before anything is allocated), table names without a
// drive or a path (11288).
#include <array>
#include <string>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/remote_protocol.h"
#include "tablestore/server/budget_shares.h"
#include "tablestore/server/data_server.h"
#include "tablestore/server/server_configuration.h"
#include "tablestore/server/server_requests.h"
#include "tablestore/server/server_session.h"
#include "tablestore/server/server_thread.h"
#include "tablestore/storage/blob_file.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/field_descriptor.h"
#include "tablestore/storage/frame_codec.h"
#include "tablestore/storage/index_descriptor.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore {

namespace {

// Where the data header keeps its field count and the index header its secondary-index count.
constexpr int32_t kHeaderFieldCountOffset = 47;
constexpr int32_t kHeaderSecondaryCountOffset = 33;
// The full-text index is sent from this fixed slot, apart from the run of slots that starts at 0.
constexpr uint8_t kFullTextSlot = 31;
// The bytes of one CursorState on the wire besides its bookmark's: six int32 values, a double,
// the bookmark's length and two bytes, each parameter with its 4-byte length.
constexpr int64_t kStateFixedBytes = 6 * (4 + 4) + (4 + 8) + 4 + 2 * (4 + 1);

}  // namespace

// Adds the structure to a reply the caller has already begun and will encode itself. The order is
// the wire format: two flag bytes, data header, field descriptors, index header, index descriptors
// from slot 0, full-text descriptor, BLOB header. The number of descriptors can be worked out from
// the header sent just before them, so a header and its descriptors must come from the same table
// state.
void WriteTableStructure(TServerThread& Thread, TDataCursor& Cursor) {
  TFrameWriter& reply = Thread.Reply();
  TDataTable& table = *Cursor.Table();
  const int32_t rights = Cursor.Database().UserRights();
  // One of the three rights is enough to count as a writer. The first flag therefore depends on
  // the user as well as the table: a user with only the read right is told the table is read-only.
  const bool mayWrite =
      (rights & (RightBit(RightInsert) | RightBit(RightUpdate) | RightBit(RightDelete))) != 0;
  reply.WriteValue<uint8_t>(table.ReadOnly() || !mayWrite ? 1 : 0);
  reply.WriteValue<uint8_t>(table.FilesReadOnly() ? 1 : 0);
  std::array<uint8_t, kTableHeaderSize> header{};
  std::string password;
  Cursor.GetDataHeader(header, password);
  reply.WriteParam(header.data(), kTableHeaderSize);
  // The count is a two-byte little-endian value inside the header just sent, and fields are
  // numbered from 1, so a count of 3 sends fields 1, 2 and 3.
  const int32_t fields = ReadLE<uint16_t>(header.data() + kHeaderFieldCountOffset);
  for (int32_t position = 1; position <= fields; ++position) {
    reply.WriteParam(Cursor.GetTableFieldDefAt(position).Bytes().data(), FieldDescriptor::kSize);
  }
  Cursor.GetIndexHeader(header);
  reply.WriteParam(header.data(), kTableHeaderSize);
  // The count leaves out slot 0, so the loop runs up to and including it: a count of 2 sends slots
  // 0, 1 and 2, and a count of 0 still sends slot 0.
  const int32_t secondary = header[kHeaderSecondaryCountOffset];
  for (int32_t slot = 0; slot <= secondary; ++slot) {
    reply.WriteParam(Cursor.GetIndexDef(slot).Bytes().data(), IndexDescriptor::kSize);
  }
  // Sent without a condition, so the reply has the same shape whether or not the table has a
  // full-text index.
  reply.WriteParam(Cursor.GetIndexDef(kFullTextSlot).Bytes().data(), IndexDescriptor::kSize);
  // The buffer still holds the index header. Clearing it makes sure that whatever GetBlobHeader
  // leaves unwritten goes out as zeros and not as index header bytes.
  header.fill(0);
  Cursor.GetBlobHeader(header);
  reply.WriteParam(header.data(), kTableHeaderSize);
}

namespace {

void HandleCreateCursor(TServerThread& Thread) {
  TDataDirectory& database =
      Thread.HandleObject<TDataDirectory>(Thread.Request().ReadValue<int32_t>());
  // The new cursor passes to ReplyWithNewHandle, which deletes it if the handle or the reply
  // fails, so nothing is left to clean up here.
  ReplyWithNewHandle(Thread, new TDataCursor(database));
}

// The name and the rights are checked before the cursor is touched, so a refused request leaves
// its table name and exclusive mode as they were.
void HandleOpenCursor(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = ServerCursor(Thread, handle);
  const std::string name = Thread.Request().ReadString();
  const bool exclusive = Thread.Request().ReadValue<uint8_t>() != 0;
  // Read only to step over it; the value has no effect on the open.
  Thread.Request().ReadValue<uint8_t>();
  CheckClientTableName(Thread, cursor.Database(), name);
  Thread.CheckDatabaseRight(RightRead, cursor.Database());
  // An exclusive open needs the write right on top of the read right checked above; a shared open
  // does with the read right alone.
  if (exclusive) Thread.CheckWriteRight(cursor.Database());
  cursor.SetTableName(name);
  cursor.SetExclusive(exclusive);
  cursor.OpenCursor();
  // Opening has placed the server's cursor, so the Position in the next request must not move it.
  // A mark left from an earlier use of this handle would do just that.
  Thread.ServerSession()->SetPositionMark(handle, false);
  Thread.BeginReply(0);
  // The structure goes with the session's first cursor on the table only.
  if (cursor.Table()->OpenCount() == 1) WriteTableStructure(Thread, cursor);
  WriteCursorState(Thread.Reply(), cursor);
  Thread.Reply().WriteValue<uint8_t>(cursor.GetActiveIndex());
  Thread.EncodeFrame();
}

// A statement's result stays open and alive as long as its statement: closing or freeing it is
// an invalid request.
void RefuseStatementResult(TServerThread& Thread, const TDataCursor& Cursor) {
  if (IsStatementResult(Thread, Cursor)) {
    throw EInvalidRequest("The cursor belongs to an SQL statement");
  }
}

// Closing keeps the object and its handle, so the client can open the cursor again under the same
// number; HandleFreeCursor is what deletes it.
void HandleCloseCursor(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = ServerCursor(Thread, handle);
  RefuseStatementResult(Thread, cursor);
  cursor.CloseCursor();
  Thread.BeginReply(0);
  Thread.EncodeFrame();
}

void HandleFreeCursor(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor* cursor = &ServerCursor(Thread, handle);
  RefuseStatementResult(Thread, *cursor);
  // Cleared while the handle still stands for this cursor, so that the mark cannot outlive it and
  // apply to another cursor given the same number.
  Thread.ServerSession()->SetPositionMark(handle, false);
  // The cursor is gone from here on, which is why the reply is empty and carries no CursorState.
  delete cursor;
  Thread.BeginReply(0);
  Thread.EncodeFrame();
}

void HandleSetIndexName(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = ServerCursor(Thread, handle);
  // The client's position is applied before the index changes, so the switch starts from the
  // record the client stands on. It also has to be read first because it precedes the name in the
  // request.
  ApplyClientPosition(Thread, cursor, handle);
  cursor.SetIndexName(Thread.Request().ReadString());
  ReplyCursorState(Thread, cursor);
}

// Serves the moves whose target does not depend on where the cursor stands. Their requests carry
// no Position, so ApplyClientPosition must not be called here: it would take the record number's
// bytes for a bookmark.
void HandleMove(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = ServerCursor(Thread, handle);
  switch (Thread.RequestCode()) {
    case REQUEST_SETTOBEGIN:
      cursor.SetToBegin();
      break;
    case REQUEST_SETTOEND:
      cursor.SetToEnd();
      break;
    // This is REQUEST_SETTORECNO, the one other code installed for this handler. A further code
    // routed here without its own case would have its data read as a record number.
    default:
      cursor.SetToRecordNo(Thread.Request().ReadValue<int32_t>());
      break;
  }
  // The state sent back is where the server's cursor now stands, so both sides agree and the next
  // Position need not be applied.
  Thread.ServerSession()->SetPositionMark(handle, false);
  ReplyCursorState(Thread, cursor);
}

void HandleRefresh(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = ServerCursor(Thread, handle);
  ApplyClientPosition(Thread, cursor, handle);
  // Two codes share this handler: REQUEST_RESETRANGE drops the range and the other one refreshes.
  // In both cases the client's position is restored first, so the result is relative to the
  // client's record.
  if (Thread.RequestCode() == REQUEST_RESETRANGE) {
    cursor.ResetRange();
  } else {
    cursor.Refresh();
  }
  ReplyCursorState(Thread, cursor);
}

// The request has the layout of a Position, a bookmark and two bytes, but here the bookmark is the
// target of the move. The two bytes are read and ignored.
void HandleSetToBookmark(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = ServerCursor(Thread, handle);
  TFrameReader& request = Thread.Request();
  const std::vector<uint8_t> bookmark = ReadClientValue(request, cursor.GetBookmarkSize());
  request.ReadValue<uint8_t>();
  request.ReadValue<uint8_t>();
  Thread.ServerSession()->SetPositionMark(handle, false);
  // A bookmark that is not found is a normal answer: the reply says 0 and still carries the state,
  // so the client learns where the cursor ended up.
  const bool found = cursor.SetToBookmark(bookmark, false);
  Thread.BeginReply(0);
  Thread.Reply().WriteValue<uint8_t>(found ? 1 : 0);
  WriteCursorState(Thread.Reply(), cursor);
  Thread.EncodeFrame();
}

void HandleGetCurrentRecord(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = ServerCursor(Thread, handle);
  ApplyClientPosition(Thread, cursor, handle);
  // The client sends its own record buffer, which must be exactly one record long; the cursor
  // works on that copy, which then goes back in the reply.
  std::vector<uint8_t> record = ReadClientValue(Thread.Request(), cursor.GetRecordSize());
  const bool lock = Thread.Request().ReadValue<uint8_t>() != 0;
  // Checked before the engine call, so a user without the write right is refused before any record
  // lock is asked for.
  if (lock) Thread.CheckWriteRight(cursor.Database());
  const uint16_t result = cursor.GetCurrentRecord(record, lock);
  Thread.BeginReply(0);
  // A nonzero result is passed on as data and not raised as an error, so the state and the record
  // follow it whatever its value.
  Thread.Reply().WriteValue<uint16_t>(result);
  WriteCursorState(Thread.Reply(), cursor);
  Thread.Reply().WriteParam(record.data(), static_cast<int32_t>(record.size()));
  Thread.EncodeFrame();
}

// The current record with copies of its BLOBs, which stay open on the cursor: their contents
// follow the record, each open BLOB of the cursor in order.
void HandleCloneCurrentRecord(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = ServerCursor(Thread, handle);
  ApplyClientPosition(Thread, cursor, handle);
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  const uint16_t result = cursor.CloneCurrentRecord(record);
  Thread.BeginReply(0);
  TFrameWriter& reply = Thread.Reply();
  reply.WriteValue<uint16_t>(result);
  WriteCursorState(reply, cursor);
  reply.WriteParam(record.data(), static_cast<int32_t>(record.size()));
  for (int32_t i = 0; i < cursor.OpenBlobCount(); ++i) {
    const TBlobBuffer& blob = cursor.OpenBlobAt(i);
    reply.WriteValue<int32_t>(blob.Size());
    // The size is written even for an empty BLOB, but its contents are not: sizes 5 and 0 go out
    // as 5, the five bytes, then 0. A reader must skip the contents when the size is 0.
    if (blob.Size() > 0) reply.WriteParam(blob.Data().data(), blob.Size());
  }
  Thread.EncodeFrame();
}

// Reads up to count records in one direction and answers with one group for each. With a 20-byte
// bookmark and 100-byte records a group takes 6 + 94 + 4 + 100 = 204 bytes, so 1000 records need
// 204000. The product is formed in 64 bits, so a huge count cannot wrap round to a small size and
// pass the check.
void HandleGetNextOrPrior(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = ServerCursor(Thread, handle);
  ApplyClientPosition(Thread, cursor, handle);
  const int32_t count = Thread.Request().ReadValue<int32_t>();
  // A count of 0 is let through and gives a reply without any group.
  if (count < 0) RefuseBrokenRequest();
  // Each group: the result word, the state and the record.
  CheckReplyFits(int64_t(count) *
                 ((4 + 2) + CursorStateBytes(cursor) + 4 + cursor.GetRecordSize()));
  // The client walks the further records from its own cache: its next Position counts.
  Thread.ServerSession()->SetPositionMark(handle, count > 1);
  const bool next = Thread.RequestCode() == REQUEST_GETNEXTRECORD;
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  Thread.BeginReply(0);
  for (int32_t i = 0; i < count; ++i) {
    const uint16_t result = next ? cursor.GetNextRecord(record) : cursor.GetPriorRecord(record);
    Thread.Reply().WriteValue<uint16_t>(result);
    WriteCursorState(Thread.Reply(), cursor);
    Thread.Reply().WriteParam(record.data(), static_cast<int32_t>(record.size()));
    // The group with the nonzero result is already written, so the client finds the reason for the
    // stop in the last group: if 5 are asked for and the third read fails, 3 groups go out.
    if (result != 0) break;
  }
  Thread.EncodeFrame();
}

// The request holds a handle and a Position for the target cursor, then the same pair for the
// source; the calls have to follow that order. The reply describes the target alone.
void HandleSetToCursor(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = ServerCursor(Thread, handle);
  ApplyClientPosition(Thread, cursor, handle);
  int32_t otherHandle = 0;
  TDataCursor& other = ServerCursor(Thread, otherHandle);
  // The source may also lag behind a client that walked through cached records. Without this the
  // target would be set to an outdated place.
  ApplyClientPosition(Thread, other, otherHandle);
  cursor.SetToCursor(other);
  ReplyCursorState(Thread, cursor);
}

// The key length of the cursor's active index; 15002 for a cursor in physical order, which has
// no key to search by.
int32_t ActiveKeySize(TDataCursor& Cursor) {
  if (Cursor.GetActiveIndex() == kNoActiveIndex) RefuseBrokenRequest();
  return Cursor.ActiveIndex().KeySize();
}

void HandleFind(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = ServerCursor(Thread, handle);
  ApplyClientPosition(Thread, cursor, handle);
  TFrameReader& request = Thread.Request();
  // The expected key length comes from the server's active index and not from the request, so a
  // key built for another index of a different length is refused.
  const std::vector<uint8_t> key = ReadClientValue(request, ActiveKeySize(cursor));
  const int32_t fieldCount = request.ReadValue<int32_t>();
  const bool nearest = request.ReadValue<uint8_t>() != 0;
  const uint16_t partialLength = request.ReadValue<uint16_t>();
  const bool returnRecord = request.ReadValue<uint8_t>() != 0;
  // Zero is allowed and the index's own field count is the upper limit: with a three-field index 0
  // to 3 pass, 4 and -1 are refused.
  if (fieldCount < 0 || fieldCount > cursor.ActiveIndex().FieldCount()) RefuseBrokenRequest();
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  // An empty span tells FindKey that no record is wanted.
  const bool found =
      cursor.FindKey(true, key, returnRecord ? std::span<uint8_t>(record) : std::span<uint8_t>(),
                     partialLength, nearest, fieldCount);
  Thread.BeginReply(0);
  Thread.Reply().WriteValue<uint8_t>(found ? 1 : 0);
  WriteCursorState(Thread.Reply(), cursor);
  // The record follows whenever it was asked for, found or not. The buffer starts as zeros, so the
  // reply has the same length either way.
  if (returnRecord) Thread.Reply().WriteParam(record.data(), static_cast<int32_t>(record.size()));
  Thread.EncodeFrame();
}

void HandleLocate(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = ServerCursor(Thread, handle);
  ApplyClientPosition(Thread, cursor, handle);
  TFrameReader& request = Thread.Request();
  const uint16_t fieldCount = request.ReadValue<uint16_t>();
  // The block of field numbers has a fixed size, two bytes for each of the kLocateFieldSlots,
  // however few are used; fieldCount says how many from the front count.
  const std::vector<uint8_t> numbers = ReadClientValue(request, kLocateFieldSlots * 2);
  const std::vector<uint8_t> values = ReadClientValue(request, cursor.GetRecordSize());
  const bool caseInsensitive = request.ReadValue<uint8_t>() != 0;
  const uint16_t partialLength = request.ReadValue<uint16_t>();
  const bool returnRecord = request.ReadValue<uint8_t>() != 0;
  // The first limit keeps the loop below inside the block of numbers, the second bounds the count
  // by the cursor's fields. Both must hold before fields is filled.
  if (fieldCount > kLocateFieldSlots || fieldCount > cursor.GetFieldCount()) RefuseBrokenRequest();
  std::vector<int16_t> fields(fieldCount);
  for (uint16_t i = 0; i < fieldCount; ++i) {
    fields[i] = ReadLE<int16_t>(numbers.data() + 2 * i);
    // Numbers start at 1, so 0 and negative values are refused before the engine uses one to find
    // a field. The third number (i = 2) comes from bytes 4 and 5 of the block.
    if (fields[i] < 1 || fields[i] > cursor.GetTableFieldCount()) RefuseBrokenRequest();
  }
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  // Unlike FindKey, Locate is given the record buffer in every case; returnRecord only decides
  // whether it is sent.
  const bool found =
      cursor.Locate(fieldCount, fields, record, partialLength, caseInsensitive, values);
  Thread.BeginReply(0);
  Thread.Reply().WriteValue<uint8_t>(found ? 1 : 0);
  WriteCursorState(Thread.Reply(), cursor);
  if (returnRecord) Thread.Reply().WriteParam(record.data(), static_cast<int32_t>(record.size()));
  Thread.EncodeFrame();
}

// Both ends are full-length keys of the active index, each with its own count of fields that
// matter, and the two counts may differ. Everything is read and checked before SetRange, so a
// refused request leaves the cursor's current range alone.
void HandleSetRange(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = ServerCursor(Thread, handle);
  ApplyClientPosition(Thread, cursor, handle);
  TFrameReader& request = Thread.Request();
  const int32_t keySize = ActiveKeySize(cursor);
  const std::vector<uint8_t> start = ReadClientValue(request, keySize);
  const int32_t startFields = request.ReadValue<int32_t>();
  const std::vector<uint8_t> end = ReadClientValue(request, keySize);
  const int32_t endFields = request.ReadValue<int32_t>();
  const int32_t keyFields = cursor.ActiveIndex().FieldCount();
  if (startFields < 0 || startFields > keyFields || endFields < 0 || endFields > keyFields) {
    RefuseBrokenRequest();
  }
  cursor.SetRange(true, start, startFields, end, endFields);
  ReplyCursorState(Thread, cursor);
}

// Reads the header of a table by name, without OpenCursor. The name stays set on the cursor
// afterwards. The request holds no Position and the reply no CursorState.
void HandleGetDataHeader(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = ServerCursor(Thread, handle);
  const std::string name = Thread.Request().ReadString();
  CheckClientTableName(Thread, cursor.Database(), name);
  cursor.SetTableName(name);
  std::array<uint8_t, kTableHeaderSize> header{};
  std::string password;
  cursor.GetDataHeader(header, password);
  Thread.BeginReply(0);
  Thread.Reply().WriteParam(header.data(), kTableHeaderSize);
  // A longer string is cut to its first 255 characters, not refused.
  Thread.Reply().WriteString(password.substr(0, 255));
  Thread.EncodeFrame();
}

}  // namespace

// Callers count on this not returning: ReadClientValue, for one, would otherwise go on to return a
// value of the wrong size.
void RefuseBrokenRequest() {
  DataEngine()->RaiseError(STORE_UNCOMPRESS);
}

// The limit leaves room in the frame for its header and for alignment padding; an answer of
// exactly the limit still passes. The size is taken as 64 bits so that callers can multiply
// without overflow, and the call belongs before the buffers it guards.
void CheckReplyFits(int64_t ReplyBytes) {
  if (ReplyBytes > kMaxFrameSize - kFrameHeaderSize - kFrameAlignment) {
    DataEngine()->RaiseError(STORE_REMOTEUNKNOWN,
                             {.Message = "The answer asked for does not fit one reply"});
  }
}

// Counts the bytes of a copy against the server's shared inflate budget, in the name of the
// thread's budget holder. If the reservation is refused, the constructor throws and the destructor
// does not run, so nothing is given back that was not taken.
TCountedCopy::TCountedCopy(TServerThread& Thread, int64_t Bytes)
    : allowance_(Thread.Server().InflateBudget(), Thread.Server().BudgetShares(),
                 Thread.BudgetHolder()) {
  GrowTo(Bytes);
}

TCountedCopy::~TCountedCopy() {
  // Gives back the total that GrowTo recorded, which must therefore match what was reserved.
  allowance_.Give(bytes_);
}

// Reserves just the difference to the size already counted: after 1000, growing to 1500 reserves
// 500, and a later call with 1200 changes nothing, since the count never shrinks here.
void TCountedCopy::GrowTo(int64_t Bytes) {
  const int64_t more = Bytes - bytes_;
  if (more <= 0) return;
  if (!allowance_.TryReserve(more)) RefuseBrokenRequest();
  // Set after the reservation succeeds, so a refusal leaves the count equal to what is really
  // held.
  bytes_ = Bytes;
}

void ReplyEmpty(TServerThread& Thread) {
  Thread.BeginReply(0);
  Thread.EncodeFrame();
}

// Takes over Object: if handing it out or building the reply throws, it is deleted here and the
// error passed on. Callers must not delete it themselves or use it after an exception.
void ReplyWithNewHandle(TServerThread& Thread, TSafeObject* Object) {
  try {
    const int32_t handle = Thread.HandOut(*Object);
    Thread.BeginReply(0);
    Thread.Reply().WriteValue<int32_t>(handle);
    Thread.EncodeFrame();
  } catch (...) {
    // This also covers a reply that fails after the handle was given, when the client would never
    // learn the number and could not free the object.
    delete Object;
    throw;
  }
}

// The size WriteCursorState will produce, used to bound a reply in advance. The fixed part is 48 +
// 12 + 4 + 10 = 74 bytes, so a 20-byte bookmark makes 94. A value added to the state must be added
// to kStateFixedBytes too.
int64_t CursorStateBytes(TDataCursor& Cursor) {
  return kStateFixedBytes + Cursor.GetBookmarkSize();
}

// Reads the next handle from the request and returns its cursor. The number goes back through
// Handle because the position marks are kept by handle and not by cursor.
TDataCursor& ServerCursor(TServerThread& Thread, int32_t& Handle) {
  Handle = Thread.Request().ReadValue<int32_t>();
  TDataCursor& cursor = Thread.HandleObject<TDataCursor>(Handle);
  // The BLOBs a client's requests open on the cursor count in the user's share.
  CountClientBlobs(Thread, cursor);
  return cursor;
}

// Demands exactly Size bytes, so callers can index into the result and pass it to the engine
// without checking its length again.
std::vector<uint8_t> ReadClientValue(TFrameReader& Request, int32_t Size) {
  std::vector<uint8_t> bytes = Request.ReadBytes(Size);
  if (static_cast<int32_t>(bytes.size()) != Size) RefuseBrokenRequest();
  return bytes;
}

// Brings the server's cursor to where the client stands, if the handle's mark says that the two
// may differ. It must run before an operation that depends on the current record.
void ApplyClientPosition(TServerThread& Thread, TDataCursor& Cursor, int32_t Handle) {
  TFrameReader& request = Thread.Request();
  const std::vector<uint8_t> bookmark = ReadClientValue(request, Cursor.GetBookmarkSize());
  const bool bof = request.ReadValue<uint8_t>() != 0;
  const bool eof = request.ReadValue<uint8_t>() != 0;
  TServerSession& session = *Thread.ServerSession();
  // The return comes after the reads on purpose: the Position is in the request whether or not it
  // counts, and the fields behind it would be misread if it were left unread.
  if (!session.TakePositionMark(Handle)) return;
  // The beginning wins if both flags are set, and with either flag the bookmark is ignored.
  if (bof) {
    Cursor.SetToBegin();
  } else if (eof) {
    Cursor.SetToEnd();
  } else {
    std::vector<uint8_t> current(bookmark.size());
    Cursor.GetBookmark(current);
    // A cursor that read past an end keeps the bookmark of the last record it reached: the
    // client standing on that record is not there yet.
    if (current != bookmark || Cursor.Bof() || Cursor.Eof()) Cursor.SetToBookmark(bookmark, true);
  }
}

// The order and types here are the wire format, and their sizes are counted in kStateFixedBytes.
// Change the two together, or CheckReplyFits will judge replies by a wrong size.
void WriteCursorState(TFrameWriter& Reply, TDataCursor& Cursor) {
  Reply.WriteValue<int32_t>(Cursor.GetRecordNo());
  Reply.WriteValue<int32_t>(Cursor.GetPhysicalRecordNo());
  Reply.WriteValue<int32_t>(Cursor.GetRecordCount());
  Reply.WriteValue<int32_t>(Cursor.GetPhysicalRecordCount());
  Reply.WriteValue<int32_t>(Cursor.GetLastAutoIncValue());
  Reply.WriteValue<double>(Cursor.GetLastUpdated());
  Reply.WriteValue<int32_t>(Cursor.GetTableRecordCount());
  std::vector<uint8_t> bookmark(static_cast<size_t>(Cursor.GetBookmarkSize()));
  Cursor.GetBookmark(bookmark);
  Reply.WriteParam(bookmark.data(), static_cast<int32_t>(bookmark.size()));
  Reply.WriteValue<uint8_t>(Cursor.Bof() ? 1 : 0);
  Reply.WriteValue<uint8_t>(Cursor.Eof() ? 1 : 0);
}

void ReplyCursorState(TServerThread& Thread, TDataCursor& Cursor) {
  Thread.BeginReply(0);
  WriteCursorState(Thread.Reply(), Cursor);
  Thread.EncodeFrame();
}

// Ties the request codes to their handlers. HandleMove, HandleRefresh and HandleGetNextOrPrior
// serve several codes and tell them apart by RequestCode, so a new code for one of them also needs
// a branch there.
void InstallCursorRequests(TDataServer& Server) {
  Server.SetRequestHandler(REQUEST_CREATECURSOR, HandleCreateCursor);
  Server.SetRequestHandler(REQUEST_OPENCURSOR, HandleOpenCursor);
  Server.SetRequestHandler(REQUEST_CLOSECURSOR, HandleCloseCursor);
  Server.SetRequestHandler(REQUEST_FREECURSOR, HandleFreeCursor);
  Server.SetRequestHandler(REQUEST_SETINDEXNAME, HandleSetIndexName);
  Server.SetRequestHandler(REQUEST_SETTOBEGIN, HandleMove);
  Server.SetRequestHandler(REQUEST_SETTOEND, HandleMove);
  Server.SetRequestHandler(REQUEST_SETTORECNO, HandleMove);
  Server.SetRequestHandler(REQUEST_REFRESH, HandleRefresh);
  Server.SetRequestHandler(REQUEST_RESETRANGE, HandleRefresh);
  Server.SetRequestHandler(REQUEST_SETTOBOOKMARK, HandleSetToBookmark);
  Server.SetRequestHandler(REQUEST_GETCURRECORD, HandleGetCurrentRecord);
  Server.SetRequestHandler(REQUEST_CLONECURRECORD, HandleCloneCurrentRecord);
  Server.SetRequestHandler(REQUEST_GETNEXTRECORD, HandleGetNextOrPrior);
  Server.SetRequestHandler(REQUEST_GETPRIORRECORD, HandleGetNextOrPrior);
  Server.SetRequestHandler(REQUEST_GETDATAHEADER, HandleGetDataHeader);
  Server.SetRequestHandler(REQUEST_SETTOCURSOR, HandleSetToCursor);
  Server.SetRequestHandler(REQUEST_FIND, HandleFind);
  Server.SetRequestHandler(REQUEST_LOCATE, HandleLocate);
  Server.SetRequestHandler(REQUEST_SETRANGE, HandleSetRange);
}

}  // namespace tablestore
