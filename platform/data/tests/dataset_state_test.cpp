// The dataset's state machine: opening and closing, editing, inserting, appending, posting,
// cancelling and deleting, with their errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/data/db_consts.h"
#include "platform/data/tests/test_dataset.h"

using namespace datatest;

namespace {

// Drives a dataset through its states and checks what a step leaves behind: the state, the current
// record, the record order, the events raised and the message of a refused call. Many tests fill a
// dataset with MakePeople, act on it and compare NamesInOrder; others build one from field
// definitions to control required fields, loading or failures. Deletes, failed starts and edit or
// delete errors run as parameterized suites over tables of cases. A start that fails must leave
// the dataset browsing, on the record it came from and ready for the next edit.
TEST(DataSetState, OpenCloseAndStates) {
  TTestDataSet ds;
  ds.FieldDefs().Add("ID", ftInteger);
  std::vector<std::string> events;
  ds.BeforeOpen = [&](TDataSet*) { events.push_back("BeforeOpen"); };
  ds.AfterOpen = [&](TDataSet*) { events.push_back("AfterOpen"); };
  ds.BeforeClose = [&](TDataSet*) { events.push_back("BeforeClose"); };
  ds.AfterClose = [&](TDataSet*) { events.push_back("AfterClose"); };
  EXPECT_EQ(ds.State(), dsInactive);
  ds.Open();
  EXPECT_EQ(ds.State(), dsBrowse);
  // With no records the dataset is at its beginning and its end at once.
  EXPECT_TRUE(ds.Bof());
  EXPECT_TRUE(ds.Eof());
  EXPECT_TRUE(ds.IsEmpty());
  // No field objects were made beforehand, so Open creates them from the definitions and owns
  // their lifetime until Close.
  EXPECT_TRUE(ds.DefaultFields());
  ASSERT_EQ(ds.FieldCount(), 1);
  ds.Close();
  EXPECT_EQ(ds.State(), dsInactive);
  EXPECT_EQ(ds.FieldCount(), 0);  // default fields go with the close
  EXPECT_EQ(events,
            (std::vector<std::string>{"BeforeOpen", "AfterOpen", "BeforeClose", "AfterClose"}));
}

TEST(DataSetState, MisuseRaisesThePlatformMessages) {
  auto ds = MakePeople({"Ann", "Bob"});
  // One call that the current state or its argument does not allow, with the exact text it must
  // raise.
  struct Case {
    const char* name;
    std::function<void()> action;
    std::string message;
  };
  // Has a field definition but is never opened, so the calls on it fail for being closed and not
  // for lacking fields.
  TTestDataSet closed;
  closed.FieldDefs().Add("ID", ftInteger);
  // The cases share ds, which must still be browsing after each refusal. Index 7 lies past its
  // three fields, ID, Name and Amount. A live field's size is fixed while the dataset is open, so
  // SetSize is refused too.
  const std::vector<Case> cases = {
      {"post while browsing", [&] { ds->Post(); }, SNotEditing},
      {"write while browsing", [&] { ds->FieldByName("Name")->SetAsString("X"); }, SNotEditing},
      {"unknown field", [&] { ds->FieldByName("Nope"); }, "Field 'Nope' not found"},
      {"field index", [&] { ds->Fields().Fields(7); }, SFieldIndexError},
      {"navigate a closed dataset", [&] { closed.First(); }, SDataSetClosed},
      {"record count of a closed dataset", [&] { closed.RecordCount(); }, SDataSetClosed},
      {"field definitions of an open dataset", [&] { ds->FieldByName("ID")->SetSize(4); },
       SDataSetOpen},
  };
  for (const Case& c : cases) EXPECT_EQ(ThrownMessage(c.action), c.message) << c.name;
}

// A refused Edit or Append must leave the dataset browsing, not halfway into dsEdit or dsInsert.
TEST(DataSetState, ReadOnlyDatasetRefusesChanges) {
  auto ds = MakePeople({"Ann"});
  ds->SetReadOnly(true);
  EXPECT_EQ(ThrownMessage([&] { ds->Edit(); }), SDataSetReadOnly);
  EXPECT_EQ(ThrownMessage([&] { ds->Append(); }), SDataSetReadOnly);
  EXPECT_EQ(ds->State(), dsBrowse);
}

// A dataset with a name puts it and a colon before its messages. The other tests leave the name
// unset and therefore compare the bare text.
TEST(DataSetState, NamedDatasetPrefixesItsMessages) {
  TTestDataSet ds;
  ds.SetName("People");
  ds.FieldDefs().Add("ID", ftInteger);
  EXPECT_EQ(ThrownMessage([&] { ds.First(); }), std::string("People: ") + SDataSetClosed);
}

// The dataset stands on Ann when Append is called; after the post it is on Dee, at the end of the
// data.
TEST(DataSetState, AppendThenPostLeavesTheNewRecordCurrent) {
  auto ds = MakePeople({"Ann", "Bob", "Cy"});
  ds->Append();
  EXPECT_EQ(ds->State(), dsInsert);
  ds->FieldByName("ID")->SetAsInteger(4);
  ds->FieldByName("Name")->SetAsString("Dee");
  ds->Post();
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "Dee");
  EXPECT_EQ(NamesInOrder(*ds), (std::vector<std::string>{"Ann", "Bob", "Cy", "Dee"}));
}

