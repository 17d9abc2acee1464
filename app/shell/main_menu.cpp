// The main window's menu bar: every menu and item with its caption, shortcut, hint and state
// at start, in the order the user sees them, and the radio groups.
#include <initializer_list>

#include "app/shell/main_form1.h"

namespace app {

namespace {

// Bits of a row's Flags, each a separate power of two so a row can join several with |. For
// example, kChecked | kDisabled is 3, an item that starts checked and greyed. Each bit names a
// departure from the ordinary state, so 0 means unchecked, enabled and visible.
enum : unsigned { kChecked = 1, kDisabled = 2, kHidden = 4 };

using TItemMember = TMenuItem* TMainForm1::*;

// One item of a menu as plain constant data. The rows are filled by position, so the order of
// these fields must match the order of the values in the table; swapping two of the text fields
// would still compile and silently mix up their texts.
struct TItemRow {
  // A pointer to member, not to an item: it tells which field of the form receives the item, so
  // the table can exist before any form does and holds no state of one.
  TItemMember Member;
  // Matches the spelling of the form's field and is the key FindItem compares. It has to be unique
  // in the whole table, menus included, because the search stops at the first match.
  const char* Name;
  // The visible text, which may repeat: "Query" is the caption of a menu and of items in two other
  // menus. Code that looks for an item must therefore go by Name.
  const char* Caption;
  // An empty string, not null, stands for no shortcut; the same holds for an empty Hint.
  const char* ShortCut;
  const char* Hint;
  // Last and defaulted, so that a row in the ordinary state simply ends after its hint.
  unsigned Flags = 0;
};

// A menu with its items. It has no shortcut, hint or flags of its own; BuildMenus supplies empty
// texts and 0 for them.
struct TMenuRow {
  TItemMember Member;
  const char* Name;
  const char* Caption;
  // Refers to an array held elsewhere and does not own a copy, so the rows live only as long as
  // the table they were written in.
  std::initializer_list<TItemRow> Items;
};

using M = TMainForm1;

// The single source of the menu bar's layout: the order of the rows here becomes the order of the
// menus and of their items. A new item needs both a pointer field in TMainForm1 and a row here,
// since the row is what gives the field its value.
const std::initializer_list<TMenuRow>& MenuTable() {
  // Static because the function returns a reference and the lists merely refer to their rows; an
  // automatic table would be gone by the time the caller loops over it. It is built on the first
  // call and shared by later ones.
  static const std::initializer_list<TMenuRow> kMenus = {
      {&M::File1,
       "File1",
       "File",
       {
           {&M::Checks4, "Checks4", "Checks", "Alt+C", "Opens or closes the checks tables"},
           {&M::Transaction1, "Transaction1", "Transaction", "Alt+T", "Enter a transaction"},
           {&M::Trades1, "Trades1", "Trades", "", "Enter a stock or fund trade"},
           {&M::Checkstatement1, "Checkstatement1", "Reconcile ", "Alt+R",
            "Reconcile a bank statement"},
           {&M::ReconAgain1, "ReconAgain1", "Recon Again", "", "Repeat the last reconciliation",
            kDisabled},
           {&M::Info1, "Info1", "Info", "Alt+I", "Opens the information tables"},
           {&M::Quit1, "Quit1", "Quit", "Alt+Q",
            "Closes and saves all tables. It is good to close tables to preserve data.", kDisabled},
           {&M::Stop1, "Stop1", "Stop", "Alt+S", "Stops the process", kDisabled},
           {&M::Exit1, "Exit1", "Exit", "Alt+X", "Closes everything and exits"},
       }},
      {&M::Checks3,
       "Checks3",
       "Checks",
       {
           {&M::FutureBalance1, "FutureBalance1", "Future Balance", "",
            "Compute the future balances"},
           {&M::MonthlyBudget1, "MonthlyBudget1", "Monthly Budget", "",
            "Monthly budget for a chosen month"},
           {&M::PriorMonthBudget1, "PriorMonthBudget1", "Next Month Budget", "",
            "Budget of the month after the last one"},
           {&M::LastMonth1, "LastMonth1", "Last Month", "",
            "Last month's transactions into the temp table"},
           {&M::PrevMonth1, "PrevMonth1", "Month prior to last", "",
            "The transactions of the month before last into the temp table"},
           {&M::Statistics1, "Statistics1", "Statistics", "", "Budget statistics, all currencies"},
           {&M::Statistics2, "Statistics2", "Statistics $", "", "Budget statistics, dollar only"},
       }},
      {&M::InfoTables1,
       "InfoTables1",
       "Info Tables",
       {
           {&M::Info2, "Info2", "Info", "", "Shows the information window"},
           {&M::Query4, "Query4", "Query", "", "Enter an SQL statement for the information tables"},
           {&M::ViewQuery1, "ViewQuery1", "View Query", "",
            "Shows the result of the last information query"},
           {&M::ViewInfoSaved1, "ViewInfoSaved1", "View Info Saved", "",
            "Shows the saved information queries"},
       }},
      {&M::Misc1,
       "Misc1",
       "Misc",
       {
           {&M::Minimize1, "Minimize1", "Minimize", "Alt+M", "Minimizes the program"},
           {&M::ScreenSaver1, "ScreenSaver1", "Screen Saver", "Alt+Z",
            "Closes the tables and starts the screen saver", kHidden},
           {&M::ResetClock1, "ResetClock1", "Reset Clock", "", "Starts the clock again"},
           {&M::PhoneResetClock1, "PhoneResetClock1", "Phone Reset Clock", "",
            "Starts the clock again with each call"},
           {&M::ResetCalendar1, "ResetCalendar1", "Reset Calendar", "", "The calendar shows today"},
           {&M::Usehs1, "Usehs1", "Use hs", "", "The clock shows hundredths of a second"},
           {&M::Useseconds1, "Useseconds1", "Use seconds", "", "The clock shows seconds", kChecked},
           {&M::UseDateTimePicker1, "UseDateTimePicker1", "Use Date Time Picker", "",
            "The transaction form asks dates with a calendar", kHidden},
           {&M::Daysbetweendates1, "Daysbetweendates1", "Days between dates", "",
            "The next date picked is the second date"},
           {&M::Dateplusdays1, "Dateplusdays1", "Date plus days", "",
            "The first date plus a number of days"},
           {&M::ShortCalendarFormat1, "ShortCalendarFormat1", "Short Calendar Format", "",
            "The calendar shows the short date format"},
           {&M::NISTtime1, "NISTtime1", "NIST time", "", "Sets the clock from a time server"},
           {&M::Activity1, "Activity1", "Activity", "", "Shows the day's activity log"},
           {&M::Fonts1, "Fonts1", "Fonts", "", "Chooses the proportional and the fixed font"},
           {&M::ClearStatus1, "ClearStatus1", "Clear Status", "", "Empties the status line"},
           {&M::Changefiledate1, "Changefiledate1", "Change file date", "",
            "Sets the date of chosen files"},
           {&M::Flag1, "Flag1", "Flag", "", "Flags posted deposits", kChecked},
       }},
      {&M::Options1,
       "Options1",
       "Options",
       {
           {&M::USDate1, "USDate1", "Date format: mm/dd/yyyy", "", "Switches the date format",
            kChecked},
           {&M::OneWindow1, "OneWindow1", "One Window", "", "Opening a window closes the others",
            kChecked},
           {&M::BudgetOrder1, "BudgetOrder1", "Budget Order", "",
            "Budget in the order of the order table", kChecked},
           {&M::BudgetAlpha1, "BudgetAlpha1", "Budget Alpha", "", "Budget in alphabetical order"},
           {&M::BudgetDollar1, "BudgetDollar1", "Budget Dollar", "",
            "Budget ordered by dollar amount"},
           {&M::BudgetTotal1, "BudgetTotal1", "Budget Total", "", "Budget ordered by total"},
       }},
      {&M::Query1,
       "Query1",
       "Query",
       {
           {&M::NewQuery1, "NewQuery1", "New Query", "", "Enter an SQL statement for the checks"},
           {&M::Enter1, "Enter1", "Enter", "", "Enter inserts line breaks in the SQL box", kHidden},
           {&M::OldQuery1, "OldQuery1", "Old Query", "", "The last SQL statement"},
           {&M::Charity1, "Charity1", "Charity", "", "Charity since last year"},
           {&M::Paidto1, "Paidto1", "Paid_to", "", "Checks of a payee"},
           {&M::Text1, "Text1", "Text", "", "Checks holding a text"},
           {&M::CopytoTemp1, "CopytoTemp1", "Copy to Temp", "",
            "Copies the query's rows to the temp table", kDisabled},
           {&M::ViewSaved1, "ViewSaved1", "View Saved", "", "Shows the saved queries"},
           {&M::AppendtoTemp1, "AppendtoTemp1", "Append to Temp", "",
            "Adds the query's rows to the temp table", kDisabled},
       }},
      {&M::Tables1,
       "Tables1",
       "Tables",
       {
           {&M::CHECKS1, "CHECKS1", "CHECKS", "", "The checks table"},
           {&M::Bankx1, "Bankx1", "Bankx", "", "The checks by bank"},
           {&M::Budgetx1, "Budgetx1", "Budgetx", "", "The checks by budget"},
           {&M::Cdatex1, "Cdatex1", "Cdatex", "", "The checks by date"},
           {&M::ADVANCE1, "ADVANCE1", "ADVANCE", "", "The future transactions"},
           {&M::Dateax1, "Dateax1", "Dateax", "", "The future transactions by date"},
           {&M::BUD_NAM1, "BUD_NAM1", "BUD_NAM", "", "The budget words"},
           {&M::Orderx1, "Orderx1", "Orderx", "", "The budget words in order"},
           {&M::BUDGET1, "BUDGET1", "BUDGET", "", "The budget"},
           {&M::CH_FI1, "CH_FI1", "CH_FI", "", "The accounts"},
           {&M::CURENCY1, "CURENCY1", "CURENCY", "", "The currencies"},
           {&M::PAID_TO1, "PAID_TO1", "PAID_TO", "", "The payees"},
           {&M::Temp1, "Temp1", "Temp", "", "The temp table"},
           {&M::Query2, "Query2", "Query", "", "The result of the last query", kDisabled},
           {&M::Report1, "Report1", "Report", "", "The report of the temp table"},
           {&M::LastPaidto1, "LastPaidto1", "Last Paid_to", "",
            "The payees, at the payee of the current check"},
       }},
      {&M::Dialing1,
       "Dialing1",
       "Phone",
       {
           {&M::Dialphone1, "Dialphone1", "Dial phone", "Alt+D", "Dials a phone number"},
           {&M::DialCode1, "DialCode1", "Dial Code", "", "Sends a code as touch tones", kDisabled},
           {&M::Hangup1, "Hangup1", "Hang up", "", "Hangs up", kDisabled},
           {&M::Internet1, "Internet1", "Internet", "", "Opens a web address"},
           {&M::Access1, "Access1", "Access", "", "Dials the access code first"},
           {&M::Busy1, "Busy1", "Busy", "",
            "If checked, repeat dials if busy, but cannot dial codes"},
           {&M::CallWait1, "CallWait1", "Call Wait", "", "Cancels call waiting first"},
           {&M::Phonetime1, "Phonetime1", "Phone time", "Alt+P", "Shows the call times"},
       }},
      {&M::SpeedDial1,
       "SpeedDial1",
       "Speed_Dial",
       {
           {&M::Input1, "Input1", "Input", "", "Stores the next speed-dial item"},
           {&M::Speed11, "Speed11", "Speed1", "Alt+1", ""},
           {&M::Speed21, "Speed21", "Speed2", "Alt+2", ""},
           {&M::Speed31, "Speed31", "Speed3", "Alt+3", ""},
           {&M::Speed41, "Speed41", "Speed4", "Alt+4", ""},
           {&M::Speed51, "Speed51", "Speed5", "Alt+5", ""},
           {&M::Speed61, "Speed61", "Speed6", "Alt+6", ""},
           {&M::Speed71, "Speed71", "Speed7", "Alt+7", ""},
           {&M::Speed81, "Speed81", "Speed8", "Alt+8", ""},
           {&M::Speed91, "Speed91", "Speed9", "Alt+9", ""},
           {&M::Speed01, "Speed01", "Speed0", "Alt+0", ""},
       }},
      {&M::Database1,
       "Database1",
       "Database",
       {
           {&M::CopyTables1, "CopyTables1", "Copy Tables", "",
            "Copies all table files to another folder"},
           {&M::Directory1, "Directory1", "Directory", "", "Change the database directory."},
           {&M::EmptyTables1, "EmptyTables1", "Empty Tables", "", "Empties all tables"},
           {&M::Optimize1, "Optimize1", "Optimize", "", "Optimize tables."},
           {&M::Password1, "Password1", "Password", "", "Sets or removes the database password"},
       }},
      {&M::Setup1,
       "Setup1",
       "Setup",
       {
           {&M::Browser1, "Browser1", "Browser", "", "Chooses the default browser"},
           {&M::Browser21, "Browser21", "Browser 2", "", "Chooses the alternative browser"},
           {&M::Setupemail1, "Setupemail1", "e_mail", "", "The e-mail settings"},
           {&M::Image2, "Image2", "Image", "", "Chooses the image viewer"},
           {&M::Modem1, "Modem1", "Modem", "", "Setup Modem."},
           {&M::Phone2, "Phone2", "Phone", "", "The dialing codes"},
           {&M::Useemail1, "Useemail1", "Use e-mail", "", "Reports problems by e-mail"},
       }},
      {&M::Help2,
       "Help2",
       "Help",
       {
           {&M::Help1, "Help1", "Help", "", "Shows the help"},
           {&M::email3, "email3", "e-mail", "", "Sends a problem report by e-mail"},
       }},
  };
  return kMenus;
}

}  // namespace

// Creates the items from the table, then groups them. The item fields have no initial value in the
// class, so this must run before anything reads one of them. It must also run only once per form:
// a second run would append another full set to items_ and menuBar_ and point the fields at the
// new items.
void TMainForm1::BuildMenus() {
  // Used for menus and items alike, so both end up in items_ and can be found by name.
  auto make = [this](TItemMember Member, const char* Name, const char* Caption,
                     const char* ShortCut, const char* Hint, unsigned Flags) {
    // items_ is the sole owner. When the vector grows it moves the unique_ptrs, not the items, so
    // the plain pointers kept in the fields and in menuBar_ stay valid.
    items_.push_back(std::make_unique<TMenuItem>(Name, Caption, ShortCut));
    TMenuItem* item = items_.back().get();
    item->SetHint(Hint);
    // The three tests turn the bits into states. For Quit1, Flags is 2: 2 & 1 is 0, so it is
    // unchecked; 2 & 2 is not 0, so it is disabled; 2 & 4 is 0, so it is visible.
    item->SetChecked((Flags & kChecked) != 0);
    // Compared with == 0, unlike the checked test, because the bit says disabled while the setter
    // takes enabled; the visible state is inverted in the same way.
    item->SetEnabled((Flags & kDisabled) == 0);
    item->SetVisible((Flags & kHidden) == 0);
    // Writes the form's own field through the row's member pointer; for the first row of the File
    // menu this is the same as Checks4 = item.
    this->*Member = item;
    return item;
  };
  for (const TMenuRow& menu : MenuTable()) {
    // The menu's own item is made before its entries, so items_ holds each menu directly followed
    // by its items.
    TMenu entry{make(menu.Member, menu.Name, menu.Caption, "", "", 0), {}};
    for (const TItemRow& row : menu.Items) {
      entry.Items.push_back(
          make(row.Member, row.Name, row.Caption, row.ShortCut, row.Hint, row.Flags));
    }
    // The entry is finished with here, so its item list is moved rather than copied.
    menuBar_.push_back(std::move(entry));
  }
  // The groups come after the loop because they read the fields that make fills. This pair starts
  // with neither item checked.
  TMenuItem::MakeRadioGroup({Daysbetweendates1, Dateplusdays1});
  // BudgetOrder1 is the one checked at start, by its row. USDate1 and OneWindow1 sit in the same
  // menu but stay outside the group, so each keeps a check mark of its own.
  TMenuItem::MakeRadioGroup({BudgetOrder1, BudgetAlpha1, BudgetDollar1, BudgetTotal1});
  // Membership goes by item, not by position: Enter1, OldQuery1 and ViewSaved1 lie between these
  // items in the menu but do not belong. The two temp-table items belong although they start
  // disabled.
  TMenuItem::MakeRadioGroup({NewQuery1, Charity1, Paidto1, Text1, CopytoTemp1, AppendtoTemp1});
}

// A linear search over menus and items together, by exact, case-sensitive name: "CHECKS1" finds
// the table item, "Checks1" finds nothing. Before BuildMenus has run, every name gives null. The
// form keeps ownership, so the caller must not delete the result or use it after the form is gone.
TMenuItem* TMainForm1::FindItem(const std::string& Name) const {
  for (const auto& item : items_) {
    if (item->Name() == Name) return item.get();
  }
  return nullptr;
}

}  // namespace app
