// The main port's requests on a client cursor's BLOBs and filters, and its table's full-text index
// parameters.
//
// A BLOB is opened on a record buffer the client sends: the reply brings the buffer back with the
// open BLOB's handle (negated) in the field and the BLOB's whole data, so that the client reads
// and writes its own copy; the modified data comes back with the record's append or modification.
// Filters are handed out by handle; a callback filter asks the client about each record it tests.
//
// Values from the client are checked before the engine runs: field numbers within the cursor's
// or the table's fields and data of exactly the length given (15002), BLOBs that could not travel
// whole in one reply (11279), handles of this session's cursors and of the cursor's own filters
// (11308); a serialised filter expression must be read whole and name the table's fields with
// their types (15002). What an open BLOB of a client cursor holds (its stored data, what writes
// and truncations make it grow to) counts in the user's share of the server's budget while the
// BLOB stays open; past it the request is refused (15002).
#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_filter.h"
#include "tablestore/cursor/remote_protocol.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/exp_token.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/server/budget_shares.h"
#include "tablestore/server/data_server.h"
#include "tablestore/server/server_requests.h"
#include "tablestore/server/server_thread.h"
#include "tablestore/storage/blob_file.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/field_descriptor.h"
#include "tablestore/storage/frame_codec.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/locale_string_list.h"
#include "tablestore/storage/lib/memory_utils.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore {

namespace {

// ---- BLOBs ------------------------------------------------------------------------------------

// The start every BLOB request but FREEALLBLOBS shares: the cursor, the field number and the
// record buffer (its BLOB field holding the handle of an open BLOB, or the stored reference for
// an open). The table-field flag comes later in the request, so the number is checked by Check.
struct TBlobRequest {
  TDataCursor* Cursor = nullptr;
  int32_t FieldNo = 0;
  std::vector<uint8_t> Record;
  bool ByTableField = false;

  // 15002 for a field number outside the cursor's fields (the table's, by the flag).
  void Check() const {
    const int32_t count = ByTableField ? Cursor->GetTableFieldCount() : Cursor->GetFieldCount();
    if (FieldNo < 1 || FieldNo > count) RefuseBrokenRequest();
  }
  const FieldDescriptor& Field() const {
    return ByTableField ? Cursor->GetTableFieldDef(FieldNo) : Cursor->GetFieldDef(FieldNo);
  }
};

TBlobRequest ReadBlobRequest(TServerThread& Thread) {
  TBlobRequest blob;
  int32_t handle = 0;
  blob.Cursor = &ServerCursor(Thread, handle);
  blob.FieldNo = Thread.Request().ReadValue<uint16_t>();
  blob.Record = ReadClientValue(Thread.Request(), blob.Cursor->GetRecordSize());
  return blob;
}

bool ReadRequestFlag(TServerThread& Thread) {
  return Thread.Request().ReadValue<uint8_t>() != 0;
}

// A BLOB of Size bytes must travel whole in one reply beside the record.
void CheckBlobFits(const TBlobRequest& Blob, int64_t Size) {
  CheckReplyFits((4 + int64_t(Blob.Record.size())) + (4 + 4) + (4 + Size));
}

// What a client cursor's open BLOB holds counts in its user's share of the server's budget
// (TBudgetShares): the room of its data from the open on (the stored data read, what writes and
// truncations make it grow to, the contents a record's append or modification sent for it) and
// of its saved copy, up to the most it held, until the BLOB is freed, posted or its session ends.
class TBlobShareCharge : public TBlobCharge {
 public:
  TBlobShareCharge(TBudgetShares& Shares, std::string Holder)
      : shares_(Shares), holder_(std::move(Holder)) {}
  ~TBlobShareCharge() override { shares_.Give(holder_, counted_); }
  TBlobShareCharge(const TBlobShareCharge&) = delete;
  TBlobShareCharge& operator=(const TBlobShareCharge&) = delete;

  bool TryCover(int64_t Bytes) override {
    const int64_t more = Bytes - counted_;
    if (more <= 0) return true;
    if (!shares_.TryTake(holder_, more)) return false;
    counted_ += more;
    return true;
  }
  [[noreturn]] void RaiseNoRoom() override { RefuseBrokenRequest(); }

