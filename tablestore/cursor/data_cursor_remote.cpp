// TDataCursor on a remote session: the request every operation sends, the cursor's state that
// replies carry, the answers of one read kept for the reads that follow, the server's questions
// during a request, and creating, opening, closing, freeing and moving the cursor.
//
// The server runs each operation on its own cursor; this cursor mirrors the position, record
// numbers and counts that the server reports. A reply is untrusted: every value must have its
// width (a record the record size, a bookmark the bookmark size) and every count its bounds, or
// the request fails with 15002.
#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/remote_cursor_call.h"
#include "tablestore/cursor/remote_protocol.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/data_file.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/lib/memory_utils.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore {

namespace {

// Send leaves the kept block and lastRequestCode_ alone for these codes, so a flush or a BLOB
// request between two RemoteReadRecord calls does not cost a new block. A request that moves the
// server's cursor must stay out of the list, or answers read before the move would still be served
// after it.
constexpr uint16_t kPositionKeepingRequests[] = {
    REQUEST_FLUSHBUFFERS,  REQUEST_FLUSHOSBUFFERS,    REQUEST_UNLOCKTABLE,
    REQUEST_UNLOCKRECORD,  REQUEST_LOCKSEMAPHORE,     REQUEST_UNLOCKSEMAPHORE,
    REQUEST_GETDATAHEADER, REQUEST_OPENBLOB,          REQUEST_FREEBLOB,
    REQUEST_FREEALLBLOBS,  REQUEST_GETBLOB,           REQUEST_PUTBLOB,
    REQUEST_TRUNCATEBLOB,  REQUEST_GETBLOBSIZE,       REQUEST_TEXTINDEXPARAMS,
    REQUEST_ADDEXPRFILTER, REQUEST_ADDCALLBACKFILTER, REQUEST_CALLBACKRESPONSE,
};

}  // namespace

// A code that is not listed counts as one that moves the cursor, so a new request code drops the
// kept block until it is added above.
bool RequestKeepsPosition(uint16_t Code) {
  return std::find(std::begin(kPositionKeepingRequests), std::end(kPositionKeepingRequests),
                   Code) != std::end(kPositionKeepingRequests);
}

// ---- The call pattern ---------------------------------------------------------------------------

TRemoteCursorCall::TRemoteCursorCall(TDataCursor& Cursor, uint16_t Code)
    : TRemoteCursorCall(Cursor, Code, Cursor.remoteHandle_) {}

// First goes ahead of whatever the caller writes. It is the cursor's own server handle except in
// CreateRemote, which has none yet and passes the database's.
TRemoteCursorCall::TRemoteCursorCall(TDataCursor& Cursor, uint16_t Code, int32_t First)
    : cursor_(Cursor),
      session_(Cursor.database_.Session()),
      request_(Cursor.database_.Session(), Code),
      code_(Code) {
  request_.Params().WriteValue<int32_t>(First);
}

// A block holds several answers, so this cursor may stand on a record that the server's cursor has
// already passed. Sending the bookmark and both end flags lets the server start the operation from
// where this cursor stands.
void TRemoteCursorCall::WritePosition() {
  // A negative bookmark size would turn into a huge size_t, so it is taken as 0 and an empty
  // parameter goes out.
  std::vector<uint8_t> bookmark(static_cast<size_t>(std::max(cursor_.GetBookmarkSize(), 0)));
  cursor_.GetBookmark(bookmark);
  TFrameWriter& params = request_.Params();
  params.WriteParam(bookmark.data(), static_cast<int32_t>(bookmark.size()));
  params.WriteValue<uint8_t>(cursor_.pos_.Bof ? 1 : 0);
  params.WriteValue<uint8_t>(cursor_.pos_.Eof ? 1 : 0);
}

TFrameReader& TRemoteCursorCall::Send() {
  // Done before sending, so the old block stays dropped even if the request fails. The code noted
  // here is what NeedsNewBlock compares later: a prior read after a next read finds another code
  // and sends a request.
  if (!RequestKeepsPosition(code_)) {
    cursor_.lastRequestCode_ = code_;
    cursor_.blockCached_ = false;
    cursor_.blockCache_.Reset();
  }
  // A filter procedure's failure comes first: the server answered a request that went on
  // without it.
  std::exception_ptr filterFailure;
  // Still null only when Send threw. Then either the handler rethrows or the filter's failure is
  // rethrown below, so the dereference at the end is reached only with a reply.
  TFrameReader* reply = nullptr;
  try {
    // The callback holds a reference to the local filterFailure and must not be kept beyond this
    // call.
    reply = &request_.Send(cursor_.RemoteCallbacks(filterFailure));
  } catch (...) {
    if (!filterFailure) throw;
  }
  if (filterFailure) std::rethrow_exception(filterFailure);
  return *reply;
}

