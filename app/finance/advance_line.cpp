/*
 * Drives the advance table's window: its order, its active-records filter, its search boxes and
 * its menu checks. Creating the form applies the filter, activating it sets up the view, and a
 * click on a column title changes the order and sets the view up again. Shared window behaviour is
 * left to Frame, and table work to the check module.
 */
#include "app/finance/advance_line.h"

#include <utility>

#include "app/common/my_db_tables.h"
#include "app/finance/check_module.h"
#include "platform/rtl/ansi_text.h"

namespace finance {

namespace {

TFrameVariant AdvanceVariant() {
  TFrameVariant variant;
  variant.FilterKeptOnCancel = false;
  variant.CloseClearsTableFilter = true;
  variant.CloseClearsAccountsDialog = true;
  variant.OutsideClearUnfiltersTable = true;
  variant.DatePickerStored = true;
  variant.DatePickerDefault = false;
  return variant;
}

}  // namespace

// Frame reads Host.Frame before Host is moved into host_. Members initialise in declaration order,
// so Frame has to stay declared ahead of host_.
TAdvanceLineLogic::TAdvanceLineLogic(TCheckModule& Module, IFrameView& View,
                                     TAdvanceLineHost Host)
    : Frame(*Module.StoreAdvance, View, Host.Frame, AdvanceVariant()),
      module_(Module),
      view_(View),
      host_(std::move(Host)) {
  Recno1.SetChecked(true);
  app::TMenuItem::MakeRadioGroup({&Recno1, &Dates1});
  Active1.SetHint("Use Active records only");
  Update1.SetHint("Update and modify the table");
  Updatewithd1.SetHint("Updates the record for withdrawals");
  Updatedep1.SetHint("Updates the record for deposits");
  wwIncrementalSearch1.Set("", "", true);
}

void TAdvanceLineLogic::FormCreate() {
  Frame.SkipActivation = false;
  Active1Click();
  Frame.SetHighlightedTitle("");
  Frame.Create("Font", false);
}

void TAdvanceLineLogic::FormActivate() {
  if (!Frame.Activate()) return;
  SetUpView();
}

void TAdvanceLineLogic::SetUpView() {
  Frame.HideFieldList(false);
  if (host_.ReattachGrid) host_.ReattachGrid();
  wwIncrementalSearch1.SetVisible(true);
  wwIncrementalSearch2.SetVisible(false);
  // Without a TableCode callback the order counts as 5. Code 6 searches by Dates and DBChecked, 5
  // by RecNo; another code leaves titles and checks as they were.
  const int code = host_.TableCode ? host_.TableCode() : 5;
  if (code == 6) {
    wwIncrementalSearch2.SetVisible(true);
    wwIncrementalSearch2.Set("Dates", "Give Dates", false);
    wwIncrementalSearch1.Set("DBChecked", "Give DBChecked", true);
    Frame.SetHighlightedTitle("Dates");
    Dates1.SetChecked(true);
  } else if (code == 5) {
    Recno1.SetChecked(true);
    Frame.SetHighlightedTitle("RecNo");
    wwIncrementalSearch1.Set("RecNo", "Give RecNo", true);
  }
}

void TAdvanceLineLogic::Active1Click() {
  // Set, not toggled, so a second click keeps the filter on.
  Active1.SetChecked(true);
  view_.ResetFilterDialog();
  app::SetTableFilter(*module_.StoreAdvance, kActiveFilter);
  Frame.ShowTableState();
}

void TAdvanceLineLogic::SelectOrder(int Code) {
  module_.SelectTable(Code, true);
  // SetUpView asks the host for the code again instead of taking Code, so the module must switch
  // first.
  SetUpView();
  Frame.ShowTableState();
}

void TAdvanceLineLogic::TitleButtonClick(const std::string& Field) {
  // Names match regardless of case; a click on another column does nothing.
  if (SameText(Field, "RecNo")) {
    SelectOrder(5);
  } else if (SameText(Field, "Dates")) {
    SelectOrder(6);
  }
}

void TAdvanceLineLogic::UpdateAmounts(bool Withdrawals) {
  app::TMenuItem& item = Withdrawals ? Updatewithd1 : Updatedep1;
  item.SetChecked(module_.UpdateAdvanceAmounts(Withdrawals));
}

void TAdvanceLineLogic::FormClose() {
  Frame.SetHighlightedTitle("");
  // The account is remembered before CloseSteps, so those steps cannot affect which one is kept.
  module_.RememberCurrentAccount(true);
  Frame.CloseSteps();
}

}  // namespace finance
