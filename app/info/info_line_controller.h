// TInfoLineLogic: the information window "Info Line" without its widgets. It shows the lines of
// table Info in a grid (table mode) or a key list in a list box (list mode), and carries every
// command of the information store: the key lists and keyword searches, adding, changing and
// deleting entries, dialing what a line holds, launching its web or file target, playing a sound
// file, the phone book and the read/own/date filter.
//
// The state of every control and menu item lives here (form_controls.h); the Qt form binds it to
// widgets and calls the handlers. What only widgets can do (the record and filter dialogs, the
// list box's entries, the date picker, the grid, the text viewer) goes through IInfoLineView;
// what belongs to the main window through TInfoLineHost; dialogs and boxes through the installed
// IUi; timers and tick waits through an ITimerSource; "today" through the runtime's clock.
//
// Uses (does not own) the information module, the phone data module and the telephony module,
// which outlive it; owns its timers and the sound player's process. User-interface thread only.
// A handler's failure propagates to its caller (the Qt form hands it to the application's
// exception handler).
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/form_controls.h"
#include "platform/devices/ui_timers.h"
#include "platform/rtl/datetime.h"

class TStrings;

namespace app {

class TDataModulePhone;
class TInfoModule;
class TPhoneModule;

// The four record dialogs of the window.
enum class TInfoRecordDialog {
  Add,         // "Record being added" on lumTempInfo
  Change,      // "Record being changed" (and the cross key's "Enter Cross key") on lumTempInfo
  KeywordOr,   // the OR keyword dialog on lumTempKeys
  KeywordAnd,  // the AND keyword dialog on lumTempKeys
};

// What only the window's widgets can do.
class IInfoLineView {
 public:
  virtual ~IInfoLineView() = default;
  // Runs the dialog modally with Caption; DatePicker: dates are edited with a date picker. True
  // when the record was posted with OK.
  virtual bool RunRecordDialog(TInfoRecordDialog Dialog, const std::string& Caption,
                               bool DatePicker) = 0;
  // The filter dialog over Info: runs it (true on OK), or clears its conditions.
  virtual bool RunFilterDialog() = 0;
  virtual void ResetFilterDialog() = 0;
  // The grid edits dates with a date picker exactly when On.
  virtual void SetGridDatePicker(bool On) = 0;
  // Detaches the grid from its data source and attaches it again (the grid is shown).
  virtual void ReattachGrid() = 0;
  // The list box's entries, laid out in Columns columns, and the focus to it.
  virtual void SetListItems(const std::vector<std::string>& Items, int Columns) = 0;
  virtual void FocusList() = 0;
  // The date picker of the date filter.
  virtual TDateTime PickerDate() = 0;
  virtual void SetPickerDate(TDateTime Date) = 0;
  // The text viewer lists the grid's dataset (Print).
  virtual void PrintGrid() = 0;
  // The text viewer shows Lines under Title in a font of Size points.
  virtual void ShowText(const std::string& Title, int Size, const TStrings& Lines) = 0;
};

// What the window needs of the main window and the program around it. A link left empty is
// skipped (its part of a command does nothing).
struct TInfoLineHost {
  std::function<void(const std::string& Message)> ShowStatus;
  // The main window's status panel 1.
  std::function<std::string()> StatusText1;
  std::function<void(const std::string& Text)> SetStatusText1;
  // Enables or disables the main window's Query and View Query items.
  std::function<void(bool Enabled)> EnableQueryItems;
  // Whether the main window's phone menu is enabled (a modem is ready).
  std::function<bool()> PhoneMenuEnabled;
  // Before a dial: the main window's call clock.
  std::function<void()> PrepareDial;
  std::function<void()> ShowMainWindow;
  // The main window's help page.
  std::function<void()> ShowHelp;
  // The main window forgets the window (it is closing).
  std::function<void()> ForgetWindow;
  // The countries window, created when needed and shown.
  std::function<void()> ShowCountries;
  // Blocks for Ticks clock ticks while window events are handled.
  std::function<void(int Ticks)> WaitWithEvents;
};

// The sound player: sox's "play" started with the file as its one argument. Stop ends the
// process (by its id) and collects it; Poll collects a process that ended by itself.
class TSoundPlayer {
 public:
  // The program started; tests put a stand-in in its place.
  std::string Program = "play";

  TSoundPlayer() = default;
  ~TSoundPlayer();
  TSoundPlayer(const TSoundPlayer&) = delete;
  TSoundPlayer& operator=(const TSoundPlayer&) = delete;

