// The state of the finance module that the finance windows share: the transaction being
// entered (account, dates, amounts, check numbers, flags), the sums of the budget and
// statistics runs and the balances of a reconciliation. ClearTransaction (Reset) puts the
// values that have a starting value back to it; the others (and PrevAccountKey) survive it.
//
// Money is Currency (four decimals, exact); rates, shares and prices are doubles. A plain
// value type, owned by the module.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/currency.h"
#include "platform/rtl/datetime.h"

namespace finance {

// Amounts and rates whose magnitude is at most this count as zero.
constexpr double kAboutZero = 0.00001;
inline bool AboutZero(double Value) {
  return Value <= kAboutZero && Value >= -kAboutZero;
}
inline bool AboutZero(Currency Value) {
  return AboutZero(Value.ToDouble());
}

// The amount rounded to whole cents, half away from zero, from its exact four decimals.
Currency RoundToCents(Currency Amount);

struct TTransactionState {
  // --- Account ---
  std::string Bank;
  std::string Account;
  // The two as SQL literals, quoted with doubled quotes.
  std::string BankQuoted;
  std::string AccountQuoted;
  // Bank followed by account of the last prepared transaction (kept).
  std::string PrevAccountKey;
  std::string CurrencyLetter = "$";
  char TypeLetter = 'N';
  bool StockAccount = false;
  std::string AccNo;
  std::string BankName;
  std::string AccountPhone;
  std::string AccountComment;
  bool Pound = false;
  bool Joint = false;
  char Holder = 'H';
  bool CkInx = false;
  int32_t AccountMonth = 0;
  // 0 month first, 1 day first.
  int32_t DateFormatFlag = 0;

  // --- Dates ---
  TDateTime EnteredDate = 0;
  TDateTime TransDate = 0;
  TDateTime StatDate = 0;
  TDateTime StatDateNext = 0;
  // The statement date as a work-table and as a stored-table SQL literal.
  std::string StatDateHash;
  std::string StatDateSql;
  int32_t CurrentMonth = 0;

  // --- Transaction ---
  int32_t NextCheckNo = 0;
  bool NoCheckNo = false;
  std::string BudgetWord;
  char BudgetType = ' ';
  bool Spent = false;
  bool Income = false;
  bool NoCheckNoForBudget = false;
  bool TaxDed = false;
  std::string PaidTo;
  std::string Comments;
  std::string Comment2;
  std::string Memo;
  std::string PayeeNote;
  bool Future = false;
  // Deposits positive, withdrawals negative.
  double Amount = 0;
  Currency WithdAmount;
  Currency DepAmount;
  Currency NewBalance;
  // The balance a "none" account reached, carried into the next real entry.
  Currency NoneCarry;
  double CostShar = 0;
  double NoShares = 0;
  double Gross = 0;
  Currency Dollars;
  double TypedRate = 0;
  double RateInForce = 1;

  // --- Budget and statistics ---
  Currency SpentTotal;
  Currency IncomeTotal;
  Currency CashSpentTotal;
  Currency CashNow;
  Currency CashLastMonth;
  int32_t StatCount = 0;
  double StatAverage = 0;
  double StatSum = 0;
  double StatStdDev = 0;

  // --- Reconciliation ---
  Currency StatOpening;
  Currency ComputedClosing;
  Currency StoredClosing;

  // The starting values; PrevAccountKey is kept.
  void Reset();
};

}  // namespace finance
