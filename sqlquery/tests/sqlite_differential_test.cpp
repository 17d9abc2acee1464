// The query engine against SQLite: the same seeded rows in two array datasets and in an in-memory
// SQLite database, a table of statements run on both, results compared as multisets of rows (or
// in order where the statement fixes the order completely).
//
// Where the dialects differ, each case says so through the SQLite text it pairs with ours:
// - an empty text counts as NULL here ('' = '' is false), so the rows hold NULL, never '';
// - any comparison with NULL is false, <> included, as in SQLite's WHERE; but NOT of such a
//   comparison is true here (NOT false), while SQLite keeps it unknown: no case negates a
//   comparison over a column that may be NULL, except a subquery's comparison, which a NOT keeps
//   unknown here too;
// - UNION keeps duplicates here: SQLite's UNION ALL;
// - grouped rows come out in GROUP BY order here (compared as multisets anyway);
// - ROUND halves to even here (SQLite rounds halves away from zero): no case rounds;
// - an aggregate over no rows gives no row here, where SQLite gives one row;
// - arithmetic and concatenation read a NULL operand as 0 or the empty text here; SQLite's side
//   reads COALESCE(x, 0) and COALESCE(x, '');
// - SUM over only NULLs gives 0 here, NULL in SQLite: SQLite's side reads COALESCE(SUM(x), 0);
// - TOP n here is LIMIT n in SQLite;
// - in ORDER BY a NULL sorts as the empty value of its type (the rows have no 0 quantities, so a
//   NULL sorts where SQLite puts it);
// - MIN and MAX of numbers over only NULLs give 0 here: SQLite's side reads COALESCE(MIN(x), 0);
// - a text function that gives the empty text gives NULL here: SQLite's side reads
//   NULLIF(..., '');
// - SQLite has no ALL or ANY subquery: its side reads NOT EXISTS (a row for which the comparison
//   is not true) and EXISTS (a row for which it is).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "sqlquery/dataset_query.h"
#include "sqlquery/join_list.h"
#include "sqlquery/sql_analizer.h"
#include "sqlquery/tests/array_dataset.h"
#include "sqlquery/tests/query_test.h"

namespace sqlquery {
namespace {

constexpr uint32_t kSeed = 20261212;
constexpr int kSalesRows = 120;
constexpr int kOrderRows = 60;

using Table = std::vector<std::vector<std::string>>;

// The values of the table measures, its ids counted from 1: values whose short text has an
// exponent, the sum 0.1 + 0.2 beside 0.3 (equal in 15 digits, not as doubles), the extremes of
// double, an integral float.
constexpr double kMeasures[] = {
    1e20,     1.5e-7, -2.5e-12,  0.1 + 0.2, 0.3, 3.0, 1.7976931348623157e308,
    4.9e-324, -1e15,  123456.789};

// A number is written with six decimals so that both engines' texts of one value agree.
std::string Canonical(const std::string& Text) {
  if (Text == "NULL") return Text;
  char* end = nullptr;
  const double value = std::strtod(Text.c_str(), &end);
  if (end == Text.c_str() || *end != '\0') return Text;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.6f", std::round(value * 1e6) / 1e6 + 0.0);
  return buffer;
}

class SqliteDifferentialTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    Exec("create table sales (id integer, region text, product text, qty integer, price real)");
    Exec("create table regions (name text, manager text)");
    Exec("create table measures (id integer, v real)");
    Exec("create table orders (id integer, region text, product text, qty integer, price real)");
    sales_.AddColumn("id", ftInteger);
    sales_.AddColumn("region", ftString, 8);
    sales_.AddColumn("product", ftString, 4);
    sales_.AddColumn("qty", ftInteger);
    sales_.AddColumn("price", ftFloat);
    regions_.AddColumn("name", ftString, 8);
    regions_.AddColumn("manager", ftString, 10);
    orders_.AddColumn("id", ftInteger);
    orders_.AddColumn("region", ftString, 8);
    orders_.AddColumn("product", ftString, 4);
    orders_.AddColumn("qty", ftInteger);
    orders_.AddColumn("price", ftFloat);
    measures_.AddColumn("id", ftInteger);
    measures_.AddColumn("v", ftFloat);
    std::mt19937 random(kSeed);
    std::vector<double> sale_prices;
    const char* regions[] = {"east", "west", "north", "south"};
    const char* products[] = {"a", "b", "c", "d", "e"};
    for (int id = 1; id <= kSalesRows; ++id) {
      const bool no_region = random() % 10 == 0;
      const std::string region = regions[random() % 4];
      const std::string product = products[random() % 5];
      const bool no_qty = random() % 8 == 0;
      const int qty = 1 + static_cast<int>(random() % 20);
      const double price = static_cast<double>(100 + random() % 9900) / 100;
      sale_prices.push_back(price);
      sales_.AddRow({Variant(id), no_region ? Variant::Null() : Variant(region), Variant(product),
                     no_qty ? Variant::Null() : Variant(qty), Variant(price)});
      char row[256];
      std::snprintf(row, sizeof row, "insert into sales values (%d, %s, '%s', %s, %.2f)", id,
                    no_region ? "NULL" : ("'" + region + "'").c_str(), product.c_str(),
                    no_qty ? "NULL" : std::to_string(qty).c_str(), price);
      Exec(row);
    }
    // Orders: fewer rows over the same regions, products and quantities; a price is a whole
    // number, a sale's price or another.
    for (int id = 1; id <= kOrderRows; ++id) {
      const bool no_region = random() % 10 == 0;
      const std::string region = regions[random() % 4];
      const std::string product = products[random() % 5];
      const bool no_qty = random() % 8 == 0;
      const int qty = 1 + static_cast<int>(random() % 20);
      const uint32_t kind = random() % 3;
      const double price = kind == 0   ? static_cast<double>(1 + random() % 20)
                           : kind == 1 ? sale_prices[random() % sale_prices.size()]
                                       : static_cast<double>(100 + random() % 9900) / 100;
      orders_.AddRow({Variant(id), no_region ? Variant::Null() : Variant(region), Variant(product),
                      no_qty ? Variant::Null() : Variant(qty), Variant(price)});
      char row[256];
      std::snprintf(row, sizeof row, "insert into orders values (%d, %s, '%s', %s, %.2f)", id,
                    no_region ? "NULL" : ("'" + region + "'").c_str(), product.c_str(),
                    no_qty ? "NULL" : std::to_string(qty).c_str(), price);
      Exec(row);
    }
    const char* managers[][2] = {
        {"east", "Mary"}, {"west", "Mike"}, {"north", "Nora"}, {"central", "Carl"}};
    for (const auto& m : managers) {
      regions_.AddRow({Variant(m[0]), Variant(m[1])});
      Exec(std::string("insert into regions values ('") + m[0] + "', '" + m[1] + "')");
    }
    // Bound, not written: SQLite holds each double exactly.
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, "insert into measures values (?, ?)", -1, &insert, nullptr),
              SQLITE_OK);
    for (size_t i = 0; i < std::size(kMeasures); ++i) {
      const int id = static_cast<int>(i) + 1;
      measures_.AddRow({Variant(id), Variant(kMeasures[i])});
      sqlite3_bind_int(insert, 1, id);
      sqlite3_bind_double(insert, 2, kMeasures[i]);
      ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sales_.Open();
    regions_.Open();
    measures_.Open();
    orders_.Open();
    query_ = std::make_unique<TDataSetQuery>(nullptr);
    for (auto [dataset, alias] : {std::pair<TDataSet*, const char*>{&sales_, "sales"},
                                  {&regions_, "regions"},
                                  {&measures_, "measures"},
                                  {&orders_, "orders"}}) {
      TQueryDataSetItem* item = query_->DataSets().Add();
      item->SetAlias(alias);
      item->SetDataSet(dataset);
    }
  }
  void TearDown() override {
    query_.reset();
    sqlite3_close(db_);
    QueryTest::TearDown();
  }

  void Exec(const std::string& Sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, Sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error != nullptr ? error : "") << " in " << Sql;
  }

  Table Sqlite(const std::string& Sql) {
    Table rows;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, Sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_);
    if (statement == nullptr) return rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        const auto* text = sqlite3_column_text(statement, c);
        row.push_back(Canonical(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL"));
      }
      rows.push_back(row);
    }
    sqlite3_finalize(statement);
    return rows;
  }

  Table Ours(const std::string& Sql) {
    Table rows;
    query_->Close();
    query_->SQL().SetText(Sql);
    query_->Open();
    query_->First();
    while (!query_->Eof()) {
      std::vector<std::string> row;
      for (TField* field : query_->Fields()) {
        row.push_back(Canonical(field->IsNull() ? "NULL" : field->AsString()));
      }
      rows.push_back(row);
      query_->Next();
    }
    return rows;
  }

  // Runs the statement on both and compares the rows, as multisets unless `ordered`. With
  // `may_be_empty` a statement may select no row at all.
  void Agree(const std::string& OurSql, const std::string& SqliteSql, bool Ordered, bool NoRowHere,
             bool MayBeEmpty = false) {
    Table expected = Sqlite(SqliteSql);
    Table actual;
    try {
      actual = Ours(OurSql);
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message();
      return;
    }
    if (NoRowHere) {
      EXPECT_EQ(expected.size(), 1u);
      EXPECT_TRUE(actual.empty());
      return;
    }
    if (!Ordered) {
      std::sort(expected.begin(), expected.end());
      std::sort(actual.begin(), actual.end());
    }
    if (!MayBeEmpty) {
      EXPECT_FALSE(expected.empty());
    }
    EXPECT_EQ(actual, expected);
  }

  sqltest::TArrayDataSet sales_;
  sqltest::TArrayDataSet regions_;
  sqltest::TArrayDataSet measures_;
  sqltest::TArrayDataSet orders_;
  std::unique_ptr<TDataSetQuery> query_;
  sqlite3* db_ = nullptr;
};

