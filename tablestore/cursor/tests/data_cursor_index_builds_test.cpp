// Adding and deleting indexes: key sizes and their limits, builds over the records with and
// without a data-lost hook (duplicates removed only when the hook agrees, a stopped or refused
// build leaving everything as it was), progress, deleting a primary key, one index or all of
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tablestore/cursor/tests/cursor_test_support.h"
#include "tablestore/cursor/tests/filter_test_support.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/field_services.h"
#include "tablestore/storage/index_file.h"
#include "tablestore/storage/tests/file_test_support.h"

namespace tablestore {
namespace {

using testing_support::DeletePerson;
using testing_support::ErrorCodeOf;
using testing_support::ErrorMessageOf;
using testing_support::Ids;
using testing_support::InsertPerson;
using testing_support::PeopleTable;
using testing_support::Person;
using testing_support::WalkForward;

// An index over the people table's fields by number.
IndexDescriptor IndexOn(const std::string& Name, const std::vector<int16_t>& Numbers, bool Unique) {
  IndexDescriptor index;
  index.SetName(Name);
  index.SetUnique(Unique);
  for (size_t i = 0; i < Numbers.size(); ++i) {
    index.SetFieldNumber(static_cast<int32_t>(i), Numbers[i]);
  }
  return index;
}

std::vector<uint8_t> FileBytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every index of the table is a sound tree.
void ExpectSoundIndexes(TDataCursor& Cursor) {
  const uint8_t own = Cursor.GetActiveIndex();
  for (int32_t slot = 0; slot <= Cursor.GetIndexCount(); ++slot) {
    SCOPED_TRACE(slot);
    Cursor.SetIndexNumber(static_cast<uint8_t>(slot));
    const int32_t root = Cursor.GetRootPage(slot);
    if (root != 0) {
      EXPECT_TRUE(Cursor.VerifyIndexPage(root, nullptr));
    }
    EXPECT_EQ(static_cast<int32_t>(WalkForward(Cursor).size()), Cursor.GetTableRecordCount());
  }
  Cursor.SetIndexNumber(own);
}

TEST(IndexKeySizeTest, FieldsNullBytesAndTheRecordIdWithinTheLimits) {
  const FieldDescriptor integer = testing_support::TestField("N", kFieldTypeInteger);
  const auto lookup = [&](int16_t) -> const FieldDescriptor* { return &integer; };
  EXPECT_EQ(ComputeIndexKeySize(IndexOn("I", {1}, false), true, lookup), 9);
  EXPECT_EQ(ComputeIndexKeySize(IndexOn("I", {1}, true), true, lookup), 5);
  EXPECT_EQ(ComputeIndexKeySize(IndexOn("", {1, 1}, false), false, lookup), 10);
  EXPECT_EQ(ComputeIndexKeySize(IndexOn("I", {1}, false), true,
                                [](int16_t) -> const FieldDescriptor* { return nullptr; }),
            -1);
  struct Case {
    int32_t KeySize;
    bool Secondary;
    int32_t PageSize;
    bool Fits;
  };
  const Case cases[] = {
      {1361, true, 4096, true},   {1362, true, 4096, false}, {4106, true, 16384, true},
      {4107, true, 16384, false}, {0, true, 4096, false},    {0, false, 4096, true},
      {337, true, 1024, true},    {338, true, 1024, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IndexKeySizeFits(c.KeySize, c.Secondary, c.PageSize), c.Fits)
        << c.KeySize << " on pages of " << c.PageSize;
  }
}

class IndexBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const Person& person : people_) slots_.push_back(InsertPerson(cursor_, person));
  }
  std::string IndexFile() const { return table_.Path("People.idx"); }

  PeopleTable table_;
  TDataCursor& cursor_ = table_.Open(true);
  const std::vector<Person> people_ = {{5, "Eve", "Rome"},  {3, "Carl", "Oslo"},
                                       {1, "Anna", "Rome"}, {4, "Dora", "Bern"},
                                       {2, "Bob", "Oslo"},  {6, "Fred", "Oslo"}};
  std::vector<int32_t> slots_;
};

