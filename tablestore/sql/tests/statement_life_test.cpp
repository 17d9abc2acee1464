// The statement's life cycle: registered with its database while it lives and unregistered on
// every way out, freed by a database freed first, rebound with its database's hooks, refused on a
// remote session that cannot reach its server, and left whole (nothing half-owned, nothing to
// execute) by a prepare that fails at any depth of the text.
#include <memory>
#include <string>

#include "platform/rtl/classes.h"
#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/sql/tests/sql_test_support.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/testing/engine_error_code.h"

namespace tablestore::sql_test {
namespace {

using testing_support::ErrorCodeOf;

class StatementLifeTest : public TSqlTest {};

TEST_F(StatementLifeTest, AStatementIsRegisteredWithItsDatabaseWhileItLives) {
  EXPECT_EQ(database_->StatementCount(), 0);
  {
    TQueryStatement first(*database_);
    auto second = std::make_unique<TQueryStatement>(*database_);
    EXPECT_EQ(database_->StatementCount(), 2);
    second->Prepare("COMMIT", 1, 1);
    second.reset();
    EXPECT_EQ(database_->StatementCount(), 1);
    EXPECT_THROW(first.Prepare("SELECT a FROM", 1, 1), EStoreEngineError);
    EXPECT_EQ(database_->StatementCount(), 1);
  }
  EXPECT_EQ(database_->StatementCount(), 0);
}

TEST_F(StatementLifeTest, ADatabaseFreedFirstFreesTheStatementsStillRegistered) {
  ::testing_support::TempDir otherDir;
  TDataDirectory* other = session_.OpenDataDirectory("Other", otherDir.dir());
  // Owned by nobody but the database from here on.
  auto* statement = new TQueryStatement(*other);
  statement->ParseText("SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE c = ?)", 1, 1);
  const uint32_t handle = statement->Handle();
  ASSERT_EQ(TSafeObject::FromHandle(handle), statement);
  session_.CloseDataDirectory(other, false);
  EXPECT_EQ(TSafeObject::FromHandle(handle), nullptr);
}

TEST_F(StatementLifeTest, ASessionRebindsTheCallbacksOfItsDatabasesStatements) {
  TObject component, thread;
  TQueryStatement statement(*database_);
  statement.SetProgressCallback(&component, [](TObject*, TQueryStatement&, uint16_t) {});
  statement.SetLogCallback(&component, [](TObject*, TQueryStatement&, const std::string&) {});
  session_.RebindEventHandlers(&thread);
  EXPECT_EQ(statement.ProgressCallback().Owner, &thread);
  EXPECT_EQ(statement.LogCallback().Owner, &thread);
  // Unset callbacks stay unset, with no receiver.
  EXPECT_FALSE(statement.AbortProgressCallback().Assigned());
  EXPECT_EQ(statement.AbortProgressCallback().Owner, nullptr);
  EXPECT_FALSE(statement.SteppedProgressCallback().Assigned());
  EXPECT_EQ(statement.SteppedProgressCallback().Owner, nullptr);
  EXPECT_FALSE(statement.DataLostCallback().Assigned());
  EXPECT_EQ(statement.DataLostCallback().Owner, nullptr);
}

TEST_F(StatementLifeTest, ARemoteSessionThatCannotReachItsServerMakesNoStatement) {
  TDataSession& remote = engine_.NewSession();
  remote.SetRemote(true);
  TDataDirectory database(remote, "", "Sales");
  ASSERT_TRUE(database.IsRemote());
  EXPECT_EQ(ErrorCodeOf([&] { TQueryStatement statement(database); }), STORE_REMOTECONNECT);
  EXPECT_EQ(database.StatementCount(), 0);
}

// Each text fails somewhere inside its nested parts, or parses and is refused by the preparation
// pass; the statement keeps no parameter, executes nothing, and frees everything it built (the
// sanitizers see any node or part left behind or freed twice).
TEST_F(StatementLifeTest, AFailedPrepareLeavesNothingHalfOwned) {
  const char* const texts[] = {
      "SELECT a, SUM(b) FROM t x JOIN u ON x.a = u.b WHERE a = ? AND b IN "
      "(SELECT c FROM v WHERE d = ? AND e IN (SELECT f FROM w WHERE",
      "SELECT a FROM t WHERE a = ? UNION SELECT b FROM u WHERE b = ? INTERSECT (SELECT c FROM",
      "SELECT a FROM t WHERE a = ? UNION ALL SELECT b FROM u ORDER BY",
      "INSERT INTO t (a, b) SELECT x, y FROM u WHERE y IN (SELECT z FROM v WHERE z = ?) COMMIT",
      "INSERT INTO t (a, b) VALUES (?, ?",
      "UPDATE t SET a = ?, b = c.d FROM t JOIN c ON t.k = c.k WHERE c.x = ? AND",
      "DELETE FROM t x, u WHERE x.a = ? COMMIT INTERVAL 99999999999",
      "CREATE TABLE t (a INTEGER DEFAULT 1, b MEMO, PRIMARY KEY (a) TEXT INDEX (b) STOP WORDS "
      "'x' +",
      "ALTER TABLE t ADD c VARCHAR(10), REDEFINE a b INTEGER, DROP PRIMARY KEY, ADD PRIMARY KEY (",
      "CREATE UNIQUE INDEX ix ON t (a, b DESC) COMPRESS",
      "EXPORT TABLE t TO f COLUMNS (a, b",
      "START TRANSACTION WITH a, ",
      // Parsed, then refused by the preparation pass.
      "SELECT a FROM t WHERE a = ? AND b IN (SELECT c FROM u WHERE d = ?)",
      "DELETE FROM t WHERE a = ?",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    {
      TQueryStatement statement(*database_);
      EXPECT_THROW(statement.Prepare(text, 1, 1), EStoreEngineError);
      EXPECT_FALSE(statement.Prepared());
      EXPECT_TRUE(statement.Params().empty());
      EXPECT_EQ(statement.ParamCount(), 0u);
      EXPECT_EQ(statement.Parser().CurrentQuery, nullptr);
      TDataCursor* result = nullptr;
      EXPECT_EQ(ErrorCodeOf([&] { statement.Execute(result, 0, {}, {}, false, false, false); }),
                STORE_SQLEXEC);
      EXPECT_EQ(result, nullptr);
      // The statement can still be prepared and run.
      statement.Prepare("START TRANSACTION", 1, 1);
      EXPECT_TRUE(statement.Prepared());
    }
    EXPECT_EQ(database_->StatementCount(), 0);
  }
}

}  // namespace
}  // namespace tablestore::sql_test
