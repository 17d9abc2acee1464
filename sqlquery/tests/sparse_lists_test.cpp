/*
 * Checks index-addressed pointer storage in three layers: a sectioned array, a list whose count
 * follows its highest stored index, and a list of per-row accumulators. Each test builds its own
 * container, stores values at scattered indexes and reads them back, then checks section count,
 * high bound or row count to see what the operation left behind. The layers treat bad indexes
 * differently: the array reads a negative index as null, while the pointer list throws.
 */
#include "sqlquery/sparse_lists.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/rtl/exceptions.h"

namespace sqlquery {
namespace {

// Only the addresses matter: tests compare these pointers for identity and never read the
// integers. Item takes 0 to 7 and does no range check.
int items[8];
void* Item(int I) {
  return &items[I];
}

TEST(SparsePointerArrayTest, GetOfUnstoredIndexAllocatesNothing) {
  TSparsePointerArray array(TSparseQuantum::Large);
  EXPECT_EQ(array.Get(100000), nullptr);
  EXPECT_EQ(array.Get(-3), nullptr);
  EXPECT_EQ(array.SectionCount(), 0u);
  EXPECT_EQ(array.HighBound(), -1);
}

TEST(SparsePointerArrayTest, SectionsHoldSixteenOrTwoHundredFiftySixSlots) {
  const std::pair<TSparseQuantum, int32_t> cases[] = {{TSparseQuantum::Small, 16},
                                                      {TSparseQuantum::Large, 256}};
  for (const auto& [quantum, size] : cases) {
    TSparsePointerArray array(quantum);
    array.Put(0, Item(0));
    // The last slot of the first section, 15 or 255. The next index, 16 or 256, must open a second
    // section.
    array.Put(size - 1, Item(1));
    EXPECT_EQ(array.SectionCount(), 1u) << size;
    array.Put(size, Item(2));
    EXPECT_EQ(array.SectionCount(), 2u) << size;
    EXPECT_EQ(array.Get(size - 1), Item(1));
    EXPECT_EQ(array.Get(size), Item(2));
  }
}

// Indexes past 65,535 sections of the large quantum (16,776,960) keep slots of their own.
TEST(SparsePointerArrayTest, RowsBeyondTheOldDirectoryLimitDoNotShareSlots) {
  TSparsePointerArray array(TSparseQuantum::Large);
  const int32_t last_section = 16776960 + 5;
  // This is 16777221, slot 5 of section 65536. Cut to 16 bits, that section number becomes 0, so
  // the value would overwrite the one at index 5.
  const int32_t beyond = 65536 * 256 + 5;
  const int32_t wrapped = 5;  // where a 16-bit section number would land
  array.Put(wrapped, Item(0));
  array.Put(last_section, Item(1));
  array.Put(beyond, Item(2));
  EXPECT_EQ(array.Get(wrapped), Item(0));
  EXPECT_EQ(array.Get(last_section), Item(1));
  EXPECT_EQ(array.Get(beyond), Item(2));
  EXPECT_EQ(array.HighBound(), beyond);
}

TEST(SparsePointerArrayTest, StoringNoneRecomputesTheHighBound) {
  TSparsePointerArray array(TSparseQuantum::Small);
  array.Put(3, Item(0));
  array.Put(200, Item(1));
  // Removing the top item must search down across sections: index 200 lies in section 12 and the
  // next stored index, 3, in section 0.
  array.Put(200, nullptr);
  EXPECT_EQ(array.HighBound(), 3);
  array.Put(3, nullptr);
  EXPECT_EQ(array.HighBound(), -1);
  array.Put(7, nullptr);  // storing none where nothing is stored does nothing
  // Both sections remain although every slot in them is now empty.
  EXPECT_EQ(array.SectionCount(), 2u);
  EXPECT_THROW(array.Put(-1, Item(0)), EListError);
}

TEST(SparsePointerArrayTest, ReadAfterOverwriteIsNotServedFromTheCache) {
  TSparsePointerArray array(TSparseQuantum::Small);
  array.Put(4, Item(0));
  // Reading before the overwrite matters: it gives a remembered lookup the chance to go stale.
  EXPECT_EQ(array.Get(4), Item(0));
  array.Put(4, Item(1));
  EXPECT_EQ(array.Get(4), Item(1));
}

TEST(SparsePointerArrayTest, ForAllVisitsInIndexOrderAndStopsOnNonZero) {
  TSparsePointerArray array(TSparseQuantum::Small);
  // Stored out of order and in three different 16-slot sections, so the visit order cannot come
  // from insertion.
  array.Put(40, Item(2));
  array.Put(1, Item(0));
  array.Put(17, Item(1));
  std::vector<int32_t> seen;
  EXPECT_EQ(array.ForAll([&](int32_t index, void*) {
    seen.push_back(index);
    return 0;
  }),
            0);
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 17, 40}));
  seen.clear();
  // The callback's 9 ends the walk and becomes the result, so index 40 is not visited.
  EXPECT_EQ(array.ForAll([&](int32_t index, void*) {
    seen.push_back(index);
    return index == 17 ? 9 : 0;
  }),
            9);
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 17}));
}

