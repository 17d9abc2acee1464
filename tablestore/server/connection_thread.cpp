#include "tablestore/server/connection_thread.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <string_view>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/threads.h"
#include "tablestore/cursor/progress_reporter.h"
#include "tablestore/cursor/remote_protocol.h"
#include "tablestore/server/data_server.h"
#include "tablestore/server/server_listener.h"
#include "tablestore/server/server_log.h"
#include "tablestore/server/server_session.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/frame_refusal.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/lib/string_utils.h"
#include "tablestore/storage/request_codes.h"
#include "tablestore/storage/store_engine_error.h"

namespace tablestore {

namespace {

constexpr int64_t kVersionScale = 10000;
constexpr int64_t kSupportedMajorVersion = 4;
// The longest login block: two length bytes, two texts and the padding to whole blocks.
constexpr int32_t kMaxLoginBlock = 1024;
constexpr double kMillisecondsPerDay = 86400000.0;
// The longest a wait for a moment of the clock goes without reading the clock again.
constexpr int64_t kClockStepMs = 10;
// The reason a login refused for its turns gets in its reply's message, so that its user learns
// that the address is throttled, not that the server takes no logins (the status, 11281, is the
// one clients know).
constexpr const char* kThrottledLoginText =
    "logins from this address are throttled after failed logins, try again in a few seconds";

std::string Cut(const std::string& Text) {
  return Text.substr(0, kMaxReplyText);
}

// A client identity names the folder of the client's in-memory database: it holds no character
// that a match of table names (the wildcard) or a path (delimiters, a drive, the characters no
// file name may hold, control characters) reads specially, and no blank at either end, which
// names are trimmed of.
bool PlainClientIdentity(const std::string& Identity) {
  if (!Identity.empty() && (Identity.front() == ' ' || Identity.back() == ' ')) return false;
  for (const char c : Identity) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
    if (std::string_view("*?\\/:\"<>|").find(c) != std::string_view::npos) return false;
  }
  return true;
}

// Waits for the socket to become ready for Events within Milliseconds.
bool WaitForSocket(int Socket, short Events, uint32_t Milliseconds) {
  if (Socket < 0) return false;
  pollfd wait{Socket, Events, 0};
  for (;;) {
    const int ready = poll(&wait, 1, static_cast<int>(std::min<uint32_t>(Milliseconds, INT32_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

}  // namespace

TBaseThread::TBaseThread(TDataServer& Server)
    : server_(Server), frameAllowance_(Server.InflateBudget(), Server.BudgetShares(), "") {}

TBaseThread::~TBaseThread() {
  Join();
}

void TBaseThread::Start(TServerListener& Listener, int Socket) {
  listener_ = &Listener;
  thread_ = std::thread([this, &Listener, Socket] { Run(Listener, Socket); });
}

void TBaseThread::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool TBaseThread::StopAsked() {
  if (Terminated()) return true;
  if (peerGone_) return true;
  const auto now = std::chrono::steady_clock::now();
  if (now - peerCheckedAt_ < std::chrono::milliseconds(kPeerCheckMs)) return false;
  peerCheckedAt_ = now;
  if (socket_ < 0 || !connected_) {
    peerGone_ = true;
    return true;
  }
  // A zero wait: only what the socket already knows. Bytes of a request that came meanwhile do
  // not count; an end of the stream (or a reset) does.
  pollfd peer{socket_, POLLRDHUP, 0};
  int ready = 0;
  do {
    ready = poll(&peer, 1, 0);
  } while (ready < 0 && errno == EINTR);
  peerGone_ = ready > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
  return peerGone_;
}

void TBaseThread::CloseConnection() {
  connected_ = false;
  {
    std::lock_guard<std::mutex> guard(socketLock_);
    if (socket_ >= 0) shutdown(socket_, SHUT_RDWR);
  }
  {
    // Taken so that a WaitUntil between its check and its wait cannot miss the signal.
    std::lock_guard<std::mutex> guard(wakeLock_);
  }
  wakeSignal_.notify_all();
}

bool TBaseThread::WaitUntil(TDateTime Moment) {
  std::unique_lock<std::mutex> guard(wakeLock_);
  for (;;) {
    if (Terminated() || !connected_) return false;
    const double left = (Moment - Now()) * kMillisecondsPerDay;
    // Less than a millisecond left is the rounding of the clock's day fractions.
    if (left < 1) return true;
    // The clock may be set from outside (tests do): it is read again at least this often.
    wakeSignal_.wait_for(guard, std::chrono::milliseconds(std::clamp<int64_t>(
                                    static_cast<int64_t>(std::ceil(left)), 1, kClockStepMs)));
  }
}

TBaseThread::TLoginTurn TBaseThread::AwaitLoginTurn(const std::string& UserName) {
  TLoginThrottle::TTurn turn =
      server_.LoginThrottle().TakeTurn(clientAddress_, UserName, LoginPort());
  if (turn.Refused) {
    Log(kLogWarning, kLogLoginDenied,
        "Login refused, too many logins of this user from this address wait for their turn",
        UserName);
    SendContextReply(STORE_REMOTENOLOGIN, {.User = UserName, .Message = kThrottledLoginText});
    return {};
  }
  return AwaitTurn(std::move(turn), "Login", UserName, -1);
}

TBaseThread::TLoginTurn TBaseThread::AwaitReconnectTurn(int32_t Handle) {
  return AwaitTurn(server_.LoginThrottle().TakeAddressTurn(clientAddress_, LoginPort()),
                   "Re-connection", "", Handle);
}

TBaseThread::TLoginTurn TBaseThread::AwaitTurn(TLoginThrottle::TTurn Turn, const std::string& What,
                                               const std::string& UserName, int32_t SessionHandle) {
  const TDateTime at = Turn.At;
  const int32_t addressFailures = Turn.AddressFailures;
  const int32_t userFailures = Turn.UserFailures;
  TLoginTurn held(server_.LoginThrottle(), std::move(Turn));
  const auto wait = static_cast<int64_t>(std::ceil((at - Now()) * kMillisecondsPerDay - 0.5));
  if (wait > 0) {
    const bool byAddress = addressFailures >= userFailures;
    LogRepeatable(
        kLogWarning, kLogInvalidLogin,
        What + " slowed down by " + std::to_string(wait) + " milliseconds after " +
            std::to_string(byAddress ? addressFailures : userFailures) +
            (byAddress ? " failed logins from this address" : " failed logins of this user"),
        UserName, What + " slowed down", SessionHandle);
  }
  if (WaitUntil(at)) held.SetGo();
  return held;
}

void TBaseThread::CountLogin(bool Correct, const std::string& UserName) {
  if (Correct) {
    server_.LoginThrottle().Succeeded(clientAddress_, UserName);
  } else {
    server_.LoginThrottle().Failed(clientAddress_, UserName);
  }
}

void TBaseThread::Run(TServerListener& Listener, int Socket) {
  threadId_ = OsGetCurrentThreadId();
  // A server that stops, or a client that hangs up, ends a long table operation of a request (a
  // rebuild, an index build, an import or export) at its next record, as it ends a statement at
  // its next progress step; an export that would take more disk than it may ends there too.
  const TThreadStopCheck stop([this] {
    PollDiskUse();
    return StopAsked();
  });
  while (Socket >= 0) {
    {
      std::lock_guard<std::mutex> guard(socketLock_);
      socket_ = Socket;
    }
    connected_ = true;
    ClientExecute();
    {
      std::lock_guard<std::mutex> guard(socketLock_);
      socket_ = -1;
    }
    connected_ = false;
    // The listener lets go of the socket before it is closed (its number may be taken again).
    Listener.Ended(*this);
    close(Socket);
    Socket = Listener.NextConnection(*this);
  }
}

void TBaseThread::ClientExecute() {
  try {
    StartConnection();
  } catch (const std::exception& e) {
    LogRepeatable(kLogError, kLogRequestFailed, std::string("Internal error [") + e.what() + "]",
                  "", "Internal error");
  }
  while (!Terminated() && connected_) {
    int received = 0;
    try {
      received = ReceiveFrame();
    } catch (const std::exception& e) {
      LogRepeatable(kLogError, kLogRequestFailed,
                    std::string("Internal error receiving request [") + e.what() + "]", "",
                    "Internal error receiving request");
      CloseConnection();
      break;
    }
    if (received != 1) {
      CloseConnection();
      break;
    }
    try {
      ProcessRequest();
    } catch (const std::exception& e) {
      LogRepeatable(kLogError, kLogRequestFailed,
                    std::string("Internal error processing request [") + e.what() + "]", "",
                    "Internal error processing request");
      CloseConnection();
    }
  }
  try {
    EndConnection();
  } catch (const std::exception& e) {
    LogRepeatable(kLogError, kLogRequestFailed, std::string("Internal error [") + e.what() + "]",
                  "", "Internal error");
  }
}

void TBaseThread::StartConnection() {
  firstFramePending_ = true;
  session_ = nullptr;
  closeAfterReply_ = false;
  clientAddress_ = PeerAddress();
  clientIdentity_.clear();
  clientThreadId_ = 0;
  clientVersion_ = 0;
  isEncrypted_ = false;
  cipher_ = server_.Cipher();
  replyCompression_ = 0;
  requestCode_ = 0;
  inCallback_ = false;
  answerAwaited_ = false;
  countedUser_.clear();
  admitted_ = false;
  peerGone_ = false;
  peerCheckedAt_ = {};
  loginDeadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(LoginDeadlineMs());
}

void TBaseThread::EndConnection() {
  cipher_.clear();
  cipher_.shrink_to_fit();
  ReleaseRequest();
  request_.Release();
  reply_.Release();
  savedReply_.Release();
  firstFramePending_ = false;
  closeAfterReply_ = false;
}

void TBaseThread::DispatchRequest(uint16_t /*Code*/) {
  SendInvalidRequestReply();
}

void TBaseThread::SetClientData(int64_t Version, bool Encrypted, const std::string& Identity,
                                int32_t ThreadId) {
  clientVersion_ = Version;
  isEncrypted_ = Encrypted;
  clientIdentity_ = Identity;
  clientThreadId_ = ThreadId;
}

void TBaseThread::ReadConnectParams() {
  const int64_t version = request_.ReadValue<int64_t>();
  const bool encrypted = request_.ReadValue<uint8_t>() != 0;
  const std::string identity = request_.ReadString();
  const int32_t threadId = request_.ReadValue<int32_t>();
  if (!PlainClientIdentity(identity)) DataEngine()->RaiseError(STORE_UNCOMPRESS);
  SetClientData(version, encrypted, identity, threadId);
}

int32_t TBaseThread::ReadReconnectParams() {
  const int64_t version = request_.ReadValue<int64_t>();
  const int32_t handle = request_.ReadValue<int32_t>();
  const bool encrypted = request_.ReadValue<uint8_t>() != 0;
  const std::string identity = request_.ReadString();
  const int32_t threadId = request_.ReadValue<int32_t>();
  if (!PlainClientIdentity(identity)) DataEngine()->RaiseError(STORE_UNCOMPRESS);
  SetClientData(version, encrypted, identity, threadId);
  return handle;
}

bool TBaseThread::SupportedClientVersion() const {
  return clientVersion_ / kVersionScale == kSupportedMajorVersion;
}

void TBaseThread::ReadLoginBlock(std::string& UserName, std::string& Password) {
  const int32_t length = request_.ReadValue<int32_t>();
  std::vector<uint8_t> block = request_.ReadBytes(kMaxLoginBlock);
  if (length < 0 || length > static_cast<int32_t>(block.size())) {
    DataEngine()->RaiseError(STORE_UNCOMPRESS);
  }
  std::vector<uint8_t> cipher = server_.Cipher();
  DataEngine()->DecryptBuffer(cipher, block.data(), length);
  size_t at = 0;
  for (std::string* text : {&UserName, &Password}) {
    if (at >= size_t(length)) DataEngine()->RaiseError(STORE_UNCOMPRESS);
    const size_t count = block[at++];
    if (count > size_t(length) - at) DataEngine()->RaiseError(STORE_UNCOMPRESS);
    text->assign(reinterpret_cast<const char*>(block.data() + at), count);
    at += count;
  }
}

bool TBaseThread::RefuseConnection(uint16_t Status, uint8_t Kind, const std::string& Text,
                                   const std::string& UserName, int32_t SessionHandle) {
  Log(kLogWarning, Kind, Text, UserName, SessionHandle);
  SendContextReply(Status, {});
  return false;
}

bool TBaseThread::AcceptConnection(const std::string& Text) {
  Log(kLogInformation, kLogConnectionAccepted, Text);
  BeginReply(0);
  reply_.WriteValue<int32_t>(session_->SessionHandle());
  reply_.WriteValue<int64_t>(kWireEngineVersion);
  EncodeFrame();
  return true;
}

bool TBaseThread::TakeOverSession(std::recursive_mutex& ListLock, int32_t Handle,
                                  const std::function<TTakeOver()>& Attempt,
                                  const std::string& NotFoundText,
                                  const std::string& AcceptedText) {
  {
    // Handles are guessed no faster than passwords: a RECONNECT waits the turn its address's
    // failed logins and guessed handles earn.
    const TLoginTurn turn = AwaitReconnectTurn(Handle);
    if (!turn.Go()) return false;
  }
  for (;;) {
    std::unique_lock<std::recursive_mutex> guard(ListLock);
    switch (Attempt()) {
      case TTakeOver::Refused:
        return false;
      case TTakeOver::Guessed:
        server_.LoginThrottle().FailedGuess(clientAddress_, Handle);
        return RefuseConnection(STORE_REMOTECONNECT, kLogSessionNotFound, NotFoundText, "", Handle);
      case TTakeOver::NotFound:
        server_.LoginThrottle().MissedSession(clientAddress_);
        return RefuseConnection(STORE_REMOTECONNECT, kLogSessionNotFound, NotFoundText, "", Handle);
      case TTakeOver::Taken: {
        const std::string user = session_->UserName();
        if (!CountUserConnection(user)) {
          return RefuseConnection(STORE_REMOTEMAXCONNECT, kLogConnectionRefused,
                                  "Connection rejected, max user connections reached", user);
        }
        guard.unlock();
        Log(kLogInformation, kLogReconnectionAccepted, AcceptedText);
        BeginReply(0);
        EncodeFrame();
        return true;
      }
      case TTakeOver::Busy:
        break;
    }
    guard.unlock();
    // The old connection's thread ends and detaches the session meanwhile.
    Sleep(server_.Timings().ReconnectRetryMs);
    if (Terminated() || !connected_) return false;
  }
}

bool TBaseThread::CountUserConnection(const std::string& UserName) {
  if (!countedUser_.empty() && AnsiCompareText(countedUser_, UserName) == 0) return true;
  if (!server_.Configuration().IncUserConnections(UserName)) return false;
  ReleaseUserConnection();
  countedUser_ = UserName;
  return true;
}

bool TBaseThread::CountLoginConnection(const std::string& UserName) {
  if (CountUserConnection(UserName)) return true;
  Log(kLogWarning, kLogConnectionRefused, "Connection rejected, max user connections reached",
      UserName);
  SendContextReply(STORE_REMOTEMAXCONNECT, {.User = UserName});
  return false;
}

void TBaseThread::ReleaseUserConnection() {
  if (countedUser_.empty()) return;
  server_.Configuration().DecUserConnections(countedUser_);
  countedUser_.clear();
}

std::string TBaseThread::PeerAddress() const {
  sockaddr_storage peer{};
  socklen_t length = sizeof(peer);
  if (getpeername(socket_, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return "";
  char host[NI_MAXHOST] = {};
  if (getnameinfo(reinterpret_cast<sockaddr*>(&peer), length, host, sizeof(host), nullptr, 0,
                  NI_NUMERICHOST) != 0) {
    return "";
  }
  std::string address = host;
  // An IPv4 client of a listener on every address arrives IPv4-mapped.
  const std::string mapped = "::ffff:";
  if (peer.ss_family == AF_INET6 && address.rfind(mapped, 0) == 0 &&
      address.find('.') != std::string::npos) {
    address.erase(0, mapped.size());
  }
  return address;
}

TLogEntry TBaseThread::LogEntry(uint8_t Category, uint8_t Kind, const std::string& Message,
                                const std::string& UserName, int32_t SessionHandle,
                                int32_t RequestCode) const {
  TLogEntry entry;
  entry.Category = Category;
  entry.Kind = Kind;
  entry.Message = Message;
  entry.ClientVersion = clientVersion_;
  entry.ClientAddress = clientAddress_;
  entry.Encrypted = isEncrypted_;
  entry.UserName = UserName;
  entry.RequestCode = RequestCode >= 0 ? static_cast<uint16_t>(RequestCode) : requestCode_;
  entry.ThreadId = threadId_;
  if (SessionHandle >= 0) {
    entry.SessionHandle = SessionHandle;
  } else {
    entry.SessionHandle = session_ != nullptr ? session_->SessionHandle() : 0;
  }
  return entry;
}

void TBaseThread::Log(uint8_t Category, uint8_t Kind, const std::string& Message,
                      const std::string& UserName, int32_t SessionHandle, int32_t RequestCode) {
  LogRepeatable(Category, Kind, Message, UserName, Message, SessionHandle, RequestCode);
}

void TBaseThread::LogRepeatable(uint8_t Category, uint8_t Kind, const std::string& Message,
                                const std::string& UserName, const std::string& Key,
                                int32_t SessionHandle, int32_t RequestCode) {
  server_.LogRepeatableEvent(
      LogEntry(Category, Kind, Message, UserName, SessionHandle, RequestCode), Key);
}

uint32_t TBaseThread::ConnectionTimeoutMs() const {
  return uint32_t(server_.Configuration().ConnectionTimeout()) * server_.Timings().SecondMs;
}

uint32_t TBaseThread::LoginDeadlineMs() const {
  return std::min(ConnectionTimeoutMs(), server_.Timings().LoginDeadlineMs);
}

bool TBaseThread::LoggedIn() const {
  return session_ != nullptr && !session_->UserName().empty();
}

bool TBaseThread::LoginOverdue() const {
  return !LoggedIn() && std::chrono::steady_clock::now() >= loginDeadline_;
}

uint32_t TBaseThread::BoundedWait(uint32_t Milliseconds) const {
  auto deadline = std::chrono::steady_clock::time_point::max();
  if (!LoggedIn()) deadline = loginDeadline_;
  if (answerAwaited_) deadline = std::min(deadline, answerDeadline_);
  if (deadline == std::chrono::steady_clock::time_point::max()) return Milliseconds;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
          .count();
  return left <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(left, Milliseconds));
}

int32_t TBaseThread::MaxIncomingFrame() const {
  return LoggedIn() ? kMaxFrameSize : kMaxLoginFrameSize;
}

std::vector<uint8_t>* TBaseThread::FrameCipher() {
  return !firstFramePending_ && isEncrypted_ ? &cipher_ : nullptr;
}

// ---- Receiving ----------------------------------------------------------------------------------

bool TBaseThread::WaitForData(uint32_t Milliseconds) {
  return WaitForSocket(socket_, POLLIN, Milliseconds);
}

bool TBaseThread::WaitForWrite(uint32_t Milliseconds) {
  return WaitForSocket(socket_, POLLOUT, Milliseconds);
}

int32_t TBaseThread::ReceiveSome(uint8_t* Into, int32_t Room, uint32_t TimeoutMs) {
  while (!Terminated() && connected_) {
    // What has arrived is taken at once; only for what has not does the thread wait.
    const ssize_t n = recv(socket_, Into, static_cast<size_t>(Room), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A frame that stops arriving for a whole time-out, or at the login deadline, is given
      // up.
      if (!WaitForData(BoundedWait(TimeoutMs))) return 0;
      continue;
    }
    if (n <= 0) {
      connected_ = false;
      return 0;
    }
    return static_cast<int32_t>(n);
  }
  return 0;
}

bool TBaseThread::ReceiveInto(int32_t Count, uint32_t TimeoutMs) {
  const int32_t end = request_.ReceivedCount() + Count;
  while (request_.ReceivedCount() < end) {
    int32_t room = 0;
    uint8_t* space =
        request_.ReceiveSpace(std::min(end - request_.ReceivedCount(), kFrameTransferChunk), room);
    const int32_t n = ReceiveSome(space, room, TimeoutMs);
    if (n == 0) return false;
    request_.Received(n);
  }
  return true;
}

bool TBaseThread::Drain(int32_t Count, uint32_t TimeoutMs) {
  std::vector<uint8_t> scratch(static_cast<size_t>(std::min(Count, kFrameTransferChunk)));
  int32_t left = Count;
  while (left > 0) {
    const int32_t n =
        ReceiveSome(scratch.data(), std::min<int32_t>(left, int32_t(scratch.size())), TimeoutMs);
    if (n == 0) return false;
    left -= n;
  }
  return true;
}

TBaseThread::TAdmission TBaseThread::AdmitFrame(int32_t Total, uint32_t TimeoutMs) {
  const TInflateLimits limits = InflateLimits();
  const bool counted = Total > kUncountedFrame;
  if (limits.PayloadLimit == nullptr && !counted) return TAdmission::Admitted;
  // The first enciphered block holds the compression level, the code and the payload length: it
  // is deciphered on a copy (every frame's chain starts afresh), the frame itself later.
  constexpr int32_t kPeek = kFramePlainBytes + 8;
  if (!ReceiveInto(kPeek - kFramePlainBytes, TimeoutMs)) return TAdmission::Broken;
  uint8_t start[kPeek];
  std::copy(request_.Data(), request_.Data() + kPeek, start);
  if (std::vector<uint8_t>* cipher = FrameCipher()) {
    std::vector<uint8_t> copy = *cipher;
    DataEngine()->DecryptBuffer(copy, start + kFramePlainBytes, kPeek - kFramePlainBytes);
  }
  const TFrameHeader header = DecodeFrameHeader(start);
  bool admitted = true;
  if (limits.PayloadLimit != nullptr) {
    // A payload compresses to a few bytes more than its plain size at worst.
    const int64_t limit = limits.PayloadLimit(header.Code);
    admitted = Total <= kFrameHeaderSize + limit + limit / 256 + 1024;
  }
  if (admitted && counted) admitted = request_.HoldFrame(Total, frameAllowance_);
  if (admitted) return TAdmission::Admitted;
  frameRefused_ = true;
  refusedCode_ = header.Code;
  refusedCompression_ = std::min(header.Compression, kMaxFrameCompression);
  return TAdmission::Refused;
}

int TBaseThread::ReceiveFrame() {
  const uint32_t timeout = ConnectionTimeoutMs();
  ReleaseRequest();
  frameRefused_ = false;
  // A connection that has not logged in by its deadline is closed, however busy it keeps it.
  if (LoginOverdue() || !WaitForData(BoundedWait(timeout))) return 0;
  if (!ReceiveInto(16, timeout)) return 2;
  TMD5Digest digest;
  std::copy(request_.Data(), request_.Data() + digest.size(), digest.begin());
  if (!DataEngine()->IsAcceptedSignature(digest)) return 2;
  if (!ReceiveInto(4, timeout)) return 2;
  const int32_t total = CheckFrameStart(*DataEngine(), request_.Data(), MaxIncomingFrame());
  if (total < 0) return 2;
  // The frame's bytes count against the share of the user it comes from now.
  frameAllowance_ =
      TShareAllowance(server_.InflateBudget(), server_.BudgetShares(), BudgetHolder());
  switch (AdmitFrame(total, timeout)) {
    case TAdmission::Broken:
      return 2;
    case TAdmission::Refused:
      // Received without being kept, so that the connection stays in step for the answer.
      return Drain(total - request_.ReceivedCount(), timeout) ? 1 : 2;
    case TAdmission::Admitted:
      break;
  }
  if (!ReceiveInto(total - request_.ReceivedCount(), timeout)) return 2;
  return 1;
}

TInflateLimits TBaseThread::InflateLimits() {
  TInflateLimits limits;
  limits.Budget = &frameAllowance_;
  limits.StopAsked = [this] { return StopAsked(); };
  return limits;
}

std::string TBaseThread::BudgetHolder() const {
  // User names are matched ignoring case.
  if (session_ != nullptr && !session_->UserName().empty()) {
    return AnsiUpperCase(session_->UserName());
  }
  return "@" + clientAddress_;
}

bool TBaseThread::DecodeFrame() {
  if (frameRefused_) {
    requestCode_ = refusedCode_;
    replyCompression_ = refusedCompression_;
    return false;
  }
  try {
    request_.Decode(*DataEngine(), FrameCipher(), MaxIncomingFrame(), InflateLimits());
  } catch (const EFrameRefused&) {
    // The header is deciphered and read before any refusal.
    requestCode_ = request_.Header().Code;
    replyCompression_ = request_.Header().Compression;
    ReleaseRequest();
    return false;
  } catch (...) {
    // Any other frame refused while it is decoded (a damaged payload) is logged under its own
    // kind, as far as its header was read, not under the previous request's.
    requestCode_ = request_.Header().Code;
    throw;
  }
  requestCode_ = request_.Header().Code;
  replyCompression_ = request_.Header().Compression;
  return true;
}

void TBaseThread::ReleaseRequest() {
  request_.Reset();
}

void TBaseThread::ParamsRead() {
  if (request_.Remaining() > 0) DataEngine()->RaiseError(STORE_UNCOMPRESS);
  ReleaseRequest();
}

void TBaseThread::AnswerRefusedFrame() {
  RunHandler([] { DataEngine()->RaiseError(STORE_UNCOMPRESS); });
}

// ---- Replying -----------------------------------------------------------------------------------

void TBaseThread::BeginReply(uint16_t Status) {
  replyStatus_ = Status;
  replyEncoded_ = false;
  reply_.Begin();
}

void TBaseThread::EncodeFrame() {
  reply_.Encode(*DataEngine(), replyStatus_, replyCompression_, FrameCipher());
  replyEncoded_ = true;
}

bool TBaseThread::SendFrame() {
  const int32_t total = reply_.Total();
  const uint32_t timeout = ConnectionTimeoutMs();
  int32_t sent = 0;
  while (!Terminated() && connected_ && sent < total) {
    // The socket's buffer takes a reply at once; only a full buffer is waited for.
    const ssize_t n = send(socket_, reply_.Frame() + sent,
                           static_cast<size_t>(std::min(total - sent, kFrameTransferChunk)),
                           MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitForWrite(BoundedWait(timeout))) break;
      continue;
    }
    if (n <= 0) break;
    sent += static_cast<int32_t>(n);
  }
  return sent == total;
}

void TBaseThread::ProcessRequest() {
  bool decoded = false;
  try {
    decoded = DecodeFrame();
  } catch (const EAbort&) {
    // The server stops, or the client hung up, while the request was inflated: nobody waits for
    // its answer.
    ReleaseRequest();
    CloseConnection();
    return;
  }
  replyEncoded_ = false;
  if (!decoded) {
    if (requestCode_ != kPingRequest) AnswerRefusedFrame();
  } else {
    DispatchRequest(requestCode_);
  }
  if (!admitted_ && LoggedIn()) {
    // No longer one of the listener's connections waiting to log in.
    admitted_ = true;
    listener_->Admitted(*this);
  }
  // The request's bytes go back to the budget before the connection waits again.
  ReleaseRequest();
  if (Terminated() || !connected_ || requestCode_ == kPingRequest) return;
  // Every request is answered, also one whose handler built no reply.
  if (!replyEncoded_) SendInvalidRequestReply();
  if (!SendFrame() || closeAfterReply_) CloseConnection();
  reply_.ReleaseIfLarge();
  firstFramePending_ = false;
}

void TBaseThread::SendErrorReply(const std::exception& Error) {
  const std::string user = session_ != nullptr ? session_->UserName() : std::string();
  LogRepeatable(kLogError, kLogRequestFailed, std::string("Engine error [") + Error.what() + "]",
                user, "Engine error");
  LogErrorCause(Error);
  TReplyContext context;
  if (const auto* e = dynamic_cast<const EStoreEngineError*>(&Error)) {
    context.User = e->UserName();
    context.Database = e->DatabaseName();
    context.Table = ExtractFileBaseName(e->TableName(), DataEngine()->Settings.TableDataExtension);
    context.Field = e->FieldName();
    context.Index = e->IndexName();
    context.Message = e->ContextMessage();
    context.Procedure = e->ProcedureName();
    context.Event = e->EventName();
    context.Line = e->Line();
    context.Column = e->Column();
    SendContextReply(static_cast<uint16_t>(e->ErrorCode()), context);
  } else {
    context.Message = Error.what();
    SendContextReply(STORE_REMOTEUNKNOWN, context);
  }
}

void TBaseThread::SendContextReply(uint16_t Status, const TReplyContext& Context) {
  BeginReply(Status);
  for (const std::string* text :
       {&Context.User, &Context.Database, &Context.Table, &Context.Field, &Context.Index,
        &Context.Message, &Context.Procedure, &Context.Event}) {
    reply_.WriteString(Cut(*text));
  }
  if (clientVersion_ >= kLineColumnVersion) {
    reply_.WriteValue<int32_t>(Context.Line);
    reply_.WriteValue<int32_t>(Context.Column);
  }
  EncodeFrame();
}

void TBaseThread::SendInvalidRequestReply() {
  SendContextReply(STORE_REMOTEINVREQUEST, {});
}

}  // namespace tablestore
