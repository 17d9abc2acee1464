/*
 * Drives the shell's Qt windows with clicks, key presses and menu triggers, on top of the fakes
 * that ShellTest supplies, and checks widget state, the settings file, the log and the recorded UI
 * calls. ShellWindowsTest swaps the application's exception handler round each test;
 * QueryWindowTest builds on it and opens the Checks area with three rows. Windows such as HelpForm
 * and Query_Line1 are reached through global pointers that go back to null once the window has
 * closed, so the event loop is pumped after a close before they are looked at.
 */
#include "app/shell/shell_windows.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <fstream>
#include <sstream>

#include "app/common/display_form.h"
#include "app/common/printing_form.h"
#include "app/common/report_form.h"
#include "app/shell/help_form.h"
#include "app/shell/main_window_form.h"
#include "app/shell/query_form.h"
#include "app/shell/tests/shell_fakes.h"
#include "general/file_utils.h"
#include "general/general_startup.h"
#include "general/general_state.h"
#include "general/launcher.h"
#include "general/saved_queries.h"
#include "general/settings_file.h"
#include "platform/gui/menu_action.h"
#include "platform/gui/qt_text.h"
#include "platform/gui/qt_ui.h"
#include "platform/gui/slot_guard.h"
#include "platform/gui/testing/gui_test_support.h"
#include "platform/gui/testing/window_check.h"
#include "platform/rtl/app_paths.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/native_path.h"

