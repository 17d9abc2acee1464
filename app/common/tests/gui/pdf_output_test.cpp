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
  work.FieldDefs().Add("Budget", ftString, 20);
  work.FieldDefs().Add("Dates", ftDate);
  work.FieldDefs().Add("Withd", ftCurrency);
  work.FieldDefs().Add("Dep", ftCurrency);
  work.FieldDefs().Add("PaidToFm", ftString, 35);
  work.FieldDefs().Add("Comments", ftString, 40);
  work.Open();
  for (int i = 0; i < 3; ++i) {
    work.AppendRecord({Variant(i < 2 ? "Food" : "Rent"), Variant::FromDateTime(38000 + i),
                       Variant(i == 0 ? 1000.0 : 234.5), Variant::Null(), Variant("Grocer"),
                       Variant("weekly")});
  }
  TReportModel model;
  model.Heading = "Household 2004";
  std::string file = dir_.file("report.pdf");
  WriteReportPdf(model.Build(work), file, "03/01/2004 10:00 AM");
  std::string text = PdfText(file);
  for (const char* expected : {"Household 2004", "Subtotal", "Total", "$1,234.50", "$1,469.00",
                               "Paid to-From", "Page 1 of 1", "Grocer"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  // A picture of the page for a person to look at, beside the widget grabs.
  std::system(
      ("mkdir -p gui_grabs && pdftoppm -png -r 50 -singlefile '" + file + "' gui_grabs/report_page")
          .c_str());
}

TEST_F(PdfOutputTest, TextWindowPrintsItsLines) {
  std::string file = dir_.file("text.pdf");
  WriteTextPdf({{"Checks   03/01/2004", true}, {"", false}, {" 1 Grocer   $5.00", false}}, file,
               " ");
  std::string text = PdfText(file);
  EXPECT_NE(text.find("Checks"), std::string::npos) << text;
  EXPECT_NE(text.find("Grocer"), std::string::npos) << text;
  EXPECT_THROW(WriteTextPdf({}, dir_.file("missing/dir/x.pdf"), " "), EInOutError);
}

}  // namespace
}  // namespace apptest
