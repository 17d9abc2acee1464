// The remote side of TDataSession: the connection to the database server, the request cycle with
// its frames, callbacks and error replies, logging in and out, reconnecting, the keep-alive ping
// and the trace records.
//
// Resending: a request whose frame did not wholly leave never reached the server and goes again
// after a reconnect; a request that did leave may have run there (an append whose reply was lost,
// a read that moved the cursor), so it goes again only when running it twice changes nothing
// (RequestIsRepeatable). Any other such failure reconnects (when the hook agrees) so that the
// session and its open objects stay usable, and raises 11276.
#include <algorithm>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/exceptions.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/quiet_step.h"
#include "tablestore/cursor/remote_link.h"
#include "tablestore/cursor/remote_param_set.h"
#include "tablestore/cursor/remote_protocol.h"
#include "tablestore/cursor/remote_request.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/lib/string_utils.h"
#include "tablestore/storage/lib/thread_timer.h"
#include "tablestore/storage/request_codes.h"
#include "tablestore/storage/store_engine_error.h"

namespace tablestore {

namespace {

constexpr int32_t kLoginAttempts = 3;
constexpr uint8_t kTraceConnect = 0;
constexpr uint8_t kTraceReconnect = 1;
constexpr uint8_t kTraceDisconnect = 2;
constexpr uint8_t kTraceRequest = 3;
constexpr uint8_t kTraceReply = 4;
constexpr uint16_t kPingCode = 1;

// This process on the server's lists: the computer's name followed by the process id.
std::string ClientIdentity() {
  return OsGetComputerName() + std::to_string(OsGetCurrentProcessId());
}

void AppendText(std::vector<uint8_t>& Block, const std::string& Text) {
  const std::string text = Text.substr(0, kMaxReplyText);
  Block.push_back(static_cast<uint8_t>(text.size()));
  Block.insert(Block.end(), text.begin(), text.end());
}

}  // namespace

// ---- Settings that act on the connection --------------------------------------------------------

void TDataSession::SetRemotePing(bool Value) {
  if (remotePing_ == Value) return;
  remotePing_ = Value;
  if (Value) {
    StartPing();
  } else {
    StopPing();
  }
}

void TDataSession::SetRemotePingInterval(int32_t Value) {
  if (remotePingInterval_ == Value) return;
  remotePingInterval_ = Value;
  StartPing();
}

// ---- Transport ----------------------------------------------------------------------------------

std::vector<uint8_t>* TDataSession::FrameCipher() {
  return !handshake_ && remoteEncryption_ ? &frameCipher_ : nullptr;
}

void TDataSession::Trace(uint8_t Kind, uint32_t StartTick, uint16_t Code, int32_t Length) {
  if (!remoteTrace_ || !remoteTraceHook_.Assigned()) return;
  TRemoteTraceRecord record;
  record.EventTime = Now();
  record.Kind = Kind;
  record.Milliseconds = static_cast<int32_t>(OsGetTickCount() - StartTick);
  record.RemoteEncryption = remoteEncryption_;
  record.RemoteCompression = remoteCompression_;
  record.RemoteHost = remoteHost_;
  record.RemoteAddress = remoteAddress_;
  record.RemotePort = remotePort_;
  record.RemoteService = remoteService_;
  record.RemoteUser = remoteUser_;
  if (Kind == kTraceRequest) {
    record.RequestCode = Code;
    record.RequestName = TDataEngine::RequestName(Code);
    record.RequestLength = Length;
  } else if (Kind == kTraceReply) {
    record.ReplyCode = Code;
    record.ReplyName = TDataEngine::ErrorCodeName(Code);
    record.ReplyLength = Length;
  }
  remoteTraceHook_.Procedure(remoteTraceHook_.Owner, record);
}

bool TDataSession::AskReconnect() {
  bool reconnect = true;
  if (remoteReconnect_.Assigned()) remoteReconnect_.Procedure(remoteReconnect_.Owner, reconnect);
  return reconnect;
}

void TDataSession::OpenSocket(uint8_t TraceKind) {
  const uint32_t start = OsGetTickCount();
  auto socket = std::make_unique<TDataSocket>();
  const uint32_t timeout = uint32_t(std::max<uint16_t>(remoteTimeout_, 1)) * RemoteSecondMs();
  if (!socket->Open(remoteHost_, remoteAddress_, remoteService_, remotePort_, timeout)) {
    engine_.RaiseError(STORE_REMOTECONNECT,
                       {.Server = GetServerName(), .Message = socket->Error()});
  }
  socket_ = std::move(socket);
  connected_ = true;
  Trace(TraceKind, start, 0, 0);
}

int32_t TDataSession::TransmitFrame(const TFrameWriter& Frame, uint16_t Code) {
  const uint32_t start = OsGetTickCount();
  const int32_t total = Frame.Total();
  const bool progress = remoteSendProgress_.Assigned();
  if (progress) remoteSendProgress_.Procedure(remoteSendProgress_.Owner, 0, 0);
  const int32_t step = GetProgressPercentStep();
  int32_t sent = 0;
  int32_t reported = 0;
  while (connected_ && socket_ && sent < total) {
    const int32_t n =
        socket_->Send(Frame.Frame() + sent, std::min(total - sent, kFrameTransferChunk));
    if (n <= 0) break;
    sent += n;
    const int32_t percent = static_cast<int32_t>(int64_t(sent) * 100 / total);
    if (progress && sent < total && percent >= reported + step) {
      reported = percent;
      remoteSendProgress_.Procedure(remoteSendProgress_.Owner, sent, percent);
    }
  }
  if (sent == total) {
    if (progress) remoteSendProgress_.Procedure(remoteSendProgress_.Owner, total, 100);
    Trace(kTraceRequest, start, Code, total);
  }
  return sent;
}

int TDataSession::ReceiveFrame() {
  const uint32_t timeout = uint32_t(std::max<uint16_t>(remoteTimeout_, 1)) * RemoteSecondMs();
  reply_.Reset();
  if (!socket_ || !socket_->WaitReadable(timeout)) return 0;
  const bool progress = remoteReceiveProgress_.Assigned();
  if (progress) remoteReceiveProgress_.Procedure(remoteReceiveProgress_.Owner, 0, 0);
  // Reads until the frame holds End bytes. A piece that does not come within the time-out is a
  // failure: a reply that stalls in the middle would otherwise hold the session for ever.
  auto receiveTo = [&](int32_t End, bool Report, int32_t Total, int32_t& Reported) {
    const int32_t step = GetProgressPercentStep();
    while (reply_.ReceivedCount() < End) {
      int32_t room = 0;
      uint8_t* space =
          reply_.ReceiveSpace(std::min(End - reply_.ReceivedCount(), kFrameTransferChunk), room);
      const int32_t n = socket_->Receive(space, room, timeout);
      if (n <= 0) return false;
      reply_.Received(n);
      const int32_t percent = static_cast<int32_t>(int64_t(reply_.ReceivedCount()) * 100 / Total);
      if (Report && reply_.ReceivedCount() < Total && percent >= Reported + step) {
        Reported = percent;
        remoteReceiveProgress_.Procedure(remoteReceiveProgress_.Owner, reply_.ReceivedCount(),
                                         percent);
      }
    }
    return true;
  };
  int32_t reported = 0;
  if (!receiveTo(kFramePlainBytes, false, 1, reported)) return 2;
  // Only a frame that starts with a known signature and a sane total is read on; the buffer
  // grows as the bytes really arrive, never to a total that was merely announced.
  const int32_t total = CheckFrameStart(engine_, reply_.Data(), kMaxFrameSize);
  if (total < 0) return 2;
  if (!receiveTo(total, progress, total, reported)) return 2;
  if (progress) remoteReceiveProgress_.Procedure(remoteReceiveProgress_.Owner, total, 100);
  return 1;
}

void TDataSession::SendCallbackResponse(const void* Bytes, int32_t Count) {
  TFrameWriter frame;
  frame.Begin();
  frame.WriteParam(Bytes, Count);
  SendCallbackFrame(frame);
}

void TDataSession::SendCallbackFlags(std::initializer_list<uint8_t> Flags) {
  TFrameWriter frame;
  frame.Begin();
  for (const uint8_t flag : Flags) frame.WriteValue<uint8_t>(flag);
  SendCallbackFrame(frame);
}

void TDataSession::SendCallbackFrame(TFrameWriter& Frame) {
  Frame.Encode(engine_, REQUEST_CALLBACKRESPONSE, remoteCompression_, FrameCipher());
  if (TransmitFrame(Frame, REQUEST_CALLBACKRESPONSE) != Frame.Total()) {
    Disconnect();
    engine_.RaiseError(STORE_REMOTECOMMLOST, {.Server = GetServerName()});
  }
}

int32_t TDataSession::ReceiveReply() {
  for (;;) {
    const uint32_t start = OsGetTickCount();
    const int received = ReceiveFrame();
    if (received == 0) {
      bool stayConnected = false;
      if (remoteTimeoutHook_.Assigned()) {
        remoteTimeoutHook_.Procedure(remoteTimeoutHook_.Owner, stayConnected);
      }
      if (stayConnected) continue;
      Disconnect();
      throw EAbort();
    }
    if (received != 1) {
      Disconnect();
      engine_.RaiseError(STORE_REMOTECOMMLOST, {.Server = GetServerName()});
    }
    try {
      reply_.Decode(engine_, FrameCipher(), kMaxFrameSize);
      replyCode_ = reply_.Header().Code;
      Trace(kTraceReply, start, replyCode_, kFrameHeaderSize + reply_.Header().PayloadLength);
      if (replyCode_ != STORE_REMOTECALLBACK) return -1;
      const uint16_t kind = reply_.ReadValue<uint16_t>();
      if (kind == SendPasswordCallbackKind) {
        // The hook typically adds a password, a request of its own, before it answers.
        uint8_t answer = 0;
        RunKeepingRequest([&] { answer = DoPassword() ? 1 : 0; });
        SendCallbackResponse(&answer, 1);
        continue;
      }
      if (kind == SendProcedureProgressCallbackKind) {
        const std::string status = ReadReplyText();
        const uint16_t percent = reply_.ReadValue<uint16_t>();
        uint8_t abort = reply_.ReadValue<uint8_t>();
        if (procedureProgress_.Assigned()) {
          RunKeepingRequest(
              [&] { procedureProgress_.Procedure(procedureProgress_.Owner, status, percent, abort); });
        }
        SendCallbackResponse(&abort, 1);
        continue;
      }
      return kind;
    } catch (const EStoreEngineError& e) {
      // A reply that cannot be read leaves the exchange out of step (the server may be waiting
      // for a callback's answer): the connection goes.
      if (e.ErrorCode() != STORE_REMOTECOMMLOST) Disconnect();
      throw;
    }
  }
}

void TDataSession::AnswerCallback(uint16_t Kind, const TRemoteCallbackProc& Callbacks) {
  if (!Callbacks) {
    Disconnect();
    engine_.RaiseError(STORE_UNCOMPRESS, {.Server = GetServerName()});
  }
  try {
    RunKeepingRequest([&] { Callbacks(Kind); });
  } catch (const EStoreEngineError& e) {
    if (e.ErrorCode() != STORE_REMOTECOMMLOST) Disconnect();
    throw;
  } catch (...) {
    Disconnect();
    throw;
  }
}

void TDataSession::RunKeepingRequest(const std::function<void()>& Hook) {
  // A request sent from inside the hook is built in the session's request buffer. Were the
  // waiting request's frame and code left there, a failure after the answer would resend the
  // hook's request in its place and take its reply for the waiting request's.
  TFrameWriter waiting;
  waiting.Swap(request_);
  const uint16_t code = requestCode_;
  const bool repeatable = requestRepeatable_;
  const auto restore = [&] {
    request_.Swap(waiting);
    requestCode_ = code;
    requestRepeatable_ = repeatable;
  };
  try {
    Hook();
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

// ---- The request cycle --------------------------------------------------------------------------

void TDataSession::BeginRequest(uint16_t Code) {
  requestCode_ = Code;
  requestRepeatable_ = RequestIsRepeatable(Code);
  request_.Begin();
}

void TDataSession::SendRequestAndWait(const TRemoteCallbackProc& Callbacks) {
  request_.Encode(engine_, requestCode_, remoteCompression_, FrameCipher());
  for (int attempt = 0;; ++attempt) {
    // A connection the server closed since the last request is replaced before the frame goes.
    if (connected_ && socket_->PeerClosed()) Disconnect();
    CheckConnected();
    const int32_t sent = TransmitFrame(request_, requestCode_);
    const bool whole = sent == request_.Total();
    if (whole) {
      try {
        for (;;) {
          const int32_t kind = ReceiveReply();
          if (kind < 0) return;
          AnswerCallback(static_cast<uint16_t>(kind), Callbacks);
        }
      } catch (const EStoreEngineError& e) {
        if (e.ErrorCode() != STORE_REMOTECOMMLOST) throw;
      }
    }
    Disconnect();
    const bool again = attempt == 0 && (!whole || requestRepeatable_);
    if (again) {
      if (!AskReconnect()) break;
      Reconnect();
      continue;
    }
    // The server may have run the request: it is not sent twice. The session comes back for the
    // requests that follow.
    if (attempt == 0 && AskReconnect()) Quietly([this] { Reconnect(); });
    break;
  }
  engine_.RaiseError(STORE_REMOTECOMMLOST, {.Server = GetServerName()});
}

std::string TDataSession::ReadReplyText() {
  std::vector<uint8_t> bytes = reply_.ReadBytes(kMaxFrameSize);
  const size_t count = std::min(bytes.size(), kMaxReplyText);
  return std::string(reinterpret_cast<const char*>(bytes.data()), count);
}

void TDataSession::CheckReplyError() {
  if (replyCode_ == 0) return;
  std::string texts[8];
  for (std::string& text : texts) text = ReadReplyText();
  int32_t line = 0;
  int32_t column = 0;
  // A refusal of the connection request comes before the server's version is known; it carries
  // the numbers when the server sent them.
  if (serverVersion_.Raw() >= kLineColumnVersion || (handshake_ && !reply_.AtEnd())) {
    line = reply_.ReadValue<int32_t>();
    column = reply_.ReadValue<int32_t>();
  }
  engine_.RaiseError(replyCode_, {.Server = GetServerName(),
                                  .User = texts[0],
                                  .Database = texts[1],
                                  .Table = texts[2],
                                  .Field = texts[3],
                                  .Index = texts[4],
                                  .Message = texts[5],
                                  .Procedure = texts[6],
                                  .Event = texts[7],
                                  .Line = line,
                                  .Column = column});
}

// ---- Connection life cycle ----------------------------------------------------------------------

void TDataSession::CheckConnected() {
  if (connected_) return;
  if (AskReconnect()) {
    Reconnect();
    return;
  }
  engine_.RaiseError(STORE_REMOTECONNECT, {.Server = GetServerName()});
}

void TDataSession::SendConnectParams(uint16_t Code) {
  struct THandshake {
    bool& Flag;
    explicit THandshake(bool& F) : Flag(F) { Flag = true; }
    ~THandshake() { Flag = false; }
  } handshake(handshake_);
  TFrameWriter frame;
  frame.Begin();
  frame.WriteValue<int64_t>(kWireEngineVersion);
  if (Code == REQUEST_RECONNECT) frame.WriteValue<int32_t>(serverSessionHandle_);
  frame.WriteValue<uint8_t>(remoteEncryption_ ? 1 : 0);
  frame.WriteString(ClientIdentity());
  frame.WriteValue<int32_t>(static_cast<int32_t>(OsGetCurrentThreadId()));
  frame.Encode(engine_, Code, remoteCompression_, nullptr);
  if (TransmitFrame(frame, Code) != frame.Total()) {
    Disconnect();
    engine_.RaiseError(STORE_REMOTECOMMLOST, {.Server = GetServerName()});
  }
  if (ReceiveReply() >= 0) {
    Disconnect();
    engine_.RaiseError(STORE_UNCOMPRESS, {.Server = GetServerName()});
  }
  try {
    CheckReplyError();
    if (Code == REQUEST_CONNECTPARAMS) {
      const int32_t handle = reply_.ReadValue<int32_t>();
      const int64_t version = reply_.ReadValue<int64_t>();
      serverSessionHandle_ = handle;
      serverVersion_ = Currency::FromRaw(version);
    }
  } catch (...) {
    Disconnect();
    throw;
  }
}

void TDataSession::Connect() {
  if (connected_) return;
  TSectionGuard guard(sessionLock_);
  serverSessionHandle_ = 0;
  OpenSocket(kTraceConnect);
  try {
    TMD5Digest key{};
    MD5OfString(remoteEncryptionPassword_, key);
    frameCipher_ = engine_.CryptoInit(key.data(), static_cast<int32_t>(key.size()));
  } catch (const Exception& e) {
    Disconnect();
    engine_.RaiseError(STORE_REMOTECONNECT, {.Server = GetServerName(), .Message = e.what()});
  }
  SendConnectParams(REQUEST_CONNECTPARAMS);
}

void TDataSession::Reconnect() {
  if (connected_) return;
  TSectionGuard guard(sessionLock_);
  OpenSocket(kTraceReconnect);
  // The request being built stays in its own buffer: the reconnection goes in a frame of its own.
  SendConnectParams(REQUEST_RECONNECT);
}

void TDataSession::Disconnect() {
  TSectionGuard guard(sessionLock_);
  if (!socket_) return;
  const uint32_t start = OsGetTickCount();
  socket_->Close();
  if (connected_) {
    connected_ = false;
    Trace(kTraceDisconnect, start, 0, 0);
  }
  socket_.reset();
}

void TDataSession::Login() {
  std::string user = remoteUser_;
  std::string password = remotePassword_;
  for (int32_t attempt = 1;; ++attempt) {
    if (user.empty() || password.empty()) {
      const bool given =
          remoteLogin_.Assigned() && remoteLogin_.Procedure(remoteLogin_.Owner, user, password);
      if (!given) {
        Disconnect();
        throw EAbort();
      }
    }
    std::vector<uint8_t> block;
    AppendText(block, user);
    AppendText(block, password);
    block.resize((block.size() + 7) / 8 * 8, 0);
    uint16_t status = 0;
    {
      TSectionGuard guard(sessionLock_);
      // The server closes a connection that has not logged in within a few seconds of its
      // acceptance, as it does while a person types the password asked for here: before a login
      // there is no session to take over, so a connection closed meanwhile is made anew.
      if (connected_ && socket_->PeerClosed()) Disconnect();
      if (!connected_) Connect();
      // The block is enciphered whether or not the frames are.
      engine_.EncryptBuffer(frameCipher_, block.data(), static_cast<int32_t>(block.size()));
      BeginRequest(REQUEST_LOGIN);
      request_.WriteValue<int32_t>(static_cast<int32_t>(block.size()));
      request_.WriteParam(block.data(), static_cast<int32_t>(block.size()));
      SendRequestAndWait();
      status = replyCode_;
      if (status != 0 && (status != STORE_REMOTEINVLOGIN || attempt == kLoginAttempts)) {
        // The refusal with the context the server gave it (a throttled login says why).
        try {
          CheckReplyError();
        } catch (...) {
          Disconnect();
          throw;
        }
      }
    }
    if (status == 0) {
      remoteUser_ = user.substr(0, kMaxReplyText);
      remotePassword_ = password.substr(0, kMaxReplyText);
      loggedIn_ = true;
      StartPing();
      return;
    }
    user.clear();
    password.clear();
  }
}

void TDataSession::SendSessionParams() {
  TSectionGuard guard(sessionLock_);
  BeginRequest(REQUEST_SESSIONPARAMS);
  request_.WriteValue<uint8_t>(forceBufferFlush_ ? 1 : 0);
  request_.WriteValue<uint8_t>(strictChangeDetection_ ? 1 : 0);
  request_.WriteValue<uint8_t>(lockRetryCount_);
  request_.WriteValue<uint16_t>(lockWaitTime_);
  request_.WriteValue<uint8_t>(static_cast<uint8_t>(lockProtocol_));
  request_.WriteValue<uint16_t>(progressSteps_);
  SendRequestAndWait();
  CheckReplyError();
}

void TDataSession::SendWithoutReply(uint16_t Code) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (connected_) {
      TFrameWriter frame;
      frame.Begin();
      frame.Encode(engine_, Code, remoteCompression_, FrameCipher());
      if (!socket_->PeerClosed() && TransmitFrame(frame, Code) == frame.Total()) return;
      Disconnect();
    }
    if (attempt == 1 || !AskReconnect()) return;
    Quietly([this] { Reconnect(); });
  }
}

void TDataSession::Logout() {
  if (!loggedIn_) return;
  StopPing();
  TSectionGuard guard(sessionLock_);
  Quietly([this] { SendWithoutReply(REQUEST_LOGOUT); });
  loggedIn_ = false;
  Disconnect();
}

// ---- Keep-alive ---------------------------------------------------------------------------------

void TDataSession::StartPing() {
  if (!loggedIn_ || !remotePing_) return;
  StopPing();
  std::lock_guard<std::mutex> guard(pingLock_);
  pingThread_ = std::make_unique<TPingThread>([this] { Ping(); });
  pingThread_->Start();
  pingTimer_ = std::make_unique<TThreadTimer>();
  pingTimer_->SetInterval(uint32_t(std::max(remotePingInterval_, 1)) * RemoteSecondMs());
  pingTimer_->SetOnTimer([this](TThreadTimer*) {
    if (!pingPending_.exchange(true)) pingThread_->Signal();
  });
  pingTimer_->SetEnabled(true);
}

void TDataSession::StopPing() {
  std::lock_guard<std::mutex> guard(pingLock_);
  // The timer stops first and waits for a tick in progress, so nothing signals a thread that is
  // going away.
  if (pingTimer_) pingTimer_->SetEnabled(false);
  pingTimer_.reset();
  if (pingThread_) {
    pingThread_->Stop();
    pingThread_.reset();
  }
  pingPending_ = false;
}

void TDataSession::Ping() {
  {
    TSectionGuard guard(sessionLock_);
    Quietly([this] {
      CheckConnected();
      SendWithoutReply(kPingCode);
    });
  }
  pingPending_ = false;
}

}  // namespace tablestore

