/*
 * Checks how a filter tree is rewritten before it is evaluated: constants folded, trailing
 * wildcards turned into prefix compares, UPPER comparisons marked, long IN lists searched. A test
 * usually parses a filter text, prepares it, and then either inspects the nodes of the new tree or
 * evaluates it against column values kept in the fixture. Where the meaning must survive the
 * rewrite, the source tree is evaluated on the same column values and the two outcomes are
 * compared. Columns therefore have to be set before a tree is evaluated. The later tests call the
 * conversion and wildcard helpers directly, or hand over trees built node by node.
 */
#include "tablestore/expr/expression_prepare.h"

#include <gtest/gtest.h>

#include "platform/rtl/datetime.h"
#include "tablestore/expr/tests/expr_test_support.h"
#include "tablestore/storage/store_engine_error.h"

namespace tablestore {
namespace {

using namespace expr_test;

// The fixture passes itself along with ReadColumn, so preparation and evaluation both see the
// column values that a test has set on it.
class PrepareTest : public TRecordTest {
 protected:
  // The prepared tree of a filter text; the verified source tree must stay as it was.
  std::unique_ptr<TTreeHolder> Prepared(const std::string& Text, bool CaseInsensitive = false,
                                        bool NoPartialCompare = false) {
    TTreeHolder source(Tree(Text, true));
    // The copy has to be taken before preparation, because afterwards there would be nothing
    // unchanged to compare the source with.
    TTreeHolder before(CopyExpression(source.Get()));
    // The result outlives source, which goes out of scope on return, so a prepared tree must not
    // point into the nodes of the tree it came from.
    auto prepared = std::make_unique<TTreeHolder>(
        PrepareExpression(source.Get(), this, ReadColumn, 0, CaseInsensitive, NoPartialCompare));
    EXPECT_TRUE(ExpressionsEqual(source.Get(), before.Get())) << Text;
    return prepared;
  }

