#include "tablestore/storage/lib/index_keys.h"

#include <bit>

namespace tablestore {

namespace {

// The Size low bytes of Value, most significant first.
template <int Size>
void WriteBigEndian(uint64_t Value, uint8_t* Key) {
  for (int i = Size - 1; i >= 0; --i) {
    Key[i] = static_cast<uint8_t>(Value);
    Value >>= 8;
  }
}

}  // namespace

void EncodeIntegerKey(int32_t Value, uint8_t* Key) {
  WriteBigEndian<4>(static_cast<uint32_t>(Value) ^ 0x80000000u, Key);
}

void EncodeSmallIntKey(int16_t Value, uint8_t* Key) {
  WriteBigEndian<2>(static_cast<uint16_t>(Value) ^ 0x8000u, Key);
}

void EncodeWordKey(uint16_t Value, uint8_t* Key) {
  WriteBigEndian<2>(Value, Key);
}

void EncodeLargeIntKey(int64_t Value, uint8_t* Key) {
  WriteBigEndian<8>(static_cast<uint64_t>(Value) ^ 0x8000000000000000ull, Key);
}

void EncodeCurrencyKey(Currency Value, uint8_t* Key) {
  EncodeLargeIntKey(Value.Raw(), Key);
}

void EncodeFloatKey(double Value, uint8_t* Key) {
  const auto bits = std::bit_cast<uint64_t>(Value);
  WriteBigEndian<8>(Value >= 0 ? bits | 0x8000000000000000ull : ~bits, Key);
}

}  // namespace tablestore
