// Saving a SELECT's result as a table: canned and live results, the saved columns and indexes,
// a destination that exists, is in use or is the source itself, another database, the progress
// reported, and the statements that have no result to save.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/sql/tests/sql_tables.h"
#include "tablestore/sql/tests/sql_test_support.h"
#include "tablestore/storage/engine_errors.h"

namespace tablestore::sql_test {
namespace {

class ResultSaveTest : public TSqlTest {
 protected:
  void SetUp() override {
    MakeTable(*database_, "t", {{"a"}, {"b"}, {"s", kFieldTypeString, 10}}, {{1}});
    InsertRows(*database_, "t",
               {{"1", "10", "x"}, {"2", "20", "y"}, {"2", "NULL", "x"}, {"3", "30", "z"}});
    MakeTable(*database_, "old", {{"k"}});
    InsertRows(*database_, "old", {{"7"}, {"8"}});
  }

  TQueryStatement& Run(const std::string& Text, bool Live = false) {
    statement_ = std::make_unique<TQueryStatement>(*database_);
    statement_->SetRequestLive(Live);
    statement_->Prepare(Text, 1, 1);
    TDataCursor* result = nullptr;
    statement_->Execute(result, 0, {}, {}, false, false, false);
    return *statement_;
  }

  // The visible column names of a table and its rows in its primary-index order, columns joined
  // by " | ".
  static std::vector<std::string> Columns(TDataDirectory& Database, const std::string& Name) {
    TDataCursor cursor(Database);
    cursor.SetTableName(Name);
    cursor.OpenCursor();
    std::vector<std::string> names;
    for (int32_t i = 1; i <= cursor.GetFieldCount(); ++i) {
      if (!cursor.GetFieldDefAt(i).Hidden()) names.push_back(cursor.GetFieldDefAt(i).Name());
    }
    return names;
  }

  static std::vector<std::string> Rows(TDataDirectory& Database, const std::string& Name) {
    TDataCursor cursor(Database);
    cursor.SetTableName(Name);
    cursor.OpenCursor();
    std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
    std::vector<std::string> rows;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record) == 0) {
      std::string row;
      for (int32_t i = 1; i <= cursor.GetFieldCount(); ++i) {
        row += (i > 1 ? " | " : "") + FieldText(cursor, i, record);
      }
      rows.push_back(row);
    }
    return rows;
  }

  std::vector<std::filesystem::path> Files() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.dir())) {
      files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  // The error code SaveResult raises; 0 when it succeeds.
  int32_t SaveError(const std::string& DatabaseName, const std::string& TableName) {
    try {
      statement_->SaveResult(DatabaseName, TableName, false);
    } catch (const EStoreEngineError& e) {
      return e.ErrorCode();
    }
    return 0;
  }
};

TEST_F(ResultSaveTest, ACannedResultIsSavedWithItsVisibleColumnsOrderAndIndexes) {
  TQueryStatement& statement =
      Run("SELECT s, SUM(a) AS total, AVG(b) FROM t GROUP BY s ORDER BY 2 DESC");
  statement.SaveResult("", "saved", false);
  // The work column of AVG stays behind; the rows come in the result's order.
  EXPECT_EQ(Columns(*database_, "saved"), (std::vector<std::string>{"s", "total", "Average Of b"}));
  EXPECT_EQ(Rows(*database_, "saved"),
            (std::vector<std::string>{"x | 3 | 10", "z | 3 | 30", "y | 2 | 20"}));
  TDataCursor saved(*database_);
  saved.SetTableName("saved");
  saved.OpenCursor();
  EXPECT_TRUE(saved.IndexNameExists("GroupBy"));
  EXPECT_EQ(saved.GetIndexDef(0).FieldNumber(0), 2);
  EXPECT_FALSE(saved.Temporary());
  saved.CloseCursor();
  // Each saved record's hash is that of the saved fields, without the work column.
  saved.SetExclusive(true);
  EXPECT_TRUE(saved.RepairTable(true, false, false, false, false));
  // The result itself is still there to be read, and a later execution can be saved again.
  EXPECT_EQ(statement.GetResultCursor()->GetRecordCount(), 3);
  TDataCursor* result = nullptr;
  statement.Execute(result, 0, {}, {}, false, false, false);
  statement.SaveResult("", "saved", false);
  EXPECT_EQ(Rows(*database_, "saved").size(), 3U);
}

TEST_F(ResultSaveTest, ALiveResultSavesTheFilteredRowsOfItsSource) {
  TQueryStatement& statement = Run("SELECT * FROM t WHERE a > 1", true);
  ASSERT_TRUE(statement.ResultIsLive());
  statement.SaveResult("", "saved", false);
  EXPECT_EQ(Rows(*database_, "saved"),
            (std::vector<std::string>{"2 | 20 | y", "2 | NULL | x", "3 | 30 | z"}));
  EXPECT_EQ(Rows(*database_, "t").size(), 4U);
}

