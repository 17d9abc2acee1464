// The hooks through which the engine object reaches outside behaviour: encryption, compression,
// full-text filters, custom SQL functions, triggers and the database server's events.
//
// The data-access components set each hook to a routine bound to their own object (an empty
// function switches the hook off); an unset hook means the built-in behaviour or none. Hooks run
// on the calling thread and may raise; where the engine passes an exception on and where it
// swallows it is said at each TDataEngine operation.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/rtl/classes.h"
#include "platform/rtl/short_string.h"
#include "tablestore/storage/field_descriptor.h"
#include "tablestore/storage/server_interface.h"

namespace tablestore {

class IDataCursor;
class IDataDirectory;
class IDataSession;
class IDataTable;

// ---- Encryption and compression ---------------------------------------------------------------

// Builds a cipher context for a key (a 16-byte password digest).
using TCryptoInitHandler =
    std::function<void(const uint8_t* Key, int32_t KeyLength, std::vector<uint8_t>& Context)>;
// Enciphers or deciphers one 8-byte block in place.
using TCryptBlockHandler = std::function<void(std::vector<uint8_t>& Context, uint8_t* Block)>;
// Puts the cipher chain back to its start.
using TCryptoResetHandler = std::function<void(std::vector<uint8_t>& Context)>;
// Fills Out with the whole input compressed at Level (1 to 9) / decompressed.
using TCompressHandler = std::function<void(const uint8_t* In, int32_t InBytes, int32_t Level,
                                            std::vector<uint8_t>& Out)>;
using TDecompressHandler =
    std::function<void(const uint8_t* In, int32_t InBytes, std::vector<uint8_t>& Out)>;

// ---- Full-text index --------------------------------------------------------------------------

// May replace the text of a field before it is split into words.
using TTextIndexFilterHandler = std::function<void(
    const std::string& TableName, const std::string& FieldName, std::string& TextToIndex)>;
// Decides whether a word goes into the full-text index (Include arrives true).
using TTextIndexTokenFilterHandler =
    std::function<void(const std::string& TableName, const std::string& FieldName,
                       const std::string& TextIndexToken, bool& Include)>;

// ---- Custom SQL functions ---------------------------------------------------------------------

// The most functions the engine's table holds, and the most parameters of one function.
constexpr int32_t kMaxCustomFunctions = 1023;
constexpr int32_t kMaxCustomFunctionParams = 64;

// One function of the engine's table, made by the data-access components.
struct CustomFunctionRecord {
  ShortString<128> Name;
  uint8_t ResultType = 0;
  uint8_t ResultSubType = 0;
  uint8_t ParamCount = 0;
  // Engine type and sub-type of each parameter in order; pairs beyond the count are zero.
  std::array<std::array<uint8_t, 2>, kMaxCustomFunctionParams> ParamTypes{};
};

// Fills the table (arriving empty) with at most Capacity functions.
using TCustomFunctionsLoader = std::function<void(
    std::vector<std::unique_ptr<CustomFunctionRecord>>& Table, int32_t Capacity)>;
// Evaluates a custom function: Name upper-cased, the declared result type, one descriptor per
// parameter (its offset locating its flag byte and value in ParamRecord), and Result, arriving
// empty, which receives the value in the result type's stored form (left empty for NULL).
using TCustomFunctionHandler = std::function<void(
    const std::string& Name, uint8_t ResultType, std::span<const FieldDescriptor> Params,
    std::span<const uint8_t> ParamRecord, std::vector<uint8_t>& Result)>;

// ---- Triggers ---------------------------------------------------------------------------------

// Kinds of TDataEngine::DoTrigger.
constexpr uint8_t kTriggerBeforeInsert = 0;
constexpr uint8_t kTriggerAfterInsert = 1;
constexpr uint8_t kTriggerBeforeUpdate = 2;
constexpr uint8_t kTriggerAfterUpdate = 3;
constexpr uint8_t kTriggerBeforeDelete = 4;
constexpr uint8_t kTriggerAfterDelete = 5;

// Kinds of TDataEngine::DoTriggerError.
constexpr uint8_t kTriggerErrorInsert = 0;
constexpr uint8_t kTriggerErrorUpdate = 1;
constexpr uint8_t kTriggerErrorDelete = 3;

// Answers of the trigger-error hook: fail (raise the error), abort silently, retry.
constexpr uint8_t kTriggerActionFail = 0;
constexpr uint8_t kTriggerActionAbort = 1;
constexpr uint8_t kTriggerActionRetry = 2;

// Kept by a cursor: the objects that the trigger hook creates on first use and then reuses (the
// session, database and record objects the components hand to their trigger events). Freed with
// the cursor.
struct TTriggerContext {
  std::unique_ptr<TObject> TriggerSession;
  std::unique_ptr<TObject> TriggerDatabase;
  std::unique_ptr<TObject> CurrentRecord;
};

using TTriggerHandler =
    std::function<void(uint8_t Kind, IDataSession* Session, IDataDirectory* Database,
                       IDataCursor* Cursor, IDataTable* Table, const uint8_t* NewRecord,
                       const uint8_t* OldRecord, TTriggerContext& Context)>;
using TTriggerErrorHandler =
    std::function<void(uint8_t Kind, IDataSession* Session, IDataDirectory* Database,
                       IDataCursor* Cursor, IDataTable* Table, const uint8_t* Record,
                       TTriggerContext& Context, const std::exception& Error, uint8_t& Action)>;

// ---- Database server events -------------------------------------------------------------------

// The parameters or results of a server procedure: one descriptor per value, the record holding
// the values, and the BLOB values the record refers to.
struct TServerProcedureData {
  std::vector<FieldDescriptor> Descriptors;
  std::vector<uint8_t> Record;
  std::vector<std::vector<uint8_t>> Blobs;

  void Clear() {
    Descriptors.clear();
    Record.clear();
    Blobs.clear();
  }
};

using TServerStartHandler = std::function<void()>;
using TServerStopHandler = std::function<void()>;
using TServerLogEventHandler = std::function<void(const TServerLogRecord& LogRecord)>;
using TServerLogCountHandler = std::function<void(int32_t& LogCount)>;
using TServerLogRecordHandler = std::function<void(int32_t Number, TServerLogRecord& LogRecord)>;
// UserData is the host's object for the connection; the engine only passes it along.
using TServerConnectHandler =
    std::function<void(bool IsEncrypted, const std::string& ConnectAddress, TObject*& UserData)>;
using TServerReconnectHandler =
    std::function<void(bool IsEncrypted, const std::string& ConnectAddress, TObject* UserData)>;
using TServerLoginHandler = std::function<void(const std::string& UserName, TObject* UserData)>;
using TServerLogoutHandler = std::function<void(TObject*& UserData)>;
using TServerDisconnectHandler =
    std::function<void(TObject* UserData, const std::string& LastConnectAddress)>;
using TServerScheduledEventHandler =
    std::function<void(const std::string& EventName, bool& Completed)>;
// SessionComponent is the calling session's slot for the components' wrapper session, created
// by the hook on first use.
using TServerProcedureHandler =
    std::function<void(IDataSession& Session, const std::string& ProcedureName,
                       std::unique_ptr<TObject>& SessionComponent,
                       const TServerProcedureData& Params, TServerProcedureData& Results)>;

}  // namespace tablestore
