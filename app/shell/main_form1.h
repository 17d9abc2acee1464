// TMainForm1: the main window "Information and Checks" without its widgets. It owns the
// start-up sequence, the two work areas (Checks with the finance module, Info with the
// information module, at most one open), the list of open child windows and the dispatch from a
// table code to its window, the elapsed-time clock, the begin-work / end-work bracket with its
// Stop button, the status line, the one-time shutdown, and every command of the menu bar: the
// options, calendar and file tools, the external programs, database maintenance, the problem
// report, the network time and the SQL box with its saved queries.
//
// The state of every control and menu item lives here (form_controls.h); the Qt form binds it
// to widgets (main_window_form.h) and calls the handlers. What the window itself must do goes
// through IMainView; dialogs, boxes, cursors and beeps through the installed IUi; timers come
// from an ITimerSource and "now" from the runtime's clock, so tests run it without a screen.
//
// The form owns the modules it creates (phone modules for its whole life, the finance and
// information modules while their work area is open) through the factories of TShellModules;
// child windows own themselves. User-interface thread only. A handler's failure propagates to
// its caller (the Qt form hands it to the application's exception handler).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/form_controls.h"
#include "app/shell/main_view.h"
#include "app/shell/shell_modules.h"
#include "platform/devices/ui_timers.h"
#include "platform/rtl/datetime.h"

namespace app {

// The mail server's port and how long each wait for it may last.
struct TMailServerSettings {
  uint16_t Port = 25;
  int32_t TimeoutMs = 60000;
};

class TMainForm1 {
 public:
  // The application's title at start.
  static constexpr const char* kApplicationTitle = "Quillmar";
  // The saved-query files of the register and of the information store, in the application
  // directory.
  static constexpr const char* kCheckQueryFile = "query_checks.sql";
  static constexpr const char* kInfoQueryFile = "query_info.sql";

  TMainForm1(IMainView& View, ITimerSource& Timers, const TShellModules& Modules);
  ~TMainForm1();
  TMainForm1(const TMainForm1&) = delete;
  TMainForm1& operator=(const TMainForm1&) = delete;

  // --- Controls of the window ---
  TControl Label7{"Label7"};  // version
  TControl Label5{"Label5"};  // clock
  TControl Image1{"Image1"};
  TControl SQLGroupBox1{"SQLGroupBox1"};
  TControl Memo1{"Memo1"};
  TControl OpenButton{"OpenButton"};
  TControl TempButton1{"TempButton1"};
  TControl ExecButton{"ExecButton"};
  TControl Return1{"Return1"};
  TControl BitBtn2{"BitBtn2"};
  TControl CopyButton{"CopyButton"};
  TControl ExitButton{"ExitButton"};
  TControl EStopButton{"EStopButton"};
  TControl Quit2{"Quit2"};
  TControl PrevButton{"PrevButton"};

  // Status panels: 0 menu hints, 1 status messages, 2 the clock.
  static constexpr int kPanelCount = 3;
  const std::string& StatusText(int Panel) const { return panels_.at(Panel); }
  void SetStatusText(int Panel, const std::string& Text);
  std::function<void(int Panel)> OnStatusChange;

  // --- Menu items (main_menu.cpp lays them out) ---
  // Menus of the menu bar.
  TMenuItem *File1, *Checks3, *InfoTables1, *Misc1, *Options1, *Query1, *Tables1, *Dialing1,
      *SpeedDial1, *Database1, *Setup1, *Help2;
  // File.
  TMenuItem *Checks4, *Transaction1, *Trades1, *Checkstatement1, *ReconAgain1, *Info1, *Quit1,
      *Stop1, *Exit1;
  // Checks.
  TMenuItem *FutureBalance1, *MonthlyBudget1, *PriorMonthBudget1, *LastMonth1, *PrevMonth1,
      *Statistics1, *Statistics2;
  // Info Tables.
  TMenuItem *Info2, *Query4, *ViewQuery1, *ViewInfoSaved1;
  // Misc.
  TMenuItem *Minimize1, *ScreenSaver1, *ResetClock1, *PhoneResetClock1, *ResetCalendar1, *Usehs1,
      *Useseconds1, *UseDateTimePicker1, *Daysbetweendates1, *Dateplusdays1, *ShortCalendarFormat1,
      *NISTtime1, *Activity1, *Fonts1, *ClearStatus1, *Changefiledate1, *Flag1;
  // Options.
  TMenuItem *USDate1, *OneWindow1, *BudgetOrder1, *BudgetAlpha1, *BudgetDollar1, *BudgetTotal1;
  // Query.
  TMenuItem *NewQuery1, *Enter1, *OldQuery1, *Charity1, *Paidto1, *Text1, *CopytoTemp1, *ViewSaved1,
      *AppendtoTemp1;
  // Tables, by table code (Query2 is code 17, Report1 code 19).
  TMenuItem *CHECKS1, *Bankx1, *Budgetx1, *Cdatex1, *ADVANCE1, *Dateax1, *BUD_NAM1, *Orderx1,
      *BUDGET1, *CH_FI1, *CURENCY1, *PAID_TO1, *Temp1, *Query2, *Report1, *LastPaidto1;
  // Phone and Speed_Dial.
  TMenuItem *Dialphone1, *DialCode1, *Hangup1, *Internet1, *Access1, *Busy1, *CallWait1,
      *Phonetime1;
  TMenuItem *Input1, *Speed11, *Speed21, *Speed31, *Speed41, *Speed51, *Speed61, *Speed71, *Speed81,
      *Speed91, *Speed01;
  // Database, Setup, Help.
  TMenuItem *CopyTables1, *Directory1, *EmptyTables1, *Optimize1, *Password1;
  TMenuItem *Browser1, *Browser21, *Setupemail1, *Image2, *Modem1, *Phone2, *Useemail1;
  TMenuItem *Help1, *email3;

