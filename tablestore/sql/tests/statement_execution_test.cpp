// Executing statements: the transaction statements on the statement's database (what they keep
// and drop, and their refusals), the rights a server client's statement asks for by its kind,
// the cursor and database a query's result holds, and a run that its cancel check stops.
#include <string>
#include <vector>

#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/sql/tests/sql_test_support.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/testing/engine_error_code.h"

namespace tablestore::sql_test {
namespace {

using testing_support::AccountsDefinition;
using testing_support::CreateTestTable;
using testing_support::ErrorCodeOf;
using testing_support::NumberedRecords;
using testing_support::ReadRecords;
using testing_support::TestRecord;
using testing_support::WriteRecords;

// Fixture for statements run one at a time on the inherited database_. The current statement lives
// in statement_, so the reference that Run returns is good only until the next Run, or until a
// test resets statement_.
class StatementExecutionTest : public TSqlTest {
 protected:
  // Prepares and executes Text as a fresh statement of the test's database.
  TQueryStatement& Run(const std::string& Text) {
    // The new statement is built before the assignment destroys the previous one, so for a moment
    // both exist on the same database.
    statement_ = std::make_unique<TQueryStatement>(*database_);
    statement_->Prepare(Text, 1, 1);
    // Starts as null so that the check below shows Execute handed out no cursor. Together with the
    // zero row count this limits Run to statements that neither return nor change rows; an INSERT
    // has to be executed another way.
    TDataCursor* result = nullptr;
    statement_->Execute(result, 0, {}, {}, false, false, false);
    EXPECT_EQ(result, nullptr) << Text;
    EXPECT_EQ(statement_->RowsAffected(), 0) << Text;
    EXPECT_GE(statement_->ExecutionTime(), 0) << Text;
    return *statement_;
  }
  // The message of the 11950 error that executing Text raises; empty when it raises none.
  std::string ExecutionError(const std::string& Text) {
    // When Run throws, its own expectations after Execute are skipped and the failed statement
    // stays in statement_ until the next one replaces it. Exceptions of another type pass through
    // and fail the test.
    try {
      Run(Text);
    } catch (const EStoreEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), STORE_SQLEXEC) << Text;
      EXPECT_EQ(e.DatabaseName(), database_->GetDatabaseName()) << Text;
      return e.ContextMessage();
    }
    return {};
  }
};

TEST_F(StatementExecutionTest, TransactionStatementsKeepOrDropTheDatabasesChanges) {
  CreateTestTable(*database_, "Accounts", AccountsDefinition());
  TDataTable* accounts = database_->OpenTable("Accounts", {});
  // The arguments are first id, count and name: (1, 2, "kept") gives records 1 and 2, which have
  // to survive everything that follows.
  WriteRecords(*accounts, NumberedRecords(1, 2, "kept"));

  Run("START TRANSACTION");
  EXPECT_TRUE(database_->InTransaction());
  EXPECT_FALSE(database_->TableListTransaction());
  // Written through a table opened before the transaction began. The rollback has to drop records
  // 3 and 4 here too, which leaves their ids free for the committed records below.
  WriteRecords(*accounts, NumberedRecords(3, 2, "dropped"));
  Run("ROLLBACK WORK;");
  EXPECT_FALSE(database_->InTransaction());
  EXPECT_EQ(ReadRecords(*accounts), NumberedRecords(1, 2, "kept"));

  // The WITH list is what makes this a table-list transaction; the plain START above reports false
  // for the same question.
  Run("start transaction with Accounts");
  EXPECT_TRUE(database_->InTransaction());
  EXPECT_TRUE(database_->TableListTransaction());
  WriteRecords(*accounts, NumberedRecords(3, 1, "committed"));
  Run("COMMIT FLUSH");
  EXPECT_FALSE(database_->InTransaction());

  Run("START TRANSACTION");
  WriteRecords(*accounts, NumberedRecords(4, 1, "committed"));
  Run("COMMIT");
  EXPECT_FALSE(database_->InTransaction());
  // Record 3 came with COMMIT FLUSH and record 4 with the plain COMMIT, so the expected content is
  // 1 and 2 "kept" followed by 3 and 4 "committed".
  std::vector<TestRecord> expected = NumberedRecords(1, 2, "kept");
  for (const TestRecord& record : NumberedRecords(3, 2, "committed")) expected.push_back(record);
  EXPECT_EQ(ReadRecords(*accounts), expected);
  statement_.reset();
  database_->CloseTable(accounts, {});
}

