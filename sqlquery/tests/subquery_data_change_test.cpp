// Subqueries inside UPDATE SET values, UPDATE and DELETE conditions and INSERT ... SELECT, over
// in-memory tables, array datasets and the two side by side, the table changed read by its own
// subquery too. Each statement's rows are checked as written here and, where the dialects agree
// (or through a SQLite text of the same meaning), against SQLite run on the same rows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "memtable/lum_mem_table.h"
#include "sqlquery/dataset_query.h"
#include "sqlquery/query_errors.h"
#include "sqlquery/tests/array_dataset.h"
#include "sqlquery/tests/query_test.h"

namespace sqlquery {
namespace {

using Rows = std::vector<std::vector<std::string>>;

enum class Kind { Array, Memory };

// t is changed, u and v only read; all have the columns pk, b and n. v holds a null b and n and
// the value 20 of n twice.
const Rows kT = {{"1", "a", "10"}, {"2", "b", "20"}, {"3", "c", "30"}, {"4", "d", "40"}};
const Rows kU = {{"5", "x", "20"}, {"7", "y", "30"}, {"9", "z", "99"}};
const Rows kV = {{"6", "p", "20"}, {"8", "NULL", "NULL"}, {"10", "q", "20"}};

Variant Value(const std::string& Text, bool Number) {
  if (Text == "NULL") return Variant::Null();
  return Number ? Variant(std::stoi(Text)) : Variant(Text);
}

std::vector<Variant> Values(const std::vector<std::string>& Row) {
  return {Value(Row[0], true), Value(Row[1], false), Value(Row[2], true)};
}

std::unique_ptr<TDataSet> MakeTable(Kind Of, const Rows& Content) {
  if (Of == Kind::Array) {
    auto table = std::make_unique<sqltest::TArrayDataSet>();
    table->AddColumn("pk", ftInteger);
    table->AddColumn("b", ftString, 10);
    table->AddColumn("n", ftInteger);
    for (const auto& row : Content) table->AddRow(Values(row));
    table->Open();
    return table;
  }
  auto table = std::make_unique<memtable::TlumMemTable>();
  table->FieldDefs().Add("pk", ftInteger);
  table->FieldDefs().Add("b", ftString, 10);
  table->FieldDefs().Add("n", ftInteger);
  table->Open();
  for (const auto& row : Content) table->AppendRecord(Values(row));
  return table;
}

Rows DataSetRows(TDataSet& Table) {
  Rows rows;
  for (Table.First(); !Table.Eof(); Table.Next()) {
    std::vector<std::string> row;
    for (TField* field : Table.Fields()) {
      row.push_back(field->IsNull() ? std::string("NULL") : field->AsString());
    }
    rows.push_back(row);
  }
  return rows;
}

class SqliteTables {
 public:
  SqliteTables() {
    sqlite3_open(":memory:", &db_);
    for (const auto& [name, content] :
         {std::pair{"t", &kT}, std::pair{"u", &kU}, std::pair{"v", &kV}}) {
      Exec(std::string("create table ") + name + " (pk integer, b text, n integer)");
      for (const auto& row : *content) {
        const std::string b = row[1] == "NULL" ? row[1] : "'" + row[1] + "'";
        Exec(std::string("insert into ") + name + " values (" + row[0] + ", " + b + ", " + row[2] +
             ")");
      }
    }
  }
  ~SqliteTables() { sqlite3_close(db_); }
  SqliteTables(const SqliteTables&) = delete;
  SqliteTables& operator=(const SqliteTables&) = delete;

