// The application's statements over its working copies: an in-memory table and an attached
// clone sharing its records, as the finance module keeps them (lumTemp and lumTempClone1).
#include <gtest/gtest.h>

#include <memory>

#include "memtable/lum_mem_table.h"
#include "platform/rtl/datetime.h"
#include "sqlquery/dataset_query.h"
#include "sqlquery/query_errors.h"
#include "sqlquery/tests/query_test.h"

namespace sqlquery {
namespace {

class MemTableQueriesTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    temp_ = std::make_unique<memtable::TlumMemTable>();
    temp_->SetName("lumTemp");
    temp_->FieldDefs().Add("RecNo", ftInteger);
    temp_->FieldDefs().Add("Dates", ftDate);
    temp_->FieldDefs().Add("Withd", ftCurrency);
    temp_->FieldDefs().Add("Dep", ftCurrency);
    temp_->FieldDefs().Add("Budget", ftString, 8);
    temp_->FieldDefs().Add("DBChecked", ftString, 1);
    temp_->FieldDefs().Add("Checked", ftBoolean);
    // The clone attaches while the tables are closed.
    clone_ = std::make_unique<memtable::TlumMemTable>();
    clone_->SetName("lumTempClone1");
    clone_->SetAttachedTo(temp_.get());
    temp_->Open();
    Add(1, EncodeDate(2003, 1, 2), 10, 0, "food", "N", false);
    Add(2, EncodeDate(2003, 1, 5), 500, 0, "rent", "N", true);
    Add(3, EncodeDate(2003, 1, 20), 7.25, 1, "food", "N", false);
    Add(4, EncodeDate(2003, 2, 1), 0, 1000, "salary", "N", false);
    clone_->Open();
    query_ = std::make_unique<TDataSetQuery>(nullptr);
    query_->SetDateFormat("mm/dd/yyyy");
    for (TDataSet* dataset :
         {static_cast<TDataSet*>(temp_.get()), static_cast<TDataSet*>(clone_.get())}) {
      query_->DataSets().Add()->SetDataSet(dataset);
    }
  }
  void TearDown() override {
    query_.reset();
    clone_.reset();
    temp_.reset();
    QueryTest::TearDown();
  }
  void Add(int32_t Recno, double Date, double Withd, double Dep, const char* Budget,
           const char* Checked, bool Ticked) {
    temp_->AppendRecord({Variant(Recno), Variant::FromDateTime(Date), Variant(Withd), Variant(Dep),
                         Variant(Budget), Variant(Checked), Variant(Ticked)});
  }
  // exec_query: close, the one statement with parameter checking off, ExecSQL, close, UnPrepare.
  void ExecQuery(const std::string& Sql) {
    query_->Close();
    query_->SQL().Clear();
    query_->SetParamCheck(false);
    query_->SQL().Add(Sql);
    query_->ExecSQL();
    query_->Close();
    query_->UnPrepare();
  }
  // open_query: the query stays open only when the result has rows.
  bool OpenQuery(const std::string& Sql) {
    query_->Close();
    query_->SQL().Clear();
    query_->SetParamCheck(false);
    query_->UnPrepare();
    query_->SQL().Add(Sql);
    query_->Open();
    if (query_->IsEmpty()) {
      query_->Close();
      query_->UnPrepare();
      return false;
    }
    return true;
  }
  std::unique_ptr<memtable::TlumMemTable> temp_;
  std::unique_ptr<memtable::TlumMemTable> clone_;
  std::unique_ptr<TDataSetQuery> query_;
};

TEST_F(MemTableQueriesTest, MonthlyBudgetStatements) {
  ExecQuery("update lumTempClone1 set DBChecked = 'Y'");
  EXPECT_EQ(query_->AffectedRows(), 4);
  temp_->First();
  EXPECT_EQ(temp_->FieldByName("DBChecked")->AsString(), "Y");
  ASSERT_TRUE(OpenQuery("select sum(withd),sum(dep) from lumTempClone1 where DBChecked = 'Y'"));
  EXPECT_DOUBLE_EQ(query_->Fields()[0]->AsFloat(), 517.25);
  EXPECT_DOUBLE_EQ(query_->Fields()[1]->AsFloat(), 1001);
  ASSERT_TRUE(
      OpenQuery("select sum(withd),sum(dep),budget from lumTempClone1 "
                "where DBChecked = 'Y' group by budget"));
  std::vector<std::string> budgets;
  for (query_->First(); !query_->Eof(); query_->Next()) {
    budgets.push_back(query_->Fields()[2]->AsString() + "=" + query_->Fields()[0]->AsString());
  }
  EXPECT_EQ(budgets, (std::vector<std::string>{"food=17.25", "rent=500", "salary=0"}));
  // A month without rows: the application tests for "no row".
  EXPECT_FALSE(
      OpenQuery("select sum(withd),sum(dep) from lumTempClone1 where budget = 'cash' "
                "and dbchecked = 'Y'"));
  EXPECT_FALSE(query_->Active());
}

