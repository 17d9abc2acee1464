/*
 * The engine component's creation and counted release, its activation, its settings, its event
 * hooks and its list of session components. Settings go straight into the engine object that
 * DataEngine() returns, while the server settings wait in server_ until Start hands them over;
 * most setters first call CheckInactive. Hooks registered on the engine object are lambdas that
 * capture the component and forward to its events, with DoServerProcedure also carrying parameters
 * both ways. StartStoreComponents must run before a default session exists, and
 * StopStoreComponents gives back its use. Teardown goes from the outside in: sessions are
 * deactivated, the engine stops, the sessions are freed, then the component, and the engine object
 * last.
 */
#include "tablestore/components/store_engine.h"

#include <algorithm>
#include <cstring>

#include "platform/data/db_errors.h"
#include "platform/rtl/ansi_text.h"
#include "tablestore/components/server_defaults.h"
#include "tablestore/components/store_consts.h"
#include "tablestore/components/store_functions.h"
#include "tablestore/components/store_params.h"
#include "tablestore/components/store_session.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/remote_param_set.h"
#include "tablestore/expr/custom_function_call.h"

namespace tablestore {

namespace {

// The engine component and its default session; written only by the start and the end.
TStoreEngine*& EngineComponent() {
  // Returned by reference, so callers both read and assign the one pointer.
  static TStoreEngine* engine = nullptr;
  return engine;
}

// Set by StartStoreComponents and cleared by FreeSessions or StopStoreComponents. InstanceLock
// does not cover this pointer.
TStoreSession*& DefaultSession() {
  static TStoreSession* session = nullptr;
  return session;
}

// Guards the component pointer and useCount_ in NewInstance and FreeInstance. It is not recursive,
// so code that runs under it must not call either of them again.
std::mutex& InstanceLock() {
  static std::mutex lock;
  return lock;
}

// The order is a contract: data, index, BLOB, then the same three for backup and for upgrade. The
// header's getters and the targets in SetExtension use the same positions 0 to 8.
const char* const kDefaultExtensions[] = {".dat", ".idx", ".blb", ".dbk", ".ibk",
                                          ".bbk", ".dup", ".iup", ".bup"};

// Gives the value its leading dot and cuts the result to 255 characters, dot included. "dat"
// becomes ".dat"; an empty value becomes ".", which CheckExtensions refuses at activation.
std::string TableExtension(const std::string& Value) {
  if (!Value.empty() && Value[0] == '.') return Value.substr(0, 255);
  return ("." + Value).substr(0, 255);
}

}  // namespace

// ---- One component, counted ------------------------------------------------------------------

TStoreEngine* TStoreEngine::NewInstance() {
  // The lock spans the test, the creation and the count, so two threads starting together cannot
  // make two components.
  std::lock_guard<std::mutex> guard(InstanceLock());
  TStoreEngine*& engine = EngineComponent();
  if (engine == nullptr) {
    // Must come before the constructor, which already writes settings and registers hooks through
    // DataEngine().
    CreateDataEngine();
    engine = new TStoreEngine();
  } else if (engine->useCount_ >= 2) {
    // Raised before the count changes, so a refused call takes no use and needs no FreeInstance.
    DatabaseError(SEngineExists);
  }
  ++engine->useCount_;
  return engine;
}

void TStoreEngine::FreeInstance() {
  TStoreEngine* engine;
  {
    std::lock_guard<std::mutex> guard(InstanceLock());
    engine = EngineComponent();
    // Only the release that brings the count to 0 goes on. With two uses, the first call leaves 1
    // and returns, and the second tears everything down. A call without a component does nothing.
    if (engine == nullptr || --engine->useCount_ > 0) return;
  }
  try {
    engine->SetActive(false);
  } catch (...) {
    // The process is letting go of the engine; what stopping it raised cannot be answered.
  }
  // Sessions go while the component still exists, because FreeSessions works on its list; the
  // engine object is freed after the component, whose destructor still calls it.
  engine->FreeSessions();
  delete engine;
  FreeDataEngine();
  std::lock_guard<std::mutex> guard(InstanceLock());
  EngineComponent() = nullptr;
}

TStoreEngine* TStoreEngine::Instance() {
  return EngineComponent();
}

TStoreEngine::TStoreEngine() : TComponent(nullptr) {
  extensions_.assign(std::begin(kDefaultExtensions), std::end(kDefaultExtensions));
  engineSignature_ = kSafeObjectTag;
  server_ = DefaultServerSettings();
  // These settings live in the engine object, not here, so the defaults are written there.
  MutableSettings() = TEngineSettings();
  // Matches the initial engineType_. SetEngineType returns early for an equal value, so setting
  // etLocal later would not reach the engine object.
  DataEngine()->SetEngineType(etLocal);
  RegisterServerHooks();
  RegisterTriggerHooks();
  // Made before the two callbacks below are registered, since the loader reads functions_. The
  // loader builds the table from the definitions as they stand when it is called, not as they are
  // now.
  functions_ = std::make_unique<TStoreFunctions>(this);
  DataEngine()->SetCustomFunctionsLoader(
      [this](std::vector<std::unique_ptr<CustomFunctionRecord>>& Table, int32_t) {
        functions_->BuildFunctionTable(Table);
      });
  DataEngine()->SetCustomFunctionHandler(
      [this](const std::string& Name, uint8_t ResultType, std::span<const FieldDescriptor> Params,
             std::span<const uint8_t> ParamRecord, std::vector<uint8_t>& Result) {
        DoCustomFunction(Name, ResultType, Params, ParamRecord, Result);
      });
}

// Both callbacks capture this component, and the engine object outlives it: FreeInstance frees
// that object only after the delete.
TStoreEngine::~TStoreEngine() {
  DataEngine()->SetCustomFunctionsLoader(nullptr);
  DataEngine()->SetCustomFunctionHandler(nullptr);
}

// Assigns into the existing object instead of replacing it, so references obtained from
// Functions() stay valid.
void TStoreEngine::SetFunctions(TStoreFunctions& Value) {
  functions_->Assign(&Value);
}

// Getters and setters share the engine object's own settings; the component keeps no second copy
// that could drift from them. They can be used only while the engine object exists.
const TEngineSettings& TStoreEngine::Settings() {
  return DataEngine()->Settings;
}
TEngineSettings& TStoreEngine::MutableSettings() {
  return DataEngine()->Settings;
}

// ---- Activation ------------------------------------------------------------------------------

void TStoreEngine::CheckInactive() const {
  // During loading the check is waived, so stored properties can be applied in whatever order they
  // are read.
  if (active_ && (ComponentState() & csLoading) == 0) DatabaseError(SEngineActive);
}

// While the component loads, the value is only remembered, and Loaded applies it once the other
// properties are in place. Otherwise an Active read early would start the engine with half of its
// settings. Setting the current state again does nothing, so Start and Stop run only on a real
// change.
void TStoreEngine::SetActive(bool Value) {
  if ((ComponentState() & csLoading) != 0) {
    streamedActive_ = Value;
    return;
  }
  if (Value == active_) return;
  if (Value) {
    Start();
  } else {
    Stop();
  }
}

// Compares each extension with the ones before it, ignoring case, so each pair is tested once.
// ".dat" at position 0 and ".DAT" at position 1 clash when i is 1 and j is 0. A length below 2
// means nothing follows the dot, which counts as a clash too.
void TStoreEngine::CheckExtensions(const std::vector<std::string>& Extensions) {
  for (size_t i = 0; i < Extensions.size(); ++i) {
    bool clash = Extensions[i].size() < 2;
    for (size_t j = 0; j < i && !clash; ++j) {
      clash = AnsiCompareText(Extensions[i], Extensions[j]) == 0;
    }
    if (clash) DatabaseError(STableExtensionsClash);
  }
}

void TStoreEngine::Start() {
  // Checked here and not in SetExtension, so that extensions can be swapped one at a time through
  // a moment when two are equal. A clash raises before anything has started.
  CheckExtensions(extensions_);
  // The texts are cut to 255 characters in a copy, so ServerSettings() still returns them in full.
  TServerSettings settings = server_;
  for (std::string* text :
       {&settings.ServerName, &settings.ServerDescription, &settings.ServerConfigPassword,
        &settings.ServerConfigFileName, &settings.ServerEncryptionPassword,
        &settings.ServerAdminAddress, &settings.ServerMainAddress}) {
    if (text->size() > 255) text->resize(255);
  }
  DataEngine()->Start(settings);
  // Set once the engine runs but before the two servers start. If either server raises, the
  // component still counts as active, and SetActive(false) will run Stop.
  active_ = true;
  DataEngine()->StartAdminServer();
  DataEngine()->StartMainServer();
}

void TStoreEngine::Stop() {
  // Sessions close first, while the engine they work through is still running. If this raises,
  // active_ stays true and the stop can be tried again.
  DeactivateSessions();
  DataEngine()->Stop();
  active_ = false;
}

void TStoreEngine::Loaded() {
  // The inherited call has to come first: with csLoading still set, SetActive would merely store
  // the value again and the engine would not start.
  TComponent::Loaded();
  // Failures pass on: no design mode shows them here.
  SetActive(streamedActive_);
}

// ---- Settings --------------------------------------------------------------------------------

void TStoreEngine::SetEngineType(TEngineType Value) {
  CheckInactive();
  if (Value == engineType_) return;
  engineType_ = Value;
  DataEngine()->SetEngineType(Value);
}

void TStoreEngine::SetEngineSignature(const std::string& Value) {
  CheckInactive();
  // A signature that differs only in case counts as unchanged and is not passed on. The component
  // keeps the full text, while the engine object gets at most 255 characters.
  if (AnsiCompareText(Value, engineSignature_) == 0) return;
  engineSignature_ = Value;
  DataEngine()->SetEngineSignature(Value.substr(0, 255));
}

void TStoreEngine::SetLargeFileSupport(bool Value) {
  CheckInactive();
  MutableSettings().LargeFileSupport = Value;
}

void TStoreEngine::SetMaxTableDataBufferSize(int32_t Value) {
  CheckInactive();
  // Values below the minimum, zero and negative ones included, are raised without an error: 4096
  // is stored as 8192. The five setters that follow work alike, each with its own minimum.
  MutableSettings().MaxTableDataBufferSize = std::max(Value, 8192);
}

void TStoreEngine::SetMaxTableDataBufferCount(int32_t Value) {
  CheckInactive();
  MutableSettings().MaxTableDataBufferCount = std::max(Value, 16);
}

void TStoreEngine::SetMaxTableIndexBufferSize(int32_t Value) {
  CheckInactive();
  MutableSettings().MaxTableIndexBufferSize = std::max(Value, 32768);
}

void TStoreEngine::SetMaxTableIndexBufferCount(int32_t Value) {
  CheckInactive();
  MutableSettings().MaxTableIndexBufferCount = std::max(Value, 8);
}

void TStoreEngine::SetMaxTableBlobBufferSize(int32_t Value) {
  CheckInactive();
  MutableSettings().MaxTableBlobBufferSize = std::max(Value, 8192);
}

void TStoreEngine::SetMaxTableBlobBufferCount(int32_t Value) {
  CheckInactive();
  MutableSettings().MaxTableBlobBufferCount = std::max(Value, 32);
}

// Stores the dotted form both in extensions_, which the getters and CheckExtensions read, and in
// the engine object's settings. Index must be 0 to 8; it is not checked, and the header's setters
// pass constants.
void TStoreEngine::SetExtension(int32_t Index, const std::string& Value) {
  CheckInactive();
  const std::string extension = TableExtension(Value);
  extensions_[static_cast<size_t>(Index)] = extension;
  TEngineSettings& settings = MutableSettings();
  // Same order as kDefaultExtensions; a new extension has to be added at the same position in
  // both, and in the header's accessors.
  std::string* const targets[] = {
      &settings.TableDataExtension,        &settings.TableIndexExtension,
      &settings.TableBlobExtension,        &settings.TableDataBackupExtension,
      &settings.TableIndexBackupExtension, &settings.TableBlobBackupExtension,
      &settings.TableDataUpgradeExtension, &settings.TableIndexUpgradeExtension,
      &settings.TableBlobUpgradeExtension};
  *targets[Index] = extension;
}

void TStoreEngine::SetTableFilterIndexThreshhold(uint8_t Value) {
  CheckInactive();
  // An out-of-range value is replaced by the current one, so 150 leaves a setting of 50 at 50.
  // SetTableFilterScanThreshhold does the same.
  if (Value > 100) Value = Settings().TableFilterIndexThreshhold;
  MutableSettings().TableFilterIndexThreshhold = Value;
}

void TStoreEngine::SetTableFilterScanThreshhold(uint8_t Value) {
  CheckInactive();
  if (Value > 100) Value = Settings().TableFilterScanThreshhold;
  MutableSettings().TableFilterScanThreshhold = Value;
}

void TStoreEngine::SetTableReadLockWaitTime(uint16_t Value) {
  CheckInactive();
  MutableSettings().TableReadLockWaitTime = Value;
}

void TStoreEngine::SetTableReadLockRetryCount(uint16_t Value) {
  CheckInactive();
  MutableSettings().TableReadLockRetryCount = Value;
}

void TStoreEngine::SetTableWriteLockWaitTime(uint16_t Value) {
  CheckInactive();
  MutableSettings().TableWriteLockWaitTime = Value;
}

void TStoreEngine::SetTableWriteLockRetryCount(uint16_t Value) {
  CheckInactive();
  MutableSettings().TableWriteLockRetryCount = Value;
}

void TStoreEngine::SetTableTransLockWaitTime(uint16_t Value) {
  CheckInactive();
  MutableSettings().TableTransLockWaitTime = Value;
}

void TStoreEngine::SetTableTransLockRetryCount(uint16_t Value) {
  CheckInactive();
  MutableSettings().TableTransLockRetryCount = Value;
}

void TStoreEngine::SetServerSettings(const TServerSettings& Value) {
  CheckInactive();
  server_ = Value;
}

// ---- Events ----------------------------------------------------------------------------------

void TStoreEngine::SetOnCryptoInit(TCryptoInitEvent Value) {
  onCryptoInit_ = std::move(Value);
  // An unset event registers an empty handler instead of a lambda, since calling an empty
  // std::function throws std::bad_function_call. The lambda reads the member at call time and adds
  // the component as Sender. The other setters of this group follow the same pattern.
  DataEngine()->SetCryptoInitHandler(
      onCryptoInit_ ? TCryptoInitHandler([this](const uint8_t* Key, int32_t KeyLength,
                                                std::vector<uint8_t>& Context) {
        onCryptoInit_(this, Key, KeyLength, Context);
      })
                    : TCryptoInitHandler());
}

void TStoreEngine::SetOnEncryptBlock(TCryptBlockEvent Value) {
  onEncryptBlock_ = std::move(Value);
  DataEngine()->SetEncryptBlockHandler(
      onEncryptBlock_ ? TCryptBlockHandler([this](std::vector<uint8_t>& Context, uint8_t* Block) {
        onEncryptBlock_(this, Context, Block);
      })
                      : TCryptBlockHandler());
}

void TStoreEngine::SetOnDecryptBlock(TCryptBlockEvent Value) {
  onDecryptBlock_ = std::move(Value);
  DataEngine()->SetDecryptBlockHandler(
      onDecryptBlock_ ? TCryptBlockHandler([this](std::vector<uint8_t>& Context, uint8_t* Block) {
        onDecryptBlock_(this, Context, Block);
      })
                      : TCryptBlockHandler());
}

void TStoreEngine::SetOnCryptoReset(TCryptoResetEvent Value) {
  onCryptoReset_ = std::move(Value);
  DataEngine()->SetCryptoResetHandler(
      onCryptoReset_ ? TCryptoResetHandler(
                           [this](std::vector<uint8_t>& Context) { onCryptoReset_(this, Context); })
                     : TCryptoResetHandler());
}

void TStoreEngine::SetOnCompress(TCompressEvent Value) {
  onCompress_ = std::move(Value);
  DataEngine()->SetCompressHandler(
      onCompress_ ? TCompressHandler([this](const uint8_t* In, int32_t InBytes, int32_t Level,
                                            std::vector<uint8_t>& Out) {
        // The hook passes the level as a 32-bit number and the event takes a byte, so only the low
        // 8 bits arrive.
        onCompress_(this, In, InBytes, static_cast<uint8_t>(Level), Out);
      })
                  : TCompressHandler());
}

void TStoreEngine::SetOnDecompress(TDecompressEvent Value) {
  onDecompress_ = std::move(Value);
  DataEngine()->SetDecompressHandler(
      onDecompress_ ? TDecompressHandler(
                          [this](const uint8_t* In, int32_t InBytes, std::vector<uint8_t>& Out) {
                            onDecompress_(this, In, InBytes, Out);
                          })
                    : TDecompressHandler());
}

void TStoreEngine::SetOnTextIndexFilter(TTextIndexFilterEvent Value) {
  onTextIndexFilter_ = std::move(Value);
  DataEngine()->SetTextIndexFilterHandler(
      onTextIndexFilter_
          ? TTextIndexFilterHandler(
                [this](const std::string& TableName, const std::string& FieldName,
                       std::string& Text) { onTextIndexFilter_(this, TableName, FieldName, Text); })
          : TTextIndexFilterHandler());
}

void TStoreEngine::SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent Value) {
  onTextIndexTokenFilter_ = std::move(Value);
  DataEngine()->SetTextIndexTokenFilterHandler(
      onTextIndexTokenFilter_
          ? TTextIndexTokenFilterHandler([this](const std::string& TableName,
                                                const std::string& FieldName,
                                                const std::string& Token, bool& Include) {
              onTextIndexTokenFilter_(this, TableName, FieldName, Token, Include);
            })
          : TTextIndexTokenFilterHandler());
}

