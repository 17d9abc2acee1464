// SQL of a remote session against the in-process server: statements answer as on a local
// database through the query component and the statement object (results, rows affected, kinds,
// errors with their place); live and canned results are walked and follow another execution;
// parameters travel with NULL and BLOB values; transaction statements mark the local database;
// a change whose reply is lost runs once while a SELECT goes again; server procedures run for the
// users allowed, with their progress and results.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/fields.h"
#include "platform/rtl/datetime.h"
#include "tablestore/components/store_database.h"
#include "tablestore/components/store_engine.h"
#include "tablestore/components/store_params.h"
#include "tablestore/components/store_query.h"
#include "tablestore/components/store_session.h"
#include "tablestore/components/store_table.h"
#include "tablestore/components/tests/components_test_support.h"
#include "tablestore/components/tests/store_dataset_test_support.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_directory.h"
#include "tablestore/cursor/data_session.h"
#include "tablestore/cursor/data_table.h"
#include "tablestore/cursor/remote_link.h"
#include "tablestore/cursor/remote_param_set.h"
#include "tablestore/expr/custom_function_call.h"
#include "tablestore/server/server_thread.h"
#include "tablestore/server/tests/server_test_support.h"
#include "tablestore/sql/query_statement.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/request_codes.h"
#include "tablestore/storage/store_engine_error.h"
#include "tablestore/testing/engine_error_code.h"

namespace tablestore::server_testing {
namespace {

using testing_support::ErrorCodeOf;
using testing_support::TestTableDefinition;
using Strings = std::vector<std::string>;

// Compares SQL run on a local folder with the same SQL run through a server in this process. SetUp
// fills two folders alike and has the server offer one as "Books"; Database(false) opens the other
// directly, while Database(true) logs in a new session and opens the served one. Several tests put
// their steps in a lambda, run it once per side and compare the texts it gathers; the rest look at
// the remote side alone. The fixture owns what its helpers build, so the references they return
// hold until TearDown, which releases users before what they use.
class TRemoteSqlTest : public TServerTest {
 protected:
  void SetUp() override {
    // A remote second lasts 20 ms during the test, so waits counted in such seconds stay short.
    // TearDown puts 1000 back once the server is down.
    SetRemoteSecondMs(20);
    components_ = std::make_unique<testing_support::StartedComponents>();
    for (const std::string place : {"local", "books"}) {
      std::filesystem::create_directories(components_->dir.path() / place);
      // The engine gets the folder with a backslash, the filesystem call before it with the host's
      // own separator; both have to name the same folder.
      const std::string directory = components_->Directory() + "\\" + place;
      // Both folders get the same two definitions, so any difference between the answers of the
      // two sides comes from the way the SQL is run and not from the data.
      testing_support::CreateTables(
          components_->Default(), directory,
          {{"People",
            TestTableDefinition({{"ID", ftInteger, 0, true}, {"Name", ftString, 10}}, {"ID"})},
           {"Docs", TestTableDefinition({{"ID", ftInteger, 0, true}, {"Body", ftMemo}})}});
      TStoreDatabase* database = components_->Default().OpenDatabase(directory);
      {
        // The table object lives in a block of its own, so it is gone before CloseDatabase takes
        // away the database it is open on.
        TStoreTable people(nullptr);
        people.SetDatabaseName(directory);
        people.SetTableName("People");
        people.Open();
        for (int32_t id = 1; id <= 20; ++id) {
          // Names fall as IDs rise: ID 1 is "N99", ID 20 is "N80". Ordering by Name therefore
          // reverses the order by ID, and a result that ignored its ORDER BY would show. All
          // numbers have two digits, so text order and number order agree.
          people.AppendRecord({Variant(id), Variant("N" + std::to_string(100 - id))});
        }
      }
      components_->Default().CloseDatabase(database);
    }
    const std::string books = (components_->dir.path() / "books").string();
    TServerOptions options;
    options.Prepare = [books](TConfiguration& Configuration) {
      bool invalid = false;
      Configuration.AddDatabase("Books", "", invalid, books);
      Configuration.AddUser("clerk", "pw", 20, false, "");
      Configuration.AddDatabaseUser("Books", "clerk", TConfiguration::AllRights());
      Configuration.AddProcedure("Twice", "doubles");
      Configuration.AddProcedure("Hidden", "nobody's");
      // Both procedures have an entry for clerk, but the one for "Hidden" carries no right at all.
      // A call to it is thus refused for the missing right, not because the name is unknown.
      Configuration.AddProcedureUser("Twice", "clerk", RightBit(RightExecute));
      Configuration.AddProcedureUser("Hidden", "clerk", 0);
    };
    options.Adjust = [this](TDataServer& Server) {
      // The handler is copied before its place is taken, so the wrapper calls the handler that was
      // there and not whatever is registered afterwards.
      const TRequestHandler execute = *Server.FindRequestHandler(REQUEST_EXECUTESTMT);
      Server.SetRequestHandler(REQUEST_EXECUTESTMT, [this, execute](TServerThread& Thread) {
        // The statement runs before the connection is closed; closing first would test a request
        // that was not carried out instead of a reply that was lost.
        execute(Thread);
        // The statement ran; its reply never reaches the client.
        if (dropExecuteReply_.exchange(false)) Thread.CloseConnection();
      });
    };
    // The server starts after the tables are filled and their databases closed, so it finds
    // complete files and no other user of them.
    StartServer(options);
  }
  void TearDown() override {
    // The order is that of dependence: statements stand on an engine database, queries name a
    // database, databases name a session, and remote sessions need the server. The components go
    // last, since the sessions before them were opened against their engine.
    statements_.clear();
    queries_.clear();
    databases_.clear();
    sessions_.clear();
    TServerTest::TearDown();
    components_.reset();
    SetRemoteSecondMs(1000);
  }

