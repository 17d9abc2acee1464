/*
 * Checks a bitmap of record numbers that start at 1, and the stack that pools such bitmaps for
 * reuse. Most tests set a few records and read them back by number, by count or by searching
 * forward and backward. The rule tested throughout is that bits past the size stay invisible and
 * do not return when a bitmap is resized, combined, assigned or pooled. Several tests therefore
 * shrink a bitmap and grow it again to look at what the buffer still holds.
 */
#include "tablestore/storage/lib/records_bitmap.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "platform/rtl/exceptions.h"

namespace tablestore {
namespace {

void SetRecords(TRecordsBitmap& B, std::initializer_list<int32_t> Records) {
  for (int32_t r : Records) B.SetBit(r);
}

// Asks only for records 1 to Size, so stray bits behind the size do not show here. The tests find
// those with CountSet or by growing the bitmap.
std::vector<int32_t> SetRecordsOf(const TRecordsBitmap& B) {
  std::vector<int32_t> out;
  for (int32_t r = 1; r <= B.Size(); ++r)
    if (B.IsSet(r)) out.push_back(r);
  return out;
}

TEST(RecordsBitmapTest, BitsCountsAndOutOfRangeRecords) {
  TRecordsBitmap b;
  b.SetSize(70);
  EXPECT_EQ(b.Capacity(), 512);
  // 0, -5, 71 and 1000 are ignored without an error. 71 and 1000 would fit in the 512 bytes, so
  // the limit is Size and not the buffer.
  SetRecords(b, {1, 32, 33, 70, 0, -5, 71, 1000});
  EXPECT_EQ(SetRecordsOf(b), (std::vector<int32_t>{1, 32, 33, 70}));
  EXPECT_EQ(b.CountSet(), 4);
  EXPECT_FALSE(b.IsSet(0));
  EXPECT_FALSE(b.IsSet(71));
  b.ClearBit(32);
  b.ClearBit(71);
  EXPECT_EQ(b.CountSet(), 3);
  EXPECT_THROW(b.SetSize(-1), ERangeError);
}

TEST(RecordsBitmapTest, SetAllInvertAndClearStayWithinSize) {
  TRecordsBitmap b;
  b.SetSize(33);
  b.SetAll();
  EXPECT_EQ(b.CountSet(), 33);
  b.Invert();
  EXPECT_EQ(b.CountSet(), 0);
  b.SetBit(5);
  b.Invert();
  // Just record 5 was set, so inverting sets the other 32 of the 33; bits of the second word
  // behind record 33 must not be counted.
  EXPECT_EQ(b.CountSet(), 32);
  EXPECT_FALSE(b.IsSet(5));
  b.ClearAll();
  EXPECT_EQ(b.CountSet(), 0);
}

// The count takes whole words in pairs, then a last single one, then the used bits of the
// last word: every size from one word to several, odd and even word counts, each bit counted once.
TEST(RecordsBitmapTest, CountTakesEveryWordOnceAndTheLastOneUpToTheSize) {
  for (int32_t size = 1; size <= 200; ++size) {
    SCOPED_TRACE(size);
    TRecordsBitmap b;
    b.SetSize(size);
    b.SetAll();
    for (int32_t record = 3; record <= size; record += 7) b.ClearBit(record);
    // The loop clears 3, 10, 17 and so on, which is (size + 4) / 7 records: none for size 2, one
    // for sizes 3 to 9, two from size 10.
    EXPECT_EQ(b.CountSet(), size - (size + 4) / 7);
  }
}

TEST(RecordsBitmapTest, ResizingKeepsBitsInsideAndNeverBringsBackOldOnes) {
  TRecordsBitmap b;
  b.SetSize(100);
  SetRecords(b, {3, 50, 99});
  b.SetSize(100);
  EXPECT_EQ(b.CountSet(), 3);
  b.SetSize(4000);  // grows past the first 512 bytes
  EXPECT_EQ(b.Capacity(), 512);
  // 5000 records need 625 bytes and so a larger buffer, whereas 4000 need 500 and still fit in
  // 512. The set records must survive the move.
  b.SetSize(5000);
  EXPECT_EQ(b.Capacity(), 1024);
  EXPECT_EQ(SetRecordsOf(b), (std::vector<int32_t>{3, 50, 99}));
  b.SetSize(40);
  EXPECT_EQ(b.CountSet(), 1);
  // Growing back within the same buffer must not revive 50 and 99, which the shrink to 40 cut off.
  b.SetSize(100);
  EXPECT_EQ(SetRecordsOf(b), (std::vector<int32_t>{3}));
  EXPECT_EQ(b.Capacity(), 1024) << "the buffer never shrinks";
}

// The search excludes the starting record and moves to the n-th set one from there: from 0 with
// n=3 it passes 2 and 31 and stops at 32; backward from 95 with n=4 it passes 33, 32 and 31 and
// stops at 2. An n of 0 acts like 1 in the row that tries it. A start outside the range, such as
// -3 or 5000, searches from the nearest end.
TEST(RecordsBitmapTest, FindNextAndPriorOnMixedWords) {
  TRecordsBitmap b;
  b.SetSize(200);
  SetRecords(b, {2, 31, 32, 33, 95, 200});
  struct Case {
    bool next;
    int32_t from, n;
    bool found;
    int32_t to;
  } cases[] = {
      {true, 0, 1, true, 2},     {true, 0, 3, true, 32},     {true, 2, 1, true, 31},
      {true, 31, 2, true, 33},   {true, 33, 2, true, 200},   {true, 0, 6, true, 200},
      {true, 0, 7, false, 0},    {true, 200, 1, false, 200}, {true, -3, 1, true, 2},
      {true, 0, 0, true, 2},     {false, 201, 1, true, 200}, {false, 201, 2, true, 95},
      {false, 95, 4, true, 2},   {false, 33, 1, true, 32},   {false, 32, 2, true, 2},
      {false, 2, 1, false, 2},   {false, 1, 1, false, 1},    {false, 5000, 1, true, 200},
      {false, 64, 1, true, 33},  {false, 65, 1, true, 33},   {true, 31, 1, true, 32},
      {true, 32, 1, true, 33},   {true, 33, 1, true, 95},    {true, 95, 1, true, 200},
      {true, 199, 1, true, 200}, {true, 1, 1, true, 2},
  };
  for (const auto& c : cases) {
    int32_t r = c.from;
    const bool found = c.next ? b.FindNext(r, c.n) : b.FindPrior(r, c.n);
    EXPECT_EQ(found, c.found) << (c.next ? "next " : "prior ") << c.from << " n=" << c.n;
    // A failed search must leave the caller's record number as it was.
    EXPECT_EQ(r, c.found ? c.to : c.from) << (c.next ? "next " : "prior ") << c.from;
  }
}

// Records 1 to 64 fill two 32-bit words, which a search can skip by their count alone. Backward
// from 97 with n=34, record 90 is the first, 64 down to 33 make 33, and the 34th is 32. Only 65
// records are set, so n=66 fails.
TEST(RecordsBitmapTest, FullWordShortcuts) {
  TRecordsBitmap b;
  b.SetSize(96);
  for (int32_t r = 1; r <= 64; ++r) b.SetBit(r);
  b.SetBit(90);
  struct Case {
    bool next;
    int32_t from, n, to;
  } cases[] = {
      {true, 0, 40, 40},   {true, 10, 5, 15},  {true, 0, 64, 64},  {true, 0, 65, 90},
      {true, 31, 33, 64},  {true, 32, 1, 33},  {false, 97, 1, 90}, {false, 97, 2, 64},
      {false, 97, 34, 32}, {false, 65, 64, 1}, {false, 33, 32, 1},
  };
  for (const auto& c : cases) {
    int32_t r = c.from;
    ASSERT_TRUE(c.next ? b.FindNext(r, c.n) : b.FindPrior(r, c.n)) << c.from << " n=" << c.n;
    EXPECT_EQ(r, c.to) << (c.next ? "next " : "prior ") << c.from << " n=" << c.n;
  }
  int32_t r = 0;
  EXPECT_FALSE(b.FindNext(r, 66));
  EXPECT_EQ(r, 0);
}

TEST(RecordsBitmapTest, AndOrWithSmallerAndLargerBitmaps) {
  TRecordsBitmap big, small;
  big.SetSize(100);
  small.SetSize(40);
  SetRecords(big, {1, 35, 41, 90});
  SetRecords(small, {1, 2, 40});

  TRecordsBitmap anded;
  anded.Assign(big);
  // Records behind the smaller bitmap's size count as not set, so 41 and 90 are cleared; 35 goes
  // because small does not hold it.
  anded.AndWith(small);
  EXPECT_EQ(SetRecordsOf(anded), (std::vector<int32_t>{1}));

  TRecordsBitmap ored;
  ored.Assign(big);
  ored.OrWith(small);
  EXPECT_EQ(SetRecordsOf(ored), (std::vector<int32_t>{1, 2, 35, 40, 41, 90}));

  // The larger bitmap's records beyond this Size are not taken.
  small.OrWith(big);
  EXPECT_EQ(SetRecordsOf(small), (std::vector<int32_t>{1, 2, 35, 40}));
  EXPECT_EQ(small.CountSet(), 4);
  // Growing to 100 would reveal 41 and 90 if OrWith had copied them into the unused part of the
  // buffer.
  small.SetSize(100);
  EXPECT_EQ(small.CountSet(), 4);
}

TEST(RecordsBitmapTest, AssignTakesSizeAndBitsAndGrowsTheBuffer) {
  TRecordsBitmap source, target;
  source.SetSize(10000);
  SetRecords(source, {1, 9999});
  target.SetSize(10);
  target.SetBit(5);
  target.Assign(source);
  EXPECT_EQ(target.Size(), 10000);
  EXPECT_GE(target.Capacity(), 10000 / 8);
  EXPECT_EQ(SetRecordsOf(target), (std::vector<int32_t>{1, 9999}));
  // Now a small bitmap goes into a target with a large buffer. When the target grows back to
  // 10000, record 9999 from the earlier assignment must stay gone.
  source.SetSize(3);
  target.Assign(source);
  EXPECT_EQ(target.Size(), 3);
  target.SetSize(10000);
  EXPECT_EQ(SetRecordsOf(target), (std::vector<int32_t>{1}));
}

TEST(RecordsBitmapStackTest, PopReusesClearedBitmapsAndPushKeepsAtMost64) {
  TRecordsBitmapStack stack;
  auto fresh = stack.Pop();
  EXPECT_EQ(fresh->Size(), 0);

  fresh->SetSize(100);
  fresh->SetAll();
  // Leaves records 51 to 100 set and then cut off by the size, so clearing only the first 50 bits
  // on the way through the pool would not be enough.
  fresh->SetSize(50);
  TRecordsBitmap* const address = fresh.get();
  // Push takes ownership and nulls the caller's pointer. The equal address below proves that Pop
  // hands out the same object again.
  stack.Push(fresh);
  EXPECT_EQ(fresh, nullptr);
  auto reused = stack.Pop();
  EXPECT_EQ(reused.get(), address);
  EXPECT_EQ(reused->Size(), 50);
  EXPECT_EQ(reused->CountSet(), 0);
  // Whatever size its next user gives it, a pooled bitmap comes back with no record set.
  reused->SetSize(100);
  EXPECT_EQ(reused->CountSet(), 0);

  std::unique_ptr<TRecordsBitmap> none;
  // A null pointer is not stored; the count is 0 because the one pooled bitmap is still out.
  stack.Push(none);
  EXPECT_EQ(stack.Count(), 0u);

  // One push more than the stack keeps. The surplus bitmap is taken from the caller like the
  // others, but does not raise the count.
  for (int i = 0; i < 65; ++i) {
    auto b = std::make_unique<TRecordsBitmap>();
    stack.Push(b);
    EXPECT_EQ(b, nullptr);
  }
  EXPECT_EQ(stack.Count(), TRecordsBitmapStack::kCapacity);
  stack.Clear();
  EXPECT_EQ(stack.Count(), 0u);
}

}  // namespace
}  // namespace tablestore
