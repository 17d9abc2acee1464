#include "sqlquery/bookmark_table.h"

#include <cstring>
#include <limits>

#include "sqlquery/query_errors.h"

namespace sqlquery {
namespace {

// Bytes of one block of bookmarks; a bookmark longer than that gets a block of its own.
constexpr size_t kBlockSize = 16384;

}  // namespace

int32_t TBookmarkTable::Add(const uint8_t* data, size_t size) {
  const int64_t handle = static_cast<int64_t>(first_handle_) + static_cast<int64_t>(entry_count_);
  if (handle > std::numeric_limits<int32_t>::max()) throw EDataSetQueryError("Too many bookmarks");
  if (entry_count_ == entry_chunks_.size() * kEntriesPerChunk) {
    entry_chunks_.push_back(std::make_unique<THeldBookmark[]>(kEntriesPerChunk));
  }
  if (blocks_.empty() || block_used_ + size > block_size_) {
    block_size_ = std::max(kBlockSize, size);
    blocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(std::max<size_t>(block_size_, 1)));
    block_used_ = 0;
  }
  uint8_t* place = blocks_.back().get() + block_used_;
  if (size > 0) std::memcpy(place, data, size);
  block_used_ += size;
  EntryAt(entry_count_) = THeldBookmark{place, size};
  ++entry_count_;
  ++held_;
  return static_cast<int32_t>(handle);
}

const THeldBookmark* TBookmarkTable::Entry(int32_t handle) const {
  if (handle < first_handle_) return nullptr;
  const auto index = static_cast<size_t>(handle - first_handle_);
  if (index >= entry_count_ || EntryAt(index).Empty()) return nullptr;
  return &EntryAt(index);
}

THeldBookmark TBookmarkTable::Find(int32_t handle) const {
  const THeldBookmark* entry = Entry(handle);
  return entry != nullptr ? *entry : THeldBookmark();
}

void TBookmarkTable::Release(int32_t handle) {
  if (Entry(handle) == nullptr) return;
  EntryAt(static_cast<size_t>(handle - first_handle_)) = THeldBookmark();
  --held_;
}

void TBookmarkTable::Clear() {
  first_handle_ += static_cast<int32_t>(entry_count_);
  entry_chunks_.clear();
  entry_count_ = 0;
  blocks_.clear();
  block_used_ = 0;
  block_size_ = 0;
  held_ = 0;
}

}  // namespace sqlquery