// The reply holds the found byte, the state and, if Out is given, the record. All of it is read
// before the state is applied, so a reply that breaks off leaves the cursor's position as it was.
// Out is filled whether or not the key was found.
bool TRemoteCursorCall::SendSearch(uint8_t* Out) {
  std::vector<uint8_t> record(Out != nullptr ? static_cast<size_t>(cursor_.recordSize_) : 0);
  TFrameReader& reply = Send();
  const bool found = reply.ReadValue<uint8_t>() != 0;
  TDataCursor::TRemoteState state = cursor_.ReadStateFrom(reply, false);
  if (Out != nullptr) cursor_.ReadExactParam(reply, record);
  cursor_.ApplyRemoteState(std::move(state));
  if (Out != nullptr) {
    cursor_.currentRecord_ = std::move(record);
    // Computed fields are worked out in currentRecord_ first, so that the copy for the caller
    // contains them too.
    cursor_.EvaluateComputedFields(cursor_.currentRecord_.data());
    std::memcpy(Out, cursor_.currentRecord_.data(), cursor_.currentRecord_.size());
  }
  return found;
}

// ---- Replies ------------------------------------------------------------------------------------

void TDataCursor::RaiseBrokenReply() const {
  // The checks in these methods go on using the value after this call without a return of their
  // own, so it has to throw.
  RaiseError(STORE_UNCOMPRESS);
}

// The length read must equal the size of Into: for a record of 120 bytes, 119 fails. Into may have
// been written to by then, so the searches and record reads pass a buffer of their own and copy it
// afterwards.
void TDataCursor::ReadExactParam(TFrameReader& Reply, std::span<uint8_t> Into) const {
  const auto size = static_cast<int32_t>(Into.size());
  if (Reply.ReadParam(Into.data(), size) != size) RaiseBrokenReply();
}

// Takes the values in the order they lie in the reply and leaves pos_ and the remote fields alone.
// The caller can thus read what follows the state, and only then hand the result to
// ApplyRemoteState.
TDataCursor::TRemoteState TDataCursor::ReadStateFrom(TFrameReader& Reply, bool FromCache) {
  TRemoteState state;
  state.RecordNo = Reply.ReadValue<int32_t>();
  state.PhysicalNo = Reply.ReadValue<int32_t>();
  state.RecordCount = Reply.ReadValue<int32_t>();
  if (state.RecordNo < 0 || state.PhysicalNo < 0 || state.RecordCount < 0) RaiseBrokenReply();
  TDataFile& file = *table_->GetDataFile();
  // The file's counters lie between the record count and the bookmark, so they are read at this
  // point. For a kept block they go through this cursor, because the session's reply may belong to
  // a later request by then.
  if (FromCache) {
    file.ReadCursorCounters(*this);
  } else {
    file.ReadRemoteCounters();
  }
  state.Bookmark = Reply.ReadBytes(kKeyBufferSize);
  state.Bof = Reply.ReadValue<uint8_t>() != 0;
  state.Eof = Reply.ReadValue<uint8_t>() != 0;
  return state;
}

// The bookmark must have the width of the active order, so a method that changes the index has to
// switch it here before applying the reply's state. The check precedes the first assignment: a
// refused state changes nothing.
void TDataCursor::ApplyRemoteState(TRemoteState State) {
  if (static_cast<int32_t>(State.Bookmark.size()) != GetBookmarkSize()) RaiseBrokenReply();
  remoteRecordNo_ = State.RecordNo;
  remoteRecordCount_ = State.RecordCount;
  remoteBookmark_ = std::move(State.Bookmark);
  pos_.PhysicalNo = State.PhysicalNo;
  pos_.LogicalNo = State.RecordNo;
  pos_.Bof = State.Bof;
  pos_.Eof = State.Eof;
}

// Goes on in the session's reply where the last read stopped, so a method must first take the
// values that lie before the state, such as the found byte in RemoteSetToBookmark.
void TDataCursor::ReadRemoteState() {
  RequireOpen();
  ApplyRemoteState(ReadStateFrom(database_.Session().ReplyParams(), false));
}

// ---- The answers of one read --------------------------------------------------------------------

void TDataCursor::SetRecordsPerRemoteRead(int32_t Value) {
  // A value below 1 is ignored and the former setting stays, since a block has to bring at least
  // one answer.
  if (Value >= 1) recordsPerRemoteRead_ = Value;
}

