// The utility-charge check over rate files written into the application directory.
#include "app/finance/utility_charges.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/common/tests/store_fakes.h"
#include "general/general_state.h"
#include "platform/rtl/exceptions.h"

namespace {

// Block 1: the ordinary tariff; a tier with upper 0 applies to all units.
const char kBlock1[] = "5 0 10.00\n0 100 0.10\n100 0 0.20\n0 0 0\n";
// Blocks 2 and 3: the time-of-use tariff's header and on-peak tiers, then the off-peak tiers.
const char kBlock2[] = "0 0 4.00\n0 0 0.30\n0 0 0\n";
const char kBlock3[] = "0 0 0.15\n0 0 0\n";

class UtilityChargesTest : public apptest::AppTest {
 protected:
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // check opens it. Binary mode keeps the line ends exactly as given, and an existing file is
  // replaced.
  void WriteRates(const std::string& FileName, const std::string& Text) {
    std::ofstream(dir_.file(FileName), std::ios::binary) << Text;
  }
  // Keeps only the messages that begin with "Charges", so other recorded dialog calls do not
  // affect the comparison.
  std::vector<std::string> Shown() {
    std::vector<std::string> texts;
    for (const UiCall& call : ui_.Calls) {
      if (call.Text.rfind("Charges", 0) == 0) texts.push_back(call.Text);
    }
    return texts;
  }
};

TEST_F(UtilityChargesTest, ChargesFromTheRateFile) {
  struct Case {
    const char* Name;
    std::string Rates;
    double Gross;
    const char* OnPeak;
    const char* Message;
  };
  // For 150 units, block 1 gives 10.00 fixed, 100 x 0.10 = 10 and, as an upper bound of 0 covers
  // all units, 150 x 0.20 = 30, together 50.00. The time-of-use charge is 4.00 + 50 x 0.30 + the
  // other 100 x 0.15 = 34.00. A gross of 150.7 gives the same figures because the fraction is
  // dropped.
  const Case cases[] = {
      {"ordinary tariff only", kBlock1, 150, "50", "Charges should be: 50.00"},
      {"both tariffs", std::string(kBlock1) + kBlock2 + kBlock3, 150.7, "50",
       "Charges should be: 50.00 34.00"},
      {"file ends after block 2", std::string(kBlock1) + kBlock2, 150, "50",
       "Charges should be: 50.00"},
      {"block 3 ends at the end of the file", std::string(kBlock1) + kBlock2 + "0 0 0.15", 150,
       "50", "Charges should be: 50.00 34.00"},
      {"numbers after the third skipped", "5 0 10.00 7 junk\n0 100 0.10 200 0.5\n0 0 0 1\n", 150,
       "50", "Charges should be: 20.00"},
      // The tier lies wholly above the 150 units: it adds nothing rather than -25.
      {"tier above the units", "0 0 10\n200 300 0.5\n100 120 1\n0 0 0\n", 150, "50",
       "Charges should be: 30.00"},
      {"a long line", "5 0 10.00 " + std::string(100000, '7') + "\n0 0 0\n", 150, "50",
       "Charges should be: 10.00"},
      {"on-peak not a number", kBlock1, 150, "abc", nullptr},
      {"consumption below 1", kBlock1, 0.9, "50", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ui_.Calls.clear();
    WriteRates("Power Co.TXT", c.Rates);
    app::CheckUtilityCharges({c.Gross, "Power Co", c.OnPeak});
    // A null Message means that no charges message may appear at all.
    std::vector<std::string> expected;
    if (c.Message != nullptr) expected.push_back(c.Message);
    EXPECT_EQ(Shown(), expected);
    // The payee and the on-peak text are left in the shared work texts even when nothing is shown.
    EXPECT_EQ(general::WorkText, "Power Co");
    EXPECT_EQ(general::WorkText3, c.OnPeak);
    EXPECT_FALSE(general::ErrorFlag);
  }
}

TEST_F(UtilityChargesTest, FileFoundWhateverItsCase) {
  // The file name differs from the payee in the case of both the name and the extension.
  WriteRates("power co.txt", kBlock1);
  app::CheckUtilityCharges({150, "Power Co", "50"});
  EXPECT_EQ(Shown(), std::vector<std::string>{"Charges should be: 50.00"});
}

TEST_F(UtilityChargesTest, PayeeNamingNoFileOfTheDirectoryShowsNothing) {
  // Both files exist, so "sub/x" and "sub/../x" would reach real rates if the payee were used as a
  // path. An empty result therefore shows that such names are turned down, not that the file is
  // absent; "Nobody" covers the absent file.
  std::filesystem::create_directory(dir_.file("sub"));
  WriteRates("sub/x.TXT", kBlock1);
  WriteRates("x.TXT", kBlock1);
  for (const char* payee : {"sub/x", "sub\\x", "sub/../x", "..", "", "  ", "Nobody"}) {
    SCOPED_TRACE(payee);
    ui_.Calls.clear();
    app::CheckUtilityCharges({150, payee, "50"});
    EXPECT_TRUE(Shown().empty());
  }
}

TEST_F(UtilityChargesTest, EmptyFileIsDeletedSilently) {
  // A file of no bytes is not a format error: nothing is thrown or shown, and the file is removed.
  WriteRates("Power Co.TXT", "");
  app::CheckUtilityCharges({150, "Power Co", "50"});
  EXPECT_TRUE(Shown().empty());
  EXPECT_FALSE(general::ErrorFlag);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("Power Co.TXT")));
}

