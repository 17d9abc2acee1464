// The verifier of parsed expression trees: it links every node to its parent, has column
// references resolved by its caller, checks the operand and argument types of every operator and
// function, turns date and time string constants that meet date or time operands into such values,
// wraps bare conditions as "= TRUE", and gives every node its result type, sub-type, size and
// scale, on which the evaluator relies.
#pragma once

#include <cstdint>
#include <string>

#include "tablestore/expr/builtin_functions.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/exp_token.h"
#include "tablestore/expr/expr_links.h"

namespace tablestore {

class TSafeObject;

// Sets of data types and of sub-types: bit n stands for type or sub-type n.
using TTypeSet = uint32_t;
using TSubTypeSet = uint64_t;

constexpr TTypeSet TypeBit(uint8_t Type) {
  return TTypeSet{1} << Type;
}
constexpr TSubTypeSet SubTypeBit(uint8_t SubType) {
  return TSubTypeSet{1} << SubType;
}
// The sets the checks are made of.
constexpr TTypeSet kIntTypes =
    TypeBit(kTypeSmallInt) | TypeBit(kTypeInteger) | TypeBit(kTypeWord) | TypeBit(kTypeLargeInt);
constexpr TTypeSet kNumberTypes = kIntTypes | TypeBit(kTypeFloat) | TypeBit(kTypeBcd);
constexpr TTypeSet kDateTimeTypes =
    TypeBit(kTypeDate) | TypeBit(kTypeTime) | TypeBit(kTypeTimestamp);
constexpr TTypeSet kTextTypes = TypeBit(kTypeString) | TypeBit(kTypeBlob);
constexpr TTypeSet kByteTypes = TypeBit(kTypeBytes) | TypeBit(kTypeVarBytes);
constexpr TTypeSet kAllTypes = TypeBit(kTypeString) | TypeBit(kTypeDate) | TypeBit(kTypeBlob) |
                               TypeBit(kTypeBoolean) | kNumberTypes | kByteTypes |
                               TypeBit(kTypeTime) | TypeBit(kTypeTimestamp);
// (a) none, money, autoinc; (b) none, autoinc; (c) none; (t) the text sub-types.
constexpr TSubTypeSet kSubsNumeric =
    SubTypeBit(kSubNone) | SubTypeBit(kSubMoney) | SubTypeBit(kSubAutoInc);
constexpr TSubTypeSet kSubsInteger = SubTypeBit(kSubNone) | SubTypeBit(kSubAutoInc);
constexpr TSubTypeSet kSubsNone = SubTypeBit(kSubNone);
constexpr TSubTypeSet kSubsText =
    SubTypeBit(kSubNone) | SubTypeBit(kSubMemo) | SubTypeBit(kSubFixedChar) | SubTypeBit(kSubGuid);
constexpr TSubTypeSet kAllSubTypes = SubTypeBit(kSubNone) | SubTypeBit(kSubMoney) |
                                     SubTypeBit(kSubMemo) | SubTypeBit(kSubGraphic) |
                                     SubTypeBit(kSubAutoInc) | SubTypeBit(kSubFixedChar) |
                                     SubTypeBit(kSubWideChar) | SubTypeBit(kSubGuid);

// Sets of node kinds for RaiseKindExpected: bit n stands for kind n.
constexpr uint32_t KindBit(uint8_t Kind) {
  return uint32_t{1} << Kind;
}

// Fills in a column node's field number, type, sub-type, size and scale (and in SQL its source
// link and qualifier); false for an unknown column.
using TColumnResolver = bool (*)(void* Data, TExpToken* Node);

// A verifier belongs to one cursor (its filters) or one SQL statement object and is used by one
// thread at a time. The first failing check raises the engine error ErrorCode with the database
// and table names, a message ending in " in " + Context and the position of the node at fault;
// the tree then stays as far as it was verified and the caller frees it.
class TExpressionVerifier {
 public:
  explicit TExpressionVerifier(TSafeObject* Owner) : owner_(Owner) {}
  TExpressionVerifier(const TExpressionVerifier&) = delete;
  TExpressionVerifier& operator=(const TExpressionVerifier&) = delete;

  TSafeObject* Owner() const { return owner_; }

  uint16_t ErrorCode = 0;
  std::string DatabaseName;
  std::string TableName;
  std::string Context;

  void SetColumnResolver(void* Data, TColumnResolver Function) {
    resolverData_ = Data;
    resolver_ = Function;
  }
  // The SQL query whose source tables LASTAUTOINC and IDENT_CURRENT join; nil for filters.
  void SetQuery(IExprQuery* Query) { query_ = Query; }

  // Verifies the tree from its root (which gets no parent). PredicateContext enables the "= TRUE"
  // wrapping of bare conditions; AllowUntyped lets NULL constants and unbound parameters pass
  // every type check.
  void Verify(TExpToken* Tree, bool PredicateContext, bool AllowUntyped);

