// Statements whose right answers were once missed, with those answers: a field named twice
// across a join whose WHERE names another table, TRIM of a text made of the trimmed character,
// text aggregates of groups that hold only NULLs, ALL over a subquery that yields a NULL, the
// order of tied rows in either result store, and tables named by file.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "sqlquery/dataset_query.h"
#include "sqlquery/tests/array_dataset.h"
#include "sqlquery/tests/query_fixture.h"
#include "sqlquery/tests/query_test.h"

namespace sqlquery {
namespace {

struct AnswerCase {
  const char* sql;
  TextRows rows;
};

// T1 and T2 of the shape (ID, A, B, F, S, T); T3 holds a group whose S values are all NULL.
class StatementAnswersTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    query_ = std::make_unique<TDataSetQuery>(nullptr);
    MakeTable(
        t1_, "T1",
        {
            {Variant(1), Variant(5), Variant(3), Variant(0.5), Variant("ab"), Variant("x")},
            {Variant(2), Variant(7), Variant(-4), Variant(0.25), Variant("c"), Variant("y")},
            {Variant(3), Variant(2), Variant(9), Variant(0.5), Variant("XXa"), Variant("z")},
            {Variant(13), Variant::Null(), Variant(-1), Variant(0.75), Variant("zz"), Variant("q")},
        });
    MakeTable(t2_, "T2",
              {
                  {Variant(1), Variant(1), Variant(2), Variant(0.5), Variant("b"), Variant("u")},
                  {Variant(2), Variant(1), Variant(-20), Variant(0.25), Variant("d"), Variant("v")},
                  {Variant(3), Variant(1), Variant(5), Variant(0.9), Variant::Null(), Variant("w")},
              });
    MakeTable(
        t3_, "T3",
        {
            {Variant(1), Variant(4), Variant(1), Variant(1.0), Variant("b"), Variant("p")},
            {Variant(2), Variant::Null(), Variant(1), Variant(1.0), Variant("a"), Variant::Null()},
            {Variant(3), Variant::Null(), Variant(2), Variant(2.0), Variant::Null(),
             Variant::Null()},
            {Variant(4), Variant::Null(), Variant(2), Variant(2.0), Variant::Null(),
             Variant::Null()},
        });
  }
  void TearDown() override {
    query_.reset();
    QueryTest::TearDown();
  }

  void MakeTable(std::unique_ptr<sqltest::TArrayDataSet>& Table, const std::string& Name,
                 const std::vector<std::vector<Variant>>& Rows) {
    Table = std::make_unique<sqltest::TArrayDataSet>();
    Table->AddColumn("ID", ftInteger);
    Table->AddColumn("A", ftInteger);
    Table->AddColumn("B", ftInteger);
    Table->AddColumn("F", ftFloat);
    Table->AddColumn("S", ftString, 6);
    Table->AddColumn("T", ftString, 4);
    for (const auto& row : Rows) Table->AddRow(row);
    Table->Open();
    TQueryDataSetItem* item = query_->DataSets().Add();
    item->SetAlias(Name);
    item->SetDataSet(Table.get());
  }

  TextRows Rows(const std::string& Sql) {
    TextRows rows;
    query_->Close();
    query_->SQL().SetText(Sql);
    query_->Open();
    for (query_->First(); !query_->Eof(); query_->Next()) {
      std::vector<std::string> row;
      for (TField* field : query_->Fields()) {
        row.push_back(field->IsNull() ? std::string("NULL") : field->AsString());
      }
      rows.push_back(row);
    }
    return rows;
  }

  void Check(const std::vector<AnswerCase>& Cases) {
    for (const AnswerCase& c : Cases) {
      SCOPED_TRACE(c.sql);
      try {
        EXPECT_EQ(Rows(c.sql), c.rows);
      } catch (const Exception& e) {
        ADD_FAILURE() << e.Message();
      }
    }
  }

  std::unique_ptr<TDataSetQuery> query_;
  std::unique_ptr<sqltest::TArrayDataSet> t1_;
  std::unique_ptr<sqltest::TArrayDataSet> t2_;
  std::unique_ptr<sqltest::TArrayDataSet> t3_;
};