// Insert takes its place from the current record, so the Next decides where the new one goes:
// after Ann and before Bob. The posted record, not Bob, is current afterwards.
TEST(DataSetState, InsertPlacesTheRecordBeforeTheCurrentOne) {
  auto ds = MakePeople({"Ann", "Bob", "Cy"});
  ds->Next();  // Bob
  ds->Insert();
  ds->FieldByName("ID")->SetAsInteger(9);
  ds->FieldByName("Name")->SetAsString("Ins");
  ds->Post();
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "Ins");
  EXPECT_EQ(NamesInOrder(*ds), (std::vector<std::string>{"Ann", "Ins", "Bob", "Cy"}));
}

// New records one after another on the same dataset: each insert goes before the record current
// at that moment, not before one an earlier insert or append stood on, also after a start that
// failed.
TEST(DataSetState, InsertsAndAppendsInARunEachTakeTheirOwnPlace) {
  auto ds = MakePeople({"Ann", "Bob", "Cy"});
  // One new record of the run: where to stand, how to start it and the order expected afterwards.
  // The steps share one dataset, so an order contains the effect of those before it.
  struct Step {
    const char* name;
    std::function<void(TTestDataSet&)> move;
    bool append;
    bool fails;  // OnNewRecord refuses the record
    std::vector<std::string> order;
  };
  auto first = [](TTestDataSet& D) { D.First(); };
  auto last = [](TTestDataSet& D) { D.Last(); };
  auto second = [](TTestDataSet& D) {
    D.First();
    D.Next();
  };
  // A new record is named after its step, so the orders can be traced: the first step stands on
  // Bob and puts N1 before him, the second stands on Cy and puts N2 there. N5 appears nowhere
  // because the fifth step is refused, yet the sixth must still find its own place before N3.
  const std::vector<Step> steps = {
      {"insert before Bob", second, false, false, {"Ann", "N1", "Bob", "Cy"}},
      {"insert before Cy", last, false, false, {"Ann", "N1", "Bob", "N2", "Cy"}},
      {"append", first, true, false, {"Ann", "N1", "Bob", "N2", "Cy", "N3"}},
      {"insert before Ann", first, false, false, {"N4", "Ann", "N1", "Bob", "N2", "Cy", "N3"}},
      {"refused insert before N4",
       first,
       false,
       true,
       {"N4", "Ann", "N1", "Bob", "N2", "Cy", "N3"}},
      {"insert before N3", last, false, false, {"N4", "Ann", "N1", "Bob", "N2", "Cy", "N6", "N3"}},
      {"insert before Ann again",
       second,
       false,
       false,
       {"N4", "N7", "Ann", "N1", "Bob", "N2", "Cy", "N6", "N3"}},
  };
  // Raised before use, so the new records get IDs from 101 on, clear of the three already there.
  int32_t id = 100;
  int32_t n = 0;
  for (const Step& step : steps) {
    // Refused steps are counted as well, which keeps a record's name equal to the number of its
    // step.
    ++n;
    step.move(*ds);
    if (step.fails) {
      ds->OnNewRecord = [](TDataSet*) { throw EDatabaseError("No new records"); };
      EXPECT_THROW(step.append ? ds->Append() : ds->Insert(), Exception) << step.name;
      // Taken away at once, or the handler would refuse the records of the following steps too.
      ds->OnNewRecord = nullptr;
    } else {
      step.append ? ds->Append() : ds->Insert();
      ds->FieldByName("ID")->SetAsInteger(++id);
      ds->FieldByName("Name")->SetAsString("N" + std::to_string(n));
      ds->Post();
    }
    EXPECT_EQ(NamesInOrder(*ds), step.order) << step.name;
  }
}