  TStoreSession& RemoteSession(const std::string& User = "Admin",
                               const std::string& Password = "Vornith") {
    auto session = std::make_unique<TStoreSession>(nullptr);
    // Databases and queries find a session by this name, so it must be unique. The count of
    // sessions serves, because the list is emptied in TearDown alone: the first is "Far0", the
    // next "Far1".
    session->SetSessionName("Far" + std::to_string(sessions_.size()));
    session->SetSessionType(stRemote);
    session->SetRemotePort(MainPort());
    session->SetRemoteUser(User);
    session->SetRemotePassword(Password);
    session->Open();
    // The session joins the list after Open has succeeded; if the login raises, the local pointer
    // frees it and the list keeps no half-open session.
    sessions_.push_back(std::move(session));
    return *sessions_.back();
  }
  TStoreDatabase& Database(bool Remote) {
    auto database = std::make_unique<TStoreDatabase>(nullptr);
    if (Remote) {
      // Each remote database brings a session of its own, so two calls in one test give two
      // separate logins.
      TStoreSession& session = RemoteSession();
      database->SetDatabaseName("FarBooks" + std::to_string(databases_.size()));
      database->SetSessionName(session.SessionName());
      database->SetRemoteDatabase("Books");
    } else {
      // No session name is set on this side, so the database belongs to the default session. Both
      // kinds are numbered by the same list, which keeps the names distinct.
      database->SetDatabaseName("NearBooks" + std::to_string(databases_.size()));
      database->SetDirectory(components_->Directory() + "\\local");
    }
    database->Open();
    databases_.push_back(std::move(database));
    return *databases_.back();
  }
  TStoreQuery& Query(TStoreDatabase& Database, const std::string& Text) {
    auto query = std::make_unique<TStoreQuery>(nullptr);
    // The query is tied to its database by the two names, not by a pointer, so the database has to
    // be open under them by the time the query runs. Nothing is sent here; the caller chooses Open
    // or ExecSQL.
    query->SetSessionName(Database.SessionName());
    query->SetDatabaseName(Database.DatabaseName());
    query->SQL().SetText(Text);
    queries_.push_back(std::move(query));
    // The vector holds pointers, so the reference stays good when later calls make the vector
    // grow.
    return *queries_.back();
  }
  TQueryStatement& Statement(TStoreDatabase& Database, const std::string& Text, bool Live = false) {
    auto statement = std::make_unique<TQueryStatement>(*Database.EngineDatabase());
    // The wish for a live result goes in before Prepare, because callers read ResultIsLive as soon
    // as the statement is prepared, without executing it.
    statement->SetRequestLive(Live);
    statement->Prepare(Text, 1, 1);
    statements_.push_back(std::move(statement));
    return *statements_.back();
  }
  static TDataCursor* Execute(TQueryStatement& Statement) {
    TDataCursor* result = nullptr;
    // The last three flags ask for callbacks to be relayed and are off here. The cursor handed
    // back belongs to the statement, which gives the same one on a second execution, so callers
    // must not delete it.
    Statement.Execute(result, 0, {}, {}, false, false, false);
    return result;
  }
  // Every row of the dataset, its fields' texts joined.
  static Strings Rows(TDataSet& DataSet) {
    // The walk starts at First and ends at Eof, so a caller who wants to edit afterwards has to
    // place the dataset again. A row with ID 19 and Name "N81" becomes "19|N81".
    Strings rows;
    DataSet.First();
    while (!DataSet.Eof()) {
      std::string row;
      for (int32_t i = 0; i < DataSet.FieldCount(); ++i) {
        row += (i > 0 ? "|" : "") + DataSet.Fields().Fields(i)->AsString();
      }
      rows.push_back(row);
      DataSet.Next();
    }
    return rows;
  }
  // The IDs of a result cursor, walked from its beginning.
  static std::vector<int32_t> Ids(TDataCursor& Cursor) {
    std::vector<int32_t> ids;
    std::vector<uint8_t> record(static_cast<size_t>(Cursor.GetRecordSize()));
    std::vector<uint8_t> value(4);
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(record) == 0) {
      // The first column must be a four-byte integer. A field without a value is listed as 0, so
      // its row still counts instead of vanishing from the comparison.
      ids.push_back(Cursor.GetFieldValue(1, record, value) ? ReadLE<int32_t>(value.data()) : 0);
    }
    return ids;
  }

