// The verifier's walk, its operand rules for operators and its error texts. The rules of the
// functions, aggregates and declared types are in function_rules.cpp.
#include "tablestore/expr/expression_verifier.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tablestore/expr/engine_link.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/expr/token_values.h"
#include "tablestore/storage/field_services.h"
#include "tablestore/storage/lib/byte_order.h"
#include "tablestore/storage/lib/date_time_utils.h"

namespace tablestore {

namespace {

// One name an error text can give for an admitted operand. A type may have several entries told
// apart by sub-type, so kTypeInteger is listed as AutoInc, as Integer or as both, depending on the
// sub-type set that goes with it.
struct TVerifierTypeName {
  uint8_t Type;
  int32_t SubType;  // -1: named whatever sub-types are admitted
  const char* Name;
};

// The order in which type lists name their members.
const TVerifierTypeName kVerifierTypeNames[] = {
    {kTypeString, kSubFixedChar, "FixedChar"},
    {kTypeString, kSubGuid, "GUID"},
    {kTypeString, kSubNone, "String"},
    {kTypeBytes, -1, "Bytes"},
    {kTypeVarBytes, -1, "VarBytes"},
    {kTypeBoolean, -1, "Boolean"},
    {kTypeSmallInt, -1, "SmallInt"},
    {kTypeWord, -1, "Word"},
    {kTypeInteger, kSubAutoInc, "AutoInc"},
    {kTypeInteger, kSubNone, "Integer"},
    {kTypeLargeInt, -1, "LargeInt"},
    {kTypeFloat, kSubMoney, "Currency"},
    {kTypeFloat, kSubNone, "Float"},
    {kTypeBcd, -1, "BCD"},
    {kTypeDate, -1, "Date"},
    {kTypeTime, -1, "Time"},
    {kTypeTimestamp, -1, "Timestamp"},
    {kTypeBlob, kSubMemo, "Memo"},
    {kTypeBlob, kSubGraphic, "Graphic"},
    {kTypeBlob, kSubNone, "BLOB"},
};

// Subscripted by the node kind in KindListText, so the order must follow the kKind values; the
// empty first entry takes subscript 0 and keeps the others aligned.
const char* const kKindNames[] = {"",
                                  "unary operator",
                                  "binary operator",
                                  "compare operator",
                                  "extended binary operator",
                                  "column name",
                                  "constant value",
                                  "sub-query",
                                  "function name"};

// The bound is tested first, so a type number of 32 or more belongs to no set and never reaches
// TypeBit.
bool InSet(TTypeSet Set, uint8_t Type) {
  return Type < 32 && (Set & TypeBit(Type)) != 0;
}

// The operand rules treat a memo as text, while other BLOB sub-types get no right operand set at
// all.
bool IsMemo(const TExpToken* Node) {
  return Node->DataType == kTypeBlob && Node->SubType == kSubMemo;
}

// The set a right operand must be in, given the operator and the left operand.
struct TOperandSets {
  // CheckType tests the two masks independently, so a pair admits each listed type with each
  // listed sub-type. A combination that must stay out has to be missing from one of the masks.
  TTypeSet Types;
  TSubTypeSet SubTypes;
};

// A graphic passes as the left operand of = and <>, but RightOperandSets then answers kNothing for
// it, so what still passes on the right is an untyped operand, and that only where AllowUntyped is
// set.
constexpr TSubTypeSet kEqualLeftSubs = kSubsNumeric | SubTypeBit(kSubMemo) |
                                       SubTypeBit(kSubGraphic) | SubTypeBit(kSubFixedChar) |
                                       SubTypeBit(kSubGuid);
// Leaves out the graphic bit, so an ordering comparison or an addition with a graphic on the left
// already fails at that operand.
constexpr TSubTypeSet kOrderLeftSubs =
    kSubsNumeric | SubTypeBit(kSubMemo) | SubTypeBit(kSubFixedChar) | SubTypeBit(kSubGuid);
// Admits no typed operand; TypeListText words it as "NULL expression".
constexpr TOperandSets kNothing = {0, 0};

// Returns false, with Sets untouched, for an operator that has no operand rules;
// CheckBinaryOperands then accepts the operands unchecked.
bool LeftOperandSets(uint8_t Code, TOperandSets& Sets) {
  switch (Code) {
    case kOpAnd:
    case kOpOr:
      Sets = {TypeBit(kTypeBoolean), kSubsNone};
      return true;
    case kOpEqual:
    case kOpNotEqual:
      // Equality starts from any type on the left; the real restriction comes from the right set
      // chosen for that type.
      Sets = {kAllTypes, kEqualLeftSubs};
      return true;
    case kOpGreater:
    case kOpLess:
    case kOpGreaterEqual:
    case kOpLessEqual:
      // Booleans can be equal but have no order, so a Boolean on the left of < or >= is refused
      // here.
      Sets = {kAllTypes & ~TypeBit(kTypeBoolean), kOrderLeftSubs};
      return true;
    case kOpAdd:
      Sets = {TypeBit(kTypeString) | TypeBit(kTypeDate) | TypeBit(kTypeBlob) | kNumberTypes |
                  TypeBit(kTypeTime) | TypeBit(kTypeTimestamp),
              kOrderLeftSubs};
      return true;
    case kOpSubtract:
      Sets = {kNumberTypes | kDateTimeTypes, kSubsNumeric};
      return true;
    case kOpMultiply:
    case kOpDivide:
      Sets = {kNumberTypes, kSubsNumeric};
      return true;
    case kOpMod:
      Sets = {kIntTypes, kSubsInteger};
      return true;
    default:
      return false;
  }
}

// Expects a left operand that has passed LeftOperandSets and has a type. The rules depend on the
// order of the operands: DATE - INTEGER is admitted, INTEGER - DATE is not, because an integer on
// the left of a subtraction only takes numbers.
TOperandSets RightOperandSets(uint8_t Code, const TExpToken* Left) {
  const uint8_t type = Left->DataType;
  const bool isString = type == kTypeString;
  const bool isBlob = type == kTypeBlob;
  const TOperandSets text = {kTextTypes, kSubsText};
  switch (Code) {
    case kOpAnd:
    case kOpOr:
      return {TypeBit(kTypeBoolean), kSubsNone};
    case kOpEqual:
    case kOpNotEqual:
      // Strings and memos mix freely. A text constant facing a date, time or timestamp has already
      // been converted by CoerceDateTimeConstant, so it no longer counts as text when VerifyBinary
      // gets here.
      if (isString || (isBlob && IsMemo(Left))) return text;
      if (isBlob) return kNothing;
      if (type == kTypeDate || type == kTypeTimestamp) {
        return {TypeBit(kTypeDate) | TypeBit(kTypeTimestamp), kSubsNone};
      }
      // A Boolean compares with integers but not with FLOAT or BCD; the next rule admits the same
      // pair with the integer on the left, which is also the shape of the "value = TRUE" that
      // WrapCondition builds.
      if (type == kTypeBoolean) return {TypeBit(kTypeBoolean) | kIntTypes, kSubsInteger};
      if (InSet(kIntTypes, type)) return {TypeBit(kTypeBoolean) | kNumberTypes, kSubsNumeric};
      if (type == kTypeFloat || type == kTypeBcd) return {kNumberTypes, kSubsNumeric};
      if (InSet(kByteTypes, type)) return {kByteTypes, kSubsNone};
      if (type == kTypeTime) return {TypeBit(kTypeTime), kSubsNone};
      return kNothing;
    case kOpGreater:
    case kOpLess:
    case kOpGreaterEqual:
    case kOpLessEqual:
      if (isString || (isBlob && IsMemo(Left))) return text;
      if (isBlob) return kNothing;
      if (type == kTypeDate || type == kTypeTimestamp) {
        return {TypeBit(kTypeDate) | TypeBit(kTypeTimestamp), kSubsNone};
      }
      // Unlike equality, the right set has no Boolean: an integer can be tested for being equal to
      // TRUE but not for being greater than it.
      if (InSet(kNumberTypes, type)) return {kNumberTypes, kSubsNumeric};
      if (type == kTypeTime) return {TypeBit(kTypeTime), kSubsNone};
      // Byte strings order against byte strings, as they compare for equality.
      if (InSet(kByteTypes, type)) return {kByteTypes, kSubsNone};
      return kNothing;
    case kOpAdd:
      if (isString || (isBlob && IsMemo(Left))) return text;
      if (isBlob) return kNothing;
      if (InSet(kDateTimeTypes, type)) return {kIntTypes, kSubsInteger};
      // Lets INTEGER + DATE through as the mirror of DATE + INTEGER. OrderedResultType has no
      // entry for this order; BinaryResultType finds the type by swapping the operands.
      if (InSet(kIntTypes, type)) return {kNumberTypes | kDateTimeTypes, kSubsNumeric};
      return {kNumberTypes, kSubsNumeric};
    case kOpSubtract:
      if (type == kTypeDate) return {kIntTypes | TypeBit(kTypeDate), kSubsInteger};
      if (type == kTypeTime) return {kIntTypes | TypeBit(kTypeTime), kSubsInteger};
      // A timestamp can have a date, a time or another timestamp subtracted from it, whereas a
      // DATE only takes a DATE and a TIME only a TIME besides integers.
      if (type == kTypeTimestamp) return {kIntTypes | kDateTimeTypes, kSubsInteger};
      return {kNumberTypes, kSubsNumeric};
    case kOpMultiply:
    case kOpDivide:
      return {kNumberTypes, kSubsNumeric};
    case kOpMod:
      return {kIntTypes, kSubsInteger};
    default:
      return {kAllTypes, kAllSubTypes};
  }
}

// The result type of one ordered operand pair; 0 when the table has no entry for it.
uint8_t OrderedResultType(uint8_t Code, uint8_t Left, uint8_t Right) {
  const bool add = Code == kOpAdd;
  const bool addSub = add || Code == kOpSubtract;
  const bool arithmetic = addSub || Code == kOpMultiply;
  if (add && Left == kTypeString && Right == kTypeString) return kTypeString;
  if (add && Left == kTypeString && Right == kTypeBlob) return kTypeBlob;
  if (add && Left == kTypeBlob && IsTextType(Right)) return kTypeBlob;
  // Shifting a date, time or timestamp by an integer keeps its type. For + the integer may also
  // come first, through the swapped lookup.
  if (addSub && IsIntType(Right) &&
      (Left == kTypeDate || Left == kTypeTime || Left == kTypeTimestamp)) {
    return Left;
  }
  if (Code == kOpSubtract) {
    // The difference of two dates or two times is a whole number, while one taken from a timestamp
    // is a FLOAT.
    if ((Left == kTypeDate && Right == kTypeDate) || (Left == kTypeTime && Right == kTypeTime)) {
      return kTypeInteger;
    }
    if (Left == kTypeTimestamp && InSet(kDateTimeTypes, Right)) return kTypeFloat;
  }
  // Two short integers give INTEGER whatever their own types, so the result can be wider than both
  // operands.
  if ((arithmetic || Code == kOpMod) && IsShortIntType(Left) && IsShortIntType(Right)) {
    return kTypeInteger;
  }
  // One LARGEINT operand makes the result LARGEINT; with the LARGEINT on the right, the pair is
  // found on the swapped lookup.
  if ((arithmetic || Code == kOpMod) && Left == kTypeLargeInt && IsIntType(Right)) {
    return kTypeLargeInt;
  }
  // FLOAT wins over each other number type. BCD * FLOAT has no entry in that order, since the BCD
  // rule below takes only integers and BCD, so the swapped lookup ends here and gives FLOAT.
  if ((arithmetic || Code == kOpDivide) && Left == kTypeFloat && InSet(kNumberTypes, Right)) {
    return kTypeFloat;
  }
  if ((arithmetic || Code == kOpDivide) && Left == kTypeBcd &&
      (IsIntType(Right) || Right == kTypeBcd)) {
    return kTypeBcd;
  }
  // Dividing integers gives FLOAT because the quotient may have a fraction, as in 7 / 2. BCD
  // operands were handled above.
  if (Code == kOpDivide && IsIntType(Left) && IsIntType(Right)) return kTypeFloat;
  return kTypeUnknown;
}

// The value size of a node of a fixed-size result type; a BLOB result counts the 8 bytes of its
// view.
int32_t FixedResultSize(uint8_t Type) {
  return Type == kTypeBlob ? 8 : ExpressionTypeSize(Type, kSubNone);
}

}  // namespace

// ---- Error texts -------------------------------------------------------------------------------

std::string TExpressionVerifier::TypeListText(TTypeSet Types, TSubTypeSet SubTypes) {
  // The list opens with NULL, so an empty set still gives a readable text, "NULL expression".
  std::string list = "NULL";
  int32_t names = 0;
  for (const TVerifierTypeName& entry : kVerifierTypeNames) {
    if (!InSet(Types, entry.Type)) continue;
    if (entry.SubType >= 0 && (SubTypes & SubTypeBit(static_cast<uint8_t>(entry.SubType))) == 0) {
      continue;
    }
    list += ", ";
    list += entry.Name;
    ++names;
  }
  // The last space stands just before the last name, so "NULL, String, Float" becomes "NULL,
  // String, or Float". This holds only while no name in the table contains a space. A single name
  // stays "NULL, Boolean".
  if (names >= 2) list.replace(list.rfind(' '), 1, " or ");
  return list + " expression";
}

std::string TExpressionVerifier::KindListText(uint32_t Kinds) {
  std::vector<const char*> names;
  // Bits outside the range from kKindUnary to kKindFunction are ignored, so kKindNames is not read
  // past its end.
  for (uint8_t kind = kKindUnary; kind <= kKindFunction; ++kind) {
    if ((Kinds & KindBit(kind)) != 0) names.push_back(kKindNames[kind]);
  }
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) list += ", ";
    // The "or" follows the comma even with two names: "column name, or constant value".
    if (i > 0 && i + 1 == names.size()) list += "or ";
    list += names[i];
  }
  return list;
}