// There is no current record to go before, so Insert must cope without a place to remember.
TEST(DataSetState, InsertIntoAnEmptyDataset) {
  auto ds = MakePeople({});
  ds->Insert();
  ds->FieldByName("ID")->SetAsInteger(1);
  ds->FieldByName("Name")->SetAsString("Only");
  ds->Post();
  EXPECT_EQ(NamesInOrder(*ds), (std::vector<std::string>{"Only"}));
}

TEST(DataSetState, CancelRestoresTheOldValues) {
  auto ds = MakePeople({"Ann", "Bob"});
  ds->Next();
  ds->Edit();
  ds->FieldByName("Name")->SetAsString("Changed");
  EXPECT_TRUE(ds->Modified());
  // While the edit is open the field holds the new value and OldValue still gives the stored one,
  // Bob.
  EXPECT_EQ(VarToStr(ds->FieldByName("Name")->OldValue()), "Bob");
  ds->Cancel();
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "Bob");
  EXPECT_EQ(NamesInOrder(*ds), (std::vector<std::string>{"Ann", "Bob"}));
}

// The append starts on Ann, but cancelling it ends on Bob: an append works at the end of the data,
// and dropping the new record leaves the last stored one current.
TEST(DataSetState, CancelOfAnAppendDropsTheNewRecord) {
  auto ds = MakePeople({"Ann", "Bob"});
  ds->Append();
  ds->FieldByName("Name")->SetAsString("Gone");
  ds->Cancel();
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "Bob");
  EXPECT_EQ(ds->RecordCount(), 2);
}

// Edit has no record to work on and starts a new one, so a caller must be ready to find dsInsert
// instead of dsEdit.
TEST(DataSetState, EditOnAnEmptyDatasetInserts) {
  auto ds = MakePeople({});
  ds->Edit();
  EXPECT_EQ(ds->State(), dsInsert);
}

// Moving away ends an open edit or insert, and whether a field was written decides how. Anna is
// stored, while the untouched append is dropped without the check for its missing ID.
TEST(DataSetState, CheckBrowseModePostsAModifiedEditAndCancelsAnUntouchedOne) {
  auto ds = MakePeople({"Ann", "Bob"});
  ds->Edit();
  ds->FieldByName("Name")->SetAsString("Anna");
  ds->Next();  // leaves the record: posts
  EXPECT_EQ(NamesInOrder(*ds), (std::vector<std::string>{"Anna", "Bob"}));
  ds->First();
  ds->Append();
  ds->Next();  // nothing written: the new record is dropped
  EXPECT_EQ(ds->RecordCount(), 2);
}

// The deletion of one of Ann, Bob and Cy, with the record that must be current next and those that
// remain.
struct DeleteCase {
  int32_t start;  // 0-based record to delete
  std::string current_after;
  std::vector<std::string> remaining;
  // The default of 1 lets the shorter rows of the table run with the smallest window; the longer
  // rows repeat them with 2.
  int32_t window = 1;  // records the window holds
};

void PrintTo(const DeleteCase& C, std::ostream* Os) {
  *Os << "delete record " << C.start << " with a window of " << C.window;
}

