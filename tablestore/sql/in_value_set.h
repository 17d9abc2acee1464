// TInValueSet: the values of an IN (SELECT ...) sub-query's single column, read once from the
// sub-query's result when the sub-query is executed and kept sorted in the column's own order, so
// that each outer row finds its value by a binary search (whole numbers that lie close together
// as one bit each, found by one test). Filtering the result for every outer row instead reads the
// whole result again each time, which grows with the square of the rows.
//
// = holds between a value and the set exactly where it holds, in a filter on the result, between
// the column and that value: two NULLs are equal, texts compare under the result cursor's locale,
// a value of another type is first taken into the column's type where it stays the same value,
// and the few pairs of types that do not share an order (TRUE against an integer column, a float
// against a BCD column) are compared value by value.
//
// Reading the result once fixes what the sub-query holds for the whole execution of the
// statement around it: an UPDATE or DELETE whose sub-query reads the table being changed sees
// that table as it was before its first change.
//
// Owned by its query; one thread at a time. Load raises the cursor's engine errors, and a damaged
// BCD value raises EConvertError; the set is then empty and not loaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tablestore/expr/exp_token.h"

namespace tablestore {

class TDataCursor;

class TInValueSet {
 public:
  // Empties the set and reads the column bound in Column (field number, type, sub-type, size and
  // scale) from every visible record of Cursor, from its start; the cursor is left at its end.
  void Load(TDataCursor& Cursor, const TExpToken& Column);
  // Empties the set and gives back its memory.
  void Clear();
  bool Loaded() const { return loaded_; }
  // Whether = holds between Value and a value of the set; LocaleId is the query's, under which a
  // value of another type is taken into the column's type.
  bool Contains(const TExpToken& Value, uint32_t LocaleId) const;

 private:
  // How the column's values are kept: whole numbers (integers, dates, times, booleans), BCD
  // amounts as currency, floats and timestamps, texts, and byte strings of the column's size.
  enum class TKeyKind : uint8_t { Whole, Amount, Real, Text, Bytes };

  // The key of a non-NULL value whose type has the column's order; false when it is not one.
  bool WholeKey(const TExpToken& Value, int64_t& Key) const;
  bool HasColumnOrder(uint8_t Type) const;
  bool ContainsOrdered(const TExpToken& Value) const;
  // Each value of the set compared with Value by the comparison of the filter.
  bool ContainsCompared(const TExpToken& Value) const;
  // Writes the value at Index into Token as a value of the column's type.
  void FillToken(size_t Index, TExpToken& Token) const;
  size_t Count() const;
  int CompareTexts(const std::string& A, const std::string& B) const;

  bool loaded_ = false;
  uint8_t type_ = 0;
  uint8_t subType_ = 0;
  uint8_t scale_ = 0;
  int32_t size_ = 0;
  TKeyKind kind_ = TKeyKind::Whole;
  uint32_t localeId_ = 0;  // the result cursor's, under which its filters compare texts
  bool hasNull_ = false;
  bool hasNaN_ = false;  // a float that is not a number, which = finds equal to every number
  // Whole: when the values lie close together, a bit for each number from the least value on, so
  // that a value is found by one test rather than a search (wholes_ then stays unsorted).
  bool TestBit(int64_t Key) const;
  std::vector<int64_t> wholes_;  // Whole and Amount
  std::vector<uint64_t> bits_;
  int64_t least_ = 0;
  std::vector<double> reals_;         // Real
  std::vector<std::string> strings_;  // Text and Bytes
};

}  // namespace tablestore