// These events are public fields without setters, so nothing could register a hook when one is
// assigned. The hooks are therefore registered once, by the constructor, and each tests its event
// when called; an event can be set or cleared later without registering again.
void TStoreEngine::RegisterServerHooks() {
  TDataEngine& engine = *DataEngine();
  engine.SetServerStartHandler([this] {
    if (OnServerStart) OnServerStart(this);
  });
  engine.SetServerStopHandler([this] {
    if (OnServerStop) OnServerStop(this);
  });
  engine.SetServerLogEventHandler([this](const TServerLogRecord& Record) {
    if (OnServerLogEvent) OnServerLogEvent(this, Record);
  });
  // With no event set, Count keeps the value the caller passed in; the same holds for the other
  // by-reference arguments here.
  engine.SetServerLogCountHandler([this](int32_t& Count) {
    if (OnServerLogCount) OnServerLogCount(this, Count);
  });
  engine.SetServerLogRecordHandler([this](int32_t Number, TServerLogRecord& Record) {
    if (OnServerLogRecord) OnServerLogRecord(this, Number, Record);
  });
  // UserData comes by reference on connect and logout, so those handlers can set or clear the
  // pointer; reconnect, login and disconnect only see its value.
  engine.SetServerConnectHandler(
      [this](bool IsEncrypted, const std::string& Address, TObject*& UserData) {
        if (OnServerConnect) OnServerConnect(this, IsEncrypted, Address, UserData);
      });
  engine.SetServerReconnectHandler(
      [this](bool IsEncrypted, const std::string& Address, TObject* UserData) {
        if (OnServerReconnect) OnServerReconnect(this, IsEncrypted, Address, UserData);
      });
  engine.SetServerLoginHandler([this](const std::string& UserName, TObject* UserData) {
    if (OnServerLogin) OnServerLogin(this, UserName, UserData);
  });
  engine.SetServerLogoutHandler([this](TObject*& UserData) {
    if (OnServerLogout) OnServerLogout(this, UserData);
  });
  engine.SetServerDisconnectHandler([this](TObject* UserData, const std::string& Address) {
    if (OnServerDisconnect) OnServerDisconnect(this, UserData, Address);
  });
  engine.SetServerScheduledEventHandler([this](const std::string& EventName, bool& Completed) {
    if (OnServerScheduledEvent) OnServerScheduledEvent(this, EventName, Completed);
  });
  engine.SetServerProcedureHandler(
      [this](IDataSession& Session, const std::string& Name, std::unique_ptr<TObject>& Component,
             const TServerProcedureData& Params, TServerProcedureData& Results) {
        DoServerProcedure(Session, Name, Component, Params, Results);
      });
}

