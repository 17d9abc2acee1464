// A remote session's own requests and its databases against the in-process server: settings sent
// again while logged in, passwords kept by the server, databases opened by name and shared by
// reference count, table names and existence, transactions, refused names and handles, and the
// rights a user may read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/rtl/string_list.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/remote_link.h"
#include "tablestore/cursor/remote_request.h"
#include "tablestore/server/server_session.h"
#include "tablestore/server/server_thread.h"
#include "tablestore/server/tests/server_test_support.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/request_codes.h"
#include "tablestore/storage/store_engine_error.h"
#include "tablestore/testing/engine_error_code.h"

namespace tablestore::server_testing {
namespace {

// Test requests that report the server's side of the client's session, on its own thread.
constexpr uint16_t kSessionState = 5200;
// The request carries a database handle; the reply is one byte for an open transaction, then the
// reference count as an int32.
constexpr uint16_t kDatabaseState = 5201;

using testing_support::ErrorCodeOf;

// Every test gets its own server with one registered database, Books, and two users besides the
// administrator. The client side is a single session in session_; ServerSession and ServerDatabase
// send through it, so LoggedIn has to run before either of them.
class TRemoteDatabaseTest : public TServerTest {
 protected:
  // The directory and its files exist before the server starts, since Prepare registers the
  // database on that path. The shortened remote second is process-wide state as far as the fixture
  // is concerned, which is why TearDown sets 1000 again.
  void SetUp() override {
    SetRemoteSecondMs(20);
    booksDir_ = Dir().file("books");
    std::filesystem::create_directories(booksDir_);
    // Each file holds a single "x", so none can be opened as a table; they serve tests that ask
    // for names and existence. The .txt file is there to be left out of the table list.
    for (const char* name : {"Orders.dat", "Items.dat", "notes.txt"}) {
      std::ofstream(booksDir_ + "/" + name) << "x";
    }
    TServerOptions options;
    // Runs on the server's thread and reads that thread's own session, so a test can compare it
    // with the client's. The five values are written without labels: ServerSession must read the
    // same types in the same order.
    options.Handlers[kSessionState] = [](TServerThread& Thread) {
      TDataSession& session = Thread.ServerSession()->DataSession();
      const std::string password = Thread.Request().ReadString();
      Thread.BeginReply(0);
      Thread.Reply().WriteValue<uint8_t>(session.GetLockRetryCount());
      Thread.Reply().WriteValue<uint16_t>(session.GetLockWaitTime());
      Thread.Reply().WriteValue<uint16_t>(session.GetProgressSteps());
      Thread.Reply().WriteValue<uint8_t>(session.HasPassword(password) ? 1 : 0);
      Thread.Reply().WriteValue<int32_t>(session.DatabaseCount());
      Thread.EncodeFrame();
    };
    options.Handlers[kDatabaseState] = [](TServerThread& Thread) {
      // The handle is resolved by the server thread itself, so the count and flag come from the
      // server's object and not from the client's directory of the same name.
      TDataDirectory& database =
          Thread.HandleObject<TDataDirectory>(Thread.Request().ReadValue<int32_t>());
      Thread.BeginReply(0);
      Thread.Reply().WriteValue<uint8_t>(database.InTransaction() ? 1 : 0);
      Thread.Reply().WriteValue<int32_t>(database.RefCount());
      Thread.EncodeFrame();
    };
    // A local copy lets the Prepare lambda hold the path by value and not depend on the fixture
    // object.
    const std::string books = booksDir_;
    options.Prepare = [books](TConfiguration& Configuration) {
      // This is a copy of the settings; the new limit counts only once SetConfig hands it back.
      TConfigSettings settings = Configuration.GetConfig();
      settings.MaxConnections = 100;
      Configuration.SetConfig(settings);
      Configuration.AddUser("clerk", "pw", 3, false, "");
      Configuration.AddUser("guest", "pw", 3, false, "");
      bool invalid = false;
      Configuration.AddDatabase("Books", "", invalid, books);
      // The two users differ on purpose: clerk holds the read right and can open Books, while
      // guest holds only the insert right and is refused.
      Configuration.AddDatabaseUser("Books", "clerk", RightBit(RightRead) | RightBit(RightUpdate));
      Configuration.AddDatabaseUser("Books", "guest", RightBit(RightInsert));
    };
    StartServer(options);
  }
  // The client session goes first, before the base fixture tears anything down, so it never
  // outlives the server it is connected to.
  void TearDown() override {
    session_.reset();
    TServerTest::TearDown();
    SetRemoteSecondMs(1000);
  }

