/*
 * Connects the finance windows and the entry form to the main window's menus.
 * RegisterFinanceWindows fills the module table with factories and handlers, which look up the
 * main window and finance module only when they run. Transaction, Trades and Reconcile lead to
 * Deposit1Click, which picks the list in force and shows a new entry form. Reconcile then
 * continues in Checkstatement1Click with the transaction state held by the module, and Recon Again
 * enters the same path without the form.
 */
#include "app/finance/finance_windows.h"

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <thread>

#include "app/finance/advance_line_form.h"
#include "app/finance/budget_line_form.h"
#include "app/finance/budnam_line_form.h"
#include "app/finance/check_module.h"
#include "app/finance/checks_line_form.h"
#include "app/finance/checks_menu_commands.h"
#include "app/finance/chfi_line_form.h"
#include "app/finance/curency_line_form.h"
#include "app/finance/deposit_line_form.h"
#include "app/finance/paidto_line_form.h"
#include "app/finance/temp_line_form.h"
#include "app/shell/main_form1.h"
#include "general/general_state.h"
#include "general/messages.h"
#include "platform/rtl/datetime.h"

namespace finance {

using app::MainForm1;

// The cast gives null both when no module is open and when the open one is of another type, so
// callers need only one null test.
TCheckModule* FinanceModule() {
  if (MainForm1 == nullptr) return nullptr;
  return dynamic_cast<TCheckModule*>(MainForm1->CheckModule());
}

namespace {

// Each pointer is tested because a window that does not exist has no conditions to clear.
void ClearFinanceFilterDialogs() {
  if (Checks_Line1 != nullptr) Checks_Line1->ClearFilterDialogs();
  if (Advance_Line1 != nullptr) Advance_Line1->ClearFilterDialogs();
  if (Temp_Line1 != nullptr) Temp_Line1->ClearFilterDialogs();
  if (Ch_fi_Line1 != nullptr) Ch_fi_Line1->ClearFilterDialogs();
}

TChecksLineHost RegisterHost() {
  TChecksLineHost host;
  // The window is passed as a function, so Checks_Line1 is read when a link is used and not while
  // the host is being built.
  host.Frame = MainWindowFrameHost([] { return Checks_Line1; });
  host.TableCode = [] { return MainForm1 != nullptr ? MainForm1->TableCode() : 0; };
  host.HandToSqlBox = [](const std::string& Statement) {
    if (MainForm1 == nullptr) return;
    MainForm1->ShowMainWindow();
    MainForm1->NewQuery1Click();
    // Set last, so that whatever NewQuery1Click does to the box cannot replace the statement.
    MainForm1->Memo1.SetText(Statement);
  };
  host.Transaction = [] {
    if (MainForm1 != nullptr) MainForm1->Transaction1->Click();
  };
  host.Reconcile = [] {
    if (MainForm1 != nullptr) MainForm1->Checkstatement1->Click();
  };
  host.OpenWorkTable = [] {
    if (MainForm1 != nullptr) MainForm1->Temp1Click(false);
  };
  return host;
}

TDepositLineHost EntryHost() {
  TDepositLineHost host;
  host.ShowStatus = [](const std::string& Text) {
    if (MainForm1 != nullptr) MainForm1->ShowStatus(Text);
  };
  host.ReconcileChecked = [] {
    return MainForm1 != nullptr && MainForm1->Checkstatement1->Checked();
  };
  host.SetReconcileChecked = [](bool On) {
    if (MainForm1 != nullptr) MainForm1->Checkstatement1->SetChecked(On);
  };
  host.DatePickerChecked = [] {
    return MainForm1 != nullptr && MainForm1->UseDateTimePicker1->Checked();
  };
  host.ApplyDateFormat = [] {
    if (MainForm1 != nullptr) MainForm1->ApplyDateFormat();
  };
  host.Wait = [](int Ticks, bool ProcessMessages) {
    // A tick of the system timer is about 55 ms.
    const int ms = Ticks * 55;
    // Sleeping blocks the whole interface thread: 18 ticks give 18 * 55 = 990 ms without
    // repainting. The event loop below waits as long but keeps handling events, so other handlers
    // can run before the wait returns.
    if (!ProcessMessages) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return;
    }
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  };
  return host;
}

// Opens the entry form in the mode of the item: modal for Reconcile.
void Deposit1Click(app::TMenuItem& Sender) {
  TCheckModule* module = FinanceModule();
  if (MainForm1 == nullptr || module == nullptr) return;
  app::TMainForm1& form = *MainForm1;
  form.SetCommandLetter(' ');
  ClearFinanceFilterDialogs();
  if (form.OneWindow1->Checked()) form.CloseAllForms();
  module->SelectTable(2, true);
  // The item is recognised by its address. Reconcile matches neither branch and keeps the list
  // chosen last, so Trades followed by Reconcile works on StockList; AccountList is the fallback
  // when nothing has been chosen yet.
  if (&Sender == form.Transaction1) {
    form.Transaction1->SetChecked(true);
    form.Checkstatement1->SetCaption("Reconcile Banks");
    module->ListInForce = module->AccountList.get();
  } else if (&Sender == form.Trades1) {
    module->ListInForce = module->StockList.get();
    form.Checkstatement1->SetCaption("Reconcile Trades");
  } else if (module->ListInForce == nullptr) {
    module->ListInForce = module->AccountList.get();
  }
  if (Deposit_Line1 != nullptr) Deposit_Line1->close();
  auto* entry = new TDeposit_Line1(*module, EntryHost());
  const bool modal = &Sender == form.Checkstatement1;
  // Modal before it first shows: a window already on the screen does not become modal.
  if (modal) entry->setWindowModality(Qt::ApplicationModal);
  // In the main window's list, so that closing the work area closes the form first.
  form.ShowChildForm(entry);
  if (modal) entry->exec();
}

void Checkstatement1Click(app::TMenuItem* Sender) {
  TCheckModule* module = FinanceModule();
  if (MainForm1 == nullptr || module == nullptr) return;
  app::TMainForm1& form = *MainForm1;
  // Checked before the entry form opens, because the form can read and change this check through
  // its host. The test further down sees what the form left.
  form.Checkstatement1->SetChecked(true);
  // A null Sender, as Recon Again passes, skips the entry form and uses the transaction state as
  // it stands.
  if (Sender != nullptr) Deposit1Click(*Sender);
  general::SetHourglass(false);
  general::QuietFlag = true;
  try {
    if (!module->Trans.Bank.empty() && form.Checkstatement1->Checked()) {
      // StartReconcile's result becomes the item's check, while the work table is opened whichever
      // way it turns out.
      form.Checkstatement1->SetChecked(module->StartReconcile());
      form.Temp1Click(false);
    }
    form.ReconAgain1->SetEnabled(true);
  } catch (...) {
    general::QuietFlag = false;
    general::SetHourglass(true);
    throw;
  }
  general::QuietFlag = false;
  general::SetHourglass(true);
}

void ReconAgain1Click() {
  TCheckModule* module = FinanceModule();
  if (MainForm1 == nullptr || module == nullptr) return;
  const TTransactionState& trans = module->Trans;
  if (!general::Confirm("Reconcile again " + trans.Bank + " " + trans.Account + " " +
                        DateToStr(trans.StatDate) + "?")) {
    return;
  }
  // trans refers to the same module state, so this copies the statement date over the transaction
  // date in place. It must come before the reconciliation starts; a declined question changes
  // nothing.
  module->Trans.TransDate = trans.StatDate;
  MainForm1->ReconAgain1->SetChecked(true);
  Checkstatement1Click(nullptr);
}

}  // namespace