TEST_F(StatementExecutionTest, StatementsBetweenStartAndRollbackLeaveTheTransactionRunning) {
  // The session's result tables go to the database's own folder: they share its transaction
  // state, and still neither commit nor join the user's transaction.
  ASSERT_EQ(session_.OpenDataDirectory("", session_.GetPrivateDir()), database_);
  // Gives back the extra reference that the open above took on the very same directory object;
  // database_ itself stays open.
  session_.CloseDataDirectory(database_, false);
  // Unlike Run, this accepts a result cursor and a row count other than zero. The count is copied
  // out first, because the reset destroys the statement, and that reset also means no finished
  // query is still alive when the ROLLBACK runs.
  const auto execute = [&](const std::string& Text, bool Live) {
    statement_ = std::make_unique<TQueryStatement>(*database_);
    statement_->SetRequestLive(Live);
    statement_->Prepare(Text, 1, 1);
    TDataCursor* result = nullptr;
    statement_->Execute(result, 0, {}, {}, false, false, false);
    const int32_t rows = statement_->RowsAffected();
    statement_.reset();
    return rows;
  };
  Run("CREATE TABLE t (k INTEGER, s VARCHAR(8))");
  Run("CREATE TABLE u (k INTEGER, s VARCHAR(8))");
  // Row 1 is inserted outside any transaction, so it is there for each case, whereas row 2 exists
  // only inside the transaction of a single pass.
  execute("INSERT INTO t VALUES (1, 'x')", false);
  const struct {
    const char* Text;
    bool Live;
  } statements[] = {
      {"SELECT COUNT(*) FROM t", false},
      {"SELECT DISTINCT s FROM t", false},
      {"SELECT k, s FROM t ORDER BY s", false},
      {"SELECT k FROM t UNION SELECT k FROM u", false},
      {"SELECT k FROM t INTERSECT SELECT k FROM t", false},
      {"SELECT t.k, u.s FROM t, u WHERE t.k = u.k", false},
      {"SELECT * INTO r FROM t", false},
      {"INSERT INTO u SELECT DISTINCT k, s FROM t", false},
      {"SELECT * FROM t", true},
      {"SELECT k FROM t WHERE k > 0", true},
  };
  for (const auto& c : statements) {
    SCOPED_TRACE(c.Text);
    Run("START TRANSACTION");
    EXPECT_EQ(execute("INSERT INTO t VALUES (2, 'y')", false), 1);
    execute(c.Text, c.Live);
    EXPECT_TRUE(database_->InTransaction());
    // The empty message means the rollback was accepted, so a transaction was still there to end.
    EXPECT_EQ(ExecutionError("ROLLBACK"), "");
    // Catches what InTransaction alone could miss: had the statement under test committed along
    // the way, the row with k = 2 would outlive the rollback and this would count 1.
    EXPECT_EQ(execute("SELECT k FROM t WHERE k = 2", false), 0);
  }
}

TEST_F(StatementExecutionTest, TransactionStatementsOutOfTurnAreRefused) {
  const std::string database = database_->GetDatabaseName();
  EXPECT_EQ(ExecutionError("COMMIT"), "No transaction in progress for " + database + " database");
  EXPECT_EQ(ExecutionError("ROLLBACK"), "No transaction in progress for " + database + " database");
  EXPECT_EQ(ExecutionError("START TRANSACTION"), "");
  EXPECT_EQ(ExecutionError("START TRANSACTION"),
            "Transaction already in progress for " + database + " database");
  // The refusal left the running transaction alone.
  EXPECT_TRUE(database_->InTransaction());
  // A single ROLLBACK is enough, because the refused second start added no nesting level.
  EXPECT_EQ(ExecutionError("ROLLBACK"), "");
  EXPECT_FALSE(database_->InTransaction());
}

TEST_F(StatementExecutionTest, OnlyAPreparedStatementExecutes) {
  TQueryStatement statement(*database_);
  TDataCursor* result = nullptr;
  // Captures by reference, so each call executes the same statement object in whatever state the
  // latest Prepare left it. ErrorCodeOf yields 0 when nothing is raised.
  auto execute = [&] { statement.Execute(result, 0, {}, {}, false, false, false); };
  EXPECT_EQ(ErrorCodeOf(execute), STORE_SQLEXEC);
  statement.Prepare("START TRANSACTION", 1, 1);
  EXPECT_EQ(ErrorCodeOf(execute), 0);
  EXPECT_TRUE(database_->InTransaction());
  // A later prepare that fails leaves nothing to execute.
  EXPECT_THROW(statement.Prepare("ROLLBACK x", 1, 1), EStoreEngineError);
  EXPECT_EQ(ErrorCodeOf(execute), STORE_SQLEXEC);
  EXPECT_TRUE(database_->InTransaction());
}

