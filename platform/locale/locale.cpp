// Locale-aware comparison, case mapping and the lead-byte test.

#include "platform/locale/locale.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>

#include <array>
#include <climits>
#include <memory>

#include "platform/locale/code_page.h"
#include "platform/locale/locale_table.h"

namespace {

constexpr uint32_t kCompareFlags = NORM_IGNORECASE | NORM_IGNORENONSPACE | SORT_STRINGSORT;

// ---- The fixed Windows-1252 case table ----

constexpr std::array<uint8_t, 256> MakeUpperTable() {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = static_cast<uint8_t>(c);
  for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<uint8_t>(c - 32);
  for (int c = 0xE0; c <= 0xFE; ++c) {
    if (c != 0xF7) table[c] = static_cast<uint8_t>(c - 32);  // not the division sign
  }
  table[0x9A] = 0x8A;  // š Š
  table[0x9C] = 0x8C;  // œ Œ
  table[0x9E] = 0x8E;  // ž Ž
  table[0xFF] = 0x9F;  // ÿ Ÿ
  return table;
}

constexpr std::array<uint8_t, 256> MakeLowerTable() {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = static_cast<uint8_t>(c);
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = static_cast<uint8_t>(c + 32);
  for (int c = 0xC0; c <= 0xDE; ++c) {
    if (c != 0xD7) table[c] = static_cast<uint8_t>(c + 32);  // not the multiplication sign
  }
  table[0x8A] = 0x9A;
  table[0x8C] = 0x9C;
  table[0x8E] = 0x9E;
  table[0x9F] = 0xFF;
  return table;
}

constexpr std::array<uint8_t, 256> kUpper = MakeUpperTable();
constexpr std::array<uint8_t, 256> kLower = MakeLowerTable();

// ---- Results ----

template <typename T>
int ThreeWay(T a, T b) {
  return a < b ? CSTR_LESS_THAN : (a == b ? CSTR_EQUAL : CSTR_GREATER_THAN);
}

// ---- UTF-16 text held on the stack when short ----

// Converted or filtered text for one comparison. Keys and names are short, so most texts never
// touch the heap.
class WideBuffer {
 public:
  void push_back(char16_t c) {
    if (size_ < inline_.size()) {
      inline_[size_++] = c;
      return;
    }
    if (heap_.empty()) heap_.assign(inline_.begin(), inline_.end());
    heap_.push_back(c);
    ++size_;
  }
  std::u16string_view view() const {
    return heap_.empty() ? std::u16string_view(inline_.data(), size_) : std::u16string_view(heap_);
  }

 private:
  std::array<char16_t, 256> inline_;
  std::u16string heap_;
  size_t size_ = 0;
};

void AppendAnsi(std::string_view text, WideBuffer& out) {
  for (char c : text) out.push_back(AnsiCharToWide(static_cast<uint8_t>(c)));
}

// ---- Collation ----

// The hyphen and the apostrophe, which word sort passes over.
bool IsWordSortMark(char16_t c) {
  return c == u'-' || c == u'\'';
}

bool HasWordSortMark(std::u16string_view text) {
  for (char16_t c : text) {
    if (IsWordSortMark(c)) return true;
  }
  return false;
}

void AppendWithoutWordSortMarks(std::u16string_view text, WideBuffer& out) {
  for (char16_t c : text) {
    if (!IsWordSortMark(c)) out.push_back(c);
  }
}

// A collator set up for the flags: the case level and accents count unless ignored.
icu::Collator* MakeCollator(const std::string& locale, unsigned variant) {
  const bool ignoreCase = (variant & NORM_IGNORECASE) != 0;
  const bool ignoreNonSpace = (variant & NORM_IGNORENONSPACE) != 0;
  UErrorCode error = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(
      icu::Collator::createInstance(icu::Locale::createFromName(locale.c_str()), error));
  if (U_FAILURE(error) || collator == nullptr) return nullptr;
  // Composed and decomposed accents compare alike (UTF-16 text may hold either).
  collator->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, error);
  if (ignoreNonSpace) {
    // Accents weigh only at the secondary level; a separate case level keeps case significant.
    collator->setAttribute(UCOL_STRENGTH, UCOL_PRIMARY, error);
    collator->setAttribute(UCOL_CASE_LEVEL, ignoreCase ? UCOL_OFF : UCOL_ON, error);
  } else {
    collator->setAttribute(UCOL_STRENGTH, ignoreCase ? UCOL_SECONDARY : UCOL_TERTIARY, error);
  }
  if (U_FAILURE(error)) return nullptr;
  return collator.release();
}

