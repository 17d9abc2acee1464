/*
 * Runs expression texts against one record of named fields and compares what EvaluateExpression
 * and ExpressionHolds give with expected values, errors and column reads. In the table tests a
 * text is turned into a tree, evaluated with a callback that fills column nodes, and read back
 * through the fixture's helpers as text or number. The later tests call the evaluator directly, so
 * that they can choose the callback, alter the tree or pass a token cache. With a cache, a result
 * goes back to it when its TPoolToken leaves scope, which is why scopes and spare counts matter
 * there.
 */
#include "tablestore/expr/expression_eval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/bcd.h"
#include "platform/rtl/exceptions.h"
#include "tablestore/expr/expression_parser.h"
#include "tablestore/expr/expression_verifier.h"
#include "tablestore/expr/operator_eval.h"
#include "tablestore/expr/tests/expr_test_support.h"
#include "tablestore/expr/token_cache.h"
#include "tablestore/storage/store_engine_error.h"

namespace tablestore {
namespace expression_eval_test {
namespace {

using namespace expr_test;

class EvaluatorTest : public TRecordTest {};

TEST_F(EvaluatorTest, TextFunctions) {
  // A NULL condition makes IF take its last alternative: IF(Paid, 'y', 'n') gives 'n'.
  SetNull("Paid");
  // The word NULL as expected value stands for a NULL result, which is also what an empty result
  // becomes: REPEAT('ab', 0) and a TRIM that removes everything give NULL. Positions count from 1,
  // and a start of 0 works like 1, so SUBSTRING('abcdef', 0, 2) is "ab". REPLACE takes the text
  // searched for, its replacement and then the text to change: replacing 'an' by nothing in
  // 'banana' leaves "ba". The case functions map single-byte accented letters as well, here 0xE9
  // to 0xC9.
  const struct {
    const char* text;
    const char* value;
  } cases[] = {
      {"SUBSTRING('abcdef', 0, 2)", "ab"},
      {"SUBSTRING('abcdef' FROM 3)", "cdef"},
      {"SUBSTRING('abc', 5)", "NULL"},
      {"SUBSTRING('abc', 2, -1)", "NULL"},
      {"LEFT('abc', 5)", "abc"},
      {"LEFT('abc', -1)", "NULL"},
      {"RIGHT('abc', 2)", "bc"},
      {"REPEAT('ab', 0)", "NULL"},
      {"REPEAT('ab', 3)", "ababab"},
      {"TRIM(BOTH '*' FROM '**a*b**')", "a*b"},
      {"TRIM(LEADING '*' FROM '**a*')", "a*"},
      {"TRIM(TRAILING '*' FROM '**a*')", "**a"},
      {"TRIM(BOTH '*' FROM '***')", "NULL"},
      {"LTRIM('  x ')", "x "},
      {"RTRIM('  x ')", "  x"},
      {"REPLACE('a', 'b', 'banana')", "bbnbnb"},
      {"REPLACE('x' WITH 'x' IN 'xyz')", "xyz"},
      {"REPLACE('an', '', 'banana')", "ba"},
      {"UPPER('ab\xE9')", "AB\xC9"},
      {"LOWER(Name)", "smith"},
      {"CONCAT('ab', 'cd')", "abcd"},
      {"CONCAT(NULL, NULL)", "NULL"},
      {"'ab' || ''", "ab"},
      {"Name + '!'", "Smith!"},
      {"IF(Paid, 'y', 'n')", "n"},
      {"COALESCE(IF(Qty > 9, Name, NULL), 'none')", "none"},
      {"CAST(12.5 AS VARCHAR(10))", "12.5"},
      {"CAST(Qty AS CHAR(3))", "5"},
  };
  for (const auto& c : cases) EXPECT_EQ(TextOf(c.text), c.value) << c.text;
}

TEST_F(EvaluatorTest, NumberFunctions) {
  SetNull("Paid");
  // NaN in the table marks a NULL result, for example a CAST of a value that does not fit its
  // type, or MOD by zero.
  const double nan = std::nan("");
  // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. ROUND and TRUNCATE work on the
  // decimal digits, not on the binary product: 0.29 * 100 is slightly below 29 as a double, yet
  // TRUNCATE(0.29, 2) must stay 0.29. IFNULL has three arguments and picks the second when the
  // first is NULL. The FROMMSECS functions count years of 365 days, 31536000000 milliseconds, and
  // give what is left after the larger units: 25 hours give 1 hour.
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"LENGTH(NULL)", 0},
      {"LENGTH('abc')", 3},
      {"POS('c', 'abc')", 3},
      {"POS('', 'abc')", 0},
      {"OCCURS('aa', 'aaaa')", 2},
      {"CAST('abc' AS INTEGER)", nan},
      {"CAST(2.7 AS INTEGER)", 2},
      {"CAST(-2.7 AS INTEGER)", -2},
      {"CAST('70000' AS SMALLINT)", nan},
      {"CAST(3000000000.0 AS INTEGER)", nan},
      {"CAST(5 AS BOOLEAN)", 1},
      {"IF(Paid, 1, 2)", 2},
      {"IFNULL(Paid, 1, 2)", 1},
      {"IFNULL(Qty, 1, 2)", 2},
      {"IF(Qty, 1, 2)", 1},
      {"ROUND(2.5)", 3},
      {"ROUND(-2.5)", -3},
      {"ROUND(CAST('1.2345' AS DECIMAL(10, 4)), 2)", 1.23},
      {"ROUND(CAST('1.2350' AS DECIMAL(10, 4)), 2)", 1.24},
      {"ROUND(Qty, 3)", 5},
      {"TRUNCATE(2.99, 1)", 2.9},
      {"ROUND(2.375, 2)", 2.38},
      {"ROUND(-1.005, 2)", -1.01},
      {"TRUNCATE(0.29, 2)", 0.29},
      {"TRUNCATE(CAST('-1.239' AS DECIMAL(10, 4)), 2)", -1.23},
      {"CEILING(2.1)", 3},
      {"FLOOR(-2.1)", -3},
      {"CEILING(1000000000000000.5)", 1000000000000001},
      {"ABS(-5)", 5},
      {"ABS(CAST('-1.5' AS DECIMAL(10, 2)))", 1.5},
      {"SIGN(-3.5)", -1},
      {"SIGN(0)", 0},
      {"MOD(7, 0)", nan},
      {"MOD(-7, 2)", -1},
      {"POWER(2, 10)", 1024},
      {"POWER(0, 0)", 1},
      {"SQRT(16)", 4},
      {"ATAN2(1, 0)", std::numbers::pi / 2},
      {"DEGREES(PI)", 180},
      {"RADIANS(180)", std::numbers::pi},
      {"LOG10(1000)", 3},
      {"YEARSFROMMSECS(31536000001)", 1},
      {"MSECSFROMMSECS(31536000001)", 1},
      {"DAYSFROMMSECS(31536000000 + 86400000 * 2 + 5)", 2},
      {"HOURSFROMMSECS(3600000 * 25)", 1},
      {"EXTRACT(DAYOFWEEK FROM '2005-01-02')", 7},
      {"EXTRACT(DAYOFWEEK FROM '2005-01-03')", 1},
      {"EXTRACT(WEEK FROM '2005-01-01')", 53},
      {"EXTRACT(WEEK FROM '2005-01-03')", 1},
      {"EXTRACT(DAYOFYEAR FROM '2005-02-01')", 32},
      {"EXTRACT(YEAR FROM '2003-06-30')", 2003},
      {"EXTRACT(HOUR FROM '2005-01-01')", 0},
      {"EXTRACT(YEAR FROM '10:30')", 0},
      {"EXTRACT(MINUTE FROM '10:30')", 30},
      {"EXTRACT(MSECOND FROM '2003-06-30 10:30:05.25')", 25},
      {"EXTRACT(HOUR FROM '2003-06-30 23:59:58')", 23},
      {"EXTRACT(SECOND FROM '2003-06-30 23:59:58')", 58},
      {"EXTRACT(MONTH FROM CAST('2003-06-30 23:59' AS TIMESTAMP))", 6},
      {"7 / 2", 3.5},
      {"SUM(Qty)", 5},
      {"-CAST(5 AS WORD)", -5},
  };
  // In the EXTRACT cases Monday is day 1 and Sunday day 7, and 2005-01-01, a Saturday, still
  // belongs to week 53 of the year before. The digits after the seconds are read as a whole
  // number, so "05.25" has 25 milliseconds. A part that the text lacks gives 0, such as the hour
  // of a plain date.
  for (const auto& c : cases) {
    const double value = NumberOf(c.text);
    // NaN compares unequal to everything, itself included, so the expected NULLs need a test of
    // their own before the tolerance comparison.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(value)) << c.text;
    } else {
      EXPECT_NEAR(value, c.value, 1e-9) << c.text;
    }
  }
}

