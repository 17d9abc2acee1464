// The statement object: preparing the transaction statements, the live request and row limit of
// a prepare, callbacks and their rebinding, a failed prepare that leaves nothing behind, and a
// parse that its cancel check stops.
#include <string>
#include <vector>

#include "platform/rtl/classes.h"
#include "tablestore/sql/tests/sql_test_support.h"
#include "tablestore/storage/engine_errors.h"

namespace tablestore::sql_test {
namespace {

// Drives TQueryStatement directly, without ever executing one: the tests set options or callbacks,
// hand over SQL text through ParseText or Prepare, and read back the query, the parameters or the
// calls that were made. The live request and row limit are set before the text is parsed, because
// the kind of statement found there decides whether they are kept. Several tests reuse one
// statement after an earlier parse, successful or not, to show that nothing of that parse stays in
// the next query. The callback test needs no SQL and calls the statement's Do methods itself, with
// TRecorder as the receiver.
class QueryStatementTest : public TSqlTest {};

TEST_F(QueryStatementTest, TransactionStatementsPrepareAndReportTheirKind) {
  const struct {
    const char* Text;
    uint8_t Kind;
  } cases[] = {
      {"START TRANSACTION WITH a, b", kStatementStartTransaction},
      {"ROLLBACK", kStatementRollback},
      {"COMMIT WORK FLUSH;", kStatementCommit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TQueryStatement statement(*database_);
    // Every kind but SELECT is live and unlimited, whatever the caller asked.
    statement.SetRequestLive(false);
    statement.SetMaxRowCount(10);
    statement.Prepare(c.Text, 1, 1);
    EXPECT_TRUE(statement.Prepared());
    EXPECT_TRUE(statement.Query()->RequestLive);
    EXPECT_EQ(statement.Query()->MaxRowCount, -1);
    EXPECT_EQ(statement.StatementKind(), c.Kind);
    EXPECT_EQ(statement.ParamCount(), 0u);
    EXPECT_FALSE(statement.ResultIsLive());
    EXPECT_FALSE(statement.SelectAll());
    EXPECT_TRUE(statement.ResultTableName().Empty());
  }
}

TEST_F(QueryStatementTest, OnlyASelectTakesTheLiveRequestAndRowLimit) {
  TQueryStatement insert(*database_);
  insert.SetRequestLive(false);
  insert.SetMaxRowCount(10);
  insert.ParseText("INSERT INTO t VALUES (1)", 1, 1);
  EXPECT_TRUE(insert.Query()->RequestLive);
  EXPECT_EQ(insert.Query()->MaxRowCount, -1);

  TQueryStatement select(*database_);
  select.SetRequestLive(false);
  select.SetMaxRowCount(10);
  select.ParseText("SELECT a FROM t", 1, 1);
  EXPECT_FALSE(select.Query()->RequestLive);
  EXPECT_EQ(select.Query()->MaxRowCount, 10);
  // A changed limit reaches the query; the same limit leaves the query's value alone.
  select.SetMaxRowCount(20);
  EXPECT_EQ(select.Query()->MaxRowCount, 20);
  // Writing 7 straight into the query makes the two values differ, so the next call shows whether
  // the setter writes. It compares with the statement's own 20, not with the query's 7, and so
  // leaves the 7 in place.
  select.Query()->MaxRowCount = 7;
  select.SetMaxRowCount(20);
  EXPECT_EQ(select.Query()->MaxRowCount, 7);

  // INTO clears the parse's live request, and the statement's request replaces it.
  TQueryStatement into(*database_);
  into.SetRequestLive(true);
  into.ParseText("SELECT a INTO r FROM t", 1, 1);
  EXPECT_TRUE(into.Query()->RequestLive);
  // The query's TableName is the INTO target, not the source table t.
  EXPECT_EQ(into.Query()->TableName.Str(), "r");
}

TEST_F(QueryStatementTest, AFreshQueryHasItsDefaults) {
  TQueryStatement statement(*database_);
  // Nothing has been parsed yet, so these are the values a query is built with. The reference
  // stays good because no parse follows that could replace the query.
  const TDataQuery& q = *statement.Query();
  EXPECT_EQ(q.MaxRowCount, -1);
  EXPECT_EQ(q.Top, -1);
  EXPECT_EQ(q.LastAutoInc, -1);
  EXPECT_EQ(q.IndexPageSize, 4096);
  EXPECT_EQ(q.BlobBlockSize, 512);
  EXPECT_EQ(q.UserMajorVersion, 1);
  EXPECT_EQ(q.UserMinorVersion, 0);
  EXPECT_EQ(q.LocaleId, 0u);
  EXPECT_EQ(q.PartKind, kPartStatement);
  EXPECT_EQ(q.SetOperation, kSetNone);
  EXPECT_FALSE(q.OrderByNoCase);
  EXPECT_EQ(q.DateFormat.Str(), "yyyy-mm-dd");
  EXPECT_EQ(q.TimeFormat.Str(), "hh:mm:ss.zzz ampm");
  EXPECT_EQ(q.DecimalSeparator, '.');
  EXPECT_EQ(q.Delimiter, ',');
  EXPECT_EQ(q.StopWords.Count(), 0);
  EXPECT_EQ(q.Statement, &statement);
}

TEST_F(QueryStatementTest, AFailedParseLeavesNoParametersAndCanBeRepeated) {
  TQueryStatement statement(*database_);
  // The text breaks off after the inner AND, when the parser has already passed one parameter in
  // the outer query and one in the subquery. Both must be dropped, not just the innermost.
  EXPECT_THROW(statement.ParseText("SELECT a FROM t WHERE a = ? AND b IN (SELECT c FROM u WHERE "
                                   "d = ? AND",
                                   1, 1),
               EStoreEngineError);
  EXPECT_TRUE(statement.Params().empty());
  // The parser must not go on pointing at the subquery it was building when the error was raised.
  EXPECT_EQ(statement.Parser().CurrentQuery, nullptr);
  statement.Prepare("COMMIT", 1, 1);
  EXPECT_EQ(statement.StatementKind(), kStatementCommit);
  EXPECT_EQ(statement.Query()->SubQueries.size(), 0u);
}

// A parse asks its cancel check along the way, within long runs of blanks, comments and quoted
// text too, and stops with a parse error once the check says so; without the check the same
// statement parses.
TEST_F(QueryStatementTest, AParseStopsWhenItsCancelCheckSaysSo) {
  // 1 << 20 is 1,048,576 blanks, while the rest of each text is a few words. A parser that asked
  // only between tokens would have little occasion to ask a second time.
  const std::string run(1 << 20, ' ');
  struct Case {
    std::string what;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"blanks", "SELECT a" + run + "FROM t"},
      {"a comment", "SELECT a /*" + run + "*/ FROM t"},
      {"a quoted text", "SELECT '" + run + "' FROM t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TQueryStatement statement(*database_);
    int asked = 0;
    // The first question is answered no and the second yes, so a count of exactly 2 afterwards
    // means the parse stopped at the first yes and did not ask again. The check holds references
    // to locals of this loop pass.
    statement.SetCancelCheck([&] { return ++asked == 2; });
    try {
      statement.ParseText(c.text, 1, 1);
      // ADD_FAILURE records the failure and carries on, where FAIL would leave the test and skip
      // the remaining cases.
      ADD_FAILURE() << "the parse went on";
    } catch (const EStoreEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), STORE_SQLPARSE);
      EXPECT_NE(e.ContextMessage().find("Parsing cancelled"), std::string::npos)
          << e.ContextMessage();
    }
    EXPECT_EQ(asked, 2);
    // An empty function takes the check away. The same object then parses the same text, so the
    // cancelled parse has left it usable.
    statement.SetCancelCheck({});
    EXPECT_NO_THROW(statement.ParseText(c.text, 1, 1));
  }
}

TEST_F(QueryStatementTest, PreparingAgainStartsFromAFreshQuery) {
  TQueryStatement statement(*database_);
  statement.ParseText("SELECT a FROM t WHERE a = ?", 1, 1);
  EXPECT_EQ(statement.Params().size(), 1u);
  statement.ParseText("SELECT a FROM t WHERE a = ? AND b = ?", 1, 1);
  // Parameters kept from the first text would make this 1 + 2 = 3, and a kept source would make
  // the next count 2.
  EXPECT_EQ(statement.Params().size(), 2u);
  EXPECT_EQ(statement.Query()->Sources.size(), 1u);
}

TEST_F(QueryStatementTest, ExecutionErrorsNameTheDatabase) {
  TQueryStatement statement(*database_);
  try {
    statement.RaiseExecutionError("Table locked");
    FAIL();
  } catch (const EStoreEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), STORE_SQLEXEC);
    EXPECT_EQ(e.ContextMessage(), "Table locked");
    EXPECT_EQ(e.DatabaseName(), database_->GetDatabaseName());
    // The database name is the directory without its closing backslash: a name of C:\db goes with
    // the directory C:\db\.
    EXPECT_EQ(e.DatabaseName() + "\\", database_->GetDirectory());
    EXPECT_EQ(std::string(e.Message()),
              "Store Engine Error # 11950 SQL execution error - Table locked");
  }
}

