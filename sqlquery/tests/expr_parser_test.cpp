// The expression language: precedence, the nodes each construct builds, literals, names
// resolved in a filter (no statement around it) and the parse errors.
#include "sqlquery/expr_parser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "sqlquery/expression_functions.h"
#include "sqlquery/query_errors.h"
#include "sqlquery/query_nodes.h"
#include "sqlquery/sql_analizer.h"
#include "sqlquery/tests/array_dataset.h"
#include "sqlquery/tests/query_fixture.h"
#include "sqlquery/tests/query_test.h"

namespace sqlquery {
namespace {

class ExprParserTest : public QueryTest {
 protected:
  // Parses `text` with no statement and no dataset and returns the tree.
  TExpression& Parse(const std::string& Text) {
    parser_ = std::make_unique<TExprParser>(nullptr, nullptr);
    parser_->ParseExpression(Text);
    return *parser_->Expression();
  }
  std::string Text(const std::string& Text) { return Parse(Text).GetAsString(); }

  std::unique_ptr<TExprParser> parser_;
};

TEST_F(ExprParserTest, PrecedenceMatchesTheLanguage) {
  struct Case {
    const char* text;
    const char* value;
  };
  const Case cases[] = {
      // AND, OR and XOR share one level and group to the left.
      {"TRUE OR FALSE AND FALSE", "FALSE"},
      {"FALSE AND FALSE OR TRUE", "TRUE"},
      {"TRUE XOR TRUE OR TRUE", "TRUE"},
      // Prefix NOT binds tightest: (NOT 1) = 1 is -2 = 1.
      {"NOT 1 = 1", "FALSE"},
      {"NOT (1 = 1)", "FALSE"},
      // '^' is right-associative and above prefix minus.
      {"2 ^ 3 ^ 2", "512"},
      {"- 2 ^ 2", "-4"},
      {"1 + 2 * 3", "7"},
      {"(1 + 2) * 3", "9"},
      {"7 DIV 2 + 7 MOD 2", "4"},
      {"1 SHL 3", "8"},
      {"10 - 2 - 3", "5"},
      // Comparisons and the postfix forms share a level, left to right.
      {"1 = 1 = TRUE", "TRUE"},
      {"2 BETWEEN 1 AND 3", "TRUE"},
      {"2 NOT BETWEEN 1 AND 3", "FALSE"},
      {"2 IN (1, 2, 3)", "TRUE"},
      {"5 NOT IN (1, 2, 3)", "TRUE"},
      {"'abc' LIKE 'a%'", "TRUE"},
      {"'abc' NOT LIKE 'a%'", "FALSE"},
      {"'a%c' LIKE 'a!%c' ESCAPE '!'", "TRUE"},
      {"'abc' LIKE 'a!%c' ESCAPE '!'", "FALSE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Text(c.text), c.value);
  }
}

TEST_F(ExprParserTest, LiteralsTakeTheirTypes) {
  EXPECT_EQ(Parse("12").GetExprType(), evInteger);
  EXPECT_EQ(Parse("-12").GetAsInteger(), -12);
  // Too large for 32 bits: a float.
  EXPECT_EQ(Parse("12345678901").GetExprType(), evFloat);
  EXPECT_DOUBLE_EQ(Parse("12345678901").GetAsFloat(), 12345678901.0);
  EXPECT_EQ(Parse("1.5").GetExprType(), evFloat);
  EXPECT_DOUBLE_EQ(Parse("$FF").GetAsFloat(), 255.0);
  EXPECT_EQ(Parse("TRUE").GetExprType(), evBoolean);
  // A doubled quote inside a literal stands for one quote, in either delimiter.
  EXPECT_EQ(Text("'O''Brien'"), "O'Brien");
  EXPECT_EQ(Text("\"say \"\"hi\"\"\""), "say \"hi\"");
  EXPECT_EQ(Text("'O''Brien' = 'O''Brien'"), "TRUE");
  // Dates read month first, whatever the user's format is.
  EXPECT_DOUBLE_EQ(Parse("#12/31/2003#").GetAsFloat(), 37986.0);
}

// A date written in an expression's text, between # signs or as a string read as a number, is
// read as a person types it; the same text held by the query (a field's or a subquery's value)
// is read as it always was.
TEST_F(ExprParserTest, DatesWrittenInTheTextAreReadAsTyped) {
  struct Case {
    const char* text;
    const char* becomes;
  };
  const Case cases[] = {
      {"#12/15/2026#", "2026-12-15 00:00"},
      {"#12/15/202#", "'12/15/202' is not a valid date"},
      {"#12/15/20266#", "'12/15/20266' is not a valid date"},
      {"'12/15/2026 10:30'", "2026-12-15 10:30"},
      {"'12/15/20266'", "'12/15/20266' is not a valid date and time"},
      {"'12/15/202'", "'12/15/202' is not a valid date and time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string becomes;
    try {
      becomes = FormatDateTime("yyyy-mm-dd hh:nn", Parse(c.text).GetAsFloat());
    } catch (const EConvertError& e) {
      becomes = e.Message();
    }
    EXPECT_EQ(becomes, c.becomes);
  }
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", TStringLiteral("12/15/20266").GetAsFloat()),
            "2026-12-15 06:00");
}

TEST_F(ExprParserTest, ConstructsBuildTheirNodes) {
  EXPECT_NE(dynamic_cast<TSQLInPredicateExpr*>(&Parse("1 IN (1, 2, 3)")), nullptr);
  EXPECT_EQ(dynamic_cast<TFunction&>(Parse("1 IN (1, 2, 3)")).ParameterCount(), 4);
  // The list of an IN inside an argument list keeps its own count.
  EXPECT_EQ(dynamic_cast<TFunction&>(Parse("UPPER(1 IN (1, 2))")).ParameterCount(), 1);
  auto& between = dynamic_cast<TBetweenExpr&>(Parse("1 NOT BETWEEN 1 AND 5"));
  EXPECT_TRUE(between.Negated());
  EXPECT_EQ(Text("COPY('abcdef', 2, 3)"), "bcd");
  EXPECT_EQ(Text("SUBSTRING('abcdef', 2, 3)"), "bcd");
  EXPECT_EQ(Text("CAST(12 AS STRING)"), "12");
  EXPECT_EQ(Parse("FLOAT(2)").GetExprType(), evFloat);
  EXPECT_EQ(Text("IF(1 > 2, 'a', 'b')"), "b");
  EXPECT_EQ(Text("CASE WHEN 1 > 2 THEN 'a' WHEN 2 > 1 THEN 'b' ELSE 'c' END"), "b");
  // A CASE inside the THEN of another builds its own node.
  EXPECT_EQ(Text("CASE WHEN 1 = 1 THEN CASE WHEN 1 = 2 THEN 'x' ELSE 'y' END ELSE 'z' END"), "y");
  EXPECT_EQ(Text("CASE WHEN 1 = 2 THEN 'a' WHEN 1 = 1 THEN CASE WHEN 2 = 2 THEN 'in' END END"),
            "in");
  EXPECT_NE(dynamic_cast<TNowExpr*>(&Parse("NOW()")), nullptr);
  EXPECT_NE(dynamic_cast<TNowExpr*>(&Parse("NOW")), nullptr);
  EXPECT_EQ(Text("MIN(0.5)"), "0");
  EXPECT_TRUE(Parse("NULL").GetAsBoolean());
}

TEST_F(ExprParserTest, SpecialFunctions) {
  struct Case {
    const char* text;
    const char* value;
  };
  const Case cases[] = {
      {"ROUNDDEC(2.25, 1)", "2.3"},
      {"TRUNCDEC(2.29, 1)", "2.2"},
      {"ROUNDDEC(-2.25, 1)", "-2.2"},
      {"SQLTRIM('x', 'xxaxx', 2)", "a"},
      {"SQLTRIM('x', 'xxaxx', 0)", "axx"},
      {"SQLTRIM('x', 'xxaxx', 1)", "xxa"},
      {"SQLTRIM('x', 'xxx', 2)", ""},
      {"SQLTRIM('x', 'xxaxx', 3)", ""},
      {"ISNULL('', TRUE)", "TRUE"},
      {"ISNULL('a', TRUE)", "FALSE"},
      {"ISNULL('a', FALSE)", "TRUE"},
      {"SQLLIKE('abc', 'A%', '')", "FALSE"},
      {"SQLNOTLIKE('abc', 'b%', '')", "TRUE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Text(c.text), c.value);
  }
  // A trimmed text is as wide as the text it comes from, whatever trimming the sample would give.
  EXPECT_EQ(Parse("SQLTRIM('x', 'xxx', 2)").GetMaxString(), "xxx");
  EXPECT_EQ(Parse("SQLTRIM('b', UPPER('b'), 0)").MaxLength(), 1);
}

TEST_F(ExprParserTest, ErrorsAreClear) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"1 +", " syntax error at line : 1, Column: 4, token: "},
      {"FOO(1)", " Unknown Identifier FOO at line : 1, Column: 5, token: )"},
      {"NOW(1)", " Unknown Identifier NOW at line : 1, Column: 5, token: )"},
      {"STRING(1)", " syntax error at line : 1, Column: 0, token: STRING"},
      {"1 ; 2", " syntax error at line : 1, Column: 2, token: ;"},
      {"CASE WHEN CASE WHEN TRUE THEN TRUE END THEN 1 END",
       "CASE cannot be nested in the WHEN condition of another CASE"},
      {"SQLTRIM('ab', 'abc', 0)", "Length of trimmed char in TRIM function must be 1"},
      {":p = 1", "Parameter p cannot be used in a filter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TExprParser parser(nullptr, nullptr);
    try {
      parser.ParseExpression(c.text);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message) << e.Message();
    }
    EXPECT_EQ(parser.Expression(), nullptr);
  }
  // A date literal too short to hold a date is refused, not silently dropped.
  TExprParser parser(nullptr, nullptr);
  EXPECT_THROW(parser.ParseExpression("#1/1/03# = 1"), EDataSetQueryError);
}

TEST_F(ExprParserTest, EmptyTextLeavesTheTree) {
  TExprParser parser(nullptr, nullptr);
  parser.ParseExpression("1");
  parser.ParseExpression("");
  ASSERT_NE(parser.Expression(), nullptr);
  EXPECT_FALSE(parser.ParseExpressionChecked(""));
  EXPECT_EQ(parser.Expression(), nullptr);
}

class FilterNamesTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    data_.AddColumn("Name", ftString, 10);
    data_.AddColumn("Amount", ftCurrency);
    data_.AddColumn("Notes", ftMemo);
    data_.AddColumn("Paid", ftBoolean);
    data_.AddRow({Variant("Ann"), Variant(12.5), Variant("long text"), Variant(true)});
    data_.Open();
  }
  sqltest::TArrayDataSet data_;
};

