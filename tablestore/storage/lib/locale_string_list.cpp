/*
 * Orders and searches string lists by LocaleCompare under a chosen locale. CompareStrings supplies
 * the whole-text comparison, while FindMatch and FindPartial each hand Search a looser one; the
 * binary search works only while the lines are sorted in an order that agrees with that
 * comparison. StringListsEqual needs no sorting and takes its locale as a parameter.
 */
#include "tablestore/storage/lib/locale_string_list.h"

#include <algorithm>

#include "tablestore/storage/lib/os_layer.h"

namespace tablestore {

void TLocaleStringList::SetLocaleId(uint32_t LocaleId) {
  if (LocaleId == localeId_) return;
  // The new locale has to be in place before the list is sorted again, as CompareStrings reads it.
  localeId_ = LocaleId;
  if (Sorted()) {
    SetSorted(false);
    SetSorted(true);
  }
}

int TLocaleStringList::CompareStrings(const std::string& S1, const std::string& S2) const {
  return LocaleCompare(localeId_, S1.c_str(), S2.c_str(), true, 0);
}

template <typename TCompare>
bool TLocaleStringList::Search(int32_t Low, int32_t& Index, TCompare Compare) const {
  bool found = false;
  int32_t low = Low, high = Count() - 1;
  while (low <= high) {
    const int32_t mid = low + (high - low) / 2;
    const int c = Compare(Strings(mid));
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
      if (c == 0) {
        found = true;
        // Without duplicates the first equal line met is the one; with them, go on to the first.
        if (Duplicates() != dupAccept) low = mid;
      }
    }
  }
  Index = low;
  return found;
}

bool TLocaleStringList::FindMatch(const std::string& S, int32_t& Index) const {
  return Search(0, Index, [this, &S](const std::string& Line) {
    if (!Line.empty() && Line.back() == '*') {
      // Only the characters before the star: compared as a prefix, a longer text still matches.
      const std::string prefix = Line.substr(0, Line.size() - 1);
      // A lone star matches every text; passing its length of 0 on would make LocaleCompare
      // compare whole texts.
      if (prefix.empty()) return 0;
      return LocaleCompare(localeId_, prefix.c_str(), S.c_str(), true, prefix.size());
    }
    return CompareStrings(Line, S);
  });
}

bool TLocaleStringList::FindPartial(const std::string& S, int32_t& Index, int32_t Length) const {
  const int32_t low = std::clamp<int32_t>(Index, 0, Count());
  if (Length < 1) {
    // No characters to compare: the first line searched matches.
    Index = low;
    return low < Count();
  }
  return Search(low, Index, [this, &S, Length](const std::string& Line) {
    return LocaleCompare(localeId_, Line.c_str(), S.c_str(), true, static_cast<size_t>(Length));
  });
}

bool StringListsEqual(uint32_t LocaleId, const TStrings* A, const TStrings* B) {
  if (A == nullptr || B == nullptr) return A == B;
  if (A->Count() != B->Count()) return false;
  for (int32_t i = 0; i < A->Count(); ++i) {
    const std::string a = A->Strings(i), b = B->Strings(i);
    if (LocaleCompare(LocaleId, a.c_str(), b.c_str(), true, 0) != 0) return false;
  }
  return true;
}

}  // namespace tablestore
