/*
 * Puts the payees window on the screen and ties it to TPaidToLineLogic, which decides what each
 * menu item, title click and search does. The logic reaches the main window only through the host
 * functions built here; they look up its global pointer at each call, so they also work when there
 * is no main window. The constructor makes the logic first, because the search boxes, menus and
 * frame all bind to its members. Registration stores a factory under table code 12 that hands back
 * the open window, if there is one, before it makes another.
 */
#include "app/finance/paidto_line_form.h"

#include <QMenuBar>

#include "app/finance/check_module.h"
#include "app/finance/finance_windows.h"
#include "app/phone/phone_modules.h"
#include "app/shell/main_form1.h"
#include "platform/gui/slot_guard.h"

namespace finance {

// Set by the factory in RegisterPaidToLine and cleared by ClearInstance or the destructor,
// whichever runs first.
TPaid_to_Line1* Paid_to_Line1 = nullptr;

namespace {

using app::MainForm1;

const std::vector<TFormColumn>& Columns() {
  static const std::vector<TFormColumn> columns = {
      {"Activ", "Activ", 5, true},
      {"Budget", "Budget", 8},
      {"PaidToFm", "Paid To/Fm", 24},
      {"BudgetAlt", "Budget Alt", 8},
      {"TaxDed", "Tax", 4, true},
      {"NoCkNo", "No Ck No", 4, true},
      {"Comments", "Comments", 5, true},
      {"PhoneNumber", "Phone", 12},
      {"For", "For", 20},
      {"LastDate", "Last Date", 10},
      {"Flag", "Flag", 4, true},
      {"UseOnce", "Use Once", 4, true},
      // Rich text: edited in its editor (a double click), not in the cell.
      {"Notes", "Notes", 12, false, true},
  };
  return columns;
}

TPaidToLineHost MainWindowHost() {
  TPaidToLineHost host;
  host.Frame = MainWindowFrameHost([] { return Paid_to_Line1; });
  // Without a main window the answer is true, so the phone menu is not held back by a missing
  // dialing item.
  host.PhoneMenuEnabled = [] { return MainForm1 == nullptr || MainForm1->Dialing1->Enabled(); };
  // A one-time request: a checked item answers true and is unchecked in the same call, so the next
  // call answers false until the item is clicked again.
  host.TakeLastPaidTo = [] {
    if (MainForm1 == nullptr || !MainForm1->LastPaidto1->Checked()) return false;
    MainForm1->LastPaidto1->SetChecked(false);
    return true;
  };
  host.PrepareDial = [] {
    if (MainForm1 != nullptr) MainForm1->PrepareDial();
  };
  host.ShowStatus2 = [](const std::string& Text) {
    if (MainForm1 != nullptr) MainForm1->SetStatusText(1, Text);
  };
  return host;
}

// The result is null when there is no main window, or when its phone modules are absent or not a
// TPhoneModules; the form passes that null on to the logic.
app::TDataModulePhone* Telephony() {
  auto* phone =
      MainForm1 != nullptr ? dynamic_cast<app::TPhoneModules*>(MainForm1->PhoneModules()) : nullptr;
  return phone != nullptr ? &phone->Telephony() : nullptr;
}

}  // namespace

TPaid_to_Line1::TPaid_to_Line1(TCheckModule& Module, app::TDataModulePhone* Telephony,
                               TPaidToLineHost Host)
    : TFinanceForm("Paid_to_Line1", "Paid_To Line", Module.dsPaidTo.get(), Columns(), true) {
  logic_ = std::make_unique<TPaidToLineLogic>(Module, Telephony, *this, std::move(Host));
  SetFrame(logic_->Frame);
  wwIncrementalSearch1 = AddSearch(logic_->wwIncrementalSearch1);
  wwIncrementalSearch2 = AddSearch(logic_->wwIncrementalSearch2);
  AddMemoEditor("Notes", "Notes");
  SetFilterDefaultField("Activ");
  // The record view's closing must not redo the window's set-up.
  RecordView.OnInitDialog = [this](QDialog&) { logic_->RecordViewOpening(); };
  BuildMenus();
  // Runs after BuildMenus, so the items are already bound when the logic sets their starting
  // state.
  gui::GuardSlot([this] { logic_->FormCreate(); });
  LoadLayout();
}

TPaid_to_Line1::~TPaid_to_Line1() {
  // Detach comes first, while logic_ still exists; members are destroyed only after this body
  // ends.
  Detach();
  if (Paid_to_Line1 == this) Paid_to_Line1 = nullptr;
}

void TPaid_to_Line1::BuildMenus() {
  TPaidToLineLogic& l = *logic_;
  TFinanceFrameLogic& f = l.Frame;
  TBindings& b = Bindings();
  QMenu* misc = menuBar()->addMenu("Misc");
  misc->setToolTipsVisible(true);
  b.Item(misc, l.Active1, [this] {
    logic_->Active1Click();
    ShowCaption();
  });
  AddFilterItems(misc);
  b.Item(misc, l.Budpaid1, [this] {
    logic_->Budpaid1Click();
    ShowCaption();
  });
  b.Item(misc, l.Paidto1, [this] {
    logic_->Paidto1Click();
    ShowCaption();
  });
  b.Item(misc, f.Font1, [this] { logic_->Frame.Font1Click(); });
  QMenu* phone = b.Menu(menuBar(), l.Phone1);
  phone->setToolTipsVisible(true);
  b.Item(phone, l.DialPhone1, [this] { logic_->DialPhone1Click(); });
  b.Item(phone, l.DialCode1, [this] { logic_->DialCode1Click(); });
  b.Item(phone, l.HangUp1, [this] { logic_->HangUp1Click(); });
  QMenu* help = menuBar()->addMenu("Help");
  help->setToolTipsVisible(true);
  b.Item(help, f.FieldsDefs1, [this] { logic_->Frame.FieldsDefs1Click(); });
  b.Item(help, l.ShowHelp1, nullptr);
}

void TPaid_to_Line1::TitleClicked(const std::string& Field) {
  logic_->TitleButtonClick(Field);
  ShowCaption();
}

void TPaid_to_Line1::ClearInstance() {
  if (Paid_to_Line1 == this) Paid_to_Line1 = nullptr;
}

void RegisterPaidToLine(app::TShellModules& Modules) {
  Modules.TableForms[12] = []() -> app::IChildForm* {
    if (Paid_to_Line1 != nullptr) return Paid_to_Line1;
    TCheckModule* module = FinanceModule();
    // Without a finance module there is no table to show, so the caller gets null and the global
    // stays empty.
    if (module == nullptr) return nullptr;
    Paid_to_Line1 = new TPaid_to_Line1(*module, Telephony(), MainWindowHost());
    return Paid_to_Line1;
  };
  Modules.MenuHooks.push_back([](app::TMainForm1& Form) {
    Form.LastPaidto1->OnClick = [&Form] {
      // The mark is set before the window command runs, because TakeLastPaidTo reads and clears
      // it; in the other order the request would be found only at a later call.
      Form.LastPaidto1->SetChecked(true);
      Form.TableMenuClick(12);
    };
  });
}

}  // namespace finance
