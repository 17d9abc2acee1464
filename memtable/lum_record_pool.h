// TlumRecordPool: the allocator of a record store's records.
//
// A store allocates and frees its records by the hundred thousand, all of one size (the size of
// its layout), so it takes them from large slabs instead of the general heap: a freed record's
// block goes onto a free list of its size and is handed out again first. A size whose blocks
// are all free gives its slabs back.
//
// Owned by one store and used under the store's lock; not thread-safe by itself. Under the
// address sanitizer, free blocks are poisoned, so that a read of a freed record is reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace memtable {

class TlumRecordPool {
 public:
  TlumRecordPool() = default;
  ~TlumRecordPool();
  TlumRecordPool(const TlumRecordPool&) = delete;
  TlumRecordPool& operator=(const TlumRecordPool&) = delete;

  // A block of at least Size bytes, aligned for any record.
  void* Allocate(size_t Size);
  // Gives back a block that Allocate handed out for the same Size.
  void Free(void* Block, size_t Size);
  // Blocks handed out and not given back, over all sizes.
  size_t LiveBlocks() const;

 private:
  struct SizeClass {
    size_t block = 0;
    void* free = nullptr;
    std::vector<std::unique_ptr<std::byte[], void (*)(std::byte*)>> slabs;
    std::vector<size_t> slab_blocks;  // blocks in each slab
    size_t unused = 0;                // blocks of the last slab never handed out
    size_t live = 0;
  };
  SizeClass& ClassFor(size_t Block);
  static size_t BlockSize(size_t Size);
  static void AddSlab(SizeClass& Class);
  static void ReleaseSlabs(SizeClass& Class);

  std::vector<SizeClass> classes_;
};

}  // namespace memtable
