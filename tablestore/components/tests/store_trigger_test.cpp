// The engine component's trigger and error events over a real table: the wrappers they get, a
// record changed before it is written, a failing handler, and what the error events decide.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/fields.h"
#include "platform/rtl/exceptions.h"
#include "tablestore/components/store_database.h"
#include "tablestore/components/store_engine.h"
#include "tablestore/components/store_record_dataset.h"
#include "tablestore/components/store_session.h"
#include "tablestore/components/tests/components_test_support.h"
#include "tablestore/components/tests/store_dataset_test_support.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/storage/store_engine_error.h"

namespace tablestore {
namespace {

using testing_support::PeopleColumns;
using testing_support::Raised;
using testing_support::StartedComponents;
using testing_support::TestTableDefinition;
using testing_support::TTestTable;

// The table is open before a test assigns its handlers, so the events must be looked up at the
// time of the operation, not when the table opens.
class StoreTriggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::CreateTables(
        components_.Default(), components_.Directory(),
        {{"People", TestTableDefinition(PeopleColumns(), {"ID"})},
         {"Notes", TestTableDefinition({{"ID", ftInteger}, {"Notes", ftMemo}})}});
    people_ = std::make_unique<TTestTable>("People");
    people_->SetDatabaseName(components_.Directory());
    people_->Open();
  }
  // Closes the table while the engine in components_ still exists. Handlers capture locals of the
  // test body, which are gone by now, so nothing here may write a record and fire one.
  void TearDown() override { people_.reset(); }

  // Sets just ID and Name, so a value found in another column, such as Amount, came from a
  // trigger. Post is the step that fires the insert events.
  void Add(int32_t Id, const std::string& Name) {
    people_->Append();
    people_->FieldByName("ID")->SetAsInteger(Id);
    people_->FieldByName("Name")->SetAsString(Name);
    people_->Post();
  }
  // Moves the cursor through the table and leaves it at the end, on the last record. Tests that go
  // on to edit or delete rely on that or move again.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (people_->First(); !people_->Eof(); people_->Next()) {
      names.push_back(people_->FieldByName("Name")->AsString());
    }
    return names;
  }

  TStoreEngine& Engine() { return components_.Engine(); }

  StartedComponents components_;
  std::unique_ptr<TTestTable> people_;
};

// Runs an insert, an update and a delete with no event assigned. The session, database and record
// wrappers are made when a handler first needs them, so the three pointers stay null and plain
// tables do not pay for them.
TEST_F(StoreTriggerTest, WithoutTriggerEventsNoWrappersAreMade) {
  Add(1, "Ann");
  people_->Edit();
  people_->FieldByName("Name")->SetAsString("Anne");
  people_->Post();
  people_->Delete();
  TTriggerContext& context = people_->Cursor()->TriggerContext();
  EXPECT_EQ(context.TriggerSession, nullptr);
  EXPECT_EQ(context.TriggerDatabase, nullptr);
  EXPECT_EQ(context.CurrentRecord, nullptr);
}

