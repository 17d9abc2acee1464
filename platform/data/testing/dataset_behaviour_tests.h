// The behaviour every dataset of the system shares, as one suite of tests that runs over any
// kind of dataset: states and their messages, append and post, cancel, where a delete leaves
// the cursor, the order of events, bookmarks across edits elsewhere, a window smaller than the
// data, calculated fields, a silent abort, OnPostError's answers and required fields.
//
// A test program includes this header once (it defines the tests) and instantiates the suite
// with its kinds:
//   INSTANTIATE_TEST_SUITE_P(MemTable, DataSetBehaviour, ::testing::Values(MemTableKind()));
// Each kind makes a closed dataset with the columns ID (integer, required), Name (string of 10)
// and Amount (currency), whose records the suite appends itself.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/data/data_source.h"
#include "platform/data/dataset.h"
#include "platform/data/db_consts.h"
#include "platform/data/fields.h"
#include "platform/rtl/exceptions.h"

namespace datatest {

// Runs one suite of checks against whatever dataset a TDataSetKind describes. Tests get a dataset
// from the kind's MakeClosed, mostly by way of People, which opens it and appends records. They
// then drive it through TDataSet's own calls and compare states, field values and exception texts,
// with the kind's flags and message choosing the expected result where datasets differ. Each test
// works on datasets of its own, so no records carry over. Names moves the cursor to the end, so a
// check on the current record has to come before it.
struct TDataSetKind {
  std::string Name;
  // A closed dataset with the three columns and no records.
  std::function<std::unique_ptr<TDataSet>()> MakeClosed;
  // Makes the dataset refuse the post of a record whose ID another record has (a unique key);
  // the suite then posts such a record. Nil when the dataset refuses it by itself.
  std::function<void(TDataSet&)> RefuseDuplicateIds;
  // Insert puts the new record before the current one (else where the dataset's order does).
  bool InsertPlacement = true;
  // What a field write outside the edit states raises.
  std::string NotEditingMessage = SNotEditing;
  // A nil bookmark sorts before any other (else the comparison of a nil bookmark is 0).
  bool NilBookmarksSortFirst = true;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the struct as raw bytes.
inline void PrintTo(const TDataSetKind& Kind, std::ostream* Out) {
  *Out << Kind.Name;
}

class DataSetBehaviour : public ::testing::TestWithParam<TDataSetKind> {
 protected:
  // The dataset with one record per name (ID i + 1, Amount (i + 1) * 10), open on the first.
  std::unique_ptr<TDataSet> People(const std::vector<std::string>& Names,
                                   const std::function<void(TDataSet&)>& Prepare = nullptr) {
    std::unique_ptr<TDataSet> ds = GetParam().MakeClosed();
    // Prepare gets the dataset while it is still closed, so it can set up fields before Open binds
    // them.
    if (Prepare) Prepare(*ds);
    ds->Open();
    for (size_t i = 0; i < Names.size(); ++i) {
      ds->Append();
      ds->FieldByName("ID")->SetAsInteger(static_cast<int32_t>(i) + 1);
      ds->FieldByName("Name")->SetAsString(Names[i]);
      ds->FieldByName("Amount")->SetAsFloat(static_cast<double>(i + 1) * 10);
      ds->Post();
    }
    // The last Post leaves the cursor on the last name, so it has to be moved back for tests that
    // count their moves from the first record.
    ds->First();
    return ds;
  }

  // Reads the names by walking from First to Eof, so the caller's position is lost and the cursor
  // ends on the last record.
  static std::vector<std::string> Names(TDataSet& DataSet) {
    std::vector<std::string> names;
    DataSet.First();
    while (!DataSet.Eof()) {
      names.push_back(DataSet.FieldByName("Name")->AsString());
      DataSet.Next();
    }
    return names;
  }

