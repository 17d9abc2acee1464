/*
 * Puts the currencies window on the screen over TCurencyLineLogic and supplies the links through
 * which that logic reaches the main window, the phone commands and the country window. A factory
 * registered for a table code makes the window on demand. The constructor creates the logic, hands
 * its frame to the base class, then adds the search box, record view rows and menus. Curency_Line1
 * names the open window, and is cleared again when the window goes.
 */
#include "app/finance/curency_line_form.h"

#include <QMenuBar>

#include "app/finance/check_module.h"
#include "app/finance/finance_windows.h"
#include "app/info/country_form.h"
#include "app/phone/phone_commands.h"
#include "app/phone/phone_modules.h"
#include "app/shell/main_form1.h"
#include "general/general_state.h"
#include "platform/gui/slot_guard.h"

namespace finance {

TCurency_Line1* Curency_Line1 = nullptr;

namespace {

using app::MainForm1;

// CountryCode has no column here; the record view's rows show it.
const std::vector<TFormColumn>& Columns() {
  static const std::vector<TFormColumn> columns = {
      {"Currency", "Cur", 4},
      {"Dates", "Dates", 10},
      {"Rate", "Rate", 10},
      {"CashWal", "Cash Wal $", 10},
      {"CashWalp", "Cash Wal p", 10},
      {"NDate", "NDate", 6},
      {"DialingCode", "DialingCode", 10},
      {"CountryName", "Country", 24},
      {"CurrencyName", "Name", 10},
  };
  return columns;
}

// Gives null both when there is no main form and when its phone modules are of another type, so
// callers need a single test.
app::TPhoneModules* PhoneModules() {
  return MainForm1 != nullptr ? dynamic_cast<app::TPhoneModules*>(MainForm1->PhoneModules())
                              : nullptr;
}

// The links capture nothing and look up the global windows on each call, so each tests for null at
// that moment and never holds a stale pointer.
TCurencyLineHost MainWindowHost() {
  TCurencyLineHost host;
  host.Frame = MainWindowFrameHost([] { return Curency_Line1; });
  host.ShowTableDisplay = [] {
    if (MainForm1 != nullptr) MainForm1->ShowTableDisplay();
  };
  host.InternationalAccess = []() -> std::string {
    app::TPhoneModules* phone = PhoneModules();
    return phone != nullptr ? phone->Phone().DialCodes().International : std::string();
  };
  host.DialPhone = [](const std::string& Number) {
    // The number travels through the shared WorkText, not as an argument, so it must be stored
    // before Dialphone1Click(false) is called.
    general::WorkText = Number;
    if (app::PhoneCommands != nullptr) app::PhoneCommands->Dialphone1Click(false);
  };
  host.DialPhoneAsking = [] {
    if (app::PhoneCommands != nullptr) app::PhoneCommands->Dialphone1Click(true);
  };
  // A country window that exists but is hidden counts as not open, so Add Country shows it first
  // instead of adding at once.
  host.CountryWindowOpen = [] {
    return app::Country_line1 != nullptr && app::Country_line1->isVisible();
  };
  host.ShowCountryWindow = [] { app::ShowCountryWindow(); };
  host.CloseCountryWindow = [] {
    if (app::Country_line1 != nullptr) app::Country_line1->close();
  };
  return host;
}

}  // namespace

// The logic is created before the calls below because they read its frame, search box and corner
// caption.
TCurency_Line1::TCurency_Line1(TCheckModule& Module, app::IPhoneModules& Phone,
                               TCurencyLineHost Host)
    : TFinanceForm("Curency_Line1", "Curency Line", Module.dsCurency.get(), Columns(), false) {
  logic_ = std::make_unique<TCurencyLineLogic>(Module, Phone, *this, std::move(Host));
  SetFrame(logic_->Frame);
  wwIncrementalSearch1 = AddSearch(logic_->wwIncrementalSearch1);
  SetCorner(logic_->CornerButton.Caption());
  // One field a row, each with its label ("Dates" keeps the date order the window shows).
  RecordView.SetRows(OneFieldRows({{"Currency", "Currency"},
                                   {"CurrencyName", "CurrencyName"},
                                   {"Dates", ""},
                                   {"Rate", "Rate"},
                                   {"CashWal", "Cash Wal $"},
                                   {"CashWalp", "Cash Walp"},
                                   {"NDate", "NDate"},
                                   {"CountryCode", "Country Code"},
                                   {"DialingCode", "Dialing Code"},
                                   {"CountryName", "Country"}}));
  BuildMenus();
}

// The global is cleared here as well as in ClearInstance; the comparison makes a second clearing
// harmless and spares a newer window's reference.
TCurency_Line1::~TCurency_Line1() {
  Detach();
  if (Curency_Line1 == this) Curency_Line1 = nullptr;
}

// Menu order follows the order of the calls. Tool tips are switched on because Qt menus do not
// show them by default, and the logic gives its items hints.
void TCurency_Line1::BuildMenus() {
  TCurencyLineLogic& l = *logic_;
  TBindings& b = Bindings();
  QMenu* misc = menuBar()->addMenu("Misc");
  misc->setToolTipsVisible(true);
  // The listing goes to the table display window, which may close this window first.
  AddFilterItems(misc, [this] { logic_->PrintTable1Click(); });
  b.Item(misc, l.DialCountry1, [this] { logic_->DialCountry1Click(); });
  b.Item(misc, l.ViewCountries1, [this] { logic_->ViewCountries1Click(); });
  b.Item(misc, l.AddCountry1, [this] { logic_->AddCountry1Click(); });
  QMenu* help = menuBar()->addMenu("Help");
  help->setToolTipsVisible(true);
  b.Item(help, l.Frame.FieldsDefs1, [this] { logic_->Frame.FieldsDefs1Click(); });
}

void TCurency_Line1::ClearInstance() {
  if (Curency_Line1 == this) Curency_Line1 = nullptr;
}

// Asking for table code 11 returns the open window or makes one. Without the finance module or the
// phone modules the factory returns null and leaves the global untouched, so a later request can
// still succeed.
void RegisterCurencyLine(app::TShellModules& Modules) {
  Modules.TableForms[11] = []() -> app::IChildForm* {
    if (Curency_Line1 != nullptr) return Curency_Line1;
    TCheckModule* module = FinanceModule();
    if (module == nullptr || MainForm1->PhoneModules() == nullptr) return nullptr;
    Curency_Line1 = new TCurency_Line1(*module, *MainForm1->PhoneModules(), MainWindowHost());
    return Curency_Line1;
  };
}

}  // namespace finance
