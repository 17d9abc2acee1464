// Inside the locale layer: the table's entries with the ICU data behind them. Not for use
// outside platform/locale; the public face is locale.h.
#pragma once

#include <unicode/coll.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/locale/locale.h"

// One locale: its public items and its collators, one per combination of NORM_IGNORECASE and
// NORM_IGNORENONSPACE, built on first use and kept for the life of the process. A slot is filled
// once with compare-and-swap, so readers never lock; a collator only serves const comparisons,
// which ICU allows from many threads at once.
struct LocaleEntry {
  LocaleInfo info;
  std::string icuLocale;        // ICU locale of the names and the collation
  std::string collationLocale;  // empty for "ANSI Standard", which compares bytes
  mutable std::array<std::atomic<icu::Collator*>, 4> collators{};
  // CollationContractionLeads, found on first use.
  mutable std::once_flag contractionLeadsFound;
  mutable std::string contractionLeads;

  LocaleEntry() = default;
  LocaleEntry(const LocaleEntry&) = delete;
  LocaleEntry& operator=(const LocaleEntry&) = delete;
  ~LocaleEntry();
};

// The locale a POSIX locale name ("de_DE.UTF-8@euro") names, or 0 when the table has none.
// Used to take the user's default locale from the environment.
LCID LocaleOfPosixName(std::string_view PosixName);

// The whole table, built on first use and never changed afterwards.
class LocaleTable {
 public:
  static const LocaleTable& Instance();

  // The entry of a locale id (LOCALE_USER_DEFAULT resolved), or nullptr.
  const LocaleEntry* Find(LCID Locale) const;
  // Every entry, in ascending id order.
  const std::vector<std::unique_ptr<LocaleEntry>>& Entries() const { return entries_; }

 private:
  LocaleTable();
  std::vector<std::unique_ptr<LocaleEntry>> entries_;
};
