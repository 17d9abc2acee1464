// Dataset bookmarks held by the rows of a sort list or a result set.
//
// A row keeps a 4-byte reference to the source row it came from; for a dataset row that reference
// is a positive handle into the table of the list or set that holds the row, so the row layouts
// keep their fixed sizes while the bookmarks themselves (of any length) live here.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/data/db_types.h"
#include "sqlquery/block_reserve.h"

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

// Owns the bookmarks it holds; not thread-safe. A dataset's bookmarks all have one size, and
// while those held do, entry i's bytes sit at i times that size in fixed chunks and nothing else
// is kept per bookmark; the first bookmark of another size lists every entry's place from then
// on. Bytes never move while the table holds them.
class TBookmarkTable {
 public:
  // Keeps a copy of the bookmark's bytes and returns its handle (1 and up).
  int32_t Add(const TBookmark& Bookmark) {
    return Add(Bookmark.Bytes.data(), Bookmark.Bytes.size());
  }
  int32_t Add(const THeldBookmark& Bookmark) { return Add(Bookmark.Data, Bookmark.Size); }
  // The bookmark of `handle`; empty when the table holds none under it.
  THeldBookmark Find(int32_t Handle) const {
    size_t index = 0;
    if (!HeldIndex(Handle, index)) return THeldBookmark();
    if (even_) return EvenEntry(index);
    return entryChunks_[index / kEntriesPerChunk][index % kEntriesPerChunk];
  }
  // Drops the bookmark of `handle` (its bytes stay until the table is cleared).
  void Release(int32_t Handle);
  // Drops every bookmark; with a reserve, the chunks of evenly sized bookmarks go to it.
  void Clear();
  size_t Count() const { return held_; }
  // The reserve the chunks of evenly sized bookmarks are taken from and given back to; it must
  // outlive the table's use of it. Nil: the heap.
  void SetReserve(TBlockReserve* Reserve) { reserve_ = Reserve; }

 private:
  int32_t Add(const uint8_t* Data, size_t Size);
  // The entry index of a held bookmark's handle; false when the table holds none under it.
  bool HeldIndex(int32_t Handle, size_t& Index) const {
    if (Handle < firstHandle_) return false;
    Index = static_cast<size_t>(Handle - firstHandle_);
    return Index < count_ && (released_.empty() || !released_[Index]);
  }
  // Entry `index` while every bookmark has the size stride_.
  THeldBookmark EvenEntry(size_t Index) const {
    return THeldBookmark{evenChunks_[Index >> evenShift_].get() +
                             (Index & ((size_t{1} << evenShift_) - 1)) * stride_,
                         stride_};
  }
  // Bytes of one chunk of evenly sized bookmarks.
  size_t EvenChunkBytes() const { return TBlockReserve::BlockBytes(stride_); }
  // Lists the place of every entry so far, before the first bookmark of another size.
  void ListEntries();
  // Copies bytes into the blocks of unevenly sized bookmarks.
  const uint8_t* KeepUneven(const uint8_t* Data, size_t Size);

  static constexpr size_t kEntriesPerChunk = 1024;
  // Handles are given out in order, so the bookmark of handle first_handle_ + i is entry i;
  // Clear moves first_handle_ on, so no handle is given out twice.
  int32_t firstHandle_ = 1;
  size_t count_ = 0;
  size_t held_ = 0;
  // released_[i] once entry i was released (sized at the first release).
  std::vector<bool> released_;
  // While even_: the common size and the chunks of 2^even_shift_ bookmarks' bytes, as many as
  // fill a reserve's block.
  bool even_ = true;
  size_t stride_ = 0;
  size_t evenShift_ = 0;
  std::vector<std::unique_ptr<uint8_t[]>> evenChunks_;
  // Once not even_: every entry's place, in chunks of kEntriesPerChunk, and the blocks of bytes
  // of the bookmarks added since.
  std::vector<std::unique_ptr<THeldBookmark[]>> entryChunks_;
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  size_t blockUsed_ = 0;
  size_t blockSize_ = 0;
  TBlockReserve* reserve_ = nullptr;
};

}  // namespace sqlquery
