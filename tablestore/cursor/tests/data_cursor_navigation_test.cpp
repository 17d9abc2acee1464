// Cursor navigation: the beginning and the end, next and prior records, record numbers and
// counts, bookmarks, another cursor's record, switching the index, physical order, and the
// position kept when other cursors change the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "tablestore/cursor/tests/cursor_test_support.h"
#include "tablestore/storage/data_file.h"
#include "tablestore/storage/lib/byte_order.h"

namespace tablestore {
namespace {

using testing_support::Current;
using testing_support::DeletePerson;
using testing_support::ErrorCodeOf;
using testing_support::Ids;
using testing_support::InsertImage;
using testing_support::InsertPerson;
using testing_support::kById;
using testing_support::kByIdDescending;
using testing_support::kByName;
using testing_support::PeopleTable;
using testing_support::Person;
using testing_support::PersonImage;
using testing_support::PersonOf;
using testing_support::WalkBackward;
using testing_support::WalkForward;

// Both ends are included, and the sign of Step picks the comparison: Range(300, 1, -1) counts down
// from 300 to 1, while a positive step with First above Last gives an empty list. Step must not be
// zero, since the loop could then run for ever.
std::vector<int32_t> Range(int32_t First, int32_t Last, int32_t Step = 1) {
  std::vector<int32_t> values;
  for (int32_t v = First; Step > 0 ? v <= Last : v >= Last; v += Step) values.push_back(v);
  return values;
}

TEST(CursorNavigationTest, AnEmptyTableHasNoCurrentRecord) {
  PeopleTable people;
  TDataCursor& cursor = people.Open();
  // Filled with a value other than zero, so that the checks below prove a failed move clears the
  // whole buffer and does not merely leave it alone.
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()), 0xAB);
  cursor.SetToBegin();
  // With no records the beginning and the end coincide, so both flags are set at once.
  EXPECT_TRUE(cursor.Bof());
  EXPECT_TRUE(cursor.Eof());
  EXPECT_EQ(cursor.GetNextRecord(record), STORE_EOF);
  EXPECT_TRUE(std::all_of(record.begin(), record.end(), [](uint8_t B) { return B == 0; }));
  // The failed forward move has just zeroed the buffer. Without a refill the backward check would
  // pass even if GetPriorRecord wrote nothing.
  std::fill(record.begin(), record.end(), 0xAB);
  EXPECT_EQ(cursor.GetPriorRecord(record), STORE_BOF);
  EXPECT_TRUE(std::all_of(record.begin(), record.end(), [](uint8_t B) { return B == 0; }));
  EXPECT_EQ(cursor.GetRecordCount(), 0);
  EXPECT_EQ(cursor.GetRecordNo(), 0);
  EXPECT_EQ(cursor.GetPhysicalRecordNo(), 0);
  EXPECT_FALSE(cursor.SetToRecordNo(1));
}