TEST_F(MemTableQueriesTest, ReconciliationStatements) {
  ExecQuery("update lumTempClone1 set checked = False where dates > #01/05/2003#");
  EXPECT_EQ(query_->AffectedRows(), 2);
  ExecQuery("update lumTempClone1 set checked = True where dates <= #01/05/2003#");
  ASSERT_TRUE(
      OpenQuery("select sum(withd),sum(dep),count(recno) from lumTempClone1 "
                "where checked = True and dates <= #01/05/2003#"));
  EXPECT_DOUBLE_EQ(query_->Fields()[0]->AsFloat(), 510);
  EXPECT_EQ(query_->Fields()[2]->AsInteger(), 2);
  ASSERT_TRUE(OpenQuery("select recno,Dates,Withd,Dep from lumTempClone1 order by dates,recno"));
  EXPECT_EQ(query_->RecordCount(), 4);
  query_->Last();
  EXPECT_EQ(query_->FieldByName("recno")->AsInteger(), 4);
  EXPECT_EQ(query_->FieldByName("Dates")->DataType(), ftDate);
  EXPECT_TRUE(OpenQuery("select max (Withd) from lumTempClone1 where Withd <> 0"));
  EXPECT_DOUBLE_EQ(query_->Fields()[0]->AsFloat(), 500);
}

// An update that moves records within the table's index order still reaches every record once.
TEST_F(MemTableQueriesTest, UpdatesOfAnIndexedFieldReachEveryRecordOnce) {
  temp_->AddIndex("byDep", "Dep", {});
  temp_->SetIndexName("byDep");
  ExecQuery("update lumTemp set Dep = Dep + RecNo + 2000 where Dep < 5");
  EXPECT_EQ(query_->AffectedRows(), 3);
  EXPECT_FALSE(OpenQuery("select recno from lumTempClone1 where dep < 2000 and recno <> 4"));
  // The k-th record in the table's order takes the k-th row of the subquery.
  ExecQuery("update lumTemp set Dep = (select RecNo from lumTempClone1)");
  EXPECT_EQ(query_->AffectedRows(), 4);
  ASSERT_TRUE(OpenQuery("select recno, dep from lumTempClone1 order by dep"));
  std::vector<std::string> pairs;
  for (query_->First(); !query_->Eof(); query_->Next()) {
    pairs.push_back(query_->Fields()[0]->AsString() + "=" + query_->Fields()[1]->AsString());
  }
  EXPECT_EQ(pairs, (std::vector<std::string>{"4=1", "1=2", "2=3", "3=4"}));
}

// A join reads its partners by bookmark where it may, without moving the joined table to each;
// where a WHERE over the joined rows is tested after them it goes to each of the six partners.
// The rows are the same.
TEST_F(MemTableQueriesTest, JoinsReadTheirPartnersWhereTheyLie) {
  const struct {
    const char* where;
    std::vector<std::string> pairs;
  } cases[] = {
      {"", {"1-1-food", "1-3-food", "2-2-rent", "3-1-food", "3-3-food", "4-4-salary"}},
      {" where c.Withd > 5", {"1-1-food", "1-3-food", "2-2-rent", "3-1-food", "3-3-food"}},
  };
  int32_t scrolls = 0;
  clone_->AfterScroll = [&scrolls](TDataSet*) { ++scrolls; };
  std::vector<int32_t> counts;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    scrolls = 0;
    ASSERT_TRUE(OpenQuery(
        std::string("select t.RecNo, c.RecNo, c.Budget from lumTemp t join lumTempClone1 c "
                    "on t.Budget = c.Budget") +
        c.where));
    counts.push_back(scrolls);
    std::vector<std::string> rows;
    for (query_->First(); !query_->Eof(); query_->Next()) {
      rows.push_back(query_->Fields()[0]->AsString() + "-" + query_->Fields()[1]->AsString() +
                     "-" + query_->Fields()[2]->AsString());
    }
    EXPECT_EQ(rows, c.pairs);
  }
  EXPECT_EQ(counts[1], counts[0] + 6);
}

// Joins on a whole-number key: every record of an equal key is a partner, in the order the
// records were added; a null key on either side matches nothing and, in an outer join, gives
// the row a missing partner; a key of another kind is compared by its whole-number value.
TEST_F(MemTableQueriesTest, JoinsOnWholeNumberKeys) {
  memtable::TlumMemTable codes;
  codes.SetName("lumCodes");
  codes.FieldDefs().Add("Code", ftInteger);
  codes.FieldDefs().Add("Label", ftString, 8);
  codes.Open();
  for (const auto& [code, label] : std::vector<std::pair<Variant, const char*>>{
           {Variant(1), "one-a"}, {Variant(3), "three"}, {Variant(1), "one-b"},
           {Variant::Null(), "none"}, {Variant(5), "five"}}) {
    codes.AppendRecord({code, Variant(label)});
  }
  query_->DataSets().Add()->SetDataSet(&codes);
  temp_->AppendRecord({Variant::Null(), Variant::Null(), Variant(0.0), Variant::Null(),
                       Variant("misc"), Variant("N"), Variant(false)});
  const struct {
    const char* sql;
    std::vector<std::string> rows;
  } cases[] = {
      {"select t.RecNo, c.Label from lumTemp t join lumCodes c on t.RecNo = c.Code",
       {"1 one-a", "1 one-b", "3 three"}},
      {"select t.RecNo, c.Label from lumTemp t left outer join lumCodes c on t.RecNo = c.Code",
       {"1 one-a", "1 one-b", "2 NULL", "3 three", "4 NULL", "NULL NULL"}},
      {"select t.RecNo, c.Label from lumTemp t join lumCodes c on t.Dep = c.Code",
       {"3 one-a", "3 one-b"}},
  };
  const auto text = [](TField* Field) { return Field->IsNull() ? "NULL" : Field->AsString(); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    ASSERT_TRUE(OpenQuery(c.sql));
    std::vector<std::string> rows;
    for (query_->First(); !query_->Eof(); query_->Next()) {
      rows.push_back(text(query_->Fields()[0]) + " " + text(query_->Fields()[1]));
    }
    EXPECT_EQ(rows, c.rows);
  }
  query_->Close();
}


}  // namespace
}  // namespace sqlquery
