// Key search, locate and ranges: exact and nearest searches, partial keys over leading fields
// and the first characters of a string, non-unique and case-insensitive indexes, searching by a
// record's key, ranges and their bounds, locating the record of field values through a matching
// index, and which index matches a field list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tablestore/cursor/tests/cursor_test_support.h"

namespace tablestore {
namespace {

using testing_support::Current;
using testing_support::DeletePerson;
using testing_support::ErrorCodeOf;
using testing_support::Ids;
using testing_support::InsertPerson;
using testing_support::kByCityName;
using testing_support::kById;
using testing_support::kByIdDescending;
using testing_support::kByName;
using testing_support::kByNameNoCase;
using testing_support::PeopleTable;
using testing_support::Person;
using testing_support::PersonImage;
using testing_support::WalkForward;

// People whose names and cities make partial, non-unique and case-insensitive searches tell.
const std::vector<Person>& Roster() {
  // The ids follow the order of insertion, so slots_[Id - 1] is a person's slot, and the seek
  // cases below use the id as the RecordID too. The expected landings in all tests depend on this
  // order, as equal keys are ordered by RecordID.
  static const std::vector<Person> roster = {
      {1, "Anna", "Oslo"},  {2, "Bob", "Rome"},  {3, "Annabel", "Bern"},
      {4, "bob", "Oslo"},   {5, "Carl", "Rome"}, {6, "Bob", "Oslo"},
      {7, "Anne", "Rome"},  {8, "ANNA", "Bern"}, {9, std::nullopt, "Oslo"},
      {10, "Dora", "Bern"}, {11, "Eve", "Rome"}, {12, "Anton", "Oslo"},
  };
  return roster;
}

class CursorSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const Person& person : Roster()) slots_.push_back(InsertPerson(cursor_, person));
  }
  std::vector<uint8_t> Image(const Person& P) const { return PersonImage(cursor_, P); }
  std::vector<uint8_t> Record() const {
    return std::vector<uint8_t>(static_cast<size_t>(cursor_.GetRecordSize()));
  }
  // FindKey with a record holding the person's values.
  bool Find(const Person& P, int32_t FieldCount, int32_t PartialLength, bool Nearest) {
    // Takes the field count before the partial length, while FindKey wants it last. The record
    // handed out is compared with the cursor's current one on a miss as well, so each search also
    // checks that the two agree.
    std::vector<uint8_t> out = Record();
    const bool found = cursor_.FindKey(false, Image(P), out, PartialLength, Nearest, FieldCount);
    EXPECT_EQ(testing_support::PersonOf(cursor_, out.data()), Current(cursor_));
    return found;
  }

  PeopleTable people_;
  // Opened from people_, which must stay declared before it, as members are initialized in the
  // order of their declaration.
  TDataCursor& cursor_ = people_.Open();
  std::vector<int32_t> slots_;
};

