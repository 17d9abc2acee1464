#include "memtable/lum_record_pool.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/rtl/memory_poison.h"

namespace memtable {

namespace {

// Mapped slabs of whole huge pages start on a huge-page boundary and are offered huge pages: a
// large load then takes one page fault per 2 MiB instead of one per 4 KiB, and its records are
// reached through few translation entries.
constexpr size_t kHugePage = 2 * 1024 * 1024;
constexpr size_t kPage = 4096;

size_t RoundUp(size_t Bytes, size_t Unit) {
  return (Bytes + Unit - 1) / Unit * Unit;
}

std::byte* MapSlab(size_t Bytes) {
  const bool huge = Bytes % kHugePage == 0;
  // A huge-page slab is cut out of a mapping one huge page larger, the rest unmapped again.
  const size_t mapped = huge ? Bytes + kHugePage : Bytes;
  void* start = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) throw std::bad_alloc();
  if (!huge) return static_cast<std::byte*>(start);
  const auto first = reinterpret_cast<uintptr_t>(start);
  const uintptr_t slab = (first + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = first + mapped;
  if (slab > first) munmap(start, slab - first);
  if (end > slab + Bytes) munmap(reinterpret_cast<void*>(slab + Bytes), end - slab - Bytes);
  // Only advice: without huge pages the slab works the same.
  madvise(reinterpret_cast<void*>(slab), Bytes, MADV_HUGEPAGE);
  return reinterpret_cast<std::byte*>(slab);
}

void* Next(void* Block) {
  UnpoisonMemory(Block, sizeof(void*));
  void* next;
  std::memcpy(&next, Block, sizeof next);
  PoisonMemory(Block, sizeof(void*));
  return next;
}

void SetNext(void* Block, void* Value) {
  UnpoisonMemory(Block, sizeof(void*));
  std::memcpy(Block, &Value, sizeof Value);
  PoisonMemory(Block, sizeof(void*));
}

// An array mapped from the system takes whole pages, and whole huge pages from the first on.
size_t MappedArrayBytes(size_t Bytes) {
  return Bytes >= kHugePage ? RoundUp(Bytes, kHugePage) : RoundUp(Bytes, kPage);
}

}  // namespace

void* AllocateArray(size_t Bytes) {
  if (Bytes < kMappedArrayBytes) {
    void* array = std::malloc(std::max<size_t>(Bytes, 1));
    if (array == nullptr) throw std::bad_alloc();
    return array;
  }
  return MapSlab(MappedArrayBytes(Bytes));
}

void FreeArray(void* Array, size_t Bytes) {
  if (Array == nullptr) return;
  if (Bytes < kMappedArrayBytes) {
    std::free(Array);
  } else {
    munmap(Array, MappedArrayBytes(Bytes));
  }
}

size_t TlumRecordPool::BlockSize(size_t Size) {
  const size_t size = std::max(Size, sizeof(void*));
  return (size + kAlignment - 1) / kAlignment * kAlignment;
}

uint8_t TlumRecordPool::ClassFor(size_t Block) {
  size_t vacant = classes_.size();
  for (size_t i = 0; i < classes_.size(); ++i) {
    if (classes_[i].block == Block) return static_cast<uint8_t>(i);
    if (vacant == classes_.size() && classes_[i].live == 0) vacant = i;
  }
  // A class without blocks holds no slabs (they go with its last block) and is taken over.
  if (vacant == classes_.size()) {
    if (classes_.size() >= kMaxClasses) throw std::bad_alloc();
    classes_.emplace_back();
  }
  classes_[vacant] = SizeClass();
  classes_[vacant].block = Block;
  return static_cast<uint8_t>(vacant);
}

void TlumRecordPool::AddSlab(SizeClass& Class) {
  const size_t grown =
      std::min(kLargestSlabBytes, kFirstSlabBytes << std::min<size_t>(Class.slabs.size(), 16));
  // A block larger than the largest slab gets a slab of its own.
  const size_t bytes = std::max(grown, Class.block);
  Slab slab;
  slab.blocks = bytes / Class.block;
  slab.bytes = bytes;
  slab.mapped = bytes >= kMappedSlabBytes;
  Class.slabs.reserve(Class.slabs.size() + 1);
  // Not zeroed here: a record's data area is cleared when it is handed out.
  if (slab.mapped) {
    slab.base = MapSlab(bytes);
  } else {
    slab.base = static_cast<std::byte*>(std::malloc(bytes));
    if (slab.base == nullptr) throw std::bad_alloc();
  }
  Class.slabs.push_back(slab);
  Class.unused = slab.blocks;
  PoisonMemory(slab.base, slab.blocks * Class.block);
}

void TlumRecordPool::ReleaseSlabs(SizeClass& Class) {
  for (const Slab& slab : Class.slabs) {
    UnpoisonMemory(slab.base, slab.blocks * Class.block);
    if (slab.mapped) {
      munmap(slab.base, slab.bytes);
    } else {
      std::free(slab.base);
    }
  }
  Class.slabs.clear();
  Class.free = nullptr;
  Class.unused = 0;
}

TlumRecordPool::~TlumRecordPool() {
  for (SizeClass& c : classes_) ReleaseSlabs(c);
}

void* TlumRecordPool::Allocate(size_t Size, uint8_t& Class) {
  Class = ClassFor(BlockSize(Size));
  SizeClass& c = classes_[Class];
  void* block;
  if (c.free != nullptr) {
    block = c.free;
    c.free = Next(block);
  } else {
    if (c.unused == 0) AddSlab(c);
    const Slab& slab = c.slabs.back();
    block = slab.base + (slab.blocks - c.unused) * c.block;
    --c.unused;
  }
  UnpoisonMemory(block, c.block);
  ++c.live;
  return block;
}

void TlumRecordPool::Free(void* Block, uint8_t Class) {
  if (Block == nullptr) return;
  SizeClass& c = classes_[Class];
  PoisonMemory(Block, c.block);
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

size_t TlumRecordPool::SlabBytes() const {
  size_t bytes = 0;
  for (const SizeClass& c : classes_) {
    for (const Slab& slab : c.slabs) bytes += slab.bytes;
  }
  return bytes;
}

}  // namespace memtable