TEST_F(IndexBuildTest, ASecondaryIndexIsBuiltOverEveryRecordAndItsKeySizeIsSet) {
  cursor_.AddSecondaryIndex(IndexOn("ByCityId", {3, 1}, false));
  const int32_t slot = cursor_.GetIndexCount();
  EXPECT_EQ(cursor_.GetIndexDef(slot).FieldCount(), 2);
  EXPECT_EQ(cursor_.GetIndexDef(slot).KeySize(), 21 + 1 + 4 + 1 + 4);
  EXPECT_EQ(cursor_.GetActiveIndex(), kPrimaryIndexSlot);
  EXPECT_TRUE(cursor_.IndexNameExists(" bycityid "));
  cursor_.SetIndexName("ByCityId");
  EXPECT_EQ(Ids(WalkForward(cursor_)), (std::vector<int32_t>{4, 2, 3, 6, 1, 5}));
  ExpectSoundIndexes(cursor_);
  // Refused definitions change nothing.
  EXPECT_EQ(ErrorCodeOf([&] { cursor_.AddSecondaryIndex(IndexOn("Empty", {}, false)); }),
            STORE_INVALIDKEY);
  // Fifteen names and the id fit a page of 1024 without the RecordID, not with it.
  std::vector<int16_t> wide(15, 2);
  wide.push_back(1);
  EXPECT_EQ(ErrorCodeOf([&] { cursor_.AddSecondaryIndex(IndexOn("Wide", wide, false)); }),
            STORE_INVALIDKEY);
  cursor_.AddSecondaryIndex(IndexOn("Wide", wide, true));
  EXPECT_EQ(cursor_.GetIndexCount(), slot + 1);
  PeopleTable other;
  TDataCursor& shared = other.Open();
  EXPECT_EQ(ErrorCodeOf([&] { shared.AddSecondaryIndex(IndexOn("X", {1}, false)); }),
            STORE_NEEDEXCLACCESS);
}

