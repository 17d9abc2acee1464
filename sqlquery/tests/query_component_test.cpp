// The component's own properties: named datasets and their checks, SQL text changes, the wait
// cursor, disabled controls, text adjustment, derived tables' lifetime and refresh.
#include <gtest/gtest.h>

#include "platform/rtl/exceptions.h"
#include "platform/ui/testing/scripted_ui.h"
#include "sqlquery/query_errors.h"
#include "sqlquery/tests/query_fixture.h"

namespace sqlquery {
namespace {

using QueryPropertiesTest = QueryComponentTest;

TEST_F(QueryPropertiesTest, NamedDataSetItems) {
  TQueryDataSetItem* item = query_->DataSets().Add();
  EXPECT_EQ(item->DisplayName(), "(not defined)");
  try {
    item->SetDataSet(query_.get());
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Circular reference not allowed");
  }
  // Runs an action and hands back its error text, or "no error" when nothing is thrown. The
  // explicit std::string keeps both returns of one type, as the lambda's deduced return type
  // requires.
  auto message = [](auto Action) {
    try {
      Action();
    } catch (const Exception& e) {
      return e.Message();
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([&] { item->SetDataSet(nullptr); }),
            "DataSet is not of the expected class: TDataSet");
  // An alias equal to any item's, this one's included, is refused.
  EXPECT_EQ(message([&] { item->SetAlias("PEOPLE"); }), "Alias already exists");
  item->SetAlias("extra");
  EXPECT_EQ(message([&] { item->SetAlias("Extra"); }), "Alias already exists");
  item->SetDataSet(depts_.get());
  // Once a dataset is set, the display name is the dataset's name followed by the alias in
  // parentheses.
  EXPECT_EQ(item->DisplayName(), "Depts (extra)");
  // The lookup ignores case and the square brackets around an alias, so "[EXTRA]" finds the item
  // aliased "extra".
  EXPECT_EQ(query_->FindDataSetByAlias("[EXTRA]"), depts_.get());
  EXPECT_EQ(query_->FindDataSetByAlias("nothing"), nullptr);
  // A freed dataset leaves every item that named it.
  const int32_t count = query_->DataSets().Count();
  // Two items name this dataset, the one registered by the fixture and the one added above, so the
  // count falls by two.
  depts_.reset();
  EXPECT_EQ(query_->DataSets().Count(), count - 2);
}

TEST_F(QueryPropertiesTest, NewQueryDefaults) {
  TDataSetQuery query(nullptr);
  EXPECT_FALSE(query.AutoDisableControls());
  EXPECT_TRUE(query.KeepResultInMemory());
  EXPECT_TRUE(query.ParamCheck());
  EXPECT_TRUE(query.ShowWaitCursor());
  EXPECT_EQ(query.ResultFileSize(), 2000000);
  EXPECT_EQ(query.WhereOptimizeMethod(), omSetFilter);
  EXPECT_TRUE(query.DateFormat().empty());
}

// Assigning SQL closes an open query only when the text differs; an equal text in another list
// object leaves the result open.
TEST_F(QueryPropertiesTest, ChangingTheTextClosesTheQuery) {
  Rows("select Name from people");
  TStringList same;
  same.SetText("select Name from people");
  query_->SetSQL(same);
  EXPECT_TRUE(query_->Active());
  TStringList other;
  other.SetText("select ID from people");
  query_->SetSQL(other);
  EXPECT_FALSE(query_->Active());
  EXPECT_EQ(query_->SQL().Text(), other.Text());
}

TEST_F(QueryPropertiesTest, TextAdjustment) {
  // The last call lacks its closing parenthesis, so it stays as written while the two complete
  // ones are reduced to their arguments.
  std::string text = "a = DummyDate(3) and b = DummyBoolean(True) or DummyDate(4";
  query_->AdjustExpressionText(text);
  EXPECT_EQ(text, "a = 3 and b = True or DummyDate(4");
  // Nested calls are unwrapped down to the innermost argument.
  EXPECT_EQ(RemoveDummyDates("DummyDate(DummyDate(1))"), "1");
}

TEST_F(QueryPropertiesTest, WaitCursorAndDisabledControls) {
  ScriptedUi ui;
  SetUi(&ui);
  query_->SetAutoDisableControls(true);
  // Leaves the table on its last record, Dee, which the final check expects to find again after
  // the run.
  people_->Last();
  std::vector<std::string> seen;
  // Cursor and control state are sampled from inside the run, since both are back to normal once
  // Rows returns. Later progress calls are skipped, so a single run gives a single entry: the
  // cursor number, then 1 for disabled controls.
  query_->OnProgress = [&](TObject*, TQueryProgressStatus Status, int32_t, int32_t, int32_t) {
    if (Status != psStarting) return;
    seen.push_back(std::to_string(ui.ScreenCursor()) + " " +
                   std::to_string(people_->ControlsDisabled()));
  };
  Rows("select Name from people");
  SetUi(nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"-17 1"}));
  EXPECT_EQ(ui.ScreenCursor(), crDefault);
  EXPECT_FALSE(people_->ControlsDisabled());
  // Each dataset goes back to the record it stood on.
  EXPECT_EQ(people_->FieldByName("Name")->AsString(), "Dee");
}

TEST_F(QueryPropertiesTest, ControlsComeBackAfterAFailure) {
  query_->SetAutoDisableControls(true);
  // A bare field is not a boolean condition, so Open throws; the controls it disabled must be
  // enabled again on that path too.
  SetSql("select Name from people where ID");
  EXPECT_THROW(query_->Open(), EDataSetQueryError);
  EXPECT_FALSE(people_->ControlsDisabled());
}

TEST_F(QueryPropertiesTest, DerivedTablesLiveUntilClose) {
  Rows("select s.Name from (select Name from people where ID = 1) s");
  // The fixture's two datasets come first, so the derived table is the third item, at index 2. It
  // is marked temporary, carries the alias s as its name, and is removed by Close.
  EXPECT_EQ(query_->DataSets().Count(), 3);
  EXPECT_TRUE(query_->DataSets().Items(2)->Temporary());
  EXPECT_EQ(query_->DataSets().Items(2)->DataSet()->Name(), "s");
  query_->Close();
  EXPECT_EQ(query_->DataSets().Count(), 2);
}

TEST_F(QueryPropertiesTest, RefreshRunsTheStatementAgain) {
  Rows("select Name from people where Amount > 15 order by Name");
  EXPECT_EQ(query_->RecordCount(), 2);
  // Eve's Amount of 99 passes the WHERE, but the open result was built before she was added.
  // Refresh has to walk the table again to pick her up, and the sort puts her after Cid.
  people_->AddRow({Variant(5), Variant("Eve"), Variant("A"), Variant(99.0)});
  query_->Refresh();
  EXPECT_EQ(CurrentRows(), (TextRows{{"Bob"}, {"Cid"}, {"Eve"}}));
}

}  // namespace
}  // namespace sqlquery
