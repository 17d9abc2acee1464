// Future transactions of the finance module: when the earliest pending one falls due, how a
// due row is taken over into the register, monthly copies, projected balances and the amounts
// of a payee's pending rows.
#include <exception>

#include "app/finance/check_module.h"
#include "general/input_dialogs.h"
#include "general/messages.h"
#include "platform/data/field.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/format_settings.h"

namespace finance {

namespace {

Currency FieldMoney(TDataSet& DataSet, const char* Name) {
  TField* field = DataSet.FieldByName(Name);
  return field->IsNull() ? Currency() : Currency::FromDouble(field->AsFloat());
}

double FieldFloat(TDataSet& DataSet, const char* Name) {
  TField* field = DataSet.FieldByName(Name);
  return field->IsNull() ? 0 : field->AsFloat();
}

}  // namespace

bool TCheckModule::AdvanceDue() {
  app::TStoreTable& advance = *StoreAdvance;
  TDataSet& rows = advance;
  const std::string saved = advance.IndexName();
  advance.SetIndexName("Dateax");
  bool found = advance.FindKey({Variant("Y")});
  // Rows that could not be taken over in this session are passed over.
  while (found && passedOver_.count(rows.FieldByName("RecNo")->AsInteger()) != 0) {
    rows.Next();
    found = !rows.Eof() && rows.FieldByName("DBChecked")->AsString() == "Y";
  }
  advance.SetIndexName(saved);
  if (!found) return false;
  Trans.TransDate = rows.FieldByName("Dates")->AsDateTime();
  return Date() >= Trans.TransDate;
}

bool TCheckModule::TakeDueAdvance() {
  TDataSet& row = *StoreAdvance;
  const int32_t recNo = row.FieldByName("RecNo")->AsInteger();
  Trans.Bank = row.FieldByName("Bank")->AsString();
  Trans.Account = row.FieldByName("Account")->AsString();
  Trans.TransDate = row.FieldByName("Dates")->AsDateTime();
  Trans.BudgetWord = row.FieldByName("Budget")->AsString();
  dueRecNo_ = 0;
  if (!PrepareTransaction()) {
    passedOver_.insert(recNo);
    return false;
  }
  // PrepareTransaction moved nothing in Advance, but find the row again to read it.
  StoreAdvance->SetIndexName("");
  if (!StoreAdvance->FindKey({Variant(recNo)})) {
    passedOver_.insert(recNo);
    return false;
  }
  dueRecNo_ = recNo;
  dueDate_ = row.FieldByName("Dates")->AsDateTime();
  TDataSet& record = Record();
  TField* checkNo = row.FieldByName("CKNumber");
  Trans.NextCheckNo = checkNo->IsNull() ? 0 : checkNo->AsInteger();
  // The row's number was the account's when it was entered: it stays as it is.
  proposedCheckNo_ = 0;
  record.FieldByName("Flag")->SetAsBoolean(row.FieldByName("Flag")->AsBoolean());
  Trans.PaidTo = row.FieldByName("PaidToFm")->AsString();
  Trans.Comments = row.FieldByName("Comments")->AsString();
  Trans.Comment2 = row.FieldByName("Comment2")->AsString();
  Trans.Memo = row.FieldByName("Memo")->AsString();
  if (Trans.NextCheckNo != 0) {
    record.FieldByName("CKNumber")->SetAsInteger(Trans.NextCheckNo);
  } else {
    record.FieldByName("CKNumber")->Clear();
  }
  record.FieldByName("PaidToFm")->SetAsString(Trans.PaidTo);
  record.FieldByName("Comments")->SetAsString(Trans.Comments);
  record.FieldByName("Comment2")->SetAsString(Trans.Comment2);
  record.FieldByName("Memo")->SetAsString(Trans.Memo);

  Trans.WithdAmount = FieldMoney(row, "Withd");
  Trans.DepAmount = FieldMoney(row, "Dep");
  Trans.TaxDed = row.FieldByName("TaxDed")->AsBoolean();
  const std::string holder = row.FieldByName("Husband")->AsString();
  Trans.Holder = holder.empty() ? ' ' : holder[0];
  record.FieldByName("TaxDed")->SetAsBoolean(Trans.TaxDed);
  record.FieldByName("Husband")->SetAsString(std::string(1, Trans.Holder));
  Trans.Gross = FieldFloat(row, "Gross");
  record.FieldByName("Gross")->SetAsFloat(Trans.Gross);
  record.FieldByName("Dep")->Clear();
  record.FieldByName("Withd")->Clear();
  if (Trans.DepAmount != Currency()) record.FieldByName("Dep")->SetAsCurrency(Trans.DepAmount);
  if (Trans.WithdAmount != Currency()) {
    record.FieldByName("Withd")->SetAsCurrency(Trans.WithdAmount);
  }

  // A due row keeps its amount as stored: no cent rounding.
  const Currency amount = Trans.DepAmount != Currency() ? Trans.DepAmount : -Trans.WithdAmount;
  Trans.Amount = amount.ToDouble();
  if (!AboutZero(amount)) {
    Trans.NewBalance += amount;
    Trans.TypedRate = 0;
    if (Trans.CurrencyLetter != "$") {
      StoreCurency->SetIndexName("");
      if (StoreCurency->FindKey({Variant(Trans.CurrencyLetter)})) {
        Trans.TypedRate = FieldFloat(*StoreCurency, "Rate");
      }
    }
    Trans.Dollars = Currency();
    if (Trans.TypedRate > kAboutZero) {
      record.FieldByName("Rate")->SetAsFloat(Trans.TypedRate);
    } else {
      record.FieldByName("Rate")->Clear();
    }
    if (Trans.TypedRate > kAboutZero && Trans.TypedRate != 1) {
      Trans.Dollars = Currency::FromDouble(amount.ToDouble() / Trans.TypedRate);
    }
    ApplyDollars();
  }
  if (AboutZero(Trans.CostShar)) {
    record.FieldByName("CostShar")->Clear();
  } else {
    record.FieldByName("CostShar")->SetAsFloat(Trans.CostShar);
  }
  record.FieldByName("Bal")->SetAsCurrency(Trans.NewBalance);
  return true;
}

bool TCheckModule::MarkDueRow() {
  app::TStoreTable& advance = *StoreAdvance;
  TDataSet& row = advance;
  const std::string saved = advance.IndexName();
  advance.SetIndexName("");
  const bool found = advance.FindKey({Variant(dueRecNo_)});
  advance.SetIndexName(saved);
  if (!found) throw Exception("The future transaction " + std::to_string(dueRecNo_) + " is gone");
  // The edit rereads the row under its lock: another opening of the tables may have taken it
  // over (or moved a reminder on) since this one did, and it is taken over once only.
  row.Edit();
  TField* dates = row.FieldByName("Dates");
  if (row.FieldByName("DBChecked")->AsString() != "Y" || dates->AsDateTime() != dueDate_) {
    row.Cancel();
    return false;
  }
  const std::string bank = Trim(row.FieldByName("Bank")->AsString());
  const std::string account = Trim(row.FieldByName("Account")->AsString());
  if (bank == "remd" && account == "bir") {
    dates->SetAsDateTime(IncMonth(dates->AsDateTime(), 12));
  } else if (bank == "remd" && account == "mon") {
    dates->SetAsDateTime(IncMonth(dates->AsDateTime(), 1));
  } else {
    row.FieldByName("DBChecked")->SetAsString("N");
  }
  row.Post();
  return true;
}

std::string TCheckModule::DueRowTakenMessage() const {
  std::string text = "The future transaction of " + DateToStr(dueDate_);
  if (!Trim(Trans.PaidTo).empty()) text += " to " + Trim(Trans.PaidTo);
  return text + " (" + Trim(Trans.Bank) + " " + Trim(Trans.Account) +
         ") is no longer due: another run of the program took it over meanwhile. Nothing was "
         "posted.";
}

void TCheckModule::PostDueAdvance() {
  if (dueRecNo_ == 0) throw Exception("No future transaction has been taken over");
  TDataSet& record = *lumDeposit;
  if (app::IsEditing(record)) record.Post();
  TDataSet& chFi = *StoreChFi;
  const int32_t recNo = dueRecNo_;
  const int32_t savedRecNo = RegisterRecNo;
  const Currency savedBalance = Trans.NewBalance;
  // The row's amount as taken over (the dialog leaves it read-only), kept as stored.
  const Currency amount = Trans.DepAmount != Currency() ? Trans.DepAmount : -Trans.WithdAmount;
  try {
    StartPosting();
    if (!MarkDueRow()) throw Exception(DueRowTakenMessage());
    // The balance comes from the account row as reread under its lock, not from the one read
    // when the dialog opened: other postings may have moved it since.
    EditAccountAsStored(Trans.Bank, Trans.Account);
    Trans.NewBalance = FieldMoney(chFi, "Bal");
    if (!AboutZero(amount)) Trans.NewBalance += amount;
    chFi.FieldByName("Bal")->SetAsCurrency(Trans.NewBalance);
    record.Edit();
    record.FieldByName("Bal")->SetAsCurrency(Trans.NewBalance);
    record.Post();
    app::CopyMemTableToTable(*lumDeposit, *StoreChecks, false, 1);
    chFi.Post();
    RegisterRecNo = StoreChecks->FieldByName("RecNo")->AsInteger();
    CommitPosting();
  } catch (...) {
    RollBackPosting();
    RegisterRecNo = savedRecNo;
    Trans.NewBalance = savedBalance;
    passedOver_.insert(recNo);
    dueRecNo_ = 0;
    throw;
  }
  dueRecNo_ = 0;
}

void TCheckModule::DeclineDueAdvance() {
  if (dueRecNo_ == 0) return;
  try {
    // In a transaction of its own, as a posting marks it: the row is read as it stands now,
    // and a row another run of the program took over meanwhile is left as that run left it.
    StartPosting();
    MarkDueRow();
    CommitPosting();
  } catch (...) {
    RollBackPosting();
    passedOver_.insert(dueRecNo_);
    dueRecNo_ = 0;
    throw;
  }
  dueRecNo_ = 0;
}

bool TCheckModule::NextMonthAdvance() {
  Trans.TransDate = IncMonth(Trans.TransDate, 1);
  if (!LocateAccount()) return false;
  TDataSet& row = *StoreAdvance;
  Trans.PaidTo = row.FieldByName("PaidToFm")->AsString();
  Trans.Comments = row.FieldByName("Comments")->AsString();
  Trans.Comment2 = row.FieldByName("Comment2")->AsString();
  TField* checkNo = row.FieldByName("CKNumber");
  Trans.NextCheckNo = checkNo->IsNull() ? 0 : checkNo->AsInteger();
  if (Trans.NextCheckNo != 0) ++Trans.NextCheckNo;
  Trans.TaxDed = row.FieldByName("TaxDed")->AsBoolean();
  Trans.Gross = FieldFloat(row, "Gross");
  const std::string holder = row.FieldByName("Husband")->AsString();
  Trans.Holder = holder.empty() ? ' ' : holder[0];
  AdvancePosted = true;
  NewDepositRecord();
  TDataSet& record = Record();
  const Currency amount = Currency::FromDouble(Trans.Amount);
  if (amount > Currency()) record.FieldByName("Dep")->SetAsCurrency(amount);
  if (amount < Currency()) record.FieldByName("Withd")->SetAsCurrency(-amount);
  record.FieldByName("PaidToFm")->SetAsString(Trans.PaidTo);
  record.FieldByName("Comments")->SetAsString(Trans.Comments);
  record.FieldByName("Comment2")->SetAsString(Trans.Comment2);
  record.FieldByName("Budget")->SetAsString(Trans.BudgetWord);
  record.FieldByName("TaxDed")->SetAsBoolean(Trans.TaxDed);
  record.FieldByName("Husband")->SetAsString(std::string(1, Trans.Holder));
  if (!AboutZero(Trans.CostShar)) record.FieldByName("CostShar")->SetAsFloat(Trans.CostShar);
  if (!AboutZero(Trans.NoShares)) record.FieldByName("NoShares")->SetAsFloat(Trans.NoShares);
  if (!AboutZero(Trans.Gross)) record.FieldByName("Gross")->SetAsFloat(Trans.Gross);
  return true;
}

void TCheckModule::FutureBalance() {
  TempSelect = "select * from advance where DBChecked = 'Y'";
  Trans.Bank.clear();
  Trans.Account.clear();
  app::TlumMemTable& rows = *lumTemp1;
  struct TEmptied {
    app::TlumMemTable& table;
    ~TEmptied() {
      try {
        table.SetAutoReposition(true);
        app::EmptyMemTable(table);
      } catch (const std::exception&) {
        // Nothing is kept in the table between runs; a failure here changes no stored row.
      }
    }
  } emptied{rows};
  if (!app::FillMemTableFromQuery(rows, *StoreQueryChecks, TempSelect, false, true)) return;
  StoreQueryChecks->Close();
  // Only the balances are written back: a row changed elsewhere meanwhile keeps its change.
  app::TLoadedRows loaded;
  loaded.Remember(rows, {});
  rows.SetAutoReposition(false);
  rows.SetIndexName("BankReconx");
  Currency balance;
  for (bool more = app::FirstRecord(rows); more; more = app::NextRecord(rows)) {
    const std::string bank = rows.FieldByName("Bank")->AsString();
    const std::string account = rows.FieldByName("Account")->AsString();
    if (bank != Trans.Bank || account != Trans.Account) {
      StoreChFi->SetIndexName("Activx");
      if (!StoreChFi->FindKey({Variant("Y"), Variant(bank), Variant(account)})) {
        general::LogAndShowError("No ch_fi record exists for " + bank + " " + account);
        return;
      }
      Trans.Bank = bank;
      Trans.Account = account;
      balance = FieldMoney(*StoreChFi, "Bal");
    }
    balance = balance - FieldMoney(rows, "Withd") + FieldMoney(rows, "Dep");
    rows.Edit();
    rows.FieldByName("Bal")->SetAsCurrency(balance);
    rows.Post();
  }
  rows.Refresh();
  // Every balance is written or none.
  try {
    StartPosting();
    app::CopyMemTableToTable(rows, *StoreAdvance, true, 1, &loaded);
    CommitPosting();
  } catch (...) {
    RollBackPosting();
    throw;
  }
}

bool TCheckModule::UpdateAdvanceAmounts(bool Withdrawals) {
  std::string answer;
  if (!general::InputNonBlank(
          "Updating Table",
          Withdrawals ? "Give the new value of withdrawals" : "Give the new value of deposits",
          answer)) {
    return false;
  }
  // Only a number goes into the statement, written in the table store's own form; an amount
  // money cannot keep as typed (a fifth decimal) is refused, not rounded.
  Currency value;
  if (!TryStrToTypedCurr(Trim(answer), value)) {
    general::LogAndShowError("Bad value of number! " + answer);
    return false;
  }
  TFormatSettings canonical = GetFormatSettings();
  canonical.DecimalSeparator = '.';
  const std::string payee = StoreAdvance->FieldByName("PaidToFm")->AsString();
  TDataSet& advance = *StoreAdvance;
  app::SetDataSetBusy(advance, false);
  bool ran = false;
  try {
    ran = app::ConfirmAndExec(
        *StoreQuery1, std::string("update advance set ") + (Withdrawals ? "withd" : "dep") + " = " +
                          CurrToStr(value, canonical) + " where PaidToFm = " + QuotedStr(payee) +
                          " and DBChecked = " + "'Y'");
    if (ran) general::BeepUnlessQuiet();
  } catch (...) {
    app::SetDataSetBusy(advance, true);
    advance.Refresh();
    throw;
  }
  app::SetDataSetBusy(advance, true);
  advance.Refresh();
  return ran;
}

}  // namespace finance
