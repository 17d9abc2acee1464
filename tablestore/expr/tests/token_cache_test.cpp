/*
 * Checks that expression nodes recycled through a TTokenCache cannot be told from fresh ones, and
 * that the cache limits what it keeps. The first test fills a node with leftovers, gives it back,
 * and takes it again as a copy, as a leaf copy and cleared, comparing each time with a node built
 * directly. The second follows the spare count as nodes are taken and returned. A node must be
 * given back after use, and giving it back also clears the caller's pointer.
 */
#include "tablestore/expr/token_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tablestore/expr/tests/expr_test_support.h"

namespace tablestore {
namespace {

using namespace expr_test;

class TokenCacheTest : public TEngineTest {};

// Every field a node carries from one use to the next, the value buffer whole.
void ExpectSameNode(const TExpToken& Actual, const TExpToken& Expected, const std::string& Case) {
  // Left, Right and the arguments are compared as pointers, so a copy is expected to share the
  // operand nodes of its source and not to clone them.
  EXPECT_EQ(Actual.Text, Expected.Text) << Case;
  EXPECT_EQ(Actual.Kind, Expected.Kind) << Case;
  EXPECT_EQ(Actual.Code, Expected.Code) << Case;
  EXPECT_EQ(Actual.ColumnName, Expected.ColumnName) << Case;
  EXPECT_EQ(Actual.Qualifier, Expected.Qualifier) << Case;
  EXPECT_EQ(Actual.FieldNo, Expected.FieldNo) << Case;
  EXPECT_EQ(Actual.IsNull, Expected.IsNull) << Case;
  EXPECT_EQ(Actual.DataType, Expected.DataType) << Case;
  EXPECT_EQ(Actual.SubType, Expected.SubType) << Case;
  EXPECT_EQ(Actual.Scale, Expected.Scale) << Case;
  EXPECT_EQ(Actual.PrefixLength, Expected.PrefixLength) << Case;
  EXPECT_EQ(Actual.Left, Expected.Left) << Case;
  EXPECT_EQ(Actual.Right, Expected.Right) << Case;
  EXPECT_EQ(Actual.Arguments, Expected.Arguments) << Case;
  EXPECT_EQ(Actual.DataSize(), Expected.DataSize()) << Case;
  // Must be an ASSERT, because the memcmp below reads the full capacity from both nodes and would
  // run past the smaller one. The whole buffer is compared, not just DataSize bytes, so old
  // content behind a short value is found too.
  ASSERT_EQ(Actual.ValueCapacity(), Expected.ValueCapacity()) << Case;
  EXPECT_EQ(std::memcmp(Actual.Value(), Expected.Value(), Actual.ValueCapacity()), 0) << Case;
}

// A node used for something else before: a long text in a grown buffer, operands, names.
void Dirty(TExpToken& Token, int32_t Size) {
  // Fills in fields that a reused node must not keep. The pointers refer to the node itself, which
  // gives non-null operands without allocating others.
  Token.Kind = kKindBinary;
  Token.Code = kOpAdd;
  Token.Text = "a rather long text that does not fit a short string";
  Token.ColumnName = "Other";
  Token.IsNull = 1;
  Token.DataType = kTypeString;
  Token.SetDataSize(Size);
  std::memset(Token.Value(), 'q', static_cast<size_t>(Size));
  Token.Left = &Token;
  Token.SetArgument(3, &Token);
}

TEST_F(TokenCacheTest, ANodeTakenAgainEqualsAClearedOneWhateverItHeldBefore) {
  // Each holder keeps its tree alive for the whole test, since the table and the copies only point
  // into it.
  TTreeHolder column(Column("Name", kTypeString, 21));
  TTreeHolder text(StrConst("abc"));
  TTreeHolder longText(StrConst(std::string(900, 'L')));
  TTreeHolder nothing(NullConst());
  TTreeHolder sum(Binary(kOpAdd, "+", IntConst(1), IntConst(2)));
  const struct {
    const char* name;
    const TExpToken* source;
    int32_t dirtySize;
  } cases[] = {
      {"column after a short value", column.Get(), 20},
      {"column after a value filling the buffer", column.Get(), 640},
      {"constant after a grown buffer", text.Get(), 2000},
      {"grown constant after a short value", longText.Get(), 10},
      {"NULL after a long value", nothing.Get(), 600},
      {"operator with operands", sum.Get(), 300},
  };
  for (const auto& c : cases) {
    // A new cache for each case means that the node given back is the only spare there can be, so
    // the next take cannot pick up one left by another case.
    TTokenCache cache;
    TExpToken* used = cache.Take();
    Dirty(*used, c.dirtySize);
    cache.Give(used);
    EXPECT_EQ(used, nullptr);

    TExpToken* copy = cache.TakeCopy(*c.source);
    TExpToken expected;
    expected.Assign(*c.source);
    ExpectSameNode(*copy, expected, c.name);
    cache.Give(copy);

    // The spare now holds the source's operands: a leaf copy takes none of them.
    TExpToken* leaf = cache.TakeLeafCopy(*c.source);
    TExpToken expectedLeaf;
    expectedLeaf.AssignLeaf(*c.source);
    ExpectSameNode(*leaf, expectedLeaf, std::string(c.name) + ", leaf copy");
    EXPECT_TRUE(leaf->Left == nullptr && leaf->Right == nullptr && leaf->Arguments.empty())
        << c.name;
    cache.Give(leaf);

    // The cleared node must equal a default-constructed one, even though it was a leaf copy just
    // before.
    TExpToken* cleared = cache.Take();
    ExpectSameNode(*cleared, TExpToken(), std::string(c.name) + ", taken cleared");
    cache.Give(cleared);
  }
}

TEST_F(TokenCacheTest, SparesAreKeptUpToTheCapacityAndGrownNodesAreFreed) {
  TTokenCache cache;
  std::vector<TExpToken*> taken;
  // Three more than the capacity are out at once, so when they come back the last three find the
  // cache full and are not kept.
  for (size_t i = 0; i < TTokenCache::kCapacity + 3; ++i) taken.push_back(cache.Take());
  EXPECT_EQ(cache.SpareCount(), 0u);
  // The loop variable is a reference because Give sets the caller's pointer to null. The vector
  // then holds no pointers to nodes that were freed.
  for (TExpToken*& token : taken) cache.Give(token);
  EXPECT_EQ(cache.SpareCount(), TTokenCache::kCapacity);

  TExpToken* first = cache.Take();
  TExpToken* second = cache.Take();
  EXPECT_NE(first, second);
  EXPECT_EQ(cache.SpareCount(), TTokenCache::kCapacity - 2);
  // One byte above the initial capacity is enough to make the buffer grow. Such a node is dropped
  // on return, so one long value does not tie up memory in the cache.
  second->SetDataSize(TExpToken::kInitialValueCapacity + 1);
  cache.Give(second);
  EXPECT_EQ(cache.SpareCount(), TTokenCache::kCapacity - 2) << "a grown node is not kept";
  cache.Give(first);
  EXPECT_EQ(cache.SpareCount(), TTokenCache::kCapacity - 1);
  TExpToken* none = nullptr;
  // Giving back a null pointer is allowed and does not count as a spare.
  cache.Give(none);
  EXPECT_EQ(cache.SpareCount(), TTokenCache::kCapacity - 1);
}

}  // namespace
}  // namespace tablestore
