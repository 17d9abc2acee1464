// TBaseThread: the thread that serves the connections of one listener, one connection at a time,
// and the server side of the frame protocol it speaks: receive a request frame, decode it, hand
// its code to the request handlers of the thread's class, and send the reply the handler built.
// A handler may ask the client a question (a callback frame) and wait for its answer; requests
// the client sends meanwhile are served in between.
//
// TServerThread (main port) and TAdminThread (administration port) derive from it.
//
// Ownership: its listener owns the thread object; the thread owns its frame buffers and its copy
// of the server's cipher. It points at its session while one is attached.
// Threads: everything here runs on the thread itself, except CloseConnection and Terminate, which
// any thread may call (the connection's socket is shut down, never closed, by another thread).
// Failures: a handler's exception becomes an error reply and the connection stays; a broken or
// stalled frame, a failed send or an exception out of the frame layer ends the connection.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/rtl/classes.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "tablestore/cursor/remote_protocol.h"
#include "tablestore/server/budget_shares.h"
#include "tablestore/server/login_throttle.h"
#include "tablestore/server/server_log.h"
#include "tablestore/storage/frame_codec.h"

namespace tablestore {

class TBaseSession;
class TDataServer;
class TServerListener;

// The context an error reply carries, in its order on the wire.
struct TReplyContext {
  std::string User{};
  std::string Database{};
  std::string Table{};
  std::string Field{};
  std::string Index{};
  std::string Message{};
  std::string Procedure{};
  std::string Event{};
  int32_t Line = 0;
  int32_t Column = 0;
};

// Raised by a handler for a request it must refuse as invalid (a handle that names nothing this
// session was given): answered with status 11308 and an empty context, not logged.
RTL_DECLARE_EXCEPTION(EInvalidRequest, Exception)

// The keep-alive ping: never answered.
constexpr uint16_t kPingRequest = 1;

class TBaseThread : public TObject {
 public:
  explicit TBaseThread(TDataServer& Server);
  // Waits for the thread's end.
  ~TBaseThread() override;
  TBaseThread(const TBaseThread&) = delete;
  TBaseThread& operator=(const TBaseThread&) = delete;

  // ---- The listener's side ----------------------------------------------------------------

  // Starts the thread on its first connection; later ones come from Listener.NextConnection.
  void Start(TServerListener& Listener, int Socket);
  void Join();
  // Asks the thread to stop after what it is doing.
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  // On the thread itself, for the work of a request that may run long: true when the thread is
  // asked to stop or the client has hung up (its socket closed, or shut for sending, so that no
  // further request nor the answer to a question can come). Work the client can no longer
  // receive would otherwise go on holding its CPU, files, locks and the session's place among
  // the logged-in connections. The socket is looked at no more than every kPeerCheckMs, whichever
  // of the thread's stop checks asks, so that a check asked at every record stays cheap.
  bool StopAsked();
  static constexpr int64_t kPeerCheckMs = 100;
  // On the thread itself, asked with StopAsked at each unit of a long table operation: raises
  // the refusal of work that would take more disk than it may (TServerThread; nothing here).
  virtual void PollDiskUse() {}
  // Shuts the connection's socket down, from any thread; errors are ignored.
  void CloseConnection();

  // ---- The connection, for sessions and the server ------------------------------------------

  TDataServer& Server() const { return server_; }
  TBaseSession* Session() const { return session_; }
  void SetSession(TBaseSession* Value) { session_ = Value; }
  const std::string& ClientAddress() const { return clientAddress_; }
  const std::string& ClientIdentity() const { return clientIdentity_; }
  int32_t ClientThreadId() const { return clientThreadId_; }
  bool IsEncrypted() const { return isEncrypted_; }
  int64_t ClientVersion() const { return clientVersion_; }
  // The operating system's id of the thread.
  uint32_t ThreadId() const { return threadId_; }

  // ---- Callbacks: questions to the client in the middle of a request ------------------------
  // Each sends its question; those that await an answer wait for the client's
  // REQUEST_CALLBACKRESPONSE and serve the client's other requests meanwhile. Without an answer
  // (time-out, bad frame, lost connection) the failure value stands. A callback asked while
  // another waits for its answer is not sent and gets its failure value.

