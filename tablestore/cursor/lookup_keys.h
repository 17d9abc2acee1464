// TLookupKeys: the values of one column of every record of a table, with the record slots,
// sorted once in the column's own order, so that each lookup of "column = constant" on a column
// without an index finds its records by a binary search instead of testing every record. A join
// over such a column otherwise reads the whole inner table again for every outer row, which grows
// with the product of the two tables' rows.
//
// = holds between a constant and a kept value exactly where the evaluator finds it holds between
// the column and the constant: two NULLs are equal and a NULL equals no value; integers of every
// width compare as integers, dates, times and booleans each with their own kind, BCD amounts as
// currency, floats and timestamps as doubles (a float that is not a number equals every number),
// and texts under the locale the cursor evaluates them with (case, accents and trailing blanks as
// that comparison takes them). A constant of another kind (a float against an integer column) is
// not answered here: the caller evaluates it.
//
// A plain value of the cursor's lookup state; one thread at a time. Never raises but for the
// engine errors of reading a damaged BCD value (EConvertError).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tablestore/expr/exp_token.h"

namespace tablestore {

class TLookupKeys {
 public:
  // Whether a column of the field type and sub-type can be kept.
  static bool Keeps(uint8_t FieldType, uint8_t SubType);

  // Empties the keys for a column of FieldType whose texts compare under LocaleId.
  void Start(uint8_t FieldType, uint32_t LocaleId);
  // The column's value of the record in Slot, as the evaluator reads it; slots come ascending.
  // False, and nothing more kept, once the keys would take more than kMaxBytes.
  bool Add(const TExpToken& Value, int32_t Slot);
  // Sorts what was added; Find answers only after it.
  void Finish();
  // The slots, ascending, of the records whose value = Value holds; false (Slots untouched) for
  // a value whose kind these keys do not answer.
  bool Find(const TExpToken& Value, std::vector<int32_t>& Slots) const;
  // How many records are kept.
  size_t Count() const { return entries_.size() + nulls_.size() + notNumbers_.size(); }

  // The most memory the keys of one column take (entries and texts).
  static constexpr size_t kMaxBytes = size_t{256} << 20;

 private:
  // The kinds of values kept, each with one order; a constant is answered only by its own kind.
  enum class TKind : uint8_t { None, Integer, Date, Time, Boolean, Amount, Real, Text };
  static TKind KindOf(uint8_t Type);

  struct TEntry {
    int64_t Key;  // the integer, the amount's raw value, the double's bits, or a text's offset
    int32_t Slot;
  };
  // Key of a non-NULL value of the column's kind; false for a float that is not a number.
  bool KeyOf(const TExpToken& Value, int64_t& Key) const;
  int Compare(int64_t A, int64_t B) const;
  const char* TextAt(int64_t Key) const { return texts_.data() + Key; }

  TKind kind_ = TKind::None;
  uint32_t localeId_ = 0;
  std::vector<TEntry> entries_;      // by key, then by slot
  std::vector<int32_t> nulls_;       // the NULL values' slots
  std::vector<int32_t> notNumbers_;  // the slots of floats that are not a number
  std::string texts_;                // Text: the values, each with its terminator
};

}  // namespace tablestore
