/*
 * Gives the main window's Checks menu its actions by installing click handlers through a menu
 * hook. A handler looks up the finance module when it is clicked and does nothing if there is
 * none. The budget and statistics handlers first switch to month-first dates, then let the module
 * do the work, check the menu item with the outcome and show the result if there is one. The two
 * monthly budget commands share the module's entered date, so one continues from where the other
 * left it.
 */
#include "app/finance/checks_menu_commands.h"

#include "app/finance/check_module.h"
#include "app/finance/finance_windows.h"
#include "app/shell/main_form1.h"
#include "general/general_state.h"
#include "general/input_dialogs.h"
#include "general/messages.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/format_settings.h"

namespace finance {

namespace {

using app::TMainForm1;

// The quiet flag on for a budget run, off again however the run ends.
class TQuietRun {
 public:
  // The destructor turns the flag off instead of restoring an earlier value, so two of these must
  // not be nested.
  TQuietRun() { general::QuietFlag = true; }
  ~TQuietRun() { general::QuietFlag = false; }
  TQuietRun(const TQuietRun&) = delete;
  TQuietRun& operator=(const TQuietRun&) = delete;
};

// The budget's dates are month first whatever format was chosen.
void ForceMonthFirstDates(TMainForm1& Form) {
  Form.USDate1->SetChecked(true);
  Form.ApplyDateFormat();
}

void ClearFilterDialogs(TMainForm1& Form) {
  if (Form.Modules().ClearFinanceFilterDialogs) Form.Modules().ClearFinanceFilterDialogs();
}

// Runs the budget of the module's entered month and shows its report; Item is checked with the
// outcome.
void RunMonthlyBudget(TMainForm1& Form, TCheckModule& Module, app::TMenuItem& Item) {
  {
    // The inner block ends the quiet run before the report is shown, and also when MonthlyBudget
    // throws.
    TQuietRun quiet;
    ClearFilterDialogs(Form);
    Item.SetChecked(Module.MonthlyBudget());
  }
  // Compares addresses: a run started from MonthlyBudget1 decides whether the follow-on month is
  // available, while a run from PriorMonthBudget1 leaves its own item enabled.
  if (&Item == Form.MonthlyBudget1) Form.PriorMonthBudget1->SetEnabled(Item.Checked());
  if (Item.Checked()) Form.ShowTableDisplay();
}

void MonthlyBudget1Click(TMainForm1& Form) {
  TCheckModule* module = FinanceModule();
  if (module == nullptr) return;
  ForceMonthFirstDates(Form);
  // The prompt works on a copy, so cancelling leaves the module's date as it was. The date format
  // was switched just above, so the prompt already uses the month-first form.
  TDateTime date = module->Trans.EnteredDate;
  if (!general::InputDate("Give the date of the budget", GetFormatSettings().ShortDateFormat,
                          date)) {
    return;
  }
  module->Trans.EnteredDate = date;
  RunMonthlyBudget(Form, *module, *Form.MonthlyBudget1);
}

void PriorMonthBudget1Click(TMainForm1& Form) {
  TCheckModule* module = FinanceModule();
  if (module == nullptr) return;
  ForceMonthFirstDates(Form);
  // Goes one month forward from the stored date and keeps the result, so repeated clicks walk on
  // month by month. IncMonth cuts the day to fit: January 31 becomes February 28 (29 in a leap
  // year), and the next click gives March 28 or 29.
  module->Trans.EnteredDate = IncMonth(module->Trans.EnteredDate, 1);
  RunMonthlyBudget(Form, *module, *Form.PriorMonthBudget1);
}

void LoadMonth(TMainForm1& Form, app::TMenuItem& Item, bool MonthBeforeLast) {
  TCheckModule* module = FinanceModule();
  if (module == nullptr) return;
  Item.SetChecked(module->LoadMonthToTemp(MonthBeforeLast));
  // The work table is opened when rows were loaded; otherwise the item just stays unchecked.
  if (Item.Checked()) Form.Temp1Click(false);
}

void Statistics(TMainForm1& Form, app::TMenuItem& Item, bool AllCurrencies) {
  TCheckModule* module = FinanceModule();
  if (module == nullptr) return;
  ForceMonthFirstDates(Form);
  bool made = false;
  try {
    made = module->BudgetStatistics(AllCurrencies);
  } catch (...) {
    general::SetHourglass(true);
    throw;
  }
  Item.SetChecked(made);
  general::SetHourglass(true);
  if (made) Form.ShowTableDisplay();
}

void FutureBalance1Click(TMainForm1& Form) {
  TCheckModule* module = FinanceModule();
  if (module == nullptr) return;
  ClearFilterDialogs(Form);
  Form.FutureBalance1->SetChecked(true);
  module->FutureBalance();
  // The future transactions by date (Tables > Dateax).
  Form.TableMenuClick(6);
}

}  // namespace

void RegisterChecksMenuCommands(app::TShellModules& Modules) {
  // The lambdas keep a reference to the form, so it must outlive the menu items' handlers. The
  // module is not captured, so it may be created after this registration.
  Modules.MenuHooks.push_back([](TMainForm1& Form) {
    Form.FutureBalance1->OnClick = [&Form] { FutureBalance1Click(Form); };
    Form.MonthlyBudget1->OnClick = [&Form] { MonthlyBudget1Click(Form); };
    Form.PriorMonthBudget1->OnClick = [&Form] { PriorMonthBudget1Click(Form); };
    Form.LastMonth1->OnClick = [&Form] { LoadMonth(Form, *Form.LastMonth1, false); };
    Form.PrevMonth1->OnClick = [&Form] { LoadMonth(Form, *Form.PrevMonth1, true); };
    Form.Statistics1->OnClick = [&Form] { Statistics(Form, *Form.Statistics1, true); };
    Form.Statistics2->OnClick = [&Form] { Statistics(Form, *Form.Statistics2, false); };
  });
}

}  // namespace finance