// The other Raise methods end here, and their callers count on it not returning: VerifyUnary, for
// one, uses the operand right after raising for a null one.
void TExpressionVerifier::RaiseError(const std::string& Message, int32_t Line,
                                     int32_t Column) const {
  RaiseExpressionError(ErrorCode, DatabaseName, TableName, Message, Line, Column);
}

void TExpressionVerifier::RaiseTypeExpected(const TExpToken* Node, TTypeSet Types,
                                            TSubTypeSet SubTypes) const {
  RaiseExpected(Node, TypeListText(Types, SubTypes));
}

void TExpressionVerifier::RaiseKindExpected(const TExpToken* Node, uint32_t Kinds) const {
  RaiseExpected(Node, KindListText(Kinds));
}

// Quotes the node's own text and reports the node's own position, unlike RaiseTokenError, which
// asks LastSourcePosition for the place.
void TExpressionVerifier::RaiseExpected(const TExpToken* Node, const std::string& What) const {
  RaiseError("Expected " + What + " but instead found " + Node->Text + " in " + Context,
             Node->SourceLine, Node->SourceColumn);
}

void TExpressionVerifier::RaiseErrorAt(int32_t Line, int32_t Column,
                                       const std::string& Message) const {
  RaiseError(Message + " in " + Context, Line, Column);
}

