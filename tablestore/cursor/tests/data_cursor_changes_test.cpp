// Change detection: a cursor notices what other cursors of its table, other sessions and other
// processes changed, and stays on its record or the nearest one; before the first record, after
// the last or without a record it stays so. StrictChangeDetection makes every move look at the
// files; without it a cursor notices changes made in its own process and those Refresh reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tablestore/cursor/tests/cursor_test_support.h"
#include "tablestore/testing/helper_command.h"
#include "tablestore/testing/helper_process.h"

namespace tablestore {
namespace {

using testing_support::Current;
using testing_support::DeletePerson;
using testing_support::Ids;
using testing_support::InsertPerson;
using testing_support::kById;
using testing_support::PeopleTable;
using testing_support::Person;
using testing_support::RunHelper;
using testing_support::WalkForward;

std::vector<uint8_t> RecordBuffer(const TDataCursor& Cursor) {
  return std::vector<uint8_t>(static_cast<size_t>(Cursor.GetRecordSize()));
}

// What the reader's next moves meet after the writer changed the table.
struct EdgeCase {
  const char* What;
  // Where the reader stands: 0 before the first record, -1 after the last, else that id.
  int32_t Position;
  // The writer inserts these ids (deletes the negated ones).
  std::vector<int32_t> Changes;
  // The reader's moves after the change: "n" next, "p" prior, and the id each meets (0: the end
  // of the table).
  std::string Moves;
  std::vector<int32_t> Met;
};

class CursorChangesTest : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(CursorChangesTest, AReaderKeepsItsPlaceWhenAnotherCursorChangesTheTable) {
  const EdgeCase& c = GetParam();
  PeopleTable people;
  TDataCursor& writer = people.Open();
  std::vector<int32_t> slots(20, 0);
  for (const int32_t id : {20, 30, 40})
    slots[static_cast<size_t>(id / 10)] = InsertPerson(writer, PeopleTable::Numbered(id));
  TDataCursor& reader = people.Open();
  reader.SetIndexName("ById");
  std::vector<uint8_t> record = RecordBuffer(reader);
  if (c.Position == 0) {
    reader.SetToBegin();
  } else if (c.Position < 0) {
    reader.SetToEnd();
  } else {
    reader.SetToBegin();
    while (reader.GetNextRecord(record) == 0 && Current(reader).Id != c.Position) {
    }
  }
  for (const int32_t change : c.Changes) {
    if (change > 0) {
      InsertPerson(writer, PeopleTable::Numbered(change));
    } else {
      DeletePerson(writer, slots[static_cast<size_t>(-change / 10)]);
    }
  }
  std::vector<int32_t> met;
  for (const char move : c.Moves) {
    const uint16_t code =
        move == 'n' ? reader.GetNextRecord(record) : reader.GetPriorRecord(record);
    met.push_back(code == 0 ? Current(reader).Id : 0);
  }
  EXPECT_EQ(met, c.Met);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, CursorChangesTest,
    ::testing::Values(
        EdgeCase{"on a record, others inserted before and after",
                 30,
                 {25, 35},
                 "nnnpppp",
                 {35, 40, 0, 40, 35, 30, 25}},
        EdgeCase{"before the first record, a new first one", 0, {10}, "nnp", {10, 20, 10}},
        EdgeCase{"after the last record, a new last one", -1, {50}, "npp", {0, 50, 40}},
        EdgeCase{"on a record that is deleted, then on the nearest one", 30, {-30}, "pn", {20, 40}},
        EdgeCase{"on a record that is deleted, the next one after it", 30, {-30}, "np", {40, 20}},
        EdgeCase{"on a record that is deleted with the one after it",
                 20,
                 {-20, -30},
                 "nnp",
                 {40, 0, 40}},
        EdgeCase{"on the last record, deleted", 40, {-40}, "np", {0, 30}},
        EdgeCase{"on the first record, deleted", 20, {-20}, "pn", {0, 30}}),
    [](const ::testing::TestParamInfo<EdgeCase>& Info) {
      std::string name = Info.param.What;
      std::replace_if(
          name.begin(), name.end(), [](char C) { return !std::isalnum(C); }, '_');
      return name;
    });

TEST(CursorChangeDetectionTest, ACursorWithoutARecordFindsTheFirstOneInserted) {
  PeopleTable people;
  TDataCursor& reader = people.Open();
  TDataCursor& writer = people.Open();
  reader.SetToBegin();
  EXPECT_TRUE(reader.Bof() && reader.Eof());
  InsertPerson(writer, PeopleTable::Numbered(7));
  std::vector<uint8_t> record = RecordBuffer(reader);
  ASSERT_EQ(reader.GetNextRecord(record), 0);
  EXPECT_EQ(Current(reader).Id, 7);
  EXPECT_EQ(reader.GetRecordCount(), 1);
}

// Another session of the process, or another process, inserts records while the reader stands on
// a record. Strict detection shows them at the next move; without it Refresh does.
struct SharingCase {
  const char* What;
  bool OtherProcess;
  bool Strict;
  // The reader's caches are dropped after the change, so that its next page read misses and
  // meets the change (the walk then starts again from the restored position).
  bool Miss = false;
};

class CursorSharingTest : public ::testing::TestWithParam<SharingCase> {};

TEST_P(CursorSharingTest, ChangesOfOthersAreSeen) {
  const SharingCase& c = GetParam();
  PeopleTable people;
  TDataCursor& reader = people.Open();
  people.Fill(reader, 100);
  people.Session().SetStrictChangeDetection(c.Strict);
  reader.SetIndexName("ById");
  ASSERT_TRUE(reader.SetToRecordNo(50));
  // Read everything once so that the reader's caches hold the table as it was.
  EXPECT_EQ(WalkForward(reader).size(), 100u);
  ASSERT_TRUE(reader.SetToRecordNo(50));
  if (c.OtherProcess) {
    ASSERT_EQ(RunHelper({"cursor-insert", people.Dir().dir(), "101", "200"}),
              testing_support::kHelperGranted);
  } else {
    TDataSession& other = people.Engine().NewSession();
    TDataDirectory* database = other.OpenDataDirectory("Db", people.Dir().dir());
    TDataCursor& writer = people.Open(false, database);
    for (int32_t id = 101; id <= 300; ++id) InsertPerson(writer, PeopleTable::Numbered(id));
    writer.CloseCursor();
  }
  std::vector<uint8_t> record = RecordBuffer(reader);
  if (c.Miss) {
    reader.Table()->GetIndexFile()->ClearBuffers();
    reader.Table()->GetDataFile()->ClearBuffers();
  }
  if (c.Strict || c.Miss) {
    ASSERT_EQ(reader.GetNextRecord(record), 0);
    EXPECT_EQ(Current(reader).Id, 51);
    EXPECT_EQ(reader.GetRecordCount(), 300);
  } else {
    EXPECT_EQ(reader.GetRecordCount(), 100) << "nothing looked at the files yet";
    reader.Refresh();
    EXPECT_EQ(reader.GetRecordCount(), 300);
    EXPECT_EQ(Current(reader).Id, 50);
  }
  // The rest of the walk meets every record once, in order.
  std::vector<int32_t> rest;
  while (reader.GetNextRecord(record) == 0) rest.push_back(Current(reader).Id);
  EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end()));
  EXPECT_EQ(std::set<int32_t>(rest.begin(), rest.end()).size(), rest.size());
  EXPECT_EQ(rest.back(), 300);
  EXPECT_EQ(Ids(WalkForward(reader)).size(), 300u);
}

