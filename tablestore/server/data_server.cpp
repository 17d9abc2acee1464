/*
 * Sets up and runs a server with a main and an admin listener, whose threads use its shared
 * configuration, budgets, log, hooks and table of request handlers. Construction loads the
 * configuration, starts two timers and fills the handler table, but connections are accepted only
 * after StartMainServer or StartAdminServer opens a listener. Log calls and hook calls are
 * serialised by one mutex each. Destruction goes the other way: timers and event runs end first,
 * then the listeners, and the sessions are freed once no connection thread is left to use them.
 */
#include "tablestore/server/data_server.h"

#include <malloc.h>

// Under a sanitizer the sanitizer's allocator serves the program, not the C library's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define STORE_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define STORE_SANITIZER_ALLOCATOR 1
#endif
#endif
#ifdef STORE_SANITIZER_ALLOCATOR
// The sanitizer runtime's count of the bytes its allocator has handed out and not taken back.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "platform/rtl/clock.h"
#include "tablestore/server/admin_thread.h"
#include "tablestore/server/server_listener.h"
#include "tablestore/server/server_requests.h"
#include "tablestore/server/server_session.h"
#include "tablestore/server/server_thread.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/lib/date_time_utils.h"
#include "tablestore/storage/lib/md5.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/lib/string_utils.h"
#include "tablestore/storage/lock_waits.h"

