// Datasets over cursors searching their table: switching the active index, key buffers and
// ranges, and, for a dataset over a cursor and the table component alike, the Filter expression
// and OnFilterRecord as cursor filters, FindFirst/FindNext with the filters of an unfiltered
// dataset, and Locate and Lookup through the cursor.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/data/db_consts.h"
#include "platform/data/fields.h"
#include "platform/rtl/exceptions.h"
#include "tablestore/components/store_consts.h"
#include "tablestore/components/store_dataset.h"
#include "tablestore/components/store_table.h"
#include "tablestore/components/tests/components_test_support.h"
#include "tablestore/components/tests/store_dataset_test_support.h"
#include "tablestore/cursor/data_cursor.h"

namespace tablestore {
namespace {

using testing_support::Raised;
using testing_support::StartedComponents;
using testing_support::TestTableDefinition;
using testing_support::TTestTable;

// The test table with the key operations in reach and record buffers that can be made to fail.
class TSearchTable : public TTestTable {
 public:
  using TDataSet::BookmarkSize;
  using TStoreDataSet::ApplyRange;
  using TStoreDataSet::GetIndexField;
  using TStoreDataSet::KeyBuffers;
  using TStoreDataSet::Layout;
  using TStoreDataSet::ResetRange;
  using TStoreDataSet::SetKeyFields;
  using TStoreDataSet::SetLinkRanges;
  using TStoreDataSet::SwitchToIndex;
  using TTestTable::TTestTable;

  // Stays false through SetUp, where the dataset has to open and fill normally; a test turns it on
  // only around the call that must fail.
  bool failBuffers = false;

 protected:
  TRecordBuffer AllocRecordBuffer() override {
    // Raising before the base class allocates means the failing call itself leaves nothing to
    // release.
    if (failBuffers) throw Exception("no memory for a record buffer");
    return TTestTable::AllocRecordBuffer();
  }
};

// People: ID (unique "ByID"), Name (unique "ByName") and a memo, six records in ID order whose
// names sort the other way round.
class StoreDataSetSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::CreateTables(
        components_.Default(), components_.Directory(),
        {{"People", TestTableDefinition(
                        {{"ID", ftInteger, 0, true}, {"Name", ftString, 10}, {"Notes", ftMemo}},
                        {"ID", "Name"})}});
    table_ = std::make_unique<TSearchTable>("People");
    table_->SetDatabaseName(components_.Directory());
    table_->Open();
    // The names fall as the IDs rise: Fay is 1 and Bea is 6. Order by name is therefore 6, 5, 4,
    // 3, 2, 1, so a walk shows at once which index is active.
    const std::vector<std::string> names = {"Fay", "Eve", "Dan", "Cy", "Bob", "Bea"};
    for (size_t i = 0; i < names.size(); ++i) {
      table_->Append();
      table_->FieldByName("ID")->SetAsInteger(static_cast<int32_t>(i) + 1);
      table_->FieldByName("Name")->SetAsString(names[i]);
      table_->Post();
    }
    // The last Post leaves the dataset on ID 6; tests expect to start on ID 1.
    table_->First();
  }

  // The IDs of the records the dataset shows, in its order.
  std::vector<int32_t> Ids() {
    std::vector<int32_t> ids;
    // The walk moves the dataset and leaves it at Eof, so a test that cares about the current
    // record has to check it before calling this.
    table_->First();
    while (!table_->Eof()) {
      ids.push_back(table_->FieldByName("ID")->AsInteger());
      table_->Next();
    }
    return ids;
  }

  int32_t CurrentId() { return table_->FieldByName("ID")->AsInteger(); }

  // Declared before table_, so it is destroyed after it: the dataset goes while its session and
  // directory still exist.
  StartedComponents components_;
  std::unique_ptr<TSearchTable> table_;
};

using IdList = std::vector<int32_t>;

// The text Raised returns when the action completes, so one comparison covers both the cases that
// fail and those that do not.
const std::string kNothingRaised = "(nothing raised)";

