// The query component over real tables: scripts run by Open and ExecSQL, statement errors with
// their place in the script, OnQueryError continuing or ending a script, the rollback of a
// transaction the script started, parameters (from the text, by name, from a master), live
// results, and preparing and unpreparing.
#include "tablestore/components/store_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/data_source.h"
#include "platform/data/db_consts.h"
#include "tablestore/components/store_consts.h"
#include "tablestore/components/store_database.h"
#include "tablestore/components/store_table.h"
#include "tablestore/components/tests/components_test_support.h"
#include "tablestore/components/tests/store_dataset_test_support.h"
#include "tablestore/storage/store_engine_error.h"

namespace tablestore {
namespace {

using testing_support::Raised;
using testing_support::StartedComponents;
using testing_support::TestTableDefinition;

using Strings = std::vector<std::string>;

// People (ID unique, Name) with Ann, Bob and Cy, and Notes (ID, Text) for people 2 and 3, in
// a database the test holds open.
class StoreQueryTest : public ::testing::Test {
 protected:
  // The tables are created first, and the database is then opened by its directory, the same name
  // that Table and Query give their components. A transaction started by a script therefore shows
  // in database_.
  void SetUp() override {
    testing_support::CreateTables(
        components_.Default(), components_.Directory(),
        {{"People",
          TestTableDefinition({{"ID", ftInteger, 0, true}, {"Name", ftString, 10}}, {"ID"})},
         {"Notes", TestTableDefinition({{"ID", ftInteger, 0, true}, {"Text", ftString, 20}})}});
    database_ = components_.Default().OpenDatabase(components_.Directory());
    auto people = Table("People");
    people->Open();
    people->AppendRecord({Variant(1), Variant("Ann")});
    people->AppendRecord({Variant(2), Variant("Bob")});
    people->AppendRecord({Variant(3), Variant("Cy")});
    auto notes = Table("Notes");
    notes->Open();
    notes->AppendRecord({Variant(2), Variant("two")});
    notes->AppendRecord({Variant(3), Variant("three")});
  }
  void TearDown() override { components_.Default().CloseDatabase(database_); }

  // Returns the table unopened, so that a test can still choose an index before opening it.
  std::unique_ptr<TStoreTable> Table(const std::string& Name) {
    auto table = std::make_unique<TStoreTable>(nullptr);
    table->SetDatabaseName(components_.Directory());
    table->SetTableName(Name);
    return table;
  }
  // Works through a table of its own, yet the row belongs to a transaction that is open on the
  // database at that moment. The rollback test depends on this.
  void AddPerson(int32_t Id, const std::string& Name) {
    auto people = Table("People");
    people->Open();
    people->AppendRecord({Variant(Id), Variant(Name)});
  }

  std::unique_ptr<TStoreQuery> Query(const std::string& Text) {
    auto query = std::make_unique<TStoreQuery>(nullptr);
    query->SetDatabaseName(components_.Directory());
    // The text is set last. Assigning it already builds the parameter list, so a test can use
    // ParamByName before anything is prepared or opened.
    query->SQL().SetText(Text);
    return query;
  }
  // The first field of every record, as texts.
  static Strings Column(TDataSet& DataSet, const std::string& Field) {
    // Walks from the first record to Eof and leaves the cursor there; a test that goes on to edit
    // must position the dataset again.
    Strings values;
    DataSet.First();
    while (!DataSet.Eof()) {
      values.push_back(DataSet.FieldByName(Field)->AsString());
      DataSet.Next();
    }
    return values;
  }
  // Used as a temporary, the table lives until the end of the full expression, so a later check
  // opens a new one and reads the stored rows afresh.
  std::unique_ptr<TStoreTable> Opened(const std::string& Name) {
    auto table = Table(Name);
    table->Open();
    return table;
  }