void TExpressionVerifier::RaiseTokenError(const TExpToken* Node, const std::string& Message) const {
  const TExpToken* at = LastSourcePosition(Node);
  RaiseErrorAt(at->SourceLine, at->SourceColumn, Message);
}

// ---- Checks ------------------------------------------------------------------------------------

void TExpressionVerifier::CheckType(const TExpToken* Node, TTypeSet Types, bool AllowUntyped,
                                    TSubTypeSet SubTypes) const {
  // An untyped node passes before its sub-type is looked at. Without AllowUntyped it has to match
  // the sets like any other node.
  if (AllowUntyped && Node->DataType == kTypeUnknown) return;
  // A sub-type of 64 or more is refused before SubTypeBit is formed from it.
  if (InSet(Types, Node->DataType) && Node->SubType < 64 &&
      (SubTypes & SubTypeBit(Node->SubType)) != 0) {
    return;
  }
  RaiseTypeExpected(Node, Types, SubTypes);
}

void TExpressionVerifier::CheckBinaryOperands(uint8_t Code, const TExpToken* Left,
                                              bool AllowUntyped, const TExpToken* Right) const {
  TOperandSets left{};
  if (!LeftOperandSets(Code, left)) return;
  CheckType(Left, left.Types, AllowUntyped, left.SubTypes);
  // With no left type there is no rule to choose the right set by, so the right operand goes
  // unchecked.
  if (Left->DataType == kTypeUnknown) return;
  const TOperandSets right = RightOperandSets(Code, Left);
  CheckType(Right, right.Types, AllowUntyped, right.SubTypes);
}

