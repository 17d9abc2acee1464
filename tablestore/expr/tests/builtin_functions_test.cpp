/*
 * Runs sample calls of the SQL functions through the parser, the verifier and the evaluator and
 * compares each stage with the table of built-in functions. A list of samples drives the main
 * test: a text is parsed alone to check its code and argument count, built again with verification
 * to check the result type, and then evaluated, with the value turned into text for the
 * comparison. The fixture adds one custom function to the engine, so that the code for custom
 * calls has a sample too. Further tests check the order and rules of the table itself and a call
 * that lacks an argument.
 */
#include "tablestore/expr/builtin_functions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/tests/expr_test_support.h"
#include "tablestore/storage/store_engine_error.h"

namespace tablestore {
namespace {

using namespace expr_test;

// One call of a function: the code its name gives, the result the verifier types and the value
// the evaluator computes for the record (Name 'Smith' of 21 bytes, Qty 5, Small 7, Paid true).
struct TSample {
  const char* text;
  // Several names may share a code: UPPER and UCASE both give kFnUpper, so a code can have more
  // than one sample.
  uint8_t code;
  // The type the verifier sets on the call. The evaluated token can carry another one, as in
  // COUNT(Name), typed integer but evaluated to a text.
  uint8_t type;
  uint8_t subType;
  // In bytes. A text counts its terminator, so REPEAT('ab', 3) has 6 + 1 = 7. This is the room the
  // type allows, not the length of the value: LEFT(Name, 2) keeps the 21 of Name.
  int32_t size;
  // The scale of the type, not the number of digits shown: TRUNC to 2 places keeps the scale 3 of
  // its argument and shows -1.23.
  uint8_t scale;
  const char* value;
};

// Evaluating an aggregate here gives the value of its argument, so COUNT(Name) shows Smith. The
// date and duration rows pin rules that are easy to break. Saturday 2005-01-01 falls in week 53,
// the last one of 2004, and Sunday 2005-01-02 is day 7, so Monday is day 1. HOURSFROMMSECS of 25
// hours is 1, because whole days are taken out first. The fraction of 10:30:05.25 gives 25
// milliseconds: its digits are read as a number. IFNULL picks its third argument when the first is
// not NULL.
const TSample kSamples[] = {
    {"SUM(Qty)", kFnSum, kTypeLargeInt, kSubNone, 8, 0, "5"},
    {"RUNSUM(Small)", kFnRunSum, kTypeInteger, kSubNone, 4, 0, "7"},
    {"COUNT(Name)", kFnCount, kTypeInteger, kSubNone, 4, 0, "Smith"},
    {"MIN(Qty)", kFnMin, kTypeInteger, kSubNone, 4, 0, "5"},
    {"MAX(Name)", kFnMax, kTypeString, kSubNone, 21, 0, "Smith"},
    {"AVG(Qty)", kFnAvg, kTypeFloat, kSubNone, 8, 0, "5"},
    {"STDDEV(Small)", kFnStdDev, kTypeFloat, kSubNone, 8, 0, "7"},
    {"UPPER(Name)", kFnUpper, kTypeString, kSubNone, 21, 0, "SMITH"},
    {"UCASE('ab')", kFnUpper, kTypeString, kSubNone, 3, 0, "AB"},
    {"LOWER('AbC')", kFnLower, kTypeString, kSubNone, 4, 0, "abc"},
    {"LCASE(Name)", kFnLower, kTypeString, kSubNone, 21, 0, "smith"},
    {"SUBSTRING(Name FROM 2 FOR 3)", kFnSubstring, kTypeString, kSubNone, 21, 0, "mit"},
    {"REPLACE('i' WITH 'y' IN Name)", kFnReplace, kTypeString, kSubNone, 21, 0, "Smyth"},
    {"POS('t' IN Name)", kFnPos, kTypeInteger, kSubNone, 4, 0, "4"},
    {"POSITION('h', Name)", kFnPos, kTypeInteger, kSubNone, 4, 0, "5"},
    {"OCCURS('t', 'tattoo')", kFnOccurs, kTypeInteger, kSubNone, 4, 0, "3"},
    {"TRIM(LEADING 'S' FROM Name)", kFnTrimLeading, kTypeString, kSubNone, 21, 0, "mith"},
    {"LTRIM('  a ')", kFnTrimLeading, kTypeString, kSubNone, 5, 0, "a "},
    {"TRIM(TRAILING 'h' FROM Name)", kFnTrimTrailing, kTypeString, kSubNone, 21, 0, "Smit"},
    {"RTRIM('  a ')", kFnTrimTrailing, kTypeString, kSubNone, 5, 0, "  a"},
    {"TRIM(BOTH 'x' FROM 'xaxx')", kFnTrimBoth, kTypeString, kSubNone, 5, 0, "a"},
    {"ALLTRIM('  a ')", kFnTrimBoth, kTypeString, kSubNone, 5, 0, "a"},
    {"LENGTH(Name)", kFnLength, kTypeInteger, kSubNone, 4, 0, "5"},
    {"LEFT(Name, 2)", kFnLeft, kTypeString, kSubNone, 21, 0, "Sm"},
    {"RIGHT(Name FOR 2)", kFnRight, kTypeString, kSubNone, 21, 0, "th"},
    {"REPEAT('ab', 3)", kFnRepeat, kTypeString, kSubNone, 7, 0, "ababab"},
    {"CONCAT(Name WITH '!')", kFnConcat, kTypeString, kSubNone, 22, 0, "Smith!"},
    {"CAST(Qty AS VARCHAR(3))", kFnCast, kTypeString, kSubNone, 4, 0, "5"},
    {"CAST('1.255' AS DECIMAL(10, 2))", kFnCast, kTypeBcd, kSubNone, 34, 2, "1.26"},
    {"EXTRACT(YEAR FROM '2003-06-30')", kFnExtractYear, kTypeInteger, kSubNone, 4, 0, "2003"},
    {"EXTRACT(MONTH FROM '2003-06-30')", kFnExtractMonth, kTypeInteger, kSubNone, 4, 0, "6"},
    {"EXTRACT(WEEK FROM '2005-01-01')", kFnExtractWeek, kTypeInteger, kSubNone, 4, 0, "53"},
    {"EXTRACT(DAY, '2003-06-30')", kFnExtractDay, kTypeInteger, kSubNone, 4, 0, "30"},
    {"EXTRACT(DAYOFWEEK FROM '2005-01-02')", kFnExtractDayOfWeek, kTypeInteger, kSubNone, 4, 0,
     "7"},
    {"EXTRACT(DAYOFYEAR FROM '2005-02-01')", kFnExtractDayOfYear, kTypeInteger, kSubNone, 4, 0,
     "32"},
    {"EXTRACT(HOUR FROM '10:30')", kFnExtractHour, kTypeInteger, kSubNone, 4, 0, "10"},
    {"EXTRACT(MINUTE FROM '10:30')", kFnExtractMinute, kTypeInteger, kSubNone, 4, 0, "30"},
    {"EXTRACT(SECOND FROM '2003-06-30 23:59:58')", kFnExtractSecond, kTypeInteger, kSubNone, 4, 0,
     "58"},
    {"EXTRACT(MSECOND FROM '2003-06-30 10:30:05.25')", kFnExtractMSecond, kTypeInteger, kSubNone, 4,
     0, "25"},
    {"YEARSFROMMSECS(31536000001)", kFnYearsFromMSecs, kTypeInteger, kSubNone, 4, 0, "1"},
    {"DAYSFROMMSECS(86400000 * 3 + 1)", kFnDaysFromMSecs, kTypeInteger, kSubNone, 4, 0, "3"},
    {"HOURSFROMMSECS(3600000 * 25)", kFnHoursFromMSecs, kTypeInteger, kSubNone, 4, 0, "1"},
    {"MINSFROMMSECS(60000 * 61)", kFnMinsFromMSecs, kTypeInteger, kSubNone, 4, 0, "1"},
    {"SECSFROMMSECS(61000)", kFnSecsFromMSecs, kTypeInteger, kSubNone, 4, 0, "1"},
    {"MSECSFROMMSECS(1001)", kFnMSecsFromMSecs, kTypeInteger, kSubNone, 4, 0, "1"},
    {"IF(Paid, 'yes', 'no')", kFnIf, kTypeString, kSubNone, 4, 0, "yes"},
    {"COALESCE(NULL, Name)", kFnCoalesce, kTypeString, kSubNone, 21, 0, "Smith"},
    {"IFNULL(Paid, 1, 2)", kFnIfNull, kTypeInteger, kSubNone, 4, 0, "2"},
    {"ABS(-Qty)", kFnAbs, kTypeInteger, kSubNone, 4, 0, "5"},
    {"ROUND(2.5)", kFnRound, kTypeFloat, kSubNone, 8, 0, "3"},
    {"MOD(7, 3)", kOpMod, kTypeInteger, kSubNone, 4, 0, "1"},
    {"ACOS(1)", kFnAcos, kTypeFloat, kSubNone, 8, 0, "0"},
    {"ASIN(1)", kFnAsin, kTypeFloat, kSubNone, 8, 0, "1.570796327"},
    {"ATAN(1)", kFnAtan, kTypeFloat, kSubNone, 8, 0, "0.7853981634"},
    {"ATAN2(1, 0)", kFnAtan2, kTypeFloat, kSubNone, 8, 0, "1.570796327"},
    {"CEILING(2.1)", kFnCeiling, kTypeLargeInt, kSubNone, 8, 0, "3"},
    {"CEIL(-2.1)", kFnCeiling, kTypeLargeInt, kSubNone, 8, 0, "-2"},
    {"COS(0)", kFnCos, kTypeFloat, kSubNone, 8, 0, "1"},
    {"COT(PI / 4)", kFnCot, kTypeFloat, kSubNone, 8, 0, "1"},
    {"DEGREES(PI)", kFnDegrees, kTypeFloat, kSubNone, 8, 0, "180"},
    {"EXP(1)", kFnExp, kTypeFloat, kSubNone, 8, 0, "2.718281828"},
    {"FLOOR(-2.1)", kFnFloor, kTypeLargeInt, kSubNone, 8, 0, "-3"},
    {"LOG(1)", kFnLog, kTypeFloat, kSubNone, 8, 0, "0"},
    {"LOG10(100)", kFnLog10, kTypeFloat, kSubNone, 8, 0, "2"},
    {"PI", kFnPi, kTypeFloat, kSubNone, 8, 0, "3.141592654"},
    {"POWER(2 TO 10)", kFnPower, kTypeFloat, kSubNone, 8, 0, "1024"},
    {"RADIANS(90)", kFnRadians, kTypeFloat, kSubNone, 8, 0, "1.570796327"},
    {"RAND(1)", kFnRand, kTypeFloat, kSubNone, 8, 0, "0"},
    {"SIGN(-Qty)", kFnSign, kTypeInteger, kSubNone, 4, 0, "-1"},
    {"SIN(0)", kFnSin, kTypeFloat, kSubNone, 8, 0, "0"},
    {"SQRT(16)", kFnSqrt, kTypeFloat, kSubNone, 8, 0, "4"},
    {"TAN(0)", kFnTan, kTypeFloat, kSubNone, 8, 0, "0"},
    {"TRUNCATE(2.99, 1)", kFnTruncate, kTypeFloat, kSubNone, 8, 0, "2.9"},
    {"TRUNC(CAST('-1.239' AS DECIMAL(10, 3)), 2)", kFnTruncate, kTypeBcd, kSubNone, 34, 3, "-1.23"},
    {"TEXTSEARCH('sm*' IN Name)", kFnTextSearch, kTypeBoolean, kSubNone, 2, 0, "TRUE"},
    {"TEXTOCCURS('sm' IN Name)", kFnTextOccurs, kTypeInteger, kSubNone, 4, 0, "3"},
    {"LASTAUTOINC('Orders')", kFnLastAutoInc, kTypeInteger, kSubNone, 4, 0, "0"},
    {"IDENT_CURRENT('Orders')", kFnIdentCurrent, kTypeInteger, kSubNone, 4, 0, "0"},
    {"HALF(Qty)", kFnCustom, kTypeFloat, kSubNone, 8, 0, "2.5"},
};

// Adds the field Small and the function HALF to the record and engine of the base fixture, which
// the samples refer to by name.
class BuiltinFunctionsTest : public TRecordTest {
 protected:
  void SetUp() override {
    TRecordTest::SetUp();
    SetSmallInt("Small", 7);
    // The loader only describes the function, by name, result and parameter types. The handler set
    // below computes it.
    DataEngine()->SetCustomFunctionsLoader(
        [](std::vector<std::unique_ptr<CustomFunctionRecord>>& Table, int32_t) {
          // Registered as Half but called as HALF in the sample, so the lookup must ignore case.
          auto half = std::make_unique<CustomFunctionRecord>();
          half->Name = "Half";
          half->ResultType = kTypeFloat;
          half->ParamCount = 1;
          half->ParamTypes[0] = {kTypeInteger, kSubNone};
          Table.push_back(std::move(half));
        });
    // Runs the loader, so it has to follow the call that sets it and come before a sample naming
    // HALF is parsed.
    DataEngine()->LoadCustomFunctions();
    DataEngine()->SetCustomFunctionHandler(
        [](const std::string&, uint8_t, std::span<const FieldDescriptor> Params,
           std::span<const uint8_t> Record, std::vector<uint8_t>& Result) {
          // A parameter starts with a flag byte at its offset and its value follows, hence the +
          // 1. The flag is not looked at, because Qty is never NULL in this record.
          const int32_t value = ReadLE<int32_t>(&Record[Params[0].Offset() + 1]);
          // The handler sizes the result itself: 8 bytes for the declared float. Dividing by 2.0
          // keeps the fraction, so 5 gives 2.5 and not 2.
          Result.resize(8);
          WriteLE<double>(Result.data(), value / 2.0);
        });
  }
  void TearDown() override {
    DataEngine()->SetCustomFunctionHandler(nullptr);
    DataEngine()->ClearCustomFunctions();
    TRecordTest::TearDown();
  }