TEST_F(CursorSearchTest, FindKeyExactlyAndToTheNearest) {
  // Index 6 is the person with id 7. The gap between 6 and 8 is what the misses below aim at.
  DeletePerson(cursor_, slots_[6]);
  cursor_.SetIndexNumber(kById);
  struct Case {
    const char* What;
    // The id the cursor is put on first, so that a search that stays and one that moves can be
    // told apart.
    int32_t Start;
    int32_t Id;
    bool Nearest;
    // Only an exact hit gives true; a nearest search that lands on a neighbour returns false and
    // has still moved the cursor.
    bool Found;
    int32_t Lands;
  };
  const Case cases[] = {
      {"exact", 3, 5, false, true, 5},
      {"exact miss stays", 3, 7, false, false, 3},
      {"nearest miss goes on", 3, 7, true, false, 8},
      {"nearest past the end is the last", 3, 99, true, false, 12},
      {"nearest before the first is the first", 5, -4, true, false, 1},
      {"exact miss past the end stays", 5, 99, false, false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // A field count of 0 and a partial length of 0 ask for the whole key, and the empty output
    // means that no record is handed out.
    ASSERT_TRUE(cursor_.FindKey(false, Image({c.Start, "", ""}), {}, 0, false, 0));
    EXPECT_EQ(Find({c.Id, "", ""}, 0, 0, c.Nearest), c.Found);
    EXPECT_EQ(Current(cursor_).Id, c.Lands);
    // Searches past either end also stop on a record, so neither flag is set.
    EXPECT_FALSE(cursor_.Bof());
    EXPECT_FALSE(cursor_.Eof());
  }
  // A key given as a key, and on the descending index.
  std::vector<uint8_t> key(static_cast<size_t>(cursor_.GetBookmarkSize()));
  ASSERT_TRUE(cursor_.FindKey(false, Image({9, "", ""}), {}, 0, false, 0));
  cursor_.GetBookmark(key);
  // Moves away from 9 first, so that the search with the bookmark has to do the work.
  cursor_.SetToBegin();
  EXPECT_TRUE(cursor_.FindKey(true, key, {}, 0, false, 0));
  EXPECT_EQ(Current(cursor_).Id, 9);
  cursor_.SetIndexNumber(kByIdDescending);
  // In descending order the entry that follows the missing 7 is 6, where the ascending index gave
  // 8.
  EXPECT_FALSE(Find({7, "", ""}, 0, 0, true));
  EXPECT_EQ(Current(cursor_).Id, 6) << "the nearest entry after 7 in descending order";
}

TEST_F(CursorSearchTest, PartialKeysAndNonUniqueIndexes) {
  struct Case {
    const char* What;
    uint8_t Index;
    Person Values;
    // The number of leading fields that must match whole. A partial length then applies to the
    // field behind them: with 1 and 2, the city Oslo counts in full and the name "Boz" only as
    // "Bo", which finds Bob, id 6.
    int32_t FieldCount;
    int32_t PartialLength;
    bool Found;
    int32_t Lands;
  };
  // The order of the cases matters: the miss on "Bz" stays on 5 because the case before it landed
  // there in the same index. In ByName capitals sort before small letters and a null name first;
  // among equal names the lowest RecordID comes first, so Bob is 2 and not 6.
  const Case cases[] = {
      {"three characters", kByName, {0, "Annxyz", ""}, 0, 3, true, 1},
      {"the first record of a name", kByName, {0, "Bob", ""}, 0, 0, true, 2},
      {"one character", kByName, {0, "C", ""}, 0, 1, true, 5},
      {"no name with the prefix", kByName, {0, "Bz", ""}, 0, 2, false, 5},
      {"case-insensitive", kByNameNoCase, {0, "bOB", ""}, 0, 0, true, 2},
      {"case-insensitive prefix", kByNameNoCase, {0, "anN", ""}, 0, 3, true, 1},
      {"the first field", kByCityName, {0, "", "Rome"}, 1, 0, true, 7},
      {"the first field and two characters", kByCityName, {0, "Boz", "Oslo"}, 1, 2, true, 6},
      {"a partial length beyond the key", kByName, {0, "Eve", ""}, 0, 5000, true, 11},
      {"a null name", kByName, {0, std::nullopt, ""}, 0, 0, true, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    cursor_.SetIndexNumber(c.Index);
    EXPECT_EQ(Find(c.Values, c.FieldCount, c.PartialLength, false), c.Found);
    EXPECT_EQ(Current(cursor_).Id, c.Lands);
  }
}

TEST_F(CursorSearchTest, RecordKeysAndSeeks) {
  cursor_.SetIndexNumber(kByName);
  std::vector<uint8_t> out = Record();
  // A non-unique index's key ends with the RecordID, which an exact descent leaves open.
  std::vector<uint8_t> bob = Image({0, "Bob", ""});
  // No record has the RecordID 999, and the search finds Bob all the same.
  TDataCursor::SetRecordID(bob.data(), 999);
  EXPECT_TRUE(cursor_.FindRecordKey(bob.data(), out));
  EXPECT_EQ(testing_support::PersonOf(cursor_, out.data()).Name, "Bob");
  EXPECT_FALSE(cursor_.FindRecordKey(Image({0, "Zed", ""}).data(), out));

  cursor_.SetIndexNumber(kByCityName);
  struct Case {
    Person Values;
    int32_t RecordId;
    int32_t FieldCount;
    bool Result;
    int32_t Lands;
  };
  // Every key field with another RecordID is not the record; with its own it is.
  const Case cases[] = {
      {{0, "Anton", "Oslo"}, 0, 0, false, 12}, {{0, "Dora", "Bern"}, 10, 2, true, 10},
      {{0, "x", "Oslo"}, 0, 1, true, 9},       {{0, "x", "Zurich"}, 0, 1, true, 11},
      {{0, "x", "Paris"}, 0, 1, false, 7},
  };
  for (const Case& c : cases) {
    // Reads the name without a check, so each case has to give one.
    SCOPED_TRACE(*c.Values.Name + " " + c.Values.City);
    const std::vector<uint8_t> image = PersonImage(cursor_, c.Values, c.RecordId);
    EXPECT_EQ(cursor_.SeekRecordKey(image.data(), c.FieldCount), c.Result);
    EXPECT_EQ(Current(cursor_).Id, c.Lands);
    EXPECT_FALSE(cursor_.Eof());
  }
}

TEST_F(CursorSearchTest, RangesBoundTheRecords) {
  DeletePerson(cursor_, slots_[6]);
  cursor_.SetIndexNumber(kById);
  const auto range = [&](int32_t From, int32_t To) {
    cursor_.SetRange(false, Image({From, "", ""}), 0, Image({To, "", ""}), 0);
  };
  // The bounds are both included. Of 3 to 9 the deleted 7 is missing, which leaves six records.
  range(3, 9);
  EXPECT_TRUE(cursor_.RangeActive());
  EXPECT_EQ(Ids(WalkForward(cursor_)), (std::vector<int32_t>{3, 4, 5, 6, 8, 9}));
  EXPECT_EQ(cursor_.GetRecordCount(), 6);
  // A position in the whole index and not an id: 3 is the third entry. An empty range gives 0 for
  // both ends.
  EXPECT_EQ(cursor_.RangeFirst(), 3);
  ASSERT_TRUE(cursor_.SetToRecordNo(1));
  EXPECT_EQ(Current(cursor_).Id, 3);
  EXPECT_EQ(cursor_.GetRecordNo(), 1);
  // Record numbers count within the range, so the fifth of 3, 4, 5, 6, 8, 9 is 8. Number 7 is
  // beyond the six and leaves the cursor at the end.
  ASSERT_TRUE(cursor_.SetToRecordNo(5));
  EXPECT_EQ(Current(cursor_).Id, 8);
  EXPECT_FALSE(cursor_.SetToRecordNo(7));
  EXPECT_TRUE(cursor_.Eof());
  struct Case {
    const char* What;
    int32_t Id;
    bool Found;
    int32_t Lands;
  };
  // A nearest search is held inside the range: a key below it lands on the first record, 3, and
  // one above it on the last, 9.
  const Case cases[] = {
      {"inside", 5, true, 5},
      {"a gap inside", 7, false, 8},
      {"below the range", 1, false, 3},
      {"above the range", 11, false, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(Find({c.Id, "", ""}, 0, 0, true), c.Found);
    EXPECT_EQ(Current(cursor_).Id, c.Lands);
  }
  // Bounds that hold nothing.
  range(9, 3);
  EXPECT_EQ(cursor_.GetRecordCount(), 0);
  EXPECT_EQ(cursor_.RangeFirst(), 0);
  EXPECT_EQ(cursor_.RangeLast(), 0);
  cursor_.SetToBegin();
  EXPECT_TRUE(cursor_.Bof() && cursor_.Eof());
  range(7, 7);
  // These bounds are in order, but their only id was deleted, so the range is as empty as the
  // reversed one.
  EXPECT_EQ(cursor_.GetRecordCount(), 0);
  EXPECT_TRUE(WalkForward(cursor_).empty());
  // Only a lower bound; then no range.
  cursor_.SetRange(false, Image({10, "", ""}), 0, {}, 0);
  EXPECT_EQ(Ids(WalkForward(cursor_)), (std::vector<int32_t>{10, 11, 12}));
  cursor_.ResetRange();
  EXPECT_FALSE(cursor_.RangeActive());
  EXPECT_EQ(cursor_.GetRecordCount(), 11);
  // A partial range on the first of two fields keeps every record of a city, by name.
  cursor_.SetIndexNumber(kByCityName);
  const std::vector<uint8_t> oslo = Image({0, "", "Oslo"});
  // The same image serves as both bounds, with only the city compared; its empty name plays no
  // part.
  cursor_.SetRange(false, oslo, 1, oslo, 1);
  EXPECT_EQ(Ids(WalkForward(cursor_)), (std::vector<int32_t>{9, 1, 12, 6, 4}));
  // Switching the index removes the range.
  cursor_.SetIndexNumber(kById);
  EXPECT_FALSE(cursor_.RangeActive());
  EXPECT_EQ(cursor_.GetRecordCount(), 11);
}

TEST_F(CursorSearchTest, LocateThroughAMatchingIndex) {
  cursor_.SetIndexNumber(kById);
  // Field numbers start at 1: the id is 1, the name 2 and the city 3. The output record is checked
  // only on a hit.
  const auto locate = [&](std::vector<int16_t> Fields, const Person& Values, int32_t Partial,
                          bool CaseInsensitive) {
    std::vector<uint8_t> out = Record();
    const bool found = cursor_.Locate(static_cast<int32_t>(Fields.size()), Fields, out, Partial,
                                      CaseInsensitive, Image(Values));
    if (found) {
      EXPECT_EQ(testing_support::PersonOf(cursor_, out.data()), Current(cursor_));
    }
    return found;
  };
  struct Case {
    const char* What;
    std::vector<int16_t> Fields;
    Person Values;
    int32_t Partial;
    bool CaseInsensitive;
    bool Found;
    int32_t Lands;
  };
  // The last two cases miss and must leave the cursor on 11, where the case before them landed, so
  // they cannot be moved on their own.
  const Case cases[] = {
      {"by id", {1}, {8, "", ""}, 0, false, true, 8},
      {"by name", {2}, {0, "Bob", ""}, 0, false, true, 2},
      {"by name, any case", {2}, {0, "BOB", ""}, 0, true, true, 2},
      {"by name, a prefix", {2}, {0, "Annax", ""}, 4, false, true, 1},
      {"by a city, a leading field", {3}, {0, "", "Bern"}, 0, false, true, 8},
      {"by city and a name prefix", {3, 2}, {0, "Ev", "Rome"}, 2, false, true, 11},
      {"a name that is not there", {2}, {0, "Zed", ""}, 0, false, false, 11},
      {"case matters without the option", {2}, {0, "BOB", ""}, 0, false, false, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(locate(c.Fields, c.Values, c.Partial, c.CaseInsensitive), c.Found);
    EXPECT_EQ(Current(cursor_).Id, c.Lands);
    // The cursor stays in its own order.
    EXPECT_EQ(cursor_.GetActiveIndex(), kById);
    // Nobody is deleted in this test, so the position in ById equals the id.
    EXPECT_EQ(cursor_.GetRecordNo(), c.Lands);
  }

  // Refused field lists.
  std::vector<uint8_t> out = Record();
  const std::vector<uint8_t> values = Image({1, "", ""});
  const std::vector<int16_t> many(129, 1);
  EXPECT_EQ(ErrorCodeOf([&] { cursor_.Locate(0, {}, out, 0, false, values); }),
            STORE_INVALIDFILTER);
  EXPECT_EQ(ErrorCodeOf([&] { cursor_.Locate(129, many, out, 0, false, values); }),
            STORE_OUTOFRANGE);
  const std::vector<int16_t> unknown = {77};
  EXPECT_EQ(ErrorCodeOf([&] { cursor_.Locate(1, unknown, out, 0, false, values); }),
            STORE_OUTOFRANGE);
  // Without values the call returns false before it looks at the field numbers; the same unknown
  // field raised an error just above.
  EXPECT_FALSE(cursor_.Locate(1, unknown, out, 0, false, {}));
  // With a range on another index no index may be used: a filter finds the record within the
  // range.
  cursor_.SetRange(false, Image({1, "", ""}), 0, Image({5, "", ""}), 0);
  const std::vector<int16_t> name = {2};
  EXPECT_TRUE(cursor_.Locate(1, name, out, 0, false, Image({0, "Bob", ""})));
  EXPECT_EQ(Current(cursor_).Id, 2);
  // Eve has the id 11, outside the range of 1 to 5, so she is not found and the cursor stays on 2.
  EXPECT_FALSE(cursor_.Locate(1, name, out, 0, false, Image({0, "Eve", ""})));
  EXPECT_EQ(Current(cursor_).Id, 2);
  EXPECT_TRUE(locate({1}, {4, "", ""}, 0, false));
}

TEST_F(CursorSearchTest, AFailedLocateLeavesTheCursorWhereItStood) {
  // One round walks the slots without an index and one walks ByName, while the name is searched
  // through an index either way.
  for (const uint8_t own : {kNoActiveIndex, static_cast<uint8_t>(kByName)}) {
    SCOPED_TRACE(int{own});
    cursor_.SetIndexNumber(own);
    cursor_.SetToBegin();
    std::vector<uint8_t> record = Record();
    // Four steps put the cursor inside the table: on id 4 in physical order, and on 3 by name,
    // behind 9, 8 and 1.
    for (int32_t i = 0; i < 4; ++i) cursor_.GetNextRecord(record);
    const Person before = Current(cursor_);
    const int32_t number = cursor_.GetRecordNo();
    const std::vector<int16_t> fields = {2};
    EXPECT_FALSE(cursor_.Locate(1, fields, record, 0, false, Image({0, "Zed", ""})));
    EXPECT_EQ(Current(cursor_), before);
    EXPECT_EQ(cursor_.GetRecordNo(), number);
    // Going on from here shows that the place for the next read was restored too, and not the
    // current record alone.
    ASSERT_EQ(cursor_.GetNextRecord(record), 0);
    EXPECT_NE(Current(cursor_), before);
    EXPECT_TRUE(cursor_.Locate(1, fields, record, 0, false, Image({0, "Eve", ""})));
    EXPECT_EQ(Current(cursor_).Id, 11);
    EXPECT_EQ(cursor_.GetActiveIndex(), own);
  }
}

TEST_F(CursorSearchTest, WhichIndexServesAFieldList) {
  struct Case {
    const char* What;
    std::vector<int16_t> Fields;
    bool CaseInsensitive;
    bool Found;
    uint8_t Slot;
  };
  // The field -1 stands for the RecordID and gives the primary index. Ignoring case rules out an
  // index only if one of its searched fields is a string: the id still finds ById, the city finds
  // none. The fields must be the leading ones in the index's order, so {2, 3} has no match.
  const Case cases[] = {
      {"the RecordID", {-1}, false, true, kPrimaryIndexSlot},
      {"a unique id", {1}, false, true, kById},
      {"a name", {2}, false, true, kByName},
      {"a name in any case", {2}, true, true, kByNameNoCase},
      {"an id in any case: no string", {1}, true, true, kById},
      {"a leading field", {3}, false, true, kByCityName},
      {"two fields", {3, 2}, false, true, kByCityName},
      {"fields out of order", {2, 3}, false, false, 0},
      {"a city in any case", {3}, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // A value that no case expects, so a call that reports a match without setting the slot fails.
    uint8_t slot = 99;
    EXPECT_EQ(cursor_.FindMatchingIndex(static_cast<int32_t>(c.Fields.size()), c.Fields, slot,
                                        false, c.CaseInsensitive),
              c.Found);
    if (c.Found) {
      EXPECT_EQ(slot, c.Slot);
    }
  }
  // Whole field lists and descending flags.
  IndexDescriptor wanted;
  wanted.SetFieldCount(1);
  wanted.SetFieldNumber(0, 1);
  const IndexDescriptor& byIdDescending = cursor_.GetIndexDef(kByIdDescending);
  const IndexDescriptor& byCityName = cursor_.GetIndexDef(kByCityName);
  EXPECT_TRUE(cursor_.IndexMatches(wanted, byIdDescending, false, false));
  // With the third argument true the descending flags are compared as well, and the wanted index
  // is ascending.
  EXPECT_FALSE(cursor_.IndexMatches(wanted, byIdDescending, true, false));
  wanted.SetFieldNumber(0, 3);
  // The wanted index has the city alone, the other city and name. The fourth argument lets a
  // leading part match; without it the field lists must be equal in length.
  EXPECT_TRUE(cursor_.IndexMatches(wanted, byCityName, false, true));
  EXPECT_FALSE(cursor_.IndexMatches(wanted, byCityName, false, false));
}

}  // namespace
}  // namespace tablestore
