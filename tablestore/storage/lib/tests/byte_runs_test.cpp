/*
 * Checks the two searches that bound the differing part of two equally long byte ranges.
 * FirstDifferingByte gives the index of the first difference and EndOfDifferingBytes the index
 * just past the last one; for equal ranges they give the length and 0.
 */
#include "tablestore/storage/lib/byte_runs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tablestore {
namespace {

// Ranges of every length up to past two compare blocks, with differences placed at each end, on
// each side of the word and block boundaries and in between, against a plain byte-by-byte look.
TEST(ByteRunsTest, TheFirstAndLastDifferencesAreFoundWhereverTheyLie) {
  const struct {
    const char* Name;
    std::vector<size_t> (*Places)(size_t Count);
  } cases[] = {
      {"none", [](size_t) { return std::vector<size_t>{}; }},
      {"the first byte", [](size_t) { return std::vector<size_t>{0}; }},
      {"the last byte", [](size_t Count) { return std::vector<size_t>{Count - 1}; }},
      {"around a word's end",
       [](size_t) {
         return std::vector<size_t>{7, 8};
       }},
      {"around a block's end",
       [](size_t) {
         return std::vector<size_t>{255, 256};
       }},
      {"far apart",
       [](size_t Count) {
         return std::vector<size_t>{3, Count - 5};
       }},
      {"one in the middle", [](size_t Count) { return std::vector<size_t>{Count / 2}; }},
  };
  for (const auto& c : cases) {
    for (size_t count = 1; count <= 600; ++count) {
      std::vector<uint8_t> a(count);
      // The factor 7 is odd, so the values repeat only after 256 bytes.
      for (size_t i = 0; i < count; ++i) a[i] = static_cast<uint8_t>(i * 7 + 1);
      std::vector<uint8_t> b = a;
      for (const size_t place : c.Places(count)) {
        // Places outside the range are skipped: for 3 bytes, Count - 5 wraps to a huge size_t. For
        // 8 bytes "far apart" names place 3 twice, so the two flips cancel out and the ranges are
        // equal; the plain loops below still give the right answer.
        if (place < count) b[place] ^= 0x20;
      }
      size_t first = 0;
      while (first < count && a[first] == b[first]) ++first;
      size_t end = count;
      while (end > 0 && a[end - 1] == b[end - 1]) --end;
      SCOPED_TRACE(::testing::Message() << c.Name << ", " << count << " bytes");
      EXPECT_EQ(FirstDifferingByte(a.data(), b.data(), count), first);
      EXPECT_EQ(EndOfDifferingBytes(a.data(), b.data(), count), end);
    }
  }
  // An empty range may come with null pointers.
  EXPECT_EQ(FirstDifferingByte(nullptr, nullptr, 0), 0U);
  EXPECT_EQ(EndOfDifferingBytes(nullptr, nullptr, 0), 0U);
}

}  // namespace
}  // namespace tablestore
