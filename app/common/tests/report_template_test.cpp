/*
 * Checks that a report layout survives being written as text and read again, and that faulty text
 * is refused. TemplateText and ParseTemplate convert in memory; SaveReportTemplate and
 * LoadReportTemplate go through a file in a temporary directory. The tests start from
 * BuiltInReportLayout and change some items or a piece of its text, so they depend on the item
 * names and setting lines that layout contains.
 */
#include "app/common/report_template.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/rtl/testing/temp_dir.h"

namespace apptest {
namespace {

using namespace app;

TEST(ReportTemplateTest, TheWrittenLayoutReadsBackExactly) {
  TReportLayout edited = BuiltInReportLayout();
  // The edits use characters that could upset a text of settings: an equals sign, a semicolon,
  // bytes outside ASCII, quotes and a line break, besides a fraction with three decimals and an
  // empty group field.
  edited.FindItem(kHeadingLabel)->Text = "Household = 2004; \xe9t\xe9";
  edited.FindItem("SpentValue")->Width = 25.125;
  edited.FindItem("SpentValue")->Alignment = TItemAlignment::kCenter;
  edited.FindItem("GroupSpent")->Format = "#,0.0 \"dollars\"";
  edited.FindItem("PaidToTitle")->Text = "two\r\nlines";
  edited.GroupField = "";
  for (const TReportLayout& layout : {BuiltInReportLayout(), edited}) {
    TReportLayout read = ParseTemplate(TemplateText(layout));
    TReportLayout expected = layout;
    // A line break does not survive: CR and LF each come back as one blank, which leaves two
    // between the words. The other edited values must return unchanged.
    if (TReportItem* item = expected.FindItem("PaidToTitle"); item->Text == "two\r\nlines") {
      item->Text = "two  lines";
    }
    EXPECT_EQ(read, expected);
  }
  EXPECT_EQ(ParseTemplate(TemplateText(BuiltInReportLayout())).FindItem("TotalLabel")->Text,
            "Total ")
      << "trailing blanks are kept";
}

TEST(ReportTemplateTest, SavedFileOpensAgain) {
  testing_support::TempDir dir;
  std::string file = dir.file("mine.rtm");
  TReportLayout layout = BuiltInReportLayout();
  layout.FindItem(kSubheadingLabel)->Text = "Jo Smith";
  SaveReportTemplate(layout, file);
  EXPECT_EQ(LoadReportTemplate(file), layout);
  // The failures differ in type: loading a file that is not there gives ETemplateError, while
  // saving under a directory that does not exist gives EInOutError.
  EXPECT_THROW(LoadReportTemplate(dir.file("missing.rtm")), ETemplateError);
  EXPECT_THROW(SaveReportTemplate(layout, dir.file("no/such/dir.rtm")), EInOutError);
}

TEST(ReportTemplateTest, AnyFaultRefusesTheWholeFile) {
  const std::string good = TemplateText(BuiltInReportLayout());
  // Changes the first occurrence only, in a copy, so cases do not affect one another. From must
  // occur in the built-in text; if it does not, the failed check is recorded and
  // std::string::replace then throws out_of_range.
  auto replace = [&good](const std::string& From, const std::string& To) {
    std::string text = good;
    size_t at = text.find(From);
    EXPECT_NE(at, std::string::npos) << From;
    return text.replace(at, From.size(), To);
  };
  // Says need only be part of the message. In the "no page left" case, margins of 50 on both sides
  // of a width of 100 leave 100 - 2 * 50 = 0 to print on.
  const struct {
    const char* Name;
    std::string Text;
    const char* Says;
  } cases[] = {
      {"empty", "", "not a report template"},
      {"other file", "{\\rtf1 hello}", "line 1: not a report template"},
      {"unknown key", replace("Bold=1", "Shadow=1"), "unknown item setting Shadow"},
      {"not a number", replace("Width=203.2", "Width=wide"), "Width is not a number"},
      {"number with tail", replace("Height=12", "Height=12mm"), "Height is not a number"},
      {"beyond the page", replace("Left=0\nTop=2", "Left=200\nTop=2"), "beyond the page"},
      {"negative", replace("Top=2", "Top=-2"), "out of range"},
      {"huge font", replace("FontSize=14", "FontSize=1000"), "out of range"},
      {"below the band", replace("Top=2", "Top=50"), "below its band"},
      {"unknown band", replace("Kind=Title", "Kind=Canvas"), "unknown band Canvas"},
      {"band twice", replace("Kind=Title", "Kind=Detail"), "two bands of kind Detail"},
      {"item twice", replace("Name=BudgetTitle", "Name=ppLabel1"), "two items are named ppLabel1"},
      {"bad name", replace("Name=BudgetTitle", "Name=pp Label"), "needs a name"},
      {"key twice", replace("Bold=1", "Bold=1\nBold=0"), "Bold is given twice"},
      {"item outside a band", replace("\n[Band]\nKind=Title", "\n[Item]\nName=x"),
       "an item outside a band"},
      {"no kind", replace("Kind=Label\nText=Budget", "Text=Budget"), "an item needs a kind"},
      {"sum of nothing", replace("Kind=Sum\nText=\nField=Withd", "Kind=Sum\nText=\nField="),
       "needs a field"},
      {"unknown system value", replace("Text=PageCount", "Text=Weather"), "unknown system value"},
      {"broken format", replace("Format=$#,0.00;-$#,0.00", "Format=\"open"), "broken format"},
      {"too long", replace("Text=Budget", "Text=" + std::string(300, 'x')), "too long"},
      {"no page left",
       replace("PageWidth=215.9\nPageHeight=279.4\nMargin=6.35",
               "PageWidth=100\nPageHeight=279.4\nMargin=50"),
       "no page"},
      {"too large", good + std::string(kMaxTemplateBytes, '#'), "too large"},
  };
  for (const auto& c : cases) {
    // A case that is accepted records a failure and the loop goes on; an exception of a type other
    // than ETemplateError ends the test.
    try {
      ParseTemplate(c.Text);
      ADD_FAILURE() << c.Name;
    } catch (const ETemplateError& Error) {
      EXPECT_NE(Error.Message().find(c.Says), std::string::npos)
          << c.Name << ": " << Error.Message();
    }
  }
}

}  // namespace
}  // namespace apptest
