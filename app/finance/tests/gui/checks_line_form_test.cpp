// The register window "Checks Line" on the offscreen screen, over the real finance tables: its
// grid's columns and colours, the search boxes and menus driven through the widgets, with the
// user's answers scripted.
#include "app/finance/checks_line_form.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QColor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFocusEvent>
#include <QHeaderView>
#include <QPushButton>
#include <QTest>

#include "app/finance/tests/check_fixture.h"
#include "general/general_state.h"
#include "general/settings_file.h"
#include "platform/data/field.h"
#include "platform/gui/rich_edit.h"
#include "platform/gui/slot_guard.h"
#include "platform/gui/testing/gui_test_support.h"
#include "platform/rtl/format_settings.h"

namespace financetest {
namespace {

using finance::TChecks_Line1;

// Fixture with two accounts and four register rows behind one window. Tests drive the window
// through sent events, emitted signals and triggered actions, then read results back from the
// module's stores, whose current record the window shares. Answers to dialogs are queued in ui_
// before the step that asks for them.
class RegisterFormTest : public CheckModuleTest {
 protected:
  void SetUp() override {
    guitest::App();
    // Passing nullptr hands back the handler in force, which TearDown puts back. This has to come
    // before the GUI handler is installed, or that one would be saved instead.
    previousHandler_ = SetApplicationExceptionHandler(nullptr);
    gui::InstallGuiExceptionHandler();
    finance::TCheckModule& module = Open();
    // Each account's Bal equals the balance on its last register row: Alpha 80 - 110 = -30, Beta
    // 45 - 5 = 40. Account number and currency are the same for both, so only Bank tells them
    // apart.
    AppendRow(*module.StoreChFi, {{"Activ", "Y"},
                                  {"Bank", "Alpha"},
                                  {"Account", "001"},
                                  {"Currency", "$"},
                                  {"MoneyMkt", "B"},
                                  {"Bal", "-30"}});
    AppendRow(*module.StoreChFi, {{"Activ", "Y"},
                                  {"Bank", "Beta"},
                                  {"Account", "001"},
                                  {"Currency", "$"},
                                  {"MoneyMkt", "B"},
                                  {"Bal", "40"}});
    // RecNo 1 to 4.
    Row("Alpha", "3/1/2024", "101", "Grocer", "20", "80");
    Row("Alpha", "3/5/2024", "102", "Landlord", "110", "-30");
    // Beta repeats Alpha's check numbers 101 and 102 on purpose: a search by number alone would be
    // ambiguous, which the search box test relies on.
    Row("Beta", "3/2/2024", "101", "Bakery", "5", "45");
    Row("Beta", "3/7/2024", "102", "Bakery", "5", "40");
  }
  // The window may already be closed by the test, hence the null check. Events are pumped after
  // the close so that the window is gone before the exception handler is put back.
  void TearDown() override {
    if (finance::Checks_Line1 != nullptr) finance::Checks_Line1->close();
    guitest::Pump();
    SetApplicationExceptionHandler(previousHandler_);
  }
  // Bal is passed in, not worked out from Withd here, so a caller adding rows has to keep the
  // running balance right. RecNo is not given either; the tests count on 1, 2, 3, 4 in the order
  // of the calls.
  void Row(const char* Bank, const char* Date, const char* Check, const char* Payee,
           const char* Withd, const char* Bal) {
    AppendRow(*Module().StoreChecks, {{"Bank", Bank},
                                      {"Account", "001"},
                                      {"Currency", "$"},
                                      {"Dates", Date},
                                      {"CKNumber", Check},
                                      {"PaidToFm", Payee},
                                      {"Withd", Withd},
                                      {"Bal", Bal},
                                      {"Budget", "food"},
                                      {"Comments", "note"}});
  }
  // After a close and a pump the global window pointer is null, so a reference from an earlier
  // call must not be used again; call this once more for a new window.
  TChecks_Line1& Window() {
    finance::TChecksLineHost host;
    // The lambda reads tableCode_ when it is called, not when the host is built. A test that wants
    // another code sets it before calling Window().
    host.TableCode = [this] { return tableCode_; };
    host.HandToSqlBox = [this](const std::string& Statement) { statements_.push_back(Statement); };
    TChecks_Line1& window = finance::ChecksLineInstance(Module(), host);
    window.show();
    guitest::Pump();
    return window;
  }
  // The position among the shown columns serves both as model column and as header section. An
  // unknown field records a failure but still returns 0, so the test goes on with the first column
  // and later checks may fail as a consequence.
  int ColumnOf(TChecks_Line1& Window, const std::string& Field) {
    const auto& columns = Window.wwDBGrid1->ShownColumns();
    for (size_t i = 0; i < columns.size(); ++i) {
      if (columns[i].FieldName == Field) return static_cast<int>(i);
    }
    ADD_FAILURE() << "no column " << Field;
    return 0;
  }

