// What a remote client and its server agree on beyond the request codes: the kinds of the
// server's questions (callbacks) during a request, and the engine versions on the wire. The
// version this engine announces, as a client when it connects and as a server when it answers,
// and the version from which the other end sends or reads each later addition to a request or a
// reply: a client checks its server's version and a server its client's against the same entry.
// A version is the release times 10000 (4.09: 40900).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tablestore {

// Callback kinds: the first parameter of a callback frame.
constexpr uint16_t SendPasswordCallbackKind = 0;
constexpr uint16_t SendFilterCallbackKind = 1;
constexpr uint16_t SendProgressCallbackKind = 2;
constexpr uint16_t SendAbortProgressCallbackKind = 3;
constexpr uint16_t SendSteppedProgressCallbackKind = 4;
constexpr uint16_t SendLogCallbackKind = 5;
constexpr uint16_t SendDataLostCallbackKind = 6;
constexpr uint16_t SendProcedureProgressCallbackKind = 7;

// A locate names at most this many fields, in a table of this many 16-bit slots.
constexpr int32_t kLocateFieldSlots = 128;
// A BLOB field's value slot in a record block: the presence byte, the int32 length and the int32
// reference (or handle).
constexpr int32_t kBlobValueSlot = 9;
// Texts read into a short text keep at most this many characters.
constexpr size_t kMaxReplyText = 255;

// The releases that changed what travels.
constexpr int64_t kEngineRelease401 = 40100;
constexpr int64_t kEngineRelease403 = 40300;
constexpr int64_t kEngineRelease406 = 40600;
constexpr int64_t kEngineRelease409 = 40900;

// This engine's version, announced by its clients and its server alike, and logged.
constexpr int64_t kWireEngineVersion = kEngineRelease409;

// A prepared SELECT's reply names its result table.
constexpr int64_t kResultTableNameVersion = kEngineRelease401;
// A prepared statement's reply carries its parameter count: only above this version.
constexpr int64_t kParamCountAfterVersion = kEngineRelease403;
// A transaction start carries the list of its tables.
constexpr int64_t kTableListVersion = kEngineRelease406;
// The reply of an activated filter carries the time the activation took.
constexpr int64_t kFilterTimeVersion = kEngineRelease406;
// The reply of an executed START TRANSACTION carries the list of its tables.
constexpr int64_t kTransactionListVersion = kEngineRelease406;
// An error's reply carries the line and column it was found at.
constexpr int64_t kLineColumnVersion = kEngineRelease409;
// A statement's preparation carries the line and column its text starts at.
constexpr int64_t kStartPositionVersion = kEngineRelease409;
// The administrator's user requests and replies carry the user's connection limit.
constexpr int64_t kUserLimitVersion = kEngineRelease409;

}  // namespace tablestore