TEST_F(QueryStatementTest, TheStatementIsASafeObject) {
  auto statement = std::make_unique<TQueryStatement>(*database_);
  // The handle is read while the object lives, since after the reset only the number is left to
  // look it up with.
  const uint32_t handle = statement->Handle();
  EXPECT_EQ(TSafeObject::FromHandle(handle), statement.get());
  statement.reset();
  EXPECT_EQ(TSafeObject::FromHandle(handle), nullptr);
}

// A receiver that records what its callbacks were told.
struct TRecorder : TObject {
  std::vector<std::string> Calls;

  // The cast is unchecked, so these callbacks may only be registered with a TRecorder as receiver.
  static TRecorder& Of(TObject* Receiver) { return *static_cast<TRecorder*>(Receiver); }
  static void AbortProgress(TObject* Receiver, TQueryStatement&, uint16_t Percent, bool& Abort) {
    Of(Receiver).Calls.push_back("abort " + std::to_string(Percent));
    Abort = true;
  }
  static void Progress(TObject* Receiver, TQueryStatement&, uint16_t Percent) {
    Of(Receiver).Calls.push_back("progress " + std::to_string(Percent));
  }
  static void Stepped(TObject* Receiver, TQueryStatement&, const std::string& Step,
                      uint16_t Percent) {
    Of(Receiver).Calls.push_back(Step + " " + std::to_string(Percent));
  }
  static void DataLost(TObject* Receiver, TQueryStatement&, uint8_t Cause,
                       const std::string& Context, bool& Continue, bool& StopAsking) {
    Of(Receiver).Calls.push_back("lost " + std::to_string(Cause) + " " + Context);
    // Both answers are the opposite of what the test passes in, so a changed flag proves that the
    // callback ran and that its reference reached the caller's variable.
    Continue = false;
    StopAsking = true;
  }
  static void Log(TObject* Receiver, TQueryStatement&, const std::string& Message) {
    Of(Receiver).Calls.push_back("log " + Message);
  }
};