class DataSetDelete : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(DataSetDelete, TheNextRecordBecomesCurrentOrThePreviousAtTheEnd) {
  auto ds = MakePeople({"Ann", "Bob", "Cy"});
  // Set before the move, so that the deletion already works with a window of this size.
  ds->SetBufferCount(GetParam().window);
  ds->MoveBy(GetParam().start);
  ds->Delete();
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), GetParam().current_after);
  EXPECT_EQ(NamesInOrder(*ds), GetParam().remaining);
}

// Deleting record 0 or 1 makes the one after it current. Record 2 has none after it, so Bob, the
// one before, takes over. The same three deletions run again with a window of two, where a
// neighbour can be buffered beside the deleted record, and the outcome must not differ.
INSTANTIATE_TEST_SUITE_P(Cases, DataSetDelete,
                         ::testing::Values(DeleteCase{0, "Bob", {"Bob", "Cy"}},
                                           DeleteCase{1, "Cy", {"Ann", "Cy"}},
                                           DeleteCase{2, "Bob", {"Ann", "Bob"}},
                                           DeleteCase{0, "Bob", {"Bob", "Cy"}, 2},
                                           DeleteCase{1, "Cy", {"Ann", "Cy"}, 2},
                                           DeleteCase{2, "Bob", {"Ann", "Bob"}, 2}));

TEST(DataSetState, DeletingTheLastRecordLeavesAnEmptyDataset) {
  auto ds = MakePeople({"Ann"});
  ds->Delete();
  EXPECT_TRUE(ds->IsEmpty());
  // With nothing left to delete, a second Delete must raise its own message and not pass
  // unnoticed.
  EXPECT_EQ(ThrownMessage([&] { ds->Delete(); }), SDataSetEmpty);
}

// The handlers are attached once the dataset is filled, so the list holds only the events of this
// one edit and post.
TEST(DataSetState, EventsOfAPostInOrder) {
  auto ds = MakePeople({"Ann"});
  std::vector<std::string> events;
  ds->BeforeEdit = [&](TDataSet*) { events.push_back("BeforeEdit"); };
  ds->AfterEdit = [&](TDataSet*) { events.push_back("AfterEdit"); };
  ds->BeforePost = [&](TDataSet*) { events.push_back("BeforePost"); };
  ds->AfterPost = [&](TDataSet*) { events.push_back("AfterPost"); };
  ds->Edit();
  ds->FieldByName("Name")->SetAsString("Anne");
  ds->Post();
  EXPECT_EQ(events,
            (std::vector<std::string>{"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost"}));
}

// An insert makes another record current and its cancel brings the old one back, so scroll events
// are woven into both: BeforeScroll follows BeforeInsert and BeforeCancel, and AfterScroll comes
// last. An edit stays on its record and raises none.
TEST(DataSetState, EventsOfACancelInOrder) {
  struct Case {
    const char* name;
    std::function<void(TDataSet&)> start;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"edit then cancel",
       [](TDataSet& D) { D.Edit(); },
       {"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel"}},
      {"insert then cancel: the current record changes back",
       [](TDataSet& D) { D.Insert(); },
       {"BeforeInsert", "BeforeScroll", "AfterInsert", "AfterScroll", "BeforeCancel",
        "BeforeScroll", "AfterCancel", "AfterScroll"}},
  };
  for (const Case& c : cases) {
    // A dataset of its own for each case, so no event or position carries over from the one
    // before.
    auto ds = MakePeople({"Ann"});
    std::vector<std::string> events;
    auto record = [&](const char* Name) {
      // The name is captured by value because the parameter is gone when the handler runs; the
      // list is captured by reference so that the handlers all add to the same one.
      return [&events, Name](TDataSet*) { events.push_back(Name); };
    };
    ds->BeforeEdit = record("BeforeEdit");
    ds->AfterEdit = record("AfterEdit");
    ds->BeforeInsert = record("BeforeInsert");
    ds->AfterInsert = record("AfterInsert");
    ds->BeforeCancel = record("BeforeCancel");
    ds->AfterCancel = record("AfterCancel");
    ds->BeforeScroll = record("BeforeScroll");
    ds->AfterScroll = record("AfterScroll");
    c.start(*ds);
    ds->Cancel();
    EXPECT_EQ(events, c.events) << c.name;
  }
}

