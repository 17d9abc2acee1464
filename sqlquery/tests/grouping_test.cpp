// GROUP BY over rows whose groups are met out of their order: the groups, the row that leads
// each one and the order they come out in, with NULL keys, keys of every type and several keys
// at once. Each statement runs three ways that must agree: rows in memory folded into their
// groups as the walk makes them, rows in memory grouped after the walk (a cancel handler keeps
// every row until the walk is over), and rows in the mapped file.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "sqlquery/tests/query_fixture.h"

namespace sqlquery {
namespace {

enum class Store { kFolded, kAfterWalk, kFile };

const char* StoreName(Store Way) {
  switch (Way) {
    case Store::kFolded:
      return "in memory, folded while walking";
    case Store::kAfterWalk:
      return "in memory, grouped after the walk";
    default:
      return "in the file";
  }
}

struct GroupCase {
  const char* sql;
  TextRows rows;
};

class GroupingTest : public QueryComponentTest {
 protected:
  void SetUp() override {
    QueryComponentTest::SetUp();
    // Met in this order, the groups are neither in their sorted order nor in its reverse; the
    // empty text and NULL, and 0 and NULL, fall into one group each.
    items_ = std::make_unique<sqltest::TArrayDataSet>();
    items_->AddColumn("Name", ftString, 6);
    items_->AddColumn("Num", ftInteger);
    items_->AddColumn("Price", ftFloat);
    items_->AddColumn("Flag", ftBoolean);
    const Variant null = Variant::Null();
    AddItem("b", 2, 1.5, true);
    AddItem(null, null, 2.0, null);
    AddItem("B", 1, 3.0, false);
    AddItem("", 0, 4.0, true);
    AddItem("a", 2, null, false);
    AddItem("b", 1, 5.5, true);
    AddItem("ab", -1, 6.0, false);
    AddItem("a", 2, 7.0, true);
    AddItem(null, 0, 8.0, false);
    AddItem("B", 1, 0.5, true);
    items_->Open();
    Register(items_.get(), "items");
    kinds_ = std::make_unique<sqltest::TArrayDataSet>();
    kinds_->AddColumn("Num", ftInteger);
    kinds_->AddColumn("Kind", ftString, 6);
    kinds_->AddRow({Variant(1), Variant("one")});
    kinds_->AddRow({Variant(2), Variant("two")});
    kinds_->AddRow({Variant(2), Variant("deux")});
    kinds_->Open();
    Register(kinds_.get(), "kinds");
  }
  void TearDown() override {
    query_.reset();
    kinds_.reset();
    items_.reset();
    QueryComponentTest::TearDown();
  }

  void AddItem(Variant Name, Variant Num, Variant Price, Variant Flag) {
    items_->AddRow({std::move(Name), std::move(Num), std::move(Price), std::move(Flag)});
  }

  void Use(Store Way) {
    query_->Close();
    query_->SetKeepResultInMemory(Way != Store::kFile);
    query_->SetResultFileSize(4000000);
    if (Way == Store::kAfterWalk) {
      query_->OnCancelQuery = [](TObject*, bool&) {};
    } else {
      query_->OnCancelQuery = nullptr;
    }
  }

  // The rows of every case, each way.
  void Check(const std::vector<GroupCase>& Cases) {
    for (Store way : {Store::kFolded, Store::kAfterWalk, Store::kFile}) {
      Use(way);
      for (const GroupCase& c : Cases) {
        SCOPED_TRACE(std::string(c.sql) + " (" + StoreName(way) + ")");
        try {
          EXPECT_EQ(Rows(c.sql), c.rows);
        } catch (const Exception& e) {
          ADD_FAILURE() << e.Message();
        }
      }
    }
  }

