#include "tablestore/storage/unit_areas.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "platform/rtl/memory_poison.h"

namespace tablestore {

// A block starts with its own description; its areas follow, each a whole number of kAlign
// bytes. A block lies on a multiple of kBlockSize, so an area finds its block by rounding down.
// A free area holds the place of the next free area of its size in its first bytes.
struct TUnitAreas::TBlock {
  static constexpr int kMaxSizes = 12;
  // The free areas of one size in the block: a chain through the areas, 0 ending it (places
  // count from 1).
  struct TFreeChain {
    int32_t Size = 0;
    uint32_t First = 0;
    // In the store's list of blocks with a free area of this size.
    bool Open = false;
  };

  // Bytes carved from the start of the areas, and areas in use.
  uint32_t Carved = 0;
  // The bytes from here on were never handed out: they are as the system mapped them, zero.
  uint32_t Untouched = 0;
  // The bytes of the block, from its start, whose pages the system has put in.
  uint32_t Populated = 0;
  int32_t Live = 0;
  int32_t ChainCount = 0;
  TFreeChain Chains[kMaxSizes];

  uint8_t* Areas();
  // Has the system put in the pages of the carved areas, and those up to the next step (where
  // it cannot, the pages come on first use).
  void PopulateCarved();
  TFreeChain* ChainOf(int32_t Size) {
    for (int i = 0; i < ChainCount; ++i) {
      if (Chains[i].Size == Size) return &Chains[i];
    }
    return nullptr;
  }
};

namespace {

constexpr size_t kAlign = 16;
constexpr size_t kHeader = 256;
// Areas are carved one after the other, so the pages ahead of the carving are put in this many
// bytes at a time, with one call: touched one by one, each page would cost a fault of its own,
// and under virtualisation a fault costs about as much as zeroing the page. The step bounds the
// pages put in before they are used.
constexpr uint32_t kPopulateStep = 256 * 1024;
static_assert(TUnitAreas::kBlockSize % kPopulateStep == 0);
constexpr size_t kAreaBytes = TUnitAreas::kBlockSize - kHeader;
static_assert(kAreaBytes < UINT32_MAX);
static_assert(size_t{TUnitAreas::kLargestPiece} <= kAreaBytes);

uint8_t* MapBlock() {
  constexpr size_t kSize = TUnitAreas::kBlockSize;
  // Cut out of a mapping one block larger, so that it starts on a multiple of its size.
  void* start =
      mmap(nullptr, 2 * kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (start == MAP_FAILED) throw std::bad_alloc();
  const auto first = reinterpret_cast<uintptr_t>(start);
  const uintptr_t block = (first + kSize - 1) & ~(uintptr_t{kSize} - 1);
  if (block > first) munmap(start, block - first);
  const uintptr_t end = first + 2 * kSize;
  if (end > block + kSize) munmap(reinterpret_cast<void*>(block + kSize), end - block - kSize);
  // Backed by one large page where the system has them; where it has none, by small pages as
  // before (the advice is then refused, which changes nothing).
  madvise(reinterpret_cast<void*>(block), kSize, MADV_HUGEPAGE);
  return reinterpret_cast<uint8_t*>(block);
}

}  // namespace

uint8_t* TUnitAreas::TBlock::Areas() {
  static_assert(sizeof(TBlock) <= kHeader);
  return reinterpret_cast<uint8_t*>(this) + kHeader;
}

void TUnitAreas::TBlock::PopulateCarved() {
  const uint32_t need = static_cast<uint32_t>(kHeader) + Carved;
  if (need <= Populated) return;
  const uint32_t end =
      std::min<uint32_t>((need + kPopulateStep - 1) / kPopulateStep * kPopulateStep,
                         static_cast<uint32_t>(kBlockSize));
  madvise(reinterpret_cast<uint8_t*>(this) + Populated, end - Populated, MADV_POPULATE_WRITE);
  Populated = end;
}

TUnitAreas::~TUnitAreas() {
  // Blocks with areas still in use stay mapped: their users may yet touch them.
  Release();
}

TUnitAreas& TUnitAreas::Shared() {
  // Never destroyed: buffers freed while the process ends may still give their areas back.
  static auto* shared = new TUnitAreas();
  return *shared;
}

int32_t TUnitAreas::PieceSize(int32_t Size) {
  return static_cast<int32_t>((static_cast<size_t>(std::max(Size, 1)) + kAlign - 1) / kAlign *
                              kAlign);
}

TUnitAreas::TBlock* TUnitAreas::NewBlock() {
  if (!kept_.empty()) {
    TBlock* block = kept_.back();
    kept_.pop_back();
    return block;
  }
  uint8_t* memory = MapBlock();
  auto* block = new (memory) TBlock();
  ++blockCount_;
  PoisonMemory(block->Areas(), kAreaBytes);
  return block;
}

void TUnitAreas::FreeBlock(TBlock* Block) noexcept {
  UnpoisonMemory(Block->Areas(), kAreaBytes);
  Block->~TBlock();
  munmap(Block, kBlockSize);
  --blockCount_;
}

void TUnitAreas::ResetBlock(TBlock* Block) noexcept {
  for (int i = 0; i < Block->ChainCount; ++i) {
    TBlock::TFreeChain& chain = Block->Chains[i];
    if (!chain.Open) continue;
    std::vector<TBlock*>& open = open_.find(chain.Size)->second;
    open.erase(std::find(open.begin(), open.end(), Block));
  }
  Block->Carved = 0;
  Block->Live = 0;
  Block->ChainCount = 0;
  PoisonMemory(Block->Areas(), kAreaBytes);
}

TUnitArea TUnitAreas::Take(int32_t Size, bool* Zeroed) {
  if (Zeroed != nullptr) *Zeroed = false;
  if (Size > kLargestPiece) return TUnitArea(new uint8_t[static_cast<size_t>(Size)]);
  const int32_t piece = PieceSize(Size);
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<TBlock*>& open = open_[piece];
  uint8_t* area = nullptr;
  if (!open.empty()) {
    // The area freed last of the block that had a free area of this size last.
    TBlock* block = open.back();
    TBlock::TFreeChain& chain = *block->ChainOf(piece);
    area = block->Areas() + chain.First - 1;
    std::memcpy(&chain.First, area, sizeof chain.First);
    if (chain.First == 0) {
      chain.Open = false;
      open.pop_back();
    }
    ++block->Live;
  } else {
    // Carved next to the area carved before it.
    const auto fits = [piece](TBlock* Block) {
      return Block->Carved + static_cast<size_t>(piece) <= kAreaBytes &&
             (Block->ChainOf(piece) != nullptr || Block->ChainCount < TBlock::kMaxSizes);
    };
    if (current_ == nullptr || !fits(current_)) {
      TBlock* fresh = NewBlock();
      // The block carved so far is freed when its last area comes back.
      if (current_ != nullptr && current_->Live == 0) FreeBlock(current_);
      current_ = fresh;
    }
    TBlock* block = current_;
    if (block->ChainOf(piece) == nullptr) {
      block->Chains[block->ChainCount++] = TBlock::TFreeChain{.Size = piece};
    }
    area = block->Areas() + block->Carved;
    if (Zeroed != nullptr) *Zeroed = block->Carved >= block->Untouched;
    block->Carved += static_cast<uint32_t>(piece);
    block->PopulateCarved();
    block->Untouched = std::max(block->Untouched, block->Carved);
    ++block->Live;
  }
  UnpoisonMemory(area, static_cast<size_t>(piece));
  return TUnitArea(area);
}

void TUnitAreas::Keep(TUnitArea&& Area, int32_t Size, int64_t Limit) noexcept {
  uint8_t* area = Area.Detach();
  if (area == nullptr) return;
  if (Size > kLargestPiece) {
    delete[] area;  // from the heap
    return;
  }
  const int32_t piece = PieceSize(Size);
  const auto start = reinterpret_cast<uintptr_t>(area) & ~(uintptr_t{kBlockSize} - 1);
  auto* block = reinterpret_cast<TBlock*>(start);
  std::lock_guard<std::mutex> guard(lock_);
  if (--block->Live == 0) {
    ResetBlock(block);
    if (block == current_) return;  // carved again from its start
    const auto kept = static_cast<int64_t>(kept_.size() * kBlockSize);
    bool keep = kept + static_cast<int64_t>(kBlockSize) <= Limit;
    if (keep) {
      try {
        kept_.push_back(block);
      } catch (...) {
        keep = false;
      }
    }
    if (!keep) FreeBlock(block);
    return;
  }
  // The area was carved here, so its size has a chain in the block, and the store lists it.
  TBlock::TFreeChain& chain = *block->ChainOf(piece);
  std::memcpy(area, &chain.First, sizeof chain.First);
  chain.First = static_cast<uint32_t>(area - block->Areas()) + 1;
  PoisonMemory(area + kAlign, static_cast<size_t>(piece) - kAlign);
  if (!chain.Open) {
    try {
      open_.find(piece)->second.push_back(block);
      chain.Open = true;
    } catch (...) {
      // The chain waits in its block until another area of its size comes back.
    }
  }
}

void TUnitAreas::Release() {
  std::lock_guard<std::mutex> guard(lock_);
  for (TBlock* block : kept_) FreeBlock(block);
  kept_.clear();
  if (current_ != nullptr && current_->Live == 0) {
    FreeBlock(current_);
    current_ = nullptr;
  }
}

int64_t TUnitAreas::KeptBytes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int64_t>(kept_.size() * kBlockSize);
}

int32_t TUnitAreas::BlockCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return blockCount_;
}

}  // namespace tablestore
