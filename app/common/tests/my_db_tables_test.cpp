/*
 * Checks the helpers that filter, lock, copy, query and encrypt data sets. Rows travel between
 * checks_, a fake store table with 60 records, and work_, an in-memory table indexed by RecNo:
 * they are copied in by position and written back by key. Many checks are on what a helper must
 * leave behind, after an exception as well as after success: event handlers, current record,
 * index, enabled controls and the error flag. The steps inside a test build on each other, while
 * the fixture is set up anew for each test.
 */
#include "app/common/my_db_tables.h"

#include <gtest/gtest.h>

#include "app/common/tests/store_fakes.h"
#include "general/general_error.h"
#include "platform/data/fields.h"

namespace apptest {
namespace {

using namespace app;

// Register-like rows: RecNo, Payee, Amount, Paid, Memo.
void DefineRegister(TDataSet& Table, const std::string& Second = "Payee") {
  Table.FieldDefs().Add("RecNo", ftInteger);
  Table.FieldDefs().Add(Second, ftString, 30);
  Table.FieldDefs().Add("Amount", ftCurrency);
  Table.FieldDefs().Add("Paid", ftBoolean);
}

void AddRow(TDataSet& Table, int Id, const std::string& Payee, double Amount, bool Paid) {
  Table.AppendRecord({Variant(Id), Variant(Payee), Variant(Amount), Variant(Paid)});
}

class DataSetUtilitiesTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    DefineRegister(checks_);
    checks_.OpenWithPrimary();
    // Row i holds the amount i * 1.5 and is paid when i is odd, so row 5 has 7.5.
    for (int i = 1; i <= 60; ++i) AddRow(checks_, i, "payee " + std::to_string(i), i * 1.5, i % 2);
    checks_.First();
    DefineRegister(work_);
    // The SQL statements further down refer to the table by this name.
    work_.SetName("lumTemp");
    work_.Open();
    work_.AddIndex("ByRecNo", "RecNo", {});
    work_.SetIndexName("ByRecNo");
  }
  TFakeStoreTable checks_{"Checks"};
  TlumMemTable work_;
};

TEST_F(DataSetUtilitiesTest, ClearingAndSettingTheFilterKeepsRecordAndHandler) {
  bool handlerRan = false;
  TFilterRecordEvent own = [&handlerRan](TDataSet* D, bool& Accept) {
    handlerRan = true;
    Accept = D->FieldByName("RecNo")->AsInteger() > 50;
  };
  // Two filters act together: the text lets 41 to 60 through and the handler 51 to 60. Record 57
  // passes both, and it has to stay current when they are cleared.
  checks_.SetOnFilterRecord(own);
  checks_.SetFilter("RecNo > 40");
  checks_.SetFiltered(true);
  ASSERT_TRUE(GotoRecordNumber(checks_, 57));
  EXPECT_TRUE(ClearTableFilter(checks_));
  EXPECT_FALSE(checks_.Filtered());
  EXPECT_EQ(checks_.Filter(), "");
  EXPECT_FALSE(checks_.OnFilterRecord());
  EXPECT_EQ(checks_.FieldByName("RecNo")->AsInteger(), 57);
  EXPECT_EQ(checks_.savedFilter, "RecNo > 40");

  // Reset so that a true value below proves SetTableFilter put the handler back and that it ran
  // again.
  handlerRan = false;
  ASSERT_TRUE(SetTableFilter(checks_, "RecNo > 40"));
  EXPECT_TRUE(checks_.Filtered());
  EXPECT_TRUE(static_cast<bool>(checks_.OnFilterRecord()));
  EXPECT_TRUE(handlerRan);
  EXPECT_GT(checks_.FieldByName("RecNo")->AsInteger(), 50);
  EXPECT_FALSE(checks_.ControlsDisabled());
}

