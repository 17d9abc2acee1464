// The query component end to end: SELECT shapes, grouping and aggregates, joins, subqueries,
// unions and crosstabs over small array-backed datasets.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/rtl/clock.h"
#include "platform/rtl/exceptions.h"
#include "sqlquery/join_list.h"
#include "sqlquery/query_errors.h"
#include "sqlquery/sql_analizer.h"
#include "sqlquery/tests/query_fixture.h"

namespace sqlquery {
namespace {

using SelectTest = QueryComponentTest;

struct SelectCase {
  const char* sql;
  TextRows rows;
};

class SelectShapesTest : public QueryComponentTest {
 protected:
  void Check(const std::vector<SelectCase>& Cases) {
    for (const SelectCase& c : Cases) {
      SCOPED_TRACE(c.sql);
      try {
        EXPECT_EQ(Rows(c.sql), c.rows);
      } catch (const Exception& e) {
        ADD_FAILURE() << e.Message();
      }
    }
  }
};

TEST_F(SelectShapesTest, WhereOrderAndExpressions) {
  Check({
      {"select Name, Amount from people where Amount > 10 order by Name desc",
       {{"Cid", "30.25"}, {"Bob", "20"}, {"Ann", "10.5"}}},
      {"select Name from people where Dept = 'A' or Dept = 'B' and Amount > 25 order by 1",
       // AND binds tighter than OR: A rows, plus B rows over 25 (none).
       {{"Ann"}, {"Cid"}}},
      {"select Name from people where (Dept = 'A' or Dept = 'B') and Amount > 25", {{"Cid"}}},
      {"select Name from people where not Active = True order by Name", {{"Bob"}, {"Dee"}}},
      {"select Name from people where Active = False order by Name", {{"Bob"}, {"Dee"}}},
      {"select Name from people where Born = #09/10/1990#", {{"Cid"}}},
      {"select Name from people where Born > #01/01/1975# order by Name", {{"Bob"}, {"Cid"}}},
      {"select Name from people where Amount between 15 and 30", {{"Bob"}}},
      {"select Name from people where Name in ('Bob', 'Dee') order by Name", {{"Bob"}, {"Dee"}}},
      {"select Name from people where Name not in ('Bob', 'Dee') order by Name",
       {{"Ann"}, {"Cid"}}},
      {"select Name from people where Name like 'C%'", {{"Cid"}}},
      {"select Name from people where Name not like '%e%' order by Name",
       {{"Ann"}, {"Bob"}, {"Cid"}}},
      {"select Name from people where Amount is null", {{"Dee"}}},
      {"select Name from people where Amount is not null and ID > 2", {{"Cid"}}},
      // Any comparison with null is false, <> included.
      {"select Name from people where Amount <> 20 order by Name", {{"Ann"}, {"Cid"}}},
      {"select ID * 2 + 1 as X, Name || '!' as Y from people where ID <= 2",
       {{"3", "Ann!"}, {"5", "Bob!"}}},
      {"select upper(Name), substring(Name from 2 for 1), extract(year from Born) from people "
       "where ID = 2",
       {{"BOB", "o", "1980"}}},
      {"select trim(leading 'A' from Name) from people where ID = 1", {{"nn"}}},
      {"select case when Amount > 15 then 'big' else 'small' end from people where ID < 3",
       {{"small"}, {"big"}}},
      {"select cast(Amount as integer) from people where ID = 3", {{"30"}}},
      {"select top 2 Name from people order by Name desc", {{"Dee"}, {"Cid"}}},
      {"select Name from people where Name = 'O''Brien'", {}},
  });
}

// NOW is the clock's moment to the bit: a stamp stored from that moment equals it, and the
// doubles just beside it do not, inside WHERE and in the select list alike.
TEST_F(SelectShapesTest, NowIsTheClocksMomentExactly) {
  const TDateTime moment = EncodeDate(2026, 12, 16) + EncodeTime(11, 17, 2, 345);
  const TScopedClock clock(moment);
  auto stamps = std::make_unique<sqltest::TArrayDataSet>();
  stamps->AddColumn("ID", ftInteger);
  stamps->AddColumn("At", ftFloat);
  stamps->AddRow({Variant(1), Variant(std::nextafter(moment, 0.0))});
  stamps->AddRow({Variant(2), Variant(moment)});
  stamps->AddRow({Variant(3), Variant(std::nextafter(moment, 1e6))});
  stamps->Open();
  Register(stamps.get(), "stamps");
  Check({
      {"select ID from stamps where At = NOW", {{"2"}}},
      {"select ID from stamps where At <= NOW", {{"1"}, {"2"}}},
      {"select ID from stamps where At >= NOW", {{"2"}, {"3"}}},
      {"select ID, At = NOW from stamps", {{"1", "False"}, {"2", "True"}, {"3", "False"}}},
  });
  query_.reset();
}

TEST_F(SelectShapesTest, StarsAndFieldNames) {
  EXPECT_EQ(Rows("select * from depts where Code = 'B'"), (TextRows{{"B", "Buying"}}));
  EXPECT_EQ(FieldNames(), (std::vector<std::string>{"Code", "Title"}));
  Rows("select p.Name, d.Title, p.Dept from people p join depts d on p.Dept = d.Code");
  EXPECT_EQ(FieldNames(), (std::vector<std::string>{"Name", "Title", "Dept"}));
  // Columns of the same name are told apart by a counter.
  auto staff = std::make_unique<sqltest::TArrayDataSet>();
  staff->AddColumn("Name", ftString, 10);
  staff->AddColumn("Dept", ftString, 5);
  staff->AddRow({Variant("Sam"), Variant("A")});
  staff->Open();
  Register(staff.get(), "staff");
  EXPECT_EQ(Rows("select a.Name, b.Name, a.Dept from people a join staff b on a.Dept = b.Dept "
                 "order by 1"),
            (TextRows{{"Ann", "Sam", "A"}, {"Cid", "Sam", "A"}}));
  EXPECT_EQ(FieldNames(), (std::vector<std::string>{"Name", "Name_1", "Dept"}));
  Rows("select a.Name, b.Name, a.Name from people a join staff b on a.Dept = b.Dept");
  EXPECT_EQ(FieldNames(), (std::vector<std::string>{"Name", "Name_1", "Name_2"}));
  query_->Close();
  query_->DataSets().Delete(query_->DataSets().Count() - 1);
  Rows("select depts.* from depts where Code = 'A'");
  EXPECT_EQ(FieldNames(), (std::vector<std::string>{"Code", "Title"}));
  // A table's star gives its columns where it stands among the others; ORDER BY counts them so.
  EXPECT_EQ(Rows("select d.Title, p.*, d.Code from people p join depts d on p.Dept = d.Code "
                 "where p.ID = 2"),
            (TextRows{{"Buying", "2", "Bob", "B", "20", "5/6/1980", "False", "second", "B"}}));
  EXPECT_EQ(FieldNames(), (std::vector<std::string>{"Title", "ID", "Name", "Dept", "Amount", "Born",
                                                    "Active", "Notes", "Code"}));
  EXPECT_EQ(Rows("select d.*, p.Name from depts d join people p on d.Code = p.Dept order by 3 "
                 "desc"),
            (TextRows{{"A", "Accounts", "Cid"}, {"B", "Buying", "Bob"}, {"A", "Accounts", "Ann"}}));
  EXPECT_EQ(Rows("select * from depts group by 1 having count(*) > 0"),
            (TextRows{{"A", "Accounts"}, {"B", "Buying"}, {"D", "Delivery"}}));
  // An alias names the column; a text column takes its width from its source field.
  Rows("select Name as Who, sum(Amount) as Total from people group by Name");
  EXPECT_EQ(FieldNames(), (std::vector<std::string>{"Who", "Total"}));
  EXPECT_EQ(query_->FieldByName("Who")->DataType(), ftString);
  EXPECT_EQ(query_->FieldByName("Who")->Size(), 10);
  // A currency source keeps its type; a date source too.
  Rows("select Amount, Born, ID, Active from people");
  EXPECT_EQ(query_->FieldByName("Amount")->DataType(), ftCurrency);
  EXPECT_EQ(query_->FieldByName("Born")->DataType(), ftDate);
  EXPECT_EQ(query_->FieldByName("ID")->DataType(), ftInteger);
  EXPECT_EQ(query_->FieldByName("Active")->DataType(), ftBoolean);
  query_->First();
  EXPECT_DOUBLE_EQ(query_->FieldByName("Born")->AsDateTime(), EncodeDate(1970, 1, 2));
  query_->Last();
  EXPECT_TRUE(query_->FieldByName("Born")->IsNull());
}

TEST_F(SelectShapesTest, GroupingAndAggregates) {
  Check({
      {"select Dept, count(*), sum(Amount) from people group by Dept",
       // Groups come out in GROUP BY order.
       {{"A", "2", "40.75"}, {"B", "1", "20"}, {"C", "1", "0"}}},
      {"select count(Amount), count(*) from people", {{"3", "4"}}},
      {"select avg(Amount), min(Amount), max(Amount) from people where Amount > 0",
       {{"20.25", "10.5", "30.25"}}},
      {"select stdev(Amount) from people where ID = 1", {{"0"}}},
      {"select min(Name), max(Name) from people", {{"Ann", "Dee"}}},
      // An aggregate over no rows gives no row at all.
      {"select sum(Amount) from people where ID > 10", {}},
      {"select Dept, sum(Amount) from people group by Dept having sum(Amount) > 15",
       {{"A", "40.75"}, {"B", "20"}}},
      {"select Dept, count(*) as N from people group by Dept having count(*) > 1", {{"A", "2"}}},
      // DISTINCT inside an aggregate takes each value once per group, for that aggregate only.
      {"select count(distinct Dept), count(*) from people", {{"3", "4"}}},
      {"select Active, count(distinct Dept), count(Dept) from people group by Active",
       {{"False", "2", "2"}, {"True", "1", "2"}}},
      {"select distinct Dept from people order by Dept", {{"A"}, {"B"}, {"C"}}},
      {"select distinct Dept, Active from people where Dept = 'A'", {{"A", "True"}}},
      // DISTINCT compares the columns shown: the hidden column of the joined table's WHERE
      // field (Ann and Cid) does not keep a second row for A.
      {"select distinct d.Code from depts d join people p on d.Code = p.Dept "
       "where p.Name <> 'x' order by 1",
       {{"A"}, {"B"}}},
      // TOP before SELECT keeps the first rows of each group (the others read empty slots).
      {"top 1 select Dept, Name from people group by Dept order by Name desc",
       {{"A", "Cid"}, {"B", "Bob"}, {"C", "Dee"}}},
      // The group's further rows show 0 in the aggregate columns; the group's accumulators ride
      // on its first row only.
      {"top 2 select Dept, Name, count(*) from people group by Dept order by Name",
       {{"A", "Ann", "2"}, {"A", "Cid", "0"}, {"B", "Bob", "1"}, {"C", "Dee", "1"}}},
      // Without GROUP BY a TOP before SELECT limits nothing.
      {"top 2 select Name from people order by Name", {{"Ann"}, {"Bob"}, {"Cid"}, {"Dee"}}},
      {"select Dept, sum(Amount) / count(*) as Mean from people group by Dept",
       {{"A", "20.375"}, {"B", "20"}, {"C", "0"}}},
      // ROUND halves to even.
      {"select round(2.5), round(3.5) from people where ID = 1", {{"2", "4"}}},
      // A column's alias names it in WHERE, GROUP BY and ORDER BY.
      {"select Dept as D, count(*) from people where D <> 'B' group by D order by D",
       {{"A", "2"}, {"C", "1"}}},
  });
  // AVG of integers is not cut to an integer.
  EXPECT_EQ(Rows("select avg(ID) from people"), (TextRows{{"2.5"}}));
  EXPECT_EQ(query_->Fields()[0]->DataType(), ftFloat);
}

TEST_F(SelectShapesTest, Joins) {
  Check({
      {"select p.Name, d.Title from people p join depts d on p.Dept = d.Code order by 1",
       {{"Ann", "Accounts"}, {"Bob", "Buying"}, {"Cid", "Accounts"}}},
      {"select p.Name, d.Title from people p inner join depts d on d.Code = p.Dept "
       "where p.Amount > 15 order by 1",
       {{"Bob", "Buying"}, {"Cid", "Accounts"}}},
      // Every comparison of the condition holds, not only the key's.
      {"select p.Name, d.Title from people p join depts d on p.Dept = d.Code "
       "and p.Name > d.Title order by 1",
       {{"Ann", "Accounts"}, {"Cid", "Accounts"}}},
      // LEFT JOIN keeps every main row; a missing partner reads null.
      {"select p.Name, d.Title from people p left join depts d on p.Dept = d.Code order by 1",
       {{"Ann", "Accounts"}, {"Bob", "Buying"}, {"Cid", "Accounts"}, {"Dee", "NULL"}}},
      {"select p.Name, d.Title from people p left outer join depts d on p.Dept = d.Code "
       "where d.Title = 'Accounts' order by 1",
       {{"Ann", "Accounts"}, {"Cid", "Accounts"}}},
      // Joins written in WHERE.
      {"select p.Name, d.Title from people p, depts d where p.Dept = d.Code and p.ID > 1 "
       "order by 1",
       {{"Bob", "Buying"}, {"Cid", "Accounts"}}},
      {"select people.Name from people, depts where people.Dept = depts.Code "
       "and depts.Title like 'B%'",
       {{"Bob"}}},
  });
}

// Joins over three tables walk the second join once per row of the first; an outer join whose
// table has no partner adds one row with that table's fields null, whatever the row before it.
TEST_F(SelectShapesTest, JoinsOfThreeTables) {
  auto orders = std::make_unique<sqltest::TArrayDataSet>();
  orders->AddColumn("ID", ftInteger);
  orders->AddColumn("Cust", ftString, 5);
  orders->AddRow({Variant(1), Variant("k")});
  orders->AddRow({Variant(2), Variant::Null()});
  orders->AddRow({Variant(3), Variant("m")});
  orders->Open();
  auto lines = std::make_unique<sqltest::TArrayDataSet>();
  lines->AddColumn("Cust", ftString, 5);
  lines->AddColumn("Item", ftString, 5);
  lines->AddRow({Variant("k"), Variant("i1")});
  lines->AddRow({Variant("k"), Variant("i2")});
  lines->AddRow({Variant("m"), Variant("i2")});
  lines->Open();
  auto items = std::make_unique<sqltest::TArrayDataSet>();
  items->AddColumn("Item", ftString, 5);
  items->AddColumn("Price", ftInteger);
  items->AddRow({Variant("i2"), Variant(5)});
  items->AddRow({Variant("i3"), Variant(7)});
  items->Open();
  Register(orders.get(), "orders");
  Register(lines.get(), "lines");
  Register(items.get(), "items");
  Check({
      {"select o.ID, l.Item, i.Price from orders o join lines l on o.Cust = l.Cust "
       "left outer join items i on l.Item = i.Item order by 1, 2",
       {{"1", "i1", "NULL"}, {"1", "i2", "5"}, {"3", "i2", "5"}}},
      {"select o.ID, l.Item, i.Price from orders o join lines l on o.Cust = l.Cust "
       "join items i on l.Item = i.Item order by 1",
       {{"1", "i2", "5"}, {"3", "i2", "5"}}},
      // A main row whose key is null has no inner partner and one outer row of nulls.
      {"select o.ID, l.Item from orders o left join lines l on o.Cust = l.Cust order by 1, 2",
       {{"1", "i1"}, {"1", "i2"}, {"2", "NULL"}, {"3", "i2"}}},
      {"select o.ID, l.Item, i.Price from orders o left join lines l on o.Cust = l.Cust "
       "left join items i on l.Item = i.Item where o.ID = 2",
       {{"2", "NULL", "NULL"}}},
  });
  query_.reset();
}

// Two tables linked in the WHERE by equalities of two columns, a.p = b.p and a.l = b.l, join on
// the whole key at once when no term of the WHERE can raise an error. Each case's rows, in their
// order, or its error, are those of the nested loop, which the same WHERE with "and 1 + 1 = 2"
// (a term that proves nothing cannot fail) takes; the key's hash serves only where it should.
class KeyOfSeveralColumnsTest : public QueryComponentTest {
 protected:
  struct Case {
    const char* name;
    // The types of p and l, in both tables.
    TFieldType p;
    TFieldType l;
    // Rows (id, p, l) of a and of b.
    std::vector<std::vector<Variant>> a;
    std::vector<std::vector<Variant>> b;
    // The outcome, when it is stated beside the nested loop's.
    const char* outcome;
    // The join keyed on both columns serves the statement.
    bool hashed;
  };

