// TStoreEngine: the one engine component of the process. It carries the engine-wide settings,
// hands each to the engine object (TDataEngine), starts and stops the engine, keeps the list of
// every session component, and turns the engine object's hooks (encryption, compression,
// full-text word filters, the database server's events and procedures) into its events.
//
// The process starts the components explicitly (StartStoreComponents: the engine component,
// then the session "Default") and ends them explicitly (StopStoreComponents). The engine
// component is one object with a use count: the start takes the first use, one more component
// (a form's) may take the second, a third is refused; the last release frees every session
// component and the engine object.
//
// Threads: the session list and the set of automatic session numbers each have a lock of their
// own; settings are written while the engine is inactive. Hooks run on the engine's threads and
// call the events there. Misuse raises EDatabaseError with the texts of store_consts.h.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/data/db_types.h"
#include "platform/rtl/classes.h"
#include "platform/rtl/variant.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/engine_hooks.h"

namespace tablestore {

class TStoreSession;
class TDataSession;

// The events' forms: the engine hooks' parameters with the engine component as Sender.
using TCryptoInitEvent = std::function<void(TObject* Sender, const uint8_t* Key, int32_t KeyLen,
                                            std::vector<uint8_t>& Context)>;
using TCryptBlockEvent =
    std::function<void(TObject* Sender, std::vector<uint8_t>& Context, uint8_t* Block)>;
using TCryptoResetEvent = std::function<void(TObject* Sender, std::vector<uint8_t>& Context)>;
using TCompressEvent = std::function<void(TObject* Sender, const uint8_t* InBuffer, int32_t InBytes,
                                          uint8_t Level, std::vector<uint8_t>& OutBuffer)>;
using TDecompressEvent = std::function<void(TObject* Sender, const uint8_t* InBuffer,
                                            int32_t InBytes, std::vector<uint8_t>& OutBuffer)>;
using TTextIndexFilterEvent =
    std::function<void(TObject* Sender, const std::string& TableName, const std::string& FieldName,
                       std::string& TextToIndex)>;
using TTextIndexTokenFilterEvent =
    std::function<void(TObject* Sender, const std::string& TableName, const std::string& FieldName,
                       const std::string& TextIndexToken, bool& Include)>;
using TNotifyEvent = std::function<void(TObject* Sender)>;
using TServerLogEvent = std::function<void(TObject* Sender, const TServerLogRecord& LogRecord)>;
using TServerLogCountEvent = std::function<void(TObject* Sender, int32_t& LogCount)>;
using TServerLogRecordEvent =
    std::function<void(TObject* Sender, int32_t Number, TServerLogRecord& LogRecord)>;
using TServerConnectEvent = std::function<void(
    TObject* Sender, bool IsEncrypted, const std::string& ConnectAddress, TObject*& UserData)>;
using TServerReconnectEvent = std::function<void(
    TObject* Sender, bool IsEncrypted, const std::string& ConnectAddress, TObject* UserData)>;
using TServerLoginEvent =
    std::function<void(TObject* Sender, const std::string& UserName, TObject* UserData)>;
using TServerLogoutEvent = std::function<void(TObject* Sender, TObject*& UserData)>;
using TServerDisconnectEvent =
    std::function<void(TObject* Sender, TObject* UserData, const std::string& LastConnectAddress)>;
using TServerScheduledEvent =
    std::function<void(TObject* Sender, const std::string& EventName, bool& Completed)>;
using TServerProcedureEvent = std::function<void(TObject* Sender, TStoreSession* ServerSession,
                                                 const std::string& ProcedureName)>;

class TStoreDatabase;
class TStoreRecord;
class TStoreFunctions;
class TStoreParams;

// A custom SQL function's call: its name (upper-cased), the evaluated arguments, and Result,
// arriving Null, which the handler sets (Null or Unassigned: a NULL result).
using TCustomFunctionEvent = std::function<void(TObject* Sender, const std::string& FunctionName,
                                                TStoreParams* FunctionParams, Variant& Result)>;

// Trigger events: the table's name and the record being written, with the session and database
// components that wrap the engine's own.
using TTriggerEvent = std::function<void(
    TObject* Sender, TStoreSession* TriggerSession, TStoreDatabase* TriggerDatabase,
    const std::string& TableName, TStoreRecord* CurrentRecord)>;
// Error events of a failed insert, update or delete: Action arrives as daFail; daRetry runs the
// operation again, daAbort ends it silently.
using TErrorEvent =
    std::function<void(TObject* Sender, TStoreSession* ErrorSession, TStoreDatabase* ErrorDatabase,
                       const std::string& TableName, TStoreRecord* CurrentRecord,
                       const std::exception& E, TDataAction& Action)>;

inline const std::string kStoreEngineVersion = "4.09";

class TStoreEngine : public TComponent {
 public:
  // The first call makes the component and the engine object; the second gives the same
  // component; a third raises "An engine component already exists". Each call is one use.
  static TStoreEngine* NewInstance();
  // Gives back one use; the last one deactivates the engine, frees every session component,
  // the component and the engine object.
  static void FreeInstance();
  // Nil while there is none.
  static TStoreEngine* Instance();
  int32_t UseCount() const { return useCount_; }

