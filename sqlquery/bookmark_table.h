// Dataset bookmarks held by the rows of a sort list or a result set.
//
// A row keeps a 4-byte reference to the source row it came from; for a dataset row that reference
// is a positive handle into the table of the list or set that holds the row, so the row layouts
// keep their fixed sizes while the bookmarks themselves (of any length) live here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "platform/data/db_types.h"

class TDataSet;

namespace sqlquery {

// Owns the bookmarks it holds; not thread-safe.
class TBookmarkTable {
 public:
  // Keeps `bookmark` and returns its handle (1 and up).
  int32_t Add(TBookmark bookmark);
  // The bookmark of `handle`, nullptr when the table holds none under it.
  const TBookmark* Find(int32_t handle) const;
  // Drops the bookmark of `handle` (when held), handing it to `dataset` to release when given.
  void Release(int32_t handle, TDataSet* dataset);
  // Drops every bookmark, releasing each through `dataset` when given.
  void Clear(TDataSet* dataset);
  size_t Count() const { return bookmarks_.size(); }

 private:
  std::unordered_map<int32_t, TBookmark> bookmarks_;
  int32_t last_handle_ = 0;
};

}  // namespace sqlquery
