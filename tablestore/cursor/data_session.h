// TDataSession: one engine session, the unit that owns a set of open databases, the table
// passwords and the settings that govern locking, progress reports, buffer flushing and
// temporary files for everything done through it; and TDataPassword, one table password.
//
// A session is local (it works on the table files itself) or remote (every operation becomes a
// request to a database server over one TCP connection; remote_session.cpp holds the connection,
// the request cycle, logging in and out, reconnecting and the keep-alive ping).
//
// Ownership: the engine object creates sessions through the factory that
// RegisterDataSessionFactory installs and frees them (TDataEngine::CreateSession, FreeSession).
// A session owns its databases (each with its reference count), every password object it ever
// made (removed ones too, so that the cipher contexts that open tables borrow stay valid for the
// session's life) and its server-procedure object. Hooks belong to their owners.
//
// Threads: a session, its databases, tables and cursors are used by one thread at a time; only
// its remote traffic is serialised by the session lock (Lock / Unlock), which a request holds from
// building its frame to reading its results; the ping thread sends only under that lock.
//
// Failures: local password and settings operations do not fail; opening a database passes on the
// lock file's errors; remote operations raise the server's errors with its context, 11280 when no
// connection can be made and 11276 when one is lost.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/rtl/currency.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/threads.h"
#include "tablestore/cursor/event_hook.h"
#include "tablestore/storage/cursor_interfaces.h"
#include "tablestore/storage/engine_hooks.h"
#include "tablestore/storage/frame_codec.h"
#include "tablestore/storage/lib/md5.h"

namespace tablestore {

class TDataDirectory;
class TDataSession;
class TDataSocket;
class TPingThread;
class TThreadTimer;

// When a cursor takes its record locks.
enum TLockProtocol : uint8_t { lpPessimistic = 0, lpOptimistic = 1 };

// The texts a session keeps of its own settings and of a new table's (description, password)
// hold at most this many characters.
constexpr size_t kMaxSettingText = 255;

// The session's default settings.
constexpr uint16_t kDefaultProgressSteps = 20;
constexpr uint8_t kDefaultLockRetryCount = 15;
constexpr uint16_t kDefaultLockWaitTime = 100;
constexpr int32_t kDefaultRemotePort = 12005;
constexpr uint16_t kDefaultRemoteTimeout = 300;
inline const std::string kDefaultRemoteAddress = "127.0.0.1";
inline const std::string kDefaultRemoteEncryptionPassword = "quortemanix";

// One step of the remote traffic, handed to the remote trace hook. Fields that do not apply to
// the kind are 0 or empty.
struct TRemoteTraceRecord {
  TDateTime EventTime = 0;
  // 0 connect, 1 reconnect, 2 disconnect, 3 request sent, 4 reply received.
  uint8_t Kind = 0;
  int32_t Milliseconds = 0;
  bool RemoteEncryption = false;
  uint8_t RemoteCompression = 0;
  std::string RemoteHost;
  std::string RemoteAddress;
  int32_t RemotePort = 0;
  std::string RemoteService;
  std::string RemoteUser;
  uint16_t RequestCode = 0;
  std::string RequestName;
  int32_t RequestLength = 0;
  uint16_t ReplyCode = 0;
  std::string ReplyName;
  int32_t ReplyLength = 0;
};

// The procedures of the session's hooks; each receives its hook's owner first.
using TRemoteLoginProc =
    std::function<bool(TObject* Owner, std::string& UserName, std::string& Password)>;
using TRemoteTimeoutProc = std::function<void(TObject* Owner, bool& StayConnected)>;
using TRemoteProgressProc = std::function<void(TObject* Owner, int32_t Bytes, int32_t Percent)>;
using TRemoteTraceProc = std::function<void(TObject* Owner, const TRemoteTraceRecord& Trace)>;
using TRemoteReconnectProc = std::function<void(TObject* Owner, bool& Reconnect)>;
using TDatabasePathProc =
    std::function<void(TObject* Owner, const std::string& DatabaseName, std::string& Directory)>;
using TDatabaseRightsProc =
    std::function<void(TObject* Owner, const std::string& DatabaseName, int32_t& Rights)>;
// Raises 11288 when the right (0 to 10) is missing.
using TRightCheckProc =
    std::function<void(TObject* Owner, TDataDirectory& Database, int32_t Right)>;
// True when a password was supplied and opening should be tried again.
using TPasswordProc = std::function<bool(TObject* Owner, TDataSession& Session)>;
using TProcedureProgressProc = std::function<void(TObject* Owner, const std::string& Status,
                                                  uint16_t Percent, uint8_t& Abort)>;
// Answers a server callback that the session does not answer itself (kinds other than 0 and 7):
// reads the callback's parameters from the reply and, for a kind that awaits an answer, sends it
// with SendCallbackResponse. Unset: such a callback is a broken reply.
using TRemoteCallbackProc = std::function<void(uint16_t Kind)>;

// One table password: its text, the MD5 digest of the text, and a cipher context built from the
// digest. An owner (made by the session) holds its own context; a copy made by Assign borrows
// the owner's, which the session keeps alive for as long as it lives.
class TDataPassword {
 public:
  TDataPassword() = default;
  TDataPassword(const TDataPassword&) = delete;
  TDataPassword& operator=(const TDataPassword&) = delete;

