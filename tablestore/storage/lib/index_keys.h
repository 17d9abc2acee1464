// Index key encodings: numbers written so that comparing the key bytes as unsigned values, first
// byte first, gives the numbers' order. Integers are written most significant byte first with
// the sign bit inverted; floating-point values by their sign. Each writes its bytes at Key.
#pragma once

#include <cstdint>

#include "platform/rtl/currency.h"

namespace tablestore {

// 4 bytes.
void EncodeIntegerKey(int32_t Value, uint8_t* Key);
// 2 bytes.
void EncodeSmallIntKey(int16_t Value, uint8_t* Key);
// 2 bytes, unchanged.
void EncodeWordKey(uint16_t Value, uint8_t* Key);
// 8 bytes.
void EncodeLargeIntKey(int64_t Value, uint8_t* Key);
// The Currency's scaled integer as EncodeLargeIntKey.
void EncodeCurrencyKey(Currency Value, uint8_t* Key);
// 8 bytes: zero or positive, the double's bytes with the sign bit set; negative, every bit
// inverted (so -0.0 and 0.0 give the same key).
void EncodeFloatKey(double Value, uint8_t* Key);

}  // namespace tablestore
