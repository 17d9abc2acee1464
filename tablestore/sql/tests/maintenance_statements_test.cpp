// Running the definition, maintenance and transaction statements: IF EXISTS and IF NOT EXISTS,
// DROP INDEX of the primary index, the callbacks each kind reports through, the rows affected,
// an EXPORT and IMPORT round trip, and what a server client's statement may reach.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/rtl/testing/temp_dir.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/sql/tests/sql_tables.h"
#include "tablestore/sql/tests/sql_test_support.h"
#include "tablestore/storage/engine_errors.h"
#include "tablestore/testing/engine_error_code.h"

namespace tablestore::sql_test {
namespace {

using testing_support::ErrorCodeOf;

// The statement callbacks by name.
enum TCallback { kAbortProgress, kProgress, kSteppedProgress, kDataLost, kLog };
using TCallbacks = std::set<TCallback>;

// Binary mode keeps the line ends as written, which the header checks need because they compare up
// to "\r\n". A file that can't be opened reads as an empty string, so those comparisons fail
// rather than crash.
std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Shared fixture: statements go through Run, the callbacks leave their traces in fired_ and
// losses_, and Rows and IndexNames read the table back through cursors of their own, so a result
// is checked independently of the statement that made it.
class MaintenanceStatementsTest : public TSqlTest {
 protected:
  // Prepares and executes Text as a fresh statement of the test's database.
  TQueryStatement& Run(const std::string& Text) {
    // Assigning here destroys the statement of the previous call, so the reference Run returns is
    // good only until the next Run.
    statement_ = std::make_unique<TQueryStatement>(*database_);
    WireCallbacks(*statement_);
    statement_->Prepare(Text, 1, 1);
    TDataCursor* result = nullptr;
    statement_->Execute(result, 0, {}, {}, false, false, false);
    // The statements given to Run yield no cursor. A SELECT does, so the tests that need one
    // prepare and execute it by hand.
    EXPECT_EQ(result, nullptr) << Text;
    return *statement_;
  }
  // The engine error Run raises; 0 when none.
  int32_t RunError(const std::string& Text) {
    // An exception leaves Run before its result check. The failed statement stays in statement_
    // until it is replaced or reset.
    return ErrorCodeOf([&] { Run(Text); });
  }

  // Every callback records its call; the data-lost one answers with Continue_.
  void WireCallbacks(TQueryStatement& Statement) {
    // Read on each Run, so a test can build its tables with callbacks and then switch them off for
    // the statements it is about.
    if (!wired_) return;
    // fired_ is a set: however often a callback is called it counts once, and the order of calls
    // is not kept. The abort flag is left untouched.
    Statement.SetAbortProgressCallback(nullptr, [this](TObject*, TQueryStatement&, uint16_t,
                                                       bool&) { fired_.insert(kAbortProgress); });
    Statement.SetProgressCallback(nullptr, [this](TObject*, TQueryStatement&, uint16_t Percent) {
      EXPECT_LE(Percent, 100);
      fired_.insert(kProgress);
    });
    Statement.SetSteppedProgressCallback(
        nullptr, [this](TObject*, TQueryStatement&, const std::string&, uint16_t) {
          fired_.insert(kSteppedProgress);
        });
    Statement.SetDataLostCallback(
        nullptr, [this](TObject*, TQueryStatement&, uint8_t Cause, const std::string& Context,
                        bool& Continue, bool&) {
          fired_.insert(kDataLost);
          // to_string promotes the uint8_t to int, so cause 1 gives the digit "1" and not a
          // control character. With the context OneName the entry reads "1 OneName".
          losses_.push_back(std::to_string(Cause) + " " + Context);
          // The answer is looked up when the callback is called, so a test sets continue_ before
          // the Run it should apply to.
          Continue = continue_;
        });
    Statement.SetLogCallback(nullptr, [this](TObject*, TQueryStatement&, const std::string& Text) {
      EXPECT_FALSE(Text.empty());
      fired_.insert(kLog);
    });
  }

