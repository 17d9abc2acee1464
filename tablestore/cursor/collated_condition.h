// A condition on the first key field of an index whose texts compare under the table's locale,
// as an index scan answers it.
//
// Under a locale two texts compare as wholes: the letters decide first, and case and accents only
// where the letters tie, so "B" sorts between "b" and "ba"; and a collation may read several
// characters as one letter ("ch" in Czech, "aa" in Danish). A key made by stepping a character of
// the constant therefore bounds no comparison, and the texts that begin with a prefix do not form
// one run of the index. Instead each key's text is put against the condition's own texts with the
// comparison the evaluator makes of a record's value: Side places the key before, within or after
// the stretch of the index that holds every key that can match (it never decreases along the
// index), and Counts tells whether a key of the stretch matches. A scan over the stretch that
// keeps the keys that count selects exactly what testing every record selects.
//
// The conditions are the ones a scan keeps records for: =, >, <, >=, <=, BETWEEN, and = with a
// prefix (LIKE 'x%', or 'x*' in a filter), each on a value; a NULL key matches an ordering (or
// BETWEEN) when the empty text does, as the evaluator compares a NULL text, and never =. Their
// negations (<>, NOT BETWEEN, NOT LIKE) select every other record and are left to the caller. A
// plain value owned by its user; it keeps copies of the texts it needs. Not thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "tablestore/cursor/btree_index.h"
#include "tablestore/cursor/key_active_index.h"

namespace tablestore {

class TCollatedCondition : public IKeyStretch {
 public:
  // Whether the active index's first key field is a text compared under a locale, which these
  // conditions serve (and key steps do not).
  static bool Applies(const TActiveIndex& Index);

  // Code: an operator code (=, >, <, >=, <=, or BETWEEN with Low and High as its bounds); with
  // PrefixLength > 0 and =, the texts whose first PrefixLength characters compare equal to Low's.
  // Low and High hold the constants in key form (a null-flag byte, then the text as the index
  // keeps it). IgnoreCase compares without regard to case, as a case-insensitive comparison does.
  TCollatedCondition(const TActiveIndex& Index, uint8_t Code, int32_t PrefixLength, bool IgnoreCase,
                     const uint8_t* Low, const uint8_t* High);

  int Side(const uint8_t* Key) const override;
  bool Counts(const uint8_t* Key) const override;

 private:
  // The side of a text of the first field in the order of its values.
  int ValueSide(const std::string& Text) const;
  int Compare(const std::string& Text, const std::string& With, bool IgnoreCase) const;
  std::string KeyText(const uint8_t* Key) const;

  uint32_t localeId_;
  bool descending_;
  int32_t textSize_;
  uint8_t code_;
  int32_t prefixLength_;
  bool ignoreCase_;
  std::string low_;
  std::string high_;
  // A prefix: the text past every text that begins with it, and whether the locale lets a text
  // that begins with it sort elsewhere (a contraction running over its end).
  std::string prefixEnd_;
  bool prefixUnbounded_ = false;
  // Whether a NULL key matches: the condition holds for the empty text.
  bool nullCounts_ = false;
};

}  // namespace tablestore
