/*
 * Clicks the main form's menu commands with the answers to their dialogs queued in ui_, then
 * checks the recorded dialogs, the events of the fake modules in their order, the status line and
 * what was stored in AppIni. Answers have to be queued before the click, because a command asks
 * for them while it runs; where PendingAnswers() is checked, 0 means that none was left unasked.
 * Tests with a table of cases run every row on one form, so each row first resets the state that
 * an earlier row could have left behind.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app/shell/tests/shell_fakes.h"
#include "general/data_folder.h"
#include "general/file_utils.h"
#include "general/general_state.h"
#include "general/launcher.h"
#include "general/my_string_list.h"
#include "general/settings_file.h"
#include "platform/rtl/format_settings.h"

namespace shelltest {
namespace {

using app::TMainForm1;
namespace fs = std::filesystem;

// Sorted because directory_iterator promises no order. A folder that does not exist gives an empty
// list, so a refused copy passes whether or not its target was created.
std::vector<std::string> Files(const std::string& Dir) {
  std::vector<std::string> names;
  if (!fs::exists(Dir)) return names;
  for (const auto& entry : fs::directory_iterator(Dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class MainCommandsTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    fs::create_directory(dir_.file("Tables"));
    // Three table files and two others, a lock file and a text file, which a copy of the tables
    // has to leave out. Each file holds its own name as its content.
    for (const char* name : {"checks.dat", "checks.idx", "info.blb", "store.lck", "notes.txt"}) {
      std::ofstream(dir_.file("Tables/") + name) << name;
    }
  }

  // Modules are registered before the form starts. What the start itself recorded is then dropped,
  // so that a test sees only the events and dialogs of its own commands.
  TMainForm1& Open() {
    RegisterAll();
    TMainForm1& form = Start();
    events_.clear();
    ui_.Calls.clear();
    return form;
  }
};

TEST_F(MainCommandsTest, CopyTablesRefusesAnotherSpellingOfTheDatabaseFolder) {
  TMainForm1& form = Open();
  fs::create_directory_symlink(dir_.file("Tables"), dir_.file("link"));
  // A trailing slash, a dot, a step up and back, other letter case and a symbolic link: none of
  // these equals the folder's plain path as text, so comparing strings would let them through. The
  // upper-case spelling is refused even where the file system tells case apart.
  for (const std::string& spelling :
       {dir_.file("Tables/"), dir_.file("Tables/."), dir_.file("Tables/../Tables"),
        dir_.file("TABLES"), dir_.file("link")}) {
    SCOPED_TRACE(spelling);
    ui_.Calls.clear();
    ui_.AnswerText(spelling);
    form.CopyTables1->Click();
    auto boxes = ui_.CallsOf("MessageDlg");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text.rfind("Cannot copy tables into existing directory!", 0), 0u);
  }
  // The refusal comes before any effect: no target folder is remembered and the phone tables are
  // not even flushed.
  EXPECT_EQ(general::AppIni->ReadString("Main", "Save_directory", ""), "");
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "phone flush"), 0);
}

TEST_F(MainCommandsTest, CopyTablesCopiesTheTableFilesOnly) {
  TMainForm1& form = Open();
  ui_.AnswerText(dir_.file("backup"));
  form.CopyTables1->Click();
  EXPECT_EQ(ui_.CallsOf("BrowseForFolder")[0].Caption, "Choose the directory to copy the tables");
  EXPECT_EQ(ui_.CallsOf("BrowseForFolder")[0].Value, general::AppDir);
  EXPECT_EQ(Files(dir_.file("backup")),
            (std::vector<std::string>{"checks.dat", "checks.idx", "info.blb"}));
  EXPECT_EQ(form.StatusText(1), "Files copied!");
  EXPECT_TRUE(form.CopyTables1->Checked());
  EXPECT_EQ(general::AppIni->ReadString("Main", "Save_directory", ""), dir_.file("backup"));
  EXPECT_NE(std::find(events_.begin(), events_.end(), "phone flush"), events_.end());
  // Checked after the command has ended, so a cursor changed during the copy must have been put
  // back.
  EXPECT_EQ(ui_.Cursor, crDefault);
  // Work still running (Quit stopped early) leaves the tables alone.
  ui_.Calls.clear();
  // Two pieces of work are begun and not ended, so the command has to turn back before it asks for
  // a folder.
  form.BeginWork("a", false);
  form.BeginWork("b", false);
  form.CopyTables1->Click();
  EXPECT_TRUE(ui_.CallsOf("BrowseForFolder").empty());
}

// The files are copied while the tables are held unchanged; when another program keeps them
// from being held, nothing is copied and the copy is said to have failed.
TEST_F(MainCommandsTest, CopyTablesCopiesOnlyWhileTheTablesAreHeld) {
  struct Case {
    const char* Name;
    bool Refused;
    std::vector<std::string> Copied;
    TEvents Events;
  };
  // A hold that is granted is always followed by its release. A refused one leaves only the flush
  // that came before it: there is no release, because nothing was held.
  const Case cases[] = {
      {"held", false, {"checks.dat", "checks.idx", "info.blb"},
       {"phone flush", "phone hold", "phone release"}},
      {"refused", true, {}, {"phone flush"}},
  };
  TMainForm1& form = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each row has a target of its own, so files copied by the first row cannot be taken for files
    // of the refused one.
    const std::string target = dir_.file(std::string("copy-") + c.Name);
    phone_->HoldRefused = c.Refused;
    events_.clear();
    ui_.Calls.clear();
    ui_.AnswerText(target);
    form.CopyTables1->Click();
    EXPECT_EQ(Files(target), c.Copied);
    TEvents phoneEvents;
    // The list may hold events of other modules too; only those of the phone module are compared.
    for (const std::string& event : events_) {
      if (event.rfind("phone ", 0) == 0) phoneEvents.push_back(event);
    }
    EXPECT_EQ(phoneEvents, c.Events);
    const auto boxes = ui_.CallsOf("MessageDlg");
    if (c.Refused) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].Text.rfind("Error in copying tables!", 0), 0u);
    } else {
      EXPECT_TRUE(boxes.empty());
      EXPECT_EQ(form.StatusText(1), "Files copied!");
    }
  }
}

TEST_F(MainCommandsTest, DirectoryGoesBackWhenTheNewFolderFails) {
  TMainForm1& form = Open();
  const std::string old = phone_->Directory;
  general::AppIni->WriteString("Main", "Database_directory", old);
  // The fake refuses just this folder. The command must then connect the old one again, so two
  // connects are expected, first the refused folder and then the old one, and neither setting may
  // change.
  phone_->RefusedFolder = dir_.file("bad");
  ui_.AnswerText(dir_.file("bad"));
  form.Directory1->Click();
  EXPECT_EQ(events_, (TEvents{"phone connect " + dir_.file("bad"), "phone connect " + old}));
  EXPECT_EQ(phone_->Directory, old);
  EXPECT_EQ(general::AppIni->ReadString("Main", "Database_directory", ""), old);
  EXPECT_EQ(general::AppIni->ReadString("Main", "Database_directory_chosen", ""), "");
  ASSERT_EQ(ui_.CallsOf("MessageDlg").size(), 1u);
  EXPECT_NE(ui_.CallsOf("MessageDlg")[0].Text.find("Cannot open the tables in"), std::string::npos);
  EXPECT_EQ(ui_.CallsOf("BrowseForFolder")[0].Caption, "Choose a new Database Directory");
  EXPECT_EQ(ui_.CallsOf("BrowseForFolder")[0].Value, old);

  events_.clear();
  ui_.AnswerText(dir_.file("good"));
  form.Directory1->Click();
  EXPECT_EQ(events_, (TEvents{"phone connect " + dir_.file("good")}));
  EXPECT_EQ(general::AppIni->ReadString("Main", "Database_directory", ""), dir_.file("good"));
  // Chosen: kept at the next start without a question, whatever folder it is.
  EXPECT_EQ(general::AppIni->ReadString("Main", "Database_directory_chosen", ""),
            dir_.file("good"));
  EXPECT_EQ(form.StatusText(1), "Database directory changed to " + dir_.file("good"));
  EXPECT_EQ(form.Directory1->Hint(),
            "Change the database directory. Current directory: " + dir_.file("good"));

  // This data folder's own tables are the default: no choice is kept for them, so a copy of the
  // data folder made before the next start asks which tables to use.
  const std::string own = general::AppDir + "/Tables";
  // The two paths are spelled from different roots, so it is first made sure that they mean the
  // same folder; the check of the default tables below rests on this.
  ASSERT_TRUE(general::SameFolder(own, dir_.file("Tables")));
  ui_.AnswerText(own);
  form.Directory1->Click();
  EXPECT_EQ(events_.back(), "phone connect " + own);
  // The entry held the "good" folder from the step before, so an empty value shows that the choice
  // was taken back and not merely never written.
  EXPECT_EQ(general::AppIni->ReadString("Main", "Database_directory_chosen", ""), "");
}

TEST_F(MainCommandsTest, EmptyTables) {
  struct Case {
    const char* name;
    std::vector<TModalResult> answers;
    bool phoneResult;
    TEvents events;
    bool emptied;
  };
  // Nothing is touched until both questions are answered with Yes. Then finance and info are each
  // created, emptied and freed in turn, one after the other. When the phone tables fail, the
  // command stops before it creates the finance module.
  const Case cases[] = {
      {"No at the first question", {mrNo}, true, {}, false},
      {"No at the second question", {mrYes, mrNo}, true, {}, false},
      {"all emptied",
       {mrYes, mrYes},
       true,
       {"phone empty", "finance created", "finance empty", "finance freed", "info created",
        "info empty", "info freed"},
       true},
      {"the phone tables fail", {mrYes, mrYes}, false, {"phone empty"}, false},
  };
  TMainForm1& form = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    // The failing row follows the successful one, whose tick and "Tables emptied" would otherwise
    // still be there.
    form.EmptyTables1->SetChecked(false);
    form.SetStatusText(1, "");
    phone_->EmptyResult = c.phoneResult;
    for (TModalResult answer : c.answers) ui_.AnswerModal(answer);
    form.EmptyTables1->Click();
    // Zero left over shows that the second question was asked in the rows that queued two answers.
    EXPECT_EQ(ui_.PendingAnswers(), 0u);
    EXPECT_EQ(events_, c.events);
    EXPECT_EQ(form.EmptyTables1->Checked(), c.emptied);
    EXPECT_EQ(form.StatusText(1), c.emptied ? "Tables emptied" : "");
  }
}

TEST_F(MainCommandsTest, OptimizeStopsAtTheFirstFailureAndFreesWhatItMade) {
  struct Case {
    const char* name;
    bool financeResult;
    bool financeRaises;
    TEvents events;
    bool optimized;
  };
  // On success the finance module stays open until info has been optimized, and both are freed at
  // the end. A false result and an exception must leave the same trail: finance is freed and info
  // is never created.
  const Case cases[] = {
      {"all sound",
       true,
       false,
       {"phone optimize", "finance created", "finance optimize", "info created", "info optimize",
        "finance freed", "info freed"},
       true},
      {"finance fails",
       false,
       false,
       {"phone optimize", "finance created", "finance optimize", "finance freed"},
       false},
      {"finance raises",
       true,
       true,
       {"phone optimize", "finance created", "finance optimize", "finance freed"},
       false},
  };
  TMainForm1& form = Open();
  // An old date works as a marker: a run that fails must leave it as it is, while a successful one
  // replaces it with today's date. It is written again after a success, for the next row.
  general::AppIni->WriteString("Main_section", "Optimized", "01/01/2020");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    view_.EnabledChanges.clear();
    form.Optimize1->SetChecked(false);
    // The finance fake does not exist before the click, since the command creates it. This hook
    // sets its results at that moment.
    configureFinance_ = [&c](TFakeCheckModule& Finance) {
      Finance.OptimizeResult = c.financeResult;
      Finance.OptimizeRaises = c.financeRaises;
    };
    ui_.AnswerModal(mrYes);
    if (c.financeRaises) {
      // The exception comes out of Click, and yet all the checks below are the same as for the
      // other rows, so modules, work depth and window state have to be put right on the way out.
      EXPECT_THROW(form.Optimize1->Click(), Exception);
    } else {
      form.Optimize1->Click();
    }
    EXPECT_EQ(events_, c.events);
    EXPECT_EQ(form.CheckModule(), nullptr);
    EXPECT_EQ(form.InfoModule(), nullptr);
    EXPECT_EQ(form.WorkDepth(), 0);
    EXPECT_FALSE(form.Busy());
    EXPECT_TRUE(view_.WindowEnabled);
    // WindowEnabled alone would also be true if the window had never been disabled; a false among
    // the changes shows that it was disabled during the work.
    EXPECT_NE(std::find(view_.EnabledChanges.begin(), view_.EnabledChanges.end(), false),
              view_.EnabledChanges.end());
    EXPECT_EQ(form.Optimize1->Checked(), c.optimized);
    EXPECT_EQ(general::AppIni->ReadString("Main_section", "Optimized", ""),
              c.optimized ? DateToStr(Date()) : "01/01/2020");
    EXPECT_EQ(form.StatusText(1).rfind("Finished Optimizing tables. Time: ", 0), 0u);
    if (c.optimized) general::AppIni->WriteString("Main_section", "Optimized", "01/01/2020");
  }
}

TEST_F(MainCommandsTest, Password) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> entries;  // nullopt: Cancel
    std::optional<TModalResult> noPassword;
    std::string stored;
  };
  // A cancelled or mismatched entry leads to the question whether to have no password: No keeps
  // the old one and Yes stores an empty one. The last row's two entries of 35 characters are
  // equal, so they pass the comparison and are refused for their length, without that question.
  const Case cases[] = {
      {"new password", {"pw", "pw"}, std::nullopt, "pw"},
      {"cancelled, keep it", {std::nullopt}, mrNo, "old"},
      {"cancelled, no password", {std::nullopt}, mrYes, ""},
      {"mismatch, keep it", {"pw", "other"}, mrNo, "old"},
      {"too long to store, keep it",
       {std::string(35, '~'), std::string(35, '~')},
       std::nullopt,
       "old"},
  };
  TMainForm1& form = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from "old" keeps the outcomes apart: "pw" means replaced, "old" means kept and an
    // empty string means removed.
    general::AppIni->WriteScrambled("Main", "GridName", "old");
    for (const auto& entry : c.entries) {
      if (entry) {
        ui_.AnswerText(*entry);
      } else {
        ui_.AnswerCancel();
      }
    }
    if (c.noPassword) ui_.AnswerModal(*c.noPassword);
    form.Password1->Click();
    EXPECT_EQ(ui_.PendingAnswers(), 0u);
    EXPECT_EQ(general::AppIni->ReadScrambled("Main", "GridName", ""), c.stored);
    EXPECT_EQ(form.Password1->Checked(), c.stored == "pw");
    // WorkText is a global, so nothing may remain in it once the command is over.
    EXPECT_TRUE(general::WorkText.empty());
    EXPECT_FALSE(general::ErrorFlag) << "a refused password does not close the program";
    form.Password1->SetChecked(false);
  }
  EXPECT_NE(general::AppIni->ReadString("Main", "GridName", ""), "pw") << "stored scrambled";
}

TEST_F(MainCommandsTest, ChangeFileDate) {
  TMainForm1& form = Open();
  std::string file = dir_.file("Tables/notes.txt");
  ui_.AnswerText(file);
  ui_.AnswerCancel();  // the date: the earliest one
  ui_.AnswerCancel();  // no more files
  form.Changefiledate1->Click();
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The expected 2 January 1980 is a date in local time; read as UTC, the same moment could fall
  // on another day.
  std::tm local{};
  localtime_r(&info.st_mtime, &local);
  EXPECT_EQ(local.tm_year + 1900, 1980);
  EXPECT_EQ(local.tm_mon + 1, 1);
  EXPECT_EQ(local.tm_mday, 2);
  EXPECT_EQ(form.StatusText(1), "Date changed");
  EXPECT_EQ(general::AppIni->ReadString("Main_section", "OpenDialog2", ""), dir_.file("Tables"));
  auto dates = ui_.CallsOf("InputQuery");
  // Two cancels were queued but only one date was asked for: the second cancel answered the
  // request for another file and ended the command.
  ASSERT_EQ(dates.size(), 1u);
  EXPECT_EQ(dates[0].Caption, "Give the file date MM/dd/yyyy");
}

TEST_F(MainCommandsTest, Calendar) {
  TMainForm1& form = Open();
  const TDateTime may1 = EncodeDate(2025, 5, 1);
  form.CalendarChange(may1);
  EXPECT_EQ(form.FirstDate(), may1);
  EXPECT_EQ(form.StatusText(1), "First date: 05/01/2025");
  // The click only arms the item. The next date typed is taken as the second date and takes the
  // tick off again, while the first date stays at 1 May.
  form.Daysbetweendates1->Click();
  EXPECT_TRUE(form.Daysbetweendates1->Checked());
  form.UserInput("05/11/2025");
  EXPECT_FALSE(form.Daysbetweendates1->Checked());
  EXPECT_EQ(form.SecondDate(), EncodeDate(2025, 5, 11));
  EXPECT_EQ(form.StatusText(1).rfind("Days bet dates: ", 0), 0u);
  EXPECT_EQ(form.FirstDate(), may1);
  ui_.Calls.clear();
  form.UserInput("13/45/2025");
  ASSERT_EQ(ui_.CallsOf("MessageDlg").size(), 1u);
  EXPECT_EQ(ui_.CallsOf("MessageDlg")[0].Text.rfind("13/45/2025 is not a valid date", 0), 0u);
  // 10 days after 1 May is 11 May, so the status shows the number of days followed by 05/11/2025.
  ui_.AnswerText("10");
  form.Dateplusdays1->Click();
  EXPECT_TRUE(form.Dateplusdays1->Checked());
  EXPECT_EQ(form.SecondDate(), EncodeDate(2025, 5, 11));
  EXPECT_EQ(form.StatusText(1), "Days bet dates: 10 05/11/2025");
  EXPECT_EQ(ui_.CallsOf("InputLine").back().Text, "Give number of days after 05/01/2025");
  form.ShortCalendarFormat1->Click();
  EXPECT_TRUE(view_.PickerShort);
  // Set to zero first, so that today's date in the picker can only come from the reset.
  view_.PickerDate = 0;
  form.ResetCalendar1->Click();
  EXPECT_EQ(view_.PickerDate, Date());
}

TEST_F(MainCommandsTest, OptionsAreStored) {
  TMainForm1& form = Open();
  form.Usehs1->Click();
  form.Useseconds1->Click();
  form.Useemail1->Click();
  EXPECT_TRUE(general::AppIni->ReadBool("Main_section", "use_excep", true))
      << "disabled without e-mail settings";
  // The handler is called directly, past the disabled item whose Click above changed nothing, so
  // the option now goes from its default of true to false.
  form.Useemail1Click();
  EXPECT_TRUE(general::AppIni->ReadBool("Main_section", "Usehs", false));
  EXPECT_FALSE(general::AppIni->ReadBool("Main_section", "UseSeconds", true));
  EXPECT_FALSE(general::AppIni->ReadBool("Main_section", "use_excep", true));
  form.BudgetAlpha1->Click();
  EXPECT_TRUE(form.BudgetAlpha1->Checked());
  EXPECT_FALSE(form.BudgetOrder1->Checked());
  form.Flag1->Click();
  EXPECT_FALSE(form.Flag1->Checked());
  TFakeChild a("a");
  form.ShowChildForm(&a);
  // One Window is on at the start, so the first click turns it off and the child stays; the second
  // turns it on and closes the child.
  form.OneWindow1->Click();
  EXPECT_EQ(form.ChildForms().size(), 1u) << "turned off: nothing closes";
  form.OneWindow1->Click();
  EXPECT_TRUE(form.ChildForms().empty()) << "turned on: the others close";
}

TEST_F(MainCommandsTest, FontsAndPrograms) {
  TMainForm1& form = Open();
  // The first answer goes to the proportional font and the cancel to the monospaced one, so only
  // the first is stored and fixed_font stays empty.
  ui_.AnswerFont({"DejaVu Serif", 14});
  ui_.AnswerCancel();
  form.Fonts1->Click();
  auto fonts = ui_.CallsOf("FontDialog");
  ASSERT_EQ(fonts.size(), 2u);
  EXPECT_EQ(fonts[0].Caption, "Choose a proportional font");
  EXPECT_EQ(fonts[1].Caption, "Choose a monospaced font");
  EXPECT_EQ(general::AppIni->ReadString("Font_section", "proportional_font", ""), "DejaVu Serif");
  EXPECT_EQ(general::AppIni->ReadInteger("Font_section", "proportional_size", 0), 14);
  EXPECT_EQ(general::AppIni->ReadString("Font_section", "fixed_font", ""), "");

  ui_.AnswerText("/opt/web/browser");
  form.Browser1->Click();
  EXPECT_EQ(general::DefaultBrowser, "/opt/web/browser");
  EXPECT_EQ(form.Browser1->Hint(), "Default browser = /opt/web/browser");
  EXPECT_EQ(general::AppIni->ReadString("Main_section", "default_browser_dir", ""), "/opt/web");
  auto dialog = ui_.CallsOf("OpenDialog").back();
  EXPECT_EQ(dialog.Caption, "Choose the program to run the default browser");
  ui_.AnswerText("/opt/view/pics");
  form.Image2->Click();
  EXPECT_EQ(general::ImageViewer, "/opt/view/pics");
  EXPECT_EQ(general::AppIni->ReadString("Main_section", "default_image", ""), "/opt/view/pics");
  // Cancelling leaves AltBrowser empty, but the item is ticked all the same.
  ui_.AnswerCancel();
  form.Browser21->Click();
  EXPECT_TRUE(form.Browser21->Checked());
  EXPECT_EQ(general::AltBrowser, "");
}

TEST_F(MainCommandsTest, ActivityShowsTheDaysLog) {
  TMainForm1& form = Open();
  // The line is put in the status bar and in the activity log; the viewer is expected to show it
  // as the log's last line.
  form.ShowStatus("a line of today");
  form.Activity1->Click();
  EXPECT_TRUE(form.Activity1->Checked());
  EXPECT_EQ(viewer_.Caption, "Activity.txt");
  ASSERT_FALSE(viewer_.Lines.empty());
  EXPECT_NE(viewer_.Lines.back().find("a line of today"), std::string::npos);
}

TEST_F(MainCommandsTest, InternetAndHelpOpenWithTheDesktopOpener) {
  std::vector<pid_t> started;
  general::TLauncherSetup setup;
  // The standard command true ends at once with success, so starts can be counted without anything
  // being opened.
  setup.Opener = "true";
  setup.FailureWaitMs = 0;  // every start is handed on, to be counted here
  setup.OnStarted = [&started](pid_t Pid) { started.push_back(Pid); };
  general::SetLauncherSetup(setup);
  TMainForm1& form = Open();
  ui_.AnswerText("example.org/page");
  form.Internet1->Click();
  EXPECT_TRUE(form.Internet1->Checked());
  EXPECT_EQ(ui_.Clipboard, "example.org/page");
  EXPECT_EQ(general::AppIni->ReadString("Main_section", "url_string", ""), "example.org/page");
  ui_.AnswerCancel();
  form.Internet1->Click();
  EXPECT_FALSE(form.Internet1->Checked());
  EXPECT_EQ(ui_.CallsOf("InputMemo").back().Value, "example.org/page") << "remembered";
  // Help needs its page in the help folder.
  ui_.Calls.clear();
  // The help page does not exist yet, so a message is shown. After the page is written the second
  // click adds no message, and the count stays at 1.
  form.Help1->Click();
  EXPECT_EQ(ui_.CallsOf("MessageDlg").size(), 1u);
  fs::create_directory(dir_.file("Help"));
  std::ofstream(dir_.file("Help/prog.html")) << "<html></html>";
  form.Help1->Click();
  EXPECT_EQ(ui_.CallsOf("MessageDlg").size(), 1u);
  // One start for the address and one for the help page; the cancelled address and the missing
  // page started nothing.
  EXPECT_EQ(started.size(), 2u);
  // OnStarted took over the processes, so they are waited for here and do not stay behind as
  // zombies.
  for (pid_t pid : started) waitpid(pid, nullptr, 0);
  general::SetLauncherSetup(general::TLauncherSetup());
}

}  // namespace
}  // namespace shelltest
