// The budget's statements and report lines.
#include "app/finance/budget_report.h"

#include <gtest/gtest.h>

namespace {

// The statements are compared as whole texts, so a changed blank or letter case also fails here.
TEST(BudgetReportTest, Statements) {
  EXPECT_EQ(app::BudgetMonthStatement(2024, 3, "$"),
            "select * from checks where extract(year from dates) = 2024 and extract(month from "
            "dates) = 3 and currency = '$' and (dbchecked = 'Y') and (budget > ' ' or Bank = "
            "'cash')");
  // A quote inside the value is doubled: the one character becomes four with its enclosing quotes,
  // and the literal stays closed.
  EXPECT_EQ(app::BudgetMonthStatement(2024, 3, "'"),
            "select * from checks where extract(year from dates) = 2024 and extract(month from "
            "dates) = 3 and currency = '''' and (dbchecked = 'Y') and (budget > ' ' or Bank = "
            "'cash')");
  // The flag chooses the summed column, BudgetTotal for true and dollars for false. Both days of
  // the range count, as between includes its ends.
  EXPECT_EQ(app::BudgetStatisticsStatement(true, EncodeDate(2024, 3, 1), EncodeDate(2024, 5, 1)),
            "select sum(BudgetTotal),count(BudgetTotal),avg(BudgetTotal),budget from BudgetList "
            "where dates between '2024-03-01' and '2024-05-01' group by budget order by budget");
  EXPECT_EQ(app::BudgetStatisticsStatement(false, EncodeDate(2024, 3, 1), EncodeDate(2024, 5, 1)),
            "select sum(dollars),count(dollars),avg(dollars),budget from budgetList where dates "
            "between '2024-03-01' and '2024-05-01' group by budget order by budget");
  EXPECT_EQ(app::BudgetReportStatement(EncodeDate(2024, 3, 1), "n.Ordr"),
            "select b.*,n.Ordr,n.Income from BudgetList b, BudNam n where b.Dates= '2024-03-01' "
            "and b.Budget = n.Budget order by n.Ordr");
}

// With no item checked the report falls back to the word order, the same as "Budget Order".
TEST(BudgetReportTest, OrderOfTheCheckedItem) {
  const std::pair<const char*, const char*> cases[] = {
      {"Budget Order", "n.Ordr"},
      {"Budget Alpha", "b.Budget"},
      {"Budget Dollar", "n.Income, b.Dollars descending"},
      {"Budget Total", "n.Income, b.BudgetTotal descending"},
      {"", "n.Ordr"},
  };
  for (const auto& [item, order] : cases) EXPECT_EQ(app::BudgetReportOrder(item), order) << item;
}

// Short texts are filled to eight characters with dots and one blank: "-5" takes five dots. Seven
// characters make nine in all, and from eight on the text stands alone, uncut.
TEST(BudgetReportTest, Columns) {
  const std::pair<const char*, const char*> cases[] = {
      {"1234567", ". 1234567"},  // one short still gets a dot before its blank
      {"12345678", "12345678"}, {"123456789", "123456789"}, {"-5", "..... -5"}, {"", "....... "},
  };
  for (const auto& [text, column] : cases) EXPECT_EQ(app::BudgetColumn(text), column) << text;
}

TEST(BudgetReportTest, ReportLines) {
  EXPECT_EQ(app::BudgetHeadingLine(true), "ITEM.... . DOLLAR .. COUNT .... AVE .... SUM . ST DEV");
  EXPECT_EQ(app::BudgetHeadingLine(false),
            "ITEM.... . SHEKEL .. EFF $ . DOLLAR .. TOTAL .. COUNT .... AVE .... SUM . ST DEV");

  app::TBudgetReportRow row;
  row.Word = "grocery";  // seven characters: one blank appended
  row.Shekels = 350;
  row.EffDol = 100;
  row.Dollars = 1234567.4;
  // A half rounds away from zero: -2.5 prints as -3 and the average 200.5 as 201. The total
  // appears only in the long form, the one with shekels.
  row.BudgetTotal = -2.5;
  row.BudgetCount = 2;
  row.BudgetAverage = 200.5;
  row.BudgetSum = 12345678;
  row.StDev = 0.49;
  EXPECT_EQ(app::BudgetRowLine(row, true),
            "grocery  . 1234567 ...... 2 .... 201 12345678 ...... 0");
  EXPECT_EQ(app::BudgetRowLine(row, false),
            "grocery  .... 350 .... 100 . 1234567 ..... -3 ...... 2 .... 201 12345678 ...... 0");
  row.Word = "a";
  row.Dollars = 0;
  // Eight characters of word, a blank and an eight-character column make the 17 compared. The word
  // is filled with dots and no blank before them.
  EXPECT_EQ(app::BudgetRowLine(row, true).substr(0, 17), "a....... ...... 0");

  // 3.5 keeps its one decimal, a whole rate gets two, and longer ones are rounded to two.
  const std::pair<double, const char*> rates[] = {
      {3.5, "RATE = 3.5"}, {4, "RATE = 4.00"}, {3.456, "RATE = 3.46"}, {0.004, "RATE = 0.00"}};
  for (const auto& [rate, line] : rates) EXPECT_EQ(app::BudgetRateLine(rate), line) << rate;
}

// The first argument is the sum of squared deviations and the second the count: 20000 / 2 = 10000,
// whose root is 100. Dividing by the count less one would give about 141.
TEST(BudgetReportTest, StandardDeviation) {
  // March 100 and May 300 around their average 200.
  EXPECT_DOUBLE_EQ(app::BudgetStandardDeviation(100.0 * 100 + 100.0 * 100, 2), 100);
  // A remainder this small counts as none: its root, about 0.0006, is returned as exactly 0. A
  // count of zero also gives 0 instead of a division.
  EXPECT_EQ(app::BudgetStandardDeviation(0.000001, 3), 0);
  EXPECT_EQ(app::BudgetStandardDeviation(50, 0), 0);
}

}  // namespace
