/*
 * Drives the shell's main window through the ShellTest fixture and its fakes, from creation and
 * the password prompt to module menus, nested work and shutdown. A test first prepares what
 * start-up reads, such as settings, the command line and registered parts, then builds the form.
 * Make with FormCreate stops before the first activation, while Start carries the form past it.
 * After that, clicks, changes of Moment and calls of Fire move the program on. Results are read
 * from the form's state and from what the fakes recorded in events_, ui_ and view_. The ini, the
 * run log and the flags in general are shared with the form, so they must be set before the step
 * that reads them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "app/shell/tests/shell_fakes.h"
#include "general/file_utils.h"
#include "general/general_state.h"
#include "general/my_string_list.h"
#include "general/settings_file.h"
#include "platform/rtl/app_paths.h"
#include "platform/rtl/format_settings.h"

namespace shelltest {
namespace {

using app::TMainForm1;

// Matches a whole event, not a part of one, so it suits lists where other events may stand around
// the wanted one.
bool Has(const TEvents& Events, const std::string& Event) {
  return std::find(Events.begin(), Events.end(), Event) != Events.end();
}

// Looks for a part of a line, so a caller need not know what else the log writes on that line.
bool Logged(const std::string& Text) {
  for (int32_t i = 0; i < general::RunLog->Count(); ++i) {
    if (general::RunLog->Strings(i).find(Text) != std::string::npos) return true;
  }
  return false;
}

// Counts lines, not occurrences: a line holding the text twice still adds 1.
int CountLogged(const std::string& Text) {
  int count = 0;
  for (int32_t i = 0; i < general::RunLog->Count(); ++i) {
    if (general::RunLog->Strings(i).find(Text) != std::string::npos) ++count;
  }
  return count;
}

using MainFormTest = ShellTest;

// Calls FormCreate without FormActivate, so the checks see the window before its first activation,
// with FirstActivation still true and the busy cursor still on.
TEST_F(MainFormTest, CreationSetsTheWindowUp) {
  RegisterAll();
  TMainForm1& form = Make();
  form.FormCreate();
  // Comparing the whole list fixes the order and also proves that neither module is created at
  // this point, although all parts are registered.
  EXPECT_EQ(events_, (TEvents{"phone created", "phone settings"}));
  EXPECT_EQ(form.Label7.Caption(), "Version " + general::VersionText);
  EXPECT_EQ(form.Directory1->Hint(),
            "Change the database directory. Current directory: " + dir_.file("Tables"));
  EXPECT_EQ(form.Label5.Caption(), "00:00:00");
  EXPECT_EQ(form.StatusText(2), "00:00:00");
  EXPECT_TRUE(form.Timer3().Active());
  // Timer2 is the one that closes the program after an error, so it must not run in a normal
  // start.
  EXPECT_FALSE(form.Timer2().Active());
  EXPECT_TRUE(form.FirstActivation());
  EXPECT_EQ(form.CheckQueryFile(), general::AppDir + "\\query_checks.sql");
  // Closed menus and buttons at start.
  for (app::TMenuItem* item : {form.Tables1, form.Checks3, form.InfoTables1, form.Checkstatement1,
                               form.Query1, form.Trades1, form.Quit1, form.Stop1, form.Hangup1,
                               form.ViewQuery1, form.ReconAgain1, form.CopytoTemp1}) {
    EXPECT_FALSE(item->Enabled()) << item->Name();
  }
  EXPECT_FALSE(form.Quit2.Enabled());
  EXPECT_FALSE(form.EStopButton.Visible());
  EXPECT_FALSE(form.SQLGroupBox1.Visible());
  EXPECT_FALSE(form.email3->Enabled()) << "no e-mail settings";
  EXPECT_EQ(view_.PickerDate, Date());
  EXPECT_EQ(form.FirstDate(), Date());
  EXPECT_EQ(ui_.Cursor, crHourGlass) << "busy until the first idle moment";
}

// The values are written before the form exists because FormCreate reads them; writing them later
// would leave the items and hints at their defaults.
TEST_F(MainFormTest, SettingsReadAtCreation) {
  general::TMemIniFile& ini = *general::AppIni;
  ini.WriteBool("Main_section", "UseSeconds", false);
  ini.WriteBool("Main_section", "Usehs", true);
  ini.WriteString("Main_section", "Optimized", "01/05/2025");
  ini.WriteString("Main_section", "default_browser", "/usr/bin/web");
  ini.WriteString("email", "from", "jane@example.org");
  ini.WriteString("email", "YourName", "Jane Roe");
  ini.WriteString("email", "Host", "mail.example.org");
  ini.WriteString("email", "LocalHost", "ws1.example.org.");
  TMainForm1& form = Make();
  form.FormCreate();
  EXPECT_FALSE(form.Useseconds1->Checked());
  EXPECT_TRUE(form.Usehs1->Checked());
  EXPECT_EQ(form.Optimize1->Hint(), "Optimize tables. Last optimized at 01/05/2025");
  EXPECT_EQ(form.Browser1->Hint(), "Default browser = /usr/bin/web");
  EXPECT_EQ(general::DefaultBrowser, "/usr/bin/web");
  EXPECT_EQ(form.Browser21->Hint(), "Chooses the alternative browser") << "none stored";
  EXPECT_TRUE(form.email3->Enabled());
  EXPECT_TRUE(form.Useemail1->Enabled());
  // The label is rewritten by the 1000 ms tick, so the format read from the settings shows only
  // after it. Usehs is on here as well, yet adds nothing, because its digits appear only together
  // with the seconds.
  Fire(1000);
  EXPECT_EQ(form.Label5.Caption(), "00:00") << "seconds off: hours and minutes";
}

// The letter counts only after a slash or a hyphen and is turned into upper case: "/c" and "-C"
// both give 'C', while a bare "x" gives a blank. "/x" is accepted as 'X' but opens no area. "/t"
// opens Checks just as "/c" does and adds the entry form.
TEST_F(MainFormTest, CommandLetterChoosesTheWorkArea) {
  struct Case {
    std::vector<std::string> args;
    char letter;
    bool checks;
    bool info;
    bool entryForm;
  };
  const Case cases[] = {
      {{}, ' ', false, false, false},     {{"/c"}, 'C', true, false, false},
      {{"-C"}, 'C', true, false, false},  {{"/t"}, 'T', true, false, true},
      {{"/i"}, 'I', false, true, false},  {{"x"}, ' ', false, false, false},
      {{"/x"}, 'X', false, false, false},
  };
  RegisterAll();
  for (const Case& c : cases) {
    std::string name = c.args.empty() ? "(none)" : c.args[0];
    SCOPED_TRACE(name);
    SetCommandLine(dir_.file("prog"), c.args);
    // The records outlive each form, so without clearing them the beeps and entry form events of
    // earlier rows would count in this one.
    events_.clear();
    ui_.Calls.clear();
    TMainForm1& form = Start();
    EXPECT_EQ(form.CommandLetter(), c.letter);
    EXPECT_EQ(form.Checks4->Checked(), c.checks);
    EXPECT_EQ(form.CheckModule() != nullptr, c.checks);
    EXPECT_EQ(form.Info1->Checked(), c.info);
    EXPECT_EQ(form.InfoModule() != nullptr, c.info);
    EXPECT_EQ(Has(events_, "entry form Transaction1"), c.entryForm);
    EXPECT_EQ(ui_.Cursor, crDefault);
    // The busy cursor ends with one beep, but /t ends it silently for the entry form.
    EXPECT_EQ(ui_.CallsOf("Beep").size(), c.entryForm ? 0u : 1u);
    EXPECT_TRUE(Logged("New run version: " + general::VersionText));
    EXPECT_FALSE(form.FirstActivation());
    // Destroys the form before the next row clears the records, so nothing from its destruction
    // can be counted there.
    form_.reset();
  }
}

// The failure is armed before Start because "/c" opens Checks during start-up. A failed opening
// must be undone completely: no module, the item unchecked and the dependent menus disabled.
TEST_F(MainFormTest, FailingModuleLeavesItsAreaClosed) {
  RegisterAll();
  financeFails_ = true;
  SetCommandLine(dir_.file("prog"), {"/c"});
  TMainForm1& form = Start();
  EXPECT_FALSE(form.Checks4->Checked());
  EXPECT_EQ(form.CheckModule(), nullptr);
  EXPECT_FALSE(form.Tables1->Enabled());
  EXPECT_FALSE(form.Query1->Enabled());
  EXPECT_FALSE(form.Quit1->Enabled());
  ASSERT_EQ(ui_.CallsOf("MessageDlg").size(), 1u);
  // rfind with position 0 tests only the beginning, which leaves room for error details after the
  // fixed text.
  EXPECT_EQ(ui_.CallsOf("MessageDlg")[0].Text.rfind("Error in opening tables!", 0), 0u);
  EXPECT_EQ(form.ApplicationTitle(), "Quillmar") << "the title goes back";
  // A failure must not stick: once its cause is gone, the same form opens Checks on the next
  // click.
  financeFails_ = false;
  form.Checks4Click();
  EXPECT_TRUE(form.Checks4->Checked());
  EXPECT_TRUE(form.Tables1->Enabled());
}

// One round of asking takes two entries, so two answers are queued. The activations come both
// before and after the idle moment, and the count of 2 shows that none but the first asks.
TEST_F(MainFormTest, PasswordAskedAtTheFirstActivationOnly) {
  general::AppIni->WriteScrambled("Main", "GridName", "secret");
  TMainForm1& form = Make();
  form.FormCreate();
  ui_.AnswerText("secret");
  ui_.AnswerText("secret");
  form.FormActivate();
  form.FormActivate();
  Fire(0);
  form.FormActivate();
  EXPECT_EQ(ui_.CallsOf("InputPassword").size(), 2u);
  EXPECT_EQ(ui_.CallsOf("InputPassword")[0].Text, "Enter your database password");
  EXPECT_FALSE(view_.Closed);
  EXPECT_TRUE(general::WorkText.empty()) << "the password does not linger";
}

TEST_F(MainFormTest, ThePictureStaysAfterStartUp) {
  TMainForm1& form = Start();
  EXPECT_TRUE(form.Image1.Visible());
  // A menu or dialog closing activates the window again once start-up is over.
  form.FormActivate();
  EXPECT_TRUE(form.Image1.Visible());
  form.ResetClock1Click();
  EXPECT_TRUE(form.Image1.Visible());
}

// Two equal entries are compared with the stored password, and a wrong pair brings the message and
// closes the window. Two different entries only start the question again, which is why the
// mismatch row needs four answers. Cancel at either entry closes without the message.
TEST_F(MainFormTest, PasswordAnswers) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> answers;  // nullopt: Cancel
    bool closed;
    bool invalid;
  };
  const Case cases[] = {
      {"right", {"secret", "secret"}, false, false},
      {"wrong", {"guess", "guess"}, true, true},
      {"mismatch, then right", {"secret", "other", "secret", "secret"}, false, false},
      {"cancel", {std::nullopt}, true, false},
      {"cancel on the second entry", {"secret", std::nullopt}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    general::AppIni->WriteScrambled("Main", "GridName", "secret");
    ui_.Calls.clear();
    // The view is shared by all rows, so a row that closed the window would otherwise make the
    // next one look closed too.
    view_.Closed = false;
    for (const auto& answer : c.answers) {
      if (answer) {
        ui_.AnswerText(*answer);
      } else {
        ui_.AnswerCancel();
      }
    }
    TMainForm1& form = Make();
    form.FormCreate();
    form.FormActivate();
    // No answer may be left over; this proves that the mismatch row really asked four times.
    EXPECT_EQ(ui_.PendingAnswers(), 0u);
    EXPECT_EQ(view_.Closed, c.closed);
    EXPECT_EQ(form.ShutDownDone(), c.closed);
    bool shown = false;
    for (const UiCall& call : ui_.CallsOf("MessageDlg")) {
      if (call.Text.rfind("Invalid password!", 0) == 0) shown = true;
    }
    EXPECT_EQ(shown, c.invalid);
    // A closed window installs no idle handler: nothing runs afterwards.
    EXPECT_EQ(timers_.ActiveCount(0), c.closed ? 0 : 1);
    Fire(0);
    form_.reset();
  }
}

// EndWork wraps the message as "Finished ... Time: ..." and adds a full stop only when the message
// does not already end in '.', '!' or '?'. "Finished already" is not wrapped a second time, and an
// empty message leaves the status text alone.
TEST_F(MainFormTest, EndWorkTexts) {
  struct Case {
    const char* message;
    const char* shown;
  };
  const Case cases[] = {
      {"Saved", "Finished Saved. Time: 00:00:02.500"},
      {"Done!", "Finished Done! Time: 00:00:02.500"},
      {"Done.", "Finished Done. Time: 00:00:02.500"},
      {"Done?", "Finished Done? Time: 00:00:02.500"},
      {"Finished already", "Finished already"},
      {"", ""},
  };
  TMainForm1& form = Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    form.SetStatusText(1, "before");
    form.BeginWork("Saving", false);
    EXPECT_EQ(form.StatusText(1), "Working Saving");
    // A TDateTime counts days, so 2.5 / 86400 is two and a half seconds, shown as 00:00:02.500.
    Moment += 2.5 / 86400;
    form.EndWork(c.message);
    // An empty expected text stands for "unchanged", so the text set by BeginWork must still be
    // there.
    EXPECT_EQ(form.StatusText(1), *c.shown != '\0' ? c.shown : "Working Saving");
    EXPECT_FALSE(form.Busy());
    EXPECT_EQ(form.WorkDepth(), 0);
  }
  // A message holding "orking" is shown as it is.
  form.BeginWork("Working hard", true);
  EXPECT_EQ(form.StatusText(1), "Working hard");
  EXPECT_EQ(ui_.Cursor, crHourGlass);
  form.EndWork("");
  EXPECT_EQ(ui_.Cursor, crDefault);
}

// Each level measures its own time, but while an outer level is open, EndWork writes the result
// only to the log and leaves the status text and the busy state as they are.
TEST_F(MainFormTest, NestedWorkOnlyLogsUntilTheOutermostEnds) {
  TMainForm1& form = Start();
  form.BeginWork("outer", true);
  form.BeginWork("inner", true);
  EXPECT_EQ(form.WorkDepth(), 2);
  // Emptied so that any status text written by the inner EndWork would be noticed.
  form.SetStatusText(1, "");
  // Taken as a base because start-up has already beeped when its busy cursor ended.
  size_t beeps = ui_.CallsOf("Beep").size();
  Moment += 1.0 / 86400;
  form.EndWork("Saved");
  EXPECT_TRUE(form.Busy());
  EXPECT_EQ(form.StatusText(1), "");
  EXPECT_TRUE(Logged("Finished Saved. Time: 00:00:01.000"));
  form.EndWork("");
  EXPECT_FALSE(form.Busy());
  EXPECT_EQ(ui_.CallsOf("Beep").size(), beeps) << "no message, no beep";
  form.EndWork("");
  EXPECT_EQ(form.WorkDepth(), 0) << "never below 0";
}

// Of two open levels DoKill removes one, so the form stays busy with the outer job. The stop
// controls still go at once and the exit button takes their place, while the kill flag stays set.
TEST_F(MainFormTest, StopEndsOneLevel) {
  TMainForm1& form = Start();
  form.BeginWork("job", true);
  form.BeginWork("step", true);
  form.DoKill();
  EXPECT_TRUE(form.kill());
  EXPECT_EQ(form.WorkDepth(), 1);
  EXPECT_TRUE(form.Busy());
  EXPECT_FALSE(form.EStopButton.Visible());
  EXPECT_TRUE(form.ExitButton.Visible());
  EXPECT_FALSE(form.Stop1->Enabled());
}

TEST_F(MainFormTest, ClockTexts) {
  struct Case {
    bool seconds;
    bool hs;
    TDateTime elapsed;
    const char* text;
  };
  // One millisecond as a fraction of a day, the unit of TDateTime.
  const TDateTime ms = 1.0 / MSecsPerDay;
  const TDateTime span = EncodeTime(9, 5, 7, 0);
  // The last two digits are hundredths, cut off and not rounded: 12 ms gives 01, 5 ms gives 00 and
  // 987 ms gives 98. They need the seconds to be on, so with seconds off the text stays "09:05".
  // Whole days are dropped, so one day more still reads 09:05:07.
  const Case cases[] = {
      {false, false, span, "09:05"},
      {true, false, span, "09:05:07"},
      {true, true, span + 12 * ms, "09:05:07:01"},
      {true, true, span + 5 * ms, "09:05:07:00"},
      {true, true, span + 987 * ms, "09:05:07:98"},
      {false, true, span + 987 * ms, "09:05"},
      {true, false, 1 + span, "09:05:07"},
      {true, false, 0, "00:00:00"},
  };
  TMainForm1& form = Start();
  TDateTime start = Moment;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    form.Useseconds1->SetChecked(c.seconds);
    form.Usehs1->SetChecked(c.hs);
    // Counted from the same start in every row, so the elapsed times do not add up.
    Moment = start + c.elapsed;
    Fire(1000);
    EXPECT_EQ(form.Label5.Caption(), c.text);
    EXPECT_EQ(form.StatusText(2), c.text);
  }
  form.ResetClock1Click();
  EXPECT_EQ(form.Label5.Caption(), "00:00:00");
}

// The ampersand must reach both the status bar and the log single and unchanged. An empty message
// is ignored, so clearing the text needs ClearStatus1Click.
TEST_F(MainFormTest, StatusShowsAndLogsTheMessageAsGiven) {
  TMainForm1& form = Start();
  form.ShowStatus("Smith & Sons");
  EXPECT_EQ(form.StatusText(1), "Smith & Sons");
  EXPECT_TRUE(Logged("Smith & Sons"));
  form.ShowStatus("");
  EXPECT_EQ(form.StatusText(1), "Smith & Sons");
  form.ClearStatus1Click();
  EXPECT_EQ(form.StatusText(1), "");
}

// Showing a window again makes it current and shows it once more, but neither adds a second entry
// nor changes its place in the list. Closing the current window leaves no current one, even though
// b is still open, and brings the main window back. A null window is ignored.
TEST_F(MainFormTest, ChildWindows) {
  RegisterAll();
  TMainForm1& form = Start();
  TFakeChild a("a");
  TFakeChild b("b");
  form.ShowChildForm(&a);
  form.ShowChildForm(&b);
  form.ShowChildForm(&a);
  EXPECT_EQ(form.ChildForms(), (std::vector<app::IChildForm*>{&a, &b}));
  EXPECT_EQ(form.CurrentForm(), &a);
  EXPECT_EQ(a.Shows, 2);
  int shows = view_.Shows;
  a.CloseForm();
  EXPECT_EQ(form.ChildForms(), (std::vector<app::IChildForm*>{&b}));
  EXPECT_EQ(form.CurrentForm(), nullptr);
  EXPECT_EQ(view_.Shows, shows + 1) << "the main window comes back";
  form.ShowChildForm(nullptr);
  EXPECT_EQ(form.ChildForms().size(), 1u);
}

// The windows are asked from the newest to the oldest. c closes, stubborn refuses and the loop
// ends there, so a is never asked and two windows remain. QuietFlag must be off again even after
// this early end.
TEST_F(MainFormTest, AWindowRefusingToCloseEndsCloseAllForms) {
  TMainForm1& form = Start();
  TFakeChild a("a");
  TFakeChild stubborn("stubborn");
  TFakeChild c("c");
  stubborn.Refuses = true;
  form.ShowChildForm(&a);
  form.ShowChildForm(&stubborn);
  form.ShowChildForm(&c);
  form.CloseAllForms();
  EXPECT_EQ(c.CloseRequests, 1);
  EXPECT_EQ(stubborn.CloseRequests, 1);
  EXPECT_EQ(a.CloseRequests, 0);
  EXPECT_EQ(form.ChildForms().size(), 2u);
  EXPECT_FALSE(general::QuietFlag);
  EXPECT_EQ(form.CurrentForm(), nullptr);
}

TEST_F(MainFormTest, ShutDownRunsOnce) {
  RegisterAll();
  SetCommandLine(dir_.file("prog"), {"/c"});
  TMainForm1& form = Start();
  TFakeChild window("w");
  form.ShowChildForm(&window);
  // The exit button already runs the whole shutdown; close_query and CloseForm then ask again, and
  // the single "Program Closed" line below proves that the work is not repeated.
  form.ExitButton.Click();
  EXPECT_TRUE(view_.Closed);
  EXPECT_FALSE(form.ExitButton.Enabled());
  EXPECT_TRUE(form.close_query());
  form.CloseForm();
  EXPECT_EQ(CountLogged("Program Closed"), 1);
  EXPECT_TRUE(form.ShutDownDone());
  EXPECT_FALSE(window.Open);
  EXPECT_EQ(form.CheckModule(), nullptr);
  EXPECT_TRUE(Has(events_, "finance freed"));
  EXPECT_GE(phone_->TimeWindowCloses, 1);
  EXPECT_EQ(viewer_.Closes, 1);
  EXPECT_TRUE(form.kill());
  EXPECT_FALSE(form.Busy());
  EXPECT_TRUE(general::FileExists(general::AppIni->FileName()));
}

// Every activation brings Timer2 in line with ErrorFlag, so it can be stopped as well as started,
// and the program closes only if the flag is still set at the last activation before the tick.
TEST_F(MainFormTest, ErrorFlagClosesTheProgramASecondAfterActivation) {
  TMainForm1& form = Start();
  form.FormActivate();
  EXPECT_FALSE(form.Timer2().Active());
  general::ErrorFlag = true;
  form.FormActivate();
  ASSERT_TRUE(form.Timer2().Active());
  general::ErrorFlag = false;
  form.FormActivate();
  EXPECT_FALSE(form.Timer2().Active()) << "runs exactly while the flag is set";
  general::ErrorFlag = true;
  form.FormActivate();
  // Open work must not hold up this closing: the form ends up closed and no longer busy.
  form.BeginWork("work", false);
  Fire(1000);
  EXPECT_TRUE(view_.Closed);
  EXPECT_FALSE(form.Busy());
  EXPECT_FALSE(form.Timer2().Active());
}

// Phone setup lives in table 18 of Checks, so with no module open its item must first create the
// finance module and then select the table. The exact event list fixes that order.
TEST_F(MainFormTest, PhoneSetupOpensChecksFirst) {
  RegisterAll();
  TMainForm1& form = Start();
  ASSERT_TRUE(form.Phone2->Available());
  events_.clear();
  form.Phone2->Click();
  EXPECT_TRUE(form.Phone2->Checked());
  EXPECT_TRUE(form.Checks4->Checked());
  EXPECT_EQ(events_, (TEvents{"finance created", "select 18 apply"}));
  EXPECT_EQ(form.TableCode(), 18);
  EXPECT_EQ(form.ChildForms(), (std::vector<app::IChildForm*>{Window(18)}));
}

TEST_F(MainFormTest, TablesMenuOpensTheWindowOfEachCode) {
  RegisterAll();
  SetCommandLine(dir_.file("prog"), {"/c"});
  TMainForm1& form = Start();
  form.CHECKS1->Click();
  EXPECT_EQ(form.TableCode(), 1);
  EXPECT_EQ(Window(1)->Shows, 1);
  // With One Window off, the window of code 11 joins that of code 1; left on, it would have
  // replaced it, as the report window does below.
  form.OneWindow1->SetChecked(false);
  form.CURENCY1->Click();
  EXPECT_EQ(form.ChildForms(), (std::vector<app::IChildForm*>{Window(1), Window(11)}));
  form.OneWindow1->SetChecked(true);
  form.Report1->Click();
  EXPECT_EQ(form.ChildForms(), (std::vector<app::IChildForm*>{Window(19)}))
      << "One Window closes the others";
  // Query opens only over a query with rows.
  form.Query2Click();
  EXPECT_EQ(Window(17)->Shows, 0);
  EXPECT_FALSE(finance_->Query.Active());
}

// RegisterAll is left out on purpose. The first list holds items that depend on a registered part,
// the second those the form can serve alone.
TEST_F(MainFormTest, UnregisteredPartsStayDisabled) {
  TMainForm1& form = Start();
  for (app::TMenuItem* item : {form.Checks4, form.Info1, form.CHECKS1, form.Query2, form.Phone2,
                               form.CopyTables1, form.EmptyTables1, form.Optimize1, form.Dialphone1,
                               form.Transaction1, form.FutureBalance1}) {
    EXPECT_FALSE(item->Available()) << item->Name();
  }
  for (app::TMenuItem* item : {form.Exit1, form.Password1, form.Internet1, form.NewQuery1,
                               form.Help1, form.email3, form.Fonts1}) {
    EXPECT_TRUE(item->Available()) << item->Name();
  }
  // Without a module no command letter opens anything.
  SetCommandLine(dir_.file("prog"), {"/c"});
  // Calls the handler directly instead of clicking the disabled item, so the handler itself has to
  // cope with the missing module.
  form.Checks4Click();
  EXPECT_FALSE(form.Checks4->Checked());
}

// Only one area is open at a time. The finance module must be freed, and its window closed, before
// the info module is created; the exact event list checks that order.
TEST_F(MainFormTest, OpeningInfoQuitsChecks) {
  RegisterAll();
  SetCommandLine(dir_.file("prog"), {"/c"});
  TMainForm1& form = Start();
  form.CHECKS1->Click();
  events_.clear();
  form.Info1->Click();
  EXPECT_EQ(events_, (TEvents{"finance freed", "info created"}));
  EXPECT_TRUE(form.Info1->Checked());
  EXPECT_FALSE(form.Checks4->Checked());
  EXPECT_TRUE(form.InfoTables1->Enabled());
  EXPECT_TRUE(form.Quit1->Enabled());
  EXPECT_EQ(form.ApplicationTitle(), "Info");
  EXPECT_EQ(form.ChildForms(), (std::vector<app::IChildForm*>{infoWindow_}));
  EXPECT_EQ(Window(1)->CloseRequests, 1);
  form.Quit1Click();
  EXPECT_FALSE(form.Info1->Checked());
  EXPECT_EQ(form.InfoModule(), nullptr);
  EXPECT_FALSE(form.Quit1->Enabled());
  EXPECT_EQ(form.ApplicationTitle(), "Dozavodir");
  EXPECT_TRUE(form.Timer4().Active()) << "the automatic hang-up";
}

// While work is open, Quit1Click only takes one level away, here from 3 to 2, and keeps Checks and
// its module open.
TEST_F(MainFormTest, QuitStopsWhileWorkIsInProgress) {
  RegisterAll();
  SetCommandLine(dir_.file("prog"), {"/c"});
  TMainForm1& form = Start();
  form.BeginWork("a", false);
  form.BeginWork("b", false);
  form.BeginWork("c", false);
  form.Quit1Click();
  EXPECT_TRUE(form.Checks4->Checked());
  EXPECT_NE(form.CheckModule(), nullptr);
  EXPECT_EQ(form.WorkDepth(), 2);
  // Closing Checks from its item while busy only stops one level.
  form.Checks4Click();
  EXPECT_FALSE(form.Checks4->Checked());
  EXPECT_NE(form.CheckModule(), nullptr);
}

TEST_F(MainFormTest, DollarOnlyChoosesTheBudgetOrder) {
  RegisterAll();
  TMainForm1& form = Start();
  form.Checks4Click();
  EXPECT_TRUE(form.BudgetTotal1->Checked());
  EXPECT_FALSE(form.BudgetOrder1->Checked()) << "one radio group";
}

TEST_F(MainFormTest, DateFormatFollowsItsItem) {
  RegisterAll();
  SetCommandLine(dir_.file("prog"), {"/c"});
  TMainForm1& form = Start();
  // Each switch tells the window, so that its date fields show their dates in the new order.
  const int changes = view_.DateFormatChanges;
  form.USDate1Click();
  EXPECT_EQ(GetFormatSettings().ShortDateFormat, "dd/MM/yyyy");
  EXPECT_EQ(form.USDate1->Caption(), "Date format: dd/MM/yyyy");
  EXPECT_EQ(finance_->DatesLabel, "Dates dd/mm");
  EXPECT_EQ(view_.DateFormatChanges, changes + 1);
  // The second click switches back, which shows that the item toggles and that the format, the
  // label in Checks and the notice to the window change together both ways.
  form.USDate1Click();
  EXPECT_EQ(GetFormatSettings().ShortDateFormat, "MM/dd/yyyy");
  EXPECT_EQ(finance_->DatesLabel, "Dates mm/dd");
  EXPECT_EQ(view_.DateFormatChanges, changes + 2);
}

}  // namespace
}  // namespace shelltest
