// Dataset bookmarks held by the rows of a sort list or a result set.
//
// A row keeps a 4-byte reference to the source row it came from; for a dataset row that reference
// is a positive handle into the table of the list or set that holds the row, so the row layouts
// keep their fixed sizes while the bookmarks themselves (of any length) live here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/data/db_types.h"

namespace sqlquery {

// A bookmark a table holds: its bytes, valid while the table holds it. It converts to the pointer
// form the dataset's operations take; Data is nullptr when the table holds none.
struct THeldBookmark {
  const uint8_t* Data = nullptr;
  size_t Size = 0;

  bool Empty() const { return Data == nullptr; }
  operator TBookmarkPtr() const { return Data; }
  // A bookmark of its own with the same bytes.
  TBookmark Copy() const { return TBookmark{std::vector<uint8_t>(Data, Data + Size)}; }
};

// Owns the bookmarks it holds, their bytes one after the other in blocks; not thread-safe.
class TBookmarkTable {
 public:
  // Keeps a copy of the bookmark's bytes and returns its handle (1 and up).
  int32_t Add(const TBookmark& bookmark) {
    return Add(bookmark.Bytes.data(), bookmark.Bytes.size());
  }
  int32_t Add(const THeldBookmark& bookmark) { return Add(bookmark.Data, bookmark.Size); }
  // The bookmark of `handle`; empty when the table holds none under it.
  THeldBookmark Find(int32_t handle) const;
  // Drops the bookmark of `handle` (its bytes stay in their block until the table is cleared).
  void Release(int32_t handle);
  // Drops every bookmark.
  void Clear();
  size_t Count() const { return held_; }

 private:
  int32_t Add(const uint8_t* data, size_t size);
  // The entry of `handle`, nullptr when there is none.
  const THeldBookmark* Entry(int32_t handle) const;

  THeldBookmark& EntryAt(size_t index) const {
    return entry_chunks_[index / kEntriesPerChunk][index % kEntriesPerChunk];
  }

  static constexpr size_t kEntriesPerChunk = 1024;
  // Handles are given out in order, so the bookmark of handle first_handle_ + i is entry i (empty
  // once released), kept in chunks of kEntriesPerChunk so that adding one moves none and takes
  // memory once a chunk; Clear moves first_handle_ on, so no handle is given out twice.
  std::vector<std::unique_ptr<THeldBookmark[]>> entry_chunks_;
  size_t entry_count_ = 0;
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  size_t block_used_ = 0;
  size_t block_size_ = 0;
  int32_t first_handle_ = 1;
  size_t held_ = 0;
};

}  // namespace sqlquery
