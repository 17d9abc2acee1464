/*
 * Maps numbers to big-endian bytes whose unsigned order is the numbers' own order.
 */
#include "tablestore/storage/lib/index_keys.h"

#include <bit>

#include "tablestore/storage/lib/byte_order.h"

namespace tablestore {

void EncodeIntegerKey(int32_t Value, uint8_t* Key) {
  // Inverting the sign bit puts negatives first: -1 becomes 7F FF FF FF and 0 becomes 80 00 00 00.
  WriteBE<uint32_t>(Key, static_cast<uint32_t>(Value) ^ 0x80000000u);
}

void EncodeSmallIntKey(int16_t Value, uint8_t* Key) {
  WriteBE<uint16_t>(Key, static_cast<uint16_t>(Value) ^ 0x8000u);
}

void EncodeWordKey(uint16_t Value, uint8_t* Key) {
  WriteBE<uint16_t>(Key, Value);
}

void EncodeLargeIntKey(int64_t Value, uint8_t* Key) {
  WriteBE<uint64_t>(Key, static_cast<uint64_t>(Value) ^ 0x8000000000000000ull);
}

void EncodeCurrencyKey(Currency Value, uint8_t* Key) {
  EncodeLargeIntKey(Value.Raw(), Key);
}

void EncodeFloatKey(double Value, uint8_t* Key) {
  const auto bits = std::bit_cast<uint64_t>(Value);
  // Among negatives a larger magnitude has larger bits, so inverting them all makes it sort lower.
  WriteBE<uint64_t>(Key, Value >= 0 ? bits | 0x8000000000000000ull : ~bits);
}

}  // namespace tablestore