// Records the rights a right check is asked for.
struct TRightsAsked : TObject {
  // Gets one entry per call of the handler, so a statement that asked twice for the same right
  // would fail the comparison too.
  std::vector<int32_t> Rights;
};

TEST_F(StatementExecutionTest, AServerClientsStatementAsksForTheRightOfItsKind) {
  TRightsAsked asked;
  session_.SetRightCheckHandler(&asked,
                                [this](TObject* Owner, TDataDirectory& Database, int32_t Right) {
                                  EXPECT_EQ(&Database, database_);
                                  // The cast holds because the handler was registered with the
                                  // address of a TRightsAsked as its owner, and the session passes
                                  // that owner back.
                                  static_cast<TRightsAsked*>(Owner)->Rights.push_back(Right);
                                });
  const struct {
    const char* Text;
    int32_t Right;  // -1: none asked
  } cases[] = {
      {"SELECT a FROM t", RightRead},
      {"EXPORT TABLE t TO f", RightRead},
      {"INSERT INTO t VALUES (1)", RightInsert},
      {"IMPORT TABLE t FROM f", RightInsert},
      {"UPDATE t SET a = 1", RightUpdate},
      {"DELETE FROM t", RightDelete},
      {"EMPTY TABLE t", RightDelete},
      {"CREATE TABLE t (a INTEGER)", RightCreate},
      {"CREATE INDEX ix ON t (a)", RightCreate},
      {"ALTER TABLE t DROP a", RightAlter},
      {"DROP TABLE t", RightDrop},
      {"DROP INDEX t.ix", RightDrop},
      {"RENAME TABLE t TO u", RightRename},
      {"OPTIMIZE TABLE t", RightMaintain},
      {"VERIFY TABLE t", RightMaintain},
      {"REPAIR TABLE t", RightMaintain},
      {"UPGRADE TABLE t", RightMaintain},
      {"START TRANSACTION", -1},
      {"ROLLBACK", -1},
      {"COMMIT", -1},
  };
  // The server scope is what makes the checks reach the handler: the local session test below runs
  // the same DROP TABLE without it and the handler stays silent.
  const TServerEngineScope server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    asked.Rights.clear();
    // Calls the right check directly on the parsed query instead of executing it, so the tables
    // and files named in the cases need not exist.
    Parse(c.Text).Query()->CheckRights(*database_);
    // A right of -1 turns into an empty list: COMMIT expects {}, while DELETE expects
    // {RightDelete}.
    EXPECT_EQ(asked.Rights, c.Right < 0 ? std::vector<int32_t>() : std::vector<int32_t>{c.Right});
  }
  // A session acting for local code asks for nothing.
  session_.SetLocalAccess(true);
  asked.Rights.clear();
  Parse("DROP TABLE t").Query()->CheckRights(*database_);
  EXPECT_TRUE(asked.Rights.empty());
  session_.SetLocalAccess(false);
}

TEST_F(StatementExecutionTest, ALocalSessionsStatementAsksForNoRight) {
  bool asked = false;
  session_.SetRightCheckHandler(nullptr, [&](TObject*, TDataDirectory&, int32_t) { asked = true; });
  Parse("DROP TABLE t").Query()->CheckRights(*database_);
  EXPECT_FALSE(asked);
}

TEST_F(StatementExecutionTest, AMissingRightStopsTheStatement) {
  // The handler returns nothing, so it refuses by raising; CheckRights has to let that error
  // through to its caller.
  session_.SetRightCheckHandler(nullptr, [](TObject*, TDataDirectory& Database, int32_t) {
    DataEngine()->RaiseError(STORE_REMOTENOTAUTH,
                             {.User = "guest", .Database = Database.GetDatabaseName()});
  });
  const TServerEngineScope server;
  EXPECT_EQ(ErrorCodeOf([&] { Parse("DELETE FROM t").Query()->CheckRights(*database_); }),
            STORE_REMOTENOTAUTH);
}