  // The values of the table's records in its primary order, one text per record.
  std::vector<std::string> Rows(const std::string& Table) {
    // The cursor is local and gone when Rows returns. Many statements are refused while another
    // cursor is open on the table, so one kept here would make the next Run fail.
    TDataCursor cursor(*database_);
    cursor.SetTableName(Table);
    cursor.OpenCursor();
    // The record size is asked for only after OpenCursor, once the table's structure is known to
    // the cursor.
    std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
    std::vector<std::string> rows;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record) == 0) {
      std::string row;
      // Fields are numbered from 1, and the separator goes before each field but the first. The
      // second ledger record becomes "2|food|-12.5": the trailing zero of -12.50 does not come
      // back.
      for (int32_t i = 1; i <= cursor.GetFieldCount(); ++i) {
        row += (i == 1 ? "" : "|") + FieldText(cursor, i, record);
      }
      rows.push_back(row);
    }
    return rows;
  }
  std::vector<std::string> IndexNames(const std::string& Table) {
    TDataCursor cursor(*database_);
    cursor.SetTableName(Table);
    cursor.OpenCursor();
    std::vector<std::string> names;
    for (int32_t slot = 1; slot <= cursor.GetIndexCount(); ++slot) {
      names.push_back(cursor.GetIndexDef(slot).Name());
    }
    // The primary index is not among the slots counted from 1, so it is put in front under a fixed
    // name. The ledger gives PRIMARY, ByName; without its key HasDefaultPrimaryIndex is true and
    // only ByName is left.
    if (!cursor.HasDefaultPrimaryIndex()) names.insert(names.begin(), "PRIMARY");
    return names;
  }
  // A quoted path of the test's directory.
  std::string PathOf(const std::string& Name) const {
    // The quotes make the whole path one name for the parser. Checks on the file system use
    // dir_.dir() directly, since the quotes would become part of the file name there.
    return "\"" + dir_.dir() + "/" + Name + "\"";
  }

  // A small ledger with a primary key and a secondary index.
  void MakeLedger() {
    Run("CREATE TABLE ledger (id INTEGER, name VARCHAR(10), amount DECIMAL(10,2), PRIMARY KEY "
        "(id))");
    Run("CREATE INDEX ByName ON ledger (name)");
    InsertRows(*database_, "ledger", {{"1", "rent", "500.00"}, {"2", "food", "-12.50"}});
  }

  // wired_ and continue_ steer the callbacks, while fired_ and losses_ collect across statements
  // until a test clears them.
  bool wired_ = true;
  TCallbacks fired_;
  std::vector<std::string> losses_;
  bool continue_ = true;
};