TEST(DataSetState, AppendRecordAndInsertRecord) {
  auto ds = MakePeople({"Ann", "Bob"});
  ds->Last();
  // The values are taken in field order: ID, Name, Amount. InsertRecord also posts, so the state
  // is dsBrowse afterwards with no call to Post. Last made Bob current, which is why Mid lands
  // between Ann and Bob.
  ds->InsertRecord({Variant(7), Variant(std::string("Mid")), Variant::Null()});
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "Mid");
  EXPECT_TRUE(ds->FieldByName("Amount")->IsNull());
  EXPECT_EQ(NamesInOrder(*ds), (std::vector<std::string>{"Ann", "Mid", "Bob"}));
  EXPECT_EQ(ds->State(), dsBrowse);
}

TEST(DataSetState, FailedAppendRecordLeavesTheCursorOnTheCurrentRecord) {
  auto ds = MakePeople({"Ann", "Bob", "Cy"});
  // The window holds the whole dataset, so the active record and the one the cursor last fetched
  // can differ. With a window of one they would be the same and the test would show nothing.
  ds->SetBufferCount(3);
  ds->First();  // Ann is active; the cursor last fetched Cy
  // Fails on the post, since the required ID is null.
  EXPECT_THROW(ds->AppendRecord({Variant::Null(), Variant(std::string("NoId"))}), EDatabaseError);
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "Ann");
  ds->Delete();  // must delete Ann, not whatever the failed append left the cursor on
  EXPECT_EQ(NamesInOrder(*ds), (std::vector<std::string>{"Bob", "Cy"}));
}

// One way for a new record to fail between its start and its post.
struct FailedStartCase {
  const char* name;
  std::function<void(TTestDataSet&)> start;  // arranges the failure and starts the new record
  int32_t releases;                          // InternalCancel calls expected
};

void PrintTo(const FailedStartCase& C, std::ostream* Os) {
  *Os << C.name;
}

class DataSetFailedStart : public ::testing::TestWithParam<FailedStartCase> {};

TEST_P(DataSetFailedStart, LeavesTheDatasetAsItWas) {
  const FailedStartCase& c = GetParam();
  auto ds = MakePeople({"Ann", "Bob", "Cy", "Dee"});
  // The window is smaller than the four records, so the buffers cannot hold the whole dataset
  // while the new record is started.
  ds->SetBufferCount(3);
  ds->Next();  // Bob
  EXPECT_THROW(c.start(*ds), Exception);
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->CancelCalls(), c.releases);  // what the new record held is let go
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "Bob");
  // Reading Bob's name above proves only that the buffer is right. Writing to the record shows
  // that the cursor is back on it too: if it stood elsewhere, Bo would replace another name.
  ds->Edit();
  ds->FieldByName("Name")->SetAsString("Bo");
  ds->Post();
  EXPECT_EQ(NamesInOrder(*ds), (std::vector<std::string>{"Ann", "Bo", "Cy", "Dee"}));
}

// Makes a following Insert or Append fail in OnNewRecord, when the new record exists but the
// caller has not yet been able to fill it.
void RefuseNewRecords(TDataSet& DataSet) {
  DataSet.OnNewRecord = [](TDataSet*) { throw EDatabaseError("No new records"); };
}

