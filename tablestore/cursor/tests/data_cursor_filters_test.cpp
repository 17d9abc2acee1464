// Filters: the records a filter's text selects in physical and index order, faults of the text,
// the filter list's limits, callback filters, free slots, Locate through a temporary filter, the
// optimisation levels and the threshold, and a seeded comparison of optimised filters with the
// same filters tested record by record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "tablestore/cursor/tests/filter_test_support.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/storage/data_engine.h"
#include "tablestore/storage/store_engine_error.h"

namespace tablestore {
namespace {

using testing_support::DeletePerson;
using testing_support::ErrorCodeOf;
using testing_support::Ids;
using testing_support::InsertImage;
using testing_support::kLedgerById;
using testing_support::kLedgerByName;
using testing_support::LedgerTable;
using testing_support::Row;
using testing_support::RowId;
using testing_support::RowImage;
using testing_support::WalkIds;

const std::vector<Row>& Ledger() {
  static const std::vector<Row> rows = {
      {1, "Anna", "Oslo", 10.5, "rent", 3},
      {2, "Bob", "Rome", 2.0, "food", 1},
      {3, "Annabel", "Bern", 5.0, std::nullopt, 7},
      {4, "bob", "Oslo", -4.0, "food", 2},
      {5, "Carl", "Rome", 5.0, "rent", 70},
      {6, std::nullopt, "Oslo", std::nullopt, "tax", 3},
      {7, "ANNA", "Bern", 99.0, "food", std::nullopt},
      {8, "Dora", std::nullopt, 0.0, "rent", 1},
  };
  return rows;
}

// The ids of the records a lookup of Tree finds, in slot order.
std::vector<int32_t> LookedUpIds(TDataCursor& Cursor, TExpToken* Tree) {
  std::vector<int32_t> found;
  Cursor.LookupRecords(Tree, found);
  std::vector<int32_t> ids;
  std::vector<uint8_t> record(static_cast<size_t>(Cursor.GetRecordSize()));
  for (const int32_t slot : found) {
    if (Cursor.GetVisibleRecord(slot, record)) ids.push_back(RowId(Cursor, record.data()));
  }
  return ids;
}

class CursorFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const Row& row : Ledger()) slots_.push_back(testing_support::InsertRow(cursor_, row));
  }
  std::vector<int32_t> Sorted(std::vector<int32_t> Ids) {
    std::sort(Ids.begin(), Ids.end());
    return Ids;
  }

  LedgerTable ledger_;
  TDataCursor& cursor_ = ledger_.Open();
  std::vector<int32_t> slots_;
};

TEST_F(CursorFilterTest, AFilterShowsTheRecordsItsTextSelects) {
  struct Case {
    const char* Text;
    std::vector<int32_t> Ids;
  };
  const Case cases[] = {
      {"Id = 5", {5}},
      {"Id <> 5", {1, 2, 3, 4, 6, 7, 8}},
      {"Id >= 7", {7, 8}},
      {"Id BETWEEN 2 AND 4", {2, 3, 4}},
      {"Id NOT BETWEEN 2 AND 7", {1, 8}},
      {"Id IN (1, 8, 12)", {1, 8}},
      {"Id NOT IN (1, 8)", {2, 3, 4, 5, 6, 7}},
      {"Name = 'Bob'", {2}},
      {"UPPER(Name) = UPPER('bob')", {2, 4}},
      {"Name = 'Ann*'", {1, 3}},
      {"Name = ''", {6}},
      {"Name <> ''", {1, 2, 3, 4, 5, 7, 8}},
      {"City = 'Oslo' AND Amount > 0", {1}},
      {"City = 'Rome' OR Note = 'tax'", {2, 5, 6}},
      {"NOT (City = 'Oslo')", {2, 3, 5, 7, 8}},
      {"Amount < 5", {2, 4, 8}},
      {"Amount <> 5", {1, 2, 4, 6, 7, 8}},
      {"Note = 'food' AND Qty < 3", {2, 4}},
      {"Id < 4.5", {1, 2, 3, 4}},
      {"Qty = 70000", {}},
      {"Qty > -70000 AND Qty < 3", {2, 4, 8}},
      {"1 = 1", {1, 2, 3, 4, 5, 6, 7, 8}},
      {"1 = 2", {}},
      {"Name LIKE 'A%'", {1, 3, 7}},
      {"RecordID > 6", {7, 8}},
      {"TEXTSEARCH('ann*' IN Name)", {1, 3, 7}},
      {"TEXTSEARCH('anna' IN Name)", {1, 7}},
      {"TEXTSEARCH('anna bob' IN Name)", {}},
      {"TEXTSEARCH('*' IN Name)", {1, 2, 3, 4, 5, 7, 8}},
      {"TEXTSEARCH('ann*' IN Name) AND Id > 2", {3, 7}},
  };
  for (const uint8_t order : {kNoActiveIndex, kLedgerById}) {
    cursor_.SetIndexNumber(order);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Text) + " in order " + std::to_string(order));
      TFilter* filter = cursor_.AddFilter(nullptr, c.Text, {});
      EXPECT_FALSE(filter->Active());
      cursor_.ActivateFilter(filter);
      EXPECT_TRUE(cursor_.Filtered());
      EXPECT_EQ(WalkIds(cursor_), c.Ids);
      EXPECT_EQ(cursor_.GetRecordCount(), static_cast<int32_t>(c.Ids.size()));
      cursor_.DropFilter(filter);
      EXPECT_EQ(cursor_.GetRecordCount(), 8);
    }
  }
  // A case-insensitive filter.
  TFilter* filter = cursor_.AddFilter(nullptr, "Name = 'anna'", {.CaseInsensitive = true});
  cursor_.ActivateFilter(filter);
  EXPECT_EQ(WalkIds(cursor_), (std::vector<int32_t>{1, 7}));
}