TEST_F(StoreDataSetSearchTest, SwitchingTheIndexLaysOutTheBuffersForItsBookmarks) {
  struct Case {
    std::string index;
    IdList order;
    int32_t keyFields;
  };
  // SetUp leaves the dataset on the primary index, so the cases switch away from it, across to a
  // second index and back. The empty name selects the primary index, whose order equals ID order
  // only because the records were posted with rising IDs.
  for (const Case& c : {Case{"ByName", {6, 5, 4, 3, 2, 1}, 1}, Case{"ByID", {1, 2, 3, 4, 5, 6}, 1},
                        Case{"", {1, 2, 3, 4, 5, 6}, 1}}) {
    table_->SwitchToIndex(c.index);
    table_->First();
    // The layout, the dataset and the cursor must agree on the bookmark size after a switch. A
    // size left over from the previous index would make the dataset reserve the wrong room for the
    // bookmarks the cursor hands out.
    EXPECT_EQ(table_->Layout().BookmarkSize, table_->Cursor()->GetBookmarkSize()) << c.index;
    EXPECT_EQ(table_->BookmarkSize(), table_->Cursor()->GetBookmarkSize()) << c.index;
    EXPECT_EQ(table_->IndexInfo().KeyFieldCount, c.keyFields) << c.index;
    EXPECT_EQ(Ids(), c.order) << c.index;
  }
}

TEST_F(StoreDataSetSearchTest, AFailureToRemakeTheBuffersLeavesTheDatasetClosed) {
  // Set only now, after SetUp has opened the table, so the failure falls in the remaking of the
  // buffers during the switch and not in the first Open.
  table_->failBuffers = true;
  EXPECT_EQ(Raised([&] { table_->SwitchToIndex("ByName"); }), "no memory for a record buffer");
  table_->failBuffers = false;
  // With its old buffers gone and no new ones made, the dataset cannot stay open on either index;
  // it closes and gives up its cursor.
  EXPECT_FALSE(table_->Active());
  EXPECT_EQ(table_->Cursor(), nullptr);
  table_->Open();
  // The reopened dataset is back in record order; had the failed switch to ByName been kept, the
  // walk would give 6 down to 1.
  EXPECT_EQ(Ids(), (IdList{1, 2, 3, 4, 5, 6}));
}

TEST_F(StoreDataSetSearchTest, AnUnknownIndexNameKeepsTheDatasetOpenOnItsIndex) {
  // The name is refused while the old index is still usable, so unlike a failed allocation this
  // error costs neither the open state nor the order.
  EXPECT_EQ(Raised([&] { table_->SwitchToIndex("ByNothing"); }), "engine 10022");
  EXPECT_TRUE(table_->Active());
  EXPECT_EQ(Ids(), (IdList{1, 2, 3, 4, 5, 6}));
}

TEST_F(StoreDataSetSearchTest, IndexFieldsAndKeyValues) {
  struct Case {
    std::string index;
    std::vector<Variant> values;
    std::string failure;
  };
  // Each index here has one key field, so two values for ByID are one too many and are refused as
  // an index error.
  const std::vector<Case> cases = {
      {"ByID", {Variant(4)}, ""},
      {"ByName", {Variant("Cy")}, ""},
      {"ByID", {Variant(4), Variant(5)}, SFieldIndexError},
      // The primary index's key is the RecordID, which no field holds.
      {"", {Variant(1)}, "Cannot access index field 'RecordID'"},
  };
  for (const Case& c : cases) {
    table_->SwitchToIndex(c.index);
    EXPECT_EQ(Raised([&] { table_->SetKeyFields(kiLookup, c.values); }),
              c.failure.empty() ? kNothingRaised : c.failure)
        << c.index;
    // Setting a key takes the dataset out of browsing for a moment; it has to be back in dsBrowse
    // whether the values were accepted or refused.
    EXPECT_EQ(table_->State(), dsBrowse);
    if (!c.failure.empty()) continue;
    EXPECT_TRUE(table_->KeyBuffers().Modified(kiLookup)) << c.index;
    EXPECT_EQ(table_->KeyBuffers().FieldCount(kiLookup), 1) << c.index;
    // Dropping the two letters "By" from the index name gives its field: "ByName" becomes "Name".
    EXPECT_EQ(table_->GetIndexField(0)->FieldName(), c.index.substr(2));
  }
  // The loop ends on the primary index with its single key field, so 0 is the only valid position;
  // 1 and -1 lie just outside it on either side.
  EXPECT_EQ(Raised([&] { table_->GetIndexField(1); }), SFieldIndexError);
  EXPECT_EQ(Raised([&] { table_->GetIndexField(-1); }), SFieldIndexError);
}

