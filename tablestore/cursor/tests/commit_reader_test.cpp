// Readers of another process's commits: while a helper process commits appends, changes of an
// indexed field and deletes in the index pages this process has cached, a walk of this process
// over the primary or a secondary index, forward or backward, with strict change detection or
// without, must show what a fresh session shows (one that opens the table anew, as another
// process would). A cursor opened after the commit returned walks the table after the commit. A
// cursor that stood on a record when the commit came goes on over the table as it was up to some
// record (with strict detection: none, it takes the commit in at its next move) and over the
// table after the commit from past that record on: never a record of both left out or met twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/cursor/tests/crash_test_support.h"
#include "tablestore/cursor/tests/cursor_test_support.h"
#include "tablestore/testing/helper_process.h"

namespace tablestore {
namespace commit_reader_test {
namespace {

using testing_support::CopyDirectory;
using testing_support::kByName;
using testing_support::PeopleDefinition;
using testing_support::PeopleTable;
using testing_support::Person;
using testing_support::PersonImage;
using testing_support::PersonOf;
using testing_support::SessionEngine;
using testing_support::THelperProcess;

// Enough people for three leaves of each index walked: the reader caches the leaves at both
// ends, and meets the commit where it walks on into a leaf in between.
constexpr int32_t kPeople = 240;

// One record as a walk meets it.
struct Row {
  int32_t RecordId = 0;
  Person Who;
  bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const Row& R) {
  return Out << R.RecordId << ":" << R.Who;
}

// The next record (Forward) or the prior one from where the cursor stands; none at the end.
std::optional<Row> Step(TDataCursor& Cursor, bool Forward) {
  std::vector<uint8_t> record(static_cast<size_t>(Cursor.GetRecordSize()));
  const uint16_t code = Forward ? Cursor.GetNextRecord(record) : Cursor.GetPriorRecord(record);
  if (code != 0) return std::nullopt;
  return Row{TDataCursor::GetRecordID(record.data()), PersonOf(Cursor, record.data())};
}

// The records from where the cursor stands to the end of its walk.
std::vector<Row> WalkOn(TDataCursor& Cursor, bool Forward) {
  std::vector<Row> rows;
  for (std::optional<Row> row = Step(Cursor, Forward); row; row = Step(Cursor, Forward)) {
    rows.push_back(*row);
  }
  return rows;
}

std::vector<Row> Walk(TDataCursor& Cursor, bool Forward) {
  if (Forward) {
    Cursor.SetToBegin();
  } else {
    Cursor.SetToEnd();
  }
  return WalkOn(Cursor, Forward);
}

// A cursor on the people table of the database, open, on the index; it goes with its database.
TDataCursor& OpenPeople(TDataDirectory& Database, uint8_t Index) {
  auto* cursor = new TDataCursor(Database);
  cursor->SetTableName("People");
  cursor->OpenCursor();
  cursor->SetIndexNumber(Index);
  return *cursor;
}

// The table as a new session finds it, walked over the index.
std::vector<Row> FreshWalk(SessionEngine& Engine, const std::string& Directory, uint8_t Index,
                           bool Forward) {
  TDataSession& session = Engine.NewSession();
  const std::vector<Row> rows =
      Walk(OpenPeople(*session.OpenDataDirectory("Db", Directory), Index), Forward);
  Engine.FreeSession(session);
  return rows;
}

// How many records the first leaf of the walk holds: a new session's cursor goes from the edge
// until its table's cache takes in another index page.
size_t FirstLeafRecords(SessionEngine& Engine, const std::string& Directory, uint8_t Index,
                        bool Forward) {
  TDataSession& session = Engine.NewSession();
  TDataCursor& cursor = OpenPeople(*session.OpenDataDirectory("Db", Directory), Index);
  if (Forward) {
    cursor.SetToBegin();
  } else {
    cursor.SetToEnd();
  }
  const int32_t pages = cursor.Table()->GetIndexFile()->CachedCount();
  size_t records = 0;
  while (Step(cursor, Forward) && cursor.Table()->GetIndexFile()->CachedCount() == pages) {
    ++records;
  }
  Engine.FreeSession(session);
  return records;
}

// Whether A comes before B in the walk: the primary index orders by RecordID, ByName by name
// (none is NULL) and RecordID.
bool Before(const Row& A, const Row& B, uint8_t Index, bool Forward) {
  const auto key = [Index](const Row& R) {
    return std::make_pair(Index == kByName ? *R.Who.Name : std::string(), R.RecordId);
  };
  return Forward ? key(A) < key(B) : key(B) < key(A);
}

// Whether Rest, what a cursor standing on Before[Start] met after the commit, is the table
// before it (Before) from there on up to some record S, then the table after it (After) from
// past S on; with AtOnce S is the record the cursor stood on.
bool SwitchesOnce(const std::vector<Row>& Rest, const std::vector<Row>& BeforeRows,
                  const std::vector<Row>& After, size_t Start, uint8_t Index, bool Forward,
                  bool AtOnce) {
  const size_t last = AtOnce ? Start : BeforeRows.size() - 1;
  for (size_t s = Start; s <= last; ++s) {
    std::vector<Row> expected(BeforeRows.begin() + static_cast<std::ptrdiff_t>(Start) + 1,
                              BeforeRows.begin() + static_cast<std::ptrdiff_t>(s) + 1);
    for (const Row& row : After) {
      if (Before(BeforeRows[s], row, Index, Forward)) expected.push_back(row);
    }
    if (expected == Rest) return true;
  }
  return false;
}

enum class Change { Append, Rename, Delete };

const char* Describe(Change What) {
  const char* what[] = {"appends", "renames", "deletes"};
  return what[static_cast<int>(What)];
}

// A walk over an index, one way: the table before the commit as it meets it, and the place its
// readers stand on when the commit comes, the last record but one of its first leaf.
struct Place {
  uint8_t Index;
  bool Forward;
  std::vector<Row> Before;
  size_t Start = 0;
};

std::string Describe(const Place& P) {
  return std::string(P.Index == kByName ? "by name" : "by RecordID") +
         (P.Forward ? " forward" : " backward");
}

// A reader of the table in a session of its own (as another process would be), with a cursor
// on the place's index that has cached the leaf at the far end of its walk, then walked from
// the near end on to the place.
TDataCursor& PlaceReader(SessionEngine& Engine, const std::string& Directory, const Place& P,
                         bool Strict) {
  TDataSession& session = Engine.NewSession();
  session.SetStrictChangeDetection(Strict);
  TDataCursor& cursor = OpenPeople(*session.OpenDataDirectory("Db", Directory), P.Index);
  for (const bool farEnd : {true, false}) {
    if (P.Forward == farEnd) {
      cursor.SetToEnd();
    } else {
      cursor.SetToBegin();
    }
    if (farEnd) EXPECT_TRUE(Step(cursor, !P.Forward));
  }
  for (size_t i = 0; i <= P.Start; ++i) EXPECT_EQ(Step(cursor, P.Forward), P.Before[i]);
  return cursor;
}

// The changes of the commit around a place (the record the readers stand on and the one after
// it, the last of the leaf): two people appended between the two (by RecordID at the table's
// end, in the leaf the readers cached there), the two renamed to the far end of the names, or
// the two deleted. Appended people get ids from FirstId on.
std::string Changes(Change What, const Place& P, int32_t FirstId) {
  const Row& here = P.Before[P.Start];
  const Row& next = P.Before[P.Start + 1];
  std::string changes;
  switch (What) {
    case Change::Append: {
      // Names that sort between the two, whichever way the walk goes.
      const std::string lower = *(P.Forward ? here : next).Who.Name;
      for (const char last : {'a', 'b'}) {
        changes += "\ta " + std::to_string(FirstId + (last - 'a')) + " " + lower + last;
      }
      break;
    }
    case Change::Rename:
      for (const Row* row : {&here, &next}) {
        changes += "\tc " + std::to_string(row->Who.Id) + " Z" + std::to_string(row->Who.Id);
      }
      break;
    case Change::Delete:
      for (const Row* row : {&here, &next}) changes += "\td " + std::to_string(row->Who.Id);
      break;
  }
  return changes;
}

// The people table with people 1 to kPeople in the directory.
void MakePeople(SessionEngine& Engine, const std::string& Directory) {
  TDataSession& session = Engine.NewSession();
  TDataDirectory* database = session.OpenDataDirectory("Db", Directory);
  testing_support::CreateTestTable(*database, "People", PeopleDefinition());
  auto* filler = new TDataCursor(*database);
  filler->SetTableName("People");
  filler->SetExclusive(true);
  filler->OpenCursor();
  for (int32_t id = 1; id <= kPeople; ++id) {
    std::vector<uint8_t> image = PersonImage(*filler, PeopleTable::Numbered(id));
    filler->AppendRecord(image, {.ComputeHash = true});
  }
  filler->CloseCursor();
  Engine.FreeSession(session);
}

// A reader placed before the commit: strict change detection or not, and whether it opens a new
// cursor after the commit or goes on with the one that stood on the place.
struct Reader {
  const Place* At;
  bool Strict;
  bool NewCursor;
  TDataCursor* Cursor;
};

TEST(CommitReaderTest, AWalkShowsAnotherProcesssCommitWholeOrFromOneRecordOn) {
  SessionEngine engine;
  ::testing_support::TempDir base;
  MakePeople(engine, base.dir());
  std::vector<Place> places;
  for (const uint8_t index : {static_cast<uint8_t>(kPrimaryIndexSlot), kByName}) {
    for (const bool forward : {true, false}) {
      Place& place = places.emplace_back(Place{index, forward, {}});
      place.Before = FreshWalk(engine, base.dir(), index, forward);
      const size_t leaf = FirstLeafRecords(engine, base.dir(), index, forward);
      ASSERT_GE(leaf, 2u) << Describe(place);
      ASSERT_LT(leaf + 2, place.Before.size()) << Describe(place) << " has one leaf only";
      place.Start = leaf - 2;
    }
  }
  THelperProcess writer({"commit-series"});
  for (const Change what : {Change::Append, Change::Rename, Change::Delete}) {
    SCOPED_TRACE(Describe(what));
    ::testing_support::TempDir work;
    CopyDirectory(base.dir(), work.dir());
    // Readers alike at each place, each in a session of its own; one commit changes the table
    // around every place.
    std::vector<Reader> readers;
    std::string changes;
    for (const Place& place : places) {
      for (const bool strict : {true, false}) {
        for (const bool newCursor : {true, false}) {
          TDataCursor& cursor = PlaceReader(engine, work.dir(), place, strict);
          readers.push_back({&place, strict, newCursor, &cursor});
        }
      }
      const auto at = static_cast<int32_t>(&place - places.data());
      changes += Changes(what, place, kPeople + 1 + 2 * at);
    }
    writer.WriteLine(work.dir() + changes);
    ASSERT_EQ(writer.ReadLine(), "done");
    std::vector<std::vector<Row>> afterAt;
    for (const Place& place : places) {
      afterAt.push_back(FreshWalk(engine, work.dir(), place.Index, place.Forward));
    }
    for (const Reader& reader : readers) {
      const Place& place = *reader.At;
      SCOPED_TRACE(Describe(place) + (reader.Strict ? " strict" : " lax") +
                   (reader.NewCursor ? ", a new cursor" : ", the cursor on the place"));
      const std::vector<Row>& after = afterAt[static_cast<size_t>(&place - places.data())];
      if (reader.NewCursor) {
        EXPECT_EQ(Walk(OpenPeople(reader.Cursor->Database(), place.Index), place.Forward), after);
      } else {
        const std::vector<Row> rest = WalkOn(*reader.Cursor, place.Forward);
        EXPECT_TRUE(SwitchesOnce(rest, place.Before, after, place.Start, place.Index, place.Forward,
                                 reader.Strict))
            << "met " << ::testing::PrintToString(rest);
      }
      engine.FreeSession(reader.Cursor->Database().Session());
    }
  }
}

}  // namespace
}  // namespace commit_reader_test
}  // namespace tablestore