  // Members are destroyed from the last to the first, so even without TearDown the statements
  // would go before the databases, sessions and components they rest on. Keep this order when
  // adding one.
  std::unique_ptr<testing_support::StartedComponents> components_;
  std::vector<std::unique_ptr<TStoreSession>> sessions_;
  std::vector<std::unique_ptr<TStoreDatabase>> databases_;
  std::vector<std::unique_ptr<TStoreQuery>> queries_;
  std::vector<std::unique_ptr<TQueryStatement>> statements_;
  // Set by the test and taken by the wrapped handler, hence atomic. The handler's exchange clears
  // it, so one setting loses one reply and a repeated request is answered.
  std::atomic<bool> dropExecuteReply_{false};
};

TEST_F(TRemoteSqlTest, StatementsAnswerAsOnALocalDatabase) {
  struct Step {
    std::string text;
    bool live;
  };
  // The steps build on each other, so their order matters. The INSERT adds ID 21, the UPDATE
  // touches the four rows 1 to 4, the DELETE removes 19, 20 and 21, and the last SELECT then finds
  // 1 to 6 and 18, seven rows.
  const std::vector<Step> script = {
      {"SELECT ID, Name FROM People WHERE ID > 15 ORDER BY Name", false},
      {"SELECT * FROM People WHERE ID <= 3", true},
      {"SELECT ID, Name FROM People WHERE ID >= 19", true},
      {"SELECT Name, ID FROM People WHERE ID > 16", true},
      {"SELECT ID, UPPER(Name) AS U FROM People WHERE ID < 4", true},
      {"SELECT COUNT(*) AS N, MAX(ID) AS M FROM People", false},
      {"INSERT INTO People (ID, Name) VALUES (21, 'Added')", false},
      {"UPDATE People SET Name = 'Low' WHERE ID < 5", false},
      {"DELETE FROM People WHERE ID > 18", false},
      {"SELECT ID, Name FROM People WHERE ID < 7 OR ID > 17 ORDER BY ID", false},
  };
  // What a database answers: per step the kind, the live flag, the rows affected, the result
  // table, and the rows through the query component at one and at fifty records per read.
  const auto run = [&](bool Remote) {
    TStoreDatabase& database = Database(Remote);
    Strings answers;
    for (const Step& step : script) {
      TQueryStatement& statement = Statement(database, step.text, step.live);
      Execute(statement);
      answers.push_back(step.text + ": kind " + std::to_string(statement.StatementKind()) +
                        " live " + std::to_string(statement.ResultIsLive()) + " rows " +
                        std::to_string(statement.RowsAffected()) + " table " +
                        statement.ResultTableName().Str());
      // Changes end here and so run once. A SELECT goes on and runs twice more through the query
      // component, which is harmless to the steps after it.
      if (statement.StatementKind() != kStatementSelect) continue;
      // Where a live result's second column comes from (a canned one's is its own table).
      TDataCursor& result = *statement.GetResultCursor();
      // Reading the second field definition needs two columns, which each SELECT asked for live in
      // the script has; keep to that when adding one.
      if (statement.ResultIsLive()) {
        answers.push_back("origin " + result.GetFieldDefAt(2).OriginText() + " select-all " +
                          std::to_string(statement.SelectAll()));
      }
      for (const int32_t size : {1, 50}) {
        TStoreQuery& query = Query(database, step.text);
        query.SetRequestLive(step.live);
        // No result here has more than seven rows, so 50 fits it into one block while 1 makes the
        // walk fetch row by row. Both must give the same rows, which checks the joins between
        // blocks.
        query.SetRemoteReadSize(size);
        query.Open();
        for (const std::string& row : Rows(query)) answers.push_back(row);
        query.Close();
      }
    }
    return answers;
  };
  const Strings local = run(false);
  const Strings remote = run(true);
  EXPECT_EQ(remote, local);
  // The answers are those of the rows, not of an empty table.
  ASSERT_GT(local.size(), 30u);
  // Five rows are affected because IDs 16 to 20 pass the condition. Checking one answer in full,
  // and one changed row below, guards against both sides being wrong in the same way.
  EXPECT_EQ(local[0], script[0].text + ": kind 1 live 0 rows 5 table ");
  EXPECT_NE(std::find(local.begin(), local.end(), "1|Low"), local.end());
}

TEST_F(TRemoteSqlTest, ResultsFollowAnotherExecutionOfTheirStatement) {
  TStoreDatabase& database = Database(true);
  // The ORDER BY keeps this one canned although it reads the same rows as the live statement; the
  // two assertions below make sure that the test really has one of each kind.
  TQueryStatement& canned = Statement(database, "SELECT ID FROM People WHERE ID <= 8 ORDER BY ID");
  TQueryStatement& live = Statement(database, "SELECT * FROM People WHERE ID <= 8", true);
  ASSERT_FALSE(canned.ResultIsLive());
  ASSERT_TRUE(live.ResultIsLive());
  EXPECT_EQ(canned.RemoteResultName().Str(), "Remote_Query");
  EXPECT_EQ(live.RemoteResultName().Str(), "Books");
  TDataCursor* cannedResult = Execute(canned);
  TDataCursor* liveResult = Execute(live);
  ASSERT_NE(cannedResult, nullptr);
  ASSERT_EQ(liveResult, live.GetResultCursor());
  // Fifty records per read bring all eight rows to the client at once. That is what leaves rows of
  // the first execution waiting there when the statement runs again.
  for (TDataCursor* result : {cannedResult, liveResult}) result->SetRecordsPerRemoteRead(50);
  EXPECT_EQ(Ids(*cannedResult), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(Ids(*liveResult), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // Part of a block read, then the rows change and both statements run again.
  std::vector<uint8_t> record(static_cast<size_t>(cannedResult->GetRecordSize()));
  cannedResult->SetToBegin();
  // One record is taken, ID 1, so ID 2 would come next from the block already read. The DELETE
  // then removes 1, 2 and 5.
  ASSERT_EQ(cannedResult->GetNextRecord(record), 0);
  Execute(Statement(database, "DELETE FROM People WHERE ID <= 2 OR ID = 5"));
  // The second execution refills the cursor the caller already holds, so the old pointer stays
  // usable. Eight rows less three leave five.
  EXPECT_EQ(Execute(canned), cannedResult);
  EXPECT_EQ(cannedResult->GetRecordCount(), 5);
  // The cursor is deliberately not sent back to its beginning first, since that alone might
  // discard the old block and hide a stale row.
  ASSERT_EQ(cannedResult->GetNextRecord(record), 0);
  std::vector<uint8_t> value(4);
  ASSERT_TRUE(cannedResult->GetFieldValue(1, record, value));
  EXPECT_NE(ReadLE<int32_t>(value.data()), 2) << "a row of the earlier execution was served";
  EXPECT_EQ(Ids(*cannedResult), (std::vector<int32_t>{3, 4, 6, 7, 8}));
  Execute(live);
  EXPECT_EQ(Ids(*liveResult), (std::vector<int32_t>{3, 4, 6, 7, 8}));

  // A live result through the query component changes the table.
  TStoreQuery& query = Query(database, "SELECT * FROM People WHERE ID >= 19");
  query.SetRequestLive(true);
  query.Open();
  ASSERT_TRUE(query.ResultIsLive());
  EXPECT_EQ(Rows(query), (Strings{"19|N81", "20|N80"}));
  // Rows has left the query at its end, so it is moved to ID 19 before the edit.
  query.First();
  query.Edit();
  query.FieldByName("Name")->SetAsString("Edited");
  query.Post();
  query.Close();
  // Closing and opening again runs the SELECT anew, so the edited name has to come from the table
  // and not from the dataset's own buffer.
  query.Open();
  EXPECT_EQ(Rows(query), (Strings{"19|Edited", "20|N80"}));
}

// The statement's callbacks of each kind, as the client hears them relayed and as a local run
// calls them: the same progress, steps, log lines and data-lost questions, the same rows affected
// and the same table afterwards. A verification leaves a damaged table damaged, the repair mends
// it, and an alteration whose data-lost question is answered "no" changes nothing.
TEST_F(TRemoteSqlTest, EachKindsCallbacksReachTheClientAsOnALocalRun) {
  // The clock is fixed because a log line holds the time the repair ended; with a moving clock the
  // two runs would differ in that line alone.
  SetNow(46000.5);
  // The same damage to both copies of the table, before anyone opens them.
  for (const std::string place : {"local", "books"}) {
    TDataSession session(*DataEngine());
    TDataDirectory* database =
        session.OpenDataDirectory("Damaged", (components_->dir.path() / place).string());
    // The cursor is deleted by hand, since it must be gone before its database is closed below.
    auto* cursor = new TDataCursor(*database);
    cursor->SetTableName("People");
    cursor->SetExclusive(true);
    cursor->OpenCursor();
    // The table holds 20 records and now claims 25. This is the mismatch that the log lines
    // expected at the end speak of.
    cursor->Table()->SetRecordCount(25);
    // The table is open exclusively, so the flush is told to write in that case too; the false
    // count has to reach the file for the later runs to find it.
    cursor->FlushBuffers({.AlsoWhenExclusive = true, .DataChanged = true});
    delete cursor;
    session.CloseDataDirectory(database, true);
  }
  struct TStep {
    std::string text;
    bool wired;
  };
  // The first VERIFY must change nothing, so the second reports the same damage. After the REPAIR
  // the third finds none. The ALTER comes before the UPDATE that needs the Name column, which
  // shows that the refused drop left it in place.
  const std::vector<TStep> steps = {
      {"VERIFY TABLE People", true},
      {"VERIFY TABLE People", true},
      {"REPAIR TABLE People", true},
      {"VERIFY TABLE People", true},
      {"ALTER TABLE People DROP Name", true},
      {"UPDATE People SET Name = 'Low' WHERE ID < 4", true},
      {"OPTIMIZE TABLE People", true},
      // Not asked for: the server relays nothing.
      {"UPDATE People SET Name = 'Lower' WHERE ID < 3", false},
  };
  const auto run = [&](bool Remote) {
    TStoreDatabase& database = Database(Remote);
    Strings heard;
    for (const TStep& step : steps) {
      heard.push_back(step.text);
      // The Statement helper prepares at once, but the callbacks here are set before Prepare, so
      // the statement is built by hand. It ends with its step, while the list its callbacks write
      // to is still alive.
      auto statement = std::make_unique<TQueryStatement>(*database.EngineDatabase());
      statement->SetAbortProgressCallback(
          nullptr, [&](TObject*, TQueryStatement&, uint16_t Percent, bool&) {
            heard.push_back("abort progress " + std::to_string(Percent));
          });
      statement->SetProgressCallback(nullptr, [&](TObject*, TQueryStatement&, uint16_t Percent) {
        heard.push_back("progress " + std::to_string(Percent));
      });
      statement->SetSteppedProgressCallback(
          nullptr, [&](TObject*, TQueryStatement&, const std::string& Step, uint16_t Percent) {
            heard.push_back("step " + Step + " " + std::to_string(Percent));
          });
      statement->SetLogCallback(nullptr, [&](TObject*, TQueryStatement&, const std::string& Line) {
        heard.push_back("log " + Line);
      });
      statement->SetDataLostCallback(
          nullptr, [&](TObject*, TQueryStatement&, uint8_t Cause, const std::string& Context,
                       bool& Continue, bool&) {
            heard.push_back("lost " + std::to_string(Cause) + " " + Context);
            // Answering "no" makes the ALTER give up before the column is dropped; the line
            // recorded above shows that the question was asked on either side.
            Continue = false;
          });
      statement->Prepare(step.text, 1, 1);
      TDataCursor* result = nullptr;
      // Taken after Prepare and before Execute, so it marks where the lines of the execution
      // begin.
      const size_t before = heard.size();
      statement->Execute(result, 0, {}, {}, step.wired, step.wired, step.wired);
      // A local run calls every callback that is set; the server relays only those asked for.
      if (!step.wired && !Remote) heard.resize(before);
      // Added after the cut above, so the count of rows is compared for the step without callbacks
      // as well.
      heard.push_back("rows " + std::to_string(statement->RowsAffected()));
    }
    TStoreQuery& query = Query(database, "SELECT * FROM People ORDER BY ID");
    query.Open();
    for (const std::string& row : Rows(query)) heard.push_back(row);
    query.Close();
    return heard;
  };
  const Strings local = run(false);
  const Strings remote = run(true);
  EXPECT_EQ(remote, local);
  const auto has = [&](const std::string& Line) {
    return std::find(remote.begin(), remote.end(), Line) != remote.end();
  };
  const std::string at = DateTimeToStr(46000.5);
  // Whole lines are compared, so the repair's own line, which ends in "error fixed", is not
  // counted. Two means both verifications before the repair and none after it.
  EXPECT_EQ(std::count(remote.begin(), remote.end(), "log Invalid total record count of 25"), 2);
  EXPECT_TRUE(has("log Invalid total record count of 25, error fixed"));
  EXPECT_TRUE(has("log Repair of table People completed at " + at));
  EXPECT_TRUE(has("lost 3 Name"));
  EXPECT_TRUE(has("step Verifying index data 100"));
  EXPECT_TRUE(has("abort progress 100"));
  EXPECT_TRUE(has("progress 100"));
  // The dropped column is still there, the names changed by the updates only.
  EXPECT_TRUE(has("3|Low"));
  // The first UPDATE sets IDs 1 to 3 to "Low", the second sets 1 and 2 to "Lower". So 3 keeps the
  // first name, 2 has the second, and 20 still has the name it was filled with.
  EXPECT_TRUE(has("2|Lower"));
  EXPECT_TRUE(has("20|N80"));
}

TEST_F(TRemoteSqlTest, ParametersTravelWithNullAndBlobValues) {
  std::string body(3000, '\0');
  // The text runs through 23 letters again and again, so a piece cut or put back at a slightly
  // wrong place does not match the expected one.
  for (size_t i = 0; i < body.size(); ++i) body[i] = char('a' + i % 23);
  const auto run = [&](bool Remote) {
    TStoreDatabase& database = Database(Remote);
    TStoreQuery& insert = Query(database, "INSERT INTO Docs (ID, Body) VALUES (:id, :body)");
    insert.ParamByName("id")->SetAsInteger(1);
    insert.ParamByName("body")->SetAsMemo(body);
    insert.ExecSQL();
    insert.ParamByName("id")->SetAsInteger(2);
    // Clear makes the value NULL, and the type is set afterwards so that the parameter still
    // travels as a memo. The query is the one already run, so its second execution must not send
    // the first body again.
    insert.ParamByName("body")->Clear();
    insert.ParamByName("body")->SetDataType(ftMemo);
    insert.ExecSQL();
    // The server measures what it stored; a NULL compares with nothing.
    TStoreQuery& select =
        Query(database, "SELECT ID, LENGTH(Body) AS L FROM Docs WHERE ID >= :low ORDER BY ID");
    select.ParamByName("low")->SetAsInteger(1);
    select.Open();
    Strings rows = Rows(select);
    select.Close();
    TStoreQuery& tail =
        Query(database, "SELECT ID FROM Docs WHERE SUBSTRING(Body FROM 2990 FOR 11) = :tail");
    // SQL counts characters from 1 and substr from 0, so position 2990 is offset 2989. The 11
    // characters from there, 2990 to 3000, are exactly the end of the body.
    tail.ParamByName("tail")->SetAsString(body.substr(2989));
    tail.Open();
    for (const std::string& row : Rows(tail)) rows.push_back("tail of " + row);
    tail.Close();
    TStoreQuery& empty = Query(database, "SELECT ID FROM Docs WHERE Body IS NULL");
    empty.Open();
    for (const std::string& row : Rows(empty)) rows.push_back("null " + row);
    empty.Close();
    // The same query is opened again with a NULL bound. ID >= NULL is true for no row, so the
    // count is 0 although the table holds two.
    select.ParamByName("low")->Clear();
    select.ParamByName("low")->SetDataType(ftInteger);
    select.Open();
    rows.push_back("null bound: " + std::to_string(select.RecordCount()));
    return rows;
  };
  const Strings remote = run(true);
  // ID 1 has its full 3000 characters and is the one found by its tail; ID 2 has the NULL body,
  // whose length reads as 0. The local run can insert the same IDs because it works on its own
  // folder.
  EXPECT_EQ(remote, (Strings{"1|3000", "2|0", "tail of 1", "null 2", "null bound: 0"}));
  EXPECT_EQ(run(false), remote);
}

TEST_F(TRemoteSqlTest, TransactionStatementsMarkTheLocalDatabase) {
  TStoreDatabase& database = Database(true);
  const auto count = [&] {
    TStoreQuery& query = Query(database, "SELECT COUNT(*) AS N FROM People");
    query.Open();
    const int32_t n = query.FieldByName("N")->AsInteger();
    query.Close();
    return n;
  };
  // Each statement goes through a new query object, so the transaction has to be kept by the
  // database they share and not by the query that started it.
  Query(database, "START TRANSACTION").ExecSQL();
  EXPECT_TRUE(database.InTransaction());
  Query(database, "INSERT INTO People (ID, Name) VALUES (30, 'T')").ExecSQL();
  Query(database, "ROLLBACK").ExecSQL();
  EXPECT_FALSE(database.InTransaction());
  EXPECT_EQ(count(), 20);
  // The three statements travel as one script, and the flag must be down again at its end. ID 30
  // can be inserted once more because the ROLLBACK took the first one away, which leaves 20 + 1 =
  // 21 rows.
  Query(database, "START TRANSACTION;\nINSERT INTO People (ID, Name) VALUES (30, 'T');\nCOMMIT")
      .ExecSQL();
  EXPECT_FALSE(database.InTransaction());
  EXPECT_EQ(count(), 21);
  // The database's own transaction calls still reach the server afterwards.
  database.StartTransaction();
  EXPECT_TRUE(database.InTransaction());
  // If the SQL statements had left client and server with different ideas of the transaction, this
  // start or rollback would fail.
  database.Rollback();
  EXPECT_FALSE(database.InTransaction());
}

TEST_F(TRemoteSqlTest, ErrorsTellTheirPlaceAsLocally) {
  // In the first two scripts a good statement comes before the failing one, with line breaks and
  // spaces between, so the error's place depends on how the script is split up. The third fails on
  // its first statement.
  const std::vector<std::string> scripts = {
      "SELECT * FROM People;\n\n  SELECT * FROM People WHERE Nothing = 1",
      "SELECT ID FROM People;\n   UPDATE People SET Name = 'x' WHER ID = 1",
      "INSERT INTO Missing (ID) VALUES (1)",
  };
  for (const std::string& script : scripts) {
    SCOPED_TRACE(script);
    std::vector<std::string> answers;
    // The local side goes first, so the first answer is the measure for the second. Each round
    // opens a new database, and thus a new session on the remote side.
    for (const bool remote : {false, true}) {
      TStoreQuery& query = Query(Database(remote), script);
      try {
        query.ExecSQL();
        answers.push_back("(nothing raised)");
      } catch (const EStoreEngineError& E) {
        answers.push_back(std::to_string(E.ErrorCode()) + " at " + std::to_string(E.Line()) + ":" +
                          std::to_string(E.Column()));
      }
    }
    EXPECT_EQ(answers[1], answers[0]);
    // Two scripts that both ran without error would also agree, so this makes sure that something
    // was raised.
    EXPECT_NE(answers[0], "(nothing raised)");
  }
}

TEST_F(TRemoteSqlTest, AChangeWhoseReplyIsLostRunsOnceAndASelectGoesAgain) {
  TStoreDatabase& database = Database(true);
  TQueryStatement& insert =
      Statement(database, "INSERT INTO People (ID, Name) VALUES (40, 'Once')");
  // Raised after the statement is prepared, just before the execution whose reply is to be lost.
  dropExecuteReply_ = true;
  // The client cannot know whether the INSERT was carried out, so it reports the loss instead of
  // sending it again, which could insert twice.
  EXPECT_EQ(ErrorCodeOf([&] { Execute(insert); }), STORE_REMOTECOMMLOST);
  TQueryStatement& select = Statement(database, "SELECT ID FROM People WHERE ID >= 20 ORDER BY ID");
  // The first loss cleared the flag, so it is set anew. It is cleared again by the first try of
  // the SELECT, and the second try gets its reply.
  dropExecuteReply_ = true;
  TDataCursor* result = Execute(select);
  ASSERT_NE(result, nullptr);
  // The 40 shows that the INSERT took effect although its caller got an error, and it is there
  // just once.
  EXPECT_EQ(Ids(*result), (std::vector<int32_t>{20, 40}));
}

TEST_F(TRemoteSqlTest, ProceduresRunForTheirUsersWithProgressAndResults) {
  components_->Engine().OnServerProcedure = [](TObject*, TStoreSession* Session,
                                               const std::string& Name) {
    // The same parameter list carries the input in and the results out. Both inputs are copied to
    // locals first, because Clear below empties the list before the results are added.
    TStoreParams& params = Session->ProcedureParams();
    const int32_t value = params.ParamByName("x")->AsInteger();
    std::string text = params.ParamByName("text")->AsString();
    uint8_t abort = 0;
    const auto& progress = Session->EngineSession()->ProcedureProgressHook();
    // The hook is called only when one is assigned, so the procedure also works for a session that
    // does not listen to progress.
    if (progress.Assigned()) progress.Procedure(progress.Owner, Name + " busy", 40, abort);
    params.Clear();
    params.AddParam("y")->SetAsInteger(2 * value);
    // The text comes back reversed, so a result that merely echoed the input would not pass.
    params.AddParam("back")->SetAsBlob(std::string(text.rbegin(), text.rend()));
  };
  std::string text(1500, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = char('A' + i % 26);
  // The client's parameters in the form a session sends: BLOBs by their index.
  TStoreParams input;
  input.AddParam("x")->SetAsInteger(21);
  input.AddParam("text")->SetAsBlob(text);
  TParamRecord built;
  input.BuildParamRecord(built);
  TServerProcedureData params;
  params.Descriptors = built.Descriptors;
  params.Record = built.Record;
  for (const FieldDescriptor& d : params.Descriptors) {
    // BLOB fields with a value are the ones to rewrite. A first byte of 0 marks a field without
    // one, which has no view to look up.
    if (d.FieldType() != kFieldTypeBlob || params.Record[d.Offset()] == 0) continue;
    // Four bytes at offset 5 of the field refer to a view that has meaning in this process alone.
    // It is looked up and its bytes are copied, so the data can travel.
    const TExternalValueView* view =
        FindExternalValueView(ReadLE<uint32_t>(&params.Record[d.Offset() + 5]));
    ASSERT_NE(view, nullptr);
    params.Blobs.emplace_back(view->Data, view->Data + view->Length);
    // The reference is replaced by the place of the copy in the BLOB list. With "text" as the one
    // BLOB, the list has one entry after the copy and the index written is 0.
    WriteLE<uint32_t>(&params.Record[d.Offset() + 5], uint32_t(params.Blobs.size() - 1));
  }

  TStoreSession& clerk = RemoteSession("clerk", "pw");
  Strings progress;
  // Set before the call, since the report arrives while CallServerProcedure is still waiting for
  // its results.
  clerk.OnRemoteProcedureProgress = [&](TObject*, const std::string& Status, uint16_t Percent,
                                        bool&) {
    progress.push_back(Status + " " + std::to_string(Percent));
  };
  TDataSession& session = *clerk.EngineSession();
  TServerProcedureData results;
  session.CallServerProcedure("Twice", params, results);
  EXPECT_EQ(progress, (Strings{"Twice busy 40"}));
  std::vector<std::unique_ptr<TExternalValueView>> views;
  // The way back: the indexes in the results become views again. The list of views has to live
  // until LoadParamRecord below has read the record.
  const std::vector<uint8_t> record = RecordWithBlobViews(results, views);
  TStoreParams output;
  output.LoadParamRecord(static_cast<int32_t>(results.Descriptors.size()), results.Descriptors,
                         record);
  ASSERT_EQ(output.Count(), 2);
  // The input was 21, so the doubled value is 42.
  EXPECT_EQ(output.ParamByName("y")->AsInteger(), 42);
  EXPECT_EQ(output.ParamByName("back")->AsString(), std::string(text.rbegin(), text.rend()));

  // Forbidden and unknown alike; the session goes on.
  for (const std::string name : {"Hidden", "Nowhere"}) {
    // Clerk is listed for "Hidden" without the right to execute, while "Nowhere" is not configured
    // at all. One code for both keeps a caller from learning which procedures exist.
    EXPECT_EQ(ErrorCodeOf([&] { session.CallServerProcedure(name, params, results); }), 11300)
        << name;
  }
  session.CallServerProcedure("Twice", params, results);
  // The results object has been used by the earlier calls; two descriptors show that a new call
  // replaces its content instead of adding to it.
  EXPECT_EQ(results.Descriptors.size(), 2u);
}

// The "Memory" database of a server session keeps its files in a folder of that session alone,
// made inside the configured temporary directory: a name reaches a file of that folder only,
// never one below it or elsewhere in the temporary directory, and another session's folder is
// out of reach. The folder goes with its session.
TEST_F(TRemoteSqlTest, AMemoryDatabaseReachesOnlyItsSessionsOwnFolder) {
  namespace fs = std::filesystem;
  const fs::path temp = Dir().path();
  fs::create_directories(temp / "somebody" / "else");
  // The files have the three columns of the table made below, so an import that did get out of the
  // folder would succeed and leave rows to be seen.
  std::ofstream(temp / "somebody" / "else" / "secret.txt") << "A,B,C\nsecret,of,somebody\n";
  std::ofstream(temp / "secret.txt") << "A,B,C\nsecret,of,nobody\n";
  // The session folders the temporary directory holds.
  const auto folders = [&] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(temp)) {
      // The prefix tells the session folders from "somebody", which stands in the same directory
      // and must not be counted.
      if (entry.is_directory() && entry.path().filename().string().starts_with("storesrv-")) {
        found.push_back(entry.path());
      }
    }
    return found;
  };
  const auto memory = [&](TStoreSession& Session) -> TStoreDatabase& {
    auto database = std::make_unique<TStoreDatabase>(nullptr);
    database->SetDatabaseName("Mem" + std::to_string(databases_.size()));
    database->SetSessionName(Session.SessionName());
    database->SetRemoteDatabase("Memory");
    database->Open();
    // The database joins the fixture's list, so TearDown closes it before the sessions.
    databases_.push_back(std::move(database));
    return *databases_.back();
  };
  const auto run = [&](TStoreDatabase& Database, const std::string& Text) {
    return ErrorCodeOf([&] { Query(Database, Text).ExecSQL(); });
  };
  const auto rows = [&](TStoreDatabase& Database) {
    TStoreQuery& query = Query(Database, "SELECT A, B, C FROM MemT");
    query.Open();
    return Rows(query);
  };

  TStoreDatabase& mine = memory(RemoteSession("clerk", "pw"));
  ASSERT_EQ(run(mine, "CREATE TABLE MemT (A VARCHAR(250), B VARCHAR(250), C VARCHAR(250))"), 0);
  // Four ways out of the folder: a path below it with either separator, a step up to its parent,
  // and an absolute path.
  const std::string outside[] = {"somebody/else/secret.txt", "somebody\\else\\secret.txt",
                                 "../secret.txt", (temp / "secret.txt").string()};
  for (const std::string& name : outside) {
    SCOPED_TRACE(name);
    // Through SQL the refusal arrives as a failed statement; the direct table requests further
    // down report the missing right itself.
    EXPECT_EQ(run(mine, "IMPORT TABLE MemT FROM \"" + name + "\""), STORE_SQLEXEC);
  }
  // The table's own requests are refused alike, as a right the user lacks.
  TStoreTable table(nullptr);
  table.SetSessionName(mine.SessionName());
  table.SetDatabaseName(mine.DatabaseName());
  table.SetTableName("MemT");
  for (const std::string& name : outside) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ErrorCodeOf([&] { table.ImportTable(name, ',', true, {}, "", "", '.'); }),
              STORE_REMOTENOTAUTH);
  }
  EXPECT_EQ(
      ErrorCodeOf([&] { table.ExportTable("somebody/written.txt", ',', true, {}, "", "", '.'); }),
      STORE_REMOTENOTAUTH);
  EXPECT_EQ(rows(mine), Strings{}) << "nothing read from outside the session's folder";
  // One row goes in, so the exports that follow have something to write and do not fail for want
  // of data.
  ASSERT_EQ(run(mine, "INSERT INTO MemT (A, B, C) VALUES ('mine', 'to', 'keep')"), 0);
  for (const std::string name : {"somebody/written.txt", "somebody/else/secret.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(run(mine, "EXPORT TABLE MemT TO \"" + name + "\""), STORE_SQLEXEC);
  }
  EXPECT_FALSE(fs::exists(temp / "somebody" / "written.txt"));
  std::string kept;
  std::getline(std::ifstream(temp / "somebody" / "else" / "secret.txt"), kept);
  EXPECT_EQ(kept, "A,B,C");

  // A file of the session's own folder is written there, in a folder only the server may enter.
  ASSERT_EQ(run(mine, "EXPORT TABLE MemT TO \"mine.txt\""), 0);
  const std::vector<fs::path> one = folders();
  // One session has used its "Memory" database so far, hence one folder.
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(fs::exists(one[0] / "mine.txt"));
  EXPECT_FALSE(fs::exists(temp / "mine.txt"));
  // The mask leaves the read, write and enter bits of owner, group and others; just the owner's
  // three may be set.
  EXPECT_EQ(fs::status(one[0]).permissions() & fs::perms::all, fs::perms::owner_all);

  // Another session has a folder of its own and finds nothing of the first one's there.
  TStoreSession& otherSession = RemoteSession("clerk", "pw");
  TStoreDatabase& other = memory(otherSession);
  // (The in-memory tables are the client process's, shared by its sessions; the files are not.)
  ASSERT_EQ(run(other, "CREATE TABLE Other (A VARCHAR(250), B VARCHAR(250), C VARCHAR(250))"), 0);
  // The plain file name is accepted as such but looked up in this session's own folder, where no
  // such file was written.
  EXPECT_NE(run(other, "IMPORT TABLE Other FROM \"mine.txt\""), 0);
  TStoreQuery& read = Query(other, "SELECT A FROM Other");
  read.Open();
  EXPECT_EQ(Rows(read), Strings{});
  EXPECT_EQ(folders().size(), 2u);

  // Logging out removes the session's folder with what it held.
  otherSession.Close();
  // The server clears the folder in its own time after the client has closed, so the test waits
  // for it. The comparison after this makes sure that the folder left is the first session's.
  EXPECT_TRUE(Host.WaitFor([&] { return folders().size() == 1; }));
  EXPECT_EQ(folders(), one);
}

