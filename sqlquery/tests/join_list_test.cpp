#include "sqlquery/join_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

using sqlquery::TIntegerKeyPlaces;

namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// What a search of the ascending array answers: the first place of the key, or -1.
int32_t Searched(const std::vector<int32_t>& Sorted, int32_t Key) {
  const auto at = std::lower_bound(Sorted.begin(), Sorted.end(), Key);
  return at != Sorted.end() && *at == Key ? static_cast<int32_t>(at - Sorted.begin()) : -1;
}

TEST(IntegerKeyPlaces, FirstPlaceOfEachKeyOrNone) {
  struct Case {
    const char* name;
    std::vector<int32_t> sorted;
    std::vector<std::pair<int32_t, int32_t>> probes;  // key, first place
  };
  const Case cases[] = {
      {"empty", {}, {{0, -1}, {kMin, -1}}},
      {"one key", {5}, {{5, 0}, {4, -1}, {6, -1}}},
      {"runs of equal keys", {-3, -3, 0, 7, 7, 7, 9}, {{-3, 0}, {0, 2}, {7, 3}, {9, 6}, {8, -1}}},
      {"the extremes", {kMin, -1, 0, 1, kMax}, {{kMin, 0}, {-1, 1}, {0, 2}, {1, 3}, {kMax, 4}}},
      {"all equal", {kMax, kMax, kMax}, {{kMax, 0}, {kMax - 1, -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIntegerKeyPlaces places;
    places.Build(c.sorted);
    for (const auto& [key, place] : c.probes) {
      EXPECT_EQ(places.FirstPlace(c.sorted, key), place) << key;
    }
  }
}

// Keys that share their low bits, dense keys and random keys with repeats: every key present is
// found at its first place and keys between them are not, whatever entries they collide with
// and wherever the probe wraps around the table's end.
TEST(IntegerKeyPlaces, AgreesWithASearchOverManyKeys) {
  std::mt19937 random(99);
  std::vector<int32_t> random_keys;
  for (int i = 0; i < 3000; ++i)
    random_keys.push_back(static_cast<int32_t>(random() % 2000) - 1000);
  std::vector<int32_t> strided;
  for (int32_t i = -1024; i < 1024; ++i) strided.push_back(i * (1 << 20));
  std::vector<int32_t> dense;
  for (int32_t i = 0; i < 4097; ++i) dense.push_back(i);
  TIntegerKeyPlaces places;
  for (std::vector<int32_t>* keys : {&random_keys, &strided, &dense}) {
    std::sort(keys->begin(), keys->end());
    // Built again over each array: nothing of the previous one remains.
    places.Build(*keys);
    for (int32_t key : *keys) {
      ASSERT_EQ(places.FirstPlace(*keys, key), Searched(*keys, key)) << key;
      for (int32_t near : {key - 1, key + 1}) {
        ASSERT_EQ(places.FirstPlace(*keys, near), Searched(*keys, near)) << near;
      }
    }
  }
  places.Clear();
  EXPECT_EQ(places.FirstPlace(dense, 0), -1);
}

}  // namespace