  // Starts the program on FileName; false when it could not be started.
  bool Start(const std::string& FileName);
  void Stop();
  bool Running() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // When the process has ended: true, with Failed set when it ended with an error (a non-zero
  // exit or a signal). False while it runs or when there is none.
  bool Poll(bool& Failed);

 private:
  pid_t pid_ = 0;
};

class TInfoLineLogic {
 public:
  static constexpr int32_t kHangUpMs = 5000;
  static constexpr int32_t kPlayerPollMs = 250;
  static constexpr int32_t kBeeperTicks = 150;
  static constexpr int32_t kCodeTicks = 5;
  // Shown when an entry is to be added with a key left empty; the dialog comes back.
  static constexpr const char* kMissingKeyMessage =
      "Give Key1, Key2 and Key3: an entry is kept under all three keys.";
  // List-box keys the logic tells apart.
  enum TListKey { kKeyOther, kKeyEnter, kKeyEscape };

  TInfoLineLogic(TInfoModule& Info, TPhoneModule& Phone, TDataModulePhone& Telephony,
                 IInfoLineView& View, ITimerSource& Timers, TInfoLineHost Host);
  ~TInfoLineLogic();
  TInfoLineLogic(const TInfoLineLogic&) = delete;
  TInfoLineLogic& operator=(const TInfoLineLogic&) = delete;

  // --- Controls ---
  TControl wwDBGrid1{"wwDBGrid1"};
  TControl ListBox1{"ListBox1"};
  TControl wwDBGrid2{"wwDBGrid2"};
  TControl wwDBNavigator1{"wwDBNavigator1"};
  TControl wwDBNavigator2{"wwDBNavigator2"};
  TControl wwIncrementalSearch1{"wwIncrementalSearch1"};
  TControl wwIncrementalSearch2{"wwIncrementalSearch2"};
  TControl wwIncrementalSearch3{"wwIncrementalSearch3"};
  // The field list of Info (Text).
  TControl Memo1{"Memo1"};
  TControl DateButton{"DateButton"};
  // The player bar: its caption is the file playing.
  TControl MediaPlayer1{"MediaPlayer1"};

  // --- Menus ---
  TMenuItem Keys1{"Keys1", "Keys", ""};
  TMenuItem FindKey1{"FindKey1", "Find Key", "Alt+K"};
  TMenuItem FindPhone1{"FindPhone1", "Find key2", "Alt+P"};
  TMenuItem FindKey21{"FindKey21", "Find key3", ""};
  TMenuItem Key3Find1{"Key3Find1", "Key3 Find", ""};
  TMenuItem KeywordOR1{"KeywordOR1", "Keyword OR", ""};
  TMenuItem KeywordAND1{"KeywordAND1", "Keyword AND", ""};
  TMenuItem DateFind1{"DateFind1", "Date Find", ""};
  TMenuItem FindOldKey1{"FindOldKey1", "Find Old Key", ""};
  TMenuItem SetOldKey1{"SetOldKey1", "Set Old Key", ""};
  TMenuItem FindSavedOldKey1{"FindSavedOldKey1", "Find Saved Old Key", ""};
  TMenuItem Add1{"Add1", "Add", ""};
  TMenuItem AddOne1{"AddOne1", "Add One", "Alt+A"};
  TMenuItem Write1{"Write1", "Write", ""};
  TMenuItem Writepart1{"Writepart1", "Write part", ""};
  TMenuItem File1{"File1", "File", ""};
  TMenuItem ChangeFileDate1{"ChangeFileDate1", "Change File Date", ""};

  TMenuItem Dialing1{"Dialing1", "Dialing", ""};
  TMenuItem DialFirst1{"DialFirst1", "Dial First", ""};
  TMenuItem DialSecond1{"DialSecond1", "Dial Second", ""};
  TMenuItem DialThird1{"DialThird1", "Dial Third", ""};
  TMenuItem HangUp1{"HangUp1", "Hang Up", ""};
  TMenuItem Internet1{"Internet1", "Internet", ""};
  TMenuItem AltBrowser1{"AltBrowser1", "Alt Browser", ""};
  TMenuItem Play1{"Play1", "Play", ""};
  TMenuItem RunFile1{"RunFile1", "Run File", ""};
  TMenuItem ViewImage1{"ViewImage1", "View Image", ""};
  TMenuItem DoubleClick1{"DoubleClick1", "Double Click", ""};
  TMenuItem DialBeeper1{"DialBeeper1", "Dial Beeper", ""};
  TMenuItem DialCode1{"DialCode1", "Dial Code", ""};
  TMenuItem DialFirstCode1{"DialFirstCode1", "Dial First Code", ""};
  TMenuItem DialSecondCode1{"DialSecondCode1", "Dial Second Code", ""};
  TMenuItem DialThirdCode1{"DialThirdCode1", "Dial Third Code", ""};
  TMenuItem DialHome1{"DialHome1", "Dial Home", ""};
  TMenuItem One1{"One1", "One", ""};
  TMenuItem TimerHangup1{"TimerHangup1", "Timer Hang up", ""};
  TMenuItem DialAccess1{"DialAccess1", "Dial Access", ""};
  TMenuItem DialHashes1{"DialHashes1", "Dial ###", ""};