TEST_F(QueryStatementTest, CallbacksReachTheirReceiverAndRebindKeepsUnsetOnesUnset) {
  TQueryStatement statement(*database_);
  TRecorder first, second;
  statement.SetAbortProgressCallback(&first, TRecorder::AbortProgress);
  statement.SetProgressCallback(&first, TRecorder::Progress);
  statement.SetLogCallback(&first, TRecorder::Log);
  bool abort = false;
  statement.DoAbortProgress(10, abort);
  statement.DoProgress(20);
  bool carryOn = true, stopAsking = false;
  // No data-lost or stepped callback is set yet, so this call and the next do nothing: carryOn
  // stays true and first records three calls, not five.
  statement.DoDataLost(1, "key violation", carryOn, stopAsking);
  statement.DoSteppedProgress("Verifying", 5);
  // The log text is cut to 255 characters before the receiver sees it, so 45 of these 300 are
  // dropped.
  statement.DoLog(std::string(300, 'x'));
  EXPECT_TRUE(abort);
  EXPECT_TRUE(carryOn);
  ASSERT_EQ(first.Calls.size(), 3u);
  EXPECT_EQ(first.Calls[0], "abort 10");
  EXPECT_EQ(first.Calls[1], "progress 20");
  EXPECT_EQ(first.Calls[2], "log " + std::string(255, 'x'));

  // Rebinding changes the receiver and keeps the functions. A callback without a function gets no
  // receiver either, so its Owner stays null.
  statement.RebindCallbacks(&second);
  EXPECT_EQ(statement.ProgressCallback().Owner, &second);
  EXPECT_FALSE(statement.DataLostCallback().Assigned());
  EXPECT_EQ(statement.DataLostCallback().Owner, nullptr);
  EXPECT_FALSE(statement.SteppedProgressCallback().Assigned());
  statement.DoProgress(30);
  statement.DoDataLost(2, "x", carryOn, stopAsking);
  EXPECT_EQ(second.Calls, std::vector<std::string>{"progress 30"});
  EXPECT_EQ(first.Calls.size(), 3u);

  statement.SetDataLostCallback(&second, TRecorder::DataLost);
  statement.SetSteppedProgressCallback(&second, TRecorder::Stepped);
  statement.DoDataLost(2, "field cut", carryOn, stopAsking);
  statement.DoSteppedProgress("Verifying", 5);
  EXPECT_FALSE(carryOn);
  EXPECT_TRUE(stopAsking);
  EXPECT_EQ(second.Calls.back(), "Verifying 5");
  // A nil function clears the callback and its receiver.
  statement.SetProgressCallback(&second, nullptr);
  EXPECT_FALSE(statement.ProgressCallback().Assigned());
  EXPECT_EQ(statement.ProgressCallback().Owner, nullptr);
}

}  // namespace
}  // namespace tablestore::sql_test
