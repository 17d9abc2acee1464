// Map nodes kept for reuse. The commit journal's scopes, their kept ranges and a table file's
// images of its disk are made and dropped at every commit: a node taken from the spares saves an
// allocation each time. The owner keeps the spares (a vector of the map's node handles) and
// decides how many to keep.
#pragma once

#include <utility>
#include <vector>

namespace tablestore {

// An entry of Key in Map: one that is there already, else a spare node put there (its value as
// the spare left it: the caller sets what it needs), else a new one with a default value. Hint,
// when given, is where the entry goes, as for the map's own insert with a hint.
template <typename TMap>
typename TMap::iterator PlaceSpareNode(TMap& Map, std::vector<typename TMap::node_type>& Spares,
                                       const typename TMap::key_type& Key) {
  if (Spares.empty()) return Map.try_emplace(Key).first;
  typename TMap::node_type node = std::move(Spares.back());
  Spares.pop_back();
  node.key() = Key;
  auto placed = Map.insert(std::move(node));
  // The key was there: the spare goes back.
  if (!placed.inserted) Spares.push_back(std::move(placed.node));
  return placed.position;
}

template <typename TMap>
typename TMap::iterator PlaceSpareNode(TMap& Map, std::vector<typename TMap::node_type>& Spares,
                                       typename TMap::const_iterator Hint,
                                       const typename TMap::key_type& Key) {
  if (Spares.empty()) return Map.try_emplace(Hint, Key);
  typename TMap::node_type node = std::move(Spares.back());
  Spares.pop_back();
  node.key() = Key;
  return Map.insert(Hint, std::move(node));
}

}  // namespace tablestore