TEST_F(MaintenanceStatementsTest, IfExistsAndIfNotExistsDecideWhetherAStatementWorks) {
  MakeLedger();
  // Taken once for the whole loop: no case may change the ledger, whether it is skipped or fails.
  const std::vector<std::string> rows = Rows("ledger");
  const struct {
    std::string Text;
    bool Fails;
  } cases[] = {
      {"CREATE TABLE IF NOT EXISTS ledger (x INTEGER)", false},
      {"CREATE INDEX IF NOT EXISTS ByName ON ledger (amount)", false},
      {"ALTER TABLE IF EXISTS gone ADD x INTEGER", false},
      {"EMPTY TABLE IF EXISTS gone", false},
      {"OPTIMIZE TABLE IF EXISTS gone", false},
      {"EXPORT TABLE IF EXISTS gone TO " + PathOf("gone.txt"), false},
      {"IMPORT TABLE IF EXISTS gone FROM " + PathOf("gone.txt"), false},
      {"VERIFY TABLE IF EXISTS gone", false},
      {"REPAIR TABLE IF EXISTS gone", false},
      {"UPGRADE TABLE IF EXISTS gone", false},
      {"DROP TABLE IF EXISTS gone", false},
      {"RENAME TABLE IF EXISTS gone TO other", false},
      {"DROP INDEX IF EXISTS ledger.missing", false},
      {"CREATE TABLE ledger (x INTEGER)", true},
      {"CREATE INDEX ByName ON ledger (amount)", true},
      {"EMPTY TABLE gone", true},
      {"OPTIMIZE TABLE gone", true},
      {"EXPORT TABLE gone TO " + PathOf("gone.txt"), true},
      {"VERIFY TABLE gone", true},
      {"DROP TABLE gone", true},
      {"RENAME TABLE gone TO other", true},
      {"DROP INDEX ledger.missing", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const int32_t code = RunError(c.Text);
    if (c.Fails) {
      EXPECT_NE(code, 0);
      // A parse error would also be a nonzero code, so a misspelt case could pass for a refused
      // one. This rules that out.
      EXPECT_NE(code, STORE_SQLPARSE);
    } else {
      EXPECT_EQ(code, 0);
    }
    // These checks hold for both outcomes: a skipped statement and a refused one alike leave the
    // records, the index names and the directory as they were, with no export file begun.
    EXPECT_EQ(Rows("ledger"), rows);
    EXPECT_EQ(IndexNames("ledger"), (std::vector<std::string>{"PRIMARY", "ByName"}));
    EXPECT_FALSE(database_->TableExists("gone", false));
    EXPECT_FALSE(database_->TableExists("other", false));
    EXPECT_FALSE(std::filesystem::exists(dir_.dir() + "/gone.txt"));
  }
  // The loop only asks for some error, so three codes are pinned down here.
  EXPECT_EQ(RunError("CREATE TABLE ledger (x INTEGER)"), STORE_TABLEEXISTS);
  EXPECT_EQ(RunError("CREATE INDEX ByName ON ledger (amount)"), STORE_INDEXEXISTS);
  EXPECT_EQ(RunError("DROP INDEX ledger.missing"), STORE_INVALIDINDEXNAME);
}

TEST_F(MaintenanceStatementsTest, TableNamesThatNameNoTableOfTheDatabaseAreRefused) {
  MakeLedger();
  // Names of the direct entries only, without descending, which is enough to notice a file or
  // folder that appears or vanishes.
  const auto listing = [](const std::string& Directory) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Directory)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  };
  // The parent is watched too, because names such as ".." and "../y" would take effect there and
  // not in the database's directory. Nothing else may add or remove entries in it while the loop
  // runs.
  const std::string parent = std::filesystem::path(dir_.dir()).parent_path().string();
  const std::set<std::string> files = listing(dir_.dir());
  const std::set<std::string> parentFiles = listing(parent);
  const struct {
    std::string Text;
    std::string Named;
  } refused[] = {
      {"CREATE TABLE \"..\" (x INTEGER)", ".."},
      {"CREATE TABLE \".\" (x INTEGER)", "."},
      {"CREATE TABLE \"x/\" (x INTEGER)", "x/"},
      {"CREATE TABLE \".dat\" (x INTEGER)", ".dat"},
      {"RENAME TABLE ledger TO \"../y\"", "../y"},
      {"RENAME TABLE ledger TO \"/etc/passwd\"", "/etc/passwd"},
      {"RENAME TABLE ledger TO \"x/\"", "x/"},
      {"RENAME TABLE ledger TO \"..\"", ".."},
      {"DROP TABLE \"..\"", ".."},
      {"EMPTY TABLE \"ledger/\"", "ledger/"},
      {"SELECT * INTO \"x/\" FROM ledger", "x/"},
      {"SELECT * FROM \"ledger/\"", "ledger/"},
      {"INSERT INTO \"..\" VALUES (1)", ".."},
      {"START TRANSACTION WITH ledger, \"..\"", ".."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.Text);
    statement_ = std::make_unique<TQueryStatement>(*database_);
    // The try covers both calls, so a name may be refused while preparing or while executing. Run
    // is not used because the message is checked as well as the code.
    try {
      statement_->Prepare(c.Text, 1, 1);
      TDataCursor* result = nullptr;
      statement_->Execute(result, 0, {}, {}, false, false, false);
      ADD_FAILURE() << "accepted";
    } catch (const EStoreEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), STORE_SQLEXEC);
      // The message quotes the name as the statement gave it, "x/" with its slash, and not a
      // tidied form.
      EXPECT_EQ(e.ContextMessage(), "Invalid table name " + c.Named);
    }
    // The statement is destroyed before the checks, so the directories are listed with nothing of
    // it still alive.
    statement_.reset();
    // Matters for the START TRANSACTION case: its first table is valid and only the second is
    // refused, yet no transaction may be left open.
    EXPECT_FALSE(database_->InTransaction());
    EXPECT_EQ(listing(dir_.dir()), files);
    EXPECT_EQ(listing(parent), parentFiles);
  }
  EXPECT_EQ(Rows("ledger").size(), 2U);
  // A database written before the table still names the table.
  Run("CREATE TABLE " + PathOf("kept") + " (x INTEGER)");
  // The table was created by its full path and is now found as plain kept, so the directory part
  // was not made part of its name.
  Run("RENAME TABLE kept TO kept2");
  EXPECT_TRUE(database_->TableExists("kept2", false));
  Run("DROP TABLE " + PathOf("kept2"));
  EXPECT_FALSE(database_->TableExists("kept2", false));
  statement_ = std::make_unique<TQueryStatement>(*database_);
  // The doubled backslash is one in the SQL text, giving memory\copy. Here the part before the
  // separator names another database, not a folder.
  statement_->Prepare("SELECT * INTO \"memory\\copy\" FROM ledger", 1, 1);
  TDataCursor* result = nullptr;
  statement_->Execute(result, 0, {}, {}, false, false, false);
  EXPECT_EQ(statement_->RowsAffected(), 2);
  // Comparing addresses works because asking the session for a database that is already open gives
  // the same object. That shows the copy went to the Memory database and not to the test's own.
  EXPECT_EQ(&result->Database(), session_.OpenDataDirectory("Memory", ""));
  session_.CloseDataDirectory(&result->Database(), false);
}

