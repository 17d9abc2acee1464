// The values of a column read once answer every value as a filter "column = value" answers it:
// those of an IN sub-query's column whether at least one record passes, and a cursor's lookups of
// the column without an index (from the second on, answered from the column's kept sorted values)
// which records pass, in physical order. For each column type against values of every type it
// meets, with NULLs, duplicates, fractions against integers and money, TRUE against integers,
// timestamps against dates, zero against minus zero, and texts that differ in case or in
// trailing blanks only.
#include "tablestore/sql/in_value_set.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/rtl/bcd.h"
#include "tablestore/cursor/data_cursor.h"
#include "tablestore/cursor/data_filter.h"
#include "tablestore/expr/engine_link.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/expr/expression_prepare.h"
#include "tablestore/sql/tests/sql_tables.h"
#include "tablestore/sql/tests/sql_test_support.h"

namespace tablestore::sql_test {
namespace {

struct TProbe {
  uint8_t Type;
  const char* Text;  // nil: NULL
  uint8_t Scale = 0;
};

int32_t ValueSize(uint8_t Type, const char* Text) {
  switch (Type) {
    case kTypeSmallInt:
    case kTypeBoolean:
    case kTypeWord:
      return 2;
    case kTypeInteger:
    case kTypeDate:
    case kTypeTime:
      return 4;
    case kTypeBcd:
      return static_cast<int32_t>(kBcdSize);
    case kTypeString:
      return static_cast<int32_t>(std::strlen(Text)) + 1;
    default:
      return 8;
  }
}

// The probe as an evaluated value.
void FillProbe(const TProbe& Probe, TExpToken& Token) {
  Token.Kind = kKindConstant;
  Token.DataType = Probe.Type;
  Token.Scale = Probe.Scale;
  if (Probe.Text == nullptr) {
    Token.SetDataSize(4);
    Token.IsNull = 1;
    return;
  }
  const int32_t size = ValueSize(Probe.Type, Probe.Text);
  std::vector<uint8_t> value(static_cast<size_t>(size) + 300, 0);
  std::memcpy(value.data(), Probe.Text, std::strlen(Probe.Text));
  if (Probe.Type != kTypeString) {
    ASSERT_TRUE(ConvertFieldValue(kFieldTypeString,
                                  static_cast<uint16_t>(std::strlen(Probe.Text) + 1), 0, value,
                                  Probe.Scale, static_cast<uint16_t>(size), Probe.Type))
        << Probe.Text;
  }
  Token.SetDataSize(size);
  std::memcpy(Token.Value(), value.data(), static_cast<size_t>(size));
}

class InValueSetTest : public TSqlTest {
 protected:
  // Each field of the table's values against each probe: the set finds a probe exactly where the
  // filter "column = value" (the value taken into the column's type as far as it stays the same
  // value) leaves a record, and a lookup of the filter's tree finds the records it leaves.
  void ExpectAnswersOfTheFilter(const std::string& Table, const std::vector<TProbe>& Probes) {
    TDataCursor cursor(*database_);
    cursor.SetTableName(Table);
    cursor.OpenCursor();
    cursor.SetIndexNumber(kNoActiveIndex);
    const int64_t sortedBefore = cursor.SortedLookupCount();
    for (int16_t field = 1; field <= cursor.GetTableFieldCount(); ++field) {
      const FieldDescriptor& def = cursor.GetTableFieldDef(field);
      TExpToken column;
      column.Kind = kKindColumn;
      column.FieldNo = field;
      column.ColumnName = def.Name();
      column.DataType = def.FieldType();
      column.SubType = def.SubType();
      column.SetDataSize(def.DataSize());
      column.Scale = def.Scale();
      TInValueSet values;
      values.Load(cursor, column);
      ASSERT_TRUE(values.Loaded());
      for (const TProbe& probe : Probes) {
        SCOPED_TRACE(def.Name() + " = " + (probe.Text != nullptr ? probe.Text : "NULL") +
                     " of type " + std::to_string(probe.Type));
        TExpToken value;
        FillProbe(probe, value);
        TExpressionHolder filter(AllocPoolToken());
        filter->Kind = kKindBinary;
        filter->Code = kOpEqual;
        filter->DataType = kTypeBoolean;
        filter->SetDataSize(2);
        filter->Left = AllocPoolToken();
        filter->Left->Assign(column);
        filter->Left->Parent = filter.Get();
        filter->Right = FoldAsTypeOf(&column, &value, nullptr, nullptr, 0);
        filter->Right->Parent = filter.Get();
        TExpressionHolder tree(CopyExpression(filter.Get()));
        TFilter* handle = cursor.AddFilter(nullptr, {}, {}, {}, filter.Release());
        cursor.ActivateFilter(handle);
        const bool expected = cursor.GetRecordCount() > 0;
        std::vector<int32_t> passed;
        std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record) == 0) passed.push_back(cursor.GetPhysicalRecordNo());
        cursor.DropFilter(handle);
        EXPECT_EQ(values.Contains(value, 0), expected);
        // The first lookup of a column is evaluated, the second answered from its kept values.
        for (int32_t lookup = 1; lookup <= 2; ++lookup) {
          std::vector<int32_t> found;
          cursor.LookupRecords(tree.Get(), found);
          EXPECT_EQ(found, passed) << "lookup " << lookup;
        }
      }
    }
    EXPECT_GT(cursor.SortedLookupCount(), sortedBefore);
  }
};

