// The SQL engine over datasets beside SQLite's in-memory database: GROUP BY with SUM and COUNT
// over 1,000,000 rows, a two-table equi-join of 100,000 x 10,000 rows, ORDER BY on two keys
// over 1,000,000 rows, seven- and eight-table products of 20-row tables, each narrowed by an IN
// list and linked to the next by an equality (the nested-loop walk), and x IN and x NOT IN a
// sub-query over a table s of n random rows (n = 1,000, 10,000 and 100,000; pk, c0 and c3, the
// last two random in 0..9999, no index on either side), and a join of 10,000 x 1,000 rows on a
// key of two whole-number columns written as two WHERE equalities. And every shape a sub-query
// takes, over s<n> of 1,000, 4,000 and 16,000 rows without an index (the sub-query keeping about
// 54% of its rows): x IN, x NOT IN, NOT (x IN ...), an expression IN, IN beside an OR, a boolean
// IN a sub-query of booleans that holds none of its values, x = a sub-query's value + 1 (SQLite:
// x IN (SELECT c + 1 ...)), x > ALL, x < ANY, NOT (x > ALL ...), a select-list sub-query, a
// derived table, and UPDATE, DELETE and INSERT ... SELECT whose WHERE holds x IN a sub-query (the
// DELETE also over a sub-query that reads the table it deletes from) and an UPDATE that takes its
// values from a sub-query, each changing a copy u<n> of the table that is laid anew, unmeasured,
// before each run. SQLite has no ALL or ANY: its side compares with the sub-query's MAX (the rows
// hold no NULL). Our side reads in-memory tables (the application's working copies); both sides
// hold the same pre-generated values and run the same statement, reading every result row. Each
// side runs the statement once before it is measured. Each case but the shapes reports its peak
// memory beside its times (the tables excluded) and the minor page faults of one run.
#include <sqlite3.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/ratio_reporter.h"
#include "memtable/lum_mem_table.h"
#include "platform/data/fields.h"
#include "platform/rtl/format_settings.h"
#include "sqlquery/dataset_query.h"

namespace {

using memtable::TlumMemTable;
using sqlquery::TDataSetQuery;

constexpr int kRows = 1000000;
constexpr int kJoinMain = 100000;
constexpr int kJoinOther = 10000;
constexpr int kGroups = 200;
constexpr int kCrossTables = 8;
constexpr int kCrossRows = 20;
// The sizes of the sub-query tables s<n>.
constexpr int kSubquerySizes[] = {1000, 4000, 10000, 16000, 100000};
// The sizes of the sub-query shapes' tables s<n>, each with a copy u<n> that the changes work on.
constexpr int kShapeSizes[] = {1000, 4000, 16000};
constexpr int kSubqueryLargest = 100000;
// The two-column key join: keyed rows with random keys (g, h), g in 0..kKeyG - 1 and h in
// 0..kKeyH - 1, and one pairs row for each key.
constexpr int kKeyedRows = 10000;
constexpr int kKeyG = 40;
constexpr int kKeyH = 25;

struct Sale {
  int32_t id;
  std::string budget;
  double withd;
  int32_t k1;
  int32_t k2;
};

const std::vector<Sale>& Sales() {
  static const std::vector<Sale> sales = [] {
    std::mt19937 random(4242);
    std::vector<Sale> out;
    out.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
      out.push_back(Sale{i + 1, "b" + std::to_string(random() % kGroups),
                         static_cast<double>(random() % 100000) / 100,
                         static_cast<int32_t>(random() % 1000),
                         static_cast<int32_t>(random() % 1000000)});
    }
    return out;
  }();
  return sales;
}

struct SubqueryRow {
  int32_t c0;
  int32_t c3;
};

// The first n rows of one seeded sequence, so that each size holds the rows of the smaller ones.
const std::vector<SubqueryRow>& SubqueryRows() {
  static const std::vector<SubqueryRow> rows = [] {
    std::mt19937 random(7301);
    std::vector<SubqueryRow> out;
    out.reserve(kSubqueryLargest);
    for (int i = 0; i < kSubqueryLargest; ++i) {
      const auto c0 = static_cast<int32_t>(random() % 10000);
      out.push_back({c0, static_cast<int32_t>(random() % 10000)});
    }
    return out;
  }();
  return rows;
}

