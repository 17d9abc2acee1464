// The database server's log records: what happened, to which connection and session, as the
// 416-byte TLogRecord that the server hands to its host and that administration clients receive
// unchanged (docs/formats/server-frames.md lays it out).
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/datetime.h"
#include "tablestore/cursor/remote_protocol.h"
#include "tablestore/storage/server_interface.h"

namespace tablestore {

// Categories.
constexpr uint8_t kLogInformation = 0;
constexpr uint8_t kLogWarning = 1;
constexpr uint8_t kLogError = 2;

// Event kinds.
constexpr uint8_t kLogRequestFailed = 0;
constexpr uint8_t kLogListenerStarting = 1;
constexpr uint8_t kLogListenerStopping = 2;
constexpr uint8_t kLogConnectionAccepted = 3;
constexpr uint8_t kLogReconnectionAccepted = 4;
constexpr uint8_t kLogConnectionClosed = 5;
constexpr uint8_t kLogLogin = 6;
constexpr uint8_t kLogLogout = 7;
constexpr uint8_t kLogDeadSessionRemoved = 8;
constexpr uint8_t kLogSessionNotFound = 9;
constexpr uint8_t kLogAddressBlocked = 10;
constexpr uint8_t kLogConnectionRefused = 11;
constexpr uint8_t kLogInvalidLogin = 12;
constexpr uint8_t kLogLoginDenied = 13;
constexpr uint8_t kLogConfigurationFile = 14;
constexpr uint8_t kLogScheduledEvent = 15;

// One log entry before it is packed; texts longer than their fields are cut when packed.
struct TLogEntry {
  // Local time.
  TDateTime DateTime = 0;
  uint8_t Category = kLogInformation;
  uint8_t Kind = 0;
  // At most 255 characters are kept.
  std::string Message;
  int64_t ServerVersion = kWireEngineVersion;
  // As the client sent it; 0 when no connection is involved.
  int64_t ClientVersion = 0;
  // At most 60 characters are kept.
  std::string ClientAddress;
  bool Encrypted = false;
  // At most 30 characters are kept.
  std::string UserName;
  uint16_t RequestCode = 0;
  uint32_t ThreadId = 0;
  int32_t SessionHandle = 0;
};

// Packs the entry; the request name is looked up from the request code.
TServerLogRecord EncodeLogRecord(const TLogEntry& Entry);
// Unpacks a record; RequestName receives the packed request name.
TLogEntry DecodeLogRecord(const TServerLogRecord& Record, std::string* RequestName = nullptr);

}  // namespace tablestore