void TStoreEngine::DoServerProcedure(IDataSession& Session, const std::string& ProcedureName,
                                     std::unique_ptr<TObject>& SessionComponent,
                                     const TServerProcedureData& Params,
                                     TServerProcedureData& Results) {
  // Cleared before the event is tested, so a call without a handler returns empty results and not
  // those of an earlier call.
  Results.Clear();
  if (!OnServerProcedure) return;
  // The caller owns the wrapper through SessionComponent and passes it in again, so later calls
  // that bring it back reuse the same session component. Whatever is already there must be a
  // TStoreSession, as the cast below does not check.
  if (SessionComponent == nullptr) {
    auto wrapper = std::make_unique<TStoreSession>(nullptr);
    // The cast is unchecked: the session passed to this hook has to be a TDataSession.
    wrapper->AttachSession(static_cast<TDataSession*>(&Session));
    SessionComponent = std::move(wrapper);
  }
  auto* wrapper = static_cast<TStoreSession*>(SessionComponent.get());
  // Declared at function level so that the views behind the record's BLOB handles live on through
  // the handler and the building of the results.
  std::vector<std::unique_ptr<TExternalValueView>> views;
  const std::vector<uint8_t> record = RecordWithBlobViews(Params, views);
  wrapper->ProcedureParams().LoadParamRecord(static_cast<int32_t>(Params.Descriptors.size()),
                                             Params.Descriptors, record);
  // The handler reads its arguments from ProcedureParams() and leaves its results in the same
  // collection, which is built back into a record right after. An exception from it passes to the
  // caller with Results still empty.
  OnServerProcedure(this, wrapper, ProcedureName);
  TParamRecord built;
  wrapper->ProcedureParams().BuildParamRecord(built);
  Results.Descriptors = built.Descriptors;
  Results.Record = built.Record;
  // Each BLOB slot's handle becomes the index of its value in the results' Blobs.
  for (const FieldDescriptor& d : Results.Descriptors) {
    // The first byte of a slot is 0 for a NULL, which has no value to copy. The handle is the
    // second 4-byte word after that byte: for a slot at offset 10 it occupies bytes 15 to 18.
    if (d.FieldType() != kFieldTypeBlob || Results.Record[d.Offset()] == 0) continue;
    uint32_t handle = 0;
    std::memcpy(&handle, &Results.Record[d.Offset() + 5u], 4);
    const TExternalValueView* view = FindExternalValueView(handle);
    // Taken before the value is appended, so it is the position the value is about to get: the
    // first non-NULL BLOB gets 0, the next 1. The bytes are copied, so Results no longer depends
    // on the handle.
    const uint32_t index = static_cast<uint32_t>(Results.Blobs.size());
    Results.Blobs.emplace_back(view->Data, view->Data + view->Length);
    // Copied bytewise, as the offset plus 5 need not be aligned for a 32-bit access.
    std::memcpy(&Results.Record[d.Offset() + 5u], &index, 4);
  }
}

