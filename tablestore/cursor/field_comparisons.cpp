/*
 * Flattens a filter tree into a list of field-against-constant tests and runs that list on raw
 * record bytes. Compile starts with an empty list and hands the root to AddNode, which recurses
 * through the AND nodes and turns each comparison it accepts into one entry of terms_, raising
 * bytesRead_ as needed. Holds then walks terms_ without touching the tree. An empty list would let
 * every record pass, so a refused tree must not reach Holds.
 */
#include "tablestore/cursor/field_comparisons.h"

#include <algorithm>

#include "tablestore/expr/exp_codes.h"
#include "tablestore/expr/exp_token.h"
#include "tablestore/expr/exp_tree.h"
#include "tablestore/storage/field_descriptor.h"
#include "tablestore/storage/lib/byte_order.h"

namespace tablestore {

namespace {

// The stored size of a value of the types compared as integers; 0 for any other type.
int32_t IntegerSize(uint8_t Type) {
  switch (Type) {
    case kTypeSmallInt:
    case kTypeWord:
      return 2;
    case kTypeInteger:
    case kTypeDate:
    case kTypeTime:
      return 4;
    case kTypeLargeInt:
      return 8;
    default:
      return 0;
  }
}

// A value of one of those types as the evaluator reads it.
int64_t IntegerOf(uint8_t Type, const uint8_t* Value) {
  if (Type == kTypeDate || Type == kTypeTime) return ReadLE<int32_t>(Value);
  return LargeIntegerValueOf(Type, Value);
}

bool IsLeaf(const TExpToken& Node) {
  return Node.Left == nullptr && Node.Right == nullptr && Node.Arguments.empty();
}

}  // namespace

bool TFieldComparisons::Compile(const TExpToken* Root, const TFieldOf& FieldOf,
                                int32_t RecordSize) {
  terms_.clear();
  bytesRead_ = 0;
  if (Root == nullptr || Root->IsNull != 0 || Root->DataType != kTypeBoolean) return false;
  if (!AddNode(Root, FieldOf, RecordSize)) {
    // The left side of an AND may have added its terms before the right side was refused: A = 1
    // AND B = C leaves the term for A behind. Half a condition would pass too many records.
    terms_.clear();
    bytesRead_ = 0;
    return false;
  }
  return !terms_.empty();
}

bool TFieldComparisons::AddNode(const TExpToken* Node, const TFieldOf& FieldOf,
                                int32_t RecordSize) {
  if (Node == nullptr || !Node->Arguments.empty()) return false;
  if (Node->Kind == kKindBinary && Node->Code == kOpAnd) {
    return AddNode(Node->Left, FieldOf, RecordSize) && AddNode(Node->Right, FieldOf, RecordSize);
  }
  // The range test counts on the codes from kOpEqual to kOpLessEqual being just the six that Holds
  // has a case for; another code in between would give a term that never holds.
  if ((Node->Kind != kKindBinary && Node->Kind != kKindCompare) || Node->Code < kOpEqual ||
      Node->Code > kOpLessEqual) {
    return false;
  }
  const TExpToken* column = Node->Left;
  const TExpToken* constant = Node->Right;
  // The column must stand on the left: 5 < A is refused, not turned round. Equal types let
  // IntegerOf read both sides the same way.
  if (column == nullptr || constant == nullptr || column->Kind != kKindColumn ||
      constant->Kind != kKindConstant || !IsLeaf(*column) || !IsLeaf(*constant) ||
      constant->IsNull != 0 || column->DataType != constant->DataType) {
    return false;
  }
  const int32_t size = IntegerSize(column->DataType);
  if (size == 0 || constant->ValueCapacity() < size) return false;
  const FieldDescriptor* field = column->FieldNo > 0 ? FieldOf(column->FieldNo) : nullptr;
  // A field as the cursor stores it: its null flag, then its value.
  if (field == nullptr || field->FieldNumber() != column->FieldNo ||
      field->FieldType() != column->DataType || field->DataSize() != size ||
      size_t{field->Offset()} + 1 + static_cast<size_t>(size) > static_cast<size_t>(RecordSize)) {
    return false;
  }
  terms_.push_back({.Offset = field->Offset(),
                    .Type = column->DataType,
                    .Code = Node->Code,
                    .Constant = IntegerOf(constant->DataType, constant->Value())});
  // A 4-byte field at offset 20 has its flag in byte 20 and its value in bytes 21 to 24, which
  // makes 25 bytes from the record's start.
  bytesRead_ = std::max(bytesRead_, field->Offset() + 1 + size);
  return true;
}

bool TFieldComparisons::Holds(const uint8_t* Record) const {
  for (const TTerm& term : terms_) {
    bool holds = false;
    if (Record[term.Offset] == 0) {
      // NULL against a value: only "not equal" holds.
      holds = term.Code == kOpNotEqual;
    } else {
      const int64_t value = IntegerOf(term.Type, Record + term.Offset + 1);
      switch (term.Code) {
        case kOpEqual:
          holds = value == term.Constant;
          break;
        case kOpNotEqual:
          holds = value != term.Constant;
          break;
        case kOpGreater:
          holds = value > term.Constant;
          break;
        case kOpLess:
          holds = value < term.Constant;
          break;
        case kOpGreaterEqual:
          holds = value >= term.Constant;
          break;
        case kOpLessEqual:
          holds = value <= term.Constant;
          break;
        default:
          break;
      }
    }
    if (!holds) return false;
  }
  return true;
}

}  // namespace tablestore