  // ---- Checks ----
  void CheckType(const TExpToken* Node, TTypeSet Types, bool AllowUntyped,
                 TSubTypeSet SubTypes) const;
  void CheckBinaryOperands(uint8_t Code, const TExpToken* Left, bool AllowUntyped,
                           const TExpToken* Right) const;
  void CheckComparable(const TExpToken* Left, const TExpToken* Right, bool AllowUntyped) const;
  void CheckUnaryOperand(uint8_t Code, const TExpToken* Operand, bool AllowUntyped) const;
  void CheckText(const TExpToken* Node, bool AllowUntyped) const;
  void CheckScalar(const TExpToken* Node, bool AllowUntyped) const;
  void CheckCondition(const TExpToken* Node, bool AllowUntyped) const;
  void CheckNumeric(const TExpToken* Node, bool AllowUntyped) const;
  void CheckNumericOrDateTime(const TExpToken* Node, bool AllowUntyped) const;
  void CheckIntegerType(const TExpToken* Node, bool AllowUntyped) const;
  void CheckDateTime(const TExpToken* Node, bool AllowUntyped) const;
  void CheckIsColumn(const TExpToken* Node) const;
  void CheckIsConstant(const TExpToken* Node) const;
  void CheckIsColumnOrConstant(const TExpToken* Node) const;
  // The types a CAST to Target admits as its source.
  void CheckCastSource(const TExpToken* Source, const TExpToken* Target, bool AllowUntyped) const;

  // ---- Typing ----
  // A string constant meeting a date, time or timestamp operand becomes a value of that type.
  void CoerceDateTimeConstant(const TExpToken* Operand, TExpToken* Other) const;
  // Turns a bare condition into "node = TRUE" in place (see the class comment).
  void WrapCondition(TExpToken* Node, bool PredicateContext) const;
  // The value size (and a BCD's scale) of a node carrying a declared type, from its argument
  // slots 1 (length or precision) and 2 (scale).
  void SetTypeSize(TExpToken* Node) const;
  // The common result of IF, IFNULL and COALESCE over the arguments from First on.
  void ResultOfAlternatives(const std::string& Name, int32_t First, TExpToken* Node,
                            bool PredicateContext, bool AllowUntyped) const;
  static uint8_t BinaryResultType(uint8_t Code, uint8_t Left, uint8_t Right);
  static uint8_t BinaryResultSubType(uint8_t Code, const TExpToken* Left, const TExpToken* Right);
  static uint8_t UnaryResultType(uint8_t Code, uint8_t Operand);
  static uint8_t UnaryResultSubType(uint8_t Code, uint8_t OperandSubType);

  // ---- Errors ----
  [[noreturn]] void RaiseTypeExpected(const TExpToken* Node, TTypeSet Types,
                                      TSubTypeSet SubTypes) const;
  [[noreturn]] void RaiseKindExpected(const TExpToken* Node, uint32_t Kinds) const;
  [[noreturn]] void RaiseExpected(const TExpToken* Node, const std::string& What) const;
  [[noreturn]] void RaiseErrorAt(int32_t Line, int32_t Column, const std::string& Message) const;
  [[noreturn]] void RaiseTokenError(const TExpToken* Node, const std::string& Message) const;

  // The texts of the messages: "NULL, Date, or Timestamp expression" and "column name, or
  // constant value".
  static std::string TypeListText(TTypeSet Types, TSubTypeSet SubTypes);
  static std::string KindListText(uint32_t Kinds);

 private:
  void VerifyNode(TExpToken* Node, TExpToken* Parent, bool PredicateContext, bool AllowUntyped);
  void VerifyUnary(TExpToken* Node, bool PredicateContext, bool AllowUntyped);
  void VerifyBinary(TExpToken* Node, bool PredicateContext, bool AllowUntyped);
  void VerifyExtended(TExpToken* Node, bool PredicateContext, bool AllowUntyped);
  // The constants an IN list keeps together, against its value.
  void VerifyConstantItems(TExpToken* Node, const TExpToken* Value, bool AllowUntyped);
  void VerifyColumn(TExpToken* Node, bool PredicateContext);
  void VerifySubQuery(TExpToken* Node);
  // A function node, by its row in the table of built-in functions (builtin_functions.h).
  void VerifyFunction(TExpToken* Node, bool PredicateContext, bool AllowUntyped);
  void CheckArgument(TArgumentCheck Check, TExpToken* Argument, const TExpToken* Node,
                     bool AllowUntyped) const;
  void SetFunctionResult(const TBuiltinFunction& Function, TExpToken* Node, bool PredicateContext,
                         bool AllowUntyped) const;
  void VerifyCustomFunction(TExpToken* Node, bool AllowUntyped);
  void VerifyExtractArgument(TExpToken* Argument, bool AllowUntyped) const;
  void SetRepeatSize(TExpToken* Node) const;
  // A declared size counted in 64 bits; one that no value can have raises 11950 at the node.
  int32_t CheckedResultSize(int64_t Size, const std::string& Function, const TExpToken* Node) const;
  void JoinSourceTable(TExpToken* Node) const;
  // The argument at Index; a missing one raises.
  TExpToken* Argument(const TExpToken* Node, int32_t Index) const;
  [[noreturn]] void RaiseError(const std::string& Message, int32_t Line, int32_t Column) const;

  TSafeObject* owner_;
  void* resolverData_ = nullptr;
  TColumnResolver resolver_ = nullptr;
  IExprQuery* query_ = nullptr;
};

}  // namespace tablestore
