/*
 * Builds the SQL and the text lines for the monthly budget, its statistics and its report.
 * BudgetReportOrder supplies the ordering that BudgetReportStatement appends, and
 * ReadBudgetReportRow turns a result row into plain values for BudgetRowLine. The heading and row
 * lines pass their columns through BudgetColumn, so they line up only while both list the columns
 * in the same sequence.
 */
#include "app/finance/budget_report.h"

#include <cmath>

#include "general/date_utils.h"
#include "general/number_utils.h"
#include "general/text_utils.h"
#include "platform/data/dataset.h"
#include "platform/data/field.h"
#include "platform/rtl/ansi_text.h"
#include "platform/rtl/numbers.h"

namespace app {

namespace {

constexpr int kColumnWidth = 8;

// A column absent from the query and a null value both give 0, so the reader also accepts a
// narrower result set.
double FieldValue(TDataSet& Row, const char* Name) {
  TField* field = Row.FindField(Name);
  if (field == nullptr || field->IsNull()) return 0;
  return field->AsFloat();
}

std::string Amount(double Value) {
  return BudgetColumn(general::IntText(general::RoundToInt(Value)));
}

}  // namespace

std::string BudgetMonthStatement(int32_t Year, int32_t Month, const std::string& Currency) {
  return "select * from checks where extract(year from dates) = " + general::IntText(Year) +
         " and extract(month from dates) = " + general::IntText(Month) +
         " and currency = " + QuotedStr(Currency) + " and (dbchecked = " + "'Y'" +
         ") and (budget > " + "' '" + " or Bank = " + QuotedStr("cash") + ")";
}

std::string BudgetStatisticsStatement(bool AllCurrencies, TDateTime First, TDateTime Last) {
  // Both heads return sum, count, average and word in the same positions, so a reader can treat
  // them alike. "between" includes both First and Last.
  std::string head =
      AllCurrencies
          ? "select sum(BudgetTotal),count(BudgetTotal),avg(BudgetTotal),budget from BudgetList "
            "where dates between "
          : "select sum(dollars),count(dollars),avg(dollars),budget from budgetList where dates "
            "between ";
  return head + general::DateSqlLiteral(First) + " and " + general::DateSqlLiteral(Last) +
         " group by budget order by budget";
}

// The aliases b and n are those of BudgetReportStatement and must change together with it. The two
// amount orders group by Income first, then put the largest amounts on top.
std::string BudgetReportOrder(const std::string& OrderItem) {
  if (OrderItem == "Budget Alpha") return "b.Budget";
  if (OrderItem == "Budget Dollar") return "n.Income, b.Dollars descending";
  if (OrderItem == "Budget Total") return "n.Income, b.BudgetTotal descending";
  return "n.Ordr";
}

// The join drops a budget row whose word is not in BudNam. Order is inserted unquoted, as SQL
// text, so it must be a valid ordering such as BudgetReportOrder returns.
std::string BudgetReportStatement(TDateTime Month, const std::string& Order) {
  return "select b.*,n.Ordr,n.Income from BudgetList b, BudNam n where b.Dates= " +
         general::DateSqlLiteral(Month) + " and b.Budget = n.Budget" + " order by " + Order;
}

TBudgetReportRow ReadBudgetReportRow(TDataSet& Row) {
  TBudgetReportRow row;
  if (TField* word = Row.FindField("Budget"); word != nullptr) row.Word = word->AsString();
  row.Shekels = FieldValue(Row, "Shekels");
  row.EffDol = FieldValue(Row, "EffDol");
  row.Dollars = FieldValue(Row, "Dollars");
  row.BudgetTotal = FieldValue(Row, "BudgetTotal");
  row.BudgetCount = FieldValue(Row, "BudgetCount");
  row.BudgetAverage = FieldValue(Row, "BudgetAverage");
  row.BudgetSum = FieldValue(Row, "BudgetSum");
  row.StDev = FieldValue(Row, "StDev");
  return row;
}

std::string BudgetColumn(const std::string& Text) {
  std::string column = Text;
  if (static_cast<int>(column.size()) >= kColumnWidth) return column;
  general::PadLeft(column, kColumnWidth, '.');
  // A seven-character text has room only for the blank, so the dot is added in front and the
  // column grows to nine: "1234567" becomes ". 1234567".
  if (column[0] != '.') column.insert(column.begin(), '.');
  return column;
}

std::string BudgetRateLine(double Rate) {
  std::string text = CurrToStr(general::RoundToPlaces(2, Rate));
  // Only a whole number is extended: 4 gives "4.00", while 3.5 stays "3.5".
  if (text.find('.') == std::string::npos) text += ".00";
  return "RATE = " + text;
}

std::string BudgetHeadingLine(bool DollarsOnly) {
  std::string line = "ITEM";
  general::PadRightWith(line, kColumnWidth, '.');
  static const char* const kDollarTitles[] = {"DOLLAR", "COUNT", "AVE", "SUM", "ST DEV"};
  static const char* const kAllTitles[] = {"SHEKEL", "EFF $", "DOLLAR", "TOTAL",
                                           "COUNT",  "AVE",   "SUM",    "ST DEV"};
  if (DollarsOnly) {
    for (const char* title : kDollarTitles) line += " " + BudgetColumn(title);
  } else {
    for (const char* title : kAllTitles) line += " " + BudgetColumn(title);
  }
  return line;
}

std::string BudgetRowLine(const TBudgetReportRow& Row, bool DollarsOnly) {
  std::string line = Row.Word;
  general::PadRightWith(line, kColumnWidth, '.');
  if (!DollarsOnly) {
    line += " " + Amount(Row.Shekels) + " " + Amount(Row.EffDol);
  }
  // Dollars stands between the two groups that the dollars-only form leaves out, hence the two
  // separate tests; this keeps the sequence of the heading's titles.
  line += " " + Amount(Row.Dollars);
  if (!DollarsOnly) line += " " + Amount(Row.BudgetTotal);
  line += " " + Amount(Row.BudgetCount) + " " + Amount(Row.BudgetAverage) + " " +
          Amount(Row.BudgetSum) + " " + Amount(Row.StDev);
  return line;
}

double BudgetStandardDeviation(double SumOfSquares, int32_t Count) {
  // The count test prevents a division by zero, and the small threshold treats rounding remnants
  // as no spread. For values 2, 4 and 6 the average is 4, the sum of squares 8, and the result the
  // root of 8 / 3, about 1.63.
  if (Count <= 0 || std::fabs(SumOfSquares) <= 0.00001) return 0;
  return std::sqrt(SumOfSquares / Count);
}

}  // namespace app