  bool Active() const { return active_; }
  void SetActive(bool Value);
  const std::string& EngineVersion() const { return kStoreEngineVersion; }
  void SetEngineVersion(const std::string&) {}
  TEngineType EngineType() const { return engineType_; }
  void SetEngineType(TEngineType Value);
  const std::string& EngineSignature() const { return engineSignature_; }
  void SetEngineSignature(const std::string& Value);
  bool LargeFileSupport() const { return Settings().LargeFileSupport; }
  void SetLargeFileSupport(bool Value);
  bool FilterRecordCounts() const { return filterRecordCounts_; }
  void SetFilterRecordCounts(bool Value) { filterRecordCounts_ = Value; }

  // Buffer limits, raised to their minimums.
  int32_t MaxTableDataBufferSize() const { return Settings().MaxTableDataBufferSize; }
  void SetMaxTableDataBufferSize(int32_t Value);
  int32_t MaxTableDataBufferCount() const { return Settings().MaxTableDataBufferCount; }
  void SetMaxTableDataBufferCount(int32_t Value);
  int32_t MaxTableIndexBufferSize() const { return Settings().MaxTableIndexBufferSize; }
  void SetMaxTableIndexBufferSize(int32_t Value);
  int32_t MaxTableIndexBufferCount() const { return Settings().MaxTableIndexBufferCount; }
  void SetMaxTableIndexBufferCount(int32_t Value);
  int32_t MaxTableBlobBufferSize() const { return Settings().MaxTableBlobBufferSize; }
  void SetMaxTableBlobBufferSize(int32_t Value);
  int32_t MaxTableBlobBufferCount() const { return Settings().MaxTableBlobBufferCount; }
  void SetMaxTableBlobBufferCount(int32_t Value);

  // The file extensions as given; a value without a leading "." gets one (in the engine object
  // too). Activation fails when one is empty or two are equal ignoring case.
  const std::string& TableDataExtension() const { return extensions_[0]; }
  void SetTableDataExtension(const std::string& Value) { SetExtension(0, Value); }
  const std::string& TableIndexExtension() const { return extensions_[1]; }
  void SetTableIndexExtension(const std::string& Value) { SetExtension(1, Value); }
  const std::string& TableBlobExtension() const { return extensions_[2]; }
  void SetTableBlobExtension(const std::string& Value) { SetExtension(2, Value); }
  const std::string& TableDataBackupExtension() const { return extensions_[3]; }
  void SetTableDataBackupExtension(const std::string& Value) { SetExtension(3, Value); }
  const std::string& TableIndexBackupExtension() const { return extensions_[4]; }
  void SetTableIndexBackupExtension(const std::string& Value) { SetExtension(4, Value); }
  const std::string& TableBlobBackupExtension() const { return extensions_[5]; }
  void SetTableBlobBackupExtension(const std::string& Value) { SetExtension(5, Value); }
  const std::string& TableDataUpgradeExtension() const { return extensions_[6]; }
  void SetTableDataUpgradeExtension(const std::string& Value) { SetExtension(6, Value); }
  const std::string& TableIndexUpgradeExtension() const { return extensions_[7]; }
  void SetTableIndexUpgradeExtension(const std::string& Value) { SetExtension(7, Value); }
  const std::string& TableBlobUpgradeExtension() const { return extensions_[8]; }
  void SetTableBlobUpgradeExtension(const std::string& Value) { SetExtension(8, Value); }