// One statement in both dialects.
struct StatementPair {
  std::string ours;
  std::string sqlite;
};

// A column the generator may name: whether it is a text and whether it may be NULL.
struct Column {
  const char* name;
  bool text;
  bool nullable;
};

// Random statements of the shapes that once went wrong, each with its SQLite twin: fields named
// more than once across a join whose WHERE names either table, TRIM in its three forms, text
// aggregates of groups that may hold only NULLs, and ALL and ANY subqueries over NULLs.
class StatementGenerator {
 public:
  explicit StatementGenerator(uint32_t Seed) : random_(Seed) {}

  StatementPair RepeatedFieldsAcrossAJoin() {
    static const Column kColumns[] = {{"s.product", true, false}, {"s.region", true, false},
                                      {"r.manager", true, false}, {"s.qty", false, true},
                                      {"s.id", false, false},     {"r.name", true, false}};
    static const char* const kWhere[] = {
        "",           "r.manager <> 'Nora'", "r.name < 'p'",
        "s.qty > 10", "s.price < 50",        "r.manager > 'Ma' and s.qty < 15"};
    const Column& x = Pick(kColumns);
    const std::string where = Pick(kWhere);
    std::string from;
    std::string join_where;
    switch (random_() % 3) {
      case 0:
        from = "sales s join regions r on s.region = r.name";
        break;
      case 1:
        from = "sales s, regions r";
        join_where = "s.region = r.name";
        break;
      default:
        from = "regions r, sales s";
        join_where = "r.name = s.region";
        break;
    }
    std::string condition = join_where;
    if (!where.empty()) condition += (condition.empty() ? "" : " and ") + where;
    const std::string tail = " from " + from + (condition.empty() ? "" : " where " + condition);
    const std::string n = x.name;
    if (random_() % 2 == 0) {
      const std::string ours_f = x.text ? "upper(" + n + ")" : n + " + 1";
      const std::string lite_f = x.text ? "upper(" + n + ")" : "coalesce(" + n + ", 0) + 1";
      return {"select s.id, " + n + ", " + n + " as c2, " + ours_f + tail,
              "select s.id, " + n + ", " + n + " as c2, " + lite_f + tail};
    }
    const std::string ours_f = x.text ? "lower(" + n + ")" : n + " * 2";
    const std::string lite_f = x.text ? "lower(" + n + ")" : "coalesce(" + n + ", 0) * 2";
    const std::string lite_min = x.nullable ? "coalesce(min(" + n + "), 0)" : "min(" + n + ")";
    const std::string lite_max = x.nullable ? "coalesce(max(" + n + "), 0)" : "max(" + n + ")";
    return {"select " + n + ", " + ours_f + ", min(" + n + "), max(" + n + "), count(*)" + tail +
                " group by 1",
            "select " + n + ", " + lite_f + ", " + lite_min + ", " + lite_max + ", count(*)" +
                tail + " group by 1"};
  }