  // The menus in menu-bar order, each with its items in order.
  struct TMenu {
    TMenuItem* Menu;
    std::vector<TMenuItem*> Items;
  };
  const std::vector<TMenu>& MenuBar() const { return menuBar_; }
  // Every item and menu, by name; null for an unknown name.
  TMenuItem* FindItem(const std::string& Name) const;

  // --- Life cycle ---
  void FormCreate();
  void FormActivate();
  void IdleEvent();
  void timer3timer();
  void Timer2Timer();
  // A mouse press on the window: the clock is refreshed unless Shift is held.
  void SetTimeCaption(bool ShiftHeld);
  void DoKill();
  void ClosingForm();
  // The close query (always allows the close) and the close handler of the window.
  bool close_query();
  void CloseForm();
  void ShutDown();

  // --- Work areas ---
  void Checks4Click();
  void Info1Click();
  void Quit1Click();
  void CloseChecks();
  bool SetInfoOpen(bool Open);
  void EnableWorkMenus(bool On);

  // --- Child windows and table codes ---
  void ShowChildForm(IChildForm* Form);
  void ForgetChildForm(IChildForm* Form);
  void CloseAllForms();
  void ClickForm(bool Sender);
  void PrevClick();
  void ShowTableForm();
  // A Tables menu item: SelectTable with the code, then ShowTableForm.
  void TableMenuClick(int Code);
  void Query2Click();
  void Phone2Click();
  // The work-table window; FromMenu false (another command ran it) first ends the busy cursor.
  void Temp1Click(bool FromMenu);
  void ShowTableDisplay();
  // Shows the main window and brings it to the front (a child window's Main button).
  void ShowMainWindow() { view_.ShowWindow(); }

  // --- Status, work bracket, clock ---
  void ShowStatus(const std::string& Message);
  void BeginWork(const std::string& Message, bool Hourglass);
  void EndWork(const std::string& Message);
  void ShowElapsedTime();
  std::string WorkTimeText();
  void ResetClock1Click();
  // Before a dial: with Phone Reset Clock checked the clock starts again; the clock is shown.
  void PrepareDial();
  void ClearStatus1Click();
  void ApplyDateFormat();
  void FontMenuHint(TMenuItem& FontItem);
  // The hint a Font item gets: the fixed font when checked, the proportional one otherwise.
  static std::string FontMenuHintText(bool Fixed);

  // --- Options, calendar, tools (main_commands.cpp) ---
  void Minimize1Click();
  void ScreenSaver1Click();
  void ResetCalendar1Click();
  void Usehs1Click();
  void Useseconds1Click();
  void ToggleItemClick(TMenuItem& Item);
  void Dateplusdays1Click();
  void ShortCalendarFormat1Click();
  void Activity1Click();
  void Fonts1Click();
  void Changefiledate1Click();
  void USDate1Click();
  void OneWindow1Click();
  void CalendarChange(TDateTime Date);
  void UserInput(const std::string& Text);
  void SetCalendarDate(TDateTime Date);
  void Internet1Click();
  void Browser1Click();
  void Image2Click();
  void Browser21Click();
  void Help1Click();
  void Useemail1Click();
  void CopyTables1Click();
  void Directory1Click();
  void EmptyTables1Click();
  void Optimize1Click();
  void Password1Click();

  // --- Problem report and network time (problem_report.cpp) ---
  void Setupemail1Click();
  bool PrepareMail();
  void email3Click();
  void NISTtime1Click();
  TMailServerSettings MailServer;

  // --- SQL box (sql_box.cpp) ---
  void NewQuery1Click();
  void Query4Click();
  void OldQuery1Click();
  void Charity1Click();
  void Paidto1Click();
  void Text1Click();
  void Enter1Click();
  void CopytoTemp1Click();
  void AppendtoTemp1Click();
  void ViewSaved1Click();
  void ViewInfoSaved1Click();
  void ViewInfoQuery();
  void OpenButtonClick();
  void TempButton1Click();
  void ExecButtonClick();
  void DoReturn();
  void CancelSQL();
  void ReadQuery();
  void copy_to_clipboard();
  // Whether Enter inserts a line break in the SQL box (else it presses Open).
  bool MemoWantsReturns() const { return memoWantsReturns_; }