// Every reference to a field reads that field, however often it is named and whichever table
// the WHERE names.
TEST_F(StatementAnswersTest, AFieldNamedTwiceAcrossAJoinReadsItsField) {
  Check({
      {"SELECT P.ID, P.T, P.T AS C2 FROM T1 P JOIN T2 Q ON P.ID = Q.ID WHERE Q.B > -10",
       {{"1", "x", "x"}, {"3", "z", "z"}}},
      {"SELECT P.ID, P.T, P.T AS C2 FROM T1 P JOIN T2 Q ON P.ID = Q.ID WHERE P.B > -10",
       {{"1", "x", "x"}, {"2", "y", "y"}, {"3", "z", "z"}}},
      {"SELECT P.T, UPPER(P.T), MIN(P.T), COUNT(*) FROM T1 P JOIN T2 Q ON P.ID = Q.ID "
       "WHERE Q.B > -10 GROUP BY 1",
       {{"x", "X", "x", "1"}, {"z", "Z", "z", "1"}}},
      {"SELECT P.ID, Q.S, Q.S + P.T FROM T1 P JOIN T2 Q ON P.ID = Q.ID WHERE Q.B > -10",
       {{"1", "b", "bx"}, {"3", "NULL", "z"}}},
      {"SELECT T1.B, MIN(T1.S) FROM T2, T1 WHERE T2.F = T1.F AND T1.S IN ('ab','c') "
       "GROUP BY T1.B",
       {{"-4", "c"}, {"3", "ab"}}},
      {"SELECT T1.ID, T1.S, LOWER(T1.S) FROM T2, T1 WHERE T2.F = T1.F AND T1.S <> 'ab' "
       "ORDER BY 1",
       {{"2", "c", "c"}, {"3", "XXa", "xxa"}}},
  });
}

// A trimmed text is never wider than its argument, so the column takes the argument's width.
TEST_F(StatementAnswersTest, TrimOfATextMadeOfTheTrimmedCharacter) {
  Check({
      {"SELECT TRIM(LEADING 'X' FROM S) FROM T1", {{"ab"}, {"c"}, {"a"}, {"zz"}}},
      {"SELECT TRIM(TRAILING 'X' FROM S) FROM T1", {{"ab"}, {"c"}, {"XXa"}, {"zz"}}},
      {"SELECT TRIM(BOTH 'z' FROM S) FROM T1", {{"ab"}, {"c"}, {"XXa"}, {"NULL"}}},
      {"SELECT TRIM(LEADING 'b' FROM UPPER('b')) FROM T1 WHERE ID = 1", {{"B"}}},
      {"SELECT TRIM(BOTH 'X' FROM T + S) FROM T1 WHERE ID = 3", {{"zXXa"}}},
  });
}

// A text aggregate that saw no value is NULL; the numeric ones keep reading 0.
TEST_F(StatementAnswersTest, TextAggregatesOfAGroupOfNulls) {
  Check({
      {"SELECT B, MIN(S) FROM T3 GROUP BY B", {{"1", "a"}, {"2", "NULL"}}},
      {"SELECT B, MAX(S), MAX(T) FROM T3 GROUP BY B", {{"1", "b", "p"}, {"2", "NULL", "NULL"}}},
      {"SELECT B, UPPER(MIN(S)) FROM T3 GROUP BY B", {{"1", "A"}, {"2", "NULL"}}},
      {"SELECT B, MIN(A), MAX(A), COUNT(S) FROM T3 GROUP BY B",
       {{"1", "4", "4", "2"}, {"2", "0", "0", "0"}}},
      {"SELECT B, MIN(S) FROM T3 GROUP BY B HAVING MIN(S) = 'a'", {{"1", "a"}}},
  });
}

