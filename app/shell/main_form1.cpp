/*
 * Runs the main window's logic behind a view interface and timers. The constructor builds and
 * wires the controls, FormCreate sets the start state and reads the settings, the first
 * FormActivate checks the password, and a one-shot idle timer then runs the command line. Opening
 * a work area creates finance_ or info_, and closing it releases them. BeginWork and EndWork share
 * workDepth_ and busy_, which commands test before they close areas or touch tables. Closing the
 * window leads to ShutDown, whose steps run once.
 */
#include "app/shell/main_form1.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "general/activity_log.h"
#include "general/date_utils.h"
#include "general/file_utils.h"
#include "general/general_state.h"
#include "general/input_dialogs.h"
#include "general/messages.h"
#include "general/password_dialog.h"
#include "general/settings_file.h"
#include "general/text_utils.h"
#include "platform/rtl/app_paths.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"
#include "platform/ui/ui.h"

namespace app {

TMainForm1* MainForm1 = nullptr;

namespace {

constexpr int32_t kSecondMs = 1000;
constexpr int32_t kHangUpMs = 5000;

// Prefers the library exception's own message to what().
std::string ErrorText(const std::exception& Error) {
  if (const auto* error = dynamic_cast<const Exception*>(&Error)) return error->Message();
  return Error.what();
}

void DefaultCursor() {
  if (UiInstalled()) Ui().SetScreenCursor(crDefault);
}

}  // namespace

TMainForm1::TMainForm1(IMainView& View, ITimerSource& Timers, const TShellModules& Modules)
    : view_(View), timers_(Timers), modules_(Modules) {
  BuildMenus();
  Image1.SetCaption("Image1");
  SQLGroupBox1.SetCaption("Enter the SQL statement. Do not use order by for live queries");
  SQLGroupBox1.SetVisible(false);
  OpenButton.SetCaption("Open");
  TempButton1.SetCaption("Temp");
  ExecButton.SetCaption("Exec");
  Return1.SetCaption("Return");
  Return1.SetHint("Enter key runs the query");
  BitBtn2.SetCaption("Cancel");
  CopyButton.SetCaption("Use Saved");
  CopyButton.SetVisible(false);
  ExitButton.SetCaption("Exit");
  ExitButton.SetHint("Closes everything and exits to Windows");
  EStopButton.SetCaption("Stop");
  EStopButton.SetHint("Stops the process");
  EStopButton.SetVisible(false);
  Quit2.SetCaption("Quit");
  Quit2.SetHint("Closes and saves all tables. It is good to close tables to preserve data.");
  Quit2.SetVisible(false);
  Quit2.SetEnabled(false);
  PrevButton.SetCaption("Prev");
  PrevButton.SetHint("Views the previous window");
  PrevButton.SetVisible(false);
  timer2_ = timers_.NewTimer();
  timer3_ = timers_.NewTimer();
  timer4_ = timers_.NewTimer();
  idleTimer_ = timers_.NewTimer();
  WireCommands();
  // Set before the hooks run, so a hook can already reach the form through MainForm1. The hooks
  // come after WireCommands and can therefore replace a handler set there.
  MainForm1 = this;
  for (const auto& hook : modules_.MenuHooks) hook(*this);
}

TMainForm1::~TMainForm1() {
  // Cleared only while it still points to this form, so destroying an older form does not hide a
  // newer one.
  if (MainForm1 == this) MainForm1 = nullptr;
}

void TMainForm1::SetStatusText(int Panel, const std::string& Text) {
  // at() throws for a panel number out of range, so the plain index below needs no check.
  // Unchanged text raises no notice, which spares a repaint when the clock text is the same as a
  // second ago.
  if (panels_.at(Panel) == Text) return;
  panels_[Panel] = Text;
  if (OnStatusChange) OnStatusChange(Panel);
}

void TMainForm1::SetApplicationTitle(const std::string& Title) {
  applicationTitle_ = Title;
  view_.SetApplicationTitle(Title);
}

// --- Life cycle ---

void TMainForm1::FormCreate() {
  ViewQuery1->SetEnabled(false);
  clockStart_ = Now();
  Tables1->SetEnabled(false);
  general::SetHourglass(false);
  Hangup1->SetEnabled(false);
  ShowElapsedTime();
  timer3_->Start(kSecondMs, [this] { timer3timer(); });
  checkQueryFile_ = general::AppDir + "\\" + kCheckQueryFile;
  infoQueryFile_ = general::AppDir + "\\" + kInfoQueryFile;
  Label7.SetCaption("Version " + general::VersionText);
  InfoTables1->SetEnabled(false);
  Checkstatement1->SetEnabled(false);
  Checks3->SetEnabled(false);
  firstActivation_ = true;
  childForms_.clear();
  currentForm_ = nullptr;
  tableCode_ = 0;
  workDepth_ = 0;
  commandLetter_ = ' ';
  view_.SetPickerDate(Date());
  busy_ = false;
  shutDownDone_ = false;
  if (modules_.PhoneModules) {
    // A phone module that fails to start is reported and phone_ stays null. The program goes on
    // without it, which is why later uses of phone_ test it first.
    try {
      phone_ = modules_.PhoneModules();
      Directory1->SetHint("Change the database directory. Current directory: " +
                          phone_->DatabaseDirectory());
    } catch (const std::exception& Error) {
      phone_.reset();
      general::LogAndShowError(ErrorText(Error));
    }
  }
  ReadMainSettings();
  // ReadMainSettings has just filled these four values, so the test must follow it. Mail is
  // offered only when none of them is blank.
  bool mail = !general::IsBlank(from_) && !general::IsBlank(yourName_) &&
              !general::IsBlank(host_) && !general::IsBlank(localHost_);
  email3->SetEnabled(mail);
  Useemail1->SetEnabled(mail);
  if (phone_) phone_->ReadPhoneSettings(*this);
  timer2_->Stop();
  EnableWorkMenus(false);
  firstDate_ = Date();
  Quit1->SetEnabled(false);
  Quit2.SetEnabled(false);
}

// Loads what the menu commands store. The section and key names are repeated there, so a key
// renamed in one place must be renamed in the other.
void TMainForm1::ReadMainSettings() {
  general::TMemIniFile& ini = *general::AppIni;
  const char* main = "Main_section";
  Useseconds1->SetChecked(ini.ReadBool(main, "UseSeconds", true));
  Usehs1->SetChecked(ini.ReadBool(main, "Usehs", false));
  Optimize1->SetHint("Optimize tables. Last optimized at " +
                     ini.ReadString(main, "Optimized", DateToStr(Date())));
  general::AltBrowser = ini.ReadString(main, "alt_browser", "");
  if (!general::AltBrowser.empty()) {
    Browser21->SetHint("Alternative browser = " + general::AltBrowser);
  }
  general::DefaultBrowser = ini.ReadString(main, "default_browser", "");
  if (!general::DefaultBrowser.empty()) {
    Browser1->SetHint("Default browser = " + general::DefaultBrowser);
  }
  general::ImageViewer = ini.ReadString(main, "default_image", "");
  if (!general::ImageViewer.empty()) {
    Image2->SetHint("Default image viewer = " + general::ImageViewer);
  }
  urlString_ = ini.ReadString(main, "url_string", "");
  from_ = ini.ReadString("email", "from", "");
  yourName_ = ini.ReadString("email", "YourName", "");
  host_ = ini.ReadString("email", "Host", "");
  localHost_ = ini.ReadString("email", "LocalHost", "");
  useExcep_ = ini.ReadBool(main, "use_excep", true);
  Useemail1->SetChecked(useExcep_);
}

// Runs at each activation and also from ResetClock1Click, so the steps up to the password check
// must bear repeating.
void TMainForm1::FormActivate() {
  // Shown at start-up; a later activation (a menu or dialog closing) leaves it as it is.
  if (firstActivation_) Image1.SetVisible(true);
  // With the error flag set, the program closes itself a second later through Timer2Timer; if the
  // flag is clear by a later activation, that timer is stopped.
  if (general::ErrorFlag) {
    timer2_->Start(kSecondMs, [this] { Timer2Timer(); });
  } else {
    timer2_->Stop();
  }
  ViewSaved1->SetEnabled(general::FileExists(checkQueryFile_));
  ViewInfoSaved1->SetEnabled(general::FileExists(infoQueryFile_));
  if (!timer3_->Active()) timer3_->Start(kSecondMs, [this] { timer3timer(); });
  PrevButton.SetVisible(currentForm_ != nullptr);
  PrevButton.SetEnabled(currentForm_ != nullptr);
  Quit2.SetVisible(true);
  PriorMonthBudget1->SetEnabled(MonthlyBudget1->Checked() || PriorMonthBudget1->Checked());
  // The password dialog's own closing activates the window again; the check runs once.
  if (!firstActivation_ || passwordChecked_) return;
  passwordChecked_ = true;
  workStart_ = Now();
  CheckDatabasePassword();
  // A refused password closes the window, and ShutDown may have run by the time the check returns.
  // Starting the idle timer then would run the command line in a program that has been shut down.
  if (shutDownDone_) return;
  // A zero interval puts IdleEvent off until activation has returned to the message loop. The
  // timer stops itself first, so this runs once.
  idleTimer_->Start(0, [this] {
    idleTimer_->Stop();
    IdleEvent();
  });
}

// Asks again while the entry is not confirmed, but gives just one try at the right password. A
// cancel closes the window silently and a wrong password closes it with a message; without a
// stored password nothing is asked.
void TMainForm1::CheckDatabasePassword() {
  std::string stored = general::AppIni->ReadScrambled("Main", "GridName", "");
  if (general::IsBlank(stored)) return;
  general::TPasswordOutcome outcome;
  do {
    outcome = general::RunPasswordDialog("Enter your database password");
  } while (outcome == general::TPasswordOutcome::kNotConfirmed);
  bool cancelled = outcome == general::TPasswordOutcome::kCancelled;
  bool same = !cancelled && general::WorkText == stored;
  general::WorkText.clear();
  if (same) return;
  if (!cancelled) general::LogAndShowError("Invalid password!");
  view_.CloseWindow();
}

void TMainForm1::IdleEvent() {
  if (phone_) phone_->RefreshModemState(*this);
  // Ends the start-up stage: from here on FormActivate no longer shows the image or checks the
  // password.
  firstActivation_ = false;
  general::LogActivity("New run version: " + general::VersionText);
  RunCommandLine();
}

void TMainForm1::RunCommandLine() {
  std::string argument = ParamCount() > 0 ? ParamStr(1) : std::string();
  // The letter is the argument's second character, after a switch sign: "/c" gives 'C' and "-info"
  // gives 'I'. An argument of one character is ignored.
  if (argument.size() > 1) {
    // The cast is needed because toupper is undefined for negative char values. The letter is kept
    // in a member so that Checks4Click can tell 'T' from 'C'.
    commandLetter_ = static_cast<char>(std::toupper(static_cast<unsigned char>(argument[1])));
    if (commandLetter_ == 'C' || commandLetter_ == 'T') {
      Checks4Click();
      return;
    }
    if (commandLetter_ == 'I') {
      Info1Click();
      return;
    }
  }
  general::SetHourglass(true);
}

void TMainForm1::timer3timer() {
  ShowElapsedTime();
}

void TMainForm1::Timer2Timer() {
  timer2_->Stop();
  // Cleared so that work still marked as running does not hold up this forced close.
  busy_ = false;
  ClosingForm();
}

void TMainForm1::SetTimeCaption(bool ShiftHeld) {
  if (!ShiftHeld) ShowElapsedTime();
}

// Does not interrupt work by itself: it raises kill_ and takes one level off the work bracket.
// With workDepth_ 1, busy_ becomes false; with 2 the depth falls to 1 and busy_ stays true, so
// callers must test busy_ afterwards.
void TMainForm1::DoKill() {
  kill_ = true;
  EStopButton.SetVisible(false);
  ExitButton.SetVisible(true);
  Stop1->SetEnabled(false);
  EndWork("");
}

void TMainForm1::ClosingForm() {
  // Disabled first, so that a second click cannot ask for another close.
  ExitButton.SetEnabled(false);
  view_.CloseWindow();
}

// Closing is always allowed; the query is used to shut down while the window still exists.
// CloseForm does the same for a close that came without a query.
bool TMainForm1::close_query() {
  if (!shutDownDone_) ShutDown();
  return true;
}

void TMainForm1::CloseForm() {
  if (!shutDownDone_) ShutDown();
}

// Windows and modules are closed before the timers stop and the settings file is written, so that
// settings changed while closing are still saved.
void TMainForm1::ShutDown() {
  if (shutDownDone_) return;
  DoKill();
  CloseAllForms();
  CloseChecks();
  SetInfoOpen(false);
  if (phone_) phone_->ClosePhoneTimeWindow();
  if (modules_.TextViewer) {
    if (ITextViewer* viewer = modules_.TextViewer(false)) viewer->CloseViewer();
  }
  kill_ = true;
  childForms_.clear();
  childForms_.shrink_to_fit();
  timer2_->Stop();
  timer3_->Stop();
  timer4_->Stop();
  idleTimer_->Stop();
  general::AppIni->UpdateFile();
  general::LogActivity("Program Closed");
  shutDownDone_ = true;
  busy_ = false;
}

// --- Work areas ---

bool TMainForm1::OpenCheckModule() {
  if (finance_) return true;
  if (!modules_.CheckModule) return false;
  try {
    finance_ = modules_.CheckModule();
  } catch (const std::exception& Error) {
    finance_.reset();
    general::LogAndShowError(ErrorText(Error));
  }
  return finance_ != nullptr;
}

void TMainForm1::Checks4Click() {
  // Closes the Info area before the toggle, so the two areas are not open together.
  SetInfoOpen(false);
  if (!general::ToggleMenuItem(*Checks4)) {
    DoKill();
    // The area stays open while nested work still runs, since that work may be using finance_.
    if (!busy_) {
      CloseAllForms();
      CloseChecks();
    }
    return;
  }
  general::SetSqlWaitCursor(false);
  ShowElapsedTime();
  // Kept so that a failed start puts back the title as well as the check mark.
  std::string title = applicationTitle_;
  SetApplicationTitle("Checks");
  if (!OpenCheckModule()) {
    Checks4->SetChecked(false);
    SetApplicationTitle(title);
    general::SetHourglass(true);
    return;
  }
  if (finance_->DollarOnly()) {
    BudgetTotal1->SetEnabled(false);
    BudgetDollar1->SetChecked(true);
  } else {
    BudgetTotal1->SetChecked(true);
  }
  PrevButton.SetVisible(false);
  // Has to follow OpenCheckModule, because it looks into finance_ to decide whether Query2 is
  // enabled.
  EnableWorkMenus(true);
  if (commandLetter_ == 'T') {
    DefaultCursor();
  } else {
    general::SetHourglass(true);
  }
  if ((finance_->AdvanceDue() || commandLetter_ == 'T') && modules_.EntryForm) {
    modules_.EntryForm(*Transaction1);
  }
}

void TMainForm1::CloseChecks() {
  general::AppIni->UpdateFile();
  if (phone_) phone_->ClosePhoneTimeWindow();
  CloseAllForms();
  Checks4->SetChecked(false);
  EnableWorkMenus(false);
  // Released last: the windows closed above may still be showing its data.
  finance_.reset();
}

void TMainForm1::Info1Click() {
  Quit1Click();
  // Quit1Click has already unchecked Info1 unless work is still running, so the toggle normally
  // checks it and the area opens anew. The branch below is for an Info1 left checked because Quit
  // stopped early.
  if (!general::ToggleMenuItem(*Info1)) {
    DoKill();
    if (!busy_) {
      CloseAllForms();
      SetInfoOpen(false);
    }
    return;
  }
  general::SetSqlWaitCursor(false);
  if (OneWindow1->Checked()) CloseAllForms();
  if (SetInfoOpen(true)) {
    PrevButton.SetVisible(false);
    SetApplicationTitle("Info");
    if (modules_.InfoForm) ShowChildForm(modules_.InfoForm());
  }
  general::SetHourglass(true);
}

// Opens or closes the Info area; both ways first save the settings and close all child windows.
// Returns whether the area is open afterwards.
bool TMainForm1::SetInfoOpen(bool Open) {
  general::AppIni->UpdateFile();
  if (phone_) phone_->ClosePhoneTimeWindow();
  CloseAllForms();
  ShowElapsedTime();
  if (!Open) {
    info_.reset();
  } else if (!info_ && modules_.InfoModule) {
    try {
      info_ = modules_.InfoModule();
    } catch (const std::exception& Error) {
      info_.reset();
      general::LogAndShowError(ErrorText(Error));
    }
  }
  // The mark follows the module and not the request, so a failed opening leaves Info1 unchecked
  // and its tables menu disabled.
  Info1->SetChecked(Open && info_ != nullptr);
  bool quit = Info1->Checked() || Checks4->Checked();
  Quit1->SetEnabled(quit);
  Quit2.SetEnabled(quit);
  InfoTables1->SetEnabled(Info1->Checked());
  return info_ != nullptr;
}

void TMainForm1::EnableWorkMenus(bool On) {
  Query1->SetEnabled(On);
  Checks3->SetEnabled(On);
  Tables1->SetEnabled(On);
  Trades1->SetEnabled(On);
  Checkstatement1->SetEnabled(On);
  // Quit stays enabled while either area is open, so closing Checks must not disable it under an
  // open Info.
  bool quit = On || Info1->Checked();
  Quit1->SetEnabled(quit);
  Quit2.SetEnabled(quit);
  if (On && finance_) {
    Query2->SetEnabled(!finance_->RegisterQuery().DataSet().IsEmpty());
    Temp1->SetEnabled(true);
  }
}

void TMainForm1::Quit1Click() {
  // Started before the busy test, so the hang-up follows in five seconds even when Quit stops
  // early. The handler is called directly because Click() would ignore it while Hangup1 is
  // disabled.
  timer4_->Start(kHangUpMs, [this] {
    timer4_->Stop();
    if (Hangup1->OnClick) Hangup1->OnClick();
  });
  DoKill();
  if (busy_) return;
  CloseAllForms();
  CloseChecks();
  SetInfoOpen(false);
  SetApplicationTitle("Dozavodir");
  view_.ShowWindow();
  Image1.SetVisible(true);
}

// --- Child windows and table codes ---

void TMainForm1::ShowChildForm(IChildForm* Form) {
  // Null is accepted, so callers can pass on the result of TableForm or a module's maker
  // unchecked.
  if (Form == nullptr) return;
  // A window is listed once however often it is shown; a second entry would leave a stale pointer
  // behind when ForgetChildForm removes the first.
  if (std::find(childForms_.begin(), childForms_.end(), Form) == childForms_.end()) {
    childForms_.push_back(Form);
    childForms_.shrink_to_fit();
  }
  currentForm_ = Form;
  Form->ShowForm();
}

// Drops the pointers to a window that is closing. CloseAllForms relies on this: its loop goes on
// only as the list shrinks.
void TMainForm1::ForgetChildForm(IChildForm* Form) {
  auto found = std::find(childForms_.begin(), childForms_.end(), Form);
  if (found != childForms_.end()) childForms_.erase(found);
  if (currentForm_ == Form) currentForm_ = nullptr;
  view_.ShowWindow();
}

void TMainForm1::CloseAllForms() {
  general::QuietFlag = true;
  PriorMonthBudget1->SetEnabled(MonthlyBudget1->Checked() || PriorMonthBudget1->Checked());
  PrevButton.SetVisible(false);
  currentForm_ = nullptr;
  // Closes the window added last first. With three windows, if the third refuses, the loop ends
  // and the other two stay open as well.
  while (!childForms_.empty()) {
    IChildForm* last = childForms_.back();
    std::size_t count = childForms_.size();
    last->CloseForm();
    // A window that refuses to close stays in the list; the loop must not spin on it.
    if (childForms_.size() == count && childForms_.back() == last) break;
  }
  childForms_.shrink_to_fit();
  general::QuietFlag = false;
}

void TMainForm1::ClickForm(bool Sender) {
  Quit2.SetVisible(Sender);
  bool prev = currentForm_ != nullptr && Sender;
  PrevButton.SetVisible(prev);
  PrevButton.SetEnabled(prev);
}

void TMainForm1::PrevClick() {
  if (currentForm_ != nullptr) currentForm_->ShowForm();
}

IChildForm* TMainForm1::TableForm(int Code) {
  // find() leaves the map as it is, where the index operator would add an empty entry for an
  // unknown code.
  auto found = modules_.TableForms.find(Code);
  if (found == modules_.TableForms.end() || !found->second) return nullptr;
  return found->second();
}

void TMainForm1::ShowTableForm() {
  // Closing comes before TableForm is asked, so the window about to be shown is not among those
  // closed.
  if (OneWindow1->Checked()) CloseAllForms();
  ShowChildForm(TableForm(tableCode_));
}

void TMainForm1::SelectTable(int Code) {
  if (finance_) finance_->SelectTable(Code, true);
  // Recorded even without finance_, because ShowTableForm picks the window by it; selecting must
  // therefore come before showing.
  tableCode_ = Code;
}

void TMainForm1::TableMenuClick(int Code) {
  SelectTable(Code);
  ShowTableForm();
}

void TMainForm1::Query2Click() {
  if (!finance_) return;
  TDataSet& query = finance_->RegisterQuery().DataSet();
  // An open query without rows is closed, and the next test then returns, so no empty window is
  // shown.
  if (query.Active() && query.IsEmpty()) query.Close();
  if (!query.Active()) return;
  TableMenuClick(17);
}

void TMainForm1::Phone2Click() {
  Phone2->SetChecked(true);
  if (!Checks4->Checked()) Checks4Click();
  // Opening Checks just above can fail, so an earlier click is no proof that finance_ exists.
  if (!finance_) return;
  TableMenuClick(18);
}

void TMainForm1::Temp1Click(bool FromMenu) {
  if (!FromMenu) general::SetHourglass(true);
  TableMenuClick(13);
}

void TMainForm1::ShowTableDisplay() {
  try {
    if (OneWindow1->Checked()) CloseAllForms();
    ITableDisplay* display = modules_.TableDisplay ? modules_.TableDisplay() : nullptr;
    if (display == nullptr) return;
    ShowChildForm(display);
    display->ShowPrintList();
  } catch (...) {
    // The listing is a convenience: whatever fails here leaves the program as it was.
  }
}

// --- Status, work bracket, clock ---

void TMainForm1::ShowStatus(const std::string& Message) {
  // An empty message keeps the current text; clearing the panel goes through SetStatusText.
  if (Message.empty()) return;
  general::LogActivity(Message);
  SetStatusText(1, Message);
  // Painted at once, since a long task may not return to the message loop for a while.
  view_.Repaint();
}

// Opens a work bracket, which EndWork must close. Brackets nest: only the outermost one starts the
// work time and sets the window state. SetHourglass is called with false to begin a wait and with
// true to end it.
void TMainForm1::BeginWork(const std::string& Message, bool Hourglass) {
  busy_ = true;
  ++workDepth_;
  if (workDepth_ == 1) {
    workStart_ = Now();
    if (Hourglass) {
      general::SetHourglass(false);
      view_.SetWindowEnabled(true);
    } else {
      general::SetHourglass(true);
    }
  } else if (Hourglass) {
    general::SetHourglass(false);
  }
  // Leaving out the first letter matches "Working" and "working" alike. "Optimizing tables..." has
  // neither and becomes "Working Optimizing tables...".
  ShowStatus(Message.find("orking") != std::string::npos ? Message : "Working " + Message);
}

void TMainForm1::EndWork(const std::string& Message) {
  // DoKill calls this with no work open too, so the depth must not fall below zero.
  if (workDepth_ > 0) --workDepth_;
  std::string text = Message;
  if (!general::IsBlank(text) && text.find("inished") == std::string::npos) {
    char last = text.back();
    if (last != '!' && last != '.' && last != '?') text += '.';
    // "Optimizing tables" becomes "Finished Optimizing tables. Time: 00:00:03.250" after three and
    // a quarter seconds. A text already holding "inished" is left as it is, without a time.
    text = "Finished " + text + WorkTimeText();
  }
  // An inner bracket only logs its text; busy_ stays set until the outermost one ends.
  if (workDepth_ > 0) {
    general::LogActivity(text);
    return;
  }
  busy_ = false;
  view_.SetWindowEnabled(true);
  if (!text.empty()) {
    ShowStatus(text);
    general::BeepUnlessQuiet();
  }
  DefaultCursor();
}

void TMainForm1::ShowElapsedTime() {
  // The span's time of day: a span of a day or more wraps, as a clock does.
  int64_t ms = std::llround((Now() - clockStart_) * MSecsPerDay) % MSecsPerDay;
  // The remainder keeps the sign, so a clock set back gives a negative span: one second back is
  // -1000 ms, which becomes 86,399,000 and shows 23:59:59.
  if (ms < 0) ms += MSecsPerDay;
  // For 5,025,670 ms this gives 1 hour, 23 minutes and 45 seconds, and the hundredths below are
  // 670 / 10 = 67: "01:23:45:67".
  int64_t hours = ms / 3600000;
  int64_t minutes = ms / 60000 % 60;
  int64_t seconds = ms / 1000 % 60;
  std::string text = general::TwoDigitText(static_cast<int32_t>(hours)) + ":" +
                     general::TwoDigitText(static_cast<int32_t>(minutes));
  if (Useseconds1->Checked()) {
    text += ":" + general::TwoDigitText(static_cast<int32_t>(seconds));
    // Hundredths: the fourth part counts tens of milliseconds.
    if (Usehs1->Checked())
      text += ":" + general::TwoDigitText(static_cast<int32_t>(ms % 1000 / 10));
  }
  SetStatusText(2, text);
  Label5.SetCaption(text);
}

std::string TMainForm1::WorkTimeText() {
  TDateTime now = Now();
  TDateTime span = now - workStart_;
  if (span < 0) span = 0;
  // Each reading starts the next span, so a nested finish also restarts the time its outer bracket
  // will report.
  workStart_ = now;
  return " Time: " + FormatDateTime("hh:nn:ss.zzz", span);
}

void TMainForm1::ResetClock1Click() {
  clockStart_ = Now();
  FormActivate();
}

void TMainForm1::PrepareDial() {
  if (PhoneResetClock1->Checked()) clockStart_ = Now();
  ShowElapsedTime();
}

void TMainForm1::ClearStatus1Click() {
  SetStatusText(1, "");
}

void TMainForm1::ApplyDateFormat() {
  bool us = USDate1->Checked();
  std::string format = us ? "MM/dd/yyyy" : "dd/MM/yyyy";
  // Changes a copy of the current settings and sets it back, so the other format fields keep their
  // values. The view is told last, when the new format is already in force.
  TFormatSettings settings = GetFormatSettings();
  settings.ShortDateFormat = format;
  SetFormatSettings(settings);
  USDate1->SetCaption("Date format: " + format);
  if (finance_) finance_->SetDatesLabel(us ? "Dates mm/dd" : "Dates dd/mm");
  view_.DateFormatChanged();
}

std::string TMainForm1::FontMenuHintText(bool Fixed) {
  const general::TMemIniFile& ini = *general::AppIni;
  std::string font = Fixed ? ini.ReadString("Font_section", "fixed_font", "Courier New")
                           : ini.ReadString("Font_section", "proportional_font", "Times New Roman");
  return "Change font. Default font is: " + font;
}

void TMainForm1::FontMenuHint(TMenuItem& FontItem) {
  FontItem.SetHint(FontMenuHintText(FontItem.Checked()));
}

}  // namespace app
