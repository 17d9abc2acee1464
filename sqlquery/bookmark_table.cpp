#include "sqlquery/bookmark_table.h"

#include <limits>

#include "platform/data/dataset.h"
#include "sqlquery/query_errors.h"

namespace sqlquery {

int32_t TBookmarkTable::Add(TBookmark bookmark) {
  const int64_t handle =
      static_cast<int64_t>(first_handle_) + static_cast<int64_t>(bookmarks_.size());
  if (handle > std::numeric_limits<int32_t>::max()) throw EDataSetQueryError("Too many bookmarks");
  bookmarks_.emplace_back(std::move(bookmark));
  ++held_;
  return static_cast<int32_t>(handle);
}

const TBookmark* TBookmarkTable::Find(int32_t handle) const {
  if (handle < first_handle_) return nullptr;
  const auto index = static_cast<size_t>(handle - first_handle_);
  if (index >= bookmarks_.size() || !bookmarks_[index]) return nullptr;
  return &*bookmarks_[index];
}

void TBookmarkTable::Release(int32_t handle, TDataSet* dataset) {
  if (handle < first_handle_) return;
  const auto index = static_cast<size_t>(handle - first_handle_);
  if (index >= bookmarks_.size() || !bookmarks_[index]) return;
  if (dataset != nullptr) dataset->FreeBookmark(*bookmarks_[index]);
  bookmarks_[index].reset();
  --held_;
}

void TBookmarkTable::Clear(TDataSet* dataset) {
  if (dataset != nullptr) {
    for (auto& bookmark : bookmarks_) {
      if (bookmark) dataset->FreeBookmark(*bookmark);
    }
  }
  first_handle_ += static_cast<int32_t>(bookmarks_.size());
  bookmarks_.clear();
  held_ = 0;
}

}  // namespace sqlquery