TEST_F(StoreDataSetSearchTest, RangesApplyOnceAndResetKeepsThePreparedRange) {
  table_->SwitchToIndex("ByID");
  struct Case {
    std::vector<Variant> start;
    std::vector<Variant> end;
    IdList shown;
  };
  // An end never set leaves the range open at that end.
  for (const Case& c :
       {Case{{Variant(3)}, {Variant(5)}, {3, 4, 5}}, Case{{Variant(4)}, {}, {4, 5, 6}}}) {
    table_->ResetRange();
    // Both ends are cleared so that no bound survives from the previous case. The second case sets
    // no end, and a leftover end of 5 would cut its result from 4, 5, 6 to 4, 5.
    table_->KeyBuffers().Clear(kiRangeStart);
    table_->KeyBuffers().Clear(kiRangeEnd);
    table_->SetKeyFields(kiRangeStart, c.start);
    if (!c.end.empty()) table_->SetKeyFields(kiRangeEnd, c.end);
    // True means the range was handed to the cursor, which happens when a key buffer has changed
    // since the last time.
    EXPECT_TRUE(table_->ApplyRange());
    EXPECT_EQ(Ids(), c.shown);
  }
  // Unchanged buffers make no cursor call: a range the cursor lost stays lost.
  table_->Cursor()->ResetRange();
  // The key buffers still hold the start of 4 but have not been modified since they were applied,
  // so the call does nothing and all six records stay visible.
  EXPECT_FALSE(table_->ApplyRange());
  EXPECT_EQ(Ids(), (IdList{1, 2, 3, 4, 5, 6}));

  // Writing the start marks it modified, so the next ApplyRange acts again. The end is still unset
  // from the second case, hence 3 to 6.
  table_->SetKeyFields(kiRangeStart, {Variant(3)});
  EXPECT_TRUE(table_->ApplyRange());
  EXPECT_EQ(Ids(), (IdList{3, 4, 5, 6}));
  EXPECT_TRUE(table_->ResetRange());
  EXPECT_EQ(Ids(), (IdList{1, 2, 3, 4, 5, 6}));
  // The first reset found a range to remove and returned true; now there is none.
  EXPECT_FALSE(table_->ResetRange());
  // No key was set since the reset, yet the range applies again: ResetRange takes it off the
  // cursor but keeps the prepared buffers and lets them be applied once more.
  EXPECT_TRUE(table_->ApplyRange());
  EXPECT_EQ(Ids(), (IdList{3, 4, 5, 6}));
}

TEST_F(StoreDataSetSearchTest, LinkRangesTakeTheMasterValuesForBothEnds) {
  auto master = std::make_unique<TTestTable>("People");
  master->SetDatabaseName(components_.Directory());
  master->Open();
  // The master must stand on its record before the link is made, because the range takes the
  // field's current value, here "Dan".
  master->Locate("ID", Variant(3), {});
  table_->SwitchToIndex("ByName");
  // The master field has to match the key of the active index, so ByName is chosen first. Both
  // ends become "Dan", and as names are unique the range holds just ID 3.
  table_->SetLinkRanges({master->FieldByName("Name")});
  EXPECT_TRUE(table_->ApplyRange());
  EXPECT_EQ(Ids(), (IdList{3}));
}

// The same six people, seen through a dataset over a cursor or through the table component:
// filters, finds, Locate and Lookup behave alike in both.
enum TSearchKind { skCursorDataSet, skTableComponent };

class StoreDataSetFilterTest : public ::testing::TestWithParam<TSearchKind> {
 protected:
  void SetUp() override {
    testing_support::CreateTables(
        components_.Default(), components_.Directory(),
        {{"People", TestTableDefinition(
                        {{"ID", ftInteger, 0, true}, {"Name", ftString, 10}, {"Notes", ftMemo}},
                        {"ID", "Name"})}});
    // The component takes its table name through a property and the test dataset through its
    // constructor; from here on both are used through their common base.
    if (GetParam() == skTableComponent) {
      auto table = std::make_unique<TStoreTable>(nullptr);
      table->SetTableName("People");
      table_ = std::move(table);
    } else {
      table_ = std::make_unique<TTestTable>("People");
    }
    table_->SetDatabaseName(components_.Directory());
    table_->Open();
    const std::vector<std::string> names = {"Fay", "Eve", "Dan", "Cy", "Bob", "Bea"};
    for (size_t i = 0; i < names.size(); ++i) {
      // Values are given in field order and the memo is left out, so Notes stays unset in all six
      // records.
      table_->AppendRecord({Variant(static_cast<int32_t>(i) + 1), Variant(names[i])});
    }
    table_->First();
  }

  std::vector<int32_t> Ids() {
    std::vector<int32_t> ids;
    table_->First();
    while (!table_->Eof()) {
      ids.push_back(table_->FieldByName("ID")->AsInteger());
      table_->Next();
    }
    return ids;
  }