void TExpressionVerifier::CheckComparable(const TExpToken* Left, const TExpToken* Right,
                                          bool AllowUntyped) const {
  // Borrows the rules of =, so the items of IN, the bounds of BETWEEN and the column of a
  // sub-query are accepted exactly where = would accept them on the right.
  CheckBinaryOperands(kOpEqual, Left, AllowUntyped, Right);
}

void TExpressionVerifier::CheckUnaryOperand(uint8_t Code, const TExpToken* Operand,
                                            bool AllowUntyped) const {
  // NOT needs a Boolean, yet an integer column or constant under NOT is fine in a predicate:
  // WrapCondition has by then turned that operand into a Boolean comparison.
  if (Code == kOpNot) {
    CheckType(Operand, TypeBit(kTypeBoolean), AllowUntyped, kSubsNone);
  } else if (Code == kOpNegate || Code == kOpPlus) {
    CheckType(Operand, kNumberTypes, AllowUntyped, kSubsNone);
  }
}

void TExpressionVerifier::CheckText(const TExpToken* Node, bool AllowUntyped) const {
  CheckType(Node, kTextTypes, AllowUntyped, kSubsText);
}

void TExpressionVerifier::CheckScalar(const TExpToken* Node, bool AllowUntyped) const {
  // Booleans, byte strings and BLOBs, memos included, are not scalars here.
  CheckType(Node, TypeBit(kTypeString) | kNumberTypes | kDateTimeTypes, AllowUntyped,
            kSubsNumeric | SubTypeBit(kSubFixedChar) | SubTypeBit(kSubGuid));
}

