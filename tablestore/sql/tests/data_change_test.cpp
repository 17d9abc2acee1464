// INSERT, UPDATE and DELETE over small tables: the statement's own transaction and its commit
// interval with aborts, errors and outer transactions, records changed once, BLOB values,
// record locks of other sessions, statements that read the table they change, and the dates and
// times a statement or a filter writes as text.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "tablestore/cursor/data_cursor.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/sql/tests/sql_tables.h"
#include "tablestore/sql/tests/sql_test_support.h"
#include "tablestore/storage/engine_errors.h"

namespace tablestore::sql_test {
namespace {

class DataChangeTest : public TSqlTest {
 protected:
  DataChangeTest() { session_.SetProgressSteps(100); }

  // Prepares and runs the statement; the rows it affected.
  int32_t Run(const std::string& Sql) {
    statement_ = std::make_unique<TQueryStatement>(*database_);
    statement_->SetRequestLive(true);
    if (abortAt_ > 0) {
      statement_->SetAbortProgressCallback(
          nullptr, [this](TObject*, TQueryStatement&, uint16_t Percent, bool& Abort) {
            percents_.push_back(Percent);
            if (Percent >= abortAt_) Abort = true;
          });
    }
    statement_->Prepare(Sql, 1, 1);
    TDataCursor* result = nullptr;
    statement_->Execute(result, 0, {}, {}, false, false, false);
    return statement_->RowsAffected();
  }

  // The engine error code the statement raises; 0 when it runs.
  int32_t RunError(const std::string& Sql) {
    try {
      Run(Sql);
    } catch (const EStoreEngineError& e) {
      return e.ErrorCode();
    }
    return 0;
  }

  // Every row of the table in its physical order, the visible columns joined by " | ".
  std::vector<std::string> Rows(const std::string& Table) {
    TDataCursor cursor(*database_);
    cursor.SetTableName(Table);
    cursor.OpenCursor();
    std::vector<std::string> rows;
    std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
    cursor.SetIndexNumber(kNoActiveIndex);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record) == 0) {
      std::string row;
      for (int32_t n = 1; n <= cursor.GetTableFieldCount(); ++n) {
        const FieldDescriptor& field = cursor.GetTableFieldDefAt(n);
        if (field.Hidden()) continue;
        row += (row.empty() ? "" : " | ") + ValueText(cursor, field, record);
      }
      rows.push_back(row);
    }
    return rows;
  }

  // A BLOB's contents, or the field's value as text.
  static std::string ValueText(TDataCursor& Cursor, const FieldDescriptor& Field,
                               std::vector<uint8_t>& Record) {
    if (Field.FieldType() != kFieldTypeBlob) {
      return FieldText(Cursor, Field.FieldNumber(), Record);
    }
    std::vector<uint8_t> reference(4);
    if (!Cursor.GetTableFieldValue(Field.FieldNumber(), Record, reference)) return "NULL";
    const int32_t size =
        Cursor.OpenBlob(Field.FieldNumber(), Record, kBlobOpenRead, {.ByTableField = true});
    std::string contents(static_cast<size_t>(size), '\0');
    Cursor.GetBlob(Field.FieldNumber(), Record, 0, size, contents.data(), true);
    Cursor.FreeBlob(Field.FieldNumber(), Record, true);
    return contents;
  }

  int32_t Count(const std::string& Table) { return static_cast<int32_t>(Rows(Table).size()); }

  // Source S of 2,500 numbered rows, empty target T of the same columns (K unique when asked).
  void MakeSourceAndTarget(bool UniqueTarget) {
    MakeTable(*database_, "S", {{"K"}, {"Name", kFieldTypeString, 10}});
    std::vector<std::vector<std::string>> rows;
    for (int32_t k = 1; k <= 2500; ++k) rows.push_back({std::to_string(k), "n"});
    InsertRows(*database_, "S", rows);
    MakeTable(
        *database_, "T", {{"K"}, {"Name", kFieldTypeString, 10}},
        UniqueTarget ? std::vector<std::vector<int16_t>>{{1}} : std::vector<std::vector<int16_t>>{},
        UniqueTarget);
  }

