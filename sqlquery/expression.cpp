/*
 * Evaluates expression trees whose nodes can be read as string, float, integer or boolean. The
 * operator nodes here own their operands and read them again on every request, so no result is
 * stored. Types travel upwards: a constructor or comparison takes the common type of its operands,
 * and OperatorResultType turns that into the type of the result or raises. The reads in
 * TExpression convert from the read that matches the node's own type, so a subclass has to supply
 * that one itself. The free functions at the end choose minima and maxima and handle quoted or
 * bracketed text.
 */
#include "sqlquery/expression.h"

#include "platform/rtl/ansi_text.h"
#include "platform/rtl/checked_int.h"
#include "platform/rtl/numbers.h"
#include "sqlquery/query_arithmetic.h"
#include "sqlquery/query_dates.h"
#include "sqlquery/query_errors.h"

namespace sqlquery {
namespace {

const char* TypeName(ExprValueType Type) {
  return kExprValueTypeNames[Type];
}
const char* OperatorName(ExprOperator Op) {
  return kExprOperatorNames[Op];
}

[[noreturn]] void CannotRead(ExprValueType Type, const char* As) {
  ExpressionError(std::string("Cannot read ") + TypeName(Type) + " as " + As);
}

const char* BooleanText(bool Value) {
  return Value ? "TRUE" : "FALSE";
}

// Byte-wise comparison of two texts as unsigned characters; a proper prefix sorts first.
int CompareBytes(const std::string& A, const std::string& B) {
  return A.compare(B);
}

// BracketName puts brackets around these words. A word missing here would be written plain and
// then read as a keyword rather than a name.
constexpr const char* kExpressionKeywords[] = {
    "AND",   "OR",      "XOR",     "NOT", "MOD",  "TRUE",   "FALSE",   "LIKE", "STRING",
    "FLOAT", "INTEGER", "BOOLEAN", "SHL", "SHR",  "IN",     "BETWEEN", "DIV",  "CASE",
    "WHEN",  "THEN",    "ELSE",    "IF",  "CAST", "ESCAPE", "AS",      "END"};

// A text read as a number, or when it is none as a date and time (a date becomes its day number);
// Typed: the text is one a person wrote, read as a typed date.
double TextAsFloat(const std::string& Text, bool Typed) {
  double value = 0;
  // The number is tried first, so "2024" is read as the value 2024 and does not reach the date
  // conversion.
  if (TryStrToFloat(Text, value)) return value;
  return Typed ? QueryTypedTextToDateTime(Text) : QueryTextToDateTime(Text);
}

}  // namespace

// Indexed by the enum value, so the order must stay that of ExprValueType. The same order is what
// CommonOperandType and CanReadAs compare.
const char* const kExprValueTypeNames[4] = {"String", "Float", "Integer", "Boolean"};

// Indexed by ExprOperator. The constructors below also rely on this order: opExp to opXor are the
// binary operators, opEq to opGTE the relational ones.
const char* const kExprOperatorNames[19] = {
    "opNot",   "opExp", "opMult", "opDivide", "opDiv", "opMod", "opAnd", "opShl", "opShr", "opPlus",
    "opMinus", "opOr",  "opXor",  "opEq",     "opNEQ", "opLT",  "opGT",  "opLTE", "opGTE"};

void ExpressionError(const std::string& Message) {
  throw EExpression(Message);
}

// The codes used here (6, 10, 11, 12, 13) each mark one place, so a new call needs a number of its
// own to stay traceable.
void InternalParserError(int Code) {
  ExpressionError("Internal parser error. Code " + std::to_string(Code));
}

ExprValueType CommonOperandType(ExprValueType Left, ExprValueType Right) {
  // The lower enum value is the more general type: Integer (2) with Float (1) gives Float, and
  // anything with String (0) gives String.
  return Left < Right ? Left : Right;
}

// Operand is the common type of both sides. 7 / 2 has Integer operands but a Float result, while
// Integer + Integer stays Integer. Plus also joins strings. Relational operators fall to the
// default and raise, because TRelationalOp does not use this table.
ExprValueType OperatorResultType(ExprOperator Op, ExprValueType Operand) {
  bool allowed = false;
  ExprValueType result = Operand;
  switch (Op) {
    case opNot:
    case opAnd:
    case opOr:
    case opXor:
      allowed = Operand == evInteger || Operand == evBoolean;
      break;
    case opExp:
    case opDivide:
      allowed = Operand == evFloat || Operand == evInteger;
      result = evFloat;
      break;
    case opMult:
    case opMinus:
      allowed = Operand == evFloat || Operand == evInteger;
      break;
    case opDiv:
    case opMod:
    case opShl:
    case opShr:
      allowed = Operand == evInteger;
      break;
    case opPlus:
      allowed = Operand != evBoolean;
      break;
    default:
      break;
  }
  if (!allowed) {
    ExpressionError(std::string("Operator ") + OperatorName(Op) + " incompatible with " +
                    TypeName(Operand));
  }
  return result;
}

ExprValueType FieldTypeToExprType(TFieldType Type) {
  if (IsFloatValueType(Type)) return evFloat;
  if (IsIntegerType(Type)) return evInteger;
  // Whatever is neither float, integer nor boolean is handled as text.
  return Type == ftBoolean ? evBoolean : evString;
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
      // Reached when a string node has not overridden this read; converting from its own type
      // would otherwise recurse for ever.
      CannotRead(evString, "String");
  }
}

