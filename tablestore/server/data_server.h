// TDataServer: the database server of a server engine. It holds what outlives one connection: the
// main listener (client sessions) and the administration listener, the sessions of both ports
// (live and dead), the configuration, the cipher every connection copies, the dead-session sweep
// and the once-a-minute check of scheduled events, and the log it hands to the host.
//
// The engine object creates it through the factory that RegisterDataServerFactory installs
// (TDataEngine::Start), starts the administration listener and then the main listener, and frees
// it when it stops.
//
// Ownership: the server owns its listeners (and through them the connection threads), the
// sessions of both lists, the configuration, the timers and the threads of scheduled-event runs.
// Threads: the main thread (construction, destruction, start), the listeners' accept threads, one
// thread per connection, the two timer threads and the event threads all enter it. Each session
// list has its own re-entrant lock; the hook lock keeps the host's session events from
// overlapping and the log lock hands log records to the host one at a time. Locks are taken in
// the order: a session lock, then the hook lock or the configuration's lock, then the log lock;
// the host's events run on the calling thread. Failures: listener start and stop failures are
// logged and raised; everything else a connection does is answered on that connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/classes.h"
#include "platform/rtl/datetime.h"
#include "tablestore/server/budget_shares.h"
#include "tablestore/server/disk_allowance.h"
#include "tablestore/server/log_repeats.h"
#include "tablestore/server/login_throttle.h"
#include "tablestore/server/server_configuration.h"
#include "tablestore/server/server_log.h"
#include "tablestore/server/session_handles.h"
#include "tablestore/storage/frame_codec.h"
#include "tablestore/storage/lib/thread_timer.h"
#include "tablestore/storage/server_interface.h"

namespace tablestore {

class TAdminSession;
class TAdminThread;
class TBaseSession;
class TBaseThread;
class TServerListener;
class TServerSession;
class TServerThread;

// The server's waits and bounds. Tests shorten them in-process; the product keeps the defaults.
struct TServerTimings {
  // Milliseconds of one configured second (the connection time-out and the sweep interval are
  // configured in seconds).
  uint32_t SecondMs = 1000;
  // Between two attempts to take over a session whose old connection is still closing.
  uint32_t ReconnectRetryMs = 200;
  // Between two checks of the scheduled events.
  uint32_t EventCheckMs = 60000;
  // How long after its acceptance a connection that has not logged in is closed (the
  // connection time-out instead, when that is shorter).
  uint32_t LoginDeadlineMs = 10000;
  // The most bytes that requests hold at once, over every connection: frames being received
  // (past the small ones) and the inflated payloads of compressed ones (a frame that does not fit
  // beside the others is refused); each user holds at most a quarter (TBudgetShares).
  int64_t InflateBudget = kMaxFrameSize;
  // The disk that the sessions' canned results and exports may take (TDiskAllowance).
  TDiskBounds Disk;
};

// A handler of a main-port request: reads the request through the thread and builds its reply.
// It reads every parameter it needs before it asks the client anything: a request served while
// the answer is awaited replaces the frame received. An exception of the platform's class becomes
// the request's error reply.
using TRequestHandler = std::function<void(TServerThread& Thread)>;

// One row of the session list, as GetSessionInfo answers it.
struct TSessionInfo {
  int32_t Handle = 0;
  TDateTime Created = 0;
  TDateTime LastActivity = 0;
  std::string UserName;
  std::string ConnectAddress;
  bool IsEncrypted = false;
  std::string LastConnectAddress;
};

class TDataServer : public IDataServer {
 public:
  // Takes the engine's server settings, loads the configuration (by default "storesrv.scf" with
  // the password "quortemanix") and starts the two timers; both listeners stay inactive.
  explicit TDataServer(const TServerSettings& Settings, const TServerTimings& Timings = {});
  // Stops the timers and waits for running events, stops both listeners, saves a changed
  // configuration and frees every session.
  ~TDataServer() override;

  // ---- Listeners ------------------------------------------------------------------------------
  // Start and stop failures are logged (kinds 1 and 2) and raised again. Starting a running main
  // listener or stopping a stopped one does nothing.