// The operands have scales 2 and 4, and the node takes 4. Results are rounded to that scale, not
// cut: 1.25 * 1.0001 is 1.250125 and gives 1.2501, while 1.25 / 1.0001 is about 1.249875 and gives
// 1.2499.
TEST_F(EvaluatorTest, DecimalArithmeticComputesWithTheScaleOfItsNode) {
  const std::string two = "CAST('1.25' AS DECIMAL(10, 2))";
  const std::string four = "CAST('1.0001' AS DECIMAL(10, 4))";
  const struct {
    const char* op;
    double forward;   // 1.25 op 1.0001
    double backward;  // 1.0001 op 1.25
  } cases[] = {
      {"+", 2.2501, 2.2501},
      {"-", 0.2499, -0.2499},
      {"*", 1.2501, 1.2501},
      {"/", 1.2499, 0.8001},
  };
  for (const auto& c : cases) {
    // Both operand orders are tried, so a scale taken from just the left or just the right operand
    // would fail in one of them.
    for (const bool forward : {true, false}) {
      const std::string text =
          forward ? two + " " + c.op + " " + four : four + " " + c.op + " " + two;
      TTreeHolder tree(Tree(text));
      EXPECT_EQ(tree->Scale, 4) << text;
      EXPECT_NEAR(NumberOf(text), forward ? c.forward : c.backward, 1e-9) << text;
    }
  }
}

