/*
 * Checks how the rows of a finance work table become printed pages, and how a text window edits
 * the saved-query list. The report tests fill an in-memory table, turn it into bands with
 * ReportBands and compare the bands' texts; the page tests go on through LayOutReport or RunReport
 * to items with positions and heights. The query-list tests load a file into TPrintingText, change
 * its lines, close it and then read the file's bytes. The general settings and the scripted user
 * interface are shared state that the AppTest base sets up and takes down around a test.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/common/printing_text.h"
#include "app/common/report_engine.h"
#include "app/common/tests/store_fakes.h"
#include "general/general_state.h"
#include "general/saved_queries.h"
#include "platform/data/fields.h"
#include "platform/rtl/testing/file_bytes.h"

namespace apptest {
namespace {

using namespace app;

TEST(ReportMoneyTest, DisplayFormatOfAmounts) {
  // Halves round away from zero: 0.005 becomes $0.01 and -0.015 becomes -$0.02. A carry reaches
  // the thousands, so 999.999 gives $1,000.00, and the minus sign stands before the dollar sign.
  const std::pair<double, const char*> cases[] = {
      {1234.5, "$1,234.50"},          {-5, "-$5.00"},     {0, "$0.00"},          {0.005, "$0.01"},
      {1234567.891, "$1,234,567.89"}, {-0.015, "-$0.02"}, {999.999, "$1,000.00"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(ReportMoney(value), text) << value;
}

class ReportModelTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    OpenWorkTable(work_);
  }
  void Add(const std::string& Budget, double Withd, double Dep) {
    // Values go in by position, in the order OpenWorkTable defines the fields. The date, payee and
    // empty comment are the same in each row added here, so only the budget and the two amounts
    // tell rows apart.
    work_.AppendRecord({Variant(Budget), Variant::FromDateTime(38000), Variant(Withd), Variant(Dep),
                        Variant("payee"), Variant("")});
  }
  TlumMemTable work_;
};

// The Budget, Spent and Deposit columns of the printed bands, and their kinds.
std::vector<std::string> Shape(const std::vector<TBandPrint>& Bands) {
  std::vector<std::string> shape;
  for (const TBandPrint& band : Bands) {
    switch (band.Kind) {
      case TBandKind::kDetail:
        shape.push_back(band.Text("BudgetValue") + "|" + band.Text("SpentValue") + "|" +
                        band.Text("DepositValue"));
        break;
      case TBandKind::kGroupFooter:
        shape.push_back(band.Text("SubtotalLabel") + "|" + band.Text("GroupSpent") + "|" +
                        band.Text("GroupDeposit"));
        break;
      case TBandKind::kSummary:
        shape.push_back(band.Text("TotalLabel") + "|" + band.Text("TotalSpent") + "|" +
                        band.Text("TotalDeposit"));
        break;
      case TBandKind::kTitle:
        shape.push_back("title " + band.Text(kHeadingLabel));
        break;
      default:
        // A band of another kind leaves its bare name in the list, so one that turns up
        // unexpectedly makes the comparison fail instead of passing unseen.
        shape.push_back(BandName(band.Kind));
        break;
    }
  }
  return shape;
}

TEST_F(ReportModelTest, GroupsBreakWhereBudgetChangesInTableOrder) {
  Add("Food", 1000, 0);
  Add("Food", 234.5, 0);
  Add("Rent", 500, 0);
  Add("Food", 10, 20);
  // Stands on the second of four records, so a report that leaves the cursor at either end of the
  // table is caught by the check on 234.5 below.
  work_.First();
  work_.Next();
  std::vector<TBandPrint> bands = ReportBands(BuiltInReportLayout(), work_);
  // Food gets two subtotals because rows are not gathered by budget: a group ends as soon as the
  // next row's Budget differs. The first sums 1000 + 234.5 = 1234.5, the second is the lone 10,
  // and the total is 1234.5 + 500 + 10 = 1744.5.
  const std::vector<std::string> expected = {"title My Name and social security number",
                                             "Food|$1,000.00|$0.00",
                                             "Food|$234.50|$0.00",
                                             "Subtotal|$1,234.50|$0.00",
                                             "Rent|$500.00|$0.00",
                                             "Subtotal|$500.00|$0.00",
                                             "Food|$10.00|$20.00",
                                             "Subtotal|$10.00|$20.00",
                                             "Total |$1,744.50|$20.00"};
  EXPECT_EQ(Shape(bands), expected);
  EXPECT_TRUE(work_.Active()) << "the work table was closed";
  EXPECT_DOUBLE_EQ(work_.FieldByName("Withd")->AsFloat(), 234.5) << "the record moved";
}

// With no rows there is no group to close, so no subtotal appears, yet the title and a zero total
// still print and take one page.
TEST_F(ReportModelTest, EmptyTableGivesTheTotalOnly) {
  std::vector<TBandPrint> bands = ReportBands(BuiltInReportLayout(), work_);
  EXPECT_EQ(Shape(bands), (std::vector<std::string>{"title My Name and social security number",
                                                    "Total |$0.00|$0.00"}));
  TReportDocument document = LayOutReport(BuiltInReportLayout(), bands, "now");
  EXPECT_EQ(document.Pages.size(), 1u);
}

TEST_F(ReportModelTest, EditedItemsAndAFilterChangeWhatPrints) {
  Add("Food", 1.5, 0);
  Add("Rent", 2.25, 0);
  Add("Food", 3, 0);
  TReportLayout layout = BuiltInReportLayout();
  // A format belongs to one item: SpentValue shows 1.5 with one decimal, while GroupSpent, left
  // alone, still prints $4.50.
  layout.FindItem("SpentValue")->Format = "0.0";
  layout.FindItem("SubtotalLabel")->Text = "Group";
  layout.FindItem("TotalSpent")->Format = "#,0.000";
  // The filter hides the Rent row between the two Food rows. The report sees them as neighbours,
  // so they form one group of 1.5 + 3 = 4.5, and the 2.25 is missing from the total.
  work_.SetFilter("Budget = 'Food'");
  work_.SetFiltered(true);
  EXPECT_EQ(
      Shape(ReportBands(layout, work_)),
      (std::vector<std::string>{"title My Name and social security number", "Food|1.5|$0.00",
                                "Food|3.0|$0.00", "Group|$4.50|$0.00", "Total |4.500|$0.00"}));
  // An item bound to a field the table lacks makes ReportBands throw; it does not print as a
  // blank.
  layout.FindItem("PaidToValue")->Field = "Nowhere";
  EXPECT_THROW(ReportBands(layout, work_), EDatabaseError);
}

TEST(ReportWrapTest, TextsBreakAtBlanksAndLongWordsWhereTheyNoLongerFit) {
  // One millimetre a character.
  auto measure = [](const std::string& Text) { return static_cast<double>(Text.size()); };
  // The width is inclusive: "two words" has 9 characters and fits in 9. The blank at a break is
  // dropped, a word too long for a line starts a fresh one and is cut at the width, and an empty
  // text still yields one empty line. At width 0.5 no character fits, but a line takes one anyway,
  // since wrapping could not move forward otherwise.
  const struct {
    const char* Text;
    double Width;
    std::vector<std::string> Lines;
  } cases[] = {
      {"short", 10, {"short"}},
      {"", 10, {""}},
      {"two words here", 9, {"two words", "here"}},
      {"abcdefghijkl", 5, {"abcde", "fghij", "kl"}},
      {"a verylongword b", 6, {"a", "verylo", "ngword", "b"}},
      {"xy", 0.5, {"x", "y"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WrapText(c.Text, c.Width, measure), c.Lines) << c.Text;
  }
}

TEST_F(ReportModelTest, AValueWiderThanItsColumnWrapsAndItsLineGrows) {
  const std::string comment = "Annual dues, club and magazine, 2024";  // 36 characters
  // Appended directly because Add writes an empty comment.
  work_.AppendRecord({Variant("Food"), Variant::FromDateTime(38000), Variant(1.0), Variant(0.0),
                      Variant("payee"), Variant(comment)});
  Add("Food", 2, 0);
  const TReportLayout layout = BuiltInReportLayout();
  // Two millimetres a character: the comment needs 72 of the column's 44.2.
  auto width = [](const std::string& Text, int, bool) { return 2.0 * Text.size(); };
  TReportDocument document = RunReport(layout, work_, "now", width);
  ASSERT_EQ(document.Pages.size(), 1u);
  // Points into document, so it stays valid only while document is neither changed nor destroyed.
  const TPlacedItem* wrapped = nullptr;
  std::vector<double> budgetTops;
  for (const TPlacedItem& item : document.Pages[0].Items) {
    if (item.Text.find("Annual") == 0) wrapped = &item;
    if (item.Text == "Food") budgetTops.push_back(item.Top);
  }
  ASSERT_NE(wrapped, nullptr);
  // 22 characters to a line of the 44.2 mm column.
  EXPECT_EQ(wrapped->Text, "Annual dues, club and\nmagazine, 2024") << "the whole value prints";
  // The first line takes 21 characters, since the next word would bring it to 31, over the limit
  // of 22. The remaining 14 fit on the second line, so the item is two lines high.
  EXPECT_DOUBLE_EQ(wrapped->Height, 2 * TextHeight(9));
  ASSERT_EQ(budgetTops.size(), 2u);
  // The tiny allowance keeps rounding in the subtraction from failing a row that sits exactly
  // below the first.
  EXPECT_GE(budgetTops[1] - budgetTops[0] + 1e-9, wrapped->Height)
      << "the next line comes below it";

  // Without widths every band keeps its height, as the template says.
  TReportDocument plain = RunReport(layout, work_, "now");
  for (const TPlacedItem& item : plain.Pages[0].Items) {
    EXPECT_EQ(item.Text.find('\n'), std::string::npos);
  }
}

TEST_F(ReportModelTest, PagesCarryHeaderFooterAndTheirCount) {
  // The rows must overflow one page for the checks on repeated headers and footers to mean
  // anything, which the assertion on the page count guards. Budget changes once, at row 50.
  for (int i = 0; i < 100; ++i) Add(i < 50 ? "Food" : "Rent", i, 0);
  TReportLayout layout = BuiltInReportLayout();
  TReportDocument document = RunReport(layout, work_, "03/01/2004 10:00 AM");
  ASSERT_GE(document.Pages.size(), 2u);
  std::string count = std::to_string(document.Pages.size());
  int headings = 0;
  for (size_t p = 0; p < document.Pages.size(); ++p) {
    std::vector<std::string> texts;
    double lowest = 0;
    for (const TPlacedItem& item : document.Pages[p].Items) {
      texts.push_back(item.Text);
      // Keeps the lowest bottom edge on the page, to show below that rows move to the next page
      // before they pass the printable height.
      lowest = std::max(lowest, item.Top + item.Height);
      if (item.Text == kDefaultHeading) ++headings;
    }
    auto has = [&texts](const std::string& T) {
      return std::find(texts.begin(), texts.end(), T) != texts.end();
    };
    // The index counts from 0 and the printed number from 1. The first page already shows the
    // final count, so its text depends on how many pages follow.
    EXPECT_TRUE(has("Page " + std::to_string(p + 1) + " of " + count)) << p;
    EXPECT_TRUE(has("03/01/2004 10:00 AM")) << p;
    EXPECT_TRUE(has("Paid to-From")) << p;
    EXPECT_LE(lowest, layout.PrintableHeight() + 0.01) << p;
  }
  EXPECT_EQ(headings, 1) << "the title prints on the first page only";
}

class PrintingTextTest : public AppTest {};

TEST_F(PrintingTextTest, SavedQueriesAreWrittenBackOnlyToTheFileLoaded) {
  struct TCase {
    const char* Name;
    std::function<void(TPrintingText&)> Act;
    std::string Expected;
    bool Backup;
  };
  // The lines are out of order, so a file that was written back sorted cannot be mistaken for one
  // left alone.
  const std::string original = "select b\r\nselect a\r\n";
  // Writing back sorts the lines, drops the repeated "select z" and the blank one, and leaves out
  // "select b", which was loaded but is no longer in the window. An emptied window, or one given
  // another heading or cleared since loading, leaves the file's bytes as they were and makes no
  // backup.
  const TCase cases[] = {
      {"edited",
       [](TPrintingText& T) {
         T.SetBodyLines({"select z", "select a", "select z", ""});
       },
       "select a\r\nselect z\r\n", true},
      {"cleared", [](TPrintingText& T) { T.SetBodyLines({}); }, original, false},
      {"Activity after View Saved",
       [](TPrintingText& T) {
         T.SetHeading("Activity");
         T.AddLine("03/01/2004 10:00:00.000 AM Program Closed");
       },
       original, false},
      {"the day's log shown without a heading",
       [](TPrintingText& T) {
         T.Clear();
         T.AddLine("03/01/2004 10:00:00.000 AM Program Closed");
       },
       original, false},
  };
  for (const TCase& c : cases) {
    std::string file = dir_.file("query_checks.sql");
    { std::ofstream(file, std::ios::binary) << original; }
    // The cases share one file name, so the backup left by the first would make the later ones,
    // which expect none, fail.
    std::remove((dir_.file("query_checks.bak")).c_str());
    TPrintingText text;
    general::SavedQueryFile = file;
    text.SetHeading("Saved Queries");
    ASSERT_TRUE(text.LoadForEditing(file)) << c.Name;
    c.Act(text);
    text.FormClose();
    EXPECT_EQ(testing_support::ReadFileBytes(file), c.Expected) << c.Name;
    EXPECT_EQ(std::ifstream(dir_.file("query_checks.bak")).good(), c.Backup) << c.Name;
    EXPECT_EQ(text.heading(), "") << c.Name;
  }
}

// The saved-query list open in two windows (two copies of the program, or a window while the
// SQL box saves a query): closing one keeps what the other saved since it loaded the list, and
// a line taken out of one window stays out.
TEST_F(PrintingTextTest, TwoWindowsOnOneQueryListKeepEachOthersEdits) {
  struct TCase {
    const char* Name;
    std::function<void(TPrintingText& First, TPrintingText& Second, const std::string& File)> Act;
    std::string Expected;
  };
  auto edit = [](TPrintingText& T, std::vector<std::string> Lines) { T.SetBodyLines(Lines); };
  const TCase cases[] = {
      {"a query saved while the window is open",
       [&](TPrintingText& First, TPrintingText&, const std::string& File) {
         // Goes straight to the file after First has loaded it. The window never held this line,
         // so closing must not take its absence for a deletion.
         general::AppendUniqueLine("select c", File, true);
         edit(First, {"select b", "select a", "select d"});
         First.FormClose();
       },
       "select a\r\nselect b\r\nselect c\r\nselect d\r\n"},
      {"each window adds a line",
       [&](TPrintingText& First, TPrintingText& Second, const std::string&) {
         edit(First, {"select a", "select b", "select x"});
         edit(Second, {"select y", "select a", "select b"});
         First.FormClose();
         Second.FormClose();
       },
       "select a\r\nselect b\r\nselect x\r\nselect y\r\n"},
      {"a line deleted in one window and left in the other",
       [&](TPrintingText& First, TPrintingText& Second, const std::string&) {
         edit(First, {"select a"});
         First.FormClose();
         // Second still holds "select b", but it loaded that line and did not add it, so closing
         // does not put it back.
         Second.FormClose();
       },
       "select a\r\n"},
      {"a line deleted while the other window adds one",
       [&](TPrintingText& First, TPrintingText& Second, const std::string&) {
         // Second leaves a, b and e in the file. First then holds only b of the a and b it loaded,
         // so its closing removes a and keeps e, which it never saw.
         edit(Second, {"select a", "select b", "select e"});
         Second.FormClose();
         edit(First, {"select b"});
         First.FormClose();
       },
       "select b\r\nselect e\r\n"},
  };
  for (const TCase& c : cases) {
    std::string file = dir_.file("query_info.sql");
    { std::ofstream(file, std::ios::binary) << "select b\r\nselect a\r\n"; }
    TPrintingText first, second;
    // Both windows load before either is changed, so they start from the same two lines and their
    // edits are measured against the same list.
    for (TPrintingText* window : {&first, &second}) {
      window->SetHeading("Saved Queries");
      ASSERT_TRUE(window->LoadForEditing(file)) << c.Name;
    }
    c.Act(first, second, file);
    EXPECT_EQ(testing_support::ReadFileBytes(file), c.Expected) << c.Name;
  }
}

TEST_F(PrintingTextTest, GridHeadingOfAMemoryTable) {
  TlumMemTable temp;
  temp.SetName("lumTemp");
  temp.FieldDefs().Add("Dates", ftDate);
  temp.Open();
  temp.AddIndex("Dates", "Dates", {});
  temp.SetIndexName("Dates");
  // The heading drops the "lum" at the start of the table's name and shows the index currently
  // selected.
  EXPECT_EQ(TPrintingText::GridHeading(temp), "Temp  Index: Dates - Memory Table");
  TPrintingText text;
  // A table without rows is refused with a message and a false result. Reading the last call needs
  // at least one, so that is asserted first.
  EXPECT_FALSE(text.PrintGrid(&temp));
  ASSERT_FALSE(ui_.CallsOf("MessageDlg").empty());
  EXPECT_EQ(ui_.CallsOf("MessageDlg").back().Text.substr(0, 12), "Empty Table!");
  temp.AppendRecord({Variant::FromDateTime(38000)});
  EXPECT_TRUE(text.PrintGrid(&temp));
  // Compares 33 characters, the length of the expected heading, so whatever follows it on the line
  // does not matter.
  EXPECT_EQ(text.Lines()[0].Text.substr(0, 33), "Temp  Index: Dates - Memory Table");
  EXPECT_TRUE(text.Lines()[0].Heading);
  EXPECT_EQ(text.Lines().size(), 4u);
}

}  // namespace
}  // namespace apptest