 private:
  TBudgetShares& shares_;
  const std::string holder_;
  int64_t counted_ = 0;
};

void ReplyRecord(TServerThread& Thread, const TBlobRequest& Blob) {
  Thread.BeginReply(0);
  Thread.Reply().WriteParam(Blob.Record.data(), static_cast<int32_t>(Blob.Record.size()));
  Thread.EncodeFrame();
}

void HandleOpenBlob(TServerThread& Thread) {
  TBlobRequest blob = ReadBlobRequest(Thread);
  const uint8_t openMode = Thread.Request().ReadValue<uint8_t>();
  blob.ByTableField = ReadRequestFlag(Thread);
  blob.Check();
  TDataCursor& cursor = *blob.Cursor;
  const int32_t size =
      cursor.OpenBlob(blob.FieldNo, blob.Record, openMode, {.ByTableField = blob.ByTableField});
  try {
    // The field now holds the open BLOB's handle, negated.
    const FieldDescriptor& field = blob.Field();
    const int32_t value = ReadLE<int32_t>(blob.Record.data() + field.Offset() + 1);
    const TBlobBuffer* buffer = value < 0 ? cursor.FindOpenBlobBuffer(-value) : nullptr;
    if (buffer == nullptr)
      DataEngine()->RaiseError(STORE_INVALIDBLOBHANDLE, {.Field = field.Name()});
    CheckBlobFits(blob, size);
    Thread.BeginReply(0);
    TFrameWriter& reply = Thread.Reply();
    reply.WriteParam(blob.Record.data(), static_cast<int32_t>(blob.Record.size()));
    reply.WriteValue<int32_t>(size);
    reply.WriteParam(buffer->Data().data(), size);
    Thread.EncodeFrame();
  } catch (...) {
    // The client never learns of this open: it is closed again.
    try {
      cursor.FreeBlob(blob.FieldNo, blob.Record, blob.ByTableField);
    } catch (const Exception&) {
      // The first failure is the one the client hears of.
    }
    throw;
  }
}

void HandleFreeBlob(TServerThread& Thread) {
  TBlobRequest blob = ReadBlobRequest(Thread);
  // One flag, the table-field flag; the release flag that clients send after it is not read.
  blob.ByTableField = ReadRequestFlag(Thread);
  blob.Check();
  blob.Cursor->FreeBlob(blob.FieldNo, blob.Record, blob.ByTableField);
  ReplyEmpty(Thread);
}

void HandleFreeAllBlobs(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = ServerCursor(Thread, handle);
  cursor.FreeAllBlobs(ReadRequestFlag(Thread));
  ReplyEmpty(Thread);
}

void HandleGetBlob(TServerThread& Thread) {
  TBlobRequest blob = ReadBlobRequest(Thread);
  const int32_t offset = Thread.Request().ReadValue<int32_t>();
  int32_t count = Thread.Request().ReadValue<int32_t>();
  blob.ByTableField = ReadRequestFlag(Thread);
  blob.Check();
  TDataCursor& cursor = *blob.Cursor;
  // The count is cut to the BLOB before anything is allocated (a negative offset or count
  // reaches the engine, which refuses it).
  const int32_t size = cursor.GetBlobSize(blob.FieldNo, blob.Record, blob.ByTableField);
  if (count > 0) count = offset >= 0 && offset < size ? std::min(count, size - offset) : 0;
  std::vector<uint8_t> data(static_cast<size_t>(std::max(count, 0)));
  const int32_t read =
      cursor.GetBlob(blob.FieldNo, blob.Record, offset, count, data.data(), blob.ByTableField);
  Thread.BeginReply(0);
  Thread.Reply().WriteValue<int32_t>(read);
  Thread.Reply().WriteParam(data.data(), read);
  Thread.EncodeFrame();
}

void HandlePutBlob(TServerThread& Thread) {
  TBlobRequest blob = ReadBlobRequest(Thread);
  const int32_t offset = Thread.Request().ReadValue<int32_t>();
  const int32_t count = Thread.Request().ReadValue<int32_t>();
  if (count < 0) RefuseBrokenRequest();
  // Written from the request's frame: no copy of the data is held beside it and the BLOB.
  const std::span<const uint8_t> data = Thread.Request().ReadBytesInPlace(count);
  if (int64_t(data.size()) != count) RefuseBrokenRequest();
  blob.ByTableField = ReadRequestFlag(Thread);
  blob.Check();
  CheckBlobFits(blob, int64_t(offset) + count);
  // The growth is counted by the BLOB's charge before the BLOB grows; a refused one leaves it as
  // it was.
  blob.Cursor->PutBlob(blob.FieldNo, blob.Record, offset, count, data.data(), blob.ByTableField);
  ReplyRecord(Thread, blob);
}

void HandleTruncateBlob(TServerThread& Thread) {
  TBlobRequest blob = ReadBlobRequest(Thread);
  const int32_t size = Thread.Request().ReadValue<int32_t>();
  blob.ByTableField = ReadRequestFlag(Thread);
  blob.Check();
  CheckBlobFits(blob, size);
  blob.Cursor->TruncateBlob(blob.FieldNo, blob.Record, size, blob.ByTableField);
  ReplyRecord(Thread, blob);
}

void HandleGetBlobSize(TServerThread& Thread) {
  TBlobRequest blob = ReadBlobRequest(Thread);
  blob.ByTableField = ReadRequestFlag(Thread);
  blob.Check();
  const int32_t size = blob.Cursor->GetBlobSize(blob.FieldNo, blob.Record, blob.ByTableField);
  Thread.BeginReply(0);
  Thread.Reply().WriteValue<int32_t>(size);
  Thread.EncodeFrame();
}

// ---- Full-text index parameters -------------------------------------------------------------

void HandleTextIndexParams(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = ServerCursor(Thread, handle);
  cursor.LoadTextIndexParams();
  Thread.BeginReply(0);
  WriteTextIndexParams(Thread.Reply(), cursor);
  Thread.EncodeFrame();
}

// ---- Filters ----------------------------------------------------------------------------------

// The filter a request names: one handed out to this session for this cursor (11308 otherwise);
// nil for 0, which names every filter of the cursor.
TFilter* RequestFilter(TServerThread& Thread, TDataCursor& Cursor) {
  const int32_t handle = Thread.Request().ReadValue<int32_t>();
  if (handle == 0) return nullptr;
  TFilter& filter = Thread.HandleObject<TFilter>(handle);
  if (&filter.Cursor() != &Cursor) throw EInvalidRequest("The filter is another cursor's");
  return &filter;
}

// A tree rebuilt from a client's bytes is evaluated against the cursor's records: each column it
// names must be a field of the table, with the field's type; it holds no sub-query. 15002
// otherwise.
void CheckClientExpression(const TExpToken* Node, TDataCursor& Cursor) {
  if (Node == nullptr) return;
  if (Node->Kind == kKindSubQuery) RefuseBrokenRequest();
  if (Node->Kind == kKindColumn) {
    const int32_t number = Node->FieldNo;
    const bool system = number == kRecordIdFieldNumber || number == kRecordHashFieldNumber;
    if (!system && (number < 1 || number > Cursor.GetTableFieldCount())) RefuseBrokenRequest();
    const FieldDescriptor& field = Cursor.GetTableFieldDef(number);
    if (Node->DataType != field.FieldType() || Node->SubType != field.SubType()) {
      RefuseBrokenRequest();
    }
  }
  CheckClientExpression(Node->Left, Cursor);
  CheckClientExpression(Node->Right, Cursor);
  for (const TExpToken* argument : Node->Arguments) CheckClientExpression(argument, Cursor);
}

void ReplyFilter(TServerThread& Thread, TFilter& Filter, bool WithLevel) {
  const int32_t handle = Thread.HandOut(Filter);
  Thread.BeginReply(0);
  Thread.Reply().WriteValue<int32_t>(handle);
  if (WithLevel) Thread.Reply().WriteValue<uint8_t>(Filter.Level());
  Thread.EncodeFrame();
}

void HandleAddExpressionFilter(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = ServerCursor(Thread, handle);
  TFrameReader& request = Thread.Request();
  const int32_t length = request.ReadValue<int32_t>();
  if (length < 0) RefuseBrokenRequest();
  const std::vector<uint8_t> bytes = ReadClientValue(request, length);
  TFilterOptions options;
  // The tree is the server's own copy: the filter frees it whatever the client asks.
  request.ReadValue<uint8_t>();
  options.Owns = true;
  options.AfterOthers = ReadRequestFlag(Thread);
  options.Threshold = ReadRequestFlag(Thread);
  options.Estimates = ReadRequestFlag(Thread);
  TExpressionHolder tree(nullptr);
  try {
    if (ExpressionFromBuffer(bytes.data(), length, tree.Ref(), STORE_UNCOMPRESS) != length) {
      RefuseBrokenRequest();
    }
  } catch (const Exception&) {
    // A stream that does not hold one whole tree is a broken request.
    RefuseBrokenRequest();
  }
  if (tree.Get() == nullptr) RefuseBrokenRequest();
  CheckClientExpression(tree.Get(), cursor);
  TFilter* filter = cursor.AddFilter(nullptr, "", options, {}, tree.Release());
  try {
    ReplyFilter(Thread, *filter, true);
  } catch (...) {
    cursor.DropFilter(filter);
    throw;
  }
}

void HandleAddCallbackFilter(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = ServerCursor(Thread, handle);
  TFilterOptions options;
  options.AfterOthers = ReadRequestFlag(Thread);
  options.Threshold = ReadRequestFlag(Thread);
  options.Estimates = ReadRequestFlag(Thread);
  // The filter asks the client about each record; its data is the thread that serves the client
  // (rebound to the new thread when the session is taken over).
  TFilterCallback ask = [](TObject* Data, TDataCursor& Cursor, const uint8_t* Record,
                           int32_t RecordNo) {
    return static_cast<TServerThread*>(Data)->SendFilterCallback(Record, Cursor.GetRecordSize(),
                                                                 RecordNo);
  };
  TFilter* filter = cursor.AddFilter(&Thread, "", options, std::move(ask));
  try {
    ReplyFilter(Thread, *filter, false);
  } catch (...) {
    cursor.DropFilter(filter);
    throw;
  }
}

void HandleFilterChange(TServerThread& Thread) {
  int32_t handle = 0;
  TDataCursor& cursor = ServerCursor(Thread, handle);
  ApplyClientPosition(Thread, cursor, handle);
  TFilter* filter = RequestFilter(Thread, cursor);
  const uint16_t code = Thread.RequestCode();
  if (code == REQUEST_DROPFILTER) {
    cursor.DropFilter(filter);
  } else if (code == REQUEST_ACTIVATEFILTER) {
    cursor.ActivateFilter(filter);
  } else {
    cursor.DeactivateFilter(filter);
  }
  Thread.BeginReply(0);
  if (code == REQUEST_ACTIVATEFILTER && Thread.ClientVersion() >= kFilterTimeVersion) {
    Thread.Reply().WriteValue<double>(cursor.LastFilterTime());
  }
  WriteCursorState(Thread.Reply(), cursor);
  Thread.EncodeFrame();
}

}  // namespace

