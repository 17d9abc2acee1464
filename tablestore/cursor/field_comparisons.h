// A filter condition that is a conjunction of comparisons of stored integer, date and time
// fields with constants of the same type, tested on a record's bytes.
//
// The expression evaluator makes a node for every operand and result of every record it tests;
// for such a conjunction the outcome depends only on each field's null flag and value, so a scan
// over many records tests them directly and gives the evaluator's result: a comparison with a
// NULL field holds only for <> (the constant is never NULL), an ordering of values compares them
// as integers, and the conjunction passes when every comparison holds and its root is a boolean
// that is not NULL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tablestore {

class FieldDescriptor;
class TExpToken;

// Not thread-safe: one scan's. Never raises.
class TFieldComparisons {
 public:
  // The stored field of a field number; nil when there is none.
  using TFieldOf = std::function<const FieldDescriptor*(int32_t Number)>;

  // True when the prepared tree is such a conjunction over fields that lie within RecordSize;
  // otherwise the tree is left to the evaluator.
  bool Compile(const TExpToken* Root, const TFieldOf& FieldOf, int32_t RecordSize);
  // The tree's result for the record (RecordSize bytes); only after a successful Compile.
  bool Holds(const uint8_t* Record) const;
  // How many bytes from the record's start Holds reads at most; only after a successful Compile.
  int32_t BytesRead() const { return bytesRead_; }

 private:
  struct TTerm {
    size_t Offset = 0;
    uint8_t Type = 0;
    uint8_t Code = 0;
    int64_t Constant = 0;
  };

  bool AddNode(const TExpToken* Node, const TFieldOf& FieldOf, int32_t RecordSize);

  std::vector<TTerm> terms_;
  int32_t bytesRead_ = 0;
};

}  // namespace tablestore
