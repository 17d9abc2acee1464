// ExecSQL: INSERT, UPDATE, DELETE, SELECT ... INTO, the definition statements' events and the
// dispatch errors.
#include <gtest/gtest.h>

#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "sqlquery/query_errors.h"
#include "sqlquery/tests/query_fixture.h"

namespace sqlquery {
namespace {

// Reads results straight from the fixture's people dataset instead of through another query, so
// the checks do not depend on SELECT. Rows are counted from 0: the record with ID 1 is row 0.
class DataChangeTest : public QueryComponentTest {
 protected:
  std::string Stored(int32_t Row, const std::string& Column) {
    const Variant& value = people_->Value(Row, Column);
    return value.IsNull() ? std::string("NULL") : value.AsString();
  }
};

TEST_F(DataChangeTest, UpdateSetsFieldsOfAcceptedRecords) {
  Exec("update people set Amount = Amount * 2, Name = 'X' || Name where Dept = 'A'");
  EXPECT_EQ(query_->AffectedRows(), 2);
  EXPECT_EQ(Stored(0, "Amount"), "21");
  EXPECT_EQ(Stored(0, "Name"), "XAnn");
  EXPECT_EQ(Stored(1, "Amount"), "20");
  EXPECT_EQ(Stored(2, "Amount"), "60.5");
  // SET f = NULL clears the field; a null value leaves the field as it was.
  Exec("update people set Notes = NULL, Born = Amount where ID = 4");
  EXPECT_EQ(Stored(3, "Notes"), "NULL");
  EXPECT_EQ(Stored(3, "Born"), "NULL");
  // Notes holds null here, so as an expression it is skipped, yet Dept in the same SET list is
  // still written; the literal NULL in the next statement does clear its field.
  Exec("update people set Name = Notes, Dept = 'Z' where ID = 3");
  EXPECT_EQ(Stored(2, "Name"), "XCid") << "the null value of Notes leaves Name as it was";
  EXPECT_EQ(Stored(2, "Dept"), "Z");
  Exec("update people set Notes = NULL where ID = 1");
  EXPECT_EQ(Stored(0, "Notes"), "NULL");
  EXPECT_FALSE(query_->Active());
}

TEST_F(DataChangeTest, TheApplicationsStatements) {
  auto temp = std::make_unique<sqltest::TArrayDataSet>();
  temp->AddColumn("budget", ftString, 8);
  temp->AddColumn("withd", ftCurrency);
  temp->AddColumn("dep", ftCurrency);
  temp->AddColumn("DBChecked", ftString, 1);
  temp->AddColumn("dates", ftDate);
  temp->AddColumn("checked", ftBoolean);
  // With these rows the sums can be checked by hand: withd gives 10 + 500 + 7.25 = 517.25 in all
  // and 10 + 7.25 = 17.25 for food, and dep gets its 1 from the third row.
  temp->AddRow({Variant("food"), Variant(10.0), Variant(0.0), Variant("N"),
                Variant(EncodeDate(2003, 1, 2)), Variant(false)});
  temp->AddRow({Variant("rent"), Variant(500.0), Variant(0.0), Variant("N"),
                Variant(EncodeDate(2003, 1, 5)), Variant(true)});
  temp->AddRow({Variant("food"), Variant(7.25), Variant(1.0), Variant("Y"),
                Variant(EncodeDate(2003, 2, 1)), Variant(false)});
  temp->Open();
  Register(temp.get(), "lumTempClone1");
  query_->SetDateFormat("mm/dd/yyyy");
  query_->SetParamCheck(false);
  Exec("update lumTempClone1 set DBChecked = 'Y'");
  EXPECT_EQ(query_->AffectedRows(), 3);
  EXPECT_EQ(Rows("select sum(withd),sum(dep) from lumTempClone1 where DBChecked = 'Y'"),
            (TextRows{{"517.25", "1"}}));
  EXPECT_EQ(Rows("select sum(withd),sum(dep),budget from lumTempClone1 "
                 "where DBChecked = 'Y' group by budget"),
            (TextRows{{"17.25", "1", "food"}, {"500", "0", "rent"}}));
  // Read as mm/dd/yyyy the literal is January 2, so the strict comparison leaves the first row out
  // and takes January 5 and February 1. Row 1 started as True, which is how the change shows.
  Exec("update lumTempClone1 set checked = False where dates > #01/02/2003#");
  EXPECT_EQ(temp->Value(1, "checked").AsBoolean(), false);
  EXPECT_EQ(query_->AffectedRows(), 2);
  Exec("update lumTempClone1 set checked = True where dates <= #01/05/2003#");
  EXPECT_EQ(Rows("select count(*) from lumTempClone1 where checked = True"), (TextRows{{"2"}}));
  EXPECT_EQ(Rows("select sum(withd),sum(dep),count(dates) from lumTempClone1 "
                 "where checked = True and dates <= #01/05/2003#"),
            (TextRows{{"510", "0", "2"}}));
  // The query goes first, because it was given temp as a plain pointer and, being a fixture
  // member, would otherwise outlive this local dataset.
  query_.reset();
}

TEST_F(DataChangeTest, UpdateWhoseWhereHoldsASubqueryTestsIt) {
  Exec("update people set Amount = 1 where Dept in (select Code from depts where Code = 'B')");
  EXPECT_EQ(query_->AffectedRows(), 1);
  EXPECT_EQ(Stored(1, "Amount"), "1");
  EXPECT_EQ(Stored(0, "Amount"), "10.5");
}

TEST_F(DataChangeTest, UpdateFromASubqueryPairsRecordsWithRows) {
  // Records and rows are paired by position, with no condition linking them: the names Ann, Bob
  // and Cid go to the first, second and third department.
  Exec("update depts set Title = (select Name from people where ID < 4)");
  EXPECT_EQ(query_->AffectedRows(), 3);
  EXPECT_EQ(depts_->Value(0, "Title").AsString(), "Ann");
  EXPECT_EQ(depts_->Value(2, "Title").AsString(), "Cid");
  // Fewer rows than records: the records already changed stay changed.
  SetSql("update depts set Title = (select Name from people where ID = 2)");
  // One row has to serve three records: the first department takes Bob, the second finds no row
  // and raises. Nothing is rolled back, so the check after the catch finds Bob where Ann stood
  // before.
  try {
    query_->ExecSQL();
    ADD_FAILURE() << "no error";
  } catch (const EDataSetQueryError& e) {
    EXPECT_EQ(e.Message(), "Recno out of range");
  }
  EXPECT_EQ(depts_->Value(0, "Title").AsString(), "Bob");
}

TEST_F(DataChangeTest, DeleteRemovesAcceptedRecords) {
  // Bob (20) and Cid (30.25) pass the first term. Dee's amount is null and fails the comparison,
  // so the second term is what removes that record, leaving Ann with 10.5.
  Exec("delete from people where Amount > 15 or Amount is null");
  EXPECT_EQ(query_->AffectedRows(), 3);
  ASSERT_EQ(people_->RowCount(), 1);
  EXPECT_EQ(Stored(0, "Name"), "Ann");
  Exec("delete from people");
  EXPECT_EQ(people_->RowCount(), 0);
}

TEST_F(DataChangeTest, Insert) {
  // The star stands for the dataset's fields in their own order, here Code and then Title; with a
  // written list, as in the next statement, the values follow that list instead.
  Exec("insert into depts (*) values ('E', 'Extra')");
  EXPECT_EQ(query_->AffectedRows(), 1);
  ASSERT_EQ(depts_->RowCount(), 4);
  EXPECT_EQ(depts_->Value(3, "Title").AsString(), "Extra");
  Exec("insert into depts (Title, Code) values ('O''Brien', NULL)");
  EXPECT_EQ(depts_->Value(4, "Title").AsString(), "O'Brien");
  EXPECT_TRUE(depts_->Value(4, "Code").IsNull());
  // Several INSERT statements in one text each add their record.
  Exec("insert into depts (Code) values ('F') insert into depts (Code) values ('G')");
  // The first insert made four records, the second five, and the two in this text bring the count
  // to 7.
  EXPECT_EQ(depts_->RowCount(), 7);
  // INSERT ... SELECT takes the subquery's columns by name.
  Exec(
      "insert into depts (Code, Title) (select Dept as Code, Name as Title from people "
      "where ID > 2)");
  // Cid and Dee have IDs above 2 and land in rows 7 and 8. The aliases in the subquery matter,
  // since depts has no fields called Dept or Name.
  EXPECT_EQ(query_->AffectedRows(), 2);
  EXPECT_EQ(depts_->Value(8, "Title").AsString(), "Dee");
  // A BLOB value is written as hexadecimal text.
  Exec("insert into people (ID, Notes) values (9, '4869')");
  // The byte pairs 48 and 69 are the characters H and i. The new record is row 4, behind the
  // fixture's four.
  EXPECT_EQ(Stored(4, "Notes"), "Hi");
}

// A date a person writes into a statement, as a string or between # signs, is read as typed: a
// year of three digits or of more than four is refused with the conversion error instead of
// being taken as the year 202 or as 2026 and six o'clock, and nothing is inserted.
TEST_F(DataChangeTest, DatesWrittenInTheStatementAreReadAsTyped) {
  auto moments = std::make_unique<sqltest::TArrayDataSet>();
  moments->AddColumn("Dates", ftDate);
  moments->AddColumn("Stamp", ftDateTime);
  moments->Open();
  Register(moments.get(), "moments");
  struct Case {
    const char* column;
    const char* value;  // as written in the statement
    // Either the stored moment as text or the exact message of the conversion error; the loop
    // decides which by whether the statement raised.
    const char* becomes;
  };
  // Two-digit years are completed, 26 to 2026 and 03 to 2003, and blanks around a date are
  // dropped. A time alone falls on 1899-12-30, the day TDateTime counts as zero. Refused quoted
  // values name a date and time in their message, refused # literals a date, and February 30 is
  // refused as well as malformed years.
  const Case cases[] = {
      {"Stamp", "'12/15/2026'", "2026-12-15 00:00"},
      {"Stamp", "'12/15/26'", "2026-12-15 00:00"},
      {"Stamp", "'1/2/03'", "2003-01-02 00:00"},
      {"Stamp", "' 12/15/2026 '", "2026-12-15 00:00"},
      {"Stamp", "'12/15/2026 10:30'", "2026-12-15 10:30"},
      {"Stamp", "'12/15/26 10:30 PM'", "2026-12-15 22:30"},
      {"Stamp", "'10:30'", "1899-12-30 10:30"},
      {"Stamp", "''", "NULL"},
      {"Stamp", "'12/15/20266'", "'12/15/20266' is not a valid date and time"},
      {"Stamp", "'12/15/202'", "'12/15/202' is not a valid date and time"},
      {"Stamp", "'12/15/202 10:30'", "'12/15/202 10:30' is not a valid date and time"},
      {"Stamp", "'12/15/02026'", "'12/15/02026' is not a valid date and time"},
      {"Stamp", "' '", "' ' is not a valid date and time"},
      {"Dates", "#12/15/2026#", "2026-12-15 00:00"},
      {"Dates", "#12/15/26#", "2026-12-15 00:00"},
      {"Dates", "#12/15/202#", "'12/15/202' is not a valid date"},
      {"Dates", "#12/15/20266#", "'12/15/20266' is not a valid date"},
      {"Dates", "#02/30/2026#", "'02/30/2026' is not a valid date"},
  };
  query_->SetDateFormat("mm/dd/yyyy");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const int32_t before = moments->RowCount();
    const std::string error = ExecError<EConvertError>(std::string("insert into moments (") +
                                                       c.column + ") values (" + c.value + ")");
    if (error != "no error") {
      EXPECT_EQ(error, c.becomes);
      EXPECT_EQ(moments->RowCount(), before);
      continue;
    }
    ASSERT_EQ(moments->RowCount(), before + 1);
    const Variant& stored = moments->Value(before, c.column);
    EXPECT_EQ(stored.IsNull() ? std::string("NULL")
                              : FormatDateTime("yyyy-mm-dd hh:nn", stored.AsDateTime()),
              c.becomes);
  }
}

TEST_F(DataChangeTest, InsertErrors) {
  struct Case {
    const char* sql;
    const char* message;
  };
  // The cases fail for different reasons: an unknown field, an unknown dataset, three values for
  // the two fields of depts, and a subquery whose column is called Name while the insert looks for
  // Code.
  const Case cases[] = {
      {"insert into depts (Nope) values (1)", "INSERT: Field: Nope does not exist in the dataset"},
      {"insert into nowhere (*) values (1)", "DataSet nowhere doesn't exists"},
      {"insert into depts (*) values ('a', 'b', 'c')",
       "INSERT: more values than fields in the dataset"},
      {"insert into depts (Code, Title) (select Name from people)", "Field Code was not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(ExecError<EDataSetQueryError>(c.sql), c.message);
  }
  EXPECT_EQ(depts_->RowCount(), 3);
  // Being back in dsBrowse shows that no refused insert left the dataset in an edit state with a
  // half-filled record.
  EXPECT_EQ(depts_->State(), dsBrowse);
}

TEST_F(DataChangeTest, SelectIntoCopiesFieldColumnsByName) {
  auto copy = std::make_unique<sqltest::TArrayDataSet>();
  copy->AddColumn("Name", ftString, 10);
  copy->AddColumn("Amount", ftCurrency);
  // Other has no namesake in the select list; the expression ID * 2 is not put there by position,
  // so the column stays null.
  copy->AddColumn("Other", ftInteger);
  copy->Open();
  Register(copy.get(), "copy");
  EXPECT_EQ(Rows("select Name, Amount, ID * 2 from people where ID < 3 into copy for append"),
            (TextRows{{"Ann", "10.5", "2"}, {"Bob", "20", "4"}}));
  ASSERT_EQ(copy->RowCount(), 2);
  EXPECT_EQ(copy->Value(1, "Name").AsString(), "Bob");
  EXPECT_TRUE(copy->Value(1, "Other").IsNull());
  query_->Close();
  SetSql("select Name from people into nowhere for append");
  try {
    query_->Open();
    ADD_FAILURE() << "no error";
  } catch (const EDataSetQueryError& e) {
    EXPECT_EQ(e.Message(), "The INTO table defined does not exists");
  }
  query_.reset();
}

TEST_F(DataChangeTest, DefinitionStatementsFireTheirEvents) {
  std::vector<std::string> seen;
  // Without handlers the statements do nothing.
  Exec("create table 'x.dat' (a integer)");
  query_->OnCreateTable = [&](TObject*, TCreateTableItem* Item) {
    // The key clause is not counted as a field: a.dat lists x, y and primary key (x), and gives 2.
    seen.push_back("create " + Item->TableName + " " + std::to_string(Item->Fields.Count()));
  };
  query_->OnAlterTable = [&](TObject*, TCreateTableItem* Item) {
    seen.push_back("alter " + Item->TableName);
  };
  query_->OnCreateIndex = [&](TObject*, bool Unique, bool Descending, const std::string& Table,
                              const std::string& Index, const std::vector<std::string>& Columns) {
    // Both flags print as digits, so unique and desc together give 11; w, the last of (x, w),
    // shows that the list arrives beyond its first column.
    seen.push_back("index " + Table + " " + Index + " " + std::to_string(Unique) +
                   std::to_string(Descending) + " " + Columns.back());
  };
  query_->OnDropTable = [&](TObject*, const std::string& Table) {
    seen.push_back("drop " + Table);
  };
  query_->OnDropIndex = [&](TObject*, const std::string& Table, const std::string& Index) {
    seen.push_back("drop index " + Table + " " + Index);
  };
  // Two statements in one text, with no separator between them, fire the event once each and in
  // written order; the two ALTER statements below do the same.
  Exec(
      "create table 'a.dat' (x char(5), y integer primary key (x)) "
      "create table 'b.dat' (z money)");
  Exec("alter table 'a.dat' add w integer, drop y alter table 'b.dat' drop z");
  Exec("create unique desc index ix on 'a.dat' (x, w)");
  Exec("drop table 'a.dat'");
  Exec("drop index 'a.dat' ix");
  EXPECT_EQ(seen, (std::vector<std::string>{"create a.dat 2", "create b.dat 1", "alter a.dat",
                                            "alter b.dat", "index a.dat ix 11 w", "drop a.dat",
                                            "drop index a.dat ix"}));
}

TEST_F(DataChangeTest, MaintenanceGoesToOverridableOperations) {
  class Maintained : public TDataSetQuery {
   public:
    using TDataSetQuery::TDataSetQuery;
    // Tables holds the names in the order written, from 0, so "zap table people, depts" logs its
    // second name, depts. No dataset is registered with this query: the names reach the overrides
    // without one.
    void PackTable(TTableList& Tables) override { log += "pack " + Tables.Items(0)->TableName; }
    void ZapTable(TTableList& Tables) override { log += " zap " + Tables.Items(1)->TableName; }
    void ReindexTable(TTableList& Tables) override {
      log += " reindex";
      (void)Tables;
    }
    std::string log;
  } query(nullptr);
  for (const char* sql : {"pack table people", "zap table people, depts", "reindex table x"}) {
    query.SQL().SetText(sql);
    query.ExecSQL();
  }
  EXPECT_EQ(query.log, "pack people zap depts reindex");
}

TEST_F(DataChangeTest, StatementsForTheWrongOperationAreRefused) {
  SetSql("select * from people");
  try {
    query_->ExecSQL();
    ADD_FAILURE() << "no error";
  } catch (const EDataSetQueryError& e) {
    EXPECT_EQ(e.Message(), "You must use SELECT only with Open method or Active property!");
  }
  SetSql("delete from people");
  try {
    query_->Open();
    ADD_FAILURE() << "no error";
  } catch (const EDataSetQueryError& e) {
    EXPECT_EQ(e.Message(),
              "You must use UPDATE, DELETE, INSERT or CREATE TABLE only with ExecSQL method !");
  }
  // The refused DELETE must not have touched the data before raising: all four records are still
  // there.
  EXPECT_EQ(people_->RowCount(), 4);
  SetSql("  ");
  try {
    query_->ExecSQL();
    ADD_FAILURE() << "no error";
  } catch (const EDataSetQueryError& e) {
    EXPECT_EQ(e.Message(), "SQL statement cannot be empty");
  }
  EXPECT_THROW(query_->Open(), EDataSetQueryError);
}

TEST_F(DataChangeTest, ExecSQLOnAnOpenQueryClosesItFirst) {
  Rows("select Name from people");
  ASSERT_TRUE(query_->Active());
  // The text is still the SELECT, which ExecSQL refuses. The open query is closed all the same, so
  // after the exception it is inactive and has no result set.
  EXPECT_THROW(query_->ExecSQL(), EDataSetQueryError);
  EXPECT_FALSE(query_->Active());
  EXPECT_EQ(query_->ResultSet(), nullptr);
}

}  // namespace
}  // namespace sqlquery