void RegisterFinanceWindows(app::TShellModules& Modules) {
  // The four codes share one factory that does not capture the code. The register can ask for the
  // current one through its host's TableCode link.
  for (int code = 1; code <= 4; ++code) {
    Modules.TableForms[code] = []() -> app::IChildForm* {
      TCheckModule* module = FinanceModule();
      if (module == nullptr) return nullptr;
      return &ChecksLineInstance(*module, RegisterHost());
    };
  }
  RegisterAdvanceLine(Modules);
  RegisterPaidToLine(Modules);
  RegisterCurencyLine(Modules);
  RegisterBudgetLine(Modules);
  RegisterBudNamLine(Modules);
  RegisterChecksMenuCommands(Modules);
  RegisterWorkTableWindow(Modules);
  RegisterAccountsWindow(Modules);
  Modules.EntryForm = [](app::TMenuItem& Sender) { Deposit1Click(Sender); };
  Modules.ClearFinanceFilterDialogs = ClearFinanceFilterDialogs;
  // The handlers keep a reference to Form, so the form must live as long as its items can be
  // clicked.
  Modules.MenuHooks.push_back([](app::TMainForm1& Form) {
    Form.Transaction1->OnClick = [&Form] {
      if (Form.Checks4->Checked()) {
        Deposit1Click(*Form.Transaction1);
      } else {
        // With the work area not yet open there is no module for Deposit1Click to use. The letter
        // is therefore left first, and then the work area is opened.
        Form.SetCommandLetter('T');
        Form.Checks4Click();
      }
    };
    Form.Trades1->OnClick = [&Form] {
      Form.Trades1->SetChecked(true);
      Deposit1Click(*Form.Trades1);
    };
    Form.Checkstatement1->OnClick = [&Form] { Checkstatement1Click(Form.Checkstatement1); };
    Form.ReconAgain1->OnClick = [] { ReconAgain1Click(); };
  });
}

}  // namespace finance