double TExpression::GetAsFloat() const {
  switch (GetExprType()) {
    case evString:
      return TextAsFloat(GetAsString(), false);
    case evInteger:
      return GetAsInteger();
    case evBoolean:
      return GetAsBoolean() ? 1 : 0;
    default:
      CannotRead(evFloat, "Float");
  }
}

double TStringLiteral::GetAsFloat() const {
  return TextAsFloat(value_, typed_);
}

// A float is refused, not rounded or cut off. A text has to be a whole number, so '12' works and
// '12.5' raises a conversion error.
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
  // No type converts to boolean, so a boolean node must override this read.
  CannotRead(GetExprType(), "boolean");
}

bool TExpression::GetIsNull() const {
  // Null means an empty text. By default a number or boolean is therefore not null, since its text
  // has at least one character.
  return GetAsString().empty();
}

bool TExpression::CanReadAs(ExprValueType Type) const {
  // Conversion goes only towards lower enum values: an Integer can be read as Float or String, but
  // a Float not as Integer. A String answers false for Float even though GetAsFloat tries to parse
  // its text.
  return GetExprType() >= Type;
}

int32_t TExpression::MaxLength() const {
  if (GetExprType() != evString) return 0;
  // The length is counted in bytes, not characters.
  return static_cast<int32_t>(GetMaxString().size());
}

TUnaryOp::TUnaryOp(ExprOperator Op, TExpressionPtr Operand)
    : operand_(std::move(Operand)), op_(Op) {
  if (Op != opNot && Op != opPlus && Op != opMinus) {
    ExpressionError(std::string(OperatorName(Op)) + " is not simple unary operator");
  }
  // Read through operand_, because the parameter has already been moved from. Whether the operator
  // suits this type is checked only when GetExprType is called.
  operandType_ = operand_->GetExprType();
}

ExprValueType TUnaryOp::GetExprType() const {
  return OperatorResultType(op_, operandType_);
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
      // NOT on an integer flips its bits, so NOT 5 gives -6; on a boolean it gives 1 or 0.
      if (operandType_ == evInteger) return ~operand_->GetAsInteger();
      if (operandType_ == evBoolean) return operand_->GetAsBoolean() ? 0 : 1;
      InternalParserError(6);
  }
}

bool TUnaryOp::GetAsBoolean() const {
  if (op_ == opNot) return !operand_->GetAsBoolean();
  return TExpression::GetAsBoolean();
}

TBinaryOp::TBinaryOp(ExprOperator Op, TExpressionPtr Left, TExpressionPtr Right)
    : op_(Op), left_(std::move(Left)), right_(std::move(Right)) {
  if (Op < opExp || Op > opXor) {
    ExpressionError(std::string(OperatorName(Op)) + " is not a simple binary operator");
  }
  operandType_ = CommonOperandType(left_->GetExprType(), right_->GetExprType());
}

ExprValueType TBinaryOp::GetExprType() const {
  return OperatorResultType(op_, operandType_);
}