  int32_t CurrentId() { return table_->FieldByName("ID")->AsInteger(); }

  StartedComponents components_;
  std::unique_ptr<TStoreDBDataSet> table_;
};

TEST_P(StoreDataSetFilterTest, FiltersAreCursorFiltersOnlyWhileFiltered) {
  // This reference is good only until the Close further down; after the reopening the cursor has
  // to be asked for again.
  TDataCursor& cursor = *table_->Cursor();
  table_->SetFilter("ID > 3");
  // While the dataset is unfiltered the text is only stored, and the cursor gets no filter.
  EXPECT_EQ(cursor.GetFilterCount(), 0);
  EXPECT_EQ(Ids(), (IdList{1, 2, 3, 4, 5, 6}));

  table_->SetFiltered(true);
  EXPECT_EQ(Ids(), (IdList{4, 5, 6}));
  table_->SetFilter("ID < 3");
  // The new text replaces the filter in force; a count of 2 would mean that "ID > 3" had stayed
  // beside it and left no record visible.
  EXPECT_EQ(cursor.GetFilterCount(), 1);
  EXPECT_EQ(Ids(), (IdList{1, 2}));
  table_->SetOnFilterRecord([](TDataSet* DataSet, bool& Accept) {
    Accept = DataSet->FieldByName("Name")->AsString() != "Eve";
  });
  // The handler is a second cursor filter, and a record must pass both: "ID < 3" leaves 1 and 2,
  // and the handler refuses Eve, who is 2.
  EXPECT_EQ(cursor.GetFilterCount(), 2);
  EXPECT_EQ(Ids(), (IdList{1}));

  struct Case {
    bool filterCounts;
    int32_t count;
  };
  // With the engine setting on, RecordCount gives the one record that passes the filters; with it
  // off, all six in the table.
  for (const Case& c : {Case{true, 1}, Case{false, 6}}) {
    components_.Engine().SetFilterRecordCounts(c.filterCounts);
    EXPECT_EQ(table_->RecordCount(), c.count) << c.filterCounts;
  }
  components_.Engine().SetFilterRecordCounts(true);

  table_->SetFiltered(false);
  EXPECT_EQ(Ids(), (IdList{1, 2, 3, 4, 5, 6}));
  table_->Close();
  table_->Open();
  EXPECT_EQ(table_->Cursor()->GetFilterCount(), 0);
  table_->SetFiltered(true);
  // Closing and reopening kept the filter text and the handler, so switching filtering on again
  // gives the same single record.
  EXPECT_EQ(Ids(), (IdList{1}));
}

TEST_P(StoreDataSetFilterTest, AFilterThatDoesNotParseLeavesTheDatasetUnfiltered) {
  // Moves off the first record, so that a position reset by the failed SetFiltered would show.
  table_->Locate("ID", Variant(4), {});
  table_->SetFilter("ID >");
  EXPECT_EQ(Raised([&] { table_->SetFiltered(true); }), "engine 10051");
  EXPECT_FALSE(table_->Filtered());
  // Has to come before Ids, which moves the dataset.
  EXPECT_EQ(CurrentId(), 4);
  EXPECT_EQ(Ids(), (IdList{1, 2, 3, 4, 5, 6}));

  // Filtered with a good filter, a bad text keeps the filter that was in force.
  table_->SetFilter("ID > 4");
  table_->SetFiltered(true);
  EXPECT_EQ(Raised([&] { table_->SetFilter("ID >"); }), "engine 10051");
  // The refused text is not kept either, so the property and the cursor filter still agree.
  EXPECT_EQ(table_->Filter(), "ID > 4");
  EXPECT_EQ(Ids(), (IdList{5, 6}));
}

TEST_P(StoreDataSetFilterTest, AFailingFilterHandlerAcceptsTheRecord) {
  int32_t calls = 0;
  table_->SetOnFilterRecord([&](TDataSet* DataSet, bool& Accept) {
    ++calls;
    const int32_t id = DataSet->FieldByName("ID")->AsInteger();
    // Thrown before Accept is assigned, so ID 2 appears only because a failing handler counts as
    // acceptance. IDs 4 and 6 pass the test below, and 1, 3 and 5 are refused.
    if (id == 2) throw Exception("handler failed");
    Accept = id % 2 == 0;
  });
  table_->SetFiltered(true);
  EXPECT_EQ(Ids(), (IdList{2, 4, 6}));
  // A lower bound of one call for each record; how often the cursor tests a record again is not
  // fixed.
  EXPECT_GE(calls, 6);
}