  // True when the client added a password and opening should be tried again.
  bool SendPasswordCallback();
  // True when the record passes the client's filter.
  bool SendFilterCallback(const void* Record, int32_t RecordSize, int32_t FilterData);
  void SendProgressCallback(uint16_t Percent);
  void SendAbortProgressCallback(uint16_t Percent, bool& Abort);
  void SendSteppedProgressCallback(const std::string& Step, uint16_t Percent);
  void SendLogCallback(const std::string& Text);
  void SendDataLostCallback(uint8_t Cause, const std::string& Context, bool& Continue,
                            bool& StopAsking);
  void SendProcedureProgressCallback(const std::string& Status, uint16_t Percent, uint8_t& Abort);

  // ---- The frame codec, for the request handlers ------------------------------------------

  // 0 nothing arrived within the connection time-out, 1 a whole frame is held, 2 a bad, stalled
  // or broken frame.
  int ReceiveFrame();
  // Deciphers and decompresses the frame held; its parameters can then be read. A frame that is
  // more than its kind may carry, or one for which the user's share of the server's budget or the
  // budget has no room (its bytes as they arrived, or its inflated payload), is refused: false,
  // and it is answered with 15002 while the connection stays. A compressed payload that is
  // damaged or inflates past what any frame may hold raises 15002, which ends the connection; an
  // inflation that the thread's stop check cuts short raises EAbort.
  bool DecodeFrame();
  TFrameReader& Request() { return request_; }
  // Whose share of the server's budget this connection's bytes count against (TBudgetShares): its
  // user, ignoring case (before login: "@" and its address).
  std::string BudgetHolder() const;
  // For a handler whose work may take long or wait, once it has read its parameters and before it
  // sets to work: a request with payload bytes that no parameter read is refused with 15002;
  // otherwise the payload is let go, its bytes given back to the budget (what the
  // handler keeps it has copied). Other requests keep their payload until they are answered, and
  // bytes after their parameters are left alone: clients send some that no handler reads.
  void ParamsRead();
  uint16_t RequestCode() const { return requestCode_; }
  // Starts the reply with its status.
  void BeginReply(uint16_t Status = 0);
  TFrameWriter& Reply() { return reply_; }
  void EncodeFrame();
  bool SendFrame();
  void ProcessRequest();
  // An engine error's code and context, or 11279 with any other exception's message; logged.
  void SendErrorReply(const std::exception& Error);
  // Status 11308 with an empty context; not logged.
  void SendInvalidRequestReply();
  // A reply with Status and an error context (the layout of an error reply); not logged.
  void SendContextReply(uint16_t Status, const TReplyContext& Context);
  // Runs a handler; an exception of the platform's class becomes an error reply (11308 for
  // EInvalidRequest).
  template <typename THandler>
  void RunHandler(THandler&& Handler) {
    try {
      Handler();
    } catch (const EInvalidRequest&) {
      SendInvalidRequestReply();
    } catch (const Exception& e) {
      SendErrorReply(e);
    }
  }
  bool WaitForData(uint32_t Milliseconds);
  bool Connected() const { return connected_; }
  void SetCloseAfterReply() { closeAfterReply_ = true; }
  // Milliseconds the thread waits for the next frame: the configuration's time-out.
  uint32_t ConnectionTimeoutMs() const;
  // The milliseconds the connection has to log in, from its acceptance, whatever it sends
  // meanwhile (pings and refused requests included): a few seconds (TServerTimings), or the
  // configuration's time-out when that is shorter. A client sends CONNECTPARAMS and LOGIN within
  // milliseconds (and connects anew when it asked its user for the password meanwhile); without
  // the deadline, a connection that never logs in would hold its thread, its session and its
  // place among the listener's waiting connections for as long as it sends a ping within every
  // time-out, and one that sends nothing for a whole time-out.
  uint32_t LoginDeadlineMs() const;
  // The connection's session has logged in (or taken over a logged-in session).
  bool LoggedIn() const;
  // The largest frame the connection may send now: small until its session logs in.
  int32_t MaxIncomingFrame() const;
  // A frame of at most this many bytes is received without taking anything from the server's
  // budget: every frame before login is this small, and a connection holds one frame at a time,
  // so these bytes are bounded by the connections, and a user's small requests (the
  // administrator's among them) are served while big ones fill the budget.
  static constexpr int32_t kUncountedFrame = kMaxLoginFrameSize;