void TExpressionVerifier::CheckCondition(const TExpToken* Node, bool AllowUntyped) const {
  CheckType(Node, TypeBit(kTypeBoolean) | kIntTypes, AllowUntyped, kSubsInteger);
}

void TExpressionVerifier::CheckNumeric(const TExpToken* Node, bool AllowUntyped) const {
  CheckType(Node, kNumberTypes, AllowUntyped, kSubsNumeric);
}

void TExpressionVerifier::CheckNumericOrDateTime(const TExpToken* Node, bool AllowUntyped) const {
  CheckType(Node, kNumberTypes | kDateTimeTypes, AllowUntyped, kSubsNumeric);
}

void TExpressionVerifier::CheckIntegerType(const TExpToken* Node, bool AllowUntyped) const {
  CheckType(Node, kIntTypes, AllowUntyped, kSubsInteger);
}

void TExpressionVerifier::CheckDateTime(const TExpToken* Node, bool AllowUntyped) const {
  CheckType(Node, kDateTimeTypes, AllowUntyped, kSubsNone);
}

void TExpressionVerifier::CheckIsColumn(const TExpToken* Node) const {
  if (Node->Kind != kKindColumn) RaiseKindExpected(Node, KindBit(kKindColumn));
}

void TExpressionVerifier::CheckIsConstant(const TExpToken* Node) const {
  if (Node->Kind != kKindConstant) RaiseKindExpected(Node, KindBit(kKindConstant));
}

void TExpressionVerifier::CheckIsColumnOrConstant(const TExpToken* Node) const {
  if (Node->Kind != kKindColumn && Node->Kind != kKindConstant) {
    RaiseKindExpected(Node, KindBit(kKindColumn) | KindBit(kKindConstant));
  }
}

// ---- Typing ------------------------------------------------------------------------------------

uint8_t TExpressionVerifier::BinaryResultType(uint8_t Code, uint8_t Left, uint8_t Right) {
  if (IsComparisonCode(Code) || Code == kOpAnd || Code == kOpOr) return kTypeBoolean;
  const uint8_t type = OrderedResultType(Code, Left, Right);
  // The table holds most mixed pairs in one order only, so the second try swaps them. The swap
  // alone would also type INTEGER - DATE as a DATE; VerifyBinary avoids that by calling
  // CheckBinaryOperands first.
  return type != kTypeUnknown ? type : OrderedResultType(Code, Right, Left);
}

uint8_t TExpressionVerifier::BinaryResultSubType(uint8_t Code, const TExpToken* Left,
                                                 const TExpToken* Right) {
  // A BLOB operand of + means a concatenation of texts, and its result is a memo.
  if (Code == kOpAdd && (Left->DataType == kTypeBlob || Right->DataType == kTypeBlob)) {
    return kSubMemo;
  }
  const bool money = (Left->DataType == kTypeFloat && Left->SubType == kSubMoney) ||
                     (Right->DataType == kTypeFloat && Right->SubType == kSubMoney);
  // Money on either side makes the result money; MOD is left out because it works on integers.
  if (money &&
      (Code == kOpAdd || Code == kOpSubtract || Code == kOpMultiply || Code == kOpDivide)) {
    return kSubMoney;
  }
  return kSubNone;
}

uint8_t TExpressionVerifier::UnaryResultType(uint8_t Code, uint8_t Operand) {
  if (Code == kOpNot) return kTypeBoolean;
  // The negation of a word can be below zero: it is an integer.
  if (Code == kOpNegate && Operand == kTypeWord) return kTypeInteger;
  if (Code == kOpNegate || Code == kOpPlus) return Operand;
  return kTypeUnknown;
}

