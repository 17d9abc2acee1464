// The monthly budget: a month's register rows summed by budget word and currency into
// BudgetList, with the totals of income, spending, saving, credit cards and cash and the cash
// unaccounted for in the wallet; the statistics of each word over a range of months; the text
// report of a month; the order of the budget words and the guards of BudNam.
#include <cmath>
#include <set>
#include <tuple>
#include <vector>

#include "app/common/finally.h"
#include "app/finance/budget_report.h"
#include "app/finance/check_module.h"
#include "general/date_utils.h"
#include "general/general_state.h"
#include "general/input_dialogs.h"
#include "general/messages.h"
#include "general/my_string_list.h"
#include "general/number_utils.h"
#include "general/text_utils.h"
#include "platform/data/field.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/numbers.h"
#include "platform/ui/ui.h"

namespace finance {

namespace {

// The words that always count as spent and are never looked up in BudNam.
bool CashWord(const std::string& Word) {
  // The comparison is exact, so "Cash" with a capital is not a cash word and goes through the
  // BudNam lookup like an ordinary one.
  return Word == "cash" || Word == "discrep" || Word == "spent_ca";
}

// A SQL sum over no rows is null, as is an amount that was not filled in; both count as zero here,
// so callers can add and subtract without testing for null.
Currency MoneyOf(TField* Field) {
  return Field->IsNull() ? Currency() : Field->AsCurrency();
}

double NumberOf(TField* Field) {
  return Field->IsNull() ? 0 : Field->AsFloat();
}

// BudgetList rows are keyed by the first day of their month, so a date has to be brought to that
// form before a lookup: 15 March becomes 1 March, with any time of day dropped.
TDateTime FirstOfMonth(TDateTime Day) {
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t day = 0;
  DecodeDate(Day, year, month, day);
  return EncodeDate(year, month, 1);
}

// One row of a grouped sum: withdrawals, deposits and the budget word.
struct TWordSums {
  // The member order follows the column order of the grouped statements, because ReadWordSums
  // fills the struct by position.
  Currency Withd;
  Currency Dep;
  std::string Word;
};

// The rows of a "select sum(withd),sum(dep),budget ..." over the work table, read whole.
std::vector<TWordSums> ReadWordSums(app::TDataSetQuery& Query, const std::string& Sql) {
  // An empty vector stands for a query that gave nothing. The columns are read by position, so a
  // statement passed in must select withdrawals, deposits and word in that order.
  std::vector<TWordSums> rows;
  if (!app::open_query(Query, Sql)) return rows;
  TDataSet& result = Query;
  for (bool more = app::FirstRecord(result); more; more = app::NextRecord(result)) {
    rows.push_back(
        {MoneyOf(result.Fields()[0]), MoneyOf(result.Fields()[1]), result.Fields()[2]->AsString()});
  }
  result.Close();
  return rows;
}

}  // namespace

// --- Words and currencies ---

bool TCheckModule::LoadBudgetWord() {
  // Looks up Trans.BudgetWord on the primary index and puts the caller's index back on every exit.
  // If the word is not found, Trans keeps its old flags, so callers reset Spent, Income and
  // BudgetType first. False also comes back for a known word with neither flag, although its type
  // letter has then been loaded.
  TDataSet& budNam = *StoreBudNam;
  const std::string index = StoreBudNam->IndexName();
  StoreBudNam->SetIndexName("");
  app::TFinally restore([&] { StoreBudNam->SetIndexName(index); });
  if (!StoreBudNam->FindKey({Variant(Trans.BudgetWord)})) return false;
  const std::string depType = budNam.FieldByName("DepType")->AsString();
  Trans.BudgetType = depType > " " ? depType[0] : ' ';
  Trans.Spent = budNam.FieldByName("Spent")->AsBoolean();
  Trans.Income = budNam.FieldByName("Income")->AsBoolean();
  return Trans.Spent || Trans.Income;
}

// Reads the row StoreCurency stands on, so the caller positions the table first. A null or
// near-zero rate returns false and leaves Trans with the values of the currency loaded before; a
// caller walking the table must skip such a row.
bool TCheckModule::LoadCurrency() {
  TDataSet& curency = *StoreCurency;
  const double rate = NumberOf(curency.FieldByName("Rate"));
  if (rate <= kAboutZero) return false;
  Trans.RateInForce = rate;
  Trans.CashNow = MoneyOf(curency.FieldByName("CashWal"));
  Trans.CashLastMonth = MoneyOf(curency.FieldByName("CashWalp"));
  Trans.CurrencyLetter =
      std::string(1, general::FirstCharOrSpace(curency.FieldByName("Currency")->AsString()));
  return true;
}

// --- The budget of a month ---

void TCheckModule::AddToBudget(bool CashPass) {
  // Takes its input from Trans: word, amounts, month, currency letter and rate. The ordinary pass
  // writes the net into the word's BudgetList row; the cash pass only adds it to CashSpentTotal.
  // Outside the cash words, both passes also add flagged words to SpentTotal or IncomeTotal.
  const std::string word = Trans.BudgetWord;
  const TDateTime month = Trans.TransDate;
  if (!CashWord(word)) {
    // A word BudNam does not know is neither spent nor income; it must not take the flags of
    // the word looked up before it.
    Trans.Spent = false;
    Trans.Income = false;
    Trans.BudgetType = ' ';
    LoadBudgetWord();
    if (Trans.Spent) {
      // A deposit on a spent word works as a refund: 120 withdrawn and 20 deposited add 100. Cash
      // words take the other branch and stay out of SpentTotal.
      Trans.SpentTotal += Trans.WithdAmount - Trans.DepAmount;
    } else if (Trans.Income) {
      Trans.IncomeTotal += Trans.DepAmount - Trans.WithdAmount;
    }
  } else {
    Trans.Spent = true;
  }
  TDataSet& budget = *StoreBudgetList;
  StoreBudgetList->SetIndexName("Dates_Budgetx");
  const bool foreign = Trans.CurrencyLetter != "$";
  // The month's rate is kept as a row of its own under the word "rate", with the rate in the
  // Shekels column. It is written once; a row already there is left as it is.
  if (!CashPass && foreign && !StoreBudgetList->FindKey({Variant(month), Variant("rate")})) {
    budget.Append();
    budget.FieldByName("Dates")->SetAsDateTime(month);
    budget.FieldByName("Budget")->SetAsString("rate");
    budget.FieldByName("Shekels")->SetAsCurrency(Currency::FromDouble(Trans.RateInForce));
    budget.Post();
  }
  // The sign depends on the kind of word, so that normal use gives a positive figure: withdrawals
  // less deposits for a spent word, deposits less withdrawals otherwise.
  Currency net =
      Trans.Spent ? Trans.WithdAmount - Trans.DepAmount : Trans.DepAmount - Trans.WithdAmount;
  if (CashPass) {
    Trans.CashSpentTotal += net;
    return;
  }
  const bool existing = StoreBudgetList->FindKey({Variant(month), Variant(word)});
  if (existing) {
    budget.Edit();
  } else {
    budget.Append();
    budget.FieldByName("Dates")->SetAsDateTime(month);
    budget.FieldByName("Budget")->SetAsString(word);
  }
  try {
    if (net != Currency()) {
      const double rate = Trans.RateInForce;
      // The foreign net stays in Shekels, its dollar value goes to EffDol and is added to the
      // total. With a net of 370 at rate 3.7, EffDol becomes 100 and a BudgetTotal of 50 becomes
      // 150.
      if (foreign && rate != 0 && rate != 1) {
        budget.FieldByName("Shekels")->SetAsCurrency(net);
        net = Currency::FromDouble(net.ToDouble() / rate);
        budget.FieldByName("EffDol")->SetAsCurrency(net);
        TField* total = budget.FieldByName("BudgetTotal");
        total->SetAsCurrency(MoneyOf(total) + net);
      } else {
        budget.FieldByName("Dollars")->SetAsCurrency(net);
        budget.FieldByName("BudgetTotal")->SetAsCurrency(net);
      }
    } else if (existing && !foreign) {
      // The dollar pass starts the total afresh even when its net is 0, so that a month
      // budgeted again does not keep the converted foreign amounts of the last run, which the
      // foreign passes after it add once more.
      TField* total = budget.FieldByName("BudgetTotal");
      TField* dollars = budget.FieldByName("Dollars");
      if (dollars->IsNull()) {
        total->Clear();
      } else {
        total->SetAsCurrency(MoneyOf(dollars));
      }
    }
    budget.Post();
  } catch (...) {
    // A failed write must not leave BudgetList in edit state, or the next lookup would start from
    // a half-filled row.
    if (app::IsEditing(budget)) budget.Cancel();
    throw;
  }
}

// Budgets one currency for the month in Trans.TransDate; LoadCurrency must have set the letter,
// rate and wallet amounts. The month's rows go into lumTemp, DBChecked marks which of them count,
// SQL sums the marked rows by word, and AddToBudget stores each sum. The order matters: credit
// cards, words, totals, cash spending, wallet.
void TCheckModule::BudgetOfCurrency() {
  general::SetHourglass(false);
  app::TFinally atEnd([this] {
    lumTemp->SetAutoReposition(true);
    general::SetHourglass(true);
  });
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t day = 0;
  DecodeDate(Trans.TransDate, year, month, day);
  const std::string sql = app::BudgetMonthStatement(year, month, Trans.CurrencyLetter);
  const bool rows = app::LoadMemTableFromQuery(*lumTemp, *StoreQuery1, sql, "Budget_datesx");
  StoreQuery1->Close();
  tempHoldsRegisterRows_ = true;
  RememberTempRows();
  // Without register rows in this currency the run ends here and writes nothing, neither word rows
  // nor totals nor the wallet difference.
  if (!rows) return;
  TempSelect = sql;
  TDataSet& temp = *lumTemp;
  TDataSet& work = *DataSetQuery1;
  // In the work table DBChecked serves as the inclusion mark: "Y" is summed, "N" is left out. Each
  // of the two marking passes starts with every row at "Y". The statements name lumTempClone1 but
  // rely on the marks set through lumTemp.
  app::exec_query(*DataSetQuery1, "update lumTempClone1 set DBChecked = 'Y'");

  // The type letter of a row's account, 0 when the account is not found.
  auto accountType = [this](TDataSet& Row) -> char {
    // Active accounts alone are searched, as "Y" is the first part of the key. A blank type gives
    // a space, which keeps it distinct from the 0 of an account not found.
    StoreChFi->SetIndexName("Activx");
    if (!StoreChFi->FindKey({Variant("Y"), Variant(Row.FieldByName("Bank")->AsString()),
                             Variant(Row.FieldByName("Account")->AsString())})) {
      return 0;
    }
    return general::FirstCharOrSpace(StoreChFi->FieldByName("MoneyMkt")->AsString());
  };
  auto markOut = [&temp] {
    temp.Edit();
    temp.FieldByName("DBChecked")->SetAsString("N");
    temp.Post();
  };

  // Credit cards: the net of the rows on credit-card accounts.
  Trans.BudgetWord.clear();
  lumTemp->SetAutoReposition(false);
  for (bool more = app::FirstRecord(temp); more; more = app::NextRecord(temp)) {
    const char type = accountType(temp);
    if (type != 0 && type != 'C') markOut();
  }
  lumTemp->SetIndexName("");
  Trans.WithdAmount = Currency();
  Trans.DepAmount = Currency();
  if (app::open_query(*DataSetQuery1,
                      "select sum(withd),sum(dep) from lumTempClone1 where DBChecked = 'Y'")) {
    Trans.WithdAmount = MoneyOf(work.Fields()[0]);
    Trans.DepAmount = MoneyOf(work.Fields()[1]);
  }
  work.Close();
  Trans.BudgetWord = "cred_crd";
  AddToBudget(false);
  // The credit-card pass marked out rows on other accounts, and these must be back in before the
  // words are judged.
  app::exec_query(*DataSetQuery1, "update lumTempClone1 set DBchecked = 'Y'");

  // The rows that count: a verdict for each run of one word in row order.
  bool verdict = false;
  bool first = true;
  std::string previous;
  for (bool more = app::FirstRecord(temp); more; more = app::NextRecord(temp)) {
    const std::string word = temp.FieldByName("Budget")->AsString();
    if (first || word != previous) {
      first = false;
      previous = word;
      Trans.BudgetWord = word;
      if (CashWord(word)) {
        verdict = true;
      } else {
        // LoadBudgetWord leaves the flags alone when the word is unknown, so without this reset
        // such a word would be judged by the one before it.
        Trans.Spent = false;
        Trans.Income = false;
        Trans.BudgetType = ' ';
        LoadBudgetWord();
        verdict = true;
        // Type "p" words drop out when the row that opens the run is on a credit-card account.
        // After that a word counts if it is spent, income or has any type letter; an unknown word
        // has none of these and is marked out.
        if (Trans.BudgetType == 'p') verdict = accountType(temp) != 'C';
        verdict = verdict && (Trans.Spent || Trans.Income || Trans.BudgetType != ' ');
      }
    }
    if (!verdict) markOut();
  }

  // Held in memory because it is used twice: to find the words that have left the month, and to
  // write the sums.
  const std::vector<TWordSums> grouped = ReadWordSums(
      *DataSetQuery1,
      "select sum(withd),sum(dep),budget from lumTempClone1 where DBChecked = 'Y' group by budget");
  // Cleared after the credit-card call, since AddToBudget may have added to either total there.
  // From here the word loop builds them up from zero.
  Trans.SpentTotal = Currency();
  Trans.IncomeTotal = Currency();

  // A month budgeted again: the words no longer in the month lose this currency's amounts. By
  // membership, so that the order of the grouped result and of the index need not agree.
  if (!NewBudgetMonth) {
    std::set<std::string> present;
    // Upper case on both sides keeps a word that differs only in case from being taken as missing
    // and losing its amounts.
    for (const TWordSums& row : grouped) present.insert(UpperCase(row.Word));
    TDataSet& budget = *StoreBudgetList;
    StoreBudgetList->SetIndexName("Dates_Budgetx");
    const bool dollars = Trans.CurrencyLetter == "$";
    StoreBudgetList->FindNearest({Variant(Trans.TransDate)});
    while (!budget.Eof() && budget.FieldByName("Dates")->AsDateTime() == Trans.TransDate) {
      const std::string word = budget.FieldByName("Budget")->AsString();
      // "rate" is no sum of rows, and "cred_crd" has just been written above, so both are kept.
      // The total and cash words are usually missing from the grouped result too; clearing them
      // does no harm because they are written again further down.
      if (word != "rate" && word != "cred_crd" && present.count(UpperCase(word)) == 0) {
        budget.Edit();
        // Each currency clears its own columns. A foreign run leaves BudgetTotal alone, because
        // that also holds the dollar amount.
        budget.FieldByName(dollars ? "Dollars" : "Shekels")->Clear();
        budget.FieldByName(dollars ? "BudgetTotal" : "EffDol")->Clear();
        budget.Post();
      }
      budget.Next();
    }
  }

  for (const TWordSums& row : grouped) {
    Trans.WithdAmount = row.Withd;
    Trans.DepAmount = row.Dep;
    Trans.BudgetWord = row.Word;
    AddToBudget(false);
  }

  // Totals.
  auto addWord = [this](const std::string& Word, Currency Withd, Currency Dep) {
    Trans.BudgetWord = Word;
    Trans.WithdAmount = Withd;
    Trans.DepAmount = Dep;
    AddToBudget(false);
  };
  // The totals go in as deposits because AddToBudget nets a word not flagged Spent as deposits
  // less withdrawals. Income of 5000 and spending of 4200 thus give 800 saved.
  addWord("income", Currency(), Trans.IncomeTotal);
  addWord("spent", Currency(), Trans.SpentTotal);
  addWord("saved", Currency(), Trans.IncomeTotal - Trans.SpentTotal);

  // Cash spent from the wallet, word by word.
  Trans.CashSpentTotal = Currency();
  for (const TWordSums& row :
       ReadWordSums(*DataSetQuery1,
                    "select sum(withd),sum(dep),budget from lumTempClone1 where "
                    "Bank = " +
                        QuotedStr("cash") + " and dbchecked = " + "'Y'" + " group by budget")) {
    Trans.WithdAmount = row.Withd;
    Trans.DepAmount = row.Dep;
    Trans.BudgetWord = row.Word;
    AddToBudget(true);
  }
  // Passed as a withdrawal, since "spent_ca" is a cash word and nets as withdrawals less deposits.
  addWord("spent_ca", Trans.CashSpentTotal, Currency());

  // The wallet: what left it beyond the cash spending recorded.
  if (app::open_query(*DataSetQuery1,
                      "select sum(withd),sum(dep) from lumTempClone1 where "
                      "budget = " +
                          QuotedStr("cash") + " and dbchecked = " + "'Y'")) {
    // Here "cash" is the budget word, money moved into or out of the wallet, whereas the cash
    // spending above was chosen by the bank "cash".
    const Currency withdrawn = MoneyOf(work.Fields()[0]);
    const Currency deposited = MoneyOf(work.Fields()[1]);
    work.Close();
    addWord("cash", withdrawn, deposited);
    // Starting with 100, taking out 200 and ending with 50 means 250 left the wallet; if 180 of
    // cash spending is recorded, 70 is stored as the discrepancy.
    addWord("discrep", Trans.CashLastMonth + withdrawn - deposited - Trans.CashNow,
            Trans.CashSpentTotal);
  }
}

// Budgets the month of Trans.EnteredDate: asks for the wallet cash if the month is new, runs the
// dollar pass, then the foreign ones, and builds the report. False means the user declined, the
// "$" currency row is missing or the report came out empty.
bool TCheckModule::MonthlyBudget() {
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t day = 0;
  DecodeDate(Trans.EnteredDate, year, month, day);
  budgetYear_ = year;
  Trans.CurrentMonth = month;
  Trans.TransDate = EncodeDate(year, month, 1);
  Trans.EnteredDate = Trans.TransDate;
  // The first of the next month less one day: for March, 1 April minus 1 is 31 March. The question
  // is asked up to 30 March and no longer on the 31st.
  const TDateTime lastDay = IncMonth(Trans.TransDate, 1) - 1;
  if (Date() < lastDay &&
      !general::Confirm("Do you really want to do the budget before the end of the month?")) {
    return false;
  }
  // The filter stays on after the run; BudgetStatistics clears it before it looks at other months.
  app::SetTableFilter(*StoreBudgetList, "Dates = " + general::DateSqlLiteral(Trans.EnteredDate));
  TDataSet& curency = *StoreCurency;
  app::ClearTableFilter(*StoreCurency);
  StoreCurency->SetIndexName("");
  if (!StoreCurency->FindKey({Variant("$")})) return false;
  TField* done = curency.FieldByName("Dates");
  // The "$" row's date records the last month budgeted. A null date counts as 0, which makes the
  // month new; a month equal to or before the date is budgeted again without asking for wallet
  // cash.
  NewBudgetMonth = Trans.TransDate > (done->IsNull() ? 0 : done->AsDateTime());

  if (NewBudgetMonth) {
    for (bool more = app::FirstRecord(curency); more; more = app::NextRecord(curency)) {
      if (!LoadCurrency()) continue;
      // The stored CashWal is still last month's closing amount at this point, so it is moved to
      // CashLastMonth before the answer replaces it.
      Trans.CashLastMonth = Trans.CashNow;
      const std::string caption = Trans.CurrencyLetter + " cash in wallet";
      const std::string prompt =
          "Cash last month was " + FloatToStrF(Trans.CashLastMonth.ToDouble(), ffCurrency, 15, 2);
      Currency now;
      for (;;) {
        std::string answer;
        if (!Ui().InputQuery(caption, prompt, answer)) return false;
        // A blank reply to the first prompt leaves the amount at zero, and the wallet is stored as
        // empty.
        if (general::IsBlank(answer)) break;
        // An amount money cannot keep as typed (a fifth decimal) is asked again, not rounded.
        if (TryStrToTypedCurr(Trim(answer), now)) break;
        general::LogAndShowError("Bad value of number! " + answer);
      }
      Trans.CashNow = now;
      curency.Edit();
      curency.FieldByName("CashWal")->SetAsCurrency(now);
      curency.FieldByName("CashWalp")->SetAsCurrency(Trans.CashLastMonth);
      curency.FieldByName("Dates")->SetAsDateTime(Trans.TransDate);
      curency.Post();
    }
  }

  // The loop above moved the cursor, so the dollar row is found again. Dollars must go first:
  // their pass sets BudgetTotal afresh, and the foreign passes add their converted amounts to it.
  if (!StoreCurency->FindKey({Variant("$")})) return false;
  LoadCurrency();
  BudgetOfCurrency();
  // The currencies may have changed since the tables opened.
  DecideDollarOnly();
  if (!DollarOnlyFlag) {
    // StoreCurency itself drives this loop, so nothing called from BudgetOfCurrency may move its
    // cursor.
    for (bool more = app::FirstRecord(curency); more; more = app::NextRecord(curency)) {
      if (LoadCurrency() && Trans.CurrencyLetter != "$") BudgetOfCurrency();
    }
  }
  general::PrintHeading =
      "Budget for " + DateToStr(Trans.TransDate) + "  Prepared on" + general::PrintStamp();
  // Cleared because BudgetStatistics may have left its currency note here.
  general::PrintStampLine.clear();
  return BudgetReport();
}

// --- Statistics and the report ---

bool TCheckModule::BudgetStatistics(bool AllCurrencies) {
  TDateTime last = Date();
  if (!general::InputDate("Give the last date for the budget statistics",
                          GetFormatSettings().ShortDateFormat, last)) {
    return false;
  }
  TDateTime first = last;
  if (!general::InputDate("Give the first date for the budget statistics",
                          GetFormatSettings().ShortDateFormat, first)) {
    return false;
  }
  // Both dates become month starts before they are compared, so 2 March and 15 March are the same
  // month and are refused; the range needs at least two months.
  last = FirstOfMonth(last);
  first = FirstOfMonth(first);
  Trans.TransDate = last;
  Trans.EnteredDate = last;
  if (last <= first) {
    general::LogAndShowError("Last date must be > first date! " + DateToStr(last) + " must be > " +
                             DateToStr(first));
    return false;
  }
  general::SetHourglass(false);
  app::TFinally cursor([] { general::SetHourglass(true); });
  TDataSet& budget = *StoreBudgetList;
  app::ClearTableFilter(*StoreBudgetList);
  StoreBudgetList->SetIndexName("Dates_Budgetx");
  // Just the two end months must have rows. A gap between them is allowed, and the deviation loop
  // skips it.
  if (!StoreBudgetList->FindKey({Variant(first)}) || !StoreBudgetList->FindKey({Variant(last)})) {
    general::LogAndShowError("No budget records exist for the given dates!");
    return false;
  }
  const std::string sql = app::BudgetStatisticsStatement(AllCurrencies, first, last);
  TDataSet& query = *StoreQuery1;
  if (!app::open_query(*StoreQuery1, sql)) {
    general::LogAndShowError("Empty query! " + sql);
    return false;
  }
  struct TWordStatistics {
    double Sum;
    int32_t Count;
    double Average;
    std::string Word;
  };
  std::vector<TWordStatistics> words;
  for (bool more = app::FirstRecord(query); more; more = app::NextRecord(query)) {
    // Copied out, and the query closed, before BudgetList is edited below and BudgetReport reuses
    // StoreQuery1.
    words.push_back({NumberOf(query.Fields()[0]),
                     query.Fields()[1]->IsNull() ? 0 : query.Fields()[1]->AsInteger(),
                     NumberOf(query.Fields()[2]), query.Fields()[3]->AsString()});
  }
  query.Close();

  const char* const valueField = AllCurrencies ? "BudgetTotal" : "Dollars";
  for (const TWordStatistics& word : words) {
    if (word.Count <= 0) continue;
    double squares = 0;
    for (TDateTime month = first; month <= last; month = IncMonth(month, 1)) {
      // A month without a row for the word adds nothing, rather than counting as zero. With an
      // average of 100, months of 90 and 110 give squares of 100 + 100 = 200.
      if (!StoreBudgetList->FindKey({Variant(month), Variant(word.Word)})) continue;
      const double difference = NumberOf(budget.FieldByName(valueField)) - word.Average;
      squares += difference * difference;
    }
    // The results are kept in the word's row of the last month, which is the month BudgetReport
    // prints. A word absent from that month gets a row for them.
    if (StoreBudgetList->FindKey({Variant(last), Variant(word.Word)})) {
      budget.Edit();
    } else {
      budget.Append();
      budget.FieldByName("Dates")->SetAsDateTime(last);
      budget.FieldByName("Budget")->SetAsString(word.Word);
    }
    try {
      budget.FieldByName("BudgetCount")->SetAsInteger(word.Count);
      budget.FieldByName("BudgetAverage")->SetAsFloat(word.Average);
      // Money keeps four decimals, so the floating-point sum is rounded to that before it is
      // stored.
      budget.FieldByName("BudgetSum")->SetAsCurrency(general::RoundToPlaces(4, word.Sum));
      budget.FieldByName("StDev")->SetAsFloat(app::BudgetStandardDeviation(squares, word.Count));
      budget.Post();
    } catch (...) {
      if (app::IsEditing(budget)) budget.Cancel();
      throw;
    }
  }
  general::PrintHeading = "Statistics " + DateToStr(first) + " to " + DateToStr(last) +
                          ";  prepared on" + general::PrintStamp();
  general::PrintStampLine = AllCurrencies ? "All currencies" : "Dollars only";
  return BudgetReport();
}

// Fills general::PrintList for the month in Trans.TransDate; the callers set the heading and stamp
// line beforehand. If the query gives nothing it returns false before the list is cleared, so the
// previous report's lines are still there.
bool TCheckModule::BudgetReport() {
  // Decided first: with dollars only, "Budget Dollar" takes the check from "Budget Total", and the
  // report orders as the menu then shows.
  DecideDollarOnly();
  std::string item = "Budget Order";
  // The first checked item decides the order; with none checked, "Budget Order" applies.
  for (const char* name : {"Budget Order", "Budget Alpha", "Budget Dollar", "Budget Total"}) {
    if (host_.MenuItemChecked(name)) {
      item = name;
      break;
    }
  }
  TDataSet& query = *StoreQuery1;
  const std::string sql = app::BudgetReportStatement(Trans.TransDate, app::BudgetReportOrder(item));
  if (!app::open_query(*StoreQuery1, sql)) return false;
  app::TFinally close([&query] { query.Close(); });
  general::TMyStringList& list = *general::PrintList;
  list.ClearStrings();
  if (!DollarOnlyFlag && Trans.RateInForce != 1) list.Add(app::BudgetRateLine(Trans.RateInForce));
  list.Add(app::BudgetHeadingLine(DollarOnlyFlag));
  for (bool more = app::FirstRecord(query); more; more = app::NextRecord(query)) {
    list.Add(app::BudgetRowLine(app::ReadBudgetReportRow(query), DollarOnlyFlag));
  }
  return true;
}

// --- Budget words ---

void TCheckModule::InsertBudgetOrder() {
  // Opens a gap in Ordr after the current word by raising the later ones. With orders 1 to 5 and
  // the cursor on 3, 5 becomes 6, 4 becomes 5, and 4 is free. The rows must be in Ordr sequence,
  // as the walk stops at the first row from the end that has the current order.
  TDataSet& budNam = *StoreBudNam;
  // The BudNamBeforePost guard is off while rows are renumbered and is put back on every exit,
  // exceptions included.
  budNam.BeforePost = nullptr;
  app::TFinally reinstall([this, &budNam] {
    budNam.BeforePost = [this](TDataSet* DataSet) { BudNamBeforePost(DataSet); };
  });
  TBookmark mark = budNam.GetBookmark();
  const int32_t order = budNam.FieldByName("Ordr")->AsInteger();
  app::SetBusyState(budNam, false, true);
  // Runs before the guard is reinstalled. It drops an edit that failed midway, returns to the
  // starting word and steps to the row after it, past the gap.
  app::TFinally idle([&] {
    if (app::IsEditing(budNam)) budNam.Cancel();
    budNam.GotoBookmark(mark);
    budNam.FreeBookmark(mark);
    budNam.Next();
    app::SetBusyState(budNam, true, true);
  });
  // Working from the end means a raised row does not take a number still in use by the next one,
  // and it keeps its place in the sequence, so Prior reaches the right row.
  budNam.Last();
  while (!budNam.Bof()) {
    TField* ordr = budNam.FieldByName("Ordr");
    if (ordr->AsInteger() == order) break;
    budNam.Edit();
    ordr->SetAsInteger(ordr->AsInteger() + 1);
    budNam.Post();
    budNam.Prior();
  }
}

void TCheckModule::BudNamBeforeDelete(TDataSet* DataSet) {
  const bool counted =
      DataSet->FieldByName("Spent")->AsBoolean() || DataSet->FieldByName("Income")->AsBoolean();
  // Deletion needs both conditions: the word is spent or income, and its order is above 1. EAbort
  // stops the delete without a second message, the user having just been told.
  if (counted && DataSet->FieldByName("Ordr")->AsInteger() > 1) return;
  general::LogAndShowError("This record cannot be deleted");
  throw EAbort();
}

void TCheckModule::BudNamBeforePost(TDataSet* DataSet) {
  // The test is on the value about to be posted, so a new word, or one renumbered to 1 or below,
  // is refused as well.
  if (DataSet->FieldByName("Ordr")->AsInteger() > 1) return;
  general::LogAndShowError("This record cannot be edited. Press Cancel to continue.");
  throw EAbort();
}

void TCheckModule::BudNamNewRecord(TDataSet* DataSet) {
  DataSet->FieldByName("Activ")->SetAsBoolean(true);
}

void TCheckModule::ActiveNewRecord(TDataSet* DataSet) {
  // Account lookups through the Activx index begin with "Y"; a new account row without it would
  // not be found by them.
  DataSet->FieldByName("Activ")->SetAsString("Y");
}

void TCheckModule::ChFiNewRecord(TDataSet* DataSet) {
  ActiveNewRecord(DataSet);
  DataSet->FieldByName("Husband")->SetAsString("H");
}

void TCheckModule::CurencyNewRecord(TDataSet* DataSet) {
  DataSet->FieldByName("NDate")->SetAsInteger(0);
}

}  // namespace finance