void CountClientBlobs(TServerThread& Thread, TDataCursor& Cursor) {
  if (Cursor.CountsBlobs()) return;
  TBudgetShares& shares = Thread.Server().BudgetShares();
  Cursor.SetBlobCharges([&shares, holder = Thread.BudgetHolder()] {
    return std::make_unique<TBlobShareCharge>(shares, holder);
  });
}

void FillClientBlob(TBlobBuffer& Blob, std::span<const uint8_t> Data) {
  // The old data goes first, so that the new gets exactly its room.
  std::vector<uint8_t>().swap(Blob.Data());
  Blob.SetSize(static_cast<int32_t>(Data.size()));
  std::copy(Data.begin(), Data.end(), Blob.Data().begin());
}

void WriteTextIndexParams(TFrameWriter& Reply, TDataCursor& Cursor) {
  TLocaleStringList& words = Cursor.GetTextIndexStopWords();
  Reply.WriteValue<int32_t>(words.Count());
  for (int32_t i = 0; i < words.Count(); ++i) Reply.WriteString(words.Strings(i).substr(0, 255));
  Reply.WriteString(CharSetToString(Cursor.GetTextIndexSpaceChars()));
  Reply.WriteString(CharSetToString(Cursor.GetTextIndexIncludeChars()));
}