  // A value above 100 is ignored; the kept value is passed on either way.
  uint8_t TableFilterIndexThreshhold() const { return Settings().TableFilterIndexThreshhold; }
  void SetTableFilterIndexThreshhold(uint8_t Value);
  uint8_t TableFilterScanThreshhold() const { return Settings().TableFilterScanThreshhold; }
  void SetTableFilterScanThreshhold(uint8_t Value);

  uint16_t TableReadLockWaitTime() const { return Settings().TableReadLockWaitTime; }
  void SetTableReadLockWaitTime(uint16_t Value);
  uint16_t TableReadLockRetryCount() const { return Settings().TableReadLockRetryCount; }
  void SetTableReadLockRetryCount(uint16_t Value);
  uint16_t TableWriteLockWaitTime() const { return Settings().TableWriteLockWaitTime; }
  void SetTableWriteLockWaitTime(uint16_t Value);
  uint16_t TableWriteLockRetryCount() const { return Settings().TableWriteLockRetryCount; }
  void SetTableWriteLockRetryCount(uint16_t Value);
  uint16_t TableTransLockWaitTime() const { return Settings().TableTransLockWaitTime; }
  void SetTableTransLockWaitTime(uint16_t Value);
  uint16_t TableTransLockRetryCount() const { return Settings().TableTransLockRetryCount; }
  void SetTableTransLockRetryCount(uint16_t Value);

  // The database server's settings, handed to the engine object at activation.
  const TServerSettings& ServerSettings() const { return server_; }
  void SetServerSettings(const TServerSettings& Value);

  // Raises "Cannot perform this operation when the engine is active" while active (not while
  // the component is being loaded).
  void CheckInactive() const;

  // ---- Events: each setter registers the matching hook while the event is set --------------
  void SetOnCryptoInit(TCryptoInitEvent Value);
  void SetOnEncryptBlock(TCryptBlockEvent Value);
  void SetOnDecryptBlock(TCryptBlockEvent Value);
  void SetOnCryptoReset(TCryptoResetEvent Value);
  void SetOnCompress(TCompressEvent Value);
  void SetOnDecompress(TDecompressEvent Value);
  void SetOnTextIndexFilter(TTextIndexFilterEvent Value);
  void SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent Value);
  TNotifyEvent OnServerStart;
  TNotifyEvent OnServerStop;
  TServerLogEvent OnServerLogEvent;
  TServerLogCountEvent OnServerLogCount;
  TServerLogRecordEvent OnServerLogRecord;
  TServerConnectEvent OnServerConnect;
  TServerReconnectEvent OnServerReconnect;
  TServerLoginEvent OnServerLogin;
  TServerLogoutEvent OnServerLogout;
  TServerDisconnectEvent OnServerDisconnect;
  TServerScheduledEvent OnServerScheduledEvent;
  TServerProcedureEvent OnServerProcedure;
  // Run by every insert, update and delete of a cursor whose triggers are on. A handler that
  // raises anything but an engine error fails the operation with engine error 11314.
  TTriggerEvent BeforeInsertTrigger;
  TTriggerEvent AfterInsertTrigger;
  TTriggerEvent BeforeUpdateTrigger;
  TTriggerEvent AfterUpdateTrigger;
  TTriggerEvent BeforeDeleteTrigger;
  TTriggerEvent AfterDeleteTrigger;
  TErrorEvent OnInsertError;
  TErrorEvent OnUpdateError;
  TErrorEvent OnDeleteError;

