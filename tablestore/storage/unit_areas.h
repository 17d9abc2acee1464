// The memory of cached units: their buffers and data areas, carved from large blocks.
//
// A table's cache holds many thousands of units of a few sizes (a record, an index page and
// their buffers). Taken one by one from the heap, each costs a search of the heap's free lists,
// and a cache that closes hands its memory back to the system, which maps and zeroes every page
// again for the next table. Here new areas are carved one after the other from blocks of
// kBlockSize bytes, whatever their size: taking one is a bump, and a buffer and its data area,
// made one after the other, lie side by side in the order the units were made, as a scan reads
// them best. A freed area goes back to its block for the next area of its size. A block whose
// areas are all free is kept for the next areas while the kept bytes stay within the limit given
// with the freed area (what one table's caches may hold), and goes back to the system otherwise.
// Areas larger than kLargestPiece come from the heap. A block is the size of the system's large
// page and asks to be backed by one: a transaction that adds rows holds every unit it makes
// until its commit, and the system puts in one page for a block instead of one per 4 KiB (a
// fault each, and under virtualisation each as dear as zeroing its page).
//
// Threads: one store for the process, behind its own lock (every table's caches share it).
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tablestore {

// An area TUnitAreas::Take handed out. The handle does not own the bytes: dropping it frees
// nothing (carved memory is never the heap's to free); the area goes back only through
// TUnitAreas::Keep. One pointer, moved like one.
class TUnitArea {
 public:
  TUnitArea() = default;
  TUnitArea(const TUnitArea&) = delete;
  TUnitArea& operator=(const TUnitArea&) = delete;
  TUnitArea(TUnitArea&& Other) noexcept : bytes_(std::exchange(Other.bytes_, nullptr)) {}
  TUnitArea& operator=(TUnitArea&& Other) noexcept {
    // Only into an empty handle: a held area would be lost.
    assert(bytes_ == nullptr || this == &Other);
    if (this != &Other) bytes_ = std::exchange(Other.bytes_, nullptr);
    return *this;
  }
  ~TUnitArea() = default;

  uint8_t* Data() const { return bytes_; }
  explicit operator bool() const { return bytes_ != nullptr; }

  // For an owner that keeps the bare address (an object placed in the area): the handle lets go
  // of it, and Adopt makes the handle again for Keep.
  uint8_t* Detach() noexcept { return std::exchange(bytes_, nullptr); }
  static TUnitArea Adopt(void* Bytes) noexcept { return TUnitArea(static_cast<uint8_t*>(Bytes)); }

 private:
  friend class TUnitAreas;
  explicit TUnitArea(uint8_t* Bytes) noexcept : bytes_(Bytes) {}

  uint8_t* bytes_ = nullptr;
};

class TUnitAreas {
 public:
  // 2 MiB: the large page of the system.
  static constexpr size_t kBlockSize = size_t{1} << 21;
  static constexpr int32_t kLargestPiece = 64 * 1024;

  TUnitAreas() = default;
  ~TUnitAreas();
  TUnitAreas(const TUnitAreas&) = delete;
  TUnitAreas& operator=(const TUnitAreas&) = delete;

  static TUnitAreas& Shared();

  // An area of Size bytes (Size > 0), aligned for any object, whose bytes are undefined (a
  // reused one still holds its last user's bytes): the caller fills what it uses. Zeroed, when
  // given, tells whether the bytes are known to be zero (an area never handed out before lies
  // where the system's fresh memory is). Raises std::bad_alloc when the system has no memory
  // left.
  TUnitArea Take(int32_t Size, bool* Zeroed = nullptr);
  // Gives back an area Take made with the same Size (the handle is left empty). A block left
  // without areas in use is kept when the kept blocks, it included, stay within Limit bytes; it
  // is freed otherwise. An empty handle is ignored.
  void Keep(TUnitArea&& Area, int32_t Size, int64_t Limit) noexcept;
  // Frees the blocks without areas in use.
  void Release();
  // The bytes of the kept blocks, those whose areas are all free (the block being carved
  // aside).
  int64_t KeptBytes() const;
  // The blocks allocated from the system, kept ones included.
  int32_t BlockCount() const;

 private:
  struct TBlock;

  static int32_t PieceSize(int32_t Size);
  TBlock* NewBlock();
  void FreeBlock(TBlock* Block) noexcept;
  // Takes the block's free areas out of the lists of blocks to take from, then makes it a
  // fresh block.
  void ResetBlock(TBlock* Block) noexcept;

  mutable std::mutex lock_;
  // By area size: the blocks holding a free area of that size.
  std::unordered_map<int32_t, std::vector<TBlock*>> open_;
  // The block new areas are carved from.
  TBlock* current_ = nullptr;
  std::vector<TBlock*> kept_;
  int32_t blockCount_ = 0;
};

}  // namespace tablestore