struct KeyedRow {
  int32_t g;
  int32_t h;
};

const std::vector<KeyedRow>& KeyedRows() {
  static const std::vector<KeyedRow> rows = [] {
    std::mt19937 random(5519);
    std::vector<KeyedRow> out;
    out.reserve(kKeyedRows);
    for (int i = 0; i < kKeyedRows; ++i) {
      const auto g = static_cast<int32_t>(random() % kKeyG);
      out.push_back({g, static_cast<int32_t>(random() % kKeyH)});
    }
    return out;
  }();
  return rows;
}

std::string SubqueryTableName(int Count) {
  return "s" + std::to_string(Count);
}

// The copy of s<n> that UPDATE, DELETE and INSERT change.
std::string WorkTableName(int Count) {
  return "u" + std::to_string(Count);
}

// --- The in-memory tables and the query over them ---

std::unique_ptr<TlumMemTable> SalesTable(int Count) {
  auto table = std::make_unique<TlumMemTable>();
  table->FieldDefs().Add("id", ftInteger);
  table->FieldDefs().Add("budget", ftString, 8);
  table->FieldDefs().Add("withd", ftCurrency);
  table->FieldDefs().Add("k1", ftInteger);
  table->FieldDefs().Add("k2", ftInteger);
  table->Open();
  TField* fields[5];
  for (int i = 0; i < 5; ++i) fields[i] = table->Fields()[i];
  for (int i = 0; i < Count; ++i) {
    const Sale& sale = Sales()[static_cast<size_t>(i)];
    table->Append();
    fields[0]->SetAsInteger(sale.id);
    fields[1]->SetAsString(sale.budget);
    fields[2]->SetAsFloat(sale.withd);
    fields[3]->SetAsInteger(sale.id % kJoinOther);
    fields[4]->SetAsInteger(sale.k2);
    table->Post();
  }
  table->First();
  return table;
}

std::unique_ptr<TlumMemTable> OtherTable() {
  auto table = std::make_unique<TlumMemTable>();
  table->FieldDefs().Add("code", ftInteger);
  table->FieldDefs().Add("name", ftString, 12);
  table->Open();
  for (int i = 0; i < kJoinOther; ++i) {
    table->Append();
    table->Fields()[0]->SetAsInteger(i);
    table->Fields()[1]->SetAsString("name" + std::to_string(i));
    table->Post();
  }
  table->First();
  return table;
}

// The small tables of the cross products: code 1..kCrossRows, group code % 3.
std::unique_ptr<TlumMemTable> CrossTable() {
  auto table = std::make_unique<TlumMemTable>();
  table->FieldDefs().Add("code", ftInteger);
  table->FieldDefs().Add("grp", ftInteger);
  table->Open();
  for (int i = 1; i <= kCrossRows; ++i) {
    table->Append();
    table->Fields()[0]->SetAsInteger(i);
    table->Fields()[1]->SetAsInteger(i % 3);
    table->Post();
  }
  table->First();
  return table;
}

std::unique_ptr<TlumMemTable> SubqueryTable(int Count) {
  auto table = std::make_unique<TlumMemTable>();
  table->FieldDefs().Add("pk", ftInteger);
  table->FieldDefs().Add("c0", ftInteger);
  table->FieldDefs().Add("c3", ftInteger);
  table->Open();
  TField* fields[3];
  for (int i = 0; i < 3; ++i) fields[i] = table->Fields()[i];
  for (int i = 0; i < Count; ++i) {
    const SubqueryRow& row = SubqueryRows()[static_cast<size_t>(i)];
    table->Append();
    fields[0]->SetAsInteger(i + 1);
    fields[1]->SetAsInteger(row.c0);
    fields[2]->SetAsInteger(row.c3);
    table->Post();
  }
  table->First();
  return table;
}