TEST_F(EvaluatorTest, AnAlternativeTheResultTypeCannotHoldGivesNull) {
  // IF, IFNULL and COALESCE take the type of their first non-NULL value; a chosen alternative
  // that does not fit that type gives NULL instead of another number.
  SetNull("Paid");
  SetSmallInt("Small", 7);
  // The column is given a SMALLINT value before it is made NULL, so that it still has a type for
  // COALESCE to take over.
  SetSmallInt("NoSmall", 0);
  SetNull("NoSmall");
  const double nan = std::nan("");
  // Small is a SMALLINT holding 7, so 300 fits the result type and 70000, above 32767, gives NULL.
  // An alternative that is not chosen does no harm: IFNULL(Paid, Small, 70000) is 7. WORD is
  // unsigned, hence no -5.
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"IF(Paid, Small, 300)", 300},          {"IF(Paid, Small, 70000)", nan},
      {"IF(Paid, CAST(1 AS WORD), -5)", nan}, {"IFNULL(Paid, Small, 70000)", 7},
      {"IFNULL(Qty, Small, 70000)", nan},     {"COALESCE(NoSmall, 300)", 300},
      {"COALESCE(NoSmall, 70000)", nan},
  };
  for (const auto& c : cases) {
    const double value = NumberOf(c.text);
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(value)) << c.text << " gave " << value;
    } else {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST_F(EvaluatorTest, ArithmeticFaultsRaise) {
  // These faults raise, whereas a CAST out of range or MOD(7, 0) gives NULL. The least 32-bit
  // integer is written as -2147483647 - 1 because the literal 2147483648 is already a 64-bit one,
  // and its negation would not overflow. Negating that least integer, taking its ABS, or MOD by -1
  // are the integer cases without a larger operand.
  const struct {
    const char* text;
    int kind;  // 0 integer overflow, 1 invalid operation, 2 overflow, 3 zero divide
  } cases[] = {
      {"ABS(-2147483647 - 1)", 0},
      {"-(-2147483647 - 1)", 0},
      {"2147483647 + 1", 0},
      {"MOD(-2147483647 - 1, -1)", 0},
      {"SQRT(-1)", 1},
      {"LOG(0)", 1},
      {"LOG(-1)", 1},
      {"LOG10(0)", 1},
      {"ACOS(2)", 1},
      {"POWER(-8, 0.5)", 1},
      {"CEILING(1e300)", 1},
      {"YEARSFROMMSECS(1e300)", 1},
      {"EXP(1000)", 2},
      {"1e308 * 10", 2},
      {"COT(0)", 3},
      {"POWER(0, -1)", 3},
  };
  for (const auto& c : cases) {
    // EXPECT_THROW needs its exception type at compile time, so the table holds a number and the
    // switch picks the matching macro call.
    switch (c.kind) {
      case 0:
        EXPECT_THROW(NumberOf(c.text), EIntOverflow) << c.text;
        break;
      case 1:
        EXPECT_THROW(NumberOf(c.text), EInvalidOp) << c.text;
        break;
      case 2:
        EXPECT_THROW(NumberOf(c.text), EOverflow) << c.text;
        break;
      default:
        EXPECT_THROW(NumberOf(c.text), EZeroDivide) << c.text;
        break;
    }
  }
}

// A computed text is held whole, past the 512 characters of a declared string, by every text
// function and operator alike; only storing it into a declared string (CAST) cuts it.
TEST_F(EvaluatorTest, TextResultsAreHeldWhole) {
  // The Long column holds these same 700 characters, more than a declared string may have.
  const std::string x700(700, 'x');
  // The expected lengths follow from 700: Long + Long has 1400 characters, so a SUBSTRING from
  // position 2 has 1399; RIGHT(UPPER(Long) + 'ab', 550) is 548 letters X and the two appended
  // characters; replacing each 'x' by 'yy' doubles 700 to 1400. The two CAST cases are cut to
  // their declared 512 and 20.
  const struct {
    const char* text;
    std::string value;
  } cases[] = {
      {"LEFT(Long, 600)", std::string(600, 'x')},
      {"RIGHT(Long, 513)", std::string(513, 'x')},
      {"LEFT(Long + Long, 1000)", std::string(1000, 'x')},
      {"RIGHT(UPPER(Long) + 'ab', 550)", std::string(548, 'X') + "ab"},
      {"Long + Long", x700 + x700},
      {"Long || 'ab'", x700 + "ab"},
      {"CONCAT(Long, 'ab')", x700 + "ab"},
      {"UPPER(Long)", std::string(700, 'X')},
      {"LOWER(UPPER(Long))", x700},
      {"SUBSTRING(Long + Long, 2)", std::string(1399, 'x')},
      {"SUBSTRING(Long FROM 100 FOR 600)", std::string(600, 'x')},
      {"REPLACE('x', 'yy', Long)", std::string(1400, 'y')},
      {"TRIM(LEADING 'x' FROM Long + 'a' + Long)", "a" + x700},
      {"RTRIM(Long + '   ')", x700},
      {"REPEAT(Name, 200)",
       [] {
         std::string text;
         for (int i = 0; i < 200; ++i) text += "Smith";
         return text;
       }()},
      {"REPEAT(Long, 3)", x700 + x700 + x700},
      {"IF(Qty > 0, Long + Long, 'x')", x700 + x700},
      {"CAST(Long AS VARCHAR(512))", std::string(512, 'x')},
      {"CAST(Long + 'ab' AS CHAR(20))", std::string(20, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(TextOf(c.text), c.value) << c.text;

  // DataSize counts the closing zero byte: "Smi" takes 3 + 1 = 4, and below, "Smith" three times
  // takes 15 + 1 = 16, although the Name column itself is wider.
  auto shortLeft = Eval("LEFT(Name, 3)");
  EXPECT_EQ((*shortLeft)->DataSize(), 4) << "sized to min(n, length) + 1";
  auto repeated = Eval("REPEAT(Name, 3)");
  EXPECT_EQ((*repeated)->DataSize(), 16) << "sized to the text repeated, not to its column";
  // One letter of "Smith" becomes three: 5 - 1 + 3 = 7 characters and the zero byte make 8.
  auto replaced = Eval("REPLACE('i', 'iii', Name)");
  EXPECT_EQ((*replaced)->DataSize(), 8);
  EXPECT_STREQ(reinterpret_cast<const char*>((*replaced)->Value()), "Smiiith");
}

// A text result is refused only when the text it would really hold cannot be a value at all.
TEST_F(EvaluatorTest, TextResultsBeyondTheLargestValueRaise) {
  // Five characters repeated 2147483647 times would need over ten thousand million bytes, and even
  // the two of 'ab' need 4294967294, more than a signed 32-bit size can express.
  SetInt("Qty", 2147483647);
  for (const char* text : {"REPEAT(Name, Qty)", "REPEAT('ab', 2147483647)"}) {
    try {
      Eval(text);
      // Reached only when Eval raised nothing. An exception of another type passes the handler and
      // fails the test as well.
      ADD_FAILURE() << text;
    } catch (const EStoreEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), kErrorSqlExec) << text;
      EXPECT_EQ(e.ContextMessage(), "The result of REPEAT is larger than the largest value allowed")
          << text;
    }
  }
  // The limit applies to the real length of the result: nothing repeated 2147483647 times is still
  // empty, and an empty text is NULL.
  SetText("Name", "", 21);
  EXPECT_EQ(TextOf("REPEAT(Name, Qty)"), "NULL") << "an empty text repeated is no larger";
}

// read_ lists the columns that the last evaluation asked for, in order, which shows the operands
// that were skipped. AND and OR evaluate their right operand first and turn to the left one just
// when the right does not settle the result.
TEST_F(EvaluatorTest, ConditionsShortCircuit) {
  // With 0 in Qty the comparison Qty > 1 is false: that settles the AND without reading Paid, but
  // leaves the OR open, so Paid is read after Qty.
  SetInt("Qty", 0);
  EXPECT_EQ(NumberOf("Paid AND Qty > 1", true), 0);
  EXPECT_EQ(read_, std::vector<std::string>{"Qty"}) << "the right operand decides alone";
  EXPECT_EQ(NumberOf("Paid OR Qty > 1", true), 1);
  EXPECT_EQ(read_, (std::vector<std::string>{"Qty", "Paid"}));
  EXPECT_EQ(NumberOf("Qty > 1 OR Paid", true), 1);
  EXPECT_EQ(read_, std::vector<std::string>{"Paid"});
  // 3 is already below the lower bound 5, so the upper bound is not read.
  EXPECT_EQ(NumberOf("3 BETWEEN 5 AND Qty"), 0);
  EXPECT_TRUE(read_.empty());
  // The search of the list stops at the matching 3, before the column at its end.
  EXPECT_EQ(NumberOf("3 IN (1, 2, 3, Qty)"), 1);
  EXPECT_TRUE(read_.empty());
  EXPECT_EQ(NumberOf("4 NOT IN (1, 2, Qty)"), 1);

  // TRUE AND NULL: the NULL right operand decides alone, NULL flag included.
  SetNull("Paid");
  auto result = Eval("TRUE AND Paid");
  EXPECT_EQ((*result)->IsNull, 1);
}

TEST_F(EvaluatorTest, Predicates) {
  SetNull("Paid");
  // LIKE distinguishes upper and lower case. Predicates on a NULL text give a plain 0 or 1 here: a
  // NULL is not LIKE '%', so LIKE gives 0 and NOT LIKE gives 1, and NULL IN (NULL) counts as
  // found.
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"'abc' LIKE 'a%'", 1},
      {"'abc' LIKE 'A%'", 0},
      {"'a%c' LIKE 'a!%c' ESCAPE '!'", 1},
      {"'abc' LIKE '_b_'", 1},
      {"Name NOT LIKE 'S%'", 0},
      {"IF(Paid, 'x', NULL) NOT LIKE 'a%'", 1},
      {"IF(Paid, 'x', NULL) LIKE '%'", 0},
      {"5 BETWEEN 1 AND 5", 1},
      {"5 NOT BETWEEN 1 AND 4", 1},
      {"Name IN ('Jones', 'Smith')", 1},
      {"NULL IN (NULL)", 1},
      // An ordering of texts takes the NULL text as the empty text.
      {"'a' > IF(Paid, 'x', NULL)", 1},
      {"'a' <= IF(Paid, 'x', NULL)", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberOf(c.text), c.value) << c.text;
}

// An evaluated node is a constant without operands, whatever kind of node it was computed from, so
// its value can be read without walking a tree.
TEST_F(EvaluatorTest, ResultsAreLeaves) {
  auto result = Eval("Qty + 1");
  EXPECT_EQ((*result)->Kind, kKindConstant);
  EXPECT_EQ((*result)->Left, nullptr);
  EXPECT_EQ((*result)->Right, nullptr);
  EXPECT_EQ((*result)->DataType, kTypeInteger);
  EXPECT_EQ(ReadLE<int32_t>((*result)->Value()), 6);
  // A function keeps its operands in Arguments instead of Left and Right, so this list has to be
  // checked separately.
  auto function = Eval("COALESCE(Qty, 1)");
  EXPECT_TRUE((*function)->Arguments.empty());
}

TEST_F(EvaluatorTest, AColumnWithoutCallbackIsAnInternalError) {
  TTreeHolder tree(Tree("Qty + 1"));
  try {
    TTreeHolder result(EvaluateExpression(tree.Get(), nullptr, nullptr, nullptr, 0));
    ADD_FAILURE();
  } catch (const EStoreEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), kErrorSqlParse);
    EXPECT_EQ(e.ContextMessage(), "Internal error: Column \"Qty\" specified illegally");
    EXPECT_EQ(e.Line(), 0);
  }
}

