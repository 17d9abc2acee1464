// What every operator of a filter or SQL expression computes for each pair of operand types:
// comparisons with their NULL and string rules, AND and OR, arithmetic, date and time arithmetic,
// concatenation, and the prefix compare of prepared filters.
//
// The result token arrives as a copy of the operator's node with the result type, size and scale
// the verifier set; the operator writes its value and may set its NULL flag. An operand pair an
// operator does not handle leaves the result as it arrived. A boolean result is always stored as
// 0 or 1, also when the operator raises.
//
// Failures: integer arithmetic that leaves its type's range raises EIntOverflow; float and
// currency overflow raise EOverflow, invalid float operations EInvalidOp. Division and MOD by
// zero give NULL instead.
#pragma once

#include <cstdint>
#include <optional>

#include "tablestore/expr/exp_token.h"

namespace tablestore {

// Comparisons (3 to 8), AND (10), OR (11), + (17), - (18), * (19), / (20) and MOD (72).
void EvaluateBinaryOperator(uint8_t Code, const TExpToken& Left, const TExpToken& Right,
                            uint32_t LocaleId, TExpToken& Result);
// NOT (9), unary minus (15) and plus (16).
void EvaluateUnaryOperator(uint8_t Code, const TExpToken& Operand, TExpToken& Result);
// = (3) and <> (4) of two texts over their first PrefixLength characters (0: the whole texts),
// ignoring case when asked.
void EvaluatePrefixCompare(uint8_t Code, int32_t PrefixLength, bool CaseInsensitive,
                           uint32_t LocaleId, TExpToken& Result, const TExpToken& Right,
                           const TExpToken& Left);

// Whether the comparison (3 to 8) of two evaluated values holds, by the rules of
// EvaluateBinaryOperator, NULLs included; false for a pair that cannot be compared. Used by IN and
// BETWEEN.
bool ComparisonHolds(uint8_t Code, const TExpToken& Left, const TExpToken& Right,
                     uint32_t LocaleId);
// The value EvaluateBinaryOperator gives the comparison (3 to 8) of two evaluated values; nothing
// for a pair that cannot be compared and for another code, where the operator leaves its result
// as it was.
std::optional<bool> ComparisonOutcome(uint8_t Code, const TExpToken& Left, const TExpToken& Right,
                                      uint32_t LocaleId);

}  // namespace tablestore