  // --- State ---
  int WorkDepth() const { return workDepth_; }
  bool Busy() const { return busy_; }
  bool kill() const { return kill_; }
  bool FirstActivation() const { return firstActivation_; }
  bool ShutDownDone() const { return shutDownDone_; }
  int TableCode() const { return tableCode_; }
  // The finance module chooses the table code when it selects a table.
  void SetTableCode(int Code) { tableCode_ = Code; }
  char CommandLetter() const { return commandLetter_; }
  void SetCommandLetter(char Letter) { commandLetter_ = Letter; }
  const std::vector<IChildForm*>& ChildForms() const { return childForms_; }
  IChildForm* CurrentForm() const { return currentForm_; }
  TDateTime FirstDate() const { return firstDate_; }
  TDateTime SecondDate() const { return secondDate_; }
  const std::string& ApplicationTitle() const { return applicationTitle_; }
  const std::string& CheckQueryFile() const { return checkQueryFile_; }
  const std::string& InfoQueryFile() const { return infoQueryFile_; }

  // The modules: the phone modules always (once created), the others while their area is open.
  IPhoneModules* PhoneModules() const { return phone_.get(); }
  ICheckModule* CheckModule() const { return finance_.get(); }
  IInfoModule* InfoModule() const { return info_.get(); }
  const TShellModules& Modules() const { return modules_; }

  // The timers: the error-state close, the clock and the automatic hang-up.
  IUiTimer& Timer2() { return *timer2_; }
  IUiTimer& Timer3() { return *timer3_; }
  IUiTimer& Timer4() { return *timer4_; }

 private:
  void BuildMenus();
  void WireCommands();
  void SetApplicationTitle(const std::string& Title);
  void CheckDatabasePassword();
  void ReadMainSettings();
  void RunCommandLine();
  // Creates the finance module when missing; false (area left closed) when it cannot open.
  bool OpenCheckModule();
  void SelectTable(int Code);
  IChildForm* TableForm(int Code);
  // The SELECT behind Open and Temp.
  void RunSelect(bool Temp);
  // True when it opened the work-table window, which ends the busy cursor itself.
  bool RunRegisterSelect(const std::string& Statement, bool Temp);
  void RunInfoSelect(const std::string& Statement);
  // Puts a built statement into the box and shows it.
  void ShowBuiltStatement(TMenuItem& Item, const std::string& Statement);
  void ShowSqlBox();
  void FillTemp(TMenuItem& Item, bool Merge);
  void ViewSavedQueries(TMenuItem& Item, const std::string& Heading, const std::string& File);
  // Asks a program's file for Browser, Browser 2 and Image; true with the file.
  bool ChooseProgram(const std::string& Title, const std::string& StartFolder,
                     std::string& Program);
  void SendProblemReport(const std::string& Text);
  bool ZipReportFiles(const std::string& Archive);
  void SendMail(const std::string& Text, const std::string& Archive);

  IMainView& view_;
  ITimerSource& timers_;
  TShellModules modules_;
  std::vector<std::unique_ptr<TMenuItem>> items_;
  std::vector<TMenu> menuBar_;
  std::array<std::string, kPanelCount> panels_;

  std::unique_ptr<IUiTimer> timer2_;
  std::unique_ptr<IUiTimer> timer3_;
  std::unique_ptr<IUiTimer> timer4_;
  std::unique_ptr<IUiTimer> idleTimer_;

  std::unique_ptr<IPhoneModules> phone_;
  std::unique_ptr<ICheckModule> finance_;
  std::unique_ptr<IInfoModule> info_;

  TDateTime clockStart_ = 0;
  TDateTime workStart_ = 0;
  int workDepth_ = 0;
  bool busy_ = false;
  bool kill_ = false;
  bool firstActivation_ = false;
  bool passwordChecked_ = false;
  bool shutDownDone_ = false;
  std::vector<IChildForm*> childForms_;
  IChildForm* currentForm_ = nullptr;
  int tableCode_ = 0;
  char commandLetter_ = ' ';
  TDateTime firstDate_ = 0;
  TDateTime secondDate_ = 0;
  std::string applicationTitle_ = kApplicationTitle;
  std::string from_;
  std::string yourName_;
  std::string host_;
  std::string localHost_;
  std::string urlString_;
  bool useExcep_ = true;
  std::string checkQueryFile_;
  std::string infoQueryFile_;
  bool memoWantsReturns_ = false;
};

// The main window, while it exists.
extern TMainForm1* MainForm1;

}  // namespace app