// The values cannot be predicted, so twenty draws are checked against the bounds: RAND() lies in
// [0, 1), and RAND(10) is a whole number from 0 to 9.
TEST_F(EvaluatorTest, RandomNumbersStayInTheirRange) {
  for (int i = 0; i < 20; ++i) {
    const double fraction = NumberOf("RAND()");
    EXPECT_GE(fraction, 0);
    EXPECT_LT(fraction, 1);
    const double whole = NumberOf("RAND(10)");
    EXPECT_EQ(whole, std::floor(whole));
    EXPECT_GE(whole, 0);
    EXPECT_LT(whole, 10);
  }
}

TEST_F(EvaluatorTest, FullTextSearchGoesToTheColumnsCursor) {
  EXPECT_EQ(NumberOf("TEXTSEARCH('sm*' IN Name)"), 1);
  ASSERT_EQ(cursor_.calls.size(), 1u);
  // The cursor logs the column's name, its current value and the search pattern, so the evaluator
  // must have read the column before asking.
  EXPECT_EQ(cursor_.calls[0], "7 Name Smith sm*");
  EXPECT_EQ(NumberOf("TEXTOCCURS('sm*' IN Name)"), 3);
  EXPECT_EQ(NumberOf("LASTAUTOINC('Orders')"), 0) << "a filter has no source table";

  TTreeHolder tree(Tree("TEXTSEARCH('x' IN Name)"));
  // The link is removed from the column argument after the tree is built, which is why this case
  // evaluates the tree itself instead of going through NumberOf. The search must then give 0
  // without touching the cursor.
  tree->Arguments[1]->SourceLink = nullptr;
  TTreeHolder result(EvaluateExpression(tree.Get(), nullptr, this, ReadColumn, 0));
  EXPECT_EQ(ReadLE<uint16_t>(result->Value()), 0) << "no cursor to search without a source link";
}