TEST_F(MaintenanceStatementsTest, DropIndexPrimaryDropsTheKeyOnlyWhenThereIsOne) {
  MakeLedger();
  // Written primary here and PRIMARY below, and byname for ByName: index names are matched without
  // regard to case.
  Run("DROP INDEX ledger.primary");
  EXPECT_EQ(IndexNames("ledger"), (std::vector<std::string>{"ByName"}));
  // The records stay, now in RecordID order.
  EXPECT_EQ(Rows("ledger"), (std::vector<std::string>{"1|rent|500", "2|food|-12.5"}));
  // The key is already gone, so IF EXISTS makes this do nothing. In particular it must not fall
  // back on the remaining ByName.
  EXPECT_EQ(RunError("DROP INDEX IF EXISTS ledger.PRIMARY"), 0);
  EXPECT_EQ(IndexNames("ledger"), (std::vector<std::string>{"ByName"}));
  Run("DROP INDEX IF EXISTS ledger.byname");
  EXPECT_TRUE(IndexNames("ledger").empty());
}

TEST_F(MaintenanceStatementsTest, EachKindReportsThroughItsOwnCallbacks) {
  MakeLedger();
  const std::string file = PathOf("ledger.csv");
  // The cases run in order and build on each other: copy is created, filled from the exported
  // file, indexed, emptied, renamed to spare and dropped. The ALTER gives the ledger a fourth
  // column first, so the export lists the three columns that copy has.
  const struct {
    std::string Text;
    TCallbacks Fired;
    int32_t RowsAffected;
  } cases[] = {
      {"CREATE TABLE copy (id INTEGER, name VARCHAR(10), amount DECIMAL(10,2))", {}, 0},
      {"ALTER TABLE ledger ADD note VARCHAR(5)", {kProgress}, 0},
      {"OPTIMIZE TABLE ledger ON ByName NOBACKUP", {kProgress}, 2},
      {"EXPORT TABLE ledger TO " + file + " COLUMNS (id, name, amount)", {kProgress}, 2},
      {"IMPORT TABLE copy FROM " + file, {kProgress}, 2},
      {"VERIFY TABLE copy", {kSteppedProgress, kLog}, 0},
      {"REPAIR TABLE copy FORCEINDEXREBUILD", {kSteppedProgress, kLog}, 0},
      {"UPGRADE TABLE copy", {kLog}, 0},
      {"CREATE INDEX ByAmount ON copy (amount)", {kProgress}, 0},
      {"DROP INDEX copy.ByAmount", {}, 0},
      {"EMPTY TABLE copy", {}, 2},
      {"RENAME TABLE copy TO spare", {}, 0},
      {"DROP TABLE spare", {}, 0},
      {"START TRANSACTION", {}, 0},
      {"ROLLBACK", {}, 0},
      {"START TRANSACTION WITH ledger", {}, 0},
      {"COMMIT WORK FLUSH", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    // Cleared for each case, since MakeLedger and the earlier cases have left their own entries.
    fired_.clear();
    EXPECT_EQ(Run(c.Text).RowsAffected(), c.RowsAffected);
    // The sets must be equal, so a callback that fires without being listed fails the case just as
    // a missing one does.
    EXPECT_EQ(fired_, c.Fired);
  }
  EXPECT_FALSE(database_->TableExists("spare", false));
  EXPECT_EQ(Rows("ledger"), (std::vector<std::string>{"1|rent|500|NULL", "2|food|-12.5|NULL"}));
}

// The data-lost callback decides; an answer not to go on leaves the table as it was.
TEST_F(MaintenanceStatementsTest, TheDataLostCallbackDecidesWhatAStructureChangeMayLose) {
  MakeLedger();
  // Record 3 repeats the name of record 1, so a unique index on name cannot hold both.
  InsertRows(*database_, "ledger", {{"3", "rent", "7.00"}});
  continue_ = false;
  // Run and not RunError: declining in the callback ends the statement without an exception. The
  // single entry in losses_ shows that it was asked once and then stopped.
  Run("CREATE UNIQUE INDEX OneName ON ledger (name)");
  EXPECT_EQ(losses_, (std::vector<std::string>{"1 OneName"}));
  EXPECT_EQ(IndexNames("ledger"), (std::vector<std::string>{"PRIMARY", "ByName"}));
  EXPECT_EQ(Rows("ledger").size(), 3u);
  losses_.clear();
  Run("ALTER TABLE ledger DROP amount");
  // A dropped column is reported with cause 3 and the column's name, where the duplicate key had
  // cause 1 and the index's name.
  EXPECT_EQ(losses_, (std::vector<std::string>{"3 amount"}));
  EXPECT_EQ(Rows("ledger").size(), 3u);
  EXPECT_EQ(Rows("ledger").front(), "1|rent|500");

  continue_ = true;
  losses_.clear();
  fired_.clear();
  Run("CREATE UNIQUE INDEX OneName ON ledger (name)");
  EXPECT_EQ(fired_, (TCallbacks{kProgress, kDataLost}));
  EXPECT_EQ(losses_, (std::vector<std::string>{"1 OneName"}));
  // Record 3 is the one that goes: its name rent was already taken by record 1.
  EXPECT_EQ(Rows("ledger"), (std::vector<std::string>{"1|rent|500", "2|food|-12.5"}));
  losses_.clear();
  Run("ALTER TABLE ledger DROP amount");
  // Only the first entry is compared, so the test does not depend on how often a dropped column is
  // reported.
  EXPECT_EQ(losses_.front(), "3 amount");
  EXPECT_EQ(Rows("ledger"), (std::vector<std::string>{"1|rent", "2|food"}));
}

// Without a data-lost callback no row goes unasked: a change the rows cannot take raises the
// table's error and leaves the table, its rows and its indexes as they were; dropping a column
// is still done.
TEST_F(MaintenanceStatementsTest, WithoutADataLostCallbackAStructureChangeLosesNoRow) {
  MakeLedger();
  // One record breaks all three changes: its name repeats rent, against the unique index and the
  // new primary key, and its amount is NULL, against NOT NULL.
  InsertRows(*database_, "ledger", {{"3", "rent", "NULL"}});
  // Set after the ledger is built, so the statements from here on have no callbacks at all, not
  // only no data-lost one.
  wired_ = false;
  const std::vector<std::string> rows = Rows("ledger");
  const std::vector<std::string> indexes = IndexNames("ledger");
  const struct {
    const char* Text;
    int32_t Error;
  } cases[] = {
      {"CREATE UNIQUE INDEX OneName ON ledger (name)", STORE_KEYVIOL},
      {"ALTER TABLE ledger REDEFINE PRIMARY KEY (name)", STORE_KEYVIOL},
      {"ALTER TABLE ledger REDEFINE amount DECIMAL(10,2) NOT NULL", STORE_REQDERR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(RunError(c.Text), c.Error);
    EXPECT_EQ(Rows("ledger"), rows);
    EXPECT_EQ(IndexNames("ledger"), indexes);
  }
  Run("ALTER TABLE ledger DROP amount");
  // The repeated name stays, because dropping a column removes values but no record.
  EXPECT_EQ(Rows("ledger"), (std::vector<std::string>{"1|rent", "2|food", "3|rent"}));
}

TEST_F(MaintenanceStatementsTest, ExportAndImportCarryTheChosenColumnsInTheChosenFormats) {
  Run("CREATE TABLE src (id INTEGER, day DATE, amount DECIMAL(10,2), memo VARCHAR(20), "
      "skip INTEGER, PRIMARY KEY (id))");
  // The memo "rent; flat" contains the delimiter used below, so it comes back whole only if the
  // export protects it and the import undoes that.
  InsertRows(*database_, "src",
             {{"1", "2024-01-31", "1234.50", "rent; flat", "9"}, {"2", "NULL", "-3.25", "x", "8"}});
  // One string serves both directions, so the file is read by the same rules it was written with.
  // It leaves out skip and puts amount before day, unlike the table.
  const std::string options =
      " DELIMITER ';' WITH HEADERS COLUMNS (id, amount, day, memo) DATE 'dd/mm/yyyy' "
      "DECIMAL ','";
  EXPECT_EQ(Run("EXPORT TABLE src TO " + PathOf("src.csv") + options).RowsAffected(), 2);
  const std::string text = ReadFile(dir_.dir() + "/src.csv");
  // The +1 keeps the line feed in the comparison. Without any line feed npos + 1 wraps to 0, the
  // piece is empty and the check fails.
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "id;amount;day;memo\r\n");
  EXPECT_NE(text.find("1;1234,5;31/01/2024;"), std::string::npos) << text;
  // No point anywhere means the decimal sign was replaced in every amount, -3.25 included.
  EXPECT_EQ(text.find('.'), std::string::npos) << text;

  Run("CREATE TABLE dst (id INTEGER, day DATE, amount DECIMAL(10,2), memo VARCHAR(20), "
      "skip INTEGER, PRIMARY KEY (id))");
  EXPECT_EQ(Run("IMPORT TABLE dst FROM " + PathOf("src.csv") + options).RowsAffected(), 2);
  // Values land by the column list and not by position in the table: amount and day are back in
  // their places, and skip, which the file does not carry, is NULL.
  EXPECT_EQ(Rows("dst"), (std::vector<std::string>{"1|2024-01-31|1234.5|rent; flat|NULL",
                                                   "2|NULL|-3.25|x|NULL"}));
  // Without a column list every field goes, in field order, in the default formats.
  Run("EXPORT TABLE src TO " + PathOf("all.csv") + " WITH HEADERS");
  const std::string all = ReadFile(dir_.dir() + "/all.csv");
  EXPECT_EQ(all.substr(0, all.find('\n') + 1), "id,day,amount,memo,skip\r\n");
  EXPECT_NE(all.find("1,2024-01-31,1234.5,"), std::string::npos) << all;
  // A damaged file stops the import; an unknown column stops the export before any file.
  std::ofstream(dir_.dir() + "/bad.csv") << "1,not a date,1,x,1\r\n";
  EXPECT_EQ(RunError("IMPORT TABLE dst FROM " + PathOf("bad.csv")), STORE_IMPORTERROR);
  EXPECT_NE(RunError("EXPORT TABLE src TO " + PathOf("none.csv") + " COLUMNS (nothere)"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_.dir() + "/none.csv"));
  EXPECT_NE(RunError("EXPORT TABLE src TO " + PathOf("no/such/dir/x.csv")), 0);
}

TEST_F(MaintenanceStatementsTest, OnlyASharedExportOrImportOrALookWorksBesideAnotherCursor) {
  MakeLedger();
  // Kept open to the end of the test, so each statement below meets a table that is already in
  // use.
  TDataCursor other(*database_);
  other.SetTableName("ledger");
  other.OpenCursor();
  const std::vector<std::string> rows = Rows("ledger");
  const struct {
    std::string Text;
    bool Works;
  } cases[] = {
      {"EXPORT TABLE ledger TO " + PathOf("shared.csv"), true},
      {"IMPORT TABLE ledger FROM " + PathOf("empty.csv"), true},
      // IF NOT EXISTS finds the index by a shared look.
      {"CREATE INDEX IF NOT EXISTS ByName ON ledger (amount)", true},
      {"EXPORT TABLE ledger EXCLUSIVE TO " + PathOf("alone.csv"), false},
      {"IMPORT TABLE ledger EXCLUSIVE FROM " + PathOf("empty.csv"), false},
      {"CREATE INDEX ByAmount ON ledger (amount)", false},
      {"DROP INDEX ledger.ByName", false},
      {"ALTER TABLE ledger ADD x INTEGER", false},
      {"EMPTY TABLE ledger", false},
      {"OPTIMIZE TABLE ledger", false},
      {"REPAIR TABLE ledger", false},
      {"RENAME TABLE ledger TO other", false},
      {"DROP TABLE ledger", false},
  };
  // Creates an empty file. The shared import can then succeed without adding a record, and the
  // same row check fits all cases.
  std::ofstream(dir_.dir() + "/empty.csv");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    // Only success or failure is compared, as the kinds need not fail with the same code.
    EXPECT_EQ(RunError(c.Text) == 0, c.Works);
    EXPECT_EQ(Rows("ledger"), rows);
    EXPECT_EQ(IndexNames("ledger"), (std::vector<std::string>{"PRIMARY", "ByName"}));
  }
  // The exclusive export was refused before it created its file.
  EXPECT_FALSE(std::filesystem::exists(dir_.dir() + "/alone.csv"));
  EXPECT_TRUE(std::filesystem::exists(dir_.dir() + "/shared.csv"));
}