  StartedComponents components_;
  TStoreDatabase* database_ = nullptr;
};

TEST_F(StoreQueryTest, AScriptRunsEachStatementAndOpensTheLastSelect) {
  auto query = Query("START TRANSACTION;\nSELECT * FROM People WHERE ID > 1");
  query->Open();
  EXPECT_TRUE(database_->InTransaction());
  EXPECT_EQ(Column(*query, "Name"), (Strings{"Bob", "Cy"}));
  // The first statement describes the query again once the script ran.
  EXPECT_EQ(query->StatementText().find("START"), 0u);
  // The result is closed before the rollback ends the transaction it was opened in.
  query->Close();
  database_->Rollback();
  EXPECT_EQ(query->Holds(), 0);
  // Open prepared the query itself, so Close undoes that too. A query prepared by an explicit
  // Prepare stays prepared after Close.
  EXPECT_FALSE(query->Prepared());
}

TEST_F(StoreQueryTest, AnUpdateThenASelectShowsTheChangedRows) {
  auto query = Query("UPDATE People SET Name = 'Abe' WHERE ID = 1;\nSELECT Name FROM People");
  query->Open();
  // The SELECT runs after the UPDATE of the same script and already sees its row.
  EXPECT_EQ(Column(*query, "Name"), (Strings{"Abe", "Bob", "Cy"}));
  query->Close();
  auto update = Query("UPDATE People SET Name = :name WHERE ID = :id");
  update->ParamByName("name")->SetAsString("Bea");
  update->ParamByName("id")->SetAsInteger(2);
  update->ExecSQL();
  // An UPDATE has no result to show, so ExecSQL leaves the query closed and gives up its holds on
  // the database.
  EXPECT_FALSE(update->Active());
  EXPECT_EQ(update->Holds(), 0);
  EXPECT_EQ(Column(*Opened("People"), "Name"), (Strings{"Abe", "Bea", "Cy"}));
}

TEST_F(StoreQueryTest, MaintenanceStatementsReportThroughTheEventsOfTheirKind) {
  auto query = Query("VERIFY TABLE People;\nCREATE INDEX ByName ON People (Name)");
  Strings fired;
  query->OnVerifyLog = [&](TObject*, const std::string&) { fired.push_back("verify log"); };
  query->OnVerifyProgress = [&](TObject*, const std::string&, uint16_t) {
    fired.push_back("verify progress");
  };
  query->OnIndexProgress = [&](TObject*, uint16_t) { fired.push_back("index progress"); };
  // Nothing in this script alters a table, so this handler must stay silent; it shows that
  // progress is sorted by the kind of statement.
  query->OnAlterProgress = [&](TObject*, uint16_t) { fired.push_back("alter progress"); };
  query->ExecSQL();
  EXPECT_NE(std::find(fired.begin(), fired.end(), "verify log"), fired.end());
  EXPECT_NE(std::find(fired.begin(), fired.end(), "verify progress"), fired.end());
  EXPECT_NE(std::find(fired.begin(), fired.end(), "index progress"), fired.end());
  EXPECT_EQ(std::find(fired.begin(), fired.end(), "alter progress"), fired.end());

  // An alteration asks OnDataLost; an answer not to go on keeps the table as it was.
  for (const bool carryOn : {false, true}) {
    // The refusing round must come first. It leaves the Text field in place for the second round,
    // which then really drops it.
    SCOPED_TRACE(carryOn);
    auto alter = Query("ALTER TABLE Notes DROP Text");
    std::vector<TDataLossCause> causes;
    alter->OnDataLost = [&](TObject* Sender, TDataLossCause Cause, const std::string& Context,
                            bool& Continue, bool& StopAsking) {
      EXPECT_EQ(Sender, alter.get());
      EXPECT_EQ(Context, "Text");
      causes.push_back(Cause);
      // The answer decides the outcome: false keeps the field, true lets it go. In both rounds
      // ExecSQL returns without raising.
      Continue = carryOn;
      // The single cause expected below fits this answer, which ends the asking after the first
      // call.
      StopAsking = true;
    };
    alter->ExecSQL();
    EXPECT_EQ(causes, (std::vector<TDataLossCause>{dlFieldDeleted}));
    EXPECT_EQ(Opened("Notes")->FindField("Text") != nullptr, !carryOn);
  }
}

TEST_F(StoreQueryTest, AScriptWithoutAResultRunsButDoesNotOpen) {
  auto opened = Query("SELECT * FROM People;\nSTART TRANSACTION");
  // The last statement yields no result, so Open raises, but only after the whole script has run.
  // The transaction it started stays open, unlike after a statement that fails.
  EXPECT_EQ(Raised([&] { opened->Open(); }), SCreateTableHandle);
  EXPECT_FALSE(opened->Active());
  EXPECT_EQ(opened->Holds(), 0);
  EXPECT_TRUE(database_->InTransaction());

  // The transaction belongs to the database and not to the query that started it, so another query
  // can end it.
  auto executed = Query("ROLLBACK");
  executed->ExecSQL();
  EXPECT_FALSE(executed->Active());
  EXPECT_EQ(executed->Holds(), 0);
  EXPECT_FALSE(database_->InTransaction());

  auto select = Query("SELECT Name FROM People WHERE ID = 2");
  // ExecSQL on a SELECT leaves its result open. That is why the second ExecSQL on this query, at
  // the end of the test, is refused with SDataSetOpen.
  select->ExecSQL();
  EXPECT_TRUE(select->Active());
  EXPECT_EQ(Column(*select, "Name"), (Strings{"Bob"}));

  EXPECT_EQ(Raised([&] { Query("")->ExecSQL(); }), SNoSQLStatement);
  EXPECT_EQ(Raised([&] { select->ExecSQL(); }), SDataSetOpen);
}

TEST_F(StoreQueryTest, OnQueryErrorEndsOrContinuesTheScript) {
  struct Case {
    std::string what;
    bool handler;
    bool abort;
    bool raised;
    bool thirdRan;
  };
  // The second statement names a field that does not exist. The third starts a transaction, so
  // InTransaction tells afterwards whether the script got that far.
  const std::vector<Case> cases = {
      {"no handler", false, false, true, false},
      {"a handler that aborts", true, true, false, false},
      {"a handler that goes on", true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto query =
        Query("SELECT * FROM People;\nSELECT * FROM People WHERE Nothing = 1;\nSTART TRANSACTION");
    std::vector<int32_t> lines;
    int32_t afterExecute = 0;
    // Counts a failed statement as well: aborting at the second gives 2, going on to the third
    // gives 3.
    query->AfterExecute = [&](TObject*) { ++afterExecute; };
    if (c.handler) {
      query->OnQueryError = [&](TObject* Sender, const Exception& E, bool& Abort) {
        EXPECT_EQ(Sender, query.get());
        // The handler receives the base Exception, and the line is known only to the engine's own
        // error type. The expected list {2} also proves that the cast worked and that the handler
        // ran once.
        if (auto* engine = dynamic_cast<const EStoreEngineError*>(&E)) {
          lines.push_back(engine->Line());
        }
        Abort = c.abort;
      };
    }
    EXPECT_EQ(Raised([&] { query->ExecSQL(); }) != "(nothing raised)", c.raised);
    EXPECT_EQ(database_->InTransaction(), c.thirdRan);
    if (c.handler) {
      EXPECT_EQ(lines, (std::vector<int32_t>{2}));
      EXPECT_EQ(afterExecute, c.abort ? 2 : 3);
    }
    EXPECT_EQ(query->Holds(), 0);
    // A transaction left over from the case that goes on would make the next case's InTransaction
    // check meaningless.
    if (database_->InTransaction()) database_->Rollback();
  }
}

TEST_F(StoreQueryTest, ErrorsTellTheirLineAndColumnInTheScript) {
  auto query = Query("SELECT * FROM People;\n\n  SELECT * FROM People WHERE Nothing = 1");
  try {
    query->Open();
    FAIL() << "the script ran";
  } catch (const EStoreEngineError& E) {
    // Lines count from the start of the script, with the empty second line included. The statement
    // begins at column 3 after two blanks, so an error further inside it must lie beyond 3.
    EXPECT_EQ(E.Line(), 3);
    EXPECT_GT(E.Column(), 3);
  }
  EXPECT_FALSE(query->Active());
  EXPECT_EQ(query->Holds(), 0);
}

TEST_F(StoreQueryTest, AnErrorAtTheEndOfTheTextIsOnItsLastTypedLine) {
  // The string list ends its text with a line break nobody typed; an error found at the end of
  // the statement is on the last line typed, just after its last character.
  struct Case {
    const char* Text;
    int32_t Line;
    int32_t Column;
  };
  // The columns are the length of the last typed line plus one: "SELECT * FROM People WHERE" has
  // 26 characters and gives 27, "FROM People WHERE" has 17 and gives 18. The pair \r\n counts as
  // one line break.
  const Case cases[] = {
      {"SELECT * FROM People WHERE", 1, 27},
      {"SELECT *\r\nFROM People WHERE", 2, 18},
      {"SELECT * FROM People;\nSELECT * FROM People WHERE", 2, 27},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    auto query = Query(c.Text);
    try {
      query->Open();
      // Records the failure and lets the remaining cases run, where FAIL would leave the test.
      ADD_FAILURE() << "the statement ran";
    } catch (const EStoreEngineError& E) {
      EXPECT_EQ(E.ErrorCode(), STORE_SQLPARSE);
      EXPECT_EQ(E.Line(), c.Line);
      EXPECT_EQ(E.Column(), c.Column);
      // The place must also be readable in the message text, with the same numbers as the
      // properties.
      EXPECT_NE(E.Message().find(" at line " + std::to_string(c.Line) + ", column " +
                                 std::to_string(c.Column)),
                std::string::npos)
          << E.Message();
    }
  }
}

TEST_F(StoreQueryTest, AFailedScriptRollsBackOnlyATransactionItStarted) {
  struct Case {
    std::string what;
    std::string script;
    int32_t handler;  // 0 none, 1 aborts, 2 goes on
    bool before;      // a transaction of the caller's is open when the script runs
    Strings names;
    bool inTransaction;
  };
  // The second statement's BeforeExecute adds Dee inside whatever transaction is open.
  const std::vector<Case> cases = {
      {"started and failed",
       "START TRANSACTION;\nSELECT * FROM People;\nSELEC",
       0,
       false,
       {"Ann", "Bob", "Cy"},
       false},
      {"started, failed and aborted",
       "START TRANSACTION;\nSELECT * FROM People;\nSELEC",
       1,
       false,
       {"Ann", "Bob", "Cy"},
       false},
      {"started, failed and gone on",
       "START TRANSACTION;\nSELECT * FROM People;\nSELEC",
       2,
       false,
       {"Ann", "Bob", "Cy", "Dee"},
       true},
      {"committed before the failure",
       "START TRANSACTION;\nSELECT * FROM People;\nCOMMIT;\nSELEC",
       0,
       false,
       {"Ann", "Bob", "Cy", "Dee"},
       false},
      {"the caller's transaction",
       "SELECT ID FROM People;\nSELECT * FROM People;\nSELEC",
       0,
       true,
       {"Ann", "Bob", "Cy", "Dee"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.before) database_->StartTransaction();
    auto query = Query(c.script);
    int32_t statement = 0;
    query->BeforeExecute = [&](TObject*) {
      // BeforeExecute fires once per statement, so the count reaches 2 just before the second one.
      // By then the START TRANSACTION of the first has taken effect.
      if (++statement == 2) AddPerson(4, "Dee");
    };
    if (c.handler > 0) {
      query->OnQueryError = [&](TObject*, const Exception&, bool& Abort) {
        Abort = c.handler == 1;
      };
    }
    const std::string raised = Raised([&] { query->ExecSQL(); });
    // With a handler the error does not leave ExecSQL, whether the handler aborts or goes on;
    // without one it does.
    EXPECT_EQ(raised == "(nothing raised)", c.handler > 0) << raised;
    EXPECT_EQ(database_->InTransaction(), c.inTransaction);
    // Commits whatever the script left open, so that Dee's row is kept for the check below and the
    // next case starts without a transaction.
    if (database_->InTransaction()) database_->Commit();
    EXPECT_EQ(Column(*Opened("People"), "Name"), c.names);
    auto people = Table("People");
    people->SetIndexName("ByID");
    people->Open();
    // Dee is present only in the cases without a rollback. FindKey looks up the ID through the
    // index chosen above, and removing her restores the three people for the next case.
    if (people->FindKey({Variant(4)})) people->Delete();
  }
}

TEST_F(StoreQueryTest, ParametersComeFromTheTextByName) {
  auto query = Query("SELECT Name FROM People\nWHERE ID = :key1 OR ID = :key2\nOR ID = :key3");
  // The three items exist before Open, because assigning the text parsed it.
  ASSERT_EQ(query->Params().Count(), 3);
  query->ParamByName("key1")->SetAsInteger(1);
  // key1 and key2 get the same value, yet Ann appears once: the conditions are joined by OR over
  // each row.
  query->ParamByName("key2")->SetAsInteger(1);
  query->ParamByName("key3")->SetAsInteger(3);
  query->Open();
  EXPECT_EQ(Column(*query, "Name"), (Strings{"Ann", "Cy"}));
  EXPECT_EQ(Raised([&] { query->ParamByName("key4"); }), "Parameter 'key4' not found");

  // With ParamCheck off a ':' in a quoted text makes no parameter.
  auto quoted = std::make_unique<TStoreQuery>(nullptr);
  quoted->SetDatabaseName(components_.Directory());
  // Must come before the text is assigned, since that is the moment when parameters are looked
  // for.
  quoted->SetParamCheck(false);
  quoted->SQL().SetText("SELECT Name FROM People WHERE Name <> 'a:b' AND ID < 3");
  EXPECT_EQ(quoted->Params().Count(), 0);
  quoted->Open();
  EXPECT_EQ(Column(*quoted, "Name"), (Strings{"Ann", "Bob"}));
}

TEST_F(StoreQueryTest, ALiveResultIsTheSourceTablesRows) {
  auto query = Query("SELECT * FROM People WHERE ID >= 2");
  EXPECT_FALSE(query->ResultIsLive());
  // Asking for a live result has to precede Open; ResultIsLive answers true only for the result
  // that was opened.
  query->SetRequestLive(true);
  query->Open();
  EXPECT_TRUE(query->ResultIsLive());
  EXPECT_FALSE(query->ReadOnly());
  EXPECT_EQ(Column(*query, "ID"), (Strings{"2", "3"}));
  // Column left the cursor at the end, so this goes back to Bob, the first row with an ID of at
  // least 2.
  query->First();
  query->Edit();
  query->FieldByName("Name")->SetAsString("Bo");
  query->Post();
  query->Close();
  query->UnPrepare();
  EXPECT_EQ(query->Holds(), 0);
  EXPECT_EQ(Column(*Opened("People"), "Name"), (Strings{"Ann", "Bo", "Cy"}));

  // This query does not ask for a live result and so gets a canned one, with its rows in the
  // requested order.
  auto canned = Query("SELECT ID, Name FROM People ORDER BY Name DESC");
  canned->Prepare();
  EXPECT_TRUE(canned->Prepared());
  // Preparing alone already takes two holds on the database, before a result is open.
  EXPECT_EQ(canned->Holds(), 2);
  canned->Open();
  EXPECT_FALSE(canned->ResultIsLive());
  EXPECT_EQ(Column(*canned, "Name"), (Strings{"Cy", "Bo", "Ann"}));
  // An open result blocks UnPrepare, so the order is Close first. Close keeps what the explicit
  // Prepare set up, and only UnPrepare releases the holds.
  EXPECT_EQ(Raised([&] { canned->UnPrepare(); }), SDataSetOpen);
  canned->Close();
  EXPECT_TRUE(canned->Prepared());
  canned->UnPrepare();
  EXPECT_FALSE(canned->Prepared());
  EXPECT_EQ(canned->Holds(), 0);
}

// A live result of a column list or with expressions: its fields are the select items, edits of
// a plain column reach the table and a computed column cannot be written.
TEST_F(StoreQueryTest, ColumnListsAndExpressionsAreLive) {
  // Every case edits its first row. In the first one Ann's ID goes from 1 to 7, so by ID she moves
  // behind Bob and Cy: {"2|Bob", "3|Cy", "7|Ann"}.
  const struct {
    const char* Text;
    Strings Rows;
    const char* Edited;
    const char* Value;
    Strings Table;  // People's rows afterwards, by ID
  } cases[] = {
      {"SELECT ID FROM People", {"1", "2", "3"}, "ID", "7", {"2|Bob", "3|Cy", "7|Ann"}},
      {"SELECT Name, ID FROM People WHERE ID > 1",
       {"Bob|2", "Cy|3"},
       "Name",
       "Bo",
       {"1|Ann", "2|Bo", "3|Cy"}},
      {"SELECT ID, UPPER(Name) AS U FROM People",
       {"1|ANN", "2|BOB", "3|CY"},
       "ID",
       "5",
       {"2|Bob", "3|Cy", "5|Ann"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    auto query = Query(c.Text);
    query->SetRequestLive(true);
    query->Open();
    EXPECT_TRUE(query->ResultIsLive());
    Strings rows;
    for (query->First(); !query->Eof(); query->Next()) {
      std::string row;
      for (int32_t i = 0; i < query->FieldCount(); ++i) {
        // Joins the fields in select order, so a row also shows the order of the columns: "SELECT
        // Name, ID" gives "Bob|2" and not "2|Bob".
        row += (i > 0 ? "|" : "") + query->Fields().Fields(i)->AsString();
      }
      rows.push_back(row);
    }
    EXPECT_EQ(rows, c.Rows);
    query->First();
    query->Edit();
    // Only the third case has a column U; for the others FindField returns null and the check is
    // passed over.
    if (TField* computed = query->FindField("U")) {
      EXPECT_TRUE(computed->ReadOnly());
      EXPECT_FALSE(Raised([&] { computed->SetAsString("x"); }).empty());
    }
    // The value is given as text for both kinds of column, so "7" is converted when the edited
    // field is the integer ID.
    query->FieldByName(c.Edited)->SetAsString(c.Value);
    query->Post();
    // The edit changed ID and left Name alone, so the computed column still reads "ANN" after
    // Post.
    if (TField* computed = query->FindField("U")) EXPECT_EQ(computed->AsString(), "ANN");
    query->Close();
    // A second query reads the rows back, sorted by ID, so the check depends neither on the live
    // result nor on the storage order.
    auto people = Query("SELECT ID, Name FROM People ORDER BY ID");
    people->Open();
    Strings table;
    for (people->First(); !people->Eof(); people->Next()) {
      table.push_back(people->FieldByName("ID")->AsString() + "|" +
                      people->FieldByName("Name")->AsString());
    }
    EXPECT_EQ(table, c.Table);
    people->Close();
    // People as it was for the next case.
    auto restore = Query(
        "DELETE FROM People; INSERT INTO People VALUES (1, 'Ann'); "
        "INSERT INTO People VALUES (2, 'Bob'); INSERT INTO People VALUES (3, 'Cy')");
    // Runs the DELETE and the three INSERTs as one script. Deleting first matters because ID is
    // unique and the old rows still hold some of these values.
    restore->ExecSQL();
  }
}

// A live result that shows RecordID (named RecordID_1 beside the system column): it reads each
// record's number and cannot be written, while the other columns edit the table through it. A live
// result is no sequenced view of its table (its positions are the table's), a canned one is.
TEST_F(StoreQueryTest, ALiveResultShowsRecordIdsBesideItsEditableColumns) {
  auto query = Query("SELECT RecordID, Name, RecordHash FROM People WHERE ID > 1");
  query->SetRequestLive(true);
  query->Open();
  ASSERT_TRUE(query->ResultIsLive());
  EXPECT_FALSE(query->IsSequenced());
  // Ann is record 1 and is filtered out, so the numbers start at 2: they are those of the table
  // and not a count of the result's rows.
  EXPECT_EQ(Column(*query, "RecordID_1"), (Strings{"2", "3"}));
  EXPECT_EQ(Column(*query, "Name"), (Strings{"Bob", "Cy"}));
  // Moves to Cy, the row edited below.
  query->Last();
  EXPECT_FALSE(query->FieldByName("RecordHash_1")->IsNull());
  query->Edit();
  TField* recordId = query->FieldByName("RecordID_1");
  EXPECT_TRUE(recordId->ReadOnly());
  EXPECT_FALSE(Raised([&] { recordId->SetAsInteger(9); }).empty());
  query->FieldByName("Name")->SetAsString("Cyd");
  query->Post();
  // The edit went to the same record, so its number is still 3 after Post.
  EXPECT_EQ(recordId->AsInteger(), 3);
  query->Close();
  EXPECT_EQ(Column(*Opened("People"), "Name"), (Strings{"Ann", "Bob", "Cyd"}));

  auto canned = Query("SELECT RecordID, Name FROM People ORDER BY Name");
  canned->Open();
  EXPECT_TRUE(canned->IsSequenced());
  // The names sorted upwards, Ann, Bob and Cyd, happen to follow the order of the records, hence
  // 1, 2, 3.
  EXPECT_EQ(Column(*canned, "RecordID_1"), (Strings{"1", "2", "3"}));
}

TEST_F(StoreQueryTest, ADetailQueryFollowsItsMaster) {
  TStoreTable people(nullptr);
  people.SetDatabaseName(components_.Directory());
  people.SetTableName("People");
  TDataSource source(nullptr);
  source.SetDataSet(&people);
  // The parameter carries the name of the master's field, which is how it gets the ID of the
  // current person.
  auto notes = Query("SELECT Text FROM Notes WHERE ID = :ID");
  notes->SetDataSource(&source);
  // notes already depends on people through source. Making people depend on notes would close the
  // circle, so the assignment is refused and people keeps no master.
  EXPECT_EQ(Raised([&] {
              TDataSource back(nullptr);
              back.SetDataSet(notes.get());
              people.SetMasterSource(&back);
            }),
            SCircularDataLink);
  people.Open();
  notes->Open();
  Strings seen;
  // notes is opened once and never reopened here; moving the master is enough to bring its rows up
  // to date.
  for (people.First(); !people.Eof(); people.Next()) {
    const Strings texts = Column(*notes, "Text");
    // Ann has no note, so her detail result is empty and "-" marks it.
    seen.push_back(texts.empty() ? "-" : texts[0]);
  }
  EXPECT_EQ(seen, (Strings{"-", "two", "three"}));
  // The value came from the master and was not assigned by the test, so the parameter does not
  // count as bound and can change with the next master row.
  EXPECT_FALSE(notes->Params().Items(0)->Bound());
}

}  // namespace
}  // namespace tablestore
