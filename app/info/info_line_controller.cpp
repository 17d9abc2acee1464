/*
 * Runs the commands of the information window without touching a widget: the menu items call
 * methods here, which work through the information module, the telephony module, the view and the
 * host's links. The window is either in table mode, showing the grid, or in list mode, where the
 * user picks keys level by level until the entry is found. Keys, list level and filters sit in the
 * module's shared state, and general::WorkText carries a number or target from the current line to
 * the dialing and opening calls. One timer hangs up after a dial and another polls the sound
 * player. The constructor wires the menus, FormCreate loads the saved state, FormActivate
 * refreshes it, and FormClose must run while the module still exists.
 */
#include "app/info/info_line_controller.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include "app/common/listings.h"
#include "app/common/my_db_tables.h"
#include "app/info/info_module.h"
#include "app/phone/data_module_phone.h"
#include "app/phone/phone_module.h"
#include "general/date_utils.h"
#include "general/file_operations.h"
#include "general/file_utils.h"
#include "general/general_state.h"
#include "general/input_dialogs.h"
#include "general/launcher.h"
#include "general/messages.h"
#include "general/my_string_list.h"
#include "general/settings_file.h"
#include "general/text_utils.h"
#include "platform/gui/rich_text.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/native_path.h"
#include "platform/ui/ui.h"

namespace app {

namespace {

// The settings section shared by the date picker choice, the file dialog's directory and the saved
// old key. Another name here would leave the values already stored unread.
constexpr const char* kSection = "Info_section";
constexpr const char* kNotValidNumber = "Not a valid phone number!";
constexpr const char* kChooseKey = "Choose a key. (This includes filtered out items.)";
// DateFormatChanged compares the button's caption with this text and the next one to tell a fixed
// label from a date, so both must be set through these constants.
constexpr const char* kNoDateFilter = "No Date Filter";
constexpr const char* kDateFilter = "Date filter:";
constexpr const char* kDialFirstHint = "Dial the first phone number in the line";

// The modification date of a file in local time; 0 when it cannot be read.
TDateTime FileDateOf(const std::string& FileName) {
  struct stat status {};
  if (::stat(NativeFileName(FileName).c_str(), &status) != 0) return 0;
  std::tm local{};
  if (localtime_r(&status.st_mtime, &local) == nullptr) return 0;
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become year 2024, month 1. The time
  // of day is added to the day as its fraction.
  return EncodeDate(static_cast<uint16_t>(local.tm_year + 1900),
                    static_cast<uint16_t>(local.tm_mon + 1), static_cast<uint16_t>(local.tm_mday)) +
         EncodeTime(static_cast<uint16_t>(local.tm_hour), static_cast<uint16_t>(local.tm_min),
                    static_cast<uint16_t>(local.tm_sec), 0);
}

}  // namespace

// ---- The sound player ------------------------------------------------------------------------

TSoundPlayer::~TSoundPlayer() {
  // Without this a sound still playing would go on after its player is gone, with nobody left to
  // collect the process.
  Stop();
}

// Ends the previous sound first, so one player holds at most one process. pid_ is set only after a
// successful spawn; after a failed one it stays 0, and Stop and Poll then do nothing.
bool TSoundPlayer::Start(const std::string& FileName) {
  Stop();
  pid_t pid = 0;
  if (general::SpawnProgram({Program, FileName}, pid) != 0) return false;
  pid_ = pid;
  return true;
}

void TSoundPlayer::Stop() {
  // Zero means no process. The check is needed because kill with 0 would signal the program's own
  // process group.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // Waits until the process has really ended, so that it does not stay behind as a zombie. A wait
  // broken off by a signal (EINTR) is taken up again.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // The system may give the number to another process later, so it must not be kept.
  pid_ = 0;
}

// Returns true once for a sound that ended by itself, and only then can Failed be true. It returns
// false both while the sound plays and when there is none, so a caller learns of the end from the
// one true result.
bool TSoundPlayer::Poll(bool& Failed) {
  Failed = false;
  if (pid_ <= 0) return false;
  int status = 0;
  // WNOHANG keeps the user interface from blocking: the call gives 0 while the process runs, its
  // number once it ended, and -1 on an error.
  pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == 0) return false;
  pid_ = 0;
  // A process collected elsewhere counts as failed: its outcome is unknown.
  Failed = done < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  return true;
}

// ---- Creation and life cycle -----------------------------------------------------------------

TInfoLineLogic::TInfoLineLogic(TInfoModule& Info, TPhoneModule& Phone, TDataModulePhone& Telephony,
                               IInfoLineView& View, ITimerSource& Timers, TInfoLineHost Host)
    : info_(Info),
      phone_(Phone),
      telephony_(Telephony),
      view_(View),
      timers_(Timers),
      host_(std::move(Host)),
      timer1_(Timers.NewTimer()),
      playerTimer_(Timers.NewTimer()) {
  // The menus come first, because WireCommands walks menuBar_ to give each menu title its empty
  // command.
  BuildMenus();
  WireCommands();
  wwDBGrid2.SetVisible(false);
  wwDBNavigator2.SetVisible(false);
  ListBox1.SetVisible(false);
  Memo1.SetVisible(false);
  MediaPlayer1.SetVisible(false);
  DateButton.SetCaption(kNoDateFilter);
  // The link captures this object, so FormClose or the destructor has to clear it before the logic
  // goes.
  info_.Links().OldKeysChanged = [this] { UpdateOldKeyHint(); };
}

TInfoLineLogic::~TInfoLineLogic() {
  // After FormClose the module may be gone already (the window is freed later than it closes).
  if (!closed_) info_.Links().OldKeysChanged = nullptr;
  // The global may point at a member of this object and would dangle after the destruction.
  // Another window's item is left alone.
  if (general::CurrentMenuItem == &FieldsDef1) general::CurrentMenuItem = nullptr;
  // The players's process ends with the window.
  player_.Stop();
}

