/*
 * Checks the low-level helpers for buffers, byte comparison, scrambling, bits, character sets,
 * pointer lists and minimum or maximum. ResizeBuffer works on a buffer pointer and a capacity that
 * the caller owns and passes in together on each call, so the resize test carries both through a
 * chain of grow, shrink and free steps. The other tests stand alone and mostly pin down edge
 * cases: null pointers, zero counts, upper limits and ties.
 */
#include "tablestore/storage/lib/memory_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/lists.h"

namespace tablestore {
namespace {

// From is included and To is not, so an empty range counts as zero.
bool AllZero(const uint8_t* P, int32_t From, int32_t To) {
  for (int32_t i = From; i < To; ++i)
    if (P[i] != 0) return false;
  return true;
}

TEST(ResizeBufferTest, GrowsInStepsZeroFillsAndShrinksOnlyWhenAsked) {
  uint8_t* buffer = nullptr;
  int32_t capacity = 0;
  ResizeBuffer(1, 512, buffer, false, capacity);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(capacity, 512);
  EXPECT_TRUE(AllZero(buffer, 0, 512));

  // The pattern tells kept bytes from new ones after growing: the first 512 must still hold AB and
  // the added 512 must be zero.
  std::memset(buffer, 0xAB, 512);
  ResizeBuffer(600, 512, buffer, false, capacity);
  EXPECT_EQ(capacity, 1024);
  EXPECT_EQ(buffer[511], 0xAB);
  EXPECT_TRUE(AllZero(buffer, 512, 1024));

  // A smaller size alone keeps the capacity at 1024; the flag in the next call lets it drop to
  // 512.
  ResizeBuffer(100, 512, buffer, false, capacity);
  EXPECT_EQ(capacity, 1024);
  ResizeBuffer(100, 512, buffer, true, capacity);
  EXPECT_EQ(capacity, 512);
  EXPECT_EQ(buffer[0], 0xAB);

  // Size 0 frees the buffer even though shrinking was not asked for.
  ResizeBuffer(0, 512, buffer, false, capacity);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(capacity, 0);
}

TEST(ResizeBufferTest, RefusesSizesBeyond32Bits) {
  void* buffer = nullptr;
  int32_t capacity = 0;
  // Rounding 0x7FFFFFF0 up to a multiple of 512 gives 0x80000000, one more than a signed 32-bit
  // capacity can hold. The error must leave buffer and capacity as they were.
  EXPECT_THROW(ResizeBuffer(0x7FFFFFF0, 512, buffer, false, capacity), ERangeError);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(capacity, 0);
}

TEST(RoundUpToTest, Table) {
  struct Case {
    int32_t value, step, expected;
  } cases[] = {{0, 32, 0}, {33, 32, 64}, {64, 32, 64}, {1, 512, 512}, {-5, 4, -4}, {7, 0, 7}};
  for (const auto& c : cases) EXPECT_EQ(RoundUpTo(c.value, c.step), c.expected) << c.value;
}

TEST(FreeAndNilBufferTest, FreesAndClearsAndIgnoresNil) {
  char* buffer = nullptr;
  int32_t capacity = 0;
  ResizeBuffer(10, 16, buffer, false, capacity);
  FreeAndNilBuffer(buffer);
  EXPECT_EQ(buffer, nullptr);
  FreeAndNilBuffer(buffer);
  EXPECT_EQ(buffer, nullptr);
}

TEST(CompareBytesTest, Table) {
  const uint8_t low[] = {0x01, 0x05};
  const uint8_t high[] = {0xFF, 0x00};
  const uint8_t lowCopy[] = {0x01, 0x05};
  // Bytes compare as unsigned, so 01 lies below FF. Descending swaps the result for two real
  // buffers, but a null first pointer gives 1 in either direction. With a count of 0 nothing is
  // compared and the result is 0.
  struct Case {
    const void* a;
    const void* b;
    size_t count;
    bool descending;
    int expected;
  } cases[] = {
      {low, high, 2, false, -1},   {low, high, 2, true, 1},      {high, low, 1, false, 1},
      {low, lowCopy, 2, false, 0}, {low, high, 0, false, 0},     {nullptr, high, 2, false, 1},
      {nullptr, high, 2, true, 1}, {low, nullptr, 2, false, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CompareBytes(c.a, c.b, c.count, c.descending), c.expected)
        << c.count << " " << c.descending;
}

TEST(CountEqualPrefixTest, StopsAtDifferenceCountAnd254) {
  std::vector<uint8_t> a(300, 7), b(300, 7);
  // The result never goes above 254, although all 300 bytes agree.
  EXPECT_EQ(CountEqualPrefix(a.data(), b.data(), 300), 254);
  EXPECT_EQ(CountEqualPrefix(a.data(), b.data(), 10), 10);
  b[3] = 8;
  EXPECT_EQ(CountEqualPrefix(a.data(), b.data(), 300), 3);
  EXPECT_EQ(CountEqualPrefix(a.data(), b.data(), 0), 0);
}

TEST(CountTrailingZerosTest, CountsBackwardsWithLimits) {
  std::vector<uint8_t> key(300, 0);
  key[0] = 1;
  // The pointer names the last byte and counting runs toward lower addresses. From 299 there are
  // 299 zeros before key[0], cut to 254.
  EXPECT_EQ(CountTrailingZeros(&key[299], 300), 254);
  // The count of 300 reaches back past the start of the buffer; the nonzero key[0] ends the scan
  // after the five bytes 5 to 1.
  EXPECT_EQ(CountTrailingZeros(&key[5], 300), 5);
  EXPECT_EQ(CountTrailingZeros(&key[5], 2), 2);
  EXPECT_EQ(CountTrailingZeros(&key[0], 1), 0);
}

TEST(ZeroBytesTest, ZeroesOnlyCount) {
  uint8_t b[4] = {1, 2, 3, 4};
  ZeroBytes(b, 3);
  EXPECT_EQ(b[2], 0);
  EXPECT_EQ(b[3], 4);
}

TEST(ScrambleBytesTest, GoldenBytesFromTheCounter) {
  // Seeds 1 and 2: counter bytes (high, low) run (2,1), (1,2), (0,3), (255,4), (254,5).
  uint8_t b[5] = {0, 0, 0, 0, 0x10};
  ScrambleBytes(b, 5, 1, 2);
  // Each byte is XORed with both counter bytes. The four zero bytes show the counter alone, such
  // as FF ^ 04 = FB, and the last shows it mixed with data.
  const uint8_t expected[5] = {0x03, 0x03, 0x03, 0xFB, 0x10 ^ 0xFE ^ 0x05};
  EXPECT_EQ(0, std::memcmp(b, expected, 5));
}

TEST(ScrambleBytesTest, SecondCallRestores) {
  std::vector<uint8_t> original(1000);
  for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<uint8_t>(i * 7);
  auto data = original;
  ScrambleBytes(data.data(), 1000, 0x5A, 0xC3);
  EXPECT_NE(data, original);
  // XOR with the same counter sequence undoes itself, so the same two seeds are needed to get the
  // data back.
  ScrambleBytes(data.data(), 1000, 0x5A, 0xC3);
  EXPECT_EQ(data, original);
}

TEST(ScrambleBytesTest, CountsWithZeroLow16BitsLeaveTheBufferAlone) {
  std::vector<uint8_t> data(65537, 0);
  // 65536 is 0x10000, whose low 16 bits are zero, so it behaves like a count of 0.
  ScrambleBytes(data.data(), 65536, 1, 2);
  EXPECT_TRUE(AllZero(data.data(), 0, 65537));
  ScrambleBytes(data.data(), 0, 1, 2);
  EXPECT_TRUE(AllZero(data.data(), 0, 65537));
  // One more byte and every byte is processed, the last one included.
  ScrambleBytes(data.data(), 65537, 1, 2);
  EXPECT_EQ(data[0], 0x03);
  EXPECT_EQ(data[65536], static_cast<uint8_t>(2 ^ 1));  // counter has wrapped back to (2,1)
}

TEST(BitTest, BitNumbersWrapAt32) {
  uint32_t v = 0;
  // Bit 33 is taken as 33 - 32 = 1, which sets the value 2; bit 65 below also ends up as bit 1.
  SetBitValue(v, 33, true);
  EXPECT_EQ(v, 2u);
  EXPECT_TRUE(TestBit(v, 1));
  EXPECT_TRUE(TestBit(v, 65));
  EXPECT_FALSE(TestBit(v, 0));
  SetBitValue(v, 31, true);
  EXPECT_EQ(v, 0x80000002u);
  SetBitValue(v, 1, false);
  EXPECT_EQ(v, 0x80000000u);
}

TEST(CharSetTest, ToStringSkipsCodeZeroAndSorts) {
  TCharSet set{};
  IncludeChar(set, 'b');
  IncludeChar(set, 'a');
  IncludeChar(set, '\0');
  // Code 255 must not be taken as -1 where char is signed, or it would address a byte outside the
  // set.
  IncludeChar(set, '\xFF');
  EXPECT_EQ(CharSetToString(set), std::string("ab\xFF"));
  EXPECT_EQ(set[0], 1);  // code 0 is bit 0 of byte 0
  EXPECT_EQ(StringToCharSet("ba\xFF"), [] {
    TCharSet s{};
    IncludeChar(s, 'a');
    IncludeChar(s, 'b');
    IncludeChar(s, '\xFF');
    return s;
  }());
  EXPECT_TRUE(CharInSet(StringToCharSet("xyz"), 'y'));
  EXPECT_FALSE(CharInSet(StringToCharSet("xyz"), 'a'));
}

TEST(CopyListTest, TargetBecomesAnExactCopy) {
  int a = 1, b = 2;
  TList source, target;
  source.SetCapacity(40);
  source.Add(&a);
  source.Add(nullptr);
  source.Add(&b);
  target.Add(&b);
  // The old entry of the target is replaced, null entries are copied too, and the pointers are
  // shared, not the integers behind them.
  CopyList(source, target);
  EXPECT_EQ(target.Count(), 3);
  EXPECT_GE(target.Capacity(), 40);
  EXPECT_EQ(target.Items(0), &a);
  EXPECT_EQ(target.Items(1), nullptr);
  EXPECT_EQ(target.Items(2), &b);
  // Copying a list onto itself must not clear it before reading it.
  CopyList(target, target);
  EXPECT_EQ(target.Count(), 3);
}

TEST(MinMaxTest, FirstArgumentWinsTies) {
  EXPECT_EQ(MaxInteger(-1, 3), 3);
  EXPECT_EQ(MinLargeInt(INT64_MIN, 0), INT64_MIN);
  EXPECT_EQ(MaxWord(65535, 1), 65535);
  EXPECT_EQ(MinSmallInt(-5, 5), -5);
  EXPECT_EQ(MaxByte(200, 100), 200);
  EXPECT_EQ(MaxCurrency(Currency::FromRaw(15000), Currency::FromRaw(-1)), Currency::FromRaw(15000));
  EXPECT_EQ(MinCurrency(Currency::FromRaw(15000), Currency::FromRaw(-1)), Currency::FromRaw(-1));
  // -0.0 and 0.0 are equal: the first one is returned, sign included.
  EXPECT_TRUE(std::signbit(MaxFloat(-0.0, 0.0)));
  EXPECT_FALSE(std::signbit(MinFloat(0.0, -0.0)));
}

}  // namespace
}  // namespace tablestore
