// Session and database components: names, settings, activation, databases found and made by
// name, temporary databases, transactions, and the password dialog.
#include "tablestore/components/store_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/store_password_model.h"
#include "tablestore/components/store_database.h"
#include "tablestore/components/store_engine.h"
#include "tablestore/components/tests/components_test_support.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/tests/session_test_support.h"

namespace tablestore {
namespace {

using testing_support::Raised;
using testing_support::StartedComponents;
using testing_support::TModule;

// An auto name is the component's name, an underscore and a number. The first module's session
// starts as StoreSession1_1 and moves to Renamed_1, so by the time the second module asks,
// StoreSession1_1 is free and number 1 is handed out again instead of 2.
TEST(StoreSessionTest, AutoNamesAreNumberedAndTheNumberIsReused) {
  StartedComponents components;
  TModule module;
  auto* session = new TStoreSession(&module);
  session->SetName("StoreSession1");
  session->SetAutoSessionName(true);
  EXPECT_EQ(session->SessionName(), "StoreSession1_1");
  // The name is derived while auto naming is on, so a direct assignment is refused instead of
  // being overwritten at the next rename.
  EXPECT_EQ(Raised([&] { session->SetSessionName("Other"); }),
            "Cannot perform this operation on the active auto-session");
  // The refusal comes out of the new expression itself, so no second session exists afterwards and
  // there is no pointer to free.
  EXPECT_EQ(Raised([&] { new TStoreSession(&module); }), "This auto-session already exists");
  // A database made on the module binds to the module's auto-session.
  auto* database = new TStoreDatabase(&module);
  EXPECT_EQ(database->Session(), session);
  EXPECT_EQ(database->SessionName(), "StoreSession1_1");
  // Renaming the component derives the session name afresh, and the bound database follows without
  // being told: StoreSession1_1 becomes Renamed_1 on both.
  session->SetName("Renamed");
  EXPECT_EQ(session->SessionName(), "Renamed_1");
  EXPECT_EQ(database->SessionName(), "Renamed_1");
  // The session goes before the module does, while the database stays alive, so the pointer to the
  // database is still good below.
  delete session;
  // The database went to the default session with the session.
  EXPECT_EQ(database->Session(), &components.Default());

  TModule other;
  auto* next = new TStoreSession(&other);
  next->SetName("StoreSession1");
  next->SetAutoSessionName(true);
  EXPECT_EQ(next->SessionName(), "StoreSession1_1");
  EXPECT_EQ(Raised([&] { new TStoreSession(&other); }), "This auto-session already exists");

  TModule plain;
  auto* first = new TStoreSession(&plain);
  new TStoreSession(&plain);
  // The rule holds from the other side too: with two sessions on one module, neither may become
  // the auto-session. The flag must still read false afterwards, as a refused setter may not leave
  // it half set.
  EXPECT_EQ(Raised([&] { first->SetAutoSessionName(true); }),
            "The active auto-session can be the only active session");
  EXPECT_FALSE(first->AutoSessionName());
}

// Loading order is the subject here. Properties arrive in stored order, some before the values
// they depend on, so binding and connecting have to wait for EndLoading.
TEST(StoreSessionTest, ADatabaseReadWithAnotherAutoNameIsBoundWhenLoadingEnds) {
  StartedComponents components;
  TModule earlier;
  auto* taken = new TStoreSession(&earlier);
  taken->SetName("Data");
  taken->SetAutoSessionName(true);  // "Data_1" is taken
  TModule module;
  auto* session = new TStoreSession(&module);
  auto* database = new TStoreDatabase(&module);
  // Both components enter the loading state before a property is set. Outside it,
  // SetConnected(true) would have to act at once, with the directory still unset.
  session->BeginLoading();
  database->BeginLoading();
  // This stored name now belongs to the session of the other module. Binding by it at once would
  // tie the database to the wrong session.
  database->SetSessionName("Data_1");  // as a form file stored it
  database->SetDatabaseName("Dozavodir");
  database->SetConnected(true);
  session->SetName("Data");
  session->SetAutoSessionName(true);
  // The session finishes loading ahead of the database. Data_1 is in use, so it becomes Data_2,
  // and the database's stored Data_1 is replaced by that new name before the database binds.
  session->EndLoading();
  EXPECT_EQ(session->SessionName(), "Data_2");
  EXPECT_EQ(database->SessionName(), "Data_2");
  // The directory comes after SetConnected(true), which works because the request to connect is
  // kept until EndLoading.
  database->SetDirectory(components.Directory());
  database->EndLoading();
  EXPECT_TRUE(database->Connected());
  EXPECT_EQ(database->Session(), session);
  // Nobody opened the session directly: connecting the database activated it.
  EXPECT_TRUE(session->Active());
}

TEST(StoreSessionTest, MisuseIsReportedWithTheComponentsMessages) {
  StartedComponents components;
  TStoreSession& def = components.Default();
  auto* session = new TStoreSession(nullptr);
  auto* database = new TStoreDatabase(session);
  struct Case {
    const char* what;
    std::function<void()> action;
    const char* message;
  };
  // The cases run in table order on shared objects, so their order matters. The closed-only
  // setting case activates the default session, and the rename case after it relies on that. The
  // refused calls leave session unnamed and inactive and database unnamed and closed, which the
  // later cases need.
  const Case cases[] = {
      {"password while inactive", [&] { session->AddPassword("x"); },
       "Cannot perform this operation on an inactive session"},
      {"activated without a name", [&] { session->SetActive(true); }, "Session name is missing"},
      {"a name taken", [&] { session->SetSessionName("default"); },
       "Session name 'default' already exists"},
      {"closed-only setting while active", [&] { def.SetActive(true), def.SetRemotePort(1); },
       "Cannot perform this operation on an active session"},
      {"name while active", [&] { def.SetSessionName("Other"); },
       "Cannot perform this operation on an active session"},
      {"unknown session", [&] { components.Engine().OpenSession("Nobody"); },
       "Session name 'Nobody' is not valid"},
      {"database without a name", [&] { database->Open(); }, "Database name is missing"},
      {"database name with a path", [&] { database->SetDatabaseName("C:\\Data"); },
       "Database name 'C:\\Data' is not valid"},
      {"transaction while closed", [&] { database->StartTransaction(); },
       "Cannot perform this operation on a closed database"},
      {"commit while closed", [&] { database->Commit(); },
       "Cannot perform this operation on a closed database"},
  };
  for (const Case& c : cases) EXPECT_EQ(Raised(c.action), c.message) << c.what;

  auto* named = new TStoreSession(nullptr);
  named->SetSessionName("Own");
  database = new TStoreDatabase(named);
  database->SetDatabaseName("Main");
  database->SetDirectory(components.Directory());
  database->Open();
  auto* twin = new TStoreDatabase(named);
  // Names are compared without regard to case within a session, so MAIN collides with the existing
  // Main.
  EXPECT_EQ(Raised([&] { twin->SetDatabaseName("MAIN"); }), "Database name 'MAIN' already exists");
  EXPECT_EQ(Raised([&] { database->SetDirectory("elsewhere"); }),
            "Cannot perform this operation on an open database");
  // An open database without a transaction gets its own message, different from the
  // closed-database one in the table above.
  EXPECT_EQ(Raised([&] { database->Commit(); }), "Database 'Main' has no active transaction");
  database->StartTransaction();
  EXPECT_TRUE(database->InTransaction());
  // Transactions do not nest. The refused second start leaves the first one running, so the single
  // Rollback below ends it.
  EXPECT_EQ(Raised([&] { database->StartTransaction(); }),
            "Database 'Main' already has an active transaction");
  database->Rollback();
  EXPECT_FALSE(database->InTransaction());

  components.Engine().SetActive(false);
  components.Engine().SetEngineType(etServer);
  session->SetSessionType(stRemote);
  // This session still has no name, yet the message is about the engine type. That check therefore
  // comes ahead of the missing-name check seen in the table.
  EXPECT_EQ(Raised([&] { session->SetActive(true); }),
            "Cannot activate a remote session with the server engine");
}

TEST(StoreSessionTest, SettingsKeepTheirLimitsAndReachTheEngineSession) {
  StartedComponents components;
  TStoreSession& session = components.Default();
  session.SetProgressSteps(50);
  // A value out of range is dropped, not clamped: after 50, setting 101 leaves 50 and does not
  // give 100.
  session.SetProgressSteps(101);
  EXPECT_EQ(session.ProgressSteps(), 50);
  // Neither 10 here nor 0 for the ping interval is taken as given; the settings read 60 and 30
  // afterwards.
  session.SetRemoteTimeout(10);
  EXPECT_EQ(session.RemoteTimeout(), 60);
  session.SetRemotePingInterval(0);
  EXPECT_EQ(session.RemotePingInterval(), 30);
  // Set while the session is closed, the value has to be kept in the component and handed to the
  // engine session on Open. The lock wait time below is set while open and must get there at once.
  session.SetLockRetryCount(3);
  session.Open();
  EXPECT_EQ(session.EngineSession()->GetLockRetryCount(), 3);
  EXPECT_EQ(session.EngineSession()->GetProgressSteps(), 50);
  session.SetLockWaitTime(7);
  EXPECT_EQ(session.EngineSession()->GetLockWaitTime(), 7);
  session.AddPassword("secret");
  EXPECT_TRUE(session.EngineSession()->HasPassword("secret"));
}

// One shared log records the order of the events. The engine is already active when the handler of
// Mine runs, and the default session's handler follows it, although the test never opens the
// default session.
TEST(StoreSessionTest, ActivationStartsTheEngineAndTheDefaultSessionFirst) {
  StartedComponents components;
  std::vector<std::string> steps;
  components.Default().OnStartup = [&](TObject*) { steps.push_back("default"); };
  auto* session = new TStoreSession(nullptr);
  session->SetSessionName("Mine");
  session->OnStartup = [&](TObject*) {
    steps.push_back(components.Engine().Active() ? "mine, engine active" : "mine");
  };
  session->OnShutdown = [&](TObject*) { steps.push_back("mine down"); };
  session->Open();
  // Opening an active session must not raise OnStartup again; the exact comparison of the log
  // would show a third entry.
  session->Open();
  EXPECT_EQ(steps, (std::vector<std::string>{"mine, engine active", "default"}));
  EXPECT_TRUE(components.Default().Active());
  session->Close();
  session->Close();
  EXPECT_EQ(steps.back(), "mine down");
  // Two startups and one shutdown make three entries, so the second Close added nothing.
  EXPECT_EQ(steps.size(), 3u);

  // A remote session whose server cannot be reached: the failure leaves it inactive.
  auto* remote = new TStoreSession(nullptr);
  remote->SetSessionName("Far");
  remote->SetSessionType(stRemote);
  remote->SetRemotePort(1);
  EXPECT_EQ(Raised([&] { remote->Open(); }), "engine 11280");
  EXPECT_FALSE(remote->Active());
}

TEST(StoreSessionTest, DatabasesAreFoundOrMadeByName) {
  StartedComponents components;
  TStoreSession& session = components.Default();
  const std::string path = components.Directory();
  // No database has this name yet, so the path serves as both name and directory of a temporary
  // one, which comes back connected.
  TStoreDatabase* byPath = session.OpenDatabase(path);
  EXPECT_TRUE(byPath->Temporary());
  EXPECT_TRUE(byPath->Connected());
  EXPECT_EQ(byPath->Directory(), path);
  // The second request finds the existing object by its name instead of making another.
  EXPECT_EQ(session.OpenDatabase(path), byPath);
  TStoreDatabase* memory = session.OpenDatabase("Memory");
  EXPECT_TRUE(memory->EngineDatabase()->IsMemoryDatabase());
  EXPECT_EQ(memory->Directory(), "");

  TModule module;
  auto* permanent = new TStoreDatabase(&module);
  permanent->SetDatabaseName("Main");
  permanent->SetDirectory(path + "/sub/");
  // Forward slashes become backslashes, while the trailing separator is kept.
  EXPECT_EQ(permanent->Directory(), path + "\\sub\\");
  permanent->SetRemoteDatabase("  \\remote\\db\\ ");
  // Outer spaces and outer backslashes are trimmed and the inner backslash stays.
  EXPECT_EQ(permanent->RemoteDatabase(), "remote\\db");
  permanent->SetDirectory(path);
  int connects = 0;
  permanent->BeforeConnect = [&](TObject*) { ++connects; };
  permanent->Open();
  permanent->Open();
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(session.OpenDatabase("main"), permanent);

  // Deactivation frees the temporary databases and closes the rest.
  const int32_t before = session.DatabaseCount();
  session.Close();
  // The two that go are the path database and Memory, so byPath and memory dangle from here on and
  // must not be used.
  EXPECT_EQ(session.DatabaseCount(), before - 2);
  EXPECT_FALSE(permanent->Connected());
  permanent->Close();
  EXPECT_EQ(connects, 1);
}

TEST(StoreSessionTest, APermanentDatabaseTakesTheNameOfATemporaryOne) {
  StartedComponents components;
  TStoreSession& session = components.Default();
  TStoreDatabase* temporary = session.OpenDatabase("Memory");
  (void)temporary;
  const int32_t count = session.DatabaseCount();
  TModule module;
  auto* permanent = new TStoreDatabase(&module);
  permanent->SetDatabaseName("memory");
  // The count was taken before the permanent database existed. One is added and the temporary one
  // of the same name is dropped, so the total is unchanged and the old pointer is no longer
  // usable.
  EXPECT_EQ(session.DatabaseCount(), count);
  EXPECT_EQ(session.FindDatabase("MEMORY"), permanent);
  permanent->Open();
  // With no dataset holding the database, giving up the kept connection closes it at once.
  permanent->SetKeepConnection(false);
  EXPECT_FALSE(permanent->Connected());
}

// A dataset as a database sees it: it lets go of the database when told to disconnect.
class THolder : public IStoreDatabaseHolder {
 public:
  // The database and the log are held by reference, so both must outlive the holder.
  THolder(TStoreDatabase& Database, std::string Name, std::vector<std::string>& Log)
      : database_(Database), name_(std::move(Name)), log_(Log) {
    database_.AddHolder(this);
  }
  // The connection state is logged before the holder removes itself. The removal happens inside
  // the database's own walk over its holders, so that walk has to cope with a list that shrinks
  // under it.
  void Disconnect() override {
    log_.push_back(name_ + (database_.Connected() ? " while connected" : " after closing"));
    database_.RemoveHolder(this);
  }