void TInfoLineLogic::BuildMenus() {
  menuBar_ = {
      {&Keys1,
       {&FindKey1, &FindPhone1, &FindKey21, &Key3Find1, &KeywordOR1, &KeywordAND1, &DateFind1,
        &FindOldKey1, &SetOldKey1, &FindSavedOldKey1, &Add1, &AddOne1, &Write1, &Writepart1, &File1,
        &ChangeFileDate1}},
      {&Dialing1, {&DialFirst1,  &DialSecond1, &DialThird1,     &HangUp1,         &Internet1,
                   &AltBrowser1, &Play1,       &RunFile1,       &ViewImage1,      &DoubleClick1,
                   &DialBeeper1, &DialCode1,   &DialFirstCode1, &DialSecondCode1, &DialThirdCode1,
                   &DialHome1,   &One1,        &TimerHangup1,   &DialAccess1,     &DialHashes1}},
      {&Filtering1, {&Filter1, &Dates1, &ReadorMet1, &SetFilter1, &Own1}},
      {&Misc1, {&UseDateTimePicker1, &Busy1, &Age1, &AllAges1, &Print1}},
      {&Modify1,
       {&Cross1, &Changekeys1, &Country1, &DeleteKey1, &DeleteLine1, &DeleteRest1, &DeleteCross1,
        &FirstLine1, &ViewCountries1}},
      {&Phone1, {&EmptyPhone1, &AddtoPhone1, &AddNumber1, &ViewPhone1, &PhoneTable1}},
      {&Help1, {&FieldsDef1, &Help2}},
  };
  // DateFind1, File1 and ChangeFileDate1 stay out of the group. The marks of the first two are
  // settings of their own, which must survive the choice of another command.
  TMenuItem::MakeRadioGroup({&FindKey1, &FindPhone1, &FindKey21, &Key3Find1, &KeywordOR1,
                             &KeywordAND1, &FindOldKey1, &SetOldKey1, &FindSavedOldKey1, &Add1,
                             &AddOne1, &Write1, &Writepart1});
  // DoubleClick1, TimerHangup1 and DialAccess1 are left out, as their marks are options that hold
  // beside the chosen command. DialFirst1Click and Grid1DblClick read the marks of this group to
  // learn what was chosen.
  TMenuItem::MakeRadioGroup({&DialFirst1, &DialSecond1, &DialThird1, &HangUp1, &Internet1,
                             &AltBrowser1, &Play1, &RunFile1, &ViewImage1, &DialBeeper1, &DialCode1,
                             &DialFirstCode1, &DialSecondCode1, &DialThirdCode1, &DialHome1,
                             &One1});
  TMenuItem::MakeRadioGroup({&Cross1, &Changekeys1, &Country1, &DeleteKey1, &DeleteLine1,
                             &DeleteRest1, &DeleteCross1, &FirstLine1});
  Keys1.SetHint("Find using the keys");
  Dialing1.SetHint("Dialing the phone number");
  Filtering1.SetHint("Set various filters and views");
  Phone1.SetHint("Manage your printed phone book");
  DialFirst1.SetHint(kDialFirstHint);
  TimerHangup1.SetChecked(true);
}

void TInfoLineLogic::WireCommands() {
  // A radio item chosen from the menu shows its check mark; the command may then set it by its
  // outcome.
  auto on = [](TMenuItem& Item, std::function<void()> Command) {
    Item.OnClick = [&Item, Command = std::move(Command)] {
      // The mark must be set before the command runs: DialFirst1Click reads the marks to find
      // which number to dial and does not set DialFirst1 itself.
      if (Item.InRadioGroup()) Item.SetChecked(true);
      Command();
    };
  };
  on(FindKey1, [this] { FindKey1Click(); });
  on(FindPhone1, [this] { FindPhone1Click(); });
  on(FindKey21, [this] { FindKey21Click(); });
  on(Key3Find1, [this] { Key3Find1Click(); });
  on(KeywordOR1, [this] { KeywordOR1Click(); });
  on(KeywordAND1, [this] { KeywordAND1Click(); });
  on(DateFind1, [this] { DateFind1Click(); });
  on(FindOldKey1, [this] { FindOldKey1Click(); });
  // True saves the keys in the settings file; FormClose passes false and keeps them in the
  // module's state instead.
  on(SetOldKey1, [this] { SetOldKey1Click(true); });
  on(FindSavedOldKey1, [this] { FindSavedOldKey1Click(); });
  on(Add1, [this] { Add1Click(false); });
  on(AddOne1, [this] { Add1Click(true); });
  on(Write1, [this] { Write1Click(); });
  on(Writepart1, [this] { Writepart1Click(); });
  on(File1, [this] { File1Click(); });
  on(ChangeFileDate1, [this] { ChangeFileDate1Click(); });

  on(DialFirst1, [this] { DialFirst1Click(1); });
  on(DialSecond1, [this] { DialFirst1Click(2); });
  on(DialThird1, [this] { DialFirst1Click(3); });
  on(HangUp1, [this] { HangUp1Click(); });
  on(Internet1, [this] { Internet1Click(false); });
  on(AltBrowser1, [this] { Internet1Click(true); });
  on(Play1, [this] { Play1Click(); });
  on(RunFile1, [this] { RunFile1Click(); });
  on(ViewImage1, [this] { ViewImage1Click(); });
  on(DoubleClick1, [this] { general::ToggleMenuItem(DoubleClick1); });
  on(DialBeeper1, [this] { DialBeeper1Click(); });
  on(DialCode1, [this] { DialCode1Click(); });
  on(DialFirstCode1, [this] { DialCodeToken(1); });
  on(DialSecondCode1, [this] { DialCodeToken(2); });
  on(DialThirdCode1, [this] { DialCodeToken(3); });
  on(DialHome1, [this] { DialHome1Click(); });
  on(One1, [this] { One1Click(); });
  on(TimerHangup1, [this] { TimerHangup1Click(); });
  on(DialAccess1, [this] { DialAccess1Click(); });
  on(DialHashes1, [this] { DialHashes1Click(); });

  on(Filter1, [this] { Filter1Click(); });
  on(Dates1, [this] { Dates1Click(); });
  on(ReadorMet1, [this] { ReadorMet1Click(); });
  on(SetFilter1, [this] { SetFilter1Click(); });
  on(Own1, [this] { Own1Click(); });

  on(UseDateTimePicker1, [this] { UseDateTimePicker1Click(); });
  on(Busy1, [this] { Busy1Click(); });
  on(Age1, [this] { Age1Click(); });
  on(AllAges1, [this] { AllAges1Click(); });
  on(Print1, [this] { view_.PrintGrid(); });

  on(Cross1, [this] { Cross1Click(); });
  on(Changekeys1, [this] { Changekeys1Click(); });
  on(Country1, [this] { Country1Click(); });
  on(DeleteKey1, [this] { DeleteKey1Click(); });
  on(DeleteLine1, [this] { DeleteLine1Click(false); });
  on(DeleteRest1, [this] { DeleteLine1Click(true); });
  on(DeleteCross1, [this] { DeleteCross1Click(); });
  on(FirstLine1, [this] { FirstLine1Click(); });
  on(ViewCountries1, [this] {
    if (host_.ShowCountries) host_.ShowCountries();
  });

  on(EmptyPhone1, [this] { EmptyPhone1Click(); });
  on(AddtoPhone1, [this] { AddtoPhone1Click(false); });
  on(AddNumber1, [this] { AddtoPhone1Click(true); });
  on(ViewPhone1, [this] { ViewPhone1Click(); });
  on(PhoneTable1, [this] { PhoneTable1Click(); });
  on(FieldsDef1, [this] { FieldsDef1Click(); });
  on(Help2, [this] { Help2Click(); });
  // The menus themselves open; they run nothing.
  for (TMenu& menu : menuBar_) menu.Menu->OnClick = [] {};
  DateButton.OnClick = [this] { FormClick(); };
}