  // Runs the statement; the number of rows it changed.
  int Exec(const std::string& Sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, Sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      ADD_FAILURE() << Sql << ": " << error;
      sqlite3_free(error);
    }
    return sqlite3_changes(db_);
  }
  Rows TableT() {
    Rows rows;
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db_, "select pk, b, n from t order by rowid", -1, &select, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < 3; ++c) {
        const auto* text = sqlite3_column_text(select, c);
        row.push_back(text == nullptr ? "NULL" : reinterpret_cast<const char*>(text));
      }
      rows.push_back(row);
    }
    sqlite3_finalize(select);
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

struct Case {
  const char* sql;
  // The same statement in SQLite's words: nullptr for the same text, "" where SQLite's answer is
  // not this engine's (said above the cases).
  const char* sqlite;
  int affected;
  Rows t;  // t after the statement
  const char* error = nullptr;
};

// An UPDATE holding one subquery, in its SET values, takes its values from that subquery's rows:
// the k-th record in the table's order takes the value of the k-th row (a null leaves the field as
// it was) into the first SET field; the rest of the SET text and list and the WHERE are not read.
// A record past the last row fails with "Recno out of range", and the records before it stay
// changed. SQLite reads such a subquery as one value for every record WHERE accepts, so these are
// not compared with it.
//
// The subqueries of a WHERE decide which records change, as in SQL: IN, NOT IN (x differs from
// every row), ANY and ALL, a null row being one no comparison holds with, which gives SQL's answer
// for the records a statement accepts. Every subquery is read before the first record changes, so
// one reading the table changed sees it as it was before the statement.
const Case kCases[] = {
    {"update t set b = (select b from u where pk = 7)",
     "",
     1,
     {{"1", "y", "10"}, {"2", "b", "20"}, {"3", "c", "30"}, {"4", "d", "40"}},
     "Recno out of range"},
    {"update t set b = (select b from u where pk = 7) where pk > 2",
     "",
     1,
     {{"1", "y", "10"}, {"2", "b", "20"}, {"3", "c", "30"}, {"4", "d", "40"}},
     "Recno out of range"},
    {"update t set b = (select b from u where pk = 7) where pk = 9",
     "",
     1,
     {{"1", "y", "10"}, {"2", "b", "20"}, {"3", "c", "30"}, {"4", "d", "40"}},
     "Recno out of range"},
    {"update t set n = (select n from u where pk = 7) + pk where pk < 3",
     "",
     1,
     {{"1", "a", "30"}, {"2", "b", "20"}, {"3", "c", "30"}, {"4", "d", "40"}},
     "Recno out of range"},
    {"update t set b = (select b from u where pk = 8)", "", 0, kT, "Recno out of range"},
    {"update t set b = (select b from u)",
     "",
     3,
     {{"1", "x", "10"}, {"2", "y", "20"}, {"3", "z", "30"}, {"4", "d", "40"}},
     "Recno out of range"},
    {"update t set b = (select b from u), n = 0",
     "",
     3,
     {{"1", "x", "10"}, {"2", "y", "20"}, {"3", "z", "30"}, {"4", "d", "40"}},
     "Recno out of range"},
    {"update t set b = (select b from v)",
     "",
     3,
     {{"1", "p", "10"}, {"2", "b", "20"}, {"3", "q", "30"}, {"4", "d", "40"}},
     "Recno out of range"},
    {"update t set b = (select b from t order by b desc) where pk = 1",
     "",
     4,
     {{"1", "d", "10"}, {"2", "c", "20"}, {"3", "b", "30"}, {"4", "a", "40"}}},
    {"update t set n = (select pk from t)",
     "",
     4,
     {{"1", "a", "1"}, {"2", "b", "2"}, {"3", "c", "3"}, {"4", "d", "4"}}},
    {"update t set n = (select max(n) from t)",
     "",
     1,
     {{"1", "a", "40"}, {"2", "b", "20"}, {"3", "c", "30"}, {"4", "d", "40"}},
     "Recno out of range"},
    // Refused before any record changes: a subquery of several columns, and values from one
    // subquery with a WHERE subquery beside it.
    {"update t set b = (select b, n from u)", "", 0, kT, "Subquery with more than one column"},
    {"update t set b = (select b from u where pk = 5) where n in (select n from u where pk > 5)",
     "", 0, kT, "An UPDATE can take its values from one subquery only"},
    {"update t set b = 'm' where n in (select n from u)",
     nullptr,
     2,
     {{"1", "a", "10"}, {"2", "m", "20"}, {"3", "m", "30"}, {"4", "d", "40"}}},
    {"update t set b = 'm' where n not in (select n from u)",
     nullptr,
     2,
     {{"1", "m", "10"}, {"2", "b", "20"}, {"3", "c", "30"}, {"4", "m", "40"}}},
    // v's rows 20, null and 20: a record matches 20 once; no record differs from every row.
    {"update t set b = 'm' where n in (select n from v)",
     nullptr,
     1,
     {{"1", "a", "10"}, {"2", "m", "20"}, {"3", "c", "30"}, {"4", "d", "40"}}},
    {"update t set b = 'm' where n not in (select n from v)", nullptr, 0, kT},
    {"update t set b = 'm' where n not in (select n from v where pk <> 8)",
     nullptr,
     3,
     {{"1", "m", "10"}, {"2", "b", "20"}, {"3", "m", "30"}, {"4", "m", "40"}}},
    {"update t set b = 'm' where not (n in (select n from v))", nullptr, 0, kT},
    {"update t set b = 'm' where b not in (select b from v)", nullptr, 0, kT},
    {"update t set b = 'm' where n > (select n from u where pk = 5)",
     nullptr,
     2,
     {{"1", "a", "10"}, {"2", "b", "20"}, {"3", "m", "30"}, {"4", "m", "40"}}},
    {"update t set n = n + 1 where n in (select n from t where pk < 3)",
     nullptr,
     2,
     {{"1", "a", "11"}, {"2", "b", "21"}, {"3", "c", "30"}, {"4", "d", "40"}}},
    {"update t set b = 'm' where n < any (select n from u where pk = 8)",
     "update t set b = 'm' where exists (select 1 from u where pk = 8 and t.n < u.n)", 0, kT},
    {"delete from t where n in (select n from u)",
     nullptr,
     2,
     {{"1", "a", "10"}, {"4", "d", "40"}}},
    {"delete from t where n not in (select n from u)",
     nullptr,
     2,
     {{"2", "b", "20"}, {"3", "c", "30"}}},
    {"delete from t where n in (select n from v)",
     nullptr,
     1,
     {{"1", "a", "10"}, {"3", "c", "30"}, {"4", "d", "40"}}},
    {"delete from t where n in (select n from u where pk = 8)", nullptr, 0, kT},
    {"delete from t where n not in (select n from u where pk = 8)", nullptr, 4, {}},
    {"delete from t where n > all (select n from u where pk < 9)",
     "delete from t where n > (select max(n) from u where pk < 9)",
     1,
     {{"1", "a", "10"}, {"2", "b", "20"}, {"3", "c", "30"}}},
    {"delete from t where n < any (select n from u where pk < 9)",
     "delete from t where n < (select max(n) from u where pk < 9)",
     2,
     {{"3", "c", "30"}, {"4", "d", "40"}}},
    {"delete from t where n > all (select n from v)",
     "delete from t where not exists (select 1 from v where v.n is null or t.n <= v.n)", 0, kT},
    {"delete from t where n < any (select n from v)",
     "delete from t where exists (select 1 from v where t.n < v.n)",
     1,
     {{"2", "b", "20"}, {"3", "c", "30"}, {"4", "d", "40"}}},
    {"delete from t where n > all (select n from u where pk = 8)",
     "delete from t where not exists (select 1 from u where pk = 8 and t.n <= u.n)",
     4,
     {}},
    {"delete from t where n = (select max(n) from t)",
     nullptr,
     1,
     {{"1", "a", "10"}, {"2", "b", "20"}, {"3", "c", "30"}}},
    {"delete from t where pk in (select pk from t where n > 15)", nullptr, 3, {{"1", "a", "10"}}},
    {"insert into t (pk, b, n) (select pk, b, n from u where n > 25)",
     "insert into t (pk, b, n) select pk, b, n from u where n > 25",
     2,
     {{"1", "a", "10"},
      {"2", "b", "20"},
      {"3", "c", "30"},
      {"4", "d", "40"},
      {"7", "y", "30"},
      {"9", "z", "99"}}},
    // The alias pk names the column pk + 10 in WHERE too: the table's field is named t.pk.
    {"insert into t (pk, b, n) (select pk + 10 as pk, b, n from t where t.pk > 2)",
     "insert into t (pk, b, n) select pk + 10, b, n from t where pk > 2",
     2,
     {{"1", "a", "10"},
      {"2", "b", "20"},
      {"3", "c", "30"},
      {"4", "d", "40"},
      {"13", "c", "30"},
      {"14", "d", "40"}}},
    {"insert into t (pk, b, n) (select pk, b, n from u where n in (select n from t))",
     "insert into t (pk, b, n) select pk, b, n from u where n in (select n from t)",
     2,
     {{"1", "a", "10"},
      {"2", "b", "20"},
      {"3", "c", "30"},
      {"4", "d", "40"},
      {"5", "x", "20"},
      {"7", "y", "30"}}},
};

class SubqueryDataChangeTest : public QueryTest,
                               public ::testing::WithParamInterface<std::pair<Kind, Kind>> {};

TEST_P(SubqueryDataChangeTest, ChangesTheTableAsEachCaseSays) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sql);
    auto t = MakeTable(GetParam().first, kT);
    auto u = MakeTable(GetParam().second, kU);
    auto v = MakeTable(GetParam().second, kV);
    TDataSetQuery query(nullptr);
    for (const auto& [alias, table] :
         {std::pair{"t", t.get()}, std::pair{"u", u.get()}, std::pair{"v", v.get()}}) {
      TQueryDataSetItem* item = query.DataSets().Add();
      item->SetAlias(alias);
      item->SetDataSet(table);
    }
    query.SQL().Add(c.sql);
    std::string error = "no error";
    try {
      query.ExecSQL();
    } catch (const EDataSetQueryError& e) {
      error = e.Message();
    }
    EXPECT_EQ(error, c.error != nullptr ? c.error : "no error");
    EXPECT_EQ(query.AffectedRows(), c.affected);
    EXPECT_EQ(DataSetRows(*t), c.t);
    EXPECT_EQ(DataSetRows(*u), kU);
    EXPECT_EQ(DataSetRows(*v), kV);
    if (c.sqlite == nullptr || *c.sqlite != '\0') {
      SqliteTables sqlite;
      EXPECT_EQ(sqlite.Exec(c.sqlite != nullptr ? c.sqlite : c.sql), c.affected) << "SQLite";
      EXPECT_EQ(sqlite.TableT(), c.t) << "SQLite";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SubqueryDataChangeTest,
    ::testing::Values(std::pair{Kind::Array, Kind::Array}, std::pair{Kind::Memory, Kind::Memory},
                      std::pair{Kind::Memory, Kind::Array}, std::pair{Kind::Array, Kind::Memory}),
    [](const auto& Info) {
      auto name = [](Kind Of) { return Of == Kind::Array ? std::string("Array") : "Memory"; };
      return name(Info.param.first) + "Beside" + name(Info.param.second);
    });

}  // namespace
}  // namespace sqlquery
