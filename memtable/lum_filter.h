// TlumFilter: a parsed filter expression of an in-memory table and its evaluation against one
// record.
//
// Evaluation has no short cut: both operands of a binary node are evaluated before its
// operator, AND and OR included. A comparison, AND, OR, LIKE or IN with a null operand is
// false; arithmetic with a null operand is null; a null result of the whole expression cannot
// be read as a Boolean and raises the runtime's conversion error.
//
// The filter owns its tree; it is immutable after construction. Evaluation reads field values
// through the table (the record is the table's override record for the duration), so it runs
// on the table's thread. Failures raise EMemTableFilterError with the texts of
// mem_table_errors.h, or the runtime's conversion errors.
#pragma once

#include "memtable/lum_types.h"
#include "platform/data/filter_expression.h"
#include "platform/rtl/variant.h"

namespace memtable {

class TlumFilter {
 public:
  explicit TlumFilter(TFilterExpression Expression) : expression_(std::move(Expression)) {}

  const TFilterExpression& Expression() const { return expression_; }

  // True when Record passes the expression.
  bool Evaluate(TlumCustomMemTable& Table, TlumRecord* Record) const;
  // The value of one node, with field reads served by Table as they are at the moment.
  static Variant EvaluateNode(TlumCustomMemTable& Table, const TFilterNode& Node);

 private:
  TFilterExpression expression_;
};

}  // namespace memtable