  StatementPair TrimForms() {
    static const char* const kSides[][2] = {
        {"leading", "ltrim"}, {"trailing", "rtrim"}, {"both", "trim"}};
    static const char* const kTexts[][2] = {{"product", "product"},
                                            {"region", "region"},
                                            {"upper(product)", "upper(product)"},
                                            {"region + product", "coalesce(region, '') || product"},
                                            {"'X' + product", "'X' || product"}};
    static const char* const kCharacters[] = {"X", "a", "e", "t", "s", "E"};
    const auto& side = Pick(kSides);
    const auto& text = Pick(kTexts);
    const std::string c = Pick(kCharacters);
    const std::string limit = std::to_string(10 + random_() % 40);
    return {"select id, trim(" + std::string(side[0]) + " '" + c + "' from " + text[0] +
                ") from sales where id <= " + limit,
            "select id, nullif(" + std::string(side[1]) + "(" + text[1] + ", '" + c +
                "'), '') from sales where id <= " + limit};
  }

  // The rows kept favour those without a region, so that some groups hold only NULL regions.
  StatementPair TextAggregatesOfNullGroups() {
    static const char* const kGroups[] = {"region", "product", "qty"};
    static const char* const kWhere[] = {"", " where region is null",
                                         " where region is null or qty > 15",
                                         " where region is null or price > 85"};
    const std::string g = Pick(kGroups);
    const std::string where = Pick(kWhere);
    const std::string statement = "select " + g +
                                  ", min(region), max(region), upper(max(region)), count(region), "
                                  "min(product) from sales" +
                                  where + " group by 1";
    return {statement, statement};
  }

  StatementPair QuantifiedSubqueries() {
    static const char* const kOuter[] = {"qty", "price", "id"};
    static const char* const kInner[] = {"qty", "price"};
    static const char* const kOperators[] = {"=", "<>", "<", ">", "<=", ">="};
    const std::string outer = Pick(kOuter);
    const std::string inner = Pick(kInner);
    const std::string op = Pick(kOperators);
    // Up to 25 rows, none for 0, among them NULL quantities.
    const std::string rows = std::to_string(random_() % 26);
    const bool all = random_() % 3 != 0;
    const std::string test = "s." + outer + " " + op + " t." + inner;
    const std::string inner_rows = "select 1 from sales t where t.id <= " + rows;
    return {"select id from sales s where s." + outer + " " + op + (all ? " all" : " any") +
                " (select " + inner + " from sales where id <= " + rows + ")",
            all ? "select id from sales s where not exists (" + inner_rows + " and not coalesce(" +
                      test + ", 0))"
                : "select id from sales s where exists (" + inner_rows + " and " + test + ")"};
  }

 private:
  template <class T, size_t N>
  const T& Pick(const T (&Items)[N]) {
    return Items[random_() % N];
  }

  std::mt19937 random_;
};

struct DifferentialCase {
  const char* ours;
  const char* sqlite;
  // The statement fixes the order of the rows completely.
  bool ordered = false;
  // An aggregate over no rows: here no row, in SQLite one.
  bool no_row_here = false;
};

TEST_F(SqliteDifferentialTest, SelectsAgreeWithSqlite) {
  const DifferentialCase cases[] = {
      {"select id, qty from sales where qty > 10 and price < 50",
       "select id, qty from sales where qty > 10 and price < 50"},
      {"select id from sales where region = 'east' or qty between 3 and 5",
       "select id from sales where region = 'east' or qty between 3 and 5"},
      {"select id, region from sales where product in ('a', 'c') and region <> 'west'",
       "select id, region from sales where product in ('a', 'c') and region <> 'west'"},
      {"select id from sales where product like 'b%' or price >= 90",
       "select id from sales where product like 'b%' or price >= 90"},
      {"select id from sales where qty is null", "select id from sales where qty is null"},
      {"select id, qty * 2 + 1, price / 2, region || product from sales where id <= 20",
       "select id, coalesce(qty, 0) * 2 + 1, price / 2, coalesce(region, '') || product "
       "from sales where id <= 20"},
      {"select region, qty, id from sales order by region, qty desc, id",
       "select region, qty, id from sales order by region, qty desc, id", true},
      {"select region, sum(qty), count(*), count(qty), min(price), max(price), avg(price) "
       "from sales group by region",
       "select region, coalesce(sum(qty), 0), count(*), count(qty), min(price), max(price), "
       "avg(price) from sales group by region"},
      {"select region, product, count(*), sum(price) from sales group by region, product",
       "select region, product, count(*), sum(price) from sales group by region, product"},
      {"select product, sum(qty) from sales group by product having sum(qty) > 100",
       "select product, coalesce(sum(qty), 0) from sales group by product "
       "having coalesce(sum(qty), 0) > 100"},
      {"select count(distinct product), count(*) from sales where price > 20",
       "select count(distinct product), count(*) from sales where price > 20"},
      {"select distinct region, product from sales", "select distinct region, product from sales"},
      {"select top 7 id, price from sales order by price desc, id",
       "select id, price from sales order by price desc, id limit 7", true},
      {"select s.id, r.manager from sales s join regions r on s.region = r.name",
       "select s.id, r.manager from sales s join regions r on s.region = r.name"},
      {"select s.id, r.manager from sales s, regions r where s.region = r.name and s.qty > 5",
       "select s.id, r.manager from sales s, regions r where s.region = r.name and s.qty > 5"},
      {"select s.id, r.manager from sales s left outer join regions r on s.region = r.name",
       "select s.id, r.manager from sales s left outer join regions r on s.region = r.name"},
      {"select r.manager, count(*) from sales s join regions r on s.region = r.name "
       "group by r.manager",
       "select r.manager, count(*) from sales s join regions r on s.region = r.name "
       "group by r.manager"},
      {"select id from sales where qty > 15 union select id from sales where price > 80",
       "select id from sales where qty > 15 union all select id from sales where price > 80"},
      {"select id from sales where region in (select name from regions where manager like 'M%')",
       "select id from sales where region in (select name from regions where manager like 'M%')"},
      {"select sum(qty) from sales where id < 0", "select sum(qty) from sales where id < 0", false,
       true},
  };
  for (const DifferentialCase& c : cases) {
    SCOPED_TRACE(std::string(c.ours) + " (seed " + std::to_string(kSeed) + ")");
    Agree(c.ours, c.sqlite, c.ordered, c.no_row_here);
  }
}