TEST_F(StoreTriggerTest, EventsSeeTheRecordAndBeforeEventsChangeIt) {
  std::vector<std::string> calls;
  // Builds a logging handler for a given label. The inner function copies the label pointer and
  // refers to the shared list, so it stays valid after note returns. Its entry reads
  // "before-insert People Ann 1", where 1 is the record count, and gains " unattached" if either
  // wrapper lacks its object.
  auto note = [&](const char* What) {
    return [&calls, What](TObject*, TStoreSession* Session, TStoreDatabase* Database,
                          const std::string& Table, TStoreRecord* Record) {
      TDataSet& record = Record->DataSet();
      calls.push_back(std::string(What) + " " + Table + " " +
                      record.FieldByName("Name")->AsString() + " " +
                      std::to_string(record.RecordCount()) +
                      (Session->Attached() && Database->Attached() ? "" : " unattached"));
    };
  };
  Engine().BeforeInsertTrigger = [&](TObject* Sender, TStoreSession* Session,
                                     TStoreDatabase* Database, const std::string& Table,
                                     TStoreRecord* Record) {
    note("before-insert")(Sender, Session, Database, Table, Record);
    // Before events run ahead of the write, with the record open for changes, so this 5 ends up in
    // the table although Add never sets Amount.
    Record->DataSet().FieldByName("Amount")->SetAsFloat(5);
  };
  // Outside an edit a field write is dropped without an error.
  Engine().AfterInsertTrigger = [&](TObject* Sender, TStoreSession* Session,
                                    TStoreDatabase* Database, const std::string& Table,
                                    TStoreRecord* Record) {
    note("after-insert")(Sender, Session, Database, Table, Record);
    Record->DataSet().FieldByName("Name")->SetAsString("Dropped");
    EXPECT_EQ(Record->DataSet().FieldByName("Name")->AsString(), "Ann");
  };
  Engine().BeforeUpdateTrigger = [&](TObject*, TStoreSession*, TStoreDatabase*, const std::string&,
                                     TStoreRecord* Record) {
    TDataSet& record = Record->DataSet();
    // In an update the old value is what the table still holds, "Ann", and the current one is the
    // user's "Anne". The handler adds to the latter, so "Anne!" is written.
    calls.push_back("before-update old " + VarToStr(record.FieldByName("Name")->OldValue()));
    record.FieldByName("Name")->SetAsString(record.FieldByName("Name")->AsString() + "!");
  };
  // After a delete the record is empty and the old record is the one that went.
  Engine().AfterDeleteTrigger = [&](TObject*, TStoreSession*, TStoreDatabase*, const std::string&,
                                    TStoreRecord* Record) {
    TDataSet& record = Record->DataSet();
    calls.push_back("after-delete " + record.FieldByName("Name")->AsString() + "/" +
                    VarToStr(record.FieldByName("Name")->OldValue()));
  };
  Add(1, "Ann");
  // The dataset shows the handler's value right after Post, without a refresh by the caller.
  EXPECT_DOUBLE_EQ(people_->FieldByName("Amount")->AsFloat(), 5);
  people_->Edit();
  people_->FieldByName("Name")->SetAsString("Anne");
  people_->Post();
  EXPECT_EQ(people_->FieldByName("Name")->AsString(), "Anne!");
  EXPECT_EQ(Names(), std::vector<std::string>{"Anne!"});
  // Names has left the cursor at the end, but on the one record there is, so this deletes "Anne!".
  people_->Delete();
  // The list also proves the order and the number of calls. The last entry has nothing before its
  // slash, because the current record is already empty, and "Anne!" after it as the old value.
  EXPECT_EQ(calls,
            (std::vector<std::string>{"before-insert People Ann 1", "after-insert People Ann 1",
                                      "before-update old Ann", "after-delete /Anne!"}));
  // The record dataset shows one record.
  TStoreRecordDataSet& record =
      static_cast<TStoreRecord*>(people_->Cursor()->TriggerContext().CurrentRecord.get())
          ->DataSet();
  // The record wrapper remains in the cursor's trigger context after the operations. Stepping once
  // from its single record must reach the end, or a handler looping over it would never stop.
  record.First();
  EXPECT_FALSE(record.Eof());
  record.Next();
  EXPECT_TRUE(record.Eof());
}

TEST_F(StoreTriggerTest, AFailingHandlerFailsTheOperationWithTheTriggerError) {
  // The handler's message follows the table's name, cut to at most 255 characters.
  const std::string prefix =
      "Store Engine Error # 11314 An error occurred during a trigger on the table 'People' - ";
  // The first text, 13 characters, must arrive whole. The second, 300 characters, cannot, and
  // shows the cut.
  for (const std::string& text : {std::string("no overdrafts"), std::string(300, 'x')}) {
    // The handler refers to the loop's text. It is replaced in the next round, and again after the
    // loop before another record is posted, so it never runs with a text that has gone.
    Engine().BeforeInsertTrigger = [&](TObject*, TStoreSession*, TStoreDatabase*,
                                       const std::string&,
                                       TStoreRecord*) { throw Exception(text); };
    people_->Append();
    people_->FieldByName("ID")->SetAsInteger(1);
    std::string message;
    try {
      people_->Post();
    } catch (const EStoreEngineError& Error) {
      message = Error.Message();
    }
    // Has to stop the test on a mismatch: if nothing was raised, the message is empty, and taking
    // the part after the prefix would throw.
    ASSERT_EQ(message.substr(0, prefix.size()), prefix) << text.size();
    const std::string tail = message.substr(prefix.size());
    EXPECT_LE(tail.size(), 255u);
    // The lower bound is the text's own length or 100, whichever is less: 13 for the short text,
    // so none of it may be lost, and 100 for the long one, so a useful part must survive. The
    // exact place of the cut is left open.
    EXPECT_GE(tail.size(), std::min<size_t>(text.size(), 100));
    EXPECT_EQ(tail, text.substr(0, tail.size()));
    // A failed Post leaves the new record pending, so the user can correct it. Cancel then drops
    // it, and the next round starts from the browse state.
    EXPECT_EQ(people_->State(), dsInsert);
    people_->Cancel();
  }
  // An engine error passes on as it is.
  Engine().BeforeInsertTrigger = [](TObject*, TStoreSession*, TStoreDatabase*, const std::string&,
                                    TStoreRecord*) { DataEngine()->RaiseError(9729); };
  people_->Append();
  people_->FieldByName("ID")->SetAsInteger(1);
  EXPECT_EQ(Raised([&] { people_->Post(); }), "engine 9729");
  people_->Cancel();
  // None of the three refused inserts reached the table.
  EXPECT_TRUE(people_->IsEmpty());
}