  // A log entry with this connection's data: its session (or SessionHandle when not -1) and the
  // request being served (or RequestCode when not -1). A client may cause whatever its connection
  // logs again and again, so every entry is written in full only while the client's address does
  // not repeat its kind too often (TDataServer::LogRepeatableEvent). The kind is Message itself,
  // a fixed text; an entry whose text varies goes through LogRepeatable.
  void Log(uint8_t Category, uint8_t Kind, const std::string& Message,
           const std::string& UserName = "", int32_t SessionHandle = -1, int32_t RequestCode = -1);
  // The same for a Message whose text varies (an error's message, a number): Key, a fixed text,
  // names its kind.
  void LogRepeatable(uint8_t Category, uint8_t Kind, const std::string& Message,
                     const std::string& UserName, const std::string& Key,
                     int32_t SessionHandle = -1, int32_t RequestCode = -1);

 protected:
  // Per connection: the state a connection starts with, and what it gives back at its end.
  virtual void StartConnection();
  virtual void EndConnection();
  // Serves one request; the base answers every code as invalid.
  virtual void DispatchRequest(uint16_t Code);
  // What a compressed request may inflate to: the room the user's share of the server's budget
  // and the budget have for the frame (TShareAllowance), and no limit by request code; its
  // inflation asks the thread's stop check.
  virtual TInflateLimits InflateLimits();
  // Called after an error reply's log entry, to log what the operator needs to know about its
  // cause; the base logs nothing more.
  virtual void LogErrorCause(const std::exception& /*Error*/) {}

  // The client data that CONNECTPARAMS and RECONNECT bring.
  void SetClientData(int64_t Version, bool Encrypted, const std::string& Identity,
                     int32_t ThreadId);
  // Reads CONNECTPARAMS (client version, encrypted, identity, thread id) into the client data.
  // An identity with a character that a name match or a path reads specially (a wildcard, a path
  // delimiter, a control character, a blank at either end) raises 15002, as broken input.
  void ReadConnectParams();
  // Reads RECONNECT (client version, old handle, encrypted, identity, thread id) into the client
  // data, its identity checked as above; the old handle.
  int32_t ReadReconnectParams();
  // True when the client version is 4 point anything.
  bool SupportedClientVersion() const;
  // The user name and password of a LOGIN, whose block is deciphered with the server's cipher
  // whether or not the connection is enciphered; 15002 for a block cut short.
  void ReadLoginBlock(std::string& UserName, std::string& Password);

  // A LOGIN's place in the turns of its name from its address (TLoginThrottle), or a RECONNECT's
  // among those of its address, held until it is answered.
  class TLoginTurn {
   public:
    TLoginTurn() = default;
    TLoginTurn(TLoginThrottle& Throttle, TLoginThrottle::TTurn Turn)
        : throttle_(&Throttle), turn_(std::move(Turn)) {}
    ~TLoginTurn() {
      if (throttle_ != nullptr) throttle_->EndTurn(turn_);
    }
    TLoginTurn(TLoginTurn&& Other) noexcept
        : throttle_(std::exchange(Other.throttle_, nullptr)),
          turn_(std::move(Other.turn_)),
          go_(Other.go_) {}
    TLoginTurn& operator=(TLoginTurn&&) = delete;
    // The password may be checked now.
    bool Go() const { return go_; }
    void SetGo() { go_ = true; }