// Takes the check marks from the module's state, the table and the settings instead of resetting
// them, so filters set before the window was made show correctly. UpdateDateButton comes last,
// because its caption depends on the marks of SetFilter1 and Dates1.
void TInfoLineLogic::FormCreate() {
  TInfoState& state = info_.State();
  skip_ = false;
  EnableCodeDialing(false);
  HangUp1.SetEnabled(false);
  view_.SetListItems({}, listColumns_);
  Dialing1.SetEnabled(host_.PhoneMenuEnabled ? host_.PhoneMenuEnabled() : false);
  ReadorMet1.SetChecked(state.ReadOnly);
  Own1.SetChecked(state.OwnOnly);
  Dates1.SetChecked(state.DateFilter != 0);
  // A stored filter date of 0 means no date filter; the picker then starts at today.
  workingDate_ = Dates1.Checked() ? state.DateFilter : Date();
  view_.SetPickerDate(workingDate_);
  SetFilter1.SetChecked(info_.Info().Filtered());
  UpdateFindCaptions();
  UseDateTimePicker1.SetChecked(general::AppIni->ReadBool(kSection, "Date_Picker", false));
  // The host's link has precedence over the phone module's own code. The value is read once here,
  // so DialAccess1Click dials what the hint shows.
  accessCode_ = info_.Links().AccessCode ? info_.Links().AccessCode() : phone_.DialCodes().Access;
  DialAccess1.SetEnabled(true);
  DialAccess1.SetHint("Dials the access code: " + accessCode_);
  view_.SetGridDatePicker(UseDateTimePicker1.Checked());
  UpdateOldKeyHint();
  UpdateDateButton();
}

// Commands that open a dialog set skip_ beforehand, and the next activation is then passed over
// once. Otherwise coming back from the dialog would hide the memo and read the group's country
// code again in the middle of the command.
void TInfoLineLogic::FormActivate() {
  AltBrowser1.SetEnabled(!general::DefaultBrowser.empty());
  if (skip_) {
    skip_ = false;
    return;
  }
  FormClick();
  // Comes before the hint, which is built from the country code read here.
  info_.ReadGroupCountryCode();
  UpdateDialFirstHint();
  TStoreTable& phone = info_.Phone();
  ViewPhone1.SetEnabled(phone.Active() && !phone.IsEmpty());
}

// Ends the window's calls, sounds and edits, then lets the host forget it. closed_ is set first:
// DoKeyDown checks it after its wait, and the destructor then leaves the module alone.
void TInfoLineLogic::FormClose() {
  closed_ = true;
  info_.Links().OldKeysChanged = nullptr;
  if (HangUp1.Enabled()) telephony_.HangUpAndMark(&HangUp1);
  timer1_->Stop();
  StopPlaying();
  // Remembers the keys of the current line in O1 to O3, so that Find old key can return to this
  // entry. It has to happen while the table still stands on that line.
  SetOldKey1Click(false);
  general::AppIni->WriteBool(kSection, "Date_Picker", UseDateTimePicker1.Checked());
  CloseButtonClick();
  // Both the quiet flag and the table's working state are shared with the rest of the program, so
  // they are put back on the normal way out and in the catch block alike. For SetDataSetBusy,
  // false begins a stretch of table work and true ends it.
  general::QuietFlag = true;
  SetDataSetBusy(info_.Info(), false);
  try {
    view_.ResetFilterDialog();
    if (host_.ForgetWindow) host_.ForgetWindow();
  } catch (...) {
    SetDataSetBusy(info_.Info(), true);
    general::QuietFlag = false;
    throw;
  }
  SetDataSetBusy(info_.Info(), true);
  general::QuietFlag = false;
}

// Puts away the extra views without closing the window; FormClose and Help2Click both use it. A
// change still being edited in the grid is posted here, so that leaving does not lose it.
void TInfoLineLogic::CloseButtonClick() {
  wwDBGrid2.SetVisible(false);
  wwDBNavigator2.SetVisible(false);
  PhoneTable1.SetChecked(false);
  PostIfEditing(info_.Info());
  Memo1.SetText("");
  Memo1.SetVisible(false);
  // Only the window's own item: another window's may be gone by now.
  if (general::CurrentMenuItem == &FieldsDef1) {
    FieldsDef1.SetChecked(false);
    general::CurrentMenuItem = nullptr;
  }
}

void TInfoLineLogic::FormClick() {
  Memo1.SetVisible(false);
  UpdateDateButton();
  FieldsDef1.SetChecked(false);
}

void TInfoLineLogic::GoMain() {
  if (host_.ShowMainWindow) host_.ShowMainWindow();
}

void TInfoLineLogic::ShowStatus(const std::string& Message) {
  if (host_.ShowStatus) host_.ShowStatus(Message);
}

// Looks the name up through fields of the phone module: the code goes into phone_.CountryCode and
// the name comes back in phone_.CountryName. A call therefore overwrites the module's current
// country, except with an empty code, which returns early.
std::string TInfoLineLogic::CountryName() {
  if (info_.CountryCode().empty()) return "";
  phone_.CountryCode = info_.CountryCode();
  phone_.LookupCountryName();
  return phone_.CountryName;
}

void TInfoLineLogic::UpdateDialFirstHint() {
  DialFirst1.SetHint(info_.CountryCode().empty()
                         ? std::string(kDialFirstHint)
                         : std::string(kDialFirstHint) + " for: " + CountryName());
}

// Shows the keys held in memory, not those in the settings file. The module calls it through its
// OldKeysChanged link, and SetOldKey1Click calls it directly.
void TInfoLineLogic::UpdateOldKeyHint() {
  const TInfoState& state = info_.State();
  FindOldKey1.SetHint("Find old key " + state.O1 + " " + state.O2 + " " + state.O3);
}

// Each item searches below a key already chosen, so it needs the keys above it. With K1 "Work" and
// K2 empty, the items read "Find Work", enabled, and "Find key3", disabled; with K2 "Bank" the
// second becomes "Find Bank", enabled.
void TInfoLineLogic::UpdateFindCaptions() {
  const TInfoState& state = info_.State();
  FindPhone1.SetEnabled(!state.K1.empty());
  FindPhone1.SetCaption(state.K1.empty() ? "Find key2" : "Find " + state.K1);
  FindKey21.SetEnabled(!state.K1.empty() && !state.K2.empty());
  FindKey21.SetCaption(state.K1.empty() || state.K2.empty() ? "Find key3" : "Find " + state.K2);
}