TEST(CursorNavigationTest, WalksEveryOrderBothWays) {
  PeopleTable people;
  TDataCursor& cursor = people.Open();
  // Enough records for several leaf pages and two node levels in the 1024-byte pages.
  people.Fill(cursor, 300);
  struct Case {
    const char* Index;
    std::vector<int32_t> Expected;
  };
  // The expected lists show how Fill numbers its people: ids rise in the order of insertion, while
  // the names sort the other way, so ByName starts at id 300.
  const Case cases[] = {
      {"", Range(1, 300)},
      {"ById", Range(1, 300)},
      {"ByName", Range(300, 1, -1)},
      {"ByIdDescending", Range(300, 1, -1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Index);
    cursor.SetIndexName(c.Index);
    EXPECT_EQ(Ids(WalkForward(cursor)), c.Expected);
    // The same cursor walks back without the index being set again, and it must meet exactly the
    // forward list reversed, with nothing skipped or doubled at a page boundary.
    std::vector<int32_t> backward = c.Expected;
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(Ids(WalkBackward(cursor)), backward);
    EXPECT_EQ(cursor.GetRecordCount(), 300);
  }
}

TEST(CursorNavigationTest, BeginEndAndRecordNumbers) {
  PeopleTable people;
  TDataCursor& cursor = people.Open();
  people.Fill(cursor, 50);
  cursor.SetIndexName("ById");
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));

  // The end lies behind the last record, not on it. That is why the first step back returns id 50
  // and not 49.
  cursor.SetToEnd();
  EXPECT_TRUE(cursor.Eof());
  EXPECT_FALSE(cursor.Bof());
  ASSERT_EQ(cursor.GetPriorRecord(record), 0);
  EXPECT_EQ(Current(cursor).Id, 50);
  EXPECT_EQ(cursor.GetRecordNo(), 50);
  EXPECT_EQ(cursor.GetNextRecord(record), STORE_EOF);
  // A second failed move must not push the position further out: one step back still reaches id
  // 50.
  EXPECT_EQ(cursor.GetNextRecord(record), STORE_EOF);
  ASSERT_EQ(cursor.GetPriorRecord(record), 0);
  EXPECT_EQ(Current(cursor).Id, 50);

  struct Case {
    int32_t Asked;
    bool Result;
    int32_t Id;
    bool Bof;
    bool Eof;
  };
  // A number outside 1 to 50 gives false but still moves the cursor to the nearest record and sets
  // the flag of that side. Asking for 51 shows id 50 with Eof set, and asking for 0 or -3 shows id
  // 1 with Bof set.
  const Case cases[] = {
      {1, true, 1, false, false}, {17, true, 17, false, false}, {50, true, 50, false, false},
      {0, false, 1, true, false}, {51, false, 50, false, true}, {-3, false, 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Asked);
    EXPECT_EQ(cursor.SetToRecordNo(c.Asked), c.Result);
    EXPECT_EQ(Current(cursor).Id, c.Id);
    EXPECT_EQ(cursor.Bof(), c.Bof);
    EXPECT_EQ(cursor.Eof(), c.Eof);
  }
  // After a number beyond the end, a step back reaches the last record.
  cursor.SetToRecordNo(51);
  // Current already showed id 50 after the call above, yet Eof was set, so this step returns id 50
  // again and does not go on to 49.
  ASSERT_EQ(cursor.GetPriorRecord(record), 0);
  EXPECT_EQ(Current(cursor).Id, 50);
}

}  // namespace
}  // namespace tablestore

