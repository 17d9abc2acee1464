/*
 * Checks a map from unit numbers to buffer pointers that groups units in blocks of 1024. One index
 * passes through the whole test, so later expectations rest on earlier calls. Find shows which
 * units are held, BlockCount when blocks come and go.
 */
#include "tablestore/storage/unit_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tablestore {
namespace {

// Distinct addresses standing for buffers; the index never reads through them.
TBuffer* Buffer(int32_t Number) {
  // Static, so a number yields the same address on each call; numbers must stay within 0 to 7.
  static char buffers[8];
  return reinterpret_cast<TBuffer*>(&buffers[Number]);
}

TEST(UnitIndexTest, UnitsAroundBlockEdgesAreFoundSetAndErasedOneByOne) {
  constexpr int32_t kLargest = std::numeric_limits<int32_t>::max();
  TUnitIndex index;
  const struct {
    int32_t unit;
    int32_t buffer;
  } units[] = {{1, 1}, {1023, 2}, {1024, 3}, {1025, 4}, {2048, 5}, {kLargest, 6}};
  for (const auto& u : units) index.Set(u.unit, Buffer(u.buffer));
  for (const auto& u : units) EXPECT_EQ(index.Find(u.unit), Buffer(u.buffer)) << u.unit;
  // Unset units whose blocks exist: 1026 and 2047 share a block with 1024.
  for (const int32_t unit : {2, 1022, 1026, 2047, 2049, kLargest - 1}) {
    EXPECT_EQ(index.Find(unit), nullptr) << unit;
  }
  EXPECT_EQ(index.BlockCount(), 4) << "units 1-1023, 1024-2047, 2048 and the largest";

  // Units below 1 are never cached.
  index.Set(0, Buffer(7));
  index.Set(-5, Buffer(7));
  EXPECT_EQ(index.Find(0), nullptr);
  EXPECT_EQ(index.Find(-5), nullptr);
  EXPECT_EQ(index.Find(std::numeric_limits<int32_t>::min()), nullptr);

  index.Set(1024, Buffer(7));
  EXPECT_EQ(index.Find(1024), Buffer(7)) << "a unit's buffer is replaced";
  index.Erase(1024);
  EXPECT_EQ(index.Find(1024), nullptr);
  EXPECT_EQ(index.Find(1025), Buffer(4)) << "its neighbour stays";
  EXPECT_EQ(index.BlockCount(), 4);
  // Erased above already; the repeat must do nothing, as 1025 alone now holds this block.
  index.Erase(1024);
  index.Erase(1025);
  EXPECT_EQ(index.BlockCount(), 3) << "a block goes with its last unit";
  index.Set(1, nullptr);
  EXPECT_EQ(index.Find(1), nullptr) << "setting nil erases";
  EXPECT_EQ(index.Find(1023), Buffer(2));
  // 5000000 / 1024 gives block 4882, which no Set has made.
  index.Erase(5000000);
  index.Clear();
  EXPECT_EQ(index.BlockCount(), 0);
  for (const auto& u : units) EXPECT_EQ(index.Find(u.unit), nullptr) << u.unit;
}

}  // namespace
}  // namespace tablestore