  // Turns the outcome of an action into a string, so one comparison covers success, a silent abort
  // and an error with its message. The EAbort handler stands first because handlers are tried in
  // order. An exception of an unrelated type passes through to the test framework.
  static std::string Raised(const std::function<void()>& Action) {
    try {
      Action();
    } catch (const EAbort&) {
      return "(aborted)";
    } catch (const Exception& Error) {
      return Error.Message();
    }
    return "(nothing raised)";
  }

  // Adds a record at the end or, with Append false, before the current one where the dataset
  // places inserts so. Amount is left unset.
  static void Add(TDataSet& DataSet, bool Append, int32_t Id, const std::string& Name) {
    Append ? DataSet.Append() : DataSet.Insert();
    DataSet.FieldByName("ID")->SetAsInteger(Id);
    DataSet.FieldByName("Name")->SetAsString(Name);
    DataSet.Post();
  }
};

TEST_P(DataSetBehaviour, StatesAndTheirMessages) {
  std::unique_ptr<TDataSet> ds = GetParam().MakeClosed();
  EXPECT_EQ(ds->State(), dsInactive);
  EXPECT_EQ(Raised([&] { ds->First(); }), SDataSetClosed);
  ds->Open();
  EXPECT_EQ(ds->State(), dsBrowse);
  // With no records the cursor is at both ends at once.
  EXPECT_TRUE(ds->Bof());
  EXPECT_TRUE(ds->Eof());
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_EQ(Raised([&] { ds->Delete(); }), SDataSetEmpty);
  // One record has to exist from here on, so that the cases below meet the browse state and not an
  // empty dataset.
  ds->Append();
  ds->FieldByName("ID")->SetAsInteger(1);
  ds->Post();
  struct Case {
    const char* what;
    std::function<void()> action;
    std::string message;
  };
  const Case cases[] = {
      {"post while browsing", [&] { ds->Post(); }, SNotEditing},
      {"write while browsing", [&] { ds->FieldByName("Name")->SetAsString("X"); },
       GetParam().NotEditingMessage},
      {"unknown field", [&] { ds->FieldByName("Nope"); }, "Field 'Nope' not found"},
  };
  for (const Case& c : cases) EXPECT_EQ(Raised(c.action), c.message) << c.what;
  ds->Close();
  EXPECT_EQ(ds->State(), dsInactive);
}

TEST_P(DataSetBehaviour, AnAppendedRecordIsCurrentOncePosted) {
  auto ds = People({"Ann", "Bob", "Cy"});
  ds->Append();
  EXPECT_EQ(ds->State(), dsInsert);
  ds->FieldByName("ID")->SetAsInteger(4);
  ds->FieldByName("Name")->SetAsString("Dee");
  ds->Post();
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "Dee");
  EXPECT_EQ(ds->RecordCount(), 4);
  EXPECT_EQ(Names(*ds), (std::vector<std::string>{"Ann", "Bob", "Cy", "Dee"}));
  // A dataset that places new records by its own order gives no fixed position to check, so the
  // rest is left out for it.
  if (!GetParam().InsertPlacement) return;
  ds->First();
  // The cursor is now on Bob, the second record, so the insert has to land between Ann and Bob.
  ds->Next();
  Add(*ds, false, 9, "Ins");
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "Ins");
  EXPECT_EQ(Names(*ds), (std::vector<std::string>{"Ann", "Ins", "Bob", "Cy", "Dee"}));
}

TEST_P(DataSetBehaviour, CancelPutsBackTheRecordAsItWas) {
  auto ds = People({"Ann", "Bob"});
  ds->Next();
  ds->Edit();
  ds->FieldByName("Name")->SetAsString("Changed");
  EXPECT_TRUE(ds->Modified());
  // During the edit the old value still reads Bob while the field itself holds Changed.
  EXPECT_EQ(VarToStr(ds->FieldByName("Name")->OldValue()), "Bob");
  ds->Cancel();
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "Bob");
  // This record never gets an ID; Cancel has to drop it without asking for one, since nothing is
  // posted.
  ds->Append();
  ds->FieldByName("Name")->SetAsString("Gone");
  ds->Cancel();
  EXPECT_EQ(ds->RecordCount(), 2);
  EXPECT_EQ(Names(*ds), (std::vector<std::string>{"Ann", "Bob"}));
}

