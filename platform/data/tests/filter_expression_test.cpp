/*
 * Parses filter texts against a small open dataset and compares the outcome with expected text. A
 * text that should parse goes through Parse, and Show prints the tree in prefix form, so one
 * string pins operators, operand order and constant types together. A text that should fail goes
 * through Error, which yields the exception's message. Two further tests look at node types
 * directly, because the printed form of a field leaves its type out. The fixture builds its
 * dataset anew for each test, so no state passes between them.
 */
#include "platform/data/filter_expression.h"

#include <gtest/gtest.h>

#include "platform/data/fields.h"
#include "platform/data/native_forms.h"
#include "platform/data/tests/test_dataset.h"

namespace {

// The operator's enum value is the index into the table, so the texts must stay in the declaration
// order of TFilterOperator; an operator inserted there without a text here would shift every later
// name.
const char* OperatorText(TFilterOperator Op) {
  static const char* const kTexts[] = {
      "isnull", "isnotnull", "not",  "neg", "upper", "lower", "=",    "<>",  ">",
      "<",      ">=",        "<=",   "and", "or",    "+",     "-",    "*",   "/",
      "mod",    "rem",       "like", "in",  "field", "const", "func", "list"};
  return kTexts[Op];
}

// A node and its operands as a compact text, constants with their type.
std::string Show(const TFilterNode& Node) {
  std::string operands;
  for (const auto& operand : Node.Operands) operands += " " + Show(*operand);
  switch (Node.NodeClass) {
    case fnField:
      return Node.Name;
    case fnConst: {
      std::string value;
      switch (Node.DataType) {
        case ftString:
          value = "'" + std::string(Node.Value.begin(), Node.Value.end()) + "'";
          break;
        case ftInteger:
          value = std::to_string(LoadLE<int32_t>(Node.Value.data()));
          break;
        case ftFloat:
          value = std::to_string(LoadLE<double>(Node.Value.data())) + "f";
          break;
        // A constant of another type shows its type number, so an unexpected type appears in the
        // failed comparison instead of its bytes being misread.
        default:
          value = "<type " + std::to_string(int{Node.DataType}) + ">";
          break;
      }
      return value;
    }
    case fnFunc:
      return Node.Name + operands;
    case fnList:
      // substr(1) drops the first operand's leading blank. It would throw on an empty string, so a
      // call without arguments takes the other branch and prints [], as in GETDATE [].
      return "[" + (operands.empty() ? std::string() : operands.substr(1)) + "]";
    case fnCompare:
      // Only this node class prints the case flag and the prefix length: Name = 'AB*' becomes a
      // comparison with 'AB' over 2 characters, shown as ci0 p2.
      return std::string("(cmp ") + OperatorText(Node.Operator) + operands + " ci" +
             std::to_string(Node.CaseInsensitive) + " p" + std::to_string(Node.PartialLength) + ")";
    default:
      return std::string("(") + OperatorText(Node.Operator) + operands + ")";
  }
}

class FilterExpressionTest : public testing::Test {
 protected:
  std::string Parse(const std::string& Text, TFilterOptions Options = {}) {
    TFilterExpression expression = ParseFilterExpression(*people_, Text, Options);
    return Show(*expression.Root());
  }

  // A text that parses after all gives "no error", which then fails the comparison with the
  // expected message. Exceptions of other types pass through and fail the test.
  std::string Error(const std::string& Text) {
    try {
      ParseFilterExpression(*people_, Text, {});
    } catch (const EDatabaseError& e) {
      return e.Message();
    }
    return "no error";
  }