namespace tablestore {
namespace {

TEST(CursorNavigationTest, MovesStopAtTheEdgesOnTheLastVisibleRecord) {
  PeopleTable people;
  TDataCursor& cursor = people.Open();
  people.Fill(cursor, 5);
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  // The list needs one element type, hence the cast. The same expectations hold for physical order
  // and for an index, except for the record number at the end.
  for (const uint8_t index : {kNoActiveIndex, static_cast<uint8_t>(kById)}) {
    SCOPED_TRACE(int{index});
    cursor.SetIndexNumber(index);
    cursor.SetToBegin();
    EXPECT_TRUE(cursor.Bof());
    ASSERT_EQ(cursor.GetNextRecord(record), 0);
    EXPECT_EQ(Current(cursor).Id, 1);
    EXPECT_FALSE(cursor.Bof());
    // Stepping back from the first record fails and leaves the cursor before it, so the next step
    // forward returns id 1 again and not id 2.
    EXPECT_EQ(cursor.GetPriorRecord(record), STORE_BOF);
    ASSERT_EQ(cursor.GetNextRecord(record), 0);
    EXPECT_EQ(Current(cursor).Id, 1);
    cursor.SetToEnd();
    EXPECT_EQ(cursor.GetNextRecord(record), STORE_EOF);
    ASSERT_EQ(cursor.GetPriorRecord(record), 0);
    EXPECT_EQ(Current(cursor).Id, 5);
    // Physical order has no index entries to count, so its record number is 0. In ById the fifth
    // entry is id 5.
    EXPECT_EQ(cursor.GetRecordNo(), index == kNoActiveIndex ? 0 : 5);
  }
}

TEST(CursorNavigationTest, FilteredWalksPassPagesOfHiddenRecordsAndStopOnTheLastVisibleOne) {
  struct Order {
    uint8_t Index;
    bool KeyList;
    bool Ascending;
  };
  // The last two fields say whether the filter is held as a key list and whether ids rise in the
  // order walked. ById appears twice, once with each way of filtering.
  for (const Order order : {Order{kNoActiveIndex, false, true}, Order{kById, false, true},
                            Order{kByName, false, false}, Order{kById, true, true}}) {
    SCOPED_TRACE(::testing::Message()
                 << "index " << int{order.Index} << " key list " << order.KeyList);
    PeopleTable people;
    // The threshold has to be set before the filter is activated. The value 100 lets the key list
    // come into use and 0 keeps it off, which the assertion on KeyListActive confirms before
    // anything else is tested.
    DataEngine()->Settings.TableFilterIndexThreshhold = order.KeyList ? 100 : 0;
    TDataCursor& cursor = people.Open();
    // Whole leaf pages of hidden records lie before and after the visible ones, and a hidden
    // record among them.
    people.Fill(cursor, 400);
    cursor.SetIndexNumber(order.Index);
    // The filter leaves 20 of the 400 records: ids 140 to 160 without 150. The gap at 150 makes a
    // walk step over a hidden record in the middle as well as at the edges.
    cursor.ActivateFilter(cursor.AddFilter(nullptr, "Id >= 140 AND Id <= 160 AND Id <> 150", {}));
    ASSERT_EQ(cursor.KeyListActive(), order.KeyList);
    std::vector<int32_t> visible = Range(140, 160);
    visible.erase(std::find(visible.begin(), visible.end(), 150));
    // ByName runs from high ids to low ones, so there the first visible record is 160 and the last
    // is 140.
    if (!order.Ascending) std::reverse(visible.begin(), visible.end());
    std::vector<int32_t> backward(visible.rbegin(), visible.rend());
    std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
    // Record numbers count the index's entries, hidden ones too; physical order has none.
    const auto numberOf = [&order](int32_t Id) {
      if (order.Index == kNoActiveIndex) return 0;
      // In ByName id 400 is entry 1, so id 160 is entry 401 - 160 = 241, although it is the first
      // visible record.
      return order.Ascending ? Id : 401 - Id;
    };

    EXPECT_EQ(Ids(WalkForward(cursor)), visible);
    EXPECT_TRUE(cursor.Eof());
    ASSERT_EQ(cursor.GetPriorRecord(record), 0) << "past the end the last visible one is kept";
    EXPECT_EQ(Current(cursor).Id, visible.back());
    EXPECT_EQ(Ids(WalkBackward(cursor)), backward);
    EXPECT_TRUE(cursor.Bof());
    // The backward walk ran off the beginning, and the hidden records before the visible ones must
    // not count as a place to stop: one step forward returns the first visible record at once.
    ASSERT_EQ(cursor.GetNextRecord(record), 0);
    EXPECT_EQ(Current(cursor).Id, visible.front());

    cursor.SetToBegin();
    EXPECT_TRUE(cursor.Bof());
    EXPECT_FALSE(cursor.Eof());
    // Nearly 140 or more hidden records lie before the first visible one in each order, but they
    // do not make a step back succeed.
    EXPECT_EQ(cursor.GetPriorRecord(record), STORE_BOF);
    ASSERT_EQ(cursor.GetNextRecord(record), 0);
    EXPECT_EQ(Current(cursor).Id, visible.front());
    EXPECT_EQ(cursor.GetRecordNo(), numberOf(visible.front()));
    cursor.SetToEnd();
    EXPECT_TRUE(cursor.Eof());
    EXPECT_FALSE(cursor.Bof());
    EXPECT_EQ(cursor.GetNextRecord(record), STORE_EOF);
    ASSERT_EQ(cursor.GetPriorRecord(record), 0);
    EXPECT_EQ(Current(cursor).Id, visible.back());
    EXPECT_EQ(cursor.GetRecordNo(), numberOf(visible.back()));
    // The count covers visible records only, here 20, unlike the record numbers, which can be as
    // high as 261 in ByName.
    EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(visible.size()));
  }
}

TEST(CursorNavigationTest, PhysicalOrderShowsEveryLiveSlotAndHidesDeletedOnes) {
  PeopleTable people;
  TDataCursor& cursor = people.Open();
  // Fill returns the slot of each person in order of insertion, so slots[2] belongs to id 3. The
  // three deletions below remove ids 3, 6 and 8.
  const std::vector<int32_t> slots = people.Fill(cursor, 8);
  DeletePerson(cursor, slots[2]);
  DeletePerson(cursor, slots[5]);
  DeletePerson(cursor, slots[7]);
  cursor.SetIndexNumber(kNoActiveIndex);
  // No filter has been added, yet the cursor reports itself as filtered, because in physical order
  // it has to pass over deleted slots.
  EXPECT_TRUE(cursor.Filtered());
  EXPECT_EQ(Ids(WalkForward(cursor)), (std::vector<int32_t>{1, 2, 4, 5, 7}));
  EXPECT_EQ(Ids(WalkBackward(cursor)), (std::vector<int32_t>{7, 5, 4, 2, 1}));
  EXPECT_EQ(cursor.GetRecordCount(), 5);
  EXPECT_EQ(cursor.GetRecordNo(), 0);
  EXPECT_EQ(cursor.GetBookmarkSize(), 4);
  // A freed slot is taken again by the next record.
  const int32_t reused = InsertPerson(cursor, {9, "Nine", "Rome"});
  // Of the three freed slots the one freed last is taken first. It is also the highest, which is
  // why id 9 appears at the end of the next walk.
  EXPECT_EQ(reused, slots[7]);
  EXPECT_EQ(Ids(WalkForward(cursor)), (std::vector<int32_t>{1, 2, 4, 5, 7, 9}));
  // Record numbers count the visible slots.
  EXPECT_FALSE(cursor.SetToRecordNo(3));
  // The visible ids are 1, 2, 4, 5, 7 and 9, so the third is id 4. The cursor lands there even
  // though the call returned false.
  EXPECT_EQ(Current(cursor).Id, 4);
  // Only six records are visible, so asking for the seventh runs past the end.
  cursor.SetToRecordNo(7);
  EXPECT_TRUE(cursor.Eof());
}

TEST(CursorNavigationTest, BookmarksReturnToTheirRecordOrTheNearest) {
  PeopleTable people;
  TDataCursor& cursor = people.Open();
  const std::vector<int32_t> slots = people.Fill(cursor, 30);
  struct Case {
    uint8_t Index;
    int32_t BookmarkSize;
  };
  // The size of a bookmark depends on the active index, so the buffers below are made after the
  // switch, and a bookmark is used only under the index it was taken in.
  for (const Case c : {Case{kNoActiveIndex, 4}, Case{kById, 5}, Case{kByName, 26}}) {
    SCOPED_TRACE(int{c.Index});
    cursor.SetIndexNumber(c.Index);
    EXPECT_EQ(cursor.GetBookmarkSize(), c.BookmarkSize);
    cursor.SetToBegin();
    std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
    // Starting before the first record, ten steps reach the tenth one: id 10 in physical order and
    // in ById, id 21 in ByName.
    for (int32_t i = 0; i < 10; ++i) cursor.GetNextRecord(record);
    const Person tenth = Current(cursor);
    std::vector<uint8_t> bookmark(static_cast<size_t>(cursor.GetBookmarkSize()));
    cursor.GetBookmark(bookmark);
    std::vector<uint8_t> later(bookmark.size());
    cursor.GetNextRecord(record);
    cursor.GetBookmark(later);
    // The comparison follows the order of the active index and not the ids: in ByName the later
    // bookmark belongs to the lower id, 20, and still compares as greater.
    EXPECT_EQ(cursor.CompareBookmarks(bookmark, later), -1);
    EXPECT_EQ(cursor.CompareBookmarks(later, bookmark), 1);
    EXPECT_EQ(cursor.CompareBookmarks(bookmark, bookmark), 0);
    // The cursor is moved away first, so that finding the tenth record again must come from the
    // bookmark.
    cursor.SetToEnd();
    EXPECT_TRUE(cursor.SetToBookmark(bookmark, false));
    EXPECT_EQ(Current(cursor), tenth);
    // A bookmark of another size finds nothing.
    std::vector<uint8_t> wrong(bookmark.begin(), bookmark.end() - 1);
    // The buffer is one byte short. Even with the nearest record accepted, the size is checked and
    // the call answers false.
    EXPECT_FALSE(cursor.SetToBookmark(wrong, true));
  }
  // The record of a bookmark is deleted: without accepting the nearest the answer is false, and
  // the cursor stands on the nearest record all the same.
  cursor.SetIndexNumber(kById);
  ASSERT_TRUE(cursor.SetToRecordNo(12));
  std::vector<uint8_t> bookmark(static_cast<size_t>(cursor.GetBookmarkSize()));
  cursor.GetBookmark(bookmark);
  // The slots are counted from 0 and the ids from 1, so slots[11] is id 12, the record just
  // bookmarked.
  DeletePerson(cursor, slots[11]);
  cursor.SetToBegin();
  EXPECT_FALSE(cursor.SetToBookmark(bookmark, false));
  // The nearest record is the one that follows the deleted one, id 13, not id 11 before it. The
  // flag changes only the answer, not where the cursor lands.
  EXPECT_EQ(Current(cursor).Id, 13);
  EXPECT_TRUE(cursor.SetToBookmark(bookmark, true));
  EXPECT_EQ(Current(cursor).Id, 13);
  // In physical order a slot number outside the file is taken as its nearest end.
  cursor.SetIndexNumber(kNoActiveIndex);
  struct Slot {
    int32_t Number;
    int32_t Lands;
  };
  // Slot 9999 lies past the file and lands on the last record, -5 lands on the first, and the slot
  // of the deleted id 12 lands on the next live slot, id 13.
  for (const Slot s : {Slot{9999, 30}, Slot{-5, 1}, Slot{slots[11], 13}}) {
    std::vector<uint8_t> physical(4);
    // A bookmark in physical order is just the slot number in four little-endian bytes, so one can
    // be built by hand for slots that do not exist.
    WriteLE<int32_t>(physical.data(), s.Number);
    EXPECT_TRUE(cursor.SetToBookmark(physical, true)) << s.Number;
    EXPECT_EQ(Current(cursor).Id, s.Lands) << s.Number;
  }
}

TEST(CursorNavigationTest, OneChangedRecordUpdatesTheRangeAndTheVisibleRecords) {
  PeopleTable people;
  TDataCursor& cursor = people.Open();
  const std::vector<int32_t> slots = people.Fill(cursor, 6);
  cursor.SetIndexNumber(kNoActiveIndex);
  TDataCursor& other = people.Open();
  other.SetIndexNumber(kById);
  // Another cursor's writes are taken in wholly at the next move; the writer's own change is
  // taken in record by record.
  const int32_t slot = InsertPerson(other, {7, "Seven", "Oslo"});
  cursor.SaveChangeCounters();
  // Saving the counters marks the other cursor's insert as already seen, so the cursor does not
  // refresh by itself and still counts 6. Only the call below, naming the one slot, brings the new
  // record in.
  EXPECT_EQ(cursor.GetRecordCount(), 6);
  cursor.RecalcRangeAfterChange(slot, nullptr, nullptr);
  EXPECT_EQ(cursor.GetRecordCount(), 7);
  EXPECT_EQ(Ids(WalkForward(cursor)), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
  DeletePerson(other, slots[1]);
  // The counters are saved again before the delete is reported, so that the result of the walk
  // comes from that single report and not from a full refresh.
  cursor.SaveChangeCounters();
  cursor.RecalcRangeAfterDelete(slots[1], nullptr);
  EXPECT_EQ(Ids(WalkForward(cursor)), (std::vector<int32_t>{1, 3, 4, 5, 6, 7}));
  // An index switch must agree with the changes taken in one at a time: 6 records, plus id 7,
  // minus id 2, is 6.
  cursor.SetIndexNumber(kById);
  EXPECT_EQ(cursor.GetRecordCount(), 6);
}

TEST(CursorNavigationTest, OneChangedRecordIsVisibleOnlyWhenItPassesTheActiveFilter) {
  struct Order {
    uint8_t Index;
    bool KeyList;
  };
  for (const Order order :
       {Order{kNoActiveIndex, false}, Order{kById, false}, Order{kById, true}}) {
    SCOPED_TRACE(::testing::Message()
                 << "index " << int{order.Index} << " key list " << order.KeyList);
    PeopleTable people;
    // As in the filtered walks above, the threshold decides whether the filter becomes a key list.
    // A key list has to be extended by the new record, while the other two ways test records as
    // they are met.
    DataEngine()->Settings.TableFilterIndexThreshhold = order.KeyList ? 100 : 0;
    TDataCursor& cursor = people.Open();
    people.Fill(cursor, 6);
    cursor.SetIndexNumber(order.Index);
    cursor.ActivateFilter(cursor.AddFilter(nullptr, "City = 'Oslo'", {}));
    ASSERT_EQ(cursor.KeyListActive(), order.KeyList);
    // Of the six people only ids 1 and 4 live in Oslo, so an added record from another city must
    // leave this list alone.
    ASSERT_EQ(Ids(WalkForward(cursor)), (std::vector<int32_t>{1, 4}));
    TDataCursor& other = people.Open();
    struct Case {
      Person Added;
      std::vector<int32_t> Visible;
    };
    // Both cases run on the same table, one after the other. The person from Rome is still stored
    // when the second case runs, and the expected list shows that id 7 stays hidden.
    for (const Case& c :
         {Case{{7, "Seven", "Rome"}, {1, 4}}, Case{{8, "Eight", "Oslo"}, {1, 4, 8}}}) {
      // The image is kept because the same bytes are needed twice: to insert the record and then
      // to tell the filtered cursor what was written.
      const std::vector<uint8_t> image = PersonImage(other, c.Added);
      const int32_t slot = InsertImage(other, image);
      cursor.SaveChangeCounters();
      cursor.RecalcRangeAfterChange(slot, image.data(), nullptr);
      EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(c.Visible.size())) << c.Added;
      EXPECT_EQ(Ids(WalkForward(cursor)), c.Visible) << c.Added;
    }
    // Taking in single records must not drop the key list and fall back on another way of
    // filtering.
    EXPECT_EQ(cursor.KeyListActive(), order.KeyList);
  }
}

TEST(CursorNavigationTest, IndexNamesAndNumbers) {
  PeopleTable people;
  TDataCursor& cursor = people.Open();
  people.Fill(cursor, 10);
  EXPECT_EQ(cursor.GetActiveIndex(), kPrimaryIndexSlot);
  struct Case {
    std::string Name;
    int32_t Error;
    uint8_t Active;
  };
  // The cases run in order on one cursor. Names match whatever their case, and a refused name must
  // raise the error and still leave the active index as listed.
  const Case cases[] = {
      {"ById", 0, kById},
      {"byname", 0, kByName},
      {"", 0, kPrimaryIndexSlot},
      {"Sys Text", STORE_INVALIDINDEXNAME, kPrimaryIndexSlot},
      {"Nothing", STORE_INVALIDINDEXNAME, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ErrorCodeOf([&] { cursor.SetIndexName(c.Name); }), c.Error);
    EXPECT_EQ(cursor.GetActiveIndex(), c.Active);
  }
  // Slot numbers are checked like names: one without an index and one far too high give the same
  // error.
  EXPECT_EQ(ErrorCodeOf([&] { cursor.SetIndexNumber(6); }), STORE_INVALIDINDEXNAME);
  EXPECT_EQ(ErrorCodeOf([&] { cursor.SetIndexNumber(40); }), STORE_INVALIDINDEXNAME);
  cursor.SetIndexNumber(kTextIndexSlot);
  EXPECT_EQ(cursor.GetActiveIndex(), kTextIndexSlot);
  EXPECT_EQ(cursor.GetRecordCount(), 10);

  // Switching keeps the record; naming the active index again changes nothing.
  cursor.SetIndexName("ById");
  ASSERT_TRUE(cursor.SetToRecordNo(4));
  cursor.SetIndexName("ByName");
  EXPECT_EQ(Current(cursor).Id, 4);
  // The ten names run against the ids, so id 4 is entry 10 - 4 + 1 = 7 in ByName, and the next
  // step leads to id 3.
  EXPECT_EQ(cursor.GetRecordNo(), 7);
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  cursor.GetNextRecord(record);
  EXPECT_EQ(Current(cursor).Id, 3);
  // The name differs only in case from the active index, so this is no switch and the position
  // stays.
  cursor.SetIndexName("BYNAME");
  EXPECT_EQ(Current(cursor).Id, 3);
  cursor.SetIndexNumber(kNoActiveIndex);
  EXPECT_EQ(Current(cursor).Id, 3);
  EXPECT_EQ(cursor.GetRecordNo(), 0);
  cursor.SetIndexName("");
  EXPECT_EQ(cursor.GetActiveIndex(), kPrimaryIndexSlot);
  EXPECT_EQ(Current(cursor).Id, 3);
}

TEST(CursorNavigationTest, SetToCursorFindsTheOtherCursorsRecord) {
  PeopleTable people;
  TDataCursor& first = people.Open();
  people.Fill(first, 12);
  TDataCursor& second = people.Open();
  first.SetIndexName("ByName");
  // The fifth of twelve entries in ByName is id 12 - 5 + 1 = 8. The second cursor has to find it
  // under other indexes.
  ASSERT_TRUE(first.SetToRecordNo(5));
  for (const uint8_t index :
       {kNoActiveIndex, static_cast<uint8_t>(kById), static_cast<uint8_t>(kPrimaryIndexSlot)}) {
    SCOPED_TRACE(int{index});
    second.SetIndexNumber(index);
    // Each round starts away from the target, so a match cannot be left over from the round
    // before.
    second.SetToBegin();
    second.SetToCursor(first);
    EXPECT_EQ(Current(second), Current(first));
  }
  // A cursor that is not open, and a record outside this cursor's range.
  TDataCursor closed(people.Database());
  EXPECT_EQ(ErrorCodeOf([&] { second.SetToCursor(closed); }), STORE_RECNOTFOUND);
  second.SetIndexNumber(kById);
  const Person low{1, "", ""};
  const Person high{3, "", ""};
  const std::vector<uint8_t> start = testing_support::PersonImage(second, low);
  const std::vector<uint8_t> end = testing_support::PersonImage(second, high);
  // The range holds ids 1 to 3 and the first cursor still stands on id 8, so the record exists in
  // the table but cannot be reached here.
  second.SetRange(false, start, 0, end, 0);
  EXPECT_EQ(ErrorCodeOf([&] { second.SetToCursor(first); }), STORE_RECNOTFOUND);
  // The failed search must not leave the cursor looking as if its range were empty.
  EXPECT_FALSE(second.Bof() && second.Eof());
}

// A walk reads each record the cache holds where it lies, every byte of it up to the last
// field's, in every order and both ways, and leaves the cache's order of use as it found it.
TEST(CursorNavigationTest, WalksReadWholeCachedRecordsAndLeaveTheCacheOrder) {
  PeopleTable people;
  TDataCursor& cursor = people.Open();
  // Cities of the field's full length: the record's last bytes are the value's.
  for (int32_t id = 1; id <= 40; ++id) {
    // Each id gets a city of 19 equal letters, and neighbouring ids get different letters, so a
    // record cut short or taken from a neighbour differs in its last bytes.
    InsertPerson(cursor,
                 {id, "N" + std::to_string(id), std::string(19, static_cast<char>('a' + id % 26))});
  }
  TDataFile& file = *cursor.Table()->GetDataFile();
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  const auto stored = [&] {
    const TBuffer* buffer = file.CachedBuffer(cursor.GetPhysicalRecordNo());
    EXPECT_NE(buffer, nullptr);
    // An empty vector stands in when the record is not cached. The comparison at the caller then
    // fails too, and no null pointer is read.
    return buffer == nullptr ? std::vector<uint8_t>()
                             : std::vector<uint8_t>(buffer->Data(), buffer->Data() + record.size());
  };
  for (const char* index : {"", "ById", "ByName"}) {
    SCOPED_TRACE(index);
    cursor.SetIndexName(index);
    // The order is noted after the switch of index, so that only the two walks below are measured.
    const std::vector<int32_t> order = file.RecentUnits();
    ASSERT_EQ(order.size(), 40U);
    int32_t read = 0;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record) == 0) {
      EXPECT_EQ(record, stored()) << "forward, record " << cursor.GetPhysicalRecordNo();
      ++read;
    }
    cursor.SetToEnd();
    while (cursor.GetPriorRecord(record) == 0) {
      EXPECT_EQ(record, stored()) << "backward, record " << cursor.GetPhysicalRecordNo();
      ++read;
    }
    // Two walks over 40 records. Without this count a walk that stopped at once would pass the
    // comparisons unnoticed.
    EXPECT_EQ(read, 80);
    EXPECT_EQ(file.RecentUnits(), order);
  }
}