// Records the rights a right check is asked for, refusing one of them.
struct TRightGate : TObject {
  std::vector<int32_t> Asked;
  // -1 stands for refusing nothing, so the gate then only records.
  int32_t Refused = -1;
};

TEST_F(MaintenanceStatementsTest, AServerClientNeedsTheRightOfTheKindBeforeAnythingIsDone) {
  MakeLedger();
  TRightGate gate;
  // The handler captures nothing and reaches the gate through Owner, which is why TRightGate
  // derives from TObject. It records the right before refusing it, so the refused one is last in
  // Asked.
  session_.SetRightCheckHandler(&gate, [](TObject* Owner, TDataDirectory& Database, int32_t Right) {
    auto& gate = *static_cast<TRightGate*>(Owner);
    gate.Asked.push_back(Right);
    if (Right == gate.Refused) {
      DataEngine()->RaiseError(STORE_REMOTENOTAUTH,
                               {.User = "guest", .Database = Database.GetDatabaseName()});
    }
  });
  // Declared after MakeLedger, so the ledger is built before the server scope begins. It lasts to
  // the end of the test.
  const TServerEngineScope server;
  const struct {
    std::string Text;
    int32_t Right;
  } cases[] = {
      {"CREATE TABLE t (a INTEGER)", RightCreate},
      {"ALTER TABLE ledger ADD x INTEGER", RightAlter},
      {"EMPTY TABLE ledger", RightDelete},
      {"OPTIMIZE TABLE ledger", RightMaintain},
      {"EXPORT TABLE ledger TO \"out.csv\"", RightRead},
      {"IMPORT TABLE ledger FROM \"out.csv\"", RightInsert},
      {"VERIFY TABLE ledger", RightMaintain},
      {"REPAIR TABLE ledger", RightMaintain},
      {"UPGRADE TABLE ledger", RightMaintain},
      {"DROP TABLE ledger", RightDrop},
      {"RENAME TABLE ledger TO other", RightRename},
      {"CREATE INDEX ByAmount ON ledger (amount)", RightCreate},
      {"DROP INDEX ledger.ByName", RightDrop},
  };
  const std::vector<std::string> rows = Rows("ledger");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    gate.Asked.clear();
    gate.Refused = c.Right;
    EXPECT_EQ(RunError(c.Text), STORE_REMOTENOTAUTH);
    // A statement may ask for other rights first, so only the last is compared: the refusal ends
    // the statement there.
    EXPECT_EQ(gate.Asked.back(), c.Right);
    // Also read in the case that refuses RightRead, so it relies on a cursor opened directly not
    // being stopped by the gate.
    EXPECT_EQ(Rows("ledger"), rows);
    EXPECT_EQ(IndexNames("ledger"), (std::vector<std::string>{"PRIMARY", "ByName"}));
    EXPECT_FALSE(database_->TableExists("t", false));
    EXPECT_FALSE(std::filesystem::exists(dir_.dir() + "/out.csv"));
  }
  // A transaction asks for no right of its kind from a user who may change records; one who may
  // not is refused as if it asked for the right to update them (it would keep every writer out).
  gate.Refused = -1;
  // Read and delete without insert or update: one right to change records is enough to start a
  // transaction unasked.
  database_->SetUserRights(RightBit(RightRead) | RightBit(RightDelete));
  gate.Asked.clear();
  Run("START TRANSACTION");
  Run("COMMIT");
  EXPECT_TRUE(gate.Asked.empty());
  database_->SetUserRights(RightBit(RightRead));
  gate.Refused = RightUpdate;
  EXPECT_EQ(RunError("START TRANSACTION"), STORE_REMOTENOTAUTH);
  // The whole list is compared, so exactly one right was asked for, and nothing before it.
  EXPECT_EQ(gate.Asked, std::vector<int32_t>{RightUpdate});
  EXPECT_FALSE(database_->InTransaction());
}

