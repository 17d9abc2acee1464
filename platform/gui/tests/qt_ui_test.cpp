/*
 * Drives the Qt implementation of the user interface calls: message boxes, input boxes, list
 * choice, cursor, file filters, clipboard and error display. The dialog calls block until the
 * dialog closes, so a test first hands guitest::WhenModalOpens a callback and then makes the call.
 * The callback inspects the open dialog and presses a button, which lets the call return. What it
 * saw is kept in locals and checked afterwards.
 */
#include "platform/gui/qt_ui.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "platform/gui/slot_guard.h"
#include "platform/gui/testing/gui_test_support.h"
#include "platform/gui/testing/window_check.h"
#include "platform/rtl/exceptions.h"

namespace gui {
namespace {

// Installs ui_ for the length of one test and takes it out again before the member is destroyed,
// so no pointer to a dead object stays behind.
class QtUiTest : public ::testing::Test {
 protected:
  void SetUp() override { SetUi(&ui_); }
  void TearDown() override {
    // Qt's override cursor belongs to the application, not to ui_, so it has to be put back here.
    ui_.SetScreenCursor(crDefault);
    SetUi(nullptr);
  }
  // The application first, as the program makes it: the user interface follows its windows'
  // activations from its own making on.
  QApplication& app_ = guitest::App();
  TQtUi ui_;
};

// Presses the box's button of that standard kind.
void Press(QWidget* Dialog, QMessageBox::StandardButton Button) {
  auto* box = qobject_cast<QMessageBox*>(Dialog);
  ASSERT_NE(box, nullptr);
  box->button(Button)->click();
}

struct TBoxCase {
  TMsgDlgButtons Buttons;
  QMessageBox::StandardButton Pressed;
  TModalResult Expected;
};

TEST_F(QtUiTest, MessageDlgAnswersWithThePressedButton) {
  const TBoxCase cases[] = {
      {mbYesNo, QMessageBox::Yes, mrYes},
      {mbYesNo, QMessageBox::No, mrNo},
      {mbOKCancel, QMessageBox::Cancel, mrCancel},
      {MsgDlgButton(mbOK), QMessageBox::Ok, mrOk},
  };
  for (const TBoxCase& c : cases) {
    std::string text;
    // Set before MessageDlg is called, because that call does not return until a button has closed
    // the box.
    guitest::WhenModalOpens([&](QWidget* Dialog) {
      text = qobject_cast<QMessageBox*>(Dialog)->text().toStdString();
      Press(Dialog, c.Pressed);
    });
    EXPECT_EQ(ui_.MessageDlg("Delete record?", mtConfirmation, c.Buttons), c.Expected);
    EXPECT_EQ(text, "Delete record?");
  }
}

TEST_F(QtUiTest, MessageBoxGivesIdResults) {
  guitest::WhenModalOpens([](QWidget* Dialog) { Press(Dialog, QMessageBox::No); });
  EXPECT_EQ(ui_.MessageBox("Go on?", "Caption", MB_YESNO | MB_ICONQUESTION), IDNO);
  guitest::WhenModalOpens([](QWidget* Dialog) { Press(Dialog, QMessageBox::Ok); });
  EXPECT_EQ(ui_.MessageBox("Done", "Caption", MB_OK), IDOK);
}

// A question answered in a window of its own (as the entry form asks a date) leaves no window
// active for a moment. The message that follows belongs to that window, and bringing the program
// to the front (as an error's message does first) brings that window, not the main window.
TEST_F(QtUiTest, AMessageAfterAnAnsweredQuestionBelongsToTheWindowItWasAskedIn) {
  QMainWindow main;
  main.show();
  main.activateWindow();
  guitest::Pump();
  QDialog form;
  form.show();
  form.activateWindow();
  guitest::Pump();
  // Unless the form is active at this point, the owner checks below would prove nothing.
  ASSERT_EQ(QApplication::activeWindow(), &form);
  // Answers one date question and returns the window that the question's dialog had as its parent.
  auto answer = [this] {
    std::string date = "3/10/2024";
    QWidget* asker = nullptr;
    guitest::WhenModalOpens([&asker](QWidget* Dialog) {
      asker = Dialog->parentWidget();
      Dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_TRUE(ui_.InputQuery("Date", "Give deposit date", date));
    return asker;
  };
  EXPECT_EQ(answer(), &form);
  QWidget* owner = nullptr;
  guitest::WhenModalOpens([&owner](QWidget* Dialog) {
    owner = Dialog->parentWidget();
    Press(Dialog, QMessageBox::Ok);
  });
  ui_.MessageDlg("Invalid date! 02/30/2026", mtError, MsgDlgButton(mbOK));
  EXPECT_EQ(owner, &form);

  // The second round swaps the message for BringToFront, after making the form active again so
  // that it starts from the same state.
  form.activateWindow();
  guitest::Pump();
  answer();
  ui_.BringToFront();
  guitest::Pump();
  EXPECT_EQ(QApplication::activeWindow(), &form);
}

TEST_F(QtUiTest, InputLineKeepsWhereTheUserLeftIt) {
  std::string value = "old";
  // The fields run Top, Left: {100, 150} opens the dialog at x 150, y 100, as the QPoint below
  // expects.
  TDialogPosition position{100, 150};
  QPoint shownAt;
  int maxLength = 0;
  guitest::WhenModalOpens([&](QWidget* Dialog) {
    shownAt = Dialog->pos();
    auto* edit = Dialog->findChild<QLineEdit*>();
    maxLength = edit->maxLength();
    EXPECT_EQ(edit->selectedText(), "old");
    // The two trailing spaces must come back in value, so the text is not trimmed.
    edit->setText("typed  ");
    Dialog->move(30, 40);
    Dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  ASSERT_TRUE(ui_.InputLine("Caption", "Prompt", value, 12, position));
  EXPECT_EQ(value, "typed  ");
  EXPECT_EQ(maxLength, 12);
  EXPECT_EQ(shownAt, QPoint(150, 100));
  EXPECT_EQ(position.Left, 30);
  EXPECT_EQ(position.Top, 40);

  guitest::WhenModalOpens([](QWidget* Dialog) {
    Dialog->findChild<QLineEdit*>()->setText("ignored");
    Dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
  });
  EXPECT_FALSE(ui_.InputLine("Caption", "Prompt", value, 12, position));
  EXPECT_EQ(value, "typed  ");
  EXPECT_EQ(position.Left, 30);
}

TEST_F(QtUiTest, InputMemoJoinsLinesWithCrLf) {
  std::string value;
  guitest::WhenModalOpens([](QWidget* Dialog) {
    // The editor gets UTF-8 and a bare line feed; the result must have CR LF and one byte per
    // character, so c3 a9 becomes e9.
    Dialog->findChild<QPlainTextEdit*>()->setPlainText("one\ntwo \xc3\xa9");
    Dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  ASSERT_TRUE(ui_.InputMemo("Caption", "Prompt", value));
  EXPECT_EQ(value, "one\r\ntwo \xe9");
}

TEST_F(QtUiTest, TheModemDialogShowsItsCaptionWhole) {
  const std::string caption = "Select a modem if you wish to dial from the computer";
  std::string choice;
  // Starts with an entry of its own, so the test fails if no dialog opens to replace it.
  guitest::TLayoutProblems problems = {"not shown"};
  guitest::WhenModalOpens([&](QWidget* Dialog) {
    problems = guitest::LayoutProblems(*Dialog);
    Dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
  });
  EXPECT_FALSE(ui_.ChooseFromList(caption, {"/dev/ttyACM0", "/dev/ttyUSB0"}, choice));
  EXPECT_EQ(problems, guitest::NoProblems());
}

// The input boxes the windows ask their questions in, with the longest captions and prompts the
// program gives them, show whole on a small screen.
TEST_F(QtUiTest, TheInputBoxesShowWholeOnASmallScreen) {
  const std::string caption = "Enter the date of the bank statement you wish to reconcile";
  const std::string prompt = "Choose a directory for the tables; the current one stays as it is";
  // Each box is wrapped in a call of the same shape, so one loop can ask them all; extra arguments
  // stay inside the lambda.
  const struct {
    const char* Name;
    std::function<bool(TQtUi&, std::string&)> Ask;
  } cases[] = {
      {"InputQuery",
       [&](TQtUi& Ui, std::string& Value) { return Ui.InputQuery(caption, prompt, Value); }},
      {"InputChecked",
       [&](TQtUi& Ui, std::string& Value) {
         return Ui.InputChecked(caption, prompt, Value,
                                [](const std::string&) { return TInputState::Acceptable; });
       }},
      {"InputLine",
       [&](TQtUi& Ui, std::string& Value) {
         TDialogPosition position;
         return Ui.InputLine(caption, prompt, Value, 35, position);
       }},
      {"InputMemo",
       [&](TQtUi& Ui, std::string& Value) { return Ui.InputMemo(caption, prompt, Value); }},
  };
  for (const auto& c : cases) {
    guitest::TLayoutProblems problems = {"not shown"};
    guitest::WhenModalOpens([&](QWidget* Dialog) {
      problems = guitest::LayoutProblems(*Dialog);
      Dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    std::string value = "03/15/2024";
    EXPECT_FALSE(c.Ask(ui_, value)) << c.Name;
    EXPECT_EQ(problems, guitest::NoProblems()) << c.Name;
  }
}

TEST_F(QtUiTest, TheDateBoxTakesOnlyWhatCanBecomeADate) {
  std::string value = "03/05/2006";
  // A prefix test: rfind with position 0 can match at the start alone. So "", "7" and "7/" are
  // Intermediate, "7/9" is Acceptable and "7x" is Invalid.
  const TInputCheck check = [](const std::string& Text) {
    if (Text == "7/9") return TInputState::Acceptable;
    return std::string("7/9").rfind(Text, 0) == 0 ? TInputState::Intermediate
                                                  : TInputState::Invalid;
  };
  bool okWhileUnfinished = true;
  guitest::WhenModalOpens([&](QWidget* Dialog) {
    auto* edit = Dialog->findChild<QLineEdit*>();
    QPushButton* ok = Dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    edit->clear();
    QTest::keyClicks(edit, "7x/");
    EXPECT_EQ(edit->text(), "7/") << "the letter is refused";
    // Read while the text is "7/", one key short of an acceptable date.
    okWhileUnfinished = ok->isEnabled();
    QTest::keyClicks(edit, "9");
    ok->click();
  });
  ASSERT_TRUE(ui_.InputChecked("Give the date", "MM/dd/yyyy", value, check));
  EXPECT_FALSE(okWhileUnfinished) << "OK waits for an acceptable text";
  EXPECT_EQ(value, "7/9");
}

TEST_F(QtUiTest, ChooseFromListMarksTheChoiceAndTakesThePick) {
  const std::vector<std::string> items = {"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyUSB0"};
  // The incoming choice is row 1 of the items, which the list must mark; picking row 2 then
  // replaces it.
  std::string choice = "/dev/ttyS0";
  QString title;
  QString heading;
  int marked = -1;
  guitest::WhenModalOpens([&](QWidget* Dialog) {
    title = Dialog->windowTitle();
    heading = Dialog->findChild<QLabel*>()->text();
    auto* list = Dialog->findChild<QListWidget*>();
    marked = list->currentRow();
    list->setCurrentRow(2);
    Dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  ASSERT_TRUE(ui_.ChooseFromList("Select a modem", items, choice));
  EXPECT_EQ(title, "Select a modem");
  EXPECT_EQ(heading, "Select a modem");
  EXPECT_EQ(marked, 1);
  EXPECT_EQ(choice, "/dev/ttyUSB0");

  // Cancel, and OK on an empty list, leave the choice alone.
  guitest::WhenModalOpens([](QWidget* Dialog) {
    Dialog->findChild<QListWidget*>()->setCurrentRow(0);
    Dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
  });
  EXPECT_FALSE(ui_.ChooseFromList("Select a modem", items, choice));
  // With no items there is no row to take, so even OK gives false.
  guitest::WhenModalOpens([](QWidget* Dialog) {
    Dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  EXPECT_FALSE(ui_.ChooseFromList("Select a modem", {}, choice));
  EXPECT_EQ(choice, "/dev/ttyUSB0");
}

// Qt keeps override cursors on a stack. Three changes followed by one crDefault must leave it
// empty, so a change has to replace the level instead of adding one.
TEST_F(QtUiTest, CursorLeavesNoOverrideLevelBehind) {
  ui_.SetScreenCursor(crSQLWait);
  ui_.SetScreenCursor(crHourGlass);
  ui_.SetScreenCursor(crSQLWait);
  EXPECT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(ui_.ScreenCursor(), crSQLWait);
  ui_.SetScreenCursor(crDefault);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  ui_.SetScreenCursor(crDefault);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// The filter string is pairs of label and pattern. For "*.exe" the pattern becomes "*" with
// ExecutableOnly set, as a program on Linux needs no such ending; "*.rtm" passes unchanged.
TEST_F(QtUiTest, ExecutablePatternListsExecutableFiles) {
  TQtFileFilter filter = TranslateFileFilter("exe|*.exe|rtm|*.rtm");
  ASSERT_EQ(filter.NameFilters.size(), 2);
  EXPECT_EQ(filter.NameFilters[0].toStdString(), "exe (*)");
  EXPECT_TRUE(filter.ExecutableOnly[0]);
  EXPECT_EQ(filter.NameFilters[1].toStdString(), "rtm (*.rtm)");
  EXPECT_FALSE(filter.ExecutableOnly[1]);
}

TEST_F(QtUiTest, GuardedSlotShowsTheErrorAndStaysSilentOnAbort) {
  InstallGuiExceptionHandler();
  std::string shown;
  guitest::WhenModalOpens([&](QWidget* Dialog) {
    shown = qobject_cast<QMessageBox*>(Dialog)->text().toStdString();
    Press(Dialog, QMessageBox::Ok);
  });
  // The message gains a full stop on its way to the box: "Bad value" is shown as "Bad value.".
  GuardSlot([] { throw EConvertError("Bad value"); });
  EXPECT_EQ(shown, "Bad value.");
  // EAbort ends work without a message, so no callback waits for a dialog and none may be open
  // after the events have run.
  GuardSlot([] { throw EAbort(); });
  guitest::Pump();
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // The handler outlives the test unless it is removed, and would then act in later ones.
  SetApplicationExceptionHandler(nullptr);
}

TEST_F(QtUiTest, ClipboardRoundTripsWindows1252) {
  // Qt's clipboard holds Unicode, so the text is converted both ways. Byte 80 is the euro sign,
  // U+20AC, in Windows-1252, where byte and code point differ, while e9 maps to U+00E9.
  ui_.SetClipboardText("caf\xe9 \x80");
  EXPECT_EQ(ui_.ClipboardText(), "caf\xe9 \x80");
}

}  // namespace
}  // namespace gui