// Rows whose ORDER BY keys are equal keep the order they have in the source: the rows were added
// in the order of their ids, so SQLite's side orders by the same keys and then by id. The keys
// hold many ties and NULLs (a NULL region sorts first, a NULL quantity where SQLite puts it),
// texts that fit the first eight bytes of the sort word or are cut by it, numbers before and
// after texts, ascending and descending.
TEST_F(SqliteDifferentialTest, EqualOrderKeysKeepTheSourceOrder) {
  const char* const orders[] = {
      "qty",
      "qty desc",
      "product, region",
      "region desc, product",
      "qty, product",
      "product desc, qty desc",
      "region, qty desc",
      "qty desc, region",
      "product, price",
  };
  for (const char* order : orders) {
    SCOPED_TRACE(std::string("order by ") + order + " (seed " + std::to_string(kSeed) + ")");
    const std::string columns = "select region, product, qty, price, id from sales order by ";
    Agree(columns + order, columns + order + ", id", true, false);
  }
}

// x IN, x NOT IN and x op ANY / ALL a subquery, against SQLite and against the walk that writes
// each row of the subquery into the WHERE text and parses it (which must give the same rows in
// the same order). Subqueries hold NULLs (regions and quantities), duplicates, no rows at all, or
// read the outer table itself; the outer column is a text, an integer or a float, with NULLs. An
// ANY or ALL subquery reads on SQLite's side as EXISTS or NOT EXISTS (a row for which the
// comparison is not true). A subquery without rows takes no part beside other terms here: the
// engine's own rule for it is tested with the query component.
TEST_F(SqliteDifferentialTest, SubqueryMembershipAgreesWithSqliteAndTheTextWalk) {
  struct Case {
    const char* ours;
    const char* sqlite;
  };
  const Case cases[] = {
      // NULL among the subquery's values and in the outer column.
      {"select id from sales where region in (select region from sales where qty > 12)",
       "select id from sales where region in (select region from sales where qty > 12)"},
      {"select id from sales where region not in (select name from regions)",
       "select id from sales where region not in (select name from regions)"},
      {"select id from sales where region not in (select region from sales where id < 40)",
       "select id from sales where region not in (select region from sales where id < 40)"},
      {"select id from sales where qty in (select qty from sales where price > 80)",
       "select id from sales where qty in (select qty from sales where price > 80)"},
      {"select id from sales where qty not in (select qty from sales where id < 4)",
       "select id from sales where qty not in (select qty from sales where id < 4)"},
      {"select id from sales where qty not in (select qty from sales where qty > 6)",
       "select id from sales where qty not in (select qty from sales where qty > 6)"},
      // Duplicates, and the outer table read by its own subquery.
      {"select id from sales where product in (select product from sales where id < 30)",
       "select id from sales where product in (select product from sales where id < 30)"},
      {"select id from sales where product not in (select product from sales where qty > 17)",
       "select id from sales where product not in (select product from sales where qty > 17)"},
      // No rows: NOT IN keeps every row, IN none.
      {"select id from sales where id not in (select id from sales where id < 0)",
       "select id from sales where id not in (select id from sales where id < 0)"},
      {"select id from sales where id in (select id from sales where id < 0)",
       "select id from sales where id in (select id from sales where id < 0)"},
      // Beside AND and OR terms.
      {"select id from sales where qty > 10 and region in (select name from regions)",
       "select id from sales where qty > 10 and region in (select name from regions)"},
      {"select id from sales where price < 20 or region in (select name from regions "
       "where manager like 'M%')",
       "select id from sales where price < 20 or region in (select name from regions "
       "where manager like 'M%')"},
      {"select id from sales where qty > 10 and product not in (select product from sales "
       "where price > 95)",
       "select id from sales where qty > 10 and product not in (select product from sales "
       "where price > 95)"},
      {"select id from sales where price > 90 or region not in (select name from regions)",
       "select id from sales where price > 90 or region not in (select name from regions)"},
      // Arithmetic on the subquery's value: rows without NULLs, and negative numbers (which
      // the walk writes as a sign before a number).
      {"select id from sales where qty = (select qty from sales where id between 27 and 37) + 1",
       "select id from sales where qty in (select qty + 1 from sales where id between 27 and 37)"},
      {"select id from sales where qty = (select -qty from sales where id between 27 and 37) + 20",
       "select id from sales where qty in (select -qty + 20 from sales where id between 27 and "
       "37)"},
      // Two subqueries in one WHERE.
      {"select id from sales where region in (select name from regions where name < 'm') "
       "and qty in (select qty from sales where price < 30)",
       "select id from sales where region in (select name from regions where name < 'm') "
       "and qty in (select qty from sales where price < 30)"},
      {"select id from sales where product in (select product from sales where id < 5) "
       "or id in (select qty from sales where price > 90)",
       "select id from sales where product in (select product from sales where id < 5) "
       "or id in (select qty from sales where price > 90)"},
      {"select id from sales where region not in (select name from regions where name > 'm') "
       "and product not in (select product from sales where id < 3)",
       "select id from sales where region not in (select name from regions where name > 'm') "
       "and product not in (select product from sales where id < 3)"},
      // < > <= >= with ANY and ALL over texts, integers and floats, NULLs among them.
      {"select id from sales where region > all (select name from regions where name < 'm')",
       "select id from sales s where not exists (select 1 from regions where name < 'm' and "
       "not coalesce(s.region > name, 0))"},
      {"select id from sales where region <= any (select region from sales where id < 20)",
       "select id from sales s where exists (select 1 from sales t where t.id < 20 and "
       "s.region <= t.region)"},
      {"select id from sales where qty < all (select qty from sales where price > 97)",
       "select id from sales s where not exists (select 1 from sales t where t.price > 97 and "
       "not coalesce(s.qty < t.qty, 0))"},
      {"select id from sales where qty >= any (select qty from sales where id between 50 and 60)",
       "select id from sales s where exists (select 1 from sales t where t.id between 50 and 60 "
       "and s.qty >= t.qty)"},
      {"select id from sales where price >= all (select price from sales where qty = 3)",
       "select id from sales s where not exists (select 1 from sales t where t.qty = 3 and "
       "not coalesce(s.price >= t.price, 0))"},
      {"select id from sales where price < any (select qty from sales where id < 10)",
       "select id from sales s where exists (select 1 from sales t where t.id < 10 and "
       "s.price < t.qty)"},
      {"select id from sales where id > all (select price from sales where qty > 18)",
       "select id from sales s where not exists (select 1 from sales t where t.qty > 18 and "
       "not coalesce(s.id > t.price, 0))"},
      {"select id from sales where id <= any (select price from sales where id > 110)",
       "select id from sales s where exists (select 1 from sales t where t.id > 110 and "
       "s.id <= t.price)"},
      {"select id from sales where price = any (select price from sales where qty < 3)",
       "select id from sales s where exists (select 1 from sales t where t.qty < 3 and "
       "s.price = t.price)"},
      {"select id from sales where id <> all (select qty from sales where price < 50)",
       "select id from sales s where not exists (select 1 from sales t where t.price < 50 and "
       "not coalesce(s.id <> t.qty, 0))"},
  };
  std::vector<Case> all_cases(std::begin(cases), std::end(cases));
  // Each operator under ANY and ALL, over rows without NULLs whose first row is neither their
  // smallest nor their largest value, so that its outcome alone does not decide.
  struct Operand {
    const char* outer;
    const char* inner;
    const char* rows;
  };
  const Operand operands[] = {{"id", "qty", "id between 20 and 40 and qty is not null"},
                              {"product", "product", "id between 20 and 30"},
                              {"price", "price", "id between 30 and 45"},
                              {"qty", "price", "id between 1 and 12"}};
  std::vector<std::string> texts;
  for (const Operand& o : operands) {
    for (const char* op : {"=", "<>", "<", ">", "<=", ">="}) {
      for (const bool all : {false, true}) {
        const std::string test = std::string("s.") + o.outer + " " + op + " t." + o.inner;
        const std::string inner = std::string("select 1 from sales t where t.") + o.rows;
        texts.push_back(std::string("select id from sales where ") + o.outer + " " + op +
                        (all ? " all" : " any") + " (select " + o.inner + " from sales where " +
                        o.rows + ")");
        texts.push_back(all ? "select id from sales s where not exists (" + inner +
                                  " and not coalesce(" + test + ", 0))"
                            : "select id from sales s where exists (" + inner + " and " + test +
                                  ")");
      }
    }
  }
  for (size_t i = 0; i < texts.size(); i += 2) {
    all_cases.push_back({texts[i].c_str(), texts[i + 1].c_str()});
  }
  for (const Case& c : all_cases) {
    SCOPED_TRACE(std::string(c.ours) + " (seed " + std::to_string(kSeed) + ")");
    Agree(c.ours, c.sqlite, false, false, true);
    const Table planned = Ours(c.ours);
    Table by_text;
    try {
      const WhereSubqueriesByText walk;
      by_text = Ours(c.ours);
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message();
    }
    EXPECT_EQ(planned, by_text);
  }
}