TEST_F(MaintenanceStatementsTest, AServerClientTransfersOnlyInsideItsDatabasesDirectory) {
  MakeLedger();
  const TServerEngineScope server;
  std::filesystem::create_directory(dir_.dir() + "/sub");
  const std::string outside = ::testing::TempDir() + "/outside.csv";
  for (const std::string& name :
       {outside, std::string("../ledger.csv"), std::string("sub/../../ledger.csv"),
        std::string("..\\ledger.csv"), std::string("C:ledger.csv"), std::string("\\ledger.csv"),
        // The database's own files are not the client's to write or read.
        std::string("ledger.DAT"), std::string("sub/other.idx"), std::string("store.lck"),
        // Nor its journals (one a client wrote would be undone into its tables) and their lists
        // of repairs.
        std::string("store-1-0.jnl"), std::string("store-7-2.JNL.repaired")}) {
    SCOPED_TRACE(name);
    // Both directions are tried with each name, since reading a foreign file is refused just like
    // writing one.
    for (const char* statement : {"EXPORT TABLE ledger TO ", "IMPORT TABLE ledger FROM "}) {
      try {
        // The parentheses are needed: they build a std::string first, while statement + "\"" would
        // add two pointers and not compile.
        Run(statement + ("\"" + name + "\""));
        ADD_FAILURE() << "no error";
      } catch (const EStoreEngineError& e) {
        // The database's own files get the same error and wording as paths that lead outside, with
        // the name repeated as the client wrote it.
        EXPECT_EQ(e.ErrorCode(), STORE_SQLEXEC);
        EXPECT_EQ(e.ContextMessage(),
                  "The file " + name + " is not inside the directory of the Main database");
      }
    }
  }
  EXPECT_FALSE(std::filesystem::exists(outside));
  // A name inside the directory is taken from it, also in a folder of its own.
  EXPECT_EQ(Run("EXPORT TABLE ledger TO \"sub/ledger.csv\"").RowsAffected(), 2);
  EXPECT_TRUE(std::filesystem::exists(dir_.dir() + "/sub/ledger.csv"));
  // Emptied first, so the keys 1 and 2 don't collide with the imported ones and the two records
  // counted at the end can only come from the file.
  Run("EMPTY TABLE ledger");
  // Same file as above, but bracketed and with a backslash: both separators and both ways of
  // quoting lead to sub/ledger.csv.
  EXPECT_EQ(Run("IMPORT TABLE ledger FROM [sub\\ledger.csv]").RowsAffected(), 2);
  EXPECT_EQ(Rows("ledger").size(), 2u);
}

}  // namespace
}  // namespace tablestore::sql_test