  // The window's activation, as the window system sends it.
  static void Activate(QWidget& Window) {
    QEvent activate(QEvent::WindowActivate);
    // sendEvent delivers at once, so the window's reaction is complete on return and does not
    // depend on the screen platform activating anything.
    QApplication::sendEvent(&Window, &activate);
  }
  // Only the event is delivered; the real keyboard focus stays where it was. That is enough to run
  // what the box does on entry and exit.
  static void Focus(QWidget& Box, QEvent::Type Type) {
    QFocusEvent event(Type, Qt::OtherFocusReason);
    QApplication::sendEvent(&Box, &event);
  }
  void ClickTitle(TChecks_Line1& Window, const std::string& Field) {
    emit Window.wwDBGrid1->horizontalHeader()->sectionClicked(ColumnOf(Window, Field));
  }
  QAction* Action(TChecks_Line1& Window, const char* Name) {
    auto* action = Window.findChild<QAction*>(Name);
    EXPECT_NE(action, nullptr) << Name;
    return action;
  }
  int RecNo() { return Module().StoreChecks->DataSet().FieldByName("RecNo")->AsInteger(); }
  // Walks from the first row in whatever index order is set, so it works after any title click. It
  // moves the cursor the window shows. FAIL leaves only this helper, not the calling test.
  void GoTo(int RecNo) {
    TDataSet& checks = *Module().StoreChecks;
    for (checks.First(); !checks.Eof(); checks.Next()) {
      if (checks.FieldByName("RecNo")->AsInteger() == RecNo) return;
    }
    FAIL() << "no record " << RecNo;
  }

