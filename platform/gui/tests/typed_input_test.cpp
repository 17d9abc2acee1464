#include "platform/gui/typed_input.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "platform/gui/dataset_grid.h"
#include "platform/gui/record_view_dialog.h"
#include "platform/gui/testing/window_check.h"
#include "platform/gui/tests/widget_fixture.h"

namespace gui {
namespace {

using TypedInputTest = WidgetTest;

// Types Keys into a fresh editor prepared for Field and returns what the editor holds.
std::string Typed(TField& Field, const char* Keys) {
  QLineEdit editor;
  PrepareFieldEditor(editor, Field);
  QTest::keyClicks(&editor, Keys);
  return editor.text().toStdString();
}

TEST_F(TypedInputTest, EditorsTakeOnlyWhatTheirFieldCanHold) {
  const struct {
    const char* Field;
    const char* Keys;
    const char* Held;
  } cases[] = {
      // A letter in an amount could never be mended by typing on.
      {"Amount", "12a.b5x", "12.5"},
      {"Amount", "-7.25", "-7.25"},
      {"ID", "4.5", "45"},
      // No month 13, no 30th of February, nothing after the year.
      {"Dates", "02/30/2026", "02/3/2026"},
      {"Dates", "13/1/2024", "1/1/2024"},
      {"Dates", "3/15/2024/9", "3/15/2024"},
      // Texts stop at their field's size (20).
      {"Name", "A name that is much too long", "A name that is much "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Typed(*table_.FieldByName(c.Field), c.Keys), c.Held) << c.Field << " " << c.Keys;
  }
}

TEST_F(TypedInputTest, TheLimitOfATextShowsAsItIsTyped) {
  QWidget window;
  auto* editor = new QLineEdit(&window);
  PrepareFieldEditor(*editor, *table_.FieldByName("Name"));
  window.show();
  editor->setFocus();
  QApplication::setActiveWindow(&window);
  guitest::Pump();
  auto* limit = editor->findChild<QLabel*>("lengthLimit");
  ASSERT_NE(limit, nullptr);
  QTest::keyClicks(editor, "Alice");
  EXPECT_TRUE(limit->isVisible());
  EXPECT_EQ(limit->text(), "5/20");
  QTest::keyClicks(editor, "abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(limit->text(), "20/20");
  EXPECT_NE(limit->styleSheet().indexOf("#c00000"), -1) << "full: shown in red";
  // The counter stands beside the text, not over it.
  EXPECT_GE(editor->textMargins().right(), limit->width());
}

TEST_F(TypedInputTest, TheRecordViewsAmountAndDateEditorsRefuseWhatCannotBe) {
  table_.First();
  TRecordViewDialog dialog;
  dialog.SetDataSource(&source_);
  dialog.SetCaption("Person");
  std::string amount, date;
  guitest::WhenModalOpens([&](QWidget* Dialog) {
    auto* amountLine = Dialog->findChild<QLineEdit*>("Amount");
    amountLine->setFocus();
    amountLine->selectAll();
    QTest::keyClicks(amountLine, "12a.b5x");
    amount = amountLine->text().toStdString();
    auto* dateLine = Dialog->findChild<QLineEdit*>("Dates");
    dateLine->setFocus();
    dateLine->selectAll();
    QTest::keyClicks(dateLine, "02/30/2026");
    date = dateLine->text().toStdString();
    Dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  EXPECT_TRUE(dialog.Execute());
  EXPECT_EQ(amount, "12.5");
  EXPECT_EQ(date, "02/3/2026");
  EXPECT_EQ(table_.FieldByName("Amount")->AsFloat(), 12.5);
  EXPECT_EQ(table_.FieldByName("Dates")->AsDateTime(), EncodeDate(2026, 2, 3));
  EXPECT_TRUE(ui_.CallsOf("MessageDlg").empty()) << "nothing left for the field to refuse";
}

}  // namespace
}  // namespace gui
