/*
 * Checks the value buffer and reset rules of an expression node, and the pool that recycles such
 * nodes. A node starts with a zeroed buffer of 640 bytes, which grows with the data size and goes
 * back to 640 on Clear. Push takes the node and nulls the caller's pointer; Pop hands the node out
 * again, cleared except for its source position. The last test runs the same cycle through a data
 * engine's AllocToken and FreeToken, so the pool's results depend on the clearing rules tested
 * first.
 */
#include "tablestore/expr/exp_token.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/rtl/exceptions.h"
#include "tablestore/storage/data_engine.h"

namespace tablestore {
namespace {

TEST(ExpTokenTest, NewNodeHasAZeroedValueBufferOf640Bytes) {
  TExpToken token;
  EXPECT_EQ(token.ValueCapacity(), 640);
  for (int32_t i = 0; i < token.ValueCapacity(); ++i) ASSERT_EQ(token.Value()[i], 0);
  EXPECT_EQ(token.EstimatedCount, -1);
  EXPECT_EQ(token.EstimatedCost, -1);
}

TEST(ExpTokenTest, SetDataSizeGrowsInSteps) {
  TExpToken token;
  token.SetDataSize(100);
  EXPECT_EQ(token.DataSize(), 100);
  EXPECT_EQ(token.ValueCapacity(), 640);
  // Byte 639 is the last of the first buffer, so the mark shows that growing keeps the old
  // contents up to their end. 641 bytes then need a buffer of 768, which is 128 more.
  token.Value()[639] = 9;
  token.SetDataSize(641);
  EXPECT_EQ(token.ValueCapacity(), 768);
  EXPECT_EQ(token.Value()[639], 9);
  // Bytes gained by growing read as zero, as in a new node.
  EXPECT_EQ(token.Value()[700], 0);
  token.SetDataSize(8);
  EXPECT_EQ(token.ValueCapacity(), 768) << "never shrinks here";
  EXPECT_THROW(token.SetDataSize(-1), ERangeError);
  // A size the buffer cannot grow to (its steps would pass the largest buffer) leaves the token
  // with the size and buffer it had.
  EXPECT_THROW(token.SetDataSize(std::numeric_limits<int32_t>::max()), ERangeError);
  EXPECT_EQ(token.DataSize(), 8);
  EXPECT_EQ(token.ValueCapacity(), 768);
}

TEST(ExpTokenTest, ClearResetsFieldsButKeepsTheSourcePosition) {
  TExpToken token, child;
  token.Text = "abc";
  token.Kind = 8;
  token.Code = 21;
  token.EstimatedCount = 5;
  token.ColumnName = "Name";
  token.Qualifier = "T";
  token.FieldNo = 3;
  token.IsNull = 1;
  token.DataType = 1;
  token.Left = &child;
  token.Arguments.push_back(&child);
  token.SourceLine = 4;
  token.SourceColumn = 9;
  token.SetDataSize(4);
  // Clear has to zero the bytes as well as the size, or an old value would show through in the
  // reused buffer.
  token.Value()[0] = 0xFF;

  token.Clear();
  EXPECT_TRUE(token.Text.empty());
  EXPECT_EQ(token.Kind, 0);
  EXPECT_EQ(token.Code, 0);
  EXPECT_EQ(token.EstimatedCount, -1);
  EXPECT_TRUE(token.ColumnName.empty());
  EXPECT_TRUE(token.Qualifier.empty());
  EXPECT_EQ(token.FieldNo, 0);
  EXPECT_EQ(token.IsNull, 0);
  EXPECT_EQ(token.DataType, 0);
  EXPECT_EQ(token.DataSize(), 0);
  EXPECT_EQ(token.Left, nullptr);
  EXPECT_TRUE(token.Arguments.empty());
  EXPECT_EQ(token.Value()[0], 0);
  EXPECT_EQ(token.SourceLine, 4);
  EXPECT_EQ(token.SourceColumn, 9);
}

TEST(ExpTokenTest, ClearGivesBackALargeValueBuffer) {
  TExpToken token;
  token.SetDataSize(5000);
  token.Clear();
  EXPECT_EQ(token.ValueCapacity(), 640);
}

TEST(ExpTokenStackTest, PopRecyclesClearedNodesAndPushKeepsAtMost256) {
  TExpTokenStack stack;
  TExpToken* token = stack.Pop();
  ASSERT_NE(token, nullptr);
  token->Code = 10;
  token->SourceLine = 7;
  // Push nulls the caller's pointer, so the address is kept to recognise the node later.
  TExpToken* const address = token;
  stack.Push(token);
  EXPECT_EQ(token, nullptr);
  EXPECT_EQ(stack.Count(), 1u);

  token = stack.Pop();
  EXPECT_EQ(token, address);
  EXPECT_EQ(token->Code, 0);
  EXPECT_EQ(token->SourceLine, 7);
  stack.Push(token);

  TExpToken* none = nullptr;
  stack.Push(none);
  EXPECT_EQ(stack.Count(), 1u);

  // With one node already in the pool, 301 are offered and 256 stay. Push nulls the pointer of a
  // surplus node too, so the caller has given it up either way.
  for (int i = 0; i < 300; ++i) {
    TExpToken* extra = new TExpToken();
    stack.Push(extra);
    EXPECT_EQ(extra, nullptr);
  }
  EXPECT_EQ(stack.Count(), TExpTokenStack::kCapacity);
  stack.Clear();
  EXPECT_EQ(stack.Count(), 0u);
}

TEST(ExpTokenStackTest, TheEngineLendsNodesFromTheStackTheExpressionEngineRegisters) {
  TDataEngine engine;
  TExpToken* token = engine.AllocToken();
  ASSERT_NE(token, nullptr);
  token->Text = "used";
  TExpToken* const address = token;
  engine.FreeToken(token);
  EXPECT_EQ(token, nullptr);
  TExpToken* again = engine.AllocToken();
  EXPECT_EQ(again, address) << "recycled through the pool";
  EXPECT_EQ(again->Text, "");
  engine.FreeToken(again);
  engine.FreeToken(again);  // nil is ignored
}

}  // namespace
}  // namespace tablestore
