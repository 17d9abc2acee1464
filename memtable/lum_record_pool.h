// TlumRecordPool: the allocator of a record store's records.
//
// A store allocates and frees its records by the hundred thousand, all of one size (the size of
// its layout), so it takes them from slabs instead of the general heap: a freed record's block
// goes onto a free list of its size and is handed out again first. Slabs start small, so that a
// small table stays small, and grow with the table; large slabs are mapped from the system
// directly, so that the memory of a large table is exactly its slabs, touched as records fill
// them, and goes back to the system the moment the slabs are released. A size whose blocks are
// all free gives its slabs back.
//
// Each size has a class number, which the caller keeps with the block and hands back to Free;
// a class whose blocks are all free may be taken by another size. A class number is one byte:
// at most kMaxClasses sizes have blocks at once.
//
// Owned by one store and used under the store's lock; not thread-safe by itself. Under the
// address sanitizer, free blocks are poisoned, so that a read of a freed record is reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace memtable {

class TlumRecordPool {
 public:
  // Blocks are aligned to 2 bytes only: the record header is packed to 2 bytes (lum_types.h),
  // the values in a record's data area are read and written byte-wise, and a free block's link
  // is copied in and out byte-wise, so that a block is at most one byte longer than its record.
  // Bit 0 of a record's address is free for a mark (an index build keeps one there).
  static constexpr size_t kAlignment = 2;
  // The number of sizes that may have blocks at once.
  static constexpr size_t kMaxClasses = 256;
  // The first slab and the largest; slabs from kMappedSlabBytes on are mapped from the system.
  static constexpr size_t kFirstSlabBytes = 16 * 1024;
  static constexpr size_t kMappedSlabBytes = 256 * 1024;
  static constexpr size_t kLargestSlabBytes = 4 * 1024 * 1024;

  TlumRecordPool() = default;
  ~TlumRecordPool();
  TlumRecordPool(const TlumRecordPool&) = delete;
  TlumRecordPool& operator=(const TlumRecordPool&) = delete;

  // A block of at least Size bytes, aligned to kAlignment; Class receives the class number to
  // hand back to Free. Raises std::bad_alloc when the system has no memory, or when Size is new
  // while kMaxClasses other sizes have blocks.
  void* Allocate(size_t Size, uint8_t& Class);
  // Gives back a block that Allocate handed out with this Class.
  void Free(void* Block, uint8_t Class);
  // Blocks handed out and not given back, over all sizes.
  size_t LiveBlocks() const;
  // Bytes of slab memory held, over all sizes.
  size_t SlabBytes() const;

 private:
  struct Slab {
    std::byte* base = nullptr;
    size_t bytes = 0;
    size_t blocks = 0;
    bool mapped = false;
  };
  struct SizeClass {
    size_t block = 0;
    void* free = nullptr;
    std::vector<Slab> slabs;
    size_t unused = 0;  // blocks of the last slab never handed out
    size_t live = 0;
  };
  uint8_t ClassFor(size_t Block);
  static size_t BlockSize(size_t Size);
  static void AddSlab(SizeClass& Class);
  static void ReleaseSlabs(SizeClass& Class);

  std::vector<SizeClass> classes_;
};

// Storage for a long array of a store (its slots, the indexes' references): from
// kMappedArrayBytes on it is mapped from the system as the large slabs are, so that the storage
// an array leaves when it grows goes back to the system at once instead of staying in the heap.
// Raise std::bad_alloc when the system has no memory.
inline constexpr size_t kMappedArrayBytes = 1024 * 1024;
void* AllocateArray(size_t Bytes);
// Gives back what AllocateArray handed out for the same Bytes.
void FreeArray(void* Array, size_t Bytes);

// The standard allocator interface over AllocateArray.
template <class T>
class TlumArrayAllocator {
 public:
  using value_type = T;
  TlumArrayAllocator() = default;
  template <class U>
  TlumArrayAllocator(const TlumArrayAllocator<U>&) {}
  T* allocate(size_t N) { return static_cast<T*>(AllocateArray(N * sizeof(T))); }
  void deallocate(T* Array, size_t N) { FreeArray(Array, N * sizeof(T)); }
  friend bool operator==(const TlumArrayAllocator&, const TlumArrayAllocator&) { return true; }
};

}  // namespace memtable