  void StartAdminServer() override;
  void StopAdminServer();
  void StartMainServer() override;
  void StopMainServer();
  bool Stopped() const { return stopped_; }
  // The ports the listeners are bound to (a configured port 0 takes a free one); 0 while
  // inactive.
  int32_t MainListenerPort() const;
  int32_t AdminListenerPort() const;
  // The listeners themselves, for what they count of their connections.
  TServerListener& MainListener() { return *mainListener_; }
  TServerListener& AdminListener() { return *adminListener_; }

  // ---- Settings -------------------------------------------------------------------------------

  const TServerSettings& Settings() const { return settings_; }
  const TServerTimings& Timings() const { return timings_; }
  TConfiguration& Configuration() { return *configuration_; }
  const std::string& ConfigFileName() const { return configFileName_; }
  // The cipher context every connection copies.
  const std::vector<uint8_t>& Cipher() const { return cipher_; }
  // The budget every connection's requests are received and inflated under.
  TInflateBudget& InflateBudget() { return inflateBudget_; }
  // Each user's part of that budget.
  TBudgetShares& BudgetShares() { return *budgetShares_; }
  // The failed logins of both ports, by client address.
  TLoginThrottle& LoginThrottle() { return loginThrottle_; }
  // What the sessions' canned results and exports take of the disk.
  TDiskAllowance& DiskAllowance() { return diskAllowance_; }
  // The handles this run issued to the sessions of both ports.
  TSessionHandles& SessionHandles() { return sessionHandles_; }

  // ---- Log ------------------------------------------------------------------------------------

  // Packs the entry (stamped with the current time) and hands it to the host, one at a time.
  void LogServerEvent(TLogEntry Entry);
  // Logs an entry of a kind (Key) that one client address can repeat without end: the address's
  // first few of a minute in full, the rest as one summary entry after the minute (TLogRepeats).
  void LogRepeatableEvent(const TLogEntry& Entry, const std::string& Key);
  // Logs the summaries of the minutes that have ended (of all, with All: the server stops).
  void LogEndedRepeats(bool All);
  int32_t GetLogCount();
  TServerLogRecord GetLogRecord(int32_t Number);

  // ---- Main sessions (each under the session lock) --------------------------------------------

  std::recursive_mutex& SessionLock() { return sessionLock_; }
  // A new session attached to the thread, its engine session's hooks pointed at the thread; the
  // host's connect event runs.
  TServerSession* AddSession(TServerThread& Thread);
  // Attaches the session of the handle to the thread when its client identity and thread id are
  // the thread's. A session still attached to another connection has that connection shut down
  // and Busy set: the caller tries again after a while.
  bool ReconnectSession(TServerThread& Thread, int32_t Handle, bool& Busy);
  // Detaches the session (a session that never logged in is freed). A session attached to a
  // thread other than Caller is asked to disconnect and its connection is shut down; its own
  // thread detaches it. False when the session is not listed.
  bool DisconnectSession(TServerSession* Session, const TBaseThread* Caller);
  // Ends the session: the host hears a logout and the session is freed. A session attached to a
  // thread other than Caller is asked to go and its connection is shut down; its own thread
  // removes it. False when the session is not listed.
  bool RemoveSession(TServerSession* Session, const TBaseThread* Caller);
  // The listed main session of a handle; nil when none. Call under the session lock.
  TServerSession* FindSession(int32_t Handle);
  // Whether a RECONNECT from a client of that identity that could take no main session over by
  // the handle guessed at it: the handle names a listed session of another client, or it was
  // never issued by this run (TSessionHandles). An earlier run's handle, an ended session's and
  // a session of the client's own identity but another of its threads are no guesses.
  bool GuessedSessionHandle(int32_t Handle, const std::string& ClientIdentity);
  int32_t GetSessionCount();
  // The sessions attached to a connection; 0 while the main listener is stopped.
  int32_t GetConnectedSessionCount();
  // The sessions attached to a connection that have logged in; 0 while the main listener is
  // stopped.
  int32_t GetLoggedInSessionCount();
  // The N-th session, counting from 1.
  bool GetSessionInfo(int32_t N, TSessionInfo& Info);
  // Whether one more session may log in: MaxConnections counts the sessions that are attached and
  // logged in. A session that has not logged in yet counts among the listener's connections that
  // wait to log in instead (TServerListener), which have bounds of their own, so that anyone
  // who can reach the port cannot keep users out by connecting without logging in.
  bool CanAcceptConnection();
  // The dead-session sweep: removes the dead sessions idle longer than DeadSessionExpiry, then
  // keeps at most MaxDeadSessions. Past that, a user holding more than a quarter of them gives up
  // its own (the last in the list first) before anyone else loses one; otherwise the last in the
  // list go.
  void RemoveDeadSessions();
  // A dead session that holds a write or transaction lock of the table (any table when TableName
  // is empty) in a database of that name: its handle, times, user and last address.
  bool FindDeadLockHolder(const std::string& DatabaseName, const std::string& TableName,
                          TSessionInfo& Holder);
  void FreeSessions();