// Deletes each of three records in turn under a window of one and of two buffers. Deleting index 1
// (Bob) makes Cy current; deleting index 2 (Cy) has no next record, so the cursor falls back to
// Bob.
TEST_P(DataSetBehaviour, ADeleteLeavesTheNextRecordCurrentOrThePreviousAtTheEnd) {
  struct Case {
    int32_t deleted;
    int32_t window;
    std::string current;
    std::vector<std::string> remaining;
  };
  const Case cases[] = {
      {0, 1, "Bob", {"Bob", "Cy"}}, {1, 1, "Cy", {"Ann", "Cy"}}, {2, 1, "Bob", {"Ann", "Bob"}},
      {0, 2, "Bob", {"Bob", "Cy"}}, {1, 2, "Cy", {"Ann", "Cy"}}, {2, 2, "Bob", {"Ann", "Bob"}},
  };
  for (const Case& c : cases) {
    auto ds = People({"Ann", "Bob", "Cy"});
    TDataSource source(nullptr);
    source.SetDataSet(ds.get());
    TDataLink link;
    // The link's count sets how many records the dataset buffers. With one, the neighbour that
    // becomes current is not in the window and has to be fetched.
    link.SetBufferCount(c.window);
    link.SetDataSource(&source);
    ds->MoveBy(c.deleted);
    ds->Delete();
    EXPECT_EQ(ds->FieldByName("Name")->AsString(), c.current) << c.deleted << "/" << c.window;
    EXPECT_EQ(Names(*ds), c.remaining) << c.deleted << "/" << c.window;
    link.SetDataSource(nullptr);
  }
  // Deleting the only record leaves no neighbour on either side, so the dataset must end up empty.
  auto one = People({"Ann"});
  one->Delete();
  EXPECT_TRUE(one->IsEmpty());
}

TEST_P(DataSetBehaviour, EventsComeInTheirOrder) {
  auto ds = People({"Ann", "Bob"});
  std::vector<std::string> events;
  // Makes a handler that logs a fixed name. Name is captured by value because the parameter is
  // gone when the handler runs; the literal it points to lives on.
  auto note = [&](const char* Name) {
    return [&events, Name](TDataSet*) { events.push_back(Name); };
  };
  // The handlers are attached after People has run, so its appends and posts are not in the log.
  ds->BeforeEdit = note("BeforeEdit");
  ds->AfterEdit = note("AfterEdit");
  ds->BeforePost = note("BeforePost");
  ds->AfterPost = note("AfterPost");
  ds->BeforeCancel = note("BeforeCancel");
  ds->AfterCancel = note("AfterCancel");
  ds->BeforeScroll = note("BeforeScroll");
  ds->AfterScroll = note("AfterScroll");
  ds->Edit();
  ds->FieldByName("Name")->SetAsString("Anne");
  ds->Post();
  EXPECT_EQ(events,
            (std::vector<std::string>{"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost"}));
  events.clear();
  // Moving while browsing gives only the scroll pair, and the cancelled edit that follows must log
  // no post events.
  ds->Next();
  ds->Edit();
  ds->Cancel();
  EXPECT_EQ(events, (std::vector<std::string>{"BeforeScroll", "AfterScroll", "BeforeEdit",
                                              "AfterEdit", "BeforeCancel", "AfterCancel"}));
}

