// What the main window needs of the program's data modules and of the windows other areas
// own, as narrow interfaces and factories. Each area registers its part in TShellModules before
// the main window is created: the phone modules, the finance module and its windows, the
// information module and its windows. A part left unregistered is simply absent: its menu
// commands stay disabled and the main window skips the steps that belong to it.
//
// Everything here runs on the user-interface thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/common/my_db_tables.h"
#include "app/common/store_datasets.h"

namespace app {

class TMainForm1;
class TMenuItem;

// A child window as the main window keeps it in its list. The window owns itself: it is
// created by a factory below, and frees itself once closed, after telling the main window
// (ForgetChildForm). A window may refuse to close.
class IChildForm {
 public:
  virtual ~IChildForm() = default;
  // Shows the window and brings it to the front.
  virtual void ShowForm() = 0;
  // Asks the window to close.
  virtual void CloseForm() = 0;
};

// The table display window: shows the listing prepared in PrintList.
class ITableDisplay : public IChildForm {
 public:
  virtual void ShowPrintList() = 0;
};

// The text viewer window (the day's activity log, the saved-query files).
class ITextViewer {
 public:
  virtual ~ITextViewer() = default;
  // Caption, cleared text in black plain Courier New, the lines, then shown.
  virtual void ShowLines(const std::string& Caption, const TStrings& Lines) = 0;
  // Caption, heading and the saved-query file, which the window writes back when it closes.
  virtual void ShowSavedQueries(const std::string& Caption, const std::string& Heading,
                                const std::string& FileName) = 0;
  virtual void CloseViewer() = 0;
};

// The telephone side: the phone data module (the database directory and its tables) and the
// telephony module, which live from the main window's creation to the end of the program.
class IPhoneModules {
 public:
  virtual ~IPhoneModules() = default;
  // The database directory the table store is connected to.
  virtual std::string DatabaseDirectory() = 0;
  // Connects the database to Folder; raises when that fails.
  virtual void ConnectDatabase(const std::string& Folder) = 0;
  // Writes the buffered changes of every open table to its files.
  virtual void FlushTables() = 0;
  // Runs Work while no program can change a table of the database directory (what a program
  // that died left half done undone first), for a copy of the table files; raises, running
  // nothing, when the tables cannot be held (another program is writing them).
  virtual void HoldTablesWhile(const std::function<void()>& Work) = 0;
  virtual bool EmptyPhoneTables() = 0;
  virtual bool OptimizeTables() = 0;
  // The main window's phone settings and speed-dial items, once its own settings are read;
  // the module also hooks its commands onto the Phone and Speed_Dial menus here.
  virtual void ReadPhoneSettings(TMainForm1& Form) = 0;
  // The modem state of the menus, without the device dialog (the first idle moment).
  virtual void RefreshModemState(TMainForm1& Form) = 0;
  // Closes the call-time window when it is open.
  virtual void ClosePhoneTimeWindow() = 0;
  // The phone codes table, opened, for the finance windows' table code 18; null when the phone
  // modules keep none.
  virtual TDataSet* PhoneCodesTable() { return nullptr; }
  // The countries table (CountryCode, CountryName, DialingCode), opened, from which the
  // finance module's currencies look up their country; null when the phone modules keep none.
  virtual TDataSet* CountryTable() { return nullptr; }
  // Dialing through the phone data module: hangs up, then puts the prefixes in front of
  // WorkText when it has more than 3 characters (true then).
  virtual bool ComposeForDial(bool /*LongDistanceAllowed*/) { return false; }
  // Puts the outside, call-waiting and long-distance prefixes in front of Number; true when it
  // is a local number.
  virtual bool ComposePrefix(std::string& /*Number*/, bool /*LongDistanceAllowed*/) {
    return false;
  }
  // The dialing prefix of the current country.
  virtual void CountryPrefix(std::string& Prefix) { Prefix.clear(); }
  virtual void HangUp() {}
  // The current country the phone data module and the information store share.
  virtual void SetCountryCode(const std::string& /*Code*/) {}
  virtual void SetCountryName(const std::string& /*Name*/) {}
};

// The finance data module as the main window uses it; created when the Checks work area opens
// (its construction opens the finance tables and raises when they cannot be opened) and freed
// when it closes.
class ICheckModule {
 public:
  virtual ~ICheckModule() = default;
  // No foreign currency has a rate above zero.
  virtual bool DollarOnly() = 0;
  // Makes Code the current table code and chooses its table and index (Apply: the window's
  // settings follow).
  virtual void SelectTable(int Code, bool Apply) = 0;
  // The register query and the work table.
  virtual IStoreQuery& RegisterQuery() = 0;
  virtual TlumMemTable& WorkTable() = 0;
  // The statement that filled the work table.
  virtual void SetWorkStatement(const std::string& Sql) = 0;
  // Fills the work table from the open register query (Merge: adds the rows it lacks).
  virtual void FillWorkTable(IStoreQuery& Query, const std::string& Statement, bool Merge) {
    FillMemTableFromQuery(WorkTable(), Query, Statement, Merge, false);
  }
  // The display label of the "Dates" fields.
  virtual void SetDatesLabel(const std::string& Label) = 0;
  // A future transaction has fallen due.
  virtual bool AdvanceDue() = 0;
  virtual bool EmptyFinanceTables() = 0;
  virtual bool OptimizeTables() = 0;
};

// The information data module as the main window uses it; created when the Info work area
// opens (raising when its tables cannot be opened) and freed when it closes.
class IInfoModule {
 public:
  virtual ~IInfoModule() = default;
  virtual IStoreQuery& InfoQuery() = 0;
  virtual bool EmptyInfoTables() = 0;
  virtual bool OptimizeTables() = 0;
};

// The registered parts. A window factory returns the window, creating it when none is open.
struct TShellModules {
  std::function<std::unique_ptr<IPhoneModules>()> PhoneModules;
  std::function<std::unique_ptr<ICheckModule>()> CheckModule;
  std::function<std::unique_ptr<IInfoModule>()> InfoModule;

  // The window of each table code (1 to 19) that ShowTableForm opens.
  std::map<int, std::function<IChildForm*()>> TableForms;
  // The information window and the information query window.
  std::function<IChildForm*()> InfoForm;
  std::function<IChildForm*()> InfoQueryForm;
  // Opens the transaction entry form in the mode of the item (Transaction, Trades, Reconcile).
  std::function<void(TMenuItem& Sender)> EntryForm;
  // Clears the filter conditions of the open finance windows.
  std::function<void()> ClearFinanceFilterDialogs;

  // Each area takes on its menu commands here (setting their OnClick and states), once the
  // main window's items exist and before its creation steps run.
  std::vector<std::function<void(TMainForm1& Form)>> MenuHooks;

  // The table display window and the text viewer; Create false gives the open one or none.
  std::function<ITableDisplay*()> TableDisplay;
  std::function<ITextViewer*(bool Create)> TextViewer;
  // The help window showing the HTML file Page; null with the Reason when the page cannot be
  // shown. Without it, Help hands the page to the desktop's opener.
  std::function<IChildForm*(const std::string& Page, std::string& Reason)> HelpWindow;
};

}  // namespace app