// A block serves only further reads in its own direction. If it holds three answers to next reads,
// the first call and two more use it up and the fourth sends a request; a prior read in between
// sends one at once.
bool TDataCursor::NeedsNewBlock(uint16_t Code) const {
  return !blockCached_ || blockCache_.AtEnd() || lastRequestCode_ != Code;
}

int32_t TDataCursor::GetBlockRemaining() const {
  return blockCached_ ? blockCache_.Remaining() : 0;
}

// Returns Capacity or throws; a shorter parameter is never passed on as a partial read.
int32_t TDataCursor::ReadBlockParam(void* Buffer, int32_t Capacity) {
  // Local cursors receive no answers from a server.
  if (!IsRemote() || !blockCached_) RaiseBrokenReply();
  if (blockCache_.ReadParam(Buffer, Capacity) != Capacity) RaiseBrokenReply();
  return Capacity;
}

// Each call uses up one answer of the block: a result code, the state and a record. With
// recordsPerRemoteRead_ at 10 and a full block, the first call sends the request and the next nine
// with the same Code send nothing. An empty Record still moves the cursor and fills
// currentRecord_.
uint16_t TDataCursor::RemoteReadRecord(uint16_t Code, std::span<uint8_t> Record) {
  RequireOpen();
  uint8_t* caller = Record.empty() ? nullptr : RecordOf(Record);
  if (NeedsNewBlock(Code)) {
    TRemoteCursorCall call(*this, Code);
    call.WritePosition();
    call.Params().WriteValue<int32_t>(recordsPerRemoteRead_);
    // The reply itself becomes the answers kept: nothing is copied.
    blockCache_.Swap(call.Send());
    // Set only after Send has returned, because Send clears the flag for this Code. If it throws,
    // the flag stays false and the next call asks again.
    blockCached_ = true;
  }
  try {
    const uint16_t result = blockCache_.ReadValue<uint16_t>();
    // Each direction can meet just one end: a next read that reports STORE_BOF is a broken reply.
    const uint16_t end = Code == REQUEST_GETNEXTRECORD ? STORE_EOF : STORE_BOF;
    if (result != STORE_NONE && result != end) RaiseBrokenReply();
    TRemoteState state = ReadStateFrom(blockCache_, true);
    std::vector<uint8_t> record(static_cast<size_t>(recordSize_));
    // The record is read even when the result is an end, because it is part of the answer and the
    // next read must start behind it.
    ReadExactParam(blockCache_, record);
    ApplyRemoteState(std::move(state));
    // The position at the end has already been applied; the caller's buffer is cleared, while
    // currentRecord_ keeps its former content.
    if (result != STORE_NONE) {
      if (caller != nullptr) ClearRecord(Record);
      return result;
    }
    currentRecord_ = std::move(record);
    EvaluateComputedFields(currentRecord_.data());
    if (caller != nullptr) std::memcpy(caller, currentRecord_.data(), currentRecord_.size());
    return STORE_NONE;
  } catch (...) {
    // What is left of a reply that could not be read is not served.
    blockCached_ = false;
    // This also covers a failure while computing fields. The state may have been applied by then,
    // and the next call sends a new request from that position.
    blockCache_.Reset();
    throw;
  }
}

// ---- The server's questions ---------------------------------------------------------------------

std::function<void(uint16_t Kind)> TDataCursor::RemoteCallbacks(std::exception_ptr& FilterFailure) {
  // Called while Send is still waiting for the final answer; each question's values are read from
  // the session's current reply in the order they were written.
  return [this, &FilterFailure](uint16_t Kind) {
    TDataSession& session = database_.Session();
    TFrameReader& reply = session.ReplyParams();
    switch (Kind) {
      case SendFilterCallbackKind:
        AnswerFilterCallback(FilterFailure);
        break;
      case SendProgressCallbackKind:
        DoProgress(reply.ReadValue<uint16_t>());
        break;
      case SendSteppedProgressCallbackKind: {
        // Read into a local first: C++ does not fix the order in which arguments are evaluated,
        // and the text lies before the percentage value in the reply.
        const std::string step = session.ReadReplyText();
        DoSteppedProgress(step, reply.ReadValue<uint16_t>());
        break;
      }
      case SendLogCallbackKind:
        DoLogMessage(session.ReadReplyText());
        break;
      case SendDataLostCallbackKind: {
        const uint8_t cause = reply.ReadValue<uint8_t>();
        const std::string name = session.ReadReplyText();
        // Both flags start with the values the server sent, go through DoDataLost and are returned
        // in the same order.
        bool mayContinue = reply.ReadValue<uint8_t>() != 0;
        bool stopAsking = reply.ReadValue<uint8_t>() != 0;
        DoDataLost(cause, name, mayContinue, stopAsking);
        session.SendCallbackFlags({uint8_t(mayContinue ? 1 : 0), uint8_t(stopAsking ? 1 : 0)});
        break;
      }
      default:
        // No other question reaches a cursor's request.
        RaiseBrokenReply();
    }
  };
}