// keyed (v, g, h): v the row's number.
std::unique_ptr<TlumMemTable> KeyedTable() {
  auto table = std::make_unique<TlumMemTable>();
  table->FieldDefs().Add("v", ftInteger);
  table->FieldDefs().Add("g", ftInteger);
  table->FieldDefs().Add("h", ftInteger);
  table->Open();
  for (int i = 0; i < kKeyedRows; ++i) {
    const KeyedRow& row = KeyedRows()[static_cast<size_t>(i)];
    table->Append();
    table->Fields()[0]->SetAsInteger(i + 1);
    table->Fields()[1]->SetAsInteger(row.g);
    table->Fields()[2]->SetAsInteger(row.h);
    table->Post();
  }
  table->First();
  return table;
}

// pairs (a, b, name): every key (a, b) once.
std::unique_ptr<TlumMemTable> PairsTable() {
  auto table = std::make_unique<TlumMemTable>();
  table->FieldDefs().Add("a", ftInteger);
  table->FieldDefs().Add("b", ftInteger);
  table->FieldDefs().Add("name", ftString, 12);
  table->Open();
  for (int i = 0; i < kKeyG * kKeyH; ++i) {
    table->Append();
    table->Fields()[0]->SetAsInteger(i % kKeyG);
    table->Fields()[1]->SetAsInteger(i / kKeyG);
    table->Fields()[2]->SetAsString("pair" + std::to_string(i));
    table->Post();
  }
  table->First();
  return table;
}

std::string CrossName(int Table) {
  return "c" + std::to_string(Table);
}

// The tables c0..c<count - 1> walked together, each filtered by an IN list, their groups equal.
std::string CrossProduct(int Count) {
  std::string columns;
  std::string from;
  std::string where;
  for (int t = 0; t < Count; ++t) {
    const std::string name = CrossName(t);
    columns += (t > 0 ? ", " : "") + name + ".code";
    from += (t > 0 ? ", " : "") + name;
    where += (t > 0 ? " and " : "") + name + ".code in (1, 2, 3, 4, 5, 6)";
  }
  for (int t = 0; t < Count; ++t) {
    where += " and " + CrossName(t) + ".grp = " + CrossName((t + 1) % Count) + ".grp";
  }
  return "select " + columns + " from " + from + " where " + where;
}

struct OurSide {
  std::unique_ptr<TlumMemTable> sales = SalesTable(kRows);
  std::unique_ptr<TlumMemTable> main = SalesTable(kJoinMain);
  std::unique_ptr<TlumMemTable> other = OtherTable();
  std::vector<std::unique_ptr<TlumMemTable>> cross = [] {
    std::vector<std::unique_ptr<TlumMemTable>> tables;
    for (int t = 0; t < kCrossTables; ++t) tables.push_back(CrossTable());
    return tables;
  }();
  std::vector<std::unique_ptr<TlumMemTable>> subquery_tables = [] {
    std::vector<std::unique_ptr<TlumMemTable>> tables;
    for (int count : kSubquerySizes) tables.push_back(SubqueryTable(count));
    return tables;
  }();
  std::vector<std::unique_ptr<TlumMemTable>> work_tables = [] {
    std::vector<std::unique_ptr<TlumMemTable>> tables;
    for (int count : kShapeSizes) tables.push_back(SubqueryTable(count));
    return tables;
  }();
  std::unique_ptr<TlumMemTable> keyed = KeyedTable();
  std::unique_ptr<TlumMemTable> pairs = PairsTable();
  std::unique_ptr<TDataSetQuery> query = [this] {
    auto q = std::make_unique<TDataSetQuery>(nullptr);
    q->SetShowWaitCursor(false);
    const auto add = [&](TDataSet* Dataset, const std::string& Alias) {
      sqlquery::TQueryDataSetItem* item = q->DataSets().Add();
      item->SetAlias(Alias);
      item->SetDataSet(Dataset);
    };
    add(sales.get(), "sales");
    add(main.get(), "main");
    add(other.get(), "other");
    add(keyed.get(), "keyed");
    add(pairs.get(), "pairs");
    for (int t = 0; t < kCrossTables; ++t) add(cross[static_cast<size_t>(t)].get(), CrossName(t));
    for (size_t t = 0; t < subquery_tables.size(); ++t) {
      add(subquery_tables[t].get(), SubqueryTableName(kSubquerySizes[t]));
    }
    for (size_t t = 0; t < work_tables.size(); ++t) {
      add(work_tables[t].get(), WorkTableName(kShapeSizes[t]));
    }
    return q;
  }();
};