  TMenuItem Filtering1{"Filtering1", "Filtering", ""};
  TMenuItem Filter1{"Filter1", "Filter", ""};
  TMenuItem Dates1{"Dates1", "Dates", ""};
  TMenuItem ReadorMet1{"ReadorMet1", "Read or Met", ""};
  TMenuItem SetFilter1{"SetFilter1", "Set Filter", ""};
  TMenuItem Own1{"Own1", "Own", ""};

  TMenuItem Misc1{"Misc1", "Misc", ""};
  TMenuItem UseDateTimePicker1{"UseDateTimePicker1", "Use DateTime Picker", ""};
  TMenuItem Busy1{"Busy1", "Busy", ""};
  TMenuItem Age1{"Age1", "Age", ""};
  TMenuItem AllAges1{"AllAges1", "All Ages", ""};
  TMenuItem Print1{"Print1", "Print", ""};

  TMenuItem Modify1{"Modify1", "Modify", ""};
  TMenuItem Cross1{"Cross1", "Cross", ""};
  TMenuItem Changekeys1{"Changekeys1", "Change keys", ""};
  TMenuItem Country1{"Country1", "Country", ""};
  TMenuItem DeleteKey1{"DeleteKey1", "Delete Key", ""};
  TMenuItem DeleteLine1{"DeleteLine1", "Delete Line", ""};
  TMenuItem DeleteRest1{"DeleteRest1", "Delete Rest", ""};
  TMenuItem DeleteCross1{"DeleteCross1", "Delete Cross", ""};
  TMenuItem FirstLine1{"FirstLine1", "First Line", ""};
  TMenuItem ViewCountries1{"ViewCountries1", "View Countries", ""};

  TMenuItem Phone1{"Phone1", "Phone", ""};
  TMenuItem EmptyPhone1{"EmptyPhone1", "Empty Phone", ""};
  TMenuItem AddtoPhone1{"AddtoPhone1", "Add to Phone", ""};
  TMenuItem AddNumber1{"AddNumber1", "Add Number", ""};
  TMenuItem ViewPhone1{"ViewPhone1", "View Phone", ""};
  TMenuItem PhoneTable1{"PhoneTable1", "Phone Table", ""};

  TMenuItem Help1{"Help1", "Help", ""};
  TMenuItem FieldsDef1{"FieldsDef1", "Fields Def", ""};
  TMenuItem Help2{"Help2", "Help", ""};

  // The menus in menu-bar order, each with its items in order.
  struct TMenu {
    TMenuItem* Menu;
    std::vector<TMenuItem*> Items;
  };
  const std::vector<TMenu>& MenuBar() const { return menuBar_; }

  // --- Life cycle ---
  void FormCreate();
  void FormActivate();
  // Hangs up a call, keeps the old keys and the date-picker option, and tells the main window
  // that the window goes. The module is not touched after it (it may be freed before the
  // logic is).
  void FormClose();
  // Deactivation and Help: the phone grid and the field list hidden, Info posted.
  void CloseButtonClick();
  // A click on the window or on the date button.
  void FormClick();
  void GoMain();

  // --- Modes and the key list ---
  void SetTableMode(bool Table);
  void EndWorkAndRefresh(bool Captions);
  void UpdateFindCaptions();
  void ShowNextKeyList();
  // A click in the list box (the keyboard's arrow keys make one too) on entry Index.
  void KeyOk(int Index);
  // A key pressed in the list box while entry Index is selected.
  void DoKeyDown(TListKey Key, int Index);
  bool TableMode() const { return tableMode_; }
  int ListColumns() const { return listColumns_; }

