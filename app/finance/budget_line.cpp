/*
 * Drives two budget windows through a shared TFinanceFrameLogic, each over its own table of the
 * finance module. The budget list adds little beyond its searches and a printed listing. The
 * budget-word window switches between word order and report order: menu items and titles lead to
 * SelectView, which selects the table in the module and then lets SetUpView bring the title,
 * search box and checked item into line. Steps outside these classes go through optional host
 * links, tested before each call.
 */
#include "app/finance/budget_line.h"

#include <utility>

#include "app/common/listings.h"
#include "app/finance/check_module.h"
#include "general/general_state.h"
#include "general/input_dialogs.h"

namespace finance {

namespace {

// Both windows use this one variant, so a change here alters cancelling, closing and the date
// picker in each of them.
TFrameVariant BudgetVariant() {
  TFrameVariant variant;
  variant.FilterKeptOnCancel = false;
  variant.CloseClearsTableFilter = true;
  variant.CloseClearsAccountsDialog = true;
  variant.DatePickerStored = false;
  return variant;
}

}  // namespace

// Frame is declared before host_ and so is initialised first: Host.Frame is copied before Host is
// moved from. Declaring host_ ahead of Frame would hand the frame an emptied host.
TBudgetLineLogic::TBudgetLineLogic(TCheckModule& Module, IFrameView& View, TBudgetLineHost Host)
    : Frame(*Module.StoreBudgetList, View, Host.Frame, BudgetVariant()),
      module_(Module),
      host_(std::move(Host)) {
  CornerButton.SetCaption("X");
  wwIncrementalSearch1.Set("Dates", "Give a date", false);
  wwIncrementalSearch2.Set("Budget", "Give a budget item.", false);
}

void TBudgetLineLogic::FormActivate() {
  Frame.HideFieldList(false);
  Frame.Activate();
}

void TBudgetLineLogic::PrintTable1Click() {
  Frame.PrintTable1.SetChecked(true);
  app::ShowTableListing(*module_.StoreBudgetList);
  // The display comes last, after the listing has been made, because showing it may close this
  // window; no member is used afterwards.
  if (host_.ShowTableDisplay) host_.ShowTableDisplay();
}

TBudNamLineLogic::TBudNamLineLogic(TCheckModule& Module, IFrameView& View, TBudNamLineHost Host)
    : Frame(*Module.StoreBudNam, View, Host.Frame, BudgetVariant()),
      module_(Module),
      host_(std::move(Host)) {
  CornerButton.SetCaption("X");
  wwIncrementalSearch1.Set("Budget", "Give the budget", false);
  Budget1.SetChecked(true);
  app::TMenuItem::MakeRadioGroup({&Budget1, &Order1});
  Insert1.SetHint("Increases order by 1 for rest of items");
  Budget2.SetHint("Budget explanation");
}

void TBudNamLineLogic::FormCreate() {
  Frame.SetHighlightedTitle("");
  Frame.Create("Ch_fi_Font", true);
}

// SetUpView runs after the frame's activation, so the title, search box and checked item follow
// the table code current at that moment.
void TBudNamLineLogic::FormActivate() {
  Frame.HideFieldList(false);
  if (host_.HideRichEditor) host_.HideRichEditor();
  Frame.Activate();
  SetUpView();
}

void TBudNamLineLogic::SetUpView() {
  // Without a link the code counts as 7. A link that answers 0, as the form's does when there is
  // no main window, matches neither branch and leaves the view as it was.
  const int code = host_.TableCode ? host_.TableCode() : 7;
  if (code == 7) {
    wwIncrementalSearch1.SetVisible(true);
    wwIncrementalSearch1.Set("Budget", "Give Budget", false);
    Frame.SetHighlightedTitle("Budget");
    Budget1.SetChecked(true);
  } else if (code == 8) {
    // The search box looks up by budget word, so it is hidden while the rows stand in report
    // order.
    wwIncrementalSearch1.SetVisible(false);
    Frame.SetHighlightedTitle("Ordr");
    Order1.SetChecked(true);
  }
}

void TBudNamLineLogic::SelectView(int Code) {
  // The table is named along with the code, so that the order goes onto BudNam whatever table
  // the main window showed last.
  module_.SelectTable(Code, true);
  Frame.HideFieldList(false);
  Frame.ShowTableState();
  // SetUpView takes no code but asks the host for it, so the selection above must come first;
  // otherwise the view would be set up for the previous order.
  SetUpView();
}

void TBudNamLineLogic::TitleButtonClick(const std::string& Field) {
  if (Field == "Budget") {
    Frame.SetHighlightedTitle(Field);
    SelectView(7);
  } else if (Field == "Ordr") {
    Frame.SetHighlightedTitle(Field);
    SelectView(8);
  }
}

void TBudNamLineLogic::Insert1Click() {
  Insert1.SetChecked(true);
  // The report order is selected first, so that room is made while the rows stand in the order
  // being changed.
  Order1Click();
  module_.InsertBudgetOrder();
  if (host_.ShowWindow) host_.ShowWindow();
}

void TBudNamLineLogic::FieldsDefs1Click() {
  Frame.FieldsDefs1Click();
  // The frame's click has already run, so this looks at the resulting check: only an item left
  // checked becomes the current one.
  if (Frame.FieldsDefs1.Checked()) general::CurrentMenuItem = &Frame.FieldsDefs1;
}

void TBudNamLineLogic::Budget2Click() {
  if (general::ToggleMenuItem(Budget2)) general::CurrentMenuItem = &Budget2;
}

void TBudNamLineLogic::FormDeact() {
  Budget2.SetChecked(false);
  Frame.FieldsDefs1.SetChecked(false);
}

void TBudNamLineLogic::FormClose() {
  Frame.SetHighlightedTitle("");
  Frame.CloseSteps();
}

}  // namespace finance