  // Whether the prepared filter holds for Name.
  bool Holds(const TTreeHolder& Filter, const std::string& Name) {
    // Name is overwritten on each call, so one filter can be tried with several names in a row.
    SetText("Name", Name, 21);
    TTreeHolder result(EvaluateExpression(Filter.Get(), nullptr, this, ReadColumn, 0));
    // A logical result is stored in 16 bits, and any nonzero value means true.
    return ReadLE<uint16_t>(result->Value()) != 0;
  }
};

// A trailing star makes an equality a prefix compare, unless partial matching is switched off.
TEST_F(PrepareTest, PartialMatchingWithATrailingStar) {
  auto partial = Prepared("Name = 'Sm*'");
  EXPECT_EQ((*partial)->Kind, kKindCompare);
  EXPECT_EQ((*partial)->PrefixLength, 2);
  EXPECT_EQ((*partial)->CaseInsensitive, 0);
  EXPECT_STREQ(reinterpret_cast<const char*>((*partial)->Right->Value()), "Sm");
  // The star is cut from the constant, and the size covers the terminating zero: 'S', 'm' and 0
  // make 3 bytes.
  EXPECT_EQ((*partial)->Right->DataSize(), 3);
  EXPECT_TRUE(Holds(*partial, "Smith"));
  EXPECT_TRUE(Holds(*partial, "Sm"));
  EXPECT_FALSE(Holds(*partial, "smith"));

  // With partial comparison switched off the star is an ordinary character, so only the literal
  // text "Sm*" matches.
  auto whole = Prepared("Name = 'Sm*'", false, true);
  EXPECT_EQ((*whole)->PrefixLength, 0);
  EXPECT_TRUE(Holds(*whole, "Sm*"));
  EXPECT_FALSE(Holds(*whole, "Smith"));

  // Case-insensitivity alone is enough to produce a compare node. A prefix length of 0 means the
  // whole text is compared, which is why "SMITHS" fails.
  auto caseless = Prepared("Name = 'Smith'", true);
  EXPECT_EQ((*caseless)->Kind, kKindCompare);
  EXPECT_EQ((*caseless)->PrefixLength, 0);
  EXPECT_EQ((*caseless)->CaseInsensitive, 1);
  EXPECT_TRUE(Holds(*caseless, "SMITH"));
  EXPECT_FALSE(Holds(*caseless, "SMITHS"));

  // All trailing stars are dropped, so 'Sm**' also leaves a prefix of 2, and <> negates the prefix
  // test.
  auto notEqual = Prepared("Name <> 'Sm**'");
  EXPECT_EQ((*notEqual)->PrefixLength, 2);
  EXPECT_FALSE(Holds(*notEqual, "Smith"));
  EXPECT_TRUE(Holds(*notEqual, "Jones"));

  // None of these qualifies: the star is not at the end, there is no star, or the operator is
  // neither = nor <>.
  for (const char* text : {"Name = '*mith'", "Name = 'S*th'", "Name = 'Smith'", "Name > 'Sm*'"}) {
    auto plain = Prepared(text);
    EXPECT_EQ((*plain)->Kind, kKindBinary) << text;
  }
}

TEST_F(PrepareTest, LikeWithATrailingPercentBecomesAPrefixCompare) {
  // The code is the operator expected after preparation, and prefix is null where the LIKE has to
  // stay. In 'ab!%%' the escape makes the first percent literal and leaves the last as wildcard,
  // giving the prefix "ab%" of length 3. In 'ab!%' the only percent is escaped, so there is no
  // wildcard to strip. An underscore or a percent further in cannot be expressed as a prefix.
  const struct {
    const char* text;
    bool compare;
    uint8_t code;
    const char* prefix;
  } cases[] = {
      {"Name LIKE 'Sm%'", true, kOpEqual, "Sm"},
      {"Name NOT LIKE 'Sm%%'", true, kOpNotEqual, "Sm"},
      {"Name LIKE 'ab!%%' ESCAPE '!'", true, kOpEqual, "ab%"},
      {"Name LIKE 'S_ith%'", false, kOpLike, nullptr},
      {"Name LIKE '%mith'", false, kOpLike, nullptr},
      {"Name LIKE 'Sm%th'", false, kOpLike, nullptr},
      {"Name LIKE 'ab!%' ESCAPE '!'", false, kOpLike, nullptr},
      {"Name LIKE '!%' ESCAPE '!'", false, kOpLike, nullptr},
  };
  for (const auto& c : cases) {
    auto prepared = Prepared(c.text);
    EXPECT_EQ((*prepared)->Kind == kKindCompare, c.compare) << c.text;
    EXPECT_EQ((*prepared)->Code, c.code) << c.text;
    if (c.compare) {
      EXPECT_STREQ(reinterpret_cast<const char*>((*prepared)->Right->Value()), c.prefix) << c.text;
      EXPECT_EQ((*prepared)->PrefixLength, static_cast<int32_t>(strlen(c.prefix))) << c.text;
      // A compare node keeps its operands in Left and Right, so the argument list of the former
      // LIKE must be left empty.
      EXPECT_TRUE((*prepared)->Arguments.empty()) << c.text;
    }
  }
  auto escaped = Prepared("Name LIKE 'ab!%%' ESCAPE '!'");
  // The percent in the prefix is now plain text and must appear in the name itself.
  EXPECT_TRUE(Holds(*escaped, "ab%cd"));
  EXPECT_FALSE(Holds(*escaped, "abcd"));
  auto literal = Prepared("Name LIKE '!%' ESCAPE '!'");
  EXPECT_TRUE(Holds(*literal, "%"));
  EXPECT_FALSE(Holds(*literal, "%x")) << "an escaped percent is no wildcard";
}

TEST_F(PrepareTest, APreparedLikeMatchesWhatTheLikeMatches) {
  // Besides plain prefixes these cover an escaped escape character, an escape before an ordinary
  // letter, and a percent that serves as its own escape.
  const char* const patterns[] = {
      "'Sm%'",
      "'Sm%%'",
      "'ab!%%' ESCAPE '!'",
      "'a!!b%' ESCAPE '!'",
      "'a!xb%' ESCAPE '!'",
      "'!%%' ESCAPE '!'",
      "'a%%%' ESCAPE '%'",
      "'%' ESCAPE '%'",
  };
  // Several names contain the escape character or a percent, so a prefix unescaped wrongly would
  // match a different set of names. The empty name is the shortest input.
  const char* const names[] = {"Sm",   "Smith", "ab%",  "ab%c", "abc", "a!b", "a!bc",
                               "a!!b", "axb",   "a!xb", "%",    "%x",  "a%",  ""};
  for (const char* pattern : patterns) {
    for (const char* negation : {"", "NOT "}) {
      const std::string text = std::string("Name ") + negation + "LIKE " + pattern;
      TTreeHolder source(Tree(text, true));
      auto prepared = Prepared(text);
      for (const char* name : names) {
        // The source tree still evaluates the original LIKE and so serves as the reference, for
        // the negated form as well.
        EXPECT_EQ(Holds(*prepared, name), Holds(source, name)) << text << " for " << name;
      }
    }
  }
  // Equal outcomes would also be seen if no pattern were converted, so one conversion is checked
  // directly: "!!" collapses to a single "!", leaving "a!b" with 3 characters.
  auto escapes = Prepared("Name LIKE 'a!!b%' ESCAPE '!'");
  EXPECT_EQ((*escapes)->Kind, kKindCompare);
  EXPECT_STREQ(reinterpret_cast<const char*>((*escapes)->Right->Value()), "a!b");
  EXPECT_EQ((*escapes)->PrefixLength, 3);
}

TEST_F(PrepareTest, UpperComparisonsAreMarkedCaseInsensitive) {
  // The mark needs UPPER around every operand. A LOWER, a bare text, or one bare item in an IN
  // list is enough to prevent it.
  const struct {
    const char* text;
    bool marked;
  } cases[] = {
      {"UPPER(Name) = UPPER('smith')", true},
      {"LOWER(Name) = UPPER('x')", false},
      {"UPPER(Name) = 'X'", false},
      {"UPPER(Name) LIKE UPPER('s%')", true},
      {"UPPER(Name) IN (UPPER('a'), UPPER('b'))", true},
      {"UPPER(Name) IN (UPPER('a'), 'B')", false},
      {"UPPER(Name) BETWEEN UPPER('a') AND UPPER('m')", true},
  };
  for (const auto& c : cases) {
    auto prepared = Prepared(c.text);
    EXPECT_EQ((*prepared)->CaseInsensitive != 0, c.marked) << c.text;
  }
}

TEST_F(PrepareTest, ColumnFreeOperandsAreFolded) {
  SetInt("Qty", 5);
  // 5.0 + 1 gives 6.0, a whole number, so the constant can take the 4-byte integer type of Qty
  // without changing value.
  auto whole = Prepared("Qty < 5.0 + 1");
  ASSERT_EQ((*whole)->Right->Kind, kKindConstant);
  EXPECT_EQ((*whole)->Right->DataType, kTypeInteger);
  EXPECT_EQ((*whole)->Right->DataSize(), 4);
  EXPECT_EQ(ReadLE<int32_t>((*whole)->Right->Value()), 6);

  // Folding works on the left side too, and the unary minus becomes part of the constant.
  auto negative = Prepared("-5 < Qty");
  EXPECT_EQ((*negative)->Left->Kind, kKindConstant);
  EXPECT_EQ(ReadLE<int32_t>((*negative)->Left->Value()), -5);

  // Only the column-free part 2 * 3 collapses. The folded node still renders as "*" but without
  // operands, so its value is read separately.
  auto arithmetic = Prepared("Qty + 2 * 3 > 10");
  EXPECT_EQ(Render(arithmetic->Get()), ">(+(Qty,*),10)");
  EXPECT_EQ(ReadLE<int32_t>((*arithmetic)->Left->Right->Value()), 6);

  // Without any column the root itself becomes a constant, here the 16-bit true.
  auto constant = Prepared("NOT (1 = 2)");
  EXPECT_EQ((*constant)->Kind, kKindConstant);
  EXPECT_EQ(ReadLE<uint16_t>((*constant)->Value()), 1);

  // The function depends on a column and stays, while its second argument is folded to 2.
  auto function = Prepared("LEFT(Name, 1 + 1) = 'Sm'");
  EXPECT_EQ((*function)->Left->Kind, kKindFunction);
  EXPECT_EQ((*function)->Left->Arguments[1]->Kind, kKindConstant);
  EXPECT_EQ(ReadLE<int32_t>((*function)->Left->Arguments[1]->Value()), 2);
  // Parent links must lead to the function in the prepared tree, not to the one in the source.
  EXPECT_EQ((*function)->Left->Arguments[0]->Parent, (*function)->Left);

  // Argument 0 is the tested value, so the list items start at 1.
  auto list = Prepared("Qty IN (1 + 1, 2.0)");
  EXPECT_EQ(list->Get()->Arguments[1]->Kind, kKindConstant);
  EXPECT_EQ(list->Get()->Arguments[2]->DataType, kTypeInteger);
  EXPECT_EQ(ReadLE<int32_t>(list->Get()->Arguments[2]->Value()), 2);
}

TEST_F(PrepareTest, FoldingKeepsTheMeaningOfAComparison) {
  std::vector<uint8_t> due(4);
  // A date column holds a 4-byte day number, taken here from the date part of the timestamp.
  WriteLE<int32_t>(due.data(), DateTimeToTimeStamp(EncodeDate(2003, 1, 1)).Date);
  fields_["Due"] = {kTypeDate, 4, due};
  SetInt("Qty", 5);
  // A constant is folded to the column's type only where it keeps its value there.
  const struct {
    const char* text;
    uint8_t constantType;
  } cases[] = {
      {"Qty < 5.5", kTypeFloat},
      {"Qty >= 4.5", kTypeFloat},
      {"Qty = 5.5", kTypeFloat},
      {"Qty <> 5.5", kTypeFloat},
      {"Qty = 5.0", kTypeInteger},
      {"Qty BETWEEN 4.5 AND 5.5", kTypeFloat},
      {"Qty IN (5.5, 6)", kTypeFloat},
      {"Qty > CAST('4.5' AS DECIMAL(10, 2))", kTypeBcd},
      {"Qty = CAST('5' AS DECIMAL(10, 2))", kTypeInteger},
      {"Due < CAST('2003-01-01 12:00' AS TIMESTAMP)", kTypeTimestamp},
      {"Due = CAST('2003-01-01 12:00' AS TIMESTAMP)", kTypeTimestamp},
      {"Due = CAST('2003-01-01' AS TIMESTAMP)", kTypeDate},
  };
  for (const auto& c : cases) {
    TTreeHolder source(Tree(c.text, true));
    auto prepared = Prepared(c.text);
    // Binary operators hold the constant in Right. IN and BETWEEN have no Right and keep their
    // first constant in argument 1.
    const TExpToken* constant =
        (*prepared)->Right != nullptr ? (*prepared)->Right : (*prepared)->Arguments[1];
    EXPECT_EQ(constant->Kind, kKindConstant) << c.text;
    EXPECT_EQ(constant->DataType, c.constantType) << c.text;
    TTreeHolder expected(EvaluateExpression(source.Get(), nullptr, this, ReadColumn, 0));
    TTreeHolder actual(EvaluateExpression(prepared->Get(), nullptr, this, ReadColumn, 0));
    EXPECT_EQ(ReadLE<uint16_t>(actual->Value()), ReadLE<uint16_t>(expected->Value())) << c.text;
  }
}

// A long list of whole numbers is searched once prepared: the outcome is still that of comparing
// the value with every item, for each type of the value and of the items, duplicates, values on
// either side of every item, NULLs and lists that are not all whole numbers.
TEST_F(PrepareTest, APreparedInListMatchesWhatTheListMatches) {
  // The searched lists have 17 items each and include a duplicate, the 32-bit limits, values
  // outside the smallint range, and values beyond 32 bits.
  const struct {
    const char* items;
    bool searched;
  } lists[] = {
      {"40, -3, 17, 17, 0, 2147483647, -2147483648, 9, 70000, 5, 33, 12, 8, 100, 21, 6, 1", true},
      {"70000, 65536, 32767, -32768, 65535, 4, 2, 3, 1, 0, -1, 12, 11, 10, 9, 8, 7", true},
      {"5000000000, -5000000000, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16", true},
      // Too few items, a fraction, a NULL and a text: each item is compared.
      {"3, 1, 2, 5, 4", false},
      {"2.5, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17", false},
      {"NULL, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17", false},
  };
  // The values include the type limits, list members and near misses such as 69999 and 70001
  // around 70000, where a search that stops one item off would show.
  const int32_t values[] = {-2147483648, -32768, -5,    -3, -1,    0,     1,         2,
                            3,           4,      5,     6,  9,     16,    17,        18,
                            32767,       65535,  65536, 69999, 70000, 70001, 2147483647};
  for (const auto& list : lists) {
    for (const char* column : {"Qty", "Small"}) {
      for (const char* negation : {"", "NOT "}) {
        const std::string text =
            std::string(column) + " " + negation + "IN (" + list.items + ")";
        // The round before leaves one column NULL, so both are reset to give each tree the same
        // starting state.
        SetInt("Qty", 0);
        SetSmallInt("Small", 0);
        TTreeHolder source(Tree(text, true));
        auto prepared = Prepared(text);
        const bool small = std::string(column) == "Small";
        // Equal results alone would not reveal whether the list was prepared for searching, so the
        // flag is checked as well.
        EXPECT_EQ((*prepared)->SortedList != 0, list.searched) << text;
        const auto holds = [&](const TTreeHolder& Filter) {
          TTreeHolder result(EvaluateExpression(Filter.Get(), nullptr, this, ReadColumn, 0));
          return ReadLE<uint16_t>(result->Value()) != 0;
        };
        for (const int32_t value : values) {
          // These values would wrap in the cast to 16 bits and test a different number than the
          // message reports.
          if (small && (value < -32768 || value > 32767)) continue;
          if (small) {
            SetSmallInt("Small", static_cast<int16_t>(value));
          } else {
            SetInt("Qty", value);
          }
          EXPECT_EQ(holds(*prepared), holds(source)) << text << " for " << value;
        }
        // NULL comes last, after the loop over the values, and must give the same outcome in both
        // trees for IN and for NOT IN.
        SetNull(column);
        EXPECT_EQ(holds(*prepared), holds(source)) << text << " for NULL";
      }
    }
  }
}

TEST_F(PrepareTest, AConstantTheColumnTypeCannotHoldKeepsItsOwnType) {
  // 70000 - 65536 = 4464, so a constant cut down to 16 bits would wrongly equal this column value.
  SetSmallInt("Small", 4464);
  auto prepared = Prepared("Small = 70000");
  EXPECT_EQ((*prepared)->Right->DataType, kTypeInteger);
  TTreeHolder result(EvaluateExpression(prepared->Get(), nullptr, this, ReadColumn, 0));
  EXPECT_EQ(ReadLE<uint16_t>(result->Value()), 0) << "70000 is not the smallint 4464";
}

TEST_F(PrepareTest, ConvertConstantValueTable) {
  // Builds a constant whose bytes have the layout of the given type. Timestamps and floats both
  // take the default branch, since each is stored as a double.
  auto token = [](uint8_t Type, double Value) {
    auto node = std::make_unique<TExpToken>();
    node->DataType = Type;
    switch (Type) {
      case kTypeSmallInt:
        WriteLE<int16_t>(node->Value(), static_cast<int16_t>(Value));
        break;
      case kTypeWord:
        WriteLE<uint16_t>(node->Value(), static_cast<uint16_t>(Value));
        break;
      case kTypeBoolean:
        WriteLE<uint16_t>(node->Value(), static_cast<uint16_t>(Value));
        break;
      case kTypeInteger:
      case kTypeDate:
        WriteLE<int32_t>(node->Value(), static_cast<int32_t>(Value));
        break;
      case kTypeLargeInt:
        WriteLE<int64_t>(node->Value(), static_cast<int64_t>(Value));
        break;
      default:
        WriteLE<double>(node->Value(), Value);
        break;
    }
    return node;
  };
  const double day = 730000;
  // Timestamps count milliseconds, 86400000 a day, so the added 43200000 is noon and is dropped in
  // the date. Fractions are cut toward zero, -2.9 becoming -2. A number outside the target's range
  // is refused, as are float to date and date to integer.
  const struct {
    uint8_t from;
    double value;
    uint8_t to;
    bool ok;
    double result;
  } cases[] = {
      {kTypeTimestamp, day * 86400000.0 + 43200000.0, kTypeDate, true, day},
      {kTypeDate, day, kTypeTimestamp, true, day * 86400000.0},
      {kTypeInteger, 7, kTypeBoolean, true, 1},
      {kTypeLargeInt, 0, kTypeBoolean, true, 0},
      {kTypeBoolean, 1, kTypeSmallInt, true, 1},
      {kTypeFloat, -2.9, kTypeSmallInt, true, -2},
      {kTypeFloat, 40000, kTypeSmallInt, false, 0},
      {kTypeInteger, 70000, kTypeWord, false, 0},
      {kTypeLargeInt, 5000000000.0, kTypeInteger, false, 0},
      {kTypeWord, 65535, kTypeInteger, true, 65535},
      {kTypeFloat, 1e19, kTypeLargeInt, false, 0},
      {kTypeSmallInt, -3, kTypeFloat, true, -3},
      {kTypeFloat, 1.5, kTypeDate, false, 0},
      {kTypeDate, day, kTypeInteger, false, 0},
  };
  for (const auto& c : cases) {
    auto value = token(c.from, c.value);
    TExpToken reference;
    reference.DataType = c.to;
    uint8_t target[kBcdSize] = {};
    EXPECT_EQ(ConvertConstantValue(*value, value->Value(), reference, target), c.ok)
        << int(c.from) << " to " << int(c.to);
    // After a refusal the target holds no result to compare.
    if (!c.ok) continue;
    double result = 0;
    switch (c.to) {
      case kTypeSmallInt:
        result = ReadLE<int16_t>(target);
        break;
      case kTypeWord:
      case kTypeBoolean:
        result = ReadLE<uint16_t>(target);
        break;
      case kTypeInteger:
      case kTypeDate:
        result = ReadLE<int32_t>(target);
        break;
      case kTypeLargeInt:
        result = static_cast<double>(ReadLE<int64_t>(target));
        break;
      default:
        result = ReadLE<double>(target);
        break;
    }
    EXPECT_DOUBLE_EQ(result, c.result) << int(c.from) << " to " << int(c.to);
  }
  TExpToken bcdReference;
  bcdReference.DataType = kTypeBcd;
  bcdReference.Scale = 2;
  // The double nearest to 1.005 lies slightly below it, so rounding its exact binary value to two
  // places would give 1.00. The expected 1.01 requires rounding the decimal value 1.005.
  auto amount = token(kTypeFloat, 1.005);
  uint8_t target[kBcdSize] = {};
  ASSERT_TRUE(ConvertConstantValue(*amount, amount->Value(), bcdReference, target));
  EXPECT_DOUBLE_EQ(FloatValueOf(kTypeBcd, target), 1.01);
}

TEST_F(PrepareTest, AnOperatorWithoutItsOperandsIsRefused) {
  // Trees read from a stream arrive unverified.
  const struct {
    const char* name;
    TExpToken* tree;
  } cases[] = {
      {"= without left", Binary(kOpEqual, "=", nullptr, IntConst(5))},
      {"= without right", Binary(kOpEqual, "=", Column("Qty", kTypeInteger, 4), nullptr)},
      {"+ without left", Binary(kOpAdd, "+", nullptr, IntConst(5))},
      {"- without operand", Unary(kOpNegate, "-", nullptr)},
      {"IN without value", Call(kKindExtended, kOpIn, "IN", {nullptr, IntConst(5)})},
      {"LIKE without value", Call(kKindExtended, kOpLike, "LIKE", {nullptr, StrConst("a%")})},
      {"LIKE without pattern", Call(kKindExtended, kOpLike, "LIKE", {StrConst("a")})},
  };
  for (const auto& c : cases) {
    // The holder takes the tree before preparation starts, so it is still held when the exception
    // leaves the inner block.
    TTreeHolder tree(c.tree);
    try {
      TTreeHolder prepared(PrepareExpression(tree.Get(), this, ReadColumn, 0, false, false));
      // Reached only if preparation returns normally, which counts as a failure here.
      ADD_FAILURE() << c.name;
    } catch (const EStoreEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), kErrorSqlParse) << c.name;
      EXPECT_EQ(e.ContextMessage(), "Internal error: Invalid expression tree") << c.name;
    }
  }
}

