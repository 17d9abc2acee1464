#include "sqlquery/bookmark_table.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "sqlquery/query_errors.h"

namespace sqlquery {
namespace {

// Bytes of one block of bookmarks; a bookmark longer than that gets a block of its own.
constexpr size_t kBlockSize = 16384;

}  // namespace

int32_t TBookmarkTable::Add(const uint8_t* data, size_t size) {
  const int64_t handle = static_cast<int64_t>(first_handle_) + static_cast<int64_t>(count_);
  if (handle > std::numeric_limits<int32_t>::max()) throw EDataSetQueryError("Too many bookmarks");
  if (count_ == 0) {
    even_ = true;
    stride_ = size;
  }
  if (even_ && size != stride_) ListEntries();
  const size_t slot = count_ % kEntriesPerChunk;
  if (even_) {
    if (slot == 0) {
      even_chunks_.push_back(
          std::make_unique_for_overwrite<uint8_t[]>(std::max<size_t>(kEntriesPerChunk * size, 1)));
    }
    if (size > 0) std::memcpy(even_chunks_.back().get() + slot * size, data, size);
  } else {
    if (slot == 0) entry_chunks_.push_back(std::make_unique<THeldBookmark[]>(kEntriesPerChunk));
    entry_chunks_.back()[slot] = THeldBookmark{KeepUneven(data, size), size};
  }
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
  entry_chunks_ = std::move(chunks);
  even_ = false;
}

const uint8_t* TBookmarkTable::KeepUneven(const uint8_t* data, size_t size) {
  if (blocks_.empty() || block_used_ + size > block_size_) {
    block_size_ = std::max(kBlockSize, size);
    blocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(std::max<size_t>(block_size_, 1)));
    block_used_ = 0;
  }
  uint8_t* place = blocks_.back().get() + block_used_;
  if (size > 0) std::memcpy(place, data, size);
  block_used_ += size;
  return place;
}

bool TBookmarkTable::HeldIndex(int32_t handle, size_t& index) const {
  if (handle < first_handle_) return false;
  index = static_cast<size_t>(handle - first_handle_);
  return index < count_ && (released_.empty() || !released_[index]);
}

THeldBookmark TBookmarkTable::Find(int32_t handle) const {
  size_t index = 0;
  if (!HeldIndex(handle, index)) return THeldBookmark();
  if (even_) return EvenEntry(index);
  return entry_chunks_[index / kEntriesPerChunk][index % kEntriesPerChunk];
}

void TBookmarkTable::Release(int32_t handle) {
  size_t index = 0;
  if (!HeldIndex(handle, index)) return;
  if (released_.empty()) released_.assign(count_, false);
  released_[index] = true;
  --held_;
}

void TBookmarkTable::Clear() {
  first_handle_ += static_cast<int32_t>(count_);
  count_ = 0;
  held_ = 0;
  std::vector<bool>().swap(released_);
  even_ = true;
  stride_ = 0;
  even_chunks_.clear();
  entry_chunks_.clear();
  blocks_.clear();
  block_used_ = 0;
  block_size_ = 0;
}

}  // namespace sqlquery
