// Blocks of memory a query keeps from one result to the next.
//
// A statement that is opened again (a refresh, a query closed and opened with new parameters)
// fills as many rows as the time before. The blocks its rows and their bookmarks took go back to
// the heap when the result is dropped, and the heap hands large amounts back to the system at
// once, so the next result would write into fresh pages that the system must map and zero one by
// one. A result set given the query's reserve gives its blocks to the reserve instead, and the
// next result takes them from there before asking the heap. The reserve keeps at most
// kKeptBytes; blocks beyond that go back to the heap as before.
//
// Shared by the query and the result sets it makes (they may outlive one another); used on the
// query's thread only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace sqlquery {

class TBlockReserve {
 public:
  static constexpr size_t kKeptBytes = size_t{16} * 1024 * 1024;
  // The size of the blocks of rows and of bookmarks, whatever the rows' width, so that a result
  // reuses the blocks any result before it left, not only those of one as wide as itself.
  static constexpr size_t kBlockBytes = 65536;

  // The power of two of the entries of EntryBytes bytes in one block: as many as kBlockBytes
  // hold, at least one and at most 2^16, so that an entry's block and place in it are a shift
  // and a mask away.
  static constexpr size_t EntriesShift(size_t EntryBytes) {
    size_t shift = 0;
    while (shift < 16 && (size_t{2} << shift) * EntryBytes <= kBlockBytes) ++shift;
    return shift;
  }
  // Bytes of one block of entries of EntryBytes bytes: kBlockBytes, or one entry when that is
  // larger. Rows and bookmarks both take their blocks at this size, which Take matches exactly.
  static constexpr size_t BlockBytes(size_t EntryBytes) {
    return std::max((size_t{1} << EntriesShift(EntryBytes)) * EntryBytes, kBlockBytes);
  }

  // A block of Bytes bytes, its contents undefined: a kept block of that size, else a new one.
  std::unique_ptr<uint8_t[]> Take(size_t Bytes);
  // Keeps Block, of Bytes bytes, for a later Take while the reserve holds less than kKeptBytes;
  // frees it otherwise.
  void Give(std::unique_ptr<uint8_t[]> Block, size_t Bytes);
  // Bytes held in kept blocks.
  size_t KeptBytes() const { return keptBytes_; }

 private:
  struct Kept {
    size_t bytes = 0;
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
  };
  // One entry per block size; a query's results use few sizes.
  std::vector<Kept> sizes_;
  size_t keptBytes_ = 0;
};

// A new block of Bytes bytes, from Reserve when there is one.
inline std::unique_ptr<uint8_t[]> TakeBlock(TBlockReserve* Reserve, size_t Bytes) {
  return Reserve != nullptr ? Reserve->Take(Bytes)
                            : std::make_unique_for_overwrite<uint8_t[]>(Bytes);
}

}  // namespace sqlquery
