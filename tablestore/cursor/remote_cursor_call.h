// One request of a cursor of a remote session, in the order of every such request: the session's
// request (its lock held to the end, the connection made sure of) with the cursor's server handle
// as the first parameter, the position the cursor stands on where the request carries it, and the
// send that answers the server's questions on the cursor's behalf and raises the reply's error.
//
//   TRemoteCursorCall call(*this, REQUEST_REFRESH);
//   call.WritePosition();
//   call.Send();
//   ReadRemoteState();
#pragma once

#include <cstdint>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/remote_request.h"

namespace tablestore {

class TRemoteCursorCall {
 public:
  // The request with the cursor's server handle first.
  TRemoteCursorCall(TDataCursor& Cursor, uint16_t Code);
  // The request with another first parameter (the database's handle of the creation).
  TRemoteCursorCall(TDataCursor& Cursor, uint16_t Code, int32_t First);
  TRemoteCursorCall(const TRemoteCursorCall&) = delete;
  TRemoteCursorCall& operator=(const TRemoteCursorCall&) = delete;

  TFrameWriter& Params() { return request_.Params(); }
  // The position the server last reported: the bookmark, BOF and EOF.
  void WritePosition();
  // Sends the request and returns the reply's results. Unless the request cannot move the
  // position, its code becomes the cursor's last request code and the answers of an earlier read
  // are dropped first, so that nothing of a failed request is served later.
  TFrameReader& Send();
  // Sends a key search or a locate and reads its reply: whether the record was found, the
  // position the search left, and, when Out is given (the request asked for it), the record,
  // which becomes the cursor's current record and is copied to Out. Returns whether it was found.
  bool SendSearch(uint8_t* Out);
  TDataSession& Session() const { return session_; }

 private:
  TDataCursor& cursor_;
  TDataSession& session_;
  TRemoteRequest request_;
  uint16_t code_;
};

// Requests that never move a cursor's position: flushing, unlocking, semaphores, headers, BLOBs,
// filters being added, full-text parameters and callback answers.
bool RequestKeepsPosition(uint16_t Code);

}  // namespace tablestore
