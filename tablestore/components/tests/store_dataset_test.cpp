// Datasets over cursors on real tables: misuse messages, bookmarks and counts, a table that is
// missing, copies of the current record, and records that another session changed, deleted or
// locked.
#include "tablestore/components/store_dataset.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/db_consts.h"
#include "platform/data/fields.h"
#include "tablestore/components/store_consts.h"
#include "tablestore/components/store_database.h"
#include "tablestore/components/store_session.h"
#include "tablestore/components/tests/components_test_support.h"
#include "tablestore/components/tests/store_dataset_test_support.h"
#include "tablestore/storage/store_engine_error.h"

namespace tablestore {
namespace {

using testing_support::PeopleColumns;
using testing_support::Raised;
using testing_support::StartedComponents;
using testing_support::TestTableDefinition;
using testing_support::TTestTable;

// The components started, a People table (unique on ID) and a Notes table (ID and a memo) in
// the test's directory, and datasets over them.
class StoreDataSetTest : public ::testing::Test {
 protected:
  // Both tables start empty, and each test opens its own datasets and adds the records it needs.
  void SetUp() override {
    testing_support::CreateTables(
        components_.Default(), components_.Directory(),
        {{"People", TestTableDefinition(PeopleColumns(), {"ID"})},
         {"Notes", TestTableDefinition({{"ID", ftInteger, 0, true}, {"Notes", ftMemo}}, {"ID"})}});
  }

  // The dataset comes back closed, with its names already set, because an open dataset refuses
  // another session or database.
  std::unique_ptr<TTestTable> Table(const std::string& Name, const std::string& SessionName = {}) {
    auto table = std::make_unique<TTestTable>(Name);
    table->SetSessionName(SessionName);
    table->SetDatabaseName(components_.Directory());
    return table;
  }

  // Leaves the dataset browsing on the new record, so tests go back with First where they need an
  // earlier one.
  static void AddPerson(TDataSet& DataSet, int32_t Id, const std::string& Name) {
    DataSet.Append();
    DataSet.FieldByName("ID")->SetAsInteger(Id);
    DataSet.FieldByName("Name")->SetAsString(Name);
    DataSet.Post();
  }

  static void AddNote(TDataSet& DataSet, int32_t Id, const std::string& Text) {
    DataSet.Append();
    DataSet.FieldByName("ID")->SetAsInteger(Id);
    DataSet.FieldByName("Notes")->SetAsString(Text);
    DataSet.Post();
  }

  // The table open in a session component of its own ("Other", one quick lock retry), on its
  // first record.
  std::unique_ptr<TTestTable> OtherSessionsTable(const std::string& Name) {
    // No test deletes the session; module_ is passed as its owner.
    auto* session = new TStoreSession(&module_);
    // The table made below is tied to this session by name alone, so both must use "Other".
    session->SetSessionName("Other");
    session->SetLockRetryCount(1);
    session->SetLockWaitTime(1);
    session->Open();
    auto table = Table(Name, "Other");
    table->Open();
    return table;
  }