// Float values written back into a text that is parsed again (a WHERE subquery's rows, a
// select-list subquery's value, a finished aggregate, a parameter) read back as the very same
// doubles: values whose short text has an exponent, and 0.1 + 0.2, which 15 digits make 0.3. A
// literal with an exponent after a leading point is a number of the dialect.
TEST_F(SqliteDifferentialTest, FloatsWrittenIntoTheTextReadBackExactly) {
  const DifferentialCase cases[] = {
      {"select id from measures where v in (select v from measures where id in (1, 2, 4))",
       "select id from measures where v in (select v from measures where id in (1, 2, 4))"},
      {"select id from measures where v not in (select v from measures where id in (1, 3, 4, 8))",
       "select id from measures where v not in (select v from measures where id in (1, 3, 4, 8))"},
      {"select id from measures where v = any (select v from measures where id = 4)",
       "select id from measures where v in (select v from measures where id = 4)"},
      {"select id from measures where v > all (select v from measures where id in (2, 3, 8))",
       "select id from measures m where not exists (select 1 from measures t where t.id in "
       "(2, 3, 8) and not coalesce(m.v > t.v, 0))"},
      {"select id from measures where v < any (select v from measures where id in (1, 9))",
       "select id from measures m where exists (select 1 from measures t where t.id in (1, 9) and "
       "m.v < t.v)"},
      {"select id from measures where v >= all (select v from measures where id in (7, 2))",
       "select id from measures m where not exists (select 1 from measures t where t.id in "
       "(7, 2) and not coalesce(m.v >= t.v, 0))"},
      {"select id, (select v from measures where id = 1) from measures where id < 3",
       "select id, (select v from measures where id = 1) from measures where id < 3"},
      {"select id, (select v from measures where id = 4) - v from measures where id in (4, 5)",
       "select id, (select v from measures where id = 4) - v from measures where id in (4, 5)"},
      {"select max(v) * 2, min(v) - 1, avg(v) from measures where id in (1, 2, 3, 9)",
       "select max(v) * 2, min(v) - 1, avg(v) from measures where id in (1, 2, 3, 9)"},
      {"select id from measures group by id having max(v) >= 99999999999999999999",
       "select id from measures group by id having max(v) >= 99999999999999999999"},
      {"select id from measures where v = .15E-6 or v = .3E+0",
       "select id from measures where v = 1.5e-7 or v = 0.3"},
  };
  for (const DifferentialCase& c : cases) {
    SCOPED_TRACE(c.ours);
    Agree(c.ours, c.sqlite, false, false);
    Table planned;
    Table by_text;
    try {
      planned = Ours(c.ours);
      const WhereSubqueriesByText walk;
      by_text = Ours(c.ours);
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message();
    }
    EXPECT_EQ(planned, by_text);
  }
  // Each value as a parameter finds exactly its own row.
  query_->Close();
  query_->SQL().SetText("select id from measures where v = :x");
  for (size_t i = 0; i < std::size(kMeasures); ++i) {
    SCOPED_TRACE(kMeasures[i]);
    query_->Params().ParamByName("x")->SetAsFloat(kMeasures[i]);
    Table rows;
    try {
      query_->Open();
      for (query_->First(); !query_->Eof(); query_->Next()) {
        rows.push_back({query_->Fields()[0]->AsString()});
      }
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message();
    }
    query_->Close();
    EXPECT_EQ(rows, Table{{std::to_string(i + 1)}});
  }
}

