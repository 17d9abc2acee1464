/*
 * Exercises TList, a list of untyped pointers, through edits, bad indexes, sorting and changes of
 * count and capacity. The items point into one static array of numbers, so a list can be compared
 * by value as well as by address. Filled builds a list from numbers and Contents reads it back as
 * a vector.
 */
#include "platform/rtl/lists.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/exceptions.h"

namespace {

// Each element equals its own index, so P(3) points at a 3. P does no range check and takes 0 to
// 5.
int values[6] = {0, 1, 2, 3, 4, 5};
void* P(int I) {
  return &values[I];
}

// Dereferences each item, so the list must hold no null pointers, such as those SetCount adds when
// it grows a list.
std::vector<int> Contents(const TList& List) {
  std::vector<int> out;
  for (int32_t i = 0; i < List.Count(); ++i) out.push_back(*static_cast<int*>(List.Items(i)));
  return out;
}

TList Filled(std::initializer_list<int> Items) {
  TList list;
  for (int i : Items) list.Add(P(i));
  return list;
}

}  // namespace

TEST(TListTest, EditsKeepOrder) {
  TList list = Filled({1, 2, 3});
  list.Insert(0, P(0));
  // The first Insert made four items, so index 4 equals the count and this one appends.
  list.Insert(4, P(5));
  EXPECT_EQ(Contents(list), (std::vector<int>{0, 1, 2, 3, 5}));
  list.Delete(1);
  // The list is now 0, 2, 3, 5, so removing 3 returns its old index, 2. An absent item returns -1
  // and changes nothing.
  EXPECT_EQ(list.Remove(P(3)), 2);
  EXPECT_EQ(list.Remove(P(4)), -1);
  EXPECT_EQ(Contents(list), (std::vector<int>{0, 2, 5}));
  list.Exchange(0, 2);
  EXPECT_EQ(Contents(list), (std::vector<int>{5, 2, 0}));
  // The item is taken out and the others close up: 5, 2, 0 becomes 2, 0, 5, where an exchange
  // would give 0, 2, 5.
  list.Move(0, 2);
  EXPECT_EQ(Contents(list), (std::vector<int>{2, 0, 5}));
  list.Move(2, 0);
  EXPECT_EQ(Contents(list), (std::vector<int>{5, 2, 0}));
  EXPECT_EQ(list.IndexOf(P(0)), 2);
  EXPECT_EQ(list.First(), P(5));
  EXPECT_EQ(list.Last(), P(0));
}

TEST(TListTest, BadIndexRaisesAndLeavesListAlone) {
  struct Case {
    const char* name;
    std::function<void(TList&)> op;
    int32_t index;
  };
  const Case cases[] = {
      {"Items", [](TList& L) { L.Items(3); }, 3},
      {"Items negative", [](TList& L) { L.Items(-1); }, -1},
      {"SetItems", [](TList& L) { L.SetItems(3, nullptr); }, 3},
      {"Insert past end", [](TList& L) { L.Insert(4, nullptr); }, 4},
      {"Delete", [](TList& L) { L.Delete(3); }, 3},
      {"Exchange", [](TList& L) { L.Exchange(0, 7); }, 7},
      {"Move target", [](TList& L) { L.Move(0, 3); }, 3},
      {"Move source", [](TList& L) { L.Move(5, 5); }, 5},
  };
  for (const Case& c : cases) {
    // A fresh list for each case keeps one operation's damage from reaching the next.
    TList list = Filled({1, 2, 3});
    try {
      c.op(list);
      ADD_FAILURE() << c.name << " did not raise";
    } catch (const EListError& e) {
      // The message names the offending index: Exchange(0, 7) reports 7. Move(5, 5) must raise
      // too, although source and target are equal.
      EXPECT_EQ(e.Message(), "List index out of bounds (" + std::to_string(c.index) + ")")
          << c.name;
    }
    EXPECT_EQ(Contents(list), (std::vector<int>{1, 2, 3})) << c.name;
  }
  TList empty;
  EXPECT_THROW(empty.First(), EListError);
}

TEST(TListTest, SortIsStableUnderTheCallersOrder) {
  // Order by parity only: the items of one parity must keep their order.
  TList list = Filled({5, 2, 3, 0, 1, 4});
  // Even numbers give 0 and odd ones 1, so a negative difference puts evens first.
  list.Sort([](void* A, void* B) { return *static_cast<int*>(A) % 2 - *static_cast<int*>(B) % 2; });
  EXPECT_EQ(Contents(list), (std::vector<int>{2, 0, 4, 5, 3, 1}));
}

TEST(TListTest, CountAndCapacity) {
  TList list = Filled({1, 2});
  list.SetCapacity(40);
  EXPECT_GE(list.Capacity(), 40);
  list.SetCapacity(2);
  EXPECT_EQ(list.Capacity(), 2);
  // Capacity may not drop below the count, which is 2 here.
  EXPECT_THROW(list.SetCapacity(1), EListError);
  list.SetCount(4);
  EXPECT_EQ(list.Items(3), nullptr);
  list.SetCount(1);
  EXPECT_EQ(Contents(list), (std::vector<int>{1}));
  EXPECT_THROW(list.SetCount(-1), EListError);
}
