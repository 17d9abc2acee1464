// Filters of the in-memory table: the meaning of filter expressions record by record, the
// evaluation errors, and how Filter, Filtered and the find operations work together.
#include "memtable/lum_filter.h"

#include <gtest/gtest.h>

#include "memtable/lum_mem_table.h"
#include "memtable/tests/mem_table_support.h"
#include "platform/data/fields.h"
#include "platform/data/native_forms.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/format_settings.h"

using namespace memtable;
using namespace memtest;

namespace {

// Each test starts from the same nine records, unfiltered, with Qty equal to ID so that the
// expected id lists can be checked by eye. Record 3 has no Amount, Flag or D, and record 6 has no
// Name. Many expected lists lean on these gaps, so changing or adding a record means going through
// them again.
class LumFilterTest : public testing::Test {
 protected:
  void SetUp() override {
    table_.FieldDefs().Add("ID", ftInteger);
    table_.FieldDefs().Add("Name", ftString, 10);
    table_.FieldDefs().Add("Amount", ftFloat);
    table_.FieldDefs().Add("Qty", ftInteger);
    table_.FieldDefs().Add("Flag", ftBoolean);
    table_.FieldDefs().Add("D", ftDate);
    table_.Open();
    const Variant n = Null();
    auto date = [](int Y, int M, int D) { return Variant::FromDateTime(EncodeDate(Y, M, D)); };
    const Variant later = date(2022, 1, 1);
    add({1, "AB", 12.0, 1, true, date(2020, 1, 15)});
    add({2, "ABC", 3.0, 2, false, date(2021, 6, 30)});
    add({3, "ABZ", n, 3, n, n});
    add({4, "AB*", 7.0, 4, true, date(2020, 3, 1)});
    add({5, "a%", 4.0, 5, false, later});
    add({6, n, 20.0, 6, false, later});
    add({7, "abcdef", 9.0, 7, false, later});
    add({8, " Trim ", 10.0, 8, false, later});
    add({9, "ABCDEF", 11.0, 9, false, later});
  }

  void add(std::vector<Variant> Values) { table_.AppendRecord(Values); }

  // Returns the IDs that pass the filter text. Filtering is off while the options and the text
  // change, so the table never shows a mix of old and new settings, and it is off again at the end
  // so that the next call starts from the whole table.
  std::vector<int32_t> Visible(const std::string& Text, TFilterOptions Options = {}) {
    table_.SetFiltered(false);
    table_.SetFilterOptions(Options);
    table_.SetFilter(Text);
    table_.SetFiltered(true);
    std::vector<int32_t> ids = Ids(table_);
    table_.SetFiltered(false);
    return ids;
  }