  // ---- The clients' in-memory databases --------------------------------------------------------
  // A client's "Memory" belongs to its login: the sessions of one user from one client process
  // (the same client identity) share it, and nobody else reaches it. Its tables live in the
  // engine's in-memory files under the folder name MemoryFolder gives, from the first session
  // that uses it until the last one that used it ends.

  // The folder of the in-memory database of the user's sessions with that client identity (both
  // ignoring case); the user name travels as hexadecimal digits, so that no name reads as a
  // wildcard or a path, nor runs into the identity.
  static std::string MemoryFolder(const std::string& UserName, const std::string& Identity);
  // A session uses the folder from now on (once for each folder).
  void UseMemoryFolder(const std::string& Folder);
  // A session that used the folder has ended; after the last one the in-memory files in the
  // folder are deleted.
  void LeaveMemoryFolder(const std::string& Folder);
  // The user (upper-cased, as TBaseThread::BudgetHolder names it) whose in-memory database holds
  // the file of the engine's name; false for a file outside every client's folder.
  static bool MemoryFileHolder(const std::string& FileName, std::string& Holder);

  // ---- Administration sessions ----------------------------------------------------------------

  std::recursive_mutex& AdminSessionLock() { return adminSessionLock_; }
  TAdminSession* AddAdminSession(TAdminThread& Thread);
  bool ReconnectAdminSession(TAdminThread& Thread, int32_t Handle, bool& Busy);
  // GuessedSessionHandle for the administration sessions.
  bool GuessedAdminSessionHandle(int32_t Handle, const std::string& ClientIdentity);
  bool DisconnectAdminSession(TAdminSession* Session, const TBaseThread* Caller);
  bool RemoveAdminSession(TAdminSession* Session, const TBaseThread* Caller);
  void FreeAdminSessions();

  // ---- The host's session events (each under the hook lock) -----------------------------------

  TObject* CallConnectHook(bool IsEncrypted, const std::string& ConnectAddress);
  void CallReconnectHook(bool IsEncrypted, const std::string& ConnectAddress, TObject* UserData);
  void CallLoginHook(const std::string& UserName, TObject* UserData);
  void CallLogoutHook(TObject*& UserData);
  void CallDisconnectHook(TObject* UserData, const std::string& LastConnectAddress);

  // ---- Server information ---------------------------------------------------------------------

  TDateTime GetUTCDateTime() const;
  // -1 while stopped; else whole seconds since the main listener started.
  int64_t GetUptime() const;
  // Megabytes allocated from the memory manager.
  double GetMemoryUsage() const;

  // ---- Scheduled events (scheduled_events.cpp) ------------------------------------------------

  // Starts a run of every event that is due now.
  void CheckScheduledEvents();
  // Starts one run of the event on a thread of its own.
  void StartScheduledEvent(const std::string& EventName);
  // Event runs still going.
  int32_t RunningEventCount();

  // ---- Timers ---------------------------------------------------------------------------------

  // The sweep's interval from the configuration's DeadSessionInterval.
  void ResetDeadSessionTimer();

  // ---- Main-port requests ---------------------------------------------------------------------

  // Installs the handler of a main-port request code (an empty handler removes it), before the
  // main listener first starts. The connection requests, LOGOUT and the change of the own
  // password are served by the connection thread itself.
  void SetRequestHandler(uint16_t Code, TRequestHandler Handler);
  const TRequestHandler* FindRequestHandler(uint16_t Code) const;