  // Takes the text (at most 255 characters), its digest and a new cipher context of its own;
  // a failure to build the context passes on and leaves the object as it was.
  void Build(const std::string& Text);
  // Copies the text and the digest and borrows the other's context.
  void Assign(const TDataPassword& Source);
  // Forgets the text, the digest and the context.
  void Clear();

  const std::string& Text() const { return text_; }
  const TMD5Digest& Digest() const { return digest_; }
  bool Assigned() const { return context_ != nullptr; }
  // The size of the context this object owns; 0 for a borrowed one.
  int32_t ContextSize() const { return static_cast<int32_t>(ownContext_.size()); }
  // The whole 8-byte blocks of the buffer in place with the cipher (nothing without one).
  void EncryptBuffer(void* Buffer, int32_t Count) const;
  void DecryptBuffer(void* Buffer, int32_t Count) const;

 private:
  std::string text_;
  TMD5Digest digest_{};
  std::vector<uint8_t> ownContext_;
  std::vector<uint8_t>* context_ = nullptr;
};

class TDataSession : public IDataSession {
 public:
  explicit TDataSession(TDataEngine& Engine);
  // Frees the databases first (their tables flush with borrowed cipher contexts at their last
  // close), then the passwords and the procedure object.
  ~TDataSession() override;
  TDataSession(const TDataSession&) = delete;
  TDataSession& operator=(const TDataSession&) = delete;

  TDataEngine& Engine() const { return engine_; }
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& Value);

  // ---- Settings -------------------------------------------------------------------------------
  // Each setter does nothing when the value is unchanged; a remote session that is logged in
  // sends all six settings again after a change.

  // The directory for temporary tables: PrivateDir, or the current directory (trimmed, with a
  // trailing "\") when it is empty.
  std::string GetPrivateDir() const;
  const std::string& PrivateDir() const { return privateDir_; }
  // Whether the database is the one on GetPrivateDir (where canned results and temporary tables
  // go), as OpenDataDirectory would find it.
  bool IsPrivateDirectory(const TDataDirectory& Database) const;
  // Empty clears it; otherwise the trimmed text with a trailing "\" (at most 255 characters).
  void SetPrivateDir(const std::string& Value);
  uint16_t GetProgressSteps() const { return progressSteps_; }
  void SetProgressSteps(uint16_t Value);
  // 100 div ProgressSteps; 100 when ProgressSteps is 0.
  int32_t GetProgressPercentStep() const;
  bool GetForceBufferFlush() const override { return forceBufferFlush_; }
  void SetForceBufferFlush(bool Value);
  bool GetStrictChangeDetection() const override { return strictChangeDetection_; }
  void SetStrictChangeDetection(bool Value);
  uint8_t GetLockRetryCount() const { return lockRetryCount_; }
  void SetLockRetryCount(uint8_t Value);
  uint16_t GetLockWaitTime() const { return lockWaitTime_; }
  void SetLockWaitTime(uint16_t Value);
  TLockProtocol GetLockProtocol() const { return lockProtocol_; }
  void SetLockProtocol(TLockProtocol Value);