// ---- Session components ----------------------------------------------------------------------

void TStoreEngine::AddSession(TStoreSession* Session) {
  std::lock_guard<std::recursive_mutex> guard(sessionsLock_);
  sessions_.push_back(Session);
}

void TStoreEngine::RemoveSession(TStoreSession* Session) {
  std::lock_guard<std::recursive_mutex> guard(sessionsLock_);
  // Removes every entry equal to Session and does nothing when there is none, so a repeated call
  // is harmless.
  std::erase(sessions_, Session);
}

TStoreSession* TStoreEngine::FindSession(const std::string& Name) {
  // The default session is found without searching the list. Before the start this gives nil,
  // which OpenSession turns into its error with an empty name.
  if (Name.empty()) return GetDefaultSession();
  std::lock_guard<std::recursive_mutex> guard(sessionsLock_);
  for (TStoreSession* session : sessions_) {
    if (AnsiCompareText(session->SessionName(), Name) == 0) return session;
  }
  return nullptr;
}

TStoreSession* TStoreEngine::OpenSession(const std::string& Name) {
  TStoreSession* session = FindSession(Name);
  if (session == nullptr) DatabaseErrorFmt(SSessionNameInvalid, {Name});
  return session;
}

// The recursive lock lets a session call back into the list on this thread while it closes.
void TStoreEngine::DeactivateSessions() {
  std::lock_guard<std::recursive_mutex> guard(sessionsLock_);
  // Runs from the newest session to the oldest and tests the index again, because closing one
  // session may shorten the list. If closing the last of three also removes another, size is 2 at
  // most, and an index past the end is skipped.
  for (size_t i = sessions_.size(); i-- > 0;) {
    if (i < sessions_.size()) sessions_[i]->SetActive(false);
  }
}