TEST_F(DataSetUtilitiesTest, FirstRecordOnAnEmptyFilteredTableIsFalse) {
  TlumMemTable empty;
  DefineRegister(empty);
  empty.Open();
  empty.SetFiltered(true);
  EXPECT_FALSE(FirstRecord(empty));
  EXPECT_FALSE(LastRecord(empty));
}

TEST_F(DataSetUtilitiesTest, IdleBracketEnablesFullyAndRefreshesOnce) {
  // DisableControls calls nest, and one EnableControls undoes only one of them. Going idle has to
  // unwind all three and still refresh the table just once.
  checks_.DisableControls();
  checks_.DisableControls();
  checks_.DisableControls();
  checks_.Refreshes = 0;
  SetBusyState(checks_, true, true);
  EXPECT_FALSE(checks_.ControlsDisabled());
  EXPECT_EQ(checks_.Refreshes, 1);

  SetBusyState(checks_, false, true);
  SetBusyState(checks_, false, true);
  EXPECT_TRUE(checks_.ControlsDisabled());
  EXPECT_EQ(ui_.Cursor, crSQLWait);
  SetBusyState(checks_, true, true);
  EXPECT_FALSE(checks_.ControlsDisabled());
  EXPECT_EQ(ui_.Cursor, crDefault);

  checks_.Refreshes = 0;
  checks_.DisableControls();
  checks_.DisableControls();
  SetQueryBusy(checks_, true);
  EXPECT_FALSE(checks_.ControlsDisabled());
  EXPECT_EQ(checks_.Refreshes, 0);
}

TEST_F(DataSetUtilitiesTest, RowsCopyByPositionIntoTheWorkTable) {
  bool checked = false;
  // Copying is to bypass the work table's own BeforePost: the flag stays false, and the handler is
  // back in place afterwards.
  work_.BeforePost = [&checked](TDataSet*) { checked = true; };
  checks_.First();
  // Four steps from the first record lead to record 5. The second copy finds that key present and
  // returns false without adding a row.
  checks_.MoveBy(4);
  EXPECT_TRUE(CopyTableRowToMemTable(work_, checks_, false));
  EXPECT_FALSE(CopyTableRowToMemTable(work_, checks_, false)) << "key already there";
  EXPECT_EQ(work_.RecordCount(), 1);
  EXPECT_EQ(work_.FieldByName("Payee")->AsString(), "payee 5");
  EXPECT_DOUBLE_EQ(work_.FieldByName("Amount")->AsFloat(), 7.5);
  EXPECT_FALSE(checked) << "the work table's own checks ran";
  EXPECT_TRUE(static_cast<bool>(work_.BeforePost)) << "the handler was not put back";

  // The load replaces what the work table held: 60 rows, with record 5 there only once.
  LoadMemTableFromTable(work_, checks_);
  EXPECT_EQ(work_.RecordCount(), 60);
  EXPECT_EQ(work_.IndexName(), "ByRecNo");
  EXPECT_TRUE(work_.AutoReposition());
  EXPECT_FALSE(checked);
}

TEST_F(DataSetUtilitiesTest, WorkTableWritesBackByKeyClearingNulls) {
  LoadMemTableFromTable(work_, checks_);
  work_.First();
  work_.Edit();
  // A cleared field must overwrite payee 1 with null instead of being skipped as having no value.
  work_.FieldByName("Payee")->Clear();
  work_.FieldByName("Amount")->SetAsFloat(99);
  work_.Post();
  work_.Append();
  work_.FieldByName("RecNo")->SetAsInteger(1000);
  work_.FieldByName("Payee")->SetAsString("not in the register");
  work_.Post();
  CopyMemTableToTable(work_, checks_, true, 1);
  EXPECT_EQ(checks_.RecordCount(), 60) << "a missing key is skipped, not appended";
  ASSERT_TRUE(GotoRecordNumber(checks_, 1));
  EXPECT_TRUE(checks_.FieldByName("Payee")->IsNull());
  EXPECT_DOUBLE_EQ(checks_.FieldByName("Amount")->AsFloat(), 99);
  EXPECT_FALSE(work_.ControlsDisabled());
}