  int32_t abortAt_ = 0;
  std::vector<uint16_t> percents_;
};

TEST_F(DataChangeTest, AnAbortKeepsTheRowsOfTheLastIntermediateCommit) {
  MakeSourceAndTarget(false);
  const struct {
    const char* Commit;
    int32_t AbortAt;
    int32_t Kept;
  } cases[] = {
      // Commits after rows 1,000 and 2,000; the abort comes at row 1,500.
      {" COMMIT INTERVAL 1000", 60, 1000},
      {" COMMIT INTERVAL 700 FLUSH", 99, 2100},
      // No intermediate commits: everything goes.
      {" COMMIT INTERVAL 0", 60, 0},
      // Not aborted: everything stays.
      {"", 0, 2500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Commit) + " abort at " + std::to_string(c.AbortAt));
    Run("DELETE FROM T");
    abortAt_ = c.AbortAt;
    percents_.clear();
    EXPECT_EQ(Run(std::string("INSERT INTO T SELECT * FROM S") + c.Commit), c.Kept);
    abortAt_ = 0;
    EXPECT_EQ(Count("T"), c.Kept);
    if (c.AbortAt > 0) {
      // Reported in steps of 1 up to the abort, and no 100 after it.
      ASSERT_FALSE(percents_.empty());
      EXPECT_EQ(percents_.back(), c.AbortAt);
      EXPECT_EQ(percents_.front(), 1);
    }
  }
}

TEST_F(DataChangeTest, AnOuterTransactionIsCommittedOnlyByAWrittenInterval) {
  MakeSourceAndTarget(false);
  const struct {
    const char* Commit;
    int32_t AfterRollback;
  } cases[] = {
      {"", 0},
      {" COMMIT INTERVAL 0", 0},
      // The intermediate commits commit the outer transaction's work up to row 2,000.
      {" COMMIT INTERVAL 1000", 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Commit);
    Run("DELETE FROM T");
    Run("START TRANSACTION");
    EXPECT_EQ(Run(std::string("INSERT INTO T SELECT * FROM S") + c.Commit), 2500);
    EXPECT_TRUE(database_->InTransaction());
    Run("ROLLBACK");
    EXPECT_EQ(Count("T"), c.AfterRollback);
  }
}

TEST_F(DataChangeTest, AKeyViolationRollsBackToTheLastIntermediateCommit) {
  MakeSourceAndTarget(true);
  Run("INSERT INTO T (K, Name) VALUES (1200, 'old')");
  EXPECT_EQ(RunError("INSERT INTO T SELECT * FROM S COMMIT INTERVAL 1000"), STORE_KEYVIOL);
  EXPECT_EQ(statement_->RowsAffected(), 1000);
  EXPECT_FALSE(database_->InTransaction());
  EXPECT_EQ(Count("T"), 1001);
  // Inside an outer transaction the error leaves the transaction to its owner.
  Run("START TRANSACTION");
  EXPECT_EQ(RunError("INSERT INTO T SELECT * FROM S WHERE K > 1000"), STORE_KEYVIOL);
  EXPECT_TRUE(database_->InTransaction());
  Run("COMMIT");
  EXPECT_EQ(Count("T"), 1001 + 199);
}

