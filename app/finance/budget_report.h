// The texts of the monthly budget and the budget statistics: the statements that sum a month's
// register rows by budget word and the months' budgets by word, and the lines of the budget
// report (a rate line, a heading and one line per budget word, in columns of 8 characters).
//
// Pure functions of their arguments.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/datetime.h"

class TDataSet;

namespace app {

// The register rows of one month and currency that count in the budget: rows marked "Y" with a
// budget word, and every row of the "cash" bank.
std::string BudgetMonthStatement(int32_t Year, int32_t Month, const std::string& Currency);

// Sum, count and average by budget word of the months First to Last, of every currency's total
// (AllCurrencies) or of the dollars only.
std::string BudgetStatisticsStatement(bool AllCurrencies, TDateTime First, TDateTime Last);

// The ORDER BY of the report for the main window's checked budget-order item ("Budget Order",
// "Budget Alpha", "Budget Dollar", "Budget Total"); the budget words' order for any other.
std::string BudgetReportOrder(const std::string& OrderItem);

// The month's budget rows joined with their budget words, in the given order.
std::string BudgetReportStatement(TDateTime Month, const std::string& Order);

// One row of the report as the report query gives it; an empty value reads as 0.
struct TBudgetReportRow {
  std::string Word;
  double Shekels = 0;
  double EffDol = 0;
  double Dollars = 0;
  double BudgetTotal = 0;
  double BudgetCount = 0;
  double BudgetAverage = 0;
  double BudgetSum = 0;
  double StDev = 0;
};
TBudgetReportRow ReadBudgetReportRow(TDataSet& Row);

// "RATE = " and the rate rounded to two decimals (".00" added to a whole number).
std::string BudgetRateLine(double Rate);
// "ITEM...." and the column titles, each right-aligned to 8 after one blank.
std::string BudgetHeadingLine(bool DollarsOnly);
// The word padded with dots to 8, then each amount rounded to a whole number and right-aligned
// to 8 after one blank: dollars only Dollars, count, average, sum and deviation; otherwise
// Shekels, EffDol, Dollars and BudgetTotal before them.
std::string BudgetRowLine(const TBudgetReportRow& Row, bool DollarsOnly);

// A report column: a text shorter than 8 gets a blank and then dots in front, at least one dot,
// so that a column value never touches the one before it; a longer text stays as it is.
std::string BudgetColumn(const std::string& Text);

// The deviation of a word's monthly values: the square root of the sum of squared differences
// from the average over the count, 0 when that sum is about zero or there is no count.
double BudgetStandardDeviation(double SumOfSquares, int32_t Count);

}  // namespace app