// A query that answers membership questions from a flag and notes what it was asked, so a test can
// steer the result of IN (SELECT ...) and see the outer value passed to it.
class FakeQuery : public IExprQuery {
 public:
  void AddSubQuery(IExprQuery*) override {}
  void ParseStatement(IExprQuery*, TExpressionParser&) override {}
  // Makes a column a four-byte integer, the form in which SubQueryContains reads the outer value.
  bool ResolveColumn(TExpToken* Node) override {
    Node->DataType = kTypeInteger;
    Node->SetDataSize(4);
    return true;
  }
  bool SubQueryContains(const TExpToken& Value) override {
    asked.push_back(std::to_string(ReadLE<int32_t>(Value.Value())));
    return contains;
  }
  // The cursor is a member, so the returned pointer is valid as long as the query lives and must
  // not be freed by the caller.
  IExprSourceLink* AddSourceTable(const std::string&) override { return &cursor; }
  std::vector<std::string> asked;  // the outer values, as integers
  bool contains = false;
  TFakeCursor cursor;
};

TEST_F(EvaluatorTest, SqlSourcesAndSubQueries) {
  FakeQuery query;
  // The fixture holds a plain pointer to this local query, which has to outlive the evaluations
  // that use it.
  query_ = &query;
  EXPECT_EQ(NumberOf("IDENT_CURRENT('Orders')"), 41);

  // The tree is put together by hand, because a parsed SELECT would need an SQL layer to read it.
  // Its result type and size must therefore be set here as well; the evaluator writes the two-byte
  // boolean into that space.
  TTreeHolder in(Call(kKindExtended, kOpNotInSelect, "NOT IN",
                      {Column("Qty", kTypeInteger, 4), Node(kKindSubQuery, 0, "SELECT")}));
  in->Arguments[1]->SubQuery = &query;
  in->DataType = kTypeBoolean;
  in->SetDataSize(2);
  TTreeHolder none(EvaluateExpression(in.Get(), nullptr, this, ReadColumn, 0));
  EXPECT_EQ(ReadLE<uint16_t>(none->Value()), 1);
  ASSERT_EQ(query.asked.size(), 1u);
  EXPECT_EQ(query.asked[0], "5") << "the sub-query is asked for the outer value";
  // The same tree is evaluated again with the opposite answer, which turns NOT IN from 1 to 0.
  query.contains = true;
  TTreeHolder some(EvaluateExpression(in.Get(), nullptr, this, ReadColumn, 0));
  EXPECT_EQ(ReadLE<uint16_t>(some->Value()), 0);
}