uint8_t TExpressionVerifier::UnaryResultSubType(uint8_t Code, uint8_t OperandSubType) {
  return Code == kOpNegate || Code == kOpPlus ? OperandSubType : uint8_t{kSubNone};
}

// Converts a text constant in place to the type of the date, time or timestamp it meets. It must
// run before the operand check, which refuses a string against those types. A string column is not
// converted and fails that check.
void TExpressionVerifier::CoerceDateTimeConstant(const TExpToken* Operand, TExpToken* Other) const {
  if (!InSet(kDateTimeTypes, Operand->DataType)) return;
  if (Other->Kind != kKindConstant || Other->DataType != kTypeString) return;
  const uint8_t type = Operand->DataType;
  if (Other->IsNull) {
    // The empty text is NULL: it stays NULL, now of the operand's type.
    std::memset(Other->Value(), 0, Other->ValueCapacity());
  } else if (!TextToDateTimeValue(std::span<uint8_t>(Other->Value(), Other->ValueCapacity()),
                                  type)) {
    RaiseTypeExpected(Other, kDateTimeTypes, kSubsNone);
  }
  // The buffer now holds a value instead of text, so type, sub-type, size and scale have to change
  // with it, or later readers would take the bytes for a string of the old length.
  Other->DataType = type;
  Other->SubType = kSubNone;
  Other->SetDataSize(ExpressionTypeSize(type, kSubNone));
  Other->Scale = Operand->Scale;
}

// Rewrites a bare Boolean or integer condition as "value = TRUE". The node itself becomes the =
// and a copy becomes its left operand, so pointers the parent or the caller hold to the node stay
// valid. A Boolean column under AND thus becomes a comparison without AND being touched.
void TExpressionVerifier::WrapCondition(TExpToken* Node, bool PredicateContext) const {
  if (!PredicateContext) return;
  const uint8_t type = Node->DataType;
  if (type != kTypeBoolean && !IsIntType(type)) return;
  // Only the whole predicate or an operand of NOT, AND or OR is a condition; in "Flag = 1" the
  // column is a plain value and stays as it is. This relies on VerifyNode having set Parent before
  // the call.
  if (Node->Parent != nullptr && Node->Parent->Code != kOpNot && Node->Parent->Code != kOpAnd &&
      Node->Parent->Code != kOpOr) {
    return;
  }
  TExpToken* copy = AllocPoolToken();
  copy->Assign(*Node);
  copy->SourceLine = Node->SourceLine;
  copy->SourceColumn = Node->SourceColumn;
  copy->Parent = Node;
  // The operands and arguments now hang below the copy, so their Parent must follow; otherwise
  // they would point at the new = node.
  if (copy->Left != nullptr) copy->Left->Parent = copy;
  if (copy->Right != nullptr) copy->Right->Parent = copy;
  for (TExpToken* argument : copy->Arguments) {
    if (argument != nullptr) argument->Parent = copy;
  }
  TExpToken* truth = AllocPoolToken();
  truth->Kind = kKindConstant;
  truth->Text = "TRUE";
  truth->DataType = kTypeBoolean;
  truth->SetDataSize(2);
  // TRUE is the 16-bit value 1, matching the two-byte size given to Boolean nodes throughout.
  WriteLE<uint16_t>(truth->Value(), 1);
  truth->SourceLine = Node->SourceLine;
  truth->SourceColumn = Node->SourceColumn;
  truth->Parent = Node;

  // The node may be overwritten only from here on, after the copy has taken its contents.
  // Everything that described the column or constant is cleared so that nothing of it shows
  // through the operator.
  Node->Kind = kKindBinary;
  Node->Code = kOpEqual;
  Node->Text = "=";
  Node->ColumnName.clear();
  Node->Qualifier.clear();
  Node->FieldNo = 0;
  Node->SourceLink = nullptr;
  Node->SubQuery = nullptr;
  Node->IsNull = 0;
  Node->DataType = kTypeBoolean;
  Node->SubType = kSubNone;
  Node->Scale = 0;
  std::memset(Node->Value(), 0, Node->ValueCapacity());
  Node->SetDataSize(2);
  Node->Arguments.clear();
  Node->Left = copy;
  Node->Right = truth;
}

// ---- The walk ----------------------------------------------------------------------------------

TExpToken* TExpressionVerifier::Argument(const TExpToken* Node, int32_t Index) const {
  TExpToken* argument = Node->GetArgument(Index);
  // Raises for an absent argument, so callers use the result without a null test.
  if (argument == nullptr) RaiseExpected(Node, "argument");
  return argument;
}