  int tableCode_ = 1;
  std::vector<std::string> statements_;
  ApplicationExceptionHandler previousHandler_ = nullptr;
};

TEST_F(RegisterFormTest, ABalanceShownWithAMinusIsRed) {
  // Negative amounts shown with a minus sign ("-$30.00").
  TFormatSettings settings = GetFormatSettings();
  settings.NegCurrFormat = 1;
  SetFormatSettings(settings);
  TChecks_Line1& window = Window();
  gui::TDataSetGridModel& model = window.wwDBGrid1->Model();
  ASSERT_EQ(model.rowCount(), 4);
  const int bal = ColumnOf(window, "Bal");
  const int withd = ColumnOf(window, "Withd");
  // Makes sure the minus is really displayed before the colour is checked. Model row 1 is record 2
  // with -30, row 0 is record 1 with 80. An invalid foreground below means the model asks for no
  // colour of its own.
  EXPECT_EQ(model.data(model.index(1, bal), Qt::DisplayRole).toString().left(1), "-");
  EXPECT_EQ(model.data(model.index(1, bal), Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));
  EXPECT_FALSE(model.data(model.index(0, bal), Qt::ForegroundRole).isValid());
  EXPECT_FALSE(model.data(model.index(1, withd), Qt::ForegroundRole).isValid());
}

TEST_F(RegisterFormTest, TitleClicksChooseIndexBoxesHintsAndDateMode) {
  TChecks_Line1& window = Window();
  // The title is the column's field name, as ColumnOf expects, not the caption on screen.
  // secondHint is compared only where secondVisible is true.
  struct Case {
    const char* title;
    const char* index;
    const char* firstField;
    bool secondVisible;
    const char* secondHint;
    bool dateMode;
  };
  // The date hint and date mode go together, in Budget, Dates and TaxDed. Dates is the one case
  // whose first box searches another field than the title's: Currency comes first and the date
  // goes into the second box. RecNo has to stay last, because the check after the loop expects its
  // state.
  const std::vector<Case> cases = {
      {"Bank", "Bankx", "Bank", true, "Give Account", false},
      {"Budget", "Budgetx", "Budget", true, "Give Date. The exact date must be given.", true},
      {"Dates", "Cdatex", "Currency", true, "Give Date. The exact date must be given.", true},
      {"StatDate", "StatDatex", "StatDate", true, "Give Checked", false},
      {"PaidToFm", "Paidtox", "PaidToFm", false, "", false},
      {"TaxDed", "TaxDedx", "TaxDed", true, "Give Date. The exact date must be given.", true},
      {"CKNumber", "Checknox", "CKNumber", false, "", false},
      {"RecNo", "", "RecNo", false, "", false},
  };
  gui::TDataSetGridModel& model = window.wwDBGrid1->Model();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ClickTitle(window, c.title);
    EXPECT_EQ(Module().StoreChecks->IndexName(), c.index);
    EXPECT_TRUE(window.wwIncrementalSearch1->isVisibleTo(&window));
    EXPECT_EQ(window.wwIncrementalSearch1->toolTip().toStdString(),
              std::string("Give ") + c.firstField);
    EXPECT_EQ(window.wwIncrementalSearch1->SearchField(), c.firstField);
    EXPECT_EQ(window.wwIncrementalSearch2->isVisibleTo(&window), c.secondVisible);
    if (c.secondVisible) {
      EXPECT_EQ(window.wwIncrementalSearch2->toolTip().toStdString(), c.secondHint);
    }
    EXPECT_EQ(window.Logic().DateMode(), c.dateMode);
    // The title of the order lime, the others in the button face.
    const int highlighted = ColumnOf(window, c.title);
    // Going through every column also proves that the title highlighted by the previous case has
    // gone back to the button face.
    for (int column = 0; column < model.columnCount(); ++column) {
      EXPECT_EQ(model.headerData(column, Qt::Horizontal, Qt::BackgroundRole).value<QColor>(),
                column == highlighted ? QColor(0, 255, 0) : QColor(240, 240, 240))
          << column;
    }
  }
  // Any other title changes nothing.
  ClickTitle(window, "Withd");
  // Mode 1 and the empty index name are what the RecNo case left behind, so the click on Withd
  // altered neither.
  EXPECT_EQ(window.Logic().SearchMode(), 1);
  EXPECT_EQ(Module().StoreChecks->IndexName(), "");
}

TEST_F(RegisterFormTest, BoxesJumpToACheckOfTheRowsBankAndToAnExactDate) {
  TChecks_Line1& window = Window();
  // Mode 8: check 102 of Beta's row is Beta's, not Alpha's.
  ClickTitle(window, "CKNumber");
  // Check 102 is on records 2 and 4. Standing on record 3, a Beta row, makes 4 the right answer; a
  // search that ignored the bank could stop at 2.
  GoTo(3);
  Focus(*window.wwIncrementalSearch1, QEvent::FocusIn);
  window.wwIncrementalSearch1->setText("102");
  Focus(*window.wwIncrementalSearch1, QEvent::FocusOut);
  EXPECT_EQ(RecNo(), 4);
  // A check number that is no number moves nothing.
  window.wwIncrementalSearch1->setText("1o2");
  Focus(*window.wwIncrementalSearch1, QEvent::FocusOut);
  EXPECT_EQ(RecNo(), 4);

  // "Dates": the first box searches Currency, the second an exact date.
  ClickTitle(window, "Dates");
  Focus(*window.wwIncrementalSearch1, QEvent::FocusIn);
  window.wwIncrementalSearch1->setText("$");
  Focus(*window.wwIncrementalSearch1, QEvent::FocusOut);
  // A known starting place, so that a refused date can be seen to leave the cursor alone.
  // 13/45/2024 has the shape of a date but no such month or day; 3/5/2024 is the date of record 2
  // only.
  GoTo(1);
  for (const char* noDate : {"not a date", "13/45/2024"}) {
    window.wwIncrementalSearch2->setText(noDate);
    emit window.wwIncrementalSearch2->returnPressed();
    EXPECT_EQ(RecNo(), 1) << noDate;
  }
  window.wwIncrementalSearch2->setText("3/5/2024");
  emit window.wwIncrementalSearch2->returnPressed();
  EXPECT_EQ(RecNo(), 2);
  // Entering the first box clears the second.
  Focus(*window.wwIncrementalSearch1, QEvent::FocusIn);
  EXPECT_EQ(window.wwIncrementalSearch2->text(), "");
}

TEST_F(RegisterFormTest, DeleteFindsTheAccountWhateverIndexTheAccountsWindowLeft) {
  TChecks_Line1& window = Window();
  // The accounts window left ChFi on its primary order.
  Module().StoreChFi->SetIndexName("");
  ClickTitle(window, "Budget");
  GoTo(1);
  // Both answers must be waiting before the trigger, since the questions are asked while it runs.
  // The check for no pending answers then shows that both were used.
  ui_.AnswerModal(mrYes);
  ui_.AnswerModal(mrYes);
  Action(window, "Delete1")->trigger();
  EXPECT_EQ(ui_.PendingAnswers(), 0u);
  ASSERT_EQ(ui_.CallsOf("MessageDlg").size(), 2u);
  // The window stood on record 1, yet the row to go is record 2, the later of Alpha's two and the
  // one carrying the account's balance of -30.
  EXPECT_EQ(ui_.CallsOf("MessageDlg")[1].Text, "Deleting record 2");
  // Back to the primary order, so that the remaining records are listed by RecNo and not by
  // budget.
  Module().StoreChecks->SetIndexName("");
  EXPECT_EQ(Column(*Module().StoreChecks, "RecNo"), (std::vector<std::string>{"1", "3", "4"}));
  EXPECT_TRUE(Action(window, "Delete1")->isChecked());
}

TEST_F(RegisterFormTest, CtrlDeleteInTheGridLeavesTheRowAndTheBalance) {
  // A row deleted from the grid would leave its amount in the account's balance; rows leave
  // the register only through Delete, which takes the amount back out.
  TChecks_Line1& window = Window();
  Activate(window);
  GoTo(2);
  // An OK is ready in case the grid asks for confirmation, so a question alone could not be what
  // keeps the row.
  ui_.AnswerModal(mrOk);
  QTest::keyClick(window.wwDBGrid1, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_TRUE(ui_.CallsOf("MessageDlg").empty());
  Module().StoreChecks->SetIndexName("");
  EXPECT_EQ(Column(*Module().StoreChecks, "RecNo"), (std::vector<std::string>{"1", "2", "3", "4"}));
  Module().StoreChFi->SetIndexName("");
  EXPECT_EQ(Column(*Module().StoreChFi, "Bal"), (std::vector<std::string>{"-30", "40"}));
  ui_.AnswerCancel();
  ui_.AnswerModal(mrCancel);
}

TEST_F(RegisterFormTest, SelectItemsHandTheStatementToTheSqlBox) {
  TChecks_Line1& window = Window();
  ui_.AnswerText("abc");
  Action(window, "SelectPayee1")->trigger();
  // The comment question cancelled: the payee condition alone.
  ui_.AnswerText("O'B");
  // Answers are taken in the order queued: O'B for the payee, then the cancel for the comment.
  ui_.AnswerCancel();
  Action(window, "Selectcomment1")->trigger();
  // Select cancelled hands nothing over.
  ui_.AnswerCancel();
  Action(window, "Select1")->trigger();
  // Two statements for three triggers, as the cancelled Select adds none and stays unchecked.
  // SelectPayee1 matches anywhere in the name, Selectcomment1 only at its start, and the quote in
  // O'B is doubled to stay inside the SQL literal.
  EXPECT_EQ(statements_,
            (std::vector<std::string>{
                "select * from checks where paidtofm like '%abc%' order by dates desc",
                "select * from checks where paidtofm like 'O''B%' order by dates desc"}));
  EXPECT_TRUE(Action(window, "SelectPayee1")->isChecked());
  EXPECT_TRUE(Action(window, "Selectcomment1")->isChecked());
  EXPECT_FALSE(Action(window, "Select1")->isChecked());
}

TEST_F(RegisterFormTest, TheRecordViewLeavesPositionBoxesAndCaption) {
  tableCode_ = 2;
  TChecks_Line1& window = Window();
  Activate(window);
  ClickTitle(window, "Budget");
  GoTo(3);
  const QString caption = window.windowTitle();
  EXPECT_EQ(caption, "Table: Checks");
  // Another place stored meanwhile: an activation that ran would go there.
  general::AppIni->WriteInteger("Checks_section", "rec_no", 1);
  std::string shownCaption;
  // Registered before the click, because the modal dialog holds the click until something closes
  // it.
  guitest::WhenModalOpens([&shownCaption](QWidget* Dialog) {
    shownCaption = Dialog->windowTitle().toStdString();
    qobject_cast<QDialog*>(Dialog)->reject();
  });
  window.wwDBGrid1->findChild<QAbstractButton*>()->click();
  EXPECT_EQ(shownCaption, "Record View");
  // This activation stands for the one that follows the dialog's closing and must be passed over:
  // record 3 and mode 3 stay, although record 1 is stored in the settings. The one after it goes
  // to record 1 and sets mode 2.
  Activate(window);
  EXPECT_EQ(RecNo(), 3);
  EXPECT_EQ(window.Logic().SearchMode(), 3);
  EXPECT_EQ(window.windowTitle(), caption);
  // The next activation does its set-up again.
  Activate(window);
  EXPECT_EQ(RecNo(), 1);
  EXPECT_EQ(window.Logic().SearchMode(), 2);
}

TEST_F(RegisterFormTest, ADoubleClickOnAMemoCellOpensTheMemoEditor) {
  TChecks_Line1& window = Window();
  gui::TDataSetGridModel& model = window.wwDBGrid1->Model();
  const QModelIndex memo = model.index(1, ColumnOf(window, "Memo"));
  // Not edited in the cell: rich text has its editor.
  EXPECT_FALSE(model.flags(memo) & Qt::ItemIsEditable);
  // Making the cell current also moves the data set to that row, which the check on record 2
  // confirms before the editor is opened.
  window.wwDBGrid1->setCurrentIndex(memo);
  ASSERT_EQ(RecNo(), 2);
  std::string caption;
  QString family;
  guitest::WhenModalOpens([&](QWidget* Dialog) {
    caption = Dialog->windowTitle().toStdString();
    auto* editor = Dialog->findChild<gui::TDBRichEdit*>("EditorDialogEdit");
    family = editor->document()->defaultFont().family();
    QTest::keyClicks(editor, "paid twice");
    Dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  emit window.wwDBGrid1->doubleClicked(memo);
  EXPECT_EQ(caption, "Memo Field");
  // The empty memo got the fixed font of the settings.
  EXPECT_EQ(family, "Courier New");
  // The typed text is posted here by the test, then read back from the same record.
  Module().StoreChecks->DataSet().Post();
  EXPECT_EQ(RecNo(), 2);
  EXPECT_EQ(Module().StoreChecks->DataSet().FieldByName("Memo")->AsString(), "paid twice");
  // Another column's double click opens nothing.
  emit window.wwDBGrid1->doubleClicked(model.index(1, ColumnOf(window, "Withd")));
}

TEST_F(RegisterFormTest, ABookmarkOutlivesTheWindow) {
  TChecks_Line1& window = Window();
  Activate(window);
  EXPECT_FALSE(Action(window, "GotoBookmark1")->isEnabled());
  GoTo(3);
  window.Logic().SetBookmark1Click();
  window.close();
  // Closing alone is not relied on to remove the window; the pump lets that finish, and the null
  // pointer proves that the next call builds a new one.
  guitest::Pump();
  ASSERT_EQ(finance::Checks_Line1, nullptr);

  TChecks_Line1& again = Window();
  Activate(again);
  // Away from the bookmarked record 3, so that the jump back can be told from never having moved.
  GoTo(1);
  ASSERT_TRUE(Action(again, "GotoBookmark1")->isEnabled());
  Action(again, "GotoBookmark1")->trigger();
  EXPECT_EQ(RecNo(), 3);
}

}  // namespace
}  // namespace financetest