// Evaluations whose nodes come from a cache of their own, as a cursor tests its records.
class CachedEvaluatorTest : public TRecordTest {
 protected:
  // A column read without recording the read, so that several threads may read at once.
  static void ReadColumnQuietly(void* Data, const void*, TExpToken* Result) {
    // The object is reached through a const pointer and looked up with at(), so this reader
    // changes nothing in the fixture; a name that has no field raises std::out_of_range.
    const auto* test = static_cast<const CachedEvaluatorTest*>(Data);
    const TField& field = test->fields_.at(Result->ColumnName);
    // Clears the whole buffer, not just the bytes about to be written: a node from a cache may
    // hold an earlier, longer value whose tail would remain after a short text.
    std::memset(Result->Value(), 0, Result->ValueCapacity());
    Result->IsNull = field.value.empty() ? 1 : 0;
    if (!field.value.empty()) std::memcpy(Result->Value(), field.value.data(), field.value.size());
  }

  // Qty is computed by evaluating nested_ through the same cache, as a calculated field is while
  // a filter is being tested; other columns are read.
  static void ReadNestedColumn(void* Data, const void* Record, TExpToken* Result) {
    auto* test = static_cast<CachedEvaluatorTest*>(Data);
    if (Result->ColumnName != "Qty") {
      ReadColumnQuietly(Data, Record, Result);
      return;
    }
    // The inner evaluation uses the quiet reader. With this callback, a nested expression that
    // itself names Qty would call itself without end.
    const TPoolToken value =
        EvaluateExpression(test->nested_, nullptr, test, ReadColumnQuietly, 0, test->cache_);
    Result->IsNull = value->IsNull;
    // The four bytes are copied while value still holds its node; at the end of the function the
    // node returns to the cache and may be reused.
    std::memcpy(Result->Value(), value->Value(), 4);
  }

  // Compares the entire buffers, including the bytes behind the value, so remains of an earlier
  // use of a cached node show up as a difference.
  static void ExpectSameValue(const TExpToken& Actual, const TExpToken& Expected,
                              const std::string& Case) {
    EXPECT_EQ(Actual.Kind, Expected.Kind) << Case;
    EXPECT_EQ(Actual.IsNull, Expected.IsNull) << Case;
    EXPECT_EQ(Actual.DataType, Expected.DataType) << Case;
    EXPECT_EQ(Actual.Scale, Expected.Scale) << Case;
    EXPECT_EQ(Actual.DataSize(), Expected.DataSize()) << Case;
    // The capacities must agree before memcmp, or it would read past the smaller buffer; hence
    // ASSERT and not EXPECT.
    ASSERT_EQ(Actual.ValueCapacity(), Expected.ValueCapacity()) << Case;
    EXPECT_EQ(std::memcmp(Actual.Value(), Expected.Value(), Actual.ValueCapacity()), 0) << Case;
  }

  // Borrowed from a holder in the test; the fixture does not free it.
  TExpToken* nested_ = nullptr;
  TTokenCache cache_;
};