// Once the question is read, an answer goes out in every case: with no callback filter, or after a
// failure, it is 0 and the record does not pass. After the first failure the procedure is not
// called again, and Send raises that failure when the request ends.
void TDataCursor::AnswerFilterCallback(std::exception_ptr& Failure) {
  TDataSession& session = database_.Session();
  TFrameReader& reply = session.ReplyParams();
  std::vector<uint8_t> record(static_cast<size_t>(recordSize_));
  ReadExactParam(reply, record);
  const int32_t recordNo = reply.ReadValue<int32_t>();
  const auto filter = std::find_if(filters_.begin(), filters_.end(),
                                   [](const auto& Filter) { return Filter->IsCallback(); });
  bool passes = false;
  if (filter != filters_.end() && !Failure) {
    try {
      passes = (*filter)->callback_((*filter)->callbackData_, *this, record.data(), recordNo);
    } catch (...) {
      Failure = std::current_exception();
      passes = false;
    }
  }
  const uint8_t answer = passes ? 1 : 0;
  session.SendCallbackResponse(&answer, 1);
}

// ---- Life cycle ---------------------------------------------------------------------------------

void TDataCursor::CreateRemote() {
  TRemoteCursorCall call(*this, REQUEST_CREATECURSOR, database_.ServerHandle());
  remoteHandle_ = call.Send().ReadValue<int32_t>();
}

void TDataCursor::OpenRemote(bool SkipRequest) {
  TDataTable& table = *table_;
  // The server describes the table with the first cursor of the session on it (a live result
  // or an SQL source alone always gets the description).
  const bool described = liveResult_ != sqlSource_ || table.OpenCount() == 1;
  // Serves both ways of opening. The reply holds the table's description if it is due, then the
  // state, then the active index. Record size, field definitions and buffers depend on the
  // description and are set up in that order.
  const auto readOpening = [&](TFrameReader& Reply) {
    if (described) table.ReadRemoteTableInfo();
    readOnly_ = table.ReadOnly();
    notLockable_ = false;
    // Read here because it lies before the index byte, but applied last: the width of its bookmark
    // can be checked only once the active index is set.
    TRemoteState state = ReadStateFrom(Reply, false);
    const uint8_t index = Reply.ReadValue<uint8_t>();
    localeId_ = table.GetLocaleId();
    TCharOrder order{};
    DataEngine()->GetLocale(localeId_, order);
    SetIndexLocale(localeId_, order);
    recordSize_ = table.GetRecordSize();
    LoadFieldDefs();
    AllocateBuffers();
    ResetPosition();
    // The range tests come before GetIndexDef, so it is not asked for a slot outside them. With an
    // index count of 3, slots 0 to 3 pass if they have a key, and 4 is refused unless it is the
    // text slot.
    const bool known =
        index == kNoActiveIndex ||
        (index <= kTextIndexSlot && (index <= table.GetIndexCount() || index == kTextIndexSlot) &&
         table.GetIndexDef(index).KeySize() > 0);
    if (!known) RaiseBrokenReply();
    SetActiveIndex(index);
    UpdateFilteredFlag();
    ApplyRemoteState(std::move(state));
  };
  if (SkipRequest) {
    // The answer came with an SQL statement's reply, which the statement's request still holds.
    readOpening(database_.Session().ReplyParams());
    return;
  }
  TRemoteCursorCall call(*this, REQUEST_OPENCURSOR);
  call.Params().WriteString(tableName_);
  call.Params().WriteValue<uint8_t>(exclusive_ ? 1 : 0);
  call.Params().WriteValue<uint8_t>(database_.ReadOnly() ? 1 : 0);
  readOpening(call.Send());
}

// remoteHandle_ stays as it is, since FreeRemote names the same cursor with it afterwards.
void TDataCursor::CloseRemote() {
  TRemoteCursorCall call(*this, REQUEST_CLOSECURSOR);
  call.Send();
}

void TDataCursor::FreeRemote() {
  TRemoteCursorCall call(*this, REQUEST_FREECURSOR);
  call.Send();
}