  // ---- Remote settings (stored only while not connected) -------------------------------------
  //
  // The ping thread sends, reconnects and traces with these settings and hooks under the session
  // lock; their setters take that lock too.

  bool IsRemote() const { return remote_; }
  void SetRemote(bool Value);
  bool GetRemoteEncryption() const { return remoteEncryption_; }
  void SetRemoteEncryption(bool Value);
  const std::string& GetRemoteEncryptionPassword() const { return remoteEncryptionPassword_; }
  void SetRemoteEncryptionPassword(const std::string& Value);
  uint8_t GetRemoteCompression() const { return remoteCompression_; }
  void SetRemoteCompression(uint8_t Value);
  const std::string& GetRemoteHost() const { return remoteHost_; }
  void SetRemoteHost(const std::string& Value);
  const std::string& GetRemoteAddress() const { return remoteAddress_; }
  void SetRemoteAddress(const std::string& Value);
  int32_t GetRemotePort() const { return remotePort_; }
  void SetRemotePort(int32_t Value);
  const std::string& GetRemoteService() const { return remoteService_; }
  void SetRemoteService(const std::string& Value);
  const std::string& GetRemoteUser() const { return remoteUser_; }
  void SetRemoteUser(const std::string& Value);
  const std::string& GetRemotePassword() const { return remotePassword_; }
  void SetRemotePassword(const std::string& Value);
  bool GetRemoteTrace() const { return remoteTrace_; }
  void SetRemoteTrace(bool Value);
  uint16_t GetRemoteTimeout() const { return remoteTimeout_; }
  void SetRemoteTimeout(uint16_t Value);
  bool GetRemotePing() const { return remotePing_; }
  // A change starts or stops the ping of a logged-in session.
  void SetRemotePing(bool Value);
  // Seconds between two pings; a change restarts a running ping.
  int32_t GetRemotePingInterval() const { return remotePingInterval_; }
  void SetRemotePingInterval(int32_t Value);
  bool Connected() const { return connected_; }
  bool LoggedIn() const { return loggedIn_; }
  int32_t ServerSessionHandle() const { return serverSessionHandle_; }
  // The server's engine version (4.09 is the scaled integer 40900).
  Currency GetServerVersion() const { return serverVersion_; }
  // RemoteHost when set, else RemoteAddress: the server context of every remote error.
  std::string GetServerName() const;

  // ---- The remote connection (remote_session.cpp) ---------------------------------------------

  // Opens the connection and exchanges CONNECTPARAMS (never enciphered); nothing when connected.
  // 11280 when no connection can be made; a refusal raises the server's error.
  void Connect();
  // Logs in with RemoteUser and RemotePassword when both are set, else with what the login hook
  // gives (unset or false: disconnect and abort silently); three refusals raise 11287.
  void Login();
  // Sends the six settings (REQUEST_SESSIONPARAMS).
  void SendSessionParams();
  // Stops the ping and sends REQUEST_LOGOUT without waiting; never fails.
  void Logout();
  void Disconnect();
  // Opens a new connection to the same server session (REQUEST_RECONNECT), keeping the session
  // handle, the cipher and the request being built; nothing when connected.
  void Reconnect();
  // Reconnects when not connected and the reconnect hook agrees, else raises 11280.
  void CheckConnected();
  void StartPing();
  // Stops the ping and waits for its thread; a second stop does nothing. Never called with the
  // session lock held (the ping thread takes it).
  void StopPing();

  // ---- The request cycle: Lock, CheckConnected, BeginRequest, the parameters,
  // SendRequestAndWait, CheckReplyError, the results, Unlock (TRemoteRequest does it in order).

