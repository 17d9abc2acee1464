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
// their types (15002). What a write or truncation makes an open BLOB grow to counts in the user's
// share of the server's budget while the BLOB stays open; past it the request is refused (15002).
#include <algorithm>
#include <limits>
#include <memory>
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

// What a client's writes make an open BLOB grow to counts in its user's share of the server's
// budget (TBudgetShares), from the size the BLOB had when it was first written to (its stored data,
// or what the client sent for it with a record, which the client's bytes paid for) up to the
// largest size it reached, until the BLOB is freed, posted or its session ends.
class TBlobShareCharge : public TBlobCharge {
 public:
  TBlobShareCharge(TBudgetShares& Shares, std::string Holder, int64_t Uncounted)
      : shares_(Shares), holder_(std::move(Holder)), covered_(Uncounted) {}
  ~TBlobShareCharge() override { shares_.Give(holder_, counted_); }
  TBlobShareCharge(const TBlobShareCharge&) = delete;
  TBlobShareCharge& operator=(const TBlobShareCharge&) = delete;

  // False (nothing counted) when the share has no room for a BLOB of Size bytes.
  bool Cover(int64_t Size) {
    if (Size <= covered_) return true;
    if (!shares_.TryTake(holder_, Size - covered_)) return false;
    counted_ += Size - covered_;
    covered_ = Size;
    return true;
  }

 private:
  TBudgetShares& shares_;
  const std::string holder_;
  // The BLOB's memory is counted up to this size; the part beyond its first size is held.
  int64_t covered_;
  int64_t counted_ = 0;
};

// Before a write or a truncation makes the open BLOB that the request's record names grow to
// NewSize: 15002 when the user's share has no room for its growth (the BLOB then unchanged). A
// BLOB open read only, or a record naming no open BLOB, is left to the engine.
void CountBlobGrowth(TServerThread& Thread, const TBlobRequest& Blob, int64_t NewSize) {
  // Only a BLOB field's reference, inside the record, is read; any other field is the engine's to
  // refuse.
  const FieldDescriptor& field = Blob.Field();
  if (field.FieldType() != kFieldTypeBlob ||
      int64_t{field.Offset()} + 1 + sizeof(int32_t) > Blob.Record.size()) {
    return;
  }
  const int32_t value = ReadLE<int32_t>(Blob.Record.data() + field.Offset() + 1);
  // A handle is a negated positive number; the most negative value negates to nothing.
  TBlobBuffer* buffer = value < 0 && value != std::numeric_limits<int32_t>::min()
                            ? Blob.Cursor->FindOpenBlobBuffer(-value)
                            : nullptr;
  if (buffer == nullptr || buffer->OpenMode() != kBlobOpenReadWrite || NewSize <= buffer->Size()) {
    return;
  }
  auto* charge = dynamic_cast<TBlobShareCharge*>(buffer->Charge());
  if (charge == nullptr) {
    auto made = std::make_unique<TBlobShareCharge>(Thread.Server().BudgetShares(),
                                                   Thread.BudgetHolder(), buffer->Size());
    charge = made.get();
    buffer->SetCharge(std::move(made));
  }
  if (!charge->Cover(NewSize)) RefuseBrokenRequest();
}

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
  const std::vector<uint8_t> data = ReadClientValue(Thread.Request(), count);
  blob.ByTableField = ReadRequestFlag(Thread);
  blob.Check();
  CheckBlobFits(blob, int64_t(offset) + count);
  // A negative offset is the engine's to refuse, with nothing counted.
  if (offset >= 0) CountBlobGrowth(Thread, blob, int64_t(offset) + count);
  blob.Cursor->PutBlob(blob.FieldNo, blob.Record, offset, count, data.data(), blob.ByTableField);
  ReplyRecord(Thread, blob);
}

void HandleTruncateBlob(TServerThread& Thread) {
  TBlobRequest blob = ReadBlobRequest(Thread);
  const int32_t size = Thread.Request().ReadValue<int32_t>();
  blob.ByTableField = ReadRequestFlag(Thread);
  blob.Check();
  CheckBlobFits(blob, size);
  CountBlobGrowth(Thread, blob, size);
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