TEST_F(FilterNamesTest, NamesReadTheDatasetsFields) {
  TExprParser parser(nullptr, &data_);
  parser.ParseExpression("(Amount > 10) AND [Name] = 'Ann' AND Paid");
  EXPECT_TRUE(parser.Expression()->GetAsBoolean());
  EXPECT_TRUE(parser.HasFunctions());
  parser.ParseExpression("UPPER(Name)");
  EXPECT_EQ(parser.Expression()->GetAsString(), "ANN");
  // A memo reads as empty in a filter, and its type there is Integer.
  parser.ParseExpression("Notes");
  EXPECT_EQ(parser.Expression()->GetAsString(), "");
  EXPECT_EQ(parser.Expression()->GetExprType(), evInteger);
  EXPECT_THROW(parser.ParseExpression("Missing = 1"), EDataSetQueryError);
}

}  // namespace
}  // namespace sqlquery

namespace sqlquery {
namespace {

// Names inside a statement: qualified fields, parameters and parameters offered as fields.
class StatementNamesTest : public QueryComponentTest {
 protected:
  void SetUp() override {
    QueryComponentTest::SetUp();
    analizer_ = std::make_unique<TSqlAnalizer>(nullptr, query_.get());
    TTableItem* table = analizer_->Tables.Add();
    table->TableName = "people";
    table->Alias = "p";
    table->DataSet = people_.get();
  }
  void TearDown() override {
    analizer_.reset();
    QueryComponentTest::TearDown();
  }
  std::unique_ptr<TSqlAnalizer> analizer_;
};

TEST_F(StatementNamesTest, FieldsParametersAndUserFunctions) {
  TExprParser parser(analizer_.get(), people_.get());
  EXPECT_TRUE(parser.ParseExpressionChecked("P.Name = 'Ann' AND people.ID = 1"));
  EXPECT_TRUE(parser.Expression()->GetAsBoolean());
  EXPECT_EQ(parser.ReferencedNames(), (std::vector<std::string>{"P.NAME", "PEOPLE.ID"}));
  EXPECT_EQ(parser.FieldCount(), 2);
  EXPECT_EQ(parser.FirstField(), people_->FieldByName("Name"));
  try {
    parser.ParseExpression("q.Name");
    ADD_FAILURE() << "no error";
  } catch (const EExpression& e) {
    EXPECT_EQ(e.Message(), "DataSet Q doesn't exists");
  }
  try {
    parser.ParseExpression("p.Nope");
    ADD_FAILURE() << "no error";
  } catch (const EExpression& e) {
    EXPECT_EQ(e.Message(), "Field Name NOPE not found");
  }
  // A parameter reads its value; its type follows the parameter's.
  TParam* param = query_->Params().CreateParam(ftInteger, "limit");
  param->SetAsInteger(2);
  parser.ParseExpression("p.ID < :limit");
  EXPECT_TRUE(parser.Expression()->GetAsBoolean());
  parser.ParseExpression(":limit");
  EXPECT_EQ(parser.Expression()->GetExprType(), evInteger);
  EXPECT_THROW(parser.ParseExpression(":missing"), EDataSetQueryError);
  // A parameter offered as a field reads the field it names.
  TParamsAsFieldsItem* offered = query_->ParamsAsFields().Add();
  offered->SetName("who");
  offered->SetValue("Name");
  parser.ParseExpression(":who");
  EXPECT_EQ(parser.Expression()->GetAsString(), "Ann");
  // A user function answers through the query's events, asked again on every read.
  int32_t calls = 0;
  query_->OnUDFCheck = [](TObject*, const std::string& Name, TParameterList*, ExprValueType& Type,
                          int32_t& MaxLen, bool& Accept) {
    Accept = Name == "LABEL";
    Type = evString;
    MaxLen = 0;
  };
  query_->OnUDFSolve = [&](TObject*, const std::string&, TParameterList*, Variant& Value) {
    Value = Variant("L" + std::to_string(++calls));
  };
  parser.ParseExpression("LABEL()");
  EXPECT_EQ(parser.Expression()->GetMaxString(), "x");
  EXPECT_EQ(parser.Expression()->GetAsString(), "L1");
  EXPECT_EQ(parser.Expression()->GetAsString(), "L2");
}

}  // namespace
}  // namespace sqlquery
