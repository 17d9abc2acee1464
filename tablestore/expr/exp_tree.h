// Routines over whole expression trees: copying, freeing and comparing them, the tests the
// filter optimisation and the SQL planner make on them, the reading of numeric values, and the
// stream form in which trees travel between a remote session and the server.
//
// "Tree" means a node with everything below it. Nodes come from the engine's node pool and go
// back to it. None of these routines is thread-safe on one tree; separate trees may be used on
// separate threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tablestore/expr/constant_list.h"
#include "tablestore/expr/exp_token.h"

namespace tablestore {

// The comparison code for exchanged operands: > and < swap, >= and <= swap, others stay.
void MirrorComparison(TExpToken* Node);
// Exchanges the left and right operands; returns the node.
TExpToken* SwapOperands(TExpToken* Node);
// The same condition with its operands exchanged (5 < x becomes x > 5).
TExpToken* ReverseComparison(TExpToken* Node);
// A takes B's operand slot in B's parent and B takes A's slot in A's parent; each node's parent
// link follows.
void ExchangeTokens(TExpToken* A, TExpToken* B);
// Adds a condition to the tree variable: the first becomes the tree; a later one is joined to it
// by a new boolean binary node carrying the text and code of the condition's parent, or "AND"
// without a parent.
void CombineConditions(TExpToken*& Tree, TExpToken* Condition);

// Binary OR / AND nodes, looking through a NOT.
bool IsOrExpression(const TExpToken* Node);
bool IsAndExpression(const TExpToken* Node);
// True for a NOT node, for a binary node whose parent is negated; false otherwise.
bool IsNegated(const TExpToken* Node);
bool ContainsColumnReference(const TExpToken* Tree);
bool ContainsAggregate(const TExpToken* Tree);
TExpToken* FirstColumnReference(TExpToken* Tree);
TExpToken* FirstAggregate(TExpToken* Tree);
// The node whose position an error about the tree reports: the latest-placed operand.
const TExpToken* LastSourcePosition(const TExpToken* Tree);
// 21 to 27 for the aggregate names SUM .. STDDEV (ignoring case), else 0.
uint8_t AggregateCode(const std::string& Name);

// The whole value of a smallint, integer, word or largeint; 0 for any other type.
int64_t LargeIntegerValueOf(uint8_t DataType, const uint8_t* Value);
// A smallint (sign-extended), integer, word (zero-extended) or the low 32 bits of a largeint;
// 0 for any other type.
int32_t IntegerValueOf(uint8_t DataType, const uint8_t* Value);
// The numeric value of a smallint, integer, float, BCD, word or largeint; 0 for any other type.
// An invalid BCD record raises EConvertError.
double FloatValueOf(uint8_t DataType, const uint8_t* Value);

bool IsUpperCall(const TExpToken* Node);
// UPPER or LOWER of exactly one column reference.
bool IsCaseFunctionOfColumn(const TExpToken* Node);
bool IsTextSearchCall(const TExpToken* Node);

// A deep copy from the pool (operands and arguments copied, empty argument entries kept); nil for
// nil. The copy's parent links are those of the source nodes until the verifier walks it.
TExpToken* CopyExpression(const TExpToken* Tree);
// Gives every node of the tree back to the pool and sets the variable to nil.
void FreeExpression(TExpToken*& Tree);
// Same shape and equal nodes (TExpToken::Equals), and the same constant items; two nil trees are
// equal.
bool ExpressionsEqual(const TExpToken* A, const TExpToken* B);

// The items of an IN list: the arguments after the value, then the constants its node keeps
// together (TExpToken::ConstantItems).
int32_t ListItemCount(const TExpToken& Node);
// Calls Visit with each item of an IN list in order, a kept constant as Scratch made its node
// (TConstantList::FillValue: its value, not its text or position); stops at the first call that
// answers false, and answers false then. An empty argument entry is passed as nil.
template <typename TVisit>
bool VisitListItems(const TExpToken& Node, TExpToken& Scratch, TVisit Visit) {
  for (int32_t i = 1; i < Node.ArgumentCount(); ++i) {
    if (!Visit(static_cast<const TExpToken*>(Node.Arguments[static_cast<size_t>(i)]))) {
      return false;
    }
  }
  if (const TConstantList* items = Node.ConstantItems.get()) {
    for (int32_t i = 0; i < items->Count(); ++i) {
      items->FillValue(i, Scratch);
      if (!Visit(static_cast<const TExpToken*>(&Scratch))) return false;
    }
  }
  return true;
}

// Owns a tree until it is released: its nodes go back to the pool when the holder ends, however it
// ends, so that an error while a tree is built or used leaves no nodes behind. Movable.
class TExpressionHolder {
 public:
  explicit TExpressionHolder(TExpToken* Tree = nullptr) : tree_(Tree) {}
  ~TExpressionHolder() { FreeExpression(tree_); }
  TExpressionHolder(TExpressionHolder&& Other) noexcept : tree_(Other.Release()) {}
  TExpressionHolder& operator=(TExpressionHolder&& Other) {
    Reset(Other.Release());
    return *this;
  }
  TExpressionHolder(const TExpressionHolder&) = delete;
  TExpressionHolder& operator=(const TExpressionHolder&) = delete;

  TExpToken* Get() const { return tree_; }
  TExpToken* operator->() const { return tree_; }
  TExpToken& operator*() const { return *tree_; }
  // The variable itself, for routines that build a tree into one.
  TExpToken*& Ref() { return tree_; }
  TExpToken* Release() {
    TExpToken* tree = tree_;
    tree_ = nullptr;
    return tree;
  }
  void Reset(TExpToken* Tree = nullptr) {
    FreeExpression(tree_);
    tree_ = Tree;
  }

 private:
  TExpToken* tree_;
};

// The stream form: writes the tree into Buffer (which it resizes) and returns its size; a nil tree
// gives 0 and an empty buffer. An empty argument entry travels as a record of kind 0.
int32_t ExpressionToBuffer(TExpToken* Tree, std::vector<uint8_t>& Buffer);
// Builds a tree from the Length bytes of a stream and returns the bytes read; a nil buffer gives 0
// and no tree. The stream is untrusted: a record that does not fit, a malformed item, an unknown
// node kind or a tree nested deeper than kMaxExpressionDepth raises the engine error ErrorCode
// (11308 for frames from a client) and leaves no nodes behind.
int32_t ExpressionFromBuffer(const uint8_t* Buffer, int32_t Length, TExpToken*& Tree,
                             uint16_t ErrorCode);

}  // namespace tablestore