TEST_F(DataChangeTest, TheDefaultIntervalFollowsTheDataBufferSize) {
  MakeSourceAndTarget(false);
  int32_t recordSize = 0;
  {
    TDataCursor cursor(*database_);
    cursor.SetTableName("T");
    cursor.OpenCursor();
    recordSize = cursor.GetPhysicalRecordSize();
  }
  TEngineSettings& settings = DataEngine()->Settings;
  const TEngineSettings saved = settings;
  // 2 x 50 records: an interval of 100 rows; the abort at row 1,550 keeps 1,500.
  settings.MaxTableDataBufferSize = recordSize * 50;
  abortAt_ = 62;
  EXPECT_EQ(Run("INSERT INTO T SELECT * FROM S"), 1500);
  EXPECT_EQ(Count("T"), 1500);
  // The buffer count bounds it: an interval of 7 rows.
  Run("DELETE FROM T");
  settings.MaxTableDataBufferCount = 7;
  abortAt_ = 1;
  EXPECT_EQ(Run("INSERT INTO T SELECT * FROM S"), 21);
  // A buffer smaller than a record still commits every row.
  Run("DELETE FROM T");
  settings.MaxTableDataBufferSize = 1;
  EXPECT_EQ(Run("INSERT INTO T SELECT * FROM S"), 25);
  settings = saved;
}

TEST_F(DataChangeTest, AnUpdateOfTheWalkedKeyChangesEachRecordOnce) {
  // K is the primary key: the walk is in its order, where each new key lies ahead.
  MakeTable(*database_, "T", {{"K"}, {"Name", kFieldTypeString, 10}}, {}, false, 1);
  InsertRows(*database_, "T", {{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "d"}});
  EXPECT_EQ(Run("UPDATE T SET K = K + 10 WHERE K > 0"), 4);
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{"11 | a", "12 | b", "13 | c", "14 | d"}));
  EXPECT_EQ(Run("UPDATE T SET K = K * 2"), 4);
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{"22 | a", "24 | b", "26 | c", "28 | d"}));
}

TEST_F(DataChangeTest, BlobValuesAreWrittenWholeAndNullEmptiesThem) {
  MakeTable(
      *database_, "T",
      {{"K"}, {"Notes", kFieldTypeBlob, 0, 0, kSubMemo}, {"Copy", kFieldTypeBlob, 0, 0, kSubMemo}});
  EXPECT_EQ(Run("INSERT INTO T VALUES (1, 'first note', NULL)"), 1);
  EXPECT_EQ(Run("INSERT INTO T (K) VALUES (2)"), 1);
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{"1 | first note | NULL", "2 | NULL | NULL"}));
  EXPECT_EQ(Run("UPDATE T SET Notes = 'a longer second note' WHERE K = 1"), 1);
  EXPECT_EQ(Run("UPDATE T SET Copy = Notes WHERE K = 1"), 1);
  EXPECT_EQ(Rows("T")[0], "1 | a longer second note | a longer second note");
  EXPECT_EQ(Run("UPDATE T SET Notes = NULL"), 2);
  // Cut to nothing, the BLOBs read as NULL.
  EXPECT_EQ(Rows("T"),
            (std::vector<std::string>{"1 | NULL | a longer second note", "2 | NULL | NULL"}));
}

TEST_F(DataChangeTest, AnUpdateMeetingALockedRecordCancelsItsEditAndLeavesNoLock) {
  session_.SetLockRetryCount(0);
  session_.SetLockWaitTime(0);
  MakeTable(*database_, "T", {{"K"}, {"Name", kFieldTypeString, 10}});
  InsertRows(*database_, "T", {{"1", "a"}, {"2", "b"}, {"3", "c"}});
  TDataSession& other = engine_.NewSession();
  other.SetLockRetryCount(0);
  other.SetLockWaitTime(0);
  TDataDirectory* otherDatabase = other.OpenDataDirectory("Other", dir_.dir());
  {
    TDataCursor holder(*otherDatabase);
    holder.SetTableName("T");
    holder.OpenCursor();
    std::vector<uint8_t> record(static_cast<size_t>(holder.GetRecordSize()));
    holder.SetToBegin();
    ASSERT_EQ(holder.GetNextRecord(record), 0);
    ASSERT_EQ(holder.GetNextRecord(record), 0);
    ASSERT_EQ(holder.GetCurrentRecord(record, true), 0);
    EXPECT_EQ(RunError("UPDATE T SET Name = 'z'"), STORE_RECLOCKFAILED);
    EXPECT_EQ(statement_->RowsAffected(), 0);
    holder.CancelRecord();
    holder.CloseCursor();
  }
  // Nothing changed, and every record can be locked by the other session.
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{"1 | a", "2 | b", "3 | c"}));
  {
    TDataCursor checker(*otherDatabase);
    checker.SetTableName("T");
    checker.OpenCursor();
    std::vector<uint8_t> record(static_cast<size_t>(checker.GetRecordSize()));
    checker.SetToBegin();
    int32_t locked = 0;
    while (checker.GetNextRecord(record) == 0) {
      EXPECT_EQ(checker.GetCurrentRecord(record, true), 0);
      checker.CancelRecord();
      ++locked;
    }
    EXPECT_EQ(locked, 3);
  }
  other.CloseDataDirectory(otherDatabase, false);
  // And the statement's own session can change them all now.
  EXPECT_EQ(Run("UPDATE T SET Name = 'z'"), 3);
}

