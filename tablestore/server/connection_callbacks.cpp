// The callback exchange: a question to the client in the middle of a request, and the client's
// other requests served while its answer is awaited.
#include <algorithm>
#include <chrono>
#include <iterator>

#include "tablestore/server/connection_thread.h"
#include "tablestore/server/server_log.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/request_codes.h"

namespace tablestore {

namespace {

// Requests that would free what a handler waiting for a callback answer uses (the session, a
// database, a cursor, a BLOB, a filter, a statement): refused while an answer is awaited.
constexpr uint16_t kRefusedInCallback[] = {
    REQUEST_LOGOUT,   REQUEST_CLOSEDATADIR, REQUEST_CLOSECURSOR, REQUEST_FREECURSOR,
    REQUEST_FREEBLOB, REQUEST_FREEALLBLOBS, REQUEST_DROPFILTER,  REQUEST_FREESTMT,
};

bool RefusedInCallback(uint16_t Code) {
  return std::find(std::begin(kRefusedInCallback), std::end(kRefusedInCallback), Code) !=
         std::end(kRefusedInCallback);
}

}  // namespace

void TBaseThread::SaveReply() {
  savedReply_.Swap(reply_);
  savedStatus_ = replyStatus_;
  savedCompression_ = replyCompression_;
  savedRequestCode_ = requestCode_;
  savedEncoded_ = replyEncoded_;
}

void TBaseThread::RestoreReply() {
  savedReply_.Swap(reply_);
  replyStatus_ = savedStatus_;
  replyCompression_ = savedCompression_;
  requestCode_ = savedRequestCode_;
  replyEncoded_ = savedEncoded_;
}

int TBaseThread::WaitForCallbackResponse() {
  answerDeadline_ =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(ConnectionTimeoutMs());
  answerAwaited_ = true;
  struct TAwaited {
    bool& Flag;
    ~TAwaited() { Flag = false; }
  } awaited{answerAwaited_};
  while (!Terminated() && connected_) {
    if (std::chrono::steady_clock::now() >= answerDeadline_) return 0;
    const int received = ReceiveFrame();
    if (received != 1) return received;
    bool decoded = false;
    try {
      decoded = DecodeFrame();
    } catch (const EAbort&) {
      // The server stops, or the client hung up, while the frame was inflated: nothing to log.
      CloseConnection();
      return 2;
    } catch (const std::exception& e) {
      LogRepeatable(kLogError, kLogRequestFailed,
                    std::string("Internal error processing request [") + e.what() + "]", "",
                    "Internal error processing request");
      CloseConnection();
      return 2;
    }
    const uint16_t code = RequestCode();
    // A refused answer is no answer: the question's failure value stands.
    if (code == REQUEST_CALLBACKRESPONSE) return decoded ? 1 : 2;
    replyEncoded_ = false;
    if (!decoded) {
      if (code != kPingRequest) AnswerRefusedFrame();
    } else if (RefusedInCallback(code)) {
      SendInvalidRequestReply();
    } else {
      DispatchRequest(code);
    }
    if (code == kPingRequest || !connected_) continue;
    if (!replyEncoded_) SendInvalidRequestReply();
    if (!SendFrame()) CloseConnection();
    reply_.ReleaseIfLarge();
  }
  return 0;
}

template <typename TQuestion, typename TAnswer>
bool TBaseThread::Callback(uint16_t Kind, bool Await, TQuestion&& Question, TAnswer&& Answer) {
  // The one saved-reply slot holds the waiting handler's reply: a question asked while an answer
  // is awaited is not sent.
  if (inCallback_) return false;
  inCallback_ = true;
  SaveReply();
  bool answered = false;
  try {
    BeginReply(STORE_REMOTECALLBACK);
    reply_.WriteValue<uint16_t>(Kind);
    Question();
    EncodeFrame();
    if (!SendFrame()) CloseConnection();
    if (Await && WaitForCallbackResponse() == 1) {
      try {
        Answer();
        answered = true;
      } catch (const Exception&) {
        // A malformed answer counts as none.
      }
    }
  } catch (...) {
    RestoreReply();
    inCallback_ = false;
    throw;
  }
  RestoreReply();
  // What the question and the requests served meanwhile were built in.
  savedReply_.ReleaseIfLarge();
  inCallback_ = false;
  return answered || !Await;
}

bool TBaseThread::SendPasswordCallback() {
  uint8_t retry = 0;
  Callback(
      SendPasswordCallbackKind, true, [] {}, [&] { retry = request_.ReadValue<uint8_t>(); });
  return retry != 0;
}

bool TBaseThread::SendFilterCallback(const void* Record, int32_t RecordSize, int32_t FilterData) {
  uint8_t passes = 0;
  Callback(
      SendFilterCallbackKind, true,
      [&] {
        reply_.WriteParam(Record, RecordSize);
        reply_.WriteValue<int32_t>(FilterData);
      },
      [&] { passes = request_.ReadValue<uint8_t>(); });
  return passes != 0;
}

void TBaseThread::SendProgressCallback(uint16_t Percent) {
  Callback(
      SendProgressCallbackKind, false, [&] { reply_.WriteValue<uint16_t>(Percent); }, [] {});
}

void TBaseThread::SendAbortProgressCallback(uint16_t Percent, bool& Abort) {
  uint8_t answer = 0;
  const bool answered = Callback(
      SendAbortProgressCallbackKind, true,
      [&] {
        reply_.WriteValue<uint16_t>(Percent);
        reply_.WriteValue<uint8_t>(Abort ? 1 : 0);
      },
      [&] { answer = request_.ReadValue<uint8_t>(); });
  if (answered) Abort = answer != 0;
}

void TBaseThread::SendSteppedProgressCallback(const std::string& Step, uint16_t Percent) {
  Callback(
      SendSteppedProgressCallbackKind, false,
      [&] {
        reply_.WriteString(Step.substr(0, 255));
        reply_.WriteValue<uint16_t>(Percent);
      },
      [] {});
}

void TBaseThread::SendLogCallback(const std::string& Text) {
  Callback(
      SendLogCallbackKind, false, [&] { reply_.WriteString(Text.substr(0, 255)); }, [] {});
}

void TBaseThread::SendDataLostCallback(uint8_t Cause, const std::string& Context, bool& Continue,
                                       bool& StopAsking) {
  uint8_t continueAnswer = 0;
  uint8_t stopAnswer = 0;
  const bool answered = Callback(
      SendDataLostCallbackKind, true,
      [&] {
        reply_.WriteValue<uint8_t>(Cause);
        reply_.WriteString(Context.substr(0, 255));
        reply_.WriteValue<uint8_t>(Continue ? 1 : 0);
        reply_.WriteValue<uint8_t>(StopAsking ? 1 : 0);
      },
      [&] {
        continueAnswer = request_.ReadValue<uint8_t>();
        stopAnswer = request_.ReadValue<uint8_t>();
      });
  if (answered) {
    Continue = continueAnswer != 0;
    StopAsking = stopAnswer != 0;
  } else {
    Continue = false;
  }
}

void TBaseThread::SendProcedureProgressCallback(const std::string& Status, uint16_t Percent,
                                                uint8_t& Abort) {
  uint8_t answer = 0;
  const bool answered = Callback(
      SendProcedureProgressCallbackKind, true,
      [&] {
        reply_.WriteString(Status.substr(0, 255));
        reply_.WriteValue<uint16_t>(Percent);
        reply_.WriteValue<uint8_t>(Abort);
      },
      [&] { answer = request_.ReadValue<uint8_t>(); });
  if (answered) Abort = answer;
}

}  // namespace tablestore