TEST(SparseListTest, CountFollowsTheHighestStoredIndex) {
  TSparseList list(TSparseQuantum::Small);
  list.Put(5, Item(0));
  list.Put(2, Item(1));
  // Highest index plus one, gaps included: 5 + 1 = 6, then 2 + 1 = 3 once index 5 is emptied.
  EXPECT_EQ(list.Count(), 6);
  list.Put(5, nullptr);
  EXPECT_EQ(list.Count(), 3);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Get(2), nullptr);
}

TEST(SparseListTest, DeleteMovesLaterItemsDown) {
  TSparseList list(TSparseQuantum::Large);
  for (int i = 0; i < 3; ++i) list.Put(i, Item(i));
  list.Delete(0);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Get(0), Item(1));
  EXPECT_EQ(list.Get(1), Item(2));
  EXPECT_EQ(list.Get(2), nullptr);
  list.Delete(2);  // outside 0..Count-1: nothing
  list.Delete(-1);
  EXPECT_EQ(list.Count(), 2);
}

TEST(SparseListTest, NegativeIndexIsAListIndexError) {
  TSparseList list(TSparseQuantum::Small);
  try {
    list.Get(-1);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "List Index Error!");
  }
  EXPECT_THROW(list.Put(-2, Item(0)), EListError);
}

TEST(AggSparseListTest, MissingAccumulatorsReadAsZero) {
  TAggSparseList list(1000);
  const Variant value = list.GetValue(7);
  EXPECT_EQ(value.VarType(), varDouble);
  EXPECT_EQ(value.AsDouble(), 0);
  EXPECT_EQ(list.GetFloat(7), 0);
  EXPECT_EQ(list.GetData(7), nullptr);
  // The reads above created no accumulator.
  EXPECT_EQ(list.Count(), 0);
}

TEST(AggSparseListTest, AccumulatorsAreCreatedOnFirstStore) {
  TAggSparseList list(10);
  // The first store of Null creates the accumulator but leaves its value as integer 0.
  list.SetValue(0, Null());
  EXPECT_EQ(list.GetValue(0).VarType(), varInteger);
  EXPECT_EQ(list.GetValue(0).AsInteger(), 0);
  list.SetValue(0, Null());  // an existing accumulator takes the value as it is
  EXPECT_TRUE(list.GetValue(0).IsNull());

  list.SetFloat(3, 2.5);
  // The float and the value are separate: storing 2.5 leaves the value an integer.
  EXPECT_EQ(list.GetValue(3).VarType(), varInteger);
  EXPECT_EQ(list.GetFloat(3), 2.5);
  list.SetData(5, Item(1));
  list.SetValue(5, Variant("x"));
  EXPECT_EQ(list.GetData(5), Item(1));
  EXPECT_EQ(list.GetValue(5).AsString(), "x");
  EXPECT_EQ(list.Count(), 6);
}

TEST(AggSparseListTest, DeleteDisposesAndMovesLaterRowsDown) {
  TAggSparseList list(1000);
  for (int32_t row = 0; row < 5; ++row) list.SetValue(row, Variant(row * 10));
  list.Delete(2);
  EXPECT_EQ(list.Count(), 4);
  // Row 2 held 20; after its removal the 30 from row 3 takes its place.
  EXPECT_EQ(list.GetValue(2).AsInteger(), 30);
  EXPECT_EQ(list.GetValue(3).AsInteger(), 40);
  list.Delete(9);  // nothing there
  EXPECT_EQ(list.Count(), 4);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.GetValue(0).AsDouble(), 0);
}

}  // namespace
}  // namespace sqlquery