INSTANTIATE_TEST_SUITE_P(Sessions, CursorSharingTest,
                         ::testing::Values(SharingCase{"SessionStrict", false, true},
                                           SharingCase{"SessionLax", false, false},
                                           SharingCase{"ProcessStrict", true, true},
                                           SharingCase{"ProcessLax", true, false},
                                           SharingCase{"ProcessLaxMiss", true, false, true}),
                         [](const ::testing::TestParamInfo<SharingCase>& Info) {
                           return Info.param.What;
                         });

// Locking a record or the table after another user changed the table takes the change in and
// puts the cursor back on its record, whose number moved.
TEST(CursorSharingLockTest, ALockAfterAnotherUsersChangeResynchronisesToTheRecord) {
  for (const bool wholeTable : {false, true}) {
    SCOPED_TRACE(wholeTable ? "table lock" : "record lock");
    PeopleTable people;
    TDataCursor& reader = people.Open();
    const std::vector<int32_t> slots = people.Fill(reader, 30);
    reader.SetIndexName("ById");
    ASSERT_TRUE(reader.SetToRecordNo(20));
    TDataSession& other = people.Engine().NewSession();
    TDataCursor& writer = people.Open(false, other.OpenDataDirectory("Db", people.Dir().dir()));
    for (int32_t i = 0; i < 5; ++i) DeletePerson(writer, slots[static_cast<size_t>(i)]);
    writer.CloseCursor();
    EXPECT_EQ(reader.GetRecordNo(), 20) << "nothing looked at the files yet";
    if (wholeTable) {
      reader.LockTable();
    } else {
      reader.LockRecord(0);
    }
    EXPECT_EQ(Current(reader).Id, 20);
    EXPECT_EQ(reader.GetRecordNo(), 15);
    EXPECT_EQ(reader.GetRecordCount(), 25);
    if (wholeTable) {
      reader.UnlockTable();
    } else {
      reader.UnlockRecord(0);
    }
  }
}

