/*
 * Rounds money to whole cents and puts the shared transaction state back to its starting values.
 */
#include "app/finance/check_state.h"

namespace finance {

// Raw counts ten-thousandths, and C++ division truncates toward zero, so the rest keeps the sign:
// 1.2350 is 12350, giving 123 rest 50, hence 1.24; -1.2350 gives -1.24.
Currency RoundToCents(Currency Amount) {
  const int64_t raw = Amount.Raw();
  int64_t cents = raw / 100;
  const int64_t rest = raw % 100;
  if (rest >= 50) ++cents;
  if (rest <= -50) --cents;
  return Currency::FromRaw(cents * 100);
}

// A new field survives this call unless it gets a line here, as StockAccount and StatOpening do.
void TTransactionState::Reset() {
  Bank.clear();
  Account.clear();
  BankQuoted.clear();
  AccountQuoted.clear();
  CurrencyLetter = "$";
  TypeLetter = 'N';
  AccNo.clear();
  BankName.clear();
  AccountPhone.clear();
  AccountComment.clear();
  Pound = false;
  Joint = false;
  Holder = 'H';
  CkInx = false;
  AccountMonth = 0;
  DateFormatFlag = 0;
  EnteredDate = 0;
  TransDate = 0;
  StatDate = 0;
  NextCheckNo = 0;
  BudgetWord.clear();
  BudgetType = ' ';
  Spent = false;
  Income = false;
  TaxDed = false;
  PaidTo.clear();
  Comments.clear();
  Comment2.clear();
  Memo.clear();
  PayeeNote.clear();
  WithdAmount = Currency();
  DepAmount = Currency();
  NewBalance = Currency();
  NoneCarry = Currency();
  CostShar = 0;
  NoShares = 0;
  Gross = 0;
  Dollars = Currency();
  TypedRate = 0;
  RateInForce = 1;
  CashNow = Currency();
  CashLastMonth = Currency();
  StatCount = 0;
  StatAverage = 0;
  StatSum = 0;
  StatStdDev = 0;
}

}  // namespace finance