  // "id|id;..." of the rows in their order, or "error: " and the message.
  std::string Outcome(const std::string& Sql) {
    try {
      std::string text;
      for (const std::vector<std::string>& row : Rows(Sql)) {
        if (!text.empty()) text += ";";
        for (size_t c = 0; c < row.size(); ++c) text += (c > 0 ? "|" : "") + row[c];
      }
      return text;
    } catch (const Exception& e) {
      return "error: " + e.Message();
    }
  }

  void Check(const Case& C) {
    SCOPED_TRACE(C.name);
    sqltest::TArrayDataSet a;
    sqltest::TArrayDataSet b;
    for (sqltest::TArrayDataSet* table : {&a, &b}) {
      table->AddColumn("id", ftInteger);
      table->AddColumn("p", C.p, C.p == ftString ? 8 : 0);
      table->AddColumn("l", C.l, C.l == ftString ? 8 : 0);
    }
    for (const auto& row : C.a) a.AddRow(row);
    for (const auto& row : C.b) b.AddRow(row);
    a.Open();
    b.Open();
    query_ = std::make_unique<TDataSetQuery>(nullptr);
    Register(&a, "a");
    Register(&b, "b");
    const std::string sql = "select a.id, b.id from a, b where a.p = b.p and a.l = b.l";
    const int64_t grouped = TJOINOnList::CompositeKeysGrouped;
    const std::string joined = Outcome(sql);
    EXPECT_EQ(TJOINOnList::CompositeKeysGrouped > grouped, C.hashed);
    const int64_t looped = TJOINOnList::CompositeKeysGrouped;
    EXPECT_EQ(joined, Outcome(sql + " and 1 + 1 = 2"));
    EXPECT_EQ(TJOINOnList::CompositeKeysGrouped, looped);
    if (C.outcome != nullptr) EXPECT_EQ(joined, C.outcome);
    query_.reset();
  }
};

TEST_F(KeyOfSeveralColumnsTest, RowsAndErrorsAreThoseOfTheNestedLoop) {
  const Case cases[] = {
      {"whole numbers, a key met twice on each side",
       ftInteger,
       ftInteger,
       {{1, 1, 7}, {2, 2, 8}, {3, 1, 7}, {4, 2, Variant::Null()}},
       {{11, 1, 7}, {12, 2, 9}, {13, 1, 7}, {14, 2, Variant::Null()}},
       "1|11;1|13;3|11;3|13",
       true},
      {"zeros of either sign are equal",
       ftInteger,
       ftFloat,
       {{1, 1, -0.0}, {2, 1, 0.0}, {3, 2, 1.5}},
       {{11, 1, 0.0}, {12, 1, -0.0}, {13, 2, -1.5}},
       "1|11;1|12;2|11;2|12",
       true},
      {"texts differing in case or trailing blanks are not equal",
       ftString,
       ftString,
       {{1, "x", "abc"}, {2, "x", "ABC"}, {3, "x", "abc "}, {4, "X", "abc"}},
       {{11, "x", "Abc"}, {12, "x", "abc"}, {13, "x", "abc "}, {14, "X", "ABC"}},
       nullptr,
       true},
      // A Largeint is compared as a 32-bit whole number, which a value beyond it cannot be read
      // as; the nested loop reads b's l only where the p's are equal.
      {"large whole numbers",
       ftInteger,
       ftLargeint,
       {{1, 1, 7}, {2, 2, 8}},
       {{11, 1, 7}, {12, 9, int64_t{5000000000}}},
       "1|11",
       false},
      // A binary field is typed as a whole number it cannot be read as: the comparison raises.
      {"binary fields",
       ftInteger,
       ftBlob,
       {{1, 1, "xy"}, {2, 2, "z"}},
       {{11, 1, "xy"}, {12, 3, "q"}},
       "error: Cannot access field 'l' as type Integer",
       false},
  };
  for (const Case& c : cases) Check(c);
}


// A key of one float column: a NaN, which the dataset may hold where no field would take it,
// equals nothing, as in the nested loop (which the same equality written twice beside a term
// that proves nothing cannot fail takes); NaNs scattered among the keys leave the others found.
TEST_F(SelectShapesTest, AFloatKeyThatIsNoNumberEqualsNothing) {
  const double nan = std::nan("");
  auto a = std::make_unique<sqltest::TArrayDataSet>();
  auto b = std::make_unique<sqltest::TArrayDataSet>();
  for (sqltest::TArrayDataSet* table : {a.get(), b.get()}) {
    table->AddColumn("id", ftInteger);
    table->AddColumn("p", ftFloat);
  }
  const double a_keys[] = {nan, 1.5, 4, nan, -2, 2.5, nan, 0.0};
  const double b_keys[] = {2.5, nan, 1.5, -2, nan, 3, 4, nan, -0.0, 1.5, nan, 7};
  for (size_t i = 0; i < std::size(a_keys); ++i) {
    a->AddRow({Variant(static_cast<int32_t>(i + 1)), Variant(a_keys[i])});
  }
  for (size_t i = 0; i < std::size(b_keys); ++i) {
    b->AddRow({Variant(static_cast<int32_t>(i + 11)), Variant(b_keys[i])});
  }
  a->Open();
  b->Open();
  Register(a.get(), "a");
  Register(b.get(), "b");
  const TextRows expected = {{"2", "13"}, {"2", "20"}, {"3", "17"},
                             {"5", "14"}, {"6", "11"}, {"8", "19"}};
  for (const char* sql :
       {"select a.id, b.id from a, b where a.p = b.p",
        "select a.id, b.id from a, b where b.p = a.p",
        "select a.id, b.id from a join b on a.p = b.p",
        "select a.id, b.id from a, b where a.p = b.p and b.p = a.p and 1 + 1 = 2"}) {
    SCOPED_TRACE(sql);
    try {
      EXPECT_EQ(Rows(sql), expected);
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message();
    }
  }
  // Nor is it read as a whole number to search keys of whole numbers.
  try {
    EXPECT_EQ(Rows("select a.id, b.id from a join b on b.id = a.p"), TextRows{});
  } catch (const Exception& e) {
    ADD_FAILURE() << e.Message();
  }
  query_.reset();
}

// FROM tables whose WHERE equalities link every table walk them in nested loops. The AND terms
// of the WHERE keep their meaning wherever they are tested: the rows come in the loops' order,
// a term that names an inner table first still sees that table's record, and a term that would
// fail (a division by zero) is met by no combination that the terms before it reject, nor when
// an inner table has no records at all.
TEST_F(SelectShapesTest, NestedLoopsTestEachTermOfTheWhere) {
  const auto table = [](std::vector<std::vector<int32_t>> Rows) {
    auto dataset = std::make_unique<sqltest::TArrayDataSet>();
    dataset->AddColumn("K", ftInteger);
    dataset->AddColumn("V", ftInteger);
    dataset->AddColumn("Z", ftInteger);
    for (const auto& row : Rows)
      dataset->AddRow({Variant(row[0]), Variant(row[1]), Variant(row[2])});
    dataset->Open();
    return dataset;
  };
  auto a = table({{1, 1, 1}, {2, 2, 1}, {3, 9, 0}, {4, 1, 1}});
  auto b = table({{1, 1, 1}, {2, 2, 1}, {3, 1, 1}, {4, 5, 1}});
  auto c = table({{1, 2, 1}, {2, 1, 1}, {3, 1, 1}});
  auto none = table({});
  Register(a.get(), "a");
  Register(b.get(), "b");
  Register(c.get(), "c");
  Register(none.get(), "n");
  Check({
      {"select a.k, b.k, c.k from a, b, c where a.k in (1, 2, 4) and b.k in (1, 2, 3) and "
       "c.k in (1, 3) and a.v = b.v and b.v = c.v and c.v = a.v",
       {{"1", "1", "3"}, {"1", "3", "3"}, {"2", "2", "1"}, {"4", "1", "3"}, {"4", "3", "3"}}},
      {"select a.k, b.k, c.k from a, b, c where c.k in (1, 2) and a.k < 4 and b.k <> 3 and "
       "a.v = b.v and b.v = c.v and c.v = a.v",
       {{"1", "1", "2"}, {"2", "2", "1"}}},
      {"select a.k, c.k from a, b, c where a.v = b.v and 10 / a.z > 1 and b.v = c.v and "
       "c.v = a.v and b.k = 1",
       {{"1", "2"}, {"1", "3"}, {"4", "2"}, {"4", "3"}}},
      {"select a.k from a, n where 10 / a.z > 1 and a.v = n.v and n.v = a.v", {}},
      {"select a.k, b.k from a, b where (a.k = 1 or b.k = 1) and a.v = b.v and b.v = a.v",
       {{"1", "1"}, {"1", "3"}, {"4", "1"}}},
  });
  query_.reset();
}

TEST_F(SelectShapesTest, JoinsThatCannotBeServedAreRefused) {
  struct Case {
    const char* sql;
    const char* message;
  };
  const Case cases[] = {
      {"select p.Name from people p right join depts d on p.Dept = d.Code",
       "RIGHT and FULL joins are not supported"},
      {"select p.Name from people p full outer join depts d on p.Dept = d.Code",
       "RIGHT and FULL joins are not supported"},
      {"select p.Name from people p join depts d on p.Dept < d.Code",
       "Join condition not supported: it must begin with an equality of two fields joined to the "
       "rest by AND"},
      {"select p.Name from people p join depts d on p.Name > d.Title or p.Dept = d.Code",
       "Join condition not supported: it must begin with an equality of two fields joined to the "
       "rest by AND"},
      {"select p.Name from people p, depts d where p.ID = 1",
       "More than one table but no JOINing defined"},
      // Neither side of the key equality names the joined table.
      {"select p.Name from people p join depts d on p.Dept = x.Code",
       "Invalid field or table name in join clause"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(OpenError<EDataSetQueryError>(c.sql), c.message);
    EXPECT_FALSE(query_->Active());
  }
}

TEST_F(SelectShapesTest, JoinQualifierIsComparedWhole) {
  auto more = std::make_unique<sqltest::TArrayDataSet>();
  more->AddColumn("Code", ftString, 5);
  more->AddRow({Variant("A")});
  more->Open();
  Register(more.get(), "depts2");
  // "depts2.Code" names the table depts2: it is not taken for a reference to depts.
  EXPECT_EQ(Rows("select d.Title from depts2 x join depts d on depts2.Code = d.Code"),
            (TextRows{{"Accounts"}}));
  query_.reset();
}

TEST_F(SelectShapesTest, Subqueries) {
  Check({
      {"select Name from people where Dept in (select Code from depts) order by Name",
       {{"Ann"}, {"Bob"}, {"Cid"}}},
      // NOT IN holds when the value differs from every row.
      {"select Name from people where Dept not in (select Code from depts)", {{"Dee"}}},
      {"select Name from people where Amount > all (select Amount from people where ID < 3)",
       {{"Cid"}}},
      {"select Name from people where Amount = any (select Amount from people where ID > 2)",
       {{"Cid"}}},
      // An ALL subquery without rows accepts every record; an ANY subquery without rows none.
      {"select count(*) from people where ID > all (select ID from people where ID > 9)", {{"4"}}},
      {"select count(*) from people where ID = any (select ID from people where ID > 9)", {}},
      {"select Name, (select Title from depts where Code = 'B') from people where ID = 1",
       {{"Ann", "Buying"}}},
      {"select s.Name from (select Name, Dept from people where Amount > 15) s order by 1",
       {{"Bob"}, {"Cid"}}},
  });
}

// The engine's own rules for WHERE subqueries, where SQL's differ: a subquery without rows
// decides the whole WHERE (ALL accepts every record, ANY none, whatever the other terms say),
// and a comparison with NULL is false under NOT IN too. Each case also runs through the walk that
// writes every row into the WHERE text, which must give the same rows: among them values that
// walk alone serves (a text holding a quote) and shapes the rows read once cannot answer by a
// search (booleans, an expression on the outer side).
TEST_F(SelectShapesTest, WhereSubqueryRulesOfTheEngine) {
  auto names = std::make_unique<sqltest::TArrayDataSet>();
  names->AddColumn("N", ftString, 10);
  names->AddColumn("V", ftFloat);
  names->AddRow({Variant("Zed"), Variant(20.0)});
  names->AddRow({Variant("Ann"), Variant(30.25)});
  names->AddRow({Variant::Null(), Variant(7.5)});
  names->Open();
  Register(names.get(), "names");
  // A text with a quote, which the walk writes into the WHERE's text.
  auto quoted = std::make_unique<sqltest::TArrayDataSet>();
  quoted->AddColumn("N", ftString, 10);
  quoted->AddRow({Variant("O'Hara")});
  quoted->AddRow({Variant("Cid")});
  quoted->Open();
  Register(quoted.get(), "quoted");
  const SelectCase cases[] = {
      {"select count(*) from people where ID > 3 and Dept not in "
       "(select Code from depts where Code = 'Z')",
       {{"4"}}},
      {"select count(*) from people where ID > 3 and Amount < all "
       "(select Amount from people where ID > 9)",
       {{"4"}}},
      {"select count(*) from people where ID > 0 or Dept in (select Code from depts where "
       "Code = 'Z')",
       {}},
      {"select Name from people where Dept not in (select Code from depts where Code = 'Z') "
       "and Amount not in (select Amount from people where ID > 1)",
       {{"Ann"}, {"Bob"}, {"Cid"}, {"Dee"}}},
      // Dee's NULL amount equals nothing and differs from nothing.
      {"select Name from people where Amount not in (select Amount from people where ID = 1)",
       {{"Bob"}, {"Cid"}}},
      {"select Name from people where Amount in (select Amount from people)",
       {{"Ann"}, {"Bob"}, {"Cid"}}},
      // A NULL among the rows fails every comparison: NOT IN and ALL keep nothing.
      {"select Name from people where Name not in (select N from names)", {}},
      {"select Name from people where Name in (select N from names)", {{"Ann"}}},
      {"select Name from people where Name < any (select N from names)",
       {{"Ann"}, {"Bob"}, {"Cid"}, {"Dee"}}},
      {"select Name from people where Amount in (select V from names)", {{"Bob"}, {"Cid"}}},
      {"select Name from people where Amount > all (select V from names where V < 25)",
       {{"Cid"}}},
      {"select Name from people where Active = any (select Active from people where ID = 2)",
       {{"Bob"}, {"Dee"}}},
      {"select Name from people where ID + 1 in (select ID from people)",
       {{"Ann"}, {"Bob"}, {"Cid"}}},
      {"select Name from people where Dept in (select Code from depts) and "
       "ID > any (select ID from people where Dept = 'A')",
       {{"Bob"}, {"Cid"}}},
      {"select Name from people where Name in (select N from quoted)", {{"Cid"}}},
      // A comparison the WHERE never reaches raises nothing, whatever its operands: booleans
      // do not compare by order, and a term before it decides.
      {"select Name from people where ID > 0 or Active < any (select Active from people)",
       {{"Ann"}, {"Bob"}, {"Cid"}, {"Dee"}}},
      {"select Name from people where Dept in (select Code from depts where Code = 'Z') and "
       "Active < any (select Active from people)",
       {}},
  };
  for (const SelectCase& c : cases) {
    SCOPED_TRACE(c.sql);
    for (const bool by_text : {false, true}) {
      std::optional<WhereSubqueriesByText> walk;
      if (by_text) walk.emplace();
      try {
        EXPECT_EQ(Rows(c.sql), c.rows) << (by_text ? "by text" : "planned");
      } catch (const Exception& e) {
        ADD_FAILURE() << e.Message();
      }
    }
  }
  query_.reset();
}

TEST_F(SelectShapesTest, UnionKeepsDuplicatesAndEachOrder) {
  EXPECT_EQ(Rows("select Code from depts where Code < 'C' order by Code desc union "
                 "select Dept from people where ID < 3 order by Dept"),
            (TextRows{{"B"}, {"A"}, {"A"}, {"B"}}));
}

TEST_F(SelectShapesTest, Crosstab) {
  EXPECT_EQ(Rows("transform sum(Amount) select Dept from people group by Dept pivot Active"),
            (TextRows{{"A", "NULL", "40.75"}, {"B", "20", "NULL"}, {"C", "NULL", "NULL"}}));
  EXPECT_EQ(FieldNames(), (std::vector<std::string>{"Dept", "F", "T"}));
  // A pivot value outside the IN list contributes no cells; COUNT counts nulls too.
  EXPECT_EQ(Rows("transform count(Amount) select Dept from people group by Dept "
                 "pivot Dept in ('A', 'C')"),
            (TextRows{{"A", "2", "NULL"}, {"B", "NULL", "NULL"}, {"C", "NULL", "1"}}));
  // Two TRANSFORM expressions give each pivot value two columns of one name, made unique.
  EXPECT_EQ(Rows("transform sum(ID), count(*) select Dept from people group by Dept pivot Active"),
            (TextRows{{"A", "NULL", "NULL", "4", "2"},
                      {"B", "2", "1", "NULL", "NULL"},
                      {"C", "4", "1", "NULL", "NULL"}}));
  EXPECT_EQ(FieldNames(), (std::vector<std::string>{"Dept", "F", "F_1", "T", "T_1"}));
}

TEST_F(SelectShapesTest, CrosstabShapeErrors) {
  std::string thirty_one = "transform ";
  for (int i = 0; i < 31; ++i) thirty_one += std::string(i > 0 ? ", " : "") + "sum(ID)";
  thirty_one += " select Dept from people group by Dept pivot Active";
  struct Case {
    std::string sql;
    const char* message;
  };
  const Case cases[] = {
      {"transform sum(ID) select Dept from people group by Dept, Dept pivot Active",
       "Number of columns in SELECT mismatch in GROUP BY"},
      {"transform sum(ID) select Dept, Name from people group by Name, Dept pivot Active",
       "Column order in GROUP BY must match in SELECT"},
      {"transform sum(ID) select Dept from people group by Dept order by Dept, Name pivot Active",
       "Field people.Name was not found"},
      {"transform sum(ID) select Dept, Name from people group by Dept, Name order by Name "
       "pivot Active",
       "Column order in order BY must match in SELECT"},
      {"transform sum(ID) select Dept from people group by Dept order by 1, 1 pivot Active",
       "Number of columns in SELECT mismatch in ORDER BY"},
      {thirty_one, "TRANSFORM takes at most 30 expressions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(OpenError<EDataSetQueryError>(c.sql), c.message);
  }
}

}  // namespace
}  // namespace sqlquery