TEST_F(InValueSetTest, FindsWhatAFilterOnTheColumnFinds) {
  MakeTable(*database_, "Vals",
            {{"I"},
             {"V", kFieldTypeLargeInt},
             {"F", kFieldTypeFloat},
             {"M", kFieldTypeBcd, 0, 2, 21},
             {"B", kFieldTypeBoolean},
             {"D", kFieldTypeDate},
             {"T", kFieldTypeTimestamp},
             {"S", kFieldTypeString, 10}});
  InsertRows(
      *database_, "Vals",
      {{"3", "3", "0.25", "2.50", "true", "2024-03-05", "2024-03-05 00:00:00", "abc"},
       {"0", "9007199254740993", "3", "0.25", "NULL", "2024-03-06", "2024-03-05 12:00:00", "abc"},
       {"3", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"},
       {"-5", "-5", "2.5", "7", "false", "2024-03-05", "NULL", "Abd"},
       {"7", "3", "-0", "0", "true", "2024-03-07", "2024-03-05 00:00:00", "abc "},
       {"0", "0", "0", "2.50", "false", "2024-03-05", "2024-03-06 00:00:00", "ABC"}});
  const std::vector<TProbe> probes = {
      {kTypeInteger, "3"},
      {kTypeInteger, "0"},
      {kTypeInteger, "7"},
      {kTypeInteger, "-5"},
      {kTypeInteger, "1"},
      {kTypeLargeInt, "3"},
      {kTypeLargeInt, "9007199254740993"},
      {kTypeSmallInt, "3"},
      {kTypeFloat, "3"},
      {kTypeFloat, "3.5"},
      {kTypeFloat, "0.25"},
      {kTypeFloat, "2.5"},
      {kTypeFloat, "9007199254740992"},
      {kTypeFloat, "0"},
      {kTypeFloat, "-0"},
      {kTypeBcd, "2.50", 2},
      {kTypeBcd, "0.25", 2},
      {kTypeBcd, "3.00", 2},
      {kTypeBcd, "7", 0},
      {kTypeBoolean, "true"},
      {kTypeBoolean, "false"},
      {kTypeDate, "2024-03-05"},
      {kTypeDate, "2024-03-07"},
      {kTypeTimestamp, "2024-03-05 00:00:00"},
      {kTypeTimestamp, "2024-03-05 12:00:00"},
      {kTypeTimestamp, "2024-03-06 00:00:00"},
      {kTypeString, "abc"},
      {kTypeString, "ABC"},
      {kTypeString, "abd"},
      {kTypeString, "abc "},
      {kTypeString, "abc  "},
      {kTypeInteger, nullptr},
      {kTypeString, nullptr},
  };

  ExpectAnswersOfTheFilter("Vals", probes);
}

// Whole numbers that lie close together are kept as bits from the least one on, others sorted:
// both answer at the words' edges, below the least and beyond the greatest value, and for numbers
// so far apart that their distance passes the largest signed number.
TEST_F(InValueSetTest, CloseAndDistantWholeNumbersAnswerAlike) {
  MakeTable(*database_, "Close", {{"I"}, {"V", kFieldTypeLargeInt}});
  InsertRows(
      *database_, "Close",
      {{"-64", "-64"}, {"-1", "-1"}, {"0", "0"}, {"63", "63"}, {"64", "64"}, {"127", "127"}});
  MakeTable(*database_, "Far", {{"V", kFieldTypeLargeInt}});
  InsertRows(*database_, "Far",
             {{"-9223372036854775807"}, {"9223372036854775807"}, {"0"}, {"NULL"}});
  std::vector<TProbe> probes;
  for (const char* text : {"-65", "-64", "-63", "-2", "-1", "0", "1", "62", "63", "64", "65", "126",
                           "127", "128", "191", "192"}) {
    probes.push_back({kTypeInteger, text});
    probes.push_back({kTypeLargeInt, text});
  }
  for (const char* text : {"-9223372036854775807", "-9223372036854775806", "9223372036854775807",
                           "9223372036854775806"}) {
    probes.push_back({kTypeLargeInt, text});
  }
  probes.push_back({kTypeFloat, "63"});
  probes.push_back({kTypeFloat, "63.5"});
  probes.push_back({kTypeInteger, nullptr});
  ExpectAnswersOfTheFilter("Close", probes);
  ExpectAnswersOfTheFilter("Far", probes);
}

}  // namespace
}  // namespace tablestore::sql_test
