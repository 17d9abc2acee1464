// The built-in function nodes of the query engine's expressions: casts, IF, CASE, DECODE, LIKE,
// IN, BETWEEN, the numeric, text and date functions, and the FORMAT family.
//
// A function node owns its argument list (which may be absent) and addresses the arguments by
// position from 0; reading an argument that is not there raises the runtime's list index error.
// Argument checks that the grammar cannot make happen when the node is built or before each
// evaluation, as each class says; they raise EExpression.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sqlquery/expression.h"
#include "sqlquery/query_dates.h"

namespace sqlquery {

class TFunction : public TExpression {
 public:
  explicit TFunction(TParameterListPtr Params) : params_(std::move(Params)) {}

  // Argument `index`; the list index error when there is no such argument (or no list at all).
  TExpression* Param(int32_t Index) const;
  int32_t ParameterCount() const { return params_ ? params_->Count() : 0; }
  TParameterList* Params() const { return params_.get(); }

 private:
  TParameterListPtr params_;
};

// CAST(x AS t), FLOAT(x), INTEGER(x), BOOLEAN(x): the argument read as the target type; its text
// stays the argument's own.
class TTypeCast : public TFunction {
 public:
  TTypeCast(TParameterListPtr Params, ExprValueType Target)
      : TFunction(std::move(Params)), target_(Target) {}
  std::string GetMaxString() const override;
  std::string GetAsString() const override;
  double GetAsFloat() const override;
  int32_t GetAsInteger() const override;
  bool GetAsBoolean() const override;
  ExprValueType GetExprType() const override { return target_; }

 private:
  ExprValueType target_;
};

// Operation codes of TMathExpression.
enum TMathOperation : uint8_t {
  moTrunc,
  moRound,
  moAbs,
  moArcTan,
  moCos,
  moExp,
  moFrac,
  moInt,
  moLn,
  moPi,
  moSin,
  moSqr,
  moSqrt,
  moPower,
};

// TRUNC, ROUND (Integer) and ABS .. POWER (Float). The arguments are checked before every
// evaluation: "Invalid parameter to %s".
class TMathExpression : public TFunction {
 public:
  TMathExpression(TParameterListPtr Params, TMathOperation Operation);
  double GetAsFloat() const override;
  int32_t GetAsInteger() const override;
  ExprValueType GetExprType() const override;

 private:
  void CheckParameters() const;
  TMathOperation operation_;
};

// Operation codes of TStringExpression.
enum TStringOperation : uint8_t {
  soUpper,
  soLower,
  soCopy,
  soPos,
  soLength,
  soLTrim,
  soRTrim,
  soTrim,
};

// UPPER, LOWER, COPY (SUBSTRING), POS (CHARINDEX), LENGTH, LTRIM, RTRIM, TRIM. The arguments are
// checked before every evaluation: "Invalid parameter to %s".
class TStringExpression : public TFunction {
 public:
  TStringExpression(TParameterListPtr Params, TStringOperation Operation);
  std::string GetMaxString() const override;
  std::string GetAsString() const override;
  int32_t GetAsInteger() const override;
  ExprValueType GetExprType() const override;

 private:
  void CheckParameters() const;
  std::string Apply(const std::string& Text) const;
  TStringOperation operation_;
};

// IF(condition, then, else): every read, the type too, is answered by the chosen branch.
class TConditional : public TFunction {
 public:
  using TFunction::TFunction;
  std::string GetMaxString() const override;
  std::string GetAsString() const override { return SelectBranch()->GetAsString(); }
  double GetAsFloat() const override { return SelectBranch()->GetAsFloat(); }
  int32_t GetAsInteger() const override { return SelectBranch()->GetAsInteger(); }
  bool GetAsBoolean() const override { return SelectBranch()->GetAsBoolean(); }
  ExprValueType GetExprType() const override { return SelectBranch()->GetExprType(); }
  bool GetIsNull() const override { return SelectBranch()->GetIsNull(); }

 private:
  void CheckParameters() const;
  TExpression* SelectBranch() const;
};

// ASCII(s): the code of the first character, 0 for an empty text.
class TASCIIExpr : public TFunction {
 public:
  // Raises "ASCII: Incorrect argument" unless there is exactly one argument of type String.
  explicit TASCIIExpr(TParameterListPtr Params);
  int32_t GetAsInteger() const override;
  ExprValueType GetExprType() const override { return evInteger; }
};

// LEFT(s, n) and RIGHT(s, n).
class TLeftExpr : public TFunction {
 public:
  using TFunction::TFunction;
  std::string GetMaxString() const override;
  std::string GetAsString() const override;
  ExprValueType GetExprType() const override { return evString; }

 private:
  std::string Cut(const std::string& Text) const;
};

class TRightExpr : public TFunction {
 public:
  using TFunction::TFunction;
  std::string GetMaxString() const override;
  std::string GetAsString() const override;
  ExprValueType GetExprType() const override { return evString; }

 private:
  std::string Cut(const std::string& Text) const;
};

// A compiled LIKE pattern. "%" matches any run of characters, "_" exactly one, every other
// character itself (bytes, case-sensitive); a character after the escape character stands for
// itself. A pattern without "%" and "_" matches only an equal text.
class TLikeList {
 public:
  TLikeList(const std::string& Pattern, bool HasEscape, char Escape);
  bool Matches(const std::string& Text) const;