OurSide& Ours() {
  static OurSide side;
  return side;
}

// Opens the statement and reads every row; returns the number of rows. Kept out of line so that
// an instruction-count profile can be limited to it (valgrind's --toggle-collect=*RunOurs*).
[[gnu::noinline]] int64_t RunOurs(const std::string& Sql) {
  TDataSetQuery& query = *Ours().query;
  query.Close();
  query.SQL().SetText(Sql);
  query.Open();
  int64_t rows = 0;
  TField* first = query.Fields()[0];
  for (query.First(); !query.Eof(); query.Next()) {
    benchmark::DoNotOptimize(first->AsString());
    ++rows;
  }
  query.Close();
  return rows;
}

// Runs a statement that changes a table; returns the records it changed.
[[gnu::noinline]] int64_t ChangeOurs(const std::string& Sql) {
  TDataSetQuery& query = *Ours().query;
  query.Close();
  query.SQL().SetText(Sql);
  query.ExecSQL();
  return query.AffectedRows();
}

// --- SQLite ---

sqlite3* Database() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    if (sqlite3_open(":memory:", &d) != SQLITE_OK) throw std::runtime_error("sqlite open");
    sqlite3_exec(d,
                 "create table sales (id integer, budget text, withd real, k1 integer, k2 integer);"
                 "create table main (id integer, budget text, withd real, k1 integer, k2 integer);"
                 "create table other (code integer, name text);",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(d, "begin", nullptr, nullptr, nullptr);
    for (const char* table : {"sales", "main"}) {
      sqlite3_stmt* insert = nullptr;
      sqlite3_prepare_v2(d,
                         (std::string("insert into ") + table + " values (?, ?, ?, ?, ?)").c_str(),
                         -1, &insert, nullptr);
      const int count = std::string(table) == "sales" ? kRows : kJoinMain;
      for (int i = 0; i < count; ++i) {
        const Sale& sale = Sales()[static_cast<size_t>(i)];
        sqlite3_bind_int(insert, 1, sale.id);
        sqlite3_bind_text(insert, 2, sale.budget.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_double(insert, 3, sale.withd);
        sqlite3_bind_int(insert, 4, sale.id % kJoinOther);
        sqlite3_bind_int(insert, 5, sale.k2);
        sqlite3_step(insert);
        sqlite3_reset(insert);
      }
      sqlite3_finalize(insert);
    }
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(d, "insert into other values (?, ?)", -1, &insert, nullptr);
    for (int i = 0; i < kJoinOther; ++i) {
      const std::string name = "name" + std::to_string(i);
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    for (int t = 0; t < kCrossTables; ++t) {
      const std::string name = CrossName(t);
      sqlite3_exec(d, ("create table " + name + " (code integer, grp integer)").c_str(), nullptr,
                   nullptr, nullptr);
      for (int i = 1; i <= kCrossRows; ++i) {
        sqlite3_exec(d,
                     ("insert into " + name + " values (" + std::to_string(i) + ", " +
                      std::to_string(i % 3) + ")")
                         .c_str(),
                     nullptr, nullptr, nullptr);
      }
    }
    for (int count : kSubquerySizes) {
      const std::string name = SubqueryTableName(count);
      sqlite3_exec(d, ("create table " + name + " (pk integer, c0 integer, c3 integer)").c_str(),
                   nullptr, nullptr, nullptr);
      sqlite3_prepare_v2(d, ("insert into " + name + " values (?, ?, ?)").c_str(), -1, &insert,
                         nullptr);
      for (int i = 0; i < count; ++i) {
        const SubqueryRow& row = SubqueryRows()[static_cast<size_t>(i)];
        sqlite3_bind_int(insert, 1, i + 1);
        sqlite3_bind_int(insert, 2, row.c0);
        sqlite3_bind_int(insert, 3, row.c3);
        sqlite3_step(insert);
        sqlite3_reset(insert);
      }
      sqlite3_finalize(insert);
    }
    for (int count : kShapeSizes) {
      sqlite3_exec(
          d,
          ("create table " + WorkTableName(count) + " as select * from " + SubqueryTableName(count))
              .c_str(),
          nullptr, nullptr, nullptr);
    }
    sqlite3_exec(d, "create table keyed (v integer, g integer, h integer)", nullptr, nullptr,
                 nullptr);
    sqlite3_prepare_v2(d, "insert into keyed values (?, ?, ?)", -1, &insert, nullptr);
    for (int i = 0; i < kKeyedRows; ++i) {
      const KeyedRow& row = KeyedRows()[static_cast<size_t>(i)];
      sqlite3_bind_int(insert, 1, i + 1);
      sqlite3_bind_int(insert, 2, row.g);
      sqlite3_bind_int(insert, 3, row.h);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(d, "create table pairs (a integer, b integer, name text)", nullptr, nullptr,
                 nullptr);
    sqlite3_prepare_v2(d, "insert into pairs values (?, ?, ?)", -1, &insert, nullptr);
    for (int i = 0; i < kKeyG * kKeyH; ++i) {
      const std::string name = "pair" + std::to_string(i);
      sqlite3_bind_int(insert, 1, i % kKeyG);
      sqlite3_bind_int(insert, 2, i / kKeyG);
      sqlite3_bind_text(insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(d, "commit", nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}

[[gnu::noinline]] int64_t ChangeSqlite(const std::string& Sql) {
  if (sqlite3_exec(Database(), Sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(Database()));
  }
  return sqlite3_changes(Database());
}

[[gnu::noinline]] int64_t RunSqlite(const std::string& Sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(Database(), Sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(Database()));
  }
  int64_t rows = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    benchmark::DoNotOptimize(sqlite3_column_text(statement, 0));
    ++rows;
  }
  sqlite3_finalize(statement);
  return rows;
}

// --- The cases ---

struct Case {
  std::string name;
  std::string ours;
  std::string sqlite;
};

// x IN / NOT IN a sub-query over the same table, the sub-query keeping about 54% of its rows.
std::string InSubquery(int Count, bool Negated) {
  const std::string name = SubqueryTableName(Count);
  return "select pk from " + name + " where c0 " + (Negated ? "not in" : "in") +
         " (select c3 from " + name + " where c3 between 1310 and 6737)";
}

const Case kCases[] = {
    {"GroupBySumCount1M", "select budget, sum(withd), count(*) from sales group by budget",
     "select budget, sum(withd), count(*) from sales group by budget"},
    {"EquiJoin100Kx10K", "select m.id, o.name from main m join other o on m.k1 = o.code",
     "select m.id, o.name from main m join other o on m.k1 = o.code"},
    {"WhereJoinTwoColumnKey10Kx1K",
     "select k.v, p.name from keyed k, pairs p where k.g = p.a and k.h = p.b",
     "select k.v, p.name from keyed k, pairs p where k.g = p.a and k.h = p.b"},
    {"OrderByTwoKeys1M", "select k1, k2, id from sales order by k1, k2",
     "select k1, k2, id from sales order by k1, k2"},
    {"CrossProductIn7x20", CrossProduct(7), CrossProduct(7)},
    {"CrossProductIn8x20", CrossProduct(8), CrossProduct(8)},
    {"InSubquery1K", InSubquery(1000, false), InSubquery(1000, false)},
    {"NotInSubquery1K", InSubquery(1000, true), InSubquery(1000, true)},
    {"InSubquery10K", InSubquery(10000, false), InSubquery(10000, false)},
    {"NotInSubquery10K", InSubquery(10000, true), InSubquery(10000, true)},
    {"InSubquery100K", InSubquery(100000, false), InSubquery(100000, false)},
    {"NotInSubquery100K", InSubquery(100000, true), InSubquery(100000, true)},
};

// What a change leaves of the work table u<n> before each run: a copy of s<n>, or nothing.
enum class Before { None, Copy, Empty };

// One sub-query shape: our statement and SQLite's, with {s} for s<n> and {u} for its copy.
struct Shape {
  const char* name;
  const char* ours;
  const char* sqlite;  // nullptr: the same text
  Before lay;
};

const Shape kShapes[] = {
    {"In", "select pk from {s} where c0 in (select c3 from {s} where c3 between 1310 and 6737)",
     nullptr, Before::None},
    {"NotIn",
     "select pk from {s} where c0 not in (select c3 from {s} where c3 between 1310 and 6737)",
     nullptr, Before::None},
    {"NotOfIn",
     "select pk from {s} where not (c0 in (select c3 from {s} where c3 between 1310 and 6737))",
     nullptr, Before::None},
    {"ExpressionIn",
     "select pk from {s} where c0 + 1 in (select c3 from {s} where c3 between 1310 and 6737)",
     nullptr, Before::None},
    {"InBesideOr",
     "select pk from {s} where pk < 0 or c0 in (select c3 from {s} where c3 between 1310 and "
     "6737)",
     nullptr, Before::None},
    {"BooleanIn",
     "select pk from {s} where (c0 < 9990) in (select c3 > 9990 from {s} where c3 between 1310 "
     "and 6737)",
     nullptr, Before::None},
    {"ArithmeticOnSubquery",
     "select pk from {s} where c0 = (select c3 from {s} where c3 between 1310 and 6737) + 1",
     "select pk from {s} where c0 in (select c3 + 1 from {s} where c3 between 1310 and 6737)",
     Before::None},
    {"GreaterThanAll",
     "select pk from {s} where c0 > all (select c3 from {s} where c3 between 1310 and 6737)",
     "select pk from {s} where c0 > (select max(c3) from {s} where c3 between 1310 and 6737)",
     Before::None},
    {"LessThanAny",
     "select pk from {s} where c0 < any (select c3 from {s} where c3 between 1310 and 6737)",
     "select pk from {s} where c0 < (select max(c3) from {s} where c3 between 1310 and 6737)",
     Before::None},
    {"NotOfAll",
     "select pk from {s} where not (c0 > all (select c3 from {s} where c3 between 1310 and "
     "6737))",
     "select pk from {s} where not (c0 > (select max(c3) from {s} where c3 between 1310 and "
     "6737))",
     Before::None},
    {"SelectList", "select pk, (select c3 from {s} where c3 between 1310 and 6737) from {s}",
     nullptr, Before::None},
    {"DerivedTable",
     "select t.pk from (select pk, c0 from {s} where c0 between 1310 and 6737) t where t.c0 > 3000",
     nullptr, Before::None},
    {"UpdateWhereIn",
     "update {u} set c3 = c3 where c0 in (select c3 from {s} where c3 between 1310 and 6737)",
     nullptr, Before::Copy},
    {"DeleteWhereIn",
     "delete from {u} where c0 in (select c3 from {s} where c3 between 1310 and 6737)", nullptr,
     Before::Copy},
    {"DeleteWhereInItself",
     "delete from {u} where c0 in (select c3 from {u} where c3 between 1310 and 6737)", nullptr,
     Before::Copy},
    {"InsertSelectWhereIn",
     "insert into {u} (pk, c0, c3) (select pk, c0, c3 from {s} where c0 in (select c3 from {s} "
     "where c3 between 1310 and 6737))",
     "insert into {u} (pk, c0, c3) select pk, c0, c3 from {s} where c0 in (select c3 from {s} "
     "where c3 between 1310 and 6737)",
     Before::Empty},
    {"UpdateFromSubquery", "update {u} set c3 = (select c0 from {s})",
     "update {u} set c3 = (select c0 from {s} where {s}.rowid = {u}.rowid)", Before::Copy},
};

std::string ShapeText(const char* Text, int Count) {
  std::string sql = Text;
  for (const auto& [mark, name] :
       {std::pair<std::string, std::string>{"{s}", SubqueryTableName(Count)},
        {"{u}", WorkTableName(Count)}}) {
    for (size_t at = sql.find(mark); at != std::string::npos; at = sql.find(mark, at)) {
      sql.replace(at, mark.size(), name);
    }
  }
  return sql;
}

struct ShapeCase {
  std::string name;
  std::string ours;
  std::string sqlite;
  // The statements that lay the work table before each run, ours and SQLite's.
  std::vector<std::string> lay_ours;
  std::vector<std::string> lay_sqlite;
  bool change;
};

std::vector<ShapeCase> ShapeCases() {
  std::vector<ShapeCase> out;
  for (const Shape& shape : kShapes) {
    for (int count : kShapeSizes) {
      ShapeCase c;
      c.name = std::string("Shape/") + shape.name + "/" + std::to_string(count);
      c.ours = ShapeText(shape.ours, count);
      c.sqlite = ShapeText(shape.sqlite != nullptr ? shape.sqlite : shape.ours, count);
      c.change = shape.lay != Before::None;
      const std::string u = WorkTableName(count);
      const std::string s = SubqueryTableName(count);
      if (c.change) {
        c.lay_ours.push_back("delete from " + u);
        c.lay_sqlite.push_back("delete from " + u);
      }
      if (shape.lay == Before::Copy) {
        c.lay_ours.push_back("insert into " + u + " (pk, c0, c3) (select pk, c0, c3 from " + s +
                             ")");
        c.lay_sqlite.push_back("insert into " + u + " select * from " + s);
      }
      out.push_back(std::move(c));
    }
  }
  return out;
}

void BenchShapeOurs(benchmark::State& State, const ShapeCase& C) {
  Ours();
  TThreadFormatSettings settings(TFormatSettings{});
  const auto lay = [&] {
    for (const std::string& text : C.lay_ours) ChangeOurs(text);
  };
  lay();
  C.change ? ChangeOurs(C.ours) : RunOurs(C.ours);
  int64_t rows = 0;
  for (auto _ : State) {
    State.PauseTiming();
    lay();
    State.ResumeTiming();
    rows = C.change ? ChangeOurs(C.ours) : RunOurs(C.ours);
  }
  State.counters["rows"] = static_cast<double>(rows);
}

void BenchShapeSqlite(benchmark::State& State, const ShapeCase& C) {
  Database();
  const auto lay = [&] {
    for (const std::string& text : C.lay_sqlite) ChangeSqlite(text);
  };
  lay();
  C.change ? ChangeSqlite(C.sqlite) : RunSqlite(C.sqlite);
  int64_t rows = 0;
  for (auto _ : State) {
    State.PauseTiming();
    lay();
    State.ResumeTiming();
    rows = C.change ? ChangeSqlite(C.sqlite) : RunSqlite(C.sqlite);
  }
  State.counters["rows"] = static_cast<double>(rows);
}

void BenchOurs(benchmark::State& State, const Case& C) {
  Ours();
  // The application's statements run with "." as the decimal separator whatever the user's is.
  TThreadFormatSettings settings(TFormatSettings{});
  // One run before the measured ones: each side is measured in its steady state, not paying
  // for what the case before it left behind or for its own first use of memory.
  RunOurs(C.ours);
  int64_t rows = 0;
  bench::PeakMemory peak;
  const long faults = bench::MinorFaults();
  for (auto _ : State) rows = RunOurs(C.ours);
  State.counters["rows"] = static_cast<double>(rows);
  State.counters["faults"] =
      static_cast<double>(bench::MinorFaults() - faults) / static_cast<double>(State.iterations());
  bench::ReportPeak(State, peak);
}

void BenchSqlite(benchmark::State& State, const Case& C) {
  Database();
  RunSqlite(C.sqlite);
  int64_t rows = 0;
  bench::PeakMemory peak;
  const long faults = bench::MinorFaults();
  for (auto _ : State) rows = RunSqlite(C.sqlite);
  State.counters["rows"] = static_cast<double>(rows);
  State.counters["faults"] =
      static_cast<double>(bench::MinorFaults() - faults) / static_cast<double>(State.iterations());
  bench::ReportPeak(State, peak);
}

void Register() {
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark(("Ours/" + c.name).c_str(), BenchOurs, c)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark(("SQLite/" + c.name).c_str(), BenchSqlite, c)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
  static const std::vector<ShapeCase> shapes = ShapeCases();
  for (const ShapeCase& c : shapes) {
    benchmark::RegisterBenchmark(("Ours/" + c.name).c_str(), BenchShapeOurs, c)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.2);
    benchmark::RegisterBenchmark(("SQLite/" + c.name).c_str(), BenchShapeSqlite, c)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.2);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  return bench::RunWithRatios(argc, argv);
}
