/*
 * Checks how TExpressionParser turns a text into tokens and an expression tree, and what it
 * reports when the text is wrong. Start sets the error context, gives the parser its text and
 * loads the first token, because ParseExpression begins at the current token; the tests then
 * compare rendered trees, node fields or error messages and positions. Long IN lists have their
 * own helpers, which read kept constants and ordinary nodes into the same form. The SQL tests at
 * the end add a fake statement and query to follow sub-selects, their ownership and the numbering
 * of parameters.
 */
#include "tablestore/expr/expression_parser.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/clock.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/expr/tests/expr_test_support.h"
#include "tablestore/expr/token_values.h"
#include "tablestore/storage/lib/safe_object.h"
#include "tablestore/storage/store_engine_error.h"

namespace tablestore {
namespace {

using namespace expr_test;

// A filter parser over one text, as the filter layer sets it up.
class ParserTest : public TEngineTest {
 protected:
  // One parser serves several texts within a test, so a call sets the whole context again and
  // replaces the text and position of the last one.
  void Start(const std::string& Text, int32_t Line = 1, int32_t Column = 1) {
    parser_.ErrorCode = kErrorInvalidFilter;
    parser_.TableName = "Customer";
    parser_.Context = "filter expression";
    parser_.SetExpression(Text, Line, Column);
    // Moves onto the first token. This already scans, so a bad first token raises here and not in
    // ParseExpression.
    parser_.NextToken();
  }

  // The tree of a whole text, rendered.
  std::string Parse(const std::string& Text, uint8_t Flags = kParsePredicates) {
    Start(Text);
    TTreeHolder tree(parser_.ParseExpression(Flags));
    return Render(tree.Get());
  }

  // The engine error a text raises.
  EStoreEngineError ParseError(const std::string& Text, uint8_t Flags = kParsePredicates) {
    try {
      // Start belongs inside the try block, since a text such as 'abc without its closing quote
      // fails while its first token is read.
      Start(Text);
      TTreeHolder tree(parser_.ParseExpression(Flags));
    } catch (const EStoreEngineError& e) {
      return e;
    }
    ADD_FAILURE() << "no error for " << Text;
    // Gives the caller an error with code 0 to compare after the failure has been recorded; the
    // test goes on instead of stopping.
    return EStoreEngineError(0, EngineErrorContext());
  }