TEST(CursorNavigationTest, StepsAfterAnEditInTheMiddleOfAWalkMeetTheTableAsItIsNow) {
  // The people with even ids 2 to 600 fill several leaf pages of ById; a walk stops on id 300,
  // an edit lands beside it on the same leaf, and the walk goes on from there.
  struct Edit {
    const char* Name;
    std::vector<int32_t> Deleted;
    std::vector<int32_t> Inserted;
    bool ByOther;
  };
  // Setting the lowest bit turns an even start into the next odd number and keeps an odd one. For
  // 241 to 359 this gives 60 ids, none of them in the table yet.
  const auto odd = [](int32_t First, int32_t Last) {
    std::vector<int32_t> ids;
    for (int32_t id = First | 1; id <= Last; id += 2) ids.push_back(id);
    return ids;
  };
  // The deletes and inserts lie on both sides of 300, so each edit matters to the forward walk and
  // to the backward one. In the fourth, 9999 must turn up at the end of the forward walk and 0 at
  // the end of the backward one.
  const Edit edits[] = {
      {"neighbours deleted", {298, 302}, {}, true},
      {"neighbours inserted", {}, {299, 301}, true},
      {"a run that splits the leaf", {}, odd(241, 359), true},
      {"neighbours moved to the far ends", {298, 302}, {0, 9999}, true},
      {"the walker's own deletes and inserts", {296, 298, 302, 304}, {297, 303}, false},
  };
  for (const bool forward : {true, false}) {
    for (const Edit& edit : edits) {
      SCOPED_TRACE(::testing::Message() << edit.Name << (forward ? " forward" : " backward"));
      PeopleTable people;
      TDataCursor& cursor = people.Open();
      // Keyed by id and therefore sorted like ById, this map mirrors the table: it supplies the
      // slots for deleting and, after the edit, the records still to come.
      std::map<int32_t, int32_t> slots;
      for (int32_t id = 2; id <= 600; id += 2) {
        slots[id] = InsertPerson(cursor, PeopleTable::Numbered(id));
      }
      cursor.SetIndexNumber(kById);
      // With the walker as its own editor, the writes go through the very cursor whose position
      // must survive them.
      TDataCursor& editor = edit.ByOther ? people.Open() : cursor;
      std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
      const auto step = [&] {
        return forward ? cursor.GetNextRecord(record) : cursor.GetPriorRecord(record);
      };
      std::vector<int32_t> walked;
      if (forward) {
        cursor.SetToBegin();
      } else {
        cursor.SetToEnd();
      }
      // The test for an empty list has to come first, since back() needs an element. Going forward
      // the loop takes 150 steps, from 2 to 300, and going backward 151, from 600 to 300.
      while (walked.empty() || walked.back() != 300) {
        ASSERT_EQ(step(), 0);
        walked.push_back(Current(cursor).Id);
      }
      for (const int32_t id : edit.Deleted) {
        DeletePerson(editor, slots.at(id));
        slots.erase(id);
      }
      for (const int32_t id : edit.Inserted) {
        slots[id] = InsertPerson(editor, PeopleTable::Numbered(id));
      }
      // What was read before the edit stays as read, even if it was deleted since: a forward walk
      // has already met 298.
      std::vector<int32_t> expected = walked;
      if (forward) {
        // The first id above 300 comes next: 301 if it was inserted, 304 if 302 was deleted.
        for (auto at = slots.upper_bound(300); at != slots.end(); ++at) {
          expected.push_back(at->first);
        }
      } else {
        // A reverse iterator points at the element before its base, so this one starts at the
        // highest id below 300, for example 299 after the neighbours were inserted.
        for (auto at = std::make_reverse_iterator(slots.lower_bound(300)); at != slots.rend();
             ++at) {
          expected.push_back(at->first);
        }
      }
      while (step() == 0) {
        walked.push_back(Current(cursor).Id);
        // The buffer filled by the step must hold the same record the cursor now stands on, not
        // one read before the edit.
        ASSERT_EQ(PersonOf(cursor, record.data()).Id, walked.back());
      }
      EXPECT_EQ(walked, expected);
    }
  }
}

