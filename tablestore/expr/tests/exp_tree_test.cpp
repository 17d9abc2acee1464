/*
 * Exercises the operations on expression trees: comparing, copying, searching and rearranging
 * them, and writing them to a byte stream and back. The trees come from the node builders of the
 * support header and mostly belong to a TTreeHolder, which frees them when it goes out of scope.
 * The stream tests share one record layout: the golden test spells it out for a constant, and the
 * malformed cases patch that same record at fixed offsets, so a layout change touches both. A
 * failed read must throw and leave the caller's tree pointer null.
 */
#include "tablestore/expr/exp_tree.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/rtl/bcd.h"
#include "platform/rtl/exceptions.h"
#include "tablestore/expr/tests/expr_test_support.h"
#include "tablestore/storage/store_engine_error.h"

namespace tablestore {
namespace {

using namespace expr_test;

// Turns pairs of hex digits into bytes, so "58020000 04030201" gives eight bytes. Blanks may stand
// between pairs but not inside one, and a single digit left at the end is dropped by the loop
// condition.
std::vector<uint8_t> Hex(const std::string& Text) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < Text.size();) {
    if (Text[i] == ' ') {
      ++i;
      continue;
    }
    bytes.push_back(static_cast<uint8_t>(std::stoi(Text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

// The engine error code with which reading a stream fails (0 when it does not fail); a failed read
// leaves no tree.
uint16_t StreamErrorCode(const std::vector<uint8_t>& Buffer, size_t Length) {
  TExpToken* read = nullptr;
  try {
    ExpressionFromBuffer(Buffer.data(), static_cast<int32_t>(Length), read,
                         kErrorRemoteInvalidRequest);
  } catch (const EStoreEngineError& e) {
    EXPECT_EQ(read, nullptr);
    return e.ErrorCode();
  }
  FreeExpression(read);
  return 0;
}

// These fixtures add nothing to TEngineTest except a suite name; they bring the engine whose pool
// the node builders draw from. GoogleTest does not let TEST and TEST_F share a suite name, so
// ExpTokenPoolTest has to stay apart from the plain ExpTokenTest cases.
class ExpressionsEqualTest : public TEngineTest {};
class TreeUtilitiesTest : public TEngineTest {};
class ExpressionStreamTest : public TEngineTest {};
class ExpTokenPoolTest : public TEngineTest {};

TEST_F(ExpTokenPoolTest, AssignCopiesEverythingButThePositionAndSharesOperands) {
  TTreeHolder left(IntConst(1));
  TExpToken source, copy;
  source.Text = "x";
  source.Kind = kKindBinary;
  source.Code = kOpAdd;
  source.ColumnName = "c";
  source.Qualifier = "q";
  source.DataType = kTypeString;
  source.SetDataSize(700);
  source.Value()[699] = 'z';
  source.Left = left.Get();
  // Setting entry 2 of an empty list extends it to three entries, with 0 and 1 left null. Reading
  // past the end, as with entry 3 below, gives null instead of an error, while a negative index
  // throws on writing.
  source.SetArgument(2, left.Get());
  source.SourceLine = 3;
  source.SourceColumn = 4;
  copy.SourceLine = 9;

  copy.Assign(source);
  EXPECT_EQ(copy.Text, "x");
  EXPECT_EQ(copy.Code, kOpAdd);
  EXPECT_EQ(copy.Qualifier, "q");
  EXPECT_EQ(copy.DataSize(), 700);
  EXPECT_EQ(copy.ValueCapacity(), source.ValueCapacity());
  EXPECT_EQ(copy.Value()[699], 'z');
  // Assign copies the pointer and not the operand, so both nodes now refer to a child that the
  // holder alone owns.
  EXPECT_EQ(copy.Left, left.Get());
  ASSERT_EQ(copy.ArgumentCount(), 3);
  EXPECT_EQ(copy.GetArgument(0), nullptr);
  EXPECT_EQ(copy.GetArgument(2), left.Get());
  EXPECT_EQ(copy.GetArgument(3), nullptr);
  EXPECT_EQ(copy.SourceLine, 9);
  EXPECT_EQ(copy.SourceColumn, 0);
  EXPECT_THROW(copy.SetArgument(-1, nullptr), ERangeError);
  source.Left = nullptr;
  source.Arguments.clear();
}

// To the outside, a string that is too long is presented as a memo blob with an 8-byte value,
// while its DataType stays kTypeString. A data size of 513 still counts as a string and 601 does
// not. A graphic blob is also reported with the memo sub-type.
TEST(ExpTokenTest, ExternalViewOfLongStringsAndBlobs) {
  TExpToken short_text, long_text, blob;
  short_text.DataType = kTypeString;
  short_text.SetDataSize(513);
  long_text.DataType = kTypeString;
  long_text.SetDataSize(601);
  blob.DataType = kTypeBlob;
  blob.SubType = kSubGraphic;
  blob.SetDataSize(11);

  EXPECT_EQ(short_text.ExternalType(), kTypeString);
  EXPECT_EQ(short_text.ExternalSize(), 513);
  EXPECT_EQ(long_text.ExternalType(), kTypeBlob);
  EXPECT_EQ(long_text.ExternalSubType(), kSubMemo);
  EXPECT_EQ(long_text.ExternalSize(), 8);
  EXPECT_EQ(blob.ExternalSubType(), kSubMemo);

  uint8_t bytes[8] = {};
  long_text.GetExternalValue(bytes, 0x01020304);
  // The first four bytes hold the length without the terminator: 601 - 1 = 600 = 0x258, stored low
  // byte first as 58 02 00 00. The second four hold the number passed in, in the same byte order.
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), Hex("58020000 04030201"));
}

// Equality compares what nodes mean rather than how they were written: column names match without
// regard to case, and "+" equals "||" when the operator codes agree. A missing operand equals only
// another missing one, and argument lists must have the same length.
TEST_F(ExpressionsEqualTest, Table) {
  auto sum = [](const char* ColumnName) {
    return Call(kKindFunction, kFnSum, "SUM", {Column(ColumnName, kTypeInteger, 4)});
  };
  struct Case {
    const char* name;
    TExpToken* a;
    TExpToken* b;
    bool equal;
  } cases[] = {
      {"constants 1 and 2", IntConst(1), IntConst(2), false},
      {"SUM(a) and SUM(b)", sum("a"), sum("b"), false},
      {"SUM(a) and SUM(A)", sum("a"), sum("A"), true},
      {"right operand against none", Binary(kOpAdd, "+", IntConst(1), IntConst(2)),
       Binary(kOpAdd, "+", IntConst(1), nullptr), false},
      {"argument counts", Call(kKindFunction, kFnCoalesce, "COALESCE", {IntConst(1)}),
       Call(kKindFunction, kFnCoalesce, "COALESCE", {IntConst(1), IntConst(2)}), false},
      {"texts are not compared", Binary(kOpAdd, "+", IntConst(1), IntConst(2)),
       Binary(kOpAdd, "||", IntConst(1), IntConst(2)), true},
      {"empty argument entries", Call(kKindFunction, kFnCast, "CAST", {IntConst(1), nullptr}),
       Call(kKindFunction, kFnCast, "CAST", {IntConst(1), nullptr}), true},
  };
  for (auto& c : cases) {
    // The builders have already taken the nodes from the pool when the table is filled, so each
    // pair is handed to holders here and given back after its comparison.
    TTreeHolder a(c.a), b(c.b);
    EXPECT_EQ(ExpressionsEqual(a.Get(), b.Get()), c.equal) << c.name;
  }
  EXPECT_TRUE(ExpressionsEqual(nullptr, nullptr));
  TTreeHolder one(IntConst(1));
  EXPECT_FALSE(ExpressionsEqual(one.Get(), nullptr));
}

// Swapping the operands must also mirror the operator to keep the meaning: 5 < x becomes x > 5.
// Equal and not-equal are symmetric and keep their code. The operand nodes change sides and are
// not copied.
TEST_F(TreeUtilitiesTest, ReverseAndMirrorComparisons) {
  const struct {
    uint8_t code, reversed;
  } cases[] = {
      {kOpLess, kOpGreater},           {kOpGreater, kOpLess}, {kOpLessEqual, kOpGreaterEqual},
      {kOpGreaterEqual, kOpLessEqual}, {kOpEqual, kOpEqual},  {kOpNotEqual, kOpNotEqual}};
  for (const auto& c : cases) {
    TExpToken* five = IntConst(5);
    TExpToken* x = Column("x", kTypeInteger, 4);
    TTreeHolder tree(Binary(c.code, "?", five, x));
    ReverseComparison(tree.Get());
    EXPECT_EQ(tree->Code, c.reversed);
    EXPECT_EQ(tree->Left, x);
    EXPECT_EQ(tree->Right, five);
  }
}

TEST_F(TreeUtilitiesTest, CombineConditionsAndExchangeTokens) {
  TExpToken* first = Column("a", kTypeBoolean, 2);
  TExpToken* tree = nullptr;
  // With no tree yet, the condition itself becomes the tree and no connective is created.
  CombineConditions(tree, first);
  EXPECT_EQ(tree, first);
  TExpToken* second = Column("b", kTypeBoolean, 2);
  CombineConditions(tree, second);
  // The holder is made only now because combining replaces the root; a holder made earlier from
  // the first condition would not own the AND node. The next combination goes through
  // holder.Ref(), so that the holder follows the new root.
  TTreeHolder holder(tree);
  EXPECT_EQ(tree->Kind, kKindBinary);
  EXPECT_EQ(tree->Code, kOpAnd);
  EXPECT_EQ(tree->Text, "AND");
  EXPECT_EQ(tree->DataType, kTypeBoolean);
  EXPECT_EQ(tree->Left, first);
  EXPECT_EQ(tree->Right, second);

  TExpToken orNode;
  orNode.Text = "OR";
  orNode.Code = kOpOr;
  TExpToken* third = Column("c", kTypeBoolean, 2);
  // The new connective takes its code and text from the condition's former parent. The second
  // condition was given no parent and got AND; this one comes from under an OR, so the tree
  // becomes (a AND b) OR c.
  third->Parent = &orNode;
  CombineConditions(holder.Ref(), third);
  EXPECT_EQ(holder->Code, kOpOr);
  EXPECT_EQ(holder->Text, "OR");

  // a and c exchange places between two parents.
  TExpToken* andNode = holder->Left;
  // ExchangeTokens finds the slots to swap through the Parent links, so both must name the real
  // parents first. Until here third still points at the local orNode, which is not part of the
  // tree.
  first->Parent = andNode;
  third->Parent = holder.Get();
  ExchangeTokens(first, third);
  EXPECT_EQ(andNode->Left, third);
  EXPECT_EQ(holder->Right, first);
  EXPECT_EQ(first->Parent, holder.Get());
  EXPECT_EQ(third->Parent, andNode);
}

TEST_F(TreeUtilitiesTest, SearchesOverTrees) {
  // The tree is -1 + SUM(a) * b. The search goes down the left side first and into arguments, so
  // the first column found is the a inside SUM and not b.
  TExpToken* sum = Call(kKindFunction, kFnSum, "SUM", {Column("a", kTypeInteger, 4)});
  TExpToken* b = Column("b", kTypeInteger, 4);
  TTreeHolder tree(
      Binary(kOpAdd, "+", Unary(kOpNegate, "-", IntConst(1)), Binary(kOpMultiply, "*", sum, b)));
  EXPECT_TRUE(ContainsColumnReference(tree.Get()));
  EXPECT_TRUE(ContainsAggregate(tree.Get()));
  EXPECT_EQ(FirstAggregate(tree.Get()), sum);
  EXPECT_EQ(FirstColumnReference(tree.Get()), sum->Arguments[0]);
  EXPECT_FALSE(ContainsColumnReference(tree->Left));

  // A compare node is searched for columns but not for aggregates.
  TTreeHolder compare(Node(kKindCompare, kOpEqual, "="));
  compare->Left = Call(kKindFunction, kFnMax, "MAX", {Column("m", kTypeInteger, 4)});
  EXPECT_TRUE(ContainsColumnReference(compare.Get()));
  EXPECT_FALSE(ContainsAggregate(compare.Get()));
  EXPECT_EQ(FirstAggregate(compare.Get()), nullptr);
}

// Tests NOT (a = 1 AND p). The builders set no Parent links, so the test sets the two that
// IsNegated needs to climb from the comparison to the NOT. The column below the comparison gets no
// link and is reported as not negated. IsAndExpression looks through the NOT to the AND beneath
// it.
TEST_F(TreeUtilitiesTest, NegationAndConnectives) {
  TExpToken* eq = Binary(kOpEqual, "=", Column("a", kTypeInteger, 4), IntConst(1));
  TExpToken* andNode = Binary(kOpAnd, "AND", eq, Column("p", kTypeBoolean, 2));
  TTreeHolder notNode(Unary(kOpNot, "NOT", andNode));
  andNode->Parent = notNode.Get();
  eq->Parent = andNode;
  EXPECT_TRUE(IsNegated(notNode.Get()));
  EXPECT_TRUE(IsNegated(eq));
  EXPECT_FALSE(IsNegated(eq->Left));
  EXPECT_FALSE(IsNegated(nullptr));
  EXPECT_TRUE(IsAndExpression(notNode.Get()));
  EXPECT_FALSE(IsOrExpression(notNode.Get()));
}

TEST_F(TreeUtilitiesTest, LastSourcePositionTakesTheLaterOperand) {
  TExpToken* left = IntConst(1);
  left->SourceLine = 2;
  left->SourceColumn = 1;
  TExpToken* right = IntConst(2);
  right->SourceLine = 1;
  right->SourceColumn = 9;
  TTreeHolder tree(Binary(kOpAdd, "+", left, right));
  EXPECT_EQ(LastSourcePosition(tree.Get()), left);
  right->SourceLine = 2;
  right->SourceColumn = 1;
  EXPECT_EQ(LastSourcePosition(tree.Get()), right);
}

TEST_F(TreeUtilitiesTest, AggregateCodesAndValues) {
  EXPECT_EQ(AggregateCode("sum"), kFnSum);
  EXPECT_EQ(AggregateCode("StdDev"), kFnStdDev);
  // 0 means that the name is no aggregate; names are matched without regard to case.
  EXPECT_EQ(AggregateCode("TOTAL"), 0);

  uint8_t value[34] = {};
  // The same two bytes FE FF read as -2 when signed and as 65534 when unsigned.
  WriteLE<int16_t>(value, -2);
  EXPECT_EQ(IntegerValueOf(kTypeSmallInt, value), -2);
  EXPECT_EQ(IntegerValueOf(kTypeWord, value), 65534);
  // A large integer is cut to its low 32 bits, so 7 * 2^32 + 5 gives 5. A type that is not an
  // integer gives 0 instead of raising an error.
  WriteLE<int64_t>(value, (int64_t{7} << 32) + 5);
  EXPECT_EQ(IntegerValueOf(kTypeLargeInt, value), 5);
  EXPECT_EQ(IntegerValueOf(kTypeFloat, value), 0);

  TBcd bcd;
  ASSERT_TRUE(CurrencyToBcd(Currency::FromDouble(12.5), bcd, 32, 2));
  const auto bytes = BcdToBytes(bcd);
  EXPECT_DOUBLE_EQ(FloatValueOf(kTypeBcd, bytes.data()), 12.5);
  // The same four bytes count as a number for an integer but give 0 for a date.
  WriteLE<int32_t>(value, 730000);
  EXPECT_DOUBLE_EQ(FloatValueOf(kTypeDate, value), 0);
  EXPECT_DOUBLE_EQ(FloatValueOf(kTypeInteger, value), 730000);
}

TEST_F(TreeUtilitiesTest, CaseFunctionTests) {
  TTreeHolder upper(Call(kKindFunction, kFnUpper, "UPPER", {Column("n", kTypeString, 11)}));
  TTreeHolder lowerOfText(Call(kKindFunction, kFnLower, "LOWER", {StrConst("x")}));
  EXPECT_TRUE(IsUpperCall(upper.Get()));
  EXPECT_TRUE(IsCaseFunctionOfColumn(upper.Get()));
  EXPECT_FALSE(IsUpperCall(lowerOfText.Get()));
  EXPECT_FALSE(IsCaseFunctionOfColumn(lowerOfText.Get()));
}

TEST_F(TreeUtilitiesTest, CopyIsDeepAndEqual) {
  TTreeHolder tree(Binary(kOpOr, "OR",
                          Binary(kOpEqual, "=", Column("a", kTypeString, 5), StrConst("x")),
                          Call(kKindExtended, kOpLike, "LIKE",
                               {Column("a", kTypeString, 5), StrConst("y%"), nullptr})));
  TTreeHolder copy(CopyExpression(tree.Get()));
  EXPECT_TRUE(ExpressionsEqual(tree.Get(), copy.Get()));
  // Different addresses at two levels show that operands and arguments are both copied. The empty
  // third argument must survive as a null entry, since its position carries meaning.
  EXPECT_NE(copy->Left, tree->Left);
  EXPECT_NE(copy->Right->Arguments[0], tree->Right->Arguments[0]);
  EXPECT_EQ(copy->Right->Arguments[2], nullptr);
  EXPECT_EQ(CopyExpression(nullptr), nullptr);
}

TEST_F(ExpressionStreamTest, SingleNodeRecordHasTheGivenSize) {
  TTreeHolder node(Column("Amount", kTypeFloat, 0));
  node->Text = "Amount";
  std::vector<uint8_t> buffer;
  // The size follows from the item layout in the golden test. That constant takes 116 bytes; here
  // the text is 5 bytes longer, the column name 6 longer and the value 4 shorter: 116 + 5 + 6 - 4
  // = 123.
  ASSERT_EQ(ExpressionToBuffer(node.Get(), buffer), 123);
  EXPECT_EQ(buffer.size(), 123u);

  TTreeHolder read;
  EXPECT_EQ(ExpressionFromBuffer(buffer.data(), 123, read.Ref(), kErrorRemoteInvalidRequest), 123);
  EXPECT_EQ(read->Kind, kKindColumn);
  EXPECT_EQ(read->ColumnName, "Amount");
  EXPECT_EQ(read->Text, "Amount");
  EXPECT_EQ(read->DataType, kTypeFloat);
  EXPECT_EQ(read->Left, nullptr);
  EXPECT_EQ(read->ArgumentCount(), 0);
}

// Pins the byte layout. Each item is a four-byte length, low byte first, followed by that many
// bytes; an empty column name is therefore just four zero bytes. The record is 116 bytes long, and
// an operand offset of 0 means that there is no operand.
TEST_F(ExpressionStreamTest, GoldenBytesOfAConstant) {
  TTreeHolder node(IntConst(7));
  std::vector<uint8_t> buffer;
  ExpressionToBuffer(node.Get(), buffer);
  EXPECT_EQ(buffer, Hex("01000000 37"           // text "7"
                        "01000000 06"           // kind
                        "01000000 00"           // code
                        "01000000 00"           // optimisation level
                        "00000000"              // column name
                        "02000000 0000"         // field number
                        "04000000 04000000"     // data size
                        "04000000 07000000"     // value
                        "01000000 00"           // NULL flag
                        "04000000 00000000"     // prefix length
                        "01000000 00"           // case-insensitive flag
                        "01000000 00"           // reserved flag
                        "01000000 06"           // data type
                        "01000000 00"           // sub-type
                        "01000000 00"           // scale
                        "04000000 00000000"     // left offset
                        "04000000 00000000"     // right offset
                        "04000000 00000000"     // argument count
                        "04000000 00000000"));  // argument offset
}

// Builds (Name LIKE 'ab!%%' escape '!' AND NOT Qty IN (1, NULL, 2.5)) OR CAST(Qty) > -3. It mixes
// binary, unary, function and extended nodes with string, float, NULL and negative constants, and
// the null entry in CAST covers an empty argument. The caller owns the tree.
TExpToken* SampleTree() {
  TExpToken* like = Call(kKindExtended, kOpLike, "LIKE",
                         {Column("Name", kTypeString, 21), StrConst("ab!%%"), StrConst("!")});
  TExpToken* in = Call(kKindExtended, kOpIn, "IN",
                       {Column("Qty", kTypeInteger, 4), IntConst(1), NullConst(), FloatConst(2.5)});
  TExpToken* cast = Call(kKindFunction, kFnCast, "CAST", {Column("Qty", kTypeInteger, 4), nullptr});
  return Binary(kOpOr, "OR", Binary(kOpAnd, "AND", like, Unary(kOpNot, "NOT", in)),
                Binary(kOpGreater, ">", cast, IntConst(-3)));
}

TEST_F(ExpressionStreamTest, TreesRoundTrip) {
  TTreeHolder tree(SampleTree());
  std::vector<uint8_t> buffer;
  const int32_t size = ExpressionToBuffer(tree.Get(), buffer);
  ASSERT_EQ(size, static_cast<int32_t>(buffer.size()));
  TTreeHolder read;
  EXPECT_EQ(ExpressionFromBuffer(buffer.data(), size, read.Ref(), kErrorRemoteInvalidRequest),
            size);
  EXPECT_TRUE(ExpressionsEqual(tree.Get(), read.Get()));
  // Parent links are not part of the stream and are not rebuilt by reading; code that needs them
  // has to set them afterwards.
  EXPECT_EQ(read->Left->Parent, nullptr);

  std::vector<uint8_t> none;
  EXPECT_EQ(ExpressionToBuffer(nullptr, none), 0);
  EXPECT_TRUE(none.empty());
  TExpToken* nothing = nullptr;
  // A null buffer reads as no tree, whatever length is given, and this is not an error.
  EXPECT_EQ(ExpressionFromBuffer(nullptr, 10, nothing, kErrorRemoteInvalidRequest), 0);
  EXPECT_EQ(nothing, nullptr);
}

TEST_F(ExpressionStreamTest, EveryTruncationRaises) {
  TTreeHolder tree(SampleTree());
  std::vector<uint8_t> buffer;
  const int32_t size = ExpressionToBuffer(tree.Get(), buffer);
  for (int32_t length = 1; length < size; ++length) {
    // The shortened bytes get a vector of their own, so the rest of the good stream does not lie
    // behind them to be picked up by a read that goes too far.
    const std::vector<uint8_t> cut(buffer.begin(), buffer.begin() + length);
    EXPECT_EQ(StreamErrorCode(cut, cut.size()), kErrorRemoteInvalidRequest) << length;
  }
}

TEST_F(ExpressionStreamTest, ChangedBytesNeverCrash) {
  TTreeHolder tree(SampleTree());
  std::vector<uint8_t> buffer;
  ExpressionToBuffer(tree.Get(), buffer);
  // Puts 00 and then FF at each position in turn. Some changes still give a readable tree, so both
  // outcomes are accepted; what must hold is that a throwing read leaves no tree behind.
  // FreeExpression therefore runs after either outcome, on a tree or on null.
  for (size_t i = 0; i < buffer.size(); ++i) {
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}}) {
      std::vector<uint8_t> changed = buffer;
      changed[i] = value;
      TExpToken* read = nullptr;
      try {
        ExpressionFromBuffer(changed.data(), static_cast<int32_t>(changed.size()), read,
                             kErrorRemoteInvalidRequest);
      } catch (const Exception&) {
        EXPECT_EQ(read, nullptr);
      }
      FreeExpression(read);
    }
  }
}