// A value the expression language has no literal for, an infinity or a NaN, raises where it is
// made, as the arithmetic of an expression does, and never reaches a text that is parsed again
// (where "INF" would read as a name): sums and sums of squares beyond the largest double (the
// largest measure taken once for each of several sales), in an expression, an average or a
// HAVING, and parameters that hold one.
TEST_F(SqliteDifferentialTest, AValueWithoutALiteralRaisesWhereItIsMade) {
  const std::string huge = " from sales s, measures m where s.qty = m.id and m.id = 7";
  const struct {
    std::string sql;
    const char* error;
  } cases[] = {
      {"select sum(m.v)" + huge, "Floating point overflow"},
      {"select sum(m.v) * 1" + huge, "Floating point overflow"},
      {"select avg(m.v)" + huge, "Floating point overflow"},
      {"select s.qty" + huge + " group by s.qty having sum(m.v) > 0", "Floating point overflow"},
      // The sum is finite, the sum of squares is not.
      {"select stdev(v) from measures where id in (7, 1)", "Floating point overflow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      Ours(c.sql);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.error);
    }
  }
  query_->Close();
  query_->SQL().SetText("select id from measures where v < :x");
  const struct {
    double value;
    const char* error;
  } params[] = {{HUGE_VAL, "Floating point overflow"},
                {-HUGE_VAL, "Floating point overflow"},
                {std::nan(""), "Invalid floating point operation"}};
  for (const auto& p : params) {
    SCOPED_TRACE(p.value);
    query_->Params().ParamByName("x")->SetAsFloat(p.value);
    try {
      query_->Open();
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), p.error);
    }
    query_->Close();
  }
}

// Several ALL subqueries in one WHERE: a record is accepted when the WHERE holds for every
// combination of their rows (so, beside AND, each ALL holds for all of its own rows, and beside
// OR one of them does). With two rows in one subquery and three in the other, the six
// combinations are not the five rows there are, and all six must hold. Under a NOT each
// comparison is SQL's over all of its rows, NOT (x > ALL s) being x <= ANY s and NOT (x IN s)
// being x NOT IN s, with a NULL on either side leaving it unknown, which NOT keeps unknown.
TEST_F(SqliteDifferentialTest, SeveralAllSubqueriesHoldForEveryCombinationOfTheirRows) {
  const std::string all_in_2_3 =
      "select 1 from measures t where t.id in (2, 3) and not coalesce(m.v > t.v, 0)";
  const std::string all_in_1_6_10 =
      "select 1 from measures u where u.id in (1, 6, 10) and not coalesce(m.v < u.v, 0)";
  const std::string any_in_2_3 = "select 1 from measures t where t.id in (2, 3) and m.v <= t.v";
  const std::string any_in_1_6_10 =
      "select 1 from measures u where u.id in (1, 6, 10) and m.v >= u.v";
  const std::string qty_rows = "select qty from sales where id between 20 and 40";
  const struct {
    std::string ours;
    std::string sqlite;
  } cases[] = {
      {"select id from measures where not (v > all (select v from measures where id in (2, 3)))",
       "select id from measures m where exists (" + any_in_2_3 + ")"},
      {"select id from measures where not (v > all (select v from measures where id in (2, 3)) "
       "and v < all (select v from measures where id in (1, 6, 10)))",
       "select id from measures m where exists (" + any_in_2_3 + ") or exists (" + any_in_1_6_10 +
           ")"},
      {"select id from measures where not (v > all (select v from measures where id in (2, 6)) "
       "or v < all (select v from measures where id in (1, 9)))",
       "select id from measures m where exists (select 1 from measures t where t.id in (2, 6) and "
       "m.v <= t.v) and exists (select 1 from measures u where u.id in (1, 9) and m.v >= u.v)"},
      {"select id from measures where v > all (select v from measures where id in (2, 3)) and "
       "not (v < all (select v from measures where id in (1, 6, 10)))",
       "select id from measures m where not exists (" + all_in_2_3 + ") and exists (" +
           any_in_1_6_10 + ")"},
      {"select id from measures where not (v in (select v from measures where id in (1, 2, 4)))",
       "select id from measures where not (v in (select v from measures where id in (1, 2, 4)))"},
      {"select id from measures where not not (v not in (select v from measures where id < 4))",
       "select id from measures where v not in (select v from measures where id < 4)"},
      // NULLs in the subquery's rows and in the outer column.
      {"select id from sales where not (qty > all (" + qty_rows + "))",
       "select id from sales s where exists (select 1 from sales t where t.id between 20 and 40 "
       "and s.qty <= t.qty)"},
      {"select id from sales where not (qty in (" + qty_rows + " and qty is not null))",
       "select id from sales where not (qty in (" + qty_rows + " and qty is not null))"},
      {"select id from sales where not (qty < any (select qty from sales where id between 20 "
       "and 30 and qty is not null) or price > 90)",
       "select id from sales s where not (case when exists (select 1 from sales t where t.id "
       "between 20 and 30 and s.qty < t.qty) then 1 when s.qty is null then null else 0 end or "
       "price > 90)"},
      {"select id from sales where not (region <> all (select region from sales where qty > 12))",
       "select id from sales where region in (select region from sales where qty > 12)"},
      {"select id from measures where v > all (select v from measures where id in (2, 3)) and "
       "v < all (select v from measures where id in (1, 6, 10))",
       "select id from measures m where not exists (" + all_in_2_3 + ") and not exists (" +
           all_in_1_6_10 + ")"},
      {"select id from measures where v > all (select v from measures where id in (2, 3)) or "
       "v < all (select v from measures where id in (1, 6, 10))",
       "select id from measures m where not exists (" + all_in_2_3 + ") or not exists (" +
           all_in_1_6_10 + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ours);
    Agree(c.ours, c.sqlite, false, false);
    const WhereSubqueriesByText walk;
    Agree(c.ours, c.sqlite, false, false);
  }
}