namespace tablestore {

TDataServer::TDataServer(const TServerSettings& Settings, const TServerTimings& Timings)
    : settings_(Settings),
      timings_(Timings),
      inflateBudget_(Timings.InflateBudget),
      budgetShares_(std::make_shared<TBudgetShares>(Timings.InflateBudget)),
      diskAllowance_(Timings.Disk) {
  // A connection closed for the bounds on those waiting to log in, or refused for want of a file
  // descriptor, is logged as any refusal, summarised when its address repeats it.
  static constexpr char kLongestWaiting[] = " closed, the longest waiting to log in ";
  // Makes one callback for each listener, differing in the opening words. For the main listener
  // and too many waiting from one address the text becomes "Connection closed, the longest waiting
  // to log in of too many from this address".
  const auto refusal = [this](const std::string& What) {
    return [this, What](const std::string& Address, TServerListener::TRefusal Why) {
      TLogEntry entry;
      entry.Category = kLogWarning;
      entry.Kind = kLogConnectionRefused;
      switch (Why) {
        case TServerListener::TRefusal::WaitingFromAddress:
          entry.Message = What + kLongestWaiting + "of too many from this address";
          break;
        case TServerListener::TRefusal::Waiting:
          entry.Message = What + kLongestWaiting + "from the address with the most waiting";
          break;
        case TServerListener::TRefusal::NoDescriptor:
          entry.Message = What + " rejected, the server has no file descriptor left";
          break;
      }
      entry.ClientAddress = Address;
      // The message doubles as the repeat key, so refusals for different reasons have different
      // keys.
      LogRepeatableEvent(entry, entry.Message);
    };
  };
  // configuration_ does not exist yet at this point. The limit is read when the listener asks for
  // it, so a later change of the setting takes effect without a new listener.
  const auto addressShare = [this] {
    return static_cast<int32_t>(configuration_->MaxWaitingPerAddress());
  };
  mainListener_ = std::make_unique<TServerListener>(
      [this] { return std::unique_ptr<TBaseThread>(new TServerThread(*this)); },
      refusal("Connection"), addressShare);
  adminListener_ = std::make_unique<TServerListener>(
      [this] { return std::unique_ptr<TBaseThread>(new TAdminThread(*this)); },
      refusal("Admin connection"), addressShare);
  // The cipher key is the 16-byte MD5 digest of the password, so it has the same length whatever
  // the password's.
  TMD5Digest key;
  MD5OfString(settings_.ServerEncryptionPassword, key);
  cipher_ = DataEngine()->CryptoInit(key.data(), static_cast<int32_t>(key.size()));

  // What the configuration reports goes to the server log through LogServerEvent, which takes
  // logLock_. That mutex is not recursive, so code that holds it must not call into the
  // configuration in a way that logs.
  configuration_ = std::make_unique<TConfiguration>(
      *DataEngine(), [this](uint8_t Category, const std::string& Message) {
        TLogEntry entry;
        entry.Category = Category;
        entry.Kind = kLogConfigurationFile;
        entry.Message = Message;
        LogServerEvent(entry);
      });
  // An empty setting falls back to storesrv, and the .scf extension is applied to either name.
  configFileName_ =
      ForceFileExt(settings_.ServerConfigFileName.empty() ? std::string("storesrv")
                                                          : settings_.ServerConfigFileName,
                   ".scf", ".scf");
  configuration_->SetFileName(configFileName_);
  configuration_->SetPassword(settings_.ServerConfigPassword.empty()
                                  ? kDefaultConfigPassword
                                  : settings_.ServerConfigPassword);
  // The file name and password must be set before this call, and the temporary directory and the
  // dead-session interval are read after it because they come from the loaded configuration.
  configuration_->LoadConfiguration();
  configuration_->CheckTempDirectory();
  // Sessions of a server killed before they ended left their folders behind.
  TServerSession::RemoveAbandonedFolders(ExpandDirectoryName(configuration_->TempDirectory()));

  deadSessionTimer_ = std::make_unique<TThreadTimer>();
  deadSessionTimer_->SetOnTimer([this](TThreadTimer*) { RemoveDeadSessions(); });
  // The interval is set before the timer is enabled, so its first run already follows the
  // configuration.
  ResetDeadSessionTimer();
  deadSessionTimer_->SetEnabled(true);
  eventTimer_ = std::make_unique<TThreadTimer>();
  // One timer does two jobs: it looks for scheduled events that are due and writes the summaries
  // of log repeats that have ended.
  eventTimer_->SetOnTimer([this](TThreadTimer*) {
    CheckScheduledEvents();
    LogEndedRepeats(false);
  });
  eventTimer_->SetInterval(timings_.EventCheckMs);
  eventTimer_->SetEnabled(true);
  // The handlers are installed before a listener can be opened. FindRequestHandler reads the table
  // without a lock, so it should not change while connections are served. Installing a code twice
  // replaces the first handler.
  InstallSessionRequests(*this);
  InstallCursorRequests(*this);
  InstallRecordRequests(*this);
  InstallRecordBlockRequests(*this);
  InstallBlobFilterRequests(*this);
  InstallMaintenanceRequests(*this);
  InstallBackupRequests(*this);
  InstallStatementRequests(*this);
  // Matched by the call with false in the destructor. As the last step it is not reached if
  // something above throws, in which case the destructor would not run to undo it.
  CountMemoryFiles(true);
}

TDataServer::~TDataServer() {
  // A connection thread waiting for a lock (one a dead session holds, say) gives up now rather
  // than after its retries, so that the listeners' threads end at once.
  TLockWaits::Cancel();
  // The timers go first because their callbacks start event runs and remove sessions; after this
  // neither can begin from a timer while the rest is taken down.
  eventTimer_.reset();
  deadSessionTimer_.reset();
  // Event runs use the configuration and the log: they finish first.
  ReapEventThreads(true);
  // An exception must not leave a destructor. StopMainServer and StopAdminServer have already
  // logged it, so it is dropped and the teardown goes on.
  try {
    StopMainServer();
  } catch (const std::exception&) {
  }
  try {
    StopAdminServer();
  } catch (const std::exception&) {
  }
  // Every connection thread has ended: the sessions freed below release their locks as usual.
  TLockWaits::Resume();
  // With true the pending summaries are written even if their repeats have not ended, since no
  // timer will do it later.
  LogEndedRepeats(true);
  configuration_->SaveConfiguration();
  FreeSessions();
  FreeAdminSessions();
  CountMemoryFiles(false);
}

// ---- Listeners ----------------------------------------------------------------------------------

std::string TDataServer::ListenerText(const std::string& Verb, const std::string& Address,
                                      int32_t Port) const {
  if (Address.empty()) return Verb + " on all addresses and port " + std::to_string(Port);
  return Verb + " on address " + Address + " and port " + std::to_string(Port);
}

void TDataServer::LogListener(uint8_t Category, uint8_t Kind, const std::string& Message) {
  TLogEntry entry;
  entry.Category = Category;
  entry.Kind = Kind;
  entry.Message = Message;
  LogServerEvent(entry);
}

// With a fixed port the line is logged before opening, so it precedes the error if opening fails.
// With port 0 the system picks the port, so the line has to wait until BoundPort knows it.
void TDataServer::OpenListener(TServerListener& Listener, const std::string& Name,
                               const std::string& Address, int32_t Port, int32_t ThreadCacheSize) {
  const std::string verb = "Starting " + Name;
  if (Port != 0) {
    LogListener(kLogInformation, kLogListenerStarting, ListenerText(verb, Address, Port));
  }
  Listener.Open(Address, Port, ThreadCacheSize);
  if (Port == 0) {
    LogListener(kLogInformation, kLogListenerStarting,
                ListenerText(verb, Address, Listener.BoundPort()));
  }
}

// Must be called before the listener closes, while BoundPort still tells the real port. If the
// setting is 0 and the system chose 40112, the line names 40112; without a bound port it names the
// configured one.
void TDataServer::LogListenerStop(const TServerListener& Listener, const std::string& Name,
                                  const std::string& Address, int32_t Port) {
  const int32_t bound = Listener.BoundPort();
  LogListener(kLogInformation, kLogListenerStopping,
              ListenerText("Stopping " + Name, Address, bound != 0 ? bound : Port));
}

// A failure is logged and then passed on, so the caller still learns of it.
void TDataServer::StartAdminServer() {
  try {
    OpenListener(*adminListener_, "admin server", settings_.ServerAdminAddress,
                 settings_.ServerAdminPort, settings_.ServerAdminThreadCacheSize);
  } catch (const std::exception& e) {
    LogListener(kLogError, kLogListenerStarting,
                std::string("Internal error starting admin server [") + e.what() + "]");
    throw;
  }
}

void TDataServer::StopAdminServer() {
  LogListenerStop(*adminListener_, "admin server", settings_.ServerAdminAddress,
                  settings_.ServerAdminPort);
  try {
    adminListener_->Close();
  } catch (const std::exception& e) {
    LogListener(kLogError, kLogListenerStopping,
                std::string("Internal error stopping admin server [") + e.what() + "]");
    throw;
  }
}

void TDataServer::StartMainServer() {
  std::lock_guard<std::mutex> guard(mainListenerLock_);
  // Starting a running server does nothing. The lock covers the test and the opening together, so
  // two simultaneous calls cannot both open the listener.
  if (!stopped_) return;
  try {
    OpenListener(*mainListener_, "server", settings_.ServerMainAddress, settings_.ServerMainPort,
                 settings_.ServerMainThreadCacheSize);
    startTime_ = Now();
    // Set after the listener has opened, so a failed opening leaves the server marked as stopped
    // and the start can be tried again.
    stopped_ = false;
    DataEngine()->DoServerStart();
  } catch (const std::exception& e) {
    LogListener(kLogError, kLogListenerStarting,
                std::string("Internal error starting server [") + e.what() + "]");
    throw;
  }
}

void TDataServer::StopMainServer() {
  std::lock_guard<std::mutex> guard(mainListenerLock_);
  if (stopped_) return;
  LogListenerStop(*mainListener_, "server", settings_.ServerMainAddress, settings_.ServerMainPort);
  // Set before closing, so GetUptime reports -1 from here on, and a second call returns at once
  // even if Close throws.
  stopped_ = true;
  try {
    mainListener_->Close();
    DataEngine()->DoServerStop();
  } catch (const std::exception& e) {
    LogListener(kLogError, kLogListenerStopping,
                std::string("Internal error stopping server [") + e.what() + "]");
    throw;
  }
}

int32_t TDataServer::MainListenerPort() const {
  return mainListener_->BoundPort();
}

int32_t TDataServer::AdminListenerPort() const {
  return adminListener_->BoundPort();
}

// ---- Log ----------------------------------------------------------------------------------------

void TDataServer::LogServerEvent(TLogEntry Entry) {
  std::lock_guard<std::mutex> guard(logLock_);
  Entry.DateTime = Now();
  DataEngine()->DoServerLogEvent(EncodeLogRecord(Entry));
}

// Admit decides whether this entry is written or merely counted, and may hand back summaries of
// earlier repeats, which are logged ahead of it. logLock_ must not be held here, as LogServerEvent
// takes it for each entry.
void TDataServer::LogRepeatableEvent(const TLogEntry& Entry, const std::string& Key) {
  std::vector<TLogEntry> summaries;
  const bool write = logRepeats_.Admit(Entry, Key, Now(), summaries);
  for (const TLogEntry& summary : summaries) LogServerEvent(summary);
  if (write) LogServerEvent(Entry);
}

void TDataServer::LogEndedRepeats(bool All) {
  for (const TLogEntry& summary : logRepeats_.TakeEnded(Now(), All)) LogServerEvent(summary);
}

// Uses the same lock as writing, so the count is not taken in the middle of an append.
int32_t TDataServer::GetLogCount() {
  std::lock_guard<std::mutex> guard(logLock_);
  return DataEngine()->DoServerLogCount();
}

TServerLogRecord TDataServer::GetLogRecord(int32_t Number) {
  std::lock_guard<std::mutex> guard(logLock_);
  return DataEngine()->DoServerLogRecord(Number);
}

// ---- Hooks --------------------------------------------------------------------------------------

TObject* TDataServer::CallConnectHook(bool IsEncrypted, const std::string& ConnectAddress) {
  std::lock_guard<std::mutex> guard(hookLock_);
  return DataEngine()->DoServerConnect(IsEncrypted, ConnectAddress);
}

void TDataServer::CallReconnectHook(bool IsEncrypted, const std::string& ConnectAddress,
                                    TObject* UserData) {
  std::lock_guard<std::mutex> guard(hookLock_);
  DataEngine()->DoServerReconnect(IsEncrypted, ConnectAddress, UserData);
}

void TDataServer::CallLoginHook(const std::string& UserName, TObject* UserData) {
  std::lock_guard<std::mutex> guard(hookLock_);
  DataEngine()->DoServerLogin(UserName, UserData);
}

// The pointer is taken by reference, so the caller must go on with the value it holds after the
// call and not with an earlier copy.
void TDataServer::CallLogoutHook(TObject*& UserData) {
  std::lock_guard<std::mutex> guard(hookLock_);
  DataEngine()->DoServerLogout(UserData);
}

void TDataServer::CallDisconnectHook(TObject* UserData, const std::string& LastConnectAddress) {
  std::lock_guard<std::mutex> guard(hookLock_);
  DataEngine()->DoServerDisconnect(UserData, LastConnectAddress);
}

// ---- Information --------------------------------------------------------------------------------

TDateTime TDataServer::GetUTCDateTime() const {
  return OsGetUtcDateTime();
}

// Gives whole seconds since the main server started, or -1 while it is stopped, which keeps that
// apart from 0 for one just started.
int64_t TDataServer::GetUptime() const {
  if (stopped_) return -1;
  return SecondsBetween(startTime_, Now());
}

double TDataServer::GetMemoryUsage() const {
#ifdef STORE_SANITIZER_ALLOCATOR
  const double bytes = static_cast<double>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 info = mallinfo2();
  // Blocks the C library maps separately are not part of uordblks, so hblkhd is added; large
  // buffers would be missing from the figure otherwise.
  const double bytes = static_cast<double>(info.uordblks + info.hblkhd);
#endif
  // The result is in units of 1024 * 1024 bytes: 3145728 bytes give 3.0.
  return bytes / 1024 / 1024;
}

void TDataServer::ResetDeadSessionTimer() {
  // The setting counts in units of SecondMs milliseconds: with SecondMs at 1000 an interval of 30
  // becomes 30000. To be called again when the setting changes, as the timer keeps the old value
  // until then.
  deadSessionTimer_->SetInterval(uint32_t(configuration_->DeadSessionInterval()) *
                                 timings_.SecondMs);
}

// ---- Requests -----------------------------------------------------------------------------------

void TDataServer::SetRequestHandler(uint16_t Code, TRequestHandler Handler) {
  // An empty handler removes the code, so the table never holds one that cannot be called.
  if (Handler) {
    requestHandlers_[Code] = std::move(Handler);
  } else {
    requestHandlers_.erase(Code);
  }
}

// Returns a pointer to the stored handler, not a copy, or nullptr for an unknown code, which the
// caller must test. It must not be kept across a SetRequestHandler call that removes the code.
const TRequestHandler* TDataServer::FindRequestHandler(uint16_t Code) const {
  const auto found = requestHandlers_.find(Code);
  return found == requestHandlers_.end() ? nullptr : &found->second;
}

// The timings are copied into the factory, so the caller's object may go away, and the servers it
// makes later share the same values. The caller of the factory owns the server it returns.
void RegisterDataServerFactory(const TServerTimings& Timings) {
  SetDataServerFactory([Timings](const TServerSettings& Settings) {
    return std::unique_ptr<IDataServer>(new TDataServer(Settings, Timings));
  });
}

}  // namespace tablestore