  // Replaces session_, which destroys the earlier session before the new one connects. References
  // to the old session and directories opened through it must not be used afterwards. Port,
  // encryption password, user and password are set before Connect and Login, which need them.
  TDataSession& LoggedIn(const std::string& User = "Admin", const std::string& Password = "Vornith") {
    session_ = std::make_unique<TDataSession>(*DataEngine());
    session_->SetRemotePort(MainPort());
    session_->SetRemoteEncryptionPassword(kTestEncryptionPassword);
    session_->SetRemoteTimeout(500);
    session_->SetRemote(true);
    session_->SetRemoteUser(User);
    session_->SetRemotePassword(Password);
    session_->Connect();
    session_->Login();
    return *session_;
  }

  struct TSessionState {
    uint8_t LockRetryCount;
    uint16_t LockWaitTime;
    uint16_t ProgressSteps;
    bool HasPassword;
    int32_t Databases;
  };
  // Asks the server about the current session. The password to look up travels with the request,
  // so one call can test one password; HasPassword says nothing about others.
  TSessionState ServerSession(const std::string& Password = "") {
    TRemoteRequest request(*session_, kSessionState);
    request.Params().WriteString(Password);
    TFrameReader& reply = request.Send();
    TSessionState state{};
    state.LockRetryCount = reply.ReadValue<uint8_t>();
    state.LockWaitTime = reply.ReadValue<uint16_t>();
    state.ProgressSteps = reply.ReadValue<uint16_t>();
    state.HasPassword = reply.ReadValue<uint8_t>() != 0;
    state.Databases = reply.ReadValue<int32_t>();
    return state;
  }
  std::pair<bool, int32_t> ServerDatabase(const TDataDirectory& Database) {
    TRemoteRequest request(*session_, kDatabaseState);
    request.Params().WriteValue<int32_t>(Database.ServerHandle());
    TFrameReader& reply = request.Send();
    // The flag comes before the count in the reply, so it is taken into a local first.
    const bool inTransaction = reply.ReadValue<uint8_t>() != 0;
    return {inTransaction, reply.ReadValue<int32_t>()};
  }