  std::unique_ptr<datatest::TTestDataSet> people_ = datatest::MakePeople({"Ann", "Bob"});
};

TEST_F(FilterExpressionTest, PrecedenceAndOperandOrder) {
  struct Case {
    const char* text;
    const char* tree;
  };
  // Some trees differ from their text on purpose: a minus before a number is folded into the
  // constant while one before a field stays a neg node, and = NULL or <> NULL turns into isnull or
  // isnotnull from either side. In ID IN (1, '2') the quoted 2 becomes an integer like the field.
  // In 1 = 1.5 there is no field to convert to, so both constants keep their own types.
  const Case cases[] = {
      {"ID = 1 OR ID = 2 AND Name = 'x'", "(or (= ID 1) (and (= ID 2) (= Name 'x')))"},
      {"not ID = 1", "(not (= ID 1))"},
      {"NOT NOT ID > 1", "(not (not (> ID 1)))"},
      {"ID + 2 * 3 >= 7", "(>= (+ ID (* 2 3)) 7)"},
      {"(ID + 2) * 3 <= 7", "(<= (* (+ ID 2) 3) 7)"},
      {"ID - 1 - 2 < 0", "(< (- (- ID 1) 2) 0)"},
      {"-ID < -5", "(< (neg ID) -5)"},
      {"ID / 2 <> 1", "(<> (/ ID 2) 1)"},
      {"Name = NULL", "(isnull Name)"},
      {"NULL <> Name", "(isnotnull Name)"},
      {"Name is not null", "(isnotnull Name)"},
      {"Name IS NULL OR ID = 1", "(or (isnull Name) (= ID 1))"},
      {"[Name] = 'a''b'", "(= Name 'a'b')"},
      {"name = 'x'", "(= Name 'x')"},
      {"UPPER(Name) = 'X'", "(= UPPER [Name] 'X')"},
      {"SUBSTRING(Name, 2, 3) = 'X'", "(= SUBSTRING [Name 2 3] 'X')"},
      {"GETDATE() > 1", "(> GETDATE [] 1)"},
      {"ID IN (1, '2')", "(in ID [1 2])"},
      {"Name LIKE 'a*'", "(like Name 'a*')"},
      {"Amount > 10", "(> Amount 10.000000f)"},
      {"1 = 1.5", "(= 1 1.500000f)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.text), c.tree) << c.text;
}

TEST_F(FilterExpressionTest, StringComparisonsWithPartialLengthAndCaseFlag) {
  struct Case {
    const char* text;
    TFilterOptions options;
    const char* tree;
  };
  // A trailing star asks for a prefix match under = and <> with a bare field on either side. It
  // stays an ordinary character after >, beside a function call, when it stands alone with no
  // prefix before it, or when foNoPartialCompare is set.
  const Case cases[] = {
      {"Name = 'AB*'", {}, "(cmp = Name 'AB' ci0 p2)"},
      {"'AB*' <> Name", {}, "(cmp <> 'AB' Name ci0 p2)"},
      {"Name = 'AB*'", {foNoPartialCompare}, "(= Name 'AB*')"},
      {"Name = '*'", {}, "(= Name '*')"},
      {"Name = 'ab'", {foCaseInsensitive}, "(cmp = Name 'ab' ci1 p0)"},
      {"Name = 'ab*'", {foCaseInsensitive}, "(cmp = Name 'ab' ci1 p2)"},
      {"Name LIKE 'a*'", {foCaseInsensitive}, "(cmp like Name 'a*' ci1 p0)"},
      {"Name > 'ab*'", {}, "(> Name 'ab*')"},
      {"UPPER(Name) = 'AB*'", {}, "(= UPPER [Name] 'AB*')"},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.text, c.options), c.tree) << c.text;
}

TEST_F(FilterExpressionTest, ConstantsTakeTheTypeOfTheFieldTheyMeet) {
  TFilterExpression e = ParseFilterExpression(*people_, "ID = '5'", {});
  // This reference points into the tree held by e, so it must not be used after e is assigned
  // again below.
  const TFilterNode& constant = *e.Root()->Operands[1];
  EXPECT_EQ(constant.DataType, ftInteger);
  EXPECT_EQ(LoadLE<int32_t>(constant.Value.data()), 5);
  e = ParseFilterExpression(*people_, "Amount = 2", {});
  EXPECT_EQ(e.Root()->Operands[0]->DataType, ftFloat) << "currency is float inside the tree";
  EXPECT_EQ(e.Root()->Operands[1]->DataType, ftFloat);
  EXPECT_EQ(LoadLE<double>(e.Root()->Operands[1]->Value.data()), 2.0);
}

TEST_F(FilterExpressionTest, FieldTypesInsideTheTree) {
  struct Case {
    TFieldType type;
    TFieldType mapped;
  };
  // The first two rows of types collapse into a broader one, ftVariant and ftCursor have no usable
  // type and give ftUnknown, and the rest map to themselves.
  const Case cases[] = {
      {ftCurrency, ftFloat},    {ftAutoInc, ftInteger},      {ftFixedChar, ftString},
      {ftMemo, ftBlob},         {ftGraphic, ftBlob},         {ftOraClob, ftBlob},
      {ftVariant, ftUnknown},   {ftCursor, ftUnknown},       {ftDate, ftDate},
      {ftLargeint, ftLargeint}, {ftWideString, ftWideString}};
  for (const Case& c : cases) EXPECT_EQ(FilterFieldType(c.type), c.mapped) << int{c.type};
}

TEST_F(FilterExpressionTest, Errors) {
  std::string many = "ID IN (0";
  // The list already starts with 0 and the loop runs up to and including the limit, so it holds
  // one value too many: with the limit of 51, the values 0 to 51 make 52.
  for (int i = 1; i <= kFilterListMax; ++i) many += ", " + std::to_string(i);
  many += ")";
  struct Case {
    std::string text;
    const char* message;
  };
  // Names and tokens are quoted in the message as typed, hence count in lower case. 99999999999 is
  // a well-formed number that fails because it does not fit the 32 bits of ID.
  const Case cases[] = {
      {"Name = 'abc", "Unterminated string in filter expression"},
      {"[Name = 'x'", "Unterminated field name in filter expression"},
      {"ID =", "Unexpected end of filter expression"},
      {"ID = 1 )", "Unexpected ')' in filter expression"},
      {"ID = 1 = 2", "Unexpected '=' in filter expression"},
      {"AND = 1", "Unexpected 'AND' in filter expression"},
      {"ID # 1", "Invalid character '#' in filter expression"},
      {"ID > NULL", "NULL can only be compared with = or <>"},
      {"NULL = NULL", "NULL can only be compared with = or <>"},
      {"NULL", "NULL can only be compared with = or <>"},
      {"ID + NULL = 1", "NULL can only be compared with = or <>"},
      {"SUM(ID) > 1", "Aggregate function SUM is not allowed in a filter"},
      {"count(ID) > 1", "Aggregate function count is not allowed in a filter"},
      {"ID = (1, 2)", "A list of values is only allowed after IN or as function arguments"},
      {"ID IN 1", "Unexpected '1' in filter expression"},
      {many, "Too many values in a list (at most 51)"},
      {"Nope = 1", "Field 'Nope' not found"},
      {"ID = 'abc'", "'abc' is not a valid value for field 'ID'"},
      {"ID = 1.5", "'1.5' is not a valid value for field 'ID'"},
      {"ID = 99999999999", "'99999999999' is not a valid value for field 'ID'"},
  };
  for (const Case& c : cases) EXPECT_EQ(Error(c.text), c.message) << c.text;
}

}  // namespace
