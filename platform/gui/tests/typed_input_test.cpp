#include "platform/gui/typed_input.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "platform/gui/dataset_grid.h"
#include "platform/gui/date_entry.h"
#include "platform/gui/filter_dialog.h"
#include "platform/gui/record_view_dialog.h"
#include "platform/gui/testing/window_check.h"
#include "platform/gui/tests/widget_fixture.h"
#include "platform/rtl/format_settings.h"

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

TEST_F(TypedInputTest, EditorsKeepWhatIsTypedAndTextsStopAtTheirSize) {
  const struct {
    const char* Field;
    const char* Keys;
    const char* Held;
    const char* Refusal;  // FieldTextRefusal of what is held
  } cases[] = {
      {"Amount", "12a.b5x", "12a.b5x", "Invalid number! 12a.b5x"},
      {"Amount", "-7.25", "-7.25", ""},
      // Money keeps four decimals: a fifth is refused, not rounded away.
      {"Cost", "1.2345", "1.2345", ""},
      {"Cost", "1.23456", "1.23456", "Invalid number! 1.23456"},
      {"Amount", "1.2345", "1.2345", ""},
      {"Amount", "1.23456", "1.23456", "Invalid number! 1.23456"},
      {"ID", "4.5", "4.5", "Invalid number! 4.5"},
      {"Dates", "02/30/2026", "02/30/2026", "Invalid date! 02/30/2026"},
      {"Dates", "13/1/2024", "13/1/2024", "Invalid date! 13/1/2024"},
      {"Dates", "3/15/2024/9", "3/15/2024/9", "Invalid date! 3/15/2024/9"},
      {"Dates", "", "", ""},
      // Texts stop at their field's size (20); a text field refuses nothing.
      {"Name", "A name that is much too long", "A name that is much ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Field) + " " + c.Keys);
    TField& field = *table_.FieldByName(c.Field);
    EXPECT_EQ(Typed(field, c.Keys), c.Held);
    EXPECT_EQ(FieldTextRefusal(field, c.Held), c.Refusal);
  }
}

TEST_F(TypedInputTest, EveryKindOfTextStopsAtItsSize) {
  memtable::TlumMemTable table;
  table.FieldDefs().Add("Plain", ftString, 5);
  table.FieldDefs().Add("Fixed", ftFixedChar, 5);
  table.FieldDefs().Add("Wide", ftWideString, 5);
  table.Open();
  for (const char* name : {"Plain", "Fixed", "Wide"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Typed(*table.FieldByName(name), "abcdefgh"), "abcde");
  }
}

TEST_F(TypedInputTest, ANumberIsRefusedWhereItsFieldWouldKeepAnother) {
  // BCD fields of two decimals, none and six (money keeps four of those), and a floating-point
  // field.
  memtable::TlumMemTable table;
  table.FieldDefs().Add("Cents", ftBCD, 2);
  table.FieldDefs().Add("Whole", ftBCD, 0);
  table.FieldDefs().Add("Fine", ftBCD, 6);
  table.FieldDefs().Add("Float", ftFloat);
  table.Open();
  table.Append();
  const struct {
    const char* Field;
    const char* Typed;
    const char* Stored;  // empty: refused with "Invalid number! " and the text
  } cases[] = {
      {"Cents", "12.34", "12.34"},
      {"Cents", "12.340", "12.34"},
      {"Cents", "12.345", ""},
      {"Cents", "0.001", ""},
      {"Whole", "12", "12"},
      {"Whole", "12.0", "12"},
      {"Whole", "12.5", ""},
      {"Fine", "1.2345", "1.2345"},
      {"Fine", "1.23456", ""},
      // Nearer to zero than a double keeps at full precision: 0, or fewer digits.
      {"Float", "2.5e-308", "2.5E-308"},
      {"Float", "1e-400", ""},
      {"Float", "1.234e-320", ""},
      {"Float", "-0", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Field) + " " + c.Typed);
    TField& field = *table.FieldByName(c.Field);
    const std::string refusal = FieldTextRefusal(field, c.Typed);
    if (*c.Stored == '\0') {
      EXPECT_EQ(refusal, std::string("Invalid number! ") + c.Typed);
    } else {
      EXPECT_EQ(refusal, "");
      field.SetText(c.Typed);
      EXPECT_EQ(field.AsString(), c.Stored);
    }
  }
  table.Cancel();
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

// What a person types into a date or an amount, wherever it is typed, is taken as typed or
// refused with a message naming it: never turned into another value. The places: the record
// view (the transaction entry dialog), a grid cell (the work table) and the filter dialog.
struct TypedCase {
  const char* Field;
  const char* Typed;
  bool Taken;
  double Value;  // the field's value when taken (a date as its day number)
};

const TypedCase kTypedCases[] = {
    {"Amount", "12.5", true, 12.5},
    {"Amount", "-7.25", true, -7.25},
    {"Amount", "12a.b5x", false, 0},
    {"Amount", "1O", false, 0},
    {"Amount", "1,234.56", false, 0},
    {"Amount", "1.234,56", false, 0},
    {"Amount", "12.345", true, 12.345},
    // An amount is money, which keeps four decimals (zeros after them are no more decimals).
    {"Amount", "1.2345", true, 1.2345},
    {"Amount", "1.234500", true, 1.2345},
    {"Amount", "1.23456", false, 0},
    {"Amount", "0.00001", false, 0},
    {"Amount", "-0", true, 0},
    {"Amount", "1e5", true, 100000},
    {"Amount", "99999999999999999999", false, 0},
    {"Amount", "1234567890123.456", false, 0},
    {"Amount", "922337203685478", false, 0},
    {"Amount", "92233720368547", true, 92233720368547},
    {"ID", "45", true, 45},
    {"ID", "4x5", false, 0},
    // A whole number is typed in decimal digits: "$12" is no hexadecimal 18, nor a bit pattern
    // -1.
    {"ID", "$12", false, 0},
    {"ID", "0x10", false, 0},
    {"ID", "$FFFFFFFFFFFFFFFF", false, 0},
    {"Dates", "02/03/2026", true, EncodeDate(2026, 2, 3)},
    {"Dates", "02/30/2026", false, 0},
    {"Dates", "13/1/2026", false, 0},
    {"Dates", "3/15/2024/9", false, 0},
    {"Dates", "12/15/26", true, EncodeDate(2026, 12, 15)},
    {"Dates", "12/15/202", false, 0},
    {"Dates", "12/15/20266", false, 0},
    {"Stamp", "12/15/2026 10:30", true, EncodeDate(2026, 12, 15) + EncodeTime(10, 30, 0, 0)},
    {"Stamp", "12/15/26", true, EncodeDate(2026, 12, 15)},
    {"Stamp", "12/15/20266", false, 0},
    {"Stamp", "12/15/202 10:30", false, 0},
    {"Stamp", "12/15/2026 25:00", false, 0},
};

// What a refused Case is shown with.
std::string Refusal(const TypedCase& Case) {
  const std::string field = Case.Field;
  return (field == "Dates" || field == "Stamp" ? "Invalid date! " : "Invalid number! ") +
         std::string(Case.Typed);
}

class TypedPlacesTest : public WidgetTest {
 protected:
  void SetUp() override {
    WidgetTest::SetUp();
    settings_ = GetFormatSettings();
    TFormatSettings settings = settings_;
    settings.ShortDateFormat = "MM/dd/yyyy";
    settings.DateSeparator = '/';
    settings.DecimalSeparator = '.';
    SetFormatSettings(settings);
  }
  void TearDown() override {
    SetFormatSettings(settings_);
    WidgetTest::TearDown();
  }
  double FieldValue(const char* Field) {
    TField& field = *table_.FieldByName(Field);
    return field.DataType() == ftDate || field.DataType() == ftDateTime ? field.AsDateTime()
                                                                        : field.AsFloat();
  }
  TFormatSettings settings_;
};

// The record view takes what is typed as a person ends it: with a click on OK (the button
// takes the focus from the editor on its way) or, where dates have the date picker, with Enter
// (which presses OK); a refusal shows one box.
TEST_F(TypedPlacesTest, TheRecordViewTakesOrRefusesWhatIsTyped) {
  for (const uint32_t options : {0u, TRecordViewDialog::kDatePickerOption})
    for (const TypedCase& c : kTypedCases) {
      SCOPED_TRACE(std::string(c.Field) + " " + c.Typed + (options != 0 ? " date picker" : ""));
      ui_.Calls.clear();
      table_.First();
      const double before = FieldValue(c.Field);
      TRecordViewDialog dialog;
      dialog.SetDataSource(&source_);
      dialog.SetOptions(options);
      std::string held;
      bool stayed = false;
      guitest::WhenModalOpens([&](QWidget* Dialog) {
        auto* entry = dynamic_cast<TDateEntry*>(Dialog->findChild<QWidget*>(c.Field));
        QLineEdit* line =
            entry != nullptr ? entry->lineEdit() : Dialog->findChild<QLineEdit*>(c.Field);
        line->setFocus();
        line->selectAll();
        QTest::keyClicks(line, c.Typed);
        held = line->text().toStdString();
        QPushButton* ok = Dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        if (options == 0) {
          QTest::mouseClick(ok, Qt::LeftButton);
        } else {
          QTest::keyClick(line, Qt::Key_Return);
        }
        stayed = Dialog->isVisible();
        if (stayed)
          Dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
      });
      EXPECT_EQ(dialog.Execute(), c.Taken);
      EXPECT_EQ(held, c.Typed) << "the editor dropped or moved a character";
      EXPECT_EQ(stayed, !c.Taken);
      table_.First();
      EXPECT_EQ(FieldValue(c.Field), c.Taken ? c.Value : before);
      if (c.Taken) {
        EXPECT_TRUE(ui_.CallsOf("MessageDlg").empty());
      } else {
        const auto boxes = ui_.CallsOf("MessageDlg");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].Text.rfind(Refusal(c), 0), 0u) << boxes[0].Text;
      }
    }
}

