/*
 * Leads one transaction at a time through a small state machine. The list box shows one list after
 * another, and step_ says what the marked line means: BankOk reads it, each confirmation writes
 * its choice into module_.Trans, and the next list is loaded or EntryDialog opened. EntryDialog
 * has the module compute and post the record, then goes on with ManyAdvance or TransferLeg where
 * the entry calls for it. Success, refusal and failure inside an entry lead back to RestartEntry
 * and step 1. The other way in is due_, set in FormCreate: the first activation then runs PostDue
 * and closes the form.
 */
#include "app/finance/deposit_line.h"

#include <cmath>
#include <exception>
#include <utility>

#include "app/common/my_db_tables.h"
#include "app/finance/check_module.h"
#include "general/general_state.h"
#include "general/messages.h"
#include "general/settings_file.h"
#include "platform/data/field.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/clock.h"

namespace finance {

namespace {

// Copies the lines, so that what is on screen and in listItems_ stays as shown when the module
// refreshes its own lists. A null list gives no lines.
std::vector<std::string> LinesOf(const general::TMyStringList* List) {
  std::vector<std::string> lines;
  if (List == nullptr) return lines;
  for (int32_t i = 0; i < List->Count(); ++i) lines.push_back(List->Strings(i));
  return lines;
}

const char kMoneyMarket[] =
    "Deposit and Withdrawal are read only.\n"
    "\n"
    "Enter No_Shares for a transaction (negative number for sold). It computes Cost_shar.\n"
    "To find your present worth, enter Cost_shar and 0 for No_Shares.\n"
    "\n"
    "After you press OK, it  computes the dollar amount, and give the exact number of shares as "
    "Gross.";

}  // namespace

// Only stores the view and does not call it: the form passes itself in before its list box exists.
// The first calls to the view come from FormCreate.
TDepositLineLogic::TDepositLineLogic(TCheckModule& Module, IDepositLineView& View,
                                     TDepositLineHost Host)
    : module_(Module), view_(View), host_(std::move(Host)) {
  CloseButton.SetCaption("&Close");
  CloseButton.SetHint("Close deposit form");
  mmddyyyyMemo.SetCaption("Date format: mm/dd/yyyy");
  ddmmyyyyMemo.SetCaption("Date format: dd/mm/yyyy");
  ManyAdvMemo.SetCaption("Future transaction");
  Money_Mkt_Memo.SetCaption(kMoneyMarket);
  ShekelMemo.SetCaption(
      "Shekels. You may modify the rate. After you press OK, you will see the value in dollars. "
      "Press OK again to accept.");
  CarMemo.SetCaption("Enter mileage as gross.");
  Utilmemo.SetCaption(
      "Enter consumption as Gross.\n"
      "For util, to calculate rates in file \\Paid_to.txt, enter On Peak as comments_2");
  SalaryMemo.SetCaption("Enter both the net deposit to the bank, and the gross salary or pension.");
  SLDMemo.SetCaption("Enter profit/loss in Gross");
  Husband1.SetChecked(true);
  Husband1.SetHint("Husband or wife");
  Manyadvtrans1.SetHint("If checked, many future transactions");
  Nock1.SetHint("If checked, no check number for the deposit, even if you entered a check number");
  Cancel1.SetHint("Cancel the divide");
  Div21.SetHint("Divide by 2");
  Div31.SetHint("Divide by 3");
  Times231.SetHint("Multipy by 2/3");
  // Cancel1 stays outside the group, so Cancel1Click and DivideClick keep it in step with the
  // three items themselves.
  app::TMenuItem::MakeRadioGroup({&Div21, &Div31, &Times231});
  HideNotes();
}

// The form makes one label for each entry, in this order, and hooks its OnChange. A note added to
// the class must be added here too, or it gets no label and HideNotes misses it.
std::vector<app::TControl*> TDepositLineLogic::Notes() {
  return {&mmddyyyyMemo, &ddmmyyyyMemo, &ManyAdvMemo, &Money_Mkt_Memo, &ShekelMemo,
          &CarMemo,      &Utilmemo,     &SalaryMemo,  &SLDMemo,        &wwDBRichEditDiv};
}

void TDepositLineLogic::HideNotes() {
  for (app::TControl* note : Notes()) note->SetVisible(false);
}

// The padding stays in the bank, so code that joins or compares it has to trim first, as
// TransferLeg does. A line shorter than 8 characters is returned whole.
std::string TDepositLineLogic::LineBank(const std::string& Line) {
  return Line.substr(0, 8);
}

// The length test is needed because substr throws when its start lies past the end of the line.
// "Savings  12 x" gives the bank "Savings " and the account "12"; a line of 9 characters or fewer
// gives an empty account.
std::string TDepositLineLogic::LineAccount(const std::string& Line) {
  return Line.size() > 9 ? Trim(Line.substr(9, 3)) : std::string();
}

void TDepositLineLogic::Wait(int Ticks, bool ProcessMessages) {
  if (host_.Wait) host_.Wait(Ticks, ProcessMessages);
}

// Keeps its own copy of the lines, since BankOk takes the chosen text from listItems_ and asks the
// view only for an index. A remembered selection can outlive its list: index 7 in a list of 5
// lines falls back to 0, and in an empty list to -1.
void TDepositLineLogic::ShowList(const std::vector<std::string>& Items, int Columns, int Selected) {
  listItems_ = Items;
  listColumns_ = Columns;
  if (Selected >= static_cast<int>(Items.size())) Selected = Items.empty() ? -1 : 0;
  view_.SetListItems(Items, Columns, Selected);
}

void TDepositLineLogic::ShowListInForce() {
  // Accounts or budget words changed in their windows meanwhile are offered now.
  module_.RefreshPickLists();
  // Accounts are the default until a list has been chosen. The list of trades is shown in one
  // column, the others in four, and the account confirmed last is marked again.
  if (module_.ListInForce == nullptr) module_.ListInForce = module_.AccountList.get();
  const bool trades = module_.ListInForce == module_.StockList.get();
  ShowList(LinesOf(module_.ListInForce), trades ? 1 : 4, module_.AccountListIndex);
}

// Clearing the other bank matters most here: EntryDialog takes an entry for a transfer when
// otherBank_ is not empty, so a value left over would turn the next plain entry into one.
void TDepositLineLogic::ResetEntryForm() {
  listItems_.clear();
  view_.SetListItems({}, listColumns_, -1);
  step_ = 1;
  otherBank_.clear();
  otherAccount_.clear();
}

void TDepositLineLogic::FormCreate() {
  closing_ = false;
  ResetEntryForm();
  module_.Trans.Bank.clear();
  keyTyped_ = false;
  budgetIndex_ = 0;
  HideNotes();
  module_.Trans.PrevAccountKey.clear();
  module_.Trans.NoneCarry = Currency();
  // Read once, before the form shows. It decides what the first activation does: post the due rows
  // and close, or open the account step.
  due_ = module_.AdvanceDue();
  module_.CurrentTable = nullptr;
  ShowListInForce();
  module_.Trans.TransDate = Date();
  const bool font = general::AppIni->ReadBool(TCheckModule::kSection, "Font", false);
  memoFont_ = font ? "Courier New" : "Times New Roman";
  memoSize_ = font ? 10 : 12;
  datePicker_ = host_.DatePickerChecked && host_.DatePickerChecked();
  const bool reconcile = host_.ReconcileChecked && host_.ReconcileChecked();
  caption_ = reconcile ? "Statement reconciliation" : "Repository transactions";
  // Kept without the trailing blank as the title of the first step; RestartEntry and CancelPost
  // put it back after the later steps have changed the group's caption.
  groupBase_ = std::string("Choose a repository and an account ") +
               (reconcile ? "for reconciliation" : "for transactions");
  GroupBox1.SetCaption(groupBase_ + " ");
  pickOpen_ = false;
  entryOpen_ = false;
}

// Due rows come before anything else. Otherwise pickOpen_ keeps a repeated activation from opening
// the account step again over a step already under way.
void TDepositLineLogic::FormActivate() {
  if (due_) {
    PostDue();
    return;
  }
  if (closing_ || pickOpen_) return;
  OpenAccountStep();
}

void TDepositLineLogic::OpenAccountStep() {
  if (closing_) return;
  pickOpen_ = true;
  entryOpen_ = true;
  GroupBox1.SetVisible(true);
  view_.FocusList();
}

// Shows each due row in the record dialog: OK posts it, a refusal declines it and drops the edit
// left open in StoreChFi. The loop asks AdvanceDue again after each row and also stops when the
// form is closed meanwhile.
void TDepositLineLogic::PostDue() {
  ManyAdvMemo.SetVisible(false);
  Nock1.SetVisible(false);
  Husband1.SetVisible(false);
  Manyadvtrans1.SetVisible(false);
  TDataSet& chFi = *module_.StoreChFi;
  try {
    do {
      GroupBox1.SetVisible(false);
      general::BeepUnlessQuiet();
      if (module_.TakeDueAdvance()) {
        if (view_.RunDialog(TDepositDialog::AdvanceRecord, "Posted Record from Advance Table",
                            datePicker_, nullptr)) {
          module_.PostDueAdvance();
          ShowPosted();
        } else {
          module_.DeclineDueAdvance();
          if (app::IsEditing(chFi)) chFi.Cancel();
        }
      } else if (app::IsEditing(chFi)) {
        chFi.Cancel();
      }
    } while (!closing_ && module_.AdvanceDue());
  } catch (...) {
    // due_ is cleared before the form closes, so that an activation still to come does not start
    // the posting again. The failure then goes on to the caller.
    due_ = false;
    entryOpen_ = false;
    CloseForm();
    throw;
  }
  due_ = false;
  module_.Trans.TransDate = Date();
  entryOpen_ = false;
  CloseForm();
}

void TDepositLineLogic::ShowPosted() {
  std::string text;
  module_.PostedMessage(text);
  ShowStatus(text);
}

void TDepositLineLogic::ShowCheckNumberNotes() {
  for (const std::string& note : module_.CheckNumberNotes()) ShowStatus(note);
}

void TDepositLineLogic::ShowStatus(const std::string& Text) {
  if (host_.ShowStatus) host_.ShowStatus(Text);
}

// Return and Escape act at once and take back the mark of typing; any other key only sets it, for
// ListClick to read.
void TDepositLineLogic::ListKey(TListKey Key) {
  switch (Key) {
    case kKeyOther:
      keyTyped_ = true;
      break;
    case kKeyReturn:
      keyTyped_ = false;
      BankOk();
      break;
    case kKeyEscape:
      keyTyped_ = false;
      CancelPost(true);
      break;
  }
}

void TDepositLineLogic::ListClick() {
  if (closing_) return;
  if (keyTyped_) {
    // The click follows the typing that moved the selection: it confirms nothing.
    keyTyped_ = false;
    return;
  }
  BankOk();
}

void TDepositLineLogic::BankOk() {
  // An empty list confirms nothing, but for the budget words: none gives the empty word.
  if (closing_ || (listItems_.empty() && step_ != 2)) return;
  int index = view_.ListIndex();
  // The view's index is checked against the logic's own copy of the lines, so that the lookups
  // below cannot run past its end.
  if (index >= static_cast<int>(listItems_.size())) index = -1;
  // Step 1 is the account, 2 the budget word, 3 the payee, 4 the other account of a deposit and 5
  // the credit card. Without a marked line step 1 does nothing, steps 2 and 3 take the first line,
  // and steps 4 and 5 go on without a target.
  switch (step_) {
    case 1:
      if (index >= 0) ConfirmAccount(index);
      return;
    case 2:
      ConfirmBudgetWord(index < 0 ? 0 : index);
      return;
    case 3: {
      if (index < 0) index = 0;
      view_.SetListIndex(index);
      module_.Trans.PaidTo = listItems_[index];
      // The line " BLANK", with its leading blank, names no payee, so no payee's settings are
      // applied.
      if (module_.Trans.PaidTo != " BLANK") {
        module_.ApplyPayee();
        // Only sets the item and does not clear it: ConfirmBudgetWord has already set it from the
        // same flag, and ApplyPayee may have raised the flag since.
        if (module_.Trans.NoCheckNoForBudget) Nock1.SetChecked(true);
      }
      EntryDialog();
      return;
    }
    case 4:
    case 5:
      if (index > 0) {
        const std::string& line = listItems_[index];
        module_.SetTransferTarget(LineBank(line), LineAccount(line), step_ == 5);
        otherBank_ = LineBank(line);
        otherAccount_ = LineAccount(line);
      }
      EntryDialog();
      return;
    default:
      return;
  }
}

void TDepositLineLogic::ConfirmAccount(int Index) {
  const std::string line = listItems_[Index];
  step_ = 2;
  // Remembered in the module, so that ShowListInForce marks this account again for the next entry.
  module_.AccountListIndex = Index;
  module_.Trans.Bank = LineBank(line);
  module_.Trans.Account = LineAccount(line);
  // In reconcile mode the entry ends here. The answer to the date question becomes the state of
  // the Reconcile item, so a refused date unchecks it, and the form closes either way.
  if (host_.ReconcileChecked && host_.ReconcileChecked()) {
    const bool dated = module_.AskTransactionDate("Give statement date");
    if (host_.SetReconcileChecked) host_.SetReconcileChecked(dated);
    entryOpen_ = false;
    CloseForm();
    return;
  }
  module_.RefreshPickLists();
  ShowList(LinesOf(module_.BudgetWordList.get()), 4, budgetIndex_);
  GroupBox1.SetCaption("Choose a budget. Repository is " + module_.Trans.Bank + " " +
                       module_.Trans.Account + " ");
}

void TDepositLineLogic::ConfirmBudgetWord(int Index) {
  // An empty word list gives the empty word, which the module takes as "BLANK".
  std::string word;
  // False only for an empty list, where BankOk passes index 0. The remembered budgetIndex_ is then
  // left as it was.
  if (Index < static_cast<int>(listItems_.size())) {
    view_.SetListIndex(Index);
    budgetIndex_ = Index;
    word = listItems_[Index];
  }
  module_.Trans.BudgetWord = word;
  // A refused date gives up the whole entry and goes back to the account step, while an account
  // that cannot be prepared closes the form.
  if (!module_.AskTransactionDate("Give deposit date")) {
    module_.Trans.PrevAccountKey.clear();
    module_.Trans.NoneCarry = Currency();
    RestartEntry();
    return;
  }
  if (!module_.PrepareTransaction()) {
    general::LogAndShowError("Unable to find repository and account!");
    entryOpen_ = false;
    CloseForm();
    return;
  }
  Nock1.SetChecked(module_.Trans.NoCheckNoForBudget);
  // The budget type chooses the next step. The first five types offer payees, and go straight to
  // the dialog when FillPayeeList has none; 'D' and 'p' ask for the other account; other types go
  // straight to the dialog.
  switch (module_.Trans.BudgetType) {
    case ' ':
    case 'b':
    case 'c':
    case 's':
    case 'u':
      if (module_.FillPayeeList()) {
        step_ = 3;
        ShowList(LinesOf(module_.PayeeList.get()), 2, 0);
        GroupBox1.SetCaption("Choose a paid_to");
        view_.FocusList();
        return;
      }
      break;
    case 'D':
      step_ = 4;
      module_.RefreshPickLists();
      ShowList(LinesOf(module_.DepositList.get()), 4, 0);
      GroupBox1.SetCaption("Choose a repository for the deposit ");
      view_.FocusList();
      return;
    case 'p':
      step_ = 5;
      module_.RefreshPickLists();
      ShowList(LinesOf(module_.CreditCardList.get()), 4, 0);
      GroupBox1.SetCaption("Choose a credit card repository ");
      view_.FocusList();
      return;
    default:
      break;
  }
  EntryDialog();
}

// Runs the entry from the filled Trans to the posted record. Notes and menu items are set first,
// since the dialog shows them as it opens; then come the dialog, the computing, for some accounts
// a second dialog, and the posting. The steps up to the posting share ok, so the first one that
// fails or is refused skips the rest and ends in CancelPost.
void TDepositLineLogic::EntryDialog() {
  TTransactionState& trans = module_.Trans;
  mmddyyyyMemo.SetVisible(trans.DateFormatFlag == 0);
  ddmmyyyyMemo.SetVisible(trans.DateFormatFlag == 1);
  Nock1.SetVisible(trans.NextCheckNo != 0);
  entryOpen_ = true;
  Husband1.SetVisible(trans.Joint);
  Manyadvtrans1.SetVisible(trans.Future);
  // Each future entry starts as a single one; the user asks for a series from the dialog's menu.
  if (trans.Future) Manyadvtrans1.SetChecked(false);
  GroupBox1.SetVisible(false);
  Money_Mkt_Memo.SetVisible(trans.StockAccount);
  // More than a note: its visibility is read again after the computing to decide whether the
  // second dialog is shown.
  ShekelMemo.SetVisible(trans.CurrencyLetter != "$" && trans.RateInForce > 0);
  CarMemo.SetVisible(trans.BudgetType == 'c');
  Utilmemo.SetVisible(trans.BudgetType == 'u');
  SalaryMemo.SetVisible(trans.BudgetType == 's');
  SLDMemo.SetVisible(trans.BudgetType == 'S' && !trans.StockAccount);
  ManyAdvMemo.SetVisible(trans.Future);
  // The flag has to be in Trans before ApplyCheckNumber runs. The item is read again after the
  // dialog, because the user can change it there.
  trans.NoCheckNo = Nock1.Checked();
  module_.ApplyCheckNumber();

  bool ok = RunEntry("Account Number: " + trans.AccNo);
  // A future entry without the mark is cancelled, not offered again for correction.
  if (ok && trans.Future && module_.lumDeposit->FieldByName("DBChecked")->AsString() != "Y") {
    general::LogAndShowError("Future deposits must have DB_Checked = Y");
    ok = false;
  }
  bool posted = false;
  if (ok) {
    try {
      if (Nock1.Checked()) module_.ClearCheckNumber();
      ok = module_.ComputeTransaction(true);
      // Entries in another currency and those on a stock account are shown a second time with the
      // computed values, and are posted only after a second OK.
      if (ok && (ShekelMemo.Visible() || trans.StockAccount)) {
        ok = RunEntry("Posted Record");
        // After this second dialog a positive Amount drops the check number as well, whatever the
        // item says.
        if (ok && (Nock1.Checked() || trans.Amount > 0)) module_.ClearCheckNumber();
      }
    } catch (const std::exception& Error) {
      general::LogAndShowError(Error.what());
      ok = false;
    }
    if (ok) {
      // Both legs of a transfer are written together once the second is entered; a series of
      // future copies posts one leg each.
      if (!otherBank_.empty() && !Manyadvtrans1.Checked()) module_.BeginTransfer();
      posted = Post();
      // The utility check reads the row just posted: after a failure that is another row.
      if (posted && trans.BudgetType == 'u') module_.CheckUtilityCharges();
    }
    // Three ticks of 55 ms, about 165 ms, without handling window events. The wait follows a
    // failed posting too.
    Wait(kPostTicks, false);
    trans.NoShares = 0;
  }
  // A cancelled dialog, a refused computation and a failed posting all arrive here, and CancelPost
  // takes back what was begun and starts over.
  if (!posted) {
    CancelPost(true);
    return;
  }
  const bool transfer = !otherBank_.empty();
  // Trans.Amount is signed, so its size is tested: -25.00 calls for a second leg, 0 does not. The
  // result is kept in a constant because TransferLeg changes Trans.
  const bool secondLeg = transfer && !Manyadvtrans1.Checked() && std::fabs(trans.Amount) > 0.0001;
  if (module_.InTransfer() && !secondLeg) {
    // Nothing to mirror: the first leg is written alone.
    try {
      module_.CommitTransfer();
    } catch (const std::exception& Error) {
      general::LogAndShowError(Error.what());
      CancelPost(true);
      return;
    }
  }
  // The first leg of a transfer is said posted only once the second is: a cancelled transfer
  // posts neither.
  if (!secondLeg) {
    if (!trans.Future) ShowPosted();
    ShowCheckNumberNotes();
  }
  if (Manyadvtrans1.Checked()) {
    ManyAdvance();
  } else if (secondLeg) {
    TransferLeg();
  }
  if (!Manyadvtrans1.Checked() && module_.LearnPayee()) {
    view_.RunDialog(TDepositDialog::NewPayee, "Define new payee", datePicker_, nullptr);
    TDataSet& paidTo = *module_.StorePaidTo;
    // A row still in edit was not posted by the dialog, so it is dropped here and the dialog's
    // answer is not needed.
    if (app::IsEditing(paidTo)) paidTo.Cancel();
  }
  RestartEntry();
}

bool TDepositLineLogic::RunEntry(const std::string& Caption) {
  dialogCaption_ = Caption;
  // The posting keeps no check number on such an account (nor its "No ck #" item shows).
  checkNumberUnused_ = module_.Trans.NextCheckNo == 0;
  // Whether a divide is on is tested as the dialog closes, not as it opens, because the user
  // chooses it from the dialog's own menu.
  return view_.RunDialog(TDepositDialog::Entry, Caption, datePicker_, [this] {
    if (divideInstalled_) ApplyDivide();
  });
}

bool TDepositLineLogic::Post() {
  try {
    return module_.PostTransaction();
  } catch (const std::exception& Error) {
    general::LogAndShowError(Error.what());
    return false;
  }
}

// Offers one month's copy after another. The series ends normally when the user unchecks
// Manyadvtrans1 in a dialog, after that copy is posted; a refusal or a failure ends it through
// CancelPost.
void TDepositLineLogic::ManyAdvance() {
  for (;;) {
    bool ok = false;
    try {
      ok = module_.NextMonthAdvance();
    } catch (const std::exception& Error) {
      general::LogAndShowError(Error.what());
    }
    ok = ok && RunEntry("Posted Advanced Record") && Post();
    if (!ok) {
      // False, because EntryDialog calls RestartEntry itself once this returns.
      CancelPost(false);
      return;
    }
    ShowCheckNumberNotes();
    if (!Manyadvtrans1.Checked()) return;
  }
}

void TDepositLineLogic::TransferLeg() {
  TTransactionState& trans = module_.Trans;
  // The bank without its padding: the mirrored row's Comment2 holds 9 characters.
  trans.Comment2 = Trim(trans.Bank) + " " + trans.Account;
  // Must follow the line that builds Comment2, which needs the first leg's bank. With bank "Saving
  // " and account "12" that comment is "Saving 12", 9 characters; with the padding it would be 11.
  trans.Bank = Trim(otherBank_);
  trans.Account = Trim(otherAccount_);
  bool ok = false;
  try {
    ok = module_.PrepareTransfer();
  } catch (const std::exception& Error) {
    general::LogAndShowError(Error.what());
  }
  try {
    ok = ok && RunEntry("Account Number: " + trans.AccNo) && Post();
  } catch (...) {
    // The kept first leg must not be written with the next entry: the transfer is cancelled,
    // and the form made ready for a new entry, before the failure goes on.
    CancelPost(true);
    ShowStatus(kTransferCancelled);
    throw;
  }
  // CancelPost gets false here, as EntryDialog restarts the entry after this returns. The catch
  // above passes true because the exception skips that restart.
  if (!ok) {
    // The first leg went back with the second.
    CancelPost(false);
    ShowStatus(kTransferCancelled);
    return;
  }
  if (!trans.Future) {
    ShowStatus(module_.FirstLegMessage());
    ShowPosted();
  }
  ShowCheckNumberNotes();
}

// Drops whatever an unfinished entry left behind: carried values, the kept first leg, the
// one-record table and open edits. RestartEntry has to come last, since it sets CurrentTable to
// null and the edit in that table could then no longer be cancelled.
void TDepositLineLogic::CancelPost(bool ByUser) {
  GroupBox1.SetCaption(groupBase_ + " ");
  module_.Trans.PrevAccountKey.clear();
  module_.Trans.NoneCarry = Currency();
  // A transfer whose second leg did not post takes its first leg back.
  module_.CancelTransfer();
  ShowListInForce();
  app::TlumMemTable& record = *module_.lumDeposit;
  if (record.Active()) {
    if (app::IsEditing(record)) record.Cancel();
    app::EmptyMemTable(record);
  }
  if (module_.CurrentTable != nullptr && app::IsEditing(*module_.CurrentTable)) {
    module_.CurrentTable->Cancel();
  }
  if (app::IsEditing(*module_.StoreChFi)) module_.StoreChFi->Cancel();
  if (ByUser) RestartEntry();
}

// Makes the form ready for the next entry and shows the group again, which EntryDialog hid.
// budgetIndex_ is left alone, so the last budget word is marked again.
void TDepositLineLogic::RestartEntry() {
  ResetEntryForm();
  ManyAdvMemo.SetVisible(false);
  if (host_.ApplyDateFormat) host_.ApplyDateFormat();
  HideNotes();
  step_ = 1;
  module_.Trans.Gross = 0;
  module_.CurrentTable = nullptr;
  GroupBox1.SetCaption(groupBase_ + " ");
  ShowListInForce();
  OpenAccountStep();
}

void TDepositLineLogic::Husband1Click() {
  Husband1.SetChecked(!Husband1.Checked());
  module_.SetHolder(Husband1.Checked());
}

void TDepositLineLogic::Manyadvtrans1Click() {
  Manyadvtrans1.SetChecked(!Manyadvtrans1.Checked());
}

// Item and flag are kept equal, because EntryDialog reads the item while the module works from
// Trans.NoCheckNo.
void TDepositLineLogic::Nock1Click() {
  Nock1.SetChecked(!Nock1.Checked());
  module_.Trans.NoCheckNo = Nock1.Checked();
}

void TDepositLineLogic::Cancel1Click() {
  Cancel1.SetChecked(true);
  for (app::TMenuItem* item : {&Div21, &Div31, &Times231}) item->SetChecked(false);
  wwDBRichEditDiv.SetVisible(false);
  divideInstalled_ = false;
}

// A second click on a checked item turns it off, so divideInstalled_ is worked out from all three
// items and not simply set.
void TDepositLineLogic::DivideClick(app::TMenuItem& Item) {
  Item.SetChecked(!Item.Checked());
  Cancel1.SetChecked(false);
  divideInstalled_ = Div21.Checked() || Div31.Checked() || Times231.Checked();
  wwDBRichEditDiv.SetVisible(divideInstalled_);
  if (divideInstalled_) {
    wwDBRichEditDiv.SetCaption(Div21.Checked()   ? "Divide by 2"
                               : Div31.Checked() ? "Divide by 3"
                                                 : "Multipy by 2/3");
  }
}

// Scales one amount of the record in place: 90.00 becomes 45.00 with Div21, 30.00 with Div31 and
// 60.00 with Times231. With no item checked or the table closed, nothing changes.
void TDepositLineLogic::ApplyDivide() {
  double factor = 0;
  if (Div21.Checked()) {
    factor = 1.0 / 2;
  } else if (Div31.Checked()) {
    factor = 1.0 / 3;
  } else if (Times231.Checked()) {
    factor = 2.0 / 3;
  } else {
    return;
  }
  TDataSet& record = *module_.lumDeposit;
  if (!record.Active()) return;
  auto has = [&](const char* Name) {
    TField* field = record.FieldByName(Name);
    return !field->IsNull() && field->AsCurrency() != Currency();
  };
  // Dep is preferred and Withd is used only when Dep is null or zero, so at most one of the two is
  // scaled.
  const char* name = has("Dep") ? "Dep" : has("Withd") ? "Withd" : nullptr;
  if (name == nullptr) return;
  TField* field = record.FieldByName(name);
  if (!app::IsEditing(record)) record.Edit();
  field->SetAsCurrency(Currency::FromDouble(field->AsCurrency().ToDouble() * factor));
}

void TDepositLineLogic::CloseClick() {
  GroupBox1.SetVisible(false);
  pickOpen_ = false;
  if (entryOpen_) Wait(kCloseTicks, true);
  // Cleared after the wait, so that FormClose, which follows, does not wait a second time.
  entryOpen_ = false;
  // Set before the close is asked for, since the view closes later and clicks or activations until
  // then must do nothing.
  closing_ = true;
  CloseForm();
}

void TDepositLineLogic::CloseForm() {
  view_.RequestClose();
}

// Also reached without CloseClick, as after a reconcile date, so it sets closing_ and waits for an
// open entry itself.
void TDepositLineLogic::FormClose() {
  closing_ = true;
  if (entryOpen_) Wait(kCloseTicks, true);
  entryOpen_ = false;
  groupBase_.clear();
  ResetEntryForm();
  // Each step is skipped once one fails; the form closes all the same.
  try {
    module_.Trans.PrevAccountKey.clear();
    module_.Trans.NoneCarry = Currency();
    // Both cancels come before the flush, so that it finds no half-made entry.
    module_.CancelTransfer();
    module_.CancelTransaction();
    try {
      module_.FlushFinanceTables();
    } catch (const std::exception&) {
      // A flush that fails leaves the buffered changes for the next one.
    }
  } catch (const std::exception& Error) {
    general::LogAndShowError(Error.what());
  }
}

}  // namespace finance