  // Built without a statement, as filters have no sub-selects or parameters to register.
  TExpressionParser parser_{nullptr};
};

// A single-character token has the character itself as its type, taken as unsigned, so 0xFF is 255
// and not negative. Two minus signs together start a comment: "Amount--x" is one token, "Amount -
// -x" is four. A dollar sign may continue an identifier but not begin one.
TEST_F(ParserTest, TokensOfTheScanner) {
  const struct {
    const char* text;
    // The number scanner is generous: "1.2.3" and "1e" are each one float token, and whether they
    // are numbers is decided later by the parser. A minus sign is not part of a number unless it
    // follows the exponent letter, so "12-3" is three tokens while "1.5E-3" is one.
    std::vector<std::pair<uint8_t, std::string>> tokens;
  } cases[] = {
      {"Amount--x", {{kTokenIdentifier, "Amount"}}},
      {"Amount - -x", {{kTokenIdentifier, "Amount"}, {'-', "-"}, {'-', "-"}, {1, "x"}}},
      {"a/*x*/b", {{kTokenIdentifier, "a"}, {kTokenIdentifier, "b"}}},
      {"'It''s'", {{kTokenString, "It's"}}},
      {"[My Column]", {{kTokenBracketName, "My Column"}}},
      {"[a]]", {{kTokenBracketName, "a"}, {']', "]"}}},
      {"\"q\"\"x\"", {{kTokenQuotedName, "q\"x"}}},
      {"#65 #", {{kTokenCharCode, "#65"}, {kTokenCharCode, "#"}}},
      {"1.5E-3 .5 5.", {{kTokenFloat, "1.5E-3"}, {kTokenFloat, ".5"}, {kTokenFloat, "5."}}},
      {"1+2", {{kTokenInteger, "1"}, {'+', "+"}, {kTokenInteger, "2"}}},
      {"12-3 1.2.3 1e",
       {{kTokenInteger, "12"},
        {'-', "-"},
        {kTokenInteger, "3"},
        {kTokenFloat, "1.2.3"},
        {kTokenFloat, "1e"}}},
      {"a$b!c@ $a", {{kTokenIdentifier, "a$b!c@"}, {'$', "$"}, {kTokenIdentifier, "a"}}},
      {"\xC9t\xE9 _x1", {{kTokenIdentifier, "\xC9t\xE9"}, {kTokenIdentifier, "_x1"}}},
      {"\xFF", {{0xFF, "\xFF"}}},
  };
  for (const auto& c : cases) {
    Start(c.text);
    for (const auto& [type, text] : c.tokens) {
      EXPECT_EQ(parser_.TokenType(), type) << c.text;
      EXPECT_EQ(parser_.TokenText(), text) << c.text;
      parser_.NextToken();
    }
    // The end must follow directly, otherwise a surplus token would go unnoticed.
    EXPECT_EQ(parser_.TokenType(), kTokenEnd) << c.text;
  }
}

TEST_F(ParserTest, PositionsCountLinesAndTheStartingColumn) {
  Start("x\n  y\r\nz\rw", 3, 10);
  EXPECT_EQ(parser_.Line(), 3);
  EXPECT_EQ(parser_.TokenColumn(), 10);
  parser_.NextToken();
  EXPECT_EQ(parser_.Line(), 4);
  EXPECT_EQ(parser_.TokenColumn(), 3);
  parser_.NextToken();
  EXPECT_EQ(parser_.Line(), 5);
  EXPECT_EQ(parser_.TokenColumn(), 1);
  parser_.NextToken();
  EXPECT_EQ(parser_.Line(), 6);
  EXPECT_EQ(parser_.TokenColumn(), 1);

  // A comment's line breaks count too.
  Start("/* a\n b */ x -- c\n y");
  EXPECT_EQ(parser_.Line(), 2);
  EXPECT_EQ(parser_.TokenColumn(), 7);
  parser_.NextToken();
  EXPECT_EQ(parser_.Line(), 3);
  EXPECT_EQ(parser_.TokenColumn(), 2);

  // A start position near the largest number stops there instead of wrapping.
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  // y would lie three columns further than the start and is held at the largest number. The line
  // stays there too after the break, while the column starts again at 1.
  Start("x  y\nz", kMax, kMax - 1);
  EXPECT_EQ(parser_.TokenColumn(), kMax - 1);
  parser_.NextToken();
  EXPECT_EQ(parser_.TokenColumn(), kMax);
  parser_.NextToken();
  EXPECT_EQ(parser_.Line(), kMax);
  EXPECT_EQ(parser_.TokenColumn(), 1);
  // ParseError starts at 1:1, so a lambda catches the error here instead. The expression is
  // missing after the end of the text, whose column must also be held at the limit.
  const EStoreEngineError error = [&] {
    try {
      Start("a = ", 1, kMax);
      TTreeHolder tree(parser_.ParseExpression(kParsePredicates));
    } catch (const EStoreEngineError& e) {
      return e;
    }
    return EStoreEngineError(0, EngineErrorContext());
  }();
  EXPECT_EQ(error.ErrorCode(), kErrorInvalidFilter);
  EXPECT_EQ(error.Column(), kMax);
}

TEST_F(ParserTest, TextsOfTokensAndMarks) {
  Start("SELECT  a +\r\n b  FROM t");
  parser_.NextToken();
  // Both marks are set at the token a, after SELECT has been passed.
  parser_.MarkStart();
  parser_.MarkNodeStart();
  parser_.NextToken();
  EXPECT_EQ(parser_.RawTokenText(), "+");
  // The node text runs from the mark through the current token, the plus sign included.
  EXPECT_EQ(parser_.NodeText(), "a +");
  parser_.NextToken();
  parser_.NextToken();
  // The text since the mark stops before the current token FROM and drops the blanks in front of
  // it. The line break and the space after the plus sign shrink to one space.
  EXPECT_EQ(parser_.TextSinceMark(), "a + b");
  // Keywords match without regard to case but have to match in full, so neither a shorter nor a
  // longer word will do.
  EXPECT_TRUE(parser_.IsKeyword("from"));
  EXPECT_FALSE(parser_.IsKeyword("FRO"));
  EXPECT_FALSE(parser_.IsKeyword("FROMS"));
}

TEST_F(ParserTest, ScannerErrors) {
  const struct {
    const char* text;
    const char* message;
    int32_t line, column;
  } cases[] = {
      {"a /* x", "Missing / in filter expression", 1, 7},
      {"'abc", "Expected ' but instead found 'ab in filter expression", 1, 1},
      {"x = 'ab\ncd'", "Expected ' but instead found 'a in filter expression", 1, 5},
      {"[abc", "Expected ] but instead found [ab in filter expression", 1, 1},
      {"\"abc", "Expected \" but instead found \"ab in filter expression", 1, 1},
  };
  for (const auto& c : cases) {
    const EStoreEngineError e = ParseError(c.text);
    EXPECT_EQ(e.ErrorCode(), kErrorInvalidFilter) << c.text;
    EXPECT_EQ(e.ContextMessage(), c.message) << c.text;
    EXPECT_EQ(e.Line(), c.line) << c.text;
    EXPECT_EQ(e.Column(), c.column) << c.text;
  }
}

// To finish a constant the parser moves on to the next token, and here that token fails to scan.
// The error therefore arrives after the constant itself has been read, when a node for it may
// exist that no caller has received yet.
TEST_F(ParserTest, AScannerErrorAfterAConstantLeavesNoNodes) {
  for (const char* text : {"TRUE 'x", "NULL 'x", "'a' 'b", "#65 'x", "1 'x", "CURRENT_DATE 'x"}) {
    EXPECT_EQ(ParseError(text).ContextMessage(),
              "Expected ' but instead found ' in filter expression")
        << text;
  }
}

// ContextMessage gives just the part about the expression; Message adds the error number, the
// table name from Start and the position. The closing parenthesis is the eighth character.
TEST_F(ParserTest, TheFilterErrorMessageNamesTableLineAndColumn) {
  const EStoreEngineError e = ParseError("Name = )");
  EXPECT_EQ(e.Message(),
            "Store Engine Error # 10051 Filter error for the table 'Customer' - Expected "
            "expression but instead found ) in filter expression at line 1, column 8");
}

// NOT binds more tightly than AND, and AND more tightly than OR. MOD stands on one level with *
// and /, and || on one level with +, each read from the left: a MOD 2 / 3 is /(MOD(a,2),3).
// Comparisons do not chain, so "a = b = d" ends after a = b and leaves the rest unread. IS NULL
// becomes a comparison whose right operand is a NULL constant.
TEST_F(ParserTest, Precedence) {
  const struct {
    const char* text;
    const char* tree;
  } cases[] = {
      {"Amount > 10 AND Amount < 20 OR Name = 'x'",
       "OR(AND(>(Amount,10),<(Amount,20)),=(Name,'x'))"},
      {"NOT Paid AND Amount > 0", "AND(NOT(Paid),>(Amount,0))"},
      {"1 + 2 * 3", "+(1,*(2,3))"},
      {"10 - 4 - 3", "-(-(10,4),3)"},
      {"-2 * 3", "*(-(2),3)"},
      {"a MOD 2 / 3", "/(MOD(a,2),3)"},
      {"(a OR b) AND c", "AND(OR(a,b),c)"},
      {"a || b + c", "+(||(a,b),c)"},
      {"a < > b", "< >(a,b)"},
      {"a >< b", "><(a,b)"},
      {"a <= b", "<=(a,b)"},
      {"a >= b", ">=(a,b)"},
      {"a = b = d", "=(a,b)"},
      {"Name = 'x' garbage", "=(Name,'x')"},
      {"NOT NOT x", "NOT(NOT)"},
      {"Name LIKE 'A%' ESCAPE '\\'", "LIKE(Name,'A%','\\')"},
      {"City IN ('Rome', 'Oslo')", "IN(City,'Rome','Oslo')"},
      {"City NOT IN ('Rome')", "NOT IN ((City,'Rome')"},
      {"x NOT LIKE 'a%'", "NOT LIKE 'a%'(x,'a%')"},
      {"x BETWEEN 1 AND 2 + 3", "BETWEEN(x,1,+(2,3))"},
      {"x IS NULL", "IS NULL(x,NULL)"},
      {"x IS NOT NULL", "IS NOT NULL(x,NULL)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.text), c.tree) << c.text;

  // The rendered tree shows operators as they were written, so the code is checked separately: <>
  // and IS NOT NULL share kOpNotEqual.
  Start("a <> b");
  TTreeHolder notEqual(parser_.ParseExpression(kParsePredicates));
  EXPECT_EQ(notEqual->Code, kOpNotEqual);
  Start("x IS NOT NULL");
  TTreeHolder isNotNull(parser_.ParseExpression(kParsePredicates));
  EXPECT_EQ(isNotNull->Code, kOpNotEqual);
  EXPECT_EQ(isNotNull->Right->IsNull, 1);
  Start("Name = 'x' garbage");
  TTreeHolder stopped(parser_.ParseExpression(kParsePredicates));
  // The parser stops at the first token that cannot continue the expression and leaves it current.
  // Whether anything may follow is for the caller to decide.
  EXPECT_TRUE(parser_.IsKeyword("garbage"));
}

TEST_F(ParserTest, NodeKindsCodesAndPositions) {
  Start("  a\n  + SUM(b)");
  TTreeHolder tree(parser_.ParseExpression(kParseAggregates));
  EXPECT_EQ(tree->Kind, kKindBinary);
  EXPECT_EQ(tree->Code, kOpAdd);
  EXPECT_EQ(tree->SourceLine, 2);
  EXPECT_EQ(tree->SourceColumn, 3);
  EXPECT_EQ(tree->Left->Kind, kKindColumn);
  EXPECT_EQ(tree->Left->ColumnName, "a");
  EXPECT_EQ(tree->Left->SourceColumn, 3);
  EXPECT_EQ(tree->Right->Kind, kKindFunction);
  EXPECT_EQ(tree->Right->Code, kFnSum);
  EXPECT_EQ(tree->Right->SourceColumn, 5);
}

TEST_F(ParserTest, Literals) {
  // Sizes of strings include the zero byte, so 'ab' takes 3, and the empty string has size 1 but
  // is NULL. A whole number gets the smallest type that holds it: 2147483647 is an integer, one
  // more is a largeint, and 12345678901234567890, too large for signed 64 bits, becomes a float.
  // CURRENT_GUID has 38 characters and the zero byte.
  struct Case {
    const char* text;
    uint8_t type;
    int32_t size;
    bool null;
  } cases[] = {
      {"''", kTypeString, 1, true},
      {"'ab'", kTypeString, 3, false},
      {"#65", kTypeString, 2, false},
      {"#0065", kTypeString, 2, false},
      {"2147483647", kTypeInteger, 4, false},
      {"2147483648", kTypeLargeInt, 8, false},
      {"12345678901234567890", kTypeFloat, 8, false},
      {"1.5", kTypeFloat, 8, false},
      {"TRUE", kTypeBoolean, 2, false},
      {"false", kTypeBoolean, 2, false},
      {"NULL", kTypeUnknown, 0, true},
      {"CURRENT_GUID", kTypeString, 39, false},
  };
  for (const auto& c : cases) {
    Start(c.text);
    TTreeHolder node(parser_.ParseExpression(kParsePredicates));
    EXPECT_EQ(node->Kind, kKindConstant) << c.text;
    EXPECT_EQ(node->DataType, c.type) << c.text;
    EXPECT_EQ(node->DataSize(), c.size) << c.text;
    EXPECT_EQ(node->IsNull != 0, c.null) << c.text;
  }
  // The digits after # are a decimal character code, and leading zeros do not change it.
  for (const char* text : {"#65", "#0065"}) {
    Start(text);
    TTreeHolder character(parser_.ParseExpression(kParsePredicates));
    EXPECT_STREQ(reinterpret_cast<const char*>(character->Value()), "A") << text;
  }
  Start("2147483648");
  TTreeHolder large(parser_.ParseExpression(kParsePredicates));
  EXPECT_EQ(ReadLE<int64_t>(large->Value()), 2147483648LL);
  Start("TRUE");
  TTreeHolder truth(parser_.ParseExpression(kParsePredicates));
  EXPECT_EQ(ReadLE<uint16_t>(truth->Value()), 1);
}

TEST_F(ParserTest, CurrentValuesComeFromTheClock) {
  // Fixes the current time while this object lives, so that the three values can be compared
  // exactly.
  const TScopedClock clock(EncodeDate(2005, 1, 1) + EncodeTime(10, 30, 5, 250));
  Start("CURRENT_DATE()");
  TTreeHolder date(parser_.ParseExpression(kParsePredicates));
  EXPECT_EQ(date->DataType, kTypeDate);
  EXPECT_EQ(ReadLE<int32_t>(date->Value()), DateTimeToTimeStamp(EncodeDate(2005, 1, 1)).Date);
  // The empty parentheses are optional and leave no trace in the node's text.
  EXPECT_EQ(Render(date.Get()), "CURRENT_DATE");
  Start("CURRENT_TIME");
  TTreeHolder time(parser_.ParseExpression(kParsePredicates));
  // A time is held as milliseconds since midnight: 10:30:05.250 is 37805250.
  EXPECT_EQ(ReadLE<int32_t>(time->Value()), ((10 * 60 + 30) * 60 + 5) * 1000 + 250);
  Start("CURRENT_TIMESTAMP");
  TTreeHolder stamp(parser_.ParseExpression(kParsePredicates));
  EXPECT_EQ(stamp->DataType, kTypeTimestamp);
  // A timestamp is one double, the day number times the 86400000 milliseconds of a day plus the
  // time of that day.
  EXPECT_DOUBLE_EQ(ReadLE<double>(stamp->Value()),
                   DateTimeToTimeStamp(EncodeDate(2005, 1, 1)).Date * 86400000.0 +
                       ((10 * 60 + 30) * 60 + 5) * 1000 + 250);
}

TEST_F(ParserTest, GrammarErrors) {
  const struct {
    const char* text;
    // The constructs the parser may accept for this text. With 0 even LIKE, NOT LIKE and IS NULL
    // are refused; SUM, a parameter, a qualified name and a sub-select need flags of their own
    // beyond kParsePredicates.
    uint8_t flags;
    const char* message;
    // The column where the unexpected token starts, or the one behind the text when something is
    // missing: "Name = " has seven characters, so the error is at 8.
    int32_t column;
  } cases[] = {
      {"Name = ", kParsePredicates, "Missing expression in filter expression", 8},
      {"#256", kParsePredicates,
       "Expected character constant but instead found #256 in filter expression", 1},
      {"#", kParsePredicates,
       "Expected character constant but instead found # in filter expression", 1},
      {"#99999999999", kParsePredicates,
       "Expected character constant but instead found #99999999999 in filter expression", 1},
      {"1e", kParsePredicates,
       "Expected numeric expression but instead found 1e in filter expression", 1},
      {"SUM(Amount) > 0", kParsePredicates, "Invalid expression SUM found  in filter expression",
       1},
      {"Customer.Name = 'x'", kParsePredicates, "Invalid expression . found  in filter expression",
       9},
      {"*", kParsePredicates, "Invalid expression * found  in filter expression", 1},
      {"a = ?", kParsePredicates, "Invalid expression ? found  in filter expression", 5},
      {"x LIKE 'a'", 0, "Invalid expression LIKE found  in filter expression", 3},
      {"x NOT LIKE 'a'", 0, "Invalid expression NOT LIKE 'a' found  in filter expression", 3},
      {"x IS NULL", 0, "Invalid expression IS NULL found  in filter expression", 3},
      {"x IN (SELECT y FROM t)", kParsePredicates,
       "Invalid expression SELECT found  in filter expression", 7},
      {"x IS FOO", kParsePredicates,
       "Expected NULL or NOT but instead found FOO in filter expression", 6},
      {"x IS NOT FOO", kParsePredicates, "Expected NULL but instead found FOO in filter expression",
       10},
      {"x NOT FOO", kParsePredicates,
       "Expected expression but instead found FOO in filter expression", 7},
      {"x BETWEEN 1 OR 2", kParsePredicates,
       "Expected AND but instead found OR in filter expression", 13},
      {"x IN 1", kParsePredicates, "Expected ( but instead found 1 in filter expression", 6},
      {"x IN (1, 2", kParsePredicates, "Missing ) in filter expression", 11},
      {"a | b", kParsePredicates, "Expected | but instead found b in filter expression", 5},
      {"UPPER x", kParsePredicates, "Expected ( but instead found x in filter expression", 7},
      {"POS('a' 'b')", kParsePredicates,
       "Expected IN or , but instead found 'b' in filter expression", 9},
      {"TRIM(x FROM y)", kParsePredicates,
       "Expected LEADING, TRAILING, or BOTH but instead found x in filter expression", 6},
      {"EXTRACT(YEARS FROM d)", kParsePredicates,
       "Expected YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND "
       "but instead found YEARS in filter expression",
       9},
      {"CAST(x AS FOO)", kParsePredicates,
       "Expected SQL data type but instead found FOO in filter expression", 11},
      {"CAST(x AS VARCHAR)", kParsePredicates,
       "Expected ( but instead found ) in filter expression", 18},
      {"MOD(a 2)", kParsePredicates, "Expected , but instead found 2 in filter expression", 7},
      {"IF(a THEN b c)", kParsePredicates,
       "Expected ELSE or , but instead found c in filter expression", 13},
  };
  for (const auto& c : cases) {
    const EStoreEngineError e = ParseError(c.text, c.flags);
    EXPECT_EQ(e.ContextMessage(), c.message) << c.text;
    EXPECT_EQ(e.Line(), 1) << c.text;
    EXPECT_EQ(e.Column(), c.column) << c.text;
  }
}

TEST_F(ParserTest, QualifiedNamesAndStars) {
  Start("[C:\\data\\Customer.DAT].Name = T.*", 1, 1);
  TTreeHolder tree(parser_.ParseExpression(kParsePredicates | kParseQualifiedNames | kParseStar));
  // A bracketed file name is reduced to its base name, without folder and extension, while Text
  // keeps what was written. The right side shows that a qualified star is a column named *.
  EXPECT_EQ(tree->Left->Qualifier, "Customer");
  EXPECT_EQ(tree->Left->ColumnName, "Name");
  EXPECT_EQ(tree->Left->Text, "[C:\\data\\Customer.DAT].Name");
  EXPECT_EQ(tree->Right->Qualifier, "T");
  EXPECT_EQ(tree->Right->ColumnName, "*");
  // COUNT accepts a star of its own accord; kParseStar is not among the flags here.
  Start("COUNT(*)");
  TTreeHolder count(parser_.ParseExpression(kParseAggregates));
  EXPECT_EQ(count->Arguments[0]->ColumnName, "*");
  // After the dot of a qualified name a string literal is refused, since an identifier has to
  // follow.
  EXPECT_EQ(ParseError("T.'x'", kParseQualifiedNames | kParsePredicates).ContextMessage(),
            "Expected identifier but instead found 'x' in filter expression");
}

TEST_F(ParserTest, FunctionSyntaxForms) {
  // Each tree gets a holder of its own, so two of them can be compared although the same parser is
  // restarted for the second.
  auto tree = [&](const std::string& Text) {
    Start(Text);
    return std::make_unique<TTreeHolder>(parser_.ParseExpression(kParsePredicates));
  };
  // Two spellings count as the same when their trees are equal, which shows that keywords such as
  // FROM and FOR are just another way to write the commas.
  auto same = [&](const std::string& A, const std::string& B) {
    auto a = tree(A);
    auto b = tree(B);
    return ExpressionsEqual(a->Get(), b->Get());
  };
  EXPECT_TRUE(same("SUBSTRING(Name FROM 2 FOR 3)", "SUBSTRING(Name, 2, 3)"));
  EXPECT_TRUE(same("SUBSTRING(Name FROM 2, 3)", "SUBSTRING(Name, 2, 3)"));
  EXPECT_TRUE(same("PI", "PI()"));
  EXPECT_TRUE(same("REPLACE('a' WITH 'b' IN Name)", "REPLACE('a', 'b', Name)"));
  EXPECT_TRUE(same("RAND(RANGE 10)", "RAND(10)"));

  // Where the name hides the meaning, the code tells it: TRIM with LEADING and with BOTH render
  // alike. LTRIM and ALLTRIM get the blank they remove as a first argument, and the length and
  // scale of a CAST become arguments behind its value. Names in brackets or double quotes are
  // columns, even if they spell SUM or PI.
  const struct {
    const char* text;
    const char* rendered;
    uint8_t code;
  } cases[] = {
      {"TRIM(LEADING '0' FROM Code)", "TRIM('0',Code)", kFnTrimLeading},
      {"TRIM(BOTH '0', Code)", "TRIM('0',Code)", kFnTrimBoth},
      {"LTRIM(Code)", "LTRIM(' ',Code)", kFnTrimLeading},
      {"ALLTRIM(Code)", "ALLTRIM(' ',Code)", kFnTrimBoth},
      {"EXTRACT(WEEK FROM d)", "EXTRACT(d)", kFnExtractWeek},
      {"CAST(Amount AS DECIMAL(10, 2))", "CAST(Amount,10,2)", kFnCast},
      {"CAST(x AS DECIMAL(10))", "CAST(x,10)", kFnCast},
      {"CAST(x AS CHAR(5))", "CAST(x,5)", kFnCast},
      {"ROUND(x TO 2)", "ROUND(x,2)", kFnRound},
      {"TRUNC(x)", "TRUNC(x)", kFnTruncate},
      {"IF(a > 1 THEN 'y' ELSE 'n')", "IF(>(a,1),'y','n')", kFnIf},
      {"IFNULL(a, 1, 2)", "IFNULL(a,1,2)", kFnIfNull},
      {"COALESCE(a, b, c)", "COALESCE(a,b,c)", kFnCoalesce},
      {"TEXTSEARCH('w' IN Memo)", "TEXTSEARCH('w',Memo)", kFnTextSearch},
      {"LASTAUTOINC('Orders')", "LASTAUTOINC('Orders')", kFnLastAutoInc},
      {"rand()", "rand", kFnRand},
      {"[SUM] + \"PI\"", "+([SUM],\"PI\")", kOpAdd},
  };
  for (const auto& c : cases) {
    auto node = tree(c.text);
    EXPECT_EQ(Render(node->Get()), c.rendered) << c.text;
    EXPECT_EQ((*node)->Code, c.code) << c.text;
  }

  // Some SQL type names give a base type and a subtype: MONEY is a float with kSubMoney, and
  // IDENTITY turns an integer into kSubAutoInc.
  auto cast = tree("CAST(x AS INTEGER IDENTITY)");
  EXPECT_EQ((*cast)->DataType, kTypeInteger);
  EXPECT_EQ((*cast)->SubType, kSubAutoInc);
  auto guid = tree("CAST(x AS GUID)");
  EXPECT_EQ((*guid)->SubType, kSubGuid);
  auto money = tree("CAST(x AS MONEY)");
  EXPECT_EQ((*money)->DataType, kTypeFloat);
  EXPECT_EQ((*money)->SubType, kSubMoney);
}

TEST_F(ParserTest, ParseDataTypeIsOptionalOnRequest) {
  Start("NAME");
  TExpToken node;
  // With the last argument true, a word that is no data type gives false instead of an error, and
  // it stays the current token so the caller can read it as something else.
  EXPECT_FALSE(parser_.ParseDataType(&node, 0, true));
  EXPECT_TRUE(parser_.IsKeyword("NAME"));
  Start("varbinary(20) x");
  ASSERT_TRUE(parser_.ParseDataType(&node, 0, true));
  EXPECT_EQ(node.DataType, kTypeVarBytes);
  ASSERT_EQ(node.ArgumentCount(), 2);
  // The first place is left empty for the value that a CAST converts; length and scale follow it,
  // in the same order as in CAST(Amount,10,2).
  EXPECT_EQ(node.Arguments[0], nullptr);
  EXPECT_EQ(node.Arguments[1]->Text, "20");
  EXPECT_TRUE(parser_.IsKeyword("x"));
  // The node is a local variable and not in a holder, so the length node it received is freed by
  // hand. The list is cleared afterwards so that it does not keep a pointer to the freed node.
  TExpToken* length = node.Arguments[1];
  FreeExpression(length);
  node.Arguments.clear();
}

// The declared name matches without regard to case, the node keeps the spelling of the text, and
// its type, subtype and size come from the declaration. ParamCount drives the parsing: with two
// parameters a comma must follow the first argument, so TAX(1) fails at the closing parenthesis.
TEST_F(ParserTest, CustomFunctionsTakeTheirDeclaredArguments) {
  DataEngine()->SetCustomFunctionsLoader(
      [](std::vector<std::unique_ptr<CustomFunctionRecord>>& Table, int32_t) {
        auto function = std::make_unique<CustomFunctionRecord>();
        function->Name = "Tax";
        function->ResultType = kTypeFloat;
        function->ResultSubType = kSubMoney;
        function->ParamCount = 2;
        Table.push_back(std::move(function));
      });
  DataEngine()->LoadCustomFunctions();
  Start("tax(Amount, 2) > 1");
  TTreeHolder tree(parser_.ParseExpression(kParsePredicates));
  EXPECT_EQ(Render(tree.Get()), ">(tax(Amount,2),1)");
  EXPECT_EQ(tree->Left->Code, kFnCustom);
  EXPECT_EQ(tree->Left->DataType, kTypeFloat);
  EXPECT_EQ(tree->Left->SubType, kSubMoney);
  EXPECT_EQ(tree->Left->DataSize(), 8);
  EXPECT_EQ(ParseError("TAX(1)").ContextMessage(),
            "Expected , but instead found ) in filter expression");
  // Removes the function again, so the engine does not keep it beyond this test.
  DataEngine()->ClearCustomFunctions();
}

// The limit protects the stack of the recursive parsing and tree code. It counts more than
// parentheses: a chain such as 1+1+1 is read as +(+(1,1),1), so a further "+1" makes the tree one
// level deeper.
TEST_F(ParserTest, NestingIsLimited) {
  const int32_t depth = kMaxExpressionDepth;
  EXPECT_EQ(ParseError(std::string(depth, '(') + "1" + std::string(depth, ')')).ContextMessage(),
            "Expression nested too deeply in filter expression");
  std::string chain = "1";
  for (int32_t i = 0; i < depth; ++i) chain += "+1";
  EXPECT_EQ(ParseError(chain).ContextMessage(),
            "Expression nested too deeply in filter expression");

  // Half the limit is well inside it and must still parse.
  std::string shallow = "1";
  for (int32_t i = 0; i < depth / 2; ++i) shallow += "+1";
  Start(shallow);
  TTreeHolder tree(parser_.ParseExpression(kParsePredicates));
  EXPECT_EQ(tree->Code, kOpAdd);
}

// One item of an IN list as the tree shows it, kept together or a node of its own.
struct TListItem {
  std::string Text;
  int32_t Line = 0;
  int32_t Column = 0;
  uint8_t Type = 0;
  std::string Value;

  bool operator==(const TListItem&) const = default;
};

// Lets a failed comparison of two lists print readable items. The type is printed as an int, since
// a uint8_t would come out as a character.
std::ostream& operator<<(std::ostream& Out, const TListItem& Item) {
  return Out << Item.Text << "@" << Item.Line << ":" << Item.Column << " type "
             << int(Item.Type) << " " << Item.Value;
}

// Reduces a node to the fields that both forms of a list must agree on. A string is read as text
// and everything else as an integer.
TListItem ItemOf(const TExpToken& Node) {
  const std::string value = Node.DataType == kTypeString ? std::string(TokenText(Node))
                                                         : std::to_string(TokenInteger(Node));
  return {Node.Text, Node.SourceLine, Node.SourceColumn, Node.DataType, value};
}

// Argument 0 is the value being tested, so the items start at 1. Kept constants are written one
// after the other into the same token, which works because ItemOf copies what it needs before the
// next round overwrites it.
std::vector<TListItem> ListItems(const TExpToken& Node) {
  std::vector<TListItem> items;
  for (int32_t i = 1; i < Node.ArgumentCount(); ++i) items.push_back(ItemOf(*Node.Arguments[i]));
  if (const TConstantList* kept = Node.ConstantItems.get()) {
    TExpToken item;
    for (int32_t i = 0; i < kept->Count(); ++i) {
      kept->FillItem(i, item);
      items.push_back(ItemOf(item));
    }
  }
  return items;
}

// "x IN (" and items, seven to a line, each noted with its position, its type and its value.
class TListText {
 public:
  // The separator, and after seven items a line break, is added before the position is taken, so
  // the noted column is where the item itself starts. The first item follows the six characters of
  // "x IN (" and is at 1:7; the eighth is at 2:1.
  void Add(const std::string& Text, uint8_t Type, const std::string& Value) {
    if (!items.empty()) text_ += ", ";
    if (!items.empty() && items.size() % 7 == 0) {
      text_ += "\n";
      ++line_;
      lineStart_ = text_.size();
    }
    const auto column = static_cast<int32_t>(text_.size() - lineStart_) + 1;
    items.push_back({Text, line_, column, Type, Value});
    text_ += Text;
  }
  // Adds the closing parenthesis to a copy, so that more items can still be added afterwards.
  std::string Text() const { return text_ + ")"; }
  std::vector<TListItem> items;

 private:
  std::string text_ = "x IN (";
  int32_t line_ = 1;
  size_t lineStart_ = 0;
};

// An IN list of more constants of one type than a short list holds keeps them together, each
// with the value, the text and the position its node would have; a shorter list, one of mixed
// types and one that meets an item of another kind keep nodes, those a list of nodes has.
TEST_F(ParserTest, ALongListOfConstantsIsKeptTogether) {
  // The smallest number of items that is kept together; a list of kPackedListItems items still
  // consists of nodes.
  const int32_t many = TConstantList::kPackedListItems + 1;
  const auto numbers = [](int32_t Count, int32_t From) {
    TListText list;
    for (int32_t i = 0; i < Count; ++i) {
      const int32_t n = From + i * 1009;
      list.Add(std::to_string(n), kTypeInteger, std::to_string(n));
    }
    return list;
  };
  TListText texts;
  for (int32_t i = 0; i < many; ++i) texts.Add("'It''s " + std::to_string(i) + "'", kTypeString,
                                               "It's " + std::to_string(i));
  // A character code is a string constant as well, so it does not break up the list of texts.
  texts.Add("#65", kTypeString, "A");
  TListText written = numbers(many, 5);
  // The written text "007" differs from the value 7, so the list has to remember the text and
  // cannot rebuild it from the number.
  written.Add("007", kTypeInteger, "7");
  // The column comes after enough numbers for the list to have been kept together already, so
  // those constants have to become nodes again with their texts and positions intact.
  TListText lateColumn = numbers(many + 3, 1);
  // A column has no value yet: it reads as 0.
  lateColumn.Add("y", kTypeUnknown, "0");
  TListText mixed = numbers(many, 1);
  mixed.Add("5000000000", kTypeLargeInt, "5000000000");
  const struct {
    const char* what;
    TListText list;
    // The number of constants expected in ConstantItems, or 0 when the whole list must consist of
    // nodes.
    int32_t kept;
  } cases[] = {
      {"a short list", numbers(many - 1, 1), 0},
      {"numbers", numbers(many * 5, -40000), many * 5},
      {"texts", texts, many + 1},
      {"numbers not written as their values", written, many + 1},
      {"a column after the numbers", lateColumn, 0},
      {"a largeint after the integers", mixed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Start(c.list.Text());
    TTreeHolder tree(parser_.ParseExpression(kParsePredicates));
    const int32_t kept = tree->ConstantItems == nullptr ? 0 : tree->ConstantItems->Count();
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(ListItemCount(*tree), static_cast<int32_t>(c.list.items.size()));
    // Holds for both forms: however the list is stored, its items, texts, positions, types and
    // values are the ones noted while writing it.
    EXPECT_EQ(ListItems(*tree), c.list.items);
  }
}

// Signed numbers are kept as the values their signs give, written as the sign and the number.
TEST_F(ParserTest, SignedNumbersOfALongListAreKeptAsTheirValues) {
  std::string text = "x IN (";
  std::vector<std::string> values;
  // Running up to and including kPackedListItems gives one item more than a short list has. Signs
  // alternate, so the texts are -0, +3, -6, +9 and the values 0, 3, -6, 9.
  for (int32_t i = 0; i <= TConstantList::kPackedListItems; ++i) {
    const std::string value = (i % 2 == 0 ? "-" : "+") + std::to_string(i * 3);
    text += (i > 0 ? ", " : "") + value;
    values.push_back(std::to_string(i % 2 == 0 ? -(i * 3) : i * 3));
  }
  text += ", -2147483648, -9223372036854775807)";
  Start(text);
  TTreeHolder tree(parser_.ParseExpression(kParsePredicates));
  // The least integer is the negation of a largeint, so the list goes back to nodes there.
  ASSERT_EQ(tree->ConstantItems, nullptr);
  // Parses the same list without its last two numbers, which is then long enough and of one type,
  // and so is kept.
  Start(text.substr(0, text.find(", -2147483648")) + ")");
  TTreeHolder kept(parser_.ParseExpression(kParsePredicates));
  ASSERT_NE(kept->ConstantItems, nullptr);
  for (int32_t i = 0; i < kept->ConstantItems->Count(); ++i) {
    EXPECT_EQ(std::to_string(kept->ConstantItems->WholeNumber(i)), values[size_t(i)]);
    // The sign stays part of the text even where it changes nothing, as in "+3" for the value 3.
    EXPECT_EQ(kept->ConstantItems->ItemText(i), (i % 2 == 0 ? "-" : "+") + std::to_string(i * 3));
  }
}

// A kept list travels in the stream form as the nodes it stands for: read back, it is a list of
// nodes whose stream is the same bytes; copies share it and compare equal.
TEST_F(ParserTest, AKeptListTravelsAsItsNodes) {
  std::string text = "x NOT IN ('a''b'";
  // Together with the first item this makes 41 constants; read back as nodes, they and the tested
  // column are the 42 arguments expected below.
  for (int32_t i = 0; i < 40; ++i) text += ", '" + std::to_string(i) + "'";
  Start(text + ")");
  TTreeHolder tree(parser_.ParseExpression(kParsePredicates));
  ASSERT_NE(tree->ConstantItems, nullptr);
  std::vector<uint8_t> stream;
  const int32_t size = ExpressionToBuffer(tree.Get(), stream);
  TExpToken* read = nullptr;
  // The reader returns the number of bytes it consumed, which has to be the whole stream. The tree
  // it creates belongs to the caller, hence the holder that follows.
  ASSERT_EQ(ExpressionFromBuffer(stream.data(), size, read, kErrorInvalidFilter), size);
  TTreeHolder back(read);
  EXPECT_EQ(back->ArgumentCount(), 42);
  // Rendering shows the item as written, with its doubled quote, while the value has a single one;
  // both must survive the stream.
  EXPECT_EQ(Render(back->Arguments[1]), "'a''b'");
  EXPECT_EQ(TokenText(*back->Arguments[1]), "a'b");
  std::vector<uint8_t> again;
  ASSERT_EQ(ExpressionToBuffer(back.Get(), again), size);
  EXPECT_EQ(again, stream);
  TTreeHolder copy(CopyExpression(tree.Get()));
  // Compares pointers, not contents: a copy refers to the same list, so a kept list must not be
  // changed through one of its trees.
  EXPECT_EQ(copy->ConstantItems, tree->ConstantItems);
  EXPECT_TRUE(ExpressionsEqual(copy.Get(), tree.Get()));
  // Builds the same list again with 'z' at its end. One further item is enough to make the trees
  // unequal.
  Start("x NOT IN ('a''b'" + text.substr(text.find(',')) + ", 'z')");
  TTreeHolder longer(parser_.ParseExpression(kParsePredicates));
  EXPECT_FALSE(ExpressionsEqual(longer.Get(), tree.Get()));
}

// ---- SQL: sub-selects and parameters through fakes of the SQL layer ----

class FakeQuery : public IExprQuery {
 public:
  explicit FakeQuery(bool Fails = false) : fails_(Fails) {}
  // Takes ownership of the sub-query. The cast is valid because the fake statement creates objects
  // of this same class.
  void AddSubQuery(IExprQuery* SubQuery) override {
    subQueries.emplace_back(static_cast<FakeQuery*>(SubQuery));
  }
  // Reads "SELECT" and names up to the closing parenthesis, as a SELECT would be read.
  void ParseStatement(IExprQuery* Enclosing, TExpressionParser& Parser) override {
    enclosing = Enclosing;
    currentWhileParsing = Parser.CurrentQuery;
    while (!Parser.TokenIs(')') && !Parser.TokenIs(kTokenEnd)) Parser.NextToken();
    // Fails after the text has been read, when the parser has already switched to this sub-query.
    if (fails_) Parser.RaiseExpected("FROM", false);
  }
  bool ResolveColumn(TExpToken*) override { return true; }
  bool SubQueryContains(const TExpToken&) override { return false; }
  IExprSourceLink* AddSourceTable(const std::string&) override { return nullptr; }

  std::vector<std::unique_ptr<FakeQuery>> subQueries;
  IExprQuery* enclosing = nullptr;
  IExprQuery* currentWhileParsing = nullptr;

 private:
  bool fails_;
};

// Creates the sub-queries the parser asks for and collects parameter nodes in the order they are
// reported. The collected pointers are borrowed from the tree and are valid only while that tree
// lives.
class FakeStatement : public TSafeObject, public IExprStatement {
 public:
  // Returns a bare pointer whose ownership passes on, in the end to the unique_ptr in the
  // enclosing query's AddSubQuery.
  IExprQuery* CreateSubQuery() override { return new FakeQuery(failNext); }
  void AddParameter(TExpToken* Node) override { parameters.push_back(Node); }
  std::vector<TExpToken*> parameters;
  bool failNext = false;
};

class SqlParserTest : public TEngineTest {
 protected:
  void Start(const std::string& Text) {
    parser_.ErrorCode = kErrorSqlParse;
    parser_.Context = "SELECT SQL statement";
    // Unlike a filter, an SQL text is parsed within a query, which becomes the enclosing one of
    // any sub-select.
    parser_.CurrentQuery = &query_;
    parser_.SetExpression(Text, 1, 1);
    parser_.NextToken();
  }
  FakeStatement statement_;
  FakeQuery query_;
  // Declared after the statement whose address it receives, so the statement is built first and
  // destroyed last.
  TExpressionParser parser_{&statement_};
};

TEST_F(SqlParserTest, SubSelectsAreParsedByTheSqlLayer) {
  Start("x NOT IN (SELECT y FROM t) AND z = 1");
  TTreeHolder tree(parser_.ParseExpression(kParsePredicates | kParseSubSelects));
  EXPECT_EQ(Render(tree.Get()), "AND(NOT IN ((x,SELECT),=(z,1))");
  const TExpToken* in = tree->Left;
  EXPECT_EQ(in->Code, kOpNotInSelect);
  EXPECT_EQ(in->Arguments[1]->Kind, kKindSubQuery);
  ASSERT_EQ(query_.subQueries.size(), 1u);
  FakeQuery* sub = query_.subQueries[0].get();
  // The node points to the very object that the enclosing query owns, so the query must outlive
  // the tree's use of it.
  EXPECT_EQ(in->Arguments[1]->SubQuery, sub);
  EXPECT_EQ(sub->enclosing, &query_);
  // The sub-query was current while its own statement was read, and the line below shows that the
  // outer one is current again afterwards.
  EXPECT_EQ(sub->currentWhileParsing, sub);
  EXPECT_EQ(parser_.CurrentQuery, &query_);
}

TEST_F(SqlParserTest, AFailedSubSelectRestoresTheCurrentQuery) {
  statement_.failNext = true;
  // With no closing parenthesis the fake reads to the end of the text and then raises. The parser
  // has to put back the outer query while the exception passes through; otherwise later parsing
  // would continue in the failed sub-query.
  Start("x IN (SELECT y");
  EXPECT_THROW(parser_.ParseExpression(kParsePredicates | kParseSubSelects), EStoreEngineError);
  EXPECT_EQ(parser_.CurrentQuery, &query_);
}

TEST_F(SqlParserTest, ParametersAreNumberedInTheOrderTheyAppear) {
  Start("a = ? AND b BETWEEN ? AND ?");
  TTreeHolder tree(parser_.ParseExpression(kParsePredicates | kParseParameters));
  ASSERT_EQ(statement_.parameters.size(), 3u);
  // The collected pointers are the nodes in the tree themselves, not copies, so a value assigned
  // through them would reach the expression. They are constants of unknown type, as the text says
  // nothing about what they will hold.
  EXPECT_EQ(statement_.parameters[0], tree->Left->Right);
  EXPECT_EQ(statement_.parameters[1], tree->Right->Arguments[1]);
  EXPECT_EQ(statement_.parameters[2], tree->Right->Arguments[2]);
  EXPECT_EQ(statement_.parameters[0]->Kind, kKindConstant);
  EXPECT_EQ(statement_.parameters[0]->DataType, kTypeUnknown);
}

}  // namespace
}  // namespace tablestore