TEST_F(ResultSaveTest, DestinationsThatExistAreInUseOrAreTheSource) {
  const std::vector<std::string> resultRows = {"2", "2", "3"};
  const struct {
    const char* Name;
    bool Live;
    std::string Table;
    bool HoldTable;
    int32_t Code;
  } cases[] = {
      {"an existing table is replaced", false, "old", false, 0},
      {"a table in use is refused", false, "old", true, STORE_OSEACCES},
      {"a live result onto its own source is refused", true, "t", false, STORE_OSEACCES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts from the fixture's tables.
    if (!database_->TableExists("t", false)) SetUp();
    Run(c.Live ? "SELECT * FROM t WHERE a > 1" : "SELECT a FROM t WHERE a > 1 ORDER BY a", c.Live);
    ASSERT_EQ(statement_->ResultIsLive(), c.Live);
    const std::vector<std::string> before = Rows(*database_, c.Table);
    const std::vector<std::filesystem::path> files = Files();
    TDataCursor holder(*database_);
    if (c.HoldTable) {
      holder.SetTableName(c.Table);
      holder.OpenCursor();
    }
    EXPECT_EQ(SaveError("", c.Table), c.Code);
    holder.CloseCursor();
    if (c.Code == 0) {
      EXPECT_EQ(Rows(*database_, c.Table), resultRows);
    } else {
      EXPECT_EQ(Rows(*database_, c.Table), before);
    }
    // Nothing is left behind under another name.
    EXPECT_EQ(Files(), files);
    statement_.reset();
    database_->DeleteTable("t");
    database_->DeleteTable("old");
  }
}

TEST_F(ResultSaveTest, AnotherDatabaseTakesTheTableUnderItsName) {
  const std::string other = (std::filesystem::path(dir_.dir()) / "other").string();
  std::filesystem::create_directory(other);
  Run("SELECT b, s FROM t WHERE b IS NOT NULL ORDER BY b");
  statement_->SaveResult(other, "copy", false);
  TDataDirectory* database = session_.OpenDataDirectory(other, other);
  EXPECT_EQ(Rows(*database, "copy"), (std::vector<std::string>{"10 | x", "20 | y", "30 | z"}));
  session_.CloseDataDirectory(database, false);
  EXPECT_FALSE(database_->TableExists("copy", false));
  // A directory that does not exist makes no table anywhere.
  EXPECT_NE(SaveError(other + "/missing", "copy"), 0);
  EXPECT_FALSE(std::filesystem::exists(other + "/missing"));
}

TEST_F(ResultSaveTest, AnEncryptedResultIsSavedEncryptedAndOpensOnlyWithItsPassword) {
  // The password was lent to the session only while the result table was made; the copy is
  // made from the open result all the same, and leaves the password with nobody.
  Run("SELECT a, s FROM t WHERE a = 1 ENCRYPTED WITH 'secret'");
  ASSERT_FALSE(session_.HasPassword("secret"));
  statement_->SaveResult("", "saved", false);
  EXPECT_FALSE(session_.HasPassword("secret"));
  statement_.reset();

  // Without the password the session's hook is asked, and its no refuses the table.
  int32_t asked = 0;
  bool supply = false;
  session_.SetPasswordHandler(nullptr, [&](TObject*, TDataSession& Session) {
    ++asked;
    if (supply) Session.AddPassword("secret");
    return supply;
  });
  TDataCursor saved(*database_);
  saved.SetTableName("saved");
  int32_t refusal = 0;
  try {
    saved.OpenCursor();
  } catch (const EStoreEngineError& e) {
    refusal = e.ErrorCode();
  }
  EXPECT_EQ(refusal, STORE_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(asked, 1);

  // The hook that supplies it opens the table.
  supply = true;
  saved.OpenCursor();
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(saved.GetTableEncrypted());
  EXPECT_EQ(saved.GetTablePassword(), "secret");
  saved.CloseCursor();
  EXPECT_EQ(Rows(*database_, "saved"), std::vector<std::string>{"1 | x"});
}

TEST_F(ResultSaveTest, TheCopysProgressReachesTheStatement) {
  InsertRows(*database_, "t", std::vector<std::vector<std::string>>(60, {"5", "50", "q"}));
  TQueryStatement& statement = Run("SELECT a, b FROM t WHERE a > 1");
  std::vector<uint16_t> reported;
  statement.SetProgressCallback(nullptr,
                                [&](TObject*, TQueryStatement& Sender, uint16_t PercentDone) {
                                  EXPECT_EQ(&Sender, &statement);
                                  reported.push_back(PercentDone);
                                });
  statement.SaveResult("", "saved", true);
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), 100);
  for (size_t i = 1; i < reported.size(); ++i) EXPECT_GT(reported[i], reported[i - 1]);
  EXPECT_EQ(Rows(*database_, "saved").size(), 63U);
}

TEST_F(ResultSaveTest, OnlyAnExecutedSelectHasAResultToSave) {
  const struct {
    const char* Text;
    bool Execute;
  } cases[] = {
      {"SELECT a FROM t", false},
      {"START TRANSACTION", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    statement_ = std::make_unique<TQueryStatement>(*database_);
    statement_->Prepare(c.Text, 1, 1);
    if (c.Execute) {
      TDataCursor* result = nullptr;
      statement_->Execute(result, 0, {}, {}, false, false, false);
    }
    EXPECT_EQ(SaveError("", "saved"), STORE_SQLEXEC);
    EXPECT_FALSE(database_->TableExists("saved", false));
    if (database_->InTransaction()) database_->Rollback();
  }
  // A statement that never prepared.
  statement_ = std::make_unique<TQueryStatement>(*database_);
  EXPECT_EQ(SaveError("", "saved"), STORE_SQLEXEC);
}

}  // namespace
}  // namespace tablestore::sql_test