void TStoreEngine::FreeSessions() {
  std::lock_guard<std::recursive_mutex> guard(sessionsLock_);
  while (!sessions_.empty()) {
    TStoreSession* session = sessions_.back();
    // Cleared before the delete, so GetDefaultSession() does not hand out a session that is being
    // destroyed.
    if (session == DefaultSession()) DefaultSession() = nullptr;
    delete session;  // leaves the list itself
    // Ensures that the loop advances: if the deleted session is still last in the list, its entry
    // is dropped here and not deleted a second time.
    if (!sessions_.empty() && sessions_.back() == session) sessions_.pop_back();
  }
}

int32_t TStoreEngine::SessionCount() {
  std::lock_guard<std::recursive_mutex> guard(sessionsLock_);
  return static_cast<int32_t>(sessions_.size());
}

// Gives the lowest free number, from 0 up. With 0, 1 and 2 in use, freeing 1 makes the next call
// return 1 and the one after it 3.
int32_t TStoreEngine::AllocSessionNumber() {
  std::lock_guard<std::mutex> guard(numbersLock_);
  for (size_t i = 0; i < sessionNumbers_.size(); ++i) {
    if (!sessionNumbers_[i]) {
      sessionNumbers_[i] = true;
      return static_cast<int32_t>(i);
    }
  }
  sessionNumbers_.push_back(true);
  return static_cast<int32_t>(sessionNumbers_.size()) - 1;
}