TEST_P(StoreDataSetFilterTest, FindUsesTheFiltersOfAnUnfilteredDataset) {
  table_->SetFilter("ID > 2");
  table_->SetOnFilterRecord([](TDataSet* DataSet, bool& Accept) {
    Accept = DataSet->FieldByName("ID")->AsInteger() != 4;
  });
  struct Step {
    bool (TDataSet::*find)();
    bool found;
    int32_t id;
  };
  // The steps run on from each other. Filter and handler together leave 3, 5 and 6; the FindNext
  // past 6 returns false and stays on 6, so FindPrior then reaches 5.
  for (const Step& s : {Step{&TDataSet::FindFirst, true, 3}, Step{&TDataSet::FindNext, true, 5},
                        Step{&TDataSet::FindNext, true, 6}, Step{&TDataSet::FindNext, false, 6},
                        Step{&TDataSet::FindPrior, true, 5}, Step{&TDataSet::FindLast, true, 6}}) {
    EXPECT_EQ((table_.get()->*s.find)(), s.found);
    EXPECT_EQ(CurrentId(), s.id);
  }
  // The dataset itself stays unfiltered and moves in its own order from the record found.
  table_->FindFirst();
  // FindFirst stopped on 3, and a plain Next goes to 4, the record the handler refuses.
  table_->Next();
  EXPECT_EQ(CurrentId(), 4);
  EXPECT_FALSE(table_->Filtered());
  EXPECT_EQ(table_->RecordCount(), 6);
}

TEST_P(StoreDataSetFilterTest, LocateThroughTheCursor) {
  struct Case {
    std::string fields;
    Variant values;
    TLocateOptions options;
    std::string failure;
    bool found;
    int32_t id;
  };
  // "Be" finds Bea only as a partial key, and "bob" finds Bob only without regard to case. Several
  // fields need an array with one value for each, so a single value and an array of one both fail
  // for "ID;Name".
  const std::vector<Case> cases = {
      {"Name", Variant("Cy"), {}, "", true, 4},
      {"Name", Variant("Be"), TLocateOptions{loPartialKey}, "", true, 6},
      {"Name", Variant("Be"), {}, "", false, 1},
      {"Name", Variant("bob"), TLocateOptions{loCaseInsensitive}, "", true, 5},
      {"ID;Name", VarArrayOf({Variant(3), Variant("Dan")}), {}, "", true, 3},
      {"ID;Name", VarArrayOf({Variant(3), Variant("Eve")}), {}, "", false, 1},
      {"ID;Name", Variant(3), {}, SLocateValueCount, false, 1},
      {"ID;Name", VarArrayOf({Variant(3)}), {}, SLocateValueCount, false, 1},
      {"Notes", Variant("x"), {}, "Blob field 'Notes' not allowed in locate or lookup", false, 1},
      {"", Variant(1), {}, SNoFieldsForLocate, false, 1},
  };
  for (const Case& c : cases) {
    // Every case starts on ID 1, which is why a Locate that fails or raises is expected to leave
    // the current ID at 1.
    table_->First();
    // Keeps its false when Locate raises, since the assignment is then not reached.
    bool found = false;
    EXPECT_EQ(Raised([&] { found = table_->Locate(c.fields, c.values, c.options); }),
              c.failure.empty() ? kNothingRaised : c.failure)
        << c.fields;
    EXPECT_EQ(found, c.found) << c.fields;
    EXPECT_EQ(CurrentId(), c.id) << c.fields;
    EXPECT_EQ(table_->State(), dsBrowse);
  }
}

TEST_P(StoreDataSetFilterTest, LookupNeverMoves) {
  table_->Locate("ID", Variant(2), {});
  EXPECT_EQ(VarToStr(table_->Lookup("ID", Variant(5), "Name")), "Bob");
  EXPECT_TRUE(VarIsNull(table_->Lookup("ID", Variant(9), "Name")));
  EXPECT_EQ(CurrentId(), 2);
  // Moving on to 3 shows that the cursor too is back on record 2, not just the values in the
  // record buffer.
  table_->Next();
  EXPECT_EQ(CurrentId(), 3);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StoreDataSetFilterTest,
                         ::testing::Values(skCursorDataSet, skTableComponent),
                         [](const ::testing::TestParamInfo<TSearchKind>& Info) {
                           // Gives the test instances readable names in place of the indexes 0 and
                           // 1.
                           return std::string(Info.param == skTableComponent ? "TableComponent"
                                                                             : "CursorDataSet");
                         });

}  // namespace
}  // namespace tablestore