 private:
  TStoreDatabase& database_;
  std::string name_;
  std::vector<std::string>& log_;
};

TEST(StoreSessionTest, ClosingADatabaseDisconnectsItsDatasetsLastFirst) {
  StartedComponents components;
  TModule module;
  auto* database = new TStoreDatabase(&module);
  database->SetDatabaseName("Memory");
  database->Open();
  std::vector<std::string> log;
  THolder first(*database, "first", log);
  THolder second(*database, "second", log);
  database->SetKeepConnection(false);
  EXPECT_FALSE(database->Connected());
  // Holders are told in reverse order of registration and before the connection goes, so a dataset
  // can still reach the engine while it lets go.
  EXPECT_EQ(log, (std::vector<std::string>{"second while connected", "first while connected"}));
  EXPECT_EQ(database->HolderCount(), 0);
}

TEST(StoreSessionTest, WrappersBorrowTheEnginesSessionAndDatabase) {
  StartedComponents components;
  TStoreSession& session = components.Default();
  session.SetLockRetryCount(4);
  TStoreDatabase* database = session.OpenDatabase(components.Directory());
  TDataDirectory* engineDatabase = database->EngineDatabase();

  TModule module;
  auto* wrapper = new TStoreSession(&module);
  // The wrapper takes its state from the engine session: it is active without an Open, and it
  // reads the name Default although that name belongs to another component.
  wrapper->AttachSession(session.EngineSession());
  EXPECT_TRUE(wrapper->Active());
  EXPECT_TRUE(wrapper->Attached());
  EXPECT_EQ(wrapper->SessionName(), "Default");
  EXPECT_EQ(wrapper->LockRetryCount(), 4);
  auto* borrowed = new TStoreDatabase(&module);
  borrowed->AttachDatabase(wrapper, engineDatabase);
  // The database was given no name, so one is made from the session name: Default plus _DB.
  EXPECT_EQ(borrowed->DatabaseName(), "Default_DB");
  EXPECT_EQ(borrowed->Directory(), engineDatabase->GetDirectory());
  EXPECT_EQ(borrowed->Session(), wrapper);
  // The wrapper counts its own component and not the one that session opened on the same engine
  // object.
  EXPECT_EQ(wrapper->DatabaseCount(), 1);
  // Letting go of the borrowed objects leaves the engine's own open.
  borrowed->Close();
  wrapper->Close();
  EXPECT_FALSE(wrapper->Active());
  EXPECT_TRUE(session.Active());
  EXPECT_TRUE(database->Connected());
  // One reference remains, the one held by the database that opened it. A borrowed wrapper that
  // released more than it took would show here.
  EXPECT_EQ(engineDatabase->RefCount(), 1);
}

TEST(StoreSessionTest, AFreedSessionHandsItsDatabasesToTheDefaultSession) {
  StartedComponents components;
  auto* session = new TStoreSession(nullptr);
  session->SetSessionName("Going");
  TModule module;
  auto* database = new TStoreDatabase(&module);
  database->SetSessionName("Going");
  EXPECT_EQ(database->Session(), session);
  database->SetDatabaseName("Memory");
  database->Open();
  EXPECT_TRUE(session->Active());
  // Deleting the session has to close the open database first, because its engine objects belong
  // to that session.
  delete session;
  EXPECT_FALSE(database->Connected());
  EXPECT_EQ(database->Session(), &components.Default());
  // An empty session name stands for the default session, so the old name Going does not linger
  // and the database can be opened again below.
  EXPECT_EQ(database->SessionName(), "");
  database->Open();
  EXPECT_EQ(database->Session(), &components.Default());
}

TEST(StoreSessionTest, AnEncryptedTableOpensAfterThePasswordDialog) {
  StartedComponents components;
  TStoreSession& session = components.Default();
  session.Open();
  // The password is needed to create the encrypted table and is removed afterwards, so that
  // opening the table has to ask for it.
  session.AddPassword("secret");
  TStoreDatabase* database = session.OpenDatabase(components.Directory());
  testing_support::CreateTestTable(*database->EngineDatabase(), "Vault",
                                   testing_support::AccountsDefinition(false, "secret"));
  session.RemoveAllPasswords();

  // The answer is a callback run while OpenTable waits. It works on the dialog's model, and its
  // return value plays the part of the modal result.
  components.ui.AnswerPasswordDialog([](TStorePasswordModel& Dialog) {
    Dialog.SetEditText("secret");
    Dialog.OKButtonClick();  // Enter
    return true;
  });
  TDataTable* table = database->EngineDatabase()->OpenTable("Vault", {});
  ASSERT_NE(table, nullptr);
  database->EngineDatabase()->CloseTable(table, {});
  EXPECT_EQ(components.ui.CallsOf("StorePasswordDialog").size(), 1u);
  EXPECT_EQ(components.ui.Calls.back().Caption, "Enter password");

  // Cancel keeps the passwords added meanwhile and gives up.
  session.RemoveAllPasswords();
  components.ui.AnswerPasswordDialog([](TStorePasswordModel& Dialog) {
    Dialog.SetEditText("first");
    Dialog.AddButtonClick();
    return false;
  });
  // Raised returns this text when the action throws nothing, so the check accepts whichever error
  // the engine reports.
  EXPECT_NE(Raised([&] { database->EngineDatabase()->OpenTable("Vault", {}); }),
            "(nothing raised)");
  EXPECT_TRUE(session.EngineSession()->HasPassword("first"));

  // OK with an empty edit after two Adds answers yes; the empty text adds nothing.
  session.RemoveAllPasswords();
  bool okEnabled = false;
  components.ui.AnswerPasswordDialog([&](TStorePasswordModel& Dialog) {
    Dialog.SetEditText("wrong");
    Dialog.AddButtonClick();
    Dialog.SetEditText("secret");
    Dialog.AddButtonClick();
    okEnabled = Dialog.OKEnabled();
    Dialog.OKButtonClick();
    return true;
  });
  table = database->EngineDatabase()->OpenTable("Vault", {});
  database->EngineDatabase()->CloseTable(table, {});
  EXPECT_TRUE(okEnabled);
  // The two passwords are wrong and secret. A third would mean that the empty text had been added
  // as well.
  EXPECT_EQ(session.EngineSession()->PasswordCount(), 2);

  // With OnPassword the event answers and no dialog shows.
  session.RemoveAllPasswords();
  session.OnPassword = [&](TObject* Sender, bool& Continue) {
    static_cast<TStoreSession*>(Sender)->AddPassword("secret");
    Continue = true;
  };
  table = database->EngineDatabase()->OpenTable("Vault", {});
  database->EngineDatabase()->CloseTable(table, {});
  // Still three calls, one for each of the dialog scenes above, so the event replaced the dialog.
  EXPECT_EQ(components.ui.CallsOf("StorePasswordDialog").size(), 3u);
}

}  // namespace
}  // namespace tablestore
