// The table store's one conversion matrix between the stored forms of its data types, used by
// CAST and the conditional functions, the delimited import and export, the loading of table
// streams, the alteration of a table's structure, the SQL statements that store expression
// results into columns and the custom-function bridge of the engine component.
#pragma once

#include <cstdint>
#include <span>

namespace tablestore {

// Room a conversion buffer needs besides the source and target sizes: the longest text a
// conversion to string writes, with its terminator.
constexpr int32_t kConversionTextRoom = 64;

// Converts the value in Buffer, in place, from the source type and size to the target type, size
// and scale (the scale matters only for a BCD target; the source scale is not used). Buffer must
// hold at least max(SourceSize, TargetSize, kConversionTextRoom) bytes (ERangeError otherwise).
// Returns false, and never raises otherwise, when the pair is not supported (the target bytes
// zeroed) or the value does not convert: an unreadable text or a value outside the target's range
// leaves the target type's zero value (dates, times and timestamps that of 1899-12-30 00:00), a
// failed conversion to a string leaves an empty text. A number is never stored as a different
// number: narrowing conversions that do not fit, NaN and infinities fail.
bool ConvertFieldValue(uint8_t SourceType, uint16_t SourceSize, uint8_t SourceScale,
                       std::span<uint8_t> Buffer, uint8_t TargetScale, uint16_t TargetSize,
                       uint8_t TargetType);

// 0 and 1 stay; any other value becomes 1.
inline uint16_t NormalizeBoolean(uint16_t Value) {
  return Value == 0 ? 0 : 1;
}

}  // namespace tablestore
