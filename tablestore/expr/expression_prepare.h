// The preparation of a verified tree for repeated evaluation: operands without column references
// are evaluated once and become constants of the type they are compared or combined with (where
// the value stays the same in that type, so that no comparison changes its outcome), string
// equality tests against a constant become prefix compares (a trailing "*", LIKE with a trailing
// "%", case-insensitive filters), and comparisons of UPPER(column) with UPPER(...) are marked
// case-insensitive so that a case-insensitive index can serve them.
#pragma once

#include <cstdint>
#include <string>

#include "tablestore/expr/exp_token.h"
#include "tablestore/expr/expression_eval.h"

namespace tablestore {

// A prepared copy of the tree from the engine's pool (the source stays the caller's to free); nil
// for a node of an unknown kind. Errors of folding pass through and leave no nodes behind; an
// operator without an operand it needs (a tree read from a stream is not verified) raises 11949.
TExpToken* PrepareExpression(const TExpToken* Tree, void* CallbackData, TColumnCallback Callback,
                             uint32_t LocaleId, bool CaseInsensitive, bool NoPartialCompare);

// Evaluates a column-free subtree (no record) and returns the value as a constant of the
// reference's type, size and scale, unless it is NULL, a string, already of that type, or a value
// the reference's type cannot hold exactly as folding allows (it then keeps its own type, and the
// comparison is made between the two types).
TExpToken* EvaluateAsTypeOf(const TExpToken* Reference, const TExpToken* Subtree,
                            void* CallbackData, TColumnCallback Callback, uint32_t LocaleId);

// Evaluates a column-free subtree (no record) and returns the value as a constant of the
// reference's type only where that constant stands for the value alone: it equals the value and
// no other value of the reference's type does. Otherwise the value keeps its own type and a
// comparison with it is made between the two types, as it is for each record: a FLOAT 1.5 or a
// TIMESTAMP at noon stays as it is against an INTEGER or a DATE column (which no key of the
// column equals), and so does TRUE against an integer column (which every non-zero key equals).
TExpToken* FoldAsTypeOf(const TExpToken* Reference, const TExpToken* Subtree, void* CallbackData,
                        TColumnCallback Callback, uint32_t LocaleId);

// For a value FoldAsTypeOf kept in its own type against a reference of Type: true when = holds
// for no value of Type with it (a fraction or an integer out of range against an integer type, a
// float with more decimals than a BCD holds, a timestamp other than midnight against a date).
bool NoValueOfTypeEquals(uint8_t Type, const TExpToken& Value);

// Writes the value (of the token's type) in the reference's type and scale into Target (at least
// 34 bytes); false for a pair folding does not convert or a value outside the target's range.
bool ConvertConstantValue(const TExpToken& ValueToken, const uint8_t* Value,
                          const TExpToken& Reference, uint8_t* Target);

// True when the text is a pattern whose only wildcards form its non-empty ending run, with no
// escape character before that run.
bool HasTrailingWildcard(const std::string& Text, char Wildcard, char Escape);

}  // namespace tablestore