// Changes the captions alone; whether the items are enabled stays as UpdateFindCaptions last left
// it.
void TInfoLineLogic::CaptionsFromKeys() {
  const TInfoState& state = info_.State();
  FindPhone1.SetCaption("Find " + state.K1);
  FindKey21.SetCaption("Find " + state.K2);
}

// ---- Modes and the key list ------------------------------------------------------------------

void TInfoLineLogic::SetTableMode(bool Table) {
  // True shows the grid with its navigator and searches, false the key list. The four menus below
  // work on the table's current line, so they are disabled while the list stands in its place.
  tableMode_ = Table;
  for (TMenuItem* menu : {&Keys1, &Filtering1, &Modify1, &Phone1}) menu->SetEnabled(Table);
  // The dialing menu also needs a modem, as the main window's phone menu does.
  Dialing1.SetEnabled(Table && (!host_.PhoneMenuEnabled || host_.PhoneMenuEnabled()));
  if (host_.EnableQueryItems) host_.EnableQueryItems(Table);
  ListBox1.SetVisible(!Table);
  if (Table) {
    // Also makes the grid visible again, which is why only the other branch sets that directly.
    EndWorkAndRefresh(true);
  } else {
    wwDBGrid1.SetVisible(false);
  }
  for (TControl* control :
       {&wwDBNavigator1, &wwIncrementalSearch1, &wwIncrementalSearch2, &wwIncrementalSearch3}) {
    control->SetVisible(Table);
  }
}

// Captions is false for callers that set the captions themselves or leave the keys alone. The
// table work is ended before the grid is attached again, so the grid reads a table that is ready.
void TInfoLineLogic::EndWorkAndRefresh(bool Captions) {
  SetDataSetBusy(info_.Info(), true);
  if (Captions) UpdateFindCaptions();
  view_.ReattachGrid();
  wwDBGrid1.SetVisible(true);
}

void TInfoLineLogic::ShowNextKeyList() {
  Internet1.SetChecked(false);
  // Key levels are listed in four columns; the cross key and keyword lists set 1 before they are
  // shown.
  listColumns_ = 4;
  TInfoState& state = info_.State();
  // The rows are checked besides the result, so an empty list is not put up: the window goes back
  // to the table, where the user can carry on.
  if (info_.ListKeyLevel() && !state.ListRows.empty()) {
    view_.SetListItems(state.KeyList, listColumns_);
    ShowStatus("Number of items is " + std::to_string(state.ListRows.size()));
    SetTableMode(false);
    view_.FocusList();
  } else {
    SetTableMode(true);
  }
}

void TInfoLineLogic::ShowSingleColumnList(bool Found) {
  TInfoState& state = info_.State();
  if (Found && !state.ListRows.empty()) {
    view_.SetListItems(state.KeyList, listColumns_);
    ShowStatus(kChooseKey);
    SetTableMode(false);
    view_.FocusList();
  } else {
    SetTableMode(true);
  }
}

void TInfoLineLogic::KeyOk(int Index) {
  // Set while the user moves through the list by keyboard, so that a selection changed by an arrow
  // key is not taken as a choice.
  if (keyboard_) return;
  TInfoState& state = info_.State();
  // Read before ChooseListItem, so the choice is judged by the level it was made on. An item taken
  // at level 1 or 2 leads to the next list; one at level 3 completes the path and leads to the
  // table.
  const int level = state.ListLevel;
  info_.ChooseListItem(Index);
  if (level < 3) {
    ShowNextKeyList();
    return;
  }
  info_.LocateCrossTarget();
  UpdateFindCaptions();
  UpdateDialFirstHint();
  SetTableMode(true);
}

void TInfoLineLogic::DoKeyDown(TListKey Key, int Index) {
  // Cleared first, because KeyOk returns at once while it is set. After an arrow key it is true
  // and KeyOk is ignored; Enter clears it here and then chooses the item, while Escape only clears
  // it.
  keyboard_ = false;
  if (host_.WaitWithEvents) host_.WaitWithEvents(1);
  // The window may have been closed by an event handled during the wait.
  if (closed_) return;
  if (Key == kKeyEnter) {
    KeyOk(Index);
  } else if (Key != kKeyEscape) {
    keyboard_ = true;
  }
}

// ---- Keys ------------------------------------------------------------------------------------

void TInfoLineLogic::FindKey1Click() {
  info_.ResetKeys();
  ShowNextKeyList();
}

void TInfoLineLogic::FindPhone1Click() {
  TInfoState& state = info_.State();
  if (state.K1.empty()) return;
  // The scope is reset before the level is set, so that the level given here is the one
  // ShowNextKeyList lists. FindKey21Click keeps the same order.
  info_.ResetKeyScope();
  state.ListLevel = 1;
  ShowNextKeyList();
}

void TInfoLineLogic::FindKey21Click() {
  TInfoState& state = info_.State();
  if (state.K1.empty() || state.K2.empty()) return;
  info_.ResetKeyScope();
  state.ListLevel = 2;
  ShowNextKeyList();
}

void TInfoLineLogic::Key3Find1Click() {
  info_.ResetKeys();
  listColumns_ = 1;
  ShowSingleColumnList(info_.ListCrossKeys());
}

// Serves both keyword searches; KeywordOr in the state tells KeywordSearch which one was asked
// for. When the dialog is cancelled, no search runs and the window keeps the mode it had.
void TInfoLineLogic::RunKeywordDialog(TInfoRecordDialog Dialog) {
  TlumMemTable& keys = info_.lumTempKeys();
  if (!keys.Active()) keys.Open();
  // The dialog edits the one keyword record.
  if (keys.IsEmpty()) {
    keys.Append();
    keys.Post();
  }
  keys.First();
  info_.State().KeywordOr = Dialog == TInfoRecordDialog::KeywordOr;
  // Set before the dialog opens, as the window is activated again when it closes.
  skip_ = true;
  const char* caption = Dialog == TInfoRecordDialog::KeywordOr
                            ? "Select keywords to find. Uses OR to find any."
                            : "Select keywords to find.  Uses AND to find all.";
  if (!view_.RunRecordDialog(Dialog, caption, UseDateTimePicker1.Checked())) return;
  listColumns_ = 1;
  ShowSingleColumnList(info_.KeywordSearch());
}

void TInfoLineLogic::KeywordOR1Click() {
  KeywordOR1.SetChecked(true);
  RunKeywordDialog(TInfoRecordDialog::KeywordOr);
}

void TInfoLineLogic::KeywordAND1Click() {
  KeywordAND1.SetChecked(true);
  RunKeywordDialog(TInfoRecordDialog::KeywordAnd);
}

void TInfoLineLogic::DateFind1Click() {
  info_.State().DateFind = general::ToggleMenuItem(DateFind1);
}