// Each text is evaluated twice both without and with the cache. The uncached result is the
// reference for the cached one, and an equal spare count after both rounds shows that the second
// neither lost a node nor left additional ones behind.
TEST_F(CachedEvaluatorTest, ACacheGivesThePoolsValuesAndGetsEveryNodeBack) {
  SetNull("Paid");
  // Values that outgrow a node's initial buffer free their nodes instead of keeping them.
  const struct {
    // True where the 700 characters of Long take part in the value; the spare count is not checked
    // for these.
    const char* text;
    bool grows;
  } cases[] = {
      {"Qty + 1", false},
      {"Qty * 2 > 9 AND Name LIKE 'S%'", false},
      {"Paid OR Qty = 5", false},
      {"-Qty", false},
      {"NOT (Qty > 1)", false},
      {"Qty BETWEEN 1 AND 5", false},
      {"Name NOT IN ('Jones', 'Smith')", false},
      {"'a' > IF(Paid, 'x', NULL)", false},
      {"Name + '!' + Name", false},
      {"Long + 'y'", true},
      {"SUBSTRING(Long, 690)", true},
      {"UPPER(Name)", false},
      {"COALESCE(Paid, FALSE)", false},
      {"IF(Qty > 1, 'many', 'few')", false},
      {"CAST(Qty AS VARCHAR(5))", false},
  };
  for (const auto& c : cases) {
    TTreeHolder tree(Tree(c.text));
    size_t spares = 0;
    // The second round takes the nodes the first one gave back.
    for (int round = 0; round < 2; ++round) {
      TTreeHolder pooled(EvaluateExpression(tree.Get(), nullptr, this, ReadColumn, 0));
      {
        // The inner scope returns the result node to the cache before the spares are counted;
        // counted inside it, the total would be one short.
        const TPoolToken cached =
            EvaluateExpression(tree.Get(), nullptr, this, ReadColumn, 0, cache_);
        ExpectSameValue(*cached, *pooled, c.text);
      }
      if (round == 0) spares = cache_.SpareCount();
      if (!c.grows) EXPECT_EQ(cache_.SpareCount(), spares) << c.text << ": every node comes back";
    }
  }
}

// A condition holds just when the value EvaluateExpression gives it is true (not NULL, a boolean,
// not zero), for every record: the same columns read in the same order (an AND reads its right
// operand first and its left one only when that is true), and every node back in the cache.
TEST_F(CachedEvaluatorTest, AConditionHoldsJustWhenItsValueIsTrue) {
  const char* const conditions[] = {
      "Qty > 1", "Qty < 1", "Qty = 5", "Qty <> 5", "Qty >= 5", "Qty <= 4", "Qty > 4.5",
      "Name = 'Smith'", "Name <> 'Smith'", "Name > 'Adams'", "Name < 'Adams'", "Paid",
      "Paid = TRUE", "Paid AND Qty > 1", "Qty > 1 AND Paid", "TRUE AND Paid",
      "Qty > 1 AND Qty < 9 AND Name = 'Smith'", "Qty > 1 AND (Qty < 9 AND Paid)",
      "(Qty > 1 AND Paid) AND Name LIKE 'S%'", "Paid OR Qty > 1", "NOT (Qty > 1)",
      "Qty + 1 > 5", "Qty BETWEEN 1 AND 5", "Qty IN (1, 5)", "Name LIKE 'S%'",
  };
  const struct {
    const char* Name;
    // Changes one field of the record that the loop has just filled with its usual values.
    std::function<void()> Set;
  } records[] = {
      {"as made", [] {}},
      {"Qty zero", [this] { SetInt("Qty", 0); }},
      {"Qty NULL", [this] { SetNull("Qty"); }},
      {"Paid false", [this] { SetBool("Paid", false); }},
      {"Paid NULL", [this] { SetNull("Paid"); }},
      {"Name NULL", [this] { SetNull("Name"); }},
  };
  for (const auto& record : records) {
    // Restores all three fields first, since a record's setter changes one of them and would
    // otherwise carry over into the next record.
    SetText("Name", "Smith", 21);
    SetInt("Qty", 5);
    SetBool("Paid", true);
    record.Set();
    for (const char* text : conditions) {
      SCOPED_TRACE(std::string(record.Name) + ": " + text);
      TTreeHolder tree(Tree(text, true));
      read_.clear();
      bool expected = false;
      {
        const TPoolToken value = EvaluateExpression(tree.Get(), nullptr, this, ReadColumn, 0, cache_);
        // The definition of "holds" that ExpressionHolds must match, spelled out on the full
        // value. The first byte is the low byte of the two-byte boolean.
        expected = value->IsNull == 0 && value->DataType == kTypeBoolean && value->Value()[0] != 0;
      }
      // The reads of the full evaluation are kept and read_ is emptied, so the second list
      // contains just what ExpressionHolds asked for.
      const std::vector<std::string> expectedReads = read_;
      const size_t spares = cache_.SpareCount();
      read_.clear();
      EXPECT_EQ(ExpressionHolds(tree.Get(), nullptr, this, ReadColumn, 0, cache_), expected);
      EXPECT_EQ(read_, expectedReads);
      EXPECT_EQ(cache_.SpareCount(), spares);
    }
  }
}

