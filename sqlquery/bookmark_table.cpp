/*
 * Stores bookmark bytes under rising handles in one of two layouts. While all sizes agree, entries
 * are packed into chunks and found by arithmetic. The first different size makes ListEntries
 * record every existing place, and later bytes go through KeepUneven. The even chunks stay where
 * they are, so pointers already handed out hold until Clear.
 */
#include "sqlquery/bookmark_table.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/rtl/small_copy.h"
#include "sqlquery/query_errors.h"

namespace sqlquery {
namespace {

// Bytes of one block of bookmarks; a bookmark longer than that gets a block of its own.
constexpr size_t kBlockSize = 16384;

}  // namespace

int32_t TBookmarkTable::Add(const uint8_t* Data, size_t Size) {
  // Added in 64 bits, so passing the int32_t limit is detected instead of overflowing.
  const int64_t handle = static_cast<int64_t>(firstHandle_) + static_cast<int64_t>(count_);
  if (handle > std::numeric_limits<int32_t>::max()) throw EDataSetQueryError("Too many bookmarks");
  if (count_ == 0) {
    even_ = true;
    stride_ = Size;
    evenShift_ = TBlockReserve::EntriesShift(Size);
  }
  if (even_ && Size != stride_) ListEntries();
  if (even_) {
    // For 8-byte bookmarks evenShift_ is 13, so entry 8192 gets slot 0 and opens the second chunk.
    const size_t slot = count_ & ((size_t{1} << evenShift_) - 1);
    if (slot == 0) evenChunks_.push_back(TakeBlock(reserve_, EvenChunkBytes()));
    // One is copied for every row, mostly of 4, 8, 12 or 16 bytes.
    CopySmall(evenChunks_.back().get() + slot * Size, Data, Size);
  } else {
    const size_t slot = count_ % kEntriesPerChunk;
    if (slot == 0) entryChunks_.push_back(std::make_unique<THeldBookmark[]>(kEntriesPerChunk));
    entryChunks_.back()[slot] = THeldBookmark{KeepUneven(Data, Size), Size};
  }
  // Once the first release has sized released_, it must grow with count_, as HeldIndex indexes it
  // by entry.
  if (!released_.empty()) released_.push_back(false);
  ++count_;
  ++held_;
  return static_cast<int32_t>(handle);
}

void TBookmarkTable::ListEntries() {
  std::vector<std::unique_ptr<THeldBookmark[]>> chunks;
  for (size_t index = 0; index < count_; ++index) {
    if (index % kEntriesPerChunk == 0) {
      chunks.push_back(std::make_unique<THeldBookmark[]>(kEntriesPerChunk));
    }
    chunks.back()[index % kEntriesPerChunk] = EvenEntry(index);
  }
  entryChunks_ = std::move(chunks);
  even_ = false;
}

const uint8_t* TBookmarkTable::KeepUneven(const uint8_t* Data, size_t Size) {
  if (blocks_.empty() || blockUsed_ + Size > blockSize_) {
    blockSize_ = std::max(kBlockSize, Size);
    blocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(std::max<size_t>(blockSize_, 1)));
    blockUsed_ = 0;
  }
  uint8_t* place = blocks_.back().get() + blockUsed_;
  if (Size > 0) std::memcpy(place, Data, Size);
  blockUsed_ += Size;
  return place;
}

void TBookmarkTable::Release(int32_t Handle) {
  size_t index = 0;
  // A handle already released stops here, so held_ drops once per bookmark.
  if (!HeldIndex(Handle, index)) return;
  if (released_.empty()) released_.assign(count_, false);
  released_[index] = true;
  --held_;
}

void TBookmarkTable::Clear() {
  // Must come before count_ is zeroed: after three entries from handle 1, the next handle is 4 and
  // the old ones find nothing.
  firstHandle_ += static_cast<int32_t>(count_);
  count_ = 0;
  held_ = 0;
  std::vector<bool>().swap(released_);
  // Must precede the reset of stride_, from which EvenChunkBytes works out the size the chunks
  // were taken at.
  if (reserve_ != nullptr) {
    for (std::unique_ptr<uint8_t[]>& chunk : evenChunks_) {
      reserve_->Give(std::move(chunk), EvenChunkBytes());
    }
  }
  even_ = true;
  stride_ = 0;
  evenChunks_.clear();
  entryChunks_.clear();
  blocks_.clear();
  blockUsed_ = 0;
  blockSize_ = 0;
}

}  // namespace sqlquery