void TInfoLineLogic::FindOldKey1Click() {
  info_.GoToOldKey(false);
  CaptionsFromKeys();
  SetTableMode(true);
}

void TInfoLineLogic::SetOldKey1Click(bool FromMenu) {
  // Moves the keys of the current line into K1 to K3, from where they are stored.
  info_.ReadCurrentKeys();
  TInfoState& state = info_.State();
  // Two separate memories: the settings file, which outlasts the program and serves Find saved old
  // key, and O1 to O3 in the state, which serve Find old key.
  if (FromMenu) {
    general::AppIni->WriteString(kSection, "sel_olda1", state.K1);
    general::AppIni->WriteString(kSection, "sel_olda2", state.K2);
    general::AppIni->WriteString(kSection, "sel_olda3", state.K3);
  } else {
    state.O1 = state.K1;
    state.O2 = state.K2;
    state.O3 = state.K3;
  }
  UpdateOldKeyHint();
}

void TInfoLineLogic::FindSavedOldKey1Click() {
  info_.GoToOldKey(true);
  CaptionsFromKeys();
  SetTableMode(true);
}

// Gives the memo's words without formatting, ready for AddKeyText to wrap into lines.
std::string TInfoLineLogic::AddText(const std::string& Memo) {
  std::string text = MemoPlainText(Memo);
  general::CleanText(text);
  return text;
}

namespace {

// Whether the add dialog's record leaves Key1, Key2 or Key3 blank.
bool MissingKey(TlumMemTable& Record) {
  for (const char* key : {"Key1", "Key2", "Key3"}) {
    // A key made of blanks counts as empty too. AddKeyText tests for empty strings only and would
    // accept it.
    if (general::IsBlank(Record.FieldByName(key)->AsString())) return true;
  }
  return false;
}

}  // namespace

// Adds entries one after another until the user cancels the dialog, or just one when Once is true.
// The flushing and refreshing after the loop also run after a cancel, since earlier rounds may
// have added entries.
void TInfoLineLogic::Add1Click(bool Once) {
  TInfoState& state = info_.State();
  // PrepareEntryRecord fills in Key2 only while this is set, so the dialog offers the current
  // second key.
  state.L2 = true;
  do {
    // True takes the remembered date, which AppendInfoLine sets to that of the last line added, so
    // a series of entries keeps the date typed for the first.
    info_.PrepareEntryRecord(true);
    skip_ = true;
    TlumMemTable& record = info_.lumTempInfo();
    if (File1.Checked()) {
      // The chosen file goes into one record only; later rounds of the loop start without it.
      File1.SetChecked(false);
      record.Edit();
      // FileDateOf gives 0 for a file it cannot read. If the dialog leaves that 0 in place,
      // TakeChangeRecord replaces it with today.
      record.FieldByName("Dates")->SetAsDateTime(FileDateOf(chosenFile_));
      record.FieldByName("Memo")->SetAsString(chosenFile_);
      record.Post();
    }
    const std::string caption = info_.CountryCode().empty() ? std::string("Record being added")
                                                            : "Record being added " + CountryName();
    bool accepted =
        view_.RunRecordDialog(TInfoRecordDialog::Add, caption, UseDateTimePicker1.Checked());
    // An entry lives under all three keys. One left empty is asked for again, with everything
    // typed still in the dialog, instead of the entry being dropped without a word.
    while (accepted && MissingKey(record)) {
      general::ShowError(kMissingKeyMessage);
      accepted =
          view_.RunRecordDialog(TInfoRecordDialog::Add, caption, UseDateTimePicker1.Checked());
    }
    if (!accepted) break;
    general::SetSqlWaitCursor(false);
    // Must be read before AddKeyText, whose TakeAddRecord empties this record.
    state.TextToAdd = AddText(record.FieldByName("Memo")->AsString());
    info_.AddKeyText();
  } while (!Once);
  info_.Info().FlushBuffers();
  info_.Ukey3().FlushBuffers();
  info_.KeyPathText();
  CaptionsFromKeys();
  EndWorkAndRefresh(false);
  general::SetHourglass(true);
}

void TInfoLineLogic::Write1Click() {
  info_.CopyEntryText();
  general::PrintList->CopyAllToClipboard();
}

void TInfoLineLogic::Writepart1Click() {
  TStoreTable& table = info_.Info();
  if (table.IsEmpty()) return;
  std::string text = table.FieldByName("Text_")->AsString();
  // Copies the first word: "555-1234 Bank" gives "555-1234". Without a blank, find returns npos
  // and substr takes the whole line; a line starting with a blank gives an empty text.
  general::ClipboardSetText(text.substr(0, text.find(' ')));
}

void TInfoLineLogic::File1Click() {
  // Cleared first, so that a cancelled dialog or a file not found leaves nothing pending. The mark
  // is set again only once chosenFile_ holds a new name; Add1Click takes the mark as its sign to
  // use the file.
  File1.SetChecked(false);
  TFileDialogOptions options;
  options.Title = "Choose a file to be added to the database";
  options.InitialDir = general::AppIni->ReadText(kSection, "directory", general::AppDir);
  std::string fileName;
  if (!Ui().OpenDialog(options, fileName)) return;
  // The dialog only offers files that exist; a name typed past it must exist too.
  if (!general::FileExists(fileName)) {
    general::LogAndShowError("Cannot find file " + fileName);
    return;
  }
  general::AppIni->WriteString(kSection, "directory", general::ExtractDir(fileName));
  chosenFile_ = fileName;
  ShowStatus("File name is: " + fileName);
  File1.SetChecked(true);
}

void TInfoLineLogic::ChangeFileDate1Click() {
  TStoreTable& table = info_.Info();
  if (table.IsEmpty()) return;
  // The line's whole text serves as the file name, and the record's own date becomes the date of
  // the file. SetFileDate runs only after the user agreed.
  const std::string line = Trim(table.FieldByName("Text_")->AsString());
  const TDateTime date = table.FieldByName("Dates")->AsDateTime();
  if (general::Confirm("Change the date of " + line + " to " + DateToStr(date) + "?") &&
      general::SetFileDate(line, date)) {
    ShowStatus("Date changed");
  } else {
    ShowStatus("");
  }
}

// ---- Dialing ---------------------------------------------------------------------------------

void TInfoLineLogic::EnableCodeDialing(bool Enabled) {
  // These items send tones on a line already open, so they follow the state of the call.
  // DialAccess1 and DialHashes1 are not among them and keep their own state.
  for (TMenuItem* item : {&DialCode1, &DialBeeper1, &DialHome1, &One1, &DialFirstCode1,
                          &DialSecondCode1, &DialThirdCode1}) {
    item->SetEnabled(Enabled);
  }
}