// Two comparisons joined by AND that bound the first field of one index are answered by a scan
// of the overlap of their key ranges: bounds from both sides or one, touching, crossing and
// disjoint, a descending index, text and prefixes, and ANDs whose sides take different indexes
// or no range (<>). Each selects what the same filter tested record by record selects, alone
// and inside OR and NOT, in physical order and in an index's order.
TEST(CursorFilterRangeOverlapTest, AnAndOfTwoRangesOfOneIndexSelectsTheirOverlap) {
  struct Case {
    const char* Text;
    std::vector<int32_t> Ids;
  };
  const Case cases[] = {
      {"Id >= 3 AND Id < 6", {3, 4, 5}},
      {"Id < 6 AND Id >= 3", {3, 4, 5}},
      {"Id >= 4 AND Id <= 4", {4}},
      {"Id > 3 AND Id <= 3", {}},
      {"Id < 3 AND Id > 6", {}},
      {"Id > 2 AND Id > 5", {6, 7, 8}},
      {"Id < 7 AND Id <= 2", {1, 2}},
      {"Id = 5 AND Id >= 5", {5}},
      {"Id = 5 AND Id > 5", {}},
      {"Amount > 0 AND Amount < 10.5", {2, 3, 5}},
      {"Amount <= 99 AND Amount >= 5", {1, 3, 5, 7}},
      {"Name >= 'B' AND Name < 'C'", {2}},
      {"Name = 'Ann*' AND Name > 'Anna'", {3}},
      {"Name LIKE 'A%' AND Name < 'Anna'", {7}},
      {"UPPER(Name) = UPPER('bob') AND Name = 'bob'", {4}},
      {"Qty >= 2 AND Qty <= 3", {1, 4, 6}},
      {"Qty >= 2 AND Qty <> 3", {3, 4, 5}},
      {"Qty >= 2 AND Id <= 4", {1, 3, 4}},
      {"(Id >= 2 AND Id <= 4) OR Note = 'tax'", {2, 3, 4, 6}},
      {"NOT (Id > 2 AND Id < 7)", {1, 2, 7, 8}},
      {"(Id > 1 AND Id < 8) AND (Qty > 1 AND Qty < 7)", {4, 6}},
  };
  testing_support::LedgerTable indexed(true);
  testing_support::LedgerTable plain(false);
  TDataCursor& fast = indexed.Open();
  TDataCursor& slow = plain.Open();
  for (const Row& row : Ledger()) {
    testing_support::InsertRow(fast, row);
    InsertImage(slow, RowImage(slow, row));
  }
  const auto selected = [](TDataCursor& Cursor, const char* Text, const TFilterOptions& Options) {
    TFilter* filter = Cursor.AddFilter(nullptr, Text, Options);
    Cursor.ActivateFilter(filter);
    std::vector<int32_t> ids = WalkIds(Cursor);
    EXPECT_EQ(Cursor.GetRecordCount(), static_cast<int32_t>(ids.size()));
    Cursor.DropFilter(filter);
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  for (const uint8_t order : {kNoActiveIndex, kLedgerByName}) {
    fast.SetIndexNumber(order);
    for (const Case& c : cases) {
      for (const bool estimates : {false, true}) {
        SCOPED_TRACE(std::string(c.Text) + " in order " + std::to_string(order) +
                     (estimates ? " with estimates" : ""));
        const TFilterOptions options{.Estimates = estimates};
        EXPECT_EQ(selected(fast, c.Text, options), c.Ids);
        EXPECT_EQ(selected(slow, c.Text, options), c.Ids);
      }
    }
  }
}

// Comparisons of stored integer fields with constants of their type, alone or joined by AND,
// are tested on the records' bytes when no index serves them: a NULL field passes "<>" only, as
// the evaluator has it, and free slots never pass.
TEST(CursorFilterScanTest, ComparisonsOfStoredIntegersKeepTheEvaluatorsRules) {
  LedgerTable plain(false);
  TDataCursor& cursor = plain.Open();
  std::vector<int32_t> slots;
  for (const Row& row : Ledger()) slots.push_back(InsertImage(cursor, RowImage(cursor, row)));
  struct Case {
    const char* Text;
    std::vector<int32_t> Ids;
    std::vector<int32_t> IdsWithoutFirst;
  };
  const Case cases[] = {
      {"Qty = 3", {1, 6}, {6}},
      {"Qty <> 3", {2, 3, 4, 5, 7, 8}, {2, 3, 4, 5, 7, 8}},
      {"Qty < 3", {2, 4, 8}, {2, 4, 8}},
      {"Qty >= 7", {3, 5}, {3, 5}},
      {"Qty > 1 AND Qty <= 7 AND Id < 6", {1, 3, 4}, {3, 4}},
      {"Qty <> 70 AND Id <> 2", {1, 3, 4, 6, 7, 8}, {3, 4, 6, 7, 8}},
      {"Id > 2 AND Id <= 4", {3, 4}, {3, 4}},
      {"Id = 1 OR Qty = 70", {1, 5}, {5}},
  };
  for (const bool withoutFirst : {false, true}) {
    if (withoutFirst) DeletePerson(cursor, slots.front());
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Text) + (withoutFirst ? " without the first record" : ""));
      TFilter* filter = cursor.AddFilter(nullptr, c.Text, {});
      cursor.ActivateFilter(filter);
      EXPECT_EQ(WalkIds(cursor), withoutFirst ? c.IdsWithoutFirst : c.Ids);
      cursor.DropFilter(filter);
    }
  }
}

TEST_F(CursorFilterTest, FiltersAndTheRangeIntersect) {
  cursor_.SetIndexNumber(kLedgerById);
  const std::vector<uint8_t> low = RowImage(cursor_, {2});
  const std::vector<uint8_t> high = RowImage(cursor_, {6});
  cursor_.SetRange(false, low, 0, high, 0);
  TFilter* first = cursor_.AddFilter(nullptr, "City = 'Oslo' OR City = 'Rome'", {});
  TFilter* second = cursor_.AddFilter(nullptr, "Qty < 5", {.AfterOthers = true});
  cursor_.ActivateFilter(nullptr);
  EXPECT_EQ(WalkIds(cursor_), (std::vector<int32_t>{2, 4, 6}));
  cursor_.DeactivateFilter(first);
  EXPECT_EQ(WalkIds(cursor_), (std::vector<int32_t>{2, 4, 6}));
  cursor_.DeactivateFilter(second);
  EXPECT_FALSE(cursor_.Filtered());
  EXPECT_EQ(WalkIds(cursor_), (std::vector<int32_t>{2, 3, 4, 5, 6}));
  cursor_.ActivateFilter(first);
  EXPECT_EQ(WalkIds(cursor_), (std::vector<int32_t>{2, 4, 5, 6}));
  cursor_.ResetRange();
  EXPECT_EQ(WalkIds(cursor_), (std::vector<int32_t>{1, 2, 4, 5, 6}));
}

TEST_F(CursorFilterTest, FaultsOfTheTextAreReportedWhereTheyStand) {
  const auto fault = [&](const std::string& Text) {
    try {
      cursor_.AddFilter(nullptr, Text, {});
    } catch (const EStoreEngineError& e) {
      return e;
    }
    ADD_FAILURE() << Text << " was taken";
    return EStoreEngineError(0, EngineErrorContext{});
  };
  // A word left over after a complete expression is refused, not dropped.
  const EStoreEngineError leftOver = fault("Name = 'x' AN Id > 5");
  EXPECT_EQ(leftOver.ErrorCode(), STORE_INVALIDFILTER);
  EXPECT_EQ(leftOver.Line(), 1);
  EXPECT_EQ(leftOver.Column(), 12);
  EXPECT_NE(std::string(leftOver.what()).find("AN"), std::string::npos) << leftOver.what();
  const EStoreEngineError notBoolean = fault("Id + 1");
  EXPECT_EQ(notBoolean.ErrorCode(), STORE_INVALIDFILTER);
  EXPECT_NE(std::string(notBoolean.what()).find("filter expression must be a boolean expression"),
            std::string::npos)
      << notBoolean.what();
  EXPECT_EQ(fault("Nobody = 1").ErrorCode(), STORE_INVALIDFILTER);
  EXPECT_EQ(fault("Id = ").ErrorCode(), STORE_INVALIDFILTER);
  const EStoreEngineError neither = fault("");
  EXPECT_EQ(neither.ErrorCode(), STORE_INVALIDFILTER);
  EXPECT_NE(std::string(neither.what()).find("invalid filter specified"), std::string::npos);
  EXPECT_EQ(cursor_.GetFilterCount(), 0);
}

TEST_F(CursorFilterTest, TheListHoldsSixtyFourFiltersAndKnowsItsOwn) {
  std::vector<TFilter*> filters;
  for (int32_t i = 0; i < kMaxCursorFilters; ++i) {
    filters.push_back(cursor_.AddFilter(nullptr, "Id > " + std::to_string(i % 4), {}));
  }
  EXPECT_EQ(ErrorCodeOf([&] { cursor_.AddFilter(nullptr, "Id > 0", {}); }), STORE_INTERNALLIMIT);
  cursor_.ActivateFilter(filters[3]);
  EXPECT_EQ(cursor_.GetRecordCount(), 5);
  // Another cursor's filter is unknown here; the filtered flag is recomputed first (a walk
  // in physical order left it set behind the primary index).
  TDataCursor& other = ledger_.Open();
  TFilter* foreign = other.AddFilter(nullptr, "Id > 0", {});
  cursor_.DeactivateFilter(filters[3]);
  for (const auto& call : {+[](TDataCursor&C, TFilter*F) { C.ActivateFilter(F); },
                           +[](TDataCursor&C, TFilter*F) { C.DeactivateFilter(F); },
                           +[](TDataCursor&C, TFilter*F) { C.DropFilter(F); }}) {
    cursor_.SetActiveIndex(kNoActiveIndex);
    cursor_.SetActiveIndex(kPrimaryIndexSlot);
    ASSERT_TRUE(cursor_.Filtered());
    EXPECT_EQ(ErrorCodeOf([&] { call(cursor_, foreign); }), STORE_NOSUCHFILTER);
    EXPECT_EQ(cursor_.GetFilterCount(), kMaxCursorFilters);
    EXPECT_FALSE(cursor_.Filtered());
  }
  cursor_.DropFilter(nullptr);
  EXPECT_EQ(cursor_.GetFilterCount(), 0);
  EXPECT_EQ(cursor_.GetRecordCount(), 8);
}

