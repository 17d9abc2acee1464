// A sorted string list that compares its lines under its own locale, always ignoring case: the
// word lists of the full-text index, of word splitting and of table definitions.
//
// Beside the ordinary Find it offers FindMatch, in which a line ending in "*" matches every text
// that begins with the line's characters before the star, and FindPartial, which compares only
// the first characters. Word lists keep a number (a count or a position) in each line's object
// slot; NumberToObject and ObjectToNumber carry it there and back, and such an object is never
// followed.
//
// Not locked: each list belongs to one owner.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/string_list.h"

namespace tablestore {

class TLocaleStringList : public TStringList {
 public:
  TLocaleStringList() = default;

  uint32_t GetLocaleId() const { return localeId_; }
  // A sorted list is sorted again under the new locale, so that its searches stay right.
  void SetLocaleId(uint32_t LocaleId);

  // Binary search from the first line, as Find, where a line ending in "*" compares only its
  // characters before the star.
  bool FindMatch(const std::string& S, int32_t& Index) const;
  // Binary search from the line at Index (clamped to the list) to the last, comparing only the
  // first Length characters; Index receives the first such line found, or the insertion place.
  bool FindPartial(const std::string& S, int32_t& Index, int32_t Length) const;

 protected:
  // LocaleCompare under the list's locale, ignoring case, whole texts.
  int CompareStrings(const std::string& S1, const std::string& S2) const override;

 private:
  // The binary search behind FindMatch and FindPartial: lines Low to the last, Compare giving the
  // line's order against S.
  template <typename TCompare>
  bool Search(int32_t Low, int32_t& Index, TCompare Compare) const;

  uint32_t localeId_ = 0;
};

// True when both lists hold the same lines in the same order, compared under the locale ignoring
// case; false when exactly one of them is nil or their counts differ; true for two nils.
bool StringListsEqual(uint32_t LocaleId, const TStrings* A, const TStrings* B);

// The number kept in a word list line's object slot.
inline TObject* NumberToObject(int32_t Number) {
  return reinterpret_cast<TObject*>(static_cast<intptr_t>(Number));
}
inline int32_t ObjectToNumber(const TObject* Object) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(Object));
}

}  // namespace tablestore
