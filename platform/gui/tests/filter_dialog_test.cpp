/*
 * Checks percent-pattern matching, the compiling of field conditions into a record filter, and the
 * dialog that puts such a filter on a table. The condition tests compile against the fixture's
 * table and walk its five records, so each expectation is a list of record IDs. The dialog tests
 * either drive the open window through a callback set up before Execute, or skip the window with
 * SetConditions and ApplyFilter. Both routes end in the table's OnFilterRecord handler, whose
 * effect is read back through VisibleIds.
 */
#include "platform/gui/filter_dialog.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "platform/gui/testing/window_check.h"
#include "platform/gui/tests/widget_fixture.h"

namespace gui {
namespace {

// A pattern without a percent sign has to cover the whole text, so "barb" does not match
// "Barbara". A percent sign may stand for no characters at all: "%" matches the empty text and
// "%bar%" matches at the very start. The last row asks for four letters from a text of three and
// must fail.
TEST(PercentPatternTest, MatchesWholeTextWithRunsForPercent) {
  const struct {
    const char* Text;
    const char* Pattern;
    bool CaseSensitive;
    bool Matches;
  } cases[] = {
      {"Barbara", "b%", false, true},
      {"Barbara", "b%", true, false},
      {"Barbara", "%bar%", false, true},
      {"Barbara", "%ara", false, true},
      {"Barbara", "b%r%a", false, true},
      {"Barbara", "b%x%", false, false},
      {"Barbara", "barbara", false, true},
      {"Barbara", "barb", false, false},
      {"", "%", false, true},
      {"", "", false, true},
      {"abc", "%%c", false, true},
      {"aaa", "%aaaa%", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesPercentPattern(c.Text, c.Pattern, c.CaseSensitive), c.Matches)
        << c.Text << " ~ " << c.Pattern;
  }
}

using FilterConditionsTest = WidgetTest;

TEST_F(FilterConditionsTest, ConditionsKeepTheRecordsTheyDescribe) {
  auto value = [](const char* Field, const char* Value, TFilterMatch Match = TFilterMatch::kStart) {
    TFieldCondition c;
    c.FieldName = Field;
    c.Value = Value;
    c.Match = Match;
    return c;
  };
  // An empty bound leaves that side open, as the "open range" case shows.
  auto range = [](const char* Field, const char* Min, const char* Max) {
    TFieldCondition c;
    c.FieldName = Field;
    c.ByRange = true;
    c.MinValue = Min;
    c.MaxValue = Max;
    return c;
  };
  // The same "b" without this flag keeps records 2, 3 and 5; with it only record 5 is left.
  TFieldCondition caseSensitive = value("Name", "b");
  caseSensitive.CaseSensitive = true;
  // Range ends are inclusive: record 2 is the one dated 03/02/2004 and is also kept by the range
  // starting that day. Conditions on different fields must all hold, so Paid "no" (2, 4, 5) and
  // Name "b" (2, 3, 5) leave 2 and 5. A condition of blanks restricts nothing.
  const struct {
    const char* Name;
    std::vector<TFieldCondition> Conditions;
    std::vector<int> Ids;
  } cases[] = {
      {"text at start, any case", {value("Name", "b")}, {2, 3, 5}},
      {"case sensitive", {caseSensitive}, {5}},
      {"anywhere", {value("Name", "ar", TFilterMatch::kAnywhere)}, {3, 4}},
      {"exact", {value("Name", "bob", TFilterMatch::kExact)}, {2}},
      {"wildcard", {value("Name", "b%a")}, {3, 5}},
      {"or", {value("Name", "alice or carl")}, {1, 4}},
      {"and", {value("Name", "%a% and %r%", TFilterMatch::kExact)}, {3, 4}},
      {"null", {value("Notes", "null")}, {3, 4, 5}},
      {"null or text", {value("Notes", "null or plain")}, {1, 3, 4, 5}},
      {"number", {value("Amount", "20")}, {2}},
      {"number range", {range("Amount", "0", "10.5")}, {1, 3, 5}},
      {"open range", {range("Amount", "", "0")}, {4, 5}},
      {"text range", {range("Name", "b", "bz")}, {2, 3, 5}},
      {"date", {value("Dates", "03/02/2004")}, {2}},
      {"date range", {range("Dates", "03/02/2004", "03/04/2004")}, {2, 3, 4}},
      {"Boolean", {value("Paid", "Y")}, {1, 3}},
      {"Boolean words", {value("Paid", "false")}, {2, 4, 5}},
      {"two fields", {value("Paid", "no"), value("Name", "b")}, {2, 5}},
      {"blank condition", {value("Name", "  ")}, {1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    TCompiledFilter filter = TCompiledFilter::Compile(table_, c.Conditions);
    std::vector<int> ids;
    // Accept judges the record the table stands on, so the loop moves the cursor itself. The IDs
    // are gathered in table order, which the comparison depends on.
    for (table_.First(); !table_.Eof(); table_.Next()) {
      if (filter.Accept(table_)) ids.push_back(CurrentId());
    }
    EXPECT_EQ(ids, c.Ids) << c.Name;
  }
}

// Conversion errors surface in Compile, before any record is tested. In "1 or x" the valid first
// alternative does not excuse the second.
TEST_F(FilterConditionsTest, AValueThatDoesNotConvertNamesValueAndField) {
  const struct {
    const char* Field;
    const char* Value;
  } cases[] = {{"Amount", "abc"}, {"Dates", "13/45/2004"}, {"Paid", "maybe"}, {"ID", "1 or x"}};
  for (const auto& c : cases) {
    TFieldCondition condition;
    condition.FieldName = c.Field;
    condition.Value = c.Value;
    try {
      TCompiledFilter::Compile(table_, {condition});
      // Reached only when Compile accepts the bad value; without it a missing exception would pass
      // unnoticed.
      ADD_FAILURE() << c.Field << " " << c.Value;
    } catch (const EFilterValueError& Error) {
      EXPECT_NE(Error.Message().find(c.Field), std::string::npos) << Error.Message();
    }
  }
}

class FilterDialogTest : public WidgetTest {
 protected:
  // Picks the field in the dialog's list and types the value.
  static void Enter(QWidget* Dialog, const char* Field, const char* Value) {
    auto* list = Dialog->findChild<QListWidget*>("FieldList");
    for (int i = 0; i < list->count(); ++i) {
      // Compares the field name kept in the item's user data, not the text shown. If no item
      // matches, the selection stays as it was.
      if (list->item(i)->data(Qt::UserRole).toString() == Field) list->setCurrentRow(i);
    }
    auto* line = Dialog->findChild<QLineEdit*>("Value");
    // keyClicks adds to what the line already holds, so a value left from an earlier condition has
    // to go first.
    line->clear();
    QTest::keyClicks(line, Value);
  }
  static void Press(QWidget* Dialog, QDialogButtonBox::StandardButton Which) {
    Dialog->findChild<QDialogButtonBox*>()->button(Which)->click();
  }
};

TEST_F(FilterDialogTest, OkFiltersThroughTheRecordHandlerAndCancelChangesNothing) {
  TFilterDialog dialog;
  dialog.SetDataSource(&source_);
  // Has to be set up before Execute, which does not return until the dialog is closed.
  guitest::WhenModalOpens([](QWidget* Dialog) {
    Enter(Dialog, "Name", "b%");
    Dialog->findChild<QRadioButton*>("MatchStart")->setChecked(true);
    guitest::SaveGrab(*Dialog, "filter_dialog");
    EXPECT_EQ(guitest::LayoutProblems(*Dialog), guitest::NoProblems());
    Press(Dialog, QDialogButtonBox::Ok);
  });
  EXPECT_TRUE(dialog.Execute());
  EXPECT_EQ(dialog.FieldInfoCount(), 1);
  EXPECT_TRUE(table_.Filtered());
  EXPECT_TRUE(static_cast<bool>(table_.OnFilterRecord()));
  EXPECT_EQ(VisibleIds(), (std::vector<int>{2, 3, 5}));

  guitest::WhenModalOpens([](QWidget* Dialog) {
    // The dialog reopens on the ID field, which has no condition, so the line is empty although
    // Name still holds "b%".
    EXPECT_EQ(Dialog->findChild<QLineEdit*>("Value")->text(), "") << "ID comes first";
    Enter(Dialog, "Name", "carl");
    Press(Dialog, QDialogButtonBox::Cancel);
  });
  EXPECT_FALSE(dialog.Execute());
  EXPECT_EQ(dialog.Conditions()[0].Value, "b%");
  EXPECT_EQ(VisibleIds(), (std::vector<int>{2, 3, 5}));
}

TEST_F(FilterDialogTest, AValueThatDoesNotConvertKeepsTheDialogOpen) {
  TFilterDialog dialog;
  dialog.SetDataSource(&source_);
  // Starts as false so that the test also fails if the callback never runs.
  bool stayed = false;
  guitest::WhenModalOpens([&](QWidget* Dialog) {
    Enter(Dialog, "Amount", "abc");
    Press(Dialog, QDialogButtonBox::Ok);
    stayed = Dialog->isVisible();
    // The refused Ok leaves the dialog open, so Execute would not return without this Cancel.
    Press(Dialog, QDialogButtonBox::Cancel);
  });
  EXPECT_FALSE(dialog.Execute());
  EXPECT_TRUE(stayed);
  // Stops the test here on a wrong count, since the next line reads the first call.
  ASSERT_EQ(ui_.CallsOf("MessageDlg").size(), 1u);
  EXPECT_EQ(ui_.CallsOf("MessageDlg")[0].Text, "'abc' is not a valid value for field 'Amount'");
  EXPECT_FALSE(table_.Filtered());
}

TEST_F(FilterDialogTest, WorksBesideTheTablesOwnFilterAndHandler) {
  // The window's own handler hides Carl, its own filter text hides Bob.
  table_.SetOnFilterRecord(
      [](TDataSet* D, bool& Accept) { Accept = D->FieldByName("Name")->AsString() != "Carl"; });
  table_.SetFilter("Name <> 'Bob'");
  table_.SetFiltered(true);
  TFilterDialog dialog;
  dialog.SetDataSource(&source_);
  TFieldCondition paid;
  paid.FieldName = "Paid";
  paid.Value = "N";
  dialog.SetConditions({paid});
  dialog.ApplyFilter();
  // Paid "N" alone keeps 2, 4 and 5; the filter text then drops Bob (2) and the window's handler
  // drops Carl (4).
  EXPECT_EQ(VisibleIds(), (std::vector<int>{5}));

  // Taken away and put back with the table's filter, the dialog's handler comes along.
  TFilterRecordEvent kept = table_.OnFilterRecord();
  table_.SetOnFilterRecord(nullptr);
  table_.SetFiltered(false);
  EXPECT_EQ(VisibleIds().size(), 5u);
  // The kept handler must carry the window's own one inside it: Carl is unpaid, so record 4 would
  // show up again if only the dialog's condition were restored.
  table_.SetOnFilterRecord(kept);
  table_.SetFiltered(true);
  EXPECT_EQ(VisibleIds(), (std::vector<int>{5}));

  // No conditions: the table's own handler and filter remain.
  dialog.ClearFilter();
  dialog.ApplyFilter();
  EXPECT_EQ(dialog.FieldInfoCount(), 0);
  EXPECT_TRUE(table_.Filtered());
  // Records 1 and 3 are paid and come back, while 2 and 4 stay hidden by the table's own filter
  // and handler.
  EXPECT_EQ(VisibleIds(), (std::vector<int>{1, 3, 5}));
}

// A copy of the handler can outlive the dialog that installed it, so it must not depend on the
// dialog still being there.
TEST_F(FilterDialogTest, AHandlerKeptAfterTheDialogIsGoneLetsRecordsThrough) {
  TFilterRecordEvent kept;
  {
    TFilterDialog dialog;
    dialog.SetDataSource(&source_);
    TFieldCondition name;
    name.FieldName = "Name";
    name.Value = "a";
    dialog.SetConditions({name});
    dialog.ApplyFilter();
    EXPECT_EQ(VisibleIds(), (std::vector<int>{1}));
    // Copied while the dialog still exists; the block's end then destroys the dialog and leaves
    // only this copy.
    kept = table_.OnFilterRecord();
  }
  table_.SetOnFilterRecord(kept);
  // The condition that had left only record 1 no longer applies, so all five records show.
  EXPECT_EQ(VisibleIds().size(), 5u);
}

}  // namespace
}  // namespace gui