const icu::Collator* CollatorFor(const LocaleEntry& entry, uint32_t flags) {
  const unsigned variant = flags & (NORM_IGNORECASE | NORM_IGNORENONSPACE);
  std::atomic<icu::Collator*>& slot = entry.collators[variant];
  icu::Collator* collator = slot.load(std::memory_order_acquire);
  if (collator != nullptr) return collator;
  icu::Collator* made = MakeCollator(entry.collationLocale, variant);
  if (made == nullptr) return nullptr;
  icu::Collator* expected = nullptr;
  if (slot.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
  delete made;  // another thread was first
  return expected;
}

int Collate(const icu::Collator& collator, std::u16string_view a, std::u16string_view b) {
  if (a.size() > INT32_MAX || b.size() > INT32_MAX) return 0;
  UErrorCode error = U_ZERO_ERROR;
  UCollationResult result = collator.compare(a.data(), static_cast<int32_t>(a.size()), b.data(),
                                             static_cast<int32_t>(b.size()), error);
  if (U_FAILURE(error)) return 0;
  return result == UCOL_LESS ? CSTR_LESS_THAN
                             : (result == UCOL_EQUAL ? CSTR_EQUAL : CSTR_GREATER_THAN);
}

int CompareUnderLocale(const LocaleEntry& entry, uint32_t flags, std::u16string_view a,
                       std::u16string_view b) {
  const icu::Collator* collator = CollatorFor(entry, flags);
  if (collator == nullptr) return 0;
  if ((flags & SORT_STRINGSORT) == 0) {
    const bool markedA = HasWordSortMark(a);
    const bool markedB = HasWordSortMark(b);
    if (markedA || markedB) {
      // Word sort: compare without hyphens and apostrophes; only when that ties do they count,
      // a text without them first.
      WideBuffer plainA, plainB;
      AppendWithoutWordSortMarks(a, plainA);
      AppendWithoutWordSortMarks(b, plainB);
      int result = Collate(*collator, plainA.view(), plainB.view());
      if (result != CSTR_EQUAL) return result;
      if (markedA != markedB) return markedA ? CSTR_GREATER_THAN : CSTR_LESS_THAN;
    }
  }
  return Collate(*collator, a, b);
}

template <typename Text>
Text Limit(Text text, size_t maxLength) {
  return text.substr(0, std::min(maxLength, text.size()));
}

int CompareAnsiBytes(std::string_view a, std::string_view b, bool ignoreCase) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    uint8_t ca = static_cast<uint8_t>(a[i]);
    uint8_t cb = static_cast<uint8_t>(b[i]);
    if (ignoreCase) {
      ca = kUpper[ca];
      cb = kUpper[cb];
    }
    if (ca != cb) return ThreeWay(ca, cb);
  }
  return ThreeWay(a.size(), b.size());
}

char16_t WideUpper(char16_t c) {
  UChar32 upper = u_toupper(c);
  return upper <= 0xFFFF ? static_cast<char16_t>(upper) : c;
}

int CompareWideUnits(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    char16_t ca = a[i];
    char16_t cb = b[i];
    if (ignoreCase) {
      ca = WideUpper(ca);
      cb = WideUpper(cb);
    }
    if (ca != cb) return ThreeWay(ca, cb);
  }
  return ThreeWay(a.size(), b.size());
}

}  // namespace

int CompareStringA(LCID locale, uint32_t flags, std::string_view a, std::string_view b,
                   size_t maxLength) {
  if ((flags & ~kCompareFlags) != 0) return 0;
  a = Limit(a, maxLength);
  b = Limit(b, maxLength);
  if (locale == LOCALE_ANSI_STANDARD) return CompareAnsiBytes(a, b, flags & NORM_IGNORECASE);
  const LocaleEntry* entry = LocaleTable::Instance().Find(locale);
  if (entry == nullptr || entry->collationLocale.empty()) return 0;
  WideBuffer wideA, wideB;
  AppendAnsi(a, wideA);
  AppendAnsi(b, wideB);
  return CompareUnderLocale(*entry, flags, wideA.view(), wideB.view());
}

int CompareStringW(LCID locale, uint32_t flags, std::u16string_view a, std::u16string_view b,
                   size_t maxLength) {
  if ((flags & ~kCompareFlags) != 0) return 0;
  a = Limit(a, maxLength);
  b = Limit(b, maxLength);
  if (locale == LOCALE_ANSI_STANDARD) return CompareWideUnits(a, b, flags & NORM_IGNORECASE);
  const LocaleEntry* entry = LocaleTable::Instance().Find(locale);
  if (entry == nullptr || entry->collationLocale.empty()) return 0;
  return CompareUnderLocale(*entry, flags, a, b);
}

bool LCMapStringA(LCID locale, uint32_t mapFlags, std::span<char> text) {
  if (mapFlags != LCMAP_UPPERCASE && mapFlags != LCMAP_LOWERCASE) return false;
  if (locale != LOCALE_ANSI_STANDARD && LocaleTable::Instance().Find(locale) == nullptr) {
    return false;
  }
  if (mapFlags == LCMAP_UPPERCASE) {
    CharUpperA(text);
  } else {
    CharLowerA(text);
  }
  return true;
}

char CharUpperA(char c) {
  return static_cast<char>(kUpper[static_cast<uint8_t>(c)]);
}

char CharLowerA(char c) {
  return static_cast<char>(kLower[static_cast<uint8_t>(c)]);
}

void CharUpperA(std::span<char> text) {
  for (char& c : text) c = CharUpperA(c);
}

void CharLowerA(std::span<char> text) {
  for (char& c : text) c = CharLowerA(c);
}

bool IsDBCSLeadByteEx(uint32_t codePage, uint8_t byte) {
  switch (codePage) {
    case 932:  // Japanese
      return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case 936:  // Simplified Chinese
    case 949:  // Korean
    case 950:  // Traditional Chinese
      return byte >= 0x81 && byte <= 0xFE;
    default:
      return false;
  }
}

bool IsDBCSLeadByte(uint8_t byte) {
  return IsDBCSLeadByteEx(SYSTEM_ANSI_CODE_PAGE, byte);
}