TEST_P(DataSetBehaviour, BookmarksSurviveEditsElsewhere) {
  auto ds = People({"A", "B", "C", "D", "E"});
  // Three steps from A lead to D, the record that none of the edits below touches.
  ds->MoveBy(3);
  TBookmark d = ds->GetBookmark();
  ASSERT_FALSE(d.Empty());
  ds->First();
  // Where inserts keep their place, New goes before A and shifts D from index 3 to 4, so a
  // bookmark that held a position would now miss. Other datasets get an append and place the
  // record themselves.
  Add(*ds, GetParam().InsertPlacement ? false : true, 50, "New");
  // E is looked up by name because New may stand after it, so the last record need not be E.
  ds->First();
  while (!ds->Eof() && ds->FieldByName("Name")->AsString() != "E") ds->Next();
  ds->Delete();
  ds->First();
  ds->Edit();
  ds->FieldByName("Name")->SetAsString("Newer");
  ds->Post();
  ds->GotoBookmark(d);
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "D");
  EXPECT_TRUE(ds->BookmarkValid(d));
  EXPECT_EQ(ds->CompareBookmarks(d, d), 0);
  const bool nilFirst = GetParam().NilBookmarksSortFirst;
  EXPECT_EQ(ds->CompareBookmarks(nullptr, d), nilFirst ? -1 : 0);
  EXPECT_EQ(ds->CompareBookmarks(d, nullptr), nilFirst ? 1 : 0);
  EXPECT_EQ(ds->CompareBookmarks(nullptr, nullptr), 0);
}

// Walks ten records through a window of three and checks both the record reached and its row in
// the window.
TEST_P(DataSetBehaviour, ASmallWindowWalksAllTheRecords) {
  std::vector<std::string> letters;
  for (char c = 'A'; c <= 'J'; ++c) letters.emplace_back(1, c);
  auto ds = People(letters);
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  TDataLink grid;
  grid.SetBufferCount(3);
  grid.SetDataSource(&source);
  EXPECT_EQ(ds->BufferCount(), 3);
  // C is the last row of the window A B C, so the next step has to scroll it to B C D while the
  // active row stays 2.
  ds->MoveBy(2);
  EXPECT_EQ(grid.ActiveRecord(), 2);
  ds->Next();
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "D");
  EXPECT_EQ(grid.ActiveRecord(), 2);
  // MoveBy returns the distance really moved: from D at index 3 to J at index 9 is 6, and from J
  // back to A is -9.
  EXPECT_EQ(ds->MoveBy(100), 6);
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "J");
  EXPECT_EQ(ds->MoveBy(-100), -9);
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(Names(*ds), letters);
  grid.SetDataSource(nullptr);
}

TEST_P(DataSetBehaviour, CalculatedFieldsFollowTheirRecord) {
  auto ds = People({"Ann", "Bob"}, [](TDataSet& D) {
    // Field objects for the stored columns are made here, next to Twice and before Open, because
    // People writes ID, Name and Amount through them.
    D.FieldDefs().Update();
    for (int32_t i = 0; i < D.FieldDefs().Count(); ++i) D.FieldDefs().Items(i)->CreateField(&D);
    auto* twice = new TFloatField(&D);
    twice->SetFieldName("Twice");
    twice->SetFieldKind(fkCalculated);
    twice->SetDataSet(&D);
    // The handler works through Self, since the test's own ds is not assigned until People
    // returns.
    D.OnCalcFields = [](TDataSet* Self) {
      Self->FieldByName("Twice")->SetAsFloat(Self->FieldByName("Amount")->AsFloat() * 2);
    };
  });
  EXPECT_DOUBLE_EQ(ds->FieldByName("Twice")->AsFloat(), 20);
  ds->Next();
  EXPECT_DOUBLE_EQ(ds->FieldByName("Twice")->AsFloat(), 40);
  ds->Edit();
  ds->FieldByName("Amount")->SetAsFloat(1.5);
  // The value must follow the edit before any Post: 1.5 * 2 is 3, where the stored 20 gave 40.
  EXPECT_DOUBLE_EQ(ds->FieldByName("Twice")->AsFloat(), 3);
  ds->Post();
  // Leaving the record and coming back makes the value come from the posted Amount and not from
  // the edit buffer.
  ds->First();
  ds->Next();
  EXPECT_DOUBLE_EQ(ds->FieldByName("Twice")->AsFloat(), 3);
  // Only the calculation may write this field; the same write while browsing is refused like that
  // of a stored one.
  EXPECT_EQ(Raised([&] { ds->FieldByName("Twice")->SetAsFloat(1); }), GetParam().NotEditingMessage);
}

