/*
 * Checks that the index key encoders turn numbers into byte strings whose plain byte order equals
 * the order of the values. KeyOf runs one encoder into a fresh buffer; the first tests compare the
 * result with exact bytes, and the last test feeds ascending values through
 * ExpectKeysInValueOrder, which compares neighbouring keys with CompareBytes.
 */
#include "tablestore/storage/lib/index_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "tablestore/storage/lib/memory_utils.h"

namespace tablestore {
namespace {

using Bytes = std::vector<uint8_t>;

template <typename T, size_t Size>
Bytes KeyOf(void (*Encode)(T, uint8_t*), T Value) {
  // Size must equal the number of bytes the encoder writes, as the buffer has no spare room.
  Bytes key(Size);
  Encode(Value, key.data());
  return key;
}

TEST(IndexKeyTest, IntegerEncodings) {
  // Signed keys are stored high byte first with the sign bit flipped: -1 is FF FF FF FF and
  // becomes 7F FF FF FF, just below 0 at 80 00 00 00.
  EXPECT_EQ((KeyOf<int32_t, 4>(EncodeIntegerKey, -1)), (Bytes{0x7F, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ((KeyOf<int32_t, 4>(EncodeIntegerKey, 0)), (Bytes{0x80, 0x00, 0x00, 0x00}));
  EXPECT_EQ((KeyOf<int32_t, 4>(EncodeIntegerKey, 1)), (Bytes{0x80, 0x00, 0x00, 0x01}));
  EXPECT_EQ((KeyOf<int32_t, 4>(EncodeIntegerKey, INT32_MIN)), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ((KeyOf<int16_t, 2>(EncodeSmallIntKey, -32768)), (Bytes{0x00, 0x00}));
  EXPECT_EQ((KeyOf<int16_t, 2>(EncodeSmallIntKey, 258)), (Bytes{0x81, 0x02}));
  // Unsigned words have no sign bit to flip, so 258 stays 01 02 while its signed 16-bit key is 81
  // 02.
  EXPECT_EQ((KeyOf<uint16_t, 2>(EncodeWordKey, 65535)), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ((KeyOf<uint16_t, 2>(EncodeWordKey, 258)), (Bytes{0x01, 0x02}));
  EXPECT_EQ((KeyOf<int64_t, 8>(EncodeLargeIntKey, -2)),
            (Bytes{0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
  EXPECT_EQ((KeyOf<Currency, 8>(EncodeCurrencyKey, Currency::FromRaw(15000))),
            (Bytes{0x80, 0, 0, 0, 0, 0, 0x3A, 0x98}));
}

TEST(IndexKeyTest, FloatEncodings) {
  EXPECT_EQ((KeyOf<double, 8>(EncodeFloatKey, 0.0)), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
  // Both zeros must share one key because they compare equal as numbers.
  EXPECT_EQ((KeyOf<double, 8>(EncodeFloatKey, -0.0)), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ((KeyOf<double, 8>(EncodeFloatKey, 1.0)), (Bytes{0xBF, 0xF0, 0, 0, 0, 0, 0, 0}));
  // A negative value has all its bits inverted, which also reverses the order among negatives: BF
  // F0 00 and so on becomes 40 0F FF. A positive value just gets its sign bit set.
  EXPECT_EQ((KeyOf<double, 8>(EncodeFloatKey, -1.0)),
            (Bytes{0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// Encodes the values, which are in ascending order, and checks the keys are in the same order.
template <typename T, size_t Size>
void ExpectKeysInValueOrder(void (*Encode)(T, uint8_t*), const std::vector<T>& Values) {
  for (size_t i = 1; i < Values.size(); ++i) {
    const Bytes lower = KeyOf<T, Size>(Encode, Values[i - 1]);
    const Bytes higher = KeyOf<T, Size>(Encode, Values[i]);
    EXPECT_EQ(CompareBytes(lower.data(), higher.data(), Size, false),
              Values[i - 1] < Values[i] ? -1 : 0)
        << i;
  }
}

TEST(IndexKeyTest, ByteOrderIsValueOrder) {
  // Pairs such as 255 and 256 catch a wrong byte order: with the low byte first, 255 would start
  // with FF and sort above 256.
  ExpectKeysInValueOrder<int32_t, 4>(EncodeIntegerKey,
                                     {INT32_MIN, -65536, -256, -1, 0, 1, 255, 256, INT32_MAX});
  ExpectKeysInValueOrder<int16_t, 2>(EncodeSmallIntKey, {-32768, -256, -1, 0, 1, 256, 32767});
  ExpectKeysInValueOrder<int64_t, 8>(EncodeLargeIntKey,
                                     {INT64_MIN, -(int64_t{1} << 32), -1, 0, 1, INT64_MAX});
  const double max = std::numeric_limits<double>::max();
  const double tiny = std::numeric_limits<double>::denorm_min();
  ExpectKeysInValueOrder<double, 8>(EncodeFloatKey, {-max, -1e300, -2.5, -1.0, -0.5, -tiny, 0.0,
                                                     tiny, 1e-300, 0.5, 1.0, 2.5, 1e300, max});
}

}  // namespace
}  // namespace tablestore