// Giving Bob the ID 1 collides with Ann in the unique index, which raises engine error 9729 and
// then the event. The handler's action decides what Post does next: raise an abort, raise the
// original error, or write again.
TEST_F(StoreTriggerTest, TheUpdateErrorEventRetriesOrAborts) {
  Add(1, "Ann");
  Add(2, "Bob");
  struct Case {
    TDataAction action;
    std::string outcome;
    std::vector<std::string> names;
  };
  // The retry comes last because it is the case that changes the table: Bob becomes Bobby with ID
  // 3, and the earlier cases expect the original names.
  const Case cases[] = {
      {daAbort, "Operation aborted", {"Ann", "Bob"}},
      {daFail, "engine 9729", {"Ann", "Bob"}},
      {daRetry, "(nothing raised)", {"Ann", "Bobby"}},
  };
  for (const Case& c : cases) {
    int32_t calls = 0;
    Engine().OnUpdateError = [&](TObject*, TStoreSession*, TStoreDatabase*, const std::string&,
                                 TStoreRecord* Record, const std::exception& Error,
                                 TDataAction& Action) {
      ++calls;
      // The action arrives as daFail, so a handler that leaves it alone passes the original error
      // on.
      EXPECT_EQ(Action, daFail);
      EXPECT_EQ(TDataEngine::GetErrorCode(Error), 9729);
      if (c.action == daRetry) {
        // Field writes outside an edit are dropped, so the record must be put into edit first. ID
        // 3 is free; without the change the retry would meet the same collision.
        Record->Edit();
        Record->DataSet().FieldByName("ID")->SetAsInteger(3);
      }
      Action = c.action;
    };
    // Goes to Bob, the record to be edited. Editing Ann instead would give her the ID she already
    // has, with no collision and no event.
    people_->Last();
    people_->Edit();
    people_->FieldByName("ID")->SetAsInteger(1);
    people_->FieldByName("Name")->SetAsString("Bobby");
    EXPECT_EQ(Raised([&] { people_->Post(); }), c.outcome) << c.action;
    // One call per Post: the retried write succeeds and does not bring the event up again.
    EXPECT_EQ(calls, 1) << c.action;
    // After an abort or a failure the edit is still pending and must be dropped before Names moves
    // the cursor. After the retry Post has completed, and there is nothing to cancel.
    if (people_->State() == dsEdit) people_->Cancel();
    EXPECT_EQ(Names(), c.names) << c.action;
  }
}

// A memo is reached through a blob opened on demand, unlike a plain column, so the old text has to
// remain readable after the new one is written. The handler copies both into strings while the
// event runs.
TEST_F(StoreTriggerTest, AnAfterUpdateEventReadsTheOldAndTheNewMemo) {
  TTestTable notes("Notes");
  notes.SetDatabaseName(components_.Directory());
  notes.Open();
  notes.Append();
  notes.FieldByName("ID")->SetAsInteger(1);
  notes.FieldByName("Notes")->SetAsString("old text");
  notes.Post();
  std::string before;
  std::string after;
  Engine().AfterUpdateTrigger = [&](TObject*, TStoreSession*, TStoreDatabase*, const std::string&,
                                    TStoreRecord* Record) {
    TField* memo = Record->DataSet().FieldByName("Notes");
    before = VarToStr(memo->OldValue());
    after = memo->AsString();
  };
  notes.Edit();
  notes.FieldByName("Notes")->SetAsString("new text");
  notes.Post();
  EXPECT_EQ(before, "old text");
  EXPECT_EQ(after, "new text");
  EXPECT_EQ(notes.FieldByName("Notes")->AsString(), "new text");
  // Reading the two memos in the handler opened blobs on the cursor's behalf; the count shows that
  // they were released, along with the one used by the edit.
  EXPECT_EQ(notes.Cursor()->OpenBlobCount(), 0);
}

}  // namespace
}  // namespace tablestore