// Another process inserts records while a filter is being evaluated: the evaluation meets the
// change at its next page read and starts again over the grown table, so that the filter holds
// the new records too.
TEST(CursorFilterSharingTest, AnEvaluationMeetingAnotherProcessesChangeStartsAgain) {
  PeopleTable people;
  TDataCursor& reader = people.Open();
  people.Fill(reader, 20);
  int32_t calls = 0;
  int32_t helper = -1;
  TFilter* filter = reader.AddFilter(
      nullptr, {}, {},
      [&](TObject* /*Data*/, TDataCursor& Cursor, const uint8_t* Record, int32_t /*RecordNo*/) {
        if (++calls == 5) {
          helper = RunHelper({"cursor-insert", people.Dir().dir(), "101", "10"});
          // The reader's next read misses its caches and meets the change.
          Cursor.Table()->GetDataFile()->ClearBuffers();
          Cursor.Table()->GetIndexFile()->ClearBuffers();
        }
        return testing_support::PersonOf(Cursor, Record).City == "Oslo";
      });
  reader.ActivateFilter(filter);
  ASSERT_EQ(helper, testing_support::kHelperGranted);
  // Five records of the first pass, then all thirty again.
  EXPECT_EQ(calls, 5 + 30);
  std::vector<int32_t> oslo;
  for (int32_t id = 1; id <= 110; id = id == 20 ? 101 : id + 1) {
    if (PeopleTable::Numbered(id).City == "Oslo") oslo.push_back(id);
  }
  EXPECT_EQ(reader.GetRecordCount(), static_cast<int32_t>(oslo.size()));
  EXPECT_EQ(Ids(WalkForward(reader)), oslo);
}

// Another process commits while a cursor of this process, catching up with a change made through
// another cursor of its session, has not yet walked the index its filter uses: the walk meets
// the committed entries (records beyond the last one it knew of; with many, a tree grown anew)
// and takes them in, instead of refusing them as corrupt.
TEST(CursorFilterSharingTest, AWalkAfterAnotherProcessesCommitTakesItsRecordsIn) {
  for (const int32_t committed : {3, 200}) {
    SCOPED_TRACE(committed);
    PeopleTable people;
    {
      TDataCursor& filler = people.Open();
      people.Fill(filler, 30);
      filler.CloseCursor();
    }
    testing_support::THelperProcess walker({"walk-while-another-commits", people.Dir().dir()});
    ASSERT_EQ(walker.ReadLine(), "ready");
    TDataCursor& writer = people.Open();
    for (int32_t id = 101; id < 101 + committed; ++id) {
      InsertPerson(writer, PeopleTable::Numbered(id));
    }
    writer.CloseCursor();
    walker.Release();
    // The thirty, the one appended in the walker's session and those of this process.
    EXPECT_EQ(walker.ReadLine(), std::to_string(31 + committed));
    EXPECT_EQ(walker.Wait(), testing_support::kHelperGranted);
  }
}

TEST(CursorChangeDetectionTest, ExclusiveAndUnlockableCursorsNeverReportChanges) {
  PeopleTable people;
  {
    TDataCursor& writer = people.Open();
    people.Fill(writer, 3);
    writer.CloseCursor();
  }
  TDataCursor& exclusive = people.Open(true);
  EXPECT_FALSE(exclusive.NotLockable());
  InsertPerson(exclusive, PeopleTable::Numbered(4));
  EXPECT_FALSE(exclusive.TableChanged());
  EXPECT_FALSE(exclusive.CheckForChangesStrict());
}

}  // namespace
}  // namespace tablestore