   private:
    TLoginThrottle* throttle_ = nullptr;
    TLoginThrottle::TTurn turn_;
    bool go_ = false;
  };
  // Before a LOGIN's password is checked: waits for the login's turn among those of UserName from
  // the client's address on this port, which comes the delay that the failed logins of the
  // address and of UserName earn after the one before (logged with UserName). When too many of
  // them wait already, answers 11281 at once (logged), its message saying that the address is
  // throttled. Not Go when refused, or when the connection closed or the thread was stopped
  // meanwhile (the login is then not answered).
  TLoginTurn AwaitLoginTurn(const std::string& UserName);
  // The same for a RECONNECT of the session Handle (logged with it): never refused, it waits
  // the turn that its address's failures earn.
  TLoginTurn AwaitReconnectTurn(int32_t Handle);
  // Waits for a turn taken and not refused (a login's or a RECONNECT's), its wait logged as
  // What's with UserName and SessionHandle.
  TLoginTurn AwaitTurn(TLoginThrottle::TTurn Turn, const std::string& What,
                       const std::string& UserName, int32_t SessionHandle);
  // The port whose turns the connection's logins take (the main port's; TAdminThread's own).
  virtual TLoginThrottle::TPort LoginPort() const { return TLoginThrottle::TPort::Main; }
  // Counts whether the LOGIN's password for UserName was correct, for its address and the name.
  void CountLogin(bool Correct, const std::string& UserName);
  // Waits until the clock (Now()) reaches Moment; false as soon as the connection closes or the
  // thread is asked to stop.
  bool WaitUntil(TDateTime Moment);

  // Answers a refused connection request with Status, logged as a warning of Kind (with the
  // session handle the client sent when SessionHandle is not -1); false.
  bool RefuseConnection(uint16_t Status, uint8_t Kind, const std::string& Text,
                        const std::string& UserName = "", int32_t SessionHandle = -1);
  // Answers an accepted CONNECTPARAMS with the session's handle and the server's version.
  bool AcceptConnection(const std::string& Text);
  // One attempt of a RECONNECT to take a session over, made under the session list's lock.
  // NotFound and Guessed: no session may be taken over by the handle, Guessed when the handle
  // is a guess (TDataServer::GuessedSessionHandle).
  enum class TTakeOver { Taken, NotFound, Guessed, Busy, Refused };
  // First waits the turn that the failed logins and guessed handles of the client's address earn
  // (TLoginThrottle, AwaitReconnectTurn), so that a right guess is answered no sooner than a
  // wrong one. Then attempts the takeover until it succeeds, no session is found (a guessed
  // handle counted as a failure of the address, any other keeping the address's failures from
  // being forgotten) or the attempt refuses (having answered); a busy session is tried again
  // after a while, without the lock. A session taken over counts a connection of its user (else
  // 11282).
  bool TakeOverSession(std::recursive_mutex& ListLock, int32_t Handle,
                       const std::function<TTakeOver()>& Attempt, const std::string& NotFoundText,
                       const std::string& AcceptedText);

  // The user connection this connection counts: taken by a LOGIN or RECONNECT, given back once.
  // Counting another user gives the previous one's connection back; false (nothing changes)
  // when the user has no connection left.
  bool CountUserConnection(const std::string& UserName);
  // CountUserConnection for a LOGIN: when the user has no connection left, the refusal is logged
  // and answered (11282) and the answer is false.
  bool CountLoginConnection(const std::string& UserName);
  void ReleaseUserConnection();

