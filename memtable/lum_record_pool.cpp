#include "memtable/lum_record_pool.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define LUM_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUM_POOL_ASAN 1
#endif
#endif

#ifdef LUM_POOL_ASAN
#include <sanitizer/asan_interface.h>
#define LUM_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define LUM_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define LUM_POISON(p, n) ((void)(p), (void)(n))
#define LUM_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace memtable {

namespace {

constexpr size_t kAlignment = alignof(std::max_align_t);
// Slabs start small, so that a small table stays small, and grow with the table.
constexpr size_t kFirstSlabBytes = 16 * 1024;
constexpr size_t kLargestSlabBytes = 4 * 1024 * 1024;
// Slabs of this size and more are placed on huge-page boundaries and offered huge pages, which
// spares a large load most of its page faults.
constexpr size_t kHugePage = 2 * 1024 * 1024;

void FreeSlab(std::byte* Slab) {
  std::free(Slab);
}

std::byte* NewSlab(size_t Bytes) {
  void* slab;
  if (Bytes >= kHugePage && Bytes % kHugePage == 0) {
    slab = std::aligned_alloc(kHugePage, Bytes);
    if (slab != nullptr) madvise(slab, Bytes, MADV_HUGEPAGE);
  } else {
    slab = std::malloc(Bytes);
  }
  if (slab == nullptr) throw std::bad_alloc();
  return static_cast<std::byte*>(slab);
}

void* Next(void* Block) {
  LUM_UNPOISON(Block, sizeof(void*));
  void* next;
  std::memcpy(&next, Block, sizeof next);
  LUM_POISON(Block, sizeof(void*));
  return next;
}

void SetNext(void* Block, void* Value) {
  LUM_UNPOISON(Block, sizeof(void*));
  std::memcpy(Block, &Value, sizeof Value);
  LUM_POISON(Block, sizeof(void*));
}

}  // namespace

size_t TlumRecordPool::BlockSize(size_t Size) {
  const size_t size = std::max(Size, sizeof(void*));
  return (size + kAlignment - 1) / kAlignment * kAlignment;
}

TlumRecordPool::SizeClass& TlumRecordPool::ClassFor(size_t Block) {
  for (SizeClass& c : classes_) {
    if (c.block == Block) return c;
  }
  classes_.emplace_back();
  classes_.back().block = Block;
  return classes_.back();
}

void TlumRecordPool::AddSlab(SizeClass& Class) {
  const size_t bytes =
      std::min(kLargestSlabBytes, kFirstSlabBytes << std::min<size_t>(Class.slabs.size(), 8));
  const size_t blocks = std::max<size_t>(1, bytes / Class.block);
  // Not zeroed here: a record's data area is cleared when it is handed out.
  Class.slabs.emplace_back(NewSlab(std::max(bytes, blocks * Class.block)), FreeSlab);
  Class.slab_blocks.push_back(blocks);
  Class.unused = blocks;
  LUM_POISON(Class.slabs.back().get(), blocks * Class.block);
}

void TlumRecordPool::ReleaseSlabs(SizeClass& Class) {
  for (size_t i = 0; i < Class.slabs.size(); ++i) {
    LUM_UNPOISON(Class.slabs[i].get(), Class.slab_blocks[i] * Class.block);
  }
  Class.slabs.clear();
  Class.slab_blocks.clear();
  Class.free = nullptr;
  Class.unused = 0;
}

TlumRecordPool::~TlumRecordPool() {
  for (SizeClass& c : classes_) ReleaseSlabs(c);
}

void* TlumRecordPool::Allocate(size_t Size) {
  SizeClass& c = ClassFor(BlockSize(Size));
  void* block;
  if (c.free != nullptr) {
    block = c.free;
    c.free = Next(block);
  } else {
    if (c.unused == 0) AddSlab(c);
    block = c.slabs.back().get() + (c.slab_blocks.back() - c.unused) * c.block;
    --c.unused;
  }
  LUM_UNPOISON(block, c.block);
  ++c.live;
  return block;
}

void TlumRecordPool::Free(void* Block, size_t Size) {
  if (Block == nullptr) return;
  SizeClass& c = ClassFor(BlockSize(Size));
  LUM_POISON(Block, c.block);
  SetNext(Block, c.free);
  c.free = Block;
  // Every block of this size is free again: the memory goes back.
  if (--c.live == 0) ReleaseSlabs(c);
}

size_t TlumRecordPool::LiveBlocks() const {
  size_t live = 0;
  for (const SizeClass& c : classes_) live += c.live;
  return live;
}

}  // namespace memtable