TEST_F(CursorFilterTest, CallbackFiltersSeeOnlyLiveRecordsThatPassTheFiltersBefore) {
  testing_support::DeleteRow(cursor_, slots_[2]);
  testing_support::DeleteRow(cursor_, slots_[5]);
  TFilter* first = cursor_.AddFilter(nullptr, "Qty < 5", {});
  std::vector<int32_t> seen;
  TObject owner;
  TObject* calledWith = nullptr;
  TFilter* callback = cursor_.AddFilter(
      &owner, {}, {.AfterOthers = true},
      [&](TObject* Data, TDataCursor& Cursor, const uint8_t* Record, int32_t /*RecordNo*/) {
        calledWith = Data;
        const int32_t id = testing_support::RowId(Cursor, Record);
        seen.push_back(id);
        return id % 2 == 0;
      });
  EXPECT_TRUE(callback->IsCallback());
  EXPECT_EQ(callback->Level(), kFilterLevelNone);
  cursor_.ActivateFilter(first);
  cursor_.ActivateFilter(callback);
  EXPECT_EQ(Sorted(seen), (std::vector<int32_t>{1, 2, 4, 8}));
  EXPECT_EQ(calledWith, &owner);
  EXPECT_EQ(WalkIds(cursor_), (std::vector<int32_t>{2, 4, 8}));
  // A server's thread takes over callback filters only.
  TObject thread;
  cursor_.RebindEventHandlers(&thread);
  EXPECT_EQ(callback->CallbackData(), &thread);
  EXPECT_EQ(first->CallbackData(), nullptr);
  seen.clear();
  cursor_.DeactivateFilter(first);
  cursor_.ActivateFilter(callback);
  EXPECT_EQ(Sorted(seen), (std::vector<int32_t>{1, 2, 4, 5, 7, 8}));
  EXPECT_EQ(calledWith, &thread);
}

TEST_F(CursorFilterTest, FreeSlotsNeverPass) {
  testing_support::DeleteRow(cursor_, slots_[1]);
  testing_support::DeleteRow(cursor_, slots_[6]);
  for (const char* text : {"1 = 1", "NOT (Id = 3)", "Id <> 3", "Note <> 'x' OR Note = ''"}) {
    SCOPED_TRACE(text);
    TFilter* filter = cursor_.AddFilter(nullptr, text, {});
    cursor_.ActivateFilter(filter);
    const std::vector<int32_t> ids = WalkIds(cursor_);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 2), 0);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 7), 0);
    cursor_.DropFilter(filter);
  }
}

// A lookup finds the records that the same text finds as a filter, in slot order and among the
// records that the active filters let through, whether an index answers it or not; a record put
// in a freed slot comes in that slot's place, though the index holds it after the others.
TEST_F(CursorFilterTest, ALookupFindsTheRecordsOfTheSameFilterInSlotOrder) {
  cursor_.SetIndexNumber(kNoActiveIndex);
  testing_support::DeleteRow(cursor_, slots_[1]);
  ASSERT_EQ(testing_support::InsertRow(cursor_, {9, "Bob", "Rome", 1.0, "food", 3}), slots_[1]);
  const auto ids = [&](const std::vector<int32_t>& Slots) {
    std::vector<int32_t> out;
    std::vector<uint8_t> record(static_cast<size_t>(cursor_.GetRecordSize()));
    for (const int32_t slot : Slots) {
      out.push_back(cursor_.GetVisibleRecord(slot, record) ? RowId(cursor_, record.data()) : 0);
    }
    return out;
  };
  const char* const texts[] = {
      "Qty = 3",
      "Name = 'Bob'",
      "UPPER(Name) = 'BOB'",
      "Name = 'Ann*'",
      "Name = NULL",
      "Qty = 3 AND Note = 'food'",
      "Note = 'food' AND Qty = 3",
      "Amount > 4",
      "Note = 'rent'",
      "Qty = 1 OR Qty = 3",
      "Amount = 5",
      "Amount = NULL",
      "Id = 4",
  };
  for (const char* narrowing : {"", "City <> 'Bern'"}) {
    TFilter* active = nullptr;
    if (*narrowing != 0) {
      active = cursor_.AddFilter(nullptr, narrowing, {});
      cursor_.ActivateFilter(active);
    }
    for (const char* text : texts) {
      SCOPED_TRACE(std::string(text) + " within " + narrowing);
      TFilter* filter = cursor_.AddFilter(nullptr, text, {});
      TExpressionHolder tree(CopyExpression(filter->Expression()));
      cursor_.ActivateFilter(filter);
      const std::vector<int32_t> expected = WalkIds(cursor_);
      cursor_.DropFilter(filter);
      std::vector<int32_t> found;
      cursor_.LookupRecords(tree.Get(), found);
      EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
      EXPECT_EQ(ids(found), expected);
    }
    if (active != nullptr) cursor_.DropFilter(active);
  }
  std::vector<uint8_t> record(static_cast<size_t>(cursor_.GetRecordSize()), 1);
  TFilter* active = cursor_.AddFilter(nullptr, "City <> 'Bern'", {});
  cursor_.ActivateFilter(active);
  EXPECT_FALSE(cursor_.GetVisibleRecord(slots_[2], record));
  EXPECT_EQ(std::count(record.begin(), record.end(), 0), std::ssize(record));
  cursor_.SetIndexNumber(kLedgerById);
  TExpressionHolder tree(CopyExpression(active->Expression()));
  std::vector<int32_t> found;
  EXPECT_THROW(cursor_.LookupRecords(tree.Get(), found), EInvalidOperation);
}

// Lookups go through a description of their index kept from one to the next: an index put in
// the slot of another one, on the same column but in the other order, is read as it is now.
TEST(CursorLookupTest, ALookupReadsTheIndexThatItsSlotHoldsNow) {
  LedgerTable ledger;
  TDataCursor& cursor = ledger.Open(true);
  for (const Row& row : Ledger()) testing_support::InsertRow(cursor, row);
  cursor.SetIndexNumber(kNoActiveIndex);
  const auto lookup = [&](const std::string& Text) {
    TFilter* filter = cursor.AddFilter(nullptr, Text, {});
    TExpressionHolder tree(CopyExpression(filter->Expression()));
    cursor.DropFilter(filter);
    return LookedUpIds(cursor, tree.Get());
  };
  const auto qtyIndex = [&](bool Descending) {
    std::vector<FieldDescriptor> fields;
    for (int32_t i = 1; i <= cursor.GetFieldCount(); ++i) fields.push_back(cursor.GetFieldDefAt(i));
    return testing_support::PeopleIndex(fields, "ByQty", {6}, false, false, Descending);
  };
  for (const bool descending : {false, true, false}) {
    SCOPED_TRACE(descending ? "descending" : "ascending");
    cursor.DeleteIndex("ByQty");
    cursor.AddSecondaryIndex(qtyIndex(descending));
    cursor.SetIndexNumber(kNoActiveIndex);
    ASSERT_EQ(cursor.Table()->GetIndexDef(testing_support::kLedgerByQty).Name(), "ByQty");
    EXPECT_EQ(lookup("Qty = 3"), (std::vector<int32_t>{1, 6}));
    EXPECT_EQ(lookup("Qty = 70"), (std::vector<int32_t>{5}));
    EXPECT_EQ(lookup("Qty = NULL"), (std::vector<int32_t>{7}));
  }
}

