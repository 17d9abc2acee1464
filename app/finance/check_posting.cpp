// Entering and posting a transaction: the account, budget word, payee and transfer target are
// prepared into the one-row record, the amounts computed, and the record posted into the
// register or the future transactions with the account's balance, shares, check number and
// the currency's rate, all in one transaction of the database.
#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

#include "app/finance/check_module.h"
#include "general/general_state.h"
#include "general/input_dialogs.h"
#include "general/messages.h"
#include "general/settings_file.h"
#include "general/text_utils.h"
#include "platform/data/field.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/numbers.h"

namespace finance {

namespace {

const std::vector<std::string> kPostedTables = {"Checks", "Advance", "ChFi", "Curency",
                                                "BudgetList"};

Currency FieldMoney(TDataSet& DataSet, const char* Name) {
  TField* field = DataSet.FieldByName(Name);
  return field->IsNull() ? Currency() : Currency::FromDouble(field->AsFloat());
}

double FieldFloat(TDataSet& DataSet, const char* Name) {
  TField* field = DataSet.FieldByName(Name);
  return field->IsNull() ? 0 : field->AsFloat();
}

int32_t FieldInt(TDataSet& DataSet, const char* Name) {
  TField* field = DataSet.FieldByName(Name);
  return field->IsNull() ? 0 : field->AsInteger();
}

char FirstChar(const std::string& Text) {
  return Text.empty() ? ' ' : Text[0];
}

void SetMoney(TField* Field, Currency Value) {
  Field->SetAsCurrency(Value);
}

// Sets the field to the value, or clears it when the value is about zero.
void SetUnlessAboutZero(TField* Field, double Value) {
  if (AboutZero(Value)) {
    Field->Clear();
  } else {
    Field->SetAsFloat(Value);
  }
}

// Dep and Withd from an amount: 0 or more into Dep, a negative one negated into Withd.
void SplitAmount(TDataSet& Record, Currency Amount) {
  Record.FieldByName("Dep")->Clear();
  Record.FieldByName("Withd")->Clear();
  if (Amount >= Currency()) {
    SetMoney(Record.FieldByName("Dep"), Amount);
  } else {
    SetMoney(Record.FieldByName("Withd"), -Amount);
  }
}

// The record's amount: Dep, or minus Withd when Dep is 0.
Currency RecordAmount(TDataSet& Record) {
  Currency dep = FieldMoney(Record, "Dep");
  return dep != Currency() ? dep : -FieldMoney(Record, "Withd");
}

void EnsureEditing(TDataSet& DataSet) {
  if (!app::IsEditing(DataSet)) DataSet.Edit();
}

}  // namespace

TDataSet& TCheckModule::Record() {
  TDataSet& record = *lumDeposit;
  EnsureEditing(record);
  return record;
}

bool TCheckModule::LocateAccount() {
  StoreChFi->SetIndexName("Activx");
  return StoreChFi->FindKey({Variant("Y"), Variant(Trans.Bank), Variant(Trans.Account)});
}

bool TCheckModule::AskTransactionDate(const std::string& Question) {
  if (!LocateAccount()) return false;
  TDataSet& chFi = *StoreChFi;
  Trans.CurrencyLetter = std::string(1, FirstChar(chFi.FieldByName("Currency")->AsString()));
  if (Trans.CurrencyLetter == "$") {
    Trans.DateFormatFlag = 0;
  } else {
    StoreCurency->SetIndexName("");
    if (!StoreCurency->FindKey({Variant(Trans.CurrencyLetter)})) return false;
    Trans.DateFormatFlag = FieldInt(*StoreCurency, "NDate");
  }
  host_.SetMonthFirstDates(Trans.DateFormatFlag != 1);
  TDateTime date = Trans.TransDate;
  if (!general::InputDate(Question, GetFormatSettings().ShortDateFormat, date)) return false;
  Trans.TransDate = date == 0 ? Date() : date;
  return true;
}

bool TCheckModule::PrepareTransaction() {
  Trans.Future = Trans.TransDate > Date();
  AdvancePosted = AdvancePosted || Trans.Future;
  CurrentIsStored = true;
  if (!LocateAccount()) return false;
  TDataSet& chFi = *StoreChFi;
  TDataSet& budNam = *StoreBudNam;
  StoreBudNam->SetIndexName("");
  const std::string word = Trans.BudgetWord.empty() ? "BLANK" : Trans.BudgetWord;
  if (!StoreBudNam->FindKey({Variant(word)})) return false;
  Trans.NoCheckNoForBudget = budNam.FieldByName("NoChNo")->AsBoolean();
  const bool wordTaxDed = budNam.FieldByName("TaxDed")->AsBoolean();
  Trans.BudgetType = FirstChar(budNam.FieldByName("DepType")->AsString());
  Trans.Income = budNam.FieldByName("Income")->AsBoolean();

  Trans.CurrencyLetter = std::string(1, FirstChar(chFi.FieldByName("Currency")->AsString()));
  Trans.TypedRate = 0;
  Trans.DateFormatFlag = 0;
  Trans.CostShar = 0;
  if (Trans.CurrencyLetter != "$") {
    StoreCurency->SetIndexName("");
    if (!StoreCurency->FindKey({Variant(Trans.CurrencyLetter)})) return false;
    Trans.DateFormatFlag = FieldInt(*StoreCurency, "NDate");
    Trans.TypedRate = FieldFloat(*StoreCurency, "Rate");
    // The kept first leg of a transfer in the same currency writes its rate first.
    if (firstLeg_ && firstLeg_->RatePlan.Active && firstLeg_->RatePlan.WriteCurrency &&
        firstLeg_->Trans.CurrencyLetter == Trans.CurrencyLetter) {
      Trans.TypedRate = firstLeg_->RatePlan.Rate;
    }
  }
  Trans.TypeLetter = FirstChar(chFi.FieldByName("MoneyMkt")->AsString());
  Trans.StockAccount = Trans.TypeLetter == 'M' || Trans.TypeLetter == 'S';

  const bool accountTaxDed = chFi.FieldByName("TaxDed")->AsBoolean();
  if (!wordTaxDed) {
    Trans.TaxDed = accountTaxDed && !budNam.FieldByName("NoTax")->AsBoolean();
  } else {
    Trans.TaxDed = accountTaxDed || !Trans.StockAccount;
  }

  Trans.Comments = chFi.FieldByName("Comments")->AsString();
  Trans.Holder = FirstChar(chFi.FieldByName("Husband")->AsString());
  Trans.Joint = chFi.FieldByName("Joint")->AsBoolean();
  const int32_t number = AccountCheckNo(chFi, CheckCounter(Trans));
  checkNoRead_ = number;
  Trans.NoCheckNo = number == 0;
  Trans.NextCheckNo = number == 0 ? 0 : number + 1;
  Trans.CkInx = chFi.FieldByName("CkInx")->AsBoolean();

  if (Trans.StockAccount && Trans.Future) {
    throw Exception("Cannot write advance mutual fund purchases!");
  }
  Trans.AccountMonth = FieldInt(chFi, "Month");
  Trans.NewBalance = AccountBalance(chFi);
  Trans.AccNo = chFi.FieldByName("AccNo")->AsString();
  if (Trans.BudgetWord == "BLANK") Trans.BudgetWord.clear();

  NewDepositRecord();

  // A "none" account restarts at zero after another account, and the balance it reaches is
  // carried into the next real entry.
  const std::string key = Trans.Bank + Trans.Account;
  const bool none = Trim(Trans.Bank) == "none";
  if (none && key != Trans.PrevAccountKey) {
    Trans.NewBalance = Currency();
    if (firstLeg_) {
      // The second leg of a transfer: the restart is written with both legs, so that a transfer
      // given up leaves the account as it was.
      noneRestartKept_ = true;
      Trans.PrevAccountKey = key;
      return true;
    }
    // On the row as stored, in a transaction (its own unless one is open): another run of the
    // program may have posted to the account since it was read.
    InAccountTransaction(chFi, [&] {
      EditAccountAsStored(Trans.Bank, Trans.Account);
      chFi.FieldByName("Bal")->Clear();
      chFi.Post();
    });
    Trans.PrevAccountKey = key;
    return true;
  }
  if (Trans.PrevAccountKey.find("none") != std::string::npos && !none) {
    TDataSet& record = Record();
    SplitAmount(record, Trans.NoneCarry);
  }
  Trans.PrevAccountKey = key;
  return true;
}

void TCheckModule::NewDepositRecord() {
  ratePlan_ = TRatePlan();
  TDataSet& record = *lumDeposit;
  app::EmptyMemTable(*lumDeposit);
  if (!record.Active()) record.Open();
  record.Append();
  record.FieldByName("Flag")->SetAsBoolean(false);
  record.FieldByName("Bank")->SetAsString(Trans.Bank);
  record.FieldByName("Account")->SetAsString(Trans.Account);
  record.FieldByName("Currency")->SetAsString(Trans.CurrencyLetter);
  record.FieldByName("Budget")->SetAsString(Trans.BudgetWord);
  if (Trans.TransDate > 0) {
    record.FieldByName("Dates")->SetAsDateTime(Trans.TransDate);
    record.FieldByName("StatDate")->SetAsDateTime(Trans.TransDate);
  } else {
    record.FieldByName("StatDate")->SetAsDateTime(Date());
  }
  if (Trans.NextCheckNo != 0) record.FieldByName("CKNumber")->SetAsInteger(Trans.NextCheckNo);
  proposedCheckNo_ = Trans.NextCheckNo;
  SetMoney(record.FieldByName("Bal"), Trans.NewBalance);
  if (!AboutZero(Trans.CostShar)) record.FieldByName("CostShar")->SetAsFloat(Trans.CostShar);
  record.FieldByName("Checked")->SetAsBoolean(false);
  record.FieldByName("DBChecked")->SetAsString("Y");
  record.FieldByName("Husband")->SetAsString(std::string(1, Trans.Holder));
  record.FieldByName("TaxDed")->SetAsBoolean(Trans.TaxDed);
  if (!AboutZero(Trans.Gross)) record.FieldByName("Gross")->SetAsFloat(Trans.Gross);
  if (Trans.TypedRate > kAboutZero) record.FieldByName("Rate")->SetAsFloat(Trans.TypedRate);
}

bool TCheckModule::FillPayeeList() {
  Record().FieldByName("Budget")->SetAsString(Trans.BudgetWord);
  PayeeList->ClearStrings();
  StorePaidTo->SetIndexName("Activ_Budget_PaidTox");
  if (!StorePaidTo->FindKey({Variant("Y"), Variant(Trans.BudgetWord)})) return false;
  const bool rows = app::QueryToList(
      *StoreQuery1, *PayeeList,
      "select PaidToFm from paidto where (activ = 'Y') and (budget = " +
          QuotedStr(Trans.BudgetWord) + ") and (UseOnce = False or UseOnce Is Null)",
      false);
  PayeeList->Insert(0, " BLANK");
  return rows;
}

void TCheckModule::ApplyPayee() {
  const std::string payee = Trans.PaidTo;
  if (payee.empty() || payee == " BLANK") return;
  StorePaidTo->SetIndexName("Activ_Budget_PaidTox");
  if (!StorePaidTo->FindKey({Variant("Y"), Variant(Trans.BudgetWord), Variant(payee)})) return;
  TDataSet& paidTo = *StorePaidTo;
  if (!StoreChFi->FieldByName("TaxDed")->AsBoolean()) {
    Trans.TaxDed = paidTo.FieldByName("TaxDed")->AsBoolean();
  }
  StoreBudNam->SetIndexName("");
  const std::string word = Trans.BudgetWord.empty() ? "BLANK" : Trans.BudgetWord;
  const bool noTax =
      StoreBudNam->FindKey({Variant(word)}) && StoreBudNam->FieldByName("NoTax")->AsBoolean();
  Trans.TaxDed = Trans.TaxDed && !noTax;
  if (paidTo.FieldByName("NoCkNo")->AsBoolean()) Trans.NoCheckNoForBudget = true;
  Trans.PayeeNote =
      paidTo.FieldByName("Comments")->AsBoolean() ? paidTo.FieldByName("For")->AsString() : "";
  TDataSet& record = Record();
  record.FieldByName("PaidToFm")->SetAsString(payee);
  record.FieldByName("TaxDed")->SetAsBoolean(Trans.TaxDed);
  record.FieldByName("Comments")->SetAsString(Trans.PayeeNote);
  record.FieldByName("Comment2")->SetAsString(paidTo.FieldByName("BudgetAlt")->AsString());
  record.FieldByName("Flag")->SetAsBoolean(paidTo.FieldByName("Flag")->AsBoolean() &&
                                           host_.MenuItemChecked("Flag"));
}

void TCheckModule::SetTransferTarget(const std::string& OtherBank, const std::string& OtherAccount,
                                     bool CreditCard) {
  const std::string text = Trim(OtherBank) + " " + Trim(OtherAccount);
  StoreChFi->SetIndexName("Activx");
  const bool found =
      StoreChFi->FindKey({Variant("Y"), Variant(Trim(OtherBank)), Variant(Trim(OtherAccount))});
  if (!found) {
    LocateAccount();
    throw Exception("Bank could not be found! " + text);
  }
  const std::string bankName = StoreChFi->FieldByName("BankName")->AsString();
  const std::string accNo = StoreChFi->FieldByName("AccNo")->AsString();
  TDataSet& record = Record();
  record.FieldByName("Comment2")->SetAsString(text.substr(0, 9));
  record.FieldByName("Flag")->SetAsBoolean(false);
  if (CreditCard) {
    record.FieldByName("PaidToFm")->SetAsString(bankName);
    record.FieldByName("Comments")->SetAsString(accNo);
  }
  LocateAccount();
}

void TCheckModule::SetHolder(bool Husband) {
  Trans.Holder = Husband ? 'H' : 'W';
  int32_t number = AccountCheckNo(*StoreChFi, Husband ? "HusNo" : "WifeNo");
  checkNoRead_ = number;
  if (number != 0) ++number;
  Trans.NextCheckNo = number;
  TDataSet& record = Record();
  record.FieldByName("Husband")->SetAsString(std::string(1, Trans.Holder));
  if (number != 0) {
    record.FieldByName("CKNumber")->SetAsInteger(number);
  } else {
    record.FieldByName("CKNumber")->Clear();
  }
  proposedCheckNo_ = number;
}

void TCheckModule::ClearCheckNumber() {
  Trans.NoCheckNo = true;
  Record().FieldByName("CKNumber")->Clear();
  proposedCheckNo_ = 0;
}

void TCheckModule::ApplyCheckNumber() {
  Trans.NoCheckNo = Trans.NoCheckNo || Trans.NextCheckNo == 0;
  if (Trans.NoCheckNo) {
    ClearCheckNumber();
  } else {
    Record().FieldByName("CKNumber")->SetAsInteger(Trans.NextCheckNo);
    proposedCheckNo_ = Trans.NextCheckNo;
  }
}

bool TCheckModule::ComputeTransaction(bool UpdateRates) {
  TDataSet& record = Record();
  TDataSet& chFi = *StoreChFi;
  Trans.NoShares = 0;
  Trans.Gross = 0;
  Trans.NewBalance = AccountBalance(chFi);
  Trans.Dollars = Currency();
  Currency amount;
  if (Trans.StockAccount) {
    Trans.NoShares = FieldFloat(record, "NoShares");
    Trans.CostShar = FieldFloat(record, "CostShar");
    if (Trans.NoShares == 0 || Trans.CostShar == 0) {
      general::LogAndMaybeShowError("You forgot to enter the number of shares or cost_shar!");
      return false;
    }
    amount = Currency::FromDouble(Trans.NoShares * Trans.CostShar);
    if (Trans.Future) {
      Trans.Gross = FieldFloat(chFi, "NoShares");
    } else {
      Trans.NewBalance = BalanceAfter(chFi, amount);
    }
  }
  if (Trans.CurrencyLetter != "$") {
    Trans.TypedRate = std::fabs(FieldFloat(record, "Rate"));
    if (Trans.TypedRate < kAboutZero) Trans.TypedRate = 0;
    Trans.RateInForce = Trans.TypedRate;
    if (UpdateRates) {
      // Only planned here: a cancelled entry changes no rate. An entry without a rate writes
      // none: a zero would stop every later update of the currency's rate and halve the month's.
      StoreCurency->SetIndexName("");
      ratePlan_ = TRatePlan();
      if (Trans.RateInForce > kAboutZero &&
          StoreCurency->FindKey({Variant(Trans.CurrencyLetter)})) {
        ratePlan_.Active = true;
        ratePlan_.Rate = Trans.RateInForce;
        uint16_t year = 0;
        uint16_t month = 0;
        uint16_t day = 0;
        DecodeDate(Trans.TransDate, year, month, day);
        ratePlan_.Month = EncodeDate(year, month, 1);
        const TDateTime rateDate = StoreCurency->FieldByName("Dates")->AsDateTime();
        const bool stale = Date() > Trans.TransDate && Trans.TransDate < rateDate;
        ratePlan_.WriteCurrency = !stale && FieldFloat(*StoreCurency, "Rate") > 0;
      }
    } else if (ratePlan_.Active) {
      // The rate written is the one posted, also when it was changed after the rates were
      // planned.
      ratePlan_.Rate = Trans.RateInForce;
      ratePlan_.Active = Trans.RateInForce > kAboutZero;
    }
  }
  if (Trans.Future) {
    amount = RecordAmount(record);
    record.FieldByName("CostShar")->Clear();
    if (AboutZero(FieldFloat(record, "Gross"))) {
      record.FieldByName("Gross")->Clear();
      if (Trans.Income) record.FieldByName("Gross")->SetAsFloat(amount.ToDouble());
    }
    SetUnlessAboutZero(record.FieldByName("Rate"),
                       Trans.TypedRate > kAboutZero ? Trans.TypedRate : 0);
    SplitAmount(record, amount);
  } else {
    if (!Trans.StockAccount) {
      Trans.Gross = FieldFloat(record, "Gross");
      amount = RoundToCents(RecordAmount(record));
      Trans.NewBalance = BalanceAfter(chFi, amount);
    }
    if (Trans.TypedRate > kAboutZero && Trans.TypedRate != 1) {
      Trans.Dollars = Currency::FromDouble(amount.ToDouble() / Trans.TypedRate);
      ApplyDollars();
    }
    if (Trans.TypedRate > kAboutZero) record.FieldByName("Rate")->SetAsFloat(Trans.TypedRate);
    SetUnlessAboutZero(record.FieldByName("CostShar"), Trans.CostShar);
    if (AboutZero(Trans.Gross)) {
      record.FieldByName("Gross")->Clear();
      if (Trans.Income) record.FieldByName("Gross")->SetAsFloat(amount.ToDouble());
    } else {
      record.FieldByName("Gross")->SetAsFloat(Trans.Gross);
    }
    SetMoney(record.FieldByName("Bal"), Trans.NewBalance);
    SplitAmount(record, amount);
  }
  Trans.Amount = amount.ToDouble();
  Trans.DepAmount = amount >= Currency() ? amount : Currency();
  Trans.WithdAmount = amount < Currency() ? -amount : Currency();
  return true;
}

Currency TCheckModule::BalanceAfter(TDataSet& ChFi, Currency Amount) {
  if (!Trans.StockAccount) return AccountBalance(ChFi) + Amount;
  Trans.Gross = FieldFloat(ChFi, "NoShares") + Trans.NoShares;
  return Currency::FromDouble(Trans.Gross * Trans.CostShar);
}

const char* TCheckModule::CheckCounter(const TTransactionState& State) {
  if (!State.Joint) return "CkNo";
  return State.Holder == 'H' ? "HusNo" : "WifeNo";
}

int32_t TCheckModule::LastCheckNoAfter(const TPostingPlan& Plan, int32_t CheckNoRead,
                                       int32_t Stored) {
  // An entry past the number read moves the account's number forward only, never below a
  // number taken meanwhile by another run of the program; one at or below it (a number typed
  // from an older checkbook, a due future check) sets it as the entry has it.
  if (Plan.NextCheckNo > CheckNoRead) return std::max(Plan.NextCheckNo, Stored);
  return Plan.NextCheckNo;
}

bool TCheckModule::OnKeptLegAccount(TDataSet& ChFi) {
  return firstLeg_ && Trim(ChFi.FieldByName("Bank")->AsString()) == Trim(firstLeg_->Trans.Bank) &&
         Trim(ChFi.FieldByName("Account")->AsString()) == Trim(firstLeg_->Trans.Account);
}

Currency TCheckModule::AccountBalance(TDataSet& ChFi) {
  const Currency stored = FieldMoney(ChFi, "Bal");
  if (!OnKeptLegAccount(ChFi) || firstLeg_->Trans.Future) return stored;
  // A stock account's balance is its shares at the leg's cost per share.
  if (firstLeg_->Trans.StockAccount) return firstLeg_->Trans.NewBalance;
  return stored + firstLeg_->Plan.Amount;
}

int32_t TCheckModule::AccountCheckNo(TDataSet& ChFi, const char* Counter) {
  const int32_t stored = FieldInt(ChFi, Counter);
  if (!OnKeptLegAccount(ChFi) || firstLeg_->Plan.NoCheckNo) return stored;
  // The kept leg writes its number into CkNo and, on a joint account, its holder's counter.
  const char* legCounter = CheckCounter(firstLeg_->Trans);
  if (std::string(Counter) != "CkNo" && std::string(Counter) != legCounter) return stored;
  return LastCheckNoAfter(firstLeg_->Plan, firstLeg_->CheckNoRead, FieldInt(ChFi, legCounter));
}

void TCheckModule::ApplyDollars() {
  TField* dollars = Record().FieldByName("Dollars");
  if (AboutZero(Trans.Dollars)) {
    dollars->Clear();
  } else {
    SetMoney(dollars, Trans.Dollars);
  }
}

// --- The posting's transaction ---

void TCheckModule::StartPosting() {
  if (StoreDatabase1->InTransaction()) return;
  StoreDatabase1->StartTransaction(&kPostedTables);
}

void TCheckModule::CommitPosting() {
  StoreDatabase1->Commit();
}

void TCheckModule::RollBackPosting() {
  try {
    if (StoreDatabase1->InTransaction()) StoreDatabase1->Rollback();
  } catch (const std::exception&) {
    // The edits below are cancelled all the same.
  }
  DropTransfer();
  for (app::TStoreTable* table : {StoreChecks.get(), StoreAdvance.get(), StoreChFi.get(),
                                  StoreCurency.get(), StoreBudgetList.get()}) {
    try {
      if (app::IsEditing(*table)) table->Cancel();
      if (table->Active()) table->Refresh();
    } catch (const std::exception&) {
      // A table that cannot be refreshed shows its rows again when it is next opened.
    }
  }
}

void TCheckModule::WriteRates() {
  if (!ratePlan_.Active) return;
  TDataSet& curency = *StoreCurency;
  StoreCurency->SetIndexName("");
  if (ratePlan_.WriteCurrency && StoreCurency->FindKey({Variant(Trans.CurrencyLetter)})) {
    curency.Edit();
    curency.FieldByName("Rate")->SetAsFloat(ratePlan_.Rate);
    curency.Post();
  }
  TDataSet& budget = *StoreBudgetList;
  StoreBudgetList->SetIndexName("Dates_Budgetx");
  double rate = ratePlan_.Rate;
  if (StoreBudgetList->FindKey({Variant(ratePlan_.Month), Variant("rate")})) {
    rate = (FieldFloat(budget, "Shekels") + rate) / 2;
    budget.Edit();
  } else {
    budget.Append();
    budget.FieldByName("Dates")->SetAsDateTime(ratePlan_.Month);
    budget.FieldByName("Budget")->SetAsString("rate");
  }
  SetMoney(budget.FieldByName("Shekels"), Currency::FromDouble(rate));
  budget.Post();
  Trans.RateInForce = rate;
}

void TCheckModule::InAccountTransaction(TDataSet& Edited, const std::function<void()>& Work) {
  const bool own = !StoreDatabase1->InTransaction();
  try {
    if (own) StartPosting();
    Work();
    if (own) CommitPosting();
  } catch (...) {
    if (own) {
      RollBackPosting();
    } else if (app::IsEditing(Edited)) {
      Edited.Cancel();
    }
    throw;
  }
}

TDataSet& TCheckModule::EditAccountAsStored(const std::string& Bank, const std::string& Account) {
  StoreChFi->SetIndexName("Activx");
  if (!StoreChFi->FindKey({Variant("Y"), Variant(Bank), Variant(Account)})) {
    throw Exception("Bank could not be found! " + Trim(Bank) + " " + Trim(Account));
  }
  TDataSet& chFi = *StoreChFi;
  chFi.Edit();
  return chFi;
}

void TCheckModule::DropTransfer() {
  transferOpen_ = false;
  firstLeg_.reset();
  noneRestartKept_ = false;
}

void TCheckModule::BeginTransfer() {
  if (transferOpen_) return;
  DropTransfer();
  transferOpen_ = true;
  transferCarry_ = Trans.NoneCarry;
  transferRecNo_ = RegisterRecNo;
  firstLegMessage_.clear();
}

void TCheckModule::CommitTransfer() {
  if (!transferOpen_) return;
  if (!firstLeg_) {
    DropTransfer();
    return;
  }
  checkNumberNotes_.clear();
  TPostingPlan plan;  // WriteFirstLeg gives it the kept leg's plan
  int32_t lastCheckNo = 0;
  try {
    StartPosting();
    lastCheckNo = WriteFirstLeg(plan);
    DropTransfer();
    CommitPosting();
    if (RegisterRecNo != transferRecNo_) {
      general::AppIni->WriteInteger(kSection, "rec_no", RegisterRecNo);
    }
  } catch (...) {
    RollBackPosting();
    checkNumberNotes_.clear();
    Trans.NoneCarry = transferCarry_;
    RegisterRecNo = transferRecNo_;
    throw;
  }
  FinishPosting(plan, lastCheckNo);
}

void TCheckModule::CancelTransfer() {
  if (!transferOpen_) return;
  // Nothing of the transfer was written: the kept first leg is dropped.
  DropTransfer();
  Trans.NoneCarry = transferCarry_;
  RegisterRecNo = transferRecNo_;
}

TCheckModule::TPostingLeg TCheckModule::TakeLeg(const TPostingPlan& Plan) {
  TPostingLeg leg;
  leg.Trans = Trans;
  TDataSet& record = *lumDeposit;
  for (int32_t i = 0; i < record.FieldCount(); ++i)
    leg.Record.push_back(record.Fields()[i]->AsVariant());
  leg.RatePlan = ratePlan_;
  leg.CheckNoRead = checkNoRead_;
  leg.Plan = Plan;
  return leg;
}

void TCheckModule::PutBackLeg(const TPostingLeg& Leg) {
  Trans = Leg.Trans;
  ratePlan_ = Leg.RatePlan;
  checkNoRead_ = Leg.CheckNoRead;
  TDataSet& record = *lumDeposit;
  EnsureEditing(record);
  for (int32_t i = 0; i < record.FieldCount(); ++i) {
    TField* field = record.Fields()[i];
    // The record number is the work table's own; the register gives the row its number.
    if (field->DataType() == ftAutoInc || field->Calculated()) continue;
    if (Leg.Record[i].IsNull() || Leg.Record[i].IsEmpty()) {
      field->Clear();
    } else {
      field->SetAsVariantValue(Leg.Record[i]);
    }
  }
  record.Post();
}

int32_t TCheckModule::WriteFirstLeg(TPostingPlan& Plan) {
  // Taken out first: the rows it is written over show it from now on, and no longer through
  // the kept leg.
  const TPostingLeg first = std::move(*firstLeg_);
  firstLeg_.reset();
  PutBackLeg(first);
  Plan = first.Plan;
  const int32_t lastCheckNo = WritePosting(Plan);
  firstLegMessage_.clear();
  if (!Trans.Future) PostedMessage(firstLegMessage_);
  return lastCheckNo;
}

bool TCheckModule::PreparePosting(TPostingPlan& Plan) {
  if (!ComputeTransaction(false)) return false;
  TDataSet& record = Record();
  // What the posting will write, computed before anything is written.
  Plan.Amount = Currency::FromDouble(Trans.Amount);
  Plan.NextCheckNo = Trans.Amount > 0 ? 0 : FieldInt(record, "CKNumber");
  Plan.Proposed = Plan.NextCheckNo != 0 && Plan.NextCheckNo == proposedCheckNo_;
  SetUnlessAboutZero(record.FieldByName("Rate"),
                     Trans.TypedRate > kAboutZero ? Trans.TypedRate : 0);
  if (Trans.Future) {
    if (Trans.CostShar == 0) record.FieldByName("CostShar")->Clear();
    if (Trans.NoShares == 0) record.FieldByName("NoShares")->Clear();
    if (Trans.Gross == 0) record.FieldByName("Gross")->Clear();
  } else {
    if (Plan.Amount == Currency()) record.FieldByName("DBChecked")->SetAsString("N");
    SetUnlessAboutZero(record.FieldByName("CostShar"), Trans.CostShar);
    SetUnlessAboutZero(record.FieldByName("Gross"), Trans.Gross);
  }
  Plan.NoCheckNo = Trans.NoCheckNo || Plan.NextCheckNo == 0;
  if (Plan.NoCheckNo) record.FieldByName("CKNumber")->Clear();
  record.Post();
  return true;
}

int32_t TCheckModule::WritePosting(TPostingPlan& Plan) {
  TDataSet& record = *lumDeposit;
  TDataSet& chFi = EditAccountAsStored(Trans.Bank, Trans.Account);
  if (!Trans.Future) {
    // The new balance is the account's as it stands now, not as the entry read it: another
    // run of the program may have posted to the account meanwhile.
    Trans.NewBalance = BalanceAfter(chFi, Plan.Amount);
    record.Edit();
    SetMoney(record.FieldByName("Bal"), Trans.NewBalance);
    if (Trans.StockAccount) SetUnlessAboutZero(record.FieldByName("Gross"), Trans.Gross);
    record.Post();
    SetMoney(chFi.FieldByName("Bal"), Trans.NewBalance);
    if (!AboutZero(Trans.CostShar)) chFi.FieldByName("CostShar")->SetAsFloat(Trans.CostShar);
    if (AboutZero(Trans.NoShares) && !Trans.StockAccount) {
      chFi.FieldByName("NoShares")->Clear();
    } else {
      chFi.FieldByName("NoShares")->SetAsFloat(Trans.Gross);
    }
    // A sold-out stock account leaves the lists.
    if (AboutZero(FieldFloat(chFi, "NoShares")) && Trans.TypeLetter == 'S') {
      chFi.FieldByName("Activ")->SetAsString("N");
    }
  }
  int32_t lastCheckNo = checkNoRead_;
  if (!Plan.NoCheckNo) {
    // The account's last number as stored now: another run of the program may have taken
    // higher ones since the entry read it, the one proposed among them.
    const char* counter = CheckCounter(Trans);
    const int32_t stored = FieldInt(chFi, counter);
    const int32_t number = FreeCheckNumber(Plan, stored);
    if (number != Plan.NextCheckNo) {
      Plan.NextCheckNo = number;
      record.Edit();
      record.FieldByName("CKNumber")->SetAsInteger(number);
      record.Post();
    }
    lastCheckNo = LastCheckNoAfter(Plan, checkNoRead_, stored);
    chFi.FieldByName("CkNo")->SetAsInteger(lastCheckNo);
    if (Trans.Joint) chFi.FieldByName(counter)->SetAsInteger(lastCheckNo);
  }
  if (Trim(Trans.Bank) == "none") Trans.NoneCarry = Trans.NewBalance;
  WriteRates();
  app::CopyMemTableToTable(*lumDeposit, Trans.Future ? *StoreAdvance : *StoreChecks, false, 1);
  chFi.Post();
  if (!Trans.Future) RegisterRecNo = StoreChecks->FieldByName("RecNo")->AsInteger();
  return lastCheckNo;
}

int32_t TCheckModule::FreeCheckNumber(const TPostingPlan& Plan, int32_t Stored) {
  if (!Plan.Proposed || Plan.NextCheckNo > Stored) return Plan.NextCheckNo;
  const int32_t number = Stored + 1;
  // The number to write on the check first: the status line may show no more than the start.
  checkNumberNotes_.push_back("Check posted as number " + std::to_string(number) + ": number " +
                              std::to_string(Plan.NextCheckNo) + " of " + Trim(Trans.Bank) + " " +
                              Trim(Trans.Account) +
                              " was taken meanwhile by another run of the program");
  return number;
}

void TCheckModule::FinishPosting(const TPostingPlan& Plan, int32_t LastCheckNo) {
  Trans.NextCheckNo = Plan.NextCheckNo;
  Trans.NoCheckNo = Plan.NoCheckNo;
  checkNoRead_ = LastCheckNo;
  dueRecNo_ = 0;
  ratePlan_ = TRatePlan();
}

bool TCheckModule::PostTransaction() {
  checkNumberNotes_.clear();
  TPostingPlan plan;
  if (!PreparePosting(plan)) return false;
  const bool transfer = transferOpen_;
  if (transfer && !firstLeg_) {
    // The first leg waits for the second: nothing is written, nor any table held, while the
    // person enters the second leg.
    firstLeg_ = TakeLeg(plan);
    return true;
  }
  const Currency savedCarry = Trans.NoneCarry;
  const Currency savedBalance = Trans.NewBalance;
  const double savedGross = Trans.Gross;
  const int32_t savedRecNo = RegisterRecNo;
  const bool due = dueRecNo_ != 0;
  int32_t lastCheckNo = checkNoRead_;
  std::optional<TPostingLeg> second;
  try {
    StartPosting();
    if (transfer) {
      // Both legs now, the first as it was entered, each over its account row as stored now.
      second = TakeLeg(plan);
      TPostingPlan firstPlan;
      WriteFirstLeg(firstPlan);
      const Currency carry = Trans.NoneCarry;
      const double rateInForce = Trans.RateInForce;
      PutBackLeg(*second);
      Trans.NoneCarry = carry;
      // A second leg in dollars sets no rate of its own: the rate in force stays the one the
      // first leg's rate writes left (the month's average), as when the legs are posted in turn.
      if (Trans.CurrencyLetter == "$") Trans.RateInForce = rateInForce;
      if (noneRestartKept_) {
        TDataSet& chFi = EditAccountAsStored(Trans.Bank, Trans.Account);
        chFi.FieldByName("Bal")->Clear();
        chFi.Post();
      }
    }
    if (due && !MarkDueRow()) throw Exception(DueRowTakenMessage());
    lastCheckNo = WritePosting(plan);
    DropTransfer();
    CommitPosting();
    // Written once the row is there to stay.
    if (RegisterRecNo != (transfer ? transferRecNo_ : savedRecNo)) {
      general::AppIni->WriteInteger(kSection, "rec_no", RegisterRecNo);
    }
  } catch (...) {
    const int32_t failedDue = dueRecNo_;
    // A failed transfer writes neither leg, and leaves the state of before both.
    RollBackPosting();
    checkNumberNotes_.clear();
    if (second) {
      try {
        PutBackLeg(*second);
      } catch (const std::exception&) {
        // The entry is cancelled after a failure: its record is emptied all the same.
      }
    }
    Trans.NewBalance = savedBalance;
    Trans.Gross = savedGross;
    Trans.NoneCarry = transfer ? transferCarry_ : savedCarry;
    RegisterRecNo = transfer ? transferRecNo_ : savedRecNo;
    if (due) {
      passedOver_.insert(failedDue);
      dueRecNo_ = 0;
    }
    throw;
  }
  FinishPosting(plan, lastCheckNo);
  return true;
}

bool TCheckModule::PrepareTransfer() {
  const double amount = -Trans.Amount;
  if (!PrepareTransaction()) return false;
  Trans.Amount = amount;
  const Currency mirrored = Currency::FromDouble(amount);
  // A "none" account whose restart waits for the posting of both legs starts from zero, the
  // first leg's account from its balance after that leg.
  const Currency stored = noneRestartKept_ ? Currency() : AccountBalance(*StoreChFi);
  Trans.NewBalance = stored + mirrored;
  TDataSet& record = Record();
  record.FieldByName("Dep")->Clear();
  record.FieldByName("Withd")->Clear();
  if (amount > kAboutZero) {
    SetMoney(record.FieldByName("Dep"), mirrored);
  } else {
    SetMoney(record.FieldByName("Withd"), -mirrored);
  }
  SetMoney(record.FieldByName("Bal"), Trans.NewBalance);
  record.FieldByName("Comment2")->SetAsString(Trans.Comment2);
  return true;
}

bool TCheckModule::LearnPayee() {
  TDataSet& record = *lumDeposit;
  const std::string payee = record.FieldByName("PaidToFm")->AsString();
  if (payee.empty()) return false;
  const std::string word = record.FieldByName("Budget")->AsString();
  if (word.empty()) return false;
  TDataSet& paidTo = *StorePaidTo;
  StorePaidTo->SetIndexName("Activ_Budget_PaidTox");
  if (StorePaidTo->FindKey({Variant("Y"), Variant(word), Variant(payee)})) {
    paidTo.Edit();
    paidTo.FieldByName("LastDate")->SetAsDateTime(Date());
    paidTo.Post();
    return false;
  }
  if (StorePaidTo->FindKey({Variant("N"), Variant(word), Variant(payee)})) {
    paidTo.Edit();
  } else {
    paidTo.Append();
  }
  const std::string note = record.FieldByName("Comments")->AsString();
  paidTo.FieldByName("Activ")->SetAsString("Y");
  paidTo.FieldByName("Budget")->SetAsString(word);
  paidTo.FieldByName("PaidToFm")->SetAsString(payee);
  paidTo.FieldByName("TaxDed")->SetAsBoolean(record.FieldByName("TaxDed")->AsBoolean());
  paidTo.FieldByName("For")->SetAsString(note);
  paidTo.FieldByName("Comments")->SetAsBoolean(!general::IsBlank(note));
  paidTo.FieldByName("NoCkNo")->SetAsBoolean(record.FieldByName("CKNumber")->IsNull());
  paidTo.FieldByName("LastDate")->SetAsDateTime(Date());
  paidTo.FieldByName("Flag")->SetAsBoolean(record.FieldByName("Flag")->AsBoolean() &&
                                           host_.MenuItemChecked("Flag"));
  return true;
}

void TCheckModule::PostedMessage(std::string& Text) {
  TDataSet& checks = *StoreChecks;
  Text = "Balance = " + FloatToStrF(FieldFloat(checks, "Bal"), ffCurrency, 15, 2) + ", " +
         checks.FieldByName("Dates")->AsString() + ", ";
  const std::string dep = checks.FieldByName("Dep")->AsString();
  Text += !dep.empty() ? dep : "-" + checks.FieldByName("Withd")->AsString();
  const std::string payee = checks.FieldByName("PaidToFm")->AsString();
  if (!payee.empty()) Text += ", " + payee;
}

void TCheckModule::DeleteTransaction() {
  app::TStoreTable& table = *StoreChecks;
  TDataSet& checks = table;
  const int32_t recNo = FieldInt(checks, "RecNo");
  const std::string bank = StoreChFi->FieldByName("Bank")->AsString();
  const std::string account = StoreChFi->FieldByName("Account")->AsString();
  const std::string index = table.IndexName();
  try {
    StartPosting();
    // The row and its account as stored now: another run of the program may have posted to the
    // account since they were read, and the row's effect is taken out of that balance. "Bankx"
    // puts an account's latest row first: whether the row is still its latest tells whether
    // another run traded since.
    table.SetIndexName("Bankx");
    const bool latest =
        table.FindKey({Variant(bank), Variant(account)}) && FieldInt(checks, "RecNo") == recNo;
    table.SetIndexName("");
    if (!table.FindKey({Variant(recNo)})) {
      throw Exception("Record " + std::to_string(recNo) +
                      " of the register was deleted meanwhile by another run of the program");
    }
    TDataSet& chFi = EditAccountAsStored(bank, account);
    const char type = FirstChar(chFi.FieldByName("MoneyMkt")->AsString());
    if (type == 'M' || type == 'S') {
      const double sharesBefore = FieldFloat(chFi, "NoShares") - FieldFloat(checks, "NoShares");
      chFi.FieldByName("NoShares")->SetAsFloat(sharesBefore);
      // The shares left are worth the row's own price while it is the account's latest trade;
      // when another run of the program traded since, they are worth that later trade's price,
      // the account's as stored (the row's when the account has none).
      double price = FieldFloat(checks, "CostShar");
      if (!latest && !AboutZero(FieldFloat(chFi, "CostShar"))) price = FieldFloat(chFi, "CostShar");
      SetMoney(chFi.FieldByName("Bal"), Currency::FromDouble(price * sharesBefore));
    } else {
      SetMoney(chFi.FieldByName("Bal"),
               FieldMoney(chFi, "Bal") + FieldMoney(checks, "Withd") - FieldMoney(checks, "Dep"));
    }
    chFi.Post();
    checks.Delete();
    CommitPosting();
  } catch (...) {
    RollBackPosting();
    table.SetIndexName(index);
    throw;
  }
  table.SetIndexName(index);
}

void TCheckModule::CancelTransaction() {
  ratePlan_ = TRatePlan();
  if (CurrentTable != nullptr && app::IsEditing(*CurrentTable)) CurrentTable->Cancel();
  if (!CurrentIsStored && app::IsEditing(*lumTemp)) lumTemp->Cancel();
  if (app::IsEditing(*StoreChFi)) StoreChFi->Cancel();
  app::SetTableFilter(*StoreChFi, "Activ = 'Y' and MoneyMkt <> " + QuotedStr("c"));
}

void TCheckModule::RememberCurrentAccount(bool Future) {
  TDataSet& table = Future ? static_cast<TDataSet&>(*StoreAdvance) : *StoreChecks;
  if (!table.Active()) return;
  if (!table.IsEmpty()) {
    Trans.Bank = table.FieldByName("Bank")->AsString();
    Trans.Account = table.FieldByName("Account")->AsString();
  }
  if (!Future) RegisterRecNo = table.IsEmpty() ? 0 : FieldInt(table, "RecNo");
  if (Future && table.IsEmpty()) return;
  LocateAccount();
}

void TCheckModule::GotoAccountInRegister() {
  if (!StoreChFi->Active() || !StoreChecks->Active()) return;
  Trans.Bank = StoreChFi->FieldByName("Bank")->AsString();
  Trans.Account = StoreChFi->FieldByName("Account")->AsString();
  const std::string saved = StoreChecks->IndexName();
  StoreChecks->SetIndexName("Bankx");
  StoreChecks->FindKey({Variant(Trans.Bank), Variant(Trans.Account)});
  StoreChecks->SetIndexName(saved);
}

void TCheckModule::InsertStock() {
  TDataSet& chFi = *StoreChFi;
  StoreChFi->SetIndexName("");
  try {
    for (;;) {
      std::string symbol;
      std::string account;
      std::string name;
      // Each box takes no more than its field holds, so that a longer symbol is never kept
      // cut short, nor taken for another stock that shares its first characters.
      if (!general::InputNonBlank("Give the stock symbol", "Cancel to quit", symbol,
                                  chFi.FieldByName("Bank")->Size())) {
        break;
      }
      if (!general::InputNonBlank("Give the account", "Cancel to quit", account,
                                  chFi.FieldByName("Account")->Size())) {
        break;
      }
      if (!general::InputNonBlank("Give the stock name", "Cancel to quit", name,
                                  chFi.FieldByName("BankName")->Size())) {
        break;
      }
      symbol = UpperCase(symbol);
      if (StoreChFi->FindKey({Variant(symbol), Variant(account)})) {
        general::ShowInfo("This record currently exists!");
        chFi.Edit();
      } else {
        chFi.Append();
        chFi.FieldByName("Bank")->SetAsString(symbol);
        chFi.FieldByName("Account")->SetAsString(account);
        chFi.FieldByName("Currency")->SetAsString("$");
        chFi.FieldByName("TaxDed")->SetAsBoolean(false);
        chFi.FieldByName("Husband")->SetAsString("H");
        chFi.FieldByName("Joint")->SetAsBoolean(false);
        chFi.FieldByName("CkInx")->SetAsBoolean(false);
        chFi.FieldByName("MoneyMkt")->SetAsString("S");
      }
      chFi.FieldByName("Activ")->SetAsString("Y");
      chFi.FieldByName("BankName")->SetAsString(name);
      chFi.Post();
      AddStockToList();
    }
  } catch (...) {
    if (app::IsEditing(chFi)) chFi.Cancel();
    StoreChFi->SetIndexName("Activx");
    throw;
  }
  StoreChFi->SetIndexName("Activx");
}

void TCheckModule::CopyAccount() {
  TDataSet& chFi = *StoreChFi;
  struct TCopied {
    const char* name;
    Variant value;
  };
  std::vector<TCopied> copied;
  for (const char* name : {"Bank", "Currency", "TaxDed", "Husband", "Joint", "BankName", "CkInx",
                           "MoneyMkt", "ZeroM", "PhoneNumber"}) {
    copied.push_back({name, chFi.FieldByName(name)->AsVariant()});
  }
  const int32_t month = FieldInt(chFi, "Month");
  chFi.Append();
  for (const TCopied& field : copied) chFi.FieldByName(field.name)->SetAsVariantValue(field.value);
  if (month != 0) chFi.FieldByName("Month")->SetAsInteger(month);
  chFi.FieldByName("Activ")->SetAsString("Y");
  chFi.FieldByName("Account")->SetAsString("XXX");
  Trans.Bank = chFi.FieldByName("Bank")->AsString();
  Trans.TaxDed = chFi.FieldByName("TaxDed")->AsBoolean();
  Trans.Joint = chFi.FieldByName("Joint")->AsBoolean();
  Trans.BankName = chFi.FieldByName("BankName")->AsString();
  Trans.CkInx = chFi.FieldByName("CkInx")->AsBoolean();
  Trans.AccountMonth = month;
  Trans.AccountPhone = chFi.FieldByName("PhoneNumber")->AsString();
}

}  // namespace finance
