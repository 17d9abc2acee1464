/*
 * Builds operand tokens by hand and runs them through the operator evaluation functions, then
 * reads the result token back as raw little-endian bytes. A set of small factories makes typed
 * constants, and Null and ResultOf prepare NULL operands and the result node that the caller must
 * supply with its type, size and scale already set. Most tests are tables of cases passed through
 * Compare or Apply, which hand the tokens to EvaluateBinaryOperator. Result buffers are seeded
 * with a marker value where a test must tell zero-filled bytes from untouched ones. The tests
 * share no state, but a token is held by shared pointer, so evaluating a case writes into the
 * token that the table holds.
 */
#include "tablestore/expr/operator_eval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "platform/rtl/bcd.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/storage/lib/byte_order.h"

namespace tablestore {
namespace {

using TToken = std::shared_ptr<TExpToken>;

// The type is set before the size, and the factories below fill the value bytes only after this
// call, when the buffer has its size.
TToken Typed(uint8_t Type, int32_t Size) {
  auto token = std::make_shared<TExpToken>();
  token->Kind = kKindConstant;
  token->DataType = Type;
  token->SetDataSize(Size);
  return token;
}
// Smallint and word take 2 bytes and the other types given here take 4. The value is cast to the
// stored width, so word 65535 and smallint -1 have the same two bytes, and only DataType tells
// them apart.
TToken Int(int32_t Value, uint8_t Type = kTypeInteger) {
  TToken token = Typed(Type, Type == kTypeSmallInt || Type == kTypeWord ? 2 : 4);
  if (Type == kTypeSmallInt) {
    WriteLE<int16_t>(token->Value(), static_cast<int16_t>(Value));
  } else if (Type == kTypeWord) {
    WriteLE<uint16_t>(token->Value(), static_cast<uint16_t>(Value));
  } else {
    WriteLE<int32_t>(token->Value(), Value);
  }
  return token;
}
TToken Large(int64_t Value) {
  TToken token = Typed(kTypeLargeInt, 8);
  WriteLE<int64_t>(token->Value(), Value);
  return token;
}
// Also serves timestamps, which are stored as an 8-byte double like a float and differ only in
// DataType.
TToken Float(double Value, uint8_t Type = kTypeFloat) {
  TToken token = Typed(Type, 8);
  WriteLE<double>(token->Value(), Value);
  return token;
}
// The scale is held twice, in the token and inside the encoded record, and both are set from the
// same argument. The value goes through Currency first, so a test value must be one that Currency
// can hold; the check on CurrencyToBcd fails the test otherwise.
TToken Bcd(double Value, uint8_t Scale = 2) {
  TToken token = Typed(kTypeBcd, 34);
  token->Scale = Scale;
  TBcd bcd;
  EXPECT_TRUE(CurrencyToBcd(Currency::FromDouble(Value), bcd, 32, Scale));
  const auto bytes = BcdToBytes(bcd);
  std::memcpy(token->Value(), bytes.data(), bytes.size());
  return token;
}
// A boolean is a 2-byte word, not a single byte, which is why results are read back as uint16_t.
TToken Bool(bool Value) {
  TToken token = Typed(kTypeBoolean, 2);
  WriteLE<uint16_t>(token->Value(), Value ? 1 : 0);
  return token;
}
// The data size counts the terminating zero, so "abc" has size 4 and the empty text has size 1.
// Passing kTypeBlob makes a memo with the same layout.
TToken Str(const std::string& Value, uint8_t Type = kTypeString) {
  TToken token = Typed(Type, static_cast<int32_t>(Value.size()) + 1);
  std::memcpy(token->Value(), Value.c_str(), Value.size() + 1);
  return token;
}
// A date is stored as a 4-byte day number, the Date part of a timestamp, so adding 1 moves it by
// one day.
TToken Date(int32_t Year, int32_t Month, int32_t Day) {
  TToken token = Typed(kTypeDate, 4);
  WriteLE<int32_t>(token->Value(), DateTimeToTimeStamp(EncodeDate(Year, Month, Day)).Date);
  return token;
}
// A time is stored as milliseconds since midnight: 9:30 becomes 570 minutes * 60000 = 34200000.
TToken Time(int32_t Hour, int32_t Minute) {
  TToken token = Typed(kTypeTime, 4);
  WriteLE<int32_t>(token->Value(), (Hour * 60 + Minute) * 60000);
  return token;
}
// A timestamp is the day number times 86400000 plus the milliseconds of the day, in one double.
// With MSecs of 0 it stands for midnight and so equals the plain date of that day.
TToken Stamp(int32_t Year, int32_t Month, int32_t Day, double MSecs = 0) {
  return Float(DateTimeToTimeStamp(EncodeDate(Year, Month, Day)).Date * 86400000.0 + MSecs,
               kTypeTimestamp);
}
// Unlike Str, there is no terminator and the size is the exact byte count. Callers pass an
// explicit length to std::string so that a zero byte inside the value is kept.
TToken Bytes(const std::string& Value) {
  TToken token = Typed(kTypeBytes, static_cast<int32_t>(Value.size()));
  std::memcpy(token->Value(), Value.data(), Value.size());
  return token;
}
// Changes the token it is given and returns the same one. The value bytes are zeroed as well as
// the flag set, so an operator that reads the bytes without looking at the flag sees 0, false or
// the empty text.
TToken Null(TToken Token) {
  Token->IsNull = 1;
  std::memset(Token->Value(), 0, Token->DataSize());
  return Token;
}
// An operand with no type and no value bytes. Its NULL flag is not set here, so the cases using it
// rest on the type alone.
TToken Untyped() {
  return Typed(kTypeUnknown, 0);
}

// The result token an operator node of the given result type hands in.
TToken ResultOf(uint8_t Type, int32_t Size, uint8_t Scale = 0) {
  // The evaluator is given the scale in the result node, which matters for decimals: the BCD tests
  // expect the result record to carry this scale.
  TToken result = Typed(Type, Size);
  result->Scale = Scale;
  return result;
}

// Besides returning the outcome, this checks that the stored word is exactly 0 or 1, so a
// comparison that leaves another non-zero word fails even though it would count as true.
bool Compare(uint8_t Code, const TToken& Left, const TToken& Right, uint32_t Locale = 0) {
  TToken result = ResultOf(kTypeBoolean, 2);
  EvaluateBinaryOperator(Code, *Left, *Right, Locale, *result);
  const uint16_t word = ReadLE<uint16_t>(result->Value());
  EXPECT_LE(word, 1);
  return word != 0;
}

// Comparisons have two outcomes and no third, unknown one: NULL equals NULL, and 5 <> NULL holds.
// Since equality counts, NULL >= NULL holds while NULL > NULL does not. A boolean is compared with
// a number by truth, so TRUE = 5 holds, but an ordering such as TRUE > 0 does not. Types that form
// no pair, such as a string and a number, compare as not equal instead of raising.
TEST(OperatorEvalTest, Comparisons) {
  const uint32_t kEnglish = 1033;
  const struct {
    const char* name;
    uint8_t code;
    TToken left, right;
    uint32_t locale;
    bool holds;
  } cases[] = {
      {"NULL = NULL", kOpEqual, Null(Int(0)), Null(Int(0)), 0, true},
      {"NULL <> NULL", kOpNotEqual, Null(Int(0)), Null(Int(0)), 0, false},
      {"5 = NULL", kOpEqual, Int(5), Null(Int(0)), 0, false},
      {"5 <> NULL", kOpNotEqual, Int(5), Null(Int(0)), 0, true},
      {"5 > NULL", kOpGreater, Int(5), Null(Int(0)), 0, false},
      {"NULL > 5", kOpGreater, Null(Int(0)), Int(5), 0, false},
      {"NULL >= NULL", kOpGreaterEqual, Null(Int(0)), Null(Int(0)), 0, true},
      {"NULL > NULL", kOpGreater, Null(Int(0)), Null(Int(0)), 0, false},
      // An ordering of two texts compares a NULL one as the empty text; = and <> look at the
      // NULL flags first.
      {"'abc' > NULL text", kOpGreater, Str("abc"), Null(Str("")), 0, true},
      {"'abc' < NULL text", kOpLess, Str("abc"), Null(Str("")), 0, false},
      {"NULL text < 'abc'", kOpLess, Null(Str("")), Str("abc"), 0, true},
      {"NULL text <= 'abc'", kOpLessEqual, Null(Str("")), Str("abc"), kEnglish, true},
      {"NULL text >= 'abc'", kOpGreaterEqual, Null(Str("")), Str("abc"), 0, false},
      {"NULL text >= ''", kOpGreaterEqual, Null(Str("")), Str(""), 0, true},
      {"NULL text = ''", kOpEqual, Null(Str("")), Str(""), 0, false},
      {"NULL text > NULL text", kOpGreater, Null(Str("")), Null(Str("")), 0, false},
      {"NULL memo < 'a'", kOpLess, Null(Str("", kTypeBlob)), Str("a"), 0, true},
      {"untyped = 5", kOpEqual, Untyped(), Int(5), 0, false},
      {"untyped <> 5", kOpNotEqual, Untyped(), Int(5), 0, true},
      {"'abc' = 'ABC'", kOpEqual, Str("abc"), Str("ABC"), 0, false},
      {"'abc ' = 'abc'", kOpEqual, Str("abc "), Str("abc"), 0, false},
      {"'abc ' > 'abc'", kOpGreater, Str("abc "), Str("abc"), 0, true},
      {"accents without a locale", kOpEqual, Str("resume"), Str("r\xE9sum\xE9"), 0, false},
      {"accents under a locale", kOpEqual, Str("resume"), Str("r\xE9sum\xE9"), kEnglish, true},
      {"memo = string", kOpEqual, Str("x", kTypeBlob), Str("x"), 0, true},
      {"7 = 7.0", kOpEqual, Int(7), Float(7.0), 0, true},
      {"BCD 1.5 = 1.5", kOpEqual, Bcd(1.5), Float(1.5), 0, true},
      {"BCD 2 = 2", kOpEqual, Bcd(2), Int(2), 0, true},
      {"BCD 2.01 > largeint 2", kOpGreater, Bcd(2.01), Large(2), 0, true},
      {"word 65535 > smallint -1", kOpGreater, Int(65535, kTypeWord), Int(-1, kTypeSmallInt), 0,
       true},
      {"largeint beyond 32 bits", kOpGreater, Large(1LL << 40), Int(5), 0, true},
      {"TRUE = 5", kOpEqual, Bool(true), Int(5), 0, true},
      {"FALSE = 0", kOpEqual, Bool(false), Int(0), 0, true},
      {"3 <> TRUE", kOpNotEqual, Int(3), Bool(true), 0, false},
      {"TRUE > 0 is no ordering", kOpGreater, Bool(true), Int(0), 0, false},
      {"date = timestamp at midnight", kOpEqual, Date(2000, 1, 1), Stamp(2000, 1, 1), 0, true},
      {"timestamp > date", kOpGreater, Stamp(2000, 1, 1, 1), Date(2000, 1, 1), 0, true},
      {"time < time", kOpLess, Time(9, 30), Time(10, 0), 0, true},
      {"bytes = bytes", kOpEqual, Bytes(std::string("ab\0c", 4)), Bytes(std::string("ab\0c", 4)), 0,
       true},
      {"bytes < bytes", kOpLess, Bytes(std::string("ab\0c", 4)), Bytes(std::string("ab\0d", 4)), 0,
       true},
      {"string = number is no pair", kOpEqual, Str("5"), Int(5), 0, false},
  };
  // Each case runs twice, through the operator that writes a result token and through
  // ComparisonHolds, which returns the answer directly. The two must agree for each row, so a
  // change to one of them has to be made in the other.
  for (const auto& c : cases) {
    EXPECT_EQ(Compare(c.code, c.left, c.right, c.locale), c.holds) << c.name;
    EXPECT_EQ(ComparisonHolds(c.code, *c.left, *c.right, c.locale), c.holds) << c.name;
  }
}

// A NULL boolean has a zeroed word and so counts as false: NULL AND TRUE is false, and NULL OR
// TRUE is true.
TEST(OperatorEvalTest, ConnectivesIgnoreNullFlags) {
  EXPECT_TRUE(Compare(kOpAnd, Bool(true), Bool(true)));
  EXPECT_FALSE(Compare(kOpAnd, Null(Bool(false)), Bool(true)));
  EXPECT_TRUE(Compare(kOpOr, Null(Bool(false)), Bool(true)));
  EXPECT_FALSE(Compare(kOpOr, Bool(false), Bool(false)));
}

// A boolean result must be brought to 0 or 1 on the way out even if evaluation ends in an
// exception, because the node may still be read afterwards.
TEST(OperatorEvalTest, BooleanResultsAreZeroOrOneEvenWhenTheOperatorRaises) {
  TToken corrupt = Typed(kTypeBcd, 34);
  corrupt->Value()[0] = 99;  // precision beyond 64: no valid record
  TToken result = ResultOf(kTypeBoolean, 2);
  // Seeds a word that is neither 0 nor 1. If the clean-up were skipped when the exception leaves
  // the operator, the check below would read 255 instead of 1.
  WriteLE<uint16_t>(result->Value(), 0x00FF);
  EXPECT_THROW(EvaluateBinaryOperator(kOpEqual, *corrupt, *Bcd(1), 0, *result), EConvertError);
  EXPECT_EQ(ReadLE<uint16_t>(result->Value()), 1);
}

// One operator call with its own result node. The row may be const, yet the evaluator still writes
// through the shared pointer, so each row needs a result token of its own.
struct TArithmetic {
  const char* name;
  uint8_t code;
  TToken left, right;
  TToken result;  // the result node as the verifier typed it
};

// Returns the same token that the case holds, not a copy. An exception from the evaluator passes
// through, which the overflow test relies on.
TToken Apply(const TArithmetic& Case) {
  EvaluateBinaryOperator(Case.code, *Case.left, *Case.right, 0, *Case.result);
  return Case.result;
}

// The result type chosen beforehand decides how a value is stored: 7 / 2 into a float gives 3.5,
// and smallint 30000 + 30000 gives 60000 in an integer, which a smallint could not hold. MOD keeps
// the sign of the left operand, so -7 MOD 2 is -1. Date differences count days and time
// differences count milliseconds: 10:00 - 9:30 is 1800000.
TEST(OperatorEvalTest, ArithmeticResults) {
  // These are functions and not shared tokens because each row writes into its result. One common
  // token would make later rows overwrite earlier ones.
  auto integer = [] { return ResultOf(kTypeInteger, 4); };
  auto floating = [] { return ResultOf(kTypeFloat, 8); };
  auto date = [] { return ResultOf(kTypeDate, 4); };
  // The year 2000 is a leap year, so 28 February + 2 days is 1 March, and 1 March - 1 February is
  // 29. Day arithmetic that took February as 28 days would fail here.
  const double march1 = DateTimeToTimeStamp(EncodeDate(2000, 3, 1)).Date;
  const struct {
    TArithmetic arithmetic;
    // One double serves all result types. The largest integer expected, 3 * 2^40, is far below
    // 2^53 and so is represented exactly.
    double value;
  } cases[] = {
      {{"7 / 2", kOpDivide, Int(7), Int(2), floating()}, 3.5},
      {{"-7 MOD 2", kOpMod, Int(-7), Int(2), integer()}, -1},
      {{"smallint 30000 + 30000", kOpAdd, Int(30000, kTypeSmallInt), Int(30000, kTypeSmallInt),
        integer()},
       60000},
      {{"word 65535 * 2", kOpMultiply, Int(65535, kTypeWord), Int(2), integer()}, 131070},
      {{"date - date", kOpSubtract, Date(2000, 3, 1), Date(2000, 2, 1), integer()}, 29},
      {{"date + 2", kOpAdd, Date(2000, 2, 28), Int(2), date()}, march1},
      {{"2 + date", kOpAdd, Int(2), Date(2000, 2, 28), date()}, march1},
      {{"date - largeint", kOpSubtract, Date(2000, 3, 2), Large(1), date()}, march1},
      {{"time - time", kOpSubtract, Time(10, 0), Time(9, 30), integer()}, 1800000},
      {{"time + 60000", kOpAdd, Time(9, 30), Int(60000), ResultOf(kTypeTime, 4)},
       (9 * 60 + 31) * 60000},
      {{"timestamp - date", kOpSubtract, Stamp(2000, 1, 2, 5), Date(2000, 1, 1), floating()},
       86400005},
      {{"timestamp - time", kOpSubtract, Stamp(2000, 1, 1, 3600000), Time(1, 0), floating()},
       DateTimeToTimeStamp(EncodeDate(2000, 1, 1)).Date * 86400000.0},
      {{"largeint * 3", kOpMultiply, Large(1LL << 40), Int(3), ResultOf(kTypeLargeInt, 8)},
       3.0 * (1LL << 40)},
      {{"float + BCD", kOpAdd, Float(0.5), Bcd(1.25), floating()}, 1.75},
      {{"BCD - float", kOpSubtract, Bcd(1.25), Float(0.5), floating()}, 0.75},
      {{"float * BCD", kOpMultiply, Float(2), Bcd(1.25), floating()}, 2.5},
      {{"float / BCD", kOpDivide, Float(5), Bcd(2.5), floating()}, 2},
      {{"int / int with a float result", kOpDivide, Int(1), Int(3), floating()}, 1.0 / 3},
  };
  for (const auto& c : cases) {
    TToken result = Apply(c.arithmetic);
    EXPECT_EQ(result->IsNull, 0) << c.arithmetic.name;
    // Integers, dates and times all have 4-byte results and share the last branch. A row with
    // another result width needs its own branch here, or only part of its value would be read.
    const double value = result->DataType == kTypeFloat ? ReadLE<double>(result->Value())
                         : result->DataType == kTypeLargeInt
                             ? static_cast<double>(ReadLE<int64_t>(result->Value()))
                             : ReadLE<int32_t>(result->Value());
    EXPECT_DOUBLE_EQ(value, c.value) << c.arithmetic.name;
  }
}

// Decodes the stored record through Currency to a double. The value alone does not show the scale,
// since 2.25 and 2.2500 give the same double, so the tests check BcdScale separately.
double BcdOf(const TToken& Token) {
  return BcdToCurrency(BcdFromBytes(std::span<const uint8_t>(Token->Value(), kBcdSize))).ToDouble();
}

// Two decimals of different scales, in both orders: the result has the larger scale, so no
// digit of either operand is rounded away and + and * give the same digits either way round.
TEST(OperatorEvalTest, BcdResultsTakeTheLargerScaleInBothOrders) {
  // The exact results are rounded to four places: 1.25 * 1.0001 = 1.250125 gives 1.2501, 1.25 /
  // 1.0001 = 1.249875... gives 1.2499, and 1.0001 / 1.25 = 0.80008 gives 0.8001. At scale 2 the
  // sum 2.2501 would already lose its last digit.
  const struct {
    const char* name;
    uint8_t code;
    double forward;   // 1.25 op 1.0001
    double backward;  // 1.0001 op 1.25
  } cases[] = {
      {"+", kOpAdd, 2.2501, 2.2501},
      {"-", kOpSubtract, 0.2499, -0.2499},
      {"*", kOpMultiply, 1.2501, 1.2501},
      {"/", kOpDivide, 1.2499, 0.8001},
  };
  for (const auto& c : cases) {
    // The operands are swapped without changing their scales, so the larger scale stands once on
    // the right and once on the left. Code that took the scale from only one side would fail in
    // one direction.
    for (const bool forward : {true, false}) {
      TToken twoPlaces = Bcd(1.25, 2);
      TToken fourPlaces = Bcd(1.0001, 4);
      // Scale 4 is the larger of the two operand scales, 2 and 4.
      TToken result = ResultOf(kTypeBcd, 34, 4);
      EvaluateBinaryOperator(c.code, forward ? *twoPlaces : *fourPlaces,
                             forward ? *fourPlaces : *twoPlaces, 0, *result);
      const std::string name = std::string(c.name) + (forward ? " forward" : " backward");
      EXPECT_NEAR(BcdOf(result), forward ? c.forward : c.backward, 1e-9) << name;
      EXPECT_EQ(BcdScale(BcdFromBytes(std::span<const uint8_t>(result->Value(), kBcdSize))), 4)
          << name;
    }
  }
  // With an integer the decimal keeps its own scale, on either side.
  for (const bool forward : {true, false}) {
    TToken decimal = Bcd(1.25, 2);
    TToken one = Int(1);
    TToken result = ResultOf(kTypeBcd, 34, 2);
    EvaluateBinaryOperator(kOpAdd, forward ? *decimal : *one, forward ? *one : *decimal, 0,
                           *result);
    EXPECT_NEAR(BcdOf(result), 2.25, 1e-9);
    // The value check cannot catch a widened scale, since 2.25 at scale 4 is the same number. Only
    // this check shows that the integer did not change the scale.
    EXPECT_EQ(BcdScale(BcdFromBytes(std::span<const uint8_t>(result->Value(), kBcdSize))), 2);
  }
}

// Quotients are rounded to the scale of the result and not cut off: 2 / 3 at scale 2 gives 0.67,
// while 1 / 3 at scale 4 gives 0.3333. When both operands are decimals the larger scale counts, as
// in scales 2 and 3 giving 3.
TEST(OperatorEvalTest, BcdArithmetic) {
  const struct {
    TArithmetic arithmetic;
    double value;
    uint8_t scale;
  } cases[] = {
      {{"BCD + int", kOpAdd, Bcd(1.5, 2), Int(2), ResultOf(kTypeBcd, 34, 2)}, 3.5, 2},
      {{"int - BCD", kOpSubtract, Int(2), Bcd(1.5, 1), ResultOf(kTypeBcd, 34, 1)}, 0.5, 1},
      {{"BCD * int", kOpMultiply, Bcd(1.25, 2), Int(3), ResultOf(kTypeBcd, 34, 2)}, 3.75, 2},
      {{"BCD * BCD", kOpMultiply, Bcd(1.5, 2), Bcd(1.5, 3), ResultOf(kTypeBcd, 34, 3)}, 2.25, 3},
      {{"BCD / int", kOpDivide, Bcd(10, 2), Int(4), ResultOf(kTypeBcd, 34, 2)}, 2.5, 2},
      {{"int / BCD", kOpDivide, Int(1), Bcd(3, 4), ResultOf(kTypeBcd, 34, 4)}, 0.3333, 4},
      {{"BCD / BCD", kOpDivide, Bcd(2, 2), Bcd(3, 2), ResultOf(kTypeBcd, 34, 2)}, 0.67, 2},
  };
  for (const auto& c : cases) {
    TToken result = Apply(c.arithmetic);
    EXPECT_NEAR(BcdOf(result), c.value, 1e-9) << c.arithmetic.name;
    // The explicit int32_t lets std::min take the uint8_t scale and the literal 4 as one type. No
    // row has a scale above 4, so each expected scale is used as it stands.
    EXPECT_EQ(BcdScale(BcdFromBytes(std::span<const uint8_t>(result->Value(), kBcdSize))),
              std::min<int32_t>(c.scale, 4))
        << c.arithmetic.name;
  }
}

// Two ways to a NULL result leave different value bytes: a NULL operand zero-fills them, while a
// zero divisor only sets the flag. Text concatenation is the exception, since a NULL text there
// counts as empty and the result is not NULL.
TEST(OperatorEvalTest, NullsAndZeroDivisors) {
  TToken sum = ResultOf(kTypeInteger, 4);
  // The marker 77 makes the difference visible. Without it, a buffer that was never written could
  // pass for a zero-filled one.
  WriteLE<int32_t>(sum->Value(), 77);
  EvaluateBinaryOperator(kOpAdd, *Int(2), *Null(Int(0)), 0, *sum);
  EXPECT_EQ(sum->IsNull, 1);
  EXPECT_EQ(ReadLE<int32_t>(sum->Value()), 0) << "a NULL made by an operand is zero-filled";

  for (uint8_t code : {kOpDivide, kOpMod}) {
    // The buffer has 8 bytes for both operators, and only the first 4 are seeded and checked.
    // Division gets a float node and MOD an integer one.
    TToken result = ResultOf(code == kOpMod ? kTypeInteger : kTypeFloat, 8);
    WriteLE<int32_t>(result->Value(), 77);
    EvaluateBinaryOperator(code, *Int(7), *Int(0), 0, *result);
    EXPECT_EQ(result->IsNull, 1);
    EXPECT_EQ(ReadLE<int32_t>(result->Value()), 77) << "a zero divisor keeps the value bytes";
  }
  // Float and decimal division by zero also give NULL. No infinity is stored and nothing is
  // raised.
  TToken byFloat = ResultOf(kTypeFloat, 8);
  EvaluateBinaryOperator(kOpDivide, *Float(1), *Float(0), 0, *byFloat);
  EXPECT_EQ(byFloat->IsNull, 1);
  TToken byBcd = ResultOf(kTypeBcd, 34);
  EvaluateBinaryOperator(kOpDivide, *Bcd(1), *Bcd(0), 0, *byBcd);
  EXPECT_EQ(byBcd->IsNull, 1);

  TToken text = ResultOf(kTypeString, 4);
  EvaluateBinaryOperator(kOpAdd, *Str("ab"), *Null(Str("")), 0, *text);
  EXPECT_EQ(text->IsNull, 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(text->Value()), "ab");
  // The node starts with room for one character and its terminator, but "abcdef" needs 7 bytes, so
  // the operator has to enlarge the value buffer itself. EXPECT_STREQ also needs the terminator to
  // be written.
  TToken grown = ResultOf(kTypeString, 2);
  EvaluateBinaryOperator(kOpAdd, *Str("abc"), *Str("def"), 0, *grown);
  EXPECT_STREQ(reinterpret_cast<const char*>(grown->Value()), "abcdef");

  // With no rule for the operand types the operator returns quietly and leaves the result as it
  // was. The caller gets no exception from such a pair.
  TToken unhandled = ResultOf(kTypeUnknown, 4);
  WriteLE<int32_t>(unhandled->Value(), 77);
  EvaluateBinaryOperator(kOpAdd, *Date(2000, 1, 1), *Date(2000, 1, 1), 0, *unhandled);
  EXPECT_EQ(ReadLE<int32_t>(unhandled->Value()), 77) << "date + date produces nothing";
}

// Integer results that do not fit raise EIntOverflow, dates included, while float and decimal
// results raise EOverflow. For example 65536 * 65536 is 2^32 and would wrap to 0 in 32 bits. The
// minimum MOD -1 also raises: its remainder would be 0, but the quotient, 2^31 or 2^63, does not
// fit, and in C++ the plain % expression is undefined there.
TEST(OperatorEvalTest, OverflowRaisesInsteadOfWrapping) {
  const int32_t max32 = std::numeric_limits<int32_t>::max();
  const int32_t min32 = std::numeric_limits<int32_t>::min();
  const int64_t min64 = std::numeric_limits<int64_t>::min();
  auto integer = [] { return ResultOf(kTypeInteger, 4); };
  auto large = [] { return ResultOf(kTypeLargeInt, 8); };
  const struct {
    TArithmetic arithmetic;
    bool integerFault;
  } cases[] = {
      {{"max + 1", kOpAdd, Int(max32), Int(1), integer()}, true},
      {{"min - 1", kOpSubtract, Int(min32), Int(1), integer()}, true},
      {{"integer product", kOpMultiply, Int(65536), Int(65536), integer()}, true},
      {{"largeint product", kOpMultiply, Large(1LL << 62), Int(4), large()}, true},
      {{"min MOD -1", kOpMod, Int(min32), Int(-1), integer()}, true},
      {{"largeint min MOD -1", kOpMod, Large(min64), Int(-1), large()}, true},
      {{"date beyond 32 bits", kOpAdd, Date(2000, 1, 1), Large(1LL << 40), ResultOf(kTypeDate, 4)},
       true},
      {{"float overflow", kOpMultiply, Float(1e308), Float(10), ResultOf(kTypeFloat, 8)}, false},
      {{"BCD overflow", kOpMultiply, Bcd(900000000000000.0, 0), Int(100), ResultOf(kTypeBcd, 34)},
       false},
  };
  for (const auto& c : cases) {
    // EXPECT_THROW takes the exception type at compile time, so the expected type cannot be a
    // table column and a flag chooses between two calls.
    if (c.integerFault) {
      EXPECT_THROW(Apply(c.arithmetic), EIntOverflow) << c.arithmetic.name;
    } else {
      EXPECT_THROW(Apply(c.arithmetic), EOverflow) << c.arithmetic.name;
    }
  }
}

// Negation fails at the lowest value of each signed type, because its positive counterpart does
// not exist: -(-32768) is 32768, one more than a smallint can hold.
TEST(OperatorEvalTest, UnaryOperators) {
  TToken notNull = ResultOf(kTypeBoolean, 2);
  EvaluateUnaryOperator(kOpNot, *Null(Bool(false)), *notNull);
  EXPECT_EQ(ReadLE<uint16_t>(notNull->Value()), 1) << "NOT of a NULL boolean is true";

  // A word is unsigned and cannot hold -5, so negating one needs a signed and wider result node.
  // The second check makes sure that the operator does not change the node back to the operand's
  // type.
  TToken word = ResultOf(kTypeInteger, 4);
  EvaluateUnaryOperator(kOpNegate, *Int(5, kTypeWord), *word);
  EXPECT_EQ(ReadLE<int32_t>(word->Value()), -5);
  EXPECT_EQ(word->DataType, kTypeInteger);

  TToken small = ResultOf(kTypeSmallInt, 2);
  EvaluateUnaryOperator(kOpNegate, *Int(-300, kTypeSmallInt), *small);
  EXPECT_EQ(ReadLE<int16_t>(small->Value()), 300);
  // The node of the previous check is used again, which does no harm because only the exception is
  // checked.
  EXPECT_THROW(EvaluateUnaryOperator(kOpNegate, *Int(-32768, kTypeSmallInt), *small), EIntOverflow);
  TToken integer = ResultOf(kTypeInteger, 4);
  EXPECT_THROW(
      EvaluateUnaryOperator(kOpNegate, *Int(std::numeric_limits<int32_t>::min()), *integer),
      EIntOverflow);
  TToken large = ResultOf(kTypeLargeInt, 8);
  EXPECT_THROW(
      EvaluateUnaryOperator(kOpNegate, *Large(std::numeric_limits<int64_t>::min()), *large),
      EIntOverflow);

  TToken bcd = ResultOf(kTypeBcd, 34, 2);
  EvaluateUnaryOperator(kOpNegate, *Bcd(1.25, 2), *bcd);
  EXPECT_DOUBLE_EQ(BcdOf(bcd), -1.25);
  TToken stamp = ResultOf(kTypeTimestamp, 8);
  // A timestamp is negated as the plain double it is stored in, although -5 is no valid moment.
  EvaluateUnaryOperator(kOpNegate, *Float(5, kTypeTimestamp), *stamp);
  EXPECT_DOUBLE_EQ(ReadLE<double>(stamp->Value()), -5);
  TToken null = ResultOf(kTypeInteger, 4);
  // As with binary operators, a NULL operand must clear the old bytes, so the marker 77 has to
  // become 0.
  WriteLE<int32_t>(null->Value(), 77);
  EvaluateUnaryOperator(kOpPlus, *Null(Int(0)), *null);
  EXPECT_EQ(null->IsNull, 1);
  EXPECT_EQ(ReadLE<int32_t>(null->Value()), 0);
}

// A prefix length above 0 limits the comparison to that many characters, and 0 compares the whole
// texts. "S" does not match "Sm" at length 2, because a shorter text is not padded. NULLs follow
// the rules of = and <>: two NULLs are equal, and one NULL is unequal to a text. A length of 1 <<
// 30 must not lead to a read past the end of either text.
TEST(OperatorEvalTest, PrefixCompare) {
  const struct {
    const char* name;
    uint8_t code;
    int32_t prefix;
    bool caseInsensitive;
    TToken left, right;
    bool holds;
  } cases[] = {
      {"Smith starts with Sm", kOpEqual, 2, false, Str("Smith"), Str("Sm"), true},
      {"Sm itself", kOpEqual, 2, false, Str("Sm"), Str("Sm"), true},
      {"smith is another case", kOpEqual, 2, false, Str("smith"), Str("Sm"), false},
      {"smith ignoring case", kOpEqual, 2, true, Str("smith"), Str("Sm"), true},
      {"a shorter text", kOpEqual, 2, false, Str("S"), Str("Sm"), false},
      {"whole texts ignoring case", kOpEqual, 0, true, Str("SMITH"), Str("smith"), true},
      {"not equal", kOpNotEqual, 2, false, Str("Jones"), Str("Sm"), true},
      {"both NULL", kOpEqual, 2, false, Null(Str("")), Null(Str("")), true},
      {"one NULL", kOpNotEqual, 2, false, Null(Str("")), Str("Sm"), true},
      {"an untyped operand", kOpEqual, 0, false, Untyped(), Str("Sm"), false},
      {"a prefix longer than the texts", kOpEqual, 1 << 30, false, Str("Sm"), Str("Sm"), true},
  };
  for (const auto& c : cases) {
    TToken result = ResultOf(kTypeBoolean, 2);
    // The argument order differs from EvaluateBinaryOperator: the result comes before the
    // operands, and the right operand before the left.
    EvaluatePrefixCompare(c.code, c.prefix, c.caseInsensitive, 0, *result, *c.right, *c.left);
    EXPECT_EQ(ReadLE<uint16_t>(result->Value()), c.holds ? 1 : 0) << c.name;
  }
  TToken result = ResultOf(kTypeBoolean, 2);
  // As an ordering, 'a' < 'b' would hold, so the 0 below shows that the operator code was refused
  // and not that the comparison came out false.
  EvaluatePrefixCompare(kOpLess, 0, false, 0, *result, *Str("b"), *Str("a"));
  EXPECT_EQ(ReadLE<uint16_t>(result->Value()), 0) << "only = and <> are prefix compares";
}

}  // namespace
}  // namespace tablestore
