#include "memtable/lum_record_pool.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <set>
#include <vector>

using namespace memtable;

namespace {

// Fills a block with bytes derived from its number, so that two blocks that overlap, or a
// block that runs past the end of its slab, show as a changed pattern afterwards.
void Stamp(void* Block, size_t Size, size_t Number) {
  auto* bytes = static_cast<uint8_t*>(Block);
  for (size_t i = 0; i < Size; ++i) bytes[i] = static_cast<uint8_t>(Number * 31 + i);
}

bool HasStamp(const void* Block, size_t Size, size_t Number) {
  const auto* bytes = static_cast<const uint8_t*>(Block);
  for (size_t i = 0; i < Size; ++i) {
    if (bytes[i] != static_cast<uint8_t>(Number * 31 + i)) return false;
  }
  return true;
}

// Blocks of each size filling the small slabs, the mapped ones and the huge-page ones, across
// every slab boundary up to the largest slab, and blocks larger than the largest slab.
TEST(LumRecordPool, BlocksAcrossSlabBoundariesAreDistinctAlignedAndWhole) {
  // Stride: the distance between two blocks handed out one after the other from a fresh slab: the
  // size rounded up to the alignment, at least the free list's link.
  struct Case {
    size_t size;
    size_t count;
    size_t stride;
  };
  const Case cases[] = {
      {1, 3000, 8},      {127, 60000, 128},  {146, 60000, 146},
      {168, 60000, 168}, {4000, 3000, 4000}, {TlumRecordPool::kLargestSlabBytes + 24, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size);
    TlumRecordPool pool;
    std::vector<void*> blocks;
    std::vector<uint8_t> classes;
    for (size_t i = 0; i < c.count; ++i) {
      uint8_t cls = 99;
      void* block = pool.Allocate(c.size, cls);
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % TlumRecordPool::kAlignment, 0u);
      Stamp(block, c.size, i);
      blocks.push_back(block);
      classes.push_back(cls);
    }
    if (c.stride != 0) {
      EXPECT_EQ(static_cast<uint8_t*>(blocks[1]) - static_cast<uint8_t*>(blocks[0]),
                static_cast<ptrdiff_t>(c.stride));
    }
    EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()).size(), c.count);
    EXPECT_EQ(std::set<uint8_t>(classes.begin(), classes.end()).size(), 1u);
    for (size_t i = 0; i < c.count; ++i) ASSERT_TRUE(HasStamp(blocks[i], c.size, i)) << i;
    EXPECT_EQ(pool.LiveBlocks(), c.count);
    EXPECT_GE(pool.SlabBytes(), c.count * c.size);
    for (size_t i = 0; i < c.count; ++i) pool.Free(blocks[i], classes[i]);
    EXPECT_EQ(pool.LiveBlocks(), 0u);
    EXPECT_EQ(pool.SlabBytes(), 0u);
  }
}

TEST(LumRecordPool, FreedBlocksAreHandedOutAgainLastInFirstOut) {
  TlumRecordPool pool;
  uint8_t cls = 0;
  void* keep = pool.Allocate(100, cls);
  void* a = pool.Allocate(100, cls);
  void* b = pool.Allocate(100, cls);
  const size_t slab_bytes = pool.SlabBytes();
  pool.Free(a, cls);
  pool.Free(b, cls);
  EXPECT_EQ(pool.Allocate(100, cls), b);
  EXPECT_EQ(pool.Allocate(100, cls), a);
  EXPECT_EQ(pool.SlabBytes(), slab_bytes);
  EXPECT_EQ(pool.LiveBlocks(), 3u);
  pool.Free(a, cls);
  pool.Free(b, cls);
  pool.Free(keep, cls);
  EXPECT_EQ(pool.SlabBytes(), 0u);
}

// Two sizes live at once keep two classes; a size whose blocks are all gone leaves its class to
// the next new size, while the other size's blocks stay intact.
TEST(LumRecordPool, AnEmptiedClassIsTakenOverByAnotherSize) {
  TlumRecordPool pool;
  uint8_t small = 0;
  uint8_t large = 0;
  void* s = pool.Allocate(40, small);
  void* l = pool.Allocate(400, large);
  EXPECT_NE(small, large);
  Stamp(l, 400, 7);
  pool.Free(s, small);
  uint8_t other = 0;
  void* o = pool.Allocate(1000, other);
  EXPECT_EQ(other, small);
  Stamp(o, 1000, 8);
  EXPECT_TRUE(HasStamp(l, 400, 7));
  uint8_t again = 0;
  void* l2 = pool.Allocate(400, again);
  EXPECT_EQ(again, large);
  pool.Free(l2, again);
  pool.Free(l, large);
  pool.Free(o, other);
  EXPECT_EQ(pool.LiveBlocks(), 0u);
  EXPECT_EQ(pool.SlabBytes(), 0u);
}

// A class number is one byte: while every class has blocks a new size is refused, and the class
// of a size whose blocks are all gone is free for it.
TEST(LumRecordPool, ANewSizeIsRefusedWhileEveryClassHasBlocks) {
  TlumRecordPool pool;
  std::vector<void*> blocks;
  std::vector<uint8_t> classes;
  for (size_t i = 0; i < TlumRecordPool::kMaxClasses; ++i) {
    uint8_t cls = 0;
    blocks.push_back(pool.Allocate(16 + i * TlumRecordPool::kAlignment, cls));
    classes.push_back(cls);
  }
  EXPECT_EQ(std::set<uint8_t>(classes.begin(), classes.end()).size(), TlumRecordPool::kMaxClasses);
  uint8_t cls = 0;
  const size_t size = 16 + TlumRecordPool::kMaxClasses * TlumRecordPool::kAlignment;
  EXPECT_THROW(pool.Allocate(size, cls), std::bad_alloc);
  EXPECT_EQ(pool.LiveBlocks(), TlumRecordPool::kMaxClasses) << "the refusal took nothing";
  pool.Free(blocks[3], classes[3]);
  void* block = pool.Allocate(size, cls);
  EXPECT_EQ(cls, classes[3]);
  pool.Free(block, cls);
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (i != 3) pool.Free(blocks[i], classes[i]);
  }
  EXPECT_EQ(pool.SlabBytes(), 0u);
}

// Arrays below, at and above the size from which they are mapped, and above a huge page: each
// is writable over its whole length, and a list growing through those sizes keeps its entries.
TEST(LumRecordArrays, ArraysOfEverySizeAreWholeAndListsKeepTheirEntriesAsTheyGrow) {
  const size_t sizes[] = {
      0, 1, kMappedArrayBytes - 1, kMappedArrayBytes, 2 * 1024 * 1024 + 8, 4 * 1024 * 1024};
  for (size_t size : sizes) {
    SCOPED_TRACE(testing::Message() << "bytes " << size);
    void* array = AllocateArray(size);
    ASSERT_NE(array, nullptr);
    Stamp(array, size, 5);
    EXPECT_TRUE(HasStamp(array, size, 5));
    FreeArray(array, size);
  }
  std::vector<uint64_t, TlumArrayAllocator<uint64_t>> list;
  for (uint64_t i = 0; i < 700000; ++i) list.push_back(i * 3);
  for (uint64_t i = 0; i < list.size(); ++i) ASSERT_EQ(list[i], i * 3) << i;
  list.erase(list.begin() + 10, list.end() - 10);
  list.shrink_to_fit();
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list[9], 27u);
  EXPECT_EQ(list[10], (700000 - 10) * 3u);
}

}  // namespace
