/*
 * Runs the accounts window over the module's ChFi table: ready-made filters, ordering and search
 * by two columns, inserting and editing accounts, and dialing a bank by telephone. A filter click
 * sets the table filter and rearranges three columns to suit it. Commands that edit a row must
 * post it before CloseButtonClick, the common clean-up, which cancels an edit still open. Dialing
 * enables the tone items, which then send codes over the open line until the call is hung up.
 * Missing host links and a null telephony module are tolerated by skipping that step.
 */
#include "app/finance/chfi_line.h"

#include <utility>

#include "app/common/my_db_tables.h"
#include "app/finance/check_module.h"
#include "app/phone/data_module_phone.h"
#include "app/shell/shell_modules.h"
#include "general/general_state.h"
#include "general/input_dialogs.h"
#include "general/messages.h"
#include "general/text_utils.h"

namespace finance {

namespace {

TFrameVariant AccountsVariant() {
  TFrameVariant variant;
  variant.FilterKeptOnCancel = true;
  variant.FilterCheckedOnOk = true;
  variant.CloseClearsTableFilter = true;
  variant.OutsideClearUnfiltersTable = true;
  // The date picker starts checked and is not stored.
  variant.DatePickerStored = false;
  variant.DatePickerDefault = true;
  return variant;
}

}  // namespace

// The order must match the array in FilterItem, as both are reached with the same index. The three
// numbers are the places MoveColumns gives to Bal, CostShar and NoShares. Stocks wants active rows
// marked M or S, All Stocks wants S whatever Activ says: an inactive S row shows up under All
// Stocks alone, and an inactive M row under none of the five.
const std::vector<TAccountFilter>& TChFiLineLogic::Filters() {
  static const std::vector<TAccountFilter> filters = {
      {"Active1", "Active", "Choose only active records (or choose all).",
       "Activ = 'Y' and MoneyMkt <> 'c'", 5, 20, 21},
      {"ActiveandUnused1", "Active and Unused", "Active with unused", "Activ = 'Y'", 5, 20, 21},
      {"Banks1", "Banks", "Choose only  active banks and credit cards",
       "Activ = 'Y' and (MoneyMkt <> 'M') and (MoneyMkt <> 'S')", 5, 20, 21},
      {"Stocks1", "Stocks", "Choose only active stocks and mutual funds",
       "Activ = 'Y' and ((MoneyMkt = 'M') or (MoneyMkt = 'S'))", 7, 5, 6},
      {"AllStocks1", "All Stocks", "View all stocks, including inactive stocks", "MoneyMkt = 'S'",
       7, 5, 6},
  };
  return filters;
}

TChFiLineLogic::TChFiLineLogic(TCheckModule& Module, app::IPhoneModules& Phone,
                               app::TDataModulePhone* Telephony, IFrameView& View,
                               TChFiLineHost Host)
    : Frame(*Module.StoreChFi, View, Host.Frame, AccountsVariant()),
      module_(Module),
      phone_(Phone),
      telephony_(Telephony),
      view_(View),
      host_(std::move(Host)) {
  CornerButton.SetCaption("R");
  CornerButton.SetHint(
      "Show record view. Use to insert records. You will also see a description of the fields.");
  wwIncrementalSearch1.Set("Bank", "Give Active: N or Y.", true);
  Navigator.SetHint("Hit indicator button if you want to insert a record.");
  for (size_t i = 0; i < Filters().size(); ++i) FilterItem(i).SetHint(Filters()[i].Hint);
  InsertRecord1.SetHint("Insert a new record a copy of this record");
  InsertStock1.SetHint("Insert a stock");
  Checks1.SetHint("Open the checks table");
  Zerobalance1.SetHint("Set the balance to zero");
  Frame.DateTimePicker1.SetCaption("Use Date Time Picker");
  Setup1.SetHint("How to set up banks");
  Setup1.SetVisible(false);
  app::TMenuItem::MakeRadioGroup({&Active1, &ActiveandUnused1, &Banks1, &Stocks1, &AllStocks1,
                                  &Frame.ClearFilter1, &Frame.FilterDialog1, &Frame.PrintTable1,
                                  &InsertRecord1, &InsertStock1});
  Phone1.SetHint("Dials the phone number of the selected bank");
  Dial1.SetHint("Dials the number. Once connected, will hang up the modem in 3 minutes.");
  Rewards1.SetHint("Dial Rewards");
  One1.SetHint("Dials the number 1");
  Hangup1.SetHint("Hangs up the phone line to the modem");
  Account1.SetHint("Dials the account number tones");
  Comment1.SetHint("Dials the comment tones");
  Last4dig1.SetHint("Dials the last four digits of your account number");
  Modify1.SetHint("Modify the dialing settings. E.g., if added a # sign, will now use it.");
  Modify1.SetVisible(false);
  SocialSecno1.SetHint("Dials your social security number");
  Last4Social1.SetHint("Dials the last 4 digits of your social security number");
  Zip1.SetHint("Dials your zip code tones");
  Pin1.SetHint("Dial your pin");
  Password21.SetHint("Dial a password");
  Password31.SetHint("Dial a password");
  Zero1.SetHint("Dials zero and hangs up the modem");
  Five1.SetHint("Dials 5 and hangs up the modem");
  Five1.SetVisible(false);
  app::TMenuItem::MakeRadioGroup({&Dial1, &Rewards1, &One1, &Hangup1, &Account1, &Comment1,
                                  &Last4dig1, &Modify1, &SocialSecno1, &Last4Social1, &Zip1,
                                  &Pin1, &Password21, &Password31, &Zero1, &Five1});
  app::TMenuItem::MakeRadioGroup({&Frame.FieldsDefs1, &Setup1});
}

TDataSet& TChFiLineLogic::ChFi() { return *module_.StoreChFi; }

app::TMenuItem& TChFiLineLogic::FilterItem(size_t Index) {
  app::TMenuItem* items[] = {&Active1, &ActiveandUnused1, &Banks1, &Stocks1, &AllStocks1};
  // No range check here. FilterClick calls Filters().at first, which throws for an index beyond
  // the list before this array is touched.
  return *items[Index];
}

void TChFiLineLogic::FormCreate() {
  Frame.SetHighlightedTitle("");
  Frame.SkipActivation = false;
  // An empty link counts as permission, so the phone menu is disabled only when the host says so.
  Phone1.SetEnabled(!host_.PhoneMenuEnabled || host_.PhoneMenuEnabled());
  // There is no line to send tones on until DialClick reports a dialed number.
  EnableToneItems(false);
  Frame.Create("Ch_fi_Font", true);
  Active1Click();
}

void TChFiLineLogic::FormActivate() {
  // Activate returns false when this activation is to be skipped, and then the current record and
  // index stay untouched.
  if (!Frame.Activate()) return;
  Frame.HideFieldList(false);
  module_.StoreChFi->SetIndexName("Activx");
  // Looks for the module's current bank and account among the active ones, by the key Y, bank,
  // account. An account that is not active has no such key, and the window then starts at the
  // first record.
  if (!module_.StoreChFi->FindKey(
          {Variant(std::string("Y")), Variant(module_.Trans.Bank), Variant(module_.Trans.Account)})) {
    app::FirstRecord(ChFi());
  }
  Frame.ShowTableState();
}

// Switching from places 5, 20, 21 to 7, 5, 6 shows why one pass is not enough. Bal goes to 7, then
// CostShar moving from 20 to 5 pushes it to 8, and NoShares moving from 21 to 6 pushes it to 9.
// The second pass puts Bal back at 7 without disturbing 5 and 6, and the third finds nothing to
// move.
void TChFiLineLogic::MoveColumns(const TAccountFilter& Filter) {
  TDataSet& chFi = ChFi();
  const std::pair<const char*, int> moves[] = {
      {"Bal", Filter.BalAt}, {"CostShar", Filter.CostSharAt}, {"NoShares", Filter.NoSharesAt}};
  // A move shifts the fields between its two places, so the moves are repeated until all three
  // fields stand where the filter wants them (at most one pass per field).
  for (int pass = 0; pass < 3; ++pass) {
    bool placed = true;
    for (const auto& [name, at] : moves) {
      TField* field = chFi.FieldByName(name);
      if (field->Index() != at) {
        field->SetIndex(at);
        placed = false;
      }
    }
    if (placed) return;
  }
}

void TChFiLineLogic::FilterClick(size_t Index) {
  const TAccountFilter& filter = Filters().at(Index);
  // Clicking a filter that is already checked turns it off, so the same click either sets the
  // filter or clears it. The columns are arranged for the clicked filter in both cases.
  const bool on = general::ToggleMenuItem(FilterItem(Index));
  view_.ResetFilterDialog();
  MoveColumns(filter);
  Frame.ClearFilter1.SetEnabled(on);
  if (on) {
    app::SetTableFilter(*module_.StoreChFi, filter.Filter);
  } else {
    app::ClearTableFilter(*module_.StoreChFi);
  }
  Frame.ShowTableState();
}

// Index and search field change together, so the box searches by the field that orders the grid.
// An empty index name selects the primary order. Titles of other fields are ignored.
void TChFiLineLogic::TitleButtonClick(const std::string& Field) {
  if (Field == "AccNo") {
    module_.StoreChFi->SetIndexName("AccNox");
    wwIncrementalSearch1.Set("AccNo", wwIncrementalSearch1.Hint(), true);
    Frame.SetHighlightedTitle("AccNo");
  } else if (Field == "Bank") {
    module_.StoreChFi->SetIndexName("");
    wwIncrementalSearch1.Set("Bank", wwIncrementalSearch1.Hint(), true);
    Frame.SetHighlightedTitle("Bank");
  }
}

void TChFiLineLogic::RecordViewClick() {
  // Cancels an edit still open in the grid, so the record view starts from the stored row.
  CloseButtonClick();
  if (!Frame.Memo1.Visible()) Frame.FieldsDefs1Click();
  InsertRecord1.SetChecked(false);
  Frame.SkipActivation = true;
  if (host_.RunRecordView) host_.RunRecordView();
  // Must come before the closing below, which would cancel the changes made in the record view.
  app::PostIfEditing(ChFi());
  CloseButtonClick();
}

void TChFiLineLogic::InsertRecord1Click() {
  InsertRecord1.SetChecked(true);
  Frame.SkipActivation = true;
  // The copy is made before the dialog opens, so the dialog edits the new row and not the
  // original.
  module_.CopyAccount();
  // Closing the dialog any other way than saving cancels the new row.
  const bool saved = host_.RunInsertDialog && host_.RunInsertDialog();
  if (saved) app::PostIfEditing(ChFi());
  CloseButtonClick();
}

void TChFiLineLogic::InsertStock1Click() {
  InsertStock1.SetChecked(true);
  Frame.SkipActivation = true;
  Frame.ClearFilter1Click();
  try {
    module_.InsertStock();
  } catch (...) {
    // Active1Click runs after a failure as well as after success, so a failed insert does not
    // leave the window on the cleared filter.
    Active1Click();
    throw;
  }
  Active1Click();
}

void TChFiLineLogic::Checks1Click() {
  Checks1.SetChecked(true);
  module_.OpenRegisterAtAccount();
  if (host_.ShowTableForm) host_.ShowTableForm();
}

void TChFiLineLogic::Zerobalance1Click() {
  const std::string bank = ChFi().FieldByName("Bank")->AsString();
  // The bank is stored in the module before the checks below, so it changes even when the command
  // is refused or not confirmed.
  module_.Trans.Bank = bank;
  // Real banks are named from a capital or a digit; pseudo-accounts (cash, wallets) from a
  // small letter, and only their balance may be cleared here.
  if (bank < "a") {
    general::LogAndShowError("Cannot zero balances of real banks!");
    return;
  }
  if (!general::Confirm("Zero the balance for bank " + bank + "?")) return;
  ChFi().Edit();
  // Clear leaves the field null rather than storing 0.
  ChFi().FieldByName("Bal")->Clear();
  ChFi().Post();
  Zerobalance1.SetChecked(true);
}

// The frame's balance colours come first; blue is for a zero in Bal that they left alone, or white
// if the cell is selected. False means that no colour was chosen here.
bool TChFiLineLogic::CellColor(const std::string& Field, const std::string& Text, bool Zero,
                               bool Selected, TRgb& Color) {
  if (TFinanceFrameLogic::BalanceCellColor(Field, Text, Selected, Color)) return true;
  if (Field != "Bal" || !Zero) return false;
  Color = Selected ? TFinanceFrameLogic::kWhite : kBlue;
  return true;
}

// Cancels rather than saves, so a caller that wants to keep an edit has to post it first. The item
// in general::CurrentMenuItem is unchecked and forgotten, which makes a second call harmless.
void TChFiLineLogic::CloseButtonClick() {
  if (app::IsEditing(ChFi())) ChFi().Cancel();
  if (host_.HideMemoEditor) host_.HideMemoEditor();
  view_.ShowFieldList({});
  Frame.HideFieldList(false);
  if (general::CurrentMenuItem != nullptr) {
    general::CurrentMenuItem->SetChecked(false);
    general::CurrentMenuItem = nullptr;
  }
}

void TChFiLineLogic::FieldsDefs1Click() {
  CloseButtonClick();
  Frame.FieldsDefs1Click();
  // Remembered as the current item only if the click left it checked, so that the next
  // CloseButtonClick unchecks it.
  if (Frame.FieldsDefs1.Checked()) general::CurrentMenuItem = &Frame.FieldsDefs1;
}

void TChFiLineLogic::Setup1Click() {
  if (general::ToggleMenuItem(Setup1)) general::CurrentMenuItem = &Setup1;
}

// Hangup1 is one of these items, and FormClose takes its enabled state as the sign that a call may
// still be open. The dialing items themselves are not touched.
void TChFiLineLogic::EnableToneItems(bool Enabled) {
  for (app::TMenuItem* item : {&Hangup1, &Account1, &Comment1, &Last4dig1, &SocialSecno1,
                               &Last4Social1, &Zip1, &Pin1, &Password21, &Password31, &One1,
                               &Zero1}) {
    item->SetEnabled(Enabled);
  }
}

void TChFiLineLogic::Status2(const std::string& Text) {
  if (host_.ShowStatus2) host_.ShowStatus2(Text);
}

// The number to dial is taken from general::WorkText after DialAccount has reported one, so
// nothing in between may overwrite that text. If there is no telephony module, or nothing was
// dialed, the text stays blank and the tone items are disabled.
void TChFiLineLogic::DialClick(app::TMenuItem& Item, bool Rewards) {
  const bool number = module_.DialAccount(Rewards);
  Item.SetChecked(number);
  if (!number) {
    EnableToneItems(false);
    return;
  }
  if (host_.PrepareDial) host_.PrepareDial();
  std::string dialed;
  if (telephony_ != nullptr) telephony_->DialNumber(general::WorkText, true, dialed);
  Status2(dialed);
  EnableToneItems(!general::IsBlank(dialed));
}

void TChFiLineLogic::Modify1Click() {
  Modify1.SetChecked(true);
  module_.DialAccount(false);
}

void TChFiLineLogic::Hangup1Click() {
  EnableToneItems(false);
  if (telephony_ != nullptr) {
    // With telephony the item is handed over to be marked there; without it the same item is
    // checked and disabled here.
    telephony_->HangUpAndMark(&Hangup1);
  } else {
    Hangup1.SetChecked(true);
    Hangup1.SetEnabled(false);
  }
}

// The item is checked even if nothing is sent. The pound sign needs both the caller's PoundOption
// and the account's own setting in Trans.Pound, and Shown decides whether the sent text reaches
// the status line.
void TChFiLineLogic::SendTones(app::TMenuItem& Item, const std::string& Text, bool PoundOption,
                               bool LastFour, bool Shown) {
  Item.SetChecked(true);
  // A blank code (an unset password, say) sends nothing, not even the "#".
  if (general::IsBlank(Text) || telephony_ == nullptr) return;
  std::string sent;
  telephony_->SendCode(Text, PoundOption && module_.Trans.Pound, sent, LastFour);
  if (Shown) Status2(sent);
}

void TChFiLineLogic::Account1Click() { SendTones(Account1, module_.Trans.AccNo, true, false, true); }

void TChFiLineLogic::Comment1Click() {
  SendTones(Comment1, module_.Trans.AccountComment, true, false, true);
}

void TChFiLineLogic::Last4dig1Click() {
  // Passes the whole account number; the LastFour argument makes SendCode cut it.
  SendTones(Last4dig1, module_.Trans.AccNo, true, true, true);
}

void TChFiLineLogic::ToneAndHangUp(app::TMenuItem& Item, const std::string& Digit) {
  // The tone items go off first, so no further code can be started from them while this one is
  // sent and the line is closed.
  EnableToneItems(false);
  SendTones(Item, Digit, false, false, false);
  if (telephony_ == nullptr) return;
  // The wait gives the tone time to go out before the line is dropped.
  telephony_->ApdTapiDevice1.WaitTicks(kToneHangUpTicks);
  telephony_->HangUp();
}

void TChFiLineLogic::Zero1Click() {
  TField* zero = ChFi().FieldByName("Zero");
  // An account may hold its own text in Zero; a null field means the digit 0. If the stored text
  // is blank, no tone is sent but the line is still hung up.
  ToneAndHangUp(Zero1, zero->IsNull() ? std::string("0") : zero->AsString());
}

void TChFiLineLogic::Five1Click() { ToneAndHangUp(Five1, "5"); }

// Gives an empty text when the table is missing, closed or empty, or lacks the field. SendTones
// sends nothing for such a text, so callers need no check of their own.
std::string TChFiLineLogic::PhoneCode(const std::string& Field) {
  TDataSet* codes = phone_.PhoneCodesTable();
  if (codes == nullptr || !codes->Active() || codes->IsEmpty()) return "";
  TField* field = codes->FindField(Field);
  return field == nullptr ? std::string() : field->AsString();
}

// Hanging up comes before CloseButtonClick, and the register is moved to the account before the
// table's filter is cleared. The frame's own closing steps run last, once the filter dialog and
// filter have been reset.
void TChFiLineLogic::FormClose() {
  if (!Active1.Checked()) Active1Click();
  if (Hangup1.Enabled() && telephony_ != nullptr) telephony_->HangUp();
  CloseButtonClick();
  module_.GotoAccountInRegister();
  TDataSet& chFi = ChFi();
  app::SetDataSetBusy(chFi, false);
  view_.ResetFilterDialog();
  app::ClearTableFilter(*module_.StoreChFi);
  app::SetDataSetBusy(chFi, true);
  Frame.CloseSteps();
}

}  // namespace finance