TEST_F(DataChangeTest, StatementsReadingTheirOwnTableSeeItAsItWas) {
  MakeTable(*database_, "T", {{"K"}, {"Name", kFieldTypeString, 10}}, {{1}});
  InsertRows(*database_, "T", {{"1", "a"}, {"2", "b"}, {"3", "c"}});
  EXPECT_EQ(Run("INSERT INTO T SELECT * FROM T"), 3);
  EXPECT_EQ(Run("INSERT INTO T (K, Name) SELECT K + 10, Name FROM T WHERE K < 3"), 4);
  EXPECT_EQ(Count("T"), 10);
  // The sub-query's rows are those before the update: only the first three keys grow.
  EXPECT_EQ(Run("UPDATE T SET K = K + 1 WHERE K IN (SELECT K + 1 FROM T WHERE K < 3)"), 4);
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{"1 | a", "3 | b", "4 | c", "1 | a", "3 | b",
                                                 "4 | c", "11 | a", "12 | b", "11 | a", "12 | b"}));
  EXPECT_EQ(Run("DELETE FROM T WHERE K IN (SELECT K FROM T WHERE Name = 'a')"), 4);
  EXPECT_EQ(Count("T"), 6);
}

TEST_F(DataChangeTest, ValuesPairWithColumnsOfTheChangedTableOnly) {
  MakeTable(*database_, "T", {{"K"}, {"Name", kFieldTypeString, 10}});
  MakeTable(*database_, "U", {{"K"}, {"Other", kFieldTypeString, 10}});
  InsertRows(*database_, "T", {{"1", "a"}});
  InsertRows(*database_, "U", {{"1", "x"}});
  // Other belongs to U: it cannot be set through T.
  EXPECT_EQ(RunError("UPDATE T SET Other = 'y' FROM T, U WHERE T.K = U.K"), STORE_SQLPARSE);
  // A column in VALUES is refused.
  EXPECT_EQ(RunError("INSERT INTO T (K, Name) VALUES (2, Name)"), STORE_SQLPARSE);
  EXPECT_EQ(RunError("INSERT INTO T (K, Missing) VALUES (2, 'b')"), STORE_SQLPARSE);
  EXPECT_EQ(Run("UPDATE T SET Name = U.Other FROM T, U WHERE T.K = U.K"), 1);
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{"1 | x"}));
}

// The values of a row are stored one after the other through one work area: each is stored
// alone, whatever a longer value or a conversion before it left there, in a row of literals and
// in the rows a prepared INSERT stores one after the other.
TEST_F(DataChangeTest, EachValueIsStoredAloneWhateverCameBefore) {
  MakeTable(*database_, "T",
            {{"Long", kFieldTypeString, 40},
             {"Short", kFieldTypeString, 4},
             {"Day", kFieldTypeDate},
             {"Amount", kFieldTypeFloat},
             {"Pieces"}});
  Run("INSERT INTO T VALUES ('a long text of many characters', '1', '2015-01-31', 5, 7)");
  Run("INSERT INTO T VALUES ('x', '', '2015-02-01', 2.5, 8.0)");
  Run("INSERT INTO T (Short, Pieces) VALUES ('abc', 9)");
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{
                           "a long text of many characters | 1 | 2015-01-31 | 5 | 7",
                           "x | NULL | 2015-02-01 | 2.5 | 8",
                           "NULL | abc | NULL | NULL | 9",
                       }));
}

