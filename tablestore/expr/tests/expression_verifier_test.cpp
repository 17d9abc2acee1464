/*
 * Checks how the expression verifier types a parsed filter tree: the data type, sub-type, size and
 * scale it gives a node, the rewriting of bare conditions into comparisons, and the text and
 * position of its errors. A text goes through the fixture's parser and then its verifier, which
 * looks up column names in a fixed table through a callback. The tests then read the resulting
 * tree or the caught error. Parser and verifier are fixture members, so settings made on them last
 * through one test and are gone in the next. The last test replaces the table with a fake query
 * that records what the verifier asks of it.
 */
#include "tablestore/expr/expression_verifier.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "platform/rtl/datetime.h"
#include "tablestore/expr/constant_list.h"
#include "tablestore/expr/expression_parser.h"
#include "tablestore/expr/tests/expr_test_support.h"
#include "tablestore/storage/store_engine_error.h"

namespace tablestore {
namespace expression_verifier_test {
namespace {

using namespace expr_test;

// The field order matters, because the column table below fills these by position. ResolveColumn
// copies the four values onto a node, so the expected types and sizes in the tests follow from
// them.
struct TColumn {
  uint8_t type;
  uint8_t subType;
  // For string columns this is one more than the number of characters. Name, at 21, counts as 20
  // characters, which is why REPEAT(Name, 1000) is expected to be 20 * 1000 + 1 = 20001.
  int32_t size;
  // Dec is the one column with a scale other than 0. Its 2 shows up again in the results of Dec +
  // 1, Dec / Amount and ROUND(Dec, 1).
  uint8_t scale;
};

// The columns of the table the filters are verified against.
const std::map<std::string, TColumn> kColumns = {
    {"Amount", {kTypeInteger, kSubNone, 4, 0}},  {"Qty", {kTypeInteger, kSubNone, 4, 0}},
    {"Small", {kTypeSmallInt, kSubNone, 2, 0}},  {"W", {kTypeWord, kSubNone, 2, 0}},
    {"Big", {kTypeLargeInt, kSubNone, 8, 0}},    {"Price", {kTypeFloat, kSubNone, 8, 0}},
    {"Money", {kTypeFloat, kSubMoney, 8, 0}},    {"Dec", {kTypeBcd, kSubNone, 34, 2}},
    {"Name", {kTypeString, kSubNone, 21, 0}},    {"Code", {kTypeString, kSubNone, 11, 0}},
    {"City", {kTypeString, kSubNone, 6, 0}},     {"Memo", {kTypeBlob, kSubMemo, 8, 0}},
    {"Pic", {kTypeBlob, kSubGraphic, 8, 0}},     {"Paid", {kTypeBoolean, kSubNone, 2, 0}},
    {"Due", {kTypeDate, kSubNone, 4, 0}},        {"Start", {kTypeTime, kSubNone, 4, 0}},
    {"Stamp", {kTypeTimestamp, kSubNone, 8, 0}}, {"Id", {kTypeInteger, kSubAutoInc, 4, 0}},
    {"Bin", {kTypeBytes, kSubNone, 10, 0}},      {"Wide", {kTypeString, kSubWideChar, 41, 0}},
};

// Serves as the verifier's column lookup. The name must match the table's spelling exactly, case
// included. Returning false leaves the node untouched and makes the verifier report "Expected
// column name", as the Amt case in the error table relies on.
bool ResolveColumn(void*, TExpToken* Node) {
  const auto found = kColumns.find(Node->ColumnName);
  if (found == kColumns.end()) return false;
  Node->DataType = found->second.type;
  Node->SubType = found->second.subType;
  Node->SetDataSize(found->second.size);
  Node->Scale = found->second.scale;
  return true;
}

class VerifierTest : public TEngineTest {
 protected:
  void SetUp() override {
    TEngineTest::SetUp();
    for (auto* context : {&parserContext_, &verifierContext_}) {
      context->ErrorCode = kErrorInvalidFilter;
      context->TableName = "Customer";
      context->Context = "filter expression";
    }
    // The lookup reads nothing but the constant column table, so no state pointer goes with it;
    // ResolveColumn ignores its first parameter.
    verifier_.SetColumnResolver(nullptr, ResolveColumn);
  }

