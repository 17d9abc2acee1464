/*
 * Holds the engine object that the rest of the storage layer reaches through one process-wide
 * pointer. Start derives the file and lock limits from the settings, loads the custom functions
 * and, for a server engine, builds the server; Stop undoes the last two and clears the file
 * registries. Sessions, the expression token pool and the server come from factories that higher
 * layers register in locked slots, so they must be registered before the engine first needs them.
 * Triggers, custom functions and server events are forwarded to optional hooks, with a fixed
 * outcome when no hook is set.
 */
#include "tablestore/storage/data_engine.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/exceptions.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/lib/safe_object.h"
#include "tablestore/storage/request_codes.h"
#include "tablestore/storage/store_engine_error.h"
#include "tablestore/storage/unit_areas.h"

namespace tablestore {

namespace {

// Largest values of the lock offsets with and without large files.
constexpr int64_t kLargeLockTop = INT64_MAX;
// The largest unsigned 32-bit value, so the lock offsets derived from it fit in 32 bits.
constexpr int64_t kSmallLockTop = 4294967295LL;
constexpr int64_t kLockAreaSize = 65535;
constexpr int64_t kMaxLockSlots = 4096;
constexpr int64_t kMaxSemaphores = 1024;
constexpr uint8_t kCurrentTableVersion = 6;

// Indexed by the version byte, so the number of texts must stay kCurrentTableVersion + 1: a new
// version needs a new text at the end and a higher constant together.
constexpr const char* kTableVersionTexts[] = {"1.00", "1.02", "1.04", "1.08",
                                              "2.00", "3.00", "4.00"};

// A factory registered by a layer above, read and replaced under its own lock.
template <typename Factory>
class TFactorySlot {
 public:
  // After the swap Value holds the previous factory, which goes back to the caller so that it can
  // be restored later.
  Factory Replace(Factory Value) {
    std::lock_guard<std::mutex> guard(lock_);
    std::swap(factory_, Value);
    return Value;
  }
  // Returns a copy, so the caller runs the factory without holding this lock, and a Replace
  // meanwhile does not disturb the running call.
  Factory Get() {
    std::lock_guard<std::mutex> guard(lock_);
    return factory_;
  }