TEST(CursorNavigationTest, ReadAheadCountsRunsOfConsecutiveRecords) {
  PeopleTable people;
  TDataCursor& cursor = people.Open();
  people.Fill(cursor, 20);
  cursor.SetIndexNumber(kById);
  ASSERT_TRUE(cursor.SetToRecordNo(3));
  const int32_t requests = cursor.ReadAheadRequests();
  // The count includes the current record: ids 3 to 7 are the five asked for, and going backward
  // only ids 3, 2 and 1 are left of the ten.
  EXPECT_EQ(cursor.GetReadAheadCount(5, kReadAheadForward), 5);
  EXPECT_EQ(cursor.GetReadAheadCount(10, kReadAheadBackward), 3);
  // The counter is compared with its value before the two calls, because earlier moves may have
  // raised it.
  EXPECT_EQ(cursor.ReadAheadRequests(), requests + 2);
  // Descending ids run backward through the slots.
  cursor.SetIndexNumber(kByIdDescending);
  // The next ids lie in lower slots, so the run of consecutive records ahead ends with the current
  // one.
  EXPECT_EQ(cursor.GetReadAheadCount(4, kReadAheadForward), 1);
  cursor.SetIndexNumber(kNoActiveIndex);
  // The cursor still stands on id 3, so slots 3 to 20 make a run of 18, fewer than the 30 asked
  // for.
  EXPECT_EQ(cursor.GetReadAheadCount(30, kReadAheadForward), 18);
}

}  // namespace
}  // namespace tablestore