  // --- Keys ---
  void FindKey1Click();
  void FindPhone1Click();
  void FindKey21Click();
  void Key3Find1Click();
  void KeywordOR1Click();
  void KeywordAND1Click();
  void DateFind1Click();
  void FindOldKey1Click();
  void SetOldKey1Click(bool FromMenu);
  void FindSavedOldKey1Click();
  // The add loop: until the dialog is cancelled, or one pass (Once).
  void Add1Click(bool Once);
  void Write1Click();
  void Writepart1Click();
  void File1Click();
  void ChangeFileDate1Click();

  // --- Dialing ---
  // Dials token N (1 to 3) of the entry's line 1.
  void DialFirst1Click(int N);
  void HangUp1Click();
  void Internet1Click(bool Alternative);
  void Play1Click();
  void StopPlaying();
  void RunFile1Click();
  void ViewImage1Click();
  void DialBeeper1Click();
  void DialCode1Click();
  void DialCodeToken(int N);
  void DialHome1Click();
  void One1Click();
  void TimerHangup1Click();
  void DialAccess1Click();
  void DialHashes1Click();
  void Timer1Timer();
  void EnableCodeDialing(bool Enabled);

  // --- Filtering and the date filter ---
  void Filter1Click();
  void Dates1Click();
  void ChangeDate();
  // A date typed into the picker.
  void UserInput(const std::string& Text);
  void SetFilter1Click();
  void ReadorMet1Click();
  void Own1Click();
  void UpdateDateButton();
  // The order of dates changed: a date on the date button is shown again in it.
  void DateFormatChanged();
  TDateTime WorkingDate() const { return workingDate_; }

  // --- Misc ---
  void UseDateTimePicker1Click();
  void Busy1Click();
  void Age1Click();
  void AllAges1Click();

  // --- Modify ---
  void Cross1Click();
  void Changekeys1Click();
  void Country1Click();
  void DeleteKey1Click();
  void DeleteLine1Click(bool Rest);
  void DeleteCross1Click();
  void FirstLine1Click();

  // --- Phone book and help ---
  void EmptyPhone1Click();
  void AddtoPhone1Click(bool NumberOnly);
  void ViewPhone1Click();
  void PhoneTable1Click();
  void FieldsDef1Click();
  void Help2Click();

  // --- Grid ---
  // Leaving the grid column of Field.
  void Grid1ColExit(const std::string& Field);
  void Grid1DblClick();
  // Whether a cell of this text is painted bold (header lines stand out).
  static bool BoldCell(const std::string& Text);

  // --- State ---
  bool SkipActivation() const { return skip_; }
  bool KeyboardFlag() const { return keyboard_; }
  const std::string& AccessCode() const { return accessCode_; }
  const std::string& ChosenFile() const { return chosenFile_; }
  IUiTimer& Timer1() { return *timer1_; }
  TSoundPlayer& Player() { return player_; }
  // Runs when the player's process ended by itself (the poll timer found it).
  void PlayerPoll();

 private:
  void BuildMenus();
  void WireCommands();
  void ShowStatus(const std::string& Message);
  // The current country's name, looked up by the phone data module; empty without a code.
  std::string CountryName();
  void UpdateDialFirstHint();
  void UpdateOldKeyHint();
  // Find Phone and Find Key2 captioned from K1 and K2 (without enabling them).
  void CaptionsFromKeys();
  // The list box shows the key list in one column (keyword and cross-key lists).
  void ShowSingleColumnList(bool Found);
  // The text of an add: the dialog's Memo as plain text, control characters as blanks, no
  // double blanks, trimmed.
  static std::string AddText(const std::string& Memo);
  // The keyword dialogs.
  void RunKeywordDialog(TInfoRecordDialog Dialog);
  // Whether the current Info line is a header line (line 0).
  bool OnHeaderLine();
  void StartTimer1();

  TInfoModule& info_;
  TPhoneModule& phone_;
  TDataModulePhone& telephony_;
  IInfoLineView& view_;
  ITimerSource& timers_;
  TInfoLineHost host_;
  std::vector<TMenu> menuBar_;
  std::unique_ptr<IUiTimer> timer1_;
  std::unique_ptr<IUiTimer> playerTimer_;
  TSoundPlayer player_;
  bool skip_ = false;
  // FormClose ran: the window no longer touches the module as it goes.
  bool closed_ = false;
  bool keyboard_ = false;
  bool tableMode_ = true;
  int listColumns_ = 4;
  std::string accessCode_;
  std::string chosenFile_;
  TDateTime workingDate_ = 0;
};

}  // namespace app