struct TMismatchCase {
  const char* Name;
  std::vector<std::pair<std::string, TFieldType>> Fields;
};

TEST_F(DataSetUtilitiesTest, MismatchedSourcesAreRefusedBeforeAnyRow) {
  const TMismatchCase cases[] = {
      {"other column at a position",
       {{"RecNo", ftInteger}, {"Comments", ftString}, {"Amount", ftCurrency}, {"Paid", ftBoolean}}},
      {"a short source", {{"RecNo", ftInteger}, {"Payee", ftString}}},
      {"columns swapped",
       {{"RecNo", ftInteger}, {"Amount", ftCurrency}, {"Payee", ftString}, {"Paid", ftBoolean}}},
  };
  for (const TMismatchCase& c : cases) {
    TFakeStoreTable source("Other");
    for (const auto& [name, type] : c.Fields) {
      source.FieldDefs().Add(name, type, type == ftString ? 30 : 0);
    }
    source.OpenWithPrimary();
    // Only the key is given, so the other columns stay null, which the last check uses to see that
    // nothing was written.
    source.AppendRecord({Variant(7)});
    EmptyMemTable(work_);
    TDataSetNotifyEvent handler = [](TDataSet*) {};
    work_.BeforePost = handler;
    general::ErrorFlag = false;
    EXPECT_THROW(LoadMemTableFromTable(work_, source), EDatabaseError) << c.Name;
    EXPECT_THROW(CopyTableRowToMemTable(work_, source, false), EDatabaseError) << c.Name;
    EXPECT_EQ(work_.RecordCount(), 0) << c.Name;
    EXPECT_FALSE(general::ErrorFlag) << c.Name;
    EXPECT_TRUE(static_cast<bool>(work_.BeforePost)) << c.Name;
    EXPECT_FALSE(work_.ControlsDisabled()) << c.Name;

    // Now the other direction. Key 7 exists on both sides, so without the refusal there would be a
    // record to write into.
    work_.AppendRecord({Variant(7), Variant("x"), Variant(1.0), Variant(true)});
    EXPECT_THROW(CopyMemTableToTable(work_, source, true, 0), EDatabaseError) << c.Name;
    source.First();
    EXPECT_EQ(source.Fields()[1]->AsString(), "") << c.Name << ": the register was written";
  }
}

TEST_F(DataSetUtilitiesTest, RowFailingMidCopyIsNotPostedLater) {
  TFakeStoreTable source("Other");
  DefineRegister(source);
  source.OpenWithPrimary();
  AddRow(source, 1, "fine", 1, true);
  AddRow(source, 2, "fails", 2, true);
  // RecNo is copied before Amount, since columns go by position, so the validation can already
  // tell that it is looking at the second row.
  work_.FieldByName("Amount")->OnValidate = [](TField* F) {
    if (F->DataSet()->FieldByName("RecNo")->AsInteger() == 2) throw EConvertError("bad amount");
  };
  EXPECT_THROW(LoadMemTableFromTable(work_, source), EConvertError);
  // The half-filled row has to be cancelled: a data set still inserting would post it when First()
  // moves the cursor. The row copied before it stays.
  EXPECT_EQ(work_.State(), dsBrowse);
  EXPECT_EQ(work_.RecordCount(), 1);
  work_.First();
  EXPECT_EQ(work_.FieldByName("RecNo")->AsInteger(), 1);
}

