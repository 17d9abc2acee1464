/*
 * Runs the built-in layout over an in-memory work table, writes the result as a PDF and checks the
 * text read back from that file. One test covers sums, page count, paper size and a failing write;
 * the other covers a comment too wide for its column. External programs such as pdfinfo do part of
 * the work, so they must be installed.
 */
#include "app/common/pdf_output.h"

#include <gtest/gtest.h>

#include "app/common/tests/store_fakes.h"
#include "platform/data/fields.h"
#include "platform/gui/testing/gui_test_support.h"

namespace apptest {
namespace {

using namespace app;

using guitest::PdfText;

class PdfOutputTest : public AppTest {
 protected:
  void SetUp() override {
    guitest::App();
    AppTest::SetUp();
  }
};

TEST_F(PdfOutputTest, ReportPrintsGroupsSubtotalsAndPageCount) {
  TlumMemTable work;
  OpenWorkTable(work);
  // Gives Food 1000.00 and 234.50, then Rent 234.50. The Food subtotal is therefore $1,234.50 and
  // the total $1,469.00, figures that no single record holds.
  for (int i = 0; i < 3; ++i) {
    work.AppendRecord({Variant(i < 2 ? "Food" : "Rent"), Variant::FromDateTime(38000 + i),
                       Variant(i == 0 ? 1000.0 : 234.5), Variant::Null(), Variant("Grocer"),
                       Variant("weekly")});
  }
  TReportLayout layout = BuiltInReportLayout();
  layout.FindItem(kHeadingLabel)->Text = "Household 2004";
  std::string file = dir_.file("report.pdf");
  WriteReportPdf(RunReport(layout, work, "03/01/2004 10:00 AM"), file, "Report");
  std::string text = PdfText(file);
  for (const char* expected : {"Household 2004", "Subtotal", "Total", "$1,234.50", "$1,469.00",
                               "Paid to-From", "Page 1 of 1", "Grocer", "03/01/2004 10:00 AM"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  // Letter paper of 215.9 by 279.4 mm is 8.5 by 11 inches, which at 72 points an inch is 612 by
  // 792.
  EXPECT_NE(guitest::CommandOutput("pdfinfo '" + file + "'").find("612 x 792 pts (letter)"),
            std::string::npos)
      << guitest::CommandOutput("pdfinfo '" + file + "'");
  // A picture of the page for a person to look at, beside the widget grabs.
  std::system(
      ("mkdir -p gui_grabs && pdftoppm -png -r 50 -singlefile '" + file + "' gui_grabs/report_page")
          .c_str());
  // The directory does not exist, so the write has to fail with an exception rather than quietly
  // produce nothing.
  EXPECT_THROW(WriteReportPdf(RunReport(layout, work, ""), dir_.file("missing/dir/x.pdf"), ""),
               EInOutError);
}

TEST_F(PdfOutputTest, ACommentAsWideAsItsFieldPrintsWhole) {
  TlumMemTable work;
  OpenWorkTable(work);
  // 35 characters, the most the register's comment holds, of the widest letters.
  const std::string comment = "WWWWWWWWWW MMMMMMMMMM WWWWWWWWWW MM";
  ASSERT_EQ(comment.size(), 35u);
  work.AppendRecord({Variant("Food"), Variant::FromDateTime(38000), Variant(12.5), Variant::Null(),
                     Variant("Grocer"), Variant(comment)});
  TReportLayout layout = BuiltInReportLayout();
  // The default heading contains a capital M, which would spoil the letter count below.
  layout.FindItem(kHeadingLabel)->Text = "Report";
  std::string file = dir_.file("wide.pdf");
  // Passes the text measure to RunReport, which the other test leaves out.
  WriteReportPdf(RunReport(layout, work, "now", ReportTextWidth()), file, "Report");
  std::string text = PdfText(file);
  // The comment may be broken at its blanks, so it is searched for in pieces rather than whole.
  for (const char* piece : {"WWWWWWWWWW", "MMMMMMMMMM", "WWWWWWWWWW MM"}) {
    size_t at = text.find(piece);
    ASSERT_NE(at, std::string::npos) << piece << "\n" << text;
  }
  // Every letter of the comment is on the page: count them.
  size_t letters = 0;
  for (char c : text) letters += c == 'W' || c == 'M' ? 1 : 0;
  // The 35 characters less 3 blanks leave 32 letters, 20 W and 12 M. The count covers the whole
  // page, so no other text on it may use these capitals.
  EXPECT_EQ(letters, 32u) << text;
  EXPECT_GT(ReportTextWidth()(comment, 9, false), 44.2)
      << "the comment is wider than its column, so the test shows the wrap";
}

}  // namespace
}  // namespace apptest