namespace shelltest {
namespace {

using app::TMainWindowForm;
using app::TQuery_Line1;

// A file that cannot be opened gives an empty string, so a missing log shows up as text that is
// not found.
std::string FileText(const std::string& Name) {
  std::ifstream file(Name);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class ShellWindowsTest : public ShellTest {
 protected:
  void SetUp() override {
    // Comes first because Qt allows no widget before the application object exists.
    guitest::App();
    ShellTest::SetUp();
    // The call hands back the handler it replaces. It is kept for TearDown, so that the GUI
    // handler installed next does not stay in force for later tests.
    previousHandler_ = SetApplicationExceptionHandler(nullptr);
    gui::InstallGuiExceptionHandler();
  }
  void TearDown() override {
    // Events still queued run here, while the GUI handler and the ShellTest fixture are both in
    // place; the rest undoes SetUp in reverse order.
    guitest::Pump();
    SetApplicationExceptionHandler(previousHandler_);
    ShellTest::TearDown();
  }
  ApplicationExceptionHandler previousHandler_;
};

TEST_F(ShellWindowsTest, StartsInAFreshFolderAndExitWritesSettingsAndLog) {
  app::TShellModules modules;
  app::RegisterShellWindows(modules);
  auto form = std::make_unique<TMainWindowForm>(modules);
  int closed = 0;
  form->OnClosed = [&closed] { ++closed; };
  form->FormCreate();
  form->show();
  // The first activation leaves work for an idle moment, so FirstActivation turns false only once
  // the event loop has been pumped.
  form->Logic().FormActivate();
  guitest::Pump();
  EXPECT_EQ(form->windowTitle(), "Information and Checks");
  EXPECT_FALSE(form->Logic().FirstActivation()) << "the idle moment ran";
  guitest::SaveGrab(*form, "main_window");
  EXPECT_EQ(guitest::LayoutProblems(*form), guitest::NoProblems());
  form->Logic().NewQuery1Click();
  EXPECT_EQ(guitest::LayoutProblems(*form), guitest::NoProblems()) << "with the SQL box";
  QAction* exit = form->ItemAction("Exit1");
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->shortcut(), QKeySequence("Alt+X"));
  exit->trigger();
  guitest::Pump();
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(form->Logic().ShutDownDone());
  // The path is taken from AppIni before FinalizeGeneral; the log is read after it, when the run's
  // closing lines are expected in the file.
  std::string settings = general::AppIni->FileName();
  EXPECT_TRUE(general::FileExists(settings));
  general::FinalizeGeneral();
  std::string log = FileText(dir_.file("activity.txt"));
  EXPECT_NE(log.find("New run version: "), std::string::npos);
  EXPECT_NE(log.find("Program Closed"), std::string::npos);
  // The counter was declared after the form and would end its life first. Resetting here destroys
  // the form while the variable that OnClosed refers to still exists.
  form.reset();
}

// Help works on a machine with no browser: the page shows in the program's own window, and
// no opener is started.
TEST_F(ShellWindowsTest, HelpShowsThePageInAWindowOfItsOwn) {
  std::vector<pid_t> started;
  general::TLauncherSetup setup;
  // No file of this name is created, and with a wait of 0 a start is handed straight to OnStarted.
  // An attempt to use the opener would therefore leave a pid in the list, which has to stay empty.
  setup.Opener = dir_.file("no-opener");
  setup.FailureWaitMs = 0;
  setup.OnStarted = [&started](pid_t Pid) { started.push_back(Pid); };
  general::SetLauncherSetup(setup);
  app::TShellModules modules;
  app::RegisterShellWindows(modules);
  TMainWindowForm form(modules);
  form.FormCreate();
  const std::string folder = NativeFileName(general::HelpDir);
  // The page is written only after FormCreate, so Help1 has to find it when it is triggered, not
  // when the window is set up.
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/" + general::ProgramBaseName() + ".html")
      << "<html><head><title>The program's help</title></head>"
         "<body><h1>Your data</h1><p>Everything lives in the data folder.</p></body></html>";
  ui_.Calls.clear();
  form.ItemAction("Help1")->trigger();
  guitest::Pump();
  // The setup is global and its callback refers to a local vector. The default goes back before
  // the first ASSERT, since a failing ASSERT leaves the test at once.
  general::SetLauncherSetup(general::TLauncherSetup());
  ASSERT_NE(app::HelpForm, nullptr);
  EXPECT_TRUE(app::HelpForm->isVisible());
  EXPECT_EQ(app::HelpForm->windowTitle().toStdString(), "The program's help");
  EXPECT_NE(app::HelpForm->Browser().toPlainText().indexOf("Everything lives in the data folder."),
            -1);
  EXPECT_TRUE(started.empty()) << "no opener is needed";
  EXPECT_TRUE(ui_.CallsOf("MessageDlg").empty());
  EXPECT_EQ(guitest::LayoutProblems(*app::HelpForm), guitest::NoProblems());
  guitest::SaveGrab(*app::HelpForm, "help_window");

  // A page the window cannot read is refused with the reason, the page shown stays.
  std::string reason;
  EXPECT_FALSE(app::HelpForm->ShowPage(folder + "/gone.html", reason));
  // rfind with position 0 can match only at the very start, so this tests for a prefix.
  EXPECT_EQ(reason.rfind(folder + "/gone.html: ", 0), 0u) << reason;
  // "/gone.html: " is 12 characters long, so a text longer than the folder plus 12 must carry
  // something after the prefix.
  EXPECT_GT(reason.size(), folder.size() + 12) << "the file system's reason follows";
  EXPECT_EQ(app::HelpForm->windowTitle().toStdString(), "The program's help");
  app::HelpForm->close();
  guitest::Pump();
  EXPECT_EQ(app::HelpForm, nullptr);
  form.close();
}

TEST_F(ShellWindowsTest, MenusShowTheStatesOfTheirItems) {
  // The modules are left empty on purpose: that is what keeps Checks4 disabled in the checks
  // below.
  app::TShellModules modules;
  TMainWindowForm form(modules);
  form.FormCreate();
  QStringList menus;
  for (QAction* menu : form.menuBar()->actions()) menus << menu->text();
  EXPECT_EQ(menus, (QStringList{"File", "Checks", "Info Tables", "Misc", "Options", "Query",
                                "Tables", "Phone", "Speed_Dial", "Database", "Setup", "Help"}));
  EXPECT_EQ(form.ItemAction("Checkstatement1")->text(), "Reconcile ");
  EXPECT_FALSE(form.ItemAction("Tables1")->isEnabled());
  EXPECT_FALSE(form.ItemAction("Checks4")->isEnabled()) << "no finance module registered";
  EXPECT_TRUE(form.ItemAction("Exit1")->isEnabled());
  EXPECT_FALSE(form.ItemAction("ScreenSaver1")->isVisible());
  EXPECT_TRUE(form.ItemAction("Useseconds1")->isChecked());
  EXPECT_FALSE(form.ItemAction("Usehs1")->isCheckable()) << "no empty box beside it";
  // A toggle from the menu follows the logic, not Qt's own toggling.
  form.ItemAction("Usehs1")->trigger();
  EXPECT_TRUE(form.Logic().Usehs1->Checked());
  EXPECT_TRUE(form.ItemAction("Usehs1")->isChecked());
  form.ItemAction("Usehs1")->trigger();
  EXPECT_FALSE(form.ItemAction("Usehs1")->isChecked());
  form.ItemAction("BudgetAlpha1")->trigger();
  EXPECT_TRUE(form.ItemAction("BudgetAlpha1")->isChecked());
  EXPECT_FALSE(form.ItemAction("BudgetOrder1")->isChecked()) << "one radio group";
  // A hint goes to the first panel.
  QStatusTipEvent tip("Closes everything and exits to Windows");
  // Qt sends this event itself when the pointer rests on an item with a status tip; sending it
  // directly spares the test from moving a pointer.
  QCoreApplication::sendEvent(&form, &tip);
  EXPECT_EQ(form.fcStatusBar1->PanelText(0), "Closes everything and exits to Windows");
  // The status line shows an ampersand as it is.
  form.Logic().ShowStatus("Smith & Sons");
  // The label's own text is read, so an ampersand doubled or dropped on the way to Qt would be
  // noticed.
  auto* panel = form.fcStatusBar1->findChild<QLabel*>("panel1");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->text(), "Smith & Sons");
}

// The program's title follows the work areas (Quit names it "Dozavodir") and captions a message
// box without a caption of its own; Qt is given no display name, which it would append to every
// window's title, so each window shows its caption as it is.
TEST_F(ShellWindowsTest, TheProgramTitleCaptionsMessagesButNoWindowTitle) {
  app::TShellModules modules;
  TMainWindowForm form(modules);
  form.FormCreate();
  // Without a display name of its own Qt answers with the application name, so the value is
  // compared with the one before Quit and not with an empty string.
  const QString displayName = QGuiApplication::applicationDisplayName();
  form.Logic().Quit1Click();
  EXPECT_EQ(QGuiApplication::applicationDisplayName().toStdString(), displayName.toStdString());
  QString caption;
  // Has to be set before ShowMessage, which does not return until its box is closed. The callback
  // reads the caption and then closes the box, and so lets the test go on.
  guitest::WhenModalOpens([&caption](QWidget* Box) {
    caption = Box->windowTitle();
    Box->close();
  });
  gui::TQtUi().ShowMessage("Tables emptied");
  EXPECT_EQ(caption.toStdString(), "Dozavodir");
}

TEST_F(ShellWindowsTest, EnterRunsTheStatementUnlessReturnIsOn) {
  app::TShellModules modules;
  TMainWindowForm form(modules);
  form.FormCreate();
  form.show();
  form.Logic().NewQuery1Click();
  QWidget* box = form.ControlWidget("SQLGroupBox1");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  QTest::keyClicks(form.Memo1, "select * from info");
  guitest::SaveGrab(form, "sql_box");
  // With Return off, the key does not reach the text as a line break: it runs the statement, which
  // hides the box and stores the text under Query_Info, while the memo keeps the statement.
  QTest::keyClick(form.Memo1, Qt::Key_Return);
  EXPECT_FALSE(box->isVisible()) << "Enter pressed Open";
  EXPECT_EQ(general::AppIni->ReadString("Query_Info", "Query_Info", ""), "select * from info");
  EXPECT_EQ(form.Memo1->toPlainText(), "select * from info");

  // Opens the box a second time. The text expected at the end holds only what is typed from here
  // on, so the first statement must not remain in front of it.
  form.Logic().NewQuery1Click();
  auto* returnButton = qobject_cast<QPushButton*>(form.ControlWidget("Return1"));
  ASSERT_NE(returnButton, nullptr);
  QTest::mouseClick(returnButton, Qt::LeftButton);
  EXPECT_EQ(returnButton->text(), "No Return");
  QTest::keyClicks(form.Memo1, "select *");
  QTest::keyClick(form.Memo1, Qt::Key_Return);
  QTest::keyClicks(form.Memo1, "from checks");
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(form.Memo1->toPlainText(), "select *\nfrom checks");
  // The logic keeps its own Memo1 beside the widget; both must hold the same text, with a single
  // \n for the line break.
  EXPECT_EQ(form.Logic().Memo1.Text(), "select *\nfrom checks");
  form.close();
}

TEST_F(ShellWindowsTest, TheDatePickerTakesAndReadsTypedDatesOnlyInTheShortFormat) {
  // One row per typing attempt; each starts from 4 March 2025 in the picker. The shown field is
  // compared only when something is typed, while status and error are compared in every row.
  struct Case {
    const char* name;
    bool shortFormat;
    const char* typed;  // nullptr: the date the window set, as shown
    const char* shown;  // what the field holds after the typing
    const char* status;
    const char* error;  // the message's start, or nullptr for none
  };
  const Case cases[] = {
      {"long format: its text is not read", false, nullptr, nullptr, "", nullptr},
      // The long format only shows the date: what is typed there is not taken.
      {"long format: a typed letter is not taken", false, "f", "Tuesday, March 04, 2025", "",
       nullptr},
      {"short format: the date goes to the calendar", true, nullptr, nullptr,
       "First date: 03/04/2025", nullptr},
      {"short format: a typed date", true, "12/31/2024", "12/31/2024", "First date: 12/31/2024",
       nullptr},
      // Every keystroke is kept as typed; what is no date (a 13th month, a 45th day, the 30th of
      // February, a letter, an unfinished date) is refused on Enter with a message naming it,
      // never turned into another date.
      {"short format: a wrong month and day", true, "13/45/2025", "13/45/2025", "",
       "13/45/2025 is not a valid date"},
      {"short format: no such day", true, "02/30/2025", "02/30/2025", "",
       "02/30/2025 is not a valid date"},
      {"short format: letters", true, "12/3x1/2024", "12/3x1/2024", "",
       "12/3x1/2024 is not a valid date"},
      {"short format: an unfinished date", true, "02/", "02/", "", "02/ is not a valid date"},
  };
  app::TShellModules modules;
  TMainWindowForm form(modules);
  form.FormCreate();
  form.show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One form serves all rows, so the recorded calls, the error flag and the status line are
    // reset first; otherwise the message of a refused date would count against the next row.
    ui_.Calls.clear();
    general::ErrorFlag = false;
    form.Logic().ClearStatus1Click();
    // The click handler flips the item, so it is first set to the opposite of what the row needs:
    // for a short-format row it goes in unticked and the picker comes out in the short format.
    form.Logic().ShortCalendarFormat1->SetChecked(!c.shortFormat);
    form.Logic().ShortCalendarFormat1Click();
    form.SetPickerDate(EncodeDate(2025, 3, 4));
    // The window active and the picker focused, as when the user types into it.
    form.activateWindow();
    guitest::Pump();
    form.DateTimePicker1->setFocus();
    ASSERT_TRUE(form.DateTimePicker1->lineEdit()->hasFocus());
    EXPECT_EQ(form.DateTimePicker1->lineEdit()->isReadOnly(), !c.shortFormat);
    if (c.typed != nullptr) {
      form.DateTimePicker1->lineEdit()->selectAll();
      QTest::keyClicks(form.DateTimePicker1->lineEdit(), c.typed);
      EXPECT_EQ(form.DateTimePicker1->text().toStdString(), c.shown);
    }
    // Return is pressed even where nothing was typed. In the short format this sends the date
    // already shown to the calendar, giving "First date: 03/04/2025"; in the long format the
    // status stays empty.
    QTest::keyClick(form.DateTimePicker1->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(form.Logic().StatusText(1), c.status);
    const auto boxes = ui_.CallsOf("MessageDlg");
    if (c.error == nullptr) {
      EXPECT_TRUE(boxes.empty()) << "no error box";
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      // Only the start of the message is compared, so text after it may vary.
      EXPECT_EQ(boxes[0].Text.rfind(c.error, 0), 0u) << boxes[0].Text;
    }
  }
  // The flag is global and a refused date may have set it, so it is cleared before the window
  // closes.
  general::ErrorFlag = false;
  form.close();
}

TEST_F(ShellWindowsTest, TheDatePickerKeepsItsDateWhenTheOrderOfDatesChanges) {
  struct Case {
    const char* typed;  // month first, as every start shows dates
    const char* shown;  // after Options > Date format: day first
    const char* status;
  };
  // 03/05/2025 is a valid date in both orders, which makes it the telling row. Typed month first
  // it is 5 March, shown as 05/03/2025 after the switch; if that text were still read month first
  // it would become 3 May, and the status would say 03/05/2025. The text 31/12/2024 is no date at
  // all when read month first.
  const Case cases[] = {
      {"03/05/2025", "05/03/2025", "First date: 05/03/2025"},
      {"12/31/2024", "31/12/2024", "First date: 31/12/2024"},
  };
  app::TShellModules modules;
  TMainWindowForm form(modules);
  form.FormCreate();
  form.show();
  form.Logic().ShortCalendarFormat1->SetChecked(false);
  form.Logic().ShortCalendarFormat1Click();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ui_.Calls.clear();
    ASSERT_EQ(GetFormatSettings().ShortDateFormat, "MM/dd/yyyy");
    form.activateWindow();
    guitest::Pump();
    form.DateTimePicker1->setFocus();
    form.DateTimePicker1->lineEdit()->selectAll();
    QTest::keyClicks(form.DateTimePicker1->lineEdit(), c.typed);
    QTest::keyClick(form.DateTimePicker1->lineEdit(), Qt::Key_Return);
    form.Logic().USDate1Click();
    ASSERT_EQ(GetFormatSettings().ShortDateFormat, "dd/MM/yyyy");
    // The picker shows its date in the new order, and reads it back as that date.
    EXPECT_EQ(form.DateTimePicker1->text().toStdString(), c.shown);
    form.DateTimePicker1->setFocus();
    QTest::keyClick(form.DateTimePicker1->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(form.Logic().StatusText(1), c.status);
    EXPECT_TRUE(ui_.CallsOf("MessageDlg").empty());
    // A second call turns the order back to month first. The ASSERT at the top of the loop relies
    // on this for the next row, and the format settings are shared beyond this form.
    form.Logic().USDate1Click();
  }
  general::ErrorFlag = false;
  form.close();
}

class QueryWindowTest : public ShellWindowsTest {
 protected:
  // The main window with Checks open and three register rows in the query's result.
  void OpenChecks(bool QtWindows = false) {
    RegisterAll();
    if (QtWindows) app::RegisterShellWindows(modules_);
    // The /c argument is what opens Checks, and finance_ is used right after Start, so the command
    // line has to be in place before the form starts.
    SetCommandLine(dir_.file("prog"), {"/c"});
    Start();
    finance_->AddCheck(1, "Acme", "house", 12.5);
    finance_->AddCheck(2, "Red Cross", "charity", 50);
    finance_->AddCheck(3, "Acme", "house", 7);
    // A failing ASSERT in a helper leaves only the helper: the calling test would carry on with a
    // query that is not open.
    ASSERT_TRUE(app::open_query(finance_->Query, "select * from checks order by RecNo"));
  }
};

TEST_F(QueryWindowTest, LiveAndCannedResults) {
  OpenChecks();
  for (bool live : {true, false}) {
    SCOPED_TRACE(live ? "live" : "canned");
    finance_->Query.LiveResult = live;
    // QPointer turns null when its object is deleted, so isNull below shows that the window was
    // destroyed and not just hidden.
    QPointer<TQuery_Line1> window = &app::QueryLineInstance(finance_->Query, finance_->Work);
    window->ShowForm();
    window->FormActivate();
    EXPECT_EQ(window->Label1->text(), live ? "Live Query" : "Canned Query");
    for (gui::TNavigateBtn button : {gui::nbEdit, gui::nbPost, gui::nbCancel}) {
      // isVisibleTo asks whether the button would show if the window did, so the answer does not
      // depend on the window being on screen.
      EXPECT_EQ(window->wwDBNavigator1->Button(button)->isVisibleTo(window), live);
    }
    EXPECT_FALSE(window->wwDBNavigator1->Button(gui::nbInsert)->isVisibleTo(window));
    EXPECT_FALSE(window->wwDBNavigator1->Button(gui::nbDelete)->isVisibleTo(window));
    EXPECT_EQ(window->windowTitle(), "select * from checks order by RecNo");
    // The statement serves both as the window's title and as the global heading, which the table
    // listing later prints as its first line.
    EXPECT_EQ(general::PrintHeading, "select * from checks order by RecNo");
    EXPECT_FALSE(window->ClearFilter1->isEnabled());
    EXPECT_EQ(window->wwDBGrid1->ShownColumns().size(), 25u);
    EXPECT_EQ(window->wwDBGrid1->ShownColumns()[0].Title, "Ch");
    EXPECT_EQ(window->wwDBGrid1->Model().rowCount(), 3);
    if (live) guitest::SaveGrab(*window, "query_window");
    window->close();
    guitest::Pump();
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(app::Query_Line1, nullptr);
  }
}

TEST_F(QueryWindowTest, RecordViewSkipsTheNextActivation) {
  OpenChecks();
  TQuery_Line1& window = app::QueryLineInstance(finance_->Query, finance_->Work);
  window.FormActivate();
  // The empty label is a marker. A full activation writes "Canned Query" into it, so a label that
  // is still empty proves that the set-up was skipped. The button click sets the skip, the first
  // activation uses it up, and the second one does the set-up again.
  window.Label1->setText("");
  window.Grid1ButtonClick();
  EXPECT_TRUE(window.SkipActivation());
  window.FormActivate();
  EXPECT_FALSE(window.SkipActivation());
  EXPECT_EQ(window.Label1->text(), "") << "the activation after the dialog does no set-up";
  window.FormActivate();
  EXPECT_EQ(window.Label1->text(), "Canned Query");
  window.close();
}

TEST_F(QueryWindowTest, CopyingToTheWorkTableReattachesTheGrid) {
  OpenChecks();
  TQuery_Line1& window = app::QueryLineInstance(finance_->Query, finance_->Work);
  form_->OneWindow1->SetChecked(false);
  form_->ShowChildForm(&window);
  // Kept so that the grid can be checked to hold this very source again after a copy that works
  // and after one that fails.
  TDataSource* source = window.wwDBGrid1->DataSource();
  ASSERT_NE(source, nullptr);
  window.CopyToTemp1->trigger();
  EXPECT_EQ(finance_->Work.RecordCount(), 3);
  EXPECT_EQ(window.wwDBGrid1->DataSource(), source);
  // A copy that fails on the way leaves the grid attached as well: a result of other columns
  // is refused before any row moves.
  ASSERT_TRUE(app::open_query(finance_->Query, "select RecNo, Dates from checks"));
  window.AppendToTemp1->trigger();
  EXPECT_EQ(window.wwDBGrid1->DataSource(), source);
  // These are the rows of the first copy; the refused one neither added to them nor removed them.
  EXPECT_EQ(finance_->Work.RecordCount(), 3);
  EXPECT_FALSE(ui_.CallsOf("MessageDlg").empty()) << "the failure was shown";
  window.close();
}

TEST_F(QueryWindowTest, AddOneToTempAddsTheCurrentRowOnce) {
  OpenChecks();
  TQuery_Line1& window = app::QueryLineInstance(finance_->Query, finance_->Work);
  window.AddToTemp1->trigger();
  EXPECT_TRUE(window.AddToTemp1->isChecked());
  EXPECT_EQ(finance_->Work.RecordCount(), 1);
  // The item is a toggle. The second trigger finds it ticked and only takes the tick off, so the
  // count stays at 1 instead of rising to 2.
  window.AddToTemp1->trigger();
  EXPECT_FALSE(window.AddToTemp1->isChecked());
  EXPECT_EQ(finance_->Work.RecordCount(), 1);
  window.close();
}

TEST_F(QueryWindowTest, ReportAndListingWindowsJoinTheChildList) {
  OpenChecks(true);
  form_->Report1->Click();
  ASSERT_NE(app::ReportForm1, nullptr);
  EXPECT_EQ(form_->ChildForms().size(), 1u);
  // Watches the window itself, because the check after Query2Click is about this object and not
  // about the global pointer.
  QPointer<app::TReportForm1> report = app::ReportForm1;
  // The query window's listing goes to the table display window; One Window closes the report.
  form_->Query2Click();
  ASSERT_NE(app::Query_Line1, nullptr);
  guitest::Pump();
  EXPECT_TRUE(report.isNull()) << "One Window closed the report";
  // Turned off so that the listing does not close the query window it comes from; both then stay
  // open and make up the two child forms counted below.
  form_->OneWindow1->SetChecked(false);
  app::Query_Line1->PrintTable1->trigger();
  ASSERT_NE(app::DisplayForm1, nullptr);
  EXPECT_TRUE(app::DisplayForm1->isVisible());
  EXPECT_EQ(general::PrintHeading, "select * from checks order by RecNo");
  std::vector<std::string> lines = app::DisplayForm1->wwDBRichEdit1->Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "select * from checks order by RecNo");
  EXPECT_EQ(form_->ChildForms().size(), 2u);
  // Closing the work area closes them all, and each leaves the list.
  form_->Quit1Click();
  // The windows are deleted through the event loop, so the list and the global pointers are
  // checked only after it has run.
  guitest::Pump();
  EXPECT_TRUE(form_->ChildForms().empty());
  EXPECT_EQ(app::DisplayForm1, nullptr);
  EXPECT_EQ(app::Query_Line1, nullptr);
}