  void BeginRequest(uint16_t Code);
  // Marks the request being built as one whose second run changes nothing (an SQL statement
  // that only reads), so that it may go again after its reply was lost.
  void SetRequestRepeatable() { requestRepeatable_ = true; }
  uint16_t GetRequestCode() const { return requestCode_; }
  TFrameWriter& RequestParams() { return request_; }
  // Encodes the request, sends it and waits for its reply, answering the callbacks: kinds 0 and 7
  // here, the others through Callbacks. After a failure the request goes again only when its
  // frame did not wholly leave or it is repeatable; otherwise the session reconnects (when the
  // hook agrees) and raises 11276.
  void SendRequestAndWait(const TRemoteCallbackProc& Callbacks = {});
  // The answer to the callback being handled (REQUEST_CALLBACKRESPONSE with one parameter).
  void SendCallbackResponse(const void* Bytes, int32_t Count);
  // The answer to the callback being handled as one 1-byte parameter per flag (a question that
  // awaits several answers).
  void SendCallbackFlags(std::initializer_list<uint8_t> Flags);
  uint16_t GetReplyCode() const { return replyCode_; }
  TFrameReader& ReplyParams() { return reply_; }
  // The next reply parameter as text, its first 255 characters kept.
  std::string ReadReplyText();
  // Raises the reply's engine error with the server's context; nothing for status 0.
  void CheckReplyError();

  // ---- Passwords ------------------------------------------------------------------------------
  // A remote session sends each change to the server instead (11280 for now). Texts compare
  // exactly, case-sensitively.

  // An empty or already active text changes nothing; a removed password of the text moves back
  // to the end of the active list; otherwise a new password is appended.
  void AddPassword(const std::string& Password);
  // The first active password of the text moves to the removed list.
  void RemovePassword(const std::string& Password);
  // Every active password moves to the removed list, from the last to the first.
  void RemoveAllPasswords();
  bool HasPassword(const std::string& Password) const;
  // Whether AddPassword(Password) would build a new password: its text is not empty, not held,
  // and not one removed before (whose password comes back).
  bool IsNewPassword(const std::string& Password) const;
  // The first active password whose cipher turns the stored 16 bytes back into its own digest.
  TDataPassword* FindPasswordByDigest(const TMD5Digest& Stored) const;
  TDataPassword* FindPasswordByText(const std::string& Password) const;
  int32_t PasswordCount() const { return static_cast<int32_t>(active_.size()); }
  TDataPassword& Password(int32_t Index) const { return *active_.at(static_cast<size_t>(Index)); }
  int32_t RemovedPasswordCount() const { return static_cast<int32_t>(removed_.size()); }

  // ---- Databases ------------------------------------------------------------------------------

  // The database of the path (one object per directory, shared by reference count): "/" is taken
  // as "\"; "Memory" (any case) keeps an empty path when none is given; any other name takes the
  // current directory when no path is given. Passes on the lock file's errors.
  TDataDirectory* OpenDataDirectory(const std::string& DatabaseName, const std::string& Path);
  // The database of a remote SQL statement's result, opened without a request: a database of
  // the name that this session opened on the server, or else an object of its own that has no
  // server handle (a later open by name never finds it).
  TDataDirectory* OpenRemoteResultDirectory(const std::string& DatabaseName);
  // Drops one reference; the last one frees the database. A database that is not this session's,
  // or whose count is 0, is left alone.
  void CloseDataDirectory(TDataDirectory* Database, bool KeepServer);
  int32_t DatabaseCount() const { return static_cast<int32_t>(databases_.size()); }
  TDataDirectory& Database(int32_t Index) const {
    return *databases_.at(static_cast<size_t>(Index));
  }

  // ---- Hooks ----------------------------------------------------------------------------------

