// The expression tree of the query engine: value types, the root node class, literals and
// operators, and the small text helpers that the expression system shares.
//
// Every select-list column, condition, join condition and UPDATE value is evaluated as a tree of
// TExpression nodes. A node is asked for its value in the type the caller needs; nothing is cached
// between two requests, so a node reads its arguments again each time. A node of type T can be
// read as any type lower than or equal to T (String < Float < Integer < Boolean). Function nodes
// are in expression_functions.h; nodes that read datasets and parameters come with the expression
// parser.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/data/db_types.h"
#include "platform/rtl/classes.h"
#include "platform/rtl/variant.h"
#include "sqlquery/owning_list.h"

namespace sqlquery {

enum ExprValueType : uint8_t { evString = 0, evFloat = 1, evInteger = 2, evBoolean = 3 };

enum ExprOperator : uint8_t {
  opNot,
  opExp,
  opMult,
  opDivide,
  opDiv,
  opMod,
  opAnd,
  opShl,
  opShr,
  opPlus,
  opMinus,
  opOr,
  opXor,
  opEq,
  opNEQ,
  opLT,
  opGT,
  opLTE,
  opGTE,
};

// Whether A Op B holds for two values of one ordered type, Op one of opEq to opGTE, as a
// comparison node reads it.
template <typename T>
bool ComparisonHolds(ExprOperator Op, const T& A, const T& B) {
  switch (Op) {
    case opEq:
      return A == B;
    case opNEQ:
      return A != B;
    case opLT:
      return A < B;
    case opGT:
      return A > B;
    case opLTE:
      return A <= B;
    default:
      return A >= B;
  }
}

// "String", "Float", "Integer", "Boolean".
extern const char* const kExprValueTypeNames[4];
// "opNot" .. "opGTE", for messages.
extern const char* const kExprOperatorNames[19];

// The type both operands of a binary operator or a comparison are read in: the lower one.
ExprValueType CommonOperandType(ExprValueType Left, ExprValueType Right);

// The type of a unary or binary node with operator `op` over operands of type `operand`. Raises
// EExpression "Operator %s incompatible with %s" where the operator does not apply.
ExprValueType OperatorResultType(ExprOperator Op, ExprValueType Operand);

// The value type under which a dataset field of type `type` takes part in expressions.
ExprValueType FieldTypeToExprType(TFieldType Type);

// The root of every expression node. A parent owns its children; evaluation has no side effects,
// and a tree is used by one thread. Failures are EExpression, or the runtime's conversion and
// arithmetic errors.
class TExpression : public TObject {
 public:
  // A sample text of the greatest width the node can produce (sizes text result columns).
  virtual std::string GetMaxString() const;
  virtual std::string GetAsString() const;
  virtual double GetAsFloat() const;
  virtual int32_t GetAsInteger() const;
  virtual bool GetAsBoolean() const;
  virtual ExprValueType GetExprType() const = 0;
  // By default a value whose text is empty.
  virtual bool GetIsNull() const;

  // Whether the node's own type is at or above `type`.
  bool CanReadAs(ExprValueType Type) const;
  // The length of GetMaxString for a text node, 0 for the others.
  int32_t MaxLength() const;
};

using TExpressionPtr = std::unique_ptr<TExpression>;

// An owning list of argument nodes.
class TParameterList : public TOwningList<TExpression> {};

using TParameterListPtr = std::unique_ptr<TParameterList>;

class TStringLiteral : public TExpression {
 public:
  // Typed: the literal stands in the text of the statement, where a person wrote it, and a date
  // read from it is read as a typed date (a year of three digits or of more than four is
  // refused); a literal made from a value the query already holds is read as that value was.
  explicit TStringLiteral(std::string Value, bool Typed = false)
      : value_(std::move(Value)), typed_(Typed) {}
  std::string GetAsString() const override { return value_; }
  double GetAsFloat() const override;
  ExprValueType GetExprType() const override { return evString; }
  bool GetIsNull() const override { return value_.empty(); }

 private:
  std::string value_;
  bool typed_;
};

class TFloatLiteral : public TExpression {
 public:
  explicit TFloatLiteral(double Value) : value_(Value) {}
  double GetAsFloat() const override { return value_; }
  ExprValueType GetExprType() const override { return evFloat; }
  // A number's text is never empty.
  bool GetIsNull() const override { return false; }