  struct TContext {
    uint16_t ErrorCode;
    std::string TableName;
    std::string Context;
  };

  // Parses and verifies a text; the caller owns the tree.
  TExpToken* Verified(const std::string& Text, bool Predicate = true, bool Untyped = true,
                      uint8_t Flags = kParsePredicates | kParseAggregates) {
    // The error settings are written again for each text. They decide the error code and the
    // closing "in filter expression" of the messages, and they stay on the verifier after this
    // call, which a test calling Verify directly depends on.
    parser_.ErrorCode = kErrorInvalidFilter;
    parser_.TableName = "Customer";
    parser_.Context = "filter expression";
    verifier_.ErrorCode = kErrorInvalidFilter;
    verifier_.TableName = "Customer";
    verifier_.Context = "filter expression";
    parser_.SetExpression(Text, 1, 1);
    // The first token has to be read before ParseExpression, which starts from the parser's
    // current token.
    parser_.NextToken();
    // The holder owns the tree while Verify runs, because Verify reports errors by throwing and
    // the tree would otherwise leak.
    TTreeHolder tree(parser_.ParseExpression(Flags));
    verifier_.Verify(tree.Get(), Predicate, Untyped);
    TExpToken* result = tree.Get();
    // Clearing the holder's pointer hands the tree to the caller. Without it the holder would free
    // the tree on return and the result would dangle.
    tree.Ref() = nullptr;
    return result;
  }

  // Returns the error that parsing or verifying the text raises. The text is verified as a
  // predicate, so a bare number at the root would be compared with TRUE instead of failing.
  // Exceptions of other types pass through to the test framework.
  EStoreEngineError VerifyError(const std::string& Text, bool Untyped = true) {
    try {
      // If no error comes, the holder still frees the tree before the failure is recorded below.
      TTreeHolder tree(Verified(Text, true, Untyped));
    } catch (const EStoreEngineError& e) {
      return e;
    }
    ADD_FAILURE() << "no error for " << Text;
    // ADD_FAILURE does not stop the test, so a value must still be returned. Code 0 differs from
    // the codes the callers expect, and their own checks then fail as well.
    return EStoreEngineError(0, EngineErrorContext());
  }