TEST_F(CursorFilterTest, LocateWithoutAMatchingIndexGoesThroughAFilter) {
  cursor_.SetIndexNumber(kLedgerByName);
  std::vector<uint8_t> record(static_cast<size_t>(cursor_.GetRecordSize()));
  cursor_.SetToBegin();
  cursor_.GetNextRecord(record);
  cursor_.GetNextRecord(record);
  const int32_t before = testing_support::RowId(cursor_, cursor_.CurrentRecord());
  const std::vector<int16_t> note = {5};
  const std::vector<int16_t> noteAndQty = {5, 6};
  EXPECT_TRUE(
      cursor_.Locate(1, note, record, 0, false, RowImage(cursor_, {0, {}, {}, {}, "rent"})));
  // The first in the cursor's own order (by name: Anna, Carl, Dora).
  EXPECT_EQ(testing_support::RowId(cursor_, record.data()), 1);
  EXPECT_EQ(cursor_.GetFilterCount(), 0);
  EXPECT_TRUE(cursor_.Locate(2, noteAndQty, record, 0, false,
                             RowImage(cursor_, {0, {}, {}, {}, "food", 2})));
  EXPECT_EQ(testing_support::RowId(cursor_, record.data()), 4);
  EXPECT_TRUE(cursor_.Locate(1, note, record, 2, false, RowImage(cursor_, {0, {}, {}, {}, "tab"})));
  EXPECT_EQ(testing_support::RowId(cursor_, record.data()), 6);
  // Not found: the cursor stays where it stood.
  cursor_.SetToBegin();
  cursor_.GetNextRecord(record);
  cursor_.GetNextRecord(record);
  EXPECT_FALSE(
      cursor_.Locate(1, note, record, 0, false, RowImage(cursor_, {0, {}, {}, {}, "gift"})));
  EXPECT_EQ(testing_support::RowId(cursor_, cursor_.CurrentRecord()), before);
  EXPECT_EQ(cursor_.GetRecordCount(), 8);
}

TEST_F(CursorFilterTest, StopWordsAloneSelectNothingThroughTheIndex) {
  // Tested record by record a search of stop words alone holds for every record; read from the
  // full-text index it selects none.
  TFilter* indexed = cursor_.AddFilter(nullptr, "TEXTSEARCH('the' IN Name)", {});
  EXPECT_EQ(indexed->Level(), kFilterLevelFull);
  cursor_.ActivateFilter(indexed);
  EXPECT_EQ(cursor_.GetRecordCount(), 0);
  cursor_.DropFilter(indexed);
  TFilter* scanned = cursor_.AddFilter(nullptr, "TEXTSEARCH('the' IN Name) OR Note = 'x'", {});
  EXPECT_EQ(scanned->Level(), kFilterLevelNone);
  cursor_.ActivateFilter(scanned);
  EXPECT_EQ(cursor_.GetRecordCount(), 8);
}

TEST_F(CursorFilterTest, AFailingEvaluationLeavesTheCursorAsItWas) {
  cursor_.SetIndexNumber(kLedgerByName);
  TFilter* failing = cursor_.AddFilter(nullptr, {}, {},
                                       [](TObject*, TDataCursor&, const uint8_t*, int32_t) -> bool {
                                         throw EInvalidOperation("the owner cannot answer");
                                       });
  EXPECT_THROW(cursor_.ActivateFilter(failing), EInvalidOperation);
  EXPECT_EQ(cursor_.GetActiveIndex(), kLedgerByName);
  cursor_.DropFilter(failing);
  // Evaluation is not left marked as running: the next filter is evaluated.
  TFilter* next = cursor_.AddFilter(nullptr, "Id > 6", {});
  cursor_.ActivateFilter(next);
  EXPECT_EQ(Sorted(WalkIds(cursor_)), (std::vector<int32_t>{7, 8}));
  EXPECT_EQ(cursor_.GetActiveIndex(), kLedgerByName);
}

TEST_F(CursorFilterTest, ANewExpressionAndARecordChangedFollowTheFilter) {
  TFilter* filter = cursor_.AddFilter(nullptr, "City = 'Oslo'", {});
  cursor_.ActivateFilter(filter);
  EXPECT_EQ(WalkIds(cursor_), (std::vector<int32_t>{1, 4, 6}));
  // The SQL layer gives the filter another condition.
  TFilter* other = cursor_.AddFilter(nullptr, "City = 'Rome'", {});
  TExpToken* tree = CopyExpression(other->Expression());
  cursor_.DropFilter(other);
  cursor_.SetFilterExpression(tree, *filter);
  EXPECT_EQ(filter->Level(), kFilterLevelFull);
  EXPECT_EQ(WalkIds(cursor_), (std::vector<int32_t>{2, 5}));
  // Record 2 moves to Bern: its bit goes at once, and the count with it.
  Row moved = Ledger()[1];
  moved.City = "Bern";
  std::vector<uint8_t> image = RowImage(cursor_, moved);
  cursor_.FilterRecordChanged(slots_[1], image.data());
  cursor_.CombineFilterBitmaps();
  EXPECT_EQ(cursor_.GetRecordCount(), 1);
  // Record 8 moves to Rome, and record 5 goes.
  Row joined = Ledger()[7];
  joined.City = "Rome";
  image = RowImage(cursor_, joined);
  cursor_.FilterRecordChanged(slots_[7], image.data());
  cursor_.FilterRecordRemoved(slots_[4]);
  cursor_.CombineFilterBitmaps();
  EXPECT_EQ(cursor_.GetRecordCount(), 1);
}

