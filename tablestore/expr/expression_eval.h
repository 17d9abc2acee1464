// The evaluation of a verified expression tree for one record: filters, computed fields, SQL
// select-list items and conditions, values being inserted or updated.
//
// Evaluation walks the tree depth-first, takes column values from the caller's callback, applies
// the operators and the built-in scalar functions and returns a new token holding the result. It
// keeps no state and changes no node of the tree (apart from the filter that IN with a sub-select
// installs on its sub-query), so separate trees may be evaluated on separate threads.
#pragma once

#include <cstdint>

#include "tablestore/expr/engine_link.h"
#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/exp_token.h"

namespace tablestore {

class TTokenCache;

// Fills Result, a copy of a column node with the column's type, size and scale, with the column's
// value (and NULL flag) for the record in RecordBuffer.
using TColumnCallback = void (*)(void* Data, const void* RecordBuffer, TExpToken* Result);

// A constant with no operands (a literal or a bound parameter): its evaluation is a copy of it,
// so a caller that only reads the value may read the node itself.
inline bool IsConstantLeaf(const TExpToken* Node) {
  return Node != nullptr && Node->Kind == kKindConstant && Node->Left == nullptr &&
         Node->Right == nullptr && Node->Arguments.empty();
}

// The value of the tree for the record: a leaf token from the engine's pool that the caller gives
// back (TDataEngine::FreeToken). A column without a callback raises 11949; errors of operators,
// functions and callbacks pass through (see operator_eval.h); CAST, IF, IFNULL and COALESCE give
// NULL for a value that does not convert, and a custom function whose handler fails gives NULL.
TExpToken* EvaluateExpression(const TExpToken* Tree, const void* RecordBuffer, void* CallbackData,
                              TColumnCallback Callback, uint32_t LocaleId);
// The same evaluation for an owner that evaluates often: its intermediate values and its result
// are taken from Cache, and the result goes back to Cache when the holder ends (which must be
// before Cache ends).
TPoolToken EvaluateExpression(const TExpToken* Tree, const void* RecordBuffer, void* CallbackData,
                              TColumnCallback Callback, uint32_t LocaleId, TTokenCache& Cache);

// Whether the tree's value for the record is true: not NULL, a boolean, and not zero, as a
// condition asks of the value EvaluateExpression with Cache gives, with the same errors. A
// comparison that decides the condition, and an AND of such, is not given a node of its own.
bool ExpressionHolds(const TExpToken* Tree, const void* RecordBuffer, void* CallbackData,
                     TColumnCallback Callback, uint32_t LocaleId, TTokenCache& Cache);

// Stores an evaluated value into a result whose type, size and scale are fixed; a value that does
// not convert makes the result NULL.
void CastValue(TExpToken& Result, const TExpToken& Value);
// The EXTRACT part of the function node's code from a date, time or timestamp value.
void ExtractDatePart(const TExpToken& Function, const TExpToken& Value, TExpToken& Result);

}  // namespace tablestore
