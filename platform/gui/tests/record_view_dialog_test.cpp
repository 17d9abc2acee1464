#include "platform/gui/record_view_dialog.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "platform/gui/rich_edit.h"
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

TEST_F(RecordViewTest, AValueTheFieldRefusesIsReportedAndTheDialogStays) {
  TRecordViewDialog dialog;
  dialog.SetDataSource(&source_);
  bool stayed = false;
  guitest::WhenModalOpens([&](QWidget* Dialog) {
    Retype(Dialog, "ID", "abc");
    Button(Dialog, QDialogButtonBox::Ok)->click();
    stayed = Dialog->isVisible();
    Button(Dialog, QDialogButtonBox::Cancel)->click();
  });
  EXPECT_FALSE(dialog.Execute());
  EXPECT_TRUE(stayed);
  ASSERT_FALSE(ui_.CallsOf("MessageDlg").empty());
  EXPECT_NE(ui_.CallsOf("MessageDlg").front().Text.find("abc"), std::string::npos);
  EXPECT_EQ(CurrentId(), 1);
}

TEST_F(RecordViewTest, DateEditorOnlyWithTheDatePickerOption) {
  for (uint32_t options : {0u, TRecordViewDialog::kDatePickerOption}) {
    TRecordViewDialog dialog;
    dialog.SetDataSource(&source_);
    dialog.SetOptions(options);
    QDialog* initialised = nullptr;
    dialog.OnInitDialog = [&](QDialog& D) { initialised = &D; };
    bool dateEditor = false;
    guitest::WhenModalOpens([&](QWidget* Dialog) {
      EXPECT_EQ(Dialog, initialised);
      auto* date = Dialog->findChild<QDateEdit*>("Dates");
      dateEditor = date != nullptr;
      if (date != nullptr) {
        EXPECT_EQ(date->date(), QDate(2004, 3, 1));
        date->setDate(QDate(2004, 4, 2));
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

TEST_F(RecordViewTest, NotModalShowsAndClosingCancels) {
  TRecordViewDialog dialog;
  dialog.SetDataSource(&source_);
  dialog.SetModal(false);
  EXPECT_TRUE(dialog.Execute());
  QDialog* window = dialog.Window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  table_.Next();
  EXPECT_EQ(window->findChild<QLineEdit*>("Name")->text(), "Bob") << "the editors follow";
  window->findChild<QCheckBox*>("Paid")->click();
  EXPECT_EQ(table_.State(), dsEdit);
  window->close();
  EXPECT_EQ(table_.State(), dsBrowse);
  EXPECT_FALSE(table_.FieldByName("Paid")->AsBoolean());
  guitest::Pump();
  EXPECT_EQ(dialog.Window(), nullptr);
}

}  // namespace
}  // namespace gui