TEST_F(CursorFilterTest, OptimisationLevels) {
  struct Case {
    const char* Text;
    uint8_t Level;
  };
  const Case cases[] = {
      {"Id = 5", kFilterLevelFull},
      {"5 = Id", kFilterLevelFull},
      {"City = 'Rome'", kFilterLevelFull},
      // Note leads no index: it is only second in ByCityNote.
      {"Note = 'rent'", kFilterLevelNone},
      {"Name = 'Bob'", kFilterLevelFull},
      {"UPPER(Name) = UPPER('bob')", kFilterLevelFull},
      {"UPPER(Name) = 'BOB'", kFilterLevelNone},
      {"Id = 5 AND Note = 'rent'", kFilterLevelPartial},
      {"Note = 'rent' AND Id = 5", kFilterLevelPartial},
      {"Id = 5 OR Note = 'rent'", kFilterLevelNone},
      {"Id = 5 OR City = 'Rome'", kFilterLevelFull},
      {"NOT (Id = 5)", kFilterLevelPartial},
      {"NOT (Note = 'rent')", kFilterLevelNone},
      {"Id IN (1, 2, 3)", kFilterLevelFull},
      {"Id IN (1, Qty)", kFilterLevelNone},
      {"Id BETWEEN 1 AND 3", kFilterLevelFull},
      {"Name LIKE '%b'", kFilterLevelNone},
      {"Name LIKE 'B%'", kFilterLevelFull},
      {"1 = 1", kFilterLevelFull},
      {"TEXTSEARCH('ann*' IN Name)", kFilterLevelFull},
      {"TEXTSEARCH('ann*' IN Name) = FALSE", kFilterLevelNone},
      {"TEXTSEARCH('rent' IN Note)", kFilterLevelNone},
      // Constants the column's type cannot hold are tested record by record.
      {"Id < 4.5", kFilterLevelNone},
      {"Qty = 70000", kFilterLevelNone},
      {"Amount < 5", kFilterLevelFull},
      {"Name = 'a name longer than the column'", kFilterLevelNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TFilter* filter = cursor_.AddFilter(nullptr, c.Text, {});
    EXPECT_EQ(filter->Level(), c.Level);
    cursor_.DropFilter(filter);
  }
  // The active index is the cursor's own again.
  EXPECT_EQ(cursor_.GetActiveIndex(), kPrimaryIndexSlot);
  // The indexed condition of an AND goes first.
  TFilter* filter = cursor_.AddFilter(nullptr, "Note = 'rent' AND Id = 5", {});
  EXPECT_EQ(filter->Expression()->Left->Left->ColumnName, "Id");
}

TEST(CursorFilterThresholdTest,
     AConditionSelectingMostRecordsIsScannedUnlessItsSiblingUsesAnIndex) {
  LedgerTable ledger;
  TDataCursor& writer = ledger.Open();
  for (int32_t id = 1; id <= 100; ++id) {
    InsertImage(writer, RowImage(writer, {id, "N", id <= 95 ? "Rome" : "Oslo"}));
  }
  TDataCursor& source = ledger.Open(false, true);
  const TFilterOptions threshold{.Threshold = true, .Estimates = true};
  TFilter* most = source.AddFilter(nullptr, "City = 'Rome'", threshold);
  EXPECT_EQ(most->Level(), kFilterLevelNone);
  EXPECT_EQ(most->Expression()->ThresholdSkipped, 1);
  EXPECT_EQ(most->Expression()->EstimatedCount, 95);
  TFilter* few = source.AddFilter(nullptr, "City = 'Oslo'", threshold);
  EXPECT_EQ(few->Level(), kFilterLevelFull);
  EXPECT_EQ(few->Expression()->EstimatedCount, 5);
  TFilter* raised = source.AddFilter(nullptr, "City = 'Rome' AND Id = 3", threshold);
  EXPECT_EQ(raised->Level(), kFilterLevelFull);
  EXPECT_EQ(raised->Expression()->Left->OptimizeLevel, kFilterLevelFull);
  EXPECT_EQ(raised->Expression()->Right->OptimizeLevel, kFilterLevelFull);
  // The cheaper condition goes first.
  EXPECT_EQ(raised->Expression()->Left->Left->ColumnName, "Id");
  source.ActivateFilter(raised);
  EXPECT_EQ(WalkIds(source), (std::vector<int32_t>{3}));
  // Outside threshold mode every usable index is used.
  TFilter* plain = writer.AddFilter(nullptr, "City = 'Rome'", threshold);
  EXPECT_EQ(plain->Level(), kFilterLevelFull);
}

// Id INTEGER, Day DATE, At TIME and Moment TIMESTAMP, each of the three led by an index of its
// own when Indexed.
TTableDefinition MomentsDefinition(bool Indexed) {
  TTableDefinition definition;
  definition.IndexPageSize = 1024;
  definition.Fields = {testing_support::TestField("Id", kFieldTypeInteger),
                       testing_support::TestField("Day", kFieldTypeDate),
                       testing_support::TestField("At", kFieldTypeTime),
                       testing_support::TestField("Moment", kFieldTypeTimestamp)};
  testing_support::LayOutTestFields(definition.Fields);
  definition.Indexes[kPrimaryIndexSlot] = IndexDescriptor::DefaultPrimary();
  definition.Indexes[kTextIndexSlot] = DefaultTextIndexDescriptor();
  if (Indexed) {
    const std::vector<FieldDescriptor>& fields = definition.Fields;
    definition.Indexes[1] = testing_support::PeopleIndex(fields, "ByDay", {2}, false);
    definition.Indexes[2] = testing_support::PeopleIndex(fields, "ByAt", {3}, false);
    definition.Indexes[3] = testing_support::PeopleIndex(fields, "ByMoment", {4}, false);
    definition.SecondaryIndexCount = 3;
  }
  return definition;
}

// A date or a time stamp compared with a constant of the other type uses the column's index
// only where the constant keeps its value in the column's type (a date is a time stamp at
// midnight); a time stamp within a day is tested against a date column record by record, as a
// date key would cut it. Either way the records are those a table without indexes shows.
TEST(CursorFilterTypesTest, ConstantsOfAnotherTimeTypeBuildNoKeyThatCutsThem) {
  testing_support::TableDatabase indexed("Moments", MomentsDefinition(true));
  testing_support::TableDatabase plain("Moments", MomentsDefinition(false));
  TDataCursor& fast = indexed.Open();
  TDataCursor& slow = plain.Open();
  for (int32_t id = 1; id <= 12; ++id) {
    // 2019-12-31 to 2020-01-03, every second hour.
    const TDateTime moment = 43830 + (id % 4) + (id * 2 % 24) / 24.0;
    const TTimeStamp stamp = DateTimeToTimeStamp(moment);
    const double msecs = TimeStampToMSecs(stamp);
    for (TDataCursor* cursor : {&fast, &slow}) {
      std::vector<uint8_t> image(static_cast<size_t>(cursor->GetRecordSize()), 0);
      const auto put = [&](int32_t Position, const void* Value, size_t Size) {
        const FieldDescriptor& field = cursor->GetFieldDefAt(Position);
        image[field.Offset()] = 1;
        std::memcpy(image.data() + field.Offset() + 1, Value, Size);
      };
      put(1, &id, 4);
      put(2, &stamp.Date, 4);
      put(3, &stamp.Time, 4);
      put(4, &msecs, 8);
      testing_support::InsertImage(*cursor, image);
    }
  }
  struct Case {
    const char* Text;
    uint8_t Level;
    size_t Passing;
  };
  const Case cases[] = {
      {"Day = CAST('2020-01-02' AS DATE)", kFilterLevelFull, 3},
      {"At < CAST('10:00:00' AS TIME)", kFilterLevelFull, 5},
      {"Moment < CAST('2020-01-02 12:00:00' AS TIMESTAMP)", kFilterLevelFull, 7},
      {"Moment >= CAST('2020-01-02' AS DATE)", kFilterLevelFull, 6},
      {"Day >= CAST('2020-01-02 00:00:00' AS TIMESTAMP)", kFilterLevelFull, 6},
      {"Day < CAST('2020-01-02 12:00:00' AS TIMESTAMP)", kFilterLevelNone, 9},
      {"Day = CAST('2020-01-02 12:00:00' AS TIMESTAMP)", kFilterLevelNone, 0},
      {"Day <> CAST('2020-01-02 12:00:00' AS TIMESTAMP)", kFilterLevelNone, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    std::vector<std::vector<int32_t>> results;
    for (TDataCursor* cursor : {&fast, &slow}) {
      TFilter* filter = cursor->AddFilter(nullptr, c.Text, {});
      if (cursor == &fast) EXPECT_EQ(filter->Level(), c.Level);
      cursor->ActivateFilter(filter);
      std::vector<int32_t> ids = WalkIds(*cursor);
      std::sort(ids.begin(), ids.end());
      results.push_back(ids);
      cursor->DropFilter(filter);
    }
    EXPECT_EQ(results[0].size(), c.Passing);
    EXPECT_EQ(results[0], results[1]);
  }
}

// A condition on a text under a locale, answered through the case-sensitive or the
// case-insensitive name index, selects the rows the same table without indexes selects.
TEST(CursorFilterLocaleTest, IndexedTextConditionsSelectWhatScansSelect) {
  // The texts, each twice (the second time as the record after the others), and a NULL.
  std::vector<std::optional<std::string>> names;
  for (const std::string& text : testing_support::CollationTexts()) names.emplace_back(text);
  names.emplace_back(std::nullopt);
  for (const std::string& text : testing_support::CollationTexts()) names.emplace_back(text);
  const char* const conditions[] = {"Name > 'b'",
                                    "Name >= 'b'",
                                    "Name < 'b'",
                                    "Name <= 'b'",
                                    "Name = 'b'",
                                    "Name <> 'b'",
                                    "Name > 'B'",
                                    "Name < 'ba'",
                                    "Name BETWEEN 'b' AND 'c'",
                                    "Name NOT BETWEEN 'b' AND 'c'",
                                    "Name LIKE 'b%'",
                                    "Name LIKE 'B%'",
                                    "Name NOT LIKE 'b%'",
                                    "Name LIKE 'a%'",
                                    "Name NOT LIKE 'a%'",
                                    "Name LIKE 'c%'",
                                    "Name LIKE 'ss%'",
                                    "Name = 'b*'",
                                    "Name = 'A*'",
                                    "Name IN ('b', 'B')",
                                    "Name NOT IN ('b', 'c')",
                                    "UPPER(Name) = UPPER('b')",
                                    "UPPER(Name) > UPPER('b')",
                                    "UPPER(Name) LIKE UPPER('b%')",
                                    "UPPER(Name) < UPPER('ba')",
                                    "Name > '\xE4'",
                                    "Name >= 'aa'"};
  for (const uint32_t locale : testing_support::kCollationLocales) {
    LedgerTable indexed(true, locale);
    LedgerTable plain(false, locale);
    TDataCursor& fast = indexed.Open();
    TDataCursor& slow = plain.Open();
    for (int32_t id = 1; id <= static_cast<int32_t>(names.size()); ++id) {
      const Row row{id, names[id - 1]};
      testing_support::InsertRow(fast, row);
      InsertImage(slow, RowImage(slow, row));
    }
    for (const char* condition : conditions) {
      for (const bool anyCase : {false, true}) {
        SCOPED_TRACE(std::string(condition) + (anyCase ? " (any case)" : "") + " under locale " +
                     std::to_string(locale));
        std::vector<std::vector<int32_t>> results;
        TExpressionHolder tree;
        for (TDataCursor* cursor : {&fast, &slow}) {
          TFilter* filter = cursor->AddFilter(nullptr, condition, {.CaseInsensitive = anyCase});
          if (cursor == &fast) tree.Reset(CopyExpression(filter->Expression()));
          cursor->ActivateFilter(filter);
          std::vector<int32_t> ids = WalkIds(*cursor);
          std::sort(ids.begin(), ids.end());
          results.push_back(ids);
          cursor->DropFilter(filter);
        }
        EXPECT_EQ(results[0], results[1]);
        // A lookup of the same condition (as a join's inner table makes one) reads the index
        // under the table's locale as the filter does.
        fast.SetIndexNumber(kNoActiveIndex);
        std::vector<int32_t> ids = LookedUpIds(fast, tree.Get());
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, results[1]) << "looked up";
      }
    }
    if (locale != 0x0409) continue;
    // Under English the rows above "b" are those of other letters after it, and "B".
    TFilter* greater = fast.AddFilter(nullptr, "Name > 'b'", {});
    fast.ActivateFilter(greater);
    std::vector<int32_t> ids = WalkIds(fast);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int32_t>{3,  4,  5,  6,  8,  9,  10, 13, 14, 15, 16, 19, 20,
                                         26, 27, 28, 29, 31, 32, 33, 36, 37, 38, 39, 42, 43}));
    fast.DropFilter(greater);
    TFilter* prefix = fast.AddFilter(nullptr, "Name LIKE 'b%'", {});
    EXPECT_EQ(prefix->Level(), kFilterLevelFull);
    fast.ActivateFilter(prefix);
    ids = WalkIds(fast);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int32_t>{2, 3, 6, 25, 26, 29}));
    fast.DropFilter(prefix);
  }
}

