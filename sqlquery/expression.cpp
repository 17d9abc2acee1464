#include "sqlquery/expression.h"

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/checked_int.h"
#include "platform/rtl/numbers.h"
#include "sqlquery/query_arithmetic.h"
#include "sqlquery/query_dates.h"
#include "sqlquery/query_errors.h"

namespace sqlquery {
namespace {

const char* TypeName(ExprValueType type) {
  return kExprValueTypeNames[type];
}
const char* OperatorName(ExprOperator op) {
  return kExprOperatorNames[op];
}

[[noreturn]] void CannotRead(ExprValueType type, const char* as) {
  ExpressionError(std::string("Cannot read ") + TypeName(type) + " as " + as);
}

const char* BooleanText(bool value) {
  return value ? "TRUE" : "FALSE";
}

// Byte-wise comparison of two texts as unsigned characters; a proper prefix sorts first.
int CompareBytes(const std::string& a, const std::string& b) {
  return a.compare(b);
}

template <typename T>
bool Compare(ExprOperator op, const T& a, const T& b) {
  switch (op) {
    case opEq:
      return a == b;
    case opNEQ:
      return a != b;
    case opLT:
      return a < b;
    case opGT:
      return a > b;
    case opLTE:
      return a <= b;
    default:
      return a >= b;
  }
}

constexpr const char* kExpressionKeywords[] = {
    "AND",   "OR",      "XOR",     "NOT", "MOD",  "TRUE",   "FALSE",   "LIKE", "STRING",
    "FLOAT", "INTEGER", "BOOLEAN", "SHL", "SHR",  "IN",     "BETWEEN", "DIV",  "CASE",
    "WHEN",  "THEN",    "ELSE",    "IF",  "CAST", "ESCAPE", "AS",      "END"};

}  // namespace

const char* const kExprValueTypeNames[4] = {"String", "Float", "Integer", "Boolean"};

const char* const kExprOperatorNames[19] = {
    "opNot",   "opExp", "opMult", "opDivide", "opDiv", "opMod", "opAnd", "opShl", "opShr", "opPlus",
    "opMinus", "opOr",  "opXor",  "opEq",     "opNEQ", "opLT",  "opGT",  "opLTE", "opGTE"};

void ExpressionError(const std::string& message) {
  throw EExpression(message);
}

void InternalParserError(int code) {
  ExpressionError("Internal parser error. Code " + std::to_string(code));
}

ExprValueType CommonOperandType(ExprValueType left, ExprValueType right) {
  return left < right ? left : right;
}

ExprValueType OperatorResultType(ExprOperator op, ExprValueType operand) {
  bool allowed = false;
  ExprValueType result = operand;
  switch (op) {
    case opNot:
    case opAnd:
    case opOr:
    case opXor:
      allowed = operand == evInteger || operand == evBoolean;
      break;
    case opExp:
    case opDivide:
      allowed = operand == evFloat || operand == evInteger;
      result = evFloat;
      break;
    case opMult:
    case opMinus:
      allowed = operand == evFloat || operand == evInteger;
      break;
    case opDiv:
    case opMod:
    case opShl:
    case opShr:
      allowed = operand == evInteger;
      break;
    case opPlus:
      allowed = operand != evBoolean;
      break;
    default:
      break;
  }
  if (!allowed) {
    ExpressionError(std::string("Operator ") + OperatorName(op) + " incompatible with " +
                    TypeName(operand));
  }
  return result;
}

ExprValueType FieldTypeToExprType(TFieldType type) {
  if (IsFloatValueType(type)) return evFloat;
  if (IsIntegerType(type)) return evInteger;
  return type == ftBoolean ? evBoolean : evString;
}

// The defaults below read the node in another type through the read its own type answers.

std::string TExpression::GetMaxString() const {
  return GetAsString();
}

std::string TExpression::GetAsString() const {
  switch (GetExprType()) {
    case evFloat:
      return FloatToStr(GetAsFloat());
    case evInteger:
      return IntToStr(GetAsInteger());
    case evBoolean:
      return BooleanText(GetAsBoolean());
    default:
      CannotRead(evString, "String");
  }
}

double TExpression::GetAsFloat() const {
  switch (GetExprType()) {
    case evString: {
      const std::string text = GetAsString();
      double value = 0;
      if (TryStrToFloat(text, value)) return value;
      return QueryTextToDateTime(text);
    }
    case evInteger:
      return GetAsInteger();
    case evBoolean:
      return GetAsBoolean() ? 1 : 0;
    default:
      CannotRead(evFloat, "Float");
  }
}

int32_t TExpression::GetAsInteger() const {
  const ExprValueType type = GetExprType();
  switch (type) {
    case evString:
      return StrToInt(GetAsString());
    case evBoolean:
      return GetAsBoolean() ? 1 : 0;
    default:
      CannotRead(type, "Integer");
  }
}

bool TExpression::GetAsBoolean() const {
  CannotRead(GetExprType(), "boolean");
}

bool TExpression::GetIsNull() const {
  return GetAsString().empty();
}

bool TExpression::CanReadAs(ExprValueType type) const {
  return GetExprType() >= type;
}

int32_t TExpression::MaxLength() const {
  if (GetExprType() != evString) return 0;
  return static_cast<int32_t>(GetMaxString().size());
}

TUnaryOp::TUnaryOp(ExprOperator op, TExpressionPtr operand)
    : operand_(std::move(operand)), op_(op) {
  if (op != opNot && op != opPlus && op != opMinus) {
    ExpressionError(std::string(OperatorName(op)) + " is not simple unary operator");
  }
  operand_type_ = operand_->GetExprType();
}

ExprValueType TUnaryOp::GetExprType() const {
  return OperatorResultType(op_, operand_type_);
}

double TUnaryOp::GetAsFloat() const {
  if (op_ == opPlus) return operand_->GetAsFloat();
  if (op_ == opMinus) return -operand_->GetAsFloat();
  return TExpression::GetAsFloat();
}

int32_t TUnaryOp::GetAsInteger() const {
  switch (op_) {
    case opPlus:
      return operand_->GetAsInteger();
    case opMinus:
      return WrappingNeg(operand_->GetAsInteger());
    default:
      if (operand_type_ == evInteger) return ~operand_->GetAsInteger();
      if (operand_type_ == evBoolean) return operand_->GetAsBoolean() ? 0 : 1;
      InternalParserError(6);
  }
}

bool TUnaryOp::GetAsBoolean() const {
  if (op_ == opNot) return !operand_->GetAsBoolean();
  return TExpression::GetAsBoolean();
}

TBinaryOp::TBinaryOp(ExprOperator op, TExpressionPtr left, TExpressionPtr right)
    : op_(op), left_(std::move(left)), right_(std::move(right)) {
  if (op < opExp || op > opXor) {
    ExpressionError(std::string(OperatorName(op)) + " is not a simple binary operator");
  }
  operand_type_ = CommonOperandType(left_->GetExprType(), right_->GetExprType());
}

ExprValueType TBinaryOp::GetExprType() const {
  return OperatorResultType(op_, operand_type_);
}

std::string TBinaryOp::GetMaxString() const {
  if (GetExprType() != evString) return GetAsString();
  return left_->GetMaxString() + right_->GetMaxString();
}

std::string TBinaryOp::GetAsString() const {
  if (GetExprType() != evString) return TExpression::GetAsString();
  if (op_ != opPlus) InternalParserError(10);
  return left_->GetAsString() + right_->GetAsString();
}

double TBinaryOp::GetAsFloat() const {
  switch (GetExprType()) {
    case evFloat:
      break;
    case evInteger:
    case evBoolean:
      return GetAsInteger();
    default:
      return 0;
  }
  const double left = left_->GetAsFloat();
  const double right = right_->GetAsFloat();
  switch (op_) {
    case opExp:
      return CheckedPower(left, right);
    case opMult:
      return CheckedFloat(left * right);
    case opDivide:
      return CheckedDivide(left, right);
    case opPlus:
      return CheckedFloat(left + right);
    case opMinus:
      return CheckedFloat(left - right);
    default:
      InternalParserError(11);
  }
}

int32_t TBinaryOp::GetAsInteger() const {
  switch (GetExprType()) {
    case evInteger:
      break;
    case evBoolean:
      return GetAsBoolean() ? 1 : 0;
    default:
      return 0;
  }
  const int32_t left = left_->GetAsInteger();
  const int32_t right = right_->GetAsInteger();
  const uint32_t bits = static_cast<uint32_t>(left);
  switch (op_) {
    case opMult:
      return WrappingMul(left, right);
    case opDiv:
      return IntegerDiv(left, right);
    case opMod:
      return IntegerMod(left, right);
    case opAnd:
      return left & right;
    case opOr:
      return left | right;
    case opXor:
      return left ^ right;
    case opShl:
      return static_cast<int32_t>(bits << (static_cast<uint32_t>(right) & 31));
    case opShr:
      return static_cast<int32_t>(bits >> (static_cast<uint32_t>(right) & 31));
    case opPlus:
      return WrappingAdd(left, right);
    case opMinus:
      return WrappingSub(left, right);
    default:
      InternalParserError(12);
  }
}

bool TBinaryOp::GetAsBoolean() const {
  switch (op_) {
    case opAnd:
      return left_->GetAsBoolean() && right_->GetAsBoolean();
    case opOr:
      return left_->GetAsBoolean() || right_->GetAsBoolean();
    case opXor: {
      const bool left = left_->GetAsBoolean();
      return left != right_->GetAsBoolean();
    }
    default:
      InternalParserError(13);
  }
}

TRelationalOp::TRelationalOp(ExprOperator op, TExpressionPtr left, TExpressionPtr right)
    : op_(op), left_(std::move(left)), right_(std::move(right)) {
  if (op < opEq || op > opGTE) {
    ExpressionError(std::string(OperatorName(op)) + " is not relational operator");
  }
}

bool TRelationalOp::GetAsBoolean() const {
  if (left_->GetIsNull() || right_->GetIsNull()) return false;
  switch (CommonOperandType(left_->GetExprType(), right_->GetExprType())) {
    case evString:
      return Compare(op_, CompareBytes(left_->GetAsString(), right_->GetAsString()), 0);
    case evFloat:
      return Compare(op_, left_->GetAsFloat(), right_->GetAsFloat());
    case evInteger:
      return Compare(op_, left_->GetAsInteger(), right_->GetAsInteger());
    default:
      if (op_ != opEq && op_ != opNEQ) {
        ExpressionError(std::string("cannot apply ") + OperatorName(op_) + " to boolean operands");
      }
      return Compare(op_, left_->GetAsBoolean(), right_->GetAsBoolean());
  }
}

Variant VarMin(const Variant& a, const Variant& b) {
  return a < b ? a : b;
}
Variant VarMax(const Variant& a, const Variant& b) {
  return a > b ? a : b;
}

double FMin(double a, double b) {
  return a < b ? a : b;
}
double FMax(double a, double b) {
  return a > b ? a : b;
}
int32_t IMin(int32_t a, int32_t b) {
  return a < b ? a : b;
}
int32_t IMax(int32_t a, int32_t b) {
  return a > b ? a : b;
}

void ReplaceString(std::string& text, const std::string& old_text, const std::string& new_text) {
  if (old_text.empty() || SameText(old_text, new_text)) return;
  for (size_t at = text.find(old_text); at != std::string::npos; at = text.find(old_text)) {
    text.replace(at, old_text.size(), new_text);
  }
}

std::string UnquoteText(const std::string& text) {
  auto is_quote = [](char c) { return c == '\'' || c == '"'; };
  if (text.size() >= 2 && is_quote(text.front()) && is_quote(text.back())) {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

std::string StripBrackets(const std::string& text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

std::string BracketName(const std::string& name) {
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') return name;
  bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
  for (char c : name) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && !(c >= '0' && c <= '9') && c != '_') plain = false;
  }
  for (const char* keyword : kExpressionKeywords) {
    if (SameText(keyword, name)) plain = false;
  }
  return plain ? name : "[" + name + "]";
}

}  // namespace sqlquery