void TInfoLineLogic::StartTimer1() {
  timer1_->Start(kHangUpMs, [this] { Timer1Timer(); });
}

// Dials the Nth number of the current line. Normally this is a new call; while DialAccess1 is
// checked, the number is sent as a code over the access call already up.
void TInfoLineLogic::DialFirst1Click(int N) {
  if (N == 2) DialSecond1.SetChecked(true);
  if (N == 3) DialThird1.SetChecked(true);
  // An access call has to stay up, since the number is to be sent through it; any other call is
  // ended first.
  if (!DialAccess1.Checked()) telephony_.HangUp();
  // The marks decide, not N. For N = 2 the mark set above clears DialFirst1 within the radio
  // group, so n is 2. For N = 1 the menu wrapper has already set the mark.
  const int n = DialFirst1.Checked() ? 1 : DialSecond1.Checked() ? 2 : 3;
  // On success the number is in general::WorkText, where the dialing below takes it from.
  if (!info_.NumberFromLine(n)) {
    ShowStatus(kNotValidNumber);
    return;
  }
  const bool busy = telephony_.BusyRedialOption;
  if (!busy && host_.PrepareDial) host_.PrepareDial();
  // Hanging up by hand is offered when the timer will not do it, or during busy redial. With
  // TimerHangup1 checked and redial off the item is disabled; the other combinations enable it.
  HangUp1.SetEnabled(!TimerHangup1.Checked() || busy);
  HangUp1.SetChecked(false);
  EnableCodeDialing(!busy);
  std::string result;
  if (DialAccess1.Checked()) {
    telephony_.SendCode(general::WorkText, false, result, false);
    ShowStatus(result + " dialed");
  } else {
    telephony_.DialNumber(general::WorkText, !busy, result);
    ShowStatus(result);
  }
  if (!busy && TimerHangup1.Checked()) {
    StartTimer1();
  } else {
    timer1_->Stop();
  }
}

// The common end of a call, whether by hand, by the timer or after the beeper tones. The timer is
// stopped first so that it cannot hang up a later call.
void TInfoLineLogic::HangUp1Click() {
  timer1_->Stop();
  // With the mark gone, the next number is dialed as a new call instead of being sent as a code.
  DialAccess1.SetChecked(false);
  telephony_.HangUpAndMark(&HangUp1);
  if (Busy1.Checked()) {
    // Cleared directly and not through Busy1Click, which could switch TimerHangup1 on and start
    // the wait again.
    Busy1.SetChecked(false);
    telephony_.BusyRedialOption = false;
    if (host_.PrepareDial) host_.PrepareDial();
  }
  EnableCodeDialing(false);
  HangUp1.SetEnabled(false);
  if (host_.SetStatusText1) {
    // Adds to the text already shown: "555-1234" becomes "555-1234 hung up". Without a link to
    // read the panel, the old text counts as empty.
    host_.SetStatusText1((host_.StatusText1 ? host_.StatusText1() : std::string()) + " hung up");
  }
}

void TInfoLineLogic::Timer1Timer() {
  timer1_->Stop();
  HangUp1Click();
}

void TInfoLineLogic::Internet1Click(bool Alternative) {
  TMenuItem& item = Alternative ? AltBrowser1 : Internet1;
  // Nothing is opened unless the line yields a target, which LineTarget leaves in WorkText. The
  // item's mark then shows whether opening succeeded.
  const bool ok =
      info_.LineTarget(true) && (Alternative ? general::OpenUrlAlternative(general::WorkText)
                                             : general::OpenUrl(general::WorkText));
  item.SetChecked(ok);
}

void TInfoLineLogic::Play1Click() {
  const bool found = info_.LineTarget(false);
  // The mark tells that the line held a target. It stays set if the file is not there, so a double
  // click still means playing.
  Play1.SetChecked(found);
  if (!found) return;
  // Copied, because WorkText is shared by the whole program and may change during the calls below.
  const std::string target = general::WorkText;
  if (!general::FileExists(target)) {
    Ui().ShowMessage("Cannot find file " + target);
    return;
  }
  StopPlaying();
  // The caption also keeps the name for PlayerPoll, which needs it for its error message.
  MediaPlayer1.SetCaption(target);
  MediaPlayer1.SetVisible(true);
  if (!player_.Start(NativeFileName(target))) {
    MediaPlayer1.SetVisible(false);
    general::LogAndShowError("Cannot play " + target);
    return;
  }
  // The sound runs in a process of its own, so its end is found by asking at intervals.
  playerTimer_->Start(kPlayerPollMs, [this] { PlayerPoll(); });
}

void TInfoLineLogic::PlayerPoll() {
  bool failed = false;
  if (!player_.Poll(failed)) return;
  // Stopped before the message is shown, so that no further poll runs while it is open.
  playerTimer_->Stop();
  MediaPlayer1.SetVisible(false);
  if (failed) general::LogAndShowError("Cannot play " + MediaPlayer1.Caption());
}

void TInfoLineLogic::StopPlaying() {
  // The timer goes first, so no poll can take the stopped sound for one that failed. It is
  // harmless to call when nothing plays.
  playerTimer_->Stop();
  player_.Stop();
  MediaPlayer1.SetVisible(false);
}

void TInfoLineLogic::RunFile1Click() {
  RunFile1.SetChecked(info_.LineTarget(false) && general::RunFile(general::WorkText));
}

void TInfoLineLogic::ViewImage1Click() {
  ViewImage1.SetChecked(info_.LineTarget(false) && general::ViewImage(general::WorkText));
}

void TInfoLineLogic::DialBeeper1Click() {
  std::string result;
  telephony_.SendCode(phone_.DialCodes().HomePhone, true, result, false);
  ShowStatus(result + " dialed");
  // The pager takes the tones before the line goes; the window waits without events.
  timers_.WaitTicks(kBeeperTicks);
  HangUp1Click();
}

void TInfoLineLogic::DialCode1Click() {
  // Keeps the telephony module's own timer from firing while the user types the code.
  telephony_.Timer1().Stop();
  std::string code;
  if (Ui().InputQuery("Give the phone code", "", code)) {
    std::string result;
    telephony_.SendCode(code, false, result, false);
    ShowStatus(result + " dialed");
  }
  // Runs after a cancelled input too. On an access call the wait starts afresh after the code; on
  // any other call it is stopped, and the line stays up until the user hangs up.
  if (DialAccess1.Checked()) {
    StartTimer1();
  } else {
    timer1_->Stop();
  }
}

bool TInfoLineLogic::OnHeaderLine() {
  TStoreTable& table = info_.Info();
  return !table.IsEmpty() && table.FieldByName("LineNo")->AsInteger() == 0;
}