  std::string booksDir_;
  std::unique_ptr<TDataSession> session_;
};

TEST_F(TRemoteDatabaseTest, SettingsGoAgainWhenTheyChangeWhileLoggedIn) {
  TDataSession& session = LoggedIn();
  // The settings are sent once with their old values. No second call follows the three changes, so
  // 7, 250 and 4 can reach the server only if changing a setting while logged in makes it travel
  // again.
  session.SendSessionParams();
  session.SetLockRetryCount(7);
  session.SetLockWaitTime(250);
  session.SetProgressSteps(4);
  const TSessionState state = ServerSession();
  EXPECT_EQ(state.LockRetryCount, 7);
  EXPECT_EQ(state.LockWaitTime, 250);
  EXPECT_EQ(state.ProgressSteps, 4);
}

TEST_F(TRemoteDatabaseTest, PasswordsAreKeptByTheServerOnly) {
  TDataSession& session = LoggedIn();
  session.AddPassword("secret");
  EXPECT_EQ(session.PasswordCount(), 0) << "the local list is not touched";
  EXPECT_TRUE(ServerSession("secret").HasPassword);
  session.RemovePassword("secret");
  EXPECT_FALSE(ServerSession("secret").HasPassword);
  // Two passwords are added so that removing all of them is told apart from removing just one.
  session.AddPassword("one");
  session.AddPassword("two");
  session.RemoveAllPasswords();
  EXPECT_FALSE(ServerSession("one").HasPassword);
  EXPECT_FALSE(ServerSession("two").HasPassword);
}

TEST_F(TRemoteDatabaseTest, DatabasesOpenByNameAndCloseAtTheirLastReference) {
  TDataSession& session = LoggedIn();
  TDataDirectory* books = session.OpenDataDirectory("Books", "");
  ASSERT_NE(books, nullptr);
  EXPECT_TRUE(books->IsRemote());
  // Zero never names an open database; the handle test below expects it to be refused.
  EXPECT_NE(books->ServerHandle(), 0);
  EXPECT_FALSE(books->ReadOnly());
  EXPECT_EQ(books->GetDatabaseName(), "Books");
  // The same name, trimmed and in any case, shares the object without asking the server.
  EXPECT_EQ(session.OpenDataDirectory(" books ", ""), books);
  EXPECT_EQ(books->RefCount(), 2);
  // Two local references stand against one on the server: the second open was answered from the
  // client's own list.
  EXPECT_EQ(ServerDatabase(*books).second, 1);
  // Memory is not among the databases the fixture registers, yet it opens with a handle of its
  // own.
  TDataDirectory* memory = session.OpenDataDirectory("Memory", "");
  EXPECT_NE(memory->ServerHandle(), books->ServerHandle());
  EXPECT_EQ(ServerSession().Databases, 2);
  // The local count falls from 2 to 1, so the server still holds both databases. The next close of
  // the same directory is the one that releases it there.
  session.CloseDataDirectory(books, false);
  EXPECT_EQ(ServerSession().Databases, 2);
  session.CloseDataDirectory(books, false);
  session.CloseDataDirectory(memory, false);
  EXPECT_EQ(session.DatabaseCount(), 0);
  EXPECT_EQ(ServerSession().Databases, 0);
}

TEST_F(TRemoteDatabaseTest, TableNamesExistenceAndRefusedNames) {
  TDataSession& session = LoggedIn();
  TDataDirectory* books = session.OpenDataDirectory("Books", "");
  TStringList names;
  books->GetTableNames(names);
  // Directory order is not fixed, so the names are sorted before they are compared by position.
  names.Sort();
  // Three files lie in the directory, but notes.txt is no table. The check is an ASSERT because
  // the next lines index the list.
  ASSERT_EQ(names.Count(), 2);
  EXPECT_EQ(names.Strings(0), "Items");
  EXPECT_EQ(names.Strings(1), "Orders");
  struct TCase {
    std::string Name;
    bool Exists;
    uint16_t Error;
  };
  // Error 0 means that no error was raised. The refused names include "..\books\Orders", which
  // would lead back into the same directory: a path is refused for its form, wherever it points.
  // Both slash styles and a drive prefix are covered.
  const TCase cases[] = {
      {"Orders", true, 0},          {"Orders.dat", true, 0},      {"Missing", false, 0},
      {"notes", false, 0},          {"..\\books\\Orders", false, STORE_REMOTENOTAUTH},
      {"../Orders", false, STORE_REMOTENOTAUTH}, {"C:Orders", false, STORE_REMOTENOTAUTH},
      {"sub\\Orders", false, STORE_REMOTENOTAUTH}, {"sub/Orders", false, STORE_REMOTENOTAUTH},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Stays false when the call throws, which is why the refused names are listed with Exists
    // false.
    bool exists = false;
    EXPECT_EQ(ErrorCodeOf([&] { exists = books->TableExists(c.Name, false); }), c.Error);
    EXPECT_EQ(exists, c.Exists);
  }
  // The loop looked at the code alone; here the error must also name the user and the database it
  // arose in.
  try {
    books->TableExists("../x", false);
  } catch (const EStoreEngineError& e) {
    EXPECT_EQ(e.UserName(), "Admin");
    EXPECT_EQ(e.DatabaseName(), "Books");
  }
  // A transaction's table list is checked the same way.
  const std::vector<std::string> tables = {"Orders", "../Orders"};
  // One bad name refuses the whole list although Orders is valid, and neither side may be left in
  // a transaction.
  EXPECT_EQ(ErrorCodeOf([&] { books->StartTransaction(&tables); }), STORE_REMOTENOTAUTH);
  EXPECT_FALSE(books->InTransaction());
  EXPECT_FALSE(ServerDatabase(*books).first);
}

TEST_F(TRemoteDatabaseTest, TransactionsRunOnTheServersDatabase) {
  TDataSession& session = LoggedIn();
  TDataDirectory* books = session.OpenDataDirectory("Books", "");
  books->StartTransaction(nullptr);
  EXPECT_TRUE(books->InTransaction());
  // Each step is checked on both sides, since the client keeps a flag of its own that could differ
  // from the server's.
  EXPECT_TRUE(ServerDatabase(*books).first);
  books->Commit(true);
  EXPECT_FALSE(books->InTransaction());
  EXPECT_FALSE(ServerDatabase(*books).first);
  books->StartTransaction(nullptr);
  books->Rollback();
  EXPECT_FALSE(ServerDatabase(*books).first);
  // With the no-request flag only the local bookkeeping runs.
  books->StartTransaction(nullptr, true);
  EXPECT_TRUE(books->InTransaction());
  EXPECT_FALSE(ServerDatabase(*books).first);
  // The server never began this transaction, so it is also ended without a request.
  books->Rollback(true);
}

TEST_F(TRemoteDatabaseTest, DatabaseRightsAndHandlesAreChecked) {
  // A user without the read right cannot open the database; nor can anyone open an unknown one.
  LoggedIn("guest", "pw");
  // A database the user may not read gives the same error as one that does not exist, so the
  // answer does not reveal that Books is there.
  EXPECT_EQ(ErrorCodeOf([&] { session_->OpenDataDirectory("Books", ""); }), STORE_REMOTENODB);
  EXPECT_EQ(ErrorCodeOf([&] { session_->OpenDataDirectory("Nowhere", ""); }), STORE_REMOTENODB);
  // A refused open must leave no entry in the client's list.
  EXPECT_EQ(session_->DatabaseCount(), 0);
  // Own rights can be read, another user's cannot.
  auto rights = [&](const std::string& Database, const std::string& User) {
    // The request is built by hand to name any user and database, whatever the session has open.
    TRemoteRequest request(*session_, REQUEST_GETDBUSER);
    request.Params().WriteString(Database);
    request.Params().WriteString(User);
    return request.Send().ReadValue<int32_t>();
  };
  EXPECT_EQ(rights("Books", "guest"), RightBit(RightInsert));
  EXPECT_EQ(ErrorCodeOf([&] { rights("Books", "clerk"); }), STORE_REMOTENODBUSER);
  EXPECT_EQ(ErrorCodeOf([&] { rights("Nowhere", "guest"); }), STORE_REMOTENODB);
  // Handles that name no database of this session.
  LoggedIn("clerk", "pw");
  TDataDirectory* books = session_->OpenDataDirectory("Books", "");
  // Only Books is open in this session, so the handle one above it names nothing either. The
  // requests are written by hand because a directory object would send its own valid handle.
  for (const int32_t handle : {0, -1, books->ServerHandle() + 1, 123456}) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(ErrorCodeOf([&] {
                TRemoteRequest request(*session_, REQUEST_GETTABLENAMES);
                request.Params().WriteValue<int32_t>(handle);
                request.Send();
              }),
              STORE_REMOTEINVREQUEST);
  }
  // A closed database's handle is gone.
  const int32_t closed = books->ServerHandle();
  session_->CloseDataDirectory(books, false);
  EXPECT_EQ(ErrorCodeOf([&] {
              TRemoteRequest request(*session_, REQUEST_TABLEEXISTS);
              request.Params().WriteValue<int32_t>(closed);
              request.Params().WriteString("Orders");
              request.Send();
            }),
            STORE_REMOTEINVREQUEST);
}

}  // namespace
}  // namespace tablestore::server_testing