std::string TBinaryOp::GetMaxString() const {
  if (GetExprType() != evString) return GetAsString();
  // The longest result is both longest operands joined, which may be longer than the current
  // value.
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
      // Integer results are computed in 32 bits and widened afterwards, so both reads give the
      // same number.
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
      // OperatorResultType lets only the five operators above give a Float; this is reached only
      // if the two switches get out of step.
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
  // Shifts work on the unsigned bits, so opShr fills with zeros: -8 shr 1 gives 2147483644. The
  // count is masked to 0..31, which keeps the C++ shift defined; a shift by 33 acts like a shift
  // by 1.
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
      // The right operand is not read when the left one decides, so an error it would raise does
      // not appear. XOR needs both sides.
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

TRelationalOp::TRelationalOp(ExprOperator Op, TExpressionPtr Left, TExpressionPtr Right)
    : op_(Op), left_(std::move(Left)), right_(std::move(Right)) {
  if (Op < opEq || Op > opGTE) {
    ExpressionError(std::string(OperatorName(Op)) + " is not relational operator");
  }
}

bool TRelationalOp::GetAsBoolean() const {
  // A comparison with a null operand is false for every operator, opNEQ included: '' <> 'a' is
  // false.
  if (left_->GetIsNull() || right_->GetIsNull()) return false;
  switch (CommonOperandType(left_->GetExprType(), right_->GetExprType())) {
    case evString:
      // One string operand makes the whole comparison textual, so '10' < 9 holds because "10"
      // sorts before "9".
      return ComparisonHolds(op_, CompareBytes(left_->GetAsString(), right_->GetAsString()), 0);
    case evFloat:
      return ComparisonHolds(op_, left_->GetAsFloat(), right_->GetAsFloat());
    case evInteger:
      return ComparisonHolds(op_, left_->GetAsInteger(), right_->GetAsInteger());
    default:
      // Only two booleans get here. A boolean beside an integer is compared as 1 or 0 above, where
      // ordering is allowed.
      if (op_ != opEq && op_ != opNEQ) {
        ExpressionError(std::string("cannot apply ") + OperatorName(op_) + " to boolean operands");
      }
      return ComparisonHolds(op_, left_->GetAsBoolean(), right_->GetAsBoolean());
  }
}

Variant VarMin(const Variant& A, const Variant& B) {
  return A < B ? A : B;
}
Variant VarMax(const Variant& A, const Variant& B) {
  return A > B ? A : B;
}

double FMin(double A, double B) {
  // If either value is NaN the test fails and B is returned: FMin(NaN, 1) is 1, but FMin(1, NaN)
  // is NaN. FMax does the same.
  return A < B ? A : B;
}
double FMax(double A, double B) {
  return A > B ? A : B;
}
int32_t IMin(int32_t A, int32_t B) {
  return A < B ? A : B;
}
int32_t IMax(int32_t A, int32_t B) {
  return A > B ? A : B;
}

void ReplaceString(std::string& Text, const std::string& OldText, const std::string& NewText) {
  // An empty OldText would be found at position 0 on every pass, and an identical NewText would be
  // found again where it was just put. SameText ignores case, so a replacement that differs only
  // in case changes nothing.
  if (OldText.empty() || SameText(OldText, NewText)) return;
  for (size_t at = Text.find(OldText); at != std::string::npos; at = Text.find(OldText)) {
    Text.replace(at, OldText.size(), NewText);
  }
}

std::string UnquoteText(const std::string& Text) {
  auto is_quote = [](char C) { return C == '\'' || C == '"'; };
  // Takes off one outer pair only and leaves doubled quotes inside as they are: 'a''b' becomes
  // a''b. The size test keeps a lone quote character from counting as both ends.
  if (Text.size() >= 2 && is_quote(Text.front()) && is_quote(Text.back())) {
    return Text.substr(1, Text.size() - 2);
  }
  return Text;
}

std::string StripBrackets(const std::string& Text) {
  if (Text.size() >= 2 && Text.front() == '[' && Text.back() == ']') {
    return Text.substr(1, Text.size() - 2);
  }
  return Text;
}

std::string BracketName(const std::string& Name) {
  if (Name.size() >= 2 && Name.front() == '[' && Name.back() == ']') return Name;
  // Plain names use only ASCII letters, digits and underscores, do not start with a digit and are
  // not keywords in any case. Total1 stays as it is, while 2nd, First Name and In become [2nd],
  // [First Name] and [In]; an empty name becomes [].
  bool plain = !Name.empty() && !(Name[0] >= '0' && Name[0] <= '9');
  for (char c : Name) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && !(c >= '0' && c <= '9') && c != '_') plain = false;
  }
  for (const char* keyword : kExpressionKeywords) {
    if (SameText(keyword, Name)) plain = false;
  }
  return plain ? Name : "[" + Name + "]";
}

}  // namespace sqlquery