// The ledger with its name, amount and quantity indexes ascending or descending (the name index
// that ignores case too), under a locale or none.
TTableDefinition NullsLedger(bool Indexed, bool Descending, uint32_t LocaleId) {
  TTableDefinition definition = testing_support::LedgerDefinition(Indexed, LocaleId);
  if (!Indexed) return definition;
  const std::vector<FieldDescriptor>& fields = definition.Fields;
  using testing_support::PeopleIndex;
  definition.Indexes[kLedgerByName] = PeopleIndex(fields, "ByName", {2}, false, false, Descending);
  definition.Indexes[testing_support::kLedgerByNameNoCase] =
      PeopleIndex(fields, "ByNameNoCase", {2}, false, true, Descending);
  definition.Indexes[testing_support::kLedgerByAmountDown] =
      PeopleIndex(fields, "ByAmountDown", {4}, false, false, !Descending);
  definition.Indexes[testing_support::kLedgerByQty] =
      PeopleIndex(fields, "ByQty", {6}, false, false, Descending);
  return definition;
}

// A condition answered through an index selects the records that testing each record selects,
// NULLs included. An ordering of two texts (and BETWEEN) takes a NULL text as the empty text, so
// NULL < 'ab' holds and NULL > 'ab' does not; = and <> look at the NULL flags first (the constant
// '' is NULL, and a stored empty text is no NULL); an ordering of any other type fails on a NULL.
// Through ascending and descending indexes, with and without case, with and without estimates,
// in byte order and under each locale.
TEST(CursorFilterNullTest, IndexedConditionsTakeNullsAsEachRecordTestDoes) {
  // Row 2 holds a stored empty text, which is not NULL.
  const std::vector<Row> rows = {
      {1, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {2, "", std::nullopt, 0.0, std::nullopt, 0},
      {3, "Anna", std::nullopt, 10.5, std::nullopt, 3},
      {4, "anna", std::nullopt, -4.0, std::nullopt, -2},
      {5, "Bob", std::nullopt, 2.0, std::nullopt, 1},
      {6, "bob", std::nullopt, std::nullopt, std::nullopt, 7},
      {7, "\xC4nne", std::nullopt, 5.0, std::nullopt, std::nullopt},
      {8, "Zoe", std::nullopt, -0.5, std::nullopt, 5},
      {9, std::nullopt, std::nullopt, 1.0, std::nullopt, 1},
      {10, "ab", std::nullopt, 3.0, std::nullopt, 2},
  };
  struct Case {
    const char* Text;
    // The rows in byte order, when given.
    std::optional<std::vector<int32_t>> Ids;
  };
  const Case cases[] = {
      {"Name < 'ab'", std::vector<int32_t>{1, 2, 3, 5, 8, 9}},
      {"Name <= 'ab'", std::vector<int32_t>{1, 2, 3, 5, 8, 9, 10}},
      {"Name > 'ab'", std::vector<int32_t>{4, 6, 7}},
      {"Name >= 'ab'", std::vector<int32_t>{4, 6, 7, 10}},
      {"Name BETWEEN 'A' AND 'b'", std::vector<int32_t>{3, 4, 5, 8, 10}},
      {"Name NOT BETWEEN 'A' AND 'b'", std::vector<int32_t>{1, 2, 6, 7, 9}},
      {"NOT (Name < 'ab')", std::vector<int32_t>{4, 6, 7, 10}},
      {"Name < 'b' AND Name <= 'ab'", std::vector<int32_t>{1, 2, 3, 5, 8, 9, 10}},
      {"UPPER(Name) < UPPER('b')", std::vector<int32_t>{1, 2, 3, 4, 9, 10}},
      {"Name = ''", std::vector<int32_t>{1, 9}},
      {"Name <> ''", std::vector<int32_t>{2, 3, 4, 5, 6, 7, 8, 10}},
      {"Amount < 1", std::vector<int32_t>{2, 4, 8}},
      {"Amount >= 1", std::vector<int32_t>{3, 5, 7, 9, 10}},
      {"Qty <= 1", std::vector<int32_t>{2, 4, 5, 9}},
      {"Qty NOT BETWEEN 0 AND 2", std::vector<int32_t>{1, 3, 4, 6, 7, 8}},
      {"Name < 'B'", std::nullopt},
      {"Name <= 'b'", std::nullopt},
      {"Name > 'b'", std::nullopt},
      {"Name >= 'Anna'", std::nullopt},
      {"Name < '\xC4'", std::nullopt},
      {"Name = 'ab'", std::nullopt},
      {"Name <> 'ab'", std::nullopt},
      {"Name IN ('ab', 'Bob')", std::nullopt},
      {"Name NOT IN ('ab', 'Bob')", std::nullopt},
      {"Name LIKE 'a%'", std::nullopt},
      {"Name NOT LIKE 'a%'", std::nullopt},
      {"Name = 'a*'", std::nullopt},
      {"Name <> 'a*'", std::nullopt},
      {"UPPER(Name) >= UPPER('b')", std::nullopt},
      {"UPPER(Name) BETWEEN UPPER('a') AND UPPER('b')", std::nullopt},
      {"Name < 'b' AND Name > 'A'", std::nullopt},
      {"Name < 'b' OR Amount > 3", std::nullopt},
      {"Name IS NULL", std::nullopt},
      {"Name IS NOT NULL", std::nullopt},
      {"Amount BETWEEN -1 AND 3", std::nullopt},
      {"Amount NOT BETWEEN -1 AND 3", std::nullopt},
      {"Amount <> 2", std::nullopt},
      {"Qty > 1", std::nullopt},
      {"Id < 5", std::nullopt},
  };
  // Byte order, then each locale.
  std::vector<uint32_t> locales = {0};
  locales.insert(locales.end(), std::begin(testing_support::kCollationLocales),
                 std::end(testing_support::kCollationLocales));
  for (const uint32_t locale : locales) {
    for (const bool descending : {false, true}) {
      testing_support::TableDatabase indexed("Ledger", NullsLedger(true, descending, locale));
      testing_support::TableDatabase plain("Ledger", NullsLedger(false, descending, locale));
      TDataCursor& fast = indexed.Open();
      TDataCursor& slow = plain.Open();
      for (const Row& row : rows) {
        for (TDataCursor* cursor : {&fast, &slow}) {
          std::vector<uint8_t> image = RowImage(*cursor, row);
          // The stored empty text: a value, no characters.
          if (row.Name && row.Name->empty()) image[cursor->GetFieldDefAt(2).Offset()] = 1;
          InsertImage(*cursor, image);
        }
      }
      for (const Case& c : cases) {
        for (const TFilterOptions& options :
             {TFilterOptions{}, TFilterOptions{.CaseInsensitive = true},
              TFilterOptions{.Estimates = true}}) {
          SCOPED_TRACE(std::string(c.Text) + (options.CaseInsensitive ? " (any case)" : "") +
                       (options.Estimates ? " (estimates)" : "") + " under locale " +
                       std::to_string(locale) + (descending ? ", descending indexes" : ""));
          std::vector<std::vector<int32_t>> results;
          for (TDataCursor* cursor : {&fast, &slow}) {
            TFilter* filter = cursor->AddFilter(nullptr, c.Text, options);
            cursor->ActivateFilter(filter);
            std::vector<int32_t> ids = WalkIds(*cursor);
            std::sort(ids.begin(), ids.end());
            results.push_back(ids);
            cursor->DropFilter(filter);
          }
          EXPECT_EQ(results[0], results[1]) << "through the indexes";
          if (locale == 0 && c.Ids) EXPECT_EQ(results[1], *c.Ids);
        }
      }
    }
  }
}

// A filter that few records pass is walked through the sorted list of their keys, with the
// same records in the same order as the walk over the index.
TEST(CursorKeyListTest, AFilterPassingFewRecordsKeepsTheirKeysInOrder) {
  testing_support::PeopleTable people;
  TDataCursor& cursor = people.Open(true);
  people.Fill(cursor, 2000);
  cursor.SetIndexName("ByName");
  struct Case {
    const char* Text;
    int32_t Passing;
    bool Listed;
  };
  const Case cases[] = {
      {"Id <= 10", 10, true},
      {"Id <= 30", 30, false},
      {"Id > 1990 OR Id < 3", 12, true},
  };
  TDataEngine& engine = *DataEngine();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TFilter* filter = cursor.AddFilter(nullptr, c.Text, {});
    cursor.ActivateFilter(filter);
    EXPECT_EQ(cursor.GetRecordCount(), c.Passing);
    EXPECT_EQ(cursor.KeyListCount(), c.Listed ? c.Passing : 0);
    EXPECT_EQ(cursor.KeyListActive(), c.Listed);
    const std::vector<int32_t> forward = Ids(testing_support::WalkForward(cursor));
    const std::vector<int32_t> backward = Ids(testing_support::WalkBackward(cursor));
    // The same walks without the list.
    const uint8_t threshold = engine.Settings.TableFilterIndexThreshhold;
    engine.Settings.TableFilterIndexThreshhold = 0;
    cursor.DeactivateFilter(filter);
    cursor.ActivateFilter(filter);
    EXPECT_FALSE(cursor.KeyListActive());
    EXPECT_EQ(Ids(testing_support::WalkForward(cursor)), forward);
    EXPECT_EQ(Ids(testing_support::WalkBackward(cursor)), backward);
    engine.Settings.TableFilterIndexThreshhold = threshold;
    EXPECT_EQ(static_cast<int32_t>(forward.size()), c.Passing);
    std::vector<int32_t> reversed(backward.rbegin(), backward.rend());
    EXPECT_EQ(forward, reversed);
    cursor.DropFilter(filter);
  }
  // Moves by more than one, and a search, through the list.
  TFilter* filter = cursor.AddFilter(nullptr, "Id <= 10", {});
  cursor.ActivateFilter(filter);
  ASSERT_TRUE(cursor.KeyListActive());
  std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
  cursor.SetToBegin();
  cursor.GetNextRecord(record);
  EXPECT_EQ(testing_support::Current(cursor).Id, 10);
  cursor.GetNextRecord(record);
  EXPECT_EQ(testing_support::Current(cursor).Id, 9);
  cursor.SetToEnd();
  EXPECT_EQ(cursor.GetPriorRecord(record), 0);
  EXPECT_EQ(testing_support::Current(cursor).Id, 1);
  EXPECT_EQ(cursor.GetNextRecord(record), STORE_EOF);
}