// An EAbort from BeforePost stops the post but must leave the edit state and the typed value, so
// that a second Post without the handler stores Kept.
TEST_P(DataSetBehaviour, ABeforePostAbortKeepsTheEdit) {
  auto ds = People({"Ann"});
  ds->BeforePost = [](TDataSet*) { throw EAbort(); };
  ds->Edit();
  ds->FieldByName("Name")->SetAsString("Kept");
  EXPECT_EQ(Raised([&] { ds->Post(); }), "(aborted)");
  EXPECT_EQ(ds->State(), dsEdit);
  ds->BeforePost = nullptr;
  ds->Post();
  EXPECT_EQ(Names(*ds), std::vector<std::string>{"Kept"});
}

TEST_P(DataSetBehaviour, OnPostErrorDecidesWhatARefusedPostDoes) {
  struct Case {
    const char* what;
    TDataAction answer;
    std::string outcome;
    TDataSetState state;
  };
  const Case cases[] = {
      {"retry after a change", daRetry, "(nothing raised)", dsBrowse},
      {"fail passes the error on", daFail, "raised", dsInsert},
      {"abort is silent", daAbort, "(aborted)", dsInsert},
  };
  for (const Case& c : cases) {
    auto ds = People({"Ann", "Bob"});
    // The refusal is set up after People, whose own posts have to succeed.
    if (GetParam().RefuseDuplicateIds) GetParam().RefuseDuplicateIds(*ds);
    int32_t calls = 0;
    ds->OnPostError = [&](TDataSet* Self, EDatabaseError&, TDataAction& Action) {
      ++calls;
      Action = c.answer;
      // A retry repeats the post, so the cause has to be removed first: ID 1 belongs to Ann, while
      // 99 is free.
      if (c.answer == daRetry) Self->FieldByName("ID")->SetAsInteger(99);
    };
    ds->Append();
    ds->FieldByName("ID")->SetAsInteger(1);
    ds->FieldByName("Name")->SetAsString("Twin");
    std::string outcome = Raised([&] { ds->Post(); });
    // The text of the refusal differs between datasets, so any real error counts just as raised.
    if (outcome != "(nothing raised)" && outcome != "(aborted)") outcome = "raised";
    EXPECT_EQ(outcome, c.outcome) << c.what;
    // One call is right for the retry as well, because its second attempt succeeds and does not
    // come back here.
    EXPECT_EQ(calls, 1) << c.what;
    EXPECT_EQ(ds->State(), c.state) << c.what;
    // After fail or abort the new record is still pending; it is cancelled so that the count shows
    // the two stored records, against three after the retry.
    if (ds->State() != dsBrowse) ds->Cancel();
    EXPECT_EQ(ds->RecordCount(), c.answer == daRetry ? 3 : 2) << c.what;
  }
}

// A post without the required ID must raise and stay in the insert state, so that filling in the
// ID and posting again completes the same record.
TEST_P(DataSetBehaviour, ARequiredFieldMustHaveAValue) {
  auto ds = People({"Ann"});
  ds->FieldByName("ID")->SetRequired(true);
  ds->Append();
  ds->FieldByName("Name")->SetAsString("NoId");
  EXPECT_EQ(Raised([&] { ds->Post(); }), "Field 'ID' must have a value");
  EXPECT_EQ(ds->State(), dsInsert);
  ds->FieldByName("ID")->SetAsInteger(7);
  ds->Post();
  EXPECT_EQ(ds->RecordCount(), 2);
}

}  // namespace datatest