// A subquery's comparison under a NOT, and one whose other side is arithmetic over fields, find
// the rows that decide them by searching the subquery's values sorted once: the 120 records are
// tested with at most two rows of each subquery (the first one and one with the other outcome),
// not with every row, booleans too. The subqueries hold NULLs, duplicates and values of another
// type; the outer
// side holds NULLs, which arithmetic reads as 0 here (SQLite's side reads COALESCE(x, 0)). The
// walk that writes each row into the text gives the same rows (its subqueries kept small, as it
// parses the WHERE for every record and row).
TEST_F(SqliteDifferentialTest, SubqueryComparisonsUnderNotOrOverArithmeticSearchTheirValues) {
  const struct {
    std::string ours;
    std::string sqlite;
    int subqueries;
  } cases[] = {
      // A NULL among the rows leaves the outcome unknown for every other value: rejected.
      {"select id from sales where not (qty in (select qty from sales where id between 20 and "
       "90)) or price > 90",
       "select id from sales where not (qty in (select qty from sales where id between 20 and "
       "90)) or price > 90",
       1},
      {"select id from sales where not (qty in (select qty from sales where id between 27 and "
       "37))",
       "select id from sales where not (qty in (select qty from sales where id between 27 and "
       "37))",
       1},
      {"select id from sales where not (region in (select region from sales where id < 9 and "
       "region <> 'west'))",
       "select id from sales where not (region in (select region from sales where id < 9 and "
       "region <> 'west'))",
       1},
      {"select id from sales where not (qty not in (select qty from sales where id < 70))",
       "select id from sales where not (qty not in (select qty from sales where id < 70))", 1},
      {"select id from sales where not (price > all (select price from sales where id between 5 "
       "and 95))",
       "select id from sales s where exists (select 1 from sales t where t.id between 5 and 95 "
       "and s.price <= t.price)",
       1},
      {"select id from sales where not (qty < any (select qty from sales where id between 30 and "
       "100 and (qty < 12 or qty is null))) or price > 90",
       "select id from sales s where s.qty is not null and not exists (select 1 from sales t "
       "where t.id between 30 and 100 and (t.qty < 12 or t.qty is null) and (t.qty is null or "
       "s.qty < t.qty)) or price > 90",
       1},
      {"select id from sales where not (id <> all (select qty from sales where price < 50))",
       "select id from sales where id in (select qty from sales where price < 50)", 1},
      {"select id from sales where not (product >= all (select product from sales where id > "
       "30)) or qty > 15",
       "select id from sales s where exists (select 1 from sales t where t.id > 30 and "
       "s.product < t.product) or qty > 15",
       1},
      {"select id from sales where qty + 1 in (select qty from sales where id between 10 and 25)",
       "select id from sales where coalesce(qty, 0) + 1 in (select qty from sales where id "
       "between 10 and 25)",
       1},
      {"select id from sales where qty * 2 not in (select qty from sales where id < 20 and qty "
       "is not null)",
       "select id from sales where coalesce(qty, 0) * 2 not in (select qty from sales where id < "
       "20 and qty is not null)",
       1},
      {"select id from sales where price - 10 > all (select price from sales where id between 40 "
       "and 70 and price < 50)",
       "select id from sales s where not exists (select 1 from sales t where t.id between 40 and "
       "70 and t.price < 50 and not (coalesce(s.price, 0) - 10 > t.price))",
       1},
      {"select id from sales where -qty < any (select qty - 10 from sales where id < 15)",
       "select id from sales s where exists (select 1 from sales t where t.id < 15 and "
       "-coalesce(s.qty, 0) < coalesce(t.qty, 0) - 10)",
       1},
      // Booleans, which compare for (in)equality only.
      {"select id from sales where (price > 50) in (select price > 97 from sales where id < 30)",
       "select id from sales where (price > 50) in (select price > 97 from sales where id < 30)",
       1},
      {"select id from sales where not ((price > 20) not in (select price < 3 from sales where id "
       "between 40 and 60))",
       "select id from sales where not ((price > 20) not in (select price < 3 from sales where id "
       "between 40 and 60))",
       1},
      {"select id from sales where (price < 60) <> all (select price > 96 from sales where id > "
       "90)",
       "select id from sales where (price < 60) not in (select price > 96 from sales where id > "
       "90)",
       1},
      // Arithmetic on the subquery's values, whose rows hold no NULL and no negative number.
      {"select id from sales where qty = (select qty from sales where id between 27 and 37) + 1",
       "select id from sales where qty in (select qty + 1 from sales where id between 27 and 37)",
       1},
      {"select id from sales where price > all (select price from sales where id between 40 and "
       "50) * 2 - 100",
       "select id from sales s where not exists (select 1 from sales t where t.id between 40 and "
       "50 and not (s.price > t.price * 2 - 100))",
       1},
      // One subquery's comparison compared with another subquery's values (no NULL among the
      // first one's rows).
      {"select id from sales where (id in (select qty from sales where id between 2 and 8)) = "
       "any (select price > 50 from sales where id < 5)",
       "select id from sales where (id in (select qty from sales where id between 2 and 8)) in "
       "(select price > 50 from sales where id < 5)",
       2},
      {"select id from sales where qty + 1 in (select qty from sales where id between 10 and 20) "
       "and product in (select product from sales where id > 112)",
       "select id from sales where coalesce(qty, 0) + 1 in (select qty from sales where id "
       "between 10 and 20) and product in (select product from sales where id > 112)",
       2},
  };
  int64_t tried = -1;
  query_->OnAfterQuery = [&](TObject* Sender) {
    tried = static_cast<TSqlAnalizer*>(Sender)->WhereSubqueryValuesTried();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ours);
    tried = -1;
    Agree(c.ours, c.sqlite, false, false);
    // Two rows of the first subquery, and two of the second for each of them.
    const int64_t most = c.subqueries == 1 ? 2 : 6;
    EXPECT_GE(tried, 0);
    EXPECT_LE(tried, most * kSalesRows);
    const WhereSubqueriesByText walk;
    Agree(c.ours, c.sqlite, false, false);
  }
  query_->OnAfterQuery = nullptr;
}