TEST_F(IndexBuildTest, DuplicatesOfAUniqueKeyAreRemovedOnlyWhenTheHookAgrees) {
  // Rome twice, Oslo three times, Bern once.
  struct Case {
    const char* What;
    bool Hook;
    // Answers of the hook in turn: may continue, stop asking.
    std::vector<std::pair<bool, bool>> Answers;
    int32_t Records;
    bool Kept;
    // The message the build raises; empty for none.
    std::string Error;
  };
  const Case cases[] = {
      {"no hook",
       false,
       {},
       6,
       false,
       "Store Engine Error # 9729 Duplicate key found in the index 'ByCity' of the table "
       "'People'"},
      {"continue", true, {{true, false}, {true, false}, {true, false}}, 3, true, ""},
      {"continue, stop asking", true, {{true, true}}, 3, true, ""},
      {"stop after one let go", true, {{true, false}, {false, false}}, 6, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    PeopleTable table;
    TDataCursor& cursor = table.Open(true);
    for (const Person& person : people_) InsertPerson(cursor, person);
    cursor.FlushBuffers({.AlsoWhenExclusive = true, .DataChanged = true, .IndexChanged = true});
    const std::vector<uint8_t> indexBefore = FileBytes(table.Path("People.idx"));
    const int32_t countBefore = cursor.GetIndexCount();
    size_t asked = 0;
    std::vector<std::string> names;
    if (c.Hook) {
      cursor.SetDataLostHandler(nullptr,
                                [&](TObject*, TDataCursor&, uint8_t Kind, const std::string& Name,
                                    bool& MayContinue, bool& StopAsking) {
                                  EXPECT_EQ(Kind, 1);
                                  names.push_back(Name);
                                  ASSERT_LT(asked, c.Answers.size());
                                  MayContinue = c.Answers[asked].first;
                                  StopAsking = c.Answers[asked].second;
                                  ++asked;
                                });
    }
    EXPECT_EQ(ErrorMessageOf([&] { cursor.AddSecondaryIndex(IndexOn("ByCity", {3}, true)); }),
              c.Error);
    EXPECT_EQ(asked, c.Answers.size());
    for (const std::string& name : names) EXPECT_EQ(name, "ByCity");
    EXPECT_EQ(cursor.GetTableRecordCount(), c.Records);
    EXPECT_EQ(cursor.GetIndexCount(), countBefore + (c.Kept ? 1 : 0));
    ExpectSoundIndexes(cursor);
    cursor.VerifyFileStructures();
    if (!c.Kept) {
      cursor.SetIndexNumber(kPrimaryIndexSlot);
      EXPECT_EQ(WalkForward(cursor), people_);
      // The same file but for the change counter the header's writing raised.
      std::vector<uint8_t> indexAfter = FileBytes(table.Path("People.idx"));
      ASSERT_EQ(indexAfter.size(), indexBefore.size());
      indexAfter[0] = indexBefore[0];
      EXPECT_EQ(indexAfter, indexBefore);
    }
    if (c.Kept) {
      cursor.SetIndexName("ByCity");
      std::vector<std::string> cities;
      for (const Person& person : WalkForward(cursor)) cities.push_back(person.City);
      EXPECT_EQ(cities, (std::vector<std::string>{"Bern", "Oslo", "Rome"}));
    }
  }
}

// A primary key over repeated cities without a hook: refused by the index's own name, the
// default index on RecordID back in place and every record there; a key that holds is taken.
TEST_F(IndexBuildTest, APrimaryKeyOverRepeatedValuesIsRefusedWithoutAHook) {
  cursor_.FlushBuffers({.AlsoWhenExclusive = true, .DataChanged = true, .IndexChanged = true});
  const std::vector<uint8_t> indexBefore = FileBytes(IndexFile());
  EXPECT_EQ(ErrorMessageOf([&] { cursor_.AddPrimaryIndex(IndexOn("", {3}, true)); }),
            "Store Engine Error # 9729 Duplicate key found in the index 'Primary' of the table "
            "'People'");
  EXPECT_TRUE(cursor_.HasDefaultPrimaryIndex());
  std::vector<uint8_t> indexAfter = FileBytes(IndexFile());
  ASSERT_EQ(indexAfter.size(), indexBefore.size());
  indexAfter[0] = indexBefore[0];
  EXPECT_EQ(indexAfter, indexBefore);
  cursor_.SetIndexNumber(kPrimaryIndexSlot);
  EXPECT_EQ(WalkForward(cursor_), people_);
  ExpectSoundIndexes(cursor_);
  cursor_.VerifyFileStructures();
  cursor_.AddPrimaryIndex(IndexOn("", {1}, true));
  EXPECT_FALSE(cursor_.HasDefaultPrimaryIndex());
  EXPECT_EQ(cursor_.GetTableRecordCount(), static_cast<int32_t>(people_.size()));
  ExpectSoundIndexes(cursor_);
}

// A read that fails while the records are walked, with no data-lost hook to hear of the record
// it leaves out, or a write that fails while the build writes: the build raises and the index
// file is the one before it.
TEST(IndexBuildFaultTest, AFailureWithoutAHookRestoresTheIndexFileAndPassesOn) {
  for (const uint32_t operation : {osfoRead, osfoWrite}) {
    bool faulted = true;
    bool restoredSeen = false;
    for (int64_t n = 0; faulted; ++n) {
      SCOPED_TRACE((operation == osfoRead ? "read " : "write ") + std::to_string(n));
      PeopleTable table;
      TDataCursor* cursor = &table.Open(true);
      table.Fill(*cursor, 20);
      const int32_t before = cursor->GetIndexCount();
      // A fresh open with a cache of a few records reads the records from the file again as the
      // build walks them.
      delete cursor;
      TEngineSettings& settings = DataEngine()->Settings;
      const int32_t cached = settings.MaxTableDataBufferSize;
      settings.MaxTableDataBufferSize = 1;
      cursor = &table.Open(true);
      settings.MaxTableDataBufferSize = cached;
      int32_t code = 0;
      {
        testing_support::TScopedFaultPlan plan(TOsFaultPlan{n, true, EIO, operation});
        code = ErrorCodeOf([&] { cursor->AddSecondaryIndex(IndexOn("ByCityId", {3, 1}, false)); });
        faulted = OsFaultFailureCount() > 0;
      }
      // A failure raises, except where it struck the journal's record that forgets the index
      // copy once the index is kept: the journal writes that record with its next ones.
      const bool absorbed = operation == osfoWrite && faulted && code == 0;
      EXPECT_EQ(code != 0, faulted && !absorbed);
      if (faulted && cursor->GetIndexCount() == before) restoredSeen = true;
      delete cursor;
      cursor = &table.Open(true);
      EXPECT_EQ(cursor->GetTableRecordCount(), 20);
      EXPECT_TRUE(cursor->GetIndexCount() == before || cursor->GetIndexCount() == before + 1);
      // A write fails only while the build writes, before its index is kept, and leaves the
      // index file it found (a read may also fail as the cursor goes to its first record after).
      if (operation == osfoWrite && code != 0) EXPECT_EQ(cursor->GetIndexCount(), before);
      if (absorbed) EXPECT_EQ(cursor->GetIndexCount(), before + 1);
      ExpectSoundIndexes(*cursor);
      cursor->VerifyFileStructures();
    }
    EXPECT_TRUE(restoredSeen);
  }
}

TEST(IndexBuildWordsTest, ARemovedDuplicateTakesItsWordsAlong) {
  testing_support::LedgerTable ledger;
  TDataCursor& cursor = ledger.Open(true);
  const std::vector<testing_support::Row> rows = {
      {1, "Anna", "Oslo"}, {2, "Bob", "Oslo"}, {3, "Carl", "Rome"}, {4, "Dora", "Rome"}};
  for (const testing_support::Row& row : rows) testing_support::InsertRow(cursor, row);
  cursor.SetDataLostHandler(nullptr, [](TObject*, TDataCursor&, uint8_t, const std::string&,
                                        bool& MayContinue, bool&) { MayContinue = true; });
  cursor.AddSecondaryIndex(IndexOn("ByCityUnique", {3}, true));
  EXPECT_EQ(cursor.GetTableRecordCount(), 2);
  // The words of the records that went are gone from the full-text index.
  TFilter* words = cursor.AddFilter(nullptr, "TEXTSEARCH('*' IN Name)", {});
  EXPECT_EQ(words->Level(), kFilterLevelFull);
  cursor.ActivateFilter(words);
  EXPECT_EQ(testing_support::WalkIds(cursor), (std::vector<int32_t>{1, 3}));
  cursor.DropFilter(words);
  cursor.VerifyFileStructures();
}

TEST_F(IndexBuildTest, ProgressGoesInStepsAndEndsAtOneHundred) {
  for (int32_t id = 7; id <= 60; ++id) InsertPerson(cursor_, PeopleTable::Numbered(id));
  std::vector<int32_t> reported;
  cursor_.SetProgressHandler(
      nullptr, [&](TObject*, TDataCursor&, int32_t Percent) { reported.push_back(Percent); });
  cursor_.AddSecondaryIndex(IndexOn("ByCityId", {3, 1}, false));
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), 100);
  for (size_t i = 1; i < reported.size(); ++i) {
    EXPECT_GE(reported[i] - reported[i - 1], 5) << reported[i];
  }
  EXPECT_LE(reported.front(), 10);
  EXPECT_EQ(std::count(reported.begin(), reported.end(), 100), 1);
}

