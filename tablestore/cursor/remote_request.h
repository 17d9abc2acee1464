// One request of a remote session, in the order every remote operation follows: take the session
// lock, make sure of the connection, build the parameters, send and wait, raise the server's error,
// read the results, and give the lock back, also when a step fails.
//
//   TRemoteRequest request(Session, REQUEST_TABLEEXISTS);
//   request.Params().WriteString(TableName);
//   TFrameReader& reply = request.Send();
//   const bool exists = reply.ReadValue<uint8_t>() != 0;
#pragma once

#include <cstdint>

#include "tablestore/cursor/data_session.h"

namespace tablestore {

class TRemoteRequest {
 public:
  // Takes the lock, reconnects when needed (11280 when it cannot) and starts the request.
  TRemoteRequest(TDataSession& Session, uint16_t Code) : session_(Session) {
    session_.Lock();
    try {
      session_.CheckConnected();
      session_.BeginRequest(Code);
    } catch (...) {
      session_.Unlock();
      throw;
    }
  }
  ~TRemoteRequest() { session_.Unlock(); }
  TRemoteRequest(const TRemoteRequest&) = delete;
  TRemoteRequest& operator=(const TRemoteRequest&) = delete;

  TFrameWriter& Params() { return session_.RequestParams(); }
  // Sends the request, answers the server's callbacks (those other than 0 and 7 through
  // Callbacks) and raises the reply's error; the reply's results follow.
  TFrameReader& Send(const TRemoteCallbackProc& Callbacks = {}) {
    session_.SendRequestAndWait(Callbacks);
    session_.CheckReplyError();
    return session_.ReplyParams();
  }
  TFrameReader& Reply() { return session_.ReplyParams(); }
  // The next result as text, its first 255 characters kept.
  std::string ReadText() { return session_.ReadReplyText(); }

 private:
  TDataSession& session_;
};

}  // namespace tablestore