// A prepared INSERT stores its rows one after the other through the same work area: each
// row's value is stored alone, whatever the row before left there, also a text parameter that
// fills its slot without a terminator after a longer text.
TEST_F(DataChangeTest, EachRowOfAPreparedInsertIsStoredAloneWhateverCameBefore) {
  MakeTable(*database_, "T", {{"Name", kFieldTypeString, 40}});
  // Each parameter's slot, as the caller fills it.
  const std::string slots[] = {std::string("a long text of many characters") + '\0', "xy", "z"};
  TQueryStatement statement(*database_);
  statement.Prepare("INSERT INTO T (Name) VALUES (?)", 1, 1);
  for (const std::string& slot : slots) {
    FieldDescriptor def;
    def.SetFieldNumber(1);
    def.SetFieldType(kTypeString);
    def.SetDataSize(static_cast<uint16_t>(slot.size()));
    def.SetOffset(0);
    std::vector<uint8_t> data{1};
    data.insert(data.end(), slot.begin(), slot.end());
    TDataCursor* result = nullptr;
    statement.Execute(result, 1, std::span(&def, 1), data, false, false, false);
  }
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{"a long text of many characters", "xy", "z"}));
}

// One parameter of a prepared INSERT as the caller binds it: its type, its bytes (a text with
// its terminator) and whether it holds a value.
struct TBoundValue {
  uint8_t Type = kTypeInteger;
  std::string Bytes;
  bool Present = true;
};

TBoundValue BoundInteger(int32_t Value) {
  return {kTypeInteger, std::string(reinterpret_cast<const char*>(&Value), sizeof Value)};
}
TBoundValue BoundFloat(double Value) {
  return {kTypeFloat, std::string(reinterpret_cast<const char*>(&Value), sizeof Value)};
}
TBoundValue BoundText(const std::string& Value) {
  return {kTypeString, Value + '\0'};
}
TBoundValue BoundNull() {
  TBoundValue value = BoundInteger(0);
  value.Present = false;
  return value;
}