TEST_F(TypedPlacesTest, AGridCellTakesOrRefusesWhatIsTyped) {
  for (const uint32_t options : {TDBGrid::kDisableDatePicker, 0u})
    for (const TypedCase& c : kTypedCases) {
      SCOPED_TRACE(std::string(c.Field) + " " + c.Typed + (options == 0 ? " date picker" : ""));
      TDBGrid grid;
      grid.SetEditControlOptions(options);
      grid.SetDataSource(&source_);
      grid.show();
      ui_.Calls.clear();
      table_.First();
      const double before = FieldValue(c.Field);
      int column = 0;
      while (grid.Model().ColumnField(column)->FieldName() != c.Field) ++column;
      const QModelIndex cell = grid.Model().index(0, column);
      grid.setCurrentIndex(cell);
      grid.edit(cell);
      guitest::Pump();
      auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
      ASSERT_NE(editor, nullptr);
      editor->selectAll();
      QTest::keyClicks(editor, c.Typed);
      EXPECT_EQ(editor->text().toStdString(), c.Typed) << "the cell dropped or moved a character";
      QTest::keyClick(editor, Qt::Key_Return);
      guitest::Pump();
      EXPECT_EQ(FieldValue(c.Field), c.Taken ? c.Value : before);
      if (c.Taken) {
        EXPECT_TRUE(ui_.CallsOf("MessageDlg").empty());
      } else {
        const auto boxes = ui_.CallsOf("MessageDlg");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].Text, Refusal(c));
      }
      if (table_.State() != dsBrowse) table_.Cancel();
    }
}