TEST_F(IndexBuildTest, APrimaryKeyAndItsDeletion) {
  DeletePerson(cursor_, slots_[3]);
  cursor_.AddPrimaryIndex(IndexOn("", {2}, true));
  EXPECT_FALSE(cursor_.HasDefaultPrimaryIndex());
  EXPECT_EQ(cursor_.GetIndexDef(kPrimaryIndexSlot).KeySize(), 22);
  cursor_.SetIndexNumber(kPrimaryIndexSlot);
  EXPECT_EQ(Ids(WalkForward(cursor_)), (std::vector<int32_t>{1, 2, 3, 5, 6}));
  ExpectSoundIndexes(cursor_);
  // A primary key too long names "Primary".
  std::vector<int16_t> wide(16, 2);
  try {
    cursor_.AddPrimaryIndex(IndexOn("", wide, true));
    ADD_FAILURE() << "taken";
  } catch (const EStoreEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), STORE_INVALIDKEY);
    EXPECT_NE(std::string(e.what()).find("Primary"), std::string::npos) << e.what();
  }
  cursor_.DeleteIndex("");
  EXPECT_TRUE(cursor_.HasDefaultPrimaryIndex());
  EXPECT_EQ(Ids(WalkForward(cursor_)), (std::vector<int32_t>{5, 3, 1, 2, 6}));
  EXPECT_EQ(cursor_.GetTableRecordCount(), 5);
  ExpectSoundIndexes(cursor_);
  cursor_.VerifyFileStructures();
}

