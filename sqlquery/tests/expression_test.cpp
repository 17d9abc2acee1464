/*
 * Builds small expression trees by hand and checks what they evaluate to, which value type they
 * report, how wide their text can get and which errors they raise. One-letter helpers make
 * literals, Bin, Un and Rel wrap them in operator nodes, and Args packs operands into the
 * parameter list that function nodes take. Ownership moves from leaf to root, so a tree is built
 * in one expression and read through its GetAs methods. Some errors are raised while a node is
 * built and others when it is read or asked for its type, so where a test stops inside its lambda
 * is part of what it checks.
 */
#include "sqlquery/expression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "sqlquery/expression_functions.h"
#include "sqlquery/query_errors.h"
#include "sqlquery/tests/query_test.h"

namespace sqlquery {
namespace {

// Like the helpers below, returns an owning pointer. Once moved into a parent node the literal
// belongs to that parent, so a tree needs a fresh literal for every operand.
TExpressionPtr S(const std::string& V) {
  return std::make_unique<TStringLiteral>(V);
}
TExpressionPtr F(double V) {
  return std::make_unique<TFloatLiteral>(V);
}
TExpressionPtr I(int32_t V) {
  return std::make_unique<TIntegerLiteral>(V);
}
TExpressionPtr B(bool V) {
  return std::make_unique<TBooleanLiteral>(V);
}
TExpressionPtr Bin(ExprOperator Op, TExpressionPtr L, TExpressionPtr R) {
  return std::make_unique<TBinaryOp>(Op, std::move(L), std::move(R));
}
TExpressionPtr Un(ExprOperator Op, TExpressionPtr X) {
  return std::make_unique<TUnaryOp>(Op, std::move(X));
}
TExpressionPtr Rel(ExprOperator Op, TExpressionPtr L, TExpressionPtr R) {
  return std::make_unique<TRelationalOp>(Op, std::move(L), std::move(R));
}

// Takes the items by value because the pointers are move-only. A braced initializer list would not
// do, since its elements are const and cannot be moved from.
template <typename... T>
TParameterListPtr Args(T... Items) {
  // The fold below runs over the comma operator, so items are added strictly left to right and
  // list positions match the order of the call. Args() gives an empty list, which is a different
  // case from the nullptr some tests pass.
  auto list = std::make_unique<TParameterList>();
  (list->Add(std::move(Items)), ...);
  return list;
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class ExpressionTest : public QueryTest {};

// The message of the EExpression that `f` raises, or "" when it raises none.
template <typename Fn>
std::string ExpressionMessage(Fn F) {
  // Just EExpression and types derived from it are caught. Any other exception leaves the helper
  // and fails the test, which is why conversion, list and arithmetic errors are checked with
  // EXPECT_THROW instead.
  try {
    F();
  } catch (const EExpression& e) {
    return e.Message();
  }
  // Expected messages are never empty, so a call that raises nothing shows up as a mismatch rather
  // than passing.
  return "";
}

TEST_F(ExpressionTest, OperatorResultTypesFollowTheTypingTable) {
  // One row per operator: the result for String, Float, Integer, Boolean operands; -1 = error.
  const int kError = -1;
  // The columns are indexed by the numeric value of ExprValueType, so their order has to follow
  // the enum. Reordering the enum means reordering each row.
  const struct {
    ExprOperator op;
    int results[4];
  } rows[] = {
      {opNot, {kError, kError, evInteger, evBoolean}},
      {opExp, {kError, evFloat, evFloat, kError}},
      {opMult, {kError, evFloat, evInteger, kError}},
      {opDivide, {kError, evFloat, evFloat, kError}},
      {opDiv, {kError, kError, evInteger, kError}},
      {opMod, {kError, kError, evInteger, kError}},
      {opShl, {kError, kError, evInteger, kError}},
      {opShr, {kError, kError, evInteger, kError}},
      {opAnd, {kError, kError, evInteger, evBoolean}},
      {opOr, {kError, kError, evInteger, evBoolean}},
      {opXor, {kError, kError, evInteger, evBoolean}},
      {opPlus, {evString, evFloat, evInteger, kError}},
      {opMinus, {kError, evFloat, evInteger, kError}},
  };
  for (const auto& row : rows) {
    // Relies on evString being 0 and evBoolean being 3, with Float and Integer between them;
    // otherwise results[type] would read the wrong column.
    for (int type = evString; type <= evBoolean; ++type) {
      const auto operand = static_cast<ExprValueType>(type);
      if (row.results[type] == kError) {
        // The expected text is put together from the same name tables that the tests elsewhere
        // spell out literally, so this checks which operator and type are named, for every
        // rejected pair.
        EXPECT_EQ(ExpressionMessage([&] { OperatorResultType(row.op, operand); }),
                  std::string("Operator ") + kExprOperatorNames[row.op] + " incompatible with " +
                      kExprValueTypeNames[type]);
      } else {
        EXPECT_EQ(OperatorResultType(row.op, operand), row.results[type])
            << kExprOperatorNames[row.op] << " " << type;
      }
    }
  }
}

// In the order String, Float, Integer, Boolean, the lower of the two operand types decides how an
// operator works: Integer with Float gives Float, String with Integer gives String, Boolean with
// Integer gives Integer.
TEST_F(ExpressionTest, OperatorsWorkInTheLowerOperandType) {
  auto sum = Bin(opPlus, I(1), F(2.5));
  EXPECT_EQ(sum->GetExprType(), evFloat);
  EXPECT_DOUBLE_EQ(sum->GetAsFloat(), 3.5);
  EXPECT_EQ(sum->GetAsString(), "3.5");

  auto text = Bin(opPlus, S("a"), I(1));
  EXPECT_EQ(text->GetExprType(), evString);
  EXPECT_EQ(text->GetAsString(), "a1");

  // opDiv drops the fraction, 7 / 2 = 3, and opMod takes the sign of the dividend: -7 = -3 * 2 -
  // 1, so the remainder is -1 and not 1.
  EXPECT_EQ(Bin(opDiv, I(7), I(2))->GetAsInteger(), 3);
  EXPECT_EQ(Bin(opMod, I(-7), I(2))->GetAsInteger(), -1);
  // opDivide yields Float even for two integers, unlike opDiv.
  auto quotient = Bin(opDivide, I(7), I(2));
  EXPECT_EQ(quotient->GetExprType(), evFloat);
  EXPECT_DOUBLE_EQ(quotient->GetAsFloat(), 3.5);
  auto power = Bin(opExp, I(2), I(3));
  EXPECT_EQ(power->GetExprType(), evFloat);
  // Compared with a tolerance because a power is not bound to come out exact. The fault tests
  // expect a base of 0 to raise even with exponent 2, which fits a power worked out through the
  // logarithm.
  EXPECT_NEAR(power->GetAsFloat(), 8, 1e-12);

  // True is read as 1, and 1 and 5 is 001 and 101 in bits, which leaves 1.
  auto mixed = Bin(opAnd, B(true), I(5));
  EXPECT_EQ(mixed->GetExprType(), evInteger);
  EXPECT_EQ(mixed->GetAsInteger(), 1);
  // On an Integer opNot flips every bit, so 5 becomes -6 in two's complement. On a Boolean it is
  // the logical negation, and the resulting false reads as 0.
  EXPECT_EQ(Un(opNot, I(5))->GetAsInteger(), -6);
  EXPECT_EQ(Un(opNot, B(true))->GetAsInteger(), 0);
  EXPECT_FALSE(Un(opNot, B(true))->GetAsBoolean());
  EXPECT_EQ(Un(opMinus, I(4))->GetAsString(), "-4");
  // The shift count is taken modulo 32: 33 becomes 1, and 1 shifted left by 1 is 2.
  EXPECT_EQ(Bin(opShl, I(1), I(33))->GetAsInteger(), 2);
  // The right shift fills with zeros instead of the sign: -1 is 32 set bits, and moving them by 28
  // leaves the lowest four, which is 15.
  EXPECT_EQ(Bin(opShr, I(-1), I(28))->GetAsInteger(), 15);
  EXPECT_EQ(Bin(opXor, I(6), I(3))->GetAsInteger(), 5);
  EXPECT_TRUE(Bin(opXor, B(true), B(false))->GetAsBoolean());
  EXPECT_EQ(Bin(opOr, B(false), B(true))->GetAsString(), "TRUE");

  // Asking for the type is enough to raise; no value has to be read.
  EXPECT_EQ(ExpressionMessage([] { Un(opMinus, S("abc"))->GetExprType(); }),
            "Operator opMinus incompatible with String");
}

// Addition, subtraction, multiplication and negation keep the low 32 bits of the result, while a
// division that has no 32-bit result raises.
TEST_F(ExpressionTest, IntegerArithmeticWrapsAndDivisionFaultsRaise) {
  const int32_t max = std::numeric_limits<int32_t>::max();
  const int32_t min = std::numeric_limits<int32_t>::min();
  EXPECT_EQ(Bin(opPlus, I(max), I(1))->GetAsInteger(), min);
  EXPECT_EQ(Bin(opMinus, I(min), I(1))->GetAsInteger(), max);
  // The product is 2 to the power of 32, whose low 32 bits are all zero.
  EXPECT_EQ(Bin(opMult, I(65536), I(65536))->GetAsInteger(), 0);
  // The negation would be 2147483648, one more than the largest int32_t, so it wraps back to the
  // minimum.
  EXPECT_EQ(Un(opMinus, I(min))->GetAsInteger(), min);
  EXPECT_THROW(Bin(opDiv, I(1), I(0))->GetAsInteger(), EDivByZero);
  EXPECT_THROW(Bin(opMod, I(1), I(0))->GetAsInteger(), EDivByZero);
  // The quotient 2147483648 does not fit. The remainder would be 0 mathematically, yet opMod
  // raises the same error for this pair of operands.
  EXPECT_THROW(Bin(opDiv, I(min), I(-1))->GetAsInteger(), EIntOverflow);
  EXPECT_THROW(Bin(opMod, I(min), I(-1))->GetAsInteger(), EIntOverflow);
  // Divisor 1 with the same dividend works, so a guard must look at both operands and not at the
  // minimum alone.
  EXPECT_EQ(Bin(opMod, I(min), I(1))->GetAsInteger(), 0);
}

// The exception type tells the faults apart: a nonzero value over zero is EZeroDivide, while 0 / 0
// and a fractional power of a negative base have no defined result and give EInvalidOp.
TEST_F(ExpressionTest, FloatingFaultsRaiseArithmeticErrors) {
  EXPECT_THROW(Bin(opDivide, I(1), I(0))->GetAsFloat(), EZeroDivide);
  EXPECT_THROW(Bin(opDivide, F(0), F(0))->GetAsFloat(), EInvalidOp);
  EXPECT_THROW(Bin(opExp, I(-8), F(0.5))->GetAsFloat(), EInvalidOp);
  EXPECT_THROW(Bin(opExp, I(0), I(2))->GetAsFloat(), EZeroDivide);
  // The product would be 1e400, far above the largest double of about 1.8e308. It raises instead
  // of returning infinity.
  EXPECT_THROW(Bin(opMult, F(1e200), F(1e200))->GetAsFloat(), EOverflow);
}

// An empty text counts as null, and a comparison with null is false whatever the operator. Even
// opNEQ gives false, so it is not simply the opposite of opEq.
TEST_F(ExpressionTest, ComparisonsWithEmptyOrNullTextsAreFalse) {
  EXPECT_FALSE(Rel(opEq, S(""), S(""))->GetAsBoolean());
  EXPECT_FALSE(Rel(opNEQ, S("x"), S(""))->GetAsBoolean());
  EXPECT_FALSE(Rel(opLT, S(""), S("a"))->GetAsBoolean());
  // Texts are ordered by byte value and case counts: 'B' is 66 and 'a' is 97. Where one text is
  // the start of the other, the shorter is less.
  EXPECT_TRUE(Rel(opLT, S("B"), S("a"))->GetAsBoolean());
  EXPECT_TRUE(Rel(opLT, S("ab"), S("abc"))->GetAsBoolean());
  EXPECT_TRUE(Rel(opGT, S("\xE9"), S("z"))->GetAsBoolean());  // unsigned bytes
  EXPECT_TRUE(Rel(opEq, I(2), F(2.0))->GetAsBoolean());
  // The Integer side turns into the text "9", and '1' sorts before '9', so "10" is not greater or
  // equal although the number would be.
  EXPECT_FALSE(Rel(opGTE, S("10"), I(9))->GetAsBoolean());  // compared as texts
  EXPECT_TRUE(Rel(opNEQ, B(true), B(false))->GetAsBoolean());
  auto relation = Rel(opLTE, I(1), I(2));
  EXPECT_EQ(relation->GetAsInteger(), 1);
  EXPECT_EQ(relation->GetAsString(), "TRUE");
  // This is the widest text the relation can give, not its current one: "FALSE" has five
  // characters and "TRUE" four.
  EXPECT_EQ(relation->GetMaxString(), "FALSE");
  // Booleans can be tested for being unequal, but ordering them raises.
  EXPECT_EQ(ExpressionMessage([] { Rel(opLT, B(true), B(false))->GetAsBoolean(); }),
            "cannot apply opLT to boolean operands");
}

// A value is null when its text is empty: only an empty text literal is; zero, false and a float
// that is no number all have a text.
TEST_F(ExpressionTest, OnlyAnEmptyTextLiteralIsNull) {
  // Holds a move-only pointer, so a Case cannot be copied and the loop below has to go by
  // reference.
  struct Case {
    TExpressionPtr literal;
    bool null;
  };
  Case cases[] = {{S(""), true},
                  {S(" "), false},
                  {I(0), false},
                  {F(0.0), false},
                  {F(std::numeric_limits<double>::quiet_NaN()), false},
                  {B(false), false}};
  for (Case& c : cases) {
    EXPECT_EQ(c.literal->GetIsNull(), c.null) << c.literal->GetAsString();
    // The qualified name bypasses virtual dispatch and runs the base version, so a literal that
    // overrides GetIsNull must give the same answer as the base.
    EXPECT_EQ(c.literal->GetIsNull(), c.literal->TExpression::GetIsNull());
  }
}

TEST_F(ExpressionTest, ConstructionAndReadErrors) {
  // The first four cases raise while the node is built, because the operator does not suit the
  // node class; the others raise when a value is read. std::function gives the lambdas, each of a
  // distinct type, one common type for the table.
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[] { Un(opMult, I(1)); }, "opMult is not simple unary operator"},
      {[] { Bin(opNot, I(1), I(2)); }, "opNot is not a simple binary operator"},
      {[] { Bin(opEq, I(1), I(2)); }, "opEq is not a simple binary operator"},
      {[] { Rel(opPlus, I(1), I(2)); }, "opPlus is not relational operator"},
      {[] { F(1)->GetAsInteger(); }, "Cannot read Float as Integer"},
      {[] { I(1)->GetAsBoolean(); }, "Cannot read Integer as boolean"},
      {[] { S("x")->GetAsBoolean(); }, "Cannot read String as boolean"},
      {[] { Un(opNot, F(1.5))->GetAsInteger(); }, "Internal parser error. Code 6"},
      {[] { Bin(opPlus, B(true), B(true))->GetAsBoolean(); }, "Internal parser error. Code 13"},
  };
  for (const auto& [f, message] : cases) EXPECT_EQ(ExpressionMessage(f), message);
  // A text that is no number fails in the conversion, so the error is EConvertError, whereas
  // reading a Float as Integer is refused by type with EExpression.
  EXPECT_THROW(S("x1")->GetAsInteger(), EConvertError);
  EXPECT_EQ(S("12")->GetAsInteger(), 12);
  EXPECT_DOUBLE_EQ(S("1.25")->GetAsFloat(), 1.25);
  EXPECT_EQ(B(false)->GetAsString(), "FALSE");
  EXPECT_EQ(I(7)->GetAsString(), "7");
  EXPECT_EQ(F(0.1)->GetAsString(), "0.1");
}

TEST_F(ExpressionTest, MathFunctions) {
  // The parameter named Args hides the helper template inside the lambda; the calls below still
  // build their lists with the helper.
  auto math = [](TMathOperation Op, TParameterListPtr Args) {
    return std::make_unique<TMathExpression>(std::move(Args), Op);
  };
  // Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. Rounding halves
  // away from zero would give 3, 4 and -3.
  EXPECT_EQ(math(moRound, Args(F(2.5)))->GetAsInteger(), 2);
  EXPECT_EQ(math(moRound, Args(F(3.5)))->GetAsInteger(), 4);
  EXPECT_EQ(math(moRound, Args(F(-2.5)))->GetAsInteger(), -2);
  // moTrunc, moInt and moFrac work toward zero, so -2.7 gives -2 and -2.25 splits into -2 and
  // -0.25, the fraction keeping the sign.
  EXPECT_EQ(math(moTrunc, Args(F(-2.7)))->GetAsInteger(), -2);
  EXPECT_DOUBLE_EQ(math(moTrunc, Args(F(-2.7)))->GetAsFloat(), -2);
  EXPECT_EQ(math(moTrunc, Args(F(1.5)))->GetExprType(), evInteger);
  EXPECT_EQ(math(moAbs, Args(I(-3)))->GetAsInteger(), 3);
  EXPECT_DOUBLE_EQ(math(moAbs, Args(F(-3.5)))->GetAsFloat(), 3.5);
  EXPECT_DOUBLE_EQ(math(moFrac, Args(F(-2.25)))->GetAsFloat(), -0.25);
  EXPECT_DOUBLE_EQ(math(moInt, Args(F(-2.25)))->GetAsFloat(), -2);
  EXPECT_DOUBLE_EQ(math(moSqr, Args(I(3)))->GetAsFloat(), 9);
  EXPECT_DOUBLE_EQ(math(moSqrt, Args(B(true)))->GetAsFloat(), 1);
  EXPECT_DOUBLE_EQ(math(moPi, nullptr)->GetAsFloat(), 3.141592653589793);
  EXPECT_NEAR(math(moPower, Args(I(2), I(10)))->GetAsFloat(), 1024, 1e-9);
  EXPECT_NEAR(math(moLn, Args(F(std::exp(2.0))))->GetAsFloat(), 2, 1e-12);
  EXPECT_EQ(ExpressionMessage([&] { math(moSin, Args(F(1)))->GetAsInteger(); }),
            "Cannot read Float as Integer");

  // A text argument is rejected by its type even though "4" would convert to a number. A missing
  // argument and a null list lead to the same kind of message, which names the function.
  EXPECT_EQ(ExpressionMessage([&] { math(moSqrt, Args(S("4")))->GetAsFloat(); }),
            "Invalid parameter to SQRT");
  EXPECT_EQ(ExpressionMessage([&] { math(moPower, Args(I(2)))->GetAsFloat(); }),
            "Invalid parameter to POWER");
  EXPECT_EQ(ExpressionMessage([&] { math(moCos, nullptr)->GetAsFloat(); }),
            "Invalid parameter to COS");

  // 1e10 is above 2147483647, the largest int32_t, so the integer read raises instead of cutting
  // the value down. Not-a-number raises likewise.
  EXPECT_THROW(math(moTrunc, Args(F(1e10)))->GetAsInteger(), EInvalidOp);
  EXPECT_THROW(math(moRound, Args(F(std::nan(""))))->GetAsInteger(), EInvalidOp);
  EXPECT_THROW(math(moLn, Args(I(0)))->GetAsFloat(), EZeroDivide);
  EXPECT_THROW(math(moLn, Args(I(-1)))->GetAsFloat(), EInvalidOp);
  EXPECT_THROW(math(moSqrt, Args(I(-1)))->GetAsFloat(), EInvalidOp);
  EXPECT_THROW(math(moExp, Args(I(1000)))->GetAsFloat(), EOverflow);
  // A negative base is refused even where the exponent is whole and the result, 4, would exist.
  EXPECT_THROW(math(moPower, Args(I(-2), I(2)))->GetAsFloat(), EInvalidOp);
}

TEST_F(ExpressionTest, TextFunctions) {
  auto text = [](TStringOperation Op, TParameterListPtr Args) {
    return std::make_unique<TStringExpression>(std::move(Args), Op);
  };
  // Case conversion covers bytes above 127 as well, one byte per character: E9 becomes C9.
  EXPECT_EQ(text(soUpper, Args(S("ab\xE9")))->GetAsString(), "AB\xC9");
  EXPECT_EQ(text(soLower, Args(S("AB")))->GetAsString(), "ab");
  // The start counts from 1, so start 2 and count 3 take "bcd". A count past the end is cut to
  // what is left, and a start past the end gives an empty text.
  EXPECT_EQ(text(soCopy, Args(S("abcdef"), I(2), I(3)))->GetAsString(), "bcd");
  EXPECT_EQ(text(soCopy, Args(S("abc"), I(2), I(10)))->GetAsString(), "bc");
  EXPECT_EQ(text(soCopy, Args(S("abc"), I(5), I(1)))->GetAsString(), "");
  EXPECT_EQ(text(soCopy, Args(S("abc"), B(true), I(1)))->GetAsString(), "a");
  // Positions count from 1, which leaves 0 free to mean not found.
  EXPECT_EQ(text(soPos, Args(S("b"), S("abc")))->GetAsInteger(), 2);
  EXPECT_EQ(text(soPos, Args(S("x"), S("abc")))->GetAsInteger(), 0);
  EXPECT_EQ(text(soPos, Args(S("b"), S("abc")))->GetAsString(), "2");
  // The length is that of the argument's text, so an Integer works too: "12345" has five
  // characters.
  EXPECT_EQ(text(soLength, Args(I(12345)))->GetAsInteger(), 5);
  EXPECT_EQ(text(soLTrim, Args(S(" \t a ")))->GetAsString(), "a ");
  EXPECT_EQ(text(soRTrim, Args(S(" a \n")))->GetAsString(), " a");
  EXPECT_EQ(text(soTrim, Args(S("  a  ")))->GetAsString(), "a");
  // The width is limited by the count of 3, not by the 6 characters of the joined source.
  EXPECT_EQ(text(soCopy, Args(Bin(opPlus, S("abc"), S("def")), I(2), I(3)))->MaxLength(), 3);

  EXPECT_EQ(ExpressionMessage([&] { text(soCopy, Args(S("abc"), I(2)))->GetAsString(); }),
            "Invalid parameter to COPY");
  EXPECT_EQ(ExpressionMessage([&] { text(soCopy, Args(S("abc"), F(2), I(1)))->GetAsString(); }),
            "Invalid parameter to COPY");
  EXPECT_EQ(ExpressionMessage([&] { text(soUpper, nullptr)->GetAsString(); }),
            "Invalid parameter to UPPER");

  auto left = [](TParameterListPtr Args) { return std::make_unique<TLeftExpr>(std::move(Args)); };
  auto right = [](TParameterListPtr Args) { return std::make_unique<TRightExpr>(std::move(Args)); };
  EXPECT_EQ(right(Args(S("abc"), I(5)))->GetAsString(), "abc");
  EXPECT_EQ(right(Args(S("abc"), I(2)))->GetAsString(), "bc");
  EXPECT_EQ(right(Args(S("abc"), I(0)))->GetAsString(), "");
  EXPECT_EQ(left(Args(S("abc"), I(0)))->GetAsString(), "");
  EXPECT_EQ(left(Args(S("abc"), I(2)))->GetAsString(), "ab");
  // Here a missing argument or a null list surfaces as EListError, not as the message COPY and
  // UPPER give.
  EXPECT_THROW(left(Args(S("abc")))->GetAsString(), EListError);
  EXPECT_THROW(left(nullptr)->GetAsString(), EListError);

  auto ascii = [](TParameterListPtr Args) { return std::make_unique<TASCIIExpr>(std::move(Args)); };
  EXPECT_EQ(ascii(Args(S("")))->GetAsInteger(), 0);
  // The byte is read as unsigned; a signed char would give -1.
  EXPECT_EQ(ascii(Args(S("\xFF")))->GetAsInteger(), 255);
  // The lambda reads no value, so the argument check happens in the constructor.
  EXPECT_EQ(ExpressionMessage([&] { ascii(Args(I(5))); }), "ASCII: Incorrect argument");
  EXPECT_EQ(ExpressionMessage([&] { ascii(nullptr); }), "ASCII: Incorrect argument");
}

TEST_F(ExpressionTest, LikeMatchesWithWildcardsAndEscape) {
  struct Case {
    const char* text;
    const char* pattern;
    const char* escape;
    bool matches;
  };
  // % stands for a run of characters that may be empty, _ for exactly one. After the escape
  // character a wildcard is literal, so "a!%c" matches "a%c" but not "abXc"; before an ordinary
  // character the escape stands for itself. With the escape "ab" just the first character counts,
  // so "a%" means a plain %. Matching "abcbc" against "a%bc" needs a second try, since the first
  // "bc" leaves text over.
  const Case cases[] = {
      {"abc", "a%", "", true},    {"abc", "%c", "", true},     {"abc", "a_c", "", true},
      {"abc", "A%", "", false},   {"a%c", "a!%c", "!", true},  {"abXc", "a!%c", "!", false},
      {"a_c", "a!_c", "!", true}, {"abc", "a!_c", "!", false}, {"", "%", "", true},
      {"any", "%", "", true},     {"abc", "abc", "", true},    {"abc", "ab", "", false},
      {"abc", "_", "", false},    {"abcbc", "a%bc", "", true}, {"aXbXc", "%X%c", "", true},
      {"ab", "a%%b", "", true},   {"a!c", "a!c", "!", true},   {"abc", "%b", "", false},
      {"abc", "a%", "ab", false}, {"%", "a%", "ab", true},     {"a%", "a%%", "%", true},
  };
  for (const Case& c : cases) {
    for (bool negated : {false, true}) {
      // The node takes over its list, so a new list is built on every pass.
      TSQLLikeExpr like(Args(S(c.text), S(c.pattern), S(c.escape)), negated);
      // Comparing with != works as exclusive or: negation turns the expected answer around, and
      // each row checks both LIKE and NOT LIKE.
      EXPECT_EQ(like.GetAsBoolean(), c.matches != negated)
          << c.text << " LIKE " << c.pattern << " ESCAPE " << c.escape;
    }
  }
  // The escape argument may be left out.
  TSQLLikeExpr two_arguments(Args(S("abc"), S("a%")), false);
  EXPECT_TRUE(two_arguments.GetAsBoolean());
  EXPECT_EQ(two_arguments.GetExprType(), evBoolean);
}

TEST_F(ExpressionTest, InAndBetweenCompareInTheTestedType) {
  // The first argument is the tested value and the rest are the candidates; the flag negates the
  // outcome.
  EXPECT_TRUE(TSQLInPredicateExpr(Args(I(2), I(1), I(2), I(3)), false).GetAsBoolean());
  EXPECT_FALSE(TSQLInPredicateExpr(Args(I(2), I(1), I(3)), false).GetAsBoolean());
  EXPECT_TRUE(TSQLInPredicateExpr(Args(I(2), I(1), I(3)), true).GetAsBoolean());
  EXPECT_TRUE(TSQLInPredicateExpr(Args(S("b"), S("a"), S("b")), false).GetAsBoolean());
  EXPECT_FALSE(TSQLInPredicateExpr(Args(S("B"), S("b")), false).GetAsBoolean());
  EXPECT_TRUE(TSQLInPredicateExpr(Args(B(true), B(false), B(true)), false).GetAsBoolean());
  // Candidates are read in the type of the tested value, and a Float cannot be read as Integer, so
  // this raises instead of comparing 1 with 1.5 as floats.
  EXPECT_THROW(TSQLInPredicateExpr(Args(I(1), F(1.5)), false).GetAsBoolean(), EExpression);

  EXPECT_TRUE(TBetweenExpr(Args(I(3), I(1), I(5)), false).GetAsBoolean());
  // Both bounds belong to the range.
  EXPECT_TRUE(TBetweenExpr(Args(I(5), I(1), I(5)), false).GetAsBoolean());
  EXPECT_FALSE(TBetweenExpr(Args(I(3), I(1), I(5)), true).GetAsBoolean());
  EXPECT_TRUE(TBetweenExpr(Args(S("b"), S("a"), S("c")), false).GetAsBoolean());
  // Booleans have an order here, false before true, although opLT refuses them. The bounds must be
  // readable as Boolean too, so the Integer bounds in the next check raise.
  EXPECT_TRUE(TBetweenExpr(Args(B(false), B(false), B(true)), false).GetAsBoolean());
  EXPECT_THROW(TBetweenExpr(Args(B(false), I(0), I(1)), false).GetAsBoolean(), EExpression);
  // The upper bound is not read when x lies below the lower one.
  EXPECT_FALSE(TBetweenExpr(Args(I(0), I(1), S("not a number")), false).GetAsBoolean());
}

TEST_F(ExpressionTest, CaseDecodeAndIfTyping) {
  // The arguments are the conditions, the ELSE value and the THEN values, with conditions and THEN
  // values paired by position. When no condition holds and there is no ELSE, the type still comes
  // from the THEN values and a read gives the empty value of the type asked for: 0, "" or false.
  auto when_false = std::make_unique<TCaseWhenElseExpr>(Args(B(false)), nullptr, Args(I(1)));
  EXPECT_EQ(when_false->GetExprType(), evInteger);
  EXPECT_EQ(when_false->GetAsInteger(), 0);
  EXPECT_EQ(when_false->GetAsString(), "");
  EXPECT_FALSE(when_false->GetAsBoolean());

  // The first condition, 1 = 2, fails and the second holds, so 22 is picked. The type is String,
  // so the number is read as the text "22".
  auto texts = std::make_unique<TCaseWhenElseExpr>(Args(Rel(opEq, I(1), I(2)), B(true)), S("other"),
                                                   Args(S("one"), I(22)));
  EXPECT_EQ(texts->GetExprType(), evString);
  EXPECT_EQ(texts->GetAsString(), "22");
  // The widest text is sought over all the branches, not just the one picked: "other" beats "one"
  // and "22".
  EXPECT_EQ(texts->GetMaxString(), "other");

  EXPECT_EQ(
      ExpressionMessage([] { TCaseWhenElseExpr(Args(I(1)), nullptr, Args(I(1))).GetAsInteger(); }),
      "Expression in Case must be boolean");
  EXPECT_EQ(ExpressionMessage(
                [] { TCaseWhenElseExpr(Args(B(true)), S("x"), Args(I(1))).GetAsInteger(); }),
            "Expressions in THEN section must be all of same type");

  auto decode = [](TParameterListPtr Args) {
    return std::make_unique<TDecodeExpr>(std::move(Args));
  };
  // The arguments are the tested value, then pairs of match and result, then a default. Here 2
  // fails against 1, matches 2 and yields "two". That layout makes the number of arguments even.
  auto two = decode(Args(I(2), I(1), S("one"), I(2), S("two"), S("other")));
  EXPECT_EQ(two->GetAsString(), "two");
  EXPECT_EQ(two->GetExprType(), evString);
  EXPECT_EQ(decode(Args(I(2), I(1), S("three"), I(2), S("two"), S("default")))->GetMaxString(),
            "three");
  EXPECT_EQ(decode(Args(I(3), I(1), S("one"), S("other")))->GetAsString(), "other");
  EXPECT_EQ(decode(Args(S("b"), S("a"), I(1), S("b"), I(2), I(0)))->GetAsInteger(), 2);
  EXPECT_EQ(ExpressionMessage([&] { decode(Args(I(1), I(2), I(3))); }),
            "DECODE: Incorrect number of arguments");
  EXPECT_EQ(ExpressionMessage([&] { decode(nullptr); }), "DECODE: Incorrect number of arguments");
  // Two arguments are an even number, so construction succeeds; asking for the type then needs a
  // first result, which the list does not hold.
  EXPECT_THROW(decode(Args(I(1), I(2)))->GetExprType(), EListError);

  auto iff = [](TParameterListPtr Args) { return std::make_unique<TConditional>(std::move(Args)); };
  // The type is that of the branch the condition picks, so the same two branches give Integer for
  // true and String for false.
  EXPECT_EQ(iff(Args(B(true), I(1), S("abc")))->GetExprType(), evInteger);
  auto otherwise = iff(Args(B(false), I(1), S("abc")));
  EXPECT_EQ(otherwise->GetExprType(), evString);
  EXPECT_EQ(otherwise->GetAsString(), "abc");
  EXPECT_EQ(otherwise->GetMaxString(), "abc");
  EXPECT_EQ(ExpressionMessage([&] { iff(Args(I(1), I(2), I(3)))->GetAsInteger(); }),
            "IF: Invalid parameters");
  EXPECT_EQ(ExpressionMessage([&] { iff(Args(B(true), I(2)))->GetExprType(); }),
            "IF: Invalid parameters");
}

TEST_F(ExpressionTest, CastsReadTheArgumentInTheTargetType) {
  auto cast = [](TExpressionPtr X, ExprValueType T) {
    return std::make_unique<TTypeCast>(Args(std::move(X)), T);
  };
  EXPECT_EQ(cast(S("12"), evInteger)->GetAsInteger(), 12);
  EXPECT_EQ(cast(F(-2.7), evInteger)->GetAsInteger(), -2);
  EXPECT_DOUBLE_EQ(cast(S("2.5"), evFloat)->GetAsFloat(), 2.5);
  EXPECT_EQ(cast(F(2.5), evString)->GetAsString(), "2.5");
  // The target type is reported without reading the argument, so a cast that cannot work raises at
  // the read and not before.
  EXPECT_EQ(cast(I(1), evBoolean)->GetExprType(), evBoolean);
  EXPECT_THROW(cast(I(1), evBoolean)->GetAsBoolean(), EExpression);
  EXPECT_THROW(cast(S("x"), evInteger)->GetAsInteger(), EConvertError);
  // 3e9 does not fit into 32 bits and raises; it neither wraps nor stops at the largest value.
  EXPECT_THROW(cast(F(3e9), evInteger)->GetAsInteger(), EInvalidOp);
}

TEST_F(ExpressionTest, FormatFunctionsUseTheCheckedFormatter) {
  auto format = [](TParameterListPtr Args) {
    return std::make_unique<TFormatExpr>(std::move(Args));
  };
  EXPECT_EQ(format(Args(S("%d-%s"), I(5), S("x")))->GetAsString(), "5-x");
  // Each text argument is cut to 255 characters, not the whole result: "1.50|" plus 255 letters
  // makes 260.
  EXPECT_EQ(format(Args(S("%.2f|%s"), F(1.5), S(std::string(300, 'y'))))->GetAsString(),
            "1.50|" + std::string(255, 'y'));
  // Arguments that the format does not use are ignored, so 25 values with two placeholders print
  // just the first two.
  auto many = Args(S("%d%d"));
  for (int i = 1; i <= 25; ++i) many->Add(I(i));
  EXPECT_EQ(format(std::move(many))->GetAsString(), "12");
  // Indexes count from 0, so %20:d asks for the 21st value. The list holds it, yet the read
  // raises, since no more than twenty values reach the formatter.
  auto beyond_twenty = Args(S("%20:d"));
  for (int i = 1; i <= 21; ++i) beyond_twenty->Add(I(i));
  EXPECT_THROW(format(std::move(beyond_twenty))->GetAsString(), EConvertError);
  EXPECT_THROW(format(Args(S("%d"), S("x")))->GetAsString(), EConvertError);
  EXPECT_THROW(format(Args(S("%"), I(1)))->GetAsString(), EConvertError);

  TFormatFloatExpr float_format(Args(S("0.00"), F(3.14159)));
  EXPECT_EQ(float_format.GetAsString(), "3.14");
  EXPECT_THROW(TFormatFloatExpr(Args(S("\"unterminated"), F(1))).GetAsString(), EConvertError);
}

TEST_F(ExpressionTest, DatesReadFromTextsAndDateFunctions) {
  const double jan2 = EncodeDate(2003, 1, 2);
  // The month comes first. A text is tried as a number before it is tried as a date, so "2.5"
  // stays 2.5.
  EXPECT_DOUBLE_EQ(S("1/2/2003")->GetAsFloat(), jan2);  // not a number, but a date
  EXPECT_DOUBLE_EQ(S("2.5")->GetAsFloat(), 2.5);
  EXPECT_THROW(S("abc")->GetAsFloat(), EConvertError);

  // A date is a count of days and the time its fraction, so adding the two gives one moment. The
  // milliseconds must survive the trip through a double.
  const double moment = jan2 + EncodeTime(10, 20, 30, 400);
  const std::pair<TDateTimePart, int32_t> parts[] = {
      {TDateTimePart::Year, 2003},       {TDateTimePart::Month, 1},   {TDateTimePart::Day, 2},
      {TDateTimePart::Hour, 10},         {TDateTimePart::Minute, 20}, {TDateTimePart::Second, 30},
      {TDateTimePart::Millisecond, 400},
  };
  for (const auto& [part, value] : parts) {
    TDecodeDateTimeExpr decode(Args(F(moment)), part);
    EXPECT_EQ(decode.GetAsInteger(), value);
    EXPECT_EQ(decode.GetExprType(), evInteger);
  }
  // The mask comes first and the value second; nn stands for minutes because mm is the month.
  EXPECT_EQ(TFormatDateTimeExpr(Args(S("yyyy-mm-dd hh:nn"), F(moment))).GetAsString(),
            "2003-01-02 10:20");
  EXPECT_THROW(TFormatDateTimeExpr(Args(S("'open"), F(moment))).GetAsString(), EConvertError);
}

TEST_F(ExpressionTest, MinOfAndMaxOf) {
  // The flag true picks the smallest value and false the largest. Integers and floats may be
  // mixed, as the values are compared as floats.
  EXPECT_DOUBLE_EQ(TMinMaxOfExpr(Args(I(3), I(1), I(2)), true).GetAsFloat(), 1.0);
  EXPECT_DOUBLE_EQ(TMinMaxOfExpr(Args(I(3), F(4.5), I(2)), false).GetAsFloat(), 4.5);
  // A null list and an empty one are both turned down in the constructor.
  EXPECT_EQ(ExpressionMessage([] { TMinMaxOfExpr(nullptr, false); }),
            "MINOF, MAXOF: Incorrect number of arguments");
  EXPECT_EQ(ExpressionMessage([] { TMinMaxOfExpr(Args(), true); }),
            "MINOF, MAXOF: Incorrect number of arguments");
}

TEST_F(ExpressionTest, WidestTextsSizeTextColumns) {
  // The widths of both sides add up, 2 + 3 = 5. A node that is not of type String reports 0, as
  // the next check shows.
  EXPECT_EQ(Bin(opPlus, S("ab"), S("cde"))->MaxLength(), 5);
  EXPECT_EQ(I(12345)->MaxLength(), 0);
  EXPECT_EQ(Bin(opPlus, I(1), I(2))->GetMaxString(), "3");
  auto upper = std::make_unique<TStringExpression>(Args(S("abcd")), soUpper);
  EXPECT_EQ(upper->GetMaxString(), "abcd");
  EXPECT_TRUE(S("x")->CanReadAs(evString));
  EXPECT_FALSE(S("x")->CanReadAs(evFloat));
  EXPECT_TRUE(B(true)->CanReadAs(evInteger));
}

TEST_F(ExpressionTest, TextHelpers) {
  std::string text = "aXbXc";
  ReplaceString(text, "X", "YY");
  EXPECT_EQ(text, "aYYbYYc");
  text = "aabb";
  ReplaceString(text, "ab", "");  // a replacement forming a new occurrence is replaced again
  EXPECT_EQ(text, "");
  text = "abc";
  ReplaceString(text, "b", "B");  // equal ignoring case: nothing happens
  EXPECT_EQ(text, "abc");

  // The opening and closing quote need not be the same character, but there must be two of them: a
  // lone quote or an unclosed text stays as it is.
  EXPECT_EQ(UnquoteText("'a\""), "a");
  EXPECT_EQ(UnquoteText("''"), "");
  EXPECT_EQ(UnquoteText("'"), "'");
  EXPECT_EQ(UnquoteText("'a"), "'a");
  EXPECT_EQ(StripBrackets("[a b]"), "a b");
  EXPECT_EQ(StripBrackets("[a"), "[a");

  // Brackets are added for reserved words in any case, a leading digit, a space or a byte outside
  // ASCII. A name already in brackets is kept, so bracketing twice does no harm.
  const std::pair<const char*, const char*> names[] = {
      {"Amount", "Amount"}, {"[x y]", "[x y]"},       {"and", "[and]"},
      {"End", "[End]"},     {"1st", "[1st]"},         {"a b", "[a b]"},
      {"_x9", "_x9"},       {"caf\xE9", "[caf\xE9]"}, {"Orders", "Orders"},
  };
  for (const auto& [name, bracketed] : names) EXPECT_EQ(BracketName(name), bracketed) << name;

  EXPECT_EQ(VarMin(Variant(1), Variant(2.5)).AsInteger(), 1);
  EXPECT_EQ(VarMax(Variant(1), Variant(2.5)).AsDouble(), 2.5);
  EXPECT_EQ(VarMin(Variant(2), Variant(2.0)).VarType(), varDouble);  // a tie gives the second
  EXPECT_EQ(VarMax(Variant("b"), Variant("a")).AsString(), "b");
  // Null sorts below every value here, so it loses in VarMax and wins in VarMin.
  EXPECT_EQ(VarMax(Null(), Variant(1)).AsInteger(), 1);
  EXPECT_TRUE(VarMin(Variant(1), Null()).IsNull());
  EXPECT_DOUBLE_EQ(FMin(1, 2), 1);
  EXPECT_EQ(IMax(-1, -2), -1);
}

TEST_F(ExpressionTest, FieldTypesMapToValueTypes) {
  // Date and time fields map to Float because dates are held as day counts. Memo, binary and
  // unknown fields map to String.
  const std::pair<TFieldType, ExprValueType> cases[] = {
      {ftFloat, evFloat},      {ftCurrency, evFloat},    {ftBCD, evFloat},
      {ftDate, evFloat},       {ftTime, evFloat},        {ftDateTime, evFloat},
      {ftSmallint, evInteger}, {ftInteger, evInteger},   {ftWord, evInteger},
      {ftAutoInc, evInteger},  {ftLargeint, evInteger},  {ftBoolean, evBoolean},
      {ftString, evString},    {ftMemo, evString},       {ftGuid, evString},
      {ftUnknown, evString},   {ftWideString, evString}, {ftBytes, evString},
  };
  for (const auto& [field, value] : cases) EXPECT_EQ(FieldTypeToExprType(field), value) << field;
}

}  // namespace
}  // namespace sqlquery