 private:
  std::mutex lock_;
  Factory factory_;
};

// A static inside the function is built on first use, so a factory can be registered even during
// the static initialisation of another source file.
TFactorySlot<TDataSessionFactory>& SessionFactory() {
  static TFactorySlot<TDataSessionFactory> slot;
  return slot;
}

TFactorySlot<TExpTokenPoolFactory>& TokenPoolFactory() {
  static TFactorySlot<TExpTokenPoolFactory> slot;
  return slot;
}

TFactorySlot<TDataServerFactory>& ServerFactory() {
  static TFactorySlot<TDataServerFactory> slot;
  return slot;
}

// The process-wide engine: made and freed under the lock, read without it.
std::mutex& EngineReferenceLock() {
  static std::mutex lock;
  return lock;
}

std::atomic<TDataEngine*>& EngineReference() {
  static std::atomic<TDataEngine*> engine{nullptr};
  return engine;
}

TMD5Digest DigestOf(const std::string& Text) {
  TMD5Digest digest{};
  MD5OfString(Text, digest);
  return digest;
}

}  // namespace

TDataSessionFactory SetDataSessionFactory(TDataSessionFactory Factory) {
  return SessionFactory().Replace(std::move(Factory));
}

TDataServerFactory SetDataServerFactory(TDataServerFactory Factory) {
  return ServerFactory().Replace(std::move(Factory));
}

TExpTokenPoolFactory SetExpTokenPoolFactory(TExpTokenPoolFactory Factory) {
  return TokenPoolFactory().Replace(std::move(Factory));
}

// Starts with the default signature, so both digests that IsAcceptedSignature compares are equal
// until another signature is set.
TDataEngine::TDataEngine() {
  SetEngineSignature(kSafeObjectTag);
}

TDataEngine::~TDataEngine() {
  // Users go before what they use: the server object first, whose connections work in sessions;
  // then the sessions, whose databases and tables write their cached changes and close their
  // files through the registries as they go; only then the file objects (Stop).
  if (serverEngine_) server_.reset();
  {
    TSectionGuard guard(sessionLock_);
    // A session may call back into the engine while it is freed; free it out of the list first.
    while (!sessions_.empty()) {
      std::unique_ptr<IDataSession> session = std::move(sessions_.back());
      sessions_.pop_back();
      session.reset();
    }
  }
  Stop();
  // What is freed from here on finds no engine through the process-wide reference.
  if (EngineReference().load() == this) EngineReference().store(nullptr);
  bitmapPool_.Clear();
  // Cleared before the pool is freed, because TokenPool hands out this pointer without taking a
  // lock.
  tokenPoolInUse_.store(nullptr);
  tokenPool_.reset();
}

// ---- Settings and signature ---------------------------------------------------------------------

void TDataEngine::SetEngineSignature(const std::string& Signature) {
  // The digest is taken from the text as ShortString keeps it, not from the argument, so
  // signature_ and signatureDigest_ always belong together.
  signature_ = ShortString<>(Signature).Str();
  signatureDigest_ = DigestOf(signature_);
}

const TMD5Digest& TDataEngine::DefaultSignatureDigest() {
  static const TMD5Digest digest = DigestOf(kSafeObjectTag);
  return digest;
}

// The default signature is accepted besides the engine's own, so setting a custom one does not
// shut out data that carries the default.
bool TDataEngine::IsAcceptedSignature(const TMD5Digest& Digest) const {
  return MD5Equal(Digest, signatureDigest_) || MD5Equal(Digest, DefaultSignatureDigest());
}

// ---- Activation ---------------------------------------------------------------------------------

void TDataEngine::FixLimits() {
  // Lock areas are laid out downwards from the top offset, above the largest file size allowed.
  // Without large files the top is 4294967295, the transaction area starts at 4294901760, the read
  // and write locks at 4294897664 and the semaphores at 4094967295, all beyond the 4000000000
  // bytes that a file may reach.
  const bool large = Settings.LargeFileSupport;
  const int64_t top = large ? kLargeLockTop : kSmallLockTop;
  limits_.MaxTableFileSize = large ? 128000000000LL : 4000000000LL;
  limits_.MaxTableRecordCount = large ? 1000000000LL : 200000000LL;
  limits_.TableLockTop = top;
  limits_.LockAreaSize = kLockAreaSize;
  limits_.MaxLockSlots = kMaxLockSlots;
  limits_.TableTransLockBase = top - kLockAreaSize;
  limits_.TableReadLockBase = top - kLockAreaSize - kMaxLockSlots;
  // Read and write locks start at the same offset, so a change to one base has to be weighed
  // against the other.
  limits_.TableWriteLockBase = limits_.TableReadLockBase;
  // 4096 slots of 65535 bytes each give 268431360.
  limits_.AllSlotsWriteAreaSize = kMaxLockSlots * kLockAreaSize;
  limits_.RecordLockTop = top;
  // Leaves MaxTableRecordCount offsets between this base and RecordLockTop, so raising the record
  // limit moves the semaphores down towards the file's data.
  limits_.SemaphoreLockBase = top - limits_.MaxTableRecordCount;
}

// Settings must be final before this call, since the limits are computed from them here. A
// repeated call recomputes the limits and reloads the functions but keeps an existing server,
// whose ServerSettings then stay as first given.
void TDataEngine::Start(const TServerSettings& ServerSettings) {
  Randomize();
  // Only a version of exactly 4 counts; 4.1, for one, does not.
  windows95_ = OsGetPlatformId() == 1 && OsGetVersionNumber() == Currency::FromInt64(4);
  FixLimits();
  limits_.MaxSemaphores = kMaxSemaphores;
  LoadCustomFunctions();
  if (serverEngine_ && !server_) {
    const TDataServerFactory factory = ServerFactory().Get();
    // Raised after the limits are set and the functions loaded; both stay in place until a later
    // Start or Stop changes them.
    if (!factory) throw EInvalidOperation("No database server is available to this engine");
    server_ = factory(ServerSettings);
  }
}

// Sessions are not freed here, although their tables close files through the registries cleared
// below; that is why the destructor empties the session list before it calls this. The server goes
// before the registries for the same reason.
void TDataEngine::Stop() {
  ClearCustomFunctions();
  if (serverEngine_) server_.reset();
  diskFiles_.Clear();
  memoryFiles_.Clear();
  // The caches are gone with their files: the blocks they left for reuse go back to the
  // system.
  TUnitAreas::Shared().Release();
}

// Does nothing before Start has built the server or after Stop has freed it; the same holds for
// StartMainServer.
void TDataEngine::StartAdminServer() {
  if (serverEngine_ && server_) server_->StartAdminServer();
}

void TDataEngine::StartMainServer() {
  if (serverEngine_ && server_) server_->StartMainServer();
}

bool TDataEngine::IsKnownTableVersion(uint8_t VersionByte) {
  return VersionByte <= kCurrentTableVersion;
}

// The version check also keeps the index inside the array: byte 4 gives "2.00", while byte 7 gives
// an empty string.
std::string TDataEngine::TableVersionText(uint8_t VersionByte) {
  if (!IsKnownTableVersion(VersionByte)) return std::string();
  return kTableVersionTexts[VersionByte];
}

// ---- Sessions -----------------------------------------------------------------------------------

IDataSession* TDataEngine::CreateSession() {
  const TDataSessionFactory factory = SessionFactory().Get();
  if (!factory) throw EInvalidOperation("No session support is available to this engine");
  TSectionGuard guard(sessionLock_);
  // Runs with the session lock held, so the factory should not wait for a thread that needs the
  // session list.
  std::unique_ptr<IDataSession> session = factory(*this);
  if (!session) throw EInvalidOperation("The session factory made no session");
  sessions_.push_back(std::move(session));
  // The engine keeps ownership. The pointer stays valid when the list grows, because only the
  // owning pointers move and not the session itself; it ends with FreeSession or the engine.
  return sessions_.back().get();
}

// The pointer is only compared with the listed ones and not dereferenced, so null or a session
// already removed is ignored.
void TDataEngine::FreeSession(IDataSession* Session) {
  std::unique_ptr<IDataSession> session;
  {
    TSectionGuard guard(sessionLock_);
    const auto found = std::find_if(
        sessions_.begin(), sessions_.end(),
        [Session](const std::unique_ptr<IDataSession>& Listed) { return Listed.get() == Session; });
    if (found == sessions_.end()) return;
    session = std::move(*found);
    sessions_.erase(found);
  }
  // Freed outside the list's lock: a session's end runs the layers above (the components drop
  // it from their own session list under their lock, and they free sessions while holding that
  // lock), so holding this lock meanwhile would order the two locks both ways.
  session.reset();
}

// A session that is being freed has already left the list and is not counted.
int32_t TDataEngine::SessionCount() const {
  TSectionGuard guard(sessionLock_);
  return static_cast<int32_t>(sessions_.size());
}

// ---- Pools --------------------------------------------------------------------------------------

IExpTokenPool& TDataEngine::TokenPool() {
  // Once the pool exists, this path needs no lock: the acquire load pairs with the release store
  // below, so a thread that sees the pointer also sees the finished pool.
  if (IExpTokenPool* pool = tokenPoolInUse_.load(std::memory_order_acquire)) return *pool;
  std::lock_guard<std::mutex> guard(tokenPoolLock_);
  // Tested again under the lock, since another thread may have made the pool between the load
  // above and this point.
  if (!tokenPool_) {
    const TExpTokenPoolFactory factory = TokenPoolFactory().Get();
    if (!factory) throw EInvalidOperation("No expression support is available to this engine");
    // Called with tokenPoolLock_ held, and that mutex is not recursive: a factory that asked for
    // TokenPool itself would block. When it raises or returns nothing, no pool is recorded and the
    // next call tries again.
    std::unique_ptr<IExpTokenPool> pool = factory();
    if (!pool) throw EInvalidOperation("The expression node pool factory made no pool");
    tokenPool_ = std::move(pool);
    tokenPoolInUse_.store(tokenPool_.get(), std::memory_order_release);
  }
  return *tokenPool_;
}

TExpToken* TDataEngine::AllocToken() {
  return TokenPool().Pop();
}

void TDataEngine::FreeToken(TExpToken*& Token) {
  // Returning before TokenPool is reached means that freeing nothing neither creates the pool nor
  // raises for a missing factory.
  if (Token == nullptr) return;
  TokenPool().Push(Token);
}

std::unique_ptr<TRecordsBitmap> TDataEngine::AllocBitmap() {
  return bitmapPool_.Pop();
}

void TDataEngine::FreeBitmap(std::unique_ptr<TRecordsBitmap>& Bitmap) {
  bitmapPool_.Push(Bitmap);
}

// ---- Errors -------------------------------------------------------------------------------------

std::string TDataEngine::ErrorCodeName(uint16_t Code) {
  return EngineErrorCodeName(Code);
}

std::string TDataEngine::RequestName(uint16_t Code) {
  return RequestCodeName(Code);
}

// The dynamic cast finds engine errors through the base reference, derived classes included; other
// exceptions map to STORE_OSUNKNOWN.
uint16_t TDataEngine::GetErrorCode(const std::exception& Error) {
  if (const auto* engineError = dynamic_cast<const EStoreEngineError*>(&Error))
    return static_cast<uint16_t>(engineError->ErrorCode());
  return STORE_OSUNKNOWN;
}

void RaiseEngineException(uint16_t Code) {
  TDataEngine* engine = DataEngine();
  // Still raises the requested code when no engine exists, with an empty context in place of the
  // stored one.
  if (engine == nullptr) throw EStoreEngineError(Code, EngineErrorContext());
  // A caller that holds the error lock since storing the context gets exactly that context.
  throw EStoreEngineError(Code, engine->ErrorContext());
}

// ---- Custom functions ---------------------------------------------------------------------------

void TDataEngine::LoadCustomFunctions() {
  // Emptied first, so a second Start does not list the functions twice, and without a loader the
  // list stays empty.
  ClearCustomFunctions();
  if (!functionsLoader_) return;
  functionsLoader_(functions_, kMaxCustomFunctions);
  // The loader is told the limit but could exceed it, hence the count afterwards. One function too
  // many discards the whole list instead of cutting it short.
  if (functions_.size() > static_cast<size_t>(kMaxCustomFunctions)) {
    ClearCustomFunctions();
    throw EInvalidOperation("Too many custom functions: at most " +
                            std::to_string(kMaxCustomFunctions) + " can be defined");
  }
}

void TDataEngine::ClearCustomFunctions() {
  functions_.clear();
}

// Ignores case and skips empty entries; of two functions with the same name the first listed wins.
// The result points into the engine's list and dies when the list is cleared, by Stop or the next
// Start.
const CustomFunctionRecord* TDataEngine::FindCustomFunction(const std::string& Name) const {
  for (const auto& function : functions_) {
    if (function && AnsiCompareText(function->Name.View(), Name) == 0) return function.get();
  }
  return nullptr;
}

void TDataEngine::DoCustomFunction(const std::string& Name, uint8_t ResultType,
                                   std::span<const FieldDescriptor> Params,
                                   std::span<const uint8_t> ParamRecord,
                                   std::vector<uint8_t>& Result) const {
  // Cleared before the hook test, so a caller without a hook gets an empty result and not the
  // bytes of an earlier call. The hook receives the name in upper case, whatever case the
  // expression used.
  Result.clear();
  if (customFunction_)
    customFunction_(AnsiUpperCase(Name), ResultType, Params, ParamRecord, Result);
}

// ---- Triggers -----------------------------------------------------------------------------------

void TDataEngine::DoTrigger(uint8_t Kind, IDataSession* Session, IDataDirectory* Database,
                            IDataCursor* Cursor, IDataTable* Table, const uint8_t* NewRecord,
                            const uint8_t* OldRecord, TTriggerContext& Context) const {
  if (trigger_) trigger_(Kind, Session, Database, Cursor, Table, NewRecord, OldRecord, Context);
}

uint8_t TDataEngine::DoTriggerError(uint8_t Kind, IDataSession* Session, IDataDirectory* Database,
                                    IDataCursor* Cursor, IDataTable* Table, const uint8_t* Record,
                                    TTriggerContext& Context, const std::exception& Error) const {
  // The hook may overwrite this through its last argument; with no hook, or one that leaves it
  // alone, the operation fails.
  uint8_t action = kTriggerActionFail;
  if (triggerError_)
    triggerError_(Kind, Session, Database, Cursor, Table, Record, Context, Error, action);
  return action;
}

// ---- Server events ------------------------------------------------------------------------------

void TDataEngine::DoServerStart() const {
  if (serverEngine_ && serverStart_) serverStart_();
}

void TDataEngine::DoServerStop() const {
  if (serverEngine_ && serverStop_) serverStop_();
}

void TDataEngine::DoServerLogEvent(const TServerLogRecord& LogRecord) const {
  if (!serverEngine_ || !serverLogEvent_) return;
  // The handler sees a copy that lives only for this call, so it must not keep a reference to it.
  const TServerLogRecord copy = LogRecord;
  serverLogEvent_(copy);
}

int32_t TDataEngine::DoServerLogCount() const {
  int32_t count = 0;
  if (serverEngine_ && serverLogCount_) serverLogCount_(count);
  return count;
}

TServerLogRecord TDataEngine::DoServerLogRecord(int32_t Number) const {
  // Value-initialised, so the caller gets a defined record even when no handler fills it in.
  // Number is passed on unchecked.
  TServerLogRecord record{};
  if (serverEngine_ && serverLogRecord_) serverLogRecord_(Number, record);
  return record;
}

TObject* TDataEngine::DoServerConnect(bool IsEncrypted, const std::string& ConnectAddress) const {
  // Null unless the handler sets it. The engine does not store the pointer, so the caller has to
  // keep it and pass it to the later connection events.
  TObject* userData = nullptr;
  if (serverEngine_ && serverConnect_) serverConnect_(IsEncrypted, ConnectAddress, userData);
  return userData;
}

void TDataEngine::DoServerReconnect(bool IsEncrypted, const std::string& ConnectAddress,
                                    TObject* UserData) const {
  if (serverEngine_ && serverReconnect_) serverReconnect_(IsEncrypted, ConnectAddress, UserData);
}

void TDataEngine::DoServerLogin(const std::string& UserName, TObject* UserData) const {
  if (serverEngine_ && serverLogin_) serverLogin_(UserName, UserData);
}

// UserData is passed by reference here, unlike in login and disconnect, so the handler can replace
// or clear the caller's pointer.
void TDataEngine::DoServerLogout(TObject*& UserData) const {
  if (serverEngine_ && serverLogout_) serverLogout_(UserData);
}

void TDataEngine::DoServerDisconnect(TObject* UserData,
                                     const std::string& LastConnectAddress) const {
  if (serverEngine_ && serverDisconnect_) serverDisconnect_(UserData, LastConnectAddress);
}

void TDataEngine::DoServerScheduledEvent(const std::string& EventName, bool& Completed) const {
  // Completed is not preset: without a handler it keeps the caller's value, so the caller must
  // initialise it.
  if (serverEngine_ && serverScheduledEvent_) serverScheduledEvent_(EventName, Completed);
}

void TDataEngine::DoServerProcedure(IDataSession& Session, const std::string& ProcedureName,
                                    std::unique_ptr<TObject>& SessionComponent,
                                    const TServerProcedureData& Params,
                                    TServerProcedureData& Results) const {
  // Cleared before Params is read, so Params and Results must be different objects. Without a
  // handler the caller gets these empty results and no error.
  Results.Clear();
  if (!serverEngine_ || !serverProcedure_) return;
  // The procedure runs as local code of the calling session; the mark goes whatever happens.
  struct TLocalAccess {
    IDataSession& Session;
    explicit TLocalAccess(IDataSession& S) : Session(S) { Session.SetLocalAccess(true); }
    ~TLocalAccess() { Session.SetLocalAccess(false); }
  } localAccess(Session);
  serverProcedure_(Session, ProcedureName, SessionComponent, Params, Results);
}

// ---- The process-wide instance ------------------------------------------------------------------

void CreateDataEngine() {
  std::lock_guard<std::mutex> guard(EngineReferenceLock());
  // A second call keeps the existing engine. The new one is only constructed; Start has to be
  // called on it separately.
  if (EngineReference().load() == nullptr) EngineReference().store(new TDataEngine());
}

void FreeDataEngine() {
  // Held during the whole destruction, and the mutex is not recursive: code that runs while
  // sessions close must not call CreateDataEngine or FreeDataEngine.
  std::lock_guard<std::mutex> guard(EngineReferenceLock());
  // The reference stays while the engine frees its sessions: their tables reach the engine
  // through it as they close. The destructor clears it once they are gone.
  delete EngineReference().load();
  EngineReference().store(nullptr);
}

TDataEngine* DataEngine() {
  // Needs no lock, and must not take it: closing tables call this while FreeDataEngine holds it.
  // Null when no engine exists. The pointer gives no ownership, so users must be done with it
  // before the engine is freed.
  return EngineReference().load();
}

}  // namespace tablestore