  void SetRemoteLoginHandler(TObject* Owner, TRemoteLoginProc Procedure);
  void SetRemoteTimeoutHandler(TObject* Owner, TRemoteTimeoutProc Procedure);
  void SetRemoteSendProgressHandler(TObject* Owner, TRemoteProgressProc Procedure);
  void SetRemoteReceiveProgressHandler(TObject* Owner, TRemoteProgressProc Procedure);
  void SetRemoteTraceHandler(TObject* Owner, TRemoteTraceProc Procedure);
  void SetRemoteReconnectHandler(TObject* Owner, TRemoteReconnectProc Procedure);
  void SetDatabasePathHandler(TObject* Owner, TDatabasePathProc Procedure);
  void SetDatabaseRightsHandler(TObject* Owner, TDatabaseRightsProc Procedure);
  void SetRightCheckHandler(TObject* Owner, TRightCheckProc Procedure);
  void SetPasswordHandler(TObject* Owner, TPasswordProc Procedure);
  void SetProcedureProgressHandler(TObject* Owner, TProcedureProgressProc Procedure);

  // The password hook's answer; false when it is unset.
  bool DoPassword();
  // Call their hooks when set.
  void DoGetDatabasePath(const std::string& DatabaseName, std::string& Directory);
  void DoGetDatabaseRights(const std::string& DatabaseName, int32_t& Rights);
  void DoCheckDatabaseRight(TDataDirectory& Database, int32_t Right);

  // ---- Local access and the server ------------------------------------------------------------

  // Switching on keeps a copy of the password hook; switching off puts the copy back.
  void SetLocalAccess(bool Value) override;
  bool GetLocalAccess() const { return localAccess_; }
  // A server engine's session that acts for a remote client (local access off).
  bool IsServerClientSession() const;
  // Points the owner of every set hook (the saved password hook while local access is on) and
  // of every database's hooks at the server thread.
  void RebindEventHandlers(TObject* ServerThread);
  // Clears the results and runs the server procedure through the engine with this session; a
  // remote session asks its server to run it (REQUEST_PROCEDURE).
  void CallServerProcedure(const std::string& ProcedureName, const TServerProcedureData& Params,
                           TServerProcedureData& Results);
  // The session lock around a remote request.
  void Lock() { sessionLock_.Enter(); }
  void Unlock() { sessionLock_.Leave(); }

  // The hooks as set (tests and the server look at them).
  const TEventHook<TPasswordProc>& PasswordHook() const { return password_; }
  const TEventHook<TPasswordProc>& SavedPasswordHook() const { return savedPassword_; }
  // The host of a server procedure reports its progress through it.
  const TEventHook<TProcedureProgressProc>& ProcedureProgressHook() const {
    return procedureProgress_;
  }

 private:
  // Sends the six settings to the server when this session is remote and logged in.
  void SettingsChanged();
  // ---- Remote transport (remote_session.cpp) ----
  bool AskReconnect();
  void OpenSocket(uint8_t TraceKind);
  void SendConnectParams(uint16_t Code);
  // Sends the frame in pieces; the bytes that left.
  int32_t TransmitFrame(const TFrameWriter& Frame, uint16_t Code);
  // 0 timed out, 1 received, 2 failed.
  int ReceiveFrame();
  // -1 for a final reply, else the callback kind handed to the caller.
  int32_t ReceiveReply();
  void AnswerCallback(uint16_t Kind, const TRemoteCallbackProc& Callbacks);
  // Runs a hook that answers the server's question while a request waits for its reply; the
  // hook may send requests of its own, so the waiting request's frame and code are kept aside.
  void RunKeepingRequest(const std::function<void()>& Hook);
  void SendWithoutReply(uint16_t Code);
  // Encodes and sends an answer to a callback; 11276 (disconnected) when it does not wholly leave.
  void SendCallbackFrame(TFrameWriter& Frame);
  std::vector<uint8_t>* FrameCipher();
  void Trace(uint8_t Kind, uint32_t StartTick, uint16_t Code, int32_t Length);
  void Ping();
  // The remote branches of the password and database operations.
  void RemotePasswordRequest(uint16_t Code, const std::string* Password);
  TDataDirectory* RemoteOpenDataDirectory(const std::string& DatabaseName);
  // The database of the (trimmed) name that this session opened on the server; nil when none.
  TDataDirectory* FindServerDatabase(const std::string& Name) const;
  void RemoteCallServerProcedure(const std::string& ProcedureName,
                                 const TServerProcedureData& Params, TServerProcedureData& Results);
  void RemoteCloseDataDirectory(const TDataDirectory& Database);
  // The active password of the text, its index in Index.
  bool FindActive(const std::string& Password, size_t& Index) const;
  bool RemoteSettingsLocked() const { return connected_; }