// A cursor keeps the description of each index it switched to: an append after the index
// definitions changed (slots moved down, a slot given another index) or after another index was
// made active keys every index by its definition as it is now.
TEST_F(IndexBuildTest, AppendsKeyEachIndexByItsDefinitionAsItIsNow) {
  struct Case {
    const char* What;
    std::function<void()> Change;
    // An index whose walk must meet the cities (or else the names) in order.
    std::string Checked;
    bool ByCity;
  };
  const Case cases[] = {
      {"another index made active", [&] { cursor_.SetIndexName("ByCityName"); }, "ByCityName",
       true},
      {"an index deleted, the later ones moved down", [&] { cursor_.DeleteIndex("ByName"); },
       "ByNameNoCase", false},
      {"the last slot given an index on another field of the same size",
       [&] {
         cursor_.DeleteIndex("ByIdDescending");
         cursor_.AddSecondaryIndex(IndexOn("ByCity", {3}, false));
         cursor_.DeleteIndex("ByNameNoCase");
       },
       "ByCity", true},
  };
  int32_t id = 100;
  const auto append = [&] {
    ++id;
    std::vector<uint8_t> image = testing_support::PersonImage(
        cursor_, {id, "P" + std::to_string(200 - id), id % 2 == 0 ? "Athens" : "Zurich"});
    cursor_.AppendRecord(image, {.ComputeHash = true});
  };
  append();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    c.Change();
    append();
    append();
    ExpectSoundIndexes(cursor_);
    cursor_.SetIndexName(c.Checked);
    const std::vector<Person> walk = WalkForward(cursor_);
    ASSERT_EQ(static_cast<int32_t>(walk.size()), cursor_.GetTableRecordCount());
    EXPECT_TRUE(std::is_sorted(walk.begin(), walk.end(), [&](const Person& A, const Person& B) {
      return c.ByCity ? A.City < B.City : A.Name < B.Name;
    }));
  }
}

TEST_F(IndexBuildTest, DeletingIndexesFreesTheirPages) {
  const int32_t before = cursor_.GetIndexCount();
  EXPECT_EQ(ErrorCodeOf([&] { cursor_.DeleteIndex("NoSuchIndex"); }), STORE_INVALIDINDEXNAME);
  cursor_.SetIndexName("ByCityName");
  cursor_.DeleteIndex(" bycityname ");
  EXPECT_EQ(cursor_.GetIndexCount(), before - 1);
  EXPECT_FALSE(cursor_.IndexNameExists("ByCityName"));
  EXPECT_EQ(cursor_.GetActiveIndex(), kPrimaryIndexSlot);
  EXPECT_NE(cursor_.GetFreePage(), 0);
  ExpectSoundIndexes(cursor_);
  cursor_.DeleteAllIndexes();
  EXPECT_EQ(cursor_.GetIndexCount(), 0);
  EXPECT_TRUE(cursor_.HasDefaultPrimaryIndex());
  EXPECT_EQ(Ids(WalkForward(cursor_)), (std::vector<int32_t>{5, 3, 1, 4, 2, 6}));
  cursor_.VerifyFileStructures();
  // The freed pages serve the next build.
  const int32_t lastPage = cursor_.Table()->GetIndexFile()->LastUnit();
  cursor_.AddSecondaryIndex(IndexOn("ByName", {2}, false));
  EXPECT_EQ(cursor_.Table()->GetIndexFile()->LastUnit(), lastPage);
  ExpectSoundIndexes(cursor_);
}

}  // namespace
}  // namespace tablestore
