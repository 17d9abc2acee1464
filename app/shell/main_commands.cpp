// The main window's own commands: options, calendar, file and activity tools, external
// programs and help, and database maintenance; and the wiring of every menu item and button to
// its handler.
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/common/finally.h"
#include "app/shell/main_form1.h"
#include "general/activity_log.h"
#include "general/data_folder.h"
#include "general/date_utils.h"
#include "general/file_operations.h"
#include "general/file_utils.h"
#include "general/general_startup.h"
#include "general/general_state.h"
#include "general/input_dialogs.h"
#include "general/launcher.h"
#include "general/messages.h"
#include "general/my_string_list.h"
#include "general/password_dialog.h"
#include "general/settings_file.h"
#include "general/text_utils.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/native_path.h"
#include "platform/ui/ui.h"

namespace app {

namespace {

// The settings section of most commands here. The save folder, the database folder and the
// password are kept in "Main", which is another section.
const char kMain[] = "Main_section";
// Screen Saver lets the closed windows go before the saver starts.
constexpr int32_t kScreenSaverTicks = 20;

// Prefers the message of the library's own Exception and falls back to what() for other standard
// exceptions.
std::string ErrorText(const std::exception& Error) {
  if (const auto* error = dynamic_cast<const Exception*>(&Error)) return error->Message();
  return Error.what();
}

// Two names of one folder: compared as the folders they name, so that another spelling (a
// trailing delimiter, "." or "..", another letter case, a link) is still the same folder.
bool SameFolder(const std::string& Left, const std::string& Right) {
  std::error_code error;
  // weakly_canonical resolves the part of the path that exists and keeps the rest, so a folder
  // that has not been made yet can be compared too. A path that cannot be resolved counts as a
  // different folder.
  std::filesystem::path left = std::filesystem::weakly_canonical(NativeFileName(Left), error);
  if (error) return false;
  std::filesystem::path right = std::filesystem::weakly_canonical(NativeFileName(Right), error);
  if (error) return false;
  return left.lexically_normal() == right.lexically_normal();
}

}  // namespace

// Runs from the constructor once BuildMenus has made the items. An item whose module is not
// registered gets no OnClick, which makes Available() false and a click do nothing; a new command
// that needs a module should be guarded in the same way.
void TMainForm1::WireCommands() {
  auto on = [](TMenuItem* Item, std::function<void()> Handler) { Item->OnClick = Handler; };
  // File.
  if (modules_.CheckModule) on(Checks4, [this] { Checks4Click(); });
  if (modules_.InfoModule) on(Info1, [this] { Info1Click(); });
  on(Quit1, [this] { Quit1Click(); });
  on(Stop1, [this] { DoKill(); });
  on(Exit1, [this] { ClosingForm(); });
  // Info Tables.
  if (modules_.InfoModule) on(Query4, [this] { Query4Click(); });
  if (modules_.InfoQueryForm) on(ViewQuery1, [this] { ViewInfoQuery(); });
  on(ViewInfoSaved1, [this] { ViewInfoSaved1Click(); });
  if (modules_.InfoForm) {
    on(Info2, [this] { ShowChildForm(modules_.InfoForm()); });
  }
  // Misc.
  on(Minimize1, [this] { Minimize1Click(); });
  on(ScreenSaver1, [this] { ScreenSaver1Click(); });
  on(ResetClock1, [this] { ResetClock1Click(); });
  on(ResetCalendar1, [this] { ResetCalendar1Click(); });
  on(Usehs1, [this] { Usehs1Click(); });
  on(Useseconds1, [this] { Useseconds1Click(); });
  // The lambda copies the item pointer, so each handler toggles its own item after the loop
  // variable is gone.
  for (TMenuItem* item : {UseDateTimePicker1, Daysbetweendates1, Flag1, BudgetOrder1, BudgetAlpha1,
                          BudgetDollar1, BudgetTotal1}) {
    on(item, [this, item] { ToggleItemClick(*item); });
  }
  on(Dateplusdays1, [this] { Dateplusdays1Click(); });
  on(ShortCalendarFormat1, [this] { ShortCalendarFormat1Click(); });
  on(NISTtime1, [this] { NISTtime1Click(); });
  on(Activity1, [this] { Activity1Click(); });
  on(Fonts1, [this] { Fonts1Click(); });
  on(ClearStatus1, [this] { ClearStatus1Click(); });
  on(Changefiledate1, [this] { Changefiledate1Click(); });
  // Options.
  on(USDate1, [this] { USDate1Click(); });
  on(OneWindow1, [this] { OneWindow1Click(); });
  // Query.
  on(NewQuery1, [this] { NewQuery1Click(); });
  on(Enter1, [this] { Enter1Click(); });
  on(OldQuery1, [this] { OldQuery1Click(); });
  on(Charity1, [this] { Charity1Click(); });
  on(Paidto1, [this] { Paidto1Click(); });
  on(Text1, [this] { Text1Click(); });
  on(CopytoTemp1, [this] { CopytoTemp1Click(); });
  on(AppendtoTemp1, [this] { AppendtoTemp1Click(); });
  on(ViewSaved1, [this] { ViewSaved1Click(); });
  // Tables: each code whose window is registered.
  const std::pair<TMenuItem*, int> tables[] = {
      {CHECKS1, 1},   {Bankx1, 2},    {Budgetx1, 3}, {Cdatex1, 4}, {ADVANCE1, 5},
      {Dateax1, 6},   {BUD_NAM1, 7},  {Orderx1, 8},  {BUDGET1, 9}, {CH_FI1, 10},
      {CURENCY1, 11}, {PAID_TO1, 12}, {Report1, 19}};
  for (const auto& table : tables) {
    // The code is copied into a local for the lambda to capture, because the table array ends with
    // this function while the handler lives on.
    int code = table.second;
    if (modules_.TableForms.count(code) != 0) {
      on(table.first, [this, code] { TableMenuClick(code); });
    }
  }
  // Codes 13, 17 and 18 stay out of the table above because their handlers do more than select and
  // show: 17 first looks at the register query, and 18 opens the Checks area when needed, hence
  // its extra test for CheckModule.
  if (modules_.TableForms.count(13) != 0) on(Temp1, [this] { Temp1Click(true); });
  if (modules_.TableForms.count(17) != 0) on(Query2, [this] { Query2Click(); });
  if (modules_.TableForms.count(18) != 0 && modules_.CheckModule) {
    on(Phone2, [this] { Phone2Click(); });
  }
  // Phone.
  on(Internet1, [this] { Internet1Click(); });
  // Database.
  if (modules_.PhoneModules) {
    on(CopyTables1, [this] { CopyTables1Click(); });
    on(Directory1, [this] { Directory1Click(); });
    if (modules_.CheckModule && modules_.InfoModule) {
      on(EmptyTables1, [this] { EmptyTables1Click(); });
      on(Optimize1, [this] { Optimize1Click(); });
    }
  }
  on(Password1, [this] { Password1Click(); });
  // Setup and Help.
  on(Browser1, [this] { Browser1Click(); });
  on(Browser21, [this] { Browser21Click(); });
  on(Setupemail1, [this] { Setupemail1Click(); });
  on(Image2, [this] { Image2Click(); });
  on(Useemail1, [this] { Useemail1Click(); });
  on(Help1, [this] { Help1Click(); });
  on(email3, [this] { email3Click(); });
  // Buttons.
  ExitButton.OnClick = [this] { ClosingForm(); };
  EStopButton.OnClick = [this] { DoKill(); };
  Quit2.OnClick = [this] { Quit1Click(); };
  PrevButton.OnClick = [this] { PrevClick(); };
  OpenButton.OnClick = [this] { OpenButtonClick(); };
  TempButton1.OnClick = [this] { TempButton1Click(); };
  ExecButton.OnClick = [this] { ExecButtonClick(); };
  Return1.OnClick = [this] { DoReturn(); };
  BitBtn2.OnClick = [this] { CancelSQL(); };
  CopyButton.OnClick = [this] { ReadQuery(); };
}

// --- Options and the clock ---

void TMainForm1::Minimize1Click() {
  view_.Minimize();
}

void TMainForm1::ScreenSaver1Click() {
  general::BeepUnlessQuiet();
  ShowStatus("Closing files and activating screen saver");
  Quit1Click();
  // Each of the 20 rounds handles pending window messages and then waits one tick, which gives the
  // windows closed by Quit1Click time to disappear. Without an installed user interface it just
  // waits.
  for (int32_t tick = 0; tick < kScreenSaverTicks; ++tick) {
    if (UiInstalled()) Ui().ProcessMessages();
    timers_.WaitTicks(1);
  }
  // The elapsed time starts again from zero when the saver starts.
  clockStart_ = Now();
  general::StartScreenSaver();
  SetStatusText(1, "");
}

void TMainForm1::ResetCalendar1Click() {
  view_.SetPickerDate(Date());
}

void TMainForm1::Usehs1Click() {
  // ToggleMenuItem returns the new check state, so the value stored is the one now shown.
  // ReadMainSettings reads it back under the same key.
  general::AppIni->WriteBool(kMain, "Usehs", general::ToggleMenuItem(*Usehs1));
}

void TMainForm1::Useseconds1Click() {
  general::AppIni->WriteBool(kMain, "UseSeconds", general::ToggleMenuItem(*Useseconds1));
}

// Flips the check mark and stores nothing. The mark itself is the option: SetCalendarDate, for
// one, reads Daysbetweendates1.
void TMainForm1::ToggleItemClick(TMenuItem& Item) {
  general::ToggleMenuItem(Item);
}

void TMainForm1::USDate1Click() {
  // The toggle comes first, since ApplyDateFormat takes the format from the item's new state.
  general::ToggleMenuItem(*USDate1);
  ApplyDateFormat();
}

void TMainForm1::OneWindow1Click() {
  // Turning the option on closes the windows already open; turning it off closes nothing.
  if (general::ToggleMenuItem(*OneWindow1)) CloseAllForms();
}

// --- Calendar ---

void TMainForm1::CalendarChange(TDateTime Date) {
  SetCalendarDate(Date);
}

// Takes a date typed as text. Blank text means the present moment, and text that is no date is
// reported and leaves both the picker and the remembered dates unchanged.
void TMainForm1::UserInput(const std::string& Text) {
  TDateTime date = 0;
  if (general::IsBlank(Text)) {
    date = Now();
  } else if (!TryStrToTypedDate(Text, date)) {
    general::LogAndShowError(Text + " is not a valid date");
    return;
  }
  // The picker holds the date it read, so that it shows that date, not an earlier one, when it
  // shows its date again (the order of dates changed).
  view_.SetPickerDate(date);
  SetCalendarDate(date);
}

void TMainForm1::SetCalendarDate(TDateTime Date) {
  // The item works for one date. Pick 1 March and it becomes the first date; check the item and
  // pick 10 March, and the two are compared and the item is unchecked. The next date picked is a
  // first date again.
  if (Daysbetweendates1->Checked()) {
    Daysbetweendates1->SetChecked(false);
    secondDate_ = Date;
    ShowStatus("Days bet dates: " + general::DaysBetweenText(Date, firstDate_));
  } else {
    firstDate_ = Date;
    ShowStatus("First date: " + DateToStr(Date));
  }
}

void TMainForm1::Dateplusdays1Click() {
  general::ToggleMenuItem(*Dateplusdays1);
  int32_t days = 0;
  if (!general::InputInteger("Date plus days", "Give number of days after " + DateToStr(firstDate_),
                             days)) {
    return;
  }
  // A TDateTime counts days, so adding an integer moves the date by whole days: 30 January plus 3
  // gives 2 February. Cancelling the question leaves secondDate_ as it was.
  secondDate_ = firstDate_ + days;
  ShowStatus("Days bet dates: " + general::IntText(days) + " " + DateToStr(secondDate_));
}

void TMainForm1::ShortCalendarFormat1Click() {
  view_.SetPickerShortFormat(general::ToggleMenuItem(*ShortCalendarFormat1));
}

// --- Tools ---

void TMainForm1::Activity1Click() {
  Activity1->SetChecked(true);
  // True asks the module for a viewer to show the lines in. ShutDown passes false and closes a
  // viewer only if it is given one.
  ITextViewer* viewer = modules_.TextViewer ? modules_.TextViewer(true) : nullptr;
  if (viewer != nullptr && general::DayLog != nullptr) {
    viewer->ShowLines("Activity.txt", *general::DayLog);
  }
}

void TMainForm1::Fonts1Click() {
  Fonts1->SetChecked(true);
  general::TMemIniFile& ini = *general::AppIni;
  const char* fonts = "Font_section";
  // The defaults here must match those in FontMenuHintText, or the menu hint would name another
  // font than the dialog starts with.
  TFontChoice font{ini.ReadString(fonts, "proportional_font", "Times New Roman"),
                   ini.ReadInteger(fonts, "proportional_size", 12)};
  // The two dialogs are independent: cancelling this one keeps the stored proportional font and
  // still goes on to the monospaced one.
  if (Ui().FontDialog("Choose a proportional font", false, font)) {
    ini.WriteString(fonts, "proportional_font", font.Name);
    ini.WriteInteger(fonts, "proportional_size", font.Size);
  }
  font = {ini.ReadString(fonts, "fixed_font", "Courier New"),
          ini.ReadInteger(fonts, "fixed_size", 10)};
  if (Ui().FontDialog("Choose a monospaced font", true, font)) {
    ini.WriteString(fonts, "fixed_font", font.Name);
    ini.WriteInteger(fonts, "fixed_size", font.Size);
  }
}

void TMainForm1::Changefiledate1Click() {
  general::TMemIniFile& ini = *general::AppIni;
  std::string folder = ini.ReadString(kMain, "OpenDialog2", general::AppDir);
  std::string file;
  std::string last;
  TFileDialogOptions options{"Choose the file", "", folder, ""};
  // Repeats until the file dialog is cancelled, so several files can be dated in one go. Each
  // round starts in the folder of the file chosen before.
  while (Ui().OpenDialog(options, file)) {
    last = file;
    options.InitialDir = general::ExtractDir(file);
    double day = 0;
    // Offers the file's own day as the starting value, or today when that day cannot be read.
    TDateTime date = general::FileDay(file, day) ? day : Date();
    if (!general::InputDate("Give the file date " + GetFormatSettings().ShortDateFormat,
                            "Cancel for 1/2/1980, the earliest date", date)) {
      date = 0;
    }
    // Zero stands for "no date given". A cancelled question sets it above, and the file is then
    // dated 2 January 1980 rather than left alone.
    if (date == 0) date = EncodeDate(1980, 1, 2);
    if (general::SetFileDate(file, date)) {
      ShowStatus("Date changed");
    } else {
      SetStatusText(1, "");
    }
  }
  // The folder is remembered only if at least one file was chosen; cancelling at once keeps the
  // stored one.
  if (!last.empty()) ini.WriteString(kMain, "OpenDialog2", general::ExtractDir(last));
}

// --- External programs and help ---

void TMainForm1::Internet1Click() {
  // The check mark shows whether the last attempt opened the address, so it is cleared before
  // asking and stays clear after a cancel.
  Internet1->SetChecked(false);
  std::string url = urlString_;
  if (!general::InputMemo("Give the url", "", url)) return;
  // Copied before the attempt, so the address is on the clipboard even when it cannot be opened.
  // urlString_ and the stored setting change only after success, which keeps the last working
  // address as the next suggestion.
  general::ClipboardSetText(url);
  ShowStatus(url);
  bool opened = general::OpenUrl(url);
  Internet1->SetChecked(opened);
  if (!opened) return;
  urlString_ = url;
  general::AppIni->WriteString(kMain, "url_string", url);
}

// Returns false when the dialog is cancelled. The callers then leave the program, the hint and the
// settings unchanged.
bool TMainForm1::ChooseProgram(const std::string& Title, const std::string& StartFolder,
                               std::string& Program) {
  return Ui().OpenDialog({Title, "exe|*.exe", StartFolder, ""}, Program);
}

void TMainForm1::Browser1Click() {
  Browser1->SetChecked(true);
  general::TMemIniFile& ini = *general::AppIni;
  std::string program;
  if (!ChooseProgram("Choose the program to run the default browser",
                     ini.ReadString(kMain, "default_browser_dir", general::AppDir), program)) {
    return;
  }
  general::DefaultBrowser = program;
  Browser1->SetHint("Default browser = " + program);
  // Two keys are kept: the folder is where this dialog starts next time, and the full program path
  // is what ReadMainSettings loads at start-up.
  ini.WriteString(kMain, "default_browser_dir", general::ExtractDir(program));
  ini.WriteString(kMain, "default_browser", program);
}

void TMainForm1::Image2Click() {
  Image2->SetChecked(true);
  general::TMemIniFile& ini = *general::AppIni;
  std::string program;
  if (!ChooseProgram("Choose the program to run the default image viewer.",
                     ini.ReadString(kMain, "default_image_dir", general::AppDir), program)) {
    return;
  }
  general::ImageViewer = program;
  Image2->SetHint("Default image viewer = " + program);
  // As with the default browser, the folder and the program have separate keys, the first for this
  // dialog and the second for ReadMainSettings.
  ini.WriteString(kMain, "default_image_dir", general::ExtractDir(program));
  ini.WriteString(kMain, "default_image", program);
}

void TMainForm1::Browser21Click() {
  Browser21->SetChecked(true);
  general::TMemIniFile& ini = *general::AppIni;
  std::string program;
  if (!ChooseProgram("Choose the program to run the alternative browser",
                     ini.ReadString(kMain, "alt_browser", general::AppDir), program)) {
    return;
  }
  general::AltBrowser = program;
  Browser21->SetHint("Alternative browser = " + program);
  ini.WriteString(kMain, "alt_browser", program);
}

void TMainForm1::Help1Click() {
  std::string page = general::HelpDir + general::ProgramBaseName() + ".html";
  if (!general::FileExists(page)) {
    general::LogAndShowError("The help file is missing: " + page);
    return;
  }
  // The program's own window comes first. A null window means the page could not be shown, with
  // the cause in reason; the desktop's opener below is used only when no help window is
  // registered, not as a second try.
  if (modules_.HelpWindow) {
    std::string reason;
    if (IChildForm* window = modules_.HelpWindow(page, reason)) {
      ShowChildForm(window);
    } else {
      general::LogAndShowError("The help page cannot be shown: " + reason);
    }
    return;
  }
  general::OpenUrl(Utf8ToAnsi(NativeFileName(page)));
}

void TMainForm1::Useemail1Click() {
  // useExcep_ and the check mark must agree, as they do after ReadMainSettings, so both take the
  // result of the one toggle.
  useExcep_ = general::ToggleMenuItem(*Useemail1);
  general::AppIni->WriteBool(kMain, "use_excep", useExcep_);
}

// --- Database maintenance ---

void TMainForm1::CopyTables1Click() {
  if (!phone_) return;
  Quit1Click();
  // Work still running (Quit stopped early) may be writing the tables.
  if (busy_) return;
  CopyTables1->SetChecked(true);
  general::TMemIniFile& ini = *general::AppIni;
  std::string start = ini.ReadString("Main", "Save_directory", general::AppDir);
  // The folder remembered from the last copy may be gone by now; the dialog then starts in the
  // application directory.
  if (!general::DirectoryExists(start)) start = general::AppDir;
  std::string target;
  if (!general::BrowseForFolder(target, "Choose the directory to copy the tables", start)) return;
  std::string database = phone_->DatabaseDirectory();
  // Copying a table file onto itself could destroy it, so the database's own folder is refused
  // however its name is spelled.
  if (SameFolder(target, database)) {
    general::LogAndShowError("Cannot copy tables into existing directory!");
    return;
  }
  general::SetHourglass(false);
  ini.WriteString("Main", "Save_directory", target);
  general::SetSqlWaitCursor(false);
  // The copy reads the files on disk and not the open tables, so the flush has to come before it.
  phone_->FlushTables();
  bool copied = false;
  // Another program posting meanwhile would leave a copy of some files before its change and of
  // others after it: the copy is taken while the tables are held unchanged.
  try {
    phone_->HoldTablesWhile([&] {
      // Set inside the callback, so the result stays false if the hold fails before the callback
      // runs. A failing extension ends the loop: if the .idx files fail, the .blb files are not
      // tried, and nothing here removes the .dat files already copied.
      copied = true;
      for (const char* ext : {"dat", "idx", "blb"}) {
        ShowStatus(std::string("Copying the .") + ext + " files");
        if (!general::CopyFilesByExt(database, target, ext)) {
          copied = false;
          break;
        }
      }
    });
  } catch (const std::exception& Error) {
    general::LogActivity(Error.what());
    copied = false;
  }
  if (copied) {
    ShowStatus("Files copied!");
  } else {
    general::LogAndShowError("Error in copying tables!");
  }
  general::SetHourglass(true);
}

// Moves the program to another database folder. The connection is tried first and the settings are
// written only after it succeeds, so a folder that fails is not used at the next start.
void TMainForm1::Directory1Click() {
  if (!phone_) return;
  Quit1Click();
  if (busy_) return;
  std::string current = phone_->DatabaseDirectory();
  std::string folder;
  if (!general::BrowseForFolder(folder, "Choose a new Database Directory", current)) return;
  general::SetSqlWaitCursor(false);
  try {
    phone_->ConnectDatabase(folder);
  } catch (const std::exception& Error) {
    // The folder stays as stored: the tables go back to it.
    std::string reason = ErrorText(Error);
    try {
      phone_->ConnectDatabase(current);
    } catch (const std::exception& Again) {
      // When going back fails as well, both causes are shown in the one message, the second after
      // a line break.
      reason += "\r" + ErrorText(Again);
    }
    general::SetHourglass(true);
    general::LogAndShowError("Database directory not changed: " + reason);
    return;
  }
  general::AppIni->WriteString("Main", "Database_directory", folder);
  // Chosen by the person: kept without a question, even another data folder's tables. This data
  // folder's own tables are the default, never kept as a choice: a copy of the data folder made
  // before the next start must ask rather than post into the tables of the one it copied.
  if (general::SameFolder(folder, general::AppDir + "/Tables")) {
    general::AppIni->DeleteKey("Main", "Database_directory_chosen");
  } else {
    general::AppIni->WriteString("Main", "Database_directory_chosen", folder);
  }
  ShowStatus("Database directory changed to " + folder);
  Directory1->SetHint("Change the database directory. Current directory: " + folder);
  general::SetHourglass(true);
}

void TMainForm1::EmptyTables1Click() {
  // The modules and busy_ are tested before the questions, so nobody is asked to confirm something
  // that cannot run. busy_ is tested again after Quit1Click, which may have stopped early.
  if (!phone_ || !modules_.CheckModule || !modules_.InfoModule || busy_) return;
  if (!general::Confirm("Do you wish to empty all the tables?")) return;
  if (!general::Confirm("All data will be lost. Are you sure?")) return;
  Quit1Click();
  if (busy_) return;
  // The three groups are emptied in turn and the first failure ends the command. Groups emptied
  // before it stay empty, and neither the check mark nor the status reports success.
  if (!phone_->EmptyPhoneTables()) return;
  // finance_ was released by Quit1Click, so a module is made for this one call and its pointer
  // dropped when the condition ends.
  if (!modules_.CheckModule()->EmptyFinanceTables()) return;
  if (!modules_.InfoModule()->EmptyInfoTables()) return;
  EmptyTables1->SetChecked(true);
  ShowStatus("Tables emptied");
}

void TMainForm1::Optimize1Click() {
  if (!phone_ || !modules_.CheckModule || !modules_.InfoModule || busy_) return;
  Quit1Click();
  if (busy_) return;
  // Remembers which modules were open, so that the cleanup releases just those opened for this
  // run.
  bool hadFinance = finance_ != nullptr;
  bool hadInfo = info_ != nullptr;
  if (!general::Confirm("Optimize tables?")) return;
  BeginWork("Optimizing tables...", true);
  // Must follow BeginWork, which enables the window when it opens the outermost work bracket and
  // would undo this.
  view_.SetWindowEnabled(false);
  // Runs on each way out from here on, a failed step or an exception included. Without it the
  // window could stay disabled and busy_ set.
  TFinally done([&] {
    if (!hadFinance) finance_.reset();
    if (!hadInfo) info_.reset();
    EndWork("Optimizing tables");
    view_.SetWindowEnabled(true);
  });
  // Each step runs only if the one before succeeded. The date in the hint and in the settings is
  // therefore changed only when all three modules were optimized.
  bool optimized = phone_->OptimizeTables();
  if (optimized) {
    if (!finance_) finance_ = modules_.CheckModule();
    optimized = finance_->OptimizeTables();
  }
  if (optimized) {
    if (!info_) info_ = modules_.InfoModule();
    optimized = info_->OptimizeTables();
  }
  if (!optimized) return;
  std::string today = DateToStr(Date());
  Optimize1->SetHint("Optimize tables. Last optimized at " + today);
  Optimize1->SetChecked(true);
  general::AppIni->WriteString(kMain, "Optimized", today);
}

void TMainForm1::Password1Click() {
  // The dialog leaves the typed password in WorkText. A cancelled and an unconfirmed entry both
  // lead to the question about using no password, and declining that keeps the stored one.
  if (general::RunPasswordDialog("Enter your new database password") ==
      general::TPasswordOutcome::kConfirmed) {
    // A password the settings file cannot hold is refused with a message; the old one stays.
    if (general::AppIni->WriteScrambled("Main", "GridName", general::WorkText)) {
      Password1->SetChecked(true);
    }
  } else if (general::Confirm("Use no password?")) {
    general::AppIni->WriteString("Main", "GridName", "");
  }
  // Emptied on every path, so the typed password does not stay in the shared variable.
  general::WorkText.clear();
}

}  // namespace app