 private:
  int32_t NewSessionHandle();
  // The session of the handle ended; LoggedIn when it had logged in (TSessionHandles::End).
  void FreeSessionHandle(int32_t Handle, bool LoggedIn);
  template <typename TSession>
  bool GuessedHandle(std::vector<std::unique_ptr<TSession>>& List, int32_t Handle,
                     const std::string& ClientIdentity);
  // Frees a listed session and deletes its entry; a failure is logged with Text.
  template <typename TSession>
  void FreeListed(std::vector<std::unique_ptr<TSession>>& List, TSession* Session,
                  const std::string& Text, uint32_t ThreadId, const std::string& UserName,
                  const std::string& Address);
  // Disconnects or removes a listed session (see DisconnectSession and RemoveSession).
  template <typename TSession>
  bool EndListed(std::vector<std::unique_ptr<TSession>>& List, TSession* Session,
                 const TBaseThread* Caller, bool Remove, const std::string& Text);
  template <typename TSession>
  void FreeAll(std::vector<std::unique_ptr<TSession>>& List);
  // Removes the dead session at Index during the sweep.
  void RemoveDeadSession(size_t Index);
  // The sweep's next dead session to remove while more than MaxDead are kept (the list's size
  // when none is to go). Call under the session lock.
  size_t DeadSessionToRemove(uint16_t MaxDead) const;
  void LogListener(uint8_t Category, uint8_t Kind, const std::string& Message);
  std::string ListenerText(const std::string& Verb, const std::string& Address, int32_t Port) const;
  // Opens the listener, logging "Starting <Name> ..." with the port it listens on: before the
  // opening for a given port, after it for port 0 (a free port the system picks).
  void OpenListener(TServerListener& Listener, const std::string& Name, const std::string& Address,
                    int32_t Port, int32_t ThreadCacheSize);
  // Logs "Stopping <Name> ..." with the port the open listener listens on (Port when it is not
  // open).
  void LogListenerStop(const TServerListener& Listener, const std::string& Name,
                       const std::string& Address, int32_t Port);
  // From construction to destruction the blocks of the clients' in-memory files count in their
  // users' shares: a user holds no more memory in its in-memory databases than the share leaves.
  void CountMemoryFiles(bool On);
  void RunScheduledEvent(const std::string& EventName);
  void ReapEventThreads(bool All);

  TServerSettings settings_;
  TServerTimings timings_;
  std::string configFileName_;
  std::vector<uint8_t> cipher_;
  TInflateBudget inflateBudget_;
  // Shared with the counts of the in-memory files, which the engine may free after the server.
  std::shared_ptr<TBudgetShares> budgetShares_;
  TLoginThrottle loginThrottle_;
  TDiskAllowance diskAllowance_;
  TLogRepeats logRepeats_;
  std::unique_ptr<TConfiguration> configuration_;
  std::unique_ptr<TServerListener> mainListener_;
  std::unique_ptr<TServerListener> adminListener_;
  // Serialises starting and stopping the main listener (two administrators may ask at once).
  std::mutex mainListenerLock_;
  std::atomic<bool> stopped_{true};
  std::atomic<TDateTime> startTime_{0};

  std::recursive_mutex sessionLock_;
  std::vector<std::unique_ptr<TServerSession>> sessions_;
  // The sessions that use each in-memory folder; also held while a folder's files are deleted,
  // so that a session taking the folder up again opens it after that.
  std::mutex memoryFoldersLock_;
  std::map<std::string, int32_t> memoryFolderUsers_;
  std::recursive_mutex adminSessionLock_;
  std::vector<std::unique_ptr<TAdminSession>> adminSessions_;
  std::mutex hookLock_;
  std::mutex logLock_;

  TSessionHandles sessionHandles_{TSessionHandles::NewRunKey()};

  std::map<uint16_t, TRequestHandler> requestHandlers_;

  // One thread per event run; finished ones are joined at the next check.
  struct TEventRun {
    std::thread Thread;
    std::shared_ptr<std::atomic<bool>> Finished;
  };
  std::mutex eventLock_;
  std::vector<TEventRun> eventRuns_;

  // Declared last: destroyed first, so no tick runs into a half-destroyed server.
  std::unique_ptr<TThreadTimer> deadSessionTimer_;
  std::unique_ptr<TThreadTimer> eventTimer_;
};

// Installs the factory through which a server engine makes its server (TDataEngine::Start).
// Called once at start-up; repeating it replaces the timings.
void RegisterDataServerFactory(const TServerTimings& Timings = {});

}  // namespace tablestore
