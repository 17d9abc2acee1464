// Dataset bookmarks held by the rows of a sort list or a result set.
//
// A row keeps a 4-byte reference to the source row it came from; for a dataset row that reference
// is a positive handle into the table of the list or set that holds the row, so the row layouts
// keep their fixed sizes while the bookmarks themselves (of any length) live here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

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
  size_t Count() const { return held_; }

 private:
  // Handles are given out in order, so the bookmark of handle first_handle_ + i is entry i (empty
  // once released); Clear moves first_handle_ on, so no handle is given out twice.
  std::deque<std::optional<TBookmark>> bookmarks_;
  int32_t first_handle_ = 1;
  size_t held_ = 0;
};

}  // namespace sqlquery
