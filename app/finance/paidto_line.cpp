/*
 * Runs the payees window: three views of the payees table, and phone calls to a payee. SetView is
 * the centre of the display, reached from the menu items, the title clicks and FormCreate; it sets
 * filter, index, search boxes and highlighted title together and stores the view's letter. The
 * shared frame handles activation, filter items and closing. For calls, the enabled state of
 * HangUp1 records that dialling has begun, and FormClose relies on it.
 */
#include "app/finance/paidto_line.h"

#include <utility>

#include "app/common/my_db_tables.h"
#include "app/finance/check_module.h"
#include "app/phone/data_module_phone.h"
#include "general/general_state.h"
#include "general/input_dialogs.h"
#include "general/settings_file.h"

namespace finance {

namespace {

TFrameVariant PayeesVariant() {
  TFrameVariant variant;
  variant.FilterKeptOnCancel = false;
  variant.SkipBeforeFilterDialog = true;
  variant.FieldListTail = {""};
  variant.CloseClearsTableFilter = true;
  variant.CloseClearsAccountsDialog = true;
  // The picker starts from the variant's default, off, and a change lasts only as long as the
  // window.
  variant.DatePickerStored = false;
  return variant;
}

}  // namespace

// Frame is declared before host_, so Host.Frame is copied before Host is moved from. Reordering
// the members would break this.
TPaidToLineLogic::TPaidToLineLogic(TCheckModule& Module, app::TDataModulePhone* Telephony,
                                   IFrameView& View, TPaidToLineHost Host)
    : Frame(*Module.StorePaidTo, View, Host.Frame, PayeesVariant()),
      module_(Module),
      telephony_(Telephony),
      view_(View),
      host_(std::move(Host)) {
  wwIncrementalSearch1.Set("Activ", "Give Active (Y/N) ", true);
  wwIncrementalSearch2.Set("Budget", "Give the budget", false);
  Active1.SetHint("Show only active records");
  Budpaid1.SetHint("Set index to bud_paidx");
  Paidto1.SetHint("Set index to paid_to");
  // The view items share one group with the frame's filter and print items, so checking Print
  // Table, for example, takes the check off the current view.
  app::TMenuItem::MakeRadioGroup({&Active1, &Frame.ClearFilter1, &Frame.FilterDialog1,
                                  &Frame.PrintTable1, &Budpaid1, &Paidto1});
  Phone1.SetHint("Dial the phone number");
  DialPhone1.SetHint("Dial the phone number");
  DialCode1.SetHint("Dial a phone code");
  DialCode1.SetEnabled(false);
  HangUp1.SetHint("Hang the phone up");
  HangUp1.SetEnabled(false);
}

void TPaidToLineLogic::SetView(char View) {
  app::TStoreTable& paidTo = *module_.StorePaidTo;
  switch (View) {
    case 'A':
      Active1.SetChecked(true);
      // The dialog is reset before the new filter is set, because the reset applies its emptied
      // conditions and would otherwise disturb the Activ filter.
      view_.ResetFilterDialog();
      paidTo.SetIndexName("");
      app::SetTableFilter(paidTo, "Activ = 'Y'");
      wwIncrementalSearch1.Set("Activ", "Give Active (Y/N)", true);
      wwIncrementalSearch2.SetVisible(true);
      wwIncrementalSearch2.Set("Budget", "Give Budget", false);
      Frame.SetHighlightedTitle("Activ");
      break;
    case 'B':
      Budpaid1.SetChecked(true);
      app::ClearTableFilter(paidTo);
      paidTo.SetIndexName("Budget_PaidTox");
      wwIncrementalSearch1.Set("Budget", "Give the budget", false);
      wwIncrementalSearch2.SetVisible(true);
      // The second key of this order is the payee, PaidToFm.
      wwIncrementalSearch2.Set("PaidToFm", "Give Paid to", false);
      Frame.SetHighlightedTitle("Budget");
      break;
    case 'P':
      Paidto1.SetChecked(true);
      app::ClearTableFilter(paidTo);
      paidTo.SetIndexName("PaidToFm_Budget");
      wwIncrementalSearch1.Set("PaidToFm", "Give Paid to", false);
      wwIncrementalSearch2.SetVisible(false);
      wwIncrementalSearch2.Set("", "", false);
      Frame.SetHighlightedTitle("PaidToFm");
      break;
    default:
      return;
  }
  // Reached only for a known letter, so an unknown one leaves the stored view and the caption
  // alone.
  general::AppIni->WriteString(TFinanceFrameLogic::kSection, kViewKey, std::string(1, View));
  Frame.ShowTableState();
}

void TPaidToLineLogic::FormCreate() {
  Frame.SkipActivation = false;
  // Without the link the Phone menu is enabled.
  Phone1.SetEnabled(!host_.PhoneMenuEnabled || host_.PhoneMenuEnabled());
  Frame.Create("Ch_fi_Font", true);
  if (host_.TakeLastPaidTo && host_.TakeLastPaidTo()) {
    // The search below gives its keys in the order budget, payee, so the index of view B must be
    // in force first. SetView also stores 'B', which makes it the view of the next ordinary
    // opening.
    SetView('B');
    TDataSet& register_ = *module_.StoreChecks;
    // With the register closed or empty there is no payee to look for, and the window simply stays
    // in view B.
    if (register_.Active() && !register_.IsEmpty()) {
      module_.StorePaidTo->FindKey({Variant(register_.FieldByName("Budget")->AsString()),
                                    Variant(register_.FieldByName("PaidToFm")->AsString())});
    }
    return;
  }
  const std::string stored =
      general::AppIni->ReadString(TFinanceFrameLogic::kSection, kViewKey, "A");
  // Only the first character counts.
  if (!stored.empty()) SetView(stored[0]);
}

void TPaidToLineLogic::TitleButtonClick(const std::string& Field) {
  if (Field == "Activ") {
    SetView('A');
  } else if (Field == "PaidToFm") {
    SetView('P');
  } else if (Field == "Budget") {
    SetView('B');
  }
}

void TPaidToLineLogic::DialPhone1Click() {
  // Any earlier call is ended before the payee is looked up, so it is gone even when DialPayee
  // then refuses.
  if (telephony_ != nullptr) telephony_->HangUp();
  DialPhone1.SetChecked(true);
  if (!module_.DialPayee()) return;
  const bool busyRedial = telephony_ != nullptr && telephony_->BusyRedialOption;
  HangUp1.SetEnabled(true);
  // Codes can be sent only when busy redial is off; the same inverted option goes to DialNumber.
  // Without a telephony module busyRedial is false, so the item is enabled, but DialCode1Click
  // sends nothing.
  DialCode1.SetEnabled(!busyRedial);
  if (host_.PrepareDial) host_.PrepareDial();
  std::string dialed;
  // The number comes from the global general::WorkText, so nothing between DialPayee and this call
  // may overwrite it.
  if (telephony_ != nullptr) telephony_->DialNumber(general::WorkText, !busyRedial, dialed);
  if (host_.ShowStatus2) host_.ShowStatus2(dialed);
}

void TPaidToLineLogic::DialCode1Click() {
  DialCode1.SetChecked(true);
  std::string code;
  if (!general::InputNonBlank("Dial Code", "Give the phone code", code)) return;
  std::string sent;
  if (telephony_ != nullptr) telephony_->SendCode(code, false, sent, false);
}

void TPaidToLineLogic::HangUp1Click() {
  DialCode1.SetEnabled(false);
  HangUp1.SetEnabled(false);
  if (telephony_ != nullptr) {
    // The item is handed over for marking; without telephony it is checked here instead.
    telephony_->HangUpAndMark(&HangUp1);
  } else {
    HangUp1.SetChecked(true);
  }
  if (host_.ShowStatus2) host_.ShowStatus2("");
}

void TPaidToLineLogic::FormClose() {
  // HangUp1 is enabled by dialling and disabled by hanging up, so a window that never dialled does
  // not end a call on closing.
  if (HangUp1.Enabled() && telephony_ != nullptr) telephony_->HangUp();
  Frame.CloseSteps();
}

}  // namespace finance