  TDataEngine& engine_;
  std::string sessionName_;
  std::vector<std::unique_ptr<TDataDirectory>> databases_;
  std::string privateDir_;
  uint16_t progressSteps_ = kDefaultProgressSteps;
  std::vector<std::unique_ptr<TDataPassword>> active_;
  std::vector<std::unique_ptr<TDataPassword>> removed_;
  bool forceBufferFlush_ = false;
  bool strictChangeDetection_ = false;
  uint8_t lockRetryCount_ = kDefaultLockRetryCount;
  uint16_t lockWaitTime_ = kDefaultLockWaitTime;
  TLockProtocol lockProtocol_ = lpPessimistic;
  bool remote_ = false;
  bool localAccess_ = false;
  TCriticalSection sessionLock_;
  bool remotePing_ = false;
  int32_t remotePingInterval_ = 0;
  int32_t serverSessionHandle_ = 0;
  Currency serverVersion_;
  bool remoteEncryption_ = false;
  std::string remoteEncryptionPassword_ = kDefaultRemoteEncryptionPassword;
  uint8_t remoteCompression_ = 0;
  std::atomic<bool> connected_{false};
  std::atomic<bool> loggedIn_{false};
  std::string remoteHost_;
  std::string remoteAddress_ = kDefaultRemoteAddress;
  int32_t remotePort_ = kDefaultRemotePort;
  std::string remoteService_;
  std::string remoteUser_;
  std::string remotePassword_;
  bool remoteTrace_ = false;
  uint16_t remoteTimeout_ = kDefaultRemoteTimeout;
  TEventHook<TRemoteLoginProc> remoteLogin_;
  TEventHook<TRemoteTimeoutProc> remoteTimeoutHook_;
  TEventHook<TRemoteProgressProc> remoteSendProgress_;
  TEventHook<TRemoteProgressProc> remoteReceiveProgress_;
  TEventHook<TRemoteTraceProc> remoteTraceHook_;
  TEventHook<TRemoteReconnectProc> remoteReconnect_;
  TEventHook<TDatabasePathProc> databasePath_;
  TEventHook<TDatabaseRightsProc> databaseRights_;
  TEventHook<TRightCheckProc> rightCheck_;
  TEventHook<TPasswordProc> password_;
  TEventHook<TPasswordProc> savedPassword_;
  TEventHook<TProcedureProgressProc> procedureProgress_;
  std::unique_ptr<TObject> procedureObject_;
  // The connection of a remote session.
  std::unique_ptr<TDataSocket> socket_;
  std::vector<uint8_t> frameCipher_;
  bool handshake_ = false;
  uint16_t requestCode_ = 0;
  bool requestRepeatable_ = false;
  TFrameWriter request_;
  TFrameReader reply_;
  uint16_t replyCode_ = 0;
  std::unique_ptr<TPingThread> pingThread_;
  std::unique_ptr<TThreadTimer> pingTimer_;
  std::atomic<bool> pingPending_{false};
  // Serialises starting and stopping the ping.
  std::mutex pingLock_;
};

// Lends a table password to a session for one operation that makes a table encrypted with it:
// added when the session does not hold it yet, and removed again when the loan ends, so that
// the session keeps only the passwords it was given. A table opened meanwhile keeps working
// (a removed password stays alive with its session). Removing it again never raises.
class TPasswordLoan {
 public:
  TPasswordLoan(TDataSession& Session, bool Encrypted, const std::string& Password);
  ~TPasswordLoan();
  TPasswordLoan(const TPasswordLoan&) = delete;
  TPasswordLoan& operator=(const TPasswordLoan&) = delete;

 private:
  TDataSession& session_;
  std::string password_;
  bool lent_ = false;
};

// Installs the factory through which the engine object makes its sessions (TDataEngine::
// CreateSession). Called once at start-up by whoever starts the table store; repeating it is
// harmless.
void RegisterDataSessionFactory();

}  // namespace tablestore