namespace tablestore {

// ---- Passwords and databases of a remote session ------------------------------------------------

void TDataSession::RemotePasswordRequest(uint16_t Code, const std::string* Password) {
  // The server keeps the passwords; the local lists stay as they are.
  TRemoteRequest request(*this, Code);
  if (Password != nullptr) request.Params().WriteString(Password->substr(0, kMaxReplyText));
  request.Send();
}

TDataDirectory* TDataSession::RemoteOpenDataDirectory(const std::string& DatabaseName) {
  TRemoteRequest request(*this, REQUEST_OPENDATADIR);
  const std::string name = Trim(DatabaseName);
  if (TDataDirectory* database = FindServerDatabase(name)) {
    database->AddRef();
    return database;
  }
  request.Params().WriteString(DatabaseName.substr(0, kMaxReplyText));
  TFrameReader& reply = request.Send();
  const int32_t handle = reply.ReadValue<int32_t>();
  const bool readOnly = reply.ReadValue<uint8_t>() != 0;
  auto database = std::make_unique<TDataDirectory>(*this, "", DatabaseName);
  database->SetServerHandle(handle, readOnly);
  database->AddRef();
  databases_.push_back(std::move(database));
  return databases_.back().get();
}

TDataDirectory* TDataSession::FindServerDatabase(const std::string& Name) const {
  // A result's database without a handle of its own is never one the server opened.
  for (const auto& database : databases_) {
    if (database->ServerHandle() != 0 &&
        CompareShortText(Trim(database->DatabaseName()), Name) == 0) {
      return database.get();
    }
  }
  return nullptr;
}

TDataDirectory* TDataSession::OpenRemoteResultDirectory(const std::string& DatabaseName) {
  TDataDirectory* database = FindServerDatabase(Trim(DatabaseName));
  if (database == nullptr) {
    databases_.push_back(std::make_unique<TDataDirectory>(*this, "", DatabaseName));
    database = databases_.back().get();
  }
  database->AddRef();
  return database;
}

void TDataSession::RemoteCallServerProcedure(const std::string& ProcedureName,
                                             const TServerProcedureData& Params,
                                             TServerProcedureData& Results) {
  // The procedure's progress reaches the session's procedure-progress hook while it runs.
  TRemoteRequest request(*this, REQUEST_PROCEDURE);
  request.Params().WriteString(ProcedureName.substr(0, kMaxReplyText));
  WriteParamSet(request.Params(), Params);
  ReadParamSet(request.Send(), Results);
}

void TDataSession::RemoteCloseDataDirectory(const TDataDirectory& Database) {
  Quietly([&] {
    TRemoteRequest request(*this, REQUEST_CLOSEDATADIR);
    request.Params().WriteValue<int32_t>(Database.ServerHandle());
    request.Send();
  });
}

}  // namespace tablestore
