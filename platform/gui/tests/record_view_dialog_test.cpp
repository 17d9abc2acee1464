/*
 * Opens a record view dialog on a table and checks what its editors show and what reaches the
 * record. Execute blocks while a modal dialog is open, so the work on it happens in a
 * guitest::WhenModalOpens callback, which must end by closing the dialog. Editors are found by
 * object name, which is the field's name. A change in an editor puts the table into dsEdit; OK
 * posts the record, and the other ways out cancel it back to dsBrowse. One test shows the dialog
 * without modality, where Execute returns at once and the window is worked on directly.
 */
#include "platform/gui/record_view_dialog.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <string>

#include "platform/gui/date_entry.h"
#include "platform/gui/rich_edit.h"
#include "platform/gui/testing/window_check.h"
#include "platform/gui/tests/widget_fixture.h"

namespace gui {
namespace {

using RecordViewTest = WidgetTest;

QPushButton* Button(QWidget* Dialog, QDialogButtonBox::StandardButton Which) {
  return Dialog->findChild<QDialogButtonBox*>()->button(Which);
}

// Retypes the text of a line editor as the user would.
void Retype(QWidget* Dialog, const char* Field, const char* Text) {
  auto* line = Dialog->findChild<QLineEdit*>(Field);
  ASSERT_NE(line, nullptr) << Field;
  // Selecting everything first lets the first key replace the old text instead of adding to it.
  line->setFocus();
  line->selectAll();
  QTest::keyClicks(line, Text);
}

TEST_F(RecordViewTest, OkPostsAndEveryWayOutElseCancels) {
  struct TCase {
    const char* Name;
    std::function<void(QWidget*)> Leave;
    bool Result;
  };
  const TCase cases[] = {
      {"OK", [](QWidget* D) { Button(D, QDialogButtonBox::Ok)->click(); }, true},
      {"Cancel", [](QWidget* D) { Button(D, QDialogButtonBox::Cancel)->click(); }, false},
      {"Escape", [](QWidget* D) { QTest::keyClick(D, Qt::Key_Escape); }, false},
      {"closed", [](QWidget* D) { D->close(); }, false},
  };
  int record = 0;
  for (const TCase& c : cases) {
    // Each case on a record of its own.
    table_.First();
    // The cases move by 0, 1, 2 and 3 records, so the "Alicia" posted by OK is not the starting
    // name of a later case.
    table_.MoveBy(record++);
    std::string name = table_.FieldByName("Name")->AsString();
    bool paid = table_.FieldByName("Paid")->AsBoolean();
    TRecordViewDialog dialog;
    dialog.SetDataSource(&source_);
    dialog.SetCaption("Person");
    std::string title;
    guitest::WhenModalOpens([&](QWidget* Dialog) {
      title = Dialog->windowTitle().toStdString();
      Retype(Dialog, "Name", "Alicia");
      Dialog->findChild<QCheckBox*>("Paid")->click();
      EXPECT_EQ(table_.State(), dsEdit) << c.Name;
      c.Leave(Dialog);
    });
    EXPECT_EQ(dialog.Execute(), c.Result) << c.Name;
    EXPECT_EQ(title, "Person");
    EXPECT_EQ(table_.State(), dsBrowse) << c.Name;
    EXPECT_EQ(table_.FieldByName("Name")->AsString(), c.Result ? "Alicia" : name) << c.Name;
    EXPECT_EQ(table_.FieldByName("Paid")->AsBoolean(), c.Result ? !paid : paid) << c.Name;
  }
}

TEST_F(RecordViewTest, RowsOfLabelledFieldsSomeKeptReadOnly) {
  table_.First();
  const std::string name = table_.FieldByName("Name")->AsString();
  TRecordViewDialog dialog;
  dialog.SetDataSource(&source_);
  // Two rows of fields, each field given as its name, its label and, where it is set, a read-only
  // flag. Name and Paid are the kept ones.
  dialog.SetRows({{{"Amount", "Sum"}, {"Name", "Who", true}, {"ID", ""}, {"Dates", ""}},
                  {{"Paid", "", true}, {"Notes", "Memo"}}});
  std::vector<std::string> labels;
  std::vector<int> rowOf;
  bool nameReadOnly = false, paidEnabled = true, notesEnabled = false;
  guitest::WhenModalOpens([&](QWidget* Dialog) {
    for (const char* field : {"Amount", "Name", "Paid", "Notes"}) {
      auto* editor = Dialog->findChild<QWidget*>(field);
      ASSERT_NE(editor, nullptr) << field;
      for (QLabel* label : Dialog->findChildren<QLabel*>()) {
        // An editor's label is known by its buddy link. The labels are gathered in the loop's
        // field order, which the expected list below follows.
        if (label->buddy() == editor) labels.push_back(label->text().toStdString());
      }
      // Mapped to the dialog because y() alone is relative to an editor's own parent, and editors
      // may have different parents.
      rowOf.push_back(editor->mapTo(Dialog, QPoint(0, 0)).y());
    }
    nameReadOnly = Dialog->findChild<QLineEdit*>("Name")->isReadOnly();
    paidEnabled = Dialog->findChild<QCheckBox*>("Paid")->isEnabled();
    notesEnabled = Dialog->findChild<TDBRichEdit*>("Notes")->isEnabled();
    // A kept field takes nothing, even typed into.
    auto* line = Dialog->findChild<QLineEdit*>("Name");
    // Unlocks the widget itself so that the keys arrive; the record must still keep its name while
    // Amount takes 12.
    line->setReadOnly(false);
    Retype(Dialog, "Name", "Zed");
    Retype(Dialog, "Amount", "12");
    Button(Dialog, QDialogButtonBox::Ok)->click();
  });
  EXPECT_TRUE(dialog.Execute());
  // The display name when no label is given.
  EXPECT_EQ(labels, (std::vector<std::string>{"Sum", "Who", "Paid", "Memo"}));
  ASSERT_EQ(rowOf.size(), 4u);
  EXPECT_EQ(rowOf[0], rowOf[1]);
  EXPECT_LT(rowOf[1], rowOf[2]);
  EXPECT_TRUE(nameReadOnly);
  EXPECT_FALSE(paidEnabled);
  EXPECT_TRUE(notesEnabled);
  EXPECT_EQ(table_.FieldByName("Name")->AsString(), name);
  EXPECT_EQ(table_.FieldByName("Amount")->AsFloat(), 12.0);
}

// A record of many fields (an account has thirty) shows whole on a small screen, every label
// uncut.
TEST_F(RecordViewTest, AManyFieldRecordShowsWholeOnASmallScreen) {
  memtable::TlumMemTable wide;
  wide.SetName("Wide");
  // Indexes divisible by 3 become Boolean fields, 11 of the 32; the other 21 are strings of size
  // 35.
  for (int i = 0; i < 32; ++i) {
    wide.FieldDefs().Add("CountryCodeOfField" + std::to_string(i),
                         i % 3 == 0 ? ftBoolean : ftString, i % 3 == 0 ? 0 : 35);
  }
  wide.Open();
  wide.Append();
  wide.Post();
  // Declared between the table and the dialog, so on leaving the test each object goes before the
  // one it points to.
  TDataSource source(nullptr);
  source.SetDataSet(&wide);
  TRecordViewDialog dialog;
  dialog.SetDataSource(&source);
  dialog.SetCaption("Accounts: the bank, its account and everything known of it");
  guitest::TLayoutProblems problems = {"not shown"};
  guitest::WhenModalOpens([&](QWidget* Dialog) {
    problems = guitest::LayoutProblems(*Dialog);
    Button(Dialog, QDialogButtonBox::Cancel)->click();
  });
  EXPECT_FALSE(dialog.Execute());
  EXPECT_EQ(problems, guitest::NoProblems());
}

TEST_F(RecordViewTest, AValueTheFieldRefusesIsReportedAndTheDialogStays) {
  TRecordViewDialog dialog;
  dialog.SetDataSource(&source_);
  bool stayed = false;
  guitest::WhenModalOpens([&](QWidget* Dialog) {
    // Letters never reach a number field (typed_input_test); a date left unfinished does reach
    // its field, which refuses it.
    Retype(Dialog, "Dates", "3/");
    Button(Dialog, QDialogButtonBox::Ok)->click();
    stayed = Dialog->isVisible();
    // A refused OK leaves the dialog open, so the callback still has to cancel or Execute would
    // not return.
    Button(Dialog, QDialogButtonBox::Cancel)->click();
  });
  EXPECT_FALSE(dialog.Execute());
  EXPECT_TRUE(stayed);
  // front() below needs at least one recorded call, so an empty list ends the test here.
  ASSERT_FALSE(ui_.CallsOf("MessageDlg").empty());
  EXPECT_NE(ui_.CallsOf("MessageDlg").front().Text.find("3/"), std::string::npos);
  EXPECT_EQ(CurrentId(), 1);
}

TEST_F(RecordViewTest, DateEditorOnlyWithTheDatePickerOption) {
  // The run without the option goes first and posts the date unchanged; the second starts from
  // March 1 and moves it to April 2. In the other order the run without the option would find
  // April 2.
  for (uint32_t options : {0u, TRecordViewDialog::kDatePickerOption}) {
    TRecordViewDialog dialog;
    dialog.SetDataSource(&source_);
    dialog.SetOptions(options);
    QDialog* initialised = nullptr;
    // Called before the callback below runs, which can then compare the two pointers.
    dialog.OnInitDialog = [&](QDialog& D) { initialised = &D; };
    bool dateEditor = false;
    guitest::WhenModalOpens([&](QWidget* Dialog) {
      EXPECT_EQ(Dialog, initialised);
      // Gives null when the editor named Dates is of another class, as it is without the option.
      auto* date = dynamic_cast<TDateEntry*>(Dialog->findChild<QWidget*>("Dates"));
      dateEditor = date != nullptr;
      if (date != nullptr) {
        EXPECT_EQ(date->date(), QDate(2004, 3, 1));
        // A day picked in the calendar goes to the field.
        emit date->calendarWidget()->clicked(QDate(2004, 4, 2));
        guitest::SaveGrab(*Dialog, "record_view");
      }
      EXPECT_NE(Dialog->findChild<TDBRichEdit*>("Notes"), nullptr);
      Button(Dialog, QDialogButtonBox::Ok)->click();
    });
    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(dateEditor, options != 0);
    EXPECT_EQ(table_.FieldByName("Dates")->AsDateTime(),
              options != 0 ? EncodeDate(2004, 4, 2) : EncodeDate(2004, 3, 1));
  }
}

// Escape with the cursor in a date with the date picker, the dialog active as on a screen: the
// date's editor ends its editing as the dialog is deleted, which reaches nothing of the dialog
// (gone by then), and nothing typed is kept.
TEST_F(RecordViewTest, EscapeWithTheCursorInADateLeavesTheRecordAsItWas) {
  TRecordViewDialog dialog;
  dialog.SetDataSource(&source_);
  dialog.SetOptions(TRecordViewDialog::kDatePickerOption);
  guitest::WhenModalOpens([](QWidget* Dialog) {
    // Keyboard focus needs an active window; without it hasFocus below would be false.
    Dialog->activateWindow();
    guitest::Pump();
    auto* date = dynamic_cast<TDateEntry*>(Dialog->findChild<QWidget*>("Dates"));
    ASSERT_NE(date, nullptr);
    date->lineEdit()->setFocus();
    date->lineEdit()->selectAll();
    QTest::keyClicks(date->lineEdit(), "03/05/2004");
    ASSERT_TRUE(date->lineEdit()->hasFocus());
    QTest::keyClick(Dialog, Qt::Key_Escape);
  });
  EXPECT_FALSE(dialog.Execute());
  guitest::Pump();
  EXPECT_EQ(table_.State(), dsBrowse);
  EXPECT_EQ(table_.FieldByName("Dates")->AsDateTime(), EncodeDate(2004, 3, 1));
  EXPECT_TRUE(ui_.CallsOf("MessageDlg").empty());
}

TEST_F(RecordViewTest, NotModalShowsAndClosingCancels) {
  TRecordViewDialog dialog;
  dialog.SetDataSource(&source_);
  dialog.SetModal(false);
  // Does not block here: true means that the window is shown, and nothing has been posted yet.
  EXPECT_TRUE(dialog.Execute());
  QDialog* window = dialog.Window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  table_.Next();
  EXPECT_EQ(window->findChild<QLineEdit*>("Name")->text(), "Bob") << "the editors follow";
  window->findChild<QCheckBox*>("Paid")->click();
  EXPECT_EQ(table_.State(), dsEdit);
  // Closing ends the edit at once; Window() is checked after a pump, which gives a deferred
  // deletion of the window its turn.
  window->close();
  EXPECT_EQ(table_.State(), dsBrowse);
  EXPECT_FALSE(table_.FieldByName("Paid")->AsBoolean());
  guitest::Pump();
  EXPECT_EQ(dialog.Window(), nullptr);
}

}  // namespace
}  // namespace gui