TEST_F(QueryWindowTest, TextViewerShowsTheLogAndTheSavedQueries) {
  OpenChecks(true);
  // ShowStatus also writes its line to the activity log, which is why the viewer is expected to
  // show it last.
  form_->ShowStatus("a line of today");
  form_->Activity1Click();
  ASSERT_NE(app::PrintingForm, nullptr);
  EXPECT_EQ(app::PrintingForm->windowTitle(), "Activity.txt");
  std::vector<std::string> lines = app::PrintingForm->Editor().Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("a line of today"), std::string::npos);
  EXPECT_EQ(app::PrintingForm->Editor().font().family(), "Courier New");
  general::AppendUniqueLine("select * from checks", form_->CheckQueryFile(), true);
  form_->ViewSaved1Click();
  EXPECT_EQ(app::PrintingForm->windowTitle(), "Select a query");
  // Showing the saved queries binds the editor to their file, so edits can be written back to it.
  // This binding is what the next Activity1Click has to remove.
  EXPECT_EQ(app::PrintingForm->Text().WriteBackFile(), form_->CheckQueryFile());
  // Activity again unbinds the file: closing never writes the log over the queries.
  form_->Activity1Click();
  EXPECT_EQ(app::PrintingForm->Text().WriteBackFile(), "");
  form_->ShutDown();
  guitest::Pump();
  EXPECT_EQ(app::PrintingForm, nullptr);
  // Read after the shutdown has closed the viewer: exactly one line, ended by \r\n, means that no
  // log text was written over the saved query.
  EXPECT_EQ(FileText(NativeFileName(form_->CheckQueryFile())), "select * from checks\r\n");
}