// A prepared INSERT verifies its values again whenever what it verified no longer holds: a
// parameter bound with another type, size or NULL flag than before, or the statement prepared
// again over another table. Each case runs its executions in order on the one statement and
// gives what each one raises (0: stored) and the rows of the table at the end.
TEST_F(DataChangeTest, APreparedInsertVerifiesItsValuesAgainWhenTheirBindingChanges) {
  const std::string intoName = "INSERT INTO T (Name) VALUES (?)";
  const std::string intoDay = "INSERT INTO T (Day) VALUES (?)";
  const std::string intoPieces = "INSERT INTO T (Pieces) VALUES (?)";
  const std::string intoAmount = "INSERT INTO T (Amount) VALUES (?)";
  struct TExecution {
    std::string Prepare;  // prepared before this execution when not empty
    TBoundValue Value;
    int32_t Raises = 0;
  };
  const struct {
    const char* What;
    bool RequiredPieces;
    std::vector<TExecution> Executions;
    std::vector<std::string> Rows;
  } cases[] = {
      {"an integer, then a text, into an integer column",
       false,
       {{intoPieces, BoundInteger(5)},
        {"", BoundText("abc"), STORE_SQLPARSE},
        {"", BoundInteger(6)}},
       {"NULL | NULL | NULL | 5", "NULL | NULL | NULL | 6"}},
      {"a text, then an integer, into a date column",
       false,
       {{intoDay, BoundText("2015-01-31")},
        {"", BoundInteger(7), STORE_SQLPARSE},
        {"", BoundText("2015-02-01")}},
       {"NULL | 2015-01-31 | NULL | NULL", "NULL | 2015-02-01 | NULL | NULL"}},
      {"a short text, then a long one, into a text column of four",
       false,
       {{intoName, BoundText("ab")}, {"", BoundText("abcdefgh")}, {"", BoundText("c")}},
       {"ab | NULL | NULL | NULL", "abcd | NULL | NULL | NULL", "c | NULL | NULL | NULL"}},
      {"a value, then NULL, into a column that requires one",
       true,
       {{intoPieces, BoundInteger(1)}, {"", BoundNull(), STORE_REQDERR}, {"", BoundInteger(2)}},
       {"NULL | NULL | NULL | 1", "NULL | NULL | NULL | 2"}},
      {"NULL, then a value, then NULL",
       false,
       {{intoPieces, BoundNull()}, {"", BoundInteger(7)}, {"", BoundNull()}},
       {"NULL | NULL | NULL | NULL", "NULL | NULL | NULL | 7", "NULL | NULL | NULL | NULL"}},
      {"a float, then an integer, into a float column",
       false,
       {{intoAmount, BoundFloat(2.5)}, {"", BoundInteger(3)}, {"", BoundFloat(4.25)}},
       {"NULL | NULL | 2.5 | NULL", "NULL | NULL | 3 | NULL", "NULL | NULL | 4.25 | NULL"}},
      {"the same text bound again after the statement is prepared for another column",
       false,
       {{intoName, BoundText("2015-03-01")},
        {intoDay, BoundText("2015-03-01")},
        {intoPieces, BoundText("2015-03-01"), STORE_SQLPARSE}},
       {"2015 | NULL | NULL | NULL", "NULL | 2015-03-01 | NULL | NULL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Run("DROP TABLE IF EXISTS T");
    statement_.reset();
    Run(std::string("CREATE TABLE T (Name VARCHAR(4), Day DATE, Amount FLOAT, Pieces INTEGER") +
        (c.RequiredPieces ? " NOT NULL)" : ")"));
    statement_.reset();
    TQueryStatement statement(*database_);
    for (size_t i = 0; i < c.Executions.size(); ++i) {
      SCOPED_TRACE(i);
      const TExecution& execution = c.Executions[i];
      if (!execution.Prepare.empty()) statement.Prepare(execution.Prepare, 1, 1);
      FieldDescriptor def;
      def.SetFieldNumber(1);
      def.SetFieldType(execution.Value.Type);
      def.SetDataSize(static_cast<uint16_t>(execution.Value.Bytes.size()));
      def.SetOffset(0);
      std::vector<uint8_t> data{static_cast<uint8_t>(execution.Value.Present ? 1 : 0)};
      data.insert(data.end(), execution.Value.Bytes.begin(), execution.Value.Bytes.end());
      int32_t raised = 0;
      try {
        TDataCursor* result = nullptr;
        statement.Execute(result, 1, std::span(&def, 1), data, false, false, false);
      } catch (const EStoreEngineError& e) {
        raised = e.ErrorCode();
      }
      EXPECT_EQ(raised, execution.Raises);
    }
    EXPECT_EQ(Rows("T"), c.Rows);
  }
}

// Every statement that writes records leaves each one with its system fields, the record hash
// included, so that verification finds the table sound: rows inserted from values and from a
// SELECT, rows updated, rows imported, a BLOB written with a row.
TEST_F(DataChangeTest, WrittenRowsPassVerification) {
  MakeTable(*database_, "S", {{"K"}, {"Name", kFieldTypeString, 10}});
  InsertRows(*database_, "S", {{"1", "a"}, {"2", "b"}, {"3", "c"}});
  const std::string file = dir_.file("s.txt");
  const struct {
    std::string Text;
    const char* Table;
  } cases[] = {
      {"INSERT INTO T VALUES (1, 'a', 'memo')", "T"},
      {"INSERT INTO T (K, Name) SELECT K, Name FROM S", "T"},
      {"INSERT INTO T SELECT K * 2, UPPER(Name), Name FROM S WHERE K > 1", "T"},
      {"UPDATE T SET Name = 'z', Notes = 'changed' WHERE K < 3", "T"},
      {"EXPORT TABLE S TO \"" + file + "\"", "S"},
      {"IMPORT TABLE T FROM \"" + file + "\" COLUMNS (K, Name)", "T"},
      {"DELETE FROM T WHERE K = 2", "T"},
  };
  MakeTable(*database_, "T",
            {{"K"}, {"Name", kFieldTypeString, 10}, {"Notes", kFieldTypeBlob, 0, 0, 22}}, {{1}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    Run(c.Text);
    statement_.reset();
    TDataCursor verifier(*database_);
    verifier.SetTableName(c.Table);
    verifier.SetExclusive(true);
    EXPECT_TRUE(verifier.RepairTable(true, false, false, false, false));
  }
  EXPECT_EQ(Count("T"), 7);
}

// A date, time or timestamp written into a statement or a filter, or bound to a parameter as
// text, is read number by number as typed: the year, month and day between the two "-", the
// hour, minute, second and milliseconds between ":" and ".", each an integer (blanks and a sign in
// front of it allowed), and AM or PM. What is read is kept, so '202-12-15' is the year 202, and a
// text whose numbers make no date or time (2026-13-01, 24:00) or hold anything else is refused
// with the error a bad date gets; CAST makes it NULL. Each case is written every way a statement
// takes it: an INSERT value, a parameter bound as text, an UPDATE value, CAST, a comparison in
// WHERE and in a cursor's filter.
TEST_F(DataChangeTest, DatesWrittenInTheStatementAreReadAsTyped) {
  const struct {
    const char* Type;
    const char* Text;
    const char* Stored;  // nullptr: refused
  } cases[] = {
      {"DATE", "2026-12-15", "2026-12-15"},
      {"DATE", "2026-1-5", "2026-01-05"},
      {"DATE", "0026-12-15", "0026-12-15"},
      {"DATE", "202-12-15", "0202-12-15"},
      {"DATE", "26-12-15", "0026-12-15"},
      {"DATE", "2026-012-15", "2026-12-15"},
      {"DATE", " 2026-12-15", "2026-12-15"},
      {"DATE", "2026- 12-15", "2026-12-15"},
      {"DATE", "+2026-12-15", "2026-12-15"},
      {"DATE", "20266-12-15", nullptr},
      {"DATE", "2026-13-01", nullptr},
      {"DATE", "2026-02-30", nullptr},
      {"DATE", "0000-01-01", nullptr},
      {"DATE", "2026-12-15x", nullptr},
      {"DATE", "2026-12-15 ", nullptr},
      {"DATE", "2026/12/15", nullptr},
      {"DATE", "", "NULL"},
      {"TIME", "12:30", "12:30"},
      {"TIME", "1:2:3.4", "01:02:03.4"},
      {"TIME", " 08:15 PM ", "20:15"},
      {"TIME", "12:30 AM", "00:30"},
      {"TIME", "12:030", "12:30"},
      {"TIME", "24:00", nullptr},
      {"TIME", "12:60:00", nullptr},
      {"TIME", "12:30:00.1234", nullptr},
      {"TIME", "12.30", nullptr},
      {"TIME", "", "NULL"},
      {"TIMESTAMP", "2026-12-15 12:30", "2026-12-15 12:30"},
      {"TIMESTAMP", "2026-12-15", "2026-12-15 00:00"},
      {"TIMESTAMP", "202-12-15 12:30", "0202-12-15 12:30"},
      {"TIMESTAMP", "2026-12-15 25:00", nullptr},
      {"TIMESTAMP", "2026-12-15 12:60:00", nullptr},
      {"TIMESTAMP", "2026-12-15 12:3O", nullptr},
      // The text up to the first blank is the date, so a blank in front leaves none.
      {"TIMESTAMP", " 2026-12-15", nullptr},
      {"TIMESTAMP", "", "NULL"},
  };
  // The error a statement raises; empty when it runs.
  auto errorOf = [](const std::function<void()>& Action) -> std::string {
    try {
      Action();
    } catch (const EStoreEngineError& e) {
      return e.Message();
    }
    return "";
  };
  auto insertBound = [this](const std::string& Text) {
    TQueryStatement statement(*database_);
    statement.Prepare("INSERT INTO T (V) VALUES (?)", 1, 1);
    const std::string bytes = Text + '\0';
    FieldDescriptor def;
    def.SetFieldNumber(1);
    def.SetFieldType(kTypeString);
    def.SetDataSize(static_cast<uint16_t>(bytes.size()));
    def.SetOffset(0);
    std::vector<uint8_t> data{1};
    data.insert(data.end(), bytes.begin(), bytes.end());
    TDataCursor* result = nullptr;
    statement.Execute(result, 1, std::span(&def, 1), data, false, false, false);
  };
  auto filtered = [this](const std::string& Filter) {
    TDataCursor cursor(*database_);
    cursor.SetTableName("T");
    cursor.OpenCursor();
    cursor.ActivateFilter(cursor.AddFilter(nullptr, Filter, {}));
    return cursor.GetRecordCount();
  };
  for (const auto& c : cases) {
    const std::string literal = std::string("'") + c.Text + "'";
    SCOPED_TRACE(std::string(c.Type) + " " + literal);
    Run("DROP TABLE IF EXISTS T");
    Run(std::string("CREATE TABLE T (V ") + c.Type + ")");
    statement_.reset();
    const std::vector<std::string> none;
    const std::vector<std::string> stored{c.Stored != nullptr ? c.Stored : "NULL"};
    // Refused with the text (or the parameter) named, or stored as the case says.
    auto expect = [&](const std::string& Error, const std::vector<std::string>& Refused,
                      const std::string& Named, const char* Stored) {
      if (Stored == nullptr) {
        EXPECT_NE(Error.find("instead found " + Named), std::string::npos) << Error;
        EXPECT_EQ(Rows("T"), Refused);
      } else {
        EXPECT_EQ(Error, "");
        EXPECT_EQ(Rows("T"), stored);
      }
    };
    expect(errorOf([&] { Run("INSERT INTO T (V) VALUES (" + literal + ")"); }), none, literal,
           c.Stored);
    Run("DELETE FROM T");
    // The literal '' is NULL; an empty text bound to a parameter is a value, and no date.
    expect(errorOf([&] { insertBound(c.Text); }), none, "?", *c.Text == '\0' ? nullptr : c.Stored);
    Run("DELETE FROM T");
    Run("INSERT INTO T (V) VALUES (NULL)");
    expect(errorOf([&] { Run("UPDATE T SET V = " + literal); }), {"NULL"}, literal, c.Stored);
    Run("DELETE FROM T");
    Run(std::string("INSERT INTO T (V) VALUES (CAST(") + literal + " AS " + c.Type + "))");
    EXPECT_EQ(Rows("T"), stored);
    statement_.reset();
    // The row holds the value the text stands for, or NULL; '' is NULL too, and two NULLs are
    // equal, so its row matches as well.
    const std::string where = errorOf([&] { Run("SELECT V FROM T WHERE V = " + literal); });
    statement_.reset();
    int32_t matched = -1;
    const std::string filter = errorOf([&] { matched = filtered("V = " + literal); });
    if (c.Stored == nullptr) {
      EXPECT_NE(where.find("instead found " + literal), std::string::npos) << where;
      EXPECT_NE(filter.find("instead found " + literal), std::string::npos) << filter;
    } else {
      EXPECT_EQ(where, "");
      EXPECT_EQ(filter, "");
      EXPECT_EQ(matched, 1);
    }
  }
}

}  // namespace
}  // namespace tablestore::sql_test
