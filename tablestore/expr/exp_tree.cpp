/*
 * Works on whole expression trees: rewrites comparisons and conditions, answers questions about a
 * tree, copies, compares and frees trees, and turns them into a byte stream and back. The searches
 * let a node's kind decide whether to follow Left and Right or the arguments, while copying,
 * comparing, freeing and writing follow the links whatever the kind. New tree nodes come from the
 * engine's pool, and CopyExpression and ReadTree give a half-built tree back through
 * FreeExpression when something raises. A stream holds a node's record first, then its left tree,
 * its right tree and its arguments. Writing stores offsets in the nodes, so it changes the tree it
 * is given.
 */
#include "tablestore/expr/exp_tree.h"

#include <algorithm>
#include <span>

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/exceptions.h"
#include "tablestore/expr/engine_link.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/storage/lib/byte_order.h"

namespace tablestore {

// Gives the code that holds once the operands change sides, which is not the negation: less
// becomes greater, not greater-or-equal. Equality, inequality and all other codes stay. The
// operands themselves are not moved.
void MirrorComparison(TExpToken* Node) {
  switch (Node->Code) {
    case kOpGreater:
      Node->Code = kOpLess;
      break;
    case kOpLess:
      Node->Code = kOpGreater;
      break;
    case kOpGreaterEqual:
      Node->Code = kOpLessEqual;
      break;
    case kOpLessEqual:
      Node->Code = kOpGreaterEqual;
      break;
    default:
      break;
  }
}

TExpToken* SwapOperands(TExpToken* Node) {
  std::swap(Node->Left, Node->Right);
  return Node;
}

// Keeps the meaning of the comparison while its sides change: 5 < x becomes x > 5.
TExpToken* ReverseComparison(TExpToken* Node) {
  MirrorComparison(Node);
  return SwapOperands(Node);
}

namespace {

// The left or right slot of Parent that holds Node; nil when Parent is nil or holds it elsewhere.
TExpToken** OperandSlot(TExpToken* Parent, const TExpToken* Node) {
  if (Parent == nullptr) return nullptr;
  if (Parent->Left == Node) return &Parent->Left;
  if (Parent->Right == Node) return &Parent->Right;
  return nullptr;
}

}  // namespace

void ExchangeTokens(TExpToken* A, TExpToken* B) {
  TExpToken* const parentA = A->Parent;
  TExpToken* const parentB = B->Parent;
  // Both slots are looked up before either is written. If A and B are the two operands of one
  // parent, the first write would leave A in both slots, and a later search could pick the wrong
  // one.
  TExpToken** const slotA = OperandSlot(parentA, A);
  TExpToken** const slotB = OperandSlot(parentB, B);
  if (slotB != nullptr) *slotB = A;
  if (slotA != nullptr) *slotA = B;
  // Each node keeps its own operands, so whole subtrees change places. A node that takes the place
  // of a root gets a nil parent, and the caller has to update its own root variable.
  A->Parent = parentB;
  B->Parent = parentA;
}

void CombineConditions(TExpToken*& Tree, TExpToken* Condition) {
  if (Tree == nullptr) {
    // The first condition becomes the tree as it is; the operator of its former parent is not
    // used.
    Tree = Condition;
    return;
  }
  TExpToken* node = AllocPoolToken();
  node->Kind = kKindBinary;
  node->DataType = kTypeBoolean;
  node->SetDataSize(2);
  // A condition taken out of another tree brings the operator of its old parent along, so one that
  // stood under OR is joined with OR. That parent is read here and must still exist.
  if (Condition->Parent != nullptr) {
    node->Text = Condition->Parent->Text;
    node->Code = Condition->Parent->Code;
  } else {
    node->Text = "AND";
    node->Code = kOpAnd;
  }
  // The existing tree goes to the left, so adding a, b and c without parents gives (a AND b) AND
  // c. The result owns both sides.
  node->Left = Tree;
  node->Right = Condition;
  Tree = node;
}

namespace {

bool IsBinaryWithCode(const TExpToken* Node, uint8_t Code) {
  if (Node == nullptr) return false;
  // Looks through a single NOT, so NOT (a OR b) also counts as an OR expression. Two NOTs in a row
  // are not looked through.
  if (Node->Kind == kKindUnary && Node->Code == kOpNot) Node = Node->Left;
  return Node != nullptr && Node->Kind == kKindBinary && Node->Code == Code;
}

bool IsFunctionWithCode(const TExpToken* Node, uint8_t Code) {
  return Node != nullptr && Node->Kind == kKindFunction && Node->Code == Code;
}

}  // namespace

bool IsOrExpression(const TExpToken* Node) {
  return IsBinaryWithCode(Node, kOpOr);
}

bool IsAndExpression(const TExpToken* Node) {
  return IsBinaryWithCode(Node, kOpAnd);
}

bool IsNegated(const TExpToken* Node) {
  while (Node != nullptr) {
    if (Node->Kind == kKindUnary && Node->Code == kOpNot) return true;
    // The climb passes through binary nodes only and starts at Node itself, so a comparison or a
    // column gives false at once, even below a NOT. It relies on the Parent links being set.
    if (Node->Kind != kKindBinary) return false;
    Node = Node->Parent;
  }
  return false;
}

bool ContainsColumnReference(const TExpToken* Tree) {
  if (Tree == nullptr) return false;
  switch (Tree->Kind) {
    case kKindColumn:
      return true;
    case kKindUnary:
      return ContainsColumnReference(Tree->Left);
    case kKindBinary:
    case kKindCompare:
      return ContainsColumnReference(Tree->Left) || ContainsColumnReference(Tree->Right);
    case kKindExtended:
    case kKindFunction:
      for (const TExpToken* argument : Tree->Arguments) {
        if (ContainsColumnReference(argument)) return true;
      }
      return false;
    // Constants and subqueries end up here; the columns inside a subquery are not looked at.
    default:
      return false;
  }
}

bool ContainsAggregate(const TExpToken* Tree) {
  if (Tree == nullptr) return false;
  switch (Tree->Kind) {
    case kKindUnary:
      return ContainsAggregate(Tree->Left);
    case kKindBinary:
      return ContainsAggregate(Tree->Left) || ContainsAggregate(Tree->Right);
    case kKindFunction:
      if (IsAggregateCode(Tree->Code)) return true;
      // A function that is no aggregate can still have one among its arguments, as in ABS(SUM(x)).
      [[fallthrough]];
    case kKindExtended:
      for (const TExpToken* argument : Tree->Arguments) {
        if (ContainsAggregate(argument)) return true;
      }
      return false;
    // Comparison nodes also end up here, so their operands are not searched.
    default:
      return false;
  }
}

// Returns the node inside the tree, not a copy, in reading order: for a + b it is a. The kinds
// handled here must stay in step with ContainsColumnReference.
TExpToken* FirstColumnReference(TExpToken* Tree) {
  if (Tree == nullptr) return nullptr;
  switch (Tree->Kind) {
    case kKindColumn:
      return Tree;
    case kKindUnary:
      return FirstColumnReference(Tree->Left);
    case kKindBinary:
    case kKindCompare:
      if (TExpToken* found = FirstColumnReference(Tree->Left)) return found;
      return FirstColumnReference(Tree->Right);
    case kKindExtended:
    case kKindFunction:
      for (TExpToken* argument : Tree->Arguments) {
        if (TExpToken* found = FirstColumnReference(argument)) return found;
      }
      return nullptr;
    default:
      return nullptr;
  }
}

TExpToken* FirstAggregate(TExpToken* Tree) {
  if (Tree == nullptr) return nullptr;
  switch (Tree->Kind) {
    case kKindUnary:
      return FirstAggregate(Tree->Left);
    case kKindBinary:
      if (TExpToken* found = FirstAggregate(Tree->Left)) return found;
      return FirstAggregate(Tree->Right);
    case kKindFunction:
      // The outermost aggregate wins, since its arguments are not searched: for SUM(MIN(x)) the
      // SUM node is returned.
      if (IsAggregateCode(Tree->Code)) return Tree;
      [[fallthrough]];
    case kKindExtended:
      for (TExpToken* argument : Tree->Arguments) {
        if (TExpToken* found = FirstAggregate(argument)) return found;
      }
      return nullptr;
    default:
      return nullptr;
  }
}

const TExpToken* LastSourcePosition(const TExpToken* Tree) {
  if (Tree == nullptr) return nullptr;
  switch (Tree->Kind) {
    case kKindUnary:
      return Tree->Left != nullptr ? LastSourcePosition(Tree->Left) : Tree;
    case kKindBinary:
    case kKindCompare: {
      const TExpToken* left = LastSourcePosition(Tree->Left);
      const TExpToken* right = LastSourcePosition(Tree->Right);
      // An operand gives nil only when it is missing. With both missing, the operator's own
      // position is the best there is.
      if (left == nullptr) return right != nullptr ? right : Tree;
      if (right == nullptr) return left;
      // The line decides first, then the column: 2:9 is later than 2:5, and 3:1 is later than
      // both. On a tie the right operand is taken.
      const bool leftLater =
          left->SourceLine > right->SourceLine ||
          (left->SourceLine == right->SourceLine && left->SourceColumn > right->SourceColumn);
      return leftLater ? left : right;
    }
    // A function or extended node answers with its own position; its arguments are not examined.
    default:
      return Tree;
  }
}

uint8_t AggregateCode(const std::string& Name) {
  // The order must follow the codes from kFnSum on, because the index is added to it: AVG at index
  // 5 gives 21 + 5 = 26. A result of 0 means the name is no aggregate.
  static const char* const kNames[] = {"SUM", "RUNSUM", "COUNT", "MIN", "MAX", "AVG", "STDDEV"};
  for (uint8_t i = 0; i < 7; ++i) {
    if (SameText(Name, kNames[i])) return static_cast<uint8_t>(kFnSum + i);
  }
  return 0;
}

// The type decides how many bytes are read and whether they are signed: the bytes FF FF give -1 as
// a smallint and 65535 as a word. There is no NULL flag here, so the caller has to test for NULL
// itself.
int64_t LargeIntegerValueOf(uint8_t DataType, const uint8_t* Value) {
  switch (DataType) {
    case kTypeSmallInt:
      return ReadLE<int16_t>(Value);
    case kTypeInteger:
      return ReadLE<int32_t>(Value);
    case kTypeWord:
      return ReadLE<uint16_t>(Value);
    case kTypeLargeInt:
      return ReadLE<int64_t>(Value);
    default:
      return 0;
  }
}

int32_t IntegerValueOf(uint8_t DataType, const uint8_t* Value) {
  // Keeps the low 32 bits without a range check, so a largeint of 4294967297 gives 1.
  return static_cast<int32_t>(static_cast<uint32_t>(LargeIntegerValueOf(DataType, Value)));
}

double FloatValueOf(uint8_t DataType, const uint8_t* Value) {
  switch (DataType) {
    case kTypeFloat:
      return ReadLE<double>(Value);
    case kTypeBcd:
      // A BCD value passes through Currency, whose raw integer is divided by its scale, so the
      // result has no more decimals than Currency carries.
      return static_cast<double>(
                 BcdToCurrency(BcdFromBytes(std::span<const uint8_t>(Value, kBcdSize))).Raw()) /
             Currency::kScale;
    default:
      // A double holds whole numbers exactly only up to 2^53, so larger largeint values may be
      // rounded. A type that is not numeric gives 0.
      return static_cast<double>(LargeIntegerValueOf(DataType, Value));
  }
}

bool IsUpperCall(const TExpToken* Node) {
  return IsFunctionWithCode(Node, kFnUpper);
}

bool IsCaseFunctionOfColumn(const TExpToken* Node) {
  if (!IsFunctionWithCode(Node, kFnUpper) && !IsFunctionWithCode(Node, kFnLower)) return false;
  // UPPER(Name) qualifies, but UPPER of a concatenation or of a constant does not.
  return Node->ArgumentCount() == 1 && Node->Arguments[0] != nullptr &&
         Node->Arguments[0]->Kind == kKindColumn;
}

bool IsTextSearchCall(const TExpToken* Node) {
  return IsFunctionWithCode(Node, kFnTextSearch);
}

TExpToken* CopyExpression(const TExpToken* Tree) {
  if (Tree == nullptr) return nullptr;
  TExpToken* copy = AllocPoolToken();
  copy->Assign(*Tree);
  // Assign left references to the source's own operands. They must be gone before the first
  // recursive call, or the handler below would free nodes of the source tree. The nil entries also
  // keep a partly filled list fit for freeing.
  copy->Left = copy->Right = nullptr;
  copy->Arguments.assign(Tree->Arguments.size(), nullptr);
  try {
    copy->Left = CopyExpression(Tree->Left);
    copy->Right = CopyExpression(Tree->Right);
    for (size_t i = 0; i < Tree->Arguments.size(); ++i) {
      copy->Arguments[i] = CopyExpression(Tree->Arguments[i]);
    }
  } catch (...) {
    FreeExpression(copy);
    throw;
  }
  return copy;
}

void FreeExpression(TExpToken*& Tree) {
  if (Tree == nullptr) return;
  // A leaf, the most common tree, needs no list of what is left to free.
  if (Tree->Left == nullptr && Tree->Right == nullptr && Tree->Arguments.empty()) {
    FreePoolToken(Tree);
    Tree = nullptr;
    return;
  }
  // An explicit stack, so freeing never recurses however the tree was built.
  std::vector<TExpToken*> pending;
  pending.push_back(Tree);
  Tree = nullptr;
  while (!pending.empty()) {
    TExpToken* node = pending.back();
    pending.pop_back();
    if (node->Left != nullptr) pending.push_back(node->Left);
    if (node->Right != nullptr) pending.push_back(node->Right);
    for (TExpToken*& argument : node->Arguments) {
      if (argument != nullptr) pending.push_back(argument);
      argument = nullptr;
    }
    // All links are cut and the operands noted in the list before the node goes back, because from
    // then on another thread may take it from the pool.
    node->Left = node->Right = nullptr;
    FreePoolToken(node);
  }
}

bool ExpressionsEqual(const TExpToken* A, const TExpToken* B) {
  // Two missing trees are equal; a missing one never equals an existing one.
  if (A == nullptr || B == nullptr) return A == B;
  if (!A->Equals(*B) || !ExpressionsEqual(A->Left, B->Left) ||
      !ExpressionsEqual(A->Right, B->Right) || A->ArgumentCount() != B->ArgumentCount()) {
    return false;
  }
  for (int32_t i = 0; i < A->ArgumentCount(); ++i) {
    if (!ExpressionsEqual(A->Arguments[i], B->Arguments[i])) return false;
  }
  if (A->ConstantItems == nullptr || B->ConstantItems == nullptr) {
    // With at least one list nil, the pointers are equal only if both are. A list kept together
    // therefore does not match a node without one.
    return A->ConstantItems == B->ConstantItems;
  }
  return A->ConstantItems->SameItems(*B->ConstantItems, false);
}

int32_t ListItemCount(const TExpToken& Node) {
  const int32_t kept = Node.ConstantItems == nullptr ? 0 : Node.ConstantItems->Count();
  // The first argument is the x of x IN (...) and is no item: x with 3 items gives 3, and x alone
  // with 500 kept items gives 500. The lower bound covers a node without arguments.
  return std::max(Node.ArgumentCount() - 1, 0) + kept;
}

namespace {

// Writes the tree whose record starts at Offset: first its operands and arguments behind the
// record, noting where each starts, then the record itself. Returns the end of the tree.
int32_t WriteTree(TExpToken* Node, std::vector<uint8_t>& Buffer, int32_t Offset) {
  // Leaves a gap for the node's own record, which can be written only once the offsets are known.
  // With a root record of 120 bytes and a left tree of 115, the left tree starts at 120 and the
  // right one at 235.
  int32_t position = Offset + Node->StreamSize();
  // Clears offsets left by an earlier write. Zero can stand for "none" because position 0 always
  // belongs to the root record.
  Node->LeftOffset = Node->RightOffset = Node->ArgumentOffset = 0;
  if (Node->Left != nullptr) {
    Node->LeftOffset = position;
    position = WriteTree(Node->Left, Buffer, position);
  }
  if (Node->Right != nullptr) {
    Node->RightOffset = position;
    position = WriteTree(Node->Right, Buffer, position);
  }
  // Only the arguments proper set this offset. In an IN list x is always the first of them, so the
  // kept items behind it are found too.
  if (!Node->Arguments.empty()) Node->ArgumentOffset = position;
  for (TExpToken* argument : Node->Arguments) {
    if (argument != nullptr) {
      position = WriteTree(argument, Buffer, position);
    } else {
      // A nil entry still needs a record, or the reader would take the next argument for it. A
      // fresh node has kind kKindNone, which ReadTree turns back into nil.
      const TExpToken empty;
      position = empty.WriteToBuffer(Buffer, position);
    }
  }
  // The constant items kept together travel as the argument records they stand for.
  if (const TConstantList* items = Node->ConstantItems.get()) {
    TExpToken item;
    for (int32_t i = 0; i < items->Count(); ++i) {
      items->FillValue(i, item);
      item.Text = items->ItemText(i);
      position = item.WriteToBuffer(Buffer, position);
    }
  }
  Node->WritePos = Node->WriteToBuffer(Buffer, Offset);
  return position;
}

// Reads one tree from the stream at Offset, at the given nesting depth; Empty allows the record of
// an empty argument entry, which gives nil. Returns the position after the tree.
int32_t ReadTree(const uint8_t* Buffer, int32_t Length, int32_t Offset, int32_t Depth,
                 bool EmptyAllowed, TExpToken*& Tree) {
  Tree = nullptr;
  // The root is read at depth 1, so 512 levels are accepted and the 513th is refused.
  if (Depth > kMaxExpressionDepth) throw EReadError("Expression stream nested too deeply");
  TExpToken* node = AllocPoolToken();
  try {
    int32_t position = node->ReadFromBuffer(Buffer, Length, Offset);
    if (node->Kind == kKindNone) {
      if (!EmptyAllowed || node->LeftOffset != 0 || node->RightOffset != 0 ||
          node->ArgumentCount() != 0) {
        throw EReadError("Corrupt expression stream");
      }
      FreePoolToken(node);
      return position;
    }
    if (node->Kind > kKindFunction) throw EReadError("Corrupt expression stream");
    // The offset only tells whether an operand exists. Its record is read where the previous one
    // ended, so reading only moves forward, whatever the offsets say.
    if (node->LeftOffset != 0) {
      position = ReadTree(Buffer, Length, position, Depth + 1, false, node->Left);
    }
    if (node->RightOffset != 0) {
      position = ReadTree(Buffer, Length, position, Depth + 1, false, node->Right);
    }
    if (node->ArgumentOffset != 0) {
      for (TExpToken*& argument : node->Arguments) {
        // Each subtree is stored straight into its node, so a later failure frees it with the
        // rest. Items that were kept together when written come back as ordinary arguments.
        position = ReadTree(Buffer, Length, position, Depth + 1, true, argument);
      }
    }
    Tree = node;
    return position;
  } catch (...) {
    // A failed inner call has already freed its own node and left nil in the slot, so nothing is
    // freed twice.
    FreeExpression(node);
    throw;
  }
}

}  // namespace

int32_t ExpressionToBuffer(TExpToken* Tree, std::vector<uint8_t>& Buffer) {
  Buffer.clear();
  if (Tree == nullptr) return 0;
  // The returned end position is the length of the stream, since the root starts at 0.
  return WriteTree(Tree, Buffer, 0);
}

int32_t ExpressionFromBuffer(const uint8_t* Buffer, int32_t Length, TExpToken*& Tree,
                             uint16_t ErrorCode) {
  Tree = nullptr;
  if (Buffer == nullptr) return 0;
  try {
    // Bytes behind the tree are not examined; the returned position tells the caller where it
    // ended.
    return ReadTree(Buffer, Length, 0, 1, false, Tree);
  } catch (const EReadError& e) {
    RaiseExpressionError(ErrorCode, "", "", e.Message(), 0, 0);
  }
}

}  // namespace tablestore