// A remote client's SQL names tables as its server requests do: a table whose files are symbolic
// links planted in the database's folder is refused as a name that leaves it, whether read,
// written, made, renamed onto or locked, and nothing outside is read, made or changed.
TEST_F(TRemoteSqlTest, TablesWhoseFilesAreLinksAreRefusedToSql) {
  namespace fs = std::filesystem;
  const fs::path books = components_->dir.path() / "books";
  const fs::path elsewhere = components_->dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  for (const char* extension : {".dat", ".idx"}) {
    // The links lead to a whole copy of a good table. Without the check on links the statements
    // would work, so a refusal cannot come from a missing or broken file.
    fs::copy_file(books / (std::string("People") + extension),
                  elsewhere / (std::string("Stolen") + extension));
    fs::create_symlink(elsewhere / (std::string("Stolen") + extension),
                       books / (std::string("Stolen") + extension));
  }
  // This link points to a file that does not exist. Creating a table through it would make the
  // file outside, and its absence is checked at the end.
  fs::create_symlink(elsewhere / "Made.dat", books / "Made.dat");
  const auto bytesOf = [](const fs::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  // Read before any statement runs, as the measure for the comparison at the end.
  const std::string stolen = bytesOf(elsewhere / "Stolen.dat");
  TStoreDatabase& database = Database(true);
  const auto run = [&](const std::string& Text) {
    return ErrorCodeOf([&] { Query(database, Text).ExecSQL(); });
  };
  // "Stolen" stands for a table that is read, changed, locked or dropped, "Made" for one that a
  // statement would create or rename onto. DROP comes last, so the statements before it find the
  // links in place.
  const std::string refused[] = {
      "SELECT ID, Name FROM Stolen",
      "SELECT ID, Name INTO Made FROM People",
      "INSERT INTO Stolen (ID, Name) VALUES (99, 'planted')",
      "UPDATE Stolen SET Name = 'changed'",
      "DELETE FROM Stolen",
      "CREATE TABLE Made (ID INTEGER)",
      "RENAME TABLE Docs TO Made",
      "EMPTY TABLE Stolen",
      "START TRANSACTION WITH Stolen",
      "DROP TABLE Stolen",
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ErrorCodeOf([&] {
                TStoreQuery& query = Query(database, text);
                // The plain SELECT yields rows and is opened. The SELECT with INTO does not match
                // this prefix, as INTO follows the column list, and is executed like the other
                // statements.
                if (text.starts_with("SELECT ID, Name FROM")) {
                  query.Open();
                } else {
                  query.ExecSQL();
                }
              }),
              STORE_SQLEXEC);
  }
  EXPECT_EQ(bytesOf(elsewhere / "Stolen.dat"), stolen);
  EXPECT_FALSE(fs::exists(elsewhere / "Made.dat")) << "nothing made outside";
  // The DROP must not have removed the link either, so the refusal covers the entry in the folder
  // as well as the file behind it.
  EXPECT_TRUE(fs::is_symlink(books / "Stolen.dat"));
  // The database's own tables answer as before.
  EXPECT_EQ(run("UPDATE People SET Name = 'kept' WHERE ID = 1"), 0);
}

}  // namespace
}  // namespace tablestore::server_testing
