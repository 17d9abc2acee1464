// The information windows on the offscreen screen: the information window's menus, key list
// keys, bold header cells and add dialog; the query viewer's label; the country window kept
// hidden between uses with the state table bound; and the main window opening the information
// window with its work area and the viewer only for a query with rows.
#include "app/info/info_windows.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/common/my_db_tables.h"
#include "app/info/country_form.h"
#include "app/info/info_line_form.h"
#include "app/info/info_module.h"
#include "app/info/info_query_form.h"
#include "app/info/info_registration.h"
#include "app/info/tests/date_order.h"
#include "app/info/tests/info_window_fixture.h"
#include "app/phone/phone_windows.h"
#include "app/shell/tests/shell_fakes.h"
#include "general/general_state.h"
#include "general/settings_file.h"
#include "platform/gui/date_entry.h"
#include "platform/gui/rich_edit.h"
#include "platform/gui/slot_guard.h"
#include "platform/gui/testing/gui_test_support.h"
#include "platform/gui/testing/window_check.h"
#include "platform/rtl/ansi_text.h"

namespace infotest {
namespace {

// Runs the real forms over the fixture's store. Tests reach a form through its global pointer, and
// drive it by triggering its named actions or sending keys to its widgets.
class InfoFormsTest : public InfoWindowTest {
 protected:
  void SetUp() override {
    guitest::App();
    InfoWindowTest::SetUp();
    // Passing null hands back the handler that was set before, which TearDown puts back; the GUI
    // handler is then installed for the length of the test.
    previousHandler_ = SetApplicationExceptionHandler(nullptr);
    gui::InstallGuiExceptionHandler();
  }
  void TearDown() override {
    if (app::Info_Line1 != nullptr) app::Info_Line1->close();
    if (app::Info_Query != nullptr) app::Info_Query->close();
    // Closing the country window only hides it, so it is deleted outright; delete on a null
    // pointer does nothing. The Pump that follows lets the closed windows finish their deferred
    // work while the modules still exist.
    delete app::Country_line1;
    guitest::Pump();
    SetApplicationExceptionHandler(previousHandler_);
    InfoWindowTest::TearDown();
  }
  // Makes the window at the first call and keeps it in the global, so later calls in the same test
  // get the same window and its current state.
  app::TInfo_Line1& Window() {
    if (app::Info_Line1 == nullptr) {
      app::Info_Line1 = new app::TInfo_Line1(Info(), Phone(), Telephony(), host_.Links());
      app::Info_Line1->show();
    }
    return *app::Info_Line1;
  }
  QAction* Action(QWidget& Form, const char* Name) {
    auto* action = Form.findChild<QAction*>(Name);
    // EXPECT is used because gtest's ASSERT macros cannot stand in a function that returns a
    // value; a missing action is reported by name and null is returned.
    EXPECT_NE(action, nullptr) << Name;
    return action;
  }
  ApplicationExceptionHandler previousHandler_;
};

TEST_F(InfoFormsTest, TheKeyListIsChosenWithEnterAndNotWithTheArrowKeysAlone) {
  AddEntry("Alpha", "Beta", "Gamma", "text");
  app::TInfo_Line1& window = Window();
  EXPECT_EQ(window.windowTitle(), "Info Line");
  EXPECT_EQ(Action(window, "FindKey1")->shortcut(), QKeySequence("Alt+K"));
  EXPECT_EQ(Action(window, "FindPhone1")->shortcut(), QKeySequence("Alt+P"));
  EXPECT_EQ(Action(window, "AddOne1")->shortcut(), QKeySequence("Alt+A"));
  EXPECT_TRUE(window.wwDBGrid1->isVisibleTo(&window));
  EXPECT_FALSE(window.ListBox1->isVisibleTo(&window));

  Action(window, "FindKey1")->trigger();
  EXPECT_TRUE(window.ListBox1->isVisibleTo(&window));
  EXPECT_FALSE(window.wwDBGrid1->isVisibleTo(&window));
  EXPECT_FALSE(Action(window, "Keys1")->isEnabled());
  // One stored entry gives a list of two lines, with the key at index 1, where the later checks on
  // item(1) look for it.
  ASSERT_EQ(window.ListBox1->count(), 2);
  guitest::Pump();
  guitest::SaveGrab(window, "info_line_list");

  // The names are what the list shows after Return, not what is being chosen: the first pass picks
  // Alpha and finds Beta, the second picks Beta and finds Gamma. Choosing Gamma after the loop
  // ends the list.
  for (const char* level : {"Beta", "Gamma"}) {
    QTest::keyClick(window.ListBox1, Qt::Key_Down);
    // The arrow key alone must leave the list open; Return is what takes the line.
    EXPECT_TRUE(window.ListBox1->isVisibleTo(&window));
    QTest::keyClick(window.ListBox1, Qt::Key_Return);
    if (std::string(level) == "Beta") {
      ASSERT_EQ(window.ListBox1->count(), 2);
      EXPECT_EQ(window.ListBox1->item(1)->text().trimmed(), "Beta");
    }
  }
  EXPECT_EQ(window.ListBox1->item(1)->text().trimmed(), "Gamma");
  QTest::keyClick(window.ListBox1, Qt::Key_Down);
  QTest::keyClick(window.ListBox1, Qt::Key_Return);
  EXPECT_FALSE(window.ListBox1->isVisibleTo(&window));
  EXPECT_TRUE(window.wwDBGrid1->isVisibleTo(&window));
  EXPECT_TRUE(Action(window, "Keys1")->isEnabled());
  EXPECT_EQ(Current(), "Alpha/Beta/Gamma/0");
  // The phone item takes its caption from the first key of the chosen entry.
  EXPECT_EQ(Action(window, "FindPhone1")->text(), "Find Alpha");
}

TEST_F(InfoFormsTest, LeavingTheKeyListDoesNotOpenTheMemoEditor) {
  // The list had the keyboard; when it hides, the keyboard must not fall to the memo below,
  // whose entering opens the rich-text editor the user never asked for.
  AddEntry("Alpha", "Beta", "Gamma", "text");
  app::TInfo_Line1& window = Window();
  window.activateWindow();
  // Qt gives a widget keyboard focus only in an active window, so the focus checks below would
  // mean nothing before this.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  int editors = 0;
  // A modal editor would run its own event loop inside keyClick and block the test. The timer
  // still fires in that loop, so it counts the dialog and rejects it, and the test can go on to
  // report it.
  QTimer watch;
  watch.setInterval(5);
  QObject::connect(&watch, &QTimer::timeout, [&editors] {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      ++editors;
      dialog->reject();
    }
  });
  watch.start();
  Action(window, "FindKey1")->trigger();
  ASSERT_TRUE(window.ListBox1->hasFocus());
  // Three rounds take the three key levels; the last one hides the list, which is when the focus
  // has to move.
  for (int level = 0; level < 3; ++level) {
    QTest::keyClick(window.ListBox1, Qt::Key_Down);
    QTest::keyClick(window.ListBox1, Qt::Key_Return);
  }
  // Pumped while the watch still runs, so an editor opened by a queued event is counted too.
  guitest::Pump();
  watch.stop();
  ASSERT_TRUE(window.wwDBGrid1->isVisibleTo(&window));
  EXPECT_EQ(editors, 0);
  EXPECT_NE(QApplication::focusWidget(), window.wwDBRichEdit4);
  // The focus must land on the grid that replaces the list, not merely somewhere other than the
  // memo.
  EXPECT_EQ(QApplication::focusWidget(), window.wwDBGrid1);
}

TEST_F(InfoFormsTest, HeaderLinesShowBoldInTheGrid) {
  AddEntry("Alpha", "Beta", "Gamma", "plain text");
  AddEntry("Alpha", "Beta", "Omega", "Call 555-1234 in the evening. Ask for the list.");
  AddEntry("Zeta", "Eta", "Theta", "https://example.org/page more words");
  app::TInfo_Line1& window = Window();
  guitest::Pump();
  auto& model = window.wwDBGrid1->Model();
  // Rows 0 and 1 are read below, a header line and a text line; the check stops the test before an
  // index outside the model is used.
  ASSERT_GE(model.rowCount(), 2);
  EXPECT_TRUE(model.data(model.index(0, 0), Qt::FontRole).value<QFont>().bold());
  EXPECT_FALSE(model.data(model.index(1, 0), Qt::FontRole).value<QFont>().bold());
  guitest::SaveGrab(window, "info_line_table");
}

TEST_F(InfoFormsTest, AddOneRunsTheAddDialogOnTopWithItsLabels) {
  app::TInfo_Line1& window = Window();
  QString title;
  bool onTop = false;
  QStringList labels;
  // The handler is set before the action is triggered, because trigger() does not return until the
  // modal dialog has closed. Results are copied into locals, as the dialog may be gone by the time
  // they are checked.
  guitest::WhenModalOpens([&](QWidget* Dialog) {
    title = Dialog->windowTitle();
    onTop = Dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    for (QLabel* label : Dialog->findChildren<QLabel*>()) labels << label->text();
    for (const char* key : {"Key1", "Key2", "Key3"}) {
      auto* edit = Dialog->findChild<QLineEdit*>(key);
      ASSERT_NE(edit, nullptr) << key;
      // As typed: the editor knows its text changed.
      edit->setText(QString("New") + key);
      // QLineEdit::setText clears the modified flag, so it is set by hand; editingFinished is
      // emitted because neither Enter nor a change of focus happens here.
      edit->setModified(true);
      emit edit->editingFinished();
    }
    auto* memo = Dialog->findChild<gui::TDBRichEdit*>("Memo");
    ASSERT_NE(memo, nullptr);
    // Typed with a double space and a line break, to show below that the entry is stored with
    // single spaces: "Some added text".
    QTest::keyClicks(memo, "Some  added");
    QTest::keyClick(memo, Qt::Key_Return);
    QTest::keyClicks(memo, "text");
    Dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  Action(window, "AddOne1")->trigger();
  EXPECT_EQ(title, "Record being added");
  EXPECT_TRUE(onTop);
  for (const char* label : {"Date:", "Text:", "Relevant:", "Own:"}) {
    EXPECT_TRUE(labels.contains(label)) << label;
  }
  const std::vector<std::string> lines = Lines();
  // The new entry gives two lines, its header and its text, so the text is at index 1.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "NewKey1/NewKey2/NewKey3/1 Some added text");
}

// On a 1280 x 800 screen the window and its dialogs show whole, with their captions uncut, and
// the date field keeps to a date's width when the key list leaves the row roomy.
TEST_F(InfoFormsTest, TheWindowAndItsDialogsFitASmallScreen) {
  AddEntry("Alpha", "Beta", "Gamma", "text");
  app::TInfo_Line1& window = Window();
  guitest::Pump();
  EXPECT_EQ(guitest::LayoutProblems(window), guitest::NoProblems()) << "table mode";
  Action(window, "FindKey1")->trigger();
  guitest::Pump();
  EXPECT_EQ(guitest::LayoutProblems(window), guitest::NoProblems()) << "key list";
  // Measured in key list mode, where the row has space to spare and the field could be stretched
  // beyond its preferred width.
  EXPECT_LE(window.DateTimePicker1->width(), window.DateTimePicker1->sizeHint().width());
  QTest::keyClick(window.ListBox1, Qt::Key_Escape);
  guitest::Pump();
  for (const char* item : {"KeywordOR1", "KeywordAND1", "AddOne1", "Changekeys1", "Cross1"}) {
    // Starts with a problem of its own, so an item whose dialog does not open fails the comparison
    // instead of passing with an empty list.
    guitest::TLayoutProblems problems = {"the dialog did not open"};
    QString title;
    guitest::WhenModalOpens([&](QWidget* Dialog) {
      title = Dialog->windowTitle();
      problems = guitest::LayoutProblems(*Dialog);
      // Cancel closes each dialog without taking its input, so the next item starts from the same
      // entry.
      Dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    Action(window, item)->trigger();
    guitest::Pump();
    EXPECT_EQ(problems, guitest::NoProblems()) << item << ": " << title.toStdString();
  }
}

TEST_F(InfoFormsTest, LeavingTheWindowPostsTheEditButABoxOverItDoesNot) {
  // The error box of a failed post takes the activation from the window; posting there again
  // would raise the same error in a second box.
  AddEntry("Alpha", "Beta", "Gamma", "text");
  app::TInfo_Line1& window = Window();
  struct Case {
    const char* Name;
    // UnderBox sends the deactivation while a modal box is open over the window. The edit must
    // then stay open (dsEdit); without a box it must be posted (dsBrowse).
    bool UnderBox;
    TDataSetState After;
  };
  for (const Case& c :
       {Case{"box over the window", true, dsEdit}, Case{"another window", false, dsBrowse}}) {
    SCOPED_TRACE(c.Name);
    Info().Info().Edit();
    Info().Info().FieldByName("Text_")->SetAsString(std::string("edited ") + c.Name);
    // sendEvent delivers at once and does not take ownership, so one event on the stack can serve
    // both branches.
    QEvent deactivate(QEvent::WindowDeactivate);
    // Neither case expects dsInactive, so a handler that did not run would show up as a failure.
    TDataSetState during = dsInactive;
    if (c.UnderBox) {
      guitest::WhenModalOpens([&](QWidget* Dialog) {
        QCoreApplication::sendEvent(&window, &deactivate);
        during = Info().Info().State();
        // Ends the exec() below; without it the test would wait in the box.
        static_cast<QDialog*>(Dialog)->reject();
      });
      QDialog box(&window);
      box.exec();
    } else {
      QCoreApplication::sendEvent(&window, &deactivate);
      during = Info().Info().State();
    }
    EXPECT_EQ(during, c.After);
    // The case under the box leaves the record in edit, so it is cancelled to let the next case
    // begin from browse.
    if (Info().Info().State() == dsEdit) Info().Info().Cancel();
  }
}

TEST_F(InfoFormsTest, TheDateFieldReadsWhatWasTypedAndTheCalendarsDay) {
  app::TInfo_Line1& window = Window();
  gui::TDateEntry& picker = *window.DateTimePicker1;
  struct Case {
    const char* name;
    const char* typed;
    const char* shown;  // what the field shows afterwards (a date it read, in its format)
    TDateTime filter;   // the date filter the window keeps afterwards
    bool refused;       // "Invalid date! " + the text shown, nothing taken
  };
  // Every keystroke is kept as typed; what is no date is refused with a message and the filter
  // stays, never moved to another date (today or one the field made up).
  const Case cases[] = {
      {"a typed date", "12/31/2024", "12/31/2024", EncodeDate(2024, 12, 31), false},
      {"no such month or day", "13/45/2024", "13/45/2024", EncodeDate(2024, 12, 31), true},
      {"no 30th of February", "02/30/2024", "02/30/2024", EncodeDate(2024, 12, 31), true},
      {"a letter", "1/4x/2024", "1/4x/2024", EncodeDate(2024, 12, 31), true},
      {"unfinished", "3/", "3/", EncodeDate(2024, 12, 31), true},
      {"another date", "01/04/2024", "01/04/2024", EncodeDate(2024, 1, 4), false},
  };
  // The rows share one window and their order matters: a refused row expects the filter of the
  // last accepted one. So 12/31/2024 stays through the four refusals, until 01/04/2024 is read as
  // January 4.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Message boxes are counted per row, so the recorded calls and the error flag are cleared
    // before typing.
    ui_.Calls.clear();
    general::ErrorFlag = false;
    picker.setFocus();
    // Selecting the old text makes the keystrokes replace it instead of adding to it.
    picker.lineEdit()->selectAll();
    QTest::keyClicks(picker.lineEdit(), c.typed);
    QTest::keyClick(picker.lineEdit(), Qt::Key_Return);
    guitest::Pump();
    EXPECT_EQ(picker.text().toStdString(), c.shown);
    EXPECT_DOUBLE_EQ(Info().State().DateFilter, c.filter);
    const auto boxes = ui_.CallsOf("MessageDlg");
    if (c.refused) {
      ASSERT_EQ(boxes.size(), 1u);
      // rfind with position 0 can match only at the start, so this checks that the message begins
      // with the refused text, whatever follows it.
      EXPECT_EQ(boxes[0].Text.rfind(std::string("Invalid date! ") + c.typed, 0), 0u)
          << boxes[0].Text;
    } else {
      EXPECT_TRUE(boxes.empty());
    }
  }
  general::ErrorFlag = false;
  // A day picked in the calendar becomes the window's date and its button's caption.
  picker.showCalendar();
  const QDate day(2025, 6, 15);
  picker.calendarWidget()->setSelectedDate(day);
  // Setting the selected date in code does not emit clicked, which only a mouse click does, so the
  // signal is sent by hand.
  emit picker.calendarWidget()->clicked(day);
  guitest::Pump();
  EXPECT_EQ(picker.date(), day);
  EXPECT_DOUBLE_EQ(Info().State().DateFilter, EncodeDate(2025, 6, 15));
  EXPECT_EQ(window.DateButton->text().toStdString(), DateToStr(EncodeDate(2025, 6, 15)));
}

TEST_F(InfoFormsTest, TheDateFieldKeepsItsDateWhenTheOrderOfDatesChanges) {
  struct Case {
    bool typedDayFirst;
    const char* typed;
    const char* shown;  // after the order switched
    TDateTime filter;
  };
  // The same text stands for different days: 03/05/2026 typed day first is May 3, typed month
  // first is March 5, and both show as 05/03/2026 after the switch. With 25 as the day, a text not
  // rewritten for the new order would be no date at all.
  const Case cases[] = {
      {true, "03/05/2026", "05/03/2026", EncodeDate(2026, 5, 3)},
      {true, "25/12/2026", "12/25/2026", EncodeDate(2026, 12, 25)},
      {false, "03/05/2026", "05/03/2026", EncodeDate(2026, 3, 5)},
      {false, "12/25/2026", "25/12/2026", EncodeDate(2026, 12, 25)},
  };
  app::TInfo_Line1& window = Window();
  gui::TDateEntry& picker = *window.DateTimePicker1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ui_.Calls.clear();
    ShowDatesDayFirst(c.typedDayFirst);
    // The fields are renewed after the global format is set, so that they pick up the new order;
    // the same pair of calls is repeated for the switch below.
    gui::RenewDateEntryFormats();
    picker.setFocus();
    picker.lineEdit()->selectAll();
    QTest::keyClicks(picker.lineEdit(), c.typed);
    QTest::keyClick(picker.lineEdit(), Qt::Key_Return);
    // The calendar's day becomes the filter, shown on the button.
    window.Logic().Dates1.SetChecked(false);
    window.Logic().Dates1Click();
    EXPECT_EQ(window.DateButton->text().toStdString(), c.typed);
    // The order switched, as the main window tells every date field.
    ShowDatesDayFirst(!c.typedDayFirst);
    gui::RenewDateEntryFormats();
    EXPECT_EQ(picker.text().toStdString(), c.shown);
    EXPECT_EQ(window.DateButton->text().toStdString(), c.shown);
    // Enter and leaving the field read the text in the new order: the same day.
    picker.setFocus();
    QTest::keyClick(picker.lineEdit(), Qt::Key_Return);
    // Moving the focus away makes the field read its text a second time, after the reading caused
    // by Enter.
    window.DateButton->setFocus();
    guitest::Pump();
    // A text read in the wrong order would change the day without any message: 05/03/2026 would
    // become March 5 in the first row, so the filter value is checked as well as the empty message
    // list.
    EXPECT_DOUBLE_EQ(Info().State().DateFilter, c.filter);
    EXPECT_TRUE(ui_.CallsOf("MessageDlg").empty());
  }
  // The format holds for the whole program, so month first is put back for the tests that run
  // after this one.
  ShowDatesDayFirst(false);
}

TEST_F(InfoFormsTest, TheViewerSaysWhetherItsResultIsLive) {
  AddEntry("Alpha", "Beta", "Gamma", "text");
  struct Case {
    const char* Sql;
    const char* Label;
  };
  // Both queries ask for a live result, but the grouped count has no single record behind a row
  // and comes back canned. The label must follow what the query delivered, not what was requested.
  for (const Case& c :
       {Case{"select * from Info", "Live Query"},
        Case{"select Key1, count(*) as n from Info group by Key1", "Canned Query"}}) {
    app::IStoreQuery& query = Info().InfoQuery();
    query.SetRequestLive(true);
    ASSERT_TRUE(app::open_query(query, c.Sql));
    int forgets = 0;
    auto* viewer = new app::TInfo_Query(
        Info(), {[this] { Info().StoreQuery1().Close(); }, [&forgets] { ++forgets; }, {}});
    // The test sets the global itself, as the factory does in the program; closing the viewer must
    // set it back to null and call ForgetWindow once.
    app::Info_Query = viewer;
    viewer->show();
    EXPECT_EQ(viewer->windowTitle(), "Info Query");
    EXPECT_EQ(viewer->Label1->text(), c.Label) << c.Sql;
    EXPECT_EQ(guitest::LayoutProblems(*viewer), guitest::NoProblems());
    guitest::SaveGrab(*viewer,
                      std::string("info_query_") + (c.Label[0] == 'L' ? "live" : "canned"));
    viewer->close();
    guitest::Pump();
    EXPECT_EQ(app::Info_Query, nullptr);
    EXPECT_EQ(forgets, 1);
    // Closed here so that the next pass opens its own statement on the same query object.
    query.DataSet().Close();
  }
}

TEST_F(InfoFormsTest, TheCountryWindowIsOnlyHiddenAndShowsTheStatesWhenAsked) {
  AddCountry("FR", "France", "33");
  AddCountry("DE", "Germany", "49");
  int closes = 0;
  app::TCountryLineHost host;
  host.CloseWindow = [&closes] {
    ++closes;
    if (app::Country_line1 != nullptr) app::Country_line1->hide();
  };
  app::Country_line1 = new app::TCountry_line1(Phone(), Telephony(), host);
  // QPointer turns null when its object is destroyed, so it can tell a hidden window from a
  // deleted one after close().
  QPointer<app::TCountry_line1> window = app::Country_line1;
  window->show();
  // The logic shows neither grid until it has been activated, so this comes before the checks on
  // which grid is visible.
  window->Logic().FormActivate();
  EXPECT_EQ(window->windowTitle(), "Countries and states");
  EXPECT_EQ(guitest::LayoutProblems(*window), guitest::NoProblems());
  EXPECT_TRUE(window->wwDBGrid1->isVisibleTo(window));
  EXPECT_FALSE(window->wwDBGrid2->isVisibleTo(window));
  // The first column is the sort title after activation, and its header has the green background
  // that marks the current order.
  EXPECT_EQ(
      window->wwDBGrid1->Model().headerData(0, Qt::Horizontal, Qt::BackgroundRole).value<QColor>(),
      QColor(0, 255, 0));

  guitest::SaveGrab(*window, "country_line_countries");
  Action(*window, "States1")->trigger();
  EXPECT_FALSE(window->wwDBGrid1->isVisibleTo(window));
  EXPECT_TRUE(window->wwDBGrid2->isVisibleTo(window));
  // Both grids share one navigator and one search field, so changing the view has to bind these to
  // the state table as well.
  EXPECT_EQ(window->wwDBNavigator1->DataSource(), Phone().dsStateCodes);
  EXPECT_EQ(window->wwIncrementalSearch1->DataSource(), Phone().dsStateCodes);

  window->close();
  guitest::Pump();
  ASSERT_FALSE(window.isNull());
  EXPECT_FALSE(window->isVisible());
  // Puts the cursor on a row. The expected code is read from that same row, so the check does not
  // depend on how the table is ordered.
  Phone().StoreCountry->Last();
  Action(*window, "Savecountry1")->trigger();
  EXPECT_EQ(Phone().CountryCode, Phone().StoreCountry->FieldByName("CountryCode")->AsString());
  // The single call comes from saving: close() hid the window without going through the host's
  // CloseWindow.
  EXPECT_EQ(closes, 1);
}

// The main window with the real phone side and information store registered.
class InfoMainWindowTest : public shelltest::ShellTest {
 protected:
  void SetUp() override {
    guitest::App();
    ShellTest::SetUp();
    RegisterAll();
    // These follow RegisterAll because registering assigns the module slots, as
    // RegisterInfoWindows does, so the later registration is the one in force.
    app::RegisterPhoneWindows(modules_, line_, timers_);
    app::RegisterInfoModule(modules_);
    app::RegisterInfoWindows(modules_);
  }
  void TearDown() override {
    delete app::Country_line1;
    // The form goes before the base class clears up, and Pump then runs what its windows left in
    // the event queue.
    form_.reset();
    guitest::Pump();
    ShellTest::TearDown();
  }
  testing_support::TRecordingTelephony line_;
};

TEST_F(InfoMainWindowTest, InfoOpensTheInformationWindowAndViewQueryNeedsRows) {
  app::TMainForm1& form = Start();
  form.Info1->Click();
  ASSERT_NE(app::Info_Line1, nullptr);
  // Watches the window without owning it, so the end of the test can see that quitting really
  // destroyed it.
  QPointer<app::TInfo_Line1> window = app::Info_Line1;
  EXPECT_EQ(form.ChildForms().size(), 1u);
  EXPECT_TRUE(window->isVisible());

  // The viewer opens beside the information window.
  form.OneWindow1->SetChecked(false);
  // No information query has been opened at this point, so there are no rows and no viewer may be
  // made.
  form.ViewInfoQuery();
  EXPECT_EQ(app::Info_Query, nullptr);

  auto* info = dynamic_cast<app::TInfoModule*>(form.InfoModule());
  ASSERT_NE(info, nullptr);
  // Stores one entry the way the add path does: prepare the temporary record, fill its three keys,
  // post it, then let AddKeyText carry it into the store. The query opened next therefore has rows
  // to show.
  info->PrepareEntryRecord(false);
  info->lumTempInfo().Edit();
  for (const char* key : {"Key1", "Key2", "Key3"}) {
    info->lumTempInfo().FieldByName(key)->SetAsString("K");
  }
  info->lumTempInfo().Post();
  info->AddKeyText();
  ASSERT_TRUE(app::open_query(info->InfoQuery(), "select * from Info"));
  form.ViewInfoQuery();
  ASSERT_NE(app::Info_Query, nullptr);
  QPointer<app::TInfo_Query> viewer = app::Info_Query;
  EXPECT_EQ(form.ChildForms().size(), 2u);

  // Info Tables > Info brings the same window back.
  form.Info2->Click();
  // The global must still hold the first window; the factory returns an existing window instead of
  // making a second one.
  EXPECT_EQ(app::Info_Line1, window.data());

  // Quitting the work area closes both windows before the module goes.
  form.Quit1->Click();
  // Pumped before the checks, so windows whose deletion was deferred at closing are really gone.
  guitest::Pump();
  EXPECT_TRUE(window.isNull());
  EXPECT_TRUE(viewer.isNull());
  EXPECT_TRUE(form.ChildForms().empty());
}

}  // namespace
}  // namespace infotest