TEST_F(PrepareTest, HasTrailingWildcard) {
  // An escape of 0 means that there is none. In "ab!%%" the escape uses up the first percent and
  // the second still counts as a wildcard. A text made only of wildcards gives false without an
  // escape, yet a lone percent that is its own escape gives true.
  const struct {
    const char* text;
    char wildcard, escape;
    bool result;
  } cases[] = {
      {"Sm*", '*', 0, true},   {"Sm**", '*', 0, true},    {"*mith", '*', 0, false},
      {"S*th", '*', 0, false}, {"Smith", '*', 0, false},  {"", '*', 0, false},
      {"a%", '%', '!', true},  {"ab!%", '%', '!', false}, {"ab!%%", '%', '!', true},
      {"!%", '%', '!', false}, {"%", '%', '%', true},     {"%%", '%', 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasTrailingWildcard(c.text, c.wildcard, c.escape), c.result) << c.text;
  }
}

TEST_F(PrepareTest, EvaluateAsTypeOfLeavesNullsAndTexts) {
  TTreeHolder reference(Column("Qty", kTypeInteger, 4));
  TTreeHolder null(NullConst());
  // No column reader is passed, so the reference column serves only for its type and its value is
  // not read.
  TTreeHolder nullResult(EvaluateAsTypeOf(reference.Get(), null.Get(), nullptr, nullptr, 0));
  EXPECT_EQ(nullResult->IsNull, 1);
  // A NULL does not take on the integer type of the reference.
  EXPECT_EQ(nullResult->DataType, kTypeUnknown);
  // A text stays a text, even one that spells a number.
  TTreeHolder text(StrConst("5"));
  TTreeHolder textResult(EvaluateAsTypeOf(reference.Get(), text.Get(), nullptr, nullptr, 0));
  EXPECT_EQ(textResult->DataType, kTypeString);
  TTreeHolder number(FloatConst(7.9));
  TTreeHolder numberResult(EvaluateAsTypeOf(reference.Get(), number.Get(), nullptr, nullptr, 0));
  EXPECT_EQ(numberResult->DataType, kTypeInteger);
  EXPECT_EQ(numberResult->DataSize(), 4);
  // The fraction is cut, 7.9 becoming 7, so a caller that needs the exact value must check for the
  // loss itself.
  EXPECT_EQ(ReadLE<int32_t>(numberResult->Value()), 7);

  TExpToken unknown;
  unknown.Kind = 9;
  // A node kind that preparation does not handle yields a null tree rather than an error, so
  // callers have to expect null.
  EXPECT_EQ(PrepareExpression(&unknown, nullptr, nullptr, 0, false, false), nullptr);
}

}  // namespace
}  // namespace tablestore