  StartedComponents components_;
  // Declared after components_ and so destroyed first. The tables are locals of the tests and are
  // gone before either.
  testing_support::TModule module_;
};

TEST_F(StoreDataSetTest, PostErrorsAreTheEnginesKeyViolation) {
  auto people = Table("People");
  people->Open();
  AddPerson(*people, 1, "Ann");
  int32_t code = 0;
  people->OnPostError = [&](TDataSet*, EDatabaseError& Error, TDataAction& Action) {
    // The handler receives the general database error, so the engine's code is reached by a cast.
    // It must be saved here, because daAbort makes Post raise "Operation aborted", which no longer
    // tells the cause.
    if (auto* engine = dynamic_cast<EStoreEngineError*>(&Error)) code = engine->ErrorCode();
    Action = daAbort;
  };
  people->Append();
  people->FieldByName("ID")->SetAsInteger(1);
  EXPECT_EQ(Raised([&] { people->Post(); }), "Operation aborted");
  EXPECT_EQ(code, 9729);
  // The refused record is still being inserted, so its values could be corrected and posted again.
  EXPECT_EQ(people->State(), dsInsert);
}

TEST_F(StoreDataSetTest, MisuseIsReportedWithTheComponentsMessages) {
  auto people = Table("People");
  people->Open();
  AddPerson(*people, 1, "Ann");
  // The cases below share this field and the open dataset, so each must undo what it changes
  // before the next one runs.
  TField* name = people->FieldByName("Name");
  struct Case {
    const char* what;
    std::function<void()> action;
    std::string message;
  };
  const Case cases[] = {
      {"a field written while browsing", [&] { name->SetAsString("X"); }, SNotEditMode},
      {"a field outside the index of a key",
       [&] {
         // Puts the dataset into key entry without a real key operation. No index was chosen, so
         // Name is not part of the active one and the write is refused.
         const TDataSetState saved = people->SetTempState(dsSetKey);
         try {
           name->SetAsString("X");
         } catch (...) {
           // The state is restored on the way out of the exception as well, and the rethrow lets
           // Raised see the message.
           people->RestoreState(saved);
           throw;
         }
         people->RestoreState(saved);
       },
       "Field 'Name' is not in the current index"},
      {"a read-only field",
       [&] {
         // Set before Edit, so the refusal comes from the field and not from the dataset's state,
         // which would allow the write.
         name->SetReadOnly(true);
         people->Edit();
         try {
           name->SetAsString("X");
         } catch (...) {
           // Without clearing the flag and cancelling the edit, the later case and the final
           // dsBrowse check would start from a changed dataset.
           name->SetReadOnly(false);
           people->Cancel();
           throw;
         }
       },
       "Field 'Name' cannot be modified"},
      {"an old value",
       [&] { people->SetStateFieldValue(dsOldValue, name, Variant(std::string("X"))); },
       "Field 'Name' cannot be modified"},
      {"a flush while closed",
       [&] {
         // Uses a dataset of its own that was never opened, so the shared one stays open.
         auto closed = Table("People");
         closed->FlushBuffers();
       },
       SDataSetClosed},
  };
  for (const Case& c : cases) EXPECT_EQ(Raised(c.action), c.message) << c.what;
  EXPECT_EQ(people->State(), dsBrowse);
}

TEST_F(StoreDataSetTest, AnEmptyTableHasNoRecordAndNilBookmarksSortFirst) {
  auto people = Table("People");
  people->Open();
  EXPECT_TRUE(people->Eof());
  EXPECT_TRUE(people->IsEmpty());
  EXPECT_EQ(people->RecordCount(), 0);
  // GetCurrentRecord is given only a pointer and cannot check the size, so the buffer must be at
  // least as long as a People record.
  std::vector<uint8_t> image(256);
  // With no current record there is nothing to copy, and the result is false.
  EXPECT_FALSE(people->GetCurrentRecord(image.data()));
  AddPerson(*people, 1, "Ann");
  AddPerson(*people, 2, "Bob");
  people->First();
  const TBookmark first = people->GetBookmark();
  EXPECT_TRUE(people->GetCurrentRecord(image.data()));
  people->Next();
  const TBookmark second = people->GetBookmark();
  struct Case {
    TBookmarkPtr a;
    TBookmarkPtr b;
    int32_t result;
  };
  // A nil bookmark equals another nil and sorts before a real one; two real ones compare by
  // position, so swapping them turns -1 into 1.
  const Case cases[] = {{nullptr, nullptr, 0}, {nullptr, first, -1}, {first, nullptr, 1},
                        {first, first, 0},     {first, second, -1},  {second, first, 1}};
  for (const Case& c : cases) EXPECT_EQ(people->CompareBookmarks(c.a, c.b), c.result);
  // Still on the second record: comparing bookmarks has not moved the dataset.
  EXPECT_EQ(people->RecNo(), 2);
  people->SetRecNo(1);
  EXPECT_EQ(people->FieldByName("Name")->AsString(), "Ann");
}

TEST_F(StoreDataSetTest, RecordCountsFollowTheEnginesFilterSetting) {
  auto people = Table("People");
  people->Open();
  for (int32_t id = 1; id <= 4; ++id) AddPerson(*people, id, "P" + std::to_string(id));
  // Added to the cursor directly, so the dataset's own Filter and Filtered play no part; the
  // filter has no effect until it is activated.
  TFilter* filter = people->Cursor()->AddFilter(nullptr, "ID > 2", {});
  people->Cursor()->ActivateFilter(filter);
  struct Case {
    bool filterCounts;
    int32_t count;
    bool sequenced;
  };
  // "ID > 2" passes 3 and 4 of the four records. When the count follows the filter it is 2 and the
  // dataset is not sequenced; when it ignores the filter it is 4 and the dataset is.
  for (const Case& c : {Case{true, 2, false}, Case{false, 4, true}}) {
    components_.Engine().SetFilterRecordCounts(c.filterCounts);
    EXPECT_EQ(people->RecordCount(), c.count) << c.filterCounts;
    EXPECT_EQ(people->IsSequenced(), c.sequenced) << c.filterCounts;
  }
  // Dropped while the cursor is still open; the pointer must not be used after this.
  people->Cursor()->DropFilter(filter);
}

TEST_F(StoreDataSetTest, AMissingTableLeavesNoDatasetOpen) {
  // The temporary database made for the dataset stays only when the session keeps connections.
  std::filesystem::create_directory(components_.dir.path() / "empty");
  const std::string directory = components_.Directory() + "\\empty";
  TStoreSession& session = components_.Default();
  // The false pass comes first and must leave no database behind, or the true pass would find one
  // it had not made.
  for (const bool keep : {false, true}) {
    session.SetKeepConnections(keep);
    TTestTable missing("Missing");
    missing.SetDatabaseName(directory);
    // Only the seven characters "engine " are compared, so any engine error passes, while the text
    // for nothing raised does not.
    EXPECT_EQ(Raised([&] { missing.Open(); }).substr(0, 7), "engine ") << keep;
    EXPECT_FALSE(missing.Active()) << keep;
    // The dataset lets go of its database in both passes; only the session's own list differs.
    EXPECT_EQ(missing.Database(), nullptr) << keep;
    EXPECT_EQ(session.FindDatabase(directory) != nullptr, keep) << keep;
  }
}

TEST_F(StoreDataSetTest, TheDatabaseAndSessionNamesChangeOnlyWhileClosed) {
  auto people = Table("People");
  people->Open();
  // The same directory written with forward slashes, which must count as no change.
  std::string slashed = components_.Directory();
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string message;
  };
  const Case cases[] = {
      {"the same path with other delimiters", [&] { people->SetDatabaseName(slashed); },
       "(nothing raised)"},
      {"another database", [&] { people->SetDatabaseName("Memory"); }, SDataSetOpen},
      {"another session", [&] { people->SetSessionName("Other"); }, SDataSetOpen},
  };
  for (const Case& c : cases) EXPECT_EQ(Raised(c.change), c.message) << c.what;
  // The accepted call did not rewrite the name: it still has its original delimiters.
  EXPECT_EQ(people->DatabaseName(), components_.Directory());
  // An open dataset has one hold, and closing gives it up. After that the database name that was
  // refused above is accepted.
  EXPECT_EQ(people->Holds(), 1);
  people->Close();
  EXPECT_EQ(people->Holds(), 0);
  people->SetDatabaseName("Memory");
  EXPECT_EQ(people->DatabaseName(), "Memory");
}

TEST_F(StoreDataSetTest, RepeatedOpensAndClosesChangeNothing) {
  TStoreSession& session = components_.Default();
  auto people = Table("People");
  // Every call comes twice in a row, and the second has to find nothing to do. The dataset is
  // closed before its session.
  const std::function<void()> steps[] = {
      [&] { session.Open(); },  [&] { session.Open(); },  [&] { people->Open(); },
      [&] { people->Open(); },  [&] { people->Close(); }, [&] { people->Close(); },
      [&] { session.Close(); }, [&] { session.Close(); },
  };
  for (const auto& step : steps) EXPECT_EQ(Raised(step), "(nothing raised)");
  EXPECT_FALSE(session.Active());
}

TEST_F(StoreDataSetTest, CopyOnAppendStartsFromTheCurrentRecordWithItsBlobs) {
  auto notes = Table("Notes");
  notes->Open();
  AddNote(*notes, 1, "first note");
  notes->SetCopyOnAppend(true);
  notes->Append();
  // The new record takes over all the values, the memo and the ID alike.
  EXPECT_EQ(notes->FieldByName("Notes")->AsString(), "first note");
  EXPECT_EQ(notes->FieldByName("ID")->AsInteger(), 1);
  // The copied ID has to change before Post, or the unique index on ID would refuse the record.
  notes->FieldByName("ID")->SetAsInteger(2);
  notes->Post();
  notes->First();
  std::vector<std::string> texts;
  for (; !notes->Eof(); notes->Next()) texts.push_back(notes->FieldByName("Notes")->AsString());
  // The original must still have its memo and the copy one of its own.
  EXPECT_EQ(texts, (std::vector<std::string>{"first note", "first note"}));
  notes->SetCopyOnAppend(false);
  notes->Append();
  EXPECT_TRUE(notes->FieldByName("Notes")->IsNull());
  // The new record has no value for the required ID, so it is cancelled and not posted.
  notes->Cancel();
}

TEST_F(StoreDataSetTest, ARecordDeletedByAnotherSessionFailsAtEdit) {
  auto mine = Table("People");
  mine->Open();
  AddPerson(*mine, 1, "Ann");
  AddPerson(*mine, 2, "Bob");
  // Both datasets have to stand on ID 1: this one returns to it, and the other session's table
  // opens on its first record.
  mine->First();
  auto theirs = OtherSessionsTable("People");
  theirs->Delete();
  // The record is still in this dataset's buffer, so the deletion comes to light only when Edit
  // goes back to the table.
  EXPECT_EQ(Raised([&] { mine->Edit(); }), "engine 8708");
  EXPECT_EQ(mine->State(), dsBrowse);
}

TEST_F(StoreDataSetTest, ARecordLockedByAnotherSessionFailsAtEdit) {
  // The waiting is done by the session that asks for the lock, here the default one, so its
  // retries are cut down to let the refusal come quickly.
  components_.Default().SetLockRetryCount(1);
  components_.Default().SetLockWaitTime(1);
  auto mine = Table("People");
  mine->Open();
  AddPerson(*mine, 1, "Ann");
  auto theirs = OtherSessionsTable("People");
  // Editing locks the record until Post or Cancel, so it stays locked during the attempt below.
  theirs->Edit();
  EXPECT_EQ(Raised([&] { mine->Edit(); }), "engine 10258");
  EXPECT_EQ(mine->State(), dsBrowse);
  theirs->Cancel();
  // The same call that was refused succeeds once the other session has cancelled, so the failure
  // left nothing behind in this dataset.
  mine->Edit();
  EXPECT_EQ(mine->State(), dsEdit);
  mine->Cancel();
}

TEST_F(StoreDataSetTest, AMemoAnotherSessionChangedIsReadAfterTheRefresh) {
  // Without strict change detection a session reads what it cached until it refreshes.
  components_.Default().SetStrictChangeDetection(true);
  auto mine = Table("Notes");
  mine->Open();
  AddNote(*mine, 1, "old text");
  mine->First();
  auto theirs = OtherSessionsTable("Notes");
  theirs->Edit();
  // Longer than the stored memo, so a read that kept the old length would come back cut short.
  theirs->FieldByName("Notes")->SetAsString("new text, longer than the old one");
  theirs->Post();
  // The test makes no refresh call on this dataset; reading the field has to notice the change by
  // itself.
  EXPECT_EQ(mine->FieldByName("Notes")->AsString(), "new text, longer than the old one");
  std::vector<uint8_t> data;
  theirs->Edit();
  theirs->FieldByName("Notes")->SetAsString("third");
  theirs->Post();
  // The memo has now shrunk from 33 characters to 5, so a stale length would show in the result.
  // GetBlobFieldData returns the length and fills the vector.
  EXPECT_EQ(mine->GetBlobFieldData(mine->FieldByName("Notes")->FieldNo(), data), 5);
  EXPECT_EQ(std::string(data.begin(), data.end()), "third");
}

}  // namespace
}  // namespace tablestore