void TExpressionVerifier::Verify(TExpToken* Tree, bool PredicateContext, bool AllowUntyped) {
  // A null tree is accepted as nothing to verify. The root gets no parent, which WrapCondition
  // takes as being the whole predicate.
  if (Tree != nullptr) VerifyNode(Tree, nullptr, PredicateContext, AllowUntyped);
}

void TExpressionVerifier::VerifyNode(TExpToken* Node, TExpToken* Parent, bool PredicateContext,
                                     bool AllowUntyped) {
  // Set before the node is examined because WrapCondition decides by the parent's code. The walk
  // types operands before the operator above them, since each result type is derived from theirs.
  Node->Parent = Parent;
  switch (Node->Kind) {
    case kKindUnary:
      VerifyUnary(Node, PredicateContext, AllowUntyped);
      break;
    case kKindBinary:
      VerifyBinary(Node, PredicateContext, AllowUntyped);
      break;
    case kKindExtended:
      VerifyExtended(Node, PredicateContext, AllowUntyped);
      break;
    case kKindColumn:
      VerifyColumn(Node, PredicateContext);
      break;
    case kKindConstant:
      // A constant brings its type along; any conversion to a date or time is made later by the
      // parent, which knows the other operand.
      WrapCondition(Node, PredicateContext);
      break;
    case kKindSubQuery:
      VerifySubQuery(Node);
      break;
    case kKindFunction:
      VerifyFunction(Node, PredicateContext, AllowUntyped);
      break;
    default:
      break;
  }
}

void TExpressionVerifier::VerifyUnary(TExpToken* Node, bool PredicateContext, bool AllowUntyped) {
  TExpToken* operand = Node->Left;
  if (operand == nullptr) RaiseExpected(Node, "expression");
  VerifyNode(operand, Node, PredicateContext, AllowUntyped);
  CheckUnaryOperand(Node->Code, operand, AllowUntyped);
  Node->DataType = UnaryResultType(Node->Code, operand->DataType);
  Node->SubType = UnaryResultSubType(Node->Code, operand->SubType);
  // The operand's size is kept unless the type changed: NOT gives a Boolean, and the negation of a
  // WORD gives an INTEGER with that type's size.
  Node->SetDataSize(Node->DataType == operand->DataType ? operand->DataSize()
                                                        : FixedResultSize(Node->DataType));
  Node->Scale = operand->Scale;
}

void TExpressionVerifier::VerifyBinary(TExpToken* Node, bool PredicateContext, bool AllowUntyped) {
  TExpToken* left = Node->Left;
  TExpToken* right = Node->Right;
  if (left == nullptr || right == nullptr) RaiseExpected(Node, "expression");
  VerifyNode(left, Node, PredicateContext, AllowUntyped);
  VerifyNode(right, Node, PredicateContext, AllowUntyped);
  // Both directions are tried, so the text may stand on either side, and for any operator: a date
  // column minus a text constant becomes DATE - DATE and gives an INTEGER. Both operands must have
  // been verified first, as the conversion goes by their types.
  CoerceDateTimeConstant(left, right);
  CoerceDateTimeConstant(right, left);
  CheckBinaryOperands(Node->Code, left, AllowUntyped, right);
  Node->DataType = BinaryResultType(Node->Code, left->DataType, right->DataType);
  Node->SubType = BinaryResultSubType(Node->Code, left, right);
  Node->Scale = 0;
  if (Node->Code == kOpAdd && IsTextType(left->DataType) && IsTextType(right->DataType)) {
    // A concatenation holds both texts and one terminator.
    Node->SetDataSize(CheckedResultSize(ConcatenationSize(*left, *right), Node->Text, Node));
  } else if (Node->DataType == kTypeString) {
    Node->SetDataSize(std::max(left->DataSize(), right->DataSize()));
  } else {
    Node->SetDataSize(FixedResultSize(Node->DataType));
    // The larger scale is used for each BCD operator, so scales 2 and 4 give 4; the other
    // fixed-size results keep scale 0.
    if (Node->DataType == kTypeBcd) Node->Scale = std::max(left->Scale, right->Scale);
  }
}