TEST_F(DataSetUtilitiesTest, StatementsOverDataSetsReportFailuresAsMyQuery) {
  TDataSetQuery query(nullptr);
  sqlquery::TQueryDataSetItem* item = query.DataSets().Add();
  item->SetDataSet(&work_);
  LoadMemTableFromTable(work_, checks_);
  EXPECT_TRUE(exec_query(query, "update lumTemp set Payee = 'x' where RecNo <= 3"));
  EXPECT_TRUE(open_query(query, "select count(*) from lumTemp where Payee = 'x'"));
  EXPECT_EQ(query.Fields()[0]->AsInteger(), 3);
  // A statement that runs but finds no rows answers false, and the query is closed again.
  EXPECT_FALSE(open_query(query, "select * from lumTemp where RecNo > 1000"));
  EXPECT_FALSE(query.Active());

  general::ErrorFlag = false;
  const std::string bad = "update nowhere set x = 1";
  try {
    exec_query(query, bad);
    FAIL() << "no exception";
  } catch (const general::EMyQuery& Error) {
    // The message is the cause, a carriage return, the routine's label and the statement, in that
    // order.
    const std::string suffix = "\rError in exec_query: " + bad;
    ASSERT_GE(Error.Message().size(), suffix.size());
    EXPECT_EQ(Error.Message().substr(Error.Message().size() - suffix.size()), suffix);
    EXPECT_TRUE(general::ErrorFlag);
    // The cause alone is the message before the routine's label.
    EXPECT_EQ(QueryErrorCause(Error),
              Error.Message().substr(0, Error.Message().size() - suffix.size()));
    EXPECT_FALSE(QueryErrorCause(Error).empty());
  }
  // A statement of several lines, and an error that is not a statement routine's.
  const general::EMyQuery multiLine(
      "Store Engine Error # 11309 at line 2, column 5\r"
      "Error in open_query: select *\r\nfrom x");
  // The statement has a carriage return of its own, so cutting at the last one would leave the
  // label in the cause.
  EXPECT_EQ(QueryErrorCause(multiLine), "Store Engine Error # 11309 at line 2, column 5");
  EXPECT_EQ(QueryErrorCause(Exception("plain")), "plain");
}

TEST_F(DataSetUtilitiesTest, StoredQueryLoadsTheWorkTable) {
  TFakeStoreQuery query;
  query.Register(checks_, "Checks");
  EXPECT_TRUE(
      LoadMemTableFromQuery(work_, query, "select * from Checks where RecNo > 55", "ByRecNo"));
  EXPECT_TRUE(query.RequestLive);
  EXPECT_EQ(work_.RecordCount(), 5);
  // A load that answers false still empties the work table: the five rows from before do not stay.
  EXPECT_FALSE(LoadMemTableFromQuery(work_, query, "", "ByRecNo"));
  EXPECT_EQ(work_.RecordCount(), 0);
  EXPECT_EQ(QueryScalar(query, "select RecNo from Checks where RecNo > 1000"), 0);
  EXPECT_EQ(ui_.Cursor, crDefault);
}

TEST_F(DataSetUtilitiesTest, EncryptTableKeepsHeaderValues) {
  checks_.Close();
  EncryptTable(checks_, "secret");
  ASSERT_EQ(checks_.Alters.size(), 1u);
  // The fake keeps the arguments of the alter call. They cover more than the password, so
  // encrypting has to state locale, version and page sizes as well.
  const TAlterTableArguments& a = checks_.Alters[0];
  EXPECT_EQ(a.LocaleId, 1033u);
  EXPECT_EQ(a.UserMajorVersion, 3);
  EXPECT_EQ(a.UserMinorVersion, 7);
  EXPECT_TRUE(a.Encrypted);
  EXPECT_EQ(a.Password, "secret");
  EXPECT_EQ(a.Description, "");
  EXPECT_EQ(a.IndexPageSize, 4096);
  EXPECT_EQ(a.BlobBlockSize, 512);
  EXPECT_EQ(a.LastAutoInc, -1);
  EXPECT_FALSE(a.TextIndex);
  EXPECT_TRUE(a.TextIndexFields.empty());
  EXPECT_EQ(a.StopWords + a.SpaceCharacters + a.IncludeCharacters, "");
}

}  // namespace
}  // namespace apptest