  TContext parserContext_{}, verifierContext_{};
  TExpressionParser parser_{nullptr};
  TExpressionVerifier verifier_{nullptr};
};

// Pins the wording that the error messages are built from. Type lists start with NULL, and kind
// lists do not. Two types give "Date, or Timestamp" with a comma before "or", while a single type
// after NULL gets no "or": "NULL, Boolean expression".
TEST_F(VerifierTest, TypeAndKindListTexts) {
  EXPECT_EQ(
      TExpressionVerifier::TypeListText(TypeBit(kTypeDate) | TypeBit(kTypeTimestamp), kSubsNone),
      "NULL, Date, or Timestamp expression");
  EXPECT_EQ(TExpressionVerifier::TypeListText(TypeBit(kTypeBoolean), kSubsNone),
            "NULL, Boolean expression");
  EXPECT_EQ(TExpressionVerifier::TypeListText(kTextTypes, kSubsText),
            "NULL, FixedChar, GUID, String, Memo, or BLOB expression");
  EXPECT_EQ(TExpressionVerifier::KindListText(KindBit(kKindColumn) | KindBit(kKindConstant)),
            "column name, or constant value");
  EXPECT_EQ(TExpressionVerifier::KindListText(KindBit(kKindColumn)), "column name");
}

TEST_F(VerifierTest, ResultTypesSizesAndScales) {
  const struct {
    const char* text;
    // The result type can be wider than the operands. SmallInt plus Word gives Integer, SUM of a
    // SmallInt gives Integer and SUM of an Integer gives LargeInt, while 7 / 2 is a Float although
    // both sides are whole. A NULL branch adds no type of its own, so IF(Qty > 0, NULL, Dec) takes
    // type and scale from Dec.
    uint8_t type, subType;
    // Joined strings share one extra byte: 'ab' + 'cde' is 2 + 3 + 1 = 6, and CONCAT(Code, City)
    // is 11 + 6 - 1 = 16. A constant count multiplies the characters, so REPEAT('ab', 3) is 2 * 3
    // + 1 = 7, while a column as count leaves the size at that of the text. COALESCE and IF take
    // the widest of their results, and BYTES(12) gets no extra byte.
    int32_t size;
    // A cast to DECIMAL takes the scale from its second argument, 4 for DECIMAL(10, 4), and 0 when
    // that argument is left out.
    uint8_t scale;
  } cases[] = {
      {"Due - Due", kTypeInteger, kSubNone, 4, 0},
      {"Due + 1", kTypeDate, kSubNone, 4, 0},
      {"1 + Due", kTypeDate, kSubNone, 4, 0},
      {"Start - Start", kTypeInteger, kSubNone, 4, 0},
      {"Stamp - Due", kTypeFloat, kSubNone, 8, 0},
      {"Stamp + Big", kTypeTimestamp, kSubNone, 8, 0},
      {"7 / 2", kTypeFloat, kSubNone, 8, 0},
      {"7 MOD 2", kTypeInteger, kSubNone, 4, 0},
      {"Big MOD 2", kTypeLargeInt, kSubNone, 8, 0},
      {"'ab' + 'cde'", kTypeString, kSubNone, 6, 0},
      {"Name || Memo", kTypeBlob, kSubMemo, 28, 0},
      {"Money * 2", kTypeFloat, kSubMoney, 8, 0},
      {"Small + W", kTypeInteger, kSubNone, 4, 0},
      {"Big * Small", kTypeLargeInt, kSubNone, 8, 0},
      {"Price / Dec", kTypeFloat, kSubNone, 8, 0},
      {"Dec + 1", kTypeBcd, kSubNone, 34, 2},
      {"Dec / Amount", kTypeBcd, kSubNone, 34, 2},
      {"-W", kTypeInteger, kSubNone, 4, 0},
      {"+W", kTypeWord, kSubNone, 2, 0},
      {"-Small", kTypeSmallInt, kSubNone, 2, 0},
      {"SUM(Small)", kTypeInteger, kSubNone, 4, 0},
      {"SUM(Amount)", kTypeLargeInt, kSubNone, 8, 0},
      {"SUM(Money)", kTypeFloat, kSubMoney, 8, 0},
      {"SUM(NULL)", kTypeFloat, kSubNone, 8, 0},
      {"AVG(Amount)", kTypeFloat, kSubNone, 8, 0},
      {"AVG(Due)", kTypeDate, kSubNone, 4, 0},
      {"MIN(Id)", kTypeInteger, kSubNone, 4, 0},
      {"COUNT(*)", kTypeInteger, kSubNone, 4, 0},
      {"STDDEV(Small)", kTypeFloat, kSubNone, 8, 0},
      {"UPPER(Memo)", kTypeBlob, kSubMemo, 8, 0},
      {"UPPER(Name)", kTypeString, kSubNone, 21, 0},
      {"TRIM(BOTH 'x' FROM Code)", kTypeString, kSubNone, 11, 0},
      {"REPLACE('a', 'b', City)", kTypeString, kSubNone, 6, 0},
      {"REPEAT('ab', 3)", kTypeString, kSubNone, 7, 0},
      {"REPEAT(Name, Qty)", kTypeString, kSubNone, 21, 0},
      {"CONCAT(Code, City)", kTypeString, kSubNone, 16, 0},
      {"CONCAT(NULL, NULL)", kTypeString, kSubNone, 1, 0},
      {"CAST(Amount AS DECIMAL(10, 4))", kTypeBcd, kSubNone, 34, 4},
      {"CAST(Amount AS DECIMAL(10))", kTypeBcd, kSubNone, 34, 0},
      {"CAST(Name AS GUID)", kTypeString, kSubGuid, 39, 0},
      {"CAST(Name AS WIDECHAR(256))", kTypeString, kSubWideChar, 257, 0},
      {"CAST(Name AS CHAR(512))", kTypeString, kSubFixedChar, 513, 0},
      {"CAST(CURRENT_DATE AS TIMESTAMP)", kTypeTimestamp, kSubNone, 8, 0},
      {"CAST(NULL AS INTEGER)", kTypeInteger, kSubNone, 4, 0},
      {"CAST(Name AS BYTES(12))", kTypeBytes, kSubNone, 12, 0},
      {"CAST(Name AS MEMO)", kTypeBlob, kSubMemo, 21, 0},
      {"COALESCE(Name, Code, City)", kTypeString, kSubNone, 21, 0},
      {"COALESCE(NULL, City, Name)", kTypeString, kSubNone, 21, 0},
      {"IF(Qty > 0, 'yes', 'no')", kTypeString, kSubNone, 4, 0},
      {"IF(Qty > 0, NULL, Dec)", kTypeBcd, kSubNone, 34, 2},
      {"IFNULL(Memo, Name, Code)", kTypeString, kSubNone, 21, 0},
      {"EXTRACT(YEAR FROM '2003-06-30')", kTypeInteger, kSubNone, 4, 0},
      {"LENGTH(Name)", kTypeInteger, kSubNone, 4, 0},
      {"CEILING(Price)", kTypeLargeInt, kSubNone, 8, 0},
      {"SIGN(Dec)", kTypeInteger, kSubNone, 4, 0},
      {"MOD(Big, 2)", kTypeLargeInt, kSubNone, 8, 0},
      {"ROUND(Dec, 1)", kTypeBcd, kSubNone, 34, 2},
      {"TEXTOCCURS('w' IN Name)", kTypeInteger, kSubNone, 4, 0},
      {"DAYSFROMMSECS(Big)", kTypeInteger, kSubNone, 4, 0},
  };
  for (const auto& c : cases) {
    // Predicate is off so that the root stays the expression as written. With it on, a bare Amount
    // would come back as a Boolean comparison, and the type checks would see that node instead.
    TTreeHolder tree(Verified(c.text, false));
    EXPECT_EQ(tree->DataType, c.type) << c.text;
    EXPECT_EQ(tree->SubType, c.subType) << c.text;
    EXPECT_EQ(tree->DataSize(), c.size) << c.text;
    EXPECT_EQ(tree->Scale, c.scale) << c.text;
  }
}

// A condition that is not yet a comparison becomes "= TRUE", at the root and on either side of
// AND, OR and NOT. Numbers are wrapped like Booleans, so Paid AND Qty compares both sides. A
// string at the root stays bare, an existing comparison is not wrapped twice, and the first
// argument of IF is left as it is.
TEST_F(VerifierTest, BareConditionsAreComparedWithTrue) {
  const struct {
    const char* text;
    bool predicate;
    const char* tree;
  } cases[] = {
      {"Amount", true, "=(Amount,TRUE)"},
      {"Paid AND Qty", true, "AND(=(Paid,TRUE),=(Qty,TRUE))"},
      {"Paid OR Name = 'x'", true, "OR(=(Paid,TRUE),=(Name,'x'))"},
      {"NOT Paid", true, "NOT(=(Paid,TRUE))"},
      {"TRUE", true, "=(TRUE,TRUE)"},
      {"TEXTSEARCH('w' IN Name)", true, "=(TEXTSEARCH('w',Name),TRUE)"},
      {"CAST(Name AS BOOLEAN)", true, "=(CAST(Name),TRUE)"},
      {"IF(Paid, Qty, Amount) AND Paid", true, "AND(=(IF(Paid,Qty,Amount),TRUE),=(Paid,TRUE))"},
      {"Name", true, "Name"},
      {"Amount", false, "Amount"},
      {"Paid = TRUE", true, "=(Paid,TRUE)"},
  };
  for (const auto& c : cases) {
    TTreeHolder tree(Verified(c.text, c.predicate));
    EXPECT_EQ(Render(tree.Get()), c.tree) << c.text;
  }
  // Looks at the links the rendered text cannot show. The column becomes the left child and keeps
  // its source position 1, both children point back to the new comparison, and the comparison
  // carries no column name of its own.
  TTreeHolder wrapped(Verified("Amount"));
  EXPECT_EQ(wrapped->DataType, kTypeBoolean);
  EXPECT_EQ(wrapped->Left->Kind, kKindColumn);
  EXPECT_EQ(wrapped->Left->Parent, wrapped.Get());
  EXPECT_EQ(wrapped->Right->Parent, wrapped.Get());
  EXPECT_EQ(wrapped->Left->SourceColumn, 1);
  EXPECT_TRUE(wrapped->ColumnName.empty());
}

// Parent pointers must be right at each depth checked here: none at the root, the AND above its
// operands, the comparison above UPPER, and UPPER above its argument, which hangs in Arguments and
// not in Left or Right.
TEST_F(VerifierTest, ParentLinksAreSet) {
  TTreeHolder tree(Verified("Qty > 1 AND UPPER(Name) = 'X'"));
  EXPECT_EQ(tree->Parent, nullptr);
  EXPECT_EQ(tree->Left->Parent, tree.Get());
  EXPECT_EQ(tree->Right->Left->Parent, tree->Right);
  EXPECT_EQ(tree->Right->Left->Arguments[0]->Parent, tree->Right->Left);
}

// Each refused text must name the accepted types, the offending operand and where it stands.
// Several cases are near misses of accepted ones: Stamp - Due is allowed but Due - Stamp is not,
// Paid = TRUE is allowed but Paid > FALSE is not, and a string may stand alone at the root but not
// beside AND.
TEST_F(VerifierTest, OperandAndArgumentErrors) {
  const std::string numbers =
      "NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression";
  const struct {
    const char* text;
    // The lengths just past 32 bits guard against narrowing before the range check. Cut to 32
    // bits, 4294967297 would become 1, 4294967306 would become 10 and the scale 4294967296 would
    // become 0, and all three would pass as valid.
    std::string message;
    // Usually the place of the operand at fault. A bad cast length is reported at the CAST itself,
    // column 1, but a bad scale at the scale argument, which is column 25 in "CAST(Dec AS
    // DECIMAL(10, 5))".
    int32_t column;
  } cases[] = {
      {"Amount > '5'", "Expected " + numbers + " but instead found '5' in filter expression", 10},
      {"Name AND Paid",
       "Expected NULL, Boolean expression but instead found Name in filter expression", 1},
      {"Amt = 1", "Expected column name but instead found Amt in filter expression", 1},
      {"Due = '2003-13-01'",
       "Expected NULL, Date, Time, or Timestamp expression but instead found '2003-13-01' in "
       "filter "
       "expression",
       7},
      {"Due - Stamp > 0",
       "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, or Date expression but instead "
       "found Stamp in filter expression",
       7},
      {"-Money > 0",
       "Expected NULL, SmallInt, Word, Integer, LargeInt, Float, or BCD expression but instead "
       "found "
       "Money in filter expression",
       2},
      {"-Id > 0",
       "Expected NULL, SmallInt, Word, Integer, LargeInt, Float, or BCD expression but instead "
       "found "
       "Id in filter expression",
       2},
      {"Paid > FALSE",
       "Expected NULL, FixedChar, GUID, String, Bytes, VarBytes, SmallInt, Word, AutoInc, Integer, "
       "LargeInt, Currency, Float, BCD, Date, Time, Timestamp, Memo, or BLOB expression but "
       "instead "
       "found Paid in filter expression",
       1},
      {"Pic = 'x'", "Expected NULL expression but instead found 'x' in filter expression", 7},
      {"Wide = 'x'",
       "Expected NULL, FixedChar, GUID, String, Bytes, VarBytes, Boolean, SmallInt, Word, AutoInc, "
       "Integer, LargeInt, Currency, Float, BCD, Date, Time, Timestamp, Memo, Graphic, or BLOB "
       "expression but instead found Wide in filter expression",
       1},
      {"Bin = 5",
       "Expected NULL, Bytes, or VarBytes expression but instead found 5 in filter expression", 7},
      {"AVG(Name) > 0",
       "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, BCD, Date, "
       "Time, "
       "or Timestamp expression but instead found Name in filter expression",
       5},
      {"CAST(CURRENT_DATE AS INTEGER) > 0",
       "Expected NULL, FixedChar, String, Bytes, VarBytes, Boolean, SmallInt, Word, AutoInc, "
       "Integer, LargeInt, Currency, Float, or BCD expression but instead found CURRENT_DATE in "
       "filter expression",
       6},
      {"IF('x', 1, 2) > 0",
       "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, or LargeInt expression but "
       "instead found 'x' in filter expression",
       4},
      {"EXTRACT(MONTH FROM '2003-13-45') > 0",
       "Expected NULL, Date, Time, or Timestamp expression but instead found '2003-13-45' in "
       "filter expression",
       20},
      {"TEXTSEARCH('word' IN 'text')",
       "Expected column name but instead found 'text' in filter expression", 22},
      {"LASTAUTOINC(Name) > 0",
       "Expected constant value but instead found Name in filter expression", 13},
      {"SUBSTRING(Name, 'x') = 'a'",
       "Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead found "
       "'x' in filter expression",
       17},
      {"Memo LIKE 5",
       "Expected NULL, FixedChar, GUID, String, Memo, or BLOB expression but "
       "instead found 5 in filter expression",
       11},
      {"Qty IN (1, 'a')",
       "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, "
       "Currency, Float, or BCD expression but instead found 'a' in filter "
       "expression",
       12},
      {"COALESCE(NULL, NULL) > 0",
       "At least one of the COALESCE expression arguments must be a non-NULL value in filter "
       "expression",
       10},
      {"CAST(Name AS CHAR(0)) = 'x'",
       "Length argument must be greater than 0 and less than or equal to 512 in filter expression",
       1},
      {"CAST(Name AS VARCHAR(513)) = 'x'",
       "Length argument must be greater than 0 and less than or equal to 512 in filter expression",
       1},
      {"CAST(Name AS WIDECHAR(257)) = 'x'",
       "Length argument must be greater than 0 and less than or equal to 512 in filter expression",
       1},
      {"CAST(Name AS CHAR(4294967297)) = 'x'",
       "Length argument must be greater than 0 and less than or equal to 512 in filter expression",
       1},
      {"CAST(Name AS BYTES(4294967306)) = 'x'",
       "Length argument must be greater than 0 and less than or equal to 512 in filter expression",
       1},
      {"CAST(Dec AS DECIMAL(10, 4294967296)) > 0",
       "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 "
       "in filter expression",
       25},
      {"CAST(Dec AS DECIMAL(10, 5)) > 0",
       "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 "
       "in "
       "filter expression",
       25},
  };
  for (const auto& c : cases) {
    const EStoreEngineError e = VerifyError(c.text);
    EXPECT_EQ(e.ErrorCode(), kErrorInvalidFilter) << c.text;
    EXPECT_EQ(e.ContextMessage(), c.message) << c.text;
    EXPECT_EQ(e.Line(), 1) << c.text;
    EXPECT_EQ(e.Column(), c.column) << c.text;
  }
}

// The third argument of Verify decides whether a bare NULL may stand as a comparison operand. With
// it on, NULL = Name is accepted and gives a Boolean; with it off, NULL = 5 is refused.
TEST_F(VerifierTest, UntypedOperands) {
  TTreeHolder nullLeft(Verified("NULL = Name"));
  EXPECT_EQ(nullLeft->DataType, kTypeBoolean);
  // The first 24 characters reach exactly to the end of "FixedChar", so the rest of the type list
  // is left unchecked.
  EXPECT_EQ(VerifyError("NULL = 5", false).ContextMessage().substr(0, 24),
            "Expected NULL, FixedChar");
}

// A text constant beside a date or time operand is converted during verification, so its node
// afterwards holds a binary value and not the characters. The conversion works on both sides of a
// comparison and on both bounds of BETWEEN.
TEST_F(VerifierTest, DateAndTimeTextsBecomeValuesBesideDateOperands) {
  TTreeHolder equal(Verified("Due = '2003-01-31'"));
  EXPECT_EQ(equal->Right->DataType, kTypeDate);
  EXPECT_EQ(ReadLE<int32_t>(equal->Right->Value()),
            DateTimeToTimeStamp(EncodeDate(2003, 1, 31)).Date);
  // Arguments[0] is the tested value, so the two bounds are at 1 and 2.
  TTreeHolder between(Verified("Due BETWEEN '2003-01-01' AND '2003-12-31'"));
  EXPECT_EQ(between->Arguments[1]->DataType, kTypeDate);
  EXPECT_EQ(between->Arguments[2]->DataType, kTypeDate);
  TTreeHolder reversed(Verified("'10:30' < Start"));
  EXPECT_EQ(reversed->Left->DataType, kTypeTime);
  // A time value is stored as milliseconds since midnight: 10:30 is 630 minutes, times 60000 gives
  // 37800000.
  EXPECT_EQ(ReadLE<int32_t>(reversed->Left->Value()), (10 * 60 + 30) * 60000);
  TTreeHolder empty(Verified("Due = ''"));
  EXPECT_EQ(empty->Right->DataType, kTypeDate);
  EXPECT_EQ(empty->Right->IsNull, 1);
}

// The texts of a long list beside a date become dates, each as its own node would become one; a
// text that is no date fails at its place, named as written, and texts beside a number fail at
// the first of them.
TEST_F(VerifierTest, TheTextsOfALongListBesideADateBecomeDates) {
  std::string days;
  for (int32_t day = 1; day <= 28; ++day) {
    // Days below 10 get a leading zero, so the list runs from '2003-02-01' to '2003-02-28', all of
    // them real dates.
    days += std::string(day > 1 ? ", " : "") + "'2003-02-" + (day < 10 ? "0" : "") +
            std::to_string(day) + "'";
  }
  TTreeHolder tree(Verified("Due IN (" + days + ")"));
  // A list this long is kept in ConstantItems instead of one node per item. The assertion stops
  // the test here if it is missing, since the checks below dereference it.
  ASSERT_NE(tree->ConstantItems, nullptr);
  EXPECT_EQ(tree->ConstantItems->DataType(), kTypeDate);
  // Items count from 0, so index 27 is the 28th date. Its bytes hold the converted date while its
  // text keeps the quoted original, which lets an error name an item as it was written.
  EXPECT_EQ(ReadLE<int32_t>(tree->ConstantItems->ItemBytes(27)),
            DateTimeToTimeStamp(EncodeDate(2003, 2, 28)).Date);
  EXPECT_EQ(tree->ConstantItems->ItemText(27), "'2003-02-28'");

  const EStoreEngineError late = VerifyError("Due IN (" + days + ",\n    '2003-13-01')");
  EXPECT_EQ(late.ContextMessage(),
            "Expected NULL, Date, Time, or Timestamp expression but instead found '2003-13-01' in "
            "filter expression");
  EXPECT_EQ(late.Line(), 2);
  EXPECT_EQ(late.Column(), 5);

  // Builds 25 quoted numbers, '5' to '29'. None of them fits a number column, so the error must
  // name '5' at column 12, right after "Amount IN (".
  std::string numbers = "'5'";
  for (int32_t i = 6; i < 30; ++i) numbers += ", '" + std::to_string(i) + "'";
  const EStoreEngineError first = VerifyError("Amount IN (" + numbers + ")");
  EXPECT_EQ(first.ContextMessage(),
            "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, "
            "or BCD expression but instead found '5' in filter expression");
  EXPECT_EQ(first.Column(), 12);
}

TEST_F(VerifierTest, ALongTextIsNoDate) {
  // A text of 639 digits, far longer than a date, must be refused with the usual type error when
  // the verifier tries to read it as one.
  const std::string text(639, '1');
  const EStoreEngineError e = VerifyError("EXTRACT(YEAR FROM '" + text + "') = 1");
  // rfind with position 0 can match only at the very start, so this is a prefix check; how the
  // message goes on after the first digits is left open.
  EXPECT_EQ(e.ContextMessage().rfind(
                "Expected NULL, Date, Time, or Timestamp expression but instead found '111", 0),
            0u);
}

// The 512 limit applies to lengths given in CAST, not to computed texts. Joining adds sizes less
// the shared extra byte: 20001 + 11 - 1 = 20011.
TEST_F(VerifierTest, RepeatOfAConstantCountIsRefusedOnlyBeyondTheLargestValue) {
  TTreeHolder long_(Verified("REPEAT(Name, 1000)", false));
  EXPECT_EQ(long_->DataSize(), 20001) << "a computed text may pass 512 characters";
  TTreeHolder joined(Verified("REPEAT(Name, 1000) || Code", false));
  EXPECT_EQ(joined->DataSize(), 20011);
  // 20 characters times 200000000 is 4000000000, more than a signed 32-bit size can hold, so the
  // product has to be worked out in a wider type before it is checked. This error has its own
  // code, not the filter code set in the fixture.
  const EStoreEngineError e = VerifyError("REPEAT(Name, 200000000) = 'x'");
  EXPECT_EQ(e.ErrorCode(), kErrorSqlExec);
  EXPECT_EQ(e.ContextMessage(), "The result of REPEAT is larger than the largest value allowed");
  EXPECT_EQ(VerifyError("REPEAT('ab', 2147483647) = 'x'").ErrorCode(), kErrorSqlExec);
}

TEST_F(VerifierTest, CustomFunctionArgumentsMeetTheirDeclaredTypes) {
  // The function must be registered and loaded before a text that calls it is parsed. It is
  // registered as Tax and called as TAX, so the name is matched without regard to case.
  DataEngine()->SetCustomFunctionsLoader(
      [](std::vector<std::unique_ptr<CustomFunctionRecord>>& Table, int32_t) {
        auto function = std::make_unique<CustomFunctionRecord>();
        function->Name = "Tax";
        function->ResultType = kTypeFloat;
        function->ParamCount = 2;
        function->ParamTypes[0] = {kTypeInteger, kSubNone};
        function->ParamTypes[1] = {kTypeString, kSubNone};
        Table.push_back(std::move(function));
      });
  DataEngine()->LoadCustomFunctions();
  TTreeHolder good(Verified("TAX(Qty, Name) > 1"));
  EXPECT_EQ(good->Left->DataType, kTypeFloat);
  // The first parameter is declared as Integer, yet the message lists Boolean and the other number
  // types too: the check is on the family of types, and a string falls outside it. The error
  // points at the argument, column 5, and not at the function name.
  const EStoreEngineError e = VerifyError("TAX(Name, Name) > 1");
  EXPECT_EQ(e.ContextMessage(),
            "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, "
            "or BCD expression but instead found Name in filter expression");
  EXPECT_EQ(e.Column(), 5);
  // The functions belong to the engine and not to the verifier, so they are removed here to keep
  // TAX out of later checks on the same engine.
  DataEngine()->ClearCustomFunctions();
}

// Has no cursor to offer; the test compares nothing but its address.
class FakeSourceLink : public IExprSourceLink {
 public:
  IExprCursor* LinkedCursor() override { return nullptr; }
};

// Records the tables the verifier asks to join and answers column lookups with a four-byte
// Integer. Setting resolves to false makes those lookups fail, leaving the node as it was.
class FakeQuery : public IExprQuery {
 public:
  void AddSubQuery(IExprQuery*) override {}
  void ParseStatement(IExprQuery*, TExpressionParser&) override {}
  bool ResolveColumn(TExpToken* Node) override {
    if (!resolves) return false;
    Node->DataType = kTypeInteger;
    Node->SetDataSize(4);
    return true;
  }
  bool SubQueryContains(const TExpToken&) override { return false; }
  IExprSourceLink* AddSourceTable(const std::string& TableName) override {
    tables.push_back(TableName);
    // The link is a member, so each table gets the same pointer, and it is valid only as long as
    // this query lives.
    return &link;
  }
  bool resolves = true;
  std::vector<std::string> tables;
  FakeSourceLink link;
};

TEST_F(VerifierTest, SqlJoinsTheTableOfLastAutoIncAndBindsSubQueries) {
  // Declared before the trees so that it outlives them, since their nodes point at it and at its
  // link.
  FakeQuery query;
  verifier_.SetQuery(&query);
  TTreeHolder tree(Verified("IDENT_CURRENT('Orders') > 1"));
  ASSERT_EQ(query.tables.size(), 1u);
  EXPECT_EQ(query.tables[0], "Orders");
  EXPECT_EQ(tree->Left->SourceLink, &query.link);

  // The tree is built by hand because the fake query parses no statement. The sub-query node gets
  // its type from the query set on it, here the same object that serves as the outer query.
  TTreeHolder in(
      Call(kKindExtended, kOpInSelect, "IN", {IntConst(1), Node(kKindSubQuery, 0, "SELECT")}));
  in->Arguments[1]->SubQuery = &query;
  verifier_.Verify(in.Get(), true, true);
  EXPECT_EQ(in->Arguments[1]->DataType, kTypeInteger);
  query.resolves = false;
  try {
    // Verifying the same tree again must ask the query again. If the Integer type from the first
    // pass were simply kept, the failed lookup would go unnoticed. The message ends in "filter
    // expression" because the settings from the earlier Verified call are still in place.
    verifier_.Verify(in.Get(), true, true);
    ADD_FAILURE();
  } catch (const EStoreEngineError& e) {
    EXPECT_EQ(e.ContextMessage(),
              "Expected column name but instead found SELECT in filter expression");
  }
}

}  // namespace
}  // namespace expression_verifier_test
}  // namespace tablestore
