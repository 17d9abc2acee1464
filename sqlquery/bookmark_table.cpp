#include "sqlquery/bookmark_table.h"

#include <limits>

#include "platform/data/dataset.h"
#include "sqlquery/query_errors.h"

namespace sqlquery {

int32_t TBookmarkTable::Add(TBookmark bookmark) {
  if (last_handle_ == std::numeric_limits<int32_t>::max()) {
    throw EDataSetQueryError("Too many bookmarks");
  }
  bookmarks_.emplace(++last_handle_, std::move(bookmark));
  return last_handle_;
}

const TBookmark* TBookmarkTable::Find(int32_t handle) const {
  auto it = bookmarks_.find(handle);
  return it == bookmarks_.end() ? nullptr : &it->second;
}

void TBookmarkTable::Release(int32_t handle, TDataSet* dataset) {
  auto it = bookmarks_.find(handle);
  if (it == bookmarks_.end()) return;
  if (dataset != nullptr) dataset->FreeBookmark(it->second);
  bookmarks_.erase(it);
}

void TBookmarkTable::Clear(TDataSet* dataset) {
  if (dataset != nullptr) {
    for (auto& [handle, bookmark] : bookmarks_) dataset->FreeBookmark(bookmark);
  }
  bookmarks_.clear();
}

}  // namespace sqlquery
