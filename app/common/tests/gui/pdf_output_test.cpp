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
  EXPECT_NE(guitest::CommandOutput("pdfinfo '" + file + "'").find("612 x 792 pts (letter)"),
            std::string::npos)
      << guitest::CommandOutput("pdfinfo '" + file + "'");
  // A picture of the page for a person to look at, beside the widget grabs.
  std::system(
      ("mkdir -p gui_grabs && pdftoppm -png -r 50 -singlefile '" + file + "' gui_grabs/report_page")
          .c_str());
  EXPECT_THROW(WriteReportPdf(RunReport(layout, work, ""), dir_.file("missing/dir/x.pdf"), ""),
               EInOutError);
}

}  // namespace
}  // namespace apptest