// Arithmetic on a subquery's value under a NOT, or inside a comparison of truths, is answered row
// by row as the engine always answered it: the NOT is taken for each row, so a record is kept
// where the comparison fails for some row (or meets a NULL). The search of the values answers
// only comparisons that count as they stand.
TEST_F(SqliteDifferentialTest, ArithmeticOnASubqueryValueUnderNotIsTakenRowByRow) {
  const struct {
    const char* ours;
    const char* sqlite;
  } cases[] = {
      {"select id from sales where not (qty = (select qty from sales where id between 27 and 37) "
       "* 2)",
       "select id from sales s where exists (select 1 from sales t where t.id between 27 and 37 "
       "and (s.qty is null or s.qty <> t.qty * 2))"},
      {"select id from sales where not (qty = (select qty from sales where id = 30) + 1)",
       "select id from sales s where exists (select 1 from sales t where t.id = 30 and (s.qty is "
       "null or s.qty <> t.qty + 1))"},
      {"select id from sales where (qty = (select qty from sales where id = 30) + 1) = (id < 50)",
       "select id from sales s where exists (select 1 from sales t where t.id = 30 and "
       "coalesce(s.qty = t.qty + 1, 0) = (s.id < 50))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ours);
    Agree(c.ours, c.sqlite, false, false);
  }
}

// Two tables linked in the WHERE by equalities of two or three columns, which join on all of
// them at once: texts, whole numbers and floats, NULLs in a key column (which equal nothing), a
// third table, and further terms. Each statement's rows are also those of the nested loop in
// their order, which the same WHERE with "and 1 + 1 = 2" takes (a term that proves nothing
// cannot fail), and the key's hash serves just the statements it should.
TEST_F(SqliteDifferentialTest, JoinsOnKeysOfSeveralColumnsAgreeWithSqlite) {
  struct Case {
    const char* where;
    // Text after the WHERE.
    const char* tail;
    bool hashed;
  };
  const char* select = "select s.id, t.id from sales s, orders t where ";
  const Case cases[] = {
      {"s.region = t.region and s.product = t.product", "", true},
      {"s.qty = t.qty and t.product = s.product and s.id < 60", "", true},
      {"s.product = t.product and s.region = t.region and s.qty = t.qty", "", true},
      {"s.price = t.price and s.product = t.product", "", true},
      {"s.qty = t.id and s.product = t.product", "", true},
      // Columns of unlike types: a whole number compared with a float is not among the terms
      // known not to fail, so this statement keeps the nested loop.
      {"s.qty = t.price and s.region = t.region", "", false},
      // IS NULL is not among them either.
      {"s.region = t.region and s.product = t.product and (s.qty > 15 or t.qty is null)", "",
       false},
  };
  const auto check = [this](const std::string& Sql, const std::string& Where,
                            const std::string& Tail, bool Hashed) {
    SCOPED_TRACE(Sql + Where + Tail);
    const int64_t grouped = TJOINOnList::CompositeKeysGrouped;
    Agree(Sql + Where + Tail, Sql + Where + Tail, false, false);
    EXPECT_EQ(TJOINOnList::CompositeKeysGrouped > grouped, Hashed);
    try {
      EXPECT_EQ(Ours(Sql + Where + Tail), Ours(Sql + Where + " and 1 + 1 = 2" + Tail));
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message();
    }
  };
  for (const Case& c : cases) check(select, c.where, c.tail, c.hashed);
  // The float is compared with a float: with 50 the term would mix types and keep the loop.
  check("select s.id, t.id, r.manager from sales s, regions r, orders t where ",
        "s.region = r.name and s.region = t.region and s.product = t.product and s.qty > 10 "
        "and t.price < 50.0",
        "", true);
  check("select s.region, s.product, count(*) from sales s, orders t where ",
        "s.region = t.region and s.product = t.product", " group by s.region, s.product", true);
}

// Tables linked in the WHERE by equalities of one column each, written in any order and naming
// the tables on either side: their rows are those of the nested loop over the FROM tables in
// their order, which SQLite's side gives by ordering on its row ids (the rows were added in the
// datasets' order). Equalities that cannot join each table to one before it (a table linked only
// to a later one, or to none) leave the statement to the nested loop.
TEST_F(SqliteDifferentialTest, OneColumnWhereJoinsInAnyOrderAreTheNestedLoop) {
  const struct {
    const char* from;
    const char* where;
  } cases[] = {
      {"sales s, regions r", "s.region = r.name and s.id < 40"},
      {"sales s, regions r", "r.name = s.region and s.id < 40"},
      {"regions r, sales s", "s.region = r.name and s.id < 40"},
      {"sales s, regions r, orders t",
       "r.name = s.region and t.region = s.region and s.id < 20 and t.id < 30"},
      {"sales s, regions r, orders t",
       "t.region = s.region and r.name = s.region and s.id < 20 and t.id < 30"},
      {"sales s, regions r, orders t",
       "s.product = t.product and s.region = r.name and s.id < 20 and t.id < 30"},
      {"sales s, orders t, regions r",
       "r.name = t.region and t.product = s.product and s.id < 20 and t.id < 30"},
      // The regions are linked to the orders only, which come after them.
      {"sales s, regions r, orders t",
       "r.name = t.region and t.product = s.product and s.id < 20 and t.id < 30"},
      // The orders are linked to nothing: every order for every pair.
      {"sales s, regions r, orders t", "r.name = s.region and s.id < 6 and t.id < 4"},
  };
  for (const auto& c : cases) {
    // A column of each FROM table, and SQLite's order: the tables' row ids in FROM order.
    const std::string from = c.from;
    std::vector<std::pair<size_t, char>> places;
    for (const char alias : {'s', 'r', 't'}) {
      const size_t at = from.find(std::string(" ") + alias);
      if (at != std::string::npos) places.emplace_back(at, alias);
    }
    std::sort(places.begin(), places.end());
    std::string columns;
    std::string order;
    for (const auto& [at, alias] : places) {
      columns +=
          std::string(columns.empty() ? "" : ", ") + alias + (alias == 'r' ? ".name" : ".id");
      order += std::string(order.empty() ? " order by " : ", ") + alias + ".rowid";
    }
    const std::string ours = "select " + columns + " from " + from + " where " + c.where;
    SCOPED_TRACE(ours);
    Agree(ours, ours + order, true, false);
  }
}

// Statements made at random in the shapes the generator knows; the seed is in every trace.
TEST_F(SqliteDifferentialTest, GeneratedStatementsAgreeWithSqlite) {
  constexpr int kPerShape = 12;
  StatementGenerator generator(kSeed);
  for (int i = 0; i < kPerShape; ++i) {
    for (const StatementPair& pair :
         {generator.RepeatedFieldsAcrossAJoin(), generator.TrimForms(),
          generator.TextAggregatesOfNullGroups(), generator.QuantifiedSubqueries()}) {
      SCOPED_TRACE(pair.ours + " (seed " + std::to_string(kSeed) + ")");
      Agree(pair.ours, pair.sqlite, false, false, true);
    }
  }
}

}  // namespace
}  // namespace sqlquery
