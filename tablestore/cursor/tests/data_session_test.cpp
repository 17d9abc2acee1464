// Sessions: settings, the private directory, passwords, databases by path with reference counts,
// local access and hook rebinding, what a remote session does before the request protocol
// exists, and the engine's end with a session still open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/cursor/tests/session_test_support.h"
#include "tablestore/storage/lib/os_layer.h"
#include "tablestore/storage/lib/string_utils.h"

namespace tablestore {
namespace {

using testing_support::AccountsDefinition;
using testing_support::CreateTestTable;
using testing_support::ErrorCodeOf;
using testing_support::ReadRecords;
using testing_support::SessionEngine;
using testing_support::TestRecord;

// The tests drive a TDataSession through its public calls and check the returned values, pointers
// and counts. Most use session_, made by the fixture's engine_; some take a second session from
// the same engine, to show what one session may do to another's databases or what a freed session
// leaves on disk. Table files go to dir_, so one session can write them and a later one read them
// back. The engine end test stands outside the fixture because it makes and frees the engine
// itself.
class DataSessionTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so engine_ must stay above session_, whose initializer
  // calls NewSession on it.
  SessionEngine engine_;
  TDataSession& session_ = engine_.NewSession();
  ::testing_support::TempDir dir_;
};

// The division is an integer one: 3 steps give 100 / 3 = 33, and 200 steps give 0. Zero steps must
// not divide at all and count as one step, giving 100.
TEST_F(DataSessionTest, ProgressStepIsAHundredDividedByTheSteps) {
  struct Case {
    uint16_t Steps;
    int32_t Step;
  };
  for (const Case& c : {Case{0, 100}, Case{1, 100}, Case{3, 33}, Case{20, 5}, Case{200, 0}}) {
    session_.SetProgressSteps(c.Steps);
    EXPECT_EQ(session_.GetProgressPercentStep(), c.Step) << c.Steps;
  }
}

// Setting trims blanks and ends the text with exactly one backslash. A blank text is stored as
// empty, not as a lone backslash, because empty has a meaning of its own when read.
TEST_F(DataSessionTest, PrivateDirectoryForms) {
  EXPECT_EQ(session_.GetPrivateDir(), OsGetTempPath()) << "a new session's default";
  struct Case {
    std::string Given;
    std::string Stored;
  };
  const std::vector<Case> cases = {
      {"  \\work\\tmp  ", "\\work\\tmp\\"},
      {"\\work\\tmp\\", "\\work\\tmp\\"},
      {"   ", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    session_.SetPrivateDir(c.Given);
    // PrivateDir gives the stored text as it is, while GetPrivateDir, used before and after this
    // loop, resolves an empty one.
    EXPECT_EQ(session_.PrivateDir(), c.Stored) << c.Given;
  }
  // The last case stored an empty text, so this reads the fallback; reordering the cases would
  // break it.
  EXPECT_EQ(session_.GetPrivateDir(), AddTrailingBackslash(OsGetCurrentDirectory()))
      << "empty: the current directory";
}

TEST_F(DataSessionTest, PathFormsReachOneDatabaseWithCounts) {
  // The expected spelling: backslashes as delimiters and none at the end. The forms below are
  // variations of it, and GetDirectory must return it with one backslash added.
  const std::string path = RemoveTrailingBackslash(NormalizePathDelimiters(dir_.dir()));
  struct Case {
    const char* What;
    std::string Name;
    std::string Path;
  };
  // The second form also gives another name, which shows that a disk database is found by its path
  // and that a later name does not replace the first.
  const std::vector<Case> forms = {
      {"as given", "Db", path},
      {"other letter case", "Other", UpperCase(path)},
      {"surrounding blanks", "Db", "  " + path + "  "},
      {"a trailing backslash", "Db", path + "\\"},
      {"slashes and a trailing slash", "Db", dir_.dir()},
  };
  TDataDirectory* first = nullptr;
  int16_t count = 0;
  for (const Case& c : forms) {
    TDataDirectory* database = session_.OpenDataDirectory(c.Name, c.Path);
    if (first == nullptr) first = database;
    EXPECT_EQ(database, first) << c.What;
    // The expected count grows with each open, from 1 to 5, so a form that made a second database
    // would fail here as well as on the pointer.
    EXPECT_EQ(database->RefCount(), ++count) << c.What;
  }
  EXPECT_EQ(session_.DatabaseCount(), 1);
  EXPECT_EQ(first->GetDirectory(), path + "\\");
  EXPECT_EQ(first->DatabaseName(), "Db") << "the name of the first open";
  // Starting at 1 leaves out one of the five opens, so four closes bring the count from 5 down to
  // 1.
  for (size_t i = 1; i < forms.size(); ++i) session_.CloseDataDirectory(first, false);
  EXPECT_EQ(session_.DatabaseCount(), 1) << "one reference is left";
  EXPECT_EQ(first->RefCount(), 1);
  session_.CloseDataDirectory(first, false);
  // After the last close the session no longer lists the database, so only the session is asked
  // and first is not used again.
  EXPECT_EQ(session_.DatabaseCount(), 0);
}

// The name, compared without regard to letter case, marks the in-memory database; a blank path
// counts as an empty one.
TEST_F(DataSessionTest, MemoryOpenedTwiceIsOneInMemoryDatabase) {
  TDataDirectory* a = session_.OpenDataDirectory("Memory", "");
  TDataDirectory* b = session_.OpenDataDirectory("MEMORY", "  ");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->RefCount(), 2);
  EXPECT_TRUE(a->IsMemoryDatabase());
  EXPECT_EQ(a->GetDirectory(), "");
  // A disk database of the current directory is another database.
  TDataDirectory* disk = session_.OpenDataDirectory("Work", dir_.dir());
  // Same path as the disk database but the name Memory: the name decides the kind, so the two must
  // not be merged by their path.
  TDataDirectory* memoryHere = session_.OpenDataDirectory("Memory", dir_.dir());
  EXPECT_NE(disk, memoryHere);
  EXPECT_FALSE(disk->IsMemoryDatabase());
  EXPECT_TRUE(memoryHere->IsMemoryDatabase());
}

// A session closes only databases from its own list, so the call on the other session must leave
// the count at 1 for the owner to release.
TEST_F(DataSessionTest, ClosingADatabaseOfAnotherSessionChangesNothing) {
  TDataSession& other = engine_.NewSession();
  TDataDirectory* database = session_.OpenDataDirectory("Db", dir_.dir());
  other.CloseDataDirectory(database, false);
  EXPECT_EQ(database->RefCount(), 1);
  session_.CloseDataDirectory(database, false);
  EXPECT_EQ(session_.DatabaseCount(), 0);
}

TEST_F(DataSessionTest, PasswordListsKeepTheirOrderAndTheirObjects) {
  session_.AddPassword("alpha");
  session_.AddPassword("beta");
  session_.AddPassword("alpha");
  session_.AddPassword("");
  ASSERT_EQ(session_.PasswordCount(), 2) << "a repeated or empty text adds nothing";
  EXPECT_TRUE(session_.HasPassword("alpha"));
  EXPECT_FALSE(session_.HasPassword("ALPHA")) << "texts compare case-sensitively";
  // The pointer is kept over the removal below to prove that the object moves between the active
  // and the removed list and is not made anew.
  TDataPassword* alpha = session_.FindPasswordByText("alpha");
  session_.RemovePassword("alpha");
  // Removing a text that was never added is no error and puts nothing on the removed list.
  session_.RemovePassword("gamma");
  EXPECT_EQ(session_.PasswordCount(), 1);
  EXPECT_EQ(session_.RemovedPasswordCount(), 1);
  session_.AddPassword("alpha");
  EXPECT_EQ(session_.FindPasswordByText("alpha"), alpha) << "a re-added text reuses its object";
  // Removing alpha left beta at index 0, so the re-added alpha comes after it at index 1.
  EXPECT_EQ(session_.Password(1).Text(), "alpha") << "at the end of the active list";
  EXPECT_EQ(session_.RemovedPasswordCount(), 0);
  session_.RemoveAllPasswords();
  EXPECT_EQ(session_.PasswordCount(), 0);
  EXPECT_EQ(session_.RemovedPasswordCount(), 2);
  // The lookup searches active passwords only, though the object still exists on the removed list.
  EXPECT_EQ(session_.FindPasswordByText("alpha"), nullptr);
}

TEST_F(DataSessionTest, APasswordIsFoundByTheValueItsOwnCipherMade) {
  session_.AddPassword("first");
  session_.AddPassword("second");
  for (const std::string text : {"first", "second"}) {
    TDataPassword* password = session_.FindPasswordByText(text);
    TMD5Digest value = password->Digest();
    // Encrypts the copied digest in place with the password's own cipher. The lookup must lead
    // from these 16 bytes back to the same object, and not to the other password in the list.
    password->EncryptBuffer(value.data(), 16);
    EXPECT_EQ(session_.FindPasswordByDigest(value), password) << text;
  }
  TMD5Digest foreign{};
  EXPECT_EQ(session_.FindPasswordByDigest(foreign), nullptr);
}

TEST_F(DataSessionTest, LocalAccessKeepsThePasswordHook) {
  int calls = 0;
  // The handler counts its calls and returns true, so DoPassword tells by its result whether this
  // handler or none was asked.
  session_.SetPasswordHandler(nullptr, [&](TObject*, TDataSession&) { return ++calls > 0; });
  EXPECT_TRUE(session_.DoPassword());
  session_.SetLocalAccess(true);
  EXPECT_TRUE(session_.SavedPasswordHook().Assigned());
  // What a server procedure might do meanwhile; switching off puts the saved hook back.
  session_.SetPasswordHandler(nullptr, nullptr);
  EXPECT_FALSE(session_.DoPassword());
  // Local access is already on. Saving again here would replace the saved handler with the empty
  // one just set, and the switch back would restore nothing.
  session_.SetLocalAccess(true);
  EXPECT_TRUE(session_.SavedPasswordHook().Assigned()) << "an unchanged value does nothing";
  session_.SetLocalAccess(false);
  EXPECT_TRUE(session_.DoPassword());
  EXPECT_FALSE(session_.SavedPasswordHook().Assigned());
  // One call came before local access and one after it; the DoPassword in between found no
  // handler.
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(session_.IsServerClientSession()) << "a local engine has no client sessions";
}

TEST_F(DataSessionTest, RebindingPointsEveryHookAtTheServerThread) {
  TObject component;
  TObject thread;
  std::vector<TObject*> owners;
  // Each handler records the owner it is called with. Rebinding must change that owner and keep
  // the function, or nothing would be recorded.
  session_.SetPasswordHandler(&component, [&](TObject* Owner, TDataSession&) {
    owners.push_back(Owner);
    return false;
  });
  session_.SetDatabasePathHandler(&component,
                                  [&](TObject* Owner, const std::string&, std::string& Directory) {
                                    owners.push_back(Owner);
                                    Directory = "x";
                                  });
  // Opened before the rebinding, so the session has to pass the new owner on to the hooks of its
  // open databases too.
  TDataDirectory* database = session_.OpenDataDirectory("Db", dir_.dir());
  database->SetBackupLogHandler(&component, [&](TObject* Owner, TDataDirectory&,
                                                const std::string&) { owners.push_back(Owner); });
  session_.RebindEventHandlers(&thread);
  session_.DoPassword();
  std::string directory;
  session_.DoGetDatabasePath("Db", directory);
  database->DoBackupLog("line");
  // Exactly three entries, one for each hook fired after the rebinding; none may still be the
  // component.
  EXPECT_EQ(owners, (std::vector<TObject*>{&thread, &thread, &thread}));
}

TEST_F(DataSessionTest, ARemoteSessionKeepsItsSettingsAndReportsAServerItCannotReach) {
  session_.SetRemote(true);
  session_.SetRemoteHost("server.example");
  session_.SetRemotePort(1);
  session_.SetRemoteEncryption(true);
  EXPECT_EQ(session_.GetServerName(), "server.example");
  session_.SetRemoteHost("");
  // An empty host falls back to the default address, so the requests below go there on port 1 and
  // rely on no server answering.
  EXPECT_EQ(session_.GetServerName(), kDefaultRemoteAddress);
  EXPECT_EQ(session_.GetRemoteEncryptionPassword(), kDefaultRemoteEncryptionPassword);
  EXPECT_TRUE(session_.GetRemoteEncryption());
  const std::vector<std::pair<const char*, std::function<void()>>> requests = {
      {"open a database", [&] { session_.OpenDataDirectory("Db", ""); }},
      {"add a password", [&] { session_.AddPassword("x"); }},
      {"remove a password", [&] { session_.RemovePassword("x"); }},
      {"remove all passwords", [&] { session_.RemoveAllPasswords(); }},
  };
  for (const auto& [what, request] : requests) {
    EXPECT_EQ(ErrorCodeOf(request), STORE_REMOTECONNECT) << what;
  }
  // The failed open must not leave a half-made database in the session's list.
  EXPECT_EQ(session_.DatabaseCount(), 0);
}

TEST_F(DataSessionTest, FreeingASessionWritesItsEncryptedTablesBeforeItsPasswordsGo) {
  // An exclusive table keeps its changes cached until its last close, which a session's end
  // makes; the table deciphers and enciphers with a context its password borrows.
  TDataSession& writer = engine_.NewSession();
  TDataDirectory* database = writer.OpenDataDirectory("Db", dir_.dir());
  CreateTestTable(*database, "Vault", AccountsDefinition(false, "secret"));
  TDataTable* table = database->OpenTable("Vault", {.Exclusive = true});
  testing_support::AppendRecord(*table, {7, "kept"});
  // The table and database are still open here, so FreeSession has to close them, and thereby
  // write the record, while the password still exists.
  engine_.FreeSession(writer);

  // The reading session needs the password text of its own before it opens the encrypted table.
  session_.AddPassword("secret");
  TDataDirectory* reader = session_.OpenDataDirectory("Db", dir_.dir());
  TDataTable* reopened = reader->OpenTable("Vault", {});
  EXPECT_EQ(ReadRecords(*reopened), (std::vector<TestRecord>{{7, "kept"}}));
}

// A plain TEST, because the fixture's engine would already exist and fail the assertion that there
// is none. Each round ends an engine with its session and exclusive table open, then reads the
// record back under a new one.
TEST(DataEngineEndTest, SessionsLeftOpenWriteTheirTablesBeforeTheEngineGoes) {
  // An exclusive table keeps its changes cached until its last close; when the engine goes with
  // the session still open, that close must still find the table's file objects.
  const struct {
    const char* What;
    std::string Password;
  } cases[] = {{"plain table", ""}, {"encrypted table", "secret"}};
  for (const auto& c : cases) {
    ASSERT_EQ(DataEngine(), nullptr) << "the test makes and frees the engine itself";
    ::testing_support::TempDir dir;
    CreateDataEngine();
    DataEngine()->Start(TServerSettings());
    RegisterDataSessionFactory();
    // The cast relies on the factory registered just before, which makes CreateSession return a
    // TDataSession.
    auto* session = static_cast<TDataSession*>(DataEngine()->CreateSession());
    if (!c.Password.empty()) session->AddPassword(c.Password);
    TDataDirectory* database = session->OpenDataDirectory("Db", dir.dir());
    CreateTestTable(*database, "Ledger", AccountsDefinition(false, c.Password));
    TDataTable* table = database->OpenTable("Ledger", {.Exclusive = true});
    testing_support::AppendRecord(*table, {7, "kept"});
    FreeDataEngine();
    EXPECT_EQ(DataEngine(), nullptr) << c.What;

    // Declared after dir, so it is destroyed first at the end of the round; the next round then
    // starts without an engine, as its first assertion demands.
    SessionEngine engine;
    TDataSession& reader = engine.NewSession();
    if (!c.Password.empty()) reader.AddPassword(c.Password);
    TDataTable* reopened = reader.OpenDataDirectory("Db", dir.dir())->OpenTable("Ledger", {});
    EXPECT_EQ(ReadRecords(*reopened), (std::vector<TestRecord>{{7, "kept"}})) << c.What;
  }
}

}  // namespace
}  // namespace tablestore