// The count of releases follows the moment of failure. A record refused by OnNewRecord, lacking
// its ID or given four values for three fields has already been started and is released once. The
// failed fetch comes before there is a new record, so InternalCancel must not be called for it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataSetFailedStart,
    ::testing::Values(
        FailedStartCase{"OnNewRecord fails in Insert",
                        [](TTestDataSet& d) {
                          RefuseNewRecords(d);
                          d.Insert();
                        },
                        1},
        FailedStartCase{"OnNewRecord fails in Append",
                        [](TTestDataSet& d) {
                          RefuseNewRecords(d);
                          d.Append();
                        },
                        1},
        FailedStartCase{"AppendRecord fails its required check",
                        [](TTestDataSet& d) { d.AppendRecord({Variant::Null()}); }, 1},
        FailedStartCase{"InsertRecord fails its required check",
                        [](TTestDataSet& d) { d.InsertRecord({Variant::Null()}); }, 1},
        FailedStartCase{"AppendRecord with more values than fields",
                        [](TTestDataSet& d) {
                          d.AppendRecord({Variant(9), Variant(std::string("Nine")), Variant(9.0),
                                          Variant(std::string("lost"))});
                        },
                        1},
        FailedStartCase{"fetching the records before an append fails",
                        [](TTestDataSet& d) {
                          // Armed here, after the test has moved to Bob, so that the fetch made by
                          // the append meets the failure and not an earlier one.
                          d.FailNextPriorFetch();
                          d.Append();
                        },
                        0}));

// A dataset whose edits and deletes fail a given number of times, as a record locked by another
// user would, before they work.
class TLockedRowsDataSet : public TTestDataSet {
 public:
  // Failures still to come. A failed attempt uses one up, so with 2 the third attempt succeeds.
  int32_t failing_edits = 0;
  int32_t failing_deletes = 0;

 protected:
  // Raises before the inherited call, so a refused edit has changed nothing and can be tried
  // again.
  void InternalEdit() override {
    if (failing_edits > 0) {
      --failing_edits;
      DatabaseError("Record locked by another user", this);
    }
    TTestDataSet::InternalEdit();
  }
  // Counts separately from the edits, so a test can make one kind of action fail and leave the
  // other working.
  void InternalDelete() override {
    if (failing_deletes > 0) {
      --failing_deletes;
      DatabaseError("Record locked by another user", this);
    }
    TTestDataSet::InternalDelete();
  }
};

// One Edit or Delete that is refused a number of times, with what the handler answers and how the
// call must end.
struct ActionErrorCase {
  const char* name;
  bool deleting;  // else editing
  int32_t failures;
  // Given in turn, one for each handler call; the last is repeated when there are more calls than
  // answers.
  std::vector<TDataAction> answers;
  const char* outcome;  // "done", "raised", "aborted"
  int32_t handler_calls;
};

void PrintTo(const ActionErrorCase& C, std::ostream* Os) {
  *Os << C.name;
}

class DataSetActionError : public ::testing::TestWithParam<ActionErrorCase> {};

// Edit offers its failures to OnEditError and Delete to OnDeleteError, never to another
// handler; the answer decides as for a post.
TEST_P(DataSetActionError, TheMatchingHandlersAnswerDecides) {
  const ActionErrorCase& c = GetParam();
  TLockedRowsDataSet ds;
  ds.FieldDefs().Add("ID", ftInteger);
  ds.FieldDefs().Add("Name", ftString, 10);
  ds.Open();
  ds.AppendRecord({Variant(1), Variant(std::string("Ann"))});
  ds.AppendRecord({Variant(2), Variant(std::string("Bob"))});
  ds.First();
  int32_t calls = 0;
  int32_t wrongCalls = 0;
  const TDataSetErrorEvent answer = [&](TDataSet*, EDatabaseError& E, TDataAction& Action) {
    EXPECT_NE(E.Message().find("Record locked"), std::string::npos);
    // The index stops at the last answer. With {daRetry} and two failures both calls read index 0;
    // with {daRetry, daFail} the first call reads daRetry and the second daFail.
    Action = c.answers[static_cast<size_t>(
        std::min<int32_t>(calls, static_cast<int32_t>(c.answers.size()) - 1))];
    ++calls;
  };
  const TDataSetErrorEvent wrong = [&](TDataSet*, EDatabaseError&, TDataAction&) { ++wrongCalls; };
  // Neither action may report to OnPostError, so it always gets the counting handler, as does
  // whichever of the other two does not belong to the action.
  ds.OnPostError = wrong;
  ds.OnEditError = c.deleting ? wrong : answer;
  ds.OnDeleteError = c.deleting ? answer : wrong;
  if (c.deleting) {
    ds.failing_deletes = c.failures;
  } else {
    ds.failing_edits = c.failures;
  }
  std::string outcome = "done";
  // The exception type tells the two failures apart: daAbort ends the call with EAbort, while
  // daFail lets the original database error through.
  try {
    if (c.deleting) {
      ds.Delete();
    } else {
      ds.Edit();
    }
  } catch (const EAbort&) {
    outcome = "aborted";
  } catch (const EDatabaseError&) {
    outcome = "raised";
  }
  EXPECT_EQ(outcome, c.outcome);
  EXPECT_EQ(calls, c.handler_calls);
  EXPECT_EQ(wrongCalls, 0);
  const bool done = outcome == std::string("done");
  // Only an edit that succeeds leaves dsEdit. A delete ends in dsBrowse whether it works or not,
  // and so does a failed edit.
  EXPECT_EQ(ds.State(), done && !c.deleting ? dsEdit : dsBrowse);
  // Ann was current, so a delete that works leaves Bob alone. The edit cases write nothing and
  // keep both names.
  EXPECT_EQ(NamesInOrder(ds), done && c.deleting ? std::vector<std::string>{"Bob"}
                                                 : (std::vector<std::string>{"Ann", "Bob"}));
}