// Each window the main window opens itself, on a 1280 x 800 screen: whole, its captions uncut.
TEST_F(QueryWindowTest, WindowsFitASmallScreenWithTheirCaptionsWhole) {
  OpenChecks(true);
  // With One Window off, the four windows opened below do not close one another.
  form_->OneWindow1->SetChecked(false);
  form_->Query2Click();
  ASSERT_NE(app::Query_Line1, nullptr);
  EXPECT_EQ(guitest::LayoutProblems(*app::Query_Line1), guitest::NoProblems()) << "query";
  app::Query_Line1->PrintTable1->trigger();
  ASSERT_NE(app::DisplayForm1, nullptr);
  EXPECT_EQ(guitest::LayoutProblems(*app::DisplayForm1), guitest::NoProblems()) << "display";
  form_->Activity1Click();
  ASSERT_NE(app::PrintingForm, nullptr);
  EXPECT_EQ(guitest::LayoutProblems(*app::PrintingForm), guitest::NoProblems()) << "text";
  form_->Report1->Click();
  ASSERT_NE(app::ReportForm1, nullptr);
  EXPECT_EQ(guitest::LayoutProblems(*app::ReportForm1), guitest::NoProblems()) << "report";
  // Closes the windows opened above while the fixture still stands, and the pump lets their
  // deletion run.
  form_->Quit1Click();
  guitest::Pump();
}

}  // namespace
}  // namespace shelltest
