/*
 * Builds the lists that describe a statement's parts by hand, without parsing any text, and reads
 * them back after titling, copying, deleting and reordering. The accumulator tests start from
 * MakeAggregates, where a stored value equals its row number, so a value read after a move tells
 * which row it came from. Other tests pin down who owns a compiled expression, what an index out
 * of range does, and how parameter names are kept apart.
 */
#include "sqlquery/syntax_lists.h"

#include <gtest/gtest.h>

#include "platform/rtl/exceptions.h"
#include "sqlquery/params_as_fields.h"
#include "sqlquery/query_errors.h"
#include "sqlquery/sort_list.h"
#include "sqlquery/xq_parser.h"

namespace sqlquery {
namespace {

// A field marker as the parser writes it.
std::string Mark(const std::string& Name) {
  // The backslash is escaped here, so a marker starts with a backslash and the letter f, not with
  // a form feed.
  return "\\f\"" + Name + "\"";
}

TEST(SyntaxListsTest, ColumnTitles) {
  TColumnList columns;
  TColumnItem* sum = columns.Add();
  // The expression holds nothing but a placeholder, so the title has to come from the aggregate
  // item, with the marker around Amount stripped.
  sum->ColumnExpr = "{Aggregate 0}";
  TAggregateItem* amount = sum->AggregateList().Add();
  amount->AggregateStr = Mark("Amount");
  amount->Aggregate = akSum;
  sum->AssignTitle("", true);
  EXPECT_EQ(sum->Title, "SUM OF Amount");
  EXPECT_FALSE(sum->HasAlias);

  const std::pair<TAggregateKind, const char*> kinds[] = {{akAvg, "AVG OF Amount"},
                                                          {akStDev, "STDEV OF Amount"},
                                                          {akMin, "MIN OF Amount"},
                                                          {akMax, "MAX OF Amount"},
                                                          {akCount, "COUNT(*)"}};
  // The same item is titled again for each kind: a title made without an alias is replaced by the
  // next call. COUNT(*) leaves out the field although AggregateStr still names Amount.
  for (const auto& [kind, title] : kinds) {
    amount->Aggregate = kind;
    sum->AssignTitle("", true);
    EXPECT_EQ(sum->Title, title);
  }
  sum->AssignTitle("Total", true);
  EXPECT_EQ(sum->Title, "Total");
  EXPECT_TRUE(sum->HasAlias);

  TColumnItem* plain = columns.Add();
  plain->ColumnExpr = Mark("t.a") + " + 1";
  plain->AssignTitle("", true);
  EXPECT_EQ(plain->Title, "t.a + 1");

  TColumnItem* subquery = columns.Add();
  subquery->ColumnExpr = "{Subquery 0}";
  // A bare TObject is enough, since titling a subquery column needs no real query.
  subquery->SubqueryList().push_back(std::make_unique<TObject>());
  subquery->AssignTitle("", false);
  EXPECT_EQ(subquery->Title, "{Subquery 0}");
  // With true as the second argument the placeholder gives way to a fixed title, and HasAlias is
  // set although no alias was passed. With false, as above, the placeholder itself is the title.
  subquery->AssignTitle("", true);
  EXPECT_EQ(subquery->Title, "Subquery");
  EXPECT_TRUE(subquery->HasAlias);
}

TEST(SyntaxListsTest, FieldMarkersAreStripped) {
  // Only a complete marker is removed. One without its closing quote, or a backslash and f with no
  // quote after them, stays as it is.
  const std::pair<std::string, std::string> cases[] = {
      {Mark("a") + " = " + Mark("b.c"), "a = b.c"},
      {"no markers", "no markers"},
      {"x " + Mark("a") + " \\f\"open", "x a \\f\"open"},
      {"\\fx", "\\fx"},
      {"", ""},
  };
  for (const auto& [text, stripped] : cases) EXPECT_EQ(StripFieldMarkers(text), stripped) << text;
}

// Three columns, the first with two aggregates, each holding row numbers 1..5 as values.
TColumnList MakeAggregates() {
  TColumnList columns;
  TColumnItem* first = columns.Add();
  first->AggregateList().Add();
  first->AggregateList().Add();
  columns.Add();
  columns.Add()->AggregateList().Add();
  // Column 1 is skipped because it has no aggregates; it remains in the list so that the row
  // operations also meet an empty aggregate list.
  for (int32_t c : {0, 2}) {
    TAggregateList& list = columns.Items(c)->AggregateList();
    for (int32_t a = 0; a < list.Count(); ++a) {
      for (int32_t row = 1; row <= 5; ++row) {
        list.Items(a)->Accumulators().SetValue(row, Variant(row));
        list.Items(a)->Accumulators().SetFloat(row, row * 0.5);
      }
    }
  }
  return columns;
}

TEST(SyntaxListsTest, DeletingAResultRowMovesLaterAccumulatorsDown) {
  TColumnList columns = MakeAggregates();
  // Row 3 goes and rows 4 and 5 move down, so the values read 1, 2, 4, 5.
  columns.DeleteAggregateRow(3);
  TAggSparseList& accumulators = columns.Items(2)->AggregateList().Items(0)->Accumulators();
  EXPECT_EQ(accumulators.GetValue(3).AsInteger(), 4);
  EXPECT_EQ(accumulators.GetValue(4).AsInteger(), 5);
  // Count is still 5 after the deletion, so it must not be taken for the number of result rows
  // left.
  EXPECT_EQ(accumulators.Count(), 5);
  EXPECT_EQ(columns.Items(0)->AggregateList().Items(1)->Accumulators().GetValue(3).AsInteger(), 4);
}

TEST(SyntaxListsTest, AccumulatorsFollowSortedRows) {
  TColumnList columns = MakeAggregates();
  TMemSortList sorted(false);
  // Entry j of the sorted list names the old row that becomes row j: new row 1 takes the values of
  // old row 5.
  for (int32_t source : {5, 3, 1, 2, 4}) {
    sorted.Insert();
    sorted.SetSourceRecno(source);
  }
  columns.ReorderAggregates(sorted);
  TAggSparseList& accumulators = columns.Items(0)->AggregateList().Items(1)->Accumulators();
  const int32_t expected[] = {5, 3, 1, 2, 4};
  for (int32_t j = 1; j <= 5; ++j) {
    EXPECT_EQ(accumulators.GetValue(j).AsInteger(), expected[j - 1]);
    // The float moves along with the variant: row 1 now holds 5 * 0.5 = 2.5.
    EXPECT_EQ(accumulators.GetFloat(j), expected[j - 1] * 0.5);
  }
}

TEST(SyntaxListsTest, AggregateListsCopyWithoutAccumulators) {
  TAggregateList source;
  TAggregateItem* item = source.Add();
  item->AggregateStr = "x";
  item->ColIndex = 4;
  item->Aggregate = akMax;
  item->IsDistinct = true;
  item->Accumulators().SetValue(1, Variant(9));
  TAggregateList copy;
  // Two items are put in first to show that Assign replaces the content: the count ends at 1, not
  // 3.
  copy.Add();
  copy.Add();
  copy.Assign(source);
  ASSERT_EQ(copy.Count(), 1);
  const TAggregateItem* copied = copy.Items(0);
  EXPECT_EQ(copied->AggregateStr, "x");
  EXPECT_EQ(copied->ColIndex, 4);
  EXPECT_EQ(copied->Aggregate, akMax);
  EXPECT_TRUE(copied->IsDistinct);
  // The value 9 stored in the source is left behind; a copy takes the definition of an aggregate,
  // not its results.
  EXPECT_EQ(copy.Items(0)->Accumulators().Count(), 0);
  EXPECT_EQ(copied->Owner(), &copy);
}

TEST(SyntaxListsTest, ItemsAreIndexedFromZero) {
  TOrderByList order;
  TOrderByItem* by_number = order.Add();
  by_number->ColIndex = 1;
  by_number->Desc = true;
  EXPECT_EQ(order.Items(0), by_number);
  EXPECT_EQ(by_number->Owner(), &order);
  EXPECT_THROW(order.Items(1), EListError);
  EXPECT_THROW(order.Items(-1), EListError);

  TColumnList columns;
  columns.Add()->ColumnExpr = "a";
  columns.Add()->ColumnExpr = "b";
  columns.Delete(0);
  EXPECT_EQ(columns.Items(0)->ColumnExpr, "b");
  EXPECT_THROW(columns.Delete(3), EListError);

  TCreateFields fields;
  // Scale comes before precision in the argument list: 2 is the scale and 10 the precision.
  TCreateField* field = fields.AddField("Price", 351, false, 0, 0, 2, 10);
  EXPECT_EQ(fields.Items(0), field);
  EXPECT_EQ(field->Precision, 10);
  EXPECT_EQ(field->Scale, 2);
  // Here an index out of range gives null, where the order and column lists above throw, so
  // callers must test the result.
  EXPECT_EQ(fields.Items(1), nullptr);
  EXPECT_EQ(fields.Items(-1), nullptr);
}

TEST(SyntaxListsTest, CompiledExpressionsAreFreedWhenOwned) {
  TColumnList columns;
  // This parser lives on the stack, so the column must not free it; that is what the false below
  // says.
  TxqParser kept;
  TColumnItem* borrowing = columns.Add();
  borrowing->SetResolved(&kept, false);
  EXPECT_EQ(borrowing->Resolved(), &kept);
  TColumnItem* owning = columns.Add();
  owning->SetResolved(new TxqParser());
  EXPECT_TRUE(owning->OwnsResolved());
  owning->SetResolved(new TxqParser());  // the first one is freed
  columns.Clear();                       // frees the owned parser, leaves the borrowed one

  TUpdateList updates;
  // From here on nothing is asserted. A double free or a leak would show only as a crash or under
  // a memory checker.
  updates.Add()->Resolved = std::make_unique<TxqParser>();
  TInsertList inserts;
  TInsertItem* insert = inserts.Add();
  insert->ResolvedExprs.push_back(std::make_unique<TxqParser>());
  insert->ResolvedExprs.push_back(nullptr);  // a value written as NULL
}

TEST(ParamsAsFieldsTest, NamesAreUniqueAndExact) {
  TParamsAsFields params(nullptr);
  TParamsAsFieldsItem* first = params.Add();
  first->SetName("Rate");
  first->SetValue("1.5");
  TParamsAsFieldsItem* second = params.Add();
  second->SetName("rate");  // names compare exactly
  EXPECT_EQ(params.Find("Rate"), first);
  EXPECT_EQ(params.Find("rate"), second);
  EXPECT_EQ(params.Find("RATE"), nullptr);

  for (auto* item : {first, second}) {
    try {
      // For first this sets the name it already has, and that is refused too: the duplicate check
      // does not leave out the item itself.
      item->SetName("Rate");  // taken, by the other item or by this one
      ADD_FAILURE();
    } catch (const EDataSetQueryError& e) {
      EXPECT_EQ(e.Message(), "ParamsAsFields: duplicate name");
    }
  }
  // The refused name has left the old one in place.
  EXPECT_EQ(second->Name(), "rate");

  EXPECT_EQ(first->DisplayName(), "Rate - 1.5");
  TParamsAsFieldsItem* blank = params.Add();
  // Without a name the class name is shown instead.
  EXPECT_EQ(blank->DisplayName(), "TParamsAsFieldsItem");

  TParamsAsFields copy(nullptr);
  copy.Assign(&params);
  ASSERT_EQ(copy.Count(), 3);
  EXPECT_EQ(copy.Items(0)->Name(), "Rate");
  EXPECT_EQ(copy.Items(0)->Value(), "1.5");
  EXPECT_EQ(copy.Items(1)->Name(), "rate");
}

}  // namespace
}  // namespace sqlquery