  TlumMemTable table_;
};

TEST_F(LumFilterTest, ExpressionsRecordByRecord) {
  struct Case {
    const char* filter;
    TFilterOptions options;
    std::vector<int32_t> ids;
  };
  // A null in the compared field drops the record from ordinary comparisons: Amount <> 3 leaves
  // out record 3 as well as record 2, and NOT Flag leaves out record 3 too. A trailing * makes =
  // compare just the beginning, unless foNoPartialCompare makes it a plain character, which only
  // record 4 contains. LIKE ignores case where = does not, and it treats % as a plain character,
  // so 'a%' finds record 5 alone.
  const Case cases[] = {
      {"Name = 'AB*'", {}, {1, 2, 3, 4, 9}},
      {"Name = 'AB*'", {foNoPartialCompare}, {4}},
      {"Name = 'ab*'", {foCaseInsensitive}, {1, 2, 3, 4, 7, 9}},
      {"Name = 'abc'", {foCaseInsensitive}, {2}},
      {"Name <> 'AB*'", {}, {5, 7, 8}},
      {"Name = '*'", {}, {}},
      {"Amount > 10 OR Amount < 5", {}, {1, 2, 5, 6, 9}},
      {"Amount <> 3", {}, {1, 4, 5, 6, 7, 8, 9}},
      {"Amount + 1 > 0", {}, {1, 2, 4, 5, 6, 7, 8, 9}},
      {"Amount / 2 = 6", {}, {1}},
      {"Name LIKE 'a%'", {}, {5}},
      {"Name LIKE 'a*'", {}, {1, 2, 3, 4, 5, 7, 9}},
      {"Name LIKE 'AB?'", {}, {2, 3, 4}},
      {"Name LIKE '[ax]*'", {}, {1, 2, 3, 4, 5, 7, 9}},
      {"SUBSTRING(Name, 2, 3) = 'BCD'", {}, {9}},
      {"SUBSTRING(Name, 2) = 'BCDEF'", {}, {9}},
      {"Name IN ('AB', 'ABZ')", {}, {1, 3}},
      {"Qty IN (1, 5)", {}, {1, 5}},
      {"Name IS NULL", {}, {6}},
      {"Name = NULL", {}, {6}},
      {"Name IS NOT NULL AND Qty > 7", {}, {8, 9}},
      {"Name <> NULL AND Qty < 3", {}, {1, 2}},
      {"NOT (Qty > 2)", {}, {1, 2}},
      {"NOT Flag AND Qty > 0", {}, {2, 5, 6, 7, 8, 9}},
      {"Qty * 2 + 1 = 7", {}, {3}},
      {"-Qty = -4", {}, {4}},
      {"UPPER(Name) = 'ABCDEF'", {}, {7, 9}},
      {"LOWER(Name) = 'abc'", {}, {2}},
      {"TRIM(Name) = 'Trim'", {}, {8}},
      {"TRIMLEFT(Name) = 'Trim '", {}, {8}},
      {"TRIMRIGHT(Name) = ' Trim'", {}, {8}},
      {"YEAR(D) = 2020", {}, {1, 4}},
      {"MONTH(D) = 6 AND DAY(D) = 30", {}, {2}},
      {"Flag = 'True'", {}, {1, 4}},
      {"[Name] = 'AB'", {}, {1}},
      {"D > 44197", {}, {2, 5, 6, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    EXPECT_EQ(Visible(c.filter, c.options), c.ids);
  }
}

TEST_F(LumFilterTest, FunctionsOfTheClockAndOfDateTexts) {
  // Pins the clock so that GETDATE() does not depend on the day of the run. Of the dates in the
  // table, January 15 and March 1 of 2020 lie before June 1, 2020; record 3 has no date and stays
  // out.
  TScopedClock clock(EncodeDate(2020, 6, 1));
  EXPECT_EQ(Visible("GETDATE() > D"), (std::vector<int32_t>{1, 4}));
  // Works on a copy of the current settings and changes only the date separator, because the date
  // text and the pattern in the next filter are both written with slashes.
  TFormatSettings settings = *CurrentFormatSettings();
  settings.DateSeparator = '/';
  TThreadFormatSettings scope(settings);
  EXPECT_EQ(Visible("DATE('2020/01/15', 'yyyy/MM/dd') = D"), (std::vector<int32_t>{1}));
  // 13:30 is 13.5 / 24 = 0.5625 of a day, so the first condition holds for any record and Qty = 1
  // alone picks record 1.
  EXPECT_EQ(Visible("TIME('13:30', 'hh:mm') > 0.5 AND Qty = 1"), (std::vector<int32_t>{1}));
}

TEST_F(LumFilterTest, EvaluationErrors) {
  struct Case {
    const char* filter;
    const char* message;  // nullptr: the runtime's conversion error
  };
  const Case cases[] = {
      {"FOO(Name) = 1", "Invalid function name FOO"},
      {"SUBSTRING(Name) = 'x'", "Invalid or missing parameter for function SUBSTRING"},
      {"DATE(Name, 'zz') = D", "Invalid or missing parameter for function DATE"},
      {"Flag", nullptr},
      {"DATE(D) = 1", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    // The text is set outside the try block, so these expressions have to parse without error;
    // what is tested is the failure while they are evaluated.
    table_.SetFilter(c.filter);
    if (c.message != nullptr) {
      try {
        // Evaluation may start when filtering is switched on or when the rows are read, so both
        // calls stand where the error is caught.
        table_.SetFiltered(true);
        Ids(table_);
        // Records the failure without leaving the test, so the filter is still switched off below
        // and the remaining cases still run.
        ADD_FAILURE() << "no error";
      } catch (const EMemTableFilterError& e) {
        EXPECT_EQ(e.Message(), c.message);
      }
    } else {
      EXPECT_THROW(
          {
            table_.SetFiltered(true);
            Ids(table_);
          },
          EVariantError);
    }
    // Filtering stays requested after an error, so it has to go off before the next case sets its
    // text.
    table_.SetFiltered(false);
  }
}

TEST_F(LumFilterTest, MalformedTreesAreRefused) {
  auto node = [](TFilterNodeClass Class, TFilterOperator Op) {
    auto n = std::make_unique<TFilterNode>();
    n->NodeClass = Class;
    n->Operator = Op;
    return n;
  };
  // Evaluates a hand-built tree directly, without any filter text, and turns the outcome into a
  // string. Errors of other types are not caught here and fail the test.
  auto message = [&](std::unique_ptr<TFilterNode> Node) {
    try {
      TlumFilter::EvaluateNode(table_, *Node);
    } catch (const EMemTableFilterError& e) {
      return e.Message();
    }
    return std::string("no error");
  };
  EXPECT_EQ(message(node(static_cast<TFilterNodeClass>(99), fxAdd)), "iClass Out of range (99)");
  // The operand is a valid integer constant, the value 1 in four little-endian bytes, so the only
  // thing left to refuse is a binary operator on a unary node.
  auto unary = node(fnUnary, fxAdd);
  unary->Operands.push_back(node(fnConst, fxConst));
  unary->Operands[0]->DataType = ftInteger;
  unary->Operands[0]->Value = {1, 0, 0, 0};
  EXPECT_EQ(message(std::move(unary)), "Operator not supported (14).");
  EXPECT_EQ(message(node(fnField, fxConst)), "Unknown operator (23)");
  auto blob = node(fnConst, fxConst);
  blob->DataType = ftBlob;
  EXPECT_EQ(message(std::move(blob)), "Unknown fieldtype (15)");
  // Two bytes are too few for a float constant. The evaluator must notice the length before
  // reading the value, and it reports this with the same message as for a type it does not know.
  auto shortConstant = node(fnConst, fxConst);
  shortConstant->DataType = ftFloat;
  shortConstant->Value = {1, 2};
  EXPECT_EQ(message(std::move(shortConstant)), "Unknown fieldtype (6)");
}

TEST_F(LumFilterTest, InStopsAtTheFirstEmptyElementOfItsList) {
  // Builds an integer constant node whose value is stored as four little-endian bytes, the layout
  // the evaluator reads for ftInteger.
  auto constant = [](int32_t Value) {
    auto n = std::make_unique<TFilterNode>();
    n->NodeClass = fnConst;
    n->Operator = fxConst;
    n->DataType = ftInteger;
    n->Value.resize(4);
    StoreLE(n->Value.data(), Value);
    return n;
  };
  // Builds and evaluates the equivalent of Left IN (1, <empty>, 2). The nodes own their operands,
  // so the list is moved into the IN node once it is filled.
  auto in = [&](int32_t Left) {
    auto list = std::make_unique<TFilterNode>();
    list->NodeClass = fnList;
    list->Operator = fxList;
    list->Operands.push_back(constant(1));
    auto empty = std::make_unique<TFilterNode>();  // a list without values is empty
    empty->NodeClass = fnList;
    empty->Operator = fxList;
    list->Operands.push_back(std::move(empty));
    list->Operands.push_back(constant(2));
    auto node = std::make_unique<TFilterNode>();
    node->NodeClass = fnBinary;
    node->Operator = fxIn;
    node->Operands.push_back(constant(Left));
    node->Operands.push_back(std::move(list));
    return TlumFilter::EvaluateNode(table_, *node).AsBoolean();
  };
  // 1 matches before the gap is reached. 2 is in the list but behind the empty element, where the
  // search has already ended, so the result is false.
  EXPECT_TRUE(in(1));
  EXPECT_FALSE(in(2));
}

TEST_F(LumFilterTest, FindOperationsUseTheFilterEvenWhenItIsOff) {
  // The filter selects records 7, 8 and 9, but filtering is never switched on: the record count
  // stays 9 while the find calls still skip the other six records.
  table_.SetFilter("Qty > 6");
  EXPECT_EQ(table_.RecordCount(), 9);
  ASSERT_TRUE(table_.FindFirst());
  EXPECT_EQ(table_.FieldByName("ID")->AsInteger(), 7);
  ASSERT_TRUE(table_.FindNext());
  EXPECT_EQ(table_.FieldByName("ID")->AsInteger(), 8);
  ASSERT_TRUE(table_.FindLast());
  EXPECT_EQ(table_.FieldByName("ID")->AsInteger(), 9);
  EXPECT_FALSE(table_.FindNext());
  EXPECT_EQ(table_.FieldByName("ID")->AsInteger(), 9) << "a failed find stays put";
  // Starts from record 9, where the failed search left the cursor, and so arrives at 8.
  ASSERT_TRUE(table_.FindPrior());
  EXPECT_EQ(table_.FieldByName("ID")->AsInteger(), 8);
}

TEST_F(LumFilterTest, FilterSettingsAndTheRecordEvent) {
  table_.SetFiltered(true);
  table_.SetFilter("Qty <= 3");
  EXPECT_EQ(table_.RecordCount(), 3);
  EXPECT_EQ(table_.FieldByName("ID")->AsInteger(), 1) << "a new filter goes to the first record";
  // The filter text and the event are combined: Qty <= 3 passes records 1 to 3, and the event then
  // takes out record 2.
  table_.SetOnFilterRecord([](TDataSet* DataSet, bool& Accept) {
    Accept = DataSet->FieldByName("Qty")->AsInteger() != 2;
  });
  EXPECT_EQ(Ids(table_), (std::vector<int32_t>{1, 3}));
  table_.SetFilter("");
  EXPECT_EQ(table_.RecordCount(), 8) << "the record event filters on its own";
  table_.SetOnFilterRecord(nullptr);
  EXPECT_EQ(table_.RecordCount(), 9);
  // Options change the meaning of a filter already set.
  table_.SetFilter("Name = 'abc'");
  // Without options the comparison respects case and length: record 2 holds 'ABC', and record 7
  // holds the longer 'abcdef'.
  EXPECT_EQ(table_.RecordCount(), 0);
  table_.SetFilterOptions({foCaseInsensitive});
  EXPECT_EQ(Ids(table_), (std::vector<int32_t>{2}));
  // A filter set while closed is parsed at open.
  table_.Close();
  // Closing discards the records. Had record 2 survived, the filter still in force would show it
  // and the count would be 1.
  table_.Open();
  EXPECT_EQ(table_.RecordCount(), 0);
  // On an open table an unknown field is refused as soon as the text is set, unlike an unknown
  // function, which fails during evaluation.
  EXPECT_THROW(table_.SetFilter("Nope = 1"), EDatabaseError);
}

TEST(LumFilterTimeParts, HourMinuteAndSecondReadTheirPartOfADateTime) {
  TlumMemTable table;
  table.FieldDefs().Add("ID", ftInteger);
  table.FieldDefs().Add("T", ftDateTime);
  table.Open();
  const TDateTime day = EncodeDate(2020, 1, 1);
  table.AppendRecord({Variant(1), Variant::FromDateTime(day + EncodeTime(13, 30, 45, 0))});
  // Minute and second are both 13, so HOUR(T) = 13 would wrongly take this record if it read
  // either of them. Record 1, with 30 and 45, tells minute and second apart.
  table.AppendRecord({Variant(2), Variant::FromDateTime(day + EncodeTime(8, 13, 13, 0))});
  table.AppendRecord({Variant(3), Null()});
  struct Case {
    const char* filter;
    std::vector<int32_t> ids;
  };
  // The parts differ within each record, so a function reading another part shows.
  const Case cases[] = {
      {"HOUR(T) = 13", {1}},    {"MINUTE(T) = 30", {1}},
      {"SECOND(T) = 45", {1}},  {"HOUR(T) = 8 AND MINUTE(T) = 13 AND SECOND(T) = 13", {2}},
      {"HOUR(T) < 24", {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    // Switching filtering off first keeps the previous case's filter from acting while the new
    // text is set. The null time of record 3 must stay out even of HOUR(T) < 24, which any real
    // hour meets.
    table.SetFiltered(false);
    table.SetFilter(c.filter);
    table.SetFiltered(true);
    EXPECT_EQ(Ids(table), c.ids);
  }
}

}  // namespace