// Where a search or a positioning by record number left a cursor.
struct Landing {
  bool Found;
  int32_t Id;
  int32_t RecordNo;
  bool Bof;
  bool Eof;
  bool operator==(const Landing&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const Landing& L) {
  return Out << "{" << L.Found << ", id " << L.Id << ", number " << L.RecordNo << ", " << L.Bof
             << ", " << L.Eof << "}";
}

// Searches and positionings by record number through the key list land where the index walk
// lands: on the same record, with the same record number, BOF and EOF.
TEST(CursorKeyListTest, SearchesAndRecordNumbersThroughTheListMatchTheWalk) {
  testing_support::PeopleTable people;
  TDataCursor& cursor = people.Open(true);
  people.Fill(cursor, 50);
  cursor.SetIndexName("ByName");
  // Names run N9950 (id 50) up to N9999 (id 1); ids 1-4 and 45-50 pass.
  TFilter* filter = cursor.AddFilter(nullptr, "Id < 5 OR Id >= 45", {});
  struct Probe {
    std::string Name;
    bool Nearest;
  };
  const std::vector<Probe> searches = {
      {"N9950", false}, {"N9999", false}, {"N9960", false}, {"N9960", true}, {"N99", true},
      {"A", true},      {"Z", true},      {"N9953x", true}, {"Z", false},    {"N9996", true}};
  const auto landings = [&](bool Listed) {
    DataEngine()->Settings.TableFilterIndexThreshhold = Listed ? 100 : 0;
    cursor.DeactivateFilter(filter);
    cursor.ActivateFilter(filter);
    EXPECT_EQ(cursor.KeyListActive(), Listed);
    std::vector<Landing> out;
    std::vector<uint8_t> values(static_cast<size_t>(cursor.GetRecordSize()));
    std::vector<uint8_t> record(values.size());
    for (const Probe& probe : searches) {
      // Each search starts from the first record, where an absent key leaves the cursor.
      cursor.SetToRecordNo(1);
      values = testing_support::PersonImage(cursor, {0, probe.Name, ""});
      const bool found = cursor.FindKey(false, values, record, 0, probe.Nearest, 1);
      out.push_back({found, testing_support::Current(cursor).Id, cursor.GetRecordNo(), cursor.Bof(),
                     cursor.Eof()});
    }
    for (int32_t number = 0; number <= 52; ++number) {
      const bool found = cursor.SetToRecordNo(number);
      out.push_back({found, testing_support::Current(cursor).Id, cursor.GetRecordNo(), cursor.Bof(),
                     cursor.Eof()});
    }
    // The list was used throughout, not dropped as stale.
    EXPECT_EQ(cursor.KeyListActive(), Listed);
    return out;
  };
  const uint8_t threshold = DataEngine()->Settings.TableFilterIndexThreshhold;
  const std::vector<Landing> listed = landings(true);
  const std::vector<Landing> walked = landings(false);
  DataEngine()->Settings.TableFilterIndexThreshhold = threshold;
  ASSERT_EQ(listed.size(), walked.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i], walked[i]) << "probe " << i;
  }
  // A few landings spelled out: an exact hit, a filtered-out key found nearest on the next
  // visible name, a number between the visible ones, and the ends.
  EXPECT_EQ(listed[0], (Landing{true, 50, 1, false, false}));
  EXPECT_EQ(listed[3], (Landing{false, 4, 47, false, false}));
  EXPECT_EQ(listed[6], (Landing{false, 1, 50, false, false}));
  const size_t numbers = searches.size();
  EXPECT_EQ(listed[numbers + 0], (Landing{false, 50, 1, true, false}));
  EXPECT_EQ(listed[numbers + 6], (Landing{true, 45, 6, false, false}));
  EXPECT_EQ(listed[numbers + 20], (Landing{false, 4, 47, false, false}));
  EXPECT_EQ(listed[numbers + 51], (Landing{false, 1, 50, false, true}));
}