void TInfoLineLogic::DialCodeToken(int N) {
  // The header holds no codes, so the first text line is used instead.
  if (OnHeaderLine()) NextRecord(info_.Info());
  if (!info_.LineToken(N)) {
    ShowStatus(kNotValidNumber);
    return;
  }
  // Taken before the wait, as WorkText may be changed by other code.
  const std::string code = general::WorkText;
  timers_.WaitTicks(kCodeTicks);
  std::string result;
  telephony_.SendCode(code, false, result, false);
  ShowStatus(result + " dialed");
  if (DialAccess1.Checked()) {
    StartTimer1();
  } else {
    timer1_->Stop();
  }
}

void TInfoLineLogic::DialHome1Click() {
  std::string result;
  // Sends the same number as DialBeeper1Click but does not hang up, so the call stays open for
  // further codes.
  telephony_.SendCode(phone_.DialCodes().HomePhone, false, result, false);
  ShowStatus(result + " dialed");
}

void TInfoLineLogic::One1Click() {
  std::string result;
  telephony_.SendCode("1", false, result, false);
  ShowStatus(result + " dialed");
}

void TInfoLineLogic::DialHashes1Click() {
  std::string result;
  telephony_.SendCode("###", false, result, false);
  ShowStatus(result + " dialed");
}

void TInfoLineLogic::TimerHangup1Click() {
  // Switching it on starts the wait at once and not with the next dial, so a call already up is
  // ended too.
  if (general::ToggleMenuItem(TimerHangup1)) {
    StartTimer1();
  } else {
    timer1_->Stop();
  }
}

void TInfoLineLogic::DialAccess1Click() {
  telephony_.HangUp();
  // From here on DialFirst1Click sends numbers as codes over this call, until HangUp1Click clears
  // the mark.
  DialAccess1.SetChecked(true);
  std::string result;
  telephony_.DialNumber(accessCode_, true, result);
  ShowStatus(result);
  // No wait is started here, so the user needs the item to end the call.
  HangUp1.SetEnabled(true);
}

// ---- Filtering -------------------------------------------------------------------------------

void TInfoLineLogic::Filter1Click() {
  if (general::ToggleMenuItem(Filter1)) {
    skip_ = true;
    view_.RunFilterDialog();
  } else {
    view_.ResetFilterDialog();
  }
}

// Changes only the date kept in the state, where 0 means no date filter. The table's filter is set
// by SetFilter1Click.
void TInfoLineLogic::Dates1Click() {
  if (general::ToggleMenuItem(Dates1)) {
    ChangeDate();
  } else {
    info_.State().DateFilter = 0;
    DateButton.SetCaption(kNoDateFilter);
  }
}

void TInfoLineLogic::ChangeDate() {
  workingDate_ = view_.PickerDate();
  info_.State().DateFilter = workingDate_;
  // The button shows the date itself until UpdateDateButton next puts a fixed label back.
  DateButton.SetCaption(DateToStr(workingDate_));
}

void TInfoLineLogic::UserInput(const std::string& Text) {
  // A blank text means today; a text that is no date is refused as typed and nothing changes,
  // so the filter never moves to a date the person did not type.
  TDateTime date = 0;
  if (general::IsBlank(Text)) {
    date = Date();
  } else if (!TryStrToTypedDate(Trim(Text), date)) {
    general::LogAndShowError("Invalid date! " + Text);
    return;
  }
  // Reached only with a valid date. The picker, workingDate_ and the state's filter date change
  // together, so ChangeDate later reads the same date back from the picker.
  view_.SetPickerDate(date);
  workingDate_ = date;
  info_.State().DateFilter = workingDate_;
}

void TInfoLineLogic::SetFilter1Click() {
  // Switching the filter can move the table to another record. The keys are read before that, and
  // PositionOnKeys uses them afterwards to return to the entry.
  info_.ReadCurrentKeys();
  if (general::ToggleMenuItem(SetFilter1)) {
    info_.SetInfoFilter();
  } else {
    ClearTableFilter(info_.Info());
  }
  info_.PositionOnKeys();
  UpdateDateButton();
}

void TInfoLineLogic::ReadorMet1Click() {
  info_.State().ReadOnly = general::ToggleMenuItem(ReadorMet1);
}

void TInfoLineLogic::Own1Click() {
  info_.State().OwnOnly = general::ToggleMenuItem(Own1);
}

void TInfoLineLogic::UpdateDateButton() {
  // The label announces a date filter only when the table is filtered and a date is chosen; either
  // one alone has no effect on the dates shown.
  DateButton.SetCaption(SetFilter1.Checked() && Dates1.Checked() ? kDateFilter : kNoDateFilter);
}

void TInfoLineLogic::DateFormatChanged() {
  const std::string caption = DateButton.Caption();
  // Only a caption that is a date is written again in the new format; the two fixed labels stay as
  // they are.
  if (caption != kDateFilter && caption != kNoDateFilter && info_.State().DateFilter != 0) {
    DateButton.SetCaption(DateToStr(info_.State().DateFilter));
  }
}

// ---- Misc ------------------------------------------------------------------------------------

void TInfoLineLogic::UseDateTimePicker1Click() {
  view_.SetGridDatePicker(general::ToggleMenuItem(UseDateTimePicker1));
}

void TInfoLineLogic::Busy1Click() {
  const bool busy = general::ToggleMenuItem(Busy1);
  telephony_.BusyRedialOption = busy;
  // Redial and the timed hang-up exclude each other. Turning redial on switches a checked timer
  // off; turning it off switches an unchecked timer on, which also starts the wait. If the two
  // already differ, nothing changes.
  if (TimerHangup1.Checked() == busy) TimerHangup1Click();
}

void TInfoLineLogic::Age1Click() {
  TStoreTable& table = info_.Info();
  if (table.IsEmpty()) return;
  ShowStatus("Age: " + general::AgeText(table.FieldByName("Dates")->AsDateTime(), Date()));
}

void TInfoLineLogic::AllAges1Click() {
  const bool yes = general::Confirm("Get all ages?");
  AllAges1.SetChecked(yes);
  if (yes) info_.ListAges();
}

// ---- Modify ----------------------------------------------------------------------------------

void TInfoLineLogic::Cross1Click() {
  TInfoState& state = info_.State();
  // Saved before PrepareEntryRecord reads the current line's keys into the state, and put back
  // once the cross key is added, so that the new key does not become the current path.
  const std::string k1 = state.K1, k2 = state.K2, k3 = state.K3;
  info_.PrepareEntryRecord(true);
  skip_ = true;
  if (!view_.RunRecordDialog(TInfoRecordDialog::Change, "Enter Cross key",
                             UseDateTimePicker1.Checked())) {
    return;
  }
  general::SetSqlWaitCursor(false);
  info_.AddCrossKey();
  info_.KeyPathText();
  CaptionsFromKeys();
  state.K1 = k1;
  state.K2 = k2;
  state.K3 = k3;
  general::SetHourglass(true);
}