// A comparison with NULL is false, so a NULL row of an ALL subquery rejects the record; an empty
// ALL subquery still accepts every record.
TEST_F(StatementAnswersTest, AllSubqueryWithANull) {
  Check({
      {"SELECT ID FROM T1 P WHERE P.ID >= ALL (SELECT A FROM T1)", {}},
      {"SELECT ID FROM T1 P WHERE P.ID >= ALL (SELECT A FROM T1 WHERE A > 0)", {{"13"}}},
      {"SELECT ID FROM T1 P WHERE P.ID > ALL (SELECT A FROM T1 WHERE A > 100)",
       {{"1"}, {"2"}, {"3"}, {"13"}}},
      {"SELECT ID FROM T1 P WHERE P.B < ANY (SELECT A FROM T1)", {{"1"}, {"2"}, {"13"}}},
      {"SELECT ID FROM T2 WHERE S NOT IN (SELECT S FROM T1)", {{"1"}, {"2"}}},
      {"SELECT ID FROM T1 WHERE ID NOT IN (SELECT A FROM T3)", {}},
  });
}

// Rows that tie on the ORDER BY keys keep their order in both result stores, and with it the
// rows TOP, DISTINCT and grouping keep.
class TiedRowsTest : public QueryComponentTest, public testing::WithParamInterface<bool> {};

TEST_P(TiedRowsTest, TiedRowsKeepTheirOrderInEitherStore) {
  query_->SetKeepResultInMemory(GetParam());
  EXPECT_EQ(Rows("SELECT TOP 1 Dept, Name FROM people ORDER BY Dept"), (TextRows{{"A", "Ann"}}));
  EXPECT_EQ(Rows("SELECT Dept, Name, Active FROM people ORDER BY 3, 1"),
            (TextRows{{"B", "Bob", "False"},
                      {"C", "Dee", "False"},
                      {"A", "Ann", "True"},
                      {"A", "Cid", "True"}}));
  EXPECT_EQ(Rows("SELECT Active, Name FROM people ORDER BY 1 DESC"),
            (TextRows{{"True", "Ann"}, {"True", "Cid"}, {"False", "Bob"}, {"False", "Dee"}}));
}

INSTANTIATE_TEST_SUITE_P(InMemoryAndInTheFile, TiedRowsTest, testing::Bool());

class TablesNamedByFileTest : public QueryComponentTest {
 protected:
  // A dataset "Tmp" with one row, handed over for any file; the names the handler was given are
  // kept.
  void ResolveToTmp() {
    query_->OnResolveDataset = [this](TObject*, const std::string& File, std::string& Name,
                                      TDataSet*& Dataset) {
      files_.push_back(File);
      names_.push_back(Name);
      auto* table = new sqltest::TArrayDataSet();
      table->SetName("Tmp");
      table->AddColumn("A", ftInteger);
      table->AddRow({Variant(7)});
      Dataset = table;
      tables_.push_back(table);
    };
  }
  std::vector<std::string> files_;
  std::vector<std::string> names_;
  std::vector<sqltest::TArrayDataSet*> tables_;
};

// The dataset's own name may equal the table's alias.
TEST_F(TablesNamedByFileTest, ADatasetNamedAsTheAlias) {
  ResolveToTmp();
  EXPECT_EQ(Rows("select tmp.A from 'c:\\data\\tmp.dat'"), (TextRows{{"7"}}));
  EXPECT_EQ(names_, (std::vector<std::string>{"tmp"}));
  query_->Close();
  EXPECT_EQ(query_->DataSets().Count(), 2);
}

// INSERT INTO 'file' offers the handler the same table name as FROM 'file' does.
TEST_F(TablesNamedByFileTest, InsertOffersTheFileNameWithoutFolderAndExtension) {
  ResolveToTmp();
  Exec("insert into 'c:\\data\\tmp.dat' (A) values (8)");
  EXPECT_EQ(files_, (std::vector<std::string>{"c:\\data\\tmp.dat"}));
  EXPECT_EQ(names_, (std::vector<std::string>{"tmp"}));
  ASSERT_EQ(tables_.size(), 1u);
  EXPECT_EQ(sqltest::ColumnTexts(*tables_[0], "A"), (std::vector<std::string>{"7", "8"}));
}

}  // namespace
}  // namespace sqlquery
