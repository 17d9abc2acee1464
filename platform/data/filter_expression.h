// The filter-expression parser: turns a dataset's filter text into an expression tree that a
// dataset evaluates record by record.
//
// Syntax, from the lowest precedence up: OR; AND; NOT; the comparisons = <> < > <= >= LIKE, IN
// (a parenthesised list of values), IS NULL and IS NOT NULL; + and -; * and /; unary minus.
// Operands are field names (plain, or in square brackets), 'quoted strings' ('' is a quote),
// numbers with "." as the decimal point, NULL, function calls NAME(arg, ...) and parenthesised
// expressions. Keywords are matched ignoring case. NULL may only be compared with = (becomes
// IS NULL) or <> (IS NOT NULL). Aggregate functions (SUM, MIN, MAX, AVG, COUNT) are refused;
// any other function name is kept for the evaluator, which knows its functions.
//
// Typing: field types are mapped (currency as float, auto-increment as integer, fixed char as
// string, every BLOB type as Blob, the types no dataset value can hold as Unknown). A constant
// compared with a field takes the field's mapped type and is stored in that type's native
// buffer form (native_forms.h). A string field compared by = or <> with a string constant that
// ends in "*" (at least two characters) compares only the characters before the "*", unless
// the options hold foNoPartialCompare; such a comparison, and any =, <> or LIKE between a
// string field and a string constant under foCaseInsensitive, becomes a string-comparison node
// carrying the case flag and the partial length.
//
// The tree is a plain value owned by its TFilterExpression; not thread-safe. Malformed text,
// unknown fields and constants that do not fit their field raise EDatabaseError.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/db_types.h"

class TDataSet;

enum TFilterNodeClass : uint8_t {
  fnUnary,
  fnBinary,
  fnCompare,
  fnField,
  fnConst,
  fnFunc,
  fnList,
};

enum TFilterOperator : uint8_t {
  // Unary.
  fxIsNull,
  fxIsNotNull,
  fxNot,
  fxMinus,
  fxUpper,
  fxLower,
  // Binary (=, <> and LIKE also in string-comparison nodes).
  fxEqual,
  fxNotEqual,
  fxGreater,
  fxLess,
  fxGreaterOrEqual,
  fxLessOrEqual,
  fxAnd,
  fxOr,
  fxAdd,
  fxSubtract,
  fxMultiply,
  fxDivide,
  fxModulus,
  fxRemainder,
  fxLike,
  fxIn,
  // The operator of a leaf or list node.
  fxField,
  fxConst,
  fxFunc,
  fxList,
};

// The most values a list may hold.
inline constexpr int32_t kFilterListMax = 51;

struct TFilterNode {
  TFilterNodeClass NodeClass = fnConst;
  TFilterOperator Operator = fxConst;
  // In operand order: the left and right of a binary or comparison node, the one of a unary
  // node, the argument list of a function, the elements of a list.
  std::vector<std::unique_ptr<TFilterNode>> Operands;
  // A field's name, a function's name as written, or a constant's text as written (without a
  // partial comparison's "*").
  std::string Name;
  // A field's or a constant's mapped type.
  TFieldType DataType = ftUnknown;
  // A constant's value in the native buffer form of DataType; the bytes of the text (without
  // a terminator) for string and GUID constants.
  std::vector<uint8_t> Value;
  // String-comparison nodes: 1 compares ignoring case; a non-zero partial length compares only
  // that many leading characters.
  uint8_t CaseInsensitive = 0;
  int32_t PartialLength = 0;
};

class TFilterExpression {
 public:
  TFilterExpression() = default;
  explicit TFilterExpression(std::unique_ptr<TFilterNode> Root) : root_(std::move(Root)) {}

  const TFilterNode* Root() const { return root_.get(); }

 private:
  std::unique_ptr<TFilterNode> root_;
};

// Parses Text against DataSet's fields.
TFilterExpression ParseFilterExpression(TDataSet& DataSet, const std::string& Text,
                                        TFilterOptions Options);

// The type a field of Type has inside an expression tree.
TFieldType FilterFieldType(TFieldType Type);