TEST_F(UtilityChargesTest, BadRateFileShowsWhatWasComputedAndPassesTheErrorOn) {
  struct Case {
    const char* Name;
    std::string Rates;
    const char* Message;
  };
  // The message holds the charges finished before the error. A fault in block 1 leaves only the
  // opening words with their trailing blank, while a fault in block 2 or 3 still shows block 1's
  // 50.00. A file may end between lines, but ending inside a line, as "5 0" does, is an error.
  const Case cases[] = {
      {"malformed rate in block 2's header", std::string(kBlock1) + "0 0 4,00\n",
       "Charges should be: 50.00"},
      {"malformed bound in block 1", "5 0 10\n0 x 0.1\n", "Charges should be: "},
      {"bound out of range", "5 0 10\n0 99999999999 0.1\n", "Charges should be: "},
      {"rate out of range", "5 0 10\n0 100 1e999\n", "Charges should be: "},
      {"header cut short", "5 0", "Charges should be: "},
      {"tier line cut short", std::string(kBlock1) + kBlock2 + "0 0", "Charges should be: 50.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ui_.Calls.clear();
    WriteRates("Power Co.TXT", c.Rates);
    // The message comes before the exception leaves the call, so both can be checked.
    EXPECT_THROW(app::CheckUtilityCharges({150, "Power Co", "50"}), EInOutError);
    EXPECT_EQ(Shown(), std::vector<std::string>{c.Message});
  }
}

TEST_F(UtilityChargesTest, BillIsReadFromThePostedRow) {
  apptest::TFakeStoreTable checks("Checks");
  checks.FieldDefs().Add("PaidToFm", ftString, 35);
  checks.FieldDefs().Add("Comment2", ftString, 9);
  checks.FieldDefs().Add("Gross", ftFloat);
  checks.Open();
  checks.Append();
  checks.FieldByName("PaidToFm")->SetAsString("Power Co");
  // The on-peak units are taken from Comment2 and stay text, which is why a value such as "abc"
  // can reach the check.
  checks.FieldByName("Comment2")->SetAsString("50");
  checks.FieldByName("Gross")->SetAsFloat(150);
  checks.Post();
  app::TUtilityBill bill = app::ReadUtilityBill(checks);
  EXPECT_EQ(bill.Payee, "Power Co");
  EXPECT_EQ(bill.OnPeak, "50");
  EXPECT_EQ(bill.Gross, 150);

  // This table lacks the Comment2 and Gross fields. Reading the bill must still work, with a gross
  // of 0 and the empty payee of the blank row.
  apptest::TFakeStoreTable bare("Advance");
  bare.FieldDefs().Add("PaidToFm", ftString, 35);
  bare.Open();
  bare.Append();
  bare.Post();
  bill = app::ReadUtilityBill(bare);
  EXPECT_EQ(bill.Payee, "");
  EXPECT_EQ(bill.Gross, 0);
}

}  // namespace