void TExpressionVerifier::VerifyExtended(TExpToken* Node, bool PredicateContext,
                                         bool AllowUntyped) {
  switch (Node->Code) {
    case kOpLike:
    case kOpNotLike:
      for (int32_t i = 0; i < Node->ArgumentCount(); ++i) {
        TExpToken* argument = Argument(Node, i);
        VerifyNode(argument, Node, PredicateContext, AllowUntyped);
        CheckText(argument, AllowUntyped);
      }
      // Counted after the loop, so a wrong argument that is present is reported before a missing
      // one.
      if (Node->ArgumentCount() < 2) RaiseExpected(Node, "argument");
      break;
    case kOpIn:
    case kOpNotIn:
    case kOpBetween:
    case kOpNotBetween: {
      TExpToken* value = Argument(Node, 0);
      VerifyNode(value, Node, PredicateContext, AllowUntyped);
      // Argument 0 is the tested value and the rest are items or bounds. Only these are converted
      // to the value's type; a text constant as the value is not converted to suit a date item,
      // and the check then refuses the pair.
      for (int32_t i = 1; i < Node->ArgumentCount(); ++i) {
        TExpToken* item = Argument(Node, i);
        VerifyNode(item, Node, PredicateContext, AllowUntyped);
        CoerceDateTimeConstant(value, item);
        CheckComparable(value, item, AllowUntyped);
      }
      // Constants held as a packed list are not among the arguments and need their own check.
      if (Node->ConstantItems != nullptr) VerifyConstantItems(Node, value, AllowUntyped);
      break;
    }
    case kOpInSelect:
    case kOpNotInSelect: {
      TExpToken* value = Argument(Node, 0);
      TExpToken* subQuery = Argument(Node, 1);
      VerifyNode(value, Node, PredicateContext, AllowUntyped);
      VerifyNode(subQuery, Node, PredicateContext, AllowUntyped);
      // Needs the type the sub-query node received in VerifyNode. No text is converted here,
      // because a sub-query is not a constant.
      CheckComparable(value, subQuery, AllowUntyped);
      break;
    }
    default:
      break;
  }
  Node->DataType = kTypeBoolean;
  Node->SubType = kSubNone;
  Node->SetDataSize(2);
  Node->Scale = 0;
}

void TExpressionVerifier::VerifyConstantItems(TExpToken* Node, const TExpToken* Value,
                                              bool AllowUntyped) {
  // Holds its own reference, so the old list stays alive while the node is switched to the
  // converted one. The list is const, hence a new one is built rather than the items changed in
  // place.
  std::shared_ptr<const TConstantList> items = Node->ConstantItems;
  TExpToken item;
  // Texts meeting a date, time or timestamp value become values of its type, each as its own
  // node would (CoerceDateTimeConstant); one that reads as none fails at its place.
  const uint8_t type = Value->DataType;
  if (InSet(kDateTimeTypes, type) && items->DataType() == kTypeString) {
    auto converted = std::make_shared<TConstantList>(items, type, kSubNone, Value->Scale);
    const int32_t size = ExpressionTypeSize(type, kSubNone);
    for (int32_t i = 0; i < items->Count(); ++i) {
      items->FillValue(i, item);
      if (!TextToDateTimeValue(std::span<uint8_t>(item.Value(), item.ValueCapacity()), type)) {
        // Fills the item afresh before raising, since the message needs its text and position and
        // only the value was filled for the conversion.
        items->FillItem(i, item);
        RaiseTypeExpected(&item, kDateTimeTypes, kSubsNone);
      }
      converted->AppendValue(item.Value(), size);
    }
    // Assigned only once all items have been converted, so a failing item leaves the node with its
    // former list.
    Node->ConstantItems = items = std::move(converted);
  }
  // The items are all of one type: the first one answers for every one.
  items->FillItem(0, item);
  CheckComparable(Value, &item, AllowUntyped);
}

void TExpressionVerifier::VerifyColumn(TExpToken* Node, bool PredicateContext) {
  // A "*" names no single column, and without a resolver there is nothing to look names up in;
  // both are left as they are and not wrapped.
  if (Node->ColumnName == "*" || resolver_ == nullptr) return;
  if (!resolver_(resolverData_, Node)) RaiseKindExpected(Node, KindBit(kKindColumn));
  // Comes after the resolver, because wrapping depends on the column's type.
  WrapCondition(Node, PredicateContext);
}

void TExpressionVerifier::VerifySubQuery(TExpToken* Node) {
  // A node without a sub-query is reported like one whose column cannot be resolved. Nothing else
  // here types the node, and VerifyExtended compares the tested value with it right afterwards.
  if (Node->SubQuery == nullptr || !Node->SubQuery->ResolveColumn(Node)) {
    RaiseKindExpected(Node, KindBit(kKindColumn));
  }
}

}  // namespace tablestore