void TStoreEngine::FreeSessionNumber(int32_t Number) {
  // Negative numbers and numbers never given out are ignored. The slot is only marked free; the
  // vector does not shrink, so the other numbers keep their positions.
  if (Number < 0) return;
  std::lock_guard<std::mutex> guard(numbersLock_);
  if (static_cast<size_t>(Number) < sessionNumbers_.size()) {
    sessionNumbers_[static_cast<size_t>(Number)] = false;
  }
}

// ---- Start and end ---------------------------------------------------------------------------

TStoreSession* GetDefaultSession() {
  return DefaultSession();
}

void StartStoreComponents() {
  // Done before the engine component and the first session component are made.
  RegisterDataSessionFactory();
  TStoreEngine::NewInstance();
  // A further start takes the second use of the engine component but keeps the existing default
  // session. A third raises in NewInstance and does not get this far.
  if (DefaultSession() == nullptr) {
    auto* session = new TStoreSession(nullptr);
    session->SetSessionName("Default");
    DefaultSession() = session;
  }
}

void StopStoreComponents() {
  TStoreEngine::FreeInstance();
  // While another use remains, the component and the default session stay. After the last release
  // FreeSessions has already deleted the listed sessions, so only the pointer is reset here.
  if (TStoreEngine::Instance() == nullptr) DefaultSession() = nullptr;
}

}  // namespace tablestore