// Two failures answered by daRetry mean two handler calls and a third attempt that works. With
// three failures and the answers {daRetry, daFail}, the second call gives up, so the third failure
// is never reached and Ann stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataSetActionError,
    ::testing::Values(
        ActionErrorCase{"edit retried until it works", false, 2, {daRetry}, "done", 2},
        ActionErrorCase{"edit failure passed on", false, 1, {daFail}, "raised", 1},
        ActionErrorCase{"edit aborted silently", false, 1, {daAbort}, "aborted", 1},
        ActionErrorCase{"delete retried until it works", true, 2, {daRetry}, "done", 2},
        ActionErrorCase{"delete retried then given up", true, 3, {daRetry, daFail}, "raised", 2},
        ActionErrorCase{"delete aborted silently", true, 1, {daAbort}, "aborted", 1}));

TEST(DataSetState, RequiredFieldMustHaveAValue) {
  auto ds = MakePeople({"Ann"});
  ds->Append();
  ds->FieldByName("Name")->SetAsString("NoId");
  EXPECT_EQ(ThrownMessage([&] { ds->Post(); }), "Field 'ID' must have a value");
  // A refused post keeps the new record open with what was written to it, so the user can supply
  // the missing value and post again.
  EXPECT_EQ(ds->State(), dsInsert);
  ds->Cancel();
}

// Whether a field is required is asked at each post: a field made required after posts that
// had none to check is checked from then on, and one no longer required is not.
TEST(DataSetState, RequiredFieldsAreTheOnesRequiredAtThePost) {
  TTestDataSet ds;
  ds.FieldDefs().Add("ID", ftInteger);
  ds.FieldDefs().Add("Name", ftString, 10);
  ds.Open();
  // A post of an empty record after an optional change of what is required. The changes add up
  // from step to step.
  struct Step {
    const char* name;
    const char* required;    // the field made required before the post (nil: none)
    const char* unrequired;  // the field no longer required before the post (nil: none)
    const char* message;     // what the post raises ("": it posts)
  };
  // When both fields are required and empty, the message names ID, the first in field order. Once
  // ID is released, Name is reported again.
  const std::vector<Step> steps = {
      {"nothing required", nullptr, nullptr, ""},
      {"again nothing required", nullptr, nullptr, ""},
      {"Name made required", "Name", nullptr, "Field 'Name' must have a value"},
      {"ID made required too", "ID", nullptr, "Field 'ID' must have a value"},
      {"ID no longer", nullptr, "ID", "Field 'Name' must have a value"},
      {"Name no longer", nullptr, "Name", ""},
      {"Name required again", "Name", nullptr, "Field 'Name' must have a value"},
  };
  for (const Step& step : steps) {
    if (step.required != nullptr) ds.FieldByName(step.required)->SetRequired(true);
    if (step.unrequired != nullptr) ds.FieldByName(step.unrequired)->SetRequired(false);
    ds.Append();  // neither field gets a value
    // The text ThrownMessage gives back when the action raises nothing.
    const std::string expected = *step.message != '\0' ? step.message : "(nothing raised)";
    EXPECT_EQ(ThrownMessage([&] { ds.Post(); }), expected) << step.name;
    // A refused post leaves the record in dsInsert. It is dropped here so that the next Append
    // starts from browsing.
    if (ds.State() == dsInsert) ds.Cancel();
  }
}