// A comparison of values that cannot be compared leaves the node's own value: a condition holds
// as that value is, whatever the node holds.
TEST_F(CachedEvaluatorTest, AComparisonThatCannotBeMadeHoldsAsItsNodesOwnValue) {
  // The value 2 makes sure that a condition holds for a nonzero boolean and not merely for 1.
  for (const uint16_t own : {uint16_t{0}, uint16_t{1}, uint16_t{2}}) {
    SCOPED_TRACE(own);
    TExpToken* blob = Node(kKindConstant, 0, "blob");
    blob->DataType = kTypeBlob;
    blob->SetDataSize(4);
    TTreeHolder tree(Binary(kOpLess, "<", blob, IntConst(3)));
    tree.Get()->DataType = kTypeBoolean;
    tree.Get()->SetDataSize(2);
    WriteLE<uint16_t>(tree.Get()->Value(), own);
    // Confirms the premise of the test: a blob and an integer have no comparison outcome, so the
    // evaluator has nothing to overwrite the node's value with.
    ASSERT_FALSE(ComparisonOutcome(kOpLess, *blob, *tree.Get()->Right, 0).has_value());
    bool expected = false;
    {
      const TPoolToken value = EvaluateExpression(tree.Get(), nullptr, this, ReadColumn, 0, cache_);
      expected = value->IsNull == 0 && value->DataType == kTypeBoolean && value->Value()[0] != 0;
    }
    EXPECT_EQ(expected, own != 0);
    EXPECT_EQ(ExpressionHolds(tree.Get(), nullptr, this, ReadColumn, 0, cache_), expected);
    // As the right operand of an AND, whose value is then the left one's.
    TTreeHolder both(Binary(kOpAnd, "AND", IntConst(1), tree.Get()));
    // The AND node now owns the comparison. Without giving up this pointer, both holders would
    // free the same node.
    tree.Ref() = nullptr;
    both.Get()->DataType = kTypeBoolean;
    both.Get()->SetDataSize(2);
    {
      const TPoolToken value = EvaluateExpression(both.Get(), nullptr, this, ReadColumn, 0, cache_);
      expected = value->IsNull == 0 && value->DataType == kTypeBoolean && value->Value()[0] != 0;
    }
    EXPECT_EQ(ExpressionHolds(both.Get(), nullptr, this, ReadColumn, 0, cache_), expected);
  }
}

// Reading Qty evaluates the inner tree while nodes of the outer one are still in use, so the cache
// must hand out others. The inner tree gives 5 + 1 = 6, and the outer one then computes 6 * 10 + 6
// minus the 6 characters of "Smithx", which is 60.
TEST_F(CachedEvaluatorTest, AnEvaluationInsideAColumnOfAnotherTakesFurtherNodes) {
  TTreeHolder inner(Tree("Qty + 1"));
  nested_ = inner.Get();
  TTreeHolder outer(Tree("Qty * 10 + Qty - LENGTH(Name + 'x')"));
  for (int round = 0; round < 2; ++round) {
    const TPoolToken value =
        EvaluateExpression(outer.Get(), nullptr, this, ReadNestedColumn, 0, cache_);
    EXPECT_EQ(value->IsNull, 0);
    EXPECT_EQ(ReadLE<int32_t>(value->Value()), 6 * 10 + 6 - 6) << round;
  }
}

// The tree is shared and must not be written by an evaluation, while each thread has its own
// cache. The quiet reader is needed because ReadColumn records into read_, which both threads
// would change at once.
TEST_F(CachedEvaluatorTest, OneTreeEvaluatesOnTwoThreadsWithACacheEach) {
  TTreeHolder tree(Tree("Qty * 2 + 1 > 9 AND Name LIKE 'S%' AND Qty IN (1, 5, 7)"));
  int wrong[2] = {0, 0};
  auto evaluate = [&](int Thread) {
    TTokenCache cache;
    for (int i = 0; i < 200; ++i) {
      const TPoolToken value =
          EvaluateExpression(tree.Get(), nullptr, this, ReadColumnQuietly, 0, cache);
      // Each thread counts in its own element, and the counts are compared after join. For this
      // record the condition is true: 5 * 2 + 1 = 11 is above 9, Smith starts with S, and 5 is in
      // the list.
      if (value->IsNull != 0 || ReadLE<uint16_t>(value->Value()) != 1) ++wrong[Thread];
    }
  };
  std::thread other(evaluate, 1);
  evaluate(0);
  other.join();
  EXPECT_EQ(wrong[0], 0);
  EXPECT_EQ(wrong[1], 0);
}

// The target's type and size rule the cast: a string of size 4 has room for three characters and
// the zero byte, so the blob "abcdef" is cut to "abc".
TEST_F(EvaluatorTest, CastValueKeepsTheResultsTypeAndSize) {
  TExpToken result;
  result.DataType = kTypeString;
  result.SetDataSize(4);
  TExpToken blob;
  blob.DataType = kTypeBlob;
  blob.SetDataSize(7);
  std::memcpy(blob.Value(), "abcdef", 7);
  CastValue(result, blob);
  EXPECT_STREQ(reinterpret_cast<const char*>(result.Value()), "abc");

  // A blob target without a size takes over the size of its source, zero byte included.
  TExpToken toBlob;
  toBlob.DataType = kTypeBlob;
  CastValue(toBlob, blob);
  EXPECT_EQ(toBlob.DataSize(), 7);

  TExpToken boolean;
  boolean.DataType = kTypeBoolean;
  boolean.SetDataSize(2);
  TExpToken five;
  five.DataType = kTypeInteger;
  five.SetDataSize(4);
  WriteLE<int32_t>(five.Value(), 5);
  // A number other than zero becomes exactly 1 as a boolean, so 5 is not copied through.
  CastValue(boolean, five);
  EXPECT_EQ(ReadLE<uint16_t>(boolean.Value()), 1);
}

}  // namespace
}  // namespace expression_eval_test
}  // namespace tablestore