TEST_F(TypedPlacesTest, TheFilterDialogTakesOrRefusesWhatIsTyped) {
  for (const TypedCase& c : kTypedCases) {
    SCOPED_TRACE(std::string(c.Field) + " " + c.Typed);
    ui_.Calls.clear();
    TFilterDialog dialog;
    dialog.SetDataSource(&source_);
    bool stayed = false;
    guitest::WhenModalOpens([&](QWidget* Dialog) {
      auto* list = Dialog->findChild<QListWidget*>("FieldList");
      for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->data(Qt::UserRole).toString() == c.Field) list->setCurrentRow(i);
      }
      auto* line = Dialog->findChild<QLineEdit*>("Value");
      line->clear();
      QTest::keyClicks(line, c.Typed);
      Dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
      stayed = Dialog->isVisible();
      if (stayed) Dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    EXPECT_EQ(dialog.Execute(), c.Taken);
    EXPECT_EQ(stayed, !c.Taken);
    if (c.Taken) {
      ASSERT_EQ(dialog.Conditions().size(), 1u);
      EXPECT_EQ(dialog.Conditions()[0].Value, c.Typed) << "the value was taken as typed";
      EXPECT_TRUE(ui_.CallsOf("MessageDlg").empty());
    } else {
      const auto boxes = ui_.CallsOf("MessageDlg");
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].Text,
                std::string("'") + c.Typed + "' is not a valid value for field '" + c.Field + "'");
    }
    table_.SetFiltered(false);
    table_.SetOnFilterRecord(nullptr);
  }
}

}  // namespace
}  // namespace gui