// A running query or data change asks its cancel check every kCancelCheckRows rows, and ends at
// the first that says stop.
TEST_F(StatementExecutionTest, ARunAsksItsCancelCheckAndEndsWhenItSaysStop) {
  // Three full blocks of kCancelCheckRows rows plus 5. A run to the end asks 3 times, and the 5
  // left over never fill a fourth block.
  constexpr int32_t kRows = 3 * TQueryStatement::kCancelCheckRows + 5;
  CreateTestTable(*database_, "Big", AccountsDefinition());
  TDataTable* big = database_->OpenTable("Big", {});
  WriteRecords(*big, NumberedRecords(1, kRows, "r"));
  database_->CloseTable(big, {});
  // The ids start at 1, so the WHERE clause keeps all rows, and the sort for ORDER BY must not add
  // questions of its own to the count.
  for (const std::string text :
       {"SELECT Name FROM Big WHERE Id > 0 ORDER BY Name", "UPDATE Big SET Name = 'changed'"}) {
    SCOPED_TRACE(text);
    for (const bool stop : {false, true}) {
      TQueryStatement statement(*database_);
      statement.Prepare(text, 1, 1);
      int asked = 0;
      statement.SetCancelCheck([&] {
        ++asked;
        return stop;
      });
      TDataCursor* result = nullptr;
      // A stopped run returns normally; an exception here would fail the test.
      statement.Execute(result, 0, {}, {}, false, false, false);
      EXPECT_EQ(asked, stop ? 1 : 3);
    }
  }
}

TEST_F(StatementExecutionTest, AQueryGivesBackTheDatabaseItsResultHeld) {
  ::testing_support::TempDir resultDir;
  // Taken before "Results" is opened, so the comparison at the end shows that the directory has
  // left the session entirely.
  const int32_t databases = session_.DatabaseCount();
  // The query belongs to the statement in statement_, so this reference dangles once that is reset
  // further down.
  TDataQuery& query = *Parse("SELECT a INTO r FROM t").Query();
  query.TargetDatabase = session_.OpenDataDirectory("Results", resultDir.dir());
  // A second reference of the same directory, as another statement would hold it.
  TDataDirectory* kept = session_.OpenDataDirectory("Results", resultDir.dir());
  ASSERT_EQ(kept, query.TargetDatabase);
  EXPECT_EQ(kept->RefCount(), 2);
  // Gives up the query's one reference and clears the pointer. The cleared pointer is what keeps
  // the second call from releasing the reference that kept stands for: the count goes 2, 1 and
  // stays 1.
  query.FreeResult();
  EXPECT_EQ(query.TargetDatabase, nullptr);
  EXPECT_EQ(kept->RefCount(), 1);
  query.FreeResult();
  EXPECT_EQ(kept->RefCount(), 1);
  // Freeing the query releases it as well.
  query.TargetDatabase = session_.OpenDataDirectory("Results", resultDir.dir());
  statement_.reset();
  EXPECT_EQ(kept->RefCount(), 1);
  session_.CloseDataDirectory(kept, false);
  EXPECT_EQ(session_.DatabaseCount(), databases);
}

// The query frees a result cursor of its own with its result; a source table's own cursor
// only leaves the query.
TEST_F(StatementExecutionTest, TheResultFreesItsOwnCursorButNotASourcesCursor) {
  CreateTestTable(*database_, "Accounts", AccountsDefinition());
  for (const bool sourceCursor : {false, true}) {
    SCOPED_TRACE(sourceCursor ? "source cursor" : "result cursor");
    TQueryStatement& statement = Parse("SELECT * FROM Accounts");
    TDataQuery& query = *statement.Query();
    EXPECT_EQ(statement.GetResultCursor(), nullptr);
    // Counted before the cursor is created, since a cursor counts on its database from
    // construction until it is deleted.
    const int32_t cursors = database_->CursorCount();
    auto* cursor = new TDataCursor(*database_);
    cursor->SetTableName("Accounts");
    cursor->OpenCursor();
    // Read while the cursor is certainly alive. After FreeResult the pointer may dangle, but
    // looking up the handle tells safely whether the object still exists.
    const uint32_t handle = cursor->Handle();
    query.ResultIsSourceCursor = sourceCursor;
    query.SetResultCursor(cursor);
    EXPECT_EQ(statement.GetResultCursor(), cursor);
    EXPECT_EQ(query.GetResultCursor(), cursor);
    query.FreeResult();
    EXPECT_EQ(statement.GetResultCursor(), nullptr);
    EXPECT_EQ(TSafeObject::FromHandle(handle) != nullptr, sourceCursor);
    if (sourceCursor) {
      EXPECT_TRUE(cursor->IsOpen());
      // The query only let go of a source's cursor, so the test still owns it and must delete it
      // for the count to return to its start.
      delete cursor;
    }
    EXPECT_EQ(database_->CursorCount(), cursors);
    // A query freed with its cursor frees it as well.
    cursor = new TDataCursor(*database_);
    query.ResultIsSourceCursor = false;
    query.SetResultCursor(cursor);
    // Destroys the statement together with its query, this time with no FreeResult beforehand, so
    // freeing the cursor falls to the query's own destruction.
    statement_.reset();
    EXPECT_EQ(database_->CursorCount(), cursors);
  }
}

}  // namespace
}  // namespace tablestore::sql_test