  // ---- Custom SQL functions (store_functions.h) --------------------------------------------
  // The definitions, copied into the engine's function table when the engine starts (a
  // definition the table cannot take keeps the engine inactive).
  TStoreFunctions& Functions() { return *functions_; }
  void SetFunctions(TStoreFunctions& Value);
  // Runs on the thread that evaluates the expression.
  TCustomFunctionEvent OnCustomFunction;
  // The engine's hook: the arguments loaded from their record, OnCustomFunction, and its Variant
  // stored in the declared result type's form (empty: NULL).
  void DoCustomFunction(const std::string& Name, uint8_t ResultType,
                        std::span<const FieldDescriptor> Params,
                        std::span<const uint8_t> ParamRecord, std::vector<uint8_t>& Result);

  // ---- Session components ------------------------------------------------------------------
  void AddSession(TStoreSession* Session);
  void RemoveSession(TStoreSession* Session);
  // An empty name gives the default session; else the first session of that name (ignoring
  // case); nil when none.
  TStoreSession* FindSession(const std::string& Name);
  // As FindSession, raising "Session name '%s' is not valid".
  TStoreSession* OpenSession(const std::string& Name);
  void DeactivateSessions();
  void FreeSessions();
  int32_t SessionCount();
  int32_t AllocSessionNumber();
  void FreeSessionNumber(int32_t Number);

  // The server-procedure hook: a wrapper session per server session, its procedure parameters
  // loaded from Params, the event, the parameters built back into Results. In a procedure's
  // data the second word of a BLOB slot is the index of its value in Blobs.
  void DoServerProcedure(IDataSession& Session, const std::string& ProcedureName,
                         std::unique_ptr<TObject>& SessionComponent,
                         const TServerProcedureData& Params, TServerProcedureData& Results);

 protected:
  void Loaded() override;

 private:
  TStoreEngine();
  ~TStoreEngine() override;

  static const TEngineSettings& Settings();
  static TEngineSettings& MutableSettings();
  void SetExtension(int32_t Index, const std::string& Value);
  void Start();
  void Stop();
  void RegisterServerHooks();
  void RegisterTriggerHooks();
  // The trigger hooks: the wrappers of the cursor's trigger context, made on first use, and the
  // event of the kind.
  void DoTrigger(uint8_t Kind, IDataSession* Session, IDataDirectory* Database, IDataCursor* Cursor,
                 const uint8_t* NewRecord, const uint8_t* OldRecord, TTriggerContext& Context);
  uint8_t DoTriggerError(uint8_t Kind, IDataSession* Session, IDataDirectory* Database,
                         IDataCursor* Cursor, const uint8_t* Record, TTriggerContext& Context,
                         const std::exception& Error);
  bool AnyTriggerEvent() const;
  static void CheckExtensions(const std::vector<std::string>& Extensions);

  int32_t useCount_ = 0;
  bool active_ = false;
  bool streamedActive_ = false;
  TEngineType engineType_ = etLocal;
  std::string engineSignature_;
  bool filterRecordCounts_ = true;
  std::vector<std::string> extensions_;
  TServerSettings server_;

  TCryptoInitEvent onCryptoInit_;
  TCryptBlockEvent onEncryptBlock_;
  TCryptBlockEvent onDecryptBlock_;
  TCryptoResetEvent onCryptoReset_;
  TCompressEvent onCompress_;
  TDecompressEvent onDecompress_;
  TTextIndexFilterEvent onTextIndexFilter_;
  TTextIndexTokenFilterEvent onTextIndexTokenFilter_;

  std::unique_ptr<TStoreFunctions> functions_;

  std::recursive_mutex sessionsLock_;
  std::vector<TStoreSession*> sessions_;
  std::mutex numbersLock_;
  std::vector<bool> sessionNumbers_;
};

// The session component "Default" made at start-up; nil before and after.
TStoreSession* GetDefaultSession();

// Start of the components: the engine component (first use), then the session "Default".
void StartStoreComponents();
// End: the engine component's use is given back; its last release frees every session.
void StopStoreComponents();

}  // namespace tablestore