  std::unique_ptr<sqltest::TArrayDataSet> items_;
  std::unique_ptr<sqltest::TArrayDataSet> kinds_;
};

TEST_F(GroupingTest, GroupsComeOutInKeyOrderLedByTheirFirstRow) {
  Check({
      // Texts by their bytes (upper case first); NULL with the empty text, led by the NULL met
      // first.
      {"select Name, count(*), sum(Price) from items group by Name",
       {{"NULL", "3", "14"},
        {"B", "2", "3.5"},
        {"a", "2", "7"},
        {"ab", "1", "6"},
        {"b", "2", "7"}}},
      // Integers by value, negatives first; NULL with 0.
      {"select Num, count(*) from items group by Num",
       {{"-1", "1"}, {"NULL", "3"}, {"1", "3"}, {"2", "3"}}},
      // Floats by value.
      {"select Price, count(*) from items where Price > 1 and Price < 7 group by Price",
       {{"1.5", "1"}, {"2", "1"}, {"3", "1"}, {"4", "1"}, {"5.5", "1"}, {"6", "1"}}},
      // A boolean and an integer key: false before true, then by number; a NULL boolean with
      // false. MIN of a number that met only NULL reads 0.
      {"select Flag, Num, count(*), min(Price) from items group by Flag, Num",
       {{"False", "-1", "1", "6"},
        {"NULL", "NULL", "2", "2"},
        {"False", "1", "1", "3"},
        {"False", "2", "1", "0"},
        {"True", "0", "1", "4"},
        {"True", "1", "2", "0.5"},
        {"True", "2", "2", "1.5"}}},
      // The keys in the other order.
      {"select Num, Flag, count(*) from items group by Num, Flag",
       {{"-1", "False", "1"},
        {"NULL", "NULL", "2"},
        {"0", "True", "1"},
        {"1", "False", "1"},
        {"1", "True", "2"},
        {"2", "False", "1"},
        {"2", "True", "2"}}},
      // ORDER BY on the key leaves the groups in key order.
      {"select Name, count(*) from items group by Name order by Name desc",
       {{"NULL", "3"}, {"B", "2"}, {"a", "2"}, {"ab", "1"}, {"b", "2"}}},
      // ORDER BY on another column picks the row that leads each group.
      {"select Name, Num, Price from items group by Name order by Price desc",
       {{"NULL", "0", "8"},
        {"B", "1", "3"},
        {"a", "2", "7"},
        {"ab", "-1", "6"},
        {"b", "1", "5.5"}}},
      // TOP before SELECT keeps a group's first rows in the order they were met; only the
      // first carries the aggregates.
      {"top 2 select Name, Num, count(*) from items group by Name",
       {{"NULL", "NULL", "3"},
        {"", "0", "0"},
        {"B", "1", "2"},
        {"B", "1", "0"},
        {"a", "2", "2"},
        {"a", "2", "0"},
        {"ab", "-1", "1"},
        {"b", "2", "2"},
        {"b", "1", "0"}}},
      {"select Num, sum(Price) from items group by Num having count(*) > 2",
       {{"NULL", "14"}, {"1", "9"}, {"2", "8.5"}}},
      {"select count(*), count(Num), sum(Num), avg(Price) from items",
       {{"10", "9", "8", "4.16666666666667"}}},
      {"select count(*) from items where Num > 5", {}},
      {"select Num, count(distinct Flag), count(Flag) from items group by Num",
       {{"-1", "1", "1"}, {"NULL", "2", "2"}, {"1", "2", "3"}, {"2", "2", "3"}}},
      // Grouped over joined rows, by a column of the joined table; a WHERE on the joined
      // table's field keeps the rows it rejects from the groups.
      {"select k.Kind, count(*), sum(i.Price) from items i join kinds k on i.Num = k.Num "
       "group by k.Kind",
       {{"deux", "3", "8.5"}, {"one", "3", "9"}, {"two", "3", "8.5"}}},
      {"select k.Kind, count(*), sum(i.Price) from items i join kinds k on i.Num = k.Num "
       "where k.Kind <> 'two' group by k.Kind",
       {{"deux", "3", "8.5"}, {"one", "3", "9"}}},
      {"select k.Kind, count(*) from items i join kinds k on i.Num = k.Num "
       "where i.Price > 1 group by k.Kind",
       {{"deux", "2"}, {"one", "2"}, {"two", "2"}}},
  });
}

// Many groups (the index grows several times), met in a scrambled order, each key a text and a
// number: every group once, in the order of its text's bytes and then its number, with its
// count and sum.
TEST_F(GroupingTest, ManyGroupsMetOutOfOrder) {
  auto many = std::make_unique<sqltest::TArrayDataSet>();
  many->AddColumn("Name", ftString, 8);
  many->AddColumn("Part", ftInteger);
  many->AddColumn("Value", ftInteger);
  std::map<std::pair<std::string, int32_t>, std::pair<int64_t, int64_t>> expected;
  uint32_t seed = 12345;
  for (int32_t i = 0; i < 3000; ++i) {
    seed = seed * 1103515245 + 12345;
    const uint32_t pick = (seed >> 8) % 150;
    const std::string name = std::string(pick % 2 == 0 ? "k" : "K") + std::to_string(pick);
    const int32_t part = static_cast<int32_t>((seed >> 20) % 3) - 1;
    many->AddRow({Variant(name), Variant(part), Variant(i)});
    auto& [count, sum] = expected[{name, part}];
    ++count;
    sum += i;
  }
  many->Open();
  Register(many.get(), "many");
  TextRows rows;
  for (const auto& [key, totals] : expected) {
    rows.push_back({key.first, std::to_string(key.second), std::to_string(totals.first),
                    std::to_string(totals.second)});
  }
  ASSERT_GT(rows.size(), 300u);
  Check({{"select Name, Part, count(*), sum(Value) from many group by Name, Part", rows}});
  query_.reset();
}

}  // namespace
}  // namespace sqlquery