 private:
  struct TLikeItem {
    enum class Kind { Literal, AnyChar, AnyRun } kind;
    char c;
  };
  bool plain_;
  std::string pattern_;
  std::vector<TLikeItem> items_;
};

// x [NOT] LIKE p [ESCAPE e]: the pattern (argument 1) and the escape character (the first
// character of argument 2, when present and not empty) are read once, when the node is built.
class TSQLLikeExpr : public TFunction {
 public:
  TSQLLikeExpr(TParameterListPtr Params, bool Negated);
  bool GetAsBoolean() const override;
  ExprValueType GetExprType() const override { return evBoolean; }
  bool Negated() const { return negated_; }

 private:
  std::unique_ptr<TLikeList> pattern_;
  bool negated_;
};

// x [NOT] IN (v1, ...): the values compared with x in x's type, in order, up to the first equal.
class TSQLInPredicateExpr : public TFunction {
 public:
  TSQLInPredicateExpr(TParameterListPtr Params, bool Negated)
      : TFunction(std::move(Params)), negated_(Negated) {}
  bool GetAsBoolean() const override;
  ExprValueType GetExprType() const override { return evBoolean; }
  bool Negated() const { return negated_; }

 private:
  bool negated_;
};

// x [NOT] BETWEEN a AND b in x's type; b is not read when x is below a.
class TBetweenExpr : public TFunction {
 public:
  TBetweenExpr(TParameterListPtr Params, bool Negated)
      : TFunction(std::move(Params)), negated_(Negated) {}
  bool GetAsBoolean() const override;
  ExprValueType GetExprType() const override { return evBoolean; }
  bool Negated() const { return negated_; }

 private:
  bool negated_;
};

// CASE WHEN c THEN r ... [ELSE e] END. The conditions are the argument list. Before every
// evaluation each condition must be Boolean ("Expression in Case must be boolean") and every later
// result and the ELSE readable as the first result's type ("Expressions in THEN section must be
// all of same type"). Without a true condition and without ELSE the value is empty, 0 or false.
class TCaseWhenElseExpr : public TFunction {
 public:
  TCaseWhenElseExpr(TParameterListPtr Conditions, TExpressionPtr ElseExpr,
                    TParameterListPtr ThenList);
  std::string GetMaxString() const override;
  std::string GetAsString() const override;
  double GetAsFloat() const override;
  int32_t GetAsInteger() const override;
  bool GetAsBoolean() const override;
  ExprValueType GetExprType() const override;

  TParameterList* ThenList() const { return thenList_.get(); }
  TExpression* ElseExpr() const { return elseExpr_.get(); }

 private:
  void CheckParameters() const;
  // The chosen result, nullptr when no condition holds and there is no ELSE.
  TExpression* Choose() const;

  TParameterListPtr thenList_;
  TExpressionPtr elseExpr_;
};

// DECODE(x, s1, r1, s2, r2, ..., default).
class TDecodeExpr : public TFunction {
 public:
  // Raises "DECODE: Incorrect number of arguments" unless the list has an even count.
  explicit TDecodeExpr(TParameterListPtr Params);
  std::string GetMaxString() const override;
  std::string GetAsString() const override { return Choose()->GetAsString(); }
  double GetAsFloat() const override { return Choose()->GetAsFloat(); }
  int32_t GetAsInteger() const override { return Choose()->GetAsInteger(); }
  bool GetAsBoolean() const override { return Choose()->GetAsBoolean(); }
  ExprValueType GetExprType() const override { return Param(2)->GetExprType(); }

 private:
  TExpression* Choose() const;
};

// FORMATDATETIME(pattern, value), FORMATFLOAT(pattern, value) and FORMAT(pattern, v1, ..., v20):
// the user's pattern goes through the runtime's checked formatters, so a bad one raises
// EConvertError.
class TFormatDateTimeExpr : public TFunction {
 public:
  using TFunction::TFunction;
  std::string GetMaxString() const override;
  std::string GetAsString() const override;
  ExprValueType GetExprType() const override { return evString; }
};

class TFormatFloatExpr : public TFunction {
 public:
  using TFunction::TFunction;
  std::string GetMaxString() const override;
  std::string GetAsString() const override;
  ExprValueType GetExprType() const override { return evString; }
};

class TFormatExpr : public TFunction {
 public:
  using TFunction::TFunction;
  std::string GetMaxString() const override;
  std::string GetAsString() const override;
  ExprValueType GetExprType() const override { return evString; }

 private:
  std::string FormatWith(const std::string& Pattern) const;
};

// YEAR, MONTH, DAY, HOUR, MIN, SEC, MSEC of a date-time value.
class TDecodeDateTimeExpr : public TFunction {
 public:
  TDecodeDateTimeExpr(TParameterListPtr Params, TDateTimePart Part)
      : TFunction(std::move(Params)), part_(Part) {}
  int32_t GetAsInteger() const override;
  ExprValueType GetExprType() const override { return evInteger; }

 private:
  TDateTimePart part_;
};

// MINOF(x, ...) and MAXOF(x, ...) over the arguments read as floats.
class TMinMaxOfExpr : public TFunction {
 public:
  // Raises "MINOF, MAXOF: Incorrect number of arguments" without arguments.
  TMinMaxOfExpr(TParameterListPtr Params, bool IsMinimum);
  double GetAsFloat() const override;
  ExprValueType GetExprType() const override { return evFloat; }

 private:
  bool isMinimum_;
};

}  // namespace sqlquery