TEST_F(ExpressionStreamTest, MalformedRecordsRaise) {
  TTreeHolder node(IntConst(7));
  std::vector<uint8_t> good;
  ExpressionToBuffer(node.Get(), good);
  // Offsets count from the start of the 116-byte record in the golden test: 5 is the length of the
  // kind item and 9 its value, 34 the data size, 38 the length of the value item, 88 the left
  // offset and 104 the argument count. The left offset 0x74 is 116, exactly the end of the buffer,
  // where no record can start.
  struct Case {
    const char* name;
    size_t offset;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"kind item of two bytes", 5, Hex("02000000")},
      {"unknown node kind", 9, Hex("09")},
      {"empty record as the root", 9, Hex("00")},
      {"value item longer than the data size", 38, Hex("05000000")},
      {"negative data size", 34, Hex("FFFFFFFF")},
      {"argument count beyond the buffer", 104, Hex("10000000")},
      {"left operand that is not there", 88, Hex("74000000")},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bad = good;
    std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + c.offset);
    EXPECT_EQ(StreamErrorCode(bad, bad.size()), kErrorRemoteInvalidRequest) << c.name;
  }
}

// Depth counts the nodes from root to leaf, the constant included, so a depth of 3 gives -(-(1))
// and a depth of 1 the bare constant.
TExpToken* NegationChain(int32_t Depth) {
  TExpToken* tree = IntConst(1);
  for (int32_t i = 1; i < Depth; ++i) tree = Unary(kOpNegate, "-", tree);
  return tree;
}

// The limit is enforced when reading, not when writing: a chain of exactly kMaxExpressionDepth
// nodes comes back equal, while one node more is still written but refused by the reader.
TEST_F(ExpressionStreamTest, NestingDepthIsLimited) {
  std::vector<uint8_t> buffer;
  {
    TTreeHolder deepest(NegationChain(kMaxExpressionDepth));
    ExpressionToBuffer(deepest.Get(), buffer);
    TTreeHolder read;
    ExpressionFromBuffer(buffer.data(), static_cast<int32_t>(buffer.size()), read.Ref(),
                         kErrorRemoteInvalidRequest);
    EXPECT_TRUE(ExpressionsEqual(deepest.Get(), read.Get()));
  }
  TTreeHolder tooDeep(NegationChain(kMaxExpressionDepth + 1));
  ExpressionToBuffer(tooDeep.Get(), buffer);
  EXPECT_EQ(StreamErrorCode(buffer, buffer.size()), kErrorRemoteInvalidRequest);
}

}  // namespace
}  // namespace tablestore