// Everything is read into locals before the cursor's own lists change, so a reply that breaks off
// leaves the former stop words and character sets in force.
void TDataCursor::LoadRemoteTextIndexParams() {
  TRemoteCursorCall call(*this, REQUEST_TEXTINDEXPARAMS);
  TFrameReader& reply = call.Send();
  const int32_t count = reply.ReadValue<int32_t>();
  // Each word takes at least its length: a count beyond the reply fails on the first missing.
  if (count < 0) RaiseBrokenReply();
  TLocaleStringList words;
  // Duplicates are ignored only in a sorted list: five words with one repeated give four.
  words.SetSorted(true);
  words.SetDuplicates(dupIgnore);
  words.SetLocaleId(localeId_);
  // The texts follow in the session's reply, which Send returned.
  TDataSession& session = database_.Session();
  for (int32_t i = 0; i < count; ++i) words.Add(session.ReadReplyText());
  const TCharSet space = StringToCharSet(session.ReadReplyText());
  const TCharSet include = StringToCharSet(session.ReadReplyText());
  stopWords_.Clear();
  stopWords_.SetLocaleId(localeId_);
  for (int32_t i = 0; i < words.Count(); ++i) stopWords_.Add(words.Strings(i));
  spaceChars_ = space;
  includeChars_ = include;
  textParamsChanged_ = false;
}

// ---- Moving -------------------------------------------------------------------------------------

void TDataCursor::RemoteMove(uint16_t Code, int32_t RecordNo) {
  RequireOpen();
  TRemoteCursorCall call(*this, Code);
  if (Code == REQUEST_SETTORECNO) call.Params().WriteValue<int32_t>(RecordNo);
  call.Send();
  ReadRemoteState();
}

bool TDataCursor::RemoteSetToBookmark(std::span<const uint8_t> Bookmark, bool AcceptNearest) {
  RequireOpen();
  // A bookmark of another size names no record of this order.
  if (static_cast<int32_t>(Bookmark.size()) != GetBookmarkSize()) return false;
  TRemoteCursorCall call(*this, REQUEST_SETTOBOOKMARK);
  call.Params().WriteParam(Bookmark.data(), static_cast<int32_t>(Bookmark.size()));
  call.Params().WriteValue<uint8_t>(AcceptNearest ? 1 : 0);
  call.Params().WriteValue<uint8_t>(0);
  TFrameReader& reply = call.Send();
  // The state is applied even when the answer is false, so after a failed search this cursor
  // stands on the nearest record, not on its former one.
  const bool found = reply.ReadValue<uint8_t>() != 0;
  ReadRemoteState();
  // The server goes to the nearest record either way; only the answer differs.
  return AcceptNearest || found;
}

// The other cursor's handle has a meaning only within its own session, so both must share one.
// This cursor's position goes first, then the other's handle, bookmark and end flags.
void TDataCursor::RemoteSetToCursor(TDataCursor& Other) {
  RequireOpen();
  if (!Other.IsOpen() || !Other.IsRemote() || &Other.database_.Session() != &database_.Session()) {
    RaiseError(STORE_RECNOTFOUND);
  }
  TRemoteCursorCall call(*this, REQUEST_SETTOCURSOR);
  call.WritePosition();
  call.Params().WriteValue<int32_t>(Other.remoteHandle_);
  std::vector<uint8_t> bookmark(static_cast<size_t>(std::max(Other.GetBookmarkSize(), 0)));
  Other.GetBookmark(bookmark);
  call.Params().WriteParam(bookmark.data(), static_cast<int32_t>(bookmark.size()));
  call.Params().WriteValue<uint8_t>(Other.pos_.Bof ? 1 : 0);
  call.Params().WriteValue<uint8_t>(Other.pos_.Eof ? 1 : 0);
  call.Send();
  ReadRemoteState();
}

// Besides the new state, the request makes Send drop the kept block, so the next read fetches its
// records anew.
void TDataCursor::RemoteRefresh() {
  TRemoteCursorCall call(*this, REQUEST_REFRESH);
  call.WritePosition();
  call.Send();
  ReadRemoteState();
}

// The position goes out with the old order's bookmark, and the reply carries one of the new order.
// SetActiveIndex therefore has to stand between sending and ReadRemoteState, or the width check
// would use the old size. Slot must be the slot of the index called Name.
void TDataCursor::RemoteSetIndexName(uint8_t Slot, const std::string& Name) {
  TRemoteCursorCall call(*this, REQUEST_SETINDEXNAME);
  call.WritePosition();
  call.Params().WriteString(Name);
  call.Send();
  rangeActive_ = false;
  SetActiveIndex(Slot);
  UpdateFilteredFlag();
  ReadRemoteState();
}

}  // namespace tablestore
