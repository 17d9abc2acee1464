// A dataset's binding to its database by name, held by purpose.
#include "tablestore/components/store_database_binding.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tablestore/components/store_database.h"
#include "tablestore/components/store_session.h"
#include "tablestore/components/store_table.h"
#include "tablestore/components/tests/components_test_support.h"

namespace tablestore {
namespace {

using testing_support::Raised;
using testing_support::StartedComponents;
using testing_support::TModule;

// Exercises how a binding finds a database by name in a session and keeps it open while at least
// one numbered purpose holds it. Temporary databases, made for a directory or "Memory", are
// followed to their end, while named ones owned by a module outlive the hold. Further tests cover
// a database closed under its binding, one named for a session that does not exist yet, and the
// length limit of names. The components are started first in each test, so that bindings and
// modules go before the session does.
TEST(StoreDatabaseBindingTest, TwoHoldsKeepTheDatabaseUntilTheLastGoes) {
  StartedComponents components;
  TStoreSession& session = components.Default();
  session.SetKeepConnections(false);  // temporary databases go with their last dataset
  TStoreDatabaseBinding binding(nullptr);
  binding.SetDatabaseName(components.Directory());
  // The session may already have databases, so the later counts are compared with this one.
  const int32_t before = session.DatabaseCount();
  binding.HoldDatabase(0, true);
  binding.HoldDatabase(1, true);
  // Purposes are marked, not counted: purpose 1 is taken twice here, and the single release
  // further down is enough to let it go.
  binding.HoldDatabase(1, true);
  TStoreDatabase* database = binding.Database();
  ASSERT_NE(database, nullptr);
  EXPECT_TRUE(database->Temporary());
  EXPECT_TRUE(database->Connected());
  // Two purposes of one binding are still a single holder for the database.
  EXPECT_EQ(database->HolderCount(), 1);
  EXPECT_EQ(session.DatabaseCount(), before + 1);
  // While held, the binding cannot move to another database, because it would leave the open one
  // behind.
  EXPECT_EQ(Raised([&] { binding.SetDatabaseName("Memory"); }),
            "Cannot perform this operation on an open database");
  // The same path written with other delimiters is no change.
  std::string other = components.Directory();
  for (char& c : other) {
    if (c == '\\') c = '/';
  }
  // Returns false and does not raise although the database is still held, since the names are
  // compared after the delimiters are made alike.
  EXPECT_FALSE(binding.SetDatabaseName(other));
  // Purpose 1 is still marked, so the connection has to survive this release.
  binding.HoldDatabase(0, false);
  EXPECT_TRUE(database->Connected());
  binding.HoldDatabase(1, false);
  // The database pointer must not be used from here on: the last release freed the temporary
  // database.
  EXPECT_EQ(binding.Database(), nullptr);
  EXPECT_EQ(session.DatabaseCount(), before);  // the temporary database is gone
}

TEST(StoreDatabaseBindingTest, ADatabaseThatKeepsItsConnectionStaysOpen) {
  StartedComponents components;
  TModule module;
  auto* database = new TStoreDatabase(&module);
  database->SetDatabaseName("Work");
  database->SetDirectory(components.Directory());
  TStoreDatabaseBinding binding(nullptr);
  // Written in lower case on purpose: the database is called "Work" and has to be found all the
  // same.
  binding.SetDatabaseName("work");
  binding.HoldDatabase(3, true);
  EXPECT_EQ(binding.Database(), database);
  // The last hold goes, but this database keeps its connection, unlike the temporary one of the
  // test before.
  binding.HoldDatabase(3, false);
  EXPECT_TRUE(database->Connected());
  // With keeping switched off, the next round of taking and releasing a hold closes the
  // connection.
  database->SetKeepConnection(false);
  binding.HoldDatabase(0, true);
  binding.HoldDatabase(0, false);
  EXPECT_FALSE(database->Connected());
  // Both the naming and the hold lie inside the call, so the test fixes the message but not which
  // of the two steps raises it.
  EXPECT_EQ(Raised([&] {
              TStoreDatabaseBinding unknown(nullptr);
              unknown.SetSessionName("Nobody");
              unknown.HoldDatabase(0, true);
            }),
            "Session name 'Nobody' is not valid");
}

TEST(StoreDatabaseBindingTest, ClosingATemporaryDatabaseDisconnectsItsDatasets) {
  StartedComponents components;
  components.Default().SetKeepConnections(false);
  // Declared before it is filled because the callback refers to the binding itself, which exists
  // by the time the callback runs.
  std::unique_ptr<TStoreDatabaseBinding> binding;
  int disconnects = 0;
  binding = std::make_unique<TStoreDatabaseBinding>([&] {
    ++disconnects;
    binding->HoldDatabase(0, false);  // the dataset closes
  });
  binding->SetDatabaseName("Memory");
  binding->HoldDatabase(0, true);
  // Kept apart, since the binding forgets the database during Close. The object itself lasts until
  // the session is closed, so Connected can still be asked after Close.
  TStoreDatabase* database = binding->Database();
  // Close calls the binding back, the callback releases purpose 0, and the binding ends without a
  // database. One call is expected, though the release happens in the middle of closing.
  database->Close();
  EXPECT_EQ(disconnects, 1);
  EXPECT_FALSE(database->Connected());
  EXPECT_EQ(binding->Database(), nullptr);
  // Deactivating the session frees the temporary database, which lets go of nothing more.
  components.Default().Close();
  EXPECT_EQ(disconnects, 1);
}

TEST(StoreDatabaseBindingTest, ADatabaseMadeBeforeItsSessionMovesToIt) {
  StartedComponents components;
  TModule module;
  auto* database = new TStoreDatabase(&module);  // on the default session for now
  database->SetDatabaseName("Late");
  database->SetSessionName("Later");  // unknown yet: the binding stays
  EXPECT_EQ(database->Session(), &components.Default());
  // The session gets its name only after the database asked for it; by the time of the hold below
  // the database must have moved over, or the binding would not find it there.
  auto* session = new TStoreSession(&module);
  session->SetSessionName("Later");
  TStoreDatabaseBinding binding(nullptr);
  binding.SetSessionName("Later");
  binding.SetDatabaseName("Late");
  database->SetDirectory(components.Directory());
  binding.HoldDatabase(0, true);
  EXPECT_EQ(binding.Database(), database);
  EXPECT_EQ(database->Session(), session);
  binding.HoldDatabase(0, false);
}

// A database name or directory is a path: cut at 255 characters it would name another directory,
// so a longer one is refused and the old value stays.
TEST(StoreDatabaseBindingTest, APathOver255CharactersIsRefusedNeverCut) {
  StartedComponents components;
  TModule module;
  auto* database = new TStoreDatabase(&module);
  auto* table = new TStoreTable(&module);
  TStoreDatabaseBinding binding(nullptr);
  // The two values stand on either side of the limit: 255 characters are accepted, and with the
  // "b" there are 256.
  const std::string fits(255, 'a');
  const std::string tooLong = fits + "b";
  struct TCase {
    const char* Name;
    std::function<void(const std::string&)> Set;
    std::function<std::string()> Get;
  };
  const TCase cases[] = {
      {"database name", [&](const std::string& V) { database->SetDatabaseName(V); },
       [&] { return database->DatabaseName(); }},
      {"directory", [&](const std::string& V) { database->SetDirectory(V); },
       [&] { return database->Directory(); }},
      {"remote database", [&](const std::string& V) { database->SetRemoteDatabase(V); },
       [&] { return database->RemoteDatabase(); }},
      {"binding", [&](const std::string& V) { binding.SetDatabaseName(V); },
       [&] { return binding.DatabaseName(); }},
      {"table", [&](const std::string& V) { table->SetDatabaseName(V); },
       [&] { return table->DatabaseName(); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Set(fits);
    // Read back and not taken to equal the input, as only its length is checked. The refused call
    // must then leave exactly this value.
    const std::string kept = c.Get();
    EXPECT_EQ(kept.size(), 255u);
    // The message quotes the whole 256 characters, so the text is not cut there either.
    EXPECT_EQ(Raised([&] { c.Set(tooLong); }), "'" + tooLong + "' is longer than 255 characters");
    EXPECT_EQ(c.Get(), kept);
  }
}

}  // namespace
}  // namespace tablestore