// A new record's auto-increment field is filled by the dataset as it stores the record, so a
// required one may be left empty on an append; the other required fields are still checked,
// and so is the auto-increment field of a record being edited.
TEST(DataSetState, ARequiredAutoIncrementFieldIsTheDatasetsToFillOnInsert) {
  TTestDataSet ds;
  // The last two arguments are the size and the required flag, so both fields are required.
  ds.FieldDefs().Add("No", ftAutoInc, 0, true);
  ds.FieldDefs().Add("Name", ftString, 10, true);
  ds.Open();
  ds.Append();
  ds.FieldByName("Name")->SetAsString("Ann");
  EXPECT_EQ(ThrownMessage([&] { ds.Post(); }), "(nothing raised)");
  EXPECT_EQ(ds.FieldByName("No")->AsInteger(), 1);
  // A null given for the auto-increment field counts as left empty: the dataset fills in the next
  // number, 2.
  EXPECT_EQ(ThrownMessage([&] {
              ds.AppendRecord({Null(), Variant(std::string("Bob"))});
            }),
            "(nothing raised)");
  EXPECT_EQ(ds.FieldByName("No")->AsInteger(), 2);
  // Both fields are empty here and No comes first, yet the message names Name, because only the
  // auto-increment field is excused.
  ds.Append();
  EXPECT_EQ(ThrownMessage([&] { ds.Post(); }), "Field 'Name' must have a value");
  ds.Cancel();
  ds.Edit();
  // The number of a stored record is not filled in again by a post, so clearing it leaves a
  // required field empty and the check applies.
  ds.FieldByName("No")->Clear();
  EXPECT_EQ(ThrownMessage([&] { ds.Post(); }), "Field 'No' must have a value");
  ds.Cancel();
  EXPECT_EQ(ds.RecordCount(), 2);
}

// A failure on the way must undo what Open had begun, so that neither the active state nor a field
// object stays behind.
TEST(DataSetState, OpenFailureLeavesTheDatasetClosed) {
  TTestDataSet ds;
  ds.FieldDefs().Add("Bad", ftCursor);
  EXPECT_THROW(ds.Open(), EDatabaseError);
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(ds.FieldCount(), 0);
}

}  // namespace

namespace {

TEST(DataSetState, ActiveReadWhileLoadingOpensWhenLoadingEnds) {
  TTestDataSet ds;
  ds.FieldDefs().Add("ID", ftInteger);
  ds.BeginLoading();
  // While loading, the request is only remembered; EndLoading carries it out.
  ds.Open();
  EXPECT_FALSE(ds.Active());
  ds.EndLoading();
  EXPECT_TRUE(ds.Active());
}

TEST(DataSetState, BlockReadingDoesNotNotifyTheControls) {
  auto ds = MakePeople({"Ann", "Bob", "Cy"});
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  int changes = 0;
  // Attached after SetDataSet, so whatever the connecting itself reports is not counted.
  source.OnDataChange = [&](TObject*, TField*) { ++changes; };
  ds->SetBlockReadSize(10);
  EXPECT_EQ(ds->State(), dsBlockRead);
  ds->Next();
  ds->Next();
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "Cy");
  EXPECT_EQ(changes, 0);
  ds->SetBlockReadSize(0);
  EXPECT_EQ(ds->State(), dsBrowse);
  // Leaving block reading and going to the first record together add up to a single notification,
  // which also shows that the source is told of changes again.
  ds->First();
  EXPECT_EQ(changes, 1);
  source.SetDataSet(nullptr);
}

}  // namespace