void TInfoLineLogic::Changekeys1Click() {
  // False takes the date of the current line, not the remembered one, so a change of keys starts
  // from the entry's own date.
  info_.PrepareEntryRecord(false);
  const std::string caption = info_.CountryCode().empty() ? std::string("Record being changed")
                                                          : "Record being changed " + CountryName();
  skip_ = true;
  if (!view_.RunRecordDialog(TInfoRecordDialog::Change, caption, UseDateTimePicker1.Checked())) {
    return;
  }
  // If a new key is empty or a header is not found, ChangeKeys reports it and leaves the old path
  // in K1 to K3, so the captions set below fit in either case.
  info_.ChangeKeys();
  info_.KeyPathText();
  CaptionsFromKeys();
  EndWorkAndRefresh(false);
  general::SetHourglass(true);
}

void TInfoLineLogic::Country1Click() {
  const std::string code = info_.CountryCode();
  // Without a country there is nothing to confirm, so the countries window opens for the user to
  // choose one.
  if (code.empty()) {
    Country1.SetChecked(false);
    if (host_.ShowCountries) host_.ShowCountries();
    return;
  }
  const bool yes = general::Confirm("Use country: " + code + "\r" + CountryName());
  Country1.SetChecked(yes);
  if (yes) info_.SetCountryCode();
}

void TInfoLineLogic::DeleteKey1Click() {
  // DeleteKey asks again by itself. With a key chosen it names what will go; with no first key set
  // it offers to empty the path, phone and information tables, after two more questions.
  if (general::Confirm("Do you wish to delete this key?")) info_.DeleteKey();
}

void TInfoLineLogic::DeleteLine1Click(bool Rest) {
  // An entry cannot do without its header, so deleting that line is treated as deleting the key.
  // Otherwise Rest removes the current line and the later ones of the same entry.
  if (OnHeaderLine()) {
    DeleteKey1Click();
    return;
  }
  if (info_.Info().IsEmpty()) return;
  const std::string question = Rest ? "Deleting rest of line: " : "Deleting this line: ";
  if (!general::Confirm(question + info_.KeyPathText())) return;
  if (Rest) {
    info_.DeleteRestOfEntry();
  } else {
    info_.DeleteLine();
  }
}

void TInfoLineLogic::DeleteCross1Click() {
  info_.DeleteCrossKeys();
  DeleteCross1.SetChecked(false);
}

void TInfoLineLogic::FirstLine1Click() {
  TStoreTable& table = info_.Info();
  const int line = table.IsEmpty() ? 0 : table.FieldByName("LineNo")->AsInteger();
  if (line <= 1) {
    general::ShowInfo("This line is already the first line!");
    return;
  }
  // MakeFirstLine clears the table's filter, so the mark and the date button are changed to match.
  SetFilter1.SetChecked(false);
  UpdateDateButton();
  // MakeFirstLine takes the line from here. For 4, that line is parked as -1, then 3, 2 and 1
  // become 4, 3 and 2, and the parked line becomes 1.
  info_.State().LineCounter = line;
  info_.MakeFirstLine();
}

// ---- Phone book and help ---------------------------------------------------------------------

void TInfoLineLogic::EmptyPhone1Click() {
  if (!general::Confirm("Empty the phone book table?")) return;
  EmptyTableClosed(info_.Phone());
  general::BackupFile(info_.State().PhoneBookPath);
  general::SetHourglass(true);
  ViewPhone1.SetEnabled(false);
}

void TInfoLineLogic::AddtoPhone1Click(bool NumberOnly) {
  info_.AddToPhoneBook(NumberOnly);
  ViewPhone1.SetEnabled(true);
  EndWorkAndRefresh(false);
  general::SetHourglass(true);
}

void TInfoLineLogic::ViewPhone1Click() {
  TStoreTable& phone = info_.Phone();
  // The listing goes into the shared PrintList; when it fails or yields no lines, no text window
  // opens.
  if (!ListTable(phone, false, true, 0)) return;
  if (general::PrintList->Count() == 0) return;
  view_.ShowText("Phone Book Table", 8, *general::PrintList);
}

void TInfoLineLogic::PhoneTable1Click() {
  const bool shown = general::ToggleMenuItem(PhoneTable1);
  wwDBGrid2.SetVisible(shown);
  wwDBNavigator2.SetVisible(shown);
}

void TInfoLineLogic::FieldsDef1Click() {
  if (!general::ToggleMenuItem(FieldsDef1)) {
    Memo1.SetVisible(false);
    // The global is shared with other windows, so it is cleared only while it still points at this
    // item.
    if (general::CurrentMenuItem == &FieldsDef1) general::CurrentMenuItem = nullptr;
    return;
  }
  std::unique_ptr<general::TMyStringList> fields = StructureToList(info_.Info());
  fields->Add("");
  Memo1.SetText(fields->Text());
  Memo1.SetVisible(true);
  general::CurrentMenuItem = &FieldsDef1;
}

void TInfoLineLogic::Help2Click() {
  // Posts a pending edit and puts the extra views away before the help appears.
  CloseButtonClick();
  if (host_.ShowHelp) host_.ShowHelp();
}

// ---- Grid ------------------------------------------------------------------------------------

void TInfoLineLogic::Grid1ColExit(const std::string& Field) {
  if (!SameText(Field, "Dates")) return;
  TStoreTable& table = info_.Info();
  // Only a record being edited is filled in; merely passing through the column changes nothing.
  if (!IsEditing(table)) return;
  TField* dates = table.FieldByName("Dates");
  // An empty date becomes today, the same rule TakeChangeRecord follows for dialog records. The
  // value stays in the edit until the record is posted.
  if (dates->IsNull() || dates->AsDateTime() == 0) dates->SetAsDateTime(Date());
}

void TInfoLineLogic::Grid1DblClick() {
  // With the option on, a double click repeats the kind of opening marked in the dialing group:
  // play, view an image or, for any other mark, open the line in the browser.
  if (!DoubleClick1.Checked()) return;
  if (Play1.Checked()) {
    Play1Click();
  } else if (ViewImage1.Checked()) {
    ViewImage1Click();
  } else {
    Internet1Click(false);
  }
}

bool TInfoLineLogic::BoldCell(const std::string& Text) {
  // Bold marks a line with a gap of three blanks that starts with a visible character. "Bank
  // Main" is bold; "  Bank   Main" starts with a blank and "Bank.   Main" has a full stop before
  // two blanks, so neither is. The cast keeps letters above 127 from counting as negative and so
  // as below the blank.
  return Text.find("   ") != std::string::npos && !Text.empty() &&
         static_cast<unsigned char>(Text[0]) > ' ' && Text.find(".  ") == std::string::npos;
}

}  // namespace app