// Random filters over the indexed ledger, in physical order, in an index's order or within a
// range, give the rows the same filters give when every condition is tested record by record:
// in byte order and under each locale of testing_support::kCollationLocales.
class CursorFilterPropertyTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(CursorFilterPropertyTest, OptimisedFiltersSelectWhatScansSelect) {
  const uint32_t seed = std::random_device{}();
  std::printf("seed %u\n", seed);
  SCOPED_TRACE(seed);
  std::mt19937 random(seed);
  const auto pick = [&](int32_t N) {
    return static_cast<int32_t>(random() % static_cast<uint32_t>(N));
  };
  LedgerTable indexed(true, GetParam());
  LedgerTable plain(false, GetParam());
  TDataCursor& fast = indexed.Open();
  TDataCursor& slow = plain.Open();
  static const char* const kNames[] = {"Anna", "anna", "Ann",     "Bob",  "bob",   "Carla",
                                       "Dan",  "Zoe",  "\xC4nne", "Aaro", "Chris", "Bo"};
  const auto name = [&] {
    return std::string(kNames[pick(static_cast<int32_t>(std::size(kNames)))]);
  };
  static const char* const kCities[] = {"Bern", "Oslo", "Rome"};
  static const char* const kNotes[] = {"rent", "food", "tax"};
  std::vector<int32_t> fastSlots;
  std::vector<int32_t> slowSlots;
  for (int32_t id = 1; id <= 120; ++id) {
    Row row{id};
    if (pick(8) != 0) row.Name = name();
    if (pick(8) != 0) row.City = kCities[pick(3)];
    if (pick(8) != 0) row.Amount = pick(21) - 10 + (pick(2) != 0 ? 0.5 : 0.0);
    if (pick(4) != 0) row.Note = kNotes[pick(3)];
    if (pick(8) != 0) row.Qty = static_cast<int16_t>(pick(11) - 5);
    fastSlots.push_back(testing_support::InsertRow(fast, row));
    slowSlots.push_back(InsertImage(slow, RowImage(slow, row)));
  }
  for (int32_t i = 0; i < 12; ++i) {
    const size_t at = static_cast<size_t>(pick(static_cast<int32_t>(fastSlots.size())));
    testing_support::DeleteRow(fast, fastSlots[at]);
    DeletePerson(slow, slowSlots[at]);
    fastSlots.erase(fastSlots.begin() + static_cast<std::ptrdiff_t>(at));
    slowSlots.erase(slowSlots.begin() + static_cast<std::ptrdiff_t>(at));
  }
  const auto quoted = [](const std::string& Text) { return "'" + Text + "'"; };
  const auto condition = [&]() -> std::string {
    static const char* const kOps[] = {"=", "<>", "<", ">", "<=", ">="};
    const std::string op = kOps[pick(6)];
    switch (pick(16)) {
      case 0:
        // A fraction the integer column cannot hold must not become an integer key.
        return "Id " + op + " " + std::to_string(pick(130)) + (pick(4) == 0 ? ".5" : "");
      case 1:
        return "Name " + op + " " + quoted(pick(6) == 0 ? "" : name());
      case 2:
        return "UPPER(Name) " + op + " UPPER(" + quoted(name()) + ")";
      case 3:
        return "Name = " + quoted(std::string(name()).substr(0, 2) + "*");
      case 4:
        return "City " + op + " " + quoted(kCities[pick(3)]);
      case 5:
        return "Amount " + op + " " + std::to_string(pick(21) - 10) + (pick(2) != 0 ? ".5" : "");
      case 6:
        return "Qty " + op + " " + std::to_string(pick(3) == 0 ? 70000 : pick(11) - 5);
      case 7:
        return "Note " + op + " " + quoted(kNotes[pick(3)]);
      case 8:
        return "Id " + std::string(pick(2) != 0 ? "NOT " : "") + "IN (" +
               std::to_string(pick(130)) + ", " + std::to_string(pick(130)) + ", " +
               std::to_string(pick(130)) + ")";
      case 9:
        return "Amount " + std::string(pick(2) != 0 ? "NOT " : "") + "BETWEEN " +
               std::to_string(pick(11) - 8) + " AND " + std::to_string(pick(11) - 2);
      case 10:
        return "Name " + std::string(pick(2) != 0 ? "NOT " : "") + "IN (" + quoted(name()) + ", " +
               quoted(name()) + ")";
      case 11:
        return "City IS " + std::string(pick(2) != 0 ? "NOT " : "") + "NULL";
      case 12:
        return "TEXTSEARCH(" +
               quoted(pick(2) != 0 ? std::string(name()).substr(0, 2) + "*"
                                   : std::string(name()) + " " + name()) +
               " IN Name)";
      case 13:
        return "Name " + std::string(pick(2) != 0 ? "NOT " : "") + "LIKE " +
               quoted(name().substr(0, 1 + static_cast<size_t>(pick(2))) + "%");
      case 14:
        return "Name " + std::string(pick(2) != 0 ? "NOT " : "") + "BETWEEN " + quoted(name()) +
               " AND " + quoted(name());
      default:
        return pick(2) != 0 ? "1 = 1" : "Id * 2 > 40";
    }
  };
  std::function<std::string(int32_t)> expression = [&](int32_t Depth) -> std::string {
    if (Depth == 0 || pick(3) == 0) return condition();
    switch (pick(3)) {
      case 0:
        return "(" + expression(Depth - 1) + ") AND (" + expression(Depth - 1) + ")";
      case 1:
        return "(" + expression(Depth - 1) + ") OR (" + expression(Depth - 1) + ")";
      default:
        return "NOT (" + expression(Depth - 1) + ")";
    }
  };
  // Fewer rounds under each locale than in byte order: the locales share every other code path.
  const int32_t rounds = GetParam() == 0 ? 150 : 50;
  for (int32_t round = 0; round < rounds; ++round) {
    const std::string text = expression(3);
    const std::string second = pick(3) == 0 ? condition() : std::string();
    const TFilterOptions options{.CaseInsensitive = pick(4) == 0, .Estimates = pick(2) == 0};
    SCOPED_TRACE(text + (second.empty() ? "" : " then " + second) +
                 (options.CaseInsensitive ? " (any case)" : ""));
    // In physical order, by name, or by id within a range of ids, which the scanned table
    // gets as a filter of its own.
    const int32_t order = pick(3);
    const int32_t low = pick(130);
    const int32_t high = low + pick(60);
    const std::string range =
        order == 2 ? "Id >= " + std::to_string(low) + " AND Id <= " + std::to_string(high)
                   : std::string();
    SCOPED_TRACE(range.empty() ? std::string("no range") : "range " + range);
    if (order == 2) {
      fast.SetIndexNumber(kLedgerById);
      fast.SetRange(false, RowImage(fast, {low}), 0, RowImage(fast, {high}), 0);
    } else {
      fast.SetIndexNumber(order == 0 ? kNoActiveIndex : kLedgerByName);
    }
    std::vector<std::vector<int32_t>> results;
    for (TDataCursor* cursor : {&fast, &slow}) {
      TFilter* filter = cursor->AddFilter(nullptr, text, options);
      TFilter* after =
          second.empty() ? nullptr : cursor->AddFilter(nullptr, second, {.AfterOthers = true});
      TFilter* bounds =
          cursor == &slow && !range.empty() ? cursor->AddFilter(nullptr, range, {}) : nullptr;
      cursor->ActivateFilter(nullptr);
      std::vector<int32_t> ids = WalkIds(*cursor);
      EXPECT_EQ(static_cast<int32_t>(ids.size()), cursor->GetRecordCount());
      std::sort(ids.begin(), ids.end());
      results.push_back(ids);
      cursor->DropFilter(filter);
      if (after != nullptr) cursor->DropFilter(after);
      if (bounds != nullptr) cursor->DropFilter(bounds);
    }
    if (order == 2) fast.ResetRange();
    ASSERT_EQ(results[0], results[1]);
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, CursorFilterPropertyTest,
                         ::testing::Values(0u, testing_support::kCollationLocales[0],
                                           testing_support::kCollationLocales[1],
                                           testing_support::kCollationLocales[2],
                                           testing_support::kCollationLocales[3],
                                           testing_support::kCollationLocales[4],
                                           testing_support::kCollationLocales[5]));

}  // namespace
}  // namespace tablestore