void InstallBlobFilterRequests(TDataServer& Server) {
  Server.SetRequestHandler(REQUEST_OPENBLOB, HandleOpenBlob);
  Server.SetRequestHandler(REQUEST_FREEBLOB, HandleFreeBlob);
  Server.SetRequestHandler(REQUEST_FREEALLBLOBS, HandleFreeAllBlobs);
  Server.SetRequestHandler(REQUEST_GETBLOB, HandleGetBlob);
  Server.SetRequestHandler(REQUEST_PUTBLOB, HandlePutBlob);
  Server.SetRequestHandler(REQUEST_TRUNCATEBLOB, HandleTruncateBlob);
  Server.SetRequestHandler(REQUEST_GETBLOBSIZE, HandleGetBlobSize);
  Server.SetRequestHandler(REQUEST_TEXTINDEXPARAMS, HandleTextIndexParams);
  Server.SetRequestHandler(REQUEST_ADDEXPRFILTER, HandleAddExpressionFilter);
  Server.SetRequestHandler(REQUEST_ADDCALLBACKFILTER, HandleAddCallbackFilter);
  Server.SetRequestHandler(REQUEST_DROPFILTER, HandleFilterChange);
  Server.SetRequestHandler(REQUEST_ACTIVATEFILTER, HandleFilterChange);
  Server.SetRequestHandler(REQUEST_DEACTIVATEFILTER, HandleFilterChange);
}

}  // namespace tablestore