  // The tree the parser builds, before verification.
  TExpToken* Parsed(const std::string& Text) {
    // The parser needs its error code, context and text first, and NextToken must load the first
    // token before ParseExpression looks at it. The caller owns the returned tree and puts it into
    // a holder.
    parser_.ErrorCode = kErrorSqlParse;
    parser_.Context = "SELECT SQL statement";
    parser_.SetExpression(Text, 1, 1);
    parser_.NextToken();
    // Aggregates must be allowed explicitly, or the samples from SUM to STDDEV would not be parsed
    // as such.
    return parser_.ParseExpression(kParsePredicates | kParseAggregates);
  }

  // A value as text: texts as they are, numbers in at most ten significant digits.
  static std::string Shown(const TExpToken& Value) {
    // Comes before the switch so that the bytes of a NULL are not shown as if they were a value.
    if (Value.IsNull) return "NULL";
    char number[64];
    switch (Value.DataType) {
      case kTypeString:
      case kTypeBlob:
        return reinterpret_cast<const char*>(Value.Value());
      case kTypeBoolean:
        // A boolean takes two bytes, which matches the size 2 in the TEXTSEARCH sample.
        return ReadLE<uint16_t>(Value.Value()) != 0 ? "TRUE" : "FALSE";
      case kTypeSmallInt:
        return std::to_string(ReadLE<int16_t>(Value.Value()));
      case kTypeInteger:
        return std::to_string(ReadLE<int32_t>(Value.Value()));
      case kTypeLargeInt:
        return std::to_string(ReadLE<int64_t>(Value.Value()));
      case kTypeBcd:
        // The format drops trailing zeros, so a BCD of scale 3 holding -1.230 is shown as -1.23.
        std::snprintf(number, sizeof number, "%.10g",
                      BcdToCurrency(BcdFromBytes(std::span<const uint8_t>(Value.Value(), kBcdSize)))
                          .ToDouble());
        return number;
      default:
        // Whatever has no case above is read as an 8-byte float. A sample with another result type
        // needs its own case first.
        std::snprintf(number, sizeof number, "%.10g", ReadLE<double>(Value.Value()));
        return number;
    }
  }
};

// Every function code, through its row: the name leads the parser to the code and the code to
// the row; the parser gives the call an argument count within the row's arity and the row's
// preliminary type; the verifier gives the result type rule's type, sub-type, size and scale;
// the evaluator computes the value.
TEST_F(BuiltinFunctionsTest, EveryFunctionCodeTypesAndEvaluatesThroughItsRow) {
  // Collects the codes the samples cover, for the check against the whole table at the end.
  std::set<uint8_t> sampled;
  for (const TSample& sample : kSamples) {
    SCOPED_TRACE(sample.text);
    sampled.insert(sample.code);
    const TBuiltinFunction* function = FindBuiltinFunction(sample.code);
    // A missing row ends the whole test here, since the lines below read through the pointer.
    ASSERT_NE(function, nullptr);

    // This tree stays unverified, because the verifier changes types and sizes in place and would
    // hide what the parser had set.
    TTreeHolder parsed(Parsed(sample.text));
    // Holds for MOD(7, 3) as well: written as a call it becomes a function node, though its code
    // is that of the operator.
    EXPECT_EQ(parsed->Kind, kKindFunction);
    EXPECT_EQ(parsed->Code, sample.code);
    EXPECT_GE(parsed->ArgumentCount(), function->MinArguments);
    EXPECT_LE(parsed->ArgumentCount(), function->MaxArguments);
    // A row with an unknown type leaves the typing to the verifier, so there is nothing to compare
    // yet. A size of 0 likewise means that the row fixes no size.
    if (function->ParsedType != kTypeUnknown) {
      EXPECT_EQ(parsed->DataType, function->ParsedType);
      if (function->ParsedSize != 0) {
        EXPECT_EQ(parsed->DataSize(), function->ParsedSize);
      }
    }

    TTreeHolder verified(Tree(sample.text));
    EXPECT_EQ(verified->DataType, sample.type);
    EXPECT_EQ(verified->SubType, sample.subType);
    EXPECT_EQ(verified->DataSize(), sample.size);
    EXPECT_EQ(verified->Scale, sample.scale);

    auto value = Eval(sample.text);
    EXPECT_EQ(Shown(**value), sample.value);
  }
  // The reverse check: a row added to the table without a sample fails here. The code is converted
  // to int so that it prints as a number, not as a character.
  for (const TBuiltinFunction& function : BuiltinFunctions()) {
    EXPECT_TRUE(sampled.count(function.Code)) << "no sample of code " << int{function.Code};
  }
}

TEST_F(BuiltinFunctionsTest, RowsAreInCodeOrderAndCheckArgumentsTheyMayHave) {
  // Starts below the smallest possible code, so that a first row with code 0 passes too.
  int32_t previous = -1;
  for (const TBuiltinFunction& function : BuiltinFunctions()) {
    SCOPED_TRACE(int{function.Code});
    // Strictly greater, which rules out two rows with the same code as well as a wrong order.
    EXPECT_GT(int32_t{function.Code}, previous);
    previous = function.Code;
    // Compares addresses: the lookup must return the row in the table itself, not a copy.
    EXPECT_EQ(FindBuiltinFunction(function.Code), &function);
    EXPECT_LE(function.MinArguments, function.MaxArguments);
    // Both directions are tested: an aggregate must have no evaluator, and a row that is not an
    // aggregate must have one.
    EXPECT_EQ(function.Evaluate == nullptr, IsAggregateCode(function.Code));
    for (const TArgumentRule& rule : function.Checks.Rules()) {
      // Argument positions count from 0, so a function with at most 2 arguments may have rules for
      // 0 and 1 only.
      EXPECT_LT(rule.Argument, function.MaxArguments);
    }
  }
  // These operators are handled outside the function table. MOD is left out of the list because it
  // does have a row.
  for (uint8_t code : {kOpEqual, kOpAdd, kOpLike, kOpIn, kOpInSelect, kOpBetween, kOpNotLike}) {
    EXPECT_EQ(FindBuiltinFunction(code), nullptr) << int{code};
  }
}

// A missing optional argument is not checked; a missing required one raises when the verifier
// reaches its check (a tree from a stream need not be what the parser builds).
TEST_F(BuiltinFunctionsTest, ArgumentsBeyondTheMinimumAreOptional) {
  TTreeHolder rounded(Tree("ROUND(2.25)"));
  EXPECT_EQ(rounded->DataType, kTypeFloat);
  TExpressionVerifier verifier(nullptr);
  verifier.ErrorCode = kErrorSqlParse;
  verifier.Context = "SELECT SQL statement";
  // Built by hand with one argument, where LEFT needs a text and a length.
  TTreeHolder left(Call(kKindFunction, kFnLeft, "LEFT", {StrConst("abc")}));
  try {
    verifier.Verify(left.Get(), false, true);
    // Reached only if Verify accepts the call, which would otherwise pass unnoticed.
    ADD_FAILURE();
  } catch (const EStoreEngineError& e) {
    // The end of the message is the Context set on the verifier above.
    EXPECT_EQ(e.ContextMessage(),
              "Expected argument but instead found LEFT in SELECT SQL statement");
  }
}

}  // namespace
}  // namespace tablestore
