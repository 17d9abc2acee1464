// An ordered list that owns its items: the common shape of the query engine's argument, key,
// column and syntax lists.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/rtl/lists.h"

namespace sqlquery {

// Items are addressed from 0; a bad index raises the runtime's list index error. Destroying or
// clearing the list frees its items. Not thread-safe.
template <class Item>
class TOwningList {
 public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  Item* Items(int32_t Index) const {
    CheckIndex(Index);
    return items_[static_cast<size_t>(Index)].get();
  }
  // Appends the item and returns it.
  Item* Add(std::unique_ptr<Item> Added) {
    items_.push_back(std::move(Added));
    return items_.back().get();
  }
  // Frees the item at `index`; the later ones move down.
  void Delete(int32_t Index) {
    CheckIndex(Index);
    items_.erase(items_.begin() + Index);
  }
  // Takes the item at `index` out of the list, leaving the others in order.
  std::unique_ptr<Item> Extract(int32_t Index) {
    CheckIndex(Index);
    std::unique_ptr<Item> item = std::move(items_[static_cast<size_t>(Index)]);
    items_.erase(items_.begin() + Index);
    return item;
  }
  void Clear() { items_.clear(); }

 protected:
  void CheckIndex(int32_t Index) const {
    if (Index < 0 || Index >= Count()) ListIndexError(Index);
  }

  std::vector<std::unique_ptr<Item>> items_;
};

}  // namespace sqlquery