 private:
  double value_;
};

class TIntegerLiteral : public TExpression {
 public:
  explicit TIntegerLiteral(int32_t Value) : value_(Value) {}
  double GetAsFloat() const override { return value_; }
  int32_t GetAsInteger() const override { return value_; }
  ExprValueType GetExprType() const override { return evInteger; }
  bool GetIsNull() const override { return false; }

 private:
  int32_t value_;
};

class TBooleanLiteral : public TExpression {
 public:
  explicit TBooleanLiteral(bool Value) : value_(Value) {}
  bool GetAsBoolean() const override { return value_; }
  ExprValueType GetExprType() const override { return evBoolean; }
  bool GetIsNull() const override { return false; }

 private:
  bool value_;
};

// +x, -x and NOT x. The operand's type is taken when the node is built.
class TUnaryOp : public TExpression {
 public:
  // Raises EExpression "%s is not simple unary operator" for another operator.
  TUnaryOp(ExprOperator Op, TExpressionPtr Operand);
  double GetAsFloat() const override;
  int32_t GetAsInteger() const override;
  bool GetAsBoolean() const override;
  ExprValueType GetExprType() const override;
  ExprOperator Operator() const { return op_; }
  const TExpression& Operand() const { return *operand_; }

 private:
  TExpressionPtr operand_;
  ExprValueType operandType_;
  ExprOperator op_;
};

// The arithmetic, bitwise, logical and concatenating operators, working in the lower of the two
// operand types (taken when the node is built). Integer arithmetic wraps around in 32 bits;
// division by zero and floating results out of range raise the runtime's arithmetic errors.
class TBinaryOp : public TExpression {
 public:
  // Raises EExpression "%s is not a simple binary operator" for NOT and the comparisons.
  TBinaryOp(ExprOperator Op, TExpressionPtr Left, TExpressionPtr Right);
  std::string GetMaxString() const override;
  std::string GetAsString() const override;
  double GetAsFloat() const override;
  int32_t GetAsInteger() const override;
  bool GetAsBoolean() const override;
  ExprValueType GetExprType() const override;
  ExprOperator Operator() const { return op_; }
  const TExpression& Left() const { return *left_; }
  const TExpression& Right() const { return *right_; }

 private:
  ExprOperator op_;
  TExpressionPtr left_;
  TExpressionPtr right_;
  ExprValueType operandType_;
};

// = <> < > <= >=; false whenever either side is null.
class TRelationalOp : public TExpression {
 public:
  // Raises EExpression "%s is not relational operator" for another operator.
  TRelationalOp(ExprOperator Op, TExpressionPtr Left, TExpressionPtr Right);
  std::string GetMaxString() const override { return "FALSE"; }
  bool GetAsBoolean() const override;
  ExprValueType GetExprType() const override { return evBoolean; }
  ExprOperator Operator() const { return op_; }
  const TExpression& Left() const { return *left_; }
  const TExpression& Right() const { return *right_; }

 private:
  ExprOperator op_;
  TExpressionPtr left_;
  TExpressionPtr right_;
};

// The smaller and the larger of two variants by the runtime's variant comparison; on a tie, or
// when the two do not compare (a Null), the second.
Variant VarMin(const Variant& A, const Variant& B);
Variant VarMax(const Variant& A, const Variant& B);

// The smaller and the larger of two doubles and of two integers.
double FMin(double A, double B);
double FMax(double A, double B);
int32_t IMin(int32_t A, int32_t B);
int32_t IMax(int32_t A, int32_t B);

// Replaces every occurrence of `old_text` in `text` (case-sensitive) by `new_text`, searching
// again from the start after each replacement; nothing happens when the two are equal ignoring
// case. `new_text` must not contain `old_text`.
void ReplaceString(std::string& Text, const std::string& OldText, const std::string& NewText);
// A text of two or more characters that starts and ends with a quote (' or ", not necessarily
// the same) loses both; any other text is returned unchanged.
std::string UnquoteText(const std::string& Text);
// "[name]" loses its brackets; any other text is returned unchanged.
std::string StripBrackets(const std::string& Text);
// The name as an expression can hold it: in brackets when it is an expression keyword, starts
// with a digit or holds anything but ASCII letters, digits and '_'.
std::string BracketName(const std::string& Name);

// For the nodes: raises EExpression with `message`.
[[noreturn]] void ExpressionError(const std::string& Message);
// "Internal parser error. Code %d".
[[noreturn]] void InternalParserError(int Code);

}  // namespace sqlquery
