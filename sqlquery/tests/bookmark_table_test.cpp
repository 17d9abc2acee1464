#include "sqlquery/bookmark_table.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace sqlquery {
namespace {

// The bytes of the n-th bookmark of `size` bytes the tests add.
std::vector<uint8_t> BytesOf(int32_t N, size_t Size) {
  std::vector<uint8_t> bytes(Size);
  for (size_t i = 0; i < Size; ++i) bytes[i] = static_cast<uint8_t>(N * 7 + static_cast<int>(i));
  return bytes;
}

// What the table should give back under each handle: the bytes, or nothing once released.
using Expected = std::map<int32_t, std::vector<uint8_t>>;

void ExpectHolds(const TBookmarkTable& Table, const Expected& Wanted, int32_t Released) {
  for (const auto& [handle, bytes] : Wanted) {
    const THeldBookmark held = Table.Find(handle);
    if (handle % Released == 0) {
      EXPECT_TRUE(held.Empty()) << handle;
      continue;
    }
    ASSERT_FALSE(held.Empty()) << handle;
    EXPECT_EQ(held.Copy().Bytes, bytes) << handle;
  }
}

// Bookmarks of one size over several chunks, some released, then bookmarks of other sizes
// (empty, short, longer than a block of bytes): every handle keeps its own bytes, wherever the
// table had put them, and a released handle stays empty.
TEST(BookmarkTableTest, HandlesKeepTheirBytesAcrossChunksAndSizes) {
  constexpr int32_t kReleased = 5;
  TBookmarkTable table;
  Expected expected;
  for (int32_t n = 1; n <= 2500; ++n) {
    const std::vector<uint8_t> bytes = BytesOf(n, 12);
    const int32_t handle = table.Add(TBookmark{bytes});
    ASSERT_EQ(handle, n);
    expected[handle] = bytes;
  }
  for (const auto& entry : expected) {
    if (entry.first % kReleased == 0) table.Release(entry.first);
  }
  table.Release(kReleased);  // twice: nothing more
  EXPECT_EQ(table.Count(), 2500u - 500u);
  ExpectHolds(table, expected, kReleased);

  for (size_t size : {size_t{0}, size_t{3}, size_t{12}, size_t{20000}, size_t{1}}) {
    for (int32_t i = 0; i < 1100; ++i) {
      const int32_t n = static_cast<int32_t>(expected.size()) + 1;
      const std::vector<uint8_t> bytes = BytesOf(n, size);
      const int32_t handle = table.Add(TBookmark{bytes});
      ASSERT_EQ(handle, n);
      expected[handle] = bytes;
      if (handle % kReleased == 0) table.Release(handle);
      if (size == 20000 && i == 2) break;
    }
  }
  ExpectHolds(table, expected, kReleased);
  const THeldBookmark empty_one = table.Find(2501);
  EXPECT_FALSE(empty_one.Empty());  // a bookmark of no bytes is still held
  EXPECT_EQ(empty_one.Size, 0u);

  EXPECT_TRUE(table.Find(0).Empty());
  EXPECT_TRUE(table.Find(static_cast<int32_t>(expected.size()) + 1).Empty());
}

// Clearing drops every bookmark, and handles go on from where they were, so an old handle never
// names a new bookmark.
TEST(BookmarkTableTest, ClearingKeepsHandlesUnique) {
  TBookmarkTable table;
  const int32_t first = table.Add(TBookmark{{1, 2}});
  table.Add(TBookmark{{3}});
  table.Clear();
  EXPECT_EQ(table.Count(), 0u);
  EXPECT_TRUE(table.Find(first).Empty());
  const int32_t next = table.Add(TBookmark{{4, 5, 6}});
  EXPECT_EQ(next, first + 2);
  EXPECT_TRUE(table.Find(first).Empty());
  EXPECT_EQ(table.Find(next).Copy().Bytes, (std::vector<uint8_t>{4, 5, 6}));
  // A held bookmark added again from the table's own bytes is a copy of its own.
  const int32_t again = table.Add(table.Find(next));
  table.Release(next);
  EXPECT_EQ(table.Find(again).Copy().Bytes, (std::vector<uint8_t>{4, 5, 6}));
}

}  // namespace
}  // namespace sqlquery