 private:
  // A log entry with this connection's data (see Log).
  TLogEntry LogEntry(uint8_t Category, uint8_t Kind, const std::string& Message,
                     const std::string& UserName, int32_t SessionHandle, int32_t RequestCode) const;
  void Run(TServerListener& Listener, int Socket);
  void ClientExecute();
  // Receives exactly Count bytes into the request buffer, each wait bounded by the time-out.
  bool ReceiveInto(int32_t Count, uint32_t TimeoutMs);
  // Receives and drops Count bytes, each wait bounded by the time-out.
  bool Drain(int32_t Count, uint32_t TimeoutMs);
  // Receives up to Room bytes into Into, waiting at most TimeoutMs for the first to arrive: the
  // count received, or 0 when the time ran out, the thread was told to stop or the peer closed
  // (then the connection is marked closed).
  int32_t ReceiveSome(uint8_t* Into, int32_t Room, uint32_t TimeoutMs);
  // What becomes of a frame once its start is received: taken in, refused (its rest then drained,
  // never kept, and its code and compression kept for the answer) or broken (cut short).
  enum class TAdmission { Admitted, Refused, Broken };
  // After the start of a frame of Total bytes: refused when it is larger than its kind may carry,
  // or when it is larger than kUncountedFrame and its bytes do not fit its user's share of the
  // server's budget or the budget (TShareAllowance); an admitted frame of that size holds its bytes
  // there as they arrive (TFrameReader::HoldFrame). The frame's first enciphered block is read to
  // learn its code.
  TAdmission AdmitFrame(int32_t Total, uint32_t TimeoutMs);
  // Answers a refused frame with 15002 and keeps the connection.
  void AnswerRefusedFrame();
  // Lets go of the request frame: its bytes go back to the user's share and the budget.
  void ReleaseRequest();
  bool WaitForWrite(uint32_t Milliseconds);
  // A wait of the socket of at most Milliseconds, cut to what is left of the login deadline
  // while the connection has not logged in, and of the answer's deadline while a callback's
  // answer is awaited (0 once the deadline has passed).
  uint32_t BoundedWait(uint32_t Milliseconds) const;
  // The connection has not logged in and its login deadline has passed.
  bool LoginOverdue() const;
  // Waits for the answer to a question (see the callback exchange), serving the client's other
  // requests meanwhile, at most the connection time-out from the question in all: pings and
  // requests served do not put the deadline back, so that a client cannot keep a handler (and
  // the locks its work holds, a table's read lock under a callback filter) waiting for ever.
  // 0 when the deadline passed or the connection closed, else as ReceiveFrame.
  int WaitForCallbackResponse();
  // The callback exchange: the question written by Question, then with Await the answer read by
  // Answer. False when the answer did not come (or the question was not sent).
  template <typename TQuestion, typename TAnswer>
  bool Callback(uint16_t Kind, bool Await, TQuestion&& Question, TAnswer&& Answer);
  void SaveReply();
  void RestoreReply();
  // The cipher for frames of this connection now, nil while they travel plain.
  std::vector<uint8_t>* FrameCipher();
  std::string PeerAddress() const;

  friend class TServerListener;

  TDataServer& server_;
  // The listener that started the thread; set before it runs.
  TServerListener* listener_ = nullptr;
  std::thread thread_;
  // The next connection the listener hands the idle thread; under the listener's lock.
  int pendingSocket_ = -1;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> connected_{false};
  // The socket; other threads only shut it down, under the lock.
  std::mutex socketLock_;
  int socket_ = -1;
  // Wakes WaitUntil when the connection closes.
  std::mutex wakeLock_;
  std::condition_variable wakeSignal_;
  uint32_t threadId_ = 0;
  // When StopAsked last looked at the socket, and whether the client had hung up then; only the
  // thread itself uses them.
  std::chrono::steady_clock::time_point peerCheckedAt_{};
  bool peerGone_ = false;

  TBaseSession* session_ = nullptr;
  // When the connection must have logged in, and whether the listener was told it has.
  std::chrono::steady_clock::time_point loginDeadline_{};
  bool admitted_ = false;
  // When the answer to the question being asked must have come, while one is awaited.
  std::chrono::steady_clock::time_point answerDeadline_{};
  bool answerAwaited_ = false;
  bool firstFramePending_ = false;
  bool closeAfterReply_ = false;
  int64_t clientVersion_ = 0;
  bool isEncrypted_ = false;
  std::vector<uint8_t> cipher_;
  std::string clientAddress_;
  std::string clientIdentity_;
  int32_t clientThreadId_ = 0;

  // Whose share of the budget the request frame's bytes are taken from: the connection's user
  // when the frame started to arrive. Declared before the frame, which gives back to it at its end.
  TShareAllowance frameAllowance_;
  TFrameReader request_;
  uint16_t requestCode_ = 0;
  // The frame received was refused unread (past its kind's cap, or without room in the budget);
  // its code and compression level.
  bool frameRefused_ = false;
  uint16_t refusedCode_ = 0;
  uint8_t refusedCompression_ = 0;
  TFrameWriter reply_;
  uint16_t replyStatus_ = 0;
  uint8_t replyCompression_ = 0;
  bool replyEncoded_ = false;
  // The reply kept aside while a callback question is out.
  TFrameWriter savedReply_;
  uint16_t savedStatus_ = 0;
  uint8_t savedCompression_ = 0;
  uint16_t savedRequestCode_ = 0;
  bool savedEncoded_ = false;
  bool inCallback_ = false;
  // The user whose connection this connection counts; empty when none.
  std::string countedUser_;
};

}  // namespace tablestore
