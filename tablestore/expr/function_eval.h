// The values of the built-in functions: the routines that the table of built-in functions
// (builtin_functions.h) names as its rows' evaluators, and what they are handed.
#pragma once

#include <cstdint>

#include "tablestore/expr/engine_link.h"
#include "tablestore/expr/exp_token.h"
#include "tablestore/expr/expression_eval.h"

namespace tablestore {

// What an evaluation is made for: the record, the caller's column callback and the locale.
struct TEvaluationContext {
  const void* RecordBuffer = nullptr;
  void* CallbackData = nullptr;
  TColumnCallback Callback = nullptr;
  uint32_t LocaleId = 0;
};

// One call of a built-in function for one record, as its evaluator sees it. The evaluation walk
// makes one per function node; Result arrives as a copy of the node (typed as the verifier typed
// it) and the evaluator writes its value. Arguments are evaluated on request, so an evaluator
// evaluates only those it needs, in the order it needs them; each value is the caller's to drop.
class TFunctionCall {
 public:
  TFunctionCall(const TExpToken& Node, TExpToken& Result, const TEvaluationContext& Context)
      : Node(Node), Result(Result), Context(Context) {}
  TFunctionCall(const TFunctionCall&) = delete;
  TFunctionCall& operator=(const TFunctionCall&) = delete;

  const TExpToken& Node;
  TExpToken& Result;
  const TEvaluationContext& Context;

  // The argument node as written; a missing one raises 11949 (a tree from a stream).
  const TExpToken& ArgumentNode(int32_t Index) const;
  // The value of argument Index for the record; a missing one raises 11949.
  TPoolToken Argument(int32_t Index) { return Evaluate(ArgumentNode(Index)); }
  // The value of an optional argument; nil when the call has none.
  TPoolToken OptionalArgument(int32_t Index);

 protected:
  ~TFunctionCall() = default;
  virtual TPoolToken Evaluate(const TExpToken& Tree) = 0;
};

// Text functions. An empty text result is NULL for SUBSTRING, REPLACE, TRIM, LEFT, RIGHT and
// REPEAT. A text result is held whole, however long; one larger than the largest value
// (kMaxValueSize) raises 11950.
void EvaluateUpper(TFunctionCall& Call);
void EvaluateLower(TFunctionCall& Call);
void EvaluateSubstring(TFunctionCall& Call);
void EvaluateReplace(TFunctionCall& Call);
void EvaluatePosition(TFunctionCall& Call);
void EvaluateOccurs(TFunctionCall& Call);
void EvaluateTrimLeading(TFunctionCall& Call);
void EvaluateTrimTrailing(TFunctionCall& Call);
void EvaluateTrimBoth(TFunctionCall& Call);
void EvaluateLength(TFunctionCall& Call);
void EvaluateLeft(TFunctionCall& Call);
void EvaluateRight(TFunctionCall& Call);
void EvaluateRepeat(TFunctionCall& Call);
void EvaluateConcat(TFunctionCall& Call);

// Conversions and choices: the value goes through CastValue into the node's type.
void EvaluateCast(TFunctionCall& Call);
void EvaluateIf(TFunctionCall& Call);
void EvaluateCoalesce(TFunctionCall& Call);
void EvaluateIfNull(TFunctionCall& Call);

// Dates and millisecond counts.
void EvaluateExtract(TFunctionCall& Call);
void EvaluateMSecsPartWith(TFunctionCall& Call, int64_t (*Part)(int64_t MSecs));
template <int64_t (*Part)(int64_t)>
void EvaluateMSecsPart(TFunctionCall& Call) {
  EvaluateMSecsPartWith(Call, Part);
}

// Numbers. A NULL argument gives NULL; floating-point faults raise the platform's arithmetic
// errors (EInvalidOp, EOverflow, EZeroDivide).
void EvaluateAbs(TFunctionCall& Call);
void EvaluateRound(TFunctionCall& Call);
void EvaluateTruncate(TFunctionCall& Call);
void EvaluateMod(TFunctionCall& Call);
void EvaluateCeiling(TFunctionCall& Call);
void EvaluateFloor(TFunctionCall& Call);
void EvaluatePi(TFunctionCall& Call);
void EvaluateRand(TFunctionCall& Call);
void EvaluateSign(TFunctionCall& Call);
void EvaluateAtan2(TFunctionCall& Call);
void EvaluatePower(TFunctionCall& Call);
// The one-number float functions: Math of the argument's numeric value.
void EvaluateNumberWith(TFunctionCall& Call, double (*Math)(double X));
template <double (*Math)(double)>
void EvaluateNumber(TFunctionCall& Call) {
  EvaluateNumberWith(Call, Math);
}
double ArcCosine(double X);
double ArcSine(double X);
double ArcTangent(double X);
double Cosine(double X);
double Cotangent(double X);  // EZeroDivide where the tangent is 0
double Degrees(double X);
double Exponential(double X);
double NaturalLogarithm(double X);  // EInvalidOp for X <= 0
double Logarithm10(double X);       // EInvalidOp for X <= 0
double Radians(double X);
double Sine(double X);
double SquareRoot(double X);
double Tangent(double X);

// The table: full-text search through the column's cursor, the last record ID of a source
// table, and the engine's custom functions.
void EvaluateTextSearch(TFunctionCall& Call);
void EvaluateTextOccurs(TFunctionCall& Call);
void EvaluateLastAutoInc(TFunctionCall& Call);
void EvaluateCustom(TFunctionCall& Call);

}  // namespace tablestore
