/*
 * Checks how records become text: padded columns, comma-separated lines, listings with memos,
 * table structures and headings. The tests share a store table of six fields, opened empty and
 * filled through Add, and read either the returned text or the global PrintList that ListDataSet
 * fills. FieldText and RecordToCsv use the current record and ListDataSet starts from it, so the
 * cursor has to stand right beforehand.
 */
#include "app/common/listings.h"

#include <gtest/gtest.h>

#include "app/common/tests/store_fakes.h"
#include "general/general_state.h"
#include "platform/data/fields.h"

namespace apptest {
namespace {

using namespace app;

class ListingsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    table_.FieldDefs().Add("RecNo", ftInteger);
    table_.FieldDefs().Add("Payee", ftString, 10);
    table_.FieldDefs().Add("Amount", ftCurrency);
    table_.FieldDefs().Add("Rate", ftFloat);
    table_.FieldDefs().Add("Paid", ftBoolean);
    table_.FieldDefs().Add("Notes", ftMemo);
    table_.OpenWithPrimary();
  }
  void Add(int Id, const Variant& Payee, const Variant& Amount, const Variant& Notes) {
    // Rate is 0.5 in each record, and Paid is true for even ids, which gives N or False for odd
    // ones.
    table_.AppendRecord({Variant(Id), Payee, Amount, Variant(0.5), Variant(Id % 2 == 0), Notes});
  }
  TFakeStoreTable table_{"Checks"};
};

struct TMoneyCase {
  Variant Amount;
  std::string Text;
};

TEST_F(ListingsTest, MoneyIsRightAlignedWithADollarSign) {
  const TMoneyCase cases[] = {
      {Variant(0.1), "             $0.10"},    {Variant(-5.0), "            -$5.00"},
      {Variant(1234.5), "          $1234.50"}, {Variant::Null(), std::string(18, ' ')},
      {Variant(1e6), "       $1000000.00"},
  };
  int id = 0;
  for (const TMoneyCase& c : cases) {
    Add(++id, Variant("p"), c.Amount, Variant::Null());
    table_.Last();
    // Money fills 18 places with two decimals and no thousands separator: $0.10 has 5 characters
    // and gets 13 blanks before it. A null gives 18 blanks, so the columns after it stay in line.
    EXPECT_EQ(FieldText(table_, 2, 3), c.Text);
    EXPECT_EQ(FieldText(table_, 2, 3).size(), 18u);
  }
  EXPECT_EQ(FieldText(table_, 3, 3), "             0.500");
  EXPECT_EQ(FieldText(table_, 4, 3), "N");
  EXPECT_EQ(FieldText(table_, 1, 3), "p         ");
}

TEST_F(ListingsTest, CsvKeepsOneRecordPerLine) {
  Add(1, Variant("a,b"), Variant(2.5), Variant("line one\r\nline two"));
  // The comma in the payee becomes a semicolon, and the two characters of the line end become a
  // blank each, hence the double blank.
  EXPECT_EQ(RecordToCsv(table_), "1,a;b,2.5,0.5,False,line one  line two");
  TFakeStoreTable blank("Blank");
  blank.FieldDefs().Add("Payee", ftString, 10);
  blank.FieldDefs().Add("Notes", ftMemo);
  blank.OpenWithPrimary();
  blank.AppendRecord({Variant(""), Variant::Null()});
  EXPECT_EQ(RecordToCsv(blank), "");
}

TEST_F(ListingsTest, ListDataSetFromTheFifthRecordWithMemos) {
  for (int i = 1; i <= 7; ++i) {
    Variant notes = Variant::Null();
    if (i == 5) notes = Variant("{\\rtf1{\\fonttbl{\\f1 Arial;}}\\f1\\b Rich\\b0  memo\\par next}");
    if (i == 6) notes = Variant("plain\r\n  memo");
    if (i == 7) notes = Variant("{\\rtf1 broken \\'zz");
    Add(i, Variant("p" + std::to_string(i)), Variant(i * 1.0), notes);
  }
  ASSERT_TRUE(GotoRecordNumber(table_, 5));
  ASSERT_TRUE(ListDataSet(table_));
  std::vector<std::string> lines;
  for (int i = 0; i < general::PrintList->Count(); ++i) {
    lines.push_back(general::PrintList->Strings(i));
  }
  // Three records from number 5 on, each followed by its memo line, make six. Formatting codes are
  // dropped, runs of white space shrink to one blank, and the damaged memo of record 7 still gives
  // the text before the bad code.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0].substr(0, 14), " 5 p5         ");
  EXPECT_EQ(lines[0].back(), 'N');
  EXPECT_EQ(lines[1], "Rich memo next");
  EXPECT_EQ(lines[3], "plain memo");
  EXPECT_EQ(lines[5], "broken");
  EXPECT_EQ(table_.FieldByName("RecNo")->AsInteger(), 5);
  EXPECT_FALSE(table_.ControlsDisabled());
}

TEST_F(ListingsTest, StructureNamesEveryType) {
  std::unique_ptr<general::TMyStringList> list = StructureToList(table_);
  ASSERT_GE(list->Count(), 5);
  EXPECT_EQ(list->Strings(0), "Checks");
  EXPECT_EQ(list->Strings(2), "Name........... type........... Size");
  EXPECT_EQ(list->Strings(4), "Payee.......... String......... 10");
  EXPECT_EQ(FieldTypeListName(3), "integer");
  EXPECT_EQ(FieldTypeListName(5), "boolean");
  EXPECT_EQ(FieldTypeListName(25), "Large integer field");
  // A number without a name in the list gives Not Listed instead of failing.
  EXPECT_EQ(FieldTypeListName(26), "Not Listed");
}

TEST_F(ListingsTest, HeadingsNameTableIndexAndFilter) {
  EXPECT_EQ(DescribeTable(table_), "Table: Checks");
  table_.SetFilter("RecNo > 1");
  table_.SetFiltered(true);
  EXPECT_EQ(DescribeTable(table_), "Table: Checks Filter: RecNo > 1");
  TlumMemTable temp;
  temp.FieldDefs().Add("Dates", ftDate);
  temp.Open();
  temp.AddIndex("Dates", "Dates", {});
  temp.SetIndexName("Dates");
  EXPECT_EQ(DescribeMemTable(temp), " Index: Dates");
}

}  // namespace
}  // namespace apptest
