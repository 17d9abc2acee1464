// The built-in functions of filter and SQL expressions, one row per function code.
//
// A row holds everything the engine knows of one function: how many arguments a call has, what
// each argument must be, how the result's data type, sub-type, size and scale are worked out,
// the type the parser gives the node before verification, and the routine that computes the
// value. The parser's name table maps every name to a code (aliases such as UCASE and UPPER,
// CEIL and CEILING, the MOD operator and function, and the TRIM and EXTRACT words are entries
// there, not rows here); the verifier, the evaluator and the SQL layer look a function up here by
// its code and never switch over function codes themselves.
//
// Codes that are not functions (operators and the predicates LIKE, IN and BETWEEN) have no row:
// FindBuiltinFunction answers nil and a node with such a code is verified as far as its
// arguments go and evaluates to its own value. The aggregates (codes 21 to 27, IsAggregateCode)
// have rows for their argument and result rules but no evaluator: an evaluation passes the value
// of their argument on whole, and the accumulation over records is the SQL layer's.
//
// The table is constant and may be read from any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

namespace tablestore {

class TFunctionCall;
// Computes the value of one call into Call.Result (see function_eval.h).
using TFunctionEvaluator = void (*)(TFunctionCall& Call);

// What an argument must be. The verifier first verifies (resolves and types) every argument of
// the call, then applies the row's checks in the row's order; the first that fails raises its
// message at the argument. The names are those of TExpressionVerifier's checks.
enum class TArgumentCheck : uint8_t {
  kPresent,            // verified only, any type (COUNT's value or "*", IF's alternatives)
  kText,               // CheckText
  kScalar,             // CheckScalar
  kCondition,          // CheckCondition
  kNumeric,            // CheckNumeric
  kNumericOrDateTime,  // CheckNumericOrDateTime
  kIntegerType,        // CheckIntegerType
  kDateTime,           // CheckDateTime, a string constant first read as a date, time or timestamp
  kCastSource,         // CheckCastSource against the node's declared type; a NULL constant passes
  kColumn,             // CheckIsColumn
  kConstant,           // CheckIsConstant
};

struct TArgumentRule {
  int32_t Argument;
  TArgumentCheck Check;
};

// The checks of one function, in the order they are applied. A check of an argument at or beyond
// the function's MinArguments applies only when the call has that argument.
class TArgumentChecks {
 public:
  static constexpr int32_t kCapacity = 3;

  constexpr TArgumentChecks() = default;
  constexpr TArgumentChecks(std::initializer_list<TArgumentRule> Rules) {
    for (const TArgumentRule& rule : Rules) rules_[count_++] = rule;
  }
  constexpr std::span<const TArgumentRule> Rules() const { return {rules_, size_t(count_)}; }

 private:
  TArgumentRule rules_[kCapacity] = {};
  int32_t count_ = 0;
};

// How the result's data type, sub-type, size and scale are worked out. "Argument n" is the
// row's From argument; results not said otherwise have sub-type none and scale 0.
enum class TResultRule : uint8_t {
  kFixed,           // Type and Size
  kFixedCondition,  // Type and Size; then a bare condition is compared with TRUE (TEXTSEARCH)
  kSourceTable,     // Type and Size; in SQL the table named by argument 0 joins the statement
  kLikeArgument,    // type, sub-type, size and scale of argument n
  kTextLike,        // type, sub-type and size of argument n, a BLOB becoming a memo
  kRepeat,          // as kTextLike of argument 0; with a constant count, (size - 1) x count + 1
  kConcatenation,   // string, or memo when a BLOB takes part; the two sizes joined
  kSum,             // smallint, word: integer; integer: largeint; untyped: float; else argument 0
  kMinMax,          // as argument 0 without the autoinc sub-type; untyped: float
  kAverage,         // untyped and integer types: float; else as argument 0
  kWiderInteger,    // largeint when either argument is one, else integer (MOD)
  kCast,            // the declared type and its declared size; then compared with TRUE
  kAlternatives,    // IF, IFNULL, COALESCE: the common type of the arguments from argument n on
  kCustom,          // the engine's definition: its parameters' checks and its declared result
};

struct TResultOf {
  TResultRule Rule = TResultRule::kFixed;
  uint8_t Type = 0;
  int32_t Size = 0;
  int32_t From = 0;
};

struct TBuiltinFunction {
  uint8_t Code;
  // The name the verifier's messages use ("At least one of the COALESCE ...", "The result of
  // REPEAT ...").
  const char* Name;
  // A call has MinArguments to MaxArguments arguments, in the order of the node's argument list;
  // the parser builds exactly that, a tree read from a stream may not (a missing required
  // argument raises where it is needed).
  int32_t MinArguments;
  int32_t MaxArguments;
  // The data type and size the parser gives the node; 0 leaves the node untyped (or typed by the
  // parser itself: CAST's declared type, a custom function's declared result).
  uint8_t ParsedType;
  int32_t ParsedSize;
  TArgumentChecks Checks;
  TResultOf Result;
  // Nil for the aggregates.
  TFunctionEvaluator Evaluate;
};

// The row of the function code; nil for a code that is no built-in function.
const TBuiltinFunction* FindBuiltinFunction(uint8_t Code);
// Every row, in code order.
std::span<const TBuiltinFunction> BuiltinFunctions();

// An argument count meaning "any number" (COALESCE).
constexpr int32_t kAnyArgumentCount = INT32_MAX;

}  // namespace tablestore
